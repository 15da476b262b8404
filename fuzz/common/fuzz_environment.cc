// fuzz_environment.cc - linked into every fuzz target; sets the process up
// before main so that no target prints per input or sends anything:
//  - standard output points at /dev/null.  The fuzz build compiles the debug
//    log and the printing of received messages out; what is left (the DOM's
//    error reports, which are always on) must cost the fuzzer neither time
//    on a terminal nor disk in a log.  libFuzzer and the sanitizers report
//    on standard error, which stays as it is.
//  - host names resolve through the fuzzers' stub (parser_outcome.h), never
//    through the system's resolver: a name in a fuzzed URL would otherwise
//    become a DNS query leaving the machine.
#include <fcntl.h>
#include <unistd.h>

#include "../parser_outcome.h"

namespace {

struct FuzzEnvironment {
  FuzzEnvironment() {
    UriSetHostResolver(FuzzResolver);
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    if (fd != STDOUT_FILENO) {
      dup2(fd, STDOUT_FILENO);
      close(fd);
    }
  }
};

const FuzzEnvironment environment;

}  // namespace
