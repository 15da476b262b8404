// gena_exchange.h - the SUBSCRIBE exchanges of the control point, with a
// connect that does not wait for the kernel's SYN back-off.
//
// A lost SYN (or SYN-ACK) is sent again after 1, then 3, then 7 seconds: on
// a lossy link a renewal can spend most of a short grant connecting.
// GenaExchange starts a fresh connection attempt every
// GENA_CONNECT_REATTEMPT_MS while none has completed (at most
// GENA_CONNECT_ATTEMPTS at once), takes the first that completes and closes
// the others; the request and its answer then follow on that connection,
// all within the one budget.
//
// Threads: any; no lock held (it sleeps in poll).
#ifndef KORVANE_GENA_GENA_EXCHANGE_H
#define KORVANE_GENA_GENA_EXCHANGE_H

#include <cstddef>

#include "genlib/net/http/httpparser.h"
#include "genlib/net/uri/uri.h"

constexpr int GENA_CONNECT_REATTEMPT_MS = 1000;
constexpr int GENA_CONNECT_ATTEMPTS = 8;

// As HttpExchangeRequest: connects to destination
// (its address, already resolved), sends request[0, length), receives the
// response to request_method into response, all within timeout_secs (0: no
// limit).  UPNP_E_SUCCESS or the failure (UPNP_E_SOCKET_CONNECT when no
// attempt connected: every one refused, or the budget ran out first;
// UPNP_E_SOCKET_ERROR; the send's or the receive's result).  response is
// initialised on every path; the caller destroys response->msg.
int GenaExchange(const ParsedUri *destination, const char *request, size_t length,
                 int request_method, int timeout_secs, HttpParser *response);

#endif  // KORVANE_GENA_GENA_EXCHANGE_H
