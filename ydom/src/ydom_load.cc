// ydom_load.cc - the exported entry points of the parser.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ydom.h"
#include "ydom_chunks.h"
#include "ydom_parser.h"

using namespace ydom;

namespace {

// Turns a text buffer or a file into a document. ydomLoadDocumentEx reads the whole file into a
// mapped block, closes it with a NUL and goes through ydomParseBufferEx to ParseText; the block
// and the file are released on every return path. The forms without Ex drop the result code and
// return null on failure.
struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};

// The text of a file, mapped apart like the documents' memory (so that a
// large file does not go through malloc either).
class FileText {
 public:
  explicit FileText(size_t bytes) : p_(static_cast<char *>(MapBlock(bytes, &mapped_))) {}
  ~FileText() {
    if (p_ != nullptr) UnmapBlock(p_, mapped_);
  }
  FileText(const FileText &) = delete;
  FileText &operator=(const FileText &) = delete;
  char *get() const { return p_; }

 private:
  // Must stay declared before p_: members are initialised in this order, and a later mapped_ = 0
  // would wipe the size MapBlock stored for UnmapBlock.
  size_t mapped_ = 0;
  char *p_;
};

}  // namespace

extern "C" {

void ydomRelaxParser(char errorChar) {
  gReplacementChar.store(static_cast<unsigned char>(errorChar), std::memory_order_relaxed);
}

int ydomParseBufferEx(const char *buffer, YDOM_Document **doc) {
  if (buffer == nullptr || doc == nullptr || buffer[0] == '\0') return YDOM_ERR_INVALID_PARAMETER;
  return ParseText(buffer, std::strlen(buffer), doc);
}

YDOM_Document *ydomParseBuffer(const char *buffer) {
  YDOM_Document *doc = nullptr;
  if (ydomParseBufferEx(buffer, &doc) != YDOM_SUCCESS) return nullptr;
  return doc;
}

int ydomLoadDocumentEx(const char *xmlFile, YDOM_Document **doc) {
  if (xmlFile == nullptr || doc == nullptr) return YDOM_ERR_INVALID_PARAMETER;
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(xmlFile, "rb"));
  if (!f) return YDOM_ERR_NO_SUCH_FILE;
  if (std::fseek(f.get(), 0, SEEK_END) != 0) return YDOM_ERR_NO_SUCH_FILE;
  long size = std::ftell(f.get());
  // Also takes the -1 of a failed ftell; an empty file ends here as a syntax error, whereas an
  // empty buffer is an invalid parameter.
  if (size <= 0) return YDOM_ERR_SYNTAX;
  std::rewind(f.get());
  FileText buf(static_cast<size_t>(size) + 1);
  if (buf.get() == nullptr) return YDOM_ERR_NO_MEMORY;
  size_t got = std::fread(buf.get(), 1, static_cast<size_t>(size), f.get());
  buf.get()[got] = '\0';
  return ydomParseBufferEx(buf.get(), doc);
}

YDOM_Document *ydomLoadDocument(const char *xmlFile) {
  YDOM_Document *doc = nullptr;
  if (ydomLoadDocumentEx(xmlFile, &doc) != YDOM_SUCCESS) return nullptr;
  return doc;
}

}  // extern "C"
