// ydom_interner.h - the string interner of one parse.
//
// Element names, prefixes and namespace URIs repeat throughout a document;
// each distinct one is stored once in the parse's region, so nodes share
// them and equal strings compare as equal pointers.  In front of every
// interned string sits an InternHdr, which the parser uses for the binding
// stack of a namespace prefix.
#ifndef KORVANE_YDOM_INTERNER_H
#define KORVANE_YDOM_INTERNER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ydom_alloc.h"

namespace ydom {

// Header in front of every interned string: the top of its binding stack
// when the string is used as a namespace prefix.
struct InternHdr {
  int32_t bindTop;
  uint32_t len;
};

inline InternHdr *HdrOf(const char *interned) {
  return reinterpret_cast<InternHdr *>(const_cast<char *>(interned) -
                                       sizeof(InternHdr));
}

// Open-addressing table of the strings interned in a region.
class Interner {
 public:
  explicit Interner(Region *r) : region_(r) { slots_.resize(64); }

  // The interned copy of n bytes of s; null when out of memory.
  const char *Intern(const char *s, size_t n) {
    uint64_t h = Hash(s, n);
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      Slot &slot = slots_[i];
      if (slot.str == nullptr) {
        auto *mem = static_cast<char *>(
            RegionAlloc(region_, sizeof(InternHdr) + n + 1));
        if (mem == nullptr) return nullptr;
        auto *hdr = reinterpret_cast<InternHdr *>(mem);
        hdr->bindTop = -1;
        hdr->len = static_cast<uint32_t>(n);
        char *str = mem + sizeof(InternHdr);
        std::memcpy(str, s, n);
        str[n] = '\0';
        slot.hash = h;
        slot.str = str;
        slot.len = n;
        if (++used_ * 2 > slots_.size()) Grow();
        return str;
      }
      if (slot.hash == h && slot.len == n && std::memcmp(slot.str, s, n) == 0)
        return slot.str;
    }
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    const char *str = nullptr;
    size_t len = 0;
  };

  static uint64_t Hash(const char *s, size_t n) {
    uint64_t h = 0xcbf29ce484222325ull ^ n;
    for (size_t i = 0; i < n; ++i) {
      h ^= static_cast<unsigned char>(s[i]);
      h *= 0x100000001b3ull;
    }
    return h ^ (h >> 29);
  }

  void Grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    size_t mask = slots_.size() - 1;
    for (const Slot &s : old) {
      if (s.str == nullptr) continue;
      size_t i = s.hash & mask;
      while (slots_[i].str != nullptr) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  Region *region_;
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

}  // namespace ydom

#endif  // KORVANE_YDOM_INTERNER_H
