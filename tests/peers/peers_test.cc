// The peer programs and harnesses themselves, each in a private network
// namespace: the GUPnP light serves its description, changes on command and
// says byebye on SIGTERM; the GUPnP control point finds it and makes its
// SOAP round trips (as the benchmarks run it); MiniDLNA comes up, serves its
// description and stops by its pid.
#include <string>

#include <gtest/gtest.h>

#include "common/child_process.h"
#include "common/gupnp_light_harness.h"
#include "common/minidlna_harness.h"
#include "common/private_network.h"

namespace {

using korvane_test::ChildProcess;
using korvane_test::GupnpLight;
using korvane_test::LocalHttpGet;
using korvane_test::MiniDlna;

// The name is appended to the build directory's tests/peers folder, so callers pass a bare program
// name such as gupnp_ctrlpt.
std::string Peer(const std::string &name) {
  return std::string(KORVANE_TEST_BINARY_DIR) + "/tests/peers/" + name;
}

// Port and path of an http://127.0.0.1:PORT/PATH URL.
bool SplitUrl(const std::string &url, int *port, std::string *path) {
  const std::string prefix = "http://127.0.0.1:";
  if (url.compare(0, prefix.size(), prefix) != 0) return false;
  const size_t slash = url.find('/', prefix.size());
  if (slash == std::string::npos) return false;
  *port = std::stoi(url.substr(prefix.size(), slash - prefix.size()));
  *path = url.substr(slash);
  return true;
}

TEST(GupnpPeers, LightServesChangesAndSaysByebye) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  const std::string program = korvane_test::GupnpLightProgram(KORVANE_TEST_BINARY_DIR);
  // Missing returns the reason as text, and an empty text means that the peer can run. GTEST_SKIP
  // leaves the test at once, so nothing below runs without the program.
  if (!GupnpLight::Missing(program).empty()) GTEST_SKIP() << GupnpLight::Missing(program);

  GupnpLight light;
  korvane_test::GupnpLightOptions options;
  // Finding these two values in the served description shows that the options went through the
  // rewritten copy of description.xml.
  options.udn = "uuid:korvane-peer-check-1";
  options.friendlyName = "Peer Check";
  ASSERT_TRUE(light.Start(program, options)) << light.error();
  int port = 0;
  std::string path;
  ASSERT_TRUE(SplitUrl(light.descriptionUrl(), &port, &path)) << light.descriptionUrl();
  const std::string description = LocalHttpGet(port, path);
  EXPECT_NE(std::string::npos, description.find("<UDN>uuid:korvane-peer-check-1</UDN>"))
      << description;
  EXPECT_NE(std::string::npos, description.find("<friendlyName>Peer Check</friendlyName>"));
  // The light serves the SCPD from its source directory, not from the temporary one that holds the
  // description, so this fetch covers the second place files come from.
  const std::string scpd = LocalHttpGet(port, "/SwitchPower1.xml");
  EXPECT_NE(std::string::npos, scpd.find("<name>GetStatus</name>")) << scpd;

  // The light starts switched off, so the first toggle must report 1 and the second 0.
  EXPECT_EQ(1, light.Toggle());
  EXPECT_EQ(0, light.Toggle());
  // The first call turns the light from 0 to 1 and sends an event. The second finds nothing to
  // change and sends none, but the program still prints its "set 1" line.
  EXPECT_TRUE(light.Set(1));
  EXPECT_TRUE(light.Set(1));  // unchanged: answered all the same
  EXPECT_TRUE(light.Stop()) << light.transcript();
}

TEST(GupnpPeers, ControlPointFindsAndCallsTheLight) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  const std::string program = korvane_test::GupnpLightProgram(KORVANE_TEST_BINARY_DIR);
  if (!GupnpLight::Missing(program).empty()) GTEST_SKIP() << GupnpLight::Missing(program);
  GupnpLight light;
  ASSERT_TRUE(light.Start(program)) << light.error();

  ChildProcess search;
  ASSERT_TRUE(search.Start({Peer("gupnp_ctrlpt"), "search", "ssdp:all", "3"})) << search.error();
  std::string line;
  ASSERT_TRUE(search.WaitForPrefix("found ", &line)) << search.transcript();
  // Position 0 means that the line starts with this text. The blank after the UDN keeps a longer
  // UDN with the same beginning from matching.
  EXPECT_EQ(0u, line.find("found " + light.udn() + " ")) << line;
  ASSERT_TRUE(search.WaitForPrefix("done ", &line)) << search.transcript();
  // A device answers ssdp:all with several messages, yet the count expected is one. It can be
  // exact because the private network holds no other device.
  EXPECT_EQ("done 1", line);
  EXPECT_EQ(0, search.Wait());

  // By UDN and by description URL, every action kind.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"call", light.udn(), "40", "4"},
        std::vector<std::string>{"--action", "GetStatus", "call", light.descriptionUrl(), "20",
                                 "2"},
        std::vector<std::string>{"--action", "SetTarget", "call", light.udn(), "10", "1"}}) {
    ChildProcess call;
    std::vector<std::string> argv = {Peer("gupnp_ctrlpt")};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_TRUE(call.Start(argv)) << call.error();
    ASSERT_TRUE(call.WaitForPrefix("calls ", &line)) << call.transcript();
    // The call count is the last argument but one in each of the lists: "40" out of four
    // arguments, "20" and "10" out of six. The first round must therefore report "calls 40 errors
    // 0 ".
    EXPECT_EQ(0u, line.find("calls " + args[args.size() - 2] + " errors 0 ")) << line;
    EXPECT_EQ(0, call.Wait()) << call.transcript();
  }
  EXPECT_TRUE(light.Stop()) << light.transcript();
  // The control point's own report is not enough here: the light's transcript must show that the
  // action arrived. The third round is the one that asks for SetTarget by name.
  EXPECT_NE(std::string::npos, light.transcript().find("action SetTarget"));
}

TEST(MiniDlnaPeer, StartsServesAndStops) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  if (!MiniDlna::Missing().empty()) GTEST_SKIP() << MiniDlna::Missing();
  MiniDlna server;
  // The media file is written before the start, so it is in place when the server comes up.
  ASSERT_TRUE(server.WriteMediaFile("a/tone.wav", MiniDlna::SmallWav()));
  ASSERT_TRUE(server.Start("Peer Check Media")) << server.error();
  const std::string description = LocalHttpGet(MiniDlna::kPort, "/rootDesc.xml");
  EXPECT_NE(std::string::npos, description.find(MiniDlna::kDeviceType));
  EXPECT_NE(std::string::npos, description.find("<friendlyName>Peer Check Media</friendlyName>"))
      << description;
  EXPECT_TRUE(server.Stop());
  // An empty answer from the address that served the description a moment ago shows that the
  // server is really gone, not just that Stop reported success.
  EXPECT_EQ("", LocalHttpGet(MiniDlna::kPort, "/rootDesc.xml"));
}

}  // namespace
