// Unit tests of the web server's pieces: ranges, content types, virtual
// directory matching, the reference-counted alias and request path decoding.
#include <gtest/gtest.h>

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "genlib/net/http/httpreadwrite.h"
#include "genlib/net/http/web_alias.h"
#include "genlib/net/http/web_mime.h"
#include "genlib/net/http/web_path.h"
#include "genlib/net/http/web_range.h"
#include "genlib/net/http/web_vdir.h"
#include "genlib/net/http/webserver.h"
#include "upnp.h"
#include "ydom.h"

namespace {

// Calls the range, content type, virtual directory, alias and path functions directly, without a
// server or socket, and compares their answers with literal tables or a small directory tree on
// disk. The table tests run row by row under SCOPED_TRACE or print the input, so a failure names
// the row. The virtual directory list and the alias are process-wide, so their tests clear them
// first and leave them empty. Request path decoding is tested on text alone, while the checks
// against the web root need real files and links, which WebRootTest creates afresh for each test.
struct RangeCase {
  const char *value;
  // Length of the whole body. Zero and -1 also occur, and no range can be satisfied then (416).
  int64_t length;
  // 200 means the range was accepted. It is the parser's answer, not the status on the wire, which
  // is 206 for such a request.
  int status;
  // This and the next two fields are compared only when status is 200; refused rows fill them with
  // 0 and nullptr.
  int64_t offset;
  int64_t size;
  // The complete header line with its CRLF, ready to be placed in a header block.
  const char *content_range;
};

TEST(WebRange, TableOfCases) {
  const RangeCase cases[] = {
      {"bytes=0-99", 1000, 200, 0, 100, "CONTENT-RANGE: bytes 0-99/1000\r\n"},
      {"bytes=-100", 1000, 200, 900, 100, "CONTENT-RANGE: bytes 900-999/1000\r\n"},
      {"bytes=900-", 1000, 200, 900, 100, "CONTENT-RANGE: bytes 900-999/1000\r\n"},
      {"bytes=1000-", 1000, 416, 0, 0, nullptr},
      {"bytes=5", 1000, 416, 0, 0, nullptr},
      {"items=0-5", 1000, 400, 0, 0, nullptr},
      {"bytes 0-5", 1000, 400, 0, 0, nullptr},
      // The last byte is capped at the end; later ranges are ignored.
      {"bytes=990-5000", 1000, 200, 990, 10, "CONTENT-RANGE: bytes 990-999/1000\r\n"},
      {"BYTES=10-19,30-39", 1000, 200, 10, 10, "CONTENT-RANGE: bytes 10-19/1000\r\n"},
      // A suffix longer than the body selects all of it.
      {"bytes=-5000", 1000, 200, 0, 1000, "CONTENT-RANGE: bytes 0-999/1000\r\n"},
      // A first byte at the end or beyond, an inverted range, an empty suffix.
      {"bytes=1000-1005", 1000, 416, 0, 0, nullptr},
      {"bytes=1001-", 1000, 416, 0, 0, nullptr},
      {"bytes=50-10", 1000, 416, 0, 0, nullptr},
      {"bytes=-0", 1000, 416, 0, 0, nullptr},
      {"bytes=-", 1000, 416, 0, 0, nullptr},
      {"bytes=abc-def", 1000, 416, 0, 0, nullptr},
      {"bytes=0-0", 0, 416, 0, 0, nullptr},
      {"bytes=-10", 0, 416, 0, 0, nullptr},
      {"bytes=0-10", -1, 416, 0, 0, nullptr},
      // Huge numbers saturate instead of overflowing.
      {"bytes=0-99999999999999999999999", 1000, 200, 0, 1000,
       "CONTENT-RANGE: bytes 0-999/1000\r\n"},
  };
  // Positions are inclusive, so size is last - first + 1. For "bytes=990-5000" of 1000 bytes the
  // last byte is capped at 999 and the size is 999 - 990 + 1 = 10; for "bytes=-100" the offset is
  // 1000 - 100 = 900.
  for (const RangeCase &c : cases) {
    SCOPED_TRACE(c.value);
    WebRange r;
    EXPECT_EQ(c.status, WebParseRange(c.value, c.length, &r));
    if (c.status == 200) {
      EXPECT_EQ(1, r.is_range);
      EXPECT_EQ(c.offset, r.offset);
      EXPECT_EQ(c.size, r.size);
      EXPECT_STREQ(c.content_range, r.content_range);
    }
  }
  WebRange r;
  // A missing value or a missing "bytes=" is a malformed header (400), whereas bad numbers after
  // "bytes=" give 416.
  EXPECT_EQ(400, WebParseRange(nullptr, 10, &r));
  EXPECT_EQ(400, WebParseRange("0-5", 10, &r));
  // A refused value must not leave the result marked as a range.
  EXPECT_EQ(0, r.is_range);
}

TEST(WebRange, FillsThePlan) {
  SendPlan plan;
  // Zeroed first, so the values checked below can only come from the call.
  memset(&plan, 0, sizeof(plan));
  ASSERT_EQ(200, WebRangeHeader("bytes=-100", 1000, &plan));
  EXPECT_EQ(1, plan.is_range);
  EXPECT_EQ(900, plan.range_offset);
  // The number of bytes to send, not the position of the last one: 999 - 900 + 1 = 100.
  EXPECT_EQ(100, plan.read_send_size);
  EXPECT_STREQ("CONTENT-RANGE: bytes 900-999/1000\r\n", plan.range_header);
}

TEST(WebMime, Lookups) {
  struct {
    const char *name;
    const char *type;
  } cases[] = {
      {"a/b/description.xml", "text/xml"},
      {"INDEX.HTML", "text/html"},
      {"song.Mp3", "audio/mpeg"},
      {"x.aif", "audio/aiff"},
      {"x.zip", "application/zip"},
      {"x.z", "application/x-compress"},
      {"clip.wmv", "video/x-ms-wmv"},
      {"p.jpeg", "image/jpeg"},
      {"t.txt", "text/plain"},
      {"noext", "application/octet-stream"},
      {"a.tar.unknown", "application/octet-stream"},
      {"dir.d/file", "application/octet-stream"},
      {"trailingdot.", "application/octet-stream"},
      {"rmi.rmi", "audio/mid"},
  };
  // Letter case in the extension does not matter, and a name without a known extension still gets
  // a type, application/octet-stream, rather than null.
  for (const auto &c : cases) {
    char *type = ContentTypeFromName(c.name);
    ASSERT_NE(nullptr, type);
    EXPECT_STREQ(c.type, type) << c.name;
    // The caller owns the returned string and has to free it with the DOM string function.
    ydomFreeDOMString(type);
  }
}

TEST(WebVirtualDir, AddRemoveAndMatch) {
  VirtualDirRemoveAll();
  EXPECT_EQ(UPNP_E_INVALID_PARAM, VirtualDirAdd(nullptr));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, VirtualDirAdd(""));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, VirtualDirRemove("/media"));  // empty list
  ASSERT_EQ(UPNP_E_SUCCESS, VirtualDirAdd("media"));
  // Add puts the missing "/" in front before storing the name, which is why "/media" below counts
  // as a duplicate and adds no second node.
  ASSERT_STREQ("/media", pVirtualDirList->dirName);
  EXPECT_EQ(UPNP_E_SUCCESS, VirtualDirAdd("/media"));  // already there
  EXPECT_EQ(nullptr, pVirtualDirList->next);

  // A name matches only where it ends at the end of the path, at "/" or at "?". "/mediax" shares
  // the prefix but goes on with a letter, so it is a different directory.
  EXPECT_EQ(1, VirtualDirMatch("/media"));
  EXPECT_EQ(1, VirtualDirMatch("/media/x"));
  EXPECT_EQ(1, VirtualDirMatch("/media?x"));
  EXPECT_EQ(0, VirtualDirMatch("/mediax"));
  EXPECT_EQ(0, VirtualDirMatch("/medi"));
  EXPECT_EQ(0, VirtualDirMatch("/other/media"));

  // Unlike Add, Remove does not supply the "/": the name has to be given as it is stored.
  EXPECT_EQ(UPNP_E_INVALID_PARAM, VirtualDirRemove("media"));
  EXPECT_EQ(UPNP_E_SUCCESS, VirtualDirRemove("/media"));
  EXPECT_EQ(nullptr, pVirtualDirList);

  // A trailing "/" is kept and becomes part of what must match, so the bare "/media" no longer
  // does.
  ASSERT_EQ(UPNP_E_SUCCESS, VirtualDirAdd("/media/"));
  EXPECT_EQ(1, VirtualDirMatch("/media/"));
  EXPECT_EQ(1, VirtualDirMatch("/media/a/b"));
  EXPECT_EQ(0, VirtualDirMatch("/media"));
  EXPECT_EQ(0, VirtualDirMatch("/media?x"));

  // Lengths: 255 with the "/", 254 without it.
  const std::string n254(254, 'a');
  const std::string n255(255, 'b');
  EXPECT_EQ(UPNP_E_SUCCESS, VirtualDirAdd(n254.c_str()));
  // The added "/" would make this 256 characters, one above the limit.
  EXPECT_EQ(UPNP_E_INVALID_PARAM, VirtualDirAdd(n255.c_str()));
  const std::string c254 = "/" + std::string(254, 'c');
  EXPECT_EQ(UPNP_E_SUCCESS, VirtualDirAdd(c254.c_str()));
  EXPECT_EQ(UPNP_E_INVALID_PARAM, VirtualDirAdd(("/" + n255).c_str()));
  // Appended at the tail, in order.
  ASSERT_NE(nullptr, pVirtualDirList->next);
  // "/media/" is still the head. The refused 255-character name left no node between the two
  // accepted ones.
  EXPECT_EQ("/" + n254, pVirtualDirList->next->dirName);
  ASSERT_NE(nullptr, pVirtualDirList->next->next);
  EXPECT_EQ(c254, pVirtualDirList->next->next->dirName);
  VirtualDirRemoveAll();
  EXPECT_EQ(nullptr, pVirtualDirList);
}

// Copies the text without its terminating NUL, so the block is usable only together with its
// length. It must come from malloc, and the tests do not free it: ownership passes to the alias.
char *HeapCopy(const char *text) {
  char *block = static_cast<char *>(malloc(strlen(text)));
  memcpy(block, text, strlen(text));
  return block;
}

// Follows the count of the first document: 1 when installed, 2 after the grab, 1 once the alias is
// replaced, and gone when the copy is released.
TEST(WebAliasTest, CopiesKeepTheDocumentAlive) {
  WebAliasReset();
  WebAlias none;
  // With no alias installed, Grab returns 0 and there is nothing to release.
  EXPECT_EQ(0, WebAliasGrab(&none));

  ASSERT_EQ(UPNP_E_SUCCESS, WebServerSetAlias("desc.xml", HeapCopy("<root/>"), 7, 1234));
  WebAlias a;
  ASSERT_EQ(1, WebAliasGrab(&a));
  EXPECT_EQ(std::string("/desc.xml"), std::string(a.name.buf, a.name.length));
  EXPECT_EQ(std::string("<root/>"), std::string(a.doc.buf, a.doc.length));
  EXPECT_EQ(1234, a.last_modified);
  // One reference belongs to the installed alias, the other to this copy.
  EXPECT_EQ(2, *a.ref_count);

  // Replacing the alias releases only the global's reference: the copy still
  // reads the old bytes (ASan reports a use after free otherwise).
  ASSERT_EQ(UPNP_E_SUCCESS, WebServerSetAlias("/other.xml", HeapCopy("<new/>"), 6, 99));
  EXPECT_EQ(1, *a.ref_count);
  EXPECT_EQ(std::string("<root/>"), std::string(a.doc.buf, a.doc.length));
  WebAlias b;
  ASSERT_EQ(1, WebAliasGrab(&b));
  EXPECT_EQ(std::string("/other.xml"), std::string(b.name.buf, b.name.length));
  WebAliasRelease(&a);
  // Release clears the pointer, which is what makes a second release of the same copy harmless.
  EXPECT_EQ(nullptr, a.ref_count);
  WebAliasRelease(&a);  // an empty copy is ignored

  // Removing: the copy outlives the global; then nothing is installed.
  ASSERT_EQ(UPNP_E_SUCCESS, WebServerSetAlias(nullptr, nullptr, 0, 0));
  WebAlias c;
  EXPECT_EQ(0, WebAliasGrab(&c));
  EXPECT_EQ(std::string("<new/>"), std::string(b.doc.buf, b.doc.length));
  // The alias is already removed, so this gives up the last reference to the "<new/>" document.
  WebAliasRelease(&b);
}

struct PathCase {
  const char *raw;
  int status;
  // Null for refused paths, where the output is not compared.
  const char *decoded;
};

// Escapes are decoded before the dot segments are resolved, so an encoded "/" separates segments
// too. "/a%2f..%2f..%2f..%2fetc" becomes "/a/../../../etc"; the first ".." cancels "a", the others
// have nothing left to remove, and "/etc" remains. A 200 says only that the path is well formed:
// the result is still to be looked up below the web root.
TEST(WebPath, EveryParentSpellingIsNormalisedOrRefused) {
  const PathCase cases[] = {
      {"/index.html", 200, "/index.html"},
      {"/a/./b/../c", 200, "/a/c"},
      {"/../../etc/passwd", 200, "/etc/passwd"},
      {"/%2e%2e/%2e%2e/etc/passwd", 200, "/etc/passwd"},
      {"/%2E./x", 200, "/x"},
      {"/.%2E/x", 200, "/x"},
      {"/a/..%2f..%2fetc/passwd", 200, "/etc/passwd"},
      {"/a%2f..%2f..%2f..%2fetc", 200, "/etc"},
      {"/dir/%2e/file", 200, "/dir/file"},
      {"/sp%20ace", 200, "/sp ace"},
      {"/x?q=1", 200, "/x?q=1"},
      {"/..\\..\\etc", 400, nullptr},
      {"/a%5c..%5cb", 400, nullptr},
      {"/file%00.xml", 400, nullptr},
      {"relative", 400, nullptr},
      {"", 400, nullptr},
  };
  for (const PathCase &c : cases) {
    SCOPED_TRACE(c.raw);
    std::string out;
    EXPECT_EQ(c.status, WebDecodeRequestPath(c.raw, strlen(c.raw), &out));
    if (c.status == 200) {
      EXPECT_EQ(c.decoded, out);
    }
  }
}

// Builds a root with a file and a subdirectory, a secret file beside the root, and links that stay
// inside, lead out, or lead to the parent of the root.
class WebRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array rather than a pointer to a literal, because mkdtemp writes the final name into it.
    char tmpl[] = "/tmp/korvane-webroot-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    base_ = tmpl;
    ASSERT_EQ(0, mkdir((base_ + "/root").c_str(), 0755));
    ASSERT_EQ(0, mkdir((base_ + "/root/sub").c_str(), 0755));
    Write(base_ + "/root/in.txt");
    Write(base_ + "/secret.txt");
    ASSERT_EQ(0, symlink((base_ + "/secret.txt").c_str(), (base_ + "/root/out-link").c_str()));
    ASSERT_EQ(0, symlink((base_ + "/root/in.txt").c_str(), (base_ + "/root/in-link").c_str()));
    // Points back above the root, so a path through it can leave the root and even come in again,
    // as in "sub/up/root/in.txt".
    ASSERT_EQ(0, symlink(base_.c_str(), (base_ + "/root/sub/up").c_str()));
  }
  // rm removes the links themselves without following them, so the "up" link does not lead it
  // astray.
  void TearDown() override { std::system(("rm -rf '" + base_ + "'").c_str()); }
  // Returns void because the ASSERT macros need it. A failed assertion leaves only this helper;
  // the caller carries on with its next statement.
  static void Write(const std::string &name) {
    FILE *f = fopen(name.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fputs("x", f);
    fclose(f);
  }
  std::string base_;
};

TEST_F(WebRootTest, LinksPointingOutsideAreNotFollowedOut) {
  // The expected paths below are built from this resolved root and not from base_, since /tmp may
  // itself be a link.
  const std::string root = WebRealRoot((base_ + "/root").c_str());
  ASSERT_FALSE(root.empty());
  std::string real;
  EXPECT_TRUE(WebResolveInsideRoot(root, base_ + "/root/in.txt", &real));
  EXPECT_EQ(root + "/in.txt", real);
  EXPECT_TRUE(WebResolveInsideRoot(root, base_ + "/root/in-link", &real));
  EXPECT_EQ(root + "/in.txt", real);
  // The root itself counts as inside.
  EXPECT_TRUE(WebResolveInsideRoot(root, base_ + "/root", &real));
  EXPECT_FALSE(WebResolveInsideRoot(root, base_ + "/root/out-link", &real));
  // As text this path starts with the root, but it resolves to the secret file above it.
  EXPECT_FALSE(WebResolveInsideRoot(root, base_ + "/root/sub/up/secret.txt", &real));
  EXPECT_FALSE(WebResolveInsideRoot(root, base_ + "/root/missing", &real));
  // A sibling whose name starts like the root is outside it.
  ASSERT_EQ(0, mkdir((base_ + "/rootx").c_str(), 0755));
  Write(base_ + "/rootx/f");
  // A plain prefix comparison would accept this one: "/rootx" begins with "/root", so the match
  // has to end at a "/".
  EXPECT_FALSE(WebResolveInsideRoot(root, base_ + "/rootx/f", &real));
  // A name of 5000 characters exceeds the system's path limits, so it cannot be resolved and is
  // refused.
  EXPECT_FALSE(WebResolveInsideRoot(root, base_ + "/root/" + std::string(5000, 'a'), &real));
}

// The descriptor opened is the file inside the root, by whatever way the
// name reaches it; names that end outside open nothing (ENOENT).
TEST_F(WebRootTest, OpenInsideRootOpensOnlyWhatLiesInside) {
  const std::string root = WebRealRoot((base_ + "/root").c_str());
  ASSERT_FALSE(root.empty());
  ASSERT_EQ(0, mkdir((base_ + "/rootx").c_str(), 0755));
  Write(base_ + "/rootx/f");
  struct stat in_file;
  // Remembers the identity of in.txt, so that a descriptor can be checked whatever name it was
  // opened by.
  ASSERT_EQ(0, stat((base_ + "/root/in.txt").c_str(), &in_file));
  const struct {
    std::string name;
    bool opens;  // and then it is in.txt (or the root for "/root")
  } cases[] = {
      {"/root/in.txt", true},
      {"/root//in.txt", true},
      {"/root/in-link", true},             // a link that stays inside
      {"/root/sub/../in.txt", true},       // resolves inside
      {"/root/sub/up/root/in.txt", true},  // out by a link and back in
      {"/root", true},
      {"/root/out-link", false},
      {"/root/sub/up/secret.txt", false},
      {"/root/sub/../../secret.txt", false},
      {"/root/missing", false},
      {"/rootx/f", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    int err = 0;
    const int fd = WebOpenInsideRoot(root, base_ + c.name, &err);
    if (!c.opens) {
      EXPECT_EQ(-1, fd);
      // An escape reports the same error as a missing file, so the two cannot be told apart by the
      // caller.
      EXPECT_EQ(ENOENT, err);
      continue;
    }
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(0, fstat(fd, &st));
    close(fd);
    if (c.name == "/root") {
      EXPECT_TRUE(S_ISDIR(st.st_mode));
    } else {
      // Inode and device together identify a file, which proves what was really opened; an inode
      // number alone may repeat on another file system.
      EXPECT_EQ(in_file.st_ino, st.st_ino);
      EXPECT_EQ(in_file.st_dev, st.st_dev);
    }
  }
}

}  // namespace
