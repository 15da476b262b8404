// The version-matching rule of search answers on arbitrary requested and own
// type texts (split at the first NUL), and the IPv6 location test.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ssdp/ssdp_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  const size_t split = input.find('\0');
  const std::string requested = input.substr(0, split);
  const std::string own = split == std::string::npos ? requested : input.substr(split + 1);
  const int match = SsdpMatchType(requested.c_str(), own.c_str());
  if (match != SSDP_TYPE_NO_MATCH && match != SSDP_TYPE_SAME && match != SSDP_TYPE_OLDER)
    __builtin_trap();
  // A type always matches itself unless it carries no version.
  if (SsdpMatchType(requested.c_str(), requested.c_str()) == SSDP_TYPE_OLDER) __builtin_trap();
  SsdpIsGlobalIpv6Location(requested.c_str());
  return 0;
}
