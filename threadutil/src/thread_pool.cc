// thread_pool.cc - pool creation, submission, workers and shutdown.
//
// One mutex guards the whole pool; job functions always run without it.
// shuttingDown is written under the mutex but also read without it (with
// atomic loads), so that a submission that arrives while the pool is being
// destroyed, or from a free function destroy is calling, is refused without
// touching a mutex that may be gone or is held.
#include "thread_pool.h"

#include <pthread.h>
#include <sched.h>
#include <sys/time.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "api/upnpdebug.h"
#include "library_thread.h"
#include "mutex_guard.h"

// Policy 0 is the ordinary time-sharing policy on this platform.
static_assert(SCHED_OTHER == 0, "policy 0 must be the ordinary policy");

namespace {

// What a worker runs: nothing, a job of the three queues, a reserved job or
// a persistent job.
enum class JobKind { kNone, kOrdinary, kReserved, kPersistent };

bool IsShuttingDown(ThreadPool *pool) {
  return __atomic_load_n(&pool->shuttingDown, __ATOMIC_ACQUIRE) != 0;
}

void SetPoolState(ThreadPool *pool, int state) {
  __atomic_store_n(&pool->shuttingDown, state, __ATOMIC_RELEASE);
}

PoolTimeOfDay NowTimeOfDay() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  PoolTimeOfDay now;
  now.sec = static_cast<int32_t>(tv.tv_sec);
  now.usec = static_cast<int32_t>(tv.tv_usec);
  return now;
}

long NowSeconds() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<long>(tv.tv_sec);
}

// Milliseconds from `from` to `to`, truncated.
int WaitMs(const PoolTimeOfDay &from, const PoolTimeOfDay &to) {
  double ms = (static_cast<double>(to.sec) - from.sec) * 1000.0 +
              (static_cast<double>(to.usec) - from.usec) / 1000.0;
  return static_cast<int>(ms);
}

int CompareJobIds(void *a, void *b) {
  return static_cast<PoolJob *>(a)->jobId == static_cast<PoolJob *>(b)->jobId;
}

int QueuedJobs(ThreadPool *pool) REQUIRES(pool->mutex) {
  return pool->highQueue.size + pool->medQueue.size + pool->lowQueue.size;
}

// True while another job of the three queues may start: they never run on
// more than maxWorkers threads less the persistent ones, however many
// workers the reserved jobs brought.
bool OrdinaryRoom(ThreadPool *pool) REQUIRES(pool->mutex) {
  return pool->attr.maxWorkers == -1 ||
         pool->ordinaryBusy < pool->attr.maxWorkers - pool->persistentCount;
}

// True when an idle worker has a queued job it may take.
bool WorkForAWorker(ThreadPool *pool) REQUIRES(pool->mutex) {
  return pool->reservedQueue.size > 0 || (QueuedJobs(pool) > 0 && OrdinaryRoom(pool));
}

// Ids grow from 0; on overflow they start again at 0, never taking the value
// NO_JOB_ID.
int TakeJobId(ThreadPool *pool) REQUIRES(pool->mutex) {
  int id = pool->nextJobId;
  int next = id == INT_MAX ? 0 : id + 1;
  if (next == NO_JOB_ID) ++next;
  pool->nextJobId = next;
  return id;
}

bool AttrValid(const ThreadPoolAttr &a) {
  if (a.minWorkers < 0 || a.stackSize < 0 || a.idleTimeout < 0 || a.jobsPerWorker < 1 ||
      a.maxPendingJobs < 0 || a.starvationTimeout < 0) {
    return false;
  }
  if (a.maxWorkers == -1) return true;
  return a.maxWorkers >= 1 && a.maxWorkers >= a.minWorkers;
}

// Only the ordinary policy, which every thread of the process has unless the
// application changed it, is accepted; it needs no system call.  The
// real-time and batch policies would change the whole application's
// scheduling (and mostly need privileges), so they are refused.
int ApplySchedulingPolicy(int policy) { return policy == SCHED_OTHER ? 0 : POOL_E_LIMIT; }

// Absolute CLOCK_MONOTONIC time `ms` milliseconds from now.
timespec DeadlineAfterMs(int ms) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_nsec -= 1000000000L;
    ++ts.tv_sec;
  }
  return ts;
}

void DestroyConditionRetrying(pthread_cond_t *cond) {
  while (pthread_cond_destroy(cond) == EBUSY) sched_yield();
}

void DestroyMutexRetrying(pthread_mutex_t *mutex) {
  while (pthread_mutex_destroy(mutex) == EBUSY) sched_yield();
}

// Caller holds the mutex.  Adds one taken job's wait to its queue's totals.
void AccountWait(ThreadPool *pool, int priority, const PoolJob *job) REQUIRES(pool->mutex) {
  double wait = WaitMs(job->requestTime, NowTimeOfDay());
  switch (priority) {
    case PRIORITY_HIGH:
      pool->stats.totalWaitHigh += wait;
      ++pool->stats.jobsHigh;
      break;
    case PRIORITY_MED:
      pool->stats.totalWaitMed += wait;
      ++pool->stats.jobsMed;
      break;
    default:
      pool->stats.totalWaitLow += wait;
      ++pool->stats.jobsLow;
      break;
  }
}

// Caller holds the mutex.  Moves the head of `from` to the tail of `to` when
// it has waited at least limitMs.  The job is appended before it is unlinked,
// so a failed append leaves it where it was.  True when a job moved.
bool PromoteHead(ThreadPool *pool, LinkedList *from, int fromPriority, LinkedList *to, int limitMs)
    REQUIRES(pool->mutex) {
  ListNode *node = LinkedList_head(from);
  if (node == nullptr) return false;
  auto *job = static_cast<PoolJob *>(node->item);
  if (WaitMs(job->requestTime, NowTimeOfDay()) < limitMs) return false;
  if (LinkedList_addTail(to, job) == nullptr) return false;
  AccountWait(pool, fromPriority, job);
  LinkedList_remove(from, node, 0);
  return true;
}

// Caller holds the mutex.  A medium job that waited starvationTimeout moves
// to the high queue, a low job that waited idleTimeout to the medium queue;
// repeated until nothing moves.  A moved job keeps its requestTime.
void PromoteStarvedJobs(ThreadPool *pool) REQUIRES(pool->mutex) {
  for (;;) {
    if (PromoteHead(pool, &pool->medQueue, PRIORITY_MED, &pool->highQueue,
                    pool->attr.starvationTimeout)) {
      continue;
    }
    if (PromoteHead(pool, &pool->lowQueue, PRIORITY_LOW, &pool->medQueue, pool->attr.idleTimeout)) {
      continue;
    }
    return;
  }
}

// Caller holds the mutex.  Unlinks and returns the head of the first
// non-empty queue (high, medium, low), its wait accounted; null when all are
// empty.
PoolJob *TakeNextJob(ThreadPool *pool) REQUIRES(pool->mutex) {
  struct {
    LinkedList *queue;
    int priority;
  } const order[] = {{&pool->highQueue, PRIORITY_HIGH},
                     {&pool->medQueue, PRIORITY_MED},
                     {&pool->lowQueue, PRIORITY_LOW}};
  for (const auto &q : order) {
    ListNode *node = LinkedList_head(q.queue);
    if (node == nullptr) continue;
    auto *job = static_cast<PoolJob *>(node->item);
    AccountWait(pool, q.priority, job);
    LinkedList_remove(q.queue, node, 0);
    return job;
  }
  return nullptr;
}

// Caller holds the mutex; the reserved queue is not empty.  Unlinks and
// returns its head, the wait accounted with the high queue's.
PoolJob *TakeReservedJob(ThreadPool *pool) REQUIRES(pool->mutex) {
  ListNode *node = LinkedList_head(&pool->reservedQueue);
  auto *job = static_cast<PoolJob *>(node->item);
  AccountWait(pool, PRIORITY_HIGH, job);
  LinkedList_remove(&pool->reservedQueue, node, 0);
  return job;
}

void SeedWorkerRandom() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  std::srand(static_cast<unsigned>(pthread_self()) + static_cast<unsigned>(tv.tv_usec));
}

void *WorkerMain(void *arg) {
  MarkLibraryThread();
  auto *pool = static_cast<ThreadPool *>(arg);
  {
    MutexGuard lock(&pool->mutex);
    ++pool->threadCount;
    pool->workerStarting = 0;
    pthread_cond_broadcast(&pool->stateChanged);
  }
  SeedWorkerRandom();

  long noted = NowSeconds();
  PoolJob *finished = nullptr;
  JobKind kind = JobKind::kNone;
  for (;;) {
    PoolJob *next = nullptr;
    {
      MutexGuard lock(&pool->mutex);
      if (finished != nullptr) {
        --pool->busyCount;
        FreeList_free(&pool->jobCache, finished);
        finished = nullptr;
      }
      ++pool->stats.idleThreads;
      long now = NowSeconds();
      pool->stats.totalWorkTime += static_cast<double>(now - noted);
      noted = now;
      if (kind == JobKind::kOrdinary) --pool->ordinaryBusy;
      if (kind == JobKind::kOrdinary || kind == JobKind::kReserved) --pool->stats.workerThreads;
      if (kind == JobKind::kPersistent) --pool->persistentCount;
      kind = JobKind::kNone;

      bool exiting = false;
      bool timedOut = false;
      while (!WorkForAWorker(pool) && pool->pendingPersistent == nullptr && !pool->shuttingDown) {
        if ((timedOut && pool->threadCount > pool->attr.minWorkers) ||
            (pool->attr.maxWorkers != -1 && pool->threadCount > pool->attr.maxWorkers)) {
          exiting = true;
          break;
        }
        timespec deadline = DeadlineAfterMs(pool->attr.idleTimeout);
        timedOut =
            pthread_cond_timedwait(&pool->jobAvailable, &pool->mutex, &deadline) == ETIMEDOUT;
      }
      --pool->stats.idleThreads;
      if (!exiting) {
        now = NowSeconds();
        pool->stats.totalIdleTime += static_cast<double>(now - noted);
        noted = now;
        PromoteStarvedJobs(pool);
        if (pool->shuttingDown) {
          exiting = true;
        } else if (pool->pendingPersistent != nullptr) {
          next = pool->pendingPersistent;
          pool->pendingPersistent = nullptr;
          ++pool->persistentCount;
          pthread_cond_broadcast(&pool->stateChanged);
          kind = JobKind::kPersistent;
        } else if (pool->reservedQueue.size > 0) {
          next = TakeReservedJob(pool);
          ++pool->stats.workerThreads;
          kind = JobKind::kReserved;
        } else if (OrdinaryRoom(pool)) {
          next = TakeNextJob(pool);
          if (next != nullptr) {
            ++pool->stats.workerThreads;
            ++pool->ordinaryBusy;
            kind = JobKind::kOrdinary;
          }
        }
      }
      if (exiting) {
        --pool->threadCount;
        pthread_cond_broadcast(&pool->stateChanged);
        return nullptr;  // the guard releases the mutex: the last touch of the pool
      }
      if (next != nullptr) ++pool->busyCount;
    }
    if (next != nullptr) {
      next->func(next->arg);
      finished = next;
    }
  }
}

// Caller holds the mutex.  Starts one worker and waits until it has counted
// itself.  POOL_E_LIMIT when limit (-1 for none) threads are alive, else the
// thread creation result.
int CreateWorker(ThreadPool *pool, int limit) REQUIRES(pool->mutex) {
  while (pool->workerStarting) pthread_cond_wait(&pool->stateChanged, &pool->mutex);
  if (limit != -1 && pool->threadCount + 1 > limit) return POOL_E_LIMIT;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return EAGAIN;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (pool->attr.stackSize > 0) {
    size_t size = static_cast<size_t>(pool->attr.stackSize);
    if (size < static_cast<size_t>(PTHREAD_STACK_MIN)) size = PTHREAD_STACK_MIN;
    pthread_attr_setstacksize(&attr, size);
  }
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, WorkerMain, pool);
  pthread_attr_destroy(&attr);
  if (rc == 0) {
    pool->workerStarting = 1;
    while (pool->workerStarting) pthread_cond_wait(&pool->stateChanged, &pool->mutex);
  }
  if (pool->threadCount > pool->stats.maxThreadsUsed) {
    pool->stats.maxThreadsUsed = pool->threadCount;
  }
  return rc;
}

// Caller holds the mutex.  Starts workers while there is no ordinary worker,
// the queued jobs per ordinary worker reach jobsPerWorker, or every worker is
// busy; stops at the first failure (the jobs then wait for the workers there
// are).
void AddWorkers(ThreadPool *pool) REQUIRES(pool->mutex) {
  int jobs = QueuedJobs(pool);
  int threads = pool->threadCount - pool->persistentCount;
  while (threads <= 0 || jobs / threads >= pool->attr.jobsPerWorker ||
         pool->threadCount == pool->busyCount) {
    if (CreateWorker(pool, pool->attr.maxWorkers) != 0) return;
    ++threads;
  }
}

LinkedList *QueueFor(ThreadPool *pool, int priority) REQUIRES(pool->mutex) {
  if (priority == PRIORITY_MED) return &pool->medQueue;
  if (priority == PRIORITY_HIGH) return &pool->highQueue;
  return &pool->lowQueue;
}

// Unlinks the head of the first non-empty queue (high, medium, low) as it
// is, or returns false when all are empty.
bool PopQueued(ThreadPool *pool, PoolJob *out) REQUIRES(pool->mutex) {
  for (LinkedList *queue :
       {&pool->reservedQueue, &pool->highQueue, &pool->medQueue, &pool->lowQueue}) {
    ListNode *node = LinkedList_head(queue);
    if (node == nullptr) continue;
    auto *job = static_cast<PoolJob *>(LinkedList_remove(queue, node, 0));
    *out = *job;
    FreeList_free(&pool->jobCache, job);
    return true;
  }
  return false;
}

// For a stopping pool (nothing is queued any more, and no worker takes a
// job): releases every queued job with its freeFunc, reserved queue first, and
// destroys the queues.  The free functions run without the mutex, so that
// they may call into the pool (and be refused, or read its statistics).
void DropQueuedJobs(ThreadPool *pool) REQUIRES(pool->mutex) {
  PoolJob job;
  while (PopQueued(pool, &job)) {
    if (job.freeFunc == nullptr) continue;
    MutexUnguard unlocked(&pool->mutex);
    job.freeFunc(job.arg);
  }
  LinkedList_destroy(&pool->reservedQueue, 0);
  LinkedList_destroy(&pool->highQueue, 0);
  LinkedList_destroy(&pool->medQueue, 0);
  LinkedList_destroy(&pool->lowQueue, 0);
}

}  // namespace

int ThreadPoolCreate(ThreadPool *pool, ThreadPoolAttr *attr) {
  if (pool == nullptr) return EINVAL;
  ThreadPoolAttr a;
  if (attr != nullptr) {
    a = *attr;
  } else {
    ThreadPoolAttrInit(&a);
  }
  if (!AttrValid(a)) return EINVAL;
  if (ApplySchedulingPolicy(a.schedulingPolicy) != 0) return POOL_E_LIMIT;

  if (pthread_mutex_init(&pool->mutex, nullptr) != 0) return EAGAIN;
  pthread_condattr_t condAttr;
  if (pthread_condattr_init(&condAttr) != 0) {
    DestroyMutexRetrying(&pool->mutex);
    return EAGAIN;
  }
  pthread_condattr_setclock(&condAttr, CLOCK_MONOTONIC);
  if (pthread_cond_init(&pool->jobAvailable, &condAttr) != 0) {
    pthread_condattr_destroy(&condAttr);
    DestroyMutexRetrying(&pool->mutex);
    return EAGAIN;
  }
  if (pthread_cond_init(&pool->stateChanged, &condAttr) != 0) {
    pthread_condattr_destroy(&condAttr);
    DestroyConditionRetrying(&pool->jobAvailable);
    DestroyMutexRetrying(&pool->mutex);
    return EAGAIN;
  }
  pthread_condattr_destroy(&condAttr);

  int rc = 0;
  {
    // Nobody else sees the pool yet; the lock is for the record's rule.
    MutexGuard lock(&pool->mutex);
    pool->attr = a;
    FreeList_init(&pool->jobCache, sizeof(PoolJob), JOB_CACHE_LIMIT);
    pool->stats = ThreadPoolStats{};
    LinkedList_init(&pool->lowQueue, CompareJobIds, nullptr);
    LinkedList_init(&pool->medQueue, CompareJobIds, nullptr);
    LinkedList_init(&pool->highQueue, CompareJobIds, nullptr);
    LinkedList_init(&pool->reservedQueue, CompareJobIds, nullptr);
    pool->pendingPersistent = nullptr;
    pool->nextJobId = 0;
    pool->threadCount = 0;
    pool->busyCount = 0;
    pool->persistentCount = 0;
    pool->ordinaryBusy = 0;
    pool->workerStarting = 0;
    SetPoolState(pool, POOL_RUNNING);
    for (int i = 0; i < a.minWorkers && rc == 0; ++i) rc = CreateWorker(pool, a.maxWorkers);
  }
  if (rc != 0) ThreadPoolDestroy(pool);
  return rc;
}

namespace {

// ThreadPoolSubmit under the pool's mutex.  A job refused for the queue
// limit sets *refused_at to the number of jobs queued.
int SubmitLocked(ThreadPool *pool, PoolJob *job, int *jobId, long *refused_at)
    REQUIRES(pool->mutex) {
  int queued = QueuedJobs(pool);
  if (queued >= pool->attr.maxPendingJobs) {
    *refused_at = queued;
    return POOL_E_LIMIT;
  }
  int localId;
  if (jobId == nullptr) jobId = &localId;
  *jobId = NO_JOB_ID;
  if (pool->shuttingDown) return POOL_E_LIMIT;

  auto *copy = static_cast<PoolJob *>(FreeList_alloc(&pool->jobCache));
  if (copy == nullptr) return POOL_E_LIMIT;
  *copy = *job;
  copy->jobId = TakeJobId(pool);
  copy->requestTime = NowTimeOfDay();
  if (LinkedList_addTail(QueueFor(pool, copy->priority), copy) == nullptr) {
    FreeList_free(&pool->jobCache, copy);
    return POOL_E_LIMIT;
  }
  *jobId = copy->jobId;
  AddWorkers(pool);
  pthread_cond_signal(&pool->jobAvailable);
  return 0;
}

}  // namespace

int ThreadPoolSubmit(ThreadPool *pool, PoolJob *job, int *jobId) {
  if (pool == nullptr || job == nullptr) return EINVAL;
  if (IsShuttingDown(pool)) {
    if (jobId != nullptr) *jobId = NO_JOB_ID;
    return POOL_E_LIMIT;
  }
  long refused_at = -1;
  int rc;
  {
    MutexGuard lock(&pool->mutex);
    rc = SubmitLocked(pool, job, jobId, &refused_at);
  }
  // The caller learns of the refusal from the result; the debug log keeps a
  // line of it (written without the pool's lock: a flood of refusals must
  // not serialise the pool on the log's file).
  if (refused_at >= 0)
    UPNP_LOG(LOG_INFO, MOD_TPOOL, "total jobs = %ld, too many jobs\n", refused_at);
  return rc;
}

int ThreadPoolSubmitReserved(ThreadPool *pool, PoolJob *job, int *jobId) {
  if (pool == nullptr || job == nullptr) return EINVAL;
  int localId;
  if (jobId == nullptr) jobId = &localId;
  *jobId = NO_JOB_ID;
  if (IsShuttingDown(pool)) return POOL_E_LIMIT;
  MutexGuard lock(&pool->mutex);
  if (pool->shuttingDown) return POOL_E_LIMIT;
  auto *copy = static_cast<PoolJob *>(FreeList_alloc(&pool->jobCache));
  if (copy == nullptr) return POOL_E_LIMIT;
  *copy = *job;
  copy->jobId = TakeJobId(pool);
  copy->requestTime = NowTimeOfDay();
  if (LinkedList_addTail(&pool->reservedQueue, copy) == nullptr) {
    FreeList_free(&pool->jobCache, copy);
    return POOL_E_LIMIT;
  }
  *jobId = copy->jobId;
  // A worker for every waiting reserved job, as far as the extra workers
  // allow; past them the jobs wait for the first worker that comes free.
  const int limit =
      pool->attr.maxWorkers == -1 ? -1 : pool->attr.maxWorkers + POOL_RESERVED_WORKERS;
  while (pool->reservedQueue.size > pool->threadCount - pool->busyCount) {
    if (CreateWorker(pool, limit) != 0) break;
  }
  pthread_cond_signal(&pool->jobAvailable);
  return 0;
}

namespace {

// True when the pool is at its thread limit with one ordinary worker left:
// the last ordinary worker is never given away.
// Workers started for reserved jobs beyond the limit do not count: they
// cannot run ordinary jobs.
bool LastOrdinaryAtLimit(ThreadPool *pool) REQUIRES(pool->mutex) {
  return pool->attr.maxWorkers != -1 && pool->threadCount >= pool->attr.maxWorkers &&
         pool->attr.maxWorkers - pool->persistentCount <= 1;
}

// True while the persistent job with that id waits for a worker.  Told by
// id, not by address: once taken and released, the block may already carry
// the next offer.
bool StillOffered(ThreadPool *pool, int id) REQUIRES(pool->mutex) {
  return pool->pendingPersistent != nullptr && pool->pendingPersistent->jobId == id;
}

}  // namespace

int ThreadPoolStartPersistent(ThreadPool *pool, PoolJob *job, int *jobId) {
  if (pool == nullptr || job == nullptr) return EINVAL;
  int localId;
  if (jobId == nullptr) jobId = &localId;
  *jobId = NO_JOB_ID;
  if (IsShuttingDown(pool)) return POOL_E_LIMIT;

  MutexGuard lock(&pool->mutex);
  if (pool->attr.maxWorkers == -1 || pool->threadCount < pool->attr.maxWorkers) {
    CreateWorker(pool, pool->attr.maxWorkers);
  } else if (LastOrdinaryAtLimit(pool)) {
    return POOL_E_LIMIT;
  }
  // One offer at a time: a second offer must not replace one no worker took.
  bool waited = false;
  while (pool->pendingPersistent != nullptr && !pool->shuttingDown) {
    pthread_cond_wait(&pool->stateChanged, &pool->mutex);
    waited = true;
  }
  if (pool->shuttingDown) return POOL_E_LIMIT;
  // The offers taken meanwhile used up ordinary workers: judged again now,
  // or offers queued together at the limit would take every one of them.
  if (waited && LastOrdinaryAtLimit(pool)) return POOL_E_LIMIT;

  auto *copy = static_cast<PoolJob *>(FreeList_alloc(&pool->jobCache));
  if (copy == nullptr) return POOL_E_LIMIT;
  *copy = *job;
  copy->jobId = TakeJobId(pool);
  copy->requestTime = NowTimeOfDay();
  const int id = copy->jobId;  // once taken, the worker may run and release copy at any time
  pool->pendingPersistent = copy;
  pthread_cond_broadcast(&pool->jobAvailable);
  while (StillOffered(pool, id) && !pool->shuttingDown) {
    pthread_cond_wait(&pool->stateChanged, &pool->mutex);
  }
  if (StillOffered(pool, id)) {
    // Shut down before any worker took it: the job is not run, and the
    // caller, told so, keeps its arg.
    pool->pendingPersistent = nullptr;
    FreeList_free(&pool->jobCache, copy);
    pthread_cond_broadcast(&pool->stateChanged);
    return POOL_E_LIMIT;
  }
  *jobId = id;
  return 0;
}

int ThreadPoolDestroy(ThreadPool *pool) {
  if (pool == nullptr) return EINVAL;
  if (IsShuttingDown(pool)) return 0;
  {
    MutexGuard lock(&pool->mutex);
    if (pool->shuttingDown) return 0;
    // Refuse new work first, so that nothing is queued behind the drain.
    SetPoolState(pool, POOL_STOPPING);
    DropQueuedJobs(pool);
    pthread_cond_broadcast(&pool->jobAvailable);
    pthread_cond_broadcast(&pool->stateChanged);
    // A persistent job still on offer is handed back to its submitter, which
    // is waiting for it and clears the offer.
    while (pool->threadCount > 0 || pool->workerStarting || pool->pendingPersistent != nullptr) {
      pthread_cond_wait(&pool->stateChanged, &pool->mutex);
    }
    DestroyConditionRetrying(&pool->jobAvailable);
    DestroyConditionRetrying(&pool->stateChanged);
    FreeList_destroy(&pool->jobCache);
    // From here on the statistics are read without the mutex, which goes.
    SetPoolState(pool, POOL_DESTROYED);
  }
  DestroyMutexRetrying(&pool->mutex);
  return 0;
}
