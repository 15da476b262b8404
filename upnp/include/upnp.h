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
 * call any function of this header except UpnpFinish.
 */
#ifndef KORVANE_UPNP_H
#define KORVANE_UPNP_H

#include <stddef.h>

#include "korvane_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Result codes.  0 is success, every failure is negative.  The values are
 * part of the interface.  UpnpGetErrorMessage names them.
 * ------------------------------------------------------------------------ */
#define UPNP_E_SUCCESS 0
#define UPNP_E_INVALID_HANDLE -100
#define UPNP_E_INVALID_PARAM -101
#define UPNP_E_OUTOF_HANDLE -102
#define UPNP_E_OUTOF_CONTEXT -103
#define UPNP_E_OUTOF_MEMORY -104
#define UPNP_E_INIT -105
#define UPNP_E_BUFFER_TOO_SMALL -106
#define UPNP_E_INVALID_DESC -107
#define UPNP_E_INVALID_URL -108
#define UPNP_E_INVALID_SID -109
#define UPNP_E_INVALID_DEVICE -110
#define UPNP_E_INVALID_SERVICE -111
#define UPNP_E_BAD_RESPONSE -113
#define UPNP_E_BAD_REQUEST -114
#define UPNP_E_INVALID_ACTION -115
#define UPNP_E_FINISH -116
#define UPNP_E_INIT_FAILED -117
#define UPNP_E_URL_TOO_BIG -118
#define UPNP_E_BAD_HTTPMSG -119
#define UPNP_E_ALREADY_REGISTERED -120
#define UPNP_E_INVALID_INTERFACE -121
#define UPNP_E_NETWORK_ERROR -200
#define UPNP_E_SOCKET_WRITE -201
#define UPNP_E_SOCKET_READ -202
#define UPNP_E_SOCKET_BIND -203
#define UPNP_E_SOCKET_CONNECT -204
#define UPNP_E_OUTOF_SOCKET -205
#define UPNP_E_LISTEN -206
#define UPNP_E_TIMEDOUT -207
#define UPNP_E_SOCKET_ERROR -208
#define UPNP_E_FILE_WRITE_ERROR -209
#define UPNP_E_CANCELED -210
#define UPNP_E_EVENT_PROTOCOL -300
#define UPNP_E_SUBSCRIBE_UNACCEPTED -301
#define UPNP_E_UNSUBSCRIBE_UNACCEPTED -302
#define UPNP_E_NOTIFY_UNACCEPTED -303
#define UPNP_E_INVALID_ARGUMENT -501
#define UPNP_E_FILE_NOT_FOUND -502
#define UPNP_E_FILE_READ_ERROR -503
#define UPNP_E_EXT_NOT_XML -504
#define UPNP_E_NO_WEB_SERVER -505
#define UPNP_E_OUTOF_BOUNDS -506
#define UPNP_E_NOT_FOUND -507
#define UPNP_E_INTERNAL_ERROR -911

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

/*
 * Returns the symbolic name of a result code ("UPNP_E_OUTOF_MEMORY" for
 * -104), or "Unknown error code".  Never null; the text is the library's and
 * must not be freed.  Needs no initialisation.
 */
KORVANE_API const char *UpnpGetErrorMessage(int code);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KORVANE_UPNP_H */
