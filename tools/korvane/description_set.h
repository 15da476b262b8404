// description_set.h - the descriptions behind a set of search answers,
// downloaded side by side.
//
// At most 8 downloads run at once, each within --timeout; at most 256
// distinct locations are read (answers come from the network, and a flood
// of made-up locations must not keep the tool busy for ever).
#ifndef KORVANE_CLI_DESCRIPTION_SET_H
#define KORVANE_CLI_DESCRIPTION_SET_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "description.h"

namespace korvane_cli {

constexpr size_t kMaxLocations = 256;

struct FetchedDescription {
  std::string location;
  std::shared_ptr<const Description> description;  // null on failure
  std::string error;                               // why it failed
};

// Downloads every location (in the order given, results in the same order).
// progress, when set, is called on the calling thread with the number done.
std::vector<FetchedDescription> FetchDescriptions(
    const std::vector<std::string> &locations, int timeoutSeconds,
    const std::function<void(size_t done, size_t total)> &progress = {});

}  // namespace korvane_cli

#endif  // KORVANE_CLI_DESCRIPTION_SET_H
