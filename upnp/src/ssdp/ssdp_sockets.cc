// ssdp_sockets.cc - the SSDP multicast socket and the request socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "api/upnpapi.h"
#include "api/upnpdebug.h"
#include "genlib/miniserver/miniserver.h"
#include "genlib/net/sock.h"
#include "ssdp/ssdp_server.h"
#include "upnp.h"

std::atomic<int> SsdpRequestSocketV4{-1};

namespace {

constexpr uint16_t kSsdpPort = 1900;
// Receive buffer asked for on the request socket, bytes.  Every device on
// the network may answer a search within the same instant (devices answer
// after whole seconds of delay), so the socket must hold a burst of
// answers until the mini server's loop has read them; the system caps the
// value at its own limit.
constexpr int kRequestSocketReceiveBuffer = 1 << 20;
constexpr const char *kSsdpGroup = "239.255.255.250";

const char *ErrorText(char *buf, size_t size) { return strerror_r(errno, buf, size); }

// A fresh IPv4 UDP socket (close-on-exec), or UPNP_E_OUTOF_SOCKET after
// logging why.
int NewUdpSocketV4() {
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    char err[128];
    UPNP_LOG(LOG_CRITICAL, MOD_SSDP, "Error in socket(): %s\n", ErrorText(err, sizeof err));
    return UPNP_E_OUTOF_SOCKET;
  }
  return sock;
}

// Creates the request socket; its descriptor or a negative result code.
int OpenRequestSocket() {
  const int sock = NewUdpSocketV4();
  if (sock < 0) return sock;
  const unsigned char ttl = 4;
  setsockopt(sock, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &kRequestSocketReceiveBuffer,
             sizeof kRequestSocketReceiveBuffer);
  SocketSetNonBlocking(sock);
  return sock;
}

// Creates the SSDP socket on ServerIpAddress; its descriptor or a negative
// result code.
int OpenSsdpSocket() {
  char err[128];
  const int sock = NewUdpSocketV4();
  if (sock < 0) return sock;
  const int on = 1;
  if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    UPNP_LOG(LOG_CRITICAL, MOD_SSDP, "Error in setsockopt() SO_REUSEADDR: %s\n",
             ErrorText(err, sizeof err));
    close(sock);
    return UPNP_E_SOCKET_ERROR;
  }
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(kSsdpPort);
  if (bind(sock, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
    UPNP_LOG(LOG_CRITICAL, MOD_SSDP, "Error in bind(), addr=0x%08X, port=%d: %s\n", 0u,
             static_cast<int>(kSsdpPort), ErrorText(err, sizeof err));
    close(sock);
    return UPNP_E_SOCKET_BIND;
  }
  struct in_addr interface_addr;
  memset(&interface_addr, 0, sizeof interface_addr);
  inet_pton(AF_INET, ServerIpAddress, &interface_addr);
  struct ip_mreq membership;
  memset(&membership, 0, sizeof membership);
  inet_pton(AF_INET, kSsdpGroup, &membership.imr_multiaddr);
  membership.imr_interface = interface_addr;
  if (setsockopt(sock, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
    UPNP_LOG(LOG_CRITICAL, MOD_SSDP,
             "Error in setsockopt() IP_ADD_MEMBERSHIP (join multicast group): %s\n",
             ErrorText(err, sizeof err));
    close(sock);
    return UPNP_E_SOCKET_ERROR;
  }
  if (setsockopt(sock, IPPROTO_IP, IP_MULTICAST_IF, &interface_addr, sizeof interface_addr) != 0) {
    UPNP_LOG(LOG_INFO, MOD_SSDP,
             "Error in setsockopt() IP_MULTICAST_IF (set multicast interface): %s\n",
             ErrorText(err, sizeof err));
  }
  const unsigned char ttl = 4;
  setsockopt(sock, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  if (setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    UPNP_LOG(LOG_CRITICAL, MOD_SSDP, "Error in setsockopt() SO_BROADCAST (set broadcast): %s\n",
             ErrorText(err, sizeof err));
    close(sock);
    return UPNP_E_NETWORK_ERROR;
  }
  return sock;
}

}  // namespace

int SsdpOpenSockets(MiniServerSockets *sockets) {
  sockets->ssdp_sock_v4 = -1;
  sockets->ssdp_sock_v6 = -1;
  sockets->ssdp_sock_v6_site = -1;
  sockets->ssdp_req_sock_v4 = -1;
  sockets->ssdp_req_sock_v6 = -1;
  if (ServerIpAddress[0] == '\0') return UPNP_E_SUCCESS;

  const int request = OpenRequestSocket();
  if (request < 0) return request;
  SsdpRequestSocketV4 = request;

  const int ssdp = OpenSsdpSocket();
  if (ssdp < 0) {
    SsdpForgetRequestSocket(request);
    close(request);
    return ssdp;
  }
  sockets->ssdp_req_sock_v4 = request;
  sockets->ssdp_sock_v4 = ssdp;
  return UPNP_E_SUCCESS;
}

void SsdpForgetRequestSocket(int sock) {
  int expected = sock;
  SsdpRequestSocketV4.compare_exchange_strong(expected, -1);
}
