// check_values.cc - UPnP data types and value validation.
#include "check_values.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "check_http.h"

namespace korvane_cli {
namespace check {
namespace {

// Decides whether a text is a valid value of a UPnP data type, and whether it fits one state
// variable. The tables below hold the known type names, and the small scanners after them read
// integers, reals, dates, times and zones. TypeProblem picks the branch for a type and calls those
// scanners; ValueProblem runs it first, then applies the variable's allowed list and range. Both
// return an empty string for a good value, otherwise a phrase without a subject, so the caller has
// to put the value or name in front. Nothing is kept between calls.
struct IntType {
  const char *name;
  long long min;
  long long max;
};
const IntType kInts[] = {{"ui1", 0, 255},
                         {"ui2", 0, 65535},
                         {"ui4", 0, 4294967295LL},
                         {"i1", -128, 127},
                         {"i2", -32768, 32767},
                         {"i4", -2147483648LL, 2147483647LL},
                         {"int", -2147483648LL, 2147483647LL}};
const char *kReals[] = {"r4", "r8", "number", "fixed.14.4", "float"};
const char *kOthers[] = {"char",    "string",  "date",       "dateTime", "dateTime.tz", "time",
                         "time.tz", "boolean", "bin.base64", "bin.hex",  "uri",         "uuid"};

const IntType *FindInt(const std::string &type) {
  for (const IntType &t : kInts)
    if (type == t.name) return &t;
  return nullptr;
}

bool IsReal(const std::string &type) {
  return std::any_of(std::begin(kReals), std::end(kReals),
                     [&](const char *r) { return type == r; });
}

// Accepts an optional sign followed by digits only. Checking every character first matters because
// strtoll would skip leading spaces and stop quietly at trailing text such as "12abc".
bool ParseInteger(const std::string &text, long long *value) {
  if (text.empty()) return false;
  size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return false;
  for (size_t j = i; j < text.size(); ++j)
    if (!std::isdigit(static_cast<unsigned char>(text[j]))) return false;
  // strtoll reports overflow through errno but never clears it, so an older error would otherwise
  // reject a good number.
  errno = 0;
  *value = std::strtoll(text.c_str(), nullptr, 10);
  return errno == 0;
}

bool ParseReal(const std::string &text, double *value) {
  // strtod skips leading white space, so it has to be refused here.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char *end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  // The end pointer must reach the terminator, which rejects "1.5x", and isfinite rejects overflow
  // such as "1e999".
  return *end == '\0' && std::isfinite(*value) &&
         text.find_first_of("xXnN") == std::string::npos;  // no hex, inf or nan
}

bool Digits(const std::string &t, size_t at, size_t n) {
  // This length test lets callers pass an offset near or past the end of the text; it must come
  // before the indexing.
  if (t.size() < at + n) return false;
  for (size_t i = at; i < at + n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
  return true;
}

bool IsDate(const std::string &t) {
  return t.size() == 10 && Digits(t, 0, 4) && t[4] == '-' && Digits(t, 5, 2) && t[7] == '-' &&
         Digits(t, 8, 2);
}

// HH:MM:SS with optional fraction, then the rest from *end.
bool IsTimeAt(const std::string &t, size_t at, size_t *end) {
  // The size test precedes the direct indexing of both colons. *end is written only on success, so
  // callers may read it only after a true result.
  if (!(Digits(t, at, 2) && t.size() >= at + 8 && t[at + 2] == ':' && Digits(t, at + 3, 2) &&
        t[at + 5] == ':' && Digits(t, at + 6, 2)))
    return false;
  size_t i = at + 8;
  if (i < t.size() && t[i] == '.') {
    ++i;
    const size_t start = i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
    // A dot needs at least one digit after it: "12:30:05.25" ends at 11, while "12:30:05." fails.
    if (i == start) return false;
  }
  *end = i;
  return true;
}

bool IsZone(const std::string &t, size_t at) {
  // The zone is optional, so a text that ends where the time ended passes; otherwise the rest must
  // be exactly "Z" or six characters such as "+01:00".
  if (at == t.size()) return true;
  if (t.size() == at + 1 && t[at] == 'Z') return true;
  return t.size() == at + 6 && (t[at] == '+' || t[at] == '-') && Digits(t, at + 1, 2) &&
         t[at + 3] == ':' && Digits(t, at + 4, 2);
}

std::string JoinValues(const std::vector<std::string> &values) {
  std::string out;
  // Caps the list at eight entries to keep messages short; a ninth only adds the dots.
  for (size_t i = 0; i < values.size() && i < 8; ++i) out += (i ? ", " : "") + values[i];
  if (values.size() > 8) out += ", ...";
  return out;
}

}  // namespace

bool IsUpnpDataType(const std::string &type) {
  return FindInt(type) != nullptr || IsReal(type) ||
         std::any_of(std::begin(kOthers), std::end(kOthers),
                     [&](const char *o) { return type == o; });
}

bool IsIntegerType(const std::string &type) { return FindInt(type) != nullptr; }

bool IsNumericType(const std::string &type) { return IsIntegerType(type) || IsReal(type); }

std::string TypeProblem(const std::string &type, const std::string &value) {
  if (const IntType *t = FindInt(type)) {
    long long v = 0;
    // The sign test catches "-0" for unsigned types, which parses to 0 and passes the range.
    // Reading value[0] is valid there because ParseInteger has already refused an empty text.
    if (!ParseInteger(value, &v) || v < t->min || v > t->max ||
        (type.rfind("ui", 0) == 0 && value[0] == '-'))
      return "is not a " + type + " (" + std::to_string(t->min) + " to " + std::to_string(t->max) +
             ")";
    return std::string();
  }
  if (IsReal(type)) {
    double v = 0;
    if (!ParseReal(value, &v)) return "is not a number (" + type + ")";
    return std::string();
  }
  if (type == "boolean") {
    const std::string l = Lower(value);
    if (l == "0" || l == "1" || l == "true" || l == "false" || l == "yes" || l == "no")
      return std::string();
    return "is not a boolean (0, 1, true, false, yes or no)";
  }
  if (type == "char") {
    // One character, possibly a multi-byte UTF-8 sequence.
    size_t n = 0;
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the two bytes C3 A9
    // count as one character and an empty value as none.
    for (unsigned char c : value)
      if ((c & 0xC0) != 0x80) ++n;
    return n == 1 ? std::string() : "is not one character (char)";
  }
  if (type == "date") return IsDate(value) ? std::string() : "is not a date (YYYY-MM-DD)";
  if (type == "dateTime" || type == "dateTime.tz") {
    // Stays 10 for a bare date, which both types accept. For "2024-05-01T12:30:05+01:00" IsTimeAt
    // moves it to 19, and the remaining six characters pass as a zone for dateTime.tz but fail
    // dateTime, which must end there. The time has to be tested before the zone because it sets
    // this offset.
    size_t end = 10;
    const bool ok = IsDate(value.substr(0, 10)) &&
                    (value.size() == 10 || (value[10] == 'T' && IsTimeAt(value, 11, &end))) &&
                    (type == "dateTime.tz" ? IsZone(value, end) : end == value.size());
    return ok ? std::string() : "is not a " + type + " (YYYY-MM-DDTHH:MM:SS)";
  }
  if (type == "time" || type == "time.tz") {
    size_t end = 0;
    const bool ok =
        IsTimeAt(value, 0, &end) && (type == "time.tz" ? IsZone(value, end) : end == value.size());
    return ok ? std::string() : "is not a " + type + " (HH:MM:SS)";
  }
  if (type == "bin.hex") {
    const bool ok = value.size() % 2 == 0 && std::all_of(value.begin(), value.end(), [](char c) {
                      return std::isxdigit(static_cast<unsigned char>(c));
                    });
    return ok ? std::string() : "is not hexadecimal (bin.hex)";
  }
  if (type == "bin.base64") {
    size_t n = 0;
    for (char c : value) {
      // White space is left out of the count, so wrapped base64 still has to total a multiple of
      // four characters; an empty value passes.
      if (std::isspace(static_cast<unsigned char>(c))) continue;
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='))
        return "is not base64 (bin.base64)";
      ++n;
    }
    return n % 4 == 0 ? std::string() : "is not base64 (bin.base64)";
  }
  if (type == "uri") {
    const size_t colon = value.find(':');
    // A colon beyond position 0 also guarantees that value[0] exists.
    const bool ok = colon != std::string::npos && colon > 0 &&
                    std::isalpha(static_cast<unsigned char>(value[0]));
    return ok ? std::string() : "is not a URI (uri)";
  }
  if (type == "uuid") {
    size_t hex = 0;
    for (char c : value) {
      // Hyphens are skipped wherever they stand and only the 32 hex digits count. A "uuid:" prefix
      // fails at its first letter.
      if (c == '-') continue;
      if (!std::isxdigit(static_cast<unsigned char>(c))) return "is not a UUID (uuid)";
      ++hex;
    }
    return hex == 32 ? std::string() : "is not a UUID (uuid)";
  }
  // Reached by "string" and by unknown types, which accept any text.
  return std::string();
}

std::string ValueProblem(const CheckVariable &variable, const std::string &value) {
  std::string problem = TypeProblem(variable.data_type, value);
  if (!problem.empty()) return problem;
  // An empty list means no restriction. The comparison is exact, including case.
  if (!variable.allowed.empty() &&
      std::find(variable.allowed.begin(), variable.allowed.end(), value) == variable.allowed.end())
    return "is not an allowed value (" + JoinValues(variable.allowed) + ")";
  if (variable.has_range && IsNumericType(variable.data_type)) {
    double v = 0, lo = 0, hi = 0;
    // Both bounds are inclusive. If either one does not parse as a number, the range is not
    // enforced.
    if (ParseReal(value, &v) && ParseReal(variable.minimum, &lo) &&
        ParseReal(variable.maximum, &hi) && (v < lo || v > hi))
      return "is out of range (" + variable.minimum + " to " + variable.maximum + ")";
  }
  return std::string();
}

}  // namespace check
}  // namespace korvane_cli
