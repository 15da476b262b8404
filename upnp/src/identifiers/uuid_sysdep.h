// uuid_sysdep.h - the system quantities behind the library's UUIDs.
#ifndef KORVANE_IDENTIFIERS_UUID_SYSDEP_H
#define KORVANE_IDENTIFIERS_UUID_SYSDEP_H

#include <cstddef>
#include <cstdint>

// Size of the snapshot that the node identifier is digested from.
constexpr size_t kUuidSnapshotSize = 112;

// The system time as 100-nanosecond intervals since 1582-10-15 00:00:00 UTC,
// the epoch of RFC 4122 timestamps.
uint64_t UuidSystemTime();

// Fills record with, in this order: the memory status (32 bytes), the
// system information (36 bytes), the system time (8 bytes), 4 zero bytes,
// the performance counter (8 bytes), the millisecond tick count (4 bytes),
// the length of the computer name (4 bytes) and the name itself (16 bytes,
// zero-padded; all zero when it cannot be read).  Numbers are in host order.
void UuidSystemSnapshot(unsigned char record[kUuidSnapshotSize]);

#endif  // KORVANE_IDENTIFIERS_UUID_SYSDEP_H
