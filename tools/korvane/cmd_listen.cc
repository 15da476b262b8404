// cmd_listen.cc - korvane listen
//
// Prints the advertisements (ssdp:alive and ssdp:byebye) the control point
// hears (ControlPoint::on_advertisement), each with its time, until SIGINT
// or SIGTERM.  With --json the
// first line says where the tool listens ({"kind":"listening",...}); in text
// form that goes to standard error.
#include <CLI/CLI.hpp>

#include <deque>
#include <mutex>

#include "clock_text.h"
#include "commands.h"
#include "errors.h"
#include "search_run.h"

namespace korvane_cli {
namespace {

// Passes advertisements from the library's callbacks to a printing loop through a bounded queue.
// OnEvent copies the record, stamps it with the arrival time and wakes the waiter; RunListen
// sleeps on that waiter, takes the whole queue at once and prints it, so slow output does not hold
// up the callback. The loop ends on a stop signal or when a write fails, and either way the handle
// sink is removed before returning.
struct Advertisement {
  WallClock::time_point time;
  bool alive;
  std::string udn, device_type, service_type, location, server, source;
  int max_age;
};

// The advertisements, from the control point's handler (library threads)
// to the main thread.
class AdvertisementSink : public EventSink {
 public:
  explicit AdvertisementSink(Waiter &waiter) : waiter_(waiter) {}

  void OnAdvertisement(const korvane::Discovery &d) {
    Advertisement a{WallClock::now(), d.alive,    d.udn,    d.device_type,
                    d.service_type,   d.location, d.server, AddressText(&d.source),
                    d.max_age};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A printing pipe that stalls must not let a flood grow without bound.
      if (queue_.size() >= 10000) {
        ++dropped_;
      } else {
        queue_.push_back(std::move(a));
      }
    }
    waiter_.Wake();
  }

  std::deque<Advertisement> Take(size_t *dropped) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<Advertisement> out;
    // Swapping empties the queue in one step under the lock; the caller then prints from its own
    // deque without holding it.
    out.swap(queue_);
    *dropped = dropped_;
    dropped_ = 0;
    return out;
  }

 private:
  Waiter &waiter_;
  std::mutex mutex_;
  std::deque<Advertisement> queue_;
  size_t dropped_ = 0;
};

bool Print(Output &out, const Advertisement &a) {
  if (out.json()) {
    Json o;
    o["kind"] = a.alive ? "alive" : "byebye";
    o["time"] = IsoUtc(a.time);
    o["udn"] = a.udn;
    o["device_type"] = a.device_type;
    o["service_type"] = a.service_type;
    o["location"] = a.location;
    o["server"] = a.server;
    o["max_age"] = a.max_age;
    o["source"] = a.source;
    return out.Object(o);
  }
  // The service type wins over the device type; an advertisement with neither shows a dash, which
  // keeps the columns in place.
  const std::string type = !a.service_type.empty()  ? a.service_type
                           : !a.device_type.empty() ? a.device_type
                                                    : "-";
  std::string line = LocalTimeOfDay(a.time) + "  " + (a.alive ? "alive " : "byebye") + "  " +
                     Printable(a.udn) + "  " + Printable(type);
  if (a.alive) line += "  " + Printable(a.location) + "  max-age " + std::to_string(a.max_age);
  return out.Line(line);
}

int RunListen(CommandContext &ctx) {
  auto *sink = ctx.session.MakeSink<AdvertisementSink>(ctx.session.waiter());
  korvane::ControlPoint &cp = ctx.session.ControlPoint();
  cp.on_advertisement([sink](const korvane::Discovery &d) { sink->OnAdvertisement(d); });
  const std::string host = ctx.session.ServerIp();
  if (ctx.output.json()) {
    Json o;
    o["kind"] = "listening";
    o["host"] = host;
    o["port"] = ctx.session.ServerPort();
    ctx.output.Object(o);
  } else {
    PrintNote("listening for advertisements on " + host + " (Ctrl-C to stop)");
  }
  while (true) {
    const Waiter::Result r = ctx.session.waiter().Wait(Clock::now() + std::chrono::hours(1));
    size_t dropped = 0;
    for (const Advertisement &a : sink->Take(&dropped)) {
      if (!Print(ctx.output, a)) {
        cp.on_advertisement(nullptr);
        return kExitOk;  // the reader went away
      }
    }
    if (dropped > 0)
      PrintWarning(std::to_string(dropped) + " advertisements not shown (output too slow)");
    if (r == Waiter::kStopSignal) break;
  }
  cp.on_advertisement(nullptr);
  return kExitOk;
}

}  // namespace

Command AddListenCommand(CLI::App &app, CommonOptions &options) {
  CLI::App *sub = app.add_subcommand(
      "listen", "Print advertisements (alive, byebye) as they arrive, until interrupted");
  AddCommonOptions(*sub, options);
  return Command{sub, RunListen};
}

}  // namespace korvane_cli
