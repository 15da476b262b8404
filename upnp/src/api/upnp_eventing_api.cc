// upnp_eventing_api.cc - the device's eventing calls: accepting a
// subscription with its initial event, and publishing events to every
// subscriber.  Thin checks in front of the GENA device side.
#include "api/upnpapi.h"
#include "api/upnpdebug.h"
#include "gena/gena_device.h"

namespace {

// True when handle is a registered device handle.
bool IsDeviceHandle(UpnpHandle handle) {
  HandleReadGuard lock;
  HandleInfo *info = nullptr;
  return GetHandleInfo(handle, &info) == HTYPE_DEVICE;
}

// What the accept calls answer before any work: UPNP_E_FINISH,
// UPNP_E_INVALID_HANDLE or UPNP_E_INVALID_PARAM for a null text;
// UPNP_E_SUCCESS when the call may go on.
int AcceptCheck(UpnpHandle handle, const char *deviceUdn, const char *serviceId, const char *sid) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  if (!IsDeviceHandle(handle)) return UPNP_E_INVALID_HANDLE;
  if (deviceUdn == nullptr || serviceId == nullptr || sid == nullptr) return UPNP_E_INVALID_PARAM;
  return UPNP_E_SUCCESS;
}

}  // namespace

extern "C" int UpnpNotify(UpnpHandle handle, const char *deviceUdn, const char *serviceId,
                          const char **varNames, const char **newValues, int count) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  UPNP_LOG(LOG_ALL, MOD_API, "Inside UpnpNotify\n");
  if (!IsDeviceHandle(handle)) return UPNP_E_INVALID_HANDLE;
  if (deviceUdn == nullptr || serviceId == nullptr || varNames == nullptr || newValues == nullptr ||
      count < 0)
    return UPNP_E_INVALID_PARAM;
  const int ret = GenaNotifyAll(handle, deviceUdn, serviceId, varNames, newValues, count);
  UPNP_LOG(LOG_ALL, MOD_API, "Exiting UpnpNotify\n");
  return ret;
}

extern "C" int UpnpNotifyExt(UpnpHandle handle, const char *deviceUdn, const char *serviceId,
                             YDOM_Document *propertySet) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  UPNP_LOG(LOG_ALL, MOD_API, "Inside UpnpNotify \n");
  if (!IsDeviceHandle(handle)) return UPNP_E_INVALID_HANDLE;
  if (deviceUdn == nullptr || serviceId == nullptr) return UPNP_E_INVALID_PARAM;
  const int ret = GenaNotifyAllExt(handle, deviceUdn, serviceId, propertySet);
  UPNP_LOG(LOG_ALL, MOD_API, "Exiting UpnpNotify \n");
  return ret;
}

extern "C" int UpnpAcceptSubscription(UpnpHandle handle, const char *deviceUdn,
                                      const char *serviceId, const char **varNames,
                                      const char **newValues, int count, const char *sid) {
  UPNP_LOG(LOG_ALL, MOD_API, "Inside UpnpAcceptSubscription\n");
  int ret = AcceptCheck(handle, deviceUdn, serviceId, sid);
  // The arrays are read for every one of count variables.
  if (ret == UPNP_E_SUCCESS && count > 0 && (varNames == nullptr || newValues == nullptr))
    ret = UPNP_E_INVALID_PARAM;
  if (ret == UPNP_E_SUCCESS)
    ret = GenaInitNotify(handle, deviceUdn, serviceId, varNames, newValues, count, sid);
  UPNP_LOG(LOG_ALL, MOD_API, "Exiting UpnpAcceptSubscription, ret = %d\n", ret);
  return ret;
}

extern "C" int UpnpAcceptSubscriptionExt(UpnpHandle handle, const char *deviceUdn,
                                         const char *serviceId, YDOM_Document *propertySet,
                                         const char *sid) {
  UPNP_LOG(LOG_ALL, MOD_API, "Inside UpnpAcceptSubscription\n");
  int ret = AcceptCheck(handle, deviceUdn, serviceId, sid);
  if (ret == UPNP_E_SUCCESS)
    ret = GenaInitNotifyExt(handle, deviceUdn, serviceId, propertySet, sid);
  UPNP_LOG(LOG_ALL, MOD_API, "Exiting UpnpAcceptSubscription, ret = %d.\n", ret);
  return ret;
}
