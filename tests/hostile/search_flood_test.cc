// A device's SSDP port against a search flood, inside a private network
// namespace: 1,100 M-SEARCH ssdp:all with MX 120 from fifty peer addresses,
// and more while a well-behaved searcher from another address asks with
// MX 1.  The searcher is answered every time.  Outcomes only: every wait
// ends as soon as its outcome is there.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ssdp/ssdp_device.h"
#include "ssdp_device/reception_fixture.h"

namespace {

std::string MSearch(int mx, const char *st) {
  return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: " +
         std::to_string(mx) + "\r\nST: " + st + "\r\n\r\n";
}

// A UDP socket bound to source (a loopback address), any port; -1 on failure.
int BoundUdp(const std::string &source) {
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return -1;
  struct sockaddr_in local;
  memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  if (bind(sock, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
    close(sock);
    return -1;
  }
  return sock;
}

bool SendToSsdpPort(int sock, const std::string &text) {
  struct sockaddr_in to;
  memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons(1900);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sendto(sock, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) ==
         static_cast<ssize_t>(text.size());
}

// Searches the handler has decided on.
unsigned long long Decided() {
  SsdpSearchReplyStats s;
  SsdpGetSearchReplyStats(&s);
  return s.accepted + s.folded + s.dropped;
}

class SearchFloodTest : public korvane_test::DeviceReceptionTest {
 protected:
  // count flood searches, each from a fresh port of one of fifty peers, in
  // batches the socket buffer takes, each batch once the previous one is
  // decided.  False when a batch is not decided within a generous bound.
  bool Flood(int count) {
    constexpr int kBatch = 50;
    const std::string search = MSearch(120, "ssdp:all");
    unsigned long long target = Decided();
    for (int sent = 0; sent < count;) {
      const int n = count - sent < kBatch ? count - sent : kBatch;
      for (int i = 0; i < n; ++i, ++sent) {
        const int sock = BoundUdp("127.0.0." + std::to_string(10 + next_peer_++ % 50));
        if (sock < 0) return false;
        const bool ok = SendToSsdpPort(sock, search);
        close(sock);
        if (!ok) return false;
      }
      target += static_cast<unsigned long long>(n);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (Decided() < target) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return true;
  }

  int next_peer_ = 0;
};

TEST_F(SearchFloodTest, WellBehavedSearcherIsAnsweredDuringAFlood) {
  ASSERT_TRUE(Flood(1100));
  const int searcher = BoundUdp("127.0.0.201");
  ASSERT_GE(searcher, 0);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(Flood(100));
    ASSERT_TRUE(SendToSsdpPort(searcher, MSearch(1, "upnp:rootdevice")));
    // Its answer comes (generous bound: the outcome is asserted, not the
    // time).
    std::string answer;
    struct pollfd p = {searcher, POLLIN, 0};
    if (poll(&p, 1, 30000) == 1) {
      char buf[4096];
      const ssize_t n = recv(searcher, buf, sizeof buf, 0);
      if (n > 0) answer.assign(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(0u, answer.find("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_NE(std::string::npos, answer.find("ST: upnp:rootdevice\r\n")) << answer;
  }
  close(searcher);
}

}  // namespace
