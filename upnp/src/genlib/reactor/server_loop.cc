// server_loop.cc - the attached loop, its stop hooks and the descriptor
// budget.
#include "genlib/reactor/server_loop.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>

#include "mutex_guard.h"
#include "upnp.h"

namespace {

// Keeps the attached reactor, a table of stop hooks and a count of descriptors held per kind of
// use. Posting, attaching, detaching and the hook table go through g_mutex; the descriptor counts
// are atomics and the loop mark is per thread, so neither needs the lock. The counts are
// bookkeeping only: nothing here opens or closes a descriptor, so each successful take needs a
// matching give.
constexpr int kMaxHooks = 8;

Mutex g_mutex;
Reactor *g_reactor GUARDED_BY(g_mutex) = nullptr;
void (*g_hooks[kMaxHooks])() GUARDED_BY(g_mutex) = {};
// Second copy of g_reactor, stored under g_mutex together with it, so that ServerLoopReactor can
// read the pointer without locking.
std::atomic<Reactor *> g_loop_reactor{nullptr};
std::atomic<int> g_held[kLoopUses];
thread_local bool t_on_loop = false;

long long SoftLimit() {
  struct rlimit r;
  long long soft = 1024;
  if (getrlimit(RLIMIT_NOFILE, &r) == 0) {
    soft = r.rlim_cur == RLIM_INFINITY ? (1LL << 20) : static_cast<long long>(r.rlim_cur);
  }
  return soft;
}

}  // namespace

int ServerLoopPost(const ReactorTask &task) {
  MutexLock lock(g_mutex);
  if (g_reactor == nullptr) return UPNP_E_INVALID_PARAM;
  // Post runs with g_mutex held, so a detach on another thread waits until it has returned.
  return g_reactor->Post(task);
}

bool ServerLoopRunning() {
  MutexLock lock(g_mutex);
  return g_reactor != nullptr && !g_reactor->stopped();
}

void ServerLoopAttach(Reactor *reactor) {
  MutexLock lock(g_mutex);
  g_reactor = reactor;
  g_loop_reactor.store(reactor);
}

void ServerLoopDetach() {
  MutexLock lock(g_mutex);
  g_reactor = nullptr;
  g_loop_reactor.store(nullptr);
}

Reactor *ServerLoopReactor() { return g_loop_reactor.load(); }

bool ServerLoopOnLoopThread() { return t_on_loop; }

void ServerLoopMarkThread(bool on_loop) { t_on_loop = on_loop; }

void ServerLoopAddStopHook(void (*hook)()) {
  MutexLock lock(g_mutex);
  for (auto &slot : g_hooks) {
    if (slot == hook) return;
    if (slot == nullptr) {
      slot = hook;
      return;
    }
  }
}

void ServerLoopRunStopHooks() {
  void (*hooks[kMaxHooks])();
  {
    MutexLock lock(g_mutex);
    // Copied so that the hooks run with g_mutex free; a hook may then call ServerLoopPost or
    // another function that locks it.
    std::copy(g_hooks, g_hooks + kMaxHooks, hooks);
  }
  for (auto hook : hooks) {
    if (hook != nullptr) hook();
  }
}

int ServerLoopDescriptorShare(ServerLoopDescriptorUse use) {
  const long long soft = SoftLimit();
  switch (use) {
    case kLoopIntake:
      // A soft limit of 1024 gives 512 here and 256 for each of the other two kinds.
      return static_cast<int>(std::clamp<long long>(soft / 2, 32, 2048));
    case kLoopSenders:
      return static_cast<int>(std::clamp<long long>(soft / 4, 32, 2048));
    case kLoopDelivery:
      return static_cast<int>(std::clamp<long long>(soft / 4, 16, 2048));
    default:
      return 0;
  }
}

bool ServerLoopTakeDescriptors(ServerLoopDescriptorUse use, int count) {
  if (use < 0 || use >= kLoopUses || count < 0) return false;
  const int share = ServerLoopDescriptorShare(use);
  int now = g_held[use].load();
  do {
    if (now + count > share) return false;
  } while (!g_held[use].compare_exchange_weak(now, now + count));
  return true;
}

void ServerLoopGiveDescriptors(ServerLoopDescriptorUse use, int count) {
  if (use < 0 || use >= kLoopUses) return;
  g_held[use].fetch_sub(count);
}

int ServerLoopDescriptorsHeld(ServerLoopDescriptorUse use) {
  return use < 0 || use >= kLoopUses ? 0 : g_held[use].load();
}
