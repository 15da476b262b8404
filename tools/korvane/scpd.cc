// scpd.cc - reading service descriptions.
#include "scpd.h"

#include "errors.h"
#include "http_fetch.h"

namespace korvane_cli {

// Reads a service description from a parsed document or a URL, raising a DeviceError that names
// the URL when the document is not one.
Scpd ParseScpd(YDOM_Document *doc, const std::string &url) {
  korvane::Result<Scpd> scpd = Scpd::from_document(doc);
  if (!scpd) throw DeviceError("bad-response", url + " is not a service description");
  return std::move(*scpd);
}

Scpd FetchScpd(const std::string &url, int timeoutSeconds) {
  // Checked before any download is tried.
  if (url.empty()) throw DeviceError("bad-response", "the service has no SCPDURL");
  XmlDocument doc = FetchXml(url, timeoutSeconds);
  return ParseScpd(doc.get(), url);
}

}  // namespace korvane_cli
