// Fuzz target: URI parsing, relative resolution, dot-segment removal and
// unescaping.  Host names resolve through a stub, so nothing is looked up.
//
// Input layout: base URL, a NUL byte, relative URL (without a NUL, the whole
// input is both).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "genlib/net/uri/uri.h"
#include "parser_outcome.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  UriSetHostResolver(FuzzResolver);
  return 0;
}

namespace {

void CheckSpan(const MemSpan &s, const char *text, size_t length) {
  if (s.length == 0) return;
  if (s.buf < text || s.buf + s.length > text + length) abort();
}

bool SameSpan(const MemSpan &a, const MemSpan &b) { return a.buf == b.buf && a.length == b.length; }

// The form without lookups takes the same text apart in the same way; with
// a resolver that accepts every name, it accepts exactly what ParseUri does,
// and a literal address comes out the same.
void CheckNoLookupAgrees(const char *text, size_t length, int rc, const ParsedUri &u) {
  ParsedUri n;
  if (ParseUriNoLookup(text, length, &n) != rc) abort();
  if (rc != URI_PARSE_OK) return;
  if (n.type != u.type || n.path_type != u.path_type || !SameSpan(n.scheme, u.scheme) ||
      !SameSpan(n.path_query, u.path_query) || !SameSpan(n.fragment, u.fragment) ||
      !SameSpan(n.host_port.text, u.host_port.text))
    abort();
  if (n.host_port.address.ss_family != 0 &&
      memcmp(&n.host_port.address, &u.host_port.address, sizeof n.host_port.address) != 0)
    abort();
}

void CheckParse(const char *text, size_t length) {
  ParsedUri u;
  const int rc = ParseUri(text, length, &u);
  CheckNoLookupAgrees(text, length, rc, u);
  if (rc != URI_PARSE_OK) return;
  CheckSpan(u.scheme, text, length);
  CheckSpan(u.path_query, text, length);
  CheckSpan(u.fragment, text, length);
  CheckSpan(u.host_port.text, text, length);
  if (u.type == URI_ABSOLUTE && u.scheme.length == 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  // Unterminated input: nothing may be read past size.
  std::vector<char> exact(text, text + size);
  CheckParse(exact.data(), exact.size());

  const char *nul = static_cast<const char *>(memchr(text, '\0', size));
  std::string base = nul ? std::string(text, nul) : std::string(text, size);
  std::string rel = nul ? std::string(nul + 1, text + size) : base;
  rel = rel.c_str();  // up to its own first NUL
  char *resolved = ResolveRelativeUrl(base.c_str(), rel.c_str());
  if (resolved) {
    CheckParse(resolved, strlen(resolved));
    if (strlen(resolved) > base.size() + rel.size() + 1) abort();
    free(resolved);
  }

  std::vector<char> dots(exact);
  RemoveDotSegments(dots.data(), dots.size());
  std::vector<char> esc(exact);
  size_t len = esc.size();
  UnescapeInPlace(esc.data(), &len);
  if (len > size || (size - len) % 2 != 0) abort();

  UrlList list{0, nullptr, nullptr};
  std::string copy = base;
  list.url_text = strdup(copy.c_str());
  list.parsed_urls = static_cast<ParsedUri *>(calloc(1, sizeof(ParsedUri)));
  if (list.url_text && list.parsed_urls &&
      ParseUri(list.url_text, strlen(list.url_text), &list.parsed_urls[0]) == URI_PARSE_OK) {
    list.count = 1;
    UrlList out;
    if (UrlListCopy(&list, &out) == URI_PARSE_OK) UrlListFree(&out);
  }
  UrlListFree(&list);
  return 0;
}
