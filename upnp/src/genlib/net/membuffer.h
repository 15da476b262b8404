// membuffer.h - growable owned byte buffers and non-owning byte spans.
//
// Every message, header and document of the HTTP stack passes through these
// two containers.  Neither locks: a buffer or span belongs to one thread at a
// time.
#ifndef KORVANE_GENLIB_NET_MEMBUFFER_H
#define KORVANE_GENLIB_NET_MEMBUFFER_H

#include <cstddef>

// A growable byte buffer that owns its bytes.
//
// Invariant: after every successful store (assign, append, insert, delete)
// buf[length] is a NUL, so buf reads as a NUL-terminated string.  The heap
// block is always capacity + 1 bytes.  A buffer whose buf is null is empty.
struct MemBuffer {
  char *buf;        // contents; null while nothing has been stored
  size_t length;    // bytes in use
  size_t capacity;  // bytes usable without reallocation
  size_t size_inc;  // growth increment, 5 after MemBufferInit
};

// Bytes owned by someone else: valid until that storage is reallocated or
// freed.
struct MemSpan {
  const char *buf;
  size_t length;
};

// Empty buffer: buf null, length and capacity 0, size_inc 5.
void MemBufferInit(MemBuffer *m);

// Frees the bytes and re-initialises (size_inc returns to 5).  Null is ignored.
void MemBufferDestroy(MemBuffer *m);

// Adjusts the capacity for a coming length of new_length (grows by at least
// size_inc; shrinks when more than size_inc would be spare).  The length is
// not changed.  UPNP_E_SUCCESS, or UPNP_E_OUTOF_MEMORY with the buffer intact.
int MemBufferSetSize(MemBuffer *m, size_t new_length);

// Replaces the contents with count bytes (null bytes: destroy, success).
// UPNP_E_SUCCESS or UPNP_E_OUTOF_MEMORY (contents intact).
int MemBufferAssign(MemBuffer *m, const void *bytes, size_t count);
int MemBufferAssignStr(MemBuffer *m, const char *s);

// Inserts count bytes at index (index > length: UPNP_E_OUTOF_BOUNDS; null or
// count 0: success, nothing changes).  UPNP_E_SUCCESS, UPNP_E_OUTOF_BOUNDS or
// UPNP_E_OUTOF_MEMORY (contents intact).
int MemBufferInsert(MemBuffer *m, const void *bytes, size_t count, size_t index);

// Appends count bytes, or a NUL-terminated string.  As MemBufferInsert.
int MemBufferAppend(MemBuffer *m, const void *bytes, size_t count);
int MemBufferAppendStr(MemBuffer *m, const char *s);

// Removes count bytes at index (cut to the end of the buffer).  Does nothing
// for a null or empty buffer.
void MemBufferDelete(MemBuffer *m, size_t index, size_t count);

// Hands the heap block to the caller (who frees it with free()) and leaves
// the buffer empty; size_inc is kept.  May return null for an empty buffer.
char *MemBufferDetach(MemBuffer *m);

// Destroys the buffer, then adopts a malloc'ed block of count bytes without
// copying: buf = block, length = capacity = count.  No NUL is written.
void MemBufferAttach(MemBuffer *m, char *block, size_t count);

// Compares the first span.length bytes of span with s, case-sensitively.
// 0 when equal; -1 when the span is a proper prefix of s; otherwise the sign
// of the first difference.
int MemSpanCompare(const MemSpan *span, const char *s);

// The same, ignoring ASCII case.
int MemSpanCompareNoCase(const MemSpan *span, const char *s);

// malloc'ed copy of n bytes with a NUL at n; null when memory runs out.
char *DupBytes(const char *bytes, size_t n);

#endif  // KORVANE_GENLIB_NET_MEMBUFFER_H
