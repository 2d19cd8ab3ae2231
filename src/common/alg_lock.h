// The library's one mutex type and its scope guard, annotated for clang's
// thread-safety analysis (-Wthread-safety): a record declared
// ALG_GUARDED_BY(m) may only be touched while m is held, and a helper that
// expects its caller to hold m says ALG_REQUIRES(m). Other compilers see
// plain code.
#ifndef ALG_LOCK_H
#define ALG_LOCK_H

#include <pthread.h>

#include <atomic>

#if defined(__clang__)
#define ALG_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ALG_THREAD_ANNOTATION(x)
#endif

#define ALG_CAPABILITY(name) ALG_THREAD_ANNOTATION(capability(name))
#define ALG_SCOPED_CAPABILITY ALG_THREAD_ANNOTATION(scoped_lockable)
#define ALG_GUARDED_BY(m) ALG_THREAD_ANNOTATION(guarded_by(m))
#define ALG_REQUIRES(...) ALG_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ALG_ACQUIRE(...) ALG_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ALG_RELEASE(...) ALG_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ALG_TRY_ACQUIRE(...) ALG_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))

namespace alg {

// Tag of the guard constructor that takes over a mutex already locked.
struct adopt_lock_t {
    explicit adopt_lock_t() = default;
};
constexpr adopt_lock_t adopt_lock{};

// A non-recursive pthread mutex, constant-initialised, so that a global one
// is ready before any constructor runs. It knows the thread that holds it,
// so that an entry point reached again from a callback that runs under it
// (a matcher, a module's interface function, a pre-manage callback) can
// refuse instead of waiting for itself for ever.
class ALG_CAPABILITY("mutex") mutex {
public:
    constexpr mutex() = default;
    mutex(const mutex &) = delete;
    mutex &operator=(const mutex &) = delete;

    void lock() ALG_ACQUIRE()
    {
        pthread_mutex_lock(&m_);
        owner_.store(pthread_self(), std::memory_order_relaxed);
    }
    void unlock() ALG_RELEASE()
    {
        owner_.store(pthread_t{}, std::memory_order_relaxed);
        pthread_mutex_unlock(&m_);
    }
    bool try_lock() ALG_TRY_ACQUIRE(true)
    {
        if (pthread_mutex_trylock(&m_) != 0) {
            return false;
        }
        owner_.store(pthread_self(), std::memory_order_relaxed);
        return true;
    }
    // Locks, waiting for another holder, unless the calling thread holds it
    // already: then it gives false and takes nothing. Only the holder ever
    // writes its own id, so a relaxed read cannot mistake another thread
    // for this one.
    bool lock_unless_held() ALG_TRY_ACQUIRE(true)
    {
        if (pthread_equal(owner_.load(std::memory_order_relaxed), pthread_self()) != 0) {
            return false;
        }
        lock();
        return true;
    }

private:
    pthread_mutex_t m_ = PTHREAD_MUTEX_INITIALIZER;
    std::atomic<pthread_t> owner_{pthread_t{}};
    static_assert(std::atomic<pthread_t>::is_always_lock_free, "the owner is a plain word");
};

// Holds a mutex for one scope: locks it, or takes over one that
// lock_unless_held has just locked.
class ALG_SCOPED_CAPABILITY mutex_guard {
public:
    explicit mutex_guard(mutex &m) ALG_ACQUIRE(m) : mutex_(m) { mutex_.lock(); }
    mutex_guard(mutex &m, adopt_lock_t) ALG_REQUIRES(m) : mutex_(m) {}
    ~mutex_guard() ALG_RELEASE() { mutex_.unlock(); }
    mutex_guard(const mutex_guard &) = delete;
    mutex_guard &operator=(const mutex_guard &) = delete;

private:
    mutex &mutex_;
};

}  // namespace alg

#endif
