// child_process.h - a peer program run by a test, with a pipe each way.
//
// The child runs in the test's network namespace (it inherits it), gets the
// test's standard input lines through WriteLine and hands back its standard
// output line by line; its standard error goes to a file the transcript
// shows.  It is killed when the test process dies, and by the destructor
// unless it was waited for.  Every wait has a generous bound and returns as
// soon as its outcome is there.
#ifndef KORVANE_TESTS_COMMON_CHILD_PROCESS_H
#define KORVANE_TESTS_COMMON_CHILD_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace korvane_test {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  // Runs argv[0] (a path) with argv, in directory workdir when not empty.
  // Call it from the thread that outlives the child (the test's own): the
  // child is killed when that thread ends.
  // False, with error() saying why, when the program cannot be started.
  // With outputFile given, standard output goes to that file instead of
  // the pipe (for chatty programs nobody reads line by line).
  bool Start(const std::vector<std::string> &argv, const std::string &workdir = "",
             const std::string &outputFile = "");

  // The next line of standard output, without its newline; false at the
  // end of the output or when seconds pass first.
  bool ReadLine(std::string *line, int seconds = 60);
  // Reads lines until one starts with prefix and returns it in *line (when
  // not null); false when none comes within seconds.
  bool WaitForPrefix(const std::string &prefix, std::string *line = nullptr, int seconds = 60);
  // Writes text and a newline to the child's standard input.
  void WriteLine(const std::string &text);

  void Signal(int number);
  // Exit status (128 + signal number when killed), waiting at most seconds;
  // -1 when it did not end.
  int Wait(int seconds = 30);
  // Waits for the end after SIGTERM, SIGKILL after seconds; the exit status.
  int Stop(int seconds = 15);

  bool running() const { return pid_ > 0 && !reaped_; }
  pid_t pid() const { return pid_; }
  const std::string &error() const { return error_; }
  // Every line read so far, then what the child wrote to standard error.
  std::string transcript() const;

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  std::string buffer_;
  std::string transcript_;
  std::string errorFile_;
  std::string error_;
};

}  // namespace korvane_test

#endif  // KORVANE_TESTS_COMMON_CHILD_PROCESS_H
