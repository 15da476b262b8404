// http_fetch.cc - bounded, time-limited downloads.
#include "http_fetch.h"

#include <upnp.h>

#include <chrono>

#include "errors.h"
#include "waiter.h"

namespace korvane_cli {
namespace {

// Whole seconds left before deadline, at least 1.
int SecondsLeft(Clock::time_point deadline) {
  // The cast drops the fraction, so 2.7 s left becomes 2 and then 3. Under one second, or past the
  // deadline, the result is 1, so a read never gets a zero or negative time.
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now());
  return left.count() < 1 ? 1 : static_cast<int>(left.count()) + 1;
}

// Closes the download on each way out of FetchText, the throws included.
struct GetHandle {
  void *handle = nullptr;
  ~GetHandle() {
    if (handle != nullptr) UpnpCloseHttpGet(handle);
  }
};

}  // namespace

std::string FetchText(const std::string &url, int timeoutSeconds) {
  const StopSignalsEndProcess interruptible;
  const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  GetHandle get;
  char *contentType = nullptr;
  int contentLength = 0;
  int status = 0;
  int rc = UpnpOpenHttpGet(url.c_str(), &get.handle, &contentType, &contentLength, &status,
                           timeoutSeconds);
  if (rc != UPNP_E_SUCCESS) {
    // Cleared so that the destructor does not call UpnpCloseHttpGet after a failed open.
    get.handle = nullptr;
    throw LibraryError("cannot read " + url, rc);
  }
  if (status != 200)
    throw DeviceError("bad-response",
                      "cannot read " + url + ": HTTP status " + std::to_string(status));
  // Refuses an announced length early; a length of zero or less passes, and the check in the loop
  // bounds what really arrives.
  if (contentLength > 0 && static_cast<size_t>(contentLength) > kMaxDocumentSize)
    throw DeviceError("bad-response",
                      url + " is too large (" + std::to_string(contentLength) + " bytes)");
  std::string body;
  char buffer[16384];
  while (true) {
    // Tested before each read, because a sender of many small pieces could otherwise stretch the
    // download past the total time.
    if (Clock::now() >= deadline)
      throw DeviceError("timeout", "reading " + url + " took longer than " +
                                       std::to_string(timeoutSeconds) + " s");
    // Goes in as the buffer's capacity and comes back as the bytes read, so it must be set again
    // each turn.
    size_t size = sizeof buffer;
    rc = UpnpReadHttpGet(get.handle, buffer, &size, SecondsLeft(deadline));
    if (rc != UPNP_E_SUCCESS) throw LibraryError("cannot read " + url, rc);
    if (size == 0) break;
    body.append(buffer, size);
    if (body.size() > kMaxDocumentSize)
      throw DeviceError("bad-response",
                        url + " is larger than " + std::to_string(kMaxDocumentSize) + " bytes");
  }
  return body;
}

XmlDocument FetchXml(const std::string &url, int timeoutSeconds) {
  const std::string body = FetchText(url, timeoutSeconds);
  XmlDocument doc = ParseXml(body);
  if (!doc) throw DeviceError("bad-response", url + " is not a well-formed XML document");
  return doc;
}

}  // namespace korvane_cli
