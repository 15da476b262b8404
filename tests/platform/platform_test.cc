// The platform layer: socket layer start, time since 1601, system
// quantities and the operating system version behind the product text.
#include "platform/platform.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(PlatformTest, SocketLayerGrantsTwoTwo) {
  // Starting from 0.0 means that a granted 2.2 can only have been written by the call.
  SocketLayerVersion granted{0, 0};
  EXPECT_EQ(SocketLayerStart(2, 2, &granted), 0);
  EXPECT_EQ(granted.major, 2);
  EXPECT_EQ(granted.minor, 2);
  EXPECT_EQ(SocketLayerRelease(), 0);
  // Starting again after a release works the same.
  EXPECT_EQ(SocketLayerStart(2, 2, &granted), 0);
  EXPECT_EQ(SocketLayerRelease(), 0);
}

TEST(PlatformTest, FileTimeCountsFrom1601) {
  // 11644473600 seconds separate 1601-01-01 from 1970-01-01.
  const time_t before = time(nullptr);
  // The reading is taken between two calls of time(), so it can be checked against a range without
  // knowing the current time.
  const uint64_t ft = PlatformFileTimeNow();
  const time_t after = time(nullptr);
  // The value counts units of 100 ns, so dividing by 10000000 gives whole seconds since 1601. A
  // reading of 116444736000000000 becomes 11644473600 and then 0, the start of 1970.
  const long long unix_seconds = static_cast<long long>(ft / 10000000ULL) - 11644473600LL;
  // One second of slack on either side allows for clocks that round differently.
  EXPECT_GE(unix_seconds, static_cast<long long>(before) - 1);
  EXPECT_LE(unix_seconds, static_cast<long long>(after) + 1);
  EXPECT_GE(PlatformFileTimeNow(), ft) << "later readings are not smaller";
}

TEST(PlatformTest, MonotonicCountersAdvance) {
  const int64_t c1 = PlatformPerformanceCounter();
  const uint32_t t1 = PlatformTickCount();
  // 20000 microseconds are 20 ms, or 20000000 ns, which are the two lower bounds below. No upper
  // bound is checked, since a busy machine may sleep longer.
  usleep(20000);
  const int64_t c2 = PlatformPerformanceCounter();
  const uint32_t t2 = PlatformTickCount();
  EXPECT_GE(c2 - c1, 20000000) << "nanoseconds";
  // The unsigned difference stays right when the 32-bit counter wraps: from 4294967290 to 20 it
  // gives 26.
  EXPECT_GE(static_cast<uint32_t>(t2 - t1), 20u) << "milliseconds";
}

TEST(PlatformTest, SystemQuantities) {
  PlatformMemoryStatus mem;
  PlatformGetMemoryStatus(&mem);
  // The structure was not initialised, so the call itself must fill in its size field.
  EXPECT_EQ(mem.record_size, 32u);
  EXPECT_GT(mem.total_physical_kib, 0u);
  EXPECT_LE(mem.available_physical_kib, mem.total_physical_kib);
  EXPECT_LE(mem.memory_load, 100u);

  PlatformSystemInfo info;
  PlatformGetSystemInfo(&info);
  EXPECT_EQ(info.page_size, static_cast<uint32_t>(sysconf(_SC_PAGESIZE)));
  EXPECT_GE(info.processors_configured, 1u);
  EXPECT_GE(info.processors_online, 1u);
  EXPECT_EQ(info.process_id, static_cast<uint32_t>(getpid()));
}

TEST(PlatformTest, ComputerNameIsCutAndTerminated) {
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof(host)), 0);
  const std::string full(host);

  char name[16];
  // The filler makes a missing terminator visible: the string read back would run on into the X
  // characters.
  memset(name, 'X', sizeof(name));
  uint32_t size = sizeof(name);
  ASSERT_EQ(PlatformGetComputerName(name, &size), 1);
  // The size goes in as the buffer's capacity and comes back as the length without the terminator,
  // so 16 bytes hold at most 15 characters.
  EXPECT_EQ(size, std::min<size_t>(full.size(), 15));
  EXPECT_EQ(std::string(name), full.substr(0, 15));

  // Three bytes leave room for two characters and the terminator: a host called "testhost" gives
  // "te" and size 2.
  char tiny[3];
  size = sizeof(tiny);
  ASSERT_EQ(PlatformGetComputerName(tiny, &size), 1);
  EXPECT_EQ(std::string(tiny), full.substr(0, 2));
  EXPECT_EQ(size, std::min<size_t>(full.size(), 2));

  // With no capacity there is no room even for the terminator, so this is a failure and not a cut
  // name.
  size = 0;
  EXPECT_EQ(PlatformGetComputerName(tiny, &size), 0);
  EXPECT_EQ(size, 0u);
}

TEST(PlatformTest, OsVersionFillsTheProductText) {
  PlatformOsVersion v;
  ASSERT_EQ(PlatformGetOsVersion(&v), 1);
  utsname u;
  ASSERT_EQ(uname(&u), 0);
  EXPECT_EQ(std::string(v.service_pack), u.sysname);
  EXPECT_EQ(v.platform_id, kPlatformIdPosix);
  char release_start[64];
  snprintf(release_start, sizeof(release_start), "%d.%d", v.major, v.minor);
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // test: "5.15" fits a release of "5.15.0-generic".
  EXPECT_EQ(std::string(u.release).rfind(release_start, 0), 0u) << u.release;

  // The product text as the HTTP layer formats it.
  char text[200];
  int n = snprintf(text, sizeof(text), "%d.%d.%d %d/%s, UPnP/1.0, Korvane/1.6.17\r\n", v.major,
                   v.minor, v.build, v.platform_id, v.service_pack);
  ASSERT_GT(n, 0);
  // snprintf returns the length it wanted to write, so a value below 200 shows that the text was
  // not cut.
  ASSERT_LT(n, 200);
  EXPECT_TRUE(std::regex_match(std::string(text),
                               std::regex("[0-9]+\\.[0-9]+\\.[0-9]+ 0/[^,\r\n]+, UPnP/1\\.0, "
                                          "Korvane/1\\.6\\.17\r\n")))
      << text;
}

}  // namespace
