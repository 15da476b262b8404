// http_parse_outcome.h - what a parse of an HTTP message produced, for
// comparing parses of the same bytes (whole, and fed in pieces): the parser
// tests and the parser fuzz targets (fuzz/).
#ifndef KORVANE_TESTS_COMMON_HTTP_PARSE_OUTCOME_H
#define KORVANE_TESTS_COMMON_HTTP_PARSE_OUTCOME_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "genlib/net/http/httpparser.h"

// Everything the caller of the parser can observe after a parse.
struct ParseOutcome {
  ParseStatus status = PS_NEED_MORE;
  int http_error_code = 0;  // of a failed parse only
  int method = -1;
  int status_code = 0;
  int major = 0, minor = 0;
  std::string status_text;
  std::string path_query;
  std::vector<std::pair<std::string, std::string>> headers;  // name and value, in order
  std::vector<int> header_ids;
  std::string entity;  // the bytes held (the discarded ones not counted)
  int notify_without_length = 0;
  // The parser's own rules held: every header value terminated, the entity
  // inside the raw bytes, the cursor within them.
  bool consistent = true;

  bool operator==(const ParseOutcome &o) const {
    return status == o.status && http_error_code == o.http_error_code && method == o.method &&
           status_code == o.status_code && major == o.major && minor == o.minor &&
           status_text == o.status_text && path_query == o.path_query && headers == o.headers &&
           header_ids == o.header_ids && entity == o.entity &&
           notify_without_length == o.notify_without_length && consistent == o.consistent;
  }
  bool operator!=(const ParseOutcome &o) const { return !(*this == o); }
};

// True for the statuses that ask for more bytes.
inline bool StillWaiting(ParseStatus st) {
  return st == PS_NEED_MORE || st == PS_NEED_MORE_UNTIL_CLOSE;
}

// The outcome of the parse that returned st.
inline ParseOutcome Snapshot(HttpParser *p, ParseStatus st) {
  ParseOutcome o;
  HttpMessage &m = p->msg;
  o.status = st;
  o.http_error_code = st == PS_FAILED ? p->http_error_code : 0;
  o.method = m.method;
  o.status_code = m.status_code;
  o.major = m.major_version;
  o.minor = m.minor_version;
  if (m.status_text.buf) o.status_text.assign(m.status_text.buf, m.status_text.length);
  if (m.uri.path_query.buf) o.path_query.assign(m.uri.path_query.buf, m.uri.path_query.length);
  for (ListNode *n = LinkedList_head(&m.headers); n; n = LinkedList_next(&m.headers, n)) {
    auto *h = static_cast<HttpHeader *>(n->item);
    o.headers.emplace_back(std::string(h->name.buf, h->name.length),
                           std::string(h->value.buf, h->value.length));
    o.header_ids.push_back(h->name_id);
    if (h->value.buf[h->value.length] != '\0') o.consistent = false;
  }
  if (m.entity.buf) {
    const size_t held = m.entity.length - m.amount_discarded;
    if (m.entity.buf < m.raw.buf || m.entity.buf + held > m.raw.buf + m.raw.length)
      o.consistent = false;
    else
      o.entity.assign(m.entity.buf, held);
  }
  if (p->scanner.cursor > m.raw.length) o.consistent = false;
  o.notify_without_length = p->notify_without_length;
  return o;
}

// Parses data fed in pieces whose sizes come from pieces (cycled; 0 or
// none: the whole rest), stopping at the first status that asks for no more
// bytes.  A response parser answers request_method.
inline ParseOutcome ParseInPieces(const char *data, size_t size, bool request, int request_method,
                                  const std::vector<size_t> &pieces) {
  HttpParser p;
  if (request)
    HttpParserInitRequest(&p);
  else
    HttpParserInitResponse(&p, request_method);
  ParseStatus st = PS_NEED_MORE;
  size_t pos = 0;
  size_t k = 0;
  do {
    size_t piece = pieces.empty() ? 0 : pieces[k++ % pieces.size()];
    if (piece == 0 || piece > size - pos) piece = size - pos;
    st = HttpParserAppend(&p, data + pos, piece);
    pos += piece;
  } while (StillWaiting(st) && pos < size);
  ParseOutcome o = Snapshot(&p, st);
  HttpMessageDestroy(&p.msg);
  return o;
}

// ParseInPieces of text in pieces of at most piece bytes (0: all at once).
inline ParseOutcome ParsePieces(const std::string &text, bool request, size_t piece,
                                int request_method = HTTP_METHOD_GET) {
  return ParseInPieces(text.data(), text.size(), request, request_method, {piece});
}

#endif  // KORVANE_TESTS_COMMON_HTTP_PARSE_OUTCOME_H
