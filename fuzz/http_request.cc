// Fuzz target: the request parser on arbitrary bytes, whole and byte by
// byte, plus the matcher patterns the protocol code runs on header values.
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "genlib/net/http/httpparser.h"
#include "genlib/net/parsetools.h"
#include "parser_outcome.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  UriSetHostResolver(FuzzResolver);
  // The debug log writes to standard output before it is opened; libFuzzer
  // reports on standard error.
  if (!freopen("/dev/null", "w", stdout)) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  HttpParser p;
  HttpParserInitRequest(&p);
  ParseStatus st = HttpParserAppend(&p, reinterpret_cast<const char *>(data), size);
  const ParseOutcome whole = Snapshot(&p, st);
  if (!whole.consistent) abort();

  // The matcher patterns of the protocol code, on every header value.
  for (ListNode *n = LinkedList_head(&p.msg.headers); n; n = LinkedList_next(&p.msg.headers, n)) {
    auto *h = static_cast<HttpHeader *>(n->item);
    int number;
    MemSpan a, b;
    HttpMatchString(h->value.buf, h->value.length, "%iSecond-%d%0", &number);
    HttpMatchString(h->value.buf, h->value.length, "%imax-age = %d%0", &number);
    HttpMatchString(h->value.buf, h->value.length, "%q%i ; ns = %s", &a, &b);
    HttpMatchString(h->value.buf, h->value.length, " <%s:%s", &a, &b);
    HttpMatchString(h->value.buf, h->value.length, "%s:%s%0", &a, &b);
    MemSpan v{h->value.buf, h->value.length};
    HttpHeaderToInt(&v, 10);
  }
  HasXmlContentType(&p.msg);
  HttpMessageDestroy(&p.msg);

  // In pieces the parse must give the same result: byte by byte for short
  // inputs, in pieces of mixed sizes for longer ones (each append looks at
  // the whole head again, so byte by byte costs the square of the length).
  const std::vector<size_t> pieces =
      size <= 512 ? std::vector<size_t>{1} : std::vector<size_t>{1, 3, 7, 61};
  if (ParseInPieces(reinterpret_cast<const char *>(data), size, true, 0, pieces) != whole) abort();
  return 0;
}
