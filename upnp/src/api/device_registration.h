// device_registration.h - registration, unregistration and the repeating
// advertisement of root devices: what the exported functions do once they
// have checked that the library is initialised.
//
// SendAdvertisement advertises a device at once and schedules AutoAdvertise
// on SdkTimerThread at maxAge / 2 - 30 seconds; AutoAdvertise advertises
// again through SendAdvertisement with the low-power values -1 (so a
// repetition stores -1 in them, as UpnpSendAdvertisement would), which
// schedules the next repetition.  Every call starts a chain of its own.  A
// chain ends when its handle is unregistered (which cancels it) or is no
// longer a device handle, or when UpnpFinish stops the timer, which releases
// the pending job's argument.
//
// Threads: any thread; none of these is called with HandleLock held.  They
// take it only around the handle record's changes: downloads, file reads and
// every send happen without it.
#ifndef KORVANE_SDK_DEVICE_REGISTRATION_H
#define KORVANE_SDK_DEVICE_REGISTRATION_H

#include "api/upnpapi.h"
#include "upnp.h"

// UpnpRegisterRootDevice (v4 false: family AF_INET, legacyDescUrl null) and
// UpnpRegisterRootDevice4 (v4 true).  Results as those functions.
int RegisterRootDeviceFromUrl(const char *descUrl, UpnpEventCallback callback, void *cookie,
                              UpnpHandle *handle, int family, const char *legacyDescUrl, bool v4);

// UpnpRegisterRootDevice2.  Results as that function.
int RegisterRootDeviceFromDescription(int descType, const char *description, int configBaseUrl,
                                      UpnpEventCallback callback, void *cookie, UpnpHandle *handle);

// UpnpUnRegisterRootDeviceLowPower: byebyes with the three values, then the
// record is released.  UPNP_E_INVALID_HANDLE for anything but a device
// handle, else the byebye walk's result.
int UnregisterRootDevice(UpnpHandle handle, int powerState, int sleepPeriod, int registrationState);

// UpnpSendAdvertisementLowPower.  Results as that function.
int SendAdvertisement(UpnpHandle handle, int maxAge, int powerState, int sleepPeriod,
                      int registrationState);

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

// Timer job: SendAdvertisement(arg->handle, *arg->expiry, -1, -1, -1)
// unless the repetition was cancelled by unregistration, then releases arg.
// Runs on SendThreadPool.
void AutoAdvertise(void *arg);

// Bookkeeping of the pending re-advertisements of each handle (caller holds
// HandleLock for writing).  A slot that is unregistered and then registered again
// must not inherit the old device's chains: they would announce the new
// device with the old max-age and overwrite its AdvertMaxAge.
//
// Starts the empty list of a newly registered handle (stale ids of an
// earlier registration of the slot are dropped, never removed from a timer).
void AdvertResetPending(int handle) REQUIRES(HandleLock);
// Cancels every pending re-advertisement of handle and empties its list; a
// job already running finds itself cancelled and does not advertise.
void AdvertCancelPending(int handle) REQUIRES(HandleLock);

// The delay, in seconds, after which an advertisement of max-age maxAge
// (already normalised: 61 or more) is repeated: maxAge / 2 - 30, and at least
// one second, so that a max-age of 61 cannot make the chain repeat without
// pause.
constexpr int AdvertRepeatDelay(int maxAge) { return maxAge / 2 - 30 < 1 ? 1 : maxAge / 2 - 30; }

#endif  // KORVANE_SDK_DEVICE_REGISTRATION_H
