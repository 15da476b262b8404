// gena_notify.cc - events from the application to the subscribers.
//
// Each event is turned into its texts once (property set and header block)
// and one NotifyEvent per active subscriber, all sharing the texts through a
// counter.  A subscriber's events wait in its eventQueue; the head of a
// non-empty queue is always the one notification handed to SendThreadPool
// (queued or running), and each finishing job removes its own entry and
// hands on the next.  When the pool refuses that next entry, the finishing
// job sends it itself: a queued notification is never stranded.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "api/upnpapi.h"
#include "api/upnpdebug.h"
#include "gena/gena_device.h"
#include "genlib/net/http/httpparser.h"
#include "genlib/net/http/httpreadwrite.h"
#include "genlib/net/sock.h"
#include "thread_pool.h"

namespace {

std::atomic<int> g_notify_timeout{GENA_DEFAULT_NOTIFY_TIMEOUT};

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// The texts one event shares between its per-subscriber records.
struct SharedTexts {
  char *headers = nullptr;
  DOMString propertySet = nullptr;
  char *serviceId = nullptr;
  char *udn = nullptr;
  int32_t *refCount = nullptr;
};

void FreeShared(SharedTexts *shared) {
  std::free(shared->headers);
  ydomFreeDOMString(shared->propertySet);
  std::free(shared->serviceId);
  std::free(shared->udn);
  std::free(shared->refCount);
  *shared = SharedTexts();
}

// Takes ownership of propertySet.  False (everything freed) when memory runs
// out.
bool MakeShared(const char *udn, const char *serviceId, DOMString propertySet,
                SharedTexts *shared) {
  shared->propertySet = propertySet;
  shared->refCount = static_cast<int32_t *>(std::calloc(1, sizeof(int32_t)));
  shared->udn = DupBytes(udn, std::strlen(udn));
  shared->serviceId = DupBytes(serviceId, std::strlen(serviceId));
  shared->headers = AllocGenaHeaders(propertySet);
  if (shared->refCount == nullptr || shared->udn == nullptr || shared->serviceId == nullptr ||
      shared->headers == nullptr) {
    FreeShared(shared);
    return false;
  }
  *shared->refCount = 1;  // the creator's own reference, held while queueing
  return true;
}

// Drops the creator's reference; the texts go when no event holds them.
void ReleaseCreatorReference(SharedTexts *shared) {
  if (__atomic_sub_fetch(shared->refCount, 1, __ATOMIC_ACQ_REL) == 0) FreeShared(shared);
}

// A new record of the shared event for subscriber sid, holding one
// reference; null when memory runs out.
NotifyEvent *NewEvent(const SharedTexts &shared, const char *sid, int handle) {
  auto *event = static_cast<NotifyEvent *>(std::calloc(1, sizeof(NotifyEvent)));
  if (event == nullptr) return nullptr;
  event->headerText = shared.headers;
  event->propertySet = shared.propertySet;
  event->serviceId = shared.serviceId;
  event->udn = shared.udn;
  std::snprintf(event->sid, sizeof event->sid, "%s", sid);
  event->createdAt = Now();
  event->refCount = shared.refCount;
  event->deviceHandle = handle;
  __atomic_add_fetch(event->refCount, 1, __ATOMIC_ACQ_REL);
  return event;
}

// Hands a copy of the queue entry job to the send pool.
int SubmitEntry(const PoolJob *job) {
  PoolJob copy = *job;
  return ThreadPoolSubmit(&SendThreadPool, &copy, nullptr);
}

// Appends a queue entry for event to sub's queue and, when it is the only
// entry, hands it to the pool.  On success the entry (and with it the pool
// job) owns event.  On failure nothing of it stays queued and the caller
// still owns event: UPNP_E_OUTOF_MEMORY (also for a pool at its limit) or
// the pool's refusal.  Caller holds HandleWriteLock.
int QueueEvent(DeviceSubscription *sub, NotifyEvent *event) {
  auto *job = static_cast<PoolJob *>(std::calloc(1, sizeof(PoolJob)));
  if (job == nullptr) return UPNP_E_OUTOF_MEMORY;
  PoolJobInit(job, GenaNotifyJob, event);
  PoolJobSetFreeFunc(job, GenaFreeNotifyEvent);
  PoolJobSetPriority(job, PRIORITY_MED);
  ListNode *node = LinkedList_addTail(&sub->eventQueue, job);
  if (node == nullptr) {
    std::free(job);
    return UPNP_E_OUTOF_MEMORY;
  }
  if (LinkedList_size(&sub->eventQueue) != 1) return UPNP_E_SUCCESS;  // waits its turn
  // Queued before it is submitted: the job cannot run before the lock is
  // released, and a refused entry is taken back out at once, so no event is
  // ever held by the pool without its queue entry.
  const int rc = SubmitEntry(job);
  if (rc == 0) return UPNP_E_SUCCESS;
  LinkedList_remove(&sub->eventQueue, node, 0);
  std::free(job);
  return rc == POOL_E_LIMIT ? UPNP_E_OUTOF_MEMORY : rc;
}

// The live subscription an event is for, or null.  Caller holds
// HandleWriteLock.
DeviceSubscription *FindTarget(const NotifyEvent *event, ServiceInfo **service) {
  HandleInfo *info = nullptr;
  if (GetHandleInfo(event->deviceHandle, &info) != HTYPE_DEVICE) return nullptr;
  *service = ServiceTableFindById(&info->ServiceTable, event->serviceId, event->udn);
  if (*service == nullptr || !(*service)->active) return nullptr;
  return SubscriptionFind(event->sid, *service);
}

// Connects to the fixed URL's address under the budget (whole seconds are
// drawn from it).  The socket, or UPNP_E_OUTOF_SOCKET /
// UPNP_E_SOCKET_CONNECT.
int ConnectWithBudget(const ParsedUri *fixed, int *timeout_secs) {
  const sockaddr_storage &address = fixed->host_port.address;
  const int sock = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return UPNP_E_OUTOF_SOCKET;
  const int flags = fcntl(sock, F_GETFL, 0);
  if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) != 0) {
    close(sock);
    return UPNP_E_SOCKET_CONNECT;
  }
  const socklen_t length =
      address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  const auto start = std::chrono::steady_clock::now();
  int rc = connect(sock, reinterpret_cast<const sockaddr *>(&address), length);
  if (rc != 0 && errno == EINPROGRESS) {
    struct pollfd pfd = {sock, POLLOUT, 0};
    const int wait_ms = *timeout_secs > 0 ? *timeout_secs * 1000 : -1;
    int ready;
    do {
      ready = poll(&pfd, 1, wait_ms);
    } while (ready < 0 && errno == EINTR);
    int error = 0;
    socklen_t error_length = sizeof error;
    rc = (ready == 1 && getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &error_length) == 0 &&
          error == 0)
             ? 0
             : -1;
  }
  if (rc != 0 || fcntl(sock, F_SETFL, flags) != 0) {
    UPNP_LOG(LOG_INFO, MOD_GENA, "gena notify: connect failed\n");
    shutdown(sock, SHUT_RDWR);
    close(sock);
    return UPNP_E_SOCKET_CONNECT;
  }
  if (*timeout_secs > 0) {
    const auto spent =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    *timeout_secs -= static_cast<int>(spent);
    if (*timeout_secs <= 0) *timeout_secs = -1;
  }
  return sock;
}

// One NOTIFY to url: the request line and HOST, the middle text (headers,
// SID, SEQ), the property set and a line end; then the answer's status into
// *status.  Connect, send and answer draw on the budget *timeout.
// UPNP_E_SUCCESS or the transfer failure.
int GenaSendNotify(const ParsedUri *url, const MemBuffer *middle, const char *propertySet,
                   int *status, int *timeout_secs) {
  UPNP_LOG(LOG_ALL, MOD_GENA, "gena notify to: %.*s\n",
           static_cast<int>(url->host_port.text.length), url->host_port.text.buf);
  int &timeout = *timeout_secs;
  ParsedUri fixed;
  if (HttpFixUrl(url, &fixed) != UPNP_E_SUCCESS) return UPNP_E_INVALID_URL;
  const int sock = ConnectWithBudget(&fixed, &timeout);
  if (sock < 0) return UPNP_E_SOCKET_CONNECT;
  SocketInfo info;
  SocketInfoInit(&info, sock);
  MemBuffer request;
  MemBufferInit(&request);
  int rc = HttpComposeMessage(&request, 1, 1, "qs", static_cast<int>(HTTP_METHOD_NOTIFY), url,
                              middle->buf);
  if (rc != UPNP_E_SUCCESS) {
    SocketInfoClose(&info, SHUT_RDWR);
    return rc == UPNP_E_INVALID_URL ? rc : UPNP_E_OUTOF_MEMORY;
  }
  rc = HttpWriteMessage(&info, &timeout, "bbb", request.buf, request.length, propertySet,
                        std::strlen(propertySet), "\r\n", static_cast<size_t>(2));
  MemBufferDestroy(&request);
  if (rc == UPNP_E_SUCCESS) {
    HttpParser response;
    int http_error = 0;
    rc = http_RecvMessage(&info, &response, HTTP_METHOD_NOTIFY, &timeout, &http_error);
    if (rc == UPNP_E_SUCCESS) *status = response.msg.status_code;
    HttpMessageDestroy(&response.msg);
  }
  SocketInfoClose(&info, SHUT_RDWR);
  return rc;
}

// The service serviceId of device udn under the device handle:
// UPNP_E_SUCCESS with *service set, else UPNP_E_INVALID_HANDLE or
// UPNP_E_INVALID_SERVICE.  Caller holds HandleLock.
int FindEventService(int handle, const char *udn, const char *serviceId, ServiceInfo **service) {
  HandleInfo *info = nullptr;
  if (GetHandleInfo(handle, &info) != HTYPE_DEVICE) return UPNP_E_INVALID_HANDLE;
  *service = ServiceTableFindById(&info->ServiceTable, serviceId, udn);
  return *service != nullptr ? UPNP_E_SUCCESS : UPNP_E_INVALID_SERVICE;
}

int GenaInitNotifyCommon(int handle, const char *udn, const char *serviceId, DOMString propertySet,
                         const char *sid) {
  UPNP_LOG(LOG_INFO, MOD_GENA, "GENA BEGIN INITIAL NOTIFY COMMON");
  SharedTexts shared;
  if (!MakeShared(udn, serviceId, propertySet, &shared)) {
    UPNP_LOG(LOG_INFO, MOD_GENA, "GENA END INITIAL NOTIFY COMMON, ret = %d", UPNP_E_OUTOF_MEMORY);
    return UPNP_E_OUTOF_MEMORY;
  }
  HandleWriteLock();
  ServiceInfo *service = nullptr;
  DeviceSubscription *sub = nullptr;
  int rc = FindEventService(handle, udn, serviceId, &service);
  if (rc == UPNP_E_SUCCESS) {
    UPNP_LOG(LOG_INFO, MOD_GENA, "FOUND SERVICE IN INIT NOTFY: UDN %s, ServID: %s", udn, serviceId);
    sub = SubscriptionFind(sid, service);
    if (sub == nullptr || sub->active) rc = UPNP_E_INVALID_SID;
  }
  if (rc == UPNP_E_SUCCESS) {
    UPNP_LOG(LOG_INFO, MOD_GENA, "FOUND SUBSCRIPTION IN INIT NOTIFY: SID %s", sid);
    NotifyEvent *event = NewEvent(shared, sub->sid, handle);
    if (event == nullptr) {
      rc = UPNP_E_OUTOF_MEMORY;
    } else {
      sub->active = 1;
      rc = QueueEvent(sub, event);
      if (rc != UPNP_E_SUCCESS) {
        sub->active = 0;  // not accepted: the application may accept it again
        GenaFreeNotifyEvent(event);
      }
    }
  }
  HandleUnlock();
  ReleaseCreatorReference(&shared);
  UPNP_LOG(LOG_INFO, MOD_GENA, "GENA END INITIAL NOTIFY COMMON, ret = %d", rc);
  return rc;
}

int GenaNotifyAllCommon(int handle, const char *udn, const char *serviceId, DOMString propertySet) {
  UPNP_LOG(LOG_INFO, MOD_GENA, "GENA BEGIN NOTIFY ALL COMMON");
  SharedTexts shared;
  if (!MakeShared(udn, serviceId, propertySet, &shared)) {
    UPNP_LOG(LOG_INFO, MOD_GENA, "GENA END NOTIFY ALL COMMON, ret = %d", UPNP_E_OUTOF_MEMORY);
    return UPNP_E_OUTOF_MEMORY;
  }
  HandleWriteLock();
  ServiceInfo *service = nullptr;
  int rc = FindEventService(handle, udn, serviceId, &service);
  if (rc == UPNP_E_SUCCESS) {
    for (DeviceSubscription *sub = SubscriptionFirst(service); sub != nullptr;
         sub = SubscriptionNext(service, sub)) {
      NotifyEvent *event = NewEvent(shared, sub->sid, handle);
      if (event == nullptr) {
        rc = UPNP_E_OUTOF_MEMORY;
        break;
      }
      maybeDiscardEvents(&sub->eventQueue);
      const int queued = QueueEvent(sub, event);
      if (queued != UPNP_E_SUCCESS) {
        // This subscriber misses the event; the others still get it.
        GenaFreeNotifyEvent(event);
        rc = queued;
      }
    }
  }
  HandleUnlock();
  ReleaseCreatorReference(&shared);
  UPNP_LOG(LOG_INFO, MOD_GENA, "GENA END NOTIFY ALL COMMON, ret = %d", rc);
  return rc;
}

}  // namespace

int GenaSetNotifyTimeout(int seconds) {
  return g_notify_timeout.exchange(seconds < 1 ? GENA_DEFAULT_NOTIFY_TIMEOUT : seconds);
}

void GenaFreeNotifyEvent(void *arg) {
  auto *event = static_cast<NotifyEvent *>(arg);
  if (event == nullptr) return;
  if (event->refCount != nullptr && __atomic_sub_fetch(event->refCount, 1, __ATOMIC_ACQ_REL) == 0) {
    std::free(event->headerText);
    ydomFreeDOMString(event->propertySet);
    std::free(event->serviceId);
    std::free(event->udn);
    std::free(event->refCount);
  }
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
    LinkedList_remove(queue, second, 0);
    GenaFreeNotifyEvent(job->arg);
    std::free(job);
  }
}

int GenaNotifySubscriber(const char *headers, const char *propertySet,
                         const DeviceSubscription *subscription) {
  MemBuffer middle;
  MemBufferInit(&middle);
  if (HttpComposeMessage(&middle, 1, 1, "ssscsdcc", headers, "SID: ", subscription->sid, "SEQ: ",
                         static_cast<unsigned int>(subscription->eventKey)) != UPNP_E_SUCCESS)
    return UPNP_E_OUTOF_MEMORY;
  // One budget for the whole delivery, all URLs together: a subscriber can
  // hold a send worker no longer than that, however many URLs it named.
  // (A timed-out socket call leaves its budget untouched, so the deadline
  // is kept on the clock here.)
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(g_notify_timeout.load());
  int rc = UPNP_E_SOCKET_CONNECT;
  int status = 0;
  for (int i = 0; i < subscription->deliveryUrls.count; ++i) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      rc = UPNP_E_TIMEDOUT;
      break;
    }
    int timeout = static_cast<int>((left + 999) / 1000);
    rc = GenaSendNotify(&subscription->deliveryUrls.parsed_urls[i], &middle, propertySet, &status,
                        &timeout);
    if (rc == UPNP_E_SUCCESS) break;
  }
  MemBufferDestroy(&middle);
  if (rc != UPNP_E_SUCCESS) return rc;
  if (status == 200) return UPNP_E_SUCCESS;
  if (status == 412) return GENA_E_NOTIFY_REJECTED;
  return UPNP_E_NOTIFY_UNACCEPTED;
}

void GenaNotifyJob(void *arg) {
  auto *event = static_cast<NotifyEvent *>(arg);
  while (event != nullptr) {
    NotifyEvent *next = nullptr;
    HandleWriteLock();
    ServiceInfo *service = nullptr;
    DeviceSubscription *sub = FindTarget(event, &service);
    if (sub == nullptr) {
      GenaFreeNotifyEvent(event);
      HandleUnlock();
      return;
    }
    DeviceSubscription copy;
    const bool copied = SubscriptionCopy(sub, &copy) == 1;
    HandleUnlock();

    // A copy that cannot be made counts as a failed delivery, so that the
    // queue still moves on.
    int result = UPNP_E_OUTOF_MEMORY;
    if (copied) {
      result = GenaNotifySubscriber(event->headerText, event->propertySet, &copy);
      SubscriptionRelease(&copy);
    }

    HandleWriteLock();
    sub = FindTarget(event, &service);
    if (sub != nullptr) {
      sub->eventKey = sub->eventKey == INT32_MAX ? 1 : sub->eventKey + 1;
      LinkedList *queue = &sub->eventQueue;
      LinkedList_remove(queue, LinkedList_head(queue), 1);  // this job's own entry
      ListNode *head = LinkedList_head(queue);
      if (head != nullptr) {
        auto *job = static_cast<PoolJob *>(head->item);
        // A refused hand-over is sent by this job itself, next.
        if (SubmitEntry(job) != 0) next = static_cast<NotifyEvent *>(job->arg);
      }
      if (result == GENA_E_NOTIFY_REJECTED) SubscriptionRemove(event->sid, service);
    }
    GenaFreeNotifyEvent(event);
    HandleUnlock();
    event = next;
  }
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
    rc = GenaNotifyAllCommon(handle, udn, serviceId, propertySet);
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
    rc = GenaNotifyAllCommon(handle, udn, serviceId, propertySet);
  }
  UPNP_LOG(LOG_INFO, MOD_GENA, "GENA END NOTIFY ALL EXT, ret = %d", rc);
  return rc;
}

int genaUnregisterDevice(int handle) {
  HandleWriteLock();
  HandleInfo *info = nullptr;
  if (GetHandleInfo(handle, &info) != HTYPE_DEVICE) {
    HandleUnlock();
    UPNP_LOG(LOG_CRITICAL, MOD_GENA, "genaUnregisterDevice: BAD Handle: %d\n", handle);
    return UPNP_E_INVALID_HANDLE;
  }
  ServiceTableFree(&info->ServiceTable);
  HandleUnlock();
  return UPNP_E_SUCCESS;
}
