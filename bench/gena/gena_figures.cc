// gena_figures.cc - what the device's eventing does for many, hurried and
// hostile subscribers, as figures.
//
// Usage: korvane_gena_figures scale|burst|blackholes|all
//
// Runs the library's device (public interface only, so the same program
// builds against any version of the library) and plays every subscriber with
// one GenaEventSink, inside the private network namespace run.sh makes:
//   scale       1,000 subscribers, then 50 back-to-back changes spread over
//               five variables: subscriptions answered and accepted, initial
//               events received, subscribers ending with the last value of
//               every variable with SEQ unbroken.
//   burst       100 subscribers, 200 UpnpNotify calls in a tight loop (one
//               variable each time, a second one every 50th call): events
//               received, subscribers ending with the last value of both.
//   blackholes  40 black holes (callbacks that accept and never read,
//               refuse, or drop) beside 20 healthy subscribers, 20 events
//               0.5 s apart: delivery delay and losses at the healthy ones.
// Must run as root inside a network namespace of its own (run.sh does that):
// the black-hole run adds a veth pair and a neighbour entry.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/gena_accepting_app.h"
#include "common/gena_event_sink.h"
#include "upnp.h"

namespace {

using korvane_test::GenaEventSink;
using korvane_test::GenaSubscribe;
using korvane_test::SinkClock;
using korvane_test::SinkState;

// The UDN and service id stand both in the description and in each UpnpNotify call, and the event
// path both in the description and in the SUBSCRIBE requests. Sharing the constants keeps the two
// sides equal.
constexpr const char kUdn[] = "uuid:gena-figures-device";
constexpr const char kServiceId[] = "urn:upnp-org:serviceId:Figures";
constexpr const char kEventPath[] = "/upnp/event/figures";
// The variables are named V0 to V4. Scale changes them in turn, Burst uses V0 and V1, BlackHoles
// only V0.
constexpr int kVariables = 5;

double Seconds(SinkClock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string Description() {
  return std::string(
             "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
             "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
             "<deviceType>urn:schemas-upnp-org:device:BinaryLight:1</deviceType>"
             "<friendlyName>Figures</friendlyName><UDN>") +
         kUdn +
         "</UDN><serviceList><service>"
         "<serviceType>urn:schemas-upnp-org:service:SwitchPower:1</serviceType><serviceId>" +
         kServiceId +
         "</serviceId><SCPDURL>/s.xml</SCPDURL><controlURL>/upnp/control/figures</controlURL>"
         "<eventSubURL>" +
         kEventPath + "</eventSubURL></service></serviceList></device></root>";
}

using App = korvane_test::GenaAcceptingApp;

// The library on address with the figures device registered.
class Device {
 public:
  // Starts the library on address with port 0, so the port is known only afterwards, from
  // UpnpGetServerPort. Without a device there is nothing to measure, so a failure ends the whole
  // program with status 1.
  explicit Device(const char *address) {
    if (UpnpInit(address, 0) != UPNP_E_SUCCESS) {
      std::fprintf(stderr, "UpnpInit(%s) failed\n", address);
      std::exit(1);
    }
    const std::string xml = Description();
    // The address of app_ goes to the library as the callback's cookie and the handle is written
    // into it, so the Device must stay where it was built until its destructor has run.
    if (UpnpRegisterRootDevice2(DESC_TYPE_BUFFER, xml.c_str(), xml.size(), 1, App::Callback, &app_,
                                &app_.handle) != UPNP_E_SUCCESS) {
      std::fprintf(stderr, "registration failed\n");
      std::exit(1);
    }
    // The figures' subscribers all run on this one host.
    UpnpSetMaxSubscriptions(app_.handle, 100000);
  }
  // Unregisters the device before the library stops. Each scenario declares its sink after its
  // Device, so the sink is destroyed first and the device is still registered at that moment.
  ~Device() {
    UpnpUnRegisterRootDevice(app_.handle);
    UpnpFinish();
  }
  App &app() { return app_; }
  // Sends a change of one variable. The two arrays only point into the caller's strings. The
  // library's code is returned so that the scenarios can count failures instead of stopping at the
  // first.
  int Notify(const std::string &name, const std::string &value) {
    const char *n[] = {name.c_str()};
    const char *v[] = {value.c_str()};
    return UpnpNotify(app_.handle, kUdn, kServiceId, n, v, 1);
  }
  // The angle brackets belong to the form of a CALLBACK header; url arguments come without them.
  korvane_test::SubscribeAnswer Subscribe(const std::string &callback) {
    return GenaSubscribe(UpnpGetServerIpAddress(), UpnpGetServerPort(), kEventPath,
                         "<" + callback + ">");
  }

 private:
  App app_{kVariables};
};

// Subscribes count subscribers with callbacks from url(i); returns the SIDs
// answered 200.
std::vector<std::string> SubscribeMany(Device &device, int count,
                                       const std::function<std::string(int)> &url) {
  // Subscribes one after the other. A refused subscription is dropped without a retry, so the
  // result may be shorter than count, and its indices need not match i.
  std::vector<std::string> sids;
  for (int i = 0; i < count; ++i) {
    const auto answer = device.Subscribe(url(i));
    if (answer.status == 200) sids.push_back(answer.sid);
  }
  return sids;
}

// Counts the SIDs with at least one NOTIFY. A SID the sink has not heard of yet counts as not
// served.
int WithInitial(const SinkState &state, const std::vector<std::string> &sids) {
  int n = 0;
  for (const std::string &sid : sids) {
    auto it = state.find(sid);
    if (it != state.end() && it->second.notifies > 0) ++n;
  }
  return n;
}

// Subscribers whose last values equal expected and whose SEQ ran unbroken.
int Correct(const SinkState &state, const std::vector<std::string> &sids,
            const std::map<std::string, std::string> &expected, int *breaks) {
  int n = 0;
  // The total is reset here, so a caller may pass the same variable again. Breaks are added up for
  // subscribers with wrong values too, not only for those counted as correct.
  if (breaks != nullptr) *breaks = 0;
  for (const std::string &sid : sids) {
    auto it = state.find(sid);
    if (it == state.end()) continue;
    if (breaks != nullptr) *breaks += it->second.seqBreaks;
    bool ok = it->second.seqBreaks == 0;
    // A variable that never arrived fails like one with an old value; variables outside expected
    // are ignored.
    for (const auto &e : expected) {
      auto v = it->second.last.find(e.first);
      if (v == it->second.last.end() || v->second != e.second) ok = false;
    }
    if (ok) ++n;
  }
  return n;
}

// Waits until the sink has received nothing new for quiet, or limit passed.
void WaitQuiet(GenaEventSink &sink, std::chrono::milliseconds quiet, std::chrono::seconds limit) {
  const auto end = SinkClock::now() + limit;
  size_t seen = sink.Notifies();
  // Quiet is counted from the call at the earliest, so even a silent sink is watched for the full
  // quiet time. Polling every 50 ms can make the return that much later.
  auto last_change = SinkClock::now();
  while (SinkClock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const size_t now = sink.Notifies();
    if (now != seen) {
      seen = now;
      last_change = SinkClock::now();
    } else if (SinkClock::now() - last_change >= quiet) {
      return;
    }
  }
}

// Measures a large audience: subscribes everyone, waits for the initial events, sends the changes
// without a pause and waits until every subscriber holds the last values. Time-outs do not abort
// the run; they show up in the printed figures.
void Scale() {
  constexpr int kSubscribers = 1000;
  constexpr int kChanges = 50;
  // Device and subscribers live in this one process, so both ends of every connection use up its
  // file descriptors. The limit has to rise before the first socket is opened.
  korvane_test::RaiseFileLimit(8192);
  Device device("127.0.0.1");
  GenaEventSink sink("127.0.0.1");
  const auto start = SinkClock::now();
  const auto sids = SubscribeMany(device, kSubscribers,
                                  [&](int i) { return sink.Url("/s" + std::to_string(i)); });
  const double subscribe_s = Seconds(SinkClock::now() - start);
  // The result of the wait is not used: the count is taken afresh below, so a time-out still gives
  // the number served so far.
  sink.WaitUntil([&](const SinkState &s) { return WithInitial(s, sids) == int(sids.size()); },
                 std::chrono::seconds(30));
  const int initial = WithInitial(sink.State(), sids);
  std::map<std::string, std::string> expected;
  // Every variable is expected at its initial value until a change replaces it.
  for (int i = 0; i < kVariables; ++i) expected["V" + std::to_string(i)] = "init";
  const auto changes = SinkClock::now();
  int notify_failures = 0;
  for (int k = 0; k < kChanges; ++k) {
    // Round robin: k = 7 sets V2 to "c7". The last five changes, 45 to 49, leave V0 = "c45" up to
    // V4 = "c49".
    const std::string name = "V" + std::to_string(k % kVariables);
    const std::string value = "c" + std::to_string(k);
    // Recorded whether or not the call below succeeds, so a failed last change of a variable also
    // shows as subscribers without the expected value.
    expected[name] = value;
    if (device.Notify(name, value) != UPNP_E_SUCCESS) ++notify_failures;
  }
  sink.WaitUntil(
      [&](const SinkState &s) { return Correct(s, sids, expected, nullptr) == int(sids.size()); },
      std::chrono::seconds(60));
  // Runs from before the first UpnpNotify, so it includes the time of the calls themselves.
  const double settle_s = Seconds(SinkClock::now() - changes);
  int breaks = 0;
  const int correct = Correct(sink.State(), sids, expected, &breaks);
  std::printf("scale: %d subscribers, %d back-to-back changes over %d variables\n", kSubscribers,
              kChanges, kVariables);
  std::printf("  SUBSCRIBE answered 200: %zu (%.1f s)\n", sids.size(), subscribe_s);
  const std::map<int, int> accepts = device.app().AllResults();
  const int accepted = device.app().Results(UPNP_E_SUCCESS);
  std::printf("  UpnpAcceptSubscription succeeded: %d, failed: %d", accepted,
              device.app().Total() - accepted);
  // Each failure code is printed with its count, as [code xcount].
  for (const auto &r : accepts)
    if (r.first != UPNP_E_SUCCESS) std::printf(" [%d x%d]", r.first, r.second);
  std::printf("\n  initial event received: %d of %zu\n", initial, sids.size());
  std::printf("  UpnpNotify failures: %d\n", notify_failures);
  std::printf("  last value of every variable, SEQ unbroken: %d of %zu (%s after %.1f s)\n",
              correct, sids.size(), correct == int(sids.size()) ? "all" : "gave up", settle_s);
  std::printf("  NOTIFY requests received: %zu, SEQ breaks: %d\n", sink.Notifies(), breaks);
}

// Measures a tight loop of changes, where events can pile up per subscriber. All callbacks share
// one URL, since the sink's state is looked up by SID.
void Burst() {
  constexpr int kSubscribers = 100;
  constexpr int kEvents = 200;
  korvane_test::RaiseFileLimit(4096);
  Device device("127.0.0.1");
  GenaEventSink sink("127.0.0.1");
  const auto sids = SubscribeMany(device, kSubscribers, [&](int) { return sink.Url("/"); });
  sink.WaitUntil([&](const SinkState &s) { return WithInitial(s, sids) == int(sids.size()); },
                 std::chrono::seconds(30));
  // Taken after the wait for the initial events, so that subtracting it leaves those already
  // received out of the event total.
  const size_t before = sink.Notifies();
  int failures = 0;
  const auto start = SinkClock::now();
  // V0 changes with every call; V1 with every 50th only (25, 75, 125, 175),
  // so its last value rides on an event that waits behind many others.
  std::map<std::string, std::string> expected;
  for (int k = 0; k < kEvents; ++k) {
    // The expected end is V0 = "199" and V1 = "175".
    const std::string name = k % 50 == 25 ? "V1" : "V0";
    expected[name] = std::to_string(k);
    if (device.Notify(name, std::to_string(k)) != UPNP_E_SUCCESS) ++failures;
  }
  sink.WaitUntil(
      [&](const SinkState &s) { return Correct(s, sids, expected, nullptr) == int(sids.size()); },
      std::chrono::seconds(30));
  // Lets stragglers arrive before the counts are read. The settling time below therefore includes
  // at least this half second of silence.
  WaitQuiet(sink, std::chrono::milliseconds(500), std::chrono::seconds(10));
  const double settle_s = Seconds(SinkClock::now() - start);
  const SinkState state = sink.State();
  int breaks = 0;
  const int correct = Correct(state, sids, expected, &breaks);
  // Starts above the largest expected count, 200, so that the first subscriber replaces it.
  int least = kEvents + 1, most = 0;
  for (const std::string &sid : sids) {
    auto it = state.find(sid);
    // One is taken off for the initial event; a SID unknown to the sink counts as 0.
    const int got = it == state.end() ? 0 : it->second.notifies - 1;
    least = std::min(least, got);
    most = std::max(most, got);
  }
  std::printf(
      "burst: %d subscribers x %d UpnpNotify calls in a tight loop (V0 each time, V1 "
      "every 50th)\n",
      kSubscribers, kEvents);
  std::printf("  UpnpNotify failures: %d\n", failures);
  std::printf("  events received: %zu (per subscriber %d to %d of %d)\n", sink.Notifies() - before,
              least, most, kEvents);
  std::printf(
      "  last values of V0 and V1 both received: %d of %zu, SEQ breaks: %d (settled in "
      "%.1f s)\n",
      correct, sids.size(), breaks, settle_s);
}

// Measures whether dead callbacks hold up live ones: the holes subscribe first, then the healthy
// subscribers, and each event is timed by its unique value from just before UpnpNotify to its
// first arrival.
void BlackHoles() {
  constexpr const char kDeviceIp[] = "10.77.0.1";
  constexpr const char kNowhere[] = "10.77.0.9";  // a neighbour that never answers
  if (std::system("ip link add kvgf0 type veth peer name kvgf1 && "
                  "ip addr add 10.77.0.1/24 dev kvgf0 && ip link set kvgf0 up && "
                  "ip link set kvgf1 up && "
                  "ip neigh add 10.77.0.9 lladdr 02:00:00:00:00:09 dev kvgf0 nud permanent") != 0) {
    std::fprintf(stderr, "cannot set up the veth pair (root in a private namespace?)\n");
    std::exit(1);
  }
  constexpr int kHealthy = 20;
  constexpr int kEvents = 20;
  korvane_test::RaiseFileLimit(4096);
  Device device(kDeviceIp);
  // The last argument makes the sink keep every event with its arrival time, which the delay
  // figures below are built from.
  GenaEventSink sink(kDeviceIp, 200, true);
  // Owns the silent listeners until the function ends; destroying one earlier would change the
  // kind of hole it plays.
  std::vector<std::unique_ptr<korvane_test::GenaSilentListener>> mutes;
  const uint16_t closed_port = korvane_test::GenaClosedPort(kDeviceIp);
  int holes[3] = {0, 0, 0};
  // The kinds take turns, giving 14 silent, 13 refusing and 13 unreachable callbacks.
  for (int i = 0; i < 40; ++i) {
    std::string url;
    if (i % 3 == 0) {
      mutes.push_back(std::make_unique<korvane_test::GenaSilentListener>(kDeviceIp));
      url = "http://" + std::string(kDeviceIp) + ":" + std::to_string(mutes.back()->port()) + "/";
    } else if (i % 3 == 1) {
      url = "http://" + std::string(kDeviceIp) + ":" + std::to_string(closed_port) + "/";
    } else {
      url = "http://" + std::string(kNowhere) + ":4004/";
    }
    // Only subscriptions answered 200 count, so the printed numbers are the holes actually in
    // place.
    if (device.Subscribe(url).status == 200) ++holes[i % 3];
  }
  const auto healthy = SubscribeMany(device, kHealthy, [&](int) { return sink.Url("/"); });
  const auto subscribed = SinkClock::now();
  sink.WaitUntil([&](const SinkState &s) { return WithInitial(s, healthy) == int(healthy.size()); },
                 std::chrono::seconds(120));
  const double initial_s = Seconds(SinkClock::now() - subscribed);
  const int initial = WithInitial(sink.State(), healthy);

  std::vector<SinkClock::time_point> sent;
  int failures = 0;
  for (int k = 0; k < kEvents; ++k) {
    // Stamped before the call, so the delay includes any time UpnpNotify itself takes. Entry k
    // belongs to the value "p" followed by k.
    sent.push_back(SinkClock::now());
    if (device.Notify("V0", "p" + std::to_string(k)) != UPNP_E_SUCCESS) ++failures;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  const auto paced_end = SinkClock::now();
  std::map<std::string, std::string> expected{{"V0", "p" + std::to_string(kEvents - 1)}};
  // Compares with kHealthy, not with the number of SIDs: if a healthy subscription was refused,
  // the wait runs to its limit and complete is false.
  const bool complete = sink.WaitUntil(
      [&](const SinkState &s) { return Correct(s, healthy, expected, nullptr) == kHealthy; },
      std::chrono::seconds(120));
  const double settle_s = Seconds(SinkClock::now() - paced_end);
  WaitQuiet(sink, std::chrono::seconds(1), std::chrono::seconds(10));
  const SinkState state = sink.State();
  std::vector<double> delays;
  int lost = 0;
  for (const std::string &sid : healthy) {
    auto it = state.find(sid);
    // First arrival of each V0 value at this subscriber; a repeated delivery does not move it.
    std::map<std::string, SinkClock::time_point> arrived;
    if (it != state.end())
      for (const auto &e : it->second.events)
        for (const auto &v : e.vars)
          if (v.first == "V0" && !arrived.count(v.second)) arrived[v.second] = e.at;
    // Looks up p0 to p19 only, so the initial value plays no part. A value that never arrived
    // counts as lost even when a later one did.
    for (int k = 0; k < kEvents; ++k) {
      auto a = arrived.find("p" + std::to_string(k));
      if (a == arrived.end()) {
        ++lost;
      } else {
        delays.push_back(Seconds(a->second - sent[k]));
      }
    }
  }
  // Sorting serves both figures: the middle element, the upper of the two for an even count (index
  // 200 of 400), and the last as the maximum.
  std::sort(delays.begin(), delays.end());
  std::printf(
      "blackholes: 40 black holes (%d accept-and-never-read, %d refuse, %d drop "
      "accepted) beside %d healthy subscribers, %d events 0.5 s apart\n",
      holes[0], holes[1], holes[2], kHealthy, kEvents);
  std::printf("  healthy initial events: %d of %d (all in %.1f s)\n", initial, kHealthy, initial_s);
  // With no delivery at all there is no element to read, so the line is left out.
  if (!delays.empty())
    std::printf("  healthy delivery delay: median %.3f s, max %.3f s\n", delays[delays.size() / 2],
                delays.back());
  std::printf("  UpnpNotify failures: %d; healthy subscribers %s %.1f s after the last event\n",
              failures, complete ? "had the last value" : "still lacked the last value", settle_s);
  std::printf("  healthy events lost: %d of %d\n", lost, kHealthy * kEvents);
}

}  // namespace

int main(int argc, char **argv) {
  // Without an argument all three run in turn, each with its own Device, so the library is started
  // and stopped for each.
  const std::string what = argc > 1 ? argv[1] : "all";
  if (what == "scale" || what == "all") Scale();
  if (what == "burst" || what == "all") Burst();
  if (what == "blackholes" || what == "all") BlackHoles();
  // An unknown word has matched none of the runs above, so only the usage is printed. The exit
  // status does not reflect the figures: poor ones still end with 0.
  if (what != "scale" && what != "burst" && what != "blackholes" && what != "all") {
    std::fprintf(stderr, "usage: %s scale|burst|blackholes|all\n", argv[0]);
    return 2;
  }
  return 0;
}
