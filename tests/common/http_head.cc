/*
 * Picks apart message text already held in memory, keeping no state between calls.
 */
#include "common/http_head.h"

#include <cctype>
#include <cstdio>

namespace korvane_test {

HttpHead ParseHttpHead(const std::string &text) {
  HttpHead head;
  size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    size_t eol = text.find("\r\n", pos);
    if (eol == std::string::npos) eol = text.size();
    const std::string line = text.substr(pos, eol - pos);
    // On a last line without CRLF eol is the text's size, so pos lands 2 past the end and the loop
    // stops.
    pos = eol + 2;
    if (first) {
      head.firstLine = line;
      first = false;
      continue;
    }
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    // toupper is undefined for negative values, which a plain char above 0x7f may be, hence the
    // cast.
    for (char &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    size_t v = colon + 1;
    while (v < line.size() && line[v] == ' ') ++v;
    head.headers[name] = line.substr(v);
  }
  return head;
}

int HttpStatusOf(const std::string &answer) {
  int major = 0, minor = 0, code = 0;
  if (std::sscanf(answer.c_str(), "HTTP/%d.%d %d", &major, &minor, &code) != 3) return 0;
  return code;
}

}  // namespace korvane_test
