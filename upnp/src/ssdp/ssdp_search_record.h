// ssdp_search_record.h - one running search of the control point.
//
// The client's HandleInfo.PendingSearches list holds one record per search
// that has been sent and whose time is not yet up.  Records are made by the
// search, and released (target text first, then the record) when the
// search's timer fires or when the client unregisters, always under the
// handle lock.
#ifndef KORVANE_SSDP_SSDP_SEARCH_RECORD_H
#define KORVANE_SSDP_SSDP_SEARCH_RECORD_H

#include <cstdint>

struct SsdpSearchRecord {
  int32_t timeoutEventId;  // id of the timer job that ends the search
  char *searchTarget;      // owned (malloc'ed) copy of the ST text
  void *cookie;            // the application's pointer for results and time-out
  int32_t targetKind;      // kind of the search target
};

#endif  // KORVANE_SSDP_SSDP_SEARCH_RECORD_H
