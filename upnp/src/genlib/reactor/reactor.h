// reactor.h - the library's event loop: epoll, one eventfd wake, a
// millisecond timer queue and closures posted from any thread.
//
// One thread runs a Reactor (Run); every callback it makes (a watched
// descriptor's events, a due timer, a posted task) runs on that thread, one
// at a time, and must not block.  Watch/Modify/Unwatch and the timers are
// for the loop's thread only; Post and Stop may be called from any thread.
//
// Results follow the library's convention: UPNP_E_SUCCESS, or an UPNP_E_*
// code (UPNP_E_OUTOF_MEMORY, UPNP_E_SOCKET_ERROR, UPNP_E_INVALID_PARAM).
//
// Stopping: Stop marks the loop stopped and writes the eventfd; Run returns
// after the batch it is in.  Should the wake be lost (a failed write), Run
// still sees the mark within kReactorHeartbeatMs: its waits never last longer.
#ifndef KORVANE_GENLIB_REACTOR_REACTOR_H
#define KORVANE_GENLIB_REACTOR_REACTOR_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "due_queue.h"
#include "mutex_guard.h"

// The longest a loop sleeps without looking at its stop mark.
constexpr int kReactorHeartbeatMs = 1000;

// Milliseconds on the monotonic clock since an arbitrary fixed point.
int64_t ReactorNowMs();

// Something a loop watches: called with the epoll event bits that are set.
class ReactorHandler {
 public:
  virtual ~ReactorHandler() = default;
  virtual void OnEvents(uint32_t events) = 0;
};

// A closure handed to a loop.  run(arg) runs on the loop's thread; drop(arg)
// (may be null) releases arg when the task will never run (the loop stopped
// or was closed first).  Exactly one of them is called for a posted task.
struct ReactorTask {
  void (*run)(void *arg);
  void (*drop)(void *arg);
  void *arg;
};

class Reactor {
 public:
  Reactor() = default;
  ~Reactor();  // Close
  Reactor(const Reactor &) = delete;
  Reactor &operator=(const Reactor &) = delete;

  // Creates the epoll set and the eventfd.  UPNP_E_SUCCESS or
  // UPNP_E_SOCKET_ERROR (nothing left open).
  int Open();

  // Drops the tasks not yet run (their drop functions), the timers, and
  // closes the epoll set and the eventfd.  Watched descriptors stay their
  // owners'.  Not while Run runs.
  void Close();

  // Loop thread (or before Run): registers fd for events (EPOLLIN, EPOLLOUT,
  // ...; 0 keeps it registered without events) with handler, changes them,
  // or removes it.  UPNP_E_SUCCESS or UPNP_E_SOCKET_ERROR.
  int Watch(int fd, uint32_t events, ReactorHandler *handler);
  int Modify(int fd, uint32_t events, ReactorHandler *handler);
  int Unwatch(int fd);

  // Loop thread: deletes handler after the events of the current batch
  // (one of them may still name it).  Call after Unwatch.
  void Retire(ReactorHandler *handler);

  // Loop thread: calls fn(arg) once at due_ms (ReactorNowMs clock) or as
  // soon after as the loop gets to it.  Returns the timer's id (never 0), or
  // 0 when memory runs out.  Cancel before it is due: it never runs then.
  using TimerFn = void (*)(void *arg);
  uint64_t AddTimer(int64_t due_ms, TimerFn fn, void *arg);
  void CancelTimer(uint64_t id);

  // Any thread: queues task for the loop and wakes it.  UPNP_E_SUCCESS;
  // UPNP_E_OUTOF_MEMORY, or UPNP_E_INVALID_PARAM once the loop was stopped
  // or closed: the task was not taken (its drop is not called: still the
  // caller's).  A failed wake still leaves the task queued (it runs at the
  // next wake or heartbeat) and gives UPNP_E_SUCCESS.
  int Post(const ReactorTask &task);

  // Any thread: ends Run after its current batch.  UPNP_E_SUCCESS, or
  // UPNP_E_SOCKET_ERROR when the wake could not be written (Run then sees the
  // stop at its next heartbeat).
  int Stop();

  // Runs the loop on the calling thread until Stop.  after_batch (may be
  // null) is called after every wake with after_arg and returns the longest
  // the loop may sleep before calling it again (-1: no bound of its own).
  using BatchFn = int (*)(void *arg);
  void Run(BatchFn after_batch, void *after_arg);

  bool stopped() const { return stop_.load(std::memory_order_acquire); }
  bool OnLoopThread() const;

 private:
  struct Timer {
    uint64_t id;
    TimerFn fn;
    void *arg;
  };
  struct TimerId {
    uint64_t operator()(const Timer &t) const { return t.id; }
  };

  int Wake();
  void RunTasks();
  void RunTimers();
  int NextTimerMs() const;
  void FreeRetired();

  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> thread_id_{0};
  // By due time, first in first out at one moment (loop thread); the same
  // queue as the timer thread's (due_queue.h).
  DueQueue<uint64_t, Timer, TimerId, false> timers_;
  std::vector<ReactorHandler *> retired_;
  uint64_t next_timer_id_ = 1;
  Mutex mutex_;
  std::vector<ReactorTask> tasks_ GUARDED_BY(mutex_);
  bool closed_ GUARDED_BY(mutex_) = false;
};

// Test hook (internal): while set, every wake write of every reactor fails,
// as when the eventfd cannot be written.
void ReactorSetWakeFault(bool fail);

#endif  // KORVANE_GENLIB_REACTOR_REACTOR_H
