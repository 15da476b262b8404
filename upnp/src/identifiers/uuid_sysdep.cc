// uuid_sysdep.cc - the system quantities behind the library's UUIDs.
#include "identifiers/uuid_sysdep.h"

#include <cstring>

#include "platform/platform.h"

namespace {

// 100-nanosecond intervals from 1582-10-15 to 1601-01-01.
constexpr uint64_t kGregorianTo1601 = 0x146BF33E42C000ULL;

constexpr size_t kComputerNameSize = 16;

// Lays the quantities out in their fixed order.
struct Snapshot {
  PlatformMemoryStatus memory;   // 32 bytes
  PlatformSystemInfo system;     // 36 bytes
  unsigned char system_time[8];  // the 8-byte fields are placed by offset
  unsigned char unused[4];       // so that the record has no padding
  unsigned char counter[8];
  uint32_t tick_count;
  uint32_t name_length;
  char name[kComputerNameSize];
};
static_assert(sizeof(Snapshot) == kUuidSnapshotSize, "snapshot layout is 112 bytes");

}  // namespace

uint64_t UuidSystemTime() { return PlatformFileTimeNow() + kGregorianTo1601; }

void UuidSystemSnapshot(unsigned char record[kUuidSnapshotSize]) {
  Snapshot s;
  memset(&s, 0, sizeof(s));
  PlatformGetMemoryStatus(&s.memory);
  PlatformGetSystemInfo(&s.system);
  uint64_t now = PlatformFileTimeNow();
  memcpy(s.system_time, &now, sizeof(now));
  int64_t counter = PlatformPerformanceCounter();
  memcpy(s.counter, &counter, sizeof(counter));
  s.tick_count = PlatformTickCount();
  s.name_length = kComputerNameSize;
  if (!PlatformGetComputerName(s.name, &s.name_length)) memset(s.name, 0, sizeof(s.name));
  memcpy(record, &s, sizeof(s));
}
