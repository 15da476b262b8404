// ssdp_device.cc - the walk over a registered description that sends the
// advertisements, byebyes and search replies of every device and service.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "api/upnpapi.h"
#include "api/upnpdebug.h"
#include "ssdp/ssdp_device.h"
#include "ydom.h"

namespace {

// Copies the value of the first child of the first element named name below
// element (depth-first, document order) into out (SSDP_WORK_TEXT_SIZE bytes,
// cut to 99 characters).  False when there is no such element, child or
// value.
bool FirstElementValue(YDOM_Node *element, const char *name, char *out) {
  YDOM_NodeList *found =
      ydomElement_getElementsByTagName(reinterpret_cast<YDOM_Element *>(element), name);
  bool ok = false;
  if (found != nullptr) {
    YDOM_Node *child = ydomNode_getFirstChild(found->nodeItem);
    const char *value = child != nullptr ? ydomNode_getNodeValue(child) : nullptr;
    if (value != nullptr) {
      std::strncpy(out, value, SSDP_WORK_TEXT_SIZE - 1);
      out[SSDP_WORK_TEXT_SIZE - 1] = '\0';
      ok = true;
    }
  }
  ydomNodeList_free(found);
  return ok;
}

// The direct child element of node named exactly name, or null.
YDOM_Node *ChildElement(YDOM_Node *node, const char *name) {
  for (YDOM_Node *c = ydomNode_getFirstChild(node); c != nullptr; c = ydomNode_getNextSibling(c))
    if (ydomNode_getNodeType(c) == YDOM_ELEMENT_NODE && std::strcmp(ydomNode_getNodeName(c), name) == 0)
      return c;
  return nullptr;
}

// Everything one walk needs, read from the handle under the lock.
struct Walk {
  int adFlag;
  int kind;
  const struct sockaddr_storage *dest;
  const char *searchDeviceType;
  const char *searchUdn;
  const char *searchServiceType;
  int maxAge;
  const HandleInfo *info;
};

void SendDeviceMessages(const Walk &w, const char *devType, const char *udn, int isRoot) {
  const HandleInfo *h = w.info;
  if (w.adFlag == 1) {
    DeviceAdvertisement(devType, isRoot, udn, h->DescURL, w.maxAge, h->AddressFamily,
                        h->PowerState, h->SleepPeriod, h->RegistrationState);
    return;
  }
  if (w.adFlag != 0) {
    DeviceShutdown(devType, isRoot, udn, h->DescURL, w.maxAge, h->AddressFamily, h->PowerState,
                   h->SleepPeriod, h->RegistrationState);
    return;
  }
  const int age = h->AdvertMaxAge;
  switch (w.kind) {
    case TARGET_ALL:
      SsdpReplyDevice(w.dest, devType, isRoot, udn, h->DescURL, age, h->PowerState,
                      h->SleepPeriod, h->RegistrationState);
      return;
    case TARGET_ROOT_DEVICE:
      if (isRoot)
        SsdpReplyOne(w.dest, devType, 1, udn, h->DescURL, age, 0, h->PowerState, h->SleepPeriod,
                     h->RegistrationState);
      return;
    case TARGET_UDN:
      if (w.searchUdn != nullptr && w.searchUdn[0] != '\0') {
        if (strcasecmp(w.searchUdn, udn) == 0) {
          UPNP_LOG(LOG_INFO, MOD_API, "DeviceUDN=%s and search UDN=%s MATCH\n", udn, w.searchUdn);
          SsdpReplyOne(w.dest, devType, 0, udn, h->DescURL, age, 0, h->PowerState,
                       h->SleepPeriod, h->RegistrationState);
        } else {
          UPNP_LOG(LOG_INFO, MOD_API, "DeviceUDN=%s and search UDN=%s DID NOT match\n", udn,
                   w.searchUdn);
        }
        return;
      }
      [[fallthrough]];
    case TARGET_DEVICE_TYPE: {
      const int match = SsdpMatchType(w.searchDeviceType, devType);
      if (match == SSDP_TYPE_NO_MATCH) {
        UPNP_LOG(LOG_INFO, MOD_API, "DeviceType=%s and search devType=%s DID NOT MATCH\n",
                 devType, w.searchDeviceType != nullptr ? w.searchDeviceType : "");
        return;
      }
      UPNP_LOG(LOG_INFO, MOD_API, "DeviceType=%s and search devType=%s MATCH\n", devType,
               w.searchDeviceType);
      SsdpReplyOne(w.dest, w.searchDeviceType, 0, udn,
                   match == SSDP_TYPE_OLDER ? h->LegacyDescURL : h->DescURL, age, 1,
                   h->PowerState, h->SleepPeriod, h->RegistrationState);
      return;
    }
    default:
      return;
  }
}

void SendServiceMessage(const Walk &w, const char *udn, const char *serviceType) {
  const HandleInfo *h = w.info;
  if (w.adFlag == 1) {
    SsdpAdvertiseService(udn, serviceType, h->DescURL, w.maxAge, h->AddressFamily, h->PowerState,
                         h->SleepPeriod, h->RegistrationState);
    return;
  }
  if (w.adFlag != 0) {
    SsdpByebyeService(udn, serviceType, h->DescURL, w.maxAge, h->AddressFamily, h->PowerState,
                      h->SleepPeriod, h->RegistrationState);
    return;
  }
  const int age = h->AdvertMaxAge;
  if (w.kind == TARGET_ALL) {
    SsdpReplyService(w.dest, serviceType, udn, h->DescURL, age, h->PowerState, h->SleepPeriod,
                     h->RegistrationState);
  } else if (w.kind == TARGET_SERVICE_TYPE) {
    const int match = SsdpMatchType(w.searchServiceType, serviceType);
    const char *searched = w.searchServiceType != nullptr ? w.searchServiceType : "";
    if (match == SSDP_TYPE_NO_MATCH) {
      UPNP_LOG(LOG_INFO, MOD_API, "ServiceType=%s and search servType=%s DID NOT MATCH\n",
               searched, serviceType);
      return;
    }
    UPNP_LOG(LOG_INFO, MOD_API, "ServiceType=%s and search servType=%s MATCH\n", searched,
             serviceType);
    SsdpReplyOne(w.dest, w.searchServiceType, 0, udn,
                 match == SSDP_TYPE_OLDER ? h->LegacyDescURL : h->DescURL, age, 1,
                 h->PowerState, h->SleepPeriod, h->RegistrationState);
  }
}

void WalkServices(const Walk &w, YDOM_Node *device, const char *udn) {
  UPNP_LOG(LOG_ALL, MOD_API, "Sending service Advertisement\n");
  YDOM_Node *serviceList = ChildElement(device, "serviceList");
  if (serviceList == nullptr) return;
  YDOM_NodeList *services =
      ydomElement_getElementsByTagName(reinterpret_cast<YDOM_Element *>(serviceList), "service");
  if (services == nullptr) {
    UPNP_LOG(LOG_INFO, MOD_API, "Service not found 3\n");
    return;
  }
  for (YDOM_NodeList *s = services; s != nullptr; s = s->next) {
    YDOM_NodeList *types =
        ydomElement_getElementsByTagName(reinterpret_cast<YDOM_Element *>(s->nodeItem), "serviceType");
    if (types == nullptr) {
      UPNP_LOG(LOG_CRITICAL, MOD_API, "ServiceType not found \n");
      continue;
    }
    char serviceType[SSDP_WORK_TEXT_SIZE];
    YDOM_Node *child = ydomNode_getFirstChild(types->nodeItem);
    const char *value = child != nullptr ? ydomNode_getNodeValue(child) : nullptr;
    ydomNodeList_free(types);
    if (value == nullptr) continue;
    std::strncpy(serviceType, value, sizeof serviceType - 1);
    serviceType[sizeof serviceType - 1] = '\0';
    UPNP_LOG(LOG_INFO, MOD_API, "ServiceType = %s\n", serviceType);
    SendServiceMessage(w, udn, serviceType);
  }
  ydomNodeList_free(services);
}

void WalkPass(const Walk &w) {
  unsigned long j = 0;
  for (YDOM_NodeList *d = w.info->DeviceNodes; d != nullptr; d = d->next, ++j) {
    UPNP_LOG(LOG_ALL, MOD_API, "Entering new device list with i = %lu\n\n", j);
    YDOM_Node *device = d->nodeItem;
    char devType[SSDP_WORK_TEXT_SIZE];
    char udn[SSDP_WORK_TEXT_SIZE];
    if (!FirstElementValue(device, "deviceType", devType)) continue;
    if (!FirstElementValue(device, "UDN", udn)) {
      UPNP_LOG(LOG_CRITICAL, MOD_API, "UDN not found!\n");
      continue;
    }
    UPNP_LOG(LOG_INFO, MOD_API, "Sending UDNStr = %s \n", udn);
    SendDeviceMessages(w, devType, udn, j == 0 ? 1 : 0);
    WalkServices(w, device, udn);
  }
  UPNP_LOG(LOG_ALL, MOD_API, "Exiting new device list with i = %lu\n\n", j);
}

// The decimal number after the last ":" of text, or -1 without one.
long VersionOf(const char *text, size_t *prefixLength) {
  const char *colon = std::strrchr(text, ':');
  if (colon == nullptr) return -1;
  *prefixLength = static_cast<size_t>(colon - text) + 1;
  return std::strtol(colon + 1, nullptr, 10);
}

}  // namespace

int SsdpMatchType(const char *requested, const char *own) {
  if (requested == nullptr || own == nullptr) return SSDP_TYPE_NO_MATCH;
  size_t requestedPrefix = 0;
  size_t ownPrefix = 0;
  const long requestedVersion = VersionOf(requested, &requestedPrefix);
  const long ownVersion = VersionOf(own, &ownPrefix);
  if (requestedVersion < 0 || ownVersion < 0 || requestedPrefix != ownPrefix ||
      strncasecmp(requested, own, requestedPrefix) != 0)
    return SSDP_TYPE_NO_MATCH;
  if (requestedVersion < ownVersion) return SSDP_TYPE_OLDER;
  if (requestedVersion == ownVersion) return SSDP_TYPE_SAME;
  return SSDP_TYPE_NO_MATCH;
}

bool SsdpIsGlobalIpv6Location(const char *url) {
  if (url == nullptr) return false;
  const char *open = std::strchr(url, '[');
  if (open == nullptr) return false;
  const char *close = std::strchr(open + 1, ']');
  if (close == nullptr) return false;
  const size_t length = static_cast<size_t>(close - open - 1);
  char text[INET6_ADDRSTRLEN];
  if (length >= sizeof text) return false;
  std::memcpy(text, open + 1, length);
  text[length] = '\0';
  struct in6_addr address;
  if (inet_pton(AF_INET6, text, &address) != 1) return false;
  const bool linkLocal = address.s6_addr[0] == 0xfe && (address.s6_addr[1] & 0xc0) == 0x80;
  return !linkLocal;
}

int AdvertiseAndReply(int AdFlag, UpnpHandle handle, int kind,
                      const struct sockaddr_storage *destination, const char *searchDeviceType,
                      const char *searchUdn, const char *searchServiceType, int maxAge) {
  UPNP_LOG(LOG_ALL, MOD_API, "Inside AdvertiseAndReply with AdFlag = %d\n", AdFlag);
  HandleReadLock();
  HandleInfo *info = nullptr;
  if (GetHandleInfo(handle, &info) != HTYPE_DEVICE) {
    HandleUnlock();
    return UPNP_E_INVALID_HANDLE;
  }
  // A search reply needs somewhere to go.
  if (AdFlag == 0 && destination == nullptr) {
    HandleUnlock();
    return UPNP_E_SUCCESS;
  }
  const Walk walk{AdFlag, kind, destination, searchDeviceType, searchUdn, searchServiceType,
                  maxAge, info};
  const int passes = AdFlag == 0 ? 1 : 2;
  for (int pass = 0; pass < passes; ++pass) {
    if (pass > 0) {
      const struct timespec pause = {0, 100 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    WalkPass(walk);
  }
  UPNP_LOG(LOG_ALL, MOD_API, "Exiting AdvertiseAndReply.\n");
  HandleUnlock();
  return UPNP_E_SUCCESS;
}
