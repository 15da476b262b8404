// ssdp_reply_table.h - the search replies waiting on the timer, by searcher.
//
// Each M-SEARCH a device answers waits on the timer for its random delay.
// The table keeps one entry per waiting reply and decides, for every new
// search, whether it gets an entry of its own:
//   - a search repeated from the same address and port with the same ST
//     while its first one still waits is folded into that one (the waiting
//     reply answers both);
//   - at most per_source entries wait for one searcher address; more are
//     dropped;
//   - at most capacity entries wait in all; when the table is full, a
//     search from an address with few waiting replies displaces the newest
//     entry of the address with the most (when that one has at least two
//     more than the newcomer's), else the newcomer is dropped.
// So one searcher, or a few, cannot crowd out a well-behaved one.
//
// The table only decides and counts: scheduling, cancelling and logging are
// the caller's.  Not thread-safe: its owner locks it.
#ifndef KORVANE_SSDP_SSDP_REPLY_TABLE_H
#define KORVANE_SSDP_SSDP_REPLY_TABLE_H

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class SsdpReplyTable {
 public:
  enum Outcome {
    kAdded,       // a new entry (id)
    kFolded,      // the same search waits already (id: that entry); nothing new
    kSourceFull,  // the searcher has per_source entries waiting: dropped
    kTableFull,   // full, and no heavier searcher to give way: dropped
    kDisplaced,   // a new entry (id); displaced_id was taken out for it
  };
  struct Admission {
    Outcome outcome = kTableFull;
    uint64_t id = 0;            // the entry added or folded into
    uint64_t displaced_id = 0;  // kDisplaced: the entry taken out
    int displaced_event = -1;   // kDisplaced: its timer event (SetEvent), or -1
  };

  SsdpReplyTable(int capacity, int per_source) : capacity_(capacity), per_source_(per_source) {}

  // Decides on a search from source (the searcher's address, without port)
  // whose fold key is search (address, port and ST).  May throw
  // std::bad_alloc (the table is unchanged then).
  Admission Admit(uint64_t source, const std::string &search);

  // Remembers the timer event of entry id (nothing when it is gone).
  void SetEvent(uint64_t id, int event);

  // Takes entry id out; false when it is not there (displaced, or taken).
  bool Remove(uint64_t id);

  int Count() const { return static_cast<int>(entries_.size()); }
  // Entries waiting for source.
  int CountOf(uint64_t source) const;

 private:
  struct Entry {
    uint64_t source;
    std::string search;
    int event;
  };
  void Erase(std::unordered_map<uint64_t, Entry>::iterator it);
  void Reweigh(uint64_t source, size_t before, size_t after);

  int capacity_;
  int per_source_;
  uint64_t next_id_ = 1;
  std::unordered_map<uint64_t, Entry> entries_;
  std::unordered_map<std::string, uint64_t> by_search_;
  std::unordered_map<uint64_t, std::vector<uint64_t>> by_source_;  // ids, oldest first
  std::set<std::pair<size_t, uint64_t>> weights_;                  // (entries, source)
};

#endif  // KORVANE_SSDP_SSDP_REPLY_TABLE_H
