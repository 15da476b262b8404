// ssdp_device.cc - the walk over a registered description that sends the
// advertisements, byebyes and search replies of every device and service.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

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
      // strncpy writes no terminator when the value fills all the bytes it may copy, so the next
      // line always sets the last one.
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
  // Unlike the tag-name search used elsewhere here, this looks at immediate children only, so the
  // list of an embedded device deeper in the tree is not taken for that of node itself.
  for (YDOM_Node *c = ydomNode_getFirstChild(node); c != nullptr; c = ydomNode_getNextSibling(c))
    if (ydomNode_getNodeType(c) == YDOM_ELEMENT_NODE &&
        std::strcmp(ydomNode_getNodeName(c), name) == 0)
      return c;
  return nullptr;
}

// One service element of a device, as the walk found it.
struct ServiceEntry {
  bool hasTypeElement = false;  // false: "ServiceType not found" is logged
  bool hasType = false;         // false with an element: skipped silently
  char type[SSDP_WORK_TEXT_SIZE] = "";
};

// One "device" element of the description, as the walk found it.
struct DeviceEntry {
  bool hasType = false;  // false: skipped without a log line
  bool hasUdn = false;   // false: "UDN not found!" is logged
  char type[SSDP_WORK_TEXT_SIZE] = "";
  char udn[SSDP_WORK_TEXT_SIZE] = "";
  bool hasServiceList = false;
  bool hasServices = false;  // false with a list: "Service not found 3"
  // Holds an entry even for a service without a usable type, so that WalkServices can tell the
  // case it logs from the one it passes over in silence.
  std::vector<ServiceEntry> services;
};

// Everything one walk needs, copied from the handle under the lock so that
// the sends and the pause between the passes run without it.
struct Snapshot {
  char descUrl[UPNP_LINE_SIZE] = "";
  char legacyDescUrl[UPNP_LINE_SIZE] = "";
  int advertMaxAge = 0;
  int powerState = -1;
  int sleepPeriod = -1;
  int registrationState = -1;
  int family = AF_INET;
  // In the order of DeviceNodes and including unusable devices, because WalkPass takes the entry
  // at index 0 for the root device.
  std::vector<DeviceEntry> devices;
};

// What one walk sends: the occasion and, for a search, its target.
struct Walk {
  // 1 sends alives, 0 answers a search, and any other value sends byebyes.
  int adFlag;
  int kind;
  const struct sockaddr_storage *dest;
  // The three search texts are borrowed from the caller of AdvertiseAndReply, not copied, and must
  // stay valid until it returns. They are read only when adFlag is 0.
  const char *searchDeviceType;
  const char *searchUdn;
  const char *searchServiceType;
  // Goes out with alives and byebyes. Search replies carry the snapshot's advertMaxAge instead.
  int maxAge;
  const Snapshot *info;
};

// Copies text into out (size bytes), cut to size - 1 characters.
void CopyText(char *out, size_t size, const char *text) {
  // strnlen stops at size - 1, so a longer text is not read past what will be kept. size must be
  // at least 1, or the subtraction wraps around.
  const size_t length = strnlen(text, size - 1);
  std::memcpy(out, text, length);
  out[length] = '\0';
}

// Records what it finds in flags and logs nothing, since it runs under the handle lock;
// WalkServices turns the flags into log lines or messages later. A missing list and a list without
// services stay distinguishable.
void ReadServices(YDOM_Node *device, DeviceEntry *entry) {
  YDOM_Node *serviceList = ChildElement(device, "serviceList");
  if (serviceList == nullptr) return;
  entry->hasServiceList = true;
  YDOM_NodeList *services =
      ydomElement_getElementsByTagName(reinterpret_cast<YDOM_Element *>(serviceList), "service");
  if (services == nullptr) return;
  entry->hasServices = true;
  for (YDOM_NodeList *s = services; s != nullptr; s = s->next) {
    ServiceEntry service;
    YDOM_NodeList *types = ydomElement_getElementsByTagName(
        reinterpret_cast<YDOM_Element *>(s->nodeItem), "serviceType");
    if (types != nullptr) {
      service.hasTypeElement = true;
      YDOM_Node *child = ydomNode_getFirstChild(types->nodeItem);
      const char *value = child != nullptr ? ydomNode_getNodeValue(child) : nullptr;
      if (value != nullptr) {
        service.hasType = true;
        CopyText(service.type, sizeof service.type, value);
      }
      ydomNodeList_free(types);
    }
    // push_back may throw while the node list is still held by a plain pointer, so the list is
    // freed here before the exception goes on to AdvertiseAndReply. The types list of this round
    // has already been freed.
    try {
      entry->services.push_back(service);
    } catch (...) {
      ydomNodeList_free(services);
      throw;
    }
  }
  ydomNodeList_free(services);
}

// Copies what the walk needs from a device record.  May throw
// std::bad_alloc.
void TakeSnapshot(const HandleInfo *h, Snapshot *out) REQUIRES_SHARED(HandleLock) {
  CopyText(out->descUrl, sizeof out->descUrl, h->DescURL);
  CopyText(out->legacyDescUrl, sizeof out->legacyDescUrl, h->LegacyDescURL);
  out->advertMaxAge = h->AdvertMaxAge;
  out->powerState = h->PowerState;
  out->sleepPeriod = h->SleepPeriod;
  out->registrationState = h->RegistrationState;
  out->family = h->AddressFamily;
  for (YDOM_NodeList *d = h->DeviceNodes; d != nullptr; d = d->next) {
    // The entry is added before any check, so a device without a type or UDN still keeps its
    // position. Leaving it out would move the next device to index 0 and make it the root.
    out->devices.emplace_back();
    DeviceEntry &entry = out->devices.back();
    YDOM_Node *device = d->nodeItem;
    entry.hasType = FirstElementValue(device, "deviceType", entry.type);
    // hasUdn stays false here as well, but WalkPass tests hasType first, so such a device does not
    // produce the UDN log line.
    if (!entry.hasType) continue;
    entry.hasUdn = FirstElementValue(device, "UDN", entry.udn);
    if (!entry.hasUdn) continue;
    ReadServices(device, &entry);
  }
}

// Chooses by occasion first and by search kind second. Only a search can end without a message,
// when the device does not fit the target.
void SendDeviceMessages(const Walk &w, const char *devType, const char *udn, int isRoot) {
  const Snapshot *h = w.info;
  if (w.adFlag == 1) {
    DeviceAdvertisement(devType, isRoot, udn, h->descUrl, w.maxAge, h->family, h->powerState,
                        h->sleepPeriod, h->registrationState);
    return;
  }
  if (w.adFlag != 0) {
    DeviceShutdown(devType, isRoot, udn, h->descUrl, w.maxAge, h->family, h->powerState,
                   h->sleepPeriod, h->registrationState);
    return;
  }
  const int age = h->advertMaxAge;
  switch (w.kind) {
    case TARGET_ALL:
      SsdpReplyDevice(w.dest, devType, isRoot, udn, h->descUrl, age, h->powerState, h->sleepPeriod,
                      h->registrationState);
      return;
    case TARGET_ROOT_DEVICE:
      if (isRoot)
        SsdpReplyOne(w.dest, devType, 1, udn, h->descUrl, age, 0, h->powerState, h->sleepPeriod,
                     h->registrationState);
      return;
    case TARGET_UDN:
      // A search UDN that is given decides the case alone, compared without regard to letter case.
      // A null or empty one falls through and the device is matched by its type.
      if (w.searchUdn != nullptr && w.searchUdn[0] != '\0') {
        if (strcasecmp(w.searchUdn, udn) == 0) {
          UPNP_LOG(LOG_INFO, MOD_API, "DeviceUDN=%s and search UDN=%s MATCH\n", udn, w.searchUdn);
          SsdpReplyOne(w.dest, devType, 0, udn, h->descUrl, age, 0, h->powerState, h->sleepPeriod,
                       h->registrationState);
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
        UPNP_LOG(LOG_INFO, MOD_API, "DeviceType=%s and search devType=%s DID NOT MATCH\n", devType,
                 w.searchDeviceType != nullptr ? w.searchDeviceType : "");
        return;
      }
      // searchDeviceType needs no null check from here on, because SsdpMatchType reports no match
      // for a null argument.
      UPNP_LOG(LOG_INFO, MOD_API, "DeviceType=%s and search devType=%s MATCH\n", devType,
               w.searchDeviceType);
      // The reply repeats the type that was asked for, not the device's own. If the search names
      // version 1 and the device is version 2, the match is SSDP_TYPE_OLDER, and the answer names
      // version 1 and points to legacyDescUrl.
      SsdpReplyOne(w.dest, w.searchDeviceType, 0, udn,
                   match == SSDP_TYPE_OLDER ? h->legacyDescUrl : h->descUrl, age, 1, h->powerState,
                   h->sleepPeriod, h->registrationState);
      return;
    }
    // A service type search ends up here: the device itself stays silent and SendServiceMessage
    // answers for its services.
    default:
      return;
  }
}

// Follows the same choice by occasion as SendDeviceMessages. Of the searches, only those for
// everything or for a service type get an answer here; a root device, UDN or device type search is
// answered at device level alone.
void SendServiceMessage(const Walk &w, const char *udn, const char *serviceType) {
  const Snapshot *h = w.info;
  if (w.adFlag == 1) {
    SsdpAdvertiseService(udn, serviceType, h->descUrl, w.maxAge, h->family, h->powerState,
                         h->sleepPeriod, h->registrationState);
    return;
  }
  if (w.adFlag != 0) {
    SsdpByebyeService(udn, serviceType, h->descUrl, w.maxAge, h->family, h->powerState,
                      h->sleepPeriod, h->registrationState);
    return;
  }
  const int age = h->advertMaxAge;
  if (w.kind == TARGET_ALL) {
    SsdpReplyService(w.dest, serviceType, udn, h->descUrl, age, h->powerState, h->sleepPeriod,
                     h->registrationState);
  } else if (w.kind == TARGET_SERVICE_TYPE) {
    const int match = SsdpMatchType(w.searchServiceType, serviceType);
    // The search text may be null, and both log lines below print it with %s, so an empty text
    // stands in.
    const char *searched = w.searchServiceType != nullptr ? w.searchServiceType : "";
    if (match == SSDP_TYPE_NO_MATCH) {
      UPNP_LOG(LOG_INFO, MOD_API, "ServiceType=%s and search servType=%s DID NOT MATCH\n", searched,
               serviceType);
      return;
    }
    UPNP_LOG(LOG_INFO, MOD_API, "ServiceType=%s and search servType=%s MATCH\n", searched,
             serviceType);
    SsdpReplyOne(w.dest, w.searchServiceType, 0, udn,
                 match == SSDP_TYPE_OLDER ? h->legacyDescUrl : h->descUrl, age, 1, h->powerState,
                 h->sleepPeriod, h->registrationState);
  }
}

void WalkServices(const Walk &w, const DeviceEntry &device) {
  UPNP_LOG(LOG_ALL, MOD_API, "Sending service Advertisement\n");
  if (!device.hasServiceList) return;
  if (!device.hasServices) {
    UPNP_LOG(LOG_INFO, MOD_API, "Service not found 3\n");
    return;
  }
  for (const ServiceEntry &service : device.services) {
    if (!service.hasTypeElement) {
      UPNP_LOG(LOG_CRITICAL, MOD_API, "ServiceType not found \n");
      continue;
    }
    if (!service.hasType) continue;
    UPNP_LOG(LOG_INFO, MOD_API, "ServiceType = %s\n", service.type);
    SendServiceMessage(w, device.udn, service.type);
  }
}

void WalkPass(const Walk &w) {
  unsigned long j = 0;
  for (const DeviceEntry &device : w.info->devices) {
    UPNP_LOG(LOG_ALL, MOD_API, "Entering new device list with i = %lu\n\n", j);
    // The root is known by position alone. If the first device is skipped below, no other device
    // is announced as root in its place.
    const int isRoot = j == 0 ? 1 : 0;
    ++j;
    if (!device.hasType) continue;
    if (!device.hasUdn) {
      UPNP_LOG(LOG_CRITICAL, MOD_API, "UDN not found!\n");
      continue;
    }
    UPNP_LOG(LOG_INFO, MOD_API, "Sending UDNStr = %s \n", device.udn);
    SendDeviceMessages(w, device.type, device.udn, isRoot);
    WalkServices(w, device);
  }
  UPNP_LOG(LOG_ALL, MOD_API, "Exiting new device list with i = %lu\n\n", j);
}

void DefaultPassPause() {
  // 100,000,000 nanoseconds, which is 100 ms. The result of nanosleep is ignored, so a signal
  // merely shortens the pause.
  const struct timespec pause = {0, 100 * 1000 * 1000};
  nanosleep(&pause, nullptr);
}

// Atomic because SsdpSetPassPause may swap the function while a walk on another thread is about to
// call it.
std::atomic<SsdpPassPauseFunction> g_passPause{DefaultPassPause};

// The decimal number after the last ":" of text, or -1 without one.
long VersionOf(const char *text, size_t *prefixLength) {
  // For "a:b:12" the last colon is at index 3, giving a prefix length of 4, colon included, and
  // version 12. Without a colon prefixLength is left untouched. Text without digits after the
  // colon counts as version 0.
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
  // Equal prefix lengths are required first, so comparing requestedPrefix characters covers both
  // prefixes completely. The comparison ignores letter case.
  if (requestedVersion < 0 || ownVersion < 0 || requestedPrefix != ownPrefix ||
      strncasecmp(requested, own, requestedPrefix) != 0)
    return SSDP_TYPE_NO_MATCH;
  // A device serves requests for versions up to its own: with own version 3, a request for 2 is
  // OLDER, 3 is SAME and 4 is no match.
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
  // Equality is refused too, because the copy needs one byte for its terminator.
  if (length >= sizeof text) return false;
  std::memcpy(text, open + 1, length);
  text[length] = '\0';
  struct in6_addr address;
  if (inet_pton(AF_INET6, text, &address) != 1) return false;
  // Tests for fe80::/10: the first byte is 0xfe and the top two bits of the second are 10. So fe80
  // and febf are link-local, while fec0 is not, as 0xc0 & 0xc0 gives 0xc0.
  const bool linkLocal = address.s6_addr[0] == 0xfe && (address.s6_addr[1] & 0xc0) == 0x80;
  return !linkLocal;
}

void SsdpSetPassPause(SsdpPassPauseFunction pause) {
  g_passPause.store(pause != nullptr ? pause : DefaultPassPause);
}

// Checks the handle, begins the walk and copies the description under the read lock, then sends
// from the copy with the lock released. Results of the individual sends are not collected, so
// UPNP_E_SUCCESS does not mean that every message went out.
int AdvertiseAndReply(int AdFlag, UpnpHandle handle, int kind,
                      const struct sockaddr_storage *destination, const char *searchDeviceType,
                      const char *searchUdn, const char *searchServiceType, int maxAge) {
  UPNP_LOG(LOG_ALL, MOD_API, "Inside AdvertiseAndReply with AdFlag = %d\n", AdFlag);
  // Byebyes are what unregistration sends after the last alive walk; every
  // other walk counts as announcing the device and is refused once the
  // device is being withdrawn.
  const bool announces = AdFlag == 0 || AdFlag == 1;
  Snapshot snapshot;
  HandleReadGuard lock;
  HandleInfo *info = nullptr;
  if (GetHandleInfo(handle, &info) != HTYPE_DEVICE) return UPNP_E_INVALID_HANDLE;
  // A search reply needs somewhere to go.
  if (AdFlag == 0 && destination == nullptr) return UPNP_E_SUCCESS;
  // Done under the same lock as the handle check and after the other early returns. Once this
  // succeeds, every way out must call SsdpWalkEnd exactly once.
  if (announces && !SsdpWalkBegin(handle)) return UPNP_E_INVALID_HANDLE;
  try {
    TakeSnapshot(info, &snapshot);
  } catch (const std::bad_alloc &) {
    // The lock is given up before SsdpWalkEnd, the same order as on the normal path.
    lock.Unlock();
    if (announces) SsdpWalkEnd(handle);
    return UPNP_E_OUTOF_MEMORY;
  }
  lock.Unlock();

  const Walk walk{AdFlag, kind,     destination, searchDeviceType, searchUdn, searchServiceType,
                  maxAge, &snapshot};
  // Search replies go out once; alives and byebyes are sent in two passes with a pause between
  // them.
  const int passes = AdFlag == 0 ? 1 : 2;
  for (int pass = 0; pass < passes; ++pass) {
    if (pass > 0) {
      // Runs without the handle lock, so the device can be unregistered during the pause; hence
      // the check that follows.
      g_passPause.load()();
      // Unregistered meanwhile: its byebyes must be the last word.
      if (announces && SsdpWalkWithdrawn(handle)) break;
    }
    WalkPass(walk);
  }
  if (announces) SsdpWalkEnd(handle);
  UPNP_LOG(LOG_ALL, MOD_API, "Exiting AdvertiseAndReply.\n");
  return UPNP_E_SUCCESS;
}
