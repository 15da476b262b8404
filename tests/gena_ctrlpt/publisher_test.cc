// The control point against scripted publishers: what the SUBSCRIBE,
// renewal and UNSUBSCRIBE requests say, automatic renewal and its failure,
// answers that are refused, broken, slow or missing, and subscriptions to a
// slow and a fast publisher at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/private_network.h"
#include "ctrlpt_harness.h"
#include "gena/gena_subscribe_gate.h"

namespace {

using ctrlpt_test::Client;
using ctrlpt_test::Eventually;
using ctrlpt_test::Grant;
using ctrlpt_test::Latch;
using ctrlpt_test::Library;
using ctrlpt_test::Publisher;
using ctrlpt_test::RenewEventIdOf;
using ctrlpt_test::Seen;
using ctrlpt_test::Status;
using ctrlpt_test::SubscriptionCount;
using gena_test::HttpText;

std::string OwnCallback() {
  return "<http://127.0.0.1:" + std::to_string(UpnpGetServerPort()) + "/>";
}

TEST(Publisher, NewSubscriptionRequestsAndGrants) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  Library library;
  ASSERT_TRUE(library.ok());
  Client client;
  struct Case {
    int asked;
    const char *expectTimeout;  // the TIMEOUT line of the request
    const char *grant;          // the publisher's TIMEOUT answer
    int granted;
    bool renewal;  // a renewal job is pending afterwards
  };
  const Case cases[] = {
      {5, "Second-15", "Second-15", 15, true},
      {0, "Second-15", "Second-15", 15, true},
      {15, "Second-15", "Second-15", 15, true},
      {1800, "Second-1800", "Second-1800", 1800, true},
      {-1, "Second-infinite", "Second-infinite", -1, false},
      {-1, "Second-infinite", "second-INFINITE", -1, false},
      {300, "Second-300", "SECOND-30", 30, true},
      {300, "Second-300", "Second-0", 0, true},
  };
  for (const Case &c : cases) {
    Publisher publisher([&](const HttpText &) { return Grant("uuid:pub-x", c.grant); });
    int timeout = c.asked;
    std::string sid;
    ASSERT_EQ(UPNP_E_SUCCESS, client.Subscribe(publisher.Url("/ev?s=1"), &timeout, &sid))
        << c.grant;
    EXPECT_EQ(c.granted, timeout) << c.grant;
    EXPECT_EQ(c.renewal, RenewEventIdOf(client.handle(), sid) >= 0) << c.grant;
    const std::vector<HttpText> requests = publisher.Requests();
    ASSERT_EQ(1u, requests.size());
    const HttpText &r = requests[0];
    EXPECT_EQ("SUBSCRIBE /ev?s=1 HTTP/1.1", r.firstLine);
    EXPECT_EQ("127.0.0.1:" + std::to_string(publisher.port()), r.Header("HOST"));
    EXPECT_EQ(OwnCallback(), r.Header("CALLBACK"));
    EXPECT_EQ("upnp:event", r.Header("NT"));
    EXPECT_EQ(c.expectTimeout, r.Header("TIMEOUT"));
    EXPECT_FALSE(r.Has("SID"));
    EXPECT_EQ(UPNP_E_SUCCESS, client.Unsubscribe(sid)) << c.grant;
  }
  EXPECT_EQ(0, SubscriptionCount(client.handle()));
}

TEST(Publisher, RefusedAndBrokenAnswersCostAResultCode) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  Library library;
  ASSERT_TRUE(library.ok());
  Client client;
  const int previous = GenaSetExchangeTimeout(2);
  struct Case {
    const char *what;
    std::string answer;
    int expect;  // 0: any failure
  };
  const Case cases[] = {
      {"status 412", Status(412), UPNP_E_SUBSCRIBE_UNACCEPTED},
      {"status 500", Status(500), UPNP_E_SUBSCRIBE_UNACCEPTED},
      {"no SID", "HTTP/1.1 200 OK\r\nTIMEOUT: Second-100\r\nCONTENT-LENGTH: 0\r\n\r\n",
       UPNP_E_BAD_RESPONSE},
      {"empty SID", "HTTP/1.1 200 OK\r\nSID:\r\nTIMEOUT: Second-100\r\nCONTENT-LENGTH: 0\r\n\r\n",
       UPNP_E_BAD_RESPONSE},
      {"no TIMEOUT", "HTTP/1.1 200 OK\r\nSID: uuid:a\r\nCONTENT-LENGTH: 0\r\n\r\n",
       UPNP_E_BAD_RESPONSE},
      {"TIMEOUT in minutes", Grant("uuid:a", "Minute-5"), UPNP_E_BAD_RESPONSE},
      {"TIMEOUT negative", Grant("uuid:a", "Second--5"), UPNP_E_BAD_RESPONSE},
      {"TIMEOUT trailing text", Grant("uuid:a", "Second-5 x"), UPNP_E_BAD_RESPONSE},
      {"TIMEOUT overflowing", Grant("uuid:a", "Second-99999999999"), UPNP_E_BAD_RESPONSE},
      {"not HTTP", "hello there\r\n\r\n", 0},
      {"closed without answer", "", 0},
      {"head beyond the limit", Grant("uuid:" + std::string(100000, 'x'), "Second-100"),
       UPNP_E_BAD_HTTPMSG},
  };
  for (const Case &c : cases) {
    Publisher publisher([&](const HttpText &) { return c.answer; });
    int timeout = 300;
    std::string sid = "stale";
    const int rc = client.Subscribe(publisher.Url(), &timeout, &sid);
    if (c.expect != 0)
      EXPECT_EQ(c.expect, rc) << c.what;
    else
      EXPECT_LT(rc, 0) << c.what;
    EXPECT_EQ("", sid) << c.what;
    EXPECT_EQ(300, timeout) << c.what;
  }

  // A publisher that never answers costs the exchange budget and a result.
  Latch never;
  {
    Publisher silent([&](const HttpText &) {
      never.Wait();
      return std::string();
    });
    int timeout = 300;
    std::string sid;
    EXPECT_EQ(UPNP_E_TIMEDOUT, client.Subscribe(silent.Url(), &timeout, &sid));
    never.Open();
  }
  // Nobody listening, and URLs that cannot be used.
  {
    Publisher gone([](const HttpText &) { return std::string(); });
    const std::string url = gone.Url();
    gone.Stop();
    int timeout = 300;
    std::string sid;
    EXPECT_EQ(UPNP_E_SOCKET_CONNECT, client.Subscribe(url, &timeout, &sid));
  }
  for (const char *url : {"", "ftp://127.0.0.1/x", "http://", "127.0.0.1:80/x"}) {
    int timeout = 300;
    std::string sid;
    EXPECT_EQ(UPNP_E_INVALID_URL, client.Subscribe(url, &timeout, &sid)) << url;
  }
  EXPECT_EQ(0, SubscriptionCount(client.handle()));
  GenaSetExchangeTimeout(previous);
}

// A publisher granting Second-2 at every grant, with a new SID each time
// until stableFrom; renewals from grant refuseFrom on get 412, new
// subscriptions from grant refuseNewFrom on get 500.  UNSUBSCRIBE gets 200.
struct RenewingPublisher {
  std::mutex mutex;
  int grants = 0;
  int stableFrom = 1 << 30;
  int refuseFrom = 1 << 30;
  int refuseNewFrom = 1 << 30;
  std::string Answer(const HttpText &r) {
    if (r.firstLine.compare(0, 11, "UNSUBSCRIBE") == 0) return Status(200);
    std::lock_guard<std::mutex> lock(mutex);
    if (r.Has("SID") && grants >= refuseFrom) return Status(412);
    if (!r.Has("SID") && grants >= refuseNewFrom) return Status(500);
    const int n = grants++;
    return Grant(n >= stableFrom ? "uuid:pub-stable" : "uuid:pub-" + std::to_string(n), "Second-2");
  }
};

TEST(Publisher, AutomaticRenewalBeforeExpiry) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  Library library;
  ASSERT_TRUE(library.ok());
  Client client;
  RenewingPublisher script;
  script.stableFrom = 3;
  Publisher publisher([&](const HttpText &r) { return script.Answer(r); });
  int timeout = 1800;
  std::string sid;
  ASSERT_EQ(UPNP_E_SUCCESS, client.Subscribe(publisher.Url(), &timeout, &sid));
  EXPECT_EQ(2, timeout);
  ASSERT_TRUE(publisher.WaitForRequests(3));

  const std::vector<HttpText> requests = publisher.Requests();
  for (size_t i = 1; i < 3; ++i) {
    const HttpText &r = requests[i];
    EXPECT_EQ("SUBSCRIBE /event HTTP/1.1", r.firstLine);
    // Each renewal names the SID of the grant before it, asks for the
    // granted duration (raised to the minimum) and carries no CALLBACK.
    EXPECT_EQ("uuid:pub-" + std::to_string(i - 1), r.Header("SID"));
    EXPECT_EQ("Second-15", r.Header("TIMEOUT"));
    EXPECT_FALSE(r.Has("CALLBACK"));
    EXPECT_FALSE(r.Has("NT"));
  }
  // Once the newest publisher SID is recorded its events reach the local
  // SID, which never changed; an old publisher SID is refused.
  EXPECT_TRUE(
      Eventually([] { return ctrlpt_test::Notify("uuid:pub-stable", 1, "a").status == 200; }));
  ASSERT_TRUE(client.WaitFor(UPNP_EV_EVENT_RECEIVED, 1));
  EXPECT_EQ(sid, client.Events(UPNP_EV_EVENT_RECEIVED)[0].sid);
  EXPECT_EQ(412, ctrlpt_test::Notify("uuid:pub-0", 2, "b").status);
  EXPECT_GE(RenewEventIdOf(client.handle(), sid), 0);
  EXPECT_EQ(UPNP_E_SUCCESS, client.Unsubscribe(sid));
  EXPECT_EQ(0u, client.Count(UPNP_EV_AUTORENEWAL_FAILED));
}

TEST(Publisher, FailedAutomaticRenewalRaisesEventAndDropsTheSubscription) {
  // The renewal is answered 412 and the fresh subscription that follows is
  // refused too: the subscription is gone.
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  Library library;
  ASSERT_TRUE(library.ok());
  Client client;
  RenewingPublisher script;
  script.refuseFrom = 1;  // the first grant only
  script.refuseNewFrom = 1;
  Publisher publisher([&](const HttpText &r) { return script.Answer(r); });
  int timeout = 1800;
  std::string sid;
  ASSERT_EQ(UPNP_E_SUCCESS, client.Subscribe(publisher.Url(), &timeout, &sid));
  EXPECT_EQ(2, timeout);

  ASSERT_TRUE(client.WaitFor(UPNP_EV_AUTORENEWAL_FAILED, 1));
  const Seen failed = client.Events(UPNP_EV_AUTORENEWAL_FAILED)[0];
  EXPECT_EQ(sid, failed.sid);
  EXPECT_EQ(UPNP_E_SUBSCRIBE_UNACCEPTED, failed.errCode);
  EXPECT_EQ(publisher.Url(), failed.url);
  EXPECT_EQ(2, failed.timeOut);
  EXPECT_EQ(0, SubscriptionCount(client.handle()));
  EXPECT_EQ(UPNP_E_INVALID_SID, client.Unsubscribe(sid));
  // The renewal and the fresh subscription were the last requests: a
  // refusal is not tried again.
  const std::vector<HttpText> requests = publisher.Requests();
  ASSERT_EQ(3u, requests.size());
  EXPECT_EQ("uuid:pub-0", requests[1].Header("SID"));
  EXPECT_FALSE(requests[2].Has("SID"));
  EXPECT_EQ(OwnCallback(), requests[2].Header("CALLBACK"));
  EXPECT_EQ(412, ctrlpt_test::Notify("uuid:pub-0", 1, "x").status);
  EXPECT_EQ(1u, client.Count(UPNP_EV_AUTORENEWAL_FAILED));
  EXPECT_EQ(0u, client.Count(UPNP_EV_EVENT_RECEIVED));
}

TEST(Publisher, AutomaticRenewalThePublisherForgotOrThatRanOutSubscribesAfresh) {
  // Two publishers with 2-second grants: one answers the renewal 412 (it no
  // longer knows the SID), the other closes every renewal's connection
  // until the grant is over.  Each then gets a fresh SUBSCRIBE (CALLBACK and
  // NT, no SID) and grants a new SID; the subscription keeps its local SID,
  // the new SID's events reach it in order from SEQ 0 (the first one
  // overtaking the answer to the fresh SUBSCRIBE), the old SID's are
  // refused, and the application sees nothing but the events.
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  Library library;
  ASSERT_TRUE(library.ok());
  Client client;
  struct Script {
    Script(std::string n, std::string r, bool o) : name(n), renewalAnswer(r), overtake(o) {}
    std::string name;
    std::string renewalAnswer;  // empty: the connection is closed
    bool overtake;              // the first event comes before the fresh grant
    std::mutex mutex;
    int fresh = 0;
    int firstEventStatus = 0;
    std::thread firstEvent;
  };
  Script scripts[] = {{"forgot", Status(412), true}, {"ranout", "", false}};
  std::vector<std::unique_ptr<Publisher>> publishers;
  for (Script &script : scripts) {
    publishers.push_back(std::make_unique<Publisher>([&](const HttpText &r) -> std::string {
      if (r.firstLine.compare(0, 11, "UNSUBSCRIBE") == 0) return Status(200);
      if (r.Has("SID")) return script.renewalAnswer;
      int n;
      {
        std::lock_guard<std::mutex> lock(script.mutex);
        n = script.fresh++;
      }
      if (n == 0) return Grant("uuid:" + script.name + "-old", "Second-2");
      const std::string fresh = "uuid:" + script.name + "-new";
      if (n == 1 && script.overtake) {
        {
          std::lock_guard<std::mutex> lock(script.mutex);
          script.firstEvent = std::thread([&script, fresh] {
            script.firstEventStatus = ctrlpt_test::Notify(fresh, 0, "first").status;
          });
        }
        EXPECT_TRUE(Eventually([] { return GenaInitialEventWaiters() == 1; }));
      }
      return Grant(fresh, "Second-1800");
    }));
  }
  std::vector<std::string> sids;
  for (auto &publisher : publishers) {
    int timeout = 15;
    std::string sid;
    ASSERT_EQ(UPNP_E_SUCCESS, client.Subscribe(publisher->Url(), &timeout, &sid));
    EXPECT_EQ(2, timeout);
    sids.push_back(sid);
  }
  for (size_t i = 0; i < publishers.size(); ++i) {
    Script &script = scripts[i];
    const std::string fresh = "uuid:" + script.name + "-new";
    if (script.overtake) {
      // The first event is answered (and queued) before the second is sent.
      std::thread first;
      ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(script.mutex);
        first.swap(script.firstEvent);
        return first.joinable();
      })) << script.name
          << ": no fresh subscription";
      first.join();
      EXPECT_EQ(200, script.firstEventStatus) << script.name;
      EXPECT_EQ(200, ctrlpt_test::Notify(fresh, 1, "second").status) << script.name;
    } else {
      ASSERT_TRUE(Eventually([&] { return ctrlpt_test::Notify(fresh, 1, "second").status == 200; }))
          << script.name << ": no fresh subscription";
    }
    EXPECT_EQ(412, ctrlpt_test::Notify("uuid:" + script.name + "-old", 5, "stale").status);
    const std::vector<HttpText> requests = publishers[i]->Requests();
    const HttpText &last = requests.back();
    EXPECT_FALSE(last.Has("SID")) << script.name;
    EXPECT_EQ(OwnCallback(), last.Header("CALLBACK")) << script.name;
    EXPECT_EQ("upnp:event", last.Header("NT")) << script.name;
    EXPECT_EQ("Second-15", last.Header("TIMEOUT")) << script.name;
    EXPECT_GE(RenewEventIdOf(client.handle(), sids[i]), 0) << script.name;
  }
  ASSERT_TRUE(client.WaitFor(UPNP_EV_EVENT_RECEIVED, 3));
  const std::vector<Seen> events = client.Events(UPNP_EV_EVENT_RECEIVED);
  std::vector<std::string> forgot;
  std::vector<std::string> ranout;
  for (const Seen &e : events) {
    ASSERT_TRUE(e.sid == sids[0] || e.sid == sids[1]) << e.sid;
    (e.sid == sids[0] ? forgot : ranout).push_back(std::to_string(e.seq) + ":" + e.Value());
  }
  EXPECT_EQ((std::vector<std::string>{"0:first", "1:second"}), forgot);
  EXPECT_EQ((std::vector<std::string>{"1:second"}), ranout);
  EXPECT_EQ(0u, client.Count(UPNP_EV_AUTORENEWAL_FAILED));
  EXPECT_EQ(2, SubscriptionCount(client.handle()));
  for (const std::string &sid : sids) EXPECT_EQ(UPNP_E_SUCCESS, client.Unsubscribe(sid));
  // Every callback was an event: a re-subscription is not announced.
  for (int type = UPNP_EV_ACTION_REQUEST; type <= UPNP_EV_SUBSCRIPTION_EXPIRED; ++type)
    if (type != UPNP_EV_EVENT_RECEIVED) {
      EXPECT_EQ(0u, client.Count(type)) << type;
    }
}

TEST(Publisher, AutomaticRenewalThatFailsOnceIsTriedAgainAndTheSubscriptionLives) {
  // Three publishers, each failing the first renewal in its own way: the
  // connection closed without an answer, a busy 503, a 408.  Each renewal
  // is tried again before the grant runs out, the second attempt is
  // granted, and the subscription lives on: no UPNP_EV_AUTORENEWAL_FAILED,
  // the new publisher SID's events arrive.
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  Library library;
  ASSERT_TRUE(library.ok());
  Client client;
  enum Failure { kClosed, kBusy, kRequestTimeout };
  struct Script {
    Script(Failure f, const char *n) : failure(f), name(n) {}
    Failure failure;
    std::string name;
    std::mutex mutex;
    int renewals = 0;
  };
  Script scripts[] = {{kClosed, "closed"}, {kBusy, "busy"}, {kRequestTimeout, "timeout"}};
  std::vector<std::unique_ptr<Publisher>> publishers;
  for (Script &script : scripts) {
    publishers.push_back(std::make_unique<Publisher>([&](const HttpText &r) -> std::string {
      if (r.firstLine.compare(0, 11, "UNSUBSCRIBE") == 0) return Status(200);
      if (!r.Has("SID")) return Grant("uuid:" + script.name + "-0", "Second-20");
      int n;
      {
        std::lock_guard<std::mutex> lock(script.mutex);
        n = script.renewals++;
      }
      if (n > 0) return Grant("uuid:" + script.name + "-renewed", "Second-1800");
      switch (script.failure) {
        case kClosed:
          return "";
        case kBusy:
          return "HTTP/1.1 503 Service Unavailable\r\nCONTENT-LENGTH: 0\r\n\r\n";
        case kRequestTimeout:
          return Status(408);
      }
      return "";
    }));
  }
  std::vector<std::string> sids;
  for (auto &publisher : publishers) {
    int timeout = 20;
    std::string sid;
    ASSERT_EQ(UPNP_E_SUCCESS, client.Subscribe(publisher->Url(), &timeout, &sid));
    EXPECT_EQ(20, timeout);
    sids.push_back(sid);
  }
  for (Script &script : scripts) {
    const std::string renewed = "uuid:" + script.name + "-renewed";
    EXPECT_TRUE(Eventually([&] { return ctrlpt_test::Notify(renewed, 1, "x").status == 200; }))
        << script.name << ": the renewal was not tried again";
  }
  EXPECT_EQ(0u, client.Count(UPNP_EV_AUTORENEWAL_FAILED));
  EXPECT_EQ(3, SubscriptionCount(client.handle()));
  for (size_t i = 0; i < publishers.size(); ++i) {
    std::lock_guard<std::mutex> lock(scripts[i].mutex);
    EXPECT_EQ(2, scripts[i].renewals) << scripts[i].name;
  }
  for (const std::string &sid : sids) EXPECT_EQ(UPNP_E_SUCCESS, client.Unsubscribe(sid));
}

TEST(Publisher, FreshSubscriptionGrantedAfterTheApplicationCancelledIsCancelledToo) {
  // The application cancels while the fresh SUBSCRIBE that follows a 412 is
  // out: the grant that comes afterwards has no record to go to and is
  // cancelled at the publisher, and nothing is reported.
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  Library library;
  ASSERT_TRUE(library.ok());
  Client client;
  Latch entered;
  Latch release;
  std::mutex mutex;
  int fresh = 0;
  Publisher publisher([&](const HttpText &r) -> std::string {
    if (r.firstLine.compare(0, 11, "UNSUBSCRIBE") == 0) return Status(200);
    if (r.Has("SID")) return Status(412);
    int n;
    {
      std::lock_guard<std::mutex> lock(mutex);
      n = fresh++;
    }
    if (n == 0) return Grant("uuid:cancelled-old", "Second-2");
    entered.Open();
    release.Wait();
    return Grant("uuid:cancelled-new", "Second-1800");
  });
  int timeout = 15;
  std::string sid;
  ASSERT_EQ(UPNP_E_SUCCESS, client.Subscribe(publisher.Url(), &timeout, &sid));
  ASSERT_TRUE(entered.Wait());
  EXPECT_EQ(UPNP_E_SUCCESS, client.Unsubscribe(sid));
  release.Open();
  EXPECT_TRUE(Eventually([&] {
    for (const HttpText &r : publisher.Requests())
      if (r.firstLine.compare(0, 11, "UNSUBSCRIBE") == 0 && r.Header("SID") == "uuid:cancelled-new")
        return true;
    return false;
  })) << "the late grant was not cancelled";
  EXPECT_EQ(412, ctrlpt_test::Notify("uuid:cancelled-new", 0, "x").status);
  EXPECT_EQ(0, SubscriptionCount(client.handle()));
  EXPECT_EQ(0u, client.Count(UPNP_EV_AUTORENEWAL_FAILED));
}

TEST(Publisher, BusyAndTimedOutAnswersHaveTheirOwnCodesAndABusyOneIsTriedOnce) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  Library library;
  ASSERT_TRUE(library.ok());
  Client client;
  const std::string busy = "HTTP/1.1 503 Service Unavailable\r\nCONTENT-LENGTH: 0\r\n";
  const struct {
    std::vector<std::string> answers;  // in order; the last one repeats
    int result;
    size_t requests;
  } cases[] = {
      {{Status(408)}, UPNP_E_TIMEDOUT, 1},
      {{busy + "\r\n"}, UPNP_E_OUTOF_SOCKET, 1},
      {{busy + "Retry-After: 1\r\n\r\n", Grant("uuid:later", "Second-1800")}, UPNP_E_SUCCESS, 2},
      {{busy + "Retry-After: 1\r\n\r\n"}, UPNP_E_OUTOF_SOCKET, 2},
      {{busy + "Retry-After: 600\r\n\r\n"}, UPNP_E_OUTOF_SOCKET, 1},
      {{busy + "Retry-After: Fri, 31 Dec 1999 23:59:59 GMT\r\n\r\n"}, UPNP_E_OUTOF_SOCKET, 1},
      {{Status(500)}, UPNP_E_SUBSCRIBE_UNACCEPTED, 1},
  };
  for (const auto &c : cases) {
    std::atomic<size_t> n{0};
    Publisher publisher([&](const HttpText &) {
      const size_t i = n++;
      return c.answers[std::min(i, c.answers.size() - 1)];
    });
    int timeout = 1800;
    std::string sid;
    EXPECT_EQ(c.result, client.Subscribe(publisher.Url(), &timeout, &sid)) << c.answers[0];
    EXPECT_EQ(c.requests, publisher.Requests().size()) << c.answers[0];
    if (c.result == UPNP_E_SUCCESS) {
      publisher.Stop();
      client.Unsubscribe(sid);
    }
  }
}

TEST(Publisher, ExplicitRenewalRefusedDropsTheSubscription) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  Library library;
  ASSERT_TRUE(library.ok());
  Client client;
  std::atomic<int> renewal_status{200};
  Publisher publisher([&](const HttpText &r) {
    if (r.Has("SID")) {
      if (renewal_status == 200) return Grant("uuid:pub-renewed", "Second-600");
      return Status(renewal_status);
    }
    return Grant("uuid:pub-first", "Second-1800");
  });
  int timeout = 1800;
  std::string sid;
  ASSERT_EQ(UPNP_E_SUCCESS, client.Subscribe(publisher.Url(), &timeout, &sid));
  const int first_job = RenewEventIdOf(client.handle(), sid);
  EXPECT_GE(first_job, 0);

  // An accepted renewal: new grant, new publisher SID, a new renewal job.
  int renewed = 900;
  ASSERT_EQ(UPNP_E_SUCCESS, client.Renew(sid, &renewed));
  EXPECT_EQ(600, renewed);
  EXPECT_EQ("uuid:pub-first", publisher.Requests()[1].Header("SID"));
  EXPECT_EQ("Second-900", publisher.Requests()[1].Header("TIMEOUT"));
  EXPECT_FALSE(publisher.Requests()[1].Has("CALLBACK"));
  const int second_job = RenewEventIdOf(client.handle(), sid);
  EXPECT_GE(second_job, 0);
  EXPECT_NE(first_job, second_job);
  EXPECT_EQ(412, ctrlpt_test::Notify("uuid:pub-first", 1, "old").status);
  EXPECT_EQ(200, ctrlpt_test::Notify("uuid:pub-renewed", 1, "new").status);
  ASSERT_TRUE(client.WaitFor(UPNP_EV_EVENT_RECEIVED, 1));
  EXPECT_EQ(sid, client.Events(UPNP_EV_EVENT_RECEIVED)[0].sid);

  // A refused one: the subscription is gone, and only the explicit call
  // hears of it.
  renewal_status = 412;
  int again = 900;
  EXPECT_EQ(UPNP_E_SUBSCRIBE_UNACCEPTED, client.Renew(sid, &again));
  EXPECT_EQ(0, SubscriptionCount(client.handle()));
  EXPECT_EQ(UPNP_E_INVALID_SID, client.Unsubscribe(sid));
  EXPECT_EQ(0u, client.Count(UPNP_EV_AUTORENEWAL_FAILED));
}

TEST(Publisher, UnsubscribeRequestAndFailures) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  Library library;
  ASSERT_TRUE(library.ok());
  Client client;
  const int previous = GenaSetExchangeTimeout(2);
  Latch never;
  std::atomic<int> unsubscribe_status{200};
  Publisher publisher([&](const HttpText &r) {
    if (r.firstLine.compare(0, 11, "UNSUBSCRIBE") != 0) return Grant("uuid:pub-u", "Second-1800");
    if (unsubscribe_status == 0) {
      never.Wait();
      return std::string();
    }
    return Status(unsubscribe_status);
  });
  struct Case {
    int status;  // the publisher's answer; 0: none
    int expect;
  };
  const Case cases[] = {{200, UPNP_E_SUCCESS},
                        {412, UPNP_E_UNSUBSCRIBE_UNACCEPTED},
                        {500, UPNP_E_UNSUBSCRIBE_UNACCEPTED},
                        {0, UPNP_E_TIMEDOUT}};
  for (const Case &c : cases) {
    int timeout = 1800;
    std::string sid;
    ASSERT_EQ(UPNP_E_SUCCESS, client.Subscribe(publisher.Url(), &timeout, &sid));
    const size_t before = publisher.Requests().size();
    unsubscribe_status = c.status;
    EXPECT_EQ(c.expect, client.Unsubscribe(sid)) << c.status;
    // The local record is gone whatever the publisher said.
    EXPECT_EQ(0, SubscriptionCount(client.handle())) << c.status;
    EXPECT_EQ(UPNP_E_INVALID_SID, client.Unsubscribe(sid)) << c.status;
    const HttpText r = publisher.Requests()[before];
    EXPECT_EQ("UNSUBSCRIBE /event HTTP/1.1", r.firstLine);
    EXPECT_EQ("127.0.0.1:" + std::to_string(publisher.port()), r.Header("HOST"));
    EXPECT_EQ("uuid:pub-u", r.Header("SID"));
    EXPECT_TRUE(r.Has("USER-AGENT"));
    EXPECT_FALSE(r.Has("CALLBACK") || r.Has("NT") || r.Has("TIMEOUT"));
  }
  never.Open();

  // A publisher that has gone away: the connection failure, and the record
  // is gone all the same.
  int timeout = 1800;
  std::string sid;
  ASSERT_EQ(UPNP_E_SUCCESS, client.Subscribe(publisher.Url(), &timeout, &sid));
  publisher.Stop();
  EXPECT_EQ(UPNP_E_SOCKET_CONNECT, client.Unsubscribe(sid));
  EXPECT_EQ(0, SubscriptionCount(client.handle()));
  EXPECT_EQ(UPNP_E_INVALID_SID, client.Unsubscribe(sid));
  EXPECT_EQ(UPNP_E_INVALID_SID, client.Unsubscribe("uuid:never-given"));
  GenaSetExchangeTimeout(previous);
}

// Calls that find no subscription to work on (a renewal or cancellation of
// an unknown SID, unregistering a client without subscriptions) cancel no
// timer job: not even the one the timer numbered 0, whoever's it is.
TEST(Publisher, NothingToWorkOnCancelsNoTimerJob) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  Library library;
  ASSERT_TRUE(library.ok());
  Client client;
  PoolJob job;
  PoolJobInit(
      &job, [](void *) {}, nullptr);
  int id = -1;
  ASSERT_EQ(
      0, TimerThreadSchedule(&SdkTimerThread, 3600, TIMER_RELATIVE, &job, TIMER_SHORT_TERM, &id));
  ASSERT_EQ(0, id) << "the job must hold the timer's first id";
  int timeout = 1800;
  EXPECT_EQ(UPNP_E_INVALID_SID, client.Renew("uuid:nobody", &timeout));
  EXPECT_EQ(UPNP_E_INVALID_SID, client.Unsubscribe("uuid:nobody"));
  EXPECT_EQ(UPNP_E_SUCCESS, client.Unregister());
  PoolJob taken;
  EXPECT_EQ(0, TimerThreadRemove(&SdkTimerThread, id, &taken)) << "the job was cancelled";
}

}  // namespace
