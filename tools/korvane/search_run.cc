// search_run.cc - running and collecting a search.
#include "search_run.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <mutex>

#include "errors.h"

namespace korvane_cli {
namespace {

class SearchCollector : public EventSink {
 public:
  explicit SearchCollector(Waiter &waiter) : waiter_(waiter) {}

  void OnEvent(int type, const void *event) override {
    if (type == UPNP_EV_SEARCH_RESULT && event != nullptr) {
      const auto *d = static_cast<const DiscoveryRecord *>(event);
      SearchAnswer a;
      a.udn = d->DeviceUdn;
      a.device_type = d->DeviceType;
      a.service_type = d->ServiceType;
      a.location = d->Location;
      a.server = d->Server;
      a.source = AddressText(&d->SourceAddress);
      a.max_age = d->MaxAge;
      std::lock_guard<std::mutex> lock(mutex_);
      // A flood of answers cannot grow the process without bound.
      if (answers_.size() < 100000) answers_.push_back(a);
    } else if (type == UPNP_EV_SEARCH_TIMEOUT) {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    } else {
      return;
    }
    waiter_.Wake();
  }

  // Copies the answers so far; *done says whether the search has ended.
  std::vector<SearchAnswer> Snapshot(bool *done) {
    std::lock_guard<std::mutex> lock(mutex_);
    *done = done_;
    return answers_;
  }

 private:
  Waiter &waiter_;
  std::mutex mutex_;
  std::vector<SearchAnswer> answers_;
  bool done_ = false;
};

}  // namespace

std::string AddressText(const void *sockaddrStorage) {
  const auto *ss = static_cast<const sockaddr_storage *>(sockaddrStorage);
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
  const UpnpHandle handle = session.Client();
  auto *collector = session.MakeSink<SearchCollector>(session.waiter());
  const auto start = Clock::now();
  const int rc = UpnpSearchAsync(handle, mx, target.c_str(), static_cast<EventSink *>(collector));
  if (rc != UPNP_E_SUCCESS) throw LibraryError("cannot search for " + target, rc);
  // The library ends the search after MX seconds (MX is kept within 2 to
  // 80); a few seconds more in case its time-out never came.
  const int effectiveMx = std::min(std::max(mx, 2), 80);
  const auto end = start + std::chrono::seconds(effectiveMx);
  const auto hardEnd = end + std::chrono::seconds(5);
  SearchOutcome outcome;
  while (true) {
    bool done = false;
    outcome.answers = collector->Snapshot(&done);
    const auto now = Clock::now();
    const int left = static_cast<int>(
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(end - now).count() + 1));
    if (progress) progress(outcome.answers, std::min(left, effectiveMx));
    if (done || now >= hardEnd) break;
    if (enough && enough(outcome.answers)) break;
    // Wake at least every second for the count-down.
    const auto next = std::min(hardEnd, now + std::chrono::seconds(1));
    if (session.waiter().Wait(next) == Waiter::kStopSignal) {
      outcome.interrupted = true;
      outcome.answers = collector->Snapshot(&done);
      break;
    }
  }
  return outcome;
}

std::vector<std::string> Locations(const std::vector<SearchAnswer> &answers) {
  std::vector<std::string> out;
  for (const SearchAnswer &a : answers)
    if (!a.location.empty() && std::find(out.begin(), out.end(), a.location) == out.end())
      out.push_back(a.location);
  return out;
}

}  // namespace korvane_cli
