// quiet_output.cc - linked into every fuzz target: standard output points at
// /dev/null from before main.  The fuzz build compiles the debug log and the
// printing of received messages out; what is left (the DOM's error reports,
// which are always on) must cost the fuzzer neither time on a terminal nor
// disk in a log.  libFuzzer and the sanitizers report on standard error,
// which stays as it is.
#include <fcntl.h>
#include <unistd.h>

namespace {

struct QuietStandardOutput {
  QuietStandardOutput() {
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    if (fd != STDOUT_FILENO) {
      dup2(fd, STDOUT_FILENO);
      close(fd);
    }
  }
};

const QuietStandardOutput quiet;

}  // namespace
