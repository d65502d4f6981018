#ifndef QMR_SUPPORT_UNICODE_H
#define QMR_SUPPORT_UNICODE_H
/* Standard UTF-8 and UTF-16, one code point at a time, surrogate-aware: the
 * one codec of the text that crosses into and out of the Java VM. Pairs of
 * UTF-16 units are joined; a lone surrogate, a malformed, overlong, cut or
 * surrogate-encoding UTF-8 sequence and a value above U+10FFFF all become
 * U+FFFD. Readers never look past the count they are given. */
#include <cstddef>
#include <cstdint>

constexpr uint32_t UNI_REPLACEMENT = 0xFFFD;
constexpr int UNI_UTF8_MAX = 4;

inline bool uni_is_high_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }

/* Bytes of c's standard UTF-8 (1-4); a surrogate or a value above U+10FFFF
 * counts as U+FFFD. */
int uni_utf8_size(uint32_t c);
/* Writes those bytes into out (room for UNI_UTF8_MAX); answers their count. */
int uni_utf8_put(uint32_t c, char *out);
/* One code point from p[0, n), n >= 1, into *c; answers the bytes taken. A
 * bad sequence gives U+FFFD and takes its first byte only. */
size_t uni_utf8_get(const unsigned char *p, size_t n, uint32_t *c);

/* One code point from u[0, n), n >= 1, into *c; answers the units taken
 * (2 for a pair, else 1; a lone surrogate gives U+FFFD). */
size_t uni_utf16_get(const uint16_t *u, size_t n, uint32_t *c);
/* c's UTF-16 units (1, or a pair above U+FFFF) into out[2]; answers their
 * count. A surrogate or a value above U+10FFFF is written as U+FFFD. */
int uni_utf16_put(uint32_t c, uint16_t *out);

#endif
