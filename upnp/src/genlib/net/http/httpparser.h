// httpparser.h - incremental HTTP/1.x message parser and directive matcher.
//
// Every HTTP message the library receives (TCP or UDP) is parsed here: bytes
// are appended to the message's raw buffer as they arrive and the parser
// advances as far as they allow.  The same tokenizer drives HttpMatchString,
// a small %-directive pattern matcher used on header values.
//
// A parser belongs to one thread.  The method, header and reason tables are
// constant.
#ifndef KORVANE_GENLIB_NET_HTTP_HTTPPARSER_H
#define KORVANE_GENLIB_NET_HTTP_HTTPPARSER_H

#include <cstddef>

#include "genlib/net/http/statcodes.h"
#include "genlib/net/http/strintmap.h"
#include "genlib/net/membuffer.h"
#include "genlib/net/uri/uri.h"
#include "linked_list.h"

// Result of every parser and matcher step.
enum ParseStatus {
  PS_COMPLETE = 0,               // the message is complete
  PS_NEED_MORE = 1,              // more bytes are needed
  PS_NEED_MORE_UNTIL_CLOSE = 2,  // the entity runs until the peer closes
  PS_FAILED = 3,                 // malformed; see HttpParser.http_error_code
  PS_OK = 4,                     // a step or pattern matched
  PS_NO_MATCH = 5,               // a pattern did not match
  PS_CONTINUE = 6                // an entity step finished; run the next one
};

enum TokenType {
  TOK_IDENTIFIER = 0,
  TOK_WHITESPACE = 1,
  TOK_CRLF = 2,
  TOK_CONTROL = 3,
  TOK_SEPARATOR = 4,
  TOK_QUOTED_STRING = 5
};

// Method ids.  HTTP_METHOD_UNKNOWN and HTTP_METHOD_SIMPLEGET have no name.
enum HttpMethod {
  HTTP_METHOD_POST = 0,
  HTTP_METHOD_MPOST = 1,
  HTTP_METHOD_SUBSCRIBE = 2,
  HTTP_METHOD_UNSUBSCRIBE = 3,
  HTTP_METHOD_NOTIFY = 4,
  HTTP_METHOD_GET = 5,
  HTTP_METHOD_HEAD = 6,
  HTTP_METHOD_MSEARCH = 7,
  HTTP_METHOD_UNKNOWN = 8,    // also: "a request is expected" for receivers
  HTTP_METHOD_SOAPPOST = 9,   // POST carrying a SOAPACTION header
  HTTP_METHOD_SIMPLEGET = 10  // a request line without a version
};

// Header ids (8, 9 and 10 have no name).
enum HttpHeaderId {
  HEADER_UNKNOWN = -1,
  HEADER_CACHE_CONTROL = 1,
  HEADER_CALLBACK = 2,
  HEADER_CONTENT_LENGTH = 3,
  HEADER_CONTENT_TYPE = 4,
  HEADER_DATE = 5,
  HEADER_EXT = 6,
  HEADER_HOST = 7,
  HEADER_LOCATION = 11,
  HEADER_MAN = 12,
  HEADER_MX = 13,
  HEADER_NT = 14,
  HEADER_NTS = 15,
  HEADER_SERVER = 16,
  HEADER_SEQ = 17,
  HEADER_SID = 18,
  HEADER_SOAPACTION = 19,
  HEADER_ST = 20,
  HEADER_TIMEOUT = 21,
  HEADER_TRANSFER_ENCODING = 22,
  HEADER_USN = 23,
  HEADER_USER_AGENT = 24,
  HEADER_ACCEPT = 25,
  HEADER_ACCEPT_ENCODING = 26,
  HEADER_ACCEPT_CHARSET = 27,
  HEADER_ACCEPT_LANGUAGE = 28,
  HEADER_ACCEPT_RANGES = 29,
  HEADER_CONTENT_ENCODING = 30,
  HEADER_CONTENT_LANGUAGE = 31,
  HEADER_CONTENT_LOCATION = 32,
  HEADER_CONTENT_RANGE = 33,
  HEADER_IF_RANGE = 34,
  HEADER_RANGE = 35,
  HEADER_TE = 36
};

enum ParserStage {
  STAGE_REQUEST_LINE = 0,
  STAGE_STATUS_LINE = 1,
  STAGE_HEADERS = 2,
  STAGE_ENTITY = 3,
  STAGE_COMPLETE = 4
};

enum EntityMode {
  ENTITY_DETERMINE = 1,
  ENTITY_BY_LENGTH = 2,
  ENTITY_CHUNK_SIZE = 3,
  ENTITY_UNTIL_CLOSE = 4,
  ENTITY_CHUNK_DATA = 5,
  ENTITY_CHUNK_TRAILER = 6
};

// Method table: 9 rows sorted by name ("GET" ... "UNSUBSCRIBE", then a
// second "POST" row for HTTP_METHOD_SOAPPOST that a name lookup never finds).
// Names are case-sensitive.
constexpr int kNumHttpMethods = 9;
extern const StrIntMap HttpMethodTable[kNumHttpMethods];

// Header table: 33 rows sorted by upper-case name; looked up ignoring case.
constexpr int kNumHttpHeaders = 33;
extern const StrIntMap HttpHeaderTable[kNumHttpHeaders];

// Tokenizer state over a MemBuffer.
struct Scanner {
  MemBuffer *raw;            // the bytes being scanned (not owned)
  size_t cursor;             // offset of the next unread byte
  int whole_message_loaded;  // 1: no more bytes will come
};

// One distinct header of a message.  Heap record owned by the message's
// header list (freed with both buffers when the message is destroyed).
struct HttpHeader {
  MemSpan name;        // the name as received; points into name_buf
  int name_id;         // HttpHeaderId, or HEADER_UNKNOWN
  MemBuffer value;     // the value; repeated headers are joined by ", "
  MemBuffer name_buf;  // owned copy of the name (NUL-terminated)
};

// A received message.  Fields in this order.
struct HttpMessage {
  int initialized;          // 1 between HttpMessageInit and HttpMessageDestroy
  int method;               // HttpMethod of a request
  ParsedUri uri;            // request target; spans point into url_copy; a host
                            // name in it is not looked up (address left zero)
  int request_method;       // for a response: method of the request answered
  int status_code;          // for a response
  MemBuffer status_text;    // for a response: the reason phrase as received
  size_t amount_discarded;  // entity bytes handed out and removed from raw
  int is_request;           // 1 for a request
  int major_version;
  int minor_version;
  LinkedList headers;  // of HttpHeader*, in order of first appearance
  MemSpan entity;      // the body received so far (de-chunked), from
                       // raw + entity_start; its length also counts
                       // the amount_discarded bytes no longer in raw
  MemBuffer raw;       // every byte received (chunk framing removed)
  char *url_copy;      // malloc'ed copy of the request target, or null
  // Lookup index of headers, their count and cost (http_header_index.h);
  // null until the first header.  Owned; freed with the message.
  struct HttpHeaderIndex *header_index;
};

// Incremental parser of one message.  Fields in this order.
struct HttpParser {
  HttpMessage msg;
  int http_error_code;        // status to answer with on PS_FAILED (400 default)
  int notify_without_length;  // NOTIFY request without length or chunking
  int stage;                  // ParserStage
  int entity_mode;            // EntityMode
  size_t content_length;      // CONTENT-LENGTH of an ENTITY_BY_LENGTH body
  size_t chunk_size;          // size of the chunk being read
  size_t entity_start;        // offset of the entity's first byte in raw
  Scanner scanner;            // over msg.raw
};

// Prepares parser for a request: zeroed, http_error_code 400, entity_mode
// ENTITY_DETERMINE, message initialised, stage STAGE_REQUEST_LINE.
void HttpParserInitRequest(HttpParser *parser);

// Prepares parser for the response to request_method (an HttpMethod): as for
// a request, but is_request 0 and stage STAGE_STATUS_LINE.
void HttpParserInitResponse(HttpParser *parser, int request_method);

// Appends count bytes to msg.raw, then HttpParserParse.  PS_FAILED with
// http_error_code 500 when memory runs out.
ParseStatus HttpParserAppend(HttpParser *parser, const char *bytes, size_t count);

// Runs the stages from the current one as far as the bytes allow.  Returns
// PS_COMPLETE, PS_NEED_MORE, PS_NEED_MORE_UNTIL_CLOSE, PS_FAILED (see
// http_error_code: 400 malformed, 411 body without length, 500 memory, 501
// unknown method, 505 bad version; 400 also for more than kHttpMaxHeaders
// distinct headers) or PS_NO_MATCH.  A complete parser gives
// PS_FAILED.
ParseStatus HttpParserParse(HttpParser *parser);

// The single stages.  Each returns PS_OK when its part is done and the stage
// moved on; the entity stage returns the final status.
ParseStatus HttpParserParseRequestLine(HttpParser *parser);
ParseStatus HttpParserParseStatusLine(HttpParser *parser);
ParseStatus HttpParserParseHeaders(HttpParser *parser);
// Selects the entity mode: PS_CONTINUE (a body follows), PS_COMPLETE (no
// body) or PS_FAILED.
ParseStatus HttpParserDetermineEntity(HttpParser *parser);
ParseStatus HttpParserParseEntity(HttpParser *parser);

// Initialises msg: initialized 1, empty entity, empty header list, raw and
// status_text initialised (raw grows by 70 bytes at a time).
void HttpMessageInit(HttpMessage *msg);

// Frees headers, raw, status_text and url_copy; initialized 0.  Does nothing
// unless msg->initialized is 1.
void HttpMessageDestroy(HttpMessage *msg);

// Bytes of memory msg occupies now beyond its own record: its buffers at
// their capacity, every header with its record, buffers and list node, the
// header index, and a block overhead for each.  What a peer makes a
// receiver keep by sending a message; kept up to date as headers are
// added, so it is cheap to ask after every piece.
size_t HttpMessageHeldBytes(const HttpMessage *msg);

// First header with the given HttpHeaderId, or null.  Fills *value (when not
// null) with a span of its value.
HttpHeader *HttpFindHeader(HttpMessage *msg, int header_id, MemSpan *value);

// Header whose whole name equals name ignoring ASCII case, or null.
HttpHeader *HttpFindHeaderByName(HttpMessage *msg, const char *name);

// The span as a non-negative integer in base (10 or 16), or -1 when it is
// empty, holds a byte that is not a digit of the base, or overflows.
long long HttpHeaderToInt(const MemSpan *span, int base);

// Lower-cases the span's bytes in place (they must be writable), then
// returns the offset of the first occurrence of lower (a lower-case
// NUL-terminated text) within the span, or -1.
int HttpSpanFindLower(const MemSpan *span, const char *lower);

// Matches text[0, length) against pattern, as a whole message (a token that
// reaches the end of the text is complete).  The text is not modified and
// need not be NUL-terminated.
// Directives and their out-arguments, in pattern order:
//   %s MemSpan*  one token      %S MemSpan*  a run up to white space/line end
//   %U ParsedUri* a parsed %S (no name lookup)
//   %q MemSpan*  a quoted string, quotes included
//   %L MemSpan*  up to the line end        %R MemSpan*  a (folded) header value
//   %d int*  decimal number     %x int*  hexadecimal number
//   %P int*  current offset     %c  a line end     %w  optional white space
//   %0  end of input            %i / %n  literals ignore / match case
//   %% and "% "  the literal    a space: optional white space, also folded
//   a tab: one white-space token   any other byte: itself
// Returns PS_OK, PS_NO_MATCH, PS_NEED_MORE (the pattern wants more text) or
// PS_FAILED (bad bytes).
ParseStatus HttpMatchString(const char *text, size_t length, const char *pattern, ...);

// Reads one token at the scanner's cursor and advances over it.  PS_OK with
// *token and *type; PS_NEED_MORE at the end of the bytes (or when a token may
// go on and more bytes can come); PS_FAILED for bytes no message may hold.
ParseStatus ScannerGetToken(Scanner *scanner, MemSpan *token, TokenType *type);

// Reads tokens for as long as take(type) holds, and puts back the first one
// it refuses (the cursor stands in front of it).  PS_OK then, or the
// failure of a token read (the cursor after the tokens taken).
template <class Take>
ParseStatus ScannerTakeWhile(Scanner *scanner, Take take) {
  for (;;) {
    const size_t before = scanner->cursor;
    MemSpan token;
    TokenType type;
    const ParseStatus st = ScannerGetToken(scanner, &token, &type);
    if (st != PS_OK) return st;
    if (!take(type)) {
      scanner->cursor = before;
      return PS_OK;
    }
  }
}

// Method name of an HttpMethod ("POST" for HTTP_METHOD_SOAPPOST), or null.
const char *HttpMethodName(int method);

#if KORVANE_LOG_ENABLED
// Prints the first line and every header of msg to standard output.
void HttpPrintMessage(HttpMessage *msg);
#else
inline void HttpPrintMessage(HttpMessage *) {}
#endif

#endif  // KORVANE_GENLIB_NET_HTTP_HTTPPARSER_H
