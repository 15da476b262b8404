/**
 * \file
 * \brief soap.hpp - action calls and state variable queries sent by the
 * C++ layer itself, so that a fault's errorDescription reaches the caller
 * whatever its code (korvane::call_action, korvane::query_variable).
 *
 * A call is one HTTP/1.1 POST on a connection of its own ("Connection:
 * close"), with the SOAPACTION header; a device answering 405 gets the
 * same request once more as M-POST (MAN and 01-SOAPACTION).  The answer
 * must have the status 200 or 500 and a body (at most 4 MiB, with a
 * CONTENT-LENGTH, chunked, or ended by the close) that parses as XML; names
 * are compared by local name.  The whole exchange (name lookup, connect,
 * send, receive) shares one time budget.
 */
#ifndef KORVANE_SOAP_HPP
#define KORVANE_SOAP_HPP

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "result.hpp"
#include "upnp.h"
#include "values.hpp"
#include "xml.hpp"

namespace korvane {

namespace detail {

constexpr size_t kMaxSoapResponse = 4 * 1024 * 1024;

using SoapClock = std::chrono::steady_clock;

struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// Milliseconds left before deadline for poll (at least 0).
inline int ms_left(SoapClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SoapClock::now()).count();
  return left <= 0 ? 0 : left > 60000 ? 60000 : static_cast<int>(left);
}

// Waits until fd is ready for events; false at the deadline.
inline bool wait_ready(int fd, short events, SoapClock::time_point deadline) {
  while (true) {
    pollfd p{fd, events, 0};
    const int ms = ms_left(deadline);
    const int n = ::poll(&p, 1, ms);
    if (n > 0) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 && ms > 0 && SoapClock::now() < deadline) continue;
    return false;
  }
}

struct HttpUrl {
  std::string host, port, path, hostport;
};

// http://host[:port][/path]; false for anything else.
inline bool split_url(const std::string &url, HttpUrl *out) {
  if (strncasecmp(url.c_str(), "http://", 7) != 0) return false;
  const size_t start = 7;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  out->hostport = url.substr(start, end - start);
  out->path = end < url.size() && url[end] != '#' ? url.substr(end) : "/";
  if (out->path[0] == '?') out->path = "/" + out->path;
  const size_t hash = out->path.find('#');
  if (hash != std::string::npos) out->path.erase(hash);
  const std::string &hp = out->hostport;
  if (hp.empty()) return false;
  size_t colon;
  if (hp[0] == '[') {
    const size_t close = hp.find(']');
    if (close == std::string::npos) return false;
    out->host = hp.substr(1, close - 1);
    colon = close + 1 < hp.size() && hp[close + 1] == ':' ? close + 1 : std::string::npos;
    if (close + 1 < hp.size() && colon == std::string::npos) return false;
  } else {
    colon = hp.rfind(':');
    out->host = hp.substr(0, colon);
  }
  out->port = colon == std::string::npos ? "80" : hp.substr(colon + 1);
  if (out->host.empty() || out->port.empty() ||
      out->port.find_first_not_of("0123456789") != std::string::npos)
    return false;
  return true;
}

// Connects to the URL's host within the deadline.
inline int connect_to(const HttpUrl &url, SoapClock::time_point deadline, Socket *out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo *found = nullptr;
  if (::getaddrinfo(url.host.c_str(), url.port.c_str(), &hints, &found) != 0 || found == nullptr)
    return UPNP_E_INVALID_URL;
  int rc = UPNP_E_SOCKET_CONNECT;
  for (addrinfo *a = found; a != nullptr; a = a->ai_next) {
    Socket s;
    s.fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (s.fd < 0) {
      rc = UPNP_E_OUTOF_SOCKET;
      continue;
    }
    ::fcntl(s.fd, F_SETFL, ::fcntl(s.fd, F_GETFL) | O_NONBLOCK);
    if (::connect(s.fd, a->ai_addr, a->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) continue;
      if (!wait_ready(s.fd, POLLOUT, deadline)) {
        rc = UPNP_E_TIMEDOUT;
        break;
      }
      int error = 0;
      socklen_t length = sizeof error;
      if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) continue;
    }
    out->fd = s.fd;
    s.fd = -1;
    rc = UPNP_E_SUCCESS;
    break;
  }
  ::freeaddrinfo(found);
  return rc;
}

inline int send_all(int fd, const std::string &bytes, SoapClock::time_point deadline) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_ready(fd, POLLOUT, deadline)) return UPNP_E_TIMEDOUT;
      continue;
    }
    return UPNP_E_SOCKET_WRITE;
  }
  return UPNP_E_SUCCESS;
}

struct HttpAnswer {
  int status = 0;
  std::string content_type;
  std::string body;
};

// The value of a header in head (names ignoring case), or null.
inline bool header_value(const std::string &head, const char *name, std::string *value) {
  const size_t length = std::strlen(name);
  size_t line = head.find("\r\n");
  while (line != std::string::npos && line + 2 < head.size()) {
    const size_t start = line + 2;
    const size_t end = head.find("\r\n", start);
    const std::string text =
        head.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (text.size() > length && text[length] == ':' &&
        strncasecmp(text.c_str(), name, length) == 0) {
      *value = trim(text.substr(length + 1));
      return true;
    }
    line = end;
  }
  return false;
}

// Takes the chunked body out of raw; 1 done, 0 need more, -1 malformed.
inline int dechunk(const std::string &raw, std::string *body) {
  body->clear();
  size_t at = 0;
  while (true) {
    const size_t eol = raw.find("\r\n", at);
    if (eol == std::string::npos) return 0;
    const std::string line = raw.substr(at, eol - at);
    char *end = nullptr;
    const unsigned long size = std::strtoul(line.c_str(), &end, 16);
    if (end == line.c_str() || size > kMaxSoapResponse) return -1;
    at = eol + 2;
    if (size == 0) return 1;  // trailers are not read
    if (raw.size() < at + size + 2) return 0;
    body->append(raw, at, size);
    if (raw.compare(at + size, 2, "\r\n") != 0) return -1;
    at += size + 2;
  }
}

// Receives one response within the deadline.
inline int receive_answer(int fd, SoapClock::time_point deadline, HttpAnswer *out) {
  std::string raw;
  size_t headEnd = std::string::npos;
  long long length = -1;
  bool chunked = false, closed = false;
  char buffer[8192];
  while (true) {
    if (headEnd == std::string::npos) {
      headEnd = raw.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        const std::string head = raw.substr(0, headEnd);
        int major = 0, minor = 0, status = 0;
        if (std::sscanf(head.c_str(), "HTTP/%d.%d %d", &major, &minor, &status) != 3 ||
            status < 100)
          return UPNP_E_BAD_HTTPMSG;
        out->status = status;
        (void)header_value(head, "CONTENT-TYPE", &out->content_type);
        std::string value;
        if (header_value(head, "TRANSFER-ENCODING", &value) &&
            strcasecmp(value.c_str(), "identity") != 0)
          chunked = true;
        else if (header_value(head, "CONTENT-LENGTH", &value)) {
          char *end = nullptr;
          length = std::strtoll(value.c_str(), &end, 10);
          if (end == value.c_str() || *end != '\0' || length < 0) return UPNP_E_BAD_HTTPMSG;
          if (static_cast<unsigned long long>(length) > kMaxSoapResponse)
            return UPNP_E_OUTOF_BOUNDS;
        }
        raw.erase(0, headEnd + 4);
        headEnd = 0;
      }
    }
    if (headEnd != std::string::npos) {
      if (chunked) {
        const int done = dechunk(raw, &out->body);
        if (done < 0) return UPNP_E_BAD_HTTPMSG;
        if (done > 0) return UPNP_E_SUCCESS;
      } else if (length >= 0 && raw.size() >= static_cast<size_t>(length)) {
        out->body = raw.substr(0, static_cast<size_t>(length));
        return UPNP_E_SUCCESS;
      } else if (length < 0 && closed) {
        out->body = raw;
        return UPNP_E_SUCCESS;
      }
    }
    if (closed) return UPNP_E_BAD_HTTPMSG;
    if (raw.size() > kMaxSoapResponse + 65536) return UPNP_E_OUTOF_BOUNDS;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      raw.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      closed = true;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_ready(fd, POLLIN, deadline)) return UPNP_E_TIMEDOUT;
    } else {
      return UPNP_E_SOCKET_ERROR;
    }
  }
}

// Posts envelope to url with the SOAP action header (service type "#"
// action); retried once as M-POST after a 405.
inline int soap_exchange(const std::string &url, const std::string &soapAction,
                         const std::string &envelope, int timeoutSeconds, HttpAnswer *out) {
  HttpUrl u;
  if (!split_url(url, &u)) return UPNP_E_INVALID_URL;
  const auto deadline =
      SoapClock::now() + std::chrono::seconds(timeoutSeconds > 0 ? timeoutSeconds : 30);
  for (int round = 0; round < 2; ++round) {
    const bool mpost = round == 1;
    std::string request = std::string(mpost ? "M-POST " : "POST ") + u.path +
                          " HTTP/1.1\r\nHOST: " + u.hostport +
                          "\r\nCONTENT-LENGTH: " + std::to_string(envelope.size()) +
                          "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n";
    if (mpost) request += "MAN: \"http://schemas.xmlsoap.org/soap/envelope/\"; ns=01\r\n01-";
    request += "SOAPACTION: \"" + soapAction + "\"\r\nUSER-AGENT: korvane.hpp UPnP/1.0\r\n" +
               "CONNECTION: close\r\n\r\n" + envelope;
    Socket s;
    int rc = connect_to(u, deadline, &s);
    if (rc == UPNP_E_SUCCESS) rc = send_all(s.fd, request, deadline);
    if (rc == UPNP_E_SUCCESS) {
      *out = HttpAnswer();
      rc = receive_answer(s.fd, deadline, out);
    }
    if (rc != UPNP_E_SUCCESS) return rc;
    if (out->status != 405) break;
  }
  if (out->status != 200 && out->status != 500) return UPNP_E_BAD_RESPONSE;
  return UPNP_E_SUCCESS;
}

inline std::string envelope(const std::string &bodyContent) {
  return "<?xml version=\"1.0\"?>\r\n<s:Envelope "
         "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
         bodyContent + "</s:Body></s:Envelope>\r\n";
}

// True for a text usable as an element name here.
inline bool element_name(const std::string &name) {
  if (name.empty()) return false;
  for (const char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool ok = c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == ':';
    if (!ok) return false;
  }
  const unsigned char first = static_cast<unsigned char>(name[0]);
  return !(first >= '0' && first <= '9') && first != '-' && first != '.';
}

// Reads a SOAP answer: the element named responseName inside the Body, or
// a fault.  On success *element is that element of *doc.
inline Result<YDOM_Node *> read_answer(const HttpAnswer &answer, const std::string &responseName,
                                       DocumentPtr *doc) {
  YDOM_Document *parsed = nullptr;
  if (ydomParseBufferEx(answer.body.c_str(), &parsed) != YDOM_SUCCESS || parsed == nullptr)
    return Error{UPNP_E_BAD_RESPONSE, "the answer is not well-formed XML"};
  doc->reset(parsed);
  YDOM_Node *envelope = first_element(as_node(parsed));
  YDOM_Node *body =
      envelope != nullptr && local_name(envelope) == "Envelope" ? child(envelope, "Body") : nullptr;
  if (YDOM_Node *response = child(body, responseName.c_str())) return response;
  YDOM_Node *error = child(child(child(body, "Fault"), "detail"), "UPnPError");
  const std::string codeText = child_text(error, "errorCode");
  Whole code;
  if (error == nullptr || !read_whole(codeText, &code) || code.negative || code.magnitude == 0 ||
      code.magnitude > 99999)
    return Error{UPNP_E_BAD_RESPONSE,
                 "the answer is neither " + responseName + " nor a UPnP fault"};
  return Error{static_cast<int>(code.magnitude), child_text(error, "errorDescription")};
}

}  // namespace detail

/// \brief Invokes an action of a service (no ControlPoint needed: the layer
/// sends the request itself, see soap.hpp).
/// \param control_url   the service's control URL (http only)
/// \param service_type  the service's type (the action element's namespace)
/// \param action        the action's name
/// \param in            its in arguments, in SCPD order
/// \param timeout       seconds for the whole exchange (0: 30)
/// \return its out arguments, in the order received; a fault's UPnP error
///         code with the fault's errorDescription as description();
///         UPNP_E_INVALID_PARAM for a name that cannot be an element name,
///         UPNP_E_INVALID_URL, UPNP_E_SOCKET_CONNECT, UPNP_E_TIMEDOUT,
///         UPNP_E_BAD_HTTPMSG or UPNP_E_BAD_RESPONSE (and others of the
///         network) when there is no usable answer
inline Result<Arguments> call_action(const std::string &control_url,
                                     const std::string &service_type, const std::string &action,
                                     const Arguments &in = {}, int timeout = 30) {
  if (!detail::element_name(action)) return Error{UPNP_E_INVALID_PARAM, "bad action name"};
  std::string element = "<u:" + action + " xmlns:u=\"" + detail::xml_escape(service_type) + "\">";
  for (const auto &a : in) {
    if (!detail::element_name(a.first))
      return Error{UPNP_E_INVALID_PARAM, "bad argument name " + a.first};
    element += "<" + a.first + ">" + detail::xml_escape(a.second) + "</" + a.first + ">";
  }
  element += "</u:" + action + ">";
  detail::HttpAnswer answer;
  const int rc = detail::soap_exchange(control_url, service_type + "#" + action,
                                       detail::envelope(element), timeout, &answer);
  if (rc != UPNP_E_SUCCESS) return Error{rc};
  detail::DocumentPtr doc;
  Result<YDOM_Node *> response = detail::read_answer(answer, action + "Response", &doc);
  if (!response) return response.error();
  return detail::element_children(*response);
}

/// \brief Asks a service for the value of a state variable
/// (QueryStateVariable; devices need not answer it), sent by the layer
/// itself as call_action is.
/// \param control_url  the service's control URL (http only)
/// \param variable     the variable's name
/// \param timeout      seconds for the whole exchange (0: 30)
/// \return the value; a fault's UPnP error code with its errorDescription;
///         else as call_action
inline Result<std::string> query_variable(const std::string &control_url,
                                          const std::string &variable, int timeout = 30) {
  const std::string element =
      "<u:QueryStateVariable xmlns:u=\"urn:schemas-upnp-org:control-1-0\"><u:varName>" +
      detail::xml_escape(variable) + "</u:varName></u:QueryStateVariable>";
  detail::HttpAnswer answer;
  const int rc =
      detail::soap_exchange(control_url, "urn:schemas-upnp-org:control-1-0#QueryStateVariable",
                            detail::envelope(element), timeout, &answer);
  if (rc != UPNP_E_SUCCESS) return Error{rc};
  detail::DocumentPtr doc;
  Result<YDOM_Node *> response = detail::read_answer(answer, "QueryStateVariableResponse", &doc);
  if (!response) return response.error();
  // The return element; some devices (GUPnP) name it after the variable.
  YDOM_Node *value = detail::child(*response, "return");
  if (value == nullptr) value = detail::first_element(*response);
  if (value == nullptr) return Error{UPNP_E_BAD_RESPONSE, "the answer has no return element"};
  return detail::text_of(value);
}

}  // namespace korvane

#endif  // KORVANE_SOAP_HPP
