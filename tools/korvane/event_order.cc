// event_order.cc - SEQ ordering of events.
#include "event_order.h"

namespace korvane_cli {

void EventOrder::Drain(std::vector<ReceivedEvent> *out) {
  auto it = held_.find(next_);
  while (it != held_.end()) {
    out->push_back(std::move(it->second));
    held_.erase(it);
    next_ = After(next_);
    it = held_.find(next_);
  }
}

std::vector<ReceivedEvent> EventOrder::Add(ReceivedEvent event) {
  std::vector<ReceivedEvent> out;
  if (event.seq == next_) {
    next_ = After(next_);
    out.push_back(std::move(event));
    Drain(&out);
  } else if (event.seq > next_) {
    // Held (a duplicate SEQ keeps the first copy).
    held_.emplace(event.seq, std::move(event));
  } else {
    out.push_back(std::move(event));
  }
  return out;
}

std::vector<ReceivedEvent> EventOrder::Expire(Clock::time_point now) {
  std::vector<ReceivedEvent> out;
  while (!held_.empty()) {
    auto first = held_.begin();
    // Release the lowest held event when any held event has waited long
    // enough: everything up to it is then given up for lost.
    bool overdue = false;
    for (const auto &h : held_) overdue = overdue || now - h.second.arrived >= kHoldTime;
    if (!overdue) break;
    ReceivedEvent e = std::move(first->second);
    held_.erase(first);
    e.missing_before = e.seq - next_;
    next_ = After(e.seq);
    out.push_back(std::move(e));
    Drain(&out);
  }
  return out;
}

Clock::time_point EventOrder::NextDeadline() const {
  Clock::time_point deadline = Clock::time_point::max();
  for (const auto &h : held_) deadline = std::min(deadline, h.second.arrived + kHoldTime);
  return deadline;
}

void EventOrder::Reset() {
  next_ = 0;
  held_.clear();
}

}  // namespace korvane_cli
