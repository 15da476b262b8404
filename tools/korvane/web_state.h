// web_state.h - what "korvane web" knows of the LAN, kept up to date on the
// library's threads and read by the page's requests.
//
//   - Devices: a search for ssdp:all at start (and on request), then every
//     advertisement.  A location not seen before is read (its description,
//     by kFetchers threads: a flood of made-up locations queues instead of
//     spreading, and a few that do not answer, each taking the library's
//     30 s, hold up no others; at most kMaxRoots devices are kept); a byebye
//     of a root device's UDN, or its max-age run out without a new
//     advertisement, removes it.  At most kMaxRoots locations that could not
//     be read are remembered, the oldest forgotten first; each is tried
//     again when it is announced 30 s or more after it failed.
//   - Service descriptions, read when a device's page first asks for them.
//   - Calls and queries, checked against the service description exactly as
//     "korvane call" checks its arguments (action_arguments.h) before
//     anything is sent; a refusal carries the same message.
//   - Subscriptions: made and cancelled on request; renewed by the
//     maintenance thread at half their granted time, and made again when a
//     renewal fails; all cancelled (UNSUBSCRIBE) by Stop().  Their events go
//     to the event log (the last kMaxEvents) and to the current values.
//   - Broadcasts: every change is numbered and kept (the last
//     kMaxBroadcasts) for the page's event stream (web_api.h) to send.
// All of it is guarded by one mutex that is never held across network I/O
// or a call into the C++ layer that waits for a handler.
#ifndef KORVANE_CLI_WEB_STATE_H
#define KORVANE_CLI_WEB_STATE_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <korvane.hpp>

#include "clock_text.h"
#include "output.h"
#include "scpd.h"
#include "waiter.h"

namespace korvane_cli {

struct Broadcast {
  uint64_t id = 0;
  std::string type;  // "devices", "seen", "event", "subscription"
  std::string data;  // JSON text
};

class WebState {
 public:
  static constexpr size_t kMaxEvents = 2000;
  static constexpr size_t kMaxBroadcasts = 4000;
  static constexpr size_t kMaxRoots = 256;
  static constexpr int kFetchers = 4;

  // subscriptionSeconds: the time each subscription asks for.
  WebState(korvane::ControlPoint &controlPoint, int subscriptionSeconds);
  ~WebState();
  WebState(const WebState &) = delete;
  WebState &operator=(const WebState &) = delete;

  // Listens to advertisements, searches, starts the threads.
  void Start(int mx);
  // A new search for ssdp:all.
  Json Search(int mx);
  // Cancels every subscription and ends the threads.
  void Stop();

  // The device list: one object per root device (with its embedded
  // devices), and the locations that could not be read.
  Json Devices();
  // The root device that holds udn, with its service descriptions; null
  // when no device has that UDN.
  Json Device(const std::string &udn);
  // {udn, service_id, action, arguments: [[name, value], ...]}
  Json Call(const Json &request);
  // {udn, service_id, variable}
  Json Query(const Json &request);
  // {udn, service_id}
  Json Subscribe(const Json &request);
  Json Unsubscribe(const Json &request);
  // The event log, oldest first.
  Json Events();
  // True when url is the location of a device in the list.
  bool KnownLocation(const std::string &url);

  // Waits until there are broadcasts numbered above after, the deadline
  // passes or Stop() runs; returns them (oldest first).
  std::vector<Broadcast> WaitBroadcasts(uint64_t after, Clock::time_point deadline);
  bool stopping();
  // The number of the latest broadcast (0: none yet).
  uint64_t LastBroadcast();

 private:
  struct ScpdEntry {
    Scpd scpd;
    std::string error;
  };
  struct RootEntry {
    std::string location, server, address;
    WallClock::time_point first_seen, last_seen;
    Clock::time_point expires;
    Clock::time_point seen_broadcast;
    std::shared_ptr<const korvane::Description> description;
    std::map<std::string, std::shared_ptr<const ScpdEntry>> scpds;  // by service key
  };
  struct FailedLocation {
    std::string error, server, address;
    WallClock::time_point when;
    Clock::time_point retry;
  };
  struct Value {
    std::string value, source;
    WallClock::time_point when;
  };
  struct SubEntry {
    std::shared_ptr<korvane::Subscription> subscription;
    korvane::ServiceInfo service;
    std::string sid;
    int timeout = 0;
    Clock::time_point renewed;
  };
  struct Located {
    std::string root_udn;
    korvane::ServiceInfo service;
    std::shared_ptr<const ScpdEntry> scpd;
    std::string device_name;
  };

  void OnDiscovery(const korvane::Discovery &d);
  void OnEvent(const std::string &key, const korvane::Event &e);
  void FetchLoop();
  void MaintenanceLoop();
  void Renew(const std::string &key, const std::string &sid);
  // Under mutex_.
  void BroadcastLocked(const std::string &type, const Json &data);
  std::string RootOfLocked(const std::string &udn) const;
  void RemoveRootLocked(const std::string &udn,
                        std::vector<std::shared_ptr<korvane::Subscription>> *cancel);
  Json DeviceJsonLocked(const korvane::DeviceInfo &device, const RootEntry &root) const;
  // Finds the service and reads its description when needed.  Throws a
  // ToolError when there is no such device or service.
  Located Locate(const std::string &udn, const std::string &serviceId, bool needScpd);
  std::shared_ptr<const ScpdEntry> ReadScpd(const korvane::ServiceInfo &service);

  korvane::ControlPoint &cp_;
  const int subscription_seconds_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::string, RootEntry> roots_;          // by root UDN
  std::map<std::string, std::string> by_location_;  // location -> root UDN
  std::map<std::string, FailedLocation> failed_;    // by location
  std::set<std::string> queued_;                    // locations queued or being read
  std::deque<std::pair<std::string, korvane::Discovery>> fetch_queue_;
  std::map<std::string, SubEntry> subscriptions_;               // by service key
  std::map<std::string, std::map<std::string, Value>> values_;  // by service key
  std::deque<Json> events_;
  uint64_t next_event_ = 1;
  std::deque<Broadcast> broadcasts_;
  uint64_t next_broadcast_ = 1;
  std::vector<std::thread> fetchers_;
  std::thread maintainer_;
};

// The key of a service in the maps: its device's UDN and its service id.
std::string ServiceKey(const std::string &udn, const std::string &serviceId);

}  // namespace korvane_cli

#endif  // KORVANE_CLI_WEB_STATE_H
