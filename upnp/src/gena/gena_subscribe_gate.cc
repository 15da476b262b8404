// gena_subscribe_gate.cc - tickets of the SUBSCRIBE exchanges in flight and
// the wait of an overtaking first event.
#include "gena/gena_subscribe_gate.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace {

// Process-wide state; constant-initialised objects that live for the whole
// process, so tickets may be taken at any time.
struct Gate {
  std::mutex mutex;
  std::condition_variable ended;  // a ticket was returned
  uint64_t issued = 0;            // tickets handed out; the last one's number
  uint64_t returned = 0;          // tickets returned so far (generation count)
  std::set<uint64_t> open;        // numbers of the tickets still out
  int waiters = 0;
};

Gate &TheGate() {
  static Gate gate;
  return gate;
}

// True when a ticket numbered at most watermark is still out.  Caller holds
// the gate's mutex.
bool OpenUpTo(const Gate &gate, uint64_t watermark) {
  return !gate.open.empty() && *gate.open.begin() <= watermark;
}

}  // namespace

SubscribeTicket::SubscribeTicket() {
  Gate &gate = TheGate();
  std::lock_guard<std::mutex> lock(gate.mutex);
  number_ = ++gate.issued;
  try {
    gate.open.insert(number_);
  } catch (...) {
    // Without memory the ticket is not counted: a NOTIFY overtaking this
    // exchange's answer is then refused like one for an unknown SID.
    open_ = false;
  }
}

void SubscribeTicket::End() {
  if (!open_) return;
  open_ = false;
  Gate &gate = TheGate();
  std::lock_guard<std::mutex> lock(gate.mutex);
  gate.open.erase(number_);
  ++gate.returned;
  gate.ended.notify_all();
}

bool GenaAwaitSubscription(const std::function<bool()> &lookup, int timeoutSeconds) {
  Gate &gate = TheGate();
  uint64_t watermark;
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    if (gate.waiters >= GENA_MAX_INITIAL_EVENT_WAITERS) return false;
    ++gate.waiters;
    watermark = gate.issued;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  bool found = false;
  for (;;) {
    uint64_t generation;
    bool pending;
    {
      std::lock_guard<std::mutex> lock(gate.mutex);
      generation = gate.returned;
      pending = OpenUpTo(gate, watermark);
    }
    // Every ticket returned before the snapshot above had its subscription
    // recorded already, so this lookup sees it.
    found = lookup();
    if (found || !pending) break;
    std::unique_lock<std::mutex> lock(gate.mutex);
    const bool moved = gate.ended.wait_until(lock, deadline, [&] {
      return gate.returned != generation || !OpenUpTo(gate, watermark);
    });
    if (!moved) {
      lock.unlock();
      found = lookup();
      break;
    }
  }
  std::lock_guard<std::mutex> lock(gate.mutex);
  --gate.waiters;
  return found;
}

int GenaInitialEventWaiters() {
  Gate &gate = TheGate();
  std::lock_guard<std::mutex> lock(gate.mutex);
  return gate.waiters;
}

int GenaSubscribesInFlight() {
  Gate &gate = TheGate();
  std::lock_guard<std::mutex> lock(gate.mutex);
  return static_cast<int>(gate.open.size());
}
