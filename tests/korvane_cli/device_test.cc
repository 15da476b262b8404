// korvane against the library's own device (test_device.h), served from the
// test process in its private network namespace: search, describe, call,
// get and watch, their refusals, faults and JSON forms.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "common/private_network.h"
#include "korvane_process.h"
#include "test_device.h"

namespace korvane_cli_test {
namespace {

// Runs korvane as a separate process against a device living in the test process, and compares
// what the tool prints and returns with what the device recorded. Each test gets a fresh fixture:
// the device is started first, its description URL is noted, and then the tool is run to its end
// or, for watch, kept running while the test changes the device's state. State set by one run is
// visible to the next within a test. Across the cases, exit status 0 is success, 1 means that
// nobody answered or the device refused, and 2 means that the command line did not fit the
// description.
class ToolWithOwnDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVANE_REQUIRE_PRIVATE_NETWORK();
    const std::string failed = device_.Start(maxTimeout_);
    // Start reports a failure as text and success as an empty string. A failed ASSERT in SetUp
    // makes gtest leave out the test body, so no test goes on with an empty url_.
    ASSERT_EQ("", failed);
    url_ = device_.DescriptionUrl();
    logs_ = MakeTempDir("logs");
  }

  // Returns once the tool has exited, with its status and both outputs. A watch that is to be
  // ended by a signal needs KorvaneProcess instead.
  Finished Run(std::vector<std::string> args) { return RunKorvane(args, logs_); }

  // SetUp hands this to the device, so a derived fixture must set it in its constructor; a change
  // in a test body comes too late. Left at -1, the watch test below sees 300 seconds granted.
  int maxTimeout_ = -1;
  TestDevice device_;
  std::string url_;
  std::string logs_;
};

// The objects of kind among objects.
std::vector<nlohmann::json> OfKind(const std::vector<nlohmann::json> &objects,
                                   const std::string &kind) {
  std::vector<nlohmann::json> out;
  // value() falls back to "" for an object without "kind", which is then passed over; an element
  // that is no JSON object would make it throw.
  for (const auto &o : objects)
    if (o.value("kind", "") == kind) out.push_back(o);
  return out;
}

TEST_F(ToolWithOwnDevice, SearchListsTheRootDeviceOnceWithItsFields) {
  Finished f = Run({"search", "--json", "--mx", "2"});
  ASSERT_EQ(0, f.status) << f.err;
  const auto devices = OfKind(f.Json(), "device");
  // The device answers for its root, its embedded device and its services,
  // twice each: one row.
  ASSERT_EQ(1u, devices.size()) << f.out;
  const auto &d = devices[0];
  EXPECT_EQ(kDimmerName, d["friendly_name"]);
  EXPECT_EQ(kDimmerType, d["device_type"]);
  EXPECT_EQ(kDimmerUdn, d["udn"]);
  EXPECT_EQ(url_, d["location"]);
  EXPECT_NE(std::string::npos, d["server"].get<std::string>().find("UPnP/1.0"));
  EXPECT_FALSE(d["embedded"].get<bool>());
  // A root device still has the parent_udn key, with null in it. d is const, and operator[] on a
  // const object must not be given an absent key.
  EXPECT_TRUE(d["parent_udn"].is_null());

  // --all: the embedded device and the three services.
  f = Run({"search", "--json", "--all", "--mx", "2", "upnp:rootdevice"});
  ASSERT_EQ(0, f.status) << f.err;
  const auto all = f.Json();
  const auto allDevices = OfKind(all, "device");
  // The ASSERTs on the sizes guard the indexing below. The root comes first and its embedded
  // device second.
  ASSERT_EQ(2u, allDevices.size()) << f.out;
  EXPECT_EQ(kIndicatorUdn, allDevices[1]["udn"]);
  EXPECT_TRUE(allDevices[1]["embedded"].get<bool>());
  EXPECT_EQ(kDimmerUdn, allDevices[1]["parent_udn"]);
  const auto services = OfKind(all, "service");
  ASSERT_EQ(3u, services.size());
  EXPECT_EQ(kDimmingId, services[1]["service_id"]);
  // rfind cuts the last path segment off the description URL, so the control URL is expected in
  // the same directory: a location ending in /x/root.xml would give /x/control/dimming.
  EXPECT_EQ(url_.substr(0, url_.rfind('/')) + "/control/dimming", services[1]["control_url"]);

  // The table of the text form: a header and one row.
  f = Run({"search", "--mx", "2"});
  ASSERT_EQ(0, f.status) << f.err;
  EXPECT_EQ(0u, f.out.find("NAME")) << f.out;
  // Header and row each end in a newline, so two newlines mean exactly one device in the table.
  EXPECT_EQ(2, std::count(f.out.begin(), f.out.end(), '\n')) << f.out;
  EXPECT_NE(std::string::npos, f.out.find(std::string(kDimmerName) + "  " + kDimmerType + "  " +
                                          kDimmerUdn + "  " + url_));

  // A search nobody answers: the message says how long korvane listened,
  // never less than the MX the devices were given.
  f = Run({"search", "--mx", "2", "urn:schemas-upnp-org:device:MediaRenderer:1"});
  EXPECT_EQ(1, f.status);
  const std::string message =
      "korvane: no device answered a search for urn:schemas-upnp-org:device:MediaRenderer:1 (MX "
      "2, ";
  // This must be an ASSERT: the sscanf below starts reading message.size() characters into f.err,
  // which is within the text only when the message is really there.
  ASSERT_EQ(0u, f.err.find(message)) << f.err;
  double listened = 0;
  // The result 1 means that the number was read. The " s)" after it is not covered by that result.
  ASSERT_EQ(1, std::sscanf(f.err.c_str() + message.size(), "%lf s)", &listened)) << f.err;
  EXPECT_GE(listened, 2.0) << f.err;
}

TEST_F(ToolWithOwnDevice, DescribePrintsActionsArgumentsAndVariables) {
  Finished f = Run({"describe", url_});
  ASSERT_EQ(0, f.status) << f.err;
  // The expected pieces include indentation and line ends, so they check layout as well as words.
  // Those running over several lines also fix the order: in GetInfo, Level must come directly
  // after the action line and Mode directly after Level.
  for (const char *expected : {
           "Korvane CLI Test Dimmer\n",
           "  device type   urn:schemas-upnp-org:device:DimmableLight:1\n",
           "  service SwitchPower\n",
           "    action SetTarget\n      in  newTargetValue  boolean  [Target]\n",
           "    action GetInfo\n      out Level  ui1, 0 to 100  [LoadLevelStatus]\n"
           "      out Mode   string, one of Normal, Eco, Night  [A_ARG_TYPE_Mode]\n",
           "    variable Rate              i2, -50 to 50 step 5\n",
           "    variable LoadLevelStatus   ui1, 0 to 100  default 0  evented\n",
           "    variable A_ARG_TYPE_Mode   string, one of Normal, Eco, Night  default Normal\n",
           "  Korvane CLI Test Indicator\n",
           "      service id    urn:upnp-org:serviceId:IndicatorPower\n",
       }) {
    EXPECT_NE(std::string::npos, f.out.find(expected)) << expected << "\n---\n" << f.out;
  }

  f = Run({"describe", "--json", url_});
  ASSERT_EQ(0, f.status) << f.err;
  const auto objects = f.Json();
  EXPECT_EQ(2u, OfKind(objects, "device").size());
  EXPECT_EQ(3u, OfKind(objects, "service").size());
  const auto actions = OfKind(objects, "action");
  // Actions of all services come as one flat list, so SetRate is found by name and its service_id
  // tells where it belongs.
  const auto setRate = std::find_if(actions.begin(), actions.end(),
                                    [](const nlohmann::json &a) { return a["name"] == "SetRate"; });
  // Reaching the end iterator would make the accesses below invalid, hence ASSERT.
  ASSERT_NE(actions.end(), setRate);
  EXPECT_EQ(kDimmingId, (*setRate)["service_id"]);
  const auto &arg = (*setRate)["arguments"][0];
  EXPECT_EQ("NewRate", arg["name"]);
  EXPECT_EQ("in", arg["direction"]);
  EXPECT_EQ("Rate", arg["related_state_variable"]);
  EXPECT_EQ("i2", arg["data_type"]);
  // Limits and step are strings in the JSON, as in the description, not numbers.
  EXPECT_EQ("-50", arg["range"]["minimum"]);
  EXPECT_EQ("5", arg["range"]["step"]);
  const auto vars = OfKind(objects, "state_variable");
  const auto mode = std::find_if(vars.begin(), vars.end(), [](const nlohmann::json &v) {
    return v["name"] == "A_ARG_TYPE_Mode";
  });
  ASSERT_NE(vars.end(), mode);
  EXPECT_EQ((std::vector<std::string>{"Normal", "Eco", "Night"}), (*mode)["allowed_values"]);
  EXPECT_EQ("Normal", (*mode)["default_value"]);
  EXPECT_FALSE((*mode)["send_events"].get<bool>());
  // A variable without a range has the key with null, so a reader of the JSON can rely on its
  // presence.
  EXPECT_TRUE((*mode)["range"].is_null());
}

TEST_F(ToolWithOwnDevice, CallSetsAndReadsBackByUrlUdnAndName) {
  Finished f = Run({"call", url_, kSwitchPowerId, "SetTarget", "newTargetValue=1"});
  ASSERT_EQ(0, f.status) << f.err;
  // An action without out arguments prints nothing; success shows in the exit status alone.
  EXPECT_EQ("", f.out);
  f = Run({"call", url_, kSwitchPowerId, "GetStatus"});
  ASSERT_EQ(0, f.status) << f.err;
  EXPECT_EQ("ResultStatus = 1\n", f.out);

  // The same device by UDN, by part of its name; names ignoring case.
  f = Run(
      {"call", "--mx", "2", kDimmerUdn, "dimming", "setloadleveltarget", "NEWLOADLEVELTARGET=42"});
  ASSERT_EQ(0, f.status) << f.err;
  // "cli test dimmer" fits one device's name. The shorter "cli test" would also fit the embedded
  // Indicator and be ambiguous.
  f = Run({"call", "--json", "--mx", "2", "cli test dimmer", "Dimming:1", "GetLoadLevelStatus"});
  ASSERT_EQ(0, f.status) << f.err;
  const auto result = f.Json();
  ASSERT_EQ(1u, result.size());
  EXPECT_EQ("result", result[0]["kind"]);
  EXPECT_EQ(kDimmerUdn, result[0]["udn"]);
  EXPECT_EQ(kDimmingId, result[0]["service_id"]);
  EXPECT_EQ("GetLoadLevelStatus", result[0]["action"]);
  // The value set by the run before comes back as a string, under the argument's spelling in the
  // description.
  EXPECT_EQ("42", result[0]["arguments"]["retLoadlevelStatus"]);

  // Out arguments in the description's order, then the one it does not name.
  f = Run({"call", url_, "Dimming", "SetMode", "NewMode=Eco"});
  ASSERT_EQ(0, f.status) << f.err;
  f = Run({"call", url_, "Dimming", "GetInfo"});
  ASSERT_EQ(0, f.status) << f.err;
  EXPECT_EQ("Level = 42\nMode = Eco\nLabel = none\nExtra = x\n", f.out);

  // A text with XML's special characters and non-ASCII letters goes out and
  // comes back unchanged.
  const std::string label = "a<b&c>\"d' \xc3\xa9t\xc3\xa9";
  // -5 is valid for Rate: it lies 45 above the minimum of -50, nine whole steps of 5. NewLabel has
  // to be given as well, since no in argument may be left out.
  f = Run({"call", url_, "Dimming", "SetRate", "NewRate=-5", "NewLabel=" + label});
  ASSERT_EQ(0, f.status) << f.err;
  f = Run({"call", "--json", url_, "Dimming", "GetInfo"});
  ASSERT_EQ(0, f.status) << f.err;
  EXPECT_EQ(label, f.Json()[0]["arguments"]["Label"]);

  // The embedded device's own SwitchPower by its UDN.
  f = Run({"call", "--mx", "2", kIndicatorUdn, "SwitchPower", "SetTarget", "newTargetValue=true"});
  ASSERT_EQ(0, f.status) << f.err;
  f = Run({"get", "--mx", "2", kIndicatorUdn, "SwitchPower", "Status"});
  ASSERT_EQ(0, f.status) << f.err;
  EXPECT_EQ("Status = 1\n", f.out);

  const std::vector<std::string> actions = device_.Actions();
  // The names are in the description's spelling even where another was typed, as with
  // setloadleveltarget. The get run leaves no entry, because a state variable query is not an
  // action.
  EXPECT_EQ((std::vector<std::string>{"SetTarget", "GetStatus", "SetLoadLevelTarget",
                                      "GetLoadLevelStatus", "SetMode", "GetInfo", "SetRate",
                                      "GetInfo", "SetTarget"}),
            actions);
}

TEST_F(ToolWithOwnDevice, ArgumentsThatDoNotFitAreRefusedBeforeAnythingIsSent) {
  // args holds what follows the URL on the command line; error is the beginning of the expected
  // message after "korvane: ". For the step row, 7 lies 57 above the minimum of -50, which leaves
  // 2 over after eleven steps of 5.
  struct Case {
    std::vector<std::string> args;
    const char *error;
  } cases[] = {
      {{"Dimming", "SetLoadLevelTarget", "newLoadlevelTarget=101"},
       "argument newLoadlevelTarget: \"101\" is out of range (0 to 100)"},
      {{"Dimming", "SetLoadLevelTarget", "newLoadlevelTarget=high"},
       "argument newLoadlevelTarget: \"high\" is not a ui1"},
      {{kSwitchPowerId, "SetTarget", "newTargetValue=2"},
       "argument newTargetValue: \"2\" is not a boolean"},
      {{"Dimming", "SetMode", "NewMode=Turbo"},
       "argument NewMode: \"Turbo\" is not an allowed value (Normal, Eco, Night)"},
      {{"Dimming", "SetRate", "NewRate=7", "NewLabel=x"},
       "argument NewRate: \"7\" is not in steps of 5"},
      {{"Dimming", "SetRate", "NewRate=5"},
       "missing argument NewLabel of SetRate(NewRate, NewLabel)"},
      {{"Dimming", "SetRate", "NewRate=5", "NewLabel=x", "Speed=1"}, "unknown argument \"Speed\""},
      {{"Dimming", "GetInfo", "Level=1"}, "argument Level is an out argument of GetInfo()"},
      {{"Dimming", "Dim"}, "unknown action \"Dim\""},
      {{"SwitchPower", "GetStatus"}, "ambiguous service \"SwitchPower\""},
      {{"Volume", "GetStatus"}, "unknown service \"Volume\""},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"call", url_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Finished f = Run(args);
    EXPECT_EQ(2, f.status) << c.error;
    EXPECT_EQ(0u, f.err.find(std::string("korvane: ") + c.error)) << f.err;
    // In text form the refusal goes to standard error, and standard output stays empty for whoever
    // reads results from it.
    EXPECT_EQ("", f.out);
  }
  // The JSON form of a refusal.
  const Finished f = Run({"call", "--json", url_, "Dimming", "SetMode", "NewMode=Turbo"});
  EXPECT_EQ(2, f.status);
  const auto error = f.Json();
  ASSERT_EQ(1u, error.size());
  EXPECT_EQ("error", error[0]["kind"]);
  EXPECT_EQ("usage", error[0]["error"]);
  // The object repeats the exit status of the process, so the two must be kept equal.
  EXPECT_EQ(2, error[0]["exit_code"]);
  // The ambiguous service lists both candidates.
  const Finished ambiguous = Run({"call", url_, "SwitchPower", "GetStatus"});
  EXPECT_NE(std::string::npos, ambiguous.err.find("urn:upnp-org:serviceId:IndicatorPower"));
  EXPECT_NE(std::string::npos, ambiguous.err.find("(Korvane CLI Test Indicator)"));
  // This stands last so that it covers all the runs above, in text and JSON form alike.
  EXPECT_TRUE(device_.Actions().empty()) << "an action reached the device";
}

TEST_F(ToolWithOwnDevice, FaultExitsOneWithItsCode) {
  Finished f = Run({"call", url_, "Dimming", "Fail"});
  EXPECT_EQ(1, f.status);
  EXPECT_EQ("", f.out);
  EXPECT_EQ("korvane: Fail failed: UPnP error 714 (Load level out of order)\n", f.err);
  f = Run({"call", "--json", url_, "Dimming", "Fail"});
  EXPECT_EQ(1, f.status);
  const auto error = f.Json();
  ASSERT_EQ(1u, error.size());
  EXPECT_EQ("fault", error[0]["error"]);
  // The code is compared as a number and kept apart from the description, while the text form puts
  // both into one sentence.
  EXPECT_EQ(kFailCode, error[0]["fault_code"]);
  EXPECT_EQ("Load level out of order", error[0]["fault_description"]);
  EXPECT_EQ(1, error[0]["exit_code"]);
  // A query the device refuses.
  f = Run({"get", url_, "Dimming", "A_ARG_TYPE_Mode"});
  // The description does list this variable, so the tool sends the query and the device turns it
  // down. That is status 1; a name missing from the description gives 2, as in the next test.
  EXPECT_EQ(1, f.status);
  EXPECT_NE(std::string::npos, f.err.find("UPnP error 404 (Invalid Var)")) << f.err;
}

TEST_F(ToolWithOwnDevice, GetQueriesAVariable) {
  // Sets the value on the device directly, so get is tested without depending on call.
  device_.SetStatus(true);
  Finished f = Run({"get", url_, kSwitchPowerId, "status"});
  ASSERT_EQ(0, f.status) << f.err;
  // The name was typed in lower case and is printed in the description's spelling.
  EXPECT_EQ("Status = 1\n", f.out);
  f = Run({"get", "--json", url_, kSwitchPowerId, "Status"});
  ASSERT_EQ(0, f.status) << f.err;
  const auto v = f.Json();
  ASSERT_EQ(1u, v.size());
  EXPECT_EQ("variable", v[0]["kind"]);
  EXPECT_EQ("Status", v[0]["name"]);
  EXPECT_EQ("1", v[0]["value"]);
  EXPECT_EQ(kSwitchPowerId, v[0]["service_id"]);
  f = Run({"get", url_, kSwitchPowerId, "Brightness"});
  EXPECT_EQ(2, f.status);
  // The refusal comes from the tool, which found no such name in the service's description, hence
  // the usage status.
  EXPECT_EQ(0u, f.err.find("korvane: unknown state variable \"Brightness\"")) << f.err;
}

TEST_F(ToolWithOwnDevice, WatchPrintsEventsInOrderAndUnsubscribesOnSigterm) {
  KorvaneProcess watch({"watch", "--json", url_, kSwitchPowerId}, logs_);
  std::vector<nlohmann::json> events;
  // Reads on until a line of the wanted kind turns up, passing over others; successive calls move
  // forward through the output. Every line met on the way must be JSON, or parse throws.
  auto next = [&](const std::string &kind) {
    nlohmann::json found;
    const bool ok = watch.WaitForLine([&](const std::string &line) {
      found = nlohmann::json::parse(line);
      return found["kind"] == kind;
    });
    // On failure found may still hold the last line of another kind, so a null object is returned
    // in its place for the caller to test.
    return ok ? found : nlohmann::json();
  };
  const nlohmann::json subscribed = next("subscribed");
  ASSERT_FALSE(subscribed.is_null()) << watch.err();
  EXPECT_EQ(kDimmerUdn, subscribed["udn"]);
  EXPECT_EQ(300, subscribed["timeout"]);
  // The event sent on subscribing has SEQ 0 and carries the current value, before anything has
  // changed.
  const nlohmann::json initial = next("event");
  ASSERT_FALSE(initial.is_null()) << watch.err();
  EXPECT_EQ(0, initial["seq"]);
  EXPECT_EQ("0", initial["variables"]["Status"]);
  EXPECT_EQ(subscribed["sid"], initial["sid"]);
  EXPECT_EQ(1, device_.Subscriptions());

  // Three changes in quick succession arrive as SEQ 1, 2, 3 in order.
  ASSERT_EQ(0, Run({"call", url_, kSwitchPowerId, "SetTarget", "newTargetValue=1"}).status);
  // Run has returned by now, so the device has already carried out SetTarget and the three changes
  // have a definite order: 1, 0, 1. SEQ 2 is therefore the one with "0".
  device_.SetStatus(false);
  device_.SetStatus(true);
  for (uint32_t seq = 1; seq <= 3; ++seq) {
    const nlohmann::json e = next("event");
    ASSERT_FALSE(e.is_null()) << watch.out() << watch.err();
    EXPECT_EQ(seq, e["seq"]);
    EXPECT_EQ(seq == 2 ? "0" : "1", e["variables"]["Status"]);
  }

  // The signal asks for an orderly end: korvane unsubscribes, prints a last object and exits with
  // 0 instead of dying from the signal.
  watch.Signal(SIGTERM);
  const nlohmann::json gone = next("unsubscribed");
  EXPECT_FALSE(gone.is_null()) << watch.err();
  EXPECT_EQ(0, watch.Wait()) << watch.err();
  // The device received the UNSUBSCRIBE before korvane ended.
  EXPECT_EQ(0, device_.Subscriptions());
}

TEST_F(ToolWithOwnDevice, WatchInTextForm) {
  KorvaneProcess watch({"watch", url_, "Dimming"}, logs_);
  ASSERT_TRUE(watch.WaitForLine([](const std::string &line) {
    return line.find("  SEQ 0  LoadLevelStatus = 0") != std::string::npos;
  })) << watch.out()
      << watch.err();
  // Notices about the subscription go to standard error and events to standard output. The first
  // event has been seen, so the notice is expected to be there already.
  EXPECT_NE(std::string::npos,
            watch.err().find("korvane: subscribed to Dimming of Korvane CLI Test Dimmer"));
  ASSERT_EQ(0,
            Run({"call", url_, "Dimming", "SetLoadLevelTarget", "newLoadlevelTarget=60"}).status);
  ASSERT_TRUE(watch.WaitForLine([](const std::string &line) {
    return line.find("  SEQ 1  LoadLevelStatus = 60") != std::string::npos;
  })) << watch.out();
  // SIGINT has to lead to the same orderly end as SIGTERM in the JSON test.
  watch.Signal(SIGINT);
  EXPECT_EQ(0, watch.Wait());
  // Looked for after Wait, when the process has finished writing.
  EXPECT_NE(std::string::npos, watch.err().find("korvane: unsubscribed from Dimming"));
  EXPECT_EQ(0, device_.Subscriptions());
}

class ToolWithShortSubscriptions : public ToolWithOwnDevice {
 protected:
  // gtest constructs the fixture before calling SetUp, so the device starts with this limit. 15
  // seconds leaves about 5 before the library's renewal, which keeps the test short.
  ToolWithShortSubscriptions() { maxTimeout_ = 15; }
};

TEST_F(ToolWithShortSubscriptions, WatchRenewsBeforeTheSubscriptionRunsOut) {
  KorvaneProcess watch({"watch", "--json", "--duration", "15", url_, kSwitchPowerId}, logs_);
  // Waiting for the first event makes sure that the subscription exists before its expiry is read.
  // The search text relies on JSON printed without blanks after the colon.
  ASSERT_TRUE(watch.WaitForLine([](const std::string &line) {
    return line.find("\"kind\":\"event\"") != std::string::npos;
  })) << watch.err();
  const int64_t first = device_.FirstExpiry();
  // Without a real expiry time as starting point, the comparison in the loop would prove nothing.
  ASSERT_GT(first, 0);
  // The library renews 10 s before the end; a later expiry shows the device
  // took the renewal.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  // The loop ends as soon as the expiry moves, normally after some 5 seconds; the 40 seconds only
  // bound a run in which no renewal comes.
  while (device_.FirstExpiry() <= first && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_GT(device_.FirstExpiry(), first) << "not renewed";
  // Still the same subscription: events keep coming.
  device_.SetStatus(true);
  EXPECT_TRUE(watch.WaitForLine([](const std::string &line) {
    return line.find("\"seq\":1") != std::string::npos;
  })) << watch.out();
  watch.Signal(SIGTERM);
  EXPECT_EQ(0, watch.Wait()) << watch.err();
  EXPECT_EQ(0, device_.Subscriptions());
}

TEST_F(ToolWithOwnDevice, AmbiguousAndUnknownDeviceNamesListTheCandidates) {
  // The text occurs in the names of both the root and the embedded device. More than one match is
  // a usage error, 2, while no match at all gives 1 below.
  Finished f = Run({"describe", "--mx", "2", "korvane cli test"});
  EXPECT_EQ(2, f.status);
  EXPECT_EQ(0u, f.err.find("korvane: ambiguous device \"korvane cli test\"; it matches:")) << f.err;
  EXPECT_NE(std::string::npos, f.err.find(std::string("  Korvane CLI Test Dimmer  ") + kDimmerUdn));
  EXPECT_NE(std::string::npos,
            f.err.find(std::string("  Korvane CLI Test Indicator  ") + kIndicatorUdn));
  f = Run({"describe", "--mx", "2", "kitchen"});
  EXPECT_EQ(1, f.status);
  EXPECT_EQ(0u, f.err.find("korvane: no device named like \"kitchen\" answered a search (MX 2, "))
      << f.err;
  // Even when no name fits, the devices that did answer are listed, embedded ones included, so the
  // user can choose from them.
  EXPECT_NE(std::string::npos, f.err.find(kIndicatorUdn));
  // The whole name wins over names that only contain it.
  f = Run({"describe", "--json", "--mx", "2", "KORVANE CLI TEST DIMMER"});
  // Checked first because the next line takes element 0 of the output, which a failed run would
  // not provide as a device.
  ASSERT_EQ(0, f.status) << f.err;
  EXPECT_EQ(kDimmerUdn, f.Json()[0]["udn"]);
  // A UDN is searched for as such, so the message speaks of a search for it and not of a device
  // "named like" it.
  f = Run({"describe", "--mx", "2", "uuid:6b6f7276-0000-0000-0000-000000000000"});
  EXPECT_EQ(1, f.status);
  EXPECT_EQ(0u, f.err.find("korvane: no device answered a search for uuid:")) << f.err;
}

}  // namespace
}  // namespace korvane_cli_test
