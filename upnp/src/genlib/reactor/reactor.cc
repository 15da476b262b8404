// reactor.cc - epoll, eventfd wake, timers and posted tasks.
#include "genlib/reactor/reactor.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

#include "upnp.h"

namespace {

// Runs one thread's epoll loop over watched descriptors, timers and tasks posted from other
// threads. Each pass of Run sleeps in epoll_wait, hands the ready events to their handlers,
// deletes retired handlers, runs the queued tasks, then the due timers, then the caller's
// after_batch. The task queue and the closed mark are shared under mutex_, and an eventfd write
// ends the sleep early. Open must succeed before Run, and Close must wait until Run has returned.
constexpr int kEventBatch = 256;
std::atomic<bool> g_wake_fault{false};

// Marks the eventfd's events (no handler is ever at this address).
char g_wake_marker;

}  // namespace

int64_t ReactorNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void ReactorSetWakeFault(bool fail) { g_wake_fault.store(fail); }

Reactor::~Reactor() { Close(); }

int Reactor::Open() {
  Close();
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  struct epoll_event ev;
  memset(&ev, 0, sizeof ev);
  ev.events = EPOLLIN;
  ev.data.ptr = &g_wake_marker;
  if (epoll_fd_ < 0 || wake_fd_ < 0 || epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev) != 0) {
    Close();
    return UPNP_E_SOCKET_ERROR;
  }
  // Clearing both marks lets a reactor that was stopped or closed take tasks and run again.
  MutexLock lock(mutex_);
  closed_ = false;
  stop_.store(false);
  return UPNP_E_SUCCESS;
}

void Reactor::Close() {
  std::vector<ReactorTask> left;
  {
    MutexLock lock(mutex_);
    // Set in the same locked step that empties the queue, so no Post can slip a task in
    // afterwards. The drops run outside the lock, so one that calls Post is refused instead of
    // blocking on mutex_.
    closed_ = true;
    left.swap(tasks_);
  }
  for (const ReactorTask &t : left) {
    if (t.drop != nullptr) t.drop(t.arg);
  }
  // A timer has no drop function, so whoever added it must still release its arg.
  timers_.Clear();
  FreeRetired();
  if (epoll_fd_ >= 0) close(epoll_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
  epoll_fd_ = wake_fd_ = -1;
}

int Reactor::Watch(int fd, uint32_t events, ReactorHandler *handler) {
  struct epoll_event ev;
  memset(&ev, 0, sizeof ev);
  ev.events = events;
  ev.data.ptr = handler;
  return epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) == 0 ? UPNP_E_SUCCESS : UPNP_E_SOCKET_ERROR;
}

int Reactor::Modify(int fd, uint32_t events, ReactorHandler *handler) {
  struct epoll_event ev;
  memset(&ev, 0, sizeof ev);
  ev.events = events;
  // EPOLL_CTL_MOD replaces the stored pointer along with the event mask, so the handler has to be
  // given again.
  ev.data.ptr = handler;
  return epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &ev) == 0 ? UPNP_E_SUCCESS : UPNP_E_SOCKET_ERROR;
}

int Reactor::Unwatch(int fd) {
  return epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr) == 0 ? UPNP_E_SUCCESS
                                                               : UPNP_E_SOCKET_ERROR;
}

void Reactor::Retire(ReactorHandler *handler) {
  if (handler == nullptr) return;
  try {
    retired_.push_back(handler);
  } catch (const std::bad_alloc &) {
    // Kept for good rather than freed under an event still to come.
  }
}

void Reactor::FreeRetired() {
  // A handler's destructor must not call Retire, since growing retired_ would invalidate this
  // walk.
  for (ReactorHandler *h : retired_) delete h;
  retired_.clear();
}

uint64_t Reactor::AddTimer(int64_t due_ms, TimerFn fn, void *arg) {
  const uint64_t id = next_timer_id_++;
  return timers_.Insert(due_ms, Timer{id, fn, arg}) ? id : 0;
}

void Reactor::CancelTimer(uint64_t id) {
  // 0 is AddTimer's failure result, so a caller may cancel an id without checking it.
  if (id != 0) timers_.Remove(id, nullptr);
}

int Reactor::Post(const ReactorTask &task) {
  if (task.run == nullptr) return UPNP_E_INVALID_PARAM;
  {
    MutexLock lock(mutex_);
    if (closed_ || stop_.load()) return UPNP_E_INVALID_PARAM;
    try {
      tasks_.push_back(task);
    } catch (const std::bad_alloc &) {
      return UPNP_E_OUTOF_MEMORY;
    }
  }
  Wake();
  return UPNP_E_SUCCESS;
}

int Reactor::Stop() {
  {
    // Post tests stop_ under this same lock, so once Stop has released it no further task can
    // enter the queue.
    MutexLock lock(mutex_);
    stop_.store(true, std::memory_order_release);
  }
  return Wake();
}

int Reactor::Wake() {
  if (g_wake_fault.load()) return UPNP_E_SOCKET_ERROR;
  const uint64_t one = 1;
  for (;;) {
    const ssize_t n = write(wake_fd_, &one, sizeof one);
    if (n == static_cast<ssize_t>(sizeof one)) return UPNP_E_SUCCESS;
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN: the counter is at its maximum, the loop wakes anyway.
    return n < 0 && errno == EAGAIN ? UPNP_E_SUCCESS : UPNP_E_SOCKET_ERROR;
  }
}

bool Reactor::OnLoopThread() const {
  return thread_id_.load() == static_cast<uint64_t>(pthread_self());
}

void Reactor::RunTasks() {
  std::vector<ReactorTask> batch;
  {
    MutexLock lock(mutex_);
    // Taking the whole queue at once lets tasks post others without deadlock; those wait for the
    // next pass, so sockets and timers get their turn.
    batch.swap(tasks_);
  }
  for (const ReactorTask &t : batch) t.run(t.arg);
}

void Reactor::RunTimers() {
  // Read once: a timer added by a callback for a later moment than this waits for another pass.
  const int64_t now = ReactorNowMs();
  // Each timer leaves the queue before it runs: it may add or cancel others.
  Timer t;
  while (!timers_.Empty() && timers_.FirstDueMs() <= now && timers_.PopFirst(&t)) t.fn(t.arg);
}

int Reactor::NextTimerMs() const {
  if (timers_.Empty()) return -1;
  const int64_t wait = timers_.FirstDueMs() - ReactorNowMs();
  return wait <= 0 ? 0 : static_cast<int>(std::min<int64_t>(wait, kReactorHeartbeatMs));
}

void Reactor::Run(BatchFn after_batch, void *after_arg) {
  thread_id_.store(static_cast<uint64_t>(pthread_self()));
  struct epoll_event events[kEventBatch];
  int extra = -1;
  while (!stop_.load(std::memory_order_acquire)) {
    int wait = NextTimerMs();
    // The shortest bound wins: a timer due in 400 ms and an extra of 50 give 50, while -1 for both
    // gives the 1000 ms heartbeat.
    if (extra >= 0 && (wait < 0 || extra < wait)) wait = extra;
    if (wait < 0 || wait > kReactorHeartbeatMs) wait = kReactorHeartbeatMs;
    const int n = epoll_wait(epoll_fd_, events, kEventBatch, wait);
    for (int i = 0; i < n; ++i) {
      void *tag = events[i].data.ptr;
      if (tag == &g_wake_marker) {
        uint64_t value;
        // One read resets the counter, so many wakes collapse into one. It comes before RunTasks,
        // so a task posted after the queue is taken leaves its own wake pending.
        if (read(wake_fd_, &value, sizeof value) < 0) {
          // Nothing to read: another batch took it.
        }
        continue;
      }
      static_cast<ReactorHandler *>(tag)->OnEvents(events[i].events);
    }
    FreeRetired();
    RunTasks();
    RunTimers();
    if (after_batch != nullptr) extra = after_batch(after_arg);
    // Catches handlers retired by tasks, timers or after_batch, before the next sleep.
    FreeRetired();
  }
  thread_id_.store(0);
}
