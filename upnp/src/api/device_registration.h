// device_registration.h - the repeating advertisement of registered root
// devices.
//
// UpnpSendAdvertisement(LowPower) advertises a device at once and schedules
// AutoAdvertise on SdkTimerThread at maxAge / 2 - 30 seconds; AutoAdvertise
// advertises again through UpnpSendAdvertisement, which schedules the next
// repetition.  The chain ends when the handle is no longer a device handle
// (or when UpnpFinish stops the timer, which releases the pending job's
// argument).
#ifndef KORVANE_SDK_DEVICE_REGISTRATION_H
#define KORVANE_SDK_DEVICE_REGISTRATION_H

// The argument of one scheduled re-advertisement.  Heap record (malloc)
// owned by its timer job; released with FreeAdvertJobArg.  Fields in order.
struct AdvertJobArg {
  int handle;   // the device handle to advertise
  int eventId;  // id of the timer entry that runs the job
  int *expiry;  // malloc'ed: the max-age of the advertisement, seconds
};

// Releases arg->expiry and then arg (null is ignored).  The job's free
// function.
void FreeAdvertJobArg(void *arg);

// Timer job: UpnpSendAdvertisement(arg->handle, *arg->expiry) unless the
// repetition was cancelled by unregistration, then releases arg.  Runs on
// SendThreadPool.
void AutoAdvertise(void *arg);

// Bookkeeping of the pending re-advertisements of each handle (caller holds
// HandleWriteLock).  A slot that is unregistered and then registered again
// must not inherit the old device's chains: they would announce the new
// device with the old max-age and overwrite its AdvertMaxAge.
//
// Starts the empty list of a newly registered handle (stale ids of an
// earlier registration of the slot are dropped, never removed from a timer).
void AdvertResetPending(int handle);
// Cancels every pending re-advertisement of handle and empties its list; a
// job already running finds itself cancelled and does not advertise.
void AdvertCancelPending(int handle);

// The delay, in seconds, after which an advertisement of max-age maxAge
// (already normalised: 61 or more) is repeated: maxAge / 2 - 30, and at least
// one second, so that a max-age of 61 cannot make the chain repeat without
// pause.
constexpr int AdvertRepeatDelay(int maxAge) {
  return maxAge / 2 - 30 < 1 ? 1 : maxAge / 2 - 30;
}

#endif  // KORVANE_SDK_DEVICE_REGISTRATION_H
