// UpnpSearchAsync with the whole library inside a private network
// namespace: its checks, the M-SEARCH datagrams it multicasts (captured by a
// socket joined to the group), the time-out of the search and its log lines.
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/private_network.h"
#include "library_harness.h"

namespace {

using ctrlpt_test::Event;
using ctrlpt_test::GroupListener;
using ctrlpt_test::Library;
using ctrlpt_test::Log;

std::string Request(int mx, const std::string &target) {
  return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: " +
         std::to_string(mx) + "\r\nST: " + target + "\r\n\r\n";
}

TEST(SearchApi, ChecksComeBeforeTheSearch) {
  EXPECT_EQ(UPNP_E_FINISH, UpnpSearchAsync(1, 5, "ssdp:all", nullptr));
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  Library library;
  ASSERT_TRUE(library.ok());
  const UpnpHandle device = library.RegisterLight();
  ASSERT_GT(device, 0);
  for (const UpnpHandle bad : {0, -1, 150, 199, 200, device})
    EXPECT_EQ(UPNP_E_INVALID_HANDLE, UpnpSearchAsync(bad, 5, "ssdp:all", nullptr)) << bad;
  // The handle is checked first.
  EXPECT_EQ(UPNP_E_INVALID_HANDLE, UpnpSearchAsync(device, 5, nullptr, nullptr));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpSearchAsync(library.client(), 5, nullptr, nullptr));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpSearchAsync(library.client(), 5, "nothing-known", nullptr));
  EXPECT_EQ(0, ctrlpt_test::PendingSearchCount());
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpUnRegisterRootDevice(device));
}

// MX 1 goes out as 2 and ends 2 s later, 100 as 80, 0 (none given) as 5;
// each request twice, from the request socket.
TEST(SearchApi, MxOnTheWireAndTimeOut) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  GroupListener group;
  Library library;
  ASSERT_TRUE(library.ok());
  struct Case {
    int mx;
    const char *target;
    int sent;
  } cases[] = {{1, "urn:schemas-upnp-org:device:BinaryLight:1", 2},
               {100, "ssdp:all", 80},
               {0, "upnp:rootdevice", 5},
               {-4, "uuid:korvane-x", 5}};
  int cookies[4];
  for (int i = 0; i < 4; ++i) {
    const Case &c = cases[i];
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpSearchAsync(library.client(), c.mx, c.target, &cookies[i]));
    const std::vector<ctrlpt_test::Datagram> seen = group.Collect("M-SEARCH", 2);
    ASSERT_EQ(2u, seen.size()) << c.target;
    for (const ctrlpt_test::Datagram &d : seen) {
      EXPECT_EQ(Request(c.sent, c.target), d.text) << c.target;
      EXPECT_EQ(seen[0].from.sin_port, d.from.sin_port);
      EXPECT_NE(htons(1900), d.from.sin_port);
      EXPECT_EQ(htonl(INADDR_LOOPBACK), d.from.sin_addr.s_addr);
    }
  }
  const std::vector<ctrlpt_test::PendingSearch> pending = ctrlpt_test::PendingSearches();
  ASSERT_EQ(4u, pending.size());
  EXPECT_EQ(&cookies[0], pending[0].cookie);
  // The search sent with MX 2 ends by itself, once, without a record.
  ASSERT_TRUE(Log().WaitUntil([&](const std::vector<Event> &all) {
    return ctrlpt_test::Count(all, UPNP_EV_SEARCH_TIMEOUT, &cookies[0]) == 1;
  }));
  EXPECT_EQ(3, ctrlpt_test::PendingSearchCount());
  for (const Event &e : Log().All()) {
    EXPECT_NE(UPNP_EV_SEARCH_RESULT, e.type);  // there is no device
    if (e.type == UPNP_EV_SEARCH_TIMEOUT) {
      EXPECT_FALSE(e.hasRecord);
    }
  }
}

TEST(SearchApi, LogLines) {
#if !KORVANE_LOG_ENABLED
  GTEST_SKIP() << "the debug log is compiled out of this build";
#endif
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  char templ[] = "/tmp/korvane-ctrlpt-log-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(templ));
  const std::string dir = templ;
  ASSERT_EQ(0, chdir(dir.c_str()));  // the log files go to the current directory
  {
    Library library;
    ASSERT_TRUE(library.ok());
    EXPECT_EQ(UPNP_E_SUCCESS, UpnpSearchAsync(library.client(), 3, "ssdp:all", nullptr));
    EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpSearchAsync(library.client(), 3, "none", nullptr));
  }
  std::ifstream in(dir + "/YUpnpInfoFile.txt", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string info = text.str();
  const auto count = [&info](const std::string &what) {
    size_t n = 0;
    for (size_t at = info.find(what); at != std::string::npos; at = info.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(2u, count("Inside UpnpSearchAsync\n"));
  EXPECT_EQ(1u, count("Exiting UpnpSearchAsync \n"));
  EXPECT_EQ(1u, count("Inside SearchByTarget\n"));
  EXPECT_EQ(2u, count(">>> SSDP SEND M-SEARCH >>>\n" + Request(3, "ssdp:all") + "\n"));
  unlink((dir + "/YUpnpInfoFile.txt").c_str());
  unlink((dir + "/YUpnpErrFile.txt").c_str());
  rmdir(dir.c_str());
}

}  // namespace
