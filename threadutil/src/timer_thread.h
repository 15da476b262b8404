// timer_thread.h - runs pool jobs at a given time.
//
// A TimerThread keeps its entries ordered by time (timer_queue.h, a DueQueue
// of due_queue.h like the reactor's timers: adding and removing an entry
// costs O(log n), however many are pending) and runs a single thread, a persistent job of a
// ThreadPool, that sleeps until the earliest entry is due and then hands that entry's job to the
// pool, without holding the timer's mutex meanwhile.
//
// Times are given in whole seconds: seconds from now, or seconds of
// calendar time (since 1970).  Inside, the timer keeps the steady clock
// (CLOCK_MONOTONIC) to the millisecond, so a step of the calendar clock
// neither fires nor holds back a pending entry: a relative entry is due that
// many seconds after the moment it was scheduled, to the millisecond, and an
// absolute one is turned into steady time when it is scheduled.
//
// A due entry is never dropped: a short-term job goes to the pool's reserved
// queue (ThreadPoolSubmitReserved), which the application's jobs cannot
// fill, and a job the pool cannot take at once (no memory, or no worker for
// a persistent job) is offered again shortly after, until it is taken or the
// timer is stopped.
//
// Ownership of a job's arg: a pending entry owns it.  An entry handed to the
// pool passes it on; TimerThreadRemove gives it back to the caller;
// TimerThreadStop releases every entry not yet handed over with its freeFunc
// exactly once.
//
// Results are those of thread_pool.h: 0, EINVAL, EAGAIN, POOL_E_LIMIT.
//
// Threads: scheduling and removal may come from any thread, including jobs
// started by the timer.
#ifndef KORVANE_THREADUTIL_TIMER_THREAD_H
#define KORVANE_THREADUTIL_TIMER_THREAD_H

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "mutex_guard.h"
#include "thread_annotations.h"
#include "thread_pool.h"

// What an id output holds when nothing was scheduled.
constexpr int NO_EVENT_ID = 0x20000000;

// Time kinds: seconds since 1970, or seconds from now (any non-zero value).
constexpr int TIMER_ABSOLUTE = 0;
constexpr int TIMER_RELATIVE = 1;

// Durations: hand the job to ThreadPoolSubmit, or (any non-zero value) to
// ThreadPoolStartPersistent.
constexpr int TIMER_SHORT_TERM = 0;
constexpr int TIMER_PERSISTENT = 1;

// One pending entry.
struct TimerEntry {
  PoolJob job;        // what to run (a copy)
  int64_t eventTime;  // when, in seconds since 1970 by the calendar at scheduling (rounded down)
  int64_t dueMs;      // when, on the timer's clock (TimerThreadNowMs): the order of entries
  int persistent;     // TIMER_SHORT_TERM, or TIMER_PERSISTENT (any non-zero)
  int id;             // given at scheduling
};

class TimerQueue;

// A timer.  Every field is guarded by mutex.  A zero-initialised TimerThread
// is a timer that is not running.
struct TimerThread {
  PthreadMutex mutex;
  pthread_cond_t wakeup;                  // an entry was added, or shutdown
  int nextEventId GUARDED_BY(mutex);      // next id, from 0 upward (ids still pending are skipped)
  TimerQueue *entries GUARDED_BY(mutex);  // the pending entries; null while not running
  int shuttingDown GUARDED_BY(mutex);  // set by TimerThreadStop, cleared by the thread at its end
  ThreadPool *pool GUARDED_BY(mutex);  // where due jobs go; null while the timer is not running
  int64_t calendarOffsetNs GUARDED_BY(mutex);  // calendar minus steady clock, for absolute times
};

// Initialises timer and starts its thread as a high-priority persistent job
// of pool.  Returns 0; EINVAL for a null timer or pool; EAGAIN when a mutex,
// condition or list cannot be made; or the pool's refusal (POOL_E_LIMIT).
int TimerThreadStart(TimerThread *timer, ThreadPool *pool);

// Adds an entry running a copy of job at time (seconds since 1970 for
// TIMER_ABSOLUTE, seconds from now for any other kind; a time in the past
// runs at once).  duration TIMER_SHORT_TERM queues the job as a reserved job
// of the pool, any other value starts it as a persistent job.  Among entries
// due at the same moment (the same absolute second) the most recently
// scheduled runs first.  Writes the entry's id to *id (id
// may be null; NO_EVENT_ID when nothing was scheduled).  Returns 0; EINVAL for a null timer or job;
// POOL_E_LIMIT, the caller still owning arg, when no entry storage can be had or the timer is not
// running.
int TimerThreadSchedule(TimerThread *timer, int64_t time, int kind, PoolJob *job, int duration,
                        int *id);

// Cancels the pending entry with that id.  Returns 0 and, when out is not
// null, a copy of its job (freeFunc is not called: the caller takes back
// arg); POOL_E_LIMIT when no pending entry has that id (already handed to
// the pool, removed, or never scheduled); EINVAL for a null timer.
int TimerThreadRemove(TimerThread *timer, int id, PoolJob *out);

// Releases every pending entry with its freeFunc (none of them runs) and
// waits for the timer thread to end.  Afterwards Schedule and Remove answer
// POOL_E_LIMIT until the timer is started again.  A timer that is not running
// is left alone.  Returns 0, or EINVAL for a null timer.
int TimerThreadStop(TimerThread *timer);

// Calls visit(entry, context) for every pending entry, in the order they
// will be handed to the pool, under the timer's mutex: visit must not call
// the timer.  Returns the number of entries visited (0 when the timer is not
// running).  For inspection and tests.
size_t TimerThreadVisitPending(TimerThread *timer, void (*visit)(const TimerEntry *, void *),
                               void *context);

// The timer's clock: milliseconds of CLOCK_MONOTONIC, the clock of
// TimerEntry.dueMs.
int64_t TimerThreadNowMs();

// The calendar clock that absolute times and TimerEntry.eventTime are read
// by: nanoseconds since 1970 from nowNs, or from CLOCK_REALTIME when nowNs is
// null (the default).  Process-wide; for tests that step the calendar
// without touching the machine's clock.
void TimerThreadSetCalendarClock(int64_t (*nowNs)());

#endif  // KORVANE_THREADUTIL_TIMER_THREAD_H
