// A subscriber that never reads its SUBSCRIBE answer holds up nobody else:
// while the device is stuck sending that answer, it still answers an
// M-SEARCH, a SOAP action and another SUBSCRIBE.
//
// A peer that never reads makes a send block only once the socket buffers
// are full, which a small answer never does on loopback.  So this program
// supplies its own send(): it passes every call on to the system's, except
// the answer to one armed client port, which it holds until released, just
// as a send to a peer with a closed window would wait.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "common/private_network.h"
#include "delivery_harness.h"

namespace {

std::atomic<int> g_armed_port{0};  // client port whose answer is held; 0: none
std::mutex g_mutex;
std::condition_variable g_cv;
bool g_held = false;      // a send is being held
bool g_released = false;  // let it go

using SendFn = ssize_t (*)(int, const void *, size_t, int);

// True when fd's peer is the armed client port and buf starts an answer.
bool IsArmedAnswer(int fd, const void *buf, size_t len) {
  const int armed = g_armed_port.load();
  if (armed == 0 || len < 9 || std::memcmp(buf, "HTTP/1.", 7) != 0) return false;
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  return getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0 &&
         peer.sin_family == AF_INET && ntohs(peer.sin_port) == armed;
}

}  // namespace

extern "C" ssize_t send(int fd, const void *buf, size_t len, int flags) {
  static const SendFn system_send = reinterpret_cast<SendFn>(dlsym(RTLD_NEXT, "send"));
  if (IsArmedAnswer(fd, buf, len)) {
    std::unique_lock<std::mutex> lock(g_mutex);
    g_held = true;
    g_cv.notify_all();
    g_cv.wait(lock, [] { return g_released; });
  }
  return system_send(fd, buf, len, flags);
}

namespace {

using gena_delivery::App;
using gena_delivery::Device;

// Lets a held send go on every path out of the test.
struct Release {
  ~Release() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_released = true;
    g_armed_port = 0;
    g_cv.notify_all();
  }
};

bool WaitReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 20000) == 1;
}

// A TCP connection to the device's server from 127.0.0.1; *port receives
// the local port.  -1 on failure.
int Connect(uint16_t *port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  *port = ntohs(a.sin_port);
  a.sin_port = htons(UpnpGetServerPort());
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends request on a new connection and returns the first bytes of the
// answer (empty when none comes within the generous bound).
std::string Ask(const std::string &request) {
  uint16_t port = 0;
  const int fd = Connect(&port);
  if (fd < 0) return std::string();
  std::string answer;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size()) &&
      WaitReadable(fd)) {
    char buf[512];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0) answer.assign(buf, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

std::string SubscribeRequest(uint16_t callbackPort) {
  return std::string("SUBSCRIBE ") + gena_test::kEventPath +
         " HTTP/1.1\r\nHOST: 127.0.0.1:" + std::to_string(UpnpGetServerPort()) +
         "\r\nCALLBACK: <http://127.0.0.1:" + std::to_string(callbackPort) +
         "/>\r\nNT: upnp:event\r\nTIMEOUT: Second-60\r\n\r\n";
}

TEST(UnreadAnswer, SearchActionAndSubscribeAreAnsweredMeanwhile) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  App app(1);
  Device device(&app, "127.0.0.1");
  ASSERT_TRUE(device.ok());
  korvane_test::GenaEventSink sink("127.0.0.1");
  Release release;  // declared after the device: a held send goes before UpnpFinish

  // The subscriber that never reads.
  uint16_t stuck_port = 0;
  const int stuck = Connect(&stuck_port);
  ASSERT_GE(stuck, 0);
  g_armed_port = stuck_port;
  const std::string request = SubscribeRequest(sink.port());
  ASSERT_EQ(static_cast<ssize_t>(request.size()),
            send(stuck, request.data(), request.size(), MSG_NOSIGNAL));
  {
    std::unique_lock<std::mutex> lock(g_mutex);
    ASSERT_TRUE(g_cv.wait_for(lock, std::chrono::seconds(20), [] { return g_held; }))
        << "the answer to the silent subscriber was never sent";
  }

  // An M-SEARCH gets its reply.
  const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  in_addr loopback{};
  inet_pton(AF_INET, "127.0.0.1", &loopback);
  setsockopt(udp, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(1900);
  inet_pton(AF_INET, "239.255.255.250", &group.sin_addr);
  const std::string search =
      "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
      "ST: ssdp:all\r\n\r\n";
  ASSERT_EQ(static_cast<ssize_t>(search.size()),
            sendto(udp, search.data(), search.size(), 0, reinterpret_cast<sockaddr *>(&group),
                   sizeof group));
  ASSERT_TRUE(WaitReadable(udp)) << "no search reply while a SUBSCRIBE answer was stuck";
  char reply[2048];
  const ssize_t got = recv(udp, reply, sizeof reply - 1, 0);
  ASSERT_GT(got, 0);
  EXPECT_EQ(0, std::string(reply, static_cast<size_t>(got)).find("HTTP/1.1 200 OK"));
  close(udp);

  // A SOAP action gets an answer (whatever the application made of it).
  const std::string body =
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
      "<u:GetStatus xmlns:u=\"urn:schemas-upnp-org:service:SwitchPower:1\"/></s:Body>"
      "</s:Envelope>";
  const std::string action =
      "POST /upnp/control/switch HTTP/1.1\r\nHOST: 127.0.0.1:" +
      std::to_string(UpnpGetServerPort()) +
      "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n"
      "SOAPACTION: \"urn:schemas-upnp-org:service:SwitchPower:1#GetStatus\"\r\nCONTENT-LENGTH: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  EXPECT_EQ(0u, Ask(action).find("HTTP/1.1 "))
      << "no SOAP answer while a SUBSCRIBE answer was stuck";

  // Another SUBSCRIBE is answered and its subscriber gets its initial event.
  const std::string other = Ask(SubscribeRequest(sink.port()));
  EXPECT_EQ(0u, other.find("HTTP/1.1 200 OK")) << "no SUBSCRIBE answer meanwhile: " << other;
  EXPECT_TRUE(sink.WaitUntil([](const korvane_test::SinkState &s) { return s.size() == 1; },
                             std::chrono::seconds(20)));

  // Once let go, the silent subscriber's answer arrives whole.
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_released = true;
    g_cv.notify_all();
  }
  ASSERT_TRUE(WaitReadable(stuck));
  char buf[1024];
  const ssize_t n = recv(stuck, buf, sizeof buf, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(0, std::string(buf, static_cast<size_t>(n)).find("HTTP/1.1 200 OK"));
  close(stuck);
}

}  // namespace
