// The mini server on loopback, inside a private network namespace: port
// choice, start and stop, the stop socket, dispatch by method, the answers
// it gives itself, time-outs and silent connections.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/private_network.h"
#include "genlib/miniserver/miniserver_intake.h"
#include "genlib/miniserver/miniserver_internal.h"
#include "genlib/net/sock.h"
#include "miniserver/server_harness.h"
#include "ssdp/ssdp_server.h"
#include "upnp.h"

namespace {

using korvane_test::ConnectLoopback;
using korvane_test::Exchange;
using korvane_test::ReadAll;
using korvane_test::SendAll;
using korvane_test::WaitFor;

// Which handler slot served the last request, and whether the connection it
// got is close-on-exec.
std::atomic<int> g_last_slot{0};
std::atomic<int> g_conn_cloexec{-1};

enum Slot { kNone = 0, kGet = 1, kSoap = 2, kGena = 3 };

void Answer(SocketInfo *info, int slot) {
  g_last_slot.store(slot);
  const int flags = fcntl(info->socket, F_GETFD);
  g_conn_cloexec.store(flags >= 0 && (flags & FD_CLOEXEC) ? 1 : 0);
  static const char kReply[] =
      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  int timeout = 5;
  SocketWrite(info, kReply, sizeof kReply - 1, &timeout);
}

void GetHandler(HttpParser *, HttpMessage *, SocketInfo *info) { Answer(info, kGet); }
void SoapHandler(HttpParser *, HttpMessage *, SocketInfo *info) { Answer(info, kSoap); }
void GenaHandler(HttpParser *, HttpMessage *, SocketInfo *info) { Answer(info, kGena); }

class MiniServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVANE_REQUIRE_PRIVATE_NETWORK();
    korvane_test::CreateServerPools();
    pools_ = true;
    MiniServerSetGetHandler(nullptr);
    MiniServerSetSoapHandler(nullptr);
    MiniServerSetGenaHandler(nullptr);
    MiniServerSetRequestTimeout(0);
  }

  void TearDown() override {
    MiniServerStop();
    MiniServerSetLoopCount(0);
    MiniServerSetRequestTimeout(0);
    if (pools_) korvane_test::DestroyServerPools();
  }

  // Starts the server from port; the port bound.
  uint16_t Start(uint16_t port = 0) {
    uint16_t v4 = port, v6 = 1;
    EXPECT_EQ(UPNP_E_SUCCESS, MiniServerStart(&v4, &v6));
    EXPECT_EQ(0, v6);
    EXPECT_EQ(MSERV_RUNNING, MiniServerState());
    return v4;
  }

  // A socket bound to 127.0.0.1:port, keeping the port taken.
  static int TakePort(uint16_t port) {
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr));
    return sock;
  }

  bool pools_ = false;
};

TEST_F(MiniServerTest, LowPortsStartAt49152AndTakenPortsAreSkipped) {
  EXPECT_EQ(49152, Start(0));
  EXPECT_EQ(0, MiniServerStop());
  EXPECT_EQ(MSERV_IDLE, MiniServerState());
  EXPECT_EQ(49152, Start(80));
  EXPECT_EQ(0, MiniServerStop());

  const int taken = TakePort(49152);
  EXPECT_EQ(49153, Start(0));
  EXPECT_EQ(0, MiniServerStop());
  close(taken);

  const int high = TakePort(50000);
  EXPECT_EQ(50001, Start(50000));
  EXPECT_EQ(0, MiniServerStop());
  close(high);
  // A port above the first dynamic one that is free is used as asked.
  EXPECT_EQ(50000, Start(50000));
}

// Port 1900 held by a socket that allows no sharing: the start fails with
// the SSDP socket's code and closes what it had opened.
TEST_F(MiniServerTest, SsdpPortTakenFailsTheStartCleanly) {
  const int fds_before = korvane_test::CountProcEntries("fd");
  const int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(1900);
  ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr *>(&addr), sizeof addr));
  uint16_t v4 = 0, v6 = 0;
  EXPECT_EQ(UPNP_E_SOCKET_BIND, MiniServerStart(&v4, &v6));
  EXPECT_EQ(MSERV_IDLE, MiniServerState());
  EXPECT_EQ(-1, SsdpRequestSocketV4.load());
  close(holder);
  EXPECT_EQ(fds_before, korvane_test::CountProcEntries("fd"));
  // Nothing of the failed start is left: the same port is bound again.
  EXPECT_EQ(49152, Start(0));
}

// Without a local address no SSDP socket is made, and that is no failure.
TEST(SsdpOpenSockets, NothingWithoutAnAddress) {
  char saved[sizeof ServerIpAddress];
  memcpy(saved, ServerIpAddress, sizeof saved);
  ServerIpAddress[0] = '\0';
  MiniServerSockets record;
  memset(&record, 0x55, sizeof record);
  EXPECT_EQ(UPNP_E_SUCCESS, SsdpOpenSockets(&record));
  EXPECT_EQ(-1, record.ssdp_sock_v4);
  EXPECT_EQ(-1, record.ssdp_sock_v6);
  EXPECT_EQ(-1, record.ssdp_sock_v6_site);
  EXPECT_EQ(-1, record.ssdp_req_sock_v4);
  EXPECT_EQ(-1, record.ssdp_req_sock_v6);
  memcpy(ServerIpAddress, saved, sizeof saved);
}

TEST_F(MiniServerTest, SecondStartFailsAndStopWhenIdleReturns) {
  EXPECT_EQ(0, MiniServerStop());  // idle: returns at once
  const uint16_t port = Start();
  uint16_t again = 0, v6 = 0;
  EXPECT_EQ(UPNP_E_INTERNAL_ERROR, MiniServerStart(&again, &v6));
  EXPECT_EQ(0, again);  // untouched on failure
  EXPECT_EQ(MSERV_RUNNING, MiniServerState());
  // The first run still serves.
  MiniServerSetGetHandler(GetHandler);
  EXPECT_NE(std::string::npos,
            Exchange(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").find("200 OK"));
  EXPECT_EQ(0, MiniServerStop());
  EXPECT_EQ(MSERV_IDLE, MiniServerState());
  EXPECT_EQ(0, MiniServerStop());
}

TEST_F(MiniServerTest, ListeningAndAcceptedSocketsAreCloseOnExec) {
  const uint16_t port = Start();
  // Every socket the library holds now is close-on-exec.
  int sockets = 0;
  DIR *dir = opendir("/proc/self/fd");
  ASSERT_NE(nullptr, dir);
  while (struct dirent *e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = atoi(e->d_name);
    char target[64] = "";
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    if (readlink(link.c_str(), target, sizeof target - 1) <= 0) continue;
    if (strncmp(target, "socket:", 7) != 0) continue;
    ++sockets;
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "socket descriptor " << fd;
  }
  closedir(dir);
  EXPECT_GE(sockets, 4);  // listener, stop socket, SSDP socket, request socket

  MiniServerSetGetHandler(GetHandler);
  g_conn_cloexec.store(-1);
  EXPECT_NE(std::string::npos, Exchange(port, "GET / HTTP/1.1\r\n\r\n").find("200 OK"));
  EXPECT_EQ(1, g_conn_cloexec.load());
}

// The stop socket obeys only the library's own "ShutDown".
TEST_F(MiniServerTest, StopSocketIgnoresOtherTextsAndForeignSenders) {
  const uint16_t port = Start();
  MiniServerSetGetHandler(GetHandler);
  const uint16_t stop_port = MiniServerStopPort();
  ASSERT_NE(0, stop_port);

  // From the library's own sender, but without "ShutDown".
  ASSERT_EQ(0, MiniServerSendStopText("Hello"));
  // From another socket of this host: the plain text, and the text padded.
  const int spoof = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in to;
  memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons(stop_port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (const char *text : {"ShutDown", "xxShutDownxxxxxxxxxxxxxxx"})
    ASSERT_GT(sendto(spoof, text, strlen(text), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
              0);
  close(spoof);

  // Every pass of the loop that accepts a connection also reads one pending
  // stop datagram, so after four served connections all three datagrams
  // have been read, and a fifth connection is still served.
  for (int i = 0; i < 5; ++i) {
    g_last_slot.store(kNone);
    EXPECT_NE(std::string::npos, Exchange(port, "GET / HTTP/1.1\r\n\r\n").find("200 OK")) << i;
    EXPECT_EQ(kGet, g_last_slot.load());
  }
  EXPECT_EQ(MSERV_RUNNING, MiniServerState());

  // The library's own "ShutDown" stops it, also behind other text.
  ASSERT_EQ(0, MiniServerSendStopText(".ShutDown"));
  EXPECT_TRUE(WaitFor([] { return MiniServerState() == MSERV_IDLE; }));
  EXPECT_EQ(0, MiniServerStop());
  EXPECT_LT(ConnectLoopback(port), 0);
}

struct DispatchCase {
  const char *request;
  int slot;
};

TEST_F(MiniServerTest, DispatchesByMethod) {
  const uint16_t port = Start();
  MiniServerSetGetHandler(GetHandler);
  MiniServerSetSoapHandler(SoapHandler);
  MiniServerSetGenaHandler(GenaHandler);
  const DispatchCase cases[] = {
      {"GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", kGet},
      {"HEAD /a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", kGet},
      {"POST /a HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\nab", kGet},
      {"POST /c HTTP/1.1\r\nHost: 127.0.0.1\r\nSOAPACTION: \"urn:x#A\"\r\nContent-Length: "
       "2\r\n\r\nab",
       kSoap},
      {"M-POST /c HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\nab", kSoap},
      {"SUBSCRIBE /e HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", kGena},
      {"UNSUBSCRIBE /e HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", kGena},
      {"NOTIFY /e HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\nab", kGena},
  };
  for (const DispatchCase &c : cases) {
    g_last_slot.store(kNone);
    const std::string answer = Exchange(port, c.request);
    EXPECT_NE(std::string::npos, answer.find("200 OK")) << c.request << answer;
    EXPECT_EQ(c.slot, g_last_slot.load()) << c.request;
  }
  // M-SEARCH has no handler over TCP.
  g_last_slot.store(kNone);
  const std::string answer = Exchange(port, "M-SEARCH * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(0u, answer.find("HTTP/1.1 500 Internal Server Error\r\n")) << answer;
  EXPECT_EQ(kNone, g_last_slot.load());
}

// Requests whose slot is empty get 500 with the HTML status body, seen by a
// real HTTP client.
TEST_F(MiniServerTest, EmptySlotsAnswer500WithStatusBody) {
  if (access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "/usr/bin/curl is not installed";
  const uint16_t port = Start();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  const char *const kBody = "<html><body><h1>500 Internal Server Error</h1></body></html>";
  for (const char *method : {"SUBSCRIBE", "M-SEARCH", "GET"}) {
    const std::string out = korvane_test::RunCommand(
        std::string("/usr/bin/curl -s -i --max-time 60 -X ") + method + " " + url);
    EXPECT_EQ(0u, out.find("HTTP/1.1 500 Internal Server Error\r\n")) << method << "\n" << out;
    EXPECT_NE(std::string::npos, out.find("text/html")) << out;
    EXPECT_NE(std::string::npos, out.find(kBody)) << method << "\n" << out;
  }
  // HEAD by curl, and a plain POST by a raw socket (curl would wait for a
  // 100 Continue it never gets).
  const std::string head = korvane_test::RunCommand("/usr/bin/curl -s -I --max-time 60 " + url);
  EXPECT_EQ(0u, head.find("HTTP/1.1 500 Internal Server Error\r\n")) << head;
  const std::string post = Exchange(port, "POST /x HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_EQ(0u, post.find("HTTP/1.0 500 Internal Server Error\r\n")) << post;
}

TEST_F(MiniServerTest, SilentClientGets408AfterTheBudget) {
  MiniServerSetRequestTimeout(1);
  const uint16_t port = Start();
  const int sock = ConnectLoopback(port);
  ASSERT_GE(sock, 0);
  const std::string answer = ReadAll(sock);
  close(sock);
  EXPECT_EQ(0u, answer.find("HTTP/1.1 408 Request Timeout\r\n")) << answer;
  EXPECT_NE(std::string::npos, answer.find("<h1>408 Request Timeout</h1>")) << answer;

  // A client that stops half-way through its request line gets the same.
  const int half = ConnectLoopback(port);
  ASSERT_TRUE(SendAll(half, "GET /x HT"));
  const std::string partial = ReadAll(half);
  close(half);
  EXPECT_EQ(0u, partial.find("HTTP/1.1 408 Request Timeout\r\n")) << partial;

  // One that closes its side before its request is complete gets 400.
  const int cut = ConnectLoopback(port);
  ASSERT_TRUE(SendAll(cut, "GET /x HTTP/1.1\r\n"));
  shutdown(cut, SHUT_WR);
  const std::string cut_answer = ReadAll(cut);
  close(cut);
  EXPECT_EQ(0u, cut_answer.find("HTTP/1.1 400 Bad Request\r\n")) << cut_answer;
}

TEST_F(MiniServerTest, BodyOverTheContentLimitGets413) {
  const uint16_t port = Start();
  MiniServerSetGenaHandler(GenaHandler);
  g_last_slot.store(kNone);
  const size_t length = 16001;
  const std::string request =
      "NOTIFY /e HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(length) +
      "\r\n\r\n" + std::string(length, 'b');
  const std::string answer = Exchange(port, request);
  EXPECT_EQ(0u, answer.find("HTTP/1.1 413 Request Entity Too Large\r\n")) << answer;
  EXPECT_EQ(kNone, g_last_slot.load());
  // At the limit the handler gets it.
  const std::string fits =
      "NOTIFY /e HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 16000\r\n\r\n" +
      std::string(16000, 'b');
  EXPECT_NE(std::string::npos, Exchange(port, fits).find("200 OK"));
  EXPECT_EQ(kGena, g_last_slot.load());
}

// More silent connections than the pool has workers and queue places:
// they are held by the loop, none is closed, and requests are served
// meanwhile; once they go, the server goes on as before.
TEST_F(MiniServerTest, SilentConnectionsHoldNoWorker) {
  MiniServerSetRequestTimeout(300);  // none is due while the test runs
  const uint16_t port = Start();
  MiniServerSetGetHandler(GetHandler);
  constexpr int kClients = 200;
  std::vector<int> clients;
  for (int i = 0; i < kClients; ++i) {
    const int sock = ConnectLoopback(port);
    ASSERT_GE(sock, 0) << i;
    clients.push_back(sock);
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(std::string::npos, Exchange(port, "GET / HTTP/1.1\r\n\r\n").find("200 OK")) << i;
  }
  for (int sock : clients) {
    struct pollfd p = {sock, POLLIN, 0};
    EXPECT_EQ(0, poll(&p, 1, 0)) << "a silent connection was answered or closed";
  }
  for (int sock : clients) close(sock);
  EXPECT_NE(std::string::npos,
            Exchange(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").find("200 OK"));
  EXPECT_EQ(MSERV_RUNNING, MiniServerState());
}

// Concurrent requests are all served by the jobs that take them from the
// loop; once the burst is over those jobs give their workers back, and the
// next request is served by a new one.
TEST_F(MiniServerTest, BurstIsServedAndWorkersReturnAfterIt) {
  const uint16_t port = Start();
  MiniServerSetGetHandler(GetHandler);
  constexpr int kThreads = 16;
  constexpr int kEach = 25;
  std::atomic<int> served{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        if (Exchange(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").find("200 OK") !=
            std::string::npos)
          served.fetch_add(1);
      }
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(kThreads * kEach, served.load());
  ThreadPoolStats stats;
  EXPECT_TRUE(korvane_test::WaitFor([&] {
    ThreadPoolGetStats(&MiniServerThreadPool, &stats);
    return stats.workerThreads == 0;
  })) << stats.workerThreads
      << " workers still held after the burst";
  EXPECT_EQ(1, stats.persistentThreads);
  EXPECT_NE(std::string::npos,
            Exchange(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").find("200 OK"));
}

// A handler that holds its worker does not hold up the requests that come
// after it, also when a drain job was waiting idle for them.
std::atomic<bool> g_hold_first{false};
std::atomic<bool> g_release{false};
std::atomic<int> g_held{0};

void HoldingHandler(HttpParser *, HttpMessage *, SocketInfo *info) {
  if (g_hold_first.exchange(false)) {
    g_held.store(1);
    korvane_test::WaitFor([] { return g_release.load(); });
    g_held.store(2);  // let go (released, or the wait's bound passed)
  }
  Answer(info, kGet);
}

TEST_F(MiniServerTest, SlowHandlerDoesNotHoldUpTheNextRequests) {
  const uint16_t port = Start();
  MiniServerSetGetHandler(HoldingHandler);
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // A few requests first, so that drain jobs are there and waiting.
  for (int i = 0; i < 3; ++i) EXPECT_NE(std::string::npos, Exchange(port, request).find("200 OK"));
  g_release.store(false);
  g_held.store(0);
  g_hold_first.store(true);
  std::string held_answer;
  std::thread held([&] { held_answer = Exchange(port, request); });
  EXPECT_TRUE(korvane_test::WaitFor([] { return g_held.load() == 1; }));
  for (int i = 0; i < 5; ++i) {
    EXPECT_NE(std::string::npos, Exchange(port, request).find("200 OK")) << i;
  }
  EXPECT_EQ(1, g_held.load()) << "the others were served only after the slow handler let go";
  g_release.store(true);
  held.join();
  EXPECT_NE(std::string::npos, held_answer.find("200 OK"));
}

// With several loops, the requests of concurrent connections are read by
// every one of them (and by no loop beyond the count), all answered.
TEST_F(MiniServerTest, ConcurrentConnectionsAreReadByEveryLoop) {
  MiniServerSetGetHandler(GetHandler);
  for (const int loops : {1, 3}) {
    SCOPED_TRACE("loops: " + std::to_string(loops));
    MiniServerSetLoopCount(loops);
    const uint16_t port = Start();
    constexpr int kThreads = 8;
    constexpr int kEach = 15;
    std::atomic<int> served{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) {
          if (Exchange(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").find("200 OK") !=
              std::string::npos)
            served.fetch_add(1);
        }
      });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(kThreads * kEach, served.load());
    uint64_t read = 0;
    for (int i = 0; i < kMiniServerMaxLoops; ++i) {
      if (i < loops) {
        EXPECT_GT(MiniServerIntakeServed(i), 0u) << "loop " << i << " read no request";
      } else {
        EXPECT_EQ(0u, MiniServerIntakeServed(i)) << "loop " << i;
      }
      read += MiniServerIntakeServed(i);
    }
    EXPECT_EQ(static_cast<uint64_t>(kThreads * kEach), read);
    EXPECT_EQ(0, MiniServerStop());
  }
}

}  // namespace
