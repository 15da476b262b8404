// value_check.h - checks an argument value against the state variable it is
// related to, before anything is sent: the data type, then the allowed
// value range (and step, for integer types), then the allowed value list.
//
// Data types: ui1 ui2 ui4 ui8 i1 i2 i4 i8 int (integers, decimal, only the
// signed types take a sign), r4 r8 number float fixed.14.4 (decimal
// numbers), char (one character), string, boolean (0 1 true false yes no, any
// case), date (YYYY-MM-DD), dateTime and dateTime.tz (a date, optionally
// THH:MM:SS with fractions, the .tz form optionally Z or +HH:MM), time and
// time.tz (HH:MM:SS...), bin.base64, bin.hex, uri (with a scheme), uuid (32
// hexadecimal digits, hyphens ignored).  A data type not in this list is not
// checked.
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
