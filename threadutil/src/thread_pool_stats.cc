// thread_pool_stats.cc - the exported statistics of a pool.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <ctime>

#include "mutex_guard.h"
#include "thread_pool.h"
#include "thread_pool_stats.h"

// The record crosses the exported interface: its layout is fixed.
static_assert(offsetof(ThreadPoolStats, totalWaitHigh) == 0, "layout");
static_assert(offsetof(ThreadPoolStats, jobsHigh) == 8, "layout");
static_assert(offsetof(ThreadPoolStats, avgWaitHigh) == 16, "layout");
static_assert(offsetof(ThreadPoolStats, totalWaitMed) == 24, "layout");
static_assert(offsetof(ThreadPoolStats, jobsMed) == 32, "layout");
static_assert(offsetof(ThreadPoolStats, avgWaitMed) == 40, "layout");
static_assert(offsetof(ThreadPoolStats, totalWaitLow) == 48, "layout");
static_assert(offsetof(ThreadPoolStats, jobsLow) == 56, "layout");
static_assert(offsetof(ThreadPoolStats, avgWaitLow) == 64, "layout");
static_assert(offsetof(ThreadPoolStats, totalWorkTime) == 72, "layout");
static_assert(offsetof(ThreadPoolStats, totalIdleTime) == 80, "layout");
static_assert(offsetof(ThreadPoolStats, workerThreads) == 88, "layout");
static_assert(offsetof(ThreadPoolStats, idleThreads) == 92, "layout");
static_assert(offsetof(ThreadPoolStats, persistentThreads) == 96, "layout");
static_assert(offsetof(ThreadPoolStats, totalThreads) == 100, "layout");
static_assert(offsetof(ThreadPoolStats, maxThreadsUsed) == 104, "layout");
static_assert(offsetof(ThreadPoolStats, pendingHigh) == 108, "layout");
static_assert(offsetof(ThreadPoolStats, pendingLow) == 112, "layout");
static_assert(offsetof(ThreadPoolStats, pendingMed) == 116, "layout");
static_assert(sizeof(ThreadPoolStats) == 120, "layout");

namespace {

double Average(double total, int count) { return count > 0 ? total / count : 0.0; }

// The statistics of tp; the caller holds its mutex, or the pool has been
// destroyed, so that no thread changes it any more (FillFinalStats).
void FillStats(ThreadPool *tp, ThreadPoolStats *stats) REQUIRES(tp->mutex) {
  *stats = tp->stats;
  stats->avgWaitHigh = Average(stats->totalWaitHigh, stats->jobsHigh);
  stats->avgWaitMed = Average(stats->totalWaitMed, stats->jobsMed);
  stats->avgWaitLow = Average(stats->totalWaitLow, stats->jobsLow);
  stats->persistentThreads = tp->persistentCount;
  stats->totalThreads = tp->threadCount;
  // Reserved jobs are taken before the high queue's and counted with them.
  stats->pendingHigh = tp->highQueue.size + tp->reservedQueue.size;
  stats->pendingLow = tp->lowQueue.size;
  stats->pendingMed = tp->medQueue.size;
}

// FillStats of a destroyed pool, whose mutex is gone with it: no worker is
// left to write the record, which the analysis cannot know.
void FillFinalStats(ThreadPool *tp, ThreadPoolStats *stats) NO_THREAD_SAFETY_ANALYSIS {
  FillStats(tp, stats);
}

}  // namespace

extern "C" int ThreadPoolGetStats(ThreadPool *tp, ThreadPoolStats *stats) {
  if (tp == nullptr || stats == nullptr) return EINVAL;
  // A destroyed pool has no mutex to take; its statistics are final.  One
  // being shut down still has its mutex, and workers that still write: a
  // job of the pool reading its statistics meanwhile (the SSDP queue does)
  // holds up the shutdown until it returns, so the mutex outlives the call.
  if (__atomic_load_n(&tp->shuttingDown, __ATOMIC_ACQUIRE) == POOL_DESTROYED) {
    FillFinalStats(tp, stats);
    return 0;
  }
  MutexGuard lock(&tp->mutex);
  FillStats(tp, stats);
  return 0;
}

extern "C" void ThreadPoolPrintStats(ThreadPoolStats *stats) {
  if (stats == nullptr) return;
  std::printf("ThreadPoolStats at Time: %ld\n", static_cast<long>(std::time(nullptr)));
  std::printf("High Jobs pending: %d\n", stats->pendingHigh);
  std::printf("Med Jobs Pending: %d\n", stats->pendingMed);
  std::printf("Low Jobs Pending: %d\n", stats->pendingLow);
  std::printf("Average Wait in High Priority Q in milliseconds: %f\n", stats->avgWaitHigh);
  std::printf("Average Wait in Med Priority Q in milliseconds: %f\n", stats->avgWaitMed);
  std::printf("Averate Wait in Low Priority Q in milliseconds: %f\n", stats->avgWaitLow);
  std::printf("Max Threads Active: %d\n", stats->maxThreadsUsed);
  std::printf("Current Worker Threads: %d\n", stats->workerThreads);
  std::printf("Current Persistent Threads: %d\n", stats->persistentThreads);
  std::printf("Current Idle Threads: %d\n", stats->idleThreads);
  std::printf("Total Threads : %d\n", stats->totalThreads);
  std::printf("Total Time spent Working in seconds: %f\n", stats->totalWorkTime);
  std::printf("Total Time spent Idle in seconds : %f\n", stats->totalIdleTime);
}
