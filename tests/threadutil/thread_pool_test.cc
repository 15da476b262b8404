// Thread pool: queues, limits, promotion, persistent jobs, shutdown, stats.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/upnpdebug.h"
#include "mutex_guard.h"
#include "sync_helpers.h"
#include "thread_pool.h"
#include "thread_pool_stats.h"

namespace {

using namespace threadutil_test;

// Works in two halves: first without a pool, so the missing pointer is the only thing to object
// to, then against a live pool, so the null job or stats argument is what gets refused.
TEST(ThreadPoolArgsTest, NullAndOutOfRangeArguments) {
  PoolJob job;
  EXPECT_EQ(PoolJobInit(nullptr, Noop, nullptr), EINVAL);
  EXPECT_EQ(PoolJobInit(&job, nullptr, nullptr), EINVAL);
  ASSERT_EQ(PoolJobInit(&job, Noop, nullptr), 0);
  EXPECT_EQ(job.priority, PRIORITY_MED);
  EXPECT_EQ(job.freeFunc, nullptr);
  // The queues use priorities 0 to 2, so -1 and 3 sit just outside either end. A refused value
  // must leave the medium priority from PoolJobInit in place, which the check after the loop
  // confirms.
  for (int bad : {-1, 3, 5}) EXPECT_EQ(PoolJobSetPriority(&job, bad), EINVAL) << bad;
  EXPECT_EQ(job.priority, PRIORITY_MED);
  for (int good : {PRIORITY_LOW, PRIORITY_MED, PRIORITY_HIGH})
    EXPECT_EQ(PoolJobSetPriority(&job, good), 0);
  EXPECT_EQ(PoolJobSetPriority(nullptr, PRIORITY_LOW), EINVAL);
  EXPECT_EQ(PoolJobSetFreeFunc(nullptr, nullptr), EINVAL);
  EXPECT_EQ(ThreadPoolAttrInit(nullptr), EINVAL);
  // The eight setters share one signature, which is what lets them be looped over as plain
  // function pointers.
  for (auto setter : {ThreadPoolAttrSetMaxWorkers, ThreadPoolAttrSetMinWorkers,
                      ThreadPoolAttrSetStackSize, ThreadPoolAttrSetIdleTimeout,
                      ThreadPoolAttrSetJobsPerWorker, ThreadPoolAttrSetMaxPendingJobs,
                      ThreadPoolAttrSetStarvationTimeout, ThreadPoolAttrSetSchedulingPolicy}) {
    EXPECT_EQ(setter(nullptr, 1), EINVAL);
  }
  EXPECT_EQ(ThreadPoolCreate(nullptr, nullptr), EINVAL);
  EXPECT_EQ(ThreadPoolSubmit(nullptr, &job, nullptr), EINVAL);
  EXPECT_EQ(ThreadPoolSubmitReserved(nullptr, &job, nullptr), EINVAL);
  EXPECT_EQ(ThreadPoolStartPersistent(nullptr, &job, nullptr), EINVAL);
  EXPECT_EQ(ThreadPoolDestroy(nullptr), EINVAL);
  ThreadPoolStats stats;
  EXPECT_EQ(ThreadPoolGetStats(nullptr, &stats), EINVAL);
  // There is no result to compare here; the call only has to return when handed null.
  ThreadPoolPrintStats(nullptr);

  // From here on the pool is real and running, so EINVAL can only come from the second argument.
  ThreadPool pool;
  ThreadPoolAttr attr = SmallPoolAttr(1, 2);
  ASSERT_EQ(ThreadPoolCreate(&pool, &attr), 0);
  EXPECT_EQ(ThreadPoolSubmit(&pool, nullptr, nullptr), EINVAL);
  EXPECT_EQ(ThreadPoolSubmitReserved(&pool, nullptr, nullptr), EINVAL);
  EXPECT_EQ(ThreadPoolStartPersistent(&pool, nullptr, nullptr), EINVAL);
  EXPECT_EQ(ThreadPoolGetStats(&pool, nullptr), EINVAL);
  EXPECT_EQ(ThreadPoolDestroy(&pool), 0);
}

// Pins the default attributes, then shows that bad values are judged when the pool is created: the
// loop ignores what the setter returns and looks only at ThreadPoolCreate.
TEST(ThreadPoolArgsTest, DefaultsAndRefusedAttributes) {
  ThreadPoolAttr attr;
  ASSERT_EQ(ThreadPoolAttrInit(&attr), 0);
  EXPECT_EQ(attr.minWorkers, 1);
  EXPECT_EQ(attr.maxWorkers, 10);
  EXPECT_EQ(attr.stackSize, 0);
  EXPECT_EQ(attr.idleTimeout, 10000);
  EXPECT_EQ(attr.jobsPerWorker, 10);
  EXPECT_EQ(attr.maxPendingJobs, 100);
  EXPECT_EQ(attr.starvationTimeout, 500);
  EXPECT_EQ(attr.schedulingPolicy, 0);

  // One attribute to spoil, the value to give it and the result expected from ThreadPoolCreate.
  // Some rows depend on the defaults: minWorkers 11 is refused because maxWorkers is still 10. A
  // maxWorkers of -1 means no limit, so the refused values to try are 0 and -2.
  struct Case {
    const char *what;
    int (*set)(ThreadPoolAttr *, int);
    int value;
    int expected;
  } const cases[] = {
      {"negative minWorkers", ThreadPoolAttrSetMinWorkers, -1, EINVAL},
      {"maxWorkers 0", ThreadPoolAttrSetMaxWorkers, 0, EINVAL},
      {"maxWorkers -2", ThreadPoolAttrSetMaxWorkers, -2, EINVAL},
      {"minWorkers above maxWorkers", ThreadPoolAttrSetMinWorkers, 11, EINVAL},
      {"negative stack", ThreadPoolAttrSetStackSize, -1, EINVAL},
      {"negative idle time-out", ThreadPoolAttrSetIdleTimeout, -1, EINVAL},
      {"jobsPerWorker 0", ThreadPoolAttrSetJobsPerWorker, 0, EINVAL},
      {"negative pending limit", ThreadPoolAttrSetMaxPendingJobs, -1, EINVAL},
      {"negative starvation time-out", ThreadPoolAttrSetStarvationTimeout, -1, EINVAL},
      {"real-time policy", ThreadPoolAttrSetSchedulingPolicy, 1, POOL_E_LIMIT},
      {"unknown policy", ThreadPoolAttrSetSchedulingPolicy, 77, POOL_E_LIMIT},
  };
  for (const Case &c : cases) {
    // Fresh attributes for each row, so that a single field differs from the defaults and no
    // earlier row can cause the refusal.
    ThreadPoolAttr a;
    ThreadPoolAttrInit(&a);
    c.set(&a, c.value);
    // All rows expect a refusal, so there is no running pool to destroy at the end of an
    // iteration.
    ThreadPool pool;
    EXPECT_EQ(ThreadPoolCreate(&pool, &a), c.expected) << c.what;
  }
  // No limit on workers, and the platform default stack, are accepted.
  ThreadPoolAttr unlimited = SmallPoolAttr(0, -1);
  ThreadPoolAttrSetStackSize(&unlimited, 1);  // raised to the platform minimum
  ThreadPool pool;
  ASSERT_EQ(ThreadPoolCreate(&pool, &unlimited), 0);
  Token t;
  PoolJob job = TokenJob(&t);
  ASSERT_EQ(ThreadPoolSubmit(&pool, &job, nullptr), 0);
  // Waits for the run before destroying the pool, because a job still queued at that point would
  // be freed instead of run. With a minimum of 0 workers, this also shows that a worker is
  // supplied when there is work.
  EXPECT_TRUE(Eventually([&] { return t.runs.load() == 1; }));
  EXPECT_EQ(ThreadPoolDestroy(&pool), 0);
}

// Submits 50 jobs to a pool with default attributes, well under the default limit of 100 pending
// jobs, so no submission may be refused however slowly the workers start.
TEST(ThreadPoolTest, RunsEveryJobOnceWithGrowingIds) {
  ThreadPool pool;
  ASSERT_EQ(ThreadPoolCreate(&pool, nullptr), 0);
  // Sized once and never grown: the jobs keep pointers to the elements, and a Token holds atomics,
  // which can be neither copied nor moved.
  std::vector<Token> tokens(50);
  // Starts at -1 because 0 is a valid first id.
  int lastId = -1;
  for (Token &t : tokens) {
    PoolJob job = TokenJob(&t);
    // A value below lastId's starting point, so an id that was never written fails the comparison
    // instead of passing by luck.
    int id = -7;
    ASSERT_EQ(ThreadPoolSubmit(&pool, &job, &id), 0);
    EXPECT_GT(id, lastId);
    lastId = id;
  }
  // Waits only for a first run of each job. A second run would not be noticed here; the exact
  // count is checked after the destroy, when no worker is left to change it.
  EXPECT_TRUE(Eventually([&] {
    for (Token &t : tokens)
      if (t.runs.load() == 0) return false;
    return true;
  }));
  ASSERT_EQ(ThreadPoolDestroy(&pool), 0);
  for (Token &t : tokens) {
    EXPECT_EQ(t.runs.load(), 1);
    // The free function is for jobs that are dropped unrun; once a job has run, its arg is not
    // freed by the pool.
    EXPECT_EQ(t.frees.load(), 0);
  }
}

// One worker held at a gate, so that everything submitted afterwards queues.
class BlockedPoolTest : public ::testing::Test {
 protected:
  // Takes the attributes from the test, which should allow one worker only; a second worker would
  // drain the queue behind the held one.
  void Start(ThreadPoolAttr attr) {
    ASSERT_EQ(ThreadPoolCreate(&pool_, &attr), 0);
    PoolJob hold;
    PoolJobInit(&hold, PassGate, &gate_);
    ASSERT_EQ(ThreadPoolSubmit(&pool_, &hold, nullptr), 0);
    // Once the job is inside the gate it has left the queue, so the pending counts and the queue
    // limit seen by a test concern only what it submits itself.
    ASSERT_TRUE(gate_.WaitForWaiting(1));
    started_ = true;
  }
  // The gate has to open before the destroy, which waits for the running job to end; in the other
  // order the two would wait for each other.
  void TearDown() override {
    if (!started_) return;
    gate_.Open();
    ThreadPoolDestroy(&pool_);
  }

  ThreadPool pool_;
  Gate gate_;
  // True while TearDown still has a held worker to release and a pool to destroy. Tests that
  // destroy the pool themselves set it back to false.
  bool started_ = false;
};

// A refusal is the caller's to report: nothing on standard error, a line
// of the debug log.
TEST_F(BlockedPoolTest, QueueLimitRefusesWithLogLineAndLeavesIdAlone) {
  // A writable array, not a pointer to a literal, because mkdtemp replaces the X characters in
  // place.
  char dir[] = "/tmp/korvane-pool-log-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  // The log file is opened below by a relative name, so the working directory moves to a fresh one
  // where no older log can satisfy the search.
  ASSERT_EQ(0, chdir(dir));
  LogOpen();
  ThreadPoolAttr attr = SmallPoolAttr(1, 1);
  Start(attr);
  // The first 100 tokens fill the queue to the default limit and the last one belongs to the job
  // that is refused.
  std::vector<Token> tokens(101);
  for (int i = 0; i < 100; ++i) {
    PoolJob job = TokenJob(&tokens[i]);
    ASSERT_EQ(ThreadPoolSubmit(&pool_, &job, nullptr), 0) << i;
  }
  PoolJob extra = TokenJob(&tokens[100]);
  int id = 4242;
  // Capturing starts right before the refused call, so only output from that call can end up in
  // the comparison.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ThreadPoolSubmit(&pool_, &extra, &id), POOL_E_LIMIT);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Closed before the file is read back, so the search does not depend on log lines that are still
  // buffered.
  LogClose();
  std::ifstream in("YUpnpInfoFile.txt");
  std::stringstream log;
  log << in.rdbuf();
#if KORVANE_LOG_ENABLED
  EXPECT_NE(log.str().find("total jobs = 100, too many jobs\n"), std::string::npos) << log.str();
#endif
  // A refusal for the queue limit leaves the id as it was, unlike a refusal after shutdown, which
  // sets it to NO_JOB_ID.
  EXPECT_EQ(id, 4242);
  EXPECT_EQ(tokens[100].frees.load(), 0);  // the caller still owns a refused job's arg
  EXPECT_EQ(Stats(&pool_).pendingMed, 100);
  // The released worker and the destroy now race for the queue, so how many jobs run and how many
  // are freed differs between executions; only the sum is fixed, for example 3 runs and 97 frees.
  gate_.Open();
  ASSERT_EQ(ThreadPoolDestroy(&pool_), 0);
  started_ = false;
  int settled = 0;
  for (Token &t : tokens) settled += t.runs.load() + t.frees.load();
  EXPECT_EQ(settled, 100);  // each queued job either ran or was freed, once
}

TEST_F(BlockedPoolTest, QueuesRunHighThenMediumThenLowAndUnknownPriorityIsLow) {
  ThreadPoolAttr attr = SmallPoolAttr(1, 1);
  // Both limits are set far beyond the length of the test, since a job promoted for waiting too
  // long would change queues and upset the expected order.
  ThreadPoolAttrSetStarvationTimeout(&attr, 60000);
  ThreadPoolAttrSetIdleTimeout(&attr, 60000);
  Start(attr);
  RunLog log;
  // The last digit of a tag is the priority, the digit before it tells jobs of one queue apart: 2
  // and 22 are high, 1 and 11 medium, 0 low. Tag 5 gives priority 5, which lands in the low queue
  // behind 0.
  LoggedJob jobs[] = {{&log, 0}, {&log, 1}, {&log, 2}, {&log, 5}, {&log, 11}, {&log, 22}};
  for (LoggedJob &j : jobs) {
    PoolJob job;
    PoolJobInit(&job, RunLogged, &j);
    job.priority = j.tag % 10;  // 5 is set directly, bypassing PoolJobSetPriority
    ASSERT_EQ(ThreadPoolSubmit(&pool_, &job, nullptr), 0);
  }
  ThreadPoolStats s = Stats(&pool_);
  EXPECT_EQ(s.pendingLow, 2);
  EXPECT_EQ(s.pendingMed, 2);
  EXPECT_EQ(s.pendingHigh, 2);
  {
    // The queue is read directly, so the pool's mutex is held for the walk and released at the end
    // of the block, before the worker is let go.
    MutexGuard lock(&pool_.mutex);
    ListNode *second = LinkedList_next(&pool_.lowQueue, LinkedList_head(&pool_.lowQueue));
    ASSERT_NE(second, nullptr);
    // The odd priority is kept as given; it is only treated as low when the queue is chosen.
    EXPECT_EQ(static_cast<PoolJob *>(second->item)->priority, 5);
  }
  gate_.Open();
  // All six must be finished before the test returns: the jobs point to locals of this function,
  // while the pool lives on until TearDown.
  ASSERT_TRUE(Eventually([&] { return log.Size() == 6; }));
  // High, medium, low, and within each queue the order of submission, which is exactly reversed
  // between queues because the low job was submitted first.
  EXPECT_EQ(log.Tags(), (std::vector<int>{2, 22, 1, 11, 0, 5}));
}

// A job that waited longer than its queue's limit is accounted to that queue
// when it is promoted and again, whole wait included, to the queue it is
// taken from.
TEST(ThreadPoolPromotionTest, StarvedJobsMoveUpOneQueue) {
  // The last three numbers are how much each job counter must grow. A medium job is measured
  // against the starvation time-out, a low one against the idle time-out, which is why the third
  // row stays put although 60 ms is past its 20 ms. A job that moves is counted twice: the first
  // row adds 1 to medium on promotion and 1 to high when it is taken.
  struct Case {
    const char *what;
    int priority;
    int starvationMs;
    int idleMs;
    int jobsHigh, jobsMed, jobsLow;
  } const cases[] = {
      {"medium past starvation time-out", PRIORITY_MED, 20, 60000, 1, 1, 0},
      {"medium within starvation time-out", PRIORITY_MED, 60000, 60000, 0, 1, 0},
      {"low past starvation but within idle time-out", PRIORITY_LOW, 20, 60000, 0, 0, 1},
      {"low past idle time-out", PRIORITY_LOW, 60000, 20, 0, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ThreadPoolAttr attr = SmallPoolAttr(1, 1);
    ThreadPoolAttrSetStarvationTimeout(&attr, c.starvationMs);
    ThreadPoolAttrSetIdleTimeout(&attr, c.idleMs);
    ThreadPool pool;
    ASSERT_EQ(ThreadPoolCreate(&pool, &attr), 0);
    Gate gate;
    PoolJob hold;
    PoolJobInit(&hold, PassGate, &gate);
    PoolJobSetPriority(&hold, PRIORITY_HIGH);
    ASSERT_EQ(ThreadPoolSubmit(&pool, &hold, nullptr), 0);
    ASSERT_TRUE(gate.WaitForWaiting(1));
    // Taken after the holding job has left its queue, so that job's own count is already included
    // and cancels out in the differences below.
    ThreadPoolStats before = Stats(&pool);

    Token t;
    PoolJob job = TokenJob(&t, c.priority);
    ASSERT_EQ(ThreadPoolSubmit(&pool, &job, nullptr), 0);
    // Longer than the 20 ms limits and far below the 60000 ms ones, so each row falls clearly on
    // one side.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // past the short limits
    gate.Open();
    ASSERT_TRUE(Eventually([&] { return t.runs.load() == 1; }));
    ThreadPoolStats after = Stats(&pool);
    EXPECT_EQ(after.jobsHigh - before.jobsHigh, c.jobsHigh);
    EXPECT_EQ(after.jobsMed - before.jobsMed, c.jobsMed);
    EXPECT_EQ(after.jobsLow - before.jobsLow, c.jobsLow);
    if (c.jobsHigh == 1) {
      // The high queue is charged the whole wait of about 60 ms, not just the part after
      // promotion; comparing with the 20 ms limit leaves room for timing.
      EXPECT_GE(after.totalWaitHigh - before.totalWaitHigh, c.starvationMs);
    }
    ThreadPoolDestroy(&pool);
  }
}

// Keeps a persistent job, and with it the worker that took it, occupied until the gate opens.
void HoldPersistent(void *gate) { static_cast<Gate *>(gate)->Pass(); }

// With at most two threads, one may go to a persistent job and the other has to stay for ordinary
// work. A second persistent job would leave none, so it is refused.
TEST(ThreadPoolPersistentTest, TheLastOrdinaryWorkerIsNotGivenAway) {
  ThreadPoolAttr attr = SmallPoolAttr(1, 2);
  ThreadPool pool;
  ASSERT_EQ(ThreadPoolCreate(&pool, &attr), 0);
  Gate gate;
  PoolJob persistent;
  PoolJobInit(&persistent, HoldPersistent, &gate);
  int id = -1;
  ASSERT_EQ(ThreadPoolStartPersistent(&pool, &persistent, &id), 0);
  EXPECT_EQ(id, 0);
  ASSERT_TRUE(gate.WaitForWaiting(1));
  ThreadPoolStats s = Stats(&pool);
  // The persistent job occupies one thread and the pool keeps another for ordinary jobs, which
  // uses up the maximum of 2.
  EXPECT_EQ(s.totalThreads, 2);
  EXPECT_EQ(s.persistentThreads, 1);

  Token t;
  PoolJob second = TokenJob(&t);
  id = -1;
  EXPECT_EQ(ThreadPoolStartPersistent(&pool, &second, &id), POOL_E_LIMIT);
  // A refused persistent job sets the id to NO_JOB_ID, where an ordinary job refused for the queue
  // limit leaves it alone.
  EXPECT_EQ(id, NO_JOB_ID);
  // The ordinary worker still serves ordinary jobs.
  ASSERT_EQ(ThreadPoolSubmit(&pool, &second, nullptr), 0);
  EXPECT_TRUE(Eventually([&] { return t.runs.load() == 1; }));
  gate.Open();
  ASSERT_EQ(ThreadPoolDestroy(&pool), 0);
  // The same token went through a refusal and then a completed run, and neither may free the arg.
  EXPECT_EQ(t.frees.load(), 0);
}

// Offers made at the same moment must all reach a worker: none may replace
// another one that no worker has taken yet.
TEST(ThreadPoolPersistentTest, ConcurrentOffersAllRun) {
  // No upper limit on workers, so none of the 16 offers has a reason to be refused and each must
  // find a worker.
  ThreadPoolAttr attr = SmallPoolAttr(1, -1);
  ThreadPool pool;
  ASSERT_EQ(ThreadPoolCreate(&pool, &attr), 0);
  constexpr int kOffers = 16;
  std::vector<Token> tokens(kOffers);
  std::vector<std::thread> threads;
  std::atomic<int> accepted{0};
  for (int i = 0; i < kOffers; ++i) {
    // The index is captured by value because the loop changes it while the threads start; the rest
    // is shared by reference and outlives the joins.
    threads.emplace_back([&, i] {
      PoolJob job = TokenJob(&tokens[i]);
      if (ThreadPoolStartPersistent(&pool, &job, nullptr) == 0) accepted.fetch_add(1);
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(accepted.load(), kOffers);
  // Acceptance is counted by the submitting threads and runs by the workers, so the runs are
  // polled for. A job overwritten by another offer would stay at 0 and one taken twice would reach
  // 2.
  EXPECT_TRUE(Eventually([&] {
    for (Token &t : tokens)
      if (t.runs.load() != 1) return false;
    return true;
  }));
  ASSERT_EQ(ThreadPoolDestroy(&pool), 0);
  for (Token &t : tokens) EXPECT_EQ(t.frees.load(), 0);
}

// Offers that all arrive while the pool is at its thread limit and every
// worker is busy wait for one another; each must still keep the last
// ordinary worker back, judged when its turn comes, not when it arrived.
TEST(ThreadPoolPersistentTest, QueuedOffersKeepTheLastOrdinaryWorker) {
  ThreadPoolAttr attr = SmallPoolAttr(3, 3);
  ThreadPool pool;
  ASSERT_EQ(ThreadPoolCreate(&pool, &attr), 0);
  // Two gates, so the ordinary jobs can be released while the accepted persistent jobs go on
  // occupying their workers.
  Gate busy, held;
  PoolJob ordinary;
  PoolJobInit(&ordinary, PassGate, &busy);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ThreadPoolSubmit(&pool, &ordinary, nullptr), 0);
  ASSERT_TRUE(busy.WaitForWaiting(3));

  std::atomic<int> accepted{0}, refused{0};
  std::vector<std::thread> offers;
  for (int i = 0; i < 3; ++i) {
    offers.emplace_back([&] {
      PoolJob job;
      PoolJobInit(&job, PassGate, &held);
      int rc = ThreadPoolStartPersistent(&pool, &job, nullptr);
      (rc == 0 ? accepted : refused).fetch_add(1);
    });
  }
  ASSERT_TRUE(Eventually([&] {
    // A non-null pendingPersistent, read under the mutex, shows that an offer has been posted and
    // no worker has taken it yet.
    MutexGuard lock(&pool.mutex);
    return pool.pendingPersistent != nullptr;
  }));
  // Lets the other two offers reach their wait behind the first; the result
  // below does not depend on whether they did.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  busy.Open();
  for (auto &th : offers) th.join();
  // Of three workers, the first offer leaves two ordinary ones and the second leaves one; the
  // third would leave none, so it is the one refused.
  EXPECT_EQ(accepted.load(), 2);
  EXPECT_EQ(refused.load(), 1);
  // Skipped when the count is wrong: with all three workers given away, this job would find nobody
  // to run it and only add a long wait to a failure already reported.
  if (accepted.load() == 2) {
    Token t;
    PoolJob job = TokenJob(&t);
    ASSERT_EQ(ThreadPoolSubmit(&pool, &job, nullptr), 0);
    EXPECT_TRUE(Eventually([&] { return t.runs.load() == 1; }));
  }
  // Opened only after the probe job has run, so that job was served by the worker held back and
  // not by one that had finished its persistent job.
  held.Open();
  ASSERT_EQ(ThreadPoolDestroy(&pool), 0);
}

// A persistent job still on offer when the pool shuts down is not run and
// not freed: its submitter is told POOL_E_LIMIT and keeps the arg.
TEST(ThreadPoolPersistentTest, OfferPendingAtDestroyIsHandedBack) {
  ThreadPoolAttr attr = SmallPoolAttr(3, 3);
  ThreadPool pool;
  ASSERT_EQ(ThreadPoolCreate(&pool, &attr), 0);
  Gate gate;
  PoolJob hold;
  PoolJobInit(&hold, PassGate, &gate);
  // One persistent and two ordinary jobs occupy all three workers. Another persistent job would
  // still leave one ordinary worker, so the next offer is not refused at once but has to wait for
  // a free one.
  ASSERT_EQ(ThreadPoolStartPersistent(&pool, &hold, nullptr), 0);
  ASSERT_EQ(ThreadPoolSubmit(&pool, &hold, nullptr), 0);
  ASSERT_EQ(ThreadPoolSubmit(&pool, &hold, nullptr), 0);
  ASSERT_TRUE(gate.WaitForWaiting(3));

  Token t;
  std::atomic<int> result{-1};
  std::thread offer([&] {
    PoolJob job = TokenJob(&t);
    result = ThreadPoolStartPersistent(&pool, &job, nullptr);
  });
  ASSERT_TRUE(Eventually([&] {
    MutexGuard lock(&pool.mutex);
    return pool.pendingPersistent != nullptr;
  }));
  // Needs its own thread, because the destroy cannot return while the three jobs are still at the
  // gate.
  std::thread destroyer([&] { EXPECT_EQ(ThreadPoolDestroy(&pool), 0); });
  // Joined while the gate is still shut, which shows that the submitter gets its answer without
  // waiting for running jobs. Opening the gate first could free a worker to take the offer.
  offer.join();
  EXPECT_EQ(result.load(), POOL_E_LIMIT);
  gate.Open();
  destroyer.join();
  EXPECT_EQ(t.runs.load(), 0);
  EXPECT_EQ(t.frees.load(), 0);
}

void SubmitAgainOnFree(void *arg);

// Records what happens when a free function calls back into its pool. The fields are atomic
// because the free function and the test run on different threads.
struct Resubmitter {
  ThreadPool *pool;
  std::atomic<int> frees{0};
  std::atomic<int> resubmitResult{-1};
};

// Used as a job's free function, so it runs in the middle of a destroy. It can return only if the
// pool lets both calls through at that moment.
void SubmitAgainOnFree(void *arg) {
  auto *r = static_cast<Resubmitter *>(arg);
  // Counted before the resubmission, so seeing 1 here does not mean resubmitResult is set; a
  // reader has to wait for the destroy to end first.
  r->frees.fetch_add(1);
  PoolJob job;
  PoolJobInit(&job, Noop, nullptr);
  int id = 3;
  r->resubmitResult = ThreadPoolSubmit(r->pool, &job, &id);
  ThreadPoolStats s;
  ThreadPoolGetStats(r->pool, &s);  // must not deadlock either
}

TEST_F(BlockedPoolTest, DestroyFreesEachQueuedJobOnceAndRunsNone) {
  ThreadPoolAttr attr = SmallPoolAttr(1, 1);
  ThreadPoolAttrSetStarvationTimeout(&attr, 60000);
  Start(attr);
  std::vector<Token> tokens(30);
  for (size_t i = 0; i < tokens.size(); ++i) {
    // The index modulo 3 spreads the 30 jobs evenly, ten to each queue, so the destroy has to
    // empty all three.
    PoolJob job = TokenJob(&tokens[i], static_cast<int>(i % 3));
    ASSERT_EQ(ThreadPoolSubmit(&pool_, &job, nullptr), 0);
  }
  Token noFree;
  PoolJob bare;
  // This job has no free function, so the destroy must drop it without calling one.
  PoolJobInit(&bare, RunToken, &noFree);
  ASSERT_EQ(ThreadPoolSubmit(&pool_, &bare, nullptr), 0);
  Resubmitter r{&pool_};
  PoolJob reentrant;
  PoolJobInit(&reentrant, Noop, &r);
  PoolJobSetFreeFunc(&reentrant, SubmitAgainOnFree);
  ASSERT_EQ(ThreadPoolSubmit(&pool_, &reentrant, nullptr), 0);

  // Runs beside the test because the held job keeps the destroy from finishing. The frees below
  // must come while that job is still at the gate.
  std::thread destroyer([&] { EXPECT_EQ(ThreadPoolDestroy(&pool_), 0); });
  ASSERT_TRUE(Eventually([&] {
    for (Token &t : tokens)
      if (t.frees.load() == 0) return false;
    return r.frees.load() == 1;
  }));
  gate_.Open();  // the running job ends; destroy can finish
  destroyer.join();
  started_ = false;
  for (Token &t : tokens) {
    EXPECT_EQ(t.runs.load(), 0);
    EXPECT_EQ(t.frees.load(), 1);
  }
  EXPECT_EQ(noFree.runs.load(), 0);
  EXPECT_EQ(r.frees.load(), 1);
  EXPECT_EQ(r.resubmitResult.load(), POOL_E_LIMIT);

  // A destroyed pool refuses work without touching the job, and a second
  // destroy does nothing.
  Token late;
  PoolJob lateJob = TokenJob(&late);
  int id = 9;
  EXPECT_EQ(ThreadPoolSubmit(&pool_, &lateJob, &id), POOL_E_LIMIT);
  // After shutdown the id is set to NO_JOB_ID, replacing the 9 put there beforehand.
  EXPECT_EQ(id, NO_JOB_ID);
  EXPECT_EQ(ThreadPoolStartPersistent(&pool_, &lateJob, &id), POOL_E_LIMIT);
  EXPECT_EQ(late.frees.load() + late.runs.load(), 0);
  EXPECT_EQ(ThreadPoolDestroy(&pool_), 0);
}

// Counts the ordinary jobs running at once, holding each at the gate.
struct Concurrency {
  Gate *gate;
  std::atomic<int> now{0};
  // Highest value that now has reached; it only rises.
  std::atomic<int> most{0};
};

// Counts itself in, raises the high-water mark if needed, and counts itself out only after the
// gate, so jobs held there are included in now.
void RunCounted(void *arg) {
  auto *c = static_cast<Concurrency *>(arg);
  const int n = c->now.fetch_add(1) + 1;
  // A failed exchange reloads most, so the loop ends once another thread has stored a value at
  // least as high. With n = 1 and a stored 2, the exchange expecting 0 fails, most becomes 2 and
  // nothing is overwritten.
  int most = c->most.load();
  while (n > most && !c->most.compare_exchange_weak(most, n)) {
  }
  c->gate->Pass();
  c->now.fetch_sub(1);
}

// Reserved jobs run while every worker is busy and the queue is full, are
// never refused for the limit, and do not widen the pool for ordinary jobs:
// those still see the same worker limit, queue limit and refusals.
TEST(ThreadPoolReservedTest, RunBesideAFullPoolWithoutWideningIt) {
  ThreadPool pool;
  ThreadPoolAttr attr = SmallPoolAttr(1, 2);
  ThreadPoolAttrSetMaxPendingJobs(&attr, 3);
  ThreadPoolAttrSetJobsPerWorker(&attr, 1);
  // The waiting medium jobs stay in their queue however long the reserved
  // ones take on a loaded machine (not moved up after the starvation time).
  ThreadPoolAttrSetStarvationTimeout(&attr, 3600 * 1000);
  ASSERT_EQ(ThreadPoolCreate(&pool, &attr), 0);
  Gate gate;
  Concurrency counted{&gate};
  PoolJob job;
  PoolJobInit(&job, RunCounted, &counted);
  // Two jobs take both ordinary workers and, once those are at the gate, three more fill the
  // queue. The sixth is therefore refused, and its id stays 77.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(ThreadPoolSubmit(&pool, &job, nullptr), 0) << i;
  ASSERT_TRUE(gate.WaitForWaiting(2));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ThreadPoolSubmit(&pool, &job, nullptr), 0) << i;
  int id = 77;
  EXPECT_EQ(ThreadPoolSubmit(&pool, &job, &id), POOL_E_LIMIT);
  EXPECT_EQ(id, 77);

  std::vector<Token> reserved(2 * JOB_CACHE_LIMIT);
  int lastId = -1;
  for (Token &t : reserved) {
    PoolJob r = TokenJob(&t, 7);  // the priority is not used
    ASSERT_EQ(ThreadPoolSubmitReserved(&pool, &r, &id), 0);
    EXPECT_GT(id, lastId);
    lastId = id;
  }
  // The gate is still shut, so both ordinary workers are stuck and these runs can only come from
  // the reserve.
  EXPECT_TRUE(Eventually([&] {
    for (Token &t : reserved)
      if (t.runs.load() != 1) return false;
    return true;
  }));
  const ThreadPoolStats s = Stats(&pool);
  EXPECT_EQ(s.pendingMed, 3);  // the ordinary jobs still wait for their workers
  EXPECT_LE(s.maxThreadsUsed, 2 + POOL_RESERVED_WORKERS);
  // Had a reserve worker picked up one of the three waiting ordinary jobs, this would have reached
  // 3.
  EXPECT_EQ(counted.most.load(), 2);
  EXPECT_EQ(ThreadPoolSubmit(&pool, &job, nullptr), POOL_E_LIMIT);

  gate.Open();
  // Once the gate is open, the three waiting jobs are taken too; the high-water mark must still be
  // 2 afterwards.
  EXPECT_TRUE(Eventually([&] { return Stats(&pool).pendingMed == 0; }));
  EXPECT_EQ(counted.most.load(), 2);
  EXPECT_EQ(ThreadPoolDestroy(&pool), 0);
  for (Token &t : reserved) EXPECT_EQ(t.frees.load(), 0);
}

// Holds the one ordinary worker of pool at ordinary and its reserve
// workers at reserve.
void HoldEveryWorker(ThreadPool *pool, Gate *ordinary, Gate *reserve) {
  PoolJob hold;
  PoolJobInit(&hold, PassGate, ordinary);
  // The ordinary worker is occupied first. Reserved jobs are taken ahead of the queues, so a free
  // ordinary worker could otherwise pick one up and end at the wrong gate.
  ASSERT_EQ(ThreadPoolSubmit(pool, &hold, nullptr), 0);
  ASSERT_TRUE(ordinary->WaitForWaiting(1));
  PoolJobInit(&hold, PassGate, reserve);
  for (int i = 0; i < POOL_RESERVED_WORKERS; ++i)
    ASSERT_EQ(ThreadPoolSubmitReserved(pool, &hold, nullptr), 0);
  // All reserve workers must be inside before the caller submits more, or one of them would take
  // that job instead of leaving it queued.
  ASSERT_TRUE(reserve->WaitForWaiting(POOL_RESERVED_WORKERS));
  EXPECT_EQ(Stats(pool).totalThreads, 1 + POOL_RESERVED_WORKERS);
}

TEST(ThreadPoolReservedTest, ReservedJobsAreTakenBeforeEveryQueue) {
  ThreadPool pool;
  ThreadPoolAttr attr = SmallPoolAttr(1, 1);
  ASSERT_EQ(ThreadPoolCreate(&pool, &attr), 0);
  Gate ordinary, reserve;
  HoldEveryWorker(&pool, &ordinary, &reserve);
  RunLog log;
  // The tags are characters stored as ints, which keeps the expected order readable.
  LoggedJob high{&log, 'H'}, first{&log, '1'}, second{&log, '2'};
  PoolJob h, r1, r2;
  PoolJobInit(&h, RunLogged, &high);
  PoolJobSetPriority(&h, PRIORITY_HIGH);
  PoolJobInit(&r1, RunLogged, &first);
  PoolJobInit(&r2, RunLogged, &second);
  // The high job goes in first, so if the reserved ones still run before it, that is due to their
  // precedence and not to the order of submission.
  ASSERT_EQ(ThreadPoolSubmit(&pool, &h, nullptr), 0);
  ASSERT_EQ(ThreadPoolSubmitReserved(&pool, &r1, nullptr), 0);
  ASSERT_EQ(ThreadPoolSubmitReserved(&pool, &r2, nullptr), 0);
  EXPECT_EQ(Stats(&pool).pendingHigh, 3);  // reserved jobs are counted as high
  EXPECT_EQ(Stats(&pool).totalThreads, 1 + POOL_RESERVED_WORKERS);  // no worker beyond the reserve
  // With the reserve gate shut, a single worker runs all three jobs, so the log shows the order in
  // which they were taken.
  ordinary.Open();  // the ordinary worker alone goes on
  EXPECT_TRUE(Eventually([&] { return log.Size() == 3; }));
  EXPECT_EQ(log.Tags(), (std::vector<int>{'1', '2', 'H'}));
  reserve.Open();
  EXPECT_EQ(ThreadPoolDestroy(&pool), 0);
}

TEST(ThreadPoolReservedTest, DestroyFreesEachQueuedReservedJobOnceAndRunsNone) {
  ThreadPool pool;
  ThreadPoolAttr attr = SmallPoolAttr(1, 1);
  ASSERT_EQ(ThreadPoolCreate(&pool, &attr), 0);
  Gate ordinary, reserve;
  HoldEveryWorker(&pool, &ordinary, &reserve);
  std::vector<Token> tokens(3);
  for (Token &t : tokens) {
    PoolJob job = TokenJob(&t);
    ASSERT_EQ(ThreadPoolSubmitReserved(&pool, &job, nullptr), 0);
  }
  // Both gates are still shut, so the destroy blocks on the held jobs and needs its own thread;
  // the queued reserved jobs must be freed before those end.
  std::thread destroyer([&] { EXPECT_EQ(ThreadPoolDestroy(&pool), 0); });
  EXPECT_TRUE(Eventually([&] {
    for (Token &t : tokens)
      if (t.frees.load() == 0) return false;
    return true;
  }));
  ordinary.Open();
  reserve.Open();
  destroyer.join();
  for (Token &t : tokens) {
    EXPECT_EQ(t.runs.load(), 0);
    EXPECT_EQ(t.frees.load(), 1);
  }
  Token late;
  PoolJob lateJob = TokenJob(&late);
  int id = 9;
  EXPECT_EQ(ThreadPoolSubmitReserved(&pool, &lateJob, &id), POOL_E_LIMIT);
  EXPECT_EQ(id, NO_JOB_ID);
  EXPECT_EQ(late.runs.load() + late.frees.load(), 0);
}

// Grows the pool from 2 to 5 workers by holding jobs one after another, then lets it go idle with
// a 50 ms time-out and expects it back at 2.
TEST(ThreadPoolWorkersTest, GrowsWithDemandAndShrinksToMinimumWhenIdle) {
  ThreadPoolAttr attr = SmallPoolAttr(2, 5);
  ThreadPoolAttrSetJobsPerWorker(&attr, 1);
  ThreadPoolAttrSetIdleTimeout(&attr, 50);
  ThreadPool pool;
  ASSERT_EQ(ThreadPoolCreate(&pool, &attr), 0);
  EXPECT_EQ(Stats(&pool).totalThreads, 2);
  Gate gate;
  PoolJob hold;
  PoolJobInit(&hold, PassGate, &gate);
  // One at a time, so that each new job finds every worker busy.
  for (int i = 1; i <= 5; ++i) {
    ASSERT_EQ(ThreadPoolSubmit(&pool, &hold, nullptr), 0);
    ASSERT_TRUE(gate.WaitForWaiting(i));
  }
  // All five permitted workers are held, so these two cannot start a sixth and stay pending.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(ThreadPoolSubmit(&pool, &hold, nullptr), 0);
  ThreadPoolStats busy = Stats(&pool);
  EXPECT_EQ(busy.totalThreads, 5);
  EXPECT_EQ(busy.maxThreadsUsed, 5);
  EXPECT_EQ(busy.workerThreads, 5);
  EXPECT_EQ(busy.pendingMed, 2);
  gate.Open();
  // Three workers time out idle while the two that stay may still be
  // finishing the last jobs on a loaded machine: wait for both.
  EXPECT_TRUE(Eventually([&] {
    ThreadPoolStats s = Stats(&pool);
    return s.totalThreads == 2 && s.workerThreads == 0;
  }));
  ThreadPoolStats idle = Stats(&pool);
  // The maximum is a high-water mark and does not follow the pool down; jobsMed counts the five
  // held jobs plus the two queued ones.
  EXPECT_EQ(idle.maxThreadsUsed, 5);
  EXPECT_EQ(idle.workerThreads, 0);
  EXPECT_EQ(idle.jobsMed, 7);
  ASSERT_EQ(ThreadPoolDestroy(&pool), 0);
}

TEST(ThreadPoolStatsTest, DestroyedPoolKeepsItsLastStatistics) {
  ThreadPoolAttr attr = SmallPoolAttr(1, 3);
  ThreadPool pool;
  ASSERT_EQ(ThreadPoolCreate(&pool, &attr), 0);
  std::vector<Token> tokens(3);
  for (size_t i = 0; i < tokens.size(); ++i) {
    // Index 0, 1 and 2 as priority puts one job in each queue, which is why the three job counters
    // are expected to be 1 each.
    PoolJob job = TokenJob(&tokens[i], static_cast<int>(i));
    ASSERT_EQ(ThreadPoolSubmit(&pool, &job, nullptr), 0);
  }
  ASSERT_TRUE(Eventually([&] { return tokens[0].runs + tokens[1].runs + tokens[2].runs == 3; }));
  ASSERT_EQ(ThreadPoolDestroy(&pool), 0);

  ThreadPoolStats s;
  // Filled with a nonzero pattern, so a field that ThreadPoolGetStats left unwritten would not
  // pass for a zero.
  memset(&s, 0x5a, sizeof s);
  ASSERT_EQ(ThreadPoolGetStats(&pool, &s), 0);
  EXPECT_EQ(s.jobsLow, 1);
  EXPECT_EQ(s.jobsMed, 1);
  EXPECT_EQ(s.jobsHigh, 1);
  // With a single high job, the average is the total divided by 1.
  EXPECT_EQ(s.avgWaitHigh, s.totalWaitHigh);
  EXPECT_EQ(s.totalThreads, 0);
  EXPECT_EQ(s.persistentThreads, 0);
  EXPECT_EQ(s.idleThreads, 0);
  EXPECT_EQ(s.workerThreads, 0);
  EXPECT_GE(s.maxThreadsUsed, 1);
  EXPECT_EQ(s.pendingHigh + s.pendingMed + s.pendingLow, 0);
}

// A job of the pool reading its statistics while the pool is destroyed (the
// SSDP queue asks whether its pool is congested) reads them under the
// pool's mutex, never beside the workers that are leaving: a ThreadSanitizer
// build reports the race otherwise.
struct StatsReader {
  ThreadPool *pool;
  std::atomic<bool> started{false};
  std::atomic<int> readsWhileStopping{0};
};

void ReadStatsUntilStopped(void *arg) {
  auto *reader = static_cast<StatsReader *>(arg);
  // Announced before the first read, so the test starts the destroy only when this job is already
  // running; a job still queued would be freed without running.
  reader->started = true;
  ThreadPoolStats s;
  // Until the shutdown has begun, then on while the other workers leave.
  while (__atomic_load_n(&reader->pool->shuttingDown, __ATOMIC_ACQUIRE) == POOL_RUNNING)
    ASSERT_EQ(ThreadPoolGetStats(reader->pool, &s), 0);
  for (int i = 0; i < 2000; ++i) {
    // A failed assertion returns from this function, which leaves readsWhileStopping below 2000
    // and shows up in the test as well.
    ASSERT_EQ(ThreadPoolGetStats(reader->pool, &s), 0);
    reader->readsWhileStopping.fetch_add(1);
  }
}

TEST(ThreadPoolStatsTest, AJobReadsTheStatisticsWhileThePoolIsDestroyed) {
  // Four workers from the start, so three others are leaving while the fourth keeps reading.
  ThreadPoolAttr attr = SmallPoolAttr(4, 4);
  ThreadPool pool;
  ASSERT_EQ(ThreadPoolCreate(&pool, &attr), 0);
  StatsReader reader;
  reader.pool = &pool;
  PoolJob job;
  PoolJobInit(&job, ReadStatsUntilStopped, &reader);
  ASSERT_EQ(ThreadPoolSubmit(&pool, &job, nullptr), 0);
  ASSERT_TRUE(Eventually([&] { return reader.started.load(); }));
  // The destroy waits for the reading job, so the count is final afterwards and reader is no
  // longer used by a worker.
  ASSERT_EQ(ThreadPoolDestroy(&pool), 0);
  EXPECT_EQ(reader.readsWhileStopping, 2000);
  ThreadPoolStats s;
  ASSERT_EQ(ThreadPoolGetStats(&pool, &s), 0);
  EXPECT_EQ(s.totalThreads, 0);
}

TEST(ThreadPoolStatsTest, PrintsEveryLine) {
  // The remaining fields are zeroed, and those printed get values that differ from one another, so
  // two lines with their fields swapped would be noticed.
  ThreadPoolStats s{};
  s.totalWaitHigh = 30;
  s.jobsHigh = 3;
  s.avgWaitHigh = 10;
  s.avgWaitMed = 2.5;
  s.avgWaitLow = 0;
  s.pendingHigh = 1;
  s.pendingMed = 2;
  s.pendingLow = 3;
  s.maxThreadsUsed = 4;
  s.workerThreads = 5;
  s.persistentThreads = 6;
  s.idleThreads = 7;
  s.totalThreads = 8;
  s.totalWorkTime = 9;
  s.totalIdleTime = 1.5;
  testing::internal::CaptureStdout();
  ThreadPoolPrintStats(&s);
  // Pushes out what stdio still buffers before the capture ends, or the tail of the text could be
  // missing from it.
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  // The first line carries the time and changes with each execution, so only its beginning is
  // compared. Without a newline, find gives npos, adding 1 wraps to 0, first is empty and the next
  // check fails.
  std::string first = out.substr(0, out.find('\n') + 1);
  EXPECT_EQ(first.rfind("ThreadPoolStats at Time: ", 0), 0u) << first;
  // Everything after the time line is compared exactly, so a change of wording, spacing or order
  // fails here. The fractional values appear with six decimals, as in 2.5 printed as 2.500000.
  EXPECT_EQ(out.substr(first.size()),
            "High Jobs pending: 1\n"
            "Med Jobs Pending: 2\n"
            "Low Jobs Pending: 3\n"
            "Average Wait in High Priority Q in milliseconds: 10.000000\n"
            "Average Wait in Med Priority Q in milliseconds: 2.500000\n"
            "Averate Wait in Low Priority Q in milliseconds: 0.000000\n"
            "Max Threads Active: 4\n"
            "Current Worker Threads: 5\n"
            "Current Persistent Threads: 6\n"
            "Current Idle Threads: 7\n"
            "Total Threads : 8\n"
            "Total Time spent Working in seconds: 9.000000\n"
            "Total Time spent Idle in seconds : 1.500000\n");
}

}  // namespace
