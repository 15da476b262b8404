// light_switch.cpp - a control point on the C++ layer (korvane.hpp) that
// switches a BinaryLight (examples/binary-light, examples/cpp-binary-light,
// or any SwitchPower:1 device).
//
// It searches for a SwitchPower:1 service until a light answers, reads the
// light's description and service description, subscribes to its events
// (printing each Status event), reads Status, and switches the light over
// with SetTarget as many times as asked.  Then it waits for the asked number
// of events, or for SIGINT or SIGTERM, and ends (unsubscribing as it goes).
//
// Usage: cpp_light_switch [--ip ADDR] [--udn UDN] [--toggles N]
//                         [--exit-after-events N] [--timeout S]
// Exit status: 0 done, 1 failed or timed out, 2 usage.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <korvane.hpp>

static const char kService[] = "urn:schemas-upnp-org:service:SwitchPower:1";

static int Fail(const char *what, const char *why) {
  std::fprintf(stderr, "light-switch: %s: %s\n", what, why);
  return 1;
}

int main(int argc, char **argv) {
  std::string ip = "127.0.0.1", udn;
  int toggles = 2, exitAfterEvents = 0, timeout = 60;
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i], value = i + 1 < argc ? argv[i + 1] : "";
    if (option == "--ip" && !value.empty())
      ip = value;
    else if (option == "--udn" && !value.empty())
      udn = value;
    else if (option == "--toggles" && !value.empty())
      toggles = std::atoi(value.c_str());
    else if (option == "--exit-after-events" && !value.empty())
      exitAfterEvents = std::atoi(value.c_str());
    else if (option == "--timeout" && !value.empty())
      timeout = std::atoi(value.c_str());
    else
      return std::fprintf(stderr,
                          "usage: %s [--ip ADDR] [--udn UDN] [--toggles N] "
                          "[--exit-after-events N] [--timeout S]\n",
                          argv[0]),
             2;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);

  korvane::StopSignals stop;
  auto library = korvane::Library::start(ip.c_str());
  if (!library) return Fail("start", library.message());
  auto cp = korvane::ControlPoint::start(*library);
  if (!cp) return Fail("register", cp.message());

  std::string location;  // the first light that answers (with the UDN asked for)
  while (location.empty()) {
    if (std::chrono::steady_clock::now() > deadline) return Fail("search", "no light answered");
    if (auto found = cp->search_wait(kService, 2))
      for (const auto &d : *found)
        if (location.empty() && (udn.empty() || d.udn == udn)) location = d.location;
  }
  auto description = cp->describe(location);
  if (!description) return Fail(location.c_str(), description.message());
  const korvane::ServiceInfo *power = description->find_service(kService);
  if (power == nullptr) return Fail(location.c_str(), "no SwitchPower service");
  std::printf("light-switch: found %s (%s) at %s\n", description->root.friendly_name.c_str(),
              power->udn.c_str(), location.c_str());
  if (auto scpd = cp->read_scpd(*power))
    for (const auto &action : scpd->actions)
      std::printf("light-switch: action %s\n", action.name.c_str());

  std::mutex mu;
  std::condition_variable arrived;
  int events = 0;
  auto subscription = cp->subscribe(*power, [&](const korvane::Event &e) {
    std::lock_guard<std::mutex> lock(mu);
    std::printf("light-switch: event %d Status=%s\n", e.seq, e.variables.text("Status").c_str());
    std::fflush(stdout);
    ++events;
    arrived.notify_all();
  });
  if (!subscription) return Fail("subscribe", subscription.message());

  for (int i = 0; i < toggles; ++i) {
    auto status = cp->call(*power, "GetStatus");
    if (!status) return Fail("GetStatus", status.message());
    const bool on = !*status->get<bool>("ResultStatus");
    if (auto set = cp->call(*power, "SetTarget", {{"newTargetValue", on}}); !set)
      return Fail("SetTarget", set.message());
    std::printf("light-switch: switched %s\n", on ? "on" : "off");
  }

  if (exitAfterEvents > 0) {
    std::unique_lock<std::mutex> lock(mu);
    if (!arrived.wait_until(lock, deadline, [&] { return events >= exitAfterEvents; }))
      return Fail("events", "too few arrived in time");
  } else {
    stop.wait();
  }
  std::printf("light-switch: done\n");
  return 0;
}
