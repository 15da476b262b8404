// web_range.h - the byte range a RANGE request header asks for.
#ifndef KORVANE_GENLIB_NET_HTTP_WEB_RANGE_H
#define KORVANE_GENLIB_NET_HTTP_WEB_RANGE_H

#include <cstdint>

// What a RANGE header selects from a body of a known length.
struct WebRange {
  int is_range;             // 1 once a "bytes=" value was recognised
  int64_t offset;           // first byte to send
  int64_t size;             // bytes to send (the whole length until a range is accepted)
  char content_range[200];  // the CONTENT-RANGE line with its CRLF, or empty
};

// Interprets the RANGE value (NUL-terminated, may be null) for a body of
// length bytes.  Only the first range of a list is honoured.  Returns the
// HTTP status: 200 with *out filled; 400 for a null value or one without
// "bytes" and "=" (then out->is_range is 0); 416 for a negative length or an
// unsatisfiable or malformed range (including a first byte at or past the
// end); 500 when the CONTENT-RANGE line does not fit.
int WebParseRange(const char *value, int64_t length, WebRange *out);

#endif  // KORVANE_GENLIB_NET_HTTP_WEB_RANGE_H
