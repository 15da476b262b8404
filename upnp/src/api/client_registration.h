// client_registration.h - registration of the one control point: what
// UpnpRegisterClient and UpnpUnRegisterClient do once they have checked
// that the library is initialised (and, for registration, the arguments).
//
// Threads: any thread, without HandleLock held; both take it themselves
// (unregistration releases it while GENA cancels the subscriptions).
#ifndef KORVANE_SDK_CLIENT_REGISTRATION_H
#define KORVANE_SDK_CLIENT_REGISTRATION_H

#include "upnp.h"

// Records the client: callback and cookie not null, *handle receives the
// handle (also UPNP_E_OUTOF_HANDLE when none is free).  Returns
// UPNP_E_SUCCESS, UPNP_E_ALREADY_REGISTERED or UPNP_E_OUTOF_MEMORY.
int RegisterClient(UpnpEventCallback callback, void *cookie, UpnpHandle *handle);

// Cancels the client's subscriptions, drops its searches and releases it.
// UPNP_E_SUCCESS, or UPNP_E_INVALID_HANDLE when no client is registered or
// handle is not the client's.
int UnregisterClient(UpnpHandle handle);

#endif  // KORVANE_SDK_CLIENT_REGISTRATION_H
