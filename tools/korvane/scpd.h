// scpd.h - a service description: its actions with their arguments and its
// state variables with data type, default, allowed values or range.
#ifndef KORVANE_CLI_SCPD_H
#define KORVANE_CLI_SCPD_H

#include <string>
#include <vector>

#include "xml_doc.h"

namespace korvane_cli {

struct ValueRange {
  bool present = false;
  std::string minimum;
  std::string maximum;
  std::string step;  // empty when the description gives none
};

struct StateVariable {
  std::string name;
  std::string data_type;
  std::string default_value;
  bool has_default = false;
  bool send_events = false;
  std::vector<std::string> allowed_values;
  ValueRange range;
};

struct Argument {
  std::string name;
  bool out = false;  // direction "out" (else "in")
  bool retval = false;
  std::string related_state_variable;
};

struct Action {
  std::string name;
  std::vector<Argument> arguments;
};

struct Scpd {
  std::vector<Action> actions;
  std::vector<StateVariable> state_variables;

  // The state variable named exactly name, or null.
  const StateVariable *Variable(const std::string &name) const;
};

// Reads a service description; throws a device error when the document is
// not one.
Scpd ParseScpd(YDOM_Document *doc, const std::string &url);
// Downloads and reads the service description at url.
Scpd FetchScpd(const std::string &url, int timeoutSeconds);

}  // namespace korvane_cli

#endif  // KORVANE_CLI_SCPD_H
