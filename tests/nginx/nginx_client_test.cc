// The library's HTTP client against nginx on 127.0.0.1, started by the test
// with its own configuration, prefix and files.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "upnp.h"

namespace {

// Candidates are tried in order and the first one this process may execute wins. Null, when
// neither qualifies, makes SetUp skip the test instead of failing it.
const char *FindNginx() {
  static const char *const kPaths[] = {"/usr/sbin/nginx", "/usr/bin/nginx"};
  for (const char *p : kPaths) {
    if (access(p, X_OK) == 0) return p;
  }
  return nullptr;
}

// Binding with port 0 lets the kernel pick a free port, and getsockname reads back which one. The
// socket is closed before returning, so another process can take the port before nginx binds it;
// SetUp's retries cover that case.
int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len);
  close(s);
  return ntohs(addr.sin_port);
}

// One connect attempt serves as the readiness probe: it succeeds only once something is listening
// on the loopback port.
bool CanConnect(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
  close(s);
  return ok;
}

// The temporary stream is destroyed at the end of the statement, so the content is flushed and
// closed before nginx is started to read it.
void WriteFile(const std::string &path, const std::string &content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Gives each test its own nginx process, port and directory. GoogleTest runs TearDown even after
// SetUp skips or fails, so pid_ and dir_ also record what there is to undo: pid_ stays -1 until
// the server has accepted a connection, and dir_ stays empty until the directory exists.
class NginxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *nginx = FindNginx();
    if (nginx == nullptr) GTEST_SKIP() << "nginx is not installed (Debian package nginx-light)";
    // mkdtemp overwrites the X's in place, so the template must be a writable array, not a string
    // literal.
    char tmpl[] = "/tmp/korvane-nginx-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    chmod(dir_.c_str(), 0755);
    mkdir((dir_ + "/www").c_str(), 0755);
    mkdir((dir_ + "/logs").c_str(), 0755);
    small_ = "<?xml version=\"1.0\"?>\n<root><device>nginx peer</device></root>\n";
    big_.resize(300000);
    // i * 131 alone would repeat every 256 bytes; adding i / 1000 shifts the pattern as it goes.
    // Byte 0 is 0 but byte 1024 is 1, so a chunk that is lost, doubled or misplaced shows up in
    // the comparison.
    for (size_t i = 0; i < big_.size(); ++i)
      big_[i] = static_cast<char>((i * 131 + i / 1000) & 0xff);
    WriteFile(dir_ + "/www/desc.xml", small_);
    WriteFile(dir_ + "/www/big.bin", big_);
    // Each attempt takes a new port and rewrites the configuration to match. The loop ends as soon
    // as pid_ is set.
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
      port_ = FreePort();
      std::string conf = dir_ + "/nginx.conf";
      std::string user = geteuid() == 0 ? "user root;\n" : "";
      // With daemon and master_process off, nginx stays in the forked child itself, so the pid
      // from fork is the server that TearDown signals and reaps. The temp paths keep its working
      // files inside dir_.
      WriteFile(conf, user +
                          "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                          "pid " +
                          dir_ + "/nginx.pid;\nerror_log " + dir_ +
                          "/logs/error.log;\n"
                          "events { worker_connections 64; }\n"
                          "http {\n"
                          "  access_log off;\n"
                          "  client_body_temp_path " +
                          dir_ +
                          "/body;\n"
                          "  proxy_temp_path " +
                          dir_ +
                          "/proxy;\n"
                          "  fastcgi_temp_path " +
                          dir_ +
                          "/fastcgi;\n"
                          "  uwsgi_temp_path " +
                          dir_ +
                          "/uwsgi;\n"
                          "  scgi_temp_path " +
                          dir_ +
                          "/scgi;\n"
                          "  types { text/xml xml; application/octet-stream bin; }\n"
                          "  server {\n"
                          "    listen 127.0.0.1:" +
                          std::to_string(port_) +
                          ";\n"
                          "    root " +
                          dir_ +
                          "/www;\n"
                          "  }\n"
                          "}\n");
      pid_t pid = fork();
      if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execl(nginx, nginx, "-p", dir_.c_str(), "-c", conf.c_str(), static_cast<char *>(nullptr));
        // Reached only if execl fails. _exit leaves without running the exit handlers or flushing
        // the stdio buffers copied from the test process.
        _exit(127);
      }
      // Wait (generously) for nginx to listen, or to exit on a port clash.
      for (int i = 0; i < 500; ++i) {
        if (CanConnect(port_)) {
          pid_ = pid;
          break;
        }
        int status;
        // WNOHANG keeps the poll from blocking; a match means the child has already exited, so
        // there is no point using up the 500 rounds of 10 ms, about five seconds.
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        usleep(10000);
      }
      if (pid_ <= 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    ASSERT_GT(pid_, 0) << "nginx did not start; see " << dir_ << "/logs/error.log";
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Waiting for the exit keeps nginx from still using the directory while it is being removed.
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) {
      std::string cmd = "rm -rf '" + dir_ + "'";
      if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir_.c_str());
    }
  }

  std::string Url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  std::string dir_;
  std::string small_;
  std::string big_;
  int port_ = 0;
  pid_t pid_ = -1;
};

TEST_F(NginxTest, DownloadUrlItemFetchesADocument) {
  char *doc = nullptr;
  char type[UPNP_LINE_SIZE];
  std::string url = Url("/desc.xml");
  ASSERT_EQ(UpnpDownloadUrlItem(url.c_str(), &doc, type), UPNP_E_SUCCESS);
  ASSERT_NE(doc, nullptr);
  // The string is built without a length, so this relies on the document being NUL-terminated.
  EXPECT_EQ(std::string(doc), small_);
  EXPECT_STREQ(type, "text/xml");
  free(doc);
  std::string missing = Url("/none.xml");
  EXPECT_EQ(UpnpDownloadUrlItem(missing.c_str(), &doc, type), UPNP_E_INVALID_URL);
  // A file above the default content-length limit is refused.
  std::string big = Url("/big.bin");
  EXPECT_EQ(UpnpDownloadUrlItem(big.c_str(), &doc, type), UPNP_E_OUTOF_BOUNDS);
}

TEST_F(NginxTest, StreamedGetWithProgress) {
  std::string url = Url("/big.bin");
  void *handle = nullptr;
  char *type = nullptr;
  int length = 0, status = 0;
  ASSERT_EQ(UpnpOpenHttpGet(url.c_str(), &handle, &type, &length, &status, 10), UPNP_E_SUCCESS);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(length, static_cast<int>(big_.size()));
  ASSERT_NE(type, nullptr);
  EXPECT_STREQ(type, "application/octet-stream");
  std::string body;
  char buf[8192];
  size_t last_received = 0;
  for (;;) {
    // size goes in as the buffer's capacity and comes back as the bytes read, so it is reset
    // before each call. A successful read of 0 bytes marks the end of the body.
    size_t size = sizeof buf;
    ASSERT_EQ(UpnpReadHttpGet(handle, buf, &size, 10), UPNP_E_SUCCESS);
    if (size == 0) break;
    body.append(buf, size);
    size_t received = 0, total = 0;
    ASSERT_EQ(UpnpHttpGetProgress(handle, &received, &total), UPNP_E_SUCCESS);
    EXPECT_EQ(total, big_.size());
    // Only a lower bound is checked, since the client may have received more than it has handed
    // out so far.
    EXPECT_GE(received, body.size());
    EXPECT_GE(received, last_received);
    last_received = received;
  }
  EXPECT_TRUE(body == big_) << "got " << body.size() << " bytes";
  EXPECT_EQ(last_received, big_.size());
  EXPECT_EQ(UpnpCloseHttpGet(handle), UPNP_E_SUCCESS);

  std::string missing = Url("/none.bin");
  // Unlike the one-call download above, opening a missing file succeeds and reports 404 through
  // status, so the handle still has to be closed.
  ASSERT_EQ(UpnpOpenHttpGet(missing.c_str(), &handle, &type, &length, &status, 10), UPNP_E_SUCCESS);
  EXPECT_EQ(status, 404);
  EXPECT_EQ(UpnpCloseHttpGet(handle), UPNP_E_SUCCESS);
}

TEST_F(NginxTest, ByteRanges) {
  struct Case {
    int first, last;
    // Both ends of a range are inclusive: 0 to 99 is 100 bytes, and 1000 to 1000 is one. The last
    // case runs past the end of the 300000-byte file, so only 299990 to 299999 come back, 10
    // bytes.
    size_t from, count;
  } cases[] = {{0, 99, 0, 100}, {1000, 1000, 1000, 1}, {299990, 400000, 299990, 10}};
  for (const Case &c : cases) {
    std::string url = Url("/big.bin");
    void *handle = nullptr;
    char *type = nullptr;
    int length = 0, status = 0;
    ASSERT_EQ(UpnpOpenHttpGetEx(url.c_str(), &handle, &type, &length, &status, c.first, c.last, 10),
              UPNP_E_SUCCESS);
    EXPECT_EQ(status, 206) << c.first;
    EXPECT_EQ(length, static_cast<int>(c.count)) << c.first;
    std::string body;
    char buf[64];
    for (;;) {
      size_t size = sizeof buf;
      ASSERT_EQ(UpnpReadHttpGet(handle, buf, &size, 10), UPNP_E_SUCCESS);
      if (size == 0) break;
      body.append(buf, size);
    }
    EXPECT_TRUE(body == big_.substr(c.from, c.count)) << c.first << ": " << body.size() << " bytes";
    UpnpCloseHttpGet(handle);
  }
}

TEST_F(NginxTest, PostToAStaticFileIsRefused) {
  // nginx answers POST on a static file with 405; the status comes back.
  std::string url = Url("/desc.xml");
  void *handle = nullptr;
  // The declared content length of 4 matches the four bytes written below. The response status is
  // collected only when the handle is closed.
  ASSERT_EQ(UpnpOpenHttpPost(url.c_str(), &handle, "text/plain", 4, 10), UPNP_E_SUCCESS);
  char data[] = "data";
  size_t size = 4;
  ASSERT_EQ(UpnpWriteHttpPost(handle, data, &size, 10), UPNP_E_SUCCESS);
  int status = 0;
  EXPECT_EQ(UpnpCloseHttpPost(handle, &status, 10), UPNP_E_SUCCESS);
  EXPECT_EQ(status, 405);
}

}  // namespace
