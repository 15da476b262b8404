// device_registration.cc - registration and unregistration of root devices.
//
// No lock is held while a description is downloaded or read: a registration
// checks under HandleLock that it could be recorded (the one-IPv4-device
// rule, a URL not yet registered, a free slot), obtains the document without
// the lock, and then takes HandleLock for writing to check again and record
// the device (publishing its description when asked), so that two
// registrations racing each other cannot both pass the checks.  Every failure after a
// handle slot was taken releases the slot and whatever was attached to it.
//
// Unregistration marks the device withdrawn, waits for its running alive
// and reply walks, sends the byebyes and then releases the record, taking
// the lock only around the record's changes.
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include "api/device_registration.h"
#include "api/download_xml_doc.h"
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

// The texts of the registration function fn (a string literal): the lines
// of a description without device or service elements are logged at level;
// tableGap and listGap are what fn writes before the line end of its service
// table heading and after "services:".
#define KORVANE_REGISTRATION_TEXTS(fn, level, tableGap, listGap)                                \
  {                                                                                             \
    fn ": Valid Description\n" fn ": DescURL : %s\n", fn ": No devices found for RootDevice\n", \
        level, fn ": No services found for RootDevice\n", level, fn ": Gena Check\n",           \
        fn ": GENA Service Table" tableGap "\nHere are the known services:" listGap "\n",       \
        "\n" fn ": Empty service table\n"                                                       \
  }

const RegistrationTexts kTexts1 =
    KORVANE_REGISTRATION_TEXTS("UpnpRegisterRootDevice", LOG_CRITICAL, "", "");
const RegistrationTexts kTexts2 =
    KORVANE_REGISTRATION_TEXTS("UpnpRegisterRootDevice2", LOG_ALL, "", " ");
const RegistrationTexts kTexts4 =
    KORVANE_REGISTRATION_TEXTS("UpnpRegisterRootDevice4", LOG_CRITICAL, " ", " ");

#undef KORVANE_REGISTRATION_TEXTS

// Copies text into a description URL field, keeping at most
// UPNP_LINE_SIZE - 1 characters.
void CopyUrl(char *field, const char *text) {
  const size_t length = strnlen(text, UPNP_LINE_SIZE - 1);
  std::memcpy(field, text, length);
  field[length] = '\0';
}

// Takes a free slot and puts a zero-filled record in it.  *handle receives
// the slot (or UPNP_E_OUTOF_HANDLE).
int NewHandle(UpnpHandle *handle, HandleInfo **info) REQUIRES(HandleLock) {
  *handle = GetFreeHandle();
  if (*handle == UPNP_E_OUTOF_HANDLE) return UPNP_E_OUTOF_MEMORY;
  *info = static_cast<HandleInfo *>(std::calloc(1, sizeof(HandleInfo)));
  if (*info == nullptr) return UPNP_E_OUTOF_MEMORY;
  HandleTable[*handle] = *info;
  AdvertResetPending(*handle);
  SsdpWalkReset(*handle);
  return UPNP_E_SUCCESS;
}

// The fields every new device record starts with.
void InitDeviceFields(HandleInfo *info, UpnpEventCallback callback, void *cookie, int family)
    REQUIRES(HandleLock) {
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
void DiscardDevice(UpnpHandle handle, HandleInfo *info) REQUIRES(HandleLock) {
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
int CompleteRegistration(UpnpHandle handle, HandleInfo *info, const RegistrationTexts &texts)
    REQUIRES(HandleLock) {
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

// True when a device handle of family is in the table.
bool AnyDeviceOfFamily(int family) REQUIRES_SHARED(HandleLock) {
  for (int h = 1; h < NUM_HANDLES; ++h) {
    const HandleInfo *entry = HandleTable[h];
    if (entry != nullptr && entry->HType == HTYPE_DEVICE && entry->AddressFamily == family)
      return true;
  }
  return false;
}

// True when a registered root device already has descURL (as it would be
// stored) for its description URL.
bool DescUrlRegistered(const char *descURL) REQUIRES_SHARED(HandleLock) {
  char stored[UPNP_LINE_SIZE];
  CopyUrl(stored, descURL);
  for (int h = 1; h < NUM_HANDLES; ++h) {
    const HandleInfo *entry = HandleTable[h];
    if (entry != nullptr && entry->HType == HTYPE_DEVICE &&
        std::strcmp(entry->DescURL, stored) == 0)
      return true;
  }
  return false;
}

// Whether a root device of family (with descUrl, when not null, as its
// description URL) could be recorded now: UPNP_E_SUCCESS with *handle set to
// the slot it would take, UPNP_E_ALREADY_REGISTERED, or UPNP_E_OUTOF_MEMORY
// with *handle = UPNP_E_OUTOF_HANDLE when no slot is free.
int CheckRegistrable(int family, const char *descUrl, UpnpHandle *handle)
    REQUIRES_SHARED(HandleLock) {
  if (family == AF_INET && Ipv4DeviceRegistered) return UPNP_E_ALREADY_REGISTERED;
  if (descUrl != nullptr && DescUrlRegistered(descUrl)) return UPNP_E_ALREADY_REGISTERED;
  *handle = GetFreeHandle();
  if (*handle == UPNP_E_OUTOF_HANDLE) return UPNP_E_OUTOF_MEMORY;
  return UPNP_E_SUCCESS;
}

// CheckRegistrable under a lock of its own.
int PreCheckRegistrable(int family, const char *descUrl, UpnpHandle *handle) {
  HandleReadGuard lock;
  return CheckRegistrable(family, descUrl, handle);
}

// CheckRegistrable again, now that the document is there, and a fresh
// record in the free slot: UPNP_E_SUCCESS with *info set, or the refusal,
// doc then freed.
int ClaimHandle(int family, const char *descUrl, YDOM_Document *doc, UpnpHandle *handle,
                HandleInfo **info) REQUIRES(HandleLock) {
  int ret = CheckRegistrable(family, descUrl, handle);
  if (ret == UPNP_E_SUCCESS) ret = NewHandle(handle, info);
  if (ret != UPNP_E_SUCCESS) ydomDocument_free(doc);
  return ret;
}

// An exported registration call: UPNP_E_FINISH while the library is not
// initialised, else doRegister()'s result, between the call's entry and
// exit lines (name: the call's name without "Upnp").
template <class Register>
int LoggedRegistration(const char *name, Register doRegister) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  UPNP_LOG(LOG_ALL, MOD_API, "Inside Upnp%s\n", name);
  const int ret = doRegister();
  UPNP_LOG(LOG_ALL, MOD_API, "Exiting %s, return value == %d\n", name, ret);
  return ret;
}

}  // namespace

int RegisterRootDeviceFromUrl(const char *descUrl, UpnpEventCallback callback, void *cookie,
                              UpnpHandle *handle, int family, const char *legacyDescUrl, bool v4) {
  if (handle == nullptr || callback == nullptr || descUrl == nullptr || descUrl[0] == '\0')
    return UPNP_E_INVALID_PARAM;
  if (v4 && family != AF_INET && family != AF_INET6) return UPNP_E_INVALID_PARAM;
  const char *uniqueUrl = v4 ? descUrl : nullptr;
  int ret = PreCheckRegistrable(family, uniqueUrl, handle);
  if (ret != UPNP_E_SUCCESS) return ret;

  char url[UPNP_LINE_SIZE];
  char legacyUrl[UPNP_LINE_SIZE];
  CopyUrl(url, descUrl);
  CopyUrl(legacyUrl, legacyDescUrl != nullptr ? legacyDescUrl : descUrl);
  UPNP_LOG(LOG_INFO, MOD_API, "Root device URL is %s\n", descUrl);
  UPNP_LOG(LOG_INFO, MOD_API,
           "Following Root Device URL will be used when answering to legacy CPs %s\n", legacyUrl);

  // The download may take its whole time-out: nobody else waits for it.
  YDOM_Document *doc = nullptr;
  ret = DownloadXmlDoc(url, &doc);
  if (ret != UPNP_E_SUCCESS) {
    if (!v4) {
      UPNP_LOG(LOG_CRITICAL, MOD_API, "UpnpRegisterRootDevice: error downloading Document: %d\n",
               ret);
    }
    return ret;
  }

  HandleWriteGuard lock;
  HandleInfo *info = nullptr;
  ret = ClaimHandle(family, uniqueUrl, doc, handle, &info);
  if (ret != UPNP_E_SUCCESS) return ret;
  InitDeviceFields(info, callback, cookie, family);
  info->DescAliasInstalled = 0;
  CopyUrl(info->DescURL, url);
  CopyUrl(info->LegacyDescURL, legacyUrl);
  info->DescriptionDoc = doc;
  return CompleteRegistration(*handle, info, v4 ? kTexts4 : kTexts1);
}

extern "C" int UpnpRegisterRootDevice(const char *descUrl, UpnpEventCallback callback, void *cookie,
                                      UpnpHandle *handle) {
  return LoggedRegistration("RegisterRootDevice", [&] {
    return RegisterRootDeviceFromUrl(descUrl, callback, cookie, handle, AF_INET, nullptr, false);
  });
}

extern "C" int UpnpRegisterRootDevice4(const char *descUrl, UpnpEventCallback callback,
                                       void *cookie, UpnpHandle *handle, int addressFamily,
                                       const char *legacyDescUrl) {
  return LoggedRegistration("RegisterRootDevice4", [&] {
    return RegisterRootDeviceFromUrl(descUrl, callback, cookie, handle, addressFamily,
                                     legacyDescUrl, true);
  });
}

extern "C" int UpnpRegisterRootDevice3(const char *descUrl, UpnpEventCallback callback,
                                       void *cookie, UpnpHandle *handle, int addressFamily) {
  UPNP_LOG(LOG_ALL, MOD_API, "Inside UpnpRegisterRootDevice3\n");
  return UpnpRegisterRootDevice4(descUrl, callback, cookie, handle, addressFamily, nullptr);
}

int RegisterRootDeviceFromDescription(int descType, const char *description, int configBaseUrl,
                                      UpnpEventCallback callback, void *cookie,
                                      UpnpHandle *handle) {
  if (handle == nullptr || callback == nullptr) return UPNP_E_INVALID_PARAM;
  int ret = PreCheckRegistrable(AF_INET, nullptr, handle);
  if (ret != UPNP_E_SUCCESS) return ret;

  // Downloading or reading the description may take long: without the lock.
  YDOM_Document *doc = nullptr;
  int64_t lastModified = 0;
  ret = LoadDescDocument(descType, description, configBaseUrl, &doc, &lastModified);
  if (ret != UPNP_E_SUCCESS) return ret;

  HandleWriteGuard lock;
  HandleInfo *info = nullptr;
  ret = ClaimHandle(AF_INET, nullptr, doc, handle, &info);
  if (ret != UPNP_E_SUCCESS) return ret;
  // Publishing changes what the web server serves: only once the device is
  // sure to be recorded, and under the lock, so that two registrations
  // cannot publish over each other.
  char descURL[kDescUrlSize] = "";
  ret = PublishDescDocument(descType, description, configBaseUrl, AF_INET, doc, lastModified,
                            descURL);
  if (ret != UPNP_E_SUCCESS) {
    FreeHandle(*handle);
    lock.Unlock();
    ydomDocument_free(doc);
    return ret;
  }
  info->DescriptionDoc = doc;
  InitDeviceFields(info, callback, cookie, AF_INET);
  CopyUrl(info->DescURL, descURL);
  CopyUrl(info->LegacyDescURL, descURL);
  UPNP_LOG(LOG_INFO, MOD_API,
           "Following Root Device URL will be used when answering to legacy CPs %s\n",
           info->LegacyDescURL);
  info->DescAliasInstalled = configBaseUrl != 0 ? 1 : 0;
  return CompleteRegistration(*handle, info, kTexts2);
}

extern "C" int UpnpRegisterRootDevice2(int descType, const char *description, size_t,
                                       int configBaseUrl, UpnpEventCallback callback, void *cookie,
                                       UpnpHandle *handle) {
  return LoggedRegistration("RegisterRootDevice2", [&] {
    return RegisterRootDeviceFromDescription(descType, description, configBaseUrl, callback, cookie,
                                             handle);
  });
}

int UnregisterRootDevice(UpnpHandle handle, int powerState, int sleepPeriod,
                         int registrationState) {
  // Refuses anything but a device handle, and leaves it alone then.
  if (genaUnregisterDevice(handle) != UPNP_E_SUCCESS) return UPNP_E_INVALID_HANDLE;

  HandleInfo *info = nullptr;
  int maxAge;
  {
    HandleWriteGuard lock;
    if (GetHandleInfo(handle, &info) != HTYPE_DEVICE) return UPNP_E_INVALID_HANDLE;
    info->PowerState = powerState;
    info->SleepPeriod = sleepPeriod < 0 ? -1 : sleepPeriod;
    info->RegistrationState = registrationState;
    maxAge = info->AdvertMaxAge;
    // No alive or reply may follow the byebyes: no repetition starts, no new
    // walk begins, and a running one stops before its next pass.
    AdvertCancelPending(handle);
    SsdpWalkWithdraw(handle);
  }

  SsdpWalkWaitIdle(handle);
  const int ret = AdvertiseAndReply(-1, handle, 0, nullptr, nullptr, nullptr, nullptr, maxAge);

  HandleWriteGuard lock;
  if (GetHandleInfo(handle, &info) != HTYPE_DEVICE) return UPNP_E_INVALID_HANDLE;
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
  SsdpWalkReset(handle);
  // Only one IPv4 root device exists at a time; IPv6 ones may be several,
  // and the flag stays set while any of them remains.
  if (family == AF_INET) {
    Ipv4DeviceRegistered = 0;
  } else {
    Ipv6DeviceRegistered = AnyDeviceOfFamily(AF_INET6) ? 1 : 0;
  }
  return ret;
}

extern "C" int UpnpUnRegisterRootDeviceLowPower(UpnpHandle handle, int powerState, int sleepPeriod,
                                                int registrationState) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  UPNP_LOG(LOG_INFO, MOD_API, "Inside UpnpUnRegisterRootDeviceLowPower\n");
  const int ret = UnregisterRootDevice(handle, powerState, sleepPeriod, registrationState);
  // A refused handle leaves without the exit line.
  if (ret != UPNP_E_INVALID_HANDLE)
    UPNP_LOG(LOG_ALL, MOD_API, "Exiting UpnpUnRegisterRootDeviceLowPower\n");
  return ret;
}

extern "C" int UpnpUnRegisterRootDevice(UpnpHandle handle) {
  UPNP_LOG(LOG_ALL, MOD_API, "Inside UpnpUnRegisterRootDevice\n");
  return UpnpUnRegisterRootDeviceLowPower(handle, -1, -1, -1);
}
