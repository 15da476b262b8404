// A device under peers that hold their connections open, inside a private
// network namespace: two hundred slow POST bodies into a virtual directory,
// two hundred slow readers of a virtual file and two hundred clients that
// never read their answer leave a probe GET, a SOAP action and a SUBSCRIBE
// answered, and UpnpFinish during them cuts them all and returns.  Uploads
// through the server's loop arrive whole and in order, by CONTENT-LENGTH and
// chunked; one that stalls is answered 503 after the request budget.
// Outcomes only: every wait ends as soon as its outcome is there, and the
// bounds allow for a loaded machine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/http_head.h"
#include "common/private_network.h"
#include "device_registration/registration_harness.h"
#include "genlib/miniserver/miniserver_internal.h"
#include "genlib/net/http/web_post.h"
#include "genlib/net/http/web_send_loop.h"
#include "miniserver/server_harness.h"
#include "upnp.h"
#include "ydom.h"

namespace held_peers {

using korvane_test::HttpStatusOf;
using korvane_test::ReadAll;
using korvane_test::SendAll;
using korvane_test::WaitFor;

constexpr int kHeld = 200;                 // connections of each kind
constexpr size_t kFileSize = 2u << 20;     // the file nobody reads
constexpr size_t kVirtualSize = 2u << 20;  // the virtual file read slowly
constexpr char kServiceType[] = "urn:schemas-upnp-org:service:SwitchPower:1";

char PatternByte(size_t i) { return static_cast<char>((i * 131u + i / 4093u) & 0xffu); }

// --- the virtual directory ---------------------------------------------------

// Reads give the pattern; writes are kept by file name, in order.
struct VirtualFile {
  bool writing = false;
  std::string name;
  size_t position = 0;
};
std::mutex g_files_mutex;
std::map<std::string, std::string> g_written;  // by name
std::map<std::string, int> g_closed;           // write handles closed, by name

int VGetInfo(const char *, WebFileInfo *info) {
  info->file_length = static_cast<int64_t>(kVirtualSize);
  info->last_modified = 0;
  info->is_directory = 0;
  info->is_readable = 1;
  info->content_type = ydomCloneDOMString("application/octet-stream");
  return 0;
}
UpnpWebFileHandle VOpen(const char *name, int mode) {
  auto *f = new VirtualFile;
  f->writing = mode != 0;
  f->name = name;
  if (f->writing) {
    std::lock_guard<std::mutex> lock(g_files_mutex);
    g_written[f->name].clear();
  }
  return f;
}
int VRead(UpnpWebFileHandle handle, char *buf, size_t len) {
  auto *f = static_cast<VirtualFile *>(handle);
  size_t n = 0;
  while (n < len && f->position < kVirtualSize) buf[n++] = PatternByte(f->position++);
  return static_cast<int>(n);
}
int VWrite(UpnpWebFileHandle handle, char *buf, size_t len) {
  auto *f = static_cast<VirtualFile *>(handle);
  std::lock_guard<std::mutex> lock(g_files_mutex);
  g_written[f->name].append(buf, len);
  return static_cast<int>(len);
}
int VSeek(UpnpWebFileHandle, int64_t, int) { return 0; }
int VClose(UpnpWebFileHandle handle) {
  auto *f = static_cast<VirtualFile *>(handle);
  if (f->writing) {
    std::lock_guard<std::mutex> lock(g_files_mutex);
    ++g_closed[f->name];
  }
  delete f;
  return 0;
}

std::string Written(const std::string &name) {
  std::lock_guard<std::mutex> lock(g_files_mutex);
  return g_written[name];
}
int Closed(const std::string &name) {
  std::lock_guard<std::mutex> lock(g_files_mutex);
  return g_closed[name];
}

int Answer(int type, void *event, void *) {
  if (type == UPNP_EV_ACTION_REQUEST) {
    auto *r = static_cast<ActionRequestRecord *>(event);
    r->ActionResult =
        UpnpMakeActionResponse(r->RequestedAction, kServiceType, 1, "ResultStatus", "1");
  }
  return 0;
}

// --- clients -----------------------------------------------------------------

// A connection from 127.0.0.<host> with a small receive buffer (a reader
// that does not read holds the server's bytes at once); -1 on failure.
int ConnectFrom(int host, uint16_t port) {
  const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return -1;
  const int small = 4096;
  setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  struct sockaddr_in local;
  memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(0x7f000000u | static_cast<uint32_t>(host));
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

std::string Exchange(int host, uint16_t port, const std::string &request) {
  const int sock = ConnectFrom(host, port);
  if (sock < 0) return std::string();
  SendAll(sock, request);
  std::string answer = ReadAll(sock, 60);
  close(sock);
  return answer;
}

std::string SoapAction(int port) {
  const std::string body =
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
      "<u:GetStatus xmlns:u=\"urn:schemas-upnp-org:service:SwitchPower:1\"/></s:Body>"
      "</s:Envelope>";
  return "POST /control HTTP/1.1\r\nHOST: 127.0.0.1:" + std::to_string(port) +
         "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n"
         "SOAPACTION: \"urn:schemas-upnp-org:service:SwitchPower:1#GetStatus\"\r\n"
         "CONTENT-LENGTH: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Subscribe(int port) {
  return "SUBSCRIBE /event HTTP/1.1\r\nHOST: 127.0.0.1:" + std::to_string(port) +
         "\r\nCALLBACK: <http://127.0.0.1:9/events>\r\nNT: upnp:event\r\n"
         "TIMEOUT: Second-300\r\n\r\n";
}

std::string Get(const std::string &path) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// True once the server has closed sock (end of stream or a reset), after
// whatever it still had to read.
bool ClosedByServer(int sock) {
  char buf[65536];
  for (;;) {
    const ssize_t n = recv(sock, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

class HeldPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVANE_REQUIRE_PRIVATE_NETWORK();
    // Send buffers of at most 64 KiB in this namespace: an answer of a
    // few megabytes then waits on the server's side for a reader.
    saved_wmem_ = ReadText(kWmem);
    if (saved_wmem_.empty() || !WriteText(kWmem, "4096 16384 65536"))
      GTEST_SKIP() << "cannot bound the send buffers (" << kWmem << ")";
    // Six hundred held connections take twelve hundred descriptors here
    // and six hundred in the server: the soft limit is raised for them.
    struct rlimit r;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &r));
    saved_ = r;
    const rlim_t want = 8192;
    if (r.rlim_cur < want) {
      r.rlim_cur = r.rlim_max == RLIM_INFINITY || r.rlim_max >= want ? want : r.rlim_max;
      setrlimit(RLIMIT_NOFILE, &r);
    }
    getrlimit(RLIMIT_NOFILE, &r);
    if (r.rlim_cur < 4096) GTEST_SKIP() << "the descriptor limit is below 4096";
    // Every held connection stays until the test lets it go: the budget of
    // a body and of an answer that makes no progress is longer than the
    // test.
    MiniServerSetRequestTimeout(600);
    lib_ = std::make_unique<devreg_test::Library>();
    ASSERT_TRUE(lib_->ok());
    lib_->WriteFile("index.html", "<p>hello</p>");
    std::string big(kFileSize, '\0');
    for (size_t i = 0; i < kFileSize; ++i) big[i] = PatternByte(i);
    lib_->WriteFile("big.bin", big);
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpSetWebServerRootDir(lib_->dir().c_str()));
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpAddVirtualDir("/media"));
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpVirtualDir_set_GetInfoCallback(VGetInfo));
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpVirtualDir_set_OpenCallback(VOpen));
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpVirtualDir_set_ReadCallback(VRead));
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpVirtualDir_set_WriteCallback(VWrite));
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpVirtualDir_set_SeekCallback(VSeek));
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpVirtualDir_set_CloseCallback(VClose));
    const std::string desc = devreg_test::Description();
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpRegisterRootDevice2(DESC_TYPE_BUFFER, desc.c_str(), 0, 1, Answer,
                                                      nullptr, &device_));
    port_ = static_cast<uint16_t>(lib_->port());
  }

  void TearDown() override {
    for (int sock : clients_) close(sock);
    if (lib_ != nullptr && lib_->ok()) UpnpSetMaxContentLength(16000);
    lib_.reset();
    MiniServerSetRequestTimeout(0);
    if (saved_.rlim_cur != 0) setrlimit(RLIMIT_NOFILE, &saved_);
    if (!saved_wmem_.empty()) WriteText(kWmem, saved_wmem_);
  }

  static constexpr const char *kWmem = "/proc/sys/net/ipv4/tcp_wmem";
  static std::string ReadText(const char *path) {
    FILE *f = fopen(path, "r");
    if (f == nullptr) return std::string();
    char line[128] = "";
    const bool ok = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    return ok ? std::string(line) : std::string();
  }
  static bool WriteText(const char *path, const std::string &text) {
    FILE *f = fopen(path, "w");
    if (f == nullptr) return false;
    const bool ok = fputs(text.c_str(), f) >= 0;
    return fclose(f) == 0 && ok;
  }

  // A connection from peer host that has sent request; kept open.
  int Hold(int host, const std::string &request) {
    const int sock = ConnectFrom(host, port_);
    EXPECT_GE(sock, 0) << "connection " << clients_.size();
    if (sock < 0) return -1;
    EXPECT_TRUE(SendAll(sock, request));
    clients_.push_back(sock);
    return sock;
  }

  void ExpectProbesAnswered(const char *when) {
    const std::string page = Exchange(250, port_, Get("/index.html"));
    EXPECT_EQ(200, HttpStatusOf(page)) << when << ": " << page.substr(0, 200);
    EXPECT_NE(std::string::npos, page.find("<p>hello</p>")) << when;
    const std::string action = Exchange(251, port_, SoapAction(port_));
    EXPECT_EQ(200, HttpStatusOf(action)) << when << ": " << action.substr(0, 200);
    EXPECT_NE(std::string::npos, action.find("ResultStatus")) << when;
    const std::string subscribed = Exchange(252, port_, Subscribe(port_));
    EXPECT_EQ(200, HttpStatusOf(subscribed)) << when << ": " << subscribed.substr(0, 200);
    EXPECT_NE(std::string::npos, subscribed.find("SID: uuid:")) << when;
  }

  struct rlimit saved_ {};
  std::string saved_wmem_;
  std::unique_ptr<devreg_test::Library> lib_;
  UpnpHandle device_ = -1;
  uint16_t port_ = 0;
  std::vector<int> clients_;
};

// The three kinds of held connections hold no worker: the probes are
// answered while all of them are open, and UpnpFinish cuts every one of
// them and returns.
TEST_F(HeldPeers, SlowUploadsSlowReadersAndNonReadersLeaveTheDeviceServed) {
  std::vector<int> uploads, readers, idle;
  // In groups, each taken by the loop before the next comes (a burst of
  // six hundred requests would find the workers' queue full: 503).
  constexpr int kGroup = 20;
  for (int i = 0; i < kHeld; i += kGroup) {
    for (int j = i; j < i + kGroup; ++j) {
      // An upload that announces a megabyte and sends ten bytes of it.
      uploads.push_back(
          Hold(2 + j % 60, "POST /media/up" + std::to_string(j) +
                               " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000\r\n"
                               "\r\n0123456789"));
      readers.push_back(Hold(70 + j % 60, Get("/media/big.bin")));
      idle.push_back(Hold(140 + j % 60, Get("/big.bin")));
    }
    const int want = i + kGroup;
    ASSERT_TRUE(WaitFor([want] { return WebPostUploadCount() == want; }, 120))
        << "uploads on the loop: " << WebPostUploadCount() << " of " << want;
    ASSERT_TRUE(WaitFor([want] { return WebSendLoopCount() == 2 * want; }, 120))
        << "answers on the loop: " << WebSendLoopCount() << " of " << 2 * want;
  }
  // The slow readers read a little.
  char buf[512];
  for (int sock : readers) {
    pollfd p{sock, POLLIN, 0};
    if (poll(&p, 1, 10000) > 0) {
      EXPECT_GT(recv(sock, buf, sizeof buf, 0), 0);
    }
  }
  ExpectProbesAnswered("while six hundred connections are held");
  for (int i = 0; i < kHeld; i += 37) {
    EXPECT_EQ("0123456789", Written("/media/up" + std::to_string(i))) << i;
  }

  std::promise<int> done;
  std::future<int> finished = done.get_future();
  std::thread finisher([this, &done] {
    lib_.reset();
    done.set_value(0);
  });
  const bool returned = finished.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "UpnpFinish has not returned";
  if (!returned) finisher.detach();
  if (returned) finisher.join();
  EXPECT_EQ(0, WebPostUploadCount());
  EXPECT_EQ(0, WebSendLoopCount());
  for (int i = 0; i < kHeld; i += 19) {
    EXPECT_EQ(1, Closed("/media/up" + std::to_string(i))) << i;
    EXPECT_TRUE(WaitFor([&] { return ClosedByServer(uploads[i]); }, 30)) << "upload " << i;
    EXPECT_TRUE(WaitFor([&] { return ClosedByServer(readers[i]); }, 30)) << "reader " << i;
    EXPECT_TRUE(WaitFor([&] { return ClosedByServer(idle[i]); }, 30)) << "non-reader " << i;
  }
}

// Bodies that the loop reads: delimited by CONTENT-LENGTH and sent in
// pieces, and chunked, arrive whole and in order and are answered 200.
TEST_F(HeldPeers, UploadsThroughTheLoopArriveWholeAndInOrder) {
  std::string body(300000, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = PatternByte(i * 7);
  struct Case {
    const char *name;
    bool chunked;
  } cases[] = {{"/media/by-length", false}, {"/media/chunked", true}};
  // Chunked bodies are bounded by the maximum content length.
  UpnpSetMaxContentLength(1u << 20);
  for (const Case &c : cases) {
    const int sock = ConnectFrom(20, port_);
    ASSERT_GE(sock, 0);
    std::string head = std::string("POST ") + c.name + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    head += c.chunked ? "Transfer-Encoding: chunked\r\n\r\n"
                      : "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    ASSERT_TRUE(SendAll(sock, head));
    // In pieces, with pauses: the loop reads each when it comes.
    for (size_t at = 0; at < body.size(); at += 70000) {
      const size_t n = std::min<size_t>(70000, body.size() - at);
      char line[32];
      snprintf(line, sizeof line, "%zx\r\n", n);
      const std::string piece =
          c.chunked ? std::string(line) + body.substr(at, n) + "\r\n" : body.substr(at, n);
      ASSERT_TRUE(SendAll(sock, piece));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (c.chunked) {
      ASSERT_TRUE(SendAll(sock, "0\r\n\r\n"));
    }
    const std::string answer = ReadAll(sock, 60);
    close(sock);
    EXPECT_EQ(200, HttpStatusOf(answer)) << c.name << ": " << answer.substr(0, 200);
    EXPECT_TRUE(Written(c.name) == body) << c.name << ": " << Written(c.name).size() << " bytes";
    EXPECT_EQ(1, Closed(c.name)) << c.name;
  }
}

// An upload that stops sending is answered 503 once the request budget is
// over, and its file is closed.
TEST_F(HeldPeers, StalledUploadIsAnswered503AfterTheBudget) {
  lib_.reset();
  MiniServerSetRequestTimeout(2);
  lib_ = std::make_unique<devreg_test::Library>();
  ASSERT_TRUE(lib_->ok());
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpAddVirtualDir("/media"));
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpVirtualDir_set_GetInfoCallback(VGetInfo));
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpVirtualDir_set_OpenCallback(VOpen));
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpVirtualDir_set_WriteCallback(VWrite));
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpVirtualDir_set_CloseCallback(VClose));
  port_ = static_cast<uint16_t>(lib_->port());
  const int sock = ConnectFrom(21, port_);
  ASSERT_GE(sock, 0);
  ASSERT_TRUE(SendAll(sock,
                      "POST /media/stalled HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n"
                      "\r\nabc"));
  const std::string answer = ReadAll(sock, 60);
  close(sock);
  EXPECT_EQ(503, HttpStatusOf(answer)) << answer.substr(0, 200);
  EXPECT_EQ("abc", Written("/media/stalled"));
  EXPECT_TRUE(WaitFor([] { return Closed("/media/stalled") == 1; }));
}

}  // namespace held_peers
