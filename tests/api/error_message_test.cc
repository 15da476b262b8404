// Names of the result codes.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "upnp.h"

namespace {

struct NamedCode {
  int code;
  const char *name;
};

#define NAMED(c) {c, #c}
// Every result code, in the order of the public table.
const NamedCode kCodes[] = {
    NAMED(UPNP_E_SUCCESS), NAMED(UPNP_E_INVALID_HANDLE), NAMED(UPNP_E_INVALID_PARAM),
    NAMED(UPNP_E_OUTOF_HANDLE), NAMED(UPNP_E_OUTOF_CONTEXT), NAMED(UPNP_E_OUTOF_MEMORY),
    NAMED(UPNP_E_INIT), NAMED(UPNP_E_BUFFER_TOO_SMALL), NAMED(UPNP_E_INVALID_DESC),
    NAMED(UPNP_E_INVALID_URL), NAMED(UPNP_E_INVALID_SID), NAMED(UPNP_E_INVALID_DEVICE),
    NAMED(UPNP_E_INVALID_SERVICE), NAMED(UPNP_E_BAD_RESPONSE), NAMED(UPNP_E_BAD_REQUEST),
    NAMED(UPNP_E_INVALID_ACTION), NAMED(UPNP_E_FINISH), NAMED(UPNP_E_INIT_FAILED),
    NAMED(UPNP_E_URL_TOO_BIG), NAMED(UPNP_E_BAD_HTTPMSG), NAMED(UPNP_E_ALREADY_REGISTERED),
    NAMED(UPNP_E_INVALID_INTERFACE), NAMED(UPNP_E_NETWORK_ERROR), NAMED(UPNP_E_SOCKET_WRITE),
    NAMED(UPNP_E_SOCKET_READ), NAMED(UPNP_E_SOCKET_BIND), NAMED(UPNP_E_SOCKET_CONNECT),
    NAMED(UPNP_E_OUTOF_SOCKET), NAMED(UPNP_E_LISTEN), NAMED(UPNP_E_TIMEDOUT),
    NAMED(UPNP_E_SOCKET_ERROR), NAMED(UPNP_E_FILE_WRITE_ERROR), NAMED(UPNP_E_CANCELED),
    NAMED(UPNP_E_EVENT_PROTOCOL), NAMED(UPNP_E_SUBSCRIBE_UNACCEPTED),
    NAMED(UPNP_E_UNSUBSCRIBE_UNACCEPTED), NAMED(UPNP_E_NOTIFY_UNACCEPTED),
    NAMED(UPNP_E_INVALID_ARGUMENT), NAMED(UPNP_E_FILE_NOT_FOUND), NAMED(UPNP_E_FILE_READ_ERROR),
    NAMED(UPNP_E_EXT_NOT_XML), NAMED(UPNP_E_NO_WEB_SERVER), NAMED(UPNP_E_OUTOF_BOUNDS),
    NAMED(UPNP_E_NOT_FOUND), NAMED(UPNP_E_INTERNAL_ERROR),
};
#undef NAMED

TEST(ErrorMessage, EveryCodeMapsToItsOwnName) {
  ASSERT_EQ(sizeof(kCodes) / sizeof(kCodes[0]), 45u);
  for (const NamedCode &c : kCodes) {
    EXPECT_STREQ(UpnpGetErrorMessage(c.code), c.name) << c.code;
  }
}

TEST(ErrorMessage, ValuesAreTheFixedOnesAndDistinct) {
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
  }
}

TEST(ErrorMessage, UnknownCodes) {
  for (int code : {-112, 1, -1000, -1, -99, -122, -199, -211, -304, -500, -508, -910, -912,
                   100, 2147483647, -2147483647 - 1}) {
    EXPECT_STREQ(UpnpGetErrorMessage(code), "Unknown error code") << code;
  }
}

}  // namespace
