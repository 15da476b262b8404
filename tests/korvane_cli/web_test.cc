// korvane web's server as units: reading request heads, the guard (token,
// Host, Origin), the checker's URL test, and the page's value checks held to
// the tool's messages (checks.js run by node against CheckValue).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "value_check.h"
#include "web_check.h"
#include "web_guard.h"
#include "web_http.h"

namespace korvane_cli {
namespace {

// The request comes back even when parsing failed, so a caller has to look at ok before it relies
// on the fields.
HttpRequest Parse(const std::string &head, bool *ok) {
  HttpRequest r;
  *ok = ParseRequestHead(head, &r);
  return r;
}

TEST(WebHttp, ReadsTheRequestHead) {
  bool ok = false;
  // One head carries several rules at once: escapes and a plus sign in the query, a name without a
  // value, header names in mixed case, two cookies in one header and a header sent twice.
  const HttpRequest r = Parse(
      "GET /api/device?udn=uuid%3Aabc&x=a+b&flag HTTP/1.1\r\n"
      "Host: 127.0.0.1:8270\r\nCOOKIE: a=1; korvane_token=t0k\r\nX-Two: 1\r\nx-two: 2\r\n\r\n",
      &ok);
  // Stops here on failure, because the field checks below mean nothing for a head that was
  // refused.
  ASSERT_TRUE(ok);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/api/device");
  // The query value is stored decoded: "uuid%3Aabc" is read back as "uuid:abc".
  EXPECT_EQ(r.Param("udn"), "uuid:abc");
  EXPECT_EQ(r.Param("x"), "a b");
  // A name without "=" still gets an entry, so its presence has to be tested with count and not by
  // its value.
  EXPECT_EQ(r.query.count("flag"), 1u);
  EXPECT_EQ(r.Header("host"), "127.0.0.1:8270");
  // The header was sent as "COOKIE", so finding the token shows that header names match in any
  // letter case. The value ends at the line end, while that of "a" ends at the semicolon.
  EXPECT_EQ(r.Cookie("korvane_token"), "t0k");
  EXPECT_EQ(r.Cookie("a"), "1");
  // "korvane" is only the beginning of a cookie name that was sent. Names must match whole, and an
  // absent cookie reads as empty text.
  EXPECT_EQ(r.Cookie("korvane"), "");
  // Repeated headers are joined with a comma in the order received, even when their names differ
  // in case. Host and Content-Length are the exceptions tested below, where a second line makes
  // the head invalid.
  EXPECT_EQ(r.Header("x-two"), "1, 2");
}

TEST(WebHttp, RefusesMalformedHeads) {
  // Apart from its one defect each head is well formed and ends with the blank line, so a refusal
  // can be put down to the rule under test. Keep to that when adding a head.
  const char *const bad[] = {
      "GET /\r\n\r\n",                                 // no version
      " / HTTP/1.1\r\n\r\n",                           // no method
      "get / HTTP/1.1\r\n\r\n",                        // not a method token
      "GET http://x/ HTTP/1.1\r\n\r\n",                // absolute form
      "GET /a b HTTP/1.1\r\n\r\n",                     // space in the target
      "GET /\x01 HTTP/1.1\r\n\r\n",                    // control character
      "GET / HTTP/2.0\r\n\r\n",                        // another protocol
      "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",  // two Hosts
      "GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
      "GET / HTTP/1.1\r\nno colon\r\n\r\n",
      "GET / HTTP/1.1\r\n: empty name\r\n\r\n",
  };
  for (const char *head : bad) {
    bool ok = true;
    Parse(head, &ok);
    // The head is printed on failure, since the loop alone would not tell which one was accepted.
    EXPECT_FALSE(ok) << head;
  }
}

TEST(WebHttp, PercentDecoding) {
  // Hex digits are taken in small letters too: "%2f" gives a slash.
  EXPECT_EQ(PercentDecode("a%20b%2fc", false), "a b/c");
  // The second argument decides what a plus sign means: false keeps it, true turns it into a
  // space, as form-encoded queries need.
  EXPECT_EQ(PercentDecode("a+b", false), "a+b");
  EXPECT_EQ(PercentDecode("a+b", true), "a b");
  EXPECT_EQ(PercentDecode("%zz%4", false), "%zz%4");  // not escapes: kept
  // A percent sign as the last character has no digits after it; the decoder must keep it and not
  // read past the end of the text.
  EXPECT_EQ(PercentDecode("%", false), "%");
  EXPECT_EQ(PercentDecode("%41", false), "A");
}

TEST(WebGuard, TokensAreRandom128Bits) {
  std::set<std::string> seen;
  // Sixteen tokens are enough to catch a fixed or repeating generator; with 128 random bits an
  // accidental match is practically impossible.
  for (int i = 0; i < 16; ++i) {
    const std::string t = NewAccessToken();
    // 32 hex digits of 4 bits each make the 128 bits.
    ASSERT_EQ(t.size(), 32u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(t);
  }
  // The set drops duplicates, so a size of 16 means that no two tokens were equal.
  EXPECT_EQ(seen.size(), 16u);
}

// head holds the request line and headers, each ended by CR LF, but not the blank line that closes
// the head; the loop adds that. what labels the case in failure messages.
struct GuardCase {
  const char *what;
  std::string head;
  bool allowed;
};

TEST(WebGuard, TokenHostAndOrigin) {
  const std::string token = "00112233445566778899aabbccddeeff";
  const WebGuard guard(token, "192.0.2.7", 8270);
  const std::string q = "?token=" + token;
  // Most refused cases differ from an allowed one in a single point, so that a failure names the
  // broken rule. The wrong token, for example, has the right length and differs only in its last
  // digit, and the longer one has the right token as its beginning, which catches a prefix
  // comparison. An absent Origin is allowed, but "null" counts as a foreign one.
  const GuardCase cases[] = {
      {"token in the query, listen address", "GET /" + q + " HTTP/1.1\r\nHost: 192.0.2.7:8270\r\n",
       true},
      {"localhost", "GET /" + q + " HTTP/1.1\r\nHost: localhost:8270\r\n", true},
      {"LOCALHOST in capitals", "GET /" + q + " HTTP/1.1\r\nHost: LOCALHOST:8270\r\n", true},
      {"127.0.0.1", "GET /" + q + " HTTP/1.1\r\nHost: 127.0.0.1:8270\r\n", true},
      {"token in the cookie",
       "GET /api/devices HTTP/1.1\r\nHost: localhost:8270\r\nCookie: korvane_token_8270=" + token +
           "\r\n",
       true},
      {"no token", "GET / HTTP/1.1\r\nHost: localhost:8270\r\n", false},
      {"a wrong token",
       "GET /?token=00112233445566778899aabbccddeefe HTTP/1.1\r\nHost: localhost:8270\r\n", false},
      {"a longer token", "GET /" + q + "0 HTTP/1.1\r\nHost: localhost:8270\r\n", false},
      {"a token in another cookie",
       "GET / HTTP/1.1\r\nHost: localhost:8270\r\nCookie: other=" + token + "\r\n", false},
      {"the cookie of a server on another port",
       "GET / HTTP/1.1\r\nHost: localhost:8270\r\nCookie: korvane_token_8271=" + token + "\r\n",
       false},
      {"no Host", "GET /" + q + " HTTP/1.1\r\n", false},
      {"a rebound name", "GET /" + q + " HTTP/1.1\r\nHost: attacker.example:8270\r\n", false},
      {"the right name, no port", "GET /" + q + " HTTP/1.1\r\nHost: localhost\r\n", false},
      {"another port", "GET /" + q + " HTTP/1.1\r\nHost: localhost:8271\r\n", false},
      {"a name ending like localhost", "GET /" + q + " HTTP/1.1\r\nHost: evil-localhost:8270\r\n",
       false},
      {"POST from the page",
       "POST /api/call" + q +
           " HTTP/1.1\r\nHost: localhost:8270\r\nOrigin: http://localhost:8270\r\n",
       true},
      {"POST without Origin", "POST /api/call" + q + " HTTP/1.1\r\nHost: localhost:8270\r\n", true},
      {"POST from another site",
       "POST /api/call" + q +
           " HTTP/1.1\r\nHost: localhost:8270\r\nOrigin: http://attacker.example\r\n",
       false},
      {"POST from a null origin",
       "POST /api/call" + q + " HTTP/1.1\r\nHost: localhost:8270\r\nOrigin: null\r\n", false},
  };
  for (const GuardCase &c : cases) {
    bool ok = false;
    // Adds the blank line that the table leaves out.
    const HttpRequest r = Parse(c.head + "\r\n", &ok);
    // A head that does not parse must fail here; otherwise a typing error in a refused case could
    // look like the guard doing its work.
    ASSERT_TRUE(ok) << c.what;
    // Refusal returns the reason as text, and empty text means the request may pass. The reason is
    // printed too, which helps when an allowed case is turned away.
    EXPECT_EQ(guard.Refusal(r).empty(), c.allowed) << c.what << ": " << guard.Refusal(r);
  }
  // Position 0 means the header value starts with the cookie itself. The port is part of the name
  // because browsers share cookies between the ports of one host; without it two servers on
  // localhost would overwrite each other's token.
  EXPECT_EQ(guard.CookieHeader().find("korvane_token_8270=" + token + ";"), 0u);
  // HttpOnly keeps the token out of reach of scripts in the page.
  EXPECT_NE(guard.CookieHeader().find("HttpOnly"), std::string::npos);
  // With SameSite=Strict the browser does not attach the cookie to requests started by other
  // sites.
  EXPECT_NE(guard.CookieHeader().find("SameSite=Strict"), std::string::npos);
}

TEST(WebCheck, OnlyPlainHttpUrlsGoToTheChecker) {
  EXPECT_TRUE(CheckableUrl("http://192.0.2.1:49152/description.xml"));
  EXPECT_FALSE(CheckableUrl("https://192.0.2.1/d.xml"));
  // Text that begins with a dash would reach the checker as an option instead of a URL.
  EXPECT_FALSE(CheckableUrl("--help"));
  // White space is refused anywhere in the URL, here a space and below a line break.
  EXPECT_FALSE(CheckableUrl("http://a/ b"));
  EXPECT_FALSE(CheckableUrl("http://a/\nb"));
  EXPECT_FALSE(CheckableUrl("file:///etc/passwd"));
  // Only the length is wrong here: 7 characters of scheme and 3000 of host make 3007, which must
  // be over the limit.
  EXPECT_FALSE(CheckableUrl("http://" + std::string(3000, 'a')));
}

// The checker runs as "PROGRAM check --json URL" (no shell, the log
// directory in the environment); its JSON lines come back as objects, any
// other line as text, with its exit status.
TEST(WebCheck, RunsTheCheckerWithFixedArguments) {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char dir[] = "/tmp/korvane-web-check-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string program = std::string(dir) + "/checker";
  const std::string seen = std::string(dir) + "/seen";
  // The script writes down how it was called and then plays a checker that found a failure. printf
  // repeats its format for each argument, so each one ends with a bar and an argument split in two
  // would show. Two JSON lines go to standard output and one plain line to standard error. The
  // temporary stream closes at the end of the statement, so the script is complete before it is
  // run.
  std::ofstream(program) << "#!/bin/sh\n"
                            "printf '%s|' \"$@\" > "
                         << seen
                         << "\n"
                            "echo \"log=$KORVANE_LOG_DIR\" >> "
                         << seen
                         << "\n"
                            "echo '{\"kind\":\"check\",\"status\":\"pass\",\"name\":\"a\"}'\n"
                            "echo 'not json' >&2\n"
                            "echo '{\"kind\":\"summary\",\"failed\":1}'\n"
                            "exit 1\n";
  // A file made by ofstream has no execute permission, and without it the script could not be
  // started.
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  // Shell characters reach the checker as they are: no shell is involved.
  const std::string url = "http://127.0.0.1:49152/description.xml;$(id)`id`'";
  // The log directory contains a space to show that it arrives as one value.
  const Json r = RunCheck(url, "/tmp/logs here", program);
  // ok tells that the checker ran, not that its checks passed: here it is true although the script
  // exits with 1.
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["exit_code"], 1);
  ASSERT_EQ(r["lines"].size(), 2u) << r.dump();
  EXPECT_EQ(r["lines"][0]["status"], "pass");
  EXPECT_EQ(r["lines"][1]["kind"], "summary");
  // The plain line was written to standard error, so this also shows that both output streams are
  // collected.
  ASSERT_EQ(r["text"].size(), 1u);
  EXPECT_EQ(r["text"][0], "not json");
  std::ifstream in(seen);
  std::stringstream got;
  got << in.rdbuf();
  // The bar after the URL comes from printf, which writes no line end, so the log line follows
  // directly. The URL must be there character for character, with nothing expanded.
  EXPECT_EQ(got.str(), "check|--json|" + url + "|log=/tmp/logs here\n");

  // The program exists and would run, so the refusal can only come from the argument.
  const Json refused = RunCheck("-x", "", program);
  EXPECT_FALSE(refused["ok"].get<bool>());
  // The URL is acceptable but the program does not exist. A failed start must be reported through
  // ok, not passed off as a result of the checker.
  const Json missing = RunCheck("http://127.0.0.1/d.xml", "", std::string(dir) + "/none");
  EXPECT_FALSE(missing["ok"].get<bool>());
  std::remove(program.c_str());
  std::remove(seen.c_str());
  // rmdir removes only an empty directory, so both files have to go first.
  rmdir(dir);
}

// The page's checks (checks.js, in node) give the tool's messages, case by
// case: every data type the tool knows, at the edges of its rules (white
// space, signs, overflow, dates and times, padding, letter case of type
// names), ranges with steps, allowed lists, and types the tool does not
// check.
TEST(WebChecks, ThePageGivesTheToolsMessages) {
  // The root of the source tree, needed to find checks.js. Without it, or without node, the test
  // is skipped rather than failed.
  const char *source = std::getenv("KORVANE_SOURCE_DIR");
  if (source == nullptr) GTEST_SKIP() << "KORVANE_SOURCE_DIR is not set";
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no node";
  // The bounds and the step are kept as text, as a description gives them, so that malformed ones
  // can be tested too. An empty text means the item is absent, and an empty allowed list means
  // there is none.
  struct Case {
    const char *type;
    const char *min, *max, *step;
    std::vector<std::string> allowed;
    std::vector<std::string> values;
  };
  // One list serves the nine integer types, so a value can be an edge for one and ordinary for
  // another: 256 is just too large for ui1 but fits ui2. The 64-bit limits matter most on the
  // page, because a JavaScript Number is exact only up to 2^53.
  const std::vector<std::string> ints = {
      "0", "1", "-1", "+1", "255", "256", "65536", "", " 1", "1.0", "1e3", "abc", "007", "-0",
      "18446744073709551615", "18446744073709551616", "-9223372036854775808",
      "-9223372036854775809", "99999999999999999999999999",
      // white space around, signs, overflow
      "1 ", "\t+7\r\n", "+0", "-00", "+", "-", "- 1", "+-1", "1 2", "127", "128", "-128", "-129",
      "4294967296", "9223372036854775807", "9223372036854775808", "-18446744073709551615",
      "-18446744073709551616", "-99999999999999999999999999", "0x10", "1_000", "\xef\xbc\x91"};
  // Chosen where C++ and JavaScript number parsing can differ: strtod accepts "inf", "nan" and
  // "0x1p3", while JavaScript's Number does not. 4e38 is too large for a float but not for a
  // double, and -1e309 is too large for both. For fixed.14.4, "12345678901234.1234" has exactly 14
  // digits before the point and 4 after it, while "123456789012345.5" has 15 before.
  const std::vector<std::string> decimals = {"0",
                                             "1.5",
                                             "-1.5",
                                             ".5",
                                             "5.",
                                             "1e3",
                                             "1E-3",
                                             "e3",
                                             "",
                                             "1.2.3",
                                             "abc",
                                             "1e",
                                             "123456789012345.5",
                                             "1.12345",
                                             "4e38",
                                             "-1e309",
                                             " 1.5 ",
                                             "\t+.5\n",
                                             "-.5e+3",
                                             "5.e3",
                                             ".",
                                             "+",
                                             "1e+",
                                             "1.5 2",
                                             "3.4028234663852886e38",
                                             "3.40282347e38",
                                             "-3.5e38",
                                             "1e308",
                                             "1e-400",
                                             "12345678901234.1234",
                                             "-12345678901234.1234",
                                             "123456789012345",
                                             "1.5e3",
                                             "inf",
                                             "nan",
                                             "0x1p3",
                                             "1,5"};
  // The accented and the Japanese character are one character but several bytes in UTF-8, so for
  // char the two sides must not be counting different units.
  const std::vector<std::string> others = {"0", "1", "true", "FALSE", "Yes", "no",  "maybe",
                                           "",  "x", "xy",   "é",     "日",  "a\tb"};
  // The four-byte character is a single code point but two units in a JavaScript string, and "e"
  // with a combining accent is two code points that look like one letter.
  const std::vector<std::string> words = {" yes ",     "tRuE", "\tNO\n", "y",  "on",
                                          "2",         " ",    "  ",     "ab", "\xf0\x9f\x98\x80",
                                          "e\xcc\x81", " x "};
  // The whole list is run through each date and time type, so a type also sees forms that belong
  // to the others. 2024 is a leap year and 2023 is not, which makes February 29 a real date in
  // only one of them.
  const std::vector<std::string> dates = {"2024-02-29",
                                          "2023-02-29",
                                          "2024-02-30",
                                          "2024-04-30",
                                          "2024-04-31",
                                          "2024-12-31",
                                          "2024-13-01",
                                          "2024-00-10",
                                          "2024-01-00",
                                          " 2024-01-31\n",
                                          "2024-1-01",
                                          "20240101",
                                          "99999-01-01",
                                          "2024-01-01Z",
                                          "2024-01-01+01:00",
                                          "2024-01-01T12:30:00",
                                          "2024-01-01T00:00:00.5",
                                          "2024-01-01T24:59:60",
                                          "2024-01-01T25:00:00",
                                          "2024-01-01T12:60:00",
                                          "2024-01-01T12:30:61",
                                          "2024-01-01T12:30:00.",
                                          "2024-01-01T12:30",
                                          "2024-01-01 12:30:00",
                                          "2024-01-01t12:30:00",
                                          "2024-01-01T12:30:00Z",
                                          "2024-01-01T12:30:00z",
                                          "2024-01-01T12:30:00.125+05:30",
                                          "2024-01-01T12:30:00-23:59",
                                          "2024-01-01T12:30:00+24:00",
                                          "2024-01-01T12:30:00+01:60",
                                          "2024-01-01T12:30:00+0100",
                                          "2024-01-01T12:30:00+01:00 ",
                                          "12:30:00",
                                          "00:00:00",
                                          "24:00:00",
                                          "12:30:00.125",
                                          "12:30",
                                          "1:30:00",
                                          "12:30:00Z",
                                          "12:30:00+05:30",
                                          "12:30:00-00:00",
                                          "12:30:00+5:30",
                                          " 12:30:00 ",
                                          "",
                                          "x"};
  // Base64 and hex share the list, so texts that suit one encoding are also tried on the other. It
  // varies padding, inner white space, the URL-safe letters "-" and "_", and odd numbers of hex
  // digits.
  const std::vector<std::string> binaries = {
      "",        "QQ==",         "QUI=",   "QUJD",  "QQ",   "Q===",        "====", "QQ==QQ==",
      "Q Q = =", "QUJD\r\nRA==", " QUJD ", "QU-D",  "QU_D", "QUJ\xc3\xa9", "00ff", "00FF",
      "0",       "0g",           " 0a\t",  "0a 0b", "0x0a"};
  // Shared by uri and uuid. Among the UUID forms are 31 and 33 digits, one on each side of the
  // right 32, hyphens in unusual places, and hyphens with no digits at all.
  const std::vector<std::string> names = {"http://192.0.2.1/d.xml",
                                          "urn:schemas-upnp-org:device:Basic:1",
                                          "x:",
                                          ":x",
                                          "1a:b",
                                          "a+b.c-d:e",
                                          "a_b:c",
                                          "noscheme",
                                          "http://a b",
                                          " http://a/ ",
                                          "http://a/\x7f",
                                          "http://a/\x01",
                                          "http://\xc3\xa9/",
                                          "0123456789abcdef0123456789ABCDEF",
                                          "01234567-89ab-cdef-0123-456789abcdef",
                                          "-0123456789abcdef-0123456789abcdef-",
                                          "0123456789abcdef0123456789abcde",
                                          "0123456789abcdef0123456789abcdef0",
                                          "uuid:01234567-89ab-cdef-0123-456789abcdef",
                                          " 01234567-89ab-cdef-0123-456789abcdef ",
                                          "0123456789abcdeg0123456789abcdef",
                                          "----"};
  std::vector<Case> cases;
  for (const char *t : {"ui1", "ui2", "ui4", "ui8", "i1", "i2", "i4", "i8", "int"})
    cases.push_back({t, "", "", "", {}, ints});
  for (const char *t : {"r4", "r8", "number", "float", "fixed.14.4"})
    cases.push_back({t, "", "", "", {}, decimals});
  for (const char *t : {"boolean", "char", "string", "Boolean"})
    cases.push_back({t, "", "", "", {}, others});
  // Type names in any letter case; messages name the integer types in small
  // letters, the others as the description writes them.
  for (const char *t : {"UI1", "Int", "I8", "R4", "Fixed.14.4", "NUMBER"})
    cases.push_back({t, "", "", "", {}, {"1", "-1", "x", " 2 ", "1e3", "4e38", "300"}});
  for (const char *t : {"boolean", "char", "string", "BOOLEAN", "Char"})
    cases.push_back({t, "", "", "", {}, words});
  for (const char *t :
       {"date", "dateTime", "dateTime.tz", "time", "time.tz", "DATETIME.TZ", "Time.Tz"})
    cases.push_back({t, "", "", "", {}, dates});
  for (const char *t : {"bin.base64", "bin.hex", "Bin.Hex"})
    cases.push_back({t, "", "", "", {}, binaries});
  for (const char *t : {"uri", "uuid", "URI", "UUID"}) cases.push_back({t, "", "", "", {}, names});
  // A type the checks do not know, or none: only the allowed list.
  for (const char *t : {"", "x-custom", "ui16"})
    cases.push_back({t, "", "", "", {}, {"", "anything", "-1"}});
  // The type is unknown, so the range 0 to 1 should play no part and the list alone decides about
  // "5".
  cases.push_back({"x-custom", "0", "1", "", {"A", "B"}, {"A", "C", "5"}});
  cases.push_back({"ui1", "0", "100", "", {}, {"0", "100", "101", "50", "-1"}});
  cases.push_back({"ui1", "0", "100", "", {}, {" 100 ", "\t101", "+50", "-0"}});
  // The range spans all of i8, so the distance from minimum to maximum, 2^64 - 1, does not fit a
  // signed 64-bit integer. It is a multiple of 3, so the maximum lies on a step counted from the
  // minimum; so does 1, at 2^63 + 1, but 0 does not.
  cases.push_back({"i8",
                   "-9223372036854775808",
                   "9223372036854775807",
                   "3",
                   {},
                   {"-9223372036854775808", "-9223372036854775807", "-9223372036854775806",
                    "9223372036854775807", "9223372036854775806", "0", "1"}});
  // There is no minimum to count steps from. Of these values only -6 is not a multiple of 4.
  cases.push_back({"i4", "", "", "4", {}, {"-8", "-6", "0", "2", "4"}});
  // The step is written with a sign. Counted from -7, the values -2 and 3 lie on a step and 4 does
  // not; -12 would, but it is below the minimum.
  cases.push_back({"i4", "-7", "", "+5", {}, {"-7", "-2", "3", "4", "-12"}});
  cases.push_back({"i4", " -7 ", " 7 ", "5", {}, {"-7", "-2", "3", "8", "-8"}});
  cases.push_back({"ui4", "0", "100", "-5", {}, {"3", "101"}});
  // A step of zero must not lead to a division by zero on either side.
  cases.push_back({"ui4", "0", "100", "0", {}, {"3"}});
  cases.push_back({"ui4", "0", "100", "1", {}, {"3", "101"}});
  // None of the three texts is an integer, so this compares how both sides treat limits they
  // cannot read.
  cases.push_back({"ui4", "abc", "1.5", "x", {}, {"3", "101", "4294967295"}});
  cases.push_back({"ui8", "99999999999999999999", "", "", {}, {"0", "18446744073709551615"}});
  // The minimum is 2^64 - 2, with one value just below it and one just above. As doubles all three
  // round to 2^64, so a page that compared them as Numbers could not tell them apart.
  cases.push_back({"ui8",
                   "18446744073709551614",
                   "",
                   "",
                   {},
                   {"18446744073709551613", "18446744073709551615"}});
  // Limits in exponent form: -1e3 is -1000 and 2.5E1 is 25, each tried exactly and slightly
  // outside.
  cases.push_back({"r4", "-1e3", "2.5E1", "", {}, {"-1000", "-1000.5", "25", "25.01", " 0 "}});
  cases.push_back({"r8", "x", "", "", {}, {"-1e300"}});
  cases.push_back({"r8", "", "10", "0.5", {}, {"0.25", "10.5"}});
  cases.push_back({"fixed.14.4", "-1.5", "1.5", "", {}, {"-1.5", "-1.5001", "1.5000", "2"}});
  // The four values are the same number in different spellings, which shows whether the list is
  // compared as text or as numbers.
  cases.push_back({"ui1", "", "", "", {"1", "2"}, {"1", " 1", "+1", "01"}});
  cases.push_back({"boolean", "", "", "", {"0", "1"}, {"0", "true", "x"}});
  cases.push_back({"date", "", "", "", {"2024-01-01"}, {"2024-01-01", "2024-01-02", "x"}});
  // From -10 in steps of 5, the values -5, 0 and 10 fit and -4 and 3 do not. 15 would lie on a
  // step but is above the maximum.
  cases.push_back({"i4", "-10", "10", "5", {}, {"-10", "-5", "-4", "0", "3", "10", "15"}});
  cases.push_back({"ui2", "10", "", "", {}, {"9", "10", "65535"}});
  cases.push_back({"ui2", "", "10", "", {}, {"9", "10", "11"}});
  cases.push_back({"ui1", "", "", "10", {}, {"9", "10"}});
  cases.push_back({"r8", "0.5", "1.5", "", {}, {"0.4", "0.5", "1.5", "1.6"}});
  cases.push_back({"string", "", "", "", {"Normal", "Eco"}, {"Normal", "eco", "", "Eco"}});
  std::vector<std::string> many;
  // Fourteen entries make a long list, so any wording that depends on its length has to agree as
  // well.
  for (int i = 0; i < 14; ++i) many.push_back("V" + std::to_string(i));
  cases.push_back({"string", "", "", "", many, {"V1", "X"}});
  // 3 is within the range but not in the list, and 11 fails both, so its message shows which check
  // comes first.
  cases.push_back({"ui1", "0", "10", "", {"1", "2"}, {"1", "3", "11"}});

  // The inputs and the expected messages are filled in the same order and paired by index later.
  nlohmann::json in = nlohmann::json::array();
  std::vector<std::string> expected;
  for (const Case &c : cases) {
    StateVariable v;
    v.name = "V";
    v.data_type = c.type;
    v.allowed_values = c.allowed;
    // Any one of the three texts is enough to make a range; dereferencing the pointer looks at the
    // first character, which is zero for empty text.
    v.has_range = *c.min || *c.max || *c.step;
    if (*c.min) v.minimum = c.min;
    if (*c.max) v.maximum = c.max;
    if (*c.step) v.step = c.step;
    for (const std::string &value : c.values) {
      nlohmann::json j;
      // The same variable in the form the page works with: range is null when there is none, and a
      // missing limit within a range is passed as empty text.
      j["variable"] = {
          {"data_type", c.type},
          {"allowed_values", c.allowed},
          {"range", v.has_range
                        ? nlohmann::json{{"minimum", c.min}, {"maximum", c.max}, {"step", c.step}}
                        : nlohmann::json(nullptr)}};
      j["value"] = value;
      in.push_back(j);
      // The expectation comes from CheckValue itself, so the test shows that the two sides agree,
      // not that a message is right. A changed rule or wording has to be changed in both places.
      expected.push_back(CheckValue(v, value));
    }
  }
  char dir[] = "/tmp/korvane-web-checks-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string cases_file = std::string(dir) + "/cases.json";
  const std::string script = std::string(dir) + "/run.js";
  const std::string out_file = std::string(dir) + "/out.json";
  // dump throws on text that is not valid UTF-8, so values added to the lists above must be valid.
  // The temporary stream closes at once, and node finds a complete file.
  std::ofstream(cases_file) << in.dump();
  // The script loads checks.js into a bare context without require or other node facilities.
  // globalThis is pointed at the context itself, so that what the file attaches there can be
  // reached as ctx.KorvaneChecks. map keeps the order of the cases.
  std::ofstream(script)
      << "const fs = require('fs'), vm = require('vm');\n"
         "const ctx = { globalThis: {} }; ctx.globalThis = ctx;\n"
         "vm.runInNewContext(fs.readFileSync(process.argv[2], 'utf8'), ctx);\n"
         "const cases = JSON.parse(fs.readFileSync(process.argv[3], 'utf8'));\n"
         "const out = cases.map((c) => ctx.KorvaneChecks.checkValue(c.variable, c.value));\n"
         "fs.writeFileSync(process.argv[4], JSON.stringify(out));\n";
  // The three paths become argv[2], argv[3] and argv[4] in the script; the first two entries are
  // node and the script itself.
  const std::string command = "node " + script + " " + source + "/tools/korvane/web/checks.js " +
                              cases_file + " " + out_file;
  // A missing checks.js or an exception in it makes node exit with a status other than 0, and
  // there would be no usable output to read.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream outStream(out_file);
  const nlohmann::json out = nlohmann::json::parse(outStream);
  // Must hold before the loop, which indexes out by the positions of expected.
  ASSERT_EQ(out.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    // An undefined result becomes null in the JSON array, so it keeps its place and is caught here
    // instead of shifting the later answers.
    ASSERT_TRUE(out[i].is_string()) << "the page leaves " << in[i].dump() << " to the server";
    // The texts must be identical, not merely agree on whether the value is accepted. On failure
    // the whole input is printed.
    EXPECT_EQ(out[i].get<std::string>(), expected[i]) << in[i].dump();
  }
  std::remove(cases_file.c_str());
  std::remove(script.c_str());
  std::remove(out_file.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace korvane_cli
