// Tests of DomBuffer, the growable text buffer of the parser and printer.
#include <gtest/gtest.h>

#include <string>

#include "ydom.h"
#include "ydommembuf.h"

namespace {

// Takes a DomBuffer through its whole life: init, append, insert, assign, then destroy or release.
// The checks cover the text together with length, capacity and the closing zero byte, which must
// stay in step after every change. Comparisons go through a helper that copies exactly the stored
// length and shows a missing buffer as "(null)".
std::string Text(const DomBuffer &b) { return b.buf ? std::string(b.buf, b.length) : "(null)"; }

TEST(DomBuffer, InitAppendInsertAssign) {
  DomBuffer b;
  DomBuffer_init(&b);
  EXPECT_EQ(b.buf, nullptr);
  EXPECT_EQ(b.length, 0u);
  EXPECT_EQ(b.capacity, 0u);
  EXPECT_EQ(b.size_inc, 20u);
  EXPECT_EQ(DomBuffer_append_str(&b, "world"), YDOM_SUCCESS);
  EXPECT_EQ(DomBuffer_insert(&b, "hello ", 6, 0), YDOM_SUCCESS);
  EXPECT_EQ(DomBuffer_append_char(&b, '!'), YDOM_SUCCESS);
  EXPECT_EQ(Text(b), "hello world!");
  EXPECT_EQ(b.buf[b.length], '\0');
  EXPECT_GE(b.capacity, b.length);
  // The text has 12 characters, so position 100 is refused. The null and zero-length inserts after
  // it succeed and change nothing.
  EXPECT_EQ(DomBuffer_insert(&b, "X", 1, 100), YDOM_ERR_INDEX_SIZE);
  EXPECT_EQ(DomBuffer_insert(&b, nullptr, 5, 0), YDOM_SUCCESS);
  EXPECT_EQ(DomBuffer_insert(&b, "abc", 0, 0), YDOM_SUCCESS);
  EXPECT_EQ(DomBuffer_insert(&b, ",", 1, 5), YDOM_SUCCESS);
  EXPECT_EQ(Text(b), "hello, world!");
  EXPECT_EQ(DomBuffer_assign_str(&b, "ab"), YDOM_SUCCESS);
  EXPECT_EQ(Text(b), "ab");
  EXPECT_EQ(b.buf[2], '\0');
  EXPECT_EQ(DomBuffer_assign(&b, nullptr, 3), YDOM_SUCCESS);  // destroys
  EXPECT_EQ(b.buf, nullptr);
  EXPECT_EQ(b.length, 0u);
  DomBuffer_destroy(&b);
  EXPECT_EQ(DomBuffer_append(nullptr, "x", 1), YDOM_ERR_INVALID_PARAMETER);
}

// Appends 300000 bytes in steps of three and counts capacity changes. Growing by the fixed 20
// bytes would take about 15000 of them, so the limit of 40 demands growth in proportion to the
// size.
TEST(DomBuffer, GrowsWithoutQuadraticCopying) {
  DomBuffer b;
  DomBuffer_init(&b);
  std::string want;
  uint32_t reallocs = 0, lastCap = 0;
  for (int i = 0; i < 100000; ++i) {
    ASSERT_EQ(DomBuffer_append(&b, "abc", 3), YDOM_SUCCESS);
    want += "abc";
    if (b.capacity != lastCap) {
      ++reallocs;
      lastCap = b.capacity;
    }
  }
  EXPECT_EQ(Text(b), want);
  EXPECT_LT(reallocs, 40u);
  // A shrink within the growth step keeps the storage.
  uint32_t cap = b.capacity;
  ASSERT_EQ(DomBuffer_assign(&b, "x", 1), YDOM_SUCCESS);
  // Going from 300000 bytes to one must give storage back: at most 1 + 20 = 21 remain.
  EXPECT_LE(b.capacity, 1u + b.size_inc);
  EXPECT_LE(b.capacity, cap);
  // Release hands the storage to the caller and empties the buffer, so the string is freed here
  // and the buffer needs no destroy.
  char *taken = DomBuffer_release(&b);
  EXPECT_STREQ(taken, "x");
  EXPECT_EQ(b.buf, nullptr);
  ydomFreeDOMString(taken);
}

TEST(DomString, CloneAndFree) {
  EXPECT_EQ(ydomCloneDOMString(nullptr), nullptr);
  char *s = ydomCloneDOMString("text");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "text");
  ydomFreeDOMString(s);
  char *e = ydomCloneDOMString("");
  EXPECT_STREQ(e, "");
  ydomFreeDOMString(e);
}

}  // namespace
