// web_state.cc - devices, service descriptions, calls, subscriptions and
// the event log of "korvane web".
#include "web_state.h"

#include <upnp.h>

#include <algorithm>

#include "action_arguments.h"
#include "description.h"
#include "soap.hpp"
#include "errors.h"
#include "fault_text.h"
#include "name_match.h"
#include "search_run.h"
#include "value_check.h"
#include "value_lists.h"

namespace korvane_cli {
namespace {

// How long a location that could not be read is left alone; after that, the next advertisement or
// search answer naming it queues it again.
constexpr auto kStateRetryFailedLocation = std::chrono::seconds(30);
// The least time between two "seen" broadcasts for one root, since a device announces itself with
// a burst of messages that share a location.
constexpr auto kStateSeenBroadcastEvery = std::chrono::seconds(2);
// Seconds an action from the page has for its whole exchange.
constexpr int kStateCallTimeout = 30;

// Lets a unique_ptr release the parsed document on each way out of ReadScpd, the early return and
// a throwing parser included.
struct StateDocFree {
  void operator()(YDOM_Document *doc) const { ydomDocument_free(doc); }
};
using StateDocPtr = std::unique_ptr<YDOM_Document, StateDocFree>;

// Turns a ToolError into the answer the page gets. The two fault fields are present only for a
// nonzero fault_code, which Call and Query set when the device itself reported a UPnP error.
Json StateErrorJson(const ToolError &e) {
  Json o;
  o["ok"] = false;
  o["error"] = e.kind();
  o["message"] = e.what();
  o["details"] = e.details;
  if (e.fault_code != 0) {
    o["fault_code"] = e.fault_code;
    o["fault_description"] = e.fault_description;
  }
  return o;
}

// A missing member, a member that is not a string and a request that is not an object all give an
// empty text, so callers need no type checks and let the later lookup reject it.
std::string StateText(const Json &request, const char *name) {
  auto it = request.find(name);
  if (it == request.end() || !it->is_string()) return std::string();
  return it->get<std::string>();
}

// Searches the device and its embedded devices at any depth, so the UDN of an embedded device
// matches the root's tree too.
bool StateContains(const korvane::DeviceInfo &d, const std::string &udn) {
  if (d.udn == udn) return true;
  for (const auto &e : d.devices)
    if (StateContains(e, udn)) return true;
  return false;
}

// Walks the tree as StateContains does, so it finds a device whenever that returns true. The
// pointer points into d and is valid only while the description holding d lives.
const korvane::DeviceInfo *StateFindDevice(const korvane::DeviceInfo &d, const std::string &udn) {
  if (d.udn == udn) return &d;
  for (const auto &e : d.devices)
    if (const korvane::DeviceInfo *f = StateFindDevice(e, udn)) return f;
  return nullptr;
}

// The allowedValueRange as the page reads it: each bound a text, empty
// when the description gives none.
Json StateRangeJson(const StateVariable &v) {
  if (!v.has_range) return nullptr;
  Json o;
  o["minimum"] = v.minimum.value_or("");
  o["maximum"] = v.maximum.value_or("");
  o["step"] = v.step.value_or("");
  return o;
}

// A default of null means the description gives none, which the page can tell from an empty
// default.
Json StateVariableJson(const StateVariable &v) {
  Json o;
  o["name"] = v.name;
  o["data_type"] = v.data_type;
  o["default_value"] = v.default_value ? Json(*v.default_value) : Json(nullptr);
  o["send_events"] = v.evented;
  o["allowed_values"] = v.allowed_values;
  o["range"] = StateRangeJson(v);
  o["values"] = DescribeValues(v);
  o["known_type"] = KnownDataType(v.data_type);
  return o;
}

// The out arguments in the order of the description, then any others.
NamedValues StateOrderOut(const Action &action, const NamedValues &received) {
  // With out arguments A and B described and B=1, X=2, A=3 received, the result is A=3, B=1, X=2.
  // A described argument the device left out is simply absent.
  NamedValues ordered;
  std::vector<bool> used(received.size(), false);
  for (const Argument &a : action.arguments) {
    if (!a.out) continue;
    for (size_t i = 0; i < received.size(); ++i)
      if (!used[i] && SameName(received[i].first, a.name)) {
        // Each received value is taken once. If A arrives twice but is described once, the first
        // goes in its place and the second is appended by the last loop, so nothing received is
        // lost.
        used[i] = true;
        ordered.push_back(received[i]);
        break;
      }
  }
  for (size_t i = 0; i < received.size(); ++i)
    if (!used[i]) ordered.push_back(received[i]);
  return ordered;
}

// An array of two-element arrays keeps the order and any repeated names, which a JSON object would
// not.
Json StatePairs(const NamedValues &values) {
  Json a = Json::array();
  for (const auto &v : values) a.push_back(Json::array({v.first, v.second}));
  return a;
}

}  // namespace

// The key of subscriptions_, values_ and a root's scpds. OnEvent splits it again at the first
// newline, so a UDN must not contain one.
std::string ServiceKey(const std::string &udn, const std::string &serviceId) {
  return udn + "\n" + serviceId;
}

WebState::WebState(korvane::ControlPoint &controlPoint, int subscriptionSeconds)
    : cp_(controlPoint), subscription_seconds_(subscriptionSeconds) {}

WebState::~WebState() { Stop(); }

// Discoveries that arrive before the fetchers run wait in fetch_queue_. Calling this again while
// the threads run would assign over a joinable std::thread, which terminates the program.
void WebState::Start(int mx) {
  cp_.on_advertisement([this](const korvane::Discovery &d) { OnDiscovery(d); });
  for (int i = 0; i < kFetchers; ++i) fetchers_.emplace_back([this] { FetchLoop(); });
  maintainer_ = std::thread([this] { MaintenanceLoop(); });
  (void)Search(mx);
}

// The devices found come in through OnDiscovery, just like advertisements; the returned object
// tells only how the search call itself went.
Json WebState::Search(int mx) {
  const korvane::Result<void> r =
      cp_.search("ssdp:all", mx, [this](const korvane::Discovery &d) { OnDiscovery(d); });
  Json o;
  o["ok"] = r.ok();
  if (!r.ok()) o["message"] = LibraryError("searching", r.code()).what();
  return o;
}

// Can run more than once, as the destructor does after an explicit call: the second time there are
// no threads to join and no subscriptions to cancel.
void WebState::Stop() {
  std::map<std::string, SubEntry> subscriptions;
  {
    // The flag is set and the table emptied in one locked step. Subscribe checks the flag under
    // the same lock, so a subscription made at the same time is either in the swapped table or
    // cancelled by Subscribe itself.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    subscriptions.swap(subscriptions_);
  }
  changed_.notify_all();
  cp_.on_advertisement({});
  // A fetcher inside describe() sees stopping_ only once that call returns, so this can wait for a
  // slow device. The lock must not be held here, because both kinds of thread need it to finish.
  for (std::thread &t : fetchers_) t.join();
  fetchers_.clear();
  if (maintainer_.joinable()) maintainer_.join();
  for (auto &s : subscriptions) (void)s.second.subscription->cancel();
}

bool WebState::stopping() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

// The caller must hold mutex_, which keeps the ids rising in the order of the queue;
// WaitBroadcasts relies on that when it looks only at the last one.
void WebState::BroadcastLocked(const std::string &type, const Json &data) {
  Broadcast b;
  b.id = next_broadcast_++;
  b.type = type;
  // Device texts can hold bytes that are not valid UTF-8. The replace handler substitutes them,
  // where the default one would make dump() throw.
  b.data = data.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  broadcasts_.push_back(std::move(b));
  while (broadcasts_.size() > kMaxBroadcasts) broadcasts_.pop_front();
  // Fetchers, the maintenance thread and waiting readers share this condition variable, so waking
  // only one could wake a thread whose condition is still false and leave the right one asleep.
  changed_.notify_all();
}

// Returns what is newer than after, or nothing when the deadline passes. With ids 3 to 7 held and
// after 5, the result is 6 and 7. With 10 to 20 held and after 5, it is 10 to 20: 6 to 9 were
// dropped by the size limit, and the caller can see the gap from the ids.
std::vector<Broadcast> WebState::WaitBroadcasts(uint64_t after, Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_until(lock, deadline, [&] {
    return stopping_ || (!broadcasts_.empty() && broadcasts_.back().id > after);
  });
  std::vector<Broadcast> out;
  for (const Broadcast &b : broadcasts_)
    if (b.id > after) out.push_back(b);
  return out;
}

// A reader that passes this to WaitBroadcasts gets only what is broadcast from now on.
uint64_t WebState::LastBroadcast() {
  std::lock_guard<std::mutex> lock(mutex_);
  return next_broadcast_ - 1;
}

// Gives the key in roots_ of the tree that holds the UDN, which may be that of an embedded device,
// or an empty string when no tree does. The caller must hold mutex_.
std::string WebState::RootOfLocked(const std::string &udn) const {
  for (const auto &r : roots_)
    if (r.second.description && StateContains(r.second.description->root, udn)) return r.first;
  return std::string();
}

// Drops a root together with its location entry and the subscriptions to any device in its tree.
// The caller holds mutex_, and must cancel what is put in cancel after releasing it. Pass a copy
// of the UDN, not a reference to the key in roots_: that key is destroyed by the erase, and udn is
// still read afterwards.
void WebState::RemoveRootLocked(const std::string &udn,
                                std::vector<std::shared_ptr<korvane::Subscription>> *cancel) {
  auto it = roots_.find(udn);
  if (it == roots_.end()) return;
  by_location_.erase(it->second.location);
  for (auto s = subscriptions_.begin(); s != subscriptions_.end();) {
    if (StateContains(it->second.description->root, s->second.service.udn)) {
      cancel->push_back(s->second.subscription);
      Json o;
      o["udn"] = s->second.service.udn;
      o["service_id"] = s->second.service.service_id;
      o["state"] = "gone";
      o["message"] = "the device left";
      BroadcastLocked("subscription", o);
      s = subscriptions_.erase(s);
    } else {
      ++s;
    }
  }
  roots_.erase(it);
  Json o;
  o["removed"] = udn;
  BroadcastLocked("devices", o);
}

// Handles advertisements and search answers alike. A known location only refreshes its root, an
// unknown one is queued for FetchLoop, and a goodbye removes the root. No network read happens
// here, so the library's callback is not held up by a slow device.
void WebState::OnDiscovery(const korvane::Discovery &d) {
  std::vector<std::shared_ptr<korvane::Subscription>> cancel;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    if (!d.alive) {
      // Only a goodbye for the root's own UDN removes the tree; one for an embedded device changes
      // nothing.
      const std::string root = RootOfLocked(d.udn);
      if (!root.empty() && root == d.udn) RemoveRootLocked(root, &cancel);
    } else if (!d.location.empty()) {
      auto known = by_location_.find(d.location);
      if (known != by_location_.end()) {
        // Safe to index because by_location_ and roots_ are filled and cleared together. An entry
        // created here by mistake would have no description, and RemoveRootLocked dereferences it.
        RootEntry &r = roots_[known->second];
        r.last_seen = WallClock::now();
        // Five seconds of grace on top of the announced lifetime: a max_age of 1800 expires 1805
        // seconds from now. Without a max_age the earlier expiry stands.
        if (d.max_age > 0) r.expires = Clock::now() + std::chrono::seconds(d.max_age + 5);
        if (Clock::now() - r.seen_broadcast >= kStateSeenBroadcastEvery) {
          r.seen_broadcast = Clock::now();
          Json o;
          o["udn"] = known->second;
          o["last_seen"] = IsoUtc(r.last_seen);
          BroadcastLocked("seen", o);
        }
      } else if (queued_.count(d.location) == 0) {
        // A failed location stays in failed_ until it is read successfully or pushed out by newer
        // failures, so the page can show it while it waits for its retry time.
        auto failed = failed_.find(d.location);
        if ((failed == failed_.end() || Clock::now() >= failed->second.retry) &&
            roots_.size() + queued_.size() < kMaxRoots) {
          // The location stays in queued_ until its fetch has ended, not just until it leaves
          // fetch_queue_. This keeps repeated announcements from starting a second fetch, and
          // counts fetches under way against kMaxRoots.
          queued_.insert(d.location);
          fetch_queue_.emplace_back(d.location, d);
          changed_.notify_all();
        }
      }
    }
  }
  // Outside the lock: cancelling waits for the subscription's handler.
  for (auto &s : cancel) (void)s->cancel();
}

// Run by kFetchers threads at once. The lock is released around describe(), so one slow device
// holds up one fetcher and not the page.
void WebState::FetchLoop() {
  while (true) {
    std::pair<std::string, korvane::Discovery> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !fetch_queue_.empty(); });
      if (stopping_) return;
      job = std::move(fetch_queue_.front());
      fetch_queue_.pop_front();
    }
    const std::string &location = job.first;
    const korvane::Discovery &d = job.second;
    korvane::Result<korvane::Description> r = cp_.describe(location);
    std::vector<std::shared_ptr<korvane::Subscription>> cancel;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queued_.erase(location);
      if (stopping_) return;
      if (r.ok() && !r->root.udn.empty()) {
        // A copy, because the description is moved away below while the UDN is still needed.
        const std::string udn = r->root.udn;
        auto old = roots_.find(udn);
        // Must come before the new entry is made, since it erases by UDN. It also forgets the old
        // location and ends the subscriptions, and the new entry starts with no service
        // descriptions, so they are read afresh.
        if (old != roots_.end()) RemoveRootLocked(udn, &cancel);  // it moved or restarted
        RootEntry &e = roots_[udn];
        e.location = location;
        e.server = d.server;
        e.address = AddressText(&d.source);
        e.first_seen = e.last_seen = WallClock::now();
        // Without a max_age the root does not expire by time and leaves only by a goodbye or when
        // it is read again from another location.
        e.expires = d.max_age > 0 ? Clock::now() + std::chrono::seconds(d.max_age + 5)
                                  : Clock::time_point::max();
        // Shared and const, so Device and Locate can keep walking the tree after releasing the
        // lock, even if the root is removed meanwhile.
        e.description = std::make_shared<const korvane::Description>(std::move(*r));
        by_location_[location] = udn;
        failed_.erase(location);
        Json o;
        o["added"] = udn;
        BroadcastLocked("devices", o);
      } else {
        // Reached for a failed read and for a description without a UDN, which could not be keyed
        // in roots_.
        FailedLocation &f = failed_[location];
        f.error = r.ok() ? std::string("the description has no UDN")
                         : LibraryError("cannot read " + location, r.code()).what();
        f.server = d.server;
        f.address = AddressText(&d.source);
        f.when = WallClock::now();
        f.retry = Clock::now() + kStateRetryFailedLocation;
        // Pushes out the oldest failures. The loop may erase the entry f refers to, so f must not
        // be used after it.
        while (failed_.size() > kMaxRoots) {
          auto oldest = failed_.begin();
          for (auto it = failed_.begin(); it != failed_.end(); ++it)
            if (it->second.when < oldest->second.when) oldest = it;
          failed_.erase(oldest);
        }
        Json o;
        o["failed"] = location;
        BroadcastLocked("devices", o);
      }
    }
    for (auto &s : cancel) (void)s->cancel();
  }
}

void WebState::MaintenanceLoop() {
  while (true) {
    std::vector<std::pair<std::string, std::string>> renew;  // key, sid
    std::vector<std::shared_ptr<korvane::Subscription>> cancel;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The predicate tests only stopping_, so the many other notifications on changed_ do not cut
      // the one-second pace short.
      changed_.wait_for(lock, std::chrono::seconds(1), [&] { return stopping_; });
      if (stopping_) return;
      const auto now = Clock::now();
      // The UDNs are collected first because RemoveRootLocked erases from roots_, which would
      // invalidate the iterator of a loop over it.
      std::vector<std::string> expired;
      for (const auto &r : roots_)
        if (r.second.expires < now) expired.push_back(r.first);
      for (const std::string &udn : expired) RemoveRootLocked(udn, &cancel);
      // Renews at half the granted time: a timeout of 300 is renewed once 150 seconds have passed,
      // leaving as long again for another try. A timeout of zero or less is not renewed.
      for (const auto &s : subscriptions_)
        if (s.second.timeout > 0 &&
            now - s.second.renewed >= std::chrono::seconds(s.second.timeout / 2))
          renew.emplace_back(s.first, s.second.sid);
    }
    for (auto &s : cancel) (void)s->cancel();
    // Renew works on copies of key and sid without the lock, as it waits for the device and takes
    // mutex_ itself.
    for (const auto &r : renew) Renew(r.first, r.second);
  }
}

void WebState::Renew(const std::string &key, const std::string &sid) {
  // Goes in as the time asked for and comes back as the time the device granted, which then sets
  // the pace of the next renewal.
  int timeout = subscription_seconds_;
  const int rc = UpnpRenewSubscription(cp_.handle(), &timeout, sid.c_str());
  korvane::ServiceInfo service;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = subscriptions_.find(key);
    // While the call was out, the page may have unsubscribed or subscribed anew. The result then
    // belongs to a sid no longer in the table and is dropped.
    if (it == subscriptions_.end() || it->second.sid != sid) return;
    Json o;
    o["udn"] = it->second.service.udn;
    o["service_id"] = it->second.service.service_id;
    o["sid"] = sid;
    if (rc == UPNP_E_SUCCESS) {
      it->second.renewed = Clock::now();
      it->second.timeout = timeout;
      o["state"] = "renewed";
      o["timeout"] = timeout;
      BroadcastLocked("subscription", o);
      return;
    }
    o["state"] = "renewal-failed";
    o["message"] = LibraryError("renewing " + sid, rc).what();
    BroadcastLocked("subscription", o);
    // Retried from scratch below; the old one is held off meanwhile.
    it->second.renewed = Clock::now();
    service = it->second.service;
  }
  // On success, Subscribe puts the new subscription in the entry's place and cancels the old one.
  // On failure the old entry remains, and the next attempt comes after another half of its
  // timeout.
  Json request;
  request["udn"] = service.udn;
  request["service_id"] = service.service_id;
  (void)Subscribe(request);
}

// The handler of each subscription, called by the library. It needs mutex_, which is why cancel(),
// which waits for it, must not be called with that lock held.
void WebState::OnEvent(const std::string &key, const korvane::Event &e) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = subscriptions_.find(key);
  const size_t nl = key.find('\n');
  Json o;
  // The event's own number in the log, counted apart from the id of the broadcast that carries it.
  o["id"] = next_event_++;
  const WallClock::time_point now = WallClock::now();
  o["time"] = IsoUtc(now);
  // For the key "uuid:a\nsvc" the newline is at 6, so the UDN is the first 6 characters and the
  // service id starts at 7.
  o["udn"] = key.substr(0, nl);
  o["service_id"] = key.substr(nl + 1);
  o["sid"] = e.sid;
  o["seq"] = e.seq;
  Json vars = Json::array();
  for (const auto &v : e.variables) {
    vars.push_back(Json::array({v.first, v.second}));
    // Only the latest value of each variable is kept here, for DeviceJsonLocked; the log keeps the
    // values as they came.
    values_[key][v.first] = Value{v.second, "event", now};
  }
  o["variables"] = vars;
  // False for an event whose sid is not the one in the table, for example one that arrives after
  // Unsubscribe has removed the entry or before Subscribe has stored it. It is logged all the
  // same.
  o["current"] = it != subscriptions_.end() && it->second.sid == e.sid;
  events_.push_back(o);
  while (events_.size() > kMaxEvents) events_.pop_front();
  BroadcastLocked("event", o);
}

Json WebState::Events() {
  std::lock_guard<std::mutex> lock(mutex_);
  Json a = Json::array();
  for (const Json &e : events_) a.push_back(e);
  return a;
}

// Matches the exact text of a listed root's location; queued and failed locations do not count.
bool WebState::KnownLocation(const std::string &url) {
  std::lock_guard<std::mutex> lock(mutex_);
  return by_location_.count(url) != 0;
}

// Recurses through embedded devices, all of which find their service descriptions in the one root
// passed along, keyed by their own UDN. The caller must hold mutex_.
Json WebState::DeviceJsonLocked(const korvane::DeviceInfo &device, const RootEntry &root) const {
  Json o;
  o["udn"] = device.udn;
  o["friendly_name"] = device.friendly_name;
  o["device_type"] = device.device_type;
  o["manufacturer"] = device.manufacturer;
  o["model_name"] = device.model_name;
  o["presentation_url"] = device.presentation_url;
  Json services = Json::array();
  for (const korvane::ServiceInfo &s : device.services) {
    Json j;
    const std::string key = ServiceKey(device.udn, s.service_id);
    j["service_type"] = s.service_type;
    j["service_id"] = s.service_id;
    j["scpd_url"] = s.scpd_url;
    j["control_url"] = s.control_url;
    j["event_url"] = s.event_url;
    auto sub = subscriptions_.find(key);
    j["subscribed"] = sub != subscriptions_.end();
    j["sid"] = sub != subscriptions_.end() ? Json(sub->second.sid) : Json(nullptr);
    j["timeout"] = sub != subscriptions_.end() ? Json(sub->second.timeout) : Json(nullptr);
    auto scpd = root.scpds.find(key);
    // A service has either "error" or both "actions" and "state_variables", so the page can tell
    // an unread or unreadable description from an empty one.
    if (scpd == root.scpds.end()) {
      j["error"] = "the service description has not been read";
    } else if (!scpd->second->error.empty()) {
      j["error"] = scpd->second->error;
    } else {
      const Scpd &d = scpd->second->scpd;
      Json actions = Json::array();
      for (const Action &a : d.actions) {
        Json aj;
        aj["name"] = a.name;
        Json args = Json::array();
        for (const Argument &arg : a.arguments) {
          Json g;
          g["name"] = arg.name;
          g["direction"] = arg.out ? "out" : "in";
          g["retval"] = arg.retval;
          g["related_state_variable"] = arg.related_variable;
          const StateVariable *v = d.variable(arg.related_variable);
          g["variable"] = v != nullptr ? StateVariableJson(*v) : Json(nullptr);
          args.push_back(g);
        }
        aj["arguments"] = args;
        actions.push_back(aj);
      }
      j["actions"] = actions;
      Json vars = Json::array();
      auto values = values_.find(key);
      for (const StateVariable &v : d.variables) {
        Json vj = StateVariableJson(v);
        if (values != values_.end()) {
          auto val = values->second.find(v.name);
          if (val != values->second.end()) {
            vj["value"] = val->second.value;
            vj["value_source"] = val->second.source;
            vj["value_time"] = IsoUtc(val->second.when);
          }
        }
        vars.push_back(vj);
      }
      j["state_variables"] = vars;
    }
    services.push_back(j);
  }
  o["services"] = services;
  Json devices = Json::array();
  for (const auto &e : device.devices) devices.push_back(DeviceJsonLocked(e, root));
  o["devices"] = devices;
  return o;
}

Json WebState::Devices() {
  std::lock_guard<std::mutex> lock(mutex_);
  Json list = Json::array();
  for (const auto &r : roots_) {
    Json o;
    o["udn"] = r.first;
    o["location"] = r.second.location;
    o["server"] = r.second.server;
    o["address"] = r.second.address;
    o["first_seen"] = IsoUtc(r.second.first_seen);
    o["last_seen"] = IsoUtc(r.second.last_seen);
    Json devices = Json::array();
    // The tree, root first, depth first, each with its depth.
    std::vector<std::pair<const korvane::DeviceInfo *, int>> stack{
        {&r.second.description->root, 0}};
    while (!stack.empty()) {
      // Taken by value, since pop_back() destroys the element on the next line.
      auto [d, depth] = stack.back();
      stack.pop_back();
      Json dj;
      dj["udn"] = d->udn;
      dj["friendly_name"] = d->friendly_name;
      dj["device_type"] = d->device_type;
      dj["depth"] = depth;
      dj["services"] = d->services.size();
      devices.push_back(dj);
      // Children are pushed in reverse so that the first is popped first. A root with children A
      // (itself holding A1) and B is listed as root 0, A 1, A1 2, B 1.
      for (auto it = d->devices.rbegin(); it != d->devices.rend(); ++it)
        stack.emplace_back(&*it, depth + 1);
    }
    o["devices"] = devices;
    list.push_back(o);
  }
  Json failed = Json::array();
  for (const auto &f : failed_) {
    Json o;
    o["location"] = f.first;
    o["error"] = f.second.error;
    o["server"] = f.second.server;
    o["address"] = f.second.address;
    o["when"] = IsoUtc(f.second.when);
    failed.push_back(o);
  }
  Json out;
  out["roots"] = list;
  out["failed"] = failed;
  return out;
}

// Reports a failure in the entry's error instead of throwing. Callers store the entry either way,
// so a failed read is remembered until the root itself is read again. It waits for the device, so
// call it without mutex_.
std::shared_ptr<const WebState::ScpdEntry> WebState::ReadScpd(const korvane::ServiceInfo &service) {
  auto entry = std::make_shared<ScpdEntry>();
  YDOM_Document *raw = nullptr;
  const int rc = service.scpd_url.empty() ? UPNP_E_INVALID_URL
                                          : UpnpDownloadXmlDoc(service.scpd_url.c_str(), &raw);
  StateDocPtr doc(raw);
  if (rc != UPNP_E_SUCCESS) {
    entry->error = LibraryError("cannot read " + service.scpd_url, rc).what();
    return entry;
  }
  try {
    entry->scpd = ParseScpd(doc.get(), service.scpd_url);
  } catch (const ToolError &e) {
    entry->error = e.what();
  }
  return entry;
}

// Accepts the UDN of a root or an embedded device and describes the whole tree. The result is null
// when the UDN is not listed or the root leaves while its services are being read.
Json WebState::Device(const std::string &udn) {
  std::shared_ptr<const korvane::Description> description;
  std::string root;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    root = RootOfLocked(udn);
    if (root.empty()) return nullptr;
    description = roots_[root].description;
  }
  // Reads the service descriptions not read yet (outside the lock).
  std::vector<const korvane::DeviceInfo *> stack{&description->root};
  while (!stack.empty()) {
    // These pointers stay valid without the lock because description keeps the tree alive.
    const korvane::DeviceInfo *d = stack.back();
    stack.pop_back();
    for (const auto &e : d->devices) stack.push_back(&e);
    for (const korvane::ServiceInfo &s : d->services) {
      const std::string key = ServiceKey(d->udn, s.service_id);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Looked up again after each unlocked read, as the root may have been removed and an
        // iterator into roots_ would then be invalid.
        auto r = roots_.find(root);
        if (r == roots_.end()) return nullptr;
        if (r->second.scpds.count(key) != 0) continue;
      }
      std::shared_ptr<const ScpdEntry> entry = ReadScpd(s);
      std::lock_guard<std::mutex> lock(mutex_);
      auto r = roots_.find(root);
      if (r == roots_.end()) return nullptr;
      // If another request read the same description at the same time, emplace keeps the entry
      // that was stored first.
      r->second.scpds.emplace(key, entry);
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  auto r = roots_.find(root);
  if (r == roots_.end()) return nullptr;
  Json o;
  o["root_udn"] = root;
  o["location"] = r->second.location;
  o["server"] = r->second.server;
  o["address"] = r->second.address;
  o["last_seen"] = IsoUtc(r->second.last_seen);
  o["device"] = DeviceJsonLocked(r->second.description->root, r->second);
  return o;
}

// The common first step of Call, Query and Subscribe. It throws a ToolError for an unknown device
// or service, which they turn into JSON. The result holds copies and a shared pointer, so it stays
// usable after the device has left.
WebState::Located WebState::Locate(const std::string &udn, const std::string &serviceId,
                                   bool needScpd) {
  Located l;
  std::shared_ptr<const korvane::Description> description;
  const std::string key = ServiceKey(udn, serviceId);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    l.root_udn = RootOfLocked(udn);
    if (l.root_udn.empty())
      throw DeviceError("not-found", "no device " + Printable(udn) + " is in the list");
    const RootEntry &r = roots_[l.root_udn];
    description = r.description;
    auto s = r.scpds.find(key);
    if (s != r.scpds.end()) l.scpd = s->second;
  }
  // Cannot be null: RootOfLocked found the UDN in this same description.
  const korvane::DeviceInfo *device = StateFindDevice(description->root, udn);
  const korvane::ServiceInfo *service = nullptr;
  for (const auto &s : device->services)
    if (s.service_id == serviceId) service = &s;
  if (service == nullptr) throw UsageError("the device has no service " + Printable(serviceId));
  l.service = *service;
  l.device_name = ShortTypeName(service->service_type) + " of " +
                  Printable(device->friendly_name.empty() ? udn : device->friendly_name);
  // Subscribe passes false, so events can be had from a service whose description cannot be read.
  if (needScpd && l.scpd == nullptr) {
    l.scpd = ReadScpd(*service);
    std::lock_guard<std::mutex> lock(mutex_);
    auto r = roots_.find(l.root_udn);
    if (r != roots_.end()) r->second.scpds.emplace(key, l.scpd);
  }
  if (needScpd && !l.scpd->error.empty()) throw DeviceError("bad-response", l.scpd->error);
  return l;
}

Json WebState::Call(const Json &request) {
  try {
    const Located l = Locate(StateText(request, "udn"), StateText(request, "service_id"), true);
    const Scpd &scpd = l.scpd->scpd;
    const Action &action = PickAction(scpd, StateText(request, "action"), l.device_name);
    std::vector<std::string> words;
    auto args = request.find("arguments");
    // Each pair becomes one word, so ["Volume","20"] is checked as "Volume=20". Items of any other
    // shape are skipped, and CheckActionArguments judges what remains.
    if (args != request.end() && args->is_array())
      for (const Json &a : *args)
        if (a.is_array() && a.size() == 2 && a[0].is_string() && a[1].is_string())
          words.push_back(a[0].get<std::string>() + "=" + a[1].get<std::string>());
    const NamedValues in = CheckActionArguments(scpd, action, words);
    if (l.service.control_url.empty())
      throw DeviceError("bad-response", l.device_name + " has no control URL");

    // The layer's call reads a fault itself, so that the device's
    // errorDescription comes back whatever its code.
    korvane::Arguments arguments;
    for (const auto &a : in) arguments.add(a.first, a.second);
    korvane::Result<korvane::Arguments> r = korvane::call_action(
        l.service.control_url, l.service.service_type, action.name, arguments, kStateCallTimeout);
    // The sign tells who failed: above zero is a UPnP error code from the device, below zero is an
    // error of the library, and zero is success.
    const int rc = r.code();
    if (rc > 0) {
      std::string description = r.description();
      if (description.empty()) description = StandardFaultText(rc);
      ToolError error =
          DeviceError("fault", Printable(action.name) + " failed: UPnP error " +
                                   std::to_string(rc) + " (" + Printable(description) + ")");
      error.fault_code = rc;
      // Kept as the device sent it, while the message carries its Printable form.
      error.fault_description = description;
      throw error;
    }
    if (rc != UPNP_E_SUCCESS)
      throw LibraryError("calling " + Printable(action.name) + " on " + l.device_name, rc);
    NamedValues received;
    for (const auto &v : *r) received.push_back(v);
    Json o;
    o["ok"] = true;
    o["action"] = action.name;
    o["in"] = StatePairs(in);
    o["arguments"] = StatePairs(StateOrderOut(action, received));
    return o;
  } catch (const ToolError &e) {
    return StateErrorJson(e);
  }
}

Json WebState::Query(const Json &request) {
  try {
    const Located l = Locate(StateText(request, "udn"), StateText(request, "service_id"), true);
    std::vector<std::string> names;
    // Built in the order of variables, because PickName returns an index that is then used on that
    // vector.
    for (const StateVariable &v : l.scpd->scpd.variables) names.push_back(v.name);
    const std::string name = l.scpd->scpd
                                 .variables[PickName(names, StateText(request, "variable"),
                                                     "state variable", l.device_name)]
                                 .name;
    korvane::Result<std::string> r = cp_.query(l.service, name);
    if (!r.ok()) {
      if (r.code() > 0) {
        ToolError error = DeviceError(
            "fault", "querying " + Printable(name) + " failed: UPnP error " +
                         std::to_string(r.code()) + " (" + StandardFaultText(r.code()) + ")");
        error.fault_code = r.code();
        error.fault_description = StandardFaultText(r.code());
        throw error;
      }
      throw LibraryError("querying " + Printable(name) + " of " + l.device_name, r.code());
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const WallClock::time_point now = WallClock::now();
    // Stored under the description's spelling of the name, not the page's, so DeviceJsonLocked
    // finds it. No broadcast follows; other readers see the value when they next ask for the
    // device.
    values_[ServiceKey(l.service.udn, l.service.service_id)][name] = Value{*r, "query", now};
    Json o;
    o["ok"] = true;
    o["name"] = name;
    o["value"] = *r;
    o["time"] = IsoUtc(now);
    return o;
  } catch (const ToolError &e) {
    return StateErrorJson(e);
  }
}

Json WebState::Subscribe(const Json &request) {
  try {
    const Located l = Locate(StateText(request, "udn"), StateText(request, "service_id"), false);
    if (l.service.event_url.empty())
      throw DeviceError("bad-response", l.device_name + " has no event URL");
    const std::string key = ServiceKey(l.service.udn, l.service.service_id);
    // The key is captured by value, since the handler outlives this call. It may run before the
    // entry below is stored.
    korvane::Result<korvane::Subscription> r = cp_.subscribe(
        l.service, [this, key](const korvane::Event &e) { OnEvent(key, e); },
        subscription_seconds_);
    if (!r.ok()) throw LibraryError("subscribing to " + l.device_name, r.code());
    auto subscription = std::make_shared<korvane::Subscription>(std::move(*r));
    std::shared_ptr<korvane::Subscription> old;
    Json o;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) {
        // Stop has already taken the table, so an entry added now would not be cancelled there;
        // the new subscription is cancelled below instead.
        old = subscription;
      } else {
        SubEntry &e = subscriptions_[key];
        // Empty for a first subscription. Otherwise the old one is cancelled only after the new
        // one is in place and the lock is released, so a failed attempt leaves the old one
        // working.
        old = std::move(e.subscription);
        e.subscription = subscription;
        e.service = l.service;
        e.sid = subscription->sid();
        e.timeout = subscription->timeout();
        e.renewed = Clock::now();
      }
      o["udn"] = l.service.udn;
      o["service_id"] = l.service.service_id;
      o["sid"] = subscription->sid();
      o["timeout"] = subscription->timeout();
      o["state"] = "subscribed";
      BroadcastLocked("subscription", o);
    }
    if (old) (void)old->cancel();
    o["ok"] = true;
    return o;
  } catch (const ToolError &e) {
    return StateErrorJson(e);
  }
}

Json WebState::Unsubscribe(const Json &request) {
  const std::string udn = StateText(request, "udn"), serviceId = StateText(request, "service_id");
  std::shared_ptr<korvane::Subscription> subscription;
  std::string sid;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = subscriptions_.find(ServiceKey(udn, serviceId));
    if (it == subscriptions_.end()) {
      Json o;
      o["ok"] = false;
      o["error"] = "usage";
      o["message"] = "not subscribed to " + Printable(serviceId);
      return o;
    }
    subscription = it->second.subscription;
    sid = it->second.sid;
    // Removed before the cancel, so the maintenance thread stops renewing it and a second request
    // gets "not subscribed". The entry stays gone even if the cancel then fails, which the
    // broadcast reports in its message.
    subscriptions_.erase(it);
  }
  const korvane::Result<void> r = subscription->cancel();
  Json o;
  o["udn"] = udn;
  o["service_id"] = serviceId;
  o["sid"] = sid;
  o["state"] = "unsubscribed";
  if (!r.ok()) o["message"] = LibraryError("unsubscribing " + sid, r.code()).what();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    BroadcastLocked("subscription", o);
  }
  // Added after the broadcast, so only the direct answer carries it.
  o["ok"] = r.ok();
  return o;
}

}  // namespace korvane_cli
