// gena_subscribe_gate.h - the SUBSCRIBE exchanges in flight, and the wait of
// a first event that overtook the answer to its own SUBSCRIBE.
//
// A publisher sends the NOTIFY with SEQ 0 right after answering a new
// SUBSCRIBE, so it can reach the control point before the answer has been
// read and the subscription recorded.  Every new SUBSCRIBE exchange takes a
// ticket for its whole life (SubscribeTicket); a NOTIFY with SEQ 0 for an
// unknown SID waits in GenaAwaitSubscription until its subscription shows up
// or every ticket that was out when it arrived has been returned.  Nobody
// holds a lock across the network or the wait: the gate's own mutex is held
// only to count, and is a leaf (nothing else is taken while it is held).
#ifndef KORVANE_GENA_GENA_SUBSCRIBE_GATE_H
#define KORVANE_GENA_GENA_SUBSCRIBE_GATE_H

#include <cstdint>
#include <functional>

// Most NOTIFY requests waiting at once; further ones are answered at once as
// for an unknown SID, so that waiting requests never occupy the whole mini
// server pool.
constexpr int GENA_MAX_INITIAL_EVENT_WAITERS = 8;

// One new SUBSCRIBE exchange in flight, from construction until End() (or
// destruction).  End() must follow the recording of the subscription, so
// that a waiting NOTIFY finds it.
class SubscribeTicket {
 public:
  SubscribeTicket();
  ~SubscribeTicket() { End(); }
  void End();
  SubscribeTicket(const SubscribeTicket &) = delete;
  SubscribeTicket &operator=(const SubscribeTicket &) = delete;

 private:
  uint64_t number_;
  bool open_ = true;
};

// For a NOTIFY with SEQ 0 whose SID was just looked up in vain: calls
// lookup() again whenever a SUBSCRIBE exchange ends, until it returns true,
// or no exchange that was in flight at the call is left, or timeoutSeconds
// pass.  lookup() takes and releases whatever lock it needs itself; none is
// held while it runs.  Returns lookup()'s last answer; false at once
// when GENA_MAX_INITIAL_EVENT_WAITERS requests already wait or no exchange
// is in flight (after one more lookup).
bool GenaAwaitSubscription(const std::function<bool()> &lookup, int timeoutSeconds);

// Test hooks: the NOTIFY requests waiting right now, and the new SUBSCRIBE
// exchanges in flight.
int GenaInitialEventWaiters();
int GenaSubscribesInFlight();

#endif  // KORVANE_GENA_GENA_SUBSCRIBE_GATE_H
