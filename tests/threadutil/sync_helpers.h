// sync_helpers.h - gates, counters and bounded waits for the thread tests.
#ifndef KORVANE_TESTS_THREADUTIL_SYNC_HELPERS_H
#define KORVANE_TESTS_THREADUTIL_SYNC_HELPERS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "thread_pool.h"

namespace threadutil_test {

// Holds the jobs that pass through it until it is opened; counts them.
class Gate {
 public:
  void Pass() {
    std::unique_lock<std::mutex> lock(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // True once n jobs are inside (generous bound; false means a hang).
  bool WaitForWaiting(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return waiting_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

inline void PassGate(void *gate) { static_cast<Gate *>(gate)->Pass(); }

// Polls pred until it holds; false after a generous bound.
template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// One job's fate: how often it ran and how often its arg was freed.
struct Token {
  std::atomic<int> runs{0};
  std::atomic<int> frees{0};
  int tag = 0;
};

inline void RunToken(void *t) { static_cast<Token *>(t)->runs.fetch_add(1); }
inline void FreeToken(void *t) { static_cast<Token *>(t)->frees.fetch_add(1); }

inline PoolJob TokenJob(Token *t, int priority = PRIORITY_MED) {
  PoolJob job;
  PoolJobInit(&job, RunToken, t);
  PoolJobSetFreeFunc(&job, FreeToken);
  job.priority = priority;
  return job;
}

// Records the order in which tagged jobs ran.
class RunLog {
 public:
  void Add(int tag) {
    std::lock_guard<std::mutex> lock(mu_);
    tags_.push_back(tag);
  }
  std::vector<int> Tags() {
    std::lock_guard<std::mutex> lock(mu_);
    return tags_;
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(mu_);
    return tags_.size();
  }

 private:
  std::mutex mu_;
  std::vector<int> tags_;
};

struct LoggedJob {
  RunLog *log;
  int tag;
};

inline void RunLogged(void *arg) {
  auto *j = static_cast<LoggedJob *>(arg);
  j->log->Add(j->tag);
}

// A job that does nothing.
inline void Noop(void *) {}

// The statistics of pool (the call expected to succeed).
inline ThreadPoolStats Stats(ThreadPool *pool) {
  ThreadPoolStats s;
  EXPECT_EQ(ThreadPoolGetStats(pool, &s), 0);
  return s;
}

inline ThreadPoolAttr SmallPoolAttr(int minWorkers, int maxWorkers) {
  ThreadPoolAttr attr;
  ThreadPoolAttrInit(&attr);
  ThreadPoolAttrSetMinWorkers(&attr, minWorkers);
  ThreadPoolAttrSetMaxWorkers(&attr, maxWorkers);
  return attr;
}

}  // namespace threadutil_test

#endif  // KORVANE_TESTS_THREADUTIL_SYNC_HELPERS_H
