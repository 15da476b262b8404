// The control point's SOAP calls against a GUPnP 1.6 device: the light of
// gupnp_light.py, run with /usr/bin/python3 in the test's private network
// namespace.  Actions with and without a SOAP Header, their answers and the
// device's faults.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/private_network.h"
#include "common/test_programs.h"
#include "scripted_device.h"
#include "soap/soap_ctrlpt.h"
#include "upnp.h"
#include "ydom.h"

namespace {

using korvane_test::kPython;
using korvane_test::SourcePath;
using soap_cp_test::kSwitchPower;

// Runs the light as a child process in a temporary directory and learns its control URL from the
// line it prints when ready. Send then posts actions to that URL, and the light keeps its state
// between the calls of one test.
class GupnpDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = korvane_test::PythonGupnpMissing(false);
    // Skipping leaves SetUp at once, but TearDown still runs and finds dir_ empty.
    if (!missing.empty()) GTEST_SKIP() << missing;
    KORVANE_REQUIRE_PRIVATE_NETWORK();
    // This has to be a writable array, because mkdtemp replaces the X characters in place.
    char templ[] = "/tmp/korvane-gupnp-light-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    // Assigned only after the directory exists, so a non-empty dir_ means there is something to
    // remove.
    dir_ = templ;
    ASSERT_TRUE(light_.Start({kPython, SourcePath("tests/soap_ctrlpt/gupnp_light.py"), dir_}))
        << light_.error();
    std::string ready;
    ASSERT_TRUE(light_.WaitForPrefix("ready ", &ready, 30))
        << "the GUPnP light did not start: " << light_.transcript();
    // "ready " is six characters long, so the rest of the line is the URL.
    url_ = ready.substr(6);
  }
  void TearDown() override {
    // The light is stopped before its directory is cleared. rmdir removes only an empty directory,
    // so both files must go first; unlinking one that was never written merely fails.
    light_.Stop();
    if (!dir_.empty()) {
      unlink((dir_ + "/light.xml").c_str());
      unlink((dir_ + "/SwitchPower1.xml").c_str());
      rmdir(dir_.c_str());
    }
  }

  // Sends action_text (with header_text as SOAP Header when not empty);
  // the result code, and the response's first element printed in *out.
  int Send(const std::string &action_text, std::string *out, const std::string &header_text = "") {
    // The header stays null when header_text is empty, and that alone decides between
    // SoapSendAction and SoapSendActionEx. Parse failures are reported with EXPECT, since ASSERT
    // cannot be used in a function that returns int.
    YDOM_Document *action = nullptr;
    EXPECT_EQ(ydomParseBufferEx(action_text.c_str(), &action), YDOM_SUCCESS);
    YDOM_Document *header = nullptr;
    if (!header_text.empty()) {
      EXPECT_EQ(ydomParseBufferEx(header_text.c_str(), &header), YDOM_SUCCESS);
    }
    YDOM_Document *response = nullptr;
    const int rc =
        header != nullptr
            ? SoapSendActionEx(url_.c_str(), kSwitchPower, &header->n, &action->n, &response)
            : SoapSendAction(url_.c_str(), kSwitchPower, &action->n, &response);
    *out = "(no document)";
    if (response != nullptr) {
      // Only the first child of the response is printed, and line breaks are dropped, so the tests
      // can compare against one-line strings however the printer lays out its text. The loop also
      // copes with a null string, leaving *out empty.
      DOMString printed = ydomNodetoString(ydomNode_getFirstChild(&response->n));
      out->clear();
      for (const char *c = printed; c != nullptr && *c != '\0'; ++c)
        if (*c != '\r' && *c != '\n') *out += *c;
      ydomFreeDOMString(printed);
    }
    ydomDocument_free(response);
    ydomDocument_free(header);
    ydomDocument_free(action);
    return rc;
  }

  // Without args this gives an opening and a closing tag with nothing between them. Neither name
  // nor args is escaped, so args can carry ready-made argument elements.
  static std::string Action(const std::string &name, const std::string &args = "") {
    return "<u:" + name + " xmlns:u=\"" + kSwitchPower + "\">" + args + "</u:" + name + ">";
  }

  std::string dir_;
  korvane_test::ChildProcess light_;
  std::string url_;
};

TEST_F(GupnpDeviceTest, ActionsAndTheirAnswers) {
  std::string out;
  EXPECT_EQ(Send(Action("SetTarget", "<newTargetValue>1</newTargetValue>"), &out), UPNP_E_SUCCESS);
  // SetTarget returns no values, yet a response element is still expected, printed as an opening
  // and a closing tag.
  EXPECT_EQ(out, std::string("<u:SetTargetResponse xmlns:u=\"") + kSwitchPower +
                     "\"></u:SetTargetResponse>");
  EXPECT_EQ(Send(Action("GetStatus"), &out), UPNP_E_SUCCESS);
  EXPECT_EQ(out, std::string("<u:GetStatusResponse xmlns:u=\"") + kSwitchPower +
                     "\"><ResultStatus>1</ResultStatus></u:GetStatusResponse>");
  EXPECT_EQ(Send(Action("SetTarget", "<newTargetValue>0</newTargetValue>"), &out), UPNP_E_SUCCESS);
  // Reads back the 0 just set, through a different action and argument name than GetStatus uses.
  EXPECT_EQ(Send(Action("GetTarget"), &out), UPNP_E_SUCCESS);
  EXPECT_EQ(out, std::string("<u:GetTargetResponse xmlns:u=\"") + kSwitchPower +
                     "\"><RetTargetValue>0</RetTargetValue></u:GetTargetResponse>");
}

TEST_F(GupnpDeviceTest, ActionWithASoapHeader) {
  std::string out;
  EXPECT_EQ(Send(Action("SetTarget", "<newTargetValue>1</newTargetValue>"), &out,
                 "<t:Session xmlns:t=\"urn:example:session\">42</t:Session>"),
            UPNP_E_SUCCESS);
  // The 1 read here was set by the previous call, so it shows that an action sent with a header
  // was carried out and not merely accepted.
  EXPECT_EQ(
      Send(Action("GetStatus"), &out, "<t:Session xmlns:t=\"urn:example:session\">42</t:Session>"),
      UPNP_E_SUCCESS);
  EXPECT_NE(out.find("<ResultStatus>1</ResultStatus>"), std::string::npos) << out;
}

TEST_F(GupnpDeviceTest, FaultsArriveAsTheirCodes) {
  std::string out;
  // The value 7 is well-formed XML but not a valid target, so the refusal comes from the device
  // and not from parsing.
  EXPECT_EQ(Send(Action("SetTarget", "<newTargetValue>7</newTargetValue>"), &out), 402);
  EXPECT_EQ(out, "(no document)");
  // The code is the device's own choice: the light in device_roundtrip_test.cc answers the same
  // action name with 401.
  EXPECT_EQ(Send(Action("Explode"), &out), 501);
  EXPECT_EQ(out, "(no document)");
  // An action the service does not list: GUPnP's own fault.
  EXPECT_EQ(Send(Action("Fly"), &out), 401);
  EXPECT_EQ(out, "(no document)");
}

// The bytes in lower-case hexadecimal.
std::string Hex(const std::string &bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// text as an XML reader reads it when written raw: CR LF and CR alone as LF.
std::string LineFeeds(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
    } else {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  return out;
}

// Texts that an XML parser reads otherwise than they were meant unless the
// printer writes them with care reach the GUPnP device byte for byte, and
// come back in its answer.  GUPnP writes a carriage return raw (GLib's
// markup escaping leaves it), so a CR comes back as the line feed that any
// XML reader, GUPnP's own included, makes of it.
TEST_F(GupnpDeviceTest, TextsRoundTripByteForByte) {
  struct Case {
    const char *what;
    std::string text;
  };
  const Case cases[] = {
      {"carriage return alone", "here\rline2"},
      {"CR LF", "here\r\nline2\r\n"},
      {"line feed", "a\nb"},
      {"tab", "a\tb\t"},
      {"CDATA end", "x]]>y"},
      {"an entity reference as literal text", "&amp; &lt;"},
      {"markup as text", "<b>bold</b> \"q\" 'a'"},
      {"a character outside the BMP", "smile \xF0\x9F\x98\x80"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    YDOM_Document *action = UpnpMakeAction("Echo", kSwitchPower, 1, "Text", c.text.c_str());
    ASSERT_NE(action, nullptr);
    YDOM_Document *response = nullptr;
    EXPECT_EQ(SoapSendAction(url_.c_str(), kSwitchPower, &action->n, &response), UPNP_E_SUCCESS);
    ydomDocument_free(action);
    std::string line;
    ASSERT_TRUE(light_.WaitForPrefix("received ", &line, 30)) << light_.transcript();
    EXPECT_EQ(line.substr(9), Hex(c.text)) << "what the device read";
    ASSERT_NE(response, nullptr);
    YDOM_NodeList *list = ydomDocument_getElementsByTagName(response, "Result");
    YDOM_Node *result = ydomNodeList_item(list, 0);
    ydomNodeList_free(list);
    ASSERT_NE(result, nullptr);
    const char *value = ydomNode_getNodeValue(ydomNode_getFirstChild(result));
    EXPECT_EQ(Hex(value != nullptr ? value : ""), Hex(LineFeeds(c.text))) << "what came back";
    ydomDocument_free(response);
  }
}

}  // namespace
