// timer_thread.cc - the timer: entries ordered by time and one persistent
// job that hands them to the pool when due.
//
// pool and shuttingDown are written under the timer's mutex and also read
// without it (atomic loads): Schedule and Remove refuse at once while the
// timer is not running or is stopping, so a free function that
// TimerThreadStop calls under the mutex may schedule or remove without
// deadlocking.  The mutex itself is never destroyed, so that a job still
// running on the pool after TimerThreadStop can call Schedule or Remove
// safely and be told POOL_E_LIMIT.
#include "timer_thread.h"

#include <sched.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <new>

#include "mutex_guard.h"
#include "timer_queue.h"

namespace {

// Longest single wait; a later entry is waited for in several steps, so a
// far-future time never reaches the platform's time conversion.
constexpr int64_t kMaxWaitNs = int64_t{3600} * 1000000000;
constexpr int64_t kNsPerSecond = 1000000000;

// Calendar time, in nanoseconds since 1970 (the clock the condition waits
// measure their deadlines by).
int64_t NowNs() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
  if (b > 0 && a > INT64_MAX - b) return INT64_MAX;
  if (b < 0 && a < INT64_MIN - b) return INT64_MIN;
  return a + b;
}

// seconds as nanoseconds, saturated at the ends of int64_t.
int64_t SecondsToNs(int64_t seconds) {
  if (seconds > INT64_MAX / kNsPerSecond) return INT64_MAX;
  if (seconds < INT64_MIN / kNsPerSecond) return INT64_MIN;
  return seconds * kNsPerSecond;
}

int64_t FloorSeconds(int64_t ns) {
  return ns >= 0 ? ns / kNsPerSecond : -((-(ns + 1)) / kNsPerSecond) - 1;
}

ThreadPool *PoolOf(TimerThread *timer) { return __atomic_load_n(&timer->pool, __ATOMIC_ACQUIRE); }

bool IsRunning(TimerThread *timer) {
  return PoolOf(timer) != nullptr && __atomic_load_n(&timer->shuttingDown, __ATOMIC_ACQUIRE) == 0;
}

int NextId(int id) {
  int next = id == INT_MAX ? 0 : id + 1;
  return next == NO_EVENT_ID ? next + 1 : next;
}

// The next id that no pending entry carries (ids wrap around after
// INT_MAX).  Called with the mutex held and the timer running.
int TakeEventId(TimerThread *timer) REQUIRES(timer->mutex) {
  int id = timer->nextEventId;
  while (timer->entries->Contains(id)) id = NextId(id);
  timer->nextEventId = NextId(id);
  return id;
}

void DestroyConditionRetrying(pthread_cond_t *cond) {
  while (pthread_cond_destroy(cond) == EBUSY) sched_yield();
}

// The timer's thread: hands each entry to the pool when it is due.
void TimerThreadMain(void *arg) {
  auto *timer = static_cast<TimerThread *>(arg);
  MutexGuard lock(&timer->mutex);
  for (;;) {
    if (timer->shuttingDown) {
      __atomic_store_n(&timer->shuttingDown, 0, __ATOMIC_RELEASE);
      pthread_cond_broadcast(&timer->wakeup);
      return;
    }
    const TimerEntry *head = timer->entries->First();
    if (head == nullptr) {
      pthread_cond_wait(&timer->wakeup, &timer->mutex);
      continue;
    }
    const int64_t now = NowNs();
    if (now < head->dueNs) {
      int64_t until = head->dueNs;
      if (until - now > kMaxWaitNs) until = now + kMaxWaitNs;
      timespec deadline;
      deadline.tv_sec = static_cast<time_t>(until / kNsPerSecond);
      deadline.tv_nsec = static_cast<long>(until % kNsPerSecond);
      pthread_cond_timedwait(&timer->wakeup, &timer->mutex, &deadline);
      continue;
    }
    TimerEntry entry;
    timer->entries->PopFirst(&entry);
    PoolJob job = entry.job;
    int persistent = entry.persistent;
    // The entry is out of the queue, so nobody else can reach it: hand it over
    // without the lock.  Holding it here would let a persistent hand-off,
    // which waits for a free worker, deadlock against workers that are
    // scheduling or removing entries.  Entries are still handed over one at
    // a time, in time order.
    ThreadPool *pool = timer->pool;
    MutexUnguard unlocked(&timer->mutex);
    int rc = persistent != TIMER_SHORT_TERM ? ThreadPoolStartPersistent(pool, &job, nullptr)
                                            : ThreadPoolSubmit(pool, &job, nullptr);
    if (rc != 0 && job.arg != nullptr && job.freeFunc != nullptr) job.freeFunc(job.arg);
  }
}

}  // namespace

int TimerThreadStart(TimerThread *timer, ThreadPool *pool) {
  if (timer == nullptr || pool == nullptr) return EINVAL;
  if (pthread_mutex_init(&timer->mutex, nullptr) != 0) return EAGAIN;
  if (pthread_cond_init(&timer->wakeup, nullptr) != 0) return EAGAIN;
  auto *entries = new (std::nothrow) TimerQueue();
  if (entries == nullptr) {
    DestroyConditionRetrying(&timer->wakeup);
    return EAGAIN;
  }

  PoolJob job;
  PoolJobInit(&job, TimerThreadMain, timer);
  PoolJobSetPriority(&job, PRIORITY_HIGH);
  int rc;
  {
    MutexGuard lock(&timer->mutex);
    timer->entries = entries;
    timer->nextEventId = 0;
    __atomic_store_n(&timer->shuttingDown, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&timer->pool, pool, __ATOMIC_RELEASE);
    rc = ThreadPoolStartPersistent(pool, &job, nullptr);
    if (rc != 0) {
      __atomic_store_n(&timer->pool, static_cast<ThreadPool *>(nullptr), __ATOMIC_RELEASE);
      timer->entries = nullptr;
    }
  }
  if (rc != 0) {
    DestroyConditionRetrying(&timer->wakeup);
    delete entries;
  }
  return rc;
}

int TimerThreadSchedule(TimerThread *timer, int64_t time, int kind, PoolJob *job, int duration,
                        int *id) {
  if (timer == nullptr || job == nullptr) return EINVAL;
  int localId;
  if (id == nullptr) id = &localId;
  *id = NO_EVENT_ID;
  // A relative time counts from this moment to the nanosecond; an absolute
  // one is due at the start of its second.
  int64_t dueNs = SecondsToNs(time);
  if (kind != TIMER_ABSOLUTE) {
    const int64_t now = NowNs();
    dueNs = SaturatingAdd(now, dueNs);
    time = SaturatingAdd(time, FloorSeconds(now));
  }
  if (!IsRunning(timer)) return POOL_E_LIMIT;

  MutexGuard lock(&timer->mutex);
  if (!IsRunning(timer)) return POOL_E_LIMIT;
  TimerEntry entry;
  entry.job = *job;
  entry.persistent = duration;
  entry.eventTime = time;
  entry.dueNs = dueNs;
  entry.id = TakeEventId(timer);
  // Among entries due at one moment the latest scheduled runs first.
  if (!timer->entries->Insert(entry)) {
    timer->nextEventId = entry.id;  // not handed out
    return POOL_E_LIMIT;
  }
  *id = entry.id;
  pthread_cond_signal(&timer->wakeup);
  return 0;
}

int TimerThreadRemove(TimerThread *timer, int id, PoolJob *out) {
  if (timer == nullptr) return EINVAL;
  if (!IsRunning(timer)) return POOL_E_LIMIT;
  MutexGuard lock(&timer->mutex);
  if (!IsRunning(timer)) return POOL_E_LIMIT;
  TimerEntry entry;
  if (!timer->entries->Remove(id, &entry)) return POOL_E_LIMIT;
  if (out != nullptr) *out = entry.job;
  return 0;
}

int TimerThreadStop(TimerThread *timer) {
  if (timer == nullptr) return EINVAL;
  if (!IsRunning(timer)) return 0;
  MutexGuard lock(&timer->mutex);
  if (!IsRunning(timer)) return 0;
  // The timer thread clears shuttingDown as its last act; pool stays null
  // from here on, so nothing can be scheduled into the dropped entries after.
  __atomic_store_n(&timer->shuttingDown, 1, __ATOMIC_RELEASE);
  __atomic_store_n(&timer->pool, static_cast<ThreadPool *>(nullptr), __ATOMIC_RELEASE);
  // Each entry leaves the queue before its free function runs; the free
  // functions cannot reach the queue (Schedule and Remove refuse at once).
  TimerEntry entry;
  while (timer->entries->PopFirst(&entry)) {
    if (entry.job.freeFunc != nullptr) entry.job.freeFunc(entry.job.arg);
  }
  delete timer->entries;
  timer->entries = nullptr;
  pthread_cond_broadcast(&timer->wakeup);
  while (timer->shuttingDown) pthread_cond_wait(&timer->wakeup, &timer->mutex);
  DestroyConditionRetrying(&timer->wakeup);
  return 0;
}

size_t TimerThreadVisitPending(TimerThread *timer, void (*visit)(const TimerEntry *, void *),
                               void *context) {
  if (timer == nullptr || visit == nullptr || !IsRunning(timer)) return 0;
  MutexGuard lock(&timer->mutex);
  if (!IsRunning(timer) || timer->entries == nullptr) return 0;
  size_t count = 0;
  timer->entries->ForEach([&](const TimerEntry &entry) {
    visit(&entry, context);
    ++count;
  });
  return count;
}
