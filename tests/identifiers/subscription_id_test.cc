// Subscription identifiers: "uuid:" and a random version 4 UUID, so that
// holding one SID tells nothing about any other.
#include "identifiers/subscription_id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "upnp.h"

namespace {

// The 128 bits of a SID's UUID, most significant first.
std::bitset<128> Bits(const std::string &sid) {
  std::bitset<128> bits;
  size_t bit = 128;
  for (size_t i = 5; i < sid.size(); ++i) {
    const char c = sid[i];
    if (c == '-') continue;
    const int value = c <= '9' ? c - '0' : c - 'a' + 10;
    for (int b = 3; b >= 0; --b) bits[--bit] = (value >> b) & 1;
  }
  return bits;
}

TEST(SubscriptionId, TextFormVersionAndVariant) {
  const std::regex form("uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 100; ++i) {
    char sid[UPNP_SID_SIZE];
    std::memset(sid, 'x', sizeof sid);
    ASSERT_EQ(UPNP_E_SUCCESS, SubscriptionIdCreate(sid, sizeof sid));
    EXPECT_EQ(41u, std::strlen(sid));
    EXPECT_TRUE(std::regex_match(sid, form)) << sid;
  }
}

TEST(SubscriptionId, BufferTooSmallOrNull) {
  char small[41];
  EXPECT_EQ(UPNP_E_INVALID_PARAM, SubscriptionIdCreate(small, sizeof small));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, SubscriptionIdCreate(nullptr, 44));
  char exact[42];
  EXPECT_EQ(UPNP_E_SUCCESS, SubscriptionIdCreate(exact, sizeof exact));
  EXPECT_EQ(41u, std::strlen(exact));
}

// Every one of the 122 bits that are not version or variant takes both
// values over a thousand SIDs made in a row (a time-based UUID keeps its
// node and most of its clock bits fixed), and no SID repeats.
TEST(SubscriptionId, RandomBitsDifferAcrossSids) {
  std::set<std::string> seen;
  std::bitset<128> ones, zeros;
  for (int i = 0; i < 1000; ++i) {
    char sid[UPNP_SID_SIZE];
    ASSERT_EQ(UPNP_E_SUCCESS, SubscriptionIdCreate(sid, sizeof sid));
    EXPECT_TRUE(seen.insert(sid).second) << "repeated " << sid;
    const std::bitset<128> bits = Bits(sid);
    ones |= bits;
    zeros |= ~bits;
  }
  // Bit 127 is the first bit of the text.  Version: bits 79-76 (0100);
  // variant: bits 63-62 (10).
  const std::vector<int> fixed = {79, 78, 77, 76, 63, 62};
  for (int bit = 0; bit < 128; ++bit) {
    const bool is_fixed = std::find(fixed.begin(), fixed.end(), bit) != fixed.end();
    if (is_fixed) {
      EXPECT_FALSE(ones[bit] && zeros[bit]) << "version or variant bit " << bit << " varies";
    } else {
      EXPECT_TRUE(ones[bit] && zeros[bit]) << "bit " << bit << " never changes";
    }
  }
}

TEST(SubscriptionId, RandomUuidFields) {
  Uuid u;
  ASSERT_EQ(1, UuidCreateRandom(&u));
  EXPECT_EQ(0x4000, u.time_hi_and_version & 0xF000);
  EXPECT_EQ(0x80, u.clock_seq_hi_and_reserved & 0xC0);
  EXPECT_EQ(0, UuidCreateRandom(nullptr));
}

}  // namespace
