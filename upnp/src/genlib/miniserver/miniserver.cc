// miniserver.cc - start, loop and stop of the mini server.
#include "genlib/miniserver/miniserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>

#include "api/upnpapi.h"
#include "api/upnpdebug.h"
#include "genlib/miniserver/miniserver_intake.h"
#include "genlib/miniserver/miniserver_internal.h"
#include "mutex_guard.h"
#include "genlib/reactor/reactor.h"
#include "genlib/reactor/server_loop.h"
#include "library_thread.h"
#include "platform/platform.h"
#include "ssdp/ssdp_server.h"
#include "thread_pool.h"
#include "upnp.h"

namespace {

// Characters of the per-run stop token, and the longest stop datagram read.
constexpr size_t kStopTokenLength = 16;
constexpr size_t kStopReadMax = 25;
// How often, at most, the loop looks again at SSDP datagrams that wait for
// the receive pool (and at sockets it stopped reading while they do).
constexpr int kSsdpRecheckMs = 10;

std::atomic<int> g_state{MSERV_IDLE};
std::atomic<uint16_t> g_stop_port{0};

// Guards the state changes that Start and Stop wait for, and the token.
Mutex g_state_mutex;
std::condition_variable g_state_changed;
char g_stop_token[kStopTokenLength + 1] GUARDED_BY(g_state_mutex);

// Serialises MiniServerStart so that two starts cannot both see MSERV_IDLE.
Mutex g_start_mutex ACQUIRED_BEFORE(g_state_mutex);

// The running loop's reactor (made by MiniServerStart, freed by the loop as
// it ends).
Reactor *g_run_reactor GUARDED_BY(g_state_mutex) = nullptr;

// The other loops' reactors while they run (stopped with the first).
Reactor *g_extra_reactors[kMiniServerMaxLoops] GUARDED_BY(g_state_mutex) = {};

// The number of loops set for the next start (0: from the core count).
std::atomic<int> g_loop_setting{0};

// Faults injected into the stop path (tests).
std::atomic<int> g_stop_faults{0};
bool StopFault(int fault) { return (g_stop_faults.load() & fault) != 0; }

void SetState(int state) {
  MutexLock lock(g_state_mutex);
  g_state.store(state);
  g_state_changed.notify_all();
}

void NewStopToken() {
  static const char kHex[] = "0123456789abcdef";
  std::random_device device;
  MutexLock lock(g_state_mutex);
  for (size_t i = 0; i < kStopTokenLength; ++i) g_stop_token[i] = kHex[device() & 15u];
  g_stop_token[kStopTokenLength] = '\0';
}

void CloseIfOpen(int *sock) {
  if (*sock >= 0) close(*sock);
  *sock = -1;
}

// Closes all eight sockets of the record.
void CloseAllSockets(MiniServerSockets *s) {
  CloseIfOpen(&s->listen_sock_v4);
  CloseIfOpen(&s->listen_sock_v6);
  CloseIfOpen(&s->stop_sock);
  CloseIfOpen(&s->ssdp_sock_v4);
  CloseIfOpen(&s->ssdp_sock_v6);
  CloseIfOpen(&s->ssdp_sock_v6_site);
  CloseIfOpen(&s->ssdp_req_sock_v4);
  CloseIfOpen(&s->ssdp_req_sock_v6);
}

void FreeSocketsRecord(void *arg) {
  MiniServerSockets *s = static_cast<MiniServerSockets *>(arg);
  CloseAllSockets(s);
  delete s;
}

// Reads one datagram of the stop socket; true when it is the library's own
// "ShutDown".
bool ReadStopSocket(int stop_sock) {
  char text[kStopReadMax + 1];
  struct sockaddr_storage from;
  socklen_t len = sizeof from;
  memset(&from, 0, sizeof from);
  const ssize_t n = recvfrom(stop_sock, text, kStopReadMax, MSG_DONTWAIT,
                             reinterpret_cast<sockaddr *>(&from), &len);
  if (n < 0) return false;
  text[n] = '\0';
  char host[INET_ADDRSTRLEN] = "";
  bool loopback = false;
  if (from.ss_family == AF_INET) {
    const sockaddr_in *in = reinterpret_cast<const sockaddr_in *>(&from);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    loopback = in->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
  }
  UPNP_LOG(LOG_INFO, MOD_MSERV, "Received response: %s From host %s \n", text, host);
  UPNP_LOG(LOG_PACKET, MOD_MSERV, "Received multicast packet: \n %s\n", text);
  if (!loopback || strstr(text, "ShutDown") == nullptr) return false;
  MutexLock lock(g_state_mutex);
  return strstr(text, g_stop_token) != nullptr;
}

// What the loop watches besides the intake's connections: the intake's
// epoll set, each SSDP socket and the stop socket.
class LoopSource : public ReactorHandler {
 public:
  enum Kind { kIntake, kSsdp, kStop };
  LoopSource() = default;
  void Set(Kind kind, int fd, Reactor *reactor, MiniServerIntake *intake, bool *paused) {
    kind_ = kind;
    fd_ = fd;
    reactor_ = reactor;
    intake_ = intake;
    paused_ = paused;
  }
  int fd() const { return fd_; }
  void OnEvents(uint32_t) override {
    switch (kind_) {
      case kIntake:
        intake_->Events();
        break;
      case kStop:
        if (ReadStopSocket(fd_)) reactor_->Stop();
        break;
      case kSsdp:
        if (!SsdpReadSocket(fd_)) {
          // The datagrams wait in the socket until the queue has room.
          reactor_->Modify(fd_, 0, this);
          *paused_ = true;
        }
        break;
    }
  }
  void Resume() { reactor_->Modify(fd_, EPOLLIN, this); }

 private:
  Kind kind_ = kIntake;
  int fd_ = -1;
  Reactor *reactor_ = nullptr;
  MiniServerIntake *intake_ = nullptr;
  bool *paused_ = nullptr;
};

// The loop's state between batches.
struct LoopRun {
  Reactor *reactor = nullptr;
  MiniServerIntake *intake = nullptr;
  LoopSource sources[7];
  int source_count = 0;
  bool paused = false;  // an SSDP socket is not watched while the queue is full
};

// After every batch: deadlines of the intake, SSDP queue, and how long the
// loop may sleep.
int AfterBatch(void *arg) {
  LoopRun *run = static_cast<LoopRun *>(arg);
  if (run->paused && SsdpQueueHasRoom()) {
    for (int i = 0; i < run->source_count; ++i) {
      if (run->sources[i].fd() >= 0 && &run->sources[i] != &run->sources[0]) {
        run->sources[i].Resume();
      }
    }
    run->paused = false;
  }
  if (SsdpQueueWaiting()) SsdpResumeDrain();
  run->intake->Expire();
  int wait = run->intake->NextWaitMs();
  if ((run->paused || SsdpQueueWaiting()) && (wait < 0 || wait > kSsdpRecheckMs))
    wait = kSsdpRecheckMs;
  return wait;
}

// A loop besides the first: a reactor on a thread of its own that accepts
// connections from the shared listening socket and reads them.
struct ExtraLoop {
  Reactor reactor;
  MiniServerIntake intake;
  LoopSource source;
  pthread_t thread{};
};

int ExtraAfterBatch(void *arg) {
  ExtraLoop *loop = static_cast<ExtraLoop *>(arg);
  loop->intake.Expire();
  return loop->intake.NextWaitMs();
}

void *ExtraLoopMain(void *arg) {
  MarkLibraryThread();
  ServerLoopMarkThread(true);
  ExtraLoop *loop = static_cast<ExtraLoop *>(arg);
  loop->reactor.Run(ExtraAfterBatch, loop);
  return nullptr;
}

// Starts the loops after the first, wanted in all (the first counted), as
// many as can be made; returns how many run (their intakes numbered from
// 1).  Each accepts from listen_sock as soon as its thread runs.
int StartExtraLoops(int listen_sock, int wanted, ExtraLoop **loops) {
  int count = 0;
  for (int i = 1; i < wanted; ++i) {
    ExtraLoop *loop = new (std::nothrow) ExtraLoop;
    if (loop == nullptr) break;
    if (loop->reactor.Open() != UPNP_E_SUCCESS) {
      delete loop;
      break;
    }
    const int fd = loop->intake.Open(listen_sock, &loop->reactor, count + 1, wanted);
    loop->source.Set(LoopSource::kIntake, fd, &loop->reactor, &loop->intake, nullptr);
    if (fd < 0 || loop->reactor.Watch(fd, EPOLLIN, &loop->source) != UPNP_E_SUCCESS) {
      loop->intake.Close();
      delete loop;
      break;
    }
    // No signal is handled on a loop's thread.
    sigset_t all;
    sigset_t old_mask;
    sigfillset(&all);
    const bool masked = pthread_sigmask(SIG_BLOCK, &all, &old_mask) == 0;
    const int rc = pthread_create(&loop->thread, nullptr, ExtraLoopMain, loop);
    if (masked) pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    if (rc != 0) {
      loop->intake.Close();
      delete loop;
      break;
    }
    {
      MutexLock lock(g_state_mutex);
      g_extra_reactors[count] = &loop->reactor;
    }
    loops[count++] = loop;
  }
  if (count + 1 < wanted) {
    UPNP_LOG(LOG_INFO, MOD_MSERV, "miniserver: %d of %d loops run\n", count + 1, wanted);
  }
  return count;
}

// After the first loop ended: stops the others, waits for all their
// threads, then closes them (connections they were still reading are
// closed).  None is closed before every loop has ended: a loop may still
// order an eviction on another's reactor until it ends.
void EndExtraLoops(ExtraLoop **loops, int count) {
  {
    MutexLock lock(g_state_mutex);
    for (auto &r : g_extra_reactors) r = nullptr;
  }
  for (int i = 0; i < count; ++i) loops[i]->reactor.Stop();
  for (int i = 0; i < count; ++i) pthread_join(loops[i]->thread, nullptr);
  for (int i = 0; i < count; ++i) {
    ExtraLoop *loop = loops[i];
    loop->intake.Close();
    if (loop->source.fd() >= 0) loop->reactor.Unwatch(loop->source.fd());
    loop->reactor.Close();
    delete loop;
  }
}

// The persistent job: runs the reactor until it is stopped (MiniServerStop
// through the eventfd, or the library's "ShutDown" on the stop socket), then
// closes every socket and frees the record.  The HTTP connections live in
// the intake's epoll set, watched as one more descriptor.
void MiniServerRun(void *arg) {
  MiniServerSockets *s = static_cast<MiniServerSockets *>(arg);
  Reactor *reactor;
  {
    MutexLock lock(g_state_mutex);
    reactor = g_run_reactor;
  }
  const int wanted = MiniServerLoopCount();
  MiniServerIntake intake;
  const int intake_fd = intake.Open(s->listen_sock_v4, reactor, 0, wanted);
  if (intake_fd < 0) {
    UPNP_LOG(LOG_CRITICAL, MOD_MSERV, "miniserver: cannot watch connections\n");
  }
  // Attached before the other loops start: they answer from their first
  // connection on, and what they leave to the running loop waits in its
  // queue until it runs.
  ServerLoopAttach(reactor);
  ExtraLoop *extras[kMiniServerMaxLoops] = {};
  const int extra_count = intake_fd < 0 ? 0 : StartExtraLoops(s->listen_sock_v4, wanted, extras);
  LoopRun run;
  run.reactor = reactor;
  run.intake = &intake;
  // Sources in the order they were served: intake first.
  // (listen_sock_v6 is never opened.)
  const struct {
    LoopSource::Kind kind;
    int fd;
  } watched[] = {
      {LoopSource::kIntake, intake_fd},         {LoopSource::kSsdp, s->ssdp_req_sock_v4},
      {LoopSource::kSsdp, s->ssdp_req_sock_v6}, {LoopSource::kSsdp, s->ssdp_sock_v4},
      {LoopSource::kSsdp, s->ssdp_sock_v6},     {LoopSource::kSsdp, s->ssdp_sock_v6_site},
      {LoopSource::kStop, s->stop_sock}};
  for (const auto &w : watched) {
    LoopSource *src = &run.sources[run.source_count++];
    src->Set(w.kind, w.fd, reactor, &intake, &run.paused);
    if (w.fd >= 0 && reactor->Watch(w.fd, EPOLLIN, src) != UPNP_E_SUCCESS) {
      UPNP_LOG(LOG_CRITICAL, MOD_MSERV, "miniserver: cannot watch socket %d\n", w.fd);
    }
  }
  // The file copy of the answers the loop finishes raises SIGPIPE when a
  // client went away: never on this thread.  One raised meanwhile is
  // consumed before the worker's mask is restored.
  sigset_t pipe_signal;
  sigset_t old_mask;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  const bool was_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  const bool masked = pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask) == 0;

  SetState(MSERV_RUNNING);

  ServerLoopMarkThread(true);
  reactor->Run(AfterBatch, &run);
  ServerLoopMarkThread(false);  // the pool's worker again
  {
    // No stop reaches the reactor from here on: it is closed below.
    MutexLock lock(g_state_mutex);
    g_run_reactor = nullptr;
  }
  EndExtraLoops(extras, extra_count);
  ServerLoopDetach();
  ServerLoopRunStopHooks();
  SsdpDropQueued();

  intake.Close();
  for (int i = 0; i < run.source_count; ++i) {
    if (run.sources[i].fd() >= 0) reactor->Unwatch(run.sources[i].fd());
  }
  reactor->Close();
  if (s->ssdp_req_sock_v4 >= 0) SsdpForgetRequestSocket(s->ssdp_req_sock_v4);
  CloseAllSockets(s);
  delete s;
  g_stop_port.store(0);
  delete reactor;
  if (masked) {
    if (!was_pending) {
      const struct timespec zero = {0, 0};
      while (sigtimedwait(&pipe_signal, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  }
  SetState(MSERV_IDLE);
}

// Sends text plus the token to the stop port from a fresh loopback socket.
int SendStopDatagram(int sock, const char *text) {
  const uint16_t port = g_stop_port.load();
  if (port == 0) return -1;
  char message[kStopReadMax + 1];
  {
    MutexLock lock(g_state_mutex);
    snprintf(message, sizeof message, "%s%s", text, g_stop_token);
  }
  struct sockaddr_in to;
  memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const ssize_t sent =
      sendto(sock, message, strlen(message), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
  return sent < 0 ? -1 : 0;
}

}  // namespace

int MiniServerState() { return g_state.load(); }

int MiniServerLoopCount() {
  const int set = g_loop_setting.load();
  if (set >= 1) return std::min(set, kMiniServerMaxLoops);
  return std::clamp(PlatformUsableProcessors() / 2, 1, 4);
}

void MiniServerSetLoopCount(int loops) { g_loop_setting.store(loops < 1 ? 0 : loops); }

uint16_t MiniServerStopPort() { return g_stop_port.load(); }

int MiniServerStart(uint16_t *port_v4, uint16_t *port_v6) {
  MutexLock start_lock(g_start_mutex);
  if (g_state.load() != MSERV_IDLE) return UPNP_E_INTERNAL_ERROR;

  MiniServerSockets *s = new (std::nothrow) MiniServerSockets;
  if (s == nullptr) return UPNP_E_OUTOF_MEMORY;
  s->listen_sock_v4 = s->listen_sock_v6 = s->stop_sock = -1;
  s->ssdp_sock_v4 = s->ssdp_sock_v6 = s->ssdp_sock_v6_site = -1;
  s->ssdp_req_sock_v4 = s->ssdp_req_sock_v6 = -1;
  s->stop_port = s->listen_port_v4 = s->listen_port_v6 = 0;

  int ret = get_miniserver_sockets(s, port_v4 ? *port_v4 : 0);
  if (ret != UPNP_E_SUCCESS) {
    delete s;
    return ret;
  }
  ret = MiniServerOpenStopSocket(s);
  if (ret != UPNP_E_SUCCESS) {
    CloseAllSockets(s);
    delete s;
    return ret;
  }
  ret = SsdpOpenSockets(s);
  if (ret != UPNP_E_SUCCESS) {
    CloseAllSockets(s);
    delete s;
    return ret;
  }
  Reactor *reactor = new (std::nothrow) Reactor;
  if (reactor == nullptr || reactor->Open() != UPNP_E_SUCCESS) {
    delete reactor;
    if (s->ssdp_req_sock_v4 >= 0) SsdpForgetRequestSocket(s->ssdp_req_sock_v4);
    CloseAllSockets(s);
    delete s;
    return UPNP_E_OUTOF_MEMORY;
  }
  {
    MutexLock lock(g_state_mutex);
    g_run_reactor = reactor;
  }
  NewStopToken();
  g_stop_port.store(s->stop_port);
  const uint16_t bound_v4 = s->listen_port_v4;
  const uint16_t bound_v6 = s->listen_port_v6;

  PoolJob job;
  PoolJobInit(&job, MiniServerRun, s);
  PoolJobSetPriority(&job, PRIORITY_MED);
  PoolJobSetFreeFunc(&job, FreeSocketsRecord);
  if (ThreadPoolStartPersistent(&MiniServerThreadPool, &job, nullptr) != 0) {
    if (s->ssdp_req_sock_v4 >= 0) SsdpForgetRequestSocket(s->ssdp_req_sock_v4);
    g_stop_port.store(0);
    {
      MutexLock lock(g_state_mutex);
      g_run_reactor = nullptr;
    }
    delete reactor;
    CloseAllSockets(s);
    delete s;
    return UPNP_E_OUTOF_MEMORY;
  }

  // From here the loop owns the record and its sockets.  It announces itself
  // at once once a worker has taken it; the 500-second limit only guards
  // against a pool that never runs it.
  {
    MutexLock lock(g_state_mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(500);
    while (g_state.load() != MSERV_RUNNING) {
      if (!lock.WaitUntil(g_state_changed, deadline) && g_state.load() != MSERV_RUNNING)
        return UPNP_E_INTERNAL_ERROR;
    }
  }
  if (port_v4) *port_v4 = bound_v4;
  if (port_v6) *port_v6 = bound_v6;
  return UPNP_E_SUCCESS;
}

int MiniServerSendStopText(const char *text) {
  if (text == nullptr || g_state.load() == MSERV_IDLE) return -1;
  const int sock =
      StopFault(kMiniServerFaultStopSocket) ? -1 : socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return -1;
  const int ret = SendStopDatagram(sock, text);
  close(sock);
  return ret;
}

void MiniServerSetStopFaults(int faults) {
  g_stop_faults.store(faults);
  ReactorSetWakeFault((faults & kMiniServerFaultWake) != 0);
}

int MiniServerStop() {
  {
    MutexLock lock(g_state_mutex);
    if (g_state.load() != MSERV_RUNNING) return 0;
    g_state.store(MSERV_STOPPING);
  }
  // The loop's eventfd is the way to stop it.  Should the wake fail, the
  // "ShutDown" datagram is sent as well; should both fail, the loop still
  // sees its stop mark within its heartbeat.  The wake (and the datagram)
  // are repeated every 100 ms until the loop has ended.
  bool logged = false;
  MutexLock lock(g_state_mutex);
  while (g_state.load() != MSERV_IDLE) {
    const int woken = g_run_reactor != nullptr ? g_run_reactor->Stop() : UPNP_E_SUCCESS;
    for (Reactor *extra : g_extra_reactors) {
      if (extra != nullptr) extra->Stop();
    }
    lock.Unlock();
    if (woken != UPNP_E_SUCCESS) {
      const int sock = StopFault(kMiniServerFaultStopSocket)
                           ? -1
                           : socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if (sock >= 0) {
        SendStopDatagram(sock, "ShutDown");
        close(sock);
      } else if (!logged) {
        char err[128];
        UPNP_LOG(LOG_INFO, MOD_SSDP, "SSDP_SERVER: StopSSDPServer: Error in socket() %s\n",
                 strerror_r(errno, err, sizeof err));
        logged = true;
      }
    }
    lock.Lock();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (g_state.load() != MSERV_IDLE && lock.WaitUntil(g_state_changed, deadline)) {
    }
  }
  return 0;
}
