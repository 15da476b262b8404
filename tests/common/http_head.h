// http_head.h - the start line and header fields of an HTTP or SSDP message
// as a test sees them on the wire.
#ifndef KORVANE_TESTS_COMMON_HTTP_HEAD_H
#define KORVANE_TESTS_COMMON_HTTP_HEAD_H

#include <map>
#include <string>

namespace korvane_test {

struct HttpHead {
  std::string firstLine;                       // request or status line
  std::map<std::string, std::string> headers;  // upper-case name -> value
};

// Reads text up to its first empty line (or its end): the first line, then
// one "Name: value" field per line, the name upper-cased and the blanks
// before the value dropped.  A later field of the same name replaces an
// earlier one; a line without ':' is ignored.
HttpHead ParseHttpHead(const std::string &text);

// The status code of an answer ("HTTP/x.y NNN ..."), 0 when it has no status
// line.
int HttpStatusOf(const std::string &answer);

}  // namespace korvane_test

#endif  // KORVANE_TESTS_COMMON_HTTP_HEAD_H
