// UUID generation: the text form, version and variant bits, the node, the
// timestamp and clock sequence rules, and uniqueness across threads.
#include "identifiers/uuid.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "identifiers/uuid_sysdep.h"

namespace {

std::string Text(const Uuid &u) {
  char buf[kUuidTextLength + 1];
  // The extra byte holds the terminating null; 36 is 32 hex digits plus 4 hyphens. This is an
  // EXPECT because an ASSERT cannot return from a function that yields a value.
  EXPECT_EQ(UuidToString(&u, buf), 36);
  return buf;
}

// Joins the three time fields into the 60-bit timestamp. The mask drops the version digit:
// 0x12345678, 0x9ABC and 0x1DEF give 0xDEF9ABC12345678.
uint64_t TimestampOf(const Uuid &u) {
  return static_cast<uint64_t>(u.time_low) | static_cast<uint64_t>(u.time_mid) << 32 |
         static_cast<uint64_t>(u.time_hi_and_version & 0x0FFF) << 48;
}

// Yields the 14-bit clock sequence without the two variant bits: bytes 0x8D and 0x0E give 0x0D0E.
unsigned ClockSeqOf(const Uuid &u) {
  return (u.clock_seq_hi_and_reserved & 0x3Fu) << 8 | u.clock_seq_low;
}

Uuid Make() {
  Uuid u;
  EXPECT_EQ(UuidCreate(&u), 1);
  return u;
}

// Restores the system clock after a test that substituted one.
class UuidClockTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so a substituted clock does not reach the next test.
  void TearDown() override { UuidSetClock(nullptr); }
};

TEST(UuidTest, TextForm) {
  // The last row has short values, such as 0xA printed as 0000000a, to catch missing zero padding;
  // the rows with letters pin lower case.
  const struct {
    Uuid uuid;
    const char *text;
  } cases[] = {
      {{0, 0, 0, 0, 0, {0, 0, 0, 0, 0, 0}}, "00000000-0000-0000-0000-000000000000"},
      {{0xFFFFFFFF, 0xFFFF, 0xFFFF, 0xFF, 0xFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
       "ffffffff-ffff-ffff-ffff-ffffffffffff"},
      {{0x12345678, 0x9ABC, 0x1DEF, 0x80, 0x01, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06}},
       "12345678-9abc-1def-8001-010203040506"},
      {{0xA, 0xB, 0x100C, 0x8D, 0x0E, {0xF0, 0, 0, 0, 0, 0x1}},
       "0000000a-000b-100c-8d0e-f00000000001"},
  };
  for (const auto &c : cases) EXPECT_EQ(Text(c.uuid), c.text);
}

TEST(UuidTest, GeneratedUuidsHaveVersionVariantAndOneNode) {
  // The third group must start with version 1 and the fourth with 8, 9, a or b, the digits whose
  // top two bits are 10.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::string node;
  for (int i = 0; i < 200; ++i) {
    std::string t = Text(Make());
    ASSERT_EQ(t.size(), 36u);
    ASSERT_TRUE(std::regex_match(t, form)) << t;
    // The node starts at position 24, after 8 + 4 + 4 + 4 digits and 4 hyphens.
    if (node.empty()) node = t.substr(24);
    ASSERT_EQ(t.substr(24), node) << "the node is the same for every UUID of a process";
  }
  // The top bit of the node's first byte must be set.
  EXPECT_GE(std::stoi(node.substr(0, 2), nullptr, 16), 0x80) << node;
}

TEST(UuidTest, SubscriptionIdentifierFits) {
  char sid[44];
  char text[kUuidTextLength + 1];
  Uuid u = Make();
  UuidToString(&u, text);
  int n = snprintf(sid, sizeof(sid), "uuid:%s", text);
  // Five characters of "uuid:" and 36 of text make 41, so the terminating null still fits in the
  // 44 bytes.
  EXPECT_EQ(n, 41);
  EXPECT_LT(n, 44);
}

// Timestamps count 100 ns ticks, so dividing by 10000000 gives seconds. A minute of slack absorbs
// a slow run.
TEST(UuidTest, TimestampCountsFrom1582) {
  // 12219292800 seconds separate 1582-10-15 from 1970-01-01.
  const long long seconds = static_cast<long long>(TimestampOf(Make()) / 10000000) - 12219292800LL;
  EXPECT_LT(std::llabs(seconds - static_cast<long long>(time(nullptr))), 60);
  const long long sys = static_cast<long long>(UuidSystemTime() / 10000000) - 12219292800LL;
  EXPECT_LT(std::llabs(sys - static_cast<long long>(time(nullptr))), 60);
}

TEST(UuidTest, SuccessiveUuidsIncreaseOnTheRealClock) {
  Uuid prev = Make();
  for (int i = 0; i < 1000; ++i) {
    Uuid next = Make();
    // Two UUIDs may share a clock reading, so a timestamp that did not grow is accepted if the
    // clock sequence changed.
    ASSERT_TRUE(TimestampOf(next) > TimestampOf(prev) || ClockSeqOf(next) != ClockSeqOf(prev));
    prev = next;
  }
}

// A clock stuck on one reading, far from any reading the process saw.
constexpr uint64_t kStuckReading = 0x01F0000000000000ULL;
uint64_t StuckClock() { return kStuckReading; }

// The expected pattern alternates: the reading, the reading plus 1, then the reading again with
// the next clock sequence. The 64 UUIDs thus use 32 sequence values.
TEST_F(UuidClockTest, UuidsOnOneClockReadingDiffer) {
  UuidSetClock(StuckClock);
  std::vector<Uuid> made;
  for (int i = 0; i < 64; ++i) made.push_back(Make());
  std::set<std::string> texts;
  for (size_t i = 0; i < made.size(); ++i) {
    EXPECT_TRUE(texts.insert(Text(made[i])).second) << "duplicate " << Text(made[i]);
    uint64_t ts = TimestampOf(made[i]);
    EXPECT_GE(ts, kStuckReading);
    EXPECT_LE(ts, kStuckReading + 1);
    if (i == 0) continue;
    uint64_t before = TimestampOf(made[i - 1]);
    unsigned seq = ClockSeqOf(made[i]);
    unsigned seq_before = ClockSeqOf(made[i - 1]);
    if (ts > before) {
      EXPECT_EQ(ts, before + 1) << i;
      EXPECT_EQ(seq, seq_before) << i;
    } else {
      EXPECT_LT(ts, before) << i;
      // The sequence has 14 bits, so 0x3FFF is followed by 0.
      EXPECT_EQ(seq, (seq_before + 1) & 0x3FFF) << i;
    }
  }
  EXPECT_EQ(TimestampOf(made[1]) - TimestampOf(made[0]), 1u)
      << "the first repeat of a reading gets the next timestamp";
}

std::atomic<uint64_t> g_reading{0};
uint64_t SteppedClock() { return g_reading.load(); }

TEST_F(UuidClockTest, ClockGoingBackRaisesTheClockSequence) {
  // Earlier tests may have left a later timestamp behind, so the checks compare only with the
  // first UUID made here.
  g_reading = 0x01E0000000000000ULL;
  UuidSetClock(SteppedClock);
  Uuid first = Make();
  g_reading -= 5000;  // the calendar clock was set back
  Uuid second = Make();
  EXPECT_LT(TimestampOf(second), TimestampOf(first));
  EXPECT_EQ(ClockSeqOf(second), (ClockSeqOf(first) + 1) & 0x3FFF);
  // The reading is now 5000 ticks past the first one, hence ahead of both earlier timestamps, and
  // must be used unchanged.
  g_reading += 10000;  // and runs on: the sequence stays
  Uuid third = Make();
  EXPECT_EQ(ClockSeqOf(third), ClockSeqOf(second));
  EXPECT_EQ(TimestampOf(third), g_reading.load());
}

TEST(UuidTest, ManyThreadsMakeUniqueUuids) {
  constexpr int kThreads = 8;
  constexpr int kEach = 4000;
  // Sized before the threads start: each thread writes only its own element, so no lock is needed.
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      made[t].reserve(kEach);
      for (int i = 0; i < kEach; ++i) {
        Uuid u;
        UuidCreate(&u);
        char buf[kUuidTextLength + 1];
        UuidToString(&u, buf);
        made[t].emplace_back(buf);
      }
    });
  }
  for (std::thread &th : threads) th.join();
  // The set drops duplicates, so any repeated UUID leaves fewer than 8 * 4000 = 32000 entries.
  std::set<std::string> all;
  for (const auto &v : made) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}

TEST(UuidSnapshotTest, RecordCarriesTheQuantities) {
  unsigned char a[kUuidSnapshotSize];
  unsigned char b[kUuidSnapshotSize];
  UuidSystemSnapshot(a);
  UuidSystemSnapshot(b);
  // The time and counters move between two snapshots; the 4 bytes after the
  // system time stay zero.
  EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
  for (int i = 76; i < 80; ++i) EXPECT_EQ(a[i], 0) << i;
  uint32_t name_length;
  // Copied out because a byte array need not be aligned for a uint32_t.
  memcpy(&name_length, a + 92, 4);
  EXPECT_LE(name_length, 16u);
}

}  // namespace
