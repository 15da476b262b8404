// check_soap.h - SOAP exchanges of the checker: the request it sends and
// what an answer says (response or UPnPError fault), with the problems the
// soap rules report.
#ifndef KORVANE_CLI_CHECK_SOAP_H
#define KORVANE_CLI_CHECK_SOAP_H

#include <string>
#include <utility>
#include <vector>

#include "check_context.h"

namespace korvane_cli {
namespace check {

using ArgumentValues = std::vector<std::pair<std::string, std::string>>;

struct SoapOutcome {
  HttpAnswer http;
  bool fault = false;         // a SOAP fault
  int error_code = 0;         // its UPnPError errorCode, 0 when it has none
  std::string response_name;  // local name of the Body's element
  std::string response_ns;
  ArgumentValues values;         // children of the response element
  std::string envelope_problem;  // empty when the envelope is right
  std::string fault_problem;     // empty when the fault has the UPnPError form
  std::string body_problem;      // not XML, no Body, ...
};

// Posts action with arguments to controlUrl and reads the answer.
SoapOutcome SoapCall(CheckContext &ctx, const std::string &controlUrl,
                     const std::string &serviceType, const std::string &action,
                     const ArgumentValues &arguments);

}  // namespace check
}  // namespace korvane_cli

#endif  // KORVANE_CLI_CHECK_SOAP_H
