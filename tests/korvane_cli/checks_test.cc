// The tool's checks as units: values against data types, ranges and
// allowed lists; NAME=VALUE words against an action; SERVICE names against
// a device; event reordering.  These decide what is refused before anything
// is sent, so every rule has its cases.
#include <gtest/gtest.h>

#include "action_arguments.h"
#include "description.h"
#include "errors.h"
#include "event_order.h"
#include "service_locator.h"
#include "value_check.h"

namespace korvane_cli {
namespace {

// Feeds hand-built descriptions, typed words and events straight into the tool's checking
// functions, with no device, process or network involved. Small builders such as this one, which
// leaves range and allowed values unset, supply the state variables, service description, device
// tree and events that the tests then adjust. Value checks answer with a reason text, empty on
// acceptance, and the argument checks put that same reason behind the argument's name. Refused
// arguments, names and descriptions arrive as a thrown ToolError, which one helper flattens into a
// string for comparison. Event ordering is driven by invented arrival times, so nothing here
// sleeps.
StateVariable Var(const std::string &type) {
  StateVariable v;
  v.name = "V";
  v.data_type = type;
  return v;
}

// One row of the data type table. ok tells whether CheckValue is to return an empty text, so a row
// fixes acceptance or refusal but not the wording.
struct TypeCase {
  const char *type;
  const char *value;
  bool ok;
};

TEST(ToolValueCheck, DataTypes) {
  // The variables carry no range and no allowed list, so the type's rule alone decides. Limits are
  // probed on both sides where that matters: 255 fits ui1 and 256 does not. For fixed.14.4,
  // fourteen digits before the point and four after pass, while a fifth decimal or a fifteenth
  // leading digit fails. Dates are held against the calendar: 29 February 2024 exists, 30 February
  // does not.
  const TypeCase cases[] = {
      {"ui1", "0", true},
      {"ui1", "255", true},
      {"ui1", "256", false},
      {"ui1", "-1", false},
      {"ui1", "+1", true},  // XML Schema's unsigned forms take a "+"
      {"ui1", "1.0", false},
      {"ui1", "", false},
      {"ui1", " 1", true},  // white space around a number is collapsed
      {"ui2", "65535", true},
      {"ui2", "65536", false},
      {"ui4", "4294967295", true},
      {"ui4", "4294967296", false},
      {"ui8", "18446744073709551615", true},
      {"i1", "-128", true},
      {"i1", "128", false},
      {"i2", "-32769", false},
      {"i4", "+2147483647", true},
      {"i4", "2147483648", false},
      {"int", "-9", true},
      {"int", "x", false},
      {"r4", "1.5e3", true},
      {"r4", "1e39", false},
      {"r8", "-.5", true},
      {"r8", "1e", false},
      {"r8", "nan", false},
      {"number", "3", true},
      {"float", "2.5E-3", true},
      {"fixed.14.4", "12345678901234.1234", true},
      {"fixed.14.4", "1.12345", false},
      {"fixed.14.4", "123456789012345", false},
      {"fixed.14.4", "1e3", false},
      {"boolean", "0", true},
      {"boolean", "TRUE", true},
      {"boolean", "yes", true},
      {"boolean", "2", false},
      {"boolean", "on", false},
      {"char", "a", true},
      {"char", "\xc3\xa9", true},
      {"char", "ab", false},
      {"char", "", false},
      {"string", "", true},
      {"string", "any text", true},
      {"string", "\xff", false},
      {"date", "2024-02-29", true},
      {"date", "2024-02-30", false},
      {"date", "2024-13-01", false},
      {"date", "24-01-01", false},
      {"dateTime", "2024-01-31T23:59:59", true},
      {"dateTime", "2024-01-31", true},
      {"dateTime", "2024-01-31T23:59:59Z", false},
      {"dateTime.tz", "2024-01-31T23:59:59+02:00", true},
      {"dateTime.tz", "2024-01-31T23:59:59Z", true},
      {"dateTime.tz", "2024-01-31T23:59", false},
      {"time", "08:30:00", true},
      {"time", "08:30:00.25", true},
      {"time", "8:30:00", false},
      {"time", "08:60:00", false},
      {"time.tz", "08:30:00-05:00", true},
      {"bin.base64", "aGVsbG8=", true},
      {"bin.base64", "aGVsbG8", false},
      {"bin.base64", "a=bc", false},
      {"bin.hex", "0aFF", true},
      {"bin.hex", "abc", false},
      {"bin.hex", "zz", false},
      {"uri", "http://example.invalid/x", true},
      {"uri", "urn:schemas-upnp-org:x", true},
      {"uri", "no scheme", false},
      {"uri", "/path", false},
      {"uuid", "4c0e8b1a-6f2d-4d6e-9a31-6b6f7276616e", true},
      {"uuid", "4c0e8b1a", false},
      {"uuid", "zc0e8b1a-6f2d-4d6e-9a31-6b6f7276616e", false},
      // Types the tool does not know are not checked.
      {"x-vendor", "anything", true},
  };
  for (const TypeCase &c : cases) {
    const std::string why = CheckValue(Var(c.type), c.value);
    // EXPECT lets the remaining rows run after a mismatch, and the printed reason tells a wrong
    // refusal from a wrong acceptance, where it is empty.
    EXPECT_EQ(c.ok, why.empty()) << c.type << " \"" << c.value << "\": " << why;
  }
}

TEST(ToolValueCheck, RangesStepsAndAllowedValues) {
  // The upper limit itself is allowed. 101 still fits a ui1 and is stopped by the range, whereas
  // 300 breaks both rules and must be reported with the type's message.
  StateVariable level = Var("ui1");
  level.has_range = true;
  level.minimum = "0";
  level.maximum = "100";
  EXPECT_EQ("", CheckValue(level, "100"));
  EXPECT_EQ("is out of range (0 to 100)", CheckValue(level, "101"));
  // The type's own limits come first.
  EXPECT_NE(std::string::npos, CheckValue(level, "300").find("out of range for ui1"));

  // Steps are counted from the minimum, not from zero: -45 is 5 above -50, one whole step, while
  // -44 is 6 above and leaves 1 over. 55 would be 21 whole steps, so the range has to refuse it.
  StateVariable rate = Var("i2");
  rate.has_range = true;
  rate.minimum = "-50";
  rate.maximum = "50";
  rate.step = "5";
  EXPECT_EQ("", CheckValue(rate, "-45"));
  EXPECT_EQ("is not in steps of 5 from -50 (-50 to 50 step 5)", CheckValue(rate, "-44"));
  EXPECT_EQ("is out of range (-50 to 50 step 5)", CheckValue(rate, "55"));

  // 1.23 lies 2.73 above the minimum, which is no multiple of 0.1, and passes all the same. The
  // step still appears in the text of a range refusal.
  StateVariable gain = Var("r8");
  gain.has_range = true;
  gain.minimum = "-1.5";
  gain.maximum = "1.5";
  gain.step = "0.1";
  EXPECT_EQ("", CheckValue(gain, "1.23"));  // steps of decimals are not checked
  EXPECT_EQ("is out of range (-1.5 to 1.5 step 0.1)", CheckValue(gain, "1.6"));

  // Allowed values are compared with their case, unlike the names of arguments, actions and
  // services, which may be typed in any case.
  StateVariable mode = Var("string");
  mode.allowed_values = {"Normal", "Eco"};
  EXPECT_EQ("", CheckValue(mode, "Eco"));
  EXPECT_EQ("is not an allowed value (Normal, Eco)", CheckValue(mode, "eco"));

  // A range the description leaves half open.
  StateVariable atLeast = Var("i4");
  atLeast.has_range = true;
  // The maximum is left unset, so there is no upper check beyond the type's own, and the refusal
  // says "at least" instead of naming two ends.
  atLeast.minimum = "10";
  EXPECT_EQ("", CheckValue(atLeast, "2000000"));
  EXPECT_EQ("is out of range (at least 10)", CheckValue(atLeast, "9"));
  EXPECT_EQ("ui1, 0 to 100", DescribeValues(level));
  EXPECT_EQ("string, one of Normal, Eco", DescribeValues(mode));
}

// Arguments reach their type and limits through the name of a state variable: Level is checked as
// LoadLevelTarget, a ui1 from 0 to 100. Label and the out argument Result share one variable.
Scpd DimmingScpd() {
  Scpd scpd;
  StateVariable target = Var("ui1");
  target.name = "LoadLevelTarget";
  target.has_range = true;
  target.minimum = "0";
  target.maximum = "100";
  StateVariable mode = Var("string");
  mode.name = "Mode";
  mode.allowed_values = {"Normal", "Eco"};
  StateVariable label = Var("string");
  label.name = "Label";
  scpd.variables = {target, mode, label};
  Action set;
  set.name = "SetLevel";
  // The second field marks an out argument, which a caller may not supply and which is not counted
  // as missing.
  set.arguments = {{"Level", false, "LoadLevelTarget", false},
                   {"Mode", false, "Mode", false},
                   {"Label", false, "Label", false},
                   {"Result", true, "Label", false}};
  Action other;
  other.name = "setlevel";  // a second action differing only in case
  // Order matters here: the tests take actions[0] as SetLevel, and the candidate lists in the
  // messages follow this order too.
  scpd.actions = {set, other};
  return scpd;
}

// The message of the usage error that check() throws ("" when none).
template <typename F>
std::string UsageMessage(F check) {
  try {
    check();
  } catch (const ToolError &e) {
    // This has to be EXPECT, since ASSERT returns without a value and cannot be used in a function
    // that returns a string.
    EXPECT_EQ(kExitUsage, e.exit_code()) << e.what();
    std::string text = e.what();
    // Details are joined with " | ", so an unknown action reads: unknown action "Off" in S;
    // candidates: | SetLevel | setlevel.
    for (const std::string &d : e.details) text += " | " + d;
    return text;
  }
  return "";
}

TEST(ToolActionArguments, InDescriptionOrderWithNamesIgnoringCase) {
  const Scpd scpd = DimmingScpd();
  // The words come in the order Label, Mode, Level and in other spellings; the result takes both
  // order and spelling from the description. A word is split at its first "=", so "label=a=b"
  // gives the value "a=b".
  const NamedValues in =
      CheckActionArguments(scpd, scpd.actions[0], {"label=a=b", "MODE=Eco", "level=7"});
  const NamedValues expected = {{"Level", "7"}, {"Mode", "Eco"}, {"Label", "a=b"}};
  EXPECT_EQ(expected, in);
}

TEST(ToolActionArguments, BooleansGoOutInTheirCanonicalForm) {
  Scpd scpd;
  StateVariable flag = Var("boolean");
  flag.name = "Flag";
  scpd.variables = {flag};
  Action set;
  set.name = "SetFlag";
  // The argument's name differs from its variable's; the conversion depends on the boolean type
  // found through Flag, not on anything in the argument itself.
  set.arguments = {{"On", false, "Flag", false}};
  scpd.actions = {set};
  const struct {
    const char *typed;
    const char *sent;
  } cases[] = {{"yes", "1"}, {"TRUE", "1"}, {"1", "1"}, {"no", "0"}, {"False", "0"}, {"0", "0"}};
  for (const auto &c : cases) {
    const NamedValues in =
        CheckActionArguments(scpd, scpd.actions[0], {std::string("On=") + c.typed});
    EXPECT_EQ((NamedValues{{"On", c.sent}}), in) << c.typed;
  }
}

TEST(ToolActionArguments, RefusalsNameTheArgument) {
  const Scpd scpd = DimmingScpd();
  const Action &set = scpd.actions[0];
  // Each row is wrong in a way that pins down one message. The duplicate Level row gives all three
  // arguments, so nothing is missing besides. The Result and Colour rows lack all three, which
  // shows that a word that cannot be used is reported ahead of missing arguments.
  struct Case {
    std::vector<std::string> words;
    const char *message;
  } cases[] = {
      {{"Level=101", "Mode=Eco", "Label=x"}, "argument Level: \"101\" is out of range (0 to 100)"},
      {{"Level=ten", "Mode=Eco", "Label=x"}, "argument Level: \"ten\" is not a ui1"},
      {{"Level=1", "Mode=Off", "Label=x"},
       "argument Mode: \"Off\" is not an allowed value (Normal, Eco)"},
      {{"Level=1", "Mode=Eco"}, "missing argument Label of SetLevel(Level, Mode, Label)"},
      {{}, "missing arguments Level, Mode, Label of SetLevel(Level, Mode, Label)"},
      {{"Level=1", "Level=2", "Mode=Eco", "Label=x"}, "argument Level is given twice"},
      {{"Result=1"}, "argument Result is an out argument of SetLevel(Level, Mode, Label)"},
      {{"Colour=red"},
       "unknown argument \"Colour\" in SetLevel(Level, Mode, Label); candidates: | Level | Mode | "
       "Label"},
      {{"Level"}, "argument \"Level\" is not NAME=VALUE"},
      {{"=1"}, "argument \"=1\" is not NAME=VALUE"},
  };
  for (const Case &c : cases) {
    const std::string message = UsageMessage([&] { CheckActionArguments(scpd, set, c.words); });
    // The message has to begin with the expected text; more may follow it. When nothing was thrown
    // the message is empty, find gives npos, and the row fails.
    EXPECT_EQ(0u, message.find(c.message)) << message;
  }
}

TEST(ToolActionArguments, ActionNames) {
  const Scpd scpd = DimmingScpd();
  // Exact case wins over a match ignoring case.
  EXPECT_EQ("setlevel", PickAction(scpd, "setlevel", "S").name);
  EXPECT_EQ("SetLevel", PickAction(scpd, "SetLevel", "S").name);
  // Neither name equals SETLEVEL exactly and both match once case is ignored, so the choice is
  // refused instead of falling to the first. The third argument, "S", is the service name shown in
  // the unknown action message below.
  EXPECT_EQ("ambiguous action \"SETLEVEL\"; it matches: | SetLevel | setlevel",
            UsageMessage([&] { PickAction(scpd, "SETLEVEL", "S"); }));
  EXPECT_EQ("unknown action \"Off\" in S; candidates: | SetLevel | setlevel",
            UsageMessage([&] { PickAction(scpd, "Off", "S"); }));
}

// The SwitchPower type occurs twice, in the root and in the embedded device, under different
// service ids. That lets the tests tell a match by id from one by type.
DeviceEntry Device() {
  DeviceEntry root;
  root.udn = "uuid:root";
  root.friendly_name = "Root";
  root.services = {{"uuid:root", "urn:schemas-upnp-org:service:SwitchPower:1",
                    "urn:upnp-org:serviceId:SwitchPower", "", "", ""},
                   {"uuid:root", "urn:schemas-upnp-org:service:Dimming:1",
                    "urn:upnp-org:serviceId:Dimming", "", "", ""}};
  DeviceEntry child;
  child.udn = "uuid:child";
  child.friendly_name = "Child";
  child.services = {{"uuid:child", "urn:schemas-upnp-org:service:SwitchPower:1",
                     "urn:upnp-org:serviceId:Indicator", "", "", ""}};
  // The child is copied in here, so it must be complete before this line.
  root.devices = {child};
  return root;
}

TEST(ToolServiceNames, IdThenTypeThenShortName) {
  const DeviceEntry root = Device();
  EXPECT_EQ("urn:upnp-org:serviceId:SwitchPower",
            LocateService(root, "URN:UPNP-ORG:SERVICEID:SWITCHPOWER").service->service_id);
  // The lookup descends into embedded devices and reports the device that owns the service, here
  // the child and not the root it started from.
  EXPECT_EQ("uuid:child", LocateService(root, "indicator").device->udn);
  EXPECT_EQ("urn:upnp-org:serviceId:Dimming", LocateService(root, "dimming:1").service->service_id);
  EXPECT_EQ("urn:upnp-org:serviceId:Dimming",
            LocateService(root, "urn:schemas-upnp-org:service:Dimming:1").service->service_id);
  // Two services of the same type: by type or short name it is ambiguous,
  // and both are listed with their devices.
  const std::string message = UsageMessage([&] { LocateService(root, "SwitchPower"); });
  // The short name equals the end of just one service id, but also the name within both service
  // types. Both kinds of match count alike, so the result is ambiguous.
  EXPECT_NE(std::string::npos, message.find("ambiguous service \"SwitchPower\""));
  EXPECT_NE(std::string::npos, message.find("serviceId:SwitchPower"));
  EXPECT_NE(std::string::npos, message.find("serviceId:Indicator"));
  EXPECT_NE(std::string::npos, message.find("(Child)"));
  // Within the embedded device alone it is not.
  EXPECT_EQ("urn:upnp-org:serviceId:Indicator",
            LocateService(root.devices[0], "SwitchPower").service->service_id);
  EXPECT_EQ(0u, UsageMessage([&] {
                  LocateService(root, "Volume");
                }).find("unknown service \"Volume\" in Root"));
}

TEST(ToolDescriptions, UrlsResolveAgainstUrlBaseOrLocation) {
  // A printf format whose single %s takes either a URLBase element or nothing, so the two
  // documents differ in that element alone.
  const char text[] =
      "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">%s"
      "<device><UDN>uuid:a</UDN><friendlyName> Name </friendlyName>"
      "<serviceList><service><serviceType>t</serviceType><serviceId>i</serviceId>"
      "<SCPDURL>scpd.xml</SCPDURL><controlURL>/ctl</controlURL>"
      "<eventSubURL>http://10.0.0.9:5/ev</eventSubURL></service></serviceList></device></root>";
  char withBase[1024], withoutBase[1024];
  std::snprintf(withBase, sizeof withBase, text, "<URLBase>http://10.0.0.2:80/base/</URLBase>");
  std::snprintf(withoutBase, sizeof withoutBase, text, "");
  XmlDocument a = ParseXml(withBase), b = ParseXml(withoutBase);
  ASSERT_TRUE(a && b);
  const Description da = ParseDescription(a.get(), "http://10.0.0.1:49152/desc/root.xml");
  const Description db = ParseDescription(b.get(), "http://10.0.0.1:49152/desc/root.xml");
  EXPECT_EQ("Name", da.root.friendly_name);
  // A relative name replaces what follows the last slash of the base, giving /base/scpd.xml, or
  // /desc/scpd.xml when the location serves as base. "/ctl" replaces the whole path, and the
  // absolute event URL stays as it is.
  EXPECT_EQ("http://10.0.0.2:80/base/scpd.xml", da.root.services[0].scpd_url);
  EXPECT_EQ("http://10.0.0.2:80/ctl", da.root.services[0].control_url);
  EXPECT_EQ("http://10.0.0.1:49152/desc/scpd.xml", db.root.services[0].scpd_url);
  EXPECT_EQ("http://10.0.0.1:49152/ctl", db.root.services[0].control_url);
  EXPECT_EQ("http://10.0.0.9:5/ev", db.root.services[0].event_url);
  XmlDocument notDescription = ParseXml("<scpd/>");
  // Well-formed XML with another root element parses, but is refused as a description.
  EXPECT_THROW(ParseDescription(notDescription.get(), "x"), ToolError);
}

ReceivedEvent Event(uint32_t seq, Clock::time_point arrived) {
  ReceivedEvent e;
  e.seq = seq;
  e.arrived = arrived;
  return e;
}

std::vector<uint32_t> Seqs(const std::vector<ReceivedEvent> &events) {
  std::vector<uint32_t> out;
  for (const ReceivedEvent &e : events) out.push_back(e.seq);
  return out;
}

TEST(ToolEventOrdering, EarlyEventsWaitForTheMissingOnes) {
  // Any fixed instant will do, as later times are given relative to it and handed to Expire by the
  // test.
  const Clock::time_point t0{};
  EventOrder order;
  EXPECT_TRUE(order.Add(Event(1, t0)).empty());
  EXPECT_TRUE(order.Add(Event(2, t0)).empty());
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 2}), Seqs(order.Add(Event(0, t0))));
  EXPECT_EQ((std::vector<uint32_t>{3}), Seqs(order.Add(Event(3, t0))));
  // A late duplicate is shown at once.
  EXPECT_EQ((std::vector<uint32_t>{1}), Seqs(order.Add(Event(1, t0))));
  // SEQ 4 never comes: 5 and 6 are released once they have waited.
  EXPECT_TRUE(order.Add(Event(5, t0)).empty());
  EXPECT_TRUE(order.Add(Event(6, t0 + std::chrono::seconds(1))).empty());
  // The deadline belongs to the event that has waited longest: 5 arrived at t0 and 6 a second
  // later, so t0 sets it.
  EXPECT_EQ(t0 + EventOrder::kHoldTime, order.NextDeadline());
  EXPECT_TRUE(order.Expire(t0 + std::chrono::seconds(1)).empty());
  const std::vector<ReceivedEvent> released = order.Expire(t0 + EventOrder::kHoldTime);
  // Event 6 has not waited its full time, but follows 5 without a gap and is released along with
  // it. missing_before is 1 for event 5, counting SEQ 4, and 0 for event 6.
  EXPECT_EQ((std::vector<uint32_t>{5, 6}), Seqs(released));
  EXPECT_EQ(1u, released[0].missing_before);
  EXPECT_EQ(0u, released[1].missing_before);
  // With nothing held back there is no deadline, which is expressed as the largest time point.
  EXPECT_EQ(Clock::time_point::max(), order.NextDeadline());
  order.Reset();
  EXPECT_EQ((std::vector<uint32_t>{0}), Seqs(order.Add(Event(0, t0))));
}

}  // namespace
}  // namespace korvane_cli
