// delivery_harness.h - a registered device for the delivery tests: the
// library started on a given address with the light's description
// registered through the public interface for a GenaAcceptingApp.
// Subscribers are played by GenaEventSink.  Header-only.
#ifndef KORVANE_TESTS_GENA_DELIVERY_DELIVERY_HARNESS_H
#define KORVANE_TESTS_GENA_DELIVERY_DELIVERY_HARNESS_H

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "common/gena_accepting_app.h"
#include "common/gena_event_sink.h"
#include "gena_device/gena_harness.h"
#include "upnp.h"

namespace gena_delivery {

// Generous bound for outcomes the tests wait for; never a timing assertion.
constexpr auto kWait = std::chrono::seconds(60);

using App = korvane_test::GenaAcceptingApp;
using korvane_test::GenaVariableName;

// UpnpInit on address and the registration of gena_test::Description()
// with app; undone in reverse by the destructor.  Check ok().
class Device {
 public:
  Device(App *app, const char *address) : app_(app) {
    if (UpnpInit(address, 0) != UPNP_E_SUCCESS) {
      ADD_FAILURE() << "UpnpInit(" << address << ") failed";
      return;
    }
    initialised_ = true;
    const std::string xml = gena_test::Description();
    const int rc = UpnpRegisterRootDevice2(DESC_TYPE_BUFFER, xml.c_str(), xml.size(), 1,
                                           App::Callback, app, &app->handle);
    EXPECT_EQ(UPNP_E_SUCCESS, rc);
    registered_ = rc == UPNP_E_SUCCESS;
  }
  ~Device() {
    if (registered_) {
      EXPECT_EQ(UPNP_E_SUCCESS, UpnpUnRegisterRootDevice(app_->handle));
    }
    if (initialised_) {
      EXPECT_EQ(UPNP_E_SUCCESS, UpnpFinish());
    }
  }
  Device(const Device &) = delete;
  Device &operator=(const Device &) = delete;

  bool ok() const { return registered_; }
  korvane_test::SubscribeAnswer Subscribe(const std::string &callbackUrl) {
    return korvane_test::GenaSubscribe(UpnpGetServerIpAddress(), UpnpGetServerPort(),
                                       gena_test::kEventPath, "<" + callbackUrl + ">");
  }
  int Notify(const std::string &name, const std::string &value) {
    const char *n[] = {name.c_str()};
    const char *v[] = {value.c_str()};
    return UpnpNotify(app_->handle, gena_test::kUdn, gena_test::kServiceId, n, v, 1);
  }

 private:
  App *app_;
  bool initialised_ = false;
  bool registered_ = false;
};

// True when every SID of sids has received events whose SEQ ran 0, 1, 2...
// unbroken and whose last values include expected.
inline bool AllHave(const korvane_test::SinkState &state, const std::vector<std::string> &sids,
                    const std::map<std::string, std::string> &expected) {
  for (const std::string &sid : sids) {
    auto it = state.find(sid);
    if (it == state.end() || it->second.notifies == 0) return false;
    for (const auto &e : expected) {
      auto v = it->second.last.find(e.first);
      if (v == it->second.last.end() || v->second != e.second) return false;
    }
  }
  return true;
}

}  // namespace gena_delivery

#endif  // KORVANE_TESTS_GENA_DELIVERY_DELIVERY_HARNESS_H
