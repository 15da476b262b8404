// parsetools.h - parse helpers shared by the SOAP and GENA code.
#ifndef KORVANE_GENLIB_NET_PARSETOOLS_H
#define KORVANE_GENLIB_NET_PARSETOOLS_H

#include "genlib/net/http/httpparser.h"

// 1 when msg has a CONTENT-TYPE header whose value matches "%itext%w/%wxml"
// (so "text/xml; charset=utf-8" and "TEXT / XML" count), else 0.
int HasXmlContentType(HttpMessage *msg);

#endif  // KORVANE_GENLIB_NET_PARSETOOLS_H
