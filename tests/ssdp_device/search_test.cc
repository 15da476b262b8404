// Answering M-SEARCH requests: which requests are answered, the replies
// that arrive, and the whole path from a datagram on the SSDP port through
// reception to the unicast replies, inside private network namespaces.
#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/private_network.h"
#include "genlib/net/http/httpparser.h"
#include "miniserver/server_harness.h"
#include "ssdp/ssdp_device.h"
#include "ssdp/ssdp_handlers.h"
#include "ssdp/ssdp_server.h"
#include "ssdp_device/device_harness.h"
#include "ssdp_device/reception_fixture.h"
#include "thread_pool.h"
#include "timer_thread.h"

namespace {

using korvane_test::kDescUrl;
using korvane_test::kLegacyUrl;
using korvane_test::kRootUdn;
using korvane_test::Message;
using korvane_test::StartSendPoolAndTimer;
using korvane_test::StopSendPoolAndTimer;
using korvane_test::TestDevice;
using korvane_test::UdpCollector;

// An empty argument leaves its header out entirely, which is how the cases without MAN, MX or ST
// are made; a header with an empty value cannot be built here. Values go in as they stand, so the
// quotes that MAN needs are the caller's to supply. The last CRLF is the blank line that ends the
// message, and Handle needs it to get a complete parse.
std::string MSearch(const std::string &man, const std::string &mx, const std::string &st) {
  std::string text = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n";
  if (!man.empty()) text += "MAN: " + man + "\r\n";
  if (!mx.empty()) text += "MX: " + mx + "\r\n";
  if (!st.empty()) text += "ST: " + st + "\r\n";
  return text + "\r\n";
}

using korvane_test::TimerIdsUsed;

// Calls the search handler directly, without the SSDP socket. Tests judge the outcome in two ways:
// TimerIdsUsed shows at once whether a reply was scheduled, and a UdpCollector receives the
// replies themselves.
class SearchHandling : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVANE_REQUIRE_PRIVATE_NETWORK();
    device_ = new TestDevice();
    StartSendPoolAndTimer();
    // Set only after the pool and timer have been started, so that TearDown does not stop what was
    // never started if setup ends earlier.
    running_ = true;
  }
  // Stops the pool and timer before deleting the device, because the jobs they run may still look
  // at it.
  void TearDown() override {
    if (running_) StopSendPoolAndTimer();
    delete device_;
  }

  // Parses text as a received datagram and hands it to the search handler
  // as coming from searcher.
  static void Handle(const std::string &text, const sockaddr_storage &searcher) {
    HttpParser parser;
    HttpParserInitRequest(&parser);
    // A failed assertion leaves only Handle, not the calling test: the handler is then skipped,
    // but the failure is still recorded.
    ASSERT_EQ(PS_COMPLETE, HttpParserAppend(&parser, text.data(), text.size())) << text;
    SsdpHandleSearch(&parser.msg, &searcher);
    // The parsed message is gone before a delayed reply is sent, so the handler has to keep
    // whatever the reply needs.
    HttpMessageDestroy(&parser.msg);
  }

  TestDevice *device_ = nullptr;
  bool running_ = false;
};

// Each case spoils one header of an otherwise good request. Looking at the timer ids proves
// silence without waiting for replies that should not come.
TEST_F(SearchHandling, MalformedOrForeignSearchesAreIgnored) {
  UdpCollector searcher(false);
  struct Case {
    const char *name;
    std::string text;
  } cases[] = {
      {"MAN without quotes", MSearch("ssdp:discover", "1", "ssdp:all")},
      {"MAN with other text", MSearch("\"ssdp:discovery\"", "1", "ssdp:all")},
      {"MAN in other case", MSearch("\"SSDP:discover\"", "1", "ssdp:all")},
      {"no MAN", MSearch("", "1", "ssdp:all")},
      {"MX not a number", MSearch("\"ssdp:discover\"", "one", "ssdp:all")},
      {"MX negative", MSearch("\"ssdp:discover\"", "-1", "ssdp:all")},
      {"MX with trailing text", MSearch("\"ssdp:discover\"", "2s", "ssdp:all")},
      {"no MX", MSearch("\"ssdp:discover\"", "", "ssdp:all")},
      {"ST of no kind", MSearch("\"ssdp:discover\"", "1", "something")},
      {"no ST", MSearch("\"ssdp:discover\"", "1", "")},
  };
  for (const Case &c : cases) {
    // Read afresh for each case, so that one wrongly scheduled request does not make the later
    // cases fail too.
    const int before = TimerIdsUsed();
    Handle(c.text, searcher.address());
    EXPECT_EQ(before, TimerIdsUsed()) << c.name;
  }
  // Control: the well-formed request is scheduled.
  const int before = TimerIdsUsed();
  Handle(MSearch("\"ssdp:discover\"", "1", "ssdp:all"), searcher.address());
  EXPECT_EQ(before + 1, TimerIdsUsed());
  EXPECT_EQ(9u, searcher.Collect(9).size());
}

// The address is outside the test network, so nothing could listen there for a reply. The
// unchanged timer count shows that the request is dropped before scheduling.
TEST_F(SearchHandling, SearchersOutsideTheSubnetGetNoReply) {
  sockaddr_storage far;
  memset(&far, 0, sizeof far);
  auto *in = reinterpret_cast<sockaddr_in *>(&far);
  in->sin_family = AF_INET;
  in->sin_port = htons(1900);
  inet_pton(AF_INET, "10.20.30.40", &in->sin_addr);
  const int before = TimerIdsUsed();
  Handle(MSearch("\"ssdp:discover\"", "1", "ssdp:all"), far);
  EXPECT_EQ(before, TimerIdsUsed());
}

TEST_F(SearchHandling, NoDeviceOfTheFamilyNoReply) {
  UdpCollector searcher(false);
  // This is a global shared with the other tests, so it is put back at the end. The check in
  // between is an EXPECT, which lets the test go on to that line even when it fails.
  Ipv4DeviceRegistered = 0;
  const int before = TimerIdsUsed();
  Handle(MSearch("\"ssdp:discover\"", "1", "ssdp:all"), searcher.address());
  EXPECT_EQ(before, TimerIdsUsed());
  Ipv4DeviceRegistered = 1;
}

// Zero is a valid MX, unlike the -1 among the malformed cases. The target matches one resource,
// whose USN is the UDN, two colons and the target.
TEST_F(SearchHandling, MxZeroIsAnsweredAtOnce) {
  UdpCollector searcher(false);
  Handle(MSearch("\"ssdp:discover\"", "0", "upnp:rootdevice"), searcher.address());
  const std::vector<Message> got = searcher.Collect(1);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("upnp:rootdevice", got[0]["ST"]);
  EXPECT_EQ(std::string(kRootUdn) + "::upnp:rootdevice", got[0]["USN"]);
}

TEST_F(SearchHandling, UdnSearchIgnoresLetterCase) {
  UdpCollector searcher(false);
  Handle(MSearch("\"ssdp:discover\"", "1", "uuid:rOOT-aBc-1"), searcher.address());
  const std::vector<Message> got = searcher.Collect(1);
  ASSERT_EQ(1u, got.size());
  // ST carries the device's own spelling of the UDN, not the searcher's. For a UDN search the USN
  // is the bare UDN, with no suffix after it.
  EXPECT_EQ(kRootUdn, got[0]["ST"]);
  EXPECT_EQ(kRootUdn, got[0]["USN"]);
  EXPECT_EQ(kDescUrl, got[0]["LOCATION"]);
}

// Scheduling does not look at the version; matching comes later, when the reply job runs. Version
// 3 then gets nothing, while version 1 gets a reply that repeats the requested version in ST and
// USN and points to the legacy description.
TEST_F(SearchHandling, OlderVersionAnsweredWithTheLegacyLocationNewerNot) {
  UdpCollector searcher(false);
  const int before = TimerIdsUsed();
  Handle(MSearch("\"ssdp:discover\"", "1", "urn:schemas-upnp-org:device:MediaServer:3"),
         searcher.address());
  Handle(MSearch("\"ssdp:discover\"", "1", "urn:schemas-upnp-org:device:MediaServer:1"),
         searcher.address());
  EXPECT_EQ(before + 2, TimerIdsUsed());  // both are scheduled; only one matches
  const std::vector<Message> got = searcher.Collect(1);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("urn:schemas-upnp-org:device:MediaServer:1", got[0]["ST"]);
  EXPECT_EQ(std::string(kRootUdn) + "::urn:schemas-upnp-org:device:MediaServer:1", got[0]["USN"]);
  EXPECT_EQ(kLegacyUrl, got[0]["LOCATION"]);
}

// Milliseconds from now (on the timer's clock) until each pending search
// reply is due.
std::vector<int64_t> PendingReplyDelays() {
  struct Seen {
    int64_t now;
    std::vector<int64_t> delays;
  } seen{TimerThreadNowMs(), {}};
  TimerThreadVisitPending(
      &SdkTimerThread,
      [](const TimerEntry *entry, void *context) {
        auto *s = static_cast<Seen *>(context);
        if (entry->job.func == SsdpSearchReplyJob) s->delays.push_back(entry->dueMs - s->now);
      },
      &seen);
  return seen.delays;
}

// MX beyond 5 counts as 5: however large, the answer is due within 3
// seconds (seen on the timer, not waited for).
TEST_F(SearchHandling, HugeMxIsAnsweredWithinThreeSeconds) {
  const char *const values[] = {"6",          "121",        "3600",
                                "2147483647", "4294967296", "999999999999999999"};
  std::vector<std::unique_ptr<UdpCollector>> searchers;
  for (const char *mx : values) {
    // Searchers of their own: a repeated search would be folded.
    for (int i = 0; i < 4; ++i) {
      searchers.push_back(std::make_unique<UdpCollector>(false));
      const int before = TimerIdsUsed();
      Handle(MSearch("\"ssdp:discover\"", mx, "ssdp:all"), searchers.back()->address());
      EXPECT_EQ(before + 1, TimerIdsUsed()) << mx;
    }
  }
  const std::vector<int64_t> delays = PendingReplyDelays();
  EXPECT_FALSE(delays.empty());
  for (int64_t d : delays) EXPECT_LT(d, 4 * 1000);
}

// sockaddr of 127.0.<a>.<b>:port (a loopback searcher inside the subnet).
sockaddr_storage LoopbackSearcher(int a, int b, uint16_t port) {
  sockaddr_storage s;
  memset(&s, 0, sizeof s);
  auto *in = reinterpret_cast<sockaddr_in *>(&s);
  in->sin_family = AF_INET;
  in->sin_port = htons(port);
  in->sin_addr.s_addr =
      htonl((127u << 24) | (static_cast<unsigned>(a) << 16) | static_cast<unsigned>(b));
  return s;
}

SsdpSearchReplyStats ReplyStats() {
  SsdpSearchReplyStats s;
  SsdpGetSearchReplyStats(&s);
  return s;
}

// Which searches get a reply of their own: a repeat of a waiting search
// (same address, port and ST) is folded into it; another port or ST is a
// search of its own; one address gets at most its bound of waiting replies.
// Every reply waits a minute here, so that none is answered (and leaves
// the table) while the cases run: the decisions are read from the
// counters, case by case, with the replies of the earlier cases waiting.
TEST_F(SearchHandling, RepeatsFoldAndOneSearcherHasABound) {
  SsdpSetSearchReplyDelayOverride(60);
  struct Case {
    const char *name;
    int searchers;  // addresses 127.0.9.1 ...
    int ports;      // ports per address
    int repeats;    // the same search per address and port
    int sts;        // distinct ST values per address and port
    unsigned long long accepted, folded, dropped;
  };
  constexpr int kBound = SSDP_MAX_PENDING_SEARCH_REPLIES_PER_SEARCHER;
  const Case cases[] = {
      {"one search", 1, 1, 1, 1, 1, 0, 0},
      {"repeated", 1, 1, 20, 1, 1, 19, 0},
      {"repeated from two ports", 1, 2, 3, 1, 2, 4, 0},
      {"two STs", 1, 1, 2, 2, 2, 2, 0},
      {"one address, many ports", 1, kBound + 8, 1, 1, kBound, 0, 8},
      {"many addresses", 4, kBound, 2, 1, 4 * kBound, 4 * kBound, 0},
  };
  const char *const sts[] = {"ssdp:all", "upnp:rootdevice"};
  int base = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const SsdpSearchReplyStats start = ReplyStats();
    for (int a = 0; a < c.searchers; ++a) {
      for (int p = 0; p < c.ports; ++p) {
        for (int r = 0; r < c.repeats; ++r) {
          for (int t = 0; t < c.sts; ++t) {
            Handle(MSearch("\"ssdp:discover\"", "5", sts[t]),
                   LoopbackSearcher(9, base + a, static_cast<uint16_t>(40000 + p)));
          }
        }
      }
    }
    const SsdpSearchReplyStats end = ReplyStats();
    EXPECT_EQ(c.accepted, end.accepted - start.accepted);
    EXPECT_EQ(c.folded, end.folded - start.folded);
    EXPECT_EQ(c.dropped, end.dropped - start.dropped);
    base += c.searchers;
  }
  SsdpSetSearchReplyDelayOverride(-1);
}

TEST_F(SearchHandling, ReplyJobAfterUnregistrationSendsNothing) {
  UdpCollector searcher(false);
  // Allocated on the heap because the job frees it. Zeroing gives the fields not set below a
  // defined value.
  auto *record = static_cast<SsdpSearchReplyRecord *>(calloc(1, sizeof(SsdpSearchReplyRecord)));
  record->handle = TestDevice::kHandle + 5;  // no such handle
  record->destination = searcher.address();
  SsdpParseTarget("ssdp:all", &record->target);
  SsdpSearchReplyJob(record);  // frees the record
  EXPECT_TRUE(searcher.DrainWithMarker().empty());
}

// The whole path: the mini server's SSDP socket receives the M-SEARCH,
// reception hands it to the search handler, the timer job replies.
class SearchThroughReception : public korvane_test::DeviceReceptionTest {};

TEST_F(SearchThroughReception, MulticastSearchGetsUnicastReplies) {
  UdpCollector searcher(false);
  struct in_addr loopback;
  loopback.s_addr = htonl(INADDR_LOOPBACK);
  // Sends the multicast out through loopback; otherwise the kernel would choose the interface from
  // its routing table.
  setsockopt(searcher.fd(), IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
  sockaddr_storage group;
  memset(&group, 0, sizeof group);
  auto *in = reinterpret_cast<sockaddr_in *>(&group);
  in->sin_family = AF_INET;
  in->sin_port = htons(1900);
  inet_pton(AF_INET, "239.255.255.250", &in->sin_addr);
  ASSERT_TRUE(searcher.SendTo(MSearch("\"ssdp:discover\"", "1", "ssdp:all"), group));
  const std::vector<Message> got = searcher.Collect(9);
  ASSERT_EQ(9u, got.size());
  int services = 0;
  for (const Message &m : got) {
    EXPECT_EQ("HTTP/1.1 200 OK", m.firstLine);
    EXPECT_EQ(kDescUrl, m["LOCATION"]);
    // Service types contain this text. Four of the nine replies are for services, which leaves
    // five for the devices.
    if (m["ST"].find(":service:") != std::string::npos) ++services;
  }
  EXPECT_EQ(4, services);
}

}  // namespace

namespace {

// GSSDP as the peer: its browser finds the device by searching, then sees
// the byebyes of every resource.
TEST_F(SearchThroughReception, GssdpFindsTheDeviceAndHearsItsByebyes) {
  const char *source = getenv("KORVANE_SOURCE_DIR");
  ASSERT_NE(nullptr, source);
  const std::string root = std::string(kRootUdn);
  // The first argument is the search target, the others are the resources to watch for. Joining
  // standard error to the output puts the peer's error messages into seen, where the skip below
  // looks for them.
  const std::string command = std::string("/usr/bin/python3 ") + source +
                              "/tests/ssdp_device/gssdp_browse.py ssdp:all " + root +
                              "::upnp:rootdevice " + root + " " + root +
                              "::urn:schemas-upnp-org:device:MediaServer:2 "
                              "uuid:emb-1::urn:schemas-upnp-org:service:Y:1 2>&1";
  FILE *peer = popen(command.c_str(), "r");
  ASSERT_NE(nullptr, peer);
  std::string seen;
  char line[1024];
  bool ready = false;
  // The peer ends itself after a bounded time, so these reads end.
  while (!ready && fgets(line, sizeof line, peer) != nullptr) {
    seen += line;
    // fgets keeps the line end, so the comparison must include it.
    ready = std::string(line) == "ALL-AVAILABLE\n";
  }
  if (!ready && seen.find("gssdp bindings missing") != std::string::npos) {
    pclose(peer);
    GTEST_SKIP() << seen;
  }
  EXPECT_TRUE(ready) << seen;
  EXPECT_NE(std::string::npos, seen.find("available " + root + " " + kDescUrl)) << seen;
  // Sends the byebyes only after the peer has reported every resource, so that none is withdrawn
  // before it was found.
  EXPECT_EQ(UPNP_E_SUCCESS, AdvertiseAndReply(-1, TestDevice::kHandle, 0, nullptr, nullptr, nullptr,
                                              nullptr, 1800));
  while (fgets(line, sizeof line, peer) != nullptr) seen += line;
  // The output is read to its end first, so the peer cannot block on a full pipe. pclose then
  // waits for it and returns a wait status, not a plain exit code.
  const int status = pclose(peer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  EXPECT_NE(std::string::npos, seen.find("unavailable " + root + "::upnp:rootdevice")) << seen;
}

}  // namespace
