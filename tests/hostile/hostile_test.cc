// The mini server against hostile LAN peers, inside a private network
// namespace: slow connections from one and from many peer addresses, a
// thousand connections at once, stalled requests, request heads of
// thousands of headers, unknown versions and foreign HOST values.  Every test asserts what the
// peers get, never how fast.  Peers are loopback source addresses (127.0.0.x): each is a peer
// address of its own to the server.  tests/hostile/run.sh runs the long
// form of these attacks and prints figures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/child_process.h"
#include "common/gena_event_sink.h"
#include "common/peer_host.h"
#include "common/http_head.h"
#include "common/private_network.h"
#include "common/test_programs.h"
#include "genlib/miniserver/miniserver_intake.h"
#include "genlib/net/http/webserver.h"
#include "miniserver/server_harness.h"
#include "upnp.h"

// Under a sanitizer the resident set is no measure of what the library
// keeps: AddressSanitizer holds freed blocks in quarantine, ThreadSanitizer
// grows its shadow and history.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVANE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KORVANE_TEST_SANITIZED 1
#endif
#endif

namespace {

using korvane_test::ReadAll;
using korvane_test::SendAll;
using korvane_test::WaitFor;

// A TCP connection from source (a local address) to address:port; -1 on
// failure.
int ConnectFrom(const char *source, const char *address, uint16_t port) {
  const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return -1;
  struct sockaddr_in local;
  memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source, &local.sin_addr);
  struct sockaddr_in to;
  memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, address, &to.sin_addr);
  if (bind(sock, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
      connect(sock, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
    close(sock);
    return -1;
  }
  return sock;
}

// Sends request from source and returns the whole answer.
std::string ExchangeFrom(const char *source, uint16_t port, const std::string &request,
                         const char *address = "127.0.0.1") {
  const int sock = ConnectFrom(source, address, port);
  if (sock < 0) return std::string();
  SendAll(sock, request);
  std::string answer = ReadAll(sock);
  close(sock);
  return answer;
}

using korvane_test::HttpStatusOf;

// What a connection has received so far, and whether the server closed it.
struct Seen {
  std::string bytes;
  bool closed = false;
};

// Reads what is there without waiting.
void Poll(int sock, Seen *seen) {
  char buf[4096];
  while (!seen->closed) {
    const ssize_t n = recv(sock, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      seen->bytes.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      seen->closed = true;
    } else {
      return;
    }
  }
}

// The GET handler of the load tests: answers 200 at once, or waits until the
// gate opens when it is closed.
std::mutex g_gate_mutex;
std::condition_variable g_gate_changed;
bool g_gate_open = true;
std::atomic<int> g_in_handler{0};

void GatedHandler(HttpParser *, HttpMessage *, SocketInfo *info) {
  ++g_in_handler;
  {
    std::unique_lock<std::mutex> lock(g_gate_mutex);
    g_gate_changed.wait(lock, [] { return g_gate_open; });
  }
  static const char kReply[] =
      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  int timeout = 5;
  SocketWrite(info, kReply, sizeof kReply - 1, &timeout);
  --g_in_handler;
}

void SetGate(bool open) {
  std::lock_guard<std::mutex> lock(g_gate_mutex);
  g_gate_open = open;
  g_gate_changed.notify_all();
}

class HostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVANE_REQUIRE_PRIVATE_NETWORK();
    korvane_test::CreateServerPools();
    pools_ = true;
    SetGate(true);
    MiniServerSetGetHandler(GatedHandler);
    MiniServerSetSoapHandler(nullptr);
    MiniServerSetGenaHandler(nullptr);
    MiniServerSetRequestTimeout(0);
    MiniServerSetIntakeLimits(0, 0);
  }

  void TearDown() override {
    SetGate(true);
    for (int sock : clients_) close(sock);
    MiniServerStop();
    MiniServerSetRequestTimeout(0);
    MiniServerSetIntakeLimits(0, 0);
    MiniServerSetGetHandler(nullptr);
    if (pools_) korvane_test::DestroyServerPools();
  }

  uint16_t Start() {
    uint16_t v4 = 0, v6 = 0;
    EXPECT_EQ(UPNP_E_SUCCESS, MiniServerStart(&v4, &v6));
    return v4;
  }

  // Raises the descriptor limit to at least needed, or says why it cannot.
  static std::string RaiseDescriptorLimit(rlim_t needed) {
    struct rlimit r;
    if (getrlimit(RLIMIT_NOFILE, &r) != 0) return "getrlimit failed";
    if (r.rlim_cur >= needed) return std::string();
    if (r.rlim_max != RLIM_INFINITY && r.rlim_max < needed) {
      return "the descriptor limit is " + std::to_string(r.rlim_max);
    }
    r.rlim_cur = needed;
    return setrlimit(RLIMIT_NOFILE, &r) == 0 ? std::string() : "setrlimit failed";
  }

  // Opens count connections spread over the peers 127.0.0.<first>... and
  // sends each the start of a request head that never ends.
  void OpenSlow(int count, int peers, int first = 10) {
    for (int i = 0; i < count; ++i) {
      const std::string source = "127.0.0." + std::to_string(first + i % peers);
      const int sock = ConnectFrom(source.c_str(), "127.0.0.1", port_);
      ASSERT_GE(sock, 0) << i;
      ASSERT_TRUE(SendAll(sock, "GET / HTTP/1.1\r\nHo"));
      clients_.push_back(sock);
    }
  }

  // Every slow connection is still waiting or has been answered 503: none
  // was closed without an answer.  Returns how many were answered.
  int CheckSlow() {
    int answered = 0;
    for (int sock : clients_) {
      Seen seen;
      Poll(sock, &seen);
      if (seen.bytes.empty()) {
        EXPECT_FALSE(seen.closed) << "a slow connection was closed without an answer";
        continue;
      }
      EXPECT_EQ(503, HttpStatusOf(seen.bytes)) << seen.bytes;
      ++answered;
    }
    return answered;
  }

  // A probe from another peer address gets its answer.
  void ExpectProbesServed() {
    for (int i = 0; i < 5; ++i) {
      const std::string answer =
          ExchangeFrom("127.0.0.200", port_, "GET /probe HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      EXPECT_EQ(200, HttpStatusOf(answer)) << "probe " << i << ": " << answer;
    }
  }

  bool pools_ = false;
  uint16_t port_ = 0;
  std::vector<int> clients_;
};

// Slow connections hold no worker: while 600 of them, from one peer or from
// twenty, wait for their heads, another peer is served.  Connections over
// the per-peer bound get 503, never a silent close.
TEST_F(HostileTest, SlowConnectionsDoNotStopService) {
  const std::string why = RaiseDescriptorLimit(4096);
  if (!why.empty()) GTEST_SKIP() << why;
  MiniServerSetRequestTimeout(300);  // no head is due while the test runs
  port_ = Start();
  struct Case {
    int peers;
    bool some_refused;  // more than the per-peer bound from one peer
  };
  const MiniServerIntakeBounds bounds = MiniServerIntakeLimits();
  for (const Case c : {Case{1, 600 > bounds.per_peer}, Case{20, 30 > bounds.per_peer}}) {
    SCOPED_TRACE("peers: " + std::to_string(c.peers));
    OpenSlow(600, c.peers, c.peers == 1 ? 10 : 50);  // peers of their own
    ExpectProbesServed();
    const int answered = CheckSlow();
    if (c.some_refused) {
      EXPECT_GT(answered, 0);
    } else {
      EXPECT_EQ(0, answered);
    }
    for (int sock : clients_) close(sock);
    clients_.clear();
  }
}

// A full table makes room for a peer that holds fewer connections: the
// heaviest peer's oldest connection is answered 503.
TEST_F(HostileTest, FullTableMakesRoomForALighterPeer) {
  MiniServerSetIntakeLimits(20, 20);
  MiniServerSetRequestTimeout(300);
  port_ = Start();
  OpenSlow(20, 1);
  // The table is full with one peer's connections; the next one from the
  // same peer is refused.
  const std::string refused =
      ExchangeFrom("127.0.0.10", port_, "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(503, HttpStatusOf(refused)) << refused;
  EXPECT_NE(std::string::npos, refused.find("Retry-After: 1\r\n")) << refused;
  ExpectProbesServed();
  // Each probe took the place of one of the oldest slow connections.
  EXPECT_TRUE(WaitFor([&] {
    int answered = 0;
    for (size_t i = 0; i < clients_.size(); ++i) {
      Seen seen;
      Poll(clients_[i], &seen);
      if (!seen.bytes.empty()) ++answered;
    }
    return answered >= 1;
  }));
  for (size_t i = 0; i < clients_.size(); ++i) {
    Seen seen;
    Poll(clients_[i], &seen);
    if (seen.bytes.empty()) continue;
    EXPECT_EQ(503, HttpStatusOf(seen.bytes)) << seen.bytes;
    EXPECT_LT(i, 5u) << "a connection other than the oldest was evicted";
  }
}

// A thousand connections at once each get an answer: 200, or 503 with
// Retry-After when no worker can take the request; none is closed silently.
TEST_F(HostileTest, ThousandConnectionsAreAnsweredOrRefusedWith503) {
  const std::string why = RaiseDescriptorLimit(4096);
  if (!why.empty()) GTEST_SKIP() << why;
  port_ = Start();
  SetGate(false);  // every worker stays busy until all the rest is answered
  constexpr int kClients = 1000;
  const std::string request = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (int i = 0; i < kClients; ++i) {
    const int sock = ConnectFrom("127.0.0.1", "127.0.0.1", port_);
    ASSERT_GE(sock, 0) << i;
    ASSERT_TRUE(SendAll(sock, request));
    clients_.push_back(sock);
  }
  std::vector<Seen> seen(kClients);
  auto closed = [&] {
    int n = 0;
    for (int i = 0; i < kClients; ++i) {
      Poll(clients_[i], &seen[i]);
      if (seen[i].closed) ++n;
    }
    return n;
  };
  // Only the requests held by workers or waiting for them stay unanswered.
  const int held = MiniServerThreadPool.attr.maxWorkers + MiniServerThreadPool.attr.maxPendingJobs;
  EXPECT_TRUE(WaitFor([&] { return closed() >= kClients - held; }));
  SetGate(true);
  EXPECT_TRUE(WaitFor([&] { return closed() == kClients; }));
  int ok = 0, busy = 0;
  for (const Seen &s : seen) {
    const int status = HttpStatusOf(s.bytes);
    if (status == 200) {
      ++ok;
    } else {
      EXPECT_EQ(503, status) << "answer: \"" << s.bytes << "\"";
      EXPECT_NE(std::string::npos, s.bytes.find("Retry-After: 1\r\n")) << s.bytes;
      ++busy;
    }
  }
  EXPECT_EQ(kClients, ok + busy);
  EXPECT_GT(busy, 0);
  EXPECT_GT(ok, 0);
  // Served normally afterwards.
  EXPECT_EQ(200, HttpStatusOf(ExchangeFrom("127.0.0.1", port_, request)));
}

// A request that does not arrive within the budget, head or body, gets 408.
TEST_F(HostileTest, StalledRequestsGet408) {
  MiniServerSetRequestTimeout(1);
  port_ = Start();
  MiniServerSetGenaHandler(GatedHandler);
  for (const char *stalled : {"", "GET /x HT", "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n",
                              "NOTIFY /e HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"}) {
    SCOPED_TRACE(stalled);
    const std::string answer = ExchangeFrom("127.0.0.1", port_, stalled);
    EXPECT_EQ(0u, answer.find("HTTP/1.1 408 Request Timeout\r\n")) << answer;
    EXPECT_NE(std::string::npos, answer.find("<h1>408 Request Timeout</h1>")) << answer;
  }
}

// Resident set of this process in kB, from /proc/self/status.
long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// A GET head of about size bytes after its Host line: distinct empty
// headers, or headers of that many with long values; finished when
// complete.
std::string ManyHeaderHead(size_t size, int headers, bool complete) {
  std::string head = "GET /many HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  char name[32];
  if (headers > 0) {
    const std::string value((size - head.size()) / headers - 14, 'v');
    for (int i = 0; i < headers; ++i) {
      snprintf(name, sizeof name, "X-%06d: ", i);
      head += name + value + "\r\n";
    }
  } else {
    for (int i = 0; head.size() + 14 < size; ++i) {
      snprintf(name, sizeof name, "X-%06d:\r\n", i);
      head += name;
    }
  }
  return complete ? head + "\r\n" : head;
}

// Heads of thousands of headers, never finished: each is refused with 400
// as soon as its headers pass the bound, from one peer or from eight.
TEST_F(HostileTest, HeadsOfThousandsOfHeadersAreRefused) {
  const std::string why = RaiseDescriptorLimit(4096);
  if (!why.empty()) GTEST_SKIP() << why;
  MiniServerSetRequestTimeout(300);
  port_ = Start();
  const std::string head = ManyHeaderHead(60000, 0, false);
  for (const int peers : {1, 8}) {
    SCOPED_TRACE("peers: " + std::to_string(peers));
    for (int i = 0; i < 200; ++i) {
      const std::string source = "127.0.0." + std::to_string(10 + i % peers);
      const int sock = ConnectFrom(source.c_str(), "127.0.0.1", port_);
      ASSERT_GE(sock, 0) << i;
      ASSERT_TRUE(SendAll(sock, head));
      clients_.push_back(sock);
    }
    for (int sock : clients_) {
      const std::string answer = ReadAll(sock);
      EXPECT_EQ(0u, answer.find("HTTP/1.1 400 Bad Request\r\n")) << answer.substr(0, 200);
    }
    for (int sock : clients_) close(sock);
    clients_.clear();
    ExpectProbesServed();
  }
}

// Unfinished heads within the header bound, with long values: what they
// hold counts against the intake's bound at what it costs (the connection
// that passes it gets 503), and once they are gone the process's memory
// returns to within a few MB of what it was.
TEST_F(HostileTest, HeldHeadsAreBoundedAndTheirMemoryGivenBack) {
  const std::string why = RaiseDescriptorLimit(4096);
  if (!why.empty()) GTEST_SKIP() << why;
  MiniServerSetRequestTimeout(300);
  port_ = Start();
  ExpectProbesServed();  // the pools and the loop at their working size
  const long before = ResidentKb();
  ASSERT_GT(before, 0);
  // 400 heads of 60 KB (90 headers): 24 MB of raw bytes, about twice that
  // parsed, beyond the 32 MiB the intake holds.
  const std::string head = ManyHeaderHead(60000, 90, false);
  for (int i = 0; i < 400; ++i) {
    const std::string source = "127.0.0." + std::to_string(10 + i % 8);
    const int sock = ConnectFrom(source.c_str(), "127.0.0.1", port_);
    ASSERT_GE(sock, 0) << i;
    ASSERT_TRUE(SendAll(sock, head));
    clients_.push_back(sock);
  }
  // Some are refused for the bytes they hold; none is closed silently.
  EXPECT_TRUE(WaitFor([&] { return CheckSlow() > 0; }));
  ExpectProbesServed();
  const long held = ResidentKb();
  for (int sock : clients_) close(sock);
  clients_.clear();
  std::printf("resident set %ld kB before, %ld kB while the heads were held\n", before, held);
#if !defined(KORVANE_TEST_SANITIZED)
  // Bounded while they are held: the 32 MiB and what the answers cost.
  EXPECT_LE(held, before + 64 * 1024) << "held " << held << " kB, before " << before << " kB";
  // Given back once they are gone (the loop sees the closes).
  EXPECT_TRUE(WaitFor([&] { return ResidentKb() <= before + 8 * 1024; }))
      << "resident set " << ResidentKb() << " kB after the heads went, " << before << " kB before, "
      << held << " kB while held";
#else
  (void)held;
#endif
  ExpectProbesServed();
}

// Finished heads of thousands of headers, again and again from four
// clients: each is answered 400 at once, and another peer is served
// meanwhile.
TEST_F(HostileTest, RepeatedHeadsOfThousandsOfHeadersLeaveOthersServed) {
  port_ = Start();
  const std::string head = ManyHeaderHead(60000, 0, true);
  std::atomic<int> refused{0};
  std::atomic<int> other{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&, t] {
      const std::string source = "127.0.0." + std::to_string(20 + t);
      for (int i = 0; i < 25; ++i) {
        const std::string answer = ExchangeFrom(source.c_str(), port_, head);
        if (answer.find("HTTP/1.1 400 Bad Request\r\n") == 0)
          ++refused;
        else
          ++other;
      }
    });
  }
  ExpectProbesServed();
  for (std::thread &t : senders) t.join();
  EXPECT_EQ(100, refused.load());
  EXPECT_EQ(0, other.load());
  ExpectProbesServed();
}

// The web server behind the loop, for the answers that depend on it.
class HostileWebTest : public HostileTest {
 protected:
  void SetUp() override {
    HostileTest::SetUp();
    if (IsSkipped()) return;
    char dir[] = "/tmp/korvane-hostile-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    root_ = dir;
    FILE *f = fopen((root_ + "/index.html").c_str(), "w");
    ASSERT_NE(nullptr, f);
    fputs("<p>hello</p>", f);
    fclose(f);
    ASSERT_EQ(UPNP_E_SUCCESS, WebServerInit());
    ASSERT_EQ(UPNP_E_SUCCESS, WebServerSetRootDir(root_.c_str()));
    MiniServerSetGetHandler(WebServerProcessRequest);
  }

  void TearDown() override {
    HostileTest::TearDown();
    WebServerDestroy();
    if (!root_.empty()) {
      unlink((root_ + "/index.html").c_str());
      rmdir(root_.c_str());
    }
  }

  std::string root_;
};

// Unknown major versions get 505; requests without a usable request line or
// version get a status line of version 1.1, never 0.0.
TEST_F(HostileWebTest, VersionsAndBrokenRequestLines) {
  port_ = Start();
  struct Case {
    const char *request;
    const char *status_line;
  };
  const Case cases[] = {
      {"GET /index.html HTTP/9.9\r\nHost: 127.0.0.1\r\n\r\n",
       "HTTP/1.1 505 HTTP Version Not Supported\r\n"},
      {"GET /index.html HTTP/2.0\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported\r\n"},
      {"GET /index.html HTTP/0.9\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported\r\n"},
      {"GET  HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET nopath\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET /missing\r\n", "HTTP/1.1 404 Not Found\r\n"},
      {"\x01\x02garbage\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET /index.html HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK\r\n"},
      {"GET /index.html HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\n"},
      {"GET /index.html HTTP/1.7\r\n\r\n", "HTTP/1.1 200 OK\r\n"},
  };
  for (const Case &c : cases) {
    const std::string answer = ExchangeFrom("127.0.0.1", port_, c.request);
    EXPECT_EQ(0u, answer.find(c.status_line)) << c.request << "\n" << answer;
  }
  // A simple GET that succeeds is answered with the body alone.
  EXPECT_EQ("<p>hello</p>", ExchangeFrom("127.0.0.1", port_, "GET /index.html\r\n"));
}

// HOST must name this server: its own address, a loopback address or
// localhost (or be absent); any other name, as a page reached through DNS
// rebinding sends, is refused with 403 before any handler sees it.
TEST_F(HostileWebTest, ForeignHostIsRefused) {
  // The server on an address of its own, beside loopback.
  int status = -1;
  korvane_test::RunShell("command -v ip", &status);
  if (status != 0) GTEST_SKIP() << "no \"ip\" program to give the server an address of its own";
  korvane_test::RunShell("ip addr add 10.77.0.1/24 dev lo", &status);
  ASSERT_EQ(0, status);
  snprintf(ServerIpAddress, sizeof ServerIpAddress, "%s", "10.77.0.1");
  port_ = Start();
  const std::string port = std::to_string(port_);
  struct Case {
    const char *host;  // null: no HOST header
    int status;
  };
  const Case cases[] = {
      {nullptr, 200},
      {"", 200},
      {"10.77.0.1", 200},
      {"10.77.0.1:1", 200},
      {"127.0.0.1", 200},
      {"127.1.2.3:80", 200},
      {"localhost", 200},
      {"LocalHost:8080", 200},
      {"[::1]", 200},
      {"[::1]:49152", 200},
      {"evil.example", 403},
      {"evil.example:49152", 403},
      {"10.77.0.2", 403},
      {"10.77.0.1.evil.example", 403},
      {"localhost.evil.example", 403},
      {"10.77.0.1:port", 403},
      {"10.77.0.1, evil.example", 403},
      {"[::2]", 403},
      {"[::1", 403},
      {"2130706433", 403},
  };
  for (const Case &c : cases) {
    std::string request = "GET /index.html HTTP/1.1\r\n";
    if (c.host != nullptr) request += std::string("Host: ") + c.host + "\r\n";
    request += "\r\n";
    const std::string answer = ExchangeFrom("10.77.0.1", port_, request, "10.77.0.1");
    EXPECT_EQ(c.status, HttpStatusOf(answer)) << (c.host ? c.host : "(no HOST)") << "\n" << answer;
    if (c.status == 403) {
      EXPECT_EQ(0u, answer.find("HTTP/1.1 403 Forbidden\r\n")) << answer;
    }
  }
  // The check is the server's, whatever the method: a SOAP call for a
  // foreign host never reaches the SOAP handler.
  MiniServerSetSoapHandler(GatedHandler);
  const std::string soap =
      "POST /control HTTP/1.1\r\nHost: evil.example\r\nSOAPACTION: \"urn:x#A\"\r\n"
      "Content-Length: 2\r\n\r\nab";
  EXPECT_EQ(403, HttpStatusOf(ExchangeFrom("10.77.0.1", port_, soap, "10.77.0.1")));
  // Served through curl, which sends HOST itself, by address and by name.
  if (access("/usr/bin/curl", X_OK) == 0) {
    const std::string out = korvane_test::RunShell(
        "/usr/bin/curl -s -o /dev/null -w '%{http_code}' "
        "http://10.77.0.1:" +
        port + "/index.html");
    EXPECT_EQ("200", out);
    const std::string foreign = korvane_test::RunShell(
        "/usr/bin/curl -s -o /dev/null -w '%{http_code}' --resolve evil.example:" + port +
        ":10.77.0.1 http://evil.example:" + port + "/index.html");
    EXPECT_EQ("403", foreign);
  }
}

}  // namespace

namespace {

// The black-hole attack of hostile.py in its short form, against the
// example BinaryLight: 2,000 subscriptions on 20 callback hosts whose
// callbacks accept and never read, beside one healthy subscriber, which must
// get its initial event and every event of a short run (hostile.py waits
// for each a generous minute; run.sh gives the long form and its figures).
TEST(HostileBlackHoles, AHealthySubscriberGetsEveryEventBesideTwoThousandBlackHoles) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  const std::string light = std::string(KORVANE_TEST_BINARY_DIR) + "/examples/binary_light";
  if (access(light.c_str(), X_OK) != 0) GTEST_SKIP() << light << " is not built";
  korvane_test::RaiseFileLimit(1 << 16);
  const std::string dir = ::testing::TempDir() + "hostile_blackhole";
  korvane_test::RunShell("rm -rf '" + dir + "' && mkdir -p '" + dir + "'");
  korvane_test::ChildProcess device;
  ASSERT_TRUE(device.Start(
      {light, "--ip", "127.0.0.1", "--web", korvane_test::SourcePath("examples/binary-light/web")},
      dir, dir + "/light.out"))
      << device.error();
  ASSERT_TRUE(korvane_test::WaitForFileText(dir + "/light.out", "registered"))
      << korvane_test::ReadFile(dir + "/light.out");
  const std::string out = korvane_test::ReadFile(dir + "/light.out");
  const size_t at = out.find("serving on 127.0.0.1:");
  ASSERT_NE(std::string::npos, at) << out;
  const int port = std::atoi(out.c_str() + at + std::strlen("serving on 127.0.0.1:"));
  ASSERT_GT(port, 0) << out;
  int status = -1;
  const std::string report = korvane_test::RunShell(
      std::string(korvane_test::kPython) + " '" +
          korvane_test::SourcePath("tests/hostile/hostile.py") + "' --port " +
          std::to_string(port) + " blackhole --holes 2000 --hosts 20 --events 3 --timeout 60 2>&1",
      &status);
  EXPECT_EQ(0, status) << report;
  EXPECT_NE(std::string::npos,
            report.find("outcome: subscribed 2000 of 2000 black holes; initial event received; "
                        "3 of 3 events\n"))
      << report;
  device.Stop();
}

}  // namespace
