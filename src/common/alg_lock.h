#ifndef ALG_LOCK_H
#define ALG_LOCK_H

#include <pthread.h>

namespace alg {

// Holds a statically initialised pthread mutex for one scope.
class mutex_guard {
public:
    explicit mutex_guard(pthread_mutex_t &mutex) : mutex_(mutex) { pthread_mutex_lock(&mutex_); }
    ~mutex_guard() { pthread_mutex_unlock(&mutex_); }
    mutex_guard(const mutex_guard &) = delete;
    mutex_guard &operator=(const mutex_guard &) = delete;

private:
    pthread_mutex_t &mutex_;
};

}  // namespace alg

#endif
