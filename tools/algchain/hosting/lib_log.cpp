#include "lib_log.h"

#include "crash_guard.h"
#include "hilog.h"

#include <cstring>
#include <mutex>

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

// The logger has one sink; the collectors are per thread, so that the calls
// of a batch each collect their own lines. The sink is installed while any
// collector lives and hands a line to the newest collector of the thread
// that logged it.
thread_local log_collector *t_collector = nullptr;
std::mutex g_sink_lock;
unsigned g_collectors = 0;

// The logger calls this under its lock, from C: nothing may be thrown
// through it. A line that cannot be stored is dropped and counted.
void collect_line(void *, const hilog_record *record) noexcept
{
    const char *text = record->message != nullptr ? record->message : "";
    size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == '\n') {
        length--;
    }
    crash_guard::note_library_line(record->tag, text, length);
    log_collector *collector = t_collector;
    if (collector == nullptr) {
        return;
    }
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

log_collector::log_collector() : previous_(t_collector)
{
    {
        const std::lock_guard<std::mutex> hold(g_sink_lock);
        if (g_collectors++ == 0) {
            hilog_set_sink(collect_line, nullptr);
        }
    }
    t_collector = this;
}

log_collector::~log_collector()
{
    t_collector = previous_;
    const std::lock_guard<std::mutex> hold(g_sink_lock);
    if (--g_collectors == 0) {
        hilog_set_sink(nullptr, nullptr);
    }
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
