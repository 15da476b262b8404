// The subscriber chain of a service: lookups that purge expired records,
// skipping of inactive ones, copies for delivery and the release of queued
// notifications.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "genlib/service_table/service_table.h"
#include "thread_pool.h"

namespace {

// Which event records were released, by their tag.  The records are
// static, so those never released (the ones in flight) leak nothing.
std::vector<int> g_released;
int g_events[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

void ReleaseEvent(void *event) { g_released.push_back(*static_cast<int *>(event)); }

void NoWork(void *) {}

DeviceSubscription *NewSubscription(const std::string &sid, int active, int64_t expireTime,
                                    const char *callbacks = nullptr) {
  auto *sub = static_cast<DeviceSubscription *>(std::calloc(1, sizeof(DeviceSubscription)));
  snprintf(sub->sid, sizeof sub->sid, "%s", sid.c_str());
  sub->active = active;
  sub->expireTime = expireTime;
  LinkedList_init(&sub->eventQueue, nullptr, std::free);
  if (callbacks != nullptr) {
    // One parsed URL pointing into its own heap text, as a CALLBACK header gives.
    sub->deliveryUrls.count = 1;
    sub->deliveryUrls.url_text = strdup(callbacks);
    sub->deliveryUrls.parsed_urls = static_cast<ParsedUri *>(std::calloc(1, sizeof(ParsedUri)));
    ParseUri(sub->deliveryUrls.url_text, strlen(callbacks), &sub->deliveryUrls.parsed_urls[0]);
  }
  return sub;
}

// Queues a notification whose event record is tagged tag.
void Queue(DeviceSubscription *sub, int tag) {
  auto *job = static_cast<PoolJob *>(std::calloc(1, sizeof(PoolJob)));
  PoolJobInit(job, NoWork, &g_events[tag]);
  PoolJobSetFreeFunc(job, ReleaseEvent);
  ASSERT_NE(nullptr, LinkedList_addTail(&sub->eventQueue, job));
}

// A service holding the given subscriptions, first in the vector first in the
// chain; released with everything at the end.
class ServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&service_, 0, sizeof service_);
    g_released.clear();
  }
  void TearDown() override { SubscriptionListRelease(service_.subscriptionList); }

  void Link(std::vector<DeviceSubscription *> subs) {
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
      (*it)->next = service_.subscriptionList;
      service_.subscriptionList = *it;
      ++service_.TotalSubscriptions;
    }
  }
  std::vector<std::string> Sids() const {
    std::vector<std::string> out;
    for (DeviceSubscription *s = service_.subscriptionList; s != nullptr; s = s->next)
      out.push_back(s->sid);
    return out;
  }

  static int64_t Now() { return static_cast<int64_t>(time(nullptr)); }

  ServiceInfo service_;
};

using Subscriptions = ServiceFixture;

TEST_F(Subscriptions, FindDropsAnExpiredRecordButKeepsNeverExpiring) {
  Link({NewSubscription("uuid:a", 1, 0), NewSubscription("uuid:b", 1, Now() - 1),
        NewSubscription("uuid:c", 1, Now() + 3600)});
  ASSERT_EQ(3, service_.TotalSubscriptions);
  EXPECT_NE(nullptr, SubscriptionFind("uuid:a", &service_));
  EXPECT_EQ(nullptr, SubscriptionFind("uuid:b", &service_));
  EXPECT_EQ(2, service_.TotalSubscriptions);
  EXPECT_EQ((std::vector<std::string>{"uuid:a", "uuid:c"}), Sids());
  EXPECT_NE(nullptr, SubscriptionFind("uuid:c", &service_));
  EXPECT_EQ(nullptr, SubscriptionFind("uuid:zz", &service_));
  EXPECT_EQ(2, service_.TotalSubscriptions);
}

TEST_F(Subscriptions, RemoveIgnoresExpiryAndUnknownSids) {
  Link({NewSubscription("uuid:a", 1, 0, "http://127.0.0.1:5000/cb"),
        NewSubscription("uuid:b", 0, Now() + 10)});
  Queue(service_.subscriptionList, 1);
  Queue(service_.subscriptionList, 2);
  service_.subscriptionList->delivering = 1;  // 1 is in flight
  SubscriptionRemove("uuid:none", &service_);
  EXPECT_EQ(2, service_.TotalSubscriptions);
  SubscriptionRemove("uuid:a", &service_);
  EXPECT_EQ(1, service_.TotalSubscriptions);
  EXPECT_EQ((std::vector<std::string>{"uuid:b"}), Sids());
  // The queued notification behind the one in flight went with it.
  EXPECT_EQ((std::vector<int>{2}), g_released);
}

TEST_F(Subscriptions, FirstAndNextSkipInactiveAndPurgeExpired) {
  Link({NewSubscription("uuid:head-expired", 1, Now() - 1), NewSubscription("uuid:inactive", 0, 0),
        NewSubscription("uuid:live1", 1, 0), NewSubscription("uuid:mid-expired", 1, Now() - 5),
        NewSubscription("uuid:live2", 1, Now() + 100)});
  DeviceSubscription *first = SubscriptionFirst(&service_);
  ASSERT_NE(nullptr, first);
  EXPECT_STREQ("uuid:live1", first->sid);
  EXPECT_STREQ("uuid:inactive", service_.subscriptionList->sid);
  DeviceSubscription *second = SubscriptionNext(&service_, first);
  ASSERT_NE(nullptr, second);
  EXPECT_STREQ("uuid:live2", second->sid);
  EXPECT_EQ(nullptr, SubscriptionNext(&service_, second));
  EXPECT_EQ((std::vector<std::string>{"uuid:inactive", "uuid:live1", "uuid:live2"}), Sids());
  EXPECT_EQ(3, service_.TotalSubscriptions);
}

TEST_F(Subscriptions, FirstWithOnlyInactiveRecordsKeepsThemAll) {
  Link({NewSubscription("uuid:x", 0, 0), NewSubscription("uuid:y", 0, Now() + 100)});
  EXPECT_EQ(nullptr, SubscriptionFirst(&service_));
  EXPECT_EQ(2, service_.TotalSubscriptions);
  EXPECT_EQ((std::vector<std::string>{"uuid:x", "uuid:y"}), Sids());
}

TEST_F(Subscriptions, FirstOnAnAllExpiredListEmptiesIt) {
  Link({NewSubscription("uuid:x", 1, Now() - 2), NewSubscription("uuid:y", 0, Now() - 2)});
  EXPECT_EQ(nullptr, SubscriptionFirst(&service_));
  EXPECT_EQ(nullptr, service_.subscriptionList);
  EXPECT_EQ(0, service_.TotalSubscriptions);
}

TEST_F(Subscriptions, DroppingQueuedEventsReleasesOnlyThoseBehindTheOneInFlight) {
  DeviceSubscription *sub = NewSubscription("uuid:q", 1, 0);
  Link({sub});
  for (int tag : {1, 2, 3}) Queue(sub, tag);
  sub->delivering = 1;  // event 1 belongs to the (imaginary) delivery
  SubscriptionDropQueuedEvents(sub);
  EXPECT_EQ((std::vector<int>{2, 3}), g_released);
  EXPECT_EQ(0, LinkedList_size(&sub->eventQueue));
  EXPECT_EQ(0, sub->delivering);
  // The queue stays usable; a head that was never handed over goes with the
  // rest.
  Queue(sub, 4);
  Queue(sub, 5);
  EXPECT_EQ(2, LinkedList_size(&sub->eventQueue));
  SubscriptionDropQueuedEvents(sub);
  EXPECT_EQ((std::vector<int>{2, 3, 4, 5}), g_released);
}

TEST_F(Subscriptions, CopyIsIndependentOfTheOriginal) {
  DeviceSubscription *sub = NewSubscription("uuid:0123456789abcdef0123456789abcdef0123", 1,
                                            Now() + 50, "http://127.0.0.1:5000/cb");
  sub->eventKey = 7;
  Queue(sub, 9);
  Link({sub});
  DeviceSubscription copy;
  memset(&copy, 0xab, sizeof copy);
  ASSERT_EQ(1, SubscriptionCopy(sub, &copy));
  EXPECT_STREQ(sub->sid, copy.sid);
  EXPECT_EQ(7, copy.eventKey);
  EXPECT_EQ(sub->expireTime, copy.expireTime);
  EXPECT_EQ(1, copy.active);
  EXPECT_EQ(nullptr, copy.next);
  EXPECT_EQ(0, LinkedList_size(&copy.eventQueue));
  ASSERT_EQ(1, copy.deliveryUrls.count);
  EXPECT_NE(sub->deliveryUrls.url_text, copy.deliveryUrls.url_text);
  const MemSpan &path = copy.deliveryUrls.parsed_urls[0].path_query;
  EXPECT_EQ("/cb", std::string(path.buf, path.length));
  EXPECT_GE(path.buf, copy.deliveryUrls.url_text);
  // Removing the original leaves the copy intact.
  SubscriptionRemove(sub->sid, &service_);
  EXPECT_EQ("/cb", std::string(path.buf, path.length));
  SubscriptionRelease(&copy);
}

TEST_F(Subscriptions, CopyCutsTheSidTo41Characters) {
  DeviceSubscription *sub = NewSubscription(std::string(43, 's'), 0, 0);
  Link({sub});
  DeviceSubscription copy;
  ASSERT_EQ(1, SubscriptionCopy(sub, &copy));
  EXPECT_EQ(std::string(41, 's'), copy.sid);
  SubscriptionRelease(&copy);
}

TEST_F(Subscriptions, ServiceTableFreeReleasesSubscriptionsAndQueues) {
  // A service built from a description, given subscribers, then freed:
  // under ASan any leak of a record, URL list or queued event shows.
  YDOM_Document *doc = ydomParseBuffer(
      "<root><device><UDN>uuid:r</UDN><serviceList><service>"
      "<serviceType>urn:x:service:S:1</serviceType><serviceId>urn:x:serviceId:S</serviceId>"
      "<SCPDURL>/s.xml</SCPDURL></service></serviceList></device></root>");
  ASSERT_NE(nullptr, doc);
  ServiceTable table;
  memset(&table, 0, sizeof table);
  ASSERT_EQ(1, ServiceTableBuild(&doc->n, &table, "http://127.0.0.1:1/d.xml"));
  ydomDocument_free(doc);
  ServiceInfo *s = table.serviceList;
  DeviceSubscription *a = NewSubscription("uuid:a", 1, 0, "http://127.0.0.1:2/cb");
  DeviceSubscription *b = NewSubscription("uuid:b", 1, 0);
  a->next = b;
  s->subscriptionList = a;
  s->TotalSubscriptions = 2;
  for (int tag : {1, 2}) Queue(a, tag);
  Queue(b, 3);
  a->delivering = 1;
  b->delivering = 1;
  ServiceTableFree(&table);
  // Events 1 and 3 are in flight: their deliveries own them.
  EXPECT_EQ((std::vector<int>{2}), g_released);
}

}  // namespace
