// Tests of the directive matcher, the tokenizer, the tables and the small
// helpers of the parser.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "genlib/net/http/httpparser.h"
#include "genlib/net/parsetools.h"
#include "common/http_parse_outcome.h"

namespace {

// Copies by length, because a span points into a larger text and has no terminating zero of its
// own.
std::string Str(const MemSpan &s) { return std::string(s.buf, s.length); }

// Passes no output pointers, so the pattern must not hold a directive that stores a value, such as
// %d or %s.
ParseStatus Match1(const std::string &text, const char *pattern) {
  return HttpMatchString(text.data(), text.size(), pattern);
}

// PS_NEED_MORE means the text ran out while it still fitted, as "text" does before the slash;
// PS_NO_MATCH means that it differs. Text left over after the pattern is accepted unless %0 asks
// for the end. %i ignores case until %n turns that off, so "%iab%nCD" takes "ABCD" but not "ABcd".
TEST(HttpMatchString, ArgumentFreeDirectives) {
  struct Case {
    const char *text, *pattern;
    ParseStatus want;
  } cases[] = {
      {"\r\n", "%c", PS_OK},
      {"\n", "%c", PS_OK},
      {"x", "%c", PS_NO_MATCH},
      {"\r", "%c", PS_NEED_MORE},  // a CR may still be followed by its LF
      {"", "%0", PS_OK},
      {"a", "%0", PS_NO_MATCH},
      {"text/xml", "%itext%w/%wxml", PS_OK},
      {"TEXT / XML", "%itext%w/%wxml", PS_OK},
      {"Text /XML;x=y", "%itext%w/%wxml", PS_OK},
      {"text/html", "%itext%w/%wxml", PS_NO_MATCH},
      {"text", "%itext%w/%wxml", PS_NEED_MORE},
      {"ABCD", "%iab%nCD", PS_OK},
      {"ABcd", "%iab%nCD", PS_NO_MATCH},
      {"abcd", "abcd", PS_OK},
      {"abcd", "abCd", PS_NO_MATCH},
      {"50%", "50%%", PS_OK},
      {"a b", "a% b", PS_OK},
      {"ab", "a%Zb", PS_OK},  // unknown directives are ignored
      {"a   b", "a b", PS_OK},
      {"ab", "a b", PS_OK},
      {"a\r\n b", "a b", PS_OK},       // optional white space crosses a folded line end
      {"a\r\nb", "a b", PS_NO_MATCH},  // but not a plain one
      {"a\tb", "a\tb", PS_OK},
      {"a  b", "a\tb", PS_OK},
      {"ab", "a\tb", PS_NO_MATCH},  // a tab needs white space
  };
  for (const Case &c : cases)
    EXPECT_EQ(Match1(c.text, c.pattern), c.want) << "'" << c.text << "' ~ " << c.pattern;
}

// %d and %x take bare digits with a value up to 2147483647: one more, a sign or a quote is no
// match, never a wrapped or clipped number.
TEST(HttpMatchString, Numbers) {
  struct Case {
    const char *text, *pattern;
    ParseStatus want;
    // Compared only for PS_OK; the 0 in the other rows is a filler.
    int value;
  } cases[] = {
      {"second-1800", "%iSecond-%d%0", PS_OK, 1800},
      {"Second-infinite", "%iSecond-%d%0", PS_NO_MATCH, 0},
      {"max-age=1800", "%imax-age = %d%0", PS_OK, 1800},
      {"MAX-AGE = 1800", "%imax-age = %d%0", PS_OK, 1800},
      {"max-age=1800, no-cache", "%imax-age = %d%0", PS_NO_MATCH, 0},
      {"12", "%d%0", PS_OK, 12},
      {"0", "%d%0", PS_OK, 0},
      {"-1", "%d%0", PS_NO_MATCH, 0},
      {"+1", "%d%0", PS_NO_MATCH, 0},
      {"12a", "%d%0", PS_NO_MATCH, 0},  // the digits match, the rest is put back
      {"2147483647", "%d%0", PS_OK, 2147483647},
      {"2147483648", "%d%0", PS_NO_MATCH, 0},
      {"99999999999999999999", "%d", PS_NO_MATCH, 0},
      {"ff", "%x%0", PS_OK, 255},
      {"7FFFFFFF", "%x%0", PS_OK, 0x7FFFFFFF},
      {"80000000", "%x%0", PS_NO_MATCH, 0},
      {"\"1\"", "%d", PS_NO_MATCH, 0},
  };
  for (const Case &c : cases) {
    int v = 0;
    EXPECT_EQ(HttpMatchString(c.text, strlen(c.text), c.pattern, &v), c.want)
        << c.text << " ~ " << c.pattern;
    // After a failed match the output is not to be relied on: in "12a" the digits fit %d before %0
    // rejects the rest.
    if (c.want == PS_OK) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  int major = 0, minor = 0;
  ASSERT_EQ(HttpMatchString("1.1", 3, "%d . %d", &major, &minor), PS_OK);
  EXPECT_EQ(major * 10 + minor, 11);
}

TEST(HttpMatchString, SpanDirectives) {
  MemSpan a, b;
  // %s takes one identifier token, so the colon, a separator, ends the first span. Without a
  // colon, "Play" could still go on and gives PS_NEED_MORE, while "<" can't start an identifier at
  // all.
  ASSERT_EQ(HttpMatchString("u:Play", 6, "%s:%s%0", &a, &b), PS_OK);
  EXPECT_EQ(Str(a) + "|" + Str(b), "u|Play");
  EXPECT_EQ(HttpMatchString("Play", 4, "%s:%s%0", &a, &b), PS_NEED_MORE);
  EXPECT_EQ(HttpMatchString("<x", 2, "%s", &a), PS_NO_MATCH);

  std::string action = "  <u:Play xmlns:u=\"urn:x\">";
  ASSERT_EQ(HttpMatchString(action.data(), action.size(), " <%s:%s", &a, &b), PS_OK);
  EXPECT_EQ(Str(b), "Play");

  std::string man = "\"http://schemas.xmlsoap.org/soap/envelope/\"; NS = 01";
  // %q keeps the quotes in its span. %i after it lets "ns" match "NS", and the spaces in the
  // pattern stand for optional white space.
  ASSERT_EQ(HttpMatchString(man.data(), man.size(), "%q%i ; ns = %s", &a, &b), PS_OK);
  EXPECT_EQ(Str(a), "\"http://schemas.xmlsoap.org/soap/envelope/\"");
  EXPECT_EQ(Str(b), "01");
  EXPECT_EQ(HttpMatchString("abc", 3, "%q", &a), PS_NO_MATCH);

  std::string line = "/a/b?c=\"d e\" rest\r\nnext";
  // %S runs up to white space outside quotes, so the blank in "d e" does not end it.
  ASSERT_EQ(HttpMatchString(line.data(), line.size(), "%S", &a), PS_OK);
  EXPECT_EQ(Str(a), "/a/b?c=\"d e\"");  // a quoted string is one token
  // %L takes the rest of the line without its line end, which %c then has to consume. With no line
  // end in the text the line may be incomplete, hence PS_NEED_MORE below.
  ASSERT_EQ(HttpMatchString(line.data(), line.size(), "%L%c", &a), PS_OK);
  EXPECT_EQ(Str(a), "/a/b?c=\"d e\" rest");
  EXPECT_EQ(HttpMatchString(" x", 2, "%S", &a), PS_NO_MATCH);
  EXPECT_EQ(HttpMatchString("no end", 6, "%L", &a), PS_NEED_MORE);

  std::string value = "first\r\n second  \r\nNext: x";
  // %R reads a header value across folded lines: a line end followed by a blank continues the
  // value, one followed by "Next" ends it. The fold stays in the span as it was sent, while the
  // blanks at the very end are dropped.
  ASSERT_EQ(HttpMatchString(value.data(), value.size(), "%R%c", &a), PS_OK);
  EXPECT_EQ(Str(a), "first\r\n second");

  // %P consumes nothing and stores the offset reached: 3 letters and 1 blank give 4. The start
  // value -1 would reveal that nothing was stored.
  int at = -1;
  ASSERT_EQ(HttpMatchString("abc def", 7, "%s %P", &a, &at), PS_OK);
  EXPECT_EQ(at, 4);

  ParsedUri uri;
  std::string target = "http://127.0.0.1:8080/x?y HTTP/1.1";
  // %U stops at the blank before HTTP/1.1 and splits what it took into its parts. The second call
  // has a bracket that is never closed, so it is no URI.
  ASSERT_EQ(HttpMatchString(target.data(), target.size(), "%U", &uri), PS_OK);
  EXPECT_EQ(Str(uri.path_query), "/x?y");
  EXPECT_EQ(Str(uri.host_port.text), "127.0.0.1:8080");
  EXPECT_EQ(HttpMatchString("http://[::1/", 12, "%U", &uri), PS_NO_MATCH);
}

// PS_FAILED is stronger than PS_NO_MATCH: the bytes themselves are not allowed there. High bytes
// fail outside quotes, and a control byte fails even inside them.
TEST(HttpMatchString, BadBytesFail) {
  MemSpan a;
  EXPECT_EQ(HttpMatchString("caf\xc3\xa9", 5, "%S", &a), PS_FAILED);
  EXPECT_EQ(HttpMatchString("\"a\x01\"", 4, "%q", &a), PS_FAILED);
  // High bytes and escapes are fine inside quotes.
  ASSERT_EQ(HttpMatchString("\"caf\xc3\xa9 \\\" x\"", 12, "%q", &a), PS_OK);
  // The span counts both outer quotes, the two high bytes and the backslash: the escaped quote
  // does not end the string.
  EXPECT_EQ(a.length, 12u);
}

TEST(Scanner, TokenTypes) {
  std::string text = "GET /x\t\"q\\\"s\"\r\n\r\x01\n";
  MemBuffer buf{&text[0], text.size(), text.size(), 0};
  // Starts at cursor 0 with the whole message marked as loaded.
  Scanner s{&buf, 0, 1};
  struct Want {
    TokenType type;
    const char *text;
  } want[] = {{TOK_IDENTIFIER, "GET"}, {TOK_WHITESPACE, " "},  {TOK_SEPARATOR, "/"},
              {TOK_IDENTIFIER, "x"},   {TOK_WHITESPACE, "\t"}, {TOK_QUOTED_STRING, "\"q\\\"s\""},
              {TOK_CRLF, "\r\n"},      {TOK_CONTROL, "\r"},    {TOK_CONTROL, "\x01"},
              {TOK_CRLF, "\n"}};
  // The rows cover the text from end to end, because each call moves the cursor past its token.
  // The CR before \x01 is a control token, since only a CR followed by LF makes a line end.
  for (const Want &w : want) {
    MemSpan tok;
    TokenType type;
    ASSERT_EQ(ScannerGetToken(&s, &tok, &type), PS_OK) << w.text;
    EXPECT_EQ(type, w.type) << w.text;
    EXPECT_EQ(Str(tok), w.text);
  }
  MemSpan tok;
  TokenType type;
  EXPECT_EQ(ScannerGetToken(&s, &tok, &type), PS_NEED_MORE);
  // An identifier at the end of a stream that is still arriving may go on.
  s.whole_message_loaded = 0;
  s.cursor = 0;
  // Cuts the buffer to "GET", which might be the start of a longer word.
  buf.length = 3;
  EXPECT_EQ(ScannerGetToken(&s, &tok, &type), PS_NEED_MORE);
  // An unfinished token leaves the cursor in place, so the same call can be repeated once more
  // bytes are there.
  EXPECT_EQ(s.cursor, 0u);
}

TEST(Tables, HeaderAndMethodLookups) {
  // Strictly ascending strcmp order also rules out a name that is listed twice.
  for (int i = 1; i < kNumHttpHeaders; ++i)
    EXPECT_LT(strcmp(HttpHeaderTable[i - 1].name, HttpHeaderTable[i].name), 0)
        << HttpHeaderTable[i].name;
  for (int i = 0; i < kNumHttpHeaders; ++i) {
    std::string lower = HttpHeaderTable[i].name;
    // The cast matters because tolower is undefined for negative values other than EOF, which a
    // plain char may hold.
    for (char &c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    MemSpan span{lower.data(), lower.size()};
    // The last argument selects case-sensitive comparison: the lower-case name is found with 0 and
    // missed with 1.
    EXPECT_EQ(MapStringToInt(&span, HttpHeaderTable, kNumHttpHeaders, 0), i) << lower;
    EXPECT_EQ(MapStringToInt(&span, HttpHeaderTable, kNumHttpHeaders, 1), -1) << lower;
  }
  // "NTX" and "N" are near misses of "NTS": neither a differing last letter nor a mere prefix may
  // match.
  MemSpan nts{"NTS", 3}, ntx{"NTX", 3}, n{"N", 1};
  // The lookup returns an index into the table, not an id, so the id is read from the entry.
  EXPECT_EQ(HttpHeaderTable[MapStringToInt(&nts, HttpHeaderTable, kNumHttpHeaders, 0)].id,
            HEADER_NTS);
  EXPECT_EQ(MapStringToInt(&ntx, HttpHeaderTable, kNumHttpHeaders, 0), -1);
  EXPECT_EQ(MapStringToInt(&n, HttpHeaderTable, kNumHttpHeaders, 0), -1);

  MemSpan post{"POST", 4}, unsub{"UNSUBSCRIBE", 11}, lower{"get", 3};
  EXPECT_EQ(HttpMethodTable[MapStringToInt(&post, HttpMethodTable, kNumHttpMethods, 1)].id,
            HTTP_METHOD_POST);
  EXPECT_EQ(HttpMethodTable[MapStringToInt(&unsub, HttpMethodTable, kNumHttpMethods, 1)].id,
            HTTP_METHOD_UNSUBSCRIBE);
  EXPECT_EQ(MapStringToInt(&lower, HttpMethodTable, kNumHttpMethods, 1), -1);
  // Several ids may share a wire name: HTTP_METHOD_SOAPPOST is sent as POST. Ids with no name of
  // their own give null, so check before printing.
  EXPECT_STREQ(HttpMethodName(HTTP_METHOD_SOAPPOST), "POST");
  EXPECT_STREQ(HttpMethodName(HTTP_METHOD_MSEARCH), "M-SEARCH");
  EXPECT_EQ(HttpMethodName(HTTP_METHOD_UNKNOWN), nullptr);
  EXPECT_EQ(HttpMethodName(HTTP_METHOD_SIMPLEGET), nullptr);
  // The result is the position in HttpMethodTable, so moving entries in the table changes it.
  EXPECT_EQ(MapIntToIndex(HTTP_METHOD_SOAPPOST, HttpMethodTable, kNumHttpMethods), 8);
}

// Three outcomes are kept apart: a phrase, an empty string for codes listed without one (306,
// 509), and null for codes not listed. The null cases probe just past the end of a group, as 418
// after 417, and outside the range of status codes.
TEST(Tables, ReasonPhrases) {
  EXPECT_STREQ(HttpStatusText(200), "OK");
  EXPECT_STREQ(HttpStatusText(203), "Non-Authoratative Information");
  EXPECT_STREQ(HttpStatusText(306), "");
  EXPECT_STREQ(HttpStatusText(417), "Expectation Failed");
  EXPECT_EQ(HttpStatusText(418), nullptr);
  EXPECT_STREQ(HttpStatusText(509), "");
  EXPECT_STREQ(HttpStatusText(510), "Not Extended");
  EXPECT_EQ(HttpStatusText(511), nullptr);
  EXPECT_STREQ(HttpStatusText(101), "Switching Protocols");
  EXPECT_EQ(HttpStatusText(102), nullptr);
  EXPECT_EQ(HttpStatusText(99), nullptr);
  EXPECT_EQ(HttpStatusText(600), nullptr);
  EXPECT_EQ(HttpStatusText(-200), nullptr);
}

// The whole span must be digits of the base, so a trailing blank or an empty value is an error. As
// signs are refused, -1 can only mean failure. The largest accepted value is 9223372036854775807;
// one more gives -1.
TEST(Helpers, HeaderToInt) {
  struct Case {
    const char *text;
    int base;
    long long want;
  } cases[] = {{"0", 10, 0},
               {"16000", 10, 16000},
               {"", 10, -1},
               {"12 ", 10, -1},
               {"-5", 10, -1},
               {"ff", 16, 255},
               {"FF", 10, -1},
               {"1a", 16, 26},
               {"9223372036854775807", 10, 9223372036854775807LL},
               {"9223372036854775808", 10, -1}};
  for (const Case &c : cases) {
    MemSpan span{c.text, strlen(c.text)};
    EXPECT_EQ(HttpHeaderToInt(&span, c.base), c.want) << c.text;
  }
}

TEST(Helpers, SpanFindLower) {
  // A writable array, not a pointer to a literal, because the search lower-cases the span in
  // place, as the check of value below shows.
  char value[] = "gzip, CHUNKED";
  MemSpan span{value, strlen(value)};
  // The result is an offset in the span: "gzip, " is 6 bytes long.
  EXPECT_EQ(HttpSpanFindLower(&span, "chunked"), 6);
  EXPECT_STREQ(value, "gzip, chunked");
  EXPECT_EQ(HttpSpanFindLower(&span, "deflate"), -1);
  // Only "gzip" is in this span. The word is found further on in the array, but the search must
  // stop at the span's length.
  MemSpan shorter{value, 4};
  EXPECT_EQ(HttpSpanFindLower(&shorter, "chunked"), -1);
}

// Feeds the whole text in one piece to a freshly initialized request parser. The caller must
// destroy p->msg afterwards, and before initializing the same parser again.
ParseOutcome ParseWith(HttpParser *p, const std::string &text) {
  HttpParserInitRequest(p);
  return Snapshot(p, HttpParserAppend(p, text.data(), text.size()));
}

TEST(Helpers, XmlContentType) {
  struct Case {
    const char *header;
    int want;
  } cases[] = {{"CONTENT-TYPE: text/xml\r\n", 1},
               {"Content-Type: text/xml; charset=\"utf-8\"\r\n", 1},
               {"content-type: Text /XML;x=y\r\n", 1},
               {"Content-Type: text/html\r\n", 0},
               {"Content-Type: application/xml\r\n", 0},
               {"", 0}};
  for (const Case &c : cases) {
    HttpParser p;
    // The last row adds no header, so it checks a message without any content type.
    ParseOutcome o = ParseWith(&p, std::string("GET / HTTP/1.1\r\n") + c.header + "\r\n");
    ASSERT_EQ(o.status, PS_COMPLETE) << c.header;
    EXPECT_EQ(HasXmlContentType(&p.msg), c.want) << c.header;
    HttpMessageDestroy(&p.msg);
  }
}

TEST(Helpers, FindHeaderByName) {
  HttpParser p;
  ParseWith(&p, "GET / HTTP/1.1\r\nX-Custom: 1\r\nHost: a\r\n\r\n");
  EXPECT_NE(HttpFindHeaderByName(&p.msg, "x-custom"), nullptr);
  // One letter short and one letter long: the full name has to match, though its case may differ.
  EXPECT_EQ(HttpFindHeaderByName(&p.msg, "x-custo"), nullptr);
  EXPECT_EQ(HttpFindHeaderByName(&p.msg, "x-customs"), nullptr);
  MemSpan v;
  HttpHeader *h = HttpFindHeader(&p.msg, HEADER_HOST, &v);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->name_id, HEADER_HOST);
  EXPECT_EQ(Str(v), "a");
  // The value output may be null when only the presence of a header matters.
  EXPECT_EQ(HttpFindHeader(&p.msg, HEADER_SID, nullptr), nullptr);
  // A header outside the table is kept with HEADER_UNKNOWN, so its name is the way to look it up.
  EXPECT_EQ(HttpFindHeaderByName(&p.msg, "X-Custom")->name_id, HEADER_UNKNOWN);
  HttpMessageDestroy(&p.msg);
}

#if KORVANE_LOG_ENABLED
// Compares the printed text exactly. The method appears as its number, so renumbering the method
// ids changes the expected output.
TEST(Helpers, PrintMessage) {
  HttpParser p;
  ParseWith(&p, "GET /a?b HTTP/1.1\r\nHost: h\r\n\r\n");
  testing::internal::CaptureStdout();
  HttpPrintMessage(&p.msg);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "method = 5, version = 1.1, url = /a?b\nhdr name: Host, value: h\n");
  // Releases the request's message before the same parser is set up again for a response.
  HttpMessageDestroy(&p.msg);
  // A response parser is given the method of the request it answers, since in HTTP that can decide
  // whether a body follows, as with HEAD.
  HttpParserInitResponse(&p, HTTP_METHOD_GET);
  std::string r = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  HttpParserAppend(&p, r.data(), r.size());
  testing::internal::CaptureStdout();
  HttpPrintMessage(&p.msg);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "resp status = 404, version = 1.0, status msg = Not Found\nhdr name: Content-Length, "
            "value: 0\n");
  HttpMessageDestroy(&p.msg);
}
#endif

}  // namespace
