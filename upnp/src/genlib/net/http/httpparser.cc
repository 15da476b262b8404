// httpparser.cc - the incremental HTTP message parser.
#include "genlib/net/http/httpparser.h"

#include <climits>
#include <cstdint>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "api/upnpdebug.h"
#include "genlib/net/http/http_header_index.h"
#include "genlib/net/http/http_match.h"
#include "upnp.h"

// POST has two rows: the parser itself changes the method to HTTP_METHOD_SOAPPOST when it meets a
// SOAPACTION header, and the last row lets HttpMethodName find a name for that id.
const StrIntMap HttpMethodTable[kNumHttpMethods] = {
    {"GET", HTTP_METHOD_GET},
    {"HEAD", HTTP_METHOD_HEAD},
    {"M-POST", HTTP_METHOD_MPOST},
    {"M-SEARCH", HTTP_METHOD_MSEARCH},
    {"NOTIFY", HTTP_METHOD_NOTIFY},
    {"POST", HTTP_METHOD_POST},
    {"SUBSCRIBE", HTTP_METHOD_SUBSCRIBE},
    {"UNSUBSCRIBE", HTTP_METHOD_UNSUBSCRIBE},
    {"POST", HTTP_METHOD_SOAPPOST},
};

const StrIntMap HttpHeaderTable[kNumHttpHeaders] = {
    {"ACCEPT", HEADER_ACCEPT},
    {"ACCEPT-CHARSET", HEADER_ACCEPT_CHARSET},
    {"ACCEPT-ENCODING", HEADER_ACCEPT_ENCODING},
    {"ACCEPT-LANGUAGE", HEADER_ACCEPT_LANGUAGE},
    {"ACCEPT-RANGES", HEADER_ACCEPT_RANGES},
    {"CACHE-CONTROL", HEADER_CACHE_CONTROL},
    {"CALLBACK", HEADER_CALLBACK},
    {"CONTENT-ENCODING", HEADER_CONTENT_ENCODING},
    {"CONTENT-LANGUAGE", HEADER_CONTENT_LANGUAGE},
    {"CONTENT-LENGTH", HEADER_CONTENT_LENGTH},
    {"CONTENT-LOCATION", HEADER_CONTENT_LOCATION},
    {"CONTENT-RANGE", HEADER_CONTENT_RANGE},
    {"CONTENT-TYPE", HEADER_CONTENT_TYPE},
    {"DATE", HEADER_DATE},
    {"EXT", HEADER_EXT},
    {"HOST", HEADER_HOST},
    {"IF-RANGE", HEADER_IF_RANGE},
    {"LOCATION", HEADER_LOCATION},
    {"MAN", HEADER_MAN},
    {"MX", HEADER_MX},
    {"NT", HEADER_NT},
    {"NTS", HEADER_NTS},
    {"RANGE", HEADER_RANGE},
    {"SEQ", HEADER_SEQ},
    {"SERVER", HEADER_SERVER},
    {"SID", HEADER_SID},
    {"SOAPACTION", HEADER_SOAPACTION},
    {"ST", HEADER_ST},
    {"TE", HEADER_TE},
    {"TIMEOUT", HEADER_TIMEOUT},
    {"TRANSFER-ENCODING", HEADER_TRANSFER_ENCODING},
    {"USER-AGENT", HEADER_USER_AGENT},
    {"USN", HEADER_USN},
};

namespace {

inline char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

void FreeHeader(void *item) {
  auto *h = static_cast<HttpHeader *>(item);
  MemBufferDestroy(&h->value);
  MemBufferDestroy(&h->name_buf);
  free(h);
}

// Bytes a MemBuffer occupies (its block holds capacity + 1).
inline size_t BufferBytes(const MemBuffer &m) {
  return m.buf != nullptr ? m.capacity + 1 + kHttpAllocOverhead : 0;
}

// Points the entity at raw + entity_start with the given logical length.
inline void SetEntity(HttpParser *p, size_t length) {
  // Worked out anew from entity_start at each call, because raw may move. The length counts
  // discarded bytes too, so it can exceed what raw still holds.
  p->msg.entity.buf = p->msg.raw.buf + p->entity_start;
  p->msg.entity.length = length;
}

inline ParseStatus Fail(HttpParser *p, int code) {
  p->http_error_code = code;
  return PS_FAILED;
}

// Skips blank lines before a start line.
ParseStatus SkipBlankLines(Scanner *s) {
  return ScannerTakeWhile(
      s, [](TokenType type) { return type == TOK_WHITESPACE || type == TOK_CRLF; });
}

bool IsMethod(int method, std::initializer_list<int> set) {
  for (int m : set)
    if (m == method) return true;
  return false;
}

// Deletes raw[at, at + count) and checks that it happened (shrinking the block
// may fail, which would leave the length unchanged).
bool DeleteRaw(HttpParser *p, size_t at, size_t count) {
  if (count == 0) return true;
  size_t before = p->msg.raw.length;
  MemBufferDelete(&p->msg.raw, at, count);
  return p->msg.raw.length == before - count;
}

// Parses one header line into the message's headers.  *blank is set when the
// line is the empty line that ends a header block (consumed).
ParseStatus ParseHeaderLine(HttpParser *p, bool *blank) {
  Scanner *s = &p->scanner;
  const size_t line_start = s->cursor;
  MemSpan name;
  TokenType type;
  ParseStatus st = ScannerGetToken(s, &name, &type);
  if (st != PS_OK) {
    s->cursor = line_start;
    return st;
  }
  if (type == TOK_CRLF) {
    *blank = true;
    return PS_OK;
  }
  if (type != TOK_IDENTIFIER) return Fail(p, 400);
  MemSpan value;
  st = ScannerMatch(s, " : %R%c", &value);
  if (st != PS_OK) {
    s->cursor = line_start;
    return st;
  }
  // The span points into raw, which does not move while this line is stored.
  int row = MapStringToInt(&name, HttpHeaderTable, kNumHttpHeaders, 0);
  int id = row >= 0 ? HttpHeaderTable[row].id : HEADER_UNKNOWN;
  if (id == HEADER_SOAPACTION) p->msg.method = HTTP_METHOD_SOAPPOST;
  HttpHeader *h = id != HEADER_UNKNOWN ? HttpHeaderIndexFindId(&p->msg, id)
                                       : HttpHeaderIndexFindName(&p->msg, name.buf, name.length);
  if (h) {
    if (value.length > 0) {
      const size_t before = h->value.capacity;
      const bool ok = MemBufferAppend(&h->value, ", ", 2) == UPNP_E_SUCCESS &&
                      MemBufferAppend(&h->value, value.buf, value.length) == UPNP_E_SUCCESS;
      HttpHeaderIndexAddBytes(
          &p->msg, static_cast<long long>(h->value.capacity) - static_cast<long long>(before));
      if (!ok) return Fail(p, 500);
    }
    return PS_OK;
  }
  // Each distinct header costs a record of its own: their number is bounded.
  if (HttpHeaderIndexCount(&p->msg) >= kHttpMaxHeaders) {
    UpnpLog(LOG_INFO, MOD_HTTP, __FILE__, __LINE__, "Too many headers (more than %d)\n",
            static_cast<int>(kHttpMaxHeaders));
    return Fail(p, 400);
  }
  if (!HttpHeaderIndexReserve(&p->msg)) return Fail(p, 500);
  h = static_cast<HttpHeader *>(malloc(sizeof(HttpHeader)));
  if (!h) return Fail(p, 500);
  MemBufferInit(&h->value);
  MemBufferInit(&h->name_buf);
  h->name_id = id;
  bool ok = MemBufferAssign(&h->name_buf, name.buf, name.length) == UPNP_E_SUCCESS;
  if (ok) {
    ok = value.length > 0 ? MemBufferAssign(&h->value, value.buf, value.length) == UPNP_E_SUCCESS
                          : MemBufferAssign(&h->value, "", 1) == UPNP_E_SUCCESS;
  }
  if (ok) {
    h->name.buf = h->name_buf.buf;
    h->name.length = h->name_buf.length;
    ok = LinkedList_addTail(&p->msg.headers, h) != nullptr;
  }
  if (!ok) {
    FreeHeader(h);
    return Fail(p, 500);
  }
  HttpHeaderIndexInsert(&p->msg, h);
  return PS_OK;
}

// Part of the entity may be gone from raw already; amount_discarded counts those bytes. With
// content_length 100, 60 discarded and 40 in raw, have is 100, keep is 40, and the entity is
// complete with length 100. A content_length of 0 completes at once.
ParseStatus ParseEntityByLength(HttpParser *p) {
  HttpMessage *m = &p->msg;
  const size_t in_raw = m->raw.length - p->entity_start;
  const size_t have = in_raw + m->amount_discarded;
  if (have < p->content_length) {
    SetEntity(p, have);
    return PS_NEED_MORE;
  }
  const size_t keep = p->content_length - m->amount_discarded;
  if (keep < in_raw) m->raw.buf[p->entity_start + keep] = '\0';
  SetEntity(p, p->content_length);
  p->scanner.cursor = p->entity_start + keep;
  p->stage = STAGE_COMPLETE;
  return PS_COMPLETE;
}

// Deletes the size line from raw once it is read, so the data of successive chunks ends up side by
// side. The line "1a;x=y\r\n" gives chunk_size 26, and what follows the digits is ignored. Size 0
// leads to the trailer.
ParseStatus ParseChunkSize(HttpParser *p) {
  Scanner *s = &p->scanner;
  const size_t line_start = s->cursor;
  int size = 0;
  MemSpan extensions;
  ParseStatus st = ScannerMatch(s, "%x%L%c", &size, &extensions);
  if (st != PS_OK) {
    s->cursor = line_start;
    UpnpLog(LOG_INFO, MOD_HTTP, __FILE__, __LINE__, "CHUNK COULD NOT BE PARSED\n");
    // A size line that cannot match (no hex digits, or a size beyond the int
    // range) fails the message here rather than being passed on as a
    // pattern mismatch.
    return st == PS_NO_MATCH ? Fail(p, 400) : st;
  }
  if (!DeleteRaw(p, line_start, s->cursor - line_start)) return Fail(p, 500);
  s->cursor = line_start;
  p->chunk_size = static_cast<size_t>(size);
  if (size == 0) {
    SetEntity(p, s->cursor - p->entity_start + p->msg.amount_discarded);
    p->entity_mode = ENTITY_CHUNK_TRAILER;
  } else {
    // The length stays the same; the call is for the pointer, which the deletion may have made
    // stale.
    SetEntity(p, p->msg.entity.length);
    p->entity_mode = ENTITY_CHUNK_DATA;
  }
  return PS_CONTINUE;
}

// Waits until the whole chunk and its CRLF are in raw, then drops the CRLF and counts the chunk
// into the entity. After "5\r\nhello\r\n" and "6\r\n world\r\n", raw holds "hello world" from
// entity_start and the entity length is 11.
ParseStatus ParseChunkData(HttpParser *p) {
  Scanner *s = &p->scanner;
  if (p->msg.raw.length - s->cursor < p->chunk_size) return PS_NEED_MORE;
  const size_t data_start = s->cursor;
  const size_t data_end = data_start + p->chunk_size;
  s->cursor = data_end;
  ParseStatus st = ScannerMatch(s, "%c");
  if (st != PS_OK) {
    // This mode expects the cursor at the chunk's data when it is resumed, so an incomplete CRLF
    // undoes the move.
    s->cursor = data_start;
    return st == PS_NO_MATCH ? Fail(p, 400) : st;
  }
  if (!DeleteRaw(p, data_end, s->cursor - data_end)) return Fail(p, 500);
  s->cursor = data_end;
  SetEntity(p, p->msg.entity.length + p->chunk_size);
  p->entity_mode = ENTITY_CHUNK_SIZE;
  return PS_CONTINUE;
}

ParseStatus ParseChunkTrailer(HttpParser *p) {
  Scanner *s = &p->scanner;
  // Derived from the entity and not from the cursor, because trailer lines read by an earlier call
  // have already moved the cursor on. With entity_start 200, length 50 and 30 discarded, it is
  // 220.
  const size_t trailer_start = p->entity_start + (p->msg.entity.length - p->msg.amount_discarded);
  for (;;) {
    bool blank = false;
    ParseStatus st = ParseHeaderLine(p, &blank);
    if (st != PS_OK) return st;
    if (blank) break;
  }
  if (!DeleteRaw(p, trailer_start, s->cursor - trailer_start)) return Fail(p, 500);
  s->cursor = trailer_start;
  SetEntity(p, p->msg.entity.length);
  p->stage = STAGE_COMPLETE;
  return PS_COMPLETE;
}

}  // namespace

void HttpMessageInit(HttpMessage *msg) {
  msg->initialized = 1;
  msg->entity.buf = nullptr;
  msg->entity.length = 0;
  LinkedList_init(&msg->headers, nullptr, FreeHeader);
  MemBufferInit(&msg->raw);
  msg->raw.size_inc = 70;
  MemBufferInit(&msg->status_text);
  msg->url_copy = nullptr;
  msg->header_index = nullptr;
}

void HttpMessageDestroy(HttpMessage *msg) {
  if (!msg || msg->initialized != 1) return;
  LinkedList_destroy(&msg->headers, 1);
  HttpHeaderIndexFree(msg);
  MemBufferDestroy(&msg->raw);
  MemBufferDestroy(&msg->status_text);
  free(msg->url_copy);
  msg->url_copy = nullptr;
  msg->entity.buf = nullptr;
  msg->entity.length = 0;
  msg->initialized = 0;
}

// Zeroes the parser without releasing anything, so one that already holds a message needs
// HttpMessageDestroy first.
static void InitParser(HttpParser *parser) {
  memset(parser, 0, sizeof *parser);
  // The code that stands when a failure comes straight from the scanner, which sets none; Fail
  // overwrites it.
  parser->http_error_code = 400;
  parser->entity_mode = ENTITY_DETERMINE;
  parser->notify_without_length = 0;
  HttpMessageInit(&parser->msg);
  // The scanner points into the parser itself, so an initialised parser must stay at its address
  // and cannot be copied as plain bytes.
  parser->scanner.raw = &parser->msg.raw;
  parser->scanner.cursor = 0;
  parser->scanner.whole_message_loaded = 0;
}

void HttpParserInitRequest(HttpParser *parser) {
  InitParser(parser);
  parser->msg.is_request = 1;
  parser->stage = STAGE_REQUEST_LINE;
}

void HttpParserInitResponse(HttpParser *parser, int request_method) {
  InitParser(parser);
  parser->msg.is_request = 0;
  // Needed by HttpParserDetermineEntity: the answer to a HEAD, for example, has no entity whatever
  // its headers say.
  parser->msg.request_method = request_method;
  parser->msg.amount_discarded = 0;
  parser->stage = STAGE_STATUS_LINE;
}

// Tries the short form without a version first, then the full one. For "GET /x HTTP/1.1" the short
// form gives PS_NO_MATCH at HTTP, where it wants the line end, and the full form takes over. A
// failed match puts the cursor back, so an incomplete line is read again from its start on the
// next call.
ParseStatus HttpParserParseRequestLine(HttpParser *p) {
  Scanner *s = &p->scanner;
  HttpMessage *m = &p->msg;
  ParseStatus st = SkipBlankLines(s);
  if (st != PS_OK) return st;

  MemSpan method;
  MemSpan target;
  ParseStatus simple = ScannerMatch(s, "%s\t%S%w%c", &method, &target);
  if (simple == PS_OK) {
    int row = MapStringToInt(&method, HttpMethodTable, kNumHttpMethods, 1);
    if (row < 0) return Fail(p, 501);
    if (HttpMethodTable[row].id != HTTP_METHOD_GET) return Fail(p, 400);
    m->method = HTTP_METHOD_SIMPLEGET;
    free(m->url_copy);
    // The URI is parsed from this copy and not from raw, whose block can move with a later append.
    m->url_copy = DupBytes(target.buf, target.length);
    if (!m->url_copy) return Fail(p, 500);
    if (ParseUriNoLookup(m->url_copy, target.length, &m->uri) != URI_PARSE_OK) return Fail(p, 400);
    p->stage = STAGE_COMPLETE;
    return PS_COMPLETE;
  }
  if (simple == PS_FAILED) return simple;

  MemSpan version;
  st = ScannerMatch(s, "%s\t%S\t%ihttp%w/%w%L%c", &method, &target, &version);
  // After "GET /x \r" the full form gives PS_NO_MATCH, since it finds CR where HTTP should start,
  // while the short form is still waiting for LF.
  if (st != PS_OK) {
    // The short form may still match once more bytes arrive.
    if (st == PS_NO_MATCH && simple == PS_NEED_MORE) return PS_NEED_MORE;
    return st;
  }
  free(m->url_copy);
  m->url_copy = DupBytes(target.buf, target.length);
  if (!m->url_copy) return Fail(p, 500);
  if (ParseUriNoLookup(m->url_copy, target.length, &m->uri) != URI_PARSE_OK) return Fail(p, 400);
  int row = MapStringToInt(&method, HttpMethodTable, kNumHttpMethods, 1);
  if (row < 0) return Fail(p, 501);
  int major = -1;
  int minor = -1;
  // The scanner takes "1.1" as one identifier; %d uses its leading digits and puts the rest back,
  // so the pattern can read 1, the dot and 1 in turn.
  if (HttpMatchString(version.buf, version.length, "%d . %d", &major, &minor) != PS_OK)
    return Fail(p, 505);
  const int id = HttpMethodTable[row].id;
  // M-SEARCH with HTTP/1.0 gives 505, while a GET with the same version passes.
  if (major < 0 || (id == HTTP_METHOD_MSEARCH && major == 1 && minor < 1)) return Fail(p, 505);
  m->method = id;
  m->major_version = major;
  m->minor_version = minor;
  p->stage = STAGE_HEADERS;
  return PS_OK;
}

ParseStatus HttpParserParseStatusLine(HttpParser *p) {
  Scanner *s = &p->scanner;
  HttpMessage *m = &p->msg;
  ParseStatus st = SkipBlankLines(s);
  if (st != PS_OK) return st;
  MemSpan line;
  st = ScannerMatch(s, "%ihttp%w/%w%L%c", &line);
  if (st != PS_OK) return st;
  int major = -1;
  int minor = -1;
  int code = -1;
  int end = 0;
  // For "HTTP/1.1 200 OK" the line is "1.1 200 OK": the numbers come out as 1, 1 and 200, and %P
  // stores 7, the offset just after the code.
  if (HttpMatchString(line.buf, line.length, "%d . %d %d%P", &major, &minor, &code, &end) != PS_OK)
    return Fail(p, 400);
  size_t pos = static_cast<size_t>(end);
  // A space or tab must follow the code, so "1.1 200" alone is refused, while "1.1 200 " passes
  // with an empty text.
  if (pos >= line.length || (line.buf[pos] != ' ' && line.buf[pos] != '\t')) return Fail(p, 400);
  while (pos < line.length && (line.buf[pos] == ' ' || line.buf[pos] == '\t')) ++pos;
  if (MemBufferAssign(&m->status_text, line.buf + pos, line.length - pos) != UPNP_E_SUCCESS)
    return Fail(p, 500);
  m->major_version = major;
  m->minor_version = minor;
  m->status_code = code;
  p->stage = STAGE_HEADERS;
  return PS_OK;
}

ParseStatus HttpParserParseHeaders(HttpParser *p) {
  for (;;) {
    bool blank = false;
    ParseStatus st = ParseHeaderLine(p, &blank);
    if (st != PS_OK) return st;
    if (!blank) continue;
    // A plain POST stops after its headers with an empty entity. entity_mode is still
    // ENTITY_DETERMINE, so a direct call of HttpParserParseEntity can go on from here with the
    // body.
    if (p->msg.is_request && p->msg.method == HTTP_METHOD_POST) {
      p->entity_start = p->scanner.cursor;
      SetEntity(p, 0);
      p->stage = STAGE_COMPLETE;
      return PS_COMPLETE;
    }
    p->stage = STAGE_ENTITY;
    return PS_OK;
  }
}

// Picks how the end of the entity is found, and the order matters: messages that have no entity
// come first, then chunked encoding, which wins over a Content-Length, then the length. What is
// left is error 411 for a request and, for a response, data until the connection closes.
ParseStatus HttpParserDetermineEntity(HttpParser *p) {
  HttpMessage *m = &p->msg;
  p->entity_start = p->scanner.cursor;
  SetEntity(p, 0);
  bool complete;
  if (m->is_request) {
    complete = IsMethod(m->method, {HTTP_METHOD_SUBSCRIBE, HTTP_METHOD_UNSUBSCRIBE, HTTP_METHOD_GET,
                                    HTTP_METHOD_HEAD, HTTP_METHOD_MSEARCH});
  } else {
    complete =
        (m->status_code >= 100 && m->status_code <= 199) || m->status_code == 204 ||
        m->status_code == 304 ||
        IsMethod(m->request_method, {HTTP_METHOD_HEAD, HTTP_METHOD_MSEARCH, HTTP_METHOD_SUBSCRIBE,
                                     HTTP_METHOD_UNSUBSCRIBE, HTTP_METHOD_NOTIFY});
  }
  if (complete) {
    p->stage = STAGE_COMPLETE;
    return PS_COMPLETE;
  }
  MemSpan value;
  if (HttpFindHeader(m, HEADER_TRANSFER_ENCODING, &value) &&
      HttpSpanFindLower(&value, "chunked") >= 0) {
    p->entity_mode = ENTITY_CHUNK_SIZE;
    UpnpLog(LOG_INFO, MOD_HTTP, __FILE__, __LINE__, "Found Chunked Encoding ....\n");
  } else if (HttpFindHeader(m, HEADER_CONTENT_LENGTH, &value)) {
    // A length that is not a plain decimal number (or does not fit) can never
    // be met: fail now instead of waiting for the peer's time-out.
    long long length = HttpHeaderToInt(&value, 10);
    // Repeated lengths joined as "10, 10" contain a comma, so HttpHeaderToInt gives -1 and the
    // message fails. The second test matters where size_t is narrower than long long.
    if (length < 0 || static_cast<unsigned long long>(length) > SIZE_MAX) return Fail(p, 400);
    p->content_length = static_cast<size_t>(length);
    p->entity_mode = ENTITY_BY_LENGTH;
  } else if (m->is_request) {
    if (m->method == HTTP_METHOD_NOTIFY) p->notify_without_length = 1;
    return Fail(p, 411);
  } else {
    p->entity_mode = ENTITY_UNTIL_CLOSE;
  }
  return PS_CONTINUE;
}

// Runs the entity modes as a state machine. PS_CONTINUE means the mode was just set and the bytes
// at hand may allow another step; any other status goes to the caller, and entity_mode tells the
// next call where to resume.
ParseStatus HttpParserParseEntity(HttpParser *p) {
  ParseStatus st = PS_CONTINUE;
  while (st == PS_CONTINUE) {
    switch (p->entity_mode) {
      case ENTITY_DETERMINE:
        st = HttpParserDetermineEntity(p);
        break;
      case ENTITY_BY_LENGTH:
        st = ParseEntityByLength(p);
        break;
      case ENTITY_CHUNK_SIZE:
        st = ParseChunkSize(p);
        break;
      case ENTITY_CHUNK_DATA:
        st = ParseChunkData(p);
        break;
      case ENTITY_CHUNK_TRAILER:
        st = ParseChunkTrailer(p);
        break;
      case ENTITY_UNTIL_CLOSE:
        // This mode does not complete by itself: each call takes in all that raw holds and asks
        // for more, so the caller has to treat the close of the connection as the end.
        SetEntity(p, p->msg.raw.length - p->entity_start + p->msg.amount_discarded);
        p->scanner.cursor = p->msg.raw.length;
        st = PS_NEED_MORE_UNTIL_CLOSE;
        break;
      default:
        st = Fail(p, 500);
        break;
    }
  }
  return st;
}

// PS_OK from a stage means it is done and has set the next one, so the loop goes on; any other
// status is returned. A parser already at STAGE_COMPLETE gets PS_FAILED.
ParseStatus HttpParserParse(HttpParser *parser) {
  for (;;) {
    ParseStatus st;
    switch (parser->stage) {
      case STAGE_REQUEST_LINE:
        st = HttpParserParseRequestLine(parser);
        break;
      case STAGE_STATUS_LINE:
        st = HttpParserParseStatusLine(parser);
        break;
      case STAGE_HEADERS:
        st = HttpParserParseHeaders(parser);
        break;
      case STAGE_ENTITY:
        st = HttpParserParseEntity(parser);
        break;
      default:
        return PS_FAILED;
    }
    if (st != PS_OK) return st;
  }
}

// Input may be cut anywhere, even inside a CRLF, because an unfinished step leaves the cursor
// where it can start again.
ParseStatus HttpParserAppend(HttpParser *parser, const char *bytes, size_t count) {
  if (MemBufferAppend(&parser->msg.raw, bytes, count) != UPNP_E_SUCCESS) return Fail(parser, 500);
  // The append may have moved raw: keep the entity pointing into it.
  if (parser->msg.entity.buf) parser->msg.entity.buf = parser->msg.raw.buf + parser->entity_start;
  return HttpParserParse(parser);
}

size_t HttpMessageHeldBytes(const HttpMessage *msg) {
  size_t bytes = BufferBytes(msg->raw) + BufferBytes(msg->status_text) + HttpHeaderIndexBytes(msg);
  if (msg->url_copy != nullptr) bytes += strlen(msg->url_copy) + 1 + kHttpAllocOverhead;
  return bytes;
}

HttpHeader *HttpFindHeader(HttpMessage *msg, int header_id, MemSpan *value) {
  HttpHeader *h = HttpHeaderIndexFindId(msg, header_id);
  if (h != nullptr && value != nullptr) {
    value->buf = h->value.buf;
    value->length = h->value.length;
  }
  return h;
}

HttpHeader *HttpFindHeaderByName(HttpMessage *msg, const char *name) {
  return HttpHeaderIndexFindName(msg, name, strlen(name));
}

// Accepts digits of the base and nothing else: a sign, a blank or an empty span gives -1. "1A" is
// 26 in base 16 and -1 in base 10.
long long HttpHeaderToInt(const MemSpan *span, int base) {
  if (span->length == 0 || (base != 10 && base != 16)) return -1;
  long long value = 0;
  for (size_t i = 0; i < span->length; ++i) {
    char c = span->buf[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && LowerAscii(c) >= 'a' && LowerAscii(c) <= 'f')
      d = LowerAscii(c) - 'a' + 10;
    else
      return -1;
    // Tested before the multiplication, so the next line cannot overflow.
    if (value > (LLONG_MAX - d) / base) return -1;
    value = value * base + d;
  }
  return value;
}

// Lowers the span in place, found or not, so its bytes must be writable and a header value passed
// in stays changed. The text in lower must already be in lower case. For "gzip, Chunked" and
// "chunked" the result is 6.
int HttpSpanFindLower(const MemSpan *span, const char *lower) {
  char *bytes = const_cast<char *>(span->buf);
  for (size_t i = 0; i < span->length; ++i) bytes[i] = LowerAscii(bytes[i]);
  const size_t n = strlen(lower);
  if (n > span->length) return -1;
  if (n == 0) return 0;
  for (size_t i = 0; i + n <= span->length; ++i)
    if (bytes[i] == lower[0] && memcmp(bytes + i, lower, n) == 0)
      return i > INT_MAX ? -1 : static_cast<int>(i);
  return -1;
}

const char *HttpMethodName(int method) {
  // An id without a row gives a null pointer, so callers must check before using the name.
  int row = MapIntToIndex(method, HttpMethodTable, kNumHttpMethods);
  return row >= 0 ? HttpMethodTable[row].name : nullptr;
}
