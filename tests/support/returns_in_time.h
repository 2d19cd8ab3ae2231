// A call that may deadlock: run on a thread of its own, it must return in
// time. A deadlock cannot be undone, so one that does not return ends the
// test binary, saying what hung, instead of leaving it waiting for ever.
#ifndef ALGCHAIN_TEST_RETURNS_IN_TIME_H
#define ALGCHAIN_TEST_RETURNS_IN_TIME_H

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

namespace algtest {

inline void expect_returns(const char *what, const std::function<void()> &call)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        call();
        done = true;
    });
    // Generous: the calls are quick, the machine may be loaded.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!done) {
        std::fprintf(stderr, "%s never returned: it waits for a lock its own thread holds\n", what);
        std::fflush(stderr);
        std::_Exit(1);
    }
    worker.join();
}

}  // namespace algtest

#endif
