// value_check.h - checks an argument value against the state variable it is
// related to, before anything is sent.  The rules are the C++ layer's, the
// same a device built on it applies (korvane/values.hpp: data type, then
// allowed range and step, then allowed list).
#ifndef KORVANE_CLI_VALUE_CHECK_H
#define KORVANE_CLI_VALUE_CHECK_H

#include <string>

#include "scpd.h"

namespace korvane_cli {

// Empty when value fits variable; otherwise why not, as a phrase that
// follows the value: "is not a boolean (0, 1, true, false, yes or no)",
// "is out of range (0 to 100)", "is not an allowed value (Normal, Eco)".
std::string CheckValue(const StateVariable &variable, const std::string &value);

// A short description of what a variable takes, for listings: "ui1, 0 to
// 100 step 1" or "string, one of Normal, Eco".
std::string DescribeValues(const StateVariable &variable);

// True for the data types CheckValue knows.
bool KnownDataType(const std::string &dataType);

}  // namespace korvane_cli

#endif  // KORVANE_CLI_VALUE_CHECK_H
