// korvane_process.h - runs the built korvane program for a test and reads
// what it prints.
//
// The program runs with KORVANE_LOG_DIR pointing at a directory of the test
// (so the debug library's log lands there) and with its standard output and
// standard error read separately.  Every wait has a generous bound and ends
// as soon as the outcome is there.
#ifndef KORVANE_TESTS_KORVANE_CLI_KORVANE_PROCESS_H
#define KORVANE_TESTS_KORVANE_CLI_KORVANE_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvane_cli_test {

constexpr auto kBound = std::chrono::seconds(60);

// The program under test.
std::string ProgramPath();
// A fresh directory under /tmp for one test, removed with its contents
// when the test process ends (kept when KORVANE_KEEP_TEST_FILES is set).
std::string MakeTempDir(const std::string &tag);

struct Finished {
  int status = -1;  // exit status; 128 + signal; -1 when it did not end in time
  std::string out;
  std::string err;
  // Every line of out parsed as JSON; a line that is not JSON fails the
  // test that asks for it.
  std::vector<nlohmann::json> Json() const;
};

// Runs korvane with args until it ends (at most 120 s), in the working
// directory cwd when one is given.
Finished RunKorvane(const std::vector<std::string> &args, const std::string &logDir,
                    const std::string &cwd = "");

// A korvane that runs beside the test (or, with program, another program
// run the same way).
class KorvaneProcess {
 public:
  KorvaneProcess(const std::vector<std::string> &args, const std::string &logDir,
                 const std::string &cwd = "", const std::string &program = ProgramPath());
  ~KorvaneProcess();
  KorvaneProcess(const KorvaneProcess &) = delete;
  KorvaneProcess &operator=(const KorvaneProcess &) = delete;

  // Reads until a line of standard output satisfies match; false when the
  // program ends or kBound passes first.
  bool WaitForLine(const std::function<bool(const std::string &)> &match);
  bool started() const { return pid_ > 0; }
  // Reads until standard error contains text.
  bool WaitForError(const std::string &text);
  void Signal(int signal);
  // Waits for the end; returns the exit status (as Finished::status).
  int Wait();

  const std::string &out() const { return out_; }
  const std::string &err() const { return err_; }

 private:
  // Reads what is there within ms; false at the end of both streams.
  bool Pump(int ms);

  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  std::string out_, err_;
  size_t scanned_ = 0;
  bool reaped_ = false;
  int status_ = -1;
};

// Runs korvane with args in a new pseudo-terminal (its standard input,
// output and error) of 120 columns and returns everything written to it.
Finished RunKorvaneInTerminal(const std::vector<std::string> &args, const std::string &logDir);

}  // namespace korvane_cli_test

#endif  // KORVANE_TESTS_KORVANE_CLI_KORVANE_PROCESS_H
