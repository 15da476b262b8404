// ydommembuf.h - DomBuffer, the growable NUL-terminated text buffer shared
// by the parser and the printer.
#ifndef KORVANE_YDOM_YDOMMEMBUF_H
#define KORVANE_YDOM_YDOMMEMBUF_H

#include <cstddef>
#include <cstdint>

// Fields in this order: the text (null while empty), its length in bytes
// (not counting the NUL), the capacity (not counting the byte kept for the
// NUL) and the growth step (20 after initialisation).  Whenever text is not
// null it is NUL-terminated at length.  Owned by whoever holds the record;
// one thread at a time.
struct DomBuffer {
  char *buf;
  uint32_t length;
  uint32_t capacity;
  uint32_t size_inc;
};

// Empties the record without freeing (text null, sizes 0, step 20).
void DomBuffer_init(DomBuffer *m);
// Frees the text and initialises the record again.
void DomBuffer_destroy(DomBuffer *m);
// Replaces the content by n bytes of buf; a null buf destroys the buffer
// and succeeds.  YDOM_ERR_NO_MEMORY leaves the buffer as it was.
int DomBuffer_assign(DomBuffer *m, const void *buf, size_t n);
// As DomBuffer_assign with a NUL-terminated string.
int DomBuffer_assign_str(DomBuffer *m, const char *s);
// Appends one byte.
int DomBuffer_append_char(DomBuffer *m, char c);
// Appends n bytes (a null buf or n of 0 changes nothing).
int DomBuffer_append(DomBuffer *m, const void *buf, size_t n);
// Appends a NUL-terminated string.
int DomBuffer_append_str(DomBuffer *m, const char *s);
// Inserts n bytes at index; an index beyond the length gives
// YDOM_ERR_INDEX_SIZE; a null buf or n of 0 changes nothing.
int DomBuffer_insert(DomBuffer *m, const void *buf, size_t n, size_t index);
// Sets the length to 0 and keeps the storage for reuse.
void DomBuffer_clear(DomBuffer *m);
// Hands the text over to the caller (who frees it with free) and
// initialises the record.  Null when nothing was ever stored.
char *DomBuffer_release(DomBuffer *m);

#endif  // KORVANE_YDOM_YDOMMEMBUF_H
