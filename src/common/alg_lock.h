// The library's one mutex type and its scope guard, annotated for clang's
// thread-safety analysis (-Wthread-safety): a record declared
// ALG_GUARDED_BY(m) may only be touched while m is held, and a helper that
// expects its caller to hold m says ALG_REQUIRES(m). Other compilers see
// plain code.
#ifndef ALG_LOCK_H
#define ALG_LOCK_H

#include <pthread.h>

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

// A non-recursive pthread mutex, constant-initialised, so that a global one
// is ready before any constructor runs.
class ALG_CAPABILITY("mutex") mutex {
public:
    constexpr mutex() = default;
    mutex(const mutex &) = delete;
    mutex &operator=(const mutex &) = delete;

    void lock() ALG_ACQUIRE() { pthread_mutex_lock(&m_); }
    void unlock() ALG_RELEASE() { pthread_mutex_unlock(&m_); }
    bool try_lock() ALG_TRY_ACQUIRE(true) { return pthread_mutex_trylock(&m_) == 0; }

private:
    pthread_mutex_t m_ = PTHREAD_MUTEX_INITIALIZER;
};

// Holds a mutex for one scope.
class ALG_SCOPED_CAPABILITY mutex_guard {
public:
    explicit mutex_guard(mutex &m) ALG_ACQUIRE(m) : mutex_(m) { mutex_.lock(); }
    ~mutex_guard() ALG_RELEASE() { mutex_.unlock(); }
    mutex_guard(const mutex_guard &) = delete;
    mutex_guard &operator=(const mutex_guard &) = delete;

private:
    mutex &mutex_;
};

}  // namespace alg

#endif
