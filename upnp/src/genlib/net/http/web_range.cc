// web_range.cc - RANGE header interpretation.
#include "genlib/net/http/web_range.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Case-insensitive strstr.
const char *FindNoCase(const char *text, const char *needle) {
  const size_t n = strlen(needle);
  // strncasecmp stops at the NUL, so a needle longer than the remaining text does not read past
  // it.
  for (const char *p = text; *p != '\0'; ++p) {
    if (strncasecmp(p, needle, n) == 0) return p;
  }
  return nullptr;
}

// Reads one decimal number the way scanf's %lld does (leading white space,
// optional sign), saturating instead of overflowing.  False when none.
bool ReadNumber(const char **cursor, int64_t *value) {
  const char *p = *cursor;
  char *end = nullptr;
  errno = 0;
  const long long v = strtoll(p, &end, 10);
  // strtoll leaves end at the start when it finds no digits; the cursor then stays where it was.
  if (end == p) return false;
  *value = static_cast<int64_t>(v);
  *cursor = end;
  return true;
}

}  // namespace

int WebParseRange(const char *value, int64_t length, WebRange *out) {
  // The defaults describe the whole body and are set before any check, so early error returns
  // leave *out filled.
  out->is_range = 1;
  out->offset = 0;
  out->size = length;
  out->content_range[0] = '\0';
  if (value == nullptr) return 400;
  const char *eq = strchr(value, '=');
  if (FindNoCase(value, "bytes") == nullptr || eq == nullptr) {
    out->is_range = 0;
    return 400;
  }
  if (length < 0) return 416;

  // The first range of the list: the text up to the first ",".
  const char *ranges = eq + 1;
  const char *comma = strchr(ranges, ',');
  // "bytes=0-99,200-299" is cut to "0-99".
  std::string first_range(ranges,
                          comma != nullptr ? static_cast<size_t>(comma - ranges) : strlen(ranges));
  const size_t dash = first_range.find('-');
  if (dash == std::string::npos) return 416;
  // Once the dash is blanked, "500-" and "-500" both read as the single number 500; this flag
  // tells an open range from a suffix.
  bool digit_before_dash = false;
  for (size_t i = 0; i < dash; ++i) {
    if (isdigit(static_cast<unsigned char>(first_range[i]))) digit_before_dash = true;
  }
  // Without the blank, strtoll would read the second number of "5-9" as -9; "5 9" gives 5 and 9.
  first_range[dash] = ' ';

  int64_t first = -1;
  int64_t last = -1;
  const char *cursor = first_range.c_str();
  int64_t a = 0;
  int64_t b = 0;
  const bool have_a = ReadNumber(&cursor, &a);
  const bool have_b = have_a && ReadNumber(&cursor, &b);
  if (have_a && have_b) {
    first = a;
    last = b;
  } else if (!digit_before_dash) {
    if (have_a) last = a;  // suffix range "-N"
  } else if (have_a) {
    first = a;  // open range "N-"
  }

  // A first byte at or past the end (or any range of an empty body) selects
  // nothing: unsatisfiable.
  if (first >= length) return 416;

  int n;
  if (first >= 0 && last >= 0 && last >= first) {
    // For 1000 bytes, "900-5000" is clamped to 999, giving offset 900 and size 100.
    if (last >= length) last = length - 1;
    out->offset = first;
    out->size = last - first + 1;
    n = snprintf(out->content_range, sizeof(out->content_range),
                 "CONTENT-RANGE: bytes %" PRId64 "-%" PRId64 "/%" PRId64 "\r\n", first, last,
                 length);
  } else if (first >= 0 && last == -1) {
    out->offset = first;
    // "900-" of 1000 bytes sends the last 100, and the header names 999 as the last byte.
    out->size = length - first;
    n = snprintf(out->content_range, sizeof(out->content_range),
                 "CONTENT-RANGE: bytes %" PRId64 "-%" PRId64 "/%" PRId64 "\r\n", first, length - 1,
                 length);
  } else if (first == -1 && last > 0 && length > 0) {
    if (last < length) {
      // "-200" of 1000 bytes starts at 800 and is announced as 800-999/1000.
      out->offset = length - last;
      out->size = last;
      n = snprintf(out->content_range, sizeof(out->content_range),
                   "CONTENT-RANGE: bytes %" PRId64 "-%" PRId64 "/%" PRId64 "\r\n", length - last,
                   length - 1, length);
    } else {
      // A suffix at least as long as the body, such as "-5000" of 1000 bytes, selects all of it,
      // still with a CONTENT-RANGE line.
      out->offset = 0;
      out->size = length;
      n = snprintf(out->content_range, sizeof(out->content_range),
                   "CONTENT-RANGE: bytes 0-%" PRId64 "/%" PRId64 "\r\n", length - 1, length);
    }
  } else {
    // Reached by a reversed range such as "9-5", by "-0", by a lone "-", and by a suffix of an
    // empty body.
    return 416;
  }
  // snprintf returns the length it wanted to write. A cut line would lack its CRLF and run into
  // the next header, so it is emptied instead.
  if (n < 0 || static_cast<size_t>(n) >= sizeof(out->content_range)) {
    out->content_range[0] = '\0';
    return 500;
  }
  return 200;
}
