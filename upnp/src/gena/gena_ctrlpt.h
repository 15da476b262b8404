// gena_ctrlpt.h - the control point side of eventing.
//
// Placeholder: only the operation the client unregistration needs is
// declared so far; the subscription records and the other operations join it
// with the eventing module.
#ifndef KORVANE_GENA_GENA_CTRLPT_H
#define KORVANE_GENA_GENA_CTRLPT_H

// Cancels every subscription of the client handle (an UNSUBSCRIBE is sent
// for each; its outcome is ignored) and empties the client's subscription
// list.  Takes the handle lock itself; the caller holds no lock.
// UPNP_E_SUCCESS, or UPNP_E_INVALID_HANDLE when handle is not the client.
int GenaUnregisterClient(int handle);

#endif  // KORVANE_GENA_GENA_CTRLPT_H
