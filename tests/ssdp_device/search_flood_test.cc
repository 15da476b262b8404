// Floods of searches with a huge MX: the replies waiting on the timer never
// exceed their bound, the searches dropped beyond it are counted in the log,
// a full table makes room for a lighter searcher, and 300,000 datagrams through the SSDP port
// (inside a private network namespace) leave the process's memory where it was.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "api/upnpdebug.h"
#include "common/private_network.h"
#include "genlib/net/http/httpparser.h"
#include "ssdp/ssdp_device.h"
#include "ssdp/ssdp_handlers.h"
#include "ssdp_device/device_harness.h"
#include "ssdp_device/reception_fixture.h"
#include "thread_pool.h"
#include "timer_thread.h"

// Under a sanitizer the resident set is no measure of what the library
// keeps: AddressSanitizer holds freed blocks in quarantine, ThreadSanitizer
// grows its shadow and history.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVANE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KORVANE_TEST_SANITIZED 1
#endif
#endif

namespace {

namespace fs = std::filesystem;

using korvane_test::StartSendPoolAndTimer;
using korvane_test::StopSendPoolAndTimer;
using korvane_test::TestDevice;
using korvane_test::UdpCollector;

const std::string kHugeMxSearch =
    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
    "MX: 2147483647\r\nST: ssdp:all\r\n\r\n";

SsdpSearchReplyStats Stats() {
  SsdpSearchReplyStats s;
  SsdpGetSearchReplyStats(&s);
  return s;
}

// Searches the handler has decided on (answer scheduled, folded into one
// waiting, or dropped).
unsigned long long Decided() {
  const SsdpSearchReplyStats s = Stats();
  return s.accepted + s.folded + s.dropped;
}

// sockaddr of 127.0.<a>.<b>:port (a loopback searcher inside the subnet).
sockaddr_storage Searcher(int a, int b, uint16_t port) {
  sockaddr_storage s;
  memset(&s, 0, sizeof s);
  auto *in = reinterpret_cast<sockaddr_in *>(&s);
  in->sin_family = AF_INET;
  in->sin_port = htons(port);
  in->sin_addr.s_addr =
      htonl((127u << 24) | (static_cast<unsigned>(a) << 16) | static_cast<unsigned>(b));
  return s;
}

// Resident set of this process in kB, from /proc/self/status.
long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

std::string ReadFile(const fs::path &name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Sum of the counts in the log's "N searches dropped while ..." lines.
unsigned long long DroppedInLog(const std::string &log) {
  const std::string tail = " searches dropped while too many search replies were pending";
  unsigned long long sum = 0;
  for (size_t at = log.find(tail); at != std::string::npos; at = log.find(tail, at + 1)) {
    size_t start = at;
    while (start > 0 && log[start - 1] >= '0' && log[start - 1] <= '9') --start;
    sum += std::strtoull(log.substr(start, at - start).c_str(), nullptr, 10);
  }
  return sum;
}

// A fresh temporary directory as the current one, where the debug log
// writes its files; Leave closes the log and removes the directory.
class TempDir {
 public:
  void Enter() {
    old_dir_ = fs::current_path();
    std::string tmpl = (fs::temp_directory_path() / "korvane-flood-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::current_path(dir_);
  }
  void Leave() {
    if (dir_.empty()) return;
    LogClose();
    fs::current_path(old_dir_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
    dir_.clear();
  }

 private:
  fs::path old_dir_;
  fs::path dir_;
};

class SearchReplyBound : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVANE_REQUIRE_PRIVATE_NETWORK();
    dir_.Enter();
    ASSERT_EQ(0, LogOpen());
    device_ = new TestDevice();
    StartSendPoolAndTimer();
    running_ = true;
  }
  void TearDown() override {
    if (running_) StopSendPoolAndTimer();
    delete device_;
    dir_.Leave();
  }

  static void Handle(const std::string &text, const sockaddr_storage &searcher) {
    HttpParser parser;
    HttpParserInitRequest(&parser);
    ASSERT_EQ(PS_COMPLETE, HttpParserAppend(&parser, text.data(), text.size()));
    SsdpHandleSearch(&parser.msg, &searcher);
    HttpMessageDestroy(&parser.msg);
  }

  TempDir dir_;
  TestDevice *device_ = nullptr;
  bool running_ = false;
};

// A full table: searches from a hundred searchers with as many waiting
// each (none heavier than the newcomer, so none gives way) are dropped
// beyond the bound and counted in the log.  Every reply waits a minute, so
// that none leaves the table meanwhile.
TEST_F(SearchReplyBound, SearchesBeyondTheBoundAreDroppedAndCountedInTheLog) {
  SsdpSetSearchReplyDelayOverride(60);
  const SsdpSearchReplyStats start = Stats();
  constexpr int kSearchers = 100;
  constexpr int kPorts = 13;  // below the per-searcher bound
  static_assert(kPorts < SSDP_MAX_PENDING_SEARCH_REPLIES_PER_SEARCHER, "within the bound");
  const unsigned long long calls = kSearchers * kPorts;
  static_assert(kSearchers * kPorts > SSDP_MAX_PENDING_SEARCH_REPLIES, "over the bound");
  for (int p = 0; p < kPorts; ++p) {
    for (int a = 0; a < kSearchers; ++a)
      Handle(kHugeMxSearch, Searcher(7, 1 + a, static_cast<uint16_t>(41000 + p)));
  }

  const SsdpSearchReplyStats after = Stats();
  EXPECT_EQ(SSDP_MAX_PENDING_SEARCH_REPLIES, after.highWater);
  EXPECT_EQ(static_cast<unsigned long long>(SSDP_MAX_PENDING_SEARCH_REPLIES),
            after.accepted - start.accepted);
  EXPECT_EQ(calls - SSDP_MAX_PENDING_SEARCH_REPLIES, after.dropped - start.dropped);
  EXPECT_EQ(0u, after.displaced - start.displaced);

  // Stopping the timer releases every pending record and with it the slots.
  StopSendPoolAndTimer();
  running_ = false;
  SsdpSetSearchReplyDelayOverride(-1);
  EXPECT_EQ(0, Stats().pending);
  if (!KORVANE_LOG_ENABLED) return;  // nothing is logged in this build
  LogClose();
  const std::string log = ReadFile("YUpnpInfoFile.txt");
  EXPECT_NE(std::string::npos,
            log.find("Too many search replies pending (" +
                     std::to_string(SSDP_MAX_PENDING_SEARCH_REPLIES) + "): searches are dropped"));
  EXPECT_EQ(after.dropped - start.dropped, DroppedInLog(log));
}

// A full table makes room for a searcher with few waiting replies: the
// searcher with the most gives up its newest, and its reply is not sent;
// one searcher alone beyond its bound is dropped and counted in the log.
TEST_F(SearchReplyBound, FullTableMakesRoomForALighterSearcher) {
  SsdpSetSearchReplyDelayOverride(60);
  constexpr int kBound = SSDP_MAX_PENDING_SEARCH_REPLIES_PER_SEARCHER;
  const SsdpSearchReplyStats start = Stats();
  // One searcher at its bound, and more beyond it.
  for (int p = 0; p < kBound + 5; ++p)
    Handle(kHugeMxSearch, Searcher(8, 1, static_cast<uint16_t>(42000 + p)));
  EXPECT_EQ(static_cast<unsigned long long>(kBound), Stats().accepted - start.accepted);
  EXPECT_EQ(5u, Stats().dropped - start.dropped);
  // The rest of the table from searchers of half as many each.
  int filled = kBound;
  for (int a = 2; filled < SSDP_MAX_PENDING_SEARCH_REPLIES; ++a) {
    for (int p = 0; p < kBound / 2 && filled < SSDP_MAX_PENDING_SEARCH_REPLIES; ++p, ++filled)
      Handle(kHugeMxSearch, Searcher(8, a, static_cast<uint16_t>(42000 + p)));
  }
  EXPECT_EQ(SSDP_MAX_PENDING_SEARCH_REPLIES, Stats().pending);
  // Newcomers take the heavy searcher's places, until it holds no more
  // than two above them.
  for (int i = 0; i < 4; ++i)
    Handle(kHugeMxSearch, Searcher(8, 250, static_cast<uint16_t>(43000 + i)));
  const SsdpSearchReplyStats after = Stats();
  EXPECT_EQ(4u, after.displaced - start.displaced);
  EXPECT_EQ(SSDP_MAX_PENDING_SEARCH_REPLIES, after.pending);
  EXPECT_EQ(5u, after.dropped - start.dropped);
  StopSendPoolAndTimer();
  running_ = false;
  SsdpSetSearchReplyDelayOverride(-1);
  EXPECT_EQ(0, Stats().pending);
  if (!KORVANE_LOG_ENABLED) return;
  LogClose();
  const std::string log = ReadFile("YUpnpInfoFile.txt");
  EXPECT_NE(std::string::npos, log.find("Too many search replies pending for one searcher (" +
                                        std::to_string(kBound) + "): its searches are dropped"));
  EXPECT_EQ(5u, DroppedInLog(log));
}

// The whole path: datagrams on the SSDP port, reception, the search handler.
class SearchFlood : public korvane_test::DeviceReceptionTest {
 protected:
  void SetUp() override {
    KORVANE_REQUIRE_PRIVATE_NETWORK();
    dir_.Enter();
    // Every received datagram is logged: to /dev/null here, so that the
    // flood neither fills a file nor the test's output.
    fs::create_symlink("/dev/null", "YUpnpInfoFile.txt");
    ASSERT_EQ(0, LogOpen());
    StartReception();
  }
  void TearDown() override {
    StopReception();
    dir_.Leave();
  }

  // Sends count searches in batches small enough for the socket buffer and
  // the receive pool's queue, each batch once the previous one is decided,
  // so that none is lost on the way.  False when a batch is not decided
  // within a generous bound.
  bool Flood(const UdpCollector &searcher, unsigned long long count) {
    sockaddr_storage port;
    memset(&port, 0, sizeof port);
    auto *in = reinterpret_cast<sockaddr_in *>(&port);
    in->sin_family = AF_INET;
    in->sin_port = htons(1900);
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    constexpr unsigned long long kBatch = 48;
    unsigned long long target = Decided();
    for (unsigned long long sent = 0; sent < count;) {
      const unsigned long long n = count - sent < kBatch ? count - sent : kBatch;
      for (unsigned long long i = 0; i < n; ++i) {
        if (!searcher.SendTo(kHugeMxSearch, port)) return false;
      }
      sent += n;
      target += n;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (Decided() < target) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    }
    return true;
  }

  TempDir dir_;
};

TEST_F(SearchFlood, HugeMxFloodKeepsPendingRepliesBoundedAndMemoryFlat) {
  UdpCollector searcher(false);  // the replies that come due pile up here unread
  // Warm up, so that the timer, the pools and the allocator have reached
  // their working size.
  ASSERT_TRUE(Flood(searcher, 5000));
  const long before = ResidentKb();
  ASSERT_GT(before, 0);
  const SsdpSearchReplyStats start = Stats();

  ASSERT_TRUE(Flood(searcher, 300000));
  const long after = ResidentKb();
  const SsdpSearchReplyStats end = Stats();
  EXPECT_LE(end.highWater, SSDP_MAX_PENDING_SEARCH_REPLIES);
  EXPECT_LE(end.pending, SSDP_MAX_PENDING_SEARCH_REPLIES);
  EXPECT_EQ(300000u, (end.accepted - start.accepted) + (end.folded - start.folded) +
                         (end.dropped - start.dropped));
  // One searcher repeating one search: folded into the reply waiting.
  EXPECT_GT(end.folded - start.folded, 0u);
  std::printf("resident set %ld kB before, %ld kB after the flood; %llu searches folded\n", before,
              after, end.folded - start.folded);
#if !defined(KORVANE_TEST_SANITIZED)
  // Generous: a record kept per datagram would add well over 40 MB.
  EXPECT_LE(after, before + 16 * 1024)
      << "resident set grew from " << before << " kB to " << after << " kB";
#endif
}

}  // namespace
