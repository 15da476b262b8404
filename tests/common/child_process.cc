/*
 * Runs one child program for a test, feeding its standard input and reading its standard output
 * through pipes, with standard error sent to a temporary file. Start forks and sets the
 * descriptors and pid that the other methods use; before it succeeds they find -1 and do nothing
 * or report failure. ReadLine moves output from the pipe through buffer_ into transcript_. Wait
 * collects the exit status once and sets reaped_, which Signal and the destructor check so that
 * they don't signal a pid that may since belong to another process.
 */
#include "common/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace korvane_test {

// The waitpid after SIGKILL blocks until the child is gone, so no zombie is left behind.
ChildProcess::~ChildProcess() {
  if (to_ >= 0) close(to_);
  if (from_ >= 0) close(from_);
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (!errorFile_.empty()) unlink(errorFile_.c_str());
}

bool ChildProcess::Start(const std::vector<std::string> &argv, const std::string &workdir,
                         const std::string &outputFile) {
  if (argv.empty() || access(argv[0].c_str(), X_OK) != 0) {
    error_ = (argv.empty() ? std::string("(no program)") : argv[0]) + " cannot be run";
    return false;
  }
  char errorTemplate[] = "/tmp/korvane-child-err-XXXXXX";
  const int errorFd = mkstemp(errorTemplate);
  if (errorFd < 0) {
    error_ = std::string("mkstemp: ") + std::strerror(errno);
    return false;
  }
  // Stored as soon as the file exists, so the destructor removes it even when a later step of
  // Start fails.
  errorFile_ = errorTemplate;
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    close(errorFd);
    return false;
  }
  if (pipe2(out, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    close(in[0]);
    close(in[1]);
    close(errorFd);
    return false;
  }
  const int outputFd =
      outputFile.empty() ? -1
                         : open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (!outputFile.empty() && outputFd < 0) {
    error_ = outputFile + ": " + std::strerror(errno);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    close(errorFd);
    return false;
  }
  // Built before the fork, so the child needs no memory allocation between fork and exec. The
  // pointers refer to the strings in argv, and execv needs the final null.
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // Dies with the test, even when the test is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would ever come; a changed
    // parent pid reveals that case.
    if (getppid() != parent) _exit(127);
    // The copies made by dup2 do not inherit close-on-exec, so 0 and 1 survive execv while the
    // pipe's original descriptors close.
    dup2(in[0], 0);
    dup2(outputFd >= 0 ? outputFd : out[1], 1);
    dup2(errorFd, 2);
    if (!workdir.empty() && chdir(workdir.c_str()) != 0) _exit(126);
    // Signals the test blocked stay blocked across exec: unblock them.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(args[0], args.data());
    // Start returns true in the parent without waiting for the exec, so a failure here shows up
    // only as status 127 from Wait, and a failed chdir as 126.
    _exit(127);
  }
  // The parent must give up the child's ends: while it held out[1], ReadLine would never see the
  // end of the output.
  close(in[0]);
  close(out[1]);
  close(errorFd);
  if (outputFd >= 0) close(outputFd);
  if (pid_ < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    close(in[1]);
    close(out[0]);
    return false;
  }
  to_ = in[1];
  from_ = out[0];
  // A child that ends early must not kill the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  return true;
}

bool ChildProcess::ReadLine(std::string *line, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (true) {
    // Complete lines already buffered are served first, even after the pipe has closed. If one
    // read brings "a\nb\nc", two calls return "a" and "b", and "c" waits for its newline.
    const size_t eol = buffer_.find('\n');
    if (eol != std::string::npos) {
      *line = buffer_.substr(0, eol);
      buffer_.erase(0, eol + 1);
      transcript_ += *line + "\n";
      return true;
    }
    if (from_ < 0 || std::chrono::steady_clock::now() > end) return false;
    // Polls in slices of 200 ms so that the deadline is checked again even when the child stays
    // silent.
    pollfd p = {from_, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(from_, chunk, sizeof chunk);
    if (n <= 0) {
      close(from_);
      from_ = -1;
      continue;  // a last line without its newline is dropped
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

bool ChildProcess::WaitForPrefix(const std::string &prefix, std::string *line, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::string l;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::seconds>(end - std::chrono::steady_clock::now());
    // The remaining time is cut to whole seconds, so one is added: 2.4 s left becomes 2 and asks
    // ReadLine for 3. The total wait can therefore run slightly over the limit. Lines that don't
    // match are consumed, but stay in the transcript.
    if (left.count() < 0 || !ReadLine(&l, static_cast<int>(left.count()) + 1)) return false;
    if (l.compare(0, prefix.size(), prefix) == 0) {
      if (line != nullptr) *line = l;
      return true;
    }
  }
}

void ChildProcess::WriteLine(const std::string &text) {
  if (to_ < 0) return;
  const std::string data = text + "\n";
  ssize_t ignored = write(to_, data.data(), data.size());
  (void)ignored;
}

void ChildProcess::Signal(int number) {
  if (pid_ > 0 && !reaped_) kill(pid_, number);
}

int ChildProcess::Wait(int seconds) {
  // A child can be collected only once, so later calls answer from the stored status.
  if (reaped_) return status_;
  if (pid_ <= 0) return -1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (true) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      // A child ended by SIGKILL, signal 9, yields 137, which keeps it apart from ordinary small
      // exit codes.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() > end) return -1;
    usleep(20 * 1000);
  }
}

int ChildProcess::Stop(int seconds) {
  Signal(SIGTERM);
  const int status = Wait(seconds);
  // -1 means the child is still there after the first wait. The second wait has its own limit, so
  // a stubborn child can take twice the given seconds.
  if (status != -1) return status;
  Signal(SIGKILL);
  return Wait(seconds);
}

std::string ChildProcess::transcript() const {
  std::string text = transcript_;
  if (!errorFile_.empty()) {
    // The file is read afresh on each call, so a running child's errors appear as far as they have
    // been written.
    std::ifstream in(errorFile_);
    std::stringstream err;
    err << in.rdbuf();
    if (!err.str().empty()) text += "--- standard error ---\n" + err.str();
  }
  return text;
}

}  // namespace korvane_test
