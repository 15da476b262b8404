// Tests of where parsed documents live: values a parsed document stores
// once stay independent per node, parsed elements take many children
// cheaply, and large documents are parsed, changed and freed on different
// threads at once (ThreadSanitizer and AddressSanitizer watch the pooled
// memory they share).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ydom.h"
#include "ydom_test_util.h"

using namespace ydomtest;

namespace {

TEST(ParsedMemory, RepeatedValuesStayIndependent) {
  DocPtr d = Parse("<r><a k='same'>text</a><a k='same'>text</a></r>");
  ASSERT_TRUE(d);
  YDOM_Node *first = N(d.get())->firstChild->firstChild;
  YDOM_Node *second = first->nextSibling;
  ASSERT_EQ(ydomElement_setAttribute(E(first), "k", "changed"), YDOM_SUCCESS);
  ASSERT_EQ(ydomNode_setNodeValue(first->firstChild, "other"), YDOM_SUCCESS);
  EXPECT_STREQ(ydomElement_getAttribute(E(second), "k"), "same");
  EXPECT_STREQ(second->firstChild->nodeValue, "text");
  EXPECT_EQ(Take(ydomNodetoString(N(d.get())->firstChild)),
            "<r><a k=\"changed\">other</a>\r\n<a k=\"same\">text</a>\r\n</r>");
  // The second keeps its strings after the first is gone.
  YDOM_Node *out = nullptr;
  ASSERT_EQ(ydomNode_removeChild(N(d.get())->firstChild, first, &out), YDOM_SUCCESS);
  ydomNode_free(out);
  EXPECT_STREQ(ydomElement_getAttribute(E(second), "k"), "same");
}

// Appends to a few parsed elements in turn stay constant time (a walk of
// the child list each time would make this quadratic).
TEST(ParsedMemory, ManyChildrenForParsedElements) {
  DocPtr d = Parse("<r><a/><b/><c/></r>");
  ASSERT_TRUE(d);
  YDOM_Node *r = N(d.get())->firstChild;
  YDOM_Node *parents[] = {r, r->firstChild, r->firstChild->nextSibling};
  const int rounds = 60000;
  for (int i = 0; i < rounds; ++i) {
    for (YDOM_Node *p : parents) {
      ASSERT_EQ(ydomNode_appendChild(p, ydomDocument_createTextNode(d.get(), "x")), YDOM_SUCCESS);
    }
  }
  ListPtr kids(ydomNode_getChildNodes(parents[1]));
  EXPECT_EQ(ydomNodeList_length(kids.get()), static_cast<uint32_t>(rounds));
  EXPECT_EQ(ydomNode_getLastChild(r)->nodeType, YDOM_TEXT_NODE);
}

std::string LargeDocument(int items) {
  std::string d = "<DIDL-Lite xmlns='urn:d' xmlns:dc='urn:dc'>";
  for (int i = 0; i < items; ++i) {
    d += "<item id='" + std::to_string(i) + "' parentID='0'><dc:title>Track " + std::to_string(i) +
         " &amp; more</dc:title><res size='" + std::to_string(i * 7) + "'>http://h/" +
         std::to_string(i) + ".mp3</res></item>";
  }
  return d + "</DIDL-Lite>";
}

TEST(ParsedMemory, LargeDocumentsAcrossThreads) {
  const std::string text = LargeDocument(6000);  // about 600 KB
  DocPtr reference = Parse(text);
  ASSERT_TRUE(reference);
  const std::string want = Take(ydomPrintDocument(N(reference.get())));
  reference.reset();
  // Each thread parses documents and hands them to the next thread, which
  // changes one, checks it and frees it.
  const int threads = 4;
  const int perThread = 6;
  std::vector<std::vector<YDOM_Document *>> made(threads);
  std::vector<std::thread> parsers;
  for (int t = 0; t < threads; ++t) {
    parsers.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) made[t].push_back(ydomParseBuffer(text.c_str()));
    });
  }
  for (auto &th : parsers) th.join();
  std::vector<int> bad(threads, 0);
  std::vector<std::thread> freers;
  for (int t = 0; t < threads; ++t) {
    freers.emplace_back([&, t] {
      for (size_t i = 0; i < made[(t + 1) % threads].size(); ++i) {
        YDOM_Document *doc = made[(t + 1) % threads][i];
        if (doc == nullptr) {
          ++bad[t];
          continue;
        }
        char *s = ydomPrintDocument(N(doc));
        if (s == nullptr || want != s) ++bad[t];
        ydomFreeDOMString(s);
        if (i % 2 == 1) {  // a changed document is freed node by node
          YDOM_Node *root = N(doc)->firstChild;
          ydomElement_setAttribute(E(root), "changed", "1");
          YDOM_Node *out = nullptr;
          ydomNode_removeChild(root, root->firstChild, &out);
          ydomDocument_free(doc);
          ydomNode_free(out);
        } else {
          ydomDocument_free(doc);
        }
      }
    });
  }
  for (auto &th : freers) th.join();
  EXPECT_EQ(bad, std::vector<int>(threads, 0));
}

}  // namespace
