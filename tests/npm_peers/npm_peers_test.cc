// The npm control points node-ssdp and upnp-device-client against the
// example BinaryLight (examples/binary-light), both inside the test's
// private network namespace: discovery by search, two action calls in a
// row, a subscription renewed and ended.  Node's HTTP agent keeps
// connections open unless an answer says "Connection: close"; every answer
// of the library must say it, so that no request goes out on a connection
// the library has closed.  The packages are installed by install.sh (npm
// ci from the lock file beside it) into the build tree before the test
// enters its namespace; the test is skipped, with the reason, when they
// cannot be had.
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/child_process.h"
#include "common/peer_host.h"
#include "common/private_network.h"
#include "common/test_programs.h"

namespace {

using korvane_test::ChildProcess;
using korvane_test::SourcePath;

// Where install.sh puts node_modules for this build tree.
std::string NodeDir() { return std::string(KORVANE_TEST_BINARY_DIR) + "/tests/npm_peers/node"; }

// Installs the packages (outside any namespace: npm needs the registry);
// empty, or why they cannot be had.
std::string InstallPackages() {
  if (access("/usr/bin/node", X_OK) != 0) return "node is not installed (/usr/bin/node)";
  int status = -1;
  const std::string output = korvane_test::RunShell(
      "bash " + SourcePath("tests/npm_peers/install.sh") + " " + NodeDir() + " 2>&1", &status);
  if (status != 0) return "the npm packages cannot be installed: " + output;
  return "";
}

TEST(NpmPeers, DeviceClientAndSsdpUseTheExampleLight) {
  const std::string light = std::string(KORVANE_TEST_BINARY_DIR) + "/examples/binary_light";
  if (access(light.c_str(), X_OK) != 0) GTEST_SKIP() << light << " is not built";
  const std::string missing = InstallPackages();
  if (!missing.empty()) GTEST_SKIP() << missing;
  KORVANE_REQUIRE_PRIVATE_NETWORK();

  ChildProcess device;
  ASSERT_TRUE(device.Start({light, "--ip", "127.0.0.1"})) << device.error();
  ASSERT_TRUE(device.WaitForPrefix("binary-light: advertising")) << device.transcript();

  ChildProcess client;
  ASSERT_TRUE(client.Start({"/usr/bin/env", "NODE_PATH=" + NodeDir() + "/node_modules",
                            "/usr/bin/node", SourcePath("tests/npm_peers/light_client.js"),
                            "urn:schemas-upnp-org:device:BinaryLight:1"}))
      << client.error();
  std::string line;
  ASSERT_TRUE(client.WaitForPrefix("found ", &line)) << client.transcript();
  EXPECT_NE(std::string::npos, line.find("/description.xml")) << line;
  EXPECT_TRUE(client.WaitForPrefix("SetTarget ok")) << client.transcript();
  ASSERT_TRUE(client.WaitForPrefix("GetStatus ", &line)) << client.transcript();
  EXPECT_EQ("GetStatus 1", line);
  ASSERT_TRUE(client.WaitForPrefix("renewed ", &line)) << client.transcript();
  EXPECT_EQ("renewed 200", line);
  EXPECT_TRUE(client.WaitForPrefix("done")) << client.transcript();
  EXPECT_EQ(0, client.Wait()) << client.transcript();

  const std::string transcript = client.transcript();
  EXPECT_EQ(std::string::npos, transcript.find("reused=true")) << transcript;
  EXPECT_EQ(std::string::npos, transcript.find("close=false")) << transcript;
  EXPECT_NE(std::string::npos, transcript.find("request UNSUBSCRIBE")) << transcript;
  device.Signal(SIGTERM);
  EXPECT_TRUE(device.WaitForPrefix("binary-light: stopped")) << device.transcript();
  EXPECT_EQ(0, device.Wait());
  EXPECT_NE(std::string::npos, device.transcript().find("SetTarget newTargetValue=1"))
      << device.transcript();
}

}  // namespace
