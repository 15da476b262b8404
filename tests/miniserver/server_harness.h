// server_harness.h - runs the mini server without the rest of the library,
// and talks to it over loopback.  Header-only; shared by the mini server and
// SSDP tests.
#ifndef KORVANE_TESTS_MINISERVER_SERVER_HARNESS_H
#define KORVANE_TESTS_MINISERVER_SERVER_HARNESS_H

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "api/upnpapi.h"
#include "genlib/miniserver/miniserver.h"
#include "genlib/miniserver/miniserver_internal.h"
#include "thread_pool.h"

namespace korvane_test {

// Creates the receive and mini server pools with the attributes the library
// gives them, and points the server at 127.0.0.1.
inline void CreateServerPools() {
  signal(SIGPIPE, SIG_IGN);
  snprintf(ServerIpAddress, sizeof ServerIpAddress, "%s", "127.0.0.1");
  ThreadPoolAttr attr;
  ThreadPoolAttrInit(&attr);
  attr.maxWorkers = 12;
  attr.minWorkers = 2;
  attr.stackSize = 0;
  attr.jobsPerWorker = 10;
  attr.idleTimeout = 5000;
  attr.maxPendingJobs = 100;
  ASSERT_EQ(0, ThreadPoolCreate(&RecvThreadPool, &attr));
  ASSERT_EQ(0, ThreadPoolCreate(&MiniServerThreadPool, &attr));
}

inline void DestroyServerPools() {
  ThreadPoolDestroy(&MiniServerThreadPool);
  ThreadPoolDestroy(&RecvThreadPool);
}

// Waits, polling, until pred holds or the generous bound passes; the result
// of pred.  Bounds only keep a broken test from hanging.
template <typename Pred>
bool WaitFor(Pred pred, int seconds = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A TCP connection to 127.0.0.1:port, or -1.
inline int ConnectLoopback(uint16_t port) {
  const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return -1;
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    close(sock);
    return -1;
  }
  return sock;
}

inline bool SendAll(int sock, const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = send(sock, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads until the peer closes (or the generous bound passes).
inline std::string ReadAll(int sock, int seconds = 60) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  char buf[4096];
  for (;;) {
    struct pollfd p = {sock, POLLIN, 0};
    if (poll(&p, 1, 100) == 0) {
      if (std::chrono::steady_clock::now() > end) break;
      continue;
    }
    const ssize_t n = recv(sock, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Sends request on a new connection and returns everything the server
// answered before closing.  Empty when the connection failed.
inline std::string Exchange(uint16_t port, const std::string &request) {
  const int sock = ConnectLoopback(port);
  if (sock < 0) return std::string();
  SendAll(sock, request);
  std::string answer = ReadAll(sock);
  close(sock);
  return answer;
}

// Runs a shell command and returns its standard output.
inline std::string RunCommand(const std::string &command) {
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

// Entries of a /proc/self directory ("fd" or "task").
inline int CountProcEntries(const char *which) {
  const std::string path = std::string("/proc/self/") + which;
  DIR *dir = opendir(path.c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (struct dirent *e = readdir(dir))
    if (e->d_name[0] != '.') ++count;
  closedir(dir);
  return count - (strcmp(which, "fd") == 0 ? 1 : 0);  // the directory's own fd
}

}  // namespace korvane_test

#endif  // KORVANE_TESTS_MINISERVER_SERVER_HARNESS_H
