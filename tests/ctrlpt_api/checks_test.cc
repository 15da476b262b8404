// The checks every control point call makes before any work: initialisation,
// the handle (the client's, nothing else), each required argument, and the
// order of these checks.  A refused call produces no completion.
#include <climits>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "api/upnpapi.h"
#include "ctrlpt_harness.h"
#include "upnp.h"

namespace {

using cp_test::kClosedUrl;
using cp_test::kServiceType;
using cp_test::kUnknownSid;
using cp_test::Sink;

// Handles no registration can have produced.
const UpnpHandle kBadHandles[] = {0, -1, 7, NUM_HANDLES - 1, NUM_HANDLES, INT_MAX, INT_MIN};

// The arguments of the calls below, each valid unless a case says otherwise.
struct Args {
  // Both documents are made here and belong to this object, so one Args can serve many calls in
  // turn.
  Args() : action(cp_test::SetTargetAction()), header(cp_test::HeaderDoc()) {}
  // Releases only what the constructor made. A test whose call may fill response frees that
  // document itself.
  ~Args() {
    ydomDocument_free(action);
    ydomDocument_free(header);
  }
  // A copy would free the same two documents a second time, and the calls built by ValidCalls
  // refer to one particular Args.
  Args(const Args &) = delete;
  Args &operator=(const Args &) = delete;

  YDOM_Document *action;
  YDOM_Document *header;
  // The out pointers start as null, so a test can check afterwards that refused calls did not
  // write to them.
  YDOM_Document *response = nullptr;
  DOMString value = nullptr;
  // Passed by address to the synchronous subscribe and renew calls, while the asynchronous ones
  // take the duration by value.
  int timeout = 1800;
  Upnp_SID sid = "";
  // Only the address is used, as a non-null cookie for the asynchronous calls.
  int cookie = 0;
};

// The handle is the one thing left open, so a test can run the same valid call with many handles.
// The name goes into the failure message.
struct Call {
  const char *name;
  std::function<int(UpnpHandle)> run;
};

// Each of the twelve calls with valid arguments.
std::vector<Call> ValidCalls(Args &a) {
  // These two locals are captured by value, so the lambdas can still use them after this function
  // has returned. The Args is captured by reference and the cookie points into it, so it must
  // outlive the returned list.
  const UpnpEventCallback cb = Sink::Callback;
  void *cookie = &a.cookie;
  return {
      {"UpnpGetServiceVarStatus",
       [&a](UpnpHandle h) { return UpnpGetServiceVarStatus(h, kClosedUrl, "Status", &a.value); }},
      {"UpnpGetServiceVarStatusAsync",
       [=](UpnpHandle h) {
         // The copy capture takes just cb and cookie here; nothing in this lambda refers to the
         // Args itself.
         return UpnpGetServiceVarStatusAsync(h, kClosedUrl, "Status", cb, cookie);
       }},
      {"UpnpSendAction",
       [&a](UpnpHandle h) {
         return UpnpSendAction(h, kClosedUrl, kServiceType, nullptr, a.action, &a.response);
       }},
      {"UpnpSendActionEx",
       [&a](UpnpHandle h) {
         // Header and action have the same type, so the compiler does not notice when they are
         // swapped: the header comes first.
         return UpnpSendActionEx(h, kClosedUrl, kServiceType, nullptr, a.header, a.action,
                                 &a.response);
       }},
      {"UpnpSendActionAsync",
       [&a, cb, cookie](UpnpHandle h) {
         // The device UDN has to be null for this call to count as valid; with "uuid:x" it answers
         // UPNP_E_INVALID_PARAM.
         return UpnpSendActionAsync(h, kClosedUrl, kServiceType, nullptr, a.action, cb, cookie);
       }},
      {"UpnpSendActionExAsync",
       [&a, cb, cookie](UpnpHandle h) {
         return UpnpSendActionExAsync(h, kClosedUrl, kServiceType, nullptr, a.header, a.action, cb,
                                      cookie);
       }},
      {"UpnpSubscribe",
       [&a](UpnpHandle h) { return UpnpSubscribe(h, kClosedUrl, &a.timeout, a.sid); }},
      {"UpnpSubscribeAsync",
       [=](UpnpHandle h) { return UpnpSubscribeAsync(h, kClosedUrl, 1800, cb, cookie); }},
      {"UpnpRenewSubscription",
       [&a](UpnpHandle h) { return UpnpRenewSubscription(h, &a.timeout, kUnknownSid); }},
      {"UpnpRenewSubscriptionAsync",
       [=](UpnpHandle h) { return UpnpRenewSubscriptionAsync(h, 1800, kUnknownSid, cb, cookie); }},
      {"UpnpUnSubscribe", [](UpnpHandle h) { return UpnpUnSubscribe(h, kUnknownSid); }},
      {"UpnpUnSubscribeAsync",
       [=](UpnpHandle h) { return UpnpUnSubscribeAsync(h, kUnknownSid, cb, cookie); }},
  };
}

// A plain TEST and not one of the fixture, because the library must not be running here.
TEST(ControlPointChecks, EveryCallNeedsTheLibraryInitialised) {
  Args a;
  // The arguments are valid and the handle is not registered, so UPNP_E_FINISH shows that
  // initialisation is checked before the handle too.
  for (const Call &call : ValidCalls(a)) EXPECT_EQ(UPNP_E_FINISH, call.run(1)) << call.name;
  // The argument checks come after the initialisation check.
  EXPECT_EQ(UPNP_E_FINISH, UpnpSubscribe(1, nullptr, nullptr, nullptr));
  // With the library running, the null SID would give UPNP_E_INVALID_PARAM.
  EXPECT_EQ(UPNP_E_FINISH, UpnpUnSubscribeAsync(1, nullptr, nullptr, nullptr));
  EXPECT_EQ(UPNP_E_FINISH,
            UpnpSendActionExAsync(1, nullptr, nullptr, "x", nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0u, Sink::Get().Count());
}

// Adds nothing to the harness fixture, which supplies client_, device_, RegisterDevice and Finish;
// it only gives these tests a suite name of their own.
class ControlPointCheckTest : public cp_test::ControlPointTest {};

TEST_F(ControlPointCheckTest, OnlyTheClientHandleIsAccepted) {
  // With a device registered, device_ is a live handle, so its refusal below is due to its kind
  // and not to its being unknown.
  RegisterDevice();
  Args a;
  for (const Call &call : ValidCalls(a)) {
    // Twelve calls with seven handles make 84 refusals. NUM_HANDLES - 1 and NUM_HANDLES lie on the
    // two sides of the table's limit, and INT_MIN and INT_MAX would expose an index used before it
    // is checked.
    for (UpnpHandle bad : kBadHandles) {
      EXPECT_EQ(UPNP_E_INVALID_HANDLE, call.run(bad)) << call.name << " with handle " << bad;
    }
    EXPECT_EQ(UPNP_E_INVALID_HANDLE, call.run(device_)) << call.name << " with the device handle";
  }
  // An unregistered client is no client any more.
  const UpnpHandle old = client_;
  // ASSERT, because the loop below relies on the handle being gone: with a live client these valid
  // calls would do real work and queue completions.
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpUnRegisterClient(client_));
  for (const Call &call : ValidCalls(a)) {
    // Arguments and handle number are the same as a live client would use, so only the
    // registration makes the difference.
    EXPECT_EQ(UPNP_E_INVALID_HANDLE, call.run(old)) << call.name << " after unregistration";
  }
  // The count is read after Finish, so that a completion delivered up to then is still seen.
  Finish();
  EXPECT_EQ(0u, Sink::Get().Count());
}

// A row with the good handle has one bad argument and shows that this argument is checked. A row
// with the bad handle has bad arguments as well, and the code it gets tells which check comes
// first. For example, UpnpRenewSubscription with handle 0 and a null time-out gives
// UPNP_E_INVALID_PARAM, but UpnpRenewSubscriptionAsync with handle 0 and time-out 0 gives
// UPNP_E_INVALID_HANDLE.
TEST_F(ControlPointCheckTest, RequiredArgumentsInTheirOrder) {
  Args a;
  const UpnpHandle c = client_;
  // Zero is among the handles that the test above shows to be refused.
  const UpnpHandle bad = 0;
  const UpnpEventCallback cb = Sink::Callback;
  void *k = &a.cookie;
  // got holds a result and not a call: it is filled in when the array is built.
  struct Case {
    const char *what;
    int got;
    int want;
  };
  // All calls run here, in the order of the rows and before the first comparison. They share one
  // Args, so a row that wrote to it would affect the rows after it and the null checks at the end.
  const Case cases[] = {
      // State variable queries: handle first, then URL, name, out pointer or callback.
      {"query: null URL", UpnpGetServiceVarStatus(c, nullptr, "Status", &a.value),
       UPNP_E_INVALID_PARAM},
      {"query: null name", UpnpGetServiceVarStatus(c, kClosedUrl, nullptr, &a.value),
       UPNP_E_INVALID_PARAM},
      {"query: null out", UpnpGetServiceVarStatus(c, kClosedUrl, "Status", nullptr),
       UPNP_E_INVALID_PARAM},
      {"query: handle first", UpnpGetServiceVarStatus(bad, nullptr, nullptr, nullptr),
       UPNP_E_INVALID_HANDLE},
      {"async query: null URL", UpnpGetServiceVarStatusAsync(c, nullptr, "Status", cb, k),
       UPNP_E_INVALID_PARAM},
      {"async query: null name", UpnpGetServiceVarStatusAsync(c, kClosedUrl, nullptr, cb, k),
       UPNP_E_INVALID_PARAM},
      {"async query: null callback",
       UpnpGetServiceVarStatusAsync(c, kClosedUrl, "Status", nullptr, k), UPNP_E_INVALID_PARAM},
      {"async query: handle first", UpnpGetServiceVarStatusAsync(bad, nullptr, nullptr, nullptr, k),
       UPNP_E_INVALID_HANDLE},
      // Actions.
      {"action: null URL", UpnpSendAction(c, nullptr, kServiceType, nullptr, a.action, &a.response),
       UPNP_E_INVALID_PARAM},
      {"action: null type", UpnpSendAction(c, kClosedUrl, nullptr, nullptr, a.action, &a.response),
       UPNP_E_INVALID_PARAM},
      {"action: null action",
       UpnpSendAction(c, kClosedUrl, kServiceType, nullptr, nullptr, &a.response),
       UPNP_E_INVALID_PARAM},
      {"action: null out", UpnpSendAction(c, kClosedUrl, kServiceType, nullptr, a.action, nullptr),
       UPNP_E_INVALID_PARAM},
      {"action: handle first", UpnpSendAction(bad, nullptr, nullptr, "x", nullptr, nullptr),
       UPNP_E_INVALID_HANDLE},
      {"action ex: null URL",
       UpnpSendActionEx(c, nullptr, kServiceType, nullptr, a.header, a.action, &a.response),
       UPNP_E_INVALID_PARAM},
      {"action ex: null type",
       UpnpSendActionEx(c, kClosedUrl, nullptr, nullptr, a.header, a.action, &a.response),
       UPNP_E_INVALID_PARAM},
      {"action ex: null action",
       UpnpSendActionEx(c, kClosedUrl, kServiceType, nullptr, a.header, nullptr, &a.response),
       UPNP_E_INVALID_PARAM},
      {"action ex: null out",
       UpnpSendActionEx(c, kClosedUrl, kServiceType, nullptr, a.header, a.action, nullptr),
       UPNP_E_INVALID_PARAM},
      {"action ex: handle first",
       UpnpSendActionEx(bad, nullptr, nullptr, nullptr, a.header, nullptr, nullptr),
       UPNP_E_INVALID_HANDLE},
      {"action ex without header: as UpnpSendAction",
       UpnpSendActionEx(c, kClosedUrl, kServiceType, nullptr, nullptr, nullptr, &a.response),
       UPNP_E_INVALID_PARAM},
      {"action ex without header: handle first",
       UpnpSendActionEx(bad, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
       UPNP_E_INVALID_HANDLE},
      {"async action: null URL",
       UpnpSendActionAsync(c, nullptr, kServiceType, nullptr, a.action, cb, k),
       UPNP_E_INVALID_PARAM},
      {"async action: null type",
       UpnpSendActionAsync(c, kClosedUrl, nullptr, nullptr, a.action, cb, k), UPNP_E_INVALID_PARAM},
      {"async action: null action",
       UpnpSendActionAsync(c, kClosedUrl, kServiceType, nullptr, nullptr, cb, k),
       UPNP_E_INVALID_PARAM},
      {"async action: null callback",
       UpnpSendActionAsync(c, kClosedUrl, kServiceType, nullptr, a.action, nullptr, k),
       UPNP_E_INVALID_PARAM},
      {"async action: a device UDN is refused",
       UpnpSendActionAsync(c, kClosedUrl, kServiceType, "uuid:x", a.action, cb, k),
       UPNP_E_INVALID_PARAM},
      {"async action: handle first",
       UpnpSendActionAsync(bad, nullptr, nullptr, "uuid:x", nullptr, nullptr, k),
       UPNP_E_INVALID_HANDLE},
      {"async action ex: null URL",
       UpnpSendActionExAsync(c, nullptr, kServiceType, nullptr, a.header, a.action, cb, k),
       UPNP_E_INVALID_PARAM},
      {"async action ex: null type",
       UpnpSendActionExAsync(c, kClosedUrl, nullptr, nullptr, a.header, a.action, cb, k),
       UPNP_E_INVALID_PARAM},
      {"async action ex: null action",
       UpnpSendActionExAsync(c, kClosedUrl, kServiceType, nullptr, a.header, nullptr, cb, k),
       UPNP_E_INVALID_PARAM},
      {"async action ex: null callback",
       UpnpSendActionExAsync(c, kClosedUrl, kServiceType, nullptr, a.header, a.action, nullptr, k),
       UPNP_E_INVALID_PARAM},
      {"async action ex: handle first",
       UpnpSendActionExAsync(bad, nullptr, nullptr, nullptr, a.header, nullptr, nullptr, k),
       UPNP_E_INVALID_HANDLE},
      {"async action ex without header: the device UDN is refused as by UpnpSendActionAsync",
       UpnpSendActionExAsync(c, kClosedUrl, kServiceType, "uuid:x", nullptr, a.action, cb, k),
       UPNP_E_INVALID_PARAM},
      // Subscriptions: UpnpSubscribe, UpnpRenewSubscription, UpnpUnSubscribe
      // and UpnpUnSubscribeAsync check their arguments before the handle.
      {"subscribe: null URL", UpnpSubscribe(c, nullptr, &a.timeout, a.sid), UPNP_E_INVALID_PARAM},
      {"subscribe: null SID buffer", UpnpSubscribe(c, kClosedUrl, &a.timeout, nullptr),
       UPNP_E_INVALID_PARAM},
      {"subscribe: null time-out", UpnpSubscribe(c, kClosedUrl, nullptr, a.sid),
       UPNP_E_INVALID_PARAM},
      {"subscribe: arguments before the handle", UpnpSubscribe(bad, nullptr, &a.timeout, a.sid),
       UPNP_E_INVALID_PARAM},
      {"subscribe: buffers before the handle", UpnpSubscribe(bad, kClosedUrl, nullptr, a.sid),
       UPNP_E_INVALID_PARAM},
      {"async subscribe: null URL", UpnpSubscribeAsync(c, nullptr, 1800, cb, k),
       UPNP_E_INVALID_PARAM},
      {"async subscribe: time-out 0", UpnpSubscribeAsync(c, kClosedUrl, 0, cb, k),
       UPNP_E_INVALID_PARAM},
      {"async subscribe: time-out -2", UpnpSubscribeAsync(c, kClosedUrl, -2, cb, k),
       UPNP_E_INVALID_PARAM},
      {"async subscribe: time-out INT_MIN", UpnpSubscribeAsync(c, kClosedUrl, INT_MIN, cb, k),
       UPNP_E_INVALID_PARAM},
      {"async subscribe: null callback", UpnpSubscribeAsync(c, kClosedUrl, 1800, nullptr, k),
       UPNP_E_INVALID_PARAM},
      {"async subscribe: handle first", UpnpSubscribeAsync(bad, nullptr, 0, nullptr, k),
       UPNP_E_INVALID_HANDLE},
      {"renew: null SID", UpnpRenewSubscription(c, &a.timeout, nullptr), UPNP_E_INVALID_PARAM},
      {"renew: null time-out", UpnpRenewSubscription(c, nullptr, kUnknownSid),
       UPNP_E_INVALID_PARAM},
      {"renew: arguments before the handle", UpnpRenewSubscription(bad, nullptr, kUnknownSid),
       UPNP_E_INVALID_PARAM},
      {"async renew: time-out 0", UpnpRenewSubscriptionAsync(c, 0, kUnknownSid, cb, k),
       UPNP_E_INVALID_PARAM},
      {"async renew: time-out -2", UpnpRenewSubscriptionAsync(c, -2, kUnknownSid, cb, k),
       UPNP_E_INVALID_PARAM},
      {"async renew: null SID", UpnpRenewSubscriptionAsync(c, 1800, nullptr, cb, k),
       UPNP_E_INVALID_PARAM},
      {"async renew: null callback", UpnpRenewSubscriptionAsync(c, 1800, kUnknownSid, nullptr, k),
       UPNP_E_INVALID_PARAM},
      {"async renew: handle first", UpnpRenewSubscriptionAsync(bad, 0, nullptr, nullptr, k),
       UPNP_E_INVALID_HANDLE},
      {"unsubscribe: null SID", UpnpUnSubscribe(c, nullptr), UPNP_E_INVALID_PARAM},
      {"unsubscribe: SID before the handle", UpnpUnSubscribe(bad, nullptr), UPNP_E_INVALID_PARAM},
      {"async unsubscribe: null SID", UpnpUnSubscribeAsync(c, nullptr, cb, k),
       UPNP_E_INVALID_PARAM},
      {"async unsubscribe: null callback", UpnpUnSubscribeAsync(c, kUnknownSid, nullptr, k),
       UPNP_E_INVALID_PARAM},
      {"async unsubscribe: SID before the handle", UpnpUnSubscribeAsync(bad, nullptr, cb, k),
       UPNP_E_INVALID_PARAM},
      {"async unsubscribe: callback before the handle",
       UpnpUnSubscribeAsync(bad, kUnknownSid, nullptr, k), UPNP_E_INVALID_PARAM},
  };
  // EXPECT reports each wrong row by its text and carries on with the others.
  for (const Case &t : cases) EXPECT_EQ(t.want, t.got) << t.what;
  // Both pointers were null at the start and were passed to many of the rows, so one look at the
  // end covers them all: a refused call must leave its out pointer alone.
  EXPECT_EQ(nullptr, a.response);
  EXPECT_EQ(nullptr, a.value);
  // None of them queued anything.
  Finish();
  // Many rows pass a real callback, so a refused call that was queued all the same would show up
  // here.
  EXPECT_EQ(0u, Sink::Get().Count());
}

// The accepted values: a subscription or renewal of -1 (infinite) or any
// positive duration is queued and completes.
TEST_F(ControlPointCheckTest, InfiniteAndPositiveTimeOutsAreQueued) {
  // The queued calls carry the address of this local, which is one reason to wait for all of them
  // before the test returns.
  int cookie = 0;
  // -1 is the one negative value accepted; the table above has -2 and INT_MIN refused.
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpSubscribeAsync(client_, kClosedUrl, -1, Sink::Callback, &cookie));
  // 1 is the smallest positive duration, next to the refused 0, and INT_MAX below is the largest.
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpSubscribeAsync(client_, kClosedUrl, 1, Sink::Callback, &cookie));
  EXPECT_EQ(UPNP_E_SUCCESS,
            UpnpSubscribeAsync(client_, kClosedUrl, INT_MAX, Sink::Callback, &cookie));
  // The SID is unknown, yet the call returns success: the return value only says that the request
  // was queued, and the outcome comes with the completion.
  EXPECT_EQ(UPNP_E_SUCCESS,
            UpnpRenewSubscriptionAsync(client_, -1, kUnknownSid, Sink::Callback, &cookie));
  EXPECT_EQ(UPNP_E_SUCCESS,
            UpnpRenewSubscriptionAsync(client_, 1, kUnknownSid, Sink::Callback, &cookie));
  // Three subscriptions and two renewals make five completions. ASSERT stops here if some do not
  // arrive, since the counts below would then mean nothing.
  ASSERT_TRUE(Sink::Get().WaitFor(5));
  int subscribes = 0, renewals = 0;
  for (const cp_test::Completion &c : Sink::Get().Received()) {
    // The comparison adds 0 or 1. Counting by type makes the order of arrival irrelevant, and the
    // error code in each completion is left out of the test.
    subscribes += c.eventType == UPNP_EV_SUBSCRIBE_COMPLETE;
    renewals += c.eventType == UPNP_EV_RENEWAL_COMPLETE;
  }
  EXPECT_EQ(3, subscribes);
  EXPECT_EQ(2, renewals);
}

// The synchronous action ignores a device UDN: the call goes past the checks
// and answers exactly as without one.
TEST_F(ControlPointCheckTest, SynchronousActionIgnoresTheDeviceUdn) {
  Args a;
  // The result without a UDN is the yardstick. No particular code is expected, only that the later
  // calls return the same one.
  const int without =
      UpnpSendAction(client_, kClosedUrl, kServiceType, nullptr, a.action, &a.response);
  ydomDocument_free(a.response);
  // Cleared so that the next call starts from a null pointer and the same document is not freed
  // twice.
  a.response = nullptr;
  const int with =
      UpnpSendAction(client_, kClosedUrl, kServiceType, "uuid:some-device", a.action, &a.response);
  ydomDocument_free(a.response);
  EXPECT_EQ(without, with);
  // Equal results alone would prove little if both calls had failed a check, so the two codes that
  // the checks give are ruled out.
  EXPECT_NE(UPNP_E_INVALID_PARAM, with);
  EXPECT_NE(UPNP_E_INVALID_HANDLE, with);
  // With a header the UDN is not looked at either, also asynchronously.
  a.response = nullptr;
  // Compared with the same yardstick, so neither the extra header nor the UDN may change the
  // result.
  EXPECT_EQ(without, UpnpSendActionEx(client_, kClosedUrl, kServiceType, "uuid:some-device",
                                      a.header, a.action, &a.response));
  ydomDocument_free(a.response);
  // The header makes the difference: the same call with a null header refuses "uuid:x" with
  // UPNP_E_INVALID_PARAM.
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpSendActionExAsync(client_, kClosedUrl, kServiceType, "uuid:x",
                                                  a.header, a.action, Sink::Callback, &a));
  // The cookie is the address of a local, so the completion has to arrive before the test ends.
  // ASSERT also guards the access to element 0 below.
  ASSERT_TRUE(Sink::Get().WaitFor(1));
  EXPECT_EQ(UPNP_EV_ACTION_COMPLETE, Sink::Get().Received()[0].eventType);
}

// Documents that cannot be copied for the queue are refused with
// UPNP_E_INVALID_ACTION, and nothing is queued.
TEST_F(ControlPointCheckTest, ActionsThatCannotBeCopiedAreRefused) {
  YDOM_Document *empty = ydomDocument_createDocument();  // prints to nothing
  ASSERT_NE(nullptr, empty);
  // A good document, so that in the calls with a header only one of the two documents is at fault.
  YDOM_Document *action = cp_test::SetTargetAction();
  int cookie = 0;
  // The copy is made during the call, so the caller learns of the failure from the return value
  // and not through the callback.
  EXPECT_EQ(UPNP_E_INVALID_ACTION, UpnpSendActionAsync(client_, kClosedUrl, kServiceType, nullptr,
                                                       empty, Sink::Callback, &cookie));
  // Here the header is the empty one, and in the next call the action. Both must be copied, and
  // either failure gives the same code.
  EXPECT_EQ(UPNP_E_INVALID_ACTION, UpnpSendActionExAsync(client_, kClosedUrl, kServiceType, nullptr,
                                                         empty, action, Sink::Callback, &cookie));
  EXPECT_EQ(UPNP_E_INVALID_ACTION, UpnpSendActionExAsync(client_, kClosedUrl, kServiceType, nullptr,
                                                         action, empty, Sink::Callback, &cookie));
  // A refused call does not take over the documents: the caller still owns them and frees them
  // once each.
  ydomDocument_free(empty);
  ydomDocument_free(action);
  Finish();
  // The cookie and callback were valid in all three calls, so a count of 0 means that the refusals
  // came before queueing.
  EXPECT_EQ(0u, Sink::Get().Count());
}

}  // namespace
