// description_set.cc - parallel, bounded description downloads under one
// deadline.
#include "description_set.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "errors.h"

namespace korvane_cli {

namespace {

// The host of a URL without its port ("192.168.1.7"): one peer however
// many ports it answers from.
std::string HostOf(const std::string &url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t end = url.find_first_of("/?#", start);
  std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  const size_t at = host.rfind('@');
  if (at != std::string::npos) host.erase(0, at + 1);
  if (!host.empty() && host[0] == '[') return host.substr(0, host.find(']') + 1);
  const size_t colon = host.find(':');
  return colon == std::string::npos ? host : host.substr(0, colon);
}

}  // namespace

struct DescriptionSet::State {
  mutable std::mutex mutex;
  Waiter *waiter = nullptr;  // null once the set is gone
  Clock::time_point deadline;
  std::vector<FetchedDescription> results;
  std::set<std::string> seen;
  std::deque<size_t> queue;  // indexes waiting for a fetcher
  size_t fetchers = 0;       // threads running
  size_t done = 0;
  std::map<std::string, size_t> busy;  // downloads running, by host

  // Takes the first queued index whose host has room; false when none has.
  bool Next(size_t *index) {
    for (auto it = queue.begin(); it != queue.end(); ++it) {
      if (busy[HostOf(results[*it].location)] >= kFetchersPerHost) continue;
      *index = *it;
      queue.erase(it);
      return true;
    }
    return false;
  }
};

namespace {

// Whole seconds left before deadline, at least 1.
int BudgetLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now());
  return left.count() < 1 ? 1 : static_cast<int>(left.count()) + 1;
}

}  // namespace

DescriptionSet::DescriptionSet(Waiter &waiter, Clock::time_point deadline)
    : state_(std::make_shared<State>()), deadline_(deadline) {
  state_->waiter = &waiter;
  state_->deadline = deadline;
}

DescriptionSet::~DescriptionSet() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->waiter = nullptr;
  state_->queue.clear();
}

bool DescriptionSet::Add(const std::string &location) {
  if (location.empty()) return true;
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->seen.count(location) != 0) return true;
  if (state_->results.size() >= kMaxLocations) {
    ++refused_;
    return false;
  }
  state_->seen.insert(location);
  FetchedDescription r;
  r.location = location;
  state_->results.push_back(r);
  state_->queue.push_back(state_->results.size() - 1);
  if (state_->fetchers >= kFetchers || state_->busy[HostOf(location)] >= kFetchersPerHost)
    return true;
  ++state_->fetchers;
  std::shared_ptr<State> state = state_;
  std::thread([state] {
    std::unique_lock<std::mutex> lock(state->mutex);
    size_t index = 0;
    while (Clock::now() < state->deadline && state->Next(&index)) {
      const std::string location = state->results[index].location;
      const std::string host = HostOf(location);
      ++state->busy[host];
      const int seconds = BudgetLeft(state->deadline);
      lock.unlock();
      std::shared_ptr<const Description> description;
      std::string error;
      bool answered = true;
      try {
        description = std::make_shared<const Description>(FetchDescription(location, seconds));
      } catch (const ToolError &e) {
        error = e.what();
        answered = e.kind() != "timeout" && e.kind() != "network";
      } catch (const std::exception &e) {
        error = e.what();
      }
      lock.lock();
      FetchedDescription &r = state->results[index];
      r.description = std::move(description);
      r.error = std::move(error);
      r.answered = answered;
      r.finished = true;
      --state->busy[host];
      ++state->done;
      if (state->waiter != nullptr) state->waiter->Wake();
    }
    --state->fetchers;
    if (state->waiter != nullptr) state->waiter->Wake();
  }).detach();
  return true;
}

std::vector<FetchedDescription> DescriptionSet::Snapshot() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<FetchedDescription> out = state_->results;
  for (FetchedDescription &f : out)
    if (!f.finished) f.error = "cannot read " + f.location + ": no answer in time";
  return out;
}

std::pair<size_t, size_t> DescriptionSet::Progress() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return {state_->done, state_->results.size()};
}

bool DescriptionSet::Done() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->done == state_->results.size();
}

bool DescriptionSet::Stranded() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->fetchers > 0 && state_->done < state_->results.size();
}

bool AwaitDescriptions(Waiter &waiter, DescriptionSet &set,
                       const std::function<void(size_t, size_t)> &progress) {
  while (true) {
    const std::pair<size_t, size_t> p = set.Progress();
    if (progress) progress(p.first, p.second);
    if (p.first == p.second || Clock::now() >= set.deadline()) return false;
    const auto next = std::min(set.deadline(), Clock::now() + std::chrono::seconds(1));
    if (waiter.Wait(next) == Waiter::kStopSignal) return true;
  }
}

std::string UnansweredText(const std::vector<FetchedDescription> &fetched, int timeoutSeconds) {
  const size_t silent = static_cast<size_t>(
      std::count_if(fetched.begin(), fetched.end(),
                    [](const FetchedDescription &f) { return !f.finished || !f.answered; }));
  if (silent == 0) return std::string();
  return std::to_string(silent) + " of " + std::to_string(fetched.size()) + " location" +
         (fetched.size() == 1 ? "" : "s") + " did not answer within " +
         std::to_string(timeoutSeconds) + " s";
}

}  // namespace korvane_cli
