// timer_queue.h - the pending entries of a TimerThread, ordered by due time.
//
// Entries come out earliest dueNs first; among entries due at the same
// moment the one added last comes first.  Insert, Remove (by id) and
// PopFirst cost O(log n) whatever the number of entries, so a timer with a
// million pending entries schedules as fast as one with ten.  Ids are unique
// among the pending entries: Insert refuses an id that is pending.
//
// Not thread-safe: the owning timer's mutex guards every call.  Never
// throws: a failed allocation makes Insert return false and changes nothing.
#ifndef KORVANE_THREADUTIL_TIMER_QUEUE_H
#define KORVANE_THREADUTIL_TIMER_QUEUE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>

#include "timer_thread.h"

class TimerQueue {
 public:
  // Adds a copy of entry.  False (nothing added) when memory runs out or an
  // entry with that id is pending.
  bool Insert(const TimerEntry &entry);
  // True when an entry with that id is pending.
  bool Contains(int id) const { return byId_.count(id) != 0; }
  // The entry that is due first, or null when there is none.  Valid until
  // the next change.
  const TimerEntry *First() const { return byTime_.empty() ? nullptr : &byTime_.begin()->second; }
  // Removes the first entry into *out; false when there is none.
  bool PopFirst(TimerEntry *out);
  // Removes the entry with that id into *out (out may be null); false when
  // none is pending.
  bool Remove(int id, TimerEntry *out);
  size_t Size() const { return byTime_.size(); }

  // Calls visit(entry) for every entry, in the order they come out.
  template <class Visit>
  void ForEach(Visit visit) const {
    for (const auto &item : byTime_) visit(item.second);
  }

 private:
  struct Key {
    int64_t dueNs;
    uint64_t sequence;  // order of insertion
  };
  // Earlier time first; at one moment, the later insertion first.
  struct KeyOrder {
    bool operator()(const Key &a, const Key &b) const {
      if (a.dueNs != b.dueNs) return a.dueNs < b.dueNs;
      return a.sequence > b.sequence;
    }
  };
  using ByTime = std::map<Key, TimerEntry, KeyOrder>;

  ByTime byTime_;
  std::unordered_map<int, ByTime::iterator> byId_;
  uint64_t nextSequence_ = 0;
};

#endif  // KORVANE_THREADUTIL_TIMER_QUEUE_H
