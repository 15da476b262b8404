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
      slot->second = byTime_.emplace(Key{entry.dueNs, nextSequence_}, entry).first;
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

bool TimerQueue::Remove(int id, TimerEntry *out) {
  auto found = byId_.find(id);
  if (found == byId_.end()) return false;
  if (out != nullptr) *out = found->second->second;
  byTime_.erase(found->second);
  byId_.erase(found);
  return true;
}
