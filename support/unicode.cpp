/* UTF-8 and UTF-16 code points (see unicode.h). Invariant: a decoder
 * answers only values its encoding holds exactly, never a replacement, and
 * every writer writes exactly the units or bytes it answers. */
#include "support/unicode.h"

int uni_utf8_size(uint32_t c) {
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : c <= UNI_MAX ? 4 : 3;
}

int uni_utf8_put(uint32_t c, char *out) {
  if (c > UNI_MAX) c = UNI_REPLACEMENT;
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

size_t uni_utf8_get(const unsigned char *p, size_t n, uint32_t *c, bool surrogates) {
  const uint32_t b = p[0];
  if (b < 0x80) {
    *c = b;
    return 1;
  }
  /* The lead byte fixes the length and the range of the second byte
   * (RFC 3629, section 4): that range alone rules out overlong forms,
   * surrogate values and values above U+10FFFF. */
  size_t len;
  uint32_t v;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    v = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    v = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED && !surrogates) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    v = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0; /* a continuation byte, C0, C1, or a lead of five or more bytes */
  }
  if (n < len || p[1] < lo || p[1] > hi) return 0;
  v = (v << 6) | (p[1] & 0x3Fu);
  for (size_t k = 2; k < len; k++) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (p[k] & 0x3Fu);
  }
  *c = v;
  return len;
}

bool uni_utf8_to_utf16(const unsigned char *p, size_t n, bool surrogates, uint16_t *out, size_t *units,
                       size_t *bad) {
  size_t i = 0, k = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      out[k++] = p[i++];
      continue;
    }
    uint32_t c;
    size_t len = uni_utf8_get(p + i, n - i, &c, surrogates);
    if (len == 0) {
      *units = k;
      if (bad) *bad = i;
      return false;
    }
    k += static_cast<size_t>(uni_utf16_put(c, out + k));
    i += len;
  }
  *units = k;
  return true;
}

size_t uni_utf16_get(const uint16_t *u, size_t n, uint32_t *c) {
  uint32_t h = u[0];
  if (uni_is_high_surrogate(h) && n > 1 && uni_is_low_surrogate(u[1])) {
    *c = 0x10000 + ((h - 0xD800) << 10) + (u[1] - 0xDC00u);
    return 2;
  }
  *c = h;
  return 1;
}

int uni_utf16_put(uint32_t c, uint16_t *out) {
  if (c < 0x10000) {
    out[0] = static_cast<uint16_t>(c);
    return 1;
  }
  if (c > UNI_MAX) return 0;
  c -= 0x10000;
  out[0] = static_cast<uint16_t>(0xD800 + (c >> 10));
  out[1] = static_cast<uint16_t>(0xDC00 + (c & 0x3FF));
  return 2;
}
