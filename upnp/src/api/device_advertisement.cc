// device_advertisement.cc - UpnpSendAdvertisement(LowPower), the library's
// SendAdvertisement behind them and the timer job that repeats it.
#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "api/device_registration.h"
#include "api/upnpapi.h"
#include "api/upnpdebug.h"
#include "no_destructor.h"
#include "ssdp/ssdp_device.h"

namespace {

// Timer ids of the scheduled re-advertisements of each handle (never
// destroyed: a repeat may run while the process exits).
NoDestructor<std::vector<int>> g_pending[NUM_HANDLES] GUARDED_BY(HandleLock);

// Slot 0 is never a handle, so valid values run from 1 to NUM_HANDLES - 1. The functions below
// test this before they index g_pending.
bool ValidSlot(int handle) { return handle > 0 && handle < NUM_HANDLES; }

// Removes id from handle's list; true when it was there.
bool TakePending(int handle, int id) REQUIRES(HandleLock) {
  if (!ValidSlot(handle)) return false;
  std::vector<int> &ids = *g_pending[handle];
  const auto it = std::find(ids.begin(), ids.end(), id);
  if (it == ids.end()) return false;
  ids.erase(it);
  return true;
}

}  // namespace

// Forgets the ids without touching the timer. A job still scheduled from an earlier use of the
// slot will not find its id in the list, so it frees its argument without advertising for the new
// device.
void AdvertResetPending(int handle) {
  if (ValidSlot(handle)) std::vector<int>().swap(*g_pending[handle]);
}

void AdvertCancelPending(int handle) {
  if (!ValidSlot(handle)) return;
  for (const int id : *g_pending[handle]) {
    PoolJob job;
    // A result of 0 means the job was taken back before it ran, so its argument is freed here.
    // Otherwise AutoAdvertise frees the argument itself; its id is gone from the list by then, so
    // it sends nothing.
    if (TimerThreadRemove(&SdkTimerThread, id, &job) == 0) FreeAdvertJobArg(job.arg);
  }
  std::vector<int>().swap(*g_pending[handle]);
}

void FreeAdvertJobArg(void *arg) {
  auto *job = static_cast<AdvertJobArg *>(arg);
  if (job == nullptr) return;
  std::free(job->expiry);
  std::free(job);
}

void AutoAdvertise(void *arg) {
  auto *job = static_cast<AdvertJobArg *>(arg);
  bool live = false;
  if (UpnpSdkInit == 1) {
    HandleWriteGuard lock;
    // Finding the id proves that the repetition was not cancelled, and removing it keeps the list
    // to jobs still to run. The guard ends with this block because SendAdvertisement takes
    // HandleLock itself.
    live = TakePending(job->handle, job->eventId);
  }
  // A repetition is what UpnpSendAdvertisement(handle, maxAge) would do.
  if (live) SendAdvertisement(job->handle, *job->expiry, -1, -1, -1);
  // Each job frees its own argument; a successful SendAdvertisement has already allocated a new
  // one for the next repetition.
  FreeAdvertJobArg(job);
}

int SendAdvertisement(UpnpHandle handle, int maxAge, int powerState, int sleepPeriod,
                      int registrationState) {
  HandleInfo *info = nullptr;
  {
    HandleWriteGuard lock;
    if (GetHandleInfo(handle, &info) != HTYPE_DEVICE) return UPNP_E_INVALID_HANDLE;
    // This test has to come before the next one: 0 becomes 1800 here, whereas the test below would
    // turn it into 62. A value of 30 passes this line and is raised to 62.
    if (maxAge < 1) maxAge = 1800;
    // Shorter lifetimes would leave no time between repetitions.
    if (maxAge <= 60) maxAge = 62;
    info->AdvertMaxAge = maxAge;
    info->PowerState = powerState;
    info->SleepPeriod = sleepPeriod < 0 ? -1 : sleepPeriod;
    info->RegistrationState = registrationState;
  }

  // Sent without HandleLock held. If it fails, no repetition is scheduled.
  int ret = AdvertiseAndReply(1, handle, 0, nullptr, nullptr, nullptr, nullptr, maxAge);
  if (ret != UPNP_E_SUCCESS) return ret;

  auto *expiry = static_cast<int *>(std::malloc(sizeof(int)));
  if (expiry == nullptr) return UPNP_E_OUTOF_MEMORY;
  *expiry = maxAge;
  auto *arg = static_cast<AdvertJobArg *>(std::malloc(sizeof(AdvertJobArg)));
  if (arg == nullptr) {
    std::free(expiry);
    return UPNP_E_OUTOF_MEMORY;
  }
  arg->handle = handle;
  arg->eventId = NO_EVENT_ID;
  arg->expiry = expiry;

  // The lock was free during the sending, so the handle is looked up again. It then stays held
  // until the id is in g_pending: a job that fires at once waits in AutoAdvertise for the lock,
  // and would otherwise miss its id and end the repetitions.
  HandleWriteGuard lock;
  if (GetHandleInfo(handle, &info) != HTYPE_DEVICE) {
    lock.Unlock();
    FreeAdvertJobArg(arg);
    return UPNP_E_INVALID_HANDLE;
  }
  PoolJob job;
  PoolJobInit(&job, AutoAdvertise, arg);
  PoolJobSetFreeFunc(&job, FreeAdvertJobArg);
  PoolJobSetPriority(&job, PRIORITY_MED);
  // The timer writes the id into the argument itself, which is how the job later knows which entry
  // of g_pending is its own.
  ret = TimerThreadSchedule(&SdkTimerThread, AdvertRepeatDelay(maxAge), TIMER_RELATIVE, &job,
                            TIMER_SHORT_TERM, &arg->eventId);
  if (ret != 0) {
    lock.Unlock();
    FreeAdvertJobArg(arg);
    return ret;
  }
  try {
    g_pending[handle]->push_back(arg->eventId);
  } catch (const std::bad_alloc &) {
    // Untracked, the job would not advertise: take it back.
    PoolJob scheduled;
    // If the job can no longer be taken back, the argument is left to AutoAdvertise, which finds
    // no id in the list and only frees it.
    if (TimerThreadRemove(&SdkTimerThread, arg->eventId, &scheduled) == 0) FreeAdvertJobArg(arg);
    return UPNP_E_OUTOF_MEMORY;
  }
  return UPNP_E_SUCCESS;
}

extern "C" int UpnpSendAdvertisementLowPower(UpnpHandle handle, int maxAge, int powerState,
                                             int sleepPeriod, int registrationState) {
  if (UpnpSdkInit != 1) return UPNP_E_FINISH;
  UPNP_LOG(LOG_ALL, MOD_API, "Inside UpnpSendAdvertisementLowPower \n");
  const int ret = SendAdvertisement(handle, maxAge, powerState, sleepPeriod, registrationState);
  if (ret == UPNP_E_SUCCESS) UPNP_LOG(LOG_ALL, MOD_API, "Exiting UpnpSendAdvertisementLowPower \n");
  return ret;
}

extern "C" int UpnpSendAdvertisement(UpnpHandle handle, int maxAge) {
  UPNP_LOG(LOG_ALL, MOD_API, "Inside UpnpSendAdvertisement \n");
  // The three -1 values are the ones a new device record starts with, so a plain advertisement
  // resets any power state set by an earlier low-power call.
  return UpnpSendAdvertisementLowPower(handle, maxAge, -1, -1, -1);
}
