// A search from registration to its time-out, without sockets: the record
// in PendingSearches, the timer entry that ends it after the clamped MX,
// results while it runs, and nothing left behind by a search that could not
// be registered.
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "ctrlpt_harness.h"
#include "ssdp/ssdp_target.h"

namespace korvane_failing_strdup {
// Set by the test to make the next strdup calls fail (see below).
extern bool fail;
}  // namespace korvane_failing_strdup

namespace {

using ctrlpt_test::Event;
using ctrlpt_test::Log;
using ctrlpt_test::PendingSearches;
using ctrlpt_test::Receive;
using ctrlpt_test::TestClient;

const std::string kRootReply =
    "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\n"
    "LOCATION: http://10.0.0.7:49152/desc.xml\r\nSERVER: peer\r\n"
    "ST: upnp:rootdevice\r\nUSN: uuid:light-1::upnp:rootdevice\r\n\r\n";

TEST(SearchLifecycle, TimeOutIsArmedForTheClampedMx) {
  TestClient client;
  struct Case {
    int mx;
    int64_t expected;
  } cases[] = {{1, 2}, {-7, 2}, {2, 2}, {3, 3}, {80, 80}, {100, 80}};
  int cookie[6];
  int i = 0;
  for (const Case &c : cases) {
    const int64_t before = TimerThreadNowMs();
    ASSERT_EQ(1, SearchByTarget(c.mx, "ssdp:all", &cookie[i]));
    const int64_t after = TimerThreadNowMs();
    const ctrlpt_test::PendingSearch last = PendingSearches().back();
    EXPECT_EQ(&cookie[i], last.cookie);
    EXPECT_EQ("ssdp:all", last.target);
    EXPECT_EQ(TARGET_ALL, last.kind);
    const int64_t due = ctrlpt_test::TimerDueTime(last.timeoutEventId);
    EXPECT_LE(before + c.expected * 1000, due) << "MX " << c.mx;
    EXPECT_GE(after + c.expected * 1000 + 1, due) << "MX " << c.mx;  // rounded up to the ms
    ++i;
  }
  EXPECT_EQ(6, ctrlpt_test::PendingSearchCount());
}

// Two searches for the same target: every response answers both, each with
// its own cookie, duplicates included, and each search ends with its own
// time-out event; afterwards responses answer nothing.
TEST(SearchLifecycle, TwoSearchesForOneTargetEachGetResultsAndATimeOut) {
  TestClient client;
  int first = 0, second = 0;
  ASSERT_EQ(1, SearchByTarget(1, "upnp:rootdevice", &first));
  ASSERT_EQ(1, SearchByTarget(1, "upnp:rootdevice", &second));
  const std::vector<ctrlpt_test::PendingSearch> pending = PendingSearches();
  ASSERT_EQ(2u, pending.size());
  EXPECT_NE(pending[0].timeoutEventId, pending[1].timeoutEventId);
  EXPECT_EQ(TARGET_ROOT_DEVICE, pending[0].kind);

  Receive(kRootReply, true);
  Receive(kRootReply, true);  // a duplicate is a result again
  ASSERT_TRUE(ctrlpt_test::DrainReceivePool());
  std::vector<Event> events = Log().All();
  EXPECT_EQ(2u, ctrlpt_test::Count(events, UPNP_EV_SEARCH_RESULT, &first));
  EXPECT_EQ(2u, ctrlpt_test::Count(events, UPNP_EV_SEARCH_RESULT, &second));

  ASSERT_TRUE(Log().WaitUntil([&](const std::vector<Event> &all) {
    return ctrlpt_test::Count(all, UPNP_EV_SEARCH_TIMEOUT, &first) == 1 &&
           ctrlpt_test::Count(all, UPNP_EV_SEARCH_TIMEOUT, &second) == 1;
  })) << "the time-outs did not come";
  EXPECT_EQ(0, ctrlpt_test::PendingSearchCount());
  for (const Event &e : Log().All())
    if (e.type == UPNP_EV_SEARCH_TIMEOUT) {
      EXPECT_FALSE(e.hasRecord);
    }

  Log().Clear();
  Receive(kRootReply, true);
  ASSERT_TRUE(ctrlpt_test::DrainReceivePool());
  EXPECT_TRUE(Log().All().empty());
}

TEST(SearchLifecycle, RefusedSearchesLeaveNothingRegistered) {
  TestClient client;
  const int timers = ctrlpt_test::TimerEntryCount();
  EXPECT_EQ(UPNP_E_INVALID_PARAM, SearchByTarget(5, "nothing-known", nullptr));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, SearchByTarget(5, nullptr, nullptr));
  // A target too long for one request line.
  EXPECT_EQ(UPNP_E_INTERNAL_ERROR,
            SearchByTarget(5, ("uuid:" + std::string(400, 'x')).c_str(), nullptr));

  // The search's records cannot be allocated.
  korvane_failing_strdup::fail = true;
  const int rc = SearchByTarget(5, "ssdp:all", nullptr);
  korvane_failing_strdup::fail = false;
  EXPECT_EQ(UPNP_E_OUTOF_MEMORY, rc);

  EXPECT_EQ(0, ctrlpt_test::PendingSearchCount());
  EXPECT_EQ(timers, ctrlpt_test::TimerEntryCount());

  // The timer refuses the time-out.
  TimerThreadStop(&SdkTimerThread);
  EXPECT_EQ(UPNP_E_INTERNAL_ERROR, SearchByTarget(5, "ssdp:all", nullptr));
  EXPECT_EQ(0, ctrlpt_test::PendingSearchCount());
}

// The request socket cannot be written (here: its descriptor is not open):
// the send fails with an internal error after a bounded wait, but the
// search stays registered and still ends with its time-out.
TEST(SearchLifecycle, UnwritableRequestSocketFailsTheSendNotTheSearch) {
  TestClient client;
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  close(sock);
  SsdpRequestSocketV4 = sock;
  int cookie = 0;
  const int rc = SearchByTarget(2, "ssdp:all", &cookie);
  SsdpRequestSocketV4 = -1;
  EXPECT_EQ(UPNP_E_INTERNAL_ERROR, rc);
  EXPECT_EQ(1, ctrlpt_test::PendingSearchCount());
  EXPECT_TRUE(Log().WaitUntil([&](const std::vector<Event> &all) {
    return ctrlpt_test::Count(all, UPNP_EV_SEARCH_TIMEOUT, &cookie) == 1;
  }));
  EXPECT_EQ(0, ctrlpt_test::PendingSearchCount());
}

}  // namespace

// A strdup that fails on demand, for the allocation failure above.  Defined
// in the test program, it takes the place of the C library's for the
// statically linked library objects too.
namespace korvane_failing_strdup {
bool fail = false;
}  // namespace korvane_failing_strdup

extern "C" char *strdup(const char *text) noexcept {
  if (korvane_failing_strdup::fail) return nullptr;
  const size_t n = std::strlen(text) + 1;
  char *copy = static_cast<char *>(std::malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}
