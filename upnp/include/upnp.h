/*
 * upnp.h - the Korvane UPnP SDK.  The one header an application includes.
 *
 * C99 and C++ compatible.  Declares the result codes, the callback event
 * types, the callback, the records that cross the interface and every
 * exported function; brings in the XML DOM (ydom.h) and the thread-pool
 * statistics (thread_pool_stats.h).
 *
 * Ownership: whoever allocates frees, except where a function's comment says
 * a document or string is handed over.  Texts the library returns are
 * released with the library's own free functions (ydomFreeDOMString,
 * ydomDocument_free, UpnpString_delete).  Callback records, and everything
 * they point to, belong to the library and are valid only during the
 * callback.
 *
 * Threads: callbacks run on the library's worker threads, never on the
 * thread that called an API function; several may run at once for the same
 * handle.  No library lock is held while a callback runs, so a callback may
 * call any function of this header except UpnpFinish (refused there with
 * UPNP_E_OUTOF_CONTEXT).
 */
#ifndef KORVANE_UPNP_H
#define KORVANE_UPNP_H

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

#include "korvane_export.h"
#include "korvane_version.h"
#include "thread_pool_stats.h"
#include "ydom.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Result codes.  0 is success, every failure is negative.  The names and
 * values are part of the interface.  UpnpGetErrorMessage names them.
 *
 * UPNP_RESULT_CODES is the one table of them: X(name, value) for each code,
 * in the order UpnpGetErrorMessage searches them.  It generates the
 * constants below (int enumeration constants, usable wherever an int
 * constant is: comparisons, switch labels, initialisers; not in #if), and
 * an application may expand it with its own X to build tables of its own.
 *
 * A few calls can also return a positive code of the thread layer, which is
 * not in this table (UpnpGetErrorMessage answers "Unknown error code"):
 *   UpnpInit                       EAGAIN (<errno.h>) when the timer thread's
 *                                  mutex or condition cannot be made;
 *                                  UPNP_POOL_E_LIMIT when the Send pool
 *                                  refuses the timer thread;
 *   UpnpSendAdvertisement,
 *   UpnpSendAdvertisementLowPower  UPNP_POOL_E_LIMIT when the repetition
 *                                  cannot be scheduled (the advertisement
 *                                  itself has been sent; no repetition
 *                                  follows from this call).
 * Every other function returns 0 or a code of the table, or what its own
 * comment says (the positive UPnP error of a SOAP fault, a count, a length).
 * ------------------------------------------------------------------------ */
#define UPNP_RESULT_CODES(X)               \
  X(UPNP_E_SUCCESS, 0)                   \
  X(UPNP_E_INVALID_HANDLE, -100)         \
  X(UPNP_E_INVALID_PARAM, -101)          \
  X(UPNP_E_OUTOF_HANDLE, -102)           \
  X(UPNP_E_OUTOF_CONTEXT, -103)          \
  X(UPNP_E_OUTOF_MEMORY, -104)           \
  X(UPNP_E_INIT, -105)                   \
  X(UPNP_E_BUFFER_TOO_SMALL, -106)       \
  X(UPNP_E_INVALID_DESC, -107)           \
  X(UPNP_E_INVALID_URL, -108)            \
  X(UPNP_E_INVALID_SID, -109)            \
  X(UPNP_E_INVALID_DEVICE, -110)         \
  X(UPNP_E_INVALID_SERVICE, -111)        \
  X(UPNP_E_BAD_RESPONSE, -113)           \
  X(UPNP_E_BAD_REQUEST, -114)            \
  X(UPNP_E_INVALID_ACTION, -115)         \
  X(UPNP_E_FINISH, -116)                 \
  X(UPNP_E_INIT_FAILED, -117)            \
  X(UPNP_E_URL_TOO_BIG, -118)            \
  X(UPNP_E_BAD_HTTPMSG, -119)            \
  X(UPNP_E_ALREADY_REGISTERED, -120)     \
  X(UPNP_E_INVALID_INTERFACE, -121)      \
  X(UPNP_E_NETWORK_ERROR, -200)          \
  X(UPNP_E_SOCKET_WRITE, -201)           \
  X(UPNP_E_SOCKET_READ, -202)            \
  X(UPNP_E_SOCKET_BIND, -203)            \
  X(UPNP_E_SOCKET_CONNECT, -204)         \
  X(UPNP_E_OUTOF_SOCKET, -205)           \
  X(UPNP_E_LISTEN, -206)                 \
  X(UPNP_E_TIMEDOUT, -207)               \
  X(UPNP_E_SOCKET_ERROR, -208)           \
  X(UPNP_E_FILE_WRITE_ERROR, -209)       \
  X(UPNP_E_CANCELED, -210)               \
  X(UPNP_E_EVENT_PROTOCOL, -300)         \
  X(UPNP_E_SUBSCRIBE_UNACCEPTED, -301)   \
  X(UPNP_E_UNSUBSCRIBE_UNACCEPTED, -302) \
  X(UPNP_E_NOTIFY_UNACCEPTED, -303)      \
  X(UPNP_E_INVALID_ARGUMENT, -501)       \
  X(UPNP_E_FILE_NOT_FOUND, -502)         \
  X(UPNP_E_FILE_READ_ERROR, -503)        \
  X(UPNP_E_EXT_NOT_XML, -504)            \
  X(UPNP_E_NO_WEB_SERVER, -505)          \
  X(UPNP_E_OUTOF_BOUNDS, -506)           \
  X(UPNP_E_NOT_FOUND, -507)              \
  X(UPNP_E_INTERNAL_ERROR, -911)

#define UPNP_RESULT_CODE_ENUMERATOR_(name, value) name = (value),
enum { UPNP_RESULT_CODES(UPNP_RESULT_CODE_ENUMERATOR_) };
#undef UPNP_RESULT_CODE_ENUMERATOR_

/* The thread layer's refusal of a job (see above); positive, not a
 * UPNP_E_ code. */
#define UPNP_POOL_E_LIMIT 0x20000000

/* ------------------------------------------------------------------------
 * Callback event types.
 * ------------------------------------------------------------------------ */
typedef enum UpnpEventType {
  UPNP_EV_ACTION_REQUEST = 0,
  UPNP_EV_ACTION_COMPLETE = 1,
  UPNP_EV_VAR_REQUEST = 2,
  UPNP_EV_VAR_COMPLETE = 3,
  UPNP_EV_ADVERTISEMENT_ALIVE = 4,
  UPNP_EV_ADVERTISEMENT_BYEBYE = 5,
  UPNP_EV_SEARCH_RESULT = 6,
  UPNP_EV_SEARCH_TIMEOUT = 7,
  UPNP_EV_SUBSCRIPTION_REQUEST = 8,
  UPNP_EV_EVENT_RECEIVED = 9,
  UPNP_EV_RENEWAL_COMPLETE = 10,
  UPNP_EV_SUBSCRIBE_COMPLETE = 11,
  UPNP_EV_UNSUBSCRIBE_COMPLETE = 12,
  UPNP_EV_AUTORENEWAL_FAILED = 13,
  /* Reserved; the library never raises it.  A client's subscription does
   * not run out: it is renewed before it ends, and a failed renewal is
   * UPNP_EV_AUTORENEWAL_FAILED.  On a device, a subscriber that lets its
   * subscription expire is dropped without an event. */
  UPNP_EV_SUBSCRIPTION_EXPIRED = 14
} UpnpEventType;

/* Integer handle of a registered device or client, 1 to 199. */
typedef int UpnpHandle;

/*
 * The application function bound to a handle.  Receives the event type, the
 * event's record (null for UPNP_EV_SEARCH_TIMEOUT; the record belongs to the
 * library and is valid only during the call) and the handle's cookie
 * unchanged.  The return value is ignored.
 */
typedef int (*UpnpEventCallback)(int eventType, void *event, void *cookie);

/* ------------------------------------------------------------------------
 * Sizes of the fixed text fields.  A text copied into one keeps at most its
 * size minus one bytes and is always NUL-terminated; longer texts are cut.
 * ------------------------------------------------------------------------ */
#define UPNP_SID_SIZE 44        /* subscription identifiers "uuid:..." */
#define UPNP_LINE_SIZE 180      /* discovery texts, description URLs */
#define UPNP_NAME_SIZE 256      /* names and URLs of requests, completions */
#define UPNP_ADDRESS_SIZE 22    /* dotted IPv4 address text */

/* A subscription identifier buffer (43 characters and the terminator). */
typedef char Upnp_SID[UPNP_SID_SIZE];

/* Description kinds of UpnpRegisterRootDevice2. */
#define DESC_TYPE_URL 0    /* the description argument is an absolute URL */
#define DESC_TYPE_FILE 1   /* ... a file name */
#define DESC_TYPE_BUFFER 2 /* ... the NUL-terminated document text */

/* Content-length values of the HTTP client and of WebFileInfo.file_length
 * besides a length of 0 or more. */
#define HTTP_LENGTH_CHUNKED (-3)     /* chunked transfer coding */
#define HTTP_LENGTH_UNTIL_CLOSE (-4) /* the body ends when the peer closes */

/* ------------------------------------------------------------------------
 * Callback records.  Fields, layouts and sizes are part of the interface.
 * Every record below is filled by the library, passed to the callback and
 * valid only during the call, unless a field says the application hands
 * something back.
 * ------------------------------------------------------------------------ */

/*
 * UPNP_EV_ACTION_REQUEST (device side; MiniServer pool worker).
 * In: RequestedAction, DeviceUdn, ServiceIdentifier, ActionRequest (the
 * action element and its arguments as a document owned by the library),
 * ControlPointAddress.  Out: ErrCode (0 on entry; a UPnP error code refuses
 * the action), ErrorDescription (empty on entry), ActionResult (null on
 * entry; the response document the application builds, for example with
 * UpnpMakeActionResponse; the library takes it over and frees it after
 * sending).  ActionResult is sent as the library prints it, so its text
 * values are escaped by the library: store them as plain text.
 * ErrorDescription is copied into the SOAP fault as it stands: escape "<"
 * and "&" in it yourself (as "&lt;" and "&amp;").
 */
typedef struct ActionRequestRecord {
  int32_t ErrCode;
  char ErrorDescription[UPNP_LINE_SIZE];
  char RequestedAction[UPNP_NAME_SIZE];
  char DeviceUdn[UPNP_NAME_SIZE];
  char ServiceIdentifier[UPNP_NAME_SIZE];
  YDOM_Document *ActionRequest;
  YDOM_Document *ActionResult;
  struct sockaddr_storage ControlPointAddress;
} ActionRequestRecord;

/*
 * UPNP_EV_VAR_REQUEST (device side; MiniServer pool worker).
 * In: DeviceUdn, ServiceIdentifier, StateVarName, ControlPointAddress.
 * Out: ErrCode (0 on entry), ErrorDescription (empty on entry), CurrentVal
 * (null on entry; the value allocated by the application, for example with
 * ydomCloneDOMString; the library frees it with ydomFreeDOMString).  Both
 * texts are copied into the answer as they stand: escape "<" and "&" in
 * them yourself (as "&lt;" and "&amp;").
 */
typedef struct StateVarRequestRecord {
  int32_t ErrCode;
  char ErrorDescription[UPNP_LINE_SIZE];
  char DeviceUdn[UPNP_NAME_SIZE];
  char ServiceIdentifier[UPNP_NAME_SIZE];
  char StateVarName[UPNP_NAME_SIZE];
  struct sockaddr_storage ControlPointAddress;
  DOMString CurrentVal;
} StateVarRequestRecord;

/*
 * UPNP_EV_ACTION_COMPLETE (control point; Send pool worker).  ErrCode is the
 * result of the SOAP call (negative UPNP_E_ code, or the positive UPnP error
 * code of a SOAP fault); CtrlUrl the control URL (255 characters kept);
 * ActionRequest the action as sent; ActionResult the response, null on
 * failure.  The library frees both documents after the callback.
 */
typedef struct ActionCompleteRecord {
  int ErrCode;
  char CtrlUrl[UPNP_NAME_SIZE];
  YDOM_Document *ActionRequest;
  YDOM_Document *ActionResult;
} ActionCompleteRecord;

/*
 * UPNP_EV_VAR_COMPLETE (control point; Send pool worker).  CurrentVal is the
 * value, null on failure; the library frees it after the callback.
 */
typedef struct StateVarCompleteRecord {
  int ErrCode;
  char CtrlUrl[UPNP_NAME_SIZE];
  char StateVarName[UPNP_NAME_SIZE];
  DOMString CurrentVal;
} StateVarCompleteRecord;

/*
 * UPNP_EV_ADVERTISEMENT_ALIVE, UPNP_EV_ADVERTISEMENT_BYEBYE and
 * UPNP_EV_SEARCH_RESULT (control point; Recv pool worker).  ErrCode is
 * always 0; MaxAge the max-age of CACHE-CONTROL, -1 without that header.
 * DeviceUdn, DeviceType and ServiceType are taken from the NT or USN value;
 * ServiceVersion is always empty; Location, Server (or USER-AGENT when there
 * is no SERVER), Date and Ext are the header values.  An absent header
 * leaves its field empty.  SourceAddress is the sender as received.
 */
typedef struct DiscoveryRecord {
  int32_t ErrCode;
  int32_t MaxAge;
  char DeviceUdn[UPNP_LINE_SIZE];
  char DeviceType[UPNP_LINE_SIZE];
  char ServiceType[UPNP_LINE_SIZE];
  char ServiceVersion[UPNP_LINE_SIZE];
  char Location[UPNP_LINE_SIZE];
  char Server[UPNP_LINE_SIZE];
  char Date[UPNP_LINE_SIZE];
  char Ext[UPNP_LINE_SIZE];
  struct sockaddr_storage SourceAddress;
} DiscoveryRecord;

/*
 * UPNP_EV_SUBSCRIPTION_REQUEST (device side; MiniServer pool worker), for an
 * accepted SUBSCRIBE.  ServiceId and UDN point to the library's copies of
 * the service's texts, valid during the callback only; Sid is the new
 * subscription's identifier.  The application answers with
 * UpnpAcceptSubscription or UpnpAcceptSubscriptionExt.
 */
typedef struct SubscriptionRequestRecord {
  const char *ServiceId;
  const char *UDN;
  Upnp_SID Sid;
} SubscriptionRequestRecord;

/*
 * UPNP_EV_EVENT_RECEIVED (control point; MiniServer pool worker).  Sid is the
 * local SID of the subscription (the one UpnpSubscribe returned), Seq the
 * NOTIFY's SEQ value, PropertySet the parsed body; the library frees the
 * document after the callback.
 */
typedef struct EventRecord {
  Upnp_SID Sid;
  int32_t Seq;
  YDOM_Document *PropertySet;
} EventRecord;

/*
 * UPNP_EV_SUBSCRIBE_COMPLETE, UPNP_EV_RENEWAL_COMPLETE,
 * UPNP_EV_UNSUBSCRIBE_COMPLETE and UPNP_EV_AUTORENEWAL_FAILED (control
 * point; Send pool worker; UPNP_EV_SUBSCRIPTION_EXPIRED, which would carry
 * it too, is never raised).  Sid is
 * the local SID, ErrCode the result code, PublisherUrl the event URL (empty
 * for renewals and unsubscriptions), TimeOut the granted duration in
 * seconds (-1 infinite, 0 for unsubscriptions).
 */
typedef struct EventSubscribeRecord {
  Upnp_SID Sid;
  int ErrCode;
  char PublisherUrl[UPNP_NAME_SIZE];
  int TimeOut;
} EventSubscribeRecord;

/* ------------------------------------------------------------------------
 * UpnpString: a heap-owned counted string.  The record is opaque; use the
 * UpnpString_ functions.  None of them needs UpnpInit or takes a lock; an
 * object is used by one thread at a time.  A null object is tolerated:
 * getters answer 0 or null, setters do nothing and report failure, and the
 * comparisons order null before any text.
 * ------------------------------------------------------------------------ */
typedef struct UpnpString UpnpString;

/* A new object holding the empty text; null when memory runs out.  Release
 * it with UpnpString_delete. */
KORVANE_API UpnpString *UpnpString_new(void);

/* Frees the text and the object.  Null is ignored. */
KORVANE_API void UpnpString_delete(UpnpString *s);

/* A new object with a copy of s's text and length; null when memory runs
 * out. */
KORVANE_API UpnpString *UpnpString_dup(const UpnpString *s);

/* Gives dest a copy of src's text (UpnpString_set_String); nothing happens
 * when both are the same object. */
KORVANE_API void UpnpString_assign(UpnpString *dest, const UpnpString *src);

/* The number of characters before the terminating NUL. */
KORVANE_API size_t UpnpString_get_Length(const UpnpString *s);

/* Cuts the text to n characters when it is longer; a larger n changes
 * nothing.  The result has no meaning. */
KORVANE_API int UpnpString_set_Length(UpnpString *s, size_t n);

/* The text (NUL-terminated, never null), owned by the object and valid until
 * the object changes or is deleted. */
KORVANE_API const char *UpnpString_get_String(const UpnpString *s);

/* Replaces the text with a copy of text (NUL-terminated).  1 on success; 0
 * when memory runs out (or text is null), the old value kept. */
KORVANE_API int UpnpString_set_String(UpnpString *s, const char *text);

/* As UpnpString_set_String with a copy of at most n characters of text,
 * stopping earlier at its NUL. */
KORVANE_API int UpnpString_set_StringN(UpnpString *s, const char *text, size_t n);

/* Empties the text (length 0); the buffer stays in use. */
KORVANE_API void UpnpString_clear(UpnpString *s);

/* Byte-wise comparison of the two texts: negative, 0 or positive. */
KORVANE_API int UpnpString_cmp(const UpnpString *a, const UpnpString *b);

/* The same, ignoring ASCII letter case. */
KORVANE_API int UpnpString_casecmp(const UpnpString *a, const UpnpString *b);

/* ------------------------------------------------------------------------
 * Result names.
 * ------------------------------------------------------------------------ */

/*
 * Returns the symbolic name of a result code ("UPNP_E_OUTOF_MEMORY" for
 * -104), or "Unknown error code".  Never null; the text is the library's and
 * must not be freed.  Needs no initialisation; any thread.
 */
KORVANE_API const char *UpnpGetErrorMessage(int code);

/* ------------------------------------------------------------------------
 * Lifecycle.  Unless a comment says otherwise, every function from here to
 * the HTTP client section returns UPNP_E_FINISH while the library is not
 * initialised, and may be called from any thread (including from a
 * callback).
 * ------------------------------------------------------------------------ */

/*
 * Initialises the library: log, locks, handle table, the Send, Recv and
 * MiniServer thread pools, the timer thread, the local address and the
 * servers.  hostIp is the dotted IPv4 address to serve on (at most 21
 * characters are used), or null to take the first IPv4 address of the host
 * name; destPort is the port the mini server starts from (a port below
 * 49152 is raised to 49152; the first free port from there is used).
 * Returns UPNP_E_SUCCESS; UPNP_E_INIT when already initialised;
 * UPNP_E_INIT_FAILED when the locks, pools or local address cannot be had;
 * the positive EAGAIN or UPNP_POOL_E_LIMIT when the timer thread cannot
 * start (see Result codes); or the negative code of the mini server or web
 * server start.  On failure the library stays uninitialised.  Concurrent
 * calls are serialised.
 */
KORVANE_API int UpnpInit(const char *hostIp, unsigned short destPort);

/*
 * Unregisters every root device (the IPv4 one first, then each IPv6 one),
 * each with its byebye advertisements, and the client, then stops the
 * timer, the servers and the pools and releases everything.
 * Returns UPNP_E_SUCCESS; UPNP_E_FINISH when not initialised;
 * UPNP_E_OUTOF_CONTEXT, with nothing done, when called on one of the
 * library's own threads (from a callback, or from a function a callback
 * runs): finishing waits for those threads to end.  Call it from a thread of
 * the application, and not concurrently with any other call of the library.
 * UpnpInit may be called again afterwards.
 */
KORVANE_API int UpnpFinish(void);

/* The local HTTP port in use; 0 when not initialised. */
KORVANE_API unsigned short UpnpGetServerPort(void);

/* The dotted IPv4 address in use (the library's text, valid until
 * UpnpFinish); null when not initialised. */
KORVANE_API char *UpnpGetServerIpAddress(void);

/* ------------------------------------------------------------------------
 * Client (control point) registration.
 * ------------------------------------------------------------------------ */

/*
 * Registers the control point (at most one).  callback receives every event
 * of the handle with cookie as its last argument.  *handle receives the new
 * handle.  Returns UPNP_E_SUCCESS; UPNP_E_INVALID_PARAM for a null callback
 * or handle pointer; UPNP_E_ALREADY_REGISTERED when a client exists;
 * UPNP_E_OUTOF_MEMORY when no handle is free or memory runs out.
 */
KORVANE_API int UpnpRegisterClient(UpnpEventCallback callback, void *cookie,
                                   UpnpHandle *handle);

/*
 * Cancels every subscription of the client and unregisters it; pending
 * searches are dropped.  Returns UPNP_E_SUCCESS or UPNP_E_INVALID_HANDLE
 * (no client registered).
 */
KORVANE_API int UpnpUnRegisterClient(UpnpHandle handle);

/* ------------------------------------------------------------------------
 * Root device registration and advertisement.
 * ------------------------------------------------------------------------ */

/*
 * Registers an IPv4 root device whose description is downloaded from the
 * absolute URL descUrl and used unchanged.  Returns UPNP_E_SUCCESS with
 * *handle set; UPNP_E_INVALID_PARAM (null or empty URL, null callback or
 * handle pointer); UPNP_E_ALREADY_REGISTERED (an IPv4 root device exists);
 * UPNP_E_OUTOF_MEMORY; UPNP_E_INVALID_DESC (no "device" element); or the
 * download's code.  The download (at most 30 s) holds up no other call:
 * registered devices go on being served meanwhile, and two registrations
 * racing each other for the one IPv4 device or for the same URL end with
 * one of them UPNP_E_ALREADY_REGISTERED.
 */
KORVANE_API int UpnpRegisterRootDevice(const char *descUrl, UpnpEventCallback callback,
                                       void *cookie, UpnpHandle *handle);

/*
 * Registers an IPv4 root device from a description of the given kind
 * (DESC_TYPE_URL, DESC_TYPE_FILE or DESC_TYPE_BUFFER; bufferLen is not
 * used, a buffer is read up to its NUL).  With configBaseUrl non-zero the
 * document's URLBase is rewritten to the library's web server, which then
 * publishes it (files and buffers require it).  Results as
 * UpnpRegisterRootDevice, plus UPNP_E_FILE_NOT_FOUND,
 * UPNP_E_FILE_READ_ERROR, UPNP_E_EXT_NOT_XML, UPNP_E_URL_TOO_BIG.
 */
KORVANE_API int UpnpRegisterRootDevice2(int descType, const char *description,
                                        size_t bufferLen, int configBaseUrl,
                                        UpnpEventCallback callback, void *cookie,
                                        UpnpHandle *handle);

/* UpnpRegisterRootDevice4 with a null legacy description URL. */
KORVANE_API int UpnpRegisterRootDevice3(const char *descUrl, UpnpEventCallback callback,
                                        void *cookie, UpnpHandle *handle,
                                        int addressFamily);

/*
 * Registers a root device of addressFamily (AF_INET or AF_INET6, else
 * UPNP_E_INVALID_PARAM) from descUrl.  legacyDescUrl, when not null, is the
 * description URL announced to legacy control points.  A URL already
 * registered gives UPNP_E_ALREADY_REGISTERED; otherwise as
 * UpnpRegisterRootDevice (only one IPv4 root device at a time).
 */
KORVANE_API int UpnpRegisterRootDevice4(const char *descUrl, UpnpEventCallback callback,
                                        void *cookie, UpnpHandle *handle,
                                        int addressFamily, const char *legacyDescUrl);

/* UpnpUnRegisterRootDeviceLowPower(handle, -1, -1, -1). */
KORVANE_API int UpnpUnRegisterRootDevice(UpnpHandle handle);

/*
 * Sends byebye advertisements carrying the three low-power values (a
 * negative sleepPeriod becomes -1) and releases the device handle with its
 * subscriptions and published description.  An advertisement of the device
 * that is being sent meanwhile ends with the round it is sending, and the
 * byebyes follow it: they are the last the device multicasts.  Returns the
 * result of the byebye send, or UPNP_E_INVALID_HANDLE for anything but a
 * device handle.
 */
KORVANE_API int UpnpUnRegisterRootDeviceLowPower(UpnpHandle handle, int powerState,
                                                 int sleepPeriod, int registrationState);

/* UpnpSendAdvertisementLowPower(handle, maxAge, -1, -1, -1). */
KORVANE_API int UpnpSendAdvertisement(UpnpHandle handle, int maxAge);

/*
 * Stores maxAge (below 1: 1800; 60 or less: 62) and the three low-power
 * values (a negative sleepPeriod becomes -1) in the device handle, sends its
 * alive advertisements now, each twice, and schedules a repetition every
 * maxAge/2 - 30 seconds (at least 1) until the device is unregistered.
 * The repetitions are those of UpnpSendAdvertisement(handle, maxAge): they
 * store -1 in the three low-power values, so the first repetition and every
 * later message (search answers included) carry no low-power headers.
 * Every call starts a repetition chain of its own, in addition to those
 * already running, each repeating with its own max-age: call it once per
 * device unless more announcements are wanted.  Search answers use the
 * max-age stored last.  Returns UPNP_E_SUCCESS; UPNP_E_INVALID_HANDLE (not a
 * device handle, or one being unregistered); UPNP_E_OUTOF_MEMORY; or
 * UPNP_POOL_E_LIMIT when the repetition cannot be scheduled (see Result
 * codes).  The pause between the two sends holds up no other call.
 */
KORVANE_API int UpnpSendAdvertisementLowPower(UpnpHandle handle, int maxAge, int powerState,
                                              int sleepPeriod, int registrationState);

/*
 * Downloads url and parses it.  On success *doc receives the document (the
 * caller frees it with ydomDocument_free).  Returns UPNP_E_SUCCESS,
 * UPNP_E_INVALID_PARAM (null argument), UPNP_E_OUTOF_MEMORY,
 * UPNP_E_INVALID_DESC (not parseable) or the download's code.  Needs no
 * initialisation.
 */
KORVANE_API int UpnpDownloadXmlDoc(const char *url, YDOM_Document **doc);

/* ------------------------------------------------------------------------
 * Handle setters.
 * ------------------------------------------------------------------------ */

/* Sets the largest content length accepted in a received HTTP message
 * (default 16000 bytes; 0 means no limit), without any check.
 * UPNP_E_SUCCESS. */
KORVANE_API int UpnpSetMaxContentLength(size_t contentLength);

/* As UpnpSetMaxContentLength for a device handle (the limit is global): a
 * length above 32000 gives UPNP_E_OUTOF_BOUNDS, anything but a device
 * handle UPNP_E_INVALID_HANDLE. */
KORVANE_API int UpnpSetContentLength(UpnpHandle handle, size_t contentLength);

/* Subscriber limit per service of a device handle, -1 for none (the
 * default).  Another negative value, or anything but a device handle, gives
 * UPNP_E_INVALID_HANDLE. */
KORVANE_API int UpnpSetMaxSubscriptions(UpnpHandle handle, int maxSubscriptions);

/* Longest subscription time-out granted by a device handle, seconds, -1 for
 * none (the default).  Same checks as UpnpSetMaxSubscriptions. */
KORVANE_API int UpnpSetMaxSubscriptionTimeOut(UpnpHandle handle, int maxTimeOut);

/* ------------------------------------------------------------------------
 * Control point calls.  The handle must be the client handle (else
 * UPNP_E_INVALID_HANDLE); null required arguments give
 * UPNP_E_INVALID_PARAM.  The texts and documents passed are used whole and
 * stay the caller's.
 *
 * The asynchronous calls that take a callback check their arguments like
 * their synchronous twins, copy every text and document they are given (the
 * caller may change or free its own as soon as the call returns) and queue
 * the work on the Send pool.  They return:
 *   UPNP_E_SUCCESS       the job is queued: exactly one completion follows,
 *                        unless UpnpFinish drops the job before it ran;
 *   UPNP_E_OUTOF_MEMORY  memory ran out, or the Send pool refused the job
 *                        (100 jobs already wait in it, or the library is
 *                        finishing): nothing was queued, no completion
 *                        follows, the call may be retried later;
 *   any other code       an argument or handle failure: no completion.
 * The completion goes to the callback given with the call (not the
 * handle's), with the cookie given with the call, on a Send pool worker
 * thread: never within the call itself, but possibly before the call has
 * returned to its caller.  Completions of several calls may arrive at the
 * same time and in any order.  The callback may call any function of this
 * header except UpnpFinish.  The completion record, and every document and
 * text it points to, belongs to the library and is valid only during the
 * callback: the library frees ActionRequest, ActionResult and CurrentVal
 * when the callback returns (copy what is needed later; do not free them).
 * The record's fixed fields keep at most 255 characters of a URL or name
 * and 43 of a SID; the request itself used the whole text.  ErrCode is the
 * result of the protocol call, reported whatever it is.
 * ------------------------------------------------------------------------ */

/*
 * Multicasts a search for target (for example "ssdp:all") with the given MX
 * (below 1: 5).  The results arrive as UPNP_EV_SEARCH_RESULT and one
 * UPNP_EV_SEARCH_TIMEOUT, with cookie.  Returns UPNP_E_SUCCESS or an error.
 */
KORVANE_API int UpnpSearchAsync(UpnpHandle handle, int mx, const char *target,
                                void *cookie);

/*
 * Queries the state variable varName at actionUrl.  On success *value
 * receives the value (the caller frees it with ydomFreeDOMString).  Returns
 * UPNP_E_SUCCESS, a negative code, or the positive UPnP error of a fault.
 */
KORVANE_API int UpnpGetServiceVarStatus(UpnpHandle handle, const char *actionUrl,
                                        const char *varName, DOMString *value);

/* Asynchronous UpnpGetServiceVarStatus (rules above): UPNP_E_SUCCESS once
 * queued, UPNP_E_OUTOF_MEMORY when it cannot be.  Completes on a Send pool
 * worker with UPNP_EV_VAR_COMPLETE and a StateVarCompleteRecord; its
 * CurrentVal (null on failure) is the library's, freed after the callback. */
KORVANE_API int UpnpGetServiceVarStatusAsync(UpnpHandle handle, const char *actionUrl,
                                             const char *varName,
                                             UpnpEventCallback callback, void *cookie);

/*
 * Sends the action document to actionUrl for serviceType.  devUdn is
 * ignored.  The caller keeps action; on success *response receives the
 * response document (the caller frees it).  Returns UPNP_E_SUCCESS, a
 * negative code, or the positive UPnP error code of a SOAP fault.
 */
KORVANE_API int UpnpSendAction(UpnpHandle handle, const char *actionUrl,
                               const char *serviceType, const char *devUdn,
                               YDOM_Document *action, YDOM_Document **response);

/* UpnpSendAction with a SOAP header document (a null header is exactly
 * UpnpSendAction).  The caller keeps header and action. */
KORVANE_API int UpnpSendActionEx(UpnpHandle handle, const char *actionUrl,
                                 const char *serviceType, const char *devUdn,
                                 YDOM_Document *header, YDOM_Document *action,
                                 YDOM_Document **response);

/* Asynchronous UpnpSendAction (rules above): UPNP_E_SUCCESS once queued,
 * UPNP_E_OUTOF_MEMORY when it cannot be.  The action is copied, the caller
 * keeps its own.  A non-null devUdn gives UPNP_E_INVALID_PARAM; an action
 * that cannot be copied (prints to nothing or to text that does not parse)
 * UPNP_E_INVALID_ACTION.  Completes on a Send pool worker with
 * UPNP_EV_ACTION_COMPLETE and an ActionCompleteRecord; its ActionRequest
 * (the library's copy, as sent) and ActionResult (null on failure) are the
 * library's, freed after the callback. */
KORVANE_API int UpnpSendActionAsync(UpnpHandle handle, const char *actionUrl,
                                    const char *serviceType, const char *devUdn,
                                    YDOM_Document *action, UpnpEventCallback callback,
                                    void *cookie);

/* Asynchronous UpnpSendActionEx (a null header is exactly
 * UpnpSendActionAsync; otherwise devUdn is not looked at): header and
 * action are copied, the caller keeps its own; the library's copy of the
 * header is freed after the callback.  Results and completion as
 * UpnpSendActionAsync. */
KORVANE_API int UpnpSendActionExAsync(UpnpHandle handle, const char *actionUrl,
                                      const char *serviceType, const char *devUdn,
                                      YDOM_Document *header, YDOM_Document *action,
                                      UpnpEventCallback callback, void *cookie);

/*
 * Subscribes to the events of publisherUrl.  *timeout is the duration asked
 * for in seconds (-1 infinite) and receives the one granted; sid (44 bytes)
 * receives the local subscription identifier.  Subscriptions with a finite
 * duration are renewed automatically.  Once the subscription has been
 * tried, whatever its result, sid is cleared and receives at most 43
 * characters.  Returns UPNP_E_SUCCESS, UPNP_E_SUBSCRIBE_UNACCEPTED or
 * another error.
 */
KORVANE_API int UpnpSubscribe(UpnpHandle handle, const char *publisherUrl, int *timeout,
                              Upnp_SID sid);

/* Asynchronous UpnpSubscribe (rules above; timeout -1 or positive, else
 * UPNP_E_INVALID_PARAM): UPNP_E_SUCCESS once queued, UPNP_E_OUTOF_MEMORY
 * when it cannot be.  Completes on a Send pool worker with
 * UPNP_EV_SUBSCRIBE_COMPLETE and an EventSubscribeRecord: the new local
 * Sid, PublisherUrl, and the granted TimeOut. */
KORVANE_API int UpnpSubscribeAsync(UpnpHandle handle, const char *publisherUrl, int timeout,
                                   UpnpEventCallback callback, void *cookie);

/* Renews the subscription sid; *timeout as in UpnpSubscribe.  Returns
 * UPNP_E_SUCCESS, UPNP_E_INVALID_SID or another error. */
KORVANE_API int UpnpRenewSubscription(UpnpHandle handle, int *timeout, const char *sid);

/* Asynchronous UpnpRenewSubscription (rules above; timeout -1 or positive,
 * else UPNP_E_INVALID_PARAM): UPNP_E_SUCCESS once queued,
 * UPNP_E_OUTOF_MEMORY when it cannot be.  Completes on a Send pool worker
 * with UPNP_EV_RENEWAL_COMPLETE and an EventSubscribeRecord (Sid, the
 * granted TimeOut, empty PublisherUrl). */
KORVANE_API int UpnpRenewSubscriptionAsync(UpnpHandle handle, int timeout, const char *sid,
                                           UpnpEventCallback callback, void *cookie);

/* Cancels the subscription sid.  Returns UPNP_E_SUCCESS,
 * UPNP_E_INVALID_SID or another error. */
KORVANE_API int UpnpUnSubscribe(UpnpHandle handle, const char *sid);

/* Asynchronous UpnpUnSubscribe (rules above): UPNP_E_SUCCESS once queued,
 * UPNP_E_OUTOF_MEMORY when it cannot be.  Completes on a Send pool worker
 * with UPNP_EV_UNSUBSCRIBE_COMPLETE and an EventSubscribeRecord (Sid, empty
 * PublisherUrl, TimeOut 0). */
KORVANE_API int UpnpUnSubscribeAsync(UpnpHandle handle, const char *sid,
                                     UpnpEventCallback callback, void *cookie);

/* ------------------------------------------------------------------------
 * Device eventing.  The handle must be a device handle (else
 * UPNP_E_INVALID_HANDLE).
 *
 * Escaping.  UpnpNotify and UpnpAcceptSubscription write each name and
 * value into the event's XML text exactly as given: a value must already be
 * XML element content, so the application escapes "&" as "&amp;" and "<" as
 * "&lt;" (">" as "&gt;" too where "]]>" could appear; quotes need nothing),
 * and a name must be an XML name.  The Ext forms print the property set
 * document given, and the printer escapes every text value (build it with
 * UpnpCreatePropertySet or UpnpAddToPropertySet from plain texts).
 * Subscribers receive the values unescaped, as the application meant them.
 * ------------------------------------------------------------------------ */

/*
 * Sends an event with count variables (names and values, parallel arrays of
 * texts; the values escaped by the application, see above) to every active
 * subscriber of the service serviceId of the device deviceUdn.  Returns
 * UPNP_E_SUCCESS, UPNP_E_INVALID_PARAM, UPNP_E_INVALID_SERVICE or
 * UPNP_E_OUTOF_MEMORY.  The arrays stay the caller's.
 */
KORVANE_API int UpnpNotify(UpnpHandle handle, const char *deviceUdn, const char *serviceId,
                           const char **varNames, const char **newValues, int count);

/* UpnpNotify with a ready property set document (kept by the caller); its
 * text values are plain text, escaped by the library when it prints them. */
KORVANE_API int UpnpNotifyExt(UpnpHandle handle, const char *deviceUdn,
                              const char *serviceId, YDOM_Document *propertySet);

/*
 * Accepts the subscription sid reported by UPNP_EV_SUBSCRIPTION_REQUEST and
 * queues its initial event with count variables (values escaped by the
 * application, as for UpnpNotify).  Returns UPNP_E_SUCCESS,
 * UPNP_E_INVALID_PARAM, UPNP_E_INVALID_SERVICE, UPNP_E_INVALID_SID or
 * UPNP_E_OUTOF_MEMORY.
 */
KORVANE_API int UpnpAcceptSubscription(UpnpHandle handle, const char *deviceUdn,
                                       const char *serviceId, const char **varNames,
                                       const char **newValues, int count, const char *sid);

/* UpnpAcceptSubscription with a ready property set document (kept by the
 * caller; plain text values, escaped by the library). */
KORVANE_API int UpnpAcceptSubscriptionExt(UpnpHandle handle, const char *deviceUdn,
                                          const char *serviceId, YDOM_Document *propertySet,
                                          const char *sid);

/* ------------------------------------------------------------------------
 * Documents and URLs.  No initialisation, no lock; any thread.
 * ------------------------------------------------------------------------ */

/*
 * Resolves relUrl against baseUrl into absUrl, which must have room for the
 * whole result and its NUL (no size is passed: prefer UpnpResolveURL2).
 * Returns UPNP_E_SUCCESS, UPNP_E_INVALID_PARAM (null relUrl) or
 * UPNP_E_INVALID_URL.
 */
KORVANE_API int UpnpResolveURL(const char *baseUrl, const char *relUrl, char *absUrl);

/* As UpnpResolveURL; *absUrl receives a heap text the caller frees with
 * free(), or null (then UPNP_E_INVALID_URL). */
KORVANE_API int UpnpResolveURL2(const char *baseUrl, const char *relUrl, char **absUrl);

/*
 * A new action request document: the element u:actionName declaring prefix
 * u for serviceType, with count arguments taken from the following
 * (const char *name, const char *value) pairs (a null name skips its pair, a
 * null value gives an empty element).  Null on failure; the caller frees
 * the document with ydomDocument_free.
 *
 * Escaping, for these builders and UpnpAddToAction, UpnpAddToActionResponse,
 * UpnpCreatePropertySet and UpnpAddToPropertySet: values are plain text.
 * They become text nodes, and the library escapes "<", ">", "&" and both
 * quotes when it prints the document (as a SOAP action, a SOAP answer or an
 * event), so pass them unescaped: an escaped value would arrive escaped
 * twice.  actionName, serviceType and the argument and variable names are
 * used as XML names (serviceType as an attribute value): they are not
 * escaped, and one that does not fit (a "<", "&" or quote in it) makes the
 * call fail or the document unusable.
 */
KORVANE_API YDOM_Document *UpnpMakeAction(const char *actionName, const char *serviceType,
                                          int count, const char *name1, ...);

/* As UpnpMakeAction with the response element u:actionNameResponse. */
KORVANE_API YDOM_Document *UpnpMakeActionResponse(const char *actionName,
                                                  const char *serviceType, int count,
                                                  const char *name1, ...);

/*
 * Appends the argument argName (with a text child argValue when not null)
 * to the action in *actionDoc, creating the document first when *actionDoc
 * is null.  A null argName only creates the document.  Returns
 * UPNP_E_SUCCESS, UPNP_E_INVALID_PARAM, UPNP_E_OUTOF_MEMORY or
 * UPNP_E_INVALID_DESC.
 */
KORVANE_API int UpnpAddToAction(YDOM_Document **actionDoc, const char *actionName,
                                const char *serviceType, const char *argName,
                                const char *argValue);

/* As UpnpAddToAction for an action response document. */
KORVANE_API int UpnpAddToActionResponse(YDOM_Document **response, const char *actionName,
                                        const char *serviceType, const char *argName,
                                        const char *argValue);

/* A new GENA property set with count (name, value) pairs following; null on
 * failure.  The caller frees it with ydomDocument_free. */
KORVANE_API YDOM_Document *UpnpCreatePropertySet(int count, const char *name1, ...);

/* Appends the property name = value to *propertySet, creating the document
 * when *propertySet is null.  Returns UPNP_E_SUCCESS, UPNP_E_INVALID_PARAM
 * (null name) or UPNP_E_OUTOF_MEMORY. */
KORVANE_API int UpnpAddToPropertySet(YDOM_Document **propertySet, const char *name,
                                     const char *value);

/* ------------------------------------------------------------------------
 * HTTP client.  No initialisation needed.  timeout is a budget in seconds
 * shared by the socket operations of the call (0 waits without limit).  A
 * handle is used by one thread at a time, except that UpnpCancelHttpGet may
 * be called from another.
 * ------------------------------------------------------------------------ */

/*
 * Fetches url into *outBuf (heap, NUL-terminated; the caller frees it with
 * free()) and copies the content type into contentType (at least
 * UPNP_LINE_SIZE bytes).  Returns UPNP_E_SUCCESS, UPNP_E_INVALID_PARAM,
 * UPNP_E_INVALID_URL (also for an HTTP status other than 200) or a network
 * code.
 */
KORVANE_API int UpnpDownloadUrlItem(const char *url, char **outBuf, char *contentType);

/* UpnpOpenHttpGetProxy without proxy. */
KORVANE_API int UpnpOpenHttpGet(const char *url, void **handle, char **contentType,
                                int *contentLength, int *httpStatus, int timeout);

/*
 * Sends a GET for url (through proxyUrl when not null) and reads the
 * response head.  On success *handle receives the transfer handle (close it
 * with UpnpCloseHttpGet), *contentType the CONTENT-TYPE value or null (valid
 * until the handle is closed), *contentLength the body length or
 * HTTP_LENGTH_CHUNKED / HTTP_LENGTH_UNTIL_CLOSE (0 without body),
 * *httpStatus the status code.  Returns UPNP_E_SUCCESS,
 * UPNP_E_INVALID_PARAM, UPNP_E_INVALID_URL, UPNP_E_OUTOF_MEMORY,
 * UPNP_E_SOCKET_ERROR, UPNP_E_SOCKET_CONNECT, UPNP_E_BAD_RESPONSE or
 * UPNP_E_TIMEDOUT.
 */
KORVANE_API int UpnpOpenHttpGetProxy(const char *url, const char *proxyUrl, void **handle,
                                     char **contentType, int *contentLength,
                                     int *httpStatus, int timeout);

/* UpnpOpenHttpGet asking for the byte range lowRange to highRange
 * (highRange below lowRange: UPNP_E_INTERNAL_ERROR). */
KORVANE_API int UpnpOpenHttpGetEx(const char *url, void **handle, char **contentType,
                                  int *contentLength, int *httpStatus, int lowRange,
                                  int highRange, int timeout);

/*
 * Reads up to *size body bytes into buf; *size receives the count (0 at the
 * end of the body).  Returns UPNP_E_SUCCESS, UPNP_E_INVALID_PARAM,
 * UPNP_E_CANCELED, UPNP_E_BAD_RESPONSE, UPNP_E_BAD_HTTPMSG or a socket code.
 */
KORVANE_API int UpnpReadHttpGet(void *handle, char *buf, size_t *size, int timeout);

/* *length receives the body bytes received so far, *total the announced
 * length (0 when unknown).  UPNP_E_SUCCESS or UPNP_E_INVALID_PARAM. */
KORVANE_API int UpnpHttpGetProgress(void *handle, size_t *length, size_t *total);

/* Makes the running or next UpnpReadHttpGet of handle return
 * UPNP_E_CANCELED.  UPNP_E_SUCCESS or UPNP_E_INVALID_PARAM. */
KORVANE_API int UpnpCancelHttpGet(void *handle);

/* Closes the connection and frees the handle.  UPNP_E_SUCCESS or
 * UPNP_E_INVALID_PARAM. */
KORVANE_API int UpnpCloseHttpGet(void *handle);

/*
 * Opens a POST of url with contentType and contentLength (0 or more,
 * HTTP_LENGTH_CHUNKED or HTTP_LENGTH_UNTIL_CLOSE; anything else
 * UPNP_E_INVALID_PARAM) and sends the request head.  *handle receives the
 * transfer handle, which UpnpCloseHttpPost always frees.
 */
KORVANE_API int UpnpOpenHttpPost(const char *url, void **handle, const char *contentType,
                                 int contentLength, int timeout);

/* Sends *size body bytes from buf (framed as one chunk for a chunked post);
 * *size receives the bytes written, framing included.  UPNP_E_SUCCESS,
 * UPNP_E_INVALID_PARAM, UPNP_E_OUTOF_MEMORY or a socket code. */
KORVANE_API int UpnpWriteHttpPost(void *handle, char *buf, size_t *size, int timeout);

/* Ends the body, reads the response into *httpStatus, closes the
 * connection and frees the handle.  Returns the receive result. */
KORVANE_API int UpnpCloseHttpPost(void *handle, int *httpStatus, int timeout);

/* ------------------------------------------------------------------------
 * Web server and virtual directories.
 * ------------------------------------------------------------------------ */

/*
 * What the web server knows of a file.  Filled by the web server for files
 * and the published description, and by the application's GetInfo callback
 * for virtual files:
 *   file_length    length in bytes; for virtual files also
 *                  HTTP_LENGTH_CHUNKED (send chunked until end of file) or
 *                  another negative value (send until end of file without
 *                  a length)
 *   last_modified  seconds since 1970, sent in LAST-MODIFIED
 *   is_directory   1 for a directory
 *   is_readable    0 makes the request fail with 403
 *   content_type   MIME type, allocated by the filler (for example with
 *                  ydomCloneDOMString); the web server frees it with
 *                  ydomFreeDOMString
 */
typedef struct WebFileInfo {
  int64_t file_length; /* a 64-bit file offset, so files over 2 GiB can be served */
  int64_t last_modified;
  int is_directory;
  int is_readable;
  DOMString content_type;
} WebFileInfo;

/* An open virtual file, as returned by the Open callback. */
typedef void *UpnpWebFileHandle;

/* Virtual-directory callbacks.  They run on MiniServer pool workers, several
 * at once; the file name is the request path. */
/* Fills info; 0 on success, anything else answers 404. */
typedef int (*VDCallback_GetInfo)(const char *fileName, WebFileInfo *info);
/* Opens fileName for reading (mode 0) or writing (mode 1); null on failure. */
typedef UpnpWebFileHandle (*VDCallback_Open)(const char *fileName, int mode);
/* Reads up to count bytes; the number read, 0 at the end of the file. */
typedef int (*VDCallback_Read)(UpnpWebFileHandle file, char *buf, size_t count);
/* Writes count bytes; the number written, negative on failure. */
typedef int (*VDCallback_Write)(UpnpWebFileHandle file, char *buf, size_t count);
/* Moves by offset from origin (SEEK_SET, SEEK_CUR or SEEK_END); 0 on success. */
typedef int (*VDCallback_Seek)(UpnpWebFileHandle file, int64_t offset, int origin);
/* Closes the file; the result is ignored. */
typedef int (*VDCallback_Close)(UpnpWebFileHandle file);

/* The six callbacks, in the order UpnpSetVirtualDirCallbacks sets them. */
typedef struct VirtualDirCallbacks {
  VDCallback_GetInfo get_info;
  VDCallback_Open open;
  VDCallback_Read read;
  VDCallback_Write write;
  VDCallback_Seek seek;
  VDCallback_Close close;
} VirtualDirCallbacks;

/* Enables (1) or disables (0) the web server; other values give
 * UPNP_E_INVALID_PARAM.  UpnpInit enables it. */
KORVANE_API int UpnpEnableWebserver(int enable);

/* 1 when initialised and the web server is enabled, else 0. */
KORVANE_API int UpnpIsWebserverEnabled(void);

/* Serves the files below rootDir (copied; one trailing "/" removed).
 * UPNP_E_SUCCESS, UPNP_E_INVALID_PARAM (null or empty) or
 * UPNP_E_OUTOF_MEMORY.  Set it up before requests arrive. */
KORVANE_API int UpnpSetWebServerRootDir(const char *rootDir);

/* Sets the six callbacks in order, stopping at the first null one (those
 * before it stay set; UPNP_E_INVALID_PARAM).  A null record gives
 * UPNP_E_INVALID_PARAM. */
KORVANE_API int UpnpSetVirtualDirCallbacks(VirtualDirCallbacks *callbacks);

/* Each sets one callback; a null callback gives UPNP_E_INVALID_PARAM.  No
 * initialisation needed.  Set them up before requests arrive. */
KORVANE_API int UpnpVirtualDir_set_GetInfoCallback(VDCallback_GetInfo callback);
KORVANE_API int UpnpVirtualDir_set_OpenCallback(VDCallback_Open callback);
KORVANE_API int UpnpVirtualDir_set_ReadCallback(VDCallback_Read callback);
KORVANE_API int UpnpVirtualDir_set_WriteCallback(VDCallback_Write callback);
KORVANE_API int UpnpVirtualDir_set_SeekCallback(VDCallback_Seek callback);
KORVANE_API int UpnpVirtualDir_set_CloseCallback(VDCallback_Close callback);

/*
 * Adds the virtual directory name ("/" is prepended when missing; at most
 * 255 characters with it).  Paths below it are served through the
 * callbacks.  Adding a name twice succeeds without change.
 * UPNP_E_SUCCESS, UPNP_E_INVALID_PARAM or UPNP_E_OUTOF_MEMORY.
 */
KORVANE_API int UpnpAddVirtualDir(const char *name);

/* Removes the virtual directory whose stored name (with its leading "/")
 * equals name.  UPNP_E_SUCCESS or UPNP_E_INVALID_PARAM (not found). */
KORVANE_API int UpnpRemoveVirtualDir(const char *name);

/* Removes every virtual directory (when initialised). */
KORVANE_API void UpnpRemoveAllVirtualDirs(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KORVANE_UPNP_H */
