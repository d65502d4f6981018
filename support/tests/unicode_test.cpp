/* The one UTF-8 / UTF-16 codec: encodings at each length boundary, pairs,
 * lone surrogates and every kind of malformed UTF-8, each answered with the
 * bytes or units written by hand from the encoding rules. */
#include "support/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Unicode, CodePointsEncodeToTheirStandardUtf8) {
  struct Case {
    uint32_t c;
    std::string bytes;
  } cases[] = {
      {0x00, std::string(1, '\0')},
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},   /* a surrogate is no character */
      {0xDFFF, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"}, /* beyond the code space */
  };
  for (const Case &k : cases) {
    char out[UNI_UTF8_MAX] = {};
    int n = uni_utf8_put(k.c, out);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), k.bytes) << std::hex << k.c;
    EXPECT_EQ(uni_utf8_size(k.c), n) << std::hex << k.c;
  }
}

TEST(Unicode, Utf8DecodesOrGivesOneReplacementPerBadByte) {
  struct Case {
    std::string bytes;
    uint32_t c;
    size_t taken;
  } cases[] = {
      {"A", 0x41, 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xC3", 0xFFFD, 1},             /* cut */
      {"\xE2\x82", 0xFFFD, 1},         /* cut */
      {"\xC3\x41", 0xFFFD, 1},         /* no continuation byte */
      {"\x80", 0xFFFD, 1},             /* lone continuation byte */
      {"\xC0\xAF", 0xFFFD, 1},         /* overlong */
      {"\xE0\x80\xAF", 0xFFFD, 1},     /* overlong */
      {"\xED\xA0\x80", 0xFFFD, 1},     /* an encoded surrogate */
      {"\xF4\x90\x80\x80", 0xFFFD, 1}, /* above U+10FFFF */
      {"\xF8\x88\x80\x80\x80", 0xFFFD, 1},
  };
  for (const Case &k : cases) {
    uint32_t c = 0;
    size_t n = uni_utf8_get(reinterpret_cast<const unsigned char *>(k.bytes.data()), k.bytes.size(), &c);
    EXPECT_EQ(c, k.c) << k.bytes;
    EXPECT_EQ(n, k.taken) << k.bytes;
  }
}

TEST(Unicode, Utf16PairsJoinAndLoneSurrogatesAreReplaced) {
  struct Case {
    std::vector<uint16_t> units;
    uint32_t c;
    size_t taken;
  } cases[] = {
      {{0x0041}, 0x41, 1},
      {{0xFFFF}, 0xFFFF, 1},
      {{0xD83D, 0xDE00}, 0x1F600, 2},
      {{0xDBFF, 0xDFFF}, 0x10FFFF, 2},
      {{0xD83D}, 0xFFFD, 1},         /* high surrogate at the end */
      {{0xD83D, 0x0041}, 0xFFFD, 1}, /* high surrogate without its low one */
      {{0xDE00, 0xD83D}, 0xFFFD, 1}, /* low surrogate first */
  };
  for (const Case &k : cases) {
    uint32_t c = 0;
    EXPECT_EQ(uni_utf16_get(k.units.data(), k.units.size(), &c), k.taken) << std::hex << k.units[0];
    EXPECT_EQ(c, k.c) << std::hex << k.units[0];
  }
}

TEST(Unicode, CodePointsEncodeToTheirUtf16Units) {
  struct Case {
    uint32_t c;
    std::vector<uint16_t> units;
  } cases[] = {
      {0x41, {0x0041}},          {0xFFFF, {0xFFFF}},       {0x10000, {0xD800, 0xDC00}},
      {0x1F600, {0xD83D, 0xDE00}}, {0x10FFFF, {0xDBFF, 0xDFFF}}, {0xDC00, {0xFFFD}},
      {0x110000, {0xFFFD}},
  };
  for (const Case &k : cases) {
    uint16_t out[2] = {};
    int n = uni_utf16_put(k.c, out);
    EXPECT_EQ(std::vector<uint16_t>(out, out + n), k.units) << std::hex << k.c;
  }
}

}  // namespace
