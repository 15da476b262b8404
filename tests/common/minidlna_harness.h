// minidlna_harness.h - MiniDLNA (Debian's minidlnad) as a peer media server
// of a control point test.
//
// Each MiniDlna has a temporary directory of its own holding the media
// directory the test fills, the database and log directories, the
// configuration and the server's output.  Start runs minidlnad in the
// foreground in the test's (private) network namespace, on lo, port 8200,
// and returns once http://127.0.0.1:8200/rootDesc.xml answers.  Stop ends it
// by its process id (it says byebye); the destructor stops it and removes
// the directory.
#ifndef KORVANE_TESTS_COMMON_MINIDLNA_HARNESS_H
#define KORVANE_TESTS_COMMON_MINIDLNA_HARNESS_H

#include <string>

#include "common/child_process.h"

namespace korvane_test {

class MiniDlna {
 public:
  static constexpr char kProgram[] = "/usr/sbin/minidlnad";
  static constexpr char kDeviceType[] = "urn:schemas-upnp-org:device:MediaServer:1";
  static constexpr char kContentDirectory[] = "urn:schemas-upnp-org:service:ContentDirectory:1";
  static constexpr char kConnectionManager[] = "urn:schemas-upnp-org:service:ConnectionManager:1";
  static constexpr int kPort = 8200;

  // Why MiniDLNA cannot run here, or empty.
  static std::string Missing();
  // A valid 16-bit mono WAV file of the given number of samples at 8 kHz.
  static std::string SmallWav(int samples = 800);

  MiniDlna();
  ~MiniDlna();
  MiniDlna(const MiniDlna &) = delete;
  MiniDlna &operator=(const MiniDlna &) = delete;

  // Writes a file (name relative to the media directory) before Start.
  bool WriteMediaFile(const std::string &name, const std::string &content);

  // Starts the server and waits (up to 30 s) for its description to
  // answer.  False, with error() saying why, when it does not.
  bool Start(const std::string &friendlyName = "Korvane Test Media");
  // SIGTERM to its pid; true when it ended.
  bool Stop();

  std::string descriptionUrl() const;
  std::string base() const;  // "http://127.0.0.1:8200"
  const std::string &mediaDir() const { return media_; }
  const std::string &error() const { return error_; }
  // The server's own output (its debug log).
  std::string output() const;

 private:
  std::string dir_;
  std::string media_;
  std::string error_;
  ChildProcess process_;
};

// The status line and body of GET http://127.0.0.1:port/path, read until the
// server closes (or 10 s pass); empty when nothing answers.
std::string LocalHttpGet(int port, const std::string &path);

}  // namespace korvane_test

#endif  // KORVANE_TESTS_COMMON_MINIDLNA_HARNESS_H
