// md5.h - the MD5 message digest (RFC 1321).
//
// Used only to turn a snapshot of system quantities into the node
// identifier of the library's UUIDs; it is not used for any security
// purpose.
#ifndef KORVANE_IDENTIFIERS_MD5_H
#define KORVANE_IDENTIFIERS_MD5_H

#include <cstddef>
#include <cstdint>

constexpr size_t kMd5DigestSize = 16;

// Digest state; one per message, owned by the caller.
struct Md5Context {
  uint32_t state[4];        // the four chaining words A, B, C, D
  uint64_t byte_count;      // bytes added so far
  unsigned char block[64];  // the partial block not yet transformed
};

// Starts a new digest.
void Md5Init(Md5Context *ctx);

// Adds count bytes to the message (count may be 0).
void Md5Update(Md5Context *ctx, const void *bytes, size_t count);

// Pads the message, writes the 16-byte digest and wipes the context.
void Md5Final(unsigned char digest[kMd5DigestSize], Md5Context *ctx);

#endif  // KORVANE_IDENTIFIERS_MD5_H
