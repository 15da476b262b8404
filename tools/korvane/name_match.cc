// name_match.cc - case-insensitive names with candidates.
#include "name_match.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

#include "output.h"

namespace korvane_cli {

// Compares names ignoring case and builds the usage errors that list candidates. PickName ties the
// parts together: MatchNames finds the indexes, a single hit is returned, no hit throws
// UnknownName with all names, and several throw AmbiguousName with the matches alone. The typed
// text and the candidates pass through Printable, so control characters in them show as escapes.
bool SameName(const std::string &a, const std::string &b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool ContainsName(const std::string &haystack, const std::string &needle) {
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  };
  // An empty needle is found at position 0, so it matches every haystack.
  return lower(haystack).find(lower(needle)) != std::string::npos;
}

std::vector<size_t> MatchNames(const std::vector<std::string> &names, const std::string &text) {
  std::vector<size_t> loose, exact;
  for (size_t i = 0; i < names.size(); ++i) {
    if (!SameName(names[i], text)) continue;
    loose.push_back(i);
    if (names[i] == text) exact.push_back(i);
  }
  // With names "Play" and "play", the text "play" gives only index 1, while "PLAY" gives both. A
  // single loose match is taken even when its case differs, and identical names stay ambiguous.
  return loose.size() > 1 && !exact.empty() ? exact : loose;
}

ToolError UnknownName(const std::string &what, const std::string &text, const std::string &where,
                      const std::vector<std::string> &candidates) {
  ToolError error(
      kExitUsage, "unknown-name",
      "unknown " + what + " \"" + Printable(text) + "\"" +
          (where.empty() ? std::string() : " in " + where) +
          (candidates.empty() ? std::string(" (there is none)") : std::string("; candidates:")));
  for (const std::string &c : candidates) error.details.push_back(Printable(c));
  return error;
}

ToolError AmbiguousName(const std::string &what, const std::string &text,
                        const std::vector<std::string> &candidates) {
  ToolError error(kExitUsage, "ambiguous",
                  "ambiguous " + what + " \"" + Printable(text) + "\"; it matches:");
  for (const std::string &c : candidates) error.details.push_back(Printable(c));
  return error;
}

size_t PickName(const std::vector<std::string> &names, const std::string &text,
                const std::string &what, const std::string &where) {
  const std::vector<size_t> found = MatchNames(names, text);
  if (found.size() == 1) return found[0];
  if (found.empty()) throw UnknownName(what, text, where, names);
  std::vector<std::string> candidates;
  for (size_t i : found) candidates.push_back(names[i]);
  throw AmbiguousName(what, text, candidates);
}

}  // namespace korvane_cli
