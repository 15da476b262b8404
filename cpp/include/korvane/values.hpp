/**
 * \file
 * \brief values.hpp - values in their UPnP text form, named values
 * (korvane::Arguments), state variables and the one set of rules a value
 * of a state variable is checked by (korvane::check_value).
 *
 * The rules, by data type (names compared ignoring letter case; white
 * space around a value is ignored, as XML Schema collapses it, except for
 * string and char):
 *   - ui1 ui2 ui4 ui8 i1 i2 i4 i8 int: a whole number in decimal, with an
 *     optional sign, within the type (an unsigned type takes "+" and "-0");
 *   - r4 r8 number float: a decimal number, with an optional exponent, r4
 *     within its range; fixed.14.4: at most 14 digits before the point and
 *     4 after, no exponent;
 *   - boolean: 0 1 true false yes no (any letter case);
 *   - char: exactly one character; string: valid UTF-8;
 *   - date (YYYY-MM-DD), dateTime (a date, optionally THH:MM:SS with a
 *     fraction), dateTime.tz (the same, optionally Z or +HH:MM), time and
 *     time.tz (HH:MM:SS...);
 *   - bin.base64 (padded base64, white space anywhere), bin.hex (an even
 *     number of hexadecimal digits), uri (a scheme, then no white space or
 *     control character), uuid (32 hexadecimal digits, hyphens ignored).
 * A data type not in this list is not checked (known_data_type).  Then
 * the allowedValueRange (integer types also its step, from the minimum or
 * 0) and the allowedValueList (exact texts).
 */
#ifndef KORVANE_VALUES_HPP
#define KORVANE_VALUES_HPP

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "result.hpp"

namespace korvane {

/// A value in its UPnP text form: booleans as "1" and "0", integers in
/// decimal, floating point numbers in their shortest exact form, texts as
/// they are.
class Value {
 public:
  /// "1" or "0".
  /// \param b  the boolean
  Value(bool b) : text_(b ? "1" : "0") {}
  /// The integer in decimal.
  /// \tparam I  an integer type other than bool and char
  /// \param i   the integer
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                          !std::is_same_v<I, char>,
                                      int> = 0>
  Value(I i) : text_(std::to_string(i)) {}
  /// The number in its shortest form that reads back exactly.
  /// \param d  the number
  Value(double d) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.15g", d);
    if (std::strtod(buffer, nullptr) != d) std::snprintf(buffer, sizeof buffer, "%.17g", d);
    text_ = buffer;
  }
  ///@{
  /// The text as it is (null: the empty text).
  /// \param text  the text
  Value(const char *text) : text_(text != nullptr ? text : "") {}
  Value(std::string text) : text_(std::move(text)) {}
  ///@}

  /// \return the text form
  const std::string &text() const { return text_; }

 private:
  std::string text_;
};

namespace detail {

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

inline std::string trim(const std::string &text) {
  size_t begin = 0, end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// A UPnP boolean: 1, 0, true, false, yes, no (any letter case).
inline std::optional<bool> parse_boolean(const std::string &raw) {
  const std::string text = trim(raw);
  const char *const yes[] = {"1", "true", "yes"};
  const char *const no[] = {"0", "false", "no"};
  for (int i = 0; i < 3; ++i) {
    if (strcasecmp(text.c_str(), yes[i]) == 0) return true;
    if (strcasecmp(text.c_str(), no[i]) == 0) return false;
  }
  return std::nullopt;
}

// True for an optional sign followed by one or more decimal digits.
inline bool integer_form(const std::string &text) {
  size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  if (i >= text.size()) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// True for a decimal number: sign, digits, an optional fraction and an
// optional exponent (no hexadecimal, infinity or NaN).
inline bool decimal_form(const std::string &text, size_t *intDigits = nullptr,
                         size_t *fracDigits = nullptr, bool *exponent = nullptr) {
  size_t i = 0, n = text.size(), whole = 0, frac = 0;
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++whole;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++frac;
  }
  if (whole + frac == 0) return false;
  bool exp = false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (digits == 0) return false;
    exp = true;
  }
  if (intDigits != nullptr) *intDigits = whole;
  if (fracDigits != nullptr) *fracDigits = frac;
  if (exponent != nullptr) *exponent = exp;
  return i == n;
}

// Parses text as T: bool (UPnP booleans), an integer type (decimal, within
// T), a floating point type (decimal) or std::string (as it is).
template <class T>
std::optional<T> parse(const std::string &raw) {
  if constexpr (std::is_same_v<T, std::string>) {
    return raw;
  } else if constexpr (std::is_same_v<T, bool>) {
    return parse_boolean(raw);
  } else if constexpr (std::is_integral_v<T>) {
    const std::string text = trim(raw);
    if (!integer_form(text)) return std::nullopt;
    errno = 0;
    if constexpr (std::is_signed_v<T>) {
      const long long v = std::strtoll(text.c_str(), nullptr, 10);
      if (errno != 0 || v < static_cast<long long>(std::numeric_limits<T>::min()) ||
          v > static_cast<long long>(std::numeric_limits<T>::max()))
        return std::nullopt;
      return static_cast<T>(v);
    } else {
      if (text[0] == '-') {
        if (text.find_first_not_of("-0") != std::string::npos) return std::nullopt;
        return static_cast<T>(0);
      }
      const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
      if (errno != 0 || v > static_cast<unsigned long long>(std::numeric_limits<T>::max()))
        return std::nullopt;
      return static_cast<T>(v);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    const std::string text = trim(raw);
    if (!decimal_form(text)) return std::nullopt;
    errno = 0;
    const double v = std::strtod(text.c_str(), nullptr);
    if (errno == ERANGE && std::isinf(v)) return std::nullopt;
    return static_cast<T>(v);
  } else {
    static_assert(std::is_same_v<T, std::string>,
                  "korvane: values are read as bool, integer, floating point or std::string");
    return std::nullopt;
  }
}

inline std::string xml_escape(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace detail

/// Named values in order: action arguments and results, the variables of an
/// event.
class Arguments {
 public:
  /// A name and its text.
  using Item = std::pair<std::string, std::string>;

  /// No items.
  Arguments() = default;
  /// The items in order, for example {{"On", true}, {"Level", 42}}.
  /// \param items  the names and values
  Arguments(std::initializer_list<std::pair<std::string, Value>> items) {
    for (const auto &item : items) add(item.first, item.second);
  }

  /// Appends an item (a name may come more than once).
  /// \param name   the name
  /// \param value  the value
  void add(std::string name, const Value &value) {
    items_.emplace_back(std::move(name), value.text());
  }
  /// The text of the first item named name.
  /// \param name  the name
  /// \return the text, or null when absent
  const std::string *find(const std::string &name) const {
    for (const auto &item : items_)
      if (item.first == name) return &item.second;
    return nullptr;
  }
  /// The text of the first item named name.
  /// \param name  the name
  /// \return the text, empty when absent
  std::string text(const std::string &name) const {
    const std::string *t = find(name);
    return t != nullptr ? *t : std::string();
  }
  /// The value of the first item named name as T.
  /// \tparam T    bool, an integer or floating point type, or std::string
  /// \param name  the name
  /// \return the value; UPNP_E_NOT_FOUND when absent, UPNP_E_INVALID_PARAM
  ///         when its text is not a T
  template <class T>
  Result<T> get(const std::string &name) const {
    const std::string *t = find(name);
    if (t == nullptr) return Error{UPNP_E_NOT_FOUND};
    std::optional<T> v = detail::parse<T>(*t);
    if (!v) return Error{UPNP_E_INVALID_PARAM};
    return std::move(*v);
  }

  /// \return the number of items
  size_t size() const { return items_.size(); }
  /// \return true without items
  bool empty() const { return items_.empty(); }
  /// \return the first item, in order
  std::vector<Item>::const_iterator begin() const { return items_.begin(); }
  /// \return the end of the items
  std::vector<Item>::const_iterator end() const { return items_.end(); }

 private:
  std::vector<Item> items_;
};

/// A state variable of a service description.
struct StateVariable {
  std::string name;                          ///< Its name.
  std::string data_type;                     ///< Its dataType ("ui1", ...); empty without one.
  std::optional<std::string> default_value;  ///< Its defaultValue, absent without one.
  bool evented = false;                      ///< sendEvents="yes" (or no sendEvents attribute).
  std::vector<std::string> allowed_values;   ///< Its allowedValueList, empty without one.
  bool has_range = false;                    ///< It has an allowedValueRange.
  ///@{
  /// The allowedValueRange: minimum, maximum and step, each absent without one.
  std::optional<std::string> minimum, maximum, step;
  ///@}
};

/// Why a text is not a value of a state variable: the fault a device
/// answers for it and a phrase that follows the text in a message.
struct ValueProblem {
  /// 0 (it is a value), 402 (not of the data type), 600 (a number of the
  /// right form the type cannot hold) or 601 (outside the allowed range or
  /// list).
  int code = 0;
  /// For instance "is out of range (0 to 100)"; empty for code 0.
  std::string reason;
};

namespace detail {

inline bool same_type(const std::string &type, const char *name) {
  return strcasecmp(type.c_str(), name) == 0;
}

struct IntegerType {
  const char *name;
  bool is_signed;
  unsigned long long max;  // magnitude of the largest value
  unsigned long long min;  // magnitude of the smallest (negative) value
};

inline const IntegerType *integer_type(const std::string &type) {
  static const IntegerType types[] = {
      {"ui1", false, 255ULL, 0},
      {"ui2", false, 65535ULL, 0},
      {"ui4", false, 4294967295ULL, 0},
      {"ui8", false, ULLONG_MAX, 0},
      {"i1", true, 127ULL, 128ULL},
      {"i2", true, 32767ULL, 32768ULL},
      {"i4", true, 2147483647ULL, 2147483648ULL},
      {"i8", true, 9223372036854775807ULL, 9223372036854775808ULL},
      {"int", true, 9223372036854775807ULL, 9223372036854775808ULL}};
  for (const auto &t : types)
    if (same_type(type, t.name)) return &t;
  return nullptr;
}

inline bool is_float_type(const std::string &type) {
  for (const char *t : {"r4", "r8", "number", "float", "fixed.14.4"})
    if (same_type(type, t)) return true;
  return false;
}

// A whole number: its sign and magnitude.
struct Whole {
  bool negative = false;
  unsigned long long magnitude = 0;
};

// An optional sign and decimal digits; false beyond 64 bits of magnitude.
inline bool read_whole(const std::string &text, Whole *out, bool *tooLarge = nullptr) {
  size_t i = 0;
  Whole w;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    w.negative = text[0] == '-';
    i = 1;
  }
  if (i >= text.size()) return false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    const unsigned d = static_cast<unsigned>(text[i] - '0');
    if (w.magnitude > (ULLONG_MAX - d) / 10) {
      if (tooLarge != nullptr) *tooLarge = true;
      w.magnitude = ULLONG_MAX;
      for (++i; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
      if (tooLarge == nullptr) return false;
      *out = w;
      return true;
    }
    w.magnitude = w.magnitude * 10 + d;
  }
  if (w.magnitude == 0) w.negative = false;
  *out = w;
  return true;
}

inline int compare(const Whole &a, const Whole &b) {
  if (a.negative != b.negative) return a.negative ? -1 : 1;
  if (a.magnitude == b.magnitude) return 0;
  const bool less = a.magnitude < b.magnitude;
  return (less != a.negative) ? -1 : 1;
}

// |a - b|, for a >= b.
inline unsigned long long distance(const Whole &a, const Whole &b) {
  if (a.negative == b.negative)
    return a.magnitude > b.magnitude ? a.magnitude - b.magnitude : b.magnitude - a.magnitude;
  return a.magnitude + b.magnitude;
}

inline std::string whole_text(bool negative, unsigned long long magnitude) {
  return (negative && magnitude != 0 ? "-" : "") + std::to_string(magnitude);
}

inline bool all_digits(const std::string &s, size_t from, size_t to) {
  if (from >= to || to > s.size()) return false;
  for (size_t i = from; i < to; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

inline bool two_digits(const std::string &s, size_t at, int max, int *value = nullptr) {
  if (!all_digits(s, at, at + 2)) return false;
  const int v = (s[at] - '0') * 10 + (s[at + 1] - '0');
  if (value != nullptr) *value = v;
  return v <= max;
}

// YYYY-MM-DD at the start of s.
inline bool read_date(const std::string &s, size_t *end) {
  if (s.size() < 10 || !all_digits(s, 0, 4) || s[4] != '-' || s[7] != '-') return false;
  int month = 0, day = 0;
  if (!two_digits(s, 5, 12, &month) || !two_digits(s, 8, 31, &day)) return false;
  if (month < 1 || day < 1) return false;
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (day > days[month - 1]) return false;
  *end = 10;
  return true;
}

// HH:MM:SS[.fraction] at at.
inline bool read_time(const std::string &s, size_t at, size_t *end) {
  if (!two_digits(s, at, 24) || at + 8 > s.size() || s[at + 2] != ':' || s[at + 5] != ':')
    return false;
  if (!two_digits(s, at + 3, 59) || !two_digits(s, at + 6, 60)) return false;
  size_t i = at + 8;
  if (i < s.size() && s[i] == '.') {
    const size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return false;
  }
  *end = i;
  return true;
}

// Nothing, Z, or +HH:MM / -HH:MM from at to the end of s.
inline bool is_zone(const std::string &s, size_t at) {
  if (at == s.size()) return true;
  if (s.size() == at + 1 && s[at] == 'Z') return true;
  return s.size() == at + 6 && (s[at] == '+' || s[at] == '-') && two_digits(s, at + 1, 23) &&
         s[at + 3] == ':' && two_digits(s, at + 4, 59);
}

inline bool date_time_form(const std::string &s, bool withTime, bool withZone) {
  size_t end = 0;
  if (!read_date(s, &end)) return false;
  if (end == s.size()) return true;
  if (!withTime || s[end] != 'T') return false;
  if (!read_time(s, end + 1, &end)) return false;
  return withZone ? is_zone(s, end) : end == s.size();
}

inline bool time_form(const std::string &s, bool withZone) {
  size_t end = 0;
  if (!read_time(s, 0, &end)) return false;
  return withZone ? is_zone(s, end) : end == s.size();
}

// The number of UTF-8 characters of s; *valid false for a bad sequence.
inline size_t code_points(const std::string &s, bool *valid) {
  size_t n = 0;
  *valid = true;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t len = c < 0x80         ? 1
                       : (c >> 5) == 6  ? 2
                       : (c >> 4) == 14 ? 3
                       : (c >> 3) == 30 ? 4
                                        : 0;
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

inline bool base64_form(const std::string &s) {
  std::string compact;
  for (char c : s)
    if (!is_space(c)) compact += c;
  if (compact.size() % 4 != 0) return false;
  size_t padding = 0;
  for (char c : compact) {
    if (c == '=') {
      ++padding;
      continue;
    }
    if (padding > 0) return false;
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '+' && c != '/') return false;
  }
  return padding <= 2;
}

inline bool hex_form(const std::string &s) {
  return s.size() % 2 == 0 && s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

inline bool uri_form(const std::string &s) {
  const size_t colon = s.find(':');
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (colon == std::string::npos || colon == 0 || !alpha(s[0])) return false;
  for (size_t i = 1; i < colon; ++i) {
    const char c = s[i];
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  for (char c : s)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  return true;
}

inline bool uuid_form(const std::string &s) {
  size_t digits = 0;
  for (char c : s) {
    if (c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    ++digits;
  }
  return digits == 32;
}

inline std::string join_allowed(const std::vector<std::string> &values) {
  std::string out;
  const size_t shown = std::min<size_t>(values.size(), 12);
  for (size_t i = 0; i < shown; ++i) out += (i ? ", " : "") + values[i];
  if (shown < values.size()) out += ", ... (" + std::to_string(values.size()) + " values)";
  return out;
}

inline std::string range_text(const StateVariable &v) {
  const std::string lo = v.minimum.value_or(""), hi = v.maximum.value_or("");
  const std::string step = v.step.value_or("");
  std::string text;
  if (!lo.empty() && !hi.empty())
    text = lo + " to " + hi;
  else if (!lo.empty())
    text = "at least " + lo;
  else if (!hi.empty())
    text = "at most " + hi;
  if (!step.empty() && step != "1") text += (text.empty() ? "step " : " step ") + step;
  return text;
}

// A range bound as a whole number, or as a decimal number.
inline bool whole_bound(const std::optional<std::string> &text, Whole *out) {
  return text && read_whole(trim(*text), out);
}
inline bool decimal_bound(const std::optional<std::string> &text, double *out) {
  if (!text || !decimal_form(trim(*text))) return false;
  *out = std::strtod(trim(*text).c_str(), nullptr);
  return true;
}

inline ValueProblem problem(int code, std::string reason) {
  ValueProblem p;
  p.code = code;
  p.reason = std::move(reason);
  return p;
}

inline ValueProblem integer_problem(const StateVariable &v, const IntegerType &t,
                                    const std::string &text) {
  const std::string limits = whole_text(t.min != 0, t.min) + " to " + whole_text(false, t.max);
  Whole w;
  bool tooLarge = false;
  if (!read_whole(text, &w, &tooLarge))
    return problem(402,
                   std::string("is not a ") + t.name + " (a whole number from " + limits + ")");
  if (w.negative && !t.is_signed)
    return problem(600,
                   std::string("is not a ") + t.name + " (a whole number from " + limits + ")");
  const bool fits = !tooLarge && (w.negative ? w.magnitude <= t.min : w.magnitude <= t.max);
  if (!fits)
    return problem(600, std::string("is out of range for ") + t.name + " (" + limits + ")");
  Whole lo, hi, step;
  const bool hasLo = whole_bound(v.minimum, &lo);
  if ((hasLo && compare(w, lo) < 0) || (whole_bound(v.maximum, &hi) && compare(w, hi) > 0))
    return problem(601, "is out of range (" + range_text(v) + ")");
  if (whole_bound(v.step, &step) && !step.negative && step.magnitude > 1) {
    const Whole base = hasLo ? lo : Whole();
    const bool below = compare(w, base) < 0;
    if (distance(below ? base : w, below ? w : base) % step.magnitude != 0)
      return problem(601, "is not in steps of " + trim(*v.step) +
                              (hasLo ? " from " + trim(*v.minimum) : std::string()) + " (" +
                              range_text(v) + ")");
  }
  return ValueProblem();
}

inline ValueProblem decimal_problem(const StateVariable &v, const std::string &type,
                                    const std::string &text) {
  const bool fixed = same_type(type, "fixed.14.4");
  size_t whole = 0, frac = 0;
  bool exponent = false;
  if (!decimal_form(text, &whole, &frac, &exponent) || (fixed && exponent))
    return problem(
        402, "is not a " + type +
                 (fixed ? " (a decimal number, at most 14.4 digits)" : " (a decimal number)"));
  if (fixed && (whole > 14 || frac > 4))
    return problem(600, "is not a fixed.14.4 (at most 14 digits before the point and 4 after)");
  const double d = std::strtod(text.c_str(), nullptr);
  if (std::isinf(d) || (same_type(type, "r4") && std::fabs(d) > FLT_MAX))
    return problem(600, "is out of range for " + type);
  double lo = 0, hi = 0;
  if ((decimal_bound(v.minimum, &lo) && d < lo) || (decimal_bound(v.maximum, &hi) && d > hi))
    return problem(601, "is out of range (" + range_text(v) + ")");
  return ValueProblem();
}

// Why text is not of the type (the range and list aside), or nothing.
inline ValueProblem form_problem(const StateVariable &v, const std::string &raw) {
  const std::string &type = v.data_type;
  if (const IntegerType *t = integer_type(type)) return integer_problem(v, *t, trim(raw));
  if (is_float_type(type)) return decimal_problem(v, type, trim(raw));
  const std::string text = trim(raw);
  const char *why = nullptr;
  bool valid = false;
  if (same_type(type, "boolean")) {
    if (!parse_boolean(raw)) why = "is not a boolean (0, 1, true, false, yes or no)";
  } else if (same_type(type, "char")) {
    if (code_points(raw, &valid) != 1 || !valid) why = "is not a char (exactly one character)";
  } else if (same_type(type, "string")) {
    code_points(raw, &valid);
    if (!valid) why = "is not valid UTF-8 text";
  } else if (same_type(type, "date")) {
    if (!date_time_form(text, false, false)) why = "is not a date (YYYY-MM-DD)";
  } else if (same_type(type, "dateTime")) {
    if (!date_time_form(text, true, false))
      why = "is not a dateTime (YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS)";
  } else if (same_type(type, "dateTime.tz")) {
    if (!date_time_form(text, true, true))
      why = "is not a dateTime.tz (YYYY-MM-DDTHH:MM:SS, optionally with Z or +HH:MM)";
  } else if (same_type(type, "time")) {
    if (!time_form(text, false)) why = "is not a time (HH:MM:SS)";
  } else if (same_type(type, "time.tz")) {
    if (!time_form(text, true)) why = "is not a time.tz (HH:MM:SS, optionally with Z or +HH:MM)";
  } else if (same_type(type, "bin.base64")) {
    if (!base64_form(raw)) why = "is not bin.base64 (base64 text)";
  } else if (same_type(type, "bin.hex")) {
    if (!hex_form(text)) why = "is not bin.hex (an even number of hexadecimal digits)";
  } else if (same_type(type, "uri")) {
    if (!uri_form(text)) why = "is not a uri (scheme:...)";
  } else if (same_type(type, "uuid")) {
    if (!uuid_form(text)) why = "is not a uuid (32 hexadecimal digits)";
  }
  return why != nullptr ? problem(402, why) : ValueProblem();
}

}  // namespace detail

/// \brief True for the data types the checks know (see values.hpp).
/// \param type  a dataType
/// \return true when check_value checks values of that type
inline bool known_data_type(const std::string &type) {
  if (detail::integer_type(type) != nullptr || detail::is_float_type(type)) return true;
  for (const char *t : {"char", "string", "boolean", "date", "dateTime", "dateTime.tz", "time",
                        "time.tz", "bin.base64", "bin.hex", "uri", "uuid"})
    if (detail::same_type(type, t)) return true;
  return false;
}

/// \brief Checks a text as a value of a state variable, and says why not.
/// \param variable  the state variable
/// \param text      the text
/// \return code 0 when it is a value of the variable; else the fault and
///         its reason (see ValueProblem)
inline ValueProblem value_problem(const StateVariable &variable, const std::string &text) {
  ValueProblem p = detail::form_problem(variable, text);
  if (p.code != 0) return p;
  if (!variable.allowed_values.empty() &&
      std::find(variable.allowed_values.begin(), variable.allowed_values.end(), text) ==
          variable.allowed_values.end())
    return detail::problem(
        601, "is not an allowed value (" + detail::join_allowed(variable.allowed_values) + ")");
  return p;
}

/// \brief Checks a text as a value of a state variable (value_problem's
/// code).
/// \param variable  the state variable
/// \param text      the text
/// \retval 0    it is a value of the variable
/// \retval 402  it is not of the variable's data type
/// \retval 600  it is a number of the right form that the type cannot hold
/// \retval 601  it is outside the allowed range (or off its step) or not in
///              the allowed list
inline int check_value(const StateVariable &variable, const std::string &text) {
  return value_problem(variable, text).code;
}

/// \brief What a state variable takes, for listings: "ui1, 0 to 100" or
/// "string, one of Normal, Eco" ("?" for a variable without a data type).
/// \param variable  the state variable
/// \return the text
inline std::string describe_values(const StateVariable &variable) {
  std::string text = variable.data_type.empty() ? "?" : variable.data_type;
  if (variable.has_range) {
    const std::string range = detail::range_text(variable);
    if (!range.empty()) text += ", " + range;
  }
  if (!variable.allowed_values.empty())
    text += ", one of " + detail::join_allowed(variable.allowed_values);
  return text;
}

/// \brief The canonical text of a value of a state variable: "1" or "0" for
/// a boolean ("yes", "false", ...), the text as it is otherwise.
/// \param variable  the state variable
/// \param text      a text that passes check_value
/// \return the text to send
inline std::string canonical_value(const StateVariable &variable, const std::string &text) {
  if (detail::same_type(variable.data_type, "boolean")) {
    const std::optional<bool> b = detail::parse_boolean(text);
    if (b) return *b ? "1" : "0";
  }
  return text;
}

}  // namespace korvane

#endif  // KORVANE_VALUES_HPP
