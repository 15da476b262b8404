// check_ssdp.h - the ssdp rules: M-SEARCH probes for every target of the
// device (sent from sockets of the checker's own, answers read as they came)
// and the alive advertisements heard while the check runs.
#ifndef KORVANE_CLI_CHECK_SSDP_H
#define KORVANE_CLI_CHECK_SSDP_H

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "check_context.h"
#include "check_http.h"

namespace korvane_cli {
namespace check {

struct SsdpMessage {
  std::string first_line;
  HeaderList headers;
  std::string source;
  std::chrono::steady_clock::time_point at;
  std::string Header(const std::string &name) const;
  bool HasHeader(const std::string &name) const;
};

// Parses an SSDP datagram (an HTTP head over UDP).
bool ParseSsdp(const std::string &datagram, SsdpMessage *message);

// Listens on 239.255.255.250:1900 (joined on the checker's address) from
// Start() until destruction, keeping every NOTIFY.
class AliveListener {
 public:
  AliveListener() = default;
  ~AliveListener();
  AliveListener(const AliveListener &) = delete;
  AliveListener &operator=(const AliveListener &) = delete;

  // Empty, or why the port cannot be listened on.
  std::string Start(const std::string &localIp);
  void Stop();
  // The ssdp.alive-* rules over what was heard from the device.
  void Evaluate(CheckContext &ctx, const std::string &searchedLocation);

 private:
  void Run();

  int fd_ = -1;
  std::string error_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<SsdpMessage> heard_;
  std::chrono::steady_clock::time_point started_;
};

// The searches; returns the LOCATION the answers gave (empty when none).
std::string RunSearches(CheckContext &ctx);

// The targets the device must advertise: upnp:rootdevice, each UDN, each
// device type and each service type, with the USN of each.
struct Advertised {
  std::string nt;
  std::string usn;
};
std::vector<Advertised> ExpectedTargets(const DeviceModel &model);
// Empty when usn is the right USN for st, else what is wrong.
std::string UsnProblem(const DeviceModel &model, const std::string &st, const std::string &usn);
// Empty when server has the form "OS/version UPnP/1.0 product/version".
std::string ServerProblem(const std::string &server);

}  // namespace check
}  // namespace korvane_cli

#endif  // KORVANE_CLI_CHECK_SSDP_H
