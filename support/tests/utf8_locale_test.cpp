// Conversions through the C library's LC_CTYPE, under the C locale and a
// UTF-8 locale: bounded reads of counted text, "?" for characters the
// locale cannot hold, and the bounded NUL-terminated and copy forms.
#include "support/utf8.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

namespace {

struct FreeDeleter {
  void operator()(void *p) const { free(p); }
};

// Builds a wide string from numeric code points, truncating each to wchar_t. This lets cases use
// values such as 0xFFFFFFFB.
std::wstring W(std::initializer_list<uint32_t> cps) {
  std::wstring s;
  for (uint32_t c : cps) s.push_back(static_cast<wchar_t>(c));
  return s;
}

class LocaleTest : public testing::Test {
 protected:
  // If the locale is missing the test is skipped rather than failed. Because use runs from SetUp,
  // the skip also keeps the test body from running.
  void use(const char *name) {
    // A null name only queries the locale. The result is copied because the library may overwrite
    // the returned string on a later call.
    saved_ = setlocale(LC_CTYPE, nullptr);
    if (!setlocale(LC_CTYPE, name)) GTEST_SKIP() << "locale " << name << " is not available";
  }
  void TearDown() override {
    // saved_ is empty only when use never ran, and then there is nothing to restore.
    if (!saved_.empty()) setlocale(LC_CTYPE, saved_.c_str());
  }
  std::string saved_;
};

// ---- UTF-8 locale ------------------------------------------------------

class Utf8LocaleConversion : public LocaleTest {
 protected:
  void SetUp() override { use("C.UTF-8"); }
};

struct MbsCase {
  const char *name;
  std::string text;
  long nbytes;
  std::wstring expect;
};

TEST_F(Utf8LocaleConversion, MbsToWideEndsAtInvalidIncompleteOrNul) {
  // Decoding stops without replacement at an invalid byte, at a character cut by the count, or at
  // a NUL even inside the count. Count 0 still gives an empty, non-null string.
  const MbsCase cases[] = {
      {"whole text", "caf\xC3\xA9", UTF8_NTS, W({'c', 'a', 'f', 0xE9})},
      {"count cuts a character", "caf\xC3\xA9", 4, W({'c', 'a', 'f'})},
      {"invalid byte", "ab\xFF" "cd", UTF8_NTS, W({'a', 'b'})},
      {"NUL inside count", std::string("a\0b", 3), 3, W({'a'})},
      {"count 0", "abc", 0, W({})},
      {"four-byte", "\xF0\x9F\x98\x80!", UTF8_NTS, W({0x1F600, '!'})},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<wchar_t, FreeDeleter> w(mbsn_to_wcs_dup(c.text.data(), c.nbytes));
    ASSERT_TRUE(w);
    EXPECT_EQ(std::wstring(w.get()), c.expect);
  }
  // A null source gives null, not an empty string.
  EXPECT_EQ(mbsn_to_wcs_dup(nullptr, UTF8_NTS), nullptr);
}

TEST_F(Utf8LocaleConversion, CountedMbsIsNotReadPastItsCount) {
  // Exactly three bytes, no NUL after them: a read past trips ASan.
  std::unique_ptr<char[]> exact(new char[3]{'x', 'y', 'z'});
  std::unique_ptr<wchar_t, FreeDeleter> w(mbsn_to_wcs_dup(exact.get(), 3));
  ASSERT_TRUE(w);
  // Exactly the three counted bytes are decoded, although no terminator follows them in memory.
  EXPECT_EQ(std::wstring(w.get()), L"xyz");
  // n + 1 zero-filled units: the terminator is there.
  EXPECT_EQ(w.get()[3], 0);
}

struct WcsCase {
  const char *name;
  std::wstring text;
  long count;
  std::string expect;
};

TEST_F(Utf8LocaleConversion, WideToMbsHoldsTheWholeConversion) {
  // Encoding does not stop where decoding would. A value the locale cannot hold, such as a
  // surrogate or a negative wchar_t, becomes "?" and conversion continues. The count bounds the
  // wide characters read.
  const WcsCase cases[] = {
      {"e-acute", W({'c', 'a', 'f', 0xE9}), UTF8_NTS, "caf\xC3\xA9"},
      {"count 2", W({'c', 'a', 'f', 0xE9}), 2, "ca"},
      {"euro and emoji", W({0x20AC, 0x1F600}), UTF8_NTS, "\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"surrogate becomes ?", W({'a', 0xD800, 'b'}), UTF8_NTS, "a?b"},
      {"negative becomes ?", W({'a', 0xFFFFFFFB}), UTF8_NTS, "a?"},
      {"count 0", W({'a'}), 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<char, FreeDeleter> m(wcsn_to_mbs_dup(c.text.c_str(), c.count));
    ASSERT_TRUE(m);
    EXPECT_EQ(std::string(m.get()), c.expect);
    // The unbounded form reads to the NUL, so it is compared only when the bounded one does the
    // same.
    if (c.count == UTF8_NTS) {
      std::unique_ptr<char, FreeDeleter> m2(wcs_to_mbs_dup(c.text.c_str()));
      ASSERT_TRUE(m2);
      EXPECT_EQ(std::string(m2.get()), c.expect);
    }
  }
  EXPECT_EQ(wcs_to_mbs_dup(nullptr), nullptr);
}

struct MbsToUtf8Case {
  const char *name;
  const char *text;
  // Bytes the output may use, counting its NUL.
  long capacity;
  const char *expect;  // nullptr: buffer untouched
};

TEST_F(Utf8LocaleConversion, MbsToUtf8IsBounded) {
  // "caf\xC3\xA9" is 5 bytes, so capacity 6 fits it with its NUL. Capacity 5 keeps "caf", since
  // the two-byte character would leave no room for the NUL. With capacity 0 or null text buf is
  // untouched, yet buf is still returned.
  const MbsToUtf8Case cases[] = {
      {"whole", "caf\xC3\xA9", 509, "caf\xC3\xA9"},
      {"exact fit", "caf\xC3\xA9", 6, "caf\xC3\xA9"},
      {"cut never splits", "caf\xC3\xA9", 5, "caf"},
      {"capacity 1", "abc", 1, ""},
      {"capacity 0", "abc", 0, nullptr},
      {"null text", nullptr, 509, nullptr},
      {"invalid byte ends text", "ab\xFF" "cd", 509, "ab"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    char buf[512];
    memset(buf, 'x', sizeof buf);
    buf[511] = '\0';
    EXPECT_EQ(mbs_to_utf8(buf, c.text, c.capacity), buf);
    if (c.expect) {
      EXPECT_STREQ(buf, c.expect);
    } else {
      EXPECT_EQ(buf[0], 'x');
    }
  }
  // A null destination returns null.
  EXPECT_EQ(mbs_to_utf8(nullptr, "abc", 10), nullptr);
}

TEST_F(Utf8LocaleConversion, WideBufAndCopyForms) {
  // capacity_bytes is in bytes. With the 4-byte wchar_t this test assumes, 16 bytes hold 4 units:
  // 3 characters and a NUL, rc -1. 7 bytes hold one unit, the NUL alone. 3 bytes hold none, so out
  // is untouched.
  const char *text = "caf\xC3\xA9";  // 4 wide characters
  const wchar_t full[] = {'c', 'a', 'f', 0xE9, 0};
  struct {
    long capacity_bytes;
    int rc;
    size_t kept;  // characters before the NUL, or ~0 for untouched
  } bufs[] = {{20, 0, 4}, {40, 0, 4}, {16, -1, 3}, {7, -1, 0}, {3, -1, ~size_t{0}}};
  for (const auto &b : bufs) {
    SCOPED_TRACE(b.capacity_bytes);
    wchar_t out[10];
    for (auto &u : out) u = 0x55;
    uint16_t wide_bytes = 0;
    EXPECT_EQ(mbs_to_wcs_buf(text, out, b.capacity_bytes, &wide_bytes), b.rc);
    // wide_bytes reports the whole conversion, 4 characters as 16 bytes without the NUL, even when
    // the copy is cut or skipped.
    EXPECT_EQ(wide_bytes, 16);
    if (b.kept == ~size_t{0}) {
      EXPECT_EQ(out[0], 0x55);
    } else {
      EXPECT_EQ(memcmp(out, full, b.kept * sizeof(wchar_t)), 0);
      EXPECT_EQ(out[b.kept], 0);
    }
  }

  wchar_t out[10];
  for (auto &u : out) u = 0x55;
  // The count is in wide units: 5 holds the text and its NUL, 4 holds the text alone. copy_all
  // takes no size and writes everything including the NUL.
  mbs_to_wcs_copy(text, out, 5);
  EXPECT_EQ(memcmp(out, full, 5 * sizeof(wchar_t)), 0) << "whole with NUL";
  for (auto &u : out) u = 0x55;
  mbs_to_wcs_copy(text, out, 4);
  EXPECT_EQ(memcmp(out, full, 4 * sizeof(wchar_t)), 0);
  EXPECT_EQ(out[4], 0x55) << "no NUL when cut";
  for (auto &u : out) u = 0x55;
  mbs_to_wcs_copy_all(text, out);
  EXPECT_EQ(memcmp(out, full, 5 * sizeof(wchar_t)), 0);

  char m[10];
  memset(m, 'x', sizeof m);
  // The count is in bytes: 6 holds the 5 text bytes and the NUL, 5 the text without a NUL. 4 stops
  // after "caf", because the two-byte character does not fit, and writes no NUL.
  wcs_to_mbs_copy(full, m, 6);
  EXPECT_STREQ(m, "caf\xC3\xA9");
  memset(m, 'x', sizeof m);
  wcs_to_mbs_copy(full, m, 5);
  EXPECT_EQ(std::string(m, 6), "caf\xC3\xA9x") << "no NUL when cut";
  memset(m, 'x', sizeof m);
  wcs_to_mbs_copy(full, m, 4);
  EXPECT_EQ(std::string(m, 5), "cafxx") << "never splits a character";
}

// ---- C locale ----------------------------------------------------------

class CLocaleConversion : public LocaleTest {
 protected:
  // The C standard guarantees the "C" locale exists.
  void SetUp() override { use("C"); }
};

TEST_F(CLocaleConversion, AsciiPassesThroughEveryForm) {
  std::unique_ptr<wchar_t, FreeDeleter> w(mbsn_to_wcs_dup("Hello, 1", UTF8_NTS));
  ASSERT_TRUE(w);
  EXPECT_EQ(std::wstring(w.get()), L"Hello, 1");
  std::unique_ptr<char, FreeDeleter> m(wcs_to_mbs_dup(L"Hello, 1"));
  ASSERT_TRUE(m);
  EXPECT_STREQ(m.get(), "Hello, 1");
  char buf[16];
  mbs_to_utf8(buf, "name_1", 16);
  EXPECT_STREQ(buf, "name_1");
  // Capacity 4 keeps three bytes and the NUL.
  mbs_to_utf8(buf, "name_1", 4);
  EXPECT_STREQ(buf, "nam");
}

TEST_F(CLocaleConversion, HighBytesFollowTheLibrary) {
  // Whatever the C library's C locale makes of 0xE9, both directions agree
  // with it: accepted as one character, or the text ends / "?" is written.
  mbstate_t st;
  memset(&st, 0, sizeof st);
  wchar_t wc = 0;
  // The expectation comes from the library's own answer for 0xE9 in this locale, not from a fixed
  // value.
  bool byte_ok = mbrtowc(&wc, "\xE9", 1, &st) == 1;
  std::unique_ptr<wchar_t, FreeDeleter> w(mbsn_to_wcs_dup("caf\xE9!", UTF8_NTS));
  ASSERT_TRUE(w);
  std::wstring accepted = L"caf";
  accepted.push_back(wc);
  accepted.push_back(L'!');
  EXPECT_EQ(std::wstring(w.get()), byte_ok ? accepted : std::wstring(L"caf"));

  char one[MB_LEN_MAX];
  memset(&st, 0, sizeof st);
  size_t r = wcrtomb(one, 0xE9, &st);
  // wcrtomb returns (size_t)-1 for a character the locale cannot represent, and the converter must
  // then write "?".
  std::string expect = std::string("c") + (r == static_cast<size_t>(-1) ? std::string("?") : std::string(one, r)) + "d";
  std::unique_ptr<char, FreeDeleter> m(wcs_to_mbs_dup(W({'c', 0xE9, 'd'}).c_str()));
  ASSERT_TRUE(m);
  EXPECT_EQ(std::string(m.get()), expect);
  // A character no single-byte locale holds is always "?".
  std::unique_ptr<char, FreeDeleter> euro(wcs_to_mbs_dup(W({'a', 0x20AC}).c_str()));
  ASSERT_TRUE(euro);
  EXPECT_STREQ(euro.get(), "a?");
}

}  // namespace
