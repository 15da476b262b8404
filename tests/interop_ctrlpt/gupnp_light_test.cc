// The library's control point against a real device: the GUPnP 1.6 light
// of tests/peers (a C program), both in the test's private network
// namespace.  The control point finds it by every kind of search target and
// by its advertisements, sees its byebye, calls its actions synchronously and
// asynchronously, queries its variables, subscribes, receives the initial
// event and later events in SEQ order, renews and unsubscribes.  GUPnP
// grants every subscription 300 s, so renewal is tested explicitly here and
// automatically against MiniDLNA.
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/gupnp_light_harness.h"
#include "common/private_network.h"
#include "ctrlpt_recorder.h"
#include "upnp.h"

namespace {

using cp_interop::Boolean;
using cp_interop::Completion;
using cp_interop::Discovery;
using cp_interop::Event;
using cp_interop::FirstText;
using cp_interop::Recorder;
using cp_interop::ServiceUrls;
using cp_interop::TheRecorder;
using korvane_test::GupnpLight;

// Both types serve as search targets and are compared as whole strings with what the discovery
// records carry, so the version at the end must match the light's exactly.
constexpr char kDeviceType[] = "urn:schemas-upnp-org:device:BinaryLight:1";
constexpr char kServiceType[] = "urn:schemas-upnp-org:service:SwitchPower:1";

// SetUp starts nothing, because the tests differ in what must run first: most call StartBoth,
// while the advertisement test starts the control point before the light. The light is a member of
// the fixture, so it is destroyed only after TearDown has finished the control point.
class CtrlptGupnpLight : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVANE_REQUIRE_PRIVATE_NETWORK();
    program_ = korvane_test::GupnpLightProgram(KORVANE_TEST_BINARY_DIR);
    // An empty string means the light can run. Anything else is the reason it can't, and the test
    // is skipped with that text instead of failing.
    const std::string missing = GupnpLight::Missing(program_);
    if (!missing.empty()) GTEST_SKIP() << missing;
  }
  // googletest runs TearDown after a skip or a fatal failure in SetUp too, so Finish is also
  // reached when Start was never called.
  void TearDown() override { TheRecorder().Finish(); }

  // Starts the light and the control point and finds the light's service.
  void StartBoth() {
    // The light goes first because FindService needs its description URL and a running server to
    // fetch it from.
    ASSERT_TRUE(light_.Start(program_)) << light_.error();
    ASSERT_TRUE(TheRecorder().Start());
    urls_ = cp_interop::FindService(light_.descriptionUrl(), kServiceType);
    // The error is checked before the URLs, which mean something only when it is empty. Comparing
    // with base() plus a path then checks that the control and event URLs came out absolute.
    ASSERT_EQ("", urls_.error);
    ASSERT_EQ(light_.base() + GupnpLight::kControlPath, urls_.control);
    ASSERT_EQ(light_.base() + GupnpLight::kEventPath, urls_.event);
    ASSERT_EQ(light_.udn(), urls_.udn);
  }

  // Number of events received for sid.
  static size_t EventsFor(const std::string &sid) {
    // Reads events_ without locking, so the caller must hold mu: WaitEvent gets this from
    // WaitUntil's predicate, and the subscription test takes a lock_guard. Taking the lock here
    // would deadlock both, as std::mutex is not recursive.
    const std::vector<Event> &all = TheRecorder().events_;
    return static_cast<size_t>(
        std::count_if(all.begin(), all.end(), [&](const Event &e) { return e.sid == sid; }));
  }

  // Waits for event number n (counting from 1) of sid and returns it.
  static bool WaitEvent(const std::string &sid, size_t n, Event *out) {
    // Works in two steps: wait until at least n events for sid exist, then pick the nth from a
    // copy. Callbacks only append, so the nth event stays the same even if more arrive between the
    // steps.
    Recorder &r = TheRecorder();
    if (!r.WaitUntil([&] { return EventsFor(sid) >= n; })) return false;
    size_t seen = 0;
    // WaitUntil has returned, so mu is free again and events() can take it. The counter moves only
    // on a matching sid and equals n once, so with n = 2 the first match is passed over and the
    // second one copied.
    for (const Event &e : r.events())
      if (e.sid == sid && ++seen == n) *out = e;
    return true;
  }

  std::string program_;
  GupnpLight light_;
  ServiceUrls urls_;
};

// Returns the first match or null. A null cookie matches any cookie. The pointer refers into the
// given vector, so it holds only as long as that vector is not changed; for the live discoveries_
// that means while mu is held.
const Discovery *FindDiscovery(const std::vector<Discovery> &all, int type, void *cookie,
                               const std::function<bool(const DiscoveryRecord &)> &match) {
  for (const Discovery &d : all)
    if (d.type == type && (cookie == nullptr || d.cookie == cookie) && match(d.record)) return &d;
  return nullptr;
}

TEST_F(CtrlptGupnpLight, SearchFindsItByEveryKindOfTarget) {
  StartBoth();
  Recorder &r = TheRecorder();
  const std::string udn = light_.udn();
  // The order matters: index 5 is the target the light must not answer, and the loop below singles
  // it out by that number. The cookies array needs one element for each target.
  const std::vector<std::string> targets = {
      "ssdp:all",  "upnp:rootdevice",
      kDeviceType, kServiceType,
      udn,         "urn:schemas-upnp-org:device:MediaServer:1"};
  // Only the addresses are used, to tell which search a callback belongs to. Being static, they
  // stay valid even for a callback that comes after the test has returned.
  static int cookies[6];
  // All at once: one response may answer several searches.
  for (size_t i = 0; i < targets.size(); ++i)
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpSearchAsync(r.handle(), 5, targets[i].c_str(), &cookies[i]))
        << targets[i];
  // Each search ends with one timeout callback, whether or not it was answered, so six timeouts
  // mean that all searches are over. Only then can an empty result list for the sixth target count
  // as proof.
  ASSERT_TRUE(r.WaitUntil([&] { return r.searchTimeouts_.size() >= targets.size(); }, 60));

  const std::vector<Discovery> all = r.discoveries();
  const std::vector<void *> timeouts = r.searchTimeouts();
  for (size_t i = 0; i < targets.size(); ++i) {
    SCOPED_TRACE(targets[i]);
    EXPECT_EQ(1, std::count(timeouts.begin(), timeouts.end(), &cookies[i]));
    std::vector<DiscoveryRecord> results;
    for (const Discovery &d : all)
      if (d.type == UPNP_EV_SEARCH_RESULT && d.cookie == &cookies[i]) results.push_back(d.record);
    if (i == 5) {
      EXPECT_TRUE(results.empty()) << "a MediaServer search was answered by the light";
      continue;
    }
    ASSERT_FALSE(results.empty());
    // These collect, over all results of one search, which kinds of answer came: with the device
    // type, with the service type, or bare, with neither. Single results can't be checked for
    // kind, since ssdp:all brings all three.
    bool deviceType = false, serviceType = false, bare = false;
    for (const DiscoveryRecord &d : results) {
      EXPECT_EQ(0, d.ErrCode);
      EXPECT_EQ(udn, d.DeviceUdn);
      EXPECT_EQ(light_.descriptionUrl(), d.Location);
      EXPECT_GT(d.MaxAge, 0);
      EXPECT_NE(std::string::npos, std::string(d.Server).find("GUPnP")) << d.Server;
      EXPECT_EQ(AF_INET, d.SourceAddress.ss_family);
      deviceType |= std::string(d.DeviceType) == kDeviceType;
      serviceType |= std::string(d.ServiceType) == kServiceType;
      bare |= d.DeviceType[0] == '\0' && d.ServiceType[0] == '\0';
      // The version is already the last part of the type strings, and the separate field is
      // expected to stay empty.
      EXPECT_EQ('\0', d.ServiceVersion[0]);
    }
    // ssdp:all must bring every kind. The two type searches only require their own kind to be
    // among the results, while the root device and UDN searches must bring bare answers and
    // nothing else.
    if (targets[i] == "ssdp:all") {
      EXPECT_TRUE(deviceType && serviceType && bare);
    } else if (targets[i] == kDeviceType) {
      EXPECT_TRUE(deviceType);
    } else if (targets[i] == kServiceType) {
      EXPECT_TRUE(serviceType);
    } else {  // upnp:rootdevice, the UDN
      EXPECT_TRUE(bare);
      EXPECT_FALSE(deviceType || serviceType);
    }
  }
}

TEST_F(CtrlptGupnpLight, HearsItsAdvertisementsAndItsByebye) {
  Recorder &r = TheRecorder();
  ASSERT_TRUE(r.Start());  // listening before the light announces itself
  ASSERT_TRUE(light_.Start(program_)) << light_.error();
  const std::string udn = light_.udn();
  const std::string location = light_.descriptionUrl();
  // Reads discoveries_ directly, so it may be called only with mu held, as in the predicate below.
  // The UDN and location filter keeps other devices' advertisements from counting.
  auto alive = [&](const std::function<bool(const DiscoveryRecord &)> &kind) {
    return FindDiscovery(
               r.discoveries_, UPNP_EV_ADVERTISEMENT_ALIVE, nullptr, [&](const DiscoveryRecord &d) {
                 return udn == d.DeviceUdn && location == d.Location && d.MaxAge > 0 && kind(d);
               }) != nullptr;
  };
  auto ofDeviceType = [](const DiscoveryRecord &d) {
    return std::string(d.DeviceType) == kDeviceType;
  };
  auto ofServiceType = [](const DiscoveryRecord &d) {
    return std::string(d.ServiceType) == kServiceType;
  };
  auto bare = [](const DiscoveryRecord &d) {
    return d.DeviceType[0] == '\0' && d.ServiceType[0] == '\0';
  };
  // The three kinds arrive as separate messages in no set order, so the predicate looks through
  // all records again on each call until every kind has been seen.
  ASSERT_TRUE(r.WaitUntil([&] {
    return alive(ofDeviceType) && alive(ofServiceType) && alive(bare);
  })) << light_.transcript();

  // GUPnP may say byebye once before its first alive: count from here.
  auto byebyes = [&](const std::function<bool(const DiscoveryRecord &)> &kind) {
    // Unlike alive, this does not look at location or maximum age: a UPnP byebye carries neither.
    // It counts instead of finding one, so that earlier byebyes can be told from the new ones. It
    // needs mu held too.
    return std::count_if(r.discoveries_.begin(), r.discoveries_.end(), [&](const Discovery &d) {
      return d.type == UPNP_EV_ADVERTISEMENT_BYEBYE && udn == d.record.DeviceUdn && kind(d.record);
    });
  };
  long deviceBefore, serviceBefore;
  {
    // The baseline must be taken before Stop. If one early byebye was recorded for the device
    // type, deviceBefore is 1 and the wait below ends only at 2.
    std::lock_guard<std::mutex> lock(r.mu);
    deviceBefore = byebyes(ofDeviceType);
    serviceBefore = byebyes(ofServiceType);
  }
  EXPECT_TRUE(light_.Stop()) << light_.transcript();
  EXPECT_TRUE(r.WaitUntil([&] {
    return byebyes(ofDeviceType) > deviceBefore && byebyes(ofServiceType) > serviceBefore;
  })) << "no byebye after the light stopped";
}

TEST_F(CtrlptGupnpLight, CallsActionsAndQueriesVariables) {
  StartBoth();
  Recorder &r = TheRecorder();
  const UpnpHandle h = r.handle();
  std::string response;

  // Synchronous: SetTarget, GetStatus, GetTarget, both variables.
  ASSERT_EQ(UPNP_E_SUCCESS, cp_interop::SendAction(h, urls_.control, kServiceType, "SetTarget",
                                                   {"newTargetValue", "1"}, &response));
  EXPECT_NE(std::string::npos, response.find("SetTargetResponse")) << response;
  ASSERT_EQ(UPNP_E_SUCCESS,
            cp_interop::SendAction(h, urls_.control, kServiceType, "GetStatus", {}, &response));
  // Boolean gives -1 for text that is no boolean, so a missing or garbled element fails here and
  // is not taken for off. The 1 comes from the SetTarget above, as does the one for GetTarget.
  EXPECT_EQ(1, Boolean(FirstText(response, "ResultStatus"))) << response;
  ASSERT_EQ(UPNP_E_SUCCESS,
            cp_interop::SendAction(h, urls_.control, kServiceType, "GetTarget", {}, &response));
  EXPECT_EQ(1, Boolean(FirstText(response, "RetTargetValue"))) << response;
  // GUPnP answers QueryStateVariable with an element named after the
  // variable (<Status>1</Status>) where UPnP has <return>.
  for (const char *name : {"Status", "Target"}) {
    // Starting from null lets the check below show that the call set the value. The string then
    // belongs to the caller, who frees it with ydomFreeDOMString.
    DOMString value = nullptr;
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpGetServiceVarStatus(h, urls_.control.c_str(), name, &value))
        << name;
    ASSERT_NE(nullptr, value);
    EXPECT_EQ(1, Boolean(value)) << name << " = " << value;
    ydomFreeDOMString(value);
  }

  // The device UDN of the synchronous call is ignored.
  {
    // The same action document is sent twice, without and then with a header, so it is freed only
    // at the end. Each answer belongs to the caller and is freed before the pointer is used again.
    YDOM_Document *action = UpnpMakeAction("GetStatus", kServiceType, 0, nullptr);
    YDOM_Document *answer = nullptr;
    EXPECT_EQ(UPNP_E_SUCCESS, UpnpSendAction(h, urls_.control.c_str(), kServiceType,
                                             light_.udn().c_str(), action, &answer));
    EXPECT_EQ(1, Boolean(FirstText(answer, "ResultStatus")));
    ydomDocument_free(answer);
    // With a SOAP header the light does not know: it answers all the same.
    YDOM_Document *header =
        ydomParseBuffer("<h:Trace xmlns:h=\"urn:korvane-test:header\">42</h:Trace>");
    ASSERT_NE(nullptr, header);
    answer = nullptr;
    EXPECT_EQ(UPNP_E_SUCCESS, UpnpSendActionEx(h, urls_.control.c_str(), kServiceType, nullptr,
                                               header, action, &answer));
    EXPECT_EQ(1, Boolean(FirstText(answer, "ResultStatus")));
    ydomDocument_free(answer);
    ydomDocument_free(header);
    ydomDocument_free(action);
  }

  // Faults: an action and a variable the light does not have.
  EXPECT_EQ(401, cp_interop::SendAction(h, urls_.control, kServiceType, "Bogus", {}, &response));
  // response still held the GetTarget answer before this call, so an empty string shows that a
  // fault clears it.
  EXPECT_EQ("", response);
  {
    DOMString value = nullptr;
    // A fault's UPnP error code is the return value itself, in place of UPNP_E_SUCCESS, and the
    // output stays null, so there is nothing to free.
    EXPECT_EQ(402, UpnpGetServiceVarStatus(h, urls_.control.c_str(), "Nope", &value));
    EXPECT_EQ(nullptr, value);
  }

  // Asynchronous: SetTarget(0), then GetStatus and the variable, each with
  // its own cookie.
  static int setCookie, getCookie, varCookie, headerCookie;
  // The 1 is the number of name and value pairs that follow; GetStatus passes 0 and a null.
  YDOM_Document *set = UpnpMakeAction("SetTarget", kServiceType, 1, "newTargetValue", "0");
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSendActionAsync(h, urls_.control.c_str(), kServiceType, nullptr,
                                                set, &Recorder::Callback, &setCookie));
  ydomDocument_free(set);  // the call copied it
  Completion c;
  // SetTarget must be complete before the reads are queued, as calls in flight together have no
  // fixed order. The light was switched on above, so a read that overtook this call would see 1
  // where 0 is expected.
  ASSERT_TRUE(r.WaitCompletion(&setCookie, &c));
  {
    EXPECT_EQ(UPNP_EV_ACTION_COMPLETE, c.type);
    EXPECT_EQ(UPNP_E_SUCCESS, c.errCode);
    EXPECT_EQ(urls_.control, c.ctrlUrl);
    // The caller's document is freed by now, so this also shows that the completion carries a
    // request of its own.
    EXPECT_EQ("0", FirstText(c.request, "newTargetValue")) << c.request;
    EXPECT_NE(std::string::npos, c.result.find("SetTargetResponse")) << c.result;
  }
  YDOM_Document *get = UpnpMakeAction("GetStatus", kServiceType, 0, nullptr);
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSendActionAsync(h, urls_.control.c_str(), kServiceType, nullptr,
                                                get, &Recorder::Callback, &getCookie));
  YDOM_Document *header =
      ydomParseBuffer("<h:Trace xmlns:h=\"urn:korvane-test:header\">43</h:Trace>");
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSendActionExAsync(h, urls_.control.c_str(), kServiceType, nullptr,
                                                  header, get, &Recorder::Callback, &headerCookie));
  ydomDocument_free(header);
  ydomDocument_free(get);
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpGetServiceVarStatusAsync(h, urls_.control.c_str(), "Status",
                                                         &Recorder::Callback, &varCookie));
  // These may complete in any order. Waiting by cookie finds the right record whichever came
  // first.
  for (void *cookie : {static_cast<void *>(&getCookie), static_cast<void *>(&headerCookie)}) {
    ASSERT_TRUE(r.WaitCompletion(cookie, &c));
    EXPECT_EQ(UPNP_EV_ACTION_COMPLETE, c.type);
    EXPECT_EQ(UPNP_E_SUCCESS, c.errCode);
    EXPECT_EQ(0, Boolean(FirstText(c.result, "ResultStatus"))) << c.result;
  }
  {
    ASSERT_TRUE(r.WaitCompletion(&varCookie, &c));
    EXPECT_EQ(UPNP_EV_VAR_COMPLETE, c.type);
    EXPECT_EQ(UPNP_E_SUCCESS, c.errCode);
    EXPECT_EQ(urls_.control, c.ctrlUrl);
    EXPECT_EQ("Status", c.varName);
    EXPECT_TRUE(c.hasValue);
    EXPECT_EQ(0, Boolean(c.value)) << c.value;
  }
  // An asynchronous fault arrives in ErrCode.
  static int faultCookie;
  // The call itself succeeds because it only queues the request; the light's refusal is known when
  // the completion arrives.
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpGetServiceVarStatusAsync(h, urls_.control.c_str(), "Nope",
                                                         &Recorder::Callback, &faultCookie));
  ASSERT_TRUE(r.WaitCompletion(&faultCookie, &c));
  EXPECT_EQ(402, c.errCode);
  EXPECT_FALSE(c.hasValue);
}

TEST_F(CtrlptGupnpLight, ManyCallsAtOnce) {
  StartBoth();
  Recorder &r = TheRecorder();
  const UpnpHandle h = r.handle();
  ASSERT_EQ(UPNP_E_SUCCESS, cp_interop::SendAction(h, urls_.control, kServiceType, "SetTarget",
                                                   {"newTargetValue", "1"}, nullptr));
  // Synchronous calls from 8 threads.
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The threads count successes in an atomic instead of asserting, as a fatal assertion would
    // leave only the lambda. With 8 threads of 10 calls each, anything below 80 means a call
    // failed or read the wrong status. The captured locals outlive the threads, which are joined
    // below.
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        std::string response;
        if (cp_interop::SendAction(h, urls_.control, kServiceType, "GetStatus", {}, &response) ==
                UPNP_E_SUCCESS &&
            Boolean(FirstText(response, "ResultStatus")) == 1)
          ++good;
      }
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(80, good.load());

  // Asynchronous ones, all queued at once (fewer than the pool's limit).
  static int cookie;
  YDOM_Document *get = UpnpMakeAction("GetStatus", kServiceType, 0, nullptr);
  for (int i = 0; i < 40; ++i)
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpSendActionAsync(h, urls_.control.c_str(), kServiceType, nullptr,
                                                  get, &Recorder::Callback, &cookie));
  ydomDocument_free(get);
  // All 40 calls share one cookie, and WaitCompletion would stop at the first, so the records are
  // counted instead. The count takes in every completion held, so no other asynchronous call may
  // complete earlier in this test.
  ASSERT_TRUE(r.WaitUntil([&] { return r.completions_.size() >= 40; }, 60));
  for (const Completion &c : r.completions()) {
    EXPECT_EQ(UPNP_E_SUCCESS, c.errCode);
    EXPECT_EQ(1, Boolean(FirstText(c.result, "ResultStatus")));
  }
}

TEST_F(CtrlptGupnpLight, SubscribesAndReceivesEventsInOrder) {
  StartBoth();
  Recorder &r = TheRecorder();
  const UpnpHandle h = r.handle();

  Upnp_SID sid = "";
  // The timeout goes both ways: it holds the seconds asked for, and the call overwrites it with
  // the seconds granted, here 1800 and then 300. That is why it is set again before each later
  // call.
  int timeout = 1800;
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSubscribe(h, urls_.event.c_str(), &timeout, sid));
  const std::string local = sid;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(0u, local.rfind("uuid:", 0)) << local;
  EXPECT_EQ(300, timeout) << "GUPnP grants 300 s";

  // The initial event carries the light's Status (answered by query-variable).
  Event e;
  // WaitEvent counts from 1 and SEQ from 0, so event n carries SEQ n - 1 throughout this test.
  ASSERT_TRUE(WaitEvent(local, 1, &e)) << light_.transcript();
  EXPECT_EQ(0, e.seq);
  EXPECT_EQ(0, Boolean(FirstText(e.body, "Status"))) << e.body;

  // Changes without an action, and one through SetTarget, in SEQ order.
  std::vector<int> expected = {0};
  for (int i = 0; i < 3; ++i) {
    // Toggle returns the new state, or -1 on failure. In the first round expected grows to two
    // entries, so the test waits for event 2 and wants SEQ 1. Waiting in every round ties each
    // event to its own change.
    const int now = light_.Toggle();
    ASSERT_NE(-1, now) << light_.transcript();
    expected.push_back(now);
    ASSERT_TRUE(WaitEvent(local, expected.size(), &e)) << light_.transcript();
    EXPECT_EQ(static_cast<int>(expected.size()) - 1, e.seq);
    EXPECT_EQ(now, Boolean(FirstText(e.body, "Status"))) << e.body;
  }
  // The opposite of the last state, so that SetTarget is a real change and has something to
  // report. After the initial event and three toggles this is the fifth entry, hence SEQ 4.
  const int target = expected.back() ? 0 : 1;
  ASSERT_EQ(UPNP_E_SUCCESS,
            cp_interop::SendAction(h, urls_.control, kServiceType, "SetTarget",
                                   {"newTargetValue", std::to_string(target)}, nullptr));
  expected.push_back(target);
  ASSERT_TRUE(WaitEvent(local, expected.size(), &e));
  EXPECT_EQ(4, e.seq);
  EXPECT_EQ(target, Boolean(FirstText(e.body, "Status")));

  // An explicit renewal keeps the local SID and the sequence.
  timeout = 600;
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpRenewSubscription(h, &timeout, local.c_str()));
  EXPECT_EQ(300, timeout);
  const int after = light_.Toggle();
  ASSERT_NE(-1, after);
  expected.push_back(after);
  ASSERT_TRUE(WaitEvent(local, expected.size(), &e));
  // SEQ goes on from 4 to 5, so the renewal neither restarted the count nor brought another
  // initial event.
  EXPECT_EQ(5, e.seq);
  EXPECT_EQ(after, Boolean(FirstText(e.body, "Status")));

  // Every event once, in order.
  std::vector<int> seqs;
  // The records are in order of arrival, so comparing the whole list catches a duplicate, a gap
  // and a swap alike, which the single waits above could miss.
  for (const Event &ev : r.events())
    if (ev.sid == local) seqs.push_back(ev.seq);
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5}), seqs);

  // Unsubscribed: a change reaches nobody; a second subscription is a new
  // one, with its own SID and its own initial event.
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpUnSubscribe(h, local.c_str()));
  // The SID is forgotten once unsubscribed, so both a second unsubscription and a renewal are
  // refused with it.
  EXPECT_EQ(UPNP_E_INVALID_SID, UpnpUnSubscribe(h, local.c_str()));
  timeout = 1800;
  EXPECT_EQ(UPNP_E_INVALID_SID, UpnpRenewSubscription(h, &timeout, local.c_str()));
  // This change comes while nobody is subscribed. Were the old subscription still alive, its event
  // would show up in the count at the end.
  ASSERT_NE(-1, light_.Toggle());
  Upnp_SID second = "";
  timeout = 1800;
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSubscribe(h, urls_.event.c_str(), &timeout, second));
  EXPECT_NE(local, std::string(second));
  // Waiting for the new subscription's first event also gives a stray event for the old SID time
  // to arrive before the count below.
  ASSERT_TRUE(WaitEvent(second, 1, &e));
  EXPECT_EQ(0, e.seq);
  {
    std::lock_guard<std::mutex> lock(r.mu);
    // Six are the initial event, three toggles, one SetTarget and the toggle after the renewal.
    // The lock is needed because EventsFor does not take it.
    EXPECT_EQ(6u, EventsFor(local)) << "an event arrived after the unsubscription";
  }
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpUnSubscribe(h, second));
}

TEST_F(CtrlptGupnpLight, SubscribesRenewsAndUnsubscribesAsynchronously) {
  StartBoth();
  Recorder &r = TheRecorder();
  const UpnpHandle h = r.handle();
  static int subscribed, renewed, unsubscribed;

  ASSERT_EQ(UPNP_E_SUCCESS,
            UpnpSubscribeAsync(h, urls_.event.c_str(), 1800, &Recorder::Callback, &subscribed));
  Completion c;
  ASSERT_TRUE(r.WaitCompletion(&subscribed, &c));
  EXPECT_EQ(UPNP_EV_SUBSCRIBE_COMPLETE, c.type);
  EXPECT_EQ(UPNP_E_SUCCESS, c.errCode);
  EXPECT_EQ(urls_.event, c.subscription.PublisherUrl);
  // The asynchronous call takes the timeout by value, so the granted time is reported only here,
  // in the completion.
  EXPECT_EQ(300, c.subscription.TimeOut);
  // Copied out because c is overwritten by the later waits, while the SID is needed to the end of
  // the test.
  const std::string sid = c.subscription.Sid;
  EXPECT_EQ(0u, sid.rfind("uuid:", 0)) << sid;

  Event e;
  ASSERT_TRUE(WaitEvent(sid, 1, &e));
  EXPECT_EQ(0, e.seq);

  // The light's grant does not depend on what is asked: 1800 above and -1 here both come back as
  // 300.
  ASSERT_EQ(UPNP_E_SUCCESS,
            UpnpRenewSubscriptionAsync(h, -1, sid.c_str(), &Recorder::Callback, &renewed));
  ASSERT_TRUE(r.WaitCompletion(&renewed, &c));
  EXPECT_EQ(UPNP_EV_RENEWAL_COMPLETE, c.type);
  EXPECT_EQ(UPNP_E_SUCCESS, c.errCode);
  EXPECT_EQ(sid, c.subscription.Sid);
  EXPECT_EQ(300, c.subscription.TimeOut);

  const int now = light_.Toggle();
  ASSERT_NE(-1, now);
  ASSERT_TRUE(WaitEvent(sid, 2, &e));
  // The second event has SEQ 1, so the asynchronous renewal kept the sequence as well as the SID.
  EXPECT_EQ(1, e.seq);
  EXPECT_EQ(now, Boolean(FirstText(e.body, "Status")));

  ASSERT_EQ(UPNP_E_SUCCESS,
            UpnpUnSubscribeAsync(h, sid.c_str(), &Recorder::Callback, &unsubscribed));
  ASSERT_TRUE(r.WaitCompletion(&unsubscribed, &c));
  EXPECT_EQ(UPNP_EV_UNSUBSCRIBE_COMPLETE, c.type);
  EXPECT_EQ(UPNP_E_SUCCESS, c.errCode);
  EXPECT_EQ(sid, c.subscription.Sid);
  // An unsubscription's completion names only the SID; the URL is empty and the timeout 0.
  EXPECT_STREQ("", c.subscription.PublisherUrl);
  EXPECT_EQ(0, c.subscription.TimeOut);
  // The synchronous call confirms that the SID was already gone when the completion was delivered.
  EXPECT_EQ(UPNP_E_INVALID_SID, UpnpUnSubscribe(h, sid.c_str()));
}

}  // namespace
