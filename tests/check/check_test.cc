// korvane check: its rule helpers as units, and the program against the
// scripted device (scripted_device.py) with one fault per case, and
// against the library's example devices, each in a private network
// namespace.
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include "check_gena_server.h"
#include "check_http.h"
#include "check_ssdp.h"
#include "check_values.h"
#include "common/child_process.h"
#include "common/private_network.h"
#include "korvane_process.h"

namespace korvane_cli_test {
namespace {

using korvane_cli::check::ServerProblem;
using korvane_cli::check::TypeProblem;

// Sends the rows through TypeProblem, which returns an empty string for a text the type accepts
// and a reason otherwise. Several rows sit on a limit: ui1 takes 255 but not 256, and 2147483648
// is one past the largest i4. The char row "\xc3\xa9" is one character in two UTF-8 bytes, so a
// char is measured in characters, not bytes.
TEST(CheckValues, DataTypesAcceptTheirTextsAndRefuseOthers) {
  const struct {
    const char *type;
    const char *value;
    bool ok;
  } cases[] = {
      {"ui1", "255", true},
      {"ui1", "256", false},
      {"ui1", "-1", false},
      {"i2", "-32768", true},
      {"i4", "2147483648", false},
      {"boolean", "yes", true},
      {"boolean", "on", false},
      {"r8", "1.5e3", true},
      {"r8", "nan", false},
      {"char", "\xc3\xa9", true},
      {"char", "ab", false},
      {"date", "2026-12-24", true},
      {"date", "2026-1-2", false},
      {"dateTime", "2026-12-24T16:03:50", true},
      {"dateTime.tz", "2026-12-24T16:03:50+01:00", true},
      {"time", "16:03", false},
      {"bin.hex", "0aF1", true},
      {"bin.hex", "0aF", false},
      {"bin.base64", "QUJD", true},
      {"uuid", "4c0e8b1a-6f2d-4d6e-9a31-6b6f7276616e", true},
      {"uuid", "4c0e", false},
      {"uri", "http://x/", true},
      {"uri", "no scheme", false},
      {"string", "", true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.ok, TypeProblem(c.type, c.value).empty()) << c.type << " " << c.value;
  // This asks about the type name itself, not about a value: "integer" reads like a type but is
  // not one of the UPnP names.
  EXPECT_TRUE(korvane_cli::check::IsUpnpDataType("fixed.14.4"));
  EXPECT_FALSE(korvane_cli::check::IsUpnpDataType("integer"));
}

// An empty result means the header is acceptable. The accepted forms have three product tokens
// with UPnP in the middle, parted by blanks or by commas. The refused ones lack the UPnP token,
// have one token too few on either side of it, or are empty.
TEST(CheckSsdp, ServerHeaderForms) {
  EXPECT_EQ("", ServerProblem("Linux/6.1 UPnP/1.0 GUPnP/1.6.6"));
  EXPECT_EQ("", ServerProblem("Linux/6.1, UPnP/1.0, Korvane/1.6.17"));
  EXPECT_NE("", ServerProblem("Linux/6.1 Scripted/1.0"));
  EXPECT_NE("", ServerProblem("UPnP/1.0 Scripted/1.0"));
  EXPECT_NE("", ServerProblem("Linux/6.1 UPnP/1.0"));
  EXPECT_NE("", ServerProblem(""));
}

// ParseHttpAnswer gets the method and the raw bytes of an answer. It keeps two outcomes apart:
// ok() is false when the answer cannot be read at all, while deviations in a readable answer are
// recorded in faults or short_body and leave ok() true.
TEST(CheckHttp, AnswersAreReadAsTheyCame) {
  using korvane_cli::check::ParseHttpAnswer;
  auto a = ParseHttpAnswer(
      "GET", "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 5\r\nCONTENT-TYPE: text/xml\r\n\r\n<a/>x");
  EXPECT_TRUE(a.ok()) << a.error;
  EXPECT_EQ(200, a.status);
  EXPECT_EQ("<a/>x", a.body);
  EXPECT_TRUE(a.closed);
  EXPECT_TRUE(a.faults.empty());
  EXPECT_EQ("text/xml", a.Header("content-type"));

  // Nine bytes are announced and five arrive. The answer stays readable and short_body is set, so
  // a wrong length is not mistaken for a failed request.
  a = ParseHttpAnswer("GET", "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 9\r\n\r\nshort");
  EXPECT_TRUE(a.ok());
  EXPECT_TRUE(a.short_body);

  // The chunks of 3 and 2 bytes are joined to "abcde"; the size lines and the closing zero chunk
  // must not show up in the body.
  a = ParseHttpAnswer("GET",
                      "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: chunked\r\n\r\n"
                      "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  EXPECT_TRUE(a.ok()) << a.error;
  EXPECT_EQ("abcde", a.body);

  // Four lines end in a bare LF here, yet that deviation is counted once, which is why the total
  // is 2 and not 5.
  a = ParseHttpAnswer("GET", "HTTP/1.1 200 OK\nCONTENT-LENGTH: 0\nbad line\n\n");
  EXPECT_TRUE(a.ok());
  EXPECT_EQ(2u, a.faults.size());  // bare LF, and a header line without a colon

  // A status that is not a number and an empty answer are both beyond reading, unlike the
  // deviations above.
  a = ParseHttpAnswer("GET", "HTTP/1.1 2xx OK\r\n\r\n");
  EXPECT_FALSE(a.ok());
  a = ParseHttpAnswer("GET", "");
  EXPECT_FALSE(a.ok());
}

TEST(CheckHttp, UrlsAndNotifications) {
  using korvane_cli::check::ParseHttpUrl;
  // The query belongs to the request path and is kept; the fragment is dropped, since HTTP does
  // not send it. Below, https is refused, and so is port 99999, which is above 65535.
  auto u = ParseHttpUrl("http://127.0.0.1:8200/rootDesc.xml?x#frag");
  ASSERT_TRUE(u.ok);
  EXPECT_EQ("127.0.0.1", u.host);
  EXPECT_EQ(8200, u.port);
  EXPECT_EQ("/rootDesc.xml?x", u.path);
  EXPECT_FALSE(ParseHttpUrl("https://x/").ok);
  EXPECT_FALSE(ParseHttpUrl("http://x:99999/").ok);

  // TakeNotification removes one complete message from the front of a receive buffer. With 2 of
  // the 4 body bytes there it returns false and must leave the buffer alone, because the next call
  // needs those same bytes. Once "cd" has come the message is taken, and the "NOTIFY" behind it
  // stays as the start of the next one.
  std::string buffer = "NOTIFY /e HTTP/1.1\r\nSID: uuid:1\r\nCONTENT-LENGTH: 4\r\n\r\nab";
  korvane_cli::check::Notification n;
  bool close = false;
  EXPECT_FALSE(korvane_cli::check::TakeNotification(buffer, &n, &close));
  buffer += "cdNOTIFY";
  ASSERT_TRUE(korvane_cli::check::TakeNotification(buffer, &n, &close));
  EXPECT_EQ("/e", n.path);
  EXPECT_EQ("uuid:1", n.Header("sid"));
  EXPECT_EQ("abcd", n.body);
  EXPECT_EQ("NOTIFY", buffer);
}

TEST(CheckSsdp, DatagramsAndUsns) {
  korvane_cli::check::SsdpMessage m;
  ASSERT_TRUE(korvane_cli::check::ParseSsdp(
      "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nUSN: uuid:a::upnp:rootdevice\r\nEXT:\r\n\r\n",
      &m));
  EXPECT_EQ("upnp:rootdevice", m.Header("st"));
  // EXT is sent without a value, so its presence has to be asked for with HasHeader rather than by
  // looking at the text.
  EXPECT_TRUE(m.HasHeader("EXT"));
  korvane_cli::check::DeviceModel model;
  model.root.udn = "uuid:a";
  model.root.device_type = "urn:schemas-upnp-org:device:BinaryLight:1";
  korvane_cli::check::CheckService s;
  s.service_type = "urn:schemas-upnp-org:service:SwitchPower:1";
  model.root.services.push_back(s);
  // With no embedded device (d = 0) and one service (k = 1) this is 3 + 0 + 1 = 4:
  // upnp:rootdevice, the UDN, the device type and the service type.
  EXPECT_EQ(4u, korvane_cli::check::ExpectedTargets(model).size());  // 3 + 2d + k
  using korvane_cli::check::UsnProblem;
  // The arguments are the model, the search target and the USN. A UDN target expects the bare UDN,
  // the others UDN::target. The two refusals are a UDN that is not the model's and a service type
  // the model does not have.
  EXPECT_EQ("", UsnProblem(model, "upnp:rootdevice", "uuid:a::upnp:rootdevice"));
  EXPECT_EQ("", UsnProblem(model, "uuid:a", "uuid:a"));
  EXPECT_EQ("", UsnProblem(model, s.service_type, "uuid:a::" + s.service_type));
  EXPECT_NE("", UsnProblem(model, s.service_type, "uuid:b::" + s.service_type));
  EXPECT_NE("", UsnProblem(model, "urn:schemas-upnp-org:service:Other:1", "uuid:a"));
}

// One finished run of the program with its JSON output sorted by kind. The summary stays null when
// no summary object was printed, so tests look at it before they trust an empty Failing(): a run
// that broke off early may have no failures to show either.
struct CheckRun {
  Finished finished;
  std::vector<nlohmann::json> rules;
  nlohmann::json summary;

  // A rule can be reported several times in one run; the set folds these into one id, so tests
  // compare which rules failed and not how often.
  std::set<std::string> Failing() const {
    std::set<std::string> ids;
    for (const auto &r : rules)
      if (r["status"] == "fail") ids.insert(r["id"].get<std::string>());
    return ids;
  }
  // The whole JSON objects of the failing rules, one per line, for assertion messages.
  std::string Failures() const {
    std::string out;
    for (const auto &r : rules)
      if (r["status"] == "fail") out += r.dump() + "\n";
    return out;
  }
};

// The url is handed on as the DEVICE argument unchanged, so a friendly name or a UDN works too.
// Objects of kinds other than rule and summary are ignored.
CheckRun RunCheck(const std::string &url, const std::vector<std::string> &extra,
                  const std::string &logs) {
  std::vector<std::string> args = {"check", "--json", url};
  args.insert(args.end(), extra.begin(), extra.end());
  CheckRun run;
  run.finished = RunKorvane(args, logs);
  for (const auto &o : run.finished.Json()) {
    if (o["kind"] == "rule") run.rules.push_back(o);
    if (o["kind"] == "summary") run.summary = o;
  }
  return run;
}

struct FaultCase {
  // Passed to the script as --fault and also used for the test's name.
  const char *fault;
  const char *rule;  // the rule that must fail; nullptr: none may
};

// GoogleTest prints a parameter through this operator; without it a failure would show the bytes
// of the struct. It has to stay in the struct's namespace to be found.
std::ostream &operator<<(std::ostream &os, const FaultCase &c) { return os << c.fault; }

// Starts a device of its own for each fault, so no state carries over between cases. There is no
// TearDown: the destructor of device_ ends the script.
class CheckScriptedDevice : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    KORVANE_REQUIRE_PRIVATE_NETWORK();
    // A skip or a failed ASSERT in SetUp keeps the test body from running, so the body can rely on
    // url_ being set.
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    logs_ = MakeTempDir("logs");
    ASSERT_TRUE(device_.Start(
        {"/usr/bin/python3", KORVANE_CHECK_SCRIPTED_DEVICE, "--fault", GetParam().fault}))
        << device_.error();
    std::string line;
    // Waiting for this line does two jobs: the check does not start before the device is ready,
    // and the line brings the URL. "ready " is six characters, hence substr(6).
    ASSERT_TRUE(device_.WaitForPrefix("ready ", &line)) << device_.transcript();
    url_ = line.substr(6);
  }

  korvane_test::ChildProcess device_;
  std::string logs_;
  std::string url_;
};

// A case with a rule expects exit status 1, that rule among the failures and no failure outside
// its area. The case without a rule expects no failure at all and takes the early return.
TEST_P(CheckScriptedDevice, FlagsTheFaultInItsAreaAndNothingElse) {
  const FaultCase &c = GetParam();
  // The device without a fault is also changed by --invasive (an event).
  const CheckRun run = RunCheck(
      url_, c.rule == nullptr ? std::vector<std::string>{"--invasive"} : std::vector<std::string>{},
      logs_);
  ASSERT_FALSE(run.summary.is_null()) << run.finished.out << run.finished.err;
  ASSERT_FALSE(run.rules.empty());
  for (const auto &r : run.rules) {
    // The extra character takes in the dot: area "scpd" compares the first five characters,
    // "scpd.", so an area that is merely the beginning of another one does not match.
    EXPECT_EQ(r["id"].get<std::string>().substr(0, r["area"].get<std::string>().size() + 1),
              r["area"].get<std::string>() + ".")
        << r.dump();
    EXPECT_NE("?", r["clause"]) << r.dump();  // every rule is in the catalogue
  }
  const std::set<std::string> failing = run.Failing();
  if (c.rule == nullptr) {
    EXPECT_EQ(0, run.finished.status) << run.Failures();
    EXPECT_TRUE(failing.empty()) << run.Failures();
    // The program's own count has to agree with the rules gathered from its output.
    EXPECT_EQ(0, run.summary["fail"]);
    // Every area was examined; the alive rounds and later events came.
    std::set<std::string> passed;
    // Absence of failures is not enough here, since a rule that could not be examined does not
    // fail either. The ids below must therefore have been reported as passed.
    for (const auto &r : run.rules)
      if (r["status"] == "pass") passed.insert(r["id"].get<std::string>());
    for (const char *id : {"ssdp.alive-count", "gena.seq-increment", "soap.invasive-call",
                           "http.connection-close", "scpd.default-value", "description.udn"})
      EXPECT_EQ(1u, passed.count(id)) << id << "\n" << run.finished.out;
    return;
  }
  EXPECT_EQ(1, run.finished.status) << run.finished.out;
  EXPECT_EQ(1u, failing.count(c.rule)) << c.rule << " did not fail:\n" << run.finished.out;
  // The area is the text before the dot: "gena.initial-seq" gives "gena". Further failures within
  // that area are tolerated, as one fault may upset neighbouring rules; a failure in another area
  // is not.
  const std::string area = std::string(c.rule).substr(0, std::string(c.rule).find('.'));
  for (const std::string &id : failing)
    EXPECT_EQ(area, id.substr(0, id.find('.'))) << id << " failed too:\n" << run.Failures();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CheckScriptedDevice,
    ::testing::Values(FaultCase{"none", nullptr}, FaultCase{"udn-no-uuid", "description.udn"},
                      FaultCase{"no-model-name", "description.model-name"},
                      FaultCase{"unknown-datatype", "scpd.data-type"},
                      FaultCase{"dangling-related", "scpd.related-variable"},
                      FaultCase{"wrong-namespace", "soap.response"},
                      FaultCase{"accepts-invalid-args", "soap.invalid-arguments"},
                      FaultCase{"no-initial-event", "gena.initial-event"},
                      FaultCase{"seq-starts-at-1", "gena.initial-seq"},
                      FaultCase{"subscribe-no-sid", "gena.subscribe"},
                      FaultCase{"st-differs", "ssdp.st-echoed"},
                      FaultCase{"server-no-upnp", "ssdp.server-form"},
                      FaultCase{"no-connection-close", "http.connection-close"},
                      FaultCase{"content-length-wrong", "http.content-length"}),
    [](const ::testing::TestParamInfo<FaultCase> &info) {
      // GoogleTest allows letters, digits and underscores in these names, so "seq-starts-at-1"
      // becomes "seq_starts_at_1". Two faults that differ merely in '-' and '_' would collide.
      std::string name = info.param.fault;
      for (char &ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

// All the runs against the device share one process whose single fault lies in the description
// area. That makes the exit status tell whether the area was examined: 0 for runs restricted to
// other areas, 1 for those that include description.
TEST(CheckScriptedDeviceOptions, OnlyTextAndUsage) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
  const std::string logs = MakeTempDir("logs");
  korvane_test::ChildProcess device;
  ASSERT_TRUE(device.Start(
      {"/usr/bin/python3", KORVANE_CHECK_SCRIPTED_DEVICE, "--fault", "no-model-name"}));
  std::string line;
  ASSERT_TRUE(device.WaitForPrefix("ready ", &line)) << device.transcript();
  const std::string url = line.substr(6);

  // --only: only those areas are reported.
  CheckRun run = RunCheck(url, {"--only", "scpd,soap"}, logs);
  // The device is still faulty; the status is 0 because an area left out must not influence it.
  EXPECT_EQ(0, run.finished.status) << run.finished.out;
  for (const auto &r : run.rules)
    EXPECT_TRUE(r["area"] == "scpd" || r["area"] == "soap") << r.dump();
  run = RunCheck(url, {"--only", "description"}, logs);
  EXPECT_EQ(1, run.finished.status);
  EXPECT_EQ(std::set<std::string>{"description.model-name"}, run.Failing());

  // Text: one line per rule under its area, then the summary.
  const Finished text = RunKorvane({"check", url, "--only", "description"}, logs);
  EXPECT_EQ(1, text.status);
  // rfind with position 0 matches at the very start or not at all, so the area heading must be the
  // first output.
  EXPECT_EQ(0u, text.out.rfind("description\n", 0)) << text.out;
  const size_t fail = text.out.find("\n  FAIL  description.model-name ");
  // This has to be an ASSERT: the search below starts at this position, so the detail text found
  // comes after the FAIL line and not from earlier output.
  ASSERT_NE(std::string::npos, fail) << text.out;
  EXPECT_NE(std::string::npos,
            text.out.find("  expected modelName, found none  [device uuid:", fail))
      << text.out;
  EXPECT_NE(std::string::npos, text.out.find("\nFAIL: ")) << text.out;

  // DEVICE by friendly name and by UDN, as for the other commands.
  run = RunCheck("scripted light", {"--only", "scpd"}, logs);
  EXPECT_EQ(0, run.finished.status) << run.finished.out << run.finished.err;
  // The same location as the URL shows that the name led to this device.
  EXPECT_EQ(url, run.summary["location"]);
  run = RunCheck("uuid:6b6f7276-616e-4368-6563-6b4465766963", {"--only", "gena"}, logs);
  EXPECT_EQ(0, run.finished.status) << run.finished.out << run.finished.err;
  EXPECT_EQ(url, run.summary["location"]);

  // --html writes the page as well.
  const std::string page = MakeTempDir("html") + "/report.html";
  // Writing the page does not change the exit status. The fresh directory ensures that the page
  // read below comes from this run.
  EXPECT_EQ(1, RunKorvane({"check", url, "--only", "description", "--html", page}, logs).status);
  std::ifstream in(page);
  const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(0u, html.rfind("<!DOCTYPE html>", 0));
  EXPECT_NE(std::string::npos, html.find("description.model-name"));

  // A device that does not answer cannot be examined: exit 1.
  run = RunCheck("http://127.0.0.1:1/description.xml", {}, logs);
  // The failed fetch is reported as a rule of its own, so the caller still gets a result to read
  // and status 1, not the status 2 of a usage error.
  EXPECT_EQ(1, run.finished.status);
  EXPECT_EQ(std::set<std::string>{"description.fetch"}, run.Failing());

  // Usage errors exit 2 and send nothing.
  EXPECT_EQ(2, RunKorvane({"check", url, "--only", "nosuch"}, logs).status);
  // DEVICE is required; leaving it out is a usage error as well.
  EXPECT_EQ(2, RunKorvane({"check"}, logs).status);
}

// The library's own examples pass every rule.
struct ExampleCase {
  // A file name in the examples directory of the test build, and the test's name too, so it must
  // keep to letters, digits and underscores.
  const char *program;
  const char *ready;  // the text of the line that gives the description URL
};

std::ostream &operator<<(std::ostream &os, const ExampleCase &c) { return os << c.program; }

class CheckExample : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(CheckExample, PassesEveryRule) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  const std::string program =
      std::string(KORVANE_TEST_BINARY_DIR) + "/examples/" + GetParam().program;
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
  const std::string logs = MakeTempDir("logs");
  // A short max-age makes the library repeat its advertisements while the
  // check listens (the alive rules).
  KorvaneProcess device({"--ip", "127.0.0.1", "--max-age", "4"}, logs, MakeTempDir("device"),
                        program);
  std::string url;
  // The predicate sees the output line by line and stores the URL as a side effect when it accepts
  // one. Both the marker text and a loopback URL must be in the same line.
  ASSERT_TRUE(device.WaitForLine([&](const std::string &l) {
    const size_t at = l.find("http://127.0.0.1:");
    if (l.find(GetParam().ready) == std::string::npos || at == std::string::npos) return false;
    // The URL ends at the next blank. When it is the last thing on the line, find returns npos and
    // the huge count makes substr take the rest of the line.
    url = l.substr(at, l.find(' ', at) - at);
    return true;
  })) << device.out();
  // The binary light prints its URL before it is ready.
  if (std::string(GetParam().program) == "binary_light") {
    ASSERT_TRUE(device.WaitForLine(
        [](const std::string &l) { return l.find("; ready") != std::string::npos; }));
  }
  const CheckRun run = RunCheck(url, {"--invasive"}, logs);
  EXPECT_EQ(0, run.finished.status) << run.Failures() << run.finished.err;
  EXPECT_TRUE(run.Failing().empty()) << run.Failures();
  ASSERT_FALSE(run.summary.is_null()) << run.finished.out;
  // A lower bound on passes, so that a run in which most rules were skipped does not count as a
  // success.
  EXPECT_GT(run.summary["pass"].get<int>(), 60) << run.finished.out;
  // Ends the example and waits for it before the test returns, so it does not run on beside the
  // next case.
  device.Signal(SIGTERM);
  device.Wait();
}

INSTANTIATE_TEST_SUITE_P(Examples, CheckExample,
                         ::testing::Values(ExampleCase{"binary_light", "description at "},
                                           ExampleCase{"dimmable_light", " ready "},
                                           ExampleCase{"cpp_binary_light", ": ready "}),
                         [](const ::testing::TestParamInfo<ExampleCase> &info) {
                           return std::string(info.param.program);
                         });

}  // namespace
}  // namespace korvane_cli_test
