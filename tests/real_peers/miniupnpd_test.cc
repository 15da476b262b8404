// miniupnpd (Debian's miniupnpd-nftables) as an Internet gateway device in
// the test's private network namespace, driven by the korvane tool: a port
// mapping is added, read back by index and deleted, the WANIPConnection
// event of the change arrives, and miniupnpc's upnpc sees the same mapping.
//
// miniupnpd needs an external interface with a public-looking address: one
// end of a veth pair inside the namespace carries 100.128.0.7/24 (the
// namespace has no route out, and nothing is sent to that address), and an
// nftables ruleset gives it the chains it fills.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/child_process.h"
#include "common/peer_host.h"
#include "common/private_network.h"
#include "real_peers.h"

namespace {

using korvane_test::ChildProcess;
using korvane_test::RunShell;
using real_peers::Field;
using real_peers::Korvane;
using real_peers::KorvaneArgs;

constexpr char kMiniupnpd[] = "/usr/sbin/miniupnpd";
constexpr char kUpnpc[] = "/usr/bin/upnpc";
constexpr char kNft[] = "/usr/sbin/nft";
constexpr char kUrl[] = "http://127.0.0.1:5000/rootDesc.xml";
constexpr int kPort = 5000;

constexpr char kRuleset[] = R"(table inet filter {
  chain forward {
    type filter hook forward priority 0; policy accept;
    jump miniupnpd
  }
  chain miniupnpd {
  }
  chain prerouting {
    type nat hook prerouting priority dstnat; policy accept;
    jump prerouting_miniupnpd
  }
  chain prerouting_miniupnpd {
  }
  chain postrouting {
    type nat hook postrouting priority srcnat; policy accept;
    jump postrouting_miniupnpd
  }
  chain postrouting_miniupnpd {
  }
}
)";

constexpr char kConfig[] =
    "ext_ifname=ext0\n"
    "listening_ip=lo\n"
    "http_port=5000\n"
    "enable_natpmp=no\n"
    "enable_upnp=yes\n"
    "secure_mode=no\n"
    "system_uptime=yes\n"
    "uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b\n"
    "allow 1024-65535 0.0.0.0/0 1024-65535\n"
    "deny 0-65535 0.0.0.0/0 0-65535\n";

// True once something accepts connections on 127.0.0.1:port (generous
// bound).
bool WaitForListener(int port) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string MiniupnpdMissing() {
  for (const char *program : {kMiniupnpd, kUpnpc, kNft}) {
    if (access(program, X_OK) != 0) return std::string(program) + " is not installed";
  }
  if (access(real_peers::KorvaneProgram().c_str(), X_OK) != 0)
    return real_peers::KorvaneProgram() + " is not built";
  return "";
}

TEST(Miniupnpd, PortMappingAddedReadDeletedWithItsEvent) {
  const std::string missing = MiniupnpdMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  real_peers::ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  int status = -1;
  const std::string setup = RunShell(
      "ip link add ext0 type veth peer name ext1 && ip addr add 100.128.0.7/24 dev ext0 && "
      "ip link set ext0 up && ip link set ext1 up && " +
          std::string(kNft) + " -f " + dir.Write("ruleset.nft", kRuleset),
      &status);
  ASSERT_EQ(0, status) << setup;

  ChildProcess igd;
  ASSERT_TRUE(igd.Start({kMiniupnpd, "-f", dir.Write("miniupnpd.conf", kConfig), "-d", "-P",
                         dir.path() + "/miniupnpd.pid"}))
      << igd.error();
  ASSERT_TRUE(WaitForListener(kPort)) << igd.transcript();

  // The event of the change: the first event is the state on subscription.
  ChildProcess watch;
  ASSERT_TRUE(watch.Start(KorvaneArgs(
      dir.path(), {"watch", kUrl, "WANIPConnection", "--count", "2", "--duration", "60"})))
      << watch.error();
  std::string line;
  ASSERT_TRUE(watch.WaitForPrefix("{\"kind\":\"subscribed\"", &line)) << watch.transcript();
  ASSERT_TRUE(watch.WaitForPrefix("{\"kind\":\"event\"", &line)) << watch.transcript();
  EXPECT_EQ("0", Field(line, "PortMappingNumberOfEntries")) << line;

  std::string out = Korvane(
      dir.path(),
      {"call", kUrl, "WANIPConnection", "AddPortMapping", "NewRemoteHost=", "NewExternalPort=40000",
       "NewProtocol=TCP", "NewInternalPort=40001", "NewInternalClient=127.0.0.1", "NewEnabled=1",
       "NewPortMappingDescription=korvane-test", "NewLeaseDuration=0"},
      &status);
  EXPECT_EQ(0, status) << out;
  EXPECT_NE(std::string::npos, out.find("\"action\":\"AddPortMapping\"")) << out;

  ASSERT_TRUE(watch.WaitForPrefix("{\"kind\":\"event\"", &line)) << watch.transcript();
  EXPECT_EQ("1", Field(line, "PortMappingNumberOfEntries")) << line;
  EXPECT_EQ(0, watch.Wait()) << watch.transcript();

  out = Korvane(
      dir.path(),
      {"call", kUrl, "WANIPConnection", "GetGenericPortMappingEntry", "NewPortMappingIndex=0"},
      &status);
  EXPECT_EQ(0, status) << out;
  EXPECT_EQ("40000", Field(out, "NewExternalPort")) << out;
  EXPECT_EQ("TCP", Field(out, "NewProtocol")) << out;
  EXPECT_EQ("40001", Field(out, "NewInternalPort")) << out;
  EXPECT_EQ("127.0.0.1", Field(out, "NewInternalClient")) << out;
  EXPECT_EQ("korvane-test", Field(out, "NewPortMappingDescription")) << out;

  // miniupnpc sees the same mapping.
  out = RunShell(std::string(kUpnpc) + " -u " + kUrl + " -l", &status);
  EXPECT_NE(std::string::npos, out.find("TCP 40000->127.0.0.1:40001 'korvane-test'")) << out;

  out = Korvane(dir.path(),
                {"call", kUrl, "WANIPConnection", "DeletePortMapping",
                 "NewRemoteHost=", "NewExternalPort=40000", "NewProtocol=TCP"},
                &status);
  EXPECT_EQ(0, status) << out;
  // Nothing at index 0 any more: the device's fault 713.
  out = Korvane(
      dir.path(),
      {"call", kUrl, "WANIPConnection", "GetGenericPortMappingEntry", "NewPortMappingIndex=0"},
      &status);
  EXPECT_EQ(1, status) << out;
  EXPECT_NE(std::string::npos, out.find("\"fault_code\":713")) << out;
  out = RunShell(std::string(kUpnpc) + " -u " + kUrl + " -l", &status);
  EXPECT_EQ(std::string::npos, out.find("korvane-test")) << out;

  EXPECT_EQ(0, igd.Stop()) << igd.transcript();
}

}  // namespace
