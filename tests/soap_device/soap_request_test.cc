// Tests of the request steps that need no connection: the SOAPACTION value
// (POST and M-POST with MAN) and the envelope checks of the parsed body.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "soap/soap_device.h"
#include "soap_test_util.h"
#include "ydom.h"

namespace {

using soap_test::kControlNs;
using soap_test::kSwitchPower1;
using soap_test::ParsedRequest;
using soap_test::RequestText;

// Builds the request info as it stands before the action step: zeroed, with only the service type
// set. The memset also makes action_name a null span, which is how a state variable query is told
// apart from an action. The strcpy has no bound, so service_type must fit the field.
SoapRequestInfo InfoFor(const char *service_type) {
  SoapRequestInfo info;
  memset(&info, 0, sizeof info);
  strcpy(info.service_type, service_type);
  return info;
}

// A span carries a pointer and a length, so the text is copied by length and not read up to a
// terminator. A null span gives "(null)", which keeps it apart from an empty one and avoids
// building a std::string from a null pointer.
std::string SpanText(const MemSpan &span) {
  return span.buf != nullptr ? std::string(span.buf, span.length) : std::string("(null)");
}

// One row: a request method and header lines go in; a step result, an action name and a service
// type are expected out. In rows that expect a failure the action is never compared.
struct ActionCase {
  const char *name;
  const char *method;
  const char *headers;
  int expected;
  const char *action;        // expected action name; null: a variable query
  const char *service_type;  // expected service type afterwards
};

// Every row starts from SwitchPower:1. An accepted action may replace that type: asking for
// version 2 leaves version 2 in the info. A query through the control type leaves it alone, and so
// does every rejected value.
TEST(SoapGetRequestedAction, SplitsTheSoapActionValue) {
  // In the M-POST rows the ns value of MAN gives the prefix of the header to look for: ns=01
  // selects 01-SOAPACTION, and "NS = 77" selects 77-soapaction. A missing or malformed MAN gives
  // SOAP_STEP_MAN_MISMATCH, while a good MAN whose prefixed header is absent, as with ns=01 and
  // 02-SOAPACTION, gives SOAP_STEP_FAILED.
  const ActionCase cases[] = {
      {"quoted type and action", "POST",
       "SOAPACTION: \"urn:schemas-upnp-org:service:SwitchPower:1#SetTarget\"\r\n", SOAP_STEP_OK,
       "SetTarget", kSwitchPower1},
      {"version 2 of the type", "POST",
       "SOAPACTION: \"urn:schemas-upnp-org:service:SwitchPower:2#SetTarget\"\r\n", SOAP_STEP_OK,
       "SetTarget", "urn:schemas-upnp-org:service:SwitchPower:2"},
      {"state variable query", "POST",
       "SOAPACTION: \"urn:schemas-upnp-org:control-1-0#QueryStateVariable\"\r\n", SOAP_STEP_OK,
       nullptr, kSwitchPower1},
      {"control type, other action", "POST",
       "SOAPACTION: \"urn:schemas-upnp-org:control-1-0#QueryStateVariables\"\r\n", SOAP_STEP_FAILED,
       "", kSwitchPower1},
      {"other service", "POST",
       "SOAPACTION: \"urn:schemas-upnp-org:service:Dimming:1#SetTarget\"\r\n", SOAP_STEP_FAILED, "",
       kSwitchPower1},
      {"longer type prefix", "POST",
       "SOAPACTION: \"urn:schemas-upnp-org:service:SwitchPower:1:1#SetTarget\"\r\n",
       SOAP_STEP_FAILED, "", kSwitchPower1},
      {"no hash", "POST", "SOAPACTION: \"urn:schemas-upnp-org:service:SwitchPower:1\"\r\n",
       SOAP_STEP_FAILED, "", kSwitchPower1},
      {"no opening quote", "POST",
       "SOAPACTION: urn:schemas-upnp-org:service:SwitchPower:1#SetTarget\r\n", SOAP_STEP_FAILED, "",
       kSwitchPower1},
      {"no colon in the type", "POST", "SOAPACTION: \"SwitchPower#SetTarget\"\r\n",
       SOAP_STEP_FAILED, "", kSwitchPower1},
      {"no action name", "POST", "SOAPACTION: \"urn:schemas-upnp-org:service:SwitchPower:1#\"\r\n",
       SOAP_STEP_FAILED, "", kSwitchPower1},
      {"empty value", "POST", "SOAPACTION: \r\n", SOAP_STEP_FAILED, "", kSwitchPower1},
      {"M-POST with MAN", "M-POST",
       "MAN: \"http://schemas.xmlsoap.org/soap/envelope/\"; ns=01\r\n"
       "01-SOAPACTION: \"urn:schemas-upnp-org:service:SwitchPower:1#SetTarget\"\r\n",
       SOAP_STEP_OK, "SetTarget", kSwitchPower1},
      {"M-POST, MAN spaced and in capitals", "M-POST",
       "MAN: \"http://schemas.xmlsoap.org/soap/envelope/\" ;NS = 77\r\n"
       "77-soapaction: \"urn:schemas-upnp-org:control-1-0#QueryStateVariable\"\r\n",
       SOAP_STEP_OK, nullptr, kSwitchPower1},
      {"M-POST without MAN", "M-POST",
       "01-SOAPACTION: \"urn:schemas-upnp-org:service:SwitchPower:1#SetTarget\"\r\n",
       SOAP_STEP_MAN_MISMATCH, "", kSwitchPower1},
      {"M-POST, MAN without quotes", "M-POST",
       "MAN: http://schemas.xmlsoap.org/soap/envelope/; ns=01\r\n"
       "01-SOAPACTION: \"urn:schemas-upnp-org:service:SwitchPower:1#SetTarget\"\r\n",
       SOAP_STEP_MAN_MISMATCH, "", kSwitchPower1},
      {"M-POST, MAN without ns", "M-POST",
       "MAN: \"http://schemas.xmlsoap.org/soap/envelope/\"\r\n"
       "01-SOAPACTION: \"urn:schemas-upnp-org:service:SwitchPower:1#SetTarget\"\r\n",
       SOAP_STEP_MAN_MISMATCH, "", kSwitchPower1},
      {"M-POST, other ns header", "M-POST",
       "MAN: \"http://schemas.xmlsoap.org/soap/envelope/\"; ns=01\r\n"
       "02-SOAPACTION: \"urn:schemas-upnp-org:service:SwitchPower:1#SetTarget\"\r\n",
       SOAP_STEP_FAILED, "", kSwitchPower1},
  };
  for (const ActionCase &c : cases) {
    SCOPED_TRACE(c.name);
    ParsedRequest request(RequestText(c.method, "/upnp/control/power", c.headers, ""));
    // The step is run only on a completely parsed message.
    if (request.status() != PS_COMPLETE) continue;
    // A fresh info for each row, because the step writes into it and a type taken over in one row
    // would change what the next one accepts.
    SoapRequestInfo info = InfoFor(kSwitchPower1);
    EXPECT_EQ(SoapGetRequestedAction(request.msg(), &info), c.expected);
    // Checked before the failure rows leave the loop, so that a rejected header is also shown not
    // to have changed the type.
    EXPECT_STREQ(info.service_type, c.service_type);
    if (c.expected != SOAP_STEP_OK) continue;
    if (c.action == nullptr) {
      EXPECT_EQ(info.action_name.buf, nullptr);
    } else {
      EXPECT_EQ(SpanText(info.action_name), c.action);
    }
  }
}

// The type up to its version is 41 characters, so with 300 digits the requested type has 341. The
// field ends up with 255: the prefix and the first 214 digits. The step still succeeds, and the
// action name after the hash is found whole.
TEST(SoapGetRequestedAction, LongRequestedTypeIsCutToTheField) {
  // Same prefix, a version of 300 digits: the copy keeps 255 bytes.
  const std::string version(300, '7');
  const std::string headers =
      "SOAPACTION: \"urn:schemas-upnp-org:service:SwitchPower:" + version + "#SetTarget\"\r\n";
  ParsedRequest request(RequestText("POST", "/c", headers, ""));
  SoapRequestInfo info = InfoFor(kSwitchPower1);
  ASSERT_EQ(SoapGetRequestedAction(request.msg(), &info), SOAP_STEP_OK);
  EXPECT_EQ(strlen(info.service_type), 255u);
  EXPECT_EQ(SpanText(info.action_name), "SetTarget");
}

// Holds a parsed body and the info of the request it belongs to.
struct BodyCase {
  const char *name;
  const char *body;
  // Decides whether action_name is left null, which makes SoapCheckBody look for a variable query,
  // or is set to SetTarget.
  bool query;
  bool ok;
  const char *result;  // local name of the action element, or the text
};

// The check goes from Envelope to Body to the action, taking the first child each time, so a
// Header in front of Body is refused. Elements count by namespace and local name: the prefix e
// passes as well as s, but a missing namespace fails. The action's namespace must equal the
// service type in the info, so version 2 fails against SwitchPower:1.
TEST(SoapCheckBody, FollowsTheFirstChildren) {
  const std::string action = std::string("<u:SetTarget xmlns:u=\"") + kSwitchPower1 +
                             "\"><newTargetValue>1</newTargetValue></u:SetTarget>";
  const std::string open = soap_test::kEnvelopeOpening;
  const std::string query_open =
      std::string("<u:QueryStateVariable xmlns:u=\"") + kControlNs + "\">";
  // These strings own the texts that the rows below point into, so they must live as long as the
  // rows. The two arrays are matched by index; inserting a text here shifts the index of every
  // later row.
  const std::string cases_text[] = {
      soap_test::Envelope(action),
      "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>" + action +
          "</e:Body></e:Envelope>",
      "<Envelope><Body>" + action + "</Body></Envelope>",
      open + "<s:Header><x/></s:Header><s:Body>" + action + "</s:Body></s:Envelope>",
      open + "<s:Body><SetTarget/></s:Body></s:Envelope>",
      soap_test::Envelope("<u:SetTargetX xmlns:u=\"" + std::string(kSwitchPower1) + "\"/>"),
      soap_test::Envelope("<u:SetTarget xmlns:u=\"urn:schemas-upnp-org:service:SwitchPower:2\"/>"),
      open + "<s:Body></s:Body></s:Envelope>",
      soap_test::Envelope(query_open + "<u:varName>Status</u:varName></u:QueryStateVariable>"),
      soap_test::Envelope(query_open + "<varName></varName></u:QueryStateVariable>"),
      soap_test::Envelope(query_open + "<varName><x/></varName></u:QueryStateVariable>"),
      soap_test::Envelope(query_open + "<name>Status</name></u:QueryStateVariable>"),
      soap_test::Envelope("<u:QueryStateVariable xmlns:u=\"urn:other\"><varName>Status</varName>"
                          "</u:QueryStateVariable>"),
  };
  const BodyCase cases[] = {
      {"action", cases_text[0].c_str(), false, true, "SetTarget"},
      {"other envelope prefix", cases_text[1].c_str(), false, true, "SetTarget"},
      {"envelope without namespace", cases_text[2].c_str(), false, false, nullptr},
      {"Header before Body", cases_text[3].c_str(), false, false, nullptr},
      {"action without namespace", cases_text[4].c_str(), false, false, nullptr},
      {"other action name", cases_text[5].c_str(), false, false, nullptr},
      {"other type version", cases_text[6].c_str(), false, false, nullptr},
      {"empty Body", cases_text[7].c_str(), false, false, nullptr},
      {"query", cases_text[8].c_str(), true, true, "Status"},
      {"query, empty varName", cases_text[9].c_str(), true, false, nullptr},
      {"query, varName holds an element", cases_text[10].c_str(), true, false, nullptr},
      {"query, other child", cases_text[11].c_str(), true, false, nullptr},
      {"query, other namespace", cases_text[12].c_str(), true, false, nullptr},
  };
  for (const BodyCase &c : cases) {
    SCOPED_TRACE(c.name);
    YDOM_Document *doc = nullptr;
    ASSERT_EQ(ydomParseBufferEx(c.body, &doc), YDOM_SUCCESS) << c.body;
    SoapRequestInfo info = InfoFor(kSwitchPower1);
    if (!c.query) {
      // The length is that of "SetTarget", 9 characters without the terminator.
      info.action_name.buf = "SetTarget";
      info.action_name.length = 9;
    }
    // A non-null start value that is never dereferenced. It makes the null check on failure
    // meaningful: SoapCheckBody itself must have cleared the pointer.
    YDOM_Node *result = reinterpret_cast<YDOM_Node *>(1);
    const int rc = SoapCheckBody(&info, doc, &result);
    EXPECT_EQ(rc, c.ok ? SOAP_STEP_OK : SOAP_STEP_FAILED);
    // A row that should pass but does not falls into the other branch, where the result must be
    // null as for any failure.
    if (c.ok && rc == SOAP_STEP_OK) {
      ASSERT_NE(result, nullptr);
      if (c.query) {
        // A query yields the text node inside varName, not the element, which is why an empty
        // varName or one that holds an element is refused.
        EXPECT_EQ(ydomNode_getNodeType(result), YDOM_TEXT_NODE);
        EXPECT_STREQ(ydomNode_getNodeValue(result), c.result);
      } else {
        EXPECT_STREQ(ydomNode_getLocalName(result), c.result);
      }
    } else {
      EXPECT_EQ(result, nullptr);
    }
    // The document stays alive until the checks on result are done.
    ydomDocument_free(doc);
  }
}

}  // namespace
