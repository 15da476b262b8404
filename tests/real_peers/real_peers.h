// real_peers.h - what the tests against real UPnP implementations share:
// the korvane tool run as a control point in the test's namespace, and a
// scratch directory.  Header-only.
#ifndef KORVANE_TESTS_REAL_PEERS_REAL_PEERS_H
#define KORVANE_TESTS_REAL_PEERS_REAL_PEERS_H

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/peer_host.h"

namespace real_peers {

// The korvane tool of this build tree.
inline std::string KorvaneProgram() {
  return std::string(KORVANE_TEST_BINARY_DIR) + "/tools/korvane/korvane";
}

// A directory of the test's own under /tmp, removed with what it holds.
class ScratchDir {
 public:
  ScratchDir() {
    char templ[] = "/tmp/korvane-real-peer-XXXXXX";
    if (mkdtemp(templ) != nullptr) path_ = templ;
  }
  ~ScratchDir() {
    if (!path_.empty()) korvane_test::RunShell("rm -rf '" + path_ + "'");
  }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  const std::string &path() const { return path_; }
  // Writes text to the file name in the directory; its path.
  std::string Write(const std::string &name, const std::string &text) const {
    const std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

 private:
  std::string path_;
};

// Quotes a word for the shell.
inline std::string Quoted(const std::string &word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// The argument vector of a korvane command with JSON output on 127.0.0.1,
// its log in logDir.
inline std::vector<std::string> KorvaneArgs(const std::string &logDir,
                                            const std::vector<std::string> &words) {
  std::vector<std::string> argv = {KorvaneProgram()};
  argv.insert(argv.end(), words.begin(), words.end());
  for (const char *option : {"--json", "--host", "127.0.0.1", "--log-dir"}) argv.push_back(option);
  argv.push_back(logDir);
  return argv;
}

// Runs a korvane command to its end: its standard output (the JSON lines)
// and, in *status, its exit status.
inline std::string Korvane(const std::string &logDir, const std::vector<std::string> &words,
                           int *status) {
  std::string command;
  for (const std::string &w : KorvaneArgs(logDir, words)) command += Quoted(w) + " ";
  return korvane_test::RunShell(command + "2>/dev/null", status);
}

// The text of the JSON string field name in line, or "<absent>" (values
// here never hold quotes).
inline std::string Field(const std::string &line, const std::string &name) {
  const std::string key = "\"" + name + "\":\"";
  const size_t at = line.find(key);
  if (at == std::string::npos) return "<absent>";
  const size_t start = at + key.size();
  const size_t end = line.find('"', start);
  return end == std::string::npos ? "<absent>" : line.substr(start, end - start);
}

}  // namespace real_peers

#endif  // KORVANE_TESTS_REAL_PEERS_REAL_PEERS_H
