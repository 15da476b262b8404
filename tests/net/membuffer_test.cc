// Growth arithmetic, stores, ownership transfer and span compares of the
// byte containers.
#include "genlib/net/membuffer.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "upnp.h"

namespace {

class MemBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { MemBufferInit(&m_); }
  void TearDown() override { MemBufferDestroy(&m_); }

  std::string Contents() const { return std::string(m_.buf, m_.length); }

  // The NUL behind the last byte is part of the contract of every store.
  void ExpectTerminated() const {
    ASSERT_NE(m_.buf, nullptr);
    EXPECT_EQ(m_.buf[m_.length], '\0');
    EXPECT_LE(m_.length, m_.capacity);
  }

  MemBuffer m_;
};

TEST_F(MemBufferTest, InitIsEmptyWithIncrementFive) {
  EXPECT_EQ(m_.buf, nullptr);
  EXPECT_EQ(m_.length, 0u);
  EXPECT_EQ(m_.capacity, 0u);
  EXPECT_EQ(m_.size_inc, 5u);
}

TEST_F(MemBufferTest, SmallAppendsGrowByIncrementFromCapacity) {
  // Five one-byte appends: one block of capacity 5; the sixth raises it to 10.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(MemBufferAppend(&m_, "x", 1), UPNP_E_SUCCESS);
    EXPECT_EQ(m_.capacity, 5u) << "after append " << i + 1;
  }
  ASSERT_EQ(MemBufferAppend(&m_, "y", 1), UPNP_E_SUCCESS);
  EXPECT_EQ(m_.capacity, 10u);
  EXPECT_EQ(Contents(), "xxxxxy");
  ExpectTerminated();
}

TEST_F(MemBufferTest, SetSizeArithmetic) {
  struct Case {
    size_t length, capacity, size_inc, new_length, want_capacity;
  };
  const Case cases[] = {
      {0, 0, 5, 1, 5},       // growth raised to size_inc
      {0, 0, 5, 12, 12},     // growth by the request when larger
      {3, 10, 5, 10, 10},    // fits: unchanged
      {4, 10, 5, 11, 17},    // old capacity + max(11 - 4, 5)
      {8, 10, 5, 9, 10},     // fits
      {10, 10, 30, 11, 40},  // large increment of the HTTP layer
      {20, 40, 5, 35, 40},   // growing within capacity: unchanged
      {20, 24, 5, 19, 24},   // shrink leaving exactly size_inc spare: unchanged
      {20, 25, 5, 19, 24},   // more than size_inc spare: new_length + size_inc
      {20, 40, 5, 0, 5},
  };
  for (const Case &c : cases) {
    MemBuffer b;
    MemBufferInit(&b);
    b.size_inc = c.size_inc;
    if (c.capacity != 0) {
      b.buf = static_cast<char *>(calloc(c.capacity + 1, 1));
      b.capacity = c.capacity;
      b.length = c.length;
    }
    ASSERT_EQ(MemBufferSetSize(&b, c.new_length), UPNP_E_SUCCESS);
    EXPECT_EQ(b.capacity, c.want_capacity) << "length " << c.length << " capacity " << c.capacity
                                           << " inc " << c.size_inc << " new " << c.new_length;
    EXPECT_EQ(b.length, c.length) << "SetSize never changes the length";
    MemBufferDestroy(&b);
  }
}

TEST_F(MemBufferTest, AssignAndAssignNull) {
  ASSERT_EQ(MemBufferAssignStr(&m_, "hello"), UPNP_E_SUCCESS);
  EXPECT_EQ(Contents(), "hello");
  ExpectTerminated();
  m_.size_inc = 30;
  ASSERT_EQ(MemBufferAssign(&m_, nullptr, 3), UPNP_E_SUCCESS);
  EXPECT_EQ(m_.buf, nullptr);
  EXPECT_EQ(m_.length, 0u);
  EXPECT_EQ(m_.capacity, 0u);
  EXPECT_EQ(m_.size_inc, 5u) << "destroy restores the default increment";
}

TEST_F(MemBufferTest, AssignEmptyKeepsStringReadable) {
  ASSERT_EQ(MemBufferAssignStr(&m_, "abc"), UPNP_E_SUCCESS);
  ASSERT_EQ(MemBufferAssign(&m_, "", 0), UPNP_E_SUCCESS);
  EXPECT_EQ(m_.length, 0u);
  ExpectTerminated();
}

TEST_F(MemBufferTest, InsertBoundsAndPositions) {
  ASSERT_EQ(MemBufferAssignStr(&m_, "ace"), UPNP_E_SUCCESS);
  EXPECT_EQ(MemBufferInsert(&m_, "x", 1, 4), UPNP_E_OUTOF_BOUNDS);
  EXPECT_EQ(Contents(), "ace");
  ASSERT_EQ(MemBufferInsert(&m_, "b", 1, 1), UPNP_E_SUCCESS);
  ASSERT_EQ(MemBufferInsert(&m_, "d", 1, 3), UPNP_E_SUCCESS);
  ASSERT_EQ(MemBufferInsert(&m_, "f", 1, 5), UPNP_E_SUCCESS);  // at length: append
  ASSERT_EQ(MemBufferInsert(&m_, ">", 1, 0), UPNP_E_SUCCESS);
  EXPECT_EQ(Contents(), ">abcdef");
  ExpectTerminated();
  // Null bytes or a zero count change nothing, even at a bad index on a
  // valid one.
  EXPECT_EQ(MemBufferInsert(&m_, nullptr, 4, 2), UPNP_E_SUCCESS);
  EXPECT_EQ(MemBufferInsert(&m_, "zz", 0, 2), UPNP_E_SUCCESS);
  EXPECT_EQ(Contents(), ">abcdef");
}

TEST_F(MemBufferTest, InsertFromOwnBytesSurvivesGrowth) {
  ASSERT_EQ(MemBufferAssignStr(&m_, "abcde"), UPNP_E_SUCCESS);
  ASSERT_EQ(m_.capacity, 5u);
  // The source lies inside the block, which must move to grow.
  ASSERT_EQ(MemBufferInsert(&m_, m_.buf + 1, 3, 2), UPNP_E_SUCCESS);
  EXPECT_EQ(Contents(), "abbcdcde");
  ASSERT_EQ(MemBufferAppend(&m_, m_.buf, m_.length), UPNP_E_SUCCESS);
  EXPECT_EQ(Contents(), "abbcdcdeabbcdcde");
  ExpectTerminated();
}

TEST_F(MemBufferTest, AssignFromOwnTail) {
  ASSERT_EQ(MemBufferAssignStr(&m_, std::string(100, 'a').append("tail").c_str()), UPNP_E_SUCCESS);
  // Shrinking to the assigned length would cut the block before the source.
  ASSERT_EQ(MemBufferAssign(&m_, m_.buf + 100, 4), UPNP_E_SUCCESS);
  EXPECT_EQ(Contents(), "tail");
  ExpectTerminated();
}

TEST_F(MemBufferTest, DeleteCases) {
  MemBufferDelete(&m_, 0, 3);  // empty: nothing
  EXPECT_EQ(m_.buf, nullptr);
  MemBufferDelete(nullptr, 0, 3);

  ASSERT_EQ(MemBufferAssignStr(&m_, "abcde"), UPNP_E_SUCCESS);
  MemBufferDelete(&m_, 3, 10);  // cut to the tail
  EXPECT_EQ(Contents(), "abc");
  ExpectTerminated();

  ASSERT_EQ(MemBufferAssignStr(&m_, "abcdefgh"), UPNP_E_SUCCESS);
  MemBufferDelete(&m_, 2, 3);
  EXPECT_EQ(Contents(), "abfgh");
  ExpectTerminated();
  MemBufferDelete(&m_, 9, 1);  // past the end: nothing
  EXPECT_EQ(Contents(), "abfgh");
}

TEST_F(MemBufferTest, DeleteShrinksOnlyPastIncrement) {
  ASSERT_EQ(MemBufferAssignStr(&m_, std::string(40, 'q').c_str()), UPNP_E_SUCCESS);
  ASSERT_EQ(m_.capacity, 40u);
  MemBufferDelete(&m_, 0, 5);  // 5 spare: kept
  EXPECT_EQ(m_.capacity, 40u);
  MemBufferDelete(&m_, 0, 10);  // 25 left, 15 spare: shrunk to 25 + 5
  EXPECT_EQ(m_.capacity, 30u);
  EXPECT_EQ(m_.length, 25u);
  ExpectTerminated();
}

TEST_F(MemBufferTest, DetachHandsOverAndAttachAdopts) {
  ASSERT_EQ(MemBufferAssignStr(&m_, "owned"), UPNP_E_SUCCESS);
  m_.size_inc = 50;
  char *block = MemBufferDetach(&m_);
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block, "owned");
  EXPECT_EQ(m_.buf, nullptr);
  EXPECT_EQ(m_.length, 0u);
  EXPECT_EQ(m_.capacity, 0u);
  EXPECT_EQ(m_.size_inc, 50u);

  MemBufferAttach(&m_, block, 5);
  EXPECT_EQ(m_.buf, block);
  EXPECT_EQ(m_.length, 5u);
  EXPECT_EQ(m_.capacity, 5u);
  EXPECT_EQ(m_.size_inc, 5u);
  ASSERT_EQ(MemBufferAppendStr(&m_, "!"), UPNP_E_SUCCESS);
  EXPECT_EQ(Contents(), "owned!");
  ExpectTerminated();
}

TEST_F(MemBufferTest, HugeGrowthFailsCleanly) {
  ASSERT_EQ(MemBufferAssignStr(&m_, "keep"), UPNP_E_SUCCESS);
  EXPECT_EQ(MemBufferAppend(&m_, "x", SIZE_MAX - 2), UPNP_E_OUTOF_MEMORY);
  EXPECT_EQ(MemBufferSetSize(&m_, SIZE_MAX), UPNP_E_OUTOF_MEMORY);
  EXPECT_EQ(Contents(), "keep");
  ExpectTerminated();
}

int Sign(int v) { return (v > 0) - (v < 0); }

TEST(MemSpanTest, Compares) {
  struct Case {
    const char *span;
    const char *s;
    int exact;
    int nocase;
  };
  const Case cases[] = {
      {"GE", "GET", -1, -1},  // a proper prefix sorts first
      {"GET", "GE", 1, 1},   {"GET", "GET", 0, 0}, {"get", "GET", 1, 0},   {"GET", "get", -1, 0},
      {"", "", 0, 0},        {"", "a", -1, -1},    {"abc", "abd", -1, -1}, {"ABD", "abc", -1, 1},
  };
  for (const Case &c : cases) {
    MemSpan span{c.span, strlen(c.span)};
    EXPECT_EQ(Sign(MemSpanCompare(&span, c.s)), c.exact) << c.span << " vs " << c.s;
    EXPECT_EQ(Sign(MemSpanCompareNoCase(&span, c.s)), c.nocase) << c.span << " vs " << c.s;
  }
  // Only the span's own bytes count, not what follows them in memory.
  const char *text = "GETX";
  MemSpan span{text, 3};
  EXPECT_EQ(MemSpanCompare(&span, "GET"), 0);
  EXPECT_EQ(MemSpanCompare(&span, "GETX"), -1);
  EXPECT_EQ(MemSpanCompare(&span, "GE"), 1);
}

TEST(DupBytesTest, CopiesAndTerminates) {
  const char src[] = {'a', '\0', 'b', 'c'};
  char *copy = DupBytes(src, 3);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(memcmp(copy, src, 3), 0);
  EXPECT_EQ(copy[3], '\0');
  free(copy);
  copy = DupBytes(nullptr, 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy[0], '\0');
  free(copy);
}

}  // namespace
