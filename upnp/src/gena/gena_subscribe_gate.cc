// gena_subscribe_gate.cc - tickets of the SUBSCRIBE exchanges in flight and
// the wait of an overtaking first event.
#include "gena/gena_subscribe_gate.h"

#include <chrono>
#include <condition_variable>
#include <set>

#include "mutex_guard.h"

namespace {

// Process-wide state; constant-initialised objects that live for the whole
// process, so tickets may be taken at any time.
struct Gate {
  Mutex mutex;
  std::condition_variable ended;              // a ticket was returned
  uint64_t issued GUARDED_BY(mutex) = 0;      // tickets handed out; the last one's number
  uint64_t returned GUARDED_BY(mutex) = 0;    // tickets returned so far (generation count)
  std::set<uint64_t> open GUARDED_BY(mutex);  // numbers of the tickets still out
  int waiters GUARDED_BY(mutex) = 0;
};

Gate &TheGate() {
  static Gate gate;
  return gate;
}

// True when a ticket numbered at most watermark is still out.
bool OpenUpTo(const Gate &gate, uint64_t watermark) REQUIRES(gate.mutex) {
  return !gate.open.empty() && *gate.open.begin() <= watermark;
}

// True when a ticket was returned since generation was read, or no ticket
// up to watermark is out any more.
bool Moved(const Gate &gate, uint64_t generation, uint64_t watermark) REQUIRES(gate.mutex) {
  return gate.returned != generation || !OpenUpTo(gate, watermark);
}

}  // namespace

SubscribeTicket::SubscribeTicket() {
  Gate &gate = TheGate();
  MutexLock lock(gate.mutex);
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
  MutexLock lock(gate.mutex);
  gate.open.erase(number_);
  ++gate.returned;
  gate.ended.notify_all();
}

bool GenaAwaitSubscription(const std::function<bool()> &lookup, int timeoutSeconds) {
  Gate &gate = TheGate();
  uint64_t watermark;
  {
    MutexLock lock(gate.mutex);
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
      MutexLock lock(gate.mutex);
      generation = gate.returned;
      pending = OpenUpTo(gate, watermark);
    }
    // Every ticket returned before the snapshot above had its subscription
    // recorded already, so this lookup sees it.
    found = lookup();
    if (found || !pending) break;
    MutexLock lock(gate.mutex);
    bool moved = Moved(gate, generation, watermark);
    while (!moved) {
      const bool woken = lock.WaitUntil(gate.ended, deadline);
      moved = Moved(gate, generation, watermark);
      if (!woken) break;
    }
    if (!moved) {
      lock.Unlock();
      found = lookup();
      break;
    }
  }
  MutexLock lock(gate.mutex);
  --gate.waiters;
  return found;
}

int GenaInitialEventWaiters() {
  Gate &gate = TheGate();
  MutexLock lock(gate.mutex);
  return gate.waiters;
}

int GenaSubscribesInFlight() {
  Gate &gate = TheGate();
  MutexLock lock(gate.mutex);
  return static_cast<int>(gate.open.size());
}
