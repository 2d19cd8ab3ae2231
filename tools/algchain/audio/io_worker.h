// One thread that runs a file's reads or writes one block ahead of the
// caller, so that reading, processing and writing overlap: the caller hands
// over a job, goes on with its own block, and waits for the job when it
// needs its result. What a job throws, wait rethrows.
#ifndef ALGCHAIN_TOOL_IO_WORKER_H
#define ALGCHAIN_TOOL_IO_WORKER_H

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace algtool {

class io_worker {
public:
    io_worker() = default;
    ~io_worker();  // waits for the job in hand, then ends the thread
    io_worker(const io_worker &) = delete;
    io_worker &operator=(const io_worker &) = delete;

    // Starts `job` on the thread (started at the first job), after the job
    // before it; call wait() between two jobs.
    void start(std::function<void()> job);
    // Waits for the job in hand, if any; rethrows what it threw.
    void wait();
    bool busy() const { return pending_; }

private:
    void loop();
    // Looks again for a while, the lock let go in between, while `waiting`.
    template <typename F> void yield_while(std::unique_lock<std::mutex> &lock, F waiting);

    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    std::function<void()> job_;
    bool pending_ = false;  // the caller's view: a job started and not waited for
    bool running_ = false;  // the thread's: a job handed over and not done
    bool quit_ = false;
    unsigned spin_off_ = 0;     // handovers left that sleep without looking again
    std::exception_ptr error_;  // what the last job threw
};

}  // namespace algtool

#endif
