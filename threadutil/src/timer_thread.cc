// timer_thread.cc - the timer: entries ordered by steady time and one
// persistent job that hands them to the pool when due.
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

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <new>
#include <utility>

#include "mutex_guard.h"
#include "timer_queue.h"

namespace {

// Longest single wait; a later entry is waited for in several steps, so a
// far-future time never reaches the platform's time conversion.
constexpr int64_t kMaxWaitMs = int64_t{3600} * 1000;
constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSecond = 1000000000;
// A due job the pool could not take is offered again this much later.
constexpr int64_t kRetryMs = 50;
// The calendar's offset from the steady clock is read again for an absolute
// time when it moved by more than this (a step, or slewing); below it,
// entries scheduled for one calendar second stay due at one moment.
constexpr int64_t kOffsetToleranceNs = 5 * kNsPerMs;

int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-(a + 1)) / b) - 1; }
int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }

int64_t ClockNs(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return static_cast<int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

int64_t SteadyNs() { return ClockNs(CLOCK_MONOTONIC); }

std::atomic<int64_t (*)()> g_calendarClock{nullptr};

// The calendar to within a clock tick (a few ms), for eventTime, which only
// names a whole second: the coarse clock costs a tenth of the fine one.
int64_t CalendarCoarseNs() {
  int64_t (*clock)() = g_calendarClock.load(std::memory_order_acquire);
  return clock != nullptr ? clock() : ClockNs(CLOCK_REALTIME_COARSE);
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
  if (b > 0 && a > INT64_MAX - b) return INT64_MAX;
  if (b < 0 && a < INT64_MIN - b) return INT64_MIN;
  return a + b;
}

// value times factor, saturated at the ends of int64_t.
int64_t SaturatingMul(int64_t value, int64_t factor) {
  if (value > INT64_MAX / factor) return INT64_MAX;
  if (value < INT64_MIN / factor) return INT64_MIN;
  return value * factor;
}

// The calendar minus the steady clock, in nanoseconds.  False when the
// readings cannot be trusted (a clock tick, or a preemption, came between
// them).
bool ReadCalendarOffset(int64_t *offsetNs) {
  int64_t (*clock)() = g_calendarClock.load(std::memory_order_acquire);
  if (clock == nullptr) {
    // The coarse clocks are two views of one update of the kernel's
    // timekeeping, so that read between two equal steady readings their
    // difference is exactly that of the fine clocks, at a tenth of the cost.
    const int64_t before = ClockNs(CLOCK_MONOTONIC_COARSE);
    const int64_t calendar = ClockNs(CLOCK_REALTIME_COARSE);
    const int64_t after = ClockNs(CLOCK_MONOTONIC_COARSE);
    if (before != after) return false;
    *offsetNs = calendar - before;
    return true;
  }
  const int64_t before = SteadyNs();
  const int64_t calendar = clock();
  const int64_t after = SteadyNs();
  if (after - before > kNsPerMs) return false;
  *offsetNs = calendar - (before + (after - before) / 2);
  return true;
}

// The steady time, in ms, at which the calendar reaches seconds (since
// 1970), by the timer's offset, which takes the fresh reading sampleNs
// (read without the lock; sampled false when it could not be trusted) when
// it has moved.
int64_t CalendarSecondsToDueMs(TimerThread *timer, int64_t seconds, bool sampled, int64_t sampleNs)
    REQUIRES(timer->mutex) {
  if (sampled && (sampleNs - timer->calendarOffsetNs > kOffsetToleranceNs ||
                  timer->calendarOffsetNs - sampleNs > kOffsetToleranceNs)) {
    timer->calendarOffsetNs = sampleNs;
  }
  return CeilDiv(SaturatingAdd(SaturatingMul(seconds, kNsPerSecond), -timer->calendarOffsetNs),
                 kNsPerMs);
}

ThreadPool *PoolOf(TimerThread *timer) { return __atomic_load_n(&timer->pool, __ATOMIC_ACQUIRE); }

bool IsRunning(TimerThread *timer) {
  return PoolOf(timer) != nullptr && __atomic_load_n(&timer->shuttingDown, __ATOMIC_ACQUIRE) == 0;
}

int NextId(int id) {
  int next = id == INT_MAX ? 0 : id + 1;
  return next == NO_EVENT_ID ? next + 1 : next;
}

// The next id that no pending or held entry carries (ids wrap around after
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

// Waits on the timer's condition until the steady time untilMs at the
// latest.
void WaitUntilMs(TimerThread *timer, int64_t untilMs) REQUIRES(timer->mutex) {
  timespec deadline;
  deadline.tv_sec = static_cast<time_t>(FloorDiv(untilMs, 1000));
  deadline.tv_nsec = static_cast<long>((untilMs - FloorDiv(untilMs, 1000) * 1000) * kNsPerMs);
  pthread_cond_timedwait(&timer->wakeup, &timer->mutex, &deadline);
}

// Hands job to pool: short-term jobs to the reserved queue, which only
// fails without memory; persistent ones to a worker of their own.
int HandOver(ThreadPool *pool, PoolJob *job, int persistent) {
  return persistent != TIMER_SHORT_TERM ? ThreadPoolStartPersistent(pool, job, nullptr)
                                        : ThreadPoolSubmitReserved(pool, job, nullptr);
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
    const int64_t nowNs = SteadyNs();
    if (nowNs < SaturatingMul(head->dueMs, kNsPerMs)) {
      const int64_t nowMs = FloorDiv(nowNs, kNsPerMs);
      WaitUntilMs(timer, head->dueMs - nowMs > kMaxWaitMs ? nowMs + kMaxWaitMs : head->dueMs);
      continue;
    }
    // Out of the queue the entry cannot be removed, and its storage stays
    // with this thread: it is handed over without the lock, and put back
    // without needing memory should the pool not take it.  Holding the lock
    // here would let a persistent hand-off, which waits for a free worker,
    // deadlock against workers that are scheduling or removing entries.
    // Entries are still handed over one at a time, in time order.
    TimerQueue::Held held = timer->entries->TakeFirst();
    PoolJob job = held.value().job;
    const int persistent = held.value().persistent;
    ThreadPool *pool = timer->pool;
    int rc;
    {
      MutexUnguard unlocked(&timer->mutex);
      rc = HandOver(pool, &job, persistent);
    }
    if (timer->shuttingDown) {
      // Stopped meanwhile: the queue is gone, and an entry the pool did not
      // take is dropped like every other pending one.
      if (rc != 0 && job.freeFunc != nullptr) job.freeFunc(job.arg);
      continue;
    }
    if (rc == 0) {
      timer->entries->Release(std::move(held));
    } else {
      timer->entries->PutBack(std::move(held), TimerThreadNowMs() + kRetryMs);
    }
  }
}

}  // namespace

int64_t TimerThreadNowMs() { return FloorDiv(SteadyNs(), kNsPerMs); }

void TimerThreadSetCalendarClock(int64_t (*nowNs)()) {
  g_calendarClock.store(nowNs, std::memory_order_release);
}

int TimerThreadStart(TimerThread *timer, ThreadPool *pool) {
  if (timer == nullptr || pool == nullptr) return EINVAL;
  if (pthread_mutex_init(&timer->mutex, nullptr) != 0) return EAGAIN;
  pthread_condattr_t condAttr;
  if (pthread_condattr_init(&condAttr) != 0) return EAGAIN;
  pthread_condattr_setclock(&condAttr, CLOCK_MONOTONIC);
  const int condRc = pthread_cond_init(&timer->wakeup, &condAttr);
  pthread_condattr_destroy(&condAttr);
  if (condRc != 0) return EAGAIN;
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
    int64_t offsetNs;
    while (!ReadCalendarOffset(&offsetNs)) sched_yield();
    timer->calendarOffsetNs = offsetNs;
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
  if (!IsRunning(timer)) return POOL_E_LIMIT;
  // The clocks are read before the lock is taken, to keep it short.
  int64_t offsetNs = 0, nowNs = 0, calendarNs = 0;
  bool sampled = false;
  if (kind == TIMER_ABSOLUTE) {
    sampled = ReadCalendarOffset(&offsetNs);
  } else {
    nowNs = SteadyNs();
    calendarNs = CalendarCoarseNs();
  }

  MutexGuard lock(&timer->mutex);
  if (!IsRunning(timer)) return POOL_E_LIMIT;
  TimerEntry entry;
  entry.job = *job;
  entry.persistent = duration;
  if (kind == TIMER_ABSOLUTE) {
    // Due at the start of its calendar second.
    entry.eventTime = time;
    entry.dueMs = CalendarSecondsToDueMs(timer, time, sampled, offsetNs);
  } else {
    // Due that many seconds from this moment, never sooner.
    entry.dueMs = CeilDiv(SaturatingAdd(nowNs, SaturatingMul(time, kNsPerSecond)), kNsPerMs);
    entry.eventTime = SaturatingAdd(time, FloorDiv(calendarNs, kNsPerSecond));
  }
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
