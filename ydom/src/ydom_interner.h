// ydom_interner.h - the names of one parse, each stored once.
//
// Element and attribute names, prefixes and namespace URIs repeat
// throughout a document; each distinct one is a NameEntry in the
// document's arena, so nodes share the string and equal names are equal
// pointers.  The entry also carries what the parser keeps per name: the
// name split at its first ':', the top of its binding stack as a namespace
// prefix, the element that last had an attribute of this name (to refuse a
// second one), the value last stored under this name, so that a value
// repeated from one element to the next is stored once, and the names that
// followed it last time, so that the reader of a document that repeats its
// structure (records of the same shape) can recognise the next name by one
// comparison instead of a lookup.  The hash table
// lives in the parse's scratch arena and goes with it.
#ifndef KORVANE_YDOM_INTERNER_H
#define KORVANE_YDOM_INTERNER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "ydom_arena.h"

namespace ydom {

// memcmp(a, b, n) == 0 for the short strings of names and values, without
// a call; reads only the n bytes of each.
inline bool SameBytes(const char *a, const char *b, size_t n) {
  uint64_t x, y;
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) return false;
    }
    std::memcpy(&x, a + n - 8, 8);
    std::memcpy(&y, b + n - 8, 8);
    return x == y;
  }
  if (n >= 4) {
    uint32_t u, v, w, z;
    std::memcpy(&u, a, 4);
    std::memcpy(&v, b, 4);
    std::memcpy(&w, a + n - 4, 4);
    std::memcpy(&z, b + n - 4, 4);
    return u == v && w == z;
  }
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

struct NameEntry {
  const char *prefix;     // the part before the first ':' (interned), or null
  const char *local;      // the part after it, or the whole name (interned)
  const char *lastValue;  // value last stored under this name, or null
  // What followed this name last time, as a guess for the next time:
  NameEntry *firstChild;   // the first child element of an element
  NameEntry *nextSibling;  // the next sibling element of an element
  NameEntry *firstAttr;    // the first attribute of an element
  NameEntry *nextAttr;     // the attribute after this one
  uint32_t lastValueLen;
  uint32_t len;
  uint64_t attrStamp;  // element serial that last had this attribute
  int32_t bindTop;     // binding of this name as a prefix, or -1
  bool split;          // prefix and local are set
  char str[1];         // the name, NUL-terminated
};

inline NameEntry *EntryOf(const char *interned) {
  return reinterpret_cast<NameEntry *>(const_cast<char *>(interned) - offsetof(NameEntry, str));
}

class Interner {
 public:
  Interner(Arena *names, Arena *scratch) : names_(names), scratch_(scratch) { Resize(256); }

  // The entry of n bytes of s (throws std::bad_alloc).
  NameEntry *Intern(const char *s, size_t n) {
    uint32_t h = Hash(s, n);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot &slot = slots_[i];
      if (slot.entry == nullptr) return Add(&slot, h, s, n);
      if (slot.hash == h && slot.entry->len == n && SameBytes(slot.entry->str, s, n))
        return slot.entry;
    }
  }

  // Sets prefix and local of an entry.
  void Split(NameEntry *e) {
    if (e->split) return;
    const char *colon = e->str;  // names are short: no call for this
    while (*colon != ':' && *colon != '\0') ++colon;
    if (*colon == ':') {
      size_t plen = static_cast<size_t>(colon - e->str);
      e->prefix = Intern(e->str, plen)->str;
      e->local = Intern(colon + 1, e->len - plen - 1)->str;
    } else {
      e->prefix = nullptr;
      e->local = e->str;
    }
    e->split = true;
  }

 private:
  struct Slot {
    uint32_t hash;
    NameEntry *entry;
  };

  static uint64_t Load(const char *p, size_t n) {
    uint64_t v = 0;
    std::memcpy(&v, p, n);
    return v;
  }

  // Reads only the n bytes: the name may end the text.
  static uint32_t Hash(const char *s, size_t n) {
    uint64_t a, b;
    if (n >= 8) {
      a = Load(s, 8);
      b = Load(s + n - 8, 8);
      for (size_t i = 8; i + 8 < n; i += 8) a = (a ^ Load(s + i, 8)) * 0x9E3779B97F4A7C15ull;
    } else if (n >= 4) {
      a = Load(s, 4);
      b = Load(s + n - 4, 4);
    } else {
      a = n ? (static_cast<unsigned char>(s[0]) | static_cast<unsigned char>(s[n / 2]) << 8 |
               static_cast<unsigned char>(s[n - 1]) << 16)
            : 0;
      b = 0;
    }
    uint64_t h = (a ^ n) * 0x9E3779B97F4A7C15ull;
    h ^= (b + (h >> 29)) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<uint32_t>(h ^ (h >> 32));
  }

  NameEntry *Add(Slot *slot, uint32_t h, const char *s, size_t n) {
    if (n > UINT32_MAX - 64) throw std::bad_alloc();
    size_t bytes = (offsetof(NameEntry, str) + n + 1 + 7) & ~size_t{7};
    auto *e = static_cast<NameEntry *>(names_->Record(bytes));
    e->prefix = nullptr;
    e->local = nullptr;
    e->lastValue = nullptr;
    e->lastValueLen = 0;
    e->firstChild = e->nextSibling = e->firstAttr = e->nextAttr = nullptr;
    e->len = static_cast<uint32_t>(n);
    e->attrStamp = 0;
    e->bindTop = -1;
    e->split = false;
    char *str = e->str;
    std::memcpy(str, s, n);
    str[n] = '\0';
    slot->hash = h;
    slot->entry = e;
    if (++used_ * 4 > (mask_ + 1) * 3) Resize((mask_ + 1) * 2);
    return e;
  }

  void Resize(size_t size) {
    Slot *old = slots_;
    size_t oldSize = slots_ ? mask_ + 1 : 0;
    slots_ = static_cast<Slot *>(scratch_->Record(size * sizeof(Slot)));
    std::memset(static_cast<void *>(slots_), 0, size * sizeof(Slot));
    mask_ = size - 1;
    for (size_t i = 0; i < oldSize; ++i) {
      if (old[i].entry == nullptr) continue;
      size_t j = old[i].hash & mask_;
      while (slots_[j].entry != nullptr) j = (j + 1) & mask_;
      slots_[j] = old[i];
    }
  }

  Arena *names_;
  Arena *scratch_;
  Slot *slots_ = nullptr;
  size_t mask_ = 0;
  size_t used_ = 0;
};

}  // namespace ydom

#endif  // KORVANE_YDOM_INTERNER_H
