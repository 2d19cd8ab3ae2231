/*
 * Turns the logger's records into log_line values that a test can search after the fact. The
 * logger calls sink with the capture as context; sink copies the strings, splits a "[step:line]: "
 * prefix off the message and appends the result. The queries take the same mutex as sink, so they
 * can run while other threads log.
 */
#include "log_capture.h"

namespace algtest {

log_capture::log_capture()
{
    hilog_set_sink(&log_capture::sink, this);
}

log_capture::~log_capture()
{
    // Clears the sink and does not bring back an earlier one, so captures should not overlap.
    hilog_set_sink(nullptr, nullptr);
}

void log_capture::sink(void *context, const hilog_record *record)
{
    auto *self = static_cast<log_capture *>(context);
    // Null strings become empty ones, since a std::string must not be built from a null pointer.
    log_line line{record->level,
                  record->domain,
                  record->tag ? record->tag : "",
                  "",
                  record->message ? record->message : "",
                  record->format ? record->format : "",
                  record->format_offset,
                  record->build_id,
                  record->type};
    // "[step:line]: text"
    if (line.text.size() > 1 && line.text[0] == '[') {
        // "[Foo:12]: hello" has its first colon at 4 and "]: " at 7, giving step "Foo" and text
        // "hello". In "[abc]: x" the first colon comes after the bracket, so the message stays
        // whole.
        size_t colon = line.text.find(':');
        size_t close = line.text.find("]: ");
        if (colon != std::string::npos && close != std::string::npos && colon < close) {
            line.step = line.text.substr(1, colon - 1);
            line.text = line.text.substr(close + 3);
        }
    }
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.push_back(std::move(line));
}

std::vector<log_line> log_capture::lines() const
{
    // Returns a copy, which the caller can walk without holding the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

void log_capture::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

static bool text_matches(const std::string &have, const std::string &want)
{
    // "open*" compares the first four characters, and a lone "*" matches every text. Without the
    // star the whole text must be equal.
    if (!want.empty() && want.back() == '*') {
        return have.compare(0, want.size() - 1, want, 0, want.size() - 1) == 0;
    }
    return have == want;
}

size_t log_capture::count(const std::string &text) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto &l : lines_) {
        n += text_matches(l.text, text) ? 1 : 0;
    }
    return n;
}

bool log_capture::has(LogLevel level, const std::string &tag, const std::string &step,
                      const std::string &text) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &l : lines_) {
        // Level and tag must be equal; an empty step accepts any step.
        if (l.level == level && l.tag == tag && (step.empty() || l.step == step) &&
            text_matches(l.text, text)) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> log_capture::texts(const std::string &tag) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto &l : lines_) {
        if (tag.empty() || l.tag == tag) {
            out.push_back(l.text);
        }
    }
    return out;
}

std::vector<std::string> log_lines(const log_capture &logs, const std::string &tag,
                                   LogLevel min_level)
{
    // Indexed by the level's number: 3 is D, 4 is I, up to 7 for F. An info line reads "I Foo:
    // hello".
    static const char letters[] = "???DIWEF";
    std::vector<std::string> out;
    for (const auto &l : logs.lines()) {
        if (l.tag == tag && l.level >= min_level) {
            out.push_back(std::string(1, letters[l.level]) + " " + l.step + ": " + l.text);
        }
    }
    return out;
}

}  // namespace algtest
