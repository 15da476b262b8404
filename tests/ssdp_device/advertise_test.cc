// The walk over a registered description inside a private network
// namespace: advertisements and byebyes multicast on loopback, search replies
// unicast to a socket of the test.
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/private_network.h"
#include "ssdp/ssdp_device.h"
#include "ssdp_device/device_harness.h"

namespace {

using korvane_test::kDescUrl;
using korvane_test::kEmbeddedType;
using korvane_test::kEmbeddedUdn;
using korvane_test::kLegacyUrl;
using korvane_test::kRootType;
using korvane_test::kRootUdn;
using korvane_test::Message;
using korvane_test::TestDevice;
using korvane_test::UdpCollector;

// The versions matter to SearchByKind: ConnectionManager is at 2, so a search for version 1 finds
// it, while ContentDirectory is at 1, so a search for version 2 gets no answer.
constexpr const char kCds[] = "urn:schemas-upnp-org:service:ContentDirectory:1";
constexpr const char kCm[] = "urn:schemas-upnp-org:service:ConnectionManager:2";
constexpr const char kX[] = "urn:schemas-upnp-org:service:X:1";
constexpr const char kY[] = "urn:schemas-upnp-org:service:Y:1";

using Pair = std::pair<std::string, std::string>;  // NT or ST, USN

std::string Cat(const char *a, const char *sep, const char *b) { return std::string(a) + sep + b; }

// Every device and service message of the standard description, in the
// order of the walk.
std::vector<Pair> AllMessages() {
  // The root device gives three messages (root, UDN, type) and the embedded device two (UDN,
  // type), each device followed by its own two services: 3 + 2 + 2 + 2 = 9. Tests compare whole
  // vectors, so a change in the order of the walk shows up as a failure.
  return {
      {"upnp:rootdevice", Cat(kRootUdn, "::", "upnp:rootdevice")},
      {kRootUdn, kRootUdn},
      {kRootType, Cat(kRootUdn, "::", kRootType)},
      {kCds, Cat(kRootUdn, "::", kCds)},
      {kCm, Cat(kRootUdn, "::", kCm)},
      {kEmbeddedUdn, kEmbeddedUdn},
      {kEmbeddedType, Cat(kEmbeddedUdn, "::", kEmbeddedType)},
      {kX, Cat(kEmbeddedUdn, "::", kX)},
      {kY, Cat(kEmbeddedUdn, "::", kY)},
  };
}

// Order and repeats are kept on purpose, so a comparison checks the sequence and the number of
// messages as well as their content.
std::vector<Pair> Pairs(const std::vector<Message> &messages, const char *targetHeader) {
  std::vector<Pair> out;
  for (const Message &m : messages) out.emplace_back(m[targetHeader], m["USN"]);
  return out;
}

class DeviceWalk : public ::testing::Test {
 protected:
  // A skip or fatal failure raised in SetUp keeps gtest from running the test body, so the tests
  // need not repeat the check.
  void SetUp() override { KORVANE_REQUIRE_PRIVATE_NETWORK(); }

  // Answers a search of kind with the given parts to a fresh socket and
  // returns what it received.
  std::vector<Message> Search(int kind, const char *devType, const char *udn,
                              const char *serviceType) {
    // A new socket for each search keeps replies to an earlier one out of the result.
    UdpCollector searcher(false);
    // The first argument selects the message: 0 for a search reply, 1 for alive, -1 for byebye.
    // The final 0 is not the age that goes out, as replies carry the handle's own value. EXPECT is
    // used because gtest's ASSERT macros need a function returning void.
    EXPECT_EQ(UPNP_E_SUCCESS, AdvertiseAndReply(0, TestDevice::kHandle, kind, &searcher.address(),
                                                devType, udn, serviceType, 0));
    return searcher.DrainWithMarker();
  }
};

TEST_F(DeviceWalk, AdvertisementSendsEveryNotifyTwiceAPauseApart) {
  TestDevice device;
  // The collector must exist before the walk starts, because multicast sent before a socket joins
  // the group is not delivered to it.
  UdpCollector group(true);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(UPNP_E_SUCCESS,
            AdvertiseAndReply(1, TestDevice::kHandle, 0, nullptr, nullptr, nullptr, nullptr, 100));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Only a lower bound is checked, as a busy machine may take longer.
  EXPECT_GE(elapsed, std::chrono::milliseconds(100));  // the pause between the passes
  const std::vector<Message> got = group.DrainWithMarker();
  std::vector<Pair> expected = AllMessages();
  // The copy is needed because inserting a vector's own range into itself is undefined behaviour.
  // The result is the nine messages followed by the same nine, so the walk must finish one whole
  // pass before it begins the second, not send each message twice in a row.
  const std::vector<Pair> once = expected;
  expected.insert(expected.end(), once.begin(), once.end());
  EXPECT_EQ(expected, Pairs(got, "NT"));
  for (const Message &m : got) {
    EXPECT_EQ("NOTIFY * HTTP/1.1", m.firstLine);
    EXPECT_EQ("ssdp:alive", m["NTS"]);
    EXPECT_EQ("239.255.255.250:1900", m["HOST"]);
    EXPECT_EQ("max-age=100", m["CACHE-CONTROL"]);
    EXPECT_EQ(kDescUrl, m["LOCATION"]);
    EXPECT_EQ(korvane_test::kNls, m["01-NLS"]);
    // A header that is not in the message reads as "<absent>", which differs from one present with
    // an empty value. This test sets no power fields; the byebye test below does.
    EXPECT_EQ("<absent>", m["POWERSTATE"]);
  }
}

TEST_F(DeviceWalk, ShutdownSendsByebyesWithLowPowerHeaders) {
  TestDevice device;
  // The fields are changed after the device is set up, so the walk has to read them when it sends.
  // Three different values would reveal headers that were swapped.
  device.info()->PowerState = 1;
  device.info()->SleepPeriod = 30;
  device.info()->RegistrationState = 2;
  UdpCollector group(true);
  ASSERT_EQ(UPNP_E_SUCCESS, AdvertiseAndReply(-1, TestDevice::kHandle, 0, nullptr, nullptr, nullptr,
                                              nullptr, 1800));
  const std::vector<Message> got = group.DrainWithMarker();
  // Nine messages in each of two passes.
  ASSERT_EQ(18u, got.size());
  for (const Message &m : got) {
    EXPECT_EQ("ssdp:byebye", m["NTS"]);
    EXPECT_EQ("1", m["POWERSTATE"]);
    EXPECT_EQ("30", m["SLEEPPERIOD"]);
    EXPECT_EQ("2", m["REGISTRATIONSTATE"]);
  }
}

TEST_F(DeviceWalk, SearchAllAnswersFiveDeviceAndFourServiceReplies) {
  TestDevice device;
  const std::vector<Message> got = Search(TARGET_ALL, nullptr, nullptr, nullptr);
  // Replies go out in a single pass, so the list is expected once, not doubled as for
  // advertisements.
  EXPECT_EQ(AllMessages(), Pairs(got, "ST"));
  for (const Message &m : got) {
    EXPECT_EQ("HTTP/1.1 200 OK", m.firstLine);
    EXPECT_EQ("max-age=1800", m["CACHE-CONTROL"]);  // the handle's AdvertMaxAge
    // EXT must be there with an empty value; a missing header would read as "<absent>" and fail.
    EXPECT_EQ("", m["EXT"]);
    EXPECT_EQ(kDescUrl, m["LOCATION"]);
    EXPECT_EQ("<absent>", m["HOST"]);
  }
}

// Each row is one search against the same description. UDNs match without regard to case, and the
// reply uses the device's own spelling. A search for an older version is answered with the version
// asked for in both ST and USN, and with kLegacyUrl as location; a newer version gets no reply.
TEST_F(DeviceWalk, SearchByKind) {
  TestDevice device;
  struct Case {
    const char *name;
    int kind;
    const char *devType, *udn, *serviceType;
    std::vector<Pair> expected;
    // Has no effect in rows that expect no replies, since the loop that checks it then has nothing
    // to visit.
    const char *location;
  } cases[] = {
      {"rootdevice",
       TARGET_ROOT_DEVICE,
       nullptr,
       nullptr,
       nullptr,
       {{"upnp:rootdevice", Cat(kRootUdn, "::", "upnp:rootdevice")}},
       kDescUrl},
      {"udn in other case",
       TARGET_UDN,
       nullptr,
       "UUID:ROOT-abc-1",
       nullptr,
       {{kRootUdn, kRootUdn}},
       kDescUrl},
      {"embedded udn",
       TARGET_UDN,
       nullptr,
       kEmbeddedUdn,
       nullptr,
       {{kEmbeddedUdn, kEmbeddedUdn}},
       kDescUrl},
      {"unknown udn", TARGET_UDN, nullptr, "uuid:nobody", nullptr, {}, kDescUrl},
      {"same device version",
       TARGET_DEVICE_TYPE,
       kRootType,
       nullptr,
       nullptr,
       {{kRootType, Cat(kRootUdn, "::", kRootType)}},
       kDescUrl},
      {"older device version",
       TARGET_DEVICE_TYPE,
       "urn:schemas-upnp-org:device:MediaServer:1",
       nullptr,
       nullptr,
       {{"urn:schemas-upnp-org:device:MediaServer:1",
         Cat(kRootUdn, "::", "urn:schemas-upnp-org:device:MediaServer:1")}},
       kLegacyUrl},
      {"newer device version",
       TARGET_DEVICE_TYPE,
       "urn:schemas-upnp-org:device:MediaServer:3",
       nullptr,
       nullptr,
       {},
       kDescUrl},
      {"older service version",
       TARGET_SERVICE_TYPE,
       nullptr,
       nullptr,
       "urn:schemas-upnp-org:service:ConnectionManager:1",
       {{"urn:schemas-upnp-org:service:ConnectionManager:1",
         Cat(kRootUdn, "::", "urn:schemas-upnp-org:service:ConnectionManager:1")}},
       kLegacyUrl},
      {"embedded service",
       TARGET_SERVICE_TYPE,
       nullptr,
       nullptr,
       kY,
       {{kY, Cat(kEmbeddedUdn, "::", kY)}},
       kDescUrl},
      {"newer service version",
       TARGET_SERVICE_TYPE,
       nullptr,
       nullptr,
       "urn:schemas-upnp-org:service:ContentDirectory:2",
       {},
       kDescUrl},
  };
  for (const Case &c : cases) {
    const std::vector<Message> got = Search(c.kind, c.devType, c.udn, c.serviceType);
    EXPECT_EQ(c.expected, Pairs(got, "ST")) << c.name;
    for (const Message &m : got) EXPECT_EQ(c.location, m["LOCATION"]) << c.name;
  }
}

TEST_F(DeviceWalk, EmptyUdnSearchFallsBackToTheDeviceType) {
  TestDevice device;
  // With an empty UDN the device type decides, so only the embedded device answers, and with its
  // type message, not its UDN message.
  const std::vector<Message> got = Search(TARGET_UDN, kEmbeddedType, "", nullptr);
  EXPECT_EQ((std::vector<Pair>{{kEmbeddedType, Cat(kEmbeddedUdn, "::", kEmbeddedType)}}),
            Pairs(got, "ST"));
}

// A service with a missing or empty type is passed over without ending the list, so the third
// service is still announced. An embedded device lacking either its type or its UDN is left out
// whole: uuid:no-type gets no UDN message either.
TEST_F(DeviceWalk, DevicesAndServicesWithoutTypeOrUdnAreSkipped) {
  const std::string xml =
      "<root><device><deviceType>urn:a:device:Root:1</deviceType><UDN>uuid:r</UDN>"
      "<serviceList><service><serviceId>noType</serviceId></service>"
      "<service><serviceType></serviceType></service>"
      "<service><serviceType>urn:a:service:S:1</serviceType></service></serviceList>"
      "<deviceList><device><UDN>uuid:no-type</UDN></device>"
      "<device><deviceType>urn:a:device:NoUdn:1</deviceType></device></deviceList>"
      "</device></root>";
  TestDevice device(xml);
  const std::vector<Message> got = Search(TARGET_ALL, nullptr, nullptr, nullptr);
  EXPECT_EQ((std::vector<Pair>{{"upnp:rootdevice", "uuid:r::upnp:rootdevice"},
                               {"uuid:r", "uuid:r"},
                               {"urn:a:device:Root:1", "uuid:r::urn:a:device:Root:1"},
                               {"urn:a:service:S:1", "uuid:r::urn:a:service:S:1"}}),
            Pairs(got, "ST"));
}

TEST_F(DeviceWalk, Ipv6DeviceSendsNothing) {
  TestDevice device(korvane_test::StandardDescription(), AF_INET6);
  UdpCollector group(true);
  // The walk reports success although it sends nothing, so a caller cannot tell this from the
  // result code.
  EXPECT_EQ(UPNP_E_SUCCESS,
            AdvertiseAndReply(1, TestDevice::kHandle, 0, nullptr, nullptr, nullptr, nullptr, 100));
  EXPECT_TRUE(group.DrainWithMarker().empty());
  struct sockaddr_storage v6;
  memset(&v6, 0, sizeof v6);
  v6.ss_family = AF_INET6;
  char text[] = "x";
  char *texts[] = {text};
  // Called directly, the send function does report the IPv6 address as an error.
  EXPECT_EQ(UPNP_E_NETWORK_ERROR, SsdpSendPackets(&v6, 1, texts));
}

TEST_F(DeviceWalk, FailedSendsEndTheBatchButNotTheWalk) {
  TestDevice device;
  // The namespace has no route beyond loopback, so this send fails at once.
  sockaddr_storage unreachable;
  memset(&unreachable, 0, sizeof unreachable);
  auto *in = reinterpret_cast<sockaddr_in *>(&unreachable);
  in->sin_family = AF_INET;
  in->sin_port = htons(1900);
  inet_pton(AF_INET, "10.1.2.3", &in->sin_addr);
  char first[] = "one", second[] = "two";
  char *texts[] = {first, second};
  // The caller sees the write error here, whereas the walk below meets the same address and still
  // returns success.
  EXPECT_EQ(UPNP_E_SOCKET_WRITE, SsdpSendPackets(&unreachable, 2, texts));
  EXPECT_EQ(UPNP_E_SUCCESS, AdvertiseAndReply(0, TestDevice::kHandle, TARGET_ALL, &unreachable,
                                              nullptr, nullptr, nullptr, 0));
  // An empty batch opens and closes a socket and succeeds.
  UdpCollector searcher(false);
  // The count decides, not the array: texts still holds two strings, but with 0 none is sent.
  EXPECT_EQ(UPNP_E_SUCCESS, SsdpSendPackets(&searcher.address(), 0, texts));
  EXPECT_TRUE(searcher.DrainWithMarker().empty());
}

TEST_F(DeviceWalk, UnknownHandleIsRefused) {
  TestDevice device;
  EXPECT_EQ(UPNP_E_INVALID_HANDLE,
            AdvertiseAndReply(1, 2, 0, nullptr, nullptr, nullptr, nullptr, 100));
  // The destination is null here, so the handle has to be refused before the address is needed.
  EXPECT_EQ(UPNP_E_INVALID_HANDLE,
            AdvertiseAndReply(0, 0, TARGET_ALL, nullptr, nullptr, nullptr, nullptr, 100));
  // The handle now exists but belongs to a client, which must be refused like an unknown one.
  device.info()->HType = HTYPE_CLIENT;
  EXPECT_EQ(UPNP_E_INVALID_HANDLE,
            AdvertiseAndReply(1, TestDevice::kHandle, 0, nullptr, nullptr, nullptr, nullptr, 100));
  // Restored so that the record is a device again when the TestDevice is destroyed at the end of
  // the scope.
  device.info()->HType = HTYPE_DEVICE;
}

}  // namespace
