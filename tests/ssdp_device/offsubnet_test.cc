// Two hosts: the device's namespace and a second namespace joined to it by
// a veth pair.  The second host has one address on the device's subnet and
// one on another subnet; only the search sent from the first is answered.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/peer_host.h"
#include "common/private_network.h"
#include "miniserver/server_harness.h"
#include "ssdp/ssdp_server.h"
#include "ssdp_device/device_harness.h"
#include "thread_pool.h"
#include "timer_thread.h"

namespace {

using korvane_test::TestDevice;
using korvane_test::WaitFor;

using korvane_test::TimerIdsUsed;

// Sends one M-SEARCH from each of the peer's addresses and reports, per
// address, whether a reply came back.
constexpr const char kPeerScript[] = R"PY(
import socket, sys
msg = (b"M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
       b"MAN: \"ssdp:discover\"\r\nMX: 1\r\nST: upnp:rootdevice\r\n\r\n")
far = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
far.bind(("10.77.2.2", 0))
near = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
near.bind(("10.77.1.2", 0))
far.sendto(msg, ("10.77.1.1", 1900))
near.sendto(msg, ("10.77.1.1", 1900))
near.settimeout(20)
try:
    reply = near.recv(4096)
    print("near:" + ("reply" if b"upnp:rootdevice" in reply else "other"))
except socket.timeout:
    print("near:none")
far.setblocking(False)
try:
    far.recv(4096)
    print("far:reply")
except BlockingIOError:
    print("far:none")
)PY";

class OffSubnet : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVANE_REQUIRE_PRIVATE_NETWORK();
    peer_.reset(
        new korvane_test::PeerHost("devssdp", "10.77.1.1/24", {"10.77.1.2/24", "10.77.2.2/24"}));
    if (!peer_->error().empty()) GTEST_SKIP() << "no second host: " << peer_->error();

    korvane_test::CreateServerPools();
    korvane_test::StartSendPoolAndTimer();
    device_ = new TestDevice();
    snprintf(ServerIpAddress, sizeof ServerIpAddress, "%s", "10.77.1.1");
    uint16_t v4 = 0, v6 = 0;
    ASSERT_EQ(UPNP_E_SUCCESS, MiniServerStart(&v4, &v6));
    running_ = true;
  }

  void TearDown() override {
    if (running_) {
      MiniServerStop();
      korvane_test::DestroyServerPools();
      korvane_test::StopSendPoolAndTimer();
    }
    delete device_;
    peer_.reset();
  }

  std::unique_ptr<korvane_test::PeerHost> peer_;
  bool running_ = false;
  TestDevice *device_ = nullptr;
};

TEST_F(OffSubnet, OnlyTheSearcherOnTheDeviceSubnetIsAnswered) {
  const std::string script = "peer_search.py";
  {
    std::ofstream f(script);
    f << kPeerScript;
  }
  const long handledBefore = SsdpHandledDatagramCount();
  const int idsBefore = TimerIdsUsed();
  const std::string out = peer_->Exec("python3 " + script);
  EXPECT_NE(std::string::npos, out.find("near:reply")) << out;
  EXPECT_NE(std::string::npos, out.find("far:none")) << out;
  ASSERT_TRUE(WaitFor([&] { return SsdpHandledDatagramCount() >= handledBefore + 2; }));
  // Both searches reached the handler; only one reply job was scheduled.
  EXPECT_EQ(idsBefore + 1, TimerIdsUsed());
}

}  // namespace
