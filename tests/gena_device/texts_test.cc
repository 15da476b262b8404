// The texts an event is made of, and the reading of a TIMEOUT value.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "gena/gena_device.h"
#include "ydom.h"

namespace {

// Copies the built text into a std::string so that the DOMString can be freed here. A null result
// becomes "<null>", since a std::string must not be built from a null pointer.
std::string PropertySet(const char **names, const char **values, int count) {
  DOMString text = nullptr;
  // EXPECT rather than ASSERT: gtest's fatal assertions need a function returning void.
  EXPECT_EQ(0, GenaBuildPropertySet(names, values, count, &text));
  std::string copy = text != nullptr ? text : "<null>";
  ydomFreeDOMString(text);
  return copy;
}

TEST(GenaTexts, PropertySetOfOneVariableLineByLine) {
  const char *names[] = {"Status"};
  const char *values[] = {"1"};
  EXPECT_EQ(
      "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">\n"
      "<e:property>\n"
      "<Status>1</Status>\n"
      "</e:property>\n"
      "</e:propertyset>\n\n",
      PropertySet(names, values, 1));
}

// An empty value still gets its element, and "&amp;" stays "&amp;" instead of becoming
// "&amp;amp;", so escaping is up to the caller.
TEST(GenaTexts, PropertySetKeepsOrderAndInsertsValuesUnescaped) {
  const char *names[] = {"A", "LastChange"};
  const char *values[] = {"", "<Event>&amp;</Event>"};
  EXPECT_EQ(
      "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">\n"
      "<e:property>\n<A></A>\n</e:property>\n"
      "<e:property>\n<LastChange><Event>&amp;</Event></LastChange>\n</e:property>\n"
      "</e:propertyset>\n\n",
      PropertySet(names, values, 2));
}

// With a count of 0 the arrays may be null; the result is an empty set, not an error.
TEST(GenaTexts, PropertySetWithoutVariables) {
  EXPECT_EQ(
      "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">\n"
      "</e:propertyset>\n\n",
      PropertySet(nullptr, nullptr, 0));
}

// The length is 1234 + 2 = 1236, so two bytes must follow the body on the wire. The block has no
// closing blank line.
TEST(GenaTexts, HeaderBlockCountsTheTrailingLineEnd) {
  const std::string body(1234, 'x');
  char *headers = AllocGenaHeaders(body.c_str());
  ASSERT_NE(nullptr, headers);
  EXPECT_STREQ(
      "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n"
      "CONTENT-LENGTH: 1236\r\n"
      "NT: upnp:event\r\n"
      "NTS: upnp:propchange\r\n",
      headers);
  std::free(headers);
}

// In both numbers -1 stands for no limit.
struct TimeoutCase {
  const char *value;  // null: no header
  int max;
  int expected;
};

// A positive max caps even an infinite or absent value, while malformed text such as "Second-12x"
// gives the default, not 12.
TEST(GenaTexts, TimeoutValues) {
  const TimeoutCase cases[] = {
      {"Second-1800", -1, 1800},
      {"second-42", -1, 42},
      {"Second-300", 100, 100},
      {"Second-50", 100, 50},
      {"Second-infinite", -1, -1},
      {"SECOND-INFINITE", -1, -1},
      {"Second-infinite", 100, 100},
      {nullptr, -1, GENA_DEFAULT_TIMEOUT},
      {nullptr, 100, 100},
      {"Minute-5", -1, GENA_DEFAULT_TIMEOUT},
      {"Second-", -1, GENA_DEFAULT_TIMEOUT},
      {"Second-12x", -1, GENA_DEFAULT_TIMEOUT},
      {"", -1, GENA_DEFAULT_TIMEOUT},
  };
  for (const TimeoutCase &c : cases) {
    // An absent header is passed as a null pointer, an empty one as a span of length 0.
    MemSpan span{c.value, c.value != nullptr ? std::strlen(c.value) : 0};
    EXPECT_EQ(c.expected, GenaParseTimeout(c.value != nullptr ? &span : nullptr, c.max))
        << (c.value != nullptr ? c.value : "(absent)") << " max " << c.max;
  }
}

}  // namespace
