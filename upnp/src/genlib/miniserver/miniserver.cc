// miniserver.cc - start, loop and stop of the mini server.
#include "genlib/miniserver/miniserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

// Clears every field of the record that holds sock.
void ForgetSocket(MiniServerSockets *s, int sock) {
  for (int *field :
       {&s->listen_sock_v4, &s->listen_sock_v6, &s->stop_sock, &s->ssdp_sock_v4, &s->ssdp_sock_v6,
        &s->ssdp_sock_v6_site, &s->ssdp_req_sock_v4, &s->ssdp_req_sock_v6})
    if (*field == sock) *field = -1;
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

// The persistent job: polls until the library's "ShutDown" arrives, then
// closes every socket and frees the record.  The HTTP connections live in
// the intake's epoll set, polled here as one more descriptor, so the loop
// sleeps until a socket is ready or the intake's next deadline.
void MiniServerRun(void *arg) {
  MiniServerSockets *s = static_cast<MiniServerSockets *>(arg);
  MiniServerIntake intake;
  const int intake_fd = intake.Open(s->listen_sock_v4);
  if (intake_fd < 0) {
    UPNP_LOG(LOG_CRITICAL, MOD_MSERV, "miniserver: cannot watch connections\n");
  }
  SetState(MSERV_RUNNING);

  // Fixed slots, polled in the order they are served.
  // (listen_sock_v6 is never opened.)
  enum { kIntake, kReq4, kReq6, kSsdp4, kSsdp6, kSsdp6Site, kStop, kSlots };
  const int socks[kSlots] = {intake_fd,       s->ssdp_req_sock_v4, s->ssdp_req_sock_v6,
                             s->ssdp_sock_v4, s->ssdp_sock_v6,     s->ssdp_sock_v6_site,
                             s->stop_sock};
  struct pollfd fds[kSlots];
  int slot_of[kSlots];
  nfds_t count = 0;
  for (int i = 0; i < kSlots; ++i) {
    if (socks[i] < 0) continue;
    fds[count].fd = socks[i];
    fds[count].events = POLLIN;
    fds[count].revents = 0;
    slot_of[count] = i;
    ++count;
  }

  bool shutdown = false;
  bool paused = false;  // an SSDP socket is not polled while the queue is full
  while (!shutdown) {
    int wait = intake.NextWaitMs();
    if ((paused || SsdpQueueWaiting()) && (wait < 0 || wait > kSsdpRecheckMs))
      wait = kSsdpRecheckMs;
    const int ready = poll(fds, count, wait);
    if (ready < 0) {
      if (errno != EINTR) {
        char err[128];
        UPNP_LOG(LOG_CRITICAL, MOD_SSDP, "Error in select(): %s\n",
                 strerror_r(errno, err, sizeof err));
      }
      continue;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      const int slot = slot_of[i];
      if (fds[i].revents & POLLNVAL) {
        // Closed behind the loop's back (the control point drops its search
        // socket when it cannot use it): stop polling it and never close
        // the number again, it may belong to someone else by now.
        ForgetSocket(s, fds[i].fd);
        fds[i].fd = -1;
        continue;
      }
      if (slot == kIntake) {
        intake.Events();
      } else if (slot == kStop) {
        shutdown = ReadStopSocket(fds[i].fd);
      } else if (!SsdpReadSocket(fds[i].fd)) {
        // The datagrams wait in the socket until the queue has room.
        fds[i].events = 0;
        paused = true;
      }
    }
    if (paused && SsdpQueueHasRoom()) {
      for (nfds_t i = 0; i < count; ++i) fds[i].events = POLLIN;
      paused = false;
    }
    if (SsdpQueueWaiting()) SsdpResumeDrain();
    intake.Expire();
  }
  SsdpDropQueued();

  intake.Close();
  if (s->ssdp_req_sock_v4 >= 0) SsdpForgetRequestSocket(s->ssdp_req_sock_v4);
  CloseAllSockets(s);
  delete s;
  g_stop_port.store(0);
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
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return -1;
  const int ret = SendStopDatagram(sock, text);
  close(sock);
  return ret;
}

int MiniServerStop() {
  {
    MutexLock lock(g_state_mutex);
    if (g_state.load() != MSERV_RUNNING) return 0;
    g_state.store(MSERV_STOPPING);
  }
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    char err[128];
    UPNP_LOG(LOG_INFO, MOD_SSDP, "SSDP_SERVER: StopSSDPServer: Error in socket() %s\n",
             strerror_r(errno, err, sizeof err));
    return 0;
  }
  MutexLock lock(g_state_mutex);
  while (g_state.load() != MSERV_IDLE) {
    lock.Unlock();
    SendStopDatagram(sock, "ShutDown");
    lock.Lock();
    // "ShutDown" is sent again every second until the loop has ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (g_state.load() != MSERV_IDLE && lock.WaitUntil(g_state_changed, deadline)) {
    }
  }
  lock.Unlock();
  close(sock);
  return 0;
}
