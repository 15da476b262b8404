// Two hosts: the device on 10.1.0.1/24 in the test's own namespace, and a
// peer joined to it by a veth pair with one address on the device's subnet
// (10.1.0.2) and one on another (10.2.0.2).  A subscription whose CALLBACK
// lies off the device's subnet is refused and its URL never contacted; one
// on the subnet is accepted and gets its initial event.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "common/peer_host.h"
#include "common/private_network.h"
#include "gena_harness.h"

namespace {

using gena_test::DeviceApp;
using gena_test::EventSink;
using gena_test::HttpText;
using korvane_test::PeerHost;

constexpr const char kDeviceIp[] = "10.1.0.1";
constexpr const char kNearIp[] = "10.1.0.2";
constexpr const char kFarIp[] = "10.2.0.2";

class OffSubnetCallback : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVANE_REQUIRE_PRIVATE_NETWORK();
    peer_.reset(new PeerHost("gena", std::string(kDeviceIp) + "/24",
                             {std::string(kNearIp) + "/24", std::string(kFarIp) + "/24"}));
    if (!peer_->error().empty()) GTEST_SKIP() << "no second host: " << peer_->error();
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpInit(kDeviceIp, 0));
    initialised_ = true;
    ASSERT_STREQ(kDeviceIp, ServerIpAddress);
    ASSERT_EQ(UPNP_E_SUCCESS, app_.Register());
    registered_ = true;
  }

  void TearDown() override {
    if (registered_) {
      EXPECT_EQ(UPNP_E_SUCCESS, UpnpUnRegisterRootDevice(app_.handle));
    }
    if (initialised_) {
      EXPECT_EQ(UPNP_E_SUCCESS, UpnpFinish());
    }
    peer_.reset();
  }

  // A SUBSCRIBE sent from the peer's address from, naming callback; the
  // answer as parsed (status 0 when the exchange failed).
  HttpText SubscribeFrom(const char *from, const std::string &callback) {
    int fd = -1;
    EXPECT_TRUE(peer_->Run([&] { fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }));
    if (fd < 0) return HttpText();
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from, &source.sin_addr);
    sockaddr_in device{};
    device.sin_family = AF_INET;
    device.sin_port = htons(UpnpGetServerPort());
    inet_pton(AF_INET, kDeviceIp, &device.sin_addr);
    const std::string request = std::string("SUBSCRIBE ") + gena_test::kEventPath +
                                " HTTP/1.1\r\nHOST: " + kDeviceIp + ":" +
                                std::to_string(UpnpGetServerPort()) + "\r\nCALLBACK: <" + callback +
                                ">\r\nNT: upnp:event\r\nTIMEOUT: Second-1800\r\n\r\n";
    std::string answer;
    if (bind(fd, reinterpret_cast<sockaddr *>(&source), sizeof source) == 0 &&
        connect(fd, reinterpret_cast<sockaddr *>(&device), sizeof device) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
      answer = gena_test::ReadUntilClose(fd);
    }
    close(fd);
    return gena_test::ParseHttp(answer);
  }

  std::unique_ptr<PeerHost> peer_;
  DeviceApp app_;
  bool initialised_ = false;
  bool registered_ = false;
};

TEST_F(OffSubnetCallback, OnlyACallbackOnTheDeviceSubnetIsContacted) {
  // The off-subnet sink only listens: any connection the device made to it
  // would wait in its backlog.
  int farSink = -1;
  uint16_t farPort = 0;
  ASSERT_TRUE(peer_->Run([&] { farSink = gena_test::Listen(&farPort, kFarIp); }));
  ASSERT_GE(farSink, 0);
  std::unique_ptr<EventSink> nearSink;
  ASSERT_TRUE(peer_->Run([&] { nearSink.reset(new EventSink(kNearIp)); }));

  const std::string farCallback =
      std::string("http://") + kFarIp + ":" + std::to_string(farPort) + "/";
  // Refused whether the request comes from off the subnet or from on it.
  for (const char *from : {kFarIp, kNearIp}) {
    const HttpText answer = SubscribeFrom(from, farCallback);
    EXPECT_EQ(412, answer.status) << "from " << from << ": " << answer.firstLine;
    EXPECT_FALSE(answer.Has("SID")) << "from " << from;
  }
  EXPECT_EQ(0u, app_.Count()) << "the application was asked about a refused subscription";

  const HttpText accepted = SubscribeFrom(
      kNearIp, std::string("http://") + kNearIp + ":" + std::to_string(nearSink->port()) + "/");
  ASSERT_EQ(200, accepted.status) << accepted.firstLine;
  ASSERT_TRUE(app_.WaitFor(1));
  EXPECT_EQ(UPNP_E_SUCCESS, app_.acceptResult);
  ASSERT_TRUE(nearSink->WaitFor(1));
  const gena_test::Received initial = nearSink->received()[0];
  EXPECT_EQ("NOTIFY / HTTP/1.1", initial.message.firstLine);
  EXPECT_EQ(accepted.Header("SID"), initial.message.Header("SID"));
  EXPECT_EQ("upnp:propchange", initial.message.Header("NTS"));
  EXPECT_EQ(0, initial.Seq());
  EXPECT_EQ("0", gena_test::StatusOf(initial));

  // The device has delivered to the subscriber it kept; nothing has knocked
  // at the refused callback.
  pollfd p{farSink, POLLIN, 0};
  EXPECT_EQ(0, poll(&p, 1, 0)) << "the device connected to the off-subnet callback";
  EXPECT_EQ(1u, app_.Count());
  nearSink.reset();
  close(farSink);
}

}  // namespace
