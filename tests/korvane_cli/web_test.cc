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

HttpRequest Parse(const std::string &head, bool *ok) {
  HttpRequest r;
  *ok = ParseRequestHead(head, &r);
  return r;
}

TEST(WebHttp, ReadsTheRequestHead) {
  bool ok = false;
  const HttpRequest r = Parse(
      "GET /api/device?udn=uuid%3Aabc&x=a+b&flag HTTP/1.1\r\n"
      "Host: 127.0.0.1:8270\r\nCOOKIE: a=1; korvane_token=t0k\r\nX-Two: 1\r\nx-two: 2\r\n\r\n",
      &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/api/device");
  EXPECT_EQ(r.Param("udn"), "uuid:abc");
  EXPECT_EQ(r.Param("x"), "a b");
  EXPECT_EQ(r.query.count("flag"), 1u);
  EXPECT_EQ(r.Header("host"), "127.0.0.1:8270");
  EXPECT_EQ(r.Cookie("korvane_token"), "t0k");
  EXPECT_EQ(r.Cookie("a"), "1");
  EXPECT_EQ(r.Cookie("korvane"), "");
  EXPECT_EQ(r.Header("x-two"), "1, 2");
}

TEST(WebHttp, RefusesMalformedHeads) {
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
    EXPECT_FALSE(ok) << head;
  }
}

TEST(WebHttp, PercentDecoding) {
  EXPECT_EQ(PercentDecode("a%20b%2fc", false), "a b/c");
  EXPECT_EQ(PercentDecode("a+b", false), "a+b");
  EXPECT_EQ(PercentDecode("a+b", true), "a b");
  EXPECT_EQ(PercentDecode("%zz%4", false), "%zz%4");  // not escapes: kept
  EXPECT_EQ(PercentDecode("%", false), "%");
  EXPECT_EQ(PercentDecode("%41", false), "A");
}

TEST(WebGuard, TokensAreRandom128Bits) {
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    const std::string t = NewAccessToken();
    ASSERT_EQ(t.size(), 32u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 16u);
}

struct GuardCase {
  const char *what;
  std::string head;
  bool allowed;
};

TEST(WebGuard, TokenHostAndOrigin) {
  const std::string token = "00112233445566778899aabbccddeeff";
  const WebGuard guard(token, "192.0.2.7", 8270);
  const std::string q = "?token=" + token;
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
    const HttpRequest r = Parse(c.head + "\r\n", &ok);
    ASSERT_TRUE(ok) << c.what;
    EXPECT_EQ(guard.Refusal(r).empty(), c.allowed) << c.what << ": " << guard.Refusal(r);
  }
  EXPECT_EQ(guard.CookieHeader().find("korvane_token_8270=" + token + ";"), 0u);
  EXPECT_NE(guard.CookieHeader().find("HttpOnly"), std::string::npos);
  EXPECT_NE(guard.CookieHeader().find("SameSite=Strict"), std::string::npos);
}

TEST(WebCheck, OnlyPlainHttpUrlsGoToTheChecker) {
  EXPECT_TRUE(CheckableUrl("http://192.0.2.1:49152/description.xml"));
  EXPECT_FALSE(CheckableUrl("https://192.0.2.1/d.xml"));
  EXPECT_FALSE(CheckableUrl("--help"));
  EXPECT_FALSE(CheckableUrl("http://a/ b"));
  EXPECT_FALSE(CheckableUrl("http://a/\nb"));
  EXPECT_FALSE(CheckableUrl("file:///etc/passwd"));
  EXPECT_FALSE(CheckableUrl("http://" + std::string(3000, 'a')));
}

// The checker runs as "PROGRAM check --json URL" (no shell, the log
// directory in the environment); its JSON lines come back as objects, any
// other line as text, with its exit status.
TEST(WebCheck, RunsTheCheckerWithFixedArguments) {
  char dir[] = "/tmp/korvane-web-check-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string program = std::string(dir) + "/checker";
  const std::string seen = std::string(dir) + "/seen";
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
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  // Shell characters reach the checker as they are: no shell is involved.
  const std::string url = "http://127.0.0.1:49152/description.xml;$(id)`id`'";
  const Json r = RunCheck(url, "/tmp/logs here", program);
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["exit_code"], 1);
  ASSERT_EQ(r["lines"].size(), 2u) << r.dump();
  EXPECT_EQ(r["lines"][0]["status"], "pass");
  EXPECT_EQ(r["lines"][1]["kind"], "summary");
  ASSERT_EQ(r["text"].size(), 1u);
  EXPECT_EQ(r["text"][0], "not json");
  std::ifstream in(seen);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "check|--json|" + url + "|log=/tmp/logs here\n");

  const Json refused = RunCheck("-x", "", program);
  EXPECT_FALSE(refused["ok"].get<bool>());
  const Json missing = RunCheck("http://127.0.0.1/d.xml", "", std::string(dir) + "/none");
  EXPECT_FALSE(missing["ok"].get<bool>());
  std::remove(program.c_str());
  std::remove(seen.c_str());
  rmdir(dir);
}

// The page's checks (checks.js, in node) give the tool's messages, case by
// case: every data type the page checks, ranges with steps, allowed lists.
TEST(WebChecks, ThePageGivesTheToolsMessages) {
  const char *source = std::getenv("KORVANE_SOURCE_DIR");
  if (source == nullptr) GTEST_SKIP() << "KORVANE_SOURCE_DIR is not set";
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no node";
  struct Case {
    const char *type;
    const char *min, *max, *step;
    std::vector<std::string> allowed;
    std::vector<std::string> values;
  };
  const std::vector<std::string> ints = {"0",
                                         "1",
                                         "-1",
                                         "+1",
                                         "255",
                                         "256",
                                         "65536",
                                         "",
                                         " 1",
                                         "1.0",
                                         "1e3",
                                         "abc",
                                         "007",
                                         "-0",
                                         "18446744073709551615",
                                         "18446744073709551616",
                                         "-9223372036854775808",
                                         "-9223372036854775809",
                                         "99999999999999999999999999"};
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
                                             "-1e309"};
  const std::vector<std::string> others = {"0", "1", "true", "FALSE", "Yes", "no",  "maybe",
                                           "",  "x", "xy",   "é",     "日",  "a\tb"};
  std::vector<Case> cases;
  for (const char *t : {"ui1", "ui2", "ui4", "ui8", "i1", "i2", "i4", "i8", "int"})
    cases.push_back({t, "", "", "", {}, ints});
  for (const char *t : {"r4", "r8", "number", "float", "fixed.14.4"})
    cases.push_back({t, "", "", "", {}, decimals});
  for (const char *t : {"boolean", "char", "string", "Boolean"})
    cases.push_back({t, "", "", "", {}, others});
  cases.push_back({"ui1", "0", "100", "", {}, {"0", "100", "101", "50", "-1"}});
  cases.push_back({"i4", "-10", "10", "5", {}, {"-10", "-5", "-4", "0", "3", "10", "15"}});
  cases.push_back({"ui2", "10", "", "", {}, {"9", "10", "65535"}});
  cases.push_back({"ui2", "", "10", "", {}, {"9", "10", "11"}});
  cases.push_back({"ui1", "", "", "10", {}, {"9", "10"}});
  cases.push_back({"r8", "0.5", "1.5", "", {}, {"0.4", "0.5", "1.5", "1.6"}});
  cases.push_back({"string", "", "", "", {"Normal", "Eco"}, {"Normal", "eco", "", "Eco"}});
  std::vector<std::string> many;
  for (int i = 0; i < 14; ++i) many.push_back("V" + std::to_string(i));
  cases.push_back({"string", "", "", "", many, {"V1", "X"}});
  cases.push_back({"ui1", "0", "10", "", {"1", "2"}, {"1", "3", "11"}});

  nlohmann::json in = nlohmann::json::array();
  std::vector<std::string> expected;
  for (const Case &c : cases) {
    StateVariable v;
    v.name = "V";
    v.data_type = c.type;
    v.allowed_values = c.allowed;
    v.has_range = *c.min || *c.max || *c.step;
    if (*c.min) v.minimum = c.min;
    if (*c.max) v.maximum = c.max;
    if (*c.step) v.step = c.step;
    for (const std::string &value : c.values) {
      nlohmann::json j;
      j["variable"] = {
          {"data_type", c.type},
          {"allowed_values", c.allowed},
          {"range", v.has_range
                        ? nlohmann::json{{"minimum", c.min}, {"maximum", c.max}, {"step", c.step}}
                        : nlohmann::json(nullptr)}};
      j["value"] = value;
      in.push_back(j);
      expected.push_back(CheckValue(v, value));
    }
  }
  char dir[] = "/tmp/korvane-web-checks-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string cases_file = std::string(dir) + "/cases.json";
  const std::string script = std::string(dir) + "/run.js";
  const std::string out_file = std::string(dir) + "/out.json";
  std::ofstream(cases_file) << in.dump();
  std::ofstream(script)
      << "const fs = require('fs'), vm = require('vm');\n"
         "const ctx = { globalThis: {} }; ctx.globalThis = ctx;\n"
         "vm.runInNewContext(fs.readFileSync(process.argv[2], 'utf8'), ctx);\n"
         "const cases = JSON.parse(fs.readFileSync(process.argv[3], 'utf8'));\n"
         "const out = cases.map((c) => ctx.KorvaneChecks.checkValue(c.variable, c.value));\n"
         "fs.writeFileSync(process.argv[4], JSON.stringify(out));\n";
  const std::string command = "node " + script + " " + source + "/tools/korvane/web/checks.js " +
                              cases_file + " " + out_file;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream outStream(out_file);
  const nlohmann::json out = nlohmann::json::parse(outStream);
  ASSERT_EQ(out.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(out[i].is_string()) << "the page leaves " << in[i].dump() << " to the server";
    EXPECT_EQ(out[i].get<std::string>(), expected[i]) << in[i].dump();
  }
  std::remove(cases_file.c_str());
  std::remove(script.c_str());
  std::remove(out_file.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace korvane_cli
