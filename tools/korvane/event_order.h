// event_order.h - puts the events of one subscription back in SEQ order.
//
// A publisher sends its events one after the other, but the library hands
// each received NOTIFY to the application on whichever of its threads
// served the connection, so two events close together can reach the tool
// in either order.  Events are released in SEQ order: 0 first, then each
// next number; one that comes early is held until the missing ones arrive
// or until it has waited kHoldTime, and then released in order with the
// gap noted.  An event whose SEQ was already passed is released at once.
#ifndef KORVANE_CLI_EVENT_ORDER_H
#define KORVANE_CLI_EVENT_ORDER_H

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "clock_text.h"
#include "value_lists.h"
#include "waiter.h"

namespace korvane_cli {

struct ReceivedEvent {
  WallClock::time_point time;
  std::string sid;
  uint32_t seq = 0;
  NamedValues variables;
  Clock::time_point arrived;
  // Set on release: how many events before this one never came.
  uint32_t missing_before = 0;
};

class EventOrder {
 public:
  static constexpr std::chrono::milliseconds kHoldTime{2000};

  // Adds an event; returns the events now released, in order.
  std::vector<ReceivedEvent> Add(ReceivedEvent event);
  // Releases what has been held too long by now.
  std::vector<ReceivedEvent> Expire(Clock::time_point now);
  // When the oldest held event must be released; max() when none is held.
  Clock::time_point NextDeadline() const;
  // Starts again at SEQ 0 (a new subscription).
  void Reset();

 private:
  void Drain(std::vector<ReceivedEvent> *out);
  static uint32_t After(uint32_t seq) { return seq == UINT32_MAX ? 1 : seq + 1; }

  uint32_t next_ = 0;
  std::map<uint32_t, ReceivedEvent> held_;
};

}  // namespace korvane_cli

#endif  // KORVANE_CLI_EVENT_ORDER_H
