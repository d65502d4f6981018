// UTF-8 encoders and decoders: byte forms of each length class, bounded
// writing (no split character, cut with NUL), decoding that stops at a bad
// sequence, character counting and the 16-bit forms.
#include "support/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct FreeDeleter {
  // Frees what the *_dup functions return.
  void operator()(void *p) const { free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, FreeDeleter>;

std::wstring W(std::initializer_list<uint32_t> cps) {
  // Builds a wide string from numeric code points, including values past Unicode, by truncating
  // each to wchar_t.
  std::wstring s;
  for (uint32_t c : cps) s.push_back(static_cast<wchar_t>(c));
  return s;
}

// ---- Encoding one character --------------------------------------------

struct EncodeCase {
  uint32_t cp;
  // Expected bytes; none contains a NUL, so string comparison applies.
  const char *bytes;  // expected UTF-8
  size_t len;
};

// Length follows the value alone: up to 0x7F one byte, 0x7FF two, 0xFFFF three, 0x1FFFFF four;
// anything larger is one "?". 0xE9 is 00011 101001 in 5+6 bits, giving 110 00011 and 10 101001,
// that is C3 A9. A negative wchar_t reads as 0xFFFFFFFF and falls in the "?" case.
const EncodeCase kEncodeCases[] = {
    {0x41, "\x41", 1},
    {0x7F, "\x7F", 1},
    {0x80, "\xC2\x80", 2},
    {0xE9, "\xC3\xA9", 2},
    {0x7FF, "\xDF\xBF", 2},
    {0x800, "\xE0\xA0\x80", 3},
    {0x20AC, "\xE2\x82\xAC", 3},
    {0xD800, "\xED\xA0\x80", 3},  // surrogates are encoded without a check
    {0xFFFF, "\xEF\xBF\xBF", 3},
    {0x10000, "\xF0\x90\x80\x80", 4},
    {0x10FFFF, "\xF4\x8F\xBF\xBF", 4},
    {0x110000, "\xF4\x90\x80\x80", 4},  // beyond Unicode, still four bytes
    {0x1FFFFF, "\xF7\xBF\xBF\xBF", 4},
    {0x200000, "?", 1},
    {0x7FFFFFFF, "?", 1},
    {0xFFFFFFFF, "?", 1},  // a negative wchar_t
};

TEST(Utf8Encode, EachLengthClassHasItsByteForm) {
  for (const auto &c : kEncodeCases) {
    SCOPED_TRACE(testing::Message() << std::hex << "U+" << c.cp);
    std::wstring text = W({c.cp});
    EXPECT_EQ(ucs4_utf8_size(text.c_str(), 1), static_cast<long>(c.len));
    EXPECT_EQ(ucs4_utf8_size(text.c_str(), UTF8_NTS), static_cast<long>(c.len));
    char out[8];
    memset(out, 'x', sizeof out);
    // The count starts at 99 and out is filled with 'x', so the test can see that the call set
    // done and wrote nothing past len.
    uint16_t done = 99;
    EXPECT_EQ(ucs4n_to_utf8(text.c_str(), 1, out, sizeof out, &done), static_cast<long>(c.len));
    EXPECT_EQ(done, 1);
    EXPECT_EQ(std::string(out, c.len), std::string(c.bytes, c.len));
    EXPECT_EQ(out[c.len], 'x') << "no NUL is written";
    Owned<char> dup(ucs4_to_utf8_dup(text.c_str()));
    ASSERT_TRUE(dup);
    EXPECT_STREQ(dup.get(), c.bytes);
  }
}

// Decoding each encoder byte form must return the original value, surrogates and values past
// U+10FFFF included.
TEST(Utf8Decode, EachLengthClassDecodesToItsValue) {
  for (const auto &c : kEncodeCases) {
    if (c.cp > 0x1FFFFF) continue;  // "?" decodes as itself
    SCOPED_TRACE(testing::Message() << std::hex << "U+" << c.cp);
    wchar_t out[4] = {7, 7, 7, 7};
    // Reads to the NUL, stores at most 4 characters and returns how many it stored.
    EXPECT_EQ(utf8_to_ucs4(c.bytes, out, 4), 1);
    EXPECT_EQ(static_cast<uint32_t>(out[0]), c.cp);
    EXPECT_EQ(out[1], 7) << "no terminator is written";
    uint16_t taken = 0;
    // Given exactly len bytes, the counted decoder must consume all of them.
    EXPECT_EQ(utf8n_to_ucs4(c.bytes, out, static_cast<long>(c.len), 4, &taken), 1);
    EXPECT_EQ(taken, c.len);
    EXPECT_EQ(static_cast<uint32_t>(out[0]), c.cp);
  }
}

// ---- Decoding stops at the first bad sequence ----------------------------

struct DecodeCase {
  const char *name;
  const char *text;
  std::vector<uint32_t> expect;
};

// Only structure is checked. A stray continuation byte, a lead of F8 or above, or a lead lacking
// continuations (the NUL included) ends decoding before that character. Overlong forms, surrogates
// and values past U+10FFFF decode to their value: C0 AF gives (0 << 6) | 0x2F = 0x2F.
const DecodeCase kDecodeCases[] = {
    {"valid mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", {0x61, 0xE9, 0x20AC, 0x1F600, 0x7A}},
    {"bad continuation", "ab\xC3(", {0x61, 0x62}},
    {"stray continuation first", "\x80" "abc", {}},
    {"stray continuation later", "ab\xBF" "c", {0x61, 0x62}},
    {"lead F8", "a\xF8\x88\x80\x80\x80", {0x61}},
    {"lead FF", "a\xFF", {0x61}},
    {"two-byte cut by NUL", "a\xC3", {0x61}},
    {"three-byte cut by NUL", "a\xE2\x82", {0x61}},
    {"four-byte cut by NUL", "a\xF0\x9F\x98", {0x61}},
    {"overlong slash kept", "\xC0\xAF", {0x2F}},
    {"overlong three-byte kept", "\xE0\x80\xAF", {0x2F}},
    {"surrogate kept", "\xED\xA0\x80", {0xD800}},
    {"beyond U+10FFFF kept", "\xF4\x90\x80\x80", {0x110000}},
    {"empty", "", {}},
};

TEST(Utf8Decode, StopsAtFirstBadSequenceWithoutReplacement) {
  for (const auto &c : kDecodeCases) {
    SCOPED_TRACE(c.name);
    wchar_t out[16];
    // Filling out with 0x55 shows that no terminator is written after the n stored characters.
    for (auto &u : out) u = 0x55;
    long n = utf8_to_ucs4(c.text, out, 16);
    ASSERT_EQ(n, static_cast<long>(c.expect.size()));
    for (size_t i = 0; i < c.expect.size(); i++) EXPECT_EQ(static_cast<uint32_t>(out[i]), c.expect[i]);
    EXPECT_EQ(out[n], 0x55);

    Owned<wchar_t> dup(utf8_to_ucs4_dup(c.text));
    ASSERT_TRUE(dup);
    for (size_t i = 0; i < c.expect.size(); i++) EXPECT_EQ(static_cast<uint32_t>(dup.get()[i]), c.expect[i]);
    // The dup form does terminate its result.
    EXPECT_EQ(dup.get()[c.expect.size()], 0);

    // The byte-counted decoder agrees and reports the bytes of the stored characters.
    size_t len = strlen(c.text);
    size_t good = 0;
    // Bytes the kept characters take in shortest form: "ab\xC3(" keeps a and b, so 2.
    for (uint32_t cp : c.expect) good += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    // An overlong form uses more bytes than its value's shortest form. "\xC0\xAF" is 0x2F, one
    // byte shortest, but consumes 2, so these cases expect the whole text.
    if (strncmp(c.name, "overlong", 8) == 0) good = len;
    uint16_t taken = 0;
    EXPECT_EQ(utf8n_to_ucs4(c.text, out, static_cast<long>(len), 16, &taken), n);
    EXPECT_EQ(taken, good);
  }
}

TEST(Utf8Decode, DupOfBadTextIsZeroFilledToCharCountPlusOne) {
  // "ab", 0xC3, "(" counts 4 characters: 5 units, "ab" then zeros.
  Owned<wchar_t> dup(utf8_to_ucs4_dup("ab\xC3("));
  ASSERT_TRUE(dup);
  // Decoding stops after "ab", and every unit after it stays zero up to the end of the 5-unit
  // buffer.
  const wchar_t expect[5] = {L'a', L'b', 0, 0, 0};
  EXPECT_EQ(memcmp(dup.get(), expect, sizeof expect), 0);
}

TEST(Utf8Decode, CapacityLimitsCharactersStored) {
  // Capacity counts characters and no terminator is written. With 2, "ab" is stored and out[2]
  // keeps 9. With 0 nothing is stored, so out[0] still holds 'a' from the call before. A null
  // source gives 0.
  wchar_t out[4] = {9, 9, 9, 9};
  EXPECT_EQ(utf8_to_ucs4("abc", out, 2), 2);
  EXPECT_EQ(out[2], 9);
  EXPECT_EQ(utf8_to_ucs4("abc", out, 0), 0);
  EXPECT_EQ(out[0], L'a');
  EXPECT_EQ(utf8_to_ucs4(nullptr, out, 4), 0);
}

// ---- Byte-counted decoder ----------------------------------------------

struct CountedCase {
  const char *name;
  std::string bytes;
  long nbytes;
  long capacity;
  std::vector<uint32_t> expect;
  // Bytes the call must report as consumed; a caller resumes there.
  uint16_t taken;
};

// Unlike the NUL-terminated decoder, zero bytes count as characters here. A character running past
// the count is left whole for the next call: "A" E2 82 with count 3 stores A and reports 1, so the
// caller resumes at E2.
const CountedCase kCountedCases[] = {
    {"partial three-byte left for next call", std::string("A\xE2\x82", 3), 3, 8, {0x41}, 1},
    {"count cuts inside a character", "\xC3\xA9\xC3\xA9", 3, 8, {0xE9}, 2},
    {"NUL bytes are characters", std::string("a\0b", 3), 3, 8, {0x61, 0, 0x62}, 3},
    {"capacity stops first", "abc", 3, 2, {0x61, 0x62}, 2},
    {"bad byte stops", "a\x80" "b", 3, 8, {0x61}, 1},
    {"count 0", "abc", 0, 8, {}, 0},
    {"capacity 0", "abc", 3, 0, {}, 0},
    {"whole four-byte", "\xF0\x9F\x98\x80!", 5, 8, {0x1F600, 0x21}, 5},
    {"four-byte cut at 3", "\xF0\x9F\x98\x80", 3, 8, {}, 0},
};

TEST(Utf8CountedDecode, StoresWholeCharactersAndReportsBytesTaken) {
  for (const auto &c : kCountedCases) {
    SCOPED_TRACE(c.name);
    wchar_t out[8];
    // taken starts at 77 to show every call sets it, even when nothing is stored.
    uint16_t taken = 77;
    long n = utf8n_to_ucs4(c.bytes.data(), out, c.nbytes, c.capacity, &taken);
    ASSERT_EQ(n, static_cast<long>(c.expect.size()));
    EXPECT_EQ(taken, c.taken);
    for (size_t i = 0; i < c.expect.size(); i++) EXPECT_EQ(static_cast<uint32_t>(out[i]), c.expect[i]);
  }
}

TEST(Utf8CountedDecode, NeverReadsPastByteCount) {
  // A heap block of exactly the counted bytes: a read past it trips ASan.
  const char src[] = "\xE2\x82\xAC\xE2\x82";  // a whole euro sign, then two bytes of one
  std::unique_ptr<char[]> exact(new char[5]);
  memcpy(exact.get(), src, 5);
  wchar_t out[4];
  uint16_t taken = 0;
  // The 5 bytes hold one 3-byte euro sign and 2 bytes of another. Only the first is stored, and
  // taken stops at 3.
  EXPECT_EQ(utf8n_to_ucs4(exact.get(), out, 5, 4, &taken), 1);
  EXPECT_EQ(taken, 3);
  EXPECT_EQ(out[0], 0x20AC);
}

TEST(Utf8CountedDecode, ChunkedDecodingResumesWhereCounterSays) {
  // Decode in 5-byte windows the way the wire codec streams its chunks.
  std::string text = "x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80yz\xC3\xA9";
  const std::vector<uint32_t> expect = {0x78, 0xE9, 0x20AC, 0x1F600, 0x79, 0x7A, 0xE9};
  std::vector<uint32_t> got;
  size_t pos = 0;
  while (pos < text.size()) {
    // With 5-byte windows the first call stores x and e-acute, then stops at the incomplete E2 82
    // with taken 3. The next window starts at E2. Five bytes always hold at least one whole
    // four-byte character.
    long window = static_cast<long>(std::min<size_t>(5, text.size() - pos));
    wchar_t out[8];
    uint16_t taken = 0;
    long n = utf8n_to_ucs4(text.data() + pos, out, window, 8, &taken);
    // A window that consumed no byte would repeat forever, so zero progress fails the test.
    ASSERT_GT(taken, 0) << "no progress at byte " << pos;
    for (long i = 0; i < n; i++) got.push_back(static_cast<uint32_t>(out[i]));
    pos += taken;
  }
  EXPECT_EQ(got, expect);
}

TEST(Utf8CountedDecode, CounterNeverWrapsOnLongInput) {
  // 70000 ASCII bytes with a counter: one call takes at most 65535 bytes.
  std::string text(70000, 'q');
  std::vector<wchar_t> out(70000);
  uint16_t taken = 0;
  long n = utf8n_to_ucs4(text.data(), out.data(), 70000, 70000, &taken);
  // With a counter one call stops at 65535 bytes, the largest uint16_t, so the counter cannot
  // wrap. The caller continues from there.
  EXPECT_EQ(n, 65535);
  EXPECT_EQ(taken, 65535);
  // Without a counter the whole text is decoded.
  EXPECT_EQ(utf8n_to_ucs4(text.data(), out.data(), 70000, 70000, nullptr), 70000);
}

// ---- Bounded encoder ---------------------------------------------------

struct BoundedEncodeCase {
  const char *name;
  std::wstring text;
  // Wide characters to read, or UTF8_NTS to stop at the first zero.
  long n;
  // Output bytes allowed; no NUL is written.
  long capacity;
  std::string expect;
  uint16_t chars;
};

// Three two-byte characters need exactly 6 bytes. With 5, two fit in 4 bytes and the third would
// overrun, so chars is 2. With a count, a zero value is encoded as a zero byte; only UTF8_NTS
// stops at it.
const BoundedEncodeCase kBoundedEncodeCases[] = {
    {"three two-byte chars, capacity 5", W({0xE9, 0xE9, 0xE9}), 3, 5, "\xC3\xA9\xC3\xA9", 2},
    {"three two-byte chars, capacity 6", W({0xE9, 0xE9, 0xE9}), 3, 6, "\xC3\xA9\xC3\xA9\xC3\xA9", 3},
    {"three-byte char does not fit in 2", W({0x61, 0x20AC}), 2, 3, "a", 1},
    {"capacity 0", W({0x61}), 1, 0, "", 0},
    {"count 0", W({0x61}), 0, 8, "", 0},
    {"count stops before end", W({0x61, 0x62, 0x63}), 2, 8, "ab", 2},
    {"zero value with a count is a zero byte", W({0x61, 0, 0x62}), 3, 8, std::string("a\0b", 3), 3},
    {"NTS stops at NUL", W({0x61, 0x62}), UTF8_NTS, 8, "ab", 2},
    {"four-byte at capacity 3", W({0x10000}), 1, 3, "", 0},
};

TEST(Utf8BoundedEncode, WritesOnlyWholeCharacters) {
  for (const auto &c : kBoundedEncodeCases) {
    SCOPED_TRACE(c.name);
    char out[16];
    memset(out, 'x', sizeof out);
    uint16_t chars = 99;
    long w = ucs4n_to_utf8(c.text.c_str(), c.n, out, c.capacity, &chars);
    EXPECT_EQ(std::string(out, static_cast<size_t>(w)), c.expect);
    EXPECT_EQ(chars, c.chars);
    // Nothing may be written past the last whole character, not even a NUL.
    EXPECT_EQ(out[w], 'x');
  }
}

TEST(Utf8BoundedEncode, NullArgumentsGiveZero) {
  char out[4];
  uint16_t chars = 5;
  // A null source returns 0 and still zeroes the character count.
  EXPECT_EQ(ucs4n_to_utf8(nullptr, 3, out, 4, &chars), 0);
  EXPECT_EQ(chars, 0);
  EXPECT_EQ(ucs4_utf8_size(nullptr, UTF8_NTS), 0);
  EXPECT_EQ(ucs4_to_utf8_dup(nullptr), nullptr);
  EXPECT_EQ(utf8_to_ucs4_dup(nullptr), nullptr);
}

TEST(Utf8BoundedEncode, CountedDupEncodesEveryValue) {
  std::wstring text = W({0x61, 0, 0xE9});
  // With count 3 the zero is encoded as a byte and a terminator is still appended: a, NUL, C3 A9,
  // NUL is 5 bytes. The NTS form stops at the zero.
  Owned<char> dup(ucs4n_to_utf8_dup(text.data(), 3));
  ASSERT_TRUE(dup);
  EXPECT_EQ(std::string(dup.get(), 5), std::string("a\0\xC3\xA9\0", 5));
  Owned<char> nts(ucs4n_to_utf8_dup(text.data(), UTF8_NTS));
  ASSERT_TRUE(nts);
  EXPECT_STREQ(nts.get(), "a");
}

// ---- Sizes and counts --------------------------------------------------

TEST(Utf8Size, CountsBytesPerCharacter) {
  std::wstring text = W({0x61, 0xE9, 0x20AC, 0x1F600, 0x200000});
  // 0x200000 counts as the single "?" byte the encoder writes for it, giving 1+2+3+4+1 = 11.
  EXPECT_EQ(ucs4_utf8_size(text.c_str(), UTF8_NTS), 1 + 2 + 3 + 4 + 1);
  EXPECT_EQ(ucs4_utf8_size(text.c_str(), 2), 3);
  EXPECT_EQ(ucs4_utf8_size(text.c_str(), 0), 0);
  // A negative count gives 0, the same as count 0.
  EXPECT_EQ(ucs4_utf8_size(text.c_str(), -1), 0);
  std::wstring zeros = W({0x61, 0, 0x62});
  // With a count, the zero value counts as one byte.
  EXPECT_EQ(ucs4_utf8_size(zeros.data(), 3), 3);
}

struct CharCountCase {
  const char *name;
  std::string text;
  long count;
  long expect;
};

// Only lead bytes are counted. A byte that is not 10xxxxxx starts a character, but the first byte
// counts whatever it is ("\x80\x80" gives 1). A leading NUL gives 0 even with a count, yet a later
// NUL inside the count is counted. A count ending inside a character still counts its lead byte:
// "a" E2 82 with 3 gives 2.
const CharCountCase kCharCountCases[] = {
    {"a then three-byte, NTS", "a\xE2\x82\xAC", UTF8_NTS, 2},
    {"empty with a count", std::string("\0abc", 4), 4, 0},
    {"count 0", "abc", 0, 0},
    {"negative count", "abc", -1, 0},
    {"NUL inside count is counted", std::string("a\0b", 3), 3, 3},
    {"first byte counts even if continuation", "\x80\x80", 2, 1},
    {"two two-byte", "\xC3\xA9\xC3\xA9", UTF8_NTS, 2},
    {"count shorter than text", "abc", 2, 2},
    {"count ends inside a character", "a\xE2\x82\xAC", 3, 2},
};

TEST(Utf8CharCount, CountsLeadBytes) {
  for (const auto &c : kCharCountCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_char_count(c.text.c_str(), c.count), c.expect);
  }
  // A null text counts as 0.
  EXPECT_EQ(utf8_char_count(nullptr, UTF8_NTS), 0);
}

// ---- Buffer-filling forms with a NUL ------------------------------------

struct FillCase {
  long capacity;
  int rc;
  std::string expect;  // written text; "untouched" when capacity is 0
};

TEST(Utf8TerminatedEncode, WholeOrCutAtWholeCharacterThenNul) {
  // "a", U+00E9, "b": 4 bytes.
  const std::wstring text = W({0x61, 0xE9, 0x62});
  const FillCase cases[] = {
      {8, 0, "a\xC3\xA9" "b"}, {5, 0, "a\xC3\xA9" "b"}, {4, -1, "a\xC3\xA9"},
      {3, -1, "a"},            {2, -1, "a"},               {1, -1, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.capacity);
    char out[10];
    memset(out, 'x', sizeof out);
    uint16_t written = 99;
    EXPECT_EQ(ucs4_to_utf8_buf(text.c_str(), out, c.capacity, &written), c.rc);
    EXPECT_STREQ(out, c.expect.c_str());
    // written counts the bytes before the NUL.
    EXPECT_EQ(written, c.expect.size());
    // out[capacity] is the first byte outside the allowed area.
    EXPECT_EQ(out[c.capacity], 'x') << "wrote past capacity";
    // The 16-bit source gives the same bytes for BMP text.
    const uint16_t text16[] = {0x61, 0xE9, 0x62, 0};
    memset(out, 'x', sizeof out);
    EXPECT_EQ(ucs2_to_utf8_buf(text16, out, c.capacity, &written), c.rc);
    EXPECT_STREQ(out, c.expect.c_str());
  }
  char out[2] = {'x', 'x'};
  uint16_t written = 5;
  // Capacity 0 writes nothing, not even a NUL, returns -1 and zeroes written.
  EXPECT_EQ(ucs4_to_utf8_buf(text.c_str(), out, 0, &written), -1);
  EXPECT_EQ(out[0], 'x');
  EXPECT_EQ(written, 0);
}

TEST(Utf8TerminatedEncode, UnterminatedFormWritesWholeCharactersWithoutNul) {
  const std::wstring text = W({0x61, 0x20AC, 0x62});
  char out[8];
  memset(out, 'x', sizeof out);
  // The return value is bytes written. The 3-byte euro sign does not fit after "a" in 3 bytes, so
  // only 1 byte is written and no NUL follows.
  EXPECT_EQ(ucs4_to_utf8(text.c_str(), out, 3), 1);
  EXPECT_EQ(out[1], 'x');
  EXPECT_EQ(ucs4_to_utf8(text.c_str(), out, 8), 5);
  EXPECT_EQ(std::string(out, 6), "a\xE2\x82\xAC" "bx");
}

TEST(Utf8TerminatedDecode, BufFormCutsToCapacityMinusOne) {
  const char *text = "a\xC3\xA9\xE2\x82\xAC";  // 3 characters
  struct {
    long capacity;
    int rc;
    uint16_t stored;
  } cases[] = {{4, 0, 3}, {9, 0, 3}, {3, -1, 2}, {1, -1, 0}};
  const wchar_t full[] = {0x61, 0xE9, 0x20AC};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.capacity);
    wchar_t out[10];
    for (auto &u : out) u = 0x55;
    uint16_t stored = 99;
    EXPECT_EQ(utf8_to_ucs4_buf(text, out, c.capacity, &stored), c.rc);
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(memcmp(out, full, c.stored * sizeof(wchar_t)), 0);
    EXPECT_EQ(out[c.stored], 0);
    // The unit at capacity keeps the fill, showing nothing is written outside the buffer.
    EXPECT_EQ(out[c.capacity], 0x55);

    // _sized reports the whole length first and cuts the same way.
    for (auto &u : out) u = 0x55;
    uint16_t total = 0;
    EXPECT_EQ(utf8_to_ucs4_sized(text, out, c.capacity, &total), c.rc);
    // The total is the full character count, 3, even when the copy is cut.
    EXPECT_EQ(total, 3);
    EXPECT_EQ(out[c.stored], 0);

    for (auto &u : out) u = 0x55;
    // The copy form returns the destination and cuts the same way.
    EXPECT_EQ(utf8_to_ucs4_copy(text, out, c.capacity), out);
    EXPECT_EQ(out[c.stored], 0);
  }
  wchar_t out[2] = {0x55, 0x55};
  uint16_t stored = 9;
  // Capacity 0 returns -1 and writes nothing.
  EXPECT_EQ(utf8_to_ucs4_buf(text, out, 0, &stored), -1);
  EXPECT_EQ(out[0], 0x55);
  uint16_t total = 0;
  // A null buffer with capacity 0 only measures, returning 0 and a total of 3.
  EXPECT_EQ(utf8_to_ucs4_sized(text, nullptr, 0, &total), 0);
  EXPECT_EQ(total, 3);
}

TEST(Utf8TerminatedDecode, CopyAllAndCountedDup) {
  wchar_t out[5];
  // copy_all takes no size, so out must already hold every character and the NUL.
  utf8_to_ucs4_copy_all("a\xC3\xA9" "b", out);
  const wchar_t expect[] = {0x61, 0xE9, 0x62, 0};
  EXPECT_EQ(memcmp(out, expect, sizeof expect), 0);

  Owned<wchar_t> dup(utf8n_to_ucs4_dup("a\xC3\xA9" "bcd", 4));  // 4 bytes: a, e-acute, b
  ASSERT_TRUE(dup);
  EXPECT_EQ(memcmp(dup.get(), expect, sizeof expect), 0);
  EXPECT_EQ(dup.get()[4], 0);
}

TEST(Utf8WideCopy, CopyBufAndSized) {
  const wchar_t text[] = {0x61, 0x62, 0x63, 0};
  struct {
    uint16_t capacity;
    int rc;
    uint16_t copied;
  } cases[] = {{4, 0, 3}, {10, 0, 3}, {3, -1, 2}, {1, -1, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.capacity);
    wchar_t out[12];
    for (auto &u : out) u = 0x55;
    uint16_t copied = 99;
    EXPECT_EQ(ucs4_copy_buf(text, out, c.capacity, &copied), c.rc);
    EXPECT_EQ(copied, c.copied);
    EXPECT_EQ(memcmp(out, text, c.copied * sizeof(wchar_t)), 0);
    EXPECT_EQ(out[c.copied], 0);
    EXPECT_EQ(out[c.capacity], 0x55);
    uint16_t total = 0;
    EXPECT_EQ(ucs4_copy_sized(text, out, c.capacity, &total), c.rc);
    EXPECT_EQ(total, 3);
  }
  uint16_t total = 0;
  // A null destination with capacity 0 only measures the text.
  EXPECT_EQ(ucs4_copy_sized(text, nullptr, 0, &total), 0);
  EXPECT_EQ(total, 3);
  wchar_t out[1] = {0x55};
  // Capacity 0 returns -1 and writes nothing. A null counter is accepted.
  EXPECT_EQ(ucs4_copy_buf(text, out, 0, nullptr), -1);
  EXPECT_EQ(out[0], 0x55);
}

// ---- 16-bit text -------------------------------------------------------

TEST(Utf8Ucs2, EncodesOneToThreeBytesAndKeepsLow16BitsOnDecode) {
  // Any value from 0x800 up, 0xD800 and 0xFFFF included, takes three bytes: 1+2+3+3+3 = 12.
  const uint16_t text[] = {0x41, 0xE9, 0x20AC, 0xD800, 0xFFFF, 0};
  // The length excludes the terminating zero.
  EXPECT_EQ(ucs2_length(text), 5);
  EXPECT_EQ(ucs2_utf8_size(text, UTF8_NTS), 1 + 2 + 3 + 3 + 3);
  EXPECT_EQ(ucs2_utf8_size(text, 2), 3);
  Owned<char> dup(ucs2_to_utf8_dup(text));
  ASSERT_TRUE(dup);
  EXPECT_STREQ(dup.get(), "A\xC3\xA9\xE2\x82\xAC\xED\xA0\x80\xEF\xBF\xBF");
  char out[8];
  memset(out, 'x', sizeof out);
  // In 5 bytes "A" and e-acute fit (3 bytes), while the euro sign would need 3 more. So 3 is
  // returned and no NUL follows.
  EXPECT_EQ(ucs2_to_utf8(text, out, 5), 3);
  EXPECT_EQ(out[3], 'x');

  // U+1F600 keeps 0xF600; U+10041 keeps 0x0041.
  uint16_t back[8];
  // Four-byte forms decode to one unit each, keeping only the low 16 bits rather than forming a
  // surrogate pair.
  EXPECT_EQ(utf8_to_ucs2("a\xF0\x9F\x98\x80\xF0\x90\x81\x81", back, 8), 3);
  EXPECT_EQ(back[0], 0x61);
  EXPECT_EQ(back[1], 0xF600);
  EXPECT_EQ(back[2], 0x41);
  Owned<uint16_t> dup16(utf8_to_ucs2_dup("\xC3\xA9z"));
  ASSERT_TRUE(dup16);
  EXPECT_EQ(dup16.get()[0], 0xE9);
  EXPECT_EQ(dup16.get()[1], 0x7A);
  EXPECT_EQ(dup16.get()[2], 0);
}

}  // namespace
