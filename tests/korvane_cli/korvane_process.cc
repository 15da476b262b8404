// korvane_process.cc - running korvane from the tests.
#include "korvane_process.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

// Starts a program as a child of the test, behind two pipes or a pseudo-terminal, collects what it
// prints and reduces the way it ended to one number. ChildArgs prepares argv and the environment
// before the fork, so the child only has to set up its descriptors and directory and call execve.
// In the pipe case Pump does all the reading: the waits call it in a loop until their condition or
// a deadline is met, and Wait also reaps the child. RunKorvane wraps this in one call, while
// RunKorvaneInTerminal has a read and reap loop of its own.
extern char **environ;

namespace korvane_cli_test {
namespace {

using Clock = std::chrono::steady_clock;

// argv and the environment of the child: the test's, with KORVANE_LOG_DIR
// and without NO_COLOR.
struct ChildArgs {
  std::vector<std::string> strings;
  std::vector<char *> argv;
  std::vector<std::string> envStrings;
  std::vector<char *> envp;

  ChildArgs(const std::vector<std::string> &args, const std::string &logDir,
            const std::vector<std::string> &extraEnv = {},
            const std::string &program = ProgramPath()) {
    strings.push_back(program);
    strings.insert(strings.end(), args.begin(), args.end());
    // Pointers are taken only after the last insertion: a growing vector moves its strings, and a
    // short string keeps its bytes inside the object, so earlier pointers would dangle.
    for (std::string &s : strings) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    for (char **e = environ; *e != nullptr; ++e) {
      // The counts include the '=', so TERMINFO stays while TERM goes. Without a TERM in extraEnv
      // the child has none.
      if (std::strncmp(*e, "KORVANE_LOG_DIR=", 16) == 0 || std::strncmp(*e, "NO_COLOR=", 9) == 0 ||
          std::strncmp(*e, "TERM=", 5) == 0)
        continue;
      envStrings.push_back(*e);
    }
    envStrings.push_back("KORVANE_LOG_DIR=" + logDir);
    envStrings.insert(envStrings.end(), extraEnv.begin(), extraEnv.end());
    for (std::string &s : envStrings) envp.push_back(&s[0]);
    envp.push_back(nullptr);
  }
};

// Exit code 3 gives 3; death by SIGKILL (9) gives 137.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The directories MakeTempDir made, removed with everything in them when
// the test process ends (unless KORVANE_KEEP_TEST_FILES is set, to look at
// a failure).
class TempDirs {
 public:
  ~TempDirs() {
    if (std::getenv("KORVANE_KEEP_TEST_FILES") != nullptr) return;
    // FTW_DEPTH visits a directory after its contents, since remove fails on one that is not
    // empty; FTW_PHYS removes a symbolic link and not what it points to.
    for (const std::string &dir : dirs_)
      nftw(
          dir.c_str(),
          [](const char *path, const struct stat *, int, FTW *) { return remove(path); }, 16,
          FTW_DEPTH | FTW_PHYS);
  }
  void Add(const std::string &dir) { dirs_.push_back(dir); }

 private:
  std::vector<std::string> dirs_;
};
// Its destructor runs when the test process exits. Forked children must leave through execve or
// _exit, because a plain exit there would delete the directories of the running test.
TempDirs tempDirs;

}  // namespace

std::string ProgramPath() { return KORVANE_CLI_PROGRAM; }

std::string MakeTempDir(const std::string &tag) {
  std::string templ = "/tmp/korvane-cli-" + tag + "-XXXXXX";
  // The fallback is not passed to Add, or the cleanup would empty /tmp itself.
  if (mkdtemp(&templ[0]) == nullptr) return "/tmp";
  tempDirs.Add(templ);
  return templ;
}

std::vector<nlohmann::json> Finished::Json() const {
  std::vector<nlohmann::json> objects;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    try {
      objects.push_back(nlohmann::json::parse(line));
    } catch (const std::exception &e) {
      ADD_FAILURE() << "not a JSON line: " << line << " (" << e.what() << ")";
    }
  }
  return objects;
}

KorvaneProcess::KorvaneProcess(const std::vector<std::string> &args, const std::string &logDir,
                               const std::string &cwd, const std::string &program) {
  ChildArgs child(args, logDir, {}, program);
  int out[2], err[2];
  // O_CLOEXEC closes these descriptors at execve; the dup2 copies on 1 and 2 do not inherit the
  // flag and stay open.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(child.argv[0], child.argv.data(), child.envp.data());
    _exit(127);
  }
  // While the parent held a write end, read would never return 0 and Pump would not see the end of
  // the stream.
  close(out[1]);
  close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
}

KorvaneProcess::~KorvaneProcess() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

// A timeout also returns true, and so does the call that closes the last stream; false comes only
// from a call that finds both already closed.
bool KorvaneProcess::Pump(int ms) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  const int n = poll(fds, 2, ms);
  if (n <= 0) return true;
  int *fdp[2] = {&out_fd_, &err_fd_};
  std::string *text[2] = {&out_, &err_};
  for (int i = 0; i < 2; ++i) {
    // A hang-up without POLLIN must reach read too, because the 0 it returns is what closes the
    // stream.
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char buffer[8192];
    const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
    if (got > 0) {
      text[i]->append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      close(*fdp[i]);
      *fdp[i] = -1;
    }
  }
  return true;
}

// scanned_ persists between calls, so each complete line is offered to match once, and lines
// passed over are gone for later calls. With "a\nb\n" it goes from 0 to 2 to 4.
bool KorvaneProcess::WaitForLine(const std::function<bool(const std::string &)> &match) {
  const auto end = Clock::now() + kBound;
  while (Clock::now() < end) {
    size_t eol;
    while ((eol = out_.find('\n', scanned_)) != std::string::npos) {
      const std::string line = out_.substr(scanned_, eol - scanned_);
      scanned_ = eol + 1;
      if (match(line)) return true;
    }
    if (!Pump(100)) return false;
    if (out_fd_ < 0 && out_.find('\n', scanned_) == std::string::npos) return false;
  }
  return false;
}

// Searches all of err_ from its start, so text that arrived before the call counts, as does an
// unfinished line.
bool KorvaneProcess::WaitForError(const std::string &text) {
  const auto end = Clock::now() + kBound;
  while (Clock::now() < end) {
    if (err_.find(text) != std::string::npos) return true;
    if (!Pump(100) || err_fd_ < 0) return err_.find(text) != std::string::npos;
  }
  return false;
}

void KorvaneProcess::Signal(int signal) {
  if (pid_ > 0 && !reaped_) kill(pid_, signal);
}

int KorvaneProcess::Wait() {
  const auto end = Clock::now() + std::chrono::seconds(120);
  while (!reaped_ && Clock::now() < end) {
    // Reading while waiting keeps the child from blocking on a full pipe and so never ending.
    Pump(50);
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      status_ = DecodeStatus(status);
    }
  }
  // What was written before the end.
  while (Pump(0) && (out_fd_ >= 0 || err_fd_ >= 0)) {
  }
  return reaped_ ? status_ : -1;
}

Finished RunKorvane(const std::vector<std::string> &args, const std::string &logDir,
                    const std::string &cwd) {
  KorvaneProcess p(args, logDir, cwd);
  Finished f;
  f.status = p.Wait();
  f.out = p.out();
  f.err = p.err();
  return f;
}

Finished RunKorvaneInTerminal(const std::vector<std::string> &args, const std::string &logDir) {
  Finished f;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    f.err = std::string("no pseudo-terminal: ") + std::strerror(errno);
    if (master >= 0) close(master);
    return f;
  }
  const std::string slaveName = ptsname(master);
  ChildArgs child(args, logDir, {"TERM=xterm"});
  const pid_t pid = fork();
  if (pid == 0) {
    // Only a session leader without a controlling terminal can acquire one with TIOCSCTTY.
    setsid();
    const int slave = open(slaveName.c_str(), O_RDWR);
    if (slave < 0) _exit(126);
    ioctl(slave, TIOCSCTTY, 0);
    winsize size{};
    size.ws_col = 120;
    size.ws_row = 40;
    ioctl(slave, TIOCSWINSZ, &size);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    if (slave > 2) close(slave);
    execve(child.argv[0], child.argv.data(), child.envp.data());
    _exit(127);
  }
  const auto end = Clock::now() + std::chrono::seconds(120);
  while (Clock::now() < end) {
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buffer[8192];
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got > 0) {
        f.out.append(buffer, static_cast<size_t>(got));
        continue;
      }
      break;  // EIO: every writer has gone
    }
    int status = 0;
    // Reached after 100 ms without output; the child may have written more between that poll and
    // its end, hence the drain.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      f.status = DecodeStatus(status);
      // Drain what is left.
      while (poll(&p, 1, 100) > 0) {
        char buffer[8192];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) break;
        f.out.append(buffer, static_cast<size_t>(got));
      }
      close(master);
      return f;
    }
  }
  // The terminal closed, or the bound passed: give the program a little
  // while to end, then stop it.
  int status = 0;
  // 300 rounds of 100 ms make about 30 s. If the program has to be killed after that, f.status
  // stays -1.
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      f.status = DecodeStatus(status);
      close(master);
      return f;
    }
    usleep(100 * 1000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  close(master);
  return f;
}

}  // namespace korvane_cli_test
