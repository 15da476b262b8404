// membuffer.cc - growable owned byte buffers and non-owning byte spans.
#include "genlib/net/membuffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "upnp.h"

namespace {

constexpr size_t kDefaultSizeInc = 5;

// Largest length a buffer may reach: the block must hold length + 1 bytes
// and lengths are reported as int by the layers above.
constexpr size_t kMaxLength = SIZE_MAX / 2;

// Writes the terminating NUL when there is a block to write it into.
void Terminate(MemBuffer *m) {
  if (m->buf != nullptr) m->buf[m->length] = '\0';
}

// True when bytes points into m's own block.  A store whose source lies
// there works on a private copy, since growing or shrinking may move or cut
// the block before the bytes are read.
bool PointsInside(const MemBuffer *m, const void *bytes) {
  if (m->buf == nullptr) return false;
  auto p = reinterpret_cast<uintptr_t>(bytes);
  auto b = reinterpret_cast<uintptr_t>(m->buf);
  return p >= b && p <= b + m->capacity;
}

// A heap copy of a store's source, freed on scope exit.
struct SourceCopy {
  SourceCopy(const void *src, size_t n) : bytes(static_cast<char *>(malloc(n))) {
    if (bytes != nullptr) memcpy(bytes, src, n);
  }
  ~SourceCopy() { free(bytes); }
  SourceCopy(const SourceCopy &) = delete;
  SourceCopy &operator=(const SourceCopy &) = delete;
  char *bytes;
};

int Lower(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Shared body of the two span compares.  fold maps a byte before comparing.
template <typename Fold>
int CompareSpan(const MemSpan *span, const char *s, Fold fold) {
  const auto *a = reinterpret_cast<const unsigned char *>(span->buf);
  const auto *b = reinterpret_cast<const unsigned char *>(s);
  for (size_t i = 0; i < span->length; ++i) {
    if (b[i] == '\0') return 1;  // the span is longer than the string
    int ca = fold(a[i]);
    int cb = fold(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return b[span->length] == '\0' ? 0 : -1;  // a proper prefix sorts first
}

}  // namespace

void MemBufferInit(MemBuffer *m) {
  m->buf = nullptr;
  m->length = 0;
  m->capacity = 0;
  m->size_inc = kDefaultSizeInc;
}

void MemBufferDestroy(MemBuffer *m) {
  if (m == nullptr) return;
  free(m->buf);
  MemBufferInit(m);
}

int MemBufferSetSize(MemBuffer *m, size_t new_length) {
  if (new_length > kMaxLength) return UPNP_E_OUTOF_MEMORY;
  size_t new_capacity;
  if (new_length >= m->length) {
    if (new_length <= m->capacity) return UPNP_E_SUCCESS;
    size_t increase = new_length - m->length;
    if (increase < m->size_inc) increase = m->size_inc;
    if (increase > kMaxLength - m->capacity) increase = kMaxLength - m->capacity;
    new_capacity = m->capacity + increase;
  } else {
    if (m->capacity - new_length <= m->size_inc) return UPNP_E_SUCCESS;
    new_capacity = new_length + m->size_inc;
  }
  char *block = static_cast<char *>(realloc(m->buf, new_capacity + 1));
  if (block == nullptr) {
    new_capacity = new_length;
    block = static_cast<char *>(realloc(m->buf, new_capacity + 1));
    if (block == nullptr) return UPNP_E_OUTOF_MEMORY;
  }
  m->buf = block;
  m->capacity = new_capacity;
  return UPNP_E_SUCCESS;
}

int MemBufferAssign(MemBuffer *m, const void *bytes, size_t count) {
  if (bytes == nullptr) {
    MemBufferDestroy(m);
    return UPNP_E_SUCCESS;
  }
  if (count != 0 && PointsInside(m, bytes)) {
    SourceCopy copy(bytes, count);
    if (copy.bytes == nullptr) return UPNP_E_OUTOF_MEMORY;
    return MemBufferAssign(m, copy.bytes, count);
  }
  int rc = MemBufferSetSize(m, count);
  if (rc != UPNP_E_SUCCESS) return rc;
  if (count != 0) memcpy(m->buf, bytes, count);
  m->length = count;
  Terminate(m);
  return UPNP_E_SUCCESS;
}

int MemBufferAssignStr(MemBuffer *m, const char *s) {
  return MemBufferAssign(m, s, s == nullptr ? 0 : strlen(s));
}

int MemBufferInsert(MemBuffer *m, const void *bytes, size_t count, size_t index) {
  if (index > m->length) return UPNP_E_OUTOF_BOUNDS;
  if (bytes == nullptr || count == 0) return UPNP_E_SUCCESS;
  if (count > kMaxLength - m->length) return UPNP_E_OUTOF_MEMORY;
  if (PointsInside(m, bytes)) {
    SourceCopy copy(bytes, count);
    if (copy.bytes == nullptr) return UPNP_E_OUTOF_MEMORY;
    return MemBufferInsert(m, copy.bytes, count, index);
  }
  int rc = MemBufferSetSize(m, m->length + count);
  if (rc != UPNP_E_SUCCESS) return rc;
  memmove(m->buf + index + count, m->buf + index, m->length - index);
  memcpy(m->buf + index, bytes, count);
  m->length += count;
  Terminate(m);
  return UPNP_E_SUCCESS;
}

int MemBufferAppend(MemBuffer *m, const void *bytes, size_t count) {
  return MemBufferInsert(m, bytes, count, m->length);
}

int MemBufferAppendStr(MemBuffer *m, const char *s) {
  return MemBufferAppend(m, s, s == nullptr ? 0 : strlen(s));
}

void MemBufferDelete(MemBuffer *m, size_t index, size_t count) {
  if (m == nullptr || m->buf == nullptr || m->length == 0) return;
  if (index >= m->length) return;
  if (count > m->length - index) count = m->length - index;
  memmove(m->buf + index, m->buf + index + count, m->length - (index + count));
  if (MemBufferSetSize(m, m->length - count) != UPNP_E_SUCCESS) return;
  m->length -= count;
  Terminate(m);
}

char *MemBufferDetach(MemBuffer *m) {
  char *block = m->buf;
  m->buf = nullptr;
  m->length = 0;
  m->capacity = 0;
  return block;
}

void MemBufferAttach(MemBuffer *m, char *block, size_t count) {
  MemBufferDestroy(m);
  m->buf = block;
  m->length = count;
  m->capacity = count;
}

int MemSpanCompare(const MemSpan *span, const char *s) {
  return CompareSpan(span, s, [](int c) { return c; });
}

int MemSpanCompareNoCase(const MemSpan *span, const char *s) { return CompareSpan(span, s, Lower); }

char *DupBytes(const char *bytes, size_t n) {
  if (n > kMaxLength) return nullptr;
  char *copy = static_cast<char *>(malloc(n + 1));
  if (copy == nullptr) return nullptr;
  if (n != 0) memcpy(copy, bytes, n);
  copy[n] = '\0';
  return copy;
}
