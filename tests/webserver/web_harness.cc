// web_harness.cc - temporary trees, a direct request loop and curl.
#include "web_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "genlib/net/http/httpparser.h"
#include "genlib/net/http/httpreadwrite.h"
#include "genlib/net/http/webserver.h"
#include "genlib/net/sock.h"

namespace webtest {

namespace {

// A file that cannot be opened reads as an empty string, so Curl() can collect outputs that curl
// never created.
std::string ReadWholeFile(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates the directory before each slash and ignores mkdir's result, so existing ones do no harm.
// Text after the last slash is not created: "/tmp/t/root/doc.txt" yields /tmp, /tmp/t and
// /tmp/t/root.
void MakeParents(const std::string &path) {
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
  }
}

}  // namespace

TempTree::TempTree() {
  char tmpl[] = "/tmp/korvane-web-XXXXXX";
  // base_ stays empty when mkdtemp fails; callers test base() for that, and the destructor then
  // removes nothing.
  if (mkdtemp(tmpl) != nullptr) base_ = tmpl;
}

TempTree::~TempTree() {
  // rm unlinks symbolic links without following them, so a link back to base_ or out of the tree
  // is harmless here.
  if (!base_.empty()) std::system(("rm -rf '" + base_ + "'").c_str());
}

void TempTree::WriteFile(const std::string &relative, const std::string &content) const {
  const std::string path = base_ + "/" + relative;
  MakeParents(path);
  std::ofstream out(path, std::ios::binary);
  out << content;
}

void TempTree::MakeDir(const std::string &relative) const {
  // The trailing slash makes MakeParents create the last component too.
  const std::string path = base_ + "/" + relative + "/";
  MakeParents(path);
}

// The target is stored as given and need not exist; a relative one would resolve from the link's
// own directory.
void TempTree::Symlink(const std::string &target, const std::string &relative) const {
  const std::string path = base_ + "/" + relative;
  MakeParents(path);
  if (symlink(target.c_str(), path.c_str()) != 0) perror("symlink");
}

DirectServer::DirectServer() = default;

// The order matters: Loop() polls listen_fd_ until it sees stop_, so the descriptor may be closed
// only after the join. The join also waits for a request still being served.
DirectServer::~DirectServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
}

bool DirectServer::Start() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) return false;
  if (listen(listen_fd_, 64) != 0) return false;
  // The port was left at 0, so the kernel picked a free one; getsockname reads it back.
  socklen_t len = sizeof(addr);
  getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, once listen_fd_ and port_ are set. Connections made before the first accept wait
  // in the listen backlog.
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void DirectServer::Loop() {
  while (!stop_) {
    pollfd pfd = {listen_fd_, POLLIN, 0};
    // The 50 ms timeout bounds how long an idle loop takes to notice stop_.
    if (poll(&pfd, 1, 50) <= 0) continue;
    sockaddr_storage peer = {};
    socklen_t plen = sizeof(peer);
    const int fd = accept(listen_fd_, reinterpret_cast<sockaddr *>(&peer), &plen);
    if (fd < 0) continue;
    SocketInfo info;
    SocketInfoInitWithPeer(&info, fd, &peer);
    HttpParser parser;
    int timeout = 30;
    // The status sent if http_RecvMessage fails without storing another one.
    int code = 400;
    const int rc = http_RecvMessage(&info, &parser, HTTP_METHOD_UNKNOWN, &timeout, &code);
    if (rc == UPNP_E_SUCCESS) {
      const int method = parser.msg.method;
      if (method == HTTP_METHOD_GET || method == HTTP_METHOD_HEAD || method == HTTP_METHOD_POST ||
          method == HTTP_METHOD_SIMPLEGET) {
        WebServerProcessRequest(&parser, &parser.msg, &info);
      } else {
        HttpSendStatusResponse(&info, 501, parser.msg.major_version, parser.msg.minor_version);
      }
    } else {
      HttpSendStatusResponse(&info, code, 1, 1);
    }
    // Runs on both paths, and only after the response, since the handler works on parser.msg.
    HttpMessageDestroy(&parser.msg);
    SocketInfoClose(&info, SHUT_RDWR);
  }
}

std::string CurlResult::Header(const std::string &name) const {
  std::istringstream in(headers);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    // Skips the status line and the blank line, which hold no colon.
    if (colon == std::string::npos) continue;
    // The colon must sit right after the name, so a longer header sharing the prefix does not
    // match. For "CONTENT-LENGTH: 1000" and "Content-Length" the colon is at 14, the name's
    // length, and "1000" is returned.
    if (strncasecmp(line.c_str(), name.c_str(), name.size()) == 0 && colon == name.size()) {
      size_t start = colon + 1;
      while (start < line.size() && line[start] == ' ') ++start;
      return line.substr(start);
    }
  }
  return std::string();
}

// Unlike Header(), this tells a header with an empty value from an absent one.
bool CurlResult::HasHeader(const std::string &name) const {
  std::istringstream in(headers);
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0)
      return true;
  }
  return false;
}

bool HaveCurl() { return access("/usr/bin/curl", X_OK) == 0; }

CurlResult Curl(int port, const std::string &path, const std::vector<std::string> &args,
                const std::string *body) {
  CurlResult result;
  char dir_tmpl[] = "/tmp/korvane-curl-XXXXXX";
  if (mkdtemp(dir_tmpl) == nullptr) return result;
  const std::string dir = dir_tmpl;
  const std::string head_file = dir + "/head";
  const std::string body_file = dir + "/body";
  const std::string code_file = dir + "/code";
  const std::string data_file = dir + "/data";
  // The body, header block and status code go to separate files: -o and -D name theirs, while -w
  // prints to stdout, which the child redirects. --noproxy "*" keeps proxy settings in the
  // environment from diverting the request.
  std::vector<std::string> argv = {
      "curl",    "-s", "-S",      "--path-as-is", "--max-time",   "20",        "-o",
      body_file, "-D", head_file, "-w",           "%{http_code}", "--noproxy", "*"};
  if (body != nullptr) {
    std::ofstream(data_file, std::ios::binary) << *body;
    argv.push_back("--data-binary");
    argv.push_back("@" + data_file);
  }
  for (const std::string &a : args) argv.push_back(a);
  argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);

  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(code_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) dup2(out, 1);
    std::vector<char *> cargv;
    // The pointers refer to argv's own strings, which must stay unchanged until execv.
    for (std::string &a : argv) cargv.push_back(&a[0]);
    cargv.push_back(nullptr);
    execv("/usr/bin/curl", cargv.data());
    // Reached only if execv fails. _exit skips the exit handlers and stdio buffers inherited from
    // the test process.
    _exit(127);
  }
  int wstatus = 0;
  // exit_code stays -1 if fork failed or a signal ended curl.
  if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
    result.exit_code = WEXITSTATUS(wstatus);
  // An empty file gives 0, as does the "000" curl prints when no response arrived.
  result.status = atoi(ReadWholeFile(code_file).c_str());
  result.headers = ReadWholeFile(head_file);
  result.body = ReadWholeFile(body_file);
  std::system(("rm -rf '" + dir + "'").c_str());
  return result;
}

std::string RawExchange(int port, const std::string &request) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string();
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0) {
    size_t sent = 0;
    while (sent < request.size()) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
      // an error instead of a SIGPIPE that would end the test process.
      const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      // A failed send still goes on to the read loop, as the server may have answered before
      // taking the whole request.
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    char buf[4096];
    for (;;) {
      pollfd pfd = {fd, POLLIN, 0};
      // The 20 seconds apply to each wait, not the whole exchange; on timeout the bytes received
      // so far are returned.
      if (poll(&pfd, 1, 20000) <= 0) break;  // generous bound; the server closes
      const ssize_t n = recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) break;
      reply.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return reply;
}

}  // namespace webtest
