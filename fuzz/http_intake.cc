// Fuzz target: a request as the mini server's loop receives it, in pieces
// of sizes the input chooses, with the bounds of the intake; a complete
// request then goes through the HOST check the loop applies.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "genlib/miniserver/miniserver_intake.h"
#include "genlib/net/http/http_receive.h"
#include "genlib/net/http/httpparser.h"
#include "parser_outcome.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  UriSetHostResolver(FuzzResolver);
  if (!freopen("/dev/null", "w", stdout)) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the piece size (1 to 256 bytes).
  const size_t piece = static_cast<size_t>(data[0]) + 1;
  ++data;
  --size;
  HttpParser parser;
  HttpParserInitRequest(&parser);
  HttpReceiveState state = {0, 0, 400};
  HttpReceiveProgress progress = HTTP_RECEIVE_MORE;
  for (size_t at = 0; at < size && progress == HTTP_RECEIVE_MORE; at += piece) {
    const size_t n = size - at < piece ? size - at : piece;
    progress = HttpReceiveFeed(&parser, &state, reinterpret_cast<const char *>(data + at), n);
  }
  if (progress == HTTP_RECEIVE_MORE) progress = HttpReceivePeerClosed(&parser, &state);
  if (progress == HTTP_RECEIVE_FAILED && (state.http_error < 400 || state.http_error > 599))
    abort();
  if (progress == HTTP_RECEIVE_DONE) {
    struct in_addr server;
    inet_pton(AF_INET, "192.168.1.5", &server);
    const bool allowed = MiniServerHostAllowed(&parser.msg, server);
    // Without a HOST header every request is allowed.
    if (!allowed && HttpFindHeader(&parser.msg, HEADER_HOST, nullptr) == nullptr) abort();
  }
  HttpMessageDestroy(&parser.msg);
  return 0;
}
