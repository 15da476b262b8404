// session.h - the tool's use of the library: initialisation, the one client
// handle, and the routing of callbacks.
//
// The library is initialised on first need (a command that only reads a
// description URL never starts it), with --host and --port, inside the log
// directory (library_output.h).  Every cookie the tool hands the library is
// an EventSink; the one callback, Dispatch(), passes each event to its sink
// and never lets an exception out.  Sinks belong to the session and live
// until after UpnpFinish, because a late search result may still be
// delivered after its search has timed out.  The library is the C++
// layer's korvane::Library, so once started it accepts messages of up to
// kMaxReceivedContentLength instead of the C default of 16000 bytes: the tool serves no device, and
// what reaches its HTTP server are the events of the services it watches, whose bodies (a
// LastChange, a long list of values) often run to tens of KB.  The destructor finishes the
// library (which also cancels any subscription still open), unless the
// session was abandoned after a time-out: then the process ends without
// waiting for the library's pending exchanges.
#ifndef KORVANE_CLI_SESSION_H
#define KORVANE_CLI_SESSION_H

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

#include <upnp.h>

#include <optional>

#include "common_options.h"
#include "library.hpp"
#include "library_output.h"
#include "waiter.h"

namespace korvane_cli {

// Largest body the library accepts in a message it receives (the same
// bound as the tool's downloads, http_fetch.h): large enough for any event
// of a real device, small enough that a hostile one cannot make the tool
// hold much.
constexpr size_t kMaxReceivedContentLength = korvane::Library::kMaxContentLength;

// Receives library events on the library's threads.  Implementations record
// what they need (records are valid only during the call) and wake the
// main thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void OnEvent(int type, const void *event) = 0;
};

class Session {
 public:
  Session(const CommonOptions &options, LibraryOutput &libraryOutput, Waiter &waiter);
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // The client handle; initialises the library and registers the client on
  // the first call.  Throws a device error when that fails.
  UpnpHandle Client();

  // A sink owned by the session, alive until after UpnpFinish.
  template <typename T, typename... Args>
  T *MakeSink(Args &&...args) {
    auto sink = std::make_unique<T>(std::forward<Args>(args)...);
    T *raw = sink.get();
    std::lock_guard<std::mutex> lock(mutex_);
    sinks_.push_back(std::move(sink));
    return raw;
  }

  // Where the client handle's own events go (advertisements, GENA events,
  // failed automatic renewals); null drops them.
  void SetHandleSink(EventSink *sink);

  // Ends the process without finishing the library (after a time-out, when
  // the library may still be waiting for a device).
  void Abandon() { abandoned_ = true; }
  bool abandoned() const { return abandoned_; }

  const CommonOptions &options() const { return options_; }
  // For a command that starts the library itself (korvane web, through the
  // C++ layer): it does so inside the log directory.
  LibraryOutput &library_output() { return library_output_; }
  Waiter &waiter() { return waiter_; }

  // The UpnpEventCallback of every call: cookie is an EventSink.
  static int Dispatch(int type, void *event, void *cookie);

 private:
  class HandleRouter : public EventSink {
   public:
    void OnEvent(int type, const void *event) override;
    void Set(EventSink *sink);

   private:
    std::mutex mutex_;
    EventSink *sink_ = nullptr;
  };

  const CommonOptions &options_;
  LibraryOutput &library_output_;
  Waiter &waiter_;
  HandleRouter router_;
  std::mutex mutex_;
  std::list<std::unique_ptr<EventSink>> sinks_;
  std::optional<korvane::Library> library_;  // finished before the sinks go
  UpnpHandle client_ = -1;
  bool abandoned_ = false;
};

}  // namespace korvane_cli

#endif  // KORVANE_CLI_SESSION_H
