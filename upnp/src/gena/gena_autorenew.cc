// gena_autorenew.cc - automatic renewal of the client's subscriptions.
//
// Every subscription with a finite duration has exactly one renewal job
// pending on SdkTimerThread; the job renews it with
// GenaAutoRenewSubscription, which schedules the next job on success.  A
// failure that another attempt may mend is tried again, a few times, spaced,
// while the grant still runs; a publisher that no longer knows the
// subscription, or retries that ran out, lead to a fresh SUBSCRIBE under the
// same local SID.  A final failure removes the subscription, and the
// application's only news of the loss is UPNP_EV_AUTORENEWAL_FAILED.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/upnpapi.h"
#include "api/upnp_string.h"
#include "api/upnpdebug.h"
#include "gena/client_subscription.h"
#include "gena/gena_ctrlpt.h"
#include "thread_pool.h"
#include "timer_thread.h"

namespace {

void CopyText(char *out, size_t size, const UpnpString *text) {
  std::snprintf(out, size, "%s", text != nullptr ? text->string : "");
}

}  // namespace

int GenaRenewDelay(int duration) {
  if (duration < 0) return -1;
  // A short grant leaves room for the retries of its renewal.
  if (duration >= GENA_SHORT_GRANT) return duration - AUTO_RENEW_MARGIN;
  return duration / 3 > 1 ? duration / 3 : 1;
}

void GenaFreeRenewTimerArgs(void *arg) {
  auto *args = static_cast<RenewTimerArgs *>(arg);
  if (args == nullptr) return;
  std::free(args->event);
  std::free(args);
}

int64_t GenaSteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool GenaRenewalMayRetry(int rc) {
  switch (rc) {
    case UPNP_E_SUCCESS:
    case UPNP_E_INVALID_SID:
    case UPNP_E_INVALID_HANDLE:
    case UPNP_E_INVALID_URL:
    case UPNP_E_SUBSCRIBE_UNACCEPTED:
    case UPNP_E_BAD_RESPONSE:
      return false;
    default:
      return true;
  }
}

int GenaRenewRetryDelay(int leftSeconds) {
  const int delay = leftSeconds / 4;
  return delay < 1 ? 1 : delay > 30 ? 30 : delay;
}

int GenaScheduleAutoRenew(int handle, int duration, ClientSubscription *sub) {
  return GenaScheduleAutoRenewFrom(handle, duration, sub, GenaSteadyMs());
}

int GenaScheduleAutoRenewFrom(int handle, int duration, ClientSubscription *sub, int64_t sentAtMs) {
  // One renewal job per subscription: one scheduled by a renewal that ran
  // alongside this one goes.
  ClientSubscriptionCancelRenewal(sub);
  int delay = GenaRenewDelay(duration);
  if (delay < 0) return UPNP_E_SUCCESS;
  // The publisher's clock started when it took the request, no sooner than
  // it was sent: an answer that took long to come shortens the wait.
  const int64_t elapsed = (GenaSteadyMs() - sentAtMs) / 1000;
  if (elapsed > 0) delay = delay - elapsed > 1 ? static_cast<int>(delay - elapsed) : 1;
  return GenaScheduleRenewal(handle, sub, delay, duration,
                             sentAtMs + static_cast<int64_t>(duration) * 1000);
}

int GenaScheduleRenewal(int handle, ClientSubscription *sub, int delay, int duration,
                        int64_t expiresAtMs, bool fresh) {
  ClientSubscriptionCancelRenewal(sub);

  auto *event = static_cast<EventSubscribeRecord *>(std::calloc(1, sizeof(EventSubscribeRecord)));
  auto *args = static_cast<RenewTimerArgs *>(std::calloc(1, sizeof(RenewTimerArgs)));
  if (event == nullptr || args == nullptr) {
    std::free(event);
    std::free(args);
    return UPNP_E_OUTOF_MEMORY;
  }
  event->ErrCode = UPNP_E_SUCCESS;
  event->TimeOut = duration;
  CopyText(event->Sid, sizeof event->Sid, sub->sid);
  CopyText(event->PublisherUrl, sizeof event->PublisherUrl, sub->eventUrl);
  args->handle = handle;
  args->event = event;
  args->timerId = -1;
  args->expiresAtMs = expiresAtMs;
  args->fresh = fresh;

  PoolJob job;
  PoolJobInit(&job, GenaAutoRenewJob, args);
  PoolJobSetFreeFunc(&job, GenaFreeRenewTimerArgs);
  PoolJobSetPriority(&job, PRIORITY_MED);
  const int rc = TimerThreadSchedule(&SdkTimerThread, delay, TIMER_RELATIVE, &job, TIMER_SHORT_TERM,
                                     &args->timerId);
  if (rc != 0) {
    GenaFreeRenewTimerArgs(args);
    return rc;
  }
  // The job cannot have released args yet: on every path it takes
  // HandleLock first, which the caller holds.
  sub->renewEventId = args->timerId;
  return UPNP_E_SUCCESS;
}

void GenaAutoRenewJob(void *arg) {
  auto *args = static_cast<RenewTimerArgs *>(arg);
  EventSubscribeRecord *event = args->event;
  UPNP_LOG(LOG_INFO, MOD_GENA, "GENA AUTO RENEW");
  int timeout = event->TimeOut;
  int rc = UPNP_E_OUTOF_MEMORY;
  UpnpString *sid = UpnpString_new();
  bool retrying = false;
  if (sid != nullptr && UpnpString_set_String(sid, event->Sid) == 1)
    rc = GenaAutoRenewSubscription(args->handle, sid, &timeout, args->expiresAtMs, args->fresh,
                                   &retrying);
  UpnpString_delete(sid);
  event->ErrCode = rc;
  event->TimeOut = timeout;
  if (retrying) {
    UPNP_LOG(LOG_INFO, MOD_GENA, "GENA AUTO RENEW failed (%d), tried again", rc);
  } else if (rc != UPNP_E_SUCCESS && rc != UPNP_E_INVALID_SID && rc != UPNP_E_INVALID_HANDLE) {
    UpnpEventCallback callback = nullptr;
    void *cookie = nullptr;
    {
      HandleReadGuard lock;
      HandleInfo *info = nullptr;
      if (GetHandleInfo(args->handle, &info) == HTYPE_CLIENT) {
        UPNP_LOG(LOG_INFO, MOD_GENA, "HANDLE IS VALID");
        callback = info->Callback;
        cookie = info->CallbackData;
      }
    }
    if (callback != nullptr) callback(UPNP_EV_AUTORENEWAL_FAILED, event, cookie);
  }
  GenaFreeRenewTimerArgs(args);
}
