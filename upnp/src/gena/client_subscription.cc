// client_subscription.cc - records of the client's subscriptions and the
// list operations over them.
#include "gena/client_subscription.h"

#include <cstring>
#include <new>

#include "api/upnp_string.h"
#include "api/upnpapi.h"
#include "gena/gena_ctrlpt.h"
#include "timer_thread.h"

namespace {

// Keeps the client's subscription records, from creation through copying and lookup to removal. A
// record owns three strings, shares its EventTurns with its copies, and is chained to others
// through next. Removal unlinks a record, then passes it to ClientSubscriptionListFree, which
// clears it before deleting it: clearing cancels the renewal job, and deletion alone would leave
// that job pending. Callers provide the locking.
bool Equals(const UpnpString *s, const char *text, size_t length) {
  // Lengths are compared first, so memcmp stays within both texts and a prefix does not match:
  // "uuid:1" differs from "uuid:12".
  return s != nullptr && s->length == length && std::memcmp(s->string, text, length) == 0;
}

}  // namespace

ClientSubscription *ClientSubscriptionNew() {
  auto *sub = new (std::nothrow) ClientSubscription();
  if (sub == nullptr) return nullptr;
  // No renewal pending: a fresh record must never take back a timer entry
  // of someone else (ids start at 0).
  sub->renewEventId = -1;
  sub->sid = UpnpString_new();
  sub->actualSid = UpnpString_new();
  sub->eventUrl = UpnpString_new();
  sub->next = nullptr;
  if (sub->sid == nullptr || sub->actualSid == nullptr || sub->eventUrl == nullptr) {
    ClientSubscriptionDelete(sub);
    return nullptr;
  }
  return sub;
}

void ClientSubscriptionDelete(ClientSubscription *sub) {
  if (sub == nullptr) return;
  UpnpString_delete(sub->sid);
  UpnpString_delete(sub->actualSid);
  UpnpString_delete(sub->eventUrl);
  delete sub;
}

int ClientSubscriptionCopy(ClientSubscription *destination, const ClientSubscription *source) {
  if (destination == source) return UPNP_E_SUCCESS;
  destination->renewEventId = -1;
  destination->next = nullptr;
  const bool ok =
      UpnpString_set_StringN(destination->sid, source->sid->string, source->sid->length) == 1 &&
      UpnpString_set_StringN(destination->actualSid, source->actualSid->string,
                             source->actualSid->length) == 1 &&
      UpnpString_set_StringN(destination->eventUrl, source->eventUrl->string,
                             source->eventUrl->length) == 1;
  return ok ? UPNP_E_SUCCESS : UPNP_E_OUTOF_MEMORY;
}

void ClientSubscriptionCancelRenewal(ClientSubscription *sub) {
  if (sub->renewEventId != -1) {
    PoolJob job;
    // Zero means the job was still waiting and its arguments are now ours to free. Otherwise they
    // stay with the job: GenaAutoRenewJob reaches this call through GenaRenewSubscription while
    // still using them, and frees them itself at its end.
    if (TimerThreadRemove(&SdkTimerThread, sub->renewEventId, &job) == 0)
      GenaFreeRenewTimerArgs(job.arg);
  }
  sub->renewEventId = -1;
}

void ClientSubscriptionClear(ClientSubscription *sub) {
  if (sub == nullptr) return;
  UpnpString_clear(sub->actualSid);
  UpnpString_clear(sub->eventUrl);
  ClientSubscriptionCancelRenewal(sub);
}

void ClientSubscriptionListFree(ClientSubscription *first) {
  while (first != nullptr) {
    // Read before the record is deleted, since first->next is gone afterwards.
    ClientSubscription *next = first->next;
    ClientSubscriptionClear(first);
    ClientSubscriptionDelete(first);
    first = next;
  }
}

void ClientSubscriptionRemove(ClientSubscription **head, const char *sid) {
  const size_t length = std::strlen(sid);
  // link addresses the pointer that leads to the current record, so the head needs no special
  // case. Removing B from A, B, C stores C in A's next.
  for (ClientSubscription **link = head; *link != nullptr; link = &(*link)->next) {
    ClientSubscription *sub = *link;
    if (Equals(sub->sid, sid, length)) {
      *link = sub->next;
      // Without this, ClientSubscriptionListFree would also free every record after this one.
      sub->next = nullptr;
      ClientSubscriptionListFree(sub);
      return;
    }
  }
}

ClientSubscription *ClientSubscriptionFindBySid(ClientSubscription *first, const char *sid) {
  const size_t length = std::strlen(sid);
  for (; first != nullptr; first = first->next)
    if (Equals(first->sid, sid, length)) return first;
  return nullptr;
}

ClientSubscription *ClientSubscriptionFindByActualSid(ClientSubscription *first, const char *value,
                                                      size_t length) {
  // The length comes from the caller, so value needs no terminating null.
  for (; first != nullptr; first = first->next)
    if (Equals(first->actualSid, value, length)) return first;
  return nullptr;
}

int ClientSubscriptionGetRenewEventId(const ClientSubscription *sub) { return sub->renewEventId; }

// Only stores the id; a job pending under the old id is not cancelled.
void ClientSubscriptionSetRenewEventId(ClientSubscription *sub, int id) { sub->renewEventId = id; }

const UpnpString *ClientSubscriptionGetSid(const ClientSubscription *sub) { return sub->sid; }

const UpnpString *ClientSubscriptionGetActualSid(const ClientSubscription *sub) {
  return sub->actualSid;
}

const UpnpString *ClientSubscriptionGetEventUrl(const ClientSubscription *sub) {
  return sub->eventUrl;
}

int ClientSubscriptionSetSid(ClientSubscription *sub, const UpnpString *value) {
  return UpnpString_set_StringN(sub->sid, value->string, value->length);
}

int ClientSubscriptionSetSidText(ClientSubscription *sub, const char *value) {
  return UpnpString_set_String(sub->sid, value);
}

int ClientSubscriptionSetActualSid(ClientSubscription *sub, const UpnpString *value) {
  return UpnpString_set_StringN(sub->actualSid, value->string, value->length);
}

int ClientSubscriptionSetActualSidText(ClientSubscription *sub, const char *value) {
  return UpnpString_set_String(sub->actualSid, value);
}

int ClientSubscriptionSetEventUrl(ClientSubscription *sub, const UpnpString *value) {
  return UpnpString_set_StringN(sub->eventUrl, value->string, value->length);
}

int ClientSubscriptionSetEventUrlText(ClientSubscription *sub, const char *value) {
  return UpnpString_set_String(sub->eventUrl, value);
}

ClientSubscription *ClientSubscriptionGetNext(const ClientSubscription *sub) { return sub->next; }

// The previous successor is neither freed nor relinked, so the caller must still hold it.
void ClientSubscriptionSetNext(ClientSubscription *sub, ClientSubscription *next) {
  sub->next = next;
}
