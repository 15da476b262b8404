// The web server against clients that read their answers slowly or never,
// inside a private network namespace: twenty clients that never read a
// 20 MB file hold no worker (other peers are served meanwhile), a client
// that reads slowly but steadily gets the whole file, and a client that
// stops reading is cut after the idle time, for plain and virtual files.
// Outcomes only: every wait ends as soon as its outcome is there.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/http_head.h"
#include "common/private_network.h"
#include "genlib/net/http/web_send_loop.h"
#include "genlib/net/http/web_vdir.h"
#include "genlib/net/http/webserver.h"
#include "miniserver/server_harness.h"
#include "upnp.h"
#include "ydom.h"

namespace {

using korvane_test::ReadAll;
using korvane_test::SendAll;
using korvane_test::WaitFor;

constexpr size_t kBigSize = 20u * 1024u * 1024u;

char PatternByte(size_t i) { return static_cast<char>((i * 131u + i / 4093u) & 0xffu); }

std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = PatternByte(i);
  return s;
}

int ConnectFrom(const char *source, uint16_t port) {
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
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(sock, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
      connect(sock, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
    close(sock);
    return -1;
  }
  return sock;
}

std::string Get(const std::string &path) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

using korvane_test::HttpStatusOf;

// The body of an answer (after the blank line), empty without one.
std::string BodyOf(const std::string &answer) {
  const size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// A virtual file of kBigSize pattern bytes, and how often it was closed.
std::atomic<int> g_virtual_closes{0};
struct VirtualHandle {
  size_t position = 0;
};

int VGetInfo(const char *, WebFileInfo *info) {
  info->file_length = static_cast<int64_t>(kBigSize);
  info->last_modified = 0;
  info->is_directory = 0;
  info->is_readable = 1;
  info->content_type = ydomCloneDOMString("application/octet-stream");
  return 0;
}
UpnpWebFileHandle VOpen(const char *, int) { return new VirtualHandle; }
int VRead(UpnpWebFileHandle handle, char *buf, size_t len) {
  VirtualHandle *h = static_cast<VirtualHandle *>(handle);
  size_t n = 0;
  while (n < len && h->position < kBigSize) buf[n++] = PatternByte(h->position++);
  return static_cast<int>(n);
}
int VWrite(UpnpWebFileHandle, char *, size_t) { return -1; }
int VSeek(UpnpWebFileHandle, int64_t, int) { return 0; }
int VClose(UpnpWebFileHandle handle) {
  delete static_cast<VirtualHandle *>(handle);
  ++g_virtual_closes;
  return 0;
}

class SlowReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVANE_REQUIRE_PRIVATE_NETWORK();
    char dir[] = "/tmp/korvane-slow-reader-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    root_ = dir;
    big_ = Pattern(kBigSize);
    WriteFile("big.bin", big_);
    WriteFile("index.html", "<p>hello</p>");
    korvane_test::CreateServerPools();
    pools_ = true;
    ASSERT_EQ(UPNP_E_SUCCESS, WebServerInit());
    ASSERT_EQ(UPNP_E_SUCCESS, WebServerSetRootDir(root_.c_str()));
    ASSERT_EQ(UPNP_E_SUCCESS, VirtualDirAdd("media"));
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpVirtualDir_set_GetInfoCallback(VGetInfo));
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpVirtualDir_set_OpenCallback(VOpen));
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpVirtualDir_set_ReadCallback(VRead));
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpVirtualDir_set_WriteCallback(VWrite));
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpVirtualDir_set_SeekCallback(VSeek));
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpVirtualDir_set_CloseCallback(VClose));
    g_virtual_closes = 0;
    MiniServerSetGetHandler(WebServerProcessRequest);
    MiniServerSetSoapHandler(nullptr);
    MiniServerSetGenaHandler(nullptr);
  }

  void TearDown() override {
    for (int sock : clients_) close(sock);
    MiniServerStop();
    MiniServerSetRequestTimeout(0);
    MiniServerSetGetHandler(nullptr);
    WebServerDestroy();
    VirtualDirRemoveAll();
    if (pools_) korvane_test::DestroyServerPools();
    if (!root_.empty()) {
      unlink((root_ + "/big.bin").c_str());
      unlink((root_ + "/index.html").c_str());
      rmdir(root_.c_str());
    }
  }

  void WriteFile(const char *name, const std::string &content) {
    FILE *f = fopen((root_ + "/" + name).c_str(), "wb");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(content.size(), fwrite(content.data(), 1, content.size(), f));
    fclose(f);
  }

  // Starts the server with idle_seconds as the request budget and so as
  // the time a response may wait for room.
  void Start(int idle_seconds) {
    MiniServerSetRequestTimeout(idle_seconds);
    uint16_t v4 = 0, v6 = 0;
    ASSERT_EQ(UPNP_E_SUCCESS, MiniServerStart(&v4, &v6));
    port_ = v4;
  }

  // Sends a GET of path from source and leaves the answer unread.
  int Request(const std::string &source, const std::string &path) {
    const int sock = ConnectFrom(source.c_str(), port_);
    EXPECT_GE(sock, 0);
    if (sock < 0) return -1;
    EXPECT_TRUE(SendAll(sock, Get(path)));
    clients_.push_back(sock);
    return sock;
  }

  void ExpectProbesServed() {
    for (int i = 0; i < 5; ++i) {
      const int sock = ConnectFrom("127.0.0.200", port_);
      ASSERT_GE(sock, 0);
      SendAll(sock, Get("/index.html"));
      const std::string answer = ReadAll(sock, 30);
      close(sock);
      EXPECT_EQ(200, HttpStatusOf(answer)) << "probe " << i << ": " << answer.substr(0, 200);
      EXPECT_EQ("<p>hello</p>", BodyOf(answer));
    }
  }

  std::string root_;
  std::string big_;
  bool pools_ = false;
  uint16_t port_ = 0;
  std::vector<int> clients_;
};

// Twenty clients that ask for a 20 MB file and never read it hold no
// worker: their answers wait in the slow readers' loop while probes from
// another peer are answered.  Closing them releases everything they held.
TEST_F(SlowReaderTest, NonReadersOfALargeFileDoNotStopService) {
  Start(300);  // no answer is cut while the test runs
  for (int i = 0; i < 20; ++i) Request("127.0.0." + std::to_string(10 + i), "/big.bin");
  ASSERT_TRUE(WaitFor([] { return WebSendLoopCount() == 20; }))
      << "held by the loop: " << WebSendLoopCount();
  ExpectProbesServed();
  for (int sock : clients_) close(sock);
  clients_.clear();
  EXPECT_TRUE(WaitFor([] { return WebSendLoopCount() == 0; }))
      << "still held: " << WebSendLoopCount();
}

// A client that pauses until its answer is in the loop and then reads
// slowly but steadily, for longer in all than the idle time, gets every
// byte of the file.
TEST_F(SlowReaderTest, SteadySlowReaderGetsTheWholeFile) {
  Start(8);
  const int sock = Request("127.0.0.10", "/big.bin");
  ASSERT_GE(sock, 0);
  ASSERT_TRUE(WaitFor([] { return WebSendLoopAdopted() == 1; }));
  std::string answer;
  char buf[65536];
  // About 3 MB a second at most: over 6 s for the file.
  for (;;) {
    struct pollfd p = {sock, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 30000), 0) << "no byte for 30 s after " << answer.size();
    const ssize_t n = recv(sock, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(200, HttpStatusOf(answer));
  const std::string body = BodyOf(answer);
  EXPECT_EQ(kBigSize, body.size());
  EXPECT_TRUE(body == big_) << "the body differs from the file";
  EXPECT_TRUE(WaitFor([] { return WebSendLoopCount() == 0; }));
}

// A client that stops reading is cut once no byte could be sent for the
// idle time, by the loop that holds its answer: a plain file's, and a
// virtual file's (whose pieces are read and whose close callback runs on
// workers, never on the loop).  Each got less than its whole answer, and
// the server let go of the file.
TEST_F(SlowReaderTest, ReaderThatStopsIsCutAfterTheIdleTime) {
  Start(2);
  const int plain = Request("127.0.0.10", "/big.bin");
  const int virtual_file = Request("127.0.0.11", "/media/big.bin");
  ASSERT_GE(plain, 0);
  ASSERT_GE(virtual_file, 0);
  // One answer or both may be in the loop by the time this looks.
  ASSERT_TRUE(WaitFor([] { return WebSendLoopAdopted() >= 1; }));
  EXPECT_TRUE(WaitFor([] { return WebSendLoopCount() == 0; }));
  EXPECT_TRUE(WaitFor([] { return g_virtual_closes.load() == 1; }));
  for (int sock : {plain, virtual_file}) {
    const std::string answer = ReadAll(sock, 60);
    EXPECT_EQ(200, HttpStatusOf(answer));
    EXPECT_LT(BodyOf(answer).size(), kBigSize);
  }
  // The server still serves.
  ExpectProbesServed();
}

}  // namespace
