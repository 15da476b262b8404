// Advertising a registered root device: the max-age rules, the repeating
// timer job, the low-power values and the byebye of unregistration.
#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/device_registration.h"
#include "common/private_network.h"
#include "registration_harness.h"

namespace {

using devreg_test::Description;
using devreg_test::IgnoreEvents;
using devreg_test::Library;
using devreg_test::SsdpListener;
using devreg_test::View;

// The due times, on the timer's clock (TimerThreadNowMs), of every pending
// re-advertisement of handle.
std::vector<int64_t> PendingRepeats(UpnpHandle handle) {
  struct Seen {
    UpnpHandle handle;
    std::vector<int64_t> out;
  } seen{handle, {}};
  TimerThreadVisitPending(
      &SdkTimerThread,
      [](const TimerEntry *entry, void *context) {
        auto *s = static_cast<Seen *>(context);
        if (entry->job.func != AutoAdvertise) return;
        const auto *arg = static_cast<AdvertJobArg *>(entry->job.arg);
        if (arg->handle == s->handle) s->out.push_back(entry->dueMs);
      },
      &seen);
  return seen.out;
}

// A repetition scheduled during a call that began at before and ended at
// after (timer clock, ms) with a delay of seconds is due that long after
// some moment of the call: read on the timer's own clock, the bounds hold
// however slow the machine is.
void ExpectDueAfterTheCall(int64_t due, int64_t before, int64_t after, int64_t seconds) {
  EXPECT_GE(due, before + seconds * 1000);
  EXPECT_LE(due, after + seconds * 1000 + 1);  // the timer rounds up to its millisecond
}
// Waits (generously bounded) until handle has no pending re-advertisement.
bool WaitNoRepeats(UpnpHandle handle) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    if (PendingRepeats(handle).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class Advertisement : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVANE_REQUIRE_PRIVATE_NETWORK();
    lib_ = std::make_unique<Library>();
    ASSERT_TRUE(lib_->ok());
    listener_ = std::make_unique<SsdpListener>();
    const std::string desc = Description();
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpRegisterRootDevice2(DESC_TYPE_BUFFER, desc.c_str(), 0, 1,
                                                      IgnoreEvents, nullptr, &handle_));
  }
  void TearDown() override {
    listener_.reset();
    lib_.reset();
  }

  std::unique_ptr<Library> lib_;
  std::unique_ptr<SsdpListener> listener_;
  UpnpHandle handle_ = -1;
};

TEST_F(Advertisement, MaxAgeZeroMeans1800RepeatedAfter870Seconds) {
  const int64_t before = TimerThreadNowMs();
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSendAdvertisement(handle_, 0));
  const int64_t after = TimerThreadNowMs();
  EXPECT_EQ(1800, View(handle_).maxAge);
  // The root device's three announcements and its service's, sent twice.
  const auto alive = listener_->Collect("ssdp:alive", 8);
  ASSERT_EQ(8u, alive.size());
  for (const auto &m : alive) {
    EXPECT_EQ("max-age=1800", m.Header("CACHE-CONTROL"));
    EXPECT_EQ(View(handle_).descUrl, m.Header("LOCATION"));
  }
  const auto repeats = PendingRepeats(handle_);
  ASSERT_EQ(1u, repeats.size());
  ExpectDueAfterTheCall(repeats[0], before, after, 870);
  EXPECT_EQ(870, AdvertRepeatDelay(1800));
}

TEST_F(Advertisement, ShortMaxAgeBecomes62AndRepeatsEverySecond) {
  const int64_t before = TimerThreadNowMs();
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSendAdvertisementLowPower(handle_, 30, 3, -7, 2));
  const int64_t after = TimerThreadNowMs();
  auto v = View(handle_);
  EXPECT_EQ(62, v.maxAge);
  EXPECT_EQ(3, v.powerState);
  EXPECT_EQ(-1, v.sleepPeriod);  // negative periods are stored as -1
  EXPECT_EQ(2, v.registrationState);
  EXPECT_EQ(1, AdvertRepeatDelay(62));
  const auto repeats = PendingRepeats(handle_);
  // Unless the repetition has run already, on a slow machine.
  ASSERT_GE(1u, repeats.size());
  if (!repeats.empty()) ExpectDueAfterTheCall(repeats[0], before, after, 1);

  // The first round, then the repetition made by the timer, which goes
  // through UpnpSendAdvertisement and so resets the low-power values.
  const auto alive = listener_->Collect("ssdp:alive", 16);
  ASSERT_EQ(16u, alive.size());
  for (const auto &m : alive) EXPECT_EQ("max-age=62", m.Header("CACHE-CONTROL"));
  v = View(handle_);
  EXPECT_EQ(62, v.maxAge);
  EXPECT_EQ(-1, v.powerState);
  EXPECT_EQ(-1, v.registrationState);

  // Max-ages above 60 are kept; 61 still waits a second between rounds.
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSendAdvertisement(handle_, 61));
  EXPECT_EQ(61, View(handle_).maxAge);
  EXPECT_EQ(1, AdvertRepeatDelay(61));

  // Unregistration sends byebyes, and the chain ends at its next run.
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpUnRegisterRootDeviceLowPower(handle_, 1, 5, 1));
  const auto byebye = listener_->Collect("ssdp:byebye", 8);
  EXPECT_EQ(8u, byebye.size());
  EXPECT_TRUE(WaitNoRepeats(handle_));
  EXPECT_FALSE(View(handle_).device);
}

// Unregistration cancels the pending repetitions, so a device registered
// later in the same slot is advertised only by its own chain.
TEST_F(Advertisement, UnregistrationCancelsTheRepetitions) {
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSendAdvertisement(handle_, 1800));
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSendAdvertisement(handle_, 1000));
  EXPECT_EQ(2u, PendingRepeats(handle_).size());  // every call starts a chain
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpUnRegisterRootDevice(handle_));
  EXPECT_TRUE(PendingRepeats(handle_).empty());

  const std::string desc = Description();
  UpnpHandle again = -1;
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpRegisterRootDevice2(DESC_TYPE_BUFFER, desc.c_str(), 0, 1,
                                                    IgnoreEvents, nullptr, &again));
  ASSERT_EQ(handle_, again);
  const int64_t before = TimerThreadNowMs();
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSendAdvertisement(again, 100));
  const int64_t after = TimerThreadNowMs();
  const auto repeats = PendingRepeats(again);
  ASSERT_EQ(1u, repeats.size());
  ExpectDueAfterTheCall(repeats[0], before, after, 20);
  EXPECT_EQ(100, View(again).maxAge);
}

// Advertising never makes a handle out of nothing and never outlives it.
TEST_F(Advertisement, StopsForHandlesThatAreNoDevice) {
  EXPECT_EQ(UPNP_E_INVALID_HANDLE, UpnpSendAdvertisement(handle_ + 1, 100));
  EXPECT_TRUE(PendingRepeats(handle_ + 1).empty());
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpUnRegisterRootDevice(handle_));
  EXPECT_EQ(UPNP_E_INVALID_HANDLE, UpnpSendAdvertisement(handle_, 100));
  EXPECT_TRUE(PendingRepeats(handle_).empty());
}

// When the timer refuses the repetition, the advertisement has gone out and
// the call says so with the thread layer's positive code, as upnp.h lists.
TEST_F(Advertisement, RefusedRepetitionIsThePoolCode) {
  ASSERT_EQ(0, TimerThreadStop(&SdkTimerThread));
  EXPECT_EQ(UPNP_POOL_E_LIMIT, UpnpSendAdvertisement(handle_, 100));
  EXPECT_EQ(8u, listener_->Collect("ssdp:alive", 8).size());
  EXPECT_TRUE(PendingRepeats(handle_).empty());
  EXPECT_EQ(UPNP_POOL_E_LIMIT, UpnpSendAdvertisementLowPower(handle_, 100, 1, 2, 3));
}

}  // namespace

namespace {

// Registration, advertisement and unregistration racing from two threads
// on the same slot: every call answers with a result code, and the last
// unregistration leaves nothing behind (the sanitizer build checks the
// memory).
TEST(AdvertisementRace, RegisterAdvertiseUnregisterFromTwoThreads) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  Library lib;
  ASSERT_TRUE(lib.ok());
  const std::string desc = Description();
  std::atomic<bool> stop{false};
  std::thread other([&] {
    while (!stop) {
      const int a = UpnpSendAdvertisement(1, 30);
      EXPECT_TRUE(a == UPNP_E_SUCCESS || a == UPNP_E_INVALID_HANDLE) << a;
      const int u = UpnpUnRegisterRootDevice(1);
      EXPECT_TRUE(u == UPNP_E_SUCCESS || u == UPNP_E_INVALID_HANDLE) << u;
    }
  });
  for (int i = 0; i < 15; ++i) {
    UpnpHandle h = -1;
    const int r =
        UpnpRegisterRootDevice2(DESC_TYPE_BUFFER, desc.c_str(), 0, 1, IgnoreEvents, nullptr, &h);
    EXPECT_TRUE(r == UPNP_E_SUCCESS || r == UPNP_E_ALREADY_REGISTERED) << r;
    const int a = UpnpSendAdvertisement(h, 30);
    EXPECT_TRUE(a == UPNP_E_SUCCESS || a == UPNP_E_INVALID_HANDLE) << a;
  }
  stop = true;
  other.join();
  const int u = UpnpUnRegisterRootDevice(1);
  EXPECT_TRUE(u == UPNP_E_SUCCESS || u == UPNP_E_INVALID_HANDLE) << u;
  EXPECT_EQ(0, devreg_test::HandlesInUse());
  EXPECT_EQ(0, Ipv4DeviceRegistered);
  EXPECT_TRUE(PendingRepeats(1).empty());
}

}  // namespace
