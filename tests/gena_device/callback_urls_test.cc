// Which CALLBACK URLs a subscription keeps: only plain http URLs of bounded
// length whose host is an IPv4 literal on the device's subnet (neither its
// network nor its broadcast address) and whose port exists, at most six
// candidates, never a host-name lookup.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gena/gena_device.h"
#include "genlib/net/uri/uri.h"

namespace {

// Exercises the CALLBACK parser, the address check and the policy lookup by direct calls, with no
// device running. Policy builds the rule from text addresses, and Parse passes a header value
// through the parser and returns the kept URLs as text for comparison. The CallbackUrls fixture
// puts a counting resolver in place around each of its tests, so g_lookups has to be reset before
// a test and checked after it. The CallbackAddress tests bypass parser and fixture, and the last
// one gets its policy from the interfaces of the machine it runs on.
in_addr Ip(const char *text) {
  in_addr a;
  EXPECT_EQ(1, inet_pton(AF_INET, text, &a)) << text;
  return a;
}

// A null mask leaves has_mask at 0 and the mask itself zeroed by the memset, which is how the
// tests express "subnet unknown".
CallbackUrlPolicy Policy(const char *local, const char *mask, const char *peer) {
  CallbackUrlPolicy p;
  std::memset(&p, 0, sizeof p);
  p.local = Ip(local);
  p.peer = Ip(peer);
  if (mask != nullptr) {
    p.mask = Ip(mask);
    p.has_mask = 1;
  }
  return p;
}

int g_lookups = 0;
// Fails every lookup without writing to the storage, so a host name can neither resolve nor go
// uncounted.
int CountingResolver(const char *, struct sockaddr_storage *) {
  ++g_lookups;
  return -1;
}

// The kept URLs, as text.
std::vector<std::string> Parse(const std::string &value, const CallbackUrlPolicy &policy) {
  UrlList list{0, nullptr, nullptr};
  // The span borrows the buffer of value, which therefore has to stay alive and unchanged during
  // the call.
  MemSpan span{value.data(), value.size()};
  const int n = GenaParseCallbackUrls(&span, &list, &policy);
  std::vector<std::string> urls;
  // EXPECT rather than ASSERT, because the fatal form needs a function returning void. A wrong
  // count is reported and the loop still follows list.count.
  EXPECT_GE(n, 0);
  EXPECT_EQ(n, list.count);
  for (int i = 0; i < list.count; ++i) {
    // The pieces are pointer and length pairs, so each string is built with its explicit length.
    // They are copied before UrlListFree releases the list.
    const ParsedUri &u = list.parsed_urls[i];
    urls.push_back(std::string(u.scheme.buf, u.scheme.length) + "://" +
                   std::string(u.host_port.text.buf, u.host_port.text.length) +
                   std::string(u.path_query.buf, u.path_query.length));
  }
  UrlListFree(&list);
  return urls;
}

class CallbackUrls : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lookups = 0;
    UriSetHostResolver(CountingResolver);
  }
  void TearDown() override {
    UriSetHostResolver(nullptr);
    // Checking here makes every test of the fixture a no-lookup test as well, whatever else it
    // asserts.
    EXPECT_EQ(0, g_lookups) << "a CALLBACK host name was looked up";
  }
  CallbackUrlPolicy lan_ = Policy("192.168.1.10", "255.255.255.0", "192.168.1.20");
};

// Each value holds at most one candidate, so the size is 0 or 1. Port 65535 is the highest kept
// and 65536 is refused, while 0065535 is refused although its numeric value is in range. The
// IPv4-mapped form is refused even though it embeds the requester's address.
TEST_F(CallbackUrls, SingleUrlTable) {
  struct Case {
    std::string value;
    bool kept;
  } cases[] = {
      {"<http://192.168.1.20:5000/evt>", true},
      {"<http://192.168.1.254/>", true},
      {"<HTTP://192.168.1.20/x?y=1>", true},
      {"<https://192.168.1.20/evt>", false},
      {"<ftp://192.168.1.20/evt>", false},
      {"<http://attacker.example/evt>", false},
      {"<http://localhost:80/>", false},
      {"<http://user@192.168.1.20/>", false},
      {"<http://192.168.2.20/evt>", false},
      {"<http://10.0.0.1/evt>", false},
      {"<http://127.0.0.1/evt>", false},
      {"<http://[fe80::1]:5000/evt>", false},
      {"<http://[::ffff:192.168.1.20]/evt>", false},
      {"<http://192.168.1/evt>", false},
      {"<http://192.168.1.20:/evt>", false},
      {"<http://192.168.1.20:abc/evt>", false},
      {"<http://192.168.1.20:65535/evt>", true},
      {"<http://192.168.1.20:0065535/evt>", false},
      {"<http://192.168.1.20:65536/evt>", false},
      {"<http://192.168.1.20:99999/evt>", false},
      {"<http://192.168.1.0:4000/evt>", false},
      {"<http://192.168.1.255:4000/evt>", false},
      {"<http://255.255.255.255:4000/evt>", false},
      {"</relative/path>", false},
      {"http://192.168.1.20/no-brackets", false},
      {"", false},
      {"<", false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.kept ? 1u : 0u, Parse(c.value, lan_).size()) << c.value;
  }
}

TEST_F(CallbackUrls, LengthLimitIs256BytesBetweenTheBrackets) {
  const std::string prefix = "http://192.168.1.20/";
  // The prefix has 20 characters, so 236 letters bring the URL to exactly 256, and one more makes
  // 257.
  const std::string at_limit = prefix + std::string(256 - prefix.size(), 'a');
  const std::string over = at_limit + "a";
  EXPECT_EQ(1u, Parse("<" + at_limit + ">", lan_).size());
  EXPECT_EQ(0u, Parse("<" + over + ">", lan_).size());
  // A long one does not hide a usable one behind it.
  EXPECT_EQ(std::vector<std::string>{"http://192.168.1.21/ok"},
            Parse("<" + over + "><http://192.168.1.21/ok>", lan_));
}

TEST_F(CallbackUrls, OrderKeptUnusableSkippedAtMostSixCandidates) {
  EXPECT_EQ((std::vector<std::string>{"http://192.168.1.1/a", "http://192.168.1.3:81/c"}),
            Parse("<http://192.168.1.1/a><https://192.168.1.2/b><http://192.168.1.3:81/c>", lan_));
  // Candidates end in .1 to .7, so the last one kept has to be .6.
  std::string seven;
  for (int i = 1; i <= 7; ++i) seven += "<http://192.168.1." + std::to_string(i) + "/>";
  const std::vector<std::string> urls = Parse(seven, lan_);
  ASSERT_EQ(6u, urls.size());
  EXPECT_EQ("http://192.168.1.6/", urls.back());
  // The sixth candidate is the last one looked at, usable or not.
  std::string tail;
  // Six refused https URLs use up all six places, so the usable seventh is not reached and the
  // result is empty.
  for (int i = 0; i < 6; ++i) tail += "<https://192.168.1.9/>";
  EXPECT_TRUE(Parse(tail + "<http://192.168.1.20/>", lan_).empty());
}

// With no mask there is no subnet to compare with: a neighbour, .21, and even the device's own
// address, .10, are refused.
TEST_F(CallbackUrls, WithoutMaskOnlyTheRequesterItself) {
  const CallbackUrlPolicy peer_only = Policy("192.168.1.10", nullptr, "192.168.1.20");
  EXPECT_EQ(1u, Parse("<http://192.168.1.20:4000/>", peer_only).size());
  EXPECT_EQ(0u, Parse("<http://192.168.1.21:4000/>", peer_only).size());
  EXPECT_EQ(0u, Parse("<http://192.168.1.10:4000/>", peer_only).size());
}

TEST_F(CallbackUrls, NullPolicyKeepsNothing) {
  UrlList list{0, nullptr, nullptr};
  const std::string value = "<http://192.168.1.20/>";
  MemSpan span{value.data(), value.size()};
  EXPECT_EQ(0, GenaParseCallbackUrls(&span, &list, nullptr));
  EXPECT_EQ(nullptr, list.url_text);
}

TEST(CallbackAddress, SubnetTable) {
  struct Case {
    const char *local, *mask, *candidate;
    bool allowed;
  } cases[] = {
      {"192.168.1.10", "255.255.255.0", "192.168.1.200", true},
      {"192.168.1.10", "255.255.255.0", "192.168.2.1", false},
      {"10.1.2.3", "255.0.0.0", "10.200.0.9", true},
      {"10.1.2.3", "255.255.255.252", "10.1.2.2", true},
      {"10.1.2.3", "255.255.255.252", "10.1.2.4", false},
      {"127.0.0.1", "255.0.0.0", "127.9.9.9", true},
      {"127.0.0.1", "255.0.0.0", "128.0.0.1", false},
      {"192.168.1.10", "255.255.255.255", "192.168.1.10", true},
      {"192.168.1.10", "255.255.255.255", "192.168.1.11", false},
      // Network and broadcast addresses name no single host...
      {"192.168.1.10", "255.255.255.0", "192.168.1.0", false},
      {"192.168.1.10", "255.255.255.0", "192.168.1.255", false},
      {"192.168.1.10", "255.255.255.0", "192.168.1.1", true},
      {"192.168.1.10", "255.255.255.0", "192.168.1.254", true},
      {"127.0.0.1", "255.0.0.0", "127.0.0.0", false},
      {"127.0.0.1", "255.0.0.0", "127.255.255.255", false},
      {"10.1.2.3", "255.255.255.252", "10.1.2.0", false},
      {"10.1.2.1", "255.255.255.252", "10.1.2.3", false},
      {"10.1.2.1", "255.255.255.252", "10.1.2.1", true},
      // ...but a /31 has neither: both its addresses are hosts.
      {"10.1.2.0", "255.255.255.254", "10.1.2.0", true},
      {"10.1.2.0", "255.255.255.254", "10.1.2.1", true},
  };
  for (const Case &c : cases) {
    const CallbackUrlPolicy p = Policy(c.local, c.mask, "0.0.0.0");
    EXPECT_EQ(c.allowed, GenaCallbackAddressAllowed(Ip(c.candidate), &p))
        << c.local << "/" << c.mask << " " << c.candidate;
  }
}

TEST(CallbackAddress, LoopbackPolicyReadsTheInterfaceMask) {
  CallbackUrlPolicy p;
  GenaCallbackPolicyFor("127.0.0.1", Ip("127.0.0.1"), &p);
  // Fatal, because the following checks mean nothing without a mask.
  ASSERT_EQ(1, p.has_mask) << "no interface carries 127.0.0.1";
  EXPECT_EQ(Ip("255.0.0.0").s_addr, p.mask.s_addr);
  EXPECT_TRUE(GenaCallbackAddressAllowed(Ip("127.0.0.2"), &p));
  EXPECT_FALSE(GenaCallbackAddressAllowed(Ip("192.0.2.1"), &p));
  // An address no interface carries falls back to the requester alone.
  GenaCallbackPolicyFor("192.0.2.77", Ip("192.0.2.5"), &p);
  // p is reused with has_mask still 1 from the first call, so this also shows that the fallback
  // clears it.
  EXPECT_EQ(0, p.has_mask);
  EXPECT_TRUE(GenaCallbackAddressAllowed(Ip("192.0.2.5"), &p));
  EXPECT_FALSE(GenaCallbackAddressAllowed(Ip("192.0.2.6"), &p));
}

}  // namespace
