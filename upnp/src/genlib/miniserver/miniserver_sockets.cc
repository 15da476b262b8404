// miniserver_sockets.cc - the listening socket and the stop socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "api/upnpapi.h"
#include "api/upnpdebug.h"
#include "genlib/miniserver/miniserver.h"
#include "genlib/miniserver/miniserver_internal.h"
#include "upnp.h"

namespace {

// Creates the two IPv4 sockets of the mini server, a TCP one for HTTP and a loopback UDP one for
// stop messages. Both openers create and bind a socket, read its port back through SocketLocalPort
// and only then fill the caller's record. A failure on the way closes the descriptor and returns
// an error code, with the record untouched.
constexpr uint16_t kFirstDynamicPort = 49152;

// Relies on the GNU strerror_r, which returns the text and may leave buf unused, so callers print
// the result and not buf.
const char *ErrorText(int err, char *buf, size_t size) { return strerror_r(err, buf, size); }

}  // namespace

// Returns the bound port in host byte order. The int result keeps -1, for a failed getsockname or
// another address family, apart from every 16-bit port.
int SocketLocalPort(int sock) {
  struct sockaddr_storage addr;
  socklen_t len = sizeof addr;
  memset(&addr, 0, sizeof addr);
  if (getsockname(sock, reinterpret_cast<sockaddr *>(&addr), &len) != 0) return -1;
  int port;
  if (addr.ss_family == AF_INET)
    port = ntohs(reinterpret_cast<const sockaddr_in *>(&addr)->sin_port);
  else if (addr.ss_family == AF_INET6)
    port = ntohs(reinterpret_cast<const sockaddr_in6 *>(&addr)->sin6_port);
  else
    return -1;
  UPNP_LOG(LOG_INFO, MOD_MSERV, "sockfd = %d, .... port = %d\n", sock, port);
  return port;
}

int get_miniserver_sockets(MiniServerSockets *record, uint16_t port) {
  char err[128];
  // Non-blocking so that a connection that vanished between the poll and the
  // accept cannot stall the loop; accepted sockets are blocking.
  const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (sock < 0) {
    UPNP_LOG(LOG_INFO, MOD_MSERV, "get_miniserver_sockets: IPv4 socket not available: %s\n",
             ErrorText(errno, err, sizeof err));
    UPNP_LOG(LOG_CRITICAL, MOD_MSERV, "get_miniserver_sockets: no protocols available\n");
    return UPNP_E_OUTOF_SOCKET;
  }
  // Lower requests, 0 included, are raised: 8080 becomes 49152, while 50000 stays.
  if (port < kFirstDynamicPort) port = kFirstDynamicPort;

  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  // Malformed text makes inet_pton return 0 without setting errno, so the log below names EINVAL
  // itself.
  if (inet_pton(AF_INET, ServerIpAddress, &addr.sin_addr) != 1) {
    // An address that is not dotted IPv4 text cannot be bound.
    UPNP_LOG(LOG_INFO, MOD_MSERV, "get_miniserver_sockets: Error in IPv4 bind(): %s\n",
             ErrorText(EINVAL, err, sizeof err));
    close(sock);
    return UPNP_E_SOCKET_BIND;
  }

  // Try every port from the first one upward until the 16-bit number wraps.
  const uint16_t first = port;
  int bound = -1;
  int bind_errno = 0;
  for (uint16_t p = first;; ++p) {
    addr.sin_port = htons(p);
    bound = bind(sock, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    if (bound == 0) break;
    // Saved at once, since later calls may overwrite errno; the log shows the last port's error.
    bind_errno = errno;
    // At p = 65535 the cast gives 0, which is below first, so the search ends there. From 49152
    // that is at most 16384 attempts.
    if (static_cast<uint16_t>(p + 1) < first) break;
  }
  if (bound != 0) {
    UPNP_LOG(LOG_INFO, MOD_MSERV, "get_miniserver_sockets: Error in IPv4 bind(): %s\n",
             ErrorText(bind_errno, err, sizeof err));
    close(sock);
    return UPNP_E_SOCKET_BIND;
  }
  UPNP_LOG(LOG_INFO, MOD_MSERV, "get_miniserver_sockets: bind successful\n");

  if (listen(sock, SOMAXCONN) != 0) {
    UPNP_LOG(LOG_INFO, MOD_MSERV, "mserv start: Error in IPv4 listen(): %s\n",
             ErrorText(errno, err, sizeof err));
    close(sock);
    return UPNP_E_LISTEN;
  }
  const int actual = SocketLocalPort(sock);
  if (actual < 0) {
    close(sock);
    return UPNP_E_INTERNAL_ERROR;
  }
  record->listen_sock_v4 = sock;
  record->listen_port_v4 = static_cast<uint16_t>(actual);
  return UPNP_E_SUCCESS;
}

int MiniServerOpenStopSocket(MiniServerSockets *record) {
  char err[128];
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    UPNP_LOG(LOG_CRITICAL, MOD_MSERV, "Error in socket(): %s\n", ErrorText(errno, err, sizeof err));
    return UPNP_E_OUTOF_SOCKET;
  }
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  // Port 0 lets the kernel pick a free port, which is why it must be read back after the bind.
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(sock, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
    UPNP_LOG(LOG_CRITICAL, MOD_MSERV, "Error in binding localhost!!!\n");
    close(sock);
    return UPNP_E_SOCKET_BIND;
  }
  const int port = SocketLocalPort(sock);
  if (port < 0) {
    close(sock);
    return UPNP_E_INTERNAL_ERROR;
  }
  // The descriptor now belongs to the record, and closing it is up to the record's user.
  record->stop_sock = sock;
  record->stop_port = static_cast<uint16_t>(port);
  return UPNP_E_SUCCESS;
}
