// http_busy.h - the answers a server gives when it cannot serve a request
// now: "408 Request Timeout" (the request did not arrive in time) and "503
// Service Unavailable" (no room for the connection; this library's server
// adds "Retry-After: 1").
//
// The client side gives them result codes of their own instead of the
// generic refusal of their caller (HttpBusyResult), and tries a 503 once
// more after the wait its Retry-After names, when that wait fits the call's
// budget (HttpExchangeWithBusyRetry).
//
// Threads: any; nothing here locks.  The retry sleeps: call it with no lock
// held.
#ifndef KORVANE_GENLIB_NET_HTTP_HTTP_BUSY_H
#define KORVANE_GENLIB_NET_HTTP_HTTP_BUSY_H

#include <functional>

#include "genlib/net/http/httpparser.h"

// Longest Retry-After waited for, in seconds.
constexpr int kHttpMaxRetryAfter = 10;

// The result code of a response status: UPNP_E_TIMEDOUT for 408,
// UPNP_E_OUTOF_SOCKET for 503, fallback for any other status.
int HttpBusyResult(int status, int fallback);

// The wait in seconds that a 503 response names in its Retry-After header
// (delta-seconds, 0 to kHttpMaxRetryAfter); -1 for another status, no
// Retry-After, an HTTP-date or a longer wait.
int HttpRetryAfterSeconds(HttpMessage *response);

// Runs exchange(budget, response), which fills *response on every path.
// When it succeeds with a 503 whose Retry-After (HttpRetryAfterSeconds)
// still leaves at least one second of budgetSeconds (0: no limit) after the
// wait, releases that answer, waits, and runs exchange once more with what
// is left of the budget.  Returns the last exchange's result; *response
// holds its answer.
int HttpExchangeWithBusyRetry(int budgetSeconds, HttpParser *response,
                              const std::function<int(int, HttpParser *)> &exchange);

#endif  // KORVANE_GENLIB_NET_HTTP_HTTP_BUSY_H
