// gupnp_light_harness.h - the GUPnP light (tests/peers/gupnp_light) as a
// peer device of a control point test.
//
// Start it inside the test's private network namespace; it serves on lo and
// announces itself.  Its description URL comes from its "ready" line; Toggle
// makes it change Status on its own, so that it sends an event without an
// action; Stop sends SIGTERM, which makes it say byebye.
#ifndef KORVANE_TESTS_COMMON_GUPNP_LIGHT_HARNESS_H
#define KORVANE_TESTS_COMMON_GUPNP_LIGHT_HARNESS_H

#include <string>
#include <vector>

#include "common/child_process.h"

namespace korvane_test {

// The peer program in a build tree (KORVANE_TEST_BINARY_DIR of a test).
std::string GupnpLightProgram(const std::string &binaryDir);

struct GupnpLightOptions {
  std::string udn = "uuid:6b6f7276-616e-4550-8565-726c69676874";
  std::string friendlyName = "GUPnP Peer Light";
  int maxAge = -1;  // advertisement max-age; -1: GUPnP's own (it grants every
                    // subscription 300 s, whatever was asked for)
};

class GupnpLight {
 public:
  static constexpr char kDeviceType[] = "urn:schemas-upnp-org:device:BinaryLight:1";
  static constexpr char kServiceType[] = "urn:schemas-upnp-org:service:SwitchPower:1";
  static constexpr char kServiceId[] = "urn:upnp-org:serviceId:SwitchPower";
  // Paths of its service, relative to the description URL.
  static constexpr char kControlPath[] = "/control/SwitchPower";
  static constexpr char kEventPath[] = "/event/SwitchPower";

  // Why the light cannot run here (program not built), or empty.
  static std::string Missing(const std::string &program);

  // Starts program and waits for its "ready" line.  False, with error()
  // saying why, when it does not come up.
  bool Start(const std::string &program, const GupnpLightOptions &options = {});
  // Changes Status without an action; returns the new value (0 or 1), -1
  // when the light did not confirm it.
  int Toggle();
  // Sets Status without an action (an event when it changed); true once
  // the light confirms the value.
  bool Set(int value);
  // SIGTERM; true when the light said byebye and exited with status 0.
  bool Stop();

  // Reads the light's output until a line starting with prefix.
  bool WaitFor(const std::string &prefix, std::string *line = nullptr, int seconds = 60) {
    return process_.WaitForPrefix(prefix, line, seconds);
  }

  const std::string &descriptionUrl() const { return descriptionUrl_; }
  // "http://127.0.0.1:PORT" of its description URL.
  std::string base() const;
  const std::string &udn() const { return options_.udn; }
  const std::string &error() const { return error_; }
  std::string transcript() const { return process_.transcript(); }
  ChildProcess &process() { return process_; }

 private:
  ChildProcess process_;
  GupnpLightOptions options_;
  std::string descriptionUrl_;
  std::string error_;
};

}  // namespace korvane_test

#endif  // KORVANE_TESTS_COMMON_GUPNP_LIGHT_HARNESS_H
