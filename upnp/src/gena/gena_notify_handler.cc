// gena_notify_handler.cc - NOTIFY requests from publishers: validated,
// answered, and handed to the client's callback as UPNP_EV_EVENT_RECEIVED.
//
// Anyone on the LAN can send a NOTIFY to the callback URL, so everything in
// it is outside input: the body is bounded by the server's content-length
// limit before it gets here, and only a SID that a subscription holds, whole
// and exactly, reaches the application.  The answer is sent and the
// callback runs with no lock held; the events of one subscription reach the
// callback one at a time, in the order they arrived.
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "api/upnpapi.h"
#include "api/upnpdebug.h"
#include "api/upnp_string.h"
#include "gena/client_subscription.h"
#include "gena/gena_ctrlpt.h"
#include "gena/gena_device.h"
#include "gena/gena_notify_handler.h"
#include "gena/gena_subscribe_gate.h"
#include "genlib/net/http/httpparser.h"
#include "genlib/net/parsetools.h"
#include "genlib/net/sock.h"
#include "genlib/net/uri/uri.h"
#include "ydom.h"

namespace {

constexpr int kStatusOk = 200;
constexpr int kBadRequest = 400;
constexpr int kPreconditionFailed = 412;

// Longest wait of an event for the callback of the event before it.
constexpr auto kTurnWait = std::chrono::seconds(30);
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

// What a delivery needs from the subscription, copied under the lock.
struct Delivery {
  char sid[UPNP_SID_SIZE];
  UpnpEventCallback callback = nullptr;
  void *cookie = nullptr;
  std::shared_ptr<EventTurns> turns;
  uint64_t ticket = 0;
};

// Looks up the subscription holding the publisher SID sid under HandleLock
// (for writing: the ticket is drawn under it, so tickets follow the order
// in which NOTIFY requests found their subscription).  True with delivery
// filled, or false.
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
  delivery->turns = sub->events;
  {
    EventTurns &turns = *delivery->turns;
    MutexLock turn_lock(turns.mutex);
    delivery->ticket = turns.issued++;
  }
  return true;
}

// Runs the callback for the event once the earlier events of the
// subscription have been delivered, then lets the next one go.
void Deliver(const Delivery &delivery, int32_t seq, YDOM_Document *doc) {
  EventTurns &turns = *delivery.turns;
  {
    MutexLock lock(turns.mutex);
    const auto deadline = std::chrono::steady_clock::now() + kTurnWait;
    while (turns.served < delivery.ticket && lock.WaitUntil(turns.turn, deadline)) {
    }
  }
  EventRecord record;
  std::memset(&record, 0, sizeof record);
  std::memcpy(record.Sid, delivery.sid, sizeof record.Sid);
  record.Sid[sizeof record.Sid - 1] = '\0';
  record.Seq = seq;
  record.PropertySet = doc;
  if (delivery.callback != nullptr)
    delivery.callback(UPNP_EV_EVENT_RECEIVED, &record, delivery.cookie);
  MutexLock lock(turns.mutex);
  if (turns.served < delivery.ticket + 1) turns.served = delivery.ticket + 1;
  turns.turn.notify_all();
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
  DocumentGuard doc;
  if (!HasXmlContentType(request) || !ParseBody(request, &doc.doc)) {
    GenaSendStatus(info, kBadRequest, request);
    return;
  }

  Delivery delivery;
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
  // The answer is complete: the publisher need not wait for the callback to
  // see the connection end (the mini server closes it afterwards).
  shutdown(info->socket, SHUT_WR);
  Deliver(delivery, static_cast<int32_t>(seq), doc.doc);
}
