// device_subscription.h - the subscribers of one device service.
//
// Each ServiceInfo holds its subscribers as a singly linked chain of
// DeviceSubscription records, newest first.  Expired subscriptions are not
// removed by a timer: SubscriptionFind, SubscriptionFirst and
// SubscriptionNext drop every expired record they meet.
//
// The functions on a service's list run under the handle lock in write mode
// (the lookups may unlink records); nothing here locks by itself.
#ifndef KORVANE_GENLIB_SERVICE_TABLE_DEVICE_SUBSCRIPTION_H
#define KORVANE_GENLIB_SERVICE_TABLE_DEVICE_SUBSCRIPTION_H

#include <cstdint>

#include "api/handle_lock.h"
#include "genlib/net/uri/uri.h"
#include "linked_list.h"
#include "upnp.h"

struct ServiceInfo;

// Length of a subscription identifier: "uuid:" and the 36-character UUID.
constexpr int SUBSCRIPTION_SID_LENGTH = 41;

// One subscriber of one service.  Heap record (malloc) owned by the
// service's subscriptionList, or a private copy made by SubscriptionCopy.
struct DeviceSubscription {
  char sid[UPNP_SID_SIZE];  // "uuid:..." (41 characters), terminated
  int32_t eventKey;         // SEQ of the next NOTIFY; 0 for a new subscription
  int64_t expireTime;       // seconds since 1970 after which it is expired; 0: never
  int32_t active;           // 1 once accepted; only active ones get later events
  UrlList deliveryUrls;     // owned; the CALLBACK URLs in header order
  // Owned; PoolJob records (malloc) of the queued notifications, oldest
  // first.  While delivering is set, the head is the notification in
  // flight: its event record belongs to the delivery.  The item release
  // function is the plain heap release (it frees a job record, not its
  // event).
  LinkedList eventQueue;
  int32_t delivering;  // 1 while the head is with the delivery
  // Delivery health: failed deliveries in a row (no answer, refused, cut
  // short; any answer ends the run), and 1 once any delivery was answered.
  // They choose the delivery's class, budget and pause (gena_delivery.h).
  int32_t failures;
  int32_t answered;
  int64_t pauseUntil;        // steady-clock milliseconds before which no delivery leaves
  DeviceSubscription *next;  // next subscriber, or null
};

// The subscription of service whose sid equals sid, or null.  A found record
// whose expireTime is non-zero and earlier than the current second is
// unlinked, released and counted off instead, and null is returned.
DeviceSubscription *SubscriptionFind(const char *sid, ServiceInfo *service) REQUIRES(HandleLock);

// Unlinks and releases (URLs, queued events, record) the first subscription
// whose sid equals sid, whatever its expiry; an unknown sid changes nothing.
void SubscriptionRemove(const char *sid, ServiceInfo *service) REQUIRES(HandleLock);

// The first active, unexpired subscription of service, or null.  Expired
// records met on the way (the head included) are unlinked and released;
// inactive ones are skipped and kept.
DeviceSubscription *SubscriptionFirst(ServiceInfo *service) REQUIRES(HandleLock);

// The next active, unexpired subscription after current, or null; expired
// records met on the way are unlinked and released, inactive ones skipped.
DeviceSubscription *SubscriptionNext(ServiceInfo *service, DeviceSubscription *current)
    REQUIRES(HandleLock);

// Makes dest a private copy of src for use outside the handle lock: sid (41
// characters, terminated), eventKey, expireTime, active, failures,
// answered and pauseUntil, a deep copy of deliveryUrls, an empty eventQueue without an item
// release, delivering 0 and a null next.  Returns 1, or UPNP_E_OUTOF_MEMORY when the URLs cannot be
// copied (dest must then not be used, and holds nothing to release).
// Release the copy with SubscriptionRelease.
int SubscriptionCopy(const DeviceSubscription *src, DeviceSubscription *dest);

// Releases the URLs and the queued events of sub, not the record itself.
void SubscriptionRelease(DeviceSubscription *sub);

// Releases every record of the chain starting at first (null is ignored),
// records included.
void SubscriptionListRelease(DeviceSubscription *first);

// Empties the event queue of sub.  While sub is delivering, the head's job
// record is freed but not its event (the delivery owns it); every other
// entry's event is released with the job's own release function, which for
// a queued notification is the GENA event release, and then its job record
// is freed.  Clears delivering.
void SubscriptionDropQueuedEvents(DeviceSubscription *sub);

#endif  // KORVANE_GENLIB_SERVICE_TABLE_DEVICE_SUBSCRIPTION_H
