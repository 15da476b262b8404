// layer_fixture.h - a device for the C++ layer's tests: a web directory with
// a description and two service descriptions, and helpers that wait for
// events.
//
// The Dimmer service has one action per kind of argument check (a ui1 with a
// range, a string with an allowed list, a boolean, an i2 with a stepped
// range, an r4 with a range, free text), actions for the handler outcomes
// (no handler, a throwing handler, a refusing handler, out arguments), and
// evented and unevented variables.  The Quiet service has no evented
// variable.
#ifndef KORVANE_TESTS_CPP_LAYER_LAYER_FIXTURE_H
#define KORVANE_TESTS_CPP_LAYER_LAYER_FIXTURE_H

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "korvane.hpp"

namespace korvane_test {

// The description below is built from these same constants, so lookups by type or by id and the
// comparisons in the tests agree with what the device serves.
constexpr char kDimmerType[] = "urn:schemas-korvane-org:service:Dimmer:1";
constexpr char kDimmerId[] = "urn:korvane-org:serviceId:Dimmer";
constexpr char kQuietType[] = "urn:schemas-korvane-org:service:Quiet:1";
constexpr char kQuietId[] = "urn:korvane-org:serviceId:Quiet";
constexpr char kDeviceType[] = "urn:schemas-korvane-org:device:TestLamp:1";
constexpr char kUdn[] = "uuid:6b6f7276-616e-4550-8565-6370706c6179";

// The pieces are joined without escaping, here and in the builders below, so names must be free of
// XML markup characters.
inline std::string Argument(const char *name, const char *direction, const char *variable) {
  return std::string("<argument><name>") + name + "</name><direction>" + direction +
         "</direction><relatedStateVariable>" + variable + "</relatedStateVariable></argument>";
}

inline std::string ActionXml(const char *name, const std::string &arguments) {
  return std::string("<action><name>") + name + "</name><argumentList>" + arguments +
         "</argumentList></action>";
}

// extra is raw XML placed after the data type, for a default value, a range or an allowed list;
// left empty, the variable declares none of these.
inline std::string Variable(const char *name, const char *type, bool evented,
                            const std::string &extra = "") {
  return std::string("<stateVariable sendEvents=\"") + (evented ? "yes" : "no") + "\"><name>" +
         name + "</name><dataType>" + type + "</dataType>" + extra + "</stateVariable>";
}

inline std::string Scpd(const std::string &actions, const std::string &variables) {
  return "<?xml version=\"1.0\"?>\n<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
         "<specVersion><major>1</major><minor>0</minor></specVersion><actionList>" +
         actions + "</actionList><serviceStateTable>" + variables + "</serviceStateTable></scpd>\n";
}

inline std::string DimmerScpd() {
  const std::string actions =
      ActionXml("SetLevel", Argument("NewLevel", "in", "Level")) +
      ActionXml("GetLevel", Argument("Level", "out", "Level")) +
      ActionXml("SetMode", Argument("NewMode", "in", "Mode")) +
      ActionXml("SetFlag", Argument("NewFlag", "in", "Flag")) +
      ActionXml("SetStep", Argument("NewStep", "in", "Step")) +
      ActionXml("SetRatio", Argument("NewRatio", "in", "Ratio")) +
      ActionXml("SetLabel", Argument("NewLabel", "in", "Label")) +
      ActionXml("GetLabel", Argument("Label", "out", "Label")) +
      ActionXml("Add", Argument("A", "in", "A_ARG_TYPE_Byte") +
                           Argument("B", "in", "A_ARG_TYPE_Byte") +
                           Argument("Sum", "out", "A_ARG_TYPE_Sum")) +
      ActionXml("Unhandled", Argument("X", "in", "Level")) + ActionXml("Throws", "") +
      ActionXml("Refuses", "") + ActionXml("RefusesAtLength", "") +
      ActionXml("Forgets",
                Argument("Sum", "out", "A_ARG_TYPE_Sum") + Argument("Extra", "out", "Label"));
  const std::string variables =
      Variable("Level", "ui1", true,
               "<defaultValue>0</defaultValue><allowedValueRange><minimum>0</minimum>"
               "<maximum>100</maximum></allowedValueRange>") +
      Variable("Mode", "string", true,
               "<defaultValue>Off</defaultValue><allowedValueList><allowedValue>Off</allowedValue>"
               "<allowedValue>Low</allowedValue><allowedValue>High</allowedValue>"
               "</allowedValueList>") +
      Variable("Flag", "boolean", false) +
      Variable("Step", "i2", false,
               "<allowedValueRange><minimum>-10</minimum><maximum>10</maximum><step>5</step>"
               "</allowedValueRange>") +
      Variable("Ratio", "r4", false,
               "<allowedValueRange><minimum>0</minimum><maximum>1</maximum></allowedValueRange>") +
      Variable("Label", "string", true) + Variable("A_ARG_TYPE_Byte", "ui1", false) +
      Variable("A_ARG_TYPE_Sum", "ui2", false);
  return Scpd(actions, variables);
}

inline std::string QuietScpd() {
  // The device test sets no handler and no value for Count, so GetCount answers the default, 7.
  return Scpd(ActionXml("GetCount", Argument("Count", "out", "Count")),
              Variable("Count", "ui4", false, "<defaultValue>7</defaultValue>"));
}

// name ties the parts together: "Dimmer" gives /Dimmer.xml, /control/Dimmer and /event/Dimmer. The
// first must match a file that WebDir writes; the leading slash makes all three resolve from the
// root of the server.
inline std::string Service(const char *type, const char *id, const char *name) {
  return std::string("<service><serviceType>") + type + "</serviceType><serviceId>" + id +
         "</serviceId><SCPDURL>/" + name + ".xml</SCPDURL><controlURL>/control/" + name +
         "</controlURL><eventSubURL>/event/" + name + "</eventSubURL></service>";
}

// Dimmer stays first in the service list, since a test reads it as services[0].
inline std::string DescriptionXml() {
  return std::string(
             "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
             "<specVersion><major>1</major><minor>0</minor></specVersion><device><deviceType>") +
         kDeviceType +
         "</deviceType><friendlyName>Layer Lamp</friendlyName><manufacturer>Korvane"
         "</manufacturer><modelName>Layer</modelName><UDN>" +
         kUdn + "</UDN><serviceList>" + Service(kDimmerType, kDimmerId, "Dimmer") +
         Service(kQuietType, kQuietId, "Quiet") + "</serviceList></device></root>\n";
}

// A temporary web directory holding the device's documents; removed when it
// goes.
class WebDir {
 public:
  WebDir() {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/korvane-cpp-layer-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
    Write("description.xml", DescriptionXml());
    Write("Dimmer.xml", DimmerScpd());
    Write("Quiet.xml", QuietScpd());
  }
  ~WebDir() {
    // rmdir removes an empty directory only, so the files go first; one made there without Write
    // would keep the directory in place.
    for (const auto &f : files_) unlink(f.c_str());
    if (!path_.empty()) rmdir(path_.c_str());
  }
  void Write(const std::string &name, const std::string &text) {
    const std::string file = path_ + "/" + name;
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before a device can load it. Writing an existing name again replaces its content.
    std::ofstream(file) << text;
    files_.push_back(file);
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// Collects what handlers report, for the test thread to wait on.
template <class T>
class Inbox {
 public:
  // The item is copied in under the lock, and the notification follows its release so that a woken
  // waiter need not block on the mutex again.
  void Put(const T &item) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      items_.push_back(item);
    }
    cv_.notify_all();
  }
  // Waits (at most 30 s) until there are n items; the items then.
  std::vector<T> WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    // Items that arrived before the call count too, as the condition is checked before waiting.
    // Nothing is ever taken out, so n counts from the start: after WaitFor(1), two further events
    // are awaited with WaitFor(3). On a timeout the result is shorter than n, which is why callers
    // check its size.
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return items_.size() >= n; });
    return items_;
  }
  // Returns a copy at once, so the caller can go through it while handlers keep adding.
  std::vector<T> Items() {
    std::lock_guard<std::mutex> lock(mu_);
    return items_;
  }

 private:
  // Guards items_, which handlers and the test thread may use at the same time.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<T> items_;
};

// Waits (at most 30 s) until done() holds.
inline bool Eventually(const std::function<bool()> &done) {
  // done runs on the calling thread, at least once and then about every 10 ms, so it must bear
  // repetition and take whatever locks its data needs. The steady clock keeps the limit unaffected
  // by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    usleep(10 * 1000);
  }
  return true;
}

}  // namespace korvane_test

#endif  // KORVANE_TESTS_CPP_LAYER_LAYER_FIXTURE_H
