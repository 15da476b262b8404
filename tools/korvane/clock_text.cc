// clock_text.cc - formatting of time stamps.
#include "clock_text.h"

#include <cstdio>
#include <ctime>

namespace korvane_cli {
namespace {

// Turns a wall clock point into printable text in two steps: the point is first cut into whole
// seconds and leftover milliseconds, because the C calendar functions take only seconds, and the
// milliseconds are put back after the decimal point.
void Split(WallClock::time_point t, std::time_t *seconds, int *millis) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  *seconds = static_cast<std::time_t>(ms / 1000);
  *millis = static_cast<int>(ms % 1000);
}

}  // namespace

std::string LocalTimeOfDay(WallClock::time_point t) {
  std::time_t seconds;
  int millis;
  Split(t, &seconds, &millis);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return text;
}

std::string IsoUtc(WallClock::time_point t) {
  std::time_t seconds;
  int millis;
  Split(t, &seconds, &millis);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[48];
  // tm counts years from 1900 and months from 0, so 126 and 11 print as 2026-12.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return text;
}

}  // namespace korvane_cli
