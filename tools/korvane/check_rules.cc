// check_rules.cc - the catalogue of rules and the result list.
#include "check_rules.h"

#include <algorithm>

namespace korvane_cli {
namespace check {
namespace {

// Holds the table of rules and the list in which check results are gathered. A check reports by
// rule id: Results::Add cuts the area out of the id, drops the result if that area was not asked
// for, and otherwise appends it. The clause is not stored with the result; Rule() finds it by id
// when a report is printed. An id spelled differently from its table entry is therefore still
// recorded, but prints with the clause "?". The constants below are the clause names that the
// table's entries point to.
const char kSearchResponse[] = "UDA 1.0 Discovery: Search: Response";
const char kSearchRequest[] = "UDA 1.0 Discovery: Search: Request with M-SEARCH";
const char kAlive[] = "UDA 1.0 Discovery: Advertisement: Device available";
const char kDeviceDescription[] = "UDA 1.0 Description: Device description";
const char kServiceDescription[] = "UDA 1.0 Description: Service description";
const char kInvoke[] = "UDA 1.0 Control: Action: Invoke";
const char kActionResponse[] = "UDA 1.0 Control: Action: Response";
const char kQuery[] = "UDA 1.0 Control: Query for variable";
const char kSubscribe[] = "UDA 1.0 Eventing: Subscribing: SUBSCRIBE with NT and CALLBACK";
const char kRenew[] = "UDA 1.0 Eventing: Renewing a subscription: SUBSCRIBE with SID";
const char kCancel[] = "UDA 1.0 Eventing: Canceling a subscription: UNSUBSCRIBE";
const char kNotify[] = "UDA 1.0 Eventing: Event messages: NOTIFY";

// The part of an id before the dot has to be spelled as in Areas(), or the rule's results are
// counted but not printed. Long expectations are adjacent literals joined with nothing between
// them, so the space at a break belongs inside the quotes. In 3+2d+k the root device gives 3
// (upnp:rootdevice, UDN, device type), each of d embedded devices 2 (UDN, device type) and each of
// k service types 1: one embedded device and four service types make 3+2+4 = 9.
const std::vector<RuleInfo> kRules = {
    {"ssdp.search-answered", kSearchRequest,
     "the device answers an M-SEARCH for ssdp:all, upnp:rootdevice, each UDN, each device type "
     "and each service type (ssdp:all with one answer per advertised target: 3+2d+k)"},
    {"ssdp.st-echoed", kSearchResponse,
     "ST of an answer is the ST searched for (ssdp:all: any target)"},
    {"ssdp.usn-form", kSearchResponse,
     "USN is the UDN for a UDN, UDN::upnp:rootdevice, UDN::device type, UDN::service type"},
    {"ssdp.location-reachable", kSearchResponse, "LOCATION is an http URL that answers 200"},
    {"ssdp.location-same", kSearchResponse,
     "every answer and advertisement gives the same LOCATION"},
    {"ssdp.max-age", kSearchResponse, "CACHE-CONTROL: max-age=N present (warning below 1800 s)"},
    {"ssdp.ext", kSearchResponse, "EXT header present (empty)"},
    {"ssdp.server-form", kSearchResponse,
     "SERVER of the form \"OS/version UPnP/1.0 product/version\""},
    {"ssdp.within-mx", kSearchResponse, "answers arrive within MX seconds of the search"},
    {"ssdp.alive-heard", kAlive, "ssdp:alive advertisements heard while the check ran"},
    {"ssdp.alive-fields", kAlive,
     "alive NOTIFY: HOST 239.255.255.250:1900, NTS ssdp:alive, NT and USN in the forms of a "
     "search answer, CACHE-CONTROL, LOCATION and SERVER as in the search answers"},
    {"ssdp.alive-count", kAlive,
     "one round of advertisements carries 3+2d+k messages: upnp:rootdevice, each UDN, each "
     "device type, each service type"},
    {"http.status-line", "RFC 2616 6.1 Status-Line", "\"HTTP/1.x NNN reason\" ending in CRLF"},
    {"http.headers", "RFC 2616 4.2 Message headers", "every header line is \"name: value\""},
    {"http.content-length", "RFC 2616 4.4 Message length / 14.13 Content-Length",
     "CONTENT-LENGTH equals the length of the body received"},
    {"http.connection-close", "RFC 2616 8.1.2.1 / 14.10 Connection",
     "a server that closes the connection after its answer says CONNECTION: close"},
    {"http.content-type-xml",
     "UDA 1.0 Description: Retrieving a description, Control: Action: Response",
     "CONTENT-TYPE text/xml on every XML body"},
    {"description.fetch", "UDA 1.0 Description: Retrieving a description",
     "GET of LOCATION answers 200 with a body"},
    {"description.well-formed", kDeviceDescription, "the description is well-formed XML"},
    {"description.namespace", kDeviceDescription,
     "root element <root> in namespace urn:schemas-upnp-org:device-1-0"},
    {"description.architecture-version", kDeviceDescription, "specVersion major 1, minor 0"},
    {"description.device-type", kDeviceDescription,
     "deviceType present, urn:DOMAIN:device:TYPE:V, at most 64 characters"},
    {"description.friendly-name", kDeviceDescription, "friendlyName present, under 64 characters"},
    {"description.manufacturer", kDeviceDescription, "manufacturer present, under 64 characters"},
    {"description.model-name", kDeviceDescription, "modelName present, under 32 characters"},
    {"description.udn", kDeviceDescription, "UDN present, of the form uuid:UUID"},
    {"description.optional-fields", kDeviceDescription,
     "modelDescription under 128, modelNumber under 32, serialNumber under 64 characters; UPC "
     "of 12 digits (warnings)"},
    {"description.service-entry", kDeviceDescription,
     "every service has serviceType, serviceId, SCPDURL, controlURL and eventSubURL"},
    {"description.service-id-unique", kDeviceDescription, "serviceIds unique within a device"},
    {"description.urls-resolve", kDeviceDescription,
     "URLBase (when given) is absolute; every URL resolves against URLBase or LOCATION to an "
     "http URL"},
    {"description.udn-unique", kDeviceDescription,
     "the UDNs of the root and embedded devices differ"},
    {"scpd.fetch", "UDA 1.0 Description: Retrieving a description",
     "GET of SCPDURL answers 200 with a body"},
    {"scpd.well-formed", kServiceDescription, "the service description is well-formed XML"},
    {"scpd.namespace", kServiceDescription,
     "root element <scpd> in namespace urn:schemas-upnp-org:service-1-0"},
    {"scpd.architecture-version", kServiceDescription, "specVersion major 1, minor 0"},
    {"scpd.state-table", kServiceDescription,
     "serviceStateTable has at least one stateVariable; names of actions, arguments and "
     "variables present and unique"},
    {"scpd.related-variable", kServiceDescription,
     "every argument's relatedStateVariable names a state variable of the service"},
    {"scpd.direction", kServiceDescription, "direction is in or out"},
    {"scpd.argument-order", kServiceDescription,
     "in arguments before out arguments; retval first out"},
    {"scpd.data-type", kServiceDescription, "dataType is one of the UPnP data types"},
    {"scpd.allowed-list-type", kServiceDescription, "allowedValueList only on string variables"},
    {"scpd.range", kServiceDescription,
     "allowedValueRange on numbers only, minimum <= maximum, both of the type, step positive "
     "and within the range"},
    {"scpd.default-value", kServiceDescription,
     "defaultValue valid for its dataType, allowedValueList and allowedValueRange"},
    {"scpd.send-events", kServiceDescription, "sendEvents is yes or no"},
    {"soap.response", kActionResponse,
     "an action without in arguments answers 200 with <ActionResponse> in the service type's "
     "namespace"},
    {"soap.envelope", "UDA 1.0 Control: Action: Response / SOAP 1.1 4",
     "Envelope in http://schemas.xmlsoap.org/soap/envelope/ with encodingStyle "
     "http://schemas.xmlsoap.org/soap/encoding/, one Body"},
    {"soap.out-arguments", kActionResponse,
     "out arguments in the order of the service description, each valid for its state variable"},
    {"soap.unknown-action", kActionResponse,
     "an action the service does not have gives UPnPError 401"},
    {"soap.invalid-arguments", kActionResponse,
     "missing or extra in arguments give UPnPError 402 (another fault code is a warning)"},
    {"soap.fault-form", kActionResponse,
     "a fault: status 500, s:Fault with faultcode s:Client, faultstring UPnPError and "
     "detail/UPnPError in urn:schemas-upnp-org:control-1-0 with errorCode"},
    {"soap.invasive-call", kInvoke,
     "with --invasive, an action with in arguments taking default or allowed values answers "
     "its response"},
    {"soap.query-state-variable", kQuery,
     "QueryStateVariable answers every state variable (warning only: deprecated)"},
    {"gena.subscribe", kSubscribe,
     "SUBSCRIBE answers 200 with SID (uuid:...) and TIMEOUT Second-N"},
    {"gena.initial-event", kNotify, "the initial event arrives within a few seconds of SUBSCRIBE"},
    {"gena.notify-headers", kNotify,
     "NOTIFY carries NT upnp:event, NTS upnp:propchange, the SID, SEQ and CONTENT-TYPE text/xml"},
    {"gena.initial-seq", kNotify, "the initial event has SEQ 0"},
    {"gena.property-set", kNotify,
     "the body is a propertyset in urn:schemas-upnp-org:event-1-0, one variable per property"},
    {"gena.initial-variables", kNotify,
     "the initial event carries every variable with sendEvents yes, and no other"},
    {"gena.seq-increment", kNotify, "each later event has SEQ one above the previous"},
    {"gena.renewal", kRenew, "a renewal answers 200 with the same SID and a TIMEOUT"},
    {"gena.sid-with-nt", kRenew, "SID together with NT or CALLBACK gives 400"},
    {"gena.unknown-sid", kRenew, "a renewal of an unknown SID gives 412"},
    {"gena.bad-callback", kSubscribe, "a CALLBACK that is no URL gives 412"},
    {"gena.unsubscribe", kCancel, "UNSUBSCRIBE answers 200"},
    {"gena.unsubscribed-sid", kCancel, "after UNSUBSCRIBE the SID cannot be renewed (412)"},
};

// The entry for an id that is not in the table. It has static storage because Rule() returns a
// reference, which must outlive the call.
const RuleInfo kUnknown = {"?", "?", "?"};

}  // namespace

// The words go into JSON as they are and into the text report in upper case. All four have four
// letters, which keeps the id column aligned without padding; a longer word would shift it.
const char *StatusWord(Status status) {
  switch (status) {
    case Status::kPass:
      return "pass";
    case Status::kWarn:
      return "warn";
    case Status::kFail:
      return "fail";
    case Status::kSkip:
      return "skip";
  }
  // Reached just for a value outside the four enumerators. The switch has no default label, so a
  // compiler that checks enum switches can point out an enumerator added without a word.
  return "?";
}

// Hands out the table itself, not a copy. The table is filled while this source file's globals are
// initialised, so initialisers of globals in other source files must not count on its contents.
const std::vector<RuleInfo> &Catalogue() { return kRules; }

// Scans from the top and returns the first entry with an equal id, so a second entry under the
// same id would never be found. The comparison is exact, case included. A miss gives kUnknown, so
// callers can read the clause without checking first.
const RuleInfo &Rule(const std::string &id) {
  for (const RuleInfo &r : kRules)
    if (id == r.id) return r;
  return kUnknown;
}

// Cuts at the first dot: in "ssdp.max-age" it is at index 4, which gives "ssdp". Without a dot
// find() returns npos and substr() takes the whole id.
std::string AreaOf(const std::string &id) { return id.substr(0, id.find('.')); }

// This list sets the order of the groups in the printed report and also which areas appear there,
// so a new area needs an entry here. It is built on the first call and shared afterwards.
const std::vector<std::string> &Areas() {
  static const std::vector<std::string> areas = {"ssdp", "description", "scpd",
                                                 "soap", "gena",        "http"};
  return areas;
}

// An empty filter means every area is wanted. Otherwise the name has to match an entry exactly;
// nothing here compares the filter with Areas(), so a misspelt entry simply matches no result.
bool Results::Wanted(const std::string &area) const {
  return areas_.empty() || std::find(areas_.begin(), areas_.end(), area) != areas_.end();
}

// Pass, Warn, Fail, Skip and Expect all come through here, so the area filter is applied in one
// place. The id is not looked up in the catalogue at this point.
void Results::Add(const std::string &id, Status status, const std::string &message,
                  const std::string &where) {
  const std::string area = AreaOf(id);
  // Leaving before the append keeps an unwanted area out of the totals too, since Count() sees
  // just the stored list: with the filter {"ssdp"}, a failed http.headers leaves the fail count as
  // it was.
  if (!Wanted(area)) return;
  // The area is kept beside the id, so the report can group results without cutting ids again.
  // Appending may reallocate the vector, so references to elements of all() must not be held
  // across an Add.
  results_.push_back(Result{id, area, status, message, where});
}

// Makes a fresh pass over the list on each call, so there are no running totals to keep in step
// with Add. An empty list gives 0.
int Results::Count(Status status) const {
  return static_cast<int>(std::count_if(results_.begin(), results_.end(),
                                        [&](const Result &r) { return r.status == status; }));
}

}  // namespace check
}  // namespace korvane_cli
