/*
 * thread_pool_stats.h - statistics of the library's thread pools.
 *
 * C99 and C++ compatible.  The library runs all of its work on thread pools;
 * an application that holds a pool pointer (the library hands none out
 * through this header) may read the pool's running statistics with
 * ThreadPoolGetStats and print them with ThreadPoolPrintStats.
 *
 * Threads: ThreadPoolGetStats may be called from any thread at any time
 * while the pool exists, and also after the pool was destroyed (it then
 * returns the last statistics).  A ThreadPoolStats record belongs to its
 * caller; the library never keeps a pointer to it.
 */
#ifndef KORVANE_THREAD_POOL_STATS_H
#define KORVANE_THREAD_POOL_STATS_H

#include "korvane_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A thread pool.  Opaque to applications. */
typedef struct ThreadPool ThreadPool;

/*
 * Running statistics of a thread pool.  The layout is part of the interface:
 * fields in this order with natural alignment (every double on an 8-byte
 * boundary), 120 bytes in all.
 *
 * Queue waits are measured from the moment the pool accepted a job until a
 * worker took it.  A job that was promoted from the low to the medium queue,
 * or from the medium to the high queue, because it waited too long is counted
 * once in the queue it left (at the promotion) and again, with its whole
 * wait, in the queue it was finally taken from.
 */
typedef struct ThreadPoolStats {
  double totalWaitHigh; /* sum of the waits of jobs taken from the high queue, ms */
  int jobsHigh;         /* number of those jobs */
  double avgWaitHigh;   /* totalWaitHigh / jobsHigh, 0 without jobs */
  double totalWaitMed;  /* the same for the medium queue (promotions out of it included) */
  int jobsMed;
  double avgWaitMed;
  double totalWaitLow;  /* the same for the low queue (promotions out of it included) */
  int jobsLow;
  double avgWaitLow;
  double totalWorkTime; /* seconds the workers spent running jobs (whole-second clock) */
  double totalIdleTime; /* seconds the workers spent waiting for work */
  int workerThreads;    /* workers running an ordinary job now */
  int idleThreads;      /* workers waiting for work now */
  int persistentThreads;/* workers running a persistent job now */
  int totalThreads;     /* worker threads alive now */
  int maxThreadsUsed;   /* highest number of worker threads ever alive at once */
  int pendingHigh;      /* jobs queued now in the high queue */
  int pendingLow;       /* jobs queued now in the low queue */
  int pendingMed;       /* jobs queued now in the medium queue */
} ThreadPoolStats;

/*
 * Copies the statistics of tp into *stats, with the averages computed and
 * persistentThreads, totalThreads and the three pending counts filled from
 * the pool's current state.  Takes the pool's lock unless the pool is being
 * or has been destroyed; a destroyed pool yields its last statistics.
 * Returns 0, or EINVAL when tp or stats is null.
 */
KORVANE_API int ThreadPoolGetStats(ThreadPool *tp, ThreadPoolStats *stats);

/*
 * Writes the statistics to standard output as fourteen lines: the current
 * time, the pending counts, the average waits, the thread counts and the
 * work and idle times.  Does nothing when stats is null.
 */
KORVANE_API void ThreadPoolPrintStats(ThreadPoolStats *stats);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KORVANE_THREAD_POOL_STATS_H */
