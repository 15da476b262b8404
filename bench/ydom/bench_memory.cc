// bench_memory.cc - memory of ydom, libxml2 and pugixml per DOM node: held
// by a parsed document, and at the peak during its parse.
//
// This program has a malloc family of its own that forwards to glibc and
// counts the bytes in use (the usable size of each block; aligned blocks
// with the size asked for) and their peak, for every library in the
// process; it also counts the anonymous memory mapped with mmap by the
// libraries (glibc's malloc maps its large blocks through an internal call,
// which is counted as malloc'd instead).  Besides these bytes obtained, the
// resident memory the parse added is read from /proc.  Every measure runs
// in a new process (this program again, with --one LIBRARY DOCUMENT), so
// each starts from the same fresh heap.  It is a program of its own so that
// the counting never slows the timed runs of bench_ydom.
#include <malloc.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

inline void Raise(size_t n) {
  g_inUse += n;
  if (g_inUse > g_peak) g_peak = g_inUse;
}

inline void Count(void *p) {
  if (p != nullptr) Raise(malloc_usable_size(p));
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
    Raise(n);
  } else {
    Raise(malloc_usable_size(p));
  }
  return p;
}

size_t PageRound(size_t n) {
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (n + page - 1) / page * page;
}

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
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void *aligned_alloc(size_t align, size_t n) { return AlignedAlloc(align, n); }
void *memalign(size_t align, size_t n) { return AlignedAlloc(align, n); }

// Anonymous mappings made by the libraries through the exported calls.
void *mmap(void *addr, size_t len, int prot, int flags, int fd, off_t off) {
  long r = syscall(SYS_mmap, addr, len, prot, flags, fd, off);
  if (r < 0 && r > -4096) {
    errno = static_cast<int>(-r);
    return MAP_FAILED;
  }
  if (flags & MAP_ANONYMOUS) Raise(PageRound(len));
  return reinterpret_cast<void *>(r);
}
int munmap(void *addr, size_t len) {
  long r = syscall(SYS_munmap, addr, len);
  if (r != 0) {
    errno = static_cast<int>(-r);
    return -1;
  }
  g_inUse -= PageRound(len);
  return 0;
}
}

namespace {

// Resident bytes of the process.
size_t Resident() {
  long pages = 0, resident = 0;
  std::FILE *f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The peak resident bytes of the process (VmHWM).
size_t PeakResident() {
  std::FILE *f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  size_t kb = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmHWM: %zu kB", &kb) == 1) break;
  }
  std::fclose(f);
  return kb * 1024;
}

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

const char *const kLibs[] = {"ydom", "libxml2", "pugixml"};
const char *const kDocs[] = {"compact", "didl", "device"};

std::string Document(const std::string &name) {
  if (name == "device") return MakeDeviceDescription();
  return name == "compact" ? MakeCompactDidl(kCompactDidlBytes) : MakeDidlLite(kDidlItems);
}

// A first small document of the library, kept, so that its code and its
// set-up are in place before the measure.
void WarmUp(const std::string &lib) {
  const char kSmall[] = "<w a='1'>x</w>";
  if (lib == "ydom") {
    ydomParseBuffer(kSmall);
#if YDOM_BENCH_LIBXML2
  } else if (lib == "libxml2") {
    xmlReadMemory(kSmall, sizeof kSmall - 1, "warm.xml", nullptr, 0);
#endif
#if YDOM_BENCH_PUGI
  } else if (lib == "pugixml") {
    static pugi::xml_document keep;
    keep.load_string(kSmall);
#endif
  }
}

// One measure in this process: prints "nodes held peak resident
// residentPeak bytes".
int One(const std::string &lib, const std::string &docName) {
  const std::string text = Document(docName);
  WarmUp(lib);
  size_t nodes = 0;  // counted on ydom's tree, after the measure
  size_t base = g_inUse;
  size_t residentBase = Resident();
  g_peak = g_inUse;
  size_t held = 0, peak = 0, resident = 0, residentPeak = 0;
  if (lib == "ydom") {
    YDOM_Document *doc = nullptr;
    if (ydomParseBufferEx(text.c_str(), &doc) != YDOM_SUCCESS) return 1;
    held = g_inUse - base;
    peak = g_peak - base;
    resident = Resident() - residentBase;
    residentPeak = PeakResident() - residentBase;
    nodes = CountNodes(&doc->n);
    ydomDocument_free(doc);
#if YDOM_BENCH_LIBXML2
  } else if (lib == "libxml2") {
    xmlDocPtr x =
        xmlReadMemory(text.data(), static_cast<int>(text.size()), "bench.xml", nullptr, 0);
    if (x == nullptr) return 1;
    held = g_inUse - base;
    peak = g_peak - base;
    resident = Resident() - residentBase;
    residentPeak = PeakResident() - residentBase;
    xmlFreeDoc(x);
#endif
#if YDOM_BENCH_PUGI
  } else if (lib == "pugixml") {
    pugi::xml_document p;
    if (!p.load_buffer(text.data(), text.size())) return 1;
    held = g_inUse - base;
    peak = g_peak - base;
    resident = Resident() - residentBase;
    residentPeak = PeakResident() - residentBase;
#endif
  } else {
    return 2;
  }
  std::printf("%zu %zu %zu %zu %zu %zu\n", nodes, held, peak, resident, residentPeak, text.size());
  return 0;
}

struct Figures {
  bool ok = false;
  size_t nodes = 0, held = 0, peak = 0, resident = 0, residentPeak = 0, bytes = 0;
};

Figures RunOne(const char *lib, const char *doc) {
  Figures f;
  int fds[2];
  if (pipe(fds) != 0) return f;
  pid_t pid = fork();
  if (pid < 0) return f;
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execl("/proc/self/exe", "bench_ydom_memory", "--one", lib, doc, static_cast<char *>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char buf[256] = {};
  size_t got = 0;
  for (;;) {
    ssize_t n = read(fds[0], buf + got, sizeof buf - 1 - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return f;
  f.ok = std::sscanf(buf, "%zu %zu %zu %zu %zu %zu", &f.nodes, &f.held, &f.peak, &f.resident,
                     &f.residentPeak, &f.bytes) == 6;
  return f;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && std::strcmp(argv[1], "--one") == 0) return One(argv[2], argv[3]);
  std::printf(
      "Memory per DOM node (nodes: the elements, attributes, text and "
      "CDATA sections of the ydom tree; each measure in a new "
      "process):\n");
  std::printf(
      "  held: bytes obtained from malloc (usable sizes) and mmap "
      "after the parse; peak: their peak during the parse;\n"
      "  resident: resident memory the parse added, after it and at "
      "its peak (whole pages: coarse for a small document)\n");
  std::printf("| %-8s | %-28s | %8s | %11s | %9s | %9s | %9s | %9s |\n", "library", "document",
              "nodes", "held bytes", "held/node", "peak/node", "res/node", "respk/node");
  std::printf(
      "|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(10, '-').c_str(), std::string(30, '-').c_str(),
      std::string(10, '-').c_str(), std::string(13, '-').c_str(), std::string(11, '-').c_str(),
      std::string(11, '-').c_str(), std::string(11, '-').c_str(), std::string(11, '-').c_str());
  std::vector<std::string> goals;
  for (const char *doc : kDocs) {
    Figures ydom = RunOne("ydom", doc);
    if (!ydom.ok) {
      std::fprintf(stderr, "ydom failed on %s\n", doc);
      return 1;
    }
    char docName[64];
    if (std::strcmp(doc, "device") == 0) {
      std::snprintf(docName, sizeof docName, "device description %.1f KB", ydom.bytes / 1e3);
    } else {
      std::snprintf(docName, sizeof docName, "%s DIDL-Lite %.1f MB",
                    std::strcmp(doc, "compact") == 0 ? "compact" : "10 MB", ydom.bytes / 1e6);
    }
    for (const char *lib : kLibs) {
      Figures f = std::strcmp(lib, "ydom") == 0 ? ydom : RunOne(lib, doc);
      if (!f.ok) {
        std::printf("| %-8s | %-28s | %8s | %11s | %9s | %9s | %9s | %9s |\n", lib, docName, "-",
                    "-", "-", "-", "-", "skipped");
        continue;
      }
      double n = static_cast<double>(ydom.nodes);
      if (f.nodes == 0) f.nodes = ydom.nodes;
      std::printf(
          "| %-8s | %-28s | %8zu | %11zu | %9.1f | %9.1f | %9.1f | "
          "%9.1f |\n",
          lib, docName, ydom.nodes, f.held, f.held / n, f.peak / n, f.resident / n,
          f.residentPeak / n);
    }
    if (std::strcmp(doc, "device") == 0) continue;  // the goal is for large ones
    char g[160];
    double perNode = ydom.held / static_cast<double>(ydom.nodes);
    std::snprintf(g, sizeof g, "| ydom held per node, %-28s | %6.1f | <= 110 | %-7s |", docName,
                  perNode, perNode <= 110 ? "met" : "NOT met");
    goals.push_back(g);
  }
  std::printf("\nGoal:\n");
  for (const std::string &g : goals) std::printf("%s\n", g.c_str());
  return 0;
}
