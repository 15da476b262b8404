// Integration tests of the web server, with curl as the HTTP client: files
// below the web root, index.html, the alias, virtual directories with
// uploads, HEAD, ranges, chunked responses, error statuses and path
// traversal attempts.
//
// Each test runs against the request handler in two ways: behind a small
// accept loop of the test's own on 127.0.0.1 ("Direct"), and through the
// whole stack started with UpnpInit inside a private network namespace
// ("Stack").
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/private_network.h"
#include "genlib/miniserver/miniserver_internal.h"
#include "genlib/net/http/httpreadwrite.h"
#include "genlib/net/http/web_alias.h"
#include "genlib/net/http/webserver.h"
#include "upnp.h"
#include "web_harness.h"
#include "ydom.h"

namespace {

using webtest::Curl;
using webtest::CurlResult;

// ---- In-memory virtual files ------------------------------------------------

struct VirtualFs {
  std::mutex mutex;
  std::map<std::string, std::string> files;    // readable files by request name
  std::map<std::string, std::string> uploads;  // bytes POSTed, by name
  std::vector<std::string> info_names;         // names GetInfo was asked about
  int opens = 0;
  int closes = 0;
};
VirtualFs *g_vfs = nullptr;

// The server closes a file once its last byte is out (or the last byte of an
// upload is in), so the client may be done first: waits, within a generous
// bound, until every opened file was closed.  False when one stays open.
bool EveryVirtualFileClosed() {
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard<std::mutex> lock(g_vfs->mutex);
      if (g_vfs->opens == g_vfs->closes) return true;
    }
    usleep(10000);
  }
  return false;
}

struct VirtualFile {
  std::string name;
  std::string data;
  size_t pos = 0;
  bool writing = false;
};

int VfsGetInfo(const char *name, WebFileInfo *info) {
  std::lock_guard<std::mutex> lock(g_vfs->mutex);
  g_vfs->info_names.push_back(name);
  const std::string n = name;
  if (n == "/media/locked.txt") {
    info->file_length = 3;
    info->is_readable = 0;
    info->content_type = ydomCloneDOMString("text/plain");
    return 0;
  }
  if (n == "/media/dir") {
    info->is_directory = 1;
    info->is_readable = 1;
    return 0;
  }
  auto it = g_vfs->files.find(n);
  if (it == g_vfs->files.end()) return -1;
  const bool stream = n.find("stream") != std::string::npos;
  info->file_length = stream ? HTTP_LENGTH_CHUNKED : static_cast<int64_t>(it->second.size());
  info->last_modified = 0;
  info->is_directory = 0;
  info->is_readable = 1;
  // "untyped" files leave the type to the server.
  info->content_type =
      n.find("untyped") != std::string::npos ? nullptr : ydomCloneDOMString("audio/mpeg");
  return 0;
}

UpnpWebFileHandle VfsOpen(const char *name, int mode) {
  std::lock_guard<std::mutex> lock(g_vfs->mutex);
  auto *f = new VirtualFile;
  f->name = name;
  f->writing = mode == 1;
  if (!f->writing) {
    auto it = g_vfs->files.find(name);
    if (it == g_vfs->files.end()) {
      delete f;
      return nullptr;
    }
    f->data = it->second;
  }
  ++g_vfs->opens;
  return f;
}

int VfsRead(UpnpWebFileHandle h, char *buf, size_t count) {
  auto *f = static_cast<VirtualFile *>(h);
  const size_t n = std::min(count, f->data.size() - std::min(f->pos, f->data.size()));
  memcpy(buf, f->data.data() + f->pos, n);
  f->pos += n;
  return static_cast<int>(n);
}

int VfsWrite(UpnpWebFileHandle h, char *buf, size_t count) {
  auto *f = static_cast<VirtualFile *>(h);
  f->data.append(buf, count);
  return static_cast<int>(count);
}

int VfsSeek(UpnpWebFileHandle h, int64_t offset, int origin) {
  auto *f = static_cast<VirtualFile *>(h);
  if (origin != SEEK_CUR && origin != SEEK_SET) return -1;
  f->pos += static_cast<size_t>(offset);
  return 0;
}

int VfsClose(UpnpWebFileHandle h) {
  auto *f = static_cast<VirtualFile *>(h);
  std::lock_guard<std::mutex> lock(g_vfs->mutex);
  if (f->writing) g_vfs->uploads[f->name] = f->data;
  ++g_vfs->closes;
  delete f;
  return 0;
}

// ---- Fixture ------------------------------------------------------------------

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

const char kDescription[] = "<?xml version=\"1.0\"?>\r\n<root><device/></root>\r\n";

enum class Mode { kDirect, kStack };

class WebHttp : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    if (!webtest::HaveCurl()) GTEST_SKIP() << "curl is not installed (apt-get install -y curl)";
    if (GetParam() == Mode::kStack) KORVANE_REQUIRE_PRIVATE_NETWORK();
    ASSERT_FALSE(tree_.base().empty());
    root_ = tree_.base() + "/root";
    doc_ = Pattern(1000);
    tree_.WriteFile("root/doc.txt", doc_);
    tree_.WriteFile("root/dir/index.html", "<html>index</html>");
    tree_.MakeDir("root/emptydir");
    tree_.WriteFile("root/big.bin", Pattern(300000));
    tree_.WriteFile("outside.txt", "SECRET-OUTSIDE");
    tree_.Symlink(tree_.base() + "/outside.txt", "root/link-out");
    tree_.Symlink(tree_.base(), "root/dir/up");
    tree_.Symlink(root_ + "/doc.txt", "root/link-in.txt");

    vfs_.reset(new VirtualFs);
    g_vfs = vfs_.get();
    g_vfs->files["/media/song.mp3"] = Pattern(5000);
    g_vfs->files["/media/stream.mp3"] = Pattern(70000);
    g_vfs->files["/media/untyped.txt"] = "plain words";
    g_vfs->files["/media/dir/index.html"] = "virtual index";

    VirtualDirCallbacks cb = {VfsGetInfo, VfsOpen, VfsRead, VfsWrite, VfsSeek, VfsClose};
    if (GetParam() == Mode::kDirect) {
      ASSERT_EQ(UPNP_E_SUCCESS, WebServerInit());
      ASSERT_EQ(UPNP_E_SUCCESS, WebServerSetRootDir((root_ + "/").c_str()));
      ASSERT_EQ(UPNP_E_SUCCESS, VirtualDirAdd("media"));
      // The exported setters need no initialisation.
      ASSERT_EQ(UPNP_E_SUCCESS, UpnpVirtualDir_set_GetInfoCallback(cb.get_info));
      ASSERT_EQ(UPNP_E_SUCCESS, UpnpVirtualDir_set_OpenCallback(cb.open));
      ASSERT_EQ(UPNP_E_SUCCESS, UpnpVirtualDir_set_ReadCallback(cb.read));
      ASSERT_EQ(UPNP_E_SUCCESS, UpnpVirtualDir_set_WriteCallback(cb.write));
      ASSERT_EQ(UPNP_E_SUCCESS, UpnpVirtualDir_set_SeekCallback(cb.seek));
      ASSERT_EQ(UPNP_E_SUCCESS, UpnpVirtualDir_set_CloseCallback(cb.close));
      server_.reset(new webtest::DirectServer);
      ASSERT_TRUE(server_->Start());
      port_ = server_->port();
    } else {
      ASSERT_EQ(UPNP_E_SUCCESS, UpnpInit("127.0.0.1", 0));
      initialised_ = true;
      ASSERT_EQ(1, UpnpIsWebserverEnabled());
      ASSERT_EQ(UPNP_E_SUCCESS, UpnpSetWebServerRootDir((root_ + "/").c_str()));
      ASSERT_EQ(UPNP_E_SUCCESS, UpnpAddVirtualDir("media"));
      ASSERT_EQ(UPNP_E_SUCCESS, UpnpSetVirtualDirCallbacks(&cb));
      port_ = UpnpGetServerPort();
      ASSERT_GT(port_, 0);
    }
    char *block = static_cast<char *>(malloc(sizeof(kDescription) - 1));
    memcpy(block, kDescription, sizeof(kDescription) - 1);
    ASSERT_EQ(UPNP_E_SUCCESS,
              WebServerSetAlias("description.xml", block, sizeof(kDescription) - 1, 86400));
  }

  void TearDown() override {
    server_.reset();
    if (initialised_) {
      UpnpFinish();
    } else {
      WebServerSetAlias(nullptr, nullptr, 0, 0);
      VirtualDirRemoveAll();
      WebServerDestroy();
    }
    g_vfs = nullptr;
  }

  CurlResult Get(const std::string &path, const std::vector<std::string> &args = {}) {
    return Curl(port_, path, args);
  }

  webtest::TempTree tree_;
  std::string root_;
  std::string doc_;
  std::unique_ptr<VirtualFs> vfs_;
  std::unique_ptr<webtest::DirectServer> server_;
  bool initialised_ = false;
  int port_ = 0;
};

TEST_P(WebHttp, ServesFilesWithTheirHeaders) {
  CurlResult r = Get("/doc.txt");
  ASSERT_EQ(0, r.exit_code);
  EXPECT_EQ(200, r.status);
  EXPECT_EQ(doc_, r.body);
  EXPECT_EQ("text/plain", r.Header("CONTENT-TYPE"));
  EXPECT_EQ("1000", r.Header("CONTENT-LENGTH"));
  EXPECT_EQ("bytes", r.Header("Accept-Ranges"));
  EXPECT_EQ("tidewell", r.Header("X-User-Agent"));
  EXPECT_EQ("close", r.Header("CONNECTION"));
  EXPECT_TRUE(r.HasHeader("DATE"));
  EXPECT_TRUE(r.HasHeader("LAST-MODIFIED"));
  EXPECT_TRUE(r.HasHeader("SERVER"));

  // A larger file goes out whole; a link that stays inside the root is served.
  r = Get("/big.bin");
  EXPECT_EQ(200, r.status);
  EXPECT_EQ(Pattern(300000), r.body);
  r = Get("/link-in.txt");
  EXPECT_EQ(200, r.status);
  EXPECT_EQ(doc_, r.body);

  // HTTP/1.0 gets a 1.0 answer without CONNECTION.
  r = Get("/doc.txt", {"--http1.0"});
  EXPECT_EQ(200, r.status);
  EXPECT_EQ(0u, r.headers.rfind("HTTP/1.0 200 OK\r\n", 0));
  EXPECT_FALSE(r.HasHeader("CONNECTION"));
}

TEST_P(WebHttp, DirectoriesServeTheirIndex) {
  for (const char *path : {"/dir", "/dir/", "/dir//"}) {
    CurlResult r = Get(path);
    EXPECT_EQ(200, r.status) << path;
    EXPECT_EQ("<html>index</html>", r.body) << path;
    EXPECT_EQ("text/html", r.Header("CONTENT-TYPE"));
  }
  EXPECT_EQ(404, Get("/emptydir").status);
  EXPECT_EQ(404, Get("/emptydir/").status);
  EXPECT_EQ(404, Get("/missing.txt").status);
  // The root itself has no index.html.
  EXPECT_EQ(404, Get("/").status);
}

TEST_P(WebHttp, ErrorResponsesCarryTheHtmlBody) {
  CurlResult r = Get("/missing.txt");
  EXPECT_EQ(404, r.status);
  EXPECT_EQ("<html><body><h1>404 Not Found</h1></body></html>", r.body);
  EXPECT_EQ("48", r.Header("CONTENT-LENGTH"));
  EXPECT_EQ("text/html", r.Header("CONTENT-TYPE"));
}

TEST_P(WebHttp, HeadSendsTheSameHeadersWithoutBody) {
  CurlResult get = Get("/doc.txt");
  CurlResult head = Get("/doc.txt", {"-I"});
  EXPECT_EQ(200, head.status);
  EXPECT_EQ("1000", head.Header("CONTENT-LENGTH"));
  EXPECT_EQ(get.Header("CONTENT-TYPE"), head.Header("CONTENT-TYPE"));
  EXPECT_EQ(get.Header("LAST-MODIFIED"), head.Header("LAST-MODIFIED"));
  // No body bytes follow the header block on the wire.
  const std::string raw =
      webtest::RawExchange(port_, "HEAD /doc.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_NE(std::string::npos, raw.find("\r\n\r\n"));
  EXPECT_EQ(raw.size(), raw.find("\r\n\r\n") + 4);
}

TEST_P(WebHttp, ByteRanges) {
  struct {
    const char *range;
    int status;
    size_t offset;
    size_t size;
    const char *content_range;
  } cases[] = {
      {"bytes=0-99", 206, 0, 100, "bytes 0-99/1000"},
      {"bytes=-100", 206, 900, 100, "bytes 900-999/1000"},
      {"bytes=900-", 206, 900, 100, "bytes 900-999/1000"},
      {"bytes=10-19,50-60", 206, 10, 10, "bytes 10-19/1000"},
      {"bytes=1000-", 416, 0, 0, nullptr},
      {"bytes=5", 416, 0, 0, nullptr},
      {"lines=0-5", 400, 0, 0, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.range);
    CurlResult r = Get("/doc.txt", {"-H", std::string("Range: ") + c.range});
    EXPECT_EQ(c.status, r.status);
    if (c.status == 206) {
      EXPECT_EQ(doc_.substr(c.offset, c.size), r.body);
      EXPECT_EQ(std::to_string(c.size), r.Header("CONTENT-LENGTH"));
      EXPECT_EQ(c.content_range, r.Header("CONTENT-RANGE"));
    }
  }
  // A range of a virtual file seeks through the callbacks.
  CurlResult r = Get("/media/song.mp3", {"-r", "4990-"});
  EXPECT_EQ(206, r.status);
  EXPECT_EQ(Pattern(5000).substr(4990), r.body);
}

TEST_P(WebHttp, TeAsksForAChunkedResponse) {
  CurlResult r = Get("/doc.txt", {"-H", "TE: trailers", "--raw"});
  EXPECT_EQ(200, r.status);
  EXPECT_EQ("chunked", r.Header("TRANSFER-ENCODING"));
  EXPECT_FALSE(r.HasHeader("CONTENT-LENGTH"));
  EXPECT_EQ("3e8\r\n" + doc_ + "\r\n0\r\n\r\n", r.body);
  // Decoded by curl, the body is the file.
  r = Get("/doc.txt", {"-H", "TE: gzip"});
  EXPECT_EQ(doc_, r.body);
}

TEST_P(WebHttp, AliasServesThePublishedDocument) {
  CurlResult r = Get("/description.xml");
  EXPECT_EQ(200, r.status);
  EXPECT_EQ(kDescription, r.body);
  EXPECT_EQ("text/xml", r.Header("CONTENT-TYPE"));
  EXPECT_EQ(std::to_string(sizeof(kDescription) - 1), r.Header("CONTENT-LENGTH"));
  EXPECT_EQ("bytes", r.Header("Accept-Ranges"));
  EXPECT_EQ("Fri, 02 Jan 1970 00:00:00 GMT", r.Header("LAST-MODIFIED"));
  EXPECT_EQ("tidewell", r.Header("X-User-Agent"));
  EXPECT_TRUE(r.HasHeader("DATE"));
  EXPECT_TRUE(r.HasHeader("SERVER"));

  // Ranges and chunking of the alias follow the header block.
  r = Get("/description.xml", {"-r", "0-4"});
  EXPECT_EQ(206, r.status);
  EXPECT_EQ("<?xml", r.body);
  r = Get("/description.xml", {"-H", "TE: trailers", "--raw"});
  EXPECT_EQ("chunked", r.Header("TRANSFER-ENCODING"));
  char size_line[16];
  snprintf(size_line, sizeof(size_line), "%zx\r\n", sizeof(kDescription) - 1);
  EXPECT_EQ(size_line + std::string(kDescription) + "\r\n0\r\n\r\n", r.body);
  EXPECT_EQ(200, Get("/description.xml", {"-I"}).status);

  // Replaced: the old path is gone, the new one served.
  char *block = static_cast<char *>(malloc(4));
  memcpy(block, "<a/>", 4);
  ASSERT_EQ(UPNP_E_SUCCESS, WebServerSetAlias("/other.xml", block, 4, 0));
  EXPECT_EQ(404, Get("/description.xml").status);
  EXPECT_EQ("<a/>", Get("/other.xml").body);
}

TEST_P(WebHttp, VirtualFilesThroughTheCallbacks) {
  CurlResult r = Get("/media/song.mp3");
  EXPECT_EQ(200, r.status);
  EXPECT_EQ(Pattern(5000), r.body);
  EXPECT_EQ("audio/mpeg", r.Header("CONTENT-TYPE"));
  EXPECT_EQ("5000", r.Header("CONTENT-LENGTH"));

  // The file name handed to the callbacks is the decoded path with its query.
  r = Get("/media/song%2emp3?x=1");
  EXPECT_EQ(404, r.status);
  {
    std::lock_guard<std::mutex> lock(g_vfs->mutex);
    EXPECT_EQ("/media/song.mp3?x=1", g_vfs->info_names.back());
  }
  // A directory serves its index; unreadable is 403; unknown 404.
  r = Get("/media/dir");
  EXPECT_EQ(200, r.status);
  EXPECT_EQ("virtual index", r.body);
  EXPECT_EQ(403, Get("/media/locked.txt").status);
  EXPECT_EQ(404, Get("/media/none.mp3").status);
  // No content type from the application: the one of the name's extension.
  r = Get("/media/untyped.txt");
  EXPECT_EQ(200, r.status);
  EXPECT_EQ("text/plain", r.Header("CONTENT-TYPE"));
  EXPECT_EQ("plain words", r.body);

  // Unknown length: chunked for HTTP/1.1, 406 for HTTP/1.0.
  r = Get("/media/stream.mp3");
  EXPECT_EQ(200, r.status);
  EXPECT_EQ("chunked", r.Header("TRANSFER-ENCODING"));
  EXPECT_EQ(Pattern(70000), r.body);
  EXPECT_EQ(406, Get("/media/stream.mp3", {"--http1.0"}).status);

  EXPECT_TRUE(EveryVirtualFileClosed());
}

// A client that stops in the middle of its POST body is cut off after the
// request budget instead of holding a worker for good.
TEST_P(WebHttp, StalledPostBodyIsCutAfterTheBudget) {
  MiniServerSetRequestTimeout(1);
  const std::string reply = webtest::RawExchange(
      port_,
      "POST /media/stalled.bin HTTP/1.1\r\nHOST: 127.0.0.1\r\nCONTENT-LENGTH: 100\r\n\r\n"
      "only ten b");
  MiniServerSetRequestTimeout(0);
  EXPECT_EQ(0u, reply.find("HTTP/1.1 503")) << reply;
  EXPECT_TRUE(EveryVirtualFileClosed());
}

TEST_P(WebHttp, PostUploadsIntoVirtualFiles) {
  const std::string small = "hello upload";
  CurlResult r = Curl(port_, "/media/up.bin",
                      {"-H", "Expect:", "-H", "Content-Type: application/octet-stream"}, &small);
  EXPECT_EQ(200, r.status);
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ("text/html", r.Header("CONTENT-TYPE"));
  EXPECT_EQ("close", r.Header("CONNECTION"));
  EXPECT_FALSE(r.HasHeader("CONTENT-LENGTH"));

  // A body much larger than one read, by length, then chunked.
  const std::string big = Pattern(200000);
  r = Curl(port_, "/media/big.bin", {"-H", "Expect:"}, &big);
  EXPECT_EQ(200, r.status);
  const std::string chunked = Pattern(9000);
  r = Curl(port_, "/media/chunked.bin", {"-H", "Expect:", "-H", "Transfer-Encoding: chunked"},
           &chunked);
  EXPECT_EQ(200, r.status);
  {
    std::lock_guard<std::mutex> lock(g_vfs->mutex);
    EXPECT_EQ(small, g_vfs->uploads["/media/up.bin"]);
    EXPECT_EQ(big, g_vfs->uploads["/media/big.bin"]);
    EXPECT_EQ(chunked, g_vfs->uploads["/media/chunked.bin"]);
  }

  // Outside the virtual directories: 404 and no body.
  r = Curl(port_, "/doc.txt", {"-H", "Expect:"}, &small);
  EXPECT_EQ(404, r.status);
  EXPECT_TRUE(r.body.empty());
  EXPECT_FALSE(r.HasHeader("CONTENT-LENGTH"));

  // A chunked body above the maximum content length (16000 by default) is
  // refused with 413.
  const std::string huge = Pattern(40000);
  r = Curl(port_, "/media/huge.bin", {"-H", "Expect:", "-H", "Transfer-Encoding: chunked"}, &huge);
  EXPECT_EQ(413, r.status);
  EXPECT_TRUE(EveryVirtualFileClosed());
}

TEST_P(WebHttp, FilesBeyondTwoGigabytes) {
  // A sparse 3 GiB file: only its length matters.
  const std::string name = root_ + "/huge.bin";
  FILE *f = fopen(name.c_str(), "w");
  ASSERT_NE(nullptr, f);
  fclose(f);
  ASSERT_EQ(0, truncate(name.c_str(), 3221225472LL));
  CurlResult head = Get("/huge.bin", {"-I"});
  EXPECT_EQ(200, head.status);
  CurlResult tail = Get("/huge.bin", {"-r", "3221225400-"});
  EXPECT_EQ("3221225472", head.Header("CONTENT-LENGTH"));
  EXPECT_EQ(206, tail.status);
  EXPECT_EQ(std::string(72, '\0'), tail.body);
}

// Clients that go away in the middle of a large body must not take the
// server (here: the test process) down with SIGPIPE.
TEST_P(WebHttp, ClientsClosingMidBodyLeaveTheServerRunning) {
  const std::string name = root_ + "/sparse.bin";
  FILE *f = fopen(name.c_str(), "w");
  ASSERT_NE(nullptr, f);
  fclose(f);
  ASSERT_EQ(0, truncate(name.c_str(), 64LL << 20));
  for (int i = 0; i < 12; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)));
    const char request[] = "GET /sparse.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(static_cast<ssize_t>(sizeof(request) - 1),
              send(fd, request, sizeof(request) - 1, MSG_NOSIGNAL));
    char buf[4096];
    ASSERT_GT(recv(fd, buf, sizeof(buf), 0), 0);
    if (i % 2 == 0) {
      linger reset = {1, 0};  // close with a reset
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    }
    close(fd);
  }
  CurlResult r = Get("/doc.txt");
  EXPECT_EQ(200, r.status);
  EXPECT_EQ(doc_, r.body);
}

TEST_P(WebHttp, SimpleGetSendsOnlyTheBody) {
  const std::string reply = webtest::RawExchange(port_, "GET /dir/index.html\r\n");
  EXPECT_EQ("<html>index</html>", reply);
}

TEST_P(WebHttp, TraversalAttemptsNeverLeaveTheRoot) {
  struct {
    const char *path;
    int status;
  } cases[] = {
      {"/../outside.txt", 404},
      {"/../../../../../../etc/passwd", 404},
      {"/dir/../../outside.txt", 404},
      {"/%2e%2e/outside.txt", 404},
      {"/%2E%2E/outside.txt", 404},
      {"/%2E./outside.txt", 404},
      {"/.%2e/outside.txt", 404},
      {"/dir/%2e%2e/%2e%2e/outside.txt", 404},
      {"/dir/..%2f..%2foutside.txt", 404},
      {"/dir%2f..%2f..%2foutside.txt", 404},
      {"/%2e%2e%2foutside.txt", 404},
      {"/..%5coutside.txt", 400},
      {"/dir/..%5c..%5coutside.txt", 400},
      {"/..\\outside.txt", 0},  // the backslash ends the URI: "/.." is looked up
      {"/doc.txt%00.html", 400},
      {"/%00", 400},
      {"/link-out", 404},
      {"/dir/up/outside.txt", 404},
      {"/%3f/../../outside.txt", 404},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    CurlResult r = Get(c.path);
    if (c.status != 0) {
      EXPECT_EQ(c.status, r.status);
    } else {
      EXPECT_TRUE(r.status == 400 || r.status == 404) << r.status;
    }
    EXPECT_EQ(std::string::npos, r.body.find("SECRET-OUTSIDE"));
  }
  // An overlong path.
  const std::string longpath = "/" + std::string(8000, 'a') + "/../../outside.txt";
  CurlResult r = Get(longpath);
  EXPECT_NE(200, r.status);
  EXPECT_EQ(std::string::npos, r.body.find("SECRET-OUTSIDE"));
  // Raw request lines that no client library would normalise.
  for (const char *line :
       {"GET ../outside.txt HTTP/1.1\r\n\r\n", "GET /..%2foutside.txt HTTP/1.1\r\n\r\n",
        "GET /a/../../outside.txt HTTP/1.0\r\n\r\n", "GET //../outside.txt HTTP/1.1\r\n\r\n"}) {
    const std::string reply = webtest::RawExchange(port_, line);
    EXPECT_EQ(std::string::npos, reply.find("SECRET-OUTSIDE")) << line;
    EXPECT_EQ(std::string::npos, reply.find(" 200 ")) << line;
  }
  // A decoded normalised path inside the root is still served, and so is a
  // link chain whose real path ends inside the root.
  EXPECT_EQ(200, Get("/dir/%2e%2e/doc.txt").status);
  EXPECT_EQ(doc_, Get("/dir/up/root/doc.txt").body);
}

INSTANTIATE_TEST_SUITE_P(Direct, WebHttp, ::testing::Values(Mode::kDirect));
INSTANTIATE_TEST_SUITE_P(Stack, WebHttp, ::testing::Values(Mode::kStack));

}  // namespace
