// The timer's jobs against a send pool the application has filled: a
// process that is a device and a control point fires a burst of
// asynchronous actions at a device that accepts them and never answers, so
// that every worker of the send pool waits and its queue is full (the
// application's later calls are refused).  The jobs the timer runs must go
// on all the same: the device's re-advertisements, the delayed answers to
// a search and the search's time-out, and the automatic renewal of a
// subscription.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/private_network.h"
#include "device_registration/registration_harness.h"
#include "gena_ctrlpt/ctrlpt_harness.h"
#include "upnp.h"
#include "ydom.h"

namespace {

using ctrlpt_test::Client;
using ctrlpt_test::HttpText;
using ctrlpt_test::Latch;
using ctrlpt_test::Publisher;

constexpr int kBurst = 300;
constexpr char kServiceType[] = "urn:schemas-upnp-org:service:SwitchPower:1";

int CountCompletions(int type, void *, void *cookie) {
  if (type == UPNP_EV_ACTION_COMPLETE) static_cast<std::atomic<int> *>(cookie)->fetch_add(1);
  return 0;
}

class TimerBurst : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVANE_REQUIRE_PRIVATE_NETWORK();
    // The silent device reads each request and holds it without an answer
    // until the test ends.
    silent_ = std::make_unique<Publisher>([this](const HttpText &) {
      while (!release_.IsOpen()) release_.Wait();
      return std::string();
    });
    lib_ = std::make_unique<ctrlpt_test::Library>();
    ASSERT_TRUE(lib_->ok());
    client_ = std::make_unique<Client>();
    listener_ = std::make_unique<devreg_test::SsdpListener>();
    const std::string desc = devreg_test::Description();
    ASSERT_EQ(UPNP_E_SUCCESS,
              UpnpRegisterRootDevice2(DESC_TYPE_BUFFER, desc.c_str(), 0, 1,
                                      devreg_test::IgnoreEvents, nullptr, &device_));
  }
  void TearDown() override {
    release_.Open();
    listener_.reset();
    // The library first: once it has finished, no callback can reach the
    // recording client any more.
    lib_.reset();
    client_.reset();
    silent_.reset();
  }

  // Fires the burst: the send pool's workers all wait on the silent device
  // and its queue is full, so that the library refuses further calls.
  void Burst() {
    YDOM_Document *action = UpnpMakeAction("SetTarget", kServiceType, 1, "newTargetValue", "1");
    ASSERT_NE(nullptr, action);
    const std::string url = silent_->Url("/control");
    int refused = 0;
    for (int i = 0; i < kBurst; ++i) {
      const int rc = UpnpSendActionAsync(client_->handle(), url.c_str(), kServiceType, nullptr,
                                         action, CountCompletions, &completions_);
      if (rc == UPNP_E_OUTOF_MEMORY) {
        ++refused;
      } else {
        ASSERT_EQ(UPNP_E_SUCCESS, rc);
      }
    }
    ydomDocument_free(action);
    // The burst did fill the pool: what follows runs against a full one.
    ASSERT_GT(refused, 0);
    ASSERT_EQ(0, completions_.load());
  }

  Latch release_;
  std::unique_ptr<Publisher> silent_;
  std::unique_ptr<ctrlpt_test::Library> lib_;
  std::unique_ptr<Client> client_;
  std::unique_ptr<devreg_test::SsdpListener> listener_;
  UpnpHandle device_ = -1;
  std::atomic<int> completions_{0};
};

// A device advertised with a short max-age repeats its advertisements every
// second or so; after the burst the repetitions go on.
TEST_F(TimerBurst, ReAdvertisementsGoOn) {
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSendAdvertisement(device_, 30));
  ASSERT_EQ(8u, listener_->Collect("ssdp:alive", 8).size());  // the first round
  Burst();
  // Three rounds more (eight announcements each); at most one of them can
  // have started before the pool was full.
  EXPECT_EQ(24u, listener_->Collect("ssdp:alive", 24, 120).size());
  EXPECT_EQ(0, completions_.load());  // the application's calls still wait
}

// A search started after the burst is answered by the process's own device
// (a delayed reply the timer sends) and ends with its time-out.
TEST_F(TimerBurst, SearchIsAnsweredAndTimesOut) {
  Burst();
  // Search events carry the search's cookie: the recording client's.
  ASSERT_EQ(UPNP_E_SUCCESS,
            UpnpSearchAsync(client_->handle(), 2, devreg_test::kUdn, client_.get()));
  EXPECT_TRUE(client_->WaitFor(UPNP_EV_SEARCH_TIMEOUT, 1));
  EXPECT_GE(client_->Count(UPNP_EV_SEARCH_RESULT), 1u);
  EXPECT_EQ(0, completions_.load());
}

// A subscription granted for two seconds is renewed every second; after the
// burst the renewals go on.
TEST_F(TimerBurst, AutomaticRenewalsGoOn) {
  Publisher publisher(
      [](const HttpText &) { return ctrlpt_test::Grant("uuid:pub-1", "Second-2"); });
  int timeout = 2;
  std::string sid;
  ASSERT_EQ(UPNP_E_SUCCESS, client_->Subscribe(publisher.Url(), &timeout, &sid));
  ASSERT_EQ(2, timeout);
  Burst();
  const size_t before = publisher.Requests().size();
  EXPECT_TRUE(publisher.WaitForRequests(before + 3));
  for (const HttpText &r : publisher.Requests()) EXPECT_EQ(0u, r.firstLine.rfind("SUBSCRIBE ", 0));
  EXPECT_EQ(0u, client_->Count(UPNP_EV_AUTORENEWAL_FAILED));
  EXPECT_EQ(0, completions_.load());
  publisher.Stop();
}

}  // namespace
