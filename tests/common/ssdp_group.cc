/*
 * Listens to SSDP multicast traffic on loopback through one UDP socket, held by the listener
 * object from construction to destruction. Collect calls Receive in slices of 100 ms, so that its
 * own deadline is looked at even while the group is silent.
 */
#include "common/ssdp_group.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <gtest/gtest.h>

namespace korvane_test {

int OpenSsdpGroupSocket() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  // Has to come before bind: on Linux it lets several UDP sockets share port 1900 when they all
  // set it.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(1900);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ip_mreq group{};
  inet_pton(AF_INET, "239.255.255.250", &group.imr_multiaddr);
  group.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
    // close may overwrite errno, and callers report the reason bind or the join failed.
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

SsdpGroupListener::SsdpGroupListener() : fd_(OpenSsdpGroupSocket()) {
  EXPECT_GE(fd_, 0) << "the SSDP group socket: " << std::strerror(errno);
}

SsdpGroupListener::~SsdpGroupListener() {
  if (fd_ >= 0) close(fd_);
}

bool SsdpGroupListener::Receive(SsdpDatagram *datagram, int timeoutMs) {
  pollfd p = {fd_, POLLIN, 0};
  if (fd_ < 0 || poll(&p, 1, timeoutMs) <= 0) return false;
  char buffer[4096];
  socklen_t length = sizeof datagram->from;
  const ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0,
                             reinterpret_cast<sockaddr *>(&datagram->from), &length);
  // An empty datagram counts as none, and a longer one than the buffer arrives cut to 4096 bytes.
  if (n <= 0) return false;
  datagram->text.assign(buffer, static_cast<size_t>(n));
  return true;
}

std::vector<SsdpDatagram> SsdpGroupListener::Collect(
    const std::function<bool(const SsdpDatagram &)> &wanted, size_t count, int seconds) {
  std::vector<SsdpDatagram> out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // Refused datagrams are dropped, and at the deadline the result may hold fewer than count.
  while (out.size() < count && std::chrono::steady_clock::now() < end) {
    SsdpDatagram datagram;
    if (Receive(&datagram, 100) && wanted(datagram)) out.push_back(std::move(datagram));
  }
  return out;
}

}  // namespace korvane_test
