// client_registration.cc - registration of the one control point.
#include "api/client_registration.h"

#include <cstdlib>

#include "api/upnpapi.h"
#include "api/upnpdebug.h"
#include "gena/gena_ctrlpt.h"
#include "ssdp/ssdp_search_record.h"

namespace {

// Releases every running search of the list and destroys the list.  The
// list is a HandleInfo's: the caller holds HandleWriteGuard.
void DropPendingSearches(LinkedList *searches) REQUIRES(HandleLock) {
  ListNode *node = LinkedList_head(searches);
  while (node != nullptr) {
    ListNode *next = LinkedList_next(searches, node);
    auto *record = static_cast<SsdpSearchRecord *>(node->item);
    if (record != nullptr) {
      std::free(record->searchTarget);
      std::free(record);
    }
    LinkedList_remove(searches, node, 0);
    node = next;
  }
  LinkedList_destroy(searches, 0);
}

// Whether a client is registered, looked up under the lock.
bool AnyClientRegistered() {
  HandleWriteGuard lock;
  return ClientRegistered != 0;
}

}  // namespace

int RegisterClient(UpnpEventCallback callback, void *cookie, UpnpHandle *handle) {
  HandleWriteGuard lock;
  if (ClientRegistered) return UPNP_E_ALREADY_REGISTERED;
  *handle = GetFreeHandle();
  if (*handle == UPNP_E_OUTOF_HANDLE) return UPNP_E_OUTOF_MEMORY;
  auto *info = static_cast<HandleInfo *>(std::calloc(1, sizeof(HandleInfo)));
  if (info == nullptr) return UPNP_E_OUTOF_MEMORY;
  info->HType = HTYPE_CLIENT;
  info->Callback = callback;
  info->CallbackData = cookie;
  info->ClientSubscriptions = nullptr;
  LinkedList_init(&info->PendingSearches, nullptr, nullptr);
  info->AdvertMaxAge = 0;
  info->MaxSubscriptions = -1;
  info->MaxSubscriptionTimeOut = -1;
  HandleTable[*handle] = info;
  ClientRegistered = 1;
  lock.Unlock();
  UPNP_LOG(LOG_ALL, MOD_API, "Exiting UpnpRegisterClient \n");
  return UPNP_E_SUCCESS;
}

int UnregisterClient(UpnpHandle handle) {
  if (!AnyClientRegistered()) return UPNP_E_INVALID_HANDLE;

  if (GenaUnregisterClient(handle) != UPNP_E_SUCCESS) return UPNP_E_INVALID_HANDLE;

  {
    HandleWriteGuard lock;
    HandleInfo *info = nullptr;
    // Only the client's record may be released here, whatever handle the
    // caller passed.
    if (GetHandleInfo(handle, &info) != HTYPE_CLIENT) return UPNP_E_INVALID_HANDLE;
    DropPendingSearches(&info->PendingSearches);
    // A subscription recorded by a SUBSCRIBE that ran alongside
    // GenaUnregisterClient goes with the record (no UNSUBSCRIBE is sent).
    GenaFreeClientSubscriptions(info);
    FreeHandle(handle);
    ClientRegistered = 0;
  }
  UPNP_LOG(LOG_ALL, MOD_API, "Exiting UpnpUnRegisterClient \n");
  return UPNP_E_SUCCESS;
}

extern "C" int UpnpRegisterClient(UpnpEventCallback callback, void *cookie, UpnpHandle *handle) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  UPNP_LOG(LOG_ALL, MOD_API, "Inside UpnpRegisterClient \n");
  if (callback == nullptr || handle == nullptr) return UPNP_E_INVALID_PARAM;
  return RegisterClient(callback, cookie, handle);
}

extern "C" int UpnpUnRegisterClient(UpnpHandle handle) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  UPNP_LOG(LOG_ALL, MOD_API, "Inside UpnpUnRegisterClient \n");
  return UnregisterClient(handle);
}
