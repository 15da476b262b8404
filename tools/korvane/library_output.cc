// library_output.cc - the split of standard output and the log directory.
#include "library_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "output.h"

namespace korvane_cli {
namespace {

// Separates the tool's output from the library's and manages the log directory. The constructor
// duplicates descriptor 1 first, then prepares the directory and points descriptor 1 elsewhere.
// The tool takes the duplicate through TakeToolDescriptor, while InLogDirectory wraps a call in
// EnterLogDirectory and LeaveLogDirectory.
constexpr off_t kRotateSize = 16 * 1024 * 1024;
const char *const kLibraryFiles[] = {"YUpnpErrFile.txt", "YUpnpInfoFile.txt", "library-output.txt"};

// mkdir -p with mode 0700 for the directories it makes.
bool MakeDirectories(const std::string &path) {
  if (path.empty()) return false;
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Starting at pos + 1 skips a leading slash: "/a/b" gives "/a", then "/a/b" with pos at npos,
    // which ends the loop.
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  // EEXIST is also reported for a plain file, so the full path must still prove to be a directory.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void RotateLargeFiles(const std::string &dir) {
  for (const char *name : kLibraryFiles) {
    const std::string path = dir + "/" + name;
    struct stat st;
    // The rename replaces an earlier .old file, so one old copy is kept per name.
    if (stat(path.c_str(), &st) == 0 && st.st_size > kRotateSize)
      std::rename(path.c_str(), (path + ".old").c_str());
  }
}

}  // namespace

std::string DefaultLogDirectory() {
  const char *env = std::getenv("XDG_STATE_HOME");
  if (env != nullptr && env[0] == '/') return std::string(env) + "/korvane";
  const char *home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/korvane";
  return "/tmp/korvane-" + std::to_string(static_cast<long>(getuid()));
}

LibraryOutput::LibraryOutput(const std::string &logDirectory, bool verbose)
    : directory_(logDirectory) {
  // Text still buffered must leave before descriptor 1 changes its target.
  std::fflush(stdout);
  // The minimum of 3 keeps the duplicate off the standard descriptors.
  tool_fd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  usable_ = MakeDirectories(directory_);
  if (usable_) {
    RotateLargeFiles(directory_);
  } else {
    PrintWarning("cannot use the log directory " + directory_ + ": " + std::strerror(errno) +
                 "; the library's debug log files go to the current directory");
  }
  int target = -1;
  if (!verbose && usable_) {
    const std::string path = directory_ + "/library-output.txt";
    target = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
  if (target >= 0) {
    dup2(target, STDOUT_FILENO);
    close(target);
  } else {
    // --verbose, or no file: the library's printing shows on standard error.
    dup2(STDERR_FILENO, STDOUT_FILENO);
  }
  start_dir_fd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

LibraryOutput::~LibraryOutput() {
  std::fflush(stdout);
  if (tool_fd_ >= 0) close(tool_fd_);
  if (start_dir_fd_ >= 0) close(start_dir_fd_);
}

int LibraryOutput::TakeToolDescriptor() {
  const int fd = tool_fd_;
  // Gives up ownership: the destructor then skips the descriptor, and a second call returns -1.
  tool_fd_ = -1;
  return fd;
}

bool LibraryOutput::EnterLogDirectory() {
  // Does not move without start_dir_fd_, since there would be no way back.
  return usable_ && start_dir_fd_ >= 0 && chdir(directory_.c_str()) == 0;
}

void LibraryOutput::LeaveLogDirectory() {
  if (fchdir(start_dir_fd_) != 0)
    PrintWarning(std::string("cannot return to the starting directory: ") + std::strerror(errno));
}

}  // namespace korvane_cli
