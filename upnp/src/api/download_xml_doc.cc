// download_xml_doc.cc - fetch a URL and parse it (UpnpDownloadXmlDoc and
// the library's own DownloadXmlDoc).
#include "api/download_xml_doc.h"

#include <strings.h>

#include <cstdlib>
#include <new>

#include "api/upnpdebug.h"
#include "genlib/net/http/http_client.h"
#include "upnp.h"
#include "ydom.h"

namespace {

// The HTTP client may throw std::bad_alloc; nothing else escapes it.
int DownloadText(const char *url, char **text, char *contentType) {
  // Turns a throw into a result code, so DownloadXmlDoc can test one int and no exception leaves
  // the extern "C" UpnpDownloadXmlDoc from here.
  try {
    return HttpDownloadUrlItem(url, text, contentType);
  } catch (const std::bad_alloc &) {
    return UPNP_E_OUTOF_MEMORY;
  } catch (...) {
    return UPNP_E_INTERNAL_ERROR;
  }
}

}  // namespace

int DownloadXmlDoc(const char *url, YDOM_Document **doc) {
  // Null from the start, so the free on the failure path is harmless when the download stored
  // nothing.
  char *text = nullptr;
  char contentType[UPNP_LINE_SIZE] = "";
  int ret = DownloadText(url, &text, contentType);
  if (ret != UPNP_E_SUCCESS) {
    UPNP_LOG(LOG_CRITICAL, MOD_API, "Error downloading document, retCode: %d\n", ret);
    std::free(text);
    return ret;
  }
  // Compares the first 8 characters without regard to case: "Text/XML; charset=utf-8" passes,
  // "application/xml" is only logged.
  if (strncasecmp(contentType, "text/xml", 8) != 0) {
    UPNP_LOG(LOG_INFO, MOD_API, "Not text/xml\n");
  }

  // A body-less 200 answer parses as an empty document, which fails.
  ret = ydomParseBufferEx(text != nullptr ? text : "", doc);
  // Freed before the parse result is looked at, so success and both error returns release the body
  // alike.
  std::free(text);
  if (ret != YDOM_SUCCESS) {
    *doc = nullptr;
    if (ret == YDOM_ERR_NO_MEMORY) {
      UPNP_LOG(LOG_CRITICAL, MOD_API, "Out of memory, ydom error code: %d\n", ret);
      return UPNP_E_OUTOF_MEMORY;
    }
    UPNP_LOG(LOG_CRITICAL, MOD_API, "Invalid Description, ydom error code: %d\n", ret);
    return UPNP_E_INVALID_DESC;
  }

  // The level is tested first because printing builds the whole document as a string, which would
  // be wasted if the log dropped it.
  if (LogLevelEnabled(LOG_ALL, MOD_API)) {
    DOMString printed = ydomPrintNode(&(*doc)->n);
    UPNP_LOG(LOG_ALL, MOD_API, "Printing the Parsed xml document \n %s\n",
             printed != nullptr ? printed : "");
    UPNP_LOG(LOG_ALL, MOD_API, "****************** END OF Parsed XML Doc *****************\n");
    ydomFreeDOMString(printed);
  }
  UPNP_LOG(LOG_ALL, MOD_API, "Exiting UpnpDownloadXmlDoc\n");
  return UPNP_E_SUCCESS;
}

extern "C" int UpnpDownloadXmlDoc(const char *url, YDOM_Document **doc) {
  // The null checks are made here only; DownloadXmlDoc dereferences doc without testing it.
  if (url == nullptr || doc == nullptr) return UPNP_E_INVALID_PARAM;
  return DownloadXmlDoc(url, doc);
}
