// GUPnP's control point as the subscriber of a registered device: it finds
// the service, subscribes, and receives the initial event and later ones.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/private_network.h"
#include "gena_harness.h"

namespace {

using gena_test::DeviceApp;

TEST(GupnpPeer, SubscribesAndReceivesEvents) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  const char *source = std::getenv("KORVANE_SOURCE_DIR");
  ASSERT_NE(nullptr, source);
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpInit("127.0.0.1", 0));
  DeviceApp app;
  ASSERT_EQ(UPNP_E_SUCCESS, app.Register());
  const UpnpHandle handle = app.handle;
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSendAdvertisement(handle, 100));

  const std::string command =
      std::string("/usr/bin/python3 ") + source + "/tests/gena_device/gupnp_subscriber.py 0 1 2>&1";
  FILE *peer = popen(command.c_str(), "r");
  ASSERT_NE(nullptr, peer);
  std::string seen;
  char line[1024];
  bool notified = false;
  // The peer ends itself after a bounded time, so these reads end.
  while (fgets(line, sizeof line, peer) != nullptr) {
    seen += line;
    if (!notified && std::string(line) == "Status=0\n") {
      const char *names[] = {"Status"};
      const char *values[] = {"1"};
      EXPECT_EQ(UPNP_E_SUCCESS,
                UpnpNotify(handle, gena_test::kUdn, gena_test::kServiceId, names, values, 1));
      notified = true;
    }
  }
  const int status = pclose(peer);
  if (seen.find("gupnp bindings missing") != std::string::npos) {
    UpnpFinish();
    GTEST_SKIP() << seen;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  EXPECT_NE(std::string::npos, seen.find("Status=0\nStatus=1\n")) << seen;
  // One subscription, or more when the peer lost an initial event and
  // subscribed again (see the peer script).
  EXPECT_LE(1u, app.Count());
  EXPECT_EQ(UPNP_E_SUCCESS, app.acceptResult);
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpUnRegisterRootDevice(handle));
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpFinish());
}

}  // namespace
