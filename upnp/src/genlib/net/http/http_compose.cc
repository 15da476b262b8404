// http_compose.cc - HttpComposeMessage: header blocks from format letters.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "api/upnpdebug.h"
#include "genlib/net/http/http_date.h"
#include "genlib/net/http/httpreadwrite.h"
#include "genlib/net/http/statcodes.h"
#include "upnp.h"

namespace {

// The server's content language.  It is empty, so letter L never appends.
constexpr const char kContentLanguage[] = "";

// Appends a string; false when memory runs out.
bool Put(MemBuffer *buf, const char *s) { return MemBufferAppendStr(buf, s) == UPNP_E_SUCCESS; }

bool PutBytes(MemBuffer *buf, const char *bytes, size_t n) {
  return MemBufferAppend(buf, bytes, n) == UPNP_E_SUCCESS;
}

// The attribute lets the compiler check each call's arguments against its format text, which plain
// variable arguments would not get.
bool PutFormat(MemBuffer *buf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
bool PutFormat(MemBuffer *buf, const char *fmt, ...) {
  char scratch[kHttpLineSize];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(scratch, sizeof scratch, fmt, ap);
  va_end(ap);
  // Text that does not fit the scratch buffer is refused whole, so a header is never sent cut off.
  if (n < 0 || static_cast<size_t>(n) >= sizeof scratch) return false;
  return PutBytes(buf, scratch, static_cast<size_t>(n));
}

// Shared by N and B, so a composed length is followed by the Accept-Ranges line in both cases,
// requests included.
bool PutContentLength(MemBuffer *buf, int64_t length) {
  return PutFormat(buf, "CONTENT-LENGTH: %" PRId64 "\r\nAccept-Ranges: bytes\r\n",
                   static_cast<int64_t>(length));
}

bool PutRequestLine(MemBuffer *buf, int major, int minor, int method, const char *target,
                    size_t target_length) {
  const char *name = HttpMethodName(method);
  // An unknown method stops the line before anything is appended.
  if (name == nullptr) return false;
  return Put(buf, name) && Put(buf, " ") && PutBytes(buf, target, target_length) &&
         PutFormat(buf, " HTTP/%d.%d\r\n", major, minor);
}

// Status code, with the empty text for a code the table does not know.
const char *ReasonOf(int code) {
  const char *reason = HttpStatusText(code);
  return reason != nullptr ? reason : "";
}

// Does the work of HttpComposeMessage; returns UPNP_E_SUCCESS or the failure
// code, leaving the clean-up to the caller.
int Compose(MemBuffer *buf, int major, int minor, const char *fmt, va_list ap) {
  // Each letter takes its own arguments from ap, so letters and arguments must match in order and
  // type. One wrong pair shifts all that follow.
  for (const char *p = fmt; *p != '\0'; ++p) {
    bool ok = true;
    switch (*p) {
      case 's': {
        const char *s = va_arg(ap, const char *);
        UPNP_LOG(LOG_ALL, MOD_HTTP, "Adding a string : %s\n", s != nullptr ? s : "");
        // A null string adds nothing but still uses up its argument, which keeps the later letters
        // in step.
        ok = s == nullptr || Put(buf, s);
        break;
      }
      case 'b': {
        const char *bytes = va_arg(ap, const char *);
        size_t n = va_arg(ap, size_t);
        // Both arguments are taken before this test for the same reason, and bytes[0] in the log
        // needs at least one byte.
        if (bytes == nullptr || n == 0) break;
        UPNP_LOG(LOG_ALL, MOD_HTTP, "Adding a char Buffer starting with: %c\n", bytes[0]);
        ok = PutBytes(buf, bytes, n);
        break;
      }
      case 'c':
        ok = Put(buf, "\r\n");
        break;
      case 'd': {
        unsigned int n = va_arg(ap, unsigned int);
        ok = PutFormat(buf, "%u", n);
        break;
      }
      case 'h': {
        int32_t n = va_arg(ap, int32_t);
        ok = PutFormat(buf, "%" PRId64, static_cast<int64_t>(n));
        break;
      }
      case 't': {
        const time_t *t = va_arg(ap, const time_t *);
        char date[kHttpDateSize];
        ok = t != nullptr && HttpFormatDate(*t, date, sizeof date) && Put(buf, date);
        break;
      }
      case 'D': {
        char date[kHttpDateSize];
        ok = HttpFormatDate(time(nullptr), date, sizeof date) && Put(buf, "DATE: ") &&
             Put(buf, date) && Put(buf, "\r\n");
        break;
      }
      case 'K':
        ok = Put(buf, "TRANSFER-ENCODING: chunked\r\n");
        break;
      case 'G': {
        const SendPlan *plan = va_arg(ap, const SendPlan *);
        if (plan != nullptr) {
          // The bound keeps the read inside the array even when it is full and has no terminating
          // null. The line must bring its own line end.
          ok = PutBytes(buf, plan->range_header,
                        strnlen(plan->range_header, sizeof plan->range_header));
        }
        break;
      }
      case 'L': {
        const SendPlan *plan = va_arg(ap, const SendPlan *);
        if (plan != nullptr && plan->accept_language[0] != '\0' && kContentLanguage[0] != '\0') {
          ok = Put(buf, "CONTENT-LANGUAGE: ") && Put(buf, kContentLanguage) && Put(buf, "\r\n");
        }
        break;
      }
      case 'C':
        // HTTP/1.0 closes after the response by default, so only 1.1 and later need to be told.
        if (major >= 2 || (major == 1 && minor == 1)) ok = Put(buf, "CONNECTION: close\r\n");
        break;
      case 'N':
        ok = PutContentLength(buf, va_arg(ap, int64_t));
        break;
      case 'S':
      case 'U': {
        char product[kHttpLineSize];
        HttpProductString(product, sizeof product);
        // No line end is added after the product text, so the text has to end its own line for the
        // next header to start correctly.
        ok = Put(buf, *p == 'S' ? "SERVER: " : "USER-AGENT: ") && Put(buf, product);
        break;
      }
      case 'X': {
        const char *s = va_arg(ap, const char *);
        ok = Put(buf, "X-User-Agent: ") && (s == nullptr || Put(buf, s));
        break;
      }
      case 'R': {
        int code = va_arg(ap, int);
        ok = PutFormat(buf, "HTTP/%d.%d %d ", major, minor, code) && Put(buf, ReasonOf(code)) &&
             Put(buf, "\r\n");
        break;
      }
      case 'B': {
        int code = va_arg(ap, int);
        char body[kHttpLineSize];
        // Built first because its length goes into the header before it. For a three-digit code
        // without a known text it is 16 + 4 + 19 = 39 bytes.
        int n = snprintf(body, sizeof body, "%s%d %s%s", "<html><body><h1>", code, ReasonOf(code),
                         "</h1></body></html>");
        // Writes the blank line and the body as well, so B has to be the last letter; anything
        // after it would land behind the body.
        ok = n > 0 && static_cast<size_t>(n) < sizeof body && PutContentLength(buf, n) &&
             Put(buf, "CONTENT-TYPE: text/html\r\n") && Put(buf, "\r\n") &&
             PutBytes(buf, body, static_cast<size_t>(n));
        break;
      }
      case 'Q': {
        int method = va_arg(ap, int);
        const char *target = va_arg(ap, const char *);
        size_t length = va_arg(ap, size_t);
        // Guards the copy in PutRequestLine: a null target then adds no bytes, whatever length was
        // passed.
        if (target == nullptr) length = 0;
        ok = PutRequestLine(buf, major, minor, method, target, length);
        break;
      }
      case 'q': {
        int method = va_arg(ap, int);
        const ParsedUri *url = va_arg(ap, const ParsedUri *);
        ParsedUri fixed;
        // Returns directly because a bad URL has its own code; leaving it to ok would report it as
        // a lack of memory.
        if (url == nullptr || HttpFixUrl(url, &fixed) != UPNP_E_SUCCESS) return UPNP_E_INVALID_URL;
        ok = PutRequestLine(buf, major, minor, method, fixed.path_query.buf,
                            fixed.path_query.length) &&
             Put(buf, "HOST: ") &&
             PutBytes(buf, fixed.host_port.text.buf, fixed.host_port.text.length) &&
             Put(buf, "\r\n");
        break;
      }
      case 'T': {
        const char *type = va_arg(ap, const char *);
        ok = Put(buf, "CONTENT-TYPE: ") && (type == nullptr || Put(buf, type)) && Put(buf, "\r\n");
        break;
      }
      case 'E': {
        const ExtraHeader *extra = va_arg(ap, const ExtraHeader *);
        // The list ends at the first entry with a null name. An entry without a response line is
        // skipped, not taken as the end.
        for (; ok && extra != nullptr && extra->name != nullptr; ++extra) {
          if (extra->response_line != nullptr) {
            ok = Put(buf, extra->response_line) && Put(buf, "\r\n");
          }
        }
        break;
      }
      // An unknown letter is skipped and takes no argument.
      default:
        break;
    }
    // Every false step gets this code, so it also stands for an over-long line, an unknown method
    // or a date that could not be formatted.
    if (!ok) return UPNP_E_OUTOF_MEMORY;
  }
  return UPNP_E_SUCCESS;
}

}  // namespace

int HttpComposeMessage(MemBuffer *buf, int major, int minor, const char *fmt, ...) {
  if (buf == nullptr || fmt == nullptr) return UPNP_E_INVALID_PARAM;
  va_list ap;
  va_start(ap, fmt);
  // Compose returns from several places; calling it between va_start and va_end makes sure va_end
  // runs for each of them.
  int rc = Compose(buf, major, minor, fmt, ap);
  va_end(ap);
  // Destroys the whole buffer, including anything it held before the call, so a caller never sees
  // half a message.
  if (rc != UPNP_E_SUCCESS) MemBufferDestroy(buf);
  return rc;
}
