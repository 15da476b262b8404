// completions.cc - sinks of the asynchronous calls, and waiting for them.
#include "completions.h"

#include "errors.h"

namespace korvane_cli {

bool Completion::done() {
  std::lock_guard<std::mutex> lock(mutex_);
  return done_;
}

void Completion::MarkDone() {
  done_ = true;
  waiter_.Wake();
}

void ActionCompletion::OnEvent(int type, const void *event) {
  if (type != UPNP_EV_ACTION_COMPLETE || event == nullptr) return;
  const auto *r = static_cast<const ActionCompleteRecord *>(event);
  std::lock_guard<std::mutex> lock(mutex_);
  error_code = r->ErrCode;
  if (r->ErrCode == UPNP_E_SUCCESS) {
    values = ReadActionResponse(r->ActionResult);
  } else if (r->ErrCode > 0) {
    fault_description = ReadErrorDescription(r->ActionResult);
  }
  MarkDone();
}

void VariableCompletion::OnEvent(int type, const void *event) {
  if (type != UPNP_EV_VAR_COMPLETE || event == nullptr) return;
  const auto *r = static_cast<const StateVarCompleteRecord *>(event);
  std::lock_guard<std::mutex> lock(mutex_);
  error_code = r->ErrCode;
  has_value = r->CurrentVal != nullptr;
  if (has_value) value = r->CurrentVal;
  MarkDone();
}

void SubscriptionCompletion::OnEvent(int type, const void *event) {
  if (type != type_ || event == nullptr) return;
  const auto *r = static_cast<const EventSubscribeRecord *>(event);
  std::lock_guard<std::mutex> lock(mutex_);
  error_code = r->ErrCode;
  sid = r->Sid;
  timeout = r->TimeOut;
  MarkDone();
}

void Await(Session &session, Completion &completion, const std::string &what) {
  const auto deadline = Clock::now() + std::chrono::seconds(session.options().timeout);
  while (!completion.done()) {
    switch (session.waiter().Wait(deadline)) {
      case Waiter::kStopSignal:
        session.Abandon();
        throw DeviceError("interrupted", what + ": interrupted");
      case Waiter::kDeadline:
        if (completion.done()) return;
        session.Abandon();
        throw DeviceError("timeout", what + ": no answer within " +
                                         std::to_string(session.options().timeout) + " s");
      case Waiter::kWoken:
        break;
    }
  }
}

}  // namespace korvane_cli
