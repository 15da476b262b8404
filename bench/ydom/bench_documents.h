// bench_documents.h - the documents the ydom benchmark parses.
#ifndef KORVANE_BENCH_YDOM_BENCH_DOCUMENTS_H
#define KORVANE_BENCH_YDOM_BENCH_DOCUMENTS_H

#include <cstddef>
#include <string>

// Items of the DIDL-Lite document of the benchmark (about 10 MB).
constexpr int kDidlItems = 20000;

// A device description of about 5 KB: a media server with icons, services
// and an embedded device, indented as devices send it.
std::string MakeDeviceDescription();

// A DIDL-Lite Browse result of `items` music items (about 10 MB for
// 20,000): default and prefixed namespaces, namespaced attributes, escaped
// characters and long URLs.
std::string MakeDidlLite(int items);

// Size in bytes of the compact DIDL-Lite document of the benchmark.
constexpr size_t kCompactDidlBytes = 7800000;

// A compact DIDL-Lite Browse result of at least `bytes` bytes, as media
// servers send it: no whitespace between elements, the default namespace
// and the dc, upnp and dlna prefixes, items with six to eight attributes
// over their elements, entity and character references in the texts.
// Built into one allocation of its final size, so the heap of the process
// that generates it stays as it was.
std::string MakeCompactDidl(size_t bytes);

#endif  // KORVANE_BENCH_YDOM_BENCH_DOCUMENTS_H
