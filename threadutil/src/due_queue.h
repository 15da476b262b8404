// due_queue.h - values waiting for a moment, ordered by due time: the one
// timer queue of the process.
//
// The TimerThread's entries (timer_queue.h) and a Reactor's timers are both
// DueQueues.  Values come out earliest due first; among values due at the
// same moment the order of insertion decides, first in first out or, when
// kLatestFirst is set, last in first out.  A value carries its own id, which
// IdOf (a functor: Id IdOf()(const Value &)) reads.  Insert, Remove (by id),
// PopFirst, TakeFirst and PutBack cost O(log n) whatever the number of
// values, so a queue of a million schedules as fast as one of ten, and a
// removed value is gone at once (nothing is left behind to be skipped when
// it would have come due).  Ids are unique among the values held: Insert
// refuses an id that is held.
//
// Not thread-safe: the owner guards every call (the timer's mutex; the
// reactor's loop thread).  Never throws: a failed allocation makes Insert
// return false and changes nothing.
#ifndef KORVANE_THREADUTIL_DUE_QUEUE_H
#define KORVANE_THREADUTIL_DUE_QUEUE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>

template <class Id, class Value, class IdOf, bool kLatestFirst>
class DueQueue {
  struct Key {
    int64_t dueMs;
    uint64_t sequence;  // order of insertion
  };
  // Earlier time first; at one moment, by insertion as the queue is made.
  struct KeyOrder {
    bool operator()(const Key &a, const Key &b) const {
      if (a.dueMs != b.dueMs) return a.dueMs < b.dueMs;
      return kLatestFirst ? a.sequence > b.sequence : a.sequence < b.sequence;
    }
  };
  using ByTime = std::map<Key, Value, KeyOrder>;

 public:
  // A value taken out to be handed over: no longer pending (Remove and
  // ForEach do not see it), but its id stays taken until it is put back or
  // released.  Owns the storage of the value, so putting it back needs no
  // memory.
  class Held {
   public:
    Held() = default;
    bool empty() const { return node_.empty(); }
    const Value &value() const { return node_.mapped(); }
    // The id must not be changed.
    Value &value() { return node_.mapped(); }

   private:
    friend class DueQueue;
    typename ByTime::node_type node_;
  };

  // Adds a copy of value, due at dueMs.  False (nothing added) when memory
  // runs out or a value with its id is pending or held.
  bool Insert(int64_t dueMs, const Value &value) {
    const Id id = IdOf()(value);
    if (Contains(id)) return false;
    try {
      // The id index gets its node first, so that a failure of either step
      // leaves both containers as they were.
      auto slot = byId_.emplace(id, byTime_.end()).first;
      try {
        slot->second = byTime_.emplace(Key{dueMs, nextSequence_}, value).first;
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

  // True when a value with that id is pending or held.
  bool Contains(const Id &id) const { return byId_.count(id) != 0; }
  bool Empty() const { return byTime_.empty(); }
  size_t Size() const { return byTime_.size(); }

  // The value that is due first and its time; null when there is none.
  // Valid until the next change.
  const Value *First() const { return byTime_.empty() ? nullptr : &byTime_.begin()->second; }
  int64_t FirstDueMs() const { return byTime_.begin()->first.dueMs; }  // not when Empty

  // Removes the first value into *out (out may be null); false when there is
  // none.
  bool PopFirst(Value *out) {
    if (byTime_.empty()) return false;
    auto first = byTime_.begin();
    byId_.erase(IdOf()(first->second));
    if (out != nullptr) *out = std::move(first->second);
    byTime_.erase(first);
    return true;
  }

  // Takes the first value out (empty when there is none).
  Held TakeFirst() {
    Held held;
    if (byTime_.empty()) return held;
    auto first = byTime_.begin();
    byId_.find(IdOf()(first->second))->second = byTime_.end();
    held.node_ = byTime_.extract(first);
    return held;
  }

  // Makes a held value pending again, now due at dueMs, as if inserted now.
  // Never fails.
  void PutBack(Held held, int64_t dueMs) {
    if (held.empty()) return;
    held.node_.key() = Key{dueMs, nextSequence_++};
    const Id id = IdOf()(held.node_.mapped());
    // The key is new (its sequence is), so the insertion cannot be refused.
    byId_.find(id)->second = byTime_.insert(std::move(held.node_)).position;
  }

  // Forgets a held value: its id is free again.
  void Release(Held held) {
    if (!held.empty()) byId_.erase(IdOf()(held.node_.mapped()));
  }

  // Removes the pending value with that id into *out (out may be null);
  // false when none is pending.
  bool Remove(const Id &id, Value *out) {
    auto found = byId_.find(id);
    if (found == byId_.end() || found->second == byTime_.end()) return false;
    if (out != nullptr) *out = std::move(found->second->second);
    byTime_.erase(found->second);
    byId_.erase(found);
    return true;
  }

  // Forgets every pending value (held ones keep their ids).
  void Clear() {
    for (const auto &item : byTime_) byId_.erase(IdOf()(item.second));
    byTime_.clear();
  }

  // Calls visit(value, dueMs) for every pending value, in the order they
  // come out.
  template <class Visit>
  void ForEach(Visit visit) const {
    for (const auto &item : byTime_) visit(item.second, item.first.dueMs);
  }

 private:
  ByTime byTime_;
  // Every pending value's place in byTime_; a held value's id maps to
  // byTime_.end().
  std::unordered_map<Id, typename ByTime::iterator> byId_;
  uint64_t nextSequence_ = 0;
};

#endif  // KORVANE_THREADUTIL_DUE_QUEUE_H
