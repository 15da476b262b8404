/*
 * Prepares a throwaway directory, runs the media server on it and polls it over loopback HTTP
 * until it answers. The constructor makes the directory, media files go in next, and Start writes
 * the configuration, launches the process and asks LocalHttpGet for the description again and
 * again. dir_ stays empty when the directory could not be made, which Start and the destructor
 * both check.
 */
#include "common/minidlna_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace korvane_test {
namespace {

// Appends the low bytes of value, least significant first, as the WAV header needs: 16000 (0x3e80)
// in 4 bytes becomes 80 3e 00 00.
void PutLe(std::string *out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

std::string LocalHttpGet(int port, const std::string &path) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
    const std::string request = "GET " + path +
                                " HTTP/1.1\r\nHOST: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < end) {
        pollfd p = {fd, POLLIN, 0};
        // Waiting in slices of 200 ms lets the loop look at its deadline again; a silent server
        // would otherwise hold recv for good.
        if (poll(&p, 1, 200) <= 0) continue;
        char chunk[4096];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        reply.append(chunk, static_cast<size_t>(n));
      }
    }
  }
  close(fd);
  return reply;
}

std::string MiniDlna::Missing() {
  if (access(kProgram, X_OK) != 0) return std::string(kProgram) + " is missing (minidlna)";
  return "";
}

std::string MiniDlna::SmallWav(int samples) {
  const uint32_t dataSize = static_cast<uint32_t>(samples) * 2;
  std::string wav = "RIFF";
  // The RIFF size leaves out the 8 bytes up to its own end: 4 for "WAVE", 24 for the format chunk
  // and 8 for the data chunk's head make 36. With 800 samples dataSize is 1600, the field 1636 and
  // the file 1644 bytes.
  PutLe(&wav, 36 + dataSize, 4);
  wav += "WAVEfmt ";
  PutLe(&wav, 16, 4);     // format chunk size
  PutLe(&wav, 1, 2);      // PCM
  PutLe(&wav, 1, 2);      // mono
  PutLe(&wav, 8000, 4);   // samples per second
  PutLe(&wav, 16000, 4);  // bytes per second
  PutLe(&wav, 2, 2);      // block alignment
  PutLe(&wav, 16, 2);     // bits per sample
  wav += "data";
  PutLe(&wav, dataSize, 4);
  wav.append(dataSize, '\0');
  return wav;
}

MiniDlna::MiniDlna() {
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char templ[] = "/tmp/korvane-minidlna-XXXXXX";
  if (mkdtemp(templ) == nullptr) {
    error_ = "mkdtemp failed";
    return;
  }
  dir_ = templ;
  media_ = dir_ + "/media";
  std::error_code ignored;
  for (const char *sub : {"/media", "/db", "/log"})
    std::filesystem::create_directory(dir_ + sub, ignored);
}

MiniDlna::~MiniDlna() {
  // The server goes first, so that it is not still writing into the directory being removed.
  if (process_.running()) Stop();
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

bool MiniDlna::WriteMediaFile(const std::string &name, const std::string &content) {
  const std::filesystem::path path = std::filesystem::path(media_) / name;
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  std::ofstream out(path, std::ios::binary);
  out << content;
  return static_cast<bool>(out);
}

std::string MiniDlna::descriptionUrl() const { return base() + "/rootDesc.xml"; }

std::string MiniDlna::base() const { return "http://127.0.0.1:" + std::to_string(kPort); }

bool MiniDlna::Start(const std::string &friendlyName) {
  if (dir_.empty()) return false;
  const std::string config = dir_ + "/minidlna.conf";
  {
    // The inner block closes the stream, and so flushes the configuration, before the server is
    // started to read it.
    std::ofstream out(config);
    out << "media_dir=" << media_ << "\n"
        << "network_interface=lo\n"
        << "port=" << kPort << "\n"
        << "db_dir=" << dir_ << "/db\n"
        << "log_dir=" << dir_ << "/log\n"
        << "friendly_name=" << friendlyName << "\n"
        << "inotify=no\n";
    if (!out) {
      error_ = "cannot write " + config;
      return false;
    }
  }
  // -d: foreground with the debug log, which goes to a file.
  if (!process_.Start({kProgram, "-f", config, "-d", "-P", dir_ + "/minidlna.pid"}, dir_,
                      dir_ + "/output.txt")) {
    error_ = process_.error();
    return false;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    // A refused connection gives an empty reply, which compares unequal and leads to another try.
    if (LocalHttpGet(kPort, "/rootDesc.xml").compare(0, 12, "HTTP/1.1 200") == 0) return true;
    // A result other than -1 is taken as the process having ended, so there is no point in using
    // up the 30 seconds.
    if (process_.Wait(0) != -1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  error_ = "minidlnad did not serve its description:\n" + output();
  return false;
}

bool MiniDlna::Stop() { return process_.Stop() != -1; }

std::string MiniDlna::output() const {
  std::ifstream in(dir_ + "/output.txt");
  std::stringstream text;
  text << in.rdbuf();
  return text.str() + process_.transcript();
}

}  // namespace korvane_test
