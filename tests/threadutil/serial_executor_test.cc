// SerialExecutor: per-key order, one job of a key at a time, keys in
// parallel, no worker waiting for a key's turn, the caller draining when the
// pool refuses, jobs dropped with the pool, and the parking executor: lanes
// held by its predicate or refused by the pool wait, in order, for Resume.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "serial_executor.h"
#include "sync_helpers.h"
#include "thread_pool.h"

namespace {

using threadutil_test::Eventually;
using threadutil_test::Gate;

// A pool of workers workers with room for pending queued jobs.
class Pool {
 public:
  Pool(int workers, int pending) {
    ThreadPoolAttr attr;
    ThreadPoolAttrInit(&attr);
    ThreadPoolAttrSetMinWorkers(&attr, 1);
    ThreadPoolAttrSetMaxWorkers(&attr, workers);
    ThreadPoolAttrSetJobsPerWorker(&attr, 1);
    ThreadPoolAttrSetMaxPendingJobs(&attr, pending);
    ok_ = ThreadPoolCreate(&pool_, &attr) == 0;
  }
  ~Pool() { Destroy(); }
  void Destroy() {
    if (ok_) ThreadPoolDestroy(&pool_);
    ok_ = false;
  }
  bool ok() const { return ok_; }
  ThreadPool *get() { return &pool_; }

 private:
  ThreadPool pool_;
  bool ok_ = false;
};

// Holds the one worker of a Pool(1, 1) at gate and fills its one queue
// place: the next job submitted is refused.
void HoldTheWorkerAndFillTheQueue(Pool *pool, Gate *gate) {
  PoolJob blocker;
  PoolJobInit(&blocker, threadutil_test::PassGate, gate);
  ASSERT_EQ(0, ThreadPoolSubmit(pool->get(), &blocker, nullptr));
  ASSERT_TRUE(gate->WaitForWaiting(1));
  PoolJob filler;
  PoolJobInit(
      &filler, [](void *) {}, nullptr);
  ASSERT_EQ(0, ThreadPoolSubmit(pool->get(), &filler, nullptr));
}

// What ran, per key, in order, and the most jobs of one key seen at once.
class Record {
 public:
  void Enter(const std::string &key, int n) {
    std::lock_guard<std::mutex> lock(mu_);
    order_[key].push_back(n);
    if (++inside_[key] > 1) overlapped_ = true;
  }
  void Leave(const std::string &key) {
    std::lock_guard<std::mutex> lock(mu_);
    --inside_[key];
  }
  std::vector<int> Order(const std::string &key) {
    std::lock_guard<std::mutex> lock(mu_);
    return order_[key];
  }
  size_t Ran() {
    std::lock_guard<std::mutex> lock(mu_);
    size_t n = 0;
    for (auto &e : order_) n += e.second.size();
    return n;
  }
  bool overlapped() {
    std::lock_guard<std::mutex> lock(mu_);
    return overlapped_;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<int>> order_;
  std::map<std::string, int> inside_;
  bool overlapped_ = false;
};

std::vector<int> Upto(int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(i);
  return v;
}

TEST(SerialExecutor, EachKeyInOrderOneAtATimeFromManySubmitters) {
  Pool pool(6, 1000);
  ASSERT_TRUE(pool.ok());
  SerialExecutor executor(pool.get(), PRIORITY_MED);
  Record record;
  constexpr int kKeys = 5;
  constexpr int kJobs = 200;
  // One submitter per key (order is per submission), all at once.
  std::vector<std::thread> submitters;
  for (int k = 0; k < kKeys; ++k) {
    submitters.emplace_back([&, k] {
      const std::string key = "key" + std::to_string(k);
      for (int i = 0; i < kJobs; ++i) {
        const auto outcome = executor.Submit(key, [&record, key, i] {
          record.Enter(key, i);
          std::this_thread::yield();
          record.Leave(key);
        });
        ASSERT_NE(SerialExecutor::kRefused, outcome);
        if (outcome == SerialExecutor::kRunHere) executor.Drain(key);
      }
    });
  }
  for (auto &t : submitters) t.join();
  ASSERT_TRUE(Eventually([&] { return record.Ran() == kKeys * kJobs; }));
  for (int k = 0; k < kKeys; ++k) EXPECT_EQ(Upto(kJobs), record.Order("key" + std::to_string(k)));
  EXPECT_FALSE(record.overlapped());
  EXPECT_TRUE(Eventually([&] { return executor.Lanes() == 0; }));
}

TEST(SerialExecutor, ABlockedKeyHoldsOneWorkerAndOthersRunBesideIt) {
  // Two workers: a key whose job blocks must leave the other worker to the
  // other keys, however many jobs wait behind the blocked one.
  Pool pool(2, 1000);
  ASSERT_TRUE(pool.ok());
  SerialExecutor executor(pool.get(), PRIORITY_MED);
  Gate gate;
  std::atomic<int> slow_ran{0};
  std::atomic<int> fast_ran{0};
  ASSERT_EQ(SerialExecutor::kQueued, executor.Submit("slow", [&] {
    gate.Pass();
    ++slow_ran;
  }));
  ASSERT_TRUE(gate.WaitForWaiting(1));
  for (int i = 0; i < 50; ++i)
    ASSERT_EQ(SerialExecutor::kQueued, executor.Submit("slow", [&] { ++slow_ran; }));
  for (int i = 0; i < 50; ++i)
    ASSERT_EQ(SerialExecutor::kQueued,
              executor.Submit("fast" + std::to_string(i % 7), [&] { ++fast_ran; }));
  EXPECT_TRUE(Eventually([&] { return fast_ran.load() == 50; }));
  EXPECT_EQ(0, slow_ran.load());  // still behind the blocked job
  gate.Open();
  EXPECT_TRUE(Eventually([&] { return slow_ran.load() == 51; }));
}

TEST(SerialExecutor, RefusedDrainJobLeavesTheLaneToTheCaller) {
  // One worker held by a plain job and no room in the queue: the pool
  // refuses the drain job, and the caller runs the lane itself, in order.
  Pool pool(1, 1);
  ASSERT_TRUE(pool.ok());
  Gate gate;
  ASSERT_NO_FATAL_FAILURE(HoldTheWorkerAndFillTheQueue(&pool, &gate));

  SerialExecutor executor(pool.get(), PRIORITY_MED);
  std::vector<int> order;
  ASSERT_EQ(SerialExecutor::kRunHere, executor.Submit("k", [&] { order.push_back(1); }));
  // A second job of the lane joins it; the caller runs both.
  ASSERT_EQ(SerialExecutor::kQueued, executor.Submit("k", [&] { order.push_back(2); }));
  EXPECT_TRUE(order.empty());
  executor.Drain("k");
  EXPECT_EQ((std::vector<int>{1, 2}), order);
  EXPECT_EQ(0u, executor.Lanes());
  gate.Open();
}

TEST(SerialExecutor, JobsDroppedWithThePoolAreDestroyedNotRun) {
  Pool pool(1, 100);
  ASSERT_TRUE(pool.ok());
  Gate gate;
  PoolJob blocker;
  PoolJobInit(&blocker, threadutil_test::PassGate, &gate);
  ASSERT_EQ(0, ThreadPoolSubmit(pool.get(), &blocker, nullptr));
  ASSERT_TRUE(gate.WaitForWaiting(1));
  SerialExecutor executor(pool.get(), PRIORITY_MED);
  auto token = std::make_shared<int>(0);
  std::atomic<int> ran{0};
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(SerialExecutor::kQueued, executor.Submit("k", [token, &ran] { ++ran; }));
  EXPECT_EQ(4, token.use_count());
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate.Open();
  });
  pool.Destroy();  // the drain job is dropped: its lane's jobs go with it
  opener.join();
  EXPECT_EQ(0, ran.load());
  EXPECT_EQ(1, token.use_count());
  EXPECT_EQ(0u, executor.Lanes());
}

// A parking executor whose predicate a test sets, counting the times it held.
class Holder {
 public:
  std::function<bool()> Predicate() {
    return [this] {
      if (!hold_.load()) return false;
      ++held_;
      return true;
    };
  }
  void Set(bool hold) { hold_.store(hold); }
  int held() const { return held_.load(); }

 private:
  std::atomic<bool> hold_{false};
  std::atomic<int> held_{0};
};

TEST(SerialExecutor, HeldLanesParkInOrderAndResumeRunsThem) {
  Pool pool(4, 100);
  ASSERT_TRUE(pool.ok());
  Holder holder;
  SerialExecutor executor(pool.get(), PRIORITY_MED, holder.Predicate());
  Record record;
  const std::vector<std::string> keys = {"a", "b", "c"};
  constexpr int kJobs = 40;  // more than one batch of a drain job

  // Held from the start: every job waits, none runs, whatever Resume does.
  holder.Set(true);
  for (int i = 0; i < kJobs; ++i) {
    for (const std::string &key : keys) {
      ASSERT_EQ(SerialExecutor::kQueued, executor.Submit(key, [&record, key, i] {
        record.Enter(key, i);
        record.Leave(key);
      }));
    }
  }
  executor.Resume();
  EXPECT_EQ(0u, record.Ran());
  EXPECT_EQ(keys.size(), executor.Lanes());

  holder.Set(false);
  executor.Resume();
  ASSERT_TRUE(Eventually([&] { return record.Ran() == keys.size() * kJobs; }));
  for (const std::string &key : keys) EXPECT_EQ(Upto(kJobs), record.Order(key)) << key;
  EXPECT_FALSE(record.overlapped());
  ASSERT_TRUE(Eventually([&] { return executor.Lanes() == 0; }));
}

TEST(SerialExecutor, AHoldMidLaneStopsItBeforeTheNextJob) {
  Pool pool(2, 100);
  ASSERT_TRUE(pool.ok());
  Holder holder;
  SerialExecutor executor(pool.get(), PRIORITY_MED, holder.Predicate());
  Record record;
  constexpr int kJobs = 10;
  constexpr int kHoldAt = 2;  // this job sets the hold
  for (int i = 0; i < kJobs; ++i) {
    ASSERT_EQ(SerialExecutor::kQueued, executor.Submit("k", [&record, &holder, i] {
      record.Enter("k", i);
      if (i == kHoldAt) holder.Set(true);
      record.Leave("k");
    }));
  }
  // The drain job asked and was held: it ran nothing after the job that set
  // the hold, and a job submitted now waits behind the others.
  ASSERT_TRUE(Eventually([&] { return holder.held() > 0; }));
  ASSERT_EQ(SerialExecutor::kQueued, executor.Submit("k", [&record] {
    record.Enter("k", kJobs);
    record.Leave("k");
  }));
  EXPECT_EQ(static_cast<size_t>(kHoldAt + 1), record.Ran());

  holder.Set(false);
  // The owner resumes while work waits, as the mini server's loop does (the
  // drain job may park just after a Resume).
  ASSERT_TRUE(Eventually([&] {
    executor.Resume();
    return record.Ran() == kJobs + 1;
  }));
  EXPECT_EQ(Upto(kJobs + 1), record.Order("k"));
  EXPECT_FALSE(record.overlapped());
}

TEST(SerialExecutor, ARefusedLaneParksInsteadOfRunningOnTheCaller) {
  Pool pool(1, 1);
  ASSERT_TRUE(pool.ok());
  Gate gate;
  ASSERT_NO_FATAL_FAILURE(HoldTheWorkerAndFillTheQueue(&pool, &gate));

  SerialExecutor executor(pool.get(), PRIORITY_MED, nullptr);
  std::mutex mu;
  std::vector<int> order;
  auto push = [&](int n) {
    return [&mu, &order, n] {
      std::lock_guard<std::mutex> lock(mu);
      order.push_back(n);
    };
  };
  ASSERT_EQ(SerialExecutor::kQueued, executor.Submit("k", push(1)));
  ASSERT_EQ(SerialExecutor::kQueued, executor.Submit("k", push(2)));
  executor.Drain("k");  // not the caller's: does nothing
  executor.Resume();    // the pool is still full: stays parked
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_TRUE(order.empty());
  }
  gate.Open();
  ASSERT_TRUE(Eventually([&] {
    executor.Resume();
    std::lock_guard<std::mutex> lock(mu);
    return order.size() == 2;
  }));
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ((std::vector<int>{1, 2}), order);
}

TEST(SerialExecutor, DropWaitingDestroysParkedJobsAndTheLanesStayUsable) {
  Pool pool(2, 100);
  ASSERT_TRUE(pool.ok());
  Holder holder;
  SerialExecutor executor(pool.get(), PRIORITY_MED, holder.Predicate());
  holder.Set(true);
  auto token = std::make_shared<int>(0);
  std::atomic<int> ran{0};
  for (const char *key : {"a", "b"})
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(SerialExecutor::kQueued, executor.Submit(key, [token, &ran] { ++ran; }));
  EXPECT_EQ(7, token.use_count());
  executor.DropWaiting();
  EXPECT_EQ(1, token.use_count());
  EXPECT_EQ(0u, executor.Lanes());

  holder.Set(false);
  ASSERT_EQ(SerialExecutor::kQueued, executor.Submit("a", [&ran] { ++ran; }));
  ASSERT_TRUE(Eventually([&] { return ran.load() == 1; }));
  ASSERT_TRUE(Eventually([&] { return executor.Lanes() == 0; }));
}

}  // namespace
