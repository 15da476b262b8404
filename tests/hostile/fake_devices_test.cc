// The korvane tool's name lookup on a LAN full of fake devices, inside a
// private network namespace: a thousand fakes answering the search around
// the real sample light, and LOCATIONs that accept connections and never
// answer.  The fakes are threads of the test process (an SSDP responder
// and two HTTP servers on 127.0.0.1); the light and korvane are the built
// programs.  What is asserted is the outcome, and for the dead LOCATIONs
// that korvane ends within its --timeout plus a generous margin.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/child_process.h"
#include "common/private_network.h"
#include "common/ssdp_group.h"

namespace {

const std::string kKorvane = std::string(KORVANE_TEST_BINARY_DIR) + "/tools/korvane/korvane";
const std::string kLight = std::string(KORVANE_TEST_BINARY_DIR) + "/examples/binary_light";
constexpr char kLightUdn[] = "uuid:4c0e8b1a-6f2d-4d6e-9a31-6b6f7276616e";

std::string TempDir() {
  char pattern[] = "/tmp/korvane-fakes-XXXXXX";
  return mkdtemp(pattern) != nullptr ? pattern : "/tmp";
}

// A TCP listener on a loopback address.  With answer set, every request gets a
// description of a fake device named after its path; otherwise connections
// are never accepted (they wait in the backlog, unanswered).
class FakeHttp {
 public:
  FakeHttp(bool answer, const char *address) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    socklen_t length = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd_, 4096) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &length) != 0)
      return;
    port_ = ntohs(a.sin_port);
    if (answer) thread_ = std::thread([this] { Serve(); });
  }
  ~FakeHttp() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  int served() const { return served_; }

 private:
  void Serve() {
    while (!stop_) {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string request;
      char buffer[2048];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      const size_t slash = request.find("/fake/");
      const std::string n = slash == std::string::npos
                                ? "0"
                                : request.substr(slash + 6, request.find('.', slash) - slash - 6);
      const std::string body =
          "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
          "<deviceType>urn:schemas-upnp-org:device:BinaryLight:1</deviceType>"
          "<friendlyName>Fake Device " +
          n + "</friendlyName><UDN>uuid:fake-" + n + "</UDN></device></root>";
      const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                   body;
      (void)send(c, response.data(), response.size(), MSG_NOSIGNAL);
      close(c);
      ++served_;
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0};
  std::thread thread_;
};

// Answers every search for root devices with count fake devices, one
// datagram each, a millisecond apart (so that the real device's answer
// falls among them), whose LOCATIONs are on address and port.
class FakeResponder {
 public:
  FakeResponder(int count, const char *address, int port)
      : count_(count), address_(address), port_(port) {
    group_ = korvane_test::OpenSsdpGroupSocket();
    // The answers come from the address of their LOCATIONs, as a peer's do.
    send_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, address, &source.sin_addr);
    if (bind(send_, reinterpret_cast<sockaddr *>(&source), sizeof source) != 0) {
      close(send_);
      send_ = -1;
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~FakeResponder() {
    stop_ = true;
    thread_.join();
    if (group_ >= 0) close(group_);
    close(send_);
  }
  bool ok() const { return group_ >= 0 && send_ >= 0; }
  int searches() const { return searches_; }

 private:
  void Run() {
    std::set<std::pair<uint32_t, uint16_t>> answered;
    while (!stop_) {
      pollfd p{group_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[2048];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n = recvfrom(group_, buffer, sizeof buffer - 1, 0,
                                 reinterpret_cast<sockaddr *>(&from), &length);
      if (n <= 0) continue;
      const std::string text(buffer, static_cast<size_t>(n));
      if (text.rfind("M-SEARCH", 0) != 0 || text.find("upnp:rootdevice") == std::string::npos)
        continue;
      // The library sends each search twice: answer it once.
      if (!answered.insert({from.sin_addr.s_addr, from.sin_port}).second) continue;
      ++searches_;
      for (int i = 0; i < count_ && !stop_; ++i) {
        const std::string reply =
            "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=100\r\nEXT:\r\n"
            "LOCATION: http://" +
            address_ + ":" + std::to_string(port_) + "/fake/" + std::to_string(i) +
            ".xml\r\nSERVER: Fake/1.0 UPnP/1.0 Fake/1.0\r\n"
            "ST: upnp:rootdevice\r\nUSN: uuid:fake-" +
            std::to_string(i) + "::upnp:rootdevice\r\n\r\n";
        (void)sendto(send_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&from),
                     sizeof from);
        usleep(1000);
      }
    }
  }
  int count_;
  std::string address_;
  int port_;
  int group_ = -1, send_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> searches_{0};
  std::thread thread_;
};

struct Outcome {
  int status = -1;
  std::string out;
  std::string all;  // the transcript: output, then standard error
};

// Runs korvane to its end (waiting at most seconds).
Outcome RunKorvane(const std::vector<std::string> &args, int seconds) {
  std::vector<std::string> argv = {kKorvane};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back("--log-dir");
  argv.push_back(TempDir());
  korvane_test::ChildProcess p;
  Outcome o;
  if (!p.Start(argv, TempDir())) {
    o.all = p.error();
    return o;
  }
  std::string line;
  while (p.ReadLine(&line, seconds)) o.out += line + "\n";
  o.status = p.Wait(seconds);
  o.all = p.transcript();
  return o;
}

// Reads "N of M locations did not answer within S s" from a transcript:
// true with unanswered = N and heard = M when the line is there.  Answers are
// datagrams, a thousand in a second: on a loaded machine some are lost
// before the search reads them, so the tests check what was heard, not
// that every answer arrived.
bool DeadLocations(const std::string &transcript, int seconds, int *unanswered, int *heard) {
  const std::regex line("([0-9]+) of ([0-9]+) locations did not answer within " +
                        std::to_string(seconds) + " s");
  std::smatch m;
  if (!std::regex_search(transcript, m, line)) return false;
  *unanswered = std::stoi(m[1]);
  *heard = std::stoi(m[2]);
  return true;
}

class HostileFakeDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVANE_REQUIRE_PRIVATE_NETWORK();
    for (const std::string &program : {kKorvane, kLight})
      if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
  }
};

TEST_F(HostileFakeDevices, NameLookupFindsTheRealLightAmongAThousandFakes) {
  korvane_test::ChildProcess light;
  ASSERT_TRUE(light.Start({kLight, "--ip", "127.0.0.1"}, TempDir())) << light.error();
  ASSERT_TRUE(light.WaitForPrefix("binary-light: advertising")) << light.transcript();
  FakeHttp descriptions(true, "127.0.0.1");
  FakeResponder fakes(1000, "127.0.0.1", descriptions.port());
  ASSERT_TRUE(fakes.ok());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const Outcome o = RunKorvane({"describe", "--json", "--mx", "2", "binary light"}, 120);
    ASSERT_EQ(0, o.status) << o.all.substr(0, 4000);
    EXPECT_NE(std::string::npos, o.out.find(std::string("\"udn\":\"") + kLightUdn + "\""))
        << o.out.substr(0, 2000);
  }
  EXPECT_GE(fakes.searches(), 3);
  EXPECT_GE(descriptions.served(), 3 * 257) << "the fakes' descriptions were not read";
  light.Stop();
}

TEST_F(HostileFakeDevices, DeadLocationsEndWithinTheTimeout) {
  FakeHttp dead(false, "127.0.0.1");
  FakeResponder fakes(300, "127.0.0.1", dead.port());
  ASSERT_TRUE(fakes.ok());
  // --timeout 5: korvane ends within it and a generous margin for a loaded
  // machine, saying how many locations did not answer.
  const Outcome o = RunKorvane({"describe", "--timeout", "5", "--mx", "2", "binary light"}, 65);
  EXPECT_EQ(1, o.status) << o.all.substr(0, 4000);
  EXPECT_NE(std::string::npos, o.all.find("korvane: no device named like \"binary light\""))
      << o.all.substr(0, 4000);
  int unanswered = 0, heard = 0;
  ASSERT_TRUE(DeadLocations(o.all, 5, &unanswered, &heard)) << o.all.substr(0, 4000);
  EXPECT_EQ(unanswered, heard) << "every location heard is dead";
  EXPECT_LE(heard, 300);
  EXPECT_GE(heard, 100) << "most of the fakes' answers should be heard";
}

// One peer's dead LOCATIONs (all on one address, whatever their ports)
// hold at most a few of the downloads: the real light is still read.
TEST_F(HostileFakeDevices, DeadLocationsOfOnePeerDoNotHideTheRealLight) {
  korvane_test::ChildProcess light;
  ASSERT_TRUE(light.Start({kLight, "--ip", "127.0.0.1"}, TempDir())) << light.error();
  ASSERT_TRUE(light.WaitForPrefix("binary-light: advertising")) << light.transcript();
  FakeHttp dead(false, "127.0.0.5");
  FakeResponder fakes(1000, "127.0.0.5", dead.port());
  ASSERT_TRUE(fakes.ok());
  const Outcome o =
      RunKorvane({"describe", "--json", "--timeout", "10", "--mx", "2", "binary light"}, 75);
  EXPECT_EQ(0, o.status) << o.all.substr(0, 4000);
  EXPECT_NE(std::string::npos, o.out.find(std::string("\"udn\":\"") + kLightUdn + "\""))
      << o.all.substr(0, 2000);
  int unanswered = 0, heard = 0;
  ASSERT_TRUE(DeadLocations(o.all, 10, &unanswered, &heard)) << o.all.substr(0, 4000);
  EXPECT_EQ(unanswered, heard - 1) << "every location heard but the light's is dead";
  EXPECT_LE(heard, 1001);
  EXPECT_GE(heard, 300) << "most of the fakes' answers should be heard";
  light.Stop();
}

}  // namespace
