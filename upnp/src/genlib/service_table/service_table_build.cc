// service_table_build.cc - building, releasing and printing the table.
#include <cstdlib>
#include <cstring>

#include "api/upnpdebug.h"
#include "genlib/net/uri/uri.h"
#include "genlib/service_table/service_table.h"

// Turns a description document into the chain of ServiceInfo records a ServiceTable holds, and
// releases and logs that chain. ServiceTableBuild picks the base URL and passes each device
// element to BuildDeviceServices, which allocates a zeroed record per service element and has
// FillService copy texts and resolve URLs into it. Rejected records are released at once; the
// others are linked through next, and each device's chain is appended at endServiceList. One
// release routine serves half-filled and complete records alike, which depends on the zeroed
// allocation.
YDOM_Node *DescChildElement(const char *name, YDOM_Node *node) {
  if (name == nullptr || node == nullptr) return nullptr;
  for (YDOM_Node *child = ydomNode_getFirstChild(node); child != nullptr;
       child = ydomNode_getNextSibling(child)) {
    if (ydomNode_getNodeType(child) != YDOM_ELEMENT_NODE) continue;
    const char *childName = ydomNode_getNodeName(child);
    if (childName != nullptr && std::strcmp(childName, name) == 0) return child;
  }
  return nullptr;
}

DOMString DescElementText(YDOM_Node *element) {
  if (element == nullptr) return nullptr;
  YDOM_Node *first = ydomNode_getFirstChild(element);
  if (first == nullptr || ydomNode_getNodeType(first) != YDOM_TEXT_NODE) return nullptr;
  const char *value = ydomNode_getNodeValue(first);
  if (value == nullptr) return nullptr;
  return ydomCloneDOMString(value);
}

namespace {

// Releases one service and everything it owns (not the services behind it).
void FreeServiceInfo(ServiceInfo *service) {
  // A record rejected by FillService arrives here with some fields still null, so every release
  // below has to accept null.
  ydomFreeDOMString(service->serviceType);
  ydomFreeDOMString(service->serviceId);
  ydomFreeDOMString(service->UDN);
  std::free(service->SCPDURL);
  std::free(service->controlURL);
  std::free(service->eventURL);
  SubscriptionListRelease(service->subscriptionList);
  std::free(service);
}

void FreeServiceChain(ServiceInfo *first) {
  while (first != nullptr) {
    // The successor is read first, because the record that holds it is gone after the release.
    ServiceInfo *next = first->next;
    FreeServiceInfo(first);
    first = next;
  }
}

// The text of the child element name of parent resolved against base, or
// null when the element is missing, empty or does not resolve.
char *ResolvedChildUrl(const char *name, YDOM_Node *parent, const char *base) {
  // A missing child needs no check of its own: DescChildElement returns null and DescElementText
  // passes it on.
  DOMString text = DescElementText(DescChildElement(name, parent));
  if (text == nullptr) return nullptr;
  char *resolved = ResolveRelativeUrl(base, text);
  ydomFreeDOMString(text);
  return resolved;
}

// Fills service from its service element.  false when a required part
// (serviceType, serviceId, SCPDURL, or a copy of the UDN) is missing.
bool FillService(ServiceInfo *service, YDOM_Node *element, const char *udn, const char *base) {
  // Each service gets its own copy of the UDN, because FreeServiceInfo frees it per record and
  // BuildDeviceServices frees udn itself.
  service->UDN = ydomCloneDOMString(udn);
  service->serviceType = DescElementText(DescChildElement("serviceType", element));
  service->serviceId = DescElementText(DescChildElement("serviceId", element));
  service->SCPDURL = ResolvedChildUrl("SCPDURL", element, base);
  // On failure, whatever was obtained stays in service; the caller releases it with
  // FreeServiceInfo.
  if (service->UDN == nullptr || service->serviceType == nullptr || service->serviceId == nullptr ||
      service->SCPDURL == nullptr)
    return false;
  // From here on nothing rejects the service. Without a control URL it stays in the table and only
  // lookups by control path pass over it.
  service->controlURL = ResolvedChildUrl("controlURL", element, base);
  if (service->controlURL == nullptr) {
    UPNP_LOG(LOG_INFO, MOD_GENA, "BAD OR MISSING CONTROL URL");
    UPNP_LOG(LOG_INFO, MOD_GENA, "CONTROL URL SET TO NULL IN SERVICE INFO");
  }
  service->eventURL = ResolvedChildUrl("eventSubURL", element, base);
  if (service->eventURL == nullptr) {
    UPNP_LOG(LOG_INFO, MOD_GENA, "BAD OR MISSING EVENT URL");
    UPNP_LOG(LOG_INFO, MOD_GENA, "EVENT URL SET TO NULL IN SERVICE INFO");
  }
  return true;
}

// Builds the services of one device element into a chain; *last receives
// its tail.  Null when the device yields none.
ServiceInfo *BuildDeviceServices(YDOM_Node *device, const char *base, ServiceInfo **last) {
  *last = nullptr;
  // Only direct children are searched, so the UDN of an embedded device is not mistaken for this
  // device's own.
  YDOM_Node *udnElement = DescChildElement("UDN", device);
  YDOM_Node *serviceList = DescChildElement("serviceList", device);
  if (udnElement == nullptr || serviceList == nullptr) return nullptr;
  DOMString udn = DescElementText(udnElement);
  // The search starts at this device's serviceList, not at the device, which keeps the services of
  // embedded devices out of this chain.
  YDOM_NodeList *services =
      ydomElement_getElementsByTagName(reinterpret_cast<YDOM_Element *>(serviceList), "service");
  ServiceInfo *head = nullptr;
  ServiceInfo *tail = nullptr;
  for (YDOM_NodeList *item = services; item != nullptr; item = item->next) {
    // Zeroed memory lets the record be released at any stage of filling, and its null next already
    // ends the chain.
    auto *service = static_cast<ServiceInfo *>(std::calloc(1, sizeof(ServiceInfo)));
    if (service == nullptr) {
      // Running out of memory discards the services gathered for this device only;
      // ServiceTableBuild sees null and goes on to the next device.
      FreeServiceChain(head);
      head = tail = nullptr;
      break;
    }
    service->active = 1;
    // A device without UDN text fails every service through FillService.
    if (udn == nullptr || !FillService(service, item->nodeItem, udn, base)) {
      // The record is not linked yet, so the chain is unaffected: if the second of three services
      // is rejected, the first links to the third.
      FreeServiceInfo(service);
      continue;
    }
    if (tail == nullptr)
      head = service;
    else
      tail->next = service;
    tail = service;
  }
  ydomNodeList_free(services);
  ydomFreeDOMString(udn);
  *last = tail;
  return head;
}

}  // namespace

int ServiceTableBuild(YDOM_Node *doc, ServiceTable *table, const char *defaultBase) {
  if (doc == nullptr || table == nullptr) return 0;
  YDOM_Node *root = DescChildElement("root", doc);
  if (root == nullptr) return 0;
  YDOM_Node *urlBase = DescChildElement("URLBase", root);
  // The presence of the element decides, not its text: an empty URLBase element gives a null base,
  // and defaultBase is not consulted.
  if (urlBase != nullptr)
    table->URLBase = DescElementText(urlBase);
  else
    table->URLBase = ydomCloneDOMString(defaultBase != nullptr ? defaultBase : "");
  // The tag search covers all descendants of root in document order, so embedded devices are found
  // without recursion.
  YDOM_NodeList *devices =
      ydomElement_getElementsByTagName(reinterpret_cast<YDOM_Element *>(root), "device");
  for (YDOM_NodeList *item = devices; item != nullptr; item = item->next) {
    ServiceInfo *last = nullptr;
    ServiceInfo *first = BuildDeviceServices(item->nodeItem, table->URLBase, &last);
    // last is null here and must not overwrite endServiceList.
    if (first == nullptr) continue;
    // Whole chains are joined: if one device yields A and B and the next yields C, the list
    // becomes A, B, C and endServiceList moves from B to C.
    if (table->serviceList == nullptr)
      table->serviceList = first;
    else
      table->endServiceList->next = first;
    table->endServiceList = last;
  }
  ydomNodeList_free(devices);
  return table->serviceList != nullptr ? 1 : 0;
}

void ServiceTableFree(ServiceTable *table) {
  if (table == nullptr) return;
  ydomFreeDOMString(table->URLBase);
  table->URLBase = nullptr;
  FreeServiceChain(table->serviceList);
  // Null fields restore the zeroed state that ServiceTableBuild expects.
  table->serviceList = nullptr;
  table->endServiceList = nullptr;
}

void ServiceTablePrint(ServiceTable *table, int level, int module) {
  if (table == nullptr) return;
  // A null text must not reach a %s conversion, so the base gets a substitute and the service
  // texts below are tested first.
  UPNP_LOG(level, module, "URL_BASE: %s\n", table->URLBase != nullptr ? table->URLBase : "(null)");
  UPNP_LOG(level, module, "Services: \n");
  for (ServiceInfo *s = table->serviceList; s != nullptr; s = s->next) {
    if (s->serviceType != nullptr) UPNP_LOG(level, module, "serviceType: %s\n", s->serviceType);
    if (s->serviceId != nullptr) UPNP_LOG(level, module, "serviceId: %s\n", s->serviceId);
    if (s->SCPDURL != nullptr) UPNP_LOG(level, module, "SCPDURL: %s\n", s->SCPDURL);
    if (s->controlURL != nullptr) UPNP_LOG(level, module, "controlURL: %s\n", s->controlURL);
    if (s->eventURL != nullptr) UPNP_LOG(level, module, "eventURL: %s\n", s->eventURL);
    if (s->UDN != nullptr) UPNP_LOG(level, module, "UDN: %s\n\n", s->UDN);
    if (s->active)
      UPNP_LOG(level, module, "Service is active\n");
    else
      UPNP_LOG(level, module, "Service is inactive\n");
  }
}
