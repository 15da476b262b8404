// value_check.cc - the C++ layer's value rules for the tool.
#include "value_check.h"

namespace korvane_cli {

std::string CheckValue(const StateVariable &variable, const std::string &value) {
  return korvane::value_problem(variable, value).reason;
}

std::string DescribeValues(const StateVariable &variable) {
  return korvane::describe_values(variable);
}

bool KnownDataType(const std::string &dataType) { return korvane::known_data_type(dataType); }

}  // namespace korvane_cli
