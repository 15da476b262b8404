// gena_accepting_app.h - a device application for eventing tests and
// figures: it accepts every subscription with the initial value "init" for
// each of the variables V0, V1, ... and counts what UpnpAcceptSubscription
// returned.  Public interface only, so any version of the library can run
// it.  Header-only.
#ifndef KORVANE_TESTS_COMMON_GENA_ACCEPTING_APP_H
#define KORVANE_TESTS_COMMON_GENA_ACCEPTING_APP_H

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "upnp.h"

namespace korvane_test {

inline std::string GenaVariableName(int i) { return "V" + std::to_string(i); }

class GenaAcceptingApp {
 public:
  explicit GenaAcceptingApp(int variables) : variables_(variables) {}
  GenaAcceptingApp(const GenaAcceptingApp &) = delete;
  GenaAcceptingApp &operator=(const GenaAcceptingApp &) = delete;

  // The device callback; cookie is the application.  Set handle first.
  static int Callback(int type, void *event, void *cookie) {
    if (type != UPNP_EV_SUBSCRIPTION_REQUEST) return 0;
    auto *app = static_cast<GenaAcceptingApp *>(cookie);
    auto *record = static_cast<SubscriptionRequestRecord *>(event);
    std::vector<std::string> names;
    std::vector<const char *> n, v;
    for (int i = 0; i < app->variables_; ++i) names.push_back(GenaVariableName(i));
    for (int i = 0; i < app->variables_; ++i) {
      n.push_back(names[i].c_str());
      v.push_back("init");
    }
    const int rc = UpnpAcceptSubscription(app->handle, record->UDN, record->ServiceId, n.data(),
                                          v.data(), app->variables_, record->Sid);
    std::lock_guard<std::mutex> lock(app->mutex_);
    ++app->results_[rc];
    return 0;
  }

  // How many acceptances returned rc; all of them; every result with its
  // count.
  int Results(int rc) {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_[rc];
  }
  int Total() {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto &r : results_) n += r.second;
    return n;
  }
  std::map<int, int> AllResults() {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_;
  }
  // The values every accepted subscriber receives first.
  std::map<std::string, std::string> Initial() const {
    std::map<std::string, std::string> values;
    for (int i = 0; i < variables_; ++i) values[GenaVariableName(i)] = "init";
    return values;
  }

  int handle = -1;

 private:
  int variables_;
  std::mutex mutex_;
  std::map<int, int> results_;
};

}  // namespace korvane_test

#endif  // KORVANE_TESTS_COMMON_GENA_ACCEPTING_APP_H
