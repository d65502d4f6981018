// Random valid text (every length class, no surrogates, no NUL) converted
// both ways and checked against the C library's iconv as an independent
// converter, whole and in the 512-byte chunks the wire codec streams.
#include "support/utf8.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct FreeDeleter {
  // Results of the *_dup functions are released with free.
  void operator()(void *p) const { free(p); }
};

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// iconv needs an explicit byte order for 16-bit input. Matching the host order lets the native
// uint16_t array be passed as raw bytes.
const char *kUcs2Name = "UCS-2LE";
#else
const char *kUcs2Name = "UCS-2BE";
#endif

// Converts bytes with iconv; fails the test on any error.
std::string iconv_bytes(const char *to, const char *from, const void *src, size_t len) {
  iconv_t cd = iconv_open(to, from);
  // iconv_open signals failure with (iconv_t)-1, not null. In that case the test is marked failed
  // and an empty string is returned.
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << from << " -> " << to;
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  // Four output bytes per input byte plus slack covers each direction used here. The largest
  // growth is one UTF-8 byte becoming one wchar_t.
  std::string out(len * 4 + 16, '\0');
  char *in = static_cast<char *>(const_cast<void *>(src));
  size_t inleft = len;
  char *o = out.data();
  size_t oleft = out.size();
  size_t r = iconv(cd, &in, &inleft, &o, &oleft);
  EXPECT_NE(r, static_cast<size_t>(-1)) << "iconv failed, errno " << errno;
  EXPECT_EQ(inleft, 0u);
  iconv_close(cd);
  // oleft is the unused tail, so trimming it leaves exactly the converted bytes.
  out.resize(out.size() - oleft);
  return out;
}

std::wstring iconv_to_wide(const std::string &utf8) {
  std::string raw = iconv_bytes("WCHAR_T", "UTF-8", utf8.data(), utf8.size());
  // The raw bytes are reinterpreted as host wchar_t units, so the length is divided by
  // sizeof(wchar_t).
  return std::wstring(reinterpret_cast<const wchar_t *>(raw.data()), raw.size() / sizeof(wchar_t));
}

std::string iconv_from_wide(const std::wstring &w) {
  return iconv_bytes("UTF-8", "WCHAR_T", w.data(), w.size() * sizeof(wchar_t));
}

class Utf8IconvOracle : public testing::Test {
 protected:
  // A fixed seed makes every run draw the same texts, so a failing round can be reproduced by its
  // number.
  std::mt19937 rng{20261213};

  // A code point from a random length class: 1, 2, 3 (surrogates skipped) or 4 bytes.
  uint32_t random_cp(bool bmp_only) {
    // Bounds of the four UTF-8 length classes. Class 0 starts at 1, so no NUL is drawn. With
    // bmp_only only classes 0-2 are used, so each value fits in 16 bits.
    static const uint32_t lo[] = {0x01, 0x80, 0x800, 0x10000};
    static const uint32_t hi[] = {0x7F, 0x7FF, 0xFFFF, 0x10FFFF};
    int cls = std::uniform_int_distribution<int>(0, bmp_only ? 2 : 3)(rng);
    for (;;) {
      uint32_t c = std::uniform_int_distribution<uint32_t>(lo[cls], hi[cls])(rng);
      // Only the three-byte class can land in 0xD800..0xDFFF. Those values are redrawn until one
      // falls outside.
      if (c < 0xD800 || c > 0xDFFF) return c;
    }
  }

  std::wstring random_text(size_t max_len) {
    // Zero is a possible length, so empty text is covered too.
    size_t n = std::uniform_int_distribution<size_t>(0, max_len)(rng);
    std::wstring s;
    for (size_t i = 0; i < n; i++) s.push_back(static_cast<wchar_t>(random_cp(false)));
    return s;
  }
};

TEST_F(Utf8IconvOracle, EncodeMatchesIconv) {
  for (int round = 0; round < 300; round++) {
    std::wstring text = random_text(200);
    std::string expect = iconv_from_wide(text);
    SCOPED_TRACE(round);
    // The NTS and counted forms of the size must both equal iconv's byte count.
    EXPECT_EQ(ucs4_utf8_size(text.c_str(), UTF8_NTS), static_cast<long>(expect.size()));
    EXPECT_EQ(ucs4_utf8_size(text.data(), static_cast<long>(text.size())), static_cast<long>(expect.size()));
    std::unique_ptr<char, FreeDeleter> dup(ucs4_to_utf8_dup(text.c_str()));
    ASSERT_TRUE(dup);
    ASSERT_EQ(std::string(dup.get()), expect);
    // Counting characters in iconv's UTF-8 must give back the wide length.
    EXPECT_EQ(utf8_char_count(expect.c_str(), UTF8_NTS), static_cast<long>(text.size()));
  }
}

TEST_F(Utf8IconvOracle, DecodeMatchesIconv) {
  for (int round = 0; round < 300; round++) {
    std::wstring original = random_text(200);
    std::string utf8 = iconv_from_wide(original);
    std::wstring expect = iconv_to_wide(utf8);
    // iconv's own round trip is checked first, so a mismatch below is blamed on the converter
    // under test.
    ASSERT_EQ(expect, original) << "oracle round trip";
    SCOPED_TRACE(round);
    std::unique_ptr<wchar_t, FreeDeleter> dup(utf8_to_ucs4_dup(utf8.c_str()));
    ASSERT_TRUE(dup);
    EXPECT_EQ(std::wstring(dup.get()), expect);
    std::vector<wchar_t> out(expect.size() + 1);
    uint16_t taken = 0;
    long n = utf8n_to_ucs4(utf8.data(), out.data(), static_cast<long>(utf8.size()),
                           static_cast<long>(out.size()), &taken);
    EXPECT_EQ(n, static_cast<long>(expect.size()));
    // Valid input must be consumed whole; taken counts bytes, not characters.
    EXPECT_EQ(taken, utf8.size());
    EXPECT_EQ(std::wstring(out.data(), static_cast<size_t>(n)), expect);
  }
}

TEST_F(Utf8IconvOracle, ChunkedStreamingMatchesIconv) {
  // The wire codec encodes through a 512-byte buffer and decodes 512-byte
  // pieces, each call resuming where the counter says.
  for (int round = 0; round < 50; round++) {
    std::wstring text = random_text(3000);
    std::string expect = iconv_from_wide(text);
    SCOPED_TRACE(round);

    std::string encoded;
    size_t done = 0;
    while (done < text.size()) {
      char chunk[512];
      uint16_t chars = 0;
      // Each call fills at most 512 bytes with whole characters and reports in chars how many wide
      // characters it consumed. chars > 0 guards the loop against never advancing.
      long w = ucs4n_to_utf8(text.data() + done, static_cast<long>(text.size() - done), chunk, 512, &chars);
      ASSERT_GT(chars, 0);
      encoded.append(chunk, static_cast<size_t>(w));
      done += chars;
    }
    ASSERT_EQ(encoded, expect);

    std::wstring decoded;
    size_t pos = 0;
    while (pos < expect.size()) {
      // A piece may end inside a character. taken then stops before that character, and the next
      // piece starts there.
      size_t piece = std::min<size_t>(512, expect.size() - pos);
      wchar_t out[512];
      uint16_t taken = 0;
      long n = utf8n_to_ucs4(expect.data() + pos, out, static_cast<long>(piece), 512, &taken);
      ASSERT_GT(taken, 0);
      decoded.append(out, static_cast<size_t>(n));
      pos += taken;
    }
    EXPECT_EQ(decoded, text);
  }
}

TEST_F(Utf8IconvOracle, Ucs2MatchesIconvForBmpText) {
  for (int round = 0; round < 200; round++) {
    size_t n = std::uniform_int_distribution<size_t>(0, 200)(rng);
    std::vector<uint16_t> text;
    for (size_t i = 0; i < n; i++) text.push_back(static_cast<uint16_t>(random_cp(true)));
    // The expected bytes are computed before the terminator is pushed, so iconv never converts the
    // NUL. The terminator is added for the NTS forms.
    std::string expect = iconv_bytes("UTF-8", kUcs2Name, text.data(), text.size() * 2);
    text.push_back(0);
    SCOPED_TRACE(round);
    EXPECT_EQ(ucs2_utf8_size(text.data(), UTF8_NTS), static_cast<long>(expect.size()));
    std::unique_ptr<char, FreeDeleter> dup(ucs2_to_utf8_dup(text.data()));
    ASSERT_TRUE(dup);
    ASSERT_EQ(std::string(dup.get()), expect);
    std::unique_ptr<uint16_t, FreeDeleter> back(utf8_to_ucs2_dup(expect.c_str()));
    ASSERT_TRUE(back);
    // The comparison includes the terminator, so back must end with a zero unit.
    EXPECT_EQ(memcmp(back.get(), text.data(), text.size() * 2), 0);
  }
}

}  // namespace
