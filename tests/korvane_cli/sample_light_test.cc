// korvane against the sample light examples/binary-light, a separate
// program on the library: found by search with the right fields, described,
// switched and read back, watched.
#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "common/private_network.h"
#include "korvane_process.h"

namespace korvane_cli_test {
namespace {

// Starts the sample light as a child process for each test and works on it through separate runs
// of the tool. SetUp reads the light's output until it reports that it is ready and picks up its
// description address in url_, which the tests then pass as DEVICE. The switch state lives in the
// light: SetTarget changes it, GetStatus and get read it back, and watch receives it as events.
// TearDown stops the light and requires a clean exit status, unless the test has already done so
// and reset light_.
constexpr char kLightUdn[] = "uuid:4c0e8b1a-6f2d-4d6e-9a31-6b6f7276616e";

class ToolWithSampleLight : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVANE_REQUIRE_PRIVATE_NETWORK();
    const std::string program = std::string(KORVANE_TEST_BINARY_DIR) + "/examples/binary_light";
    if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
    logs_ = MakeTempDir("logs");
    // The last argument names the program to start, so the class that runs korvane captures and
    // signals the light as well.
    light_.reset(new KorvaneProcess({"--ip", "127.0.0.1"}, logs_, MakeTempDir("light"), program));
    // The address is taken in passing from the "registered" line: everything after the marker goes
    // to url_. Only the "ready" line ends the wait, so "registered" has to come first; in the
    // other order url_ would stay empty and the next assertion would stop the test.
    ASSERT_TRUE(light_->WaitForLine([&](const std::string &line) {
      const std::string marker = ", description at ";
      const size_t at = line.find(marker);
      if (line.rfind("binary-light: registered", 0) == 0 && at != std::string::npos)
        url_ = line.substr(at + marker.size());
      return line == "binary-light: advertising with max-age 100; ready";
    })) << light_->out();
    ASSERT_FALSE(url_.empty());
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp skipped the test, and then no light was started.
    // DescribeCallAndGet also leaves the pointer null.
    if (!light_) return;
    light_->Signal(SIGTERM);
    EXPECT_EQ(0, light_->Wait()) << LightLines() << light_->err();
  }

  // The light's own lines (without the library's printing).
  std::string LightLines() const {
    std::string lines;
    size_t start = 0, end;
    const std::string &out = light_->out();
    // Only lines ended by a newline are taken; an unfinished last line is left out.
    while ((end = out.find('\n', start)) != std::string::npos) {
      // 13 is the length of "binary-light:".
      if (out.compare(start, 13, "binary-light:") == 0) lines += out.substr(start, end - start + 1);
      start = end + 1;
    }
    return lines;
  }

  Finished Run(const std::vector<std::string> &args) { return RunKorvane(args, logs_); }

  std::string logs_;
  std::string url_;
  std::unique_ptr<KorvaneProcess> light_;
};

TEST_F(ToolWithSampleLight, SearchFindsItWithTheRightFields) {
  const Finished f =
      Run({"search", "--json", "--mx", "2", "urn:schemas-upnp-org:device:BinaryLight:1"});
  ASSERT_EQ(0, f.status) << f.err << LightLines();
  const auto rows = f.Json();
  // A search can bring several answers from one device, yet the tool must report it as a single
  // row.
  ASSERT_EQ(1u, rows.size()) << f.out;
  EXPECT_EQ("device", rows[0]["kind"]);
  EXPECT_EQ("Korvane Binary Light", rows[0]["friendly_name"]);
  EXPECT_EQ("urn:schemas-upnp-org:device:BinaryLight:1", rows[0]["device_type"]);
  EXPECT_EQ(kLightUdn, rows[0]["udn"]);
  EXPECT_EQ(url_, rows[0]["location"]);
  EXPECT_NE(std::string::npos, rows[0]["server"].get<std::string>().find("Korvane/"));
}

TEST_F(ToolWithSampleLight, DescribeCallAndGet) {
  // The name is given in lower case and without "Korvane", so this also relies on matching part of
  // a friendly name regardless of case.
  Finished f = Run({"describe", "--mx", "2", "binary light"});
  ASSERT_EQ(0, f.status) << f.err;
  // Some of the texts span two lines, so an argument must come directly below its action.
  for (const char *expected :
       {"Korvane Binary Light\n", "    service type  urn:schemas-upnp-org:service:SwitchPower:1\n",
        "    action SetTarget\n      in  newTargetValue  boolean  [Target]\n",
        "    action GetStatus\n      out ResultStatus  boolean  [Status]\n",
        "    variable Target  boolean  default 0\n",
        "    variable Status  boolean  default 0  evented\n"})
    EXPECT_NE(std::string::npos, f.out.find(expected)) << expected << "---\n" << f.out;

  // The light starts at 0, so setting 1 and then 0 changes the state each time, and a call without
  // effect would be noticed. The device is named once by UDN, which needs a search and so has
  // --mx, and then by URL.
  for (const char *value : {"1", "0"}) {
    f = Run({"call", "--mx", "2", kLightUdn, "SwitchPower", "SetTarget",
             std::string("newTargetValue=") + value});
    ASSERT_EQ(0, f.status) << f.err;
    f = Run({"call", url_, "SwitchPower", "GetStatus"});
    ASSERT_EQ(0, f.status) << f.err;
    EXPECT_EQ(std::string("ResultStatus = ") + value + "\n", f.out);
    f = Run({"get", url_, "urn:schemas-upnp-org:service:SwitchPower:1", "Target"});
    ASSERT_EQ(0, f.status) << f.err;
    EXPECT_EQ(std::string("Target = ") + value + "\n", f.out);
  }
  // Refused before it reaches the light: it prints every action it gets.
  f = Run({"call", url_, "SwitchPower", "SetTarget", "newTargetValue=on"});
  EXPECT_EQ(2, f.status);
  // The light is stopped before its output is read, so the output is complete and the absence of
  // "newTargetValue=on" means something.
  light_->Signal(SIGTERM);
  EXPECT_EQ(0, light_->Wait());
  EXPECT_NE(std::string::npos, light_->out().find("SetTarget newTargetValue=0"));
  EXPECT_EQ(std::string::npos, light_->out().find("newTargetValue=on"));
  // Keeps TearDown from signalling and waiting for a process that has already ended.
  light_.reset();
}

TEST_F(ToolWithSampleLight, WatchSeesTheSwitchAndUnsubscribes) {
  KorvaneProcess watch({"watch", url_, "SwitchPower"}, logs_);
  // The switch has to wait for the first event; otherwise that event could already carry Status =
  // 1 and no change would follow.
  ASSERT_TRUE(watch.WaitForLine([](const std::string &l) {
    return l.find("  SEQ 0  Status = 0") != std::string::npos;
  })) << watch.out()
      << watch.err();
  ASSERT_EQ(0, Run({"call", url_, "SwitchPower", "SetTarget", "newTargetValue=1"}).status);
  EXPECT_TRUE(watch.WaitForLine([](const std::string &l) {
    return l.find("  SEQ 1  Status = 1") != std::string::npos;
  })) << watch.out();
  watch.Signal(SIGTERM);
  EXPECT_EQ(0, watch.Wait()) << watch.err();
  EXPECT_NE(std::string::npos,
            watch.err().find("korvane: unsubscribed from SwitchPower of Korvane Binary Light"));
}

TEST_F(ToolWithSampleLight, WatchWithACountEndsByItself) {
  // The first event is the state on subscription; the second, the switch.
  KorvaneProcess watch({"watch", "--count", "2", url_, "SwitchPower"}, logs_);
  ASSERT_TRUE(watch.WaitForLine([](const std::string &l) {
    return l.find("  SEQ 0  Status = 0") != std::string::npos;
  })) << watch.out()
      << watch.err();
  EXPECT_NE(std::string::npos, watch.err().find("; ending after 2 events or on Ctrl-C"))
      << watch.err();
  ASSERT_EQ(0, Run({"call", url_, "SwitchPower", "SetTarget", "newTargetValue=1"}).status);
  // No signal is sent here: the second event alone has to end the tool.
  EXPECT_EQ(0, watch.Wait()) << watch.out() << watch.err();
  EXPECT_NE(std::string::npos, watch.out().find("  SEQ 1  Status = 1")) << watch.out();
  // Two newlines mean two event lines and nothing more on standard output, as the notices go to
  // standard error.
  EXPECT_EQ(2, std::count(watch.out().begin(), watch.out().end(), '\n')) << watch.out();
  // Printed once the light has accepted the UNSUBSCRIBE.
  EXPECT_NE(std::string::npos,
            watch.err().find("korvane: unsubscribed from SwitchPower of Korvane Binary Light"));
}

}  // namespace
}  // namespace korvane_cli_test
