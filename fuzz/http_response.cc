// Fuzz target: the response parser fed in pieces whose sizes come from the
// input itself; the pieced parse must give the same result as the parse of
// the whole buffer.
//
// Input layout: byte 0 selects the request method answered, byte 1 the
// number n of piece sizes (0..15) that follow, then the message.
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "parser_outcome.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  UriSetHostResolver(FuzzResolver);
  // The debug log writes to standard output before it is opened; libFuzzer
  // reports on standard error.
  if (!freopen("/dev/null", "w", stdout)) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  static const int kMethods[] = {HTTP_METHOD_GET,         HTTP_METHOD_POST,    HTTP_METHOD_HEAD,
                                 HTTP_METHOD_SUBSCRIBE,   HTTP_METHOD_NOTIFY,  HTTP_METHOD_MSEARCH,
                                 HTTP_METHOD_UNSUBSCRIBE, HTTP_METHOD_SOAPPOST};
  const int method = kMethods[data[0] % (sizeof kMethods / sizeof kMethods[0])];
  size_t nsizes = data[1] % 16;
  if (2 + nsizes > size) nsizes = size - 2;
  const std::vector<size_t> sizes(data + 2, data + 2 + nsizes);
  const char *msg = reinterpret_cast<const char *>(data + 2 + nsizes);
  const size_t msg_size = size - 2 - nsizes;

  const ParseOutcome whole = ParseInPieces(msg, msg_size, false, method, {});
  if (!whole.consistent) abort();
  if (ParseInPieces(msg, msg_size, false, method, sizes) != whole) abort();
  // Byte by byte costs the square of the length: short messages only.
  if (msg_size <= 512 && ParseInPieces(msg, msg_size, false, method, {1}) != whole) abort();
  return 0;
}
