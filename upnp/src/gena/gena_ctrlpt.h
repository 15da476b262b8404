// gena_ctrlpt.h - the control point side of eventing: subscribing to a
// publisher, renewing (also automatically before expiry) and cancelling, and
// the client's records of its subscriptions.  NOTIFY requests arrive through
// GenaHandleNotify (gena_notify_handler.h).
//
// Every call below takes the locks it needs itself (SubscribeMutex before
// HandleLock); the caller holds none.  Network exchanges run with no lock
// held.
#ifndef KORVANE_GENA_GENA_CTRLPT_H
#define KORVANE_GENA_GENA_CTRLPT_H

#include "upnp.h"

// Subscribes the client handle to the publisher URL publisherUrl for
// *timeout seconds (-1: infinite); *timeout receives the granted duration and
// outSid the local SID the application uses from then on.  Returns
// UPNP_E_SUCCESS, UPNP_E_INVALID_HANDLE, UPNP_E_SUBSCRIBE_UNACCEPTED,
// UPNP_E_BAD_RESPONSE, UPNP_E_OUTOF_MEMORY or an exchange error.
int GenaSubscribe(UpnpHandle handle, const UpnpString *publisherUrl, int *timeout,
                  UpnpString *outSid);

// Renews the subscription with the local SID sid for *timeout seconds;
// *timeout receives the granted duration.  A failed renewal removes the
// subscription.  Returns UPNP_E_SUCCESS, UPNP_E_INVALID_HANDLE,
// UPNP_E_INVALID_SID or the exchange's error.
int GenaRenewSubscription(UpnpHandle handle, const UpnpString *sid, int *timeout);

// Cancels the subscription with the local SID sid; the local record is gone
// afterwards whatever the publisher answered.  Returns UPNP_E_SUCCESS,
// UPNP_E_INVALID_HANDLE, UPNP_E_INVALID_SID, UPNP_E_UNSUBSCRIBE_UNACCEPTED or
// the exchange's error.
int GenaUnSubscribe(UpnpHandle handle, const UpnpString *sid);

// Cancels every subscription of the client handle (an UNSUBSCRIBE is sent
// for each; its outcome is ignored) and empties the client's subscription
// list.  UPNP_E_SUCCESS, or UPNP_E_INVALID_HANDLE when handle is not the
// client.
int GenaUnregisterClient(int handle);

#endif  // KORVANE_GENA_GENA_CTRLPT_H
