// description_set.h - the descriptions behind a set of search answers,
// downloaded side by side while the answers still come in.
//
// Locations are added as they are heard (each once); at most kMaxLocations
// are read in all (answers come from the network, and a flood of made-up
// locations must not keep the tool busy for ever), at most kFetchers at
// once, and at most kFetchersPerHost at once from one host (whatever its
// ports), so that one peer's locations that never answer cannot hold up
// the others.  Every download shares one deadline: what has not answered by then
// is given up (its thread is left to the library's own time-outs, and the
// session is abandoned so that the process does not wait for it) and
// counted as not answering.
#ifndef KORVANE_CLI_DESCRIPTION_SET_H
#define KORVANE_CLI_DESCRIPTION_SET_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "description.h"
#include "waiter.h"

namespace korvane_cli {

constexpr size_t kMaxLocations = 4096;
constexpr size_t kFetchers = 32;
constexpr size_t kFetchersPerHost = 8;

struct FetchedDescription {
  std::string location;
  std::shared_ptr<const Description> description;  // null on failure
  std::string error;                               // why it failed
  bool finished = false;                           // false: still waiting at the deadline
  bool answered = false;  // the location answered (a document, good or bad)
};

class DescriptionSet {
 public:
  // Downloads end by deadline; waiter is woken as each one ends.
  DescriptionSet(Waiter &waiter, Clock::time_point deadline);
  // Gives up what has not answered (see above).
  ~DescriptionSet();
  DescriptionSet(const DescriptionSet &) = delete;
  DescriptionSet &operator=(const DescriptionSet &) = delete;

  // Starts reading location unless it was added before or the bound is
  // reached (then false for a new one).
  bool Add(const std::string &location);
  // The locations offered beyond kMaxLocations.
  size_t refused() const { return refused_; }
  // Copies of the downloads so far, in the order added.
  std::vector<FetchedDescription> Snapshot() const;
  // (done, total).
  std::pair<size_t, size_t> Progress() const;
  // True once every added location has been read (or failed).
  bool Done() const;
  // True when some downloads are still running at the deadline (the caller
  // abandons the session).
  bool Stranded() const;
  Clock::time_point deadline() const { return deadline_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
  Clock::time_point deadline_;
  size_t refused_ = 0;
};

// Waits (on the main thread) until set is done or its deadline passes, or
// a stop signal comes (then true); progress, when set, is called with the
// numbers done and added on every wake-up.
bool AwaitDescriptions(Waiter &waiter, DescriptionSet &set,
                       const std::function<void(size_t done, size_t total)> &progress = {});

// "N of M locations did not answer within S s", or empty when all did.
std::string UnansweredText(const std::vector<FetchedDescription> &fetched, int timeoutSeconds);

}  // namespace korvane_cli

#endif  // KORVANE_CLI_DESCRIPTION_SET_H
