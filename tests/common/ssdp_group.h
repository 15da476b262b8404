// ssdp_group.h - a test's ear on the SSDP multicast group: a UDP socket on
// port 1900 of every address, joined to 239.255.255.250 on loopback.  Only
// for tests inside their private network namespace.
#ifndef KORVANE_TESTS_COMMON_SSDP_GROUP_H
#define KORVANE_TESTS_COMMON_SSDP_GROUP_H

#include <netinet/in.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace korvane_test {

// Opens the socket described above; -1, with errno set, when it cannot be
// bound or joined.
int OpenSsdpGroupSocket();

// One datagram received on the group, and its sender.
struct SsdpDatagram {
  std::string text;
  sockaddr_in from{};
};

// The group socket for the lifetime of the object (a failure to open it is
// a test failure).
class SsdpGroupListener {
 public:
  SsdpGroupListener();
  ~SsdpGroupListener();
  SsdpGroupListener(const SsdpGroupListener &) = delete;
  SsdpGroupListener &operator=(const SsdpGroupListener &) = delete;

  int fd() const { return fd_; }

  // The next datagram, waiting at most timeoutMs; false when none came.
  bool Receive(SsdpDatagram *datagram, int timeoutMs);

  // Collects the datagrams wanted() accepts, in the order received, until
  // count of them arrived or seconds passed.
  std::vector<SsdpDatagram> Collect(const std::function<bool(const SsdpDatagram &)> &wanted,
                                    size_t count, int seconds = 30);

 private:
  int fd_ = -1;
};

}  // namespace korvane_test

#endif  // KORVANE_TESTS_COMMON_SSDP_GROUP_H
