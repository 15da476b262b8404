// http_header_index.h - the parser's lookup index of a message's headers,
// and what they cost.
//
// A message keeps its headers in a list, in order of first appearance; the
// index beside it finds a header by id (a table by id) or by name ignoring
// ASCII case (an open-addressing hash table of the lower-cased names) in
// constant time, so that a head of n headers is parsed in time linear in n.
// It also keeps the count of distinct headers, which the parser bounds
// (kHttpMaxHeaders), and the bytes of memory they occupy, which the
// receivers count against what a peer may make them hold.
//
// Only the parser adds headers (HttpHeaderIndexReserve, then the list, then
// HttpHeaderIndexInsert); HttpMessageDestroy frees the index.  Names in one
// message are distinct ignoring case (repeated headers are joined), so a
// lookup has at most one answer.  The index belongs to its message's thread.
#ifndef KORVANE_GENLIB_NET_HTTP_HTTP_HEADER_INDEX_H
#define KORVANE_GENLIB_NET_HTTP_HTTP_HEADER_INDEX_H

#include <cstddef>

#include "genlib/net/http/httpparser.h"

// Most distinct headers in one message (trailers of a chunked body
// included).  A message with more fails as malformed (400).  Requests of
// browsers and UPnP peers carry a few dozen at most.
constexpr size_t kHttpMaxHeaders = 100;

// Bookkeeping cost of one heap block beside its bytes (the allocator's
// header and rounding), used in the held-bytes figures.
constexpr size_t kHttpAllocOverhead = 16;

// Makes room for one more header.  False when memory runs out (the index is
// unchanged).
bool HttpHeaderIndexReserve(HttpMessage *msg);

// Enters header (already at the tail of msg's list, its name and id set)
// into the index and adds its cost.  Needs a successful Reserve first.
void HttpHeaderIndexInsert(HttpMessage *msg, HttpHeader *header);

// The header with id, or null.
HttpHeader *HttpHeaderIndexFindId(const HttpMessage *msg, int id);

// The header whose name equals name[0, length) ignoring ASCII case, or null.
HttpHeader *HttpHeaderIndexFindName(const HttpMessage *msg, const char *name, size_t length);

// Distinct headers of msg.
size_t HttpHeaderIndexCount(const HttpMessage *msg);

// Adds delta (positive or negative) to the bytes counted for msg's headers:
// a header value grew.
void HttpHeaderIndexAddBytes(HttpMessage *msg, long long delta);

// Bytes the headers and the index occupy now.
size_t HttpHeaderIndexBytes(const HttpMessage *msg);

// Frees the index (not the headers); msg->header_index becomes null.
void HttpHeaderIndexFree(HttpMessage *msg);

#endif  // KORVANE_GENLIB_NET_HTTP_HTTP_HEADER_INDEX_H
