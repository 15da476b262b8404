// library_output.h - keeps the library's own printing and log files out of
// the tool's output and out of the user's working directory.
//
// The library built with its debug log (the default build) prints every
// received HTTP message, and its XML parser's complaints, on standard output,
// and opens its two log files "YUpnpErrFile.txt" and "YUpnpInfoFile.txt" in
// the current directory when it is initialised.  The production build does
// neither.  The tool therefore:
//   - takes a duplicate of its standard output for its own output, before
//     the library is used, and then points descriptor 1 (what the library
//     prints to) at "library-output.txt" in the log directory, or at
//     standard error with --verbose; nothing is thrown away;
//   - initialises the library with the log directory as its current
//     directory, so the log files are written there, and goes back at once.
// The log directory is --log-dir, else $KORVANE_LOG_DIR, else
// $XDG_STATE_HOME/korvane, else ~/.local/state/korvane.  Files there that
// have grown past 16 MiB are moved aside to NAME.old before a run.
#ifndef KORVANE_CLI_LIBRARY_OUTPUT_H
#define KORVANE_CLI_LIBRARY_OUTPUT_H

#include <string>

namespace korvane_cli {

// The default log directory (may not exist yet).
std::string DefaultLogDirectory();

class LibraryOutput {
 public:
  // Splits standard output as described above.  After it, the tool writes
  // only to TakeToolDescriptor().
  LibraryOutput(const std::string &logDirectory, bool verbose);
  ~LibraryOutput();
  LibraryOutput(const LibraryOutput &) = delete;
  LibraryOutput &operator=(const LibraryOutput &) = delete;

  // The duplicate of the original standard output; the caller owns it.
  int TakeToolDescriptor();

  // Runs f (the library's initialisation) with the log directory as the
  // current directory, then returns to the directory the tool was started
  // in.  Without a usable log directory f runs where the tool is.
  template <typename F>
  auto InLogDirectory(F f) -> decltype(f()) {
    const bool moved = EnterLogDirectory();
    struct Back {
      LibraryOutput *self;
      bool moved;
      ~Back() {
        if (moved) self->LeaveLogDirectory();
      }
    } back{this, moved};
    return f();
  }

  const std::string &directory() const { return directory_; }

 private:
  bool EnterLogDirectory();
  void LeaveLogDirectory();

  std::string directory_;
  bool usable_ = false;
  int tool_fd_ = -1;
  int start_dir_fd_ = -1;
};

}  // namespace korvane_cli

#endif  // KORVANE_CLI_LIBRARY_OUTPUT_H
