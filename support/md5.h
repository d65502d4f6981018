#ifndef QMR_SUPPORT_MD5_H
#define QMR_SUPPORT_MD5_H
/* Incremental MD5 (RFC 1321). The caller owns the context, usually on its
 * stack; nothing is allocated. After md5_final the context must be
 * initialised again before reuse. */
#include <cstdint>

struct Md5Context {
  uint32_t state[4];        /* A, B, C, D */
  uint32_t count[2];        /* bits hashed so far, modulo 2^64, low word first */
  unsigned char buffer[64]; /* input not yet compressed */
};

void md5_init(Md5Context *ctx);
/* Answers the number of bytes left in the buffer afterwards. */
unsigned md5_update(Md5Context *ctx, const void *bytes, uint32_t length);
void md5_final(unsigned char digest[16], Md5Context *ctx);
/* One compression over a 64-byte block given as 16 little-endian words. */
void md5_transform(Md5Context *ctx, const uint32_t words[16]);

#endif
