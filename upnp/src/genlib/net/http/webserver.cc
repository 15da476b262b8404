// webserver.cc - request preparation and answering of the web server.
#include "genlib/net/http/webserver.h"

#include <strings.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <string>

#include "api/upnpdebug.h"
#include "genlib/net/http/httpreadwrite.h"
#include "genlib/net/http/web_mime.h"
#include "genlib/net/http/web_path.h"
#include "genlib/net/http/web_range.h"
#include "genlib/net/http/web_post.h"
#include "genlib/net/http/web_send.h"
#include "genlib/net/http/web_send_loop.h"
#include "genlib/net/http/virtual_file_io.h"
#include "genlib/net/http/web_config.h"
#include "no_destructor.h"
#include "ydom.h"

VirtualDirCallbacks virtualDirCallback = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
std::atomic<int> bWebServerState{0};

VirtualDirCallbacks WebCallbacksSnapshot() {
  ReaderLock lock(WebConfigMutex());
  return virtualDirCallback;
}

namespace {

// The plan's offset type, and a length in it: one it cannot hold is sent as
// "until end of file" (negative), without a CONTENT-LENGTH.
using PlanOffset = decltype(SendPlan::read_send_size);
PlanOffset PlanSize(int64_t length) {
  return length <= std::numeric_limits<PlanOffset>::max() ? static_cast<PlanOffset>(length) : -1;
}

// The web root as given (no trailing "/") and its resolved real path (empty
// until it resolves).
MemBuffer g_web_root GUARDED_BY(WebConfigMutex()) = {nullptr, 0, 0, 5};
NoDestructor<std::string> g_real_root GUARDED_BY(WebConfigMutex());  // outlives exit

// The value text of X-User-Agent on every response.
constexpr char kUserAgent[] = "tidewell";

constexpr size_t kMaxExtraHeaders = 128;

// Frees an extra-header array made by WebCollectExtraHeaders.
void FreeExtraHeaders(ExtraHeader *headers) {
  if (headers == nullptr) return;
  for (ExtraHeader *h = headers; h->name != nullptr; ++h) {
    free(h->name);
    free(h->value);
    ydomFreeDOMString(h->response_line);
  }
  delete[] headers;
}

// An array of every request header the header table does not know (at most
// 127), ended by an all-null entry.  Null with *status 500 when memory runs
// out.
ExtraHeader *WebCollectExtraHeaders(HttpMessage *request, int *status) {
  auto *headers = new (std::nothrow) ExtraHeader[kMaxExtraHeaders];
  if (headers == nullptr) {
    *status = 500;
    return nullptr;
  }
  memset(headers, 0, sizeof(ExtraHeader) * kMaxExtraHeaders);
  size_t count = 0;
  for (ListNode *node = LinkedList_head(&request->headers);
       node != nullptr && count < kMaxExtraHeaders - 1;
       node = LinkedList_next(&request->headers, node)) {
    auto *header = static_cast<HttpHeader *>(node->item);
    if (header->name_id != HEADER_UNKNOWN) continue;
    char *name = DupBytes(header->name.buf, header->name.length);
    char *value =
        DupBytes(header->value.buf != nullptr ? header->value.buf : "", header->value.length);
    if (name == nullptr || value == nullptr) {
      free(name);
      free(value);
      FreeExtraHeaders(headers);
      *status = 500;
      return nullptr;
    }
    headers[count].name = name;
    headers[count].value = value;
    headers[count].response_line = nullptr;
    ++count;
  }
  return headers;
}

// Everything one request's preparation holds; released by the destructor
// (the alias copy only when the send does not need it any more).
struct Prepared {
  SendPlan plan;
  MemBuffer headers;
  std::string file_name;
  WebAlias alias;
  bool alias_grabbed = false;
  WebFileInfo finfo;
  ExtraHeader *extra = nullptr;
  int fd = -1;  // the open file of a file response

  Prepared() {
    memset(&plan, 0, sizeof(plan));
    MemBufferInit(&headers);
    MemBufferInit(&alias.name);
    MemBufferInit(&alias.doc);
    alias.last_modified = 0;
    alias.ref_count = nullptr;
    memset(&finfo, 0, sizeof(finfo));
  }
  ~Prepared() {
    if (fd >= 0) close(fd);
    MemBufferDestroy(&headers);
    FreeExtraHeaders(extra);
    ydomFreeDOMString(finfo.content_type);
    if (alias_grabbed) WebAliasRelease(&alias);
  }
  Prepared(const Prepared &) = delete;
  Prepared &operator=(const Prepared &) = delete;
};

bool EndsWithSlash(const std::string &s) { return !s.empty() && s.back() == '/'; }

// Appends "index.html" to a directory name.
void AppendIndex(std::string *name) {
  name->append(EndsWithSlash(*name) ? "index.html" : "/index.html");
}

// True when a path segment of name is "..": such a name is never looked up
// on the file system (the request path was normalised, but the query text
// that follows "?" also becomes part of a file name).
bool HasParentSegment(const std::string &name) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    if (slash - start == 2 && name.compare(start, 2, "..") == 0) return true;
    start = slash + 1;
  }
  return false;
}

// Stores in info what st says of a file: is_directory, file_length and
// last_modified.  False, the record untouched, when st is neither a
// directory nor a regular file (those are never served).
bool FileInfoFromStat(const struct stat &st, WebFileInfo *info) {
  if (S_ISDIR(st.st_mode)) {
    info->is_directory = 1;
  } else if (S_ISREG(st.st_mode)) {
    info->is_directory = 0;
  } else {
    return false;
  }
  info->file_length = static_cast<int64_t>(st.st_size);
  info->last_modified = static_cast<int64_t>(st.st_mtime);
  return true;
}

// Logs (LOG_INFO, MOD_HTTP) the record found for name.
void LogFileInfo(const char *name, const WebFileInfo *info) {
  if (!LogLevelEnabled(LOG_INFO, MOD_HTTP)) return;
  struct tm tm;
  char when[64] = "";
  const time_t mtime = static_cast<time_t>(info->last_modified);
  if (gmtime_r(&mtime, &tm) != nullptr) asctime_r(&tm, when);
  UPNP_LOG(LOG_INFO, MOD_HTTP, "file info: %s, length: %lld, last_mod=%s readable=%d\n", name,
           static_cast<long long>(info->file_length), when, info->is_readable);
}

// Fills finfo from an open file (fstat): as WebFileInfoFromFile, for a file
// already known to be readable.  0, -1 (not a regular file or directory) or
// UPNP_E_OUTOF_MEMORY.
int FileInfoFromDescriptor(int fd, const char *name, WebFileInfo *info) {
  ydomFreeDOMString(info->content_type);
  info->content_type = nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !FileInfoFromStat(st, info)) return -1;
  info->is_readable = 1;
  if (!info->is_directory) {
    info->content_type = ContentTypeFromName(name);
    if (info->content_type == nullptr) return UPNP_E_OUTOF_MEMORY;
  }
  LogFileInfo(name, info);
  return 0;
}

// Looks a file up below the web root, following directories to their
// index.html.  On success p->fd is the open file (checked to lie inside the
// real web root) and finfo describes it.  Returns 200, 403, 404 or 500.
int PrepareFile(Prepared *p) {
  if (HasParentSegment(p->file_name)) return 404;
  ReaderLock lock(WebConfigMutex());
  // The root resolved when it was set; resolved now when it did not exist then.
  std::string late_root;
  if (g_real_root->empty()) late_root = WebRealRoot(g_web_root.buf);
  const std::string &real_root = g_real_root->empty() ? late_root : *g_real_root;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int err = 0;
    p->fd = WebOpenInsideRoot(real_root, p->file_name, &err);
    if (p->fd < 0) {
      if (err != EACCES) return 404;
      // Inside the root but not readable.
      const int rc = WebFileInfoFromFile(p->file_name.c_str(), &p->finfo);
      if (rc == UPNP_E_OUTOF_MEMORY) return 500;
      return rc == 0 && !p->finfo.is_directory ? 403 : 404;
    }
    const int rc = FileInfoFromDescriptor(p->fd, p->file_name.c_str(), &p->finfo);
    if (rc == UPNP_E_OUTOF_MEMORY) return 500;
    if (rc != 0) return 404;
    if (!p->finfo.is_directory) return 200;
    close(p->fd);
    p->fd = -1;
    if (attempt == 1) return 404;
    AppendIndex(&p->file_name);
  }
  return 404;
}

// Asks the application about a virtual file, following directories to their
// index.html.  Returns 200, 403, 404 or 500.
int PrepareVirtual(HttpMessage *request, Prepared *p) {
  int status = 200;
  p->extra = WebCollectExtraHeaders(request, &status);
  if (p->extra == nullptr) return status;
  const VDCallback_GetInfo get_info = WebCallbacksSnapshot().get_info;
  if (get_info == nullptr) return 404;
  for (int attempt = 0; attempt < 2; ++attempt) {
    ydomFreeDOMString(p->finfo.content_type);
    memset(&p->finfo, 0, sizeof(p->finfo));
    if (get_info(p->file_name.c_str(), &p->finfo) != 0) return 404;
    if (!p->finfo.is_directory) break;
    if (attempt == 1) return 404;
    AppendIndex(&p->file_name);
  }
  if (p->finfo.is_directory) return 404;
  if (!p->finfo.is_readable) return 403;
  return 200;
}

// Composes the response header block for a 200 or 206 answer.  0 or -1.
int ComposeHeaders(Prepared *p, int major, int minor) {
  const char *type = p->finfo.content_type;
  const time_t last_modified = static_cast<time_t>(p->finfo.last_modified);
  const SendPlan *plan = &p->plan;
  int rc;
  if (plan->is_range && plan->is_chunked) {
    rc = HttpComposeMessage(&p->headers, major, minor, "RTGKLDstcSXcECc", 206, type, plan, plan,
                            "LAST-MODIFIED: ", &last_modified, kUserAgent, p->extra);
  } else if (plan->is_range) {
    rc = HttpComposeMessage(&p->headers, major, minor, "RNTGLDstcSXcECc", 206, plan->read_send_size,
                            type, plan, plan, "LAST-MODIFIED: ", &last_modified, kUserAgent,
                            p->extra);
  } else if (plan->is_chunked) {
    rc = HttpComposeMessage(&p->headers, major, minor, "RKTLDstcSXcECc", 200, type, plan,
                            "LAST-MODIFIED: ", &last_modified, kUserAgent, p->extra);
  } else if (plan->read_send_size < 0) {
    rc = HttpComposeMessage(&p->headers, major, minor, "RTLDstcSXcECc", 200, type, plan,
                            "LAST-MODIFIED: ", &last_modified, kUserAgent, p->extra);
  } else {
    rc = HttpComposeMessage(&p->headers, major, minor, "RNTLDstcSXcECc", 200, plan->read_send_size,
                            type, plan, "LAST-MODIFIED: ", &last_modified, kUserAgent, p->extra);
  }
  return rc == UPNP_E_SUCCESS ? 0 : -1;
}

// Decides how request is answered.  Returns the HTTP status; with 200, *kind
// says what to send and p holds the header block, the file name, the plan
// and (for the alias) the grabbed document.
int WebServerPrepareResponse(HttpMessage *request, ResponseKind *kind, Prepared *p) {
  HttpPrintMessage(request);
  int major = 1;
  int minor = 1;
  HttpResponseVersion(request->major_version, request->minor_version, &major, &minor);

  std::string path;
  int status = WebDecodeRequestPath(
      request->uri.path_query.buf != nullptr ? request->uri.path_query.buf : "",
      request->uri.path_query.length, &path);
  if (status != 200) return status;

  const bool is_post = request->method == HTTP_METHOD_POST;
  bool is_virtual = false;
  bool is_alias = false;
  if (VirtualDirMatch(path.c_str())) {
    is_virtual = true;
    p->plan.is_virtual_file = 1;
    p->file_name = path;
  } else if (WebAliasGrab(&p->alias)) {
    p->alias_grabbed = true;
    if (p->alias.name.length == path.size() &&
        memcmp(p->alias.name.buf, path.data(), path.size()) == 0) {
      is_alias = true;
      p->finfo.file_length = static_cast<int64_t>(p->alias.doc.length);
      p->finfo.is_readable = 1;
      p->finfo.is_directory = 0;
      p->finfo.last_modified = p->alias.last_modified;
      p->finfo.content_type = ydomCloneDOMString("text/xml");
      if (p->finfo.content_type == nullptr) return 500;
    } else {
      WebAliasRelease(&p->alias);
      p->alias_grabbed = false;
    }
  }

  if (!is_virtual && !is_alias) {
    {
      ReaderLock lock(WebConfigMutex());
      if (g_web_root.length == 0) return 500;
      p->file_name.assign(g_web_root.buf, g_web_root.length);
    }
    p->file_name.append(path);
    while (EndsWithSlash(p->file_name)) p->file_name.pop_back();
    if (!is_post) {
      status = PrepareFile(p);
      if (status != 200) return status;
    }
  }
  if (is_virtual && !is_post) {
    status = PrepareVirtual(request, p);
    if (status != 200) return status;
    // A callback that gave no type: the type its name's extension suggests.
    if (p->finfo.content_type == nullptr) {
      p->finfo.content_type = ContentTypeFromName(p->file_name.c_str());
      if (p->finfo.content_type == nullptr) return 500;
    }
  }

  p->plan.read_send_size = PlanSize(p->finfo.file_length);
  status = WebCheckRequestHeaders(request, &p->plan, p->finfo.file_length);
  if (status != 200) return status;

  if (is_post) {
    *kind = RESP_POST;
    return 200;
  }
  if (is_virtual && p->finfo.file_length == HTTP_LENGTH_CHUNKED) {
    if (!(major == 1 && minor == 1)) return 406;
    p->plan.is_chunked = 1;
  }
  if (ComposeHeaders(p, major, minor) != 0) {
    MemBufferInit(&p->headers);  // destroyed by the failed composition
    return 500;
  }
  if (request->method == HTTP_METHOD_HEAD) {
    *kind = RESP_HEADERS;
  } else if (is_alias) {
    *kind = RESP_ALIAS;
  } else if (is_virtual) {
    *kind = RESP_VIRTUAL;
  } else {
    *kind = RESP_FILE;
  }
  if (request->method == HTTP_METHOD_SIMPLEGET) MemBufferDestroy(&p->headers);
  return 200;
}

// Sends the alias document as the plan asks: the planned range of it, in one
// chunk followed by the last chunk when the plan is chunked.
void SendAlias(SocketInfo *info, Prepared *p) {
  const char *doc = p->alias.doc.buf;
  size_t offset = 0;
  size_t size = p->alias.doc.length;
  if (p->plan.is_range && p->plan.range_offset >= 0 && p->plan.read_send_size >= 0) {
    offset = static_cast<size_t>(p->plan.range_offset);
    if (offset > size) offset = size;
    const size_t wanted = static_cast<size_t>(p->plan.read_send_size);
    size = wanted < size - offset ? wanted : size - offset;
  }
  char *head = p->headers.buf != nullptr ? p->headers.buf : const_cast<char *>("");
  char *body = doc != nullptr ? const_cast<char *>(doc) + offset : const_cast<char *>("");
  if (!p->plan.is_chunked) {
    const struct iovec pieces[] = {{head, p->headers.length}, {body, size}};
    WebSendBytes(info, pieces, 2);
    return;
  }
  char size_line[24];
  const int n = snprintf(size_line, sizeof(size_line), "%zx\r\n", size);
  char last[] = "0\r\n\r\n";
  char crlf[] = "\r\n";
  if (size == 0) {
    const struct iovec pieces[] = {{head, p->headers.length}, {last, 5}};
    WebSendBytes(info, pieces, 2);
    return;
  }
  const struct iovec pieces[] = {{head, p->headers.length},
                                 {size_line, static_cast<size_t>(n)},
                                 {body, size},
                                 {crlf, 2},
                                 {last, 5}};
  WebSendBytes(info, pieces, 5);
}

}  // namespace

bool WebServerAnswersAlone(const HttpMessage *request) {
  if (request->method != HTTP_METHOD_GET && request->method != HTTP_METHOD_HEAD) return false;
  if (bWebServerState.load() != 1) return false;
  try {
    std::string path;
    if (WebDecodeRequestPath(
            request->uri.path_query.buf != nullptr ? request->uri.path_query.buf : "",
            request->uri.path_query.length, &path) != 200) {
      return true;  // answered 400 at once
    }
    return !VirtualDirMatch(path.c_str());
  } catch (const std::bad_alloc &) {
    return false;
  }
}

int WebComposePostReply(MemBuffer *reply, int status, SendPlan *plan) {
  return HttpComposeMessage(reply, 1, 1, "RTLSXcCc", status, "text/html", plan, kUserAgent);
}

int WebServerInit() {
  if (bWebServerState) return UPNP_E_SUCCESS;
  WebAliasReset();
  VirtualDirRemoveAll();
  {
    WriterLock lock(WebConfigMutex());
    MemBufferInit(&g_web_root);
    g_real_root->clear();
    memset(&virtualDirCallback, 0, sizeof(virtualDirCallback));
  }
  HttpSetVirtualFileIo(nullptr);
  WebSendLoopEnable();
  bWebServerState = 1;
  return UPNP_E_SUCCESS;
}

void WebServerDestroy() {
  if (!bWebServerState) return;
  {
    WriterLock lock(WebConfigMutex());
    MemBufferDestroy(&g_web_root);
    g_real_root->clear();
    g_real_root->shrink_to_fit();
  }
  WebSendLoopDisable();
  WebAliasClear();
  bWebServerState = 0;
}

int WebServerSetRootDir(const char *dir) {
  if (dir == nullptr) return UPNP_E_INVALID_PARAM;
  size_t len = strlen(dir);
  if (len > 0 && dir[len - 1] == '/') --len;
  MemBuffer fresh;
  MemBufferInit(&fresh);
  if (MemBufferAssign(&fresh, dir, len) != UPNP_E_SUCCESS) return UPNP_E_OUTOF_MEMORY;
  try {
    std::string real = WebRealRoot(fresh.buf != nullptr ? fresh.buf : "");
    WriterLock lock(WebConfigMutex());
    g_real_root->swap(real);
    MemBufferDestroy(&g_web_root);
    g_web_root = fresh;
  } catch (const std::bad_alloc &) {
    MemBufferDestroy(&fresh);
    return UPNP_E_OUTOF_MEMORY;
  }
  return UPNP_E_SUCCESS;
}

int WebFileInfoFromFile(const char *name, WebFileInfo *info) {
  ydomFreeDOMString(info->content_type);
  info->content_type = nullptr;
  struct stat st;
  if (stat(name, &st) != 0 || !FileInfoFromStat(st, info)) return -1;
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  info->is_readable = fd >= 0 ? 1 : 0;
  if (fd >= 0) close(fd);
  info->content_type = ContentTypeFromName(name);
  LogFileInfo(name, info);
  return info->content_type == nullptr ? UPNP_E_OUTOF_MEMORY : 0;
}

int WebRangeHeader(const char *value, int64_t file_length, SendPlan *plan) {
  WebRange range;
  const int status = WebParseRange(value, file_length, &range);
  plan->is_range = range.is_range;
  if (status != 200) {
    if (status == 400 && range.is_range) plan->read_send_size = PlanSize(file_length);
    return status;
  }
  // A range the plan's offsets cannot carry cannot be served.
  if (range.offset > std::numeric_limits<PlanOffset>::max() ||
      range.size > std::numeric_limits<PlanOffset>::max()) {
    return 416;
  }
  plan->range_offset = static_cast<PlanOffset>(range.offset);
  plan->read_send_size = static_cast<PlanOffset>(range.size);
  snprintf(plan->range_header, sizeof(plan->range_header), "%s", range.content_range);
  return 200;
}

int WebCheckRequestHeaders(HttpMessage *request, SendPlan *plan, int64_t file_length) {
  std::string value;
  for (ListNode *node = LinkedList_head(&request->headers); node != nullptr;
       node = LinkedList_next(&request->headers, node)) {
    auto *header = static_cast<HttpHeader *>(node->item);
    try {
      value.assign(header->value.buf != nullptr ? header->value.buf : "", header->value.length);
    } catch (const std::bad_alloc &) {
      return 500;
    }
    // An empty value is stored as one NUL byte: read it as the empty text.
    const char *text = value.c_str();
    switch (header->name_id) {
      case HEADER_CONTENT_LENGTH:
        plan->recv_write_size =
            static_cast<decltype(plan->recv_write_size)>(strtoll(text, nullptr, 10));
        break;
      case HEADER_ACCEPT_LANGUAGE:
        snprintf(plan->accept_language, sizeof(plan->accept_language), "%s", text);
        break;
      case HEADER_RANGE: {
        const int status = WebRangeHeader(text, file_length, plan);
        if (status != 200) return status;
        break;
      }
      case HEADER_TE: {
        plan->is_chunked = 1;
        if (strlen(text) > 4) {
          for (const char *p = text; *p != '\0'; ++p) {
            if (strncasecmp(p, "trailers", 8) == 0) {
              plan->wants_trailers = 1;
              break;
            }
          }
        }
        break;
      }
      default:
        break;
    }
  }
  return 200;
}

void WebServerProcessRequest(HttpParser *parser, HttpMessage *request, SocketInfo *info) {
  Prepared p;
  ResponseKind kind = RESP_HEADERS;
  int status;
  try {
    status = WebServerPrepareResponse(request, &kind, &p);
  } catch (const std::bad_alloc &) {
    status = 500;
  }
  if (status != 200) {
    HttpSendStatusResponse(info, status, request->major_version, request->minor_version);
  } else {
    char *head = p.headers.buf != nullptr ? p.headers.buf : const_cast<char *>("");
    switch (kind) {
      case RESP_FILE:
        WebSendFile(info, head, p.headers.length, p.file_name.c_str(), p.fd, &p.plan);
        break;
      case RESP_ALIAS:
        SendAlias(info, &p);
        break;
      case RESP_HEADERS: {
        const struct iovec piece = {head, p.headers.length};
        WebSendBytes(info, &piece, 1);
        break;
      }
      case RESP_VIRTUAL:
        WebSendFile(info, head, p.headers.length, p.file_name.c_str(), -1, &p.plan);
        break;
      case RESP_POST: {
        const int post_status = WebReceivePost(parser, info, p.file_name.c_str(), &p.plan);
        if (post_status == kWebPostOnLoop) break;  // the loop replies
        MemBuffer reply;
        MemBufferInit(&reply);
        if (WebComposePostReply(&reply, post_status, &p.plan) == UPNP_E_SUCCESS) {
          const struct iovec piece = {reply.buf, reply.length};
          WebSendBytes(info, &piece, 1);
        }
        MemBufferDestroy(&reply);
        break;
      }
      default:
        UPNP_LOG(LOG_INFO, MOD_HTTP, "webserver: Invalid response type received.\n");
        break;
    }
  }
  UPNP_LOG(LOG_INFO, MOD_HTTP, "webserver: request processed...\n");
}
