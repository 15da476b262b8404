// UpnpInit starts the servers and UpnpFinish stops them, again and again,
// leaving no descriptor or thread behind.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "common/private_network.h"
#include "genlib/miniserver/miniserver.h"
#include "miniserver/server_harness.h"
#include "ssdp/ssdp_server.h"
#include "upnp.h"

namespace {

using korvane_test::CountProcEntries;
using korvane_test::Exchange;
using korvane_test::WaitFor;

// One init and finish; the port served is checked over HTTP.
void InitServeFinish(const char *host, uint16_t port) {
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpInit(host, port));
  EXPECT_EQ(MSERV_RUNNING, MiniServerState());
  EXPECT_GE(SsdpRequestSocketV4.load(), 0);
  const uint16_t bound = UpnpGetServerPort();
  EXPECT_GE(bound, 49152);
  ASSERT_NE(nullptr, UpnpGetServerIpAddress());
  EXPECT_STREQ("127.0.0.1", UpnpGetServerIpAddress());
  // Something answers HTTP on the port (the web server, or the 500 of an
  // empty slot): the connection is served and closed.
  const std::string answer = Exchange(bound, "M-SEARCH * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(0u, answer.find("HTTP/1.1 500 ")) << answer;
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpFinish());
  EXPECT_EQ(MSERV_IDLE, MiniServerState());
  EXPECT_EQ(-1, SsdpRequestSocketV4.load());
  EXPECT_EQ(0, UpnpGetServerPort());
  EXPECT_EQ(nullptr, UpnpGetServerIpAddress());
}

TEST(MiniServerLifecycle, InitAndFinishRepeatWithoutLeaks) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  const int fds_before = CountProcEntries("fd");
  [[maybe_unused]] const int threads_before = CountProcEntries("task");
  ASSERT_GT(fds_before, 0);

  for (int round = 0; round < 3; ++round) {
    InitServeFinish("127.0.0.1", 0);
    InitServeFinish(nullptr, 0);  // the host name resolves to 127.0.0.1 here
  }
  EXPECT_EQ(fds_before, CountProcEntries("fd"));
#if !defined(__SANITIZE_THREAD__)  // ThreadSanitizer adds a thread of its own
  // Pool workers have been joined or are on their way out.
  EXPECT_TRUE(WaitFor([&] { return CountProcEntries("task") == threads_before; }))
      << CountProcEntries("task") << " threads, " << threads_before << " before";
#endif
}

// An address this host does not have cannot be served: UpnpInit fails with
// the mini server's code, cleans up completely, and works again afterwards.
TEST(MiniServerLifecycle, FailedStartLeavesNothingBehind) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  const int fds_before = CountProcEntries("fd");
  [[maybe_unused]] const int threads_before = CountProcEntries("task");
  for (const char *address : {"10.9.9.9", "not-an-address"}) {
    EXPECT_EQ(UPNP_E_SOCKET_BIND, UpnpInit(address, 0)) << address;
    EXPECT_EQ(MSERV_IDLE, MiniServerState());
    EXPECT_EQ(-1, SsdpRequestSocketV4.load());
    EXPECT_EQ(UPNP_E_FINISH, UpnpFinish());
    EXPECT_EQ(fds_before, CountProcEntries("fd")) << address;
  }
#if !defined(__SANITIZE_THREAD__)
  EXPECT_TRUE(WaitFor([&] { return CountProcEntries("task") == threads_before; }));
#endif
  InitServeFinish("127.0.0.1", 0);
}

TEST(MiniServerLifecycle, FinishedServerPortIsFreeForTheNextInit) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpInit("127.0.0.1", 50123));
  EXPECT_EQ(50123, UpnpGetServerPort());
  EXPECT_EQ(UPNP_E_INIT, UpnpInit("127.0.0.1", 50123));
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpFinish());
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpInit("127.0.0.1", 50123));
  EXPECT_EQ(50123, UpnpGetServerPort());
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpFinish());
  EXPECT_EQ(UPNP_E_FINISH, UpnpFinish());
}

}  // namespace
