// What a parse produced, for comparing two parses of the same bytes in the
// fuzz targets.
#ifndef KORVANE_FUZZ_PARSER_OUTCOME_H
#define KORVANE_FUZZ_PARSER_OUTCOME_H

#include <cstdlib>
#include <cstring>
#include <string>

#include "genlib/net/http/httpparser.h"
#include "genlib/net/uri/uri.h"

// Names resolve to a fixed loopback address: the fuzzers never look up names.
inline int FuzzResolver(const char *, struct sockaddr_storage *out) {
  memset(out, 0, sizeof *out);
  out->ss_family = AF_INET;
  return 0;
}

inline bool StillWaiting(ParseStatus st) { return st == PS_NEED_MORE || st == PS_NEED_MORE_UNTIL_CLOSE; }

// A flat text of everything the caller of a parser can observe.
inline std::string Outcome(HttpParser *p, ParseStatus st) {
  HttpMessage &m = p->msg;
  std::string o = std::to_string(st) + "|" + std::to_string(st == PS_FAILED ? p->http_error_code : 0) + "|" +
                  std::to_string(m.method) + "|" + std::to_string(m.status_code) + "|" +
                  std::to_string(m.major_version) + "." + std::to_string(m.minor_version) + "|" +
                  std::to_string(p->notify_without_length) + "|";
  if (m.status_text.buf) o.append(m.status_text.buf, m.status_text.length);
  o += "|";
  if (m.uri.path_query.buf) o.append(m.uri.path_query.buf, m.uri.path_query.length);
  for (ListNode *n = LinkedList_head(&m.headers); n; n = LinkedList_next(&m.headers, n)) {
    auto *h = static_cast<HttpHeader *>(n->item);
    o += "|H:";
    o.append(h->name.buf, h->name.length);
    o += ":" + std::to_string(h->name_id) + ":";
    o.append(h->value.buf, h->value.length);
    if (h->value.buf[h->value.length] != '\0') abort();  // values are always terminated
  }
  o += "|E:";
  if (m.entity.length > 0) {
    // The entity lies inside raw.
    if (m.entity.buf < m.raw.buf || m.entity.buf + m.entity.length > m.raw.buf + m.raw.length) abort();
    o.append(m.entity.buf, m.entity.length);
  }
  if (p->scanner.cursor > m.raw.length) abort();
  return o;
}

// Parses data in pieces whose sizes come from sizes[] (cycled; 0 means the
// whole rest), stopping at the first status that asks for no more bytes.
inline std::string ParseInPieces(const uint8_t *data, size_t size, bool request, int request_method,
                                 const uint8_t *sizes, size_t nsizes) {
  HttpParser p;
  if (request)
    HttpParserInitRequest(&p);
  else
    HttpParserInitResponse(&p, request_method);
  ParseStatus st = PS_NEED_MORE;
  size_t pos = 0;
  size_t k = 0;
  do {
    size_t piece = nsizes ? sizes[k++ % nsizes] : 0;
    if (piece == 0 || piece > size - pos) piece = size - pos;
    st = HttpParserAppend(&p, reinterpret_cast<const char *>(data) + pos, piece);
    pos += piece;
  } while (StillWaiting(st) && pos < size);
  std::string o = Outcome(&p, st);
  HttpMessageDestroy(&p.msg);
  return o;
}

#endif  // KORVANE_FUZZ_PARSER_OUTCOME_H
