// ssdp_datagram_input.h - a datagram made as the mini server makes it for
// SSDP reception, from bytes a test or a fuzz target (fuzz/) chooses.
#ifndef KORVANE_TESTS_COMMON_SSDP_DATAGRAM_INPUT_H
#define KORVANE_TESTS_COMMON_SSDP_DATAGRAM_INPUT_H

#include <sys/socket.h>

#include <cstddef>
#include <new>

#include "ssdp/ssdp_server.h"

// A datagram holding text[0, length) as read from the request socket (reply
// true: an answer to a search) or from the SSDP socket, sent from source.
// SsdpHandleDatagram takes it over (and frees it); null when memory runs
// out.
inline SsdpDatagram *NewSsdpDatagram(const char *text, size_t length, bool reply,
                                     const sockaddr_storage &source) {
  auto *datagram = new (std::nothrow) SsdpDatagram;
  if (datagram == nullptr) return nullptr;
  if (reply)
    HttpParserInitResponse(&datagram->parser, HTTP_METHOD_MSEARCH);
  else
    HttpParserInitRequest(&datagram->parser);
  if (MemBufferAssign(&datagram->parser.msg.raw, text, length) != 0) {
    SsdpFreeDatagram(datagram);
    return nullptr;
  }
  datagram->source = source;
  return datagram;
}

#endif  // KORVANE_TESTS_COMMON_SSDP_DATAGRAM_INPUT_H
