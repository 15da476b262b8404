// serial_executor.h - jobs run one at a time, in order, per key, on the
// workers of a ThreadPool.
//
// Each key has a lane: the jobs submitted for it, first in first out.  A
// lane with work has exactly one drain job in the pool; it runs the lane's
// jobs one after the other (at most kBatch, then it queues itself again so
// that other lanes get the worker) and ends when the lane is empty, which
// removes the lane.  No worker ever waits for a lane's turn: a job that
// arrives while its lane is being drained is only appended.  Lanes of
// different keys run in parallel, as far as the pool has workers.
//
// When the pool refuses the drain job (queue limit, shut down), Submit
// returns kRunHere: the lane is then the caller's, who must call Drain(key)
// on its own thread (it may do so later, after answering a peer, say).
// Every job of the lane, the new one included, runs in order either way.
//
// An executor made with a hold predicate never hands a lane to its caller:
// before each job a drain job asks hold(), and when it is true (the pool is
// busy, say) the drain job ends and the lane is parked, keeping its jobs in
// order; a lane whose drain job the pool refuses is parked too.  Resume()
// queues a drain job for every parked lane again (the owner calls it while
// work waits).  hold is called with no lock of the executor held, from the
// submitter's thread, a drain job or Resume's caller.
//
// A job that the pool drops without running it (ThreadPoolDestroy) takes its
// lane's jobs with it: they are destroyed without being run.  The executor
// must outlive every drain job it queued (destroy the pool first, or make
// the executor a never-destroyed object).
//
// Threads: every member may be called from any thread, jobs of the lane
// included (a job may submit to its own lane; that job runs after it).  Jobs
// run with no lock of the executor held.
#ifndef KORVANE_THREADUTIL_SERIAL_EXECUTOR_H
#define KORVANE_THREADUTIL_SERIAL_EXECUTOR_H

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "mutex_guard.h"
#include "thread_annotations.h"
#include "thread_pool.h"

class SerialExecutor {
 public:
  enum Outcome {
    kQueued,   // a worker of the pool runs the job in its turn
    kRunHere,  // the pool refused: the caller must call Drain(key)
    kRefused,  // no memory: the job was not queued (and is destroyed)
  };

  // Jobs of each lane run on pool's workers at priority (PRIORITY_*).
  SerialExecutor(ThreadPool *pool, int priority) : pool_(pool), priority_(priority) {}
  // Parks lanes instead of answering kRunHere (see above); hold may be null
  // (never holds).
  SerialExecutor(ThreadPool *pool, int priority, std::function<bool()> hold)
      : pool_(pool), priority_(priority), hold_(std::move(hold)), parks_(true) {}
  ~SerialExecutor();
  SerialExecutor(const SerialExecutor &) = delete;
  SerialExecutor &operator=(const SerialExecutor &) = delete;

  // Appends job to the lane of key.
  Outcome Submit(const std::string &key, std::function<void()> job) EXCLUDES(mutex_);

  // Runs the lane of key on the calling thread until it is empty; for the
  // caller that was told kRunHere.  Does nothing for a lane that a drain job
  // of the pool serves.
  void Drain(const std::string &key) EXCLUDES(mutex_);

  // Parking executor: queues a drain job for each parked lane, unless hold()
  // is true; a lane the pool refuses stays parked.  Does nothing otherwise.
  void Resume() EXCLUDES(mutex_);

  // Destroys, without running them, every job not yet started (a running job
  // ends as usual; the lanes stay usable).
  void DropWaiting() EXCLUDES(mutex_);

  // Lanes that hold work (for tests and statistics).
  size_t Lanes() const EXCLUDES(mutex_);

  // Jobs one drain job runs before it yields its worker.
  static constexpr int kBatch = 16;

 private:
  struct Lane {
    std::deque<std::function<void()>> jobs;
    bool owned = false;   // a drain job or a kRunHere caller serves it
    bool caller = false;  // served by a kRunHere caller, not by the pool
    bool parked = false;  // has jobs, served by nobody until Resume
    std::string key;
  };
  struct DrainArg {
    SerialExecutor *executor;
    std::shared_ptr<Lane> lane;
  };

  static void DrainJob(void *arg);
  static void DropJob(void *arg);
  // Runs up to limit jobs of lane (all when limit is 0); true when the lane
  // still has work and stays owned by the caller.
  bool RunLane(const std::shared_ptr<Lane> &lane, int limit) EXCLUDES(mutex_);
  // Queues a drain job for lane; false when the pool refused.
  bool Schedule(const std::shared_ptr<Lane> &lane);
  // Parking executor: gives up the caller's ownership of lane, which waits
  // for Resume when it has jobs and is removed when it has none.
  void Park(const std::shared_ptr<Lane> &lane) EXCLUDES(mutex_);
  bool Holding() const { return hold_ && hold_(); }

  ThreadPool *const pool_;
  const int priority_;
  const std::function<bool()> hold_;
  const bool parks_ = false;
  mutable Mutex mutex_;
  std::map<std::string, std::shared_ptr<Lane>> lanes_ GUARDED_BY(mutex_);
  size_t parked_ GUARDED_BY(mutex_) = 0;  // lanes with parked set
};

#endif  // KORVANE_THREADUTIL_SERIAL_EXECUTOR_H
