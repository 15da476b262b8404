/**
 * \file
 * \brief result.hpp - korvane::Result, the outcome of every fallible call of
 * the C++ layer, and the names of result codes and UPnP error codes.
 *
 * A failure is a code: a negative UPNP_E_* code of the library, or the
 * positive UPnP error code a remote device answered (or the layer answers
 * for a device).  It may come with a description: the errorDescription of
 * a device's fault, or what went wrong in a document the layer read (the
 * file, and the line of an XML error).
 */
#ifndef KORVANE_RESULT_HPP
#define KORVANE_RESULT_HPP

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "upnp.h"

namespace korvane {

/// \brief The standard meaning of a UPnP error code.
///
/// 401 Invalid Action, 402 Invalid Args, 403 Out of Sync, 404 Invalid Var,
/// 501 Action Failed, 600 to 612 (Argument Value Invalid to No such
/// session); "service-specific error" for 700 to 799, "vendor-specific
/// error" for 800 to 899, "UPnP error" for any other code.
/// \param code  a positive UPnP error code
/// \return the meaning (a static text)
inline const char *fault_text(int code) {
  switch (code) {
    case 401:
      return "Invalid Action";
    case 402:
      return "Invalid Args";
    case 403:
      return "Out of Sync";
    case 404:
      return "Invalid Var";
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
    case 606:
      return "Action not authorized";
    case 607:
      return "Signature failure";
    case 608:
      return "Signature missing";
    case 609:
      return "Not encrypted";
    case 610:
      return "Invalid sequence";
    case 611:
      return "Invalid control URL";
    case 612:
      return "No such session";
    default:
      break;
  }
  if (code >= 700 && code <= 799) return "service-specific error";
  if (code >= 800 && code <= 899) return "vendor-specific error";
  return "UPnP error";
}

/// \brief The name of a result code: the library's UPNP_E_* name for 0 and
/// negative codes, fault_text for positive ones.
/// \param code  a result code
/// \return the name (a static text)
inline const char *error_text(int code) {
  return code <= 0 ? UpnpGetErrorMessage(code) : fault_text(code);
}

/// A failure: a negative UPNP_E_* code or a positive UPnP error code, with
/// what is known about it.
struct Error {
  /// A failure with its code.
  /// \param failure  the code (not 0)
  /// \param text     the fault's errorDescription, or what failed
  Error(int failure, std::string text = std::string())
      : code(failure), description(std::move(text)) {}
  int code;                 ///< The code (not 0).
  std::string description;  ///< The fault's errorDescription, or what failed; may be empty.
};

namespace detail {
[[noreturn]] inline void fatal(const char *what, int code) {
  std::fprintf(stderr, "korvane: %s (%d %s)\n", what, code, error_text(code));
  std::abort();
}
}  // namespace detail

/// \brief A value of T or a failure (its code and description).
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
  Result(Error error)
      : code_(error.code == 0 ? UPNP_E_INTERNAL_ERROR : error.code),
        description_(std::move(error.description)) {}

  /// \return true when the result holds a value
  bool ok() const noexcept { return code_ == 0; }
  /// \return ok()
  explicit operator bool() const noexcept { return ok(); }
  /// \return 0 for a value, else the code of the failure
  int code() const noexcept { return code_; }
  /// \return the failure's description (a device's errorDescription, or the
  ///         file and line of a document the layer refused); empty when
  ///         there is none
  const std::string &description() const noexcept { return description_; }
  /// \return description() when there is one, else the name of code()
  ///         (error_text); valid while the result lives
  const char *message() const {
    return description_.empty() ? error_text(code_) : description_.c_str();
  }
  /// \return the failure as an Error (for passing it on)
  Error error() const { return Error{code_, description_}; }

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
  std::string description_;
  std::optional<T> value_;
};

/// The result of a call that has no value: success or a failure (its code
/// and description).
template <>
class [[nodiscard]] Result<void> {
 public:
  /// Success.
  Result() = default;
  /// A failed result (a code of 0 is success).
  /// \param error  the failure
  Result(Error error) : code_(error.code), description_(std::move(error.description)) {}
  /// A library result code as a result.
  /// \param code  0 for success, or the code of a failure
  /// \return the result
  static Result from(int code) { return code == 0 ? Result() : Result(Error{code, {}}); }

  /// \return true on success
  bool ok() const noexcept { return code_ == 0; }
  /// \return ok()
  explicit operator bool() const noexcept { return ok(); }
  /// \return 0 on success, else the code of the failure
  int code() const noexcept { return code_; }
  /// \return the failure's description; empty when there is none
  const std::string &description() const noexcept { return description_; }
  /// \return description() when there is one, else the name of code()
  ///         (error_text); valid while the result lives
  const char *message() const {
    return description_.empty() ? error_text(code_) : description_.c_str();
  }
  /// \return the failure as an Error (for passing it on)
  Error error() const { return Error{code_, description_}; }

 private:
  int code_ = 0;
  std::string description_;
};

}  // namespace korvane

#endif  // KORVANE_RESULT_HPP
