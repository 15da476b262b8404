/**
 * \file
 * \brief upnp.h - the Korvane UPnP SDK.  The one header an application
 * includes.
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
 * Result codes.
 * ------------------------------------------------------------------------ */

/**
 * \brief The table of the result codes: X(name, value) for each code, in
 * the order UpnpGetErrorMessage searches them.
 *
 * 0 is success, every failure is negative.  The names and values are part
 * of the interface; UpnpGetErrorMessage names them.  The table generates
 * the constants (int enumeration constants, usable wherever an int constant
 * is: comparisons, switch labels, initialisers; not in "#if"), and an
 * application may expand it with its own X to build tables of its own.
 * Codes marked "not returned" are kept for their names and values; no
 * function of this header returns them.
 *
 * A few calls can also return a positive code of the thread layer, which is
 * not in this table (UpnpGetErrorMessage answers "Unknown error code"):
 *   - UpnpInit: EAGAIN (errno.h) when the timer thread's mutex or condition
 *     cannot be made; UPNP_POOL_E_LIMIT when the Send pool refuses the
 *     timer thread.
 *   - UpnpSendAdvertisement, UpnpSendAdvertisementLowPower:
 *     UPNP_POOL_E_LIMIT when the repetition cannot be scheduled (the
 *     advertisement itself has been sent; no repetition follows from this
 *     call).
 *   - Calls that exchange HTTP with a peer (UpnpSendAction and the other
 *     SOAP calls, UpnpSubscribe, UpnpRenewSubscription, UpnpUnSubscribe,
 *     UpnpDownloadUrlItem, UpnpDownloadXmlDoc, and their asynchronous
 *     forms): a peer that answers "408 Request Timeout" gives
 *     UPNP_E_TIMEDOUT, one that answers "503 Service Unavailable" (busy, no
 *     room for the connection) gives UPNP_E_OUTOF_SOCKET; any other status
 *     keeps the call's own code (UPNP_E_BAD_RESPONSE,
 *     UPNP_E_SUBSCRIBE_UNACCEPTED, UPNP_E_UNSUBSCRIBE_UNACCEPTED,
 *     UPNP_E_INVALID_URL).  A 503 with a Retry-After of at most 10 seconds
 *     that leaves time within the call's time-out is tried once more after
 *     that wait (SOAP calls, SUBSCRIBE and UNSUBSCRIBE; downloads are not
 *     tried again).
 *   - UpnpSubscribe, UpnpRenewSubscription (and the ErrCode of their
 *     asynchronous completions): UPNP_POOL_E_LIMIT when the automatic
 *     renewal of a granted subscription cannot be scheduled (the library is
 *     finishing, or memory ran out); the subscription is then dropped.
 *
 * Every other function returns 0 or a code of the table, or what its own
 * comment says (the positive UPnP error of a SOAP fault, a count, a length).
 *
 * \param X  a macro taking (name, value), expanded once for every code
 */
#define UPNP_RESULT_CODES(X)                                                                    \
  X(UPNP_E_SUCCESS, 0)                   /**< Success. */                                       \
  X(UPNP_E_INVALID_HANDLE, -100)         /**< Not a handle of the kind the call needs. */       \
  X(UPNP_E_INVALID_PARAM, -101)          /**< An argument is null, empty or out of range. */    \
  X(UPNP_E_OUTOF_HANDLE, -102)           /**< Not returned (UPNP_E_OUTOF_MEMORY instead). */    \
  X(UPNP_E_OUTOF_CONTEXT, -103)          /**< Not returned. */                                  \
  X(UPNP_E_OUTOF_MEMORY, -104)           /**< Memory, a handle or a queue place ran out. */     \
  X(UPNP_E_INIT, -105)                   /**< The library is already initialised. */            \
  X(UPNP_E_BUFFER_TOO_SMALL, -106)       /**< A text does not fit the room it must go into. */  \
  X(UPNP_E_INVALID_DESC, -107)           /**< A document does not parse, or lacks a part. */    \
  X(UPNP_E_INVALID_URL, -108)            /**< A bad URL, or its answer's status is not 200. */  \
  X(UPNP_E_INVALID_SID, -109)            /**< No subscription has that identifier. */           \
  X(UPNP_E_INVALID_DEVICE, -110)         /**< Not returned. */                                  \
  X(UPNP_E_INVALID_SERVICE, -111)        /**< The device has no such service. */                \
  X(UPNP_E_BAD_RESPONSE, -113)           /**< The peer's answer is malformed or unexpected. */  \
  X(UPNP_E_BAD_REQUEST, -114)            /**< Not returned. */                                  \
  X(UPNP_E_INVALID_ACTION, -115)         /**< The action document is not an action element. */  \
  X(UPNP_E_FINISH, -116)                 /**< The library is not initialised. */                \
  X(UPNP_E_INIT_FAILED, -117)            /**< Initialisation failed (locks, pools, address). */ \
  X(UPNP_E_URL_TOO_BIG, -118)            /**< A URL or file name is too long to publish. */     \
  X(UPNP_E_BAD_HTTPMSG, -119)            /**< A malformed HTTP message, or one cut short. */    \
  X(UPNP_E_ALREADY_REGISTERED, -120)     /**< The client, IPv4 device or URL is registered. */  \
  X(UPNP_E_INVALID_INTERFACE, -121)      /**< Not returned. */                                  \
  X(UPNP_E_NETWORK_ERROR, -200)          /**< An SSDP socket cannot be set up to send. */       \
  X(UPNP_E_SOCKET_WRITE, -201)           /**< Writing to a connection failed. */                \
  X(UPNP_E_SOCKET_READ, -202)            /**< Not returned. */                                  \
  X(UPNP_E_SOCKET_BIND, -203)            /**< A socket cannot be bound. */                      \
  X(UPNP_E_SOCKET_CONNECT, -204)         /**< The peer cannot be reached in time. */            \
  X(UPNP_E_OUTOF_SOCKET, -205)           /**< No socket can be made. */                         \
  X(UPNP_E_LISTEN, -206)                 /**< A server socket cannot listen. */                 \
  X(UPNP_E_TIMEDOUT, -207)               /**< The time-out passed before the peer answered. */  \
  X(UPNP_E_SOCKET_ERROR, -208)           /**< A socket operation failed. */                     \
  X(UPNP_E_FILE_WRITE_ERROR, -209)       /**< Not returned. */                                  \
  X(UPNP_E_CANCELED, -210)               /**< The transfer was cancelled. */                    \
  X(UPNP_E_EVENT_PROTOCOL, -300)         /**< Not returned. */                                  \
  X(UPNP_E_SUBSCRIBE_UNACCEPTED, -301)   /**< The publisher refused the subscription. */        \
  X(UPNP_E_UNSUBSCRIBE_UNACCEPTED, -302) /**< The publisher refused the cancellation. */        \
  X(UPNP_E_NOTIFY_UNACCEPTED, -303)      /**< Not returned. */                                  \
  X(UPNP_E_INVALID_ARGUMENT, -501)       /**< Not returned. */                                  \
  X(UPNP_E_FILE_NOT_FOUND, -502)         /**< A file cannot be found or opened. */              \
  X(UPNP_E_FILE_READ_ERROR, -503)        /**< A file cannot be read whole. */                   \
  X(UPNP_E_EXT_NOT_XML, -504)            /**< A description to publish has no ".xml" name. */   \
  X(UPNP_E_NO_WEB_SERVER, -505)          /**< Not returned. */                                  \
  X(UPNP_E_OUTOF_BOUNDS, -506)           /**< A length is above its limit. */                   \
  X(UPNP_E_NOT_FOUND, -507)              /**< Not returned (the C++ layer: name not found). */  \
  X(UPNP_E_INTERNAL_ERROR, -911)         /**< An internal step failed. */

#define UPNP_RESULT_CODE_ENUMERATOR_(name, value) name = (value),
enum { UPNP_RESULT_CODES(UPNP_RESULT_CODE_ENUMERATOR_) };
#undef UPNP_RESULT_CODE_ENUMERATOR_

/** The thread layer's refusal of a job (see UPNP_RESULT_CODES); positive,
 * not a UPNP_E_ code. */
#define UPNP_POOL_E_LIMIT 0x20000000

/* ------------------------------------------------------------------------
 * Callback event types.
 * ------------------------------------------------------------------------ */

/** \brief The kinds of event a callback receives, each with its record. */
typedef enum UpnpEventType {
  UPNP_EV_ACTION_REQUEST = 0,       /**< An action is invoked (ActionRequestRecord). */
  UPNP_EV_ACTION_COMPLETE = 1,      /**< An asynchronous action ended (ActionCompleteRecord). */
  UPNP_EV_VAR_REQUEST = 2,          /**< A state variable is queried (StateVarRequestRecord). */
  UPNP_EV_VAR_COMPLETE = 3,         /**< An asynchronous query ended (StateVarCompleteRecord). */
  UPNP_EV_ADVERTISEMENT_ALIVE = 4,  /**< A device announced itself (DiscoveryRecord). */
  UPNP_EV_ADVERTISEMENT_BYEBYE = 5, /**< A device withdrew itself (DiscoveryRecord). */
  UPNP_EV_SEARCH_RESULT = 6,        /**< A device answered a search (DiscoveryRecord). */
  UPNP_EV_SEARCH_TIMEOUT = 7,       /**< A search ended (no record: null). */
  /** A control point subscribed (SubscriptionRequestRecord).  The
   * subscription has its SID but receives no events until the application
   * accepts it (UpnpAcceptSubscription or UpnpAcceptSubscriptionExt); one
   * still not accepted 5 seconds later is reported in the debug log's
   * error file. */
  UPNP_EV_SUBSCRIPTION_REQUEST = 8,
  UPNP_EV_EVENT_RECEIVED = 9,        /**< A publisher sent an event (EventRecord). */
  UPNP_EV_RENEWAL_COMPLETE = 10,     /**< An asynchronous renewal ended (EventSubscribeRecord). */
  UPNP_EV_SUBSCRIBE_COMPLETE = 11,   /**< An asynchronous subscribe ended (EventSubscribeRecord). */
  UPNP_EV_UNSUBSCRIBE_COMPLETE = 12, /**< An asynchronous cancel ended (EventSubscribeRecord). */
  /** An automatic renewal failed, and so did the fresh subscription tried
   * after it (see UpnpSubscribe); the subscription is gone
   * (EventSubscribeRecord). */
  UPNP_EV_AUTORENEWAL_FAILED = 13,
  /** Reserved; the library never raises it.  A client's subscription does
   * not run out: it is renewed before it ends, and a failed renewal is
   * UPNP_EV_AUTORENEWAL_FAILED.  On a device, a subscriber that lets its
   * subscription expire is dropped without an event. */
  UPNP_EV_SUBSCRIPTION_EXPIRED = 14
} UpnpEventType;

/** Integer handle of a registered device or client, 1 to 199. */
typedef int UpnpHandle;

/**
 * \brief The application function bound to a handle.
 *
 * \param eventType  the event, one of UpnpEventType
 * \param event      the event's record (null for UPNP_EV_SEARCH_TIMEOUT);
 *                   it belongs to the library and is valid only during the
 *                   call
 * \param cookie     the handle's (or the asynchronous call's) cookie,
 *                   unchanged
 * \return ignored
 */
typedef int (*UpnpEventCallback)(int eventType, void *event, void *cookie);

/* ------------------------------------------------------------------------
 * Sizes of the fixed text fields.  A text copied into one keeps at most its
 * size minus one bytes and is always NUL-terminated; longer texts are cut.
 * ------------------------------------------------------------------------ */
#define UPNP_SID_SIZE 44     /**< Subscription identifiers "uuid:...". */
#define UPNP_LINE_SIZE 180   /**< Discovery texts, description URLs. */
#define UPNP_NAME_SIZE 256   /**< Names and URLs of requests, completions. */
#define UPNP_ADDRESS_SIZE 22 /**< Dotted IPv4 address text. */

/** A subscription identifier buffer (43 characters and the terminator). */
typedef char Upnp_SID[UPNP_SID_SIZE];

/* Description kinds of UpnpRegisterRootDevice2. */
#define DESC_TYPE_URL 0    /**< The description argument is an absolute URL. */
#define DESC_TYPE_FILE 1   /**< The description argument is a file name. */
#define DESC_TYPE_BUFFER 2 /**< The description argument is the NUL-terminated document text. */

/* Content-length values of the HTTP client and of WebFileInfo.file_length
 * besides a length of 0 or more. */
#define HTTP_LENGTH_CHUNKED (-3)     /**< Chunked transfer coding. */
#define HTTP_LENGTH_UNTIL_CLOSE (-4) /**< The body ends when the peer closes. */

/* ------------------------------------------------------------------------
 * Callback records.  Fields, layouts and sizes are part of the interface.
 * Every record below is filled by the library, passed to the callback and
 * valid only during the call, unless a field says the application hands
 * something back.
 * ------------------------------------------------------------------------ */

/**
 * \brief The record of UPNP_EV_ACTION_REQUEST: a control point invokes an
 * action of one of the device's services.
 *
 * Device side; runs on a MiniServer pool worker.  The library fills the
 * "in" fields; the callback answers through the "out" fields.  The record
 * and the documents it points to belong to the library, except
 * ActionResult: the library takes over the document the application puts
 * there and frees it after sending.
 */
typedef struct ActionRequestRecord {
  /** Out: 0 on entry; a UPnP error code refuses the action. */
  int32_t ErrCode;
  /** Out: empty on entry; the fault's description.  It is copied into the
   * SOAP fault as it stands: escape "<" and "&" in it yourself (as "&lt;"
   * and "&amp;"). */
  char ErrorDescription[UPNP_LINE_SIZE];
  /** In: the name of the action. */
  char RequestedAction[UPNP_NAME_SIZE];
  /** In: the UDN of the device whose service is invoked. */
  char DeviceUdn[UPNP_NAME_SIZE];
  /** In: the service id of the service invoked. */
  char ServiceIdentifier[UPNP_NAME_SIZE];
  /** In: the action element and its arguments, as a document. */
  YDOM_Document *ActionRequest;
  /** Out: null on entry; the response document the application builds (for
   * example with UpnpMakeActionResponse).  It is sent as the library prints
   * it, so its text values are escaped by the library: store them as plain
   * text. */
  YDOM_Document *ActionResult;
  /** In: the control point's address (the peer of the connection). */
  struct sockaddr_storage ControlPointAddress;
} ActionRequestRecord;

/**
 * \brief The record of UPNP_EV_VAR_REQUEST: a control point queries a state
 * variable.
 *
 * Device side; runs on a MiniServer pool worker.  The library fills the
 * "in" fields; the callback answers through the "out" fields.  The record
 * belongs to the library, except CurrentVal: the library frees the value
 * the application puts there (with ydomFreeDOMString) after sending.  Both
 * texts are copied into the answer as they stand: escape "<" and "&" in
 * them yourself (as "&lt;" and "&amp;").
 */
typedef struct StateVarRequestRecord {
  /** Out: 0 on entry; a UPnP error code refuses the query. */
  int32_t ErrCode;
  /** Out: empty on entry; the fault's description. */
  char ErrorDescription[UPNP_LINE_SIZE];
  /** In: the UDN of the device whose service is queried. */
  char DeviceUdn[UPNP_NAME_SIZE];
  /** In: the service id of the service queried. */
  char ServiceIdentifier[UPNP_NAME_SIZE];
  /** In: the name of the state variable. */
  char StateVarName[UPNP_NAME_SIZE];
  /** In: the control point's address (the peer of the connection). */
  struct sockaddr_storage ControlPointAddress;
  /** Out: null on entry; the value, allocated by the application (for
   * example with ydomCloneDOMString). */
  DOMString CurrentVal;
} StateVarRequestRecord;

/**
 * \brief The record of UPNP_EV_ACTION_COMPLETE: the end of an
 * UpnpSendActionAsync or UpnpSendActionExAsync.
 *
 * Control point; runs on a Send pool worker.  The record and both
 * documents belong to the library, which frees them after the callback.
 */
typedef struct ActionCompleteRecord {
  /** The result of the SOAP call: UPNP_E_SUCCESS, a negative UPNP_E_ code,
   * or the positive UPnP error code of a SOAP fault. */
  int ErrCode;
  /** The control URL (255 characters kept). */
  char CtrlUrl[UPNP_NAME_SIZE];
  /** The action as sent (the library's copy). */
  YDOM_Document *ActionRequest;
  /** The response; null on failure.  For a fault whose code is 400 or
   * below, the fault's UPnPError element. */
  YDOM_Document *ActionResult;
} ActionCompleteRecord;

/**
 * \brief The record of UPNP_EV_VAR_COMPLETE: the end of an
 * UpnpGetServiceVarStatusAsync.
 *
 * Control point; runs on a Send pool worker.  The record and CurrentVal
 * belong to the library, which frees them after the callback.
 */
typedef struct StateVarCompleteRecord {
  /** The result of the query, as UpnpGetServiceVarStatus returns it. */
  int ErrCode;
  /** The control URL (255 characters kept). */
  char CtrlUrl[UPNP_NAME_SIZE];
  /** The name of the state variable (255 characters kept). */
  char StateVarName[UPNP_NAME_SIZE];
  /** The value; null on failure.  For a fault whose code is 400 or below,
   * the fault's errorDescription (null without one). */
  DOMString CurrentVal;
} StateVarCompleteRecord;

/**
 * \brief The record of UPNP_EV_ADVERTISEMENT_ALIVE,
 * UPNP_EV_ADVERTISEMENT_BYEBYE and UPNP_EV_SEARCH_RESULT: an SSDP message of
 * a device.
 *
 * Control point; runs on a Recv pool worker.  The record belongs to the
 * library.  The texts are taken from the message; an absent header leaves
 * its field empty.
 */
typedef struct DiscoveryRecord {
  /** Always 0. */
  int32_t ErrCode;
  /** The max-age of CACHE-CONTROL, -1 without that header. */
  int32_t MaxAge;
  /** The UDN, taken from the NT or USN value. */
  char DeviceUdn[UPNP_LINE_SIZE];
  /** The device type, taken from the NT or USN value. */
  char DeviceType[UPNP_LINE_SIZE];
  /** The service type, taken from the NT or USN value. */
  char ServiceType[UPNP_LINE_SIZE];
  /** Always empty. */
  char ServiceVersion[UPNP_LINE_SIZE];
  /** The LOCATION value: the URL of the device's description. */
  char Location[UPNP_LINE_SIZE];
  /** The SERVER value (or USER-AGENT when there is no SERVER). */
  char Server[UPNP_LINE_SIZE];
  /** The DATE value. */
  char Date[UPNP_LINE_SIZE];
  /** The EXT value. */
  char Ext[UPNP_LINE_SIZE];
  /** The sender, as received. */
  struct sockaddr_storage SourceAddress;
} DiscoveryRecord;

/**
 * \brief The record of UPNP_EV_SUBSCRIPTION_REQUEST: a SUBSCRIBE the library
 * has accepted.
 *
 * Device side; runs on a MiniServer pool worker.  The record and the texts
 * it points to belong to the library.  The application answers with
 * UpnpAcceptSubscription or UpnpAcceptSubscriptionExt, in the callback or
 * later; until then the subscriber has a SID and no events.  A subscription
 * still not accepted 5 seconds after it was granted gets an error line in
 * the debug log (the error file).
 */
typedef struct SubscriptionRequestRecord {
  /** The service id of the service subscribed to (the library's copy). */
  const char *ServiceId;
  /** The UDN of its device (the library's copy). */
  const char *UDN;
  /** The new subscription's identifier. */
  Upnp_SID Sid;
} SubscriptionRequestRecord;

/**
 * \brief The record of UPNP_EV_EVENT_RECEIVED: a NOTIFY of a publisher.
 *
 * Control point; runs on a MiniServer pool worker.  The record and the
 * document belong to the library, which frees the document after the
 * callback.
 */
typedef struct EventRecord {
  /** The local SID of the subscription (the one UpnpSubscribe returned). */
  Upnp_SID Sid;
  /** The NOTIFY's SEQ value. */
  int32_t Seq;
  /** The parsed body: the property set. */
  YDOM_Document *PropertySet;
} EventRecord;

/**
 * \brief The record of UPNP_EV_SUBSCRIBE_COMPLETE, UPNP_EV_RENEWAL_COMPLETE,
 * UPNP_EV_UNSUBSCRIBE_COMPLETE and UPNP_EV_AUTORENEWAL_FAILED
 * (UPNP_EV_SUBSCRIPTION_EXPIRED, which would carry it too, is never raised).
 *
 * Control point; runs on a Send pool worker.  The record belongs to the
 * library.
 */
typedef struct EventSubscribeRecord {
  /** The local SID. */
  Upnp_SID Sid;
  /** The result code of the subscription, renewal or cancellation. */
  int ErrCode;
  /** The event URL (empty for renewals and unsubscriptions). */
  char PublisherUrl[UPNP_NAME_SIZE];
  /** The granted duration in seconds (-1 infinite, 0 for
   * unsubscriptions). */
  int TimeOut;
} EventSubscribeRecord;

/* ------------------------------------------------------------------------
 * UpnpString.
 * ------------------------------------------------------------------------ */

/**
 * \brief A heap-owned counted string.
 *
 * The record is opaque; use the UpnpString_ functions.  None of them needs
 * UpnpInit or takes a lock; an object is used by one thread at a time.  A
 * null object is tolerated: getters answer 0 or null, setters do nothing
 * and report failure, and the comparisons order null before any text.
 */
typedef struct UpnpString UpnpString;

/**
 * \brief A new object holding the empty text.
 * \return the object (release it with UpnpString_delete), or null when
 *         memory runs out
 */
KORVANE_API UpnpString *UpnpString_new(void);

/**
 * \brief Frees the text and the object.
 * \param s  the object; null is ignored
 */
KORVANE_API void UpnpString_delete(UpnpString *s);

/**
 * \brief A new object with a copy of s's text and length.
 * \param s  the object to copy
 * \return the copy, or null when memory runs out (or s is null)
 */
KORVANE_API UpnpString *UpnpString_dup(const UpnpString *s);

/**
 * \brief Gives dest a copy of src's text (as UpnpString_set_String).
 *
 * Nothing happens when both are the same object, or when memory runs out
 * (dest keeps its text).
 * \param dest  the object that receives the text
 * \param src   the object whose text is copied
 */
KORVANE_API void UpnpString_assign(UpnpString *dest, const UpnpString *src);

/**
 * \brief The length of the text.
 * \param s  the object
 * \return the number of characters before the terminating NUL
 */
KORVANE_API size_t UpnpString_get_Length(const UpnpString *s);

/**
 * \brief Cuts the text to n characters when it is longer; a larger n
 * changes nothing.
 * \param s  the object
 * \param n  the length to cut to
 * \return 1, or 0 for a null object
 */
KORVANE_API int UpnpString_set_Length(UpnpString *s, size_t n);

/**
 * \brief The text.
 * \param s  the object
 * \return the NUL-terminated text (never null for an object), owned by the
 *         object and valid until the object changes or is deleted
 */
KORVANE_API const char *UpnpString_get_String(const UpnpString *s);

/**
 * \brief Replaces the text with a copy of text.
 * \param s     the object
 * \param text  the NUL-terminated text to copy
 * \return 1 on success; 0 when memory runs out (or text is null), the old
 *         value kept
 */
KORVANE_API int UpnpString_set_String(UpnpString *s, const char *text);

/**
 * \brief Replaces the text with a copy of at most n characters of text,
 * stopping earlier at its NUL.
 * \param s     the object
 * \param text  the text to copy
 * \param n     the most characters copied
 * \return as UpnpString_set_String
 */
KORVANE_API int UpnpString_set_StringN(UpnpString *s, const char *text, size_t n);

/**
 * \brief Empties the text (length 0); the buffer stays in use.
 * \param s  the object
 */
KORVANE_API void UpnpString_clear(UpnpString *s);

/**
 * \brief Byte-wise comparison of the two texts.
 * \param a  the first object
 * \param b  the second object
 * \return negative, 0 or positive as a orders before, equal to or after b
 */
KORVANE_API int UpnpString_cmp(const UpnpString *a, const UpnpString *b);

/**
 * \brief Byte-wise comparison of the two texts, ignoring ASCII letter case.
 * \param a  the first object
 * \param b  the second object
 * \return negative, 0 or positive as a orders before, equal to or after b
 */
KORVANE_API int UpnpString_casecmp(const UpnpString *a, const UpnpString *b);

/* ------------------------------------------------------------------------
 * Result names.
 * ------------------------------------------------------------------------ */

/**
 * \brief The symbolic name of a result code.
 *
 * Needs no initialisation; any thread.
 * \param code  a result code
 * \return the name ("UPNP_E_OUTOF_MEMORY" for -104), or "Unknown error
 *         code"; never null.  The text is the library's and must not be
 *         freed.
 */
KORVANE_API const char *UpnpGetErrorMessage(int code);

/**
 * \name Lifecycle
 * Unless a comment says otherwise, every function from here to the HTTP
 * client returns UPNP_E_FINISH while the library is not initialised, and
 * may be called from any thread (including from a callback).
 * \{
 */

/**
 * \brief Initialises the library: log, locks, handle table, the Send, Recv
 * and MiniServer thread pools, the timer thread, the local address and the
 * servers.
 *
 * On failure the library stays uninitialised.  Concurrent calls are
 * serialised.
 * \param hostIp    the dotted IPv4 address to serve on (at most 21
 *                  characters are used), or null to take the first IPv4
 *                  address of the host name
 * \param destPort  the port the mini server starts from (a port below 49152
 *                  is raised to 49152; the first free port from there is
 *                  used)
 * \retval UPNP_E_SUCCESS         initialised
 * \retval UPNP_E_INIT            already initialised
 * \retval UPNP_E_INIT_FAILED     the locks, pools or local address cannot be
 *                                had
 * \retval EAGAIN                 (positive) the timer thread's mutex or
 *                                condition cannot be made
 * \retval UPNP_POOL_E_LIMIT      (positive) the Send pool refuses the timer
 *                                thread
 * \retval UPNP_E_OUTOF_MEMORY    the servers cannot start for lack of memory
 * \retval UPNP_E_OUTOF_SOCKET    a server socket cannot be made
 * \retval UPNP_E_SOCKET_BIND     a server socket cannot be bound (no free
 *                                port, or an address not of this host)
 * \retval UPNP_E_LISTEN          the HTTP server socket cannot listen
 * \retval UPNP_E_SOCKET_ERROR    an SSDP socket cannot be set up (its
 *                                multicast group or options)
 * \retval UPNP_E_NETWORK_ERROR   the SSDP request socket cannot be set up
 *                                to send
 * \retval UPNP_E_INTERNAL_ERROR  the mini server did not start
 */
KORVANE_API int UpnpInit(const char *hostIp, unsigned short destPort);

/**
 * \brief Unregisters every root device and the client, then stops the
 * library and releases everything.
 *
 * The root devices go first (the IPv4 one, then each IPv6 one), each with
 * its byebye advertisements, then the client; then the timer, the servers
 * and the pools stop.  Call it from a thread of the application, not from a
 * callback nor from a function a callback runs (finishing waits for the
 * library's threads to end), and not concurrently with any other call of
 * the library.  UpnpInit may be called again afterwards.
 * \retval UPNP_E_SUCCESS  finished
 * \retval UPNP_E_FINISH   not initialised
 * \retval UPNP_E_OUTOF_CONTEXT  called on one of the library's own threads;
 *                              nothing was done
 */
KORVANE_API int UpnpFinish(void);

/**
 * \brief The local HTTP port in use.
 * \return the port; 0 when not initialised
 */
KORVANE_API unsigned short UpnpGetServerPort(void);

/**
 * \brief The dotted IPv4 address in use.
 * \return the library's text, valid until UpnpFinish; null when not
 *         initialised
 */
KORVANE_API char *UpnpGetServerIpAddress(void);

/** \} */

/**
 * \name Client (control point) registration
 * \{
 */

/**
 * \brief Registers the control point (at most one).
 * \param callback     receives every event of the handle
 * \param cookie       passed to callback as its last argument
 * \param[out] handle  receives the new handle
 * \retval UPNP_E_SUCCESS             registered
 * \retval UPNP_E_FINISH              not initialised
 * \retval UPNP_E_INVALID_PARAM       callback or handle is null
 * \retval UPNP_E_ALREADY_REGISTERED  a client exists
 * \retval UPNP_E_OUTOF_MEMORY        no handle is free, or memory runs out
 */
KORVANE_API int UpnpRegisterClient(UpnpEventCallback callback, void *cookie, UpnpHandle *handle);

/**
 * \brief Cancels every subscription of the client and unregisters it;
 * pending searches are dropped.
 * \param handle  the client handle
 * \retval UPNP_E_SUCCESS         unregistered
 * \retval UPNP_E_FINISH          not initialised
 * \retval UPNP_E_INVALID_HANDLE  no client is registered, or handle is not
 *                                the client's
 */
KORVANE_API int UpnpUnRegisterClient(UpnpHandle handle);

/** \} */

/**
 * \name Root device registration and advertisement
 * \{
 */

/**
 * \brief Registers an IPv4 root device whose description is downloaded from
 * an absolute URL and used unchanged.
 *
 * The download (at most 30 s) holds up no other call: registered devices go
 * on being served meanwhile, and two registrations racing each other for
 * the one IPv4 device end with one of them UPNP_E_ALREADY_REGISTERED.
 * \param descUrl      the description's URL (179 characters kept)
 * \param callback     receives every event of the handle
 * \param cookie       passed to callback as its last argument
 * \param[out] handle  receives the new handle
 * \retval UPNP_E_SUCCESS             registered, *handle set
 * \retval UPNP_E_FINISH              not initialised
 * \retval UPNP_E_INVALID_PARAM       null or empty URL, null callback or
 *                                    handle pointer
 * \retval UPNP_E_ALREADY_REGISTERED  an IPv4 root device exists
 * \retval UPNP_E_OUTOF_MEMORY        no handle is free, or memory runs out
 * \retval UPNP_E_INVALID_DESC        the document does not parse, or has no
 *                                    "device" element
 * \retval UPNP_E_INVALID_URL         the URL is not an http URL, or the
 *                                    answer's status is not 200
 * \retval others                     the download failed:
 *                                    UPNP_E_SOCKET_ERROR,
 *                                    UPNP_E_SOCKET_CONNECT, UPNP_E_TIMEDOUT,
 *                                    UPNP_E_BAD_HTTPMSG or
 *                                    UPNP_E_OUTOF_BOUNDS (as for
 *                                    UpnpDownloadXmlDoc)
 */
KORVANE_API int UpnpRegisterRootDevice(const char *descUrl, UpnpEventCallback callback,
                                       void *cookie, UpnpHandle *handle);

/**
 * \brief Registers an IPv4 root device from a description of the given
 * kind.
 *
 * With configBaseUrl non-zero the document's URLBase is rewritten to the
 * library's web server (added when missing), which then publishes the
 * description under the file's name ("description.xml" for a buffer);
 * files and buffers require it.  Otherwise the URL itself is announced.
 * \param descType       DESC_TYPE_URL, DESC_TYPE_FILE or DESC_TYPE_BUFFER
 * \param description    the URL, the file name or the NUL-terminated text
 * \param bufferLen      not used: a buffer is read up to its NUL
 * \param configBaseUrl  non-zero: rewrite URLBase and publish
 * \param callback       receives every event of the handle
 * \param cookie         passed to callback as its last argument
 * \param[out] handle    receives the new handle
 * \retval UPNP_E_SUCCESS             registered, *handle set
 * \retval UPNP_E_FINISH              not initialised
 * \retval UPNP_E_INVALID_PARAM       null description, callback or handle
 *                                    pointer; an unknown descType; a file or
 *                                    buffer with configBaseUrl 0
 * \retval UPNP_E_ALREADY_REGISTERED  an IPv4 root device exists
 * \retval UPNP_E_OUTOF_MEMORY        no handle is free, or memory runs out
 * \retval UPNP_E_INVALID_DESC        the document does not parse, has no
 *                                    "device" element, or its URLBase or
 *                                    root element cannot be rewritten
 * \retval UPNP_E_INVALID_URL         the URL cannot be downloaded from (as
 *                                    for UpnpRegisterRootDevice), or the
 *                                    document's URLBase is not an absolute
 *                                    URL
 * \retval UPNP_E_FILE_NOT_FOUND      the file cannot be found or opened
 * \retval UPNP_E_FILE_READ_ERROR     the file cannot be read whole
 * \retval UPNP_E_EXT_NOT_XML         a file or URL to publish whose name
 *                                    does not end in ".xml"
 * \retval UPNP_E_URL_TOO_BIG         the URL, the file's name or the URL
 *                                    it is published under is longer than
 *                                    179 characters
 * \retval UPNP_E_BUFFER_TOO_SMALL    the server address does not fit the
 *                                    description URL
 * \retval UPNP_E_INTERNAL_ERROR      the URLBase text cannot be linked in
 * \retval others                     the download of a URL failed (as for
 *                                    UpnpRegisterRootDevice)
 */
KORVANE_API int UpnpRegisterRootDevice2(int descType, const char *description, size_t bufferLen,
                                        int configBaseUrl, UpnpEventCallback callback, void *cookie,
                                        UpnpHandle *handle);

/**
 * \brief UpnpRegisterRootDevice4 with a null legacy description URL.
 * \param descUrl        the description's URL
 * \param callback       receives every event of the handle
 * \param cookie         passed to callback as its last argument
 * \param[out] handle    receives the new handle
 * \param addressFamily  AF_INET or AF_INET6
 * \return as UpnpRegisterRootDevice4
 */
KORVANE_API int UpnpRegisterRootDevice3(const char *descUrl, UpnpEventCallback callback,
                                        void *cookie, UpnpHandle *handle, int addressFamily);

/**
 * \brief Registers a root device of an address family from the absolute URL
 * of its description.
 *
 * Only one IPv4 root device exists at a time; IPv6 ones may be several.
 * \param descUrl        the description's URL (179 characters kept)
 * \param callback       receives every event of the handle
 * \param cookie         passed to callback as its last argument
 * \param[out] handle    receives the new handle
 * \param addressFamily  AF_INET or AF_INET6
 * \param legacyDescUrl  when not null, the description URL announced to
 *                       legacy control points
 * \retval UPNP_E_INVALID_PARAM       addressFamily is neither AF_INET nor
 *                                    AF_INET6, or as UpnpRegisterRootDevice
 * \retval UPNP_E_ALREADY_REGISTERED  descUrl is already registered, or
 *                                    (AF_INET) an IPv4 root device exists
 * \retval others                     as UpnpRegisterRootDevice
 */
KORVANE_API int UpnpRegisterRootDevice4(const char *descUrl, UpnpEventCallback callback,
                                        void *cookie, UpnpHandle *handle, int addressFamily,
                                        const char *legacyDescUrl);

/**
 * \brief UpnpUnRegisterRootDeviceLowPower(handle, -1, -1, -1).
 * \param handle  the device handle
 * \return as UpnpUnRegisterRootDeviceLowPower
 */
KORVANE_API int UpnpUnRegisterRootDevice(UpnpHandle handle);

/**
 * \brief Sends byebye advertisements carrying the three low-power values
 * and releases the device handle with its subscriptions and published
 * description.
 *
 * An advertisement of the device that is being sent meanwhile ends with the
 * round it is sending, and the byebyes follow it: they are the last the
 * device multicasts.
 * \param handle             the device handle
 * \param powerState         the low-power value sent as POWER-STATE (-1:
 *                           none)
 * \param sleepPeriod        the sleep period in seconds (a negative value
 *                           becomes -1: none)
 * \param registrationState  the registration state (-1: none)
 * \retval UPNP_E_SUCCESS         the byebyes were sent and the handle
 *                                released
 * \retval UPNP_E_FINISH          not initialised
 * \retval UPNP_E_INVALID_HANDLE  not a device handle
 * \retval UPNP_E_OUTOF_MEMORY    the byebyes could not be sent; the handle
 *                                is released all the same
 */
KORVANE_API int UpnpUnRegisterRootDeviceLowPower(UpnpHandle handle, int powerState, int sleepPeriod,
                                                 int registrationState);

/**
 * \brief UpnpSendAdvertisementLowPower(handle, maxAge, -1, -1, -1).
 * \param handle  the device handle
 * \param maxAge  the advertisements' max-age in seconds
 * \return as UpnpSendAdvertisementLowPower
 */
KORVANE_API int UpnpSendAdvertisement(UpnpHandle handle, int maxAge);

/**
 * \brief Advertises the device now and every maxAge/2 - 30 seconds until it
 * is unregistered.
 *
 * Stores maxAge and the three low-power values in the device handle, sends
 * its alive advertisements now, each twice, and schedules a repetition
 * every maxAge/2 - 30 seconds (at least 1).  The repetitions are those of
 * UpnpSendAdvertisement(handle, maxAge): they store -1 in the three
 * low-power values, so the first repetition and every later message
 * (search answers included) carry no low-power headers.  Every call starts
 * a repetition chain of its own, in addition to those already running, each
 * repeating with its own max-age: call it once per device unless more
 * announcements are wanted.  Search answers use the max-age stored last.
 * The pause between the two sends holds up no other call.
 * \param handle             the device handle
 * \param maxAge             the max-age in seconds (below 1: 1800; 60 or
 *                           less: 62)
 * \param powerState         the low-power value sent as POWER-STATE (-1:
 *                           none)
 * \param sleepPeriod        the sleep period in seconds (a negative value
 *                           becomes -1: none)
 * \param registrationState  the registration state (-1: none)
 * \retval UPNP_E_SUCCESS         sent, repetition scheduled
 * \retval UPNP_E_FINISH          not initialised
 * \retval UPNP_E_INVALID_HANDLE  not a device handle, or one being
 *                                unregistered
 * \retval UPNP_E_OUTOF_MEMORY    memory ran out (before sending, or for the
 *                                repetition)
 * \retval UPNP_POOL_E_LIMIT      (positive) the repetition cannot be
 *                                scheduled (see UPNP_RESULT_CODES)
 */
KORVANE_API int UpnpSendAdvertisementLowPower(UpnpHandle handle, int maxAge, int powerState,
                                              int sleepPeriod, int registrationState);

/**
 * \brief Downloads a URL and parses it as an XML document.
 *
 * Needs no initialisation.  The download takes at most 30 s.  The
 * document may be at most the largest content length long (16000 bytes
 * unless UpnpSetMaxContentLength changed it; see there): many real
 * descriptions and service descriptions are longer (the AVTransport service
 * description of a media renderer runs to 18 KB and more), so an
 * application that reads them raises the limit after UpnpInit.
 * \param url       the http URL
 * \param[out] doc  receives the document on success (the caller frees it
 *                  with ydomDocument_free), null on failure
 * \retval UPNP_E_SUCCESS         *doc set
 * \retval UPNP_E_INVALID_PARAM   url or doc is null
 * \retval UPNP_E_OUTOF_MEMORY    memory ran out
 * \retval UPNP_E_INVALID_DESC    the body does not parse (an empty body
 *                                included)
 * \retval UPNP_E_INVALID_URL     not an http URL with a host and a path,
 *                                or the answer's status is not 200
 * \retval UPNP_E_SOCKET_ERROR    no socket can be made
 * \retval UPNP_E_SOCKET_CONNECT  the server cannot be reached in time
 * \retval UPNP_E_TIMEDOUT        the server did not answer in time
 * \retval UPNP_E_BAD_HTTPMSG     the answer is malformed or cut short
 * \retval UPNP_E_OUTOF_BOUNDS    the body is longer than the largest
 *                                content length (UpnpSetMaxContentLength),
 *                                found as soon as its CONTENT-LENGTH or the
 *                                bytes received exceed it
 */
KORVANE_API int UpnpDownloadXmlDoc(const char *url, YDOM_Document **doc);

/** \} */

/**
 * \name Handle setters
 * \{
 */

/**
 * \brief Sets the largest content length accepted in a received HTTP
 * message, without any check.
 *
 * The limit bounds the bodies of the requests the library's server reads
 * and of what the library receives as a client: downloaded documents
 * (UpnpDownloadXmlDoc, UpnpDownloadUrlItem, descriptions registered by
 * URL), GENA answers and events, the answer to a streamed POST.  The
 * default of 16000 bytes is below many real documents (media renderers'
 * service descriptions run to 18 KB and more; ContentDirectory Browse
 * answers to hundreds of KB): raise it to read them.  Answers to SOAP
 * actions and variable queries may be at least 4 MiB long whatever the
 * limit, and as long as the limit when it is larger.  0 does not remove
 * every bound: it stands for the library's largest one, 32 MiB (the most
 * the server holds for all the requests it reads at once), so that a
 * hostile peer cannot grow a download without bound; a larger value is
 * honoured.
 * \param contentLength  bytes (default 16000; 0: 32 MiB)
 * \retval UPNP_E_SUCCESS  set
 * \retval UPNP_E_FINISH   not initialised
 */
KORVANE_API int UpnpSetMaxContentLength(size_t contentLength);

/**
 * \brief As UpnpSetMaxContentLength for a device handle (the limit is
 * global), with a limit of 32000 bytes.
 * \param handle         a device handle
 * \param contentLength  bytes, at most 32000
 * \retval UPNP_E_SUCCESS         set
 * \retval UPNP_E_FINISH          not initialised
 * \retval UPNP_E_INVALID_HANDLE  not a device handle
 * \retval UPNP_E_OUTOF_BOUNDS    contentLength is above 32000
 */
KORVANE_API int UpnpSetContentLength(UpnpHandle handle, size_t contentLength);

/**
 * \brief Subscriptions one service of a device takes from one callback host
 * while the device has no subscriber limit of its own (UpnpSetMaxSubscriptions
 * left at -1): a SUBSCRIBE whose first CALLBACK URL names a host (its
 * address, whatever the port) that already holds this many subscriptions to
 * the service is answered "500 Internal Server Error", as one over the
 * subscriber limit.  A device that sets a limit with UpnpSetMaxSubscriptions
 * raises (or lowers) this one with it: each host may then hold up to that
 * limit.
 */
#define UPNP_MAX_SUBSCRIPTIONS_PER_HOST 100

/**
 * \brief Sets the subscriber limit per service of a device handle.
 *
 * The limit also bounds the subscriptions of each callback host; without
 * one (-1), each host may hold UPNP_MAX_SUBSCRIPTIONS_PER_HOST subscriptions
 * to a service.
 * \param handle            a device handle
 * \param maxSubscriptions  the limit, -1 for none (the default)
 * \retval UPNP_E_SUCCESS         set
 * \retval UPNP_E_FINISH          not initialised
 * \retval UPNP_E_INVALID_HANDLE  not a device handle, or a value below -1
 */
KORVANE_API int UpnpSetMaxSubscriptions(UpnpHandle handle, int maxSubscriptions);

/**
 * \brief Sets the longest subscription time-out a device handle grants.
 * \param handle      a device handle
 * \param maxTimeOut  seconds, -1 for none (the default)
 * \retval UPNP_E_SUCCESS         set
 * \retval UPNP_E_FINISH          not initialised
 * \retval UPNP_E_INVALID_HANDLE  not a device handle, or a value below -1
 */
KORVANE_API int UpnpSetMaxSubscriptionTimeOut(UpnpHandle handle, int maxTimeOut);

/** \} */

/**
 * \name Control point calls
 * The handle must be the client handle (else UPNP_E_INVALID_HANDLE); null
 * required arguments give UPNP_E_INVALID_PARAM.  The texts and documents
 * passed are used whole and stay the caller's.  A synchronous call runs
 * its exchange on the caller's thread within a 30-second budget
 * (connecting, sending and answering).
 *
 * The network codes of the exchanges are: UPNP_E_INVALID_URL (a URL that
 * does not parse or is not http), UPNP_E_SOCKET_ERROR (no socket),
 * UPNP_E_SOCKET_CONNECT (the peer cannot be reached in time),
 * UPNP_E_TIMEDOUT (no answer in time), UPNP_E_BAD_HTTPMSG (a malformed or
 * cut answer), UPNP_E_OUTOF_BOUNDS (an answer above its size limit),
 * UPNP_E_BAD_RESPONSE (an answer that is not the one expected) and
 * UPNP_E_OUTOF_MEMORY.
 *
 * The asynchronous calls that take a callback check their arguments like
 * their synchronous twins, copy every text and document they are given (the
 * caller may change or free its own as soon as the call returns) and queue
 * the work on the Send pool.  They return:
 *   - UPNP_E_SUCCESS: the job is queued; exactly one completion follows,
 *     unless UpnpFinish drops the job before it ran;
 *   - UPNP_E_OUTOF_MEMORY: memory ran out, or the Send pool refused the job
 *     (100 jobs already wait in it, or the library is finishing); nothing
 *     was queued, no completion follows, the call may be retried later;
 *   - any other code: an argument or handle failure; no completion.
 *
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
 * \{
 */

/**
 * \brief Multicasts a search; the results arrive as UPNP_EV_SEARCH_RESULT
 * and then one UPNP_EV_SEARCH_TIMEOUT, with cookie, at the client's
 * callback.
 *
 * The request goes out twice, 100 ms apart, on the caller's thread; before
 * each, the call waits at most 5 seconds for the search socket to become
 * writable (a socket that stays full fails the call rather than blocking
 * it for good).
 * \param handle  the client handle
 * \param mx      the seconds devices may take to answer (below 1: 5; then
 *                held to 2 to 80); the search ends after them
 * \param target  the search target: "ssdp:all", "upnp:rootdevice", a UDN
 *                ("uuid:..."), a device type or a service type
 *                ("urn:...:device:..." or "urn:...:service:...")
 * \param cookie  passed with every result and the time-out
 * \retval UPNP_E_SUCCESS         the search is under way
 * \retval UPNP_E_FINISH          not initialised
 * \retval UPNP_E_INVALID_HANDLE  not the client handle
 * \retval UPNP_E_INVALID_PARAM   target is null, or of none of those kinds
 * \retval UPNP_E_OUTOF_MEMORY    memory ran out; no search is pending
 * \retval UPNP_E_INTERNAL_ERROR  target is 294 characters or more (nothing
 *                                is pending); or the client went, the timer
 *                                refused the time-out or the socket did not
 *                                become writable (a search left pending
 *                                still ends with its time-out)
 */
KORVANE_API int UpnpSearchAsync(UpnpHandle handle, int mx, const char *target, void *cookie);

/**
 * \brief Queries a state variable of a service (QueryStateVariable).
 * \param handle      the client handle
 * \param actionUrl   the service's control URL
 * \param varName     the state variable's name
 * \param[out] value  null first; on success the value (the caller frees it
 *                    with ydomFreeDOMString).  For a fault whose code is 400
 *                    or below, the fault's errorDescription (null without
 *                    one), also the caller's to free
 * \retval UPNP_E_SUCCESS         *value set
 * \retval UPNP_E_FINISH          not initialised
 * \retval UPNP_E_INVALID_HANDLE  not the client handle
 * \retval UPNP_E_INVALID_PARAM   a null argument
 * \retval positive               the UPnP error code of the device's SOAP
 *                                fault
 * \retval others                 the network codes listed above
 */
KORVANE_API int UpnpGetServiceVarStatus(UpnpHandle handle, const char *actionUrl,
                                        const char *varName, DOMString *value);

/**
 * \brief Asynchronous UpnpGetServiceVarStatus (rules above).
 *
 * Completes on a Send pool worker with UPNP_EV_VAR_COMPLETE and a
 * StateVarCompleteRecord; its CurrentVal is the library's, freed after the
 * callback.
 * \param handle     the client handle
 * \param actionUrl  the service's control URL
 * \param varName    the state variable's name
 * \param callback   receives the completion
 * \param cookie     passed to callback
 * \retval UPNP_E_SUCCESS         queued
 * \retval UPNP_E_FINISH          not initialised
 * \retval UPNP_E_INVALID_HANDLE  not the client handle
 * \retval UPNP_E_INVALID_PARAM   a null argument
 * \retval UPNP_E_OUTOF_MEMORY    not queued
 */
KORVANE_API int UpnpGetServiceVarStatusAsync(UpnpHandle handle, const char *actionUrl,
                                             const char *varName, UpnpEventCallback callback,
                                             void *cookie);

/**
 * \brief Sends an action to a service and waits for its answer.
 *
 * A device that answers 405 is asked once more with M-POST.  The response
 * body may be up to 4 MiB.  A control URL without a path (such as
 * "http://host:port") is posted to "/" ("POST / HTTP/1.1"), as are the
 * variable queries of UpnpGetServiceVarStatus.
 * \param handle          the client handle
 * \param actionUrl       the service's control URL
 * \param serviceType     the service type (the SOAPACTION's namespace)
 * \param devUdn          ignored
 * \param action          the action document (kept by the caller), for
 *                        example from UpnpMakeAction
 * \param[out] response   null first; on success the response document (the
 *                        caller frees it).  For a fault whose code is 400 or
 *                        below, the fault's UPnPError element, also the
 *                        caller's to free
 * \retval UPNP_E_SUCCESS         *response set
 * \retval UPNP_E_FINISH          not initialised
 * \retval UPNP_E_INVALID_HANDLE  not the client handle
 * \retval UPNP_E_INVALID_PARAM   a null argument (devUdn excepted)
 * \retval UPNP_E_INVALID_ACTION  action does not print as a prefixed
 *                                element ("<u:name ...")
 * \retval positive               the UPnP error code of the device's SOAP
 *                                fault
 * \retval others                 the network codes listed above
 */
KORVANE_API int UpnpSendAction(UpnpHandle handle, const char *actionUrl, const char *serviceType,
                               const char *devUdn, YDOM_Document *action, YDOM_Document **response);

/**
 * \brief UpnpSendAction with a SOAP header document; a null header is
 * exactly UpnpSendAction.
 * \param handle          the client handle
 * \param actionUrl       the service's control URL
 * \param serviceType     the service type
 * \param devUdn          ignored
 * \param header          the content of the SOAP Header element (kept by
 *                        the caller), or null
 * \param action          the action document (kept by the caller)
 * \param[out] response   as for UpnpSendAction
 * \return as UpnpSendAction
 */
KORVANE_API int UpnpSendActionEx(UpnpHandle handle, const char *actionUrl, const char *serviceType,
                                 const char *devUdn, YDOM_Document *header, YDOM_Document *action,
                                 YDOM_Document **response);

/**
 * \brief Asynchronous UpnpSendAction (rules above).
 *
 * The action is copied, the caller keeps its own.  Completes on a Send pool
 * worker with UPNP_EV_ACTION_COMPLETE and an ActionCompleteRecord; its
 * ActionRequest (the library's copy, as sent) and ActionResult are the
 * library's, freed after the callback.
 * \param handle       the client handle
 * \param actionUrl    the service's control URL
 * \param serviceType  the service type
 * \param devUdn       must be null
 * \param action       the action document
 * \param callback     receives the completion
 * \param cookie       passed to callback
 * \retval UPNP_E_SUCCESS         queued
 * \retval UPNP_E_FINISH          not initialised
 * \retval UPNP_E_INVALID_HANDLE  not the client handle
 * \retval UPNP_E_INVALID_PARAM   a null argument, or a non-null devUdn
 * \retval UPNP_E_INVALID_ACTION  the action cannot be copied (it prints to
 *                                nothing or to text that does not parse)
 * \retval UPNP_E_OUTOF_MEMORY    not queued
 */
KORVANE_API int UpnpSendActionAsync(UpnpHandle handle, const char *actionUrl,
                                    const char *serviceType, const char *devUdn,
                                    YDOM_Document *action, UpnpEventCallback callback,
                                    void *cookie);

/**
 * \brief Asynchronous UpnpSendActionEx; a null header is exactly
 * UpnpSendActionAsync.
 *
 * Otherwise devUdn is not looked at, and header and action are copied (the
 * caller keeps its own); the library's copy of the header is freed after
 * the callback.  Completion as UpnpSendActionAsync.
 * \param handle       the client handle
 * \param actionUrl    the service's control URL
 * \param serviceType  the service type
 * \param devUdn       not looked at when header is not null
 * \param header       the content of the SOAP Header element, or null
 * \param action       the action document
 * \param callback     receives the completion
 * \param cookie       passed to callback
 * \return as UpnpSendActionAsync (UPNP_E_INVALID_ACTION also for a header
 *         that cannot be copied)
 */
KORVANE_API int UpnpSendActionExAsync(UpnpHandle handle, const char *actionUrl,
                                      const char *serviceType, const char *devUdn,
                                      YDOM_Document *header, YDOM_Document *action,
                                      UpnpEventCallback callback, void *cookie);

/**
 * \brief Subscribes to the events of a service.
 *
 * Subscriptions with a finite duration are renewed automatically, 10
 * seconds before they run out (at a third of their time when they are
 * shorter than 60 seconds).  A renewal that fails in a way another try may
 * mend (no answer, a connection refused or cut short, 408, 503) is tried
 * again, a few times, each try a quarter of the remaining time (at least a
 * second) after the last, while the grant still runs.  When the publisher
 * no longer knows the subscription (a renewal answered 412) or no renewal
 * succeeded in time, the library subscribes afresh to the same event URL,
 * tried the same way for one more grant's time: on success the
 * subscription keeps its local sid and no event announces it; the
 * publisher's SEQ of the events then starts again at 0 (events reach the
 * callback in the order they arrived).  Only when that fails too (or the
 * publisher refuses the renewal otherwise) is the subscription removed and
 * UPNP_EV_AUTORENEWAL_FAILED raised, with the last try's code.  Once the
 * subscription has been tried, whatever its result, sid is cleared and
 * receives at most 43 characters (empty on failure).
 * \param handle           the client handle
 * \param publisherUrl     the service's event URL
 * \param[in,out] timeout  the duration asked for in seconds (-1 infinite;
 *                         at least 15 is asked); receives the one granted
 * \param[out] sid         receives the local subscription identifier (44
 *                         bytes)
 * \retval UPNP_E_SUCCESS               subscribed
 * \retval UPNP_E_FINISH                not initialised
 * \retval UPNP_E_INVALID_PARAM         a null argument
 * \retval UPNP_E_INVALID_HANDLE        not the client handle (also when the
 *                                      client was unregistered meanwhile)
 * \retval UPNP_E_SUBSCRIBE_UNACCEPTED  the publisher answered with a status
 *                                      other than 200
 * \retval UPNP_E_BAD_RESPONSE          the answer has no SID or TIMEOUT, or
 *                                      an unreadable TIMEOUT
 * \retval UPNP_POOL_E_LIMIT            (positive) the renewal cannot be
 *                                      scheduled (see UPNP_RESULT_CODES)
 * \retval others                       the network codes listed above
 */
KORVANE_API int UpnpSubscribe(UpnpHandle handle, const char *publisherUrl, int *timeout,
                              Upnp_SID sid);

/**
 * \brief Asynchronous UpnpSubscribe (rules above).
 *
 * Completes on a Send pool worker with UPNP_EV_SUBSCRIBE_COMPLETE and an
 * EventSubscribeRecord: the new local Sid, PublisherUrl, and the granted
 * TimeOut.
 * \param handle        the client handle
 * \param publisherUrl  the service's event URL
 * \param timeout       the duration asked for in seconds: -1 (infinite) or
 *                      positive
 * \param callback      receives the completion
 * \param cookie        passed to callback
 * \retval UPNP_E_SUCCESS         queued
 * \retval UPNP_E_FINISH          not initialised
 * \retval UPNP_E_INVALID_HANDLE  not the client handle
 * \retval UPNP_E_INVALID_PARAM   a null argument, or another timeout
 * \retval UPNP_E_OUTOF_MEMORY    not queued
 */
KORVANE_API int UpnpSubscribeAsync(UpnpHandle handle, const char *publisherUrl, int timeout,
                                   UpnpEventCallback callback, void *cookie);

/**
 * \brief Renews a subscription.  A failed renewal removes the
 * subscription.
 * \param handle           the client handle
 * \param[in,out] timeout  as in UpnpSubscribe
 * \param sid              the local subscription identifier
 * \retval UPNP_E_SUCCESS               renewed
 * \retval UPNP_E_FINISH                not initialised
 * \retval UPNP_E_INVALID_PARAM         a null argument
 * \retval UPNP_E_INVALID_HANDLE        not the client handle
 * \retval UPNP_E_INVALID_SID           no subscription of the client has
 *                                      that identifier
 * \retval UPNP_E_SUBSCRIBE_UNACCEPTED  the publisher answered with a status
 *                                      other than 200
 * \retval UPNP_E_BAD_RESPONSE          the answer has no SID or TIMEOUT, or
 *                                      an unreadable TIMEOUT
 * \retval UPNP_POOL_E_LIMIT            (positive) the next renewal cannot be
 *                                      scheduled (see UPNP_RESULT_CODES)
 * \retval others                       the network codes listed above
 */
KORVANE_API int UpnpRenewSubscription(UpnpHandle handle, int *timeout, const char *sid);

/**
 * \brief Asynchronous UpnpRenewSubscription (rules above).
 *
 * Completes on a Send pool worker with UPNP_EV_RENEWAL_COMPLETE and an
 * EventSubscribeRecord (Sid, the granted TimeOut, empty PublisherUrl).
 * \param handle    the client handle
 * \param timeout   the duration asked for in seconds: -1 (infinite) or
 *                  positive
 * \param sid       the local subscription identifier
 * \param callback  receives the completion
 * \param cookie    passed to callback
 * \retval UPNP_E_SUCCESS         queued
 * \retval UPNP_E_FINISH          not initialised
 * \retval UPNP_E_INVALID_HANDLE  not the client handle
 * \retval UPNP_E_INVALID_PARAM   a null argument, or another timeout
 * \retval UPNP_E_OUTOF_MEMORY    not queued
 */
KORVANE_API int UpnpRenewSubscriptionAsync(UpnpHandle handle, int timeout, const char *sid,
                                           UpnpEventCallback callback, void *cookie);

/**
 * \brief Cancels a subscription.  The local record is gone afterwards
 * whatever the publisher answered.
 * \param handle  the client handle
 * \param sid     the local subscription identifier
 * \retval UPNP_E_SUCCESS                 cancelled
 * \retval UPNP_E_FINISH                  not initialised
 * \retval UPNP_E_INVALID_PARAM           sid is null
 * \retval UPNP_E_INVALID_HANDLE          not the client handle
 * \retval UPNP_E_INVALID_SID             no subscription of the client has
 *                                        that identifier
 * \retval UPNP_E_UNSUBSCRIBE_UNACCEPTED  the publisher answered with a
 *                                        status other than 200
 * \retval others                         the network codes listed above
 */
KORVANE_API int UpnpUnSubscribe(UpnpHandle handle, const char *sid);

/**
 * \brief Asynchronous UpnpUnSubscribe (rules above).
 *
 * Completes on a Send pool worker with UPNP_EV_UNSUBSCRIBE_COMPLETE and an
 * EventSubscribeRecord (Sid, empty PublisherUrl, TimeOut 0).
 * \param handle    the client handle
 * \param sid       the local subscription identifier
 * \param callback  receives the completion
 * \param cookie    passed to callback
 * \retval UPNP_E_SUCCESS         queued
 * \retval UPNP_E_FINISH          not initialised
 * \retval UPNP_E_INVALID_PARAM   a null argument
 * \retval UPNP_E_INVALID_HANDLE  not the client handle
 * \retval UPNP_E_OUTOF_MEMORY    not queued
 */
KORVANE_API int UpnpUnSubscribeAsync(UpnpHandle handle, const char *sid, UpnpEventCallback callback,
                                     void *cookie);

/** \} */

/**
 * \name Device eventing
 * The handle must be a device handle (else UPNP_E_INVALID_HANDLE).
 *
 * Escaping.  UpnpNotify and UpnpAcceptSubscription write each name and
 * value into the event's XML text exactly as given: a value must already be
 * XML element content, so the application escapes "&" as "&amp;" and "<" as
 * "&lt;" (">" as "&gt;" too where "]]>" could appear; quotes need nothing),
 * and a name must be an XML name.  The Ext forms print the property set
 * document given, and the printer escapes every text value (build it with
 * UpnpCreatePropertySet or UpnpAddToPropertySet from plain texts).
 * Subscribers receive the values unescaped, as the application meant them.
 * \{
 */

/**
 * \brief Sends an event to every active subscriber of a service of the
 * device.
 *
 * A subscriber whose event cannot be queued misses it; the others still
 * get it.
 * \param handle     a device handle
 * \param deviceUdn  the UDN of the device
 * \param serviceId  the service id of the service
 * \param varNames   count variable names (stay the caller's)
 * \param newValues  count values, escaped by the application (see above;
 *                   stay the caller's)
 * \param count      the number of variables, 0 or more
 * \retval UPNP_E_SUCCESS          queued for every subscriber
 * \retval UPNP_E_FINISH           not initialised
 * \retval UPNP_E_INVALID_HANDLE   not a device handle
 * \retval UPNP_E_INVALID_PARAM    a null argument, or a negative count
 * \retval UPNP_E_INVALID_SERVICE  the device has no such service
 * \retval UPNP_E_OUTOF_MEMORY     memory ran out (for all subscribers, or
 *                                 for some)
 */
KORVANE_API int UpnpNotify(UpnpHandle handle, const char *deviceUdn, const char *serviceId,
                           const char **varNames, const char **newValues, int count);

/**
 * \brief UpnpNotify with a ready property set document.
 * \param handle       a device handle
 * \param deviceUdn    the UDN of the device
 * \param serviceId    the service id of the service
 * \param propertySet  the property set (kept by the caller); its text values
 *                     are plain text, escaped by the library when it prints
 *                     them
 * \retval UPNP_E_INVALID_PARAM  also for a null propertySet, or one that
 *                               prints to nothing
 * \retval others                as UpnpNotify
 */
KORVANE_API int UpnpNotifyExt(UpnpHandle handle, const char *deviceUdn, const char *serviceId,
                              YDOM_Document *propertySet);

/**
 * \brief Accepts a subscription reported by UPNP_EV_SUBSCRIPTION_REQUEST and
 * queues its initial event.
 *
 * With count 0 (or below) nothing is accepted: the call answers
 * UPNP_E_SUCCESS and the subscription stays unaccepted, receiving no
 * events.
 * \param handle     a device handle
 * \param deviceUdn  the UDN of the device
 * \param serviceId  the service id of the service
 * \param varNames   count variable names (stay the caller's)
 * \param newValues  count values, escaped by the application (as for
 *                   UpnpNotify)
 * \param count      the number of variables of the initial event
 * \param sid        the subscription's identifier
 * \retval UPNP_E_SUCCESS          accepted, initial event queued
 * \retval UPNP_E_FINISH           not initialised
 * \retval UPNP_E_INVALID_HANDLE   not a device handle
 * \retval UPNP_E_INVALID_PARAM    a null text, or a null array with a
 *                                 positive count (the arrays would be read
 *                                 for count variables); null arrays with a
 *                                 count of 0 accept with an initial event
 *                                 of no variables
 * \retval UPNP_E_INVALID_SERVICE  the device has no such service
 * \retval UPNP_E_INVALID_SID      no unaccepted subscription of the service
 *                                 has that identifier
 * \retval UPNP_E_OUTOF_MEMORY     memory ran out; the subscription stays
 *                                 unaccepted and may be accepted again
 */
KORVANE_API int UpnpAcceptSubscription(UpnpHandle handle, const char *deviceUdn,
                                       const char *serviceId, const char **varNames,
                                       const char **newValues, int count, const char *sid);

/**
 * \brief UpnpAcceptSubscription with a ready property set document.
 *
 * A null propertySet accepts nothing (UPNP_E_SUCCESS, as a count of 0).
 * \param handle       a device handle
 * \param deviceUdn    the UDN of the device
 * \param serviceId    the service id of the service
 * \param propertySet  the initial event (kept by the caller; plain text
 *                     values, escaped by the library)
 * \param sid          the subscription's identifier
 * \retval UPNP_E_INVALID_PARAM  also for a propertySet that prints to
 *                               nothing
 * \retval others                as UpnpAcceptSubscription
 */
KORVANE_API int UpnpAcceptSubscriptionExt(UpnpHandle handle, const char *deviceUdn,
                                          const char *serviceId, YDOM_Document *propertySet,
                                          const char *sid);

/** \} */

/**
 * \name Documents and URLs
 * No initialisation, no lock; any thread.
 *
 * Escaping, for the action and property set builders: values are plain
 * text.  They become text nodes, and the library escapes "<", ">", "&" and
 * both quotes when it prints the document (as a SOAP action, a SOAP answer
 * or an event), so pass them unescaped: an escaped value would arrive
 * escaped twice.  actionName, serviceType and the argument and variable
 * names are used as XML names (serviceType as an attribute value): they are
 * not escaped, and one that does not fit (a "<", "&" or quote in it) makes
 * the call fail or the document unusable.
 * \{
 */

/**
 * \brief Resolves a relative URL against a base URL into a buffer.
 * \param baseUrl      the base URL
 * \param relUrl       the URL to resolve
 * \param[out] absUrl  receives the result; it must have room for the whole
 *                     result and its NUL (no size is passed: prefer
 *                     UpnpResolveURL2)
 * \retval UPNP_E_SUCCESS        resolved
 * \retval UPNP_E_INVALID_PARAM  relUrl or absUrl is null
 * \retval UPNP_E_INVALID_URL    the URLs do not resolve
 */
KORVANE_API int UpnpResolveURL(const char *baseUrl, const char *relUrl, char *absUrl);

/**
 * \brief Resolves a relative URL against a base URL into a new text.
 * \param baseUrl      the base URL
 * \param relUrl       the URL to resolve
 * \param[out] absUrl  receives a heap text the caller frees with free(), or
 *                     null
 * \retval UPNP_E_SUCCESS        resolved
 * \retval UPNP_E_INVALID_PARAM  relUrl or absUrl is null
 * \retval UPNP_E_INVALID_URL    the URLs do not resolve (*absUrl null)
 */
KORVANE_API int UpnpResolveURL2(const char *baseUrl, const char *relUrl, char **absUrl);

/**
 * \brief A new action request document: the element u:actionName declaring
 * prefix u for serviceType, with its arguments.
 * \param actionName   the action's name
 * \param serviceType  the service type
 * \param count        the number of (name, value) pairs that follow
 * \param name1        the first argument's name, followed by its value
 *                     (const char *)
 * \param ...          then name, value, ... for the other count - 1 pairs
 *                     (a null name skips its pair, a null value gives an
 *                     empty element)
 * \return the document (the caller frees it with ydomDocument_free), or null
 *         for a null actionName or serviceType, names that make the element
 *         malformed, or memory running out
 */
KORVANE_API YDOM_Document *UpnpMakeAction(const char *actionName, const char *serviceType,
                                          int count, const char *name1, ...);

/**
 * \brief As UpnpMakeAction with the response element
 * u:actionNameResponse.
 * \param actionName   the action's name
 * \param serviceType  the service type
 * \param count        the number of (name, value) pairs that follow
 * \param name1        the first argument's name, followed by its value
 * \param ...          the other pairs
 * \return as UpnpMakeAction
 */
KORVANE_API YDOM_Document *UpnpMakeActionResponse(const char *actionName, const char *serviceType,
                                                  int count, const char *name1, ...);

/**
 * \brief Appends an argument to an action document, creating the document
 * first when there is none.
 *
 * An argument that cannot be appended for lack of memory is left out.
 * \param[in,out] actionDoc  the action; when *actionDoc is null a new one is
 *                           made (the caller frees it)
 * \param actionName         the action's name
 * \param serviceType        the service type
 * \param argName            the argument's name; null only creates the
 *                           document
 * \param argValue           its value (a text child when not null)
 * \retval UPNP_E_SUCCESS        appended (or created)
 * \retval UPNP_E_INVALID_PARAM  actionDoc, actionName or serviceType is null
 * \retval UPNP_E_OUTOF_MEMORY   the document cannot be made (memory, or
 *                               names of 2000 characters or more)
 * \retval UPNP_E_INVALID_DESC   the names make the element malformed
 */
KORVANE_API int UpnpAddToAction(YDOM_Document **actionDoc, const char *actionName,
                                const char *serviceType, const char *argName, const char *argValue);

/**
 * \brief As UpnpAddToAction for an action response document.
 * \param[in,out] response  the response; when *response is null a new one is
 *                          made
 * \param actionName        the action's name
 * \param serviceType       the service type
 * \param argName           the argument's name; null only creates the
 *                          document
 * \param argValue          its value
 * \return as UpnpAddToAction
 */
KORVANE_API int UpnpAddToActionResponse(YDOM_Document **response, const char *actionName,
                                        const char *serviceType, const char *argName,
                                        const char *argValue);

/**
 * \brief A new GENA property set with its variables.
 * \param count  the number of (name, value) pairs that follow
 * \param name1  the first variable's name, followed by its value
 * \param ...    the other pairs (a null name skips its pair)
 * \return the document (the caller frees it with ydomDocument_free), or null
 *         when memory runs out
 */
KORVANE_API YDOM_Document *UpnpCreatePropertySet(int count, const char *name1, ...);

/**
 * \brief Appends the property name = value to a property set, creating the
 * document when there is none.
 *
 * A property that cannot be appended for lack of memory is left out.
 * \param[in,out] propertySet  the property set; when *propertySet is null a
 *                             new one is made (the caller frees it)
 * \param name                 the variable's name
 * \param value                its value (a text child when not null)
 * \retval UPNP_E_SUCCESS        appended
 * \retval UPNP_E_INVALID_PARAM  propertySet or name is null
 * \retval UPNP_E_OUTOF_MEMORY   the document cannot be made
 */
KORVANE_API int UpnpAddToPropertySet(YDOM_Document **propertySet, const char *name,
                                     const char *value);

/** \} */

/**
 * \name HTTP client
 * No initialisation needed.  timeout is a budget in seconds shared by the
 * socket operations of the call (0 waits without limit).  A handle is used
 * by one thread at a time, except that UpnpCancelHttpGet may be called from
 * another.
 * \{
 */

/**
 * \brief Fetches a URL into memory (with a 30-second budget).
 * \param url               the http URL
 * \param[out] outBuf       receives the body (heap, NUL-terminated; the
 *                          caller frees it with free()), null for an empty
 *                          body or on failure
 * \param[out] contentType  receives the CONTENT-TYPE value (179 characters
 *                          kept; empty without one); at least UPNP_LINE_SIZE
 *                          bytes
 * \retval UPNP_E_SUCCESS        fetched
 * \retval UPNP_E_INVALID_PARAM  a null argument
 * \retval UPNP_E_INVALID_URL    not an http URL, or an HTTP status other
 *                               than 200
 * \retval others                the network codes of UpnpDownloadXmlDoc
 */
KORVANE_API int UpnpDownloadUrlItem(const char *url, char **outBuf, char *contentType);

/**
 * \brief UpnpOpenHttpGetProxy without proxy.
 * \param url                 the http URL
 * \param[out] handle         as for UpnpOpenHttpGetProxy
 * \param[out] contentType    as for UpnpOpenHttpGetProxy
 * \param[out] contentLength  as for UpnpOpenHttpGetProxy
 * \param[out] httpStatus     as for UpnpOpenHttpGetProxy
 * \param timeout             the budget in seconds
 * \return as UpnpOpenHttpGetProxy
 */
KORVANE_API int UpnpOpenHttpGet(const char *url, void **handle, char **contentType,
                                int *contentLength, int *httpStatus, int timeout);

/**
 * \brief Sends a GET for a URL and reads the response head; the body is
 * read with UpnpReadHttpGet.
 * \param url                 the http URL
 * \param proxyUrl            the proxy's URL, or null
 * \param[out] handle         receives the transfer handle (close it with
 *                            UpnpCloseHttpGet); null on failure
 * \param[out] contentType    receives the CONTENT-TYPE value or null (valid
 *                            until the handle is closed)
 * \param[out] contentLength  receives the body length, HTTP_LENGTH_CHUNKED or
 *                            HTTP_LENGTH_UNTIL_CLOSE (0 without body)
 * \param[out] httpStatus     receives the status code
 * \param timeout             the budget in seconds
 * \retval UPNP_E_SUCCESS         the head is read
 * \retval UPNP_E_INVALID_PARAM   a null argument (proxyUrl excepted)
 * \retval UPNP_E_INVALID_URL     url or proxyUrl does not parse, is not
 *                                http, or has no path
 * \retval UPNP_E_OUTOF_MEMORY    memory ran out
 * \retval UPNP_E_SOCKET_ERROR    no socket can be made, or reading failed
 * \retval UPNP_E_SOCKET_CONNECT  the server cannot be reached
 * \retval UPNP_E_BAD_RESPONSE    the head is malformed, too long or cut
 *                                short
 * \retval UPNP_E_TIMEDOUT        the server did not answer in time
 */
KORVANE_API int UpnpOpenHttpGetProxy(const char *url, const char *proxyUrl, void **handle,
                                     char **contentType, int *contentLength, int *httpStatus,
                                     int timeout);

/**
 * \brief UpnpOpenHttpGet asking for a byte range.
 * \param url                 the http URL
 * \param[out] handle         as for UpnpOpenHttpGetProxy
 * \param[out] contentType    as for UpnpOpenHttpGetProxy
 * \param[out] contentLength  as for UpnpOpenHttpGetProxy
 * \param[out] httpStatus     as for UpnpOpenHttpGetProxy
 * \param lowRange            the first byte asked for
 * \param highRange           the last byte asked for
 * \param timeout             the budget in seconds
 * \retval UPNP_E_INTERNAL_ERROR  highRange is below lowRange
 * \retval others                 as UpnpOpenHttpGetProxy
 */
KORVANE_API int UpnpOpenHttpGetEx(const char *url, void **handle, char **contentType,
                                  int *contentLength, int *httpStatus, int lowRange, int highRange,
                                  int timeout);

/**
 * \brief Reads body bytes of a GET.
 * \param handle         the transfer handle
 * \param buf            receives the bytes
 * \param[in,out] size   the most bytes wanted; receives the count (0 at the
 *                       end of the body, and on failure)
 * \param timeout        the budget in seconds
 * \retval UPNP_E_SUCCESS        *size bytes read
 * \retval UPNP_E_INVALID_PARAM  handle or size is null, or buf is null with
 *                               a non-zero *size
 * \retval UPNP_E_CANCELED       UpnpCancelHttpGet was called
 * \retval UPNP_E_BAD_RESPONSE   the body is malformed (a chunk too large
 *                               included)
 * \retval UPNP_E_BAD_HTTPMSG    the server closed before the end of the body
 * \retval UPNP_E_OUTOF_MEMORY   memory ran out
 * \retval UPNP_E_TIMEDOUT       no bytes came in time
 * \retval UPNP_E_SOCKET_ERROR   reading failed
 */
KORVANE_API int UpnpReadHttpGet(void *handle, char *buf, size_t *size, int timeout);

/**
 * \brief The progress of a GET.
 * \param handle        the transfer handle
 * \param[out] length   receives the body bytes received so far
 * \param[out] total    receives the announced length (0 when unknown)
 * \retval UPNP_E_SUCCESS        set
 * \retval UPNP_E_INVALID_PARAM  a null argument
 */
KORVANE_API int UpnpHttpGetProgress(void *handle, size_t *length, size_t *total);

/**
 * \brief Makes the running or next UpnpReadHttpGet of handle return
 * UPNP_E_CANCELED.
 * \param handle  the transfer handle
 * \retval UPNP_E_SUCCESS        cancelled
 * \retval UPNP_E_INVALID_PARAM  handle is null
 */
KORVANE_API int UpnpCancelHttpGet(void *handle);

/**
 * \brief Closes the connection and frees the handle.
 * \param handle  the transfer handle
 * \retval UPNP_E_SUCCESS        closed
 * \retval UPNP_E_INVALID_PARAM  handle is null
 */
KORVANE_API int UpnpCloseHttpGet(void *handle);

/**
 * \brief Opens a POST of a URL and sends the request head; the body is sent
 * with UpnpWriteHttpPost.
 * \param url            the http URL
 * \param[out] handle    receives the transfer handle, which
 *                       UpnpCloseHttpPost always frees; null on failure
 * \param contentType    the CONTENT-TYPE value
 * \param contentLength  the body length (0 or more), HTTP_LENGTH_CHUNKED or
 *                       HTTP_LENGTH_UNTIL_CLOSE
 * \param timeout        the budget in seconds
 * \retval UPNP_E_SUCCESS         the head is sent
 * \retval UPNP_E_INVALID_PARAM   a null argument, or another contentLength
 * \retval UPNP_E_INVALID_URL     url does not parse, is not http, or has no
 *                                path
 * \retval UPNP_E_OUTOF_MEMORY    memory ran out
 * \retval UPNP_E_SOCKET_ERROR    no socket can be made
 * \retval UPNP_E_SOCKET_CONNECT  the server cannot be reached
 */
KORVANE_API int UpnpOpenHttpPost(const char *url, void **handle, const char *contentType,
                                 int contentLength, int timeout);

/**
 * \brief Sends body bytes of a POST (framed as one chunk for a chunked
 * post).
 * \param handle         the transfer handle
 * \param buf            the bytes
 * \param[in,out] size   the number of bytes; receives the bytes written,
 *                       framing included (0 on failure)
 * \param timeout        the budget in seconds
 * \retval UPNP_E_SUCCESS        written
 * \retval UPNP_E_INVALID_PARAM  a null argument
 * \retval UPNP_E_OUTOF_MEMORY   the chunk cannot be framed
 * \retval UPNP_E_SOCKET_WRITE   the server closed the connection, or a send
 *                               failed
 * \retval UPNP_E_TIMEDOUT       the server did not take the bytes in time
 * \retval UPNP_E_SOCKET_ERROR   the connection is unusable
 */
KORVANE_API int UpnpWriteHttpPost(void *handle, char *buf, size_t *size, int timeout);

/**
 * \brief Ends the body of a POST, reads the response, closes the
 * connection and frees the handle.
 * \param handle           the transfer handle
 * \param[out] httpStatus  receives the response's status code; when no
 *                         response could be read, the HTTP status that
 *                         describes why (400 for a malformed one), or 0
 * \param timeout          the budget in seconds
 * \retval UPNP_E_SUCCESS        the response is read
 * \retval UPNP_E_INVALID_PARAM  handle or httpStatus is null (the handle is
 *                               not freed)
 * \retval UPNP_E_BAD_HTTPMSG    the response is malformed or cut short
 * \retval UPNP_E_OUTOF_BOUNDS   its body is longer than the largest content
 *                               length
 * \retval UPNP_E_TIMEDOUT       no response came in time
 * \retval UPNP_E_SOCKET_ERROR   reading failed
 */
KORVANE_API int UpnpCloseHttpPost(void *handle, int *httpStatus, int timeout);

/** \} */

/**
 * \name Web server and virtual directories
 * Unless a comment says otherwise, each function returns UPNP_E_FINISH
 * while the library is not initialised.
 * \{
 */

/**
 * \brief What the web server knows of a file.
 *
 * Filled by the web server for files and the published description, and by
 * the application's GetInfo callback for virtual files.
 */
typedef struct WebFileInfo {
  /** Length in bytes, a 64-bit file offset, so files over 2 GiB can be
   * served.  For virtual files also HTTP_LENGTH_CHUNKED (send chunked until
   * end of file) or another negative value (send until end of file without
   * a length). */
  int64_t file_length;
  /** Seconds since 1970, sent in LAST-MODIFIED. */
  int64_t last_modified;
  /** 1 for a directory. */
  int is_directory;
  /** 0 makes the request fail with 403. */
  int is_readable;
  /** The MIME type, allocated by the filler (for example with
   * ydomCloneDOMString); the web server frees it with ydomFreeDOMString. */
  DOMString content_type;
} WebFileInfo;

/** An open virtual file, as returned by the Open callback. */
typedef void *UpnpWebFileHandle;

/*
 * Virtual-directory callbacks.  They run on MiniServer pool workers, several
 * at once; the file name is the request path.
 */

/**
 * \brief Virtual-directory callback: fills info for a file.
 * \param fileName   the request path
 * \param[out] info  the file's information
 * \return 0 on success; anything else answers 404
 */
typedef int (*VDCallback_GetInfo)(const char *fileName, WebFileInfo *info);

/**
 * \brief Virtual-directory callback: opens a file.
 * \param fileName  the request path
 * \param mode      0 to read, 1 to write
 * \return the open file, or null on failure
 */
typedef UpnpWebFileHandle (*VDCallback_Open)(const char *fileName, int mode);

/**
 * \brief Virtual-directory callback: reads from a file.
 * \param file   the open file
 * \param buf    receives the bytes
 * \param count  the most bytes to read
 * \return the number read, 0 at the end of the file
 */
typedef int (*VDCallback_Read)(UpnpWebFileHandle file, char *buf, size_t count);

/**
 * \brief Virtual-directory callback: writes to a file.
 * \param file   the open file
 * \param buf    the bytes
 * \param count  the number of bytes
 * \return the number written, negative on failure
 */
typedef int (*VDCallback_Write)(UpnpWebFileHandle file, char *buf, size_t count);

/**
 * \brief Virtual-directory callback: moves the position in a file.
 * \param file    the open file
 * \param offset  the distance to move
 * \param origin  SEEK_SET, SEEK_CUR or SEEK_END
 * \return 0 on success
 */
typedef int (*VDCallback_Seek)(UpnpWebFileHandle file, int64_t offset, int origin);

/**
 * \brief Virtual-directory callback: closes a file.
 * \param file  the open file
 * \return ignored
 */
typedef int (*VDCallback_Close)(UpnpWebFileHandle file);

/** \brief The six virtual-directory callbacks, in the order
 * UpnpSetVirtualDirCallbacks sets them. */
typedef struct VirtualDirCallbacks {
  VDCallback_GetInfo get_info; /**< Fills the information of a file. */
  VDCallback_Open open;        /**< Opens a file. */
  VDCallback_Read read;        /**< Reads from a file. */
  VDCallback_Write write;      /**< Writes to a file. */
  VDCallback_Seek seek;        /**< Moves the position in a file. */
  VDCallback_Close close;      /**< Closes a file. */
} VirtualDirCallbacks;

/**
 * \brief Enables or disables the web server.  UpnpInit enables it.
 * \param enable  1 to enable, 0 to disable
 * \retval UPNP_E_SUCCESS        done (also when it already was)
 * \retval UPNP_E_FINISH         not initialised
 * \retval UPNP_E_INVALID_PARAM  another value
 */
KORVANE_API int UpnpEnableWebserver(int enable);

/**
 * \brief Whether the web server serves.  Needs no initialisation.
 * \return 1 when initialised and the web server is enabled, else 0
 */
KORVANE_API int UpnpIsWebserverEnabled(void);

/**
 * \brief Serves the files below a directory.  Set it up before requests
 * arrive.
 * \param rootDir  the directory (copied; one trailing "/" removed)
 * \retval UPNP_E_SUCCESS        set
 * \retval UPNP_E_FINISH         not initialised
 * \retval UPNP_E_INVALID_PARAM  rootDir is null or empty
 * \retval UPNP_E_OUTOF_MEMORY   memory ran out
 */
KORVANE_API int UpnpSetWebServerRootDir(const char *rootDir);

/**
 * \brief Sets the six callbacks in order, stopping at the first null one
 * (those before it stay set).
 * \param callbacks  the callbacks
 * \retval UPNP_E_SUCCESS        all six set
 * \retval UPNP_E_FINISH         not initialised
 * \retval UPNP_E_INVALID_PARAM  callbacks is null, or one of its callbacks
 */
KORVANE_API int UpnpSetVirtualDirCallbacks(VirtualDirCallbacks *callbacks);

/**
 * \brief Sets the GetInfo callback.  Needs no initialisation; set it up
 * before requests arrive.
 * \param callback  the callback
 * \retval UPNP_E_SUCCESS        set
 * \retval UPNP_E_INVALID_PARAM  callback is null
 */
KORVANE_API int UpnpVirtualDir_set_GetInfoCallback(VDCallback_GetInfo callback);
/**
 * \brief Sets the Open callback (as UpnpVirtualDir_set_GetInfoCallback).
 * \param callback  the callback
 * \return as UpnpVirtualDir_set_GetInfoCallback
 */
KORVANE_API int UpnpVirtualDir_set_OpenCallback(VDCallback_Open callback);
/**
 * \brief Sets the Read callback (as UpnpVirtualDir_set_GetInfoCallback).
 * \param callback  the callback
 * \return as UpnpVirtualDir_set_GetInfoCallback
 */
KORVANE_API int UpnpVirtualDir_set_ReadCallback(VDCallback_Read callback);
/**
 * \brief Sets the Write callback (as UpnpVirtualDir_set_GetInfoCallback).
 * \param callback  the callback
 * \return as UpnpVirtualDir_set_GetInfoCallback
 */
KORVANE_API int UpnpVirtualDir_set_WriteCallback(VDCallback_Write callback);
/**
 * \brief Sets the Seek callback (as UpnpVirtualDir_set_GetInfoCallback).
 * \param callback  the callback
 * \return as UpnpVirtualDir_set_GetInfoCallback
 */
KORVANE_API int UpnpVirtualDir_set_SeekCallback(VDCallback_Seek callback);
/**
 * \brief Sets the Close callback (as UpnpVirtualDir_set_GetInfoCallback).
 * \param callback  the callback
 * \return as UpnpVirtualDir_set_GetInfoCallback
 */
KORVANE_API int UpnpVirtualDir_set_CloseCallback(VDCallback_Close callback);

/**
 * \brief Adds a virtual directory: paths below it are served through the
 * callbacks.  Adding a name twice succeeds without change.
 * \param name  the directory ("/" is prepended when missing; at most 255
 *              characters with it)
 * \retval UPNP_E_SUCCESS        added
 * \retval UPNP_E_FINISH         not initialised
 * \retval UPNP_E_INVALID_PARAM  name is null, empty or too long
 * \retval UPNP_E_OUTOF_MEMORY   memory ran out
 */
KORVANE_API int UpnpAddVirtualDir(const char *name);

/**
 * \brief Removes the virtual directory whose stored name (with its leading
 * "/") equals name.
 * \param name  the directory
 * \retval UPNP_E_SUCCESS        removed
 * \retval UPNP_E_FINISH         not initialised
 * \retval UPNP_E_INVALID_PARAM  name is null, or no such directory
 */
KORVANE_API int UpnpRemoveVirtualDir(const char *name);

/** \brief Removes every virtual directory (when initialised). */
KORVANE_API void UpnpRemoveAllVirtualDirs(void);

/** \} */

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KORVANE_UPNP_H */
