#ifndef QMR_RPC_TESTS_WIRE_BYTES_H
#define QMR_RPC_TESTS_WIRE_BYTES_H
/* Wire bytes of the RPC client tests: expected bytes are written by hand as
 * hex text, in which any character that is not a hex digit is a separator
 * (a trailing odd digit is dropped). */
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline Bytes hex(const std::string &h) {
  Bytes out;
  std::string digits;
  for (char c : h)
    if (isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

#endif
