// waiter.cc - eventfd for wake-ups, signalfd for SIGINT and SIGTERM.
#include "waiter.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace korvane_cli {
namespace {

// Turns wake-ups from other threads and stop signals into readable descriptors, so that one poll
// call can wait for both along with a deadline. The same signal set is used for blocking,
// unblocking and the signalfd, and the signals must stay blocked for the signalfd to receive them.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void BlockStopSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

StopSignalsEndProcess::StopSignalsEndProcess() {
  const sigset_t set = StopSignals();
  // Changes the calling thread's mask only. A stop signal that was already pending is delivered
  // here, at once.
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

StopSignalsEndProcess::~StopSignalsEndProcess() {
  const sigset_t set = StopSignals();
  // Blocks unconditionally and does not restore an earlier mask, so the signals end up blocked
  // even if they were not before.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Waiter::Waiter() {
  event_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const sigset_t set = StopSignals();
  signal_fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

Waiter::~Waiter() {
  if (event_fd_ >= 0) close(event_fd_);
  if (signal_fd_ >= 0) close(signal_fd_);
}

void Waiter::Wake() {
  const uint64_t one = 1;
  // Adds to the eventfd counter, so a wake-up sent before Wait starts is kept.
  ssize_t ignored = write(event_fd_, &one, sizeof one);
  (void)ignored;
}

Waiter::Result Waiter::Wait(Clock::time_point deadline) {
  while (true) {
    const auto now = Clock::now();
    if (now >= deadline) return kDeadline;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // Round up, so that a wait never ends a moment before its deadline.
    const int ms = static_cast<int>(std::min<long long>(left.count() + 1, 60 * 60 * 1000));
    pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {event_fd_, POLLIN, 0}};
    const int n = poll(fds, 2, ms);
    if (n < 0 && errno != EINTR) return kDeadline;
    if (n <= 0) continue;
    // The signal is looked at first; a wake-up that came with it stays in the counter for the next
    // call.
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info;
      if (read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        stop_signal_ = static_cast<int>(info.ssi_signo);
        return kStopSignal;
      }
    }
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      // Reading resets the counter to zero, so three Wake calls before this point give one kWoken,
      // and the caller must handle everything recorded so far.
      ssize_t ignored = read(event_fd_, &count, sizeof count);
      (void)ignored;
      return kWoken;
    }
  }
}

}  // namespace korvane_cli
