// Devices that never answer or never accept cost the caller a result code
// within the exchange's budget.  The budget is shortened through the test
// hook except in one case, which shows the real budget ends the wait.
#include <gtest/gtest.h>

#include <string>

#include "scripted_device.h"
#include "soap/soap_ctrlpt.h"
#include "soap/soap_ctrlpt_internal.h"
#include "upnp.h"
#include "ydom.h"

namespace {

using soap_cp_test::Answer;
using soap_cp_test::FullListener;
using soap_cp_test::kGetStatus;
using soap_cp_test::kSwitchPower;
using soap_cp_test::ScriptedDevice;

int SendGetStatus(const std::string &url) {
  YDOM_Document *action = nullptr;
  EXPECT_EQ(ydomParseBufferEx(kGetStatus, &action), YDOM_SUCCESS);
  YDOM_Document *response = nullptr;
  const int rc = SoapSendAction(url.c_str(), kSwitchPower, &action->n, &response);
  EXPECT_EQ(response, nullptr);
  ydomDocument_free(response);
  ydomDocument_free(action);
  return rc;
}

int QueryStatus(const std::string &url) {
  DOMString value = nullptr;
  const int rc = SoapGetServiceVarStatus(url.c_str(), "Status", &value);
  EXPECT_EQ(value, nullptr);
  ydomFreeDOMString(value);
  return rc;
}

TEST(SoapTimeout, TheExchangeBudgetIsThirtySeconds) { EXPECT_EQ(SoapExchangeTimeout(), 30); }

TEST(SoapTimeout, DeviceThatAcceptsAndNeverAnswers) {
  SoapSetExchangeTimeout(2);
  ScriptedDevice device({Answer{"", true}, Answer{"", true}});
  EXPECT_EQ(SendGetStatus(device.Url("/control")), UPNP_E_TIMEDOUT);
  EXPECT_EQ(QueryStatus(device.Url("/control")), UPNP_E_TIMEDOUT);
  // The client closed its end when it gave up.
  EXPECT_EQ(device.Received(2).size(), 2u);
}

TEST(SoapTimeout, DeviceThatAnswersHalfAndStalls) {
  SoapSetExchangeTimeout(2);
  const std::string head = "HTTP/1.1 200 OK\r\nCONTENT-TYPE: text/xml\r\nCONTENT-LENGTH: 400\r\n";
  ScriptedDevice device({Answer{head, true}});
  // The head without its end, then silence: the device keeps the
  // connection open (never), so the budget must end it.
  EXPECT_EQ(SendGetStatus(device.Url("/control")), UPNP_E_TIMEDOUT);
}

TEST(SoapTimeout, AddressThatNeverAccepts) {
  SoapSetExchangeTimeout(2);
  FullListener black_hole;
  ASSERT_NE(black_hole.port(), 0);
  EXPECT_EQ(SendGetStatus(black_hole.Url("/control")), UPNP_E_SOCKET_CONNECT);
  EXPECT_EQ(QueryStatus(black_hole.Url("/control")), UPNP_E_SOCKET_CONNECT);
}

TEST(SoapTimeout, AddressThatRefuses) {
  int port;
  {
    ScriptedDevice gone({});
    port = gone.port();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/control";
  EXPECT_EQ(SendGetStatus(url), UPNP_E_SOCKET_CONNECT);
  EXPECT_EQ(QueryStatus(url), UPNP_E_SOCKET_CONNECT);
}

// The one slow case: with the real budget the call still ends, with a
// time-out, after about 30 seconds.
TEST(SoapTimeout, SilentDeviceWithTheRealBudget) {
  ScriptedDevice device({Answer{"", true}});
  EXPECT_EQ(SendGetStatus(device.Url("/control")), UPNP_E_TIMEDOUT);
}

}  // namespace
