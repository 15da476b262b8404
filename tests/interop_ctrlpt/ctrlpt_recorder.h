// ctrlpt_recorder.h - the library's control point as the interop tests
// drive it: one registered client whose callback records everything it
// receives, waits on those records with generous bounds, and helpers that
// read descriptions and SOAP results.
#ifndef KORVANE_TESTS_INTEROP_CTRLPT_CTRLPT_RECORDER_H
#define KORVANE_TESTS_INTEROP_CTRLPT_CTRLPT_RECORDER_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "upnp.h"
#include "ydom.h"

namespace cp_interop {

// One discovery callback (UPNP_EV_ADVERTISEMENT_ALIVE, _BYEBYE,
// UPNP_EV_SEARCH_RESULT) with its record copied.
struct Discovery {
  int type;
  void *cookie;
  DiscoveryRecord record;
};

// One UPNP_EV_EVENT_RECEIVED.
struct Event {
  std::string sid;
  int seq;
  std::string body;  // the property set, printed
};

// One completion or subscription record (events 1, 3, 10 to 14).
struct Completion {
  int type;
  void *cookie;
  int errCode;
  std::string ctrlUrl;    // action and variable completions
  std::string varName;    // UPNP_EV_VAR_COMPLETE
  std::string value;      // UPNP_EV_VAR_COMPLETE: CurrentVal ("" when null)
  bool hasValue = false;  // CurrentVal was not null
  std::string request;    // UPNP_EV_ACTION_COMPLETE: ActionRequest, printed
  std::string result;     // UPNP_EV_ACTION_COMPLETE: ActionResult, printed ("" when null)
  EventSubscribeRecord subscription;  // events 10 to 14
};

// The records, guarded by mu.  Every callback appends and notifies.
class Recorder {
 public:
  // Initialises the library on 127.0.0.1 (or hostIp) and registers the
  // client; false when either fails (the test then fails).
  bool Start(const char *hostIp = "127.0.0.1");
  // Unregisters and finishes the library.
  void Finish();

  UpnpHandle handle() const { return handle_; }

  // The callback of the client and of every asynchronous call.
  static int Callback(int type, void *event, void *cookie);

  // Waits until done() (called with mu held) is true, up to seconds; true
  // as soon as it is.
  bool WaitUntil(const std::function<bool()> &done, int seconds = 30);
  // Waits for the first completion carrying cookie and copies it to *out.
  bool WaitCompletion(void *cookie, Completion *out, int seconds = 30);

  // Copies taken under the lock.
  std::vector<Discovery> discoveries();
  std::vector<Event> events();
  std::vector<Completion> completions();
  std::vector<void *> searchTimeouts();

  std::mutex mu;
  // Guarded by mu (read them inside WaitUntil's predicate).
  std::vector<Discovery> discoveries_;
  std::vector<Event> events_;
  std::vector<Completion> completions_;
  std::vector<void *> searchTimeouts_;

 private:
  std::condition_variable cv_;
  UpnpHandle handle_ = -1;
  bool initialised_ = false;
};

Recorder &TheRecorder();

// A service's URLs from a description, resolved against its URLBase, or
// the description's own URL when it has none.
struct ServiceUrls {
  std::string control;
  std::string event;
  std::string scpd;
  std::string udn;    // of the device that has the service
  std::string error;  // empty when found
};
ServiceUrls FindService(const std::string &descriptionUrl, const std::string &serviceType);

// Printed text of a document ("" for null).
std::string Print(YDOM_Document *doc);
// Text of the first element named name in doc (or in the document parsed
// from text); empty when there is none.
std::string FirstText(YDOM_Document *doc, const std::string &name);
std::string FirstText(const std::string &xml, const std::string &name);
// A UPnP boolean read as 0 or 1, -1 when it is none.
int Boolean(const std::string &text);

// Sends an action synchronously; the response printed into *response.
int SendAction(UpnpHandle handle, const std::string &url, const std::string &serviceType,
               const std::string &action, const std::vector<std::string> &namesAndValues,
               std::string *response);

}  // namespace cp_interop

#endif  // KORVANE_TESTS_INTEROP_CTRLPT_CTRLPT_RECORDER_H
