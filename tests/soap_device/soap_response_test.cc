// Tests of the answers byte for byte, and of the action and variable steps
// with an application callback, on a loopback connection.
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "soap/soap_device.h"
#include "soap_test_util.h"
#include "upnp.h"
#include "ydom.h"

namespace {

using soap_test::ExpectedHead;
using soap_test::kEnvelopeOpening;
using soap_test::kSwitchPower1;
using soap_test::LoopbackPair;
using soap_test::Normalise;
using soap_test::ParsedRequest;
using soap_test::RequestText;

// Faults share this status line whatever their UPnP code; the code itself travels in the body.
const std::string kFaultHead = "HTTP/1.1 500 Internal Server Error";

// The expected fault envelope. Only the error code and the description vary; faultcode and
// faultstring are fixed. The description is inserted as it is, so a test that passes markup
// characters expects them raw on the wire.
std::string FaultBody(const std::string &code, const std::string &description) {
  return std::string(kEnvelopeOpening) +
         "\n<s:Body>\n<s:Fault>\n<faultcode>s:Client</faultcode>\n"
         "<faultstring>UPnPError</faultstring>\n<detail>\n"
         "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\">\n<errorCode>" +
         code + "</errorCode>\n<errorDescription>" + description +
         "</errorDescription>\n</UPnPError>\n</detail>\n</s:Fault>\n</s:Body>\n</s:Envelope>\n";
}

// Puts the HTTP/1.1 head in front of the body, with the length taken from the body itself. A
// request of another version needs its head built separately.
std::string Fault(const std::string &code, const std::string &description) {
  const std::string body = FaultBody(code, description);
  return ExpectedHead(kFaultHead, body.size()) + body;
}

// The complete expected answer to a successful query. Unlike the action response, it has a line
// break after the envelope's start tag and another at the very end.
std::string VarResponse(const std::string &value) {
  const std::string body =
      std::string(kEnvelopeOpening) +
      "\n<s:Body>\n<u:QueryStateVariableResponse xmlns:u=\"urn:schemas-upnp-org:control-1-0\">\n"
      "<return>" +
      value + "</return>\n</u:QueryStateVariableResponse>\n</s:Body>\n</s:Envelope>\n";
  return ExpectedHead("HTTP/1.1 200 OK", body.size()) + body;
}

class SoapResponseTest : public ::testing::Test {
 protected:
  // A request of the given HTTP version (its text is not otherwise used).
  std::string RequestWithVersion(const std::string &version) {
    // The version is what the tests vary, because the answer's status line follows it: a 1.0
    // request is answered with HTTP/1.0.
    return "POST /upnp/control/power HTTP/" + version +
           "\r\nSOAPACTION: \"x:1#A\"\r\nCONTENT-LENGTH: 0\r\n\r\n";
  }
};

TEST_F(SoapResponseTest, FaultTextByteForByte) {
  ParsedRequest request(RequestWithVersion("1.1"));
  LoopbackPair pair;
  SoapSendErrorResponse(pair.server(), 402, "Invalid Args & <more>", request.msg());
  // Descriptions go out as given, without escaping.
  EXPECT_EQ(Normalise(pair.Drain()), Fault("402", "Invalid Args & <more>"));
}

// The code is negative and ten digits long, so both the sign and the full width must come through
// in errorCode and be counted in the content length. The empty description leaves an empty
// errorDescription element.
TEST_F(SoapResponseTest, FaultAnswersA10RequestAt10AndNegativeCodesInDecimal) {
  ParsedRequest request(RequestWithVersion("1.0"));
  LoopbackPair pair;
  SoapSendErrorResponse(pair.server(), -1234567890, "", request.msg());
  const std::string body = FaultBody("-1234567890", "");
  EXPECT_EQ(Normalise(pair.Drain()),
            ExpectedHead("HTTP/1.0 500 Internal Server Error", body.size()) + body);
}

TEST_F(SoapResponseTest, VariableResponseTextByteForByte) {
  ParsedRequest request(RequestWithVersion("1.1"));
  LoopbackPair pair;
  SoapSendVarResponse(pair.server(), "1", request.msg());
  EXPECT_EQ(Normalise(pair.Drain()), VarResponse("1"));
}

TEST_F(SoapResponseTest, ActionResponseHasNoBreakAfterTheOpeningAndNoFinalBreak) {
  ParsedRequest request(RequestWithVersion("1.1"));
  // The 1 is the number of name and value pairs that follow, here ResultStatus with the value "1".
  YDOM_Document *result =
      UpnpMakeActionResponse("GetStatus", kSwitchPower1, 1, "ResultStatus", "1");
  ASSERT_NE(result, nullptr);
  // The expected body is built from the library's own printing of the result, so this test pins
  // the text around the result and not the printer's layout.
  DOMString printed = ydomPrintNode(&result->n);
  ASSERT_NE(printed, nullptr);
  const std::string body =
      std::string(kEnvelopeOpening) + "<s:Body>\n" + printed + "</s:Body> </s:Envelope>";
  ydomFreeDOMString(printed);
  LoopbackPair pair;
  SoapSendActionResponse(pair.server(), result, request.msg());
  // Sending leaves the result with the caller, who frees it afterwards.
  ydomDocument_free(result);
  EXPECT_EQ(Normalise(pair.Drain()), ExpectedHead("HTTP/1.1 200 OK", body.size()) + body);
  // 25 is the length of this ending: 2 for the line break, 9 for the Body end tag, 1 for the space
  // and 13 for the Envelope end tag. The line break belongs to the printed result, and nothing
  // follows the envelope.
  EXPECT_EQ(body.substr(body.size() - 25), "\r\n</s:Body> </s:Envelope>");
}

// A callback that runs the test's function on the record.
struct Application {
  // Either function may stay empty; Callback then only records the event and leaves the record as
  // the step prepared it.
  std::function<void(ActionRequestRecord *)> on_action;
  std::function<void(StateVarRequestRecord *)> on_var;
  int calls = 0;
  int last_event = -1;
  std::string action_doc;  // the ActionRequest document as printed
};

// Registered through info_.callback, with the Application as cookie. The event type decides which
// record type the untyped event pointer is cast to. The test's function answers by changing fields
// of that record, not through the return value.
int Callback(int event_type, void *event, void *cookie) {
  Application *app = static_cast<Application *>(cookie);
  ++app->calls;
  app->last_event = event_type;
  if (event_type == UPNP_EV_ACTION_REQUEST) {
    ActionRequestRecord *record = static_cast<ActionRequestRecord *>(event);
    // Printed before on_action runs, so action_doc shows the document as the step delivered it.
    DOMString text = ydomPrintNode(&record->ActionRequest->n);
    app->action_doc = text != nullptr ? text : "";
    ydomFreeDOMString(text);
    if (app->on_action) app->on_action(record);
  } else if (event_type == UPNP_EV_VAR_REQUEST) {
    if (app->on_var) app->on_var(static_cast<StateVarRequestRecord *>(event));
  }
  return 0;
}

// Calls the action and query steps directly, without the header and body checks that would
// normally fill info_. A test sets app_.on_action or app_.on_var, runs one step and compares the
// returned wire text.
class SoapStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&info_, 0, sizeof info_);
    strcpy(info_.dev_udn, "uuid:light-1");
    strcpy(info_.service_type, kSwitchPower1);
    strcpy(info_.service_id, "urn:upnp-org:serviceId:SwitchPower.1");
    info_.callback = Callback;
    // app_ is a member of the same fixture, so the cookie stays valid for the whole test.
    info_.cookie = &app_;
  }

  // Runs the action step on the element SetTarget of a parsed body.
  std::string RunAction() {
    const std::string body = std::string("<u:SetTarget xmlns:u=\"") + kSwitchPower1 +
                             "\"><newTargetValue>1</newTargetValue></u:SetTarget>";
    YDOM_Document *doc = nullptr;
    EXPECT_EQ(ydomParseBufferEx(body.c_str(), &doc), YDOM_SUCCESS);
    // The name is set by hand. The request's SOAPACTION header names a different action, A, yet
    // the record must show SetTarget: the step goes by info_ and not by the header.
    info_.action_name.buf = "SetTarget";
    info_.action_name.length = 9;
    ParsedRequest request(RequestText("POST", "/c", "SOAPACTION: \"x:1#A\"\r\n", ""));
    LoopbackPair pair;
    // The first child of the document node is the SetTarget element, the kind of node
    // SoapCheckBody returns for an action.
    SoapHandleAction(pair.server(), request.msg(), &info_, ydomNode_getFirstChild(&doc->n));
    ydomDocument_free(doc);
    return Normalise(pair.Drain());
  }

  // Wraps the name in an element and passes that element's text node, the kind of node
  // SoapCheckBody returns for a query. The name is pasted into XML unescaped, so it must be plain
  // text.
  std::string RunQuery(const char *name) {
    YDOM_Document *doc = nullptr;
    EXPECT_EQ(ydomParseBufferEx((std::string("<v>") + name + "</v>").c_str(), &doc), YDOM_SUCCESS);
    ParsedRequest request(RequestText("POST", "/c", "SOAPACTION: \"x:1#A\"\r\n", ""));
    LoopbackPair pair;
    SoapHandleVarQuery(pair.server(), request.msg(), &info_,
                       ydomNode_getFirstChild(ydomNode_getFirstChild(&doc->n)));
    ydomDocument_free(doc);
    return Normalise(pair.Drain());
  }

  SoapRequestInfo info_;
  Application app_;
};

// The lambda checks the record's starting state, with no code, an empty description and no result,
// before it fills in the answer. The copy in seen is shallow, so after the step only its text and
// address fields are looked at.
TEST_F(SoapStepTest, ActionRecordAndResponse) {
  ActionRequestRecord seen;
  app_.on_action = [&](ActionRequestRecord *r) {
    seen = *r;
    EXPECT_EQ(r->ErrCode, 0);
    EXPECT_STREQ(r->ErrorDescription, "");
    EXPECT_EQ(r->ActionResult, nullptr);
    r->ActionResult = UpnpMakeActionResponse("SetTarget", kSwitchPower1, 0, nullptr);
  };
  const std::string response = RunAction();
  EXPECT_EQ(app_.calls, 1);
  EXPECT_EQ(app_.last_event, UPNP_EV_ACTION_REQUEST);
  EXPECT_STREQ(seen.RequestedAction, "SetTarget");
  EXPECT_STREQ(seen.DeviceUdn, "uuid:light-1");
  EXPECT_STREQ(seen.ServiceIdentifier, "urn:upnp-org:serviceId:SwitchPower.1");
  EXPECT_EQ(seen.ControlPointAddress.ss_family, AF_INET);
  // The application sees the action element as a document of its own.
  EXPECT_EQ(app_.action_doc, std::string("<u:SetTarget xmlns:u=\"") + kSwitchPower1 +
                                 "\">\r\n<newTargetValue>1</newTargetValue>\r\n</u:SetTarget>\r\n");
  // A response without arguments is still written with a start and an end tag, not as an
  // empty-element tag.
  const std::string body = std::string(kEnvelopeOpening) +
                           "<s:Body>\n<u:SetTargetResponse xmlns:u=\"" + kSwitchPower1 +
                           "\"></u:SetTargetResponse>\r\n</s:Body> </s:Envelope>";
  EXPECT_EQ(response, ExpectedHead("HTTP/1.1 200 OK", body.size()) + body);
}

// A non-zero code with a description is sent as given, even next to a result and even when
// negative. A code without a description is replaced as a whole: 402 with "" becomes 501 Action
// Failed. The same fault stands in when the callback sets neither a code nor a result.
TEST_F(SoapStepTest, ActionFaults) {
  struct Case {
    const char *name;
    int err;
    const char *description;
    // Whether the callback also supplies a result document, to show that a code overrides it.
    bool result;
    const char *code;
    const char *text;
  } cases[] = {
      {"application fault", 402, "Invalid Args", false, "402", "Invalid Args"},
      {"fault wins over a result", 714, "No such entry", true, "714", "No such entry"},
      {"code without description", 402, "", true, "501", "Action Failed"},
      {"no result, no code", 0, "", false, "501", "Action Failed"},
      {"code outside the UPnP range", -7, "odd", false, "-7", "odd"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    app_.on_action = [&](ActionRequestRecord *r) {
      r->ErrCode = c.err;
      strcpy(r->ErrorDescription, c.description);
      if (c.result)
        r->ActionResult = UpnpMakeActionResponse("SetTarget", kSwitchPower1, 0, nullptr);
    };
    EXPECT_EQ(RunAction(), Fault(c.code, c.text));
  }
}

// The callback fills the whole field and leaves no terminator. The step must stop at the field's
// end by itself, so the fault carries UPNP_LINE_SIZE - 1 characters.
TEST_F(SoapStepTest, UnterminatedDescriptionIsCutToTheField) {
  app_.on_action = [](ActionRequestRecord *r) {
    r->ErrCode = 600;
    memset(r->ErrorDescription, 'd', sizeof r->ErrorDescription);
  };
  EXPECT_EQ(RunAction(), Fault("600", std::string(UPNP_LINE_SIZE - 1, 'd')));
}

TEST_F(SoapStepTest, VariableQuery) {
  StateVarRequestRecord seen;
  app_.on_var = [&](StateVarRequestRecord *r) {
    seen = *r;
    EXPECT_EQ(r->CurrentVal, nullptr);
    // The value is a DOMString allocated by the library and not a literal, since it is handed over
    // through the record.
    r->CurrentVal = ydomCloneDOMString("0");
  };
  EXPECT_EQ(RunQuery("Status"), VarResponse("0"));
  EXPECT_EQ(app_.last_event, UPNP_EV_VAR_REQUEST);
  EXPECT_STREQ(seen.StateVarName, "Status");
  EXPECT_STREQ(seen.DeviceUdn, "uuid:light-1");
  EXPECT_STREQ(seen.ServiceIdentifier, "urn:upnp-org:serviceId:SwitchPower.1");
  EXPECT_EQ(seen.ControlPointAddress.ss_family, AF_INET);
}

// The value is tested first: without one the answer is 404 Invalid Var, even if the callback set
// 402 "Mine". With a value, a code needs a description to be sent; 402 with "" also falls back to
// 404. Actions fall back to 501 instead.
TEST_F(SoapStepTest, VariableFaults) {
  struct Case {
    const char *name;
    int err;
    const char *description;
    const char *value;
    const char *code;
    const char *text;
  } cases[] = {
      {"no value", 0, "", nullptr, "404", "Invalid Var"},
      {"no value beats the application's code", 402, "Mine", nullptr, "404", "Invalid Var"},
      {"code and description", 402, "Mine", "1", "402", "Mine"},
      {"code without description", 402, "", "1", "404", "Invalid Var"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    app_.on_var = [&](StateVarRequestRecord *r) {
      r->ErrCode = c.err;
      strcpy(r->ErrorDescription, c.description);
      // A null value in the row leaves CurrentVal as null, as the step set it.
      if (c.value != nullptr) r->CurrentVal = ydomCloneDOMString(c.value);
    };
    EXPECT_EQ(RunQuery("Status"), Fault(c.code, c.text));
  }
}

// A name of 400 characters reaches the callback cut to UPNP_NAME_SIZE - 1, and the query is still
// answered normally instead of with a fault. The name is copied into a std::string, so it can be
// compared after the step has returned.
TEST_F(SoapStepTest, LongVariableNameIsCut) {
  std::string seen;
  app_.on_var = [&](StateVarRequestRecord *r) {
    seen = r->StateVarName;
    r->CurrentVal = ydomCloneDOMString("x");
  };
  const std::string name(400, 'n');
  EXPECT_EQ(RunQuery(name.c_str()), VarResponse("x"));
  EXPECT_EQ(seen, std::string(UPNP_NAME_SIZE - 1, 'n'));
}

}  // namespace
