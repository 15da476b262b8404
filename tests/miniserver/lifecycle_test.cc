// UpnpInit starts the servers and UpnpFinish stops them, again and again,
// leaving no descriptor or thread behind.
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/private_network.h"
#include "genlib/miniserver/miniserver.h"
#include "genlib/miniserver/miniserver_internal.h"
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

// UpnpFinish returns whatever fails on the way of its stop: the socket of
// the stop datagram, the loop's wake, or both (the loop then sees its stop
// mark at its next heartbeat).  The server is stopped each time (it can be
// started again on the same port).
TEST(MiniServerLifecycle, FinishReturnsWhenTheStopPathFails) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  const struct {
    const char *name;
    int faults;
  } cases[] = {{"no stop socket", kMiniServerFaultStopSocket},
               {"no wake", kMiniServerFaultWake},
               {"neither", kMiniServerFaultStopSocket | kMiniServerFaultWake}};
  for (const auto &c : cases) {
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpInit("127.0.0.1", 50124)) << c.name;
    MiniServerSetStopFaults(c.faults);
    std::promise<int> done;
    std::future<int> finished = done.get_future();
    std::thread finisher([&done] { done.set_value(UpnpFinish()); });
    const bool returned = finished.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(returned) << c.name << ": UpnpFinish has not returned";
    if (!returned) {
      MiniServerSetStopFaults(0);  // lets it end
    }
    finisher.join();
    MiniServerSetStopFaults(0);
    EXPECT_EQ(UPNP_E_SUCCESS, finished.get()) << c.name;
    EXPECT_EQ(MSERV_IDLE, MiniServerState()) << c.name;
  }
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpInit("127.0.0.1", 50124));
  EXPECT_EQ(50124, UpnpGetServerPort());
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpFinish());
}

// MiniServerStop alone, with the same faults: it returns with the loop
// ended.
TEST(MiniServerLifecycle, StopReturnsWhenTheStopPathFails) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  korvane_test::CreateServerPools();
  for (const int faults :
       {static_cast<int>(kMiniServerFaultStopSocket), static_cast<int>(kMiniServerFaultWake),
        kMiniServerFaultStopSocket | kMiniServerFaultWake}) {
    uint16_t v4 = 0, v6 = 0;
    ASSERT_EQ(UPNP_E_SUCCESS, MiniServerStart(&v4, &v6)) << faults;
    MiniServerSetStopFaults(faults);
    EXPECT_EQ(0, MiniServerStop()) << faults;
    MiniServerSetStopFaults(0);
    EXPECT_EQ(MSERV_IDLE, MiniServerState()) << faults;
  }
  korvane_test::DestroyServerPools();
}
