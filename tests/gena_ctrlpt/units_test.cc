// Pieces of the control point's eventing that need no network: the renewal
// delay, the subscription records and their lookups, and the gate that lets
// an overtaking first event wait for its SUBSCRIBE.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/upnp_string.h"
#include "api/upnpapi.h"
#include "gena/client_subscription.h"
#include "gena/gena_ctrlpt.h"
#include "gena/gena_subscribe_gate.h"
#include "ctrlpt_harness.h"
#include "genlib/net/http/httpparser.h"

namespace {

using ctrlpt_test::Eventually;

TEST(RenewDelay, NeverInThePastNorABusyLoop) {
  struct Case {
    int duration;
    int delay;
  };
  const Case cases[] = {
      {1800, 1790}, {100, 90}, {60, 50}, {59, 19}, {30, 10}, {21, 7},
      {20, 6},      {15, 5},   {12, 4},  {11, 3},  {10, 3},  {3, 1},
      {2, 1},       {1, 1},    {0, 1},   {-1, -1}, {-5, -1}, {2147483647, 2147483637},
  };
  for (const Case &c : cases) EXPECT_EQ(c.delay, GenaRenewDelay(c.duration)) << c.duration;
  // Always at least a second, and always before the grant runs out; a short
  // grant leaves at least two thirds of itself for the renewal's retries.
  for (int d = 2; d < 200; ++d) {
    EXPECT_GE(GenaRenewDelay(d), 1) << d;
    EXPECT_LT(GenaRenewDelay(d), d) << d;
    if (d < GENA_SHORT_GRANT && d >= 3) {
      EXPECT_LE(GenaRenewDelay(d) * 3, d) << d;
    }
  }
}

// A record with the given local and publisher SIDs, linked before next.
ClientSubscription *Record(const char *sid, const char *actual, ClientSubscription *next) {
  ClientSubscription *sub = ClientSubscriptionNew();
  EXPECT_NE(nullptr, sub);
  EXPECT_EQ(1, ClientSubscriptionSetSidText(sub, sid));
  EXPECT_EQ(1, ClientSubscriptionSetActualSidText(sub, actual));
  EXPECT_EQ(1, ClientSubscriptionSetEventUrlText(sub, "http://127.0.0.1:1/e"));
  sub->renewEventId = -1;
  ClientSubscriptionSetNext(sub, next);
  return sub;
}

TEST(ClientSubscriptionRecords, LookupsMatchWholeValuesOnly) {
  ClientSubscription *list = Record("uuid:local-b", "uuid:pub-b", nullptr);
  list = Record("uuid:local-a", "uuid:pub-a", list);
  ClientSubscription *fresh = ClientSubscriptionNew();
  ASSERT_NE(nullptr, fresh);
  EXPECT_EQ(-1, ClientSubscriptionGetRenewEventId(fresh));
  EXPECT_STREQ("", UpnpString_get_String(ClientSubscriptionGetSid(fresh)));
  ClientSubscriptionDelete(fresh);

  EXPECT_EQ(list, ClientSubscriptionFindBySid(list, "uuid:local-a"));
  EXPECT_EQ(list->next, ClientSubscriptionFindBySid(list, "uuid:local-b"));
  EXPECT_EQ(nullptr, ClientSubscriptionFindBySid(list, "uuid:local"));
  EXPECT_EQ(nullptr, ClientSubscriptionFindBySid(list, "uuid:local-a "));
  EXPECT_EQ(nullptr, ClientSubscriptionFindBySid(list, ""));

  struct Case {
    std::string value;
    int which;  // 0: none, 1: first, 2: second
  };
  const Case cases[] = {
      {"uuid:pub-a", 1}, {"uuid:pub-b", 2}, {"uuid:pub-", 0},  {"uuid:pub-ab", 0},
      {"", 0},           {"u", 0},          {"UUID:PUB-A", 0}, {std::string("uuid:pub-a\0", 11), 0},
  };
  for (const Case &c : cases) {
    ClientSubscription *found =
        ClientSubscriptionFindByActualSid(list, c.value.data(), c.value.size());
    ClientSubscription *expect = c.which == 0 ? nullptr : c.which == 1 ? list : list->next;
    EXPECT_EQ(expect, found) << c.value;
  }

  // A working copy shares nothing with its record.
  ClientSubscription *copy = ClientSubscriptionNew();
  ASSERT_EQ(UPNP_E_SUCCESS, ClientSubscriptionCopy(copy, list->next));
  EXPECT_EQ(-1, copy->renewEventId);
  EXPECT_EQ(nullptr, copy->next);
  EXPECT_STREQ("uuid:local-b", UpnpString_get_String(copy->sid));
  EXPECT_STREQ("uuid:pub-b", UpnpString_get_String(copy->actualSid));
  EXPECT_NE(copy->actualSid, list->next->actualSid);
  ClientSubscriptionClear(copy);
  EXPECT_STREQ("", UpnpString_get_String(copy->actualSid));
  EXPECT_STREQ("", UpnpString_get_String(copy->eventUrl));
  EXPECT_STREQ("uuid:local-b", UpnpString_get_String(copy->sid));
  EXPECT_STREQ("uuid:pub-b", UpnpString_get_String(list->next->actualSid));
  ClientSubscriptionDelete(copy);
  ClientSubscriptionClear(nullptr);

  ClientSubscriptionRemove(&list, "uuid:nope");
  ASSERT_NE(nullptr, list->next);
  ClientSubscriptionRemove(&list, "uuid:local-b");
  EXPECT_EQ(nullptr, list->next);
  ClientSubscriptionRemove(&list, "uuid:local-a");
  EXPECT_EQ(nullptr, list);
}

// Clearing a record that never had a renewal leaves the timer's other
// entries alone, the first of which has id 0.
TEST(ClientSubscriptionRecords, FreshRecordTakesBackNoTimerEntry) {
  ThreadPool pool;
  ThreadPoolAttr attr;
  ThreadPoolAttrInit(&attr);
  ASSERT_EQ(0, ThreadPoolCreate(&pool, &attr));
  ASSERT_EQ(0, TimerThreadStart(&SdkTimerThread, &pool));
  int *arg = new int(7);
  PoolJob job;
  PoolJobInit(
      &job, [](void *) {}, arg);
  PoolJobSetFreeFunc(&job, [](void *a) { delete static_cast<int *>(a); });
  int id = -1;
  ASSERT_EQ(
      0, TimerThreadSchedule(&SdkTimerThread, 3600, TIMER_RELATIVE, &job, TIMER_SHORT_TERM, &id));
  EXPECT_EQ(0, id);
  ClientSubscription *fresh = ClientSubscriptionNew();
  ASSERT_NE(nullptr, fresh);
  ClientSubscriptionClear(fresh);
  ClientSubscriptionDelete(fresh);
  PoolJob taken;
  EXPECT_EQ(0, TimerThreadRemove(&SdkTimerThread, id, &taken));
  delete static_cast<int *>(taken.arg);
  TimerThreadStop(&SdkTimerThread);
  ThreadPoolDestroy(&pool);
}

TEST(ClientSubscriptionRecords, SendWithUnusableUrls) {
  UpnpString *url = UpnpString_new();
  UpnpString *sid = UpnpString_new();
  UpnpString_set_String(sid, "stale");
  for (const char *text : {"", "ftp://127.0.0.1/x", "http://", "/relative", "127.0.0.1:80"}) {
    UpnpString_set_String(url, text);
    int duration = 300;
    EXPECT_EQ(UPNP_E_INVALID_URL, GenaSendSubscribe(url, &duration, nullptr, sid)) << text;
    EXPECT_EQ(300, duration);
    EXPECT_STREQ("", UpnpString_get_String(sid));
    EXPECT_EQ(UPNP_E_INVALID_URL, GenaSendSubscribe(url, nullptr, sid, sid)) << text;
    HttpParser response;
    EXPECT_EQ(UPNP_E_INVALID_URL, GenaSendUnsubscribe(url, sid, &response)) << text;
    HttpMessageDestroy(&response.msg);
  }
  UpnpString_delete(url);
  UpnpString_delete(sid);
}

// A waiter on its own thread whose lookup answers found once told to.
struct Waiter {
  std::atomic<bool> findable{false};
  std::atomic<int> lookups{0};
  std::atomic<int> result{-1};  // -1 while waiting
  std::thread thread;
  void Start() {
    thread = std::thread([this] {
      const bool found = GenaAwaitSubscription(
          [this] {
            ++lookups;
            return findable.load();
          },
          30);
      result = found ? 1 : 0;
    });
  }
  ~Waiter() {
    if (thread.joinable()) thread.join();
  }
};

TEST(SubscribeGate, WaitsForTheExchangesInFlightAtArrivalOnly) {
  // Nothing in flight: one more lookup, then the answer.
  {
    Waiter w;
    w.Start();
    w.thread.join();
    EXPECT_EQ(0, w.result);
    EXPECT_EQ(1, w.lookups);
  }
  // The subscription appears when its exchange ends.
  {
    auto ticket = std::make_unique<SubscribeTicket>();
    Waiter w;
    w.Start();
    ASSERT_TRUE(Eventually([] { return GenaInitialEventWaiters() == 1; }));
    EXPECT_EQ(-1, w.result);
    w.findable = true;
    ticket->End();
    w.thread.join();
    EXPECT_EQ(1, w.result);
    EXPECT_EQ(0, GenaInitialEventWaiters());
  }
  // A later exchange is not waited for: the waiter ends with the one that
  // was in flight when it came.
  {
    auto early = std::make_unique<SubscribeTicket>();
    Waiter w;
    w.Start();
    ASSERT_TRUE(Eventually([] { return GenaInitialEventWaiters() == 1; }));
    SubscribeTicket late;
    EXPECT_EQ(2, GenaSubscribesInFlight());
    early.reset();
    w.thread.join();
    EXPECT_EQ(0, w.result);
    EXPECT_EQ(1, GenaSubscribesInFlight());
  }
  EXPECT_EQ(0, GenaSubscribesInFlight());
}

TEST(SubscribeGate, WaitersAreBounded) {
  SubscribeTicket ticket;
  std::vector<std::unique_ptr<Waiter>> waiters;
  for (int i = 0; i < GENA_MAX_INITIAL_EVENT_WAITERS; ++i) {
    waiters.emplace_back(new Waiter);
    waiters.back()->Start();
  }
  ASSERT_TRUE(
      Eventually([] { return GenaInitialEventWaiters() == GENA_MAX_INITIAL_EVENT_WAITERS; }));
  // One more is answered at once, without waiting and without a lookup.
  Waiter extra;
  extra.Start();
  extra.thread.join();
  EXPECT_EQ(0, extra.result);
  EXPECT_EQ(0, extra.lookups);
  for (auto &w : waiters) EXPECT_EQ(-1, w->result);
  ticket.End();
  for (auto &w : waiters) {
    w->thread.join();
    EXPECT_EQ(0, w->result);
  }
  EXPECT_EQ(0, GenaInitialEventWaiters());
}

}  // namespace
