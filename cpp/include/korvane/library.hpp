/**
 * \file
 * \brief library.hpp - korvane::Library, the initialised library (RAII), and
 * korvane::StopSignals.
 */
#ifndef KORVANE_LIBRARY_HPP
#define KORVANE_LIBRARY_HPP

#include <pthread.h>
#include <signal.h>

#include <string>
#include <utility>

#include "callbacks.hpp"
#include "result.hpp"
#include "upnp.h"

namespace korvane {

/// \brief The initialised library: UpnpInit when started, UpnpFinish when
/// it goes.  One at a time per process.
///
/// Once started, the library accepts received messages (action requests,
/// events, subscriptions) of up to kMaxContentLength bytes instead of the C
/// library's default 16000: real services publish larger documents (Rygel's
/// AVTransport2.xml is 18,289 bytes) and send larger events (a LastChange).
class Library {
 public:
  /// The content limit set by start (UpnpSetMaxContentLength), 4 MiB.
  static constexpr size_t kMaxContentLength = 4 * 1024 * 1024;

  /// Initialises the library (UpnpInit).
  /// \param ip    the IPv4 address to serve on (null: the host name's first
  ///              address)
  /// \param port  the first port tried (below 49152: from 49152)
  /// \return the library, or the code of UpnpInit
  static Result<Library> start(const char *ip = nullptr, unsigned short port = 0) {
    const int rc = UpnpInit(ip, port);
    if (rc != UPNP_E_SUCCESS) return Error{rc};
    const int limited = UpnpSetMaxContentLength(kMaxContentLength);
    if (limited != UPNP_E_SUCCESS) {
      UpnpFinish();
      return Error{limited, "cannot set the content limit"};
    }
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
      (void)finish();
      owns_ = std::exchange(other.owns_, false);
    }
    return *this;
  }
  Library(const Library &) = delete;
  Library &operator=(const Library &) = delete;
  ~Library() { (void)finish(); }

  /// UpnpFinish now (once).  Refused from a handler (or any thread of the
  /// library): the library stays initialised and this object keeps it, to
  /// be finished later from a thread of the application.
  /// \return success (also when finished already); UPNP_E_OUTOF_CONTEXT,
  ///         changing nothing, when called from a handler; else the code of
  ///         UpnpFinish
  Result<void> finish() {
    if (!owns_) return {};
    if (!detail::running_targets.empty())
      return Error{UPNP_E_OUTOF_CONTEXT, "Library::finish called from a handler"};
    ++detail::generation();
    const int rc = UpnpFinish();
    if (rc == UPNP_E_OUTOF_CONTEXT) {
      --detail::generation();
      return Error{rc, "Library::finish called on a thread of the library"};
    }
    owns_ = false;
    return Result<void>::from(rc == UPNP_E_FINISH ? UPNP_E_SUCCESS : rc);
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

}  // namespace korvane

#endif  // KORVANE_LIBRARY_HPP
