// uuid.h - time-based (version 1) UUIDs in the sense of RFC 4122.
//
// The library's UUIDs serve as subscription identifiers ("uuid:" plus the
// text form) and as the NLS identifier of SSDP.  Their node part is not a
// network card address but the first six bytes of the MD5 digest of a
// snapshot of system quantities, taken once per process, with bit 0x80 of
// the first byte set (the multicast bit, which no card address carries).
#ifndef KORVANE_IDENTIFIERS_UUID_H
#define KORVANE_IDENTIFIERS_UUID_H

#include <cstddef>
#include <cstdint>

#include "mutex_guard.h"

// The RFC 4122 fields in their order, as host-order numbers.
struct Uuid {
  uint32_t time_low;
  uint16_t time_mid;
  uint16_t time_hi_and_version;
  uint8_t clock_seq_hi_and_reserved;
  uint8_t clock_seq_low;
  uint8_t node[6];
};
static_assert(sizeof(Uuid) == 16, "a UUID is 16 bytes");

// Characters of the text form, without the terminating NUL.
constexpr size_t kUuidTextLength = 36;

// Serialises UUID generation.  Constant-initialised, so UUIDs can be made at
// any time, before and after the library's lifecycle; never destroyed.
// UuidCreate takes it itself: callers must not hold it.
extern Mutex UuidMutex;

// Makes a new UUID, unique within the process and, by its timestamp, clock
// sequence and node, across processes and machines.  Thread-safe.  Always
// returns 1.
int UuidCreate(Uuid *uuid);

// Writes the 36-character lower-case text form
// ("xxxxxxxx-xxxx-1xxx-yxxx-xxxxxxxxxxxx") and its NUL into text, which must
// hold at least 37 bytes.  Returns 36.  Touches no shared state.
int UuidToString(const Uuid *uuid, char *text);

// Test hook: replaces the clock read by UuidCreate (100-nanosecond intervals
// since 1582-10-15; null restores the system clock) and returns the previous
// one.  Taken under UuidMutex, so it may be switched at any time.
typedef uint64_t (*UuidClockFn)(void);
UuidClockFn UuidSetClock(UuidClockFn clock);

#endif  // KORVANE_IDENTIFIERS_UUID_H
