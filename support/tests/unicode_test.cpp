/* The one UTF-8 / UTF-16 codec of the text that crosses into the VM:
 * encodings at each length boundary, pairs and lone surrogates, every kind
 * of malformed UTF-8 (bytes and units written by hand from RFC 3629's table
 * of well-formed sequences), and the decoder held against the C library's
 * iconv as an independent reference: on every one- and two-byte sequence,
 * every three-byte one, four-byte ones at the edges of each byte's range
 * and random byte strings, valid or not. */
#include "support/unicode.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

namespace {

using Units = std::vector<uint16_t>;

TEST(Unicode, CodePointsEncodeToTheirUtf8) {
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
      {0xD800, "\xED\xA0\x80"}, /* a lone unit: the form wide text gives it on the wire */
      {0xDBFF, "\xED\xAF\xBF"},
      {0xDC00, "\xED\xB0\x80"},
      {0xDFFF, "\xED\xBF\xBF"},
  };
  for (const Case &k : cases) {
    char out[UNI_UTF8_MAX] = {};
    int n = uni_utf8_put(k.c, out);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), k.bytes) << std::hex << k.c;
    EXPECT_EQ(uni_utf8_size(k.c), n) << std::hex << k.c;
  }
}

/* Decodes bytes whole: the units, or the offset of the first bad sequence. */
struct Decoded {
  bool ok;
  Units units;
  size_t bad;
};
Decoded decode(const std::string &bytes, bool surrogates) {
  Decoded d{false, Units(bytes.size() + 1), 0};
  size_t n = 0;
  d.ok = uni_utf8_to_utf16(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), surrogates,
                           d.units.data(), &n, &d.bad);
  d.units.resize(n);
  return d;
}

TEST(Unicode, WellFormedUtf8DecodesAndEveryMalformedSequenceIsRefused) {
  struct Case {
    std::string bytes;
    bool ok;            /* without surrogates */
    Units units;        /* when ok */
    size_t bad;         /* when not: where */
    bool ok_surrogates; /* with surrogate units allowed (same units) */
  } cases[] = {
      {"A", true, {0x41}, 0, true},
      {std::string("a\0b", 3), true, {0x61, 0, 0x62}, 0, true},
      {"\xC3\xA9", true, {0xE9}, 0, true},
      {"\xE2\x82\xAC", true, {0x20AC}, 0, true},
      {"\xEF\xBB\xBF", true, {0xFEFF}, 0, true}, /* BOM: a character like any other */
      {"\xEF\xBF\xBF", true, {0xFFFF}, 0, true},
      {"\xF0\x9F\x98\x80", true, {0xD83D, 0xDE00}, 0, true},
      {"\xF4\x8F\xBF\xBF", true, {0xDBFF, 0xDFFF}, 0, true},
      {"A\xC0\xAF" "B", false, {0x41}, 1, false},       /* overlong '/' */
      {"\xC1\xBF", false, {}, 0, false},                /* overlong */
      {"\xE0\x80\xAF", false, {}, 0, false},            /* overlong */
      {"\xE0\x9F\xBF", false, {}, 0, false},            /* overlong */
      {"\xF0\x8F\xBF\xBF", false, {}, 0, false},        /* overlong */
      {"\xF8\x88\x80\x80\x80", false, {}, 0, false},    /* five-byte form */
      {"\xFC\x84\x80\x80\x80\x80", false, {}, 0, false}, /* six-byte form */
      {"\xFE", false, {}, 0, false},
      {"\xFF", false, {}, 0, false},
      {"ab\xE2\x82", false, {0x61, 0x62}, 2, false},    /* cut at the end */
      {"\xC3" "A", false, {}, 0, false},                /* cut before a character */
      {"\xF0\x9F\x98", false, {}, 0, false},            /* cut */
      {"x\x80", false, {0x78}, 1, false},               /* lone continuation byte */
      {"\xBF", false, {}, 0, false},
      {"\xF4\x90\x80\x80", false, {}, 0, false},        /* U+110000 */
      {"\xF7\xBF\xBF\xBF", false, {}, 0, false},        /* U+1FFFFF */
      {"\xF5\x80\x80\x80", false, {}, 0, false},
      /* Surrogate values: units of their own only where allowed. */
      {"\xED\x9F\xBF", true, {0xD7FF}, 0, true},
      {"\xED\xA0\x80", false, {}, 0, true},
      {"a\xED\xA0\x80" "b", false, {0x61}, 1, true},
      {"\xED\xBF\xBF", false, {}, 0, true},
      {"\xED\xA0\xBD\xED\xB8\x80", false, {}, 0, true}, /* U+1F600 as two units */
      {"\xED\xA0", false, {}, 0, false},                /* cut, in either mode */
      {"\xED\xC0\x80", false, {}, 0, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::PrintToString(k.bytes));
    Decoded d = decode(k.bytes, false);
    EXPECT_EQ(d.ok, k.ok);
    EXPECT_EQ(k.ok ? d.units : Units{}, k.ok ? k.units : Units{});
    EXPECT_EQ(k.ok ? 0 : d.bad, k.ok ? 0 : k.bad);
    Decoded s = decode(k.bytes, true);
    EXPECT_EQ(s.ok, k.ok_surrogates);
    EXPECT_EQ(k.ok ? s.units : Units{}, k.ok ? k.units : Units{});
  }
  /* With surrogates allowed, their forms are the units they encode. */
  EXPECT_EQ(decode("a\xED\xA0\x80" "b", true).units, (Units{0x61, 0xD800, 0x62}));
  EXPECT_EQ(decode("\xED\xA0\xBD\xED\xB8\x80", true).units, (Units{0xD83D, 0xDE00}));
  EXPECT_EQ(decode("\xED\xBF\xBF\xED\xA0\x80", true).units, (Units{0xDFFF, 0xD800}));
}

TEST(Unicode, Utf16PairsJoinAndLoneSurrogatesKeepTheirValue) {
  struct Case {
    Units units;
    uint32_t c;
    size_t taken;
  } cases[] = {
      {{0x0041}, 0x41, 1},
      {{0xFFFF}, 0xFFFF, 1},
      {{0xD83D, 0xDE00}, 0x1F600, 2},
      {{0xDBFF, 0xDFFF}, 0x10FFFF, 2},
      {{0xD83D}, 0xD83D, 1},         /* high surrogate at the end */
      {{0xD83D, 0x0041}, 0xD83D, 1}, /* high surrogate without its low one */
      {{0xDE00, 0xD83D}, 0xDE00, 1}, /* low surrogate first */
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
    Units units;
  } cases[] = {
      {0x41, {0x0041}},           {0xFFFF, {0xFFFF}},           {0x10000, {0xD800, 0xDC00}},
      {0x1F600, {0xD83D, 0xDE00}}, {0x10FFFF, {0xDBFF, 0xDFFF}}, {0xDC00, {0xDC00}},
      {0x110000, {}},             {0xFFFFFFFF, {}},
  };
  for (const Case &k : cases) {
    uint16_t out[2] = {};
    int n = uni_utf16_put(k.c, out);
    EXPECT_EQ(Units(out, out + n), k.units) << std::hex << k.c;
  }
}

/* glibc's iconv from UTF-8 to UTF-16LE: the units, or none when it refuses
 * the bytes (it refuses surrogate values too). */
class IconvReference {
 public:
  IconvReference() : cd_(iconv_open("UTF-16LE", "UTF-8")) {}
  ~IconvReference() {
    if (ok()) iconv_close(cd_);
  }
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  bool decode(const std::string &bytes, Units *units) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string out(bytes.size() * 2 + 8, '\0');
    char *in = const_cast<char *>(bytes.data());
    size_t inleft = bytes.size(), outleft = out.size();
    char *o = out.data();
    if (iconv(cd_, &in, &inleft, &o, &outleft) == static_cast<size_t>(-1)) return false;
    units->clear();
    for (size_t i = 0; i + 1 < out.size() - outleft; i += 2)
      units->push_back(static_cast<uint16_t>(static_cast<unsigned char>(out[i]) |
                                             static_cast<unsigned char>(out[i + 1]) << 8));
    return true;
  }

 private:
  iconv_t cd_;
};

/* Whether the bytes hold the three-byte form of a surrogate value. */
bool has_surrogate_form(const std::string &b) {
  for (size_t i = 0; i + 1 < b.size(); i++)
    if (static_cast<unsigned char>(b[i]) == 0xED && static_cast<unsigned char>(b[i + 1]) >= 0xA0) return true;
  return false;
}

void expect_as_reference(IconvReference &ref, const std::string &bytes) {
  Units want;
  bool valid = ref.decode(bytes, &want);
  Decoded d = decode(bytes, false);
  ASSERT_EQ(d.ok, valid) << testing::PrintToString(bytes);
  if (valid) {
    ASSERT_EQ(d.units, want) << testing::PrintToString(bytes);
  }
  /* Allowing surrogate units changes nothing else. */
  if (!has_surrogate_form(bytes)) {
    Decoded s = decode(bytes, true);
    ASSERT_EQ(s.ok, d.ok) << testing::PrintToString(bytes);
    if (d.ok) {
      ASSERT_EQ(s.units, d.units) << testing::PrintToString(bytes);
    }
  }
}

TEST(Unicode, DecoderAgreesWithIconvOnEveryShortSequence) {
  IconvReference ref;
  ASSERT_TRUE(ref.ok());
  for (int a = 0; a < 256; a++) {
    expect_as_reference(ref, std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; b++) {
      std::string two{static_cast<char>(a), static_cast<char>(b)};
      expect_as_reference(ref, two);
      if (a < 0xE0 || a > 0xEF) continue;
      for (int c = 0; c < 256; c++) expect_as_reference(ref, two + static_cast<char>(c));
    }
  }
  /* Four-byte leads, each continuation byte at the edges of its range and
   * just outside them. */
  const int edges[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  for (int a = 0xF0; a < 0x100; a++)
    for (int b : edges)
      for (int c : edges)
        for (int d : edges)
          expect_as_reference(ref, std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                                                static_cast<char>(d)});
}

TEST(Unicode, DecoderAgreesWithIconvOnRandomBytes) {
  IconvReference ref;
  ASSERT_TRUE(ref.ok());
  std::mt19937 rng(371);
  /* Bytes drawn mostly from the lead and continuation ranges, so that long
   * valid runs and every kind of fault both occur. */
  const unsigned char pool[] = {'a', 0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF,
                                0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xF8, 0xFC, 0xFF};
  std::uniform_int_distribution<size_t> pick(0, sizeof pool - 1), len(0, 16);
  for (int round = 0; round < 200000; round++) {
    std::string bytes(len(rng), '\0');
    for (char &ch : bytes) ch = static_cast<char>(pool[pick(rng)]);
    expect_as_reference(ref, bytes);
  }
}

}  // namespace
