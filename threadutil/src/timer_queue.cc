// timer_queue.cc - the timer's entries: a map by due time and an id index.
#include "timer_queue.h"

#include <new>
#include <utility>

bool TimerQueue::Insert(const TimerEntry &entry) {
  if (Contains(entry.id)) return false;
  try {
    // The id index gets its node first, so that a failure of either step
    // leaves both containers as they were.
    auto slot = byId_.emplace(entry.id, byTime_.end()).first;
    try {
      slot->second = byTime_.emplace(Key{entry.dueMs, nextSequence_}, entry).first;
    } catch (...) {
      byId_.erase(slot);
      return false;
    }
  } catch (...) {
    return false;
  }
  ++nextSequence_;
  return true;
}

bool TimerQueue::PopFirst(TimerEntry *out) {
  if (byTime_.empty()) return false;
  auto first = byTime_.begin();
  *out = first->second;
  byId_.erase(first->second.id);
  byTime_.erase(first);
  return true;
}

TimerQueue::Held TimerQueue::TakeFirst() {
  Held held;
  if (byTime_.empty()) return held;
  auto first = byTime_.begin();
  byId_.find(first->second.id)->second = byTime_.end();
  held.node_ = byTime_.extract(first);
  return held;
}

void TimerQueue::PutBack(Held held, int64_t dueMs) {
  if (held.empty()) return;
  held.node_.key() = Key{dueMs, nextSequence_++};
  held.node_.mapped().dueMs = dueMs;
  const int id = held.node_.mapped().id;
  // The key is new (its sequence is), so the insertion cannot be refused.
  byId_.find(id)->second = byTime_.insert(std::move(held.node_)).position;
}

void TimerQueue::Release(Held held) {
  if (!held.empty()) byId_.erase(held.node_.mapped().id);
}

bool TimerQueue::Remove(int id, TimerEntry *out) {
  auto found = byId_.find(id);
  if (found == byId_.end() || found->second == byTime_.end()) return false;
  if (out != nullptr) *out = found->second->second;
  byTime_.erase(found->second);
  byId_.erase(found);
  return true;
}
