// service_table.h - the services of a registered root device.
//
// Every device handle owns one ServiceTable (HandleInfo.ServiceTable), built
// from its description document and read by the SOAP and GENA device sides.
// The table has no lock of its own: every user holds the handle lock.
//
// Placeholder: only the table record is declared here so far, so that the
// handle record can hold it; the service records and the operations that
// build, search and print the table join it with the service-table module.
#ifndef KORVANE_GENLIB_SERVICE_TABLE_SERVICE_TABLE_H
#define KORVANE_GENLIB_SERVICE_TABLE_SERVICE_TABLE_H

#include "ydom.h"

struct ServiceInfo;

// One per device handle; zeroed before it is built.
struct ServiceTable {
  DOMString URLBase;            // owned; base the service URLs were resolved against, or null
  ServiceInfo *serviceList;     // owned; first service in description order, or null
  ServiceInfo *endServiceList;  // last service (not owning)
};

#endif  // KORVANE_GENLIB_SERVICE_TABLE_SERVICE_TABLE_H
