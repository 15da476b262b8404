// Failed renewals and unsubscriptions, and unregistering a client that has
// no subscription, cancel no timer job: their working copy of a record once
// kept a fresh record's renewal id of 0 and, when cleared, took back the
// timer job numbered 0 (here the device's periodic re-advertisement) and
// freed it as renewal arguments.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "common/private_network.h"
#include "common/ssdp_group.h"
#include "upnp.h"

namespace {

constexpr char kUdn[] = "uuid:korvane-working-copy-1";
const char kDescription[] =
    "<?xml version=\"1.0\"?>\n"
    "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
    "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
    "<deviceType>urn:schemas-upnp-org:device:BinaryLight:1</deviceType>"
    "<friendlyName>Timer check</friendlyName><UDN>uuid:korvane-working-copy-1</UDN>"
    "</device></root>\n";

int DeviceCallback(int, void *, void *) { return 0; }
int ClientCallback(int, void *, void *) { return 0; }

TEST(GenaWorkingCopy, FailedCallsLeaveOtherTimerJobsAlone) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  const int listener = korvane_test::OpenSsdpGroupSocket();
  ASSERT_GE(listener, 0);
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpInit("127.0.0.1", 0));
  UpnpHandle device = -1, client = -1;
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpRegisterRootDevice2(DESC_TYPE_BUFFER, kDescription, 0, 1,
                                                    DeviceCallback, nullptr, &device));
  // Max-age 62: re-advertised every second, by the first timer job there is.
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSendAdvertisement(device, 62));
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpRegisterClient(ClientCallback, nullptr, &client));

  EXPECT_EQ(UPNP_E_INVALID_SID, UpnpUnSubscribe(client, "uuid:no-such-subscription"));
  int timeout = 1800;
  EXPECT_EQ(UPNP_E_INVALID_SID,
            UpnpRenewSubscription(client, &timeout, "uuid:no-such-subscription"));
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpUnRegisterClient(client));

  // The re-advertisement still runs: an alive comes well after the first
  // burst is over.
  const auto calls = std::chrono::steady_clock::now();
  const auto end = calls + std::chrono::seconds(20);
  bool alive = false;
  while (!alive && std::chrono::steady_clock::now() < end) {
    pollfd p = {listener, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buffer[2048];
    const ssize_t n = recv(listener, buffer, sizeof buffer - 1, 0);
    if (n <= 0) continue;
    buffer[n] = '\0';
    const std::string text = buffer;
    alive = std::chrono::steady_clock::now() - calls > std::chrono::milliseconds(1500) &&
            text.find("ssdp:alive") != std::string::npos && text.find(kUdn) != std::string::npos;
  }
  EXPECT_TRUE(alive) << "the device stopped re-advertising";
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpUnRegisterRootDevice(device));
  UpnpFinish();
  close(listener);
}

}  // namespace
