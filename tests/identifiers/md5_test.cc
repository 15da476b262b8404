// The MD5 digest against the test suite of RFC 1321, and split updates.
#include "identifiers/md5.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

// Checks MD5 by comparing digests as lower-case hexadecimal text. Digest hashes a message in one
// update on a fresh context, and its result is held against published values and then serves as
// the reference for messages fed in two parts. The order is always init, updates, final, with a
// new init before a context is used again.
std::string Hex(const unsigned char *d, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof(b), "%02x", d[i]);
    s += b;
  }
  return s;
}

std::string Digest(const std::string &message) {
  Md5Context ctx;
  Md5Init(&ctx);
  Md5Update(&ctx, message.data(), message.size());
  unsigned char d[kMd5DigestSize];
  Md5Final(d, &ctx);
  return Hex(d, sizeof(d));
}

TEST(Md5Test, Rfc1321Suite) {
  const struct {
    const char *message;
    const char *digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto &c : cases) EXPECT_EQ(Digest(c.message), c.digest) << '"' << c.message << '"';
}

TEST(Md5Test, SplitUpdatesMatchOneUpdate) {
  // Lengths around the padding boundaries (55, 56, 63, 64 bytes mod 64) and
  // every split point of each.
  for (size_t len : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 200u}) {
    std::string m;
    // Yields printable characters that repeat only after 90 bytes, so neighbouring 64-byte blocks
    // differ and a misplaced byte changes the digest.
    for (size_t i = 0; i < len; ++i) m += static_cast<char>('!' + (i * 7) % 90);
    const std::string whole = Digest(m);
    // Both ends are included, so an empty first or second update must leave the digest unchanged.
    for (size_t cut = 0; cut <= len; ++cut) {
      Md5Context ctx;
      Md5Init(&ctx);
      Md5Update(&ctx, m.data(), cut);
      Md5Update(&ctx, m.data() + cut, len - cut);
      unsigned char d[kMd5DigestSize];
      Md5Final(d, &ctx);
      ASSERT_EQ(Hex(d, sizeof(d)), whole) << "length " << len << " cut " << cut;
    }
  }
  // A million 'a's, byte by byte in blocks of 1000.
  Md5Context ctx;
  Md5Init(&ctx);
  const std::string thousand(1000, 'a');
  // Since 1000 is 15 blocks of 64 plus 40 bytes, successive updates start at different offsets
  // within a block.
  for (int i = 0; i < 1000; ++i) Md5Update(&ctx, thousand.data(), thousand.size());
  unsigned char d[kMd5DigestSize];
  Md5Final(d, &ctx);
  EXPECT_EQ(Hex(d, sizeof(d)), "7707d6ae4e027c70eea2a935c2296f21");
}

}  // namespace
