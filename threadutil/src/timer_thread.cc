// timer_thread.cc - the timer: a sorted entry list and one persistent job.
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

#include "mutex_guard.h"

namespace {

// Longest single wait; a later entry is waited for in several steps, so a
// far-future time never reaches the platform's time conversion.
constexpr int64_t kMaxWaitSeconds = 3600;

int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

int64_t SaturatingAdd(int64_t a, int64_t b) {
  if (b > 0 && a > INT64_MAX - b) return INT64_MAX;
  if (b < 0 && a < INT64_MIN - b) return INT64_MIN;
  return a + b;
}

ThreadPool *PoolOf(TimerThread *timer) { return __atomic_load_n(&timer->pool, __ATOMIC_ACQUIRE); }

bool IsRunning(TimerThread *timer) {
  return PoolOf(timer) != nullptr && __atomic_load_n(&timer->shuttingDown, __ATOMIC_ACQUIRE) == 0;
}

int TakeEventId(TimerThread *timer) REQUIRES(timer->mutex) {
  int id = timer->nextEventId;
  int next = id == INT_MAX ? 0 : id + 1;
  if (next == NO_EVENT_ID) ++next;
  timer->nextEventId = next;
  return id;
}

void DestroyConditionRetrying(pthread_cond_t *cond) {
  while (pthread_cond_destroy(cond) == EBUSY) sched_yield();
}

// The timer's thread: hands each entry to the pool when its second has come.
void TimerThreadMain(void *arg) {
  auto *timer = static_cast<TimerThread *>(arg);
  MutexGuard lock(&timer->mutex);
  for (;;) {
    if (timer->shuttingDown) {
      __atomic_store_n(&timer->shuttingDown, 0, __ATOMIC_RELEASE);
      pthread_cond_broadcast(&timer->wakeup);
      return;
    }
    ListNode *head = LinkedList_head(&timer->entries);
    int64_t now = NowSeconds();
    if (head == nullptr) {
      pthread_cond_wait(&timer->wakeup, &timer->mutex);
      continue;
    }
    auto *entry = static_cast<TimerEntry *>(head->item);
    if (now < entry->eventTime) {
      int64_t until = entry->eventTime;
      if (until - now > kMaxWaitSeconds) until = now + kMaxWaitSeconds;
      timespec deadline;
      deadline.tv_sec = static_cast<time_t>(until);
      deadline.tv_nsec = 0;
      pthread_cond_timedwait(&timer->wakeup, &timer->mutex, &deadline);
      continue;
    }
    PoolJob job = entry->job;
    int persistent = entry->persistent;
    LinkedList_remove(&timer->entries, head, 0);
    FreeList_free(&timer->entryCache, entry);
    // The entry is unlinked, so nobody else can reach it: hand it over
    // without the lock.  Holding it here would let a persistent hand-off,
    // which waits for a free worker, deadlock against workers that are
    // scheduling or removing entries.  Entries are still handed over one at
    // a time, in list order.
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
  FreeList_init(&timer->entryCache, sizeof(TimerEntry), TIMER_ENTRY_CACHE_LIMIT);
  LinkedList_init(&timer->entries, nullptr, nullptr);
  __atomic_store_n(&timer->shuttingDown, 0, __ATOMIC_RELEASE);

  PoolJob job;
  PoolJobInit(&job, TimerThreadMain, timer);
  PoolJobSetPriority(&job, PRIORITY_HIGH);
  int rc;
  {
    MutexGuard lock(&timer->mutex);
    timer->nextEventId = 0;
    __atomic_store_n(&timer->pool, pool, __ATOMIC_RELEASE);
    rc = ThreadPoolStartPersistent(pool, &job, nullptr);
    if (rc != 0) __atomic_store_n(&timer->pool, static_cast<ThreadPool *>(nullptr), __ATOMIC_RELEASE);
  }
  if (rc != 0) {
    DestroyConditionRetrying(&timer->wakeup);
    LinkedList_destroy(&timer->entries, 0);
    FreeList_destroy(&timer->entryCache);
  }
  return rc;
}

int TimerThreadSchedule(TimerThread *timer, int64_t time, int kind, PoolJob *job, int duration,
                        int *id) {
  if (timer == nullptr || job == nullptr) return EINVAL;
  int localId;
  if (id == nullptr) id = &localId;
  *id = NO_EVENT_ID;
  if (kind != TIMER_ABSOLUTE) time = SaturatingAdd(time, NowSeconds());
  if (!IsRunning(timer)) return POOL_E_LIMIT;

  MutexGuard lock(&timer->mutex);
  if (!IsRunning(timer)) return POOL_E_LIMIT;
  auto *entry = static_cast<TimerEntry *>(FreeList_alloc(&timer->entryCache));
  if (entry == nullptr) return POOL_E_LIMIT;
  entry->job = *job;
  entry->persistent = duration;
  entry->eventTime = time;
  entry->id = 0;

  // Before the first entry due at or after the same second: among entries
  // of one second the latest scheduled runs first.
  ListNode *node = LinkedList_head(&timer->entries);
  while (node != nullptr && static_cast<TimerEntry *>(node->item)->eventTime < time) {
    node = LinkedList_next(&timer->entries, node);
  }
  ListNode *added = node != nullptr ? LinkedList_addBefore(&timer->entries, entry, node)
                                    : LinkedList_addTail(&timer->entries, entry);
  if (added == nullptr) {
    FreeList_free(&timer->entryCache, entry);
    return POOL_E_LIMIT;
  }
  entry->id = TakeEventId(timer);
  *id = entry->id;
  pthread_cond_signal(&timer->wakeup);
  return 0;
}

int TimerThreadRemove(TimerThread *timer, int id, PoolJob *out) {
  if (timer == nullptr) return EINVAL;
  if (!IsRunning(timer)) return POOL_E_LIMIT;
  MutexGuard lock(&timer->mutex);
  if (!IsRunning(timer)) return POOL_E_LIMIT;
  for (ListNode *node = LinkedList_head(&timer->entries); node != nullptr;
       node = LinkedList_next(&timer->entries, node)) {
    auto *entry = static_cast<TimerEntry *>(node->item);
    if (entry->id != id) continue;
    LinkedList_remove(&timer->entries, node, 0);
    if (out != nullptr) *out = entry->job;
    FreeList_free(&timer->entryCache, entry);
    return 0;
  }
  return POOL_E_LIMIT;
}

int TimerThreadStop(TimerThread *timer) {
  if (timer == nullptr) return EINVAL;
  if (!IsRunning(timer)) return 0;
  MutexGuard lock(&timer->mutex);
  if (!IsRunning(timer)) return 0;
  // The timer thread clears shuttingDown as its last act; pool stays null
  // from here on, so nothing can be scheduled into the dropped list after.
  __atomic_store_n(&timer->shuttingDown, 1, __ATOMIC_RELEASE);
  __atomic_store_n(&timer->pool, static_cast<ThreadPool *>(nullptr), __ATOMIC_RELEASE);
  for (ListNode *node = LinkedList_head(&timer->entries); node != nullptr;
       node = LinkedList_head(&timer->entries)) {
    auto *entry = static_cast<TimerEntry *>(LinkedList_remove(&timer->entries, node, 0));
    if (entry->job.freeFunc != nullptr) entry->job.freeFunc(entry->job.arg);
    FreeList_free(&timer->entryCache, entry);
  }
  LinkedList_destroy(&timer->entries, 0);
  FreeList_destroy(&timer->entryCache);
  pthread_cond_broadcast(&timer->wakeup);
  while (timer->shuttingDown) pthread_cond_wait(&timer->wakeup, &timer->mutex);
  DestroyConditionRetrying(&timer->wakeup);
  return 0;
}
