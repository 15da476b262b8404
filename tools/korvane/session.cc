// session.cc - initialisation and the control point.
#include "session.h"

#include "errors.h"

namespace korvane_cli {

// Starts the UPnP library and registers the control point on the first ControlPoint() call, then
// hands out the same one. The destructor stops them in reverse order. Options, output and waiter
// are held by reference and must outlive the session.
Session::Session(const CommonOptions &options, LibraryOutput &libraryOutput, Waiter &waiter)
    : options_(options), library_output_(libraryOutput), waiter_(waiter) {}

Session::~Session() {
  // Nothing to finish if no command needed the library.
  if (!library_ || abandoned_) return;
  // Unregisters the client (cancelling what is still subscribed), stops
  // the servers and threads.
  control_point_.reset();
  (void)library_->finish();
}

korvane::ControlPoint &Session::ControlPoint() {
  if (control_point_) return *control_point_;
  if (!library_) {
    const char *host = options_.host.empty() ? nullptr : options_.host.c_str();
    const auto port = static_cast<unsigned short>(options_.port);
    korvane::Result<korvane::Library> started =
        library_output_.InLogDirectory([&] { return korvane::Library::start(host, port); });
    if (!started) {
      ToolError error =
          LibraryError("cannot start the UPnP library" +
                           (options_.host.empty() ? std::string() : " on " + options_.host),
                       started.code());
      error.details.push_back("try --host with this machine's address on the network to use");
      throw error;
    }
    library_.emplace(std::move(*started));
  }
  // If registration fails, library_ stays set: a later call retries only this step, and the
  // destructor still finishes the library.
  korvane::Result<korvane::ControlPoint> registered = korvane::ControlPoint::start(*library_);
  if (!registered) throw LibraryError("cannot register the control point", registered.code());
  control_point_.emplace(std::move(*registered));
  return *control_point_;
}

}  // namespace korvane_cli
