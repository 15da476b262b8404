// service_table.h - the services of a registered root device.
//
// Every device handle owns one ServiceTable (HandleInfo.ServiceTable), built
// once from its description document: every service of the root device and
// of its embedded devices, in document order, with absolute URLs.  The SOAP
// device side finds a service by its control path, the GENA device side by
// its event path or by serviceId and UDN.  Each service carries its current
// subscribers (device_subscription.h).
//
// The table has no lock of its own: every caller holds the handle lock,
// in write mode for anything that can touch a subscription list (lookups
// purge expired subscriptions).  Records returned by the lookups are valid
// only while that lock is held.
#ifndef KORVANE_GENLIB_SERVICE_TABLE_SERVICE_TABLE_H
#define KORVANE_GENLIB_SERVICE_TABLE_SERVICE_TABLE_H

#include <cstdint>

#include "api/handle_lock.h"
#include "genlib/service_table/device_subscription.h"
#include "ydom.h"

// One service element of the description that passed the build's checks.
// Owned by its table; never changes after the build except for the
// subscription fields.
struct ServiceInfo {
  DOMString serviceType;                 // owned; text of the serviceType element
  DOMString serviceId;                   // owned; text of the serviceId element
  char *SCPDURL;                         // owned (malloc); absolute, never null
  char *controlURL;                      // owned (malloc); absolute, or null
  char *eventURL;                        // owned (malloc); absolute (from eventSubURL), or null
  DOMString UDN;                         // owned; UDN of the device listing the service
  int32_t active;                        // 1 from the build; 0 makes GENA treat it as absent
  int32_t TotalSubscriptions;            // length of subscriptionList
  DeviceSubscription *subscriptionList;  // owned; newest first, or null
  ServiceInfo *next;                     // next service, or null
};

// One per device handle; zeroed before it is built.
struct ServiceTable {
  DOMString URLBase;            // owned; base the service URLs were resolved against, or null
  ServiceInfo *serviceList;     // owned; first service in description order, or null
  ServiceInfo *endServiceList;  // last service (not owning)
};

// Fills table (zeroed by the caller) from the description document node
// doc.  URLs are resolved against the description's URLBase element, or
// against defaultBase (the description's URL; may be null) when there is
// none.  Services that lack a UDN on their device, a serviceType, serviceId
// or a resolvable SCPDURL are left out; a missing or unresolvable
// controlURL or eventSubURL is logged and leaves that field null.  Element
// names are matched exactly, without namespace handling.  Returns 1 when the
// table holds at least one service, else 0.  Without a "root" element the
// table is left untouched.
int ServiceTableBuild(YDOM_Node *doc, ServiceTable *table, const char *defaultBase);

// Releases URLBase and every service with its subscriptions and queued
// events; table is empty (all fields null) afterwards.  Null is ignored.
void ServiceTableFree(ServiceTable *table) REQUIRES(HandleLock);

// Writes the table to the log at level and module, one log call per line.
void ServiceTablePrint(ServiceTable *table, int level, int module);

// First service whose serviceId and UDN equal the arguments exactly; null
// when there is none, or when table or either text is null.
ServiceInfo *ServiceTableFindById(ServiceTable *table, const char *serviceId, const char *UDN)
    REQUIRES_SHARED(HandleLock);

// First service whose eventURL (respectively controlURL) has the same
// path-and-query bytes as path (a request target; scheme, host and port play
// no part).  Null for a null table or path, a path that does not parse as a
// URI reference, or no match.  Services whose URL is null or does not parse
// are skipped.
ServiceInfo *ServiceTableFindByEventPath(ServiceTable *table, const char *path)
    REQUIRES_SHARED(HandleLock);
ServiceInfo *ServiceTableFindByControlPath(ServiceTable *table, const char *path)
    REQUIRES_SHARED(HandleLock);

// Readers of the description used by the build.
//
// The first direct child of node that is an element whose qualified name
// equals name, or null.  Deeper descendants are not searched.
YDOM_Node *DescChildElement(const char *name, YDOM_Node *node);
// A new DOM string copied from the value of element's first child when that
// child is a text node, else null (empty element, first child an element or
// a comment, or no memory).  The caller frees it with ydomFreeDOMString.
DOMString DescElementText(YDOM_Node *element);

#endif  // KORVANE_GENLIB_SERVICE_TABLE_SERVICE_TABLE_H
