// The control point's SOAP calls against the library's own device side, in
// one process inside a private network namespace: a light registered from a
// description buffer answers SetTarget, GetStatus and QueryStateVariable
// through its callback, faults included, also to calls from many threads.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/private_network.h"
#include "scripted_device.h"
#include "soap/soap_ctrlpt.h"
#include "upnp.h"
#include "ydom.h"

namespace {

using soap_cp_test::kSwitchPower;

// The control URL is a bare path. SetUp appends the same path to the host and port, so the two
// must be changed together.
const char kDescription[] =
    "<?xml version=\"1.0\"?>\n"
    "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
    "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
    "<deviceType>urn:schemas-upnp-org:device:BinaryLight:1</deviceType>"
    "<friendlyName>Round trip light</friendlyName><manufacturer>Korvane</manufacturer>"
    "<modelName>Light</modelName><UDN>uuid:korvane-soap-ctrlpt-light-1</UDN>"
    "<serviceList><service>"
    "<serviceType>urn:schemas-upnp-org:service:SwitchPower:1</serviceType>"
    "<serviceId>urn:upnp-org:serviceId:SwitchPower</serviceId>"
    "<SCPDURL>/SwitchPower1.xml</SCPDURL><controlURL>/upnp/control/power</controlURL>"
    "<eventSubURL>/upnp/event/power</eventSubURL></service></serviceList>"
    "</device></root>\n";

// The light's state, shared by the callback and the test bodies. mu guards both fields:
// LightCallback holds it for its whole run, and a test takes it before reading actions.
struct LightApp {
  std::mutex mu;
  bool target = false;
  int actions = 0;
};
LightApp light;

// The text of the first element called name in doc, or null.
std::string ValueOf(YDOM_Document *doc, const char *name) {
  // A missing element and one without text both end as "(null)", because null passes through each
  // step of this chain. SetTargetThenGetStatus relies on that for an absent ResultStatus. The
  // result is a copy, so Send can free the document before its caller reads the text.
  YDOM_NodeList *list = ydomDocument_getElementsByTagName(doc, name);
  const char *v = ydomNode_getNodeValue(ydomNode_getFirstChild(ydomNodeList_item(list, 0)));
  std::string out = v != nullptr ? v : "(null)";
  ydomNodeList_free(list);
  return out;
}

// The device side of each call. The return value is 0 even for a fault; the outcome travels in the
// event record, as a result document, a value or an error code with its description. The lock
// makes simultaneous requests take turns, and other event types are ignored.
int LightCallback(int type, void *event, void *) {
  std::lock_guard<std::mutex> lock(light.mu);
  if (type == UPNP_EV_ACTION_REQUEST) {
    auto *r = static_cast<ActionRequestRecord *>(event);
    // Counted before the name is examined, so rejected and unknown actions count too.
    ++light.actions;
    const std::string action = r->RequestedAction;
    if (action == "SetTarget") {
      // A request without the argument yields "(null)" here and is refused with 402 like any other
      // bad value. The return comes before the assignment, so a refused call leaves target as it
      // was.
      const std::string v = ValueOf(r->ActionRequest, "newTargetValue");
      if (v != "0" && v != "1") {
        r->ErrCode = 402;
        strcpy(r->ErrorDescription, "Invalid Args");
        return 0;
      }
      light.target = v == "1";
      // The answer is made with no arguments, which is why the test finds a response document but
      // no ResultStatus in it.
      r->ActionResult = UpnpMakeActionResponse("SetTarget", kSwitchPower, 0, nullptr);
    } else if (action == "GetStatus") {
      r->ActionResult = UpnpMakeActionResponse("GetStatus", kSwitchPower, 1, "ResultStatus",
                                               light.target ? "1" : "0");
    } else {
      r->ErrCode = 401;
      strcpy(r->ErrorDescription, "Invalid Action");
    }
  } else if (type == UPNP_EV_VAR_REQUEST) {
    auto *r = static_cast<StateVarRequestRecord *>(event);
    // A name that matches neither branch leaves the record untouched, and the caller then sees
    // 404.
    if (strcmp(r->StateVarName, "Status") == 0) {
      r->CurrentVal = ydomCloneDOMString(light.target ? "1" : "0");
    } else if (strcmp(r->StateVarName, "Secret") == 0) {
      // Sets a value and a fault together. The caller is expected to get 300 as the result and the
      // description in place of the value.
      r->CurrentVal = ydomCloneDOMString("");
      r->ErrCode = 300;
      strcpy(r->ErrorDescription, "Not for you");
    }
  }
  return 0;
}

// Runs the device and the control point in one process. SetUp starts the library, registers the
// light with LightCallback and works out the control URL; Send and Query then go through that URL,
// so their requests reach the callback over HTTP.
class SoapRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVANE_REQUIRE_PRIVATE_NETWORK();
    ASSERT_EQ(UpnpInit("127.0.0.1", 0), UPNP_E_SUCCESS);
    // Set only once UpnpInit has succeeded. A failed ASSERT leaves SetUp early but TearDown still
    // runs, and this flag tells it whether there is anything to finish.
    initialised_ = true;
    ASSERT_EQ(UpnpRegisterRootDevice2(DESC_TYPE_BUFFER, kDescription, 0, 1, LightCallback, nullptr,
                                      &handle_),
              UPNP_E_SUCCESS);
    // UpnpInit was given port 0, so the real port has to be asked for afterwards.
    control_url_ =
        "http://127.0.0.1:" + std::to_string(UpnpGetServerPort()) + "/upnp/control/power";
  }
  void TearDown() override {
    // The handle starts at -1, so a registration that failed is not undone. Unregistering comes
    // first, while the library is still running.
    if (handle_ > 0) UpnpUnRegisterRootDevice(handle_);
    if (initialised_) UpnpFinish();
  }

  // Sends action_text; the result code and the response document's text of
  // out_name (or "(no document)").
  int Send(const std::string &action_text, const char *out_name, std::string *out) {
    // EXPECT is used because ASSERT returns without a value, which a function returning int does
    // not allow.
    YDOM_Document *action = nullptr;
    EXPECT_EQ(ydomParseBufferEx(action_text.c_str(), &action), YDOM_SUCCESS);
    YDOM_Document *response = nullptr;
    const int rc = SoapSendAction(control_url_.c_str(), kSwitchPower, &action->n, &response);
    // "(no document)" means the call produced no response, whereas "(null)" means a response
    // without that element. Callers interested only in the code pass null for out.
    if (out != nullptr) *out = response != nullptr ? ValueOf(response, out_name) : "(no document)";
    ydomDocument_free(response);
    ydomDocument_free(action);
    return rc;
  }

  static std::string SetTarget(const std::string &value) {
    // The value is inserted without escaping, so it must not contain XML markup.
    return std::string("<u:SetTarget xmlns:u=\"") + kSwitchPower + "\"><newTargetValue>" + value +
           "</newTargetValue></u:SetTarget>";
  }
  static std::string GetStatus() {
    return std::string("<u:GetStatus xmlns:u=\"") + kSwitchPower + "\"/>";
  }

  int Query(const char *name, std::string *value) {
    // Starts as null so that a call which delivers nothing reads as "(null)", as the 404 case
    // expects.
    DOMString v = nullptr;
    const int rc = SoapGetServiceVarStatus(control_url_.c_str(), name, &v);
    *value = v != nullptr ? v : "(null)";
    ydomFreeDOMString(v);
    return rc;
  }

  bool initialised_ = false;
  UpnpHandle handle_ = -1;
  std::string control_url_;
};

TEST_F(SoapRoundTrip, SetTargetThenGetStatus) {
  std::string out;
  EXPECT_EQ(Send(SetTarget("1"), "ResultStatus", &out), UPNP_E_SUCCESS);
  EXPECT_EQ(out, "(null)");  // the response exists but has no ResultStatus
  EXPECT_EQ(Send(GetStatus(), "ResultStatus", &out), UPNP_E_SUCCESS);
  EXPECT_EQ(out, "1");
  EXPECT_EQ(Send(SetTarget("0"), "ResultStatus", nullptr), UPNP_E_SUCCESS);
  EXPECT_EQ(Send(GetStatus(), "ResultStatus", &out), UPNP_E_SUCCESS);
  EXPECT_EQ(out, "0");

  // The application's faults arrive as their codes, without a document.
  EXPECT_EQ(Send(SetTarget("7"), "ResultStatus", &out), 402);
  EXPECT_EQ(out, "(no document)");
  EXPECT_EQ(Send(std::string("<u:Explode xmlns:u=\"") + kSwitchPower + "\"/>", "x", &out), 401);
  EXPECT_EQ(out, "(no document)");
  std::lock_guard<std::mutex> lock(light.mu);
  // Four successful calls, the refused value 7 and the unknown Explode make 6.
  EXPECT_EQ(light.actions, 6);
}

TEST_F(SoapRoundTrip, QueryStateVariable) {
  std::string value;
  EXPECT_EQ(Query("Status", &value), UPNP_E_SUCCESS);
  EXPECT_EQ(value, "0");
  // The action and the variable share light.target, so the next query must change from 0 to 1.
  EXPECT_EQ(Send(SetTarget("1"), "x", nullptr), UPNP_E_SUCCESS);
  EXPECT_EQ(Query("Status", &value), UPNP_E_SUCCESS);
  EXPECT_EQ(value, "1");
  // The device's own faults: 404 for a variable nobody answers, and the
  // description of a code up to 400.
  EXPECT_EQ(Query("Nothing", &value), 404);
  EXPECT_EQ(value, "(null)");
  EXPECT_EQ(Query("Secret", &value), 300);
  EXPECT_EQ(value, "Not for you");
}

TEST_F(SoapRoundTrip, ManyCallersAtOnce) {
  constexpr int kThreads = 6;
  constexpr int kCalls = 10;
  std::vector<std::thread> threads;
  // Sized before the threads start, with one slot for each, so the counters need no lock; they are
  // read only after the joins.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it. Each thread makes 10 rounds of
    // two calls, 120 in all, and nothing here sets the target, so every answer should be "0".
    threads.emplace_back([this, t, &failures] {
      for (int i = 0; i < kCalls; ++i) {
        std::string out, value;
        if (Send(GetStatus(), "ResultStatus", &out) != UPNP_E_SUCCESS || out != "0") ++failures[t];
        if (Query("Status", &value) != UPNP_E_SUCCESS || value != "0") ++failures[t];
      }
    });
  }
  for (std::thread &t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
