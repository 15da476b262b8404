// The headers of a message: their bound, their lookup by id and by name
// (case, repeats, order), and the bytes a message says it holds against
// what the allocator really gave it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "common/http_parse_outcome.h"
#include "genlib/net/http/http_header_index.h"
#include "genlib/net/http/httpparser.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVANE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KORVANE_TEST_SANITIZED 1
#endif
#endif

namespace {

// n header lines "X-<i>: <value>" (i from first), each name distinct.
std::string Headers(int n, const std::string &value = "", int first = 0) {
  std::string out;
  char name[32];
  for (int i = first; i < first + n; ++i) {
    snprintf(name, sizeof name, "X-H%05d:", i);
    out += name;
    if (!value.empty()) out += " " + value;
    out += "\r\n";
  }
  return out;
}

// n lines of one header, in two spellings, empty and not.
std::string OneNameRepeated(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += i % 2 ? "x-a: v\r\n" : "X-A:\r\n";
  return s;
}

// Parses text as a request (or a response to GET) in one piece, and in
// pieces of 7 bytes: both must agree.
ParseOutcome Parse(const std::string &text, bool request = true) {
  ParseOutcome whole = ParsePieces(text, request, 0);
  ParseOutcome pieced = ParsePieces(text, request, 7);
  EXPECT_TRUE(whole == pieced) << "a parse in pieces differs";
  return whole;
}

TEST(HttpHeaders, DistinctHeadersAreBounded) {
  const int max = static_cast<int>(kHttpMaxHeaders);
  struct Case {
    const char *name;
    std::string text;
    bool request;
    ParseStatus status;
    size_t headers;  // of a complete parse
  } cases[] = {
      {"the bound, Host included", "GET / HTTP/1.1\r\nHost: h\r\n" + Headers(max - 1) + "\r\n",
       true, PS_COMPLETE, kHttpMaxHeaders},
      {"one over", "GET / HTTP/1.1\r\nHost: h\r\n" + Headers(max) + "\r\n", true, PS_FAILED, 0},
      {"thousands", "GET / HTTP/1.1\r\n" + Headers(5000) + "\r\n", true, PS_FAILED, 0},
      // Repeats join their first: one header however often it comes.
      {"one name repeated", "GET / HTTP/1.1\r\n" + OneNameRepeated(3000) + "\r\n", true,
       PS_COMPLETE, 1},
      {"the bound repeated in another case",
       "GET / HTTP/1.1\r\n" + Headers(max) +
           [&] {
             std::string s = Headers(max, "again");
             for (char &ch : s)
               if (ch == 'X' || ch == 'H') ch = static_cast<char>(ch - 'A' + 'a');
             return s;
           }() +
           "\r\n",
       true, PS_COMPLETE, kHttpMaxHeaders},
      {"a response over the bound", "HTTP/1.1 200 OK\r\n" + Headers(max + 1) + "\r\n", false,
       PS_FAILED, 0},
      // Trailers join the headers and count with them.
      {"trailers beyond the bound",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + Headers(max - 2) +
           "\r\n1\r\na\r\n0\r\n" + Headers(2, "t", max) + "\r\n",
       false, PS_FAILED, 0},
      {"trailers up to the bound",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + Headers(max - 2) +
           "\r\n1\r\na\r\n0\r\n" + Headers(1, "t", max) + "\r\n",
       false, PS_COMPLETE, kHttpMaxHeaders},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ParseOutcome o = Parse(c.text, c.request);
    EXPECT_EQ(c.status, o.status);
    if (c.status == PS_FAILED) {
      EXPECT_EQ(400, o.http_error_code);
    } else {
      EXPECT_EQ(c.headers, o.headers.size());
    }
  }
}

// A parsed message for the lookups.
class HeaderLookup : public ::testing::Test {
 protected:
  void Parse(const std::string &text) {
    HttpParserInitRequest(&parser_);
    live_ = true;
    ASSERT_EQ(PS_COMPLETE, HttpParserAppend(&parser_, text.data(), text.size()));
  }
  void TearDown() override {
    if (live_) HttpMessageDestroy(&parser_.msg);
  }
  // The value of the header found by name, or "(none)".
  std::string ByName(const char *name) {
    HttpHeader *h = HttpFindHeaderByName(&parser_.msg, name);
    return h ? std::string(h->value.buf, h->value.length) : "(none)";
  }
  std::string ById(int id) {
    MemSpan span{nullptr, 0};
    HttpHeader *h = HttpFindHeader(&parser_.msg, id, &span);
    if (h == nullptr) return "(none)";
    EXPECT_EQ(h->value.buf, span.buf);
    EXPECT_EQ(h->value.length, span.length);
    return std::string(span.buf, span.length);
  }

  HttpParser parser_;
  bool live_ = false;
};

TEST_F(HeaderLookup, ByIdAndByNameIgnoringCaseWithRepeatsJoined) {
  Parse(
      "NOTIFY /e HTTP/1.1\r\nHOST: h\r\nnt: upnp:event\r\nX-Vendor: 1\r\nSID: uuid:a\r\n"
      "x-vendor: 2\r\nNt: more\r\nX-Vendor2: z\r\nContent-Length: 0\r\nX-Empty:\r\n\r\n");
  struct ByNameCase {
    const char *name;
    std::string value;
  } names[] = {
      {"HOST", "h"},
      {"host", "h"},
      {"NT", "upnp:event, more"},
      {"nT", "upnp:event, more"},
      {"X-VENDOR", "1, 2"},
      {"x-vendor2", "z"},
      {"X-Vendor", "1, 2"},
      {"X-Empty", std::string("\0", 1)},
      {"X-Vendor3", "(none)"},
      {"X-Vendo", "(none)"},  // a prefix is another name
      {"", "(none)"},
      {"NTS", "(none)"},
  };
  for (const ByNameCase &c : names) EXPECT_EQ(c.value, ByName(c.name)) << c.name;
  struct ByIdCase {
    int id;
    std::string value;
  } ids[] = {
      {HEADER_HOST, "h"},     {HEADER_NT, "upnp:event, more"},
      {HEADER_SID, "uuid:a"}, {HEADER_CONTENT_LENGTH, "0"},
      {HEADER_NTS, "(none)"}, {HEADER_USN, "(none)"},
      {8, "(none)"},  // ids without a name
      {0, "(none)"},          {1000, "(none)"},
  };
  for (const ByIdCase &c : ids) EXPECT_EQ(c.value, ById(c.id)) << c.id;
  EXPECT_EQ(nullptr, HttpFindHeader(&parser_.msg, HEADER_NTS, nullptr));
  // The list keeps the order of first appearance and the first spelling.
  std::vector<std::string> order;
  for (ListNode *n = LinkedList_head(&parser_.msg.headers); n;
       n = LinkedList_next(&parser_.msg.headers, n)) {
    auto *h = static_cast<HttpHeader *>(n->item);
    order.emplace_back(h->name.buf, h->name.length);
  }
  const std::vector<std::string> want = {"HOST",           "nt",     "X-Vendor", "SID", "X-Vendor2",
                                         "Content-Length", "X-Empty"};
  EXPECT_EQ(want, order);
}

TEST_F(HeaderLookup, EveryHeaderOfAFullHeadIsFound) {
  const int n = static_cast<int>(kHttpMaxHeaders) - 1;
  std::string text = "GET / HTTP/1.1\r\nHost: h\r\n";
  for (int i = 0; i < n; ++i)
    text += "X-N" + std::to_string(i) + ": v" + std::to_string(i) + "\r\n";
  Parse(text + "\r\n");
  EXPECT_EQ(kHttpMaxHeaders, HttpHeaderIndexCount(&parser_.msg));
  for (int i = 0; i < n; ++i) {
    std::string name = "x-n" + std::to_string(i);
    EXPECT_EQ("v" + std::to_string(i), ByName(name.c_str())) << name;
  }
  EXPECT_EQ("(none)", ByName("X-N99999"));
  EXPECT_EQ("h", ById(HEADER_HOST));
}

// The bytes a message says it holds, against what the allocator handed out
// while it was parsed: within a fifth of each other, for heads of few and
// of many headers, short and long values.  Many copies are parsed and kept
// at once, so that the blocks the allocator's per-thread caches hold (which
// its statistics count as in use) weigh little.
TEST(HttpHeldBytes, CountsWhatTheMessageReallyHolds) {
#if !defined(__GLIBC__) || defined(KORVANE_TEST_SANITIZED)
  GTEST_SKIP() << "needs the GNU C library's allocator statistics (not under a sanitizer)";
#else
  struct Case {
    const char *name;
    std::string text;
  } cases[] = {
      {"a few headers", "GET /a/b?c HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: probe\r\n\r\n"},
      {"the bound of empty headers", "GET / HTTP/1.1\r\n" + Headers(100) + "\r\n"},
      {"the bound of long values",
       "GET / HTTP/1.1\r\n" + Headers(100, std::string(600, 'v')) + "\r\n"},
      {"repeats growing one value", "GET / HTTP/1.1\r\n" +
                                        [] {
                                          std::string s;
                                          for (int i = 0; i < 500; ++i)
                                            s += "X-A: value-" + std::to_string(i) + "\r\n";
                                          return s;
                                        }() +
                                        "\r\n"},
  };
  constexpr int kCopies = 256;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<HttpParser> parsers(kCopies);
    const size_t before = mallinfo2().uordblks;
    size_t said = 0;
    for (HttpParser &parser : parsers) {
      HttpParserInitRequest(&parser);
      // In pieces, as a connection delivers them.
      ParseStatus st = PS_NEED_MORE;
      for (size_t at = 0; at < c.text.size() && st == PS_NEED_MORE; at += 1460) {
        st = HttpParserAppend(&parser, c.text.data() + at,
                              std::min<size_t>(1460, c.text.size() - at));
      }
      ASSERT_EQ(PS_COMPLETE, st);
      said += HttpMessageHeldBytes(&parser.msg);
    }
    const size_t used = mallinfo2().uordblks - before;
    EXPECT_GE(said, kCopies * c.text.size());  // the raw bytes at least
    EXPECT_LE(said, used + used / 5) << "said " << said << ", allocated " << used;
    EXPECT_GE(said, used - used / 5) << "said " << said << ", allocated " << used;
    for (HttpParser &parser : parsers) HttpMessageDestroy(&parser.msg);
  }
#endif
}

// The figure grows with every header, and by much more than its bytes for
// empty ones: the record costs more than the line.  (A header line is
// parsed once the next line shows it is not folded.)
TEST(HttpHeldBytes, GrowsWithEveryHeader) {
  HttpParser parser;
  HttpParserInitRequest(&parser);
  const std::string start = "GET / HTTP/1.1\r\n";
  ASSERT_EQ(PS_NEED_MORE, HttpParserAppend(&parser, start.data(), start.size()));
  size_t last = HttpMessageHeldBytes(&parser.msg);
  for (int i = 0; i < 50; ++i) {
    const std::string line = Headers(1, "", i);
    ASSERT_EQ(PS_NEED_MORE, HttpParserAppend(&parser, line.data(), line.size()));
    EXPECT_EQ(static_cast<size_t>(i), HttpHeaderIndexCount(&parser.msg));
    const size_t now = HttpMessageHeldBytes(&parser.msg);
    if (i > 0) {
      EXPECT_GE(now, last + sizeof(HttpHeader) + line.size()) << i;
    }
    last = now;
  }
  HttpMessageDestroy(&parser.msg);
}

}  // namespace
