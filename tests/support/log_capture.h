// Captures the library's log lines through the logger's sink, for assertions
// by level, tag, step name and message text.
#ifndef ALGCHAIN_TEST_LOG_CAPTURE_H
#define ALGCHAIN_TEST_LOG_CAPTURE_H

#include <mutex>
#include <string>
#include <vector>

#include "hilog.h"

namespace algtest {

struct log_line {
    LogLevel level;
    unsigned int domain;
    std::string tag;
    std::string step;    // the function or step name of the prefix
    std::string text;    // the message after the prefix
    std::string format;  // the format as the library passed it
    unsigned int format_offset;
    unsigned int build_id;
    LogType type;
};

// Installs itself as the sink for its lifetime.
class log_capture {
public:
    log_capture();
    ~log_capture();
    log_capture(const log_capture &) = delete;
    log_capture &operator=(const log_capture &) = delete;

    std::vector<log_line> lines() const;
    void clear();

    // Lines whose tag, level (when not 0) and text match; text matches when
    // equal, or when it starts with `text` followed by a '*' wildcard.
    size_t count(const std::string &text) const;
    bool has(LogLevel level, const std::string &tag, const std::string &step,
             const std::string &text) const;
    bool has_text(const std::string &text) const { return count(text) > 0; }
    // The message texts in order, of one tag (all tags when empty).
    std::vector<std::string> texts(const std::string &tag = "") const;

private:
    static void sink(void *context, const hilog_record *record);
    mutable std::mutex mutex_;
    std::vector<log_line> lines_;
};

// The lines of one tag at or above a level, as "<L> <step>: <text>".
std::vector<std::string> log_lines(const log_capture &logs, const std::string &tag,
                                   LogLevel min_level = LOG_INFO);

}  // namespace algtest

#endif
