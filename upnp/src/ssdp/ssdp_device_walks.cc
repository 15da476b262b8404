// ssdp_device_walks.cc - which walks of each device handle are announcing
// it, and whether it is being withdrawn (see ssdp_device.h).
#include <condition_variable>

#include "api/upnpapi.h"
#include "mutex_guard.h"
#include "ssdp/ssdp_device.h"

namespace {

// The two fields change together under g_mutex, so a walk is either counted before the withdrawal
// mark, and then waited for, or refused after it.
struct WalkState {
  int running = 0;
  bool withdrawn = false;
};

Mutex g_mutex ACQUIRED_AFTER(HandleLock);
std::condition_variable g_idle;  // a walk ended
WalkState g_walks[NUM_HANDLES] GUARDED_BY(g_mutex);

// Slot 0 is refused like a negative handle; the callers index g_walks only after this test.
bool ValidSlot(int handle) { return handle > 0 && handle < NUM_HANDLES; }

}  // namespace

bool SsdpWalkBegin(int handle) {
  if (!ValidSlot(handle)) return false;
  MutexLock lock(g_mutex);
  if (g_walks[handle].withdrawn) return false;
  ++g_walks[handle].running;
  return true;
}

void SsdpWalkEnd(int handle) {
  if (!ValidSlot(handle)) return;
  MutexLock lock(g_mutex);
  // The test for a positive count keeps an unmatched call from driving it to -1, on which
  // SsdpWalkWaitIdle would wait without end. All handles share g_idle, so every waiter is woken
  // and rechecks its own count.
  if (g_walks[handle].running > 0 && --g_walks[handle].running == 0) g_idle.notify_all();
}

bool SsdpWalkWithdrawn(int handle) {
  if (!ValidSlot(handle)) return true;
  MutexLock lock(g_mutex);
  return g_walks[handle].withdrawn;
}

void SsdpWalkWithdraw(int handle) {
  if (!ValidSlot(handle)) return;
  MutexLock lock(g_mutex);
  g_walks[handle].withdrawn = true;
}

void SsdpWalkWaitIdle(int handle) {
  if (!ValidSlot(handle)) return;
  MutexLock lock(g_mutex);
  while (g_walks[handle].running != 0) lock.Wait(g_idle);
}

void SsdpWalkReset(int handle) {
  if (!ValidSlot(handle)) return;
  MutexLock lock(g_mutex);
  g_walks[handle].withdrawn = false;
}
