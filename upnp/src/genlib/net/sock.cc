// sock.cc - connected sockets with a time-out budget.
//
// Waiting uses poll, so descriptors of any number are safe.  The budget is
// measured on the monotonic clock: whole seconds are counted as the number of
// second boundaries crossed, so a chain of calls on one exchange draws down
// about the real time it took, and changes of the calendar clock cannot
// stretch or cut it.
#include "genlib/net/sock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <ctime>

#include "api/upnpdebug.h"
#include "upnp.h"

namespace {

long long MonotonicSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec);
}

long long MonotonicMillis() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

SocketClockFn g_budget_clock = MonotonicSeconds;

// One call's share of a budget: notes the start, bounds the waits and draws
// the budget down at the end.
class BudgetSpan {
 public:
  explicit BudgetSpan(int budget)
      : budget_(budget),
        start_seconds_(g_budget_clock()),
        deadline_ms_(budget > 0 ? MonotonicMillis() + static_cast<long long>(budget) * 1000 : 0) {}

  // Waits until fd is ready for events.  1 when ready (or in an error or
  // hang-up state the following call will report), 0 when the budget ran
  // out, -1 when the descriptor is unusable.  Interrupted waits resume with
  // what is left of the budget.
  int Wait(int fd, short events) const {
    pollfd p{fd, events, 0};
    for (;;) {
      int wait_ms = -1;
      if (budget_ > 0) {
        long long left = deadline_ms_ - MonotonicMillis();
        if (left < 0) left = 0;
        wait_ms = left > INT_MAX ? INT_MAX : static_cast<int>(left);
      }
      int rc = poll(&p, 1, wait_ms);
      if (rc > 0) return (p.revents & POLLNVAL) ? -1 : 1;
      if (rc == 0) return 0;
      if (errno != EINTR) return -1;
    }
  }

  // The budget after this call: unchanged when unlimited, else reduced by
  // the whole seconds elapsed.  A budget used up to exactly 0 is reported
  // as expired (-1): 0 would otherwise mean "no limit" to the next call.
  int Remaining() const {
    if (budget_ == 0) return 0;
    long long left = budget_ - (g_budget_clock() - start_seconds_);
    if (left <= 0) return left == 0 ? -1 : (left < INT_MIN ? INT_MIN : static_cast<int>(left));
    return left > budget_ ? budget_ : static_cast<int>(left);
  }

 private:
  int budget_;
  long long start_seconds_;
  long long deadline_ms_;
};

}  // namespace

SocketClockFn SocketSetBudgetClock(SocketClockFn clock) {
  SocketClockFn old = g_budget_clock;
  g_budget_clock = clock != nullptr ? clock : MonotonicSeconds;
  return old;
}

int SocketInfoInit(SocketInfo *info, int sock) {
  memset(info, 0, sizeof(*info));
  info->socket = sock;
  return UPNP_E_SUCCESS;
}

int SocketInfoInitWithPeer(SocketInfo *info, int sock, const struct sockaddr_storage *peer) {
  int rc = SocketInfoInit(info, sock);
  if (peer != nullptr) memcpy(&info->peer_address, peer, sizeof(info->peer_address));
  return rc;
}

int SocketRead(SocketInfo *info, char *buffer, size_t size, int *timeout_secs) {
  if (*timeout_secs < 0) return UPNP_E_TIMEDOUT;
  if (info->socket < 0) return UPNP_E_SOCKET_ERROR;
  BudgetSpan span(*timeout_secs);
  int ready = span.Wait(info->socket, POLLIN);
  if (ready == 0) return UPNP_E_TIMEDOUT;
  if (ready < 0) return UPNP_E_SOCKET_ERROR;
  if (size > INT_MAX) size = INT_MAX;
  ssize_t n;
  do {
    n = recv(info->socket, buffer, size, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return UPNP_E_SOCKET_ERROR;
  *timeout_secs = span.Remaining();
  return static_cast<int>(n);
}

namespace {

int KeepForLoop(SocketInfo *info, const char *bytes, size_t count) {
  SocketAnswer *answer = info->answer;
  if (answer->failed) return -1;
  size_t sent = 0;
  if (answer->rest.empty()) {
    // MSG_MORE: the shutdown that follows the last write pushes its bytes
    // out with the FIN.
    const int flags =
        MSG_DONTROUTE | MSG_NOSIGNAL | MSG_DONTWAIT | (answer->last_write ? MSG_MORE : 0);
    while (sent < count) {
      const ssize_t n = send(info->socket, bytes + sent, count - sent, flags);
      if (n >= 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == EBADF || errno == ENOTSOCK) return UPNP_E_SOCKET_ERROR;
      answer->failed = true;
      return -1;
    }
  }
  try {
    answer->rest.append(bytes + sent, count - sent);
  } catch (const std::bad_alloc &) {
    answer->failed = true;
    return -1;
  }
  return static_cast<int>(count);
}

}  // namespace

int SocketWrite(SocketInfo *info, const char *bytes, size_t count, int *timeout_secs) {
  if (*timeout_secs < 0) return UPNP_E_TIMEDOUT;
  if (info->socket < 0 || count > INT_MAX) return UPNP_E_SOCKET_ERROR;
  if (info->answer != nullptr) return KeepForLoop(info, bytes, count);
  BudgetSpan span(*timeout_secs);
  // Sends never block: when the socket's buffer is full the call waits for
  // room under the same budget, so a peer that stops reading cannot hold the
  // writer past its time-out.  The first send is tried at once (the buffer
  // mostly has room); the wait comes only after a send found it full.
  // MSG_NOSIGNAL turns a closed peer into an error result instead of a
  // SIGPIPE.
  constexpr int kFlags = MSG_DONTROUTE | MSG_NOSIGNAL | MSG_DONTWAIT;
  size_t sent = 0;
  bool wait = false;
  do {
    if (wait) {
      int ready = span.Wait(info->socket, POLLOUT);
      if (ready == 0) return UPNP_E_TIMEDOUT;
      if (ready < 0) return UPNP_E_SOCKET_ERROR;
    }
    wait = true;
    while (sent < count) {
      ssize_t n = send(info->socket, bytes + sent, count - sent, kFlags);
      if (n >= 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;  // wait for room
      // No socket behind the number: what the wait would have reported.
      if (errno == EBADF || errno == ENOTSOCK) return UPNP_E_SOCKET_ERROR;
      return -1;
    }
  } while (sent < count);
  *timeout_secs = span.Remaining();
  return static_cast<int>(count);
}

int SocketInfoClose(SocketInfo *info, int shutdown_mode) {
  if (info->socket == -1) return UPNP_E_SUCCESS;
  int rc = UPNP_E_SUCCESS;
  if (shutdown(info->socket, shutdown_mode) == -1) {
    char text[128];
    const char *msg = strerror_r(errno, text, sizeof(text));
    UpnpLog(LOG_INFO, MOD_HTTP, __FILE__, __LINE__, "Error in shutdown: %s\n", msg);
  }
  if (close(info->socket) == -1) rc = UPNP_E_SOCKET_ERROR;
  info->socket = -1;
  return rc;
}

int SocketSetNonBlocking(int sock) {
  int flags = fcntl(sock, F_GETFL, 0);
  if (flags == -1) return -1;
  return fcntl(sock, F_SETFL, flags | O_NONBLOCK);
}
