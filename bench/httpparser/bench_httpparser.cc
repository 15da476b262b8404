// Throughput of the incremental HTTP parser: a typical SOAP action request
// (header block and a 1 KB body), a request with 64 headers, and a chunked
// response, parsed whole and as 1460-byte segments as they come off a TCP
// connection; and composing the header block of a SOAP action response.
// Reports messages per second (items) and bytes per second.
#include <benchmark/benchmark.h>

#include <string>

#include "genlib/net/http/httpparser.h"
#include "genlib/net/http/httpreadwrite.h"
#include "genlib/net/membuffer.h"

namespace {

// The message builders put together complete HTTP messages as strings, and each BM_ parsing
// function passes one of them to Run with the segment size taken from its benchmark argument. Run
// gives every iteration a new parser and appends the text piece by piece until the parser stops
// asking for more. The text is built before the timed loop starts, so only parser work is
// measured. The composing benchmark goes the other way, writing headers into a MemBuffer, and
// shares no state with the parsing ones.
std::string SoapPost() {
  std::string body =
      "<?xml version=\"1.0\"?>\r\n<s:Envelope "
      "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
      "<u:SetAVTransportURI "
      "xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"><InstanceID>0</InstanceID>"
      "<CurrentURI>http://192.168.1.20:8200/MediaItems/";
  while (body.size() < 1000) body += "x";
  body += "</CurrentURI></u:SetAVTransportURI></s:Body></s:Envelope>";
  // The size has to be final before the header block is put together, because CONTENT-LENGTH is
  // taken from body.size(), here 1024.
  body.resize(1024, ' ');
  return "POST /upnp/control/AVTransport1 HTTP/1.1\r\n"
         "HOST: 192.168.1.10:49152\r\n"
         "CONTENT-LENGTH: " +
         std::to_string(body.size()) +
         "\r\n"
         "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n"
         "SOAPACTION: \"urn:schemas-upnp-org:service:AVTransport:1#SetAVTransportURI\"\r\n"
         "USER-AGENT: Linux/6.1, UPnP/1.0, Korvane/1.6.17\r\n"
         "Connection: close\r\n"
         "\r\n" +
         body;
}

std::string ManyHeaders() {
  std::string m = "GET /MediaItems/123.mp3 HTTP/1.1\r\nHost: 192.168.1.10:49152\r\n";
  static const char *known[] = {"ACCEPT",          "ACCEPT-CHARSET",
                                "ACCEPT-ENCODING", "ACCEPT-LANGUAGE",
                                "USER-AGENT",      "RANGE",
                                "IF-RANGE",        "TE",
                                "CACHE-CONTROL",   "DATE"};
  // Starts at 1 because Host is already in the text. The ten known names bring n to 11, and the
  // loop below adds numbers 11 to 63, which is 53 more: 1 + 10 + 53 = 64 headers.
  int n = 1;
  for (const char *k : known) {
    m += std::string(k) + ": value-of-" + k + "\r\n";
    ++n;
  }
  for (; n < 64; ++n)
    m += "X-Vendor-Header-" + std::to_string(n) + ": some vendor value " + std::to_string(n) +
         "\r\n";
  return m + "\r\n";
}

std::string ChunkedResponse() {
  std::string m =
      "HTTP/1.1 200 OK\r\nCONTENT-TYPE: text/xml\r\nTRANSFER-ENCODING: chunked\r\nSERVER: "
      "x\r\n\r\n";
  // Chunk sizes are hexadecimal, so "100" announces the 256 bytes that follow. Sixteen chunks
  // carry 4096 bytes of body, and the zero-size chunk after them ends the message.
  for (int i = 0; i < 16; ++i) m += "100\r\n" + std::string(256, 'c') + "\r\n";
  return m + "0\r\n\r\n";
}

void Run(benchmark::State &state, const std::string &text, bool request, size_t segment) {
  for (auto _ : state) {
    HttpParser p;
    if (request)
      HttpParserInitRequest(&p);
    else
      HttpParserInitResponse(&p, HTTP_METHOD_POST);
    ParseStatus st = PS_NEED_MORE;
    // Stops early once the parser reports completion or an error. The 4295-byte chunked response
    // at 1460 per segment goes in as 1460, 1460 and 1375 bytes, and the first cut falls inside the
    // data of the sixth chunk.
    for (size_t pos = 0;
         pos < text.size() && (st == PS_NEED_MORE || st == PS_NEED_MORE_UNTIL_CLOSE);) {
      size_t n = std::min(segment, text.size() - pos);
      st = HttpParserAppend(&p, text.data() + pos, n);
      pos += n;
    }
    // Running out of text while the parser still wants more also counts as a failure, not only a
    // parse error.
    if (st != PS_COMPLETE) state.SkipWithError("message did not parse");
    benchmark::DoNotOptimize(p.msg.entity.length);
    HttpMessageDestroy(&p.msg);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_SoapPost(benchmark::State &state) {
  Run(state, SoapPost(), true, static_cast<size_t>(state.range(0)));
}
void BM_Request64Headers(benchmark::State &state) {
  Run(state, ManyHeaders(), true, static_cast<size_t>(state.range(0)));
}
void BM_ChunkedResponse(benchmark::State &state) {
  Run(state, ChunkedResponse(), false, static_cast<size_t>(state.range(0)));
}

// The header block a device sends before a SOAP action response: status
// line, CONTENT-LENGTH, CONTENT-TYPE, DATE, EXT, SERVER, X-User-Agent.
void BM_ComposeSoapResponseHeaders(benchmark::State &state) {
  size_t bytes = 0;
  for (auto _ : state) {
    MemBuffer headers;
    MemBufferInit(&headers);
    if (HttpComposeMessage(&headers, 1, 1, "RNsDsSXcc", 200, static_cast<int64_t>(1234),
                           "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n", "EXT:\r\n",
                           "tidewell") != 0) {
      state.SkipWithError("compose failed");
      break;
    }
    // Has to be read before MemBufferDestroy releases the buffer.
    bytes += headers.length;
    benchmark::DoNotOptimize(headers.buf);
    MemBufferDestroy(&headers);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// 1 << 20 is larger than the text, so std::min in Run reduces it to the text's size and one append
// takes the whole message.
BENCHMARK(BM_SoapPost)->Arg(1 << 20)->Arg(1460);
BENCHMARK(BM_ComposeSoapResponseHeaders);
BENCHMARK(BM_Request64Headers)->Arg(1 << 20)->Arg(1460);
BENCHMARK(BM_ChunkedResponse)->Arg(1 << 20)->Arg(1460);

}  // namespace
