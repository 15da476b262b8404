// value_check.cc - data types, ranges and allowed values of arguments.
#include "value_check.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace korvane_cli {
namespace {

// Tests the text of a value against its state variable and words the reason when it does not fit;
// an empty reason means it fits. CheckValue asks CheckType for the form and limits of the data
// type, then CheckRange for the declared range, then compares the allowed values, and the first
// reason found is returned. CheckRange converts the value without testing it again, so it must run
// after CheckType has passed. DescribeValues builds a summary of the same constraints through the
// shared RangeText and JoinAllowed.
struct IntegerType {
  const char *name;
  bool is_signed;
  long double min;
  long double max;
};

// Both bounds are inclusive. "int" has the 64-bit range of i8, not that of i4.
const IntegerType kIntegerTypes[] = {
    {"ui1", false, 0, 255},
    {"ui2", false, 0, 65535},
    {"ui4", false, 0, 4294967295.0L},
    {"ui8", false, 0, 18446744073709551615.0L},
    {"i1", true, -128, 127},
    {"i2", true, -32768, 32767},
    {"i4", true, -2147483648.0L, 2147483647.0L},
    {"i8", true, -9223372036854775808.0L, 9223372036854775807.0L},
    {"int", true, -9223372036854775808.0L, 9223372036854775807.0L},
};

const char *const kDecimalTypes[] = {"r4", "r8", "number", "float", "fixed.14.4"};
// Each of these has its own branch in CheckType. A type added here without one would be known but
// accept any value.
const char *const kOtherTypes[] = {"char",       "string",      "boolean", "date",
                                   "dateTime",   "dateTime.tz", "time",    "time.tz",
                                   "bin.base64", "bin.hex",     "uri",     "uuid"};

bool Is(const std::string &type, const char *name) { return strcasecmp(type.c_str(), name) == 0; }

const IntegerType *FindInteger(const std::string &type) {
  for (const IntegerType &t : kIntegerTypes)
    if (Is(type, t.name)) return &t;
  return nullptr;
}

bool IsDecimalType(const std::string &type) {
  for (const char *t : kDecimalTypes)
    if (Is(type, t)) return true;
  return false;
}

// Tests the half-open range from..to, which must lie within s. An empty range is false, and that
// is how ParseInteger refuses an empty string or a lone sign.
bool AllDigits(const std::string &s, size_t from, size_t to) {
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

std::string FormatLimit(long double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0Lf", v);
  return text;
}

// An integer written in decimal, with an optional sign when allowed.  The
// value is exact within 64 bits; long double holds every value in range.
bool ParseInteger(const std::string &s, bool allowSign, long double *out) {
  size_t i = 0;
  bool negative = false;
  if (allowSign && !s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    i = 1;
  }
  if (!AllDigits(s, i, s.size())) return false;
  // A number of 22 digits still parses and so gets the out-of-range message from CheckType; beyond
  // 25 it is reported as not a whole number. Leading zeros count too.
  if (s.size() - i > 25) return false;  // far beyond every type
  long double v = 0;
  // "128" runs through 1, 12 and 128; the sign is applied afterwards.
  for (; i < s.size(); ++i) v = v * 10 + (s[i] - '0');
  *out = negative ? -v : v;
  return true;
}

// A decimal number: [sign] digits [. digits] [e [sign] digits].
bool ParseDecimal(const std::string &s, bool allowExponent, double *out, size_t *intDigits,
                  size_t *fracDigits) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  const size_t intStart = i;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  *intDigits = i - intStart;
  *fracDigits = 0;
  if (i < s.size() && s[i] == '.') {
    const size_t fracStart = ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    *fracDigits = i - fracStart;
  }
  // Digits on one side of the point are enough: "5." and ".5" pass, "." does not.
  if (*intDigits + *fracDigits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    if (!allowExponent) return false;
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    const size_t expStart = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    // An exponent mark needs digits after it, so "1e" and "1e+" fail.
    if (i == expStart) return false;
  }
  // The scan must have used up the whole string. strtod alone would also take leading blanks,
  // "inf" or hexadecimal, and would ignore trailing text.
  if (i != s.size()) return false;
  errno = 0;
  const double v = std::strtod(s.c_str(), nullptr);
  // "1e999" has the right form but overflows to infinity, and is refused here.
  if (!std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool TwoDigits(const std::string &s, size_t at, int max, int *value = nullptr) {
  // The length test comes first to keep AllDigits inside s. There is no lower bound, so "00"
  // passes; ParseDate tests for zero itself.
  if (at + 2 > s.size() || !AllDigits(s, at, at + 2)) return false;
  const int v = (s[at] - '0') * 10 + (s[at + 1] - '0');
  if (value != nullptr) *value = v;
  return v <= max;
}

// YYYY-MM-DD at the start of s; *end receives the index after it.
bool ParseDate(const std::string &s, size_t *end) {
  if (s.size() < 10 || !AllDigits(s, 0, 4) || s[4] != '-' || s[7] != '-') return false;
  int month = 0, day = 0;
  if (!TwoDigits(s, 5, 12, &month) || !TwoDigits(s, 8, 31, &day)) return false;
  if (month < 1 || day < 1) return false;
  // The longest length of each month, whatever the year: April 31 fails, February 29 passes.
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (day > kDays[month - 1]) return false;
  *end = 10;
  return true;
}

// HH:MM:SS[.fraction] starting at at; *end receives the index after it.
bool ParseTime(const std::string &s, size_t at, size_t *end) {
  // The length test must stand before the two separator reads, which would otherwise go past the
  // end of a short string.
  if (!TwoDigits(s, at, 24) || at + 8 > s.size() || s[at + 2] != ':' || s[at + 5] != ':')
    return false;
  // Second 60 is let through for leap seconds, as in 23:59:60.
  if (!TwoDigits(s, at + 3, 59) || !TwoDigits(s, at + 6, 60)) return false;
  size_t i = at + 8;
  if (i < s.size() && s[i] == '.') {
    const size_t start = ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i == start) return false;
  }
  *end = i;
  return true;
}

// Z, or +HH:MM / -HH:MM, filling s from at to its end.
bool IsZone(const std::string &s, size_t at) {
  // The zone is optional, so having nothing left is a match as well.
  if (at == s.size()) return true;
  if (s.size() == at + 1 && s[at] == 'Z') return true;
  // For "+05:30" exactly six characters must remain. Comparing the size first refuses trailing
  // text and keeps the indexed reads in bounds.
  return s.size() == at + 6 && (s[at] == '+' || s[at] == '-') && TwoDigits(s, at + 1, 23) &&
         s[at + 3] == ':' && TwoDigits(s, at + 4, 59);
}

bool CheckDateTime(const std::string &s, bool withTime, bool withZone) {
  size_t end = 0;
  if (!ParseDate(s, &end)) return false;
  // A date alone is enough for all the types checked here, with or without a time part.
  if (end == s.size()) return true;
  if (!withTime || s[end] != 'T') return false;
  // The start is passed by value, so the call may overwrite end with the index after the time.
  if (!ParseTime(s, end + 1, &end)) return false;
  return withZone ? IsZone(s, end) : end == s.size();
}

bool CheckTimeOfDay(const std::string &s, bool withZone) {
  size_t end = 0;
  if (!ParseTime(s, 0, &end)) return false;
  return withZone ? IsZone(s, end) : end == s.size();
}

size_t CodePoints(const std::string &s, bool *valid) {
  size_t n = 0;
  *valid = true;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The high bits of the first byte give the sequence length: 0xC3 >> 5 is 6, so two bytes; 0xE2
    // >> 4 is 14, so three; 0xF0 >> 3 is 30, so four. A stray continuation byte such as 0x80 gives
    // 0.
    const size_t len = c < 0x80         ? 1
                       : (c >> 5) == 6  ? 2
                       : (c >> 4) == 14 ? 3
                       : (c >> 3) == 30 ? 4
                                        : 0;
    // Stops at a bad first byte or a sequence cut off by the end. A wrong continuation byte only
    // clears *valid and the count goes on, so callers must look at the flag as well as the number.
    if (len == 0 || i + len > s.size()) {
      *valid = false;
      return n;
    }
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) *valid = false;
    i += len;
    ++n;
  }
  return n;
}

bool CheckBase64(const std::string &s) {
  std::string compact;
  for (char c : s)
    if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
  // Counted without white space, so base64 broken into lines still comes out as groups of four.
  // Empty text passes.
  if (compact.size() % 4 != 0) return false;
  size_t padding = 0;
  for (size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (c == '=') {
      ++padding;
      continue;
    }
    if (padding > 0) return false;  // data after padding
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') return false;
  }
  // "QQ==" passes with two padding signs, "Q===" fails with three.
  return padding <= 2;
}

bool CheckHex(const std::string &s) {
  // Two digits make a byte; an empty string passes as zero bytes.
  if (s.size() % 2 != 0) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool CheckUri(const std::string &s) {
  const size_t colon = s.find(':');
  // The scheme must be non-empty and start with a letter, which is why the loop below begins at
  // index 1.
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(s[0])))
    return false;
  for (size_t i = 1; i < colon; ++i) {
    const char c = s[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return false;
  }
  for (char c : s)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  return true;
}

bool CheckUuid(const std::string &s) {
  size_t digits = 0;
  for (char c : s) {
    // Hyphens are skipped wherever they stand; only the 32 digits count. A "uuid:" prefix fails on
    // its first letter.
    if (c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    ++digits;
  }
  return digits == 32;
}

std::string JoinAllowed(const std::vector<std::string> &values) {
  std::string out;
  // Keeps messages short: of 15 values, 12 are listed, followed by "... (15 values)".
  const size_t shown = values.size() > 12 ? 12 : values.size();
  for (size_t i = 0; i < shown; ++i) out += (i ? ", " : "") + values[i];
  if (shown < values.size()) out += ", ... (" + std::to_string(values.size()) + " values)";
  return out;
}

// Why value is not of the data type, or empty.
std::string CheckType(const std::string &type, const std::string &value) {
  if (const IntegerType *t = FindInteger(type)) {
    long double v = 0;
    if (!ParseInteger(value, t->is_signed, &v))
      return std::string("is not a ") + t->name + " (a whole number from " + FormatLimit(t->min) +
             " to " + FormatLimit(t->max) + ")";
    if (v < t->min || v > t->max)
      return std::string("is out of range for ") + t->name + " (" + FormatLimit(t->min) + " to " +
             FormatLimit(t->max) + ")";
    return std::string();
  }
  if (IsDecimalType(type)) {
    double v = 0;
    size_t intDigits = 0, fracDigits = 0;
    const bool fixed = Is(type, "fixed.14.4");
    if (!ParseDecimal(value, !fixed, &v, &intDigits, &fracDigits))
      return "is not a " + type +
             (fixed ? " (a decimal number, at most 14.4 digits)" : " (a decimal number)");
    // Digits are counted as written, zeros included, so "1.00000" is refused. With no exponent
    // allowed, the counts do describe the number.
    if (fixed && (intDigits > 14 || fracDigits > 4))
      return "is not a fixed.14.4 (at most 14 digits before the point and 4 after)";
    // The value was parsed as a double, so the smaller limit of r4 needs its own test; for r8 the
    // finite test in ParseDecimal is the limit.
    if (Is(type, "r4") && std::fabs(v) > 3.40282347e38) return "is out of range for r4";
    return std::string();
  }
  if (Is(type, "boolean")) {
    static const char *const kWords[] = {"0", "1", "true", "false", "yes", "no"};
    for (const char *w : kWords)
      if (strcasecmp(value.c_str(), w) == 0) return std::string();
    return "is not a boolean (0, 1, true, false, yes or no)";
  }
  if (Is(type, "char")) {
    bool valid = false;
    // Both conditions are needed: a two-byte sequence with a wrong second byte counts as one
    // character but is not valid.
    if (CodePoints(value, &valid) != 1 || !valid) return "is not a char (exactly one character)";
    return std::string();
  }
  if (Is(type, "string")) {
    bool valid = false;
    CodePoints(value, &valid);
    return valid ? std::string() : "is not valid UTF-8 text";
  }
  if (Is(type, "date"))
    return CheckDateTime(value, false, false) ? std::string() : "is not a date (YYYY-MM-DD)";
  if (Is(type, "dateTime"))
    return CheckDateTime(value, true, false)
               ? std::string()
               : "is not a dateTime (YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS)";
  if (Is(type, "dateTime.tz"))
    return CheckDateTime(value, true, true)
               ? std::string()
               : "is not a dateTime.tz (YYYY-MM-DDTHH:MM:SS, optionally with Z or +HH:MM)";
  if (Is(type, "time"))
    return CheckTimeOfDay(value, false) ? std::string() : "is not a time (HH:MM:SS)";
  if (Is(type, "time.tz"))
    return CheckTimeOfDay(value, true) ? std::string()
                                       : "is not a time.tz (HH:MM:SS, optionally with Z or +HH:MM)";
  if (Is(type, "bin.base64"))
    return CheckBase64(value) ? std::string() : "is not bin.base64 (base64 text)";
  if (Is(type, "bin.hex"))
    return CheckHex(value) ? std::string()
                           : "is not bin.hex (an even number of hexadecimal digits)";
  if (Is(type, "uri")) return CheckUri(value) ? std::string() : "is not a uri (scheme:...)";
  if (Is(type, "uuid"))
    return CheckUuid(value) ? std::string() : "is not a uuid (32 hexadecimal digits)";
  // A type without a branch above puts no condition on the value; KnownDataType tells that case
  // apart.
  return std::string();
}

std::string RangeText(const ValueRange &r) {
  std::string text;
  if (!r.minimum.empty() && !r.maximum.empty()) {
    text = r.minimum + " to " + r.maximum;
  } else if (!r.minimum.empty()) {
    text = "at least " + r.minimum;
  } else if (!r.maximum.empty()) {
    text = "at most " + r.maximum;
  }
  // Minimum 0, maximum 100 and step 5 give "0 to 100 step 5"; a step of 1 is left out. The result
  // is empty when nothing is worth showing.
  if (!r.step.empty() && r.step != "1") text += (text.empty() ? "step " : " step ") + r.step;
  return text;
}

std::string CheckRange(const StateVariable &var, const std::string &value) {
  const ValueRange &r = var.range;
  if (const IntegerType *t = FindInteger(var.data_type)) {
    long double v = 0, min = 0, max = 0, step = 0;
    // The result can be ignored because CheckType has already parsed the same text the same way.
    ParseInteger(value, t->is_signed, &v);
    // A bound that is missing or not a whole number is dropped rather than read as 0. Signs are
    // allowed here even for unsigned types.
    const bool hasMin = ParseInteger(r.minimum, true, &min);
    const bool hasMax = ParseInteger(r.maximum, true, &max);
    if ((hasMin && v < min) || (hasMax && v > max)) return "is out of range (" + RangeText(r) + ")";
    // Steps count from the minimum, not from zero: with minimum 10 and step 5, 20 leaves 0 and
    // passes, 22 leaves 2 and fails. Requiring more than 1 also keeps a step of 0 away from fmod.
    if (hasMin && ParseInteger(r.step, false, &step) && step > 1 && std::fmod(v - min, step) != 0)
      return "is not in steps of " + r.step + " from " + r.minimum + " (" + RangeText(r) + ")";
    return std::string();
  }
  if (IsDecimalType(var.data_type)) {
    const double v = std::strtod(value.c_str(), nullptr);
    char *end = nullptr;
    const double min = std::strtod(r.minimum.c_str(), &end);
    // The bound counts only if strtod used all of its text. Emptiness needs its own test, since
    // end points at the terminator then too.
    const bool hasMin = !r.minimum.empty() && end != nullptr && *end == '\0';
    const double max = std::strtod(r.maximum.c_str(), &end);
    const bool hasMax = !r.maximum.empty() && end != nullptr && *end == '\0';
    if ((hasMin && v < min) || (hasMax && v > max)) return "is out of range (" + RangeText(r) + ")";
  }
  return std::string();
}

}  // namespace

bool KnownDataType(const std::string &dataType) {
  if (FindInteger(dataType) != nullptr || IsDecimalType(dataType)) return true;
  for (const char *t : kOtherTypes)
    if (Is(dataType, t)) return true;
  return false;
}

std::string CheckValue(const StateVariable &variable, const std::string &value) {
  std::string why = CheckType(variable.data_type, value);
  if (!why.empty()) return why;
  if (variable.range.present) {
    why = CheckRange(variable, value);
    if (!why.empty()) return why;
  }
  if (!variable.allowed_values.empty()) {
    // The comparison is on the exact text: case matters, and "01" does not match "1".
    for (const std::string &allowed : variable.allowed_values)
      if (allowed == value) return std::string();
    return "is not an allowed value (" + JoinAllowed(variable.allowed_values) + ")";
  }
  return std::string();
}

std::string DescribeValues(const StateVariable &variable) {
  // Builds text such as "ui1, 0 to 100 step 5" or "string, one of A, B"; an empty data type shows
  // as "?".
  std::string text = variable.data_type.empty() ? "?" : variable.data_type;
  if (variable.range.present) {
    const std::string range = RangeText(variable.range);
    if (!range.empty()) text += ", " + range;
  }
  if (!variable.allowed_values.empty()) text += ", one of " + JoinAllowed(variable.allowed_values);
  return text;
}

}  // namespace korvane_cli
