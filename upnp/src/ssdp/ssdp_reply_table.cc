// ssdp_reply_table.cc - admission of searches to the waiting replies.
#include "ssdp/ssdp_reply_table.h"

#include <algorithm>

int SsdpReplyTable::CountOf(uint64_t source) const {
  const auto it = by_source_.find(source);
  return it == by_source_.end() ? 0 : static_cast<int>(it->second.size());
}

void SsdpReplyTable::Reweigh(uint64_t source, size_t before, size_t after) {
  if (before != 0) weights_.erase({before, source});
  if (after == 0) return;
  try {
    weights_.insert({after, source});
  } catch (...) {
    // Out of memory: this searcher is not seen as heavy until its next
    // change; nothing else depends on it.
  }
}

SsdpReplyTable::Admission SsdpReplyTable::Admit(uint64_t source, const std::string &search) {
  Admission a;
  if (const auto folded = by_search_.find(search); folded != by_search_.end()) {
    a.outcome = kFolded;
    a.id = folded->second;
    return a;
  }
  const size_t mine = static_cast<size_t>(CountOf(source));
  if (mine >= static_cast<size_t>(per_source_)) {
    a.outcome = kSourceFull;
    return a;
  }
  uint64_t victim = 0;
  if (entries_.size() >= static_cast<size_t>(capacity_)) {
    // The heaviest searcher gives way when it holds at least two more than
    // this one (one more would only swap their places).
    if (weights_.empty()) return a;
    const auto heaviest = *weights_.rbegin();
    if (heaviest.first < mine + 2) return a;
    victim = by_source_[heaviest.second].back();
  }
  // Everything that may throw comes before the first change that stays.
  const uint64_t id = next_id_;
  std::vector<uint64_t> &ids = by_source_[source];
  try {
    ids.reserve(ids.size() + 1);
    const auto added = entries_.emplace(id, Entry{source, search, -1});
    try {
      by_search_.emplace(search, id);
    } catch (...) {
      entries_.erase(added.first);
      throw;
    }
  } catch (...) {
    if (ids.empty()) by_source_.erase(source);
    throw;
  }
  ++next_id_;
  ids.push_back(id);
  Reweigh(source, mine, mine + 1);
  a.id = id;
  a.outcome = kAdded;
  if (victim != 0) {
    const auto it = entries_.find(victim);
    if (it != entries_.end()) {
      a.outcome = kDisplaced;
      a.displaced_id = victim;
      a.displaced_event = it->second.event;
      Erase(it);
    }
  }
  return a;
}

void SsdpReplyTable::SetEvent(uint64_t id, int event) {
  const auto it = entries_.find(id);
  if (it != entries_.end()) it->second.event = event;
}

void SsdpReplyTable::Erase(std::unordered_map<uint64_t, Entry>::iterator it) {
  const uint64_t source = it->second.source;
  by_search_.erase(it->second.search);
  const auto ids = by_source_.find(source);
  if (ids != by_source_.end()) {
    std::vector<uint64_t> &v = ids->second;
    const size_t before = v.size();
    v.erase(std::remove(v.begin(), v.end(), it->first), v.end());
    Reweigh(source, before, v.size());
    if (v.empty()) by_source_.erase(ids);
  }
  entries_.erase(it);
}

bool SsdpReplyTable::Remove(uint64_t id) {
  const auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  Erase(it);
  return true;
}
