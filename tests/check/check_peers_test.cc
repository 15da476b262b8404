// korvane check against the other stacks, each in the test's private
// network namespace: the GUPnP light (tests/peers/gupnp_light), MiniDLNA,
// miniupnpd as an IGD and Rygel.  What each is found to do differently is
// asserted here (and listed in docs/check.md); every other rule passes.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "common/child_process.h"

#include "common/gupnp_light_harness.h"
#include "common/minidlna_harness.h"
#include "common/private_network.h"
#include "korvane_process.h"

namespace korvane_cli_test {
namespace {

struct PeerRun {
  Finished finished;
  std::vector<nlohmann::json> rules;
  nlohmann::json summary;
  // "id where" of every failing rule.
  std::set<std::string> Failing() const {
    std::set<std::string> out;
    for (const auto &r : rules)
      if (r["status"] == "fail") out.insert(r["id"].get<std::string>());
    return out;
  }
  std::string Failures() const {
    std::string out;
    for (const auto &r : rules)
      if (r["status"] == "fail") out += r.dump() + "\n";
    for (const auto &r : rules)
      if (r["status"] == "warn") out += r.dump() + "\n";
    return out;
  }
  bool Fails(const std::string &id, const std::string &text) const {
    for (const auto &r : rules)
      if (r["id"] == id && r["status"] == "fail" &&
          r["message"].get<std::string>().find(text) != std::string::npos)
        return true;
    return false;
  }
};

PeerRun Check(const std::string &url, const std::vector<std::string> &extra = {}) {
  std::vector<std::string> args = {"check", "--json", url};
  args.insert(args.end(), extra.begin(), extra.end());
  PeerRun run;
  run.finished = RunKorvane(args, MakeTempDir("logs"));
  for (const auto &o : run.finished.Json()) {
    if (o["kind"] == "rule") run.rules.push_back(o);
    if (o["kind"] == "summary") run.summary = o;
  }
  return run;
}

// Writes text to path; false when it cannot.
bool WriteFile(const std::string &path, const std::string &text) {
  std::ofstream f(path);
  f << text;
  return static_cast<bool>(f);
}

// Runs a shell command in the test's namespace; true when it exits 0.
bool Shell(const std::string &command) {
  korvane_test::ChildProcess p;
  if (!p.Start({"/bin/sh", "-c", command})) return false;
  return p.Wait(30) == 0;
}

// Waits (up to 30 s) until GET http://127.0.0.1:port/path answers 200.
bool WaitForHttp(int port, const std::string &path) {
  for (int i = 0; i < 300; ++i) {
    if (korvane_test::LocalHttpGet(port, path).find(" 200 ") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST(CheckPeers, GupnpLight) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  const std::string program = korvane_test::GupnpLightProgram(KORVANE_TEST_BINARY_DIR);
  const std::string missing = korvane_test::GupnpLight::Missing(program);
  if (!missing.empty()) GTEST_SKIP() << missing;
  korvane_test::GupnpLight light;
  ASSERT_TRUE(light.Start(program)) << light.error();
  const PeerRun run = Check(light.descriptionUrl(), {"--invasive"});
  ASSERT_FALSE(run.summary.is_null()) << run.finished.out << run.finished.err;
  // The light's handlers take what they are given: an extra argument, or
  // none where SetTarget needs one, is answered as a success.
  EXPECT_EQ(std::set<std::string>{"soap.invalid-arguments"}, run.Failing()) << run.Failures();
  EXPECT_TRUE(run.Fails("soap.invalid-arguments", "GetTarget with the extra argument"));
  EXPECT_TRUE(run.Fails("soap.invalid-arguments", "SetTarget without its in arguments"));
  EXPECT_EQ(1, run.finished.status);
}

TEST(CheckPeers, MiniDlna) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  const std::string missing = korvane_test::MiniDlna::Missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  korvane_test::MiniDlna server;
  ASSERT_TRUE(server.WriteMediaFile("tone.wav", korvane_test::MiniDlna::SmallWav()));
  ASSERT_TRUE(server.Start()) << server.error();
  const PeerRun run = Check(server.descriptionUrl());
  ASSERT_FALSE(run.summary.is_null()) << run.finished.out << run.finished.err;
  // Its events never arrive here; it ignores extra arguments.
  EXPECT_EQ((std::set<std::string>{"gena.initial-event", "soap.invalid-arguments"}), run.Failing())
      << run.Failures();
  EXPECT_TRUE(run.Fails("gena.initial-event", "no event within"));
  EXPECT_TRUE(run.Fails("soap.invalid-arguments", "GetSearchCapabilities with the extra argument"));
}

// miniupnpd as an IGD: an "external" veth of the namespace's own (nothing
// is ever sent to it), listening on lo.
TEST(CheckPeers, Miniupnpd) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  if (access("/usr/sbin/miniupnpd", X_OK) != 0) GTEST_SKIP() << "no /usr/sbin/miniupnpd";
  const std::string dir = MakeTempDir("miniupnpd");
  ASSERT_TRUE(
      Shell("ip link add ext0 type veth peer name ext1 && ip addr add 100.128.0.7/24 dev "
            "ext0 && ip link set ext0 up && ip link set ext1 up"));
  ASSERT_TRUE(WriteFile(dir + "/miniupnpd.conf",
                        "ext_ifname=ext0\nlistening_ip=lo\nhttp_port=5000\nenable_natpmp=no\n"
                        "enable_upnp=yes\nsecure_mode=no\n"
                        "uuid=6b6f7276-616e-4947-4400-6d696e697570\n"
                        "allow 1024-65535 0.0.0.0/0 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n"));
  korvane_test::ChildProcess igd;
  ASSERT_TRUE(
      igd.Start({"/usr/sbin/miniupnpd", "-f", dir + "/miniupnpd.conf", "-d", "-P", dir + "/pid"},
                dir, dir + "/out.txt"));
  ASSERT_TRUE(WaitForHttp(5000, "/rootDesc.xml"));
  const PeerRun run = Check("http://127.0.0.1:5000/rootDesc.xml");
  ASSERT_FALSE(run.summary.is_null()) << run.finished.out << run.finished.err;
  // It advertises a WANPPPConnection it does not describe; its SCPD of
  // WANIPConnection declares AddAnyPortMapping's NewExternalPort twice (in,
  // and out where it answers NewReservedPort); a renewal with NT or
  // CALLBACK is granted; extra arguments are ignored.
  // Its advertisements carry the same WANPPPConnection, when one is heard
  // while the check runs (they are skipped otherwise).
  std::set<std::string> failing = run.Failing();
  for (const char *alive : {"ssdp.alive-fields", "ssdp.alive-count"}) failing.erase(alive);
  EXPECT_EQ((std::set<std::string>{"ssdp.search-answered", "ssdp.usn-form", "scpd.state-table",
                                   "soap.invalid-arguments", "gena.sid-with-nt"}),
            failing)
      << run.Failures();
  EXPECT_TRUE(run.Fails("ssdp.search-answered", "service:WANPPPConnection:1"));
  EXPECT_TRUE(run.Fails("scpd.state-table", "AddAnyPortMapping argument NewExternalPort"));
  EXPECT_TRUE(run.Fails("gena.sid-with-nt", "found HTTP/1.1 200"));
}

// Rygel's media server and media renderer (Playbin), headless, without
// D-Bus.
TEST(CheckPeers, RygelServerAndRenderer) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  if (access("/usr/bin/rygel", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/rygel";
  const std::string dir = MakeTempDir("rygel");
  for (const char *sub : {"/home", "/cache", "/config", "/media"})
    ASSERT_EQ(0, mkdir((dir + sub).c_str(), 0700));
  ASSERT_TRUE(WriteFile(dir + "/media/tone.wav", korvane_test::MiniDlna::SmallWav()));
  ASSERT_TRUE(WriteFile(dir + "/config/rygel.conf",
                        "[general]\ninterface=lo\nport=8300\nenable-transcoding=false\n"
                        "upnp-enabled=true\n[Tracker]\nenabled=false\n[Tracker3]\nenabled=false\n"
                        "[MediaExport]\nenabled=true\nuris=" +
                            dir + "/media\n[Playbin]\nenabled=true\ntitle=Korvane Renderer\n"));
  korvane_test::ChildProcess rygel;
  ASSERT_TRUE(rygel.Start(
      {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "HOME=" + dir + "/home",
       "XDG_CACHE_HOME=" + dir + "/cache", "XDG_CONFIG_HOME=" + dir + "/config", "/usr/bin/rygel"},
      dir, dir + "/out.txt"));
  // Its descriptions are named by UDN: find them by searches.
  std::string server, renderer;
  for (int i = 0; i < 20 && (server.empty() || renderer.empty()); ++i) {
    const Finished f = RunKorvane({"search", "--json", "--mx", "2"}, MakeTempDir("logs"));
    for (const auto &o : f.Json()) {
      if (o["kind"] != "device" || !o["location"].is_string() ||
          o["location"].get<std::string>().rfind("http://127.0.0.1:8300/", 0) != 0)
        continue;
      const std::string type =
          o["device_type"].is_string() ? o["device_type"].get<std::string>() : "";
      if (type.find(":device:MediaServer:") != std::string::npos) server = o["location"];
      if (type.find(":device:MediaRenderer:") != std::string::npos) renderer = o["location"];
    }
  }
  ASSERT_FALSE(server.empty()) << "Rygel's media server never answered a search";
  ASSERT_FALSE(renderer.empty()) << "Rygel's renderer never answered a search";
  // Every rule passes; QueryStateVariable is refused (402) for most
  // variables (a warning: it is deprecated).
  const PeerRun forServer = Check(server);
  ASSERT_FALSE(forServer.summary.is_null()) << forServer.finished.out << forServer.finished.err;
  EXPECT_TRUE(forServer.Failing().empty()) << forServer.Failures();
  EXPECT_EQ(0, forServer.finished.status);
  // The renderer's RenderingControl sometimes still renews a SID right
  // after its UNSUBSCRIBE was answered 200 (not on every run).
  const PeerRun forRenderer = Check(renderer);
  ASSERT_FALSE(forRenderer.summary.is_null())
      << forRenderer.finished.out << forRenderer.finished.err;
  std::set<std::string> failing = forRenderer.Failing();
  failing.erase("gena.unsubscribed-sid");
  EXPECT_TRUE(failing.empty()) << forRenderer.Failures();
}

}  // namespace
}  // namespace korvane_cli_test
