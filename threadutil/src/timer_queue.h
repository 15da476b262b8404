// timer_queue.h - the pending entries of a TimerThread, ordered by due time.
//
// Entries come out earliest dueMs first; among entries due at the same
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
  struct Key {
    int64_t dueMs;
    uint64_t sequence;  // order of insertion
  };
  // Earlier time first; at one moment, the later insertion first.
  struct KeyOrder {
    bool operator()(const Key &a, const Key &b) const {
      if (a.dueMs != b.dueMs) return a.dueMs < b.dueMs;
      return a.sequence > b.sequence;
    }
  };
  using ByTime = std::map<Key, TimerEntry, KeyOrder>;

 public:
  // An entry taken out to be handed over: no longer pending (Remove and
  // ForEach do not see it), but its id stays taken until it is put back or
  // released.  Owns the storage of the entry, so putting it back needs no
  // memory.
  class Held {
   public:
    Held() = default;
    bool empty() const { return node_.empty(); }
    const TimerEntry &entry() const { return node_.mapped(); }

   private:
    friend class TimerQueue;
    ByTime::node_type node_;
  };

  // Adds a copy of entry.  False (nothing added) when memory runs out or an
  // entry with that id is pending or held.
  bool Insert(const TimerEntry &entry);
  // True when an entry with that id is pending or held.
  bool Contains(int id) const { return byId_.count(id) != 0; }
  // The entry that is due first, or null when there is none.  Valid until
  // the next change.
  const TimerEntry *First() const { return byTime_.empty() ? nullptr : &byTime_.begin()->second; }
  // Removes the first entry into *out; false when there is none.
  bool PopFirst(TimerEntry *out);
  // Takes the first entry out (empty when there is none).
  Held TakeFirst();
  // Makes a held entry pending again, now due at dueMs.  Never fails.
  void PutBack(Held held, int64_t dueMs);
  // Forgets a held entry: its id is free again.
  void Release(Held held);
  // Removes the pending entry with that id into *out (out may be null);
  // false when none is pending.
  bool Remove(int id, TimerEntry *out);
  size_t Size() const { return byTime_.size(); }

  // Calls visit(entry) for every pending entry, in the order they come out.
  template <class Visit>
  void ForEach(Visit visit) const {
    for (const auto &item : byTime_) visit(item.second);
  }

 private:
  ByTime byTime_;
  // Every pending entry's place in byTime_; a held entry's id maps to
  // byTime_.end().
  std::unordered_map<int, ByTime::iterator> byId_;
  uint64_t nextSequence_ = 0;
};

#endif  // KORVANE_THREADUTIL_TIMER_QUEUE_H
