// A registration that waits on a silent description server, or an
// advertisement in the middle of its passes, holds up no one else: while it
// waits, the registered device still answers searches, SOAP actions and
// SUBSCRIBE requests, and the handle setters return.  Every check waits
// for its outcome with a generous bound; the stalled operation is held
// until the checks are over, so "answered before it finished" follows from
// the order of events, not from a clock.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/private_network.h"
#include "registration_harness.h"
#include "ssdp/ssdp_device.h"

namespace {

using devreg_test::Description;
using devreg_test::HandlesInUse;
using devreg_test::Library;
using devreg_test::SsdpListener;

constexpr int kBoundSeconds = 20;
constexpr char kServiceType[] = "urn:schemas-upnp-org:service:SwitchPower:1";

int Answer(int type, void *event, void *) {
  if (type == UPNP_EV_ACTION_REQUEST) {
    auto *r = static_cast<ActionRequestRecord *>(event);
    r->ActionResult =
        UpnpMakeActionResponse(r->RequestedAction, kServiceType, 1, "ResultStatus", "1");
  }
  return 0;
}

// Connects to 127.0.0.1:port, sends request and returns the first line of
// the answer, or "" when none came within the bound.
std::string FirstLineOf(int port, const std::string &request) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kBoundSeconds);
    while (answer.find("\r\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[2048];
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  const size_t eol = answer.find("\r\n");
  return eol == std::string::npos ? std::string() : answer.substr(0, eol);
}

std::string SoapAction(int port) {
  const std::string body =
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
      "<u:GetStatus xmlns:u=\"urn:schemas-upnp-org:service:SwitchPower:1\"/></s:Body>"
      "</s:Envelope>";
  return "POST /control HTTP/1.1\r\nHOST: 127.0.0.1:" + std::to_string(port) +
         "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n"
         "SOAPACTION: \"urn:schemas-upnp-org:service:SwitchPower:1#GetStatus\"\r\n"
         "CONTENT-LENGTH: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Subscribe(int port) {
  return "SUBSCRIBE /event HTTP/1.1\r\nHOST: 127.0.0.1:" + std::to_string(port) +
         "\r\nCALLBACK: <http://127.0.0.1:9/events>\r\nNT: upnp:event\r\n"
         "TIMEOUT: Second-300\r\n\r\n";
}

// Multicasts an M-SEARCH for every device and returns true when a unicast
// answer comes back within the bound.
bool SearchAnswered() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local);
  in_addr interface {};
  interface.s_addr = htonl(INADDR_LOOPBACK);
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface);
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(1900);
  inet_pton(AF_INET, "239.255.255.250", &group.sin_addr);
  const std::string search =
      "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
      "MX: 1\r\nST: ssdp:all\r\n\r\n";
  bool answered = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kBoundSeconds);
  auto resend = std::chrono::steady_clock::now();
  while (!answered && std::chrono::steady_clock::now() < end) {
    // A datagram may be lost: ask again now and then until answered.
    if (std::chrono::steady_clock::now() >= resend) {
      sendto(fd, search.data(), search.size(), 0, reinterpret_cast<sockaddr *>(&group),
             sizeof group);
      resend = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[2048];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    answered = n > 0 && std::string(buf, static_cast<size_t>(n)).rfind("HTTP/1.1 200", 0) == 0;
  }
  close(fd);
  return answered;
}

// Runs f on a thread of its own and returns true when it returned within
// the bound (the thread is joined in any case).
bool ReturnsWithinBound(const std::function<void()> &f) {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::thread t([&] {
    f();
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  const bool inTime = cv.wait_for(lock, std::chrono::seconds(kBoundSeconds), [&] { return done; });
  lock.unlock();
  t.join();
  return inTime;
}

// The checks run while something else is stalled; stalledDone tells
// whether the stalled operation has finished meanwhile.
void ExpectServedWhileStalled(UpnpHandle device, int port, const std::atomic<bool> &stalledDone) {
  EXPECT_TRUE(SearchAnswered()) << "no answer to M-SEARCH";
  EXPECT_FALSE(stalledDone.load()) << "M-SEARCH answered only after the stall";
  EXPECT_EQ("HTTP/1.1 200 OK", FirstLineOf(port, SoapAction(port))) << "SOAP action";
  EXPECT_FALSE(stalledDone.load()) << "SOAP answered only after the stall";
  EXPECT_EQ("HTTP/1.1 200 OK", FirstLineOf(port, Subscribe(port))) << "SUBSCRIBE";
  EXPECT_FALSE(stalledDone.load()) << "SUBSCRIBE answered only after the stall";
  EXPECT_TRUE(ReturnsWithinBound([device] {
    EXPECT_EQ(UPNP_E_SUCCESS, UpnpSetMaxSubscriptions(device, 10));
  })) << "a setter waited for the stalled operation";
  EXPECT_FALSE(stalledDone.load()) << "the setter returned only after the stall";
}

// A TCP server on 127.0.0.1 that accepts connections and never answers
// until released.
class SilentServer {
 public:
  SilentServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr));
    EXPECT_EQ(0, listen(listener_, 8));
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() {
    Release();
    close(listener_);
  }
  SilentServer(const SilentServer &) = delete;
  SilentServer &operator=(const SilentServer &) = delete;

  int port() const { return port_; }

  // Waits (bounded) for a client to connect and send its request.
  bool WaitForRequest() {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, kBoundSeconds * 1000) <= 0) return false;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    held_.push_back(fd);
    pollfd r{fd, POLLIN, 0};
    return poll(&r, 1, kBoundSeconds * 1000) > 0;
  }
  // Closes every held connection without an answer.
  void Release() {
    for (const int fd : held_) close(fd);
    held_.clear();
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> held_;
};

class LockRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVANE_REQUIRE_PRIVATE_NETWORK();
    lib_ = std::make_unique<Library>();
    ASSERT_TRUE(lib_->ok());
    const std::string desc = Description();
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpRegisterRootDevice2(DESC_TYPE_BUFFER, desc.c_str(), 0, 1, Answer,
                                                      nullptr, &device_));
  }
  void TearDown() override { lib_.reset(); }

  std::unique_ptr<Library> lib_;
  UpnpHandle device_ = -1;
};

TEST_F(LockRelease, SilentDescriptionServerHoldsUpNoOne) {
  SilentServer silent;
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/desc.xml";
  std::atomic<bool> done{false};
  int result = UPNP_E_SUCCESS;
  UpnpHandle stalled = -1;
  std::thread registration([&] {
    result = UpnpRegisterRootDevice4(url.c_str(), Answer, nullptr, &stalled, AF_INET6, nullptr);
    done = true;
  });
  ASSERT_TRUE(silent.WaitForRequest()) << "the registration never asked for its description";
  ExpectServedWhileStalled(device_, lib_->port(), done);
  silent.Release();
  registration.join();
  EXPECT_NE(UPNP_E_SUCCESS, result);
  EXPECT_EQ(1, HandlesInUse());  // nothing left of the failed registration
  EXPECT_EQ(0, Ipv6DeviceRegistered);
}

// The same for a description given by URL to UpnpRegisterRootDevice2, with
// no other IPv4 device in the way: the checks run against an IPv6 device
// that the handle setters and a second registration still reach.
TEST_F(LockRelease, SilentServerBehindRegisterRootDevice2HoldsUpNoOne) {
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpUnRegisterRootDevice(device_));
  lib_->WriteFile("v6.xml", Description());
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSetWebServerRootDir(lib_->dir().c_str()));
  UpnpHandle v6 = -1;
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpRegisterRootDevice4((lib_->base() + "/v6.xml").c_str(), Answer,
                                                    nullptr, &v6, AF_INET6, nullptr));
  SilentServer silent;
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/desc.xml";
  std::atomic<bool> done{false};
  int result = UPNP_E_SUCCESS;
  UpnpHandle stalled = -1;
  std::thread registration([&] {
    result = UpnpRegisterRootDevice2(DESC_TYPE_URL, url.c_str(), 0, 1, Answer, nullptr, &stalled);
    done = true;
  });
  ASSERT_TRUE(silent.WaitForRequest());
  EXPECT_TRUE(ReturnsWithinBound(
      [v6] { EXPECT_EQ(UPNP_E_SUCCESS, UpnpSetMaxSubscriptionTimeOut(v6, 100)); }));
  EXPECT_FALSE(done.load());
  lib_->WriteFile("v6b.xml", Description());
  UpnpHandle other = -1;
  EXPECT_TRUE(ReturnsWithinBound([&] {
    EXPECT_EQ(UPNP_E_SUCCESS, UpnpRegisterRootDevice4((lib_->base() + "/v6b.xml").c_str(), Answer,
                                                      nullptr, &other, AF_INET6, nullptr));
  }));
  EXPECT_FALSE(done.load());
  silent.Release();
  registration.join();
  EXPECT_NE(UPNP_E_SUCCESS, result);
  EXPECT_EQ(0, Ipv4DeviceRegistered);
  EXPECT_EQ(2, HandlesInUse());
}

// Holds an advertisement between its two passes until released.
struct HeldPause {
  std::mutex mutex;
  std::condition_variable cv;
  bool paused = false;
  bool released = false;
};
HeldPause g_pause;

void ResetPause() {
  std::lock_guard<std::mutex> lock(g_pause.mutex);
  g_pause.paused = false;
  g_pause.released = false;
}

void HoldingPause() {
  std::unique_lock<std::mutex> lock(g_pause.mutex);
  g_pause.paused = true;
  g_pause.cv.notify_all();
  // Bounded, so that a failing test cannot hang the process.
  g_pause.cv.wait_for(lock, std::chrono::seconds(60), [] { return g_pause.released; });
}

bool WaitPaused() {
  std::unique_lock<std::mutex> lock(g_pause.mutex);
  return g_pause.cv.wait_for(lock, std::chrono::seconds(kBoundSeconds),
                             [] { return g_pause.paused; });
}

void ReleasePause() {
  std::lock_guard<std::mutex> lock(g_pause.mutex);
  g_pause.released = true;
  g_pause.cv.notify_all();
}

TEST_F(LockRelease, AdvertisementBetweenItsPassesHoldsUpNoOne) {
  ResetPause();
  SsdpSetPassPause(HoldingPause);
  std::atomic<bool> done{false};
  int result = -1;
  std::thread advertisement([&] {
    result = UpnpSendAdvertisement(device_, 100);
    done = true;
  });
  const bool paused = WaitPaused();
  EXPECT_TRUE(paused) << "the advertisement never reached its pause";
  if (paused) ExpectServedWhileStalled(device_, lib_->port(), done);
  ReleasePause();
  advertisement.join();
  SsdpSetPassPause(nullptr);
  EXPECT_EQ(UPNP_E_SUCCESS, result);
}

// Unregistering a device while its advertisement is between its passes:
// the unregistration waits for the running pass, the second pass is not
// sent, and the byebyes are the last the device multicasts.
TEST_F(LockRelease, ByebyesFollowTheLastAliveOfAnInterruptedAdvertisement) {
  SsdpListener listener;
  ResetPause();
  SsdpSetPassPause(HoldingPause);
  int advertised = -1;
  std::thread advertisement([&] { advertised = UpnpSendAdvertisement(device_, 100); });
  ASSERT_TRUE(WaitPaused());
  std::atomic<bool> unregistered{false};
  int result = -1;
  std::thread unregistration([&] {
    result = UpnpUnRegisterRootDevice(device_);
    unregistered = true;
  });
  // The unregistration cannot send its byebyes while the first pass has
  // not ended; a new advertisement of the device is refused meanwhile.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kBoundSeconds);
  while (SsdpWalkWithdrawn(device_) == false && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(SsdpWalkWithdrawn(device_));
  EXPECT_FALSE(unregistered.load());
  ReleasePause();
  advertisement.join();
  unregistration.join();
  SsdpSetPassPause(nullptr);
  // The advertisement went out; whether its repetition could still be
  // scheduled depends on which call took the lock first afterwards.
  EXPECT_TRUE(advertised == UPNP_E_SUCCESS || advertised == UPNP_E_INVALID_HANDLE) << advertised;
  EXPECT_EQ(UPNP_E_SUCCESS, result);

  // One pass of four alives (root device, UDN, type, service), then the
  // two passes of byebyes; nothing alive after the first byebye.
  const std::vector<devreg_test::Ssdp> seen = listener.CollectAny(12);
  ASSERT_EQ(12u, seen.size());
  for (size_t i = 0; i < seen.size(); ++i)
    EXPECT_EQ(i < 4 ? "ssdp:alive" : "ssdp:byebye", seen[i].Header("NTS")) << "message " << i;
  EXPECT_EQ(0, HandlesInUse());
}

}  // namespace
