// Eventing of a device registered through the public calls: subscribers are
// served from registration on, and unregistration ends every subscription.
#include <gtest/gtest.h>

#include <string>

#include "common/private_network.h"
#include "gena_harness.h"

namespace {

using gena_test::DeviceApp;
using gena_test::EventSink;
using gena_test::Gena;
using gena_test::StatusOf;

TEST(RegisteredDevice, EventsFromRegistrationToUnregistration) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpInit("127.0.0.1", 0));
  DeviceApp app;
  ASSERT_EQ(UPNP_E_SUCCESS, app.Register());
  const UpnpHandle handle = app.handle;
  {
    EventSink sink;
    const auto answer = gena_test::Subscribe(sink.port());
    ASSERT_EQ(200, answer.status) << answer.firstLine;
    ASSERT_TRUE(app.WaitFor(1));
    EXPECT_EQ(UPNP_E_SUCCESS, app.acceptResult);
    const char *names[] = {"Status"};
    const char *values[] = {"1"};
    EXPECT_EQ(UPNP_E_SUCCESS,
              UpnpNotify(handle, gena_test::kUdn, gena_test::kServiceId, names, values, 1));
    ASSERT_TRUE(sink.WaitFor(2));
    EXPECT_EQ("1", StatusOf(sink.received()[1]));
    EXPECT_EQ(1, sink.received()[1].Seq());

    EXPECT_EQ(UPNP_E_SUCCESS, UpnpUnRegisterRootDevice(handle));
    // No device any more: a new SUBSCRIBE gets 500, the old SID is unknown.
    EXPECT_EQ(500, gena_test::Subscribe(sink.port()).status);
    EXPECT_EQ(412, Gena("UNSUBSCRIBE", "SID: " + answer.Header("SID") + "\r\n").status);
    EXPECT_EQ(UPNP_E_INVALID_HANDLE,
              UpnpNotify(handle, gena_test::kUdn, gena_test::kServiceId, names, values, 1));
  }
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpFinish());
}

}  // namespace
