// upnp_search_api.cc - UpnpSearchAsync: the control point's search call.
// Checks the client handle and the target, then sends the search on the
// caller's thread; the results and the time-out arrive later through the
// client's callback.
#include "api/upnpapi.h"
#include "api/upnpdebug.h"
#include "ssdp/ssdp_ctrlpt.h"

namespace {

// MX used when the application passes none (below 1), seconds.
constexpr int kDefaultSearchMx = 5;

// True when handle is the registered client handle.
bool IsClientHandle(UpnpHandle handle) {
  HandleReadGuard lock;
  HandleInfo *info = nullptr;
  return GetHandleInfo(handle, &info) == HTYPE_CLIENT;
}

}  // namespace

extern "C" int UpnpSearchAsync(UpnpHandle handle, int mx, const char *target, void *cookie) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  UPNP_LOG(LOG_ALL, MOD_API, "Inside UpnpSearchAsync\n");
  if (!IsClientHandle(handle)) return UPNP_E_INVALID_HANDLE;
  if (target == nullptr) return UPNP_E_INVALID_PARAM;
  if (mx < 1) mx = kDefaultSearchMx;
  const int ret = SearchByTarget(mx, target, cookie);
  if (ret != 1) return ret;
  UPNP_LOG(LOG_ALL, MOD_API, "Exiting UpnpSearchAsync \n");
  return UPNP_E_SUCCESS;
}
