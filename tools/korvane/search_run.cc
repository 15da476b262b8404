// search_run.cc - running and collecting a search.
#include "search_run.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "errors.h"

namespace korvane_cli {
namespace {

// The answers of a search, from the control point's handlers (library
// threads) to the main thread.
class SearchCollector : public EventSink {
 public:
  explicit SearchCollector(Waiter &waiter) : waiter_(waiter) {}

  void OnResult(const korvane::Discovery &d) {
    // Strings are copied before the lock is taken, which keeps the locked part down to the append.
    SearchAnswer a;
    a.udn = d.udn;
    a.device_type = d.device_type;
    a.service_type = d.service_type;
    a.location = d.location;
    a.server = d.server;
    a.source = AddressText(&d.source);
    a.max_age = d.max_age;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A flood of answers cannot grow the process without bound.
      if (answers_.size() < 100000) answers_.push_back(std::move(a));
    }
    // Called after the lock is released, so the woken main thread does not run straight into a
    // held mutex.
    waiter_.Wake();
  }

  void OnEnd() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++ended_;
    }
    waiter_.Wake();
  }

  // Copies the answers so far; *ended receives how many of the searches
  // made with this collector have ended.
  std::vector<SearchAnswer> Snapshot(int *ended) {
    // One lock covers both values: a snapshot that reports an ended search also holds every answer
    // recorded before that end.
    std::lock_guard<std::mutex> lock(mutex_);
    *ended = ended_;
    return answers_;
  }

 private:
  Waiter &waiter_;
  std::mutex mutex_;
  std::vector<SearchAnswer> answers_;
  int ended_ = 0;
};

}  // namespace

std::string AddressText(const void *sockaddrStorage) {
  const auto *ss = static_cast<const sockaddr_storage *>(sockaddrStorage);
  // Stays empty for any family other than IPv4 and IPv6; the IPv6 size also fits an IPv4 address.
  char text[INET6_ADDRSTRLEN] = "";
  if (ss->ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(ss)->sin_addr, text, sizeof text);
  } else if (ss->ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(ss)->sin6_addr, text, sizeof text);
  }
  return text;
}

SearchOutcome RunSearch(Session &session, const std::string &target, int mx,
                        const SearchEnough &enough, const SearchProgress &progress) {
  korvane::ControlPoint &cp = session.ControlPoint();
  // Owned by the session, not by this function: the handlers capture the raw pointer and may still
  // run after an early return from the loop.
  auto *collector = session.MakeSink<SearchCollector>(session.waiter());
  // A request for 1 becomes 2 and one for 120 becomes 80; the deadlines below use the adjusted
  // value.
  const int effectiveMx = std::min(std::max(mx, 2), 80);  // what the library sends
  const auto start = Clock::now();
  const korvane::Result<void> sent = cp.search(
      target, effectiveMx, [collector](const korvane::Discovery &d) { collector->OnResult(d); },
      [collector] { collector->OnEnd(); });
  if (!sent) throw LibraryError("cannot search for " + target, sent.code());
  const auto end = start + std::chrono::seconds(effectiveMx);
  // With MX 2 the count-down ends at 2 s, and the loop gives up at 7 s if OnEnd was never called.
  const auto hardEnd = end + std::chrono::seconds(5);  // in case a time-out never came
  SearchOutcome outcome;
  outcome.mx = effectiveMx;
  while (true) {
    int ended = 0;
    outcome.answers = collector->Snapshot(&ended);
    const auto now = Clock::now();
    // The cast drops fractions, so adding 1 rounds up: 1.4 s left shows as 2. Once the end has
    // passed by a full second the sum falls to 0 or below, and max holds it at 0.
    const int left = static_cast<int>(std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::seconds>(end - now).count() + 1));
    // Runs before the exit tests, so the last answers are also shown when the loop then ends.
    if (progress) progress(outcome.answers, left);
    if (enough && enough(outcome.answers)) break;
    if (ended >= 1 || now >= hardEnd) break;
    // Wake at least every second for the count-down.
    const auto next = std::min(hardEnd, now + std::chrono::seconds(1));
    // Any other result just loops to a fresh snapshot. After a stop signal the answers are copied
    // again, since some may have come in during the wait.
    if (session.waiter().Wait(next) == Waiter::kStopSignal) {
      outcome.interrupted = true;
      outcome.answers = collector->Snapshot(&ended);
      break;
    }
  }
  outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return outcome;
}

std::string SearchSpan(const SearchOutcome &outcome) {
  char text[64];
  std::snprintf(text, sizeof text, "MX %d, %.1f s", outcome.mx, outcome.seconds);
  return text;
}

std::vector<std::string> Locations(const std::vector<SearchAnswer> &answers) {
  std::vector<std::string> out;
  for (const SearchAnswer &a : answers)
    if (!a.location.empty() && std::find(out.begin(), out.end(), a.location) == out.end())
      out.push_back(a.location);
  return out;
}

}  // namespace korvane_cli
