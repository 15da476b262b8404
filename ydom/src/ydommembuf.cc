// ydommembuf.cc - DomBuffer.
//
// Growth: a buffer that must grow takes at least its growth step and at
// least doubles its capacity, so n appends cost O(n) copying in total.  A
// shrink keeps the storage unless it exceeds the new length by more than
// the growth step.
#include "ydommembuf.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "ydom.h"

namespace {

// Keeps a growable byte string that is NUL-terminated whenever storage exists. Assigning and
// inserting first call SetSize for room, then write the bytes, and set length and the NUL
// themselves; appending is an insertion at the end. The storage comes from realloc, so text handed
// out by DomBuffer_release can be freed with free.
constexpr uint32_t kInitialStep = 20;
// One below the 32-bit maximum, so that capacity plus the NUL byte still fits in 32 bits.
constexpr size_t kMaxLength = UINT32_MAX - 1;

// Makes room for new_length bytes plus the NUL.
int SetSize(DomBuffer *m, size_t new_length) {
  assert(m != NULL && "m != NULL");
  if (new_length > kMaxLength) return YDOM_ERR_NO_MEMORY;
  size_t alloc_len;
  if (new_length >= m->length) {
    // A null buf goes on to allocate even for length 0, because the caller will write the NUL.
    if (m->buf != nullptr && new_length <= m->capacity) return YDOM_SUCCESS;
    size_t grow = new_length - m->length;
    // From empty, 5 bytes give a capacity of 20. With 40 of 40 used, one more byte asks for 40 +
    // 20 = 60, which doubling raises to 80.
    if (grow < m->size_inc) grow = m->size_inc;
    alloc_len = static_cast<size_t>(m->capacity) + grow;
    if (alloc_len < 2 * static_cast<size_t>(m->capacity))
      alloc_len = 2 * static_cast<size_t>(m->capacity);
    if (alloc_len > kMaxLength) alloc_len = kMaxLength;
  } else {
    assert(new_length <= m->length && "new_length <= m->length");
    // With capacity 100 and step 20, a new length of 90 keeps the storage, while 50 reallocates to
    // 70.
    if (m->capacity - new_length <= m->size_inc) return YDOM_SUCCESS;
    alloc_len = new_length + m->size_inc;
  }
  assert(alloc_len >= new_length && "alloc_len >= new_length");
  char *p = static_cast<char *>(std::realloc(m->buf, alloc_len + 1));
  // Retries with the exact length before giving up. A failed realloc leaves the old block valid,
  // and the fields are not yet changed, so the buffer survives an error intact.
  if (p == nullptr) {
    alloc_len = new_length;
    p = static_cast<char *>(std::realloc(m->buf, alloc_len + 1));
    if (p == nullptr) return YDOM_ERR_NO_MEMORY;
  }
  m->buf = p;
  m->capacity = static_cast<uint32_t>(alloc_len);
  return YDOM_SUCCESS;
}

}  // namespace

void DomBuffer_init(DomBuffer *m) {
  if (m == nullptr) return;
  m->buf = nullptr;
  m->length = 0;
  m->capacity = 0;
  m->size_inc = kInitialStep;
}

void DomBuffer_destroy(DomBuffer *m) {
  if (m == nullptr) return;
  std::free(m->buf);
  DomBuffer_init(m);
}

int DomBuffer_assign(DomBuffer *m, const void *buf, size_t n) {
  if (m == nullptr) return YDOM_ERR_INVALID_PARAMETER;
  if (buf == nullptr) {
    DomBuffer_destroy(m);
    return YDOM_SUCCESS;
  }
  int rc = SetSize(m, n);
  if (rc != YDOM_SUCCESS) return rc;
  if (n != 0) std::memmove(m->buf, buf, n);
  m->buf[n] = '\0';
  m->length = static_cast<uint32_t>(n);
  return YDOM_SUCCESS;
}

int DomBuffer_assign_str(DomBuffer *m, const char *s) {
  return DomBuffer_assign(m, s, s ? std::strlen(s) : 0);
}

int DomBuffer_insert(DomBuffer *m, const void *buf, size_t n, size_t index) {
  if (m == nullptr) return YDOM_ERR_INVALID_PARAMETER;
  if (index > m->length) return YDOM_ERR_INDEX_SIZE;
  if (buf == nullptr || n == 0) return YDOM_SUCCESS;
  size_t old_len = m->length;
  // Compared by subtraction, since old_len + n could wrap around for a huge n.
  if (n > kMaxLength - old_len) return YDOM_ERR_NO_MEMORY;
  int rc = SetSize(m, old_len + n);
  if (rc != YDOM_SUCCESS) return rc;
  // Opens the gap from the back: inserting "XY" at 1 in "abc" moves "bc" to offset 3, giving
  // "aXYbc". The old NUL is not moved, so a new one is written below.
  if (index < old_len) std::memmove(m->buf + index + n, m->buf + index, old_len - index);
  std::memcpy(m->buf + index, buf, n);
  m->length = static_cast<uint32_t>(old_len + n);
  m->buf[m->length] = '\0';
  return YDOM_SUCCESS;
}

int DomBuffer_append(DomBuffer *m, const void *buf, size_t n) {
  if (m == nullptr) return YDOM_ERR_INVALID_PARAMETER;
  return DomBuffer_insert(m, buf, n, m->length);
}

int DomBuffer_append_char(DomBuffer *m, char c) { return DomBuffer_append(m, &c, 1); }

int DomBuffer_append_str(DomBuffer *m, const char *s) {
  if (s == nullptr) return YDOM_SUCCESS;
  return DomBuffer_append(m, s, std::strlen(s));
}

void DomBuffer_clear(DomBuffer *m) {
  if (m == nullptr) return;
  m->length = 0;
  if (m->buf != nullptr) m->buf[0] = '\0';
}

char *DomBuffer_release(DomBuffer *m) {
  if (m == nullptr) return nullptr;
  char *p = m->buf;
  // Forgets the text without freeing it, so that a later destroy cannot free what the caller now
  // owns.
  DomBuffer_init(m);
  return p;
}
