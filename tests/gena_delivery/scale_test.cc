// Many subscribers and hurried changes: every subscription is accepted and
// served, and however far its deliveries fall behind, each subscriber ends
// with the last value of every variable, its SEQ unbroken.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/gena_event_sink.h"
#include "common/private_network.h"
#include "delivery_harness.h"

namespace {

using gena_delivery::AllHave;
using gena_delivery::App;
using gena_delivery::Device;
using gena_delivery::kWait;
using korvane_test::GenaEventSink;
using korvane_test::SinkState;

// Subscribers whose SEQ broke or that lack one of expected's values.
std::vector<std::string> Wrong(const SinkState &state, const std::vector<std::string> &sids,
                               const std::map<std::string, std::string> &expected) {
  std::vector<std::string> wrong;
  for (const std::string &sid : sids) {
    auto it = state.find(sid);
    if (it == state.end() || it->second.seqBreaks != 0 || !AllHave(state, {sid}, expected))
      wrong.push_back(sid);
  }
  return wrong;
}

TEST(DeliveryScale, AThousandSubscribersGetTheInitialEventAndEndWithEveryLastValue) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  constexpr int kSubscribers = 1000;
  constexpr int kChanges = 50;
  constexpr int kVariables = 5;
  // The sink's connections and the device's are in this one process.
  korvane_test::RaiseFileLimit(8192);
  App app(kVariables);
  Device device(&app, "127.0.0.1");
  ASSERT_TRUE(device.ok());
  // Every subscriber is on this one host: raise its share.
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSetMaxSubscriptions(app.handle, kSubscribers));
  GenaEventSink sink("127.0.0.1");
  ASSERT_EQ("", sink.error());

  std::vector<std::string> sids;
  for (int i = 0; i < kSubscribers; ++i) {
    const auto answer = device.Subscribe(sink.Url("/s" + std::to_string(i)));
    ASSERT_EQ(200, answer.status) << "subscriber " << i;
    sids.push_back(answer.sid);
  }
  EXPECT_EQ(static_cast<size_t>(kSubscribers),
            std::set<std::string>(sids.begin(), sids.end()).size());
  // UpnpAcceptSubscription ran in the SUBSCRIBE handler, after the answer.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (app.Total() < kSubscribers && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(kSubscribers, app.Results(UPNP_E_SUCCESS)) << "subscriptions not accepted";

  // Every subscriber gets its initial event (SEQ 0, every variable "init").
  const std::map<std::string, std::string> initial = app.Initial();
  EXPECT_TRUE(sink.WaitUntil([&](const SinkState &s) { return AllHave(s, sids, initial); }, kWait))
      << Wrong(sink.State(), sids, initial).size() << " subscribers without their initial event";

  // Back-to-back changes, each of one variable: most subscribers fall behind
  // and have waiting events folded together.
  std::map<std::string, std::string> last = initial;
  for (int k = 0; k < kChanges; ++k) {
    const std::string name = gena_delivery::GenaVariableName(k % kVariables);
    const std::string value = "c" + std::to_string(k);
    last[name] = value;
    ASSERT_EQ(UPNP_E_SUCCESS, device.Notify(name, value)) << "change " << k;
  }
  EXPECT_TRUE(sink.WaitUntil([&](const SinkState &s) { return AllHave(s, sids, last); }, kWait));
  const SinkState state = sink.State();
  const std::vector<std::string> wrong = Wrong(state, sids, last);
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " subscribers lack a last value or saw a SEQ "
                             << "break, e.g. " << (wrong.empty() ? "" : wrong[0]);
  EXPECT_EQ(0u, sink.Malformed());
  for (const std::string &sid : sids) {
    auto it = state.find(sid);
    ASSERT_NE(state.end(), it);
    EXPECT_GE(it->second.notifies, 2) << sid;
    EXPECT_LE(it->second.notifies, 1 + kChanges) << sid;
  }
}

}  // namespace
