// The library as control point and as device in one process, inside a
// private network namespace: the client finds the light by every kind of
// search target and hears its alive and byebye advertisements.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/private_network.h"
#include "library_harness.h"

namespace {

using ctrlpt_test::Event;
using ctrlpt_test::kLightType;
using ctrlpt_test::kLightUdn;
using ctrlpt_test::kPowerType;
using ctrlpt_test::Library;
using ctrlpt_test::Log;

// What a result or advertisement is about.
enum Subject { ROOT, DEVICE, SERVICE, UDN_ONLY, OTHER };

// The subject follows from which strings are filled. A foreign UDN gives OTHER before the types
// are looked at, and so does a record with both types filled.
Subject SubjectOf(const DiscoveryRecord &r) {
  if (std::string(r.DeviceUdn) != kLightUdn) return OTHER;
  if (std::string(r.ServiceType) == kPowerType && r.DeviceType[0] == '\0') return SERVICE;
  if (std::string(r.DeviceType) == kLightType && r.ServiceType[0] == '\0') return DEVICE;
  if (r.DeviceType[0] == '\0' && r.ServiceType[0] == '\0') return UDN_ONLY;  // root or UDN
  return OTHER;
}

// A null cookie accepts events of the given type whatever cookie they carry. The set drops
// repeats, so datagrams sent twice do not matter, but one stray OTHER stays in it and makes a
// comparison with the expected set fail.
std::set<Subject> Subjects(const std::vector<Event> &events, int type, void *cookie) {
  std::set<Subject> out;
  for (const Event &e : events)
    if (e.type == type && (cookie == nullptr || e.cookie == cookie))
      out.insert(SubjectOf(e.record));
  return out;
}

TEST(OwnDevice, FoundByEveryKindOfTarget) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  Library library;
  ASSERT_TRUE(library.ok());
  const UpnpHandle light = library.RegisterLight();
  ASSERT_GT(light, 0);
  struct Search {
    const char *target;
    std::set<Subject> expected;  // what its results are about
    // Only its address is used, as the mark that ties events to this search.
    int cookie;
  } searches[] = {
      {"ssdp:all", {UDN_ONLY, DEVICE, SERVICE}, 0},
      {"upnp:rootdevice", {UDN_ONLY}, 0},
      {kLightType, {DEVICE}, 0},
      {kPowerType, {SERVICE}, 0},
      {kLightUdn, {UDN_ONLY}, 0},
  };
  // The loop must take references: the address of a copy's cookie would not identify the array
  // element that the later loops compare against.
  for (Search &s : searches)
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpSearchAsync(library.client(), 2, s.target, &s.cookie))
        << s.target;
  // Waiting for the time-outs, not for results, gives each search its full time to collect
  // answers. A second time-out for one cookie would also keep this from becoming true.
  ASSERT_TRUE(Log().WaitUntil([&](const std::vector<Event> &all) {
    for (Search &s : searches)
      if (ctrlpt_test::Count(all, UPNP_EV_SEARCH_TIMEOUT, &s.cookie) != 1) return false;
    return true;
  })) << "not every search ended";
  const std::vector<Event> events = Log().All();
  for (Search &s : searches) {
    // Equality also rejects extra results: a search for kPowerType that brought a DEVICE record
    // would fail here.
    EXPECT_EQ(s.expected, Subjects(events, UPNP_EV_SEARCH_RESULT, &s.cookie)) << s.target;
    // Each request goes out twice and is answered each time.
    EXPECT_LE(2u, ctrlpt_test::Count(events, UPNP_EV_SEARCH_RESULT, &s.cookie)) << s.target;
  }
  bool sawResult = false;
  for (const Event &e : events) {
    if (e.type != UPNP_EV_SEARCH_RESULT) continue;
    sawResult = true;
    EXPECT_EQ(Library::LightLocation(), e.record.Location);
    // No advertisement was sent in this test, so no other age was passed in; the next test passes
    // 100 and expects that.
    EXPECT_EQ(1800, e.record.MaxAge);
    EXPECT_NE(std::string::npos, std::string(e.record.Server).find("UPnP/1.0")) << e.record.Server;
    EXPECT_EQ(htonl(INADDR_LOOPBACK),
              reinterpret_cast<const sockaddr_in *>(&e.record.SourceAddress)->sin_addr.s_addr);
  }
  EXPECT_TRUE(sawResult);
  EXPECT_EQ(0, ctrlpt_test::PendingSearchCount());
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpUnRegisterRootDevice(light));
}

TEST(OwnDevice, AdvertisementsAliveAndByebye) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  Library library;
  ASSERT_TRUE(library.ok());
  const UpnpHandle light = library.RegisterLight();
  ASSERT_GT(light, 0);
  const std::set<Subject> all = {UDN_ONLY, DEVICE, SERVICE};
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSendAdvertisement(light, 100));
  ASSERT_TRUE(Log().WaitUntil([&](const std::vector<Event> &events) {
    return Subjects(events, UPNP_EV_ADVERTISEMENT_ALIVE, nullptr) == all;
  })) << "not every alive advertisement came";
  for (const Event &e : Log().All()) {
    ASSERT_EQ(UPNP_EV_ADVERTISEMENT_ALIVE, e.type);  // no search runs
    // Advertisements belong to no search, so they carry the cookie given when the client was
    // registered.
    EXPECT_EQ(&ctrlpt_test::TestClient::kClientCookie, e.cookie);
    EXPECT_EQ(100, e.record.MaxAge);
    EXPECT_EQ(Library::LightLocation(), e.record.Location);
  }
  // Clear before unregistering, since clearing afterwards could throw away byebyes that had
  // already arrived.
  Log().Clear();
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpUnRegisterRootDevice(light));
  ASSERT_TRUE(Log().WaitUntil([&](const std::vector<Event> &events) {
    return Subjects(events, UPNP_EV_ADVERTISEMENT_BYEBYE, nullptr) == all;
  })) << "not every byebye came";
  // (Late copies of the alive advertisements may still arrive meanwhile.)
  for (const Event &e : Log().All())
    if (e.type == UPNP_EV_ADVERTISEMENT_BYEBYE) {
      EXPECT_EQ(Library::LightLocation(), e.record.Location);
    }
}

}  // namespace
