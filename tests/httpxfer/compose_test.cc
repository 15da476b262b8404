// Tests of HttpComposeMessage's format letters and the product text.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <vector>
#include <regex>
#include <string>

#include "genlib/net/http/httpreadwrite.h"
#include "upnp.h"

namespace {

// Composes text from format letters into a MemBuffer and compares it with literals; the last tests
// check the response version and URL fixing. Composed ties one buffer to a scope, so a case starts
// empty and its buffer is released even when an ASSERT returns early. HttpComposeMessage takes its
// values from a variadic list in the order of the letters. Nothing converts them there, so the
// tests cast lengths and numbers to the type the letter expects.
class Composed {
 public:
  Composed() { MemBufferInit(&buf_); }
  ~Composed() { MemBufferDestroy(&buf_); }
  MemBuffer *buf() { return &buf_; }
  // Goes by length and not by a terminator, so NUL bytes survive. A null buffer reads as empty
  // text.
  std::string text() const { return buf_.buf ? std::string(buf_.buf, buf_.length) : std::string(); }

 private:
  MemBuffer buf_;
};

// The expected text comes from the function itself, so the S and U rows check only the header name
// before it; the shape is tested separately below.
std::string Product() {
  char product[kHttpLineSize];
  HttpProductString(product, sizeof product);
  return product;
}

// regex_match has to cover the whole string, so nothing may follow the line end.
TEST(ProductText, HasTheFixedShapeAndEndsTheLine) {
  std::string product = Product();
  EXPECT_TRUE(std::regex_match(
      product, std::regex(R"(\d+\.\d+\.\d+ \d+/\S+, UPnP/1\.0, Korvane/1\.6\.17\r\n)")))
      << product;
  char small[8];
  HttpProductString(small, sizeof small);
  EXPECT_EQ(strlen(small), 7u);  // cut and terminated
}

// One row per letter without arguments, at a given version.
struct PlainLetter {
  const char *fmt;
  int major, minor;
  std::string expected;
};

// C depends on the version: it writes a line at 1.1 and 2.0 but nothing at 1.0 or 1.2.
TEST(ComposeLetters, LettersWithoutArguments) {
  const PlainLetter rows[] = {
      {"c", 1, 1, "\r\n"},
      {"K", 1, 1, "TRANSFER-ENCODING: chunked\r\n"},
      {"C", 1, 0, ""},
      {"C", 1, 1, "CONNECTION: close\r\n"},
      {"C", 1, 2, ""},
      {"C", 2, 0, "CONNECTION: close\r\n"},
      {"Z", 1, 1, ""},  // unknown letters append nothing
      {"S", 1, 1, "SERVER: " + Product()},
      {"U", 1, 0, "USER-AGENT: " + Product()},
  };
  for (const PlainLetter &row : rows) {
    Composed m;
    ASSERT_EQ(HttpComposeMessage(m.buf(), row.major, row.minor, row.fmt), UPNP_E_SUCCESS);
    EXPECT_EQ(m.text(), row.expected) << row.fmt << " at " << row.major << "." << row.minor;
  }
}

TEST(ComposeLetters, LettersWithArguments) {
  struct Row {
    std::string name;
    std::string expected;
    int rc;
    std::string got;
  };
  std::vector<Row> rows;
  // The compose call is an argument of add, so it has finished before the body reads m.text().
  // Passing the text as another argument would leave the order of the two open.
  auto add = [&rows](const char *name, const char *expected, int rc, Composed &m) {
    rows.push_back({name, expected, rc, m.text()});
  };
  {
    Composed m;
    add("s", "abc", HttpComposeMessage(m.buf(), 1, 1, "s", "abc"), m);
  }
  {
    Composed m;
    add("b", "x\0y", HttpComposeMessage(m.buf(), 1, 1, "b", "x\0yz", static_cast<size_t>(3)), m);
    // expected came in as a C string and was cut at the NUL to "x"; this restores all three bytes.
    rows.back().expected.assign("x\0y", 3);
  }
  {
    Composed m;
    // The largest 32-bit unsigned value, which a signed reading would print as -1.
    add("d", "4294967295", HttpComposeMessage(m.buf(), 1, 1, "d", 4294967295u), m);
  }
  {
    Composed m;
    // The smallest 32-bit value, whose positive counterpart does not fit in 32 bits.
    add("h", "-2147483648", HttpComposeMessage(m.buf(), 1, 1, "h", static_cast<int32_t>(INT32_MIN)),
        m);
  }
  {
    Composed m;
    time_t t0 = 0;
    add("t", "Thu, 01 Jan 1970 00:00:00 GMT", HttpComposeMessage(m.buf(), 1, 1, "t", &t0), m);
  }
  {
    Composed m;
    // Exactly 11016 days of 86400 seconds, hence midnight. 2000 is a leap year although it is
    // divisible by 100.
    time_t t = 951782400;  // a leap day
    add("t leap", "Tue, 29 Feb 2000 00:00:00 GMT", HttpComposeMessage(m.buf(), 1, 1, "t", &t), m);
  }
  {
    Composed m;
    SendPlan plan{};
    strcpy(plan.range_header, "CONTENT-RANGE: bytes 0-9/10\r\n");
    add("G", "CONTENT-RANGE: bytes 0-9/10\r\n", HttpComposeMessage(m.buf(), 1, 1, "G", &plan), m);
  }
  {
    Composed m;
    SendPlan plan{};
    strcpy(plan.accept_language, "de");
    // Nothing is appended although accept_language is set.
    add("L", "", HttpComposeMessage(m.buf(), 1, 1, "L", &plan), m);
  }
  {
    Composed m;
    add("N", "CONTENT-LENGTH: 123\r\nAccept-Ranges: bytes\r\n",
        HttpComposeMessage(m.buf(), 1, 1, "N", static_cast<int64_t>(123)), m);
  }
  {
    Composed m;
    // X writes no line end, unlike T or N, so a message needs a c after it.
    add("X", "X-User-Agent: tidewell", HttpComposeMessage(m.buf(), 1, 1, "X", "tidewell"), m);
  }
  {
    Composed m;
    add("R", "HTTP/1.1 206 Partial Content\r\n", HttpComposeMessage(m.buf(), 1, 1, "R", 206), m);
  }
  {
    Composed m;
    add("R 1.0", "HTTP/1.0 404 Not Found\r\n", HttpComposeMessage(m.buf(), 1, 0, "R", 404), m);
  }
  {
    Composed m;
    // The length counts the HTML alone: 16 bytes of opening tags, 13 of text and 19 of closing
    // tags make 48.
    add("B",
        "CONTENT-LENGTH: 48\r\nAccept-Ranges: bytes\r\nCONTENT-TYPE: text/html\r\n\r\n"
        "<html><body><h1>404 Not Found</h1></body></html>",
        HttpComposeMessage(m.buf(), 1, 1, "B", 404), m);
  }
  {
    Composed m;
    // The length of 4 cuts "/ctlxx" to "/ctl", so the target need not be terminated. A SOAP post
    // goes out as plain POST.
    add("Q", "POST /ctl HTTP/1.1\r\n",
        HttpComposeMessage(m.buf(), 1, 1, "Q", static_cast<int>(HTTP_METHOD_SOAPPOST), "/ctlxx",
                           static_cast<size_t>(4)),
        m);
  }
  {
    Composed m;
    add("Q M-SEARCH", "M-SEARCH * HTTP/1.1\r\n",
        HttpComposeMessage(m.buf(), 1, 1, "Q", static_cast<int>(HTTP_METHOD_MSEARCH), "*",
                           static_cast<size_t>(1)),
        m);
  }
  {
    Composed m;
    add("T", "CONTENT-TYPE: text/xml\r\n", HttpComposeMessage(m.buf(), 1, 1, "T", "text/xml"), m);
  }
  {
    Composed m;
    char n1[] = "A", v1[] = "1", l1[] = "A: 1", n2[] = "B", v2[] = "2";
    // The entry with null members ends the array. The second entry has no ready-made line and is
    // skipped.
    ExtraHeader extra[] = {{n1, v1, l1}, {n2, v2, nullptr}, {nullptr, nullptr, nullptr}};
    add("E", "A: 1\r\n", HttpComposeMessage(m.buf(), 1, 1, "E", extra), m);
  }
  {
    Composed m;
    add("E null", "", HttpComposeMessage(m.buf(), 1, 1, "E", static_cast<ExtraHeader *>(nullptr)),
        m);
  }
  {
    Composed m;
    // Q takes three arguments, s one and b two. The first c ends the HOST line, C adds nothing at
    // 1.0, and the last c makes the blank line.
    add("sequence", "GET / HTTP/1.0\r\nHOST: h\r\n\r\n",
        HttpComposeMessage(m.buf(), 1, 0, "QsbcCc", static_cast<int>(HTTP_METHOD_GET), "/",
                           static_cast<size_t>(1), "HOST: ", "h", static_cast<size_t>(1)),
        m);
  }
  for (const Row &row : rows) {
    EXPECT_EQ(row.rc, UPNP_E_SUCCESS) << row.name;
    EXPECT_EQ(row.got, row.expected) << row.name;
  }
}

// The current time cannot be compared with a literal, so only the shape is checked.
TEST(ComposeLetters, DateLetterIsAHeaderLineOfNow) {
  Composed m;
  ASSERT_EQ(HttpComposeMessage(m.buf(), 1, 1, "D"), UPNP_E_SUCCESS);
  EXPECT_TRUE(std::regex_match(
      m.text(),
      std::regex(
          R"(DATE: (Sun|Mon|Tue|Wed|Thu|Fri|Sat), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT\r\n)")))
      << m.text();
}

// The URL has no path, so the request line gets "/", and the HOST line carries the port.
TEST(ComposeLetters, RequestLineFromParsedUrlAddsHost) {
  const char url[] = "http://127.0.0.1:4321";
  ParsedUri uri;
  ASSERT_EQ(ParseUri(url, strlen(url), &uri), URI_PARSE_OK);
  Composed m;
  ASSERT_EQ(HttpComposeMessage(m.buf(), 1, 1, "q", static_cast<int>(HTTP_METHOD_SUBSCRIBE), &uri),
            UPNP_E_SUCCESS);
  EXPECT_EQ(m.text(), "SUBSCRIBE / HTTP/1.1\r\nHOST: 127.0.0.1:4321\r\n");
}

// Each format first appends "kept?" and then fails, so an empty buffer shows that text already
// composed is thrown away too.
TEST(ComposeLetters, FailuresDestroyTheBuffer) {
  const char ftp[] = "ftp://127.0.0.1/x";
  ParsedUri uri;
  // The ftp URL parses without error, so the invalid URL result has to come from composing.
  ASSERT_EQ(ParseUri(ftp, strlen(ftp), &uri), URI_PARSE_OK);
  time_t negative = -1;
  struct Case {
    const char *name;
    int expected;
    std::function<int(MemBuffer *)> run;
  } cases[] = {
      {"q with a non-http URL", UPNP_E_INVALID_URL,
       [&](MemBuffer *b) {
         return HttpComposeMessage(b, 1, 1, "sq", "kept?", static_cast<int>(HTTP_METHOD_GET), &uri);
       }},
      {"t with null", UPNP_E_OUTOF_MEMORY,
       [&](MemBuffer *b) {
         return HttpComposeMessage(b, 1, 1, "st", "kept?", static_cast<time_t *>(nullptr));
       }},
      {"t negative", UPNP_E_OUTOF_MEMORY,
       [&](MemBuffer *b) { return HttpComposeMessage(b, 1, 1, "st", "kept?", &negative); }},
  };
  for (Case &c : cases) {
    Composed m;
    EXPECT_EQ(c.run(m.buf()), c.expected) << c.name;
    // The destructor of Composed destroys this emptied buffer once more.
    EXPECT_EQ(m.buf()->buf, nullptr) << c.name;
    EXPECT_EQ(m.buf()->length, 0u) << c.name;
  }
}

TEST(ComposeLetters, AppendsToWhatIsThere) {
  Composed m;
  ASSERT_EQ(MemBufferAppendStr(m.buf(), "head:"), UPNP_E_SUCCESS);
  ASSERT_EQ(HttpComposeMessage(m.buf(), 1, 1, "sc", "tail"), UPNP_E_SUCCESS);
  EXPECT_EQ(m.text(), "head:tail\r\n");
}

// Versions up to 1.1 come back unchanged, 0.9 included; 1.5 and 2.0 are both answered with 1.1.
TEST(ResponseVersion, AnswersAbove10With11) {
  struct {
    int major, minor, want_major, want_minor;
  } rows[] = {{1, 0, 1, 0}, {0, 9, 0, 9}, {1, 1, 1, 1}, {1, 5, 1, 1}, {2, 0, 1, 1}};
  for (auto &r : rows) {
    // Starting from -1 shows that both outputs are written.
    int major = -1, minor = -1;
    HttpResponseVersion(r.major, r.minor, &major, &minor);
    EXPECT_EQ(major, r.want_major) << r.major << "." << r.minor;
    EXPECT_EQ(minor, r.want_minor) << r.major << "." << r.minor;
  }
}

// The scheme is compared without regard to case, and an empty path becomes "/". A relative URL and
// one with a single slash have no host and are refused.
TEST(FixUrl, OnlyHttpWithHostAndRootForEmptyPath) {
  struct {
    const char *url;
    int rc;
    const char *path;
  } rows[] = {
      {"http://127.0.0.1:80", UPNP_E_SUCCESS, "/"},
      {"HTTP://127.0.0.1/a?b", UPNP_E_SUCCESS, "/a?b"},
      {"ftp://127.0.0.1/a", UPNP_E_INVALID_URL, nullptr},
      {"/relative/only", UPNP_E_INVALID_URL, nullptr},
      {"http:/no-authority", UPNP_E_INVALID_URL, nullptr},
  };
  for (auto &r : rows) {
    ParsedUri out;
    EXPECT_EQ(HttpFixUrlString(r.url, strlen(r.url), &out), r.rc) << r.url;
    // The failing rows have a null path, which must not be compared with a std::string.
    if (r.rc == UPNP_E_SUCCESS) {
      EXPECT_EQ(std::string(out.path_query.buf, out.path_query.length), r.path) << r.url;
    }
  }
}

}  // namespace
