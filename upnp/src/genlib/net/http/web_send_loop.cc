// web_send_loop.cc - one thread that finishes the responses of slow readers.
#include "genlib/net/http/web_send_loop.h"

#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "api/upnpdebug.h"
#include "library_thread.h"
#include "mutex_guard.h"
#include "no_destructor.h"
#include "upnp.h"

namespace {

using Clock = std::chrono::steady_clock;

// Most responses held, whatever the descriptor limit allows.
constexpr int kMaxHeld = 1024;
// How often the idle times are checked, at the most.
constexpr auto kScanInterval = std::chrono::milliseconds(500);
constexpr int kEventBatch = 128;

// One response in the loop's hands. Its address is what epoll gives back with an event, so the
// table holds pointers and a record stays where it was allocated until it is deleted. sock is -1
// once the connection was closed within the current batch.
struct Held {
  int sock = -1;
  std::unique_ptr<WebTransfer> transfer;
  std::chrono::seconds idle{30};
  Clock::time_point last_progress;
  // The record's own slot, so that taking it out needs no search; whoever moves a record must
  // store its new slot here.
  size_t index = 0;  // in Loop::held
};

struct Loop {
  int epoll_fd = -1;
  int wake_fd = -1;
  std::thread thread;
  std::vector<Held *> held;  // the loop thread's only
};

Mutex g_mutex;
bool g_enabled GUARDED_BY(g_mutex) = false;
bool g_stopping GUARDED_BY(g_mutex) = false;
Loop *g_loop GUARDED_BY(g_mutex) = nullptr;
NoDestructor<std::vector<Held *>> g_incoming GUARDED_BY(g_mutex);  // outlives exit
// Counts queued and held responses alike: raised on adoption, lowered when a record is deleted.
std::atomic<int> g_count{0};
std::atomic<long> g_adopted{0};

// A soft limit of 1024 descriptors gives 256, a limit of 40 gives 16 (10 raised to the floor), and
// no limit gives kMaxHeld.
int Capacity() {
  struct rlimit r;
  long long soft = 1024;
  if (getrlimit(RLIMIT_NOFILE, &r) == 0) {
    soft = r.rlim_cur == RLIM_INFINITY ? (1LL << 20) : static_cast<long long>(r.rlim_cur);
  }
  // Each response holds a socket and a file: a quarter of the descriptors.
  return static_cast<int>(std::clamp<long long>(soft / 4, 16, kMaxHeld));
}

// Leaves epoll alone, so a registered socket must be taken out of it first.
void CloseHeld(Held *h) {
  h->transfer.reset();
  shutdown(h->sock, SHUT_RDWR);
  close(h->sock);
  delete h;
  g_count.fetch_sub(1);
}

// Takes h out of the loop's table and closes it.
void Remove(Loop *loop, Held *h) {
  epoll_ctl(loop->epoll_fd, EPOLL_CTL_DEL, h->sock, nullptr);
  // The last record fills the gap; when h is itself the last, both assignments change nothing.
  Held *last = loop->held.back();
  last->index = h->index;
  loop->held[h->index] = last;
  loop->held.pop_back();
  CloseHeld(h);
}

// Takes the responses handed over since the last pass.  False when the
// loop is to end.
bool TakeIncoming(Loop *loop) {
  std::vector<Held *> taken;
  bool stopping;
  {
    MutexLock lock(g_mutex);
    taken.swap(*g_incoming);
    stopping = g_stopping;
  }
  for (Held *h : taken) {
    if (stopping) {
      CloseHeld(h);
      continue;
    }
    struct epoll_event ev;
    memset(&ev, 0, sizeof ev);
    // Level-triggered: a socket that got room before it was registered is reported by the next
    // wait, so that room is not missed.
    ev.events = EPOLLOUT;
    ev.data.ptr = h;
    try {
      loop->held.push_back(h);
    } catch (const std::bad_alloc &) {
      CloseHeld(h);
      continue;
    }
    h->index = loop->held.size() - 1;
    if (epoll_ctl(loop->epoll_fd, EPOLL_CTL_ADD, h->sock, &ev) != 0) {
      loop->held.pop_back();
      CloseHeld(h);
    }
  }
  return !stopping;
}

void Run(Loop *loop) {
  MarkLibraryThread();
  // The file copy raises SIGPIPE when a client went away: never on this
  // thread.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  Clock::time_point last_scan = Clock::now();
  struct epoll_event events[kEventBatch];
  bool running = true;
  while (running) {
    // With nothing held only the wake descriptor can end the wait; otherwise the timeout keeps the
    // idle scan going.
    const int timeout = loop->held.empty() ? -1 : static_cast<int>(kScanInterval.count());
    const int n = epoll_wait(loop->epoll_fd, events, kEventBatch, timeout);
    const Clock::time_point now = Clock::now();
    // Events of this batch whose response closed earlier in it are skipped.
    std::vector<Held *> closed_now;
    for (int i = 0; i < n; ++i) {
      if (events[i].data.ptr == nullptr) {
        uint64_t value;
        // Empties the counter, which would otherwise stay readable and keep the loop spinning.
        // This comes before TakeIncoming: a hand-over made after the swap there raises the counter
        // again and is seen in the next round.
        if (read(loop->wake_fd, &value, sizeof value) < 0) {
        }
        running = TakeIncoming(loop);
        continue;
      }
      Held *h = static_cast<Held *>(events[i].data.ptr);
      if (h->sock < 0) continue;
      bool progressed = false;
      const WebTransfer::Result r = h->transfer->Pump(h->sock, &progressed);
      if (progressed) h->last_progress = now;
      if (r == WebTransfer::kBlocked) continue;
      // Done and failed responses end alike, with the connection closed; the record itself is
      // deleted after the batch.
      epoll_ctl(loop->epoll_fd, EPOLL_CTL_DEL, h->sock, nullptr);
      shutdown(h->sock, SHUT_RDWR);
      close(h->sock);
      h->sock = -1;
      closed_now.push_back(h);
    }
    for (Held *h : closed_now) {
      Held *last = loop->held.back();
      last->index = h->index;
      loop->held[h->index] = last;
      loop->held.pop_back();
      h->transfer.reset();
      delete h;
      g_count.fetch_sub(1);
    }
    if (!running) break;
    // However busy the sockets are, scans are at least kScanInterval apart, so a cut can come a
    // little late: with an idle time of 30 s, a scan at 29.9 s spares the response and one at 30.4
    // s cuts it.
    if (now - last_scan < kScanInterval) continue;
    last_scan = now;
    // Backwards, because Remove moves the last record into slot i, and that one was already looked
    // at.
    for (size_t i = loop->held.size(); i-- > 0;) {
      Held *h = loop->held[i];
      if (now - h->last_progress < h->idle) continue;
      UPNP_LOG(LOG_INFO, MOD_HTTP, "webserver %d: nothing could be sent for %d s, connection cut\n",
               h->sock, static_cast<int>(h->idle.count()));
      Remove(loop, h);
    }
  }
  while (!loop->held.empty()) Remove(loop, loop->held.back());
}

// Starts the loop.  Null when it cannot.
Loop *StartLoop() REQUIRES(g_mutex) {
  Loop *loop = new (std::nothrow) Loop;
  if (loop == nullptr) return nullptr;
  loop->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  loop->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  struct epoll_event ev;
  memset(&ev, 0, sizeof ev);
  ev.events = EPOLLIN;
  ev.data.ptr = nullptr;
  bool ok = loop->epoll_fd >= 0 && loop->wake_fd >= 0 &&
            epoll_ctl(loop->epoll_fd, EPOLL_CTL_ADD, loop->wake_fd, &ev) == 0;
  if (ok) {
    // std::thread throws when no thread can be started. g_loop then stays null, and the next
    // hand-over tries again.
    try {
      loop->thread = std::thread(Run, loop);
    } catch (...) {
      ok = false;
    }
  }
  if (!ok) {
    if (loop->epoll_fd >= 0) close(loop->epoll_fd);
    if (loop->wake_fd >= 0) close(loop->wake_fd);
    delete loop;
    return nullptr;
  }
  return loop;
}

// Wakes add up in the counter, so several hand-overs may arrive as one event; TakeIncoming takes
// the whole queue for it.
void Wake(Loop *loop) {
  const uint64_t one = 1;
  if (write(loop->wake_fd, &one, sizeof one) < 0) {
    // The counter is already non-zero: the loop wakes anyway.
  }
}

}  // namespace

// Whatever can fail comes before sock and *transfer change hands, so a false return leaves both as
// they were.
bool WebSendLoopAdopt(int sock, std::unique_ptr<WebTransfer> *transfer, int idle_seconds) {
  if (sock < 0 || transfer == nullptr || *transfer == nullptr || !(*transfer)->Movable())
    return false;
  Held *h = new (std::nothrow) Held;
  if (h == nullptr) return false;
  Loop *loop;
  {
    MutexLock lock(g_mutex);
    if (!g_enabled || g_stopping || g_count.load() >= Capacity()) {
      delete h;
      return false;
    }
    if (g_loop == nullptr) g_loop = StartLoop();
    loop = g_loop;
    if (loop == nullptr) {
      delete h;
      return false;
    }
    try {
      // Queued while still empty: if the vector cannot grow, the caller has lost nothing. The loop
      // thread cannot see the unfilled record, as it needs g_mutex to reach the queue.
      g_incoming->push_back(h);
    } catch (const std::bad_alloc &) {
      delete h;
      return false;
    }
    h->sock = sock;
    h->transfer = std::move(*transfer);
    h->idle = std::chrono::seconds(idle_seconds < 1 ? 1 : idle_seconds);
    h->last_progress = Clock::now();
    g_count.fetch_add(1);
    g_adopted.fetch_add(1);
    // Still under the lock, so that WebSendLoopDisable cannot close wake_fd and free the loop in
    // between.
    Wake(loop);
  }
  UPNP_LOG(LOG_INFO, MOD_HTTP, "webserver %d: a slow reader, finished in the background\n", sock);
  return true;
}

void WebSendLoopEnable() {
  MutexLock lock(g_mutex);
  g_enabled = true;
  g_adopted.store(0);
}

void WebSendLoopDisable() {
  Loop *loop;
  {
    MutexLock lock(g_mutex);
    g_enabled = false;
    loop = g_loop;
    if (loop == nullptr) return;
    g_stopping = true;
    Wake(loop);
  }
  // Joined without g_mutex, which the thread needs in TakeIncoming to learn that it is to stop;
  // holding it here would deadlock.
  loop->thread.join();
  std::vector<Held *> left;
  {
    MutexLock lock(g_mutex);
    left.swap(*g_incoming);
    g_loop = nullptr;
    // Cleared so that hand-overs work again after a later WebSendLoopEnable.
    g_stopping = false;
  }
  for (Held *h : left) CloseHeld(h);
  close(loop->epoll_fd);
  close(loop->wake_fd);
  delete loop;
}

int WebSendLoopCount() { return g_count.load(); }

long WebSendLoopAdopted() { return g_adopted.load(); }

int WebSendLoopCapacity() { return Capacity(); }
