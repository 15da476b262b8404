// gena_ctrlpt.h - the control point side of eventing: subscribing to a
// publisher, renewing (also automatically before expiry) and cancelling, and
// the client's records of its subscriptions.  NOTIFY requests arrive through
// GenaHandleNotify (gena_notify_handler.h).
//
// Every call below takes the locks it needs itself; the caller holds none
// unless a comment says otherwise.  Network exchanges run with no lock held:
// they work on copies taken under HandleLock, which is taken again to check
// and record the outcome.
//
// Ordering of a first event: a publisher may send the NOTIFY with SEQ 0
// before its answer to the SUBSCRIBE has been read and recorded here.  The
// SUBSCRIBE exchanges in flight are counted (gena_subscribe_gate.h); such a
// NOTIFY waits, holding no lock, until its subscription is recorded or every
// SUBSCRIBE that was in flight when it arrived has ended, so one slow
// publisher never holds up the subscriptions to the others.
#ifndef KORVANE_GENA_GENA_CTRLPT_H
#define KORVANE_GENA_GENA_CTRLPT_H

#include "api/upnpapi.h"
#include "upnp.h"

struct ClientSubscription;
struct HandleInfo;
struct HttpParser;

// Seconds before the end of a granted duration at which the automatic
// renewal is sent.
constexpr int AUTO_RENEW_MARGIN = 10;
// Shortest duration asked of a publisher, seconds.
constexpr int GENA_MIN_SUBSCRIPTION_TIMEOUT = 15;

// The argument of a renewal timer job (GenaAutoRenewJob).  Heap record;
// released with GenaFreeRenewTimerArgs, which also frees event.
struct RenewTimerArgs {
  int handle;                   // the client handle
  int timerId;                  // id of the timer entry carrying the job
  EventSubscribeRecord *event;  // owned: local SID, ErrCode 0, URL, granted duration
  int64_t expiresAtMs;          // steady-clock milliseconds when the last grant runs out
  bool fresh;                   // a re-subscription (new SUBSCRIBE), not a renewal
};

// An automatic renewal that fails in a way another attempt may mend (no
// answer, a connection refused or cut short, a busy publisher) is tried
// again while the last grant has at least GENA_RENEW_RETRY_MIN_LEFT seconds
// to run, GenaRenewRetryDelay seconds later; then it subscribes afresh
// (below).  Each attempt's exchange
// has the whole exchange budget (a renewal that reached the publisher in
// time counts even when its answer comes late), so it is the failures that
// come early (refused, cut short, busy) that leave room for another.
constexpr int GENA_RENEW_RETRY_MIN_LEFT = 2;

// When the publisher no longer knows the subscription (a renewal answered
// 412), or the retries of a renewal ran out, the automatic renewal subscribes
// afresh to the same event URL (CALLBACK and NT, as GenaSubscribe) and, once
// granted, records the new publisher SID in the same record: the local SID
// and the application's view stay the same, events of the new SID reach the
// same lane (in arrival order; the publisher's SEQ starts again at 0), those
// of the old SID are refused.  The re-subscription is tried like a renewal
// (mendable failures again, spaced) for one grant's duration (at least the
// shortest duration asked) from when it began; only its final failure
// raises UPNP_EV_AUTORENEWAL_FAILED.

// Grants shorter than this many seconds are first renewed at a third of
// their duration, so that retries fit before they run out.
constexpr int GENA_SHORT_GRANT = 60;

// Subscribes the client handle to the publisher URL publisherUrl for
// *timeout seconds (-1: infinite); *timeout receives the granted duration and
// outSid the local SID the application uses from then on.  Returns
// UPNP_E_SUCCESS, UPNP_E_INVALID_HANDLE, UPNP_E_SUBSCRIBE_UNACCEPTED,
// UPNP_E_BAD_RESPONSE, UPNP_E_OUTOF_MEMORY or an exchange error.
int GenaSubscribe(UpnpHandle handle, const UpnpString *publisherUrl, int *timeout,
                  UpnpString *outSid);

// Renews the subscription with the local SID sid for *timeout seconds;
// *timeout receives the granted duration.  A failed renewal removes the
// subscription.  Returns UPNP_E_SUCCESS, UPNP_E_INVALID_HANDLE,
// UPNP_E_INVALID_SID or the exchange's error.
int GenaRenewSubscription(UpnpHandle handle, const UpnpString *sid, int *timeout);

// Cancels the subscription with the local SID sid; the local record is gone
// afterwards whatever the publisher answered.  Returns UPNP_E_SUCCESS,
// UPNP_E_INVALID_HANDLE, UPNP_E_INVALID_SID, UPNP_E_UNSUBSCRIBE_UNACCEPTED or
// the exchange's error.
int GenaUnSubscribe(UpnpHandle handle, const UpnpString *sid);

// Cancels every subscription of the client handle (an UNSUBSCRIBE is sent
// for each; its outcome is ignored) and empties the client's subscription
// list.  UPNP_E_SUCCESS, or UPNP_E_INVALID_HANDLE when handle is not the
// client.
int GenaUnregisterClient(int handle);

// Releases whatever subscriptions the client record info still holds (their
// renewal jobs cancelled, no UNSUBSCRIBE sent) and makes every SUBSCRIBE
// still in flight for the client fail with UPNP_E_INVALID_HANDLE.  For
// client unregistration, right before the record is freed.
void GenaFreeClientSubscriptions(HandleInfo *info) REQUIRES(HandleLock);

// Sends a SUBSCRIBE to the publisher URL url: a new subscription (CALLBACK
// to this host's server, NT) when renewalSid is null, else a renewal of the
// publisher SID renewalSid.  *duration (null: 15) is asked for, "infinite"
// when negative, at least 15 otherwise; on success it receives the granted
// duration (-1 infinite) and outSid the SID the publisher gave.  Returns
// UPNP_E_SUCCESS, UPNP_E_INVALID_URL, UPNP_E_SUBSCRIBE_UNACCEPTED (status
// other than 200, 408 and 503), UPNP_E_TIMEDOUT (408), UPNP_E_OUTOF_SOCKET
// (503, after one more try when its Retry-After fits the budget),
// UPNP_E_BAD_RESPONSE (no SID or TIMEOUT, or an unreadable TIMEOUT),
// UPNP_E_OUTOF_MEMORY or the exchange's failure.  No lock held.  The
// exchange has GenaExchangeTimeout seconds.  status (may be null) receives
// the status code of the answer, 0 when none was read.
int GenaSendSubscribe(const UpnpString *url, int *duration, const UpnpString *renewalSid,
                      UpnpString *outSid, int *status = nullptr);

// Sends an UNSUBSCRIBE of the publisher SID sid to url; response receives
// the answer, which the caller destroys (response->msg) on every path.
// UPNP_E_SUCCESS, UPNP_E_INVALID_URL, UPNP_E_UNSUBSCRIBE_UNACCEPTED (status
// other than 200, 408 and 503), UPNP_E_TIMEDOUT (408), UPNP_E_OUTOF_SOCKET
// (503, tried once more as for a SUBSCRIBE), UPNP_E_OUTOF_MEMORY or the
// exchange's failure.
int GenaSendUnsubscribe(const UpnpString *url, const UpnpString *sid, HttpParser *response);

// Seconds from a grant of duration seconds to its automatic renewal:
// duration - AUTO_RENEW_MARGIN for a grant of GENA_SHORT_GRANT seconds or
// more, a third of the duration for a shorter one, never less than 1
// second.  -1 for an infinite (negative) duration, which is never renewed
// automatically.
int GenaRenewDelay(int duration);

// Schedules the automatic renewal of sub (linked into the client's list) for
// a grant of duration seconds and stores the job's id in sub; a renewal job
// still pending for sub is cancelled first.  A negative duration schedules
// nothing.  UPNP_E_SUCCESS, UPNP_E_OUTOF_MEMORY or the timer's refusal.
int GenaScheduleAutoRenew(int handle, int duration, ClientSubscription *sub) REQUIRES(HandleLock);
// The same for a grant whose request was sent at sentAtMs (steady clock):
// the grant is counted from then, so an answer that came late brings the
// renewal forward by as much (at least 1 second from now).
int GenaScheduleAutoRenewFrom(int handle, int duration, ClientSubscription *sub, int64_t sentAtMs)
    REQUIRES(HandleLock);

// True when a renewal that failed with rc may succeed if tried again: not
// for a publisher that refused it or answered nonsense, nor for a handle or
// SID that is gone.
bool GenaRenewalMayRetry(int rc);

// Seconds before the next attempt of a renewal whose grant has leftSeconds
// to run: a quarter of them, at least 1, at most 30.
int GenaRenewRetryDelay(int leftSeconds);

// Schedules the renewal job of sub (linked into the client's list) after
// delaySeconds, for a grant of duration seconds running out at expiresAtMs
// (steady clock), cancelling a job still pending for it; with fresh the job
// subscribes afresh (its attempts end at expiresAtMs).  UPNP_E_SUCCESS,
// UPNP_E_OUTOF_MEMORY or the timer's refusal.
int GenaScheduleRenewal(int handle, ClientSubscription *sub, int delaySeconds, int duration,
                        int64_t expiresAtMs, bool fresh = false) REQUIRES(HandleLock);

// GenaRenewSubscription for the renewal job of a grant running out at
// expiresAtMs: a failure that GenaRenewalMayRetry allows, with at least
// GENA_RENEW_RETRY_MIN_LEFT seconds of the grant left, keeps the
// subscription and schedules another attempt (*retrying set).  A renewal
// answered 412, or a mendable failure with too little time left, subscribes
// afresh at once (see the note on re-subscription above); with fresh set the
// call is such a re-subscription, whose attempts end at expiresAtMs.  Any
// other failure removes the subscription as GenaRenewSubscription does.
int GenaAutoRenewSubscription(UpnpHandle handle, const UpnpString *sid, int *timeout,
                              int64_t expiresAtMs, bool fresh, bool *retrying);

// Milliseconds of the steady clock (the renewal deadlines' clock).
int64_t GenaSteadyMs();

// The renewal timer job: renews the subscription of args (a RenewTimerArgs)
// for its last granted duration, or subscribes afresh (GenaAutoRenewSubscription,
// so a failure may first be tried again); a final failure other than UPNP_E_INVALID_SID
// or UPNP_E_INVALID_HANDLE is reported to the client's callback as
// UPNP_EV_AUTORENEWAL_FAILED with the record's SID, URL, ErrCode and
// TimeOut.  Owns and frees args.
void GenaAutoRenewJob(void *args);

// Releases a RenewTimerArgs and its event record.  Null is ignored.
void GenaFreeRenewTimerArgs(void *args);

// Test hook: budget in seconds of every SUBSCRIBE and UNSUBSCRIBE exchange
// (values below 1 restore 30); returns the previous one.
int GenaSetExchangeTimeout(int seconds);
int GenaExchangeTimeout();

#endif  // KORVANE_GENA_GENA_CTRLPT_H
