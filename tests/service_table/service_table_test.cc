// The service table built from parsed descriptions: which services it
// keeps, how their URLs are resolved, and the lookups by id and path.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/upnpdebug.h"
#include "genlib/net/uri/uri.h"
#include "genlib/service_table/service_table.h"
#include "ydom.h"

namespace {

// A parsed document and the table built from it, both released at the end.
class Built {
 public:
  // The table is zeroed before the build, so tests can tell fields the build left alone from
  // fields it set. If parsing fails, result_ stays -1, which differs from the 0 of a build that
  // found no service. EXPECT is used because the ASSERT macros return from the function and cannot
  // be used in a constructor.
  Built(const std::string &xml, const char *defaultBase) {
    doc_ = ydomParseBuffer(xml.c_str());
    EXPECT_NE(nullptr, doc_) << xml;
    memset(&table_, 0, sizeof table_);
    if (doc_ != nullptr) result_ = ServiceTableBuild(&doc_->n, &table_, defaultBase);
  }
  ~Built() {
    ServiceTableFree(&table_);
    ydomDocument_free(doc_);
  }
  ServiceTable *table() { return &table_; }
  int result() const { return result_; }
  // Collects the linked list in its own order, so tests can index it. The pointers still belong to
  // the table and are valid only as long as this object lives.
  std::vector<ServiceInfo *> services() const {
    std::vector<ServiceInfo *> out;
    for (ServiceInfo *s = table_.serviceList; s != nullptr; s = s->next) out.push_back(s);
    return out;
  }

 private:
  YDOM_Document *doc_ = nullptr;
  ServiceTable table_;
  int result_ = -1;
};

// Writes one service element whose URLs derive from the id: "A1" gives /A1/scpd.xml, /A1/control
// and /A1/event. The flags drop an element entirely instead of leaving it empty. The id and
// SCPDURL are always written, so tests that need them missing spell out their own XML.
std::string Service(const std::string &id, const std::string &extra = "", bool withControl = true,
                    bool withEvent = true, bool withType = true) {
  std::string s = "<service>";
  if (withType) s += "<serviceType>urn:schemas-upnp-org:service:" + id + ":1</serviceType>";
  s += "<serviceId>urn:upnp-org:serviceId:" + id + "</serviceId>";
  s += "<SCPDURL>/" + id + "/scpd.xml</SCPDURL>";
  if (withControl) s += "<controlURL>/" + id + "/control</controlURL>";
  if (withEvent) s += "<eventSubURL>/" + id + "/event</eventSubURL>";
  return s + extra + "</service>";
}

// An empty argument leaves its element out, so Device("uuid:x", "") has no serviceList at all. The
// embedded text may hold several devices in a row, and each of them may have embedded devices of
// its own.
std::string Device(const std::string &udn, const std::string &services,
                   const std::string &embedded = "") {
  std::string d = "<device><deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType>";
  if (!udn.empty()) d += "<UDN>" + udn + "</UDN>";
  if (!services.empty()) d += "<serviceList>" + services + "</serviceList>";
  if (!embedded.empty()) d += "<deviceList>" + embedded + "</deviceList>";
  return d + "</device>";
}

std::string Root(const std::string &device, const std::string &urlBase = "") {
  std::string r = "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">";
  if (!urlBase.empty()) r += "<URLBase>" + urlBase + "</URLBase>";
  return r + device + "</root>";
}

// The base used when a document has no URLBase. Its directory part matters: "scpd.xml" resolves
// below /desc/, while a path that starts with a slash, as Service writes them, replaces the whole
// path.
constexpr const char kDescUrl[] = "http://192.168.1.5:49152/desc/root.xml";

TEST(ServiceTableBuild, EmbeddedDevicesInDocumentOrderEachWithItsOwnUdn) {
  const std::string embedded =
      Device("uuid:emb-1", Service("A1") + Service("A2"), Device("uuid:emb-1-1", Service("B1"))) +
      Device("uuid:emb-2", Service("C1"));
  Built b(Root(Device("uuid:root", Service("R1"), embedded)), kDescUrl);
  ASSERT_EQ(1, b.result());
  const auto services = b.services();
  ASSERT_EQ(5u, services.size());
  // The order is depth first: a device's own services, then each embedded device with everything
  // inside it before its next sibling. B1, nested in uuid:emb-1, therefore comes before C1 of
  // uuid:emb-2.
  const char *ids[] = {"R1", "A1", "A2", "B1", "C1"};
  const char *udns[] = {"uuid:root", "uuid:emb-1", "uuid:emb-1", "uuid:emb-1-1", "uuid:emb-2"};
  for (size_t i = 0; i < services.size(); ++i) {
    EXPECT_EQ(std::string("urn:upnp-org:serviceId:") + ids[i], services[i]->serviceId);
    EXPECT_STREQ(udns[i], services[i]->UDN);
    // A new entry starts active and without subscribers, whatever its place in the tree.
    EXPECT_EQ(1, services[i]->active);
    EXPECT_EQ(0, services[i]->TotalSubscriptions);
    EXPECT_EQ(nullptr, services[i]->subscriptionList);
  }
  // The tail pointer must name the last entry of the list.
  EXPECT_EQ(services.back(), b.table()->endServiceList);
  // Each service owns its own UDN copy.
  EXPECT_NE(services[1]->UDN, services[2]->UDN);
}

TEST(ServiceTableBuild, DevicesWithoutServiceListOrUdnContributeNothing) {
  // One embedded device has a service but no UDN, one has a UDN but no serviceList, and one has
  // both. The root device has no serviceList either, yet the search must still go down into its
  // deviceList to reach "Kept".
  const std::string embedded =
      Device("", Service("NoUdn")) + Device("uuid:bare", "") + Device("uuid:ok", Service("Kept"));
  Built b(Root(Device("uuid:root", "", embedded)), kDescUrl);
  ASSERT_EQ(1, b.result());
  const auto services = b.services();
  ASSERT_EQ(1u, services.size());
  EXPECT_STREQ("urn:upnp-org:serviceId:Kept", services[0]->serviceId);
  EXPECT_STREQ("uuid:ok", services[0]->UDN);
}

TEST(ServiceTableBuild, NoServiceAtAllGivesZero) {
  Built none(Root(Device("uuid:root", "")), kDescUrl);
  EXPECT_EQ(0, none.result());
  EXPECT_EQ(nullptr, none.table()->serviceList);
  // The base is recorded even though no service was found. This differs from a document without a
  // root element, where the result is also 0 but URLBase stays null.
  EXPECT_STREQ(kDescUrl, none.table()->URLBase);
}

TEST(ServiceTableBuild, WithoutRootElementTheTableIsUntouched) {
  // The device inside is well formed but sits below the wrong element, so nothing may be read from
  // it, not even the base.
  Built b("<notroot><device><UDN>uuid:x</UDN></device></notroot>", kDescUrl);
  EXPECT_EQ(0, b.result());
  EXPECT_EQ(nullptr, b.table()->URLBase);
  EXPECT_EQ(nullptr, b.table()->serviceList);
}

TEST(ServiceTableBuild, PrefixedElementsAreNotRecognised) {
  // Only the root tag carries the prefix. It is bound to the right namespace, but the lookup goes
  // by the tag as written, so "d:root" is not "root" and the devices inside are never reached.
  Built b("<?xml version=\"1.0\"?><d:root xmlns:d=\"urn:schemas-upnp-org:device-1-0\">" +
              Device("uuid:root", Service("R1")) + "</d:root>",
          kDescUrl);
  EXPECT_EQ(0, b.result());
}

TEST(ServiceTableBuild, MissingControlUrlIsLoggedAndKeptEventPathStillFound) {
  // Capturing starts before the build because the log lines are written while it runs. The table
  // is released at the end of the inner block, so whatever the checks need afterwards is copied
  // into these locals first.
  testing::internal::CaptureStdout();
  int result;
  std::string eventUrl;
  bool controlNull = false;
  bool foundByEvent = false;
  {
    Built b(Root(Device("uuid:root", Service("NoCtl", "", false))), kDescUrl);
    result = b.result();
    const auto services = b.services();
    if (services.size() == 1) {
      controlNull = services[0]->controlURL == nullptr;
      // A null URL is turned into an empty text, because building a std::string from a null
      // pointer is undefined.
      eventUrl = services[0]->eventURL != nullptr ? services[0]->eventURL : "";
      foundByEvent = ServiceTableFindByEventPath(b.table(), "/NoCtl/event") == services[0];
      // A service whose control URL is null must be passed over by the control path lookup, not
      // dereferenced.
      EXPECT_EQ(nullptr, ServiceTableFindByControlPath(b.table(), "/NoCtl/control"));
    }
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(1, result);
  EXPECT_TRUE(controlNull);
  EXPECT_EQ("http://192.168.1.5:49152/NoCtl/event", eventUrl);
  EXPECT_TRUE(foundByEvent);
  // The log text can only be checked when this level is enabled for the module. The results above
  // hold either way, so they are checked first.
  if (!LogLevelEnabled(LOG_INFO, MOD_GENA)) return;
  EXPECT_NE(std::string::npos, out.find("BAD OR MISSING CONTROL URL")) << out;
  EXPECT_NE(std::string::npos, out.find("CONTROL URL SET TO NULL IN SERVICE INFO")) << out;
  EXPECT_EQ(std::string::npos, out.find("BAD OR MISSING EVENT URL")) << out;
}

TEST(ServiceTableBuild, MissingEventUrlIsLoggedAndKept) {
  testing::internal::CaptureStdout();
  bool kept = false;
  {
    // The mirror of the case before: the control URL is there and the event URL is not. The
    // service must stay in the list with only eventURL null.
    Built b(Root(Device("uuid:root", Service("NoEvt", "", true, false))), kDescUrl);
    const auto services = b.services();
    kept = services.size() == 1 && services[0]->eventURL == nullptr &&
           services[0]->controlURL != nullptr;
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(kept);
  if (!LogLevelEnabled(LOG_INFO, MOD_GENA)) return;
  EXPECT_NE(std::string::npos, out.find("BAD OR MISSING EVENT URL")) << out;
  EXPECT_NE(std::string::npos, out.find("EVENT URL SET TO NULL IN SERVICE INFO")) << out;
}

// A service needs a type, an id and an SCPDURL, whereas the control and event URLs may be missing.
// An SCPDURL element without text, or an id that holds an element in place of text, counts as
// missing too.
TEST(ServiceTableBuild, ServicesMissingARequiredPartAreLeftOut) {
  const std::string noType = Service("NoType", "", true, false, false);
  const std::string noId =
      "<service><serviceType>urn:x:service:NoId:1</serviceType><SCPDURL>/s.xml</SCPDURL>"
      "</service>";
  const std::string noScpd =
      "<service><serviceType>urn:x:service:NoScpd:1</serviceType>"
      "<serviceId>urn:upnp-org:serviceId:NoScpd</serviceId></service>";
  const std::string emptyScpd =
      "<service><serviceType>urn:x:service:E:1</serviceType>"
      "<serviceId>urn:upnp-org:serviceId:E</serviceId><SCPDURL></SCPDURL></service>";
  const std::string elementInId =
      "<service><serviceType>urn:x:service:F:1</serviceType>"
      "<serviceId><b>x</b></serviceId><SCPDURL>/f.xml</SCPDURL></service>";
  // The incomplete services stand between two good ones, so the list has to be linked across the
  // gap they leave.
  Built b(Root(Device("uuid:root", Service("First") + noType + noId + noScpd + emptyScpd +
                                       elementInId + Service("Last"))),
          kDescUrl);
  ASSERT_EQ(1, b.result());
  const auto services = b.services();
  ASSERT_EQ(2u, services.size());
  EXPECT_STREQ("urn:upnp-org:serviceId:First", services[0]->serviceId);
  EXPECT_STREQ("urn:upnp-org:serviceId:Last", services[1]->serviceId);
  // First must point straight to Last, and the tail must be the last service kept, not the last
  // one read.
  EXPECT_EQ(services[1], services[0]->next);
  EXPECT_EQ(services[1], b.table()->endServiceList);
}

TEST(ServiceTableBuild, UrlResolution) {
  // The three URLs take three forms: relative to the base's directory, absolute, and one level up
  // with a query.
  const std::string svc =
      "<service><serviceType>urn:x:service:S:1</serviceType>"
      "<serviceId>urn:upnp-org:serviceId:S</serviceId><SCPDURL>scpd.xml</SCPDURL>"
      "<controlURL>http://10.0.0.9:8080/abs/ctl</controlURL>"
      "<eventSubURL>../evt?x=1</eventSubURL></service>";
  // Each row gives the two possible bases and the URLs expected from them. The last member is the
  // base the table should record.
  struct Case {
    const char *urlBase;      // URLBase element text, empty for none
    const char *defaultBase;  // passed to the build
    const char *scpd, *control, *event, *tableBase;
  } cases[] = {
      {"", kDescUrl, "http://192.168.1.5:49152/desc/scpd.xml", "http://10.0.0.9:8080/abs/ctl",
       "http://192.168.1.5:49152/evt?x=1", kDescUrl},
      {"http://172.16.0.1:5000/base/", kDescUrl, "http://172.16.0.1:5000/base/scpd.xml",
       "http://10.0.0.9:8080/abs/ctl", "http://172.16.0.1:5000/evt?x=1",
       "http://172.16.0.1:5000/base/"},
  };
  for (const Case &c : cases) {
    Built b(Root(Device("uuid:root", svc), c.urlBase), c.defaultBase);
    ASSERT_EQ(1, b.result()) << c.urlBase;
    ServiceInfo *s = b.table()->serviceList;
    EXPECT_STREQ(c.scpd, s->SCPDURL);
    EXPECT_STREQ(c.control, s->controlURL);
    EXPECT_STREQ(c.event, s->eventURL);
    EXPECT_STREQ(c.tableBase, b.table()->URLBase);
  }
}

TEST(ServiceTableBuild, RelativeUrlsWithoutAnyBaseLeaveTheServiceOut) {
  // No URLBase and no default base: the base is the empty text, against
  // which a relative SCPDURL cannot be resolved.
  Built b(Root(Device("uuid:root", Service("R1"))), nullptr);
  // Without a resolved SCPDURL the service lacks a required part, so the count is 0.
  EXPECT_EQ(0, b.result());
  ASSERT_NE(nullptr, b.table()->URLBase);
  EXPECT_STREQ("", b.table()->URLBase);
}

TEST(ServiceTableFind, ById) {
  // The root and the embedded device have a service with the same id, so the id alone is ambiguous
  // and the UDN has to decide.
  Built b(Root(Device("uuid:root", Service("R1"), Device("uuid:emb", Service("R1")))), kDescUrl);
  const auto services = b.services();
  ASSERT_EQ(2u, services.size());
  EXPECT_EQ(services[0], ServiceTableFindById(b.table(), "urn:upnp-org:serviceId:R1", "uuid:root"));
  EXPECT_EQ(services[1], ServiceTableFindById(b.table(), "urn:upnp-org:serviceId:R1", "uuid:emb"));
  // UDNs are compared with regard to case, so "uuid:EMB" is a different device.
  EXPECT_EQ(nullptr, ServiceTableFindById(b.table(), "urn:upnp-org:serviceId:R1", "uuid:EMB"));
  EXPECT_EQ(nullptr, ServiceTableFindById(b.table(), "urn:upnp-org:serviceId:R2", "uuid:root"));
  EXPECT_EQ(nullptr, ServiceTableFindById(nullptr, "urn:upnp-org:serviceId:R1", "uuid:root"));
}

TEST(ServiceTableFind, ByPathComparesPathAndQueryOnly) {
  const std::string withQuery =
      "<service><serviceType>urn:x:service:Q:1</serviceType>"
      "<serviceId>urn:upnp-org:serviceId:Q</serviceId><SCPDURL>/q.xml</SCPDURL>"
      "<controlURL>/ctl?a=1</controlURL><eventSubURL>/evt?a=1</eventSubURL></service>";
  const std::string plain =
      "<service><serviceType>urn:x:service:P:1</serviceType>"
      "<serviceId>urn:upnp-org:serviceId:P</serviceId><SCPDURL>/p.xml</SCPDURL>"
      "<controlURL>http://10.9.9.9:1234/ctl</controlURL><eventSubURL>/evt</eventSubURL>"
      "</service>";
  // The plain service comes first, so index 0 has the paths without a query and index 1 those with
  // one.
  Built b(Root(Device("uuid:root", plain + withQuery)), kDescUrl);
  const auto services = b.services();
  ASSERT_EQ(2u, services.size());
  ServiceTable *t = b.table();
  EXPECT_EQ(services[0], ServiceTableFindByEventPath(t, "/evt"));
  EXPECT_EQ(services[1], ServiceTableFindByEventPath(t, "/evt?a=1"));
  // The query is part of the comparison: a different value matches neither service, and the lookup
  // does not fall back to the plain /evt.
  EXPECT_EQ(nullptr, ServiceTableFindByEventPath(t, "/evt?a=2"));
  EXPECT_EQ(nullptr, ServiceTableFindByEventPath(t, "/EVT"));
  // The whole path must be equal, so a mere beginning of it does not match.
  EXPECT_EQ(nullptr, ServiceTableFindByEventPath(t, "/ev"));
  // Host and port of the service's absolute URL play no part.
  EXPECT_EQ(services[0], ServiceTableFindByControlPath(t, "/ctl"));
  EXPECT_EQ(services[1], ServiceTableFindByControlPath(t, "/ctl?a=1"));
  EXPECT_EQ(services[0], ServiceTableFindByControlPath(t, "http://1.2.3.4:99/ctl"));
  EXPECT_EQ(nullptr, ServiceTableFindByControlPath(nullptr, "/ctl"));
  EXPECT_EQ(nullptr, ServiceTableFindByControlPath(t, nullptr));
  // A path whose authority does not parse matches nothing.
  EXPECT_EQ(nullptr, ServiceTableFindByControlPath(t, "http://[zz/ctl"));
}

// Kept at file level because the resolver is a plain function without a context argument through
// which a test could hand it a list.
std::vector<std::string> g_lookups;
// Stands in for name resolution: it notes the host asked for and answers with a zeroed IPv4
// address and 0. No real lookup takes place, and the only trace of a call is the entry in
// g_lookups.
int CountingResolver(const char *host, struct sockaddr_storage *out) {
  g_lookups.emplace_back(host);
  memset(out, 0, sizeof *out);
  out->ss_family = AF_INET;
  return 0;
}

// The request path is a peer's text and the service URLs' hosts play no part
// in the match: finding a service by path looks no name up.
TEST(ServiceTableFind, ByPathLooksNoNameUp) {
  // The resolver is set for the whole process, so it has to be taken out again after the checks.
  UriSetHostResolver(CountingResolver);
  {
    const std::string named =
        "<service><serviceType>urn:x:service:N:1</serviceType>"
        "<serviceId>urn:upnp-org:serviceId:N</serviceId><SCPDURL>/n.xml</SCPDURL>"
        "<controlURL>http://device.lan:49152/ctl</controlURL>"
        "<eventSubURL>http://device.lan:49152/evt</eventSubURL></service>";
    Built b(Root(Device("uuid:root", named)), kDescUrl);
    const auto services = b.services();
    ASSERT_EQ(1u, services.size());
    // Cleared after the build, so that only lookups made while finding a service are counted.
    g_lookups.clear();
    EXPECT_EQ(services[0], ServiceTableFindByControlPath(b.table(), "/ctl"));
    // A text that starts with two slashes names a host before its path, so the path compared here
    // is /ctl and the host is ignored.
    EXPECT_EQ(services[0], ServiceTableFindByControlPath(b.table(), "//peer.example/ctl"));
    EXPECT_EQ(services[0], ServiceTableFindByEventPath(b.table(), "http://peer.example:1/evt"));
    // A path that matches nothing must not lead to a lookup either.
    EXPECT_EQ(nullptr, ServiceTableFindByEventPath(b.table(), "//peer.example/other"));
    // The message is evaluated only when the check fails, and then the list has at least one entry
    // to show.
    EXPECT_TRUE(g_lookups.empty()) << "looked up: " << g_lookups[0];
  }
  // Passing null removes the counting resolver, so it does not run in later tests of the same
  // process.
  UriSetHostResolver(nullptr);
}

TEST(ServiceTablePrint, WritesEveryFieldLine) {
  testing::internal::CaptureStdout();
  {
    Built b(Root(Device("uuid:root", Service("R1", "", false))), kDescUrl);
    // The build marks its services active, so the flag is cleared by hand to bring out the line
    // for an inactive service.
    b.table()->serviceList->active = 0;
    ServiceTablePrint(b.table(), LOG_INFO, MOD_API);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  // The skip comes after the captured output has been collected, so standard output is already
  // restored when the test leaves here.
  if (!LogLevelEnabled(LOG_INFO, MOD_API)) GTEST_SKIP() << "logging is compiled out";
  for (const char *line :
       {"URL_BASE: http://192.168.1.5:49152/desc/root.xml\n", "Services: \n",
        "serviceType: urn:schemas-upnp-org:service:R1:1\n",
        "serviceId: urn:upnp-org:serviceId:R1\n", "SCPDURL: http://192.168.1.5:49152/R1/scpd.xml\n",
        "eventURL: http://192.168.1.5:49152/R1/event\n", "UDN: uuid:root\n\n",
        "Service is inactive\n"})
    EXPECT_NE(std::string::npos, out.find(line)) << line;
  // The service was built without a control URL, so its line must be absent. The search is case
  // sensitive, so the build's own messages about the missing "CONTROL URL" do not disturb it.
  EXPECT_EQ(std::string::npos, out.find("controlURL: "));
}

TEST(ServiceTableFree, LeavesAnEmptyTableAndToleratesRepeats) {
  YDOM_Document *doc = ydomParseBuffer(Root(Device("uuid:root", Service("R1"))).c_str());
  ASSERT_NE(nullptr, doc);
  ServiceTable table;
  memset(&table, 0, sizeof table);
  ASSERT_EQ(1, ServiceTableBuild(&doc->n, &table, kDescUrl));
  // The document goes before the table is read, so the UDN checked next cannot be a pointer into
  // it.
  ydomDocument_free(doc);  // the table keeps its own copies
  EXPECT_STREQ("uuid:root", table.serviceList->UDN);
  ServiceTableFree(&table);
  EXPECT_EQ(nullptr, table.URLBase);
  EXPECT_EQ(nullptr, table.serviceList);
  EXPECT_EQ(nullptr, table.endServiceList);
  // The first call left every pointer null, so the second finds nothing to release. A null table
  // is accepted as well.
  ServiceTableFree(&table);
  ServiceTableFree(nullptr);
}

TEST(DescReaders, ChildElementAndText) {
  YDOM_Document *doc =
      ydomParseBuffer("<a><!--c--><b>text</b><c><d>deep</d></c><e/><b>second</b></a>");
  ASSERT_NE(nullptr, doc);
  YDOM_Node *a = DescChildElement("a", &doc->n);
  ASSERT_NE(nullptr, a);
  // The document has two b elements and a comment ahead of them. The comment is passed over and
  // the first b is returned, so the text below is "text" and not "second".
  YDOM_Node *b = DescChildElement("b", a);
  ASSERT_NE(nullptr, b);
  DOMString text = DescElementText(b);
  EXPECT_STREQ("text", text);
  // The text returned belongs to the caller, who has to free it.
  ydomFreeDOMString(text);
  EXPECT_EQ(nullptr, DescChildElement("d", a));  // not a direct child
  // The c element holds only another element, so it has no text of its own; the "deep" further
  // down is not collected.
  EXPECT_EQ(nullptr, DescElementText(DescChildElement("c", a)));
  EXPECT_EQ(nullptr, DescElementText(DescChildElement("e", a)));
  // A null element gives a null text, so the result of DescChildElement can be passed on without a
  // check, as in the two lines above.
  EXPECT_EQ(nullptr, DescElementText(nullptr));
  ydomDocument_free(doc);
}

}  // namespace
