// registration_harness.h - the library started on 127.0.0.1 inside the
// test's private network namespace, a scratch directory for description
// files, HTTP fetches from the library's server and an SSDP listener.
// Header-only; shared by the registration tests.
#ifndef KORVANE_TESTS_DEVICE_REGISTRATION_REGISTRATION_HARNESS_H
#define KORVANE_TESTS_DEVICE_REGISTRATION_REGISTRATION_HARNESS_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/upnpapi.h"
#include "upnp.h"
#include "ydom.h"
#include "common/http_head.h"
#include "common/ssdp_group.h"

namespace devreg_test {

constexpr char kUdn[] = "uuid:devreg-test-light-1";

// A BinaryLight description; extra goes into the root element before the
// device, services lists the service elements.
inline std::string Description(const std::string &extra = "",
                               const std::string &services =
                                   "<service>"
                                   "<serviceType>urn:schemas-upnp-org:service:SwitchPower:1"
                                   "</serviceType><serviceId>urn:upnp-org:serviceId:SwitchPower"
                                   "</serviceId><SCPDURL>/scpd.xml</SCPDURL>"
                                   "<controlURL>/control</controlURL>"
                                   "<eventSubURL>/event</eventSubURL></service>") {
  return "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
         "<specVersion><major>1</major><minor>0</minor></specVersion>" +
         extra +
         "<device><deviceType>urn:schemas-upnp-org:device:BinaryLight:1</deviceType>"
         "<friendlyName>Light</friendlyName><UDN>" +
         kUdn + "</UDN><serviceList>" + services + "</serviceList></device></root>\n";
}

inline int IgnoreEvents(int, void *, void *) { return 0; }

// The library, initialised on 127.0.0.1 for the test's lifetime.  Create it
// after KORVANE_REQUIRE_PRIVATE_NETWORK().
class Library {
 public:
  Library() {
    char templ[] = "/tmp/korvane-devreg-XXXXXX";
    const char *dir = mkdtemp(templ);
    EXPECT_NE(nullptr, dir);
    dir_ = dir != nullptr ? dir : "/tmp";
    init_ = UpnpInit("127.0.0.1", 0);
    EXPECT_EQ(UPNP_E_SUCCESS, init_);
  }
  ~Library() {
    if (init_ == UPNP_E_SUCCESS) UpnpFinish();
    for (const std::string &f : files_) unlink(f.c_str());
    for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) rmdir(it->c_str());
    rmdir(dir_.c_str());
  }
  Library(const Library &) = delete;
  Library &operator=(const Library &) = delete;

  bool ok() const { return init_ == UPNP_E_SUCCESS; }
  const std::string &dir() const { return dir_; }
  int port() const { return UpnpGetServerPort(); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port()); }

  // Writes text to dir()/name and returns the full path.
  std::string WriteFile(const std::string &name, const std::string &text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out << text;
    files_.push_back(path);
    return path;
  }
  // Makes the directory dir()/name and returns its path.
  std::string MakeDir(const std::string &name) {
    const std::string path = dir_ + "/" + name;
    mkdir(path.c_str(), 0755);
    dirs_.push_back(path);
    return path;
  }

 private:
  int init_ = -1;
  std::string dir_;
  std::vector<std::string> files_;
  std::vector<std::string> dirs_;
};

// A GET through the library's client: the result code and the body.
struct Fetched {
  int result = 0;
  std::string body;
  std::string contentType;
};

inline Fetched Fetch(const std::string &url) {
  Fetched f;
  char *body = nullptr;
  char type[UPNP_LINE_SIZE] = "";
  f.result = UpnpDownloadUrlItem(url.c_str(), &body, type);
  if (body != nullptr) f.body = body;
  f.contentType = type;
  std::free(body);
  return f;
}

// The handle record, read under the handle lock (nullptr when not a
// device).  The copy is taken so the test does not hold the lock.
struct DeviceView {
  bool device = false;
  std::string descUrl;
  std::string legacyUrl;
  int aliasInstalled = -1;
  int maxAge = 0;
  int family = 0;
  int services = 0;
  int deviceNodes = 0;
  int powerState = 0, sleepPeriod = 0, registrationState = 0;
};

inline DeviceView View(UpnpHandle handle) {
  DeviceView v;
  HandleReadLock();
  HandleInfo *info = nullptr;
  if (GetHandleInfo(handle, &info) == HTYPE_DEVICE) {
    v.device = true;
    v.descUrl = info->DescURL;
    v.legacyUrl = info->LegacyDescURL;
    v.aliasInstalled = info->DescAliasInstalled;
    v.maxAge = info->AdvertMaxAge;
    v.family = info->AddressFamily;
    for (ServiceInfo *s = info->ServiceTable.serviceList; s != nullptr; s = s->next) ++v.services;
    v.deviceNodes = static_cast<int>(ydomNodeList_length(info->DeviceNodes));
    v.powerState = info->PowerState;
    v.sleepPeriod = info->SleepPeriod;
    v.registrationState = info->RegistrationState;
  }
  HandleUnlock();
  return v;
}

// Number of occupied handle slots.
inline int HandlesInUse() {
  int n = 0;
  HandleReadLock();
  for (int h = 1; h < NUM_HANDLES; ++h) n += HandleTable[h] != nullptr ? 1 : 0;
  HandleUnlock();
  return n;
}

// One received SSDP datagram: first line and headers (names upper-cased).
struct Ssdp {
  std::string firstLine;
  std::map<std::string, std::string> headers;
  std::string Header(const std::string &name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "<absent>" : it->second;
  }
};

// The SSDP group on loopback: sees every NOTIFY the device multicasts.
class SsdpListener : public korvane_test::SsdpGroupListener {
 public:
  // Collects NOTIFYs whose NTS is nts until count arrived or a generous
  // bound passed.
  std::vector<Ssdp> Collect(const std::string &nts, size_t count, int seconds = 30) {
    return CollectIf([&](const Ssdp &m) { return m.Header("NTS") == nts; }, count, seconds);
  }

  // Collects every NOTIFY, in the order received, until count arrived or a
  // generous bound passed.
  std::vector<Ssdp> CollectAny(size_t count, int seconds = 30) {
    return CollectIf([](const Ssdp &) { return true; }, count, seconds);
  }

 private:
  template <typename Wanted>
  std::vector<Ssdp> CollectIf(Wanted wanted, size_t count, int seconds) {
    std::vector<Ssdp> out;
    for (const korvane_test::SsdpDatagram &d : SsdpGroupListener::Collect(
             [&](const korvane_test::SsdpDatagram &d) {
               const Ssdp m = Parse(d.text);
               return m.firstLine.rfind("NOTIFY", 0) == 0 && wanted(m);
             },
             count, seconds))
      out.push_back(Parse(d.text));
    return out;
  }

  static Ssdp Parse(const std::string &text) {
    korvane_test::HttpHead head = korvane_test::ParseHttpHead(text);
    Ssdp m;
    m.firstLine = std::move(head.firstLine);
    m.headers = std::move(head.headers);
    return m;
  }
};

}  // namespace devreg_test

#endif  // KORVANE_TESTS_DEVICE_REGISTRATION_REGISTRATION_HARNESS_H
