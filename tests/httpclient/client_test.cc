// Tests of the exported HTTP client functions against servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "httpxfer/loopback_peer.h"
#include "soap_ctrlpt/scripted_device.h"
#include "upnp.h"

namespace {

using korvane_test::LoopbackServer;
using korvane_test::ReadExactly;
using korvane_test::ReadToClose;
using korvane_test::ReadUntil;
using korvane_test::Recorder;
using korvane_test::SendAll;

// Answers every request with a fixed response, recording the request head.
class CannedServer {
 public:
  // The handler runs once per connection. It records the head before it sends the response, so
  // once a client has seen part of the answer, requests() already holds its request. With
  // hold_open false the handler returns after the send and the connection closes, which is what
  // ends an until-close body or cuts a short one. With hold_open true it stays in ReadToClose, so
  // the client sees silence instead of an end.
  explicit CannedServer(std::string response, bool hold_open = false)
      : response_(std::move(response)), server_([this, hold_open](int fd) {
          recorder_.Add(ReadUntil(fd, "\r\n\r\n"));
          SendAll(fd, response_);
          if (hold_open) ReadToClose(fd);  // until the client gives up
        }) {}
  std::string Url(const std::string &path) const { return server_.Url(path); }
  std::vector<std::string> requests() { return recorder_.items(); }

 private:
  std::string response_;
  Recorder recorder_;
  // Declared last because its handler uses response_ and recorder_: members are built in order of
  // declaration and destroyed in reverse, so both exist before the server starts and outlive it.
  LoopbackServer server_;
};

// Holds the out parameters of an open call and closes the handle on scope exit, also when an
// ASSERT leaves the test early. Declare it after its server, so that the client side closes first
// and a handler waiting in ReadToClose can end. Don't copy it: both copies would close the same
// handle.
struct OpenedGet {
  int rc = 0;
  void *handle = nullptr;
  char *type = nullptr;
  int length = 0;
  int status = 0;
  ~OpenedGet() {
    // A refused or failed open leaves handle null, and closing null would only return
    // UPNP_E_INVALID_PARAM.
    if (handle != nullptr) UpnpCloseHttpGet(handle);
  }
};

// Reads the whole body in pieces of piece bytes.
int ReadAll(void *handle, std::string *out, size_t piece = 7, int timeout = 5) {
  // The default piece of 7 is smaller than the test bodies, so one body takes several reads: the
  // 11 bytes of "hello world" need at least two, and a read boundary can fall inside a chunk.
  std::string buf(piece, '\0');
  for (;;) {
    // size goes in as the room in buf and comes back as the bytes delivered, so it is set again
    // each round; otherwise one short read would shrink the next ones.
    size_t size = piece;
    int rc = UpnpReadHttpGet(handle, &buf[0], &size, timeout);
    if (rc != UPNP_E_SUCCESS) return rc;
    // Success with size 0 marks the end of the body. An error returns earlier, and out then keeps
    // what the previous reads delivered.
    if (size == 0) return UPNP_E_SUCCESS;
    out->append(buf.data(), size);
  }
}

TEST(HttpGet, BodyFramingsAndLengths) {
  std::string big(50000, '\0');
  // Multiplying by 7 walks through all 256 byte values before repeating, zero bytes included, so
  // treating the body as a C string or losing a piece of it shows up in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  struct Case {
    const char *name;
    std::string response;
    // What the open call must report: the announced byte count, 0 for an answer without a body, or
    // one of the HTTP_LENGTH constants when the size is not known in advance.
    int length;
    std::string body;
  } cases[] = {
      {"content length",
       "HTTP/1.1 200 OK\r\nCONTENT-TYPE: text/plain\r\nCONTENT-LENGTH: 11\r\n\r\nhello world", 11,
       "hello world"},
      {"large content length (no body limit when streaming)",
       "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 50000\r\n\r\n" + big, 50000, big},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: chunked\r\n\r\n5\r\nhello\r\n1\r\n "
       "\r\n10\r\n0123456789abcdef\r\n0\r\n\r\n",
       HTTP_LENGTH_CHUNKED, "hello 0123456789abcdef"},
      {"until close", "HTTP/1.0 200 OK\r\n\r\nends when the server closes", HTTP_LENGTH_UNTIL_CLOSE,
       "ends when the server closes"},
      {"no body", "HTTP/1.1 204 No Content\r\n\r\n", 0, ""},
  };
  for (Case &c : cases) {
    CannedServer server(c.response);
    std::string url = server.Url("/f");
    OpenedGet g;
    g.rc = UpnpOpenHttpGet(url.c_str(), &g.handle, &g.type, &g.length, &g.status, 5);
    ASSERT_EQ(g.rc, UPNP_E_SUCCESS) << c.name;
    EXPECT_EQ(g.length, c.length) << c.name;
    std::string body;
    EXPECT_EQ(ReadAll(g.handle, &body), UPNP_E_SUCCESS) << c.name;
    // Compared inside EXPECT_TRUE so that a failure prints only the size, not 50000 binary bytes.
    EXPECT_TRUE(body == c.body) << c.name << ": got " << body.size() << " bytes";
    size_t received = 0, total = 0;
    EXPECT_EQ(UpnpHttpGetProgress(g.handle, &received, &total), UPNP_E_SUCCESS);
    EXPECT_EQ(received, c.body.size()) << c.name;
    // The total is known only from a content length. The 204 answer, with length 0, expects a
    // total of 0.
    EXPECT_EQ(total, c.length > 0 ? static_cast<size_t>(c.length) : 0u) << c.name;
    if (std::string(c.name) == "content length") {
      ASSERT_NE(g.type, nullptr);
      EXPECT_STREQ(g.type, "text/plain");
      std::string request = server.requests()[0];
      // rfind with position 0 can match only at the start, so this is a prefix test. The prefix
      // stops after the colon because the port is known only at run time.
      EXPECT_EQ(request.rfind("GET /f HTTP/1.1\r\nHOST: 127.0.0.1:", 0), 0u) << request;
    }
  }
}

TEST(HttpGet, ProgressDuringTheBody) {
  CannedServer server("HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 10\r\n\r\n0123456789");
  std::string url = server.Url("/p");
  OpenedGet g;
  ASSERT_EQ(UpnpOpenHttpGet(url.c_str(), &g.handle, &g.type, &g.length, &g.status, 5),
            UPNP_E_SUCCESS);
  char buf[4];
  size_t size = sizeof buf;
  ASSERT_EQ(UpnpReadHttpGet(g.handle, buf, &size, 5), UPNP_E_SUCCESS);
  EXPECT_EQ(std::string(buf, size), "0123");
  size_t received = 0, total = 0;
  ASSERT_EQ(UpnpHttpGetProgress(g.handle, &received, &total), UPNP_E_SUCCESS);
  // The count covers what has arrived from the network, which may run ahead of what the caller was
  // given. After a read of 4 bytes it can be anything from 4 up to the full 10.
  EXPECT_GE(received, 4u);
  EXPECT_LE(received, 10u);
  EXPECT_EQ(total, 10u);
  // A read with no room succeeds with size 0, the same result as the end of the body, so a read
  // loop such as ReadAll must offer a buffer of at least one byte.
  size = 0;
  EXPECT_EQ(UpnpReadHttpGet(g.handle, buf, &size, 5), UPNP_E_SUCCESS);  // size 0: nothing read
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(UpnpHttpGetProgress(nullptr, &received, &total), UPNP_E_INVALID_PARAM);
  EXPECT_EQ(UpnpHttpGetProgress(g.handle, nullptr, &total), UPNP_E_INVALID_PARAM);
}

TEST(HttpGet, StatusesAndUrlChecks) {
  CannedServer server("HTTP/1.1 404 Not Found\r\nCONTENT-LENGTH: 4\r\n\r\ngone");
  std::string url = server.Url("/missing");
  {
    // An HTTP error status is not a failed open: the call succeeds, and 404 and the body length
    // are reported separately. The inner scope closes this GET before the next call uses the
    // server.
    OpenedGet g;
    ASSERT_EQ(UpnpOpenHttpGet(url.c_str(), &g.handle, &g.type, &g.length, &g.status, 5),
              UPNP_E_SUCCESS);
    EXPECT_EQ(g.status, 404);
    EXPECT_EQ(g.length, 4);
  }
  // Starts as a non-null junk pointer, so the null check below proves that the failing call
  // cleared it.
  char *doc = reinterpret_cast<char *>(0x1);
  char type[UPNP_LINE_SIZE];
  // The same URL opened without error above, so the code here comes from the 404 answer: the
  // download helper turns it into an error instead of handing over the error page.
  EXPECT_EQ(UpnpDownloadUrlItem(url.c_str(), &doc, type), UPNP_E_INVALID_URL);
  EXPECT_EQ(doc, nullptr);

  OpenedGet g;
  // Url("") gives scheme, host and port with no path. The open call refuses that form, while
  // UpnpDownloadUrlItem accepts it in the next test.
  std::string no_path = server.Url("");
  EXPECT_EQ(UpnpOpenHttpGet(no_path.c_str(), &g.handle, &g.type, &g.length, &g.status, 5),
            UPNP_E_INVALID_URL);
  EXPECT_EQ(g.handle, nullptr);
  EXPECT_EQ(UpnpOpenHttpGet(nullptr, &g.handle, &g.type, &g.length, &g.status, 5),
            UPNP_E_INVALID_PARAM);
  EXPECT_EQ(UpnpOpenHttpGet(url.c_str(), nullptr, &g.type, &g.length, &g.status, 5),
            UPNP_E_INVALID_PARAM);
  EXPECT_EQ(UpnpOpenHttpGet("ftp://127.0.0.1/x", &g.handle, &g.type, &g.length, &g.status, 5),
            UPNP_E_INVALID_URL);
  EXPECT_EQ(UpnpCloseHttpGet(nullptr), UPNP_E_INVALID_PARAM);
  EXPECT_EQ(UpnpCancelHttpGet(nullptr), UPNP_E_INVALID_PARAM);
  // Starts at 4 to show that a refused read still sets size to 0, so a caller that looks only at
  // size finds no data.
  size_t size = 4;
  EXPECT_EQ(UpnpReadHttpGet(nullptr, type, &size, 5), UPNP_E_INVALID_PARAM);
  EXPECT_EQ(size, 0u);
}

TEST(HttpGet, DownloadUrlItemAcceptsAUrlWithoutPath) {
  CannedServer server(
      "HTTP/1.1 200 OK\r\nCONTENT-TYPE: text/xml\r\nCONTENT-LENGTH: 7\r\n\r\n<root/>");
  std::string url = server.Url("");
  char *doc = nullptr;
  char type[UPNP_LINE_SIZE];
  ASSERT_EQ(UpnpDownloadUrlItem(url.c_str(), &doc, type), UPNP_E_SUCCESS);
  EXPECT_STREQ(doc, "<root/>");
  EXPECT_STREQ(type, "text/xml");
  // The document is allocated for the caller, who must free it; the content type goes into the
  // caller's own array of UPNP_LINE_SIZE bytes.
  free(doc);
  EXPECT_EQ(UpnpDownloadUrlItem(nullptr, &doc, type), UPNP_E_INVALID_PARAM);
  EXPECT_EQ(UpnpDownloadUrlItem(url.c_str(), nullptr, type), UPNP_E_INVALID_PARAM);
}

TEST(HttpGet, RangeRequests) {
  CannedServer server(
      "HTTP/1.1 206 Partial Content\r\nCONTENT-RANGE: bytes 0-4/20\r\nCONTENT-LENGTH: "
      "5\r\n\r\nabcde");
  std::string url = server.Url("/r");
  // A range that ends before it starts, 10 to 5, is refused and leaves the handle null.
  OpenedGet bad;
  EXPECT_EQ(
      UpnpOpenHttpGetEx(url.c_str(), &bad.handle, &bad.type, &bad.length, &bad.status, 10, 5, 5),
      UPNP_E_INTERNAL_ERROR);
  EXPECT_EQ(bad.handle, nullptr);
  OpenedGet g;
  // The range asks for 100 bytes but the answer carries 5, so the body must end by the answer's
  // own content length and not by the range.
  ASSERT_EQ(UpnpOpenHttpGetEx(url.c_str(), &g.handle, &g.type, &g.length, &g.status, 0, 99, 5),
            UPNP_E_SUCCESS);
  EXPECT_EQ(g.status, 206);
  std::string body;
  EXPECT_EQ(ReadAll(g.handle, &body), UPNP_E_SUCCESS);
  EXPECT_EQ(body, "abcde");
  // Entry 0 is the request with the good range, which also shows that the refused call above sent
  // no request.
  std::string request = server.requests().at(0);
  EXPECT_NE(request.find("\r\nRange: bytes=0-99\r\nDATE: "), std::string::npos) << request;
}

TEST(HttpGet, ProxySeesTheWholeUrl) {
  CannedServer proxy("HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 2\r\n\r\nok");
  std::string proxy_url = proxy.Url("");
  // This address appears only in the request text: the connection goes to the proxy, whose "ok" is
  // the body read below. The request line must carry the whole URL, and HOST must name the target,
  // not the proxy.
  const char *target = "http://127.0.0.2:9/far/away.xml";
  OpenedGet g;
  ASSERT_EQ(
      UpnpOpenHttpGetProxy(target, proxy_url.c_str(), &g.handle, &g.type, &g.length, &g.status, 5),
      UPNP_E_SUCCESS);
  std::string body;
  EXPECT_EQ(ReadAll(g.handle, &body), UPNP_E_SUCCESS);
  EXPECT_EQ(body, "ok");
  EXPECT_EQ(proxy.requests().at(0).rfind(
                std::string("GET ") + target + " HTTP/1.1\r\nHOST: 127.0.0.2:9\r\n", 0),
            0u)
      << proxy.requests().at(0);
}

TEST(HttpGet, CancelBeforeARead) {
  // Held open with 7 of the 100 announced bytes sent. If the server closed instead, the read could
  // fail for a cut body and not for the cancel.
  CannedServer server("HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 100\r\n\r\npartial", true);
  std::string url = server.Url("/c");
  OpenedGet g;
  ASSERT_EQ(UpnpOpenHttpGet(url.c_str(), &g.handle, &g.type, &g.length, &g.status, 5),
            UPNP_E_SUCCESS);
  // The cancel comes before any read is waiting, so it has to be remembered by the handle: the
  // later read returns UPNP_E_CANCELED and delivers nothing, even if the first 7 bytes are already
  // there.
  ASSERT_EQ(UpnpCancelHttpGet(g.handle), UPNP_E_SUCCESS);
  char buf[50];
  size_t size = sizeof buf;
  EXPECT_EQ(UpnpReadHttpGet(g.handle, buf, &size, 5), UPNP_E_CANCELED);
  EXPECT_EQ(size, 0u);
}

TEST(HttpGet, BadAndBrokenResponses) {
  struct Case {
    const char *name;
    std::string response;
    int open_rc;
    // Used only when the open succeeds; the rows that fail in the head carry 0 here and never
    // reach the read.
    int read_rc;
  } cases[] = {
      {"garbage status line", "SPAM 200\r\n\r\n", UPNP_E_BAD_RESPONSE, 0},
      {"closed in the head", "HTTP/1.1 200 OK\r\nCONTENT-", UPNP_E_BAD_RESPONSE, 0},
      {"malformed length", "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: -5\r\n\r\n", UPNP_E_BAD_RESPONSE, 0},
      {"length body cut short", "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 100\r\n\r\nshort",
       UPNP_E_SUCCESS, UPNP_E_BAD_HTTPMSG},
      {"chunked body cut short", "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: chunked\r\n\r\n5\r\nhel",
       UPNP_E_SUCCESS, UPNP_E_BAD_HTTPMSG},
      {"overflowing chunk size",
       "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: chunked\r\n\r\nffffffffffffffffffff\r\nxx",
       UPNP_E_SUCCESS, UPNP_E_BAD_RESPONSE},
      {"chunk too large to buffer",
       "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: chunked\r\n\r\n7fffffff\r\nxx", UPNP_E_SUCCESS,
       UPNP_E_BAD_RESPONSE},
  };
  for (Case &c : cases) {
    CannedServer server(c.response);
    std::string url = server.Url("/b");
    OpenedGet g;
    g.rc = UpnpOpenHttpGet(url.c_str(), &g.handle, &g.type, &g.length, &g.status, 5);
    EXPECT_EQ(g.rc, c.open_rc) << c.name;
    // Faults in the head fail the open and leave no handle. Faults in the body appear only while
    // reading, for example when 5 of 100 bytes arrive, or when a chunk size of 20 hex digits does
    // not fit 64 bits.
    if (g.rc != UPNP_E_SUCCESS) {
      EXPECT_EQ(g.handle, nullptr) << c.name;
      continue;
    }
    std::string body;
    EXPECT_EQ(ReadAll(g.handle, &body, 64), c.read_rc) << c.name;
  }
  // Each filler line is 212 bytes, so the loop stops at 70189 bytes, and no blank line ever ends
  // the head.
  std::string head = "HTTP/1.1 200 OK\r\n";
  while (head.size() < 70000) head += "X-Filler: " + std::string(200, 'f') + "\r\n";
  // Held open on purpose: a close inside the head gives UPNP_E_BAD_RESPONSE too, as a case above
  // shows. Here only the size of the head can lead to that code before the time-out.
  CannedServer endless(head, true);
  std::string url = endless.Url("/h");
  OpenedGet g;
  EXPECT_EQ(UpnpOpenHttpGet(url.c_str(), &g.handle, &g.type, &g.length, &g.status, 5),
            UPNP_E_BAD_RESPONSE);
}

TEST(HttpGet, SilentServersAreCutByTheBudget) {
  {
    // Accepts and reads but never answers, so the open call itself runs out of its one second.
    LoopbackServer silent([](int fd) { ReadToClose(fd); });
    std::string url = silent.Url("/s");
    OpenedGet g;
    EXPECT_EQ(UpnpOpenHttpGet(url.c_str(), &g.handle, &g.type, &g.length, &g.status, 1),
              UPNP_E_TIMEDOUT);
  }
  // Here the head arrives, so the open succeeds and the wait moves to the read.
  CannedServer stalled("HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 100\r\n\r\nsome", true);
  std::string url = stalled.Url("/t");
  OpenedGet g;
  ASSERT_EQ(UpnpOpenHttpGet(url.c_str(), &g.handle, &g.type, &g.length, &g.status, 1),
            UPNP_E_SUCCESS);
  char buf[100];
  size_t size = sizeof buf;
  EXPECT_EQ(UpnpReadHttpGet(g.handle, buf, &size, 1), UPNP_E_TIMEDOUT);
  // Four bytes of the body were sent, yet a timed-out read reports 0, so the caller must not take
  // anything from buf.
  EXPECT_EQ(size, 0u);
}

TEST(HttpGet, UnreachableServer) {
  int port;
  {
    // Borrows a port from a server that is gone at the end of the scope, so the connect below
    // finds no listener there.
    LoopbackServer gone([](int) {});
    port = gone.port();
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  OpenedGet g;
  EXPECT_EQ(UpnpOpenHttpGet(url.c_str(), &g.handle, &g.type, &g.length, &g.status, 5),
            UPNP_E_SOCKET_CONNECT);
  EXPECT_EQ(g.handle, nullptr);
}

// A POST server: reads the head, then the body as the test says, records
// both and answers with status.
class PostServer {
 public:
  enum Body { kLength, kChunked, kUntilClose };
  // The body is read the way its framing ends it: after length bytes, at the zero-size chunk, or
  // when the client stops sending. length matters only for kLength. For kUntilClose the status is
  // still sent afterwards, so the client has to end its sending side alone and keep receiving.
  // Head and body are recorded before the answer goes out, so a client that has the status can
  // rely on seen() holding both.
  PostServer(Body body, size_t length, int status)
      : server_([this, body, length, status](int fd) {
          std::string head = ReadUntil(fd, "\r\n\r\n");
          std::string content;
          if (body == kLength) content = ReadExactly(fd, length);
          if (body == kChunked) content = ReadUntil(fd, "0\r\n\r\n");
          if (body == kUntilClose) content = ReadToClose(fd);
          recorder_.Add(head);
          recorder_.Add(content);
          SendAll(fd, "HTTP/1.1 " + std::to_string(status) + " X\r\nCONTENT-LENGTH: 0\r\n\r\n");
        }) {}
  std::string Url(const std::string &path) const { return server_.Url(path); }
  std::vector<std::string> seen() { return recorder_.items(); }

 private:
  Recorder recorder_;
  LoopbackServer server_;
};

TEST(HttpPost, FramingsOfTheBody) {
  struct Case {
    const char *name;
    PostServer::Body body;
    int length;
    // For the until-close case this text ends in the blank line: the content type is then the last
    // header, with no framing header after it.
    const char *head_line;
    // The raw bytes after the head, chunk framing included.
    std::string wire;
    size_t written;  // reported by the write of "hello"
  } cases[] = {
      {"length", PostServer::kLength, 5, "CONTENT-LENGTH: 5\r\n", "hello", 5},
      {"chunked", PostServer::kChunked, HTTP_LENGTH_CHUNKED, "TRANSFER-ENCODING: chunked\r\n",
       "5\r\nhello\r\n0\r\n\r\n", 10},
      {"until close", PostServer::kUntilClose, HTTP_LENGTH_UNTIL_CLOSE,
       "CONTENT-TYPE: text/plain\r\n\r\n", "hello", 5},
  };
  for (Case &c : cases) {
    PostServer server(c.body, 5, 201);
    std::string url = server.Url("/upload");
    void *handle = nullptr;
    ASSERT_EQ(UpnpOpenHttpPost(url.c_str(), &handle, "text/plain", c.length, 5), UPNP_E_SUCCESS)
        << c.name;
    char data[] = "hello";
    size_t size = 5;
    EXPECT_EQ(UpnpWriteHttpPost(handle, data, &size, 5), UPNP_E_SUCCESS) << c.name;
    // The count is of bytes put on the wire: chunked, "hello" costs 3 for "5\r\n", 5 for the data
    // and 2 for the closing line end, so 10.
    EXPECT_EQ(size, c.written) << c.name;
    // An empty write must not become a chunk, since a chunk of size zero ends a chunked body.
    size = 0;
    EXPECT_EQ(UpnpWriteHttpPost(handle, data, &size, 5), UPNP_E_SUCCESS)
        << c.name;  // sends nothing
    int status = 0;
    // Closing finishes the body, with the last "0\r\n\r\n" when chunked, and then waits for the
    // answer, so the status is known only here.
    EXPECT_EQ(UpnpCloseHttpPost(handle, &status, 5), UPNP_E_SUCCESS) << c.name;
    EXPECT_EQ(status, 201) << c.name;
    std::vector<std::string> seen = server.seen();
    ASSERT_EQ(seen.size(), 2u) << c.name;
    EXPECT_EQ(seen[0].rfind("POST /upload HTTP/1.1\r\nHOST: 127.0.0.1:", 0), 0u) << seen[0];
    EXPECT_NE(seen[0].find(c.head_line), std::string::npos) << c.name << ": " << seen[0];
    EXPECT_NE(seen[0].find("CONTENT-TYPE: text/plain\r\n"), std::string::npos) << seen[0];
    EXPECT_EQ(seen[1], c.wire) << c.name;
  }
}

TEST(HttpPost, BadArgumentsAndNoResponse) {
  void *handle = reinterpret_cast<void *>(0x1);
  // -5 is neither a byte count nor one of the HTTP_LENGTH constants. The junk start value of
  // handle shows that it is cleared on refusal.
  EXPECT_EQ(UpnpOpenHttpPost("http://127.0.0.1:9/x", &handle, "text/plain", -5, 5),
            UPNP_E_INVALID_PARAM);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(UpnpOpenHttpPost(nullptr, &handle, "text/plain", 0, 5), UPNP_E_INVALID_PARAM);
  EXPECT_EQ(UpnpOpenHttpPost("http://127.0.0.1:9/x", &handle, nullptr, 0, 5), UPNP_E_INVALID_PARAM);
  size_t size = 3;
  EXPECT_EQ(UpnpWriteHttpPost(nullptr, nullptr, &size, 5), UPNP_E_INVALID_PARAM);
  EXPECT_EQ(size, 0u);
  int status = 0;
  EXPECT_EQ(UpnpCloseHttpPost(nullptr, &status, 5), UPNP_E_INVALID_PARAM);

  // The server closes without an answer: the receiver's code is reported.
  LoopbackServer rude([](int fd) { ReadUntil(fd, "\r\n\r\n"); });
  std::string url = rude.Url("/p");
  // Opening sends the head and does not wait for an answer, so the missing answer is noticed only
  // at the close.
  ASSERT_EQ(UpnpOpenHttpPost(url.c_str(), &handle, "text/plain", 0, 5), UPNP_E_SUCCESS);
  EXPECT_EQ(UpnpCloseHttpPost(handle, &status, 5), UPNP_E_BAD_HTTPMSG);
  // No status line ever arrived: this 400 is filled in by the client side.
  EXPECT_EQ(status, 400);
}

// A server whose listen queue is full never completes a connection: opening
// a GET or a POST to it ends with UPNP_E_SOCKET_CONNECT within the call's
// time-out instead of waiting for the system's own connect time-out.
TEST(HttpClientConnect, UnansweredConnectEndsWithinTheTimeout) {
  soap_cp_test::FullListener black_hole;
  ASSERT_NE(black_hole.port(), 0);
  const std::string url = black_hole.Url("/file");
  // Plain variables are enough here, as both opens must fail and leave no handle to close.
  void *handle = nullptr;
  char *type = nullptr;
  int length = 0, status = 0;
  // The code tells the two kinds of silence apart: an unanswered connect gives
  // UPNP_E_SOCKET_CONNECT, while a server that accepts and then says nothing gives
  // UPNP_E_TIMEDOUT.
  EXPECT_EQ(UPNP_E_SOCKET_CONNECT,
            UpnpOpenHttpGet(url.c_str(), &handle, &type, &length, &status, 2));
  EXPECT_EQ(nullptr, handle);
  EXPECT_EQ(UPNP_E_SOCKET_CONNECT, UpnpOpenHttpPost(url.c_str(), &handle, "text/plain", 4, 2));
  EXPECT_EQ(nullptr, handle);
}

}  // namespace
