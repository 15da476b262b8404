// uuid.cc - time-based UUIDs.
#include "identifiers/uuid.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "identifiers/md5.h"
#include "identifiers/uuid_sysdep.h"

Mutex UuidMutex;

namespace {

// UUIDs that may be made on one clock reading before waiting for the next.
constexpr uint16_t kUuidsPerTick = 1024;

// The generator's state, one per process (g_state).
struct UuidGeneratorState {
  UuidClockFn clock = UuidSystemTime;

  uint8_t node[6] = {};
  bool node_ready = false;

  bool counter_ready = false;
  uint64_t last_timestamp = 0;  // the timestamp handed out last
  uint16_t uuids_this_tick = 0;

  bool saved = false;  // the generation state of the last UUID exists
  uint16_t saved_clock_seq = 0;
  uint64_t saved_timestamp = 0;
  uint8_t saved_node[6] = {};

  bool random_seeded = false;
};

UuidGeneratorState g_state GUARDED_BY(UuidMutex);

// A timestamp never handed out before on this clock reading: the reading
// plus a per-reading counter.
uint64_t NextTimestamp(UuidGeneratorState &st) REQUIRES(UuidMutex) {
  if (!st.counter_ready) {
    st.uuids_this_tick = kUuidsPerTick;
    st.counter_ready = true;
  }
  uint64_t now;
  for (;;) {
    now = st.clock();
    if (now != st.last_timestamp) {
      st.uuids_this_tick = 0;
      break;
    }
    if (st.uuids_this_tick < kUuidsPerTick) {
      ++st.uuids_this_tick;
      break;
    }
    // Every counter value of this reading is used up: wait for the clock.
  }
  uint64_t timestamp = now + st.uuids_this_tick;
  st.last_timestamp = timestamp;
  return timestamp;
}

// The node identifier, derived on first use: the first six bytes of the MD5
// digest of a system snapshot, with bit 0x80 of the first set.
void TakeNode(UuidGeneratorState &st, uint8_t node[6]) REQUIRES(UuidMutex) {
  if (!st.node_ready) {
    unsigned char record[kUuidSnapshotSize];
    UuidSystemSnapshot(record);
    Md5Context ctx;
    Md5Init(&ctx);
    Md5Update(&ctx, record, sizeof(record));
    unsigned char digest[kMd5DigestSize];
    Md5Final(digest, &ctx);
    digest[0] |= 0x80;
    memcpy(st.node, digest, sizeof(st.node));
    st.node_ready = true;
  }
  memcpy(node, st.node, sizeof(st.node));
}

// A fresh random clock sequence; the generator is seeded on first use from
// the timestamp.
uint16_t NewClockSequence(UuidGeneratorState &st, uint64_t timestamp) REQUIRES(UuidMutex) {
  if (!st.random_seeded) {
    uint64_t t = timestamp / kUuidsPerTick;
    srand(static_cast<unsigned int>((t >> 32) ^ (t & 0xFFFFFFFFu)));
    st.random_seeded = true;
  }
  return static_cast<uint16_t>(rand());
}

}  // namespace

int UuidCreate(Uuid *uuid) {
  MutexLock lock(UuidMutex);
  UuidGeneratorState &st = g_state;
  uint64_t timestamp = NextTimestamp(st);
  uint8_t node[6];
  TakeNode(st, node);

  uint16_t clock_seq;
  if (!st.saved || memcmp(node, st.saved_node, sizeof(node)) != 0) {
    clock_seq = NewClockSequence(st, timestamp);
  } else {
    clock_seq = st.saved_clock_seq;
    if (timestamp < st.saved_timestamp) ++clock_seq;
  }

  uuid->time_low = static_cast<uint32_t>(timestamp);
  uuid->time_mid = static_cast<uint16_t>(timestamp >> 32);
  uuid->time_hi_and_version = static_cast<uint16_t>(((timestamp >> 48) & 0x0FFF) | 0x1000);
  uuid->clock_seq_low = static_cast<uint8_t>(clock_seq & 0xFF);
  uuid->clock_seq_hi_and_reserved = static_cast<uint8_t>(((clock_seq >> 8) & 0x3F) | 0x80);
  memcpy(uuid->node, node, sizeof(node));

  st.saved = true;
  st.saved_clock_seq = clock_seq;
  st.saved_timestamp = timestamp;
  memcpy(st.saved_node, node, sizeof(node));
  return 1;
}

int UuidToString(const Uuid *uuid, char *text) {
  static const char kHex[] = "0123456789abcdef";
  char *p = text;
  auto put = [&p](uint64_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) *p++ = kHex[(value >> shift) & 0xF];
  };
  put(uuid->time_low, 8);
  *p++ = '-';
  put(uuid->time_mid, 4);
  *p++ = '-';
  put(uuid->time_hi_and_version, 4);
  *p++ = '-';
  put(uuid->clock_seq_hi_and_reserved, 2);
  put(uuid->clock_seq_low, 2);
  *p++ = '-';
  for (uint8_t b : uuid->node) put(b, 2);
  *p = '\0';
  return static_cast<int>(p - text);
}

UuidClockFn UuidSetClock(UuidClockFn clock) {
  MutexLock lock(UuidMutex);
  UuidClockFn old = g_state.clock;
  g_state.clock = clock != nullptr ? clock : UuidSystemTime;
  return old;
}
