// binary_light.cpp - the BinaryLight:1 of examples/binary-light, written on
// the C++ layer (korvane.hpp) and serving the same web directory.
//
// SetTarget switches the light; GetTarget, GetStatus, state variable queries,
// the initial event and the Status events are answered from the variables
// the SCPD declares.  Runs until SIGINT or SIGTERM.
//
// Usage: cpp_binary_light [--ip ADDR] [--port N] [--web DIR] [--max-age S]
#include <cstdio>
#include <cstdlib>
#include <string>

#include <korvane.hpp>

#ifndef BINARY_LIGHT_WEB_DIR
#define BINARY_LIGHT_WEB_DIR "web"
#endif

static int Fail(const char *what, const char *why) {
  std::fprintf(stderr, "binary-light: %s: %s\n", what, why);
  return 1;
}

int main(int argc, char **argv) {
  std::string ip = "127.0.0.1", web = BINARY_LIGHT_WEB_DIR;
  int port = 0, maxAge = 100;
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i], value = i + 1 < argc ? argv[i + 1] : "";
    if (option == "--ip" && !value.empty())
      ip = value;
    else if (option == "--port" && !value.empty())
      port = std::atoi(value.c_str());
    else if (option == "--web" && !value.empty())
      web = value;
    else if (option == "--max-age" && !value.empty())
      maxAge = std::atoi(value.c_str());
    else
      return std::fprintf(stderr, "usage: %s [--ip ADDR] [--port N] [--web DIR] [--max-age S]\n",
                          argv[0]),
             2;
  }

  korvane::StopSignals stop;  // before the library starts its threads
  auto library = korvane::Library::start(ip.c_str(), static_cast<unsigned short>(port));
  if (!library) return Fail("start", library.message());
  auto light = korvane::Device::load(web);
  if (!light) return Fail(web.c_str(), light.message());
  korvane::Service *power = light->service("urn:upnp-org:serviceId:SwitchPower");
  if (power == nullptr) return Fail(web.c_str(), "no SwitchPower service");

  // The argument is checked against the SCPD before this runs.
  (void)power->on_action("SetTarget", [power](korvane::Action &a) {
    const bool on = *a.arg<bool>("newTargetValue");
    std::printf("binary-light: SetTarget: the light is %s\n", on ? "on" : "off");
    std::fflush(stdout);
    (void)power->set({{"Target", on}, {"Status", on}});  // Status is evented
  });

  if (auto started = light->start(*library, maxAge); !started)
    return Fail("register", started.message());
  std::printf("binary-light: ready %s\n", light->description_url().c_str());
  std::fflush(stdout);
  std::printf("binary-light: signal %d: stopping\n", stop.wait());
  return 0;  // the light says byebye, then the library finishes
}
