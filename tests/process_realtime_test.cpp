// The audio path takes no lock and makes no system call. This binary
// interposes the lock calls of POSIX threads with counting forwarders (the
// library's objects and the platform stand-ins bind to them), and runs
// periods in a child that has entered seccomp strict mode, where any system
// call but read, write and exit kills it.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "algchain.h"
#include "process_fixture.h"

#if defined(__SANITIZE_THREAD__)
#define ALGCHAIN_LOCKS_OWNED 1  // the sanitizer intercepts the lock calls itself
#endif

namespace {

std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_locks{0};

void count_lock()
{
    if (g_counting.load(std::memory_order_relaxed)) {
        g_locks.fetch_add(1, std::memory_order_relaxed);
    }
}

// The definition of a lock call that this binary's hides (glibc's), found on
// first use. No lock guards the lookup: a race only looks it up twice.
template <typename F> F next_definition(std::atomic<F> &slot, const char *name)
{
    F f = slot.load(std::memory_order_acquire);
    if (f == nullptr) {
        f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
        slot.store(f, std::memory_order_release);
    }
    return f;
}

}  // namespace

// Each forwarder counts the call and hands it on unchanged.
#define ALG_TEST_FORWARD(ret, name, params, args)                                                  \
    ret name params                                                                                \
    {                                                                                              \
        count_lock();                                                                              \
        static std::atomic<ret(*) params> next{nullptr};                                           \
        return next_definition(next, #name) args;                                                  \
    }

#ifndef ALGCHAIN_LOCKS_OWNED
extern "C" {

ALG_TEST_FORWARD(int, pthread_mutex_lock, (pthread_mutex_t * m), (m))
ALG_TEST_FORWARD(int, pthread_mutex_trylock, (pthread_mutex_t * m), (m))
ALG_TEST_FORWARD(int, pthread_mutex_timedlock, (pthread_mutex_t * m, const struct timespec *t),
                 (m, t))
ALG_TEST_FORWARD(int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
ALG_TEST_FORWARD(int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
ALG_TEST_FORWARD(int, pthread_spin_lock, (pthread_spinlock_t * l), (l))

}  // extern "C"
#endif

namespace {

using namespace proctest;

// Exit without exit_group, the only way out that strict mode allows.
[[noreturn]] void exit_thread(int code)
{
    syscall(SYS_exit, code);
    __builtin_unreachable();
}

// The child's exit code when the kernel, or an emulator such as qemu-user
// (which refuses seccomp to keep its own system calls), does not let it in.
constexpr int no_seccomp = 2;

// How a child that ran periods under strict seccomp ended, and what it wrote
// back.
struct child_outcome {
    bool exited = false;
    int code = -1;
    int signal = 0;
    int failures = -1;
    uint32_t calls = 0;
};

// The child's side: a few periods first, so that the loader has bound every
// call, then count periods under strict seccomp and write the result back.
// Not instrumented by AddressSanitizer, whose clang runtime calls
// sigaltstack before each call of a function that does not return (here the
// exit), which strict mode no longer allows.
[[noreturn]] __attribute__((no_sanitize("address"))) void run_child(counting_chain &periods, int fd,
                                                                    int count)
{
    periods.run_periods(1);
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) {
        exit_thread(no_seccomp);
    }
    int report[2] = {periods.run_periods(count), 0};
    report[1] = static_cast<int>(periods.m3.process_calls + periods.m3.reverse_calls);
    ssize_t n = write(fd, report, sizeof(report));
    exit_thread(n == static_cast<ssize_t>(sizeof(report)) ? 0 : 3);
}

// Periods of a counting chain, in this process and in a child under strict
// seccomp.
class realtime : public testing::Test {
protected:
    // count periods in both directions in a child under strict seccomp.
    child_outcome periods_under_strict_seccomp(int count)
    {
        child_outcome o;
        int fds[2];
        if (pipe(fds) != 0) {
            return o;
        }
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            run_child(periods_, fds[1], count);
        }
        close(fds[1]);
        int report[2] = {-1, 0};
        ssize_t n = read(fds[0], report, sizeof(report));
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        o.exited = WIFEXITED(status);
        o.code = o.exited ? WEXITSTATUS(status) : -1;
        o.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        if (n == static_cast<ssize_t>(sizeof(report))) {
            o.failures = report[0];
            o.calls = static_cast<uint32_t>(report[1]);
        }
        return o;
    }

    counting_chain periods_;
};

TEST_F(realtime, no_lock_calls_over_10000_forward_and_reverse_periods)
{
#ifdef ALGCHAIN_LOCKS_OWNED
    GTEST_SKIP() << "the sanitizer owns the lock calls";
#else
    // The counter sees the library's own locks (here the registry's), so a
    // zero below means something.
    g_counting = true;
    alg_chain_unregister(nullptr, 0);
    g_counting = false;
    ASSERT_GT(g_locks.exchange(0), 0U);

    g_counting = true;
    int failures = periods_.run_periods(10000);
    g_counting = false;
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(g_locks.load(), 0U);
    EXPECT_EQ(periods_.m3.process_calls, 10000U);
    EXPECT_EQ(periods_.m3.reverse_calls, 10000U);
#endif
}

TEST_F(realtime, periods_make_no_system_call_under_strict_seccomp)
{
    child_outcome o = periods_under_strict_seccomp(10000);
    if (o.exited && o.code == no_seccomp) {
        GTEST_SKIP() << "strict seccomp is not available here";
    }
    EXPECT_TRUE(o.exited) << "killed by signal " << o.signal << ": a system call on the audio path";
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.failures, 0);
    EXPECT_EQ(o.calls, 2U * (10000 + 1));
}

// The guard itself: a module that makes a system call gets the child killed.
TEST_F(realtime, a_system_call_under_strict_seccomp_kills_the_child)
{
    periods_.m2.handle.process = [](alg_handle *, alg_buffer *, alg_buffer *) -> int32_t {
        return getppid() > 0 ? 0 : -1;
    };
    child_outcome o = periods_under_strict_seccomp(10);
    if (o.exited && o.code == no_seccomp) {
        GTEST_SKIP() << "strict seccomp is not available here";
    }
    EXPECT_FALSE(o.exited);
    EXPECT_EQ(o.signal, SIGKILL);
}

}  // namespace
