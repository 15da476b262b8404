// The library's control point against a real device: a GUPnP 1.6 root
// device run from /usr/bin/python3 (gupnp_root_device.py) in the test's
// private network namespace.  The client hears its alive advertisements,
// finds it by every kind of search target, and hears its byebye when it
// stops.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/child_process.h"
#include "common/private_network.h"
#include "common/test_programs.h"
#include "library_harness.h"

namespace {

using ctrlpt_test::Event;
using ctrlpt_test::Library;
using ctrlpt_test::Log;

using korvane_test::ChildProcess;
using korvane_test::kPython;
using korvane_test::SourcePath;
// Used in the description, as a search target and as the expected record text, so the three agree.
constexpr char kType[] = "urn:schemas-upnp-org:device:BinaryLight:1";
constexpr char kService[] = "urn:schemas-upnp-org:service:SwitchPower:1";

TEST(GupnpDevice, FoundByAdvertisementsAndEveryKindOfSearch) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  const std::string missing = korvane_test::PythonGupnpMissing(false);
  if (!missing.empty()) GTEST_SKIP() << missing;

  // A writable array, because mkdtemp replaces the X characters in place.
  char templ[] = "/tmp/korvane-ctrlpt-gupnp-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(templ));
  const std::string dir = templ;
  // The process id sets this run's device apart, and the checks below pick out its events by this
  // UDN.
  const std::string udn = "uuid:korvane-gupnp-light-" + std::to_string(getpid());
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the device is started.
  std::ofstream(dir + "/description.xml")
      << "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
         "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
         "<deviceType>"
      << kType
      << "</deviceType><friendlyName>GUPnP Light</friendlyName>"
         "<manufacturer>Test</manufacturer><modelName>Peer</modelName><UDN>"
      << udn << "</UDN><serviceList><service><serviceType>" << kService
      << "</serviceType><serviceId>urn:upnp-org:serviceId:SwitchPower</serviceId>"
         "<SCPDURL>/SwitchPower1.xml</SCPDURL><controlURL>/control</controlURL>"
         "<eventSubURL>/event</eventSubURL></service></serviceList></device></root>\n";
  {
    std::ifstream scpd(SourcePath("examples/binary-light/web/SwitchPower1.xml"));
    ASSERT_TRUE(scpd.good());
    std::ofstream(dir + "/SwitchPower1.xml") << scpd.rdbuf();
  }

  // Started before the device, so that its first alive advertisements are not missed.
  Library library;
  ASSERT_TRUE(library.ok());
  ChildProcess peer;
  ASSERT_TRUE(peer.Start({kPython, SourcePath("tests/ssdp_ctrlpt/gupnp_root_device.py"), dir}))
      << peer.error();
  std::string line;
  // Waits for the device to report that it is up; the same line carries the URL of its
  // description.
  ASSERT_TRUE(peer.ReadLine(&line)) << "the GUPnP device did not start: " << peer.transcript();
  ASSERT_EQ(0u, line.find("ready ")) << line;
  // Skips the six characters of "ready ", leaving the URL that LOCATION must repeat.
  const std::string location = line.substr(6);

  const auto isPeer = [&](const Event &e) { return udn == e.record.DeviceUdn; };
  // Its announcements: the root device, the UDN, the type and the service.
  ASSERT_TRUE(Log().WaitUntil([&](const std::vector<Event> &all) {
    // The predicate gets the whole log at each call, so the flags start afresh and the
    // announcements may come in any order.
    bool type = false, service = false, root = false;
    for (const Event &e : all) {
      if (e.type != UPNP_EV_ADVERTISEMENT_ALIVE || udn != e.record.DeviceUdn) continue;
      type |= std::string(e.record.DeviceType) == kType;
      service |= std::string(e.record.ServiceType) == kService;
      // The root device and the bare UDN both leave the two type fields empty, so this one flag
      // stands for either of them.
      root |= e.record.DeviceType[0] == '\0' && e.record.ServiceType[0] == '\0';
    }
    return type && service && root;
  })) << "the GUPnP device's alive advertisements did not all come";
  for (const Event &e : Log().Matching(isPeer)) {
    if (e.type != UPNP_EV_ADVERTISEMENT_ALIVE) continue;  // GSSDP says byebye first
    EXPECT_EQ(location, e.record.Location);
    EXPECT_LT(0, e.record.MaxAge);
    EXPECT_NE(std::string::npos, std::string(e.record.Server).find("GUPnP/1.6"))
        << "SERVER: " << e.record.Server;
  }

  // GSSDP answers after a random delay within MX, which may come after
  // the search has ended: a search that got no answer is repeated.
  struct Search {
    // A null deviceType leaves both types unchecked, since ssdp:all brings answers of several
    // types; an empty string requires the field to be empty.
    const char *target;
    const char *deviceType;
    const char *serviceType;
  };
  const Search searches[] = {{"ssdp:all", nullptr, nullptr},
                             {"upnp:rootdevice", "", ""},
                             {kType, kType, ""},
                             {kService, "", kService},
                             {udn.c_str(), "", ""}};
  // All five at once; those without an answer again, a few times.
  bool found[5] = {false, false, false, false, false};
  // The values are not used: the address of each element is the cookie that ties events to a
  // search.
  int cookies[5];
  for (int attempt = 0; attempt < 6; ++attempt) {
    // The searches of the round before have all reported their time-out by now, so no result still
    // wanted is thrown away.
    Log().Clear();
    std::vector<int> running;
    for (int i = 0; i < 5; ++i) {
      if (found[i]) continue;
      ASSERT_EQ(UPNP_E_SUCCESS,
                UpnpSearchAsync(library.client(), 3, searches[i].target, &cookies[i]));
      running.push_back(i);
    }
    if (running.empty()) break;
    // A search ends with one UPNP_EV_SEARCH_TIMEOUT whether or not it was answered, so after this
    // wait the results of the round can be judged.
    ASSERT_TRUE(Log().WaitUntil([&](const std::vector<Event> &all) {
      for (int i : running)
        if (ctrlpt_test::Count(all, UPNP_EV_SEARCH_TIMEOUT, &cookies[i]) != 1) return false;
      return true;
    })) << "the searches did not end";
    for (int i : running) {
      const Search &s = searches[i];
      for (const Event &e : Log().All()) {
        // Results for another search or from another device do not count as finding this one.
        if (e.type != UPNP_EV_SEARCH_RESULT || e.cookie != &cookies[i] || !isPeer(e)) continue;
        found[i] = true;
        EXPECT_EQ(location, e.record.Location) << s.target;
        if (s.deviceType != nullptr) {
          EXPECT_STREQ(s.deviceType, e.record.DeviceType) << s.target;
          EXPECT_STREQ(s.serviceType, e.record.ServiceType) << s.target;
        }
      }
    }
  }
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(found[i]) << "no search result for " << searches[i].target;

  // The device also sends byebyes when it starts; clearing the log keeps an old one from
  // satisfying the wait below.
  Log().Clear();
  peer.WriteLine("stop");
  ASSERT_TRUE(Log().WaitUntil([&](const std::vector<Event> &all) {
    for (const Event &e : all)
      if (e.type == UPNP_EV_ADVERTISEMENT_BYEBYE && udn == e.record.DeviceUdn) return true;
    return false;
  })) << "no byebye from the GUPnP device";
  EXPECT_TRUE(peer.ReadLine(&line));
  EXPECT_EQ("stopped", line);
  // rmdir removes an empty directory only, so both files go first.
  unlink((dir + "/description.xml").c_str());
  unlink((dir + "/SwitchPower1.xml").c_str());
  rmdir(dir.c_str());
}

}  // namespace
