/**
 * \file
 * \brief callbacks.hpp - the routing of the library's callbacks to the C++
 * layer's objects (internal).  The library calls one C function with a
 * cookie; the cookie names an entry of a process-wide table, so that an
 * object that is gone is never reached, and going waits for its callbacks
 * in flight.
 */
#ifndef KORVANE_CALLBACKS_HPP
#define KORVANE_CALLBACKS_HPP

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "upnp.h"

namespace korvane {

namespace detail {

// Runs f, answering whether it returned normally; an exception does not
// leave it.
template <class F>
bool run_guarded(F &&f) {
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
  try {
    f();
    return true;
  } catch (...) {
    return false;
  }
#else
  f();
  return true;
#endif
}

struct Target {
  virtual ~Target() = default;
  virtual void on_event(int type, void *event) = 0;
  int inflight = 0;  // under Registry::mu
};

struct Registry {
  std::mutex mu;
  std::condition_variable idle;
  std::map<uintptr_t, std::shared_ptr<Target>> targets;
  uintptr_t next = 1;
};

// Never destroyed: library threads may still call in while the process
// exits.
inline Registry &registry() {
  static Registry *r = new Registry;
  return *r;
}

// The targets whose callbacks run on this thread, innermost last.
inline thread_local std::vector<const Target *> running_targets;

inline bool running_here(const Target *t) {
  return std::find(running_targets.begin(), running_targets.end(), t) != running_targets.end();
}

inline void *add_target(std::shared_ptr<Target> target) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  const uintptr_t id = r.next++;
  r.targets.emplace(id, std::move(target));
  return reinterpret_cast<void *>(id);
}

// Removes the target: no callback reaches it afterwards, and the callbacks
// still running in it (but one on this very thread) are waited for.
inline void remove_target(void *cookie) {
  Registry &r = registry();
  std::unique_lock<std::mutex> lock(r.mu);
  auto it = r.targets.find(reinterpret_cast<uintptr_t>(cookie));
  if (it == r.targets.end()) return;
  std::shared_ptr<Target> target = it->second;
  r.targets.erase(it);
  const int mine = running_here(target.get()) ? 1 : 0;
  r.idle.wait(lock, [&] { return target->inflight <= mine; });
  lock.unlock();
}

// The one callback given to the library.
inline int dispatch(int type, void *event, void *cookie) {
  Registry &r = registry();
  std::shared_ptr<Target> target;
  {
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = r.targets.find(reinterpret_cast<uintptr_t>(cookie));
    if (it == r.targets.end()) return 0;
    target = it->second;
    ++target->inflight;
  }
  running_targets.push_back(target.get());
  // Nothing thrown here (not even bad_alloc) reaches the library's thread.
  run_guarded([&] { target->on_event(type, event); });
  running_targets.pop_back();
  {
    std::lock_guard<std::mutex> lock(r.mu);
    --target->inflight;
  }
  r.idle.notify_all();
  return 0;
}

// Counts UpnpFinish calls made through Library, so that an object made
// under one initialisation never unregisters a handle of the next.
inline std::atomic<unsigned> &generation() {
  static std::atomic<unsigned> g{0};
  return g;
}

}  // namespace detail

}  // namespace korvane

#endif  // KORVANE_CALLBACKS_HPP
