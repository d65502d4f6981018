/* Column descriptions from JDBC metadata: type mapping under the
 * connection's settings, sizes, wire types and buffer lengths, names and
 * flags. Expected descriptions are written by hand from the mapping
 * tables. */
#include <gtest/gtest.h>

#include <cstdlib>

#include "jdbc/j-exec.h"

namespace {

// Expected values, in the order the loop below compares them with a ColumnDescriptor: descriptor
// type, reported type, column size, scale, display size, wire type, buffer length and flags.
struct Want {
  int16_t desc_type;
  int32_t type;
  uint32_t col_size;
  uint16_t scale;
  uint32_t display;
  int32_t wire;
  uint32_t buffer;
  int32_t flags;
};

// One row of the mapping table: the text printed when the row fails, the driver metadata fed in,
// the connection settings applied and the description those two must produce.
struct DescCase {
  const char *what;
  JColumnMeta meta;
  JDescTraits traits;
  Want want;
};

// Settings are positional and each named set differs from plain in one field; the rows show the
// effect, e.g. the second field at 3 instead of 2 makes date 91 report 91 rather than 9, and the
// first field at 1 turns narrow character types into their wide codes.
constexpr JDescTraits plain{0, 2, 0, 0, 0, 0, 0, 1};
constexpr JDescTraits odbc3{0, 3, 0, 0, 0, 0, 0, 1};
constexpr JDescTraits utf8{1, 2, 0, 0, 0, 0, 0, 1};
// Third field set: numeric and bigint are reported as type 3, and bigint's display grows from 20
// to 21.
constexpr JDescTraits jet{0, 2, 1, 0, 0, 0, 0, 1};
// Sixth field 255: a varchar reporting neither precision nor display gets size and display 255 and
// buffer 256.
constexpr JDescTraits patch255{0, 2, 0, 0, 0, 255, 0, 1};
// Fourth field set: longvarchar keeps descriptor type -1 but reports 12, while an array maps as
// under plain.
constexpr JDescTraits presto{0, 2, 0, 1, 0, 0, 0, 1};
// Fifth field set: binary of display 8 and precision 16 takes its size 8 from the display and
// reports display 16.
constexpr JDescTraits teradata{0, 2, 0, 0, 1, 0, 0, 1};
// Seventh field set: precision -1 gives the same result as precision 0, size 38 from display 40.
constexpr JDescTraits negfix{0, 2, 0, 0, 0, 0, 1, 1};
/* Narrow texts read in a charset of up to 4 (UTF-8) or 2 bytes a character. */
constexpr JDescTraits bytes4{0, 2, 0, 0, 0, 0, 0, 4};
// Last field 2: varchar(3) gets buffer 3 * 2 + 1 = 7; under bytes4 char 10 gets 10 * 4 + 1 = 41
// and varchar 60000 gets 240001.
constexpr JDescTraits bytes2{0, 2, 0, 0, 0, 0, 0, 2};

/* jdbc type, display, scale, nullable, read only, writable, precision */
JColumnMeta m(int type, int display, int scale, int precision, int nullable = 1, int ro = 0, int wr = 0) {
  // Precision is taken fourth, ahead of the flags, though JColumnMeta stores it after them; every
  // column built here gets label "L", name "N" and no type name.
  return JColumnMeta{type, display, scale, nullable, ro, wr, precision, "L", "N", nullptr};
}
/* A BIT column: display, precision and the driver's type name. */
JColumnMeta bit(int display, int precision, const char *type_name) {
  // Type code -7 with scale 0; the type name is set afterwards because m leaves it null, and a
  // null name still lets bit(8) become a varchar.
  JColumnMeta c = m(-7, display, 0, precision);
  c.type_name = type_name;
  return c;
}

// Flags combine nullability in the low nibble with 0x30 by default, 0x10 for read only and 0x20
// for writable: nullable 1 gives 0x31, not nullable read only 0x10, nullability 2 with both set
// 0x12.
TEST(ColumnDescription, MappingTable) {
  // A character column's buffer is its size plus 1 (varchar(20) shown 30 gives 31), a counted slot
  // (wire 20) adds 4 (bit(8) gives 12, other of 30 gives 34); long columns report size 2147483643,
  // or 536870910 in utf-8 mode, with buffer 0. Varbinary 100 shown 300 gets size 150, half its
  // display, and buffer 154; binary of precision 16 shown 36 keeps size 16 and reports display 32.
  const DescCase cases[] = {
      {"varchar(20) shown 30 wide", m(12, 30, 0, 20), plain, {12, 12, 30, 0, 30, 17, 31, 0x31}},
      {"varchar without sizes takes the patch size", m(12, 0, 0, 0), patch255, {12, 12, 255, 0, 255, 17, 256, 0x31}},
      {"varchar of 70 thousand characters is long", m(12, 70000, 0, 70000), plain, {12, 12, 70000, 0, 70000, 15, 0, 0x31}},
      {"char 10", m(1, 10, 0, 10), plain, {1, 1, 10, 0, 10, 17, 11, 0x31}},
      {"char 10 takes 4 bytes a character", m(1, 10, 0, 10), bytes4, {1, 1, 10, 0, 10, 17, 41, 0x31}},
      {"varchar(3) takes 2 bytes a character", m(12, 3, 0, 3), bytes2, {12, 12, 3, 0, 3, 17, 7, 0x31}},
      {"varchar 60000 at 4 bytes a character", m(12, 60000, 0, 60000), bytes4, {12, 12, 60000, 0, 60000, 17, 240001, 0x31}},
      {"wide slots count characters", m(1, 10, 0, 10), {1, 2, 0, 0, 0, 0, 0, 4}, {-8, -8, 10, 0, 10, 25, 11, 0x31}},
      {"utf-8 char", m(1, 10, 0, 10), utf8, {-8, -8, 10, 0, 10, 25, 11, 0x31}},
      {"utf-8 varchar", m(12, 5, 0, 5), utf8, {-9, -9, 5, 0, 5, 25, 6, 0x31}},
      {"utf-8 long nvarchar", m(-9, 70000, 0, 70000), utf8, {-9, -9, 70000, 0, 70000, 26, 0, 0x31}},
      {"utf-8 longvarchar", m(-1, 0, 0, 0), utf8, {-10, -10, 536870910, 0, 536870910, 26, 0, 0x31}},
      {"longvarchar", m(-1, 0, 0, 0), plain, {-1, -1, 2147483643, 0, 2147483643, 15, 0, 0x31}},
      {"clob", m(2005, 0, 0, 0), plain, {-1, -1, 2147483643, 0, 2147483643, 15, 0, 0x31}},
      {"presto longvarchar reported varchar", m(-1, 0, 0, 0), presto, {-1, 12, 2147483643, 0, 2147483643, 15, 0, 0x31}},
      {"decimal(10,2)", m(3, 12, 2, 10), plain, {3, 3, 10, 2, 12, 17, 12, 0x31}},
      {"numeric under jetfix is decimal", m(2, 12, 2, 10), jet, {2, 3, 10, 2, 12, 17, 12, 0x31}},
      {"bigint under jetfix is decimal", m(-5, 20, 0, 19), jet, {-5, 3, 19, 0, 21, 17, 21, 0x31}},
      {"decimal without precision takes the display size", m(3, 40, 0, 0), plain, {3, 3, 38, 0, 40, 17, 40, 0x31}},
      {"bigint without precision", m(-5, 20, 0, 0), plain, {-5, -5, 20, 0, 20, 17, 20, 0x31}},
      {"negative precision only under the fix", m(3, 40, 0, -1), negfix, {3, 3, 38, 0, 40, 17, 40, 0x31}},
      {"integer", m(4, 11, 0, 10), plain, {4, 4, 10, 0, 11, 5, 4, 0x31}},
      {"smallint", m(5, 6, 0, 5), plain, {5, 5, 5, 0, 6, 4, 2, 0x31}},
      {"tinyint", m(-6, 4, 0, 3), plain, {-6, -6, 3, 0, 4, 4, 2, 0x31}},
      {"bit", m(-7, 1, 0, 1), plain, {-7, -7, 1, 0, 3, 2, 1, 0x31}},
      {"boolean is bit", m(16, 5, 0, 1), plain, {-7, -7, 1, 0, 3, 2, 1, 0x31}},
      /* A BIT column of more than one bit is the text of its bits: a
       * character column of its length, counted when narrow; of a
       * bit-string type of unknown length, a long character column. One
       * bit, or no length and no bit-string type name, stays a bit. */
      {"bit(1) named bit", bit(1, 1, "bit"), plain, {-7, -7, 1, 0, 3, 2, 1, 0x31}},
      {"bool of unknown precision", bit(-1, -1, "bool"), plain, {-7, -7, 0, 0, 3, 2, 1, 0x31}},
      {"bit without precision or name", bit(0, 0, nullptr), plain, {-7, -7, 0, 0, 3, 2, 1, 0x31}},
      {"bit(8)", bit(8, 8, nullptr), plain, {12, 12, 8, 0, 8, 20, 12, 0x31}},
      {"bit(8) in utf-8 mode", bit(8, 8, "bit"), utf8, {-9, -9, 8, 0, 8, 25, 9, 0x31}},
      {"bit(8) at 4 bytes a character", bit(8, 8, "bit"), bytes4, {12, 12, 8, 0, 8, 20, 36, 0x31}},
      {"bit(70000) is long", bit(70000, 70000, "bit"), plain, {12, 12, 70000, 0, 70000, 15, 0, 0x31}},
      {"bit string of unknown length", bit(-1, -1, "bit"), plain, {-1, -1, 2147483643, 0, 2147483643, 15, 0, 0x31}},
      {"varbit of unknown length", bit(0, 0, "VARBIT"), plain, {-1, -1, 2147483643, 0, 2147483643, 15, 0, 0x31}},
      {"bit varying in utf-8 mode", bit(0, 0, "bit varying"), utf8, {-10, -10, 536870910, 0, 536870910, 26, 0, 0x31}},
      {"real", m(7, 15, 0, 7), plain, {7, 7, 7, 0, 13, 9, 4, 0x31}},
      {"double", m(8, 25, 0, 17), plain, {8, 8, 17, 0, 22, 10, 8, 0x31}},
      {"float", m(6, 25, 0, 17), plain, {6, 6, 17, 0, 22, 10, 8, 0x31}},
      {"date under odbc 2", m(91, 10, 0, 10), plain, {91, 9, 10, 0, 10, 11, 6, 0x31}},
      {"date under odbc 3", m(91, 10, 0, 10), odbc3, {91, 91, 10, 0, 10, 11, 6, 0x31}},
      {"time scale 0", m(92, 8, 0, 8), plain, {92, 10, 8, 0, 8, 12, 6, 0x31}},
      {"time scale 3 odbc 3", m(92, 12, 3, 12), odbc3, {92, 92, 12, 3, 12, 12, 6, 0x31}},
      {"timestamp scale 3 odbc 2", m(93, 23, 3, 23), plain, {93, 11, 23, 3, 23, 13, 16, 0x31}},
      {"timestamp scale 3 odbc 3", m(93, 23, 3, 23), odbc3, {93, 93, 23, 3, 23, 13, 16, 0x31}},
      {"timestamp scale 0", m(93, 19, 0, 19), odbc3, {93, 93, 19, 0, 19, 13, 16, 0x31}},
      {"varbinary 100 shown 300", m(-3, 300, 0, 100), plain, {-3, -3, 150, 0, 300, 23, 154, 0x31}},
      {"binary 16", m(-2, 32, 0, 16), plain, {-2, -2, 16, 0, 32, 14, 16, 0x31}},
      {"binary of 16 bytes shown as 36 characters (a UUID) keeps its precision", m(-2, 36, 0, 16), plain,
       {-2, -2, 16, 0, 32, 14, 16, 0x31}},
      {"binary on teradata takes the display size", m(-2, 8, 0, 16), teradata, {-2, -2, 8, 0, 16, 14, 8, 0x31}},
      {"varbinary of 70 thousand bytes is long", m(-3, 140000, 0, 70000), plain, {-3, -3, 70000, 0, 140000, 16, 0, 0x31}},
      {"blob", m(2004, 0, 0, 0), plain, {-4, -4, 2147483643, 0, 2147483643, 16, 0, 0x31}},
      {"rowid is binary", m(-8, 20, 0, 10), plain, {-2, -2, 10, 0, 20, 14, 10, 0x31}},
      /* A narrow OTHER column is read with getString into a counted slot
       * of its length (wide ones are read with getString already). */
      {"other with precision", m(1111, 30, 0, 30), plain, {12, 12, 30, 0, 30, 20, 34, 0x31}},
      {"interval (PostgreSQL)", m(1111, 49, 6, 49), plain, {12, 12, 49, 0, 49, 20, 53, 0x31}},
      {"other at 4 bytes a character", m(1111, 5, 0, 5), bytes4, {12, 12, 5, 0, 5, 20, 24, 0x31}},
      {"other in utf-8 mode", m(1111, 49, 6, 49), utf8, {-9, -9, 49, 0, 49, 25, 50, 0x31}},
      {"other of 2^31-1 characters is long", m(1111, 2147483647, 0, 2147483647), plain,
       {12, 12, 2147483647, 0, 2147483647, 15, 0, 0x31}},
      {"other without precision", m(1111, 0, 0, 0), plain, {-1, -1, 2147483643, 0, 2147483643, 15, 0, 0x31}},
      {"datalink", m(70, 200, 0, 200), plain, {12, 12, 200, 0, 200, 17, 201, 0x31}},
      /* Every type without a row of its own is a long VARCHAR, whatever
       * precision and display size its driver reports for it: an element's
       * precision, a cardinality, 0 or 2^31-1 are no bound of its text. */
      {"int[] (PostgreSQL: the element's precision)", m(2003, 11, 0, 10), plain,
       {12, 12, 2147483643, 0, 2147483643, 15, 0, 0x31}},
      {"numeric[] (PostgreSQL: precision 0)", m(2003, 131089, 0, 0), plain,
       {12, 12, 2147483643, 0, 2147483643, 15, 0, 0x31}},
      {"text[] (PostgreSQL: 2^31-1)", m(2003, 2147483647, 0, 2147483647), plain,
       {12, 12, 2147483643, 0, 2147483643, 15, 0, 0x31}},
      {"INT ARRAY[3] (H2: the cardinality)", m(2003, 2147483647, 0, 3), plain,
       {12, 12, 2147483643, 0, 2147483643, 15, 0, 0x31}},
      {"INT ARRAY (HSQLDB: precision 0)", m(2003, 12582919, 0, 0), plain,
       {12, 12, 2147483643, 0, 2147483643, 15, 0, 0x31}},
      {"array in utf-8 mode", m(2003, 11, 0, 10), utf8, {-9, -9, 536870910, 0, 536870910, 26, 0, 0x31}},
      {"array on presto", m(2003, 11, 0, 10), presto, {12, 12, 2147483643, 0, 2147483643, 15, 0, 0x31}},
      {"composite type (struct)", m(2002, 2147483647, 0, 2147483647), plain,
       {12, 12, 2147483643, 0, 2147483643, 15, 0, 0x31}},
      {"struct of 40", m(2002, 40, 0, 40), plain, {12, 12, 2147483643, 0, 2147483643, 15, 0, 0x31}},
      {"java object (H2: 10^9)", m(2000, 2000000000, 0, 1000000000), plain,
       {12, 12, 2147483643, 0, 2147483643, 15, 0, 0x31}},
      {"distinct", m(2001, 11, 0, 10), plain, {12, 12, 2147483643, 0, 2147483643, 15, 0, 0x31}},
      {"ref", m(2006, 0, 0, 0), plain, {12, 12, 2147483643, 0, 2147483643, 15, 0, 0x31}},
      {"timestamp with time zone (scale 9)", m(2014, 35, 9, 35), odbc3, {12, 12, 2147483643, 0, 2147483643, 15, 0, 0x31}},
      {"time with time zone", m(2013, 14, 0, 14), plain, {12, 12, 2147483643, 0, 2147483643, 15, 0, 0x31}},
      {"time with time zone in utf-8 mode", m(2013, 24, 9, 24), utf8,
       {-9, -9, 536870910, 0, 536870910, 26, 0, 0x31}},
      {"null type (H2)", m(0, 4, 0, 1), plain, {12, 12, 2147483643, 0, 2147483643, 15, 0, 0x31}},
      {"a code the mapping does not know", m(4242, 40, 0, 40), plain, {12, 12, 2147483643, 0, 2147483643, 15, 0, 0x31}},
      {"not nullable read only", m(4, 11, 0, 10, 0, 1, 0), plain, {4, 4, 10, 0, 11, 5, 4, 0x10}},
      {"nullable writable", m(4, 11, 0, 10, 1, 0, 1), plain, {4, 4, 10, 0, 11, 5, 4, 0x21}},
      {"unknown nullability, read only wins", m(4, 11, 0, 10, 2, 1, 1), plain, {4, 4, 10, 0, 11, 5, 4, 0x12}},
  };
  // The call must return 0 before any field is compared, so a failing mapping stops at the row
  // named by c.what.
  for (const DescCase &c : cases) {
    ColumnDescriptor d;
    ASSERT_EQ(jdesc_from_meta(&c.meta, &c.traits, &d), 0) << c.what;
    EXPECT_EQ(d.sql_type_desc, c.want.desc_type) << c.what;
    EXPECT_EQ(d.sql_type, c.want.type) << c.what;
    EXPECT_EQ(d.col_size, c.want.col_size) << c.what;
    EXPECT_EQ(d.scale, c.want.scale) << c.what;
    EXPECT_EQ(d.display_size, c.want.display) << c.what;
    EXPECT_EQ(d.wire_type, c.want.wire) << c.what;
    EXPECT_EQ(d.buffer_len, c.want.buffer) << c.what;
    EXPECT_EQ(d.flags, c.want.flags) << c.what;
    // The column text is allocated by jdesc_from_meta and freed by the caller on each pass.
    free(d.column);
  }
}

// The label becomes the name, cut to its first 40 characters (a 46-character label keeps up to the
// N of the second alphabet); the column text is the driver's name, falling back to the label when
// that name is empty or null.
TEST(ColumnDescription, NameIsTheLabelAndColumnTextTheName) {
  struct Case {
    const char *label, *name, *want_name, *want_column;
  } cases[] = {
      {"x", "a", "x", "a"},
      {"x", "", "x", "x"},
      {"x", nullptr, "x", "x"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRST", "c", "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMN", "c"},
  };
  for (const Case &c : cases) {
    // An integer column: type 4, display 11, scale 0, nullable 1, neither read only nor writable,
    // precision 10; only label and name vary between cases.
    JColumnMeta meta{4, 11, 0, 1, 0, 0, 10, c.label, c.name, nullptr};
    ColumnDescriptor d;
    ASSERT_EQ(jdesc_from_meta(&meta, &plain, &d), 0);
    EXPECT_STREQ(d.name, c.want_name);
    EXPECT_STREQ(d.column, c.want_column);
    // Only the column text is freed here; d.name is compared but not released.
    free(d.column);
  }
}

}  // namespace
