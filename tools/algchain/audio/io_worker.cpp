#include "io_worker.h"

#include <sched.h>
#include <signal.h>

#include <chrono>

namespace algtool {

namespace {

// Waking a sleeping thread costs tens of microseconds (more in a virtual
// machine, where it interrupts another processor), a block's work about a
// hundred: either side looks again a while before it sleeps, giving the
// processor up to any other thread that wants it in between. On a processor
// that other work shares, a yield hands it over for a whole time slice,
// which would cost far more than the wake-up: a yield that comes back late
// turns the looking again off for the next handovers.
constexpr auto idle_spin = std::chrono::microseconds(100);
constexpr auto late_yield = std::chrono::microseconds(50);
constexpr unsigned handovers_without_spin = 256;

}  // namespace

template <typename F> void io_worker::yield_while(std::unique_lock<std::mutex> &lock, F waiting)
{
    if (spin_off_ > 0) {
        spin_off_--;
        return;
    }
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + idle_spin;
    for (auto now = clock::now(); waiting() && now < until;) {
        lock.unlock();
        sched_yield();
        const auto back = clock::now();
        lock.lock();
        if (back - now > late_yield) {
            spin_off_ = handovers_without_spin;
            return;
        }
        now = back;
    }
}

io_worker::~io_worker()
{
    if (!thread_.joinable()) {
        return;
    }
    {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return !running_; });
        quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void io_worker::start(std::function<void()> job)
{
    if (!thread_.joinable()) {
        // Signals meant for the process (Ctrl-C, the crash guard's stops)
        // reach the thread that runs the chain, not this one.
        sigset_t all, old;
        sigfillset(&all);
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
            sigdelset(&all, sig);
        }
        pthread_sigmask(SIG_BLOCK, &all, &old);
        thread_ = std::thread([this] { loop(); });
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    {
        std::lock_guard<std::mutex> lock(m_);
        job_ = std::move(job);
        running_ = true;
        pending_ = true;
    }
    cv_.notify_all();
}

void io_worker::wait()
{
    if (!pending_) {
        return;
    }
    std::unique_lock<std::mutex> lock(m_);
    yield_while(lock, [this] { return running_; });
    cv_.wait(lock, [this] { return !running_; });
    pending_ = false;
    if (error_) {
        std::exception_ptr e = std::move(error_);
        error_ = nullptr;
        std::rethrow_exception(e);
    }
}

void io_worker::loop()
{
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        yield_while(lock, [this] { return !running_ && !quit_; });
        cv_.wait(lock, [this] { return running_ || quit_; });
        if (quit_) {
            return;
        }
        std::function<void()> job = std::move(job_);
        lock.unlock();
        std::exception_ptr error;
        try {
            job();
        } catch (...) {
            error = std::current_exception();
        }
        job = nullptr;  // what the job holds goes before the caller is told
        lock.lock();
        error_ = std::move(error);
        running_ = false;
        cv_.notify_all();
    }
}

}  // namespace algtool
