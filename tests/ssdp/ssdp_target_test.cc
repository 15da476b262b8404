// Classification and splitting of NT, ST and USN values.
#include "ssdp/ssdp_target.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

struct ClassifyCase {
  const char *value;
  int kind;
};

// Several rows satisfy more than one rule and so pin the order of the checks:
// "uuid:abc::upnp:rootdevice" has a UDN in front yet counts as a root device, while a UDN followed
// by a service type stays a UDN.
TEST(SsdpClassifyTarget, KindsInTableOrder) {
  const ClassifyCase cases[] = {
      {"ssdp:all", TARGET_ALL},
      {"upnp:rootdevice", TARGET_ROOT_DEVICE},
      {"uuid:abc::upnp:rootdevice", TARGET_ROOT_DEVICE},
      {"uuid:2fac1234-31f8-11b4-a222-08002b34c003", TARGET_UDN},
      {"urn:schemas-upnp-org:device:MediaServer:1", TARGET_DEVICE_TYPE},
      {"urn:schemas-upnp-org:service:ContentDirectory:1", TARGET_SERVICE_TYPE},
      // A UDN test comes before the type tests.
      {"uuid:abc::urn:schemas-upnp-org:service:ContentDirectory:1", TARGET_UDN},
      // ":all" anywhere wins, even inside a type name.
      {"urn:x:service:all", TARGET_ALL},
      // Case-sensitive.
      {"SSDP:ALL", TARGET_INVALID},
      {"UUID:abc", TARGET_INVALID},
      {"schemas-upnp-org:device:MediaServer:1", TARGET_INVALID},
      {"urn:schemas-upnp-org:thing:X:1", TARGET_INVALID},
      {"", TARGET_INVALID},
      {nullptr, TARGET_INVALID},
  };
  for (const ClassifyCase &c : cases)
    EXPECT_EQ(c.kind, SsdpClassifyTarget(c.value)) << (c.value ? c.value : "(null)");
}

struct SplitCase {
  const char *value;
  // 0 when at least one of the three parts was found, -1 when none was; parts not found are
  // expected to be empty.
  int result;
  const char *udn;
  const char *device_type;
  const char *service_type;
};

TEST(SsdpParseUniqueName, SplitsUdnAndTypes) {
  const SplitCase cases[] = {
      {"uuid:abc::urn:schemas-upnp-org:service:ContentDirectory:1", 0, "uuid:abc", "",
       "urn:schemas-upnp-org:service:ContentDirectory:1"},
      {"uuid:abc::urn:schemas-upnp-org:device:MediaServer:1", 0, "uuid:abc",
       "urn:schemas-upnp-org:device:MediaServer:1", ""},
      {"uuid:abc::upnp:rootdevice", 0, "uuid:abc", "", ""},
      {"uuid:abc", 0, "uuid:abc", "", ""},
      {"upnp:rootdevice", -1, "", "", ""},
      {"::upnp:rootdevice", -1, "", "", ""},
      {"urn:schemas-upnp-org:service:ContentDirectory:1", 0, "", "",
       "urn:schemas-upnp-org:service:ContentDirectory:1"},
      {"ssdp:all", -1, "", "", ""},
      // The legacy form: device type without "urn", then the UUID.
      {"uuid:schemas-upnp-org:device:Printer:2fac1234-31f8", 0, "uuid:2fac1234-31f8",
       "urn:schemas-upnp-org:device:Printer", ""},
      {"uuid:schemas-upnp-org:service:Printer:x", -1, "", "", ""},
      {"uuid:schemas-upnp-org:device:Printer", -1, "", "", ""},
      // A "::" in front of the UDN does not cut it.
      {"x::uuid:abc::upnp:rootdevice", 0, "x::uuid:abc", "", ""},
  };
  for (const SplitCase &c : cases) {
    SsdpTarget t;
    // Cleared for each row, so that an expected "" also holds for a part the parser does not
    // write, and nothing carries over from the row before.
    memset(&t, 0, sizeof t);
    EXPECT_EQ(c.result, SsdpParseUniqueName(c.value, &t)) << c.value;
    EXPECT_STREQ(c.udn, t.udn) << c.value;
    EXPECT_STREQ(c.device_type, t.deviceType) << c.value;
    EXPECT_STREQ(c.service_type, t.serviceType) << c.value;
  }
}

TEST(SsdpParseUniqueName, LongPartsAreCutAndTerminated) {
  const std::string udn = "uuid:" + std::string(400, 'a');
  const std::string value = udn + "::urn:schemas-upnp-org:service:" + std::string(300, 'S') + ":1";
  SsdpTarget t;
  // Filling with non-zero bytes exposes a missing terminator, which zeroed memory would hide. Only
  // deviceType starts out empty, since this value has no device type and the last check expects
  // none.
  memset(&t, 0x7f, sizeof t);
  t.deviceType[0] = '\0';
  ASSERT_EQ(0, SsdpParseUniqueName(value.c_str(), &t));
  // The UDN has 405 characters and is cut to 179, which with the terminator makes 180 bytes.
  EXPECT_EQ(udn.substr(0, 179), t.udn);
  // The type has 29 + 300 + 2 = 331 characters and is cut to the same 179. The 32 characters
  // compared next are the 29 of the prefix and three of the name.
  EXPECT_EQ(179u, strlen(t.serviceType));
  EXPECT_EQ(0, strncmp(t.serviceType, "urn:schemas-upnp-org:service:SSS", 32));
  EXPECT_STREQ("", t.deviceType);
}

TEST(SsdpParseUniqueName, LegacyFormTooLongIsRefused) {
  // 5 + 175 characters of UUID need 180: refused.
  const std::string too_long = "uuid:schemas-upnp-org:device:Printer:" + std::string(175, 'u');
  SsdpTarget t{};
  EXPECT_EQ(-1, SsdpParseUniqueName(too_long.c_str(), &t));
  // One character fewer gives 5 + 174 = 179, the longest UUID part that still leaves room for the
  // terminator. Unlike the usual form above, this one is refused when too long, not cut.
  const std::string fits = "uuid:schemas-upnp-org:device:Printer:" + std::string(174, 'u');
  ASSERT_EQ(0, SsdpParseUniqueName(fits.c_str(), &t));
  EXPECT_EQ(179u, strlen(t.udn));
  // A device type that does not fit behind "urn" is refused too.
  const std::string long_type = "uuid:schemas-upnp-org:device:" + std::string(200, 'T') + ":u";
  SsdpTarget t2{};
  EXPECT_EQ(-1, SsdpParseUniqueName(long_type.c_str(), &t2));
}

TEST(SsdpParseTarget, ZeroesAndClassifies) {
  SsdpTarget t;
  // Filled with junk on purpose: the empty types expected below show that SsdpParseTarget clears
  // the structure itself, so callers need not.
  memset(&t, 'x', sizeof t);
  EXPECT_EQ(0, SsdpParseTarget("uuid:abc::upnp:rootdevice", &t));
  EXPECT_EQ(TARGET_ROOT_DEVICE, t.targetKind);
  EXPECT_STREQ("uuid:abc", t.udn);
  EXPECT_STREQ("", t.deviceType);
  EXPECT_STREQ("", t.serviceType);

  // Kind valid though no part could be split out.
  EXPECT_EQ(0, SsdpParseTarget("ssdp:all", &t));
  EXPECT_EQ(TARGET_ALL, t.targetKind);
  EXPECT_STREQ("", t.udn);

  EXPECT_EQ(-1, SsdpParseTarget("urn:schemas-upnp-org:thing:X:1", &t));
  // The kind is written on failure too, so a caller can read it whatever the result.
  EXPECT_EQ(TARGET_INVALID, t.targetKind);
}

}  // namespace
