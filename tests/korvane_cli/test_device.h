// test_device.h - the library's own device, served from the test process,
// for korvane to work against.
//
// "Korvane CLI Test Dimmer" (a DimmableLight:1 root device) has a SwitchPower
// and a Dimming service; its embedded "Korvane CLI Test Indicator" has a
// second SwitchPower service (id IndicatorPower), so "SwitchPower" alone is
// ambiguous on this device.  The Dimming service declares values with ranges,
// steps and allowed lists, an action with several out arguments and one,
// Fail, that always answers with a SOAP fault.  Its web root can also hold
// a media renderer with a large service description, which korvane reads by
// URL (the renderer is never registered).  Every action request and
// every subscription the device sees is counted.  One per process; start
// it inside a private network namespace.
#ifndef KORVANE_TESTS_KORVANE_CLI_TEST_DEVICE_H
#define KORVANE_TESTS_KORVANE_CLI_TEST_DEVICE_H

#include <cstdint>
#include <string>
#include <vector>

namespace korvane_cli_test {

constexpr char kDimmerName[] = "Korvane CLI Test Dimmer";
constexpr char kDimmerUdn[] = "uuid:6b6f7276-616e-6500-0000-636c69746431";
constexpr char kIndicatorUdn[] = "uuid:6b6f7276-616e-6500-0000-636c69746432";
constexpr char kDimmerType[] = "urn:schemas-upnp-org:device:DimmableLight:1";
constexpr char kSwitchPowerId[] = "urn:upnp-org:serviceId:SwitchPower";
constexpr char kDimmingId[] = "urn:upnp-org:serviceId:Dimming";
constexpr int kFailCode = 714;

class TestDevice {
 public:
  TestDevice() = default;
  ~TestDevice();
  TestDevice(const TestDevice &) = delete;
  TestDevice &operator=(const TestDevice &) = delete;

  // Starts the library on 127.0.0.1 and registers the device; subscriptions
  // are granted at most maxTimeout seconds (-1: what is asked).  Returns
  // an empty text, or what failed.
  std::string Start(int maxTimeout = -1);

  std::string DescriptionUrl() const { return description_url_; }
  // The names of the actions received so far, in order.
  std::vector<std::string> Actions() const;
  // Subscriptions the device's services hold now.
  int Subscriptions() const;
  // The expiry time (seconds since 1970) of the first subscription, 0 when
  // there is none.
  int64_t FirstExpiry() const;
  // Turns the light on or off as SetTarget would, with its event.
  void SetStatus(bool on);
  // Sends an event of the Dimming service carrying name = value, the value
  // escaped as XML text (of any size: the device side does not bound what
  // it sends).
  void NotifyDimming(const std::string &name, const std::string &value);
  // Publishes, in the web root, the description of a media renderer whose
  // AVTransport:1 service description is about scpdBytes long (with
  // actionCount actions), and returns the description's URL.
  std::string PublishLargeRenderer(size_t scpdBytes, int *actionCount);

 private:
  std::string dir_;
  std::string description_url_;
  bool started_ = false;
};

}  // namespace korvane_cli_test

#endif  // KORVANE_TESTS_KORVANE_CLI_TEST_DEVICE_H
