// subscription_list.cc - the subscriber chain of a service and its purge of
// expired records.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "genlib/service_table/service_table.h"
#include "thread_pool.h"

namespace {

// Walks and edits a service's subscriber chain through a pointer to the link that leads to each
// record, so the head and later records are unlinked the same way. Lookups and iteration purge
// expired records as they meet them, and each unlink also lowers TotalSubscriptions to keep it
// equal to the chain's length. Releasing a record frees its URLs, then its queued events, then the
// record. A record is still live during the second named by expireTime: with 100 it expires at
// 101, and 0 never expires.
bool Expired(const DeviceSubscription *sub, int64_t now) {
  return sub->expireTime != 0 && sub->expireTime < now;
}

// Releases a record that is no longer linked anywhere.
void FreeSubscription(DeviceSubscription *sub) {
  SubscriptionRelease(sub);
  std::free(sub);
}

// Walks from the link *link (the head pointer or some record's next) to the
// first active, unexpired record, unlinking and releasing expired ones;
// returns it or null.
DeviceSubscription *NextLive(ServiceInfo *service, DeviceSubscription **link) {
  // Read once, so the whole walk judges expiry against the same second.
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  while (*link != nullptr) {
    DeviceSubscription *sub = *link;
    if (Expired(sub, now)) {
      *link = sub->next;
      FreeSubscription(sub);
      --service->TotalSubscriptions;
      // link stays where it is, because it already leads to the removed record's successor.
      continue;
    }
    if (sub->active) return sub;
    link = &sub->next;
  }
  return nullptr;
}

}  // namespace

DeviceSubscription *SubscriptionFind(const char *sid, ServiceInfo *service) {
  if (sid == nullptr || service == nullptr) return nullptr;
  for (DeviceSubscription **link = &service->subscriptionList; *link != nullptr;
       link = &(*link)->next) {
    DeviceSubscription *sub = *link;
    if (std::strcmp(sub->sid, sid) != 0) continue;
    if (Expired(sub, static_cast<int64_t>(std::time(nullptr)))) {
      *link = sub->next;
      FreeSubscription(sub);
      --service->TotalSubscriptions;
      return nullptr;
    }
    return sub;
  }
  return nullptr;
}

void SubscriptionRemove(const char *sid, ServiceInfo *service) {
  if (sid == nullptr || service == nullptr) return;
  for (DeviceSubscription **link = &service->subscriptionList; *link != nullptr;
       link = &(*link)->next) {
    DeviceSubscription *sub = *link;
    if (std::strcmp(sub->sid, sid) != 0) continue;
    *link = sub->next;
    FreeSubscription(sub);
    --service->TotalSubscriptions;
    return;
  }
}

DeviceSubscription *SubscriptionFirst(ServiceInfo *service) {
  if (service == nullptr) return nullptr;
  return NextLive(service, &service->subscriptionList);
}

DeviceSubscription *SubscriptionNext(ServiceInfo *service, DeviceSubscription *current) {
  if (service == nullptr || current == nullptr) return nullptr;
  // Starts from current's own link, so current must still be in the chain; its own expiry is not
  // checked again.
  return NextLive(service, &current->next);
}

int SubscriptionCopy(const DeviceSubscription *src, DeviceSubscription *dest) {
  std::memcpy(dest->sid, src->sid, SUBSCRIPTION_SID_LENGTH);
  dest->sid[SUBSCRIPTION_SID_LENGTH] = '\0';
  dest->eventKey = src->eventKey;
  dest->expireTime = src->expireTime;
  dest->active = src->active;
  dest->failures = src->failures;
  dest->answered = src->answered;
  dest->pauseUntil = src->pauseUntil;
  dest->delivering = 0;
  dest->next = nullptr;
  std::memset(&dest->eventQueue, 0, sizeof dest->eventQueue);
  // The queue is zeroed before this can fail, and the URL list after it has failed, so a failed
  // copy holds no pointers shared with src.
  if (UrlListCopy(&src->deliveryUrls, &dest->deliveryUrls) != URI_PARSE_OK) {
    std::memset(&dest->deliveryUrls, 0, sizeof dest->deliveryUrls);
    return UPNP_E_OUTOF_MEMORY;
  }
  LinkedList_init(&dest->eventQueue, nullptr, nullptr);
  return 1;
}

void SubscriptionDropQueuedEvents(DeviceSubscription *sub) {
  if (sub == nullptr) return;
  LinkedList *queue = &sub->eventQueue;
  // A head in flight: its event belongs to the delivery.
  bool owned_elsewhere = sub->delivering != 0;
  // Takes the head afresh each round, since the previous node has been removed.
  for (ListNode *node = LinkedList_head(queue); node != nullptr; node = LinkedList_head(queue)) {
    auto *job = static_cast<PoolJob *>(LinkedList_remove(queue, node, 0));
    if (job != nullptr) {
      if (!owned_elsewhere && job->freeFunc != nullptr) job->freeFunc(job->arg);
      std::free(job);
    }
    // Only the first entry can be in flight. With delivering set and three jobs queued, three job
    // records are freed but only the last two events are released here.
    owned_elsewhere = false;
  }
  sub->delivering = 0;
}

void SubscriptionRelease(DeviceSubscription *sub) {
  if (sub == nullptr) return;
  UrlListFree(&sub->deliveryUrls);
  // Must come before the list is destroyed: the list's own item release would free the job records
  // without their events.
  SubscriptionDropQueuedEvents(sub);
  LinkedList_destroy(&sub->eventQueue, 0);
}

void SubscriptionListRelease(DeviceSubscription *first) {
  while (first != nullptr) {
    // Read before the record that holds it is freed.
    DeviceSubscription *next = first->next;
    FreeSubscription(first);
    first = next;
  }
}
