// parsetools.cc - parse helpers shared by the SOAP and GENA code.
#include "genlib/net/parsetools.h"

int HasXmlContentType(HttpMessage *msg) {
  MemSpan value;
  if (!HttpFindHeader(msg, HEADER_CONTENT_TYPE, &value)) return 0;
  return HttpMatchString(value.buf, value.length, "%itext%w/%wxml") == PS_OK ? 1 : 0;
}
