// mutex_guard.h - scoped locking of a pthread mutex.
#ifndef KORVANE_THREADUTIL_MUTEX_GUARD_H
#define KORVANE_THREADUTIL_MUTEX_GUARD_H

#include <pthread.h>

// Holds mutex from construction to destruction.  The mutex may be released
// for a condition wait in between (pthread_cond_wait re-acquires it).
class MutexGuard {
 public:
  explicit MutexGuard(pthread_mutex_t *mutex) : mutex_(mutex) { pthread_mutex_lock(mutex_); }
  ~MutexGuard() { pthread_mutex_unlock(mutex_); }
  MutexGuard(const MutexGuard &) = delete;
  MutexGuard &operator=(const MutexGuard &) = delete;

 private:
  pthread_mutex_t *mutex_;
};

// Releases a mutex the caller holds for the lifetime of the object and takes
// it again at destruction: for calling out (a free function, say) without the
// lock.
class MutexUnguard {
 public:
  explicit MutexUnguard(pthread_mutex_t *mutex) : mutex_(mutex) { pthread_mutex_unlock(mutex_); }
  ~MutexUnguard() { pthread_mutex_lock(mutex_); }
  MutexUnguard(const MutexUnguard &) = delete;
  MutexUnguard &operator=(const MutexUnguard &) = delete;

 private:
  pthread_mutex_t *mutex_;
};

#endif  // KORVANE_THREADUTIL_MUTEX_GUARD_H
