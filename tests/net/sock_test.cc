// Socket reads and writes under the time-out budget, over 127.0.0.1 TCP
// pairs.  Waits are kept to about a second; the exact drawing down of the
// budget is checked with a substituted clock instead of long sleeps.
#include "genlib/net/sock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "upnp.h"

namespace {

// A connected TCP pair on the loopback address; both ends closed on exit
// unless handed over.
class TcpPair {
 public:
  TcpPair() {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(listen(listener, 1), 0);
    socklen_t len = sizeof(addr);
    EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    local_ = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(connect(local_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    peer_ = accept(listener, nullptr, nullptr);
    EXPECT_GE(peer_, 0);
    close(listener);
  }
  ~TcpPair() {
    if (local_ >= 0) close(local_);
    if (peer_ >= 0) close(peer_);
  }
  TcpPair(const TcpPair &) = delete;
  TcpPair &operator=(const TcpPair &) = delete;

  int local() const { return local_; }
  int peer() const { return peer_; }
  void ClosePeer() {
    close(peer_);
    peer_ = -1;
  }
  // Closes the peer with a reset, so that sends fail at once.
  void ResetPeer() {
    linger l{1, 0};
    setsockopt(peer_, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    ClosePeer();
  }

 private:
  int local_ = -1;
  int peer_ = -1;
};

class SockTest : public ::testing::Test {
 protected:
  void SetUp() override { SocketInfoInit(&info_, pair_.local()); }
  void TearDown() override { SocketSetBudgetClock(nullptr); }

  TcpPair pair_;
  SocketInfo info_;
};

using Clock = std::chrono::steady_clock;

long long ElapsedMs(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

TEST(SocketInfoTest, InitZeroesAndKeepsPeer) {
  SocketInfo info;
  memset(&info, 0xAB, sizeof(info));
  EXPECT_EQ(SocketInfoInit(&info, 7), UPNP_E_SUCCESS);
  EXPECT_EQ(info.socket, 7);
  const auto *bytes = reinterpret_cast<const unsigned char *>(&info.peer_address);
  for (size_t i = 0; i < sizeof(info.peer_address); ++i) ASSERT_EQ(bytes[i], 0) << i;

  sockaddr_storage peer;
  memset(&peer, 0x5C, sizeof(peer));
  EXPECT_EQ(SocketInfoInitWithPeer(&info, 9, &peer), UPNP_E_SUCCESS);
  EXPECT_EQ(info.socket, 9);
  EXPECT_EQ(memcmp(&info.peer_address, &peer, sizeof(peer)), 0);
}

TEST_F(SockTest, UnlimitedBudgetBlocksUntilDataAndStaysZero) {
  std::thread sender([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(send(pair_.peer(), "late", 4, 0), 4);
  });
  char buf[16];
  int budget = 0;
  int n = SocketRead(&info_, buf, sizeof(buf), &budget);
  sender.join();
  ASSERT_EQ(n, 4);
  EXPECT_EQ(std::string(buf, 4), "late");
  EXPECT_EQ(budget, 0);
}

TEST_F(SockTest, SilentPeerTimesOut) {
  char buf[16];
  int budget = 1;
  auto start = Clock::now();
  EXPECT_EQ(SocketRead(&info_, buf, sizeof(buf), &budget), UPNP_E_TIMEDOUT);
  EXPECT_GE(ElapsedMs(start), 900) << "the wait lasts the whole budget";
  EXPECT_EQ(budget, 1) << "a call that timed out leaves the budget as it was";
}

TEST_F(SockTest, NegativeBudgetTimesOutWithoutTouchingTheSocket) {
  ASSERT_EQ(send(pair_.peer(), "data", 4, 0), 4);
  char buf[16];
  int budget = -1;
  EXPECT_EQ(SocketRead(&info_, buf, sizeof(buf), &budget), UPNP_E_TIMEDOUT);
  EXPECT_EQ(SocketWrite(&info_, "x", 1, &budget), UPNP_E_TIMEDOUT);
  EXPECT_EQ(budget, -1);
  // Even an invalid socket is not looked at.
  SocketInfo closed;
  SocketInfoInit(&closed, -1);
  EXPECT_EQ(SocketRead(&closed, buf, sizeof(buf), &budget), UPNP_E_TIMEDOUT);
  // The data is still there to read.
  budget = 0;
  EXPECT_EQ(SocketRead(&info_, buf, sizeof(buf), &budget), 4);
}

// Clock substitute: each reading advances by the configured step.
std::atomic<long long> g_fake_now{1000};
std::atomic<long long> g_fake_step{0};
long long FakeSeconds() { return g_fake_now.fetch_add(g_fake_step.load()); }

TEST_F(SockTest, BudgetIsDrawnDownByWholeSecondsElapsed) {
  struct Case {
    int budget;
    long long seconds_taken;
    int want;
  };
  const Case cases[] = {
      {5, 3, 2},               // data after 3 s leaves 2 of 5
      {5, 0, 5},               // a quick call costs nothing
      {5, 4, 1},  {2, 3, -1},  // overdrawn: expired
      {3, 3, -1},              // used up exactly: expired, not unlimited
      {1, 1, -1}, {0, 7, 0},   // unlimited stays unlimited
  };
  SocketSetBudgetClock(FakeSeconds);
  char buf[16];
  for (const Case &c : cases) {
    g_fake_step = c.seconds_taken;
    ASSERT_EQ(send(pair_.peer(), "ab", 2, 0), 2);
    int budget = c.budget;
    ASSERT_EQ(SocketRead(&info_, buf, 2, &budget), 2);
    EXPECT_EQ(budget, c.want) << "read: budget " << c.budget << ", took " << c.seconds_taken;

    budget = c.budget;
    ASSERT_EQ(SocketWrite(&info_, "cd", 2, &budget), 2);
    EXPECT_EQ(budget, c.want) << "write: budget " << c.budget << ", took " << c.seconds_taken;
    ASSERT_EQ(recv(pair_.peer(), buf, 2, MSG_WAITALL), 2);
  }
}

TEST_F(SockTest, UsedUpBudgetMakesTheNextCallTimeOutAtOnce) {
  SocketSetBudgetClock(FakeSeconds);
  g_fake_step = 2;
  ASSERT_EQ(send(pair_.peer(), "abcd", 4, 0), 4);
  char buf[2];
  int budget = 2;
  ASSERT_EQ(SocketRead(&info_, buf, 2, &budget), 2);
  ASSERT_LT(budget, 0);
  // The rest of the data is waiting, but the exchange is out of time.
  EXPECT_EQ(SocketRead(&info_, buf, 2, &budget), UPNP_E_TIMEDOUT);
}

TEST_F(SockTest, RealClockDrawsDownAcrossAChain) {
  // Two reads on one budget, the second answered after about a second: the
  // chain is charged at least that second, and never ends on 0.  The budget
  // is far above the wait, so a loaded machine cannot run it out.
  std::thread sender([this] {
    ASSERT_EQ(send(pair_.peer(), "a", 1, 0), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_EQ(send(pair_.peer(), "b", 1, 0), 1);
  });
  char buf[4];
  int budget = 10;
  int first = SocketRead(&info_, buf, 1, &budget);
  int second = SocketRead(&info_, buf, 1, &budget);
  sender.join();
  ASSERT_EQ(first, 1);
  ASSERT_EQ(second, 1);
  EXPECT_LE(budget, 9);
  EXPECT_NE(budget, 0);
}

TEST_F(SockTest, PeerCloseReadsZero) {
  pair_.ClosePeer();
  char buf[16];
  int budget = 1;
  EXPECT_EQ(SocketRead(&info_, buf, sizeof(buf), &budget), 0);
}

TEST_F(SockTest, ReadOnClosedSocketIsAnError) {
  SocketInfo closed;
  SocketInfoInit(&closed, -1);
  char buf[4];
  int budget = 1;
  EXPECT_EQ(SocketRead(&closed, buf, sizeof(buf), &budget), UPNP_E_SOCKET_ERROR);
  EXPECT_EQ(SocketWrite(&closed, "x", 1, &budget), UPNP_E_SOCKET_ERROR);
}

TEST_F(SockTest, WriteToClosedPeerFailsWithoutSigpipe) {
  // Without MSG_NOSIGNAL the default SIGPIPE action would end this process.
  pair_.ResetPeer();
  std::string chunk(4096, 'z');
  int result = 0;
  for (int i = 0; i < 100 && result >= 0; ++i) {
    int budget = 1;
    result = SocketWrite(&info_, chunk.data(), chunk.size(), &budget);
  }
  EXPECT_EQ(result, -1);
}

TEST_F(SockTest, LargeWriteReachesASlowReader) {
  // Far more than the socket buffers hold: the writer must wait for room.
  std::string data(16 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 9));
  std::string received;
  std::thread reader([&] {
    char buf[65536];
    while (received.size() < data.size()) {
      ssize_t n = recv(pair_.peer(), buf, sizeof(buf), 0);
      if (n <= 0) break;
      received.append(buf, static_cast<size_t>(n));
    }
  });
  int budget = 30;
  int n = SocketWrite(&info_, data.data(), data.size(), &budget);
  reader.join();
  EXPECT_EQ(n, static_cast<int>(data.size()));
  EXPECT_TRUE(received == data);
  EXPECT_GT(budget, 0);
}

TEST_F(SockTest, WriteToAPeerThatNeverReadsTimesOut) {
  int small = 4096;
  setsockopt(pair_.local(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  setsockopt(pair_.peer(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  std::string data(8 << 20, 'w');
  int budget = 1;
  auto start = Clock::now();
  EXPECT_EQ(SocketWrite(&info_, data.data(), data.size(), &budget), UPNP_E_TIMEDOUT);
  EXPECT_GE(ElapsedMs(start), 900);
}

TEST_F(SockTest, CloseShutsDownAndForgetsTheSocket) {
  EXPECT_EQ(SocketInfoClose(&info_, SHUT_RDWR), UPNP_E_SUCCESS);
  EXPECT_EQ(info_.socket, -1);
  EXPECT_EQ(SocketInfoClose(&info_, SHUT_RDWR), UPNP_E_SUCCESS) << "closing twice is harmless";
  // The peer sees the end of the stream.
  char buf[4];
  EXPECT_EQ(recv(pair_.peer(), buf, sizeof(buf), 0), 0);
}

TEST(SocketCloseTest, FailingCloseIsReportedAndForgotten) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  close(fd);  // the number is now unused: shutdown and close both fail
  SocketInfo info;
  SocketInfoInit(&info, fd);
  EXPECT_EQ(SocketInfoClose(&info, SHUT_RDWR), UPNP_E_SOCKET_ERROR);
  EXPECT_EQ(info.socket, -1);
}

TEST(SocketNonBlockingTest, SwitchesMode) {
  TcpPair pair;
  EXPECT_EQ(SocketSetNonBlocking(pair.local()), 0);
  char buf[4];
  EXPECT_EQ(recv(pair.local(), buf, sizeof(buf), 0), -1);
  EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
  // Reads under a budget still wait for data on a non-blocking socket.
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    send(pair.peer(), "ok", 2, 0);
  });
  SocketInfo info;
  SocketInfoInit(&info, pair.local());
  int budget = 0;
  int n = SocketRead(&info, buf, sizeof(buf), &budget);
  sender.join();
  EXPECT_EQ(n, 2);
  EXPECT_EQ(SocketSetNonBlocking(-1), -1);
}

}  // namespace
