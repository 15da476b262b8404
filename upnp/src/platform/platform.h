// platform.h - the few operating-system services the library expects that
// POSIX does not offer in the same shape.
//
// Every function here is thread-safe and cannot fail unless its comment says
// so.  Nothing here allocates.
#ifndef KORVANE_PLATFORM_PLATFORM_H
#define KORVANE_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Socket layer.  POSIX sockets need no start-up; the start succeeds at once
// and grants version 2.2, the version the library asks for.
// ---------------------------------------------------------------------------

struct SocketLayerVersion {
  int major;
  int minor;
};

// Starts the socket layer for the requested version and stores the granted
// one (always 2.2).  Returns 0.  Each start is paired with a release; both
// may be repeated.
int SocketLayerStart(int major, int minor, SocketLayerVersion *granted);

// Releases one start of the socket layer.  Returns 0.
int SocketLayerRelease();

// ---------------------------------------------------------------------------
// Time.
// ---------------------------------------------------------------------------

// Calendar time as the number of 100-nanosecond intervals since
// 1601-01-01 00:00:00 UTC (from the realtime clock; follows its changes).
uint64_t PlatformFileTimeNow();

// A high-resolution counter: nanoseconds of the monotonic clock.
int64_t PlatformPerformanceCounter();

// Milliseconds of the monotonic clock, wrapping at 2^32.
uint32_t PlatformTickCount();

// ---------------------------------------------------------------------------
// System quantities.  They feed the digest behind the node identifier of the
// library's UUIDs: what matters is that they differ between machines and
// boots, not their exact meaning.  Sizes of memory are in KiB, cut to 32 bits.
// ---------------------------------------------------------------------------

struct PlatformMemoryStatus {  // 32 bytes
  uint32_t record_size;        // sizeof(PlatformMemoryStatus)
  uint32_t memory_load;        // percent of physical memory in use
  uint32_t total_physical_kib;
  uint32_t available_physical_kib;
  uint32_t total_swap_kib;
  uint32_t available_swap_kib;
  uint32_t shared_kib;
  uint32_t buffer_kib;
};
static_assert(sizeof(PlatformMemoryStatus) == 32, "memory status is 32 bytes");

// Fills the memory status (all zero when the system does not report it).
void PlatformGetMemoryStatus(PlatformMemoryStatus *status);

struct PlatformSystemInfo {  // 36 bytes
  uint32_t page_size;
  uint32_t processors_configured;
  uint32_t processors_online;
  uint32_t physical_pages;
  uint32_t available_pages;
  uint32_t process_id;
  uint32_t uptime_seconds;
  uint32_t process_count;
  uint32_t load_average;  // one-minute load, fixed point as the kernel reports it
};
static_assert(sizeof(PlatformSystemInfo) == 36, "system information is 36 bytes");

// Fills the system information (fields the system does not report are 0).
void PlatformGetSystemInfo(PlatformSystemInfo *info);

// The processors the calling thread may run on (its affinity mask), or
// those online when the mask cannot be read; at least 1.
int PlatformUsableProcessors();

// Tells the processor the calling thread is spinning on a value another
// thread will change (a pause hint where there is one); returns at once.
void PlatformSpinPause();

// Opens path (flags as for open) only if no component of it is a symbolic
// link: the descriptor, or -1 with errno set (ELOOP when a link was met,
// ENOSYS where the system cannot open that way).
int PlatformOpenWithoutLinks(const char *path, int flags);

// Copies the host name into name, cut to *size - 1 characters and always
// terminated, and sets *size to the number of characters stored.  Returns 1,
// or 0 when the name cannot be read or *size is 0 (then *size and name are
// left as they were).
int PlatformGetComputerName(char *name, uint32_t *size);

// ---------------------------------------------------------------------------
// Operating system version, for the product text of the SERVER and
// USER-AGENT headers, formatted by the HTTP layer as
//   "%d.%d.%d %d/%s, UPnP/1.0, Korvane/1.6.17\r\n"
// with major, minor, build, platform_id and service_pack in that order.
// ---------------------------------------------------------------------------

// The platform identifier of POSIX systems in the product text.
constexpr int kPlatformIdPosix = 0;

struct PlatformOsVersion {
  int major;              // kernel release, first number ("6" of "6.1.0-18-amd64")
  int minor;              // second number ("1"), 0 when absent
  int build;              // third number ("0"), 0 when absent
  int platform_id;        // kPlatformIdPosix
  char service_pack[65];  // the system name ("Linux"), cut and terminated
};

// Fills the version from uname.  Returns 1, or 0 when the system name or the
// release cannot be read (the product text is then empty).
int PlatformGetOsVersion(PlatformOsVersion *version);

#endif  // KORVANE_PLATFORM_PLATFORM_H
