/**
 * \file
 * \brief scpd.hpp - a service description (SCPD): its actions with their
 * arguments and its state variables, read from a document or a file.
 *
 * Texts are read with the white space around them removed; elements are
 * found by local name.  A direction other than "out" (any letter case) is
 * "in"; sendEvents other than "yes" (any letter case, or absent) is "no".
 */
#ifndef KORVANE_SCPD_HPP
#define KORVANE_SCPD_HPP

#include <strings.h>

#include <string>
#include <utility>
#include <vector>

#include "result.hpp"
#include "upnp.h"
#include "values.hpp"
#include "xml.hpp"

namespace korvane {

/// An argument of an action of a service description.
struct ArgumentInfo {
  std::string name;              ///< Its name.
  bool out = false;              ///< direction "out".
  std::string related_variable;  ///< Its relatedStateVariable.
  bool retval = false;           ///< It carries a retval element.
};

/// An action of a service description.
struct ActionInfo {
  std::string name;                     ///< Its name.
  std::vector<ArgumentInfo> arguments;  ///< Its arguments, in SCPD order.
};

/// A service description: its actions and state variables.
struct Scpd {
  std::vector<ActionInfo> actions;       ///< The actions, in SCPD order.
  std::vector<StateVariable> variables;  ///< The state variables, in SCPD order.

  /// The action named name.
  /// \param name  the name
  /// \return the action, or null
  const ActionInfo *action(const std::string &name) const {
    for (const auto &a : actions)
      if (a.name == name) return &a;
    return nullptr;
  }
  /// The state variable named name.
  /// \param name  the name
  /// \return the variable, or null
  const StateVariable *variable(const std::string &name) const {
    for (const auto &v : variables)
      if (v.name == name) return &v;
    return nullptr;
  }

  /// Reads a parsed SCPD document.
  /// \param doc  the document (kept by the caller)
  /// \return the description; UPNP_E_INVALID_DESC when it has no scpd root
  ///         element
  static Result<Scpd> from_document(YDOM_Document *doc) {
    YDOM_Node *root = detail::first_element(detail::as_node(doc));
    if (root == nullptr || detail::local_name(root) != "scpd")
      return Error{UPNP_E_INVALID_DESC, "not a service description (no scpd element)"};
    Scpd scpd;
    for (YDOM_Node *a = detail::first_element(detail::child(root, "actionList")); a != nullptr;
         a = detail::next_element(a)) {
      if (detail::local_name(a) != "action") continue;
      ActionInfo action;
      action.name = detail::child_text(a, "name");
      for (YDOM_Node *g = detail::first_element(detail::child(a, "argumentList")); g != nullptr;
           g = detail::next_element(g)) {
        if (detail::local_name(g) != "argument") continue;
        ArgumentInfo arg;
        arg.name = detail::child_text(g, "name");
        arg.out = strcasecmp(detail::child_text(g, "direction").c_str(), "out") == 0;
        arg.related_variable = detail::child_text(g, "relatedStateVariable");
        arg.retval = detail::child(g, "retval") != nullptr;
        action.arguments.push_back(std::move(arg));
      }
      scpd.actions.push_back(std::move(action));
    }
    for (YDOM_Node *s = detail::first_element(detail::child(root, "serviceStateTable"));
         s != nullptr; s = detail::next_element(s)) {
      if (detail::local_name(s) != "stateVariable") continue;
      StateVariable v;
      v.name = detail::child_text(s, "name");
      v.data_type = detail::child_text(s, "dataType");
      if (YDOM_Node *d = detail::child(s, "defaultValue"))
        v.default_value = detail::trim(detail::text_of(d));
      const std::string send = detail::attribute(s, "sendEvents");
      v.evented = send.empty() || strcasecmp(send.c_str(), "yes") == 0;
      for (YDOM_Node *av = detail::first_element(detail::child(s, "allowedValueList"));
           av != nullptr; av = detail::next_element(av))
        if (detail::local_name(av) == "allowedValue")
          v.allowed_values.push_back(detail::trim(detail::text_of(av)));
      if (YDOM_Node *range = detail::child(s, "allowedValueRange")) {
        v.has_range = true;
        if (YDOM_Node *m = detail::child(range, "minimum"))
          v.minimum = detail::trim(detail::text_of(m));
        if (YDOM_Node *m = detail::child(range, "maximum"))
          v.maximum = detail::trim(detail::text_of(m));
        if (YDOM_Node *m = detail::child(range, "step")) v.step = detail::trim(detail::text_of(m));
      }
      scpd.variables.push_back(std::move(v));
    }
    return scpd;
  }

  /// Reads an SCPD file.
  /// \param file  the file's name
  /// \return the description; UPNP_E_FILE_NOT_FOUND when the file cannot be
  ///         opened, UPNP_E_INVALID_DESC when it does not parse or has no
  ///         scpd root element (the description names the file, and the
  ///         line of an XML mistake)
  static Result<Scpd> load(const std::string &file) {
    Result<detail::DocumentPtr> doc = detail::load_document(file);
    if (!doc) return doc.error();
    Result<Scpd> scpd = from_document(doc->get());
    if (!scpd) return Error{scpd.code(), file + ": " + scpd.description()};
    return scpd;
  }

  /// \brief The first mistake of the description that would make a device
  /// serving it misbehave: an argument whose relatedStateVariable names no
  /// state variable, a state variable without a data type or with one the
  /// checks do not know (values.hpp), a defaultValue that is not a value of
  /// its variable.
  /// \return the mistake, for a message; empty when there is none
  std::string mistake() const {
    for (const auto &v : variables) {
      if (v.data_type.empty()) return "state variable " + v.name + " has no dataType";
      if (!known_data_type(v.data_type))
        return "state variable " + v.name + ": unknown dataType \"" + v.data_type + "\"";
      if (v.default_value) {
        const ValueProblem p = value_problem(v, *v.default_value);
        if (p.code != 0)
          return "state variable " + v.name + ": defaultValue \"" + *v.default_value + "\" " +
                 p.reason;
      }
    }
    for (const auto &a : actions)
      for (const auto &g : a.arguments)
        if (variable(g.related_variable) == nullptr)
          return "action " + a.name + ", argument " + g.name + ": relatedStateVariable \"" +
                 g.related_variable + "\" names no state variable";
    return std::string();
  }
};

}  // namespace korvane

#endif  // KORVANE_SCPD_HPP
