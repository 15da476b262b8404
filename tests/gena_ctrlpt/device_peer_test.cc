// The control point subscribed to the library's own device side: the
// initial event and later ones reach the client in SEQ order under the local
// SID, renewal keeps the events coming, unsubscription and client
// unregistration end the device's subscriptions.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/private_network.h"
#include "ctrlpt_harness.h"

namespace {

using ctrlpt_test::Client;
using ctrlpt_test::Eventually;
using ctrlpt_test::RenewEventIdOf;
using ctrlpt_test::Seen;
using ctrlpt_test::SubscriptionCount;
using gena_test::Device;
using gena_test::DeviceApp;

std::string EventUrl(const std::string &path = gena_test::kEventPath) {
  return "http://127.0.0.1:" + std::to_string(UpnpGetServerPort()) + path;
}

TEST(DevicePeer, EventsInOrderAcrossRenewalUntilUnsubscribed) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  DeviceApp app;
  Device device(&app);
  ASSERT_TRUE(device.ok());
  Client client;

  int timeout = 1800;
  std::string sid;
  ASSERT_EQ(UPNP_E_SUCCESS, client.Subscribe(EventUrl(), &timeout, &sid));
  EXPECT_EQ(1800, timeout);
  ASSERT_EQ(41u, sid.size()) << sid;
  EXPECT_EQ("uuid:", sid.substr(0, 5));
  EXPECT_GE(RenewEventIdOf(client.handle(), sid), 0);
  ASSERT_TRUE(app.WaitFor(1));
  // The application keeps its own SID; the device's stays on the wire.
  EXPECT_NE(sid, app.sids[0]);

  ASSERT_TRUE(client.WaitFor(UPNP_EV_EVENT_RECEIVED, 1));
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(UPNP_E_SUCCESS, device.Notify(std::to_string(i)));
  ASSERT_TRUE(client.WaitFor(UPNP_EV_EVENT_RECEIVED, 4));

  int renewed = 300;
  ASSERT_EQ(UPNP_E_SUCCESS, client.Renew(sid, &renewed));
  EXPECT_EQ(300, renewed);
  EXPECT_EQ(1, device.Subscriptions());
  EXPECT_EQ(UPNP_E_SUCCESS, device.Notify("4"));
  ASSERT_TRUE(client.WaitFor(UPNP_EV_EVENT_RECEIVED, 5));

  const std::vector<Seen> events = client.Events(UPNP_EV_EVENT_RECEIVED);
  ASSERT_EQ(5u, events.size());
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(sid, events[i].sid);
    EXPECT_EQ(i, events[i].seq);
    EXPECT_EQ(std::to_string(i), events[i].Value());
  }

  EXPECT_EQ(UPNP_E_SUCCESS, client.Unsubscribe(sid));
  EXPECT_TRUE(device.WaitForSubscriptions(0));
  EXPECT_EQ(0, SubscriptionCount(client.handle()));
  EXPECT_EQ(UPNP_E_INVALID_SID, client.Unsubscribe(sid));
  int again = 300;
  EXPECT_EQ(UPNP_E_INVALID_SID, client.Renew(sid, &again));
}

TEST(DevicePeer, GrantedDurationsAndRefusals) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  DeviceApp app;
  Device device(&app);
  ASSERT_TRUE(device.ok());
  Client client;

  // Asked below the minimum: the request says 15, and so does the grant.
  int timeout = 5;
  std::string short_sid;
  ASSERT_EQ(UPNP_E_SUCCESS, client.Subscribe(EventUrl(), &timeout, &short_sid));
  EXPECT_EQ(15, timeout);
  EXPECT_GE(RenewEventIdOf(client.handle(), short_sid), 0);

  // Infinite asked and granted: no renewal job.
  int infinite = -1;
  std::string infinite_sid;
  ASSERT_EQ(UPNP_E_SUCCESS, client.Subscribe(EventUrl(), &infinite, &infinite_sid));
  EXPECT_EQ(-1, infinite);
  EXPECT_EQ(-1, RenewEventIdOf(client.handle(), infinite_sid));
  EXPECT_NE(short_sid, infinite_sid);

  // The device's limit shortens what is granted.
  device.WithService([](HandleInfo *info, ServiceInfo *) { info->MaxSubscriptionTimeOut = 100; });
  int capped = -1;
  std::string capped_sid;
  ASSERT_EQ(UPNP_E_SUCCESS, client.Subscribe(EventUrl(), &capped, &capped_sid));
  EXPECT_EQ(100, capped);
  EXPECT_GE(RenewEventIdOf(client.handle(), capped_sid), 0);

  // A path with no service: refused, nothing recorded.
  int refused = 300;
  std::string none;
  EXPECT_EQ(UPNP_E_SUBSCRIBE_UNACCEPTED,
            client.Subscribe(EventUrl("/upnp/event/none"), &refused, &none));
  EXPECT_EQ("", none);
  EXPECT_EQ(300, refused);
  EXPECT_EQ(3, SubscriptionCount(client.handle()));
  EXPECT_EQ(3, device.Subscriptions());

  // A handle that is not the client.
  UpnpString *url = UpnpString_new();
  UpnpString *out = UpnpString_new();
  UpnpString_set_String(url, EventUrl().c_str());
  int t = 300;
  EXPECT_EQ(UPNP_E_INVALID_HANDLE, GenaSubscribe(device.handle(), url, &t, out));
  EXPECT_EQ(UPNP_E_INVALID_HANDLE, GenaUnregisterClient(device.handle()));
  UpnpString_set_String(out, short_sid.c_str());
  EXPECT_EQ(UPNP_E_INVALID_HANDLE, GenaRenewSubscription(device.handle(), out, &t));
  EXPECT_EQ(UPNP_E_INVALID_HANDLE, GenaUnSubscribe(device.handle(), out));
  UpnpString_delete(url);
  UpnpString_delete(out);
}

TEST(DevicePeer, UnregisteringTheClientEndsEverySubscription) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  DeviceApp app;
  Device device(&app);
  ASSERT_TRUE(device.ok());
  Client client;
  for (int i = 0; i < 3; ++i) {
    int timeout = 1800;
    std::string sid;
    ASSERT_EQ(UPNP_E_SUCCESS, client.Subscribe(EventUrl(), &timeout, &sid));
  }
  EXPECT_EQ(3, device.Subscriptions());
  EXPECT_EQ(UPNP_E_SUCCESS, client.Unregister());
  // Each was cancelled at the device, not just forgotten.
  EXPECT_TRUE(device.WaitForSubscriptions(0));

  // A new client starts with nothing; events of the old ones go nowhere.
  Client again;
  EXPECT_EQ(0, SubscriptionCount(again.handle()));
  EXPECT_EQ(UPNP_E_SUCCESS, device.Notify("late"));
  EXPECT_EQ(0u, again.Count(UPNP_EV_EVENT_RECEIVED));
}

TEST(DevicePeer, FinishWithSubscriptionsReleasesEverything) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  // UpnpFinish runs with the client still registered and its renewal jobs
  // pending; the sanitizer builds catch whatever would be left behind.  The
  // client object outlives the library (declared first), so UpnpFinish is
  // what unregisters it.
  std::unique_ptr<Client> client;
  DeviceApp app;
  Device device(&app);
  ASSERT_TRUE(device.ok());
  client.reset(new Client);
  for (int i = 0; i < 2; ++i) {
    int timeout = 1800;
    std::string sid;
    ASSERT_EQ(UPNP_E_SUCCESS, client->Subscribe(EventUrl(), &timeout, &sid));
    EXPECT_GE(RenewEventIdOf(client->handle(), sid), 0);
  }
  ASSERT_TRUE(client->WaitFor(UPNP_EV_EVENT_RECEIVED, 2));
}

}  // namespace
