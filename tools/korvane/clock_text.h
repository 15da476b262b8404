// clock_text.h - time stamps of printed events: local time of day with
// milliseconds for people, ISO 8601 UTC with milliseconds for --json.
#ifndef KORVANE_CLI_CLOCK_TEXT_H
#define KORVANE_CLI_CLOCK_TEXT_H

#include <chrono>
#include <string>

namespace korvane_cli {

using WallClock = std::chrono::system_clock;

// "16:03:50.123" in local time.
std::string LocalTimeOfDay(WallClock::time_point t);
// "2026-12-24T16:03:50.123Z".
std::string IsoUtc(WallClock::time_point t);

}  // namespace korvane_cli

#endif  // KORVANE_CLI_CLOCK_TEXT_H
