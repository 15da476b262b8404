// The texts of the device's SSDP messages, byte for byte, and the pure rules
// behind the answers: type and version matching, reply delay, searchers on the subnet,
// global IPv6 locations.
#include <arpa/inet.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "api/upnpapi.h"
#include "genlib/net/http/httpreadwrite.h"
#include "ssdp/ssdp_device.h"

namespace {

// Ends with its own CRLF, as each header line does, so the expected texts can splice it in between
// two others without adding a line break.
constexpr const char kOpt[] = "OPT: \"http://schemas.upnp.org/upnp/1/0/\"; ns=01\r\n";
constexpr const char kLocation[] = "http://127.0.0.1:49152/desc.xml";

// The returned text already carries its closing CRLF, which AliveAndByebye checks, so the expected
// messages append the next header directly after it.
std::string Product() {
  char product[kHttpLineSize];
  HttpProductString(product, sizeof product);
  return product;
}

// Runs the composer and hands back its text as a std::string, so that tests compare by value and
// never own the buffer. A null result fails the test and yields an empty string.
std::string Compose(int kind, const char *nt, const char *usn, int maxAge, int family, int power,
                    int sleep, int reg, const char *location = kLocation) {
  char *out = reinterpret_cast<char *>(1);
  SsdpComposePacket(kind, nt, usn, location, maxAge, &out, family, power, sleep, reg);
  EXPECT_NE(nullptr, out);
  // EXPECT_NE records a failure but lets the function go on, and building a std::string from a
  // null pointer is undefined, so the null case has to leave here.
  if (out == nullptr) return std::string();
  std::string text(out);
  // The composed buffer belongs to the caller and is released with free, not delete; its text has
  // been copied by then.
  free(out);
  return text;
}

// The 01-NLS header is filled from the global NlsIdentifier, so it is set to a known value before
// each test; without that the byte-for-byte comparisons could not name the expected line.
class Packets : public ::testing::Test {
 protected:
  void SetUp() override {
    snprintf(NlsIdentifier, sizeof NlsIdentifier, "%s", "0f0e0d0c-1111-2222-3333-444455556666");
  }
};

TEST_F(Packets, AliveAndByebye) {
  // Both kinds share one expected text and differ only in NTS, so a byebye is held to the same
  // CACHE-CONTROL, LOCATION and SERVER lines as an alive.
  for (int kind : {MSGTYPE_ADVERTISEMENT, MSGTYPE_SHUTDOWN}) {
    const std::string expected = std::string(
                                     "NOTIFY * HTTP/1.1\r\n"
                                     "HOST: 239.255.255.250:1900\r\n"
                                     "CACHE-CONTROL: max-age=1800\r\n"
                                     "LOCATION: http://127.0.0.1:49152/desc.xml\r\n") +
                                 kOpt +
                                 "01-NLS: 0f0e0d0c-1111-2222-3333-444455556666\r\n"
                                 "NT: upnp:rootdevice\r\n"
                                 "NTS: " +
                                 (kind == MSGTYPE_ADVERTISEMENT ? "ssdp:alive" : "ssdp:byebye") +
                                 "\r\n" + "SERVER: " + Product() +
                                 "X-User-Agent: tidewell\r\n"
                                 "USN: uuid:abc::upnp:rootdevice\r\n"
                                 "\r\n";
    // Power is 0 while sleep 5 and registration 6 are not, so the test fails if either value
    // reaches the message without a positive power state.
    EXPECT_EQ(expected, Compose(kind, "upnp:rootdevice", "uuid:abc::upnp:rootdevice", 1800, AF_INET,
                                0, 5, 6));
    // A negative power state adds nothing either.
    EXPECT_EQ(expected, Compose(kind, "upnp:rootdevice", "uuid:abc::upnp:rootdevice", 1800, AF_INET,
                                -1, -1, -1));
  }
  // The expected texts take the product line from the same function the library offers, so a wrong
  // product line could match itself; these two checks look at its content and line end
  // independently.
  EXPECT_NE(std::string::npos, Product().find("UPnP/1.0"));
  EXPECT_EQ("\r\n", Product().substr(Product().size() - 2));
}

TEST_F(Packets, AliveWithLowPowerHeaders) {
  // The three power values 1, 300 and 2 are all different, so that swapping two of them on the way
  // into the message would show up in the comparison.
  const std::string expected = std::string(
                                   "NOTIFY * HTTP/1.1\r\n"
                                   "HOST: 239.255.255.250:1900\r\n"
                                   "CACHE-CONTROL: max-age=100\r\n"
                                   "LOCATION: http://127.0.0.1:49152/desc.xml\r\n") +
                               kOpt +
                               "01-NLS: 0f0e0d0c-1111-2222-3333-444455556666\r\n"
                               "NT: urn:schemas-upnp-org:service:X:1\r\n"
                               "NTS: ssdp:alive\r\n"
                               "SERVER: " +
                               Product() +
                               "X-User-Agent: tidewell\r\n"
                               "USN: uuid:abc::urn:schemas-upnp-org:service:X:1\r\n"
                               "Powerstate: 1\r\n"
                               "SleepPeriod: 300\r\n"
                               "RegistrationState: 2\r\n"
                               "\r\n";
  EXPECT_EQ(expected,
            Compose(MSGTYPE_ADVERTISEMENT, "urn:schemas-upnp-org:service:X:1",
                    "uuid:abc::urn:schemas-upnp-org:service:X:1", 100, AF_INET, 1, 300, 2));
}

TEST_F(Packets, NotifyHostForIpv6) {
  // The multicast HOST follows the address inside the location, not just the family: 2001:db8::1
  // gives the site-local group FF05::C, while the link-local fe80::1 below gives FF02::C.
  const std::string global = Compose(MSGTYPE_ADVERTISEMENT, "uuid:a", "uuid:a", 10, AF_INET6, 0, 0,
                                     0, "http://[2001:db8::1]:49152/d.xml");
  EXPECT_NE(std::string::npos, global.find("\r\nHOST: [FF05::C]:1900\r\n")) << global;
  const std::string link = Compose(MSGTYPE_ADVERTISEMENT, "uuid:a", "uuid:a", 10, AF_INET6, 0, 0, 0,
                                   "http://[fe80::1]:49152/d.xml");
  EXPECT_NE(std::string::npos, link.find("\r\nHOST: [FF02::C]:1900\r\n")) << link;
}

TEST_F(Packets, Reply) {
  for (int power : {0, 1}) {
    const std::string text =
        Compose(MSGTYPE_REPLY, "uuid:abc", "uuid:abc", 1800, AF_INET, power, 60, 1);
    // The date changes from run to run, so only its shape is checked here. The matched line, CRLF
    // included, is then spliced into the expected text, which also pins its place right after
    // CACHE-CONTROL.
    const std::regex date(
        "DATE: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
        "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT\r\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, date)) << text;
    std::string expected =
        "HTTP/1.1 200 OK\r\n"
        "CACHE-CONTROL: max-age=1800\r\n" +
        m.str() +
        "EXT:\r\n"
        "LOCATION: http://127.0.0.1:49152/desc.xml\r\n" +
        kOpt +
        "01-NLS: 0f0e0d0c-1111-2222-3333-444455556666\r\n"
        "SERVER: " +
        Product() +
        "X-User-Agent: tidewell\r\n"
        "ST: uuid:abc\r\n"
        "USN: uuid:abc\r\n";
    if (power > 0) expected += "Powerstate: 1\r\nSleepPeriod: 60\r\nRegistrationState: 1\r\n";
    expected += "\r\n";
    EXPECT_EQ(expected, text);
    EXPECT_EQ(std::string::npos, text.find("HOST:"));
  }
}

TEST_F(Packets, NullPartsGiveNoText) {
  // Starting from a non-null value proves that the composer itself stores null when a part is
  // missing; a pointer that began as null would pass even if it were left untouched.
  char *out = reinterpret_cast<char *>(1);
  SsdpComposePacket(MSGTYPE_REPLY, nullptr, "u", kLocation, 1, &out, AF_INET, 0, 0, 0);
  EXPECT_EQ(nullptr, out);
}

TEST(SsdpSenders, UsnOf180CharactersIsNotSent) {
  struct sockaddr_storage dest;
  memset(&dest, 0, sizeof dest);
  dest.ss_family = AF_INET;  // never reached
  // This UDN has 5 + 170 = 175 characters. Joined by "::" to the 35 characters of the type it
  // makes 175 + 2 + 35 = 212, over the limit of 179.
  const std::string udn = "uuid:" + std::string(170, 'a');
  const std::string type = "urn:schemas-upnp-org:device:Basic:1";
  // "udn::type" is far beyond 179 characters; the plain UDN (175) fits, but
  // the batch is all or nothing.
  EXPECT_EQ(UPNP_E_OUTOF_MEMORY,
            SsdpReplyDevice(&dest, type.c_str(), 0, udn.c_str(), kLocation, 10, 0, 0, 0));
  // The 1 after the max-age asks for the USN that includes the type, which is why 175 characters
  // of UDN are already too many; the calls below pass 0 and are measured by the UDN alone.
  EXPECT_EQ(UPNP_E_OUTOF_MEMORY,
            SsdpReplyOne(&dest, type.c_str(), 0, udn.c_str(), kLocation, 10, 1, 0, 0, 0));
  // 179 characters is the longest USN that is sent: "uuid:" + 174.
  const std::string longest = "uuid:" + std::string(174, 'b');
  // The two error codes tell the stages apart: UPNP_E_OUTOF_MEMORY means the USN did not fit,
  // UPNP_E_NETWORK_ERROR that it did and the message got as far as sending. The longest USN can
  // thus be tested without a receiver.
  struct sockaddr_storage nowhere;
  memset(&nowhere, 0, sizeof nowhere);
  nowhere.ss_family = AF_INET6;  // composed, then refused by the sender
  EXPECT_EQ(UPNP_E_NETWORK_ERROR,
            SsdpReplyOne(&nowhere, type.c_str(), 0, longest.c_str(), kLocation, 10, 0, 0, 0, 0));
  // 5 + 175 = 180 characters, one past the limit, so together with the case above this fixes the
  // exact boundary.
  const std::string tooLong = "uuid:" + std::string(175, 'b');
  EXPECT_EQ(UPNP_E_OUTOF_MEMORY,
            SsdpReplyOne(&nowhere, type.c_str(), 0, tooLong.c_str(), kLocation, 10, 0, 0, 0, 0));
}

// The result is seen from the request: SSDP_TYPE_OLDER means that the requested version is lower
// than the device's own, as with 1 against 2. A request for a higher version than the device has
// is no match. Type names compare without regard to case.
TEST(SsdpRules, TypeMatch) {
  struct Case {
    const char *requested, *own;
    int expected;
  } cases[] = {
      {"urn:schemas-upnp-org:device:MediaServer:1", "urn:schemas-upnp-org:device:MediaServer:2",
       SSDP_TYPE_OLDER},
      {"urn:schemas-upnp-org:device:MediaServer:2", "urn:schemas-upnp-org:device:MediaServer:2",
       SSDP_TYPE_SAME},
      {"URN:Schemas-UPnP-org:device:mediaserver:2", "urn:schemas-upnp-org:device:MediaServer:2",
       SSDP_TYPE_SAME},
      {"urn:schemas-upnp-org:device:MediaServer:3", "urn:schemas-upnp-org:device:MediaServer:2",
       SSDP_TYPE_NO_MATCH},
      {"urn:schemas-upnp-org:device:MediaRenderer:1", "urn:schemas-upnp-org:device:MediaServer:2",
       SSDP_TYPE_NO_MATCH},
      // A longer own type name with the requested one as its prefix is another type.
      {"urn:schemas-upnp-org:device:Media:1", "urn:schemas-upnp-org:device:MediaServer:1",
       SSDP_TYPE_NO_MATCH},
      {"urn:schemas-upnp-org:device:MediaServer:1", "urn:schemas-upnp-org:device:Media:1",
       SSDP_TYPE_NO_MATCH},
      // Versions of more than one digit compare as numbers.
      {"urn:x:service:S:2", "urn:x:service:S:10", SSDP_TYPE_OLDER},
      {"urn:x:service:S:10", "urn:x:service:S:10", SSDP_TYPE_SAME},
      {"urn:x:service:S:11", "urn:x:service:S:10", SSDP_TYPE_NO_MATCH},
      {"", "urn:x:service:S:1", SSDP_TYPE_NO_MATCH},
      {"noversion", "noversion", SSDP_TYPE_NO_MATCH},
      {nullptr, "urn:x:service:S:1", SSDP_TYPE_NO_MATCH},
      {"urn:x:service:S:1", nullptr, SSDP_TYPE_NO_MATCH},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.expected, SsdpMatchType(c.requested, c.own))
        << (c.requested ? c.requested : "null") << " vs " << (c.own ? c.own : "null");
}

// The bound is the MX capped at 5, less one, but at least 1. So 120 becomes 5 and then 4, giving
// delays 0 to 3, while 1 and 2 both leave only 0. The row 4294967296 is 2^32, which would turn
// into 0 if it were cut to 32 bits before the cap; its expected bound of 4 rules that out.
TEST(SsdpRules, ReplyDelayStaysBelowTheReducedMx) {
  struct Case {
    long long mx;
    int bound;  // delays lie in [0, bound)
  } cases[] = {{-5, 1},
               {0, 1},
               {1, 1},
               {2, 1},
               {3, 2},
               {4, 3},
               {5, 4},
               // A larger MX counts as 5.
               {6, 4},
               {10, 4},
               {120, 4},
               {121, 4},
               {2147483647, 4},
               {4294967296LL, 4},
               {999999999999999LL, 4}};
  for (const Case &c : cases) {
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
      const int d = SsdpSearchReplyDelay(c.mx);
      ASSERT_GE(d, 0) << c.mx;
      ASSERT_LT(d, c.bound) << c.mx;
      seen.insert(d);
    }
    // Small ranges are covered completely by this many draws.
    if (c.bound <= 9) {
      // All draws were already checked to lie in [0, bound), so as many distinct values as the
      // bound means that each possible delay occurred. This catches a delay that is constant or
      // never reaches the top of its range.
      EXPECT_EQ(static_cast<size_t>(c.bound), seen.size()) << c.mx;
    }
  }
}

// The result of inet_pton is not checked, so callers must pass a valid dotted IPv4 literal.
in_addr Ip(const char *text) {
  in_addr a;
  inet_pton(AF_INET, text, &a);
  return a;
}

sockaddr_storage V4(const char *text) {
  sockaddr_storage s;
  memset(&s, 0, sizeof s);
  auto *in = reinterpret_cast<sockaddr_in *>(&s);
  in->sin_family = AF_INET;
  in->sin_port = htons(5000);
  in->sin_addr = Ip(text);
  return s;
}

TEST(SsdpRules, SearchersAllowedOnlyOnTheLocalSubnet) {
  // The loopback interface carries 127.0.0.1/8 in every namespace; the
  // rule itself is tested with the other subnet checks.
  sockaddr_storage a = V4("127.0.0.1"), b = V4("127.9.8.7"), c = V4("10.1.2.3");
  EXPECT_TRUE(SsdpSearcherAllowed(&a, "127.0.0.1"));
  EXPECT_TRUE(SsdpSearcherAllowed(&b, "127.0.0.1"));
  EXPECT_FALSE(SsdpSearcherAllowed(&c, "127.0.0.1"));
  EXPECT_FALSE(SsdpSearcherAllowed(&a, ""));
}

// Link-local is fe80::/10, which runs from fe80 to febf, so febf::1 is still refused and fec0::1
// is the first address block beyond it. Every other well-formed IPv6 literal here counts as
// global, even ::1. A zone suffix does not change the answer, and a missing closing bracket or an
// IPv4 host gives false.
TEST(SsdpRules, GlobalIpv6Location) {
  struct Case {
    const char *url;
    bool expected;
  } cases[] = {
      {"http://[2001:db8::1]:80/d.xml", true}, {"http://[fe80::1%25eth0]/d.xml", false},
      {"http://[fe80::1]/d.xml", false},       {"http://[febf::1]/d.xml", false},
      {"http://[fec0::1]/d.xml", true},        {"http://[::1]/d.xml", true},
      {"http://127.0.0.1:80/d.xml", false},    {"http://[not-an-address]/", false},
      {"http://[2001:db8::1/d.xml", false},    {nullptr, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.expected, SsdpIsGlobalIpv6Location(c.url)) << (c.url ? c.url : "null");
}

}  // namespace
