// Feeds arbitrary datagrams through SSDP parsing, checking and dispatch, as
// read from the multicast socket (first byte even) or from the request
// socket (first byte odd).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "common/ssdp_datagram_input.h"
#include "ssdp/ssdp_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size >= SSDP_BUFFER_SIZE) return 0;
  sockaddr_storage source{};
  source.ss_family = AF_INET;
  SsdpDatagram *datagram =
      NewSsdpDatagram(reinterpret_cast<const char *>(data + 1), size - 1, data[0] & 1, source);
  if (datagram == nullptr) return 0;
  SsdpHandleDatagram(datagram);  // frees the datagram
  return 0;
}
