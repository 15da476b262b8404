// The M-SEARCH request of the control point, byte for byte, and the limits
// of its composition.
#include <sys/socket.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ssdp/ssdp_ctrlpt.h"
#include "upnp.h"

namespace {

std::string Build(int mx, const char *target, int family, int *rc, size_t size = 2500) {
  std::string buffer(size + 16, '\x7f');
  *rc = SsdpBuildSearchRequest(&buffer[0], size, mx, target, family);
  // Nothing is written beyond size.
  EXPECT_EQ(std::string(16, '\x7f'), buffer.substr(size)) << "written past the buffer";
  return *rc == 0 ? std::string(buffer.c_str()) : std::string();
}

TEST(SearchRequest, IsByteExact) {
  struct Case {
    int mx;
    const char *target;
    int family;
    const char *expected;
  } cases[] = {
      {5, "urn:schemas-upnp-org:device:MediaServer:1", AF_INET,
       "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
       "MX: 5\r\nST: urn:schemas-upnp-org:device:MediaServer:1\r\n\r\n"},
      {2, "ssdp:all", AF_INET,
       "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
       "MX: 2\r\nST: ssdp:all\r\n\r\n"},
      {80, "upnp:rootdevice", AF_INET6,
       "M-SEARCH * HTTP/1.1\r\nHOST: [FF02::C]:1900\r\nMAN: \"ssdp:discover\"\r\n"
       "MX: 80\r\nST: upnp:rootdevice\r\n\r\n"},
      // No MX line for 0 or less, no ST line without a target.
      {0, "uuid:x", AF_INET,
       "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
       "ST: uuid:x\r\n\r\n"},
      {-3, nullptr, AF_INET,
       "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n\r\n"},
  };
  for (const Case &c : cases) {
    int rc = -1;
    EXPECT_EQ(c.expected, Build(c.mx, c.target, c.family, &rc)) << c.target;
    EXPECT_EQ(0, rc);
  }
}

TEST(SearchRequest, LimitsGiveTheirResultCodes) {
  int rc = 0;
  Build(5, "ssdp:all", AF_UNIX, &rc);
  EXPECT_EQ(UPNP_E_INVALID_ARGUMENT, rc);

  // A line longer than 299 characters cannot be formatted.
  const std::string fits(300 - std::strlen("ST: \r\n") - 1, 'a');
  Build(5, ("uuid:" + fits.substr(5)).c_str(), AF_INET, &rc);
  EXPECT_EQ(0, rc);
  Build(5, ("uuid:" + fits.substr(5) + "a").c_str(), AF_INET, &rc);
  EXPECT_EQ(UPNP_E_INTERNAL_ERROR, rc);

  // The request line itself does not fit: internal error; a later line
  // that would make the text and its terminator reach the size: too small.
  const std::string whole =
      "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
      "MX: 5\r\nST: ssdp:all\r\n\r\n";
  Build(5, "ssdp:all", AF_INET, &rc, std::strlen("M-SEARCH * HTTP/1.1\r\n"));
  EXPECT_EQ(UPNP_E_INTERNAL_ERROR, rc);
  Build(5, "ssdp:all", AF_INET, &rc, std::strlen("M-SEARCH * HTTP/1.1\r\n") + 1);
  EXPECT_EQ(UPNP_E_BUFFER_TOO_SMALL, rc);
  Build(5, "ssdp:all", AF_INET, &rc, whole.size() + 1);
  EXPECT_EQ(UPNP_E_BUFFER_TOO_SMALL, rc);
  EXPECT_EQ(whole, Build(5, "ssdp:all", AF_INET, &rc, whole.size() + 2));
  EXPECT_EQ(0, rc);
}

}  // namespace
