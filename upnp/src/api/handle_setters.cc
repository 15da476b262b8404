// handle_setters.cc - limits the application tunes after UpnpInit.
#include "api/upnpapi.h"
#include "api/upnpdebug.h"

std::atomic<size_t> MaxContentLength{DEFAULT_MAX_CONTENT_LENGTH};

namespace {

// Under the write lock: the record of handle when it is a device handle,
// else null.
HandleInfo *DeviceInfo(UpnpHandle handle) {
  HandleInfo *info = nullptr;
  return GetHandleInfo(handle, &info) == HTYPE_DEVICE ? info : nullptr;
}

}  // namespace

extern "C" int UpnpSetMaxContentLength(size_t contentLength) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  MaxContentLength = contentLength;
  return UPNP_E_SUCCESS;
}

extern "C" int UpnpSetContentLength(UpnpHandle handle, size_t contentLength) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  int ret = UPNP_E_SUCCESS;
  HandleWriteLock();
  if (DeviceInfo(handle) == nullptr) {
    ret = UPNP_E_INVALID_HANDLE;
  } else if (contentLength > MAX_SETTABLE_CONTENT_LENGTH) {
    ret = UPNP_E_OUTOF_BOUNDS;
  } else {
    MaxContentLength = contentLength;
  }
  HandleUnlock();
  return ret;
}

extern "C" int UpnpSetMaxSubscriptions(UpnpHandle handle, int maxSubscriptions) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  UPNP_LOG(LOG_ALL, MOD_API, "Inside UpnpSetMaxSubscriptions \n");
  HandleWriteLock();
  HandleInfo *info = DeviceInfo(handle);
  if (info == nullptr || maxSubscriptions < -1) {
    HandleUnlock();
    return UPNP_E_INVALID_HANDLE;
  }
  info->MaxSubscriptions = maxSubscriptions;
  HandleUnlock();
  UPNP_LOG(LOG_ALL, MOD_API, "Exiting UpnpSetMaxSubscriptions \n");
  return UPNP_E_SUCCESS;
}

extern "C" int UpnpSetMaxSubscriptionTimeOut(UpnpHandle handle, int maxTimeOut) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  UPNP_LOG(LOG_ALL, MOD_API, "Inside UpnpSetMaxSubscriptionTimeOut\n");
  HandleWriteLock();
  HandleInfo *info = DeviceInfo(handle);
  if (info == nullptr || maxTimeOut < -1) {
    HandleUnlock();
    return UPNP_E_INVALID_HANDLE;
  }
  info->MaxSubscriptionTimeOut = maxTimeOut;
  HandleUnlock();
  UPNP_LOG(LOG_ALL, MOD_API, "Exiting UpnpSetMaxSubscriptionTimeOut\n");
  return UPNP_E_SUCCESS;
}
