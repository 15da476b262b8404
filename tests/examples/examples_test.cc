// The example programs against real peers, each test inside a private
// network namespace of its own:
//   - examples/dimmable-light driven by a GUPnP control point
//     (gupnp_dimmer.py): discovery, both SCPDs, the initial events, the
//     level faded by the light's own thread, the faults of wrong level
//     targets, a state variable query; then SIGTERM ends it cleanly;
//   - examples/cpp-binary-light driven by the GUPnP control point of the
//     demo (examples/binary-light/control_point.py);
//   - examples/cpp-light-switch switching the C++ light, the C light and the
//     GUPnP light of tests/peers, receiving their events in order.
#include <unistd.h>

#include <chrono>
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

constexpr char kBinaryLightUdn[] = "uuid:4c0e8b1a-6f2d-4d6e-9a31-6b6f7276616e";

std::string Example(const std::string &name) {
  return std::string(KORVANE_TEST_BINARY_DIR) + "/examples/" + name;
}

// Lines must appear in out in this order.
void ExpectInOrder(const std::string &out, const std::vector<std::string> &lines) {
  size_t at = 0;
  for (const auto &line : lines) {
    const size_t found = out.find(line, at);
    EXPECT_NE(std::string::npos, found) << "missing, or out of order: " << line << "\n" << out;
    if (found != std::string::npos) at = found + line.size();
  }
}

class Examples : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVANE_REQUIRE_PRIVATE_NETWORK();
    char templ[] = "/tmp/korvane-examples-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    dir_ = templ;
  }
  void TearDown() override {
    if (dir_.empty()) return;
    for (const char *f : {"/light.out", "/switch.out", "/YUpnpErrFile.txt", "/YUpnpInfoFile.txt"})
      unlink((dir_ + f).c_str());
    rmdir(dir_.c_str());
  }

  // Starts an example light (its output, with the HTTP messages a debug
  // build prints, in light.out) and waits for its ready line.
  void StartLight(ChildProcess &light, const std::vector<std::string> &argv) {
    if (access(argv[0].c_str(), X_OK) != 0) GTEST_SKIP() << argv[0] << " is not built";
    ASSERT_TRUE(light.Start(argv, dir_, dir_ + "/light.out")) << light.error();
    ASSERT_TRUE(WaitForFileText(dir_ + "/light.out", "ready")) << ReadFile(dir_ + "/light.out");
  }

  // Runs a GUPnP control point script, waits for its ready line, then runs
  // the light; waits for the script's end.
  void RunScriptAgainst(const std::string &script, const std::string &ready,
                        const std::vector<std::string> &lightArgv) {
    const std::string missing = PythonGupnpMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    if (access(lightArgv[0].c_str(), X_OK) != 0) GTEST_SKIP() << lightArgv[0] << " is not built";
    ChildProcess cp;
    ASSERT_TRUE(cp.Start({kPython, script})) << cp.error();
    ASSERT_TRUE(cp.WaitForPrefix(ready)) << cp.transcript();
    ChildProcess light;
    ASSERT_NO_FATAL_FAILURE(StartLight(light, lightArgv));
    std::string line;
    while (cp.ReadLine(&line, 120)) {
    }
    EXPECT_EQ(0, cp.Wait(30)) << cp.transcript() << "\n" << ReadFile(dir_ + "/light.out");
    EXPECT_EQ(0, light.Stop()) << light.transcript();
    lightOut_ = ReadFile(dir_ + "/light.out");
    cpOut_ = cp.transcript();
  }

  // Why the C++ light switch cannot run, or "".
  static std::string SwitchMissing() {
    const std::string program = Example("cpp_light_switch");
    return access(program.c_str(), X_OK) != 0 ? program + " is not built" : "";
  }

  // Runs the C++ light switch to its end; its exit status.
  int RunSwitch(std::string *out) {
    ChildProcess sw;
    if (!sw.Start({Example("cpp_light_switch"), "--toggles", "2", "--exit-after-events", "3",
                   "--timeout", "90"},
                  dir_, dir_ + "/switch.out")) {
      *out = sw.error();
      return -1;
    }
    const int status = sw.Wait(150);
    *out = ReadFile(dir_ + "/switch.out") + sw.transcript();
    return status;
  }

  static void ExpectSwitchRun(const std::string &out, const std::string &udn) {
    ExpectInOrder(out, {"light-switch: found ", "(" + udn + ") at http://127.0.0.1:",
                        "light-switch: action SetTarget\n", "light-switch: switched on\n",
                        "light-switch: switched off\n", "light-switch: done\n"});
    size_t last = 0;
    for (const char *event :
         {"light-switch: event 0 Status=0\n", "light-switch: event 1 Status=1\n",
          "light-switch: event 2 Status=0\n"}) {
      const size_t found = out.find(event);
      EXPECT_NE(std::string::npos, found) << event << "\n" << out;
      if (found != std::string::npos) {
        EXPECT_LE(last, found) << event;
        last = found;
      }
    }
  }

  std::string dir_;
  std::string lightOut_, cpOut_;
};

TEST_F(Examples, DimmableLightServesAGupnpControlPoint) {
  ASSERT_NO_FATAL_FAILURE(RunScriptAgainst(SourcePath("tests/examples/gupnp_dimmer.py"), "ready",
                                           {Example("dimmable_light"), "--step-ms", "20"}));
  if (IsSkipped()) return;
  EXPECT_NE(std::string::npos, cpOut_.find("\ndone")) << cpOut_;
  ExpectInOrder(lightOut_,
                {"dimmable-light: uuid:", " ready http://127.0.0.1:",
                 "dimmable-light: SetLoadLevelTarget 50\n", "dimmable-light: SetTarget 1\n",
                 "dimmable-light: event LoadLevelStatus=50: 0\n", "dimmable-light: SetTarget 0\n",
                 "dimmable-light: event LoadLevelStatus=0: 0\n",
                 "dimmable-light: signal 15: stopping\n", "dimmable-light: stopped\n"});
  EXPECT_NE(std::string::npos,
            lightOut_.find("action SetLoadLevelTarget of urn:upnp-org:serviceId:Dimming: 601"))
      << lightOut_;
}

TEST_F(Examples, CppBinaryLightServesAGupnpControlPoint) {
  ASSERT_NO_FATAL_FAILURE(RunScriptAgainst(SourcePath("examples/binary-light/control_point.py"),
                                           "control-point: ready", {Example("cpp_binary_light")}));
  if (IsSkipped()) return;
  EXPECT_NE(std::string::npos, cpOut_.find("control-point: done:")) << cpOut_;
  ExpectInOrder(
      lightOut_,
      {"binary-light: ready http://127.0.0.1:", "binary-light: SetTarget: the light is on\n",
       "binary-light: SetTarget: the light is off\n", "binary-light: signal 15: stopping\n"});
}

TEST_F(Examples, CppLightSwitchSwitchesTheCppLight) {
  if (!SwitchMissing().empty()) GTEST_SKIP() << SwitchMissing();
  ChildProcess light;
  ASSERT_NO_FATAL_FAILURE(StartLight(light, {Example("cpp_binary_light")}));
  if (IsSkipped()) return;
  std::string out;
  EXPECT_EQ(0, RunSwitch(&out)) << out;
  ExpectSwitchRun(out, kBinaryLightUdn);
  EXPECT_EQ(0, light.Stop()) << light.transcript();
}

TEST_F(Examples, CppLightSwitchSwitchesTheCLight) {
  if (!SwitchMissing().empty()) GTEST_SKIP() << SwitchMissing();
  ChildProcess light;
  ASSERT_NO_FATAL_FAILURE(StartLight(light, {Example("binary_light")}));
  if (IsSkipped()) return;
  std::string out;
  EXPECT_EQ(0, RunSwitch(&out)) << out;
  ExpectSwitchRun(out, kBinaryLightUdn);
  EXPECT_EQ(0, light.Stop()) << light.transcript();
}

TEST_F(Examples, CppLightSwitchSwitchesTheGupnpLight) {
  if (!SwitchMissing().empty()) GTEST_SKIP() << SwitchMissing();
  const std::string program = korvane_test::GupnpLightProgram(KORVANE_TEST_BINARY_DIR);
  const std::string missing = korvane_test::GupnpLight::Missing(program);
  if (!missing.empty()) GTEST_SKIP() << missing;
  korvane_test::GupnpLight light;
  ASSERT_TRUE(light.Start(program)) << light.error();
  std::string out;
  EXPECT_EQ(0, RunSwitch(&out)) << out;
  ExpectSwitchRun(out, light.udn());
  EXPECT_TRUE(light.Stop()) << light.transcript();
  const std::string transcript = light.transcript();
  EXPECT_NE(std::string::npos, transcript.find("status 1 SetTarget")) << transcript;
  EXPECT_NE(std::string::npos, transcript.find("status 0 SetTarget")) << transcript;
}

}  // namespace
