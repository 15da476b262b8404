// Thread pool and timer under load: many submitters, persistent jobs, timer
// scheduling and removal from several threads and from jobs, the timer
// stopped and the pool destroyed while busy.  Every job must end exactly one
// way: it ran once, its free function ran once, or the call that would have
// queued it (or removed it) gave it back to its caller.
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "thread_pool.h"
#include "timer_thread.h"

namespace {

struct Token {
  std::atomic<int> runs{0};
  std::atomic<int> frees{0};
  std::atomic<int> returned{0};
  std::atomic<int> issued{0};
};

struct Stress {
  ThreadPool pool;
  TimerThread timer{};
  std::vector<Token> tokens = std::vector<Token>(200000);
  std::atomic<size_t> next{0};
  std::atomic<bool> spawnChildren{true};
  std::atomic<int> lastTimerId{0};

  Token *NewToken() {
    size_t i = next.fetch_add(1);
    if (i >= tokens.size()) return nullptr;
    tokens[i].issued = 1;
    return &tokens[i];
  }
};

Stress *g_stress = nullptr;

void FreeToken(void *arg) { static_cast<Token *>(arg)->frees.fetch_add(1); }
void RunJob(void *arg);
void RunPersistent(void *arg);

PoolJob MakeJob(Token *t, void (*func)(void *), int priority) {
  PoolJob job;
  PoolJobInit(&job, func, t);
  PoolJobSetFreeFunc(&job, FreeToken);
  job.priority = priority;
  return job;
}

// False when the pool refused the job.
bool SubmitOne(std::mt19937 &rng) {
  Token *t = g_stress->NewToken();
  if (t == nullptr) return false;
  PoolJob job = MakeJob(t, RunJob, static_cast<int>(rng() % 4));  // 3 means low
  if (ThreadPoolSubmit(&g_stress->pool, &job, nullptr) == 0) return true;
  t->returned.fetch_add(1);
  return false;
}

void ScheduleOne(std::mt19937 &rng) {
  Token *t = g_stress->NewToken();
  if (t == nullptr) return;
  bool persistent = rng() % 16 == 0;
  PoolJob job = MakeJob(t, persistent ? RunPersistent : RunJob, PRIORITY_MED);
  int id = NO_EVENT_ID;
  int rc = TimerThreadSchedule(&g_stress->timer, static_cast<int64_t>(rng() % 3), TIMER_RELATIVE,
                               &job, persistent ? TIMER_PERSISTENT : TIMER_SHORT_TERM, &id);
  if (rc != 0) {
    t->returned.fetch_add(1);
    return;
  }
  g_stress->lastTimerId = id;
  // Cancel some entries at once and some chosen among recent ones.
  int victim = rng() % 3 == 0 ? id : g_stress->lastTimerId.load() - static_cast<int>(rng() % 8);
  PoolJob back;
  if (TimerThreadRemove(&g_stress->timer, victim, &back) == 0) {
    static_cast<Token *>(back.arg)->returned.fetch_add(1);
  }
}

void RunJob(void *arg) {
  auto *t = static_cast<Token *>(arg);
  t->runs.fetch_add(1);
  thread_local std::mt19937 rng(std::random_device{}());
  volatile int spin = 0;
  for (int i = 0; i < static_cast<int>(rng() % 2000); ++i) spin = spin + i;
  if (!g_stress->spawnChildren) return;
  switch (rng() % 8) {
    case 0:
      SubmitOne(rng);
      break;  // jobs submit jobs
    case 1:
      ScheduleOne(rng);
      break;  // and use the timer
    default:
      break;
  }
}

void RunPersistent(void *arg) {
  auto *t = static_cast<Token *>(arg);
  t->runs.fetch_add(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TEST(ThreadUtilStress, EveryJobEndsExactlyOnce) {
  Stress s;
  g_stress = &s;
  ThreadPoolAttr attr;
  ThreadPoolAttrInit(&attr);
  ThreadPoolAttrSetMinWorkers(&attr, 2);
  ThreadPoolAttrSetMaxWorkers(&attr, 8);
  ThreadPoolAttrSetJobsPerWorker(&attr, 4);
  ThreadPoolAttrSetMaxPendingJobs(&attr, 200);
  ThreadPoolAttrSetIdleTimeout(&attr, 20);       // workers come and go
  ThreadPoolAttrSetStarvationTimeout(&attr, 2);  // promotions happen
  ASSERT_EQ(ThreadPoolCreate(&s.pool, &attr), 0);
  ASSERT_EQ(TimerThreadStart(&s.timer, &s.pool), 0);

  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      std::mt19937 rng(i);
      for (int n = 0; n < 6000 && std::chrono::steady_clock::now() < until; ++n) {
        // Back off when the queues are full, so that refusals stay a minority.
        if (!SubmitOne(rng)) std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
  }
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      std::mt19937 rng(100 + i);
      while (std::chrono::steady_clock::now() < until) {
        Token *t = s.NewToken();
        if (t == nullptr) break;
        PoolJob job = MakeJob(t, RunPersistent, PRIORITY_HIGH);
        if (ThreadPoolStartPersistent(&s.pool, &job, nullptr) != 0) t->returned.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&, i] {
      std::mt19937 rng(200 + i);
      for (int n = 0; n < 3000 && std::chrono::steady_clock::now() < until; ++n) {
        ScheduleOne(rng);
        if (rng() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    });
  }
  threads.emplace_back([&] {
    while (std::chrono::steady_clock::now() < until) {
      ThreadPoolStats stats;
      EXPECT_EQ(ThreadPoolGetStats(&s.pool, &stats), 0);
      // The limit, and the workers the timer's due jobs may have beyond it.
      EXPECT_LE(stats.totalThreads, 8 + POOL_RESERVED_WORKERS);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  for (auto &th : threads) th.join();

  // Stop the timer with entries pending while jobs still schedule new ones.
  ASSERT_EQ(TimerThreadStop(&s.timer), 0);

  // Fill the queues again and destroy the pool while its workers are busy
  // and their jobs keep submitting.
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) SubmitOne(rng);
  ASSERT_EQ(ThreadPoolDestroy(&s.pool), 0);
  s.spawnChildren = false;

  size_t issued = 0, ran = 0, freed = 0, returned = 0;
  for (Token &t : s.tokens) {
    if (!t.issued) continue;
    ++issued;
    int r = t.runs, f = t.frees, b = t.returned;
    ASSERT_EQ(r + f + b, 1) << "token " << (&t - s.tokens.data()) << " ran " << r << " freed " << f
                            << " returned " << b;
    ran += r;
    freed += f;
    returned += b;
  }
  EXPECT_LT(s.next.load(), s.tokens.size()) << "token supply ran out; the run proves less";
  EXPECT_GT(ran, 0u);
  EXPECT_GT(freed, 0u);
  std::printf("jobs: %zu issued, %zu ran, %zu freed, %zu given back\n", issued, ran, freed,
              returned);
  g_stress = nullptr;
}

}  // namespace
