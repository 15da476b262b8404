// korvane against the other stacks: the GUPnP light (tests/peers/gupnp_light,
// a GUPnP 1.6 device in C) and MiniDLNA (Debian's minidlnad), each in the
// test's private network namespace on lo.
#include <signal.h>

#include <gtest/gtest.h>

#include "common/gupnp_light_harness.h"
#include "common/minidlna_harness.h"
#include "common/private_network.h"
#include "korvane_process.h"

namespace korvane_cli_test {
namespace {

using korvane_test::GupnpLight;
using korvane_test::MiniDlna;

// Runs korvane as a child process against two UPnP devices built on other stacks and checks its
// exit status and its text or JSON output. Each fixture's SetUp starts a device, or skips the test
// when something it needs is missing, and leaves the description URL and a log directory for the
// test. Run carries out one command to its end, while the watch tests keep a KorvaneProcess going
// beside the device and step through its lines. With the light, the tests also read the device's
// own output or change its state directly, which shows what reached it.
class ToolWithGupnpLight : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVANE_REQUIRE_PRIVATE_NETWORK();
    const std::string program = korvane_test::GupnpLightProgram(KORVANE_TEST_BINARY_DIR);
    const std::string missing = GupnpLight::Missing(program);
    if (!missing.empty()) GTEST_SKIP() << missing;
    ASSERT_TRUE(light_.Start(program)) << light_.error();
    url_ = light_.descriptionUrl();
    logs_ = MakeTempDir("logs");
  }

  Finished Run(const std::vector<std::string> &args) { return RunKorvane(args, logs_); }

  // Reads the light's lines up to the one starting with prefix and returns
  // them all (so that a test sees what came before it).
  std::string LinesUpTo(const std::string &prefix) {
    std::string lines, line;
    while (light_.process().ReadLine(&line)) {
      lines += line + "\n";
      // Searching backwards from position 0 can match only at the start of the line, so this is a
      // prefix test.
      if (line.rfind(prefix, 0) == 0) return lines;
    }
    // The failure is recorded without stopping the test, and the caller still gets the lines
    // collected so far.
    ADD_FAILURE() << "the light never printed " << prefix << "\n" << light_.transcript();
    return lines;
  }

  // GoogleTest builds a new fixture object for each test, so each one has its own light and does
  // not inherit a Status set by another.
  GupnpLight light_;
  std::string url_;
  std::string logs_;
};

TEST_F(ToolWithGupnpLight, SearchFindsItWithTheRightFields) {
  const Finished f = Run({"search", "--json", "--mx", "2"});
  ASSERT_EQ(0, f.status) << f.err;
  const auto rows = f.Json();
  // The private network holds a single device, so a second row would mean it was listed twice. The
  // assertion also guards the rows[0] accesses below.
  ASSERT_EQ(1u, rows.size()) << f.out;
  EXPECT_EQ("GUPnP Peer Light", rows[0]["friendly_name"]);
  EXPECT_EQ(GupnpLight::kDeviceType, rows[0]["device_type"]);
  EXPECT_EQ(light_.udn(), rows[0]["udn"]);
  EXPECT_EQ(url_, rows[0]["location"]);
  EXPECT_NE(std::string::npos, rows[0]["server"].get<std::string>().find("GUPnP"))
      << rows[0].dump();
}

TEST_F(ToolWithGupnpLight, DescribeCallGetAndRefusals) {
  // The device is picked here by part of its friendly name in another letter case; the later
  // commands use its UDN and its URL, so all three ways are covered.
  Finished f = Run({"describe", "--mx", "2", "gupnp peer"});
  ASSERT_EQ(0, f.status) << f.err;
  for (const char *expected :
       {"GUPnP Peer Light\n", "    service id    urn:upnp-org:serviceId:SwitchPower\n",
        "    action SetTarget\n      in  newTargetValue  boolean  [Target]\n",
        "    action GetStatus\n      out ResultStatus  boolean  [Status]\n",
        "    variable Status  boolean  default 0  evented\n"})
    EXPECT_NE(std::string::npos, f.out.find(expected)) << expected << "---\n" << f.out;

  f = Run({"call", "--mx", "2", light_.udn(), "SwitchPower", "SetTarget", "newTargetValue=1"});
  ASSERT_EQ(0, f.status) << f.err;
  // Besides proving that the call arrived, this reads past the light's SetTarget line. Otherwise
  // that line would turn up in seen below and fail the last check.
  LinesUpTo("action SetTarget 1");
  f = Run({"call", "--json", url_, "SwitchPower", "GetStatus"});
  ASSERT_EQ(0, f.status) << f.err;
  EXPECT_EQ("1", f.Json()[0]["arguments"]["ResultStatus"]);
  f = Run({"get", url_, "SwitchPower", "Status"});
  ASSERT_EQ(0, f.status) << f.err;
  EXPECT_EQ("Status = 1\n", f.out);

  // A mistyped and an unknown argument never reach the light: the next
  // thing it sees is the GetTarget after them.
  EXPECT_EQ(2, Run({"call", url_, "SwitchPower", "SetTarget", "newTargetValue=maybe"}).status);
  EXPECT_EQ(2, Run({"call", url_, "SwitchPower", "SetTarget", "Brightness=3"}).status);
  // GetTarget serves as a marker: once its line is read, a SetTarget sent by either refused
  // command would already be in seen.
  ASSERT_EQ(0, Run({"call", url_, "SwitchPower", "GetTarget"}).status);
  const std::string seen = LinesUpTo("action GetTarget");
  EXPECT_EQ(std::string::npos, seen.find("action SetTarget")) << seen;
}

TEST_F(ToolWithGupnpLight, WatchPrintsItsEventsInOrderAndUnsubscribes) {
  KorvaneProcess watch({"watch", "--json", url_, "SwitchPower"}, logs_);
  // Events have to be asked for in rising order, because WaitForLine consumes the lines it passes
  // over. A missing event makes the call run until kBound or the end of the program.
  auto event = [&](uint32_t seq, const char *status) {
    return watch.WaitForLine([&](const std::string &line) {
      const auto o = nlohmann::json::parse(line);
      // The kind is tested first, since operator[] on a const json needs the key to exist and
      // lines of other kinds need not have seq or variables.
      return o["kind"] == "event" && o["seq"] == seq && o["variables"]["Status"] == status;
    });
  };
  // Event 0 carries the state at the time of subscribing. Waiting for it before the first change
  // keeps that change from being folded into it, which would shift the numbers expected below.
  ASSERT_TRUE(event(0, "0")) << watch.out() << watch.err();
  ASSERT_TRUE(light_.Set(1));
  EXPECT_TRUE(event(1, "1")) << watch.out();
  // The changes come from three sides: the light itself, a second korvane and Toggle. Each must
  // raise seq by one and flip Status, giving 1, 0, 1 for events 1, 2 and 3.
  ASSERT_EQ(0, Run({"call", url_, "SwitchPower", "SetTarget", "newTargetValue=0"}).status);
  EXPECT_TRUE(event(2, "0")) << watch.out();
  EXPECT_EQ(1, light_.Toggle());
  EXPECT_TRUE(event(3, "1")) << watch.out();
  watch.Signal(SIGTERM);
  // "unsubscribed" comes only after the light answered the UNSUBSCRIBE.
  EXPECT_TRUE(watch.WaitForLine([](const std::string &line) {
    return nlohmann::json::parse(line)["kind"] == "unsubscribed";
  })) << watch.err();
  // Exit status 0 shows that the program handled SIGTERM and ended by itself; being killed by the
  // signal (15) would give 143.
  EXPECT_EQ(0, watch.Wait()) << watch.err();
}

class ToolWithMiniDlna : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = MiniDlna::Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    KORVANE_REQUIRE_PRIVATE_NETWORK();
    ASSERT_TRUE(server_.WriteMediaFile("Music/tone.wav", MiniDlna::SmallWav()));
    ASSERT_TRUE(server_.Start("Korvane Tool Media")) << server_.error();
    url_ = server_.descriptionUrl();
    logs_ = MakeTempDir("logs");
  }

  Finished Run(const std::vector<std::string> &args) { return RunKorvane(args, logs_); }

  MiniDlna server_;
  std::string url_;
  std::string logs_;
};

TEST_F(ToolWithMiniDlna, SearchAndDescribe) {
  Finished f = Run({"search", "--json", "--mx", "2", MiniDlna::kDeviceType});
  ASSERT_EQ(0, f.status) << f.err;
  const auto rows = f.Json();
  ASSERT_EQ(1u, rows.size()) << f.out;
  EXPECT_EQ("Korvane Tool Media", rows[0]["friendly_name"]);
  EXPECT_EQ(MiniDlna::kDeviceType, rows[0]["device_type"]);
  EXPECT_EQ(url_, rows[0]["location"]);
  EXPECT_EQ(0u, rows[0]["udn"].get<std::string>().find("uuid:"));
  EXPECT_NE(std::string::npos, rows[0]["server"].get<std::string>().find("MiniDLNA"))
      << rows[0].dump();

  f = Run({"describe", "--mx", "2", "tool media"});
  ASSERT_EQ(0, f.status) << f.err;
  for (const char *expected :
       {"  service ContentDirectory\n", "  service ConnectionManager\n",
        "    action Browse\n      in  ObjectID        string  [A_ARG_TYPE_ObjectID]\n",
        "      in  BrowseFlag      string, one of BrowseMetadata, BrowseDirectChildren  "
        "[A_ARG_TYPE_BrowseFlag]\n",
        "      out Result          string  [A_ARG_TYPE_Result]\n", "    action GetProtocolInfo\n",
        "    variable SystemUpdateID"})
    EXPECT_NE(std::string::npos, f.out.find(expected)) << expected << "---\n" << f.out;
  f = Run({"describe", "--json", url_});
  ASSERT_EQ(0, f.status) << f.err;
  // Adds 1 for each line of kind service. The text check above names only two of the three
  // services, so the count covers the remaining one.
  EXPECT_EQ(3u, [&] {
    size_t n = 0;
    for (const auto &o : f.Json()) n += o["kind"] == "service";
    return n;
  }());
}

TEST_F(ToolWithMiniDlna, BrowseFaultsAndRefusals) {
  // Holds every Browse argument except ObjectID, which each case appends. It comes last here
  // although the action lists it first, so this also shows that arguments are matched by name and
  // not by position.
  const std::vector<std::string> browse = {"call",
                                           "--json",
                                           url_,
                                           "ContentDirectory",
                                           "Browse",
                                           "BrowseFlag=BrowseDirectChildren",
                                           "Filter=*",
                                           "StartingIndex=0",
                                           "RequestedCount=10",
                                           "SortCriteria="};
  std::vector<std::string> root = browse;
  root.push_back("ObjectID=0");
  Finished f = Run(root);
  ASSERT_EQ(0, f.status) << f.err;
  const auto result = f.Json();
  ASSERT_EQ(1u, result.size());
  const auto &args = result[0]["arguments"];
  // Argument values arrive as JSON strings, so the comparison is with "0" and not with the number.
  EXPECT_NE("0", args["NumberReturned"]);
  EXPECT_NE(std::string::npos, args["Result"].get<std::string>().find("<container")) << args.dump();
  EXPECT_TRUE(args.contains("TotalMatches") && args.contains("UpdateID")) << args.dump();

  std::vector<std::string> missing = browse;
  missing.push_back("ObjectID=no-such-object");
  f = Run(missing);
  // Status 1 goes with an error the device answered, which is still printed as one JSON object.
  // The malformed arguments further down give status 2.
  EXPECT_EQ(1, f.status);
  ASSERT_EQ(1u, f.Json().size());
  // 701 is the ContentDirectory error for an object that does not exist.
  EXPECT_EQ(701, f.Json()[0]["fault_code"]) << f.out;

  // Sideways is a valid string but not one of the two values the service description allows for
  // BrowseFlag.
  f = Run({"call", url_, "ContentDirectory", "Browse", "ObjectID=0", "BrowseFlag=Sideways",
           "Filter=*", "StartingIndex=0", "RequestedCount=10", "SortCriteria="});
  EXPECT_EQ(2, f.status);
  EXPECT_NE(std::string::npos,
            f.err.find("argument BrowseFlag: \"Sideways\" is not an allowed value"));
  // A ui4 is an unsigned 32-bit number, so -1 fails on its type and not on a list of allowed
  // values.
  f = Run({"call", url_, "ContentDirectory", "Browse", "ObjectID=0", "BrowseFlag=BrowseMetadata",
           "Filter=*", "StartingIndex=-1", "RequestedCount=10", "SortCriteria="});
  EXPECT_EQ(2, f.status);
  EXPECT_NE(std::string::npos, f.err.find("argument StartingIndex: \"-1\" is not a ui4")) << f.err;

  // A variable MiniDLNA does not answer for.
  f = Run({"get", url_, "ConnectionManager", "SourceProtocolInfo"});
  EXPECT_EQ(1, f.status);
  EXPECT_NE(std::string::npos, f.err.find("UPnP error 404")) << f.err;
}

TEST_F(ToolWithMiniDlna, WatchSubscribesAndUnsubscribes) {
  // MiniDLNA grants the subscription but sends no NOTIFY here (see the
  // peers' notes): the test checks the subscription's life only.
  KorvaneProcess watch({"watch", "--json", url_, "ContentDirectory"}, logs_);
  // Declared outside the lambda so that it outlives the wait. It is overwritten by each line read,
  // and WaitForLine stops at the match, so afterwards it holds the subscribed object.
  nlohmann::json subscribed;
  ASSERT_TRUE(watch.WaitForLine([&](const std::string &line) {
    subscribed = nlohmann::json::parse(line);
    return subscribed["kind"] == "subscribed";
  })) << watch.err();
  EXPECT_EQ(0u, subscribed["sid"].get<std::string>().find("uuid:"));
  EXPECT_GT(subscribed["timeout"].get<int>(), 0);
  watch.Signal(SIGTERM);
  EXPECT_TRUE(watch.WaitForLine([](const std::string &line) {
    return nlohmann::json::parse(line)["kind"] == "unsubscribed";
  })) << watch.err();
  EXPECT_EQ(0, watch.Wait()) << watch.err();
}

}  // namespace
}  // namespace korvane_cli_test
