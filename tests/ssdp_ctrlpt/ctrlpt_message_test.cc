// Advertisements and search responses as crafted datagrams through SSDP
// reception into the control point: which ones reach the client, with what
// record, and which searches each response answers.  No socket is used:
// the searches are registered without being sent.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ctrlpt_harness.h"
#include "ssdp/ssdp_target.h"

namespace {

using ctrlpt_test::Event;
using ctrlpt_test::Log;
using ctrlpt_test::Receive;
using ctrlpt_test::TestClient;

// The searches every response case is matched against, by name.
struct NamedSearch {
  // Handed to SearchByTarget as the cookie, so a result event tells by its cookie which search it
  // answers.
  const char *name;
  const char *target;
};
// The two Light entries differ just by the version, which lets the cases tell a search with a
// version from one without. A new entry also changes the count in SetUp and the expected sets of
// the cases it matches.
const NamedSearch kSearches[] = {
    {"all", "ssdp:all"},
    {"root", "upnp:rootdevice"},
    {"udn", "uuid:light-1"},
    {"light1", "urn:schemas-upnp-org:device:Light:1"},
    {"light", "urn:schemas-upnp-org:device:Light"},
    {"power1", "urn:schemas-upnp-org:service:SwitchPower:1"},
};

// The headers must come with their own CRLF line ends; the CRLF added after them is the empty line
// that closes the message head.
std::string Reply(const std::string &headers, const std::string &status = "200 OK") {
  return "HTTP/1.1 " + status + "\r\n" + headers + "\r\n";
}

// Headers of an acceptable response except USN and ST, which the cases supply. Being a char array,
// it needs a std::string on one side before a literal can be appended with +.
constexpr char kGoodHead[] =
    "CACHE-CONTROL: max-age=1800\r\nDATE: Sat, 01 Jan 2022 00:00:00 GMT\r\nEXT:\r\n"
    "LOCATION: http://10.0.0.7:49152/desc.xml\r\nSERVER: Linux/5 UPnP/1.0 Peer/1\r\n";

// One response and the searches it must answer; an empty set means that the response is dropped.
struct ReplyCase {
  const char *what;
  std::string text;
  std::set<std::string> answered;  // names of kSearches
};

class CtrlptMessages : public ::testing::Test {
 protected:
  // Runs after client_ has been constructed, so the handle, the pools and the timer exist before
  // the first search is registered. A failed assertion here keeps the test body from running.
  void SetUp() override {
    // The cast is there because a cookie is a void pointer; the tests read the name back as const
    // char and do not write through it.
    for (const NamedSearch &s : kSearches)
      ASSERT_EQ(1, SearchByTarget(80, s.target, const_cast<char *>(s.name))) << s.target;
    ASSERT_EQ(6, ctrlpt_test::PendingSearchCount());
  }
  // Names of the searches that received a result since the log was
  // cleared, each once per result.
  static std::multiset<std::string> ResultNames() {
    // A multiset keeps duplicates, so a search answered twice by one response does not compare
    // equal to the expected names.
    std::multiset<std::string> names;
    // The type is tested before the cookie is read as text: advertisement events carry the address
    // of kClientCookie, an int, which is no string.
    for (const Event &e : Log().All())
      if (e.type == UPNP_EV_SEARCH_RESULT) names.insert(static_cast<const char *>(e.cookie));
    return names;
  }
  // GoogleTest builds a new fixture for each test, so each starts with a cleared log and its own
  // searches. The destructor stops the timer and the pools before it frees the searches still
  // pending.
  TestClient client_;
};

// All cases run against the same six searches: an answered search stays pending, which is why
// "all" can be expected again in case after case.
TEST_F(CtrlptMessages, ResponsesAnswerTheSearchesTheirTargetMatches) {
  const std::string usnRoot = "USN: uuid:light-1::upnp:rootdevice\r\n";
  const std::string usnLight = "USN: uuid:light-1::urn:schemas-upnp-org:device:Light:1\r\n";
  // The case "MAX-AGE with blanks" carries no DATE, EXT or SERVER and is still answered, so the
  // shorter heads in the cases after it are not what gets those dropped. In "max-age overflowing"
  // the value 99999999999 is beyond the 2147483647 of a 32-bit int, and the response is dropped
  // rather than delivered with a wrapped or clamped age.
  const std::vector<ReplyCase> cases = {
      {"root device", Reply(kGoodHead + usnRoot + "ST: upnp:rootdevice\r\n"), {"all", "root"}},
      {"udn",
       Reply(std::string(kGoodHead) + "USN: uuid:light-1\r\nST: uuid:light-1\r\n"),
       {"all", "udn"}},
      // The UDN is compared over the length of the ST value.
      {"longer udn",
       Reply(std::string(kGoodHead) + "USN: uuid:light-10\r\nST: uuid:light-10\r\n"),
       {"all"}},
      {"device type",
       Reply(kGoodHead + usnLight + "ST: urn:schemas-upnp-org:device:Light:1\r\n"),
       {"all", "light1", "light"}},
      // Types agree over the shorter length: the search without a version
      // takes any version, the one for version 1 not version 2.
      {"device type version 2",
       Reply(std::string(kGoodHead) + "USN: uuid:light-1::urn:schemas-upnp-org:device:Light:2\r\n"
                                      "ST: urn:schemas-upnp-org:device:Light:2\r\n"),
       {"all", "light"}},
      {"service type",
       Reply(std::string(kGoodHead) +
             "USN: uuid:light-1::urn:schemas-upnp-org:service:SwitchPower:1\r\n"
             "ST: urn:schemas-upnp-org:service:SwitchPower:1\r\n"),
       {"all", "power1"}},
      {"MAX-AGE with blanks",
       Reply("CACHE-CONTROL: MAX-AGE = 1800\r\nLOCATION: http://h/d.xml\r\n" + usnRoot +
             "ST: upnp:rootdevice\r\n"),
       {"all", "root"}},
      {"no LOCATION",
       Reply("CACHE-CONTROL: max-age=1800\r\n" + usnRoot + "ST: upnp:rootdevice\r\n"),
       {}},
      {"max-age 0",
       Reply("CACHE-CONTROL: max-age=0\r\nLOCATION: http://h/d.xml\r\n" + usnRoot +
             "ST: upnp:rootdevice\r\n"),
       {}},
      {"no CACHE-CONTROL",
       Reply("LOCATION: http://h/d.xml\r\n" + usnRoot + "ST: upnp:rootdevice\r\n"),
       {}},
      {"two directives",
       Reply("CACHE-CONTROL: no-cache, max-age=1800\r\nLOCATION: http://h/d.xml\r\n" + usnRoot +
             "ST: upnp:rootdevice\r\n"),
       {}},
      {"max-age overflowing",
       Reply("CACHE-CONTROL: max-age=99999999999\r\nLOCATION: http://h/d.xml\r\n" + usnRoot +
             "ST: upnp:rootdevice\r\n"),
       {}},
      {"status 404", Reply(kGoodHead + usnRoot + "ST: upnp:rootdevice\r\n", "404 Not Found"), {}},
      {"no USN", Reply(std::string(kGoodHead) + "ST: upnp:rootdevice\r\n"), {}},
      {"USN not understood",
       Reply(std::string(kGoodHead) + "USN: light\r\nST: upnp:rootdevice\r\n"),
       {}},
      {"no ST", Reply(kGoodHead + usnRoot), {}},
      {"ST not understood", Reply(kGoodHead + usnRoot + "ST: nothing-known\r\n"), {}},
  };
  for (const ReplyCase &c : cases) {
    // Without this the results of the case before would be counted again.
    Log().Clear();
    Receive(c.text, true);
    // Results are delivered by jobs on the receive pool. Reading the log before they have run
    // could miss results, and the cases that expect none would pass without proof.
    ASSERT_TRUE(ctrlpt_test::DrainReceivePool());
    const std::multiset<std::string> got = ResultNames();
    // The expected set is widened to a multiset in which each name occurs once, so both a missing
    // and a repeated result fail.
    EXPECT_EQ(std::multiset<std::string>(c.answered.begin(), c.answered.end()), got) << c.what;
    // ResultNames skips other event types, so this catches a response that was raised as an
    // advertisement or any other event.
    for (const Event &e : Log().All()) EXPECT_EQ(UPNP_EV_SEARCH_RESULT, e.type) << c.what;
  }
}

TEST_F(CtrlptMessages, SearchResultCarriesTheResponseFields) {
  // A service type matches two of the searches, "all" and "power1", hence the two events below.
  Receive(Reply(std::string(kGoodHead) +
                "USN: uuid:light-1::urn:schemas-upnp-org:service:SwitchPower:1\r\n"
                "ST: urn:schemas-upnp-org:service:SwitchPower:1\r\n"),
          true);
  ASSERT_TRUE(ctrlpt_test::DrainReceivePool());
  const std::vector<Event> events = Log().All();
  ASSERT_EQ(2u, events.size());
  for (const Event &e : events) {
    // The log copies the record inside the callback, so the fields can still be examined here
    // after the callback has returned.
    ASSERT_TRUE(e.hasRecord);
    const DiscoveryRecord &r = e.record;
    EXPECT_EQ(0, r.ErrCode);
    EXPECT_EQ(1800, r.MaxAge);
    EXPECT_STREQ("uuid:light-1", r.DeviceUdn);
    // The target names a service, so the device type stays empty and the whole URN, with its
    // version, is in ServiceType; ServiceVersion is empty too.
    EXPECT_STREQ("", r.DeviceType);
    EXPECT_STREQ("urn:schemas-upnp-org:service:SwitchPower:1", r.ServiceType);
    EXPECT_STREQ("", r.ServiceVersion);
    EXPECT_STREQ("http://10.0.0.7:49152/desc.xml", r.Location);
    EXPECT_STREQ("Linux/5 UPnP/1.0 Peer/1", r.Server);
    EXPECT_STREQ("Sat, 01 Jan 2022 00:00:00 GMT", r.Date);
    EXPECT_STREQ("", r.Ext);
    // The address is the one Receive put into the datagram, which shows that the sender is passed
    // through to the record.
    const auto *from = reinterpret_cast<const sockaddr_in *>(&r.SourceAddress);
    EXPECT_EQ(AF_INET, from->sin_family);
    EXPECT_EQ(htons(1900), from->sin_port);
    char text[INET_ADDRSTRLEN];
    EXPECT_STREQ("10.0.0.7", inet_ntop(AF_INET, &from->sin_addr, text, sizeof text));
  }
  // Collected as a set because the order of the two results is not part of the check. With two
  // events in all, two different cookies mean one result for each search.
  std::set<std::string> cookies;
  for (const Event &e : events) cookies.insert(static_cast<const char *>(e.cookie));
  EXPECT_EQ((std::set<std::string>{"all", "power1"}), cookies);
}

// The defaults serve the cases that expect no event, which end after the expected type.
struct NotifyCase {
  const char *what;
  std::string text;
  int expected;  // event type, or -1 for none
  // For a byebye without CACHE-CONTROL the expected value is -1, which keeps it apart from a
  // max-age of 0 that was really sent.
  int maxAge = 0;
  const char *location = "";
  const char *udn = "";
  const char *deviceType = "";
  const char *serviceType = "";
};

// As in Reply, the headers bring their own line ends and the last CRLF closes the head.
std::string Notify(const std::string &headers) {
  return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n" + headers + "\r\n";
}

TEST_F(CtrlptMessages, AdvertisementsReachTheClientAtOnce) {
  const std::string loc = "LOCATION: http://10.0.0.7:49152/desc.xml\r\n";
  const std::string age = "CACHE-CONTROL: max-age=1800\r\n";
  const std::string root = "NT: upnp:rootdevice\r\nUSN: uuid:light-1::upnp:rootdevice\r\n";
  const std::string alive = "NTS: ssdp:alive\r\n";
  const std::string bye = "NTS: ssdp:byebye\r\n";
  // The cases hold pointers from L.c_str(), so this string must outlive them and stay unchanged.
  const std::string L = "http://10.0.0.7:49152/desc.xml";
  // A byebye needs no LOCATION or CACHE-CONTROL, but a CACHE-CONTROL that is present must be
  // understood: max-age=0 passes with MaxAge 0, while no-cache drops the message. An alive with
  // max-age=0 is dropped.
  const std::vector<NotifyCase> cases = {
      {"alive", Notify(age + loc + root + alive), UPNP_EV_ADVERTISEMENT_ALIVE, 1800, L.c_str(),
       "uuid:light-1", "", ""},
      {"alive device type",
       Notify(age + loc +
              "NT: urn:schemas-upnp-org:device:Light:1\r\n"
              "USN: uuid:light-1::urn:schemas-upnp-org:device:Light:1\r\n" +
              alive),
       UPNP_EV_ADVERTISEMENT_ALIVE, 1800, L.c_str(), "uuid:light-1",
       "urn:schemas-upnp-org:device:Light:1", ""},
      {"alive service type",
       Notify(age + loc +
              "NT: urn:schemas-upnp-org:service:SwitchPower:1\r\n"
              "USN: uuid:light-1::urn:schemas-upnp-org:service:SwitchPower:1\r\n" +
              alive),
       UPNP_EV_ADVERTISEMENT_ALIVE, 1800, L.c_str(), "uuid:light-1", "",
       "urn:schemas-upnp-org:service:SwitchPower:1"},
      {"alive MAX-AGE with blanks",
       Notify("CACHE-CONTROL: MAX-AGE = 1800\r\n" + loc + root + alive),
       UPNP_EV_ADVERTISEMENT_ALIVE, 1800, L.c_str(), "uuid:light-1", "", ""},
      {"alive two directives",
       Notify("CACHE-CONTROL: no-cache, max-age=1800\r\n" + loc + root + alive), -1},
      {"alive trailing text", Notify("CACHE-CONTROL: max-age=1800 x\r\n" + loc + root + alive), -1},
      {"alive without LOCATION", Notify(age + root + alive), -1},
      {"alive max-age 0", Notify("CACHE-CONTROL: max-age=0\r\n" + loc + root + alive), -1},
      {"alive without CACHE-CONTROL", Notify(loc + root + alive), -1},
      {"alive without NT", Notify(age + loc + "USN: uuid:light-1::upnp:rootdevice\r\n" + alive),
       -1},
      {"alive without USN", Notify(age + loc + "NT: upnp:rootdevice\r\n" + alive), -1},
      {"alive NT not understood", Notify(age + loc + "NT: light\r\nUSN: uuid:light-1\r\n" + alive),
       -1},
      {"NTS in another case", Notify(age + loc + root + "NTS: ssdp:Alive\r\n"), -1},
      {"NTS update", Notify(age + loc + root + "NTS: ssdp:update\r\n"), -1},
      {"no NTS", Notify(age + loc + root), -1},
      {"byebye bare", Notify(root + bye), UPNP_EV_ADVERTISEMENT_BYEBYE, -1, "", "uuid:light-1", "",
       ""},
      {"byebye with the alive headers", Notify(age + loc + root + bye),
       UPNP_EV_ADVERTISEMENT_BYEBYE, 1800, L.c_str(), "uuid:light-1", "", ""},
      {"byebye with max-age 0", Notify("CACHE-CONTROL: max-age=0\r\n" + root + bye),
       UPNP_EV_ADVERTISEMENT_BYEBYE, 0, "", "uuid:light-1", "", ""},
      {"byebye with a bad CACHE-CONTROL", Notify("CACHE-CONTROL: no-cache\r\n" + root + bye), -1},
      {"byebye without USN", Notify("NT: upnp:rootdevice\r\n" + bye), -1},
  };
  for (const NotifyCase &c : cases) {
    Log().Clear();
    Receive(c.text, false);
    const std::vector<Event> events = Log().All();  // raised before Receive returned
    if (c.expected < 0) {
      EXPECT_TRUE(events.empty()) << c.what;
      continue;
    }
    // Fatal, because events[0] is read next.
    ASSERT_EQ(1u, events.size()) << c.what;
    const Event &e = events[0];
    EXPECT_EQ(c.expected, e.type) << c.what;
    // Advertisements carry the cookie given at registration, not that of a search.
    EXPECT_EQ(&TestClient::kClientCookie, e.cookie) << c.what;
    EXPECT_EQ(c.maxAge, e.record.MaxAge) << c.what;
    EXPECT_STREQ(c.location, e.record.Location) << c.what;
    EXPECT_STREQ(c.udn, e.record.DeviceUdn) << c.what;
    EXPECT_STREQ(c.deviceType, e.record.DeviceType) << c.what;
    EXPECT_STREQ(c.serviceType, e.record.ServiceType) << c.what;
  }
  // Advertisements answer no search.
  ASSERT_TRUE(ctrlpt_test::DrainReceivePool());
  EXPECT_TRUE(ResultNames().empty());
}

// Texts from the network are cut to the 179 characters of the record's
// fields, whatever their length in the datagram.
TEST_F(CtrlptMessages, LongTextsAreCutTo179Characters) {
  // With the prefix this is 405 characters, of which "uuid:" and 174 of the letters remain after
  // the cut.
  const std::string longUuid = "uuid:" + std::string(400, 'u');
  const std::string longLocation = "http://10.0.0.7/" + std::string(600, 'l');
  const std::string longServer(900, 's');
  // The prefix has 28 characters, so the cut keeps 151 of the letters and loses the ":1" at the
  // end.
  const std::string longType = "urn:schemas-upnp-org:device:" + std::string(300, 't') + ":1";
  Receive(Notify("CACHE-CONTROL: max-age=60\r\nLOCATION: " + longLocation +
                 "\r\nSERVER: " + longServer + "\r\nDATE: " + std::string(500, 'd') +
                 "\r\nEXT: " + std::string(300, 'e') + "\r\nNT: " + longType +
                 "\r\nUSN: " + longUuid + "::" + longType + "\r\nNTS: ssdp:alive\r\n"),
          false);
  // The same as a search response, with USER-AGENT in place of SERVER.
  Receive(Reply("CACHE-CONTROL: max-age=60\r\nLOCATION: " + longLocation +
                "\r\nUSER-AGENT: " + longServer + "\r\nUSN: " + longUuid + "::" + longType +
                "\r\nST: " + longType + "\r\n"),
          true);
  ASSERT_TRUE(ctrlpt_test::DrainReceivePool());
  const std::vector<Event> events = Log().All();
  // The alive, and the result for "all" (the long type is no Light).
  ASSERT_EQ(2u, events.size());
  for (const Event &e : events) {
    const DiscoveryRecord &r = e.record;
    EXPECT_EQ(longLocation.substr(0, 179), r.Location);
    EXPECT_EQ(longServer.substr(0, 179), r.Server);
    EXPECT_EQ(longUuid.substr(0, 179), r.DeviceUdn);
    EXPECT_EQ(longType.substr(0, 179), r.DeviceType);
    // The response above has neither DATE nor EXT, so these two fields are compared for the alive
    // alone.
    if (e.type == UPNP_EV_ADVERTISEMENT_ALIVE) {
      EXPECT_EQ(std::string(179, 'd'), r.Date);
      EXPECT_EQ(std::string(179, 'e'), r.Ext);
    }
  }
}

TEST(CtrlptWithoutClient, MessagesAreDroppedAndTimeOutsOnlyFreed) {
  // The pools and the timer run, but no client is in the handle table. The fixture is not used
  // because its SetUp needs a registered client.
  TestClient client(false);
  Receive(Notify("CACHE-CONTROL: max-age=1800\r\nLOCATION: http://h/d.xml\r\n"
                 "NT: upnp:rootdevice\r\nUSN: uuid:a::upnp:rootdevice\r\nNTS: ssdp:alive\r\n"),
          false);
  Receive(Reply(std::string(kGoodHead) + "USN: uuid:a::upnp:rootdevice\r\nST: upnp:rootdevice\r\n"),
          true);
  // Without a client the search is refused with an error instead of being registered.
  EXPECT_EQ(UPNP_E_INTERNAL_ERROR, SearchByTarget(2, "ssdp:all", nullptr));
  // A time-out firing without a client frees its argument and says nothing.
  int *id = static_cast<int *>(malloc(sizeof(int)));
  *id = 12345;
  // Called directly on this thread instead of through the timer. The job takes over the
  // allocation, so it must not be freed here as well.
  SsdpSearchTimeoutJob(id);
  ASSERT_TRUE(ctrlpt_test::DrainReceivePool());
  EXPECT_TRUE(Log().All().empty());
}

}  // namespace

namespace {

// A flood of responses while the application's callback is slow: the
// results wait as jobs of the receive pool, whose queue holds at most 100;
// every further result is dropped (and freed) instead of queued, so memory
// stays bounded whatever the senders do.
TEST_F(CtrlptMessages, FloodOfResponsesIsBoundedByTheReceivePool) {
  const std::string reply = Reply(std::string(kGoodHead) +
                                  "USN: uuid:light-1::upnp:rootdevice\r\nST: upnp:rootdevice\r\n");
  // Must come before the first response; otherwise the worker could finish callbacks before the
  // queue has filled.
  Log().Hold(true);
  Receive(reply, true);  // two results: the first one blocks the only worker
  // Once the worker is inside the callback, one result is running and one is queued, which makes
  // the counts below exact.
  ASSERT_TRUE(Log().WaitForHeldCallback());
  // These add 2000 results to the 2 before: of 2002, one is running, 100 fit in the queue and 1901
  // are refused.
  for (int i = 0; i < 1000; ++i) Receive(reply, true);
  ThreadPoolStats stats;
  ASSERT_EQ(0, ThreadPoolGetStats(&RecvThreadPool, &stats));
  // The limit applies to the three priorities together, and the job that is running is not counted
  // as pending.
  EXPECT_EQ(100, stats.pendingHigh + stats.pendingMed + stats.pendingLow);
  // Must precede the drain: its marker job cannot enter the full queue while the worker is held.
  Log().Hold(false);
  ASSERT_TRUE(ctrlpt_test::DrainReceivePool());
  // One running and 100 queued; the other 1901 were dropped.
  EXPECT_EQ(101u, ResultNames().size());
}

}  // namespace
