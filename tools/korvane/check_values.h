// check_values.h - the UPnP data types, and whether a text is a valid value
// of a state variable (its type, allowed value list and range).
//
// Types: ui1 ui2 ui4 i1 i2 i4 int r4 r8 number fixed.14.4 float char string
// date dateTime dateTime.tz time time.tz boolean bin.base64 bin.hex uri
// uuid.
#ifndef KORVANE_CLI_CHECK_VALUES_H
#define KORVANE_CLI_CHECK_VALUES_H

#include <string>

#include "check_model.h"

namespace korvane_cli {
namespace check {

bool IsUpnpDataType(const std::string &type);
bool IsIntegerType(const std::string &type);
bool IsNumericType(const std::string &type);

// Empty when value is a valid text of type (an unknown type accepts
// anything); otherwise why not ("is not a ui1 (0 to 255)").
std::string TypeProblem(const std::string &type, const std::string &value);
// Empty when value fits variable: type, then allowed list, then range.
std::string ValueProblem(const CheckVariable &variable, const std::string &value);

}  // namespace check
}  // namespace korvane_cli

#endif  // KORVANE_CLI_CHECK_VALUES_H
