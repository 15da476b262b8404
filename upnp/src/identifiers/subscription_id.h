// subscription_id.h - random (version 4) UUIDs and the subscription
// identifiers made from them.
//
// A subscription identifier is the only credential a subscription has: who
// knows it may renew or cancel the subscription.  So it carries 122 bits
// from the kernel's random source (getrandom(2)), not a timestamp and a
// guessable clock sequence, in the usual text form "uuid:" plus the
// 36-character UUID (41 characters).  Both the device's SIDs and the
// control point's own subscription keys come from SubscriptionIdCreate.
// The other identifiers (the NLS value, UuidCreate) keep their time-based
// form.
//
// Threads: any thread; no shared state.
#ifndef KORVANE_IDENTIFIERS_SUBSCRIPTION_ID_H
#define KORVANE_IDENTIFIERS_SUBSCRIPTION_ID_H

#include <cstddef>

#include "identifiers/uuid.h"

// Fills uuid with a random version 4 UUID (RFC 4122 variant).  Returns 1,
// or 0 when the system's random source cannot be read (uuid untouched).
int UuidCreateRandom(Uuid *uuid);

// Writes "uuid:" and the text of a new random UUID (41 characters and the
// terminator) into sid, which holds size bytes (at least 42; the SID fields
// of the library hold 44).  Returns UPNP_E_SUCCESS, UPNP_E_INVALID_PARAM
// for a null or short buffer, or UPNP_E_OUTOF_MEMORY when no random bytes
// can be had (sid is then the empty text).
int SubscriptionIdCreate(char *sid, size_t size);

#endif  // KORVANE_IDENTIFIERS_SUBSCRIPTION_ID_H
