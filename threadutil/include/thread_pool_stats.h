/**
 * \file
 * \brief thread_pool_stats.h - statistics of the library's thread pools.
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

/** A thread pool.  Opaque to applications. */
typedef struct ThreadPool ThreadPool;

/**
 * \brief Running statistics of a thread pool.
 *
 * The layout is part of the interface: fields in this order with natural
 * alignment (every double on an 8-byte boundary), 120 bytes in all.
 *
 * Queue waits are measured from the moment the pool accepted a job until a
 * worker took it.  A job that was promoted from the low to the medium queue,
 * or from the medium to the high queue, because it waited too long is counted
 * once in the queue it left (at the promotion) and again, with its whole
 * wait, in the queue it was finally taken from.
 */
typedef struct ThreadPoolStats {
  double totalWaitHigh;  /**< Sum of the waits of jobs taken from the high queue, ms. */
  int jobsHigh;          /**< Number of those jobs. */
  double avgWaitHigh;    /**< totalWaitHigh / jobsHigh, 0 without jobs. */
  double totalWaitMed;   /**< The same for the medium queue (promotions out of it included), ms. */
  int jobsMed;           /**< Number of those jobs. */
  double avgWaitMed;     /**< totalWaitMed / jobsMed, 0 without jobs. */
  double totalWaitLow;   /**< The same for the low queue (promotions out of it included), ms. */
  int jobsLow;           /**< Number of those jobs. */
  double avgWaitLow;     /**< totalWaitLow / jobsLow, 0 without jobs. */
  double totalWorkTime;  /**< Seconds the workers spent running jobs (whole-second clock). */
  double totalIdleTime;  /**< Seconds the workers spent waiting for work. */
  int workerThreads;     /**< Workers running an ordinary job now. */
  int idleThreads;       /**< Workers waiting for work now. */
  int persistentThreads; /**< Workers running a persistent job now. */
  int totalThreads;      /**< Worker threads alive now. */
  int maxThreadsUsed;    /**< Highest number of worker threads ever alive at once. */
  int pendingHigh;       /**< Jobs queued now in the high queue. */
  int pendingLow;        /**< Jobs queued now in the low queue. */
  int pendingMed;        /**< Jobs queued now in the medium queue. */
} ThreadPoolStats;

/**
 * \brief Copies the statistics of a pool, with the averages computed and
 * persistentThreads, totalThreads and the three pending counts filled from
 * the pool's current state.
 *
 * Takes the pool's lock unless the pool is being or has been destroyed; a
 * destroyed pool yields its last statistics.
 * \param tp          the pool
 * \param[out] stats  receives the statistics
 * \retval 0       copied
 * \retval EINVAL  tp or stats is null
 */
KORVANE_API int ThreadPoolGetStats(ThreadPool *tp, ThreadPoolStats *stats);

/**
 * \brief Writes statistics to standard output as fourteen lines: the
 * current time, the pending counts, the average waits, the thread counts
 * and the work and idle times.
 * \param stats  the statistics; null does nothing
 */
KORVANE_API void ThreadPoolPrintStats(ThreadPoolStats *stats);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KORVANE_THREAD_POOL_STATS_H */
