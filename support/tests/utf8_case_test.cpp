// Unicode 3.2.0 simple case tables and the in-place UTF-8 case mapping
// built on them: table shape, sample rows, and the bounded rewrite.
#include "support/utf8.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Linear search by exact code that returns the first matching row or nullptr. It does not rely on
// the table being sorted; a later test checks the ordering separately.
const CaseMapRow *find_row(const CaseMapRow *table, size_t rows, int32_t code) {
  for (size_t i = 0; i < rows; i++)
    if (table[i].code == code) return &table[i];
  return nullptr;
}

// The row counts and the first and last rows fix each table's extent. diff is a signed offset
// added to code: row 0 of the upper table maps 0x61 by -32 to 0x41. The counts are ASSERTs so that
// a shorter table stops the test before rows 758 and 748 are indexed.
TEST(Utf8CaseTables, ShapeIsThatOfUnicode320) {
  ASSERT_EQ(utf8_upper_table_rows, 759u);
  ASSERT_EQ(utf8_lower_table_rows, 749u);
  EXPECT_EQ(utf8_upper_table[0].code, 0x61);
  EXPECT_EQ(utf8_upper_table[0].diff, -32);
  EXPECT_EQ(utf8_upper_table[758].code, 0x1044D);
  EXPECT_EQ(utf8_upper_table[758].diff, 0x10425 - 0x1044D);
  EXPECT_EQ(utf8_lower_table[0].code, 0x41);
  EXPECT_EQ(utf8_lower_table[0].diff, 32);
  EXPECT_EQ(utf8_lower_table[748].code, 0x10425);
  EXPECT_EQ(utf8_lower_table[748].diff, 0x1044D - 0x10425);
}

// Every row of both tables must have a nonzero diff, so no row maps a character to itself. Its
// mapped value must lie in 1..0x10FFFF, and codes must strictly ascend, which also rules out
// duplicate codes.
TEST(Utf8CaseTables, RowsAscendStrictlyAndMapToOtherCharacters) {
  const struct {
    const CaseMapRow *table;
    size_t rows;
  } tables[] = {{utf8_upper_table, utf8_upper_table_rows}, {utf8_lower_table, utf8_lower_table_rows}};
  for (const auto &t : tables) {
    for (size_t i = 0; i < t.rows; i++) {
      SCOPED_TRACE(i);
      EXPECT_NE(t.table[i].diff, 0);
      // code + diff is the mapped character. For example, upper row 0x1044D with diff 0x10425 -
      // 0x1044D gives 0x10425.
      int32_t mapped = t.table[i].code + t.table[i].diff;
      EXPECT_GT(mapped, 0);
      EXPECT_LE(mapped, 0x10FFFF);
      if (i > 0) {
        EXPECT_LT(t.table[i - 1].code, t.table[i].code);
      }
    }
  }
}

// One expected lookup: which table to search, whether a row for code must exist, and what code +
// diff must equal. mapped is ignored when present is false.
struct RowSample {
  const char *name;
  bool upper;  // which table
  int32_t code;
  bool present;
  int32_t mapped;
};

// Mixes rows that step outside a plain upper/lower pair (title case 0x01C5, dotted 0x0130, signs
// such as 0x212A) with one-way pairs such as 0x1F88, which lowers but has no upper row. It also
// includes characters whose rows must be absent.
const RowSample kRowSamples[] = {
    {"title case upper", true, 0x01C5, true, 0x01C4},
    {"title case lower", false, 0x01C5, true, 0x01C6},
    {"dotted capital I lowers to i", false, 0x0130, true, 0x0069},
    {"1F80 uppers to 1F88", true, 0x1F80, true, 0x1F88},
    {"1F88 lowers to 1F80", false, 0x1F88, true, 0x1F80},
    {"1F88 has no upper row", true, 0x1F88, false, 0},
    {"sharp s has no upper row", true, 0x00DF, false, 0},
    {"dotless i uppers to I", true, 0x0131, true, 0x0049},
    {"lunate sigma uppers to capital sigma", true, 0x03F2, true, 0x03A3},
    {"Kelvin sign lowers to k", false, 0x212A, true, 0x006B},
    {"Angstrom sign lowers to a-ring", false, 0x212B, true, 0x00E5},
    {"micro sign uppers to capital mu", true, 0x00B5, true, 0x039C},
    {"y-diaeresis uppers to 0178", true, 0x00FF, true, 0x0178},
    {"long s uppers to S", true, 0x017F, true, 0x0053},
    {"ypogegrammeni uppers to iota", true, 0x0345, true, 0x0399},
    {"roman numeral one lowers", false, 0x2160, true, 0x2170},
    {"circled A lowers", false, 0x24B6, true, 0x24D0},
    {"fullwidth a uppers", true, 0xFF41, true, 0xFF21},
    {"Deseret small uppers", true, 0x10428, true, 0x10400},
    {"b with stroke: capital came later", true, 0x0180, false, 0},
    {"capital lunate sigma came later", false, 0x03F9, false, 0},
    {"Georgian capital: small came later", false, 0x10A0, false, 0},
    {"digit has no row", true, 0x0031, false, 0},
};

TEST(Utf8CaseTables, SampleRows) {
  for (const auto &s : kRowSamples) {
    SCOPED_TRACE(s.name);
    const CaseMapRow *row = s.upper ? find_row(utf8_upper_table, utf8_upper_table_rows, s.code)
                                    : find_row(utf8_lower_table, utf8_lower_table_rows, s.code);
    // Presence is an ASSERT, so a missing row never reaches the dereference below.
    ASSERT_EQ(row != nullptr, s.present);
    if (row) {
      EXPECT_EQ(row->code + row->diff, s.mapped);
    }
  }
}

// ---- utf8_upper / utf8_lower -------------------------------------------

struct MapCase {
  const char *name;
  bool upper;
  std::string text;
  // Buffer size handed to the mapper. The rewritten text and its NUL must fit in it, so at most
  // capacity - 1 bytes of text survive.
  long capacity;
  std::string expect;
};

// Mapping can change byte length: two-byte 0x0131 becomes "I", and three-byte 0x212A becomes "k".
// Sharp s has no upper row and is copied unchanged. A bad byte ends the text there. Capacity 4
// keeps "AB" of "ab\xC3\xA9", because the two-byte character would leave no room for the NUL.
const MapCase kMapCases[] = {
    {"ASCII upper", true, "select x_1 from t", 509, "SELECT X_1 FROM T"},
    {"ASCII lower", false, "SELECT X_1", 509, "select x_1"},
    {"sharp s unchanged", true, "stra\xC3\x9F" "e", 509, "STRA\xC3\x9F" "E"},
    {"dotless i shrinks to I", true, "\xC4\xB1x", 509, "IX"},
    {"Kelvin sign to k", false, "\xE2\x84\xAA", 509, "k"},
    {"Angstrom sign to a-ring", false, "\xE2\x84\xAB", 509, "\xC3\xA5"},
    {"lunate sigma to capital sigma", true, "\xCF\xB2", 509, "\xCE\xA3"},
    {"title case upper", true, "\xC7\x85", 509, "\xC7\x84"},
    {"title case lower", false, "\xC7\x85", 509, "\xC7\x86"},
    {"dotted capital I lower", false, "\xC4\xB0", 509, "i"},
    {"1F80 upper", true, "\xE1\xBE\x80", 509, "\xE1\xBE\x88"},
    {"e-acute upper", true, "caf\xC3\xA9", 509, "CAF\xC3\x89"},
    {"Deseret upper", true, "\xF0\x90\x90\xA8", 509, "\xF0\x90\x90\x80"},
    {"Deseret lower", false, "\xF0\x90\x90\x80", 509, "\xF0\x90\x90\xA8"},
    {"bad byte cuts the text", true, "ab\x80" "cd", 509, "AB"},
    {"bad continuation cuts the text", true, "ab\xC3(cd", 509, "AB"},
    {"capacity cuts at capacity - 1", true, "abcdef", 4, "ABC"},
    {"cut never splits a character", true, "ab\xC3\xA9", 4, "AB"},
    {"capacity 1 gives empty text", true, "abc", 1, ""},
    {"empty text", false, "", 509, ""},
};

TEST(Utf8CaseMapping, MapsInPlaceWithBoundedRewrite) {
  for (const auto &c : kMapCases) {
    SCOPED_TRACE(c.name);
    // Bytes after the copied text and its NUL hold 'x', so text read beyond the terminator would
    // not look empty.
    char buf[512];
    memset(buf, 'x', sizeof buf);
    // size() + 1 copies the terminating NUL as well.
    memcpy(buf, c.text.c_str(), c.text.size() + 1);
    char *r = c.upper ? utf8_upper(buf, c.capacity) : utf8_lower(buf, c.capacity);
    // Each call must hand back the same buffer it was given.
    EXPECT_EQ(r, buf);
    EXPECT_STREQ(buf, c.expect.c_str());
  }
}

TEST(Utf8CaseMapping, CapacityZeroOrNullLeavesBufferAlone) {
  char buf[4] = {'a', 'b', 0, 'x'};
  // Capacity 0 returns the buffer unchanged, and a null buffer returns null.
  EXPECT_EQ(utf8_upper(buf, 0), buf);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(utf8_lower(nullptr, 10), nullptr);
}

TEST(Utf8CaseMapping, UnterminatedBufferIsReadOnlyUpToCapacity) {
  // Three bytes and no NUL: the text is taken as the 3 bytes and rewritten
  // with its NUL inside the capacity. A read past it trips ASan.
  std::unique_ptr<char[]> buf(new char[3]{'a', 'b', 'c'});
  // With capacity 3 only two bytes of text fit before the NUL, so "abc" becomes "AB" and the NUL
  // replaces 'c'.
  utf8_upper(buf.get(), 3);
  EXPECT_STREQ(buf.get(), "AB");
}

TEST(Utf8CaseMapping, LongestCursorNameFits) {
  // 508 bytes of name in a 509-byte buffer are mapped whole.
  std::string name(508, 'q');
  char buf[509];
  // Copies 508 'q's plus the string's NUL, filling all 509 bytes. 508 is exactly capacity - 1, so
  // nothing is cut.
  memcpy(buf, name.c_str(), 509);
  utf8_upper(buf, 509);
  EXPECT_EQ(std::string(buf), std::string(508, 'Q'));
}

}  // namespace
