// pending_gena_ctrlpt.cc - placeholder for the control point side of
// eventing.
//
// Nothing can subscribe yet, so a client never has subscriptions to cancel:
// GenaUnregisterClient only checks the handle, and the subscription calls
// fail.  This file is replaced by the eventing module.
#include "api/upnpapi.h"
#include "gena/gena_ctrlpt.h"

int GenaSubscribe(UpnpHandle, const UpnpString *, int *, UpnpString *) {
  return UPNP_E_INTERNAL_ERROR;
}

int GenaRenewSubscription(UpnpHandle, const UpnpString *, int *) { return UPNP_E_INTERNAL_ERROR; }

int GenaUnSubscribe(UpnpHandle, const UpnpString *) { return UPNP_E_INTERNAL_ERROR; }

int GenaUnregisterClient(int handle) {
  HandleWriteLock();
  HandleInfo *info = nullptr;
  const int type = GetHandleInfo(handle, &info);
  HandleUnlock();
  return type == HTYPE_CLIENT ? UPNP_E_SUCCESS : UPNP_E_INVALID_HANDLE;
}
