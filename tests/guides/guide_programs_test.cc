// The programs of the guides run against real peers, each inside the test's
// private network namespace: the device guide's thermometer driven by a
// GUPnP 1.6 control point from /usr/bin/python3 (thermometer_control_point.py),
// the control point guide's light_probe against the GUPnP light of
// tests/peers.  Both must do every step the guide describes and stop in the
// order it gives.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/child_process.h"
#include "common/gupnp_light_harness.h"
#include "common/private_network.h"
#include "common/test_programs.h"

namespace {

using korvane_test::ChildProcess;
using korvane_test::kPython;
using korvane_test::PythonGupnpMissing;
using korvane_test::ReadFile;
using korvane_test::SourcePath;
using korvane_test::WaitForFileText;

constexpr char kUdn[] = "uuid:5e0c7d1a-2b4f-4c3e-9d8a-67756964653a";

std::string Program(const std::string &name) {
  return std::string(KORVANE_TEST_BINARY_DIR) + "/docs/examples/" + name;
}

// Reads the script's lines until one equals want; false at a FAIL or
// timeout line, at the end of its output, or when the bound passes.
bool Expect(ChildProcess *script, const std::string &want, int seconds = 90) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::string line;
  while (std::chrono::steady_clock::now() < end) {
    if (!script->ReadLine(&line, 5)) {
      if (!script->running() || script->Wait(0) != -1) return false;
      continue;
    }
    if (line == want) return true;
    if (line.rfind("FAIL", 0) == 0 || line.rfind("timeout", 0) == 0) return false;
  }
  return false;
}

// Each case in a scratch directory of its own, the programs' working
// directory (a build with the debug log writes its two files there).
class GuidePrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/korvane-guides-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    dir_ = templ;
  }
  void TearDown() override {
    for (const char *f : {"/program.out", "/YUpnpErrFile.txt", "/YUpnpInfoFile.txt"})
      unlink((dir_ + f).c_str());
    rmdir(dir_.c_str());
  }
  std::string output() const { return ReadFile(dir_ + "/program.out"); }

  std::string dir_;
};

// Lines of text, each expected after the one before.
void ExpectInOrder(const std::string &text, const std::vector<std::string> &lines) {
  size_t at = 0;
  for (const std::string &line : lines) {
    const size_t found = text.find(line, at);
    EXPECT_NE(std::string::npos, found) << "missing, or out of order: " << line << "\n" << text;
    if (found != std::string::npos) at = found + line.size();
  }
}

TEST_F(GuidePrograms, ThermometerServesAGupnpControlPoint) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  const std::string missing = PythonGupnpMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const std::string program = Program("thermometer");
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";

  // The control point listens first, so that the device's first
  // announcement is what it hears.
  ChildProcess script;
  ASSERT_TRUE(script.Start({kPython, SourcePath("tests/guides/thermometer_control_point.py"),
                            "--interface", "lo", "--udn", kUdn}))
      << script.error();
  ASSERT_TRUE(Expect(&script, "ready")) << script.transcript();

  ChildProcess device;
  ASSERT_TRUE(device.Start({program, "--ip", "127.0.0.1", "--interval", "250", "--udn", kUdn}, dir_,
                           dir_ + "/program.out"))
      << device.error();
  ASSERT_TRUE(WaitForFileText(dir_ + "/program.out", "thermometer: ready")) << output();

  const bool unsubscribed = Expect(&script, "unsubscribed");
  EXPECT_TRUE(unsubscribed) << script.transcript() << output();
  if (unsubscribed) {
    script.WriteLine("go");
    EXPECT_TRUE(Expect(&script, "unregister")) << script.transcript();
  }
  // SIGTERM: the thermometer joins its sampler, unregisters (byebye) and
  // finishes.
  EXPECT_EQ(0, device.Stop(30)) << output();
  if (unsubscribed) {
    EXPECT_TRUE(Expect(&script, "byebye")) << script.transcript();
  }
  EXPECT_EQ(0, script.Wait(30)) << script.transcript();

  for (const char *line :
       {"ok found through an announcement", "ok found through a search", "ok SCPD actions",
        "ok GetAlarmThreshold 12500", "ok SetAlarmThreshold without argument refused with 402",
        "ok SetAlarmThreshold 99999 refused with 601",
        "ok initial event: CurrentTemperature and Alarm off",
        "ok sampler readings change in steps of 0.25 degrees", "ok Alarm on event",
        "ok Alarm off event"}) {
    EXPECT_NE(std::string::npos, script.transcript().find(line)) << line;
  }
  ExpectInOrder(output(),
                {"thermometer: registered " + std::string(kUdn), "thermometer: ready",
                 "thermometer: action SetAlarmThreshold",
                 "thermometer: subscription uuid:", "thermometer: threshold 0, alarm on",
                 "thermometer: threshold 12500, alarm off", "thermometer: signal 15: stopping",
                 "thermometer: unregistered: 0", "thermometer: stopped\n"});
  EXPECT_EQ(std::string::npos, output().find("UpnpNotify failed")) << output();
  std::printf("%s", script.transcript().c_str());
}

TEST_F(GuidePrograms, LightProbeRunsAgainstTheGupnpLight) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  const std::string program = Program("light_probe");
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
  const std::string peer = korvane_test::GupnpLightProgram(KORVANE_TEST_BINARY_DIR);
  const std::string missing = korvane_test::GupnpLight::Missing(peer);
  if (!missing.empty()) GTEST_SKIP() << missing;
  korvane_test::GupnpLight light;
  ASSERT_TRUE(light.Start(peer)) << light.error();

  ChildProcess probe;
  ASSERT_TRUE(probe.Start({program, "--ip", "127.0.0.1"}, dir_, dir_ + "/program.out"))
      << probe.error();
  EXPECT_EQ(0, probe.Wait(150)) << output();

  ExpectInOrder(
      output(),
      {"light-probe: found " + light.udn() + " at " + light.descriptionUrl(),
       "light-probe: the light is \"GUPnP Peer Light\"",
       "light-probe: control URL " + light.base() + korvane_test::GupnpLight::kControlPath,
       "light-probe: event URL " + light.base() + korvane_test::GupnpLight::kEventPath,
       "light-probe: GetStatus: Status=0", "light-probe: query: Status=0",
       "light-probe: subscribed as uuid:", "light-probe: event SEQ 0: Status=0",
       "light-probe: SetTarget(1) done", "light-probe: the light reported Status=1",
       "light-probe: renewed uuid:", "light-probe: unsubscribed uuid:", "light-probe: stopped\n"});
  EXPECT_NE(std::string::npos, output().find("light-probe: event SEQ 1: Status=1")) << output();

  EXPECT_TRUE(light.Stop()) << light.transcript();
  ExpectInOrder(light.transcript(),
                {"action GetStatus -", "query Status", "action SetTarget 1", "status 1 SetTarget"});
}

// Without a light the probe gives up after its searches and says so.
TEST_F(GuidePrograms, LightProbeReportsThatNoLightAnswered) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  const std::string program = Program("light_probe");
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
  ChildProcess probe;
  ASSERT_TRUE(probe.Start({program, "--ip", "127.0.0.1"}, dir_, dir_ + "/program.out"))
      << probe.error();
  EXPECT_EQ(1, probe.Wait(120)) << output();
  ExpectInOrder(output(),
                {"light-probe: no light answered", "light-probe: stopped: something failed"});
}

// Arguments the programs refuse before they start the library: a UDN that
// could change the description it is written into among them.
TEST_F(GuidePrograms, BadArgumentsAreRefused) {
  const struct {
    const char *program;
    std::vector<std::string> args;
  } cases[] = {
      {"thermometer", {"--udn", "uuid:a<b>"}}, {"thermometer", {"--udn", "uuid:"}},
      {"thermometer", {"--udn", "urn:x"}},     {"thermometer", {"--interval", "0"}},
      {"thermometer", {"--port", "65536"}},    {"thermometer", {"--bogus"}},
      {"light_probe", {"--timeout", "0"}},     {"light_probe", {"--ip"}},
  };
  for (const auto &c : cases) {
    const std::string program = Program(c.program);
    if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess child;
    ASSERT_TRUE(child.Start(argv, dir_, dir_ + "/program.out")) << child.error();
    EXPECT_EQ(2, child.Wait(30)) << c.program << " " << c.args[0];
  }
  // Refused before UpnpInit: no log was opened.
  EXPECT_NE(0, access((dir_ + "/YUpnpInfoFile.txt").c_str(), F_OK));
}

}  // namespace
