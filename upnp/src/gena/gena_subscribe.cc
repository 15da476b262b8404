// gena_subscribe.cc - SUBSCRIBE, renewal and UNSUBSCRIBE requests on the
// device: they create, extend and end the subscriptions of the service
// whose event URL path they address.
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
#include "identifiers/uuid.h"

namespace {

constexpr int kStatusOk = 200;
constexpr int kBadRequest = 400;
constexpr int kNotFound = 404;
constexpr int kPreconditionFailed = 412;
constexpr int kInternalError = 500;
constexpr int kNotImplemented = 501;

// Longest SID a renewal or UNSUBSCRIBE may carry, exclusive.
constexpr size_t kSidLimit = 42;

// Releases the handle lock on every path out of a request handler.
class HandleLockGuard {
 public:
  HandleLockGuard() { HandleWriteLock(); }
  ~HandleLockGuard() {
    if (locked_) HandleUnlock();
  }
  void Unlock() {
    if (locked_) HandleUnlock();
    locked_ = false;
  }
  HandleLockGuard(const HandleLockGuard &) = delete;
  HandleLockGuard &operator=(const HandleLockGuard &) = delete;

 private:
  bool locked_ = true;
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
// the request's path, when it is active; the device record in *info.  Caller
// holds the lock.  Sets *status to the answer when there is none.
ServiceInfo *FindService(SocketInfo *info, const char *path, HandleInfo **device, int noDevice,
                         int noService, int *status) {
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
// it), or null after sending the answer (500 when memory runs out).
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
// service is answered as an unknown subscription; frees path.  Caller holds
// the lock.
ServiceInfo *FindSidService(SocketInfo *info, char *path, HandleInfo **device) {
  int status = 0;
  ServiceInfo *service =
      FindService(info, path, device, kPreconditionFailed, kPreconditionFailed, &status);
  std::free(path);
  return service;
}

// The duration granted for the request's TIMEOUT header (GenaParseTimeout
// under the device's longest time-out).  Caller holds the lock.
int GrantedDuration(HttpMessage *request, const HandleInfo *device) {
  MemSpan value;
  const bool has_timeout = HttpFindHeader(request, HEADER_TIMEOUT, &value) != nullptr;
  return GenaParseTimeout(has_timeout ? &value : nullptr, device->MaxSubscriptionTimeOut);
}

// Answers a granted SUBSCRIBE or renewal.  UPNP_E_SUCCESS or the send
// failure; UPNP_E_OUTOF_MEMORY (after a 500) when composing fails.
int GenaRespondSubscribe(SocketInfo *info, int duration, const DeviceSubscription *sub,
                         HttpMessage *request) {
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
  if (HttpComposeMessage(&response, major, minor, "RDSNXcsscscc", kStatusOk,
                         static_cast<int32_t>(0), "tidewell", "SID: ", sub->sid,
                         timeout_text) != UPNP_E_SUCCESS) {
    GenaSendStatus(info, kInternalError, request);
    return UPNP_E_OUTOF_MEMORY;
  }
  int timeout = kHttpDefaultTimeout;
  const int rc = HttpWriteMessage(info, &timeout, "b", response.buf, response.length);
  MemBufferDestroy(&response);
  return rc;
}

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
  char *path = CopyPath(request);
  if (path == nullptr) {
    GenaSendStatus(info, kInternalError, request);
    return;
  }
  UPNP_LOG(LOG_INFO, MOD_GENA, "SubscriptionRequest for event URL path: %s\n", path);

  HandleLockGuard lock;
  HandleInfo *device = nullptr;
  int status = 0;
  ServiceInfo *service = FindService(info, path, &device, kInternalError, kNotFound, &status);
  std::free(path);
  if (service == nullptr) {
    GenaSendStatus(info, status, request);
    return;
  }
  UPNP_LOG(LOG_INFO, MOD_GENA,
           "Subscription Request: Number of Subscriptions already %d\n Max Subscriptions allowed: "
           "%d\n",
           service->TotalSubscriptions, device->MaxSubscriptions);
  if (device->MaxSubscriptions != -1 && service->TotalSubscriptions >= device->MaxSubscriptions) {
    GenaSendStatus(info, kInternalError, request);
    return;
  }
  DeviceSubscription *sub = NewSubscription();
  if (sub == nullptr) {
    GenaSendStatus(info, kInternalError, request);
    return;
  }
  MemSpan callback;
  if (HttpFindHeader(request, HEADER_CALLBACK, &callback) == nullptr) {
    FreeSubscriptionRecord(sub);
    GenaSendStatus(info, kPreconditionFailed, request);
    return;
  }
  struct in_addr peer;
  peer.s_addr =
      info->peer_address.ss_family == AF_INET
          ? reinterpret_cast<const struct sockaddr_in *>(&info->peer_address)->sin_addr.s_addr
          : 0;
  CallbackUrlPolicy policy;
  GenaCallbackPolicyFor(ServerIpAddress, peer, &policy);
  const int urls = GenaParseCallbackUrls(&callback, &sub->deliveryUrls, &policy);
  if (urls <= 0) {
    FreeSubscriptionRecord(sub);
    GenaSendStatus(info, urls == 0 ? kPreconditionFailed : kInternalError, request);
    return;
  }
  const int duration = GrantedDuration(request, device);
  sub->expireTime = ExpireTimeFor(duration);

  Uuid uuid;
  UuidCreate(&uuid);
  char uuid_text[kUuidTextLength + 1];
  UuidToString(&uuid, uuid_text);
  const int n = std::snprintf(sub->sid, sizeof sub->sid, "uuid:%s", uuid_text);
  if (n < 0 || static_cast<size_t>(n) >= sizeof sub->sid) {
    FreeSubscriptionRecord(sub);
    return;
  }
  if (GenaRespondSubscribe(info, duration, sub, request) != UPNP_E_SUCCESS) {
    FreeSubscriptionRecord(sub);
    return;
  }
  sub->next = service->subscriptionList;
  service->subscriptionList = sub;
  ++service->TotalSubscriptions;

  // The record's texts are copies: the table may change once the lock is
  // released, while the callback still reads them.
  std::string service_id;
  std::string udn;
  SubscriptionRequestRecord record;
  try {
    service_id = service->serviceId != nullptr ? service->serviceId : "";
    udn = service->UDN != nullptr ? service->UDN : "";
  } catch (...) {
    return;  // the subscription stands; the application is not told
  }
  record.ServiceId = service_id.c_str();
  record.UDN = udn.c_str();
  std::memcpy(record.Sid, sub->sid, sizeof record.Sid);
  UpnpEventCallback callback_fn = device->Callback;
  void *cookie = device->CallbackData;
  lock.Unlock();
  if (callback_fn != nullptr) callback_fn(UPNP_EV_SUBSCRIPTION_REQUEST, &record, cookie);
}

void GenaHandleRenew(SocketInfo *info, HttpMessage *request) {
  char sid[UPNP_SID_SIZE];
  char *path = ReadSidRequest(info, request, sid);
  if (path == nullptr) return;
  HandleLockGuard lock;
  HandleInfo *device = nullptr;
  ServiceInfo *service = FindSidService(info, path, &device);
  DeviceSubscription *sub = service != nullptr ? SubscriptionFind(sid, service) : nullptr;
  if (sub == nullptr) {
    GenaSendStatus(info, kPreconditionFailed, request);
    return;
  }
  UPNP_LOG(LOG_INFO, MOD_GENA,
           "Renew request: Number of subscriptions already: %d\n Max Subscriptions allowed:%d\n",
           service->TotalSubscriptions, device->MaxSubscriptions);
  if (device->MaxSubscriptions != -1 && device->MaxSubscriptions < service->TotalSubscriptions) {
    GenaSendStatus(info, kInternalError, request);
    SubscriptionRemove(sid, service);
    return;
  }
  const int duration = GrantedDuration(request, device);
  sub->expireTime = ExpireTimeFor(duration);
  if (GenaRespondSubscribe(info, duration, sub, request) != UPNP_E_SUCCESS)
    SubscriptionRemove(sid, service);
}

void GenaHandleUnsubscribe(SocketInfo *info, HttpMessage *request) {
  char sid[UPNP_SID_SIZE];
  char *path = ReadSidRequest(info, request, sid);
  if (path == nullptr) return;
  HandleLockGuard lock;
  HandleInfo *device = nullptr;
  ServiceInfo *service = FindSidService(info, path, &device);
  if (service == nullptr || SubscriptionFind(sid, service) == nullptr) {
    GenaSendStatus(info, kPreconditionFailed, request);
    return;
  }
  SubscriptionRemove(sid, service);
  GenaSendStatus(info, kStatusOk, request);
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
