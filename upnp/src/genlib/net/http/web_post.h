// web_post.h - receiving a POST body into a virtual file.
#ifndef KORVANE_GENLIB_NET_HTTP_WEB_POST_H
#define KORVANE_GENLIB_NET_HTTP_WEB_POST_H

#include "genlib/net/http/httpparser.h"
#include "genlib/net/http/httpreadwrite.h"
#include "genlib/net/sock.h"

// Writes the body of the POST request held by parser (complete at the end of
// its headers) into the virtual file file_name through the Open (mode write),
// Write and Close callbacks, reading the rest of the body from info; each
// read waits at most the request budget (MiniServerRequestTimeout, 30 s by
// default), so a client that stops sending gets 503 while a slow but steady
// upload goes on.  The body is delimited by CONTENT-LENGTH or chunking.  Returns
// the HTTP status of the answer: 200; 404 without plan->is_virtual_file; 400
// for a body with neither delimiter, a malformed body or one the peer cut
// short; 413 for a chunked body above the library's maximum content length
// (when it is not 0; a CONTENT-LENGTH body is streamed and not bounded); 500
// when Open fails, Write fails or memory runs out; 503 when the socket fails
// or the client sent nothing for the request budget.
int WebReceivePost(HttpParser *parser, SocketInfo *info, const char *file_name, SendPlan *plan);

#endif  // KORVANE_GENLIB_NET_HTTP_WEB_POST_H
