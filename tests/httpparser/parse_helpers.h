// Helpers of the parser tests: parse a message whole or in pieces and
// snapshot what the parser produced, so that the two can be compared.
#ifndef KORVANE_TESTS_HTTPPARSER_PARSE_HELPERS_H
#define KORVANE_TESTS_HTTPPARSER_PARSE_HELPERS_H

#include <string>
#include <utility>
#include <vector>

#include "genlib/net/http/httpparser.h"

// Feeds a text to an HttpParser and copies what came out into a ParseOutcome. ParsePieces sets the
// parser up for a request or a response and appends the text, Snapshot copies the fields, and only
// then is the message destroyed. The outcome owns its strings, so two of them can be compared
// after both parsers are gone.
struct ParseOutcome {
  ParseStatus status = PS_NEED_MORE;
  int http_error_code = 0;
  int method = -1;
  int status_code = 0;
  int major = 0, minor = 0;
  std::string status_text;
  std::string path_query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string entity;
  int notify_without_length = 0;

  // Header order and the case of header names count too. A new field must be added both here and
  // in Snapshot, or differences in it pass unseen.
  bool operator==(const ParseOutcome &o) const {
    return status == o.status && http_error_code == o.http_error_code && method == o.method &&
           status_code == o.status_code && major == o.major && minor == o.minor && status_text == o.status_text &&
           path_query == o.path_query && headers == o.headers && entity == o.entity &&
           notify_without_length == o.notify_without_length;
  }
};

// A body that runs until close stays in the second state, so feeding has to go on there as well.
inline bool StillWaiting(ParseStatus st) { return st == PS_NEED_MORE || st == PS_NEED_MORE_UNTIL_CLOSE; }

inline ParseOutcome Snapshot(HttpParser *p, ParseStatus st) {
  ParseOutcome o;
  HttpMessage &m = p->msg;
  o.status = st;
  o.http_error_code = p->http_error_code;
  o.method = m.method;
  o.status_code = m.status_code;
  o.major = m.major_version;
  o.minor = m.minor_version;
  if (m.status_text.buf) o.status_text.assign(m.status_text.buf, m.status_text.length);
  if (m.uri.path_query.buf) o.path_query.assign(m.uri.path_query.buf, m.uri.path_query.length);
  for (ListNode *n = LinkedList_head(&m.headers); n; n = LinkedList_next(&m.headers, n)) {
    auto *h = static_cast<HttpHeader *>(n->item);
    o.headers.emplace_back(std::string(h->name.buf, h->name.length), std::string(h->value.buf, h->value.length));
  }
  // With a length of 10 and 4 discarded, 6 bytes are copied from buf.
  if (m.entity.buf) o.entity.assign(m.entity.buf, m.entity.length - m.amount_discarded);
  o.notify_without_length = p->notify_without_length;
  return o;
}

// Parses text fed in pieces of at most `piece` bytes (0: all at once),
// stopping at the first status that does not ask for more.
inline ParseOutcome ParsePieces(const std::string &text, bool request, size_t piece, int request_method = HTTP_METHOD_GET) {
  HttpParser p;
  if (request)
    HttpParserInitRequest(&p);
  else
    HttpParserInitResponse(&p, request_method);
  ParseStatus st = PS_NEED_MORE;
  if (piece == 0) piece = text.size() ? text.size() : 1;
  size_t pos = 0;
  // Ten bytes in pieces of 4 go in as 4, 4 and 2. An empty text still makes one append, of zero
  // bytes.
  do {
    size_t n = std::min(piece, text.size() - pos);
    st = HttpParserAppend(&p, text.data() + pos, n);
    pos += n;
  } while (StillWaiting(st) && pos < text.size());
  ParseOutcome o = Snapshot(&p, st);
  HttpMessageDestroy(&p.msg);
  return o;
}

#endif  // KORVANE_TESTS_HTTPPARSER_PARSE_HELPERS_H
