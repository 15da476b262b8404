// thread_pool_job.cc - job records and pool attributes.
#include <cerrno>

#include "thread_pool.h"

// Fills job records and pool attributes with defaults and then lets setters replace single fields.
// Init must come before the setters, since it overwrites whatever they stored. A null pointer
// gives EINVAL and nothing is written. No lock is taken here, so the caller keeps other threads
// away from a record while changing it.
int PoolJobInit(PoolJob *job, PoolJobFunc func, void *arg) {
  if (job == nullptr || func == nullptr) return EINVAL;
  job->func = func;
  job->arg = arg;
  job->freeFunc = nullptr;
  job->requestTime.sec = 0;
  job->requestTime.usec = 0;
  job->priority = PRIORITY_MED;
  job->jobId = NO_JOB_ID;
  return 0;
}

int PoolJobSetPriority(PoolJob *job, int priority) {
  // Relies on PRIORITY_LOW being the smallest value and PRIORITY_HIGH the largest; a refused
  // priority leaves the earlier one in place.
  if (job == nullptr || priority < PRIORITY_LOW || priority > PRIORITY_HIGH) return EINVAL;
  job->priority = priority;
  return 0;
}

int PoolJobSetFreeFunc(PoolJob *job, PoolFreeFunc freeFunc) {
  if (job == nullptr) return EINVAL;
  job->freeFunc = freeFunc;
  return 0;
}

int ThreadPoolAttrInit(ThreadPoolAttr *attr) {
  if (attr == nullptr) return EINVAL;
  attr->minWorkers = 1;
  attr->maxWorkers = 10;
  attr->stackSize = 0;
  attr->idleTimeout = 10000;
  attr->jobsPerWorker = 10;
  attr->maxPendingJobs = 100;
  attr->starvationTimeout = 500;
  attr->schedulingPolicy = 0;
  return 0;
}

// Stores value as given, without comparing it to other fields, so the setters may be called in any
// order.
#define KORVANE_ATTR_SETTER(Name, field)                         \
  int ThreadPoolAttrSet##Name(ThreadPoolAttr *attr, int value) { \
    if (attr == nullptr) return EINVAL;                          \
    attr->field = value;                                         \
    return 0;                                                    \
  }

KORVANE_ATTR_SETTER(MaxWorkers, maxWorkers)
KORVANE_ATTR_SETTER(MinWorkers, minWorkers)
KORVANE_ATTR_SETTER(StackSize, stackSize)
KORVANE_ATTR_SETTER(IdleTimeout, idleTimeout)
KORVANE_ATTR_SETTER(JobsPerWorker, jobsPerWorker)
KORVANE_ATTR_SETTER(MaxPendingJobs, maxPendingJobs)
KORVANE_ATTR_SETTER(StarvationTimeout, starvationTimeout)
KORVANE_ATTR_SETTER(SchedulingPolicy, schedulingPolicy)

#undef KORVANE_ATTR_SETTER
