// description_set.cc - parallel, bounded description downloads under one
// deadline.
#include "description_set.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "errors.h"

namespace korvane_cli {

struct DescriptionSet::State {
  mutable std::mutex mutex;
  Waiter *waiter = nullptr;  // null once the set is gone
  Clock::time_point deadline;
  std::vector<FetchedDescription> results;
  std::set<std::string> seen;
  std::deque<size_t> queue;  // indexes waiting for a fetcher
  size_t fetchers = 0;       // threads running
  size_t done = 0;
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
  if (state_->fetchers >= kFetchers) return true;
  ++state_->fetchers;
  std::shared_ptr<State> state = state_;
  std::thread([state] {
    std::unique_lock<std::mutex> lock(state->mutex);
    while (!state->queue.empty() && Clock::now() < state->deadline) {
      const size_t index = state->queue.front();
      state->queue.pop_front();
      const std::string location = state->results[index].location;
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
