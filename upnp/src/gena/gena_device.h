// gena_device.h - the device side of eventing.
//
// SUBSCRIBE (new and renewal) and UNSUBSCRIBE requests arrive through
// GenaProcessRequest and create, extend and end the DeviceSubscription
// records of the device's service table.  A new subscription is reported to
// the application (UPNP_EV_SUBSCRIPTION_REQUEST) and receives events only
// once accepted (GenaInitNotify*).  Events (GenaNotifyAll*) go to every
// active subscriber of the service through the subscriber's own queue: the
// head of a queue is the one notification in the send pool, so NOTIFY
// requests to one subscriber leave in queue order with increasing SEQ, while
// different subscribers are served in parallel.
//
// Locking: every access to the service table, the subscriptions and their
// queues is under HandleWriteLock.  The lock is released for every network
// exchange (which works on a private copy of the subscription) and before
// the application's callback.
#ifndef KORVANE_GENA_GENA_DEVICE_H
#define KORVANE_GENA_GENA_DEVICE_H

#include <netinet/in.h>

#include <cstdint>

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

// Internal result of GenaNotifySubscriber: the subscriber answered 412, so
// the subscription is to be dropped.  Distinct from every UPNP_E_ code.
constexpr int GENA_E_NOTIFY_REJECTED = -9412;

// CALLBACK header limits: bracketed URLs examined, and the longest URL kept
// (bytes between the brackets).
constexpr int GENA_MAX_CALLBACK_URLS = 6;
constexpr size_t GENA_MAX_CALLBACK_URL_LENGTH = 256;

// Default budget in seconds of one delivery: every NOTIFY exchange
// (connect, send, answer) with the subscriber's URLs together.
constexpr int GENA_DEFAULT_NOTIFY_TIMEOUT = 5;

// One subscriber's copy of one event.  Heap record owned by the pool job (or
// queue entry) that carries it; the four texts are shared by every copy of
// the same event and freed with the last one (refCount).
struct NotifyEvent {
  char *headerText;         // shared; from AllocGenaHeaders
  DOMString propertySet;    // shared; the body
  char *serviceId;          // shared; copy of the serviceId raised for
  char *udn;                // shared; copy of the UDN raised for
  char sid[UPNP_SID_SIZE];  // the subscriber's SID, terminated
  int64_t createdAt;        // seconds since 1970 when queued
  int32_t *refCount;        // shared counter of the records holding the texts
  int32_t deviceHandle;     // the raising device handle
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
// IPv4 literal the policy allows (no name is ever looked up).  Null policy
// allows nothing.  Returns the number kept (0: list empty), or
// UPNP_E_OUTOF_MEMORY.
int GenaParseCallbackUrls(const MemSpan *value, UrlList *list, const CallbackUrlPolicy *policy);

// True when address (network order) may receive events under policy.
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
// Event side (application threads; the jobs run on SendThreadPool).
// ---------------------------------------------------------------------------

// Accepts subscription sid of the service (udn, serviceId) of device handle
// and queues its initial event with the count variables.  count <= 0 accepts
// nothing and returns UPNP_E_SUCCESS.  UPNP_E_INVALID_HANDLE,
// UPNP_E_INVALID_SERVICE, UPNP_E_INVALID_SID (unknown or already accepted),
// UPNP_E_OUTOF_MEMORY (also when the send pool refuses the event; the
// subscription then stays unaccepted).
int GenaInitNotify(int handle, const char *udn, const char *serviceId, const char **names,
                   const char **values, int count, const char *sid);

// GenaInitNotify with a property set document (kept by the caller); a null
// document returns UPNP_E_SUCCESS with nothing done, a document that cannot
// be printed UPNP_E_INVALID_PARAM.
int GenaInitNotifyExt(int handle, const char *udn, const char *serviceId, YDOM_Document *doc,
                      const char *sid);

// Queues one event with the count variables for every active subscriber of
// the service.  UPNP_E_SUCCESS, UPNP_E_INVALID_HANDLE,
// UPNP_E_INVALID_SERVICE, UPNP_E_OUTOF_MEMORY (no memory, or the send pool
// refused a subscriber's event: that subscriber misses it, the others get
// it).
int GenaNotifyAll(int handle, const char *udn, const char *serviceId, const char **names,
                  const char **values, int count);

// GenaNotifyAll with a property set document (kept by the caller); null or
// unprintable: UPNP_E_INVALID_PARAM.
int GenaNotifyAllExt(int handle, const char *udn, const char *serviceId, YDOM_Document *doc);

// Releases the service table of device handle with every subscription and
// queued event.  UPNP_E_SUCCESS, or UPNP_E_INVALID_HANDLE when handle is not
// a device.  Takes HandleWriteLock itself.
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
// EVENT_MAX_AGE seconds.  Caller holds HandleWriteLock.
void maybeDiscardEvents(LinkedList *queue);

// Releases one NotifyEvent record and, with the last reference, the shared
// texts.  Null is ignored.
void GenaFreeNotifyEvent(void *event);

// The notification job: sends event to its subscriber, advances its SEQ,
// drops it on a 412, and starts the next queued entry (running it itself
// when the pool refuses it).  Owns and frees event.
void GenaNotifyJob(void *event);

// Sends one NOTIFY of headers and propertySet to the subscriber's delivery
// URLs in order until one answers, all within the delivery budget.  UPNP_E_SUCCESS (200),
// GENA_E_NOTIFY_REJECTED (412), UPNP_E_NOTIFY_UNACCEPTED (other status), or
// the transfer failure of the last URL tried (UPNP_E_TIMEDOUT when the
// budget ran out before a URL could be tried).
int GenaNotifySubscriber(const char *headers, const char *propertySet,
                         const DeviceSubscription *subscription);

// Budget in seconds of each delivery, all its URLs together (values below 1
// restore GENA_DEFAULT_NOTIFY_TIMEOUT); returns the previous one.
int GenaSetNotifyTimeout(int seconds);

#endif  // KORVANE_GENA_GENA_DEVICE_H
