// Names of the result codes: the table of upnp.h, its constants and the
// names UpnpGetErrorMessage gives them.
#include <cerrno>
#include <set>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "thread_pool.h"
#include "upnp.h"

namespace {

struct NamedCode {
  int code;
  int tableValue;
  const char *name;
};

// The constant (as the compiler sees it), the value written in the table and
// the name, for every entry of the table.
#define NAMED(name, value) {name, value, #name},
const NamedCode kCodes[] = {UPNP_RESULT_CODES(NAMED)};
#undef NAMED

TEST(ErrorMessage, EveryCodeMapsToItsOwnName) {
  ASSERT_EQ(sizeof(kCodes) / sizeof(kCodes[0]), 45u);
  for (const NamedCode &c : kCodes) {
    EXPECT_EQ(c.code, c.tableValue) << c.name;
    EXPECT_STREQ(UpnpGetErrorMessage(c.code), c.name) << c.code;
  }
}

TEST(ErrorMessage, ValuesAreTheFixedOnesAndDistinct) {
  // Every constant is usable as a plain int constant.
  static_assert(UPNP_E_SUCCESS == 0 && UPNP_E_INTERNAL_ERROR == -911, "fixed values");
  static_assert(std::is_convertible<decltype(UPNP_E_OUTOF_MEMORY), int>::value, "an int");
  switch (-104) {
    case UPNP_E_OUTOF_MEMORY:
      break;
    default:
      ADD_FAILURE() << "switch label";
  }
  // A few anchors of the numbering; the rest follows from distinctness and
  // the mapping above.
  EXPECT_EQ(UPNP_E_SUCCESS, 0);
  EXPECT_EQ(UPNP_E_INVALID_HANDLE, -100);
  EXPECT_EQ(UPNP_E_OUTOF_MEMORY, -104);
  EXPECT_EQ(UPNP_E_BAD_RESPONSE, -113);
  EXPECT_EQ(UPNP_E_INVALID_INTERFACE, -121);
  EXPECT_EQ(UPNP_E_NETWORK_ERROR, -200);
  EXPECT_EQ(UPNP_E_CANCELED, -210);
  EXPECT_EQ(UPNP_E_EVENT_PROTOCOL, -300);
  EXPECT_EQ(UPNP_E_NOTIFY_UNACCEPTED, -303);
  EXPECT_EQ(UPNP_E_INVALID_ARGUMENT, -501);
  EXPECT_EQ(UPNP_E_NOT_FOUND, -507);
  EXPECT_EQ(UPNP_E_INTERNAL_ERROR, -911);
  std::set<int> values;
  std::set<std::string> names;
  for (const NamedCode &c : kCodes) {
    EXPECT_TRUE(values.insert(c.code).second) << "duplicate value " << c.code;
    EXPECT_TRUE(names.insert(c.name).second) << "duplicate name " << c.name;
    EXPECT_LE(c.code, 0) << c.name;
  }
}

TEST(ErrorMessage, UnknownCodes) {
  for (int code : {-112, 1, -1000, -1, -99, -122, -199, -211, -304, -500, -508, -910, -912, 100,
                   2147483647, -2147483647 - 1}) {
    EXPECT_STREQ(UpnpGetErrorMessage(code), "Unknown error code") << code;
  }
}

// The positive codes of the thread layer that the header lists are not
// result codes: they have no name, and the header's constant is the pool's.
TEST(ErrorMessage, ThreadLayerCodesAreOutsideTheTable) {
  EXPECT_EQ(POOL_E_LIMIT, UPNP_POOL_E_LIMIT);
  for (int code : {UPNP_POOL_E_LIMIT, EAGAIN, EINVAL}) {
    EXPECT_GT(code, 0);
    EXPECT_STREQ(UpnpGetErrorMessage(code), "Unknown error code") << code;
  }
}

}  // namespace
