// serial_executor.cc - per-key lanes drained by one pool job at a time.
#include "serial_executor.h"

#include <new>
#include <vector>
#include <utility>

SerialExecutor::~SerialExecutor() {
  std::map<std::string, std::shared_ptr<Lane>> lanes;
  {
    MutexLock lock(mutex_);
    lanes.swap(lanes_);
  }
  // The jobs still waiting are destroyed here, without a lock.
}

SerialExecutor::Outcome SerialExecutor::Submit(const std::string &key, std::function<void()> job) {
  std::shared_ptr<Lane> lane;
  {
    MutexLock lock(mutex_);
    try {
      std::shared_ptr<Lane> &slot = lanes_[key];
      if (!slot) {
        slot = std::make_shared<Lane>();
        slot->key = key;
      }
      slot->jobs.push_back(std::move(job));
      if (slot->owned) return kQueued;
      slot->owned = true;
      if (slot->parked) {
        slot->parked = false;
        --parked_;
      }
      lane = slot;
    } catch (const std::bad_alloc &) {
      auto it = lanes_.find(key);
      if (it != lanes_.end() && it->second && it->second->jobs.empty() && !it->second->owned)
        lanes_.erase(it);
      return kRefused;
    }
  }
  if (parks_) {
    if (Holding() || !Schedule(lane)) Park(lane);
    return kQueued;
  }
  if (Schedule(lane)) return kQueued;
  MutexLock lock(mutex_);
  lane->caller = true;
  return kRunHere;
}

void SerialExecutor::Drain(const std::string &key) {
  std::shared_ptr<Lane> lane;
  {
    MutexLock lock(mutex_);
    auto it = lanes_.find(key);
    if (it == lanes_.end() || !it->second->caller) return;
    lane = it->second;
  }
  RunLane(lane, 0);
}

void SerialExecutor::Park(const std::shared_ptr<Lane> &lane) {
  MutexLock lock(mutex_);
  lane->owned = false;
  lane->caller = false;
  if (lane->jobs.empty()) {
    auto it = lanes_.find(lane->key);
    if (it != lanes_.end() && it->second == lane) lanes_.erase(it);
    return;
  }
  if (!lane->parked) {
    lane->parked = true;
    ++parked_;
  }
}

void SerialExecutor::Resume() {
  if (!parks_) return;
  {
    MutexLock lock(mutex_);
    if (parked_ == 0) return;
  }
  if (Holding()) return;
  std::vector<std::shared_ptr<Lane>> ready;
  {
    MutexLock lock(mutex_);
    try {
      ready.reserve(parked_);
    } catch (const std::bad_alloc &) {
      return;  // they stay parked; the owner calls again
    }
    for (auto &item : lanes_) {
      Lane &lane = *item.second;
      if (!lane.parked || ready.size() == ready.capacity()) continue;
      lane.parked = false;
      lane.owned = true;
      --parked_;
      ready.push_back(item.second);
    }
  }
  for (size_t i = 0; i < ready.size(); ++i) {
    if (Schedule(ready[i])) continue;
    for (size_t j = i; j < ready.size(); ++j) Park(ready[j]);
    return;
  }
}

void SerialExecutor::DropWaiting() {
  std::vector<std::deque<std::function<void()>>> dropped;
  MutexLock lock(mutex_);
  try {
    dropped.reserve(lanes_.size());
    for (auto &item : lanes_) {
      dropped.emplace_back();
      dropped.back().swap(item.second->jobs);
    }
  } catch (const std::bad_alloc &) {
    // No room to move them out: destroyed here, under the lock.
    for (auto &item : lanes_) item.second->jobs.clear();
  }
  // A lane that no drain job or caller serves is done with; a served one
  // stays, so that the jobs submitted next join it.
  for (auto it = lanes_.begin(); it != lanes_.end();) {
    if (it->second->owned) {
      ++it;
      continue;
    }
    it->second->parked = false;
    it = lanes_.erase(it);
  }
  parked_ = 0;
  lock.Unlock();
  dropped.clear();  // without the lock
}

size_t SerialExecutor::Lanes() const {
  MutexLock lock(mutex_);
  return lanes_.size();
}

bool SerialExecutor::RunLane(const std::shared_ptr<Lane> &lane, int limit) {
  int ran = 0;
  for (;;) {
    if (parks_ && Holding()) {
      Park(lane);
      return false;
    }
    std::function<void()> job;
    {
      MutexLock lock(mutex_);
      if (lane->jobs.empty()) {
        lane->owned = false;
        lane->caller = false;
        auto it = lanes_.find(lane->key);
        if (it != lanes_.end() && it->second == lane) lanes_.erase(it);
        return false;
      }
      if (limit > 0 && ran >= limit) return true;
      job = std::move(lane->jobs.front());
      lane->jobs.pop_front();
    }
    try {
      if (job) job();
    } catch (...) {
      // A job's failure is its own; the lane goes on.
    }
    ++ran;
  }
}

bool SerialExecutor::Schedule(const std::shared_ptr<Lane> &lane) {
  auto *arg = new (std::nothrow) DrainArg{this, lane};
  if (arg == nullptr) return false;
  PoolJob job;
  PoolJobInit(&job, &SerialExecutor::DrainJob, arg);
  PoolJobSetFreeFunc(&job, &SerialExecutor::DropJob);
  PoolJobSetPriority(&job, priority_);
  if (ThreadPoolSubmit(pool_, &job, nullptr) == 0) return true;
  delete arg;
  return false;
}

void SerialExecutor::DrainJob(void *raw) {
  auto *arg = static_cast<DrainArg *>(raw);
  SerialExecutor *executor = arg->executor;
  if (executor->RunLane(arg->lane, kBatch)) {
    // More work: back in the pool's queue behind the other lanes, or, when
    // the pool takes nothing more, on this worker to the end.
    // A parking executor parks the lane instead.
    if (!executor->Schedule(arg->lane)) {
      if (executor->parks_)
        executor->Park(arg->lane);
      else
        executor->RunLane(arg->lane, 0);
    }
  }
  delete arg;
}

void SerialExecutor::DropJob(void *raw) {
  auto *arg = static_cast<DrainArg *>(raw);
  SerialExecutor *executor = arg->executor;
  std::deque<std::function<void()>> dropped;
  {
    MutexLock lock(executor->mutex_);
    dropped.swap(arg->lane->jobs);
    arg->lane->owned = false;
    arg->lane->caller = false;
    if (arg->lane->parked) {
      arg->lane->parked = false;
      --executor->parked_;
    }
    auto it = executor->lanes_.find(arg->lane->key);
    if (it != executor->lanes_.end() && it->second == arg->lane) executor->lanes_.erase(it);
  }
  delete arg;  // the dropped jobs go at the end of the scope, without the lock
}
