// completions.h - the asynchronous control-point calls the tool makes, and
// waiting for their outcome within --timeout.
//
// Each call (an action or a query sent by the C++ layer on a thread of its
// own, UpnpSubscribeAsync, UpnpUnSubscribeAsync) has its own sink; the
// sink copies the outcome on the thread that got it and wakes the main
// thread.  Await() waits for it: a stop signal is
// an "interrupted" error, the end of --timeout a "timeout" error after which
// the session is abandoned (the library may still be waiting for the device,
// and the process ends without waiting for it).
#ifndef KORVANE_CLI_COMPLETIONS_H
#define KORVANE_CLI_COMPLETIONS_H

#include <mutex>
#include <string>

#include "session.h"
#include "value_lists.h"

namespace korvane_cli {

class Completion : public EventSink {
 public:
  explicit Completion(Waiter &waiter) : waiter_(waiter) {}
  bool done();

 protected:
  // Called by OnEvent under mutex_ once the outcome is recorded.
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
  void OnEvent(int, const void *) override {}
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
  void OnEvent(int, const void *) override {}
  void Start(const std::string &controlUrl, const std::string &variable, int timeoutSeconds);
  int error_code = 0;
  bool has_value = false;
  std::string value;              // the value
  std::string fault_description;  // the fault's errorDescription, as sent
};

// UPNP_EV_SUBSCRIBE_COMPLETE and UPNP_EV_UNSUBSCRIBE_COMPLETE.
class SubscriptionCompletion : public Completion {
 public:
  SubscriptionCompletion(Waiter &waiter, int expectedType)
      : Completion(waiter), type_(expectedType) {}
  void OnEvent(int type, const void *event) override;
  int error_code = 0;
  std::string sid;
  int timeout = 0;

 private:
  int type_;
};

// Waits for completion; what names the call in errors ("calling
// SetTarget").  Reads the sink's fields afterwards without further locking:
// the library does not touch the sink again.
void Await(Session &session, Completion &completion, const std::string &what);

}  // namespace korvane_cli

#endif  // KORVANE_CLI_COMPLETIONS_H
