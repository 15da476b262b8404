// check_model.h - what the checker learned about the device: its devices
// and services from the description, each service's actions and state
// variables from its SCPD.  Filled by the description and scpd checks,
// read by the ssdp, soap and gena checks.
#ifndef KORVANE_CLI_CHECK_MODEL_H
#define KORVANE_CLI_CHECK_MODEL_H

#include <map>
#include <string>
#include <vector>

namespace korvane_cli {
namespace check {

struct CheckArgument {
  std::string name;
  std::string direction;  // as written
  bool out = false;
  bool retval = false;
  std::string related;
};

struct CheckAction {
  std::string name;
  std::vector<CheckArgument> arguments;
  bool HasIn() const;
};

struct CheckVariable {
  std::string name;
  std::string data_type;
  bool send_events = true;
  bool has_default = false;
  std::string default_value;
  std::vector<std::string> allowed;
  bool has_range = false;
  std::string minimum, maximum, step;
};

struct CheckService {
  std::string service_type;
  std::string service_id;
  std::string scpd_url;  // absolute (empty when missing or unresolvable)
  std::string control_url;
  std::string event_url;
  bool scpd_read = false;  // the SCPD was read and parsed
  std::vector<CheckAction> actions;
  std::vector<CheckVariable> variables;
  // Values the device gave for its variables (out arguments read by the
  // soap checks), by variable name.
  std::map<std::string, std::string> known_values;
  bool invasive_done = false;  // the --invasive calls were made
  const CheckVariable *Variable(const std::string &name) const;
  const CheckAction *Action(const std::string &name) const;
};

struct CheckDevice {
  std::string udn;
  std::string device_type;
  std::string friendly_name;
  std::string manufacturer;
  std::string model_name;
  std::string model_number;
  std::vector<CheckService> services;
  std::vector<CheckDevice> devices;
};

struct DeviceModel {
  bool read = false;     // the description was read
  std::string location;  // the URL it was read from
  std::string url_base;  // what its URLs resolve against
  std::string server;    // SERVER of the description's answer
  CheckDevice root;

  // Every device, root first, depth first.
  std::vector<const CheckDevice *> AllDevices() const;
  std::vector<CheckDevice *> AllDevices();
};

}  // namespace check
}  // namespace korvane_cli

#endif  // KORVANE_CLI_CHECK_MODEL_H
