// library_harness.h - the whole library started on 127.0.0.1 inside the
// test's private network namespace, with a client whose events go to the
// shared event log, a light device it may register, and a socket that sees
// every datagram multicast to the SSDP group.  Header-only.
#ifndef KORVANE_TESTS_SSDP_CTRLPT_LIBRARY_HARNESS_H
#define KORVANE_TESTS_SSDP_CTRLPT_LIBRARY_HARNESS_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ctrlpt_harness.h"
#include "common/ssdp_group.h"
#include "upnp.h"

namespace ctrlpt_test {

constexpr char kLightUdn[] = "uuid:korvane-ctrlpt-light-1";
constexpr char kLightType[] = "urn:schemas-upnp-org:device:BinaryLight:1";
constexpr char kPowerType[] = "urn:schemas-upnp-org:service:SwitchPower:1";

inline std::string LightDescription() {
  return std::string(
             "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
             "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
             "<deviceType>") +
         kLightType + "</deviceType><friendlyName>Light</friendlyName><UDN>" + kLightUdn +
         "</UDN><serviceList><service><serviceType>" + kPowerType +
         "</serviceType><serviceId>urn:upnp-org:serviceId:SwitchPower</serviceId>"
         "<SCPDURL>/scpd.xml</SCPDURL><controlURL>/control</controlURL>"
         "<eventSubURL>/event</eventSubURL></service></serviceList></device></root>\n";
}

inline int IgnoreDeviceEvents(int, void *, void *) { return 0; }

// The library with a registered client; create it after
// KORVANE_REQUIRE_PRIVATE_NETWORK().
class Library {
 public:
  Library() {
    Log().Clear();
    init_ = UpnpInit("127.0.0.1", 0);
    EXPECT_EQ(UPNP_E_SUCCESS, init_);
    if (init_ == UPNP_E_SUCCESS) {
      EXPECT_EQ(UPNP_E_SUCCESS,
                UpnpRegisterClient(RecordEvent, &TestClient::kClientCookie, &client_));
    }
  }
  ~Library() {
    if (init_ == UPNP_E_SUCCESS) UpnpFinish();
  }
  Library(const Library &) = delete;
  Library &operator=(const Library &) = delete;

  bool ok() const { return init_ == UPNP_E_SUCCESS && client_ > 0; }
  UpnpHandle client() const { return client_; }

  // Registers the light from its description; its handle, or -1.
  UpnpHandle RegisterLight() {
    UpnpHandle h = -1;
    EXPECT_EQ(UPNP_E_SUCCESS, UpnpRegisterRootDevice2(DESC_TYPE_BUFFER, LightDescription().c_str(),
                                                      0, 1, IgnoreDeviceEvents, nullptr, &h));
    return h;
  }
  // Where the library publishes the light's description.
  static std::string LightLocation() {
    return "http://127.0.0.1:" + std::to_string(UpnpGetServerPort()) + "/description.xml";
  }

 private:
  int init_ = -1;
  UpnpHandle client_ = -1;
};

// One datagram seen on the SSDP group.
using Datagram = korvane_test::SsdpDatagram;

// The SSDP group on loopback.
class GroupListener : public korvane_test::SsdpGroupListener {
 public:
  // Collects datagrams that begin with prefix until count arrived or the
  // generous bound passed.
  std::vector<Datagram> Collect(const std::string &prefix, size_t count, int seconds = 30) {
    return SsdpGroupListener::Collect(
        [&](const Datagram &d) { return d.text.compare(0, prefix.size(), prefix) == 0; }, count,
        seconds);
  }
};

}  // namespace ctrlpt_test

#endif  // KORVANE_TESTS_SSDP_CTRLPT_LIBRARY_HARNESS_H
