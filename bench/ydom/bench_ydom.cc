// bench_ydom.cc - ydom against libxml2 and pugixml on the same bytes, in one
// run, with a table of ratios at the end (peer time / ydom time: above 1
// means ydom is faster).
//
// Parse+free is ydomParseBufferEx + ydomDocument_free, xmlReadMemory +
// xmlFreeDoc, and pugi::xml_document::load_buffer + its destruction.  Print
// is ydomPrintDocument, xmlDocDumpMemory and pugi's save to a string.
//
// The compact DIDL-Lite document (see bench_documents.h) is measured three
// ways, because a DOM lives in the heap of an application that runs other
// code too:
//   warm         repeated parses of one library alone in a process that
//                has parsed before;
//   cold         the first parse of a fresh process;
//   interleaved  each parse follows a libxml2 parse+free of the same
//                document, so it meets the heap libxml2 left behind.
// Every sample is taken in a new process (this program again, with --child
// LIBRARY MEASURE), so no library meets the heap another one left, except
// where that is the measure.  The measures run in rounds that alternate
// the libraries, and the tables give medians.  Pin the process to one CPU
// (run.sh uses taskset) for steady figures.
//
// Usage: bench_ydom [--rounds N] [--quick]
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

namespace {

double NowUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

long MinorFaults() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_minflt;
}

// --- the libraries ------------------------------------------------------------

// pugixml-kept is pugixml in a process whose malloc keeps freed memory
// (no trimming, large blocks from the heap): what pugixml does when the heap
// is in its favour, next to what it does with glibc's defaults.
enum Lib { kYdom, kLibxml2, kPugi, kPugiKept, kLibCount };
const char *const kLibNames[kLibCount] = {"ydom", "libxml2", "pugixml", "pugixml-kept"};

bool Available(Lib lib) {
  switch (lib) {
    case kYdom:
      return true;
#if YDOM_BENCH_LIBXML2
    case kLibxml2:
      return true;
#endif
#if YDOM_BENCH_PUGI
    case kPugi:
    case kPugiKept:
      return true;
#endif
    default:
      return false;
  }
}

// One parse and free of text; false when the library refused the text.
bool ParseFree(Lib lib, const std::string &text) {
  switch (lib) {
    case kYdom: {
      YDOM_Document *doc = nullptr;
      if (ydomParseBufferEx(text.c_str(), &doc) != YDOM_SUCCESS) return false;
      ydomDocument_free(doc);
      return true;
    }
#if YDOM_BENCH_LIBXML2
    case kLibxml2: {
      xmlDocPtr doc =
          xmlReadMemory(text.data(), static_cast<int>(text.size()), "bench.xml", nullptr, 0);
      if (doc == nullptr) return false;
      xmlFreeDoc(doc);
      return true;
    }
#endif
#if YDOM_BENCH_PUGI
    case kPugi:
    case kPugiKept: {
      pugi::xml_document doc;
      return static_cast<bool>(doc.load_buffer(text.data(), text.size()));
    }
#endif
    default:
      return false;
  }
}

#if YDOM_BENCH_PUGI
struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void *data, size_t size) override {
    out.append(static_cast<const char *>(data), size);
  }
};
#endif

// A parsed document of each library, for the print measures.
struct Parsed {
  YDOM_Document *ydom = nullptr;
#if YDOM_BENCH_LIBXML2
  xmlDocPtr libxml2 = nullptr;
#endif
#if YDOM_BENCH_PUGI
  pugi::xml_document pugi;
#endif
  explicit Parsed(const std::string &text) {
    ydomParseBufferEx(text.c_str(), &ydom);
#if YDOM_BENCH_LIBXML2
    libxml2 = xmlReadMemory(text.data(), static_cast<int>(text.size()), "bench.xml", nullptr, 0);
#endif
#if YDOM_BENCH_PUGI
    pugi.load_buffer(text.data(), text.size());
#endif
  }
  ~Parsed() {
    ydomDocument_free(ydom);
#if YDOM_BENCH_LIBXML2
    xmlFreeDoc(libxml2);
#endif
  }
};

// One print of the document to a text that is then freed; its length.
size_t Print(Lib lib, Parsed &p) {
  switch (lib) {
    case kYdom: {
      char *s = ydomPrintDocument(&p.ydom->n);
      size_t n = s ? std::strlen(s) : 0;
      ydomFreeDOMString(s);
      return n;
    }
#if YDOM_BENCH_LIBXML2
    case kLibxml2: {
      xmlChar *mem = nullptr;
      int size = 0;
      xmlDocDumpMemory(p.libxml2, &mem, &size);
      xmlFree(mem);
      return static_cast<size_t>(size);
    }
#endif
#if YDOM_BENCH_PUGI
    case kPugi:
    case kPugiKept: {
      StringWriter w;
      p.pugi.save(w, "", pugi::format_raw);
      return w.out.size();
    }
#endif
    default:
      return 0;
  }
}

// --- samples ------------------------------------------------------------------

struct Samples {
  std::vector<double> us;
  std::vector<long> faults;
  void Add(double t, long f) {
    us.push_back(t);
    faults.push_back(f);
  }
  bool Empty() const { return us.empty(); }
  double MedianUs() const { return Median(us); }
  double MedianFaults() const {
    std::vector<double> f(faults.begin(), faults.end());
    return Median(f);
  }
  static double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
};

// Times `batch` calls of op as one sample (per call).
template <typename Op>
void TimeOne(Samples *s, int batch, Op op) {
  long f0 = MinorFaults();
  double t0 = NowUs();
  for (int i = 0; i < batch; ++i) op();
  double t1 = NowUs();
  long f1 = MinorFaults();
  s->Add((t1 - t0) / batch, (f1 - f0) / batch);
}

// --- the measures, each sample in a child process ---------------------------------

enum Measure {
  kWarmCompact,  // the compact DIDL-Lite, after one parse of the process
  kCold,         // the compact DIDL-Lite, the first parse of the process
  kInterleaved,  // the compact DIDL-Lite, each parse after libxml2's
  kWarmDevice,   // the device description, in batches
  kWarmDidl,     // the 10 MB DIDL-Lite
  kPrintDidl,    // printing the 10 MB DIDL-Lite
  kMeasureCount
};
const char *const kMeasureNames[kMeasureCount] = {"warm-compact", "cold",      "interleaved",
                                                  "warm-device",  "warm-didl", "print-didl"};

// Samples per child and calls per sample of each measure.
const int kSamplesPerChild[kMeasureCount] = {4, 1, 4, 10, 3, 3};
const int kBatch[kMeasureCount] = {1, 1, 1, 300, 1, 1};

std::string Document(Measure m) {
  switch (m) {
    case kWarmDevice:
      return MakeDeviceDescription();
    case kWarmDidl:
    case kPrintDidl:
      return MakeDidlLite(kDidlItems);
    default:
      return MakeCompactDidl(kCompactDidlBytes);
  }
}

void Emit(Lib lib, const Samples &s) {
  for (size_t i = 0; i < s.us.size(); ++i)
    std::printf("%s %.3f %ld\n", kLibNames[lib], s.us[i], s.faults[i]);
}

// The child: the document is made in one allocation of its final size, so
// that the heap is as the process left it; then the samples of one measure
// of one library are printed, a line "library microseconds faults" each.
int Child(const char *libName, const char *measureName) {
  int lib = -1, m = -1;
  for (int l = 0; l < kLibCount; ++l)
    if (std::strcmp(libName, kLibNames[l]) == 0) lib = l;
  for (int i = 0; i < kMeasureCount; ++i)
    if (std::strcmp(measureName, kMeasureNames[i]) == 0) m = i;
  if (lib < 0 || m < 0 || !Available(static_cast<Lib>(lib))) return 2;
  Lib l = static_cast<Lib>(lib);
  Measure measure = static_cast<Measure>(m);
  if (l == kPugiKept) {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
  }
  const std::string text = Document(measure);
  int n = kSamplesPerChild[m];
  int batch = kBatch[m];
  bool ok = true;
  Samples mine, peer;
  switch (measure) {
    case kCold:
      TimeOne(&mine, 1, [&] { ok = ParseFree(l, text); });
      break;
    case kInterleaved:
      ok = ParseFree(l, text);
      for (int i = 0; i < n && ok; ++i) {
        TimeOne(&peer, 1, [&] { ok = ParseFree(kLibxml2, text); });
        TimeOne(&mine, 1, [&] { ok = ParseFree(l, text) && ok; });
      }
      break;
    case kPrintDidl: {
      Parsed p(text);
      Print(l, p);
      for (int i = 0; i < n; ++i) TimeOne(&mine, 1, [&] { Print(l, p); });
      break;
    }
    default:
      for (int i = 0; i < batch && ok; ++i) ok = ParseFree(l, text);
      for (int i = 0; i < n && ok; ++i)
        TimeOne(&mine, batch, [&] { ok = ParseFree(l, text) && ok; });
      break;
  }
  if (!ok) return 1;
  Emit(l, mine);
  Emit(kLibxml2, peer);
  return 0;
}

// Runs one child and adds its samples to out.
bool RunChild(Lib lib, Measure m, Samples out[kLibCount]) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execl("/proc/self/exe", "bench_ydom", "--child", kLibNames[lib], kMeasureNames[m],
          static_cast<char *>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    char name[32];
    double us = 0;
    long faults = 0;
    if (std::sscanf(line.c_str(), "%31s %lf %ld", name, &us, &faults) != 3) continue;
    for (int l = 0; l < kLibCount; ++l)
      if (std::strcmp(name, kLibNames[l]) == 0) out[l].Add(us, faults);
  }
  return true;
}

// Rounds that alternate the libraries; the interleaved measure runs for
// ydom and pugixml (libxml2 itself is what runs between).
void RunMeasure(Measure m, int rounds, Samples out[kLibCount]) {
  for (int r = 0; r < rounds; ++r) {
    for (int l = 0; l < kLibCount; ++l) {
      Lib lib = static_cast<Lib>(l);
      if (!Available(lib)) continue;
      if (m == kInterleaved && (lib == kLibxml2 || lib == kPugiKept || !Available(kLibxml2)))
        continue;
      if (!RunChild(lib, m, out)) {
        std::fprintf(stderr, "%s: %s failed\n", kMeasureNames[m], kLibNames[lib]);
        std::exit(1);
      }
    }
  }
}

// --- the tables -----------------------------------------------------------------

std::string Time(double us) {
  char b[32];
  if (us >= 1000) {
    std::snprintf(b, sizeof b, "%.2f ms", us / 1000);
  } else {
    std::snprintf(b, sizeof b, "%.1f us", us);
  }
  return b;
}

struct Row {
  std::string what;
  double us[kLibCount] = {};
  double faults[kLibCount] = {};
  bool have[kLibCount] = {};
};

Row MakeRow(const std::string &what, const Samples s[kLibCount]) {
  Row r;
  r.what = what;
  for (int l = 0; l < kLibCount; ++l) {
    if (s[l].Empty()) continue;
    r.have[l] = true;
    r.us[l] = s[l].MedianUs();
    r.faults[l] = s[l].MedianFaults();
  }
  return r;
}

std::string Ratio(const Row &r, Lib peer) {
  if (!r.have[kYdom] || !r.have[peer] || r.us[kYdom] <= 0) return "-";
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", r.us[peer] / r.us[kYdom]);
  return b;
}

void PrintTable(const std::vector<Row> &rows) {
  std::printf("| %-40s | %9s | %9s | %9s | %9s | %7s | %7s | %7s | %-24s |\n", "measure (median)",
              "ydom", "libxml2", "pugixml", "pugi-kept", "xml2/y", "pugi/y", "kept/y",
              "page faults y/x/p/k");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(42, '-').c_str(),
              std::string(11, '-').c_str(), std::string(11, '-').c_str(),
              std::string(11, '-').c_str(), std::string(11, '-').c_str(),
              std::string(9, '-').c_str(), std::string(9, '-').c_str(), std::string(9, '-').c_str(),
              std::string(26, '-').c_str());
  for (const Row &r : rows) {
    std::string t[kLibCount];
    char f[64] = "";
    for (int l = 0; l < kLibCount; ++l) t[l] = r.have[l] ? Time(r.us[l]) : "-";
    std::snprintf(f, sizeof f, "%.0f / %.0f / %.0f / %.0f", r.faults[kYdom], r.faults[kLibxml2],
                  r.faults[kPugi], r.faults[kPugiKept]);
    std::printf("| %-40s | %9s | %9s | %9s | %9s | %7s | %7s | %7s | %-24s |\n", r.what.c_str(),
                t[kYdom].c_str(), t[kLibxml2].c_str(), t[kPugi].c_str(), t[kPugiKept].c_str(),
                Ratio(r, kLibxml2).c_str(), Ratio(r, kPugi).c_str(), Ratio(r, kPugiKept).c_str(),
                f);
  }
}

void PrintGoal(const char *what, const Row &r, Lib peer, double goal) {
  std::string ratio = Ratio(r, peer);
  const char *verdict = "-";
  if (ratio != "-") verdict = r.us[peer] / r.us[kYdom] >= goal ? "met" : "NOT met";
  std::printf("| %-58s | %6s | >= %4.2f | %-7s |\n", what, ratio.c_str(), goal, verdict);
}

}  // namespace

int main(int argc, char **argv) {
  int rounds = 7;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--child") == 0 && i + 2 < argc)
      return Child(argv[i + 1], argv[i + 2]);
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--quick") == 0) {
      rounds = 2;
    } else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--quick]\n", argv[0]);
      return 2;
    }
  }
  cpu_set_t cpus;
  int pinned = -1;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) == 1) {
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &cpus)) pinned = c;
  }
  double load[3] = {};
  if (getloadavg(load, 3) < 0) load[0] = load[1] = load[2] = -1;
  std::printf("machine: %ld cores, load %.2f %.2f %.2f, ", sysconf(_SC_NPROCESSORS_ONLN), load[0],
              load[1], load[2]);
  if (pinned >= 0) {
    std::printf("pinned to CPU %d", pinned);
  } else {
    std::printf("not pinned");
  }
  std::printf("; %d rounds, every sample in a new process\n", rounds);
  std::printf(
      "inputs: compact DIDL-Lite %zu bytes, device description %zu "
      "bytes, DIDL-Lite %zu bytes (%d items)\n",
      Document(kCold).size(), Document(kWarmDevice).size(), Document(kWarmDidl).size(), kDidlItems);
  for (int l = 0; l < kLibCount; ++l) {
    if (!Available(static_cast<Lib>(l))) std::printf("%s: not built in, skipped\n", kLibNames[l]);
  }
  std::fflush(stdout);

  Samples samples[kMeasureCount][kLibCount];
  for (int m = 0; m < kMeasureCount; ++m) {
    int r = m == kCold ? rounds * 2 : rounds;
    RunMeasure(static_cast<Measure>(m), r, samples[m]);
  }
  const char *const what[kMeasureCount] = {"parse+free compact DIDL, warm",
                                           "parse+free compact DIDL, cold",
                                           "parse+free compact DIDL, after libxml2's",
                                           "parse+free device description",
                                           "parse+free DIDL-Lite 10 MB, warm",
                                           "print DIDL-Lite 10 MB"};
  std::vector<Row> rows;
  for (int m = 0; m < kMeasureCount; ++m) rows.push_back(MakeRow(what[m], samples[m]));

  std::printf(
      "\nTimes per operation, medians; ratio = peer time / ydom time "
      "(above 1: ydom is faster); page faults per operation\n");
  PrintTable(rows);
  std::printf("\nGoals (ratios of this run):\n");
  std::printf("| %-58s | %6s | %7s | %-7s |\n", "goal", "ratio", "goal", "verdict");
  std::printf("|%s|%s|%s|%s|\n", std::string(60, '-').c_str(), std::string(8, '-').c_str(),
              std::string(9, '-').c_str(), std::string(9, '-').c_str());
  PrintGoal("parse+free compact DIDL vs libxml2, warm", rows[kWarmCompact], kLibxml2, 1.5);
  PrintGoal("parse+free compact DIDL vs libxml2, cold", rows[kCold], kLibxml2, 1.5);
  PrintGoal("parse+free compact DIDL vs libxml2, interleaved", rows[kInterleaved], kLibxml2, 1.5);
  PrintGoal("parse+free compact DIDL vs pugixml, warm", rows[kWarmCompact], kPugi, 0.5);
  PrintGoal("parse+free compact DIDL vs pugixml-kept, warm", rows[kWarmCompact], kPugiKept, 0.5);
  PrintGoal("parse+free DIDL-Lite 10 MB vs pugixml, warm", rows[kWarmDidl], kPugi, 0.5);
  PrintGoal("parse+free DIDL-Lite 10 MB vs pugixml-kept, warm", rows[kWarmDidl], kPugiKept, 0.5);
  PrintGoal("parse+free device description vs pugixml", rows[kWarmDevice], kPugi, 0.5);
  return 0;
}
