// ssdp_ctrlpt.h - the control point side of discovery: searches, their
// time-outs and the delivery of their results.
//
// SearchByTarget sends an M-SEARCH and remembers the search in the client's
// PendingSearches list (one SsdpSearchRecord, ssdp_search_record.h) until a
// timer job, SsdpSearchTimeoutJob, ends it after MX seconds.  The answers
// and advertisements that SSDP reception hands to SsdpHandleCtrlptMessage
// (ssdp_handlers.h) reach the client's callback: advertisements at once on
// the receiving thread, each search result as a SsdpDeliverSearchResult job
// of RecvThreadPool.
//
// Locking: PendingSearches changes only under HandleLock held for writing;
// no lock is held while a datagram is sent, while SearchByTarget sleeps or
// while the application's callback runs.
#ifndef KORVANE_SSDP_SSDP_CTRLPT_H
#define KORVANE_SSDP_SSDP_CTRLPT_H

#include <cstddef>

#include "upnp.h"

// Bounds of the MX value a search is sent with, seconds.
constexpr int SSDP_SEARCH_MIN_MX = 2;
constexpr int SSDP_SEARCH_MAX_MX = 80;
// Size of the buffer a search request is composed in.
constexpr size_t SSDP_SEARCH_REQUEST_SIZE = 2500;
// Longest wait for the request socket to become writable, milliseconds.
constexpr int SSDP_SEARCH_WRITABLE_WAIT_MS = 5000;

// Sends a search for target with the given MX (seconds, clamped to 2..80)
// and registers it for the client; the results (UPNP_EV_SEARCH_RESULT) and
// the end of the search (UPNP_EV_SEARCH_TIMEOUT, MX seconds later) arrive
// with cookie.  The request goes out twice, 100 ms apart, so the call takes
// about 200 ms.  Runs on the caller's thread; the caller holds no lock.
// Returns 1 when the search was started and sent (or registered while there
// is no request socket to send it from); UPNP_E_INVALID_PARAM for a target
// of no known kind; UPNP_E_INTERNAL_ERROR without a client, when the timer
// refuses the time-out or the socket does not become writable (the search
// then stays pending and still ends with its time-out);
// UPNP_E_BUFFER_TOO_SMALL for a request too long to compose;
// UPNP_E_OUTOF_MEMORY when the search's records cannot be allocated (then
// nothing is registered).
int SearchByTarget(int mx, const char *target, void *cookie);

// Composes an M-SEARCH request into buffer (size bytes, always terminated
// on success): the request line, HOST (the IPv4 group for AF_INET, the
// link-local IPv6 group for AF_INET6), MAN, MX when mx > 0, ST when target
// is not null, and the empty line.  Returns 0; UPNP_E_INVALID_ARGUMENT for
// another family; UPNP_E_INTERNAL_ERROR when the request line does not fit
// buffer or a line is longer than 299 characters; UPNP_E_BUFFER_TOO_SMALL
// when a line would make the text and its terminator reach size bytes.
int SsdpBuildSearchRequest(char *buffer, size_t size, int mx, const char *target, int family);

// Timer job that ends a search: arg is a heap int (malloc) holding the
// timer id of the search.  Removes the search from PendingSearches and
// reports UPNP_EV_SEARCH_TIMEOUT with its cookie; frees arg.
void SsdpSearchTimeoutJob(void *arg);

// One search result on its way to the application (job record, malloc).
struct SsdpSearchResultRecord {
  DiscoveryRecord param;       // copy of the result
  void *cookie;                // the search's cookie
  UpnpEventCallback callback;  // the client's callback
};

// RecvThreadPool job: reports one search result (UPNP_EV_SEARCH_RESULT)
// and frees the record.
void SsdpDeliverSearchResult(void *record);

#endif  // KORVANE_SSDP_SSDP_CTRLPT_H
