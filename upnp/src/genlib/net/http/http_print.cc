// http_print.cc - prints a received message on standard output (debug
// builds only).
#include <climits>
#include <cstdio>

#include "genlib/net/http/httpparser.h"

#if KORVANE_LOG_ENABLED

namespace {
// The precision of %.*s is an int, so a longer span is cut to INT_MAX rather than becoming
// negative in the cast.
inline int PrintLength(size_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }
}  // namespace

// is_request picks which start line fields are printed; the headers follow in list order. Texts
// are printed by their span length, so they need no NUL of their own.
void HttpPrintMessage(HttpMessage *msg) {
  if (msg->is_request) {
    printf("method = %d, version = %d.%d, url = %.*s\n", msg->method, msg->major_version,
           msg->minor_version, PrintLength(msg->uri.path_query.length),
           msg->uri.path_query.buf ? msg->uri.path_query.buf : "");
  } else {
    printf("resp status = %d, version = %d.%d, status msg = %.*s\n", msg->status_code,
           msg->major_version, msg->minor_version, PrintLength(msg->status_text.length),
           msg->status_text.buf ? msg->status_text.buf : "");
  }
  // A header value with a null buf prints as empty text, because %s must not be given a null
  // pointer.
  for (ListNode *n = LinkedList_head(&msg->headers); n; n = LinkedList_next(&msg->headers, n)) {
    const auto *h = static_cast<const HttpHeader *>(n->item);
    printf("hdr name: %.*s, value: %.*s\n", PrintLength(h->name.length), h->name.buf,
           PrintLength(h->value.length), h->value.buf ? h->value.buf : "");
  }
}

#endif  // KORVANE_LOG_ENABLED
