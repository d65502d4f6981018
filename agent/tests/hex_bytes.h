#ifndef QMR_AGENT_TESTS_HEX_BYTES_H
#define QMR_AGENT_TESTS_HEX_BYTES_H
/* Hex helpers of the wire-format tests: expected bytes are written by hand
 * as hex text (any non-hex character is a separator) and encoded bytes are
 * shown as upper-case hex in groups of four bytes. */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

/* The bytes of hex text; an odd count of digits fails the running test. */
inline std::vector<char> hex(const std::string &text) {
  std::vector<char> out;
  int hi = -1;
  for (char ch : text) {
    int v;
    if (ch >= '0' && ch <= '9') v = ch - '0';
    else if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
    else continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<char>(hi << 4 | v));
      hi = -1;
    }
  }
  EXPECT_LT(hi, 0) << "odd number of hex digits";
  return out;
}

/* n bytes as "0011AABB 2233..." (a space after every four bytes). */
inline std::string tohex(const char *p, size_t n) {
  static const char *d = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    if (i && i % 4 == 0) s += ' ';
    s += d[(p[i] >> 4) & 15];
    s += d[p[i] & 15];
  }
  return s;
}

#endif
