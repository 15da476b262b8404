// The library's device against a real control point: GUPnP 1.6 driven from
// /usr/bin/python3 (gupnp_control_point.py), both inside the test's private
// network namespace.  The script finds the device through its announcements
// and a search, reads its documents, calls its actions, queries a variable,
// subscribes, receives events in order past a renewal, unsubscribes and sees
// the byebye of unregistration.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/upnpapi.h"
#include "genlib/service_table/device_subscription.h"
#include "common/child_process.h"
#include "common/private_network.h"
#include "common/test_programs.h"
#include "upnp.h"
#include "ydom.h"

namespace {

using korvane_test::ChildProcess;
using korvane_test::kPython;
using korvane_test::SourcePath;
// These three must match the UDN, serviceId and serviceType in kDescription, since notifications
// and action answers name the service by them.
constexpr char kUdn[] = "uuid:korvane-interop-light-1";
constexpr char kServiceId[] = "urn:upnp-org:serviceId:SwitchPower";
constexpr char kServiceType[] = "urn:schemas-upnp-org:service:SwitchPower:1";

const char kDescription[] =
    "<?xml version=\"1.0\"?>\n"
    "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
    "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
    "<deviceType>urn:schemas-upnp-org:device:BinaryLight:1</deviceType>"
    "<friendlyName>Interop Light</friendlyName><manufacturer>Korvane</manufacturer>"
    "<modelName>Interop</modelName><UDN>uuid:korvane-interop-light-1</UDN>"
    "<serviceList><service>"
    "<serviceType>urn:schemas-upnp-org:service:SwitchPower:1</serviceType>"
    "<serviceId>urn:upnp-org:serviceId:SwitchPower</serviceId>"
    "<SCPDURL>/SwitchPower1.xml</SCPDURL><controlURL>/upnp/control/power</controlURL>"
    "<eventSubURL>/upnp/event/power</eventSubURL></service></serviceList>"
    "</device></root>\n";

// The light the library serves.
struct Light {
  // Guards status, subscriptions and actions, which the library's callback changes and the test
  // body reads.
  std::mutex mu;
  bool status = false;
  UpnpHandle handle = -1;
  int subscriptions = 0;
  // Action names in order of arrival, including those the device rejects.
  std::vector<std::string> actions;
};
Light light;

// Text of the first element called name in doc. Callers must test for null, which SetTarget treats
// as "off", and must not free the result.
const char *Value(YDOM_Document *doc, const char *name) {
  YDOM_NodeList *list = ydomDocument_getElementsByTagName(doc, name);
  const char *v = ydomNode_getNodeValue(ydomNode_getFirstChild(ydomNodeList_item(list, 0)));
  ydomNodeList_free(list);
  return v;
}

// Plays the device application: it answers actions, variable queries and subscription requests by
// filling in the event record or calling the library, and keeps its state in light.
int LightCallback(int type, void *event, void *) {
  if (type == UPNP_EV_ACTION_REQUEST) {
    auto *r = static_cast<ActionRequestRecord *>(event);
    const std::string action = r->RequestedAction;
    bool changed = false, now = false;
    {
      // The lock ends with this block, before UpnpNotify, so the library is not called to send
      // events while mu is held. The variables changed and now carry the outcome out of the block.
      std::lock_guard<std::mutex> lock(light.mu);
      light.actions.push_back(action);
      if (action == "SetTarget") {
        const char *v = Value(r->ActionRequest, "newTargetValue");
        const bool on = v != nullptr && (strcmp(v, "1") == 0 || strcasecmp(v, "true") == 0);
        // Compared before status is overwritten. A SetTarget(1) on a light that is already on
        // leaves changed false, and no event is sent.
        changed = on != light.status;
        light.status = now = on;
        r->ActionResult = UpnpMakeActionResponse("SetTarget", kServiceType, 0, nullptr);
      } else if (action == "GetStatus" || action == "GetTarget") {
        // Both queries report the same state, as this light reaches its target at once; only the
        // name of the output argument differs.
        r->ActionResult = UpnpMakeActionResponse(
            action.c_str(), kServiceType, 1,
            action == "GetStatus" ? "ResultStatus" : "RetTargetValue", light.status ? "1" : "0");
      } else {
        // An unknown action is answered with an error code and text, and ActionResult is left
        // alone.
        r->ErrCode = 401;
        strcpy(r->ErrorDescription, "Invalid Action");
      }
    }
    if (changed) {
      const char *names[] = {"Status"};
      const char *values[] = {now ? "1" : "0"};
      UpnpNotify(light.handle, kUdn, kServiceId, names, values, 1);
    }
  } else if (type == UPNP_EV_VAR_REQUEST) {
    auto *r = static_cast<StateVarRequestRecord *>(event);
    std::lock_guard<std::mutex> lock(light.mu);
    if (strcmp(r->StateVarName, "Status") == 0) {
      // Hands over a copy of the text, not a pointer to the literal.
      r->CurrentVal = ydomCloneDOMString(light.status ? "1" : "0");
    } else {
      r->ErrCode = 404;
      strcpy(r->ErrorDescription, "Invalid Var");
    }
  } else if (type == UPNP_EV_SUBSCRIPTION_REQUEST) {
    auto *r = static_cast<SubscriptionRequestRecord *>(event);
    const char *names[] = {"Status"};
    const char *values[1];
    {
      std::lock_guard<std::mutex> lock(light.mu);
      ++light.subscriptions;
      // Points to a string literal, so it stays valid after the lock is released and the
      // subscription is accepted outside it.
      values[0] = light.status ? "1" : "0";
    }
    // Accepting also supplies the current Status, which the subscriber receives as its initial
    // event.
    UpnpAcceptSubscription(light.handle, r->UDN, r->ServiceId, names, values, 1, r->Sid);
  }
  return 0;
}

// Subscriptions the device's service table holds.
int TotalSubscriptions() {
  int n = 0;
  // The handle table and the service list belong to the library, so info is used only while the
  // read lock is held.
  HandleReadLock();
  HandleInfo *info = nullptr;
  // A handle that is not a registered device counts as 0 subscriptions, which
  // WaitForNoSubscription takes as success.
  if (GetHandleInfo(light.handle, &info) == HTYPE_DEVICE) {
    for (ServiceInfo *s = info->ServiceTable.serviceList; s != nullptr; s = s->next)
      n += s->TotalSubscriptions;
  }
  HandleUnlock();
  return n;
}

// Waits, with a generous bound, until the device holds no subscription.
bool WaitForNoSubscription() {
  // The steady clock keeps the 30 s bound independent of changes to the system time.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (TotalSubscriptions() != 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    usleep(20 * 1000);
  }
  return true;
}

// Expiry time of the first subscription of the device, 0 when none.
int64_t FirstExpiry() {
  // 0 also means "not found yet", which is what keeps the loop below going past services without
  // subscribers.
  int64_t expiry = 0;
  HandleReadLock();
  HandleInfo *info = nullptr;
  if (GetHandleInfo(light.handle, &info) == HTYPE_DEVICE) {
    for (ServiceInfo *s = info->ServiceTable.serviceList; s != nullptr && expiry == 0; s = s->next)
      if (s->subscriptionList != nullptr) expiry = s->subscriptionList->expireTime;
  }
  HandleUnlock();
  return expiry;
}

// Starts program (through kPython unless python is false) with args.
bool StartScript(ChildProcess *process, const std::string &program,
                 const std::vector<std::string> &args, bool python = true) {
  // The order is interpreter, script, arguments; a native program takes the first place itself.
  std::vector<std::string> argv;
  if (python) argv.push_back(kPython);
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  return process->Start(argv);
}

// Reads lines until one equals want; false when it never comes or the
// script says it failed first.
bool WaitFor(ChildProcess *script, const std::string &want) {
  // Lines that do not match are consumed, so successive calls must ask for lines in the order the
  // script prints them. Skipped lines can still be found in the transcript.
  std::string line;
  while (script->ReadLine(&line)) {
    if (line == want) return true;
    // A search with rfind at position 0 is a prefix test. These prefixes mark a failure, so the
    // wait ends at once and does not run on to the end of the output.
    if (line.rfind("control-point: no ", 0) == 0) return false;
    if (line.rfind("FAIL", 0) == 0 || line.rfind("timeout", 0) == 0) return false;
  }
  return false;
}

std::string ScriptPath() { return SourcePath("tests/interop/gupnp_control_point.py"); }

TEST(GupnpInterop, ControlPointUsesTheLibrarysDevice) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  const std::string missing = korvane_test::PythonGupnpMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;

  char templ[] = "/tmp/korvane-interop-XXXXXX";
  // mkdtemp replaces the X characters in place, so the template is a writable array and is copied
  // to dir only afterwards.
  ASSERT_NE(nullptr, mkdtemp(templ));
  const std::string dir = templ;
  const std::string scpdPath = dir + "/SwitchPower1.xml";
  {
    // Without the variable the source tree is taken to be the current directory.
    const char *source = std::getenv("KORVANE_SOURCE_DIR");
    std::ifstream scpd(std::string(source != nullptr ? source : ".") +
                       "/examples/binary-light/web/SwitchPower1.xml");
    ASSERT_TRUE(scpd.good());
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the web server can be asked for it.
    std::ofstream(scpdPath) << scpd.rdbuf();
  }

  // The control point listens first, so that the device's first
  // announcement is what it hears.  The device grants at most 4 s per
  // subscription; the script stays subscribed for 7 s.
  ChildProcess script;
  ASSERT_TRUE(StartScript(&script, ScriptPath(), {"--interface", "lo", "--stay", "7"}))
      << script.error();
  ASSERT_TRUE(WaitFor(&script, "ready")) << script.transcript();

  ASSERT_EQ(UPNP_E_SUCCESS, UpnpInit("127.0.0.1", 0));
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSetWebServerRootDir(dir.c_str()));
  // The description is passed as text, not as a file or URL. The handle goes straight into light,
  // where the callback needs it.
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpRegisterRootDevice2(DESC_TYPE_BUFFER, kDescription, 0, 1,
                                                    LightCallback, nullptr, &light.handle));
  // Set before the announcement, so that the limit already holds when the control point hears of
  // the device and subscribes.
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSetMaxSubscriptionTimeOut(light.handle, 4));
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSendAdvertisement(light.handle, 100));

  // A subscription of at most 4 s that is still there 7 s later was renewed.
  ASSERT_TRUE(WaitFor(&script, "ok initial event Status true")) << script.transcript();
  // Read just after the initial event, as the baseline: a renewal must move the expiry time beyond
  // this value.
  const int64_t firstExpiry = FirstExpiry();
  EXPECT_GT(firstExpiry, 0);
  ASSERT_TRUE(WaitFor(&script, "ok still subscribed")) << script.transcript();
  EXPECT_GT(FirstExpiry(), firstExpiry) << "the subscription was not renewed";

  // Kept in a variable because the later steps need a script that got this far; waiting for its
  // next lines would otherwise be pointless. Cleanup runs either way.
  const bool unsubscribed = WaitFor(&script, "unsubscribed");
  EXPECT_TRUE(unsubscribed) << script.transcript();
  if (unsubscribed) {
    // GUPnP sends the UNSUBSCRIBE from its main loop, which runs on until
    // the "go": the device drops the subscription when it arrives, however
    // loaded the machine.
    EXPECT_TRUE(WaitForNoSubscription()) << TotalSubscriptions() << " subscriptions left";
    // Sent only after the device's table is empty, since the script's main loop must keep running
    // until the UNSUBSCRIBE is delivered.
    script.WriteLine("go");
    EXPECT_TRUE(WaitFor(&script, "unregister")) << script.transcript();
  }
  // Unregistering is what sends the byebye, so it comes after the script has said "unregister" and
  // before the wait for "byebye".
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpUnRegisterRootDevice(light.handle));
  if (unsubscribed) {
    EXPECT_TRUE(WaitFor(&script, "byebye")) << script.transcript();
  }
  // The script must have ended before the library shuts down, and its transcript is then complete
  // for the checks below.
  EXPECT_EQ(0, script.Wait()) << script.transcript();
  UpnpFinish();

  {
    std::lock_guard<std::mutex> lock(light.mu);
    // One, or more when GUPnP lost an initial event and subscribed again
    // (see the script).
    EXPECT_LE(1, light.subscriptions);
    // SetTarget, GetStatus, three SetTargets, one after the renewal.
    EXPECT_EQ(6u, light.actions.size());
  }
  // These lines are looked up in the whole transcript because the waits above read past some of
  // them. Their order is not checked here.
  for (const char *expected :
       {"ok found through an announcement", "ok found through a search", "ok SCPD read",
        "ok QueryStateVariable Status 1", "ok initial event Status true",
        "ok events in order [True, False, True, False]", "ok event after renewal"}) {
    EXPECT_NE(std::string::npos, script.transcript().find(expected)) << expected;
  }
  std::printf("%s", script.transcript().c_str());
  // The file goes first because rmdir removes only an empty directory.
  unlink(scpdPath.c_str());
  rmdir(dir.c_str());
}

// Texts with markup characters, sent as the header says: plain in the
// action output (the library escapes it) and in UpnpNotifyExt's property
// set, escaped by the application for UpnpAcceptSubscription and
// UpnpNotify.  GUPnP must read the same text back each time.
constexpr char kTextService[] = "urn:schemas-korvane-org:service:Text:1";
constexpr char kTextUdn[] = "uuid:korvane-interop-text-1";
constexpr char kTextServiceId[] = "urn:korvane-org:serviceId:Text";
// Mixes tags, both kinds of quotes, bare ampersands, a CDATA end mark and text that already looks
// like an entity. The last shows a missing or doubled escape: it must arrive as the same five
// characters, not as a single ampersand.
constexpr char kMarkup[] = "<b>Tom & \"Jerry\"'s</b> > 1 && x<2 ]]> &amp;";

const char kTextDescription[] =
    "<?xml version=\"1.0\"?>\n"
    "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
    "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
    "<deviceType>urn:schemas-korvane-org:device:Text:1</deviceType>"
    "<friendlyName>Text</friendlyName><manufacturer>Korvane</manufacturer>"
    "<modelName>Text</modelName><UDN>uuid:korvane-interop-text-1</UDN>"
    "<serviceList><service>"
    "<serviceType>urn:schemas-korvane-org:service:Text:1</serviceType>"
    "<serviceId>urn:korvane-org:serviceId:Text</serviceId>"
    "<SCPDURL>/Text1.xml</SCPDURL><controlURL>/upnp/control/text</controlURL>"
    "<eventSubURL>/upnp/event/text</eventSubURL></service></serviceList>"
    "</device></root>\n";

// Label is both the evented variable and the output of GetLabel, so one text travels both ways.
// Emit takes no arguments and serves only to trigger events.
const char kTextScpd[] =
    "<?xml version=\"1.0\"?>\n"
    "<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
    "<specVersion><major>1</major><minor>0</minor></specVersion><actionList>"
    "<action><name>GetLabel</name><argumentList><argument><name>Label</name>"
    "<direction>out</direction><relatedStateVariable>Label</relatedStateVariable>"
    "</argument></argumentList></action><action><name>Emit</name></action></actionList>"
    "<serviceStateTable><stateVariable sendEvents=\"yes\"><name>Label</name>"
    "<dataType>string</dataType></stateVariable></serviceStateTable></scpd>\n";

// What the header asks of an application for UpnpNotify's values.
std::string EscapedForEvent(const std::string &text) {
  // Works on one input character at a time, so the ampersands it writes are not escaped again.
  // Quotes need no escape in element content.
  std::string out;
  for (const char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

// Two digits per byte, so a text with quotes and markup fits on one plain line of script output:
// "<" is 0x3c and becomes "3c".
std::string Hex(const std::string &text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // Unsigned, because a negative char would give an index outside kDigits.
  for (const unsigned char c : text) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Filled in by UpnpRegisterRootDevice2 and read by TextCallback.
UpnpHandle g_textDevice = -1;

int TextCallback(int type, void *event, void *) {
  // Must outlive values, which points into it, so it is built once here for both the subscription
  // and the Emit branch.
  const std::string escaped = EscapedForEvent(kMarkup);
  const char *names[] = {"Label"};
  const char *values[] = {escaped.c_str()};
  if (type == UPNP_EV_SUBSCRIPTION_REQUEST) {
    auto *r = static_cast<SubscriptionRequestRecord *>(event);
    UpnpAcceptSubscription(g_textDevice, r->UDN, r->ServiceId, names, values, 1, r->Sid);
  } else if (type == UPNP_EV_ACTION_REQUEST) {
    auto *r = static_cast<ActionRequestRecord *>(event);
    const std::string action = r->RequestedAction;
    if (action == "GetLabel") {
      // Passed unescaped, unlike the values of UpnpNotify: escaping here as well would make the
      // control point read entities in place of the characters.
      r->ActionResult = UpnpMakeActionResponse("GetLabel", kTextService, 1, "Label", kMarkup);
    } else if (action == "Emit") {
      r->ActionResult = UpnpMakeActionResponse("Emit", kTextService, 0, nullptr);
      // Emit sends the same text twice: first escaped through UpnpNotify, then plain through a
      // property set document. With the initial event that makes the three events the test
      // expects.
      UpnpNotify(g_textDevice, kTextUdn, kTextServiceId, names, values, 1);
      YDOM_Document *set = UpnpCreatePropertySet(1, "Label", kMarkup);
      UpnpNotifyExt(g_textDevice, kTextUdn, kTextServiceId, set);
      // The property set stays the caller's and is freed here once UpnpNotifyExt has returned.
      ydomDocument_free(set);
    } else {
      r->ErrCode = 401;
      strcpy(r->ErrorDescription, "Invalid Action");
    }
  }
  return 0;
}

TEST(GupnpInterop, MarkupInEventsAndActionOutputsArrivesIntact) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  const std::string missing = korvane_test::PythonGupnpMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  char templ[] = "/tmp/korvane-interop-text-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(templ));
  const std::string dir = templ;
  const std::string scpdPath = dir + "/Text1.xml";
  std::ofstream(scpdPath) << kTextScpd;

  ChildProcess script;
  // The script gets the service type to look for, and is ready before the device is announced.
  ASSERT_TRUE(
      StartScript(&script, SourcePath("tests/interop/gupnp_text_client.py"), {kTextService}))
      << script.error();
  ASSERT_TRUE(WaitFor(&script, "ready")) << script.transcript();
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpInit("127.0.0.1", 0));
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSetWebServerRootDir(dir.c_str()));
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpRegisterRootDevice2(DESC_TYPE_BUFFER, kTextDescription, 0, 1,
                                                    TextCallback, nullptr, &g_textDevice));
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSendAdvertisement(g_textDevice, 100));

  // Unlike the light test there is no handshake: the script subscribes, calls the actions and
  // finishes by itself.
  EXPECT_TRUE(WaitFor(&script, "done")) << script.transcript();
  EXPECT_EQ(0, script.Wait()) << script.transcript();
  UpnpFinish();

  const std::string intact = Hex(kMarkup);
  std::vector<std::string> events;
  bool output = false;
  // Walks the transcript line by line and collects the hex texts of the "event " and "output "
  // lines.
  size_t at = 0;
  const std::string &text = script.transcript();
  while (at < text.size()) {
    const size_t eol = text.find('\n', at);
    const std::string line =
        text.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
    // A last line without a newline is still examined, and then ends the loop. For "event 3c62"
    // with a newline, eol is 10 and the next line starts at 11.
    at = eol == std::string::npos ? text.size() : eol + 1;
    if (line.rfind("event ", 0) == 0) events.push_back(line.substr(6));
    // Stays false if no output line was printed at all.
    if (line.rfind("output ", 0) == 0) output = line.substr(7) == intact;
  }
  // The initial event (possibly more than one, when GUPnP lost one and
  // subscribed again), then UpnpNotify's and UpnpNotifyExt's.
  ASSERT_GE(events.size(), 3u) << text;
  // Each event is compared, so one damaged text fails the test whichever call sent it.
  for (const std::string &e : events) EXPECT_EQ(intact, e) << text;
  EXPECT_TRUE(output) << "the action output did not arrive intact\n" << text;
  unlink(scpdPath.c_str());
  rmdir(dir.c_str());
}

// The sample program examples/binary-light against the demo's control
// point, as scripts/run-demo.sh runs them.
TEST(GupnpInterop, SampleLightWithTheDemoControlPoint) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  const std::string missing = korvane_test::PythonGupnpMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const std::string program = std::string(KORVANE_TEST_BINARY_DIR) + "/examples/binary_light";
  // The sample is an optional build product, so its absence skips the test and does not fail it.
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";

  ChildProcess controlPoint;
  ASSERT_TRUE(StartScript(&controlPoint, SourcePath("examples/binary-light/control_point.py"),
                          {"--interface", "lo", "--timeout", "30"}))
      << controlPoint.error();
  ASSERT_TRUE(WaitFor(&controlPoint, "control-point: ready")) << controlPoint.transcript();
  // Hides the global light in this test; here it is the process of the sample program.
  ChildProcess light;
  // The last argument is false because the sample is a native program and runs without the
  // interpreter.
  ASSERT_TRUE(StartScript(&light, program, {"--ip", "127.0.0.1"}, false)) << light.error();

  const bool done = WaitFor(&controlPoint,
                            "control-point: done: found, described, switched on and off, 3 events");
  EXPECT_TRUE(done) << controlPoint.transcript();
  EXPECT_EQ(0, controlPoint.Wait()) << controlPoint.transcript();
  // The control point has exited by now, so the sample has no one left to serve. SIGTERM must lead
  // to an orderly stop with exit code 0, not to death by the signal.
  light.Signal(SIGTERM);
  EXPECT_TRUE(WaitFor(&light, "binary-light: stopped"));
  EXPECT_EQ(0, light.Wait());
  for (const char *expected :
       {"control-point: event Status = off", "control-point: event Status = on",
        "control-point: SetTarget(on) done; GetStatus says the light is on",
        "control-point: SetTarget(off) done; GetStatus says the light is off"}) {
    EXPECT_NE(std::string::npos, controlPoint.transcript().find(expected)) << expected;
  }
  // Signal 15 is the SIGTERM sent above.
  for (const char *expected :
       {"binary-light: SetTarget newTargetValue=1: the light is on",
        "binary-light: event Status=0 sent: 0", "binary-light: signal 15: stopping"}) {
    EXPECT_NE(std::string::npos, light.transcript().find(expected)) << expected;
  }
}

}  // namespace
