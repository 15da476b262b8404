// completions.cc - sinks of the asynchronous calls, and waiting for them.
#include "completions.h"

#include <thread>

#include "errors.h"
#include "soap.hpp"

namespace korvane_cli {

// Carries the outcome of a call from the thread that receives it to the main thread. A sink's
// Start() launches the call; its callback or thread fills the result fields under mutex_ and ends
// with MarkDone(), which sets the flag and wakes the waiter. Await() sleeps on that waiter and
// rechecks done() after each wake-up.
bool Completion::done() {
  std::lock_guard<std::mutex> lock(mutex_);
  return done_;
}

// Takes no lock itself: the caller already holds mutex_, and a std::mutex cannot be locked twice
// by one thread.
void Completion::MarkDone() {
  done_ = true;
  waiter_.Wake();
}

void ActionCompletion::Start(const std::string &controlUrl, const std::string &serviceType,
                             const std::string &action, const NamedValues &in, int timeoutSeconds) {
  korvane::Arguments arguments;
  for (const auto &a : in) arguments.add(a.first, a.second);
  // The strings are captured by copy because the detached thread can outlive the caller's
  // references.
  std::thread([this, controlUrl, serviceType, action, arguments, timeoutSeconds] {
    korvane::Result<korvane::Arguments> r =
        korvane::call_action(controlUrl, serviceType, action, arguments, timeoutSeconds);
    std::lock_guard<std::mutex> lock(mutex_);
    error_code = r.code();
    if (r.ok()) {
      for (const auto &v : *r) {
        // Values past kMaxValues are dropped, and the call still counts as a success.
        if (values.size() == kMaxValues) break;
        values.push_back(v);
      }
    } else {
      fault_description = r.description();
    }
    MarkDone();
  }).detach();
}

void VariableCompletion::Start(const std::string &controlUrl, const std::string &variable,
                               int timeoutSeconds) {
  std::thread([this, controlUrl, variable, timeoutSeconds] {
    korvane::Result<std::string> r = korvane::query_variable(controlUrl, variable, timeoutSeconds);
    std::lock_guard<std::mutex> lock(mutex_);
    error_code = r.code();
    // Tells an empty value that was answered from a failed query.
    has_value = r.ok();
    if (r.ok())
      value = *r;
    else
      fault_description = r.description();
    MarkDone();
  }).detach();
}

int SubscribeCompletion::Start(korvane::ControlPoint &cp, const korvane::ServiceInfo &service,
                               std::function<void(const korvane::Event &)> handler, int seconds) {
  return cp
      .subscribe_async(
          service, std::move(handler),
          [this](korvane::Result<korvane::Subscription> r) {
            std::lock_guard<std::mutex> lock(mutex_);
            error_code = r.code();
            if (r.ok()) subscription.emplace(std::move(*r));
            MarkDone();
          },
          seconds)
      .code();
}

int UnsubscribeCompletion::Start(korvane::Subscription &subscription) {
  return subscription
      .cancel_async([this](korvane::Result<void> r) {
        std::lock_guard<std::mutex> lock(mutex_);
        error_code = r.code();
        MarkDone();
      })
      .code();
}

void Await(Session &session, Completion &completion, const std::string &what) {
  // Fixed once, so wake-ups do not extend the wait: with a timeout of 30, a wake-up after 10 s
  // leaves 20 s.
  const auto deadline = Clock::now() + std::chrono::seconds(session.options().timeout);
  while (!completion.done()) {
    switch (session.waiter().Wait(deadline)) {
      case Waiter::kStopSignal:
        session.Abandon();
        throw DeviceError("interrupted", what + ": interrupted");
      case Waiter::kDeadline:
        // The answer may have come just as the deadline passed; it is then used, not reported as a
        // timeout.
        if (completion.done()) return;
        session.Abandon();
        throw DeviceError("timeout", what + ": no answer within " +
                                         std::to_string(session.options().timeout) + " s");
      // The session's waiter is shared, so the wake-up may be for an event or another sink.
      case Waiter::kWoken:
        break;
    }
  }
}

}  // namespace korvane_cli
