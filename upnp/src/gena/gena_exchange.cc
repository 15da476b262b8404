// gena_exchange.cc - connection attempts side by side, then one exchange.
#include "gena/gena_exchange.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "api/upnpdebug.h"
#include "genlib/net/http/httpreadwrite.h"
#include "genlib/net/sock.h"
#include "upnp.h"

namespace {

using Clock = std::chrono::steady_clock;

// Connection attempts in progress.
class Attempts {
 public:
  ~Attempts() {
    for (int i = 0; i < count_; ++i) close(fds_[i]);
  }
  int count() const { return count_; }
  // Starts one more attempt.  False when no socket could be made or the
  // connect failed at once (*refused set: the peer answered, or the route
  // said no).
  bool Start(const sockaddr_storage &address, bool *refused) {
    const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const socklen_t length =
        address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0 &&
        errno != EINPROGRESS && errno != EINTR) {
      *refused = true;
      close(fd);
      return false;
    }
    fds_[count_++] = fd;
    return true;
  }
  // Waits up to wait_ms for an attempt to complete.  Returns its socket
  // (taken out of the set), or -1; attempts that failed are dropped
  // (*refused set: a lost packet makes no error, so one that failed was
  // refused or unreachable, and more attempts would fare no better).
  int Wait(int wait_ms, bool *refused) {
    pollfd p[GENA_CONNECT_ATTEMPTS];
    for (int i = 0; i < count_; ++i) p[i] = pollfd{fds_[i], POLLOUT, 0};
    const int n = poll(p, static_cast<nfds_t>(count_), wait_ms);
    if (n <= 0) return -1;
    int connected = -1;
    for (int i = count_ - 1; i >= 0; --i) {
      if (p[i].revents == 0) continue;
      int error = 0;
      socklen_t size = sizeof error;
      if (getsockopt(fds_[i], SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      if (error == 0 && connected < 0) {
        connected = fds_[i];
        Remove(i);
      } else if (error != 0) {
        *refused = true;
        close(fds_[i]);
        Remove(i);
      }
    }
    return connected;
  }

 private:
  void Remove(int i) { fds_[i] = fds_[--count_]; }
  int fds_[GENA_CONNECT_ATTEMPTS];
  int count_ = 0;
};

// The milliseconds from now to deadline, at least 0.
int MsUntil(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// A connected, blocking socket to address within the deadline (none: no
// limit), or -1.
int ConnectEagerly(const sockaddr_storage &address, bool limited, Clock::time_point deadline) {
  Attempts attempts;
  bool refused = false;
  auto next_start = Clock::now();
  for (;;) {
    const auto now = Clock::now();
    if (limited && now >= deadline) return -1;
    if (now >= next_start && attempts.count() < GENA_CONNECT_ATTEMPTS) {
      if (!attempts.Start(address, &refused) && attempts.count() == 0) return -1;
      next_start = now + std::chrono::milliseconds(GENA_CONNECT_REATTEMPT_MS);
    }
    // A peer that refuses (or a route that fails) is not there: no further
    // attempts.
    if (refused && attempts.count() == 0) return -1;
    int wait = attempts.count() < GENA_CONNECT_ATTEMPTS ? MsUntil(next_start) : 1000;
    if (limited && MsUntil(deadline) < wait) wait = MsUntil(deadline);
    const int fd = attempts.Wait(wait, &refused);
    if (fd >= 0) {
      const int flags = fcntl(fd, F_GETFL, 0);
      if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        close(fd);
        return -1;
      }
      return fd;
    }
    if (refused) return -1;
  }
}

}  // namespace

int GenaExchange(const ParsedUri *destination, const char *request, size_t length,
                 int request_method, int timeout_secs, HttpParser *response) {
  const auto start = Clock::now();
  const bool limited = timeout_secs > 0;
  const auto deadline = start + std::chrono::seconds(limited ? timeout_secs : 0);
  const int sock = ConnectEagerly(destination->host_port.address, limited, deadline);
  if (sock < 0) {
    HttpParserInitResponse(response, request_method);
    return UPNP_E_SOCKET_CONNECT;
  }
  SocketInfo info;
  if (SocketInfoInit(&info, sock) != UPNP_E_SUCCESS) {
    close(sock);
    HttpParserInitResponse(response, request_method);
    return UPNP_E_SOCKET_ERROR;
  }
  // What is left of the budget, in whole seconds (never 0, which would mean
  // no limit).
  int budget = 0;
  if (limited) {
    const int left_ms = MsUntil(deadline);
    budget = left_ms >= 1000 ? left_ms / 1000 : 1;
  }
  int rc = HttpWriteMessage(&info, &budget, "b", request, length);
  if (rc != UPNP_E_SUCCESS) {
    SocketInfoClose(&info, SHUT_RDWR);
    HttpParserInitResponse(response, request_method);
    return rc;
  }
  int code = 0;
  rc = http_RecvMessage(&info, response, request_method, &budget, &code);
  SocketInfoClose(&info, SHUT_RDWR);
  return rc;
}
