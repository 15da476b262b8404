// gena_notify_handler.cc - NOTIFY requests from publishers: validated,
// answered, and handed to the client's callback as UPNP_EV_EVENT_RECEIVED.
//
// Anyone on the LAN can send a NOTIFY to the callback URL, so everything in
// it is outside input: the body is bounded by the server's content-length
// limit before it gets here, and only a SID that a subscription holds, whole
// and exactly, reaches the application.  The answer is sent and the
// callback runs with no lock held; the events of one subscription reach the
// callback one at a time, in the order they arrived, through the
// subscription's lane (serial_executor.h): a NOTIFY is answered without
// waiting for the callbacks of the events before it, and no worker waits
// for its event's turn.
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "api/upnpapi.h"
#include "api/upnpdebug.h"
#include "api/upnp_string.h"
#include "gena/client_subscription.h"
#include "gena/gena_ctrlpt.h"
#include "gena/gena_device.h"
#include "gena/gena_notify_handler.h"
#include "gena/gena_subscribe_gate.h"
#include "serial_executor.h"
#include "thread_pool.h"
#include "genlib/net/http/httpparser.h"
#include "genlib/net/parsetools.h"
#include "genlib/net/sock.h"
#include "genlib/net/uri/uri.h"
#include "ydom.h"

namespace {

constexpr int kStatusOk = 200;
constexpr int kBadRequest = 400;
constexpr int kPreconditionFailed = 412;

// Beyond the exchange budget, how long a first event waits for its
// SUBSCRIBE to end.
constexpr int kAwaitSlackSeconds = 5;

struct DocumentGuard {
  YDOM_Document *doc = nullptr;
  ~DocumentGuard() { ydomDocument_free(doc); }
};

// Whole value equal to text, case-sensitive.
bool SpanIs(const MemSpan &span, const char *text) {
  const size_t n = std::strlen(text);
  return span.length == n && (n == 0 || std::memcmp(span.buf, text, n) == 0);
}

// Parses a non-empty XML body into *doc.  False for anything else.
bool ParseBody(HttpMessage *request, YDOM_Document **doc) {
  const MemSpan &entity = request->entity;
  if (entity.buf == nullptr || entity.length == 0) return false;
  // XML text holds no NUL byte; one would cut the document short.
  if (std::memchr(entity.buf, '\0', entity.length) != nullptr) return false;
  std::string body;
  try {
    body.assign(entity.buf, entity.length);
  } catch (...) {
    return false;
  }
  return ydomParseBufferEx(body.c_str(), doc) == YDOM_SUCCESS && *doc != nullptr;
}

// The application's event callbacks, one lane per subscription (its local
// SID) on the mini server's workers: the events of one subscription reach
// the callback one at a time, in the order their NOTIFY requests found the
// subscription, and no worker waits for an earlier event's callback.
// Never destroyed: drain jobs may still be queued at exit.
SerialExecutor &EventLanes() {
  static SerialExecutor *lanes = new SerialExecutor(&MiniServerThreadPool, PRIORITY_MED);
  return *lanes;
}

// One event on its way to the application.
struct Delivery {
  char sid[UPNP_SID_SIZE];
  UpnpEventCallback callback = nullptr;
  void *cookie = nullptr;
  int32_t seq = 0;
  std::shared_ptr<YDOM_Document> doc;  // freed after the callback
  // How the callback runs: on this thread (no pools, or no memory for a
  // lane), by the lane's drain job, or by this thread draining the lane
  // (the pool refused the drain job).
  enum Mode { kHere, kQueued, kDrainHere } mode = kHere;
};

// True while the client handle that the event was queued for is still
// registered with the same callback and still holds the subscription: an
// event queued before UpnpUnRegisterClient or an unsubscription is not
// handed to the application after it.
bool StillSubscribed(const Delivery &delivery) {
  HandleReadGuard lock;
  int handle = -1;
  HandleInfo *info = nullptr;
  if (FindClientHandle(&handle, &info) != HTYPE_CLIENT) return false;
  if (info->Callback != delivery.callback || info->CallbackData != delivery.cookie) return false;
  return ClientSubscriptionFindBySid(info->ClientSubscriptions, delivery.sid) != nullptr;
}

void RunCallback(const Delivery &delivery) {
  EventRecord record;
  std::memset(&record, 0, sizeof record);
  std::memcpy(record.Sid, delivery.sid, sizeof record.Sid);
  record.Sid[sizeof record.Sid - 1] = '\0';
  record.Seq = delivery.seq;
  record.PropertySet = delivery.doc.get();
  if (delivery.callback != nullptr)
    delivery.callback(UPNP_EV_EVENT_RECEIVED, &record, delivery.cookie);
}

// Looks up the subscription holding the publisher SID sid under HandleLock
// and, when found, queues the event in the subscription's lane while the
// lock is still held (so the lane follows the order in which NOTIFY
// requests found their subscription).  Without the library's pools (a
// handler driven directly) the event is only prepared: the caller runs it.
// True with delivery filled, or false.
bool FindSubscription(const MemSpan &sid, Delivery *delivery) {
  HandleWriteGuard lock;
  int handle = -1;
  HandleInfo *info = nullptr;
  ClientSubscription *sub = nullptr;
  if (FindClientHandle(&handle, &info) == HTYPE_CLIENT)
    sub = ClientSubscriptionFindByActualSid(info->ClientSubscriptions, sid.buf, sid.length);
  if (sub == nullptr) return false;
  std::snprintf(delivery->sid, sizeof delivery->sid, "%s", sub->sid->string);
  delivery->callback = info->Callback;
  delivery->cookie = info->CallbackData;
  delivery->mode = Delivery::kHere;
  if (UpnpSdkInit.load() != 1) return true;
  const Delivery queued = *delivery;
  switch (EventLanes().Submit(delivery->sid, [queued] {
    if (StillSubscribed(queued)) RunCallback(queued);
  })) {
    case SerialExecutor::kQueued:
      delivery->mode = Delivery::kQueued;
      break;
    case SerialExecutor::kRunHere:
      delivery->mode = Delivery::kDrainHere;
      break;
    case SerialExecutor::kRefused:
      break;  // no memory for the lane: delivered on this worker
  }
  return true;
}

}  // namespace

void GenaHandleNotify(SocketInfo *info, HttpMessage *request) {
  MemSpan sid;
  if (HttpFindHeader(request, HEADER_SID, &sid) == nullptr || sid.buf == nullptr) {
    GenaSendStatus(info, kPreconditionFailed, request);
    return;
  }
  MemSpan seq_text;
  MemSpan nt;
  MemSpan nts;
  int seq = 0;
  if (HttpFindHeader(request, HEADER_SEQ, &seq_text) == nullptr || seq_text.buf == nullptr ||
      HttpMatchString(seq_text.buf, seq_text.length, "%d%0", &seq) != PS_OK ||
      HttpFindHeader(request, HEADER_NT, &nt) == nullptr ||
      HttpFindHeader(request, HEADER_NTS, &nts) == nullptr) {
    GenaSendStatus(info, kBadRequest, request);
    return;
  }
  if (!SpanIs(nt, "upnp:event") || !SpanIs(nts, "upnp:propchange")) {
    GenaSendStatus(info, kPreconditionFailed, request);
    return;
  }
  DocumentGuard parsed;
  if (!HasXmlContentType(request) || !ParseBody(request, &parsed.doc)) {
    GenaSendStatus(info, kBadRequest, request);
    return;
  }

  Delivery delivery;
  delivery.seq = static_cast<int32_t>(seq);
  try {
    delivery.doc.reset(parsed.doc, ydomDocument_free);
  } catch (const std::bad_alloc &) {
    GenaSendStatus(info, 500, request);
    return;
  }
  parsed.doc = nullptr;
  bool found = FindSubscription(sid, &delivery);
  if (!found && seq == 0) {
    // The first event may have overtaken the answer to its SUBSCRIBE.
    UPNP_LOG(LOG_INFO, MOD_GENA, "Trying Subscribe Lock");
    UPNP_LOG(LOG_INFO, MOD_GENA, "Subscribe Lock");
    found = GenaAwaitSubscription([&] { return FindSubscription(sid, &delivery); },
                                  GenaExchangeTimeout() + kAwaitSlackSeconds);
    UPNP_LOG(LOG_INFO, MOD_GENA, "Trying Subscribe UnLock");
    UPNP_LOG(LOG_INFO, MOD_GENA, "Subscribe UnLock");
  }
  if (!found) {
    GenaSendStatus(info, kPreconditionFailed, request);
    return;
  }
  GenaSendStatus(info, kStatusOk, request);
  if (delivery.mode == Delivery::kQueued) return;
  // The answer is complete: the publisher need not wait for the callback to
  // see the connection end (the mini server closes it afterwards).
  shutdown(info->socket, SHUT_WR);
  if (delivery.mode == Delivery::kDrainHere)
    EventLanes().Drain(delivery.sid);
  else
    RunCallback(delivery);
}
