// action_arguments.cc - checking NAME=VALUE words against an action.
#include "action_arguments.h"

#include "errors.h"
#include "name_match.h"
#include "output.h"
#include "value_check.h"

namespace korvane_cli {
namespace {

// Builds the form of an action that error messages show, leaving out its out arguments. An action
// Seek with in arguments Unit and Target becomes "Seek(Unit, Target)", and one that takes nothing
// becomes "Seek()".
std::string Signature(const Action &action) {
  std::string in;
  for (const Argument &a : action.arguments)
    if (!a.out) in += (in.empty() ? "" : ", ") + a.name;
  return action.name + "(" + in + ")";
}

}  // namespace

const Action &PickAction(const Scpd &scpd, const std::string &text, const std::string &service) {
  std::vector<std::string> names;
  for (const Action &a : scpd.actions) names.push_back(a.name);
  // names is filled in the order of scpd.actions, so the index PickName returns fits both. The
  // result is a reference into scpd, which must outlive it.
  return scpd.actions[PickName(names, text, "action", service)];
}

NamedValues CheckActionArguments(const Scpd &scpd, const Action &action,
                                 const std::vector<std::string> &words) {
  // in, inNames, given and present share one index. in points into action.arguments, so action
  // must stay unchanged during the call.
  std::vector<const Argument *> in;
  std::vector<std::string> inNames, allNames;
  for (const Argument &a : action.arguments) {
    allNames.push_back(a.name);
    if (a.out) continue;
    in.push_back(&a);
    inNames.push_back(a.name);
  }
  std::vector<std::string> given(in.size());
  std::vector<bool> present(in.size(), false);
  for (const std::string &word : words) {
    const std::string::size_type eq = word.find('=');
    // An empty name ("=5") is refused here, while "A=" passes with an empty value. "A=b=c" gives
    // name A and value "b=c".
    if (eq == std::string::npos || eq == 0)
      throw UsageError(
          "argument \"" + Printable(word) + "\" is not NAME=VALUE; " + Signature(action) +
          " takes " +
          (inNames.empty() ? std::string("no arguments") : "NAME=VALUE for each in argument"));
    const std::string name = word.substr(0, eq);
    const std::string value = word.substr(eq + 1);
    const std::vector<size_t> matches = MatchNames(inNames, name);
    if (matches.empty()) {
      // Reached only when no in argument matched, so that naming an out argument gets its own
      // message instead of "unknown".
      const std::vector<size_t> out = MatchNames(allNames, name);
      if (!out.empty())
        throw UsageError("argument " + Printable(allNames[out[0]]) + " is an out argument of " +
                         Signature(action));
      ToolError error = UnknownName("argument", name, Signature(action), inNames);
      throw error;
    }
    if (matches.size() > 1) {
      std::vector<std::string> candidates;
      for (size_t i : matches) candidates.push_back(inNames[i]);
      throw AmbiguousName("argument", name, candidates);
    }
    const size_t index = matches[0];
    if (present[index])
      throw UsageError("argument " + Printable(in[index]->name) + " is given twice");
    present[index] = true;
    given[index] = value;
    // An argument whose related variable is not found skips the check, and its value goes out as
    // typed.
    if (const StateVariable *v = scpd.variable(in[index]->related_variable)) {
      const std::string why = CheckValue(*v, value);
      if (!why.empty())
        throw UsageError("argument " + Printable(in[index]->name) + ": \"" + Printable(value) +
                         "\" " + why);
      // A boolean goes out as 1 or 0, whichever form was typed.
      given[index] = korvane::canonical_value(*v, value);
    }
  }
  std::string missing;
  // Collected after all words are read, so one message names every missing argument.
  for (size_t i = 0; i < in.size(); ++i)
    if (!present[i]) missing += (missing.empty() ? "" : ", ") + in[i]->name;
  if (!missing.empty())
    throw UsageError("missing argument" +
                     std::string(missing.find(',') == std::string::npos ? " " : "s ") +
                     Printable(missing) + " of " + Printable(Signature(action)));
  NamedValues checked;
  // Words "B=2 A=1" for an action declaring A, then B, come out as A=1, B=2.
  for (size_t i = 0; i < in.size(); ++i) checked.emplace_back(in[i]->name, given[i]);
  return checked;
}

}  // namespace korvane_cli
