// Feeds arbitrary datagrams through SSDP parsing, checking and dispatch, as
// read from the multicast socket (first byte even) or from the request
// socket (first byte odd).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "ssdp/ssdp_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size >= SSDP_BUFFER_SIZE) return 0;
  SsdpDatagram *datagram = new SsdpDatagram;
  if (data[0] & 1)
    HttpParserInitResponse(&datagram->parser, HTTP_METHOD_MSEARCH);
  else
    HttpParserInitRequest(&datagram->parser);
  if (MemBufferAssign(&datagram->parser.msg.raw, data + 1, size - 1) != 0) {
    SsdpFreeDatagram(datagram);
    return 0;
  }
  memset(&datagram->source, 0, sizeof datagram->source);
  datagram->source.ss_family = AF_INET;
  SsdpHandleDatagram(datagram);  // frees the datagram
  return 0;
}
