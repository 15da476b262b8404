// ydom_scan.h - skipping of whitespace, comments, processing instructions
// and the prolog, shared by both readers of the parser.
//
// Each works on a position `p` in a NUL-terminated text ending at `end`
// and moves it; a function returning a code leaves `p` unspecified on
// failure.  None of them reports anything.
#ifndef KORVANE_YDOM_SCAN_H
#define KORVANE_YDOM_SCAN_H

#include <cstring>

#include "ydom.h"
#include "ydom_chars.h"

namespace ydom {
namespace scan {

inline bool StartsWith(const char *p, const char *lit) {
  for (; *lit != 0; ++p, ++lit) {
    if (*p != *lit) return false;
  }
  return true;
}

inline char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool StartsWithNoCase(const char *p, const char *lit) {
  for (; *lit != 0; ++p, ++lit) {
    if (*p == 0 || LowerAscii(*p) != *lit) return false;
  }
  return true;
}

inline const char *SkipWhitespace(const char *p) {
  while (IsSpaceByte(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// An XML declaration where none may stand.
inline bool IsXmlDeclaration(const char *p) {
  return StartsWithNoCase(p, "<?xml ") || StartsWithNoCase(p, "<?xml?");
}

// A comment at p ("<!--"): to the first "-->", which must not follow
// another '-'.
inline int SkipComment(const char *&p, const char *end) {
  const char *body = p + 4;
  const void *q = memmem(body, static_cast<size_t>(end - body), "-->", 3);
  if (q == nullptr) return YDOM_ERR_SYNTAX;
  const char *close = static_cast<const char *>(q);
  if (close > body && close[-1] == '-') return YDOM_ERR_SYNTAX;
  p = close + 3;
  return YDOM_SUCCESS;
}

// A processing instruction at p ("<?"): to the first "?>".
inline int SkipPI(const char *&p, const char *end) {
  const char *body = p + 2;
  const void *q = memmem(body, static_cast<size_t>(end - body), "?>", 2);
  if (q == nullptr) return YDOM_ERR_SYNTAX;
  p = static_cast<const char *>(q) + 2;
  return YDOM_SUCCESS;
}

// Comments and processing instructions, each followed by whitespace, until
// something else comes; an XML declaration among them is a syntax error.
int SkipMisc(const char *&p, const char *end);

// The prolog: whitespace, the XML declaration, miscellany, the document
// type declaration and miscellany again.
int SkipProlog(const char *&p, const char *end);

}  // namespace scan
}  // namespace ydom

#endif  // KORVANE_YDOM_SCAN_H
