// cmd_watch.cc - korvane watch DEVICE SERVICE [--duration S] [--count N]
//
// Subscribes to the service's events through the control point
// (ControlPoint::subscribe_async), prints each event as it comes, in SEQ
// order (event_order.h): its time, SEQ and every "variable = value" it
// carries.  The library renews the subscription before it runs out; if a
// renewal fails (ControlPoint::on_subscription_lost) the tool subscribes
// again.  On SIGINT or
// SIGTERM, or once --count events are printed, it unsubscribes (the device
// gets its UNSUBSCRIBE) and exits 0, or 1 when the device did not accept the
// UNSUBSCRIBE.
#include <CLI/CLI.hpp>

#include <deque>
#include <mutex>
#include <optional>

#include "clock_text.h"
#include "commands.h"
#include "completions.h"
#include "errors.h"
#include "event_order.h"
#include "service_target.h"

namespace korvane_cli {
namespace {

struct WatchOptions {
  std::string device, service;
  int mx = kDefaultMx;
  int duration = 300;
  int count = 0;  // events to print before ending; 0: until a stop signal
};

// The events of the subscriptions and the news of lost ones, from the
// control point's handlers (library threads) to the main thread.
class EventSinkQueue : public EventSink {
 public:
  explicit EventSinkQueue(Waiter &waiter) : waiter_(waiter) {}

  void OnEvent(const korvane::Event &event) {
    ReceivedEvent e;
    e.time = WallClock::now();
    e.arrived = Clock::now();
    e.sid = event.sid;
    e.seq = static_cast<uint32_t>(event.seq);
    for (const auto &v : event.variables) {
      if (e.variables.size() == kMaxValues) break;
      e.variables.emplace_back(v.first, v.second);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (events_.size() >= 10000) return;
      events_.push_back(std::move(e));
    }
    waiter_.Wake();
  }

  void OnLost(const korvane::SubscriptionLost &lost) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lost_.emplace_back(lost.sid, lost.code);
    }
    waiter_.Wake();
  }

  std::deque<ReceivedEvent> TakeEvents() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<ReceivedEvent> out;
    out.swap(events_);
    return out;
  }
  // Subscriptions whose automatic renewal failed: (SID, result code).
  std::vector<std::pair<std::string, int>> TakeLost() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<std::string, int>> out;
    out.swap(lost_);
    return out;
  }

 private:
  Waiter &waiter_;
  std::mutex mutex_;
  std::deque<ReceivedEvent> events_;
  std::vector<std::pair<std::string, int>> lost_;
};

class Watch {
 public:
  Watch(CommandContext &ctx, const ServiceTarget &target, int duration, int count)
      : ctx_(ctx), target_(target), duration_(duration), count_(count) {}

  int Run() {
    sink_ = ctx_.session.MakeSink<EventSinkQueue>(ctx_.session.waiter());
    EventSinkQueue *sink = sink_;
    ctx_.session.ControlPoint().on_subscription_lost(
        [sink](const korvane::SubscriptionLost &lost) { sink->OnLost(lost); });
    Subscribe();
    // Events are taken before every wait: the first one often arrives while
    // Subscribe() waits for its answer, and that wait takes its wake-up.
    bool stopping = false;
    while (true) {
      if (Deliver(stopping) != kGoOn) break;  // enough, or the reader went away
      if (stopping) break;
      bool subscribed_again = false;
      for (const auto &lost : sink_->TakeLost()) {
        if (lost.first != sid_) continue;
        PrintWarning("the renewal of " + sid_ + " failed: " + UpnpGetErrorMessage(lost.second) +
                     "; subscribing again");
        Subscribe();
        subscribed_again = true;
      }
      if (subscribed_again) continue;
      stopping =
          ctx_.session.waiter().Wait(std::min(
              order_.NextDeadline(), Clock::now() + std::chrono::hours(1))) == Waiter::kStopSignal;
    }
    const int result = Unsubscribe();
    ctx_.session.ControlPoint().on_subscription_lost(nullptr);
    return result;
  }

 private:
  void Subscribe() {
    const ServiceEntry &service = *target_.service.service;
    korvane::ControlPoint &cp = ctx_.session.ControlPoint();
    auto *completion = ctx_.session.MakeSink<SubscribeCompletion>(ctx_.session.waiter());
    const std::string what = "subscribing to " + target_.Name();
    EventSinkQueue *sink = sink_;
    const int rc = completion->Start(
        cp, service, [sink](const korvane::Event &e) { sink->OnEvent(e); }, duration_);
    if (rc != UPNP_E_SUCCESS) throw LibraryError(what, rc);
    Await(ctx_.session, *completion, what);
    if (completion->error_code != UPNP_E_SUCCESS) throw LibraryError(what, completion->error_code);
    // The subscription it replaces (lost) goes without a word to the device.
    subscription_ = std::move(completion->subscription);
    sid_ = subscription_->sid();
    const int timeout = subscription_->timeout();
    order_.Reset();
    if (ctx_.output.json()) {
      Json o;
      o["kind"] = "subscribed";
      o["time"] = IsoUtc(WallClock::now());
      o["udn"] = target_.service.device->udn;
      o["service_id"] = service.service_id;
      o["event_url"] = service.event_url;
      o["sid"] = sid_;
      o["timeout"] = timeout;
      ctx_.output.Object(o);
    } else {
      PrintNote("subscribed to " + target_.Name() + " (" + sid_ + ", " +
                (timeout < 0 ? std::string("no time limit") : std::to_string(timeout) + " s") +
                ")" +
                (count_ > 0 ? "; ending after " + std::to_string(count_) + " event" +
                                  (count_ == 1 ? "" : "s") + " or on Ctrl-C"
                            : std::string("; Ctrl-C to stop")));
    }
  }

  int Unsubscribe() {
    auto *completion = ctx_.session.MakeSink<UnsubscribeCompletion>(ctx_.session.waiter());
    const std::string what = "unsubscribing from " + target_.Name();
    const int rc = completion->Start(*subscription_);
    if (rc != UPNP_E_SUCCESS) throw LibraryError(what, rc);
    Await(ctx_.session, *completion, what);
    if (completion->error_code != UPNP_E_SUCCESS) throw LibraryError(what, completion->error_code);
    if (ctx_.output.json()) {
      Json o;
      o["kind"] = "unsubscribed";
      o["time"] = IsoUtc(WallClock::now());
      o["sid"] = sid_;
      ctx_.output.Object(o);
    } else {
      PrintNote("unsubscribed from " + target_.Name());
    }
    return kExitOk;
  }

  enum Delivered { kGoOn, kEnough, kOutputGone };

  // Prints the events ready now (with flush, every event held too), up to
  // --count in all.
  Delivered Deliver(bool flush) {
    std::vector<ReceivedEvent> ready;
    for (ReceivedEvent &e : sink_->TakeEvents()) {
      if (e.sid != sid_) continue;  // of an earlier subscription
      for (ReceivedEvent &r : order_.Add(std::move(e))) ready.push_back(std::move(r));
    }
    const Clock::time_point now = flush ? Clock::time_point::max() : Clock::now();
    for (ReceivedEvent &r : order_.Expire(now)) ready.push_back(std::move(r));
    for (const ReceivedEvent &e : ready) {
      if (!Print(e)) return kOutputGone;
      if (count_ > 0 && ++printed_ >= count_) return kEnough;
    }
    return kGoOn;
  }

  bool Print(const ReceivedEvent &e) {
    if (e.missing_before > 0)
      PrintWarning(std::to_string(e.missing_before) + " event(s) before SEQ " +
                   std::to_string(e.seq) + " never arrived");
    if (ctx_.output.json()) {
      Json o;
      o["kind"] = "event";
      o["time"] = IsoUtc(e.time);
      o["sid"] = e.sid;
      o["seq"] = e.seq;
      Json vars = Json::object();
      for (const auto &v : e.variables) vars[v.first] = v.second;
      o["variables"] = vars;
      return ctx_.output.Object(o);
    }
    const std::string head = LocalTimeOfDay(e.time) + "  SEQ " + std::to_string(e.seq) + "  ";
    if (e.variables.empty()) return ctx_.output.Line(head + "(no variables)");
    for (const auto &v : e.variables)
      if (!ctx_.output.Line(head + Printable(v.first) + " = " + Printable(v.second))) return false;
    return true;
  }

  CommandContext &ctx_;
  const ServiceTarget &target_;
  int duration_;
  int count_;
  int printed_ = 0;
  EventSinkQueue *sink_ = nullptr;
  std::optional<korvane::Subscription> subscription_;
  std::string sid_;
  EventOrder order_;
};

int RunWatch(CommandContext &ctx, const WatchOptions &opts) {
  const ServiceTarget target = LocateServiceTarget(ctx, opts.device, opts.service, opts.mx, false);
  if (target.service.service->event_url.empty())
    throw DeviceError("bad-response", target.Name() + " has no event URL");
  Watch watch(ctx, target, opts.duration, opts.count);
  return watch.Run();
}

}  // namespace

Command AddWatchCommand(CLI::App &app, CommonOptions &options) {
  auto opts = std::make_shared<WatchOptions>();
  CLI::App *sub = app.add_subcommand(
      "watch", "Subscribe to a service and print its events until interrupted (or --count events)");
  AddDeviceArgument(*sub, opts->device);
  AddServiceArgument(*sub, opts->service);
  sub->add_option("--duration", opts->duration,
                  "Subscription time asked for, in seconds (renewed before it runs out)")
      ->check(CLI::Range(15, 86400))
      ->type_name("SECONDS")
      ->capture_default_str();
  sub->add_option("--count", opts->count,
                  "Events to print before unsubscribing and exiting (0: until interrupted)")
      ->check(CLI::NonNegativeNumber)
      ->type_name("N")
      ->capture_default_str();
  AddMxOption(*sub, opts->mx);
  AddCommonOptions(*sub, options);
  return Command{sub, [opts](CommandContext &ctx) { return RunWatch(ctx, *opts); }};
}

}  // namespace korvane_cli
