/*
 * Drives the library as a control point and records what its callback delivers, so that tests can
 * wait for results and inspect them later. Start brings the library up and registers the client,
 * and Finish undoes both. Library threads enter through Callback, which copies each event into
 * lists guarded by one mutex and wakes the waiters. The free functions below read XML documents,
 * find a service's URLs in a device description and send actions to them.
 */
#include "ctrlpt_recorder.h"

#include <cstdlib>
#include <cstring>

namespace cp_interop {

// Created on first use, and the one object that Callback records into.
Recorder &TheRecorder() {
  static Recorder recorder;
  return recorder;
}

bool Recorder::Start(const char *hostIp) {
  if (UpnpInit(hostIp, 0) != UPNP_E_SUCCESS) return false;
  // Set before the client is registered, so that Finish still shuts the library down when
  // registration fails.
  initialised_ = true;
  return UpnpRegisterClient(&Recorder::Callback, this, &handle_) == UPNP_E_SUCCESS;
}

void Recorder::Finish() {
  // Makes a second call, or a call after a failed UpnpInit, do nothing.
  if (!initialised_) return;
  if (handle_ > 0) UpnpUnRegisterClient(handle_);
  handle_ = -1;
  UpnpFinish();
  initialised_ = false;
}

// Here cookie is the value given with the request that is being answered; it is stored to match
// results to calls. That is why the recorder comes from TheRecorder() and not from cookie.
int Recorder::Callback(int type, void *event, void *cookie) {
  Recorder &r = TheRecorder();
  std::lock_guard<std::mutex> lock(r.mu);
  switch (type) {
    case UPNP_EV_ADVERTISEMENT_ALIVE:
    case UPNP_EV_ADVERTISEMENT_BYEBYE:
    case UPNP_EV_SEARCH_RESULT:
      r.discoveries_.push_back({type, cookie, *static_cast<DiscoveryRecord *>(event)});
      break;
    case UPNP_EV_SEARCH_TIMEOUT:
      r.searchTimeouts_.push_back(cookie);
      break;
    case UPNP_EV_EVENT_RECEIVED: {
      const auto *e = static_cast<EventRecord *>(event);
      // The property set is kept as printed text, so no pointer into the library's document
      // outlives the callback.
      r.events_.push_back({e->Sid, e->Seq, Print(e->PropertySet)});
      break;
    }
    case UPNP_EV_ACTION_COMPLETE: {
      const auto *a = static_cast<ActionCompleteRecord *>(event);
      Completion c{};
      c.type = type;
      c.cookie = cookie;
      c.errCode = a->ErrCode;
      c.ctrlUrl = a->CtrlUrl;
      c.request = Print(a->ActionRequest);
      c.result = Print(a->ActionResult);
      r.completions_.push_back(c);
      break;
    }
    case UPNP_EV_VAR_COMPLETE: {
      const auto *v = static_cast<StateVarCompleteRecord *>(event);
      Completion c{};
      c.type = type;
      c.cookie = cookie;
      c.errCode = v->ErrCode;
      c.ctrlUrl = v->CtrlUrl;
      c.varName = v->StateVarName;
      // Tells a missing value from an empty one, as both leave value empty.
      c.hasValue = v->CurrentVal != nullptr;
      if (c.hasValue) c.value = v->CurrentVal;
      r.completions_.push_back(c);
      break;
    }
    // These five kinds share one record type. Its error code is copied to errCode so that a waiter
    // reads the same field for every completion.
    case UPNP_EV_RENEWAL_COMPLETE:
    case UPNP_EV_SUBSCRIBE_COMPLETE:
    case UPNP_EV_UNSUBSCRIBE_COMPLETE:
    case UPNP_EV_AUTORENEWAL_FAILED:
    case UPNP_EV_SUBSCRIPTION_EXPIRED: {
      Completion c{};
      c.type = type;
      c.cookie = cookie;
      c.subscription = *static_cast<EventSubscribeRecord *>(event);
      c.errCode = c.subscription.ErrCode;
      r.completions_.push_back(c);
      break;
    }
    default:
      break;
  }
  r.cv_.notify_all();
  return 0;
}

// Runs done with mu held, before waiting and after each wake-up, so an event that has already
// arrived counts. The predicate must read the lists directly: discoveries(), events() and the
// other getters would lock mu again. Returns false on timeout.
bool Recorder::WaitUntil(const std::function<bool()> &done, int seconds) {
  std::unique_lock<std::mutex> lock(mu);
  return cv_.wait_for(lock, std::chrono::seconds(seconds), done);
}

// Gives the oldest completion with this cookie, whatever its type, so each call needs a cookie of
// its own. On timeout out is left unchanged.
bool Recorder::WaitCompletion(void *cookie, Completion *out, int seconds) {
  return WaitUntil(
      [&] {
        for (const Completion &c : completions_)
          if (c.cookie == cookie) {
            *out = c;
            return true;
          }
        return false;
      },
      seconds);
}

// This and the next three getters return copies, which the caller can walk without the lock while
// events still arrive.
std::vector<Discovery> Recorder::discoveries() {
  std::lock_guard<std::mutex> lock(mu);
  return discoveries_;
}

std::vector<Event> Recorder::events() {
  std::lock_guard<std::mutex> lock(mu);
  return events_;
}

std::vector<Completion> Recorder::completions() {
  std::lock_guard<std::mutex> lock(mu);
  return completions_;
}

std::vector<void *> Recorder::searchTimeouts() {
  std::lock_guard<std::mutex> lock(mu);
  return searchTimeouts_;
}

std::string Print(YDOM_Document *doc) {
  if (doc == nullptr) return "";
  DOMString text = ydomPrintDocument(reinterpret_cast<YDOM_Node *>(doc));
  // Copied before the library's string is released.
  std::string out = text != nullptr ? text : "";
  ydomFreeDOMString(text);
  return out;
}

// An absent element and an element without text both give an empty string.
std::string FirstText(YDOM_Document *doc, const std::string &name) {
  YDOM_NodeList *list = ydomDocument_getElementsByTagName(doc, name.c_str());
  const char *value = ydomNode_getNodeValue(ydomNode_getFirstChild(ydomNodeList_item(list, 0)));
  std::string out = value != nullptr ? value : "";
  ydomNodeList_free(list);
  return out;
}

std::string FirstText(const std::string &xml, const std::string &name) {
  YDOM_Document *doc = ydomParseBuffer(xml.c_str());
  std::string out = FirstText(doc, name);
  ydomDocument_free(doc);
  return out;
}

// Case matters: "True" gives -1, like any other unknown text.
int Boolean(const std::string &text) {
  if (text == "1" || text == "true" || text == "yes") return 1;
  if (text == "0" || text == "false" || text == "no") return 0;
  return -1;
}

namespace {

// Looks at direct children only, while FirstText searches the whole document; otherwise a value
// could come from another service or device.
std::string ChildText(YDOM_Node *element, const char *name) {
  for (YDOM_Node *n = ydomNode_getFirstChild(element); n != nullptr;
       n = ydomNode_getNextSibling(n)) {
    const char *nodeName = ydomNode_getNodeName(n);
    if (ydomNode_getNodeType(n) == YDOM_ELEMENT_NODE && nodeName != nullptr &&
        std::strcmp(nodeName, name) == 0) {
      const char *v = ydomNode_getNodeValue(ydomNode_getFirstChild(n));
      return v != nullptr ? v : "";
    }
  }
  return "";
}

std::string Resolve(const std::string &base, const std::string &relative) {
  char *absolute = nullptr;
  if (UpnpResolveURL2(base.c_str(), relative.c_str(), &absolute) != UPNP_E_SUCCESS) return "";
  std::string out = absolute;
  std::free(absolute);
  return out;
}

}  // namespace

ServiceUrls FindService(const std::string &descriptionUrl, const std::string &serviceType) {
  ServiceUrls urls;
  YDOM_Document *doc = nullptr;
  const int ret = UpnpDownloadXmlDoc(descriptionUrl.c_str(), &doc);
  if (ret != UPNP_E_SUCCESS) {
    urls.error = "UpnpDownloadXmlDoc(" + descriptionUrl + ") gave " + std::to_string(ret);
    return urls;
  }
  std::string base = FirstText(doc, "URLBase");
  // Relative URLs count from URLBase when the description has one, else from the description's own
  // address.
  if (base.empty()) base = descriptionUrl;
  YDOM_NodeList *services = ydomDocument_getElementsByTagName(doc, "service");
  // Stops at the first service of the type whose control URL resolves.
  for (uint32_t i = 0; i < ydomNodeList_length(services) && urls.control.empty(); ++i) {
    YDOM_Node *s = ydomNodeList_item(services, i);
    if (ChildText(s, "serviceType") != serviceType) continue;
    urls.control = Resolve(base, ChildText(s, "controlURL"));
    urls.event = Resolve(base, ChildText(s, "eventSubURL"));
    urls.scpd = Resolve(base, ChildText(s, "SCPDURL"));
    // Two steps up lead from service over serviceList to the device that owns it, which may be an
    // embedded device with its own UDN.
    urls.udn = ChildText(ydomNode_getParentNode(ydomNode_getParentNode(s)), "UDN");
  }
  ydomNodeList_free(services);
  ydomDocument_free(doc);
  if (urls.control.empty() || urls.event.empty())
    urls.error = descriptionUrl + " has no " + serviceType + " with URLs that resolve";
  return urls;
}

int SendAction(UpnpHandle handle, const std::string &url, const std::string &serviceType,
               const std::string &action, const std::vector<std::string> &namesAndValues,
               std::string *response) {
  YDOM_Document *doc = nullptr;
  // The call without a name and value creates the action element, so an action without arguments
  // works too.
  int ret = UpnpAddToAction(&doc, action.c_str(), serviceType.c_str(), nullptr, nullptr);
  // Takes the list in pairs and ignores a name without a value: three entries add one argument.
  for (size_t i = 0; ret == UPNP_E_SUCCESS && i + 1 < namesAndValues.size(); i += 2)
    ret = UpnpAddToAction(&doc, action.c_str(), serviceType.c_str(), namesAndValues[i].c_str(),
                          namesAndValues[i + 1].c_str());
  if (ret != UPNP_E_SUCCESS) return ret;
  YDOM_Document *answer = nullptr;
  ret = UpnpSendAction(handle, url.c_str(), serviceType.c_str(), nullptr, doc, &answer);
  // Filled in even when the call failed, so a test can look at an error answer; it is empty if
  // there was none.
  if (response != nullptr) *response = Print(answer);
  ydomDocument_free(answer);
  ydomDocument_free(doc);
  return ret;
}

}  // namespace cp_interop
