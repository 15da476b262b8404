// The C++ layer's device and control point against each other, in one
// process inside a private network namespace: the faults the layer answers
// for a device's handlers, out arguments answered from state variables,
// state variable queries, the initial event of every accepted subscription
// from the declared variables, later events of changes only, the control
// point's search, description and SCPD reading, subscribing and cancelling
// without waiting, and the news of subscriptions lost to a failed renewal.
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/private_network.h"
#include "korvane.hpp"
#include "layer_fixture.h"

namespace {

using korvane_test::Inbox;
using korvane_test::WebDir;

// A running device with the Dimmer handlers and a control point that has
// read its description.
class CppLayerDevice : public ::testing::Test {
 protected:
  void Start() {
    library_ = korvane::Library::start("127.0.0.1", 0);
    ASSERT_TRUE(library_) << library_.message();
    device_ = korvane::Device::load(web_.path());
    ASSERT_TRUE(device_) << device_.message();
    dimmer_ = device_->service(korvane_test::kDimmerId);
    ASSERT_NE(dimmer_, nullptr);
    ASSERT_TRUE(dimmer_->on_action("SetLevel", [this](korvane::Action &a) {
      ++setLevelCalls_;
      return dimmer_->set("Level", *a.arg<int>("NewLevel")).ok() ? 0 : 501;
    }));
    for (const char *action : {"SetMode", "SetFlag", "SetStep", "SetRatio", "SetLabel"}) {
      const std::string name = action;
      ASSERT_TRUE(dimmer_->on_action(name, [this, name](korvane::Action &a) {
        // The one in argument becomes the variable's value.
        const std::string variable = name.substr(3);
        (void)dimmer_->set(variable, a.arguments().begin()->second);
      }));
    }
    ASSERT_TRUE(dimmer_->on_action("Add", [](korvane::Action &a) {
      EXPECT_TRUE(a.reply("Sum", *a.arg<int>("A") + *a.arg<int>("B")));
      EXPECT_EQ(a.reply("A", 1).code(), UPNP_E_INVALID_PARAM);  // an in argument
    }));
    ASSERT_TRUE(dimmer_->on_action(
        "Throws", [](korvane::Action &) -> int { throw std::runtime_error("handler failure"); }));
    ASSERT_TRUE(
        dimmer_->on_action("Refuses", [](korvane::Action &a) { a.fail(704, "Lamp Unplugged"); }));
    // A description with markup, and one too long for the record that
    // must be cut between characters.
    ASSERT_TRUE(dimmer_->on_action("RefusesAtLength", [](korvane::Action &a) {
      a.fail(705, std::string(170, 'x') + "\xc3\xa9 <&> " + std::string(20, 'y'));
    }));
    ASSERT_TRUE(dimmer_->on_action("Forgets", [](korvane::Action &a) { (void)a.reply("Sum", 1); }));
    EXPECT_EQ(dimmer_->on_action("NoSuchAction", [](korvane::Action &) {}).code(),
              UPNP_E_INVALID_PARAM);
    ASSERT_TRUE(device_->start(*library_, 100));

    cp_ = korvane::ControlPoint::start(*library_);
    ASSERT_TRUE(cp_) << cp_.message();
    description_ = cp_->describe(device_->description_url());
    ASSERT_TRUE(description_) << device_->description_url() << ": " << description_.message();
    const korvane::ServiceInfo *dimmer = description_->find_service(korvane_test::kDimmerType);
    const korvane::ServiceInfo *quiet = description_->find_service(korvane_test::kQuietId);
    ASSERT_NE(dimmer, nullptr);
    ASSERT_NE(quiet, nullptr);
    remoteDimmer_ = *dimmer;
    remoteQuiet_ = *quiet;
  }

  WebDir web_;
  std::atomic<int> setLevelCalls_{0};
  korvane::Result<korvane::Library> library_ = korvane::Error{UPNP_E_FINISH};
  korvane::Result<korvane::Device> device_ = korvane::Error{UPNP_E_FINISH};
  korvane::Service *dimmer_ = nullptr;
  korvane::Result<korvane::ControlPoint> cp_ = korvane::Error{UPNP_E_FINISH};
  korvane::Result<korvane::Description> description_ = korvane::Error{UPNP_E_FINISH};
  korvane::ServiceInfo remoteDimmer_, remoteQuiet_;
};

struct FaultCase {
  const char *action;
  korvane::Arguments in;
  int fault;  // 0: success
};

TEST_F(CppLayerDevice, ArgumentsAreCheckedAndFaultsAnsweredForTheHandlers) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  ASSERT_NO_FATAL_FAILURE(Start());
  const FaultCase cases[] = {
      {"SetLevel", {{"NewLevel", "50"}}, 0},
      {"SetLevel", {{"NewLevel", "100"}}, 0},
      {"SetLevel", {{"NewLevel", "101"}}, 601},
      {"SetLevel", {{"NewLevel", "256"}}, 600},
      {"SetLevel", {{"NewLevel", "-1"}}, 600},
      {"SetLevel", {{"NewLevel", "abc"}}, 402},
      {"SetLevel", {{"NewLevel", "5.5"}}, 402},
      {"SetLevel", {}, 402},
      {"SetLevel", {{"NewLevel", "5"}, {"NewLevel", "6"}}, 402},
      {"SetLevel", {{"NewLevel", "5"}, {"Other", "1"}}, 402},
      {"SetLevel", {{"Level", "5"}}, 402},
      {"SetMode", {{"NewMode", "Low"}}, 0},
      {"SetMode", {{"NewMode", "low"}}, 601},
      {"SetFlag", {{"NewFlag", "yes"}}, 0},
      {"SetFlag", {{"NewFlag", "maybe"}}, 402},
      {"SetStep", {{"NewStep", "-5"}}, 0},
      {"SetStep", {{"NewStep", "3"}}, 601},
      {"SetStep", {{"NewStep", "15"}}, 601},
      {"SetRatio", {{"NewRatio", "0.25"}}, 0},
      {"SetRatio", {{"NewRatio", "1.5"}}, 601},
      {"SetRatio", {{"NewRatio", "x"}}, 402},
      {"SetLabel", {{"NewLabel", "a <b> & \"c\""}}, 0},
      {"Unhandled", {{"X", "1"}}, 602},
      {"NoSuchAction", {}, 401},
      {"Throws", {}, 501},
      {"Refuses", {}, 704},
      {"RefusesAtLength", {}, 705},
      // An out argument the handler leaves unset comes from its variable.
      {"Forgets", {}, 0},
  };
  int accepted = 0;
  for (const auto &c : cases) {
    korvane::Result<korvane::Arguments> r = cp_->call(remoteDimmer_, c.action, c.in);
    std::string args;
    for (const auto &a : c.in) args += " " + a.first + "=" + a.second;
    EXPECT_EQ(r.code(), c.fault) << c.action << args << ": " << r.message();
    if (std::string(c.action) == "SetLevel" && c.fault == 0) ++accepted;
  }
  // The fault and its description arrive whole (a description the library
  // sent unescaped would make the fault unreadable: no 705).
  ASSERT_TRUE(dimmer_->on_action(
      "Refuses", [](korvane::Action &a) { a.fail(706, "Lamp <unplugged> & \"cold\""); }));
  korvane::Result<korvane::Arguments> refused = cp_->call(remoteDimmer_, "Refuses");
  EXPECT_EQ(refused.code(), 706);
  EXPECT_EQ(refused.description(), "Lamp <unplugged> & \"cold\"");

  // The handler ran for the accepted calls only.
  EXPECT_EQ(setLevelCalls_.load(), accepted);
  EXPECT_EQ(dimmer_->text("Level"), "100");
  EXPECT_EQ(*dimmer_->value<int>("Level"), 100);
  EXPECT_EQ(dimmer_->text("Mode"), "Low");
  EXPECT_EQ(*dimmer_->value<bool>("Flag"), true);
  EXPECT_EQ(dimmer_->text("Step"), "-5");
  EXPECT_EQ(dimmer_->text("Label"), "a <b> & \"c\"");
}

TEST_F(CppLayerDevice, OutArgumentsAndQueriesAreAnsweredFromStateVariables) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(dimmer_->set("Level", 37));
  ASSERT_TRUE(dimmer_->set("Label", "x<y&z"));
  // No handler: the out argument comes from its related variable.
  korvane::Result<korvane::Arguments> level = cp_->call(remoteDimmer_, "GetLevel");
  ASSERT_TRUE(level) << level.message();
  EXPECT_EQ(*level->get<int>("Level"), 37);
  korvane::Result<korvane::Arguments> label = cp_->call(remoteDimmer_, "GetLabel");
  ASSERT_TRUE(label) << label.message();
  EXPECT_EQ(label->text("Label"), "x<y&z");
  // An argument larger than the C library's default content limit of
  // 16000 bytes reaches the handler: the Library raised the limit.
  const std::string big(40000, 'x');
  ASSERT_TRUE(cp_->call(remoteDimmer_, "SetLabel", {{"NewLabel", big}}));
  EXPECT_EQ(dimmer_->text("Label"), big);
  ASSERT_TRUE(dimmer_->set("Label", "x<y&z"));
  // A handler's reply.
  korvane::Result<korvane::Arguments> sum =
      cp_->call(remoteDimmer_, "Add", {{"A", 200}, {"B", 55}});
  ASSERT_TRUE(sum) << sum.message();
  EXPECT_EQ(sum->text("Sum"), "255");
  // The Quiet service's default value.
  korvane::Result<korvane::Arguments> count = cp_->call(remoteQuiet_, "GetCount");
  ASSERT_TRUE(count) << count.message();
  EXPECT_EQ(count->text("Count"), "7");

  EXPECT_EQ(*cp_->query(remoteDimmer_, "Level"), "37");
  EXPECT_EQ(*cp_->query(remoteDimmer_, "Label"), "x<y&z");
  EXPECT_EQ(*cp_->query(remoteDimmer_, "Mode"), "Off");
  EXPECT_EQ(cp_->query(remoteDimmer_, "NoSuchVariable").code(), 404);

  // Values that the SCPD does not allow are refused and change nothing.
  EXPECT_EQ(dimmer_->set("Level", 101).code(), UPNP_E_INVALID_PARAM);
  EXPECT_EQ(dimmer_->set({{"Level", 5}, {"Mode", "Bright"}}).code(), UPNP_E_INVALID_PARAM);
  EXPECT_EQ(dimmer_->set("NoSuchVariable", 1).code(), UPNP_E_INVALID_PARAM);
  EXPECT_EQ(dimmer_->text("Level"), "37");
  EXPECT_EQ(dimmer_->value<int>("NoSuchVariable").code(), UPNP_E_NOT_FOUND);
}

TEST_F(CppLayerDevice, EverySubscriptionGetsItsInitialEventFromTheDeclaredVariables) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(dimmer_->set({{"Level", 42}, {"Label", "<lamp & co>"}, {"Flag", true}}));

  Inbox<korvane::Event> events;
  korvane::Result<korvane::Subscription> sub = cp_->subscribe(
      remoteDimmer_, [&](const korvane::Event &e) { events.Put(e); }, 300);
  ASSERT_TRUE(sub) << sub.message();
  EXPECT_FALSE(sub->sid().empty());
  std::vector<korvane::Event> got = events.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].seq, 0);
  EXPECT_EQ(got[0].sid, sub->sid());
  // Every evented variable with its current value, in SCPD order; no
  // unevented one.
  std::vector<korvane::Arguments::Item> initial(got[0].variables.begin(), got[0].variables.end());
  EXPECT_EQ(initial, (std::vector<korvane::Arguments::Item>{
                         {"Level", "42"}, {"Mode", "Off"}, {"Label", "<lamp & co>"}}));

  // Later events carry what changed, and nothing is sent for a value that
  // stays: the next event after the unchanged Level is the Mode one.
  ASSERT_TRUE(dimmer_->set("Flag", false));  // not evented
  ASSERT_TRUE(dimmer_->set("Level", 42));    // unchanged
  ASSERT_TRUE(dimmer_->set({{"Level", 43}, {"Mode", "High"}}));
  ASSERT_TRUE(dimmer_->set("Mode", "Low"));
  got = events.WaitFor(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].seq, 1);
  std::vector<korvane::Arguments::Item> second(got[1].variables.begin(), got[1].variables.end());
  EXPECT_EQ(second, (std::vector<korvane::Arguments::Item>{{"Level", "43"}, {"Mode", "High"}}));
  EXPECT_EQ(got[2].seq, 2);
  EXPECT_EQ(got[2].variables.text("Mode"), "Low");
  EXPECT_EQ(got[2].variables.size(), 1u);

  // A service without evented variables still gets an initial event, with
  // no variables.
  Inbox<korvane::Event> quietEvents;
  korvane::Result<korvane::Subscription> quiet =
      cp_->subscribe(remoteQuiet_, [&](const korvane::Event &e) { quietEvents.Put(e); });
  ASSERT_TRUE(quiet) << quiet.message();
  std::vector<korvane::Event> q = quietEvents.WaitFor(1);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].seq, 0);
  EXPECT_TRUE(q[0].variables.empty());

  // A second subscriber gets its own initial event with the values of now.
  Inbox<korvane::Event> other;
  korvane::Result<korvane::Subscription> sub2 =
      cp_->subscribe(remoteDimmer_, [&](const korvane::Event &e) { other.Put(e); });
  ASSERT_TRUE(sub2) << sub2.message();
  std::vector<korvane::Event> o = other.WaitFor(1);
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(o[0].variables.text("Level"), "43");
  EXPECT_EQ(o[0].variables.text("Mode"), "Low");
}

// Values changed from another thread while subscriptions come in: every
// subscriber's last event tells the last value (no change falls between an
// initial event and the events after it).
TEST_F(CppLayerDevice, ChangesRacingSubscriptionsEndOnTheLastValue) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  ASSERT_NO_FATAL_FAILURE(Start());
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    for (int i = 0; !stop; i = (i + 1) % 100) {
      (void)dimmer_->set("Level", i);
      usleep(1000);
    }
  });
  struct Subscriber {
    std::mutex mu;
    std::string last;
    int lastSeq = -1;
  };
  std::vector<std::unique_ptr<Subscriber>> subscribers;
  std::vector<korvane::Subscription> subs;
  for (int n = 0; n < 4; ++n) {
    subscribers.push_back(std::make_unique<Subscriber>());
    Subscriber *s = subscribers.back().get();
    korvane::Result<korvane::Subscription> sub =
        cp_->subscribe(remoteDimmer_, [s](const korvane::Event &e) {
          std::lock_guard<std::mutex> lock(s->mu);
          if (e.seq > s->lastSeq && e.variables.find("Level") != nullptr) {
            s->lastSeq = e.seq;
            s->last = e.variables.text("Level");
          }
        });
    ASSERT_TRUE(sub) << sub.message();
    subs.push_back(std::move(*sub));
  }
  stop = true;
  changer.join();
  ASSERT_TRUE(dimmer_->set("Level", 100));
  for (auto &s : subscribers) {
    EXPECT_TRUE(korvane_test::Eventually([&] {
      std::lock_guard<std::mutex> lock(s->mu);
      return s->last == "100";
    }));
  }
}

TEST_F(CppLayerDevice, ControlPointFindsReadsAndCallsTheDevice) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  ASSERT_NO_FATAL_FAILURE(Start());
  Inbox<korvane::Discovery> advertisements;
  cp_->on_advertisement([&](const korvane::Discovery &d) {
    if (d.udn == korvane_test::kUdn) advertisements.Put(d);
  });
  korvane::Result<std::vector<korvane::Discovery>> found =
      cp_->search_wait(korvane_test::kDimmerType, 1);
  ASSERT_TRUE(found) << found.message();
  ASSERT_FALSE(found->empty());
  const korvane::Discovery &d = found->front();
  EXPECT_EQ(d.udn, korvane_test::kUdn);
  EXPECT_EQ(d.service_type, korvane_test::kDimmerType);
  EXPECT_EQ(d.location, device_->description_url());
  EXPECT_TRUE(d.alive);

  korvane::Result<korvane::Description> desc = cp_->describe(d.location);
  ASSERT_TRUE(desc) << desc.message();
  EXPECT_EQ(desc->root.udn, korvane_test::kUdn);
  EXPECT_EQ(desc->root.device_type, korvane_test::kDeviceType);
  EXPECT_EQ(desc->root.friendly_name, "Layer Lamp");
  ASSERT_EQ(desc->root.services.size(), 2u);
  const korvane::ServiceInfo &dimmer = desc->root.services[0];
  EXPECT_EQ(dimmer.service_id, korvane_test::kDimmerId);
  const std::string base = "http://127.0.0.1:" + std::to_string(library_->port());
  EXPECT_EQ(dimmer.control_url, base + "/control/Dimmer");
  EXPECT_EQ(dimmer.event_url, base + "/event/Dimmer");
  EXPECT_EQ(dimmer.scpd_url, base + "/Dimmer.xml");

  korvane::Result<korvane::Scpd> scpd = cp_->read_scpd(dimmer);
  ASSERT_TRUE(scpd) << scpd.message();
  ASSERT_NE(scpd->action("SetLevel"), nullptr);
  EXPECT_EQ(scpd->variable("Level")->maximum, std::optional<std::string>("100"));
  // The checks a device makes can be made before calling, too.
  EXPECT_EQ(korvane::check_value(*scpd->variable("Level"), "150"), 601);

  ASSERT_TRUE(cp_->call(dimmer, "SetLevel", {{"NewLevel", uint8_t{64}}}));
  EXPECT_EQ(*cp_->call(dimmer, "GetLevel")->get<unsigned>("Level"), 64u);

  // The device's periodic advertisements reach the handler too: re-send
  // them by starting over.
  device_->stop();
  ASSERT_TRUE(device_->start(*library_, 100));
  std::vector<korvane::Discovery> ads = advertisements.WaitFor(1);
  ASSERT_FALSE(ads.empty());
  EXPECT_EQ(ads[0].udn, korvane_test::kUdn);

  // Replaced handlers are neither called nor running afterwards, so the
  // inbox may go.
  cp_->on_advertisement(nullptr);

  // Failures carry their codes.
  korvane::ServiceInfo nowhere = dimmer;
  nowhere.control_url = "http://127.0.0.1:1/control";
  EXPECT_LT(cp_->call(nowhere, "GetLevel").code(), 0);
  EXPECT_LT(cp_->describe("http://127.0.0.1:1/description.xml").code(), 0);
}

TEST_F(CppLayerDevice, SearchHandsEveryAnswerToItsHandlerThenEndsOnce) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  ASSERT_NO_FATAL_FAILURE(Start());
  Inbox<korvane::Discovery> answers;
  Inbox<int> ended;
  ASSERT_TRUE(cp_->search(
      "ssdp:all", 2, [&](const korvane::Discovery &d) { answers.Put(d); }, [&] { ended.Put(1); }));
  ASSERT_EQ(ended.WaitFor(1).size(), 1u);
  // The root device, its UDN, its type and both service types answer, each
  // with the sender's address.
  std::vector<std::string> kinds;
  for (const korvane::Discovery &d : answers.Items()) {
    if (d.udn != korvane_test::kUdn) continue;
    EXPECT_TRUE(d.alive);
    EXPECT_EQ(d.location, device_->description_url());
    EXPECT_EQ(d.source.ss_family, AF_INET);
    kinds.push_back(d.service_type.empty() ? d.device_type : d.service_type);
  }
  for (const char *kind :
       {korvane_test::kDeviceType, korvane_test::kDimmerType, korvane_test::kQuietType})
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << kind;
  EXPECT_EQ(ended.Items().size(), 1u);

  cp_->stop();
  bool called = false;
  EXPECT_EQ(cp_->search(
                   "ssdp:all", 2, [&](const korvane::Discovery &) { called = true; },
                   [&] { called = true; })
                .code(),
            UPNP_E_INVALID_HANDLE);
  EXPECT_FALSE(called);
}

// What subscribe_async hands to its done function, by where the SUBSCRIBE
// goes.
struct AsyncSubscribeCase {
  const char *name;
  const char *event_path;  // on the device's server; null: a closed port
  bool accepted;
};

TEST_F(CppLayerDevice, SubscribingAndCancellingWithoutWaitingHandOverTheOutcome) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(dimmer_->set("Level", 17));
  const std::string base = "http://127.0.0.1:" + std::to_string(library_->port());
  const AsyncSubscribeCase cases[] = {
      {"the Dimmer's event URL", "/event/Dimmer", true},
      {"an event URL no service has", "/event/Nothing", false},
      {"a port nobody serves", nullptr, false},
  };
  // What the handlers use lives until the control point has stopped (which
  // waits for them).
  struct Handed {
    Inbox<korvane::Event> events;
    std::mutex mu;
    std::optional<korvane::Result<korvane::Subscription>> outcome;
    Inbox<int> done, cancelled, again;
  };
  Handed handed[sizeof cases / sizeof cases[0]];
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const AsyncSubscribeCase &c = cases[i];
    SCOPED_TRACE(c.name);
    korvane::ServiceInfo service = remoteDimmer_;
    service.event_url =
        c.event_path != nullptr ? base + c.event_path : "http://127.0.0.1:1/event/Dimmer";
    Inbox<korvane::Event> &events = handed[i].events;
    std::mutex &mu = handed[i].mu;
    std::optional<korvane::Result<korvane::Subscription>> &outcome = handed[i].outcome;
    Inbox<int> &done = handed[i].done;
    ASSERT_TRUE(cp_->subscribe_async(
        service, [&](const korvane::Event &e) { events.Put(e); },
        [&](korvane::Result<korvane::Subscription> r) {
          {
            std::lock_guard<std::mutex> lock(mu);
            outcome.emplace(std::move(r));
          }
          done.Put(1);
        },
        300));
    ASSERT_EQ(done.WaitFor(1).size(), 1u);
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_TRUE(outcome.has_value());
    korvane::Result<korvane::Subscription> &sub = *outcome;
    if (!c.accepted) {
      EXPECT_FALSE(sub.ok());
      EXPECT_LT(sub.code(), 0);
      continue;
    }
    ASSERT_TRUE(sub) << sub.message();
    EXPECT_FALSE(sub->sid().empty());
    EXPECT_EQ(sub->timeout(), 300);
    std::vector<korvane::Event> got = events.WaitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].sid, sub->sid());
    EXPECT_EQ(got[0].seq, 0);
    EXPECT_EQ(got[0].variables.text("Level"), "17");
    ASSERT_TRUE(dimmer_->set("Level", 18));
    got = events.WaitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].variables.text("Level"), "18");

    // The cancelling is answered later; once started, nothing reaches the
    // handler any more, so its inbox may go.
    Inbox<int> &cancelled = handed[i].cancelled;
    ASSERT_TRUE(sub->cancel_async([&](korvane::Result<void> r) { cancelled.Put(r.code()); }));
    EXPECT_EQ(cancelled.WaitFor(1), std::vector<int>{UPNP_E_SUCCESS});
    // Nothing left to cancel: done is called at once.
    Inbox<int> &again = handed[i].again;
    ASSERT_TRUE(sub->cancel_async([&](korvane::Result<void> r) { again.Put(r.code()); }));
    EXPECT_EQ(again.Items(), std::vector<int>{UPNP_E_SUCCESS});
  }

  // A stopped control point refuses at once and never calls done.
  cp_->stop();
  bool called = false;
  EXPECT_EQ(cp_->subscribe_async(
                   remoteDimmer_, [](const korvane::Event &) {},
                   [&](korvane::Result<korvane::Subscription>) { called = true; })
                .code(),
            UPNP_E_INVALID_HANDLE);
  EXPECT_FALSE(called);
}

TEST_F(CppLayerDevice, ASubscriptionWhoseRenewalFailsIsReportedLost) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  ASSERT_NO_FATAL_FAILURE(Start());
  Inbox<korvane::SubscriptionLost> lost;
  cp_->on_subscription_lost([&](const korvane::SubscriptionLost &l) { lost.Put(l); });
  Inbox<korvane::Event> events;
  // A short grant, so that the library renews it soon.
  korvane::Result<korvane::Subscription> sub = cp_->subscribe(
      remoteDimmer_, [&](const korvane::Event &e) { events.Put(e); }, 2);
  ASSERT_TRUE(sub) << sub.message();
  ASSERT_EQ(events.WaitFor(1).size(), 1u);
  // The device goes: its server refuses the renewal.
  device_->stop();
  std::vector<korvane::SubscriptionLost> got = lost.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].sid, sub->sid());
  EXPECT_NE(got[0].code, UPNP_E_SUCCESS);
  EXPECT_FALSE(got[0].expired);
  // There is nothing left to unsubscribe.
  EXPECT_TRUE(sub->cancel());
  // A replaced handler is neither called nor running afterwards.
  cp_->on_subscription_lost(nullptr);
  EXPECT_EQ(lost.Items().size(), 1u);
}

}  // namespace
