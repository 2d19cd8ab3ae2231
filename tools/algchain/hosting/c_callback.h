// The tool's callbacks run inside C frames (the library's walks, the
// logger's sink under its lock), which an exception must never cross: the
// library is built without unwinding tables and the logger would keep its
// lock. A callback runs its body through held_fault::run, which keeps the
// exception; the caller rethrows it once the C call has returned.
#ifndef ALGCHAIN_TOOL_C_CALLBACK_H
#define ALGCHAIN_TOOL_C_CALLBACK_H

#include <exception>
#include <utility>

namespace algtool {

class held_fault {
public:
    // Runs body unless an earlier call failed (the rest of a walk is then
    // dropped: its result is thrown away anyway).
    template <class Body> void run(Body &&body) noexcept
    {
        if (held_) {
            return;
        }
        try {
            std::forward<Body>(body)();
        } catch (...) {
            held_ = std::current_exception();
        }
    }
    // Rethrows what a callback kept; call after the C call returned.
    void rethrow() const
    {
        if (held_) {
            std::rethrow_exception(held_);
        }
    }

private:
    std::exception_ptr held_;
};

}  // namespace algtool

#endif
