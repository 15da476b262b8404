/**
 * \file
 * \brief device.hpp - the device side: korvane::Device, its korvane::Service
 * objects and the korvane::Action handed to a handler.
 */
#ifndef KORVANE_DEVICE_HPP
#define KORVANE_DEVICE_HPP

#include <algorithm>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "callbacks.hpp"
#include "description.hpp"
#include "library.hpp"
#include "result.hpp"
#include "scpd.hpp"
#include "upnp.h"
#include "values.hpp"
#include "xml.hpp"

namespace korvane {

class Service;
class Device;
namespace detail {
struct DeviceCore;
}

/// One action request, handed to its handler after its arguments passed the
/// checks.
class Action {
 public:
  /// \return the action's name
  const std::string &name() const { return info_->name; }
  /// \return the service invoked
  Service &service() const { return *service_; }
  /// \return the action's description
  const ActionInfo &info() const { return *info_; }
  /// \return the control point's address (the peer of the connection)
  const sockaddr_storage &peer() const { return *peer_; }
  /// \return the in arguments as received
  const Arguments &arguments() const { return in_; }

  /// An in argument as T.
  /// \tparam T    bool, an integer or floating point type, or std::string
  /// \param name  the argument's name
  /// \return the value; UPNP_E_NOT_FOUND when the action has no such in
  ///         argument, UPNP_E_INVALID_PARAM when its text is not a T (a ui4
  ///         read as int8_t)
  template <class T>
  Result<T> arg(const std::string &name) const {
    return in_.get<T>(name);
  }

  /// Sets an out argument.  Out arguments left unset are answered from their
  /// related state variables.
  /// \param name   the argument's name
  /// \param value  its value
  /// \return success; UPNP_E_INVALID_PARAM when the action has no such out
  ///         argument
  Result<void> reply(const std::string &name, const Value &value) {
    for (const auto &a : info_->arguments) {
      if (a.out && a.name == name) {
        for (auto &o : out_)
          if (o.first == name) {
            o.second = value.text();
            return {};
          }
        out_.emplace_back(name, value.text());
        return {};
      }
    }
    return Error{UPNP_E_INVALID_PARAM};
  }

  /// Refuses the action.
  /// \param code         a UPnP error code (for instance 501, or a code of
  ///                     the service's own 700 range)
  /// \param description  the fault's description (empty: the standard one)
  void fail(int code, std::string description = std::string()) {
    fault_ = code;
    fault_text_ = std::move(description);
  }

 private:
  friend struct detail::DeviceCore;
  Action(Service *service, const ActionInfo *info, Arguments in, const sockaddr_storage *peer)
      : service_(service), info_(info), in_(std::move(in)), peer_(peer) {}
  Service *service_;
  const ActionInfo *info_;
  Arguments in_;
  const sockaddr_storage *peer_;
  std::vector<std::pair<std::string, std::string>> out_;
  int fault_ = 0;
  std::string fault_text_;
};

/// One service of a Device: its SCPD, the current values of its state
/// variables and its action handlers.
class Service {
 public:
  /// An action handler as stored: 0 for success, else a UPnP error code.
  using Handler = std::function<int(Action &)>;

  /// \return the UDN of the service's device
  const std::string &udn() const { return udn_; }
  /// \return the service type
  const std::string &type() const { return type_; }
  /// \return the service id
  const std::string &id() const { return id_; }
  /// \return the service's description
  const Scpd &scpd() const { return scpd_; }

  /// Sets the handler of an action of the SCPD.
  /// \tparam F       a callable taking an Action& and returning nothing
  ///                 (success, unless it called Action::fail) or an int: 0
  ///                 for success, else the UPnP error code to answer
  /// \param action   the action's name
  /// \param handler  the handler
  /// \return success; UPNP_E_INVALID_PARAM for a name the SCPD does not have
  template <class F>
  Result<void> on_action(const std::string &action, F handler) {
    Handler h;
    if constexpr (std::is_void_v<std::invoke_result_t<const F &, Action &>>) {
      h = [f = std::move(handler)](Action &a) {
        f(a);
        return 0;
      };
    } else {
      h = [f = std::move(handler)](Action &a) { return static_cast<int>(f(a)); };
    }
    return set_handler(action, std::move(h));
  }

  /// Sets state variables; evented ones that changed go to every subscriber
  /// in one event (once the device is started).
  /// \param values  the variables' names and values
  /// \return all or nothing: UPNP_E_INVALID_PARAM, changing nothing, when a
  ///         name is not a variable of the SCPD or a value does not pass
  ///         check_value.  Otherwise the result of sending the event
  ///         (UpnpNotifyExt; the values stay set)
  Result<void> set(std::initializer_list<std::pair<std::string, Value>> values);
  /// Sets one state variable, as set({{variable, value}}).
  /// \param variable  the variable's name
  /// \param value     its value
  /// \return as the other set
  Result<void> set(const std::string &variable, const Value &value) {
    return set({{variable, value}});
  }

  /// The current text of a variable.
  /// \param variable  the variable's name
  /// \return the text, empty for an unknown name
  std::string text(const std::string &variable) const;
  /// The current value of a variable as T.
  /// \tparam T        bool, an integer or floating point type, or std::string
  /// \param variable  the variable's name
  /// \return the value; UPNP_E_NOT_FOUND for an unknown name,
  ///         UPNP_E_INVALID_PARAM when its text is not a T
  template <class T>
  Result<T> value(const std::string &variable) const {
    if (scpd_.variable(variable) == nullptr) return Error{UPNP_E_NOT_FOUND};
    std::optional<T> v = detail::parse<T>(text(variable));
    if (!v) return Error{UPNP_E_INVALID_PARAM};
    return std::move(*v);
  }

  Service(const Service &) = delete;
  Service &operator=(const Service &) = delete;

 private:
  friend struct detail::DeviceCore;
  friend class Device;
  Service(detail::DeviceCore *core, const ServiceInfo &info, Scpd scpd)
      : core_(core),
        udn_(info.udn),
        type_(info.service_type),
        id_(info.service_id),
        scpd_(std::move(scpd)) {
    for (const auto &v : scpd_.variables) values_.push_back(initial_value(v));
  }
  static std::string initial_value(const StateVariable &v) {
    if (v.default_value && check_value(v, *v.default_value) == 0) return *v.default_value;
    if (!v.allowed_values.empty()) return v.allowed_values.front();
    if (detail::integer_type(v.data_type) != nullptr || detail::is_float_type(v.data_type)) {
      if (check_value(v, "0") != 0 && v.minimum) return *v.minimum;
      return "0";
    }
    if (v.data_type == "boolean") return "0";
    return std::string();
  }
  int index(const std::string &variable) const {
    for (size_t i = 0; i < scpd_.variables.size(); ++i)
      if (scpd_.variables[i].name == variable) return static_cast<int>(i);
    return -1;
  }
  Result<void> set_handler(const std::string &action, Handler handler);
  std::shared_ptr<const Handler> handler(const std::string &action) const;

  detail::DeviceCore *core_;
  std::string udn_, type_, id_;
  Scpd scpd_;
  std::vector<std::string> values_;  // parallel to scpd_.variables, under core_->mu
  std::map<std::string, std::shared_ptr<const Handler>> handlers_;  // under core_->mu
};

namespace detail {

// text escaped for XML into buffer (size bytes with the terminator), cut
// between characters, never inside an entity or a UTF-8 sequence.
inline void escape_into(char *buffer, size_t size, const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    const std::string piece = xml_escape(text.substr(i, n));
    if (out.size() + piece.size() + 1 > size) break;
    out += piece;
    i += n;
  }
  std::snprintf(buffer, size, "%s", out.c_str());
}

// Refuses an action.  The library puts the description into the fault as it
// is, so it is escaped here.
inline void set_fault(ActionRequestRecord *r, int code, const std::string &description) {
  r->ErrCode = code;
  escape_into(r->ErrorDescription, sizeof r->ErrorDescription,
              description.empty() ? std::string(error_text(code)) : description);
}

// A property set document for the named values (an empty one for none).
inline DocumentPtr property_set(const std::vector<std::pair<std::string, std::string>> &values) {
  YDOM_Document *doc = nullptr;
  if (values.empty()) return DocumentPtr(UpnpCreatePropertySet(0, nullptr));
  for (const auto &v : values)
    if (UpnpAddToPropertySet(&doc, v.first.c_str(), v.second.c_str()) != UPNP_E_SUCCESS) {
      ydomDocument_free(doc);
      return nullptr;
    }
  return DocumentPtr(doc);
}

struct DeviceCore : Target {
  mutable std::mutex mu;  // services' values and handlers, handle
  std::string web_dir, description_file;
  std::string description_text;  // registered from this text when not empty
  Description description;
  std::vector<std::unique_ptr<Service>> services;
  UpnpHandle handle = -1;
  unsigned generation = 0;
  void *cookie = nullptr;

  // Under mu.
  bool registered() const { return handle >= 0 && generation == detail::generation().load(); }

  Service *find(const char *udn, const char *id) {
    for (auto &s : services)
      if (s->udn_ == udn && s->id_ == id) return s.get();
    return nullptr;
  }

  void on_event(int type, void *event) override {
    switch (type) {
      case UPNP_EV_ACTION_REQUEST:
        on_action(static_cast<ActionRequestRecord *>(event));
        break;
      case UPNP_EV_VAR_REQUEST:
        on_query(static_cast<StateVarRequestRecord *>(event));
        break;
      case UPNP_EV_SUBSCRIPTION_REQUEST:
        on_subscription(static_cast<SubscriptionRequestRecord *>(event));
        break;
      default:
        break;
    }
  }

  void on_action(ActionRequestRecord *r) {
    Service *s = find(r->DeviceUdn, r->ServiceIdentifier);
    const ActionInfo *info = s != nullptr ? s->scpd_.action(r->RequestedAction) : nullptr;
    YDOM_Node *element = first_element(as_node(r->ActionRequest));
    if (info == nullptr || element == nullptr) return set_fault(r, 401, "");
    const Arguments in = element_children(element);
    // The argument set: every in argument once, nothing else.
    for (auto it = in.begin(); it != in.end(); ++it) {
      const bool known =
          std::any_of(info->arguments.begin(), info->arguments.end(),
                      [&](const ArgumentInfo &a) { return !a.out && a.name == it->first; });
      if (!known) return set_fault(r, 402, "Invalid Args: no in argument " + it->first);
      for (auto other = in.begin(); other != it; ++other)
        if (other->first == it->first)
          return set_fault(r, 402, "Invalid Args: " + it->first + " given twice");
    }
    bool hasIn = false;
    for (const auto &a : info->arguments) {
      if (a.out) continue;
      hasIn = true;
      const std::string *text = in.find(a.name);
      if (text == nullptr) return set_fault(r, 402, "Invalid Args: " + a.name + " missing");
      if (const StateVariable *v = s->scpd_.variable(a.related_variable)) {
        const int code = check_value(*v, *text);
        if (code != 0) return set_fault(r, code, std::string(error_text(code)) + ": " + a.name);
      }
    }
    std::shared_ptr<const Service::Handler> handler = s->handler(info->name);
    if (handler == nullptr && hasIn) return set_fault(r, 602, "");
    Action action(s, info, in, &r->ControlPointAddress);
    if (handler != nullptr) {
      int code = 0;
      if (!run_guarded([&] { code = (*handler)(action); })) return set_fault(r, 501, "");
      if (code == 0) code = action.fault_;
      if (code != 0) {
        if (code < 0) return set_fault(r, 501, "");
        return set_fault(r, code, action.fault_ == code ? action.fault_text_ : "");
      }
    }
    // The answer: every out argument in SCPD order.
    const char *ns = ydomNode_getNamespaceURI(element);
    const std::string serviceType = ns != nullptr && *ns != '\0' ? ns : s->type_;
    DocumentPtr response(
        UpnpMakeActionResponse(info->name.c_str(), serviceType.c_str(), 0, nullptr));
    if (response == nullptr) return set_fault(r, 603, "");
    for (const auto &a : info->arguments) {
      if (!a.out) continue;
      std::string value;
      bool have = false;
      for (const auto &o : action.out_)
        if (o.first == a.name) value = o.second, have = true;
      if (!have) {
        std::lock_guard<std::mutex> lock(mu);
        const int i = s->index(a.related_variable);
        if (i >= 0) value = s->values_[static_cast<size_t>(i)], have = true;
      }
      if (!have) return set_fault(r, 501, "Action Failed: " + a.name + " not set");
      YDOM_Document *doc = response.get();
      if (UpnpAddToActionResponse(&doc, info->name.c_str(), serviceType.c_str(), a.name.c_str(),
                                  value.c_str()) != UPNP_E_SUCCESS)
        return set_fault(r, 603, "");
    }
    r->ActionResult = response.release();
  }

  void on_query(StateVarRequestRecord *r) {
    Service *s = find(r->DeviceUdn, r->ServiceIdentifier);
    std::string value;
    int i = -1;
    if (s != nullptr) {
      std::lock_guard<std::mutex> lock(mu);
      i = s->index(r->StateVarName);
      if (i >= 0) value = s->values_[static_cast<size_t>(i)];
    }
    if (i < 0) {
      r->ErrCode = 404;
      std::snprintf(r->ErrorDescription, sizeof r->ErrorDescription, "Invalid Var");
      return;
    }
    // The library puts the value into the answer as it is.
    r->CurrentVal = ydomCloneDOMString(xml_escape(value).c_str());
  }

  // Accepts every subscription with every evented variable of its service;
  // under mu, so that no change falls between the initial event and the
  // next one.
  void on_subscription(SubscriptionRequestRecord *r) {
    if (r->UDN == nullptr || r->ServiceId == nullptr) return;
    std::lock_guard<std::mutex> lock(mu);
    Service *s = find(r->UDN, r->ServiceId);
    if (s == nullptr || !registered()) return;
    std::vector<std::pair<std::string, std::string>> values;
    for (size_t i = 0; i < s->scpd_.variables.size(); ++i)
      if (s->scpd_.variables[i].evented)
        values.emplace_back(s->scpd_.variables[i].name, s->values_[i]);
    DocumentPtr ps = property_set(values);
    if (ps != nullptr) UpnpAcceptSubscriptionExt(handle, r->UDN, r->ServiceId, ps.get(), r->Sid);
  }
};

}  // namespace detail

inline Result<void> Service::set(std::initializer_list<std::pair<std::string, Value>> values) {
  std::lock_guard<std::mutex> lock(core_->mu);
  std::vector<std::pair<int, const std::string *>> changes;
  for (const auto &v : values) {
    const int i = index(v.first);
    if (i < 0 || check_value(scpd_.variables[static_cast<size_t>(i)], v.second.text()) != 0)
      return Error{UPNP_E_INVALID_PARAM};
    changes.emplace_back(i, &v.second.text());
  }
  std::vector<std::pair<std::string, std::string>> events;
  for (const auto &c : changes) {
    const size_t i = static_cast<size_t>(c.first);
    if (values_[i] == *c.second) continue;
    values_[i] = *c.second;
    if (scpd_.variables[i].evented) {
      auto same = std::find_if(events.begin(), events.end(),
                               [&](const auto &e) { return e.first == scpd_.variables[i].name; });
      if (same != events.end())
        same->second = values_[i];
      else
        events.emplace_back(scpd_.variables[i].name, values_[i]);
    }
  }
  if (events.empty() || !core_->registered()) return {};
  detail::DocumentPtr ps = detail::property_set(events);
  if (ps == nullptr) return Error{UPNP_E_OUTOF_MEMORY};
  return Result<void>::from(UpnpNotifyExt(core_->handle, udn_.c_str(), id_.c_str(), ps.get()));
}

inline std::string Service::text(const std::string &variable) const {
  std::lock_guard<std::mutex> lock(core_->mu);
  const int i = index(variable);
  return i >= 0 ? values_[static_cast<size_t>(i)] : std::string();
}

inline Result<void> Service::set_handler(const std::string &action, Handler handler) {
  if (scpd_.action(action) == nullptr) return Error{UPNP_E_INVALID_PARAM};
  std::lock_guard<std::mutex> lock(core_->mu);
  handlers_[action] = std::make_shared<const Handler>(std::move(handler));
  return {};
}

inline std::shared_ptr<const Service::Handler> Service::handler(const std::string &action) const {
  std::lock_guard<std::mutex> lock(core_->mu);
  auto it = handlers_.find(action);
  return it != handlers_.end() ? it->second : nullptr;
}

/// \brief A root device (with its embedded devices) served from a web
/// directory.
///
/// A BinaryLight whose SetTarget switches it; GetTarget, GetStatus, state
/// variable queries and the initial event of every subscription are
/// answered from the state variables the SCPD declares:
/// \code
/// korvane::StopSignals stop;  // before the library starts its threads
/// auto library = korvane::Library::start("127.0.0.1");
/// if (!library) return 1;
/// auto light = korvane::Device::load("web");  // web/description.xml and its SCPDs
/// if (!light) return std::fprintf(stderr, "%s\n", light.message()), 1;
/// korvane::Service *power = light->service("urn:upnp-org:serviceId:SwitchPower");
/// (void)power->on_action("SetTarget", [power](korvane::Action &a) {
///   const bool on = *a.arg<bool>("newTargetValue");  // checked against the SCPD
///   (void)power->set({{"Target", on}, {"Status", on}});  // Status is evented
/// });
/// if (!light->start(*library)) return 1;
/// stop.wait();
/// return 0;  // the light says byebye, then the library finishes
/// \endcode
class Device {
 public:
  /// Reads the description and the SCPD of every service it lists (each
  /// SCPDURL is taken as a path below web_dir), and checks them: every
  /// relatedStateVariable names a state variable, every data type is known
  /// (values.hpp), every defaultValue is a value of its variable
  /// (Scpd::mistake).
  /// \param web_dir      the directory served
  /// \param description  the description's file name in web_dir
  /// \return the device; UPNP_E_FILE_NOT_FOUND or UPNP_E_INVALID_DESC when
  ///         a document is missing, malformed or has a mistake (an absolute
  ///         SCPDURL included): the result's description() names the file,
  ///         and the line of an XML mistake
  static Result<Device> load(const std::string &web_dir,
                             const std::string &description = "description.xml") {
    auto core = std::make_shared<detail::DeviceCore>();
    core->web_dir = web_dir;
    core->description_file = web_dir + "/" + description;
    Result<Description> d = Description::load(core->description_file);
    if (!d) return d.error();
    return finish_load(std::move(core), std::move(*d));
  }

  /// load, serving the description with the root device's UDN replaced by
  /// udn: several units from one web directory, each with its own UDN.
  /// Embedded devices keep the UDNs of the file (from_text changes any
  /// text).
  /// \param web_dir      the directory served
  /// \param description  the description's file name in web_dir
  /// \param udn          the root device's UDN ("uuid:...")
  /// \return as the other load; UPNP_E_INVALID_PARAM for an empty udn
  static Result<Device> load(const std::string &web_dir, const std::string &description,
                             const std::string &udn) {
    if (udn.empty()) return Error{UPNP_E_INVALID_PARAM, "empty UDN"};
    const std::string file = web_dir + "/" + description;
    Result<detail::DocumentPtr> doc = detail::load_document(file);
    if (!doc) return doc.error();
    YDOM_Node *root = detail::first_element(detail::as_node(doc->get()));
    YDOM_Node *element = detail::child(detail::child(root, "device"), "UDN");
    YDOM_Node *text = element != nullptr ? ydomNode_getFirstChild(element) : nullptr;
    if (text == nullptr || ydomNode_getNodeType(text) != YDOM_TEXT_NODE ||
        ydomNode_setNodeValue(text, udn.c_str()) != YDOM_SUCCESS)
      return Error{UPNP_E_INVALID_DESC, file + ": the root device has no UDN to replace"};
    DOMString printed = ydomPrintDocument(detail::as_node(doc->get()));
    if (printed == nullptr) return Error{UPNP_E_OUTOF_MEMORY, file + ": out of memory"};
    const std::string printedText = printed;
    ydomFreeDOMString(printed);
    return from_text(web_dir, printedText, file);
  }

  /// A device whose description is given as text (published as
  /// "description.xml"); its SCPDs are read and checked as load does.
  /// \param web_dir  the directory served (SCPDURLs are paths below it)
  /// \param text     the description document
  /// \param name     how messages name the description (default
  ///                 "description text")
  /// \return as load
  static Result<Device> from_text(const std::string &web_dir, const std::string &text,
                                  const std::string &name = "description text") {
    Result<Description> d = Description::parse(text);
    if (!d) return Error{d.code(), name + ": " + d.description()};
    auto core = std::make_shared<detail::DeviceCore>();
    core->web_dir = web_dir;
    core->description_file = web_dir + "/description.xml";
    core->description_text = text;
    return finish_load(std::move(core), std::move(*d));
  }

  /// Takes over a device (and its registration).
  Device(Device &&) noexcept = default;
  /// Stops this device, then takes over other.
  /// \param other  the device moved from
  /// \return this
  Device &operator=(Device &&other) noexcept {
    if (this != &other) {
      stop();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  Device(const Device &) = delete;
  Device &operator=(const Device &) = delete;
  ~Device() { stop(); }

  /// \return the device's description, as read
  const Description &description() const { return core_->description; }
  /// \return the root device's UDN
  const std::string &udn() const { return core_->description.root.udn; }

  /// The first service whose id equals key or whose type matches it.  The
  /// Service lives as long as the Device.
  /// \param key  a service id or type
  /// \return the service, or null when none
  Service *service(const std::string &key) {
    for (auto &s : core_->services)
      if (s->id() == key || type_matches(key, s->type())) return s.get();
    return nullptr;
  }
  /// The service id of the device udn.
  /// \param udn  the UDN of the root device or an embedded one
  /// \param id   the service id
  /// \return the service, or null when none
  Service *service(const std::string &udn, const std::string &id) {
    for (auto &s : core_->services)
      if (s->udn() == udn && s->id() == id) return s.get();
    return nullptr;
  }
  /// \return every service of the root and embedded devices, depth first
  std::vector<Service *> services() {
    std::vector<Service *> all;
    for (auto &s : core_->services) all.push_back(s.get());
    return all;
  }

  /// Serves web_dir, registers the device (the library rewrites its URLBase
  /// and publishes the description) and advertises it with max_age; needs
  /// the initialised library.  Set the handlers and the first values
  /// before: requests may come at once.
  /// \param max_age  the advertisements' max-age in seconds
  /// \return success; UPNP_E_ALREADY_REGISTERED when started already; else
  ///         the code of UpnpSetWebServerRootDir, UpnpRegisterRootDevice2 or
  ///         UpnpSendAdvertisement (the device is stopped again)
  Result<void> start(Library &, int max_age = 1800) {
    detail::DeviceCore &c = *core_;
    UpnpHandle h = -1;
    {
      std::lock_guard<std::mutex> lock(c.mu);
      if (c.registered()) return Error{UPNP_E_ALREADY_REGISTERED};
      if (c.cookie == nullptr) c.cookie = detail::add_target(core_);
      int rc = UpnpSetWebServerRootDir(c.web_dir.c_str());
      if (rc == UPNP_E_SUCCESS)
        rc = c.description_text.empty()
                 ? UpnpRegisterRootDevice2(DESC_TYPE_FILE, c.description_file.c_str(), 0, 1,
                                           detail::dispatch, c.cookie, &h)
                 : UpnpRegisterRootDevice2(DESC_TYPE_BUFFER, c.description_text.c_str(), 0, 1,
                                           detail::dispatch, c.cookie, &h);
      if (rc != UPNP_E_SUCCESS) return Error{rc};
      c.handle = h;
      c.generation = detail::generation().load();
    }
    const int rc = UpnpSendAdvertisement(h, max_age);
    if (rc != UPNP_E_SUCCESS) {
      stop();
      return Error{rc};
    }
    return {};
  }

  /// \return the URL of the published description ("" when not started)
  std::string description_url() const {
    std::lock_guard<std::mutex> lock(core_->mu);
    if (!core_->registered()) return std::string();
    const char *ip = UpnpGetServerIpAddress();
    std::string path;
    const std::string &base = core_->description.url_base;
    const size_t scheme = base.find("://");
    const size_t slash =
        scheme != std::string::npos ? base.find('/', scheme + 3) : std::string::npos;
    if (slash != std::string::npos) path = base.substr(slash);
    while (!path.empty() && path.back() == '/') path.pop_back();
    const std::string &file = core_->description_file;
    return "http://" + std::string(ip != nullptr ? ip : "") + ":" +
           std::to_string(UpnpGetServerPort()) + path + file.substr(file.rfind('/'));
  }

  /// Says byebye and unregisters (start may follow); waits for the handlers
  /// still running.  Also done by the destructor.
  void stop() {
    if (core_ == nullptr) return;
    UpnpHandle h = -1;
    bool registered;
    void *cookie;
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      registered = core_->registered();
      h = core_->handle;
      core_->handle = -1;
      cookie = std::exchange(core_->cookie, nullptr);
    }
    if (registered) UpnpUnRegisterRootDevice(h);
    if (cookie != nullptr) detail::remove_target(cookie);
  }

 private:
  Device() = default;
  static Result<Device> finish_load(std::shared_ptr<detail::DeviceCore> core, Description d) {
    core->description = std::move(d);
    Result<void> services = add_services(*core, core->description.root);
    if (!services) return services.error();
    Device device;
    device.core_ = std::move(core);
    return device;
  }

  static Result<void> add_services(detail::DeviceCore &core, const DeviceInfo &device) {
    for (const auto &info : device.services) {
      std::string path = info.scpd_url;
      if (path.find("://") != std::string::npos)
        return Error{UPNP_E_INVALID_DESC, core.description_file + ": the SCPDURL " + path + " of " +
                                              info.service_id +
                                              " is not a path below the web directory"};
      while (!path.empty() && path.front() == '/') path.erase(0, 1);
      const std::string file = core.web_dir + "/" + path;
      Result<Scpd> scpd = Scpd::load(file);
      if (!scpd) return scpd.error();
      const std::string mistake = scpd->mistake();
      if (!mistake.empty()) return Error{UPNP_E_INVALID_DESC, file + ": " + mistake};
      core.services.push_back(std::unique_ptr<Service>(new Service(&core, info, std::move(*scpd))));
    }
    for (const auto &embedded : device.devices) {
      Result<void> r = add_services(core, embedded);
      if (!r) return r;
    }
    return {};
  }

  std::shared_ptr<detail::DeviceCore> core_;
};

}  // namespace korvane

#endif  // KORVANE_DEVICE_HPP
