// The sample control point examples/light-switch run to completion against
// the sample device examples/binary-light (in one namespace, and across two
// namespaces on one subnet joined by a veth pair) and against the GUPnP
// light: it finds the light, reads Status, switches it over twice, receives
// the three events in order, renews, unsubscribes and exits 0.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/child_process.h"
#include "common/gupnp_light_harness.h"
#include "common/peer_host.h"
#include "common/private_network.h"
#include "common/test_programs.h"

namespace {

using korvane_test::ChildProcess;
using korvane_test::ReadFile;
using korvane_test::WaitForFileText;

std::string Example(const std::string &name) {
  return std::string(KORVANE_TEST_BINARY_DIR) + "/examples/" + name;
}

std::string IpProgram() {
  for (const char *p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
    if (access(p, X_OK) == 0) return p;
  return "";
}

class CtrlptLightSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVANE_REQUIRE_PRIVATE_NETWORK();
    for (const char *name : {"light_switch", "binary_light"})
      if (access(Example(name).c_str(), X_OK) != 0)
        GTEST_SKIP() << Example(name) << " is not built";
    char templ[] = "/tmp/korvane-light-switch-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    dir_ = templ;
  }
  void TearDown() override {
    if (!dir_.empty()) RunCleanup();
  }
  void RunCleanup() {
    for (const char *f : {"/switch.out", "/light.out", "/YUpnpErrFile.txt", "/YUpnpInfoFile.txt"})
      unlink((dir_ + f).c_str());
    rmdir(dir_.c_str());
  }

  // Runs light_switch on ip to its end (its output in a file: a build with
  // the debug log prints every HTTP message) and returns its exit status.
  int RunSwitch(const std::string &ip, std::string *output) {
    ChildProcess sw;
    if (!sw.Start({Example("light_switch"), "--ip", ip, "--toggles", "2", "--interval", "200",
                   "--exit-after-events", "3", "--timeout", "90"},
                  dir_, dir_ + "/switch.out")) {
      *output = sw.error();
      return -1;
    }
    const int status = sw.Wait(150);
    *output = ReadFile(dir_ + "/switch.out") + sw.transcript();
    return status;
  }

  // What a complete run says, in this order.
  static void ExpectCompleteRun(const std::string &out, const std::string &udn,
                                const std::string &lightHost) {
    size_t at = 0;
    for (const std::string &line : std::vector<std::string>{
             "light-switch: found " + udn + " at http://" + lightHost + ":",
             "light-switch: control URL http://" + lightHost + ":",
             "light-switch: event URL http://" + lightHost + ":",
             "light-switch: subscribed as uuid:",
             "light-switch: GetStatus: the light is off",
             "light-switch: query: Status=0",
             "light-switch: SetTarget(1) done; GetStatus says the light is on",
             "light-switch: SetTarget(0) done; GetStatus says the light is off",
             "light-switch: renewed uuid:",
             "light-switch: unsubscribed uuid:",
             "light-switch: stopped\n",
         }) {
      const size_t found = out.find(line, at);
      EXPECT_NE(std::string::npos, found) << "missing, or out of order: " << line << "\n" << out;
      if (found != std::string::npos) at = found;
    }
    // Events arrive while the switch works; each comes once, in order.
    size_t last = 0;
    for (const char *line :
         {"light-switch: event 1 (SEQ 0): Status=0\n", "light-switch: event 2 (SEQ 1): Status=1\n",
          "light-switch: event 3 (SEQ 2): Status=0\n"}) {
      const size_t found = out.find(line);
      EXPECT_NE(std::string::npos, found) << line << "\n" << out;
      if (found != std::string::npos) {
        EXPECT_LE(last, found) << line;
        last = found;
      }
    }
    EXPECT_EQ(std::string::npos, out.find("out of order")) << out;
  }

  std::string dir_;
};

TEST_F(CtrlptLightSwitch, SwitchesTheSampleLight) {
  ChildProcess light;
  ASSERT_TRUE(
      light.Start({Example("binary_light"), "--ip", "127.0.0.1"}, dir_, dir_ + "/light.out"))
      << light.error();
  ASSERT_TRUE(WaitForFileText(dir_ + "/light.out", "; ready")) << ReadFile(dir_ + "/light.out");

  std::string out;
  EXPECT_EQ(0, RunSwitch("127.0.0.1", &out)) << out;
  ExpectCompleteRun(out, "uuid:4c0e8b1a-6f2d-4d6e-9a31-6b6f7276616e", "127.0.0.1");

  EXPECT_EQ(0, light.Stop()) << light.transcript();
  const std::string lightOut = ReadFile(dir_ + "/light.out");
  for (const char *line : {"binary-light: SetTarget newTargetValue=1: the light is on",
                           "binary-light: SetTarget newTargetValue=0: the light is off",
                           "binary-light: query Status from 127.0.0.1"})
    EXPECT_NE(std::string::npos, lightOut.find(line)) << line << "\n" << lightOut;
}

// The same across two hosts: the light in a namespace of its own at
// 10.77.1.2, the switch at 10.77.1.1, one subnet over a veth pair.
TEST_F(CtrlptLightSwitch, SwitchesTheSampleLightOnAnotherHost) {
  const std::string ip = IpProgram();
  if (ip.empty()) GTEST_SKIP() << "no \"ip\" program";
  korvane_test::PeerHost peer("lsw", "10.77.1.1/24", {"10.77.1.2/24"});
  ASSERT_EQ("", peer.error());

  ChildProcess light;
  ASSERT_TRUE(
      light.Start({ip, "netns", "exec", peer.name(), Example("binary_light"), "--ip", "10.77.1.2"},
                  dir_, dir_ + "/light.out"))
      << light.error();
  ASSERT_TRUE(WaitForFileText(dir_ + "/light.out", "; ready")) << ReadFile(dir_ + "/light.out");

  std::string out;
  EXPECT_EQ(0, RunSwitch("10.77.1.1", &out)) << out;
  ExpectCompleteRun(out, "uuid:4c0e8b1a-6f2d-4d6e-9a31-6b6f7276616e", "10.77.1.2");

  EXPECT_EQ(0, light.Stop()) << light.transcript();
  const std::string lightOut = ReadFile(dir_ + "/light.out");
  EXPECT_NE(std::string::npos, lightOut.find("binary-light: action SetTarget from 10.77.1.1"))
      << lightOut;
  EXPECT_NE(std::string::npos, lightOut.find("binary-light: subscription uuid:")) << lightOut;
}

TEST_F(CtrlptLightSwitch, SwitchesTheGupnpLight) {
  const std::string program = korvane_test::GupnpLightProgram(KORVANE_TEST_BINARY_DIR);
  const std::string missing = korvane_test::GupnpLight::Missing(program);
  if (!missing.empty()) GTEST_SKIP() << missing;
  korvane_test::GupnpLight light;
  ASSERT_TRUE(light.Start(program)) << light.error();

  std::string out;
  EXPECT_EQ(0, RunSwitch("127.0.0.1", &out)) << out;
  ExpectCompleteRun(out, light.udn(), "127.0.0.1");
  EXPECT_TRUE(light.Stop()) << light.transcript();
  const std::string transcript = light.transcript();
  EXPECT_NE(std::string::npos, transcript.find("status 1 SetTarget")) << transcript;
  EXPECT_NE(std::string::npos, transcript.find("status 0 SetTarget")) << transcript;
}

}  // namespace
