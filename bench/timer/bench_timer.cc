// Cost of one timer operation while n entries are pending (n = 1k, 100k,
// 1M): scheduling an entry at a random time among them and removing it
// again by id, and scheduling alone (the entry added per iteration stays,
// so n grows by the iteration count).  The pending entries lie an hour
// ahead, so nothing fires while the benchmark runs.
//
// The prefill schedules the entries latest first, which is the cheap order
// for a list sorted by time, so that the set-up stays short whatever the
// structure.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>
#include <random>

#include "thread_pool.h"
#include "timer_thread.h"

namespace {

void Noop(void *) {}

constexpr int64_t kSpreadSeconds = 86400;

class PrefilledTimer {
 public:
  explicit PrefilledTimer(int64_t n) {
    ThreadPoolAttr attr;
    ThreadPoolAttrInit(&attr);
    ThreadPoolAttrSetMinWorkers(&attr, 2);
    ThreadPoolAttrSetMaxWorkers(&attr, 2);
    ThreadPoolCreate(&pool_, &attr);
    TimerThreadStart(&timer_, &pool_);
    base_ = static_cast<int64_t>(std::time(nullptr)) + 3600;
    PoolJob job;
    PoolJobInit(&job, Noop, nullptr);
    for (int64_t i = n; i > 0; --i) {
      TimerThreadSchedule(&timer_, base_ + (i * kSpreadSeconds) / n, TIMER_ABSOLUTE, &job,
                          TIMER_SHORT_TERM, nullptr);
    }
  }
  ~PrefilledTimer() {
    TimerThreadStop(&timer_);
    ThreadPoolDestroy(&pool_);
  }
  PrefilledTimer(const PrefilledTimer &) = delete;
  PrefilledTimer &operator=(const PrefilledTimer &) = delete;

  TimerThread *timer() { return &timer_; }
  int64_t RandomTime() { return base_ + static_cast<int64_t>(random_() % kSpreadSeconds); }

 private:
  ThreadPool pool_;
  TimerThread timer_{};
  int64_t base_ = 0;
  std::minstd_rand random_{12345};
};

void BM_TimerScheduleRemove(benchmark::State &state) {
  PrefilledTimer t(state.range(0));
  PoolJob job;
  PoolJobInit(&job, Noop, nullptr);
  for (auto _ : state) {
    int id = 0;
    TimerThreadSchedule(t.timer(), t.RandomTime(), TIMER_ABSOLUTE, &job, TIMER_SHORT_TERM, &id);
    benchmark::DoNotOptimize(TimerThreadRemove(t.timer(), id, nullptr));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_TimerSchedule(benchmark::State &state) {
  PrefilledTimer t(state.range(0));
  PoolJob job;
  PoolJobInit(&job, Noop, nullptr);
  for (auto _ : state) {
    benchmark::DoNotOptimize(TimerThreadSchedule(t.timer(), t.RandomTime(), TIMER_ABSOLUTE, &job,
                                                 TIMER_SHORT_TERM, nullptr));
  }
  state.SetItemsProcessed(state.iterations());
}

// Few iterations at the large sizes: each added entry stays, and an
// operation on a sorted list walks a good part of it.
BENCHMARK(BM_TimerScheduleRemove)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TimerSchedule)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);

}  // namespace
