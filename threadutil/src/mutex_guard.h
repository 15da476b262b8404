// mutex_guard.h - the library's lock types and their scoped guards, known to
// clang's thread-safety analysis (thread_annotations.h).
//
//   PthreadMutex            a pthread mutex; the C-shaped records (the pools,
//                           the timer) keep theirs as a field and initialise
//                           and destroy it themselves
//   MutexGuard, MutexUnguard  scoped holding of a PthreadMutex, and scoped
//                           letting go of one that is held
//   Mutex, MutexLock        a C++ mutex and its scoped guard; the guard also
//                           waits on a std::condition_variable
//   SharedMutex, ReaderLock, WriterLock  a C++ shared mutex and its
//                           scoped guards for reading and for writing
//   RwLock                  a pthread read-write lock (HandleLock; its traced
//                           guards are in api/upnpapi.h)
//
// A condition wait lets go of the lock and takes it again before it
// returns; the analysis, which sees the lock held throughout, is right about
// every line of the caller.
#ifndef KORVANE_THREADUTIL_MUTEX_GUARD_H
#define KORVANE_THREADUTIL_MUTEX_GUARD_H

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "thread_annotations.h"

// A pthread mutex, to the analysis a lock of its own.  The same type as
// pthread_mutex_t for every pthread call.
typedef pthread_mutex_t CAPABILITY("mutex") PthreadMutex;

// Holds mutex from construction to destruction.  The mutex may be released
// for a condition wait in between (pthread_cond_wait re-acquires it).
class SCOPED_CAPABILITY MutexGuard {
 public:
  explicit MutexGuard(PthreadMutex *mutex) ACQUIRE(*mutex) : mutex_(mutex) {
    pthread_mutex_lock(mutex_);
  }
  ~MutexGuard() RELEASE() { pthread_mutex_unlock(mutex_); }
  MutexGuard(const MutexGuard &) = delete;
  MutexGuard &operator=(const MutexGuard &) = delete;

 private:
  PthreadMutex *mutex_;
};

// Releases a mutex the caller holds for the lifetime of the object and takes
// it again at destruction: for calling out (a free function, say) without the
// lock.
class SCOPED_CAPABILITY MutexUnguard {
 public:
  explicit MutexUnguard(PthreadMutex *mutex) RELEASE(*mutex) : mutex_(mutex) {
    pthread_mutex_unlock(mutex_);
  }
  ~MutexUnguard() RELEASE() { pthread_mutex_lock(mutex_); }
  MutexUnguard(const MutexUnguard &) = delete;
  MutexUnguard &operator=(const MutexUnguard &) = delete;

 private:
  PthreadMutex *mutex_;
};

// A C++ mutex, constant-initialised (a namespace-scope one is usable before
// and during static initialisation).  Held through MutexLock.
class CAPABILITY("mutex") Mutex {
 public:
  constexpr Mutex() = default;
  Mutex(const Mutex &) = delete;
  Mutex &operator=(const Mutex &) = delete;

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex from construction to destruction, or until Unlock (Lock
// takes it again).  The waits release it while they wait and hold it again
// when they return, whatever woke them: callers loop on their condition.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex &mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock &) = delete;
  MutexLock &operator=(const MutexLock &) = delete;

  void Unlock() RELEASE() { lock_.unlock(); }
  void Lock() ACQUIRE() { lock_.lock(); }

  void Wait(std::condition_variable &condition) { condition.wait(lock_); }
  // False when the deadline passed.
  template <class Clock, class Duration>
  bool WaitUntil(std::condition_variable &condition,
                 const std::chrono::time_point<Clock, Duration> &deadline) {
    return condition.wait_until(lock_, deadline) == std::cv_status::no_timeout;
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

// A C++ shared mutex: many readers or one writer, held through ReaderLock
// and WriterLock.
class CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex &) = delete;
  SharedMutex &operator=(const SharedMutex &) = delete;

 private:
  friend class ReaderLock;
  friend class WriterLock;
  std::shared_mutex mutex_;
};

// Holds a SharedMutex for reading from construction to destruction.
class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex &mutex) ACQUIRE_SHARED(mutex) : mutex_(mutex) {
    mutex_.mutex_.lock_shared();
  }
  ~ReaderLock() RELEASE() { mutex_.mutex_.unlock_shared(); }
  ReaderLock(const ReaderLock &) = delete;
  ReaderLock &operator=(const ReaderLock &) = delete;

 private:
  SharedMutex &mutex_;
};

// Holds a SharedMutex for writing from construction to destruction.
class SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex &mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.mutex_.lock(); }
  ~WriterLock() RELEASE() { mutex_.mutex_.unlock(); }
  WriterLock(const WriterLock &) = delete;
  WriterLock &operator=(const WriterLock &) = delete;

 private:
  SharedMutex &mutex_;
};

// A pthread read-write lock, created and destroyed by its owner (Init,
// Destroy) and taken through the owner's guards.
class CAPABILITY("mutex") RwLock {
 public:
  RwLock() = default;
  RwLock(const RwLock &) = delete;
  RwLock &operator=(const RwLock &) = delete;

  // 0, or the platform's error number.
  int Init() { return pthread_rwlock_init(&lock_, nullptr); }
  void Destroy() { pthread_rwlock_destroy(&lock_); }

  void Lock() ACQUIRE() { pthread_rwlock_wrlock(&lock_); }
  void LockShared() ACQUIRE_SHARED() { pthread_rwlock_rdlock(&lock_); }
  void Unlock() RELEASE_GENERIC() { pthread_rwlock_unlock(&lock_); }

 private:
  pthread_rwlock_t lock_;
};

#endif  // KORVANE_THREADUTIL_MUTEX_GUARD_H
