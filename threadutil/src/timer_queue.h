// timer_queue.h - the pending entries of a TimerThread, ordered by due time.
//
// A DueQueue (due_queue.h) of TimerEntry by id, due at entry.dueMs: entries
// come out earliest dueMs first; among entries due at the same moment the
// one added last comes first.  Insert, Remove (by id) and PopFirst cost
// O(log n) whatever the number of entries.  Ids are unique among the
// pending entries: Insert refuses an id that is pending or held.
//
// Not thread-safe: the owning timer's mutex guards every call.  Never
// throws: a failed allocation makes Insert return false and changes nothing.
#ifndef KORVANE_THREADUTIL_TIMER_QUEUE_H
#define KORVANE_THREADUTIL_TIMER_QUEUE_H

#include <cstddef>
#include <cstdint>
#include <utility>

#include "due_queue.h"
#include "timer_thread.h"

class TimerQueue {
  struct IdOf {
    int operator()(const TimerEntry &entry) const { return entry.id; }
  };
  using Queue = DueQueue<int, TimerEntry, IdOf, true>;

 public:
  // An entry taken out to be handed over (see DueQueue::Held).
  using Held = Queue::Held;

  // Adds a copy of entry.  False (nothing added) when memory runs out or an
  // entry with that id is pending or held.
  bool Insert(const TimerEntry &entry) { return queue_.Insert(entry.dueMs, entry); }
  // True when an entry with that id is pending or held.
  bool Contains(int id) const { return queue_.Contains(id); }
  // The entry that is due first, or null when there is none.  Valid until
  // the next change.
  const TimerEntry *First() const { return queue_.First(); }
  // Removes the first entry into *out; false when there is none.
  bool PopFirst(TimerEntry *out) { return queue_.PopFirst(out); }
  // Takes the first entry out (empty when there is none).
  Held TakeFirst() { return queue_.TakeFirst(); }
  // Makes a held entry pending again, now due at dueMs.  Never fails.
  void PutBack(Held held, int64_t dueMs) {
    if (held.empty()) return;
    held.value().dueMs = dueMs;
    queue_.PutBack(std::move(held), dueMs);
  }
  // Forgets a held entry: its id is free again.
  void Release(Held held) { queue_.Release(std::move(held)); }
  // Removes the pending entry with that id into *out (out may be null);
  // false when none is pending.
  bool Remove(int id, TimerEntry *out) { return queue_.Remove(id, out); }
  size_t Size() const { return queue_.Size(); }

  // Calls visit(entry) for every pending entry, in the order they come out.
  template <class Visit>
  void ForEach(Visit visit) const {
    queue_.ForEach([&visit](const TimerEntry &entry, int64_t) { visit(entry); });
  }

 private:
  Queue queue_;
};

#endif  // KORVANE_THREADUTIL_TIMER_QUEUE_H
