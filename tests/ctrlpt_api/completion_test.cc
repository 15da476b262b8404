// The completion records of the asynchronous calls: which event reaches
// which callback with which cookie, on which thread, and what each field
// holds.  ErrCode must be what the protocol call answered; the synchronous
// twin of each call, given the same arguments, tells what that is.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ctrlpt_harness.h"
#include "upnp.h"

namespace {

using cp_test::Completion;
using cp_test::kClosedUrl;
using cp_test::kServiceType;
using cp_test::kUnknownSid;
using cp_test::LongUrl;
using cp_test::Sink;

class CompletionTest : public cp_test::ControlPointTest {
 protected:
  // Waits for the single completion of the test and checks what every
  // completion must be: the given cookie, a pool thread, terminated texts,
  // nothing through the handle's callback.
  Completion Only(int eventType, void *cookie) {
    EXPECT_TRUE(Sink::Get().WaitFor(1));
    const auto all = Sink::Get().Received();
    if (all.empty()) return Completion();
    EXPECT_EQ(1u, all.size());
    const Completion &c = all[0];
    EXPECT_EQ(eventType, c.eventType);
    EXPECT_EQ(cookie, c.cookie);
    EXPECT_NE(std::this_thread::get_id(), c.thread);
    EXPECT_TRUE(c.terminated);
    EXPECT_EQ(0, HandleCompletions());
    return c;
  }
};

TEST_F(CompletionTest, ActionRecordCarriesTheCutUrlAndTheActionAsCopied) {
  const std::string url = LongUrl(300);
  YDOM_Document *action = cp_test::SetTargetAction();
  const std::string sent = cp_test::Print(action);
  YDOM_Document *response = nullptr;
  const int expected =
      UpnpSendAction(client_, url.c_str(), kServiceType, nullptr, action, &response);
  ydomDocument_free(response);

  int cookie = 0;
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSendActionAsync(client_, url.c_str(), kServiceType, nullptr, action,
                                                Sink::Callback, &cookie));
  // The call copied the action: the caller may change and free its own at
  // once.
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpAddToAction(&action, "SetTarget", kServiceType, "extra", "x"));
  const YDOM_Document *callers = action;
  ydomDocument_free(action);

  const Completion c = Only(UPNP_EV_ACTION_COMPLETE, &cookie);
  EXPECT_EQ(expected, c.errCode);
  EXPECT_EQ(url.substr(0, 255), c.ctrlUrl);
  EXPECT_EQ(sent, c.actionRequest);
  EXPECT_NE(callers, c.actionRequestPtr);
  if (c.errCode != UPNP_E_SUCCESS) {
    EXPECT_FALSE(c.hasActionResult);
  }
}

TEST_F(CompletionTest, ActionWithHeaderIsCopiedAndReleased) {
  YDOM_Document *action = cp_test::SetTargetAction("0");
  YDOM_Document *header = cp_test::HeaderDoc();
  const std::string sent = cp_test::Print(action);
  YDOM_Document *response = nullptr;
  const int expected =
      UpnpSendActionEx(client_, kClosedUrl, kServiceType, nullptr, header, action, &response);
  ydomDocument_free(response);

  int cookie = 0;
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSendActionExAsync(client_, kClosedUrl, kServiceType, nullptr,
                                                  header, action, Sink::Callback, &cookie));
  ydomDocument_free(header);
  ydomDocument_free(action);
  const Completion c = Only(UPNP_EV_ACTION_COMPLETE, &cookie);
  EXPECT_EQ(expected, c.errCode);
  EXPECT_EQ(kClosedUrl, c.ctrlUrl);
  EXPECT_EQ(sent, c.actionRequest);
  // The copies of header and action are released after the callback; the
  // sanitizer builds report it if they are not.
}

TEST_F(CompletionTest, StateVariableRecordCarriesTheCutUrlAndName) {
  const std::string url = LongUrl(300);
  const std::string name(300, 'V');
  DOMString value = nullptr;
  const int expected = UpnpGetServiceVarStatus(client_, url.c_str(), name.c_str(), &value);
  ydomFreeDOMString(value);

  int cookie = 0;
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpGetServiceVarStatusAsync(client_, url.c_str(), name.c_str(),
                                                         Sink::Callback, &cookie));
  const Completion c = Only(UPNP_EV_VAR_COMPLETE, &cookie);
  EXPECT_EQ(expected, c.errCode);
  EXPECT_EQ(url.substr(0, 255), c.ctrlUrl);
  EXPECT_EQ(name.substr(0, 255), c.stateVarName);
  if (c.errCode != UPNP_E_SUCCESS) {
    EXPECT_FALSE(c.hasCurrentVal);
  }
}

TEST_F(CompletionTest, SubscribeRecordIsWhatTheSubscriptionLeft) {
  const std::string url = LongUrl(300);
  for (int asked : {-1, 1800}) {
    SCOPED_TRACE(asked);
    int timeout = asked;
    Upnp_SID sid;
    std::memset(sid, 'x', sizeof sid);
    const int expected = UpnpSubscribe(client_, url.c_str(), &timeout, sid);
    // Whatever the result, the SID buffer was cleared and holds a text.
    EXPECT_NE(nullptr, std::memchr(sid, '\0', sizeof sid));
    EXPECT_EQ(std::string(sizeof sid - std::strlen(sid), '\0'),
              std::string(sid + std::strlen(sid), sizeof sid - std::strlen(sid)));

    const size_t before = Sink::Get().Count();
    int cookie = 0;
    ASSERT_EQ(UPNP_E_SUCCESS,
              UpnpSubscribeAsync(client_, url.c_str(), asked, Sink::Callback, &cookie));
    ASSERT_TRUE(Sink::Get().WaitFor(before + 1));
    const Completion c = Sink::Get().Received()[before];
    EXPECT_EQ(UPNP_EV_SUBSCRIBE_COMPLETE, c.eventType);
    EXPECT_EQ(&cookie, c.cookie);
    EXPECT_TRUE(c.terminated);
    EXPECT_EQ(expected, c.errCode);
    EXPECT_EQ(url.substr(0, 255), c.publisherUrl);
    EXPECT_EQ(timeout, c.timeOut);
    EXPECT_EQ(std::string(sid), c.sid);
  }
  EXPECT_EQ(0, HandleCompletions());
}

TEST_F(CompletionTest, RenewalRecordHasNoPublisherUrl) {
  const std::string longSid = std::string(kUnknownSid) + "-and-more-than-fits";
  for (const std::string &sid : {std::string(kUnknownSid), longSid}) {
    SCOPED_TRACE(sid);
    int timeout = 1800;
    const int expected = UpnpRenewSubscription(client_, &timeout, sid.c_str());
    const size_t before = Sink::Get().Count();
    int cookie = 0;
    ASSERT_EQ(UPNP_E_SUCCESS,
              UpnpRenewSubscriptionAsync(client_, 1800, sid.c_str(), Sink::Callback, &cookie));
    ASSERT_TRUE(Sink::Get().WaitFor(before + 1));
    const Completion c = Sink::Get().Received()[before];
    EXPECT_EQ(UPNP_EV_RENEWAL_COMPLETE, c.eventType);
    EXPECT_EQ(&cookie, c.cookie);
    EXPECT_TRUE(c.terminated);
    EXPECT_EQ(expected, c.errCode);
    EXPECT_EQ(sid.substr(0, 43), c.sid);
    EXPECT_EQ("", c.publisherUrl);
    EXPECT_EQ(timeout, c.timeOut);
  }
}

TEST_F(CompletionTest, UnsubscribeRecordHasNoPublisherUrlAndTimeOutZero) {
  const int expected = UpnpUnSubscribe(client_, kUnknownSid);
  int cookie = 0;
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpUnSubscribeAsync(client_, kUnknownSid, Sink::Callback, &cookie));
  const Completion c = Only(UPNP_EV_UNSUBSCRIBE_COMPLETE, &cookie);
  EXPECT_EQ(expected, c.errCode);
  EXPECT_EQ(kUnknownSid, c.sid);
  EXPECT_EQ("", c.publisherUrl);
  EXPECT_EQ(0, c.timeOut);
}

// A completion callback may call the library, even calls that take the
// handle lock for writing: no lock is held while it runs.
TEST_F(CompletionTest, CallbackMayUnregisterTheClient) {
  static UpnpHandle client;
  static int unregistered = 1;
  static int afterwards = 1;
  client = client_;
  Sink::Get().extra = [](const Completion &c) {
    if (c.eventType != UPNP_EV_VAR_COMPLETE) return;
    unregistered = UpnpUnRegisterClient(client);
    afterwards = UpnpUnSubscribeAsync(client, kUnknownSid, Sink::Callback, nullptr);
  };
  ASSERT_EQ(UPNP_E_SUCCESS,
            UpnpGetServiceVarStatusAsync(client_, kClosedUrl, "Status", Sink::Callback, nullptr));
  ASSERT_TRUE(Sink::Get().WaitFor(1));
  Finish();
  EXPECT_EQ(UPNP_E_SUCCESS, unregistered);
  EXPECT_EQ(UPNP_E_INVALID_HANDLE, afterwards);
  EXPECT_EQ(1u, Sink::Get().Count());
}

// Calls from several threads each get their own completion.
TEST_F(CompletionTest, ConcurrentCallsCompleteOnceEach) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 15;  // 60 in all: below the pool's queue limit
  int cookies[kThreads][kCalls];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      YDOM_Document *action = cp_test::SetTargetAction();
      for (int i = 0; i < kCalls; ++i) {
        const int rc =
            i % 2 == 0 ? UpnpSendActionAsync(client_, kClosedUrl, kServiceType, nullptr, action,
                                             Sink::Callback, &cookies[t][i])
                       : UpnpUnSubscribeAsync(client_, kUnknownSid, Sink::Callback, &cookies[t][i]);
        EXPECT_EQ(UPNP_E_SUCCESS, rc);
      }
      ydomDocument_free(action);
    });
  }
  for (std::thread &t : threads) t.join();
  ASSERT_TRUE(Sink::Get().WaitFor(kThreads * kCalls));
  Finish();
  const auto all = Sink::Get().Received();
  ASSERT_EQ(static_cast<size_t>(kThreads * kCalls), all.size());
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kCalls; ++i) {
      int seen = 0;
      for (const Completion &c : all) {
        if (c.cookie != &cookies[t][i]) continue;
        ++seen;
        EXPECT_EQ(i % 2 == 0 ? UPNP_EV_ACTION_COMPLETE : UPNP_EV_UNSUBSCRIBE_COMPLETE, c.eventType);
      }
      EXPECT_EQ(1, seen) << t << "/" << i;
    }
  }
}

}  // namespace
