// Device eventing over the wire: subscribers subscribe, renew and
// unsubscribe through the library's server and receive the events the
// application raises, in order, each subscriber on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/private_network.h"
#include "gena_harness.h"
#include "thread_pool.h"
#include "thread_pool_stats.h"

namespace {

// Jobs that occupy SendThreadPool until the gate opens, so that the pool
// refuses further jobs.  The gate opens at the latest when it goes out of
// scope (declare it after the Device, so that it opens before UpnpFinish).
class PoolGate {
 public:
  // Opens the gate and waits until every job it submitted has run.
  ~PoolGate() {
    Open();
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return finished_ == submitted_; });
  }
  // Submits blocking jobs until every worker the pool may have is busy and
  // its queue is full, so that the pool refuses any further job; false when
  // that state is not reached.
  bool Clog() {
    const auto deadline = std::chrono::steady_clock::now() + gena_test::kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!Fill()) return false;
      ThreadPoolStats st;
      ThreadPoolGetStats(&SendThreadPool, &st);
      // Every worker the pool may have runs a job that does not end by itself
      // (ours, the timer, a held notification) and the queue is full: nothing
      // leaves the queue until the gate opens.
      const int pending = st.pendingHigh + st.pendingMed + st.pendingLow;
      if (st.workerThreads + st.persistentThreads >= SendThreadPool.attr.maxWorkers &&
          pending >= SendThreadPool.attr.maxPendingJobs)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Submits until the pool refuses; true when it did.
  bool Fill() {
    for (int i = 0; i < 1000; ++i) {
      PoolJob job;
      PoolJobInit(&job, &PoolGate::Wait, this);
      if (ThreadPoolSubmit(&SendThreadPool, &job, nullptr) != 0) return true;
      std::lock_guard<std::mutex> lock(mutex_);
      ++submitted_;
    }
    return false;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  static void Wait(void *arg) {
    auto *gate = static_cast<PoolGate *>(arg);
    std::unique_lock<std::mutex> lock(gate->mutex_);
    gate->cv_.wait(lock, [&] { return gate->open_; });
    ++gate->finished_;
    gate->cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
  int submitted_ = 0;
  int finished_ = 0;
};

using gena_test::Device;
using gena_test::DeviceApp;
using gena_test::EventSink;
using gena_test::Gena;
using gena_test::HttpText;
using gena_test::StatusOf;
using gena_test::Subscribe;

TEST(Eventing, SubscribeAcceptNotifyRenewUnsubscribe) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  DeviceApp app;
  Device device(&app);
  ASSERT_TRUE(device.ok());
  EventSink sink;

  const HttpText answer = Subscribe(sink.port());
  ASSERT_EQ(200, answer.status) << answer.firstLine;
  const std::string sid = answer.Header("SID");
  EXPECT_EQ(41u, sid.size());
  EXPECT_EQ(0u, sid.find("uuid:"));
  EXPECT_EQ("Second-1800", answer.Header("TIMEOUT"));
  EXPECT_EQ("0", answer.Header("CONTENT-LENGTH"));
  EXPECT_EQ("tidewell", answer.Header("X-USER-AGENT"));
  EXPECT_TRUE(answer.Has("SERVER"));
  EXPECT_TRUE(answer.Has("DATE"));

  ASSERT_TRUE(app.WaitFor(1));
  EXPECT_EQ(sid, app.sids[0]);
  EXPECT_EQ(gena_test::kUdn, app.udn);
  EXPECT_EQ(gena_test::kServiceId, app.serviceId);
  EXPECT_EQ(UPNP_E_SUCCESS, app.acceptResult);

  for (int i = 1; i <= 5; ++i) EXPECT_EQ(UPNP_E_SUCCESS, device.Notify(std::to_string(i)));
  ASSERT_TRUE(sink.WaitFor(6));
  const std::vector<gena_test::Received> got = sink.received();
  for (int i = 0; i < 6; ++i) {
    const HttpText &m = got[i].message;
    EXPECT_EQ("NOTIFY /event HTTP/1.1", m.firstLine);
    EXPECT_EQ(sid, m.Header("SID"));
    EXPECT_EQ(i, got[i].Seq());
    EXPECT_EQ(std::to_string(i), StatusOf(got[i])) << "events out of order";
    EXPECT_EQ("upnp:event", m.Header("NT"));
    EXPECT_EQ("upnp:propchange", m.Header("NTS"));
    EXPECT_EQ("text/xml; charset=\"utf-8\"", m.Header("CONTENT-TYPE"));
    EXPECT_EQ(std::to_string(m.body.size()), m.Header("CONTENT-LENGTH"));
    EXPECT_EQ("127.0.0.1:" + std::to_string(sink.port()), m.Header("HOST"));
  }
  EXPECT_EQ(0u, got[0].message.body.find("<e:propertyset"));
  EXPECT_EQ("\r\n", got[0].message.body.substr(got[0].message.body.size() - 2));

  // Renewal: same SID, new time-out, no new callback, SEQ goes on.
  const HttpText renewed = Gena("SUBSCRIBE", "SID: " + sid + "\r\nTIMEOUT: Second-300\r\n");
  EXPECT_EQ(200, renewed.status);
  EXPECT_EQ(sid, renewed.Header("SID"));
  EXPECT_EQ("Second-300", renewed.Header("TIMEOUT"));
  EXPECT_EQ(1u, app.Count());
  EXPECT_EQ(UPNP_E_SUCCESS, device.Notify("after-renewal"));
  ASSERT_TRUE(sink.WaitFor(7));
  EXPECT_EQ(6, sink.received()[6].Seq());

  // Accepting the same SID again is refused.
  const char *names[] = {"Status"};
  const char *values[] = {"x"};
  EXPECT_EQ(UPNP_E_INVALID_SID,
            UpnpAcceptSubscription(device.handle(), gena_test::kUdn, gena_test::kServiceId, names,
                                   values, 1, sid.c_str()));

  EXPECT_EQ(200, Gena("UNSUBSCRIBE", "SID: " + sid + "\r\n").status);
  EXPECT_EQ(0, device.Subscriptions());
  EXPECT_EQ(412, Gena("UNSUBSCRIBE", "SID: " + sid + "\r\n").status);
  EXPECT_EQ(412, Gena("SUBSCRIBE", "SID: " + sid + "\r\nTIMEOUT: Second-300\r\n").status);
  EXPECT_EQ(UPNP_E_SUCCESS, device.Notify("nobody"));
}

TEST(Eventing, MalformedRequestsGetTheirStatusAndChangeNothing) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  DeviceApp app;
  Device device(&app);
  ASSERT_TRUE(device.ok());
  EventSink sink;
  const std::string cb = "CALLBACK: <http://127.0.0.1:" + std::to_string(sink.port()) + "/>\r\n";
  const std::string known = Subscribe(sink.port()).Header("SID");
  ASSERT_TRUE(app.WaitFor(1));
  const std::string long_sid = "uuid:" + std::string(37, 'a');  // 42 characters

  struct Case {
    const char *what;
    std::string method, headers, path;
    int status;
  } cases[] = {
      {"NT not upnp:event", "SUBSCRIBE", cb + "NT: upnp:propchange\r\n", gena_test::kEventPath,
       412},
      {"NT and SID", "SUBSCRIBE", cb + "NT: upnp:event\r\nSID: " + known + "\r\n",
       gena_test::kEventPath, 400},
      {"no CALLBACK", "SUBSCRIBE", "NT: upnp:event\r\n", gena_test::kEventPath, 412},
      {"CALLBACK without brackets", "SUBSCRIBE",
       "CALLBACK: http://127.0.0.1:1/\r\nNT: upnp:event\r\n", gena_test::kEventPath, 412},
      {"CALLBACK https", "SUBSCRIBE", "CALLBACK: <https://127.0.0.1:1/>\r\nNT: upnp:event\r\n",
       gena_test::kEventPath, 412},
      {"CALLBACK host name", "SUBSCRIBE", "CALLBACK: <http://localhost:1/>\r\nNT: upnp:event\r\n",
       gena_test::kEventPath, 412},
      {"CALLBACK off the subnet", "SUBSCRIBE",
       "CALLBACK: <http://192.0.2.1:80/>\r\nNT: upnp:event\r\n", gena_test::kEventPath, 412},
      {"CALLBACK relative", "SUBSCRIBE", "CALLBACK: </x>\r\nNT: upnp:event\r\n",
       gena_test::kEventPath, 412},
      {"unknown event path", "SUBSCRIBE", cb + "NT: upnp:event\r\n", "/upnp/event/other", 404},
      {"renewal with CALLBACK", "SUBSCRIBE", cb + "SID: " + known + "\r\n", gena_test::kEventPath,
       400},
      {"renewal without SID", "SUBSCRIBE", "TIMEOUT: Second-5\r\n", gena_test::kEventPath, 412},
      {"renewal with unknown SID", "SUBSCRIBE", "SID: uuid:nope\r\n", gena_test::kEventPath, 412},
      {"renewal with long SID", "SUBSCRIBE", "SID: " + long_sid + "\r\n", gena_test::kEventPath,
       412},
      {"renewal on unknown path", "SUBSCRIBE", "SID: " + known + "\r\n", "/elsewhere", 412},
      {"UNSUBSCRIBE with NT", "UNSUBSCRIBE", "SID: " + known + "\r\nNT: upnp:event\r\n",
       gena_test::kEventPath, 400},
      {"UNSUBSCRIBE with CALLBACK", "UNSUBSCRIBE", cb + "SID: " + known + "\r\n",
       gena_test::kEventPath, 400},
      {"UNSUBSCRIBE without SID", "UNSUBSCRIBE", "", gena_test::kEventPath, 412},
      {"UNSUBSCRIBE with long SID", "UNSUBSCRIBE", "SID: " + long_sid + "\r\n",
       gena_test::kEventPath, 412},
      {"UNSUBSCRIBE unknown SID", "UNSUBSCRIBE", "SID: uuid:nope\r\n", gena_test::kEventPath, 412},
      {"UNSUBSCRIBE on unknown path", "UNSUBSCRIBE", "SID: " + known + "\r\n", "/elsewhere", 412},
      // A NOTIFY goes to the control point side, which refuses the empty body.
      {"NOTIFY to a device", "NOTIFY",
       "SID: " + known +
           "\r\nSEQ: 0\r\nNT: upnp:event\r\nNTS: upnp:propchange\r\n"
           "CONTENT-LENGTH: 0\r\n",
       "/", 400},
  };
  for (const Case &c : cases) {
    const HttpText answer = Gena(c.method, c.headers, c.path);
    EXPECT_EQ(c.status, answer.status) << c.what;
    EXPECT_FALSE(answer.Has("SID")) << c.what;
    EXPECT_EQ(1, device.Subscriptions()) << c.what;
  }
  EXPECT_EQ(1u, app.Count());
  // The one subscription is still served.
  EXPECT_EQ(UPNP_E_SUCCESS, device.Notify("still"));
  ASSERT_TRUE(sink.WaitFor(2));
  EXPECT_EQ(1, sink.received()[1].Seq());
}

TEST(Eventing, TimeoutsAndSubscriberLimit) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  DeviceApp app;
  app.accept = false;
  Device device(&app);
  ASSERT_TRUE(device.ok());
  EventSink sink;
  EXPECT_EQ("Second-infinite", Subscribe(sink.port(), "Second-infinite").Header("TIMEOUT"));
  const HttpText none =
      Gena("SUBSCRIBE", "CALLBACK: <http://127.0.0.1:" + std::to_string(sink.port()) +
                            "/>\r\nNT: upnp:event\r\n");
  EXPECT_EQ("Second-1801", none.Header("TIMEOUT"));
  device.WithService([](HandleInfo *info, ServiceInfo *) {
    info->MaxSubscriptionTimeOut = 100;
    info->MaxSubscriptions = 3;
  });
  EXPECT_EQ("Second-100", Subscribe(sink.port(), "Second-300").Header("TIMEOUT"));
  EXPECT_EQ(3, device.Subscriptions());
  EXPECT_EQ(500, Subscribe(sink.port()).status);
  EXPECT_EQ(3, device.Subscriptions());
  // A renewal is capped as well.
  const std::string sid = none.Header("SID");
  EXPECT_EQ(
      "Second-100",
      Gena("SUBSCRIBE", "SID: " + sid + "\r\nTIMEOUT: Second-infinite\r\n").Header("TIMEOUT"));
  // Unaccepted subscriptions receive nothing; accepting with no variables
  // succeeds and leaves them so.
  EXPECT_EQ(UPNP_E_SUCCESS,
            UpnpAcceptSubscription(device.handle(), gena_test::kUdn, gena_test::kServiceId, nullptr,
                                   nullptr, 0, sid.c_str()));
  EXPECT_EQ(UPNP_E_SUCCESS, device.Notify("1"));
  EXPECT_TRUE(sink.received().empty());
  // Over the limit (the limit lowered below the count), a renewal is refused
  // and its subscription removed.
  device.WithService([](HandleInfo *info, ServiceInfo *) { info->MaxSubscriptions = 2; });
  EXPECT_EQ(500, Gena("SUBSCRIBE", "SID: " + sid + "\r\n").status);
  EXPECT_EQ(2, device.Subscriptions());
}

TEST(Eventing, ExpiredSubscriptionGetsNothingAndCannotBeRenewed) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  DeviceApp app;
  Device device(&app);
  ASSERT_TRUE(device.ok());
  EventSink sink;
  const std::string sid = Subscribe(sink.port()).Header("SID");
  ASSERT_TRUE(sink.WaitFor(1));
  ASSERT_TRUE(device.WaitForSubscriptions(1));
  device.WithService([](HandleInfo *, ServiceInfo *s) {
    s->subscriptionList->expireTime = static_cast<int64_t>(std::time(nullptr)) - 1;
  });
  EXPECT_EQ(UPNP_E_SUCCESS, device.Notify("late"));
  EXPECT_EQ(0, device.Subscriptions());
  EXPECT_EQ(412, Gena("SUBSCRIBE", "SID: " + sid + "\r\n").status);
  EXPECT_EQ(1u, sink.received().size());
}

TEST(Eventing, SequenceWrapsToOne) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  DeviceApp app;
  Device device(&app);
  ASSERT_TRUE(device.ok());
  EventSink sink;
  sink.Hold();  // keeps the initial event in flight while the key is set
  ASSERT_EQ(200, Subscribe(sink.port()).status);
  ASSERT_TRUE(sink.WaitFor(1));
  device.WithService(
      [](HandleInfo *, ServiceInfo *s) { s->subscriptionList->eventKey = INT_MAX - 1; });
  sink.Release();
  EXPECT_EQ(UPNP_E_SUCCESS, device.Notify("a"));
  EXPECT_EQ(UPNP_E_SUCCESS, device.Notify("b"));
  ASSERT_TRUE(sink.WaitFor(3));
  const auto got = sink.received();
  EXPECT_EQ(0, got[0].Seq());
  EXPECT_EQ("2147483647", got[1].message.Header("SEQ"));
  EXPECT_EQ(1, got[2].Seq());
}

TEST(Eventing, SubscriberAnswering412IsRemoved) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  DeviceApp app;
  Device device(&app);
  ASSERT_TRUE(device.ok());
  EventSink sink;
  sink.SetStatus(412);
  const std::string sid = Subscribe(sink.port()).Header("SID");
  ASSERT_TRUE(sink.WaitFor(1));
  ASSERT_TRUE(device.WaitForSubscriptions(0));
  EXPECT_EQ(412, Gena("UNSUBSCRIBE", "SID: " + sid + "\r\n").status);
}

TEST(Eventing, OtherStatusKeepsTheSubscriberAndTheSequenceAdvances) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  DeviceApp app;
  Device device(&app);
  ASSERT_TRUE(device.ok());
  EventSink sink;
  sink.SetStatus(503);
  ASSERT_EQ(200, Subscribe(sink.port()).status);
  ASSERT_TRUE(sink.WaitFor(1));
  sink.SetStatus(200);
  EXPECT_EQ(UPNP_E_SUCCESS, device.Notify("1"));
  ASSERT_TRUE(sink.WaitFor(2));
  EXPECT_EQ(1, sink.received()[1].Seq());
  EXPECT_EQ(1, device.Subscriptions());
}

TEST(Eventing, SecondCallbackUrlWhenTheFirstRefuses) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  DeviceApp app;
  Device device(&app);
  ASSERT_TRUE(device.ok());
  EventSink sink;
  uint16_t closed_port = 0;
  close(gena_test::Listen(&closed_port));  // nothing listens there any more
  const HttpText answer =
      Gena("SUBSCRIBE", "CALLBACK: <http://127.0.0.1:" + std::to_string(closed_port) +
                            "/a><http://127.0.0.1:" + std::to_string(sink.port()) +
                            "/b>\r\nNT: upnp:event\r\n");
  ASSERT_EQ(200, answer.status);
  ASSERT_TRUE(sink.WaitFor(1));
  EXPECT_EQ("NOTIFY /b HTTP/1.1", sink.received()[0].message.firstLine);
}

TEST(Eventing, SilentSubscriberDelaysNobodyElseAndItsQueueIsBounded) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  DeviceApp app;
  Device device(&app);
  ASSERT_TRUE(device.ok());
  GenaSetNotifyTimeout(60);  // the silent one must not time out during the test
  EventSink silent;
  EventSink lively;
  silent.Hold();
  ASSERT_EQ(200, Subscribe(silent.port()).status);
  ASSERT_TRUE(silent.WaitFor(1));  // the initial event hangs there
  ASSERT_EQ(200, Subscribe(lively.port()).status);
  ASSERT_TRUE(lively.WaitFor(1));

  for (int i = 1; i <= 12; ++i) EXPECT_EQ(UPNP_E_SUCCESS, device.Notify(std::to_string(i)));
  // The lively one gets the newest event while the silent one still hangs;
  // whatever it got came in order (its own queue bound may drop some of a
  // burst this quick).
  ASSERT_TRUE(lively.WaitUntil([](const gena_test::Received &r) { return StatusOf(r) == "12"; }))
      << "a silent subscriber held up another one";
  const auto fast = lively.received();
  for (size_t i = 1; i < fast.size(); ++i) {
    EXPECT_EQ(static_cast<int>(i), fast[i].Seq());
    EXPECT_LT(std::stoi(StatusOf(fast[i - 1]) == "0" ? "0" : StatusOf(fast[i - 1])),
              std::stoi(StatusOf(fast[i])));
  }
  EXPECT_EQ(1u, silent.received().size());

  // The silent one's queue: the event in flight and the ten newest.
  size_t queued = 0;
  device.WithService([&](HandleInfo *, ServiceInfo *s) {
    for (DeviceSubscription *d = s->subscriptionList; d != nullptr; d = d->next)
      queued = std::max(queued, static_cast<size_t>(LinkedList_size(&d->eventQueue)));
  });
  EXPECT_LE(queued, static_cast<size_t>(EVENT_QUEUE_MAX_LENGTH + 1));
  silent.Release();
  ASSERT_TRUE(silent.WaitFor(11));
  const auto slow = silent.received();
  ASSERT_GE(slow.size(), 11u);
  EXPECT_EQ("0", StatusOf(slow[0]));
  EXPECT_EQ("3", StatusOf(slow[1])) << "the oldest waiting events go first";
  EXPECT_EQ("12", StatusOf(slow[10]));
  for (size_t i = 1; i < slow.size(); ++i) EXPECT_GT(slow[i].Seq(), slow[i - 1].Seq());
}

// A subscriber whose six URLs all accept connections and never answer:
// each delivery ends when its one budget runs out, so only its first URL is
// ever tried, and the queue moves on.
TEST(Eventing, AnExchangeThatNeverAnswersEndsWithinItsBudget) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  GenaSetNotifyTimeout(1);
  DeviceApp app;
  Device device(&app);
  ASSERT_TRUE(device.ok());
  uint16_t port = 0;
  const int hole = gena_test::Listen(&port);
  ASSERT_GE(hole, 0);
  std::atomic<int> connections{0};
  std::vector<int> held;
  std::thread mute([&] {
    for (int c; (c = accept(hole, nullptr, nullptr)) >= 0;) {
      held.push_back(c);
      ++connections;
    }
  });
  std::string callback = "CALLBACK: ";
  for (int i = 0; i < 6; ++i)
    callback += "<http://127.0.0.1:" + std::to_string(port) + "/" + std::to_string(i) + ">";
  ASSERT_EQ(200, Gena("SUBSCRIBE", callback + "\r\nNT: upnp:event\r\n").status);
  ASSERT_TRUE(app.WaitFor(1));
  int key = -1;
  auto deadline = std::chrono::steady_clock::now() + gena_test::kWait;
  // The initial event's attempt ends first (events raised while it hangs
  // would be folded into one once it failed).
  while (std::chrono::steady_clock::now() < deadline && key != 1) {
    device.WithService([&](HandleInfo *, ServiceInfo *s) {
      key = s->subscriptionList != nullptr ? s->subscriptionList->eventKey : -1;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(1, key);
  EXPECT_EQ(UPNP_E_SUCCESS, device.Notify("1"));
  EXPECT_EQ(UPNP_E_SUCCESS, device.Notify("2"));
  // Every attempt ends and the queue moves on: the key counts all three.
  deadline = std::chrono::steady_clock::now() + gena_test::kWait;
  while (std::chrono::steady_clock::now() < deadline) {
    device.WithService([&](HandleInfo *, ServiceInfo *s) {
      key = s->subscriptionList != nullptr ? s->subscriptionList->eventKey : -1;
    });
    if (key == 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(3, key);
  EXPECT_EQ(3, connections.load()) << "a delivery went on to further URLs after its budget";
  EXPECT_EQ(1, device.Subscriptions());
  shutdown(hole, SHUT_RDWR);
  mute.join();
  for (int c : held) close(c);
  close(hole);
}

// Deliveries need no worker of the send pool: with every worker busy and
// its queue full, a subscription is still accepted and its initial and later
// events arrive, in order.
TEST(Eventing, AFullSendPoolNeitherRefusesNorHoldsUpEvents) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  DeviceApp app;
  Device device(&app);
  ASSERT_TRUE(device.ok());
  EventSink sink;
  PoolGate gate;
  ASSERT_TRUE(gate.Clog());
  const std::string sid = Subscribe(sink.port()).Header("SID");
  ASSERT_TRUE(app.WaitFor(1));
  EXPECT_EQ(UPNP_E_SUCCESS, app.acceptResult);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(UPNP_E_SUCCESS, device.Notify(std::to_string(i)));
  ASSERT_TRUE(sink.WaitFor(4));
  const auto got = sink.received();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(sid, got[i].message.Header("SID"));
    EXPECT_EQ(i, got[i].Seq());
    EXPECT_EQ(std::to_string(i), StatusOf(got[i]));
  }
}

TEST(Eventing, UnregisteringTheDeviceDropsQueuedEvents) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  DeviceApp app;
  Device device(&app);
  ASSERT_TRUE(device.ok());
  EventSink sink;
  sink.Hold();
  ASSERT_EQ(200, Subscribe(sink.port()).status);
  ASSERT_TRUE(sink.WaitFor(1));
  for (int i = 0; i < 5; ++i) device.Notify("queued");
  EXPECT_EQ(UPNP_E_SUCCESS, genaUnregisterDevice(device.handle()));
  EXPECT_EQ(UPNP_E_INVALID_HANDLE, genaUnregisterDevice(device.handle() + 1));
  EXPECT_EQ(UPNP_E_INVALID_SERVICE, device.Notify("gone"));
  sink.Release();  // the event in flight ends without its subscription
}

// The device serves on 10.9.8.1/24 (a second address of the namespace's
// loopback interface): CALLBACK URLs on that /24 are served, others refused,
// the loopback network included.
TEST(Eventing, CallbackUrlsOutsideTheServingSubnetAreRefused) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  if (std::system("ip addr add 10.9.8.1/24 dev lo >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "cannot add an address to the loopback interface";
  DeviceApp app;
  Device device(&app, "10.9.8.1");
  ASSERT_TRUE(device.ok());
  EventSink sink("10.9.8.1");
  EventSink loopback_sink("127.0.0.1");
  const std::string port = std::to_string(sink.port());
  for (const std::string host : {"10.9.9.1", "10.9.7.200", "127.0.0.1", "192.0.2.1"}) {
    const HttpText refused =
        Gena("SUBSCRIBE", "CALLBACK: <http://" + host + ":" +
                              (host == "127.0.0.1" ? std::to_string(loopback_sink.port()) : port) +
                              "/>\r\nNT: upnp:event\r\n");
    EXPECT_EQ(412, refused.status) << host;
  }
  EXPECT_EQ(0, device.Subscriptions());
  // A refused URL beside a usable one: only the usable one is ever used.
  const HttpText answer =
      Gena("SUBSCRIBE", "CALLBACK: <http://127.0.0.1:" + std::to_string(loopback_sink.port()) +
                            "/no><http://10.9.8.77:1/no><http://10.9.8.1:" + port +
                            "/yes>\r\nNT: upnp:event\r\n");
  ASSERT_EQ(200, answer.status);
  ASSERT_TRUE(sink.WaitFor(1));
  EXPECT_EQ("NOTIFY /yes HTTP/1.1", sink.received()[0].message.firstLine);
  EXPECT_TRUE(loopback_sink.received().empty());
}

TEST(Eventing, ExportedCallsCheckTheirArguments) {
  EXPECT_EQ(UPNP_E_FINISH, UpnpNotify(1, "u", "s", nullptr, nullptr, 0));
  EXPECT_EQ(UPNP_E_FINISH, UpnpAcceptSubscriptionExt(1, "u", "s", nullptr, "sid"));
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  DeviceApp app;
  Device device(&app);
  ASSERT_TRUE(device.ok());
  const int h = device.handle();
  const char *names[] = {"A"};
  const char *values[] = {"1"};
  EXPECT_EQ(UPNP_E_INVALID_HANDLE,
            UpnpNotify(h + 1, gena_test::kUdn, gena_test::kServiceId, names, values, 1));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpNotify(h, nullptr, gena_test::kServiceId, names, values, 1));
  EXPECT_EQ(UPNP_E_INVALID_PARAM,
            UpnpNotify(h, gena_test::kUdn, gena_test::kServiceId, names, values, -1));
  EXPECT_EQ(UPNP_E_INVALID_PARAM,
            UpnpNotify(h, gena_test::kUdn, gena_test::kServiceId, nullptr, values, 1));
  EXPECT_EQ(UPNP_E_INVALID_SERVICE, UpnpNotify(h, gena_test::kUdn, "urn:other", names, values, 1));
  EXPECT_EQ(UPNP_E_SUCCESS,
            UpnpNotify(h, gena_test::kUdn, gena_test::kServiceId, names, values, 0));
  EXPECT_EQ(UPNP_E_INVALID_PARAM,
            UpnpNotifyExt(h, gena_test::kUdn, gena_test::kServiceId, nullptr));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpAcceptSubscription(h, gena_test::kUdn, gena_test::kServiceId,
                                                         names, values, 1, nullptr));
  EXPECT_EQ(UPNP_E_INVALID_SID, UpnpAcceptSubscription(h, gena_test::kUdn, gena_test::kServiceId,
                                                       names, values, 1, "uuid:none"));
  // Missing arrays for a non-zero count are refused, not read.
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpAcceptSubscription(h, gena_test::kUdn, gena_test::kServiceId,
                                                         nullptr, values, 1, "uuid:none"));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpAcceptSubscription(h, gena_test::kUdn, gena_test::kServiceId,
                                                         names, nullptr, 1, "uuid:none"));
  EXPECT_EQ(UPNP_E_INVALID_HANDLE,
            UpnpAcceptSubscription(h + 1, gena_test::kUdn, gena_test::kServiceId, names, values, 1,
                                   "uuid:none"));
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpAcceptSubscriptionExt(h, gena_test::kUdn, gena_test::kServiceId,
                                                      nullptr, "uuid:none"));
}

TEST(Eventing, DocumentFormsCarryTheDocument) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  DeviceApp app;
  app.accept = false;
  Device device(&app);
  ASSERT_TRUE(device.ok());
  EventSink sink;
  const std::string sid = Subscribe(sink.port()).Header("SID");
  ASSERT_TRUE(app.WaitFor(1));
  YDOM_Document *doc = ydomParseBuffer(
      "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property><Status>7</Status>"
      "</e:property></e:propertyset>");
  ASSERT_NE(nullptr, doc);
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpAcceptSubscriptionExt(device.handle(), gena_test::kUdn,
                                                      gena_test::kServiceId, doc, sid.c_str()));
  EXPECT_EQ(UPNP_E_SUCCESS,
            UpnpNotifyExt(device.handle(), gena_test::kUdn, gena_test::kServiceId, doc));
  ydomDocument_free(doc);
  ASSERT_TRUE(sink.WaitFor(2));
  const auto got = sink.received();
  EXPECT_EQ("7", StatusOf(got[0]));
  EXPECT_EQ("7", StatusOf(got[1]));
  EXPECT_EQ(1, got[1].Seq());
}

}  // namespace
