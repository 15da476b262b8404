// bench_memory.cc - heap of ydom, libxml2 and pugi per DOM node on the
// DIDL-Lite Browse result of the benchmark: held after the parse and at the
// peak during it.
//
// This program has a malloc family of its own that forwards to glibc and
// counts the bytes in use (the usable size of each block; aligned blocks
// with the size asked for) and their peak, for every library in the
// process.  It is a separate program so that the counting never slows the
// timed runs of bench_ydom.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_documents.h"
#include "ydom.h"

#if YDOM_BENCH_LIBXML2
#include <libxml/parser.h>
#include <libxml/tree.h>
#endif
#if YDOM_BENCH_PUGI
#include YDOM_BENCH_PUGI_HEADER
#endif

// Counting allocator: this program's malloc family forwards to glibc and
// keeps the bytes in use and their peak, for every library in the process.
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
void *__libc_memalign(size_t, size_t);
}

namespace {

size_t g_inUse = 0;
size_t g_peak = 0;

inline void Count(void *p) {
  if (p == nullptr) return;
  g_inUse += malloc_usable_size(p);
  if (g_inUse > g_peak) g_peak = g_inUse;
}
// Aligned blocks may carry alignment slack that is never touched; they
// count with the size asked for, remembered here.
struct Aligned {
  void *p;
  size_t n;
};
Aligned g_aligned[4096];
size_t g_alignedCount = 0;

inline void Uncount(void *p) {
  if (p == nullptr) return;
  for (size_t i = 0; i < g_alignedCount; ++i) {
    if (g_aligned[i].p == p) {
      g_inUse -= g_aligned[i].n;
      g_aligned[i] = g_aligned[--g_alignedCount];
      return;
    }
  }
  g_inUse -= malloc_usable_size(p);
}

void *AlignedAlloc(size_t align, size_t n) {
  void *p = __libc_memalign(align, n);
  if (p == nullptr) return nullptr;
  if (g_alignedCount < sizeof g_aligned / sizeof g_aligned[0]) {
    g_aligned[g_alignedCount++] = {p, n};
    g_inUse += n;
  } else {
    g_inUse += malloc_usable_size(p);
  }
  if (g_inUse > g_peak) g_peak = g_inUse;
  return p;
}

// Measures the peak of heap in use above its level at construction.
class HeapPeakScope {
 public:
  HeapPeakScope() : base_(g_inUse) { g_peak = g_inUse; }
  size_t Peak() const { return g_peak - base_; }

 private:
  size_t base_;
};

}  // namespace

extern "C" {
void *malloc(size_t n) {
  void *p = __libc_malloc(n);
  Count(p);
  return p;
}
void *calloc(size_t a, size_t b) {
  void *p = __libc_calloc(a, b);
  Count(p);
  return p;
}
void *realloc(void *old, size_t n) {
  Uncount(old);
  void *p = __libc_realloc(old, n);
  if (p != nullptr) {
    Count(p);
  } else if (n != 0) {
    Count(old);  // the old block stays
  }
  return p;
}
void free(void *p) {
  Uncount(p);
  __libc_free(p);
}
int posix_memalign(void **out, size_t align, size_t n) {
  void *p = AlignedAlloc(align, n);
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}
void *aligned_alloc(size_t align, size_t n) { return AlignedAlloc(align, n); }
void *memalign(size_t align, size_t n) { return AlignedAlloc(align, n); }
}

namespace {

size_t HeapInUse() { return g_inUse; }

// DOM nodes of a ydom tree: elements, attributes, text and CDATA.
size_t CountNodes(YDOM_Node *n) {
  size_t count = 0;
  std::vector<YDOM_Node *> stack{n};
  while (!stack.empty()) {
    YDOM_Node *cur = stack.back();
    stack.pop_back();
    for (; cur != nullptr; cur = cur->nextSibling) {
      if (cur->nodeType != YDOM_DOCUMENT_NODE) ++count;
      for (YDOM_Node *a = cur->firstAttribute; a; a = a->nextSibling) ++count;
      if (cur->firstChild) stack.push_back(cur->firstChild);
    }
  }
  return count;
}


const std::string &Didl() {
  static const std::string d = MakeDidlLite(kDidlItems);
  return d;
}

void PeakTable(size_t nodes) {
  const std::string &text = Didl();
  std::printf("\nPeak heap while parsing the DIDL-Lite document (bytes "
              "obtained from malloc, counted by this program):\n");
  std::printf("| %-8s | %12s | %14s |\n", "library", "peak bytes",
              "bytes per node");
  auto row = [&](const char *name, size_t peak) {
    std::printf("| %-8s | %12zu | %14.1f |\n", name, peak,
                static_cast<double>(peak) / static_cast<double>(nodes));
  };
  {
    HeapPeakScope scope;
    YDOM_Document *doc = nullptr;
    ydomParseBufferEx(text.c_str(), &doc);
    size_t peak = scope.Peak();
    ydomDocument_free(doc);
    row("ydom", peak);
  }
#if YDOM_BENCH_LIBXML2
  {
    HeapPeakScope scope;
    xmlDocPtr x = xmlReadMemory(text.data(), static_cast<int>(text.size()),
                                "bench.xml", nullptr, 0);
    size_t peak = scope.Peak();
    xmlFreeDoc(x);
    row("libxml2", peak);
  }
#endif
#if YDOM_BENCH_PUGI
  {
    HeapPeakScope scope;
    pugi::xml_document p;
    p.load_buffer(text.data(), text.size());
    row("pugi", scope.Peak());
  }
#endif
}

void MemoryTable() {
  const std::string &text = Didl();
  std::printf("\nHeap held after parsing the DIDL-Lite document:\n");
  std::printf("| %-8s | %12s | %10s | %14s |\n", "library", "heap bytes",
              "nodes", "bytes per node");
  size_t before = HeapInUse();
  YDOM_Document *doc = nullptr;
  ydomParseBufferEx(text.c_str(), &doc);
  size_t ydomHeap = HeapInUse() - before;
  size_t nodes = CountNodes(&doc->n);
  ydomDocument_free(doc);
  std::printf("| %-8s | %12zu | %10zu | %14.1f |\n", "ydom", ydomHeap, nodes,
              static_cast<double>(ydomHeap) / static_cast<double>(nodes));
#if YDOM_BENCH_LIBXML2
  before = HeapInUse();
  xmlDocPtr x = xmlReadMemory(text.data(), static_cast<int>(text.size()),
                              "bench.xml", nullptr, 0);
  size_t xHeap = HeapInUse() - before;
  xmlFreeDoc(x);
  std::printf("| %-8s | %12zu | %10zu | %14.1f |\n", "libxml2", xHeap, nodes,
              static_cast<double>(xHeap) / static_cast<double>(nodes));
#endif
#if YDOM_BENCH_PUGI
  {
    before = HeapInUse();
    pugi::xml_document p;
    p.load_buffer(text.data(), text.size());
    size_t pHeap = HeapInUse() - before;
    std::printf("| %-8s | %12zu | %10zu | %14.1f |\n", "pugi", pHeap,
                nodes, static_cast<double>(pHeap) / static_cast<double>(nodes));
  }
#endif
  std::printf("(nodes: elements, attributes, text and CDATA sections of the "
              "ydom tree; input %zu bytes)\n",
              text.size());
  PeakTable(nodes);
}

}  // namespace

int main() {
  Didl();
  MemoryTable();
  return 0;
}
