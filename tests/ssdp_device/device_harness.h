// device_harness.h - a registered root device made directly in the handle
// table from a parsed description, and UDP sockets that collect what the
// device sends.  Header-only; shared by the SSDP device tests.
#ifndef KORVANE_TESTS_SSDP_DEVICE_DEVICE_HARNESS_H
#define KORVANE_TESTS_SSDP_DEVICE_DEVICE_HARNESS_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/upnpapi.h"
#include "ydom.h"
#include "common/http_head.h"
#include "common/ssdp_group.h"

namespace korvane_test {

constexpr const char kRootUdn[] = "uuid:Root-AbC-1";
constexpr const char kEmbeddedUdn[] = "uuid:emb-1";
constexpr const char kRootType[] = "urn:schemas-upnp-org:device:MediaServer:2";
constexpr const char kEmbeddedType[] = "urn:schemas-upnp-org:device:Embedded:1";
constexpr const char kDescUrl[] = "http://127.0.0.1:49152/desc.xml";
constexpr const char kLegacyUrl[] = "http://127.0.0.1:49152/legacy.xml";
constexpr const char kNls[] = "11111111-2222-3333-4444-555555555555";

inline std::string ServiceXml(const std::string &type, const std::string &id) {
  return "<service><serviceType>" + type + "</serviceType><serviceId>" + id +
         "</serviceId><SCPDURL>/" + id + ".xml</SCPDURL><controlURL>/" + id +
         "/ctl</controlURL><eventSubURL>/" + id + "/evt</eventSubURL></service>";
}

// A root device with two services and one embedded device with two
// services.
inline std::string StandardDescription() {
  return std::string(
             "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
             "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
             "<deviceType>") +
         kRootType + "</deviceType><friendlyName>Test</friendlyName><UDN>" + kRootUdn +
         "</UDN><serviceList>" +
         ServiceXml("urn:schemas-upnp-org:service:ContentDirectory:1", "cds") +
         ServiceXml("urn:schemas-upnp-org:service:ConnectionManager:2", "cm") +
         "</serviceList><deviceList><device><deviceType>" + kEmbeddedType + "</deviceType><UDN>" +
         kEmbeddedUdn + "</UDN><serviceList>" +
         ServiceXml("urn:schemas-upnp-org:service:X:1", "x") +
         ServiceXml("urn:schemas-upnp-org:service:Y:1", "y") +
         "</serviceList></device></deviceList></device></root>";
}

// Puts a device handle for the description into slot 1 of HandleTable, as
// registration would, and removes it again.
class TestDevice {
 public:
  explicit TestDevice(const std::string &xml = StandardDescription(), int family = AF_INET) {
    HandleLock.Init();
    snprintf(NlsIdentifier, sizeof NlsIdentifier, "%s", kNls);
    snprintf(ServerIpAddress, sizeof ServerIpAddress, "%s", "127.0.0.1");
    info_ = static_cast<HandleInfo *>(calloc(1, sizeof(HandleInfo)));
    info_->HType = HTYPE_DEVICE;
    snprintf(info_->DescURL, sizeof info_->DescURL, "%s", kDescUrl);
    snprintf(info_->LegacyDescURL, sizeof info_->LegacyDescURL, "%s", kLegacyUrl);
    info_->AdvertMaxAge = 1800;
    info_->PowerState = -1;
    info_->SleepPeriod = -1;
    info_->RegistrationState = -1;
    info_->AddressFamily = family;
    info_->DescriptionDoc = ydomParseBuffer(xml.c_str());
    EXPECT_NE(nullptr, info_->DescriptionDoc);
    info_->DeviceNodes = ydomDocument_getElementsByTagName(info_->DescriptionDoc, "device");
    HandleTable[kHandle] = info_;
    if (family == AF_INET) Ipv4DeviceRegistered = 1;
    if (family == AF_INET6) Ipv6DeviceRegistered = 1;
  }
  ~TestDevice() {
    HandleTable[kHandle] = nullptr;
    Ipv4DeviceRegistered = 0;
    Ipv6DeviceRegistered = 0;
    ydomNodeList_free(info_->DeviceNodes);
    ydomDocument_free(info_->DescriptionDoc);
    free(info_);
    HandleLock.Destroy();
  }
  TestDevice(const TestDevice &) = delete;
  TestDevice &operator=(const TestDevice &) = delete;

  HandleInfo *info() { return info_; }
  static constexpr int kHandle = 1;

 private:
  HandleInfo *info_;
};

// One received SSDP message, split into its first line and its headers
// (names upper-cased).
struct Message {
  std::string text;
  std::string firstLine;
  std::map<std::string, std::string> headers;
  std::chrono::steady_clock::time_point when;

  std::string operator[](const std::string &name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string("<absent>") : it->second;
  }
};

inline Message ParseMessage(const std::string &text) {
  Message m;
  m.text = text;
  korvane_test::HttpHead head = korvane_test::ParseHttpHead(text);
  m.firstLine = std::move(head.firstLine);
  m.headers = std::move(head.headers);
  return m;
}

// A UDP socket on 127.0.0.1, optionally bound to port 1900 and joined to the
// SSDP group on loopback.
class UdpCollector {
 public:
  explicit UdpCollector(bool ssdpGroup) {
    if (ssdpGroup) {
      fd_ = OpenSsdpGroupSocket();
      EXPECT_GE(fd_, 0) << "the SSDP group socket: " << strerror(errno);
    } else {
      fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      EXPECT_GE(fd_, 0);
      struct sockaddr_in addr;
      memset(&addr, 0, sizeof addr);
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      EXPECT_EQ(0, bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr)) << strerror(errno);
    }
    socklen_t len = sizeof address_;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&address_), &len);
    if (ssdpGroup)
      reinterpret_cast<sockaddr_in *>(&address_)->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~UdpCollector() {
    if (fd_ >= 0) close(fd_);
  }
  UdpCollector(const UdpCollector &) = delete;
  UdpCollector &operator=(const UdpCollector &) = delete;

  int fd() const { return fd_; }
  // 127.0.0.1 and the bound port.
  const sockaddr_storage &address() const { return address_; }

  // Sends text from this socket to 127.0.0.1:port.
  bool SendTo(const std::string &text, const sockaddr_storage &to) const {
    return sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr *>(&to),
                  sizeof(sockaddr_in)) == static_cast<ssize_t>(text.size());
  }

  // Receives until count messages arrived or the generous bound passes.
  std::vector<Message> Collect(size_t count, int seconds = 30) {
    std::vector<Message> out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (out.size() < count && std::chrono::steady_clock::now() < end) {
      std::string text;
      if (!ReceiveOne(&text, 100)) continue;
      out.push_back(ParseMessage(text));
    }
    return out;
  }

  // Sends a marker to itself and returns everything received before it.
  // Everything the device sent before the call has been queued on this
  // socket by then (loopback delivers in order).
  std::vector<Message> DrainWithMarker() {
    const std::string marker = "KORVANE-TEST-MARKER";
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sendto(s, marker.data(), marker.size(), 0, reinterpret_cast<const sockaddr *>(&address_),
           sizeof(sockaddr_in));
    close(s);
    std::vector<Message> out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      std::string text;
      if (!ReceiveOne(&text, 100)) continue;
      if (text == marker) break;
      out.push_back(ParseMessage(text));
    }
    return out;
  }

 private:
  bool ReceiveOne(std::string *text, int timeoutMs) {
    struct pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buf[4096];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n < 0) return false;
    text->assign(buf, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  sockaddr_storage address_{};
};

// Starts the send pool (two to twelve workers) and the timer on it, which
// the reply and advertisement jobs run on; StopSendPoolAndTimer undoes it.
inline void StartSendPoolAndTimer() {
  ThreadPoolAttr attr;
  ThreadPoolAttrInit(&attr);
  attr.maxWorkers = 12;
  attr.minWorkers = 2;
  ASSERT_EQ(0, ThreadPoolCreate(&SendThreadPool, &attr));
  ASSERT_EQ(0, TimerThreadStart(&SdkTimerThread, &SendThreadPool));
}

inline void StopSendPoolAndTimer() {
  TimerThreadStop(&SdkTimerThread);
  ThreadPoolDestroy(&SendThreadPool);
}

// Ids the SDK timer has handed out so far: a search that is answered
// schedules exactly one job, one that is ignored none.
inline int TimerIdsUsed() {
  MutexGuard lock(&SdkTimerThread.mutex);
  return SdkTimerThread.nextEventId;
}

}  // namespace korvane_test

#endif  // KORVANE_TESTS_SSDP_DEVICE_DEVICE_HARNESS_H
