/*
 * Locates source files, polls the files that programs write, and finds out whether the GUPnP
 * bindings load by importing them in a real Python process.
 */
#include "common/test_programs.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace korvane_test {

std::string SourcePath(const std::string &relative) {
  const char *source = std::getenv("KORVANE_SOURCE_DIR");
  return std::string(source != nullptr ? source : ".") + "/" + relative;
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WaitForFileText(const std::string &path, const std::string &text, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // The whole file is read again on each turn, so text written in pieces is found once complete,
  // and a file not there yet reads as empty and is waited for.
  while (ReadFile(path).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::string PythonGupnpMissing(bool withGssdp) {
  if (access(kPython, X_OK) != 0) return std::string(kPython) + " is missing";
  // require_version must precede the import, since it selects which version gets loaded. Output is
  // discarded because the exit status alone decides.
  const std::string probe =
      std::string(kPython) + " -c \"import gi; gi.require_version('GUPnP', '1.6'); " +
      (withGssdp ? "gi.require_version('GSSDP', '1.6'); from gi.repository import GUPnP, GSSDP"
                 : "from gi.repository import GUPnP") +
      "\" >/dev/null 2>&1";
  if (std::system(probe.c_str()) == 0) return "";
  return withGssdp ? "python3-gi with gir1.2-gupnp-1.6 and gir1.2-gssdp-1.6 is not installed"
                   : "python3-gi with gir1.2-gupnp-1.6 is not installed";
}

}  // namespace korvane_test
