// web_mime.h - content types of served files, from their extension.
#ifndef KORVANE_GENLIB_NET_HTTP_WEB_MIME_H
#define KORVANE_GENLIB_NET_HTTP_WEB_MIME_H

// Finds the MIME type and subtype for the text after the last "." of name
// (compared ignoring ASCII case against a sorted table of 70 extensions).  A
// name without "." or with an unknown extension gets "application" and
// "octet-stream".  Both out pointers refer to static text.  Thread-safe.
void MimeTypeOfName(const char *name, const char **type, const char **subtype);

// The content type of name as one heap text "type/subtype", allocated the way
// ydomCloneDOMString does (release it with ydomFreeDOMString); null when
// memory runs out.
char *ContentTypeFromName(const char *name);

#endif  // KORVANE_GENLIB_NET_HTTP_WEB_MIME_H
