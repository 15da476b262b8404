// upnp_string.cc - the exported counted string object.
#include "api/upnp_string.h"

#include <cstdlib>
#include <cstring>

namespace {

// malloc'ed copy of the first n bytes of text with a NUL at n; null when
// memory runs out.
char *CopyText(const char *text, size_t n) {
  // The extra byte holds the NUL, so n = 0 still asks for one byte and an empty text gets a real
  // block instead of a null pointer.
  char *copy = static_cast<char *>(std::malloc(n + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

// Replaces the text of s with the first n bytes of text.  1, or 0 with s
// unchanged when memory runs out.
int Store(UpnpString *s, const char *text, size_t n) {
  // The copy is complete before the old block is freed, so text may point into s->string itself,
  // as when a string is set to its own tail.
  char *copy = CopyText(text, n);
  if (copy == nullptr) return 0;
  std::free(s->string);
  s->string = copy;
  s->length = n;
  return 1;
}

// Folds only A to Z, whatever the locale: 'Q' becomes 'q', while digits and bytes above 127 pass
// through unchanged.
unsigned char LowerAscii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Orders a null object before any text; 2 when both are valid.
int CompareNulls(const UpnpString *a, const UpnpString *b) {
  // Both null gives 0 - 0 = 0, only a null gives 0 - 1 = -1, only b null gives 1 - 0 = 1, so 2
  // stays free as the marker.
  if (a == nullptr || b == nullptr) return (a == nullptr ? 0 : 1) - (b == nullptr ? 0 : 1);
  return 2;
}

}  // namespace

extern "C" {

UpnpString *UpnpString_new(void) {
  UpnpString *s = static_cast<UpnpString *>(std::malloc(sizeof(UpnpString)));
  if (s == nullptr) return nullptr;
  s->string = CopyText("", 0);
  // A record without text would break the invariant of the type, so it is released instead of
  // returned.
  if (s->string == nullptr) {
    std::free(s);
    return nullptr;
  }
  s->length = 0;
  return s;
}

void UpnpString_delete(UpnpString *s) {
  if (s == nullptr) return;
  std::free(s->string);
  std::free(s);
}

UpnpString *UpnpString_dup(const UpnpString *s) {
  if (s == nullptr) return nullptr;
  UpnpString *copy = static_cast<UpnpString *>(std::malloc(sizeof(UpnpString)));
  if (copy == nullptr) return nullptr;
  copy->string = CopyText(s->string, s->length);
  if (copy->string == nullptr) {
    std::free(copy);
    return nullptr;
  }
  copy->length = s->length;
  return copy;
}

void UpnpString_assign(UpnpString *dest, const UpnpString *src) {
  // Assigning an object to itself would only reallocate the same text. The result of Store is
  // dropped: dest keeps its old text when memory runs out.
  if (dest == nullptr || src == nullptr || dest == src) return;
  Store(dest, src->string, src->length);
}

size_t UpnpString_get_Length(const UpnpString *s) { return s == nullptr ? 0 : s->length; }

int UpnpString_set_Length(UpnpString *s, size_t n) {
  if (s == nullptr) return 0;
  // Only shortens, in place: "abcdef" with n = 3 becomes "abc", while n = 10 changes nothing and
  // still returns 1.
  if (s->length > n) {
    s->length = n;
    s->string[n] = '\0';
  }
  return 1;
}

const char *UpnpString_get_String(const UpnpString *s) {
  // The pointer still belongs to s and dangles once a setter replaces the text or s is deleted.
  return s == nullptr ? nullptr : s->string;
}

int UpnpString_set_String(UpnpString *s, const char *text) {
  if (s == nullptr || text == nullptr) return 0;
  return Store(s, text, std::strlen(text));
}

int UpnpString_set_StringN(UpnpString *s, const char *text, size_t n) {
  if (s == nullptr || text == nullptr) return 0;
  // strnlen reads at most n bytes, so text needs no NUL within them: "abcdef" with n = 3 stores
  // "abc", with n = 10 all six characters.
  return Store(s, text, strnlen(text, n));
}

void UpnpString_clear(UpnpString *s) {
  if (s == nullptr) return;
  // The block is kept and merely cut to empty, so clearing cannot fail.
  s->length = 0;
  s->string[0] = '\0';
}

int UpnpString_cmp(const UpnpString *a, const UpnpString *b) {
  const int nulls = CompareNulls(a, b);
  if (nulls != 2) return nulls;
  return std::strcmp(a->string, b->string);
}

int UpnpString_casecmp(const UpnpString *a, const UpnpString *b) {
  const int nulls = CompareNulls(a, b);
  if (nulls != 2) return nulls;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(a->string);
  const unsigned char *q = reinterpret_cast<const unsigned char *>(b->string);
  // Testing *p is enough: if b ends first, its NUL differs from *p and stops the loop. "AB"
  // against "abc" stops at the end of a and returns 0 - 99 = -99.
  while (*p != '\0' && LowerAscii(*p) == LowerAscii(*q)) {
    ++p;
    ++q;
  }
  return static_cast<int>(LowerAscii(*p)) - static_cast<int>(LowerAscii(*q));
}

}  // extern "C"
