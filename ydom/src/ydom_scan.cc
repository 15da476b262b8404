// ydom_scan.cc - miscellany and the prolog.
#include "ydom_scan.h"

namespace ydom {
namespace scan {

// Moves a parse position over what may precede or surround the root element. SkipProlog runs first
// and calls SkipMisc both before and after the document type declaration; SkipMisc hands each
// construct to the inline helpers of the header. Both advance the caller's `p` and pass the first
// error code straight up.
int SkipMisc(const char *&p, const char *end) {
  for (;;) {
    if (p[0] == '<' && p[1] == '!' && p[2] == '-' && p[3] == '-') {
      int rc = SkipComment(p, end);
      if (rc != YDOM_SUCCESS) return rc;
    } else if (p[0] == '<' && p[1] == '?') {
      // Tested before SkipPI, which would accept a misplaced declaration as an ordinary processing
      // instruction.
      if (IsXmlDeclaration(p)) return YDOM_ERR_SYNTAX;
      int rc = SkipPI(p, end);
      if (rc != YDOM_SUCCESS) return rc;
    } else {
      p = SkipWhitespace(p);
      return YDOM_SUCCESS;
    }
    p = SkipWhitespace(p);
  }
}

int SkipProlog(const char *&p, const char *end) {
  p = SkipWhitespace(p);
  if (StartsWith(p, "<?xml ")) {
    const void *q = memmem(p, static_cast<size_t>(end - p), "?>", 2);
    if (q == nullptr) return YDOM_ERR_SYNTAX;
    p = SkipWhitespace(static_cast<const char *>(q) + 2);
  }
  int rc = SkipMisc(p, end);
  if (rc != YDOM_SUCCESS) return rc;
  if (StartsWith(p, "<!DOCTYPE")) {
    const char *q = p + 1;
    // Counts open angle brackets, the one at p included. In `<!DOCTYPE a [<!ELEMENT a ANY>]>`
    // depth goes 1, 2, 1, 0, so the scan ends at the outer '>'. Double-quoted text is jumped over,
    // so brackets inside it do not count.
    size_t depth = 1;
    for (;;) {
      if (q >= end) return YDOM_ERR_SYNTAX;
      char c = *q;
      if (c == '<') {
        ++depth;
      } else if (c == '>') {
        if (--depth == 0) {
          ++q;
          break;
        }
      } else if (c == '"') {
        const void *r = std::memchr(q + 1, '"', static_cast<size_t>(end - q - 1));
        if (r == nullptr) return YDOM_ERR_SYNTAX;
        q = static_cast<const char *>(r);
      }
      ++q;
    }
    p = q;
  }
  return SkipMisc(p, end);
}

}  // namespace scan
}  // namespace ydom
