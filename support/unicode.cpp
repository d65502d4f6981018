/* Standard UTF-8 and UTF-16 code points (see unicode.h). Invariant: every
 * answer is a valid scalar value, and every writer writes exactly the
 * units or bytes it answers. */
#include "support/unicode.h"

static uint32_t scalar(uint32_t c) {
  return c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ? UNI_REPLACEMENT : c;
}

int uni_utf8_size(uint32_t c) {
  c = scalar(c);
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

int uni_utf8_put(uint32_t c, char *out) {
  c = scalar(c);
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

size_t uni_utf8_get(const unsigned char *p, size_t n, uint32_t *c) {
  uint32_t v = p[0];
  size_t extra = v < 0x80 ? 0 : (v & 0xE0) == 0xC0 ? 1 : (v & 0xF0) == 0xE0 ? 2 : (v & 0xF8) == 0xF0 ? 3 : 4;
  bool ok = extra < 4 && extra < n;
  if (ok && extra > 0) {
    v &= 0x3Fu >> extra;
    for (size_t k = 1; k <= extra; k++) {
      if ((p[k] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      v = (v << 6) | (p[k] & 0x3F);
    }
    static const uint32_t min_for[4] = {0, 0x80, 0x800, 0x10000};
    if (ok && (v < min_for[extra] || scalar(v) != v)) ok = false;
  }
  if (!ok) {
    *c = UNI_REPLACEMENT;
    return 1;
  }
  *c = v;
  return extra + 1;
}

size_t uni_utf16_get(const uint16_t *u, size_t n, uint32_t *c) {
  uint32_t h = u[0];
  if (uni_is_high_surrogate(h) && n > 1 && u[1] >= 0xDC00 && u[1] <= 0xDFFF) {
    *c = 0x10000 + ((h - 0xD800) << 10) + (u[1] - 0xDC00u);
    return 2;
  }
  *c = scalar(h);
  return 1;
}

int uni_utf16_put(uint32_t c, uint16_t *out) {
  c = scalar(c);
  if (c < 0x10000) {
    out[0] = static_cast<uint16_t>(c);
    return 1;
  }
  c -= 0x10000;
  out[0] = static_cast<uint16_t>(0xD800 + (c >> 10));
  out[1] = static_cast<uint16_t>(0xDC00 + (c & 0x3FF));
  return 2;
}
