// The requests the control point sends, byte for byte, as a scripted device
// on 127.0.0.1 receives them: an action, an action with a SOAP Header, a
// state variable query, and the M-POST form a 405 answer asks for.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "genlib/net/http/httpreadwrite.h"
#include "scripted_device.h"
#include "soap/soap_ctrlpt.h"
#include "soap/soap_ctrlpt_internal.h"
#include "upnp.h"
#include "ydom.h"

namespace {

using soap_cp_test::Answer;
using soap_cp_test::kSwitchPower;
using soap_cp_test::ScriptedDevice;
using soap_cp_test::XmlResponse;

const std::string kOpening = std::string(soap_cp_test::kEnvelopeOpening) + "\r\n";

constexpr char kSetTarget[] =
    "<u:SetTarget xmlns:u=\"urn:schemas-upnp-org:service:SwitchPower:1\">"
    "<newTargetValue>1</newTargetValue></u:SetTarget>";
// kSetTarget as the library prints it.
constexpr char kSetTargetPrinted[] =
    "<u:SetTarget xmlns:u=\"urn:schemas-upnp-org:service:SwitchPower:1\">\r\n"
    "<newTargetValue>1</newTargetValue>\r\n"
    "</u:SetTarget>\r\n";

// The last lines of every request head: USER-AGENT, and CONNECTION (the
// exchange ends with the answer).
std::string UserAgentLine() {
  char product[kHttpLineSize];
  HttpProductString(product, sizeof product);
  return std::string("USER-AGENT: ") + product + "CONNECTION: close\r\n";
}

std::string SetTargetAnswer() {
  return XmlResponse(std::string(kOpening) + "<s:Body><u:SetTargetResponse xmlns:u=\"" +
                     kSwitchPower + "\"></u:SetTargetResponse></s:Body></s:Envelope>");
}

std::string VarAnswer(const std::string &value) {
  return XmlResponse(std::string(kOpening) +
                     "<s:Body><u:QueryStateVariableResponse "
                     "xmlns:u=\"urn:schemas-upnp-org:control-1-0\"><return>" +
                     value + "</return></u:QueryStateVariableResponse></s:Body></s:Envelope>");
}

// Owns a parsed document.
struct Doc {
  YDOM_Document *doc = nullptr;
  explicit Doc(const char *text) { EXPECT_EQ(ydomParseBufferEx(text, &doc), YDOM_SUCCESS) << text; }
  ~Doc() { ydomDocument_free(doc); }
  YDOM_Node *node() { return &doc->n; }
};

// The header block a request carries up to its SOAPACTION line.
std::string HeadStart(const std::string &method, const std::string &path, int port,
                      size_t content_length) {
  return method + " " + path + " HTTP/1.1\r\nHOST: 127.0.0.1:" + std::to_string(port) +
         "\r\nCONTENT-LENGTH: " + std::to_string(content_length) +
         "\r\nAccept-Ranges: bytes\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n";
}

// The bytes after the blank line that ends the head.
std::string AfterHead(const std::string &request) {
  const size_t end = request.find("\r\n\r\n");
  return end == std::string::npos ? "" : request.substr(end + 4);
}

TEST(SoapRequestText, Action) {
  ScriptedDevice device({Answer{SetTargetAnswer()}});
  Doc action(kSetTarget);
  YDOM_Document *response = nullptr;
  ASSERT_EQ(SoapSendAction(device.Url("/upnp/control/power1").c_str(), kSwitchPower, action.node(),
                           &response),
            UPNP_E_SUCCESS);
  ydomDocument_free(response);

  const std::string body =
      std::string(kOpening) + "<s:Body>" + kSetTargetPrinted + "</s:Body>\r\n</s:Envelope>\r\n\r\n";
  const std::string expected =
      HeadStart("POST", "/upnp/control/power1", device.port(), body.size()) +
      "SOAPACTION: \"urn:schemas-upnp-org:service:SwitchPower:1#SetTarget\"\r\n" + UserAgentLine() +
      "\r\n" + body;
  const auto received = device.Received(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], expected);
}

TEST(SoapRequestText, ActionGivenAsItsElement) {
  // The element itself instead of the document holding it: the same text.
  ScriptedDevice device({Answer{SetTargetAnswer()}});
  Doc action(kSetTarget);
  YDOM_Document *response = nullptr;
  ASSERT_EQ(SoapSendAction(device.Url("/c").c_str(), kSwitchPower,
                           ydomNode_getFirstChild(action.node()), &response),
            UPNP_E_SUCCESS);
  ydomDocument_free(response);
  const auto received = device.Received(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(AfterHead(received[0]), std::string(kOpening) + "<s:Body>" + kSetTargetPrinted +
                                        "</s:Body>\r\n</s:Envelope>\r\n\r\n");
}

TEST(SoapRequestText, ActionWithHeader) {
  ScriptedDevice device({Answer{SetTargetAnswer()}});
  Doc action(kSetTarget);
  Doc header("<t:Session xmlns:t=\"urn:example:session\">42</t:Session>");
  YDOM_Document *response = nullptr;
  ASSERT_EQ(SoapSendActionEx(device.Url("/control").c_str(), kSwitchPower, header.node(),
                             action.node(), &response),
            UPNP_E_SUCCESS);
  ydomDocument_free(response);

  const std::string body = std::string(kOpening) + "<s:Header>\r\n" +
                           "<t:Session xmlns:t=\"urn:example:session\">42</t:Session>\r\n" +
                           "</s:Header>\r\n<s:Body>" + kSetTargetPrinted +
                           "</s:Body>\r\n</s:Envelope>\r\n";
  const std::string expected =
      HeadStart("POST", "/control", device.port(), body.size()) +
      "SOAPACTION: \"urn:schemas-upnp-org:service:SwitchPower:1#SetTarget\"\r\n" + UserAgentLine() +
      "\r\n" + body;
  const auto received = device.Received(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], expected);
}

TEST(SoapRequestText, StateVariableQuery) {
  ScriptedDevice device({Answer{VarAnswer("1")}});
  DOMString value = nullptr;
  ASSERT_EQ(
      SoapGetServiceVarStatus(device.Url("/upnp/control/power1?x=1").c_str(), "Status", &value),
      UPNP_E_SUCCESS);
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "1");
  ydomFreeDOMString(value);

  // One more line end travels ahead of the envelope, and CONTENT-LENGTH
  // counts every byte after the blank line.
  const std::string after_blank =
      std::string("\r\n") + kOpening +
      "<s:Body>\r\n<u:QueryStateVariable xmlns:u=\"urn:schemas-upnp-org:control-1-0\">\r\n"
      "<u:varName>Status</u:varName>\r\n</u:QueryStateVariable>\r\n</s:Body>\r\n"
      "</s:Envelope>\r\n";
  const std::string expected =
      HeadStart("POST", "/upnp/control/power1?x=1", device.port(), after_blank.size()) +
      "SOAPACTION: \"urn:schemas-upnp-org:control-1-0#QueryStateVariable\"\r\n" + UserAgentLine() +
      "\r\n" + after_blank;
  const auto received = device.Received(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], expected);
  // A receiver that reads CONTENT-LENGTH bytes takes all that was sent.
  const korvane_test::HttpHead head = korvane_test::ParseHttpHead(received[0]);
  EXPECT_EQ(head.headers.at("CONTENT-LENGTH"), std::to_string(AfterHead(received[0]).size()));
}

TEST(SoapRequestText, QueryOfAnUrlWithoutPathAsksForTheRoot) {
  ScriptedDevice device({Answer{VarAnswer("0")}});
  DOMString value = nullptr;
  const std::string url = "http://127.0.0.1:" + std::to_string(device.port());
  ASSERT_EQ(SoapGetServiceVarStatus(url.c_str(), "Status", &value), UPNP_E_SUCCESS);
  ydomFreeDOMString(value);
  const auto received = device.Received(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].rfind("POST / HTTP/1.1\r\n", 0), 0u) << received[0];
}

// A device that answers the POST with 405 gets the same request once more
// as M-POST, with MAN and 01-SOAPACTION, and that answer decides.
TEST(SoapRequestText, MPostAfter405) {
  struct Case {
    const char *what;
    bool query;
    std::string second_answer;
    int result;
  } cases[] = {
      {"action, M-POST answered", false, SetTargetAnswer(), UPNP_E_SUCCESS},
      {"action, M-POST refused as well", false,
       soap_cp_test::Response("405 Method Not Allowed", "", ""), UPNP_E_BAD_RESPONSE},
      {"query, M-POST answered", true, VarAnswer("1"), UPNP_E_SUCCESS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedDevice device({Answer{soap_cp_test::Response("405 Method Not Allowed", "", "")},
                           Answer{c.second_answer}});
    int rc;
    if (c.query) {
      DOMString value = nullptr;
      rc = SoapGetServiceVarStatus(device.Url("/control").c_str(), "Status", &value);
      ydomFreeDOMString(value);
    } else {
      Doc action(kSetTarget);
      YDOM_Document *response = nullptr;
      rc = SoapSendAction(device.Url("/control").c_str(), kSwitchPower, action.node(), &response);
      EXPECT_EQ(response != nullptr, rc == UPNP_E_SUCCESS);
      ydomDocument_free(response);
    }
    EXPECT_EQ(rc, c.result);
    const auto received = device.Received(2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(device.connections(), 2u);
    // The second request is the first with "M-" in front and MAN ahead of
    // the SOAPACTION line, whose name becomes 01-SOAPACTION.
    std::string mpost = "M-" + received[0];
    const size_t line = mpost.find("\r\nSOAPACTION:");
    ASSERT_NE(line, std::string::npos);
    mpost.insert(line + 2, "MAN: \"http://schemas.xmlsoap.org/soap/envelope/\"; ns=01\r\n01-");
    EXPECT_EQ(received[1], mpost);
    EXPECT_EQ(received[1].rfind("M-POST /control HTTP/1.1\r\n", 0), 0u);
  }
}

TEST(SoapRequestText, MPostFormOfAPathNamingSoapAction) {
  // The control URL comes from the device: a path that spells the header's
  // name must not receive the MAN line.
  MemBuffer request;
  MemBufferInit(&request);
  const std::string text =
      "POST /SOAPACTION:x HTTP/1.1\r\nHOST: h\r\nSOAPACTION: \"urn:x#A\"\r\n\r\n";
  ASSERT_EQ(MemBufferAssign(&request, text.data(), text.size()), UPNP_E_SUCCESS);
  ASSERT_EQ(SoapMakeMPost(&request), UPNP_E_SUCCESS);
  EXPECT_EQ(std::string(request.buf, request.length),
            "M-POST /SOAPACTION:x HTTP/1.1\r\nHOST: h\r\nMAN: "
            "\"http://schemas.xmlsoap.org/soap/envelope/\"; ns=01\r\n01-SOAPACTION: "
            "\"urn:x#A\"\r\n\r\n");
  MemBufferDestroy(&request);
}

}  // namespace
