// bench_documents.h - the documents the ydom benchmark parses.
#ifndef KORVANE_BENCH_YDOM_BENCH_DOCUMENTS_H
#define KORVANE_BENCH_YDOM_BENCH_DOCUMENTS_H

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

#endif  // KORVANE_BENCH_YDOM_BENCH_DOCUMENTS_H
