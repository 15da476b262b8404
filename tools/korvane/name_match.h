// name_match.h - the names a user types on the command line (services,
// actions, arguments, state variables) matched against a description.
//
// Names match ignoring letter case; when several match that way, the ones
// equal in case too win.  An unknown or ambiguous name is a usage error that
// lists the candidates.
#ifndef KORVANE_CLI_NAME_MATCH_H
#define KORVANE_CLI_NAME_MATCH_H

#include <string>
#include <vector>

#include "errors.h"

namespace korvane_cli {

// True when a and b are equal ignoring ASCII letter case.
bool SameName(const std::string &a, const std::string &b);
// True when needle occurs in haystack ignoring ASCII letter case.
bool ContainsName(const std::string &haystack, const std::string &needle);

// Indexes of names that match text (see above).
std::vector<size_t> MatchNames(const std::vector<std::string> &names, const std::string &text);

// The index of the one name matching text; throws the usage error
// "unknown WHAT TEXT" or "ambiguous WHAT TEXT" with the candidates
// (every name when none matched, the matches otherwise).
size_t PickName(const std::vector<std::string> &names, const std::string &text,
                const std::string &what, const std::string &where);

// The errors themselves.
ToolError UnknownName(const std::string &what, const std::string &text, const std::string &where,
                      const std::vector<std::string> &candidates);
ToolError AmbiguousName(const std::string &what, const std::string &text,
                        const std::vector<std::string> &candidates);

}  // namespace korvane_cli

#endif  // KORVANE_CLI_NAME_MATCH_H
