/* MD5 message digest (RFC 1321), computed incrementally. The context holds
 * the running state, a 64-bit bit count (two 32-bit words, low first) and
 * the input bytes not yet compressed; count / 8 mod 64 is always the number
 * of bytes waiting in the buffer. */
#include "support/md5.h"

#include <cstring>

namespace {

// Every n taken from S lies between 4 and 23, so neither shift reaches 32.
inline uint32_t rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t fF(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t fG(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t fH(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t fI(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

/* Sine-derived constants T[i] = floor(2^32 * |sin(i + 1)|). */
const uint32_t T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Step i rotates by S[i / 16][i % 4], cycling through four amounts per round.
const unsigned S[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Reads 64 bytes as sixteen little-endian words: bytes 01 02 03 04 become 0x04030201.
void decode_block(const unsigned char *in, uint32_t out[16]) {
  for (int i = 0; i < 16; ++i)
    out[i] = uint32_t{in[4 * i]} | uint32_t{in[4 * i + 1]} << 8 | uint32_t{in[4 * i + 2]} << 16 |
             uint32_t{in[4 * i + 3]} << 24;
}

// Called only once the buffer holds all 64 bytes.
void compress_buffer(Md5Context *ctx) {
  uint32_t words[16];
  decode_block(ctx->buffer, words);
  md5_transform(ctx, words);
}

}  // namespace

// Must run before the first md5_update, because the buffer's fill is derived from the zeroed
// count.
void md5_init(Md5Context *ctx) {
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  ctx->count[0] = ctx->count[1] = 0;
  std::memset(ctx->buffer, 0, sizeof ctx->buffer);
}

// The word index k walks a different order in each round. At i=16, (5i+1) mod 16 gives 1; at i=32,
// (3i+5) mod 16 gives 5; at i=48, 7i mod 16 gives 0. After each step the registers shift, so b
// takes the new value.
void md5_transform(Md5Context *ctx, const uint32_t x[16]) {
  uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3];
  for (unsigned i = 0; i < 64; ++i) {
    uint32_t f;
    unsigned k;
    unsigned round = i / 16;
    switch (round) {
      case 0:
        f = fF(b, c, d);
        k = i;
        break;
      case 1:
        f = fG(b, c, d);
        k = (5 * i + 1) % 16;
        break;
      case 2:
        f = fH(b, c, d);
        k = (3 * i + 5) % 16;
        break;
      default:
        f = fI(b, c, d);
        k = (7 * i) % 16;
        break;
    }
    uint32_t t = b + rotl(a + f + x[k] + T[i], S[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = t;
  }
  ctx->state[0] += a;
  ctx->state[1] += b;
  ctx->state[2] += c;
  ctx->state[3] += d;
}

unsigned md5_update(Md5Context *ctx, const void *bytes, uint32_t length) {
  const unsigned char *in = static_cast<const unsigned char *>(bytes);
  unsigned have = (ctx->count[0] >> 3) & 63;
  // Bits shifted out of the low word go to the high word through length >> 29. For length 2^29,
  // bits_lo is 0 and the high word gains 1. Answers the bytes left waiting in the buffer.
  uint32_t bits_lo = length << 3;
  ctx->count[0] += bits_lo;
  if (ctx->count[0] < bits_lo) ctx->count[1]++;
  ctx->count[1] += length >> 29;
  for (uint32_t i = 0; i < length; ++i) {
    ctx->buffer[have++] = in[i];
    if (have == 64) {
      compress_buffer(ctx);
      have = 0;
    }
  }
  return have;
}

void md5_final(unsigned char digest[16], Md5Context *ctx) {
  unsigned char bits[8];
  // The bit count is captured first, because the padding updates below increase it.
  for (int i = 0; i < 4; ++i) {
    bits[i] = static_cast<unsigned char>(ctx->count[0] >> (8 * i));
    bits[4 + i] = static_cast<unsigned char>(ctx->count[1] >> (8 * i));
  }
  unsigned have = (ctx->count[0] >> 3) & 63;
  // Chosen so that have + pad is 56 mod 64. A have of 55 needs just the 0x80 byte, while 56 needs
  // 64 bytes and one extra block. The eight length bytes then complete the final block.
  unsigned pad = have < 56 ? 56 - have : 120 - have;
  static const unsigned char padding[64] = {0x80};
  md5_update(ctx, padding, pad);
  md5_update(ctx, bits, 8);
  // The digest is the four state words, each written low byte first.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<unsigned char>(ctx->state[i] >> (8 * j));
}
