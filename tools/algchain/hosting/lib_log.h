// The library's log lines, collected through the logger's sink so that the
// tool shows them where they explain a failure.
#ifndef ALGCHAIN_TOOL_LIB_LOG_H
#define ALGCHAIN_TOOL_LIB_LOG_H

#include <string>
#include <vector>

namespace algtool {

// One line the library logged.
struct lib_log_line {
    int level;  // the logger's LOG_DEBUG .. LOG_FATAL
    std::string tag;
    std::string message;  // "[step:line]: text"
};

// "E alg_chain: [add_module:88]: module interface invalid"
std::string format_log_line(const lib_log_line &line);

// Collects the library's log lines of this thread through the logger's sink
// while alive; a collector made inside another takes the lines until it
// goes, then the outer one again.
class log_collector {
public:
    log_collector();
    ~log_collector();
    log_collector(const log_collector &) = delete;
    log_collector &operator=(const log_collector &) = delete;

    const std::vector<lib_log_line> &lines() const { return lines_; }
    std::vector<lib_log_line> take();  // returns the lines and forgets them
    // The lines at WARN or above.
    static std::vector<lib_log_line> problems(const std::vector<lib_log_line> &lines);

    void add(lib_log_line line) { lines_.push_back(std::move(line)); }
    // Lines the sink could not store (memory ran out), since construction.
    void count_dropped() noexcept { dropped_++; }
    unsigned long dropped() const { return dropped_; }

private:
    std::vector<lib_log_line> lines_;
    unsigned long dropped_ = 0;
    log_collector *previous_;  // the thread's collector before this one
};

// The text of the first ERROR line without its "[step:line]: " prefix, or
// empty: the root cause, for one-line messages.
std::string first_error_text(const std::vector<lib_log_line> &lines);

}  // namespace algtool

#endif
