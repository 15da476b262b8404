// reception_fixture.h - the device side's whole receiving path for a test:
// the receive and mini server pools, the send pool with the timer, a
// registered TestDevice and the mini server with its SSDP sockets.  Needs a
// private network namespace (the SSDP socket binds port 1900).
#ifndef KORVANE_TESTS_SSDP_DEVICE_RECEPTION_FIXTURE_H
#define KORVANE_TESTS_SSDP_DEVICE_RECEPTION_FIXTURE_H

#include <gtest/gtest.h>

#include "common/private_network.h"
#include "miniserver/server_harness.h"
#include "ssdp_device/device_harness.h"

namespace korvane_test {

class DeviceReceptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVANE_REQUIRE_PRIVATE_NETWORK();
    StartReception();
  }
  void TearDown() override { StopReception(); }

  void StartReception() {
    CreateServerPools();
    StartSendPoolAndTimer();
    device_ = new TestDevice();
    uint16_t v4 = 0, v6 = 0;
    ASSERT_EQ(UPNP_E_SUCCESS, MiniServerStart(&v4, &v6));
    running_ = true;
  }
  void StopReception() {
    if (running_) {
      MiniServerStop();
      DestroyServerPools();
      StopSendPoolAndTimer();
      running_ = false;
    }
    delete device_;
    device_ = nullptr;
  }

  TestDevice *device_ = nullptr;
  bool running_ = false;
};

}  // namespace korvane_test

#endif  // KORVANE_TESTS_SSDP_DEVICE_RECEPTION_FIXTURE_H
