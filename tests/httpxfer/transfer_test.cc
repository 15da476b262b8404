// Tests of HttpWriteMessage, http_RecvMessage, HttpExchangeRequest,
// HttpDownloadUrl and HttpSendStatusResponse against peers on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "genlib/net/http/http_limits.h"
#include "genlib/net/http/httpreadwrite.h"
#include "genlib/net/http/virtual_file_io.h"
#include "httpxfer/loopback_peer.h"
#include "upnp.h"

// Drives the HTTP layer over real sockets and compares exact wire bytes, result codes and parsed
// entities. Sending tests go through CaptureWrite, which collects the output on a second thread,
// while receiving tests go through Receive, which queues the peer's bytes first and then parses
// them. Downloads and exchanges talk to a LoopbackServer whose handler plays the remote side. The
// limit declared here and the virtual file callbacks are process-wide, so a test that changes
// either one resets it before it ends, or later tests would run under the wrong settings.
extern size_t MaxContentLength;

namespace {

using korvane_test::LoopbackServer;
using korvane_test::ReadToClose;
using korvane_test::ReadUntil;
using korvane_test::SendAll;
using korvane_test::TcpPair;

// The file is created in the working directory and stays there after the test, so each caller uses
// a name of its own. Binary mode keeps the bytes exact, which the wire comparisons depend on.
std::string WriteTempFile(const std::string &name, const std::string &content) {
  std::string path = "./" + name;
  FILE *f = fopen(path.c_str(), "wb");
  fwrite(content.data(), 1, content.size(), f);
  fclose(f);
  return path;
}

// Sends with HttpWriteMessage on one end of a pair and collects what the
// other end receives.
struct WriteResult {
  int rc;
  std::string wire;
};

// The write callable gets the socket and a budget of 10, and its return value becomes rc.
template <typename Fn>
WriteResult CaptureWrite(Fn write) {
  TcpPair pair;
  std::string wire;
  // The reader must run while the write is in progress: a body of megabytes exceeds what the
  // socket buffers hold, and the writer would block with nobody draining the other end.
  std::thread reader([&] { wire = ReadToClose(pair.theirs); });
  SocketInfo info;
  SocketInfoInit(&info, pair.ours);
  int budget = 10;
  int rc = write(&info, &budget);
  // Shutting down the sending side gives the reader its end of stream. Without it ReadToClose
  // would keep waiting and the join below would hang. The join must also come before wire is used,
  // since the reader assigns it.
  shutdown(pair.ours, SHUT_WR);
  reader.join();
  return {rc, wire};
}

TEST(WriteMessage, BuffersThenFiles) {
  std::string path = WriteTempFile("five.txt", "hello");
  struct Case {
    const char *name;
    SendPlan plan;
    int rc;
    std::string wire;
  };
  SendPlan chunked_all{};
  chunked_all.is_chunked = 1;
  // A size of -1 means up to the end of the file, so all five bytes go out as one chunk, followed
  // by the zero chunk that ends the body.
  chunked_all.read_send_size = -1;
  SendPlan exact{};
  exact.read_send_size = 5;
  SendPlan too_long{};
  // Ten bytes are planned but the file has five. Those five still reach the wire, and the
  // shortfall is reported only through the result code.
  too_long.read_send_size = 10;
  SendPlan range{};
  range.is_range = 1;
  // Offset 1 and size 3 select bytes 1 to 3 of "hello", which is "ell".
  range.range_offset = 1;
  range.read_send_size = 3;
  SendPlan chunked_part{};
  chunked_part.is_chunked = 1;
  chunked_part.read_send_size = 2;
  SendPlan nothing{};
  nothing.is_chunked = 1;
  // With nothing to send, the output is the terminating zero chunk alone; an empty data chunk
  // before it would end the body twice.
  nothing.read_send_size = 0;
  Case cases[] = {
      {"chunked to end of file", chunked_all, UPNP_E_SUCCESS, "HEAD5\r\nhello\r\n0\r\n\r\n"},
      {"exact length", exact, UPNP_E_SUCCESS, "HEADhello"},
      {"file shorter than planned", too_long, UPNP_E_FILE_READ_ERROR, "HEADhello"},
      {"range", range, UPNP_E_SUCCESS, "HEADell"},
      {"chunked part ends with last chunk", chunked_part, UPNP_E_SUCCESS,
       "HEAD2\r\nhe\r\n0\r\n\r\n"},
      {"chunked empty plan", nothing, UPNP_E_SUCCESS, "HEAD0\r\n\r\n"},
  };
  for (Case &c : cases) {
    WriteResult r = CaptureWrite([&](SocketInfo *info, int *budget) {
      // The length is cast because an argument matched to a format letter is not converted from
      // int to size_t on the way.
      return HttpWriteMessage(info, budget, "bIf", "HEAD", static_cast<size_t>(4), &c.plan,
                              path.c_str());
    });
    EXPECT_EQ(r.rc, c.rc) << c.name;
    EXPECT_EQ(r.wire, c.wire) << c.name;
  }
}

TEST(WriteMessage, FileErrorsAndMissingPlan) {
  SendPlan plan{};
  plan.read_send_size = -1;
  WriteResult missing = CaptureWrite([&](SocketInfo *info, int *budget) {
    return HttpWriteMessage(info, budget, "If", &plan, "./no-such-file");
  });
  EXPECT_EQ(missing.rc, UPNP_E_FILE_READ_ERROR);
  EXPECT_EQ(missing.wire, "");

  std::string path = WriteTempFile("three.txt", "abc");
  WriteResult no_plan = CaptureWrite([&](SocketInfo *info, int *budget) {
    return HttpWriteMessage(info, budget, "fb", path.c_str(), "after", static_cast<size_t>(5));
  });
  EXPECT_EQ(no_plan.rc, UPNP_E_SUCCESS);
  EXPECT_EQ(no_plan.wire, "");  // nothing for f, and nothing after it
}

TEST(WriteMessage, AClosedPeerEndsTheTransferWithoutAnError) {
  // Three buffers' worth of data forces several writes after the peer has gone. A small file could
  // disappear into the socket buffer without the closed connection being noticed.
  std::string path = WriteTempFile("peer-gone.bin", std::string(3 * kHttpFileBufferSize, 'q'));
  SendPlan plan{};
  plan.read_send_size = -1;
  plan.is_chunked = 1;
  TcpPair pair;
  // The peer is closed before the first byte is written, so there is nothing to collect and
  // CaptureWrite is not used.
  pair.CloseTheirs();
  SocketInfo info;
  SocketInfoInit(&info, pair.ours);
  int budget = 5;
  EXPECT_EQ(
      HttpWriteMessage(&info, &budget, "bIf", "HEAD", static_cast<size_t>(4), &plan, path.c_str()),
      UPNP_E_SUCCESS);
}

TEST(WriteMessage, LargeChunkedFileGoesOutInMebibytePieces) {
  std::string content;
  content.reserve(2 * kHttpFileBufferSize + 7);
  // The 26-letter pattern does not line up with the pieces: 1048576 % 26 is 22, so the second
  // piece starts with 'w' and not 'a'. A repeated or swapped piece therefore changes the wire.
  for (size_t i = 0; i < 2 * kHttpFileBufferSize + 7; ++i)
    content.push_back(static_cast<char>('a' + i % 26));
  std::string path = WriteTempFile("big.bin", content);
  SendPlan plan{};
  plan.is_chunked = 1;
  plan.read_send_size = -1;
  WriteResult r = CaptureWrite([&](SocketInfo *info, int *budget) {
    return HttpWriteMessage(info, budget, "If", &plan, path.c_str());
  });
  ASSERT_EQ(r.rc, UPNP_E_SUCCESS);
  // Chunk sizes are hexadecimal: 100000 is 1048576 bytes, one full buffer. The file has two of
  // those and 7 bytes more, giving three data chunks and the zero chunk.
  std::string expected = "100000\r\n" + content.substr(0, kHttpFileBufferSize) + "\r\n" +
                         "100000\r\n" + content.substr(kHttpFileBufferSize, kHttpFileBufferSize) +
                         "\r\n" + "7\r\n" + content.substr(2 * kHttpFileBufferSize) +
                         "\r\n0\r\n\r\n";
  // EXPECT_TRUE on the comparison keeps a failure from printing two strings of over two megabytes;
  // the size is enough of a hint.
  EXPECT_TRUE(r.wire == expected) << "wire of " << r.wire.size() << " bytes";
}

// An in-memory virtual file family.
struct MemFile {
  std::string data;
  size_t pos = 0;
};
// Each open copies this text into its own MemFile, so it has to be set before the write starts.
std::string g_virtual_content;
// Counts over the whole test and is not reset between the writes, so the expected values below are
// running totals.
int g_virtual_closes = 0;

// A null return is how the callback refuses a file. On success the handle is a heap object that
// VClose must delete, so a missing close is also a leak.
void *VOpen(const char *name, int mode) {
  if (strcmp(name, "/virtual/ok") != 0 || mode != kVirtualFileRead) return nullptr;
  return new MemFile{g_virtual_content, 0};
}
// Copies at most what remains after pos and returns that count, so a read at the end of the data
// returns 0.
int VRead(void *h, char *buf, size_t n) {
  MemFile *f = static_cast<MemFile *>(h);
  size_t k = std::min(n, f->data.size() - f->pos);
  memcpy(buf, f->data.data() + f->pos, k);
  f->pos += k;
  return static_cast<int>(k);
}
// Only seeks relative to the current position are accepted. On a freshly opened file pos is 0, so
// the offset equals the absolute position: with ten bytes, 4 succeeds and 50 returns -1.
int VSeek(void *h, int64_t off, int origin) {
  MemFile *f = static_cast<MemFile *>(h);
  if (origin != SEEK_CUR || f->pos + off > f->data.size()) return -1;
  f->pos += off;
  return 0;
}
int VClose(void *h) {
  ++g_virtual_closes;
  delete static_cast<MemFile *>(h);
  return 0;
}

TEST(WriteMessage, VirtualFilesUseTheCallbacks) {
  VirtualFileIo io{VOpen, VRead, VSeek, VClose};
  HttpSetVirtualFileIo(&io);
  g_virtual_content = "0123456789";
  SendPlan plan{};
  plan.is_virtual_file = 1;
  plan.is_range = 1;
  plan.range_offset = 4;
  // Starting at offset 4 and running to the end leaves six of the ten bytes, hence the chunk size
  // 6 and the text 456789.
  plan.read_send_size = -1;
  plan.is_chunked = 1;
  WriteResult r = CaptureWrite([&](SocketInfo *info, int *budget) {
    return HttpWriteMessage(info, budget, "If", &plan, "/virtual/ok");
  });
  EXPECT_EQ(r.rc, UPNP_E_SUCCESS);
  EXPECT_EQ(r.wire, "6\r\n456789\r\n0\r\n\r\n");
  EXPECT_EQ(g_virtual_closes, 1);

  // A refused open yields no handle, so VClose must not run. The total of 2 checked further down
  // counts only the successful write and the failed seek.
  WriteResult refused = CaptureWrite([&](SocketInfo *info, int *budget) {
    return HttpWriteMessage(info, budget, "If", &plan, "/virtual/missing");
  });
  EXPECT_EQ(refused.rc, UPNP_E_FILE_READ_ERROR);
  plan.range_offset = 50;  // seek fails: the file is still closed
  WriteResult bad_seek = CaptureWrite([&](SocketInfo *info, int *budget) {
    return HttpWriteMessage(info, budget, "If", &plan, "/virtual/ok");
  });
  EXPECT_EQ(bad_seek.rc, UPNP_E_FILE_READ_ERROR);
  EXPECT_EQ(g_virtual_closes, 2);
  // Unregisters the callbacks, since io is a local variable and the registration would otherwise
  // outlast this test.
  HttpSetVirtualFileIo(nullptr);
}

TEST(StatusResponse, HtmlBodyWithServerLine) {
  std::string product;
  {
    char p[kHttpLineSize];
    // The product text carries its own line ending, which is why the expected head continues with
    // CONNECTION directly after it.
    HttpProductString(p, sizeof p);
    product = p;
  }
  WriteResult r = CaptureWrite(
      [&](SocketInfo *info, int *) { return HttpSendStatusResponse(info, 404, 1, 1); });
  EXPECT_EQ(r.rc, UPNP_E_SUCCESS);
  // The content length of 48 is 16 bytes of opening tags, 13 of "404 Not Found" and 19 of closing
  // tags.
  EXPECT_EQ(r.wire, "HTTP/1.1 404 Not Found\r\nSERVER: " + product +
                        "CONNECTION: close\r\nCONTENT-LENGTH: 48\r\nAccept-Ranges: bytes\r\n"
                        "CONTENT-TYPE: text/html\r\n\r\n"
                        "<html><body><h1>404 Not Found</h1></body></html>");
  // The last two arguments are the major and minor HTTP version. For 1.0 the status line changes
  // and the CONNECTION header is left out.
  WriteResult old = CaptureWrite(
      [&](SocketInfo *info, int *) { return HttpSendStatusResponse(info, 500, 1, 0); });
  EXPECT_EQ(old.wire.rfind("HTTP/1.0 500 Internal Server Error\r\nSERVER: ", 0), 0u) << old.wire;
  EXPECT_EQ(old.wire.find("CONNECTION"), std::string::npos);
}

// Feeds a peer's bytes (then closes or keeps the connection open) and
// receives them as the response to a GET.
struct RecvResult {
  int rc;
  int code;
  std::string entity;
  int status;
};

// Everything happens on one thread, so the bytes must fit in the socket buffers; a larger input
// would block in SendAll before the receiver starts. Closing the peer afterwards does not discard
// queued bytes: the receiver reads them first and then sees the end.
RecvResult Receive(const std::string &bytes, bool close_after, int budget = 10,
                   int method = HTTP_METHOD_GET) {
  TcpPair pair;
  SendAll(pair.theirs, bytes);
  if (close_after) pair.CloseTheirs();
  SocketInfo info;
  SocketInfoInit(&info, pair.ours);
  HttpParser parser;
  // -1 is no HTTP status, so a test can tell that the receiver left the code alone.
  int code = -1;
  int rc = http_RecvMessage(&info, &parser, method, &budget, &code);
  RecvResult r{rc, code, std::string(), parser.msg.status_code};
  // The entity is copied out before HttpMessageDestroy releases the message. After a failure it
  // stays empty, whatever part of the body had arrived.
  if (rc == UPNP_E_SUCCESS && parser.msg.entity.buf != nullptr) {
    r.entity.assign(parser.msg.entity.buf, parser.msg.entity.length);
  }
  HttpMessageDestroy(&parser.msg);
  return r;
}

TEST(RecvMessage, BodyFramings) {
  // Rows that keep the connection open prove that the receiver finds the end, or the fault, from
  // the bytes alone; waiting for a close would run into the budget. The chunked row also carries
  // an extension, ";x=y", which must not reach the entity. The overflowing size has more hex
  // digits than the sixteen that fit in 64 bits.
  struct Case {
    const char *name;
    std::string bytes;
    bool close_after;
    int rc;
    int code;  // -1: not written
    std::string entity;
  } cases[] = {
      {"content length", "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 5\r\n\r\nhello", false, UPNP_E_SUCCESS,
       -1, "hello"},
      {"content length split over reads", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", true,
       UPNP_E_SUCCESS, -1, "abc"},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
       "chunked\r\n\r\n5\r\nhello\r\n3;x=y\r\nabc\r\n0\r\n\r\n",
       false, UPNP_E_SUCCESS, -1, "helloabc"},
      {"until close", "HTTP/1.0 200 OK\r\n\r\nall of it", true, UPNP_E_SUCCESS, -1, "all of it"},
      {"truncated length body", "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 50\r\n\r\nshort", true,
       UPNP_E_BAD_HTTPMSG, 400, ""},
      {"closed in the head", "HTTP/1.1 200 OK\r\nCONT", true, UPNP_E_BAD_HTTPMSG, 400, ""},
      {"truncated chunked body", "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: chunked\r\n\r\n5\r\nhel",
       true, UPNP_E_BAD_HTTPMSG, 400, ""},
      {"malformed status line", "HTTP/1.1 abc\r\n\r\n", true, UPNP_E_BAD_HTTPMSG, 400, ""},
      {"malformed content length", "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 12x\r\n\r\nhello", false,
       UPNP_E_BAD_HTTPMSG, 400, ""},
      {"overflowing chunk size",
       "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: chunked\r\n\r\nfffffffffffffffffffff\r\nab", false,
       UPNP_E_BAD_HTTPMSG, 400, ""},
  };
  for (Case &c : cases) {
    RecvResult r = Receive(c.bytes, c.close_after);
    EXPECT_EQ(r.rc, c.rc) << c.name;
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.entity, c.entity) << c.name;
  }
}

TEST(RecvMessage, ContentLengthLimit) {
  const size_t saved = MaxContentLength;
  // The rows sit on both sides of this limit: 16001 is refused and 16000 passes. A chunked body
  // has no total in its head, so its size counts instead: 4e21 is hexadecimal for 20001.
  MaxContentLength = 16000;
  std::string body(16001, 'x');
  struct Case {
    const char *name;
    std::string bytes;
    bool close_after;
    int rc;
    int code;
  } cases[] = {
      {"length above the limit, body sent",
       "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 16001\r\n\r\n" + body, true, UPNP_E_OUTOF_BOUNDS, 413},
      // The peer announces a huge body and sends nothing more: refused at once.
      {"length above the limit, body withheld",
       "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 99999999\r\n\r\n", false, UPNP_E_OUTOF_BOUNDS, 413},
      {"length at the limit", "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 16000\r\n\r\n" + body.substr(1),
       true, UPNP_E_SUCCESS, -1},
      {"chunked above the limit",
       "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: chunked\r\n\r\n4e21\r\n" + std::string(20001, 'y') +
           "\r\n0\r\n\r\n",
       true, UPNP_E_OUTOF_BOUNDS, 413},
      {"until close above the limit", "HTTP/1.0 200 OK\r\n\r\n" + std::string(30000, 'z'), true,
       UPNP_E_OUTOF_BOUNDS, 413},
  };
  for (Case &c : cases) {
    RecvResult r = Receive(c.bytes, c.close_after);
    EXPECT_EQ(r.rc, c.rc) << c.name;
    EXPECT_EQ(r.code, c.code) << c.name;
  }
  MaxContentLength = 0;  // the library's largest bound
  RecvResult unlimited = Receive("HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 16001\r\n\r\n" + body, true);
  EXPECT_EQ(unlimited.rc, UPNP_E_SUCCESS);
  EXPECT_EQ(unlimited.entity.size(), 16001u);
  // This line is reached even when a check above fails, because EXPECT does not leave the
  // function. An ASSERT in this test could return early and leave the changed limit in place for
  // later tests.
  MaxContentLength = saved;
}

// The sanitizers' allocators copy a buffer on every growth: a 32 MiB body
// read 2 KiB at a time costs minutes there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kCopyingAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The feature test needs its own nested condition: on a compiler without __has_feature, naming it
// in the same condition as the defined check would not parse.
constexpr bool kCopyingAllocator = true;
#else
constexpr bool kCopyingAllocator = false;
#endif
#else
constexpr bool kCopyingAllocator = false;
#endif

TEST(DownloadUrl, EndlessBodyStopsAtTheLargestBound) {
  if (kCopyingAllocator) {
    GTEST_SKIP() << "a sanitizer's allocator copies the growing body on every read (minutes for "
                    "the 32 MiB bound); the default and release builds run it";
  }
  // With the limit at 0, a peer that never ends its body (until close or
  // chunked) cannot grow the download without bound: it fails once the
  // body passes the library's largest bound, and the client hangs up.  The
  // peer gives up by itself well beyond the bound, so a client that kept
  // reading would see a complete body.
  const size_t saved = MaxContentLength;
  MaxContentLength = 0;
  struct Case {
    const char *what;
    std::string head;
    bool chunked;
  };
  const Case cases[] = {
      {"until close", "HTTP/1.0 200 OK\r\nCONTENT-TYPE: text/xml\r\n\r\n", false},
      {"chunked", "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: chunked\r\n\r\n", true},
  };
  for (const Case &c : cases) {
    // Atomic because the server's thread adds to it while the test's thread uses it. It is
    // declared outside the inner block so that it outlives the server whose handler refers to it.
    std::atomic<size_t> sent{0};
    {
      LoopbackServer server([&](int fd) {
        ReadUntil(fd, "\r\n\r\n");
        if (!SendAll(fd, c.head)) return;
        // 65536 bytes is 10000 in hexadecimal, the size line used for the chunked unit. Only these
        // body bytes are added to sent, not the chunk framing.
        const std::string piece(65536, 'x');
        const std::string unit = c.chunked ? "10000\r\n" + piece + "\r\n" : piece;
        while (sent.load() < 4 * kHttpLargestBody && SendAll(fd, unit)) sent += piece.size();
        // Completes the chunked body properly, so that a client which did read everything would
        // report success and fail the check on the result code.
        if (c.chunked) SendAll(fd, "0\r\n\r\n");
      });
      char *doc = nullptr;
      size_t length = 0;
      EXPECT_EQ(HttpDownloadUrl(server.Url("/endless.xml").c_str(), 60, &doc, &length, nullptr),
                UPNP_E_OUTOF_BOUNDS)
          << c.what;
      // On the expected failure doc is still null, and free accepts that; if the download wrongly
      // succeeds, the large body is released here.
      std::free(doc);
    }
    // A total below the server's own stopping point means that SendAll failed first, which happens
    // because the client closed the connection.
    EXPECT_LT(sent.load(), 4 * kHttpLargestBody) << c.what << ": the client read on";
  }
  MaxContentLength = saved;
}

TEST(RecvMessage, OversizedHeadFails) {
  // The filler lines, 112 bytes each, run just past the head limit, and no blank line follows. As
  // the peer also stays connected, the size is the only reason left to reject the head.
  std::string head = "HTTP/1.1 200 OK\r\n";
  while (head.size() <= kHttpMaxHeadSize) head += "X-Filler: " + std::string(100, 'f') + "\r\n";
  RecvResult r = Receive(head, false);
  EXPECT_EQ(r.rc, UPNP_E_BAD_HTTPMSG);
  EXPECT_EQ(r.code, 400);
}

// Silence is reported as a timeout, unlike a peer that closes early, which gives
// UPNP_E_BAD_HTTPMSG. It holds before the first byte, in the middle of a body (3 of 10 bytes) and
// for a budget that is already negative on entry.
TEST(RecvMessage, SilentPeerIsCutByTheBudget) {
  RecvResult nothing = Receive("", false, 1);
  EXPECT_EQ(nothing.rc, UPNP_E_TIMEDOUT);
  RecvResult stalled = Receive("HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 10\r\n\r\nabc", false, 1);
  EXPECT_EQ(stalled.rc, UPNP_E_TIMEDOUT);
  RecvResult spent = Receive("HTTP/1.1 200 OK\r\n\r\n", false, -1);
  EXPECT_EQ(spent.rc, UPNP_E_TIMEDOUT);
}

TEST(RecvMessage, RequestsWithLimitAndMalformedMethod) {
  TcpPair pair;
  SendAll(pair.theirs, "NOTIFY /ev HTTP/1.1\r\nCONTENT-LENGTH: 4\r\n\r\nbody");
  SocketInfo info;
  SocketInfoInit(&info, pair.ours);
  HttpParser parser;
  int budget = 5, code = -1;
  // HTTP_METHOD_UNKNOWN tells the receiver to expect a request; a known method, as in Receive's
  // default, makes it parse the response to that method.
  ASSERT_EQ(http_RecvMessage(&info, &parser, HTTP_METHOD_UNKNOWN, &budget, &code), UPNP_E_SUCCESS);
  EXPECT_EQ(parser.msg.is_request, 1);
  EXPECT_EQ(parser.msg.method, HTTP_METHOD_NOTIFY);
  EXPECT_EQ(std::string(parser.msg.entity.buf, parser.msg.entity.length), "body");
  HttpMessageDestroy(&parser.msg);

  // The request is well formed apart from its method, so the suggested status is 501 and not the
  // 400 used for malformed messages.
  RecvResult unknown = Receive("BREW /pot HTTP/1.1\r\n\r\n", true, 5, HTTP_METHOD_UNKNOWN);
  EXPECT_EQ(unknown.rc, UPNP_E_BAD_HTTPMSG);
  EXPECT_EQ(unknown.code, 501);
}

// A server that answers every request with a fixed response and records the
// request head.
class CannedServer {
 public:
  // The handler waits for the blank line that ends the request head before it answers, so the
  // recorded head is complete. It does not read a request body.
  explicit CannedServer(std::string response)
      : response_(std::move(response)), server_([this](int fd) {
          recorder_.Add(ReadUntil(fd, "\r\n\r\n"));
          SendAll(fd, response_);
        }) {}
  std::string Url(const std::string &path) const { return server_.Url(path); }
  std::vector<std::string> requests() { return recorder_.items(); }

 private:
  std::string response_;
  korvane_test::Recorder recorder_;
  // Declared last on purpose: members are built in order and destroyed in reverse, so the
  // handler's response_ and recorder_ exist before the server starts and until it is gone.
  LoopbackServer server_;
};

TEST(DownloadUrl, StatusesBodiesAndContentType) {
  {
    CannedServer server(
        "HTTP/1.1 200 OK\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nCONTENT-LENGTH: "
        "7\r\n\r\n<root/>");
    char *doc = nullptr;
    size_t length = 0;
    char type[kHttpContentTypeSize];
    std::string url = server.Url("/desc.xml");
    ASSERT_EQ(HttpDownloadUrl(url.c_str(), 5, &doc, &length, type), 0);
    ASSERT_NE(doc, nullptr);
    // Building a string from the bare pointer relies on the terminating null that the download
    // adds; length does not count it.
    EXPECT_EQ(std::string(doc), "<root/>");
    EXPECT_EQ(length, 7u);
    EXPECT_STREQ(type, "text/xml; charset=\"utf-8\"");
    // The caller owns the document and releases it with free.
    free(doc);
    std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("GET /desc.xml HTTP/1.1\r\nHOST: 127.0.0.1:", 0), 0u)
        << requests[0];
    EXPECT_NE(requests[0].find("\r\nUSER-AGENT: "), std::string::npos);
    EXPECT_NE(requests[0].find("\r\nCONNECTION: close\r\n"), std::string::npos);
  }
  {
    CannedServer server("HTTP/1.1 404 Not Found\r\nCONTENT-LENGTH: 4\r\n\r\ngone");
    // An address no allocation returns, used only for comparison and not dereferenced. It shows
    // whether the call wrote to doc, which a null start value could not.
    char *doc = reinterpret_cast<char *>(0x1);
    size_t length = 0;
    std::string url = server.Url("/x");
    // An HTTP status other than 200 comes back as the positive result itself, so callers must not
    // test only for negative codes.
    EXPECT_EQ(HttpDownloadUrl(url.c_str(), 5, &doc, &length, nullptr), 404);
    EXPECT_EQ(doc, reinterpret_cast<char *>(0x1));  // untouched
  }
  {
    CannedServer server("HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 0\r\n\r\n");
    // The non-null pointer, the 9 and "junk" prove that a successful empty download overwrites all
    // three outputs with null, 0 and an empty string.
    char *doc = reinterpret_cast<char *>(0x1);
    size_t length = 9;
    char type[kHttpContentTypeSize] = "junk";
    std::string url = server.Url("/empty");
    EXPECT_EQ(HttpDownloadUrl(url.c_str(), 5, &doc, &length, type), 0);
    EXPECT_EQ(doc, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_STREQ(type, "");
  }
  {
    // A type of 400 characters does not fit the caller's buffer. It is cut to one less than
    // kHttpContentTypeSize, which leaves room for the terminating null, and the download still
    // succeeds.
    std::string long_type(400, 't');
    CannedServer server("HTTP/1.0 200 OK\r\nCONTENT-TYPE: " + long_type + "\r\n\r\nuntil close");
    char *doc = nullptr;
    size_t length = 0;
    char type[kHttpContentTypeSize];
    std::string url = server.Url("");  // no path: "/" is requested
    ASSERT_EQ(HttpDownloadUrl(url.c_str(), 5, &doc, &length, type), 0);
    EXPECT_EQ(std::string(doc), "until close");
    EXPECT_EQ(strlen(type), kHttpContentTypeSize - 1);
    free(doc);
    EXPECT_EQ(server.requests()[0].rfind("GET / HTTP/1.1\r\n", 0), 0u);
  }
}

TEST(DownloadUrl, BadUrlsAndUnreachablePeers) {
  char *doc = nullptr;
  size_t length = 0;
  EXPECT_EQ(HttpDownloadUrl("ftp://127.0.0.1/x", 5, &doc, &length, nullptr), UPNP_E_INVALID_URL);
  EXPECT_EQ(HttpDownloadUrl("127.0.0.1/x", 5, &doc, &length, nullptr), UPNP_E_INVALID_URL);
  int port;
  {
    // Opening a server and letting it go at the end of the block yields a port on which nothing
    // listens any more, so the connection is refused.
    LoopbackServer closed([](int) {});
    port = closed.port();
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  EXPECT_EQ(HttpDownloadUrl(url.c_str(), 5, &doc, &length, nullptr), UPNP_E_SOCKET_CONNECT);
}

TEST(Connect, ReturnsAConnectedSocketOrConnectError) {
  LoopbackServer server([](int fd) { SendAll(fd, "hi"); });
  std::string url = server.Url("");
  ParsedUri dest, fixed;
  ASSERT_EQ(ParseUri(url.c_str(), url.size(), &dest), URI_PARSE_OK);
  int sock = HttpConnect(&dest, &fixed);
  ASSERT_GE(sock, 0);
  // The empty path of the URL becomes "/" in the fixed copy. The text is given by pointer and
  // length, so the string is built from both.
  EXPECT_EQ(std::string(fixed.path_query.buf, fixed.path_query.length), "/");
  EXPECT_EQ(korvane_test::ReadExactly(sock, 2), "hi");
  // The connected socket belongs to the caller.
  close(sock);
}

}  // namespace

namespace {

TEST(ExchangeRequest, SendsTheRequestAndParsesTheResponse) {
  korvane_test::Recorder seen;
  LoopbackServer server([&seen](int fd) {
    std::string head = ReadUntil(fd, "\r\n\r\n");
    // The 6 bytes are the body "<act/>", as announced by CONTENT-LENGTH. Reading them before
    // answering lets the recorded text be compared with the whole request.
    seen.Add(head + korvane_test::ReadExactly(fd, 6));
    SendAll(fd, "HTTP/1.1 200 OK\r\nCONTENT-TYPE: text/xml\r\nCONTENT-LENGTH: 8\r\n\r\n<answer>");
  });
  std::string url = server.Url("/control");
  ParsedUri dest;
  ASSERT_EQ(HttpFixUrlString(url.c_str(), url.size(), &dest), UPNP_E_SUCCESS);
  const std::string request =
      "POST /control HTTP/1.1\r\nSOAPACTION: \"urn:x#Act\"\r\nCONTENT-LENGTH: 6\r\n\r\n<act/>";
  HttpParser response;
  ASSERT_EQ(HttpExchangeRequest(&dest, request.data(), request.size(), HTTP_METHOD_SOAPPOST, 5,
                                &response),
            UPNP_E_SUCCESS);
  EXPECT_EQ(response.msg.status_code, 200);
  EXPECT_EQ(std::string(response.msg.entity.buf, response.msg.entity.length), "<answer>");
  HttpMessageDestroy(&response.msg);
  // The request is expected on the wire byte for byte, with no headers added. Using at() turns an
  // empty recording into an exception instead of an invalid access.
  EXPECT_EQ(seen.items().at(0), request);
}

TEST(ExchangeRequest, FailuresStillInitialiseTheResponse) {
  int port;
  {
    LoopbackServer gone([](int) {});
    port = gone.port();
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  ParsedUri dest;
  ASSERT_EQ(HttpFixUrlString(url.c_str(), url.size(), &dest), UPNP_E_SUCCESS);
  HttpParser response;
  // 18 is the length of the request text: 14 characters and two line endings.
  EXPECT_EQ(HttpExchangeRequest(&dest, "GET / HTTP/1.1\r\n\r\n", 18, HTTP_METHOD_GET, 5, &response),
            UPNP_E_SOCKET_CONNECT);
  // The response must be ready for HttpMessageDestroy even when no connection was made, so that
  // callers can clean up the same way on every path. The object is then used again below.
  EXPECT_EQ(response.msg.initialized, 1);
  HttpMessageDestroy(&response.msg);

  // This peer accepts and reads but sends no answer, so the exchange gets past connecting and ends
  // only when its budget of 1 runs out.
  LoopbackServer silent([](int fd) { ReadToClose(fd); });
  url = silent.Url("/x");
  ASSERT_EQ(HttpFixUrlString(url.c_str(), url.size(), &dest), UPNP_E_SUCCESS);
  EXPECT_EQ(HttpExchangeRequest(&dest, "GET / HTTP/1.1\r\n\r\n", 18, HTTP_METHOD_GET, 1, &response),
            UPNP_E_TIMEDOUT);
  HttpMessageDestroy(&response.msg);
}

}  // namespace
