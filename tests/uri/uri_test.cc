// Tests of URI parsing, relative resolution, dot-segment removal, unescaping
// and URL lists.  Host names never reach the system resolver: a fixture
// installs a resolver that knows a few names and fails the rest, so nothing
// leaves the machine.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "genlib/net/uri/server_interface.h"
#include "genlib/net/uri/uri.h"
#include "upnp.h"

namespace {

// An absent span (null buffer) and an empty one both come out as "". A test that has to tell them
// apart must look at buf itself.
std::string Str(const MemSpan &s) { return s.buf ? std::string(s.buf, s.length) : std::string(); }

// Has to be global because the resolver is a plain function pointer with no context argument. The
// fixture clears it before each of its tests.
std::vector<std::string> g_resolved;  // names the fake resolver was asked for

// Knows "h" (192.0.2.7) and "devhost" (IPv6 2001:db8::5); fails the rest.
int FakeResolver(const char *host, struct sockaddr_storage *out) {
  // Recorded before any matching, so names that fail are listed too and a test can prove that a
  // lookup did or did not happen.
  g_resolved.emplace_back(host);
  // Leaves the port at zero. The tests that expect a port after a lookup therefore show that the
  // parser fills it in from the text.
  memset(out, 0, sizeof *out);
  if (strcmp(host, "h") == 0) {
    auto *a = reinterpret_cast<sockaddr_in *>(out);
    a->sin_family = AF_INET;
    inet_pton(AF_INET, "192.0.2.7", &a->sin_addr);
    return 0;
  }
  if (strcmp(host, "devhost") == 0) {
    auto *a = reinterpret_cast<sockaddr_in6 *>(out);
    a->sin6_family = AF_INET6;
    inet_pton(AF_INET6, "2001:db8::5", &a->sin6_addr);
    return 0;
  }
  // Any other name fails, which the parser reports as UPNP_E_INVALID_URL.
  return -1;
}

// The resolver is shared by the whole process, so the fixture installs the fake one for each test
// and takes it out again afterwards. Tests that may look up a host name should use this fixture,
// or they reach the system resolver.
class UriTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_resolved.clear();
    UriSetHostResolver(FakeResolver);
  }
  void TearDown() override { UriSetHostResolver(nullptr); }

  // The spans in the result point into the text, so the string passed in must outlive the
  // ParsedUri. That is why callers keep it in a local variable instead of passing a temporary.
  static int Parse(const std::string &text, ParsedUri *out) {
    return ParseUri(text.data(), text.size(), out);
  }
};

// Returns the dotted address and stores the port in host byte order. The family check doesn't stop
// the function, so with another family the returned text means nothing, but the test has already
// failed.
std::string Ipv4Of(const HostPort &hp, int *port) {
  EXPECT_EQ(hp.address.ss_family, AF_INET);
  const auto *a = reinterpret_cast<const sockaddr_in *>(&hp.address);
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
  *port = ntohs(a->sin_port);
  return buf;
}

TEST_F(UriTest, AbsoluteUrlWithIpv4Authority) {
  std::string text = "http://192.168.1.5:49152/desc.xml";
  ParsedUri u;
  ASSERT_EQ(Parse(text, &u), URI_PARSE_OK);
  EXPECT_EQ(u.type, URI_ABSOLUTE);
  EXPECT_EQ(u.path_type, PATH_ABSOLUTE);
  EXPECT_EQ(Str(u.scheme), "http");
  EXPECT_EQ(Str(u.host_port.text), "192.168.1.5:49152");
  EXPECT_EQ(Str(u.path_query), "/desc.xml");
  EXPECT_EQ(u.fragment.length, 0u);
  int port = 0;
  EXPECT_EQ(Ipv4Of(u.host_port, &port), "192.168.1.5");
  EXPECT_EQ(port, 49152);
  EXPECT_TRUE(g_resolved.empty()) << "a literal must not be looked up";
}

TEST_F(UriTest, PathTypesAndFragments) {
  struct Case {
    const char *text;
    int type, path_type;
    const char *path_query, *fragment;
  } cases[] = {
      {"/a/b?x=1#frag", URI_RELATIVE, PATH_ABSOLUTE, "/a/b?x=1", "frag"},
      {"a/b", URI_RELATIVE, PATH_RELATIVE, "a/b", ""},
      {"mailto:joe@x", URI_ABSOLUTE, PATH_OPAQUE, "joe@x", ""},
      {"/path with space", URI_RELATIVE, PATH_ABSOLUTE, "/path", ""},
      {"/a%41%4", URI_RELATIVE, PATH_ABSOLUTE, "/a%41", ""},  // a broken escape ends the path
      {"#only", URI_RELATIVE, PATH_RELATIVE, "", "only"},
      {"1http:/x", URI_RELATIVE, PATH_RELATIVE, "1http:/x", ""},  // a scheme starts with a letter
      {"/x>y", URI_RELATIVE, PATH_ABSOLUTE, "/x", ""},
  };
  // Parsing stops at the first character that can't belong to the URI and still succeeds: "/path
  // with space" gives "/path". In "1http:/x" no scheme is found, so the whole text, colon
  // included, is a relative path. After "mailto:" the rest has no leading slash, which makes it
  // opaque.
  for (const Case &c : cases) {
    ParsedUri u;
    ASSERT_EQ(ParseUri(c.text, strlen(c.text), &u), URI_PARSE_OK) << c.text;
    EXPECT_EQ(u.type, c.type) << c.text;
    EXPECT_EQ(u.path_type, c.path_type) << c.text;
    EXPECT_EQ(Str(u.path_query), c.path_query) << c.text;
    EXPECT_EQ(Str(u.fragment), c.fragment) << c.text;
    // None of these texts has a "//" authority, so the host span must stay empty.
    EXPECT_EQ(u.host_port.text.length, 0u) << c.text;
  }
}

TEST_F(UriTest, ParseSchemeAndUriChars) {
  MemSpan s;
  EXPECT_EQ(ParseScheme("http://x", 8, &s), 4u);
  EXPECT_EQ(Str(s), "http");
  EXPECT_EQ(ParseScheme("svn+ssh.v-1:x", 13, &s), 11u);
  EXPECT_EQ(ParseScheme("http", 4, &s), 0u);      // no ":"
  EXPECT_EQ(ParseScheme("http://x", 3, &s), 0u);  // ":" beyond the length
  EXPECT_EQ(ParseScheme("ht_p:x", 6, &s), 0u);    // "_" is not a scheme character
  EXPECT_EQ(ParseScheme(":x", 2, &s), 0u);
  // The scan stops at the space, index 26, having counted the escape %20 as three characters.
  EXPECT_EQ(ParseUriChars("a;/?:@&=+$,{}-_.!~*'()%20b c", 28, &s), 26u);
  // An escape cut short by the end of the text isn't counted, not even its percent sign, so the
  // result is 2.
  EXPECT_EQ(ParseUriChars("ab%2", 4, &s), 2u);
  EXPECT_EQ(ParseUriChars("ab#c", 4, &s), 2u);
}

TEST_F(UriTest, HostPortLiteralsAndPorts) {
  struct Case {
    const char *text;
    int result;  // consumed characters, or UPNP_E_INVALID_URL
    int port;
  } cases[] = {
      {"10.0.0.1/x", 8, 80},
      {"10.0.0.1:8080/x", 13, 8080},
      {"10.0.0.1:0/x", UPNP_E_INVALID_URL, 0},
      {"10.0.0.1:/x", UPNP_E_INVALID_URL, 0},
      {"10.0.0.1:65616", 14, 80},  // the port is taken as 16 bits
      {"999.0.0.1", UPNP_E_INVALID_URL, 0},
      {"[::1", UPNP_E_INVALID_URL, 0},
      {"[zz::1]:80", UPNP_E_INVALID_URL, 0},
      {"", UPNP_E_INVALID_URL, 0},
      {":80", UPNP_E_INVALID_URL, 0},
      {"unknown.example.invalid", UPNP_E_INVALID_URL, 0},
  };
  for (const Case &c : cases) {
    HostPort hp;
    int r = ParseHostPort(c.text, strlen(c.text), &hp);
    EXPECT_EQ(r, c.result) << c.text;
    if (r > 0) {
      int port = 0;
      Ipv4Of(hp, &port);
      EXPECT_EQ(port, c.port) << c.text;
      // The span covers host and port together, exactly the characters consumed.
      EXPECT_EQ(hp.text.length, static_cast<size_t>(r));
    } else {
      // A failed parse must leave an empty result, with no leftover span or address family for a
      // caller to pick up by mistake.
      EXPECT_EQ(hp.text.length, 0u);
      EXPECT_EQ(hp.address.ss_family, 0);
    }
  }
}

TEST_F(UriTest, Ipv6LiteralGetsPortAndScope) {
  HostPort hp;
  // The 10 consumed characters include both brackets and the port: 5 for "[::1]" and 5 for
  // ":1900".
  ASSERT_EQ(ParseHostPort("[::1]:1900/x", 12, &hp), 10);
  EXPECT_EQ(Str(hp.text), "[::1]:1900");
  ASSERT_EQ(hp.address.ss_family, AF_INET6);
  const auto *a = reinterpret_cast<const sockaddr_in6 *>(&hp.address);
  EXPECT_EQ(ntohs(a->sin6_port), 1900);
  // The text carries no scope, so the parser takes it from the library's own interface index.
  EXPECT_EQ(a->sin6_scope_id, ServerInterfaceIndex);
  EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&a->sin6_addr));
  ASSERT_EQ(ParseHostPort("[::1]", 5, &hp), 5);
  // The default port applies to bracketed literals as well.
  EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in6 *>(&hp.address)->sin6_port), 80);
}

TEST_F(UriTest, NamesGoThroughTheResolverAndKeepThePort) {
  HostPort hp;
  ASSERT_EQ(ParseHostPort("h:1/dev", 7, &hp), 3);
  int port = 0;
  EXPECT_EQ(Ipv4Of(hp, &port), "192.0.2.7");
  EXPECT_EQ(port, 1);
  ASSERT_EQ(ParseHostPort("devhost:5000", 12, &hp), 12);
  ASSERT_EQ(hp.address.ss_family, AF_INET6);
  EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in6 *>(&hp.address)->sin6_port), 5000);
  // "1.2.3.x" ends in a letter after its last dot: a name, not a literal.
  EXPECT_EQ(ParseHostPort("1.2.3.x", 7, &hp), UPNP_E_INVALID_URL);
  // Each name was looked up once, in order, and without its port: the resolver sees "devhost", not
  // "devhost:5000".
  EXPECT_EQ(g_resolved, (std::vector<std::string>{"h", "devhost", "1.2.3.x"}));
}

// The form for received text: the same spans and literal addresses as
// ParseUri, no lookup ever, and a name leaves the address zero.
TEST_F(UriTest, NoLookupParseNeverAsksTheResolver) {
  struct Case {
    const char *text;
    int result;
    int family;  // of the address; 0: all zero
    const char *host_port;
    const char *path;
  } const cases[] = {
      {"http://h:1/dev", URI_PARSE_OK, 0, "h:1", "/dev"},
      {"http://nowhere.invalid/x?y", URI_PARSE_OK, 0, "nowhere.invalid", "/x?y"},
      {"http://1.2.3.x:80/", URI_PARSE_OK, 0, "1.2.3.x:80", "/"},
      {"http://127.0.0.1:8080/x", URI_PARSE_OK, AF_INET, "127.0.0.1:8080", "/x"},
      {"http://[::1]:1900/", URI_PARSE_OK, AF_INET6, "[::1]:1900", "/"},
      {"/plain/path", URI_PARSE_OK, 0, "", "/plain/path"},
      {"*", URI_PARSE_OK, 0, "", "*"},
      {"http://[::1/", UPNP_E_INVALID_URL, 0, "", ""},
      {"http://h:0/", UPNP_E_INVALID_URL, 0, "", ""},
      {"http://h:/", UPNP_E_INVALID_URL, 0, "", ""},
      {"http://999.1.1.1/", UPNP_E_INVALID_URL, 0, "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ParsedUri u;
    ASSERT_EQ(ParseUriNoLookup(c.text, strlen(c.text), &u), c.result);
    // Rows that fail have only placeholders in the remaining columns, so there is nothing further
    // to compare.
    if (c.result != URI_PARSE_OK) continue;
    EXPECT_EQ(Str(u.host_port.text), c.host_port);
    EXPECT_EQ(Str(u.path_query), c.path);
    EXPECT_EQ(u.host_port.address.ss_family, c.family);
    if (c.family == 0) {
      const auto *bytes = reinterpret_cast<const unsigned char *>(&u.host_port.address);
      for (size_t i = 0; i < sizeof u.host_port.address; ++i) ASSERT_EQ(bytes[i], 0) << i;
    } else {
      // A literal comes out exactly as ParseUri gives it.
      ParsedUri resolved;
      // Only rows with a literal address get here, so this call to ParseUri needs no lookup either
      // and the final check on the resolver still holds.
      ASSERT_EQ(ParseUri(c.text, strlen(c.text), &resolved), URI_PARSE_OK);
      EXPECT_EQ(
          memcmp(&resolved.host_port.address, &u.host_port.address, sizeof u.host_port.address), 0);
    }
  }
  // The message reads the first entry only when the check fails, and then the list has one.
  EXPECT_TRUE(g_resolved.empty()) << "looked up: " << g_resolved[0];
}

TEST_F(UriTest, LongAuthorityIsCutAtTheWorkBuffer) {
  std::string host(300, 'a');
  HostPort hp;
  EXPECT_EQ(ParseHostPort(host.data(), host.size(), &hp), UPNP_E_INVALID_URL);
  ASSERT_EQ(g_resolved.size(), 1u);
  // The name passed on is one shorter than the work buffer, which leaves room for the terminating
  // NUL. The fake resolver doesn't know the shortened name, hence the error above.
  EXPECT_EQ(g_resolved[0].size(), kHostPortWorkSize - 1);
  // Nothing is read past the given length, even without a terminating NUL.
  char unterminated[4] = {'h', ':', '8', '1'};
  // The length 3 covers "h:8" only, so the port must be 8; reading one character too many would
  // give 81.
  ASSERT_EQ(ParseHostPort(unterminated, 3, &hp), 3);
  int port = 0;
  Ipv4Of(hp, &port);
  EXPECT_EQ(port, 8);
}

TEST(UriRealResolver, LocalhostResolves) {
  // This test doesn't use the fixture, so it selects the system resolver itself by passing null.
  UriSetHostResolver(nullptr);
  HostPort hp;
  ASSERT_EQ(ParseHostPort("localhost:4000", 14, &hp), 14);
  // The system decides whether localhost is an IPv4 or an IPv6 address, so both are accepted as
  // long as the port is kept.
  if (hp.address.ss_family == AF_INET) {
    EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in *>(&hp.address)->sin_port), 4000);
  } else {
    ASSERT_EQ(hp.address.ss_family, AF_INET6);
    EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in6 *>(&hp.address)->sin6_port), 4000);
  }
}

// RemoveDotSegments edits the text in place, so the input is copied to a writable buffer with a
// NUL added. The length passed leaves that NUL out.
std::string Dots(std::string s) {
  std::vector<char> buf(s.begin(), s.end());
  buf.push_back('\0');
  EXPECT_EQ(RemoveDotSegments(buf.data(), s.size()), UPNP_E_SUCCESS);
  return std::string(buf.data());
}

TEST(RemoveDotSegments, ReferenceCases) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"/a/b/../c", "/a/c"},
      {"/../x", "/x"},
      {"./a", "a"},
      {"../a", "a"},
      {"/a/./b", "/a/b"},
      {"/a/b/.", "/a/b/"},
      {"/a/b/..", "/a/"},
      {"/a/b/c/./../../g", "/a/g"},
      {"mid/content=5/../6", "mid/6"},
      {"/a/b/../../../../c", "/c"},
      {".", ""},
      {"..", ""},
      {"/a/..b/c", "/a/..b/c"},
      {"/a/b/../c?x/../y#z/./w", "/a/c?x/../y#z/./w"},
      {"", ""},
      {"/", "/"},
  };
  // A ".." at the root has nothing left to remove and is dropped, so "/a/b/../../../../c" gives
  // "/c". A final "." or ".." keeps the slash before it, as in "/a/b/.." to "/a/". Dots after "?"
  // or "#" stay as they are, since only the path is rewritten.
  for (const Case &c : cases) EXPECT_EQ(Dots(c.in), c.out) << c.in;
}

TEST(RemoveDotSegments, StaysWithinTheLength) {
  char text[] = "/a/../bXYZ";
  ASSERT_EQ(RemoveDotSegments(text, 7), UPNP_E_SUCCESS);  // only "/a/../b"
  EXPECT_STREQ(text, "/b");
  // The shorter result ends with its own NUL inside the first 7 characters; the bytes from index 7
  // on must not be touched.
  EXPECT_EQ(std::string(text + 7), "XYZ");
}

TEST_F(UriTest, ResolveRelativeUrl) {
  const char *base = "http://h:1/dev/desc.xml";
  struct Case {
    const char *base, *rel, *out;  // out null: no result
  } cases[] = {
      {base, "ctrl", "http://h:1/dev/ctrl"},
      {base, "/ctrl", "http://h:1/ctrl"},
      {base, "//10.0.0.2/x", "http://10.0.0.2/x"},
      {base, "#f", "http://h:1/dev/desc.xml#f"},
      {base, "../x/./y", "http://h:1/x/y"},
      {base, "", base},
      {base, "g;x?y#s", "http://h:1/dev/g;x?y#s"},
      {base, "http://10.1.1.1/c", "http://10.1.1.1/c"},
      {base, "https:/a/../b", "https:/a/../b"},  // absolute: returned as is
      {"http://h:1/a/b?old", "?new", "http://h:1/a/b?new"},
      {"http://h:1", "x", "http://h:1/x"},
      {"http://h:1/a/b#bf", "c", "http://h:1/a/c#bf"},
      {"/relative/base", "x", nullptr},
      {base, "//nowhere.invalid/x", nullptr},
      {"http://nowhere.invalid/", "x", nullptr},
  };
  // For "../x/./y" the last segment of /dev/desc.xml is replaced, giving /dev/../x/./y, and then
  // the dots are removed, giving /x/y. "?new" keeps the path of the base and replaces only its
  // query, while the base's fragment survives when the relative part brings none. A host that
  // can't be looked up gives null, whether it stands in the base or in the relative part.
  for (const Case &c : cases) {
    char *r = ResolveRelativeUrl(c.base, c.rel);
    if (c.out) {
      ASSERT_NE(r, nullptr) << c.base << " + " << c.rel;
      EXPECT_STREQ(r, c.out) << c.base << " + " << c.rel;
    } else {
      EXPECT_EQ(r, nullptr) << c.base << " + " << c.rel;
    }
    // The caller owns the result. The rows without one pass null, which free ignores.
    free(r);
  }
  // Without a base the text is only copied and not parsed, so even one with spaces is accepted.
  char *copy = ResolveRelativeUrl(nullptr, "anything at all");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "anything at all");
  free(copy);
  EXPECT_EQ(ResolveRelativeUrl(nullptr, nullptr), nullptr);
  EXPECT_EQ(ResolveRelativeUrl(base, nullptr), nullptr);
}

TEST(UnescapeInPlace, DecodesAndShrinks) {
  char text[] = "a%41b";
  size_t len = 5;
  EXPECT_EQ(UnescapeInPlace(text, &len), 0);
  EXPECT_EQ(len, 3u);
  // The three characters %41 became one, so the length drops from 5 to 3, and the two bytes given
  // up are cleared to NUL.
  EXPECT_EQ(std::string(text, 5), std::string("aAb\0\0", 5));

  char text2[] = "%%41%4%g1%2f";
  len = strlen(text2);
  UnescapeInPlace(text2, &len);
  // A percent sign without two hex digits after it stays as it is. The first "%" is followed by
  // "%4", so it is kept and the scan goes on to decode %41; "%4%" and "%g1" are kept as well, and
  // %2f becomes "/".
  EXPECT_EQ(std::string(text2, len), "%A%4%g1/");

  char text3[] = "%41";
  len = 2;  // the escape does not fit in the length
  UnescapeInPlace(text3, &len);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(std::string(text3, 3), "%41");
}

TEST(SpanCompare, EqualsAndNoCase) {
  MemSpan a{"Host", 4};
  MemSpan b{"Host", 4};
  MemSpan c{"Hos", 3};
  // Like strcmp, both comparisons return 0 for equal.
  EXPECT_EQ(SpanEquals(&a, &b), 0);
  EXPECT_NE(SpanEquals(&a, &c), 0);
  EXPECT_EQ(SpanEqualsNoCase(&a, "hOST"), 0);
  // The lengths must agree as well: a span that is only a prefix of the string, here "Host"
  // against "hostx", is no match.
  EXPECT_NE(SpanEqualsNoCase(&a, "hostx"), 0);
  EXPECT_NE(SpanEqualsNoCase(&c, "host"), 0);
  // Two absent spans are equal, and one also equals "", so no caller has to check for a null
  // buffer first.
  MemSpan empty{nullptr, 0};
  EXPECT_EQ(SpanEquals(&empty, &empty), 0);
  EXPECT_EQ(SpanEqualsNoCase(&empty, ""), 0);
}

TEST_F(UriTest, UrlListCopyMovesEverySpan) {
  const char *value = "<http://10.0.0.1:5000/a#f><http://h:1/b>";
  UrlList in;
  in.count = 2;
  // The text and the array come from the malloc family because UrlListFree releases them below.
  in.url_text = strdup(value);
  in.parsed_urls = static_cast<ParsedUri *>(calloc(2, sizeof(ParsedUri)));
  // Starts one past the "<". The parse ends by itself at the ">", which is not a URI character.
  ASSERT_EQ(ParseUri(in.url_text + 1, strlen(in.url_text) - 1, &in.parsed_urls[0]), URI_PARSE_OK);
  const char *second = strchr(in.url_text + 1, '<') + 1;
  ASSERT_EQ(ParseUri(second, strlen(second), &in.parsed_urls[1]), URI_PARSE_OK);

  UrlList out;
  ASSERT_EQ(UrlListCopy(&in, &out), URI_PARSE_OK);
  ASSERT_EQ(out.count, 2);
  EXPECT_NE(out.url_text, in.url_text);
  EXPECT_STREQ(out.url_text, value);
  for (int k = 0; k < 2; ++k) {
    const ParsedUri &s = in.parsed_urls[k];
    const ParsedUri &d = out.parsed_urls[k];
    EXPECT_EQ(d.type, s.type);
    EXPECT_EQ(d.path_type, s.path_type);
    // The spans are pointers into the list's text, so the copy has to move each one to the same
    // offset in its own buffer.
    EXPECT_EQ(d.path_query.buf - out.url_text, s.path_query.buf - in.url_text);
    EXPECT_EQ(Str(d.path_query), Str(s.path_query));
    EXPECT_EQ(Str(d.host_port.text), Str(s.host_port.text));
    EXPECT_EQ(Str(d.scheme), Str(s.scheme));
    EXPECT_EQ(Str(d.fragment), Str(s.fragment));
    EXPECT_EQ(memcmp(&d.host_port.address, &s.host_port.address, sizeof s.host_port.address), 0);
  }
  EXPECT_EQ(Str(out.parsed_urls[0].fragment), "f");
  // The second URL has no fragment. Its null pointer must stay null, since shifting it by the
  // distance between the buffers would give a pointer to nowhere.
  EXPECT_EQ(out.parsed_urls[1].fragment.buf, nullptr);
  // The original is freed before the copy is read again, so a span still pointing into the old
  // text would be reading freed memory.
  UrlListFree(&in);
  EXPECT_EQ(in.count, 0);
  EXPECT_EQ(in.url_text, nullptr);
  EXPECT_EQ(Str(out.parsed_urls[1].path_query), "/b");  // the copy outlives the original
  UrlListFree(&out);
  UrlListFree(&out);  // freeing twice is harmless
  UrlList empty{0, nullptr, nullptr};
  ASSERT_EQ(UrlListCopy(&empty, &out), URI_PARSE_OK);
  EXPECT_EQ(out.count, 0);
}

}  // namespace
