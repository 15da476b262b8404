// client_subscription.h - the control point's record of one subscription.
//
// The client's HandleInfo holds its subscriptions in ClientSubscriptions,
// newest first.  Each record keeps the SID the application was given (made
// here, never changes), the SID the publisher granted (used on the wire; it
// may change at every renewal), the publisher's event URL and the id of the
// pending renewal timer job.
//
// Locking: every operation on a record linked into ClientSubscriptions runs
// with HandleLock held for writing; working copies are private to their
// caller.  None of these functions locks by itself (ClientSubscriptionClear
// takes the timer's own lock to cancel the renewal job).
#ifndef KORVANE_GENA_CLIENT_SUBSCRIPTION_H
#define KORVANE_GENA_CLIENT_SUBSCRIPTION_H

#include <cstddef>
#include <cstdint>

#include "api/handle_lock.h"
#include "mutex_guard.h"
#include "upnp.h"

// One subscription of the client.  Heap record made by ClientSubscriptionNew.
struct ClientSubscription {
  int renewEventId;          // pending renewal timer job, -1 when none
  UpnpString *sid;           // local SID: "uuid:" and a UUID made here
  UpnpString *actualSid;     // the SID the publisher granted
  UpnpString *eventUrl;      // the publisher URL subscribed to
  ClientSubscription *next;  // next record of the list, or null
};

// A record with renewEventId -1 and three empty strings; null when memory
// runs out.
ClientSubscription *ClientSubscriptionNew();

// Frees the strings and the record; the timer is not touched.  Null is
// ignored.
void ClientSubscriptionDelete(ClientSubscription *sub);

// Makes destination a working copy of source: renewEventId -1, copies of the
// three strings, next null.  Nothing happens when both are the same record.  UPNP_E_SUCCESS or
// UPNP_E_OUTOF_MEMORY.
int ClientSubscriptionCopy(ClientSubscription *destination, const ClientSubscription *source);

// Cancels the pending renewal job of sub when it has not started yet (its
// arguments are then released); renewEventId becomes -1.
void ClientSubscriptionCancelRenewal(ClientSubscription *sub);

// Empties actualSid and eventUrl and cancels the pending renewal job (whose
// arguments are then released); renewEventId becomes -1.  Null is ignored.
void ClientSubscriptionClear(ClientSubscription *sub);

// ClientSubscriptionClear and ClientSubscriptionDelete for every record of
// the chain starting at first.
void ClientSubscriptionListFree(ClientSubscription *first);

// Unlinks the first record of *head whose sid equals sid and frees it (its
// renewal job is cancelled).  Nothing happens when there is none.
void ClientSubscriptionRemove(ClientSubscription **head, const char *sid) REQUIRES(HandleLock);

// The first record whose sid equals sid exactly, or null.
ClientSubscription *ClientSubscriptionFindBySid(ClientSubscription *first, const char *sid)
    REQUIRES_SHARED(HandleLock);

// The first record whose actualSid equals value[0, length) exactly (same
// length, same bytes), or null.
ClientSubscription *ClientSubscriptionFindByActualSid(ClientSubscription *first, const char *value,
                                                      size_t length) REQUIRES_SHARED(HandleLock);

// Field access.  The text setters replace the string's text by a copy and
// return 1, or 0 when memory runs out (the old text kept).
int ClientSubscriptionGetRenewEventId(const ClientSubscription *sub);
void ClientSubscriptionSetRenewEventId(ClientSubscription *sub, int id);
const UpnpString *ClientSubscriptionGetSid(const ClientSubscription *sub);
const UpnpString *ClientSubscriptionGetActualSid(const ClientSubscription *sub);
const UpnpString *ClientSubscriptionGetEventUrl(const ClientSubscription *sub);
int ClientSubscriptionSetSid(ClientSubscription *sub, const UpnpString *value);
int ClientSubscriptionSetSidText(ClientSubscription *sub, const char *value);
int ClientSubscriptionSetActualSid(ClientSubscription *sub, const UpnpString *value);
int ClientSubscriptionSetActualSidText(ClientSubscription *sub, const char *value);
int ClientSubscriptionSetEventUrl(ClientSubscription *sub, const UpnpString *value);
int ClientSubscriptionSetEventUrlText(ClientSubscription *sub, const char *value);
ClientSubscription *ClientSubscriptionGetNext(const ClientSubscription *sub);
void ClientSubscriptionSetNext(ClientSubscription *sub, ClientSubscription *next);

#endif  // KORVANE_GENA_CLIENT_SUBSCRIPTION_H
