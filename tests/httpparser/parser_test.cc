// Tests of the incremental HTTP parser: start lines, headers, entities, the
// failure codes, and that any split of the input gives the same result as
// the whole message.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "genlib/net/uri/uri.h"
#include "common/http_parse_outcome.h"

namespace {

// The URI code must not look names up from these tests.
int NoResolver(const char *, struct sockaddr_storage *) { return -1; }

// Checks the parser along two paths. Table rows and simple field tests go through ParsePieces and
// look at the snapshot, while tests of buffers, offsets and stages drive an HttpParser by hand and
// destroy its message themselves. The fixtures install a resolver stub before a test and pass
// nullptr in TearDown, so that no stub stays behind for later tests. One stub refuses lookups; the
// other records them in g_lookups and succeeds, which makes an unwanted lookup visible.
class ParserTest : public ::testing::Test {
 protected:
  void SetUp() override { UriSetHostResolver(NoResolver); }
  void TearDown() override { UriSetHostResolver(nullptr); }
};

// Requests carry 0 as request_method, since ParsePieces passes that value on for responses only.
// The text is built from a literal and would end at an embedded NUL.
struct Case {
  const char *name;
  bool request;
  int request_method;  // for responses
  std::string text;
  ParseStatus status;
  int error_code;  // checked when status is PS_FAILED
};

// Returns the first match, ignoring case. The marker for a missing header keeps it apart from one
// that is present with an empty value.
std::string Header(const ParseOutcome &o, const std::string &name) {
  for (auto &h : o.headers)
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
  return "<absent>";
}

// The names become test names, so two of them must not differ in punctuation alone. PS_NO_MATCH
// rows, such as a header line without a colon, are not failures with a code: their 0 is not
// compared. Some rows complete without a body although the headers might suggest one: the answer
// to HEAD announces 99 bytes and ends at the blank line.
const Case kCases[] = {
    {"simple get", true, 0, "GET /index.html\r\n", PS_COMPLETE, 0},
    {"simple head", true, 0, "HEAD /index.html\r\n", PS_FAILED, 400},
    {"simple unknown", true, 0, "BREW /pot\r\n", PS_FAILED, 501},
    {"get", true, 0, "GET /a?b HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", PS_COMPLETE, 0},
    {"blank lines first", true, 0, "\r\n\r\n  \r\nGET / HTTP/1.0\r\n\r\n", PS_COMPLETE, 0},
    {"lower-case http", true, 0, "GET / http / 1.1\r\n\r\n", PS_COMPLETE, 0},
    {"lower-case method", true, 0, "get / HTTP/1.1\r\n\r\n", PS_FAILED, 501},
    {"msearch 1.0", true, 0, "M-SEARCH * HTTP/1.0\r\nMX: 2\r\n\r\n", PS_FAILED, 505},
    {"msearch 1.1", true, 0, "M-SEARCH * HTTP/1.1\r\nMX: 2\r\n\r\n", PS_COMPLETE, 0},
    {"bad version", true, 0, "GET / HTTP/x.1\r\n\r\n", PS_FAILED, 505},
    {"version without minor", true, 0, "GET / HTTP/1\r\n\r\n", PS_FAILED, 505},
    {"unknown method", true, 0, "BREW / HTTP/1.1\r\n\r\n", PS_FAILED, 501},
    {"bad target authority", true, 0, "GET http://[::1/ HTTP/1.1\r\n\r\n", PS_FAILED, 400},
    {"plain post", true, 0, "POST /x HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody", PS_COMPLETE, 0},
    {"soap post", true, 0,
     "POST /ctl HTTP/1.1\r\nSOAPACTION: \"urn:x#Play\"\r\nContent-Length: 5\r\n\r\nhello",
     PS_COMPLETE, 0},
    {"notify without length", true, 0, "NOTIFY /ev HTTP/1.1\r\nNT: upnp:event\r\n\r\n", PS_FAILED,
     411},
    {"mpost without length", true, 0, "M-POST /c HTTP/1.1\r\n\r\n", PS_FAILED, 411},
    {"malformed length", true, 0, "NOTIFY /ev HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", PS_FAILED,
     400},
    {"negative length", true, 0, "NOTIFY /ev HTTP/1.1\r\nContent-Length: -1\r\n\r\n", PS_FAILED,
     400},
    {"empty length", true, 0, "NOTIFY /ev HTTP/1.1\r\nContent-Length:\r\n\r\n", PS_FAILED, 400},
    {"repeated length", true, 0,
     "NOTIFY /ev HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx", PS_FAILED, 400},
    {"overflowing length", true, 0,
     "NOTIFY /ev HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", PS_FAILED, 400},
    {"header without colon", true, 0, "GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", PS_NO_MATCH, 0},
    {"header name not a token", true, 0, "GET / HTTP/1.1\r\n: x\r\n\r\n", PS_FAILED, 400},
    {"high byte in header", true, 0, "GET / HTTP/1.1\r\nX: caf\xc3\xa9\r\n\r\n", PS_FAILED, 400},
    {"response ok", false, HTTP_METHOD_GET, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc",
     PS_COMPLETE, 0},
    {"response no reason", false, HTTP_METHOD_GET, "HTTP/1.1 200\r\n\r\n", PS_FAILED, 400},
    {"response empty reason", false, HTTP_METHOD_GET, "HTTP/1.1 200 \r\nContent-Length: 0\r\n\r\n",
     PS_COMPLETE, 0},
    {"response bad code", false, HTTP_METHOD_GET, "HTTP/1.1 abc OK\r\n\r\n", PS_FAILED, 400},
    {"response not http", false, HTTP_METHOD_GET, "ICY 200 OK\r\n\r\n", PS_NO_MATCH, 0},
    {"response 204", false, HTTP_METHOD_GET, "HTTP/1.1 204 No Content\r\n\r\n", PS_COMPLETE, 0},
    {"response 100", false, HTTP_METHOD_POST, "HTTP/1.1 100 Continue\r\n\r\n", PS_COMPLETE, 0},
    {"response to head", false, HTTP_METHOD_HEAD, "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n",
     PS_COMPLETE, 0},
    {"response to subscribe", false, HTTP_METHOD_SUBSCRIBE,
     "HTTP/1.1 200 OK\r\nSID: uuid:1\r\n\r\n", PS_COMPLETE, 0},
    {"until close", false, HTTP_METHOD_GET, "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nsome body",
     PS_NEED_MORE_UNTIL_CLOSE, 0},
    {"chunked", false, HTTP_METHOD_GET,
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n5\r\nhello\r\n6;ext=1\r\n "
     "world\r\n0\r\nX-Trailer: "
     "t\r\n\r\n",
     PS_COMPLETE, 0},
    {"chunk size overflow", false, HTTP_METHOD_GET,
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFF\r\n", PS_FAILED, 400},
    {"chunk size garbage", false, HTTP_METHOD_GET,
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", PS_FAILED, 400},
    {"chunk without line end", false, HTTP_METHOD_GET,
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabX\r\n0\r\n\r\n", PS_FAILED, 400},
    {"folded header", true, 0, "GET / HTTP/1.1\r\nX-Long: first\r\n  second\r\n\tthird  \r\n\r\n",
     PS_COMPLETE, 0},
    {"bare lf", true, 0,
     "SUBSCRIBE /ev HTTP/1.1\nNT: upnp:event\nCALLBACK: <http://127.0.0.1/>\n\n", PS_COMPLETE, 0},
};

// ParserTest already derives from ::testing::Test, so only the parameter interface is mixed in;
// TestWithParam would bring in a second Test base.
class ParserCases : public ParserTest, public ::testing::WithParamInterface<Case> {};

// The whole parse is checked against the table and then serves as the reference for the split
// ones, so a split has to agree in headers, entity and version too, which the table does not list.
TEST_P(ParserCases, StatusAndCodeAndSplitsAgree) {
  const Case &c = GetParam();
  ParseOutcome whole = ParsePieces(c.text, c.request, 0, c.request_method);
  EXPECT_EQ(whole.status, c.status);
  if (c.status == PS_FAILED) {
    EXPECT_EQ(whole.http_error_code, c.error_code);
  }
  // Size 1 separates each CR from its LF. A text shorter than the piece goes in whole again, as
  // the 11 bytes of the "simple unknown" row do at 16.
  for (size_t piece : {1, 2, 3, 7, 16}) {
    ParseOutcome pieced = ParsePieces(c.text, c.request, piece, c.request_method);
    EXPECT_TRUE(pieced == whole) << "pieces of " << piece << ": status " << pieced.status << " vs "
                                 << whole.status << ", entity '" << pieced.entity << "' vs '"
                                 << whole.entity << "'";
  }
}

// GoogleTest accepts only letters, digits and underscores in parameter names, so "msearch 1.0"
// becomes "msearch_1_0". The cast is needed because isalnum is undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(All, ParserCases, ::testing::ValuesIn(kCases), [](const auto &info) {
  std::string n = info.param.name;
  for (char &ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

// A request line without a version completes at its own line end. The Host line after it is
// therefore not read as a header, and the method differs from that of a versioned GET.
TEST_F(ParserTest, SimpleGetHasNoHeadersAndKeepsTheTarget) {
  ParseOutcome o = ParsePieces("GET /index.html\r\nHost: x\r\n\r\n", true, 0);
  EXPECT_EQ(o.status, PS_COMPLETE);
  EXPECT_EQ(o.method, HTTP_METHOD_SIMPLEGET);
  EXPECT_EQ(o.path_query, "/index.html");
  EXPECT_TRUE(o.headers.empty());
}

// The target "*" is no path but still ends up in path_query, and the quotes around the MAN value
// belong to the value.
TEST_F(ParserTest, RequestLineFields) {
  ParseOutcome o =
      ParsePieces("M-SEARCH * HTTP/1.1\r\nST: ssdp:all\r\nMAN: \"ssdp:discover\"\r\n\r\n", true, 0);
  ASSERT_EQ(o.status, PS_COMPLETE);
  EXPECT_EQ(o.method, HTTP_METHOD_MSEARCH);
  EXPECT_EQ(o.major, 1);
  EXPECT_EQ(o.minor, 1);
  EXPECT_EQ(o.path_query, "*");
  EXPECT_EQ(Header(o, "ST"), "ssdp:all");
  EXPECT_EQ(Header(o, "MAN"), "\"ssdp:discover\"");
}

// Names match regardless of case and values are joined with a comma and a space, so six header
// lines leave three entries, in the order in which each name first came.
TEST_F(ParserTest, RepeatedHeadersMergeAndEmptyValuesAreOneNul) {
  ParseOutcome o = ParsePieces(
      "SUBSCRIBE /e HTTP/1.1\r\nNT: a\r\nnt: b\r\nX-E:\r\nx-e: c\r\nX-Z: z\r\nX-Z:\r\n\r\n", true,
      0);
  ASSERT_EQ(o.status, PS_COMPLETE);
  ASSERT_EQ(o.headers.size(), 3u);
  EXPECT_EQ(o.headers[0], std::make_pair(std::string("NT"), std::string("a, b")));
  EXPECT_EQ(o.headers[1].first, "X-E");  // the name as first received
  // The explicit length is needed because the literal starts with a NUL. The empty first value
  // counts as that one byte, and the merge adds ", c", which makes 4 bytes.
  EXPECT_EQ(o.headers[1].second, std::string("\0, c", 4));
  EXPECT_EQ(o.headers[2].second, "z");  // an empty repeat is dropped
}

// Folding is not collapsed: the line ends and the indentation inside the value stay as received,
// and only the blanks at its ends go, here the two after "third".
TEST_F(ParserTest, FoldedValueKeepsLineEndsAndIsTrimmed) {
  ParseOutcome o = ParsePieces(
      "GET / HTTP/1.1\r\nX-Long: first\r\n  second\r\n\tthird  \r\nY:\r\n y\r\n\r\n", true, 0);
  ASSERT_EQ(o.status, PS_COMPLETE);
  EXPECT_EQ(Header(o, "X-Long"), "first\r\n  second\r\n\tthird");
  EXPECT_EQ(Header(o, "Y"), "y");  // white space across the line end is skipped before the value
}

// Both requests start with POST; the SOAPACTION header makes the difference. It changes the method
// and makes the parser read the body before it completes.
TEST_F(ParserTest, SoapActionTurnsPostIntoSoapPostWithBody) {
  ParseOutcome o = ParsePieces(
      "POST /ctl HTTP/1.1\r\nCONTENT-TYPE: text/xml\r\nSOAPACTION: "
      "\"urn:x#Play\"\r\nContent-Length: 5\r\n\r\nhello",
      true, 0);
  ASSERT_EQ(o.status, PS_COMPLETE);
  EXPECT_EQ(o.method, HTTP_METHOD_SOAPPOST);
  EXPECT_EQ(o.entity, "hello");
  // Completes at the end of the headers, so the entity stays empty although four body bytes were
  // in the same append.
  ParseOutcome plain = ParsePieces("POST /x HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody", true, 0);
  EXPECT_EQ(plain.method, HTTP_METHOD_POST);
  EXPECT_EQ(plain.entity, "");  // left for the web server
}

// The surplus arrives in the same append as the body, so the parser has to cut by the length and
// not by what it was given.
TEST_F(ParserTest, ContentLengthCutsTheEntityAndTerminatesIt) {
  HttpParser p;
  HttpParserInitResponse(&p, HTTP_METHOD_GET);
  std::string text = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcSURPLUS";
  ASSERT_EQ(HttpParserAppend(&p, text.data(), text.size()), PS_COMPLETE);
  EXPECT_EQ(std::string(p.msg.entity.buf, p.msg.entity.length), "abc");
  // Index 3 lies just past the entity, where the "S" of the surplus was fed. Code that treats the
  // entity as a C string depends on this terminator.
  EXPECT_EQ(p.msg.entity.buf[3], '\0');
  EXPECT_EQ(p.content_length, 3u);
  EXPECT_EQ(p.stage, STAGE_COMPLETE);
  EXPECT_EQ(HttpParserAppend(&p, "x", 1), PS_FAILED);  // a complete parser takes no more
  HttpMessageDestroy(&p.msg);
  HttpMessageDestroy(&p.msg);  // a second destroy does nothing
}

// The count runs 5, 9, 10 against a length of 10, and only the last byte completes the message.
// The entity is readable before that, but its length tells how much has come so far, not how much
// was announced.
TEST_F(ParserTest, BodyByLengthWaitsForEveryByte) {
  HttpParser p;
  HttpParserInitRequest(&p);
  std::string head = "NOTIFY /ev HTTP/1.1\r\nContent-Length: 10\r\n\r\n01234";
  EXPECT_EQ(HttpParserAppend(&p, head.data(), head.size()), PS_NEED_MORE);
  EXPECT_EQ(std::string(p.msg.entity.buf, p.msg.entity.length),
            "01234");  // the part received so far
  EXPECT_EQ(HttpParserAppend(&p, "5678", 4), PS_NEED_MORE);
  EXPECT_EQ(HttpParserAppend(&p, "9", 1), PS_COMPLETE);
  EXPECT_EQ(std::string(p.msg.entity.buf, p.msg.entity.length), "0123456789");
  HttpMessageDestroy(&p.msg);
}

// Chunks of 5 and 6 bytes give an entity of 11. The size lines, the extension after the semicolon
// and the trailer text must all be gone.
TEST_F(ParserTest, ChunkedBodyIsJoinedAndFramingRemoved) {
  HttpParser p;
  HttpParserInitResponse(&p, HTTP_METHOD_GET);
  std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n";
  std::string text = head + "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n";
  ASSERT_EQ(HttpParserAppend(&p, text.data(), text.size()), PS_COMPLETE);
  EXPECT_EQ(std::string(p.msg.entity.buf, p.msg.entity.length), "hello world");
  // raw itself is compacted: the joined body follows the header block directly, with no framing
  // left between or after the chunks.
  EXPECT_EQ(std::string(p.msg.raw.buf, p.msg.raw.length), head + "hello world");
  MemSpan te;
  ASSERT_NE(HttpFindHeader(&p.msg, HEADER_TRANSFER_ENCODING, &te), nullptr);
  EXPECT_EQ(std::string(te.buf, te.length), "chunked");  // lower-cased by the search
  // Trailer fields go into the same list as the headers, so the ordinary search finds them even
  // though their text has left raw.
  EXPECT_NE(HttpFindHeaderByName(&p.msg, "x-trailer"), nullptr);
  HttpMessageDestroy(&p.msg);
}

// The zero chunk has already ended the body here, but the trailer line is still open, so the
// entity is set while raw goes on growing.
TEST_F(ParserTest, EntityStaysValidWhileTrailersArrive) {
  HttpParser p;
  HttpParserInitResponse(&p, HTTP_METHOD_GET);
  std::string text =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-A: ";
  ASSERT_EQ(HttpParserAppend(&p, text.data(), text.size()), PS_NEED_MORE);
  // Enough bytes to move raw to a new block: the entity must follow it.
  std::string more(5000, 'v');
  ASSERT_EQ(HttpParserAppend(&p, more.data(), more.size()), PS_NEED_MORE);
  // An offset survives a move of raw, a pointer does not. Comparing with raw.buf plus entity_start
  // shows that the entity pointer was renewed, and has to hold before the text is read through it.
  ASSERT_EQ(p.msg.entity.buf, p.msg.raw.buf + p.entity_start);
  EXPECT_EQ(std::string(p.msg.entity.buf, p.msg.entity.length), "hello");
  // The first line end closes the X-A trailer and the second is the blank line that ends the
  // message.
  ASSERT_EQ(HttpParserAppend(&p, "\r\n\r\n", 4), PS_COMPLETE);
  EXPECT_EQ(std::string(p.msg.entity.buf, p.msg.entity.length), "hello");
  HttpMessageDestroy(&p.msg);
}

// Fed byte by byte, so the size, the data and the line end after the data are each split wherever
// they can be.
TEST_F(ParserTest, OneChunkOfFive) {
  ParseOutcome o = ParsePieces(
      "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: chunked\r\n\r\n5\r\n12345\r\n0\r\n\r\n", false, 1);
  ASSERT_EQ(o.status, PS_COMPLETE);
  EXPECT_EQ(o.entity, "12345");
}

// With neither a length nor chunking, nothing in the data marks the end. The status stays at
// PS_NEED_MORE_UNTIL_CLOSE and the entity grows from 5 to 12 bytes; the caller has to treat the
// close as the end.
TEST_F(ParserTest, UntilCloseKeepsEveryByte) {
  HttpParser p;
  HttpParserInitResponse(&p, HTTP_METHOD_GET);
  std::string text = "HTTP/1.0 200 OK\r\n\r\nfirst";
  ASSERT_EQ(HttpParserAppend(&p, text.data(), text.size()), PS_NEED_MORE_UNTIL_CLOSE);
  ASSERT_EQ(HttpParserAppend(&p, " second", 7), PS_NEED_MORE_UNTIL_CLOSE);
  EXPECT_EQ(std::string(p.msg.entity.buf, p.msg.entity.length), "first second");
  HttpMessageDestroy(&p.msg);
}

// The reason phrase is everything after the single space that follows the code, so the double
// space and the trailing one are kept. The zero length lets the message complete instead of
// waiting for the close.
TEST_F(ParserTest, StatusLineFields) {
  ParseOutcome o = ParsePieces("HTTP/1.0 404 Not  Found \r\nContent-Length: 0\r\n\r\n", false, 0);
  ASSERT_EQ(o.status, PS_COMPLETE);
  EXPECT_EQ(o.status_code, 404);
  EXPECT_EQ(o.major, 1);
  EXPECT_EQ(o.minor, 0);
  EXPECT_EQ(o.status_text, "Not  Found ");
}

// The flag is set together with the failure, so it has to be read from a parser that has already
// returned PS_FAILED.
TEST_F(ParserTest, NotifyWithoutLengthIsFlagged) {
  ParseOutcome o = ParsePieces("NOTIFY * HTTP/1.1\r\nNTS: ssdp:alive\r\n\r\n", true, 0);
  EXPECT_EQ(o.status, PS_FAILED);
  EXPECT_EQ(o.http_error_code, 411);
  EXPECT_EQ(o.notify_without_length, 1);
}

// A request target is a peer's text: the parser must never hand a name in
// it to the resolver (which would block the receiving thread for as long as
// the peer's chosen name takes to fail), whatever form the request line has.
std::vector<std::string> g_lookups;
int CountingResolver(const char *host, struct sockaddr_storage *out) {
  g_lookups.emplace_back(host);
  memset(out, 0, sizeof *out);
  out->ss_family = AF_INET;  // a lookup that would succeed
  return 0;
}

// g_lookups outlives a test, so it is emptied before the counting resolver goes in; a name left
// from an earlier test would otherwise count against this one.
class ParserLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lookups.clear();
    UriSetHostResolver(CountingResolver);
  }
  void TearDown() override { UriSetHostResolver(nullptr); }
};

// The targets cover a full request, a simple one without a version, M-SEARCH and an IPv6 literal.
// The local Case hides the one used by the table above.
TEST_F(ParserLookupTest, AbsoluteTargetNamingAHostIsNotLookedUp) {
  struct Case {
    const char *text;
    int method;
    // The path without scheme, host and port, which shows that the authority was still parsed,
    // only not resolved.
    const char *path;
  } const cases[] = {
      {"GET http://media.lan:8080/desc.xml HTTP/1.1\r\nHost: media.lan:8080\r\n\r\n",
       HTTP_METHOD_GET, "/desc.xml"},
      {"GET http://stall.example/x\r\n", HTTP_METHOD_SIMPLEGET, "/x"},
      {"M-SEARCH http://elsewhere.example/ HTTP/1.1\r\nMX: 1\r\n\r\n", HTTP_METHOD_MSEARCH, "/"},
      {"SUBSCRIBE http://[::1]:5000/ev HTTP/1.1\r\nNT: upnp:event\r\n\r\n", HTTP_METHOD_SUBSCRIBE,
       "/ev"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    HttpParser p;
    HttpParserInitRequest(&p);
    ASSERT_EQ(HttpParserAppend(&p, c.text, strlen(c.text)), PS_COMPLETE);
    EXPECT_EQ(p.msg.method, c.method);
    EXPECT_EQ(std::string(p.msg.uri.path_query.buf, p.msg.uri.path_query.length), c.path);
    HttpMessageDestroy(&p.msg);
  }
  // The matcher is also tried directly, without a parser around it. The " HTTP/1.1" after the
  // target must not disturb the match.
  ParsedUri uri;
  const char target[] = "http://other.example/y HTTP/1.1";
  EXPECT_EQ(HttpMatchString(target, sizeof target - 1, "%U", &uri), PS_OK);
  // CountingResolver would have left AF_INET here, so a zero family is a second sign that no
  // lookup took place.
  EXPECT_EQ(uri.host_port.address.ss_family, 0);
  // GoogleTest evaluates the streamed message only on failure, so g_lookups[0] is not touched
  // while the vector is empty.
  EXPECT_TRUE(g_lookups.empty()) << "looked up: " << g_lookups[0];
}

// Both lengths exceed 65535, so a 16-bit length anywhere on the way would show. In pieces of 4096
// the target and the value each span many appends.
TEST_F(ParserTest, LongTargetAndValuesAreKeptWhole) {
  std::string target = "/" + std::string(100000, 'a');
  std::string value(70000, 'v');
  ParseOutcome o =
      ParsePieces("GET " + target + " HTTP/1.1\r\nX: " + value + "\r\n\r\n", true, 4096);
  ASSERT_EQ(o.status, PS_COMPLETE);
  EXPECT_EQ(o.path_query, target);
  EXPECT_EQ(Header(o, "X"), value);
}

// The chunks grow from 1 to 40 bytes, 820 in all, so with pieces of 5 and 13 the splits keep
// falling at different places in the framing.
TEST_F(ParserTest, ManyChunksFedInOddPieces) {
  std::string body;
  std::string text = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 1; i <= 40; ++i) {
    // Neighbouring chunks use different letters, "b" for 1 and "c" for 2, so a lost or swapped
    // chunk changes the body.
    std::string chunk(static_cast<size_t>(i), static_cast<char>('a' + i % 26));
    char size[16];
    // Chunk sizes are hexadecimal: 16 is written as 10 and 40 as 28.
    snprintf(size, sizeof size, "%x\r\n", i);
    text += size + chunk + "\r\n";
    body += chunk;
  }
  text += "0\r\n\r\n";
  for (size_t piece : {0, 1, 5, 13}) {
    ParseOutcome o = ParsePieces(text, false, piece);
    ASSERT_EQ(o.status, PS_COMPLETE) << piece;
    EXPECT_EQ(o.entity, body) << piece;
  }
}

}  // namespace
