// web_check.cc - running "korvane check --json URL" as a child process.
#include "web_check.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <vector>

// Runs the checker as a child process and turns its output into one JSON report. RunCheck checks
// the URL, prepares arguments and environment, starts the child with its output on a pipe and
// reads until end of file or a limit. It then reaps the child and sorts the lines into JSON
// objects and plain text. Failures to start or finish come back as an object with ok false and a
// message.
extern char **environ;

namespace korvane_cli {
namespace {

constexpr size_t kCheckMaxReport = 4 * 1024 * 1024;
constexpr auto kCheckMaxCheckTime = std::chrono::seconds(180);

std::string CheckSelfPath() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  return std::string(path, static_cast<size_t>(n));
}

Json CheckFailure(const std::string &message) {
  Json o;
  o["ok"] = false;
  o["message"] = message;
  return o;
}

}  // namespace

bool CheckableUrl(const std::string &url) {
  if (url.compare(0, 7, "http://") != 0 || url.size() > 2048) return false;
  // Where char is signed, bytes above 0x7F are negative; without the cast they would count as
  // control characters.
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  return true;
}

Json RunCheck(const std::string &url, const std::string &logDirectory, const std::string &program) {
  if (!CheckableUrl(url)) return CheckFailure("not a device location: " + url);
  const std::string self = program.empty() ? CheckSelfPath() : program;
  if (self.empty()) return CheckFailure("cannot find this program's path");
  int out[2];
  // Close-on-exec keeps both ends out of children started by other threads, which would otherwise
  // hold the pipe open. The dup2 actions below give this child copies without that flag.
  if (pipe2(out, O_CLOEXEC) != 0) return CheckFailure(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);  // its messages, shown as text
  // The child's stop signals work as usual (the tool blocks them in itself).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Without this flag the empty mask set above would be ignored and the child would inherit the
  // blocked signals.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> args = {self, "check", "--json", url};
  std::vector<char *> argv;
  // The pointers lead into the strings of args, which must stay unchanged until the spawn; the
  // same holds for vars and envp.
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The same log directory as this process, through the environment.
  std::vector<std::string> vars;
  // The inherited entry is dropped first, so the child never sees two. With an empty logDirectory
  // it sees none.
  for (char **e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "KORVANE_LOG_DIR=", 16) != 0) vars.emplace_back(*e);
  if (!logDirectory.empty()) vars.push_back("KORVANE_LOG_DIR=" + logDirectory);
  std::vector<char *> envp;
  for (std::string &v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, self.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // While this process held a write end, the read below would never see end of file.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return CheckFailure(std::string("cannot run the checker: ") + std::strerror(rc));
  }
  std::string text;
  bool killed = false;
  const auto deadline = std::chrono::steady_clock::now() + kCheckMaxCheckTime;
  char buffer[16384];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    // Once no time is left, poll is skipped and 0 stands for a time-out; a negative time-out would
    // make poll wait without end.
    const int ready = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || text.size() > kCheckMaxReport) {
      // The child has not been waited for yet, so pid still belongs to it even if it has just
      // exited.
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  // Also needed after a kill, or the child would remain as a zombie.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (killed) return CheckFailure("the checker took too long or wrote too much, and was stopped");
  Json o;
  o["ok"] = true;
  // A child ended by a signal has no exit code and is reported as -1.
  o["exit_code"] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  Json lines = Json::array(), other = Json::array();
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    // A line such as 42 parses but is not an object, so it goes to the text list.
    Json j = Json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object())
      other.push_back(line);
    else
      lines.push_back(j);
  }
  o["lines"] = lines;
  o["text"] = other;
  return o;
}

}  // namespace korvane_cli
