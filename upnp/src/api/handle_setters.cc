// handle_setters.cc - limits the application tunes after UpnpInit.
#include "api/upnpapi.h"
#include "api/upnpdebug.h"

std::atomic<size_t> MaxContentLength{DEFAULT_MAX_CONTENT_LENGTH};

namespace {

// The record of handle when it is a device handle, else null.
HandleInfo *DeviceInfo(UpnpHandle handle) REQUIRES(HandleLock) {
  HandleInfo *info = nullptr;
  return GetHandleInfo(handle, &info) == HTYPE_DEVICE ? info : nullptr;
}

// Stores value (-1: no limit) in the field of the device record of handle,
// under the write lock.  UPNP_E_INVALID_HANDLE, nothing stored, for a handle
// that is not a device's or a value below -1.
int SetDeviceLimit(UpnpHandle handle, int HandleInfo::*field, int value) {
  HandleWriteGuard lock;
  HandleInfo *info = DeviceInfo(handle);
  if (info == nullptr || value < -1) return UPNP_E_INVALID_HANDLE;
  info->*field = value;
  return UPNP_E_SUCCESS;
}

}  // namespace

extern "C" int UpnpSetMaxContentLength(size_t contentLength) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  MaxContentLength = contentLength;
  return UPNP_E_SUCCESS;
}

extern "C" int UpnpSetContentLength(UpnpHandle handle, size_t contentLength) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  HandleWriteGuard lock;
  if (DeviceInfo(handle) == nullptr) return UPNP_E_INVALID_HANDLE;
  if (contentLength > MAX_SETTABLE_CONTENT_LENGTH) return UPNP_E_OUTOF_BOUNDS;
  MaxContentLength = contentLength;
  return UPNP_E_SUCCESS;
}

extern "C" int UpnpSetMaxSubscriptions(UpnpHandle handle, int maxSubscriptions) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  UPNP_LOG(LOG_ALL, MOD_API, "Inside UpnpSetMaxSubscriptions \n");
  if (SetDeviceLimit(handle, &HandleInfo::MaxSubscriptions, maxSubscriptions) != UPNP_E_SUCCESS)
    return UPNP_E_INVALID_HANDLE;
  UPNP_LOG(LOG_ALL, MOD_API, "Exiting UpnpSetMaxSubscriptions \n");
  return UPNP_E_SUCCESS;
}

extern "C" int UpnpSetMaxSubscriptionTimeOut(UpnpHandle handle, int maxTimeOut) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  UPNP_LOG(LOG_ALL, MOD_API, "Inside UpnpSetMaxSubscriptionTimeOut\n");
  if (SetDeviceLimit(handle, &HandleInfo::MaxSubscriptionTimeOut, maxTimeOut) != UPNP_E_SUCCESS)
    return UPNP_E_INVALID_HANDLE;
  UPNP_LOG(LOG_ALL, MOD_API, "Exiting UpnpSetMaxSubscriptionTimeOut\n");
  return UPNP_E_SUCCESS;
}
