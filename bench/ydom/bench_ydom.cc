// bench_ydom.cc - ydom against libxml2 and pugixml, on the same bytes in
// one run.
//
// Parse: ydomParseBufferEx + ydomDocument_free, xmlReadMemory + xmlFreeDoc,
// pugi::xml_document::load_buffer + reset.  Print: ydomPrintDocument,
// xmlDocDumpMemory, pugi save to a string.  After the runs a table gives
// each peer's time relative to ydom and the heap each library holds per DOM
// node after parsing (glibc mallinfo2: bytes in use, mmap'ed chunks
// included).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_documents.h"
#include "ydom.h"

#if YDOM_BENCH_LIBXML2
#include <libxml/parser.h>
#include <libxml/tree.h>
#endif
#if YDOM_BENCH_PUGIXML
#include <pugixml.hpp>
#endif

namespace {

const std::string &Device() {
  static const std::string d = MakeDeviceDescription();
  return d;
}

const std::string &Didl() {
  static const std::string d = MakeDidlLite(20000);
  return d;
}

const std::string &Input(int which) { return which == 0 ? Device() : Didl(); }

const char *InputName(int which) {
  return which == 0 ? "device description" : "DIDL-Lite 20k items";
}

size_t HeapInUse() {
  struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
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

void BM_ParseYdom(benchmark::State &state) {
  const std::string &text = Input(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    YDOM_Document *doc = nullptr;
    if (ydomParseBufferEx(text.c_str(), &doc) != YDOM_SUCCESS) {
      state.SkipWithError("ydom parse failed");
      break;
    }
    benchmark::DoNotOptimize(doc);
    ydomDocument_free(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.SetLabel(InputName(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_ParseYdom)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_PrintYdom(benchmark::State &state) {
  YDOM_Document *doc = nullptr;
  if (ydomParseBufferEx(Didl().c_str(), &doc) != YDOM_SUCCESS) {
    state.SkipWithError("ydom parse failed");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    char *s = ydomPrintDocument(&doc->n);
    bytes = std::strlen(s);
    benchmark::DoNotOptimize(s);
    ydomFreeDOMString(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  ydomDocument_free(doc);
}
BENCHMARK(BM_PrintYdom)->Unit(benchmark::kMicrosecond);

#if YDOM_BENCH_LIBXML2
void BM_ParseLibxml2(benchmark::State &state) {
  const std::string &text = Input(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()),
                                  "bench.xml", nullptr, 0);
    if (doc == nullptr) {
      state.SkipWithError("libxml2 parse failed");
      break;
    }
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.SetLabel(InputName(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_ParseLibxml2)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_PrintLibxml2(benchmark::State &state) {
  xmlDocPtr doc = xmlReadMemory(Didl().data(), static_cast<int>(Didl().size()),
                                "bench.xml", nullptr, 0);
  int size = 0;
  for (auto _ : state) {
    xmlChar *mem = nullptr;
    xmlDocDumpMemory(doc, &mem, &size);
    benchmark::DoNotOptimize(mem);
    xmlFree(mem);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
  xmlFreeDoc(doc);
}
BENCHMARK(BM_PrintLibxml2)->Unit(benchmark::kMicrosecond);
#endif

#if YDOM_BENCH_PUGIXML
void BM_ParsePugixml(benchmark::State &state) {
  const std::string &text = Input(static_cast<int>(state.range(0)));
  pugi::xml_document doc;
  for (auto _ : state) {
    pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size());
    if (!r) {
      state.SkipWithError("pugixml parse failed");
      break;
    }
    benchmark::DoNotOptimize(doc);
    doc.reset();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.SetLabel(InputName(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_ParsePugixml)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void *data, size_t size) override {
    out.append(static_cast<const char *>(data), size);
  }
};

void BM_PrintPugixml(benchmark::State &state) {
  pugi::xml_document doc;
  doc.load_buffer(Didl().data(), Didl().size());
  size_t bytes = 0;
  for (auto _ : state) {
    StringWriter w;
    doc.save(w, "", pugi::format_raw);
    bytes = w.out.size();
    benchmark::DoNotOptimize(w.out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_PrintPugixml)->Unit(benchmark::kMicrosecond);
#endif

// Keeps every run's time per iteration by benchmark name.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        times[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

void PrintRatio(const Collector &c, const char *what, const std::string &ydom,
                const std::string &peer, const char *peerName) {
  auto y = c.times.find(ydom);
  auto p = c.times.find(peer);
  if (y == c.times.end() || p == c.times.end()) {
    std::printf("| %-38s | %-8s | %12s | %12s | %8s |\n", what, peerName, "-",
                "-", "skipped");
    return;
  }
  std::printf("| %-38s | %-8s | %9.1f us | %9.1f us | %7.2fx |\n", what,
              peerName, y->second, p->second, p->second / y->second);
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
#if YDOM_BENCH_PUGIXML
  {
    before = HeapInUse();
    pugi::xml_document p;
    p.load_buffer(text.data(), text.size());
    size_t pHeap = HeapInUse() - before;
    std::printf("| %-8s | %12zu | %10zu | %14.1f |\n", "pugixml", pHeap,
                nodes, static_cast<double>(pHeap) / static_cast<double>(nodes));
  }
#endif
  std::printf("(nodes: elements, attributes, text and CDATA sections of the "
              "ydom tree; input %zu bytes)\n",
              text.size());
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("inputs: device description %zu bytes, DIDL-Lite %zu bytes\n",
              Device().size(), Didl().size());
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  std::printf("\nTime per operation; ratio = peer time / ydom time "
              "(above 1: ydom is faster)\n");
  std::printf("| %-38s | %-8s | %12s | %12s | %8s |\n", "operation", "peer",
              "ydom", "peer", "ratio");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(40, '-').c_str(),
              std::string(10, '-').c_str(), std::string(14, '-').c_str(),
              std::string(14, '-').c_str(), std::string(10, '-').c_str());
  PrintRatio(collector, "parse+free (a) device description 5 KB",
             "BM_ParseYdom/0", "BM_ParseLibxml2/0", "libxml2");
  PrintRatio(collector, "parse+free (a) device description 5 KB",
             "BM_ParseYdom/0", "BM_ParsePugixml/0", "pugixml");
  PrintRatio(collector, "parse+free (b) DIDL-Lite 10 MB", "BM_ParseYdom/1",
             "BM_ParseLibxml2/1", "libxml2");
  PrintRatio(collector, "parse+free (b) DIDL-Lite 10 MB", "BM_ParseYdom/1",
             "BM_ParsePugixml/1", "pugixml");
  PrintRatio(collector, "print (b) DIDL-Lite 10 MB", "BM_PrintYdom",
             "BM_PrintLibxml2", "libxml2");
  PrintRatio(collector, "print (b) DIDL-Lite 10 MB", "BM_PrintYdom",
             "BM_PrintPugixml", "pugixml");
  MemoryTable();
  benchmark::Shutdown();
  return 0;
}
