// search_run.h - one SSDP search through the control point, collected on the
// main thread.
//
// ControlPoint::search multicasts the M-SEARCH; each answer reaches its
// result handler on a library thread and is copied into the collector; its
// end handler, MX seconds (kept within 2 to 80) after the search was sent,
// ends it (see RunSearch).  The main thread waits
// (Waiter) until then, until a caller-given test says it has enough, or
// until SIGINT/SIGTERM, and calls a progress function on every answer and
// every second.  Duplicate answers
// are kept: callers group them.
#ifndef KORVANE_CLI_SEARCH_RUN_H
#define KORVANE_CLI_SEARCH_RUN_H

#include <functional>
#include <string>
#include <vector>

#include "session.h"

namespace korvane_cli {

struct SearchAnswer {
  std::string udn;
  std::string device_type;
  std::string service_type;
  std::string location;
  std::string server;
  std::string source;  // the sender's address
  int max_age = -1;
};

struct SearchOutcome {
  std::vector<SearchAnswer> answers;
  bool interrupted = false;  // a stop signal ended the wait
  int mx = 0;                // the MX sent first (within 2 to 80)
  double seconds = 0;        // how long answers were collected
};

using SearchEnough = std::function<bool(const std::vector<SearchAnswer> &)>;
using SearchProgress = std::function<void(const std::vector<SearchAnswer> &, int secondsLeft)>;

// Searches for target with the given MX (seconds).  enough and progress may
// be empty.  Throws a device error when the search cannot be sent.
SearchOutcome RunSearch(Session &session, const std::string &target, int mx,
                        const SearchEnough &enough, const SearchProgress &progress);

// How long the search was heard, for messages: "MX 2, 3.4 s".
std::string SearchSpan(const SearchOutcome &outcome);

// The distinct locations of answers, in the order first seen.
std::vector<std::string> Locations(const std::vector<SearchAnswer> &answers);

// The sender's address of a discovery record's socket address, as text.
std::string AddressText(const void *sockaddrStorage);

}  // namespace korvane_cli

#endif  // KORVANE_CLI_SEARCH_RUN_H
