// Root device registration through the exported functions, with the library
// started on 127.0.0.1 in a private network namespace.
#include <sys/socket.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/private_network.h"
#include "registration_harness.h"

namespace {

using devreg_test::Description;
using devreg_test::Fetch;
using devreg_test::Fetched;
using devreg_test::HandlesInUse;
using devreg_test::IgnoreEvents;
using devreg_test::Library;
using devreg_test::View;

// Calls the exported registration, unregistration and advertisement functions with good and bad
// arguments and compares the result codes with the state they leave. View copies a handle's
// record, HandlesInUse counts occupied slots, the two registered flags tell which address families
// are taken, and Fetch shows what the server really publishes. Apart from the first test, which
// needs an uninitialised library, each test creates a Library whose destructor finishes the
// library and deletes the files. Since only one IPv4 root device may exist, a test has to
// unregister one before it can register the next.
TEST(Registration, RefusedBeforeInitialisation) {
  UpnpHandle h = -1;
  // The callback and the handle pointer are given in each registration here, so the refusal comes
  // from the missing initialisation and not from a null argument.
  EXPECT_EQ(UPNP_E_FINISH,
            UpnpRegisterRootDevice("http://127.0.0.1/d.xml", IgnoreEvents, nullptr, &h));
  EXPECT_EQ(UPNP_E_FINISH,
            UpnpRegisterRootDevice2(DESC_TYPE_BUFFER, "<root/>", 0, 1, IgnoreEvents, nullptr, &h));
  EXPECT_EQ(UPNP_E_FINISH,
            UpnpRegisterRootDevice3("http://127.0.0.1/d.xml", IgnoreEvents, nullptr, &h, AF_INET));
  EXPECT_EQ(UPNP_E_FINISH, UpnpRegisterRootDevice4("http://127.0.0.1/d.xml", IgnoreEvents, nullptr,
                                                   &h, AF_INET, nullptr));
  EXPECT_EQ(UPNP_E_FINISH, UpnpUnRegisterRootDevice(1));
  EXPECT_EQ(UPNP_E_FINISH, UpnpUnRegisterRootDeviceLowPower(1, 1, 2, 3));
  EXPECT_EQ(UPNP_E_FINISH, UpnpSendAdvertisement(1, 100));
  EXPECT_EQ(UPNP_E_FINISH, UpnpSendAdvertisementLowPower(1, 100, 1, 2, 3));
  // A call refused this early leaves the caller's handle untouched, unlike the case of a full
  // handle table, where an error value is written to it.
  EXPECT_EQ(-1, h);
  // The download needs no initialisation: it fails on its argument only.
  YDOM_Document *doc = nullptr;
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpDownloadXmlDoc(nullptr, &doc));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpDownloadXmlDoc("http://127.0.0.1/", nullptr));
}

// A buffer is published as /description.xml below the root path with its
// URLBase pointing at the library's server; unregistration withdraws it.
TEST(Registration, BufferIsServedAtDescriptionXml) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  Library lib;
  ASSERT_TRUE(lib.ok());
  const std::string desc = Description();
  UpnpHandle h = -1;
  // The third argument is 1 here although the text is much longer; the fetch below still finds the
  // UDN, so the value does not cut the buffer short.
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpRegisterRootDevice2(DESC_TYPE_BUFFER, desc.c_str(), 1, 1,
                                                    IgnoreEvents, nullptr, &h));
  const std::string url = lib.base() + "/description.xml";
  auto v = View(h);
  ASSERT_TRUE(v.device);
  EXPECT_EQ(url, v.descUrl);
  // No legacy URL can be passed to this function, so the record repeats the description URL.
  EXPECT_EQ(url, v.legacyUrl);
  // 1 means that the server answers this path from a published copy in memory and not from a file
  // below its root directory.
  EXPECT_EQ(1, v.aliasInstalled);
  // This is the value before any advertisement has been sent.
  EXPECT_EQ(1800, v.maxAge);
  EXPECT_EQ(AF_INET, v.family);
  EXPECT_EQ(1, v.services);
  EXPECT_EQ(1, v.deviceNodes);
  // DeviceView starts this field at 0, so -1 can only have come from the handle record.
  EXPECT_EQ(-1, v.powerState);

  const auto got = Fetch(url);
  ASSERT_EQ(UPNP_E_SUCCESS, got.result);
  // The description was built without a URLBase, so the element found here was added during
  // registration.
  EXPECT_NE(std::string::npos, got.body.find("<URLBase>" + lib.base() + "/</URLBase>")) << got.body;
  EXPECT_NE(std::string::npos, got.body.find(devreg_test::kUdn));

  // The download-and-parse helper reads it back.
  YDOM_Document *doc = nullptr;
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpDownloadXmlDoc(url.c_str(), &doc));
  YDOM_NodeList *udn = ydomDocument_getElementsByTagName(doc, "UDN");
  EXPECT_EQ(1u, ydomNodeList_length(udn));
  // The node list and the document both belong to the caller, and each needs its own free call.
  ydomNodeList_free(udn);
  ydomDocument_free(doc);

  EXPECT_EQ(UPNP_E_SUCCESS, UpnpUnRegisterRootDevice(h));
  EXPECT_FALSE(View(h).device);
  EXPECT_EQ(0, HandlesInUse());
  EXPECT_EQ(0, Ipv4DeviceRegistered);
  // An empty slot alone would not show that the published copy is gone; only a failing fetch does.
  EXPECT_NE(UPNP_E_SUCCESS, Fetch(url).result);
  // A handle that has been given back is refused, so a second unregistration reports an error and
  // not success.
  EXPECT_EQ(UPNP_E_INVALID_HANDLE, UpnpUnRegisterRootDevice(h));

  // The slot and the flag are free again.
  UpnpHandle again = -1;
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpRegisterRootDevice2(DESC_TYPE_BUFFER, desc.c_str(), 0, 1,
                                                    IgnoreEvents, nullptr, &again));
  // The table is empty again, so the same slot is handed out. This device stays registered on
  // purpose of the test's end: UpnpFinish in the Library destructor releases it.
  EXPECT_EQ(h, again);
}

// The examples of the URLBase rewriting: a file without URLBase, and one
// whose URLBase has a path.
TEST(Registration, FileUrlBaseRewriting) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  Library lib;
  ASSERT_TRUE(lib.ok());
  struct Case {
    std::string urlBase;
    std::string alias;
    std::string newBase;
  } cases[] = {
      {"", "/desc.xml", lib.base() + "/"},
      {"<URLBase>http://10.0.0.9:80/upnp</URLBase>", "/upnp/desc.xml", lib.base() + "/upnp/"},
  };
  for (const Case &c : cases) {
    // Each round overwrites the same file, so only the URLBase differs between the cases.
    const std::string path = lib.WriteFile("desc.xml", Description(c.urlBase));
    UpnpHandle h = -1;
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpRegisterRootDevice2(DESC_TYPE_FILE, path.c_str(), 0, 1,
                                                      IgnoreEvents, nullptr, &h));
    EXPECT_EQ(lib.base() + c.alias, View(h).descUrl);
    const auto got = Fetch(lib.base() + c.alias);
    ASSERT_EQ(UPNP_E_SUCCESS, got.result) << c.alias;
    EXPECT_NE(std::string::npos, got.body.find("<URLBase>" + c.newBase + "</URLBase>")) << got.body;
    // The old host must be gone from the whole served text, not merely followed by a second
    // URLBase.
    EXPECT_EQ(std::string::npos, got.body.find("10.0.0.9"));
    // Without this the next case would be refused, as the IPv4 place would still be taken.
    EXPECT_EQ(UPNP_E_SUCCESS, UpnpUnRegisterRootDevice(h));
  }
}

// The checks of UpnpRegisterRootDevice2 on its description argument.
TEST(Registration, DescriptionKindsAndFileNames) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  Library lib;
  ASSERT_TRUE(lib.ok());
  const std::string desc = Description();
  const std::string upper = lib.WriteFile("Light.XML", desc);
  const std::string txt = lib.WriteFile("light.txt", desc);
  const std::string nodot = lib.WriteFile("light", desc);
  // The directory's name ends in .xml, so it passes the extension check and fails only when it is
  // read.
  const std::string dir = lib.MakeDir("folder.xml");
  // The name has 184 characters, which a Linux file system accepts, but any URL containing it
  // passes the limit of 180.
  const std::string longName = lib.WriteFile(std::string(180, 'n') + ".xml", desc);
  // Each row breaks one rule. The first two show that files and buffers require configure 1: the
  // same Light.XML registers at the end of the test once it is set. The last two use kinds outside
  // the known set.
  struct Case {
    int kind;
    std::string description;
    int configure;
    int result;
  } cases[] = {
      {DESC_TYPE_FILE, upper, 0, UPNP_E_INVALID_PARAM},
      {DESC_TYPE_BUFFER, desc, 0, UPNP_E_INVALID_PARAM},
      {DESC_TYPE_FILE, txt, 1, UPNP_E_EXT_NOT_XML},
      {DESC_TYPE_FILE, nodot, 1, UPNP_E_EXT_NOT_XML},
      {DESC_TYPE_FILE, lib.dir() + "/missing.xml", 1, UPNP_E_FILE_NOT_FOUND},
      {DESC_TYPE_FILE, dir, 1, UPNP_E_FILE_READ_ERROR},
      {DESC_TYPE_FILE, longName, 1, UPNP_E_URL_TOO_BIG},
      {7, desc, 1, UPNP_E_INVALID_PARAM},
      {-1, desc, 1, UPNP_E_INVALID_PARAM},
  };
  for (const Case &c : cases) {
    UpnpHandle h = -1;
    EXPECT_EQ(c.result, UpnpRegisterRootDevice2(c.kind, c.description.c_str(), 0, c.configure,
                                                IgnoreEvents, nullptr, &h))
        << c.kind << " " << c.description;
    // Checked inside the loop, so a slot or flag left behind is reported with the case that caused
    // it.
    EXPECT_EQ(0, HandlesInUse());
    EXPECT_EQ(0, Ipv4DeviceRegistered);
  }
  UpnpHandle h = -1;
  // The three calls leave out one required argument each: the description, the callback and the
  // place for the handle.
  EXPECT_EQ(UPNP_E_INVALID_PARAM,
            UpnpRegisterRootDevice2(DESC_TYPE_FILE, nullptr, 0, 1, IgnoreEvents, nullptr, &h));
  EXPECT_EQ(UPNP_E_INVALID_PARAM,
            UpnpRegisterRootDevice2(DESC_TYPE_FILE, upper.c_str(), 0, 1, nullptr, nullptr, &h));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpRegisterRootDevice2(DESC_TYPE_FILE, upper.c_str(), 0, 1,
                                                          IgnoreEvents, nullptr, nullptr));
  EXPECT_EQ(0, HandlesInUse());

  // ".XML" is accepted and published under its own name.
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpRegisterRootDevice2(DESC_TYPE_FILE, upper.c_str(), 0, 1,
                                                    IgnoreEvents, nullptr, &h));
  EXPECT_EQ(lib.base() + "/Light.XML", View(h).descUrl);
  EXPECT_EQ(UPNP_E_SUCCESS, Fetch(lib.base() + "/Light.XML").result);
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpUnRegisterRootDevice(h));
}

// One IPv4 root device at a time; IPv6 ones through UpnpRegisterRootDevice4
// as many as wanted, but never the same URL twice.
TEST(Registration, OneIpv4DeviceAndDistinctUrls) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  Library lib;
  ASSERT_TRUE(lib.ok());
  lib.WriteFile("v6.xml", Description());
  lib.WriteFile("v6b.xml", Description());
  // The library's own server delivers the files to its own registration calls, so the root
  // directory must be set before any of the URLs is used.
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSetWebServerRootDir(lib.dir().c_str()));
  const std::string desc = Description();
  const std::string fileUrl = lib.base() + "/v6.xml";

  UpnpHandle v4 = -1;
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpRegisterRootDevice2(DESC_TYPE_BUFFER, desc.c_str(), 0, 1,
                                                    IgnoreEvents, nullptr, &v4));
  UpnpHandle h = -1;
  // The rule holds for each way in: by buffer, by URL and through UpnpRegisterRootDevice4 with
  // AF_INET.
  EXPECT_EQ(UPNP_E_ALREADY_REGISTERED, UpnpRegisterRootDevice2(DESC_TYPE_BUFFER, desc.c_str(), 0, 1,
                                                               IgnoreEvents, nullptr, &h));
  EXPECT_EQ(UPNP_E_ALREADY_REGISTERED,
            UpnpRegisterRootDevice(fileUrl.c_str(), IgnoreEvents, nullptr, &h));
  EXPECT_EQ(UPNP_E_ALREADY_REGISTERED,
            UpnpRegisterRootDevice4(fileUrl.c_str(), IgnoreEvents, nullptr, &h, AF_INET, nullptr));
  // A family other than AF_INET and AF_INET6 is a parameter error and has nothing to do with the
  // IPv4 place being taken.
  EXPECT_EQ(UPNP_E_INVALID_PARAM,
            UpnpRegisterRootDevice4(fileUrl.c_str(), IgnoreEvents, nullptr, &h, AF_UNIX, nullptr));
  // Only v4 holds a slot; the refused calls gave theirs back or never took one.
  EXPECT_EQ(1, HandlesInUse());

  // The IPv4 device's own URL is taken, even for IPv6.
  EXPECT_EQ(UPNP_E_ALREADY_REGISTERED,
            UpnpRegisterRootDevice4((lib.base() + "/description.xml").c_str(), IgnoreEvents,
                                    nullptr, &h, AF_INET6, nullptr));

  UpnpHandle v6a = -1;
  // The legacy URL is recorded as given. Nothing in this test serves port 1, so the success also
  // shows that the URL is not downloaded.
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpRegisterRootDevice4(fileUrl.c_str(), IgnoreEvents, nullptr, &v6a,
                                                    AF_INET6, "http://127.0.0.1:1/legacy.xml"));
  auto v = View(v6a);
  EXPECT_EQ(fileUrl, v.descUrl);
  EXPECT_EQ("http://127.0.0.1:1/legacy.xml", v.legacyUrl);
  EXPECT_EQ(AF_INET6, v.family);
  // The description is used from its own URL, so there is no published copy to withdraw later.
  EXPECT_EQ(0, v.aliasInstalled);
  EXPECT_EQ(1, v.services);
  EXPECT_EQ(1, Ipv6DeviceRegistered);
  // The family is not full here; the call is refused because v6a already uses this URL.
  EXPECT_EQ(UPNP_E_ALREADY_REGISTERED,
            UpnpRegisterRootDevice4(fileUrl.c_str(), IgnoreEvents, nullptr, &h, AF_INET6, nullptr));
  UpnpHandle v6b = -1;
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpRegisterRootDevice3((lib.base() + "/v6b.xml").c_str(), IgnoreEvents,
                                                    nullptr, &v6b, AF_INET6));
  // UpnpRegisterRootDevice3 has no legacy argument, so the description URL takes its place.
  EXPECT_EQ(lib.base() + "/v6b.xml", View(v6b).legacyUrl);
  EXPECT_EQ(3, HandlesInUse());

  // The IPv6 flag stays while an IPv6 device remains.
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpUnRegisterRootDevice(v6a));
  EXPECT_EQ(1, Ipv6DeviceRegistered);
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpUnRegisterRootDevice(v6b));
  EXPECT_EQ(0, Ipv6DeviceRegistered);
  // Each family has its own flag: removing the last IPv6 device leaves the IPv4 one set.
  EXPECT_EQ(1, Ipv4DeviceRegistered);
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpUnRegisterRootDevice(v4));
  EXPECT_EQ(0, HandlesInUse());

  // UpnpRegisterRootDevice by URL, used unchanged (no alias).
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpRegisterRootDevice(fileUrl.c_str(), IgnoreEvents, nullptr, &h));
  v = View(h);
  EXPECT_EQ(fileUrl, v.descUrl);
  EXPECT_EQ(fileUrl, v.legacyUrl);
  EXPECT_EQ(0, v.aliasInstalled);
  EXPECT_EQ(AF_INET, v.family);
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpUnRegisterRootDevice(h));

  // By URL with configure 1: rewritten and published under the file's name.
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpRegisterRootDevice2(DESC_TYPE_URL, fileUrl.c_str(), 0, 1,
                                                    IgnoreEvents, nullptr, &h));
  EXPECT_EQ(fileUrl, View(h).descUrl);  // the alias shadows the file of the same path
  EXPECT_EQ(1, View(h).aliasInstalled);
  // v6.xml itself has no URLBase, so finding one proves that the rewritten copy answered and not
  // the file.
  EXPECT_NE(std::string::npos, Fetch(fileUrl).body.find("<URLBase>"));
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpUnRegisterRootDevice(h));
  EXPECT_EQ(std::string::npos, Fetch(fileUrl).body.find("<URLBase>"));  // the file again
}

// Gives each bad URL to three registration functions and expects the same code from all of them.
// The later part covers a description with an unusual content type and the length limit for URLs.
TEST(Registration, UrlArgumentsAndDownloadFailures) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  Library lib;
  ASSERT_TRUE(lib.ok());
  lib.WriteFile("nodevice.xml", "<?xml version=\"1.0\"?><root><specVersion/></root>");
  lib.WriteFile("broken.xml", "<root><device>");
  lib.WriteFile("plain.xml", Description());
  const std::string longName = std::string(170, 'p') + ".xml";
  lib.WriteFile(longName, Description());
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSetWebServerRootDir(lib.dir().c_str()));
  UpnpHandle h = -1;
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpRegisterRootDevice(nullptr, IgnoreEvents, nullptr, &h));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpRegisterRootDevice("", IgnoreEvents, nullptr, &h));
  // plain.xml is a valid description, so these two refusals can only be due to the null callback
  // and the null handle pointer.
  EXPECT_EQ(UPNP_E_INVALID_PARAM,
            UpnpRegisterRootDevice((lib.base() + "/plain.xml").c_str(), nullptr, nullptr, &h));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, UpnpRegisterRootDevice((lib.base() + "/plain.xml").c_str(),
                                                         IgnoreEvents, nullptr, nullptr));
  struct Case {
    std::string url;
    int result;
  } cases[] = {
      {lib.base() + "/nodevice.xml", UPNP_E_INVALID_DESC},
      {lib.base() + "/broken.xml", UPNP_E_INVALID_DESC},
      {lib.base() + "/absent.xml", UPNP_E_INVALID_URL},  // a 404 answer
      {"http://127.0.0.1:1/desc.xml", UPNP_E_SOCKET_CONNECT},
      {"not a url", UPNP_E_INVALID_URL},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.result, UpnpRegisterRootDevice(c.url.c_str(), IgnoreEvents, nullptr, &h)) << c.url;
    // AF_INET6 takes the same download path, so the codes must not depend on the family.
    EXPECT_EQ(c.result,
              UpnpRegisterRootDevice4(c.url.c_str(), IgnoreEvents, nullptr, &h, AF_INET6, nullptr))
        << c.url;
    // With configure 0 the URL is used unchanged, without rewriting or a published copy.
    EXPECT_EQ(c.result, UpnpRegisterRootDevice2(DESC_TYPE_URL, c.url.c_str(), 0, 0, IgnoreEvents,
                                                nullptr, &h))
        << c.url;
    EXPECT_EQ(0, HandlesInUse()) << c.url;
    EXPECT_EQ(0, Ipv4DeviceRegistered);
    EXPECT_EQ(0, Ipv6DeviceRegistered);
  }

  // A description served with another content type is parsed all the same.
  lib.WriteFile("plain.txt", Description());
  const Fetched asText = Fetch(lib.base() + "/plain.txt");
  ASSERT_EQ(UPNP_E_SUCCESS, asText.result);
  // Makes sure of the premise: if the server labelled .txt files as XML, the registration below
  // would show nothing.
  EXPECT_EQ(std::string::npos, asText.contentType.find("xml")) << asText.contentType;
  ASSERT_EQ(UPNP_E_SUCCESS,
            UpnpRegisterRootDevice((lib.base() + "/plain.txt").c_str(), IgnoreEvents, nullptr, &h));
  EXPECT_EQ(1, View(h).services);
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpUnRegisterRootDevice(h));

  // An URL of 180 characters or more is too big when used unchanged.
  const std::string longUrl = lib.base() + "/" + longName;
  // Together with the fetch below this fixes the cause: the URL is long enough and does exist, so
  // the refusal is about its length and not about a missing file.
  ASSERT_GE(longUrl.size(), 180u);
  ASSERT_EQ(UPNP_E_SUCCESS, Fetch(longUrl).result);
  EXPECT_EQ(UPNP_E_URL_TOO_BIG, UpnpRegisterRootDevice2(DESC_TYPE_URL, longUrl.c_str(), 0, 0,
                                                        IgnoreEvents, nullptr, &h));
  // UpnpRegisterRootDevice keeps 179 characters of it, and that URL does
  // not exist.
  EXPECT_EQ(UPNP_E_INVALID_URL, UpnpRegisterRootDevice(longUrl.c_str(), IgnoreEvents, nullptr, &h));
  EXPECT_EQ(0, HandlesInUse());
}

// Descriptions an attacker or a careless vendor could produce: they register
// or fail with a result code, and leave no handle behind when they fail.
TEST(Registration, HostileDescriptions) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  Library lib;
  ASSERT_TRUE(lib.ok());
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSetMaxContentLength(0));  // to fetch the big ones back
  std::string many;
  // The number goes into the type, the id and the three URLs, so that no two services are alike
  // and the count of 3000 cannot hide merged entries.
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i);
    many += "<service><serviceType>urn:x:service:S" + n + ":1</serviceType><serviceId>id" + n +
            "</serviceId><SCPDURL>/s" + n + ".xml</SCPDURL><controlURL>/c" + n +
            "</controlURL><eventSubURL>/e" + n + "</eventSubURL></service>";
  }
  std::string deep;
  // As many closing as opening tags, so the text stays well formed and only its depth is unusual:
  // 2001 devices, counting the outer one.
  for (int i = 0; i < 2000; ++i) deep += "<deviceList><device>";
  for (int i = 0; i < 2000; ++i) deep += "</device></deviceList>";
  // services and served matter only when the registration succeeds. The rows separate similar
  // inputs: an empty URLBase is an invalid description, a relative one an invalid URL, and a long
  // path is too big. An empty service element does not fail the registration; it just adds no
  // service.
  struct Case {
    const char *what;
    std::string text;
    int result;
    int services;  // when registered
    bool served;   // the description URL answers
  } cases[] = {
      {"3000 services", Description("", many), UPNP_E_SUCCESS, 3000, true},
      {"no serviceList", "<root><device><UDN>uuid:a</UDN></device></root>", UPNP_E_SUCCESS, 0,
       true},
      {"empty service", Description("", "<service/>"), UPNP_E_SUCCESS, 0, true},
      {"no device", "<root><specVersion/></root>", UPNP_E_INVALID_DESC, 0, false},
      {"not XML", "this is not xml", UPNP_E_INVALID_DESC, 0, false},
      {"empty", "", UPNP_E_INVALID_DESC, 0, false},
      {"unclosed", "<root><device>", UPNP_E_INVALID_DESC, 0, false},
      {"text root only", "<root>text</root>", UPNP_E_INVALID_DESC, 0, false},
      {"deeply nested devices", "<root><device><UDN>uuid:d</UDN>" + deep + "</device></root>",
       UPNP_E_SUCCESS, 0, true},
      {"relative URLBase", Description("<URLBase>upnp/</URLBase>"), UPNP_E_INVALID_URL, 0, false},
      {"empty URLBase", Description("<URLBase/>"), UPNP_E_INVALID_DESC, 0, false},
      {"URLBase of elements", Description("<URLBase><a>http://x/</a></URLBase>"),
       UPNP_E_INVALID_URL, 0, false},
      {"broken host", Description("<URLBase>http://[::1/</URLBase>"), UPNP_E_INVALID_URL, 0, false},
      {"long URLBase path",
       Description("<URLBase>http://10.0.0.9/" + std::string(5000, 'a') + "</URLBase>"),
       UPNP_E_URL_TOO_BIG, 0, false},
      // Registered as told, under a path no request can reach.
      {"dot segments", Description("<URLBase>http://10.0.0.9/../../etc</URLBase>"), UPNP_E_SUCCESS,
       1, false},
      {"hostile service URLs",
       Description("",
                   "<service><serviceType>t</serviceType><serviceId>i</serviceId>"
                   "<SCPDURL>http://[zz</SCPDURL><controlURL>%%%</controlURL>"
                   "<eventSubURL>" +
                       std::string(10000, '/') + "</eventSubURL></service>"),
       UPNP_E_SUCCESS, 0, true},
  };
  for (const Case &c : cases) {
    UpnpHandle h = -1;
    // The result is kept so that the branch follows what really happened: a case that registers
    // unexpectedly is still unregistered and cannot spoil the next one.
    const int ret =
        UpnpRegisterRootDevice2(DESC_TYPE_BUFFER, c.text.c_str(), 0, 1, IgnoreEvents, nullptr, &h);
    EXPECT_EQ(c.result, ret) << c.what;
    if (ret == UPNP_E_SUCCESS) {
      EXPECT_EQ(c.services, View(h).services) << c.what;
      // Compares two truth values, so a URL that answers although the row says it should not is
      // reported as well.
      EXPECT_EQ(c.served, Fetch(View(h).descUrl).result == UPNP_E_SUCCESS) << c.what;
      EXPECT_EQ(UPNP_E_SUCCESS, UpnpUnRegisterRootDevice(h)) << c.what;
    } else {
      // Nothing is left published either.
      EXPECT_NE(UPNP_E_SUCCESS, Fetch(lib.base() + "/description.xml").result) << c.what;
    }
    EXPECT_EQ(0, HandlesInUse()) << c.what;
    EXPECT_EQ(0, Ipv4DeviceRegistered) << c.what;
  }
}

// A client and a device share one handle table, so the device functions have to check the kind of
// the handle and not merely that its slot is occupied.
TEST(Registration, ClientHandleIsNotADevice) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  Library lib;
  ASSERT_TRUE(lib.ok());
  UpnpHandle client = -1;
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpRegisterClient(IgnoreEvents, nullptr, &client));
  EXPECT_EQ(UPNP_E_INVALID_HANDLE, UpnpUnRegisterRootDevice(client));
  EXPECT_EQ(UPNP_E_INVALID_HANDLE, UpnpUnRegisterRootDeviceLowPower(client, 1, 2, 3));
  EXPECT_EQ(UPNP_E_INVALID_HANDLE, UpnpSendAdvertisement(client, 100));
  // Handles run from 1 to NUM_HANDLES - 1. This call and the next two try the value just below,
  // the value just above and a negative one.
  EXPECT_EQ(UPNP_E_INVALID_HANDLE, UpnpUnRegisterRootDevice(0));
  EXPECT_EQ(UPNP_E_INVALID_HANDLE, UpnpUnRegisterRootDevice(NUM_HANDLES));
  EXPECT_EQ(UPNP_E_INVALID_HANDLE, UpnpSendAdvertisement(-5, 100));
  // The refused calls must not have released the client's slot.
  EXPECT_EQ(1, HandlesInUse());
  EXPECT_EQ(1, ClientRegistered);
  EXPECT_EQ(UPNP_E_SUCCESS, UpnpUnRegisterClient(client));
}

// With every slot taken, registration fails before reading anything.
TEST(Registration, NoFreeHandle) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  Library lib;
  ASSERT_TRUE(lib.ok());
  std::vector<HandleInfo *> fillers;
  // The table is shared with the library's own threads, so it is changed only under the write
  // lock.
  HandleWriteLock();
  for (int slot = 1; slot < NUM_HANDLES; ++slot) {
    // calloc zeroes the record, so its pointers are null if any code looks into it while it sits
    // in the table.
    auto *filler = static_cast<HandleInfo *>(calloc(1, sizeof(HandleInfo)));
    filler->HType = 99;  // neither client nor device
    HandleTable[slot] = filler;
    fillers.push_back(filler);
  }
  HandleUnlock();
  const std::string desc = Description();
  const std::string path = lib.WriteFile("full.xml", desc);
  // Starts at 0, so the error value checked below must have been written by the call.
  UpnpHandle h = 0;
  EXPECT_EQ(UPNP_E_OUTOF_MEMORY, UpnpRegisterRootDevice2(DESC_TYPE_BUFFER, desc.c_str(), 0, 1,
                                                         IgnoreEvents, nullptr, &h));
  EXPECT_EQ(UPNP_E_OUTOF_HANDLE, h);
  // The file exists and is valid, so the code cannot come from reading it.
  EXPECT_EQ(UPNP_E_OUTOF_MEMORY,
            UpnpRegisterRootDevice2(DESC_TYPE_FILE, path.c_str(), 0, 1, IgnoreEvents, nullptr, &h));
  // Nothing listens on port 1, and with a free slot this kind of URL gives UPNP_E_SOCKET_CONNECT.
  // Getting UPNP_E_OUTOF_MEMORY shows that the slot is looked for before the download.
  EXPECT_EQ(UPNP_E_OUTOF_MEMORY,
            UpnpRegisterRootDevice("http://127.0.0.1:1/d.xml", IgnoreEvents, nullptr, &h));
  EXPECT_EQ(UPNP_E_OUTOF_MEMORY, UpnpRegisterRootDevice4("http://127.0.0.1:1/d.xml", IgnoreEvents,
                                                         nullptr, &h, AF_INET6, nullptr));
  EXPECT_EQ(0, Ipv4DeviceRegistered);
  EXPECT_NE(UPNP_E_SUCCESS, Fetch(lib.base() + "/description.xml").result);  // nothing published
  // The slots are emptied before the records are freed, so the table never points at freed memory.
  // It must also happen before lib is destroyed, since UpnpFinish works on this table.
  HandleWriteLock();
  for (int slot = 1; slot < NUM_HANDLES; ++slot) HandleTable[slot] = nullptr;
  HandleUnlock();
  for (HandleInfo *filler : fillers) free(filler);
}

// UpnpFinish withdraws a device that was never unregistered.
TEST(Registration, FinishReleasesTheDevice) {
  KORVANE_REQUIRE_PRIVATE_NETWORK();
  Library lib;
  ASSERT_TRUE(lib.ok());
  const std::string desc = Description();
  UpnpHandle h = -1;
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpRegisterRootDevice2(DESC_TYPE_BUFFER, desc.c_str(), 0, 1,
                                                    IgnoreEvents, nullptr, &h));
  // The advertisement leaves repetitions scheduled on the timer, so UpnpFinish meets a device that
  // still has work pending.
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSendAdvertisement(h, 100));
  // Any number of IPv6 root devices: all of them are released too.
  lib.WriteFile("v6a.xml", desc);
  lib.WriteFile("v6b.xml", desc);
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpSetWebServerRootDir(lib.dir().c_str()));
  for (const char *name : {"/v6a.xml", "/v6b.xml"}) {
    UpnpHandle v6 = -1;
    ASSERT_EQ(UPNP_E_SUCCESS, UpnpRegisterRootDevice4((lib.base() + name).c_str(), IgnoreEvents,
                                                      nullptr, &v6, AF_INET6, nullptr));
  }
  // One IPv4 device and two IPv6 devices.
  EXPECT_EQ(3, HandlesInUse());
  ASSERT_EQ(UPNP_E_SUCCESS, UpnpFinish());
  // Starts at 1 because slot 0 is not used as a handle.
  for (int i = 1; i < NUM_HANDLES; ++i) EXPECT_EQ(nullptr, HandleTable[i]) << "handle " << i;
  EXPECT_EQ(0, Ipv4DeviceRegistered);
  EXPECT_EQ(0, Ipv6DeviceRegistered);
  // The library's destructor finds it finished; ASan reports anything left.
}

}  // namespace
