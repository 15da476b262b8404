// UpnpFinish with deliveries in flight: callbacks that accept and never
// answer hold one delivery socket each, counted in the loop's delivery
// share; UpnpFinish cuts them all, returns, and gives the share back.  A
// library started again afterwards delivers as before.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/gena_event_sink.h"
#include "common/private_network.h"
#include "delivery_harness.h"
#include "gena/gena_delivery.h"
#include "genlib/reactor/server_loop.h"

namespace {

using gena_delivery::AllHave;
using gena_delivery::App;
using gena_delivery::Device;
using gena_delivery::kWait;
using korvane_test::GenaEventSink;
using korvane_test::SinkState;

constexpr int kHeld = 6;

// A callback that takes connections and never answers them: they wait in
// its backlog until Accept takes them.
class Unanswering {
 public:
  Unanswering() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(fd_, 64) != 0 || getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
  }
  ~Unanswering() {
    for (int fd : taken_) close(fd);
    if (fd_ >= 0) close(fd_);
  }
  uint16_t port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // Takes the connection waiting next (false when none comes in a minute).
  bool Accept() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) return false;
    const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    taken_.push_back(fd);
    return true;
  }
  // True when the device's end of every taken connection is closed: what
  // was sent is read, then the end of the stream (or a reset).
  bool AllClosedByDevice() {
    char buf[4096];
    for (int fd : taken_) {
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) return false;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
      }
    }
    return true;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> taken_;
};

bool WaitForHeld(int want) {
  const auto end = std::chrono::steady_clock::now() + kWait;
  while (ServerLoopDescriptorsHeld(kLoopDelivery) != want) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(DeliveryCut, FinishCutsDeliveriesInFlightAndGivesTheirDescriptorsBack) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  // Far longer than the test may wait: only the cut ends these deliveries.
  const int saved = GenaSetNotifyTimeout(3600);
  ASSERT_EQ(0, ServerLoopDescriptorsHeld(kLoopDelivery));
  Unanswering callback;
  ASSERT_NE(0, callback.port());
  {
    App app(1);
    auto device = std::make_unique<Device>(&app, "127.0.0.1");
    ASSERT_TRUE(device->ok());
    for (int i = 0; i < kHeld; ++i) ASSERT_EQ(200, device->Subscribe(callback.Url()).status) << i;
    // Each initial event is on its way: connected, sent, never answered.
    for (int i = 0; i < kHeld; ++i) ASSERT_TRUE(callback.Accept()) << "delivery " << i;
    EXPECT_TRUE(WaitForHeld(kHeld)) << ServerLoopDescriptorsHeld(kLoopDelivery);

    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread finisher([&device, &done] {
      device.reset();  // UpnpUnRegisterRootDevice, then UpnpFinish
      done.set_value();
    });
    const bool returned = finished.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "UpnpFinish has not returned";
    if (!returned) {
      finisher.detach();
      GenaSetNotifyTimeout(saved);
      return;
    }
    finisher.join();
  }
  EXPECT_EQ(0, ServerLoopDescriptorsHeld(kLoopDelivery));
  EXPECT_TRUE(callback.AllClosedByDevice());

  // Started again, the library delivers on its new loop.
  GenaSetNotifyTimeout(saved);
  App app(1);
  Device device(&app, "127.0.0.1");
  ASSERT_TRUE(device.ok());
  GenaEventSink sink;
  ASSERT_EQ("", sink.error());
  const auto answer = device.Subscribe(sink.Url("/"));
  ASSERT_EQ(200, answer.status);
  ASSERT_EQ(UPNP_E_SUCCESS, device.Notify("V0", "again"));
  EXPECT_TRUE(sink.WaitUntil(
      [&](const SinkState &s) {
        return AllHave(s, {answer.sid}, {{"V0", "again"}});
      },
      kWait));
}

}  // namespace
