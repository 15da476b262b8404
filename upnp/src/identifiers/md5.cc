// md5.cc - the MD5 message digest, written from RFC 1321.
#include "identifiers/md5.h"

#include <cstring>

namespace {

// T[i] = floor(2^32 * |sin(i + 1)|).
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Left rotations of the four rounds, four per round.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must stay within 1 to 31, since a shift by 32 is undefined; kShift supplies 4 to 23.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Puts the least significant byte first whatever the host's byte order or the alignment of p:
// bytes 01 02 03 04 give 0x04030201.
inline uint32_t LoadLe32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void StoreLe32(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// Runs the four rounds over one 64-byte block.
void Transform(uint32_t state[4], const unsigned char block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLe32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int k;
    // i >> 4 is the round, 0 to 3, with 16 steps each.
    switch (i >> 4) {
      case 0:
        f = (b & c) | (~b & d);
        k = i;
        break;
      case 1:
        f = (b & d) | (c & ~d);
        // Each round reads all 16 words once in its own order; this one starts with 1, 6, 11, 0.
        k = (5 * i + 1) & 15;
        break;
      case 2:
        f = b ^ c ^ d;
        k = (3 * i + 5) & 15;
        break;
      default:
        f = c ^ (b | ~d);
        k = (7 * i) & 15;
        break;
    }
    // The sum needs the old a, so it is formed before the words rotate; overflow wraps modulo 2^32
    // as intended.
    uint32_t sum = a + f + kSine[i] + x[k];
    a = d;
    d = c;
    c = b;
    b = b + Rotl(sum, kShift[i >> 4][i & 3]);
  }
  // Adding to the previous state chains the blocks together.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void Md5Init(Md5Context *ctx) {
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  // A zero count marks block as empty, so its bytes need no clearing.
  ctx->byte_count = 0;
}

void Md5Update(Md5Context *ctx, const void *bytes, size_t count) {
  const auto *p = static_cast<const unsigned char *>(bytes);
  // The fill of block follows from the byte count, so it must be read before count is added.
  size_t used = static_cast<size_t>(ctx->byte_count & 63);
  ctx->byte_count += count;
  if (used != 0) {
    // With 50 bytes held and 20 arriving, take is 14: the block is completed and transformed, and
    // 6 bytes remain.
    size_t take = 64 - used;
    if (take > count) take = count;
    memcpy(ctx->block + used, p, take);
    p += take;
    count -= take;
    if (used + take < 64) return;
    Transform(ctx->state, ctx->block);
  }
  for (; count >= 64; p += 64, count -= 64) Transform(ctx->state, p);
  // block holds nothing pending at this point, so the tail is stored from its start.
  if (count != 0) memcpy(ctx->block, p, count);
}

void Md5Final(unsigned char digest[kMd5DigestSize], Md5Context *ctx) {
  // Taken before padding, because Md5Update counts the padding bytes too.
  const uint64_t bits = ctx->byte_count * 8;
  // One 0x80 byte, zeros up to 56 bytes mod 64, then the bit length.
  unsigned char pad[72] = {0x80};
  size_t used = static_cast<size_t>(ctx->byte_count & 63);
  // Padding is 1 to 64 bytes long and leaves room for the 8 length bytes: 55 used gives 1, while
  // 56 used gives 64 and spills into another block.
  size_t pad_len = used < 56 ? 56 - used : 120 - used;
  unsigned char length[8];
  StoreLe32(length, static_cast<uint32_t>(bits));
  StoreLe32(length + 4, static_cast<uint32_t>(bits >> 32));
  Md5Update(ctx, pad, pad_len);
  Md5Update(ctx, length, 8);
  for (int i = 0; i < 4; ++i) StoreLe32(digest + 4 * i, ctx->state[i]);
  memset(ctx, 0, sizeof(*ctx));
}
