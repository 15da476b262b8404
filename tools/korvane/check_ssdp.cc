// check_ssdp.cc - M-SEARCH probes and alive advertisements.
#include "check_ssdp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace korvane_cli {
namespace check {
namespace {

using Clock = std::chrono::steady_clock;

// The M-SEARCH text in RunSearches and the HOST test in Evaluate spell out this address and port
// themselves, so a change here has to be made there too.
constexpr char kGroup[] = "239.255.255.250";
constexpr int kSsdpPort = 1900;
// Answers later than MX by more than this are late.
constexpr int kLateSlackMs = 500;
// Advertisements further apart than this belong to different rounds.
constexpr int kRoundGapMs = 300;

// Drops the fraction, so 500.9 ms counts as 500 and is not yet above a limit of 500.
long long Ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Finds max-age in a lowered copy, so case and other directives before it do not matter, and
// allows spaces around the equals sign. For "max-age = 1800" the scan starts after the 7 letters,
// meets = at index 8 and the digits at 10, and returns 1800. Without digits, as in "max-age=" or
// "max-age=-5", it returns -1 and *present stays false.
int MaxAge(const std::string &cacheControl, bool *present) {
  *present = false;
  const std::string l = Lower(cacheControl);
  const size_t at = l.find("max-age");
  if (at == std::string::npos) return -1;
  size_t i = at + 7;
  while (i < l.size() && l[i] == ' ') ++i;
  if (i >= l.size() || l[i] != '=') return -1;
  ++i;
  while (i < l.size() && l[i] == ' ') ++i;
  if (i >= l.size() || !std::isdigit(static_cast<unsigned char>(l[i]))) return -1;
  *present = true;
  return std::atoi(l.c_str() + i);
}

// One search and its answers. Each target has its own socket, so an answer belongs to the search
// whose socket received it, even when its ST is wrong; the ssdp.st-echoed rule depends on that.
// sent is the starting point for measuring lateness.
struct Probe {
  std::string target;
  int fd = -1;
  Clock::time_point sent;
  std::vector<SsdpMessage> answers;
};

// The expected USN forms for target (empty set: any of the advertised).
std::set<std::string> UsnsFor(const std::vector<Advertised> &all, const std::string &target) {
  std::set<std::string> out;
  // The type and USN are joined with | so that a pair can be compared as one text. Two devices of
  // the same type give two entries for that type.
  for (const Advertised &a : all)
    if (target == "ssdp:all" || a.nt == target) out.insert(a.nt + "|" + a.usn);
  return out;
}

// Gives one result per rule for the whole batch: a failure in one message outranks warnings, and
// the text comes from the last message with that problem. A null id switches its rule off.
// messages must not be empty, since the SERVER pass quotes the first one; both callers return
// earlier when they have none.
void EvaluateHeaders(CheckContext &ctx, const std::string &where,
                     const std::vector<const SsdpMessage *> &messages, const char *maxAgeId,
                     const char *serverId, const char *extId) {
  Results &r = ctx.results;
  std::string maxAgeFail, maxAgeWarn, serverFail, serverWarn, extFail;
  int maxAge = -1;
  for (const SsdpMessage *m : messages) {
    bool present = false;
    const int age = MaxAge(m->Header("CACHE-CONTROL"), &present);
    if (!present) {
      maxAgeFail =
          "expected CACHE-CONTROL: max-age=N, found \"" + m->Header("CACHE-CONTROL") + "\"";
    } else {
      maxAge = age;
      if (age < 1800)
        maxAgeWarn = "max-age " + std::to_string(age) + " is below the recommended 1800 s";
    }
    const std::string server = m->Header("SERVER");
    const std::string sp = ServerProblem(server);
    // Separates a wrong version from a wrong form: UPnP/1.1 is replaced by UPnP/1.0 and the text
    // is tested again. "A/1 UPnP/1.1 B/2" then passes and earns a warning, while a bare "UPnP/1.1"
    // still lacks its neighbours and fails.
    std::string asOne = server;
    const size_t later = asOne.find("UPnP/1.1");
    if (later != std::string::npos) asOne.replace(later, 8, "UPnP/1.0");
    if (!sp.empty() && later != std::string::npos && ServerProblem(asOne).empty()) {
      serverWarn = "SERVER \"" + server + "\" claims UPnP/1.1, not UPnP/1.0";
    } else if (!sp.empty()) {
      serverFail = sp;
    }
    // EXT normally comes with no value, and Header would return the same empty text for that as
    // for a missing header, so its presence has to be tested.
    if (extId != nullptr && !m->HasHeader("EXT")) extFail = "expected an EXT header, found none";
  }
  if (maxAgeId != nullptr) {
    if (!maxAgeFail.empty()) {
      r.Fail(maxAgeId, maxAgeFail, where);
    } else if (!maxAgeWarn.empty()) {
      r.Warn(maxAgeId, maxAgeWarn, where);
    } else {
      r.Pass(maxAgeId, "max-age " + std::to_string(maxAge), where);
    }
  }
  if (serverId != nullptr) {
    if (!serverFail.empty()) {
      r.Fail(serverId, serverFail, where);
    } else if (!serverWarn.empty()) {
      r.Warn(serverId, serverWarn, where);
    } else {
      r.Pass(serverId, "SERVER \"" + messages.front()->Header("SERVER") + "\"", where);
    }
  }
  if (extId != nullptr) {
    if (!extFail.empty()) {
      r.Fail(extId, extFail, where);
    } else {
      r.Pass(extId, "EXT present", where);
    }
  }
}

}  // namespace

// Returns the first header of that name, ignoring case. The result is empty both for a missing
// header and for one without a value; HasHeader tells them apart.
std::string SsdpMessage::Header(const std::string &name) const {
  for (const auto &h : headers)
    if (EqualsNoCase(h.first, name)) return h.second;
  return std::string();
}

bool SsdpMessage::HasHeader(const std::string &name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto &h) { return EqualsNoCase(h.first, name); });
}

// The first line goes to first_line and the following ones are split into headers until a blank
// line ends them. Lines may end in CRLF or a bare LF, and one without a colon is skipped. Headers
// are appended, so pass a fresh message. Returns false when the datagram or its first line is
// empty.
bool ParseSsdp(const std::string &datagram, SsdpMessage *m) {
  size_t start = 0;
  bool first = true;
  while (start < datagram.size()) {
    size_t end = datagram.find('\n', start);
    if (end == std::string::npos) end = datagram.size();
    std::string line = datagram.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    if (first) {
      m->first_line = line;
      first = false;
      continue;
    }
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Splitting at the first colon keeps later ones in the value: "HOST: x:1900" gives HOST and
    // "x:1900".
    m->headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  return !m->first_line.empty();
}

// Lists what the device has to advertise: three entries for the root, two for each embedded device
// and one for each distinct service type within a device, the 3+2d+k of the messages. A root with
// two service types and one embedded device with one type give 3 + 2 + 3 = 8. The types set starts
// afresh per device, because the same type on another device has another USN.
std::vector<Advertised> ExpectedTargets(const DeviceModel &model) {
  std::vector<Advertised> out;
  out.push_back({"upnp:rootdevice", model.root.udn + "::upnp:rootdevice"});
  for (const CheckDevice *d : model.AllDevices()) {
    out.push_back({d->udn, d->udn});
    out.push_back({d->device_type, d->udn + "::" + d->device_type});
    std::set<std::string> types;
    for (const CheckService &s : d->services)
      if (types.insert(s.service_type).second)
        out.push_back({s.service_type, d->udn + "::" + s.service_type});
  }
  return out;
}

// Returns empty text when the pair is right. Several USNs can be right for one type, when two
// devices or services share it; the message then names just the first in sort order.
std::string UsnProblem(const DeviceModel &model, const std::string &st, const std::string &usn) {
  std::set<std::string> expected;
  for (const Advertised &a : ExpectedTargets(model))
    if (a.nt == st) expected.insert(a.usn);
  if (expected.empty()) return "ST/NT \"" + st + "\" is not a target the description has";
  if (expected.count(usn) != 0) return std::string();
  return "USN \"" + usn + "\" for \"" + st + "\", expected \"" + *expected.begin() + "\"";
}

std::string ServerProblem(const std::string &server) {
  if (server.empty()) return "expected SERVER \"OS/version UPnP/1.0 product/version\", found none";
  std::vector<std::string> tokens;
  size_t start = 0;
  while (start < server.size()) {
    // Tokens are separated by spaces; many stacks add commas too.
    size_t end = server.find_first_of(" ,", start);
    if (end == std::string::npos) end = server.size();
    // Separators in a row, as in ", ", would give empty tokens; they are dropped here.
    if (end > start) tokens.push_back(server.substr(start, end - start));
    start = end + 1;
  }
  const auto upnp = std::find(tokens.begin(), tokens.end(), "UPnP/1.0");
  const std::string why =
      "expected SERVER \"OS/version UPnP/1.0 product/version\", found \"" + server + "\"";
  // UPnP/1.0 must be a token of its own with something on both sides. The end test comes first,
  // since upnp + 1 may not be formed from the end iterator. The tests below then want a slash in
  // some token on each side, so "A/1, UPnP/1.0, B/2" passes and "A UPnP/1.0 B/2" does not.
  if (upnp == tokens.end() || upnp == tokens.begin() || upnp + 1 == tokens.end()) return why;
  const bool osVersion = std::any_of(
      tokens.begin(), upnp, [](const std::string &t) { return t.find('/') != std::string::npos; });
  const bool productVersion = std::any_of(upnp + 1, tokens.end(), [](const std::string &t) {
    return t.find('/') != std::string::npos;
  });
  return osVersion && productVersion ? std::string() : why;
}

// Sends one search for ssdp:all and one for each distinct target, collects the answers over a
// common window and then grades them by target and as a whole. Returns the LOCATION of the first
// answer that belongs to the device, or empty text when none came; Evaluate can compare
// advertisements with such a value.
std::string RunSearches(CheckContext &ctx) {
  Results &r = ctx.results;
  const DeviceModel &model = ctx.model;
  const std::vector<Advertised> expected = ExpectedTargets(model);
  std::vector<std::string> targets = {"ssdp:all"};
  for (const Advertised &a : expected)
    if (std::find(targets.begin(), targets.end(), a.nt) == targets.end()) targets.push_back(a.nt);

  const int mx = ctx.settings.mx;
  std::vector<Probe> probes;
  in_addr local{};
  inet_pton(AF_INET, ctx.settings.local_ip.c_str(), &local);
  for (const std::string &t : targets) {
    Probe p;
    p.target = t;
    p.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (p.fd < 0) continue;
    sockaddr_in self{};
    self.sin_family = AF_INET;
    // The port stays 0, so the system picks a free one, and the answers come back to it. Binding
    // to the local address and setting IP_MULTICAST_IF keep the search on the chosen interface.
    self.sin_addr = local;
    bind(p.fd, reinterpret_cast<sockaddr *>(&self), sizeof self);
    setsockopt(p.fd, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local);
    // Loopback lets a device running on this same host hear the search.
    const unsigned char ttl = 2, loop = 1;
    setsockopt(p.fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    setsockopt(p.fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    probes.push_back(std::move(p));
  }
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(kSsdpPort);
  inet_pton(AF_INET, kGroup, &group.sin_addr);
  for (Probe &p : probes) {
    const std::string request =
        "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
        "MAN: \"ssdp:discover\"\r\nMX: " +
        std::to_string(mx) + "\r\nST: " + p.target + "\r\n\r\n";
    p.sent = Clock::now();
    sendto(p.fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr *>(&group),
           sizeof group);
  }
  // The window runs from the last send and is longer than the 500 ms of slack, so a slow answer
  // can be caught and reported as late instead of missing. With an MX of 3 it lasts 4500 ms.
  const auto end = Clock::now() + std::chrono::milliseconds(mx * 1000 + 1500);
  while (Clock::now() < end) {
    std::vector<pollfd> fds;
    for (const Probe &p : probes) fds.push_back(pollfd{p.fd, POLLIN, 0});
    // The clock may pass end after the loop test. Without the lower bound of 0, poll would get a
    // negative timeout and wait without limit.
    const int ms = static_cast<int>(std::max<long long>(0, Ms(end - Clock::now())));
    if (poll(fds.data(), fds.size(), ms) <= 0) break;
    for (size_t i = 0; i < fds.size(); ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      char buffer[4096];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = recvfrom(probes[i].fd, buffer, sizeof buffer, 0,
                                 reinterpret_cast<sockaddr *>(&from), &len);
      if (n <= 0) continue;
      SsdpMessage m;
      m.at = Clock::now();
      char ip[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
      m.source = ip;
      // Keeps only datagrams whose first line starts with HTTP/1., that is, responses. The
      // position in fds equals the position in probes, which ties the answer to its search.
      if (ParseSsdp(std::string(buffer, static_cast<size_t>(n)), &m) &&
          m.first_line.rfind("HTTP/1.", 0) == 0)
        probes[i].answers.push_back(m);
    }
  }
  for (Probe &p : probes) close(p.fd);

  // Only answers from this device count: those naming one of its UDNs.
  std::set<std::string> udns;
  for (const CheckDevice *d : model.AllDevices()) udns.insert(d->udn);
  auto ours = [&](const SsdpMessage &m) {
    const std::string usn = m.Header("USN");
    // "uuid:x::upnp:rootdevice" is cut to "uuid:x"; without :: find gives npos and the whole USN
    // is used. A matching LOCATION is accepted as well, so that an answer from this device with a
    // malformed USN is kept and can fail ssdp.usn-form.
    const std::string udn = usn.substr(0, usn.find("::"));
    return udns.count(udn) != 0 || m.Header("LOCATION") == model.location;
  };

  std::string location;
  std::set<std::string> locations;
  // Holds pointers into the answers of the probes, so those vectors must not change from here on.
  std::vector<const SsdpMessage *> all;
  for (const Probe &p : probes) {
    const std::string where = "M-SEARCH ST " + p.target;
    std::vector<const SsdpMessage *> answers;
    for (const SsdpMessage &m : p.answers)
      if (ours(m)) answers.push_back(&m);
    if (answers.empty()) {
      r.Fail("ssdp.search-answered",
             "expected an answer, none came within MX " + std::to_string(mx) + " s (+1.5 s)",
             where);
      continue;
    }
    all.insert(all.end(), answers.begin(), answers.end());
    std::set<std::string> seen;
    std::string stFail, usnFail, lateFail;
    for (const SsdpMessage *m : answers) {
      const std::string st = m->Header("ST"), usn = m->Header("USN");
      seen.insert(st + "|" + usn);
      if (p.target != "ssdp:all" && st != p.target)
        stFail = "expected ST \"" + p.target + "\", found \"" + st + "\"";
      const std::string up = UsnProblem(model, st, usn);
      // When the ST differs from the one searched for, ssdp.st-echoed reports it, and the USN is
      // not blamed a second time.
      if (!up.empty() && (p.target == "ssdp:all" || st == p.target)) usnFail = up;
      const long long late = Ms(m->at - p.sent);
      if (late > mx * 1000LL + kLateSlackMs)
        lateFail = "an answer came after " + std::to_string(late) + " ms, MX is " +
                   std::to_string(mx) + " s";
      const std::string loc = m->Header("LOCATION");
      locations.insert(loc);
      if (location.empty()) location = loc;
    }
    // seen and want use the same joined form, so repeated answers collapse into one and do not
    // disturb the comparison. Gaps and surplus answers are graded for ssdp:all alone.
    const std::set<std::string> want = UsnsFor(expected, p.target);
    std::string missing, extra;
    for (const std::string &w : want)
      if (seen.count(w) == 0) missing += (missing.empty() ? "" : ", ") + w.substr(w.find('|') + 1);
    if (p.target == "ssdp:all")
      for (const std::string &s : seen)
        if (want.count(s) == 0) extra += (extra.empty() ? "" : ", ") + s.substr(s.find('|') + 1);
    if (p.target == "ssdp:all" && !missing.empty()) {
      r.Fail("ssdp.search-answered",
             "expected " + std::to_string(want.size()) + " answers (3+2d+k), missing " + missing,
             where);
    } else if (!extra.empty()) {
      r.Fail("ssdp.search-answered", "answers for targets the description does not have: " + extra,
             where);
    } else {
      r.Pass("ssdp.search-answered", std::to_string(answers.size()) + " answers", where);
    }
    if (!stFail.empty()) {
      r.Fail("ssdp.st-echoed", stFail, where);
    } else {
      r.Pass("ssdp.st-echoed", p.target == "ssdp:all" ? "answers name their targets" : "ST echoed",
             where);
    }
    if (!usnFail.empty()) {
      r.Fail("ssdp.usn-form", usnFail, where);
    } else {
      r.Pass("ssdp.usn-form", "USN \"" + answers.front()->Header("USN") + "\"", where);
    }
    if (!lateFail.empty()) {
      r.Fail("ssdp.within-mx", lateFail, where);
    } else {
      r.Pass("ssdp.within-mx", "all answers within MX", where);
    }
  }
  // EvaluateHeaders needs at least one message, and the unanswered searches have been reported
  // above.
  if (all.empty()) return std::string();
  EvaluateHeaders(ctx, "M-SEARCH answers", all, "ssdp.max-age", "ssdp.server-form", "ssdp.ext");
  if (locations.size() > 1) {
    std::string list;
    for (const std::string &l : locations) list += (list.empty() ? "" : ", ") + l;
    r.Fail("ssdp.location-same",
           "the answers give " + std::to_string(locations.size()) + " LOCATIONs: " + list,
           "M-SEARCH answers");
  } else {
    r.Pass("ssdp.location-same", "LOCATION " + location, "M-SEARCH answers");
  }
  for (const std::string &loc : locations) {
    // The description came from this address, which proves that it can be reached, so it is not
    // fetched again.
    if (loc == model.location) {
      r.Pass("ssdp.location-reachable", "the description was read from it", loc);
      continue;
    }
    const HttpAnswer a = ctx.http.Exchange("GET", loc, {}, "", ctx.settings.timeout);
    r.Expect(a.ok() && a.status == 200, "ssdp.location-reachable", a.ok() ? a.status_line : a.error,
             loc.empty() ? "(no LOCATION)" : loc);
  }
  return location;
}

// A std::thread that is still joinable when destroyed ends the program, so the listener has to be
// stopped here even when Evaluate was not called.
AliveListener::~AliveListener() { Stop(); }

// Opens the SSDP port, joins the group on the given interface and starts the thread. Returns empty
// text on success. On failure the text is also kept in error_, which Evaluate gives as the reason
// for skipping its rules.
std::string AliveListener::Start(const std::string &localIp) {
  started_ = Clock::now();
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return error_ = std::string("socket: ") + std::strerror(errno);
  const int on = 1;
  // Other UPnP software on this host may already hold the port; both options are set before bind,
  // since they have to be in place when the port is claimed.
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(kSsdpPort);
  if (bind(fd_, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0) {
    error_ = std::string("cannot listen on port 1900: ") + std::strerror(errno);
    close(fd_);
    fd_ = -1;
    return error_;
  }
  ip_mreq join{};
  inet_pton(AF_INET, kGroup, &join.imr_multiaddr);
  inet_pton(AF_INET, localIp.c_str(), &join.imr_interface);
  if (setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) {
    error_ = std::string("cannot join 239.255.255.250: ") + std::strerror(errno);
    close(fd_);
    fd_ = -1;
    return error_;
  }
  // The thread starts last, when fd_ is bound and joined, because Run uses it at once.
  thread_ = std::thread([this] { Run(); });
  return std::string();
}

// The order is flag, join, close: closing first would leave Run polling a closed descriptor, whose
// number might be reused. A second call finds no joinable thread and no descriptor, which is why
// Evaluate and the destructor can both call it.
void AliveListener::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void AliveListener::Run() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    // The 100 ms timeout makes the loop look at stop_ regularly, so Stop waits about that long at
    // most on a quiet network.
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n =
        recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &len);
    if (n <= 0) continue;
    SsdpMessage m;
    m.at = Clock::now();
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    m.source = ip;
    if (!ParseSsdp(std::string(buffer, static_cast<size_t>(n)), &m)) continue;
    if (m.first_line.rfind("NOTIFY ", 0) != 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    // The limit bounds memory on a busy network; later messages are dropped.
    if (heard_.size() < 10000) heard_.push_back(m);
  }
}

// Stops the thread first, so heard_ no longer grows and can be read without the lock and pointed
// into. Messages are narrowed to this device's ssdp:alive, and their fields, headers and rounds
// are then graded. Without a listener or without messages the three alive rules are skipped.
void AliveListener::Evaluate(CheckContext &ctx, const std::string &searchedLocation) {
  Stop();
  Results &r = ctx.results;
  const DeviceModel &model = ctx.model;
  const long long listened = Ms(Clock::now() - started_) / 1000;
  if (!error_.empty()) {
    for (const char *id : {"ssdp.alive-heard", "ssdp.alive-fields", "ssdp.alive-count"})
      r.Skip(id, error_);
    return;
  }
  std::set<std::string> udns;
  for (const CheckDevice *d : model.AllDevices()) udns.insert(d->udn);
  std::vector<const SsdpMessage *> alive;
  for (const SsdpMessage &m : heard_) {
    const std::string usn = m.Header("USN");
    if (udns.count(usn.substr(0, usn.find("::"))) == 0 && m.Header("LOCATION") != model.location)
      continue;
    if (m.Header("NTS") == "ssdp:alive") alive.push_back(&m);
  }
  if (alive.empty()) {
    const std::string why = "no ssdp:alive heard in the " + std::to_string(listened) +
                            " s of the check (devices repeat them within max-age/2)";
    // Silence is no failure, because the check may be shorter than the device's repeat interval.
    for (const char *id : {"ssdp.alive-heard", "ssdp.alive-fields", "ssdp.alive-count"})
      r.Skip(id, why);
    return;
  }
  r.Pass("ssdp.alive-heard", std::to_string(alive.size()) + " ssdp:alive messages");
  std::string fieldFail;
  std::set<std::string> locations;
  for (const SsdpMessage *m : alive) {
    const std::string host = m->Header("HOST");
    if (host != "239.255.255.250:1900")
      fieldFail = "HOST \"" + host + "\", expected 239.255.255.250:1900";
    const std::string up = UsnProblem(model, m->Header("NT"), m->Header("USN"));
    if (!up.empty() && fieldFail.empty()) fieldFail = up;
    const std::string loc = m->Header("LOCATION");
    // Without a location from the searches there is nothing to compare with, so this test is left
    // out.
    if (!searchedLocation.empty() && loc != searchedLocation && fieldFail.empty())
      fieldFail =
          "LOCATION \"" + loc + "\" differs from the search answers' \"" + searchedLocation + "\"";
  }
  if (!fieldFail.empty()) {
    r.Fail("ssdp.alive-fields", fieldFail, "NOTIFY ssdp:alive");
  } else {
    r.Pass("ssdp.alive-fields", "HOST, NT, NTS, USN and LOCATION as expected", "NOTIFY ssdp:alive");
  }
  // The null id leaves out the EXT rule, as EXT belongs to search answers.
  EvaluateHeaders(ctx, "NOTIFY ssdp:alive", alive, "ssdp.max-age", "ssdp.server-form", nullptr);

  // Rounds: bursts of messages.
  std::set<std::string> want;
  for (const Advertised &a : ExpectedTargets(model)) want.insert(a.nt + "|" + a.usn);
  std::vector<std::set<std::string>> rounds;
  Clock::time_point last{};
  for (const SsdpMessage *m : alive) {
    // The gap is measured from the previous message, not from the start of the round. Arrivals at
    // 0, 100, 350 and 900 ms give two rounds: 350 is 250 after its neighbour and stays, while 900
    // is 550 later and opens the second. A round is a set, so repeated messages count once.
    if (rounds.empty() || Ms(m->at - last) > kRoundGapMs) rounds.emplace_back();
    rounds.back().insert(m->Header("NT") + "|" + m->Header("USN"));
    last = m->at;
  }
  std::string problem;
  bool complete = false;
  for (const std::set<std::string> &round : rounds) {
    std::string missing, extra;
    for (const std::string &w : want)
      if (round.count(w) == 0) missing += (missing.empty() ? "" : ", ") + w.substr(0, w.find('|'));
    for (const std::string &s : round)
      if (want.count(s) == 0) extra += (extra.empty() ? "" : ", ") + s.substr(0, s.find('|'));
    if (!extra.empty())
      problem = "a round advertises targets the description does not have: " + extra;
    if (missing.empty() && extra.empty()) complete = true;
    if (!missing.empty() && problem.empty() && round.size() >= want.size())
      problem = "a round misses " + missing;
  }
  // A target the description lacks fails the rule even when another round was complete; otherwise
  // one complete round is enough, since listening may begin or end in the middle of one.
  if (!problem.empty() && problem.find("does not have") != std::string::npos) {
    r.Fail("ssdp.alive-count", problem, "NOTIFY ssdp:alive");
  } else if (complete) {
    r.Pass("ssdp.alive-count",
           std::to_string(want.size()) + " distinct messages per round (3+2d+k)",
           "NOTIFY ssdp:alive");
  } else if (!problem.empty()) {
    r.Fail("ssdp.alive-count", problem, "NOTIFY ssdp:alive");
  } else {
    r.Skip("ssdp.alive-count",
           "no whole round heard (" + std::to_string(rounds.size()) + " partial)",
           "NOTIFY ssdp:alive");
  }
}

}  // namespace check
}  // namespace korvane_cli
