// http_receive.h - one message received piece by piece.
//
// The steps of http_RecvMessage without the socket: whoever reads the bytes
// (a blocking reader with a time-out budget, or the mini server's loop that
// reads many connections without blocking) feeds them here and learns when
// the message is complete or how it failed.  The bounds of http_limits.h
// (head size, maximum content length) are applied while the bytes arrive,
// so a peer cannot make the receiver hold more than they allow.
#ifndef KORVANE_GENLIB_NET_HTTP_HTTP_RECEIVE_H
#define KORVANE_GENLIB_NET_HTTP_HTTP_RECEIVE_H

#include <cstddef>

#include "genlib/net/http/httpparser.h"

// Where a message being received stands.
enum HttpReceiveProgress {
  HTTP_RECEIVE_MORE = 0,    // more bytes are needed
  HTTP_RECEIVE_DONE = 1,    // the message is complete
  HTTP_RECEIVE_FAILED = 2,  // malformed or over a bound: see the state
};

// What the steps remember between pieces.  Zero it before the first piece.
struct HttpReceiveState {
  int ends_at_close;  // 1: the peer's close ends the message
  int result;         // on failure: UPNP_E_BAD_HTTPMSG or UPNP_E_OUTOF_BOUNDS
  int http_error;     // on failure: the status to answer with (400, 413, ...)
};

// Feeds count bytes (count > 0) to parser, which the caller initialised for
// a request or a response.  DONE when the message is complete within the
// bounds; FAILED when it is malformed (the parser's code), its head is
// larger than kHttpMaxHeadSize (400), its CONTENT-LENGTH is malformed (400)
// or its body is larger than the maximum content length (413, detected as
// soon as the length is known or the bytes exceed it); otherwise MORE.
HttpReceiveProgress HttpReceiveFeed(HttpParser *parser, HttpReceiveState *state, const char *bytes,
                                    size_t count);

// HttpReceiveFeed with limit (0: none) in place of the maximum content
// length, for the client's exchanges that allow longer answers.
HttpReceiveProgress HttpReceiveFeedLimited(HttpParser *parser, HttpReceiveState *state,
                                           const char *bytes, size_t count, size_t limit);

// The peer closed before the message was complete: DONE for a message that
// ends at the close (FAILED with 413 when it is over the maximum content
// length), FAILED with 400 otherwise.
HttpReceiveProgress HttpReceivePeerClosed(HttpParser *parser, HttpReceiveState *state);

// HttpReceivePeerClosed with limit (0: none) in place of the maximum
// content length.
HttpReceiveProgress HttpReceivePeerClosedLimited(HttpParser *parser, HttpReceiveState *state,
                                                 size_t limit);

#endif  // KORVANE_GENLIB_NET_HTTP_HTTP_RECEIVE_H
