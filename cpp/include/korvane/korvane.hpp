/**
 * \file
 * \brief korvane.hpp - a C++17 layer over upnp.h.  Header-only: it adds
 * nothing to the library and calls only the functions upnp.h declares.
 *
 * What it gives:
 *   - Library: UpnpInit on start, UpnpFinish when it goes (RAII).
 *   - Device: a root device loaded from its description and service
 *     descriptions (SCPDs).  Every state variable of every service is
 *     declared once by its SCPD; the application sets values, the layer
 *     answers state variable queries, the initial event of every accepted
 *     subscription and the events of later changes from them.  Action
 *     arguments are checked against the SCPD (names, data types, ranges,
 *     allowed values) before a handler runs, and faults are answered for it
 *     (list below).  Handlers are callables; out arguments a handler leaves
 *     unset are answered from their related state variables, so a plain
 *     getter needs no handler at all.
 *   - ControlPoint: search (with callables or waiting for the result list),
 *     description and SCPD reading, action calls with typed arguments and
 *     results, state variable queries, and subscriptions (RAII) whose
 *     events go to a callable.
 *   - Result<T>: every fallible call returns one: a value, or the code of
 *     the failure (a negative UPNP_E_* code of the library, or the positive
 *     UPnP error code a remote device answered).  Nothing here throws, and
 *     no exception of a handler crosses into the library: one that escapes
 *     a handler is answered as fault 501 (or dropped, for event handlers).
 *
 * Faults answered for a device before its handler runs:
 *   - 401 Invalid Action: the service's SCPD has no such action.
 *   - 402 Invalid Args: an in argument is missing, unknown or given twice,
 *     or its text is not of its variable's data type ("abc" for a ui1,
 *     "maybe" for a boolean).
 *   - 600 Argument Value Invalid: a number of the right form that its data
 *     type cannot hold ("300" or "-1" for a ui1).
 *   - 601 Argument Value Out of Range: outside the variable's
 *     allowedValueRange (or off its step), or not in its allowedValueList.
 *   - 602 Optional Action Not Implemented: an action with in arguments and
 *     no handler.
 *   - 501 Action Failed: a handler returned a negative code, threw, or left
 *     an out argument unset that has no related state variable.
 *
 * A handler refuses with any other code by returning it (or Action::fail).
 *
 * Threads.  Handlers (actions, events, search results, advertisements) run
 * on the library's worker threads, never on the thread that made the call,
 * and several may run at once, for the same handler too: they synchronise
 * what they share.  Service::set and every other function of this header
 * may be called from any thread, handlers included, except
 * Library::finish (and the Library destructor), which must never run in a
 * handler.  A Device, ControlPoint or Subscription being stopped or
 * destroyed waits for its handlers that are still running (unless it is
 * stopped from one of them), so what a handler uses may go once it has
 * returned.  ControlPoint::search_wait and the synchronous network calls
 * (describe, read_scpd, call, query, subscribe) block their caller for up
 * to the library's time-outs (30 s an exchange).
 *
 * Lifetimes.  Declare the Library first: Devices, ControlPoints and
 * Subscriptions made later then go first, in reverse order, as they
 * should.  Any other order is safe too: an object outliving the Library
 * only forgets its registration.
 */
#ifndef KORVANE_KORVANE_HPP
#define KORVANE_KORVANE_HPP

#include <pthread.h>
#include <signal.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cfloat>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "upnp.h"

/// The C++17 layer over upnp.h (see korvane.hpp).
namespace korvane {

// ---------------------------------------------------------------------------
// Results
// ---------------------------------------------------------------------------

/// \brief The name of a result code: the library's UPNP_E_* name for 0 and
/// negative codes, the UPnP description for the standard positive error
/// codes.
/// \param code  a result code
/// \return the name (a static text); "UPnP error" for another positive code
inline const char *error_text(int code) {
  if (code <= 0) return UpnpGetErrorMessage(code);
  switch (code) {
    case 401:
      return "Invalid Action";
    case 402:
      return "Invalid Args";
    case 403:
      return "Out of Sync";
    case 501:
      return "Action Failed";
    case 600:
      return "Argument Value Invalid";
    case 601:
      return "Argument Value Out of Range";
    case 602:
      return "Optional Action Not Implemented";
    case 603:
      return "Out of Memory";
    case 604:
      return "Human Intervention Required";
    case 605:
      return "String Argument Too Long";
    default:
      return "UPnP error";
  }
}

/// A failure: a negative UPNP_E_* code or a positive UPnP error code.
struct Error {
  int code;  ///< The code (not 0).
};

namespace detail {
[[noreturn]] inline void fatal(const char *what, int code) {
  std::fprintf(stderr, "korvane: %s (%d %s)\n", what, code, error_text(code));
  std::abort();
}
}  // namespace detail

/// \brief A value of T or the code of a failure.
///
/// value(), * and -> of a failed result end the program with a message: test
/// ok() (or the result itself) first.
/// \tparam T  the type of the value
template <class T>
class [[nodiscard]] Result {
 public:
  ///@{
  /// A successful result holding value.
  /// \param value  the value
  Result(const T &value) : value_(value) {}
  Result(T &&value) : value_(std::move(value)) {}
  ///@}
  /// A failed result.
  /// \param error  the failure (a code of 0 becomes UPNP_E_INTERNAL_ERROR)
  Result(Error error) : code_(error.code == 0 ? UPNP_E_INTERNAL_ERROR : error.code) {}

  /// \return true when the result holds a value
  bool ok() const noexcept { return code_ == 0; }
  /// \return ok()
  explicit operator bool() const noexcept { return ok(); }
  /// \return 0 for a value, else the code of the failure
  int code() const noexcept { return code_; }
  /// \return the name of code() (error_text)
  const char *message() const { return error_text(code_); }

  ///@{
  /// The value; ends the program for a failed result.
  /// \return the value
  T &value() & {
    check();
    return *value_;
  }
  const T &value() const & {
    check();
    return *value_;
  }
  T &&value() && {
    check();
    return std::move(*value_);
  }
  ///@}
  /// The value, or other for a failed result.
  /// \param other  the value of a failed result
  /// \return the value or other
  T value_or(T other) const & { return ok() ? *value_ : std::move(other); }
  ///@{
  /// value() (-> gives its address); ends the program for a failed result.
  /// \return the value, or its address
  T &operator*() & { return value(); }
  const T &operator*() const & { return value(); }
  T &&operator*() && { return std::move(*this).value(); }
  T *operator->() { return &value(); }
  const T *operator->() const { return &value(); }
  ///@}

 private:
  void check() const {
    if (!ok()) detail::fatal("value of a failed korvane::Result", code_);
  }
  int code_ = 0;
  std::optional<T> value_;
};

/// The result of a call that has no value: success or the code of a
/// failure.
template <>
class [[nodiscard]] Result<void> {
 public:
  /// Success.
  Result() = default;
  /// A failed result (a code of 0 is success).
  /// \param error  the failure
  Result(Error error) : code_(error.code) {}
  /// A library result code as a result.
  /// \param code  0 for success, or the code of a failure
  /// \return the result
  static Result from(int code) { return code == 0 ? Result() : Result(Error{code}); }

  /// \return true on success
  bool ok() const noexcept { return code_ == 0; }
  /// \return ok()
  explicit operator bool() const noexcept { return ok(); }
  /// \return 0 on success, else the code of the failure
  int code() const noexcept { return code_; }
  /// \return the name of code() (error_text)
  const char *message() const { return error_text(code_); }

 private:
  int code_ = 0;
};

// ---------------------------------------------------------------------------
// Values: the text form of an argument or state variable
// ---------------------------------------------------------------------------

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

// ---------------------------------------------------------------------------
// XML documents
// ---------------------------------------------------------------------------

namespace detail {

struct DocumentFree {
  void operator()(YDOM_Document *doc) const { ydomDocument_free(doc); }
};
using DocumentPtr = std::unique_ptr<YDOM_Document, DocumentFree>;

inline YDOM_Node *as_node(YDOM_Document *doc) { return reinterpret_cast<YDOM_Node *>(doc); }

// The local name of an element (the name without its prefix).
inline std::string local_name(YDOM_Node *node) {
  const char *local = ydomNode_getLocalName(node);
  if (local != nullptr && *local != '\0') return local;
  const char *name = ydomNode_getNodeName(node);
  if (name == nullptr) return std::string();
  const char *colon = std::strchr(name, ':');
  return colon != nullptr ? colon + 1 : name;
}

inline bool is_element(YDOM_Node *node) {
  return node != nullptr && ydomNode_getNodeType(node) == YDOM_ELEMENT_NODE;
}

inline YDOM_Node *first_element(YDOM_Node *parent) {
  YDOM_Node *child = parent != nullptr ? ydomNode_getFirstChild(parent) : nullptr;
  while (child != nullptr && !is_element(child)) child = ydomNode_getNextSibling(child);
  return child;
}

inline YDOM_Node *next_element(YDOM_Node *node) {
  YDOM_Node *next = ydomNode_getNextSibling(node);
  while (next != nullptr && !is_element(next)) next = ydomNode_getNextSibling(next);
  return next;
}

// The first child element of parent with that local name, or null.
inline YDOM_Node *child(YDOM_Node *parent, const char *name) {
  for (YDOM_Node *c = first_element(parent); c != nullptr; c = next_element(c))
    if (local_name(c) == name) return c;
  return nullptr;
}

// The text content of an element (its text and CDATA children).
inline std::string text_of(YDOM_Node *element) {
  std::string text;
  if (element == nullptr) return text;
  for (YDOM_Node *c = ydomNode_getFirstChild(element); c != nullptr;
       c = ydomNode_getNextSibling(c)) {
    const unsigned short type = ydomNode_getNodeType(c);
    if (type == YDOM_TEXT_NODE || type == YDOM_CDATA_SECTION_NODE) {
      const char *v = ydomNode_getNodeValue(c);
      if (v != nullptr) text += v;
    }
  }
  return text;
}

inline std::string child_text(YDOM_Node *parent, const char *name) {
  return trim(text_of(child(parent, name)));
}

// The element children of element as named texts.
inline Arguments element_children(YDOM_Node *element) {
  Arguments out;
  for (YDOM_Node *c = first_element(element); c != nullptr; c = next_element(c))
    out.add(local_name(c), text_of(c));
  return out;
}

// rel resolved against base; rel itself when there is no base or it does
// not resolve.
inline std::string resolve(const std::string &base, const std::string &rel) {
  if (base.empty() || rel.empty()) return rel;
  char *out = nullptr;
  std::string result = rel;
  if (UpnpResolveURL2(base.c_str(), rel.c_str(), &out) == UPNP_E_SUCCESS && out != nullptr)
    result = out;
  std::free(out);
  return result;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Service descriptions (SCPD)
// ---------------------------------------------------------------------------

/// A state variable of a service description.
struct StateVariable {
  std::string name;                         ///< Its name.
  std::string data_type = "string";         ///< Its dataType ("ui1", "boolean", ...).
  std::string default_value;                ///< The SCPD's defaultValue, empty without one.
  bool evented = false;                     ///< sendEvents="yes" (or no sendEvents attribute).
  std::vector<std::string> allowed_values;  ///< Its allowedValueList, empty without one.
  ///@{
  /// The allowedValueRange: minimum, maximum and step, each absent without one.
  std::optional<std::string> minimum, maximum, step;  // allowedValueRange
  ///@}
};

/// An argument of an action of a service description.
struct ArgumentInfo {
  std::string name;              ///< Its name.
  bool out = false;              ///< direction "out".
  std::string related_variable;  ///< Its relatedStateVariable.
};

/// An action of a service description.
struct ActionInfo {
  std::string name;                     ///< Its name.
  std::vector<ArgumentInfo> arguments;  ///< Its arguments, in SCPD order.
};

/// A service description: its actions and state variables.
struct Scpd {
  std::vector<ActionInfo> actions;       ///< The actions, in SCPD order.
  std::vector<StateVariable> variables;  ///< The state variables, in SCPD order.

  /// The action named name.
  /// \param name  the name
  /// \return the action, or null
  const ActionInfo *action(const std::string &name) const {
    for (const auto &a : actions)
      if (a.name == name) return &a;
    return nullptr;
  }
  /// The state variable named name.
  /// \param name  the name
  /// \return the variable, or null
  const StateVariable *variable(const std::string &name) const {
    for (const auto &v : variables)
      if (v.name == name) return &v;
    return nullptr;
  }

  /// Reads a parsed SCPD document.
  /// \param doc  the document (kept by the caller)
  /// \return the description; UPNP_E_INVALID_DESC when it has no scpd root
  ///         element
  static Result<Scpd> from_document(YDOM_Document *doc) {
    YDOM_Node *root = detail::first_element(detail::as_node(doc));
    if (root == nullptr || detail::local_name(root) != "scpd") return Error{UPNP_E_INVALID_DESC};
    Scpd scpd;
    for (YDOM_Node *a = detail::first_element(detail::child(root, "actionList")); a != nullptr;
         a = detail::next_element(a)) {
      if (detail::local_name(a) != "action") continue;
      ActionInfo action;
      action.name = detail::child_text(a, "name");
      for (YDOM_Node *g = detail::first_element(detail::child(a, "argumentList")); g != nullptr;
           g = detail::next_element(g)) {
        if (detail::local_name(g) != "argument") continue;
        ArgumentInfo arg;
        arg.name = detail::child_text(g, "name");
        arg.out = detail::child_text(g, "direction") == "out";
        arg.related_variable = detail::child_text(g, "relatedStateVariable");
        action.arguments.push_back(std::move(arg));
      }
      scpd.actions.push_back(std::move(action));
    }
    for (YDOM_Node *s = detail::first_element(detail::child(root, "serviceStateTable"));
         s != nullptr; s = detail::next_element(s)) {
      if (detail::local_name(s) != "stateVariable") continue;
      StateVariable v;
      v.name = detail::child_text(s, "name");
      const std::string type = detail::child_text(s, "dataType");
      if (!type.empty()) v.data_type = type;
      v.default_value = detail::text_of(detail::child(s, "defaultValue"));
      const char *send =
          ydomElement_getAttribute(reinterpret_cast<YDOM_Element *>(s), "sendEvents");
      v.evented = send == nullptr || strcasecmp(send, "no") != 0;
      for (YDOM_Node *av = detail::first_element(detail::child(s, "allowedValueList"));
           av != nullptr; av = detail::next_element(av))
        if (detail::local_name(av) == "allowedValue")
          v.allowed_values.push_back(detail::text_of(av));
      if (YDOM_Node *range = detail::child(s, "allowedValueRange")) {
        if (YDOM_Node *m = detail::child(range, "minimum"))
          v.minimum = detail::trim(detail::text_of(m));
        if (YDOM_Node *m = detail::child(range, "maximum"))
          v.maximum = detail::trim(detail::text_of(m));
        if (YDOM_Node *m = detail::child(range, "step")) v.step = detail::trim(detail::text_of(m));
      }
      scpd.variables.push_back(std::move(v));
    }
    return scpd;
  }

  /// Reads an SCPD file.
  /// \param file  the file's name
  /// \return the description; UPNP_E_FILE_NOT_FOUND when the file cannot be
  ///         opened, UPNP_E_INVALID_DESC when it does not parse or has no
  ///         scpd root element
  static Result<Scpd> load(const std::string &file) {
    YDOM_Document *doc = nullptr;
    const int rc = ydomLoadDocumentEx(file.c_str(), &doc);
    if (rc != YDOM_SUCCESS)
      return Error{rc == YDOM_ERR_NO_SUCH_FILE ? UPNP_E_FILE_NOT_FOUND : UPNP_E_INVALID_DESC};
    detail::DocumentPtr owner(doc);
    return from_document(doc);
  }
};

namespace detail {

struct IntegerType {
  const char *name;
  long long min;
  long long max;
};
inline const IntegerType *integer_type(const std::string &type) {
  static const IntegerType types[] = {{"ui1", 0, 255},
                                      {"ui2", 0, 65535},
                                      {"ui4", 0, 4294967295LL},
                                      {"i1", -128, 127},
                                      {"i2", -32768, 32767},
                                      {"i4", INT32_MIN, INT32_MAX},
                                      {"int", LLONG_MIN, LLONG_MAX}};
  for (const auto &t : types)
    if (type == t.name) return &t;
  return nullptr;
}

inline bool is_float_type(const std::string &type) {
  return type == "r4" || type == "r8" || type == "number" || type == "float" ||
         type == "fixed.14.4";
}

// Exactly one UTF-8 encoded character.
inline bool one_character(const std::string &text) {
  if (text.empty()) return false;
  const unsigned char c = static_cast<unsigned char>(text[0]);
  const size_t length = c < 0x80           ? 1
                        : (c >> 5) == 0x6  ? 2
                        : (c >> 4) == 0xE  ? 3
                        : (c >> 3) == 0x1E ? 4
                                           : 0;
  if (length == 0 || text.size() != length) return false;
  for (size_t i = 1; i < length; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return false;
  return true;
}

// Reads an allowedValueRange bound; false when there is none or it is not a
// number.
template <class T>
bool bound(const std::optional<std::string> &text, T *out) {
  if (!text) return false;
  const std::optional<T> v = parse<T>(*text);
  if (!v) return false;
  *out = *v;
  return true;
}

}  // namespace detail

/// \brief Checks a text as a value of a state variable.
///
/// Types without a checkable form (string, uri, dates and times) accept any
/// text.
/// \param variable  the state variable
/// \param raw       the text
/// \retval 0    it is a value of the variable
/// \retval 402  it is not of the variable's data type
/// \retval 600  it is a number of the right form that the type cannot hold
/// \retval 601  it is outside the allowed range (or off its step) or not in
///              the allowed list
inline int check_value(const StateVariable &variable, const std::string &raw) {
  const std::string &type = variable.data_type;
  if (const detail::IntegerType *it = detail::integer_type(type)) {
    const std::string text = detail::trim(raw);
    if (!detail::integer_form(text)) return 402;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (errno != 0 || v < it->min || v > it->max) return 600;
    long long lo = 0, hi = 0, step = 0;
    const bool hasLo = detail::bound(variable.minimum, &lo);
    if ((hasLo && v < lo) || (detail::bound(variable.maximum, &hi) && v > hi)) return 601;
    if (detail::bound(variable.step, &step) && step > 1 && ((v - (hasLo ? lo : 0)) % step) != 0)
      return 601;
  } else if (detail::is_float_type(type)) {
    const std::string text = detail::trim(raw);
    size_t whole = 0, frac = 0;
    bool exponent = false;
    if (!detail::decimal_form(text, &whole, &frac, &exponent)) return 402;
    const double v = std::strtod(text.c_str(), nullptr);
    if (std::isinf(v) || (type == "r4" && std::fabs(v) > FLT_MAX)) return 600;
    if (type == "fixed.14.4" && (exponent || whole > 14 || frac > 4)) return 600;
    double lo = 0, hi = 0;
    if ((detail::bound(variable.minimum, &lo) && v < lo) ||
        (detail::bound(variable.maximum, &hi) && v > hi))
      return 601;
  } else if (type == "boolean") {
    if (!detail::parse_boolean(raw)) return 402;
  } else if (type == "char") {
    if (!detail::one_character(raw)) return 402;
  } else if (type == "bin.hex") {
    const std::string text = detail::trim(raw);
    if (text.size() % 2 != 0 ||
        text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return 402;
  } else if (type == "bin.base64") {
    if (raw.find_first_not_of(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= \t\r\n") !=
        std::string::npos)
      return 402;
  } else if (type == "uuid") {
    const std::string text = detail::trim(raw);
    if (text.empty() || text.find_first_not_of("0123456789abcdefABCDEF-") != std::string::npos)
      return 402;
  }
  if (!variable.allowed_values.empty() &&
      std::find(variable.allowed_values.begin(), variable.allowed_values.end(), raw) ==
          variable.allowed_values.end())
    return 601;
  return 0;
}

// ---------------------------------------------------------------------------
// Device descriptions
// ---------------------------------------------------------------------------

/// \brief Whether a service or device type satisfies another.
/// \param want  the type asked for
/// \param have  the type offered
/// \return true for the same type, or the same type in a later version
///         ("...:SwitchPower:2" for "...:SwitchPower:1")
inline bool type_matches(const std::string &want, const std::string &have) {
  if (want == have) return true;
  const size_t cw = want.rfind(':'), ch = have.rfind(':');
  if (cw == std::string::npos || ch == std::string::npos || cw != ch ||
      want.compare(0, cw, have, 0, ch) != 0)
    return false;
  const std::optional<unsigned> vw = detail::parse<unsigned>(want.substr(cw + 1));
  const std::optional<unsigned> vh = detail::parse<unsigned>(have.substr(ch + 1));
  return vw && vh && *vh >= *vw;
}

/// A service of a device description.
struct ServiceInfo {
  std::string udn;  ///< The UDN of the device that lists the service.
  ///@{
  /// Its serviceType and serviceId.
  std::string service_type, service_id;
  ///@}
  ///@{
  /// Its SCPDURL, controlURL and eventSubURL: as the description gives them
  /// on a Device; absolute (resolved against URLBase, or the location) when
  /// read by a ControlPoint.
  std::string scpd_url, control_url, event_url;
  ///@}
};

/// A device of a device description, with its embedded devices.
struct DeviceInfo {
  ///@{
  /// Its UDN, deviceType, friendlyName, manufacturer, modelName and
  /// presentationURL (resolved as ServiceInfo's URLs are), empty when absent.
  std::string udn, device_type, friendly_name, manufacturer, model_name, presentation_url;
  ///@}
  std::vector<ServiceInfo> services;  ///< Its serviceList, in order.
  std::vector<DeviceInfo> devices;    ///< Its embedded devices, in order.
};

/// A device description: its root device, with where it was read from.
struct Description {
  std::string location;  ///< Where it was read from.
  std::string url_base;  ///< Its URLBase, empty without one.
  DeviceInfo root;       ///< The root device.

  /// The first service, depth first, whose id equals key or whose type
  /// matches it (type_matches).
  /// \param key  a service id or type
  /// \return the service, or null when none
  const ServiceInfo *find_service(const std::string &key) const { return find_service(root, key); }
  /// The first device, depth first, whose UDN equals key or whose type
  /// matches it.
  /// \param key  a UDN or device type
  /// \return the device, or null when none
  const DeviceInfo *find_device(const std::string &key) const { return find_device(root, key); }

  /// Reads a parsed description.
  /// \param doc       the document (kept by the caller)
  /// \param location  where it was read from
  /// \param resolve   true: its URLs are made absolute against URLBase or,
  ///                  without one, the location
  /// \return the description; UPNP_E_INVALID_DESC when its root element has
  ///         no device element
  static Result<Description> from_document(YDOM_Document *doc, const std::string &location,
                                           bool resolve = true) {
    YDOM_Node *root = detail::first_element(detail::as_node(doc));
    YDOM_Node *device = root != nullptr ? detail::child(root, "device") : nullptr;
    if (device == nullptr) return Error{UPNP_E_INVALID_DESC};
    Description d;
    d.location = location;
    d.url_base = detail::child_text(root, "URLBase");
    const std::string base = !resolve ? std::string() : !d.url_base.empty() ? d.url_base : location;
    read_device(device, base, d.root);
    return d;
  }

  /// Reads a description file; its URLs stay as written.
  /// \param file  the file's name
  /// \return the description; UPNP_E_FILE_NOT_FOUND when the file cannot be
  ///         opened, UPNP_E_INVALID_DESC when it does not parse or has no
  ///         device element
  static Result<Description> load(const std::string &file) {
    YDOM_Document *doc = nullptr;
    const int rc = ydomLoadDocumentEx(file.c_str(), &doc);
    if (rc != YDOM_SUCCESS)
      return Error{rc == YDOM_ERR_NO_SUCH_FILE ? UPNP_E_FILE_NOT_FOUND : UPNP_E_INVALID_DESC};
    detail::DocumentPtr owner(doc);
    return from_document(doc, std::string(), false);
  }

 private:
  static void read_device(YDOM_Node *node, const std::string &base, DeviceInfo &out) {
    out.udn = detail::child_text(node, "UDN");
    out.device_type = detail::child_text(node, "deviceType");
    out.friendly_name = detail::child_text(node, "friendlyName");
    out.manufacturer = detail::child_text(node, "manufacturer");
    out.model_name = detail::child_text(node, "modelName");
    out.presentation_url = detail::resolve(base, detail::child_text(node, "presentationURL"));
    for (YDOM_Node *s = detail::first_element(detail::child(node, "serviceList")); s != nullptr;
         s = detail::next_element(s)) {
      if (detail::local_name(s) != "service") continue;
      ServiceInfo info;
      info.udn = out.udn;
      info.service_type = detail::child_text(s, "serviceType");
      info.service_id = detail::child_text(s, "serviceId");
      info.scpd_url = detail::resolve(base, detail::child_text(s, "SCPDURL"));
      info.control_url = detail::resolve(base, detail::child_text(s, "controlURL"));
      info.event_url = detail::resolve(base, detail::child_text(s, "eventSubURL"));
      out.services.push_back(std::move(info));
    }
    for (YDOM_Node *e = detail::first_element(detail::child(node, "deviceList")); e != nullptr;
         e = detail::next_element(e)) {
      if (detail::local_name(e) != "device") continue;
      out.devices.emplace_back();
      read_device(e, base, out.devices.back());
    }
  }
  static const ServiceInfo *find_service(const DeviceInfo &d, const std::string &key) {
    for (const auto &s : d.services)
      if (s.service_id == key || type_matches(key, s.service_type)) return &s;
    for (const auto &e : d.devices)
      if (const ServiceInfo *s = find_service(e, key)) return s;
    return nullptr;
  }
  static const DeviceInfo *find_device(const DeviceInfo &d, const std::string &key) {
    if (d.udn == key || type_matches(key, d.device_type)) return &d;
    for (const auto &e : d.devices)
      if (const DeviceInfo *found = find_device(e, key)) return found;
    return nullptr;
  }
};

// ---------------------------------------------------------------------------
// Callback routing.  The library calls one C function with a cookie; the
// cookie names an entry of a process-wide table, so that an object that is
// gone is never reached, and going waits for its callbacks in flight.
// ---------------------------------------------------------------------------

namespace detail {

// Runs f, answering whether it returned normally; an exception does not
// leave it.
template <class F>
bool run_guarded(F &&f) {
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
  try {
    f();
    return true;
  } catch (...) {
    return false;
  }
#else
  f();
  return true;
#endif
}

struct Target {
  virtual ~Target() = default;
  virtual void on_event(int type, void *event) = 0;
  int inflight = 0;  // under Registry::mu
};

struct Registry {
  std::mutex mu;
  std::condition_variable idle;
  std::map<uintptr_t, std::shared_ptr<Target>> targets;
  uintptr_t next = 1;
};

// Never destroyed: library threads may still call in while the process
// exits.
inline Registry &registry() {
  static Registry *r = new Registry;
  return *r;
}

// The targets whose callbacks run on this thread, innermost last.
inline thread_local std::vector<const Target *> running_targets;

inline bool running_here(const Target *t) {
  return std::find(running_targets.begin(), running_targets.end(), t) != running_targets.end();
}

inline void *add_target(std::shared_ptr<Target> target) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  const uintptr_t id = r.next++;
  r.targets.emplace(id, std::move(target));
  return reinterpret_cast<void *>(id);
}

// Removes the target: no callback reaches it afterwards, and the callbacks
// still running in it (but one on this very thread) are waited for.
inline void remove_target(void *cookie) {
  Registry &r = registry();
  std::unique_lock<std::mutex> lock(r.mu);
  auto it = r.targets.find(reinterpret_cast<uintptr_t>(cookie));
  if (it == r.targets.end()) return;
  std::shared_ptr<Target> target = it->second;
  r.targets.erase(it);
  const int mine = running_here(target.get()) ? 1 : 0;
  r.idle.wait(lock, [&] { return target->inflight <= mine; });
  lock.unlock();
}

// The one callback given to the library.
inline int dispatch(int type, void *event, void *cookie) {
  Registry &r = registry();
  std::shared_ptr<Target> target;
  {
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = r.targets.find(reinterpret_cast<uintptr_t>(cookie));
    if (it == r.targets.end()) return 0;
    target = it->second;
    ++target->inflight;
  }
  running_targets.push_back(target.get());
  // Nothing thrown here (not even bad_alloc) reaches the library's thread.
  run_guarded([&] { target->on_event(type, event); });
  running_targets.pop_back();
  {
    std::lock_guard<std::mutex> lock(r.mu);
    --target->inflight;
  }
  r.idle.notify_all();
  return 0;
}

// Counts UpnpFinish calls made through Library, so that an object made
// under one initialisation never unregisters a handle of the next.
inline std::atomic<unsigned> &generation() {
  static std::atomic<unsigned> g{0};
  return g;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Library
// ---------------------------------------------------------------------------

/// The initialised library: UpnpInit when started, UpnpFinish when it goes.
/// One at a time per process.
class Library {
 public:
  /// Initialises the library (UpnpInit).
  /// \param ip    the IPv4 address to serve on (null: the host name's first
  ///              address)
  /// \param port  the first port tried (below 49152: from 49152)
  /// \return the library, or the code of UpnpInit
  static Result<Library> start(const char *ip = nullptr, unsigned short port = 0) {
    const int rc = UpnpInit(ip, port);
    if (rc != UPNP_E_SUCCESS) return Error{rc};
    Library library;
    library.owns_ = true;
    return library;
  }

  /// Takes over other's initialisation.
  /// \param other  the library moved from
  Library(Library &&other) noexcept : owns_(std::exchange(other.owns_, false)) {}
  /// Finishes this library's initialisation, then takes over other's.
  /// \param other  the library moved from
  /// \return this
  Library &operator=(Library &&other) noexcept {
    if (this != &other) {
      finish();
      owns_ = std::exchange(other.owns_, false);
    }
    return *this;
  }
  Library(const Library &) = delete;
  Library &operator=(const Library &) = delete;
  ~Library() { finish(); }

  /// UpnpFinish now (once).  Never from a handler.
  void finish() {
    if (!owns_) return;
    owns_ = false;
    ++detail::generation();
    UpnpFinish();
  }

  /// \return the IPv4 address in use ("" when not initialised)
  std::string ip() const {
    const char *a = UpnpGetServerIpAddress();
    return a != nullptr ? a : "";
  }
  /// \return the HTTP port in use (0 when not initialised)
  unsigned short port() const { return UpnpGetServerPort(); }

 private:
  Library() = default;
  bool owns_ = false;
};

/// Blocks SIGINT and SIGTERM in the calling thread and so in every thread
/// started after it (make it before Library::start); wait() returns the
/// signal that came.  The old mask comes back when it goes.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~StopSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  StopSignals(const StopSignals &) = delete;
  StopSignals &operator=(const StopSignals &) = delete;

  /// Waits for SIGINT or SIGTERM.
  /// \return the signal that came
  int wait() {
    int signal = 0;
    sigwait(&set_, &signal);
    return signal;
  }

 private:
  sigset_t set_;
  sigset_t old_;
};

// ---------------------------------------------------------------------------
// Device side
// ---------------------------------------------------------------------------

class Service;
class Device;
namespace detail {
struct DeviceCore;
}

/// One action request, handed to its handler after its arguments passed the
/// checks.
class Action {
 public:
  /// \return the action's name
  const std::string &name() const { return info_->name; }
  /// \return the service invoked
  Service &service() const { return *service_; }
  /// \return the action's description
  const ActionInfo &info() const { return *info_; }
  /// \return the control point's address (the peer of the connection)
  const sockaddr_storage &peer() const { return *peer_; }
  /// \return the in arguments as received
  const Arguments &arguments() const { return in_; }

  /// An in argument as T.
  /// \tparam T    bool, an integer or floating point type, or std::string
  /// \param name  the argument's name
  /// \return the value; UPNP_E_NOT_FOUND when the action has no such in
  ///         argument, UPNP_E_INVALID_PARAM when its text is not a T (a ui4
  ///         read as int8_t)
  template <class T>
  Result<T> arg(const std::string &name) const {
    return in_.get<T>(name);
  }

  /// Sets an out argument.  Out arguments left unset are answered from their
  /// related state variables.
  /// \param name   the argument's name
  /// \param value  its value
  /// \return success; UPNP_E_INVALID_PARAM when the action has no such out
  ///         argument
  Result<void> reply(const std::string &name, const Value &value) {
    for (const auto &a : info_->arguments) {
      if (a.out && a.name == name) {
        for (auto &o : out_)
          if (o.first == name) {
            o.second = value.text();
            return {};
          }
        out_.emplace_back(name, value.text());
        return {};
      }
    }
    return Error{UPNP_E_INVALID_PARAM};
  }

  /// Refuses the action.
  /// \param code         a UPnP error code (for instance 501, or a code of
  ///                     the service's own 700 range)
  /// \param description  the fault's description (empty: the standard one)
  void fail(int code, std::string description = std::string()) {
    fault_ = code;
    fault_text_ = std::move(description);
  }

 private:
  friend struct detail::DeviceCore;
  Action(Service *service, const ActionInfo *info, Arguments in, const sockaddr_storage *peer)
      : service_(service), info_(info), in_(std::move(in)), peer_(peer) {}
  Service *service_;
  const ActionInfo *info_;
  Arguments in_;
  const sockaddr_storage *peer_;
  std::vector<std::pair<std::string, std::string>> out_;
  int fault_ = 0;
  std::string fault_text_;
};

/// One service of a Device: its SCPD, the current values of its state
/// variables and its action handlers.
class Service {
 public:
  /// An action handler as stored: 0 for success, else a UPnP error code.
  using Handler = std::function<int(Action &)>;

  /// \return the UDN of the service's device
  const std::string &udn() const { return udn_; }
  /// \return the service type
  const std::string &type() const { return type_; }
  /// \return the service id
  const std::string &id() const { return id_; }
  /// \return the service's description
  const Scpd &scpd() const { return scpd_; }

  /// Sets the handler of an action of the SCPD.
  /// \tparam F       a callable taking an Action& and returning nothing
  ///                 (success, unless it called Action::fail) or an int: 0
  ///                 for success, else the UPnP error code to answer
  /// \param action   the action's name
  /// \param handler  the handler
  /// \return success; UPNP_E_INVALID_PARAM for a name the SCPD does not have
  template <class F>
  Result<void> on_action(const std::string &action, F handler) {
    Handler h;
    if constexpr (std::is_void_v<std::invoke_result_t<const F &, Action &>>) {
      h = [f = std::move(handler)](Action &a) {
        f(a);
        return 0;
      };
    } else {
      h = [f = std::move(handler)](Action &a) { return static_cast<int>(f(a)); };
    }
    return set_handler(action, std::move(h));
  }

  /// Sets state variables; evented ones that changed go to every subscriber
  /// in one event (once the device is started).
  /// \param values  the variables' names and values
  /// \return all or nothing: UPNP_E_INVALID_PARAM, changing nothing, when a
  ///         name is not a variable of the SCPD or a value does not pass
  ///         check_value.  Otherwise the result of sending the event
  ///         (UpnpNotifyExt; the values stay set)
  Result<void> set(std::initializer_list<std::pair<std::string, Value>> values);
  /// Sets one state variable, as set({{variable, value}}).
  /// \param variable  the variable's name
  /// \param value     its value
  /// \return as the other set
  Result<void> set(const std::string &variable, const Value &value) {
    return set({{variable, value}});
  }

  /// The current text of a variable.
  /// \param variable  the variable's name
  /// \return the text, empty for an unknown name
  std::string text(const std::string &variable) const;
  /// The current value of a variable as T.
  /// \tparam T        bool, an integer or floating point type, or std::string
  /// \param variable  the variable's name
  /// \return the value; UPNP_E_NOT_FOUND for an unknown name,
  ///         UPNP_E_INVALID_PARAM when its text is not a T
  template <class T>
  Result<T> value(const std::string &variable) const {
    if (scpd_.variable(variable) == nullptr) return Error{UPNP_E_NOT_FOUND};
    std::optional<T> v = detail::parse<T>(text(variable));
    if (!v) return Error{UPNP_E_INVALID_PARAM};
    return std::move(*v);
  }

  Service(const Service &) = delete;
  Service &operator=(const Service &) = delete;

 private:
  friend struct detail::DeviceCore;
  friend class Device;
  Service(detail::DeviceCore *core, const ServiceInfo &info, Scpd scpd)
      : core_(core),
        udn_(info.udn),
        type_(info.service_type),
        id_(info.service_id),
        scpd_(std::move(scpd)) {
    for (const auto &v : scpd_.variables) values_.push_back(initial_value(v));
  }
  static std::string initial_value(const StateVariable &v) {
    if (!v.default_value.empty() && check_value(v, v.default_value) == 0) return v.default_value;
    if (!v.allowed_values.empty()) return v.allowed_values.front();
    if (detail::integer_type(v.data_type) != nullptr || detail::is_float_type(v.data_type)) {
      if (check_value(v, "0") != 0 && v.minimum) return *v.minimum;
      return "0";
    }
    if (v.data_type == "boolean") return "0";
    return std::string();
  }
  int index(const std::string &variable) const {
    for (size_t i = 0; i < scpd_.variables.size(); ++i)
      if (scpd_.variables[i].name == variable) return static_cast<int>(i);
    return -1;
  }
  Result<void> set_handler(const std::string &action, Handler handler);
  std::shared_ptr<const Handler> handler(const std::string &action) const;

  detail::DeviceCore *core_;
  std::string udn_, type_, id_;
  Scpd scpd_;
  std::vector<std::string> values_;  // parallel to scpd_.variables, under core_->mu
  std::map<std::string, std::shared_ptr<const Handler>> handlers_;  // under core_->mu
};

namespace detail {

// text escaped for XML into buffer (size bytes with the terminator), cut
// between characters, never inside an entity or a UTF-8 sequence.
inline void escape_into(char *buffer, size_t size, const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    const std::string piece = xml_escape(text.substr(i, n));
    if (out.size() + piece.size() + 1 > size) break;
    out += piece;
    i += n;
  }
  std::snprintf(buffer, size, "%s", out.c_str());
}

// Refuses an action.  The library puts the description into the fault as it
// is, so it is escaped here.
inline void set_fault(ActionRequestRecord *r, int code, const std::string &description) {
  r->ErrCode = code;
  escape_into(r->ErrorDescription, sizeof r->ErrorDescription,
              description.empty() ? std::string(error_text(code)) : description);
}

// A property set document for the named values (an empty one for none).
inline DocumentPtr property_set(const std::vector<std::pair<std::string, std::string>> &values) {
  YDOM_Document *doc = nullptr;
  if (values.empty()) return DocumentPtr(UpnpCreatePropertySet(0, nullptr));
  for (const auto &v : values)
    if (UpnpAddToPropertySet(&doc, v.first.c_str(), v.second.c_str()) != UPNP_E_SUCCESS) {
      ydomDocument_free(doc);
      return nullptr;
    }
  return DocumentPtr(doc);
}

struct DeviceCore : Target {
  mutable std::mutex mu;  // services' values and handlers, handle
  std::string web_dir, description_file;
  Description description;
  std::vector<std::unique_ptr<Service>> services;
  UpnpHandle handle = -1;
  unsigned generation = 0;
  void *cookie = nullptr;

  // Under mu.
  bool registered() const { return handle >= 0 && generation == detail::generation().load(); }

  Service *find(const char *udn, const char *id) {
    for (auto &s : services)
      if (s->udn_ == udn && s->id_ == id) return s.get();
    return nullptr;
  }

  void on_event(int type, void *event) override {
    switch (type) {
      case UPNP_EV_ACTION_REQUEST:
        on_action(static_cast<ActionRequestRecord *>(event));
        break;
      case UPNP_EV_VAR_REQUEST:
        on_query(static_cast<StateVarRequestRecord *>(event));
        break;
      case UPNP_EV_SUBSCRIPTION_REQUEST:
        on_subscription(static_cast<SubscriptionRequestRecord *>(event));
        break;
      default:
        break;
    }
  }

  void on_action(ActionRequestRecord *r) {
    Service *s = find(r->DeviceUdn, r->ServiceIdentifier);
    const ActionInfo *info = s != nullptr ? s->scpd_.action(r->RequestedAction) : nullptr;
    YDOM_Node *element = first_element(as_node(r->ActionRequest));
    if (info == nullptr || element == nullptr) return set_fault(r, 401, "");
    const Arguments in = element_children(element);
    // The argument set: every in argument once, nothing else.
    for (auto it = in.begin(); it != in.end(); ++it) {
      const bool known =
          std::any_of(info->arguments.begin(), info->arguments.end(),
                      [&](const ArgumentInfo &a) { return !a.out && a.name == it->first; });
      if (!known) return set_fault(r, 402, "Invalid Args: no in argument " + it->first);
      for (auto other = in.begin(); other != it; ++other)
        if (other->first == it->first)
          return set_fault(r, 402, "Invalid Args: " + it->first + " given twice");
    }
    bool hasIn = false;
    for (const auto &a : info->arguments) {
      if (a.out) continue;
      hasIn = true;
      const std::string *text = in.find(a.name);
      if (text == nullptr) return set_fault(r, 402, "Invalid Args: " + a.name + " missing");
      if (const StateVariable *v = s->scpd_.variable(a.related_variable)) {
        const int code = check_value(*v, *text);
        if (code != 0) return set_fault(r, code, std::string(error_text(code)) + ": " + a.name);
      }
    }
    std::shared_ptr<const Service::Handler> handler = s->handler(info->name);
    if (handler == nullptr && hasIn) return set_fault(r, 602, "");
    Action action(s, info, in, &r->ControlPointAddress);
    if (handler != nullptr) {
      int code = 0;
      if (!run_guarded([&] { code = (*handler)(action); })) return set_fault(r, 501, "");
      if (code == 0) code = action.fault_;
      if (code != 0) {
        if (code < 0) return set_fault(r, 501, "");
        return set_fault(r, code, action.fault_ == code ? action.fault_text_ : "");
      }
    }
    // The answer: every out argument in SCPD order.
    const char *ns = ydomNode_getNamespaceURI(element);
    const std::string serviceType = ns != nullptr && *ns != '\0' ? ns : s->type_;
    DocumentPtr response(
        UpnpMakeActionResponse(info->name.c_str(), serviceType.c_str(), 0, nullptr));
    if (response == nullptr) return set_fault(r, 603, "");
    for (const auto &a : info->arguments) {
      if (!a.out) continue;
      std::string value;
      bool have = false;
      for (const auto &o : action.out_)
        if (o.first == a.name) value = o.second, have = true;
      if (!have) {
        std::lock_guard<std::mutex> lock(mu);
        const int i = s->index(a.related_variable);
        if (i >= 0) value = s->values_[static_cast<size_t>(i)], have = true;
      }
      if (!have) return set_fault(r, 501, "Action Failed: " + a.name + " not set");
      YDOM_Document *doc = response.get();
      if (UpnpAddToActionResponse(&doc, info->name.c_str(), serviceType.c_str(), a.name.c_str(),
                                  value.c_str()) != UPNP_E_SUCCESS)
        return set_fault(r, 603, "");
    }
    r->ActionResult = response.release();
  }

  void on_query(StateVarRequestRecord *r) {
    Service *s = find(r->DeviceUdn, r->ServiceIdentifier);
    std::string value;
    int i = -1;
    if (s != nullptr) {
      std::lock_guard<std::mutex> lock(mu);
      i = s->index(r->StateVarName);
      if (i >= 0) value = s->values_[static_cast<size_t>(i)];
    }
    if (i < 0) {
      r->ErrCode = 404;
      std::snprintf(r->ErrorDescription, sizeof r->ErrorDescription, "Invalid Var");
      return;
    }
    // The library puts the value into the answer as it is.
    r->CurrentVal = ydomCloneDOMString(xml_escape(value).c_str());
  }

  // Accepts every subscription with every evented variable of its service;
  // under mu, so that no change falls between the initial event and the
  // next one.
  void on_subscription(SubscriptionRequestRecord *r) {
    if (r->UDN == nullptr || r->ServiceId == nullptr) return;
    std::lock_guard<std::mutex> lock(mu);
    Service *s = find(r->UDN, r->ServiceId);
    if (s == nullptr || !registered()) return;
    std::vector<std::pair<std::string, std::string>> values;
    for (size_t i = 0; i < s->scpd_.variables.size(); ++i)
      if (s->scpd_.variables[i].evented)
        values.emplace_back(s->scpd_.variables[i].name, s->values_[i]);
    DocumentPtr ps = property_set(values);
    if (ps != nullptr) UpnpAcceptSubscriptionExt(handle, r->UDN, r->ServiceId, ps.get(), r->Sid);
  }
};

}  // namespace detail

inline Result<void> Service::set(std::initializer_list<std::pair<std::string, Value>> values) {
  std::lock_guard<std::mutex> lock(core_->mu);
  std::vector<std::pair<int, const std::string *>> changes;
  for (const auto &v : values) {
    const int i = index(v.first);
    if (i < 0 || check_value(scpd_.variables[static_cast<size_t>(i)], v.second.text()) != 0)
      return Error{UPNP_E_INVALID_PARAM};
    changes.emplace_back(i, &v.second.text());
  }
  std::vector<std::pair<std::string, std::string>> events;
  for (const auto &c : changes) {
    const size_t i = static_cast<size_t>(c.first);
    if (values_[i] == *c.second) continue;
    values_[i] = *c.second;
    if (scpd_.variables[i].evented) {
      auto same = std::find_if(events.begin(), events.end(),
                               [&](const auto &e) { return e.first == scpd_.variables[i].name; });
      if (same != events.end())
        same->second = values_[i];
      else
        events.emplace_back(scpd_.variables[i].name, values_[i]);
    }
  }
  if (events.empty() || !core_->registered()) return {};
  detail::DocumentPtr ps = detail::property_set(events);
  if (ps == nullptr) return Error{UPNP_E_OUTOF_MEMORY};
  return Result<void>::from(UpnpNotifyExt(core_->handle, udn_.c_str(), id_.c_str(), ps.get()));
}

inline std::string Service::text(const std::string &variable) const {
  std::lock_guard<std::mutex> lock(core_->mu);
  const int i = index(variable);
  return i >= 0 ? values_[static_cast<size_t>(i)] : std::string();
}

inline Result<void> Service::set_handler(const std::string &action, Handler handler) {
  if (scpd_.action(action) == nullptr) return Error{UPNP_E_INVALID_PARAM};
  std::lock_guard<std::mutex> lock(core_->mu);
  handlers_[action] = std::make_shared<const Handler>(std::move(handler));
  return {};
}

inline std::shared_ptr<const Service::Handler> Service::handler(const std::string &action) const {
  std::lock_guard<std::mutex> lock(core_->mu);
  auto it = handlers_.find(action);
  return it != handlers_.end() ? it->second : nullptr;
}

/// A root device (with its embedded devices) served from a web directory.
class Device {
 public:
  /// Reads the description and the SCPD of every service it lists (each
  /// SCPDURL is taken as a path below web_dir).
  /// \param web_dir      the directory served
  /// \param description  the description's file name in web_dir
  /// \return the device; UPNP_E_FILE_NOT_FOUND or UPNP_E_INVALID_DESC when
  ///         a document is missing or not usable (an absolute SCPDURL
  ///         included)
  static Result<Device> load(const std::string &web_dir,
                             const std::string &description = "description.xml") {
    auto core = std::make_shared<detail::DeviceCore>();
    core->web_dir = web_dir;
    core->description_file = web_dir + "/" + description;
    Result<Description> d = Description::load(core->description_file);
    if (!d) return Error{d.code()};
    core->description = std::move(*d);
    Result<void> services = add_services(*core, core->description.root);
    if (!services) return Error{services.code()};
    Device device;
    device.core_ = std::move(core);
    return device;
  }

  /// Takes over a device (and its registration).
  Device(Device &&) noexcept = default;
  /// Stops this device, then takes over other.
  /// \param other  the device moved from
  /// \return this
  Device &operator=(Device &&other) noexcept {
    if (this != &other) {
      stop();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  Device(const Device &) = delete;
  Device &operator=(const Device &) = delete;
  ~Device() { stop(); }

  /// \return the device's description, as read
  const Description &description() const { return core_->description; }
  /// \return the root device's UDN
  const std::string &udn() const { return core_->description.root.udn; }

  /// The first service whose id equals key or whose type matches it.  The
  /// Service lives as long as the Device.
  /// \param key  a service id or type
  /// \return the service, or null when none
  Service *service(const std::string &key) {
    for (auto &s : core_->services)
      if (s->id() == key || type_matches(key, s->type())) return s.get();
    return nullptr;
  }
  /// The service id of the device udn.
  /// \param udn  the UDN of the root device or an embedded one
  /// \param id   the service id
  /// \return the service, or null when none
  Service *service(const std::string &udn, const std::string &id) {
    for (auto &s : core_->services)
      if (s->udn() == udn && s->id() == id) return s.get();
    return nullptr;
  }
  /// \return every service of the root and embedded devices, depth first
  std::vector<Service *> services() {
    std::vector<Service *> all;
    for (auto &s : core_->services) all.push_back(s.get());
    return all;
  }

  /// Serves web_dir, registers the device (the library rewrites its URLBase
  /// and publishes the description) and advertises it with max_age; needs
  /// the initialised library.  Set the handlers and the first values
  /// before: requests may come at once.
  /// \param max_age  the advertisements' max-age in seconds
  /// \return success; UPNP_E_ALREADY_REGISTERED when started already; else
  ///         the code of UpnpSetWebServerRootDir, UpnpRegisterRootDevice2 or
  ///         UpnpSendAdvertisement (the device is stopped again)
  Result<void> start(Library &, int max_age = 1800) {
    detail::DeviceCore &c = *core_;
    UpnpHandle h = -1;
    {
      std::lock_guard<std::mutex> lock(c.mu);
      if (c.registered()) return Error{UPNP_E_ALREADY_REGISTERED};
      if (c.cookie == nullptr) c.cookie = detail::add_target(core_);
      int rc = UpnpSetWebServerRootDir(c.web_dir.c_str());
      if (rc == UPNP_E_SUCCESS)
        rc = UpnpRegisterRootDevice2(DESC_TYPE_FILE, c.description_file.c_str(), 0, 1,
                                     detail::dispatch, c.cookie, &h);
      if (rc != UPNP_E_SUCCESS) return Error{rc};
      c.handle = h;
      c.generation = detail::generation().load();
    }
    const int rc = UpnpSendAdvertisement(h, max_age);
    if (rc != UPNP_E_SUCCESS) {
      stop();
      return Error{rc};
    }
    return {};
  }

  /// \return the URL of the published description ("" when not started)
  std::string description_url() const {
    std::lock_guard<std::mutex> lock(core_->mu);
    if (!core_->registered()) return std::string();
    const char *ip = UpnpGetServerIpAddress();
    std::string path;
    const std::string &base = core_->description.url_base;
    const size_t scheme = base.find("://");
    const size_t slash =
        scheme != std::string::npos ? base.find('/', scheme + 3) : std::string::npos;
    if (slash != std::string::npos) path = base.substr(slash);
    while (!path.empty() && path.back() == '/') path.pop_back();
    const std::string &file = core_->description_file;
    return "http://" + std::string(ip != nullptr ? ip : "") + ":" +
           std::to_string(UpnpGetServerPort()) + path + file.substr(file.rfind('/'));
  }

  /// Says byebye and unregisters (start may follow); waits for the handlers
  /// still running.  Also done by the destructor.
  void stop() {
    if (core_ == nullptr) return;
    UpnpHandle h = -1;
    bool registered;
    void *cookie;
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      registered = core_->registered();
      h = core_->handle;
      core_->handle = -1;
      cookie = std::exchange(core_->cookie, nullptr);
    }
    if (registered) UpnpUnRegisterRootDevice(h);
    if (cookie != nullptr) detail::remove_target(cookie);
  }

 private:
  Device() = default;
  static Result<void> add_services(detail::DeviceCore &core, const DeviceInfo &device) {
    for (const auto &info : device.services) {
      std::string path = info.scpd_url;
      if (path.find("://") != std::string::npos) return Error{UPNP_E_INVALID_DESC};
      while (!path.empty() && path.front() == '/') path.erase(0, 1);
      Result<Scpd> scpd = Scpd::load(core.web_dir + "/" + path);
      if (!scpd) return Error{scpd.code()};
      core.services.push_back(std::unique_ptr<Service>(new Service(&core, info, std::move(*scpd))));
    }
    for (const auto &embedded : device.devices) {
      Result<void> r = add_services(core, embedded);
      if (!r) return r;
    }
    return {};
  }

  std::shared_ptr<detail::DeviceCore> core_;
};

// ---------------------------------------------------------------------------
// Control point side
// ---------------------------------------------------------------------------

/// A search result or an advertisement.
struct Discovery {
  bool alive = true;  ///< False for a byebye.
  ///@{
  /// The texts of the message: UDN, device type and service type (from the
  /// NT or USN value), LOCATION and SERVER, as DiscoveryRecord has them.
  std::string udn, device_type, service_type, location, server;
  ///@}
  int max_age = -1;           ///< The max-age of CACHE-CONTROL, -1 without one.
  sockaddr_storage source{};  ///< The sender.

  /// The layer's copy of a library record.
  /// \param r      the record
  /// \param alive  false for a byebye
  /// \return the copy
  static Discovery from(const DiscoveryRecord &r, bool alive) {
    Discovery d;
    d.alive = alive;
    d.udn = r.DeviceUdn;
    d.device_type = r.DeviceType;
    d.service_type = r.ServiceType;
    d.location = r.Location;
    d.server = r.Server;
    d.max_age = r.MaxAge;
    d.source = r.SourceAddress;
    return d;
  }
};

/// An event of a subscription: its variables as the publisher sent them.
struct Event {
  std::string sid;      ///< The local subscription identifier.
  int seq = 0;          ///< The event's SEQ.
  Arguments variables;  ///< The variables, in the order sent.
};

namespace detail {

// A handler of a control point and its calls in flight.
template <class Arg>
struct HandlerEntry {
  std::function<void(const Arg &)> handler;
  int inflight = 0;  // under ControlPointCore::mu
};
using SubscriptionEntry = HandlerEntry<Event>;
using AdvertisementEntry = HandlerEntry<Discovery>;

// The handler entries whose calls run on this thread.
inline thread_local std::vector<const void *> running_handlers;

struct ControlPointCore : Target {
  std::mutex mu;
  std::condition_variable changed;
  UpnpHandle handle = -1;
  unsigned generation = 0;
  bool closed = false;
  void *cookie = nullptr;
  std::shared_ptr<AdvertisementEntry> on_advertisement;
  std::map<std::string, std::shared_ptr<SubscriptionEntry>> subscriptions;  // by local SID
  int subscribing = 0;           // UpnpSubscribe calls in flight
  std::vector<void *> searches;  // cookies of searches not yet ended

  // Under mu.
  bool usable() const {
    return !closed && handle >= 0 && generation == detail::generation().load();
  }

  // Runs entry's handler with arg, counted as in flight.
  template <class Arg>
  void run(const std::shared_ptr<HandlerEntry<Arg>> &entry, const Arg &arg) {
    running_handlers.push_back(entry.get());
    run_guarded([&] { entry->handler(arg); });
    running_handlers.pop_back();
    {
      std::lock_guard<std::mutex> lock(mu);
      --entry->inflight;
    }
    changed.notify_all();
  }

  // Under lock: waits until entry's handler is no longer running (but on
  // this thread).
  template <class Arg>
  void wait_idle(std::unique_lock<std::mutex> &lock,
                 const std::shared_ptr<HandlerEntry<Arg>> &entry) {
    const bool mine = std::find(running_handlers.begin(), running_handlers.end(),
                                static_cast<const void *>(entry.get())) != running_handlers.end();
    changed.wait(lock, [&] { return entry->inflight <= (mine ? 1 : 0); });
  }

  void on_event(int type, void *event) override {
    if (type == UPNP_EV_ADVERTISEMENT_ALIVE || type == UPNP_EV_ADVERTISEMENT_BYEBYE) {
      if (event == nullptr) return;
      std::shared_ptr<AdvertisementEntry> entry;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (closed || on_advertisement == nullptr) return;
        entry = on_advertisement;
        ++entry->inflight;
      }
      run(entry, Discovery::from(*static_cast<DiscoveryRecord *>(event),
                                 type == UPNP_EV_ADVERTISEMENT_ALIVE));
    } else if (type == UPNP_EV_EVENT_RECEIVED && event != nullptr) {
      on_notify(static_cast<EventRecord *>(event));
    }
  }

  void on_notify(EventRecord *r) {
    const std::string sid = r->Sid;
    std::shared_ptr<SubscriptionEntry> entry;
    {
      std::unique_lock<std::mutex> lock(mu);
      // The initial event may come before UpnpSubscribe has returned the
      // SID: wait for the subscriptions in flight.
      changed.wait_for(lock, std::chrono::seconds(30),
                       [&] { return closed || subscriptions.count(sid) != 0 || subscribing == 0; });
      auto it = subscriptions.find(sid);
      if (closed || it == subscriptions.end()) return;
      entry = it->second;
      ++entry->inflight;
    }
    Event e;
    e.sid = sid;
    e.seq = r->Seq;
    YDOM_Node *set = first_element(as_node(r->PropertySet));
    for (YDOM_Node *p = first_element(set); p != nullptr; p = next_element(p))
      for (YDOM_Node *v = first_element(p); v != nullptr; v = next_element(v))
        e.variables.add(local_name(v), text_of(v));
    run(entry, e);
  }
};

// One search: its results go to on_result, its end to on_end.
struct SearchCore : Target {
  std::function<void(const Discovery &)> on_result;
  std::function<void()> on_end;
  std::weak_ptr<ControlPointCore> owner;
  void *cookie = nullptr;

  void on_event(int type, void *event) override {
    if (type == UPNP_EV_SEARCH_RESULT && event != nullptr) {
      const Discovery d = Discovery::from(*static_cast<DiscoveryRecord *>(event), true);
      if (on_result) run_guarded([&] { on_result(d); });
    } else if (type == UPNP_EV_SEARCH_TIMEOUT) {
      if (on_end) run_guarded([&] { on_end(); });
      if (auto cp = owner.lock()) {
        std::lock_guard<std::mutex> lock(cp->mu);
        cp->searches.erase(std::remove(cp->searches.begin(), cp->searches.end(), cookie),
                           cp->searches.end());
      }
      remove_target(cookie);
    }
  }
};

}  // namespace detail

/// A subscription to a service's events; cancelled when it goes.
class Subscription {
 public:
  /// Takes over other's subscription.
  /// \param other  the subscription moved from
  Subscription(Subscription &&other) noexcept
      : core_(std::move(other.core_)), sid_(std::move(other.sid_)), timeout_(other.timeout_) {}
  /// Cancels this subscription, then takes over other's.
  /// \param other  the subscription moved from
  /// \return this
  Subscription &operator=(Subscription &&other) noexcept {
    if (this != &other) {
      (void)cancel();
      core_ = std::move(other.core_);
      sid_ = std::move(other.sid_);
      timeout_ = other.timeout_;
    }
    return *this;
  }
  Subscription(const Subscription &) = delete;
  Subscription &operator=(const Subscription &) = delete;
  ~Subscription() { (void)cancel(); }

  /// \return the local subscription identifier
  const std::string &sid() const { return sid_; }
  /// \return the granted duration in seconds (-1: infinite); the library
  ///         renews the subscription before it runs out
  int timeout() const { return timeout_; }

  /// Unsubscribes now; waits for the event handler if it is running (on
  /// another thread).  Nothing reaches the handler afterwards.
  /// \return the result of UpnpUnSubscribe (success when cancelled already,
  ///         or when the control point or library is gone)
  Result<void> cancel() {
    if (core_ == nullptr) return {};
    std::shared_ptr<detail::ControlPointCore> core = std::move(core_);
    UpnpHandle h;
    bool usable;
    {
      std::unique_lock<std::mutex> lock(core->mu);
      auto it = core->subscriptions.find(sid_);
      if (it != core->subscriptions.end()) {
        std::shared_ptr<detail::SubscriptionEntry> entry = it->second;
        core->subscriptions.erase(it);
        core->wait_idle(lock, entry);
      }
      usable = core->usable();
      h = core->handle;
    }
    if (!usable) return {};
    return Result<void>::from(UpnpUnSubscribe(h, sid_.c_str()));
  }

 private:
  friend class ControlPoint;
  Subscription(std::shared_ptr<detail::ControlPointCore> core, std::string sid, int timeout)
      : core_(std::move(core)), sid_(std::move(sid)), timeout_(timeout) {}
  std::shared_ptr<detail::ControlPointCore> core_;
  std::string sid_;
  int timeout_ = 0;
};

/// The control point (one per process): registered when started,
/// unregistered when it goes.
class ControlPoint {
 public:
  /// Registers the control point (UpnpRegisterClient); needs the
  /// initialised library.
  /// \return the control point, or the code of UpnpRegisterClient
  static Result<ControlPoint> start(Library &) {
    auto core = std::make_shared<detail::ControlPointCore>();
    core->cookie = detail::add_target(core);
    UpnpHandle h = -1;
    const int rc = UpnpRegisterClient(detail::dispatch, core->cookie, &h);
    if (rc != UPNP_E_SUCCESS) {
      detail::remove_target(core->cookie);
      return Error{rc};
    }
    {
      std::lock_guard<std::mutex> lock(core->mu);
      core->handle = h;
      core->generation = detail::generation().load();
    }
    ControlPoint cp;
    cp.core_ = std::move(core);
    return cp;
  }

  /// Takes over a control point (and its registration).
  ControlPoint(ControlPoint &&) noexcept = default;
  /// Stops this control point, then takes over other.
  /// \param other  the control point moved from
  /// \return this
  ControlPoint &operator=(ControlPoint &&other) noexcept {
    if (this != &other) {
      stop();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ControlPoint(const ControlPoint &) = delete;
  ControlPoint &operator=(const ControlPoint &) = delete;
  ~ControlPoint() { stop(); }

  /// Sets where advertisements (alive and byebye) go.  The handler it
  /// replaces is not called again, and is no longer running (on another
  /// thread) when this returns.
  /// \param handler  the handler; an empty function drops them
  void on_advertisement(std::function<void(const Discovery &)> handler) {
    if (core_ == nullptr) return;
    std::shared_ptr<detail::AdvertisementEntry> entry;
    if (handler) {
      entry = std::make_shared<detail::AdvertisementEntry>();
      entry->handler = std::move(handler);
    }
    std::unique_lock<std::mutex> lock(core_->mu);
    std::shared_ptr<detail::AdvertisementEntry> old = std::exchange(core_->on_advertisement, entry);
    if (old != nullptr) core_->wait_idle(lock, old);
  }

  /// Multicasts a search (UpnpSearchAsync).
  /// \param target     "ssdp:all", a device or service type, a UDN
  /// \param mx         the seconds of answering time
  /// \param on_result  receives each answer
  /// \param on_end     called once the time is up
  /// \return success; UPNP_E_INVALID_HANDLE when stopped; else the code of
  ///         UpnpSearchAsync
  Result<void> search(const std::string &target, int mx,
                      std::function<void(const Discovery &)> on_result,
                      std::function<void()> on_end = {}) {
    if (core_ == nullptr) return Error{UPNP_E_INVALID_HANDLE};
    auto s = std::make_shared<detail::SearchCore>();
    s->on_result = std::move(on_result);
    s->on_end = std::move(on_end);
    s->owner = core_;
    s->cookie = detail::add_target(s);
    UpnpHandle h;
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      if (!core_->usable()) {
        detail::remove_target(s->cookie);
        return Error{UPNP_E_INVALID_HANDLE};
      }
      h = core_->handle;
      core_->searches.push_back(s->cookie);
    }
    const int rc = UpnpSearchAsync(h, mx, target.c_str(), s->cookie);
    if (rc != UPNP_E_SUCCESS) {
      {
        std::lock_guard<std::mutex> lock(core_->mu);
        core_->searches.erase(
            std::remove(core_->searches.begin(), core_->searches.end(), s->cookie),
            core_->searches.end());
      }
      detail::remove_target(s->cookie);
      return Error{rc};
    }
    return {};
  }

  /// Searches and waits until the time is up.  Not from a handler.
  /// \param target  as for search
  /// \param mx      the seconds of answering time
  /// \return the distinct answers, or the code of search
  Result<std::vector<Discovery>> search_wait(const std::string &target, int mx = 3) {
    struct Collector {
      std::mutex mu;
      std::condition_variable done_cv;
      std::vector<Discovery> found;
      bool done = false;
    };
    auto c = std::make_shared<Collector>();
    Result<void> r = search(
        target, mx,
        [c](const Discovery &d) {
          std::lock_guard<std::mutex> lock(c->mu);
          for (const auto &f : c->found)
            if (f.udn == d.udn && f.device_type == d.device_type &&
                f.service_type == d.service_type && f.location == d.location)
              return;
          c->found.push_back(d);
        },
        [c] {
          std::lock_guard<std::mutex> lock(c->mu);
          c->done = true;
          c->done_cv.notify_all();
        });
    if (!r) return Error{r.code()};
    std::unique_lock<std::mutex> lock(c->mu);
    c->done_cv.wait_for(lock, std::chrono::seconds(std::max(mx, 1) + 30), [&] { return c->done; });
    return c->found;
  }

  /// Downloads and reads a device description; its URLs are made absolute.
  /// \param location  the description's URL (a Discovery's location)
  /// \return the description; the code of UpnpDownloadXmlDoc, or
  ///         UPNP_E_INVALID_DESC
  Result<Description> describe(const std::string &location) const {
    YDOM_Document *doc = nullptr;
    const int rc = UpnpDownloadXmlDoc(location.c_str(), &doc);
    if (rc != UPNP_E_SUCCESS) return Error{rc};
    detail::DocumentPtr owner(doc);
    return Description::from_document(doc, location);
  }

  /// Downloads and reads a service's SCPD.
  /// \param service  the service (of describe)
  /// \return the description; the code of UpnpDownloadXmlDoc, or
  ///         UPNP_E_INVALID_DESC
  Result<Scpd> read_scpd(const ServiceInfo &service) const {
    YDOM_Document *doc = nullptr;
    const int rc = UpnpDownloadXmlDoc(service.scpd_url.c_str(), &doc);
    if (rc != UPNP_E_SUCCESS) return Error{rc};
    detail::DocumentPtr owner(doc);
    return Scpd::from_document(doc);
  }

  /// Invokes an action (UpnpSendAction).
  /// \param service  the service (of describe)
  /// \param action   the action's name
  /// \param in       its in arguments, in SCPD order
  /// \return its out arguments; UPNP_E_INVALID_HANDLE when stopped,
  ///         UPNP_E_INVALID_PARAM when the action element cannot be made,
  ///         else the code of UpnpSendAction (a fault's UPnP error code
  ///         included)
  Result<Arguments> call(const ServiceInfo &service, const std::string &action,
                         const Arguments &in = {}) const {
    const UpnpHandle h = handle();
    if (h < 0) return Error{UPNP_E_INVALID_HANDLE};
    const char *type = service.service_type.c_str();
    detail::DocumentPtr request(UpnpMakeAction(action.c_str(), type, 0, nullptr));
    if (request == nullptr) return Error{UPNP_E_INVALID_PARAM};
    for (const auto &a : in) {
      YDOM_Document *doc = request.get();
      const int rc = UpnpAddToAction(&doc, action.c_str(), type, a.first.c_str(), a.second.c_str());
      if (rc != UPNP_E_SUCCESS) return Error{rc};
    }
    YDOM_Document *response = nullptr;
    const int rc =
        UpnpSendAction(h, service.control_url.c_str(), type, nullptr, request.get(), &response);
    detail::DocumentPtr owner(response);
    if (rc != UPNP_E_SUCCESS) return Error{rc};
    return detail::element_children(detail::first_element(detail::as_node(response)));
  }

  /// Asks a service for the value of a state variable (QueryStateVariable;
  /// devices need not answer it).
  /// \param service   the service (of describe)
  /// \param variable  the variable's name
  /// \return the value; UPNP_E_INVALID_HANDLE when stopped, else the code of
  ///         UpnpGetServiceVarStatus
  Result<std::string> query(const ServiceInfo &service, const std::string &variable) const {
    const UpnpHandle h = handle();
    if (h < 0) return Error{UPNP_E_INVALID_HANDLE};
    DOMString value = nullptr;
    const int rc =
        UpnpGetServiceVarStatus(h, service.control_url.c_str(), variable.c_str(), &value);
    std::string text = value != nullptr ? value : "";
    ydomFreeDOMString(value);
    if (rc != UPNP_E_SUCCESS) return Error{rc};
    return text;
  }

  /// Subscribes to a service's events (UpnpSubscribe), renewed by the
  /// library; every event, the initial one first, goes to handler until the
  /// Subscription goes.
  /// \param service  the service (of describe)
  /// \param handler  receives the events
  /// \param timeout  the duration asked for in seconds (-1: infinite)
  /// \return the subscription; UPNP_E_INVALID_HANDLE when stopped, else the
  ///         code of UpnpSubscribe
  Result<Subscription> subscribe(const ServiceInfo &service,
                                 std::function<void(const Event &)> handler, int timeout = 1800) {
    if (core_ == nullptr) return Error{UPNP_E_INVALID_HANDLE};
    UpnpHandle h;
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      if (!core_->usable()) return Error{UPNP_E_INVALID_HANDLE};
      h = core_->handle;
      ++core_->subscribing;
    }
    Upnp_SID sid = {0};
    int granted = timeout;
    const int rc = UpnpSubscribe(h, service.event_url.c_str(), &granted, sid);
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      --core_->subscribing;
      if (rc == UPNP_E_SUCCESS) {
        auto entry = std::make_shared<detail::SubscriptionEntry>();
        entry->handler = [f = std::move(handler)](const Event &e) {
          if (f) f(e);
        };
        core_->subscriptions[sid] = std::move(entry);
      }
    }
    core_->changed.notify_all();
    if (rc != UPNP_E_SUCCESS) return Error{rc};
    return Subscription(core_, sid, granted);
  }

  /// Unregisters (the library cancels every subscription); waits for the
  /// handlers still running.  Also done by the destructor.
  void stop() {
    if (core_ == nullptr) return;
    UpnpHandle h;
    bool usable;
    std::vector<void *> searches;
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      if (core_->closed) return;
      usable = core_->usable();
      h = core_->handle;
      core_->closed = true;
      searches.swap(core_->searches);
    }
    core_->changed.notify_all();
    if (usable) UpnpUnRegisterClient(h);
    for (void *s : searches) detail::remove_target(s);
    detail::remove_target(core_->cookie);
  }

  /// \return the client handle, for calls of upnp.h this layer does not
  ///         wrap; -1 when stopped
  UpnpHandle handle() const {
    if (core_ == nullptr) return -1;
    std::lock_guard<std::mutex> lock(core_->mu);
    return core_->usable() ? core_->handle : -1;
  }

 private:
  ControlPoint() = default;
  std::shared_ptr<detail::ControlPointCore> core_;
};

}  // namespace korvane

#endif  // KORVANE_KORVANE_HPP
