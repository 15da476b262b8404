// ssdp_ctrlpt.h - the control point side of discovery: searches.
//
// SearchByTarget sends an M-SEARCH and remembers the search in the client's
// PendingSearches list until its time is up; the answers and advertisements
// that SSDP reception hands to SsdpHandleCtrlptMessage (ssdp_handlers.h)
// reach the client's callback.
#ifndef KORVANE_SSDP_SSDP_CTRLPT_H
#define KORVANE_SSDP_SSDP_CTRLPT_H

// Sends a search for target with the given MX (seconds) and registers it for
// the client; the results (UPNP_EV_SEARCH_RESULT) and the end of the search
// (UPNP_EV_SEARCH_TIMEOUT) arrive later with cookie.  Runs on the caller's
// thread; the caller holds no lock.  Returns 1 when the search was started
// and sent, else UPNP_E_INVALID_PARAM, UPNP_E_INTERNAL_ERROR or
// UPNP_E_BUFFER_TOO_SMALL.
int SearchByTarget(int mx, const char *target, void *cookie);

#endif  // KORVANE_SSDP_SSDP_CTRLPT_H
