#ifndef QMR_SUPPORT_UNICODE_H
#define QMR_SUPPORT_UNICODE_H
/* UTF-8 and UTF-16, one code point at a time: the one codec of the text
 * that crosses into and out of the Java VM. Decoding never replaces: a
 * malformed, overlong, cut or five- or six-byte UTF-8 sequence, a lone
 * continuation byte and a value above U+10FFFF are refused, so a caller can
 * refuse the text. A surrogate value (U+D800-U+DFFF) is a UTF-16 unit of its
 * own: its three-byte form (the form wide text gives it on the wire) decodes
 * to that unit when the caller allows it, and a lone unit of a Java String
 * encodes to it; a high unit followed by a low one is the one character
 * beyond the BMP they stand for. Readers never look past the count they are
 * given. */
#include <cstddef>
#include <cstdint>

constexpr uint32_t UNI_REPLACEMENT = 0xFFFD;
constexpr uint32_t UNI_MAX = 0x10FFFF;
constexpr int UNI_UTF8_MAX = 4;

inline bool uni_is_high_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool uni_is_low_surrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
inline bool uni_is_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

/* Bytes of c's UTF-8 (1-4; a surrogate value takes its three-byte form).
 * c is at most UNI_MAX; a larger value counts as U+FFFD (no UTF-16 unit or
 * pair gives one). */
int uni_utf8_size(uint32_t c);
/* Writes those bytes into out (room for UNI_UTF8_MAX); answers their count. */
int uni_utf8_put(uint32_t c, char *out);
/* One code point from p[0, n), n >= 1, into *c; answers the bytes taken, or
 * 0 when p does not start with a well-formed sequence (RFC 3629). The
 * three-byte form of a surrogate value is well-formed only when
 * `surrogates` is set. */
size_t uni_utf8_get(const unsigned char *p, size_t n, uint32_t *c, bool surrogates);

/* n bytes of UTF-8 into UTF-16 units: out has room for n units (no
 * sequence gives more units than it has bytes); *units gets the units
 * written. false, with *bad the offset of the first sequence that is not
 * well-formed (uni_utf8_get), when the text is not valid; out then holds
 * the units before it. Zero bytes are characters like any other. */
bool uni_utf8_to_utf16(const unsigned char *p, size_t n, bool surrogates, uint16_t *out, size_t *units,
                       size_t *bad);

/* One code point from u[0, n), n >= 1, into *c; answers the units taken:
 * 2 for a high unit followed by a low one, else 1 (a lone surrogate unit
 * gives its own value). */
size_t uni_utf16_get(const uint16_t *u, size_t n, uint32_t *c);
/* c's UTF-16 units into out[2]: one unit up to U+FFFF (a surrogate value
 * is that unit), a pair up to UNI_MAX; answers their count, or 0 for a
 * value above UNI_MAX (no UTF-16 text holds it). */
int uni_utf16_put(uint32_t c, uint16_t *out);

#endif
