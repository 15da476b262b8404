// Fuzz target: a response read off a socket, either whole (http_RecvMessage)
// or streamed through the GET client (head, then body pieces of sizes taken
// from the input), checking that the streamed body never exceeds what the
// peer sent and that every byte handed out came from the input.
//
// Input layout: byte 0 selects the reader (even: streamed, odd: whole) and
// the piece size (1 + byte 0 / 2), then the bytes the peer sends before it
// closes the connection.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "genlib/net/http/http_client.h"
#include "genlib/net/http/httpreadwrite.h"
#include "genlib/net/uri/uri.h"
#include "upnp.h"

namespace {

int NoLookups(const char *, struct sockaddr_storage *) { return 1; }

// A connection whose peer has sent data and closed.
bool Feed(const uint8_t *data, size_t size, int *ours) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
  int buf = 1 << 20;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = send(fds[1], data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  close(fds[1]);
  *ours = fds[0];
  return sent == size;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  UriSetHostResolver(NoLookups);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  const bool streamed = (data[0] & 1) == 0;
  const size_t piece = 1 + data[0] / 2;
  int sock = -1;
  if (!Feed(data + 1, size - 1, &sock)) {
    if (sock >= 0) close(sock);
    return 0;
  }
  int budget = 5;
  if (!streamed) {
    SocketInfo info;
    SocketInfoInit(&info, sock);
    HttpParser parser;
    int code = 0;
    if (http_RecvMessage(&info, &parser, HTTP_METHOD_GET, &budget, &code) == UPNP_E_SUCCESS &&
        parser.msg.entity.length > size) {
      abort();
    }
    HttpMessageDestroy(&parser.msg);
    SocketInfoClose(&info, SHUT_RDWR);
    return 0;
  }
  HttpGetHandle *h = new HttpGetHandle;
  memset(&h->response, 0, sizeof h->response);
  HttpParserInitResponse(&h->response, HTTP_METHOD_GET);
  SocketInfoInit(&h->connection, sock);
  h->cancel.store(0);
  int code = 0;
  if (HttpReadResponseHead(&h->connection, &h->response, &budget, &code) == PS_OK) {
    ParseStatus st = HttpParserDetermineEntity(&h->response);
    if (st == PS_CONTINUE || st == PS_COMPLETE) {
      std::string body;
      char *buf = static_cast<char *>(malloc(piece));
      for (int guard = 0; guard < 100000; ++guard) {
        size_t n = piece;
        if (HttpReadGet(h, buf, &n, 5) != UPNP_E_SUCCESS || n == 0) break;
        if (n > piece) abort();
        body.append(buf, n);
        if (body.size() > size) abort();
      }
      free(buf);
    }
  }
  HttpCloseGet(h);
  return 0;
}
