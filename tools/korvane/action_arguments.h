// action_arguments.h - the NAME=VALUE words of "korvane call" checked
// against the action's description, before anything is sent.
//
// Each word is split at its first '='.  Names match the action's in
// arguments ignoring case (see name_match.h); an out argument, an unknown
// name, a name given twice, a missing in argument, or a value that does not
// fit the related state variable (value_check.h) is a usage error naming
// the argument.  The result lists every in argument in the order of the
// description, which is the order the action must carry them in, with each
// value as typed, but booleans in their canonical form "1" or "0" ("yes",
// "TRUE" and the others are for people; not every device reads them).
#ifndef KORVANE_CLI_ACTION_ARGUMENTS_H
#define KORVANE_CLI_ACTION_ARGUMENTS_H

#include <string>
#include <vector>

#include "scpd.h"
#include "value_lists.h"

namespace korvane_cli {

// Finds the action named (ignoring case) text.
const Action &PickAction(const Scpd &scpd, const std::string &text, const std::string &service);

// The checked in arguments, in description order.  Throws a usage error.
NamedValues CheckActionArguments(const Scpd &scpd, const Action &action,
                                 const std::vector<std::string> &words);

}  // namespace korvane_cli

#endif  // KORVANE_CLI_ACTION_ARGUMENTS_H
