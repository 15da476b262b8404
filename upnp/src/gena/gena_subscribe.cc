// gena_subscribe.cc - SUBSCRIBE, renewal and UNSUBSCRIBE requests on the
// device: they create, extend and end the subscriptions of the service
// whose event URL path they address.  Each takes the handle lock only to
// look up and record; every answer is sent after the lock is released, so a
// subscriber that never reads its answer holds up nobody else.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "api/upnpapi.h"
#include "api/upnpdebug.h"
#include "gena/gena_device.h"
#include "gena/gena_notify_handler.h"
#include "genlib/net/http/httpparser.h"
#include "genlib/net/http/httpreadwrite.h"
#include "identifiers/subscription_id.h"
#include "thread_pool.h"
#include "timer_thread.h"

namespace {

constexpr int kStatusOk = 200;
constexpr int kBadRequest = 400;
constexpr int kNotFound = 404;
constexpr int kPreconditionFailed = 412;
constexpr int kInternalError = 500;
constexpr int kNotImplemented = 501;

// Longest SID a renewal or UNSUBSCRIBE may carry, exclusive.
constexpr size_t kSidLimit = 42;

// A malloc'ed text freed on every path.
struct OwnedText {
  char *text = nullptr;
  explicit OwnedText(char *t) : text(t) {}
  ~OwnedText() { std::free(text); }
  OwnedText(const OwnedText &) = delete;
  OwnedText &operator=(const OwnedText &) = delete;
};

bool HasHeader(HttpMessage *request, int id) {
  return HttpFindHeader(request, id, nullptr) != nullptr;
}

// The request target's path-and-query as a malloc'ed text, or null.
char *CopyPath(HttpMessage *request) {
  return DupBytes(request->uri.path_query.buf != nullptr ? request->uri.path_query.buf : "",
                  request->uri.path_query.length);
}

// A fresh, unlinked subscription record, or null.
DeviceSubscription *NewSubscription() {
  auto *sub = static_cast<DeviceSubscription *>(std::calloc(1, sizeof(DeviceSubscription)));
  if (sub == nullptr) return nullptr;
  if (LinkedList_init(&sub->eventQueue, nullptr, std::free) != 0) {
    std::free(sub);
    return nullptr;
  }
  return sub;
}

void FreeSubscriptionRecord(DeviceSubscription *sub) {
  if (sub == nullptr) return;
  SubscriptionRelease(sub);
  std::free(sub);
}

int64_t ExpireTimeFor(int duration) {
  return duration < 0 ? 0 : static_cast<int64_t>(std::time(nullptr)) + duration;
}

// Reads the SID header of a renewal or UNSUBSCRIBE into sid (44 bytes).
// False when it is missing or too long.
bool ReadSid(HttpMessage *request, char *sid) {
  MemSpan value;
  if (HttpFindHeader(request, HEADER_SID, &value) == nullptr || value.length >= kSidLimit)
    return false;
  std::memcpy(sid, value.buf, value.length);
  sid[value.length] = '\0';
  return true;
}

// The service of the first device of the peer's family whose event URL has
// the request's path, when it is active; the device record in *info.  Sets
// *status to the answer when there is none.
ServiceInfo *FindService(SocketInfo *info, const char *path, HandleInfo **device, int noDevice,
                         int noService, int *status) REQUIRES_SHARED(HandleLock) {
  int handle = -1;
  if (FindDeviceHandle(info->peer_address.ss_family, &handle, device) != HTYPE_DEVICE) {
    *status = noDevice;
    return nullptr;
  }
  ServiceInfo *service = ServiceTableFindByEventPath(&(*device)->ServiceTable, path);
  if (service == nullptr || !service->active) {
    *status = noService;
    return nullptr;
  }
  return service;
}

// The checks a renewal and an UNSUBSCRIBE start with: neither CALLBACK nor
// NT (else 400), a SID of fewer than kSidLimit bytes, stored in sid (else
// 412), and the request path.  Returns the path, malloc'ed (the caller frees
// it), or null after sending the answer (500 when memory runs out).  Takes
// no lock.
char *ReadSidRequest(SocketInfo *info, HttpMessage *request, char *sid) {
  if (HasHeader(request, HEADER_CALLBACK) || HasHeader(request, HEADER_NT)) {
    GenaSendStatus(info, kBadRequest, request);
    return nullptr;
  }
  if (!ReadSid(request, sid)) {
    GenaSendStatus(info, kPreconditionFailed, request);
    return nullptr;
  }
  char *path = CopyPath(request);
  if (path == nullptr) GenaSendStatus(info, kInternalError, request);
  return path;
}

// FindService for a renewal or UNSUBSCRIBE, where a missing device or
// service is answered as an unknown subscription.
ServiceInfo *FindSidService(SocketInfo *info, const char *path, HandleInfo **device)
    REQUIRES_SHARED(HandleLock) {
  int status = 0;
  return FindService(info, path, device, kPreconditionFailed, kPreconditionFailed, &status);
}

// Takes back the subscription sid after its answer could not be sent:
// looks its service up again (the table may have changed while the lock was
// released) and removes it.
void WithdrawSubscription(SocketInfo *info, const char *path, const char *sid) {
  HandleWriteGuard lock;
  HandleInfo *device = nullptr;
  ServiceInfo *service = FindSidService(info, path, &device);
  if (service != nullptr) SubscriptionRemove(sid, service);
}

// The duration granted for the request's TIMEOUT header (GenaParseTimeout
// under the device's longest time-out).
int GrantedDuration(HttpMessage *request, const HandleInfo *device) REQUIRES_SHARED(HandleLock) {
  MemSpan value;
  const bool has_timeout = HttpFindHeader(request, HEADER_TIMEOUT, &value) != nullptr;
  return GenaParseTimeout(has_timeout ? &value : nullptr, device->MaxSubscriptionTimeOut);
}

// Answers a granted SUBSCRIBE or renewal of subscription sid.  Called
// without the handle lock.  UPNP_E_SUCCESS or the send failure;
// UPNP_E_OUTOF_MEMORY (after a 500) when composing fails.
int GenaRespondSubscribe(SocketInfo *info, int duration, const char *sid, HttpMessage *request) {
  int major = 1;
  int minor = 1;
  HttpResponseVersion(request->major_version, request->minor_version, &major, &minor);
  char timeout_text[100];
  if (duration < 0)
    std::snprintf(timeout_text, sizeof timeout_text, "TIMEOUT: Second-infinite");
  else
    std::snprintf(timeout_text, sizeof timeout_text, "TIMEOUT: Second-%d", duration);
  MemBuffer response;
  MemBufferInit(&response);
  // N reads a 64-bit content length.
  if (HttpComposeMessage(&response, major, minor, "RDSNXcsscscCc", kStatusOk,
                         static_cast<int64_t>(0), "tidewell", "SID: ", sid,
                         timeout_text) != UPNP_E_SUCCESS) {
    GenaSendStatus(info, kInternalError, request);
    return UPNP_E_OUTOF_MEMORY;
  }
  int timeout = kHttpDefaultTimeout;
  const int rc = HttpWriteMessage(info, &timeout, "b", response.buf, response.length);
  MemBufferDestroy(&response);
  return rc;
}

// A new subscription that the application has not accepted this long after
// it was granted gets an error line in the log: it receives no events until
// it is accepted, and a forgotten UpnpAcceptSubscription shows otherwise
// only as a subscriber that never hears anything.
constexpr int kAcceptanceCheckSeconds = 5;

// What the acceptance check looks up: the subscription sid of the device of
// the subscriber's address family.
struct AcceptanceCheck {
  int family = AF_INET;
  char sid[UPNP_SID_SIZE] = {};
  std::string serviceId;
  std::string udn;
};

void FreeAcceptanceCheck(void *arg) { delete static_cast<AcceptanceCheck *>(arg); }

// Timer job: logs an error when the subscription is still there and still
// not accepted.
void AcceptanceCheckJob(void *arg) {
  auto *check = static_cast<AcceptanceCheck *>(arg);
  bool waiting = false;
  {
    HandleWriteGuard lock;
    int handle = -1;
    HandleInfo *device = nullptr;
    if (FindDeviceHandle(check->family, &handle, &device) == HTYPE_DEVICE) {
      ServiceInfo *service =
          ServiceTableFindById(&device->ServiceTable, check->serviceId.c_str(), check->udn.c_str());
      DeviceSubscription *sub =
          service != nullptr ? SubscriptionFind(check->sid, service) : nullptr;
      waiting = sub != nullptr && !sub->active;
    }
  }
  if (waiting) {
    UPNP_LOG(LOG_CRITICAL, MOD_GENA,
             "Subscription %s to service %s of %s is not accepted %d seconds after it was "
             "granted: it receives no events until the device application calls "
             "UpnpAcceptSubscription or UpnpAcceptSubscriptionExt for it\n",
             check->sid, check->serviceId.c_str(), check->udn.c_str(), kAcceptanceCheckSeconds);
  }
  FreeAcceptanceCheck(check);
}

// Arms the acceptance check of a subscription just granted.  Best effort:
// without memory or a timer there is no check.
void ScheduleAcceptanceCheck(int family, const char *sid, const std::string &serviceId,
                             const std::string &udn) {
  AcceptanceCheck *check = nullptr;
  try {
    check = new AcceptanceCheck;
    check->family = family;
    std::memcpy(check->sid, sid, sizeof check->sid);
    check->serviceId = serviceId;
    check->udn = udn;
  } catch (...) {
    delete check;
    return;
  }
  PoolJob job;
  PoolJobInit(&job, AcceptanceCheckJob, check);
  PoolJobSetFreeFunc(&job, FreeAcceptanceCheck);
  PoolJobSetPriority(&job, PRIORITY_LOW);
  if (TimerThreadSchedule(&SdkTimerThread, kAcceptanceCheckSeconds, TIMER_RELATIVE, &job,
                          TIMER_SHORT_TERM, nullptr) != 0) {
    delete check;
  }
}

// The peer's IPv4 address (0 for another family).
struct in_addr PeerAddress(const SocketInfo *info) {
  struct in_addr peer;
  peer.s_addr =
      info->peer_address.ss_family == AF_INET
          ? reinterpret_cast<const struct sockaddr_in *>(&info->peer_address)->sin_addr.s_addr
          : 0;
  return peer;
}

// True when a and b are the same host address (ports aside).
bool SameHost(const sockaddr_storage &a, const sockaddr_storage &b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET)
    return reinterpret_cast<const sockaddr_in &>(a).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in &>(b).sin_addr.s_addr;
  if (a.ss_family == AF_INET6)
    return std::memcmp(&reinterpret_cast<const sockaddr_in6 &>(a).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6 &>(b).sin6_addr, sizeof(in6_addr)) == 0;
  return false;
}

// The host a subscription's events go to first: its first callback URL's.
const sockaddr_storage *CallbackHost(const DeviceSubscription *sub) {
  return sub->deliveryUrls.count > 0 ? &sub->deliveryUrls.parsed_urls[0].host_port.address
                                     : nullptr;
}

// True when service holds at least limit unexpired subscriptions (accepted
// or not) whose callback host is host.
bool HostHasLimit(ServiceInfo *service, const sockaddr_storage &host, int limit)
    REQUIRES_SHARED(HandleLock) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  int count = 0;
  for (const DeviceSubscription *sub = service->subscriptionList; sub != nullptr; sub = sub->next) {
    if (sub->expireTime != 0 && sub->expireTime < now) continue;
    const sockaddr_storage *other = CallbackHost(sub);
    if (other != nullptr && SameHost(*other, host) && ++count >= limit) return true;
  }
  return false;
}

// The most subscriptions to one service a callback host may hold.
int HostLimit(const HandleInfo *device) REQUIRES_SHARED(HandleLock) {
  return device->MaxSubscriptions != -1 ? device->MaxSubscriptions
                                        : GENA_MAX_SUBSCRIPTIONS_PER_HOST;
}

// A new subscription: everything that needs no lock (the record, its
// callback URLs, its SID) is made first; the lock is held only to check the
// service and its limit and to link the record, inactive; the answer goes
// out after it is released, and the application hears of the subscription
// only once the answer is sent.
void GenaHandleSubscribe(SocketInfo *info, HttpMessage *request) {
  UPNP_LOG(LOG_INFO, MOD_GENA, "Subscription Request Received:\n");
  MemSpan nt;
  HttpFindHeader(request, HEADER_NT, &nt);
  if (SpanEqualsNoCase(&nt, "upnp:event") != 0) {
    GenaSendStatus(info, kPreconditionFailed, request);
    return;
  }
  if (HasHeader(request, HEADER_SID)) {
    GenaSendStatus(info, kBadRequest, request);
    return;
  }
  OwnedText path(CopyPath(request));
  if (path.text == nullptr) {
    GenaSendStatus(info, kInternalError, request);
    return;
  }
  UPNP_LOG(LOG_INFO, MOD_GENA, "SubscriptionRequest for event URL path: %s\n", path.text);

  // The answers keep their order of precedence: device, service, limit,
  // record, CALLBACK, SID.
  DeviceSubscription *sub = NewSubscription();
  MemSpan callback;
  const bool has_callback = HttpFindHeader(request, HEADER_CALLBACK, &callback) != nullptr;
  int urls = 0;
  bool sid_made = false;
  if (sub != nullptr && has_callback) {
    CallbackUrlPolicy policy;
    GenaCallbackPolicyFor(ServerIpAddress, PeerAddress(info), &policy);
    urls = GenaParseCallbackUrls(&callback, &sub->deliveryUrls, &policy);
    sid_made = urls > 0 && SubscriptionIdCreate(sub->sid, sizeof sub->sid) == UPNP_E_SUCCESS;
  }

  int status = 0;
  int duration = 0;
  char sid[UPNP_SID_SIZE] = {};
  std::string service_id;
  std::string udn;
  UpnpEventCallback callback_fn = nullptr;
  void *cookie = nullptr;
  {
    HandleWriteGuard lock;
    HandleInfo *device = nullptr;
    ServiceInfo *service =
        FindService(info, path.text, &device, kInternalError, kNotFound, &status);
    if (service != nullptr) {
      UPNP_LOG(LOG_INFO, MOD_GENA,
               "Subscription Request: Number of Subscriptions already %d\n Max Subscriptions "
               "allowed: %d\n",
               service->TotalSubscriptions, device->MaxSubscriptions);
      if (device->MaxSubscriptions != -1 && service->TotalSubscriptions >= device->MaxSubscriptions)
        status = kInternalError;
      else if (sub == nullptr)
        status = kInternalError;
      else if (!has_callback || urls == 0)
        status = kPreconditionFailed;
      else if (urls < 0 || !sid_made)
        status = kInternalError;
      else if (HostHasLimit(service, *CallbackHost(sub), HostLimit(device)))
        status = kInternalError;  // this callback host holds its share
    }
    if (status == 0) {
      // The record's texts are copies: the table may change once the lock
      // is released, while the callback still reads them.
      try {
        service_id = service->serviceId != nullptr ? service->serviceId : "";
        udn = service->UDN != nullptr ? service->UDN : "";
      } catch (...) {
        status = kInternalError;
      }
    }
    if (status == 0) {
      duration = GrantedDuration(request, device);
      sub->expireTime = ExpireTimeFor(duration);
      std::memcpy(sid, sub->sid, sizeof sid);
      // Linked inactive before the answer leaves, so that a renewal or an
      // UNSUBSCRIBE right after it finds the subscription.
      sub->next = service->subscriptionList;
      service->subscriptionList = sub;
      ++service->TotalSubscriptions;
      sub = nullptr;
      callback_fn = device->Callback;
      cookie = device->CallbackData;
    }
  }
  if (status != 0) {
    FreeSubscriptionRecord(sub);
    GenaSendStatus(info, status, request);
    return;
  }
  if (GenaRespondSubscribe(info, duration, sid, request) != UPNP_E_SUCCESS) {
    WithdrawSubscription(info, path.text, sid);
    return;
  }
  SubscriptionRequestRecord record;
  record.ServiceId = service_id.c_str();
  record.UDN = udn.c_str();
  std::memcpy(record.Sid, sid, sizeof record.Sid);
  if (callback_fn != nullptr) callback_fn(UPNP_EV_SUBSCRIPTION_REQUEST, &record, cookie);
  ScheduleAcceptanceCheck(info->peer_address.ss_family, sid, service_id, udn);
}

// A renewal: the new expiry is recorded under the lock, the answer sent
// after it; a renewal whose answer cannot be sent ends the subscription.
void GenaHandleRenew(SocketInfo *info, HttpMessage *request) {
  char sid[UPNP_SID_SIZE];
  OwnedText path(ReadSidRequest(info, request, sid));
  if (path.text == nullptr) return;
  int status = 0;
  int duration = 0;
  {
    HandleWriteGuard lock;
    HandleInfo *device = nullptr;
    ServiceInfo *service = FindSidService(info, path.text, &device);
    DeviceSubscription *sub = service != nullptr ? SubscriptionFind(sid, service) : nullptr;
    if (sub == nullptr) {
      status = kPreconditionFailed;
    } else {
      UPNP_LOG(LOG_INFO, MOD_GENA,
               "Renew request: Number of subscriptions already: %d\n Max Subscriptions "
               "allowed:%d\n",
               service->TotalSubscriptions, device->MaxSubscriptions);
      if (device->MaxSubscriptions != -1 &&
          device->MaxSubscriptions < service->TotalSubscriptions) {
        SubscriptionRemove(sid, service);
        status = kInternalError;
      } else {
        duration = GrantedDuration(request, device);
        sub->expireTime = ExpireTimeFor(duration);
      }
    }
  }
  if (status != 0) {
    GenaSendStatus(info, status, request);
    return;
  }
  if (GenaRespondSubscribe(info, duration, sid, request) != UPNP_E_SUCCESS)
    WithdrawSubscription(info, path.text, sid);
}

void GenaHandleUnsubscribe(SocketInfo *info, HttpMessage *request) {
  char sid[UPNP_SID_SIZE];
  OwnedText path(ReadSidRequest(info, request, sid));
  if (path.text == nullptr) return;
  int status = kStatusOk;
  {
    HandleWriteGuard lock;
    HandleInfo *device = nullptr;
    ServiceInfo *service = FindSidService(info, path.text, &device);
    if (service == nullptr || SubscriptionFind(sid, service) == nullptr)
      status = kPreconditionFailed;
    else
      SubscriptionRemove(sid, service);
  }
  GenaSendStatus(info, status, request);
}

}  // namespace

int GenaParseTimeout(const MemSpan *value, int maxTimeout) {
  int duration = GENA_DEFAULT_TIMEOUT;
  if (value != nullptr && value->buf != nullptr) {
    int seconds = 0;
    if (HttpMatchString(value->buf, value->length, "%iSecond-%d%0", &seconds) == PS_OK)
      duration = seconds;
    else if (SpanEqualsNoCase(value, "Second-infinite") == 0)
      duration = -1;
  }
  if (maxTimeout != -1 && (duration == -1 || duration > maxTimeout)) duration = maxTimeout;
  return duration;
}

void GenaSendStatus(SocketInfo *info, int code, HttpMessage *request) {
  HttpSendStatusResponse(info, code, request->major_version, request->minor_version);
}

void GenaProcessRequest(HttpParser *, HttpMessage *request, SocketInfo *info) {
  switch (request->method) {
    case HTTP_METHOD_SUBSCRIBE:
      if (HasHeader(request, HEADER_NT))
        GenaHandleSubscribe(info, request);
      else
        GenaHandleRenew(info, request);
      UPNP_LOG(LOG_ALL, MOD_GENA, "got subscription request\n");
      break;
    case HTTP_METHOD_UNSUBSCRIBE:
      GenaHandleUnsubscribe(info, request);
      break;
    case HTTP_METHOD_NOTIFY:
      GenaHandleNotify(info, request);
      break;
    default:
      GenaSendStatus(info, kNotImplemented, request);
      break;
  }
}
