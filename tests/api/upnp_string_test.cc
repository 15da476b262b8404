// The exported counted string.
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "upnp.h"

namespace {

// Lets the smart pointer free each object through the library's own delete function, even when a
// failing ASSERT leaves the test early.
struct Deleter {
  void operator()(UpnpString *s) const { UpnpString_delete(s); }
};
using StringPtr = std::unique_ptr<UpnpString, Deleter>;

// Uses EXPECT instead of ASSERT because a fatal gtest assertion can only be used in a function
// returning void. After a failed check the pointer is returned all the same.
StringPtr Make(const char *text) {
  StringPtr s(UpnpString_new());
  EXPECT_NE(s, nullptr);
  EXPECT_EQ(UpnpString_set_String(s.get(), text), 1);
  return s;
}

// The length check and the text check work together: std::string stops at the first NUL, so both
// pass only when the counted length matches the terminated text. The null check must come before
// the std::string is built from the pointer.
void ExpectText(const UpnpString *s, const std::string &text) {
  EXPECT_EQ(UpnpString_get_Length(s), text.size());
  ASSERT_NE(UpnpString_get_String(s), nullptr);
  EXPECT_EQ(std::string(UpnpString_get_String(s)), text);
}

TEST(UpnpString, NewHoldsTheEmptyText) {
  StringPtr s(UpnpString_new());
  ASSERT_NE(s, nullptr);
  ExpectText(s.get(), "");
}

TEST(UpnpString, SetStringCopiesTheText) {
  char text[] = "hello";
  StringPtr s = Make(text);
  text[0] = 'j';
  ExpectText(s.get(), "hello");
  EXPECT_NE(UpnpString_get_String(s.get()), text);
  // Setting from the object's own text is safe.
  EXPECT_EQ(UpnpString_set_String(s.get(), UpnpString_get_String(s.get()) + 2), 1);
  ExpectText(s.get(), "llo");
}

TEST(UpnpString, SetStringN) {
  const struct {
    const char *text;
    // The count is an upper bound, not a promise about the text: with "ab" and 10 the copy has to
    // stop at the terminator and store two characters.
    size_t n;
    const char *stored;
  } cases[] = {{"abcdef", 3, "abc"}, {"ab", 10, "ab"}, {"abcdef", 0, ""}, {"abcdef", 6, "abcdef"}};
  for (const auto &c : cases) {
    // Starts from a non-empty value, so that the zero-count case proves the old text was replaced
    // by the empty one.
    StringPtr s = Make("old");
    EXPECT_EQ(UpnpString_set_StringN(s.get(), c.text, c.n), 1);
    ExpectText(s.get(), c.stored);
  }
}

TEST(UpnpString, SetLengthOnlyCuts) {
  StringPtr s = Make("abcdef");
  // A length beyond the current six characters must leave the text alone, neither padding nor
  // exposing bytes after the terminator.
  UpnpString_set_Length(s.get(), 10);
  ExpectText(s.get(), "abcdef");
  UpnpString_set_Length(s.get(), 6);
  ExpectText(s.get(), "abcdef");
  UpnpString_set_Length(s.get(), 2);
  ExpectText(s.get(), "ab");
  UpnpString_set_Length(s.get(), 0);
  ExpectText(s.get(), "");
}

TEST(UpnpString, ClearKeepsTheBuffer) {
  StringPtr s = Make("abc");
  const char *buffer = UpnpString_get_String(s.get());
  UpnpString_clear(s.get());
  ExpectText(s.get(), "");
  EXPECT_EQ(UpnpString_get_String(s.get()), buffer);
}

TEST(UpnpString, DupAndAssignCopy) {
  StringPtr a = Make("first");
  StringPtr b(UpnpString_dup(a.get()));
  ASSERT_NE(b, nullptr);
  ExpectText(b.get(), "first");
  // Different addresses show that the duplicate has a buffer of its own.
  EXPECT_NE(UpnpString_get_String(a.get()), UpnpString_get_String(b.get()));

  // The target starts with ten characters and receives five, so a leftover tail or a stale length
  // would show up.
  StringPtr c = Make("other text");
  UpnpString_assign(c.get(), a.get());
  ExpectText(c.get(), "first");
  EXPECT_NE(UpnpString_get_String(a.get()), UpnpString_get_String(c.get()));

  // Assigning an object to itself changes nothing (and frees nothing).
  const char *before = UpnpString_get_String(a.get());
  UpnpString_assign(a.get(), a.get());
  EXPECT_EQ(UpnpString_get_String(a.get()), before);
  ExpectText(a.get(), "first");

  // A duplicate of a cut string has the cut length.
  UpnpString_set_Length(a.get(), 3);
  StringPtr d(UpnpString_dup(a.get()));
  ExpectText(d.get(), "fir");
}

TEST(UpnpString, Comparisons) {
  const struct {
    const char *a;
    const char *b;
    int cmp;      // sign of UpnpString_cmp
    int casecmp;  // sign of UpnpString_casecmp
  } cases[] = {
      {"abc", "abc", 0, 0},       {"abc", "abd", -1, -1}, {"abd", "abc", 1, 1},
      {"ab", "abc", -1, -1},      {"abc", "ab", 1, 1},    {"ABC", "abc", -1, 0},
      {"uuid:X", "UUID:x", 1, 0}, {"", "", 0, 0},         {"a[", "A{", 1, -1},
  };
  // Only the sign of a comparison is checked, so each result is reduced to -1, 0 or 1 first. The
  // "a[" and "A{" row guards the case folding: '[' and '{' differ by the same bit as upper and
  // lower case letters, yet they are not letters and must stay different.
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const auto &c : cases) {
    StringPtr a = Make(c.a);
    StringPtr b = Make(c.b);
    EXPECT_EQ(sign(UpnpString_cmp(a.get(), b.get())), c.cmp) << c.a << " vs " << c.b;
    EXPECT_EQ(sign(UpnpString_casecmp(a.get(), b.get())), c.casecmp) << c.a << " vs " << c.b;
  }
}

TEST(UpnpString, NullObjectsAreHarmless) {
  UpnpString_delete(nullptr);
  EXPECT_EQ(UpnpString_dup(nullptr), nullptr);
  EXPECT_EQ(UpnpString_get_Length(nullptr), 0u);
  EXPECT_EQ(UpnpString_get_String(nullptr), nullptr);
  EXPECT_EQ(UpnpString_set_String(nullptr, "x"), 0);
  EXPECT_EQ(UpnpString_set_StringN(nullptr, "x", 1), 0);
  UpnpString_set_Length(nullptr, 0);
  UpnpString_clear(nullptr);
  StringPtr s = Make("keep");
  // A null text is refused with 0 and must leave the old value in place, which the "keep" check
  // below confirms.
  EXPECT_EQ(UpnpString_set_String(s.get(), nullptr), 0);
  EXPECT_EQ(UpnpString_set_StringN(s.get(), nullptr, 3), 0);
  ExpectText(s.get(), "keep");
  UpnpString_assign(s.get(), nullptr);
  UpnpString_assign(nullptr, s.get());
  ExpectText(s.get(), "keep");
  // Null has a fixed place in the order: equal to another null and before an existing object.
  EXPECT_EQ(UpnpString_cmp(nullptr, nullptr), 0);
  EXPECT_LT(UpnpString_cmp(nullptr, s.get()), 0);
  EXPECT_GT(UpnpString_casecmp(s.get(), nullptr), 0);
}

}  // namespace
