// The C++ layer's lifetimes, inside a private network namespace: what each
// object does when it goes (unregistration, unsubscription, UpnpFinish), in
// the declared order and in the wrong one, and that going waits for the
// handlers still running.
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/private_network.h"
#include "korvane.hpp"
#include "layer_fixture.h"

namespace {

using korvane_test::Inbox;
using korvane_test::WebDir;

korvane::ServiceInfo RemoteDimmer(korvane::ControlPoint &cp, korvane::Device &device) {
  korvane::Result<korvane::Description> d = cp.describe(device.description_url());
  EXPECT_TRUE(d) << d.message();
  if (!d || d->find_service(korvane_test::kDimmerId) == nullptr) return {};
  return *d->find_service(korvane_test::kDimmerId);
}

TEST(CppLayerLifetime, LibraryInitialisesOnceAndFinishesWhenItGoes) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  {
    korvane::Result<korvane::Library> library = korvane::Library::start("127.0.0.1");
    ASSERT_TRUE(library) << library.message();
    EXPECT_EQ(library->ip(), "127.0.0.1");
    EXPECT_GE(library->port(), 49152);
    // One at a time.
    EXPECT_EQ(korvane::Library::start("127.0.0.1").code(), UPNP_E_INIT);
    // A moved library finishes once, when its last owner goes.
    korvane::Library moved = std::move(*library);
    EXPECT_NE(UpnpGetServerPort(), 0);
  }
  EXPECT_EQ(UpnpGetServerPort(), 0);
  EXPECT_EQ(UpnpFinish(), UPNP_E_FINISH);
  korvane::Result<korvane::Library> again = korvane::Library::start("127.0.0.1");
  EXPECT_TRUE(again) << again.message();
}

TEST(CppLayerLifetime, ObjectsGoInReverseOrderOfDeclaration) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  WebDir web;
  korvane::Result<korvane::Library> library = korvane::Library::start("127.0.0.1");
  ASSERT_TRUE(library) << library.message();
  Inbox<korvane::Discovery> byebyes;
  {
    korvane::Result<korvane::ControlPoint> cp = korvane::ControlPoint::start(*library);
    ASSERT_TRUE(cp) << cp.message();
    cp->on_advertisement([&](const korvane::Discovery &d) {
      if (!d.alive && d.udn == korvane_test::kUdn) byebyes.Put(d);
    });
    {
      korvane::Result<korvane::Device> device = korvane::Device::load(web.path());
      ASSERT_TRUE(device) << device.message();
      ASSERT_TRUE(device->start(*library, 100));
      EXPECT_EQ(device->start(*library, 100).code(), UPNP_E_ALREADY_REGISTERED);
      korvane::ServiceInfo dimmer = RemoteDimmer(*cp, *device);
      Inbox<korvane::Event> events;
      {
        korvane::Result<korvane::Subscription> sub =
            cp->subscribe(dimmer, [&](const korvane::Event &e) { events.Put(e); });
        ASSERT_TRUE(sub) << sub.message();
        ASSERT_EQ(events.WaitFor(1).size(), 1u);
        // Cancelled when it goes: the device no longer knows the SID.
        const std::string sid = sub->sid();
        korvane::Subscription moved = std::move(*sub);
        EXPECT_EQ(moved.sid(), sid);
      }
      ASSERT_TRUE(device->service(korvane_test::kDimmerId)->set("Level", 9));
      // A new subscription's first event is its own initial one: nothing
      // reached the old handler after it went.
      Inbox<korvane::Event> fresh;
      korvane::Result<korvane::Subscription> sub2 =
          cp->subscribe(dimmer, [&](const korvane::Event &e) { fresh.Put(e); });
      ASSERT_TRUE(sub2) << sub2.message();
      ASSERT_EQ(fresh.WaitFor(1).size(), 1u);
      EXPECT_EQ(fresh.Items()[0].variables.text("Level"), "9");
      EXPECT_EQ(events.Items().size(), 1u);
      // The cancelled SID is gone from the library's control point.
      int timeout = 300;
      EXPECT_EQ(UpnpRenewSubscription(cp->handle(), &timeout, events.Items()[0].sid.c_str()),
                UPNP_E_INVALID_SID);
    }
    // The device said byebye when it went, and its handle is free again.
    EXPECT_EQ(byebyes.WaitFor(1).size() >= 1, true);
    korvane::Result<korvane::Device> next = korvane::Device::load(web.path());
    ASSERT_TRUE(next) << next.message();
    EXPECT_TRUE(next->start(*library, 100));
  }
  // The control point unregistered when it went.
  korvane::Result<korvane::ControlPoint> cp2 = korvane::ControlPoint::start(*library);
  EXPECT_TRUE(cp2) << cp2.message();
}

TEST(CppLayerLifetime, ObjectsOutlivingTheLibraryOnlyForgetTheirRegistration) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  WebDir web;
  korvane::Result<korvane::Library> first = korvane::Library::start("127.0.0.1");
  ASSERT_TRUE(first) << first.message();
  korvane::Result<korvane::Device> old = korvane::Device::load(web.path());
  ASSERT_TRUE(old) << old.message();
  ASSERT_TRUE(old->start(*first, 100));
  korvane::Result<korvane::ControlPoint> oldCp = korvane::ControlPoint::start(*first);
  ASSERT_TRUE(oldCp) << oldCp.message();
  korvane::ServiceInfo oldDimmer = RemoteDimmer(*oldCp, *old);
  korvane::Result<korvane::Subscription> oldSub = oldCp->subscribe(oldDimmer, nullptr);
  ASSERT_TRUE(oldSub) << oldSub.message();
  ASSERT_TRUE(first->finish());  // UpnpFinish under the objects' feet
  EXPECT_EQ(old->description_url(), "");
  EXPECT_TRUE(old->service(korvane_test::kDimmerId)->set("Level", 3));  // stored, not sent
  EXPECT_EQ(oldCp->handle(), -1);

  // A new initialisation reuses the handle numbers: the old objects must
  // leave the new registrations alone when they go.
  korvane::Result<korvane::Library> second = korvane::Library::start("127.0.0.1");
  ASSERT_TRUE(second) << second.message();
  korvane::Result<korvane::Device> device = korvane::Device::load(web.path());
  ASSERT_TRUE(device) << device.message();
  ASSERT_TRUE(device->start(*second, 100));
  korvane::Result<korvane::ControlPoint> cp = korvane::ControlPoint::start(*second);
  ASSERT_TRUE(cp) << cp.message();
  korvane::ServiceInfo dimmer = RemoteDimmer(*cp, *device);
  Inbox<korvane::Event> events;
  korvane::Result<korvane::Subscription> sub =
      cp->subscribe(dimmer, [&](const korvane::Event &e) { events.Put(e); });
  ASSERT_TRUE(sub) << sub.message();
  ASSERT_EQ(events.WaitFor(1).size(), 1u);

  oldSub = korvane::Error{UPNP_E_FINISH};
  oldCp = korvane::Error{UPNP_E_FINISH};
  old = korvane::Error{UPNP_E_FINISH};

  // The new device still answers, its subscriber still gets events, and the
  // new control point is still registered.
  ASSERT_TRUE(device->service(korvane_test::kDimmerId)->set("Level", 77));
  std::vector<korvane::Event> got = events.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].variables.text("Level"), "77");
  EXPECT_EQ(*cp->call(dimmer, "GetLevel")->get<int>("Level"), 77);
}

// A library, the test device started and a control point that has read its
// description; they go in reverse order.
struct Running {
  WebDir web;
  korvane::Result<korvane::Library> library = korvane::Error{UPNP_E_FINISH};
  korvane::Result<korvane::Device> device = korvane::Error{UPNP_E_FINISH};
  korvane::Result<korvane::ControlPoint> cp = korvane::Error{UPNP_E_FINISH};
  korvane::ServiceInfo dimmer;

  // Loads the device, lets configure set the Dimmer's handlers, starts.
  void Start(const std::function<void(korvane::Service &)> &configure = nullptr) {
    library = korvane::Library::start("127.0.0.1");
    ASSERT_TRUE(library) << library.message();
    device = korvane::Device::load(web.path());
    ASSERT_TRUE(device) << device.message();
    if (configure) configure(Dimmer());
    ASSERT_TRUE(device->start(*library, 100));
    cp = korvane::ControlPoint::start(*library);
    ASSERT_TRUE(cp) << cp.message();
    dimmer = RemoteDimmer(*cp, *device);
  }
  korvane::Service &Dimmer() { return *device->service(korvane_test::kDimmerId); }
};

// A device that goes while one of its handlers runs waits for it.
TEST(CppLayerLifetime, StoppingWaitsForRunningHandlers) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false, finished = false;
  Running r;
  ASSERT_NO_FATAL_FAILURE(r.Start([&](korvane::Service &dimmer) {
    ASSERT_TRUE(dimmer.on_action("SetLevel", [&](korvane::Action &) {
      std::unique_lock<std::mutex> lock(mu);
      entered = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
      finished = true;
    }));
  }));

  std::thread caller([&] { (void)r.cp->call(r.dimmer, "SetLevel", {{"NewLevel", 1}}); });
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return entered; }));
  }
  std::atomic<bool> stopped{false};
  bool finishedWhenStopped = false;
  std::thread stopper([&] {
    r.device->stop();
    std::lock_guard<std::mutex> lock(mu);
    finishedWhenStopped = finished;
    stopped = true;
  });
  // Gives a stop that does not wait the time to return early.
  usleep(200 * 1000);
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  stopper.join();
  caller.join();
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(finishedWhenStopped);
}

// A handler may stop its own device (the layer does not wait for itself).
TEST(CppLayerLifetime, AHandlerMayStopItsOwnDevice) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  std::atomic<bool> done{false};
  Running r;
  ASSERT_NO_FATAL_FAILURE(r.Start([&](korvane::Service &dimmer) {
    ASSERT_TRUE(dimmer.on_action("SetLevel", [&](korvane::Action &) {
      r.device->stop();
      done = true;
    }));
  }));
  (void)r.cp->call(r.dimmer, "SetLevel", {{"NewLevel", 1}});
  EXPECT_TRUE(korvane_test::Eventually([&] { return done.load(); }));
  EXPECT_EQ(r.device->description_url(), "");
}

// Library::finish from a handler is refused and changes nothing: the
// library keeps running, and the Library still finishes it later.
TEST(CppLayerLifetime, FinishFromAHandlerIsRefusedAndKeepsTheLibrary) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  std::atomic<int> refused{0};
  Running r;
  ASSERT_NO_FATAL_FAILURE(r.Start([&](korvane::Service &dimmer) {
    ASSERT_TRUE(dimmer.on_action("SetLevel", [&](korvane::Action &) {
      korvane::Result<void> f = r.library->finish();
      refused = f.code();
      EXPECT_NE(f.description().find("handler"), std::string::npos) << f.message();
    }));
  }));
  EXPECT_TRUE(r.cp->call(r.dimmer, "SetLevel", {{"NewLevel", 1}}));
  EXPECT_EQ(refused.load(), UPNP_E_OUTOF_CONTEXT);
  // Still initialised and serving.
  EXPECT_NE(r.device->description_url(), "");
  EXPECT_TRUE(r.cp->call(r.dimmer, "GetLevel"));
  r.cp->stop();
  r.device->stop();
  EXPECT_TRUE(r.library->finish());
  EXPECT_EQ(UpnpGetServerPort(), 0);
  EXPECT_TRUE(r.library->finish());  // once only
}

// An event handler may cancel its own subscription.
TEST(CppLayerLifetime, AnEventHandlerMayCancelItsSubscription) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  std::mutex mu;
  std::optional<korvane::Subscription> sub;
  std::atomic<int> cancelled{1};
  std::atomic<int> calls{0};
  Running r;
  ASSERT_NO_FATAL_FAILURE(r.Start());
  {
    // The initial event's handler waits until the subscription is stored.
    std::lock_guard<std::mutex> lock(mu);
    korvane::Result<korvane::Subscription> made =
        r.cp->subscribe(r.dimmer, [&](const korvane::Event &) {
          ++calls;
          std::lock_guard<std::mutex> lock(mu);
          if (sub) cancelled = sub->cancel().code();
        });
    ASSERT_TRUE(made) << made.message();
    sub.emplace(std::move(*made));
  }
  EXPECT_TRUE(korvane_test::Eventually([&] { return cancelled.load() != 1; }));
  // Nothing reaches the handler once it cancelled.
  ASSERT_TRUE(r.Dimmer().set("Level", 5));
  Inbox<korvane::Event> later;
  korvane::Result<korvane::Subscription> other =
      r.cp->subscribe(r.dimmer, [&](const korvane::Event &e) { later.Put(e); });
  ASSERT_TRUE(other) << other.message();
  ASSERT_EQ(later.WaitFor(1).size(), 1u);
  ASSERT_TRUE(r.Dimmer().set("Level", 6));
  EXPECT_EQ(later.WaitFor(2).size(), 2u);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(cancelled.load(), UPNP_E_SUCCESS);
}

}  // namespace
