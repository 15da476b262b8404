// NOTIFY requests from anyone on the LAN: only a well-formed one for a SID
// that a subscription holds (whole and exact) reaches the application;
// everything else gets its status and changes nothing.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/private_network.h"
#include "ctrlpt_harness.h"

namespace {

using ctrlpt_test::Client;
using ctrlpt_test::Grant;
using ctrlpt_test::Library;
using ctrlpt_test::PropertySet;
using ctrlpt_test::Publisher;
using ctrlpt_test::Seen;
using ctrlpt_test::SubscriptionCount;
using gena_test::HttpText;

// Each header fragment ends in its own CRLF, so a test can join fragments in whatever order it
// needs and leave one out without touching the rest.
const char kXml[] = "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n";
const char kNtNts[] = "NT: upnp:event\r\nNTS: upnp:propchange\r\n";

// One table drives the whole test against the same two live subscriptions. The rows run in
// sequence, so a refused row that disturbed a subscription would show up in the later rows or in
// the checks after the loop.
TEST(Notify, EveryCheckHasItsAnswer) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  Library library;
  ASSERT_TRUE(library.ok());
  Client client;
  // The handler picks the SID from the duration asked for, so one publisher can hand out two: 1800
  // gives uuid:pub-a, any other value uuid:pub-b. Both grants last 1800 seconds.
  Publisher publisher([](const HttpText &r) {
    return Grant(r.Header("TIMEOUT") == "Second-1800" ? "uuid:pub-a" : "uuid:pub-b", "Second-1800");
  });
  int timeout = 1800;
  std::string sid_a;
  ASSERT_EQ(UPNP_E_SUCCESS, client.Subscribe(publisher.Url(), &timeout, &sid_a));
  // Subscribe writes the granted duration back into timeout, so it is set afresh here, and to a
  // value other than 1800 so that the handler grants uuid:pub-b.
  timeout = 1700;
  std::string sid_b;
  ASSERT_EQ(UPNP_E_SUCCESS, client.Subscribe(publisher.Url(), &timeout, &sid_b));

  // This is the SID the publisher granted, the one a NOTIFY has to name. sid_a is the local SID
  // given to the application, and the "local SID" row shows that it is refused on the wire.
  const std::string sid = "SID: uuid:pub-a\r\n";
  const std::string seq = "SEQ: 1\r\n";
  const std::string body = PropertySet("on");
  struct Case {
    const char *what;
    std::string headers;
    std::string body;
    int status;
  };
  // Most refused rows spoil one thing in an otherwise good request. A missing or unmatched SID, or
  // an NT or NTS with the wrong value, gives 412; a missing NT or NTS, or a bad SEQ, gives 400.
  // SEQ 99999999999 is past the 32-bit maximum of 4294967295. The last row follows all the
  // refusals and shows that uuid:pub-a still works.
  const std::vector<Case> cases = {
      {"well-formed", kXml + std::string(kNtNts) + sid + seq, body, 200},
      {"other subscription", kXml + std::string(kNtNts) + "SID: uuid:pub-b\r\nSEQ: 7\r\n", body,
       200},
      {"no SID", kXml + std::string(kNtNts) + seq, body, 412},
      {"empty SID", kXml + std::string(kNtNts) + "SID:\r\n" + seq, body, 412},
      {"unknown SID, SEQ 3", kXml + std::string(kNtNts) + "SID: uuid:nobody\r\nSEQ: 3\r\n", body,
       412},
      {"unknown SID, SEQ 0", kXml + std::string(kNtNts) + "SID: uuid:nobody\r\nSEQ: 0\r\n", body,
       412},
      {"SID prefix", kXml + std::string(kNtNts) + "SID: uuid:pub-\r\n" + seq, body, 412},
      {"SID extended", kXml + std::string(kNtNts) + "SID: uuid:pub-aa\r\n" + seq, body, 412},
      {"SID in other case", kXml + std::string(kNtNts) + "SID: UUID:PUB-A\r\n" + seq, body, 412},
      {"local SID", kXml + std::string(kNtNts) + "SID: " + sid_a + "\r\n" + seq, body, 412},
      {"NTS in other case",
       kXml + std::string("NT: upnp:event\r\nNTS: upnp:PropChange\r\n") + sid + seq, body, 412},
      {"NT in other case",
       kXml + std::string("NT: UPNP:event\r\nNTS: upnp:propchange\r\n") + sid + seq, body, 412},
      {"NT other", kXml + std::string("NT: upnp:event2\r\nNTS: upnp:propchange\r\n") + sid + seq,
       body, 412},
      {"no SEQ", kXml + std::string(kNtNts) + sid, body, 400},
      {"no NT", kXml + std::string("NTS: upnp:propchange\r\n") + sid + seq, body, 400},
      {"no NTS", kXml + std::string("NT: upnp:event\r\n") + sid + seq, body, 400},
      {"SEQ not a number", kXml + std::string(kNtNts) + sid + "SEQ: one\r\n", body, 400},
      {"SEQ negative", kXml + std::string(kNtNts) + sid + "SEQ: -1\r\n", body, 400},
      {"SEQ with more", kXml + std::string(kNtNts) + sid + "SEQ: 1 2\r\n", body, 400},
      {"SEQ too large", kXml + std::string(kNtNts) + sid + "SEQ: 99999999999\r\n", body, 400},
      {"SEQ empty", kXml + std::string(kNtNts) + sid + "SEQ:\r\n", body, 400},
      {"no CONTENT-TYPE", std::string(kNtNts) + sid + seq, body, 400},
      {"CONTENT-TYPE text/plain", "CONTENT-TYPE: text/plain\r\n" + std::string(kNtNts) + sid + seq,
       body, 400},
      {"empty body", kXml + std::string(kNtNts) + sid + seq, "", 400},
      {"body not XML", kXml + std::string(kNtNts) + sid + seq, "on", 400},
      {"body cut short", kXml + std::string(kNtNts) + sid + seq, body.substr(0, body.size() / 2),
       400},
      {"body with a NUL", kXml + std::string(kNtNts) + sid + seq,
       body + std::string(1, '\0') + "<x/>", 400},
      {"body beyond the content-length limit", kXml + std::string(kNtNts) + sid + seq,
       "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property><Status>" +
           std::string(20000, 'x') + "</Status></e:property></e:propertyset>",
       413},
      {"well-formed again", kXml + std::string(kNtNts) + sid + "SEQ: 2\r\n", PropertySet("off"),
       200},
  };
  // Counts the rows that expect 200, three in this table, whatever status actually came back.
  size_t delivered = 0;
  for (const Case &c : cases) {
    const HttpText answer = ctrlpt_test::Notify(c.headers, c.body);
    EXPECT_EQ(c.status, answer.status) << c.what;
    if (c.status == 200) ++delivered;
  }
  // The 200 can arrive before the callback has run, so the events have to be waited for before
  // they are read.
  ASSERT_TRUE(client.WaitFor(UPNP_EV_EVENT_RECEIVED, delivered));
  const std::vector<Seen> events = client.Events(UPNP_EV_EVENT_RECEIVED);
  ASSERT_EQ(3u, events.size());
  // Each subscription's events arrive in their order; the two
  // subscriptions' callbacks run on their own workers, in either order.
  std::vector<Seen> of_a, of_b;
  // Everything that is not sid_a lands in of_b, which is why the SID there is compared with sid_b
  // below.
  for (const Seen &e : events) (e.sid == sid_a ? of_a : of_b).push_back(e);
  ASSERT_EQ(2u, of_a.size());
  ASSERT_EQ(1u, of_b.size());
  EXPECT_EQ(1, of_a[0].seq);
  EXPECT_EQ("on", of_a[0].Value());
  // The refused rows for uuid:pub-a were sent between SEQ 1 and SEQ 2, so an event let through
  // from one of them would sit in this place instead.
  EXPECT_EQ(2, of_a[1].seq);
  EXPECT_EQ("off", of_a[1].Value());
  EXPECT_EQ(sid_b, of_b[0].sid);
  EXPECT_EQ(7, of_b[0].seq);
  // Refused requests must not cost a subscription either: both are still recorded.
  EXPECT_EQ(2, SubscriptionCount(client.handle()));
}

TEST(Notify, GarbageNeverReachesTheApplication) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  Library library;
  ASSERT_TRUE(library.ok());
  Client client;
  Publisher publisher([](const HttpText &) { return Grant("uuid:pub-g", "Second-1800"); });
  int timeout = 1800;
  std::string sid;
  ASSERT_EQ(UPNP_E_SUCCESS, client.Subscribe(publisher.Url(), &timeout, &sid));
  // The head stops without the blank line, so each request adds its own headers, framing and
  // terminator.
  const std::string head = "NOTIFY / HTTP/1.1\r\nHOST: 127.0.0.1\r\n";
  // These requests are broken in framing or syntax, which needs the full text written out. The
  // chunk size "zz" is not hexadecimal, and the 21-digit CONTENT-LENGTH does not fit in 64 bits.
  const std::vector<std::string> raw = {
      head + "SID: uuid:pub-g\r\nSEQ: 1\r\n" + kNtNts + kXml + "\r\n",  // no length: 411
      head + "SID: uuid:pub-g\r\nSEQ: 1\r\n" + kNtNts + kXml +
          "TRANSFER-ENCODING: chunked\r\n\r\nzz\r\n",
      head + "SID: uuid:pub-g\r\nSID: uuid:pub-g\r\nSEQ: 1\r\n" + kNtNts + kXml +
          "CONTENT-LENGTH: 4\r\n\r\n<a/>",  // the two SIDs joined: unknown
      "NOTIFY\r\n\r\n",
      "NOTIFY / HTTP/1.1\r\nSID: \x01\x02\xff\r\n\r\n",
      std::string(3000, 'N') + "\r\n\r\n",
      "NOTIFY / HTTP/1.1\r\nSEQ: 0\r\nSID: uuid:pub-g\r\n" + std::string(kNtNts) + kXml +
          "CONTENT-LENGTH: 999999999999999999999\r\n\r\n",
  };
  for (const std::string &r : raw) {
    const HttpText answer = gena_test::Exchange(r);
    // Any error status will do, since the requests fail at different stages. The message is cut to
    // 60 characters because one request is 3000 letters long.
    EXPECT_GE(answer.status, 400) << r.substr(0, 60);
  }
  // A chunked, well-formed NOTIFY is fine.
  const std::string body = PropertySet("chunked");
  // A chunk size is written in hexadecimal without a prefix, so a body of 200 bytes would give
  // "c8". The buffer has room for 15 digits and the terminating NUL.
  char size[16];
  std::snprintf(size, sizeof size, "%zx", body.size());
  // The body goes out as a single chunk: size line, data, CRLF, then the zero-size chunk and blank
  // line that end it.
  const HttpText chunked = gena_test::Exchange(head + "SID: uuid:pub-g\r\nSEQ: 5\r\n" + kNtNts +
                                               kXml + "TRANSFER-ENCODING: chunked\r\n\r\n" + size +
                                               "\r\n" + body + "\r\n0\r\n\r\n");
  EXPECT_EQ(200, chunked.status);
  ASSERT_TRUE(client.WaitFor(UPNP_EV_EVENT_RECEIVED, 1));
  const std::vector<Seen> events = client.Events(UPNP_EV_EVENT_RECEIVED);
  ASSERT_EQ(1u, events.size());
  // SEQ 5 appears in none of the broken requests, so it identifies this event as the chunked one.
  EXPECT_EQ(5, events[0].seq);
  EXPECT_EQ("chunked", events[0].Value());
  // The request named uuid:pub-g, but the application sees the local SID that Subscribe returned.
  EXPECT_EQ(sid, events[0].sid);
}

// The library runs with no client registered, so no SID can match. SEQ 0 is tried as well because
// a first event may be held while a SUBSCRIBE is in flight; with none out, it is refused like the
// other.
TEST(Notify, WithoutAClientEveryEventIsRefused) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  Library library;
  ASSERT_TRUE(library.ok());
  EXPECT_EQ(412, ctrlpt_test::Notify("uuid:pub-x", 1, "x").status);
  EXPECT_EQ(412, ctrlpt_test::Notify("uuid:pub-x", 0, "x").status);
}

}  // namespace
