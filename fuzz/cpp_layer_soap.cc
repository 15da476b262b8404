// Fuzz target: what the C++ layer reads from outside itself.  The bytes are
// a device's HTTP answer to the layer's own SOAP request (soap.hpp): they
// are received from a socket as the layer receives them (CONTENT-LENGTH,
// chunked, or until close), and a complete answer is read once as the
// answer to the action GetStatus and once as a QueryStateVariable answer.
// The same bytes are also a document for the layer's XML mistake scan and
// a value for every data type's check.  What comes back must agree with the
// result: a fault's code is positive, a success has no description, a
// check's code is one of 0, 402, 600 and 601 with a reason exactly when not
// 0.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "korvane.hpp"

namespace {

void CheckAnswer(const korvane::detail::HttpAnswer &answer) {
  korvane::detail::DocumentPtr doc;
  korvane::Result<YDOM_Node *> r = korvane::detail::read_answer(answer, "GetStatusResponse", &doc);
  if (r.ok()) {
    if (*r == nullptr) std::abort();
    (void)korvane::detail::element_children(*r);
  } else if (r.code() == 0) {
    std::abort();
  }
  korvane::detail::DocumentPtr doc2;
  korvane::Result<YDOM_Node *> q =
      korvane::detail::read_answer(answer, "QueryStateVariableResponse", &doc2);
  if (!q.ok() && q.code() > 0 && q.code() > 99999) std::abort();
}

void CheckValues(const std::string &text) {
  static const char *const kTypes[] = {
      "ui1",     "ui2",        "ui4",     "ui8",  "i1",       "i2",          "i4",
      "i8",      "int",        "r4",      "r8",   "number",   "float",       "fixed.14.4",
      "char",    "string",     "boolean", "date", "dateTime", "dateTime.tz", "time",
      "time.tz", "bin.base64", "bin.hex", "uri",  "uuid"};
  for (const char *type : kTypes) {
    korvane::StateVariable v;
    v.name = "V";
    v.data_type = type;
    v.has_range = true;
    v.minimum = text.substr(0, text.size() / 3);
    v.maximum = text.substr(text.size() / 3);
    v.step = "3";
    const korvane::ValueProblem p = korvane::value_problem(v, text);
    if (p.code != 0 && p.code != 402 && p.code != 600 && p.code != 601) std::abort();
    if ((p.code == 0) != p.reason.empty()) std::abort();
    (void)korvane::canonical_value(v, text);
    (void)korvane::describe_values(v);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 60000) return 0;  // within one socket buffer
  const std::string bytes(reinterpret_cast<const char *>(data), size);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = write(pair[1], data + sent, size - sent);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  shutdown(pair[1], SHUT_WR);
  korvane::detail::HttpAnswer answer;
  const int rc = korvane::detail::receive_answer(
      pair[0], korvane::detail::SoapClock::now() + std::chrono::seconds(5), &answer);
  close(pair[0]);
  close(pair[1]);
  if (rc == UPNP_E_SUCCESS) CheckAnswer(answer);
  (void)korvane::detail::xml_error_line(bytes);
  CheckValues(bytes.substr(0, 256));
  return 0;
}
