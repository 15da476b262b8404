// korvane as a program: its command line and exit codes, its terminal and
// non-terminal output, where the library's log and printing go, time-outs
// and unreachable or broken devices, and listen against the sample light.
#include <dirent.h>
#include <sys/wait.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/private_network.h"
#include "common/test_programs.h"
#include "korvane_process.h"
#include "output.h"
#include "scripted_server.h"
#include "test_device.h"

namespace korvane_cli_test {
namespace {

// True for whatever stat can reach, links followed. False covers every failure of stat, not just a
// missing path.
bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

using korvane_test::ReadFile;

// Lists names without a leading dot, which also drops the "." and ".." entries. A directory that
// cannot be opened gives the same empty list as one with nothing in it.
std::vector<std::string> Entries(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// The first control character (other than the newline) in text, or -1.
int FirstControl(const std::string &text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Plain char may be signed. Without the cast a UTF-8 byte such as 0xC3 would be negative, fall
    // below 0x20 and be reported as a control character.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Tab and carriage return count as controls: "ab\tc" gives 2. Bytes from 0x80 up pass, so C1
    // controls sent as UTF-8 are not found here and need a check of their own.
    if ((c < 0x20 && c != '\n') || c == 0x7F) return static_cast<int>(i);
  }
  return -1;
}

// Uses TEST rather than the ToolProgram fixture, so these cases run without asking for the private
// network. They end with help, the version or a usage error.
TEST(ToolCommandLine, UsageErrorsExitTwoHelpAndVersionZero) {
  const std::string logs = MakeTempDir("logs");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *text;  // in standard output or standard error
  } cases[] = {
      {{"--version"}, 0, "korvane " KORVANE_CLI_VERSION},
      {{"--help"}, 0, "Subcommands:"},
      {{"call", "--help"}, 0, "DEVICE SERVICE ACTION [NAME=VALUE...]"},
      {{"watch", "--help"}, 0, "--duration"},
      {{}, 2, "A subcommand is required"},
      {{"frobnicate"}, 2, "A subcommand is required"},
      {{"describe"}, 2, "DEVICE is required"},
      {{"call", "http://127.0.0.1:1/d.xml", "S"}, 2, "ACTION is required"},
      {{"search", "--mx", "0"}, 2, "--mx"},
      {{"search", "--bogus"}, 2, "--bogus"},
      {{"get", "--host", "not-an-address", "D", "S", "V"}, 2, "--host"},
      {{"watch", "--duration", "5", "D", "S"}, 2, "--duration"},
      {{"watch", "--count", "-1", "D", "S"}, 2, "--count"},
      {{"web", "--help"}, 0, "--listen"},
      {{"web", "--listen", "0.0.0.0:8270"}, 2, "0.0.0.0 is refused"},
      {{"web", "--listen", "localhost:8270"}, 2, "is not ADDRESS:PORT"},
      {{"web", "--listen", "127.0.0.1"}, 2, "is not ADDRESS:PORT"},
      {{"web", "--listen", "127.0.0.1:65536"}, 2, "the port is not a number"},
  };
  // The checks are EXPECTs, so one failing case does not hide the ones after it. All runs share
  // one log directory.
  for (const Case &c : cases) {
    const Finished f = RunKorvane(c.args, logs);
    // Joined just for the failure messages, to show which command line went wrong.
    std::string args;
    for (const std::string &a : c.args) args += a + " ";
    EXPECT_EQ(c.status, f.status) << args << "\n" << f.out << f.err;
    // Both streams are searched as one text, so a case does not have to say which of them carries
    // its message.
    EXPECT_NE(std::string::npos, (f.out + f.err).find(c.text)) << args << "\n" << f.out << f.err;
  }
}

// Base of the tests that talk to a device. SetUp asks for the private network before anything
// else, and as gtest builds a new fixture object for each test, each gets its own log directory.
class ToolProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVANE_REQUIRE_PRIVATE_NETWORK();
    logs_ = MakeTempDir("logs");
  }
  std::string logs_;
};

// One scripted server plays the good and the broken devices, and each case picks its failure by
// URL. Every run has to end with status 1, one JSON error object on standard output and a readable
// message on standard error.
TEST_F(ToolProgram, UnreachableSilentAndBrokenDevicesExitOne) {
  ScriptedServer server;
  // The smallest service that can be called: Ping has no arguments, so the command line needs no
  // NAME=VALUE.
  const std::string scpd =
      "<?xml version=\"1.0\"?><scpd xmlns=\"urn:schemas-upnp-org:service-1-0\"><actionList>"
      "<action><name>Ping</name></action></actionList><serviceStateTable/></scpd>";
  // The control and event URLs are paths that get no answer below. A call or watch therefore gets
  // through both downloads and stalls at its own POST or SUBSCRIBE, which is the wait under test.
  const std::string description =
      "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
      "<deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType><friendlyName>Silent</"
      "friendlyName>"
      "<UDN>uuid:silent</UDN><serviceList><service>"
      "<serviceType>urn:schemas-upnp-org:service:Ping:1</serviceType>"
      "<serviceId>urn:upnp-org:serviceId:Ping</serviceId><SCPDURL>/scpd.xml</SCPDURL>"
      "<controlURL>/silent</controlURL><eventSubURL>/silent-events</eventSubURL>"
      "</service></serviceList></device></root>";
  server.Answer("/desc.xml", ScriptedServer::Xml(description));
  server.Answer("/scpd.xml", ScriptedServer::Xml(scpd));
  // The Content-Length of 5 matches "hello", so the transfer itself is complete and the reply can
  // be rejected for its content rather than for being cut short.
  server.Answer("/html",
                "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nhello");
  server.Answer("/missing", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  const std::string base = server.base();

  struct Case {
    std::vector<std::string> args;
    // Expected "error" value: network when no connection is made (port 1 of the loopback address),
    // bad-response when a reply came but is no usable description, timeout when the server stays
    // silent.
    const char *kind;
  } cases[] = {
      {{"describe", "http://127.0.0.1:1/desc.xml"}, "network"},
      {{"describe", base + "/html"}, "bad-response"},
      {{"describe", base + "/missing"}, "bad-response"},
      {{"describe", "--timeout", "2", base + "/never"}, "timeout"},
      // The description and SCPD come, the action is never answered: the
      // tool gives up after --timeout and ends.
      {{"call", "--timeout", "2", base + "/desc.xml", "Ping", "Ping"}, "timeout"},
      {{"watch", "--timeout", "2", base + "/desc.xml", "Ping"}, "timeout"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = c.args;
    // Added behind the positional arguments, so the option has to be accepted there as well.
    args.push_back("--json");
    const Finished f = RunKorvane(args, logs_);
    EXPECT_EQ(1, f.status) << c.args[1] << ": " << f.err;
    const auto objects = f.Json();
    // An ASSERT, because the lines below index objects[0], which would be undefined on an empty
    // vector.
    ASSERT_EQ(1u, objects.size()) << f.out;
    EXPECT_EQ("error", objects[0]["kind"]);
    EXPECT_EQ(c.kind, objects[0]["error"]) << objects[0].dump();
    // Position 0 means standard error begins with the prefix. Empty output gives npos and fails,
    // so the readable message is required even with --json.
    EXPECT_EQ(0u, f.err.find("korvane: ")) << f.err;
  }
  // The silent control URL did receive the action.
  bool posted = false;
  // Compares the whole request line. Without this check, a call that timed out while still
  // downloading the description would pass as well.
  for (const std::string &r : server.Requests()) posted = posted || r == "POST /silent HTTP/1.1";
  EXPECT_TRUE(posted);
}

// A SOAP fault as a device sends it: status 500 and the UPnPError detail.
std::string FaultResponse(int code, const std::string &escapedDescription) {
  // The description goes into the XML unchanged, so the caller must pass it already escaped: a
  // bare "<" or "&" would break the document.
  const std::string body =
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><s:Fault>"
      "<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
      "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
      std::to_string(code) + "</errorCode><errorDescription>" + escapedDescription +
      "</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>";
  return "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Every fault's errorDescription reaches the user, whatever its code: the
// standard codes, a service's own (713 as miniupnpd sends it) and texts
// that were escaped in the XML.
TEST_F(ToolProgram, CallPrintsTheDevicesFaultDescriptionForEveryCode) {
  // All cases share the SCPD, while each code gets its own description and control URL. For 713
  // the tool reads /desc713.xml, posts to /c713 and receives fault 713.
  ScriptedServer server;
  server.Answer(
      "/scpd.xml",
      ScriptedServer::Xml("<?xml version=\"1.0\"?><scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
                          "<actionList><action><name>Ping</name></action></actionList>"
                          "<serviceStateTable/></scpd>"));
  const struct {
    int code;
    // The text as it stands in the XML. The field after it is what the user must read: "&#233;"
    // comes out as the UTF-8 bytes C3 A9.
    const char *escaped;
    const char *text;
  } cases[] = {
      {402, "Invalid Args: &lt;Level&gt; missing &amp; more",
       "Invalid Args: <Level> missing & more"},
      {501, "Action Failed: &quot;lamp&quot; 'cold'", "Action Failed: \"lamp\" 'cold'"},
      {713, "SpecifiedArrayIndexInvalid", "SpecifiedArrayIndexInvalid"},
      {799, "Vendor &lt;b&gt;&#233;t&#233;&lt;/b&gt;", "Vendor <b>\xc3\xa9t\xc3\xa9</b>"},
  };
  for (const auto &c : cases) {
    const std::string code = std::to_string(c.code);
    server.Answer("/desc" + code + ".xml",
                  ScriptedServer::Xml(
                      "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
                      "<device><deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType>"
                      "<friendlyName>Faulty</friendlyName><UDN>uuid:faulty</UDN><serviceList>"
                      "<service><serviceType>urn:schemas-upnp-org:service:Ping:1</serviceType>"
                      "<serviceId>urn:upnp-org:serviceId:Ping</serviceId>"
                      "<SCPDURL>/scpd.xml</SCPDURL><controlURL>/c" +
                      code +
                      "</controlURL><eventSubURL>/e</eventSubURL></service>"
                      "</serviceList></device></root>"));
    server.Answer("/c" + code, FaultResponse(c.code, c.escaped));
    const std::string url = server.base() + "/desc" + code + ".xml";
    Finished f = RunKorvane({"call", url, "Ping", "Ping"}, logs_);
    EXPECT_EQ(1, f.status) << f.err;
    // Equality, not a search: this one line must be all of standard error, for example "korvane:
    // Ping failed: UPnP error 713 (SpecifiedArrayIndexInvalid)".
    EXPECT_EQ("korvane: Ping failed: UPnP error " + code + " (" + c.text + ")\n", f.err);
    f = RunKorvane({"call", "--json", url, "Ping", "Ping"}, logs_);
    EXPECT_EQ(1, f.status) << f.err;
    const auto objects = f.Json();
    ASSERT_EQ(1u, objects.size()) << f.out;
    EXPECT_EQ("fault", objects[0]["error"]);
    // Compared as a number: a fault_code written as the JSON string "713" would not be equal.
    EXPECT_EQ(c.code, objects[0]["fault_code"]);
    EXPECT_EQ(c.text, objects[0]["fault_description"]);
  }
}

// A publisher whose first event overtakes the answer to the SUBSCRIBE: the
// library holds the event until the subscription is recorded and delivers
// it while the tool still waits for the subscription to complete; the tool
// prints it all the same (it used to sit unseen until the next wake-up).
TEST_F(ToolProgram, WatchPrintsAFirstEventThatOvertookTheSubscription) {
  ScriptedServer server;
  const std::string scpd =
      "<?xml version=\"1.0\"?><scpd xmlns=\"urn:schemas-upnp-org:service-1-0\"><actionList/>"
      "<serviceStateTable><stateVariable sendEvents=\"yes\"><name>Level</name>"
      "<dataType>ui1</dataType></stateVariable></serviceStateTable></scpd>";
  const std::string description =
      "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
      "<deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType>"
      "<friendlyName>Eager</friendlyName><UDN>uuid:eager</UDN><serviceList><service>"
      "<serviceType>urn:schemas-upnp-org:service:Level:1</serviceType>"
      "<serviceId>urn:upnp-org:serviceId:Level</serviceId><SCPDURL>/scpd.xml</SCPDURL>"
      "<controlURL>/control</controlURL><eventSubURL>/events</eventSubURL>"
      "</service></serviceList></device></root>";
  server.Answer("/desc.xml", ScriptedServer::Xml(description));
  server.Answer("/scpd.xml", ScriptedServer::Xml(scpd));
  // The initial event has to be set up before watch starts, since it is tied to the SUBSCRIBE on
  // this path.
  server.PublishBeforeAnswering(
      "/events",
      "<?xml version=\"1.0\"?><e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">"
      "<e:property><Level>42</Level></e:property></e:propertyset>");
  // Each round starts a new process and so makes a subscription of its own, which is why SEQ 0 is
  // expected every time.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    KorvaneProcess watch({"watch", "--json", server.base() + "/desc.xml", "Level"}, logs_);
    EXPECT_TRUE(watch.WaitForLine([](const std::string &line) {
      const auto o = nlohmann::json::parse(line);
      // The kind is tested first because operator[] on a const JSON object requires the key to
      // exist; the short circuit keeps seq and variables from being read on other lines. Values
      // are text, so 42 is compared as a string.
      return o["kind"] == "event" && o["seq"] == 0 && o["variables"]["Level"] == "42";
    })) << watch.out()
        << watch.err();
    watch.Signal(SIGTERM);
    EXPECT_EQ(0, watch.Wait()) << watch.err();
  }
}

TEST_F(ToolProgram, SigtermEndsAWaitingDownloadAtOnce) {
  ScriptedServer server;  // answers nothing
  // The time-out of 600 s lies far beyond the bounds of this test, so an end of the program within
  // them comes from the signal.
  KorvaneProcess describe({"describe", "--timeout", "600", server.base() + "/desc.xml"}, logs_);
  // Polls every 20 ms until the request has arrived. Signalling earlier could hit the program
  // while it is starting up, before there is a download to interrupt.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (server.Requests().empty() && std::chrono::steady_clock::now() < end) usleep(20 * 1000);
  ASSERT_FALSE(server.Requests().empty());
  describe.Signal(SIGTERM);
  // 128 + 15 = 143. An interrupted describe reports the signal, whereas watch and listen treat
  // being stopped as their normal end and return 0.
  EXPECT_EQ(128 + SIGTERM, describe.Wait());
}

TEST(ToolOutput, PrintableEscapesEveryControlCharacter) {
  // Holds a NUL in the middle, so the string is built from the array's size less the closing NUL.
  // Built from the pointer alone it would stop after "[31mb".
  const char raw[] = "a\x1b[31mb\0\x7f\n\t\r\xc3\xa9";
  EXPECT_EQ("a\\x1b[31mb\\x00\\x7f\\n\\t\\r\xc3\xa9",
            korvane_cli::Printable(std::string(raw, sizeof raw - 1)));
  // C1 controls sent as UTF-8 (CSI, OSC), the bidirectional overrides and
  // isolates, and bytes of no character are escaped too; other letters
  // stay.
  const struct {
    // Some literals are split because a hex escape takes in every hex digit that follows: "\x9b2J"
    // would read as the escape \x9b2, and the "e" of "evil" would be swallowed too.
    const char *raw;
    // The cases sit on the edges of the ranges: U+0080 and U+009F are escaped but U+00A0 stays,
    // and U+2029 stays while U+202A to U+202D are escaped. A lone lead byte C3 has no character
    // and is shown as a byte, \xc3.
    const char *shown;
  } cases[] = {
      {"a\xc2\x9b"
       "2Jb",
       "a\\u009b2Jb"},
      {"\xc2\x9d"
       "0;title\xc2\x9c",
       "\\u009d0;title\\u009c"},
      {"\xc2\x80\xc2\x9f\xc2\xa0", "\\u0080\\u009f\xc2\xa0"},
      {"abc\xe2\x80\xae"
       "evil",
       "abc\\u202eevil"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d"},
      {"\xe2\x81\xa6x\xe2\x81\xa9", "\\u2066x\\u2069"},
      {"\xe2\x80\xa9", "\xe2\x80\xa9"},
      {"\x9b"
       "2J",
       "\\x9b2J"},
      {"\xc3", "\\xc3"},
      {"\xe6\x97\xa5\xf0\x9f\x92\xa1", "\xe6\x97\xa5\xf0\x9f\x92\xa1"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.shown, korvane_cli::Printable(c.raw)) << c.shown;
}

TEST_F(ToolProgram, TextsFromADeviceCannotDriveTheTerminal) {
  ScriptedServer server;
  // Newline, tab and carriage return are written as character references, so the parser delivers
  // them as real characters. XML 1.0 cannot carry ESC even as a reference, hence the bare "[2J";
  // the C1 controls and the override go in as UTF-8.
  server.Answer(
      "/desc.xml",
      ScriptedServer::Xml(
          "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
          "<friendlyName>Evil&#10;Name&#9;&#13;[2J</friendlyName><UDN>uuid:evil</UDN>"
          "<modelName>M\xc2\x9b"
          "2J\xc2\x9d"
          "0;x\xe2\x80\xae"
          "evil</modelName>"
          "<deviceType>urn:x&#13;y</deviceType></device></root>"));
  const Finished f = RunKorvane({"describe", server.base() + "/desc.xml"}, logs_);
  ASSERT_EQ(0, f.status) << f.err;
  // FirstControl lets newlines through, so a raw newline from the name would pass here. The exact
  // text expected next catches that.
  EXPECT_EQ(-1, FirstControl(f.out)) << f.out;
  // Position 0: the name opens the output, and its own newline shows as a backslash and "n"
  // instead of starting a second line.
  EXPECT_EQ(0u, f.out.find("Evil\\nName\\t\\r[2J\n")) << f.out;
  EXPECT_NE(std::string::npos, f.out.find("  device type   urn:x\\ry\n")) << f.out;
  // C1 controls and a bidirectional override in a value are escaped too.
  EXPECT_NE(std::string::npos, f.out.find("  model         M\\u009b2J\\u009d0;x\\u202eevil\n"))
      << f.out;
  // The JSON form carries the texts as they are, escaped by JSON.
  const Finished j = RunKorvane({"describe", "--json", server.base() + "/desc.xml"}, logs_);
  ASSERT_EQ(0, j.status) << j.err;
  // Parsing the JSON undoes its escapes, so the comparison is with the real control characters.
  // The device has to be the first object printed.
  EXPECT_EQ("Evil\nName\t\r[2J", j.Json()[0]["friendly_name"]);
}

TEST_F(ToolProgram, TerminalShowsProgressThenTheTable) {
  TestDevice device;
  ASSERT_EQ("", device.Start());
  // The pseudo-terminal merges standard output and error into f.out in the order written, so
  // offsets in it can be compared as points in time.
  const Finished f = RunKorvaneInTerminal({"search", "--mx", "2"}, logs_);
  ASSERT_EQ(0, f.status) << f.out;
  const size_t progress = f.out.find("searching ssdp:all: ");
  // The last "return to column 0 and clear the line" before the first NAME, which is the one that
  // wipes the progress text ahead of the table.
  const size_t erase = f.out.rfind("\r\033[K", f.out.find("NAME"));
  const size_t table = f.out.find("\033[1mNAME");  // a bold header
  ASSERT_NE(std::string::npos, progress) << f.out;
  ASSERT_NE(std::string::npos, table) << f.out;
  EXPECT_LT(progress, table);
  EXPECT_LT(progress, erase);
  // Also catches a missing erase: npos is the largest size_t, so it can never be less than table.
  EXPECT_LT(erase, table);
  EXPECT_NE(std::string::npos, f.out.find(" s left")) << f.out;
  // The search starts at the header, so a match in the progress text does not count. Two spaces
  // must separate the name from the type.
  EXPECT_NE(std::string::npos, f.out.find(std::string(kDimmerName) + "  " + kDimmerType, table));
}

TEST_F(ToolProgram, WithoutTerminalNoControlCharacters) {
  TestDevice device;
  ASSERT_EQ("", device.Start());
  const std::string url = device.DescriptionUrl();
  // A mix of tables, a description and calls, by URL and by name, to cover different kinds of
  // output.
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"search", "--all", "--mx", "2"},
           {"describe", "--mx", "2", "Test Dimmer"},
           {"call", url, kSwitchPowerId, "GetStatus"},
           {"call", url, "Dimming", "SetMode", "NewMode=x"},
       }) {
    const Finished f = RunKorvane(args, logs_);
    // Asks just that the run ended in time. The exit status is left open, as the subject here is
    // the text and not whether each action succeeds.
    EXPECT_NE(-1, f.status);
    EXPECT_EQ(-1, FirstControl(f.out)) << args[0] << ": " << f.out;
    EXPECT_EQ(-1, FirstControl(f.err)) << args[0] << ": " << f.err;
    // Without this, a run that printed nothing would pass both control character checks.
    EXPECT_FALSE(f.out.empty() && f.err.empty());
  }
}

TEST_F(ToolProgram, LibraryLogAndPrintingStayOutOfTheOutput) {
  TestDevice device;
  ASSERT_EQ("", device.Start());
  // Used as the working directory and kept apart from logs_, so a file dropped where the tool was
  // started cannot be mistaken for a log.
  const std::string work = MakeTempDir("work");
  const std::string url = device.DescriptionUrl();
  Finished f = RunKorvane({"search", "--json", "--mx", "2"}, logs_, work);
  ASSERT_EQ(0, f.status) << f.err;
  // Standard output holds the tool's JSON lines and nothing else.
  EXPECT_EQ(1u, f.Json().size());
  // A call: the debug library prints the download of the description.
  f = RunKorvane({"call", "--json", url, kSwitchPowerId, "GetStatus"}, logs_, work);
  ASSERT_EQ(0, f.status) << f.err;
  EXPECT_EQ(1u, f.Json().size());
  // A piece of the library's own printing, which must not reach standard error unless --verbose is
  // given.
  EXPECT_EQ(std::string::npos, f.err.find("hdr name"));
  // Nothing is written where the tool was started.
  EXPECT_TRUE(Entries(work).empty());
#if KORVANE_LOG_ENABLED
  // The debug library's log and its printing are in the log directory.
  EXPECT_NE(std::string::npos, ReadFile(logs_ + "/YUpnpInfoFile.txt").find("UpnpInit"));
  EXPECT_TRUE(Exists(logs_ + "/YUpnpErrFile.txt"));
  EXPECT_NE(std::string::npos,
            ReadFile(logs_ + "/library-output.txt").find("DOWNLOAD URL : " + url));
  // --verbose shows that printing on standard error instead.
  f = RunKorvane({"call", "--json", "--verbose", url, kSwitchPowerId, "GetStatus"}, logs_, work);
  ASSERT_EQ(0, f.status);
  EXPECT_NE(std::string::npos, f.err.find("DOWNLOAD URL : " + url)) << f.err;
  // Even with --verbose, standard output stays at the one JSON object, so scripts can still parse
  // it.
  EXPECT_EQ(1u, f.Json().size());
#else
  EXPECT_FALSE(Exists(logs_ + "/YUpnpInfoFile.txt"));
#endif
  // Checked again because the verbose run above also used this directory.
  EXPECT_TRUE(Entries(work).empty());
}

// The path of the sample light program.
std::string SampleLight() {
  return std::string(KORVANE_TEST_BINARY_DIR) + "/examples/binary_light";
}

TEST_F(ToolProgram, ListenPrintsAliveAndByebyeOfTheSampleLight) {
  // The light is a separate program that may not have been built. Its absence skips the test
  // instead of failing it.
  if (access(SampleLight().c_str(), X_OK) != 0) GTEST_SKIP() << SampleLight() << " is not built";
  // On the interface and from the port given.
  KorvaneProcess listen({"listen", "--json", "--host", "127.0.0.1", "--port", "50123"}, logs_);
  // Declared outside the lambda, which overwrites it with each line. WaitForLine stops at the
  // match, so it then holds the matching object for the checks below.
  nlohmann::json listening;
  ASSERT_TRUE(listen.WaitForLine([&](const std::string &l) {
    listening = nlohmann::json::parse(l);
    return listening["kind"] == "listening";
  })) << listen.err();
  EXPECT_EQ("127.0.0.1", listening["host"]);
  // At least 50123, not exactly: the option gives the port to start from, and a busy one may lead
  // to a higher number.
  EXPECT_GE(listening["port"].get<int>(), 50123);

  // The light in a process of its own, started once korvane listens.
  const std::string dir = MakeTempDir("light");
  // Forked only after the "listening" line, because the light's first announcements would be
  // missed by a listener that was not ready.
  const pid_t light = fork();
  if (light == 0) {
    // Files the light writes to its working directory land in its own temporary one. The child
    // leaves with _exit so that it does not run the test process's exit handlers.
    if (chdir(dir.c_str()) != 0) _exit(126);
    freopen("/dev/null", "w", stdout);
    execl(SampleLight().c_str(), SampleLight().c_str(), "--ip", "127.0.0.1",
          static_cast<char *>(nullptr));
    // Reached only when execl fails, since on success it does not return.
    _exit(127);
  }
  ASSERT_GT(light, 0);
  // Must be the UDN the sample light announces; the byebye is matched by it as well.
  const std::string udn = "uuid:4c0e8b1a-6f2d-4d6e-9a31-6b6f7276616e";
  nlohmann::json alive;
  // Passes over other lines until an alive carries the light's device type.
  ASSERT_TRUE(listen.WaitForLine([&](const std::string &l) {
    alive = nlohmann::json::parse(l);
    return alive["kind"] == "alive" &&
           alive["device_type"] == "urn:schemas-upnp-org:device:BinaryLight:1";
  })) << listen.out();
  EXPECT_EQ(udn, alive["udn"]);
  EXPECT_EQ(100, alive["max_age"]);
  EXPECT_EQ("127.0.0.1", alive["source"]);
  EXPECT_NE(std::string::npos, alive["location"].get<std::string>().find("/description.xml"));
  EXPECT_NE(std::string::npos, alive["time"].get<std::string>().find('T'));

  kill(light, SIGTERM);
  int status = 0;
  // Reaps the light before its byebye is looked for. Nothing is lost by that order: what korvane
  // prints meanwhile waits in the pipe until WaitForLine reads it.
  waitpid(light, &status, 0);
  EXPECT_TRUE(listen.WaitForLine([&](const std::string &l) {
    const auto o = nlohmann::json::parse(l);
    // The kind comes first again, as a const object may be asked only for keys it has.
    return o["kind"] == "byebye" && o["udn"] == udn;
  })) << listen.out();
  // SIGINT here, where the watch tests send SIGTERM: an interrupt from the keyboard is a normal
  // end for listen too.
  listen.Signal(SIGINT);
  EXPECT_EQ(0, listen.Wait());
}

}  // namespace
}  // namespace korvane_cli_test
