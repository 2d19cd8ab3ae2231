#include "crash_guard.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace algtool {
namespace crash_guard {

namespace {

// Room for the outputs and temporary files of many calls at once.
constexpr size_t max_paths = 256;
constexpr size_t max_positions = 32;

struct path_slot {
    char path[PATH_MAX];
    volatile std::sig_atomic_t used;  // set once path is complete
};

// The watched paths are the process's; the calls of a batch watch and forget
// theirs from their own threads, one at a time (the handler only reads).
std::mutex g_paths_lock;
path_slot g_files[max_paths];
path_slot g_dirs[max_paths];  // removed in reverse order of watching
// Where the tool is belongs to a thread: a fatal signal runs its handler on
// the thread that faulted, which finds its own step, call and module here.
thread_local char g_step[512];
thread_local char g_call[256];
thread_local char g_library_line[512];
thread_local char g_labels[2][max_positions][128];
thread_local uint32_t g_first[2];
thread_local volatile int g_direction = -1;
thread_local volatile uint64_t g_period = 0;
char g_altstack[65536];
bool g_installed = false;

void copy(char *dst, size_t size, const std::string &src)
{
    const size_t n = src.size() < size - 1 ? src.size() : size - 1;
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

void watch(path_slot *slots, const std::string &path)
{
    const std::lock_guard<std::mutex> hold(g_paths_lock);
    for (size_t i = 0; i < max_paths; i++) {
        if (!slots[i].used) {
            copy(slots[i].path, sizeof(slots[i].path), path);
            std::atomic_signal_fence(std::memory_order_release);  // the path before the flag
            slots[i].used = 1;
            return;
        }
    }
}

void forget(path_slot *slots, const std::string &path)
{
    const std::lock_guard<std::mutex> hold(g_paths_lock);
    for (size_t i = 0; i < max_paths; i++) {
        if (slots[i].used && path == slots[i].path) {
            slots[i].used = 0;
        }
    }
}

// Async-signal-safe output.
void put(const char *s)
{
    size_t n = std::strlen(s);
    while (n > 0) {
        const ssize_t w = write(STDERR_FILENO, s, n);
        if (w <= 0) {
            return;
        }
        s += w;
        n -= static_cast<size_t>(w);
    }
}

void put_u64(uint64_t v)
{
    char buf[24];
    size_t i = sizeof(buf) - 1;
    buf[i] = '\0';
    do {
        buf[--i] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && i > 0);
    put(buf + i);
}

const char *signal_name(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "a fatal signal";
    }
}

// Async-signal-safe: unlink and rmdir on paths copied in advance. Says
// what it removed, or each path it could not remove.
void remove_watched()
{
    bool left = false;
    for (auto &f : g_files) {
        if (f.used && unlink(f.path) != 0 && errno != ENOENT) {
            put("algchain: could not remove ");
            put(f.path);
            put("\n");
            left = true;
        }
    }
    for (size_t i = max_paths; i-- > 0;) {
        if (g_dirs[i].used && rmdir(g_dirs[i].path) != 0 && errno != ENOENT) {
            put("algchain: could not remove the folder ");
            put(g_dirs[i].path);
            put("\n");
            left = true;
        }
    }
    put(left ? "algchain: partial outputs and temporary files removed, but for the above\n"
             : "algchain: partial outputs and temporary files removed\n");
}

[[noreturn]] void end_with(int sig)
{
    signal(sig, SIG_DFL);
    raise(sig);
    _exit(128 + sig);
}

// Where the tool is: " in period N, module M (name) in its process call",
// or " while building chain x ...".
void put_where()
{
    if (g_call[0] != '\0') {
        put(" in call ");
        put(g_call);
    }
    const int d = g_direction;
    if (d == 0 || d == 1) {
        const uint32_t calls = clock_calls;
        put(" in period ");
        put_u64(g_period);
        put(", ");
        // The clock is read before and after each module's call: an odd
        // count means a module is inside its call.
        const uint32_t position = g_first[d] + calls / 2;
        if (calls % 2 == 1 && position < max_positions && g_labels[d][position][0] != '\0') {
            put(g_labels[d][position]);
        } else {
            put(d == 0 ? "in alg_chain_process" : "in alg_chain_reverse_process");
        }
    } else if (g_step[0] != '\0') {
        put(" while ");
        put(g_step);
    }
}

void on_fatal(int sig)
{
    put("algchain: crashed with ");
    put(signal_name(sig));
    put_where();
    put("\n");
    if (g_library_line[0] != '\0') {
        put("algchain: the library's last line: ");
        put(g_library_line);
        put("\n");
    }
    remove_watched();
    end_with(sig);
}

// SIGINT, SIGTERM, SIGHUP: the user or the system ends the tool. What it made
// goes, then the signal ends the process as it would have without us.
void on_interrupt(int sig)
{
    remove_watched();
    end_with(sig);
}

// While a run processes: the first SIGINT or SIGTERM asks it to stop after
// the period; the second, or the grace running out (SIGALRM) in a module
// that does not return, stops it at once.
volatile std::sig_atomic_t g_soft = 0;         // soft stops are on
volatile std::sig_atomic_t g_stop_signal = 0;  // the first stop asked for, 0 none

[[noreturn]] void stop_now(int sig)
{
    put("algchain: stopped");
    put_where();
    put("\n");
    remove_watched();
    end_with(sig);
}

void on_soft_stop(int sig)
{
    if (g_soft == 0) {
        on_interrupt(sig);
    }
    if (g_stop_signal != 0) {
        stop_now(g_stop_signal);
    }
    g_stop_signal = sig;
    put("algchain: interrupted: stopping after this period (interrupt again to stop at once)\n");
    alarm(stop_grace_s);
}

// SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF end the process by default:
// what the tool made goes first. SIGALRM is also the grace of a soft stop.
void on_other_fatal(int sig)
{
    if (sig == SIGALRM && g_stop_signal != 0) {
        stop_now(g_stop_signal);
    }
    remove_watched();
    end_with(sig);
}

}  // namespace

void install()
{
    if (g_installed) {
        return;
    }
    g_installed = true;
    stack_t ss{};
    ss.ss_sp = g_altstack;
    ss.ss_size = sizeof(g_altstack);
    sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_handler = on_fatal;
    sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        sigaction(sig, &sa, nullptr);
    }
    struct sigaction stop {};
    stop.sa_handler = on_interrupt;
    stop.sa_flags = SA_RESETHAND;
    sigfillset(&stop.sa_mask);  // one clean-up at a time
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(sig, &stop, nullptr);
    }
    struct sigaction other {};
    other.sa_handler = on_other_fatal;
    sigfillset(&other.sa_mask);
    for (int sig : {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF}) {
        sigaction(sig, &other, nullptr);
    }
    // A file-size limit makes the write fail with EFBIG, which takes the
    // "cannot write" path of a full disk, rather than end the tool.
    signal(SIGXFSZ, SIG_IGN);
    // A closed pipe on stdout is a write error that the tool reports, not a
    // signal that ends it without its clean-up.
    signal(SIGPIPE, SIG_IGN);
}

// The calls of a batch each begin and end soft stops inside the batch's own.
std::mutex g_soft_lock;
unsigned g_soft_depth = 0;

void begin_soft_stop()
{
    const std::lock_guard<std::mutex> hold(g_soft_lock);
    if (g_soft_depth++ > 0) {
        return;
    }
    g_stop_signal = 0;
    struct sigaction sa {};
    sa.sa_handler = on_soft_stop;
    sigfillset(&sa.sa_mask);
    g_soft = 1;
    for (int sig : {SIGINT, SIGTERM}) {
        sigaction(sig, &sa, nullptr);
    }
}

void end_soft_stop()
{
    const std::lock_guard<std::mutex> hold(g_soft_lock);
    if (g_soft_depth == 0 || --g_soft_depth > 0) {
        return;
    }
    alarm(0);
    g_soft = 0;  // a stop asked for stays asked for
    struct sigaction stop {};
    stop.sa_handler = on_interrupt;
    stop.sa_flags = SA_RESETHAND;
    sigfillset(&stop.sa_mask);
    for (int sig : {SIGINT, SIGTERM}) {
        sigaction(sig, &stop, nullptr);
    }
}

bool stop_requested()
{
    return g_stop_signal != 0;
}

void set_step(const std::string &step)
{
    copy(g_step, sizeof(g_step), step);
}

void set_step(const char *step) noexcept
{
    std::snprintf(g_step, sizeof(g_step), "%s", step);
}

void set_call(const std::string &call)
{
    copy(g_call, sizeof(g_call), call);
}

void watch_file(const std::string &path)
{
    watch(g_files, path);
}

void forget_file(const std::string &path)
{
    forget(g_files, path);
}

void watch_dir(const std::string &path)
{
    watch(g_dirs, path);
}

void forget_dir(const std::string &path)
{
    forget(g_dirs, path);
}

void note_library_line(const char *tag, const char *message, size_t length) noexcept
{
    const int n = std::snprintf(
        g_library_line, sizeof(g_library_line), "%s: %.*s", tag != nullptr ? tag : "",
        static_cast<int>(length < 1024 ? length : 1024), message != nullptr ? message : "");
    if (n < 0) {
        g_library_line[0] = '\0';
    }
}

void set_module_label(uint32_t direction, uint32_t position, const std::string &label)
{
    if (direction < 2 && position < max_positions) {
        copy(g_labels[direction][position], sizeof(g_labels[direction][position]), label);
    }
}

void set_first_position(uint32_t direction, uint32_t position)
{
    if (direction < 2) {
        g_first[direction] = position;
    }
}

void begin_period(uint32_t direction, uint64_t period)
{
    g_period = period;
    clock_calls = 0;
    g_direction = static_cast<int>(direction);
}

void end_period()
{
    g_direction = -1;
}

}  // namespace crash_guard
}  // namespace algtool
