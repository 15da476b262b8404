// waiter.h - the main thread's one place to wait.
//
// The library reports everything on its own threads; the tool's callbacks
// only record what came and call Wake().  The main thread waits in Wait()
// for a wake-up, for SIGINT or SIGTERM, or for a deadline, and does all the
// printing itself.  BlockStopSignals() must run before the library starts
// any thread, so that every thread inherits the blocked signals and they
// reach the process only through Wait().
#ifndef KORVANE_CLI_WAITER_H
#define KORVANE_CLI_WAITER_H

#include <chrono>

namespace korvane_cli {

using Clock = std::chrono::steady_clock;

// Blocks SIGINT and SIGTERM in the calling thread (and so in every thread
// it creates later), and ignores SIGPIPE, so that a closed output pipe is a
// write error instead of the end of the process.
void BlockStopSignals();

// While it lives, SIGINT and SIGTERM end the process at once (their default
// action) instead of waiting for Waiter::Wait: for blocking downloads, which
// happen before anything needs undoing (no subscription exists yet).
class StopSignalsEndProcess {
 public:
  StopSignalsEndProcess();
  ~StopSignalsEndProcess();
  StopSignalsEndProcess(const StopSignalsEndProcess &) = delete;
  StopSignalsEndProcess &operator=(const StopSignalsEndProcess &) = delete;
};

class Waiter {
 public:
  enum Result { kWoken, kStopSignal, kDeadline };

  Waiter();
  ~Waiter();
  Waiter(const Waiter &) = delete;
  Waiter &operator=(const Waiter &) = delete;

  // Any thread: makes the current or next Wait() return kWoken.
  void Wake();
  // Main thread: waits until woken, a stop signal or the deadline.
  Result Wait(Clock::time_point deadline);
  // The stop signal seen last (SIGINT or SIGTERM), 0 when none.
  int stop_signal() const { return stop_signal_; }

 private:
  int event_fd_ = -1;
  int signal_fd_ = -1;
  int stop_signal_ = 0;
};

}  // namespace korvane_cli

#endif  // KORVANE_CLI_WAITER_H
