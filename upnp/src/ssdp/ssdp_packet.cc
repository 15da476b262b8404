// ssdp_packet.cc - composing the device's SSDP messages and sending a batch
// of them from a fresh UDP socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "api/upnpapi.h"
#include "api/upnpdebug.h"
#include "genlib/net/http/httpreadwrite.h"
#include "genlib/net/membuffer.h"
#include "genlib/net/unique_fd.h"
#include "ssdp/ssdp_device.h"

namespace {

// The OPT value: the UPnP 1.0 extension namespace and its prefix number.
constexpr const char kOptValue[] = "\"http://schemas.upnp.org/upnp/1/0/\"; ns=01";
// The X-User-Agent value.
constexpr const char kUserAgent[] = "tidewell";
// Goes into the HOST header text only; the port a datagram is sent to comes from the destination
// given to SsdpSendPackets.
constexpr unsigned kSsdpPort = 1900;

// Builds a NOTIFY from a format string whose letters consume the arguments in order, except c, S
// and D, which take none. Adding or moving a header therefore means changing the letters and the
// arguments together. Any kind other than MSGTYPE_ADVERTISEMENT becomes a byebye, which carries
// the same headers as an alive, max-age and location included.
int ComposeNotify(MemBuffer *buf, int kind, const char *nt, const char *usn, const char *location,
                  int duration, int family, int powerState, int sleepPeriod,
                  int registrationState) {
  const char *host = "239.255.255.250";
  // This must pick the same group as NotifyDestination in ssdp_senders.cc, or the HOST header
  // would name another address than the one sent to. For example, a location with [2001:db8::1]
  // gives [FF05::C] and one with [fe80::1] gives [FF02::C].
  if (family != AF_INET) host = SsdpIsGlobalIpv6Location(location) ? "[FF05::C]" : "[FF02::C]";
  const char *nts = kind == MSGTYPE_ADVERTISEMENT ? "ssdp:alive" : "ssdp:byebye";
  const unsigned maxAge = static_cast<unsigned>(duration);
  // The two formats differ only in the three "shc" groups before the last c, one for each
  // low-power header. A change to the common headers has to be made in both.
  if (powerState > 0)
    return HttpComposeMessage(
        buf, 1, 1, "QsssdcsdcsscsscsscsscsscSXcsscshcshcshcc", HTTP_METHOD_NOTIFY, "*",
        static_cast<size_t>(1), "HOST: ", host, ":", kSsdpPort, "CACHE-CONTROL: max-age=", maxAge,
        "LOCATION: ", location, "OPT: ", kOptValue, "01-NLS: ", NlsIdentifier, "NT: ", nt,
        "NTS: ", nts, kUserAgent, "USN: ", usn, "Powerstate: ", static_cast<int32_t>(powerState),
        "SleepPeriod: ", static_cast<int32_t>(sleepPeriod),
        "RegistrationState: ", static_cast<int32_t>(registrationState));
  return HttpComposeMessage(buf, 1, 1, "QsssdcsdcsscsscsscsscsscSXcsscc", HTTP_METHOD_NOTIFY, "*",
                            static_cast<size_t>(1), "HOST: ", host, ":", kSsdpPort,
                            "CACHE-CONTROL: max-age=", maxAge, "LOCATION: ", location,
                            "OPT: ", kOptValue, "01-NLS: ", NlsIdentifier, "NT: ", nt, "NTS: ", nts,
                            kUserAgent, "USN: ", usn);
}

// A reply has no HOST or NTS and names its target in ST instead of NT, so it needs no address
// family. The letters follow the same rule as in ComposeNotify, and here too the low-power form
// repeats the plain one with three more groups.
int ComposeReply(MemBuffer *buf, const char *st, const char *usn, const char *location,
                 int duration, int powerState, int sleepPeriod, int registrationState) {
  const unsigned maxAge = static_cast<unsigned>(duration);
  if (powerState > 0)
    return HttpComposeMessage(buf, 1, 1, "RsdcDscsscsscsscSXcsscsscshcshcshcc", 200,
                              "CACHE-CONTROL: max-age=", maxAge, "EXT:", "LOCATION: ", location,
                              "OPT: ", kOptValue, "01-NLS: ", NlsIdentifier, kUserAgent, "ST: ", st,
                              "USN: ", usn, "Powerstate: ", static_cast<int32_t>(powerState),
                              "SleepPeriod: ", static_cast<int32_t>(sleepPeriod),
                              "RegistrationState: ", static_cast<int32_t>(registrationState));
  return HttpComposeMessage(buf, 1, 1, "RsdcDscsscsscsscSXcsscsscc", 200,
                            "CACHE-CONTROL: max-age=", maxAge, "EXT:", "LOCATION: ", location,
                            "OPT: ", kOptValue, "01-NLS: ", NlsIdentifier, kUserAgent, "ST: ", st,
                            "USN: ", usn);
}

}  // namespace

void SsdpComposePacket(int kind, const char *ntOrSt, const char *usn, const char *location,
                       int duration, char **out, int family, int powerState, int sleepPeriod,
                       int registrationState) {
  *out = nullptr;
  // *out is already null here, so returning early is how the failure reaches the caller.
  if (ntOrSt == nullptr || usn == nullptr || location == nullptr) return;
  MemBuffer buf;
  MemBufferInit(&buf);
  int rc;
  if (kind == MSGTYPE_REPLY)
    rc = ComposeReply(&buf, ntOrSt, usn, location, duration, powerState, sleepPeriod,
                      registrationState);
  else
    rc = ComposeNotify(&buf, kind, ntOrSt, usn, location, duration, family, powerState, sleepPeriod,
                       registrationState);
  if (rc != UPNP_E_SUCCESS) {
    // On failure the buffer still owns whatever was composed and is released here. On success
    // MemBufferDetach passes the text to the caller instead, so the buffer must not be destroyed
    // as well.
    MemBufferDestroy(&buf);
    return;
  }
  *out = MemBufferDetach(&buf);
}

int SsdpSendPackets(const struct sockaddr_storage *dest, int count, char *const *texts) {
  // UniqueFd closes the socket on every return below. The family is used before it is checked, so
  // one the system cannot open ends as UPNP_E_OUTOF_SOCKET, while IPv6 with a working socket ends
  // as UPNP_E_NETWORK_ERROR.
  UniqueFd sock(socket(dest->ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) {
    char err[128];
    // The result of strerror_r is printed with %s, which relies on the GNU form that returns a
    // text; that text need not be stored in err.
    UPNP_LOG(LOG_INFO, MOD_SSDP, "SSDP_LIB: New Request Handler:Error in socket(): %s\n",
             strerror_r(errno, err, sizeof err));
    return UPNP_E_OUTOF_SOCKET;
  }
  // Everything below reads dest as a sockaddr_in, so other families have to leave here.
  if (dest->ss_family != AF_INET) {
    UPNP_LOG(LOG_CRITICAL, MOD_SSDP, "Invalid destination address specified.");
    return UPNP_E_NETWORK_ERROR;
  }
  const auto *to = reinterpret_cast<const struct sockaddr_in *>(dest);
  char destText[65];
  inet_ntop(AF_INET, &to->sin_addr, destText, sizeof destText);
  struct in_addr interfaceAddr;
  // When ServerIpAddress is not a dotted IPv4 text the option is left unset and the system chooses
  // the interface. Failures of both options are ignored, and neither affects a unicast reply.
  if (inet_pton(AF_INET, ServerIpAddress, &interfaceAddr) == 1)
    (void)setsockopt(sock.get(), IPPROTO_IP, IP_MULTICAST_IF, &interfaceAddr, sizeof interfaceAddr);
  const int32_t ttl = 4;
  (void)setsockopt(sock.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  for (int i = 0; i < count; ++i) {
    UPNP_LOG(LOG_INFO, MOD_SSDP, ">>> SSDP SEND to %s >>>\n%s\n", destText, texts[i]);
    const size_t length = std::strlen(texts[i]);
    const ssize_t sent = sendto(sock.get(), texts[i], length, MSG_NOSIGNAL,
                                reinterpret_cast<const struct sockaddr *>(to), sizeof *to);
    // A short send counts as a failure too. Texts before this one have already gone out, so an
    // error does not mean that nothing was sent.
    if (sent < 0 || static_cast<size_t>(sent) != length) {
      char err[128];
      UPNP_LOG(LOG_INFO, MOD_SSDP, "SSDP_LIB: New Request Handler:Error in socket(): %s\n",
               strerror_r(errno, err, sizeof err));
      return UPNP_E_SOCKET_WRITE;
    }
  }
  return UPNP_E_SUCCESS;
}
