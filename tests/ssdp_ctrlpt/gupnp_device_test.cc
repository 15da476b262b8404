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

#include "common/private_network.h"
#include "common/test_programs.h"
#include "library_harness.h"

namespace {

using ctrlpt_test::Event;
using ctrlpt_test::Library;
using ctrlpt_test::Log;

using korvane_test::kPython;
using korvane_test::SourcePath;
constexpr char kType[] = "urn:schemas-upnp-org:device:BinaryLight:1";
constexpr char kService[] = "urn:schemas-upnp-org:service:SwitchPower:1";

// The peer process, a pipe each way.
class Peer {
 public:
  explicit Peer(const std::string &dir) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    const std::string script = SourcePath("tests/ssdp_ctrlpt/gupnp_root_device.py");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execl(kPython, kPython, script.c_str(), dir.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Peer() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Peer(const Peer &) = delete;
  Peer &operator=(const Peer &) = delete;

  // The next output line, false at its end or after a generous bound.
  bool ReadLine(std::string *line, int seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      const size_t eol = buffer_.find('\n');
      if (eol != std::string::npos) {
        *line = buffer_.substr(0, eol);
        buffer_.erase(0, eol + 1);
        return true;
      }
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd p = {from_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char chunk[1024];
      const ssize_t n = read(from_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  void Write(const std::string &line) {
    const std::string text = line + "\n";
    (void)!write(to_, text.data(), text.size());
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
};

TEST(GupnpDevice, FoundByAdvertisementsAndEveryKindOfSearch) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  const std::string missing = korvane_test::PythonGupnpMissing(false);
  if (!missing.empty()) GTEST_SKIP() << missing;

  char templ[] = "/tmp/korvane-ctrlpt-gupnp-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(templ));
  const std::string dir = templ;
  const std::string udn = "uuid:korvane-gupnp-light-" + std::to_string(getpid());
  std::ofstream(dir + "/description.xml")
      << "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
         "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
         "<deviceType>" << kType << "</deviceType><friendlyName>GUPnP Light</friendlyName>"
         "<manufacturer>Test</manufacturer><modelName>Peer</modelName><UDN>" << udn
      << "</UDN><serviceList><service><serviceType>" << kService
      << "</serviceType><serviceId>urn:upnp-org:serviceId:SwitchPower</serviceId>"
         "<SCPDURL>/SwitchPower1.xml</SCPDURL><controlURL>/control</controlURL>"
         "<eventSubURL>/event</eventSubURL></service></serviceList></device></root>\n";
  {
    std::ifstream scpd(SourcePath("examples/binary-light/web/SwitchPower1.xml"));
    ASSERT_TRUE(scpd.good());
    std::ofstream(dir + "/SwitchPower1.xml") << scpd.rdbuf();
  }

  Library library;
  ASSERT_TRUE(library.ok());
  Peer peer(dir);
  std::string line;
  ASSERT_TRUE(peer.ReadLine(&line)) << "the GUPnP device did not start";
  ASSERT_EQ(0u, line.find("ready ")) << line;
  const std::string location = line.substr(6);

  const auto isPeer = [&](const Event &e) { return udn == e.record.DeviceUdn; };
  // Its announcements: the root device, the UDN, the type and the service.
  ASSERT_TRUE(Log().WaitUntil([&](const std::vector<Event> &all) {
    bool type = false, service = false, root = false;
    for (const Event &e : all) {
      if (e.type != UPNP_EV_ADVERTISEMENT_ALIVE || udn != e.record.DeviceUdn) continue;
      type |= std::string(e.record.DeviceType) == kType;
      service |= std::string(e.record.ServiceType) == kService;
      root |= e.record.DeviceType[0] == '\0' && e.record.ServiceType[0] == '\0';
    }
    return type && service && root;
  })) << "the GUPnP device's alive advertisements did not all come";
  for (const Event &e : Log().Matching(isPeer)) {
    if (e.type != UPNP_EV_ADVERTISEMENT_ALIVE) continue;  // GSSDP says byebye first
    EXPECT_EQ(location, e.record.Location);
    EXPECT_LT(0, e.record.MaxAge);
    EXPECT_NE(std::string::npos, std::string(e.record.Server).find("GUPnP/1.6")) << "SERVER: " << e.record.Server;
  }

  // GSSDP answers after a random delay within MX, which may come after
  // the search has ended: a search that got no answer is repeated.
  struct Search {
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
  int cookies[5];
  for (int attempt = 0; attempt < 6; ++attempt) {
    Log().Clear();
    std::vector<int> running;
    for (int i = 0; i < 5; ++i) {
      if (found[i]) continue;
      ASSERT_EQ(UPNP_E_SUCCESS,
                UpnpSearchAsync(library.client(), 3, searches[i].target, &cookies[i]));
      running.push_back(i);
    }
    if (running.empty()) break;
    ASSERT_TRUE(Log().WaitUntil([&](const std::vector<Event> &all) {
      for (int i : running)
        if (ctrlpt_test::Count(all, UPNP_EV_SEARCH_TIMEOUT, &cookies[i]) != 1) return false;
      return true;
    })) << "the searches did not end";
    for (int i : running) {
      const Search &s = searches[i];
      for (const Event &e : Log().All()) {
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
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(found[i]) << "no search result for " << searches[i].target;

  Log().Clear();
  peer.Write("stop");
  ASSERT_TRUE(Log().WaitUntil([&](const std::vector<Event> &all) {
    for (const Event &e : all)
      if (e.type == UPNP_EV_ADVERTISEMENT_BYEBYE && udn == e.record.DeviceUdn) return true;
    return false;
  })) << "no byebye from the GUPnP device";
  EXPECT_TRUE(peer.ReadLine(&line));
  EXPECT_EQ("stopped", line);
  unlink((dir + "/description.xml").c_str());
  unlink((dir + "/SwitchPower1.xml").c_str());
  rmdir(dir.c_str());
}

}  // namespace
