// Timer thread: immediate and ordered firing, removal, refusal and stop,
// also with a hundred thousand entries pending.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <ctime>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mutex_guard.h"
#include "sync_helpers.h"
#include "thread_pool.h"
#include "timer_thread.h"

namespace {

using namespace threadutil_test;

class TimerTest : public ::testing::Test {
 protected:
  // The timer takes one worker for good; the second runs the due jobs.
  void StartTimer(int maxWorkers = 4, int maxPendingJobs = 100) {
    ThreadPoolAttr attr = SmallPoolAttr(2, maxWorkers);
    ThreadPoolAttrSetMaxPendingJobs(&attr, maxPendingJobs);
    ASSERT_EQ(ThreadPoolCreate(&pool_, &attr), 0);
    ASSERT_EQ(TimerThreadStart(&timer_, &pool_), 0);
    running_ = true;
  }
  void TearDown() override {
    if (!running_) return;
    EXPECT_EQ(TimerThreadStop(&timer_), 0);
    EXPECT_EQ(ThreadPoolDestroy(&pool_), 0);
  }

  ThreadPool pool_;
  TimerThread timer_{};
  bool running_ = false;
};

// Ids of the pending entries, in the order they will be handed over.
std::vector<int> PendingIds(TimerThread *timer) {
  std::vector<int> ids;
  TimerThreadVisitPending(
      timer,
      [](const TimerEntry *e, void *c) { static_cast<std::vector<int> *>(c)->push_back(e->id); },
      &ids);
  return ids;
}

TEST(TimerArgsTest, NullArguments) {
  ThreadPool pool;
  ASSERT_EQ(ThreadPoolCreate(&pool, nullptr), 0);
  TimerThread timer{};
  PoolJob job;
  PoolJobInit(&job, Noop, nullptr);
  EXPECT_EQ(TimerThreadStart(nullptr, &pool), EINVAL);
  EXPECT_EQ(TimerThreadStart(&timer, nullptr), EINVAL);
  EXPECT_EQ(TimerThreadSchedule(nullptr, 0, TIMER_RELATIVE, &job, TIMER_SHORT_TERM, nullptr),
            EINVAL);
  EXPECT_EQ(TimerThreadSchedule(&timer, 0, TIMER_RELATIVE, nullptr, TIMER_SHORT_TERM, nullptr),
            EINVAL);
  EXPECT_EQ(TimerThreadRemove(nullptr, 0, nullptr), EINVAL);
  EXPECT_EQ(TimerThreadStop(nullptr), EINVAL);
  // A timer that never ran refuses work and stops without effect.
  int id = 5;
  EXPECT_EQ(TimerThreadSchedule(&timer, 0, TIMER_RELATIVE, &job, TIMER_SHORT_TERM, &id),
            POOL_E_LIMIT);
  EXPECT_EQ(id, NO_EVENT_ID);
  EXPECT_EQ(TimerThreadRemove(&timer, 0, nullptr), POOL_E_LIMIT);
  EXPECT_EQ(TimerThreadStop(&timer), 0);
  EXPECT_EQ(ThreadPoolDestroy(&pool), 0);
}

TEST_F(TimerTest, DueEntriesRunAtOnce) {
  StartTimer();
  struct Case {
    const char *what;
    int64_t time;
    int kind;
    int duration;
  } const cases[] = {
      {"relative 0", 0, TIMER_RELATIVE, TIMER_SHORT_TERM},
      {"relative negative", -30, TIMER_RELATIVE, TIMER_SHORT_TERM},
      {"any non-zero kind is relative", 0, 7, TIMER_SHORT_TERM},
      {"absolute in the past", static_cast<int64_t>(std::time(nullptr)) - 100, TIMER_ABSOLUTE,
       TIMER_SHORT_TERM},
      {"absolute 0", 0, TIMER_ABSOLUTE, TIMER_SHORT_TERM},
      {"persistent", 0, TIMER_RELATIVE, TIMER_PERSISTENT},
  };
  int lastId = -1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Token t;
    PoolJob job = TokenJob(&t);
    int id = -1;
    ASSERT_EQ(TimerThreadSchedule(&timer_, c.time, c.kind, &job, c.duration, &id), 0);
    EXPECT_GT(id, lastId);
    lastId = id;
    EXPECT_TRUE(Eventually([&] { return t.runs.load() == 1; }));
    EXPECT_EQ(t.frees.load(), 0);
    // Once handed to the pool it can no longer be removed.
    EXPECT_EQ(TimerThreadRemove(&timer_, id, nullptr), POOL_E_LIMIT);
  }
}

// A relative delay counts from the moment of scheduling, not from the start
// of the calendar second: one second ahead never runs sooner than a second
// later, wherever in the second it was scheduled.
TEST_F(TimerTest, RelativeEntryRunsNoSoonerThanItsDelay) {
  StartTimer();
  struct Ran {
    std::atomic<int64_t> at_ns{0};
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Ran ran;
    PoolJob job;
    PoolJobInit(
        &job,
        [](void *arg) {
          static_cast<Ran *>(arg)->at_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               std::chrono::steady_clock::now().time_since_epoch())
                                               .count();
        },
        &ran);
    // Spread the rounds over the second.
    std::this_thread::sleep_for(std::chrono::milliseconds(330));
    const auto scheduled = std::chrono::steady_clock::now();
    ASSERT_EQ(TimerThreadSchedule(&timer_, 1, TIMER_RELATIVE, &job, TIMER_SHORT_TERM, nullptr), 0);
    ASSERT_TRUE(Eventually([&] { return ran.at_ns.load() != 0; }));
    const auto waited = std::chrono::nanoseconds(ran.at_ns.load()) - scheduled.time_since_epoch();
    // The calendar and the steady clock may differ by a little.
    EXPECT_GE(waited, std::chrono::milliseconds(995));
  }
}

// The order of hand-over is the order of the pending entries (two due jobs
// handed over at once may run side by side on a worker and a reserve
// worker, so the order they run in tells nothing; and an entry due within
// the second could be handed over before the next one is scheduled).
TEST_F(TimerTest, LaterScheduledEntryOfTheSameSecondRunsFirst) {
  StartTimer();
  Token t;
  PoolJob job = TokenJob(&t);
  const int64_t when = static_cast<int64_t>(std::time(nullptr)) + 3600;
  int ids[3];
  for (int &id : ids)
    ASSERT_EQ(TimerThreadSchedule(&timer_, when, TIMER_ABSOLUTE, &job, TIMER_SHORT_TERM, &id), 0);
  int later;
  ASSERT_EQ(TimerThreadSchedule(&timer_, when + 1, TIMER_ABSOLUTE, &job, TIMER_SHORT_TERM, &later),
            0);
  EXPECT_EQ(PendingIds(&timer_), (std::vector<int>{ids[2], ids[1], ids[0], later}));
  EXPECT_EQ(TimerThreadStop(&timer_), 0);
  EXPECT_EQ(t.frees.load(), 4);
}

TEST_F(TimerTest, EntriesAreKeptInTimeOrder) {
  StartTimer();
  Token t;
  PoolJob job = TokenJob(&t);
  int64_t base = static_cast<int64_t>(std::time(nullptr)) + 3600;
  const int64_t offsets[] = {30, 10, 20, 10, 40, 0};
  std::vector<int> ids;
  for (int64_t off : offsets) {
    int id;
    ASSERT_EQ(TimerThreadSchedule(&timer_, base + off, TIMER_ABSOLUTE, &job, TIMER_SHORT_TERM, &id),
              0);
    ids.push_back(id);
  }
  std::vector<int> order = PendingIds(&timer_);
  EXPECT_EQ(order, (std::vector<int>{ids[5], ids[3], ids[1], ids[2], ids[0], ids[4]}));
  EXPECT_EQ(t.runs.load(), 0);
  // The pending entries point at t: they are released while it lives.
  EXPECT_EQ(TimerThreadStop(&timer_), 0);
  EXPECT_EQ(t.frees.load(), 6);
}

TEST_F(TimerTest, RemoveGivesThePendingJobBack) {
  StartTimer();
  Token t;
  PoolJob job = TokenJob(&t);
  int id = -1;
  ASSERT_EQ(TimerThreadSchedule(&timer_, 3600, TIMER_RELATIVE, &job, TIMER_SHORT_TERM, &id), 0);
  PoolJob back{};
  EXPECT_EQ(TimerThreadRemove(&timer_, id, &back), 0);
  EXPECT_EQ(back.arg, &t);
  EXPECT_EQ(back.freeFunc, &FreeToken);
  EXPECT_EQ(TimerThreadRemove(&timer_, id, &back), POOL_E_LIMIT);
  EXPECT_EQ(TimerThreadRemove(&timer_, id + 100, nullptr), POOL_E_LIMIT);
  EXPECT_EQ(TimerThreadRemove(&timer_, -1, nullptr), POOL_E_LIMIT);
  EXPECT_EQ(TimerThreadStop(&timer_), 0);
  EXPECT_EQ(t.runs.load() + t.frees.load(), 0);
}

// A due job is never dropped: with every ordinary worker busy and the
// pool's queue full, so that the pool refuses the application's jobs, the
// timer's job still runs, on a worker of the reserve, and the queued
// ordinary job does not jump onto that worker.
TEST_F(TimerTest, DueJobRunsWhileThePoolRefusesOrdinaryJobs) {
  StartTimer(2, 1);  // one ordinary worker, one queued job at most
  Gate gate;
  PoolJob hold;
  PoolJobInit(&hold, PassGate, &gate);
  ASSERT_EQ(ThreadPoolSubmit(&pool_, &hold, nullptr), 0);
  ASSERT_TRUE(gate.WaitForWaiting(1));
  Token queued, refused, due;
  PoolJob q = TokenJob(&queued);
  ASSERT_EQ(ThreadPoolSubmit(&pool_, &q, nullptr), 0);
  PoolJob r = TokenJob(&refused);
  EXPECT_EQ(ThreadPoolSubmit(&pool_, &r, nullptr), POOL_E_LIMIT);

  for (int i = 0; i < 2; ++i) {
    PoolJob d = TokenJob(&due);
    ASSERT_EQ(TimerThreadSchedule(&timer_, 0, TIMER_RELATIVE, &d, TIMER_SHORT_TERM, nullptr), 0);
  }
  EXPECT_TRUE(Eventually([&] { return due.runs.load() == 2; }));
  EXPECT_EQ(due.frees.load(), 0);
  EXPECT_EQ(queued.runs.load(), 0);  // still waiting for the ordinary worker
  EXPECT_LE(Stats(&pool_).maxThreadsUsed, 2 + POOL_RESERVED_WORKERS);
  gate.Open();
  EXPECT_TRUE(Eventually([&] { return queued.runs.load() == 1; }));
  EXPECT_EQ(refused.runs.load() + refused.frees.load(), 0);
}

// A job held at a gate, which counts once it has passed it (the gate is
// not touched after that).
struct GatedRun {
  Gate gate;
  std::atomic<int> passed{0};
};

void PassGateAndCount(void *arg) {
  auto *g = static_cast<GatedRun *>(arg);
  g->gate.Pass();
  g->passed.fetch_add(1);
}

// A persistent entry the pool cannot start (its last ordinary worker is
// never given away) is offered again until a worker can be had.
TEST_F(TimerTest, RefusedPersistentEntryIsOfferedAgainUntilItStarts) {
  StartTimer(2);  // the timer and one ordinary worker: a persistent job is refused
  GatedRun held;
  PoolJob persistent;
  PoolJobInit(&persistent, PassGateAndCount, &held);
  ASSERT_EQ(TimerThreadSchedule(&timer_, 0, TIMER_RELATIVE, &persistent, TIMER_PERSISTENT, nullptr),
            0);
  // Pending again after each refusal, so later entries still run.
  Token other;
  PoolJob job = TokenJob(&other);
  ASSERT_EQ(TimerThreadSchedule(&timer_, 0, TIMER_RELATIVE, &job, TIMER_SHORT_TERM, nullptr), 0);
  EXPECT_TRUE(Eventually([&] { return other.runs.load() == 1; }));
  // Room for it: the pool may now start a second ordinary worker.
  {
    MutexGuard lock(&pool_.mutex);
    pool_.attr.maxWorkers = 3;
  }
  EXPECT_TRUE(held.gate.WaitForWaiting(1));
  held.gate.Open();
  EXPECT_TRUE(Eventually([&] { return held.passed.load() == 1; }));
}

struct ScheduleAfterGate {
  Gate *gate;
  TimerThread *timer;
  std::atomic<int> result{-1};
};

void PassGateThenSchedule(void *arg) {
  auto *s = static_cast<ScheduleAfterGate *>(arg);
  s->gate->Pass();
  PoolJob job;
  PoolJobInit(&job, Noop, nullptr);
  s->result = TimerThreadSchedule(s->timer, 3600, TIMER_RELATIVE, &job, TIMER_SHORT_TERM, nullptr);
}

// A persistent entry that has to wait for a free worker must not keep the
// timer locked meanwhile: the busy workers may need the timer to finish.
TEST_F(TimerTest, PersistentHandOffWaitingForAWorkerLeavesTheTimerUsable) {
  StartTimer(3);  // the timer and two ordinary workers
  Gate gate;
  ScheduleAfterGate a{&gate, &timer_}, b{&gate, &timer_};
  PoolJob ja, jb;
  PoolJobInit(&ja, PassGateThenSchedule, &a);
  PoolJobInit(&jb, PassGateThenSchedule, &b);
  ASSERT_EQ(ThreadPoolSubmit(&pool_, &ja, nullptr), 0);
  ASSERT_EQ(ThreadPoolSubmit(&pool_, &jb, nullptr), 0);
  ASSERT_TRUE(gate.WaitForWaiting(2));

  Token t;
  PoolJob persistent = TokenJob(&t);
  ASSERT_EQ(TimerThreadSchedule(&timer_, 0, TIMER_RELATIVE, &persistent, TIMER_PERSISTENT, nullptr),
            0);
  ASSERT_TRUE(Eventually([&] {
    MutexGuard lock(&pool_.mutex);
    return pool_.pendingPersistent != nullptr;
  }));
  gate.Open();
  EXPECT_TRUE(Eventually([&] { return a.result.load() == 0 && b.result.load() == 0; }));
  EXPECT_TRUE(Eventually([&] { return t.runs.load() == 1; }));
}

struct ScheduleOnFree {
  TimerThread *timer;
  std::atomic<int> frees{0};
  std::atomic<int> result{-1};
};

void ScheduleAgainOnFree(void *arg) {
  auto *s = static_cast<ScheduleOnFree *>(arg);
  s->frees.fetch_add(1);
  PoolJob job;
  PoolJobInit(&job, Noop, nullptr);
  s->result = TimerThreadSchedule(s->timer, 0, TIMER_RELATIVE, &job, TIMER_SHORT_TERM, nullptr);
}

TEST_F(TimerTest, StopFreesEveryPendingEntryOnceAndRunsNone) {
  StartTimer();
  std::vector<Token> tokens(3);
  for (size_t i = 0; i < tokens.size(); ++i) {
    PoolJob job = TokenJob(&tokens[i]);
    ASSERT_EQ(TimerThreadSchedule(&timer_, 600 + static_cast<int>(i), TIMER_RELATIVE, &job,
                                  TIMER_SHORT_TERM, nullptr),
              0);
  }
  ScheduleOnFree again{&timer_};
  PoolJob reentrant;
  PoolJobInit(&reentrant, Noop, &again);
  PoolJobSetFreeFunc(&reentrant, ScheduleAgainOnFree);
  ASSERT_EQ(
      TimerThreadSchedule(&timer_, 600, TIMER_RELATIVE, &reentrant, TIMER_SHORT_TERM, nullptr), 0);

  EXPECT_EQ(TimerThreadStop(&timer_), 0);
  for (Token &t : tokens) {
    EXPECT_EQ(t.frees.load(), 1);
    EXPECT_EQ(t.runs.load(), 0);
  }
  EXPECT_EQ(again.frees.load(), 1);
  EXPECT_EQ(again.result.load(), POOL_E_LIMIT);
  // The timer's worker is given back once its job has returned, which may be
  // just after TimerThreadStop: the stop waits for the timer thread to
  // finish its loop, not for the pool to book the worker idle.
  EXPECT_TRUE(Eventually([&] { return Stats(&pool_).persistentThreads == 0; }));

  // A stopped timer refuses work; the caller keeps the arg.
  Token late;
  PoolJob job = TokenJob(&late);
  int id = 1;
  EXPECT_EQ(TimerThreadSchedule(&timer_, 0, TIMER_RELATIVE, &job, TIMER_SHORT_TERM, &id),
            POOL_E_LIMIT);
  EXPECT_EQ(id, NO_EVENT_ID);
  EXPECT_EQ(TimerThreadRemove(&timer_, 0, nullptr), POOL_E_LIMIT);
  EXPECT_EQ(TimerThreadStop(&timer_), 0);
  EXPECT_EQ(late.frees.load() + late.runs.load(), 0);

  // It can be started again.
  ASSERT_EQ(TimerThreadStart(&timer_, &pool_), 0);
  Token again2;
  PoolJob job2 = TokenJob(&again2);
  ASSERT_EQ(TimerThreadSchedule(&timer_, 0, TIMER_RELATIVE, &job2, TIMER_SHORT_TERM, nullptr), 0);
  EXPECT_TRUE(Eventually([&] { return again2.runs.load() == 1; }));
}

// The order entries are handed over in: earlier time first, and in one
// second the later scheduled first.
struct Scheduled {
  int64_t time;
  size_t index;  // order of scheduling
};
bool HandedOverBefore(const Scheduled &a, const Scheduled &b) {
  if (a.time != b.time) return a.time < b.time;
  return a.index > b.index;
}

constexpr size_t kManyEntries = 100000;

TEST_F(TimerTest, ManyEntriesKeepTheirOrderAndAreRemovedById) {
  StartTimer();
  std::vector<Token> tokens(kManyEntries);
  std::vector<Scheduled> scheduled;
  std::vector<int> ids;
  std::minstd_rand random(7);
  const int64_t base = static_cast<int64_t>(std::time(nullptr)) + 3600;
  for (size_t i = 0; i < kManyEntries; ++i) {
    // 1000 distinct seconds: many entries share one.
    const int64_t when = base + static_cast<int64_t>(random() % 1000);
    PoolJob job = TokenJob(&tokens[i]);
    int id = -1;
    ASSERT_EQ(TimerThreadSchedule(&timer_, when, TIMER_ABSOLUTE, &job, TIMER_SHORT_TERM, &id), 0);
    ids.push_back(id);
    scheduled.push_back({when, i});
  }
  // Ids are distinct and grow.
  for (size_t i = 1; i < ids.size(); ++i) ASSERT_GT(ids[i], ids[i - 1]);

  // Remove every third entry, in a shuffled order.
  std::vector<size_t> victims;
  for (size_t i = 0; i < kManyEntries; i += 3) victims.push_back(i);
  std::shuffle(victims.begin(), victims.end(), random);
  for (size_t i : victims) {
    PoolJob back{};
    ASSERT_EQ(TimerThreadRemove(&timer_, ids[i], &back), 0);
    ASSERT_EQ(back.arg, &tokens[i]);
  }
  for (size_t i : victims) ASSERT_EQ(TimerThreadRemove(&timer_, ids[i], nullptr), POOL_E_LIMIT);

  std::vector<Scheduled> left;
  for (const Scheduled &e : scheduled)
    if (e.index % 3 != 0) left.push_back(e);
  std::sort(left.begin(), left.end(), HandedOverBefore);
  std::vector<int> expected;
  for (const Scheduled &e : left) expected.push_back(ids[e.index]);
  EXPECT_EQ(PendingIds(&timer_), expected);

  // Stop releases each remaining entry once; none of them runs, and the
  // removed ones are left to the caller.
  EXPECT_EQ(TimerThreadStop(&timer_), 0);
  for (size_t i = 0; i < kManyEntries; ++i) {
    ASSERT_EQ(tokens[i].runs.load(), 0);
    ASSERT_EQ(tokens[i].frees.load(), i % 3 == 0 ? 0 : 1) << i;
  }
}

// A hundred thousand due entries reach the pool in their order.  The timer
// thread is held in a persistent hand-off while they are scheduled, so that
// all of them are pending when it goes on; one ordinary worker then runs
// them in the order they were handed over.
TEST_F(TimerTest, ManyDueEntriesAreHandedOverInTimeOrder) {
  StartTimer(3, static_cast<int>(2 * kManyEntries));  // the timer and two ordinary workers
  Gate busy, hold;
  PoolJob b1, b2;
  PoolJobInit(&b1, PassGate, &busy);
  PoolJobInit(&b2, PassGate, &busy);
  ASSERT_EQ(ThreadPoolSubmit(&pool_, &b1, nullptr), 0);
  ASSERT_EQ(ThreadPoolSubmit(&pool_, &b2, nullptr), 0);
  ASSERT_TRUE(busy.WaitForWaiting(2));
  // The workers of the reserve are held too, so that a single worker runs
  // the entries.
  Gate reserve;
  for (int i = 0; i < POOL_RESERVED_WORKERS; ++i) {
    PoolJob r;
    PoolJobInit(&r, PassGate, &reserve);
    ASSERT_EQ(ThreadPoolSubmitReserved(&pool_, &r, nullptr), 0);
  }
  ASSERT_TRUE(reserve.WaitForWaiting(POOL_RESERVED_WORKERS));
  PoolJob holder;
  PoolJobInit(&holder, PassGate, &hold);
  ASSERT_EQ(TimerThreadSchedule(&timer_, 0, TIMER_RELATIVE, &holder, TIMER_PERSISTENT, nullptr), 0);
  ASSERT_TRUE(Eventually([&] {
    MutexGuard lock(&pool_.mutex);
    return pool_.pendingPersistent != nullptr;
  }));

  RunLog log;
  std::vector<LoggedJob> jobs(kManyEntries);
  std::vector<Scheduled> scheduled;
  std::minstd_rand random(11);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (size_t i = 0; i < kManyEntries; ++i) {
    jobs[i] = LoggedJob{&log, static_cast<int>(i)};
    PoolJob job;
    PoolJobInit(&job, RunLogged, &jobs[i]);
    PoolJobSetPriority(&job, PRIORITY_HIGH);  // one queue, never reordered by the pool
    const int64_t when = now - 1 - static_cast<int64_t>(random() % 500);
    ASSERT_EQ(TimerThreadSchedule(&timer_, when, TIMER_ABSOLUTE, &job, TIMER_SHORT_TERM, nullptr),
              0);
    scheduled.push_back({when, i});
  }
  EXPECT_EQ(log.Size(), 0u);
  busy.Open();  // one worker takes the holder, the other runs the entries
  EXPECT_TRUE(Eventually([&] { return log.Size() == kManyEntries; }, std::chrono::seconds(120)));
  hold.Open();
  reserve.Open();
  // The held jobs have left their gates once only the timer's worker is busy.
  EXPECT_TRUE(Eventually([&] {
    const ThreadPoolStats st = Stats(&pool_);
    return st.workerThreads == 0 && st.persistentThreads == 1;
  }));

  std::sort(scheduled.begin(), scheduled.end(), HandedOverBefore);
  std::vector<int> expected;
  for (const Scheduled &e : scheduled) expected.push_back(static_cast<int>(e.index));
  EXPECT_EQ(log.Tags(), expected);
}

// The calendar the timer reads in the tests below: the machine's, moved by a
// step the test sets (the machine's own clock is shared and never stepped).
std::atomic<int64_t> g_calendarStepNs{0};

int64_t SteppedCalendarNs() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec + g_calendarStepNs.load();
}

int64_t SteppedCalendarSeconds() { return SteppedCalendarNs() / 1000000000; }

class CalendarStepTest : public TimerTest {
 protected:
  void SetUp() override {
    g_calendarStepNs = 0;
    TimerThreadSetCalendarClock(SteppedCalendarNs);
  }
  void TearDown() override {
    TimerTest::TearDown();
    TimerThreadSetCalendarClock(nullptr);
    g_calendarStepNs = 0;
  }
  // Lets the timer look at its entries after a step: an entry due now is
  // scheduled (which wakes the timer) and waited for.
  void WakeTheTimer() {
    Token now;
    PoolJob job = TokenJob(&now);
    ASSERT_EQ(TimerThreadSchedule(&timer_, 0, TIMER_RELATIVE, &job, TIMER_SHORT_TERM, nullptr), 0);
    ASSERT_TRUE(Eventually([&] { return now.runs.load() == 1; }));
  }
};

constexpr int64_t kDayNs = int64_t{86400} * 1000000000;

// A calendar step forward fires nothing early: entries scheduled before it,
// relative or absolute, stay pending.  An absolute time given after it is
// read on the new calendar.
TEST_F(CalendarStepTest, StepForwardFiresNoPendingEntry) {
  StartTimer();
  Token relative, absolute, after, past;
  PoolJob r = TokenJob(&relative), a = TokenJob(&absolute);
  ASSERT_EQ(TimerThreadSchedule(&timer_, 3600, TIMER_RELATIVE, &r, TIMER_SHORT_TERM, nullptr), 0);
  ASSERT_EQ(TimerThreadSchedule(&timer_, SteppedCalendarSeconds() + 3600, TIMER_ABSOLUTE, &a,
                                TIMER_SHORT_TERM, nullptr),
            0);
  g_calendarStepNs = kDayNs;
  WakeTheTimer();
  PoolJob f = TokenJob(&after), p = TokenJob(&past);
  ASSERT_EQ(TimerThreadSchedule(&timer_, SteppedCalendarSeconds() + 3600, TIMER_ABSOLUTE, &f,
                                TIMER_SHORT_TERM, nullptr),
            0);
  ASSERT_EQ(TimerThreadSchedule(&timer_, SteppedCalendarSeconds() - 1, TIMER_ABSOLUTE, &p,
                                TIMER_SHORT_TERM, nullptr),
            0);
  EXPECT_TRUE(Eventually([&] { return past.runs.load() == 1; }));
  WakeTheTimer();
  EXPECT_EQ(relative.runs.load() + absolute.runs.load() + after.runs.load(), 0);
  EXPECT_EQ(PendingIds(&timer_).size(), 3u);
  // The pending entries point at the tokens: they are released while these live.
  EXPECT_EQ(TimerThreadStop(&timer_), 0);
  EXPECT_EQ(relative.frees.load() + absolute.frees.load() + after.frees.load(), 3);
}

// A calendar step back holds nothing back: entries due a second after they
// were scheduled run, though the calendar is a day behind.
TEST_F(CalendarStepTest, StepBackHoldsNoPendingEntryBack) {
  StartTimer();
  Token relative, absolute;
  PoolJob r = TokenJob(&relative), a = TokenJob(&absolute);
  ASSERT_EQ(TimerThreadSchedule(&timer_, 1, TIMER_RELATIVE, &r, TIMER_SHORT_TERM, nullptr), 0);
  ASSERT_EQ(TimerThreadSchedule(&timer_, SteppedCalendarSeconds() + 1, TIMER_ABSOLUTE, &a,
                                TIMER_SHORT_TERM, nullptr),
            0);
  g_calendarStepNs = -kDayNs;
  WakeTheTimer();
  EXPECT_TRUE(Eventually([&] { return relative.runs.load() == 1 && absolute.runs.load() == 1; }));
}

// The same with the machine's clock is not run: CLOCK_REALTIME has no
// namespace of its own (a time namespace moves only the monotonic and boot
// clocks), so stepping it would step the clock of the whole machine.
TEST(CalendarStepRealClockTest, StepOfTheMachineClock) {
  GTEST_SKIP() << "stepping CLOCK_REALTIME would step the whole machine's clock (time namespaces "
                  "move only CLOCK_MONOTONIC and CLOCK_BOOTTIME); the steps are tested on the "
                  "timer's calendar clock instead (CalendarStepTest)";
}

TEST_F(TimerTest, IdsOfPendingEntriesAreNotGivenAgainAfterWrapping) {
  StartTimer();
  Token kept, next;
  PoolJob job = TokenJob(&kept);
  int keptId = -1;
  ASSERT_EQ(TimerThreadSchedule(&timer_, 3600, TIMER_RELATIVE, &job, TIMER_SHORT_TERM, &keptId), 0);
  {
    // As if ids had gone all the way round to the pending one.
    MutexGuard lock(&timer_.mutex);
    timer_.nextEventId = keptId;
  }
  PoolJob job2 = TokenJob(&next);
  int nextId = -1;
  ASSERT_EQ(TimerThreadSchedule(&timer_, 3600, TIMER_RELATIVE, &job2, TIMER_SHORT_TERM, &nextId),
            0);
  EXPECT_NE(nextId, keptId);
  PoolJob back{};
  ASSERT_EQ(TimerThreadRemove(&timer_, keptId, &back), 0);
  EXPECT_EQ(back.arg, &kept);
  ASSERT_EQ(TimerThreadRemove(&timer_, nextId, &back), 0);
  EXPECT_EQ(back.arg, &next);
}

}  // namespace
