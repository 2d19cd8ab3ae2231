#include "lib_log.h"

#include "crash_guard.h"
#include "hilog.h"

#include <cstring>

namespace algtool {

namespace {

char level_letter(int level)
{
    switch (level) {
    case LOG_DEBUG: return 'D';
    case LOG_INFO: return 'I';
    case LOG_WARN: return 'W';
    case LOG_ERROR: return 'E';
    default: return 'F';
    }
}

// The logger calls this under its lock, from C: nothing may be thrown
// through it. A line that cannot be stored is dropped and counted.
void collect_line(void *context, const hilog_record *record) noexcept
{
    const char *text = record->message != nullptr ? record->message : "";
    size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == '\n') {
        length--;
    }
    crash_guard::note_library_line(record->tag, text, length);
    auto *collector = static_cast<log_collector *>(context);
    try {
        collector->add({static_cast<int>(record->level), record->tag != nullptr ? record->tag : "",
                        std::string(text, length)});
    } catch (...) {
        collector->count_dropped();
    }
}

}  // namespace

std::string format_log_line(const lib_log_line &line)
{
    std::string out(1, level_letter(line.level));
    return out + " " + line.tag + ": " + line.message;
}

log_collector::log_collector()
{
    hilog_set_sink(collect_line, this);
}

log_collector::~log_collector()
{
    hilog_set_sink(nullptr, nullptr);
}

std::vector<lib_log_line> log_collector::take()
{
    std::vector<lib_log_line> out;
    out.swap(lines_);
    return out;
}

std::vector<lib_log_line> log_collector::problems(const std::vector<lib_log_line> &lines)
{
    std::vector<lib_log_line> out;
    for (const auto &l : lines) {
        if (l.level >= LOG_WARN) {
            out.push_back(l);
        }
    }
    return out;
}

std::string first_error_text(const std::vector<lib_log_line> &lines)
{
    for (const auto &l : lines) {
        if (l.level >= LOG_ERROR) {
            const size_t mark = l.message.find("]: ");
            return mark == std::string::npos ? l.message : l.message.substr(mark + 3);
        }
    }
    return "";
}

}  // namespace algtool
