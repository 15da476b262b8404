// Subscribers that fail and subscribers that crowd: thousands of black holes
// on many callback hosts beside one healthy subscriber, a subscriber whose
// callback refuses for a while (its events fold and the last values reach
// it once it answers), the share of subscriptions one callback host may
// hold, and the pause before a failing subscriber is tried again.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/gena_event_sink.h"
#include "common/peer_host.h"
#include "common/private_network.h"
#include "delivery_harness.h"
#include "api/upnpapi.h"
#include "gena/gena_device.h"
#include "genlib/service_table/service_table.h"

namespace {

using gena_delivery::AllHave;
using gena_delivery::App;
using gena_delivery::Device;
using gena_delivery::kWait;
using korvane_test::GenaEventSink;
using korvane_test::SinkState;

// Polls pred until it holds; false after bound.
template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The failed deliveries in a row of subscription sid of the device's
// service (-1 when it is not there).
int FailuresOf(int handle, const std::string &sid) {
  HandleWriteGuard lock;
  HandleInfo *info = nullptr;
  if (GetHandleInfo(handle, &info) != HTYPE_DEVICE) return -1;
  ServiceInfo *service =
      ServiceTableFindById(&info->ServiceTable, gena_test::kServiceId, gena_test::kUdn);
  DeviceSubscription *sub = service != nullptr ? SubscriptionFind(sid.c_str(), service) : nullptr;
  return sub != nullptr ? sub->failures : -1;
}

std::string Url(const std::string &host, uint16_t port) {
  return "http://" + host + ":" + std::to_string(port) + "/";
}

TEST(FailingSubscribers, RetryPauseDoublesUpToItsCap) {
  const struct {
    int failures;
    int pause;
  } cases[] = {{0, 0},     {1, 1000},  {2, 2000},   {3, 4000},       {5, 16000},
               {6, 30000}, {7, 30000}, {64, 30000}, {1 << 30, 30000}};
  for (const auto &c : cases) EXPECT_EQ(c.pause, GenaRetryPause(c.failures)) << c.failures;
}

TEST(FailingSubscribers, FiveThousandBlackHolesDoNotHoldUpAHealthySubscriber) {
  // 5,000 subscriptions on 50 callback hosts whose callbacks accept and
  // never read, and one healthy subscriber: it gets its initial event and
  // then every event of a run.  Served in arrival order at full cost, each
  // of its events would wait for every black hole's (about 25 s apiece
  // here), far beyond the one generous bound the run gets.
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  constexpr int kHosts = 50;
  constexpr int kPerHost = 100;
  constexpr int kEvents = 5;
  korvane_test::RaiseFileLimit(1 << 16);
  App app(1);
  Device device(&app, "127.0.0.1");
  ASSERT_TRUE(device.ok());
  std::vector<std::unique_ptr<korvane_test::GenaSilentListener>> holes;
  for (int h = 0; h < kHosts; ++h) {
    const std::string host = "127.0.1." + std::to_string(h + 1);
    holes.push_back(std::make_unique<korvane_test::GenaSilentListener>(host));
    ASSERT_EQ("", holes.back()->error());
    for (int i = 0; i < kPerHost; ++i)
      ASSERT_EQ(200, device.Subscribe(Url(host, holes.back()->port())).status) << host << " " << i;
  }
  GenaEventSink sink("127.0.0.1", 200, true);
  ASSERT_EQ("", sink.error());
  const auto answer = device.Subscribe(sink.Url("/"));
  ASSERT_EQ(200, answer.status);
  const std::vector<std::string> healthy{answer.sid};

  const auto deadline = std::chrono::steady_clock::now() + kWait;
  auto left = [&] {
    const auto now = std::chrono::steady_clock::now();
    return deadline > now ? std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)
                          : std::chrono::milliseconds(0);
  };
  ASSERT_TRUE(sink.WaitUntil(
      [&](const SinkState &s) {
        return AllHave(s, healthy, {{"V0", "init"}});
      },
      left()))
      << "no initial event beside the black holes";
  for (int k = 0; k < kEvents; ++k) {
    const std::string value = "p" + std::to_string(k);
    ASSERT_EQ(UPNP_E_SUCCESS, device.Notify("V0", value));
    ASSERT_TRUE(sink.WaitUntil(
        [&](const SinkState &s) {
          return AllHave(s, healthy, {{"V0", value}});
        },
        left()))
        << "event " << k << " did not arrive beside the black holes";
  }
  const SinkState state = sink.State();
  auto it = state.find(answer.sid);
  ASSERT_NE(state.end(), it);
  std::vector<std::string> values;
  for (const auto &e : it->second.events)
    for (const auto &v : e.vars) values.push_back(v.second);
  std::vector<std::string> expected{"init"};
  for (int k = 0; k < kEvents; ++k) expected.push_back("p" + std::to_string(k));
  EXPECT_EQ(expected, values);
  EXPECT_EQ(0, it->second.seqBreaks);
}

TEST(FailingSubscribers, EventsFoldWhileRefusedAndTheLastValuesArriveOnceBack) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  constexpr int kVariables = 3;
  constexpr int kEvents = 30;
  App app(kVariables);
  Device device(&app, "127.0.0.1");
  ASSERT_TRUE(device.ok());
  const uint16_t port = korvane_test::GenaClosedPort("127.0.0.1");
  ASSERT_NE(0, port);
  const auto answer = device.Subscribe(Url("127.0.0.1", port));
  ASSERT_EQ(200, answer.status);
  ASSERT_TRUE(Eventually([&] { return app.Total() == 1; }, kWait));
  // The initial event was refused: the subscriber is failing.
  ASSERT_TRUE(Eventually([&] { return FailuresOf(app.handle, answer.sid) >= 1; }, kWait));
  // Changes to every variable while the callback refuses connections.
  std::map<std::string, std::string> last;
  for (int k = 0; k < kEvents; ++k) {
    const std::string name = gena_delivery::GenaVariableName(k % kVariables);
    const std::string value = "c" + std::to_string(k);
    last[name] = value;
    ASSERT_EQ(UPNP_E_SUCCESS, device.Notify(name, value));
  }
  // The callback comes back on the same port.
  GenaEventSink sink("127.0.0.1", 200, true, port);
  ASSERT_EQ("", sink.error());
  ASSERT_TRUE(
      sink.WaitUntil([&](const SinkState &s) { return AllHave(s, {answer.sid}, last); }, kWait))
      << "the last values did not reach the subscriber once it answered";
  const SinkState state = sink.State();
  const auto &got = state.at(answer.sid);
  // Folded: far fewer requests than events, SEQ rising (the failed
  // attempts took their numbers).
  EXPECT_LT(got.notifies, kEvents / 2);
  int previous = -1;
  for (const auto &e : got.events) {
    EXPECT_GT(e.seq, previous);
    previous = e.seq;
  }
}

TEST(FailingSubscribers, EachCallbackHostHoldsItsShareUnlessTheDeviceSetsALimit) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  App app(0);  // accepts nothing: no deliveries
  Device device(&app, "127.0.0.1");
  ASSERT_TRUE(device.ok());
  const std::string crowded = "127.0.5.1";
  std::vector<std::string> sids;
  for (int i = 0; i < UPNP_MAX_SUBSCRIPTIONS_PER_HOST; ++i) {
    const auto answer = device.Subscribe(Url(crowded, static_cast<uint16_t>(4000 + i % 7)));
    ASSERT_EQ(200, answer.status) << i;
    sids.push_back(answer.sid);
  }
  // Over its share on any port; another host is still welcome.
  EXPECT_EQ(500, device.Subscribe(Url(crowded, 4000)).status);
  EXPECT_EQ(500, device.Subscribe(Url(crowded, 9999)).status);
  EXPECT_EQ(200, device.Subscribe(Url("127.0.5.2", 4000)).status);
  // The first callback URL decides.
  EXPECT_EQ(200, korvane_test::GenaSubscribe(
                     UpnpGetServerIpAddress(), UpnpGetServerPort(), gena_test::kEventPath,
                     "<" + Url("127.0.5.3", 4000) + "><" + Url(crowded, 4000) + ">")
                     .status);
  // A device limit of its own raises each host's share with it.
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSetMaxSubscriptions(app.handle, 1000));
  EXPECT_EQ(200, device.Subscribe(Url(crowded, 4000)).status);
}

}  // namespace
