// session.h - the tool's use of the library: initialisation, the one control
// point, and the sinks that carry outcomes to the main thread.
//
// The library is initialised on first need (a command that only reads a
// description URL never starts it), with --host and --port, inside the log
// directory (library_output.h), and the control point is the C++ layer's
// korvane::ControlPoint: searches, advertisements, subscriptions and their
// events reach the tool through its handlers, on the library's threads.
// What a handler records goes to an EventSink the session owns; sinks live
// until after the library is finished, because a late outcome (an answer
// that came after --timeout) may still be delivered.  The library is the C++
// layer's korvane::Library, so once started it accepts messages of up to
// kMaxReceivedContentLength instead of the C default of 16000 bytes: the tool serves no device, and
// what reaches its HTTP server are the events of the services it watches, whose bodies (a
// LastChange, a long list of values) often run to tens of KB.  The destructor finishes the
// library (which also cancels any subscription still open), unless the
// session was abandoned after a time-out: then the process ends without
// waiting for the library's pending exchanges.  Session is not thread-safe:
// the main thread uses it; handlers touch only their sinks.
#ifndef KORVANE_CLI_SESSION_H
#define KORVANE_CLI_SESSION_H

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <upnp.h>

#include <optional>

#include "common_options.h"
#include "control_point.hpp"
#include "library.hpp"
#include "library_output.h"
#include "waiter.h"

namespace korvane_cli {

// Largest body the library accepts in a message it receives (the same
// bound as the tool's downloads, http_fetch.h): large enough for any event
// of a real device, small enough that a hostile one cannot make the tool
// hold much.
constexpr size_t kMaxReceivedContentLength = korvane::Library::kMaxContentLength;

// Something a handler fills in on a library thread for the main thread (a
// call's outcome, a queue of events).  Implementations lock what they
// share and wake the main thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
};

class Session {
 public:
  Session(const CommonOptions &options, LibraryOutput &libraryOutput, Waiter &waiter);
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // The control point; initialises the library and registers the client
  // on the first call.  Throws a device error when that fails.
  korvane::ControlPoint &ControlPoint();
  // The control point's client handle (ControlPoint() first).
  UpnpHandle Client() { return ControlPoint().handle(); }
  // The address and port the library serves on (ControlPoint() first).
  std::string ServerIp() const { return library_ ? library_->ip() : std::string(); }
  unsigned short ServerPort() const { return library_ ? library_->port() : 0; }

  // A sink owned by the session, alive until after UpnpFinish.
  template <typename T, typename... Args>
  T *MakeSink(Args &&...args) {
    auto sink = std::make_unique<T>(std::forward<Args>(args)...);
    T *raw = sink.get();
    std::lock_guard<std::mutex> lock(mutex_);
    sinks_.push_back(std::move(sink));
    return raw;
  }

  // Ends the process without finishing the library (after a time-out, when
  // the library may still be waiting for a device).
  void Abandon() { abandoned_ = true; }
  bool abandoned() const { return abandoned_; }

  const CommonOptions &options() const { return options_; }
  // For a command that starts the library itself (korvane web, through the
  // C++ layer): it does so inside the log directory.
  LibraryOutput &library_output() { return library_output_; }
  Waiter &waiter() { return waiter_; }

 private:
  const CommonOptions &options_;
  LibraryOutput &library_output_;
  Waiter &waiter_;
  std::mutex mutex_;
  std::list<std::unique_ptr<EventSink>> sinks_;
  std::optional<korvane::Library> library_;             // finished before the sinks go
  std::optional<korvane::ControlPoint> control_point_;  // stopped before the library
  bool abandoned_ = false;
};

}  // namespace korvane_cli

#endif  // KORVANE_CLI_SESSION_H
