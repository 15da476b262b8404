// web_post.h - receiving a POST body into a virtual file.
#ifndef KORVANE_GENLIB_NET_HTTP_WEB_POST_H
#define KORVANE_GENLIB_NET_HTTP_WEB_POST_H

#include "genlib/net/http/httpparser.h"
#include "genlib/net/http/httpreadwrite.h"
#include "genlib/net/sock.h"

// Writes the body of the POST request held by parser (complete at the end of
// its headers) into the virtual file file_name through the Open (mode write),
// Write and Close callbacks (on workers of the MiniServer pool, in order).
// The bytes already received are written at once; while the server's loop
// runs and info comes from it (info->answer with the request's owner), the
// rest is read by the loop, the whole body within the request budget
// (MiniServerRequestTimeout, 30 s by default; 503 after it), and the loop
// sends the reply itself: kWebPostOnLoop is returned, and the socket and the
// request are the loop's (info->socket is -1).  Otherwise the rest is read
// from info on the caller's thread, each read waiting at most the request
// budget.  The body is delimited by CONTENT-LENGTH or chunking.  Returns
// the HTTP status of the answer: 200; 404 without plan->is_virtual_file; 400
// for a body with neither delimiter, a malformed body or one the peer cut
// short; 413 for a chunked body above the library's maximum content length
// (when it is not 0; a CONTENT-LENGTH body is streamed and not bounded); 500
// when Open fails, Write fails or memory runs out; 503 when the socket fails
// or the client sent nothing for the request budget.
int WebReceivePost(HttpParser *parser, SocketInfo *info, const char *file_name, SendPlan *plan);
constexpr int kWebPostOnLoop = 0;

// Composes the reply to a POST into a virtual file with status (web server).
int WebComposePostReply(MemBuffer *reply, int status, SendPlan *plan);

// Uploads the loop reads now (tests).
int WebPostUploadCount();

#endif  // KORVANE_GENLIB_NET_HTTP_WEB_POST_H
