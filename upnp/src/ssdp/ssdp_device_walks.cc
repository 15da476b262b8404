// ssdp_device_walks.cc - which walks of each device handle are announcing
// it, and whether it is being withdrawn (see ssdp_device.h).
#include <condition_variable>
#include <mutex>

#include "api/upnpapi.h"
#include "ssdp/ssdp_device.h"

namespace {

struct WalkState {
  int running = 0;
  bool withdrawn = false;
};

std::mutex g_mutex;
std::condition_variable g_idle;
WalkState g_walks[NUM_HANDLES];

bool ValidSlot(int handle) { return handle > 0 && handle < NUM_HANDLES; }

}  // namespace

bool SsdpWalkBegin(int handle) {
  if (!ValidSlot(handle)) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_walks[handle].withdrawn) return false;
  ++g_walks[handle].running;
  return true;
}

void SsdpWalkEnd(int handle) {
  if (!ValidSlot(handle)) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_walks[handle].running > 0 && --g_walks[handle].running == 0) g_idle.notify_all();
}

bool SsdpWalkWithdrawn(int handle) {
  if (!ValidSlot(handle)) return true;
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_walks[handle].withdrawn;
}

void SsdpWalkWithdraw(int handle) {
  if (!ValidSlot(handle)) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_walks[handle].withdrawn = true;
}

void SsdpWalkWaitIdle(int handle) {
  if (!ValidSlot(handle)) return;
  std::unique_lock<std::mutex> lock(g_mutex);
  g_idle.wait(lock, [handle] { return g_walks[handle].running == 0; });
}

void SsdpWalkReset(int handle) {
  if (!ValidSlot(handle)) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_walks[handle].withdrawn = false;
}
