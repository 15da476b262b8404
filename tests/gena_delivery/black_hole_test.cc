// Black holes: subscribers whose callbacks accept and never read, refuse,
// or drop every packet cost only their own deliveries; healthy subscribers
// beside them receive every event.
//
// The device serves on 10.77.0.1/24, one end of a veth pair inside the
// test's namespace.  10.77.0.9 has a permanent neighbour entry with an
// address no interface carries, so packets to it leave on the pair and are
// dropped at the other end: a connect there never completes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/gena_event_sink.h"
#include "common/peer_host.h"
#include "common/private_network.h"
#include "delivery_harness.h"

namespace {

using gena_delivery::AllHave;
using gena_delivery::App;
using gena_delivery::Device;
using gena_delivery::kWait;
using korvane_test::GenaEventSink;
using korvane_test::SinkState;

constexpr const char kDeviceIp[] = "10.77.0.1";
constexpr const char kNowhereIp[] = "10.77.0.9";

std::string Url(const char *host, uint16_t port) {
  return std::string("http://") + host + ":" + std::to_string(port) + "/";
}

TEST(DeliveryIsolation, FortyBlackHolesBesideTwentyHealthySubscribers) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  int status = -1;
  const std::string out = korvane_test::RunShell(
      "ip link add kvbh0 type veth peer name kvbh1 && ip addr add 10.77.0.1/24 dev kvbh0 && "
      "ip link set kvbh0 up && ip link set kvbh1 up && "
      "ip neigh add 10.77.0.9 lladdr 02:00:00:00:00:09 dev kvbh0 nud permanent",
      &status);
  if (status != 0) GTEST_SKIP() << "cannot set up the veth pair: " << out;
  constexpr int kHealthy = 20;
  constexpr int kEvents = 20;
  korvane_test::RaiseFileLimit(4096);
  App app(1);
  Device device(&app, kDeviceIp);
  ASSERT_TRUE(device.ok());
  GenaEventSink sink(kDeviceIp, 200, true);
  ASSERT_EQ("", sink.error());

  // 14 callbacks that accept and never read, 13 that refuse, 13 that drop.
  std::vector<std::unique_ptr<korvane_test::GenaSilentListener>> mutes;
  const uint16_t closed = korvane_test::GenaClosedPort(kDeviceIp);
  ASSERT_NE(0, closed);
  for (int i = 0; i < 40; ++i) {
    std::string url;
    if (i % 3 == 0) {
      mutes.push_back(std::make_unique<korvane_test::GenaSilentListener>(kDeviceIp));
      ASSERT_EQ("", mutes.back()->error());
      url = Url(kDeviceIp, mutes.back()->port());
    } else {
      url = i % 3 == 1 ? Url(kDeviceIp, closed) : Url(kNowhereIp, 4004);
    }
    ASSERT_EQ(200, device.Subscribe(url).status) << url;
  }
  std::vector<std::string> healthy;
  for (int i = 0; i < kHealthy; ++i) {
    const auto answer = device.Subscribe(sink.Url("/"));
    ASSERT_EQ(200, answer.status);
    healthy.push_back(answer.sid);
  }
  ASSERT_TRUE(sink.WaitUntil(
      [&](const SinkState &s) {
        return AllHave(s, healthy, {{"V0", "init"}});
      },
      kWait))
      << "healthy subscribers without their initial event";

  // A paced run: the next event follows once every healthy subscriber has
  // the last one, or after a pause at most (the pace, not a check).  Each
  // healthy subscriber must receive every event: with deliveries that wait
  // behind black holes, events pile up in its queue and are merged.
  for (int k = 0; k < kEvents; ++k) {
    const std::string value = "p" + std::to_string(k);
    ASSERT_EQ(UPNP_E_SUCCESS, device.Notify("V0", value));
    sink.WaitUntil(
        [&](const SinkState &s) {
          return AllHave(s, healthy, {{"V0", value}});
        },
        std::chrono::seconds(2));
  }
  const std::string last = "p" + std::to_string(kEvents - 1);
  EXPECT_TRUE(sink.WaitUntil(
      [&](const SinkState &s) {
        return AllHave(s, healthy, {{"V0", last}});
      },
      kWait));
  const SinkState state = sink.State();
  for (const std::string &sid : healthy) {
    auto it = state.find(sid);
    ASSERT_NE(state.end(), it);
    std::vector<std::string> values;
    for (const auto &e : it->second.events)
      for (const auto &v : e.vars) values.push_back(v.second);
    std::vector<std::string> expected{"init"};
    for (int k = 0; k < kEvents; ++k) expected.push_back("p" + std::to_string(k));
    EXPECT_EQ(expected, values) << sid;
    EXPECT_EQ(0, it->second.seqBreaks) << sid;
  }
}

}  // namespace
