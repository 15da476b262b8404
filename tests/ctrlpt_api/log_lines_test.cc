// The log lines of the control point calls and of the dispatcher of their
// asynchronous forms, read back from the information file of a directory of
// the test's own (before UpnpInit the log writes to standard output).
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ctrlpt_harness.h"
#include "upnp.h"

namespace {

using cp_test::kClosedUrl;
using cp_test::kServiceType;
using cp_test::kUnknownSid;
using cp_test::Sink;

// Overlapping matches count too, since the search resumes one character on. The newline ending
// each searched text keeps "Inside UpnpSubscribe" from also counting the lines of
// UpnpSubscribeAsync.
size_t Occurrences(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A file that cannot be opened gives an empty string, so a missing log shows up as counts of 0.
std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A plain TEST without the fixture, so that the library is not initialised here and the handle 1
// refers to nothing.
TEST(ControlPointLog, BeforeInitSomeCallsStillLog) {
#if !KORVANE_LOG_ENABLED
  GTEST_SKIP() << "the debug log is compiled out of this build";
#endif
  int timeout = 5;
  Upnp_SID sid;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(UPNP_E_FINISH, UpnpSubscribe(1, kClosedUrl, &timeout, sid));
  EXPECT_EQ(UPNP_E_FINISH, UpnpUnSubscribeAsync(1, kUnknownSid, Sink::Callback, nullptr));
  EXPECT_EQ(UPNP_E_FINISH, UpnpUnSubscribe(1, kUnknownSid));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("Inside UpnpSubscribe\n")) << out;
  // -116 is the numeric value of UPNP_E_FINISH, the result checked for this call above.
  EXPECT_NE(std::string::npos, out.find("Exiting UpnpSubscribe, retVal=-116\n")) << out;
  EXPECT_NE(std::string::npos, out.find("Inside UpnpUnSubscribeAsync\n")) << out;
  EXPECT_NE(std::string::npos, out.find("Exiting UpnpUnSubscribeAsync\n")) << out;
  // The others check initialisation first, silently.
  EXPECT_EQ(std::string::npos, out.find("Inside UpnpUnSubscribe\n")) << out;
}

// Gives each test a fresh directory, so that the counts cover only its own lines and not those of
// an earlier run.
class ControlPointLogTest : public cp_test::ControlPointTest {
 protected:
  void SetUp() override {
#if !KORVANE_LOG_ENABLED
    // The skip leaves SetUp before dir_ is set, yet TearDown still runs; that is why it checks for
    // an empty dir_.
    GTEST_SKIP() << "the debug log is compiled out of this build";
#endif
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char templ[] = "/tmp/korvane-ctrlpt-log-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    dir_ = templ;
    ASSERT_EQ(0, chdir(dir_.c_str()));  // the log files go to the current directory
    cp_test::ControlPointTest::SetUp();
  }
  // The base class goes first, so the library is done with the log files before they are removed.
  // rmdir only removes an empty directory, hence the two unlinks before it.
  void TearDown() override {
    cp_test::ControlPointTest::TearDown();
    if (dir_.empty()) return;
    unlink((dir_ + "/YUpnpInfoFile.txt").c_str());
    unlink((dir_ + "/YUpnpErrFile.txt").c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_;
};

// Makes every call a known number of times and then compares the counts in the log. The closed URL
// is enough, since the entry and exit lines are wanted and not a working service; results that
// depend on the connection are left unchecked.
TEST_F(ControlPointLogTest, EntryAndExitLines) {
  RegisterDevice();
  YDOM_Document *action = cp_test::SetTargetAction();
  YDOM_Document *header = cp_test::HeaderDoc();
  YDOM_Document *response = nullptr;
  DOMString value = nullptr;
  int timeout = 1800;
  Upnp_SID sid;
  const UpnpEventCallback cb = Sink::Callback;

  UpnpGetServiceVarStatus(client_, kClosedUrl, "Status", &value);
  ydomFreeDOMString(value);
  EXPECT_EQ(UPNP_E_SUCCESS,
            UpnpGetServiceVarStatusAsync(client_, kClosedUrl, "Status", cb, nullptr));
  // The synchronous call only logs that the UDN is ignored, while the asynchronous one further
  // down refuses a UDN with UPNP_E_INVALID_PARAM.
  UpnpSendAction(client_, kClosedUrl, kServiceType, "uuid:ignored", action, &response);
  ydomDocument_free(response);
  response = nullptr;
  UpnpSendActionEx(client_, kClosedUrl, kServiceType, nullptr, header, action, &response);
  ydomDocument_free(response);
  EXPECT_EQ(UPNP_E_SUCCESS,
            UpnpSendActionAsync(client_, kClosedUrl, kServiceType, nullptr, action, cb, nullptr));
  EXPECT_EQ(UPNP_E_INVALID_PARAM,
            UpnpSendActionAsync(client_, kClosedUrl, kServiceType, "uuid:x", action, cb, nullptr));
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpSendActionExAsync(client_, kClosedUrl, kServiceType, nullptr,
                                                  header, action, cb, nullptr));
  // Kept because the expected exit line contains this number, which is not fixed in advance.
  const int subscribed = UpnpSubscribe(client_, kClosedUrl, &timeout, sid);
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpSubscribe(client_, nullptr, &timeout, sid));
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpSubscribeAsync(client_, kClosedUrl, -1, cb, nullptr));
  // A device handle is no client handle, so the call fails at once and logs -100.
  EXPECT_EQ(UPNP_E_INVALID_HANDLE, UpnpRenewSubscription(device_, &timeout, kUnknownSid));
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpRenewSubscriptionAsync(client_, 60, kUnknownSid, cb, nullptr));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpUnSubscribe(client_, nullptr));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpUnSubscribeAsync(client_, nullptr, cb, nullptr));
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpUnSubscribeAsync(client_, kUnknownSid, cb, nullptr));
  // Six calls were queued: query, action, action with header, subscribe, renew and unsubscribe.
  // The two refused asynchronous calls never reach the queue and bring no completion.
  ASSERT_TRUE(Sink::Get().WaitFor(6));
  ydomDocument_free(action);
  ydomDocument_free(header);
  // Must come before the file is read: a completion is counted in the callback, when its
  // dispatcher run may not yet have logged its exit line, and Finish waits for the running jobs.
  Finish();

  const std::string log = ReadAll(dir_ + "/YUpnpInfoFile.txt");
  // The blank before some newlines is significant. "Exiting UpnpSendAction" and "Exiting
  // UpnpSendActionAsync" each occur once with it and once without, so trimming the texts would
  // break these counts.
  const struct {
    std::string text;
    size_t times;
  } lines[] = {
      {"Inside UpnpGetServiceVarStatus\n", 1},
      {"Exiting UpnpGetServiceVarStatus \n", 1},
      {"Inside UpnpGetServiceVarStatusAsync\n", 1},
      {"Exiting UpnpGetServiceVarStatusAsync\n", 1},
      // UpnpSendActionEx with a header, UpnpSendAction with a device UDN.
      {"Inside UpnpSendAction\n", 1},
      {"non NULL DevUDN is ignored\n", 1},
      {"Exiting UpnpSendAction\n", 1},
      {"Inside UpnpSendActionEx\n", 1},
      {"Exiting UpnpSendAction \n", 1},
      // Two calls of UpnpSendActionAsync, one refused: no exit line for it.
      {"Inside UpnpSendActionAsync\n", 2},
      {"Exiting UpnpSendActionAsync \n", 1},
      {"Inside UpnpSendActionExAsync\n", 1},
      {"Exiting UpnpSendActionAsync\n", 1},
      // UpnpSubscribe logs its result on every path.
      {"Inside UpnpSubscribe\n", 2},
      {"Exiting UpnpSubscribe, retVal=" + std::to_string(subscribed) + "\n", 1},
      {"Exiting UpnpSubscribe, retVal=-101\n", 1},
      {"Inside UpnpSubscribeAsync\n", 1},
      {"Exiting UpnpSubscribeAsync\n", 1},
      {"Inside UpnpRenewSubscription\n", 1},
      {"Exiting UpnpRenewSubscription, retVal=-100\n", 1},
      {"Inside UpnpRenewSubscriptionAsync\n", 1},
      {"Exiting UpnpRenewSubscriptionAsync\n", 1},
      {"Inside UpnpUnSubscribe\n", 1},
      {"Exiting UpnpUnSubscribe, retVal=-101\n", 1},
      // UpnpUnSubscribeAsync logs its exit on every path.
      {"Inside UpnpUnSubscribeAsync\n", 2},
      {"Exiting UpnpUnSubscribeAsync\n", 2},
      // One run of the dispatcher per queued call.
      {"Inside UpnpThreadDistribution \n", 6},
      {"Exiting UpnpThreadDistribution\n", 6},
  };
  // EXPECT and not ASSERT, so that one run reports every line whose count is off, with its text.
  for (const auto &line : lines) EXPECT_EQ(line.times, Occurrences(log, line.text)) << line.text;
}

}  // namespace
