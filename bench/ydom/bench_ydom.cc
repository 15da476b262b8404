// bench_ydom.cc - ydom against libxml2 and pugi, on the same bytes in
// one run (timing; the memory figures come from bench_ydom_memory).
//
// Parse: ydomParseBufferEx + ydomDocument_free, xmlReadMemory + xmlFreeDoc,
// pugi::xml_document::load_buffer + reset.  Print: ydomPrintDocument,
// xmlDocDumpMemory, pugi save to a string.  After the runs a table gives
// each peer's time relative to ydom.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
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

const std::string &Device() {
  static const std::string d = MakeDeviceDescription();
  return d;
}

const std::string &Didl() {
  static const std::string d = MakeDidlLite(kDidlItems);
  return d;
}

const std::string &Input(int which) { return which == 0 ? Device() : Didl(); }

const char *InputName(int which) {
  return which == 0 ? "device description" : "DIDL-Lite 20k items";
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

#if YDOM_BENCH_PUGI
void BM_ParsePugi(benchmark::State &state) {
  const std::string &text = Input(static_cast<int>(state.range(0)));
  pugi::xml_document doc;
  for (auto _ : state) {
    pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size());
    if (!r) {
      state.SkipWithError("pugi parse failed");
      break;
    }
    benchmark::DoNotOptimize(doc);
    doc.reset();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.SetLabel(InputName(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_ParsePugi)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void *data, size_t size) override {
    out.append(static_cast<const char *>(data), size);
  }
};

void BM_PrintPugi(benchmark::State &state) {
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
BENCHMARK(BM_PrintPugi)->Unit(benchmark::kMicrosecond);
#endif

// Keeps every benchmark's time per iteration by name: the median of its
// repetitions when it was repeated, else its single run.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      if (r.error_occurred) continue;
      const std::string name = r.run_name.str();
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        times[name] = r.GetAdjustedRealTime();
        medians.insert(name);
      } else if (r.run_type == Run::RT_Iteration && medians.count(name) == 0) {
        times[name] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
  std::set<std::string> medians;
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

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("inputs: device description %zu bytes, DIDL-Lite %zu bytes\n",
              Device().size(), Didl().size());
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  std::printf("\nTime per operation (median of the repetitions when "
              "repeated); ratio = peer time / ydom time (above 1: ydom is "
              "faster)\n");
  std::printf("| %-38s | %-8s | %12s | %12s | %8s |\n", "operation", "peer",
              "ydom", "peer", "ratio");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(40, '-').c_str(),
              std::string(10, '-').c_str(), std::string(14, '-').c_str(),
              std::string(14, '-').c_str(), std::string(10, '-').c_str());
  PrintRatio(collector, "parse+free (a) device description 5 KB",
             "BM_ParseYdom/0", "BM_ParseLibxml2/0", "libxml2");
  PrintRatio(collector, "parse+free (a) device description 5 KB",
             "BM_ParseYdom/0", "BM_ParsePugi/0", "pugi");
  PrintRatio(collector, "parse+free (b) DIDL-Lite 10 MB", "BM_ParseYdom/1",
             "BM_ParseLibxml2/1", "libxml2");
  PrintRatio(collector, "parse+free (b) DIDL-Lite 10 MB", "BM_ParseYdom/1",
             "BM_ParsePugi/1", "pugi");
  PrintRatio(collector, "print (b) DIDL-Lite 10 MB", "BM_PrintYdom",
             "BM_PrintLibxml2", "libxml2");
  PrintRatio(collector, "print (b) DIDL-Lite 10 MB", "BM_PrintYdom",
             "BM_PrintPugi", "pugi");
  benchmark::Shutdown();
  return 0;
}
