// Ordering without a lock across the network: a first event that overtakes
// the answer to its SUBSCRIBE is delivered once the subscription is
// recorded, a slow publisher does not hold up a subscription to a fast one,
// and the events of one subscription reach the application in the order
// they arrived even when its callback is slow.
#include <gtest/gtest.h>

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
using ctrlpt_test::Seen;
using ctrlpt_test::Status;
using ctrlpt_test::SubscriptionCount;
using gena_test::HttpText;

// NOTIFY requests sent from a publisher's handler on threads of their own;
// joined by the test.
class Senders {
 public:
  ~Senders() { Join(); }
  void Send(const std::string &sid, int seq, const std::string &value) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t slot = statuses_.size();
    statuses_.push_back(0);
    threads_.emplace_back([this, sid, seq, value, slot] {
      const int status = ctrlpt_test::Notify(sid, seq, value).status;
      std::lock_guard<std::mutex> lock(mutex_);
      statuses_[slot] = status;
    });
  }
  void Join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      threads.swap(threads_);
    }
    for (std::thread &t : threads) t.join();
  }
  std::vector<int> Statuses() {
    std::lock_guard<std::mutex> lock(mutex_);
    return statuses_;
  }
  int CountOf(int status) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (int s : statuses_) n += s == status;
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::vector<int> statuses_;
};

TEST(Ordering, FirstEventOvertakingTheAnswerIsDeliveredOnceRecorded) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  Library library;
  ASSERT_TRUE(library.ok());
  Client client;
  Senders senders;
  std::atomic<bool> waited{false};
  Publisher publisher([&](const HttpText &) {
    // The initial event leaves before the answer, and so does one for a SID
    // nobody holds; the answer follows once both wait at the control point.
    senders.Send("uuid:pub-early", 0, "first");
    senders.Send("uuid:someone-else", 0, "other");
    waited = Eventually([] { return GenaInitialEventWaiters() == 2; });
    return Grant("uuid:pub-early", "Second-1800");
  });
  int timeout = 1800;
  std::string sid;
  ASSERT_EQ(UPNP_E_SUCCESS, client.Subscribe(publisher.Url(), &timeout, &sid));
  senders.Join();
  EXPECT_TRUE(waited);
  EXPECT_EQ(200, senders.Statuses()[0]);
  EXPECT_EQ(412, senders.Statuses()[1]);
  ASSERT_TRUE(client.WaitFor(UPNP_EV_EVENT_RECEIVED, 1));
  const std::vector<Seen> events = client.Events(UPNP_EV_EVENT_RECEIVED);
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(sid, events[0].sid);
  EXPECT_EQ(0, events[0].seq);
  EXPECT_EQ("first", events[0].Value());
  EXPECT_EQ(0, GenaInitialEventWaiters());
  EXPECT_EQ(0, GenaSubscribesInFlight());
}

TEST(Ordering, FirstEventOfARefusedSubscriptionIsRefused) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  Library library;
  ASSERT_TRUE(library.ok());
  Client client;
  Senders senders;
  Publisher publisher([&](const HttpText &) {
    senders.Send("uuid:pub-refused", 0, "first");
    Eventually([] { return GenaInitialEventWaiters() == 1; });
    return Status(503);
  });
  int timeout = 1800;
  std::string sid;
  // A busy publisher (503 without Retry-After) is not tried again.
  EXPECT_EQ(UPNP_E_OUTOF_SOCKET, client.Subscribe(publisher.Url(), &timeout, &sid));
  senders.Join();
  EXPECT_EQ(412, senders.Statuses()[0]);
  EXPECT_EQ(0u, client.Count(UPNP_EV_EVENT_RECEIVED));
  // With nothing in flight a first event for an unknown SID is refused at
  // once.
  EXPECT_EQ(412, ctrlpt_test::Notify("uuid:pub-refused", 0, "again").status);
}

TEST(Ordering, SlowPublisherDoesNotHoldUpAFastOne) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  Library library;
  ASSERT_TRUE(library.ok());
  Client client;
  Latch release;
  Publisher slow([&](const HttpText &) {
    release.Wait();
    return Grant("uuid:pub-slow", "Second-1800");
  });
  Publisher fast([](const HttpText &) { return Grant("uuid:pub-fast", "Second-1800"); });

  std::mutex mutex;
  std::vector<std::string> finished;
  int slow_rc = 1;
  std::thread slow_caller([&] {
    int timeout = 1800;
    std::string sid;
    const int rc = client.Subscribe(slow.Url(), &timeout, &sid);
    std::lock_guard<std::mutex> lock(mutex);
    slow_rc = rc;
    finished.push_back("slow");
  });
  ASSERT_TRUE(slow.WaitForRequests(1));
  int timeout = 1800;
  std::string fast_sid;
  const int fast_rc = client.Subscribe(fast.Url(), &timeout, &fast_sid);
  {
    std::lock_guard<std::mutex> lock(mutex);
    finished.push_back("fast");
  }
  // The slow publisher answers only now (or after the latch's bound, when
  // the fast subscription was held up behind it).
  release.Open();
  slow_caller.join();
  EXPECT_EQ(UPNP_E_SUCCESS, fast_rc);
  EXPECT_EQ(UPNP_E_SUCCESS, slow_rc);
  ASSERT_EQ(2u, finished.size());
  EXPECT_EQ("fast", finished[0]);
  EXPECT_EQ("slow", finished[1]);
  EXPECT_EQ(2, SubscriptionCount(client.handle()));
  // Events reach each under its own local SID.
  EXPECT_EQ(200, ctrlpt_test::Notify("uuid:pub-fast", 1, "f").status);
  ASSERT_TRUE(client.WaitFor(UPNP_EV_EVENT_RECEIVED, 1));
  EXPECT_EQ(fast_sid, client.Events(UPNP_EV_EVENT_RECEIVED)[0].sid);
}

TEST(Ordering, EventsReachASlowCallbackInArrivalOrder) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  Library library;
  ASSERT_TRUE(library.ok());
  Client client;
  Publisher publisher([](const HttpText &) { return Grant("uuid:pub-o", "Second-1800"); });
  int timeout = 1800;
  std::string sid;
  ASSERT_EQ(UPNP_E_SUCCESS, client.Subscribe(publisher.Url(), &timeout, &sid));

  Latch entered;
  Latch release;
  client.SetHook([&](const Seen &seen) {
    if (seen.seq == 1) {
      entered.Open();
      release.Wait();
    }
  });
  int first_status = 0;
  std::thread first([&] { first_status = ctrlpt_test::Notify("uuid:pub-o", 1, "one").status; });
  ASSERT_TRUE(entered.Wait());
  // The publisher had its answer before the callback ran, so it sends the
  // next event while the application still works on the first.
  EXPECT_EQ(200, ctrlpt_test::Notify("uuid:pub-o", 2, "two").status);
  first.join();
  EXPECT_EQ(200, first_status);
  // Give a delivery that did not wait its turn the chance to overtake.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  release.Open();
  ASSERT_TRUE(client.WaitFor(UPNP_EV_EVENT_RECEIVED, 2));
  const std::vector<Seen> events = client.Events(UPNP_EV_EVENT_RECEIVED);
  EXPECT_EQ(1, events[0].seq);
  EXPECT_EQ(2, events[1].seq);
  EXPECT_EQ("two", events[1].Value());
  client.SetHook(nullptr);
}

TEST(Ordering, EventsBehindABlockedCallbackAreAnsweredAndKeepTheirOrder) {
  // More events than the mini server has workers arrive one after the other
  // while the application sits in the callback of the first: every one is
  // answered at once (none waits for a worker held by an earlier event), no
  // second callback of the subscription starts, and all of them reach the
  // application afterwards in the order they arrived.
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  Library library;
  ASSERT_TRUE(library.ok());
  Client client;
  Publisher publisher([](const HttpText &) { return Grant("uuid:pub-q", "Second-1800"); });
  int timeout = 1800;
  std::string sid;
  ASSERT_EQ(UPNP_E_SUCCESS, client.Subscribe(publisher.Url(), &timeout, &sid));

  constexpr int kEvents = 40;
  Latch entered;
  Latch release;
  std::atomic<int> inside{0};
  std::atomic<int> overlapped{0};
  std::atomic<int> started{0};
  client.SetHook([&](const Seen &seen) {
    if (inside.fetch_add(1) != 0) ++overlapped;
    ++started;
    if (seen.seq == 1) {
      entered.Open();
      release.Wait();
    }
    inside.fetch_sub(1);
  });
  std::thread first([] { EXPECT_EQ(200, ctrlpt_test::Notify("uuid:pub-q", 1, "v1").status); });
  ASSERT_TRUE(entered.Wait());
  for (int seq = 2; seq <= kEvents; ++seq)
    EXPECT_EQ(200, ctrlpt_test::Notify("uuid:pub-q", seq, "v" + std::to_string(seq)).status)
        << "SEQ " << seq;
  first.join();
  EXPECT_EQ(1, started.load()) << "a later event's callback ran beside the first";
  release.Open();
  ASSERT_TRUE(client.WaitFor(UPNP_EV_EVENT_RECEIVED, kEvents));
  const std::vector<Seen> events = client.Events(UPNP_EV_EVENT_RECEIVED);
  ASSERT_EQ(static_cast<size_t>(kEvents), events.size());
  for (int i = 0; i < kEvents; ++i) {
    EXPECT_EQ(i + 1, events[i].seq);
    EXPECT_EQ("v" + std::to_string(i + 1), events[i].Value());
  }
  EXPECT_EQ(0, overlapped.load());
  client.SetHook(nullptr);
}

TEST(Ordering, SubscriptionCompletingAfterTheClientWentIsNotRecorded) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  Library library;
  ASSERT_TRUE(library.ok());
  auto client = std::make_unique<Client>();
  const int old_handle = client->handle();
  Latch release;
  Publisher slow([&](const HttpText &) {
    release.Wait();
    return Grant("uuid:pub-late", "Second-1800");
  });
  int rc = 1;
  std::thread caller([&] {
    int timeout = 1800;
    std::string sid;
    rc = client->Subscribe(slow.Url(), &timeout, &sid);
  });
  ASSERT_TRUE(slow.WaitForRequests(1));
  // The client goes and a new one takes its handle while the SUBSCRIBE is
  // still out: the late grant belongs to neither.
  Client *gone = client.get();
  EXPECT_EQ(UPNP_E_SUCCESS, gone->Unregister());
  Client successor;
  EXPECT_EQ(old_handle, successor.handle());
  release.Open();
  caller.join();
  EXPECT_EQ(UPNP_E_INVALID_HANDLE, rc);
  EXPECT_EQ(0, SubscriptionCount(successor.handle()));
  EXPECT_EQ(412, ctrlpt_test::Notify("uuid:pub-late", 0, "x").status);
  EXPECT_EQ(0u, successor.Count(UPNP_EV_EVENT_RECEIVED));
}

}  // namespace
