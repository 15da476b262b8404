// GenaExchange, the SUBSCRIBE exchange with its eager connect: an answer is
// read whole, a port that refuses fails at once, and a listener that never
// completes a handshake (its accept queue full, so every SYN is dropped)
// fails with the connect failure once the budget is spent, however many
// attempts were started meanwhile.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/gena_event_sink.h"
#include "common/private_network.h"
#include "ctrlpt_harness.h"
#include "gena/gena_exchange.h"
#include "genlib/net/http/httpreadwrite.h"

namespace {

using ctrlpt_test::Grant;
using ctrlpt_test::Publisher;
using gena_test::HttpText;

// A listener on 127.0.0.1 whose accept queue is full: further SYNs get no
// answer.  port() is 0 when it could not be set up.
class FullListener {
 public:
  FullListener() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listener_, 0) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
      return;
    filler_ = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(filler_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      tcp_info info{};
      socklen_t info_length = sizeof info;
      if (getsockopt(listener_, IPPROTO_TCP, TCP_INFO, &info, &info_length) == 0 &&
          info.tcpi_unacked >= 1)
        break;
      if (std::chrono::steady_clock::now() > end) return;
      usleep(1000);
    }
    port_ = ntohs(addr.sin_port);
  }
  ~FullListener() {
    if (filler_ >= 0) close(filler_);
    if (listener_ >= 0) close(listener_);
  }
  uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  uint16_t port_ = 0;
};

// The exchange of a SUBSCRIBE request with 127.0.0.1:port within budget.
int Exchange(uint16_t port, int budget, int *status) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/event";
  ParsedUri dest;
  EXPECT_EQ(UPNP_E_SUCCESS, HttpFixUrlString(url.c_str(), url.size(), &dest));
  const std::string request =
      "SUBSCRIBE /event HTTP/1.1\r\nHOST: 127.0.0.1:" + std::to_string(port) +
      "\r\nSID: uuid:x\r\nTIMEOUT: Second-60\r\n\r\n";
  HttpParser response;
  const int rc =
      GenaExchange(&dest, request.data(), request.size(), HTTP_METHOD_SUBSCRIBE, budget, &response);
  *status = rc == UPNP_E_SUCCESS ? response.msg.status_code : 0;
  HttpMessageDestroy(&response.msg);
  return rc;
}

TEST(GenaExchange, AnswerRefusalAndAHandshakeThatNeverCompletes) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  Publisher publisher([](const HttpText &) { return Grant("uuid:granted", "Second-60"); });
  int status = 0;
  EXPECT_EQ(UPNP_E_SUCCESS, Exchange(publisher.port(), 30, &status));
  EXPECT_EQ(200, status);
  ASSERT_EQ(1u, publisher.Requests().size());
  EXPECT_EQ("uuid:x", publisher.Requests()[0].Header("SID"));

  const uint16_t closed = korvane_test::GenaClosedPort("127.0.0.1");
  ASSERT_NE(0, closed);
  EXPECT_EQ(UPNP_E_SOCKET_CONNECT, Exchange(closed, 30, &status));

  FullListener full;
  if (full.port() == 0) GTEST_SKIP() << "cannot fill a listener's accept queue";
  EXPECT_EQ(UPNP_E_SOCKET_CONNECT, Exchange(full.port(), 3, &status));
}

}  // namespace
