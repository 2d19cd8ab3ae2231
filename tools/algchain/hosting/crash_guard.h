// What the tool says and cleans up when a module crashes it: the handler of
// the fatal signals prints from buffers formatted beforehand, removes the
// partial outputs and temporary files, and ends the process with the
// signal's own status.
#ifndef ALGCHAIN_TOOL_CRASH_GUARD_H
#define ALGCHAIN_TOOL_CRASH_GUARD_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace algtool {
namespace crash_guard {

// Installs the handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT on an
// alternate stack, one that removes the watched files and folders on SIGINT,
// SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM and SIGPROF before
// the signal ends the process, and ignores SIGPIPE and SIGXFSZ (a write then
// fails with EPIPE or EFBIG, which the tool reports). Idempotent.
void install();

// While a run processes periods: the first SIGINT or SIGTERM asks it to
// stop after the current period (stop_requested); a second one, or no
// return from the module within stop_grace_s seconds, removes the watched
// files and folders at once and ends the process with that signal (status
// 130 or 143). end_soft_stop puts the immediate clean-up back. They nest:
// the outermost pair counts.
inline constexpr unsigned stop_grace_s = 2;
void begin_soft_stop();
void end_soft_stop();
bool stop_requested();

// What runs now on this thread, in words: "building chain x
// (alg_chain_init)". Copied. What follows is per thread too but for the
// watched files and the soft stops, which are the process's.
void set_step(const std::string &step);
void set_step(const char *step) noexcept;  // allocates nothing: for destructors

// The call of a batch this thread runs, named in what the handler says;
// empty for none. Copied.
void set_call(const std::string &call);

// Files and folders removed after a crash (by any thread); forget them once done with.
void watch_file(const std::string &path);
void forget_file(const std::string &path);
void watch_dir(const std::string &path);
void forget_dir(const std::string &path);

// The last line the library logged (its first `length` bytes), shown with
// the step. Allocates nothing.
void note_library_line(const char *tag, const char *message, size_t length) noexcept;

// Processing: the label of the module at each chain position per direction,
// the first position that runs, and the clock calls of the current period,
// from which the handler finds the module inside its call.
void set_module_label(uint32_t direction, uint32_t position, const std::string &label);
void set_first_position(uint32_t direction, uint32_t position);
void begin_period(uint32_t direction, uint64_t period);
void end_period();
// Called on every clock reading of the timing entry, on the thread that
// processes.
inline thread_local volatile uint32_t clock_calls = 0;

}  // namespace crash_guard
}  // namespace algtool

#endif
