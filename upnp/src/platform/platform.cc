// platform.cc - POSIX implementation of the platform layer.
#include "platform/platform.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#if defined(__linux__) && defined(SYS_openat2)
#include <linux/openat2.h>
#endif

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Seconds from 1601-01-01 to 1970-01-01 (369 years, 89 of them leap years).
constexpr uint64_t kSecondsFrom1601To1970 = 11644473600ULL;

// Saturates instead of wrapping: 2^32 gives UINT32_MAX, not 0, so a huge quantity never looks like
// a tiny one.
uint32_t Cut32(unsigned long long v) {
  return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

// Multiplies before dividing so that units below 1 KiB still count: 3 units of 512 bytes are 1536
// / 1024 = 1. A unit size of 0 is taken as single bytes.
uint32_t Kib(unsigned long long units, unsigned int unit_size) {
  return Cut32(units * (unit_size == 0 ? 1 : unit_size) / 1024);
}

// sysconf answers -1 both for an error and for a value without a limit; either becomes 0 here.
uint32_t SysconfValue(int name) {
  long v = sysconf(name);
  return v < 0 ? 0 : Cut32(static_cast<unsigned long long>(v));
}

// Reads a decimal number at *p (advancing past it); 0 when there is none.
int TakeNumber(const char *&p) {
  long long v = 0;
  while (*p >= '0' && *p <= '9') {
    // Growth stops once v reaches INT_MAX, which long long holds without overflow, but the
    // remaining digits are still consumed so that the caller finds the separator at p.
    if (v < INT_MAX) v = v * 10 + (*p - '0');
    ++p;
  }
  return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

}  // namespace

// The requested version is ignored and granted may be null. No count of starts is kept, so a
// release has nothing to undo.
int SocketLayerStart(int /*major*/, int /*minor*/, SocketLayerVersion *granted) {
  if (granted != nullptr) {
    granted->major = 2;
    granted->minor = 2;
  }
  return 0;
}

int SocketLayerRelease() { return 0; }

uint64_t PlatformFileTimeNow() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // The epoch is shifted in whole seconds before scaling: 1 s and 250 ns after 1970 give
  // 11644473601 * 10000000 + 2.
  return (static_cast<uint64_t>(ts.tv_sec) + kSecondsFrom1601To1970) * 10000000ULL +
         static_cast<uint64_t>(ts.tv_nsec) / 100;
}

int64_t PlatformPerformanceCounter() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

uint32_t PlatformTickCount() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000ULL + static_cast<uint64_t>(ts.tv_nsec) / 1000000ULL;
  // Computed in 64 bits and cut only here, so the count restarts from 0 after about 49.7 days.
  return static_cast<uint32_t>(ms);
}

void PlatformGetMemoryStatus(PlatformMemoryStatus *status) {
  memset(status, 0, sizeof(*status));
  // Set ahead of the sysinfo call, so it holds 32 even when that call fails and the other fields
  // stay 0.
  status->record_size = sizeof(*status);
  struct sysinfo si;
  if (sysinfo(&si) != 0) return;
  status->total_physical_kib = Kib(si.totalram, si.mem_unit);
  status->available_physical_kib = Kib(si.freeram, si.mem_unit);
  status->total_swap_kib = Kib(si.totalswap, si.mem_unit);
  status->available_swap_kib = Kib(si.freeswap, si.mem_unit);
  status->shared_kib = Kib(si.sharedram, si.mem_unit);
  status->buffer_kib = Kib(si.bufferram, si.mem_unit);
  if (si.totalram != 0) {
    // Both amounts share one unit, so it cancels out. The free share rounds down and the load
    // therefore up: 255 free of 1000 is 25 percent, giving 75.
    status->memory_load = static_cast<uint32_t>(100 - (si.freeram * 100ULL) / si.totalram);
  }
}

void PlatformGetSystemInfo(PlatformSystemInfo *info) {
  memset(info, 0, sizeof(*info));
  info->page_size = SysconfValue(_SC_PAGESIZE);
  info->processors_configured = SysconfValue(_SC_NPROCESSORS_CONF);
  info->processors_online = SysconfValue(_SC_NPROCESSORS_ONLN);
  info->physical_pages = SysconfValue(_SC_PHYS_PAGES);
  info->available_pages = SysconfValue(_SC_AVPHYS_PAGES);
  info->process_id = static_cast<uint32_t>(getpid());
  struct sysinfo si;
  if (sysinfo(&si) == 0) {
    info->uptime_seconds = si.uptime < 0 ? 0 : Cut32(static_cast<unsigned long long>(si.uptime));
    info->process_count = si.procs;
    info->load_average = Cut32(si.loads[0]);
  }
}

int PlatformGetComputerName(char *name, uint32_t *size) {
  // *size is the capacity on entry; rejecting 0 also keeps *size - 1 below from wrapping.
  if (*size == 0) return 0;
  char host[HOST_NAME_MAX + 1];
  if (gethostname(host, sizeof(host)) != 0) return 0;
  // POSIX leaves open whether a truncated host name is terminated, and strlen needs the NUL.
  host[HOST_NAME_MAX] = '\0';
  size_t n = strlen(host);
  // With a capacity of 16, a 20-character host name is cut to 15 plus the NUL, and *size becomes
  // 15.
  if (n > *size - 1) n = *size - 1;
  memcpy(name, host, n);
  name[n] = '\0';
  *size = static_cast<uint32_t>(n);
  return 1;
}

int PlatformGetOsVersion(PlatformOsVersion *version) {
  memset(version, 0, sizeof(*version));
  struct utsname u;
  if (uname(&u) != 0) return 0;
  const char *p = u.release;
  if (*p < '0' || *p > '9' || u.sysname[0] == '\0') return 0;
  version->major = TakeNumber(p);
  // TakeNumber leaves p at the first non-digit, so each further number is read only behind a dot:
  // "5.15-rc1" gives 5, 15 and build 0.
  if (*p == '.') {
    ++p;
    version->minor = TakeNumber(p);
    if (*p == '.') {
      ++p;
      version->build = TakeNumber(p);
    }
  }
  version->platform_id = kPlatformIdPosix;
  size_t n = strnlen(u.sysname, sizeof(version->service_pack) - 1);
  memcpy(version->service_pack, u.sysname, n);
  version->service_pack[n] = '\0';
  return 1;
}

int PlatformUsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Fails when the kernel's mask is larger than cpu_set_t; the online count then stands in.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

void PlatformSpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

int PlatformOpenWithoutLinks(const char *path, int flags) {
#if defined(__linux__) && defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
  // Once the kernel (or a filter in front of it) refused the call, it is
  // not tried again.
  static std::atomic<bool> unavailable{false};
  // Relaxed order suffices because the flag guards no other data: a stale read costs one more
  // refused call.
  if (!unavailable.load(std::memory_order_relaxed)) {
    struct open_how how;
    // The kernel rejects unknown non-zero fields, and a non-zero mode when flags create no file.
    memset(&how, 0, sizeof how);
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd;
    do {
      fd = syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return static_cast<int>(fd);
    // These codes mean the call itself was refused, and end as ENOSYS below. Others, such as ELOOP
    // or ENOENT, concern the path and reach the caller unchanged.
    if (errno != ENOSYS && errno != EPERM && errno != EINVAL && errno != E2BIG) return -1;
    if (errno == ENOSYS) unavailable.store(true, std::memory_order_relaxed);
  }
  errno = ENOSYS;
  return -1;
#else
  (void)path;
  (void)flags;
  errno = ENOSYS;
  return -1;
#endif
}
