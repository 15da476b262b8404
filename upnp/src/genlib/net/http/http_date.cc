// http_date.cc - the date text of HTTP headers.
#include "genlib/net/http/http_date.h"

#include <cstdio>

// Builds the text from fixed English name tables, so the locale cannot change it. Given a usable
// buffer, out is emptied before any later check can fail.
bool HttpFormatDate(time_t t, char *out, size_t size) {
  static const char *const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (out == nullptr || size == 0) return false;
  out[0] = '\0';
  struct tm tm;
  if (t < 0 || gmtime_r(&t, &tm) == nullptr) return false;
  if (tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 || tm.tm_mon > 11) return false;
  int n = snprintf(out, size, "%s%s, %02d %s %d %02d:%02d:%02d GMT%s", "", kWeekdays[tm.tm_wday],
                   tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                   tm.tm_sec, "");
  // snprintf returns the length it needed without the NUL: a four-digit year needs 29, so size 29
  // fails and 30 fits.
  if (n < 0 || static_cast<size_t>(n) >= size) {
    out[0] = '\0';
    return false;
  }
  return true;
}
