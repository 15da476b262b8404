// gena_device.h - the device side of eventing.
//
// SUBSCRIBE (new and renewal) and UNSUBSCRIBE requests arrive through
// GenaProcessRequest and create, extend and end the DeviceSubscription
// records of the device's service table.  A new subscription is reported to
// the application (UPNP_EV_SUBSCRIPTION_REQUEST) and receives events only
// once accepted (GenaInitNotify*).  Events (GenaNotifyAll*) go to every
// active subscriber of the service through the subscriber's own queue: the
// head of a queue is the one notification handed to the delivery
// (gena_delivery.h), so NOTIFY requests to one subscriber leave in queue
// order with increasing SEQ, while all subscribers are served at once.
//
// Locking: every access to the service table, the subscriptions and their
// queues is under HandleLock held for writing (HandleWriteGuard).  The lock
// is never held while a request is answered, while a NOTIFY is on the
// network (the delivery works on its own copy of what it needs) or while the
// application's callback runs.
#ifndef KORVANE_GENA_GENA_DEVICE_H
#define KORVANE_GENA_GENA_DEVICE_H

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "api/upnpapi.h"
#include "gena/gena_delivery.h"
#include "genlib/net/membuffer.h"
#include "genlib/net/uri/uri.h"
#include "linked_list.h"
#include "upnp.h"
#include "ydom.h"

struct HttpParser;
struct HttpMessage;
struct SocketInfo;
struct DeviceSubscription;

// Queue limits of maybeDiscardEvents: entries waiting behind the one in
// flight, and the age in seconds after which a waiting event may be dropped.
constexpr int EVENT_QUEUE_MAX_LENGTH = 10;
constexpr int EVENT_MAX_AGE = 30;

// Duration granted when a SUBSCRIBE carries no readable TIMEOUT, seconds.
constexpr int GENA_DEFAULT_TIMEOUT = 1801;

// Internal result of a delivery: the subscriber answered 412, so the
// subscription is to be dropped.  Distinct from every UPNP_E_ code.
constexpr int GENA_E_NOTIFY_REJECTED = -9412;

// CALLBACK header limits: bracketed URLs examined, and the longest URL kept
// (bytes between the brackets).
constexpr int GENA_MAX_CALLBACK_URLS = 6;
constexpr size_t GENA_MAX_CALLBACK_URL_LENGTH = 256;

// Default budget in seconds of one delivery: every NOTIFY exchange
// (connect, send, answer) with the subscriber's URLs together.
constexpr int GENA_DEFAULT_NOTIFY_TIMEOUT = 5;

// A subscriber whose deliveries fail (no answer in time, refused, cut
// short) is tried again after a pause that doubles with every failure in a
// row, from GENA_RETRY_PAUSE_MIN_MS up to GENA_RETRY_PAUSE_MAX_MS; the events
// raised meanwhile are folded into one (gena_notify.cc).
constexpr int GENA_RETRY_PAUSE_MIN_MS = 1000;
constexpr int GENA_RETRY_PAUSE_MAX_MS = 30000;

// The pause in milliseconds before the next delivery to a subscriber with
// failures failed deliveries in a row (0 for none).
int GenaRetryPause(int failures);

// Subscriptions to one service whose first callback URL names the same host
// (its address, any port), unless the device set a subscriber limit of its
// own with UpnpSetMaxSubscriptions (that limit then bounds each host too).
// A SUBSCRIBE over it is answered 500, as one over the subscriber limit.
constexpr int GENA_MAX_SUBSCRIPTIONS_PER_HOST = UPNP_MAX_SUBSCRIPTIONS_PER_HOST;

// Pause in milliseconds before a subscription's initial event leaves, so
// that the SUBSCRIBE answer reaches the control point first (one that reads
// the NOTIFY before the answer cannot match its SID and loses the event).
constexpr int GENA_INITIAL_EVENT_DELAY_MS = 100;

// The variables an event carries: names and value texts as they stand in
// its property set (values as the application gave them, or as printed from
// its document), in property set order.  Shared by every copy of one event.
struct GenaVariables {
  std::vector<std::pair<std::string, std::string>> list;
};

// One subscriber's copy of one event.  Heap record owned by the queue entry
// that carries it, or by the delivery once handed over; the texts are shared
// by every copy of the same event and freed with the last one (refCount).
struct NotifyEvent {
  char *headerText;          // shared; from AllocGenaHeaders
  DOMString propertySet;     // shared; the body
  char *serviceId;           // shared; copy of the serviceId raised for
  char *udn;                 // shared; copy of the UDN raised for
  char sid[UPNP_SID_SIZE];   // the subscriber's SID, terminated
  int64_t createdAt;         // seconds since 1970 when queued
  int32_t *refCount;         // shared counter of the records holding the texts
  int32_t deviceHandle;      // the raising device handle
  GenaVariables *variables;  // shared; what the body carries, or null: unknown
};

// Which CALLBACK URLs may receive events: http URLs whose host is an IPv4
// literal inside local/mask (network order).  Without a mask, only the
// requester's own address is allowed.
struct CallbackUrlPolicy {
  struct in_addr local;
  struct in_addr mask;
  int has_mask;         // 0: mask unknown, only peer is allowed
  struct in_addr peer;  // the requester's address
};

// ---------------------------------------------------------------------------
// Request side (runs on MiniServerThreadPool workers).
// ---------------------------------------------------------------------------

// The mini server's GENA handler: SUBSCRIBE with NT (new), SUBSCRIBE without
// NT (renewal), UNSUBSCRIBE, NOTIFY (control point side); anything else is
// answered 501.  Answers on info; parser is not used.
void GenaProcessRequest(HttpParser *parser, HttpMessage *request, SocketInfo *info);

// A bare status response for code at the response version of request.
void GenaSendStatus(SocketInfo *info, int code, HttpMessage *request);

// Fills list (emptied first) with the bracketed URLs of a CALLBACK value
// that policy allows, in header order: at most GENA_MAX_CALLBACK_URLS
// bracketed candidates are examined; a candidate is kept only when it is an
// http URL of at most GENA_MAX_CALLBACK_URL_LENGTH bytes whose host is an
// IPv4 literal the policy allows (no name is ever looked up) and whose port,
// when given, is at most 65535.  Null policy allows nothing.  Returns the
// number kept (0: list empty), or UPNP_E_OUTOF_MEMORY.
int GenaParseCallbackUrls(const MemSpan *value, UrlList *list, const CallbackUrlPolicy *policy);

// True when address (network order) may receive events under policy: with
// a mask, an address of the subnet other than its network and broadcast
// addresses (a /31 or /32 has none); without, only the requester itself.
bool GenaCallbackAddressAllowed(struct in_addr address, const CallbackUrlPolicy *policy);

// The policy for a request from peer, with the local address text
// serverIp: the netmask of the interface carrying serverIp when it can be
// read.
void GenaCallbackPolicyFor(const char *serverIp, struct in_addr peer, CallbackUrlPolicy *policy);

// Duration of a TIMEOUT value: the number of "Second-N" (any case), -1 for
// "Second-infinite", GENA_DEFAULT_TIMEOUT for a null or other value; then
// capped at maxTimeout unless that is -1 (infinite is capped too).
int GenaParseTimeout(const MemSpan *value, int maxTimeout);

// ---------------------------------------------------------------------------
// Event side (application threads; deliveries run on the server's loop).
// ---------------------------------------------------------------------------

// Accepts subscription sid of the service (udn, serviceId) of device handle
// and queues its initial event with the count variables; the event leaves
// GENA_INITIAL_EVENT_DELAY_MS later.  count <= 0 accepts nothing and returns
// UPNP_E_SUCCESS.  UPNP_E_INVALID_HANDLE, UPNP_E_INVALID_SERVICE,
// UPNP_E_INVALID_SID (unknown or already accepted), UPNP_E_OUTOF_MEMORY (the
// subscription then stays unaccepted).  Never refused for want of threads.
int GenaInitNotify(int handle, const char *udn, const char *serviceId, const char **names,
                   const char **values, int count, const char *sid);

// GenaInitNotify with a property set document (kept by the caller); a null
// document returns UPNP_E_SUCCESS with nothing done, a document that cannot
// be printed UPNP_E_INVALID_PARAM.
int GenaInitNotifyExt(int handle, const char *udn, const char *serviceId, YDOM_Document *doc,
                      const char *sid);

// Queues one event with the count variables for every active subscriber of
// the service.  UPNP_E_SUCCESS, UPNP_E_INVALID_HANDLE,
// UPNP_E_INVALID_SERVICE, UPNP_E_OUTOF_MEMORY (no memory for a subscriber's
// copy: that subscriber misses it, the others get it).
int GenaNotifyAll(int handle, const char *udn, const char *serviceId, const char **names,
                  const char **values, int count);

// GenaNotifyAll with a property set document (kept by the caller); null or
// unprintable: UPNP_E_INVALID_PARAM.
int GenaNotifyAllExt(int handle, const char *udn, const char *serviceId, YDOM_Document *doc);

// Releases the service table of device handle with every subscription and
// queued event.  UPNP_E_SUCCESS, or UPNP_E_INVALID_HANDLE when handle is not
// a device.  Takes HandleLock for writing itself.
int genaUnregisterDevice(int handle);

// ---------------------------------------------------------------------------
// Pieces, exposed for their tests.
// ---------------------------------------------------------------------------

// The property set text of count variables (names and values inserted
// unescaped) as a DOM string in *out.  0 or UPNP_E_OUTOF_MEMORY.
int GenaBuildPropertySet(const char **names, const char **values, int count, DOMString *out);

// The NOTIFY header block (CONTENT-TYPE, CONTENT-LENGTH of the property set
// plus 2, NT, NTS) as a malloc'ed text, or null.
char *AllocGenaHeaders(const char *propertySet);

// Drops waiting entries (never the head, which is in flight) from the front
// of a subscriber's queue while the queue is longer than
// EVENT_QUEUE_MAX_LENGTH or the first waiting event is older than
// EVENT_MAX_AGE seconds.  The variables of a dropped event are folded into
// the event after it (whose own values win), so the subscriber still gets
// the last value of every variable; the last waiting entry is therefore
// never dropped.
void maybeDiscardEvents(LinkedList *queue) REQUIRES(HandleLock);

// Releases one NotifyEvent record and, with the last reference, the shared
// texts.  Null is ignored.
void GenaFreeNotifyEvent(void *event);

// The variables of names and values (null entries as empty texts), or of a
// property set document: the element inside each property element of its
// root, with its content as printed.  Null when memory runs out.
GenaVariables *GenaVariablesFromArrays(const char **names, const char **values, int count);
GenaVariables *GenaVariablesFromDocument(YDOM_Document *doc);
void GenaFreeVariables(GenaVariables *variables);

// True when every variable of older is also in newer.
bool GenaVariablesCover(const GenaVariables *newer, const GenaVariables *older);

// The variables of older with those of newer on top (a name in both takes
// newer's value; older's order first, then newer's other names), or null
// when memory runs out.  Either may be null (no variables).
GenaVariables *GenaMergeVariables(const GenaVariables *older, const GenaVariables *newer);

// GenaBuildPropertySet of the variables.  0 or UPNP_E_OUTOF_MEMORY.
int GenaBuildPropertySetOf(const GenaVariables *variables, DOMString *out);

#endif  // KORVANE_GENA_GENA_DEVICE_H
