// session.cc - initialisation, client registration, callback routing.
#include "session.h"

#include "errors.h"

namespace korvane_cli {

Session::Session(const CommonOptions &options, LibraryOutput &libraryOutput, Waiter &waiter)
    : options_(options), library_output_(libraryOutput), waiter_(waiter) {}

Session::~Session() {
  if (!library_ || abandoned_) return;
  // Unregisters the client (cancelling what is still subscribed), stops
  // the servers and threads.
  (void)library_->finish();
}

UpnpHandle Session::Client() {
  if (client_ >= 0) return client_;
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
  UpnpHandle handle = -1;
  const int rc =
      UpnpRegisterClient(&Session::Dispatch, static_cast<EventSink *>(&router_), &handle);
  if (rc != UPNP_E_SUCCESS) throw LibraryError("cannot register the control point", rc);
  client_ = handle;
  return client_;
}

void Session::SetHandleSink(EventSink *sink) { router_.Set(sink); }

int Session::Dispatch(int type, void *event, void *cookie) {
  try {
    if (cookie != nullptr) static_cast<EventSink *>(cookie)->OnEvent(type, event);
  } catch (...) {
    // Nothing may cross back into the library; the event is lost.
  }
  return 0;
}

void Session::HandleRouter::OnEvent(int type, const void *event) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (sink_ != nullptr) sink_->OnEvent(type, event);
}

void Session::HandleRouter::Set(EventSink *sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  sink_ = sink;
}

}  // namespace korvane_cli
