/*
 * Runs the peer as a child process and talks to it in lines: a command is written, then the output
 * is awaited up to a reply with a known prefix. Start must succeed before the rest is of use,
 * since it launches the process and stores the URL that base() shortens.
 */
#include "common/gupnp_light_harness.h"

#include <signal.h>
#include <unistd.h>

namespace korvane_test {

std::string GupnpLightProgram(const std::string &binaryDir) {
  return binaryDir + "/tests/peers/gupnp_light";
}

std::string GupnpLight::Missing(const std::string &program) {
  if (access(program.c_str(), X_OK) != 0)
    return program + " is not built (libgupnp-1.6-dev was not found)";
  return "";
}

bool GupnpLight::Start(const std::string &program, const GupnpLightOptions &options) {
  options_ = options;
  std::vector<std::string> argv = {program,  "--interface",       "lo", "--udn", options.udn,
                                   "--name", options.friendlyName};
  if (options.maxAge > 0) {
    argv.push_back("--max-age");
    argv.push_back(std::to_string(options.maxAge));
  }
  if (!process_.Start(argv)) {
    error_ = process_.error();
    return false;
  }
  std::string line;
  if (!process_.WaitForPrefix("ready ", &line)) {
    error_ = "the light did not say ready:\n" + process_.transcript();
    return false;
  }
  descriptionUrl_ = line.substr(6);
  return true;
}

std::string GupnpLight::base() const {
  const size_t start = descriptionUrl_.find("://");
  if (start == std::string::npos) return descriptionUrl_;
  const size_t path = descriptionUrl_.find('/', start + 3);
  return descriptionUrl_.substr(0, path);
}

int GupnpLight::Toggle() {
  process_.WriteLine("toggle");
  std::string line;
  // In "toggled 1" the digit is at index 8, so a shorter line carries no value.
  if (!process_.WaitForPrefix("toggled ", &line) || line.size() < 9) return -1;
  return line[8] == '1' ? 1 : 0;
}

bool GupnpLight::Set(int value) {
  process_.WriteLine(value ? "set 1" : "set 0");
  std::string line;
  if (!process_.WaitForPrefix("set ", &line) || line.size() < 5) return false;
  return (line[4] == '1') == (value != 0);
}

bool GupnpLight::Stop() {
  if (!process_.running()) return false;
  process_.Signal(SIGTERM);
  const bool byebye = process_.WaitForPrefix("byebye", nullptr, 20);
  return byebye && process_.Wait() == 0;
}

}  // namespace korvane_test
