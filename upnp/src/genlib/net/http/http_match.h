// http_match.h - the directive matcher over a scanner, shared by the parser
// stages and HttpMatchString.
#ifndef KORVANE_GENLIB_NET_HTTP_HTTP_MATCH_H
#define KORVANE_GENLIB_NET_HTTP_HTTP_MATCH_H

#include <cstdarg>

#include "genlib/net/http/httpparser.h"

// Matches the bytes at the scanner's cursor against pattern (directives as
// for HttpMatchString).  On PS_OK the cursor is behind the matched text; on
// any other result it is back where the match began.
ParseStatus ScannerMatch(Scanner *scanner, const char *pattern, ...);
ParseStatus ScannerMatchV(Scanner *scanner, const char *pattern, va_list args);

#endif  // KORVANE_GENLIB_NET_HTTP_HTTP_MATCH_H
