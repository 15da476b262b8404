// The local-subnet rule shared by search replies and event deliveries:
// mask arithmetic, the interface netmask lookup, and the fallback to the
// local address alone when no interface carries it.
#include "genlib/net/subnet.h"

#include <arpa/inet.h>

#include <cstring>

#include <gtest/gtest.h>

namespace {

in_addr Ip(const char *text) {
  in_addr a;
  EXPECT_EQ(1, inet_pton(AF_INET, text, &a)) << text;
  return a;
}

sockaddr_storage V4(const char *text) {
  sockaddr_storage s;
  std::memset(&s, 0, sizeof s);
  auto *in = reinterpret_cast<sockaddr_in *>(&s);
  in->sin_family = AF_INET;
  in->sin_port = htons(5000);
  in->sin_addr = Ip(text);
  return s;
}

TEST(Subnet, SameSubnetTable) {
  struct Case {
    const char *peer, *local, *mask;
    bool expected;
  } cases[] = {
      {"192.168.1.77", "192.168.1.5", "255.255.255.0", true},
      {"192.168.2.77", "192.168.1.5", "255.255.255.0", false},
      {"192.168.3.200", "192.168.2.5", "255.255.254.0", true},
      {"192.168.4.1", "192.168.2.5", "255.255.254.0", false},
      {"127.200.1.1", "127.0.0.1", "255.0.0.0", true},
      {"128.0.0.1", "127.0.0.1", "255.0.0.0", false},
      {"10.0.0.5", "10.0.0.5", "255.255.255.255", true},
      {"10.0.0.6", "10.0.0.5", "255.255.255.255", false},
      {"203.0.113.9", "10.0.0.5", "0.0.0.0", true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.expected, SameSubnetV4(Ip(c.peer), Ip(c.local), Ip(c.mask)))
        << c.peer << " " << c.local << "/" << c.mask;
}

TEST(Subnet, InterfaceNetmask) {
  // The loopback interface carries 127.0.0.1/8 in every namespace.
  in_addr mask;
  ASSERT_TRUE(InterfaceNetmaskV4(Ip("127.0.0.1"), &mask));
  EXPECT_EQ(htonl(0xff000000u), mask.s_addr);
  // An address no interface carries leaves the mask as it was.
  mask.s_addr = 0x12345678u;
  EXPECT_FALSE(InterfaceNetmaskV4(Ip("192.0.2.77"), &mask));
  EXPECT_EQ(0x12345678u, mask.s_addr);
}

TEST(Subnet, LocalSubnetAllows) {
  sockaddr_storage a = V4("127.0.0.1"), b = V4("127.9.8.7"), c = V4("10.1.2.3");
  EXPECT_TRUE(LocalSubnetAllowsV4(&a, "127.0.0.1"));
  EXPECT_TRUE(LocalSubnetAllowsV4(&b, "127.0.0.1"));
  EXPECT_FALSE(LocalSubnetAllowsV4(&c, "127.0.0.1"));
  // A local address no interface carries: only that address itself passes.
  sockaddr_storage self = V4("192.0.2.77"), neighbour = V4("192.0.2.78");
  EXPECT_TRUE(LocalSubnetAllowsV4(&self, "192.0.2.77"));
  EXPECT_FALSE(LocalSubnetAllowsV4(&neighbour, "192.0.2.77"));
  // No usable local address, a null argument or a peer that is not IPv4:
  // nobody.
  EXPECT_FALSE(LocalSubnetAllowsV4(&a, ""));
  EXPECT_FALSE(LocalSubnetAllowsV4(&a, "::1"));
  EXPECT_FALSE(LocalSubnetAllowsV4(&a, nullptr));
  EXPECT_FALSE(LocalSubnetAllowsV4(nullptr, "127.0.0.1"));
  sockaddr_storage v6;
  std::memset(&v6, 0, sizeof v6);
  v6.ss_family = AF_INET6;
  EXPECT_FALSE(LocalSubnetAllowsV4(&v6, "127.0.0.1"));
}

}  // namespace
