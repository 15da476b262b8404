// subscription_id.cc - random UUIDs from getrandom(2).
#include "identifiers/subscription_id.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "upnp.h"

namespace {

// Fills buf with count random bytes from the kernel; false when it cannot.
// getrandom blocks only until the pool is first initialised, which happens
// early in boot; a kernel without it is served by /dev/urandom.
bool RandomBytes(unsigned char *buf, size_t count) {
  size_t got = 0;
  while (got < count) {
    const ssize_t n = getrandom(buf + got, count - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == ENOSYS) {
      break;
    } else {
      return false;
    }
  }
  if (got == count) return true;
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (got < count) {
    const ssize_t n = read(fd, buf + got, count - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (!(n < 0 && errno == EINTR)) {
      break;
    }
  }
  close(fd);
  return got == count;
}

}  // namespace

int UuidCreateRandom(Uuid *uuid) {
  unsigned char b[16];
  if (uuid == nullptr || !RandomBytes(b, sizeof b)) return 0;
  uuid->time_low = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                   static_cast<uint32_t>(b[2]) << 8 | b[3];
  uuid->time_mid = static_cast<uint16_t>(b[4] << 8 | b[5]);
  uuid->time_hi_and_version = static_cast<uint16_t>(((b[6] << 8 | b[7]) & 0x0FFF) | 0x4000);
  uuid->clock_seq_hi_and_reserved = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  uuid->clock_seq_low = b[9];
  std::memcpy(uuid->node, b + 10, sizeof uuid->node);
  std::memset(b, 0, sizeof b);
  return 1;
}

int SubscriptionIdCreate(char *sid, size_t size) {
  constexpr size_t kSidLength = 5 + kUuidTextLength;  // "uuid:" and the text
  if (sid == nullptr || size <= kSidLength) return UPNP_E_INVALID_PARAM;
  Uuid uuid;
  if (UuidCreateRandom(&uuid) != 1) {
    sid[0] = '\0';
    return UPNP_E_OUTOF_MEMORY;
  }
  std::memcpy(sid, "uuid:", 5);
  UuidToString(&uuid, sid + 5);
  return UPNP_E_SUCCESS;
}
