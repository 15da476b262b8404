// check_rules.h - the results of "korvane check": one entry per rule
// applied to one thing of the device (a search target, a URL, an action, a
// subscription), and the catalogue of every rule the checker knows.
//
// A rule's id is "AREA.NAME" (ssdp, http, description, scpd, soap, gena);
// its catalogue entry names the clause of UPnP Device Architecture 1.0 or of
// HTTP/1.1 (RFC 2616) it enforces and what it expects.  Results keep the
// order they were found in; the report groups them by area.
#ifndef KORVANE_CLI_CHECK_RULES_H
#define KORVANE_CLI_CHECK_RULES_H

#include <string>
#include <vector>

namespace korvane_cli {
namespace check {

enum class Status { kPass, kWarn, kFail, kSkip };

// "pass", "warn", "fail", "skip".
const char *StatusWord(Status status);

struct RuleInfo {
  const char *id;
  const char *clause;  // "UDA 1.0 1.2.3 Search response", "RFC 2616 14.13"
  const char *expects;
};

// Every rule, in report order.
const std::vector<RuleInfo> &Catalogue();
// The entry of id; a rule missing from the catalogue is a programming error
// (its clause reads "?").
const RuleInfo &Rule(const std::string &id);
// The area of an id: the part before the dot.
std::string AreaOf(const std::string &id);
// The areas in report order.
const std::vector<std::string> &Areas();

struct Result {
  std::string id;
  std::string area;
  Status status = Status::kPass;
  std::string message;  // what was expected and what was seen
  std::string where;    // the URL, target or name it concerns; may be empty
};

class Results {
 public:
  // Only the given areas are recorded (all when empty).
  explicit Results(std::vector<std::string> areas = {}) : areas_(std::move(areas)) {}

  bool Wanted(const std::string &area) const;
  void Add(const std::string &id, Status status, const std::string &message,
           const std::string &where = std::string());
  void Pass(const std::string &id, const std::string &message, const std::string &where = {}) {
    Add(id, Status::kPass, message, where);
  }
  void Warn(const std::string &id, const std::string &message, const std::string &where = {}) {
    Add(id, Status::kWarn, message, where);
  }
  void Fail(const std::string &id, const std::string &message, const std::string &where = {}) {
    Add(id, Status::kFail, message, where);
  }
  void Skip(const std::string &id, const std::string &message, const std::string &where = {}) {
    Add(id, Status::kSkip, message, where);
  }
  // Pass when ok, else Fail.
  void Expect(bool ok, const std::string &id, const std::string &message,
              const std::string &where = {}) {
    Add(id, ok ? Status::kPass : Status::kFail, message, where);
  }

  const std::vector<Result> &all() const { return results_; }
  int Count(Status status) const;

 private:
  std::vector<std::string> areas_;
  std::vector<Result> results_;
};

}  // namespace check
}  // namespace korvane_cli

#endif  // KORVANE_CLI_CHECK_RULES_H
