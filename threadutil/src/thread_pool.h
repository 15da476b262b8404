// thread_pool.h - the worker pool every asynchronous activity runs on.
//
// A ThreadPool runs short jobs on worker threads that are started on demand
// and shed after idleTimeout of idleness down to minWorkers.  Jobs wait in
// three FIFO queues by priority; a medium job that waited starvationTimeout
// moves to the high queue and a low job that waited idleTimeout moves to the
// medium queue.  A persistent job (a server loop, the timer) gets a worker
// for as long as it runs.
//
// Reserved jobs (ThreadPoolSubmitReserved: the timer's due jobs) wait in a
// queue of their own that is taken before the three others and is never
// refused for the queue limit.  When no worker is idle the pool starts one
// for them, also beyond maxWorkers (at most POOL_RESERVED_WORKERS more);
// ordinary jobs never run on more than maxWorkers threads less the
// persistent ones, whatever the reserved jobs do, so that the queue limit,
// the thread limit and the refusals that ordinary submitters see stay as
// they are.
//
// Ownership of a job's arg: a queued job owns it until it runs.  A job that
// runs never sees its freeFunc called; a queued job dropped by
// ThreadPoolDestroy is released with freeFunc(arg) exactly once.  When a
// submission fails (any non-zero result) nothing was queued and the caller
// still owns arg.
//
// Results are the platform's error numbers: 0, EINVAL for a null or
// out-of-range argument, EAGAIN when a mutex or condition cannot be created,
// and POOL_E_LIMIT when a job is refused (queue limit, thread limit, no
// memory, pool shutting down, scheduling policy refused).
//
// Threads: every function may be called from any thread, including jobs of
// the same pool, except ThreadPoolDestroy (it waits for every worker).
#ifndef KORVANE_THREADUTIL_THREAD_POOL_H
#define KORVANE_THREADUTIL_THREAD_POOL_H

#include <pthread.h>

#include <cstdint>

#include "free_list.h"
#include "linked_list.h"
#include "mutex_guard.h"
#include "thread_annotations.h"
#include "thread_pool_stats.h"

// A job was refused.
constexpr int POOL_E_LIMIT = 0x20000000;
// What a job-id output holds when no job was queued.
constexpr int NO_JOB_ID = 0x20000000;

constexpr int PRIORITY_LOW = 0;
constexpr int PRIORITY_MED = 1;
constexpr int PRIORITY_HIGH = 2;

// Cache limit of the pool's job blocks (at most 99 kept).
constexpr int JOB_CACHE_LIMIT = 100;

// Workers a pool may start beyond maxWorkers to run reserved jobs.
constexpr int POOL_RESERVED_WORKERS = 2;

// The work of a job.
typedef void (*PoolJobFunc)(void *arg);
// Releases the arg of a job dropped without running.
typedef void (*PoolFreeFunc)(void *arg);

// Time of day: seconds and microseconds.
struct PoolTimeOfDay {
  int32_t sec;
  int32_t usec;
};

// A job.  A value record: the pool keeps its own copy of every queued job.
struct PoolJob {
  PoolJobFunc func;           // work to run
  void *arg;                  // passed to func
  PoolFreeFunc freeFunc;      // releases arg when the job is dropped; may be null
  PoolTimeOfDay requestTime;  // when the pool accepted the job (set by the pool)
  int priority;               // PRIORITY_LOW, PRIORITY_MED (default), PRIORITY_HIGH
  int jobId;                  // assigned by the pool
};

// Pool attributes; ThreadPoolAttrInit sets the defaults in the comments.
struct ThreadPoolAttr {
  int minWorkers;         // 1: threads kept alive when idle, started at creation
  int maxWorkers;         // 10: most threads alive at once; -1 for no limit
  int stackSize;          // 0: stack size of new threads in bytes; 0 for the default
  int idleTimeout;        // 10000: ms an idle worker waits before it may exit
  int jobsPerWorker;      // 10: queued jobs per ordinary thread above which one is added
  int maxPendingJobs;     // 100: most jobs queued in the three queues together
  int starvationTimeout;  // 500: ms after which a medium job moves to the high queue
  int schedulingPolicy;   // 0: scheduling policy; only 0 (SCHED_OTHER) is accepted
};

// States of a pool (ThreadPool.shuttingDown): running; shut down by
// ThreadPoolDestroy, which waits for its workers; destroyed, its workers and
// its mutex gone, its statistics final.
constexpr int POOL_RUNNING = 0;
constexpr int POOL_STOPPING = 1;
constexpr int POOL_DESTROYED = 2;

// A pool.  Owned by its creator; every field is guarded by mutex.
struct ThreadPool {
  PthreadMutex mutex;
  pthread_cond_t jobAvailable;            // a job was queued, a persistent job offered, or shutdown
  pthread_cond_t stateChanged;            // a worker started, took the persistent job or exited
  int nextJobId GUARDED_BY(mutex);        // next job id, from 0 upward
  int shuttingDown GUARDED_BY(mutex);     // POOL_RUNNING, _STOPPING, _DESTROYED (also atomic)
  int threadCount GUARDED_BY(mutex);      // worker threads alive
  int workerStarting GUARDED_BY(mutex);   // a new worker has not yet announced itself
  int busyCount GUARDED_BY(mutex);        // workers running a job (ordinary or persistent)
  int persistentCount GUARDED_BY(mutex);  // workers running a persistent job
  int ordinaryBusy GUARDED_BY(mutex);     // workers running a job of the three queues
  FreeList jobCache GUARDED_BY(mutex);    // PoolJob blocks, limit JOB_CACHE_LIMIT
  LinkedList lowQueue GUARDED_BY(mutex);  // queued PoolJob copies, FIFO, compared by jobId
  LinkedList medQueue GUARDED_BY(mutex);
  LinkedList highQueue GUARDED_BY(mutex);
  LinkedList reservedQueue GUARDED_BY(mutex);    // reserved jobs, FIFO, taken first, no limit
  PoolJob *pendingPersistent GUARDED_BY(mutex);  // persistent job waiting for a worker, or null
  ThreadPoolAttr attr;  // set by ThreadPoolCreate before any worker starts, then constant
  ThreadPoolStats stats GUARDED_BY(mutex);
};

// Sets func and arg, priority PRIORITY_MED, no freeFunc.  EINVAL if job or
// func is null.
int PoolJobInit(PoolJob *job, PoolJobFunc func, void *arg);

// EINVAL if job is null or priority is not PRIORITY_LOW..PRIORITY_HIGH.
int PoolJobSetPriority(PoolJob *job, int priority);

// Sets the function that releases arg if the job is dropped (null for none).
// EINVAL if job is null.
int PoolJobSetFreeFunc(PoolJob *job, PoolFreeFunc freeFunc);

// Fills attr with the defaults.  EINVAL if attr is null.
int ThreadPoolAttrInit(ThreadPoolAttr *attr);

// Each stores its value without a range test (ThreadPoolCreate checks the
// whole record).  EINVAL if attr is null.
int ThreadPoolAttrSetMaxWorkers(ThreadPoolAttr *attr, int maxWorkers);
int ThreadPoolAttrSetMinWorkers(ThreadPoolAttr *attr, int minWorkers);
int ThreadPoolAttrSetStackSize(ThreadPoolAttr *attr, int stackSize);
int ThreadPoolAttrSetIdleTimeout(ThreadPoolAttr *attr, int idleTimeout);
int ThreadPoolAttrSetJobsPerWorker(ThreadPoolAttr *attr, int jobsPerWorker);
int ThreadPoolAttrSetMaxPendingJobs(ThreadPoolAttr *attr, int maxPendingJobs);
int ThreadPoolAttrSetStarvationTimeout(ThreadPoolAttr *attr, int starvationTimeout);
int ThreadPoolAttrSetSchedulingPolicy(ThreadPoolAttr *attr, int schedulingPolicy);

// Creates the pool with a copy of attr (the defaults when attr is null) and
// starts minWorkers threads.  Returns 0; EINVAL for a null pool or attributes
// out of range (negative counts or times, maxWorkers below 1 other than -1 or
// below minWorkers, jobsPerWorker below 1); EAGAIN when a mutex, condition or
// list cannot be made; POOL_E_LIMIT when the scheduling policy is refused; or
// the failure of starting a thread (the pool is then destroyed again).
int ThreadPoolCreate(ThreadPool *pool, ThreadPoolAttr *attr);

// Queues a copy of job by its priority (1 medium, 2 high, any other value
// low) and starts a worker when the queues outgrow the workers.  Writes the
// job's id to *jobId (jobId may be null).  Returns 0; EINVAL for a null pool
// or job; POOL_E_LIMIT, with nothing queued, when maxPendingJobs jobs are
// already queued ("total jobs = N, too many jobs" on standard error, *jobId
// untouched), when no memory can be had or the pool is shutting down (*jobId
// NO_JOB_ID).
int ThreadPoolSubmit(ThreadPool *pool, PoolJob *job, int *jobId);

// Queues a copy of job in the reserved queue, ahead of every job of the
// three others: it runs on the next worker that looks for work, or on one
// started for it (beyond maxWorkers when need be, see above).  Not counted
// against maxPendingJobs and never refused for it; the job's priority is
// not used, and its wait is counted with the high queue's in the
// statistics.  Writes the job's id to *jobId (jobId may be null).  Returns
// 0; EINVAL for a null pool or job; POOL_E_LIMIT, with nothing queued and
// the caller still owning arg, when no memory can be had or the pool is
// shutting down (*jobId NO_JOB_ID).
int ThreadPoolSubmitReserved(ThreadPool *pool, PoolJob *job, int *jobId);

// Hands a copy of job to a worker of its own and returns once a worker has
// taken it, writing its id to *jobId (jobId may be null).  Starts a thread
// when the limit allows; when it does not and only one ordinary worker is
// left, refuses.  Returns 0; EINVAL for a null pool or job; POOL_E_LIMIT,
// with nothing started and the caller still owning arg, when the last
// ordinary worker would be given away, no memory can be had, or the pool is
// shut down before a worker took the job.
int ThreadPoolStartPersistent(ThreadPool *pool, PoolJob *job, int *jobId);

// Shuts the pool down: every queued job is released with its freeFunc
// (exactly once, none of them runs; the free functions run without the
// pool's lock and may call into the pool), new submissions are refused, and
// the call waits until every worker has ended; running jobs are not
// interrupted (a persistent job must end by itself).  Must not be called
// from a job of the same pool.  The statistics stay readable with ThreadPoolGetStats.
// A second call does nothing.  Returns 0, or EINVAL for a null pool.
int ThreadPoolDestroy(ThreadPool *pool);

#endif  // KORVANE_THREADUTIL_THREAD_POOL_H
