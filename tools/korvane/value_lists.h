// value_lists.h - the (name, value) pairs of the documents a device sends
// back: the out arguments of an action response and the variables of an
// event's property set.  Values are kept exactly, white space included.
#ifndef KORVANE_CLI_VALUE_LISTS_H
#define KORVANE_CLI_VALUE_LISTS_H

#include <string>
#include <utility>
#include <vector>

#include <upnp.h>

namespace korvane_cli {

using NamedValues = std::vector<std::pair<std::string, std::string>>;

// At most this many values are kept of one document.
constexpr size_t kMaxValues = 10000;

// The children of the response element (u:ActionResponse) in order.
NamedValues ReadActionResponse(YDOM_Document *response);
// The variables of every e:property of a property set, in order.
NamedValues ReadPropertySet(YDOM_Document *propertySet);
// The errorDescription of a UPnPError document (or of any document holding
// one), empty when there is none.
std::string ReadErrorDescription(YDOM_Document *doc);

}  // namespace korvane_cli

#endif  // KORVANE_CLI_VALUE_LISTS_H
