// webserver.h - the embedded file and virtual-directory web server.
//
// Answers the GET, HEAD, simple GET and plain POST requests the mini server
// hands to its GET handler.  Content comes from three places, looked up in
// this order: the virtual directories (served through the application's six
// callbacks), the alias (one in-memory document, web_alias.h), and files below
// the web root.  Request paths are decoded and normalised before lookup and
// files are only served from inside the real web root (web_path.h).
//
// Concurrency: requests run at once on pool workers.  The alias has its own
// mutex (web_alias.h); the web root, the virtual-directory list and the
// callbacks are guarded by the configuration lock (web_config.h), so the
// application may change them while requests are served.
#ifndef KORVANE_GENLIB_NET_HTTP_WEBSERVER_H
#define KORVANE_GENLIB_NET_HTTP_WEBSERVER_H

#include <atomic>
#include <cstdint>

#include "genlib/net/http/httpparser.h"
#include "genlib/net/http/web_alias.h"
#include "genlib/net/http/web_vdir.h"
#include "genlib/net/membuffer.h"
#include "genlib/net/sock.h"
#include "upnp.h"

struct SendPlan;

// How a prepared response is sent.
enum ResponseKind {
  RESP_FILE = 0,
  RESP_ALIAS = 1,
  RESP_HEADERS = 2,
  RESP_VIRTUAL = 3,
  RESP_POST = 4
};

// The application's virtual-file callbacks (all null until set).
extern VirtualDirCallbacks virtualDirCallback GUARDED_BY(WebConfigMutex());

// A copy of the callbacks, taken under the configuration lock.
VirtualDirCallbacks WebCallbacksSnapshot();

// 1 between WebServerInit and WebServerDestroy.
extern std::atomic<int> bWebServerState;

// When not yet initialised: empties the web root and the alias, clears the
// virtual-directory list and the callbacks and sets the state.
// UPNP_E_SUCCESS.
int WebServerInit();

// When initialised: frees the web root, releases the alias and clears the
// state.  The virtual-directory list and callbacks are left alone.
void WebServerDestroy();

// Copies dir into the web root, removing one trailing "/".  UPNP_E_SUCCESS
// or UPNP_E_OUTOF_MEMORY.
int WebServerSetRootDir(const char *dir);

// The mini server's GET handler: answers request completely on info.
void WebServerProcessRequest(HttpParser *parser, HttpMessage *request, SocketInfo *info);

// True when WebServerProcessRequest answers request without calling the
// application: a GET or HEAD outside the virtual directories (a file of the
// web root, the description documents, or an error status).  The server's
// loop serves such requests itself.
bool WebServerAnswersAlone(const HttpMessage *request);

// Fills info from the file name (stat): is_directory, is_readable (the file
// opens for reading), file_length, last_modified and the content type by
// extension.  The old content type is freed first.  0; -1 when the name is
// not a regular file or directory; UPNP_E_OUTOF_MEMORY.
int WebFileInfoFromFile(const char *name, WebFileInfo *info);

// Reads the request headers that shape the send into plan (CONTENT-LENGTH,
// ACCEPT-LANGUAGE, RANGE against file_length, TE).  Returns the HTTP status:
// 200, or that of a bad RANGE (400, 416, 500).
int WebCheckRequestHeaders(HttpMessage *request, SendPlan *plan, int64_t file_length);

// Interprets a RANGE value into plan (is_range, range_offset, read_send_size,
// range_header).  Returns 200, 400, 416 or 500 (see WebParseRange).
int WebRangeHeader(const char *value, int64_t file_length, SendPlan *plan);

#endif  // KORVANE_GENLIB_NET_HTTP_WEBSERVER_H
