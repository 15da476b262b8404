// completions.h - the asynchronous control-point calls the tool makes, and
// waiting for their outcome within --timeout.
//
// Each call (an action or a query sent by the C++ layer on a thread of its
// own, a subscription or its cancelling through the layer's control point)
// has its own sink; the sink copies the outcome on the thread that got it
// and wakes the main thread.  Await() waits for it: a stop signal is
// an "interrupted" error, the end of --timeout a "timeout" error after which
// the session is abandoned (the library may still be waiting for the device,
// and the process ends without waiting for it).
#ifndef KORVANE_CLI_COMPLETIONS_H
#define KORVANE_CLI_COMPLETIONS_H

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "session.h"
#include "value_lists.h"

namespace korvane_cli {

class Completion : public EventSink {
 public:
  explicit Completion(Waiter &waiter) : waiter_(waiter) {}
  bool done();

 protected:
  // Called under mutex_ once the outcome is recorded.
  void MarkDone();
  std::mutex mutex_;

 private:
  Waiter &waiter_;
  bool done_ = false;
};

// An action call sent by the C++ layer (korvane::call_action) on a thread
// of its own, so that the main thread can wait for it as for the others.
class ActionCompletion : public Completion {
 public:
  using Completion::Completion;
  // Starts the call; the sink must stay alive until done (the session's
  // sinks do).
  void Start(const std::string &controlUrl, const std::string &serviceType,
             const std::string &action, const NamedValues &in, int timeoutSeconds);
  int error_code = 0;
  NamedValues values;             // out arguments on success
  std::string fault_description;  // the fault's errorDescription, as sent
};

// A state variable query sent by the C++ layer (korvane::query_variable).
class VariableCompletion : public Completion {
 public:
  using Completion::Completion;
  void Start(const std::string &controlUrl, const std::string &variable, int timeoutSeconds);
  int error_code = 0;
  bool has_value = false;
  std::string value;              // the value
  std::string fault_description;  // the fault's errorDescription, as sent
};

// A subscription made by the control point (ControlPoint::subscribe_async).
class SubscribeCompletion : public Completion {
 public:
  using Completion::Completion;
  // Sends the SUBSCRIBE; events go to handler (on library threads).  The
  // code of subscribe_async: when not UPNP_E_SUCCESS, nothing comes.
  int Start(korvane::ControlPoint &cp, const korvane::ServiceInfo &service,
            std::function<void(const korvane::Event &)> handler, int seconds);
  int error_code = 0;
  std::optional<korvane::Subscription> subscription;  // when accepted
};

// The cancelling of a subscription (Subscription::cancel_async).
class UnsubscribeCompletion : public Completion {
 public:
  using Completion::Completion;
  // Sends the UNSUBSCRIBE; the code of cancel_async: when not
  // UPNP_E_SUCCESS, nothing comes.
  int Start(korvane::Subscription &subscription);
  int error_code = 0;
};

// Waits for completion; what names the call in errors ("calling
// SetTarget").  Reads the sink's fields afterwards without further locking:
// the library does not touch the sink again.
void Await(Session &session, Completion &completion, const std::string &what);

}  // namespace korvane_cli

#endif  // KORVANE_CLI_COMPLETIONS_H
