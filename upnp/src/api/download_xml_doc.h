// download_xml_doc.h - fetching an XML document by URL and parsing it.
//
// DownloadXmlDoc is what UpnpDownloadXmlDoc does once its arguments are
// checked; the library's own callers (registration by URL) use it directly.
// It talks to the network for up to the HTTP client's time-out: call it
// without any library lock.  Reentrant.
#ifndef KORVANE_SDK_DOWNLOAD_XML_DOC_H
#define KORVANE_SDK_DOWNLOAD_XML_DOC_H

#include "ydom.h"

// Downloads url (not null) and parses the body into *doc (not null), owned
// by the caller.  A content type other than text/xml is logged and the body
// parsed all the same.  Returns UPNP_E_SUCCESS; the download's code;
// UPNP_E_OUTOF_MEMORY or UPNP_E_INVALID_DESC when the body does not parse
// (*doc is null then; a failed download leaves it untouched).
int DownloadXmlDoc(const char *url, YDOM_Document **doc);

#endif  // KORVANE_SDK_DOWNLOAD_XML_DOC_H
