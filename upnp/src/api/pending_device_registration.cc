// pending_device_registration.cc - placeholder for root device
// unregistration.
//
// No root device can be registered yet, so every handle given here is not a
// device handle.  This file is replaced by the device registration module.
#include "api/upnpapi.h"
#include "api/upnpdebug.h"

extern "C" int UpnpUnRegisterRootDevice(UpnpHandle) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  UPNP_LOG(LOG_ALL, MOD_API, "Inside UpnpUnRegisterRootDevice\n");
  return UPNP_E_INVALID_HANDLE;
}
