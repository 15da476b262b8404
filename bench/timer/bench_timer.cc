// Cost of one timer operation while n entries are pending (n = 1k, 100k,
// 1M): scheduling an entry at a random time among them and removing it
// again by id, and scheduling alone (the entry added per iteration stays,
// so n grows by the iteration count).  The pending entries lie an hour
// ahead, so nothing fires while the benchmark runs.
//
// The same for the reactor's timers (the loop's own, cancelled by id), and
// the cost of firing n timers of which every other one was cancelled: each
// due timer that comes up must be told apart from the cancelled ones.
//
// The prefill schedules the entries latest first, which is the cheap order
// for a list sorted by time, so that the set-up stays short whatever the
// structure.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>
#include <random>

#include "genlib/reactor/reactor.h"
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

void BM_ReactorTimerAddCancel(benchmark::State &state) {
  Reactor reactor;
  const int64_t n = state.range(0);
  const int64_t base = ReactorNowMs() + 3600 * 1000;
  constexpr int64_t kSpreadMs = 86400 * 1000;
  for (int64_t i = n; i > 0; --i) reactor.AddTimer(base + (i * kSpreadMs) / n, Noop, nullptr);
  std::minstd_rand random(12345);
  for (auto _ : state) {
    const uint64_t id =
        reactor.AddTimer(base + static_cast<int64_t>(random() % kSpreadMs), Noop, nullptr);
    reactor.CancelTimer(id);
  }
  state.SetItemsProcessed(state.iterations());
}

void StopLoop(void *reactor) { static_cast<Reactor *>(reactor)->Stop(); }

void BM_ReactorTimersFireHalfCancelled(benchmark::State &state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    Reactor reactor;
    reactor.Open();
    const int64_t due = ReactorNowMs();
    for (int64_t i = 0; i < n; ++i) {
      const uint64_t id = reactor.AddTimer(due, Noop, nullptr);
      if (i % 2 == 0) reactor.CancelTimer(id);
    }
    reactor.AddTimer(due, StopLoop, &reactor);
    state.ResumeTiming();
    reactor.Run(nullptr, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * n);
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
BENCHMARK(BM_ReactorTimerAddCancel)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReactorTimersFireHalfCancelled)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
