// http_limits.h - bounds on what a peer can make the HTTP layer hold.
#ifndef KORVANE_GENLIB_NET_HTTP_HTTP_LIMITS_H
#define KORVANE_GENLIB_NET_HTTP_HTTP_LIMITS_H

#include <cstddef>

#include "genlib/net/http/httpparser.h"

// Largest message head (start line and headers) accepted from a peer.  A
// longer head fails the message as malformed (status 400).
constexpr size_t kHttpMaxHeadSize = 65536;

// Largest single chunk a streamed download buffers before it can be handed
// out.  A larger chunk fails the download.
constexpr size_t kHttpMaxStreamChunk = 32u * 1024u * 1024u;

// Chunk framing that may still sit in the raw buffer while a chunked body
// arrives (a size line and its CRLF); tolerated on top of a body limit.
constexpr size_t kHttpChunkFramingSlack = 4096;

// Largest body of a response to a SOAP control request
// (HttpExchangeRequestLimited).  The library's MaxContentLength bounds what
// peers send to its servers and must not cut these answers: a
// ContentDirectory Browse result runs to hundreds of KB.  4 MiB holds
// thousands of DIDL-Lite items while bounding what a hostile device can make
// a control point hold (the parsed document of a response costs several
// times its text); a larger maximum content length raises it
// (HttpSoapResponseLimit).  A longer body fails the exchange with
// UPNP_E_OUTOF_BOUNDS (code 413).
constexpr size_t kHttpMaxClientResponseBody = 4u * 1024u * 1024u;

// The library's maximum content length now (0: no limit).
size_t HttpMaxContentLength();

// The bound of a body the library receives while the maximum content
// length is 0: the most the server's intake holds for all the requests it
// reads at once.  "No limit" must not let a peer (an endless description, a
// body without length that never ends) grow a download until memory runs
// out.
constexpr size_t kHttpLargestBody = 32u * 1024u * 1024u;

// The limit of a body the library receives as a client (downloads, GENA
// answers, the answer to a streamed POST): the maximum content length, or
// kHttpLargestBody when it is 0.
size_t HttpClientBodyLimit();

// The limit of the answer to a SOAP control request: the larger of
// kHttpMaxClientResponseBody and HttpClientBodyLimit(), so that an
// application's larger maximum content length is honoured.
size_t HttpSoapResponseLimit();

// 1 when the parser holds a CONTENT-LENGTH body whose length header was
// malformed (the parser then waits for a body it can never complete).
inline bool HttpHasBadContentLength(const HttpParser *parser) {
  return parser->stage == STAGE_ENTITY && parser->entity_mode == ENTITY_BY_LENGTH &&
         parser->content_length == static_cast<size_t>(-1);
}

#endif  // KORVANE_GENLIB_NET_HTTP_HTTP_LIMITS_H
