// http_date.h - the date text of HTTP headers.
#ifndef KORVANE_GENLIB_NET_HTTP_HTTP_DATE_H
#define KORVANE_GENLIB_NET_HTTP_HTTP_DATE_H

#include <cstddef>
#include <ctime>

// Room for one date text and its NUL.
constexpr size_t kHttpDateSize = 40;

// Writes t (seconds since 1970) in UTC as "Thu, 01 Jan 1970 00:00:00 GMT"
// into out (size bytes, at least kHttpDateSize).  False, with out empty, for
// a negative time, a time the calendar cannot represent or a small buffer.
bool HttpFormatDate(time_t t, char *out, size_t size);

#endif  // KORVANE_GENLIB_NET_HTTP_HTTP_DATE_H
