// gena_ctrlpt.cc - subscribing, renewing and cancelling on behalf of the
// client, and ending every subscription when the client goes.
//
// Pattern of every call: check and copy under HandleLock, release it, run
// the exchange, take the lock again, check that the client and the record
// are still there, then record.  A client that was unregistered (and maybe
// registered again under the same handle) during an exchange is told apart
// by g_client_generation, which every unregistration advances.
#include <cstdio>
#include <cstring>

#include "api/upnp_string.h"
#include "api/upnpapi.h"
#include "api/upnpdebug.h"
#include "gena/client_subscription.h"
#include "gena/gena_ctrlpt.h"
#include "gena/gena_subscribe_gate.h"
#include "genlib/net/http/httpparser.h"
#include "identifiers/subscription_id.h"

namespace {

// Advanced by every client unregistration.
unsigned long g_client_generation GUARDED_BY(HandleLock) = 0;

// Owns an UpnpString for the duration of a call.
class ScopedString {
 public:
  ScopedString() : s_(UpnpString_new()) {}
  ~ScopedString() { UpnpString_delete(s_); }
  ScopedString(const ScopedString &) = delete;
  ScopedString &operator=(const ScopedString &) = delete;
  UpnpString *get() const { return s_; }
  bool ok() const { return s_ != nullptr; }

 private:
  UpnpString *s_;
};

// Owns a working copy of a subscription record.  A working copy never owns
// a renewal job, also while nothing was copied into it yet: a fresh
// record's renewEventId 0 is a real timer id, and clearing the copy would
// cancel that job, whoever's it is.
class WorkingCopy {
 public:
  WorkingCopy() : sub_(ClientSubscriptionNew()) {
    if (sub_ != nullptr) ClientSubscriptionSetRenewEventId(sub_, -1);
  }
  ~WorkingCopy() {
    ClientSubscriptionClear(sub_);
    ClientSubscriptionDelete(sub_);
  }
  WorkingCopy(const WorkingCopy &) = delete;
  WorkingCopy &operator=(const WorkingCopy &) = delete;
  ClientSubscription *get() const { return sub_; }

 private:
  ClientSubscription *sub_;
};

// The client record of handle, or null.
HandleInfo *ClientInfo(int handle) REQUIRES_SHARED(HandleLock) {
  HandleInfo *info = nullptr;
  return GetHandleInfo(handle, &info) == HTYPE_CLIENT ? info : nullptr;
}

// Makes the local SID, "uuid:" and a new random UUID, into out
// (UPNP_SID_SIZE bytes).
bool MakeLocalSid(char *out) { return SubscriptionIdCreate(out, UPNP_SID_SIZE) == UPNP_E_SUCCESS; }

// Links a new record for a granted subscription at the head of the client's
// list and schedules its renewal.
int RecordSubscription(int handle, HandleInfo *info, const UpnpString *url,
                       const UpnpString *actualSid, int granted, int64_t sentAtMs,
                       UpnpString *outSid) REQUIRES(HandleLock) {
  char local_sid[UPNP_SID_SIZE];
  if (!MakeLocalSid(local_sid)) return UPNP_E_OUTOF_MEMORY;
  ClientSubscription *sub = ClientSubscriptionNew();
  if (sub == nullptr) return UPNP_E_OUTOF_MEMORY;
  if (ClientSubscriptionSetSidText(sub, local_sid) != 1 ||
      ClientSubscriptionSetActualSid(sub, actualSid) != 1 ||
      ClientSubscriptionSetEventUrl(sub, url) != 1 ||
      UpnpString_set_String(outSid, local_sid) != 1) {
    ClientSubscriptionDelete(sub);
    UpnpString_clear(outSid);
    return UPNP_E_OUTOF_MEMORY;
  }
  sub->renewEventId = -1;
  sub->next = info->ClientSubscriptions;
  info->ClientSubscriptions = sub;
  const int rc = GenaScheduleAutoRenewFrom(handle, granted, sub, sentAtMs);
  if (rc != UPNP_E_SUCCESS) {
    ClientSubscriptionRemove(&info->ClientSubscriptions, local_sid);
    UpnpString_clear(outSid);
  }
  return rc;
}

// Copies the client's subscription with the local SID sid into copy under
// the write lock, first cancelling its renewal job when cancelRenewal is
// set.  UPNP_E_SUCCESS, UPNP_E_INVALID_HANDLE, UPNP_E_INVALID_SID or
// UPNP_E_OUTOF_MEMORY.
int CopySubscription(int handle, const UpnpString *sid, ClientSubscription *copy,
                     bool cancelRenewal) {
  HandleWriteGuard lock;
  HandleInfo *info = ClientInfo(handle);
  ClientSubscription *sub =
      info != nullptr ? ClientSubscriptionFindBySid(info->ClientSubscriptions, sid->string)
                      : nullptr;
  int rc = info == nullptr ? UPNP_E_INVALID_HANDLE : UPNP_E_INVALID_SID;
  if (sub != nullptr) {
    if (cancelRenewal) {
      ClientSubscriptionCancelRenewal(sub);
      UPNP_LOG(LOG_INFO, MOD_GENA, "REMOVED AUTO RENEW  EVENT");
    }
    rc = ClientSubscriptionCopy(copy, sub);
  }
  return rc;
}

}  // namespace

int GenaSubscribe(UpnpHandle handle, const UpnpString *publisherUrl, int *timeout,
                  UpnpString *outSid) {
  UPNP_LOG(LOG_INFO, MOD_GENA, "GENA SUBSCRIBE BEGIN");
  UpnpString_clear(outSid);
  unsigned long generation;
  {
    HandleReadGuard lock;
    if (ClientInfo(handle) == nullptr) return UPNP_E_INVALID_HANDLE;
    generation = g_client_generation;
  }

  ScopedString actual_sid;
  if (!actual_sid.ok()) return UPNP_E_OUTOF_MEMORY;
  int local_timeout = GENA_MIN_SUBSCRIPTION_TIMEOUT;
  int *duration = timeout != nullptr ? timeout : &local_timeout;

  // The exchange holds a ticket, not a lock: a first event overtaking the
  // answer waits for the ticket, other subscriptions do not.
  UPNP_LOG(LOG_INFO, MOD_GENA, "Trying Subscribe Lock");
  SubscribeTicket ticket;
  UPNP_LOG(LOG_INFO, MOD_GENA, "Subscribe Lock");

  const int64_t sent_at = GenaSteadyMs();
  int rc = GenaSendSubscribe(publisherUrl, duration, nullptr, actual_sid.get());
  {
    HandleWriteGuard lock;
    HandleInfo *info = ClientInfo(handle);
    if (rc != UPNP_E_SUCCESS) {
      UPNP_LOG(LOG_CRITICAL, MOD_GENA, "SUBSCRIBE FAILED in transfer error code: %d returned\n",
               rc);
    } else if (info == nullptr || generation != g_client_generation) {
      rc = UPNP_E_INVALID_HANDLE;
    } else {
      rc = RecordSubscription(handle, info, publisherUrl, actual_sid.get(), *duration, sent_at,
                              outSid);
    }
  }

  UPNP_LOG(LOG_INFO, MOD_GENA, "Trying Subscribe UnLock");
  ticket.End();
  UPNP_LOG(LOG_INFO, MOD_GENA, "Subscribe UnLock");
  return rc;
}

namespace {

constexpr int kPreconditionFailed = 412;

// A renewal.  With retrying null (an explicit renewal) any failure removes
// the subscription; otherwise (the renewal job of a grant running out at
// expiresAtMs) a failure that may be mended is tried again while time is
// left, and *retrying says so; a 412 (the publisher no longer knows the
// SID) or a mendable failure without time left for another try keeps the
// record, without a renewal job, and sets *resubscribe instead.
int Renew(UpnpHandle handle, const UpnpString *sid, int *timeout, int64_t expiresAtMs,
          bool *retrying, bool *resubscribe) {
  if (retrying != nullptr) *retrying = false;
  if (resubscribe != nullptr) *resubscribe = false;
  WorkingCopy copy;
  ScopedString new_sid;
  if (copy.get() == nullptr || !new_sid.ok()) return UPNP_E_OUTOF_MEMORY;
  int local_timeout = GENA_MIN_SUBSCRIPTION_TIMEOUT;
  int *duration = timeout != nullptr ? timeout : &local_timeout;
  const int asked = *duration;

  int rc = CopySubscription(handle, sid, copy.get(), true);
  if (rc != UPNP_E_SUCCESS) return rc;
  // Every attempt has the whole exchange budget: a renewal that reached the
  // publisher in time counts even when its answer comes after the grant's
  // end (a lost answer segment is sent again late).
  const int64_t sent_at = GenaSteadyMs();
  int status = 0;
  rc = GenaSendSubscribe(copy.get()->eventUrl, duration, copy.get()->actualSid, new_sid.get(),
                         &status);

  HandleWriteGuard lock;
  HandleInfo *info = ClientInfo(handle);
  ClientSubscription *sub = nullptr;
  if (info == nullptr) {
    rc = UPNP_E_INVALID_HANDLE;
  } else if (rc != UPNP_E_SUCCESS) {
    sub = retrying != nullptr ? ClientSubscriptionFindBySid(info->ClientSubscriptions, sid->string)
                              : nullptr;
    const int64_t left_ms = expiresAtMs - GenaSteadyMs();
    const bool may_retry = GenaRenewalMayRetry(rc);
    if (sub != nullptr && may_retry && left_ms >= GENA_RENEW_RETRY_MIN_LEFT * 1000 &&
        GenaScheduleRenewal(handle, sub, GenaRenewRetryDelay(static_cast<int>(left_ms / 1000)),
                            asked, expiresAtMs) == UPNP_E_SUCCESS) {
      *retrying = true;
    } else if (sub != nullptr && (status == kPreconditionFailed || may_retry)) {
      *resubscribe = true;
    } else {
      ClientSubscriptionRemove(&info->ClientSubscriptions, sid->string);
    }
  } else if ((sub = ClientSubscriptionFindBySid(info->ClientSubscriptions, sid->string)) ==
             nullptr) {
    rc = UPNP_E_INVALID_SID;
  } else if (ClientSubscriptionSetActualSid(sub, new_sid.get()) != 1) {
    rc = UPNP_E_OUTOF_MEMORY;
    ClientSubscriptionRemove(&info->ClientSubscriptions, sid->string);
  } else {
    rc = GenaScheduleAutoRenewFrom(handle, *duration, sub, sent_at);
    if (rc != UPNP_E_SUCCESS) ClientSubscriptionRemove(&info->ClientSubscriptions, sid->string);
  }
  return rc;
}

// A fresh SUBSCRIBE for the subscription with the local SID sid, to its
// event URL, for *timeout seconds, by its renewal job; attempts end at
// deadlineMs.  Granted: the record takes the new publisher SID and its
// renewal is scheduled.  A mendable failure with time left schedules
// another attempt (*retrying set); any other failure removes the record.  A
// grant that finds its record gone is cancelled at the publisher.
int Resubscribe(UpnpHandle handle, const UpnpString *sid, int *timeout, int64_t deadlineMs,
                bool *retrying) {
  *retrying = false;
  WorkingCopy copy;
  ScopedString new_sid;
  if (copy.get() == nullptr || !new_sid.ok()) return UPNP_E_OUTOF_MEMORY;
  const int asked = *timeout;
  int rc = CopySubscription(handle, sid, copy.get(), true);
  if (rc != UPNP_E_SUCCESS) return rc;
  UPNP_LOG(LOG_INFO, MOD_GENA, "GENA AUTO RENEW subscribing afresh to %s",
           copy.get()->eventUrl->string);

  // As for a new subscription: the first event may overtake the answer and
  // waits for this ticket.
  SubscribeTicket ticket;
  const int64_t sent_at = GenaSteadyMs();
  rc = GenaSendSubscribe(copy.get()->eventUrl, timeout, nullptr, new_sid.get());
  bool orphan = false;
  {
    HandleWriteGuard lock;
    HandleInfo *info = ClientInfo(handle);
    ClientSubscription *sub =
        info != nullptr ? ClientSubscriptionFindBySid(info->ClientSubscriptions, sid->string)
                        : nullptr;
    if (rc == UPNP_E_SUCCESS && sub == nullptr) {
      // Unsubscribed, or the client went, while the request was out.
      orphan = true;
      rc = info == nullptr ? UPNP_E_INVALID_HANDLE : UPNP_E_INVALID_SID;
    } else if (rc != UPNP_E_SUCCESS) {
      if (info == nullptr) {
        rc = UPNP_E_INVALID_HANDLE;
      } else if (sub == nullptr) {
        rc = UPNP_E_INVALID_SID;
      } else {
        const int64_t left_ms = deadlineMs - GenaSteadyMs();
        if (GenaRenewalMayRetry(rc) && left_ms >= GENA_RENEW_RETRY_MIN_LEFT * 1000 &&
            GenaScheduleRenewal(handle, sub, GenaRenewRetryDelay(static_cast<int>(left_ms / 1000)),
                                asked, deadlineMs, true) == UPNP_E_SUCCESS) {
          *retrying = true;
        } else {
          ClientSubscriptionRemove(&info->ClientSubscriptions, sid->string);
        }
      }
    } else if (ClientSubscriptionSetActualSid(sub, new_sid.get()) != 1) {
      rc = UPNP_E_OUTOF_MEMORY;
      orphan = true;
      ClientSubscriptionRemove(&info->ClientSubscriptions, sid->string);
    } else {
      rc = GenaScheduleAutoRenewFrom(handle, *timeout, sub, sent_at);
      if (rc != UPNP_E_SUCCESS) {
        orphan = true;
        ClientSubscriptionRemove(&info->ClientSubscriptions, sid->string);
      }
    }
  }
  ticket.End();
  if (orphan) {
    HttpParser response;
    GenaSendUnsubscribe(copy.get()->eventUrl, new_sid.get(), &response);
    HttpMessageDestroy(&response.msg);
  }
  return rc;
}

}  // namespace

int GenaRenewSubscription(UpnpHandle handle, const UpnpString *sid, int *timeout) {
  return Renew(handle, sid, timeout, 0, nullptr, nullptr);
}

int GenaAutoRenewSubscription(UpnpHandle handle, const UpnpString *sid, int *timeout,
                              int64_t expiresAtMs, bool fresh, bool *retrying) {
  int local_timeout = GENA_MIN_SUBSCRIPTION_TIMEOUT;
  if (timeout == nullptr) timeout = &local_timeout;
  if (!fresh) {
    bool resubscribe = false;
    const int rc = Renew(handle, sid, timeout, expiresAtMs, retrying, &resubscribe);
    if (!resubscribe) return rc;
    UPNP_LOG(LOG_INFO, MOD_GENA, "GENA AUTO RENEW failed (%d), subscribing afresh", rc);
    // The fresh subscription has one grant's time (at least the shortest
    // duration asked) from now.
    const int window =
        *timeout > GENA_MIN_SUBSCRIPTION_TIMEOUT ? *timeout : GENA_MIN_SUBSCRIPTION_TIMEOUT;
    expiresAtMs = GenaSteadyMs() + static_cast<int64_t>(window) * 1000;
  }
  return Resubscribe(handle, sid, timeout, expiresAtMs, retrying);
}

int GenaUnSubscribe(UpnpHandle handle, const UpnpString *sid) {
  WorkingCopy copy;
  if (copy.get() == nullptr) return UPNP_E_OUTOF_MEMORY;
  int rc = CopySubscription(handle, sid, copy.get(), false);
  if (rc == UPNP_E_INVALID_HANDLE || rc == UPNP_E_INVALID_SID) return rc;

  if (rc == UPNP_E_SUCCESS) {
    HttpParser response;
    rc = GenaSendUnsubscribe(copy.get()->eventUrl, copy.get()->actualSid, &response);
    HttpMessageDestroy(&response.msg);
  }

  HandleWriteGuard lock;
  HandleInfo *info = ClientInfo(handle);
  if (info == nullptr) return UPNP_E_INVALID_HANDLE;
  // The record goes whatever the publisher answered.
  ClientSubscriptionRemove(&info->ClientSubscriptions, sid->string);
  return rc;
}

int GenaUnregisterClient(int handle) {
  bool first = true;
  for (;;) {
    WorkingCopy copy;
    bool copied;
    {
      HandleWriteGuard lock;
      HandleInfo *info = ClientInfo(handle);
      if (info == nullptr) return UPNP_E_INVALID_HANDLE;
      // SUBSCRIBE exchanges still in flight must not record into a client
      // that is going away.
      if (first) ++g_client_generation;
      first = false;
      ClientSubscription *head = info->ClientSubscriptions;
      if (head == nullptr) return UPNP_E_SUCCESS;
      copied = copy.get() != nullptr && ClientSubscriptionCopy(copy.get(), head) == UPNP_E_SUCCESS;
      info->ClientSubscriptions = head->next;
      head->next = nullptr;
      ClientSubscriptionListFree(head);
    }
    if (copied) {
      HttpParser response;
      GenaSendUnsubscribe(copy.get()->eventUrl, copy.get()->actualSid, &response);
      HttpMessageDestroy(&response.msg);
    }
  }
}

void GenaFreeClientSubscriptions(HandleInfo *info) {
  ++g_client_generation;
  ClientSubscriptionListFree(info->ClientSubscriptions);
  info->ClientSubscriptions = nullptr;
}
