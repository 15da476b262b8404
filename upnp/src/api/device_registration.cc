// device_registration.cc - registration and unregistration of root devices.
//
// Registration holds HandleWriteLock from the first check to the end, the
// download of a description URL included, so that two registrations cannot
// both pass the one-IPv4-device check.  Every failure after a handle slot
// was taken releases the slot and whatever was attached to it.
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include "api/device_registration.h"
#include "api/upnpapi.h"
#include "api/upnpdebug.h"
#include "gena/gena_device.h"
#include "genlib/net/http/web_alias.h"
#include "genlib/service_table/service_table.h"
#include "ssdp/ssdp_device.h"
#include "urlconfig/urlconfig.h"

namespace {

// The log texts of one registration function.
struct RegistrationTexts {
  const char *validDescription;  // format with the description URL
  const char *noDevices;
  int noDevicesLevel;
  const char *noServices;
  int noServicesLevel;
  const char *genaCheck;
  const char *serviceTable;
  const char *emptyTable;
};

const RegistrationTexts kTexts1 = {
    "UpnpRegisterRootDevice: Valid Description\nUpnpRegisterRootDevice: DescURL : %s\n",
    "UpnpRegisterRootDevice: No devices found for RootDevice\n",
    LOG_CRITICAL,
    "UpnpRegisterRootDevice: No services found for RootDevice\n",
    LOG_CRITICAL,
    "UpnpRegisterRootDevice: Gena Check\n",
    "UpnpRegisterRootDevice: GENA Service Table\nHere are the known services:\n",
    "\nUpnpRegisterRootDevice: Empty service table\n",
};

const RegistrationTexts kTexts2 = {
    "UpnpRegisterRootDevice2: Valid Description\nUpnpRegisterRootDevice2: DescURL : %s\n",
    "UpnpRegisterRootDevice2: No devices found for RootDevice\n",
    LOG_ALL,
    "UpnpRegisterRootDevice2: No services found for RootDevice\n",
    LOG_ALL,
    "UpnpRegisterRootDevice2: Gena Check\n",
    "UpnpRegisterRootDevice2: GENA Service Table\nHere are the known services: \n",
    "\nUpnpRegisterRootDevice2: Empty service table\n",
};

const RegistrationTexts kTexts4 = {
    "UpnpRegisterRootDevice4: Valid Description\nUpnpRegisterRootDevice4: DescURL : %s\n",
    "UpnpRegisterRootDevice4: No devices found for RootDevice\n",
    LOG_CRITICAL,
    "UpnpRegisterRootDevice4: No services found for RootDevice\n",
    LOG_CRITICAL,
    "UpnpRegisterRootDevice4: Gena Check\n",
    "UpnpRegisterRootDevice4: GENA Service Table \nHere are the known services: \n",
    "\nUpnpRegisterRootDevice4: Empty service table\n",
};

// Copies text into a description URL field, keeping at most
// UPNP_LINE_SIZE - 1 characters.
void CopyUrl(char *field, const char *text) {
  const size_t length = strnlen(text, UPNP_LINE_SIZE - 1);
  std::memcpy(field, text, length);
  field[length] = '\0';
}

// Takes a free slot and puts a zero-filled record in it.  *handle receives
// the slot (or UPNP_E_OUTOF_HANDLE).  Caller holds HandleWriteLock.
int NewHandle(UpnpHandle *handle, HandleInfo **info) {
  *handle = GetFreeHandle();
  if (*handle == UPNP_E_OUTOF_HANDLE) return UPNP_E_OUTOF_MEMORY;
  *info = static_cast<HandleInfo *>(std::calloc(1, sizeof(HandleInfo)));
  if (*info == nullptr) return UPNP_E_OUTOF_MEMORY;
  HandleTable[*handle] = *info;
  AdvertResetPending(*handle);
  return UPNP_E_SUCCESS;
}

// The fields every new device record starts with.
void InitDeviceFields(HandleInfo *info, UpnpEventCallback callback, void *cookie, int family) {
  info->HType = HTYPE_DEVICE;
  info->Callback = callback;
  info->CallbackData = cookie;
  info->AdvertMaxAge = 1800;
  info->PowerState = -1;
  info->SleepPeriod = -1;
  info->RegistrationState = -1;
  LinkedList_init(&info->PendingSearches, nullptr, nullptr);
  info->MaxSubscriptions = -1;
  info->MaxSubscriptionTimeOut = -1;
  info->AddressFamily = family;
  info->ClientSubscriptions = nullptr;
}

// Releases a record whose registration failed after its document was
// attached: node lists, document, searches, the published alias, the slot.
void DiscardDevice(UpnpHandle handle, HandleInfo *info) {
  ydomNodeList_free(info->DeviceNodes);
  ydomNodeList_free(info->ServiceListNodes);
  ydomDocument_free(info->DescriptionDoc);
  LinkedList_destroy(&info->PendingSearches, 0);
  if (info->DescAliasInstalled) WebServerSetAlias(nullptr, nullptr, 0, 0);
  FreeHandle(handle);
}

// The steps shared by every registration once the document is parsed and
// DescURL is set: the node lists, the service table and the family's flag.
// On failure the record is released.
int CompleteRegistration(UpnpHandle handle, HandleInfo *info, const RegistrationTexts &texts) {
  UPNP_LOG(LOG_INFO, MOD_API, texts.validDescription, info->DescURL);

  info->DeviceNodes = ydomDocument_getElementsByTagName(info->DescriptionDoc, "device");
  if (info->DeviceNodes == nullptr) {
    DiscardDevice(handle, info);
    UPNP_LOG(texts.noDevicesLevel, MOD_API, "%s", texts.noDevices);
    return UPNP_E_INVALID_DESC;
  }
  info->ServiceListNodes = ydomDocument_getElementsByTagName(info->DescriptionDoc, "serviceList");
  if (info->ServiceListNodes == nullptr) {
    UPNP_LOG(texts.noServicesLevel, MOD_API, "%s", texts.noServices);
  }

  UPNP_LOG(LOG_ALL, MOD_API, "%s", texts.genaCheck);
  std::memset(&info->ServiceTable, 0, sizeof info->ServiceTable);
  if (ServiceTableBuild(&info->DescriptionDoc->n, &info->ServiceTable, info->DescURL)) {
    UPNP_LOG(LOG_ALL, MOD_API, "%s", texts.serviceTable);
    ServiceTablePrint(&info->ServiceTable, LOG_ALL, MOD_API);
  } else {
    UPNP_LOG(LOG_ALL, MOD_API, "%s", texts.emptyTable);
  }

  if (info->AddressFamily == AF_INET) {
    Ipv4DeviceRegistered = 1;
  } else {
    Ipv6DeviceRegistered = 1;
  }
  return UPNP_E_SUCCESS;
}

// True when a device handle of family is in the table.  Caller holds
// HandleLock.
bool AnyDeviceOfFamily(int family) {
  for (int h = 1; h < NUM_HANDLES; ++h) {
    const HandleInfo *entry = HandleTable[h];
    if (entry != nullptr && entry->HType == HTYPE_DEVICE && entry->AddressFamily == family)
      return true;
  }
  return false;
}

// True when a registered root device already has descURL (as it would be
// stored) for its description URL.  Caller holds HandleLock.
bool DescUrlRegistered(const char *descURL) {
  char stored[UPNP_LINE_SIZE];
  CopyUrl(stored, descURL);
  for (int h = 1; h < NUM_HANDLES; ++h) {
    const HandleInfo *entry = HandleTable[h];
    if (entry != nullptr && entry->HType == HTYPE_DEVICE && std::strcmp(entry->DescURL, stored) == 0)
      return true;
  }
  return false;
}

// Registration from a description URL used unchanged (UpnpRegisterRootDevice
// with v4 false, UpnpRegisterRootDevice4 with v4 true).  Caller holds
// HandleWriteLock and has checked the library is initialised.
int RegisterFromUrl(const char *descUrl, UpnpEventCallback callback, void *cookie,
                    UpnpHandle *handle, int family, const char *legacyDescUrl, bool v4) {
  if (handle == nullptr || callback == nullptr || descUrl == nullptr || descUrl[0] == '\0')
    return UPNP_E_INVALID_PARAM;
  if (v4 && family != AF_INET && family != AF_INET6) return UPNP_E_INVALID_PARAM;
  if (family == AF_INET && Ipv4DeviceRegistered) return UPNP_E_ALREADY_REGISTERED;
  if (v4 && DescUrlRegistered(descUrl)) return UPNP_E_ALREADY_REGISTERED;

  HandleInfo *info = nullptr;
  int ret = NewHandle(handle, &info);
  if (ret != UPNP_E_SUCCESS) return ret;

  UPNP_LOG(LOG_INFO, MOD_API, "Root device URL is %s\n", descUrl);
  InitDeviceFields(info, callback, cookie, family);
  info->DescAliasInstalled = 0;
  CopyUrl(info->DescURL, descUrl);
  CopyUrl(info->LegacyDescURL, legacyDescUrl != nullptr ? legacyDescUrl : descUrl);
  UPNP_LOG(LOG_INFO, MOD_API,
           "Following Root Device URL will be used when answering to legacy CPs %s\n",
           info->LegacyDescURL);

  ret = UpnpDownloadXmlDoc(info->DescURL, &info->DescriptionDoc);
  if (ret != UPNP_E_SUCCESS) {
    if (!v4) {
      UPNP_LOG(LOG_CRITICAL, MOD_API, "UpnpRegisterRootDevice: error downloading Document: %d\n",
               ret);
    }
    LinkedList_destroy(&info->PendingSearches, 0);
    FreeHandle(*handle);
    return ret;
  }
  return CompleteRegistration(*handle, info, v4 ? kTexts4 : kTexts1);
}

}  // namespace

extern "C" int UpnpRegisterRootDevice(const char *descUrl, UpnpEventCallback callback,
                                      void *cookie, UpnpHandle *handle) {
  // The lock does not exist while the library is not initialised.
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  HandleWriteLock();
  UPNP_LOG(LOG_ALL, MOD_API, "Inside UpnpRegisterRootDevice\n");
  int ret = UpnpSdkInit != 1 ? UPNP_E_FINISH
                             : RegisterFromUrl(descUrl, callback, cookie, handle, AF_INET,
                                               nullptr, false);
  UPNP_LOG(LOG_ALL, MOD_API, "Exiting RegisterRootDevice, return value == %d\n", ret);
  HandleUnlock();
  return ret;
}

extern "C" int UpnpRegisterRootDevice4(const char *descUrl, UpnpEventCallback callback,
                                       void *cookie, UpnpHandle *handle, int addressFamily,
                                       const char *legacyDescUrl) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  HandleWriteLock();
  UPNP_LOG(LOG_ALL, MOD_API, "Inside UpnpRegisterRootDevice4\n");
  int ret = UpnpSdkInit != 1 ? UPNP_E_FINISH
                             : RegisterFromUrl(descUrl, callback, cookie, handle, addressFamily,
                                               legacyDescUrl, true);
  UPNP_LOG(LOG_ALL, MOD_API, "Exiting RegisterRootDevice4, return value == %d\n", ret);
  HandleUnlock();
  return ret;
}

extern "C" int UpnpRegisterRootDevice3(const char *descUrl, UpnpEventCallback callback,
                                       void *cookie, UpnpHandle *handle, int addressFamily) {
  UPNP_LOG(LOG_ALL, MOD_API, "Inside UpnpRegisterRootDevice3\n");
  return UpnpRegisterRootDevice4(descUrl, callback, cookie, handle, addressFamily, nullptr);
}

namespace {

// UpnpRegisterRootDevice2 once the lock is held and the library is
// initialised.
int RegisterFromDescription(int descType, const char *description, int configBaseUrl,
                            UpnpEventCallback callback, void *cookie, UpnpHandle *handle) {
  if (handle == nullptr || callback == nullptr) return UPNP_E_INVALID_PARAM;
  if (Ipv4DeviceRegistered) return UPNP_E_ALREADY_REGISTERED;

  HandleInfo *info = nullptr;
  int ret = NewHandle(handle, &info);
  if (ret != UPNP_E_SUCCESS) return ret;

  char descURL[kDescUrlSize] = "";
  ret = GetDescDocumentAndURL(descType, description, configBaseUrl, AF_INET,
                              &info->DescriptionDoc, descURL);
  if (ret != UPNP_E_SUCCESS) {
    FreeHandle(*handle);
    return ret;
  }
  InitDeviceFields(info, callback, cookie, AF_INET);
  CopyUrl(info->DescURL, descURL);
  CopyUrl(info->LegacyDescURL, descURL);
  UPNP_LOG(LOG_INFO, MOD_API,
           "Following Root Device URL will be used when answering to legacy CPs %s\n",
           info->LegacyDescURL);
  info->DescAliasInstalled = configBaseUrl != 0 ? 1 : 0;
  return CompleteRegistration(*handle, info, kTexts2);
}

}  // namespace

extern "C" int UpnpRegisterRootDevice2(int descType, const char *description, size_t,
                                       int configBaseUrl, UpnpEventCallback callback,
                                       void *cookie, UpnpHandle *handle) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  HandleWriteLock();
  UPNP_LOG(LOG_ALL, MOD_API, "Inside UpnpRegisterRootDevice2\n");
  int ret = UpnpSdkInit != 1 ? UPNP_E_FINISH
                             : RegisterFromDescription(descType, description, configBaseUrl,
                                                       callback, cookie, handle);
  UPNP_LOG(LOG_ALL, MOD_API, "Exiting RegisterRootDevice2, return value == %d\n", ret);
  HandleUnlock();
  return ret;
}

extern "C" int UpnpUnRegisterRootDevice(UpnpHandle handle) {
  UPNP_LOG(LOG_ALL, MOD_API, "Inside UpnpUnRegisterRootDevice\n");
  return UpnpUnRegisterRootDeviceLowPower(handle, -1, -1, -1);
}

extern "C" int UpnpUnRegisterRootDeviceLowPower(UpnpHandle handle, int powerState,
                                                int sleepPeriod, int registrationState) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  UPNP_LOG(LOG_INFO, MOD_API, "Inside UpnpUnRegisterRootDeviceLowPower\n");

  // Refuses anything but a device handle, and leaves it alone then.
  if (genaUnregisterDevice(handle) != UPNP_E_SUCCESS) return UPNP_E_INVALID_HANDLE;

  HandleInfo *info = nullptr;
  HandleWriteLock();
  if (GetHandleInfo(handle, &info) != HTYPE_DEVICE) {
    HandleUnlock();
    return UPNP_E_INVALID_HANDLE;
  }
  info->PowerState = powerState;
  info->SleepPeriod = sleepPeriod < 0 ? -1 : sleepPeriod;
  info->RegistrationState = registrationState;
  const int maxAge = info->AdvertMaxAge;
  HandleUnlock();

  const int ret = AdvertiseAndReply(-1, handle, 0, nullptr, nullptr, nullptr, nullptr, maxAge);

  HandleWriteLock();
  if (GetHandleInfo(handle, &info) != HTYPE_DEVICE) {
    HandleUnlock();
    return UPNP_E_INVALID_HANDLE;
  }
  ydomNodeList_free(info->DeviceNodes);
  info->DeviceNodes = nullptr;
  ydomNodeList_free(info->ServiceListNodes);
  info->ServiceListNodes = nullptr;
  ydomDocument_free(info->DescriptionDoc);
  info->DescriptionDoc = nullptr;
  LinkedList_destroy(&info->PendingSearches, 0);
  if (info->DescAliasInstalled) WebServerSetAlias(nullptr, nullptr, 0, 0);
  AdvertCancelPending(handle);
  const int family = info->AddressFamily;
  FreeHandle(handle);
  // Only one IPv4 root device exists at a time; IPv6 ones may be several,
  // and the flag stays set while any of them remains.
  if (family == AF_INET) {
    Ipv4DeviceRegistered = 0;
  } else {
    Ipv6DeviceRegistered = AnyDeviceOfFamily(AF_INET6) ? 1 : 0;
  }
  HandleUnlock();
  UPNP_LOG(LOG_ALL, MOD_API, "Exiting UpnpUnRegisterRootDeviceLowPower\n");
  return ret;
}
