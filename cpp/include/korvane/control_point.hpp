/**
 * \file
 * \brief control_point.hpp - the control point side: korvane::ControlPoint,
 * korvane::Subscription, korvane::Discovery, korvane::Event and
 * korvane::SubscriptionLost.
 */
#ifndef KORVANE_CONTROL_POINT_HPP
#define KORVANE_CONTROL_POINT_HPP

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "callbacks.hpp"
#include "description.hpp"
#include "library.hpp"
#include "result.hpp"
#include "scpd.hpp"
#include "soap.hpp"
#include "upnp.h"
#include "values.hpp"
#include "xml.hpp"

namespace korvane {

/// A search result or an advertisement.
struct Discovery {
  bool alive = true;  ///< False for a byebye.
  ///@{
  /// The texts of the message: UDN, device type and service type (from the
  /// NT or USN value), LOCATION and SERVER, as DiscoveryRecord has them.
  std::string udn, device_type, service_type, location, server;
  ///@}
  int max_age = -1;           ///< The max-age of CACHE-CONTROL, -1 without one.
  sockaddr_storage source{};  ///< The sender.

  /// The layer's copy of a library record.
  /// \param r      the record
  /// \param alive  false for a byebye
  /// \return the copy
  static Discovery from(const DiscoveryRecord &r, bool alive) {
    Discovery d;
    d.alive = alive;
    d.udn = r.DeviceUdn;
    d.device_type = r.DeviceType;
    d.service_type = r.ServiceType;
    d.location = r.Location;
    d.server = r.Server;
    d.max_age = r.MaxAge;
    d.source = r.SourceAddress;
    return d;
  }
};

/// An event of a subscription: its variables as the publisher sent them.
struct Event {
  std::string sid;      ///< The local subscription identifier.
  int seq = 0;          ///< The event's SEQ.
  Arguments variables;  ///< The variables, in the order sent.
};

/// The news that a subscription ended without being cancelled: the library
/// could not renew it (UPNP_EV_AUTORENEWAL_FAILED) or it ran out
/// (UPNP_EV_SUBSCRIPTION_EXPIRED).  No event of it comes afterwards, and
/// cancelling its Subscription sends nothing.
struct SubscriptionLost {
  std::string sid;       ///< The local subscription identifier.
  int code = 0;          ///< The renewal's result code (a UPNP_E_ code).
  bool expired = false;  ///< True when it ran out, false when its renewal failed.
};

namespace detail {

// A handler of a control point and its calls in flight.
template <class Arg>
struct HandlerEntry {
  std::function<void(const Arg &)> handler;
  int inflight = 0;   // under ControlPointCore::mu
  bool lost = false;  // under ControlPointCore::mu: the subscription ended by itself
};
using SubscriptionEntry = HandlerEntry<Event>;
using AdvertisementEntry = HandlerEntry<Discovery>;
using LostEntry = HandlerEntry<SubscriptionLost>;

// The handler entries whose calls run on this thread.
inline thread_local std::vector<const void *> running_handlers;

struct ControlPointCore : Target {
  std::mutex mu;
  std::condition_variable changed;
  UpnpHandle handle = -1;
  unsigned generation = 0;
  bool closed = false;
  void *cookie = nullptr;
  std::shared_ptr<AdvertisementEntry> on_advertisement;
  std::shared_ptr<LostEntry> on_lost;
  std::map<std::string, std::shared_ptr<SubscriptionEntry>> subscriptions;  // by local SID
  int subscribing = 0;  // UpnpSubscribe and UpnpSubscribeAsync calls in flight
  // Cookies of the searches and asynchronous (un)subscriptions not yet ended.
  std::vector<void *> pending;

  // Under mu: forgets a pending call's cookie.
  void forget(void *call) {
    pending.erase(std::remove(pending.begin(), pending.end(), call), pending.end());
  }

  // Under mu.
  bool usable() const {
    return !closed && handle >= 0 && generation == detail::generation().load();
  }

  // Runs entry's handler with arg, counted as in flight.
  template <class Arg>
  void run(const std::shared_ptr<HandlerEntry<Arg>> &entry, const Arg &arg) {
    running_handlers.push_back(entry.get());
    run_guarded([&] { entry->handler(arg); });
    running_handlers.pop_back();
    {
      std::lock_guard<std::mutex> lock(mu);
      --entry->inflight;
    }
    changed.notify_all();
  }

  // Under lock: waits until entry's handler is no longer running (but on
  // this thread).
  template <class Arg>
  void wait_idle(std::unique_lock<std::mutex> &lock,
                 const std::shared_ptr<HandlerEntry<Arg>> &entry) {
    const bool mine = std::find(running_handlers.begin(), running_handlers.end(),
                                static_cast<const void *>(entry.get())) != running_handlers.end();
    changed.wait(lock, [&] { return entry->inflight <= (mine ? 1 : 0); });
  }

  void on_event(int type, void *event) override {
    if (type == UPNP_EV_ADVERTISEMENT_ALIVE || type == UPNP_EV_ADVERTISEMENT_BYEBYE) {
      if (event == nullptr) return;
      std::shared_ptr<AdvertisementEntry> entry;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (closed || on_advertisement == nullptr) return;
        entry = on_advertisement;
        ++entry->inflight;
      }
      run(entry, Discovery::from(*static_cast<DiscoveryRecord *>(event),
                                 type == UPNP_EV_ADVERTISEMENT_ALIVE));
    } else if (type == UPNP_EV_EVENT_RECEIVED && event != nullptr) {
      on_notify(static_cast<EventRecord *>(event));
    } else if ((type == UPNP_EV_AUTORENEWAL_FAILED || type == UPNP_EV_SUBSCRIPTION_EXPIRED) &&
               event != nullptr) {
      const auto *r = static_cast<const EventSubscribeRecord *>(event);
      SubscriptionLost lost;
      lost.sid = r->Sid;
      lost.code = r->ErrCode;
      lost.expired = type == UPNP_EV_SUBSCRIPTION_EXPIRED;
      std::shared_ptr<LostEntry> entry;
      {
        std::lock_guard<std::mutex> lock(mu);
        auto it = subscriptions.find(lost.sid);
        // Only the control point's own subscriptions, and each once.
        if (closed || it == subscriptions.end() || it->second->lost) return;
        it->second->lost = true;
        if (on_lost == nullptr) return;
        entry = on_lost;
        ++entry->inflight;
      }
      run(entry, lost);
    }
  }

  // Under mu: records an accepted subscription's handler.
  void add_subscription(const std::string &sid, std::function<void(const Event &)> handler) {
    auto entry = std::make_shared<SubscriptionEntry>();
    entry->handler = [f = std::move(handler)](const Event &e) {
      if (f) f(e);
    };
    subscriptions[sid] = std::move(entry);
  }

  void on_notify(EventRecord *r) {
    const std::string sid = r->Sid;
    std::shared_ptr<SubscriptionEntry> entry;
    {
      std::unique_lock<std::mutex> lock(mu);
      // The initial event may come before UpnpSubscribe has returned the
      // SID: wait for the subscriptions in flight.
      changed.wait_for(lock, std::chrono::seconds(30),
                       [&] { return closed || subscriptions.count(sid) != 0 || subscribing == 0; });
      auto it = subscriptions.find(sid);
      if (closed || it == subscriptions.end() || it->second->lost) return;
      entry = it->second;
      ++entry->inflight;
    }
    Event e;
    e.sid = sid;
    e.seq = r->Seq;
    // Each variable is a child of a property element of the property set.
    YDOM_Node *set = first_element(as_node(r->PropertySet));
    for (YDOM_Node *p = first_element(set); p != nullptr; p = next_element(p)) {
      if (local_name(p) != "property") continue;
      for (YDOM_Node *v = first_element(p); v != nullptr; v = next_element(v))
        e.variables.add(local_name(v), text_of(v));
    }
    run(entry, e);
  }
};

// One search: its results go to on_result, its end to on_end.
struct SearchCore : Target {
  std::function<void(const Discovery &)> on_result;
  std::function<void()> on_end;
  std::weak_ptr<ControlPointCore> owner;
  void *cookie = nullptr;

  void on_event(int type, void *event) override {
    if (type == UPNP_EV_SEARCH_RESULT && event != nullptr) {
      const Discovery d = Discovery::from(*static_cast<DiscoveryRecord *>(event), true);
      if (on_result) run_guarded([&] { on_result(d); });
    } else if (type == UPNP_EV_SEARCH_TIMEOUT) {
      if (on_end) run_guarded([&] { on_end(); });
      if (auto cp = owner.lock()) {
        std::lock_guard<std::mutex> lock(cp->mu);
        cp->forget(cookie);
      }
      remove_target(cookie);
    }
  }
};

struct SubscribeCall;

}  // namespace detail

/// A subscription to a service's events; cancelled when it goes.
class Subscription {
 public:
  /// Takes over other's subscription.
  /// \param other  the subscription moved from
  Subscription(Subscription &&other) noexcept
      : core_(std::move(other.core_)), sid_(std::move(other.sid_)), timeout_(other.timeout_) {}
  /// Cancels this subscription, then takes over other's.
  /// \param other  the subscription moved from
  /// \return this
  Subscription &operator=(Subscription &&other) noexcept {
    if (this != &other) {
      (void)cancel();
      core_ = std::move(other.core_);
      sid_ = std::move(other.sid_);
      timeout_ = other.timeout_;
    }
    return *this;
  }
  Subscription(const Subscription &) = delete;
  Subscription &operator=(const Subscription &) = delete;
  ~Subscription() { (void)cancel(); }

  /// \return the local subscription identifier
  const std::string &sid() const { return sid_; }
  /// \return the granted duration in seconds (-1: infinite); the library
  ///         renews the subscription before it runs out
  int timeout() const { return timeout_; }

  /// Unsubscribes now; waits for the event handler if it is running (on
  /// another thread).  Nothing reaches the handler afterwards.
  /// \return the result of UpnpUnSubscribe (success when cancelled already,
  ///         when the subscription was lost (SubscriptionLost), or when the
  ///         control point or library is gone)
  Result<void> cancel() {
    UpnpHandle h = -1;
    if (release(&h) == nullptr) return {};
    return Result<void>::from(UpnpUnSubscribe(h, sid_.c_str()));
  }

  /// Unsubscribes without waiting for the publisher (UpnpUnSubscribeAsync):
  /// the Subscription is released at once (nothing reaches its handler after
  /// this returns; a running handler is waited for, as by cancel), and done
  /// gets the publisher's answer later on a library thread.  Any thread,
  /// the subscription's own event handler included.
  /// \param done  receives the outcome, as cancel() returns it; called
  ///              here, before this returns, when there is nothing to send
  ///              (cancelled already, lost, the control point or library
  ///              gone); never called when the control point stops first
  /// \return success when done will be (or was) called; else the code of
  ///         UpnpUnSubscribeAsync, and done is not called
  Result<void> cancel_async(std::function<void(Result<void>)> done);

 private:
  friend class ControlPoint;
  friend struct detail::SubscribeCall;

  // Takes the subscription out of its control point (waiting for its
  // handler); the control point, with the handle to unsubscribe with, when
  // there is something to send, else null.
  std::shared_ptr<detail::ControlPointCore> release(UpnpHandle *h) {
    if (core_ == nullptr) return nullptr;
    std::shared_ptr<detail::ControlPointCore> core = std::move(core_);
    bool lost = true;
    std::unique_lock<std::mutex> lock(core->mu);
    auto it = core->subscriptions.find(sid_);
    if (it != core->subscriptions.end()) {
      std::shared_ptr<detail::SubscriptionEntry> entry = it->second;
      core->subscriptions.erase(it);
      core->wait_idle(lock, entry);
      lost = entry->lost;
    }
    *h = core->handle;
    if (lost || !core->usable()) return nullptr;
    return core;
  }

  Subscription(std::shared_ptr<detail::ControlPointCore> core, std::string sid, int timeout)
      : core_(std::move(core)), sid_(std::move(sid)), timeout_(timeout) {}
  std::shared_ptr<detail::ControlPointCore> core_;
  std::string sid_;
  int timeout_ = 0;
};

namespace detail {

// One UpnpSubscribeAsync: records the subscription on completion and hands
// it to done.
struct SubscribeCall : Target {
  std::weak_ptr<ControlPointCore> owner;
  std::function<void(const Event &)> handler;
  std::function<void(Result<Subscription>)> done;
  void *cookie = nullptr;

  void on_event(int type, void *event) override {
    if (type != UPNP_EV_SUBSCRIBE_COMPLETE || event == nullptr) return;
    const auto *r = static_cast<const EventSubscribeRecord *>(event);
    std::shared_ptr<ControlPointCore> cp = owner.lock();
    if (cp == nullptr) {
      remove_target(cookie);
      return;
    }
    bool taken = false;
    {
      std::lock_guard<std::mutex> lock(cp->mu);
      --cp->subscribing;
      if (r->ErrCode == UPNP_E_SUCCESS && !cp->closed) {
        cp->add_subscription(r->Sid, std::move(handler));
        taken = true;
      }
    }
    cp->changed.notify_all();
    Result<Subscription> result = Error{UPNP_E_INVALID_HANDLE};
    if (taken)
      result = Subscription(cp, r->Sid, r->TimeOut);
    else if (r->ErrCode != UPNP_E_SUCCESS)
      result = Error{r->ErrCode};
    if (done) run_guarded([&] { done(std::move(result)); });
    // Pending until done has returned, so that stop() waits for it.
    {
      std::lock_guard<std::mutex> lock(cp->mu);
      cp->forget(cookie);
    }
    remove_target(cookie);
  }
};

// One UpnpUnSubscribeAsync: hands its outcome to done.
struct UnsubscribeCall : Target {
  std::weak_ptr<ControlPointCore> owner;
  std::function<void(Result<void>)> done;
  void *cookie = nullptr;

  void on_event(int type, void *event) override {
    if (type != UPNP_EV_UNSUBSCRIBE_COMPLETE || event == nullptr) return;
    const int code = static_cast<const EventSubscribeRecord *>(event)->ErrCode;
    if (done) run_guarded([&] { done(Result<void>::from(code)); });
    // Pending until done has returned, so that stop() waits for it.
    if (auto cp = owner.lock()) {
      std::lock_guard<std::mutex> lock(cp->mu);
      cp->forget(cookie);
    }
    remove_target(cookie);
  }
};

}  // namespace detail

inline Result<void> Subscription::cancel_async(std::function<void(Result<void>)> done) {
  UpnpHandle h = -1;
  std::shared_ptr<detail::ControlPointCore> core = release(&h);
  auto nothing_to_send = [&] {
    if (done) detail::run_guarded([&] { done(Result<void>{}); });
    return Result<void>{};
  };
  if (core == nullptr) return nothing_to_send();
  auto call = std::make_shared<detail::UnsubscribeCall>();
  call->owner = core;
  call->done = std::move(done);
  call->cookie = detail::add_target(call);
  {
    std::unique_lock<std::mutex> lock(core->mu);
    if (!core->usable()) {
      lock.unlock();
      detail::remove_target(call->cookie);
      done = std::move(call->done);
      return nothing_to_send();
    }
    core->pending.push_back(call->cookie);
  }
  const int rc = UpnpUnSubscribeAsync(h, sid_.c_str(), detail::dispatch, call->cookie);
  if (rc != UPNP_E_SUCCESS) {
    {
      std::lock_guard<std::mutex> lock(core->mu);
      core->forget(call->cookie);
    }
    detail::remove_target(call->cookie);
    return Error{rc};
  }
  return {};
}

/// \brief The control point (one per process): registered when started,
/// unregistered when it goes.
///
/// Finding a light, switching it and following its events:
/// \code
/// auto cp = korvane::ControlPoint::start(*library);
/// if (!cp) return 1;
/// const char *type = "urn:schemas-upnp-org:service:SwitchPower:1";
/// auto found = cp->search_wait(type, 2);
/// if (!found || found->empty()) return 1;
/// auto description = cp->describe(found->front().location);
/// if (!description) return 1;
/// const korvane::ServiceInfo *power = description->find_service(type);
/// if (power == nullptr) return 1;
/// auto events = cp->subscribe(*power, [](const korvane::Event &e) {
///   std::printf("Status=%s\n", e.variables.text("Status").c_str());  // a library thread
/// });
/// auto set = cp->call(*power, "SetTarget", {{"newTargetValue", true}});
/// if (!set)  // a fault: its UPnP error code and the device's description
///   std::fprintf(stderr, "%d %s\n", set.code(), set.description().c_str());
/// \endcode
class ControlPoint {
 public:
  /// Registers the control point (UpnpRegisterClient); needs the
  /// initialised library.
  /// \return the control point, or the code of UpnpRegisterClient
  static Result<ControlPoint> start(Library &) {
    auto core = std::make_shared<detail::ControlPointCore>();
    core->cookie = detail::add_target(core);
    UpnpHandle h = -1;
    const int rc = UpnpRegisterClient(detail::dispatch, core->cookie, &h);
    if (rc != UPNP_E_SUCCESS) {
      detail::remove_target(core->cookie);
      return Error{rc};
    }
    {
      std::lock_guard<std::mutex> lock(core->mu);
      core->handle = h;
      core->generation = detail::generation().load();
    }
    ControlPoint cp;
    cp.core_ = std::move(core);
    return cp;
  }

  /// Takes over a control point (and its registration).
  ControlPoint(ControlPoint &&) noexcept = default;
  /// Stops this control point, then takes over other.
  /// \param other  the control point moved from
  /// \return this
  ControlPoint &operator=(ControlPoint &&other) noexcept {
    if (this != &other) {
      stop();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ControlPoint(const ControlPoint &) = delete;
  ControlPoint &operator=(const ControlPoint &) = delete;
  ~ControlPoint() { stop(); }

  /// Sets where advertisements (alive and byebye) go.  The handler it
  /// replaces is not called again, and is no longer running (on another
  /// thread) when this returns.
  /// \param handler  the handler; an empty function drops them
  void on_advertisement(std::function<void(const Discovery &)> handler) {
    if (core_ == nullptr) return;
    std::shared_ptr<detail::AdvertisementEntry> entry;
    if (handler) {
      entry = std::make_shared<detail::AdvertisementEntry>();
      entry->handler = std::move(handler);
    }
    std::unique_lock<std::mutex> lock(core_->mu);
    std::shared_ptr<detail::AdvertisementEntry> old = std::exchange(core_->on_advertisement, entry);
    if (old != nullptr) core_->wait_idle(lock, old);
  }

  /// Multicasts a search (UpnpSearchAsync).
  /// \param target     "ssdp:all", a device or service type, a UDN
  /// \param mx         the seconds of answering time
  /// \param on_result  receives each answer
  /// \param on_end     called once the time is up
  /// \return success; UPNP_E_INVALID_HANDLE when stopped; else the code of
  ///         UpnpSearchAsync
  Result<void> search(const std::string &target, int mx,
                      std::function<void(const Discovery &)> on_result,
                      std::function<void()> on_end = {}) {
    if (core_ == nullptr) return Error{UPNP_E_INVALID_HANDLE};
    auto s = std::make_shared<detail::SearchCore>();
    s->on_result = std::move(on_result);
    s->on_end = std::move(on_end);
    s->owner = core_;
    s->cookie = detail::add_target(s);
    UpnpHandle h;
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      if (!core_->usable()) {
        detail::remove_target(s->cookie);
        return Error{UPNP_E_INVALID_HANDLE};
      }
      h = core_->handle;
      core_->pending.push_back(s->cookie);
    }
    const int rc = UpnpSearchAsync(h, mx, target.c_str(), s->cookie);
    if (rc != UPNP_E_SUCCESS) {
      {
        std::lock_guard<std::mutex> lock(core_->mu);
        core_->forget(s->cookie);
      }
      detail::remove_target(s->cookie);
      return Error{rc};
    }
    return {};
  }

  /// Searches and waits until the time is up.  Not from a handler.
  /// \param target  as for search
  /// \param mx      the seconds of answering time
  /// \return the distinct answers, or the code of search
  Result<std::vector<Discovery>> search_wait(const std::string &target, int mx = 3) {
    struct Collector {
      std::mutex mu;
      std::condition_variable done_cv;
      std::vector<Discovery> found;
      bool done = false;
    };
    auto c = std::make_shared<Collector>();
    Result<void> r = search(
        target, mx,
        [c](const Discovery &d) {
          std::lock_guard<std::mutex> lock(c->mu);
          for (const auto &f : c->found)
            if (f.udn == d.udn && f.device_type == d.device_type &&
                f.service_type == d.service_type && f.location == d.location)
              return;
          c->found.push_back(d);
        },
        [c] {
          std::lock_guard<std::mutex> lock(c->mu);
          c->done = true;
          c->done_cv.notify_all();
        });
    if (!r) return Error{r.code()};
    std::unique_lock<std::mutex> lock(c->mu);
    c->done_cv.wait_for(lock, std::chrono::seconds(std::max(mx, 1) + 30), [&] { return c->done; });
    return c->found;
  }

  /// Downloads and reads a device description; its URLs are made absolute.
  /// \param location  the description's URL (a Discovery's location)
  /// \return the description; the code of UpnpDownloadXmlDoc, or
  ///         UPNP_E_INVALID_DESC
  Result<Description> describe(const std::string &location) const {
    YDOM_Document *doc = nullptr;
    const int rc = UpnpDownloadXmlDoc(location.c_str(), &doc);
    if (rc != UPNP_E_SUCCESS) return Error{rc, location + ": " + error_text(rc)};
    detail::DocumentPtr owner(doc);
    Result<Description> d = Description::from_document(doc, location);
    if (!d) return Error{d.code(), location + ": " + d.description()};
    return d;
  }

  /// Downloads and reads a service's SCPD.
  /// \param service  the service (of describe)
  /// \return the description; the code of UpnpDownloadXmlDoc, or
  ///         UPNP_E_INVALID_DESC
  Result<Scpd> read_scpd(const ServiceInfo &service) const {
    YDOM_Document *doc = nullptr;
    const int rc = UpnpDownloadXmlDoc(service.scpd_url.c_str(), &doc);
    if (rc != UPNP_E_SUCCESS) return Error{rc, service.scpd_url + ": " + error_text(rc)};
    detail::DocumentPtr owner(doc);
    Result<Scpd> scpd = Scpd::from_document(doc);
    if (!scpd) return Error{scpd.code(), service.scpd_url + ": " + scpd.description()};
    return scpd;
  }

  /// Invokes an action (call_action: the layer sends it itself, so that a
  /// fault's errorDescription comes along whatever its code).
  /// \param service  the service (of describe)
  /// \param action   the action's name
  /// \param in       its in arguments, in SCPD order
  /// \param timeout  seconds for the whole exchange
  /// \return its out arguments; UPNP_E_INVALID_HANDLE when stopped, else as
  ///         call_action (a fault: its UPnP error code, and its
  ///         errorDescription as the result's description())
  Result<Arguments> call(const ServiceInfo &service, const std::string &action,
                         const Arguments &in = {}, int timeout = 30) const {
    if (handle() < 0) return Error{UPNP_E_INVALID_HANDLE};
    return call_action(service.control_url, service.service_type, action, in, timeout);
  }

  /// Asks a service for the value of a state variable (query_variable;
  /// devices need not answer it).
  /// \param service   the service (of describe)
  /// \param variable  the variable's name
  /// \param timeout   seconds for the whole exchange
  /// \return the value; UPNP_E_INVALID_HANDLE when stopped, else as
  ///         query_variable
  Result<std::string> query(const ServiceInfo &service, const std::string &variable,
                            int timeout = 30) const {
    if (handle() < 0) return Error{UPNP_E_INVALID_HANDLE};
    return query_variable(service.control_url, variable, timeout);
  }

  /// Subscribes to a service's events (UpnpSubscribe), renewed by the
  /// library; every event, the initial one first, goes to handler until the
  /// Subscription goes.
  /// \param service  the service (of describe)
  /// \param handler  receives the events
  /// \param timeout  the duration asked for in seconds (-1: infinite)
  /// \return the subscription; UPNP_E_INVALID_HANDLE when stopped, else the
  ///         code of UpnpSubscribe
  Result<Subscription> subscribe(const ServiceInfo &service,
                                 std::function<void(const Event &)> handler, int timeout = 1800) {
    if (core_ == nullptr) return Error{UPNP_E_INVALID_HANDLE};
    UpnpHandle h;
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      if (!core_->usable()) return Error{UPNP_E_INVALID_HANDLE};
      h = core_->handle;
      ++core_->subscribing;
    }
    Upnp_SID sid = {0};
    int granted = timeout;
    const int rc = UpnpSubscribe(h, service.event_url.c_str(), &granted, sid);
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      --core_->subscribing;
      if (rc == UPNP_E_SUCCESS) core_->add_subscription(sid, std::move(handler));
    }
    core_->changed.notify_all();
    if (rc != UPNP_E_SUCCESS) return Error{rc};
    return Subscription(core_, sid, granted);
  }

  /// Subscribes without waiting for the publisher (UpnpSubscribeAsync), so
  /// that the caller can bound the wait or give it up: done gets the
  /// Subscription (or the failure) on a library thread; events go to
  /// handler as for subscribe, the initial one first, from the moment the
  /// SUBSCRIBE is answered (so possibly while done runs, on another
  /// thread).  A Subscription that done does not keep is cancelled when
  /// done returns.
  /// \param service  the service (of describe)
  /// \param handler  receives the events
  /// \param done     receives the subscription, or the code of the
  ///                 SUBSCRIBE (UPNP_E_INVALID_HANDLE when the control point
  ///                 stopped meanwhile); never called when the control
  ///                 point stops before the answer
  /// \param timeout  the duration asked for in seconds (-1: infinite)
  /// \return success when done will be called; UPNP_E_INVALID_HANDLE when
  ///         stopped, else the code of UpnpSubscribeAsync
  Result<void> subscribe_async(const ServiceInfo &service,
                               std::function<void(const Event &)> handler,
                               std::function<void(Result<Subscription>)> done, int timeout = 1800) {
    if (core_ == nullptr) return Error{UPNP_E_INVALID_HANDLE};
    auto call = std::make_shared<detail::SubscribeCall>();
    call->owner = core_;
    call->handler = std::move(handler);
    call->done = std::move(done);
    call->cookie = detail::add_target(call);
    UpnpHandle h;
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      if (!core_->usable()) {
        detail::remove_target(call->cookie);
        return Error{UPNP_E_INVALID_HANDLE};
      }
      h = core_->handle;
      ++core_->subscribing;
      core_->pending.push_back(call->cookie);
    }
    const int rc =
        UpnpSubscribeAsync(h, service.event_url.c_str(), timeout, detail::dispatch, call->cookie);
    if (rc != UPNP_E_SUCCESS) {
      {
        std::lock_guard<std::mutex> lock(core_->mu);
        --core_->subscribing;
        core_->forget(call->cookie);
      }
      core_->changed.notify_all();
      detail::remove_target(call->cookie);
      return Error{rc};
    }
    return {};
  }

  /// Sets where the news of lost subscriptions goes: the library could not
  /// renew one (the publisher refused or did not answer) or it ran out.
  /// Each lost subscription of this control point is reported once, on a
  /// library thread; subscribe again to go on.  The handler it replaces is
  /// not called again, and is no longer running (on another thread) when
  /// this returns.
  /// \param handler  the handler; an empty function drops the news
  void on_subscription_lost(std::function<void(const SubscriptionLost &)> handler) {
    if (core_ == nullptr) return;
    std::shared_ptr<detail::LostEntry> entry;
    if (handler) {
      entry = std::make_shared<detail::LostEntry>();
      entry->handler = std::move(handler);
    }
    std::unique_lock<std::mutex> lock(core_->mu);
    std::shared_ptr<detail::LostEntry> old = std::exchange(core_->on_lost, entry);
    if (old != nullptr) core_->wait_idle(lock, old);
  }

  /// Unregisters (the library cancels every subscription); waits for the
  /// handlers still running, the done functions of subscribe_async and
  /// cancel_async included.  The done functions of the calls not yet
  /// answered, and the end handlers of the searches not yet ended, are not
  /// called afterwards.  Also done by the destructor.
  void stop() {
    if (core_ == nullptr) return;
    UpnpHandle h;
    bool usable;
    std::vector<void *> pending;
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      if (core_->closed) return;
      usable = core_->usable();
      h = core_->handle;
      core_->closed = true;
      pending.swap(core_->pending);
    }
    core_->changed.notify_all();
    if (usable) UpnpUnRegisterClient(h);
    for (void *call : pending) detail::remove_target(call);
    detail::remove_target(core_->cookie);
  }

  /// \return the client handle, for calls of upnp.h this layer does not
  ///         wrap; -1 when stopped
  UpnpHandle handle() const {
    if (core_ == nullptr) return -1;
    std::lock_guard<std::mutex> lock(core_->mu);
    return core_->usable() ? core_->handle : -1;
  }

 private:
  ControlPoint() = default;
  std::shared_ptr<detail::ControlPointCore> core_;
};

}  // namespace korvane

#endif  // KORVANE_CONTROL_POINT_HPP
