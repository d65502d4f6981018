// MD5: the RFC 1321 test suite, split updates at every point, padding
// boundaries and random inputs against OpenSSL's digest as an oracle.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/md5.h"

namespace {

// Writes each byte as two lowercase hex digits, high nibble first, so byte 0xd4 becomes "d4" and
// 16 bytes give a 32-character string.
std::string hex(const unsigned char d[16]) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 16; ++i) {
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

// Hashes data through one context in pieces: each cut ends a piece that starts at the previous
// cut, and a last piece runs from the final cut to the end. For example, cuts {3, 7} on 10 bytes
// give updates of 3, 4 and 3 bytes. Cuts must be non-decreasing and no larger than data.size(),
// which is why the random test sorts them.
std::string md5_parts(const std::string &data, const std::vector<size_t> &cuts) {
  Md5Context ctx;
  md5_init(&ctx);
  size_t at = 0;
  for (size_t cut : cuts) {
    md5_update(&ctx, data.data() + at, static_cast<uint32_t>(cut - at));
    at = cut;
  }
  md5_update(&ctx, data.data() + at, static_cast<uint32_t>(data.size() - at));
  unsigned char d[16];
  md5_final(d, &ctx);
  return hex(d);
}

// No cuts, so the whole input goes in as a single update.
std::string md5_once(const std::string &data) { return md5_parts(data, {}); }

// OpenSSL's one-shot MD5 is the reference. A failed call or a length other than 16 is reported as
// a non-fatal failure, and the hex of the buffer is still returned.
std::string oracle(const std::string &data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), d, &n, EVP_md5(), nullptr), 1);
  EXPECT_EQ(n, 16u);
  return hex(d);
}

struct Vector {
  const char *input;
  const char *digest;
};

// The last vector is 80 bytes, so it crosses a 64-byte block boundary within a single update.
TEST(Md5, Rfc1321TestSuite) {
  const Vector cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto &c : cases) EXPECT_EQ(md5_once(c.input), c.digest) << '"' << c.input << '"';
}

TEST(Md5, EverySplitPointInTwoUpdatesGivesTheSameDigest) {
  std::string data;
  // 300 bytes span four full 64-byte blocks plus 44, so the cuts land before, on and after every
  // block boundary.
  for (int i = 0; i < 300; ++i) data += static_cast<char>((i * 37 + 11) & 0xff);
  const std::string expected = oracle(data);
  // Cut 0 and cut 300 make one of the two updates empty.
  for (size_t cut = 0; cut <= data.size(); ++cut)
    ASSERT_EQ(md5_parts(data, {cut}), expected) << "cut at " << cut;
}

TEST(Md5, ZeroLengthUpdatesChangeNothing) {
  std::string data = "message digest";
  // Cuts {0,0,7,7,7,14} give pieces of 0, 0, 7, 0, 0 and 7 bytes and a final empty one; the digest
  // must still equal the RFC value for "message digest".
  EXPECT_EQ(md5_parts(data, {0, 0, 7, 7, 7, 14}), "f96b697d7cb7938d525a2f31aaf161d0");
}

TEST(Md5, LengthsAroundThePaddingBoundaryMatchTheOracle) {
  // 55 bytes is the most that leaves room for the 0x80 byte and the 8-byte length in one block
  // (55+1+8=64); 56 forces a second block; 119 and 120 are the same edge one block later.
  const size_t lengths[] = {55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129};
  for (size_t n : lengths) {
    std::string data(n, 'x');
    EXPECT_EQ(md5_once(data), oracle(data)) << n;
  }
}

TEST(Md5, UpdateAnswersBytesLeftInBuffer) {
  struct Case {
    uint32_t len;
    unsigned left;
  };
  // The return value is the input length mod 64, for example 200 = 3*64 + 8 gives 8, while
  // count[0] holds the length in bits.
  const Case cases[] = {{0, 0}, {1, 1}, {63, 63}, {64, 0}, {65, 1}, {200, 8}};
  for (const auto &c : cases) {
    Md5Context ctx;
    md5_init(&ctx);
    std::string data(c.len, 'q');
    EXPECT_EQ(md5_update(&ctx, data.data(), c.len), c.left) << c.len;
    EXPECT_EQ(ctx.count[0], c.len * 8u);
    EXPECT_EQ(ctx.count[1], 0u);
  }
}

TEST(Md5, InitialStateIsTheStandardOne) {
  Md5Context ctx;
  md5_init(&ctx);
  EXPECT_EQ(ctx.state[0], 0x67452301u);
  EXPECT_EQ(ctx.state[1], 0xefcdab89u);
  EXPECT_EQ(ctx.state[2], 0x98badcfeu);
  EXPECT_EQ(ctx.state[3], 0x10325476u);
  EXPECT_EQ(ctx.count[0], 0u);
  EXPECT_EQ(ctx.count[1], 0u);
}

TEST(Md5, BitCountCarriesIntoTheHighWord) {
  Md5Context ctx;
  md5_init(&ctx);
  // Pretend 2^29 - 1 bytes went in already: 63 bytes wait in the buffer.
  ctx.count[0] = 0xFFFFFFF8u;
  // Eight more bits wrap count[0] from 0xFFFFFFF8 to 0 and carry 1 into count[1]; the 64th byte
  // completes the block, so nothing is left buffered.
  EXPECT_EQ(md5_update(&ctx, "z", 1), 0u);
  EXPECT_EQ(ctx.count[0], 0u);
  EXPECT_EQ(ctx.count[1], 1u);
}

TEST(Md5, RandomInputsInRandomPiecesMatchTheOracle) {
  // A fixed seed keeps every round reproducible. Inputs run from 0 to 4999 bytes with up to five
  // cuts. Empty inputs get no cuts, and duplicate cuts produce zero-length updates.
  std::mt19937 rng(20261213);
  for (int round = 0; round < 300; ++round) {
    size_t n = rng() % 5000;
    std::string data(n, '\0');
    for (auto &ch : data) ch = static_cast<char>(rng() & 0xff);
    std::vector<size_t> cuts;
    size_t pieces = rng() % 6;
    for (size_t i = 0; i < pieces && n > 0; ++i) cuts.push_back(rng() % (n + 1));
    std::sort(cuts.begin(), cuts.end());
    ASSERT_EQ(md5_parts(data, cuts), oracle(data)) << "round " << round << " size " << n;
  }
}

TEST(Md5, TransformOfOnePaddedBlockGivesTheEmptyDigestState) {
  // The empty message pads to one block: 0x80 then zeros (bit count 0).
  Md5Context ctx;
  md5_init(&ctx);
  // Only the first word is set, so the first byte is 0x80 and the two length words (14 and 15) are
  // zero.
  uint32_t words[16] = {0x80};
  md5_transform(&ctx, words);
  // d41d8cd9 8f00b204 e9800998 ecf8427e read as little-endian words.
  EXPECT_EQ(ctx.state[0], 0xd98c1dd4u);
  EXPECT_EQ(ctx.state[1], 0x04b2008fu);
  EXPECT_EQ(ctx.state[2], 0x980980e9u);
  EXPECT_EQ(ctx.state[3], 0x7e42f8ecu);
}

}  // namespace
