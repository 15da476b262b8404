// Feeds arbitrary NT/ST/USN values to the SSDP target parsers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ssdp/ssdp_target.h"

// Copies the input into a terminated string, so parsing stops at its first NUL, and traps when a
// parsed field fills its buffer. The classification is only run, its result ignored.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string value(reinterpret_cast<const char *>(data), size);
  SsdpTarget target;
  SsdpParseTarget(value.c_str(), &target);
  if (strlen(target.udn) >= SSDP_TARGET_FIELD_SIZE ||
      strlen(target.deviceType) >= SSDP_TARGET_FIELD_SIZE ||
      strlen(target.serviceType) >= SSDP_TARGET_FIELD_SIZE)
    __builtin_trap();
  SsdpClassifyTarget(value.c_str());
  return 0;
}
