/*
 * Turns spaced hex text into bytes and back, so tests compare encoded output with expected wire
 * bytes in one lowercase, unspaced form.
 */
#ifndef QMR_RPC_TESTS_HEX_UTIL_H
#define QMR_RPC_TESTS_HEX_UTIL_H
/* Hex helpers for golden-byte tests: spaces in hex strings are ignored. */
#include <cctype>
#include <cstdio>
#include <string>

inline std::string from_hex(const std::string &hex) {
  std::string out, digits;
  for (char c : hex)
    if (!isspace(static_cast<unsigned char>(c))) digits += c;
  /* Digits are taken in pairs; an odd trailing digit is dropped, and a non-hex pair makes
     std::stoi throw. */
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  return out;
}

inline std::string to_hex(const std::string &bytes) {
  std::string out;
  char buf[3];
  for (unsigned char c : bytes) {
    snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

inline std::string hex_norm(const std::string &hex) { return to_hex(from_hex(hex)); }

#endif
