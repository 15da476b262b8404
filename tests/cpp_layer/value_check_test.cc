// The C++ layer's value checks and conversions, without the network: the
// table of argument checks (data types, ranges, steps, allowed values and
// the fault each failure gets), typed reading of texts, the text form of
// values, SCPD and description reading, type matching.
#include <climits>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "korvane.hpp"
#include "layer_fixture.h"

namespace {

using korvane::StateVariable;

// A null bound or step leaves the field unset, which means no limit and differs from an empty
// text.
StateVariable Var(const char *type, const char *min = nullptr, const char *max = nullptr,
                  const char *step = nullptr, std::vector<std::string> allowed = {}) {
  StateVariable v;
  v.name = "V";
  v.data_type = type;
  if (min != nullptr) v.minimum = min;
  if (max != nullptr) v.maximum = max;
  if (step != nullptr) v.step = step;
  v.allowed_values = std::move(allowed);
  return v;
}

// Holds the variable by value, so a row can build its own with Var() or copy a shared one.
struct CheckCase {
  StateVariable variable;
  const char *text;
  int fault;  // 0: accepted
};

TEST(CppLayerValues, ArgumentCheckTable) {
  // The range is narrower than the type, which lets the rows tell the two faults apart: 101 and
  // 255 fit a ui1 but exceed 100 and get 601, while 256 does not fit the type and gets 600.
  const StateVariable level = Var("ui1", "0", "100");
  const StateVariable mode = Var("string", nullptr, nullptr, nullptr, {"Off", "Low", "High"});
  // 402 means the text lacks the form of the type, 600 that the value does not fit the type, and
  // 601 that it fits but breaks the range, the step or the allowed list. Steps count from the
  // minimum: 3 is 13 above -10 and no multiple of 5, while 15 is on a step but above the maximum.
  // For fixed.14.4, 123456789012345 has 15 digits before the point and 1.12345 has five after it,
  // so both get 600.
  const CheckCase cases[] = {
      // ui1 with a range 0..100
      {level, "0", 0},
      {level, "100", 0},
      {level, " 42 ", 0},
      {level, "+7", 0},
      {level, "101", 601},
      {level, "255", 601},
      {level, "256", 600},
      {level, "-1", 600},
      {level, "99999999999999999999", 600},
      {level, "abc", 402},
      {level, "", 402},
      {level, "5.5", 402},
      {level, "0x10", 402},
      {level, "1 2", 402},
      // the other integer types at their limits
      {Var("ui2"), "65535", 0},
      {Var("ui2"), "65536", 600},
      {Var("ui4"), "4294967295", 0},
      {Var("ui4"), "4294967296", 600},
      {Var("i1"), "-128", 0},
      {Var("i1"), "128", 600},
      {Var("i2"), "-32769", 600},
      {Var("i4"), "-2147483648", 0},
      {Var("i4"), "2147483648", 600},
      {Var("int"), "-9223372036854775808", 0},
      // a stepped range: -10, -5, 0, 5, 10
      {Var("i2", "-10", "10", "5"), "-5", 0},
      {Var("i2", "-10", "10", "5"), "10", 0},
      {Var("i2", "-10", "10", "5"), "3", 601},
      {Var("i2", "-10", "10", "5"), "15", 601},
      // floating point types
      {Var("r4", "0", "1"), "0.5", 0},
      {Var("r4", "0", "1"), "1e-3", 0},
      {Var("r4", "0", "1"), "1.5", 601},
      {Var("r4"), "1e39", 600},
      {Var("r8"), "1e39", 0},
      {Var("r8"), "1e400", 600},
      {Var("r8"), "nan", 402},
      {Var("r8"), "inf", 402},
      {Var("r8"), ".", 402},
      {Var("number"), "-.5", 0},
      {Var("fixed.14.4"), "12345678901234.1234", 0},
      {Var("fixed.14.4"), "123456789012345", 600},
      {Var("fixed.14.4"), "1.12345", 600},
      // booleans
      {Var("boolean"), "1", 0},
      {Var("boolean"), "false", 0},
      {Var("boolean"), "YES", 0},
      {Var("boolean"), "maybe", 402},
      {Var("boolean"), "2", 402},
      // allowed values: exact texts
      {mode, "Low", 0},
      {mode, "low", 601},
      {mode, "", 601},
      // other forms
      {Var("char"), "x", 0},
      {Var("char"), "\xc3\xa9", 0},
      {Var("char"), "xy", 402},
      {Var("char"), "", 402},
      {Var("bin.hex"), "0aFF", 0},
      {Var("bin.hex"), "0aF", 402},
      {Var("bin.base64"), "SGVsbG8=", 0},
      {Var("bin.base64"), "SGV*", 402},
      {Var("uuid"), "6b6f7276-616e-4550-8565-6370706c6179", 0},
      {Var("uuid"), "6b6f7276-616e-4550", 402},  // 32 hexadecimal digits
      {Var("uuid"), "not-a-uuid", 402},
      // texts, URIs, dates and times have their forms too
      {Var("string"), "<&>", 0},
      {Var("string"), "\xff", 402},
      {Var("uri"), "http://example.invalid/x", 0},
      {Var("uri"), "anything", 402},
      {Var("dateTime"), "2027-01-03T22:13:19", 0},
      {Var("dateTime"), "yesterday", 402},
      {Var("date"), "2024-02-30", 402},
      {Var("time.tz"), "08:30:00+01:00", 0},
      // integer types the layer reads up to 64 bits, data type names in
      // any case
      {Var("ui8"), "18446744073709551615", 0},
      {Var("ui8"), "18446744073709551616", 600},
      {Var("i8"), "-9223372036854775809", 600},
      {Var("UI1"), "256", 600},
      // types the layer does not know are not checked
      {Var("x-vendor"), "anything", 0},
  };
  for (const auto &c : cases) {
    // The rows share this one line, so the message has to name the type and the text that failed.
    EXPECT_EQ(korvane::check_value(c.variable, c.text), c.fault)
        << c.variable.data_type << " \"" << c.text << "\"";
  }
}

// A text that cannot be read gives nullopt, never a clipped or wrapped number.
TEST(CppLayerValues, TypedReading) {
  using korvane::detail::parse;
  EXPECT_EQ(parse<bool>("true"), true);
  // Spaces around a boolean are ignored; a string further down keeps its own.
  EXPECT_EQ(parse<bool>(" 0 "), false);
  EXPECT_EQ(parse<bool>("on"), std::nullopt);
  EXPECT_EQ(parse<uint8_t>("255"), uint8_t{255});
  EXPECT_EQ(parse<uint8_t>("256"), std::nullopt);
  // Must not wrap round to 255.
  EXPECT_EQ(parse<uint8_t>("-1"), std::nullopt);
  // A minus sign alone does not rule out an unsigned type; the value does, and minus zero is zero.
  EXPECT_EQ(parse<unsigned>("-0"), 0u);
  EXPECT_EQ(parse<int8_t>("-128"), int8_t{-128});
  // The whole text has to be a number, unlike strtol, which would stop at the x and give 12.
  EXPECT_EQ(parse<int>("12x"), std::nullopt);
  EXPECT_EQ(parse<long long>("-9223372036854775808"), LLONG_MIN);
  // One above the largest long long, while the line before is exactly the smallest.
  EXPECT_EQ(parse<long long>("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parse<double>("2.5e1"), 25.0);
  // Overflow is a failure here, not infinity.
  EXPECT_EQ(parse<double>("1e999"), std::nullopt);
  EXPECT_EQ(parse<std::string>(" as is "), std::string(" as is "));

  korvane::Arguments args{{"Flag", true}, {"Level", 42}, {"Name", "lamp"}};
  EXPECT_EQ(*args.get<bool>("Flag"), true);
  EXPECT_EQ(*args.get<int>("Level"), 42);
  // The two codes keep an absent argument apart from one that is present but unreadable as the
  // type asked for.
  EXPECT_EQ(args.get<int>("Missing").code(), UPNP_E_NOT_FOUND);
  EXPECT_EQ(args.get<int>("Name").code(), UPNP_E_INVALID_PARAM);
  EXPECT_EQ(args.text("Name"), "lamp");
}

TEST(CppLayerValues, TextForms) {
  EXPECT_EQ(korvane::Value(true).text(), "1");
  EXPECT_EQ(korvane::Value(false).text(), "0");
  // uint8_t is a character type in C++, so a plain stream insertion would write one raw byte; the
  // text must hold the digits.
  EXPECT_EQ(korvane::Value(uint8_t{200}).text(), "200");
  EXPECT_EQ(korvane::Value(int8_t{-5}).text(), "-5");
  EXPECT_EQ(korvane::Value(-1234567890123LL).text(), "-1234567890123");
  // The short form is expected, not the digits of the nearest binary value, 0.1000000000000000055.
  EXPECT_EQ(korvane::Value(0.1).text(), "0.1");
  EXPECT_EQ(korvane::Value(1.0 / 3).text(), korvane::Value(1.0 / 3).text());
  // Reading the text back must give the very same double, so enough digits have to be written; for
  // some doubles that takes 17.
  EXPECT_EQ(std::stod(korvane::Value(1.0 / 3).text()), 1.0 / 3);
  EXPECT_EQ(korvane::Value("text").text(), "text");
  // The cast gives the null the type of a C string, and such a null becomes an empty text.
  EXPECT_EQ(korvane::Value(static_cast<const char *>(nullptr)).text(), "");
}

TEST(CppLayerValues, ResultCarriesTheCode) {
  korvane::Result<int> good = 5;
  // An Error without a description still has a message: the constant's name for a library code,
  // the standard UPnP text for a fault such as 402.
  korvane::Result<int> bad = korvane::Error{UPNP_E_INVALID_PARAM};
  korvane::Result<int> fault = korvane::Error{402};
  EXPECT_TRUE(good.ok());
  EXPECT_EQ(*good, 5);
  EXPECT_FALSE(bad);
  EXPECT_EQ(bad.code(), UPNP_E_INVALID_PARAM);
  EXPECT_STREQ(bad.message(), "UPNP_E_INVALID_PARAM");
  EXPECT_EQ(bad.value_or(9), 9);
  EXPECT_STREQ(fault.message(), "Invalid Args");
  EXPECT_STREQ(korvane::error_text(601), "Argument Value Out of Range");
  // An Error with code 0 is still a failure.
  korvane::Result<int> zero = korvane::Error{0};
  // Failure depends on having been made from an Error, not on the code. Result<void>::from is
  // different: it takes a return code, and there 0 means success.
  EXPECT_FALSE(zero.ok());
  EXPECT_TRUE(korvane::Result<void>::from(0).ok());
  EXPECT_EQ(korvane::Result<void>::from(UPNP_E_FINISH).code(), UPNP_E_FINISH);
}

// The suite name ends in DeathTest so that GoogleTest runs it ahead of the other suites, before
// they can leave threads behind that would upset the child process.
TEST(CppLayerValuesDeathTest, ValueOfAFailureEndsTheProgram) {
  korvane::Result<int> bad = korvane::Error{UPNP_E_INVALID_PARAM};
  // The statement runs in a child process, whose error output must match the text; the test
  // program itself goes on.
  EXPECT_DEATH((void)*bad, "value of a failed korvane::Result");
}

TEST(CppLayerValues, ReadsTheServiceDescription) {
  korvane_test::WebDir web;
  korvane::Result<korvane::Scpd> scpd = korvane::Scpd::load(web.path() + "/Dimmer.xml");
  ASSERT_TRUE(scpd) << scpd.message();
  const korvane::ActionInfo *add = scpd->action("Add");
  // An ASSERT, since the lines below dereference the pointer.
  ASSERT_NE(add, nullptr);
  ASSERT_EQ(add->arguments.size(), 3u);
  // Arguments keep the order of the document: A, B, then Sum, the one with direction out.
  EXPECT_EQ(add->arguments[0].name, "A");
  EXPECT_FALSE(add->arguments[0].out);
  EXPECT_TRUE(add->arguments[2].out);
  EXPECT_EQ(add->arguments[2].related_variable, "A_ARG_TYPE_Sum");
  const korvane::StateVariable *level = scpd->variable("Level");
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->data_type, "ui1");
  EXPECT_TRUE(level->evented);
  // Bounds are kept as the text of the document, not as numbers, and are optional because a
  // variable may have no range.
  EXPECT_EQ(level->minimum, std::optional<std::string>("0"));
  EXPECT_EQ(level->maximum, std::optional<std::string>("100"));
  EXPECT_FALSE(scpd->variable("Flag")->evented);
  EXPECT_EQ(scpd->variable("Mode")->allowed_values,
            (std::vector<std::string>{"Off", "Low", "High"}));
  // An unknown name gives a null pointer, whereas a file that fails to load gives an error code.
  EXPECT_EQ(scpd->action("NoSuch"), nullptr);
  EXPECT_EQ(korvane::Scpd::load(web.path() + "/missing.xml").code(), UPNP_E_FILE_NOT_FOUND);
  // Well-formed XML with the wrong root element, so the file opens and parses but is refused as a
  // description. Going through Write also lists the file for removal, without which the directory
  // could not be removed.
  web.Write("bad.xml", "<root/>");
  EXPECT_EQ(korvane::Scpd::load(web.path() + "/bad.xml").code(), UPNP_E_INVALID_DESC);
}

TEST(CppLayerValues, ReadsTheDeviceDescription) {
  // The service sits in an embedded device, URLBase has a path that the document's own URL lacks,
  // and the three service URLs are written in three ways, so each rule for resolving them shows in
  // the result.
  const std::string text =
      "<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><URLBase>http://10.0.0.1:80/base/</URLBase>"
      "<device><deviceType>urn:x:device:Outer:1</deviceType><UDN>uuid:outer</UDN>"
      "<friendlyName> Outer </friendlyName><deviceList><device>"
      "<deviceType>urn:x:device:Inner:2</deviceType><UDN>uuid:inner</UDN><serviceList><service>"
      "<serviceType>urn:x:service:Thing:3</serviceType><serviceId>urn:x:serviceId:Thing</serviceId>"
      "<SCPDURL>thing.xml</SCPDURL><controlURL>/ctl</controlURL>"
      "<eventSubURL>http://10.0.0.2/ev</eventSubURL></service></serviceList></device></deviceList>"
      "</device></root>";
  YDOM_Document *doc = ydomParseBuffer(text.c_str());
  ASSERT_NE(doc, nullptr);
  korvane::Result<korvane::Description> d =
      korvane::Description::from_document(doc, "http://10.0.0.1:80/desc.xml");
  // Freed before d is examined, so the Description must hold copies and not point into the
  // document. Freeing ahead of the ASSERT also avoids a leak when that fails.
  ydomDocument_free(doc);
  ASSERT_TRUE(d) << d.message();
  EXPECT_EQ(d->root.friendly_name, "Outer");
  ASSERT_EQ(d->root.devices.size(), 1u);
  // Asks for version 1 and finds version 3, since a higher version serves a request for a lower
  // one. The search also goes down into embedded devices.
  const korvane::ServiceInfo *thing = d->find_service("urn:x:service:Thing:1");
  ASSERT_NE(thing, nullptr);
  // A service carries the UDN of the device that directly holds it, not that of the root.
  EXPECT_EQ(thing->udn, "uuid:inner");
  // A relative name is appended to the base path: "thing.xml" under /base/ becomes
  // /base/thing.xml.
  EXPECT_EQ(thing->scpd_url, "http://10.0.0.1:80/base/thing.xml");
  // A leading slash replaces the base path and keeps host and port.
  EXPECT_EQ(thing->control_url, "http://10.0.0.1:80/ctl");
  // A complete URL is taken as it is, even with another host.
  EXPECT_EQ(thing->event_url, "http://10.0.0.2/ev");
  // A service id works as well as a type, and both lookups give the same element, not a copy.
  EXPECT_EQ(d->find_service("urn:x:serviceId:Thing"), thing);
  // Version 3 cannot stand in for version 4.
  EXPECT_EQ(d->find_service("urn:x:service:Thing:4"), nullptr);
  // Looks up by UDN here and by type on the next line; the pointers lead into d's own tree, so
  // they are valid only while d lives.
  EXPECT_EQ(d->find_device("uuid:inner"), &d->root.devices[0]);
  EXPECT_EQ(d->find_device("urn:x:device:Outer:1"), &d->root);
}

// The first argument is the type asked for and the second the type offered: 1 is met by 2, but 2
// is not met by 1. The rest of the name must agree, and the version has to be a number.
TEST(CppLayerValues, TypeMatching) {
  EXPECT_TRUE(korvane::type_matches("urn:a:service:S:1", "urn:a:service:S:1"));
  EXPECT_TRUE(korvane::type_matches("urn:a:service:S:1", "urn:a:service:S:2"));
  EXPECT_FALSE(korvane::type_matches("urn:a:service:S:2", "urn:a:service:S:1"));
  EXPECT_FALSE(korvane::type_matches("urn:a:service:S:1", "urn:a:service:T:1"));
  EXPECT_FALSE(korvane::type_matches("urn:a:service:S:1", "urn:a:service:S:x"));
}

}  // namespace

namespace {

// Device::load refuses service descriptions a device would serve wrongly,
// and every refusal names the file (and the line of an XML mistake).
struct LoadCase {
  // Labels the case in failure messages.
  const char *what;
  std::string scpd;
  const char *said;  // in the description, after the file's name
};

TEST(CppLayerDeviceLoad, RefusesServiceDescriptionMistakesNamingTheFile) {
  using korvane_test::ActionXml;
  using korvane_test::Argument;
  using korvane_test::Scpd;
  using korvane_test::Variable;
  const LoadCase cases[] = {
      {"a relatedStateVariable that names nothing",
       Scpd(ActionXml("GetCount", Argument("Count", "out", "Cuont")),
            Variable("Count", "ui4", false)),
       "relatedStateVariable \"Cuont\" names no state variable"},
      {"an unknown data type",
       Scpd(ActionXml("GetCount", Argument("Count", "out", "Count")),
            Variable("Count", "unit8", false)),
       "unknown dataType \"unit8\""},
      {"no data type", Scpd("", "<stateVariable><name>Count</name></stateVariable>"),
       "state variable Count has no dataType"},
      {"a default outside the allowed list",
       Scpd("", Variable("Mode", "string", true,
                         "<defaultValue>Of</defaultValue><allowedValueList><allowedValue>Off"
                         "</allowedValue><allowedValue>On</allowedValue></allowedValueList>")),
       "defaultValue \"Of\" is not an allowed value (Off, On)"},
      {"a default outside the range",
       Scpd("", Variable("Level", "ui1", true,
                         "<defaultValue>300</defaultValue><allowedValueRange><minimum>0"
                         "</minimum><maximum>100</maximum></allowedValueRange>")),
       "defaultValue \"300\" is out of range for ui1"},
      {"malformed XML", "<?xml version=\"1.0\"?>\n<scpd>\n<actionList>\n</scpd>\n",
       ":4: not well-formed XML"},
      {"no scpd element", "<?xml version=\"1.0\"?>\n<root/>\n", "not a service description"},
  };
  for (const LoadCase &c : cases) {
    korvane_test::WebDir web;
    // Replaces the fixture's good file, which the device description names as the Quiet service's
    // SCPDURL, so loading the device has to read it.
    web.Write("Quiet.xml", c.scpd);
    korvane::Result<korvane::Device> d = korvane::Device::load(web.path());
    EXPECT_EQ(d.code(), UPNP_E_INVALID_DESC) << c.what;
    // Position 0 means that the description starts with the full path of the file.
    EXPECT_EQ(d.description().find(web.path() + "/Quiet.xml"), 0u) << c.what << ": " << d.message();
    EXPECT_NE(d.description().find(c.said), std::string::npos) << c.what << ": " << d.message();
  }
  // A missing file, a malformed description.
  korvane_test::WebDir web;
  web.Write("description.xml", "<root>\n<device>\n<UDN>uuid:x</UDN>\n</root>\n");
  korvane::Result<korvane::Device> d = korvane::Device::load(web.path());
  EXPECT_EQ(d.code(), UPNP_E_INVALID_DESC);
  EXPECT_EQ(d.description(), web.path() + "/description.xml:4: not well-formed XML");
  // The second argument names the description file within the web directory.
  d = korvane::Device::load(web.path(), "none.xml");
  EXPECT_EQ(d.code(), UPNP_E_FILE_NOT_FOUND);
  EXPECT_EQ(d.description(), web.path() + "/none.xml: cannot be opened");
  // The fixture's own documents load.
  korvane_test::WebDir good;
  // The second load runs only if the first fails, to supply its message.
  EXPECT_TRUE(korvane::Device::load(good.path())) << korvane::Device::load(good.path()).message();
}

// Several units from one web directory, each with its own UDN.
TEST(CppLayerDeviceLoad, EachUnitMayHaveItsOwnUdn) {
  korvane_test::WebDir web;
  const std::string udn = "uuid:6b6f7276-616e-4550-8565-000000000002";
  // The third argument takes the place of the UDN written in the document.
  korvane::Result<korvane::Device> unit = korvane::Device::load(web.path(), "description.xml", udn);
  ASSERT_TRUE(unit) << unit.message();
  EXPECT_EQ(unit->udn(), udn);
  EXPECT_EQ(unit->services().size(), 2u);
  // The services must follow the new UDN too, not keep the one from the document.
  EXPECT_EQ(unit->service(korvane_test::kDimmerId)->udn(), udn);
  // The description comes from memory here, while the service descriptions are still read from the
  // web directory. Without a UDN argument the one in the text stands.
  korvane::Result<korvane::Device> text =
      korvane::Device::from_text(web.path(), korvane_test::DescriptionXml());
  ASSERT_TRUE(text) << text.message();
  EXPECT_EQ(text->udn(), korvane_test::kUdn);
  // An empty UDN is refused, not taken as a wish to keep the document's own.
  EXPECT_EQ(korvane::Device::load(web.path(), "description.xml", "").code(), UPNP_E_INVALID_PARAM);
  // There is no file to name, so the message says "description text" and gives the line.
  EXPECT_EQ(korvane::Device::from_text(web.path(), "<root><device>").description(),
            "description text: line 1: not well-formed XML");
}

}  // namespace
