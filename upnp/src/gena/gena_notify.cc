// gena_notify.cc - events from the application to the subscribers.
//
// Each event is turned into its texts once (property set, header block and
// the list of its variables) and one NotifyEvent per active subscriber, all
// sharing the texts through a counter.  A subscriber's events wait in its
// eventQueue; the head of a non-empty queue is the one notification handed
// to the delivery (delivering set), and each finished delivery
// removes its own entry, advances the SEQ and hands over the next.  A
// hand-over that fails for want of memory leaves the head waiting
// (delivering clear) and is tried again with the subscriber's next event.
//
// A subscriber whose delivery fails (no answer in time, refused, cut short)
// is tried again after GenaRetryPause, which grows with its failures in a
// row; meanwhile its waiting events are folded into the newest one (later
// values win, no variable's last value is lost), so that a subscriber that
// comes back gets the last state in one event.  Any answer ends the run.
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "api/upnpapi.h"
#include "api/upnpdebug.h"
#include "gena/gena_delivery.h"
#include "gena/gena_device.h"
#include "thread_pool.h"

namespace {

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The texts one event shares between its per-subscriber records.
struct SharedTexts {
  char *headers = nullptr;
  DOMString propertySet = nullptr;
  char *serviceId = nullptr;
  char *udn = nullptr;
  int32_t *refCount = nullptr;
  GenaVariables *variables = nullptr;
};

void FreeShared(SharedTexts *shared) {
  std::free(shared->headers);
  ydomFreeDOMString(shared->propertySet);
  std::free(shared->serviceId);
  std::free(shared->udn);
  std::free(shared->refCount);
  GenaFreeVariables(shared->variables);
  *shared = SharedTexts();
}

// Takes ownership of propertySet and variables (which may be null).  False
// (everything freed) when memory runs out.  The counter starts at 1: the
// creator's own reference.
bool MakeShared(const char *udn, const char *serviceId, DOMString propertySet,
                GenaVariables *variables, SharedTexts *shared) {
  shared->propertySet = propertySet;
  shared->variables = variables;
  shared->refCount = static_cast<int32_t *>(std::calloc(1, sizeof(int32_t)));
  shared->udn = DupBytes(udn, std::strlen(udn));
  shared->serviceId = DupBytes(serviceId, std::strlen(serviceId));
  shared->headers = AllocGenaHeaders(propertySet);
  if (shared->refCount == nullptr || shared->udn == nullptr || shared->serviceId == nullptr ||
      shared->headers == nullptr) {
    FreeShared(shared);
    return false;
  }
  *shared->refCount = 1;
  return true;
}

// Drops one reference to the texts event points to; the last frees them.
void ReleaseTexts(NotifyEvent *event) {
  if (event->refCount == nullptr || __atomic_sub_fetch(event->refCount, 1, __ATOMIC_ACQ_REL) != 0)
    return;
  std::free(event->headerText);
  ydomFreeDOMString(event->propertySet);
  std::free(event->serviceId);
  std::free(event->udn);
  std::free(event->refCount);
  GenaFreeVariables(event->variables);
}

// Drops the creator's reference; the texts go when no event holds them.
void ReleaseCreatorReference(SharedTexts *shared) {
  if (__atomic_sub_fetch(shared->refCount, 1, __ATOMIC_ACQ_REL) == 0) FreeShared(shared);
}

// Points event at the texts of shared, taking one reference.
void AttachTexts(NotifyEvent *event, const SharedTexts &shared) {
  event->headerText = shared.headers;
  event->propertySet = shared.propertySet;
  event->serviceId = shared.serviceId;
  event->udn = shared.udn;
  event->refCount = shared.refCount;
  event->variables = shared.variables;
  __atomic_add_fetch(event->refCount, 1, __ATOMIC_ACQ_REL);
}

// A new record of the shared event for subscriber sid, holding one
// reference; null when memory runs out.
NotifyEvent *NewEvent(const SharedTexts &shared, const char *sid, int handle) {
  auto *event = static_cast<NotifyEvent *>(std::calloc(1, sizeof(NotifyEvent)));
  if (event == nullptr) return nullptr;
  AttachTexts(event, shared);
  std::snprintf(event->sid, sizeof event->sid, "%s", sid);
  event->createdAt = Now();
  event->deviceHandle = handle;
  return event;
}

// Hands the head of sub's queue to the delivery unless one of its
// events is there already.  True when the head is (now) on its way.
bool StartHead(DeviceSubscription *sub, int delayMs) REQUIRES(HandleLock) {
  if (sub->delivering) return true;
  ListNode *head = LinkedList_head(&sub->eventQueue);
  if (head == nullptr) return false;
  // A failing subscriber's pause holds whatever comes next.
  const int64_t paused = sub->pauseUntil - SteadyMs();
  if (paused > delayMs) delayMs = paused > INT32_MAX ? INT32_MAX : static_cast<int>(paused);
  auto *job = static_cast<PoolJob *>(head->item);
  if (GenaDeliverySubmit(static_cast<NotifyEvent *>(job->arg), sub, delayMs) != UPNP_E_SUCCESS)
    return false;
  sub->delivering = 1;
  return true;
}

// Appends a queue entry for event to sub's queue and starts the head's
// delivery when none is under way (the head leaves delayMs later).  On
// success the queue entry (or, once handed over, the delivery) owns event.
// On failure nothing of it stays queued and the caller still owns event:
// UPNP_E_OUTOF_MEMORY.
int QueueEvent(DeviceSubscription *sub, NotifyEvent *event, int delayMs) REQUIRES(HandleLock) {
  auto *job = static_cast<PoolJob *>(std::calloc(1, sizeof(PoolJob)));
  if (job == nullptr) return UPNP_E_OUTOF_MEMORY;
  // A queue entry keeps the job record's shape (its owner releases it with
  // freeFunc), but it is never run by a pool: the delivery sends it.
  job->arg = event;
  job->freeFunc = GenaFreeNotifyEvent;
  job->priority = PRIORITY_MED;
  job->jobId = NO_JOB_ID;
  ListNode *node = LinkedList_addTail(&sub->eventQueue, job);
  if (node == nullptr) {
    std::free(job);
    return UPNP_E_OUTOF_MEMORY;
  }
  if (StartHead(sub, delayMs) || LinkedList_size(&sub->eventQueue) != 1)
    return UPNP_E_SUCCESS;  // on its way, or waiting behind an earlier head
  LinkedList_remove(&sub->eventQueue, node, 0);
  std::free(job);
  return UPNP_E_OUTOF_MEMORY;
}

// The live subscription an event is for, or null.
DeviceSubscription *FindTarget(const NotifyEvent *event, ServiceInfo **service)
    REQUIRES(HandleLock) {
  HandleInfo *info = nullptr;
  if (GetHandleInfo(event->deviceHandle, &info) != HTYPE_DEVICE) return nullptr;
  *service = ServiceTableFindById(&info->ServiceTable, event->serviceId, event->udn);
  if (*service == nullptr || !(*service)->active) return nullptr;
  return SubscriptionFind(event->sid, *service);
}

// Makes newer carry the variables of older as well (newer's values win),
// so that dropping older loses no variable's last value.  newer then has
// texts of its own.  Nothing changes when newer already carries every
// variable of older, or when older's variables are unknown.
void FoldInto(const NotifyEvent *older, NotifyEvent *newer) REQUIRES(HandleLock) {
  if (GenaVariablesCover(newer->variables, older->variables)) return;
  GenaVariables *merged = GenaMergeVariables(older->variables, newer->variables);
  DOMString propertySet = nullptr;
  SharedTexts shared;
  if (merged == nullptr || GenaBuildPropertySetOf(merged, &propertySet) != 0 ||
      !MakeShared(newer->udn, newer->serviceId, propertySet, merged, &shared)) {
    if (propertySet == nullptr) GenaFreeVariables(merged);
    UPNP_LOG(LOG_CRITICAL, MOD_GENA,
             "maybeDiscardEvents: no memory to keep a dropped event's values\n");
    return;
  }
  ReleaseTexts(newer);
  newer->headerText = shared.headers;
  newer->propertySet = shared.propertySet;
  newer->serviceId = shared.serviceId;
  newer->udn = shared.udn;
  newer->refCount = shared.refCount;  // the creator's reference becomes newer's
  newer->variables = shared.variables;
}

// Folds every waiting entry of sub's queue (all but the one in flight) into
// the last one, oldest first, so that one event carries every variable's
// last value.  SEQ is untouched: it counts deliveries, and the folded events
// were never sent.
void FoldWaiting(DeviceSubscription *sub) REQUIRES(HandleLock) {
  LinkedList *queue = &sub->eventQueue;
  ListNode *node = LinkedList_head(queue);
  if (node != nullptr && sub->delivering) node = LinkedList_next(queue, node);
  while (node != nullptr) {
    ListNode *next = LinkedList_next(queue, node);
    if (next == nullptr) return;
    auto *job = static_cast<PoolJob *>(node->item);
    FoldInto(static_cast<NotifyEvent *>(job->arg),
             static_cast<NotifyEvent *>(static_cast<PoolJob *>(next->item)->arg));
    LinkedList_remove(queue, node, 0);
    GenaFreeNotifyEvent(job->arg);
    std::free(job);
    node = next;
  }
}

// The service serviceId of device udn under the device handle:
// UPNP_E_SUCCESS with *service set, else UPNP_E_INVALID_HANDLE or
// UPNP_E_INVALID_SERVICE.
int FindEventService(int handle, const char *udn, const char *serviceId, ServiceInfo **service)
    REQUIRES_SHARED(HandleLock) {
  HandleInfo *info = nullptr;
  if (GetHandleInfo(handle, &info) != HTYPE_DEVICE) return UPNP_E_INVALID_HANDLE;
  *service = ServiceTableFindById(&info->ServiceTable, serviceId, udn);
  return *service != nullptr ? UPNP_E_SUCCESS : UPNP_E_INVALID_SERVICE;
}

// Marks subscription sid of the service active and queues its initial
// event, under the write lock.
int AcceptSubscription(int handle, const char *udn, const char *serviceId, const char *sid,
                       const SharedTexts &shared) {
  HandleWriteGuard lock;
  ServiceInfo *service = nullptr;
  int rc = FindEventService(handle, udn, serviceId, &service);
  if (rc != UPNP_E_SUCCESS) return rc;
  UPNP_LOG(LOG_INFO, MOD_GENA, "FOUND SERVICE IN INIT NOTFY: UDN %s, ServID: %s", udn, serviceId);
  DeviceSubscription *sub = SubscriptionFind(sid, service);
  if (sub == nullptr || sub->active) return UPNP_E_INVALID_SID;
  UPNP_LOG(LOG_INFO, MOD_GENA, "FOUND SUBSCRIPTION IN INIT NOTIFY: SID %s", sid);
  NotifyEvent *event = NewEvent(shared, sub->sid, handle);
  if (event == nullptr) return UPNP_E_OUTOF_MEMORY;
  sub->active = 1;
  // The queue is empty: an inactive subscription receives no events.
  rc = QueueEvent(sub, event, GENA_INITIAL_EVENT_DELAY_MS);
  if (rc != UPNP_E_SUCCESS) {
    sub->active = 0;  // not accepted: the application may accept it again
    GenaFreeNotifyEvent(event);
  }
  return rc;
}

int GenaInitNotifyCommon(int handle, const char *udn, const char *serviceId, DOMString propertySet,
                         const char *sid) {
  UPNP_LOG(LOG_INFO, MOD_GENA, "GENA BEGIN INITIAL NOTIFY COMMON");
  SharedTexts shared;
  if (!MakeShared(udn, serviceId, propertySet, nullptr, &shared)) {
    UPNP_LOG(LOG_INFO, MOD_GENA, "GENA END INITIAL NOTIFY COMMON, ret = %d", UPNP_E_OUTOF_MEMORY);
    return UPNP_E_OUTOF_MEMORY;
  }
  const int rc = AcceptSubscription(handle, udn, serviceId, sid, shared);
  ReleaseCreatorReference(&shared);
  UPNP_LOG(LOG_INFO, MOD_GENA, "GENA END INITIAL NOTIFY COMMON, ret = %d", rc);
  return rc;
}

// Queues a copy of the event for every active subscriber of the service,
// under the write lock.
int QueueForSubscribers(int handle, const char *udn, const char *serviceId,
                        const SharedTexts &shared) {
  HandleWriteGuard lock;
  ServiceInfo *service = nullptr;
  int rc = FindEventService(handle, udn, serviceId, &service);
  if (rc != UPNP_E_SUCCESS) return rc;
  for (DeviceSubscription *sub = SubscriptionFirst(service); sub != nullptr;
       sub = SubscriptionNext(service, sub)) {
    NotifyEvent *event = NewEvent(shared, sub->sid, handle);
    if (event == nullptr) return UPNP_E_OUTOF_MEMORY;
    maybeDiscardEvents(&sub->eventQueue);
    const int queued = QueueEvent(sub, event, 0);
    if (queued != UPNP_E_SUCCESS) {
      // This subscriber misses the event; the others still get it.
      GenaFreeNotifyEvent(event);
      rc = queued;
    } else if (sub->failures > 0) {
      // A failing subscriber gets what waits as one event when it is tried
      // again.
      FoldWaiting(sub);
    }
  }
  return rc;
}

// Takes ownership of propertySet and variables (which may be null).
int GenaNotifyAllCommon(int handle, const char *udn, const char *serviceId, DOMString propertySet,
                        GenaVariables *variables) {
  UPNP_LOG(LOG_INFO, MOD_GENA, "GENA BEGIN NOTIFY ALL COMMON");
  SharedTexts shared;
  if (!MakeShared(udn, serviceId, propertySet, variables, &shared)) {
    UPNP_LOG(LOG_INFO, MOD_GENA, "GENA END NOTIFY ALL COMMON, ret = %d", UPNP_E_OUTOF_MEMORY);
    return UPNP_E_OUTOF_MEMORY;
  }
  const int rc = QueueForSubscribers(handle, udn, serviceId, shared);
  ReleaseCreatorReference(&shared);
  UPNP_LOG(LOG_INFO, MOD_GENA, "GENA END NOTIFY ALL COMMON, ret = %d", rc);
  return rc;
}

}  // namespace

int GenaRetryPause(int failures) {
  if (failures <= 0) return 0;
  int pause = GENA_RETRY_PAUSE_MIN_MS;
  for (int i = 1; i < failures && pause < GENA_RETRY_PAUSE_MAX_MS; ++i) pause *= 2;
  return pause < GENA_RETRY_PAUSE_MAX_MS ? pause : GENA_RETRY_PAUSE_MAX_MS;
}

void GenaFreeNotifyEvent(void *arg) {
  auto *event = static_cast<NotifyEvent *>(arg);
  if (event == nullptr) return;
  ReleaseTexts(event);
  std::free(event);
}

void maybeDiscardEvents(LinkedList *queue) {
  const int64_t now = Now();
  while (LinkedList_size(queue) >= 2) {
    ListNode *head = LinkedList_head(queue);
    ListNode *second = head != nullptr ? LinkedList_next(queue, head) : nullptr;
    if (head == nullptr || second == nullptr) {
      std::fprintf(stderr, "gena_device: maybeDiscardEvents: list is inconsistent\n");
      return;
    }
    auto *job = static_cast<PoolJob *>(second->item);
    const auto *event = static_cast<const NotifyEvent *>(job->arg);
    if (LinkedList_size(queue) <= EVENT_QUEUE_MAX_LENGTH && now - event->createdAt <= EVENT_MAX_AGE)
      return;
    // Its values travel on in the event after it; the last waiting event has
    // none after it and stays (an old one is then merely late).
    ListNode *third = LinkedList_next(queue, second);
    if (third == nullptr) return;
    FoldInto(event, static_cast<NotifyEvent *>(static_cast<PoolJob *>(third->item)->arg));
    LinkedList_remove(queue, second, 0);
    GenaFreeNotifyEvent(job->arg);
    std::free(job);
  }
}

namespace {

// True when the subscriber answered the delivery (whatever its status).
bool Answered(int result) {
  return result == UPNP_E_SUCCESS || result == UPNP_E_NOTIFY_UNACCEPTED ||
         result == GENA_E_NOTIFY_REJECTED;
}

// Records the outcome of each delivery in its subscription, under the write
// lock: SEQ advanced, the delivered entry removed, the next head handed over
// (or the subscription dropped when the subscriber refused the event).
void RecordDeliveries(NotifyEvent *const *events, const int *results, size_t count) {
  HandleWriteGuard lock;
  for (size_t i = 0; i < count; ++i) {
    NotifyEvent *event = events[i];
    ServiceInfo *service = nullptr;
    DeviceSubscription *sub = FindTarget(event, &service);
    if (sub == nullptr) continue;  // gone meanwhile, with whatever it had queued
    LinkedList *queue = &sub->eventQueue;
    ListNode *head = LinkedList_head(queue);
    if (!sub->delivering || head == nullptr || static_cast<PoolJob *>(head->item)->arg != event)
      continue;  // not this delivery's queue (cannot happen with unique SIDs)
    // The SEQ runs 0, 1, ..., 2147483647, 1, 2, ...
    sub->eventKey = sub->eventKey == INT32_MAX ? 1 : sub->eventKey + 1;
    sub->delivering = 0;
    LinkedList_remove(queue, head, 1);  // this delivery's own entry
    if (results[i] == GENA_E_NOTIFY_REJECTED) {
      SubscriptionRemove(event->sid, service);
      continue;
    }
    if (Answered(results[i])) {
      sub->failures = 0;
      sub->answered = 1;
      sub->pauseUntil = 0;
    } else {
      if (sub->failures < INT32_MAX) ++sub->failures;
      sub->pauseUntil = SteadyMs() + GenaRetryPause(sub->failures);
      // What waits goes as one event, with every variable's last value.
      FoldWaiting(sub);
    }
    StartHead(sub, 0);
  }
}

}  // namespace

void GenaNotifyDone(NotifyEvent *const *events, const int *results, size_t count) {
  RecordDeliveries(events, results, count);
  for (size_t i = 0; i < count; ++i) GenaFreeNotifyEvent(events[i]);
}

int GenaInitNotify(int handle, const char *udn, const char *serviceId, const char **names,
                   const char **values, int count, const char *sid) {
  UPNP_LOG(LOG_INFO, MOD_GENA, "GENA BEGIN INITIAL NOTIFY");
  if (count <= 0) {
    UPNP_LOG(LOG_INFO, MOD_GENA, "GENA END INITIAL NOTIFY, ret = %d", UPNP_E_SUCCESS);
    return UPNP_E_SUCCESS;
  }
  DOMString propertySet = nullptr;
  int rc = GenaBuildPropertySet(names, values, count, &propertySet);
  if (rc == 0) {
    UPNP_LOG(LOG_INFO, MOD_GENA, "GENERATED PROPERTY SET IN INIT NOTIFY: %s", propertySet);
    rc = GenaInitNotifyCommon(handle, udn, serviceId, propertySet, sid);
  }
  UPNP_LOG(LOG_INFO, MOD_GENA, "GENA END INITIAL NOTIFY, ret = %d", rc);
  return rc;
}

int GenaInitNotifyExt(int handle, const char *udn, const char *serviceId, YDOM_Document *doc,
                      const char *sid) {
  UPNP_LOG(LOG_INFO, MOD_GENA, "GENA BEGIN INITIAL NOTIFY EXT");
  int rc = UPNP_E_SUCCESS;
  if (doc != nullptr) {
    DOMString propertySet = ydomPrintNode(reinterpret_cast<YDOM_Node *>(doc));
    if (propertySet == nullptr) {
      rc = UPNP_E_INVALID_PARAM;
    } else {
      UPNP_LOG(LOG_INFO, MOD_GENA, "GENERATED PROPERTY SET IN INIT EXT NOTIFY: %s", propertySet);
      rc = GenaInitNotifyCommon(handle, udn, serviceId, propertySet, sid);
    }
  }
  UPNP_LOG(LOG_INFO, MOD_GENA, "GENA END INITIAL NOTIFY EXT, ret = %d", rc);
  return rc;
}

int GenaNotifyAll(int handle, const char *udn, const char *serviceId, const char **names,
                  const char **values, int count) {
  UPNP_LOG(LOG_INFO, MOD_GENA, "GENA BEGIN NOTIFY ALL");
  DOMString propertySet = nullptr;
  int rc = GenaBuildPropertySet(names, values, count, &propertySet);
  if (rc == 0) {
    UPNP_LOG(LOG_INFO, MOD_GENA, "GENERATED PROPERTY SET IN EXT NOTIFY: %s", propertySet);
    // Without the variable list (no memory) the event is still sent; only a
    // later fold could not keep its values.
    rc = GenaNotifyAllCommon(handle, udn, serviceId, propertySet,
                             GenaVariablesFromArrays(names, values, count));
  }
  UPNP_LOG(LOG_INFO, MOD_GENA, "GENA END NOTIFY ALL, ret = %d", rc);
  return rc;
}

int GenaNotifyAllExt(int handle, const char *udn, const char *serviceId, YDOM_Document *doc) {
  UPNP_LOG(LOG_INFO, MOD_GENA, "GENA BEGIN NOTIFY ALL EXT");
  int rc = UPNP_E_INVALID_PARAM;
  DOMString propertySet =
      doc != nullptr ? ydomPrintNode(reinterpret_cast<YDOM_Node *>(doc)) : nullptr;
  if (propertySet != nullptr) {
    UPNP_LOG(LOG_INFO, MOD_GENA, "GENERATED PROPERTY SET IN EXT NOTIFY: %s", propertySet);
    rc = GenaNotifyAllCommon(handle, udn, serviceId, propertySet, GenaVariablesFromDocument(doc));
  }
  UPNP_LOG(LOG_INFO, MOD_GENA, "GENA END NOTIFY ALL EXT, ret = %d", rc);
  return rc;
}

int genaUnregisterDevice(int handle) {
  HandleWriteGuard lock;
  HandleInfo *info = nullptr;
  if (GetHandleInfo(handle, &info) != HTYPE_DEVICE) {
    lock.Unlock();
    UPNP_LOG(LOG_CRITICAL, MOD_GENA, "genaUnregisterDevice: BAD Handle: %d\n", handle);
    return UPNP_E_INVALID_HANDLE;
  }
  ServiceTableFree(&info->ServiceTable);
  return UPNP_E_SUCCESS;
}
