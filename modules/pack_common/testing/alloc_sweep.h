// Helpers of the modules' allocation tests, which link the tests' failing
// allocator (failing_alloc.h) and fail each allocation in turn, each in a
// child process, since a library inside a module may not survive it.
#ifndef ALG_PACK_ALLOC_SWEEP_H
#define ALG_PACK_ALLOC_SWEEP_H

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "failing_alloc.h"

namespace packtest {

// The tests' allocator is the process's: not so under a sanitizer or
// valgrind, which bring their own.
inline bool allocator_counts()
{
    namespace heap = algtest::failing_alloc;
    if (!heap::available()) {
        return false;
    }
    heap::arm(0);
    void *volatile p = std::malloc(16);
    std::free(p);
    return heap::disarm() == 1;
}

// What in_child gives besides an exit code.
constexpr int child_killed = -1;   // a signal ended the child
constexpr int child_not_run = -2;  // no child could be started or waited for

// Runs f in a child process, which exits with what f returns.
template <typename F> int in_child(F f)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        return child_not_run;
    }
    if (pid == 0) {
        _exit(f());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return child_not_run;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : child_killed;
}

}  // namespace packtest

#endif
