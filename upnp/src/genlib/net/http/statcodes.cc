// statcodes.cc - HTTP reason phrases, by class.
#include "genlib/net/http/statcodes.h"

namespace {

// Each table is indexed by the last two digits of the status code, so its entries must stay in
// code order without gaps; HttpStatusText picks the table by the hundreds digit and then the
// entry.
const char *const k1xx[] = {"Continue", "Switching Protocols"};
const char *const k2xx[] = {
    "OK",         "Created",       "Accepted",       "Non-Authoratative Information",
    "No Content", "Reset Content", "Partial Content"};
// The empty text holds the place of 306, keeping "Temporary Redirect" at index 7 for 307.
const char *const k3xx[] = {"Multiple Choices", "Moved Permanently", "Found", "See Other",
                            "Not Modified",     "Use Proxy",         "",      "Temporary Redirect"};
const char *const k4xx[] = {"Bad Request",
                            "Unauthorized",
                            "Payment Required",
                            "Forbidden",
                            "Not Found",
                            "Method Not Allowed",
                            "Not Acceptable",
                            "Proxy Authentication Required",
                            "Request Timeout",
                            "Conflict",
                            "Gone",
                            "Length Required",
                            "Precondition Failed",
                            "Request Entity Too Large",
                            "Request-URI Too Long",
                            "Unsupported Media Type",
                            "Requested Range Not Satisfiable",
                            "Expectation Failed"};
// The empty text at index 9 stands for 509, so that "Not Extended" answers 510.
const char *const k5xx[] = {"Internal Server Error",
                            "Not Implemented",
                            "Bad Gateway",
                            "Service Unavailable",
                            "Gateway Timeout",
                            "HTTP Version Not Supported",
                            "Variant Also Negotiates",
                            "Insufficient Storage",
                            "Loop Detected",
                            "",
                            "Not Extended"};

struct ReasonClass {
  const char *const *texts;
  int count;
};

// N is deduced from the array, so the count follows when a phrase is appended.
template <int N>
constexpr ReasonClass Class(const char *const (&texts)[N]) {
  return ReasonClass{texts, N};
}

// Order matters: the 1xx table must be at index 0 and the 5xx table at index 4.
const ReasonClass kClasses[] = {Class(k1xx), Class(k2xx), Class(k3xx), Class(k4xx), Class(k5xx)};

}  // namespace

const char *HttpStatusText(int status_code) {
  // This range check keeps the class index below within 0 to 4, also for negative codes.
  if (status_code < 100 || status_code >= 600) return nullptr;
  const ReasonClass &cls = kClasses[status_code / 100 - 1];
  // For 404 the class index is 3 and this is 4, giving "Not Found"; 418 gives 18, which equals the
  // count of the 4xx table, so the result is null.
  int index = status_code % 100;
  return index < cls.count ? cls.texts[index] : nullptr;
}
