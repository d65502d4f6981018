/* Parameter conversions: each value kind against each target SQL type
 * through a recording setter table, the date and time texts, and the
 * literals written into a Presto statement text. Expected calls and texts
 * are written by hand from the conversion rules. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "jdbc/j-exec.h"
#include "jdbc/j-call.h"

namespace {

// Holds every setter call of the current case in order, joined by ';'. It is cleared before each
// case. It has to be a global because the setter entries below are lambdas without captures: only
// those convert to the plain function pointers of the table.
std::string calls;

// The format attribute makes the compiler check each rec call's arguments against its format text.
void rec(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats one call into a 512-byte buffer; vsnprintf cuts off anything longer. The ';' goes only
// between records, so a case that calls no setter leaves an empty string and matches the empty
// expectation.
void rec(const char *fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (!calls.empty()) calls += ";";
  calls += buf;
}

// Two lowercase hex digits per byte, in memory order. For example, the bytes 01 02 give "0102". b
// holds the two digits and the terminator.
std::string hex(const void *p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; i++) {
    snprintf(b, sizeof b, "%02x", static_cast<const unsigned char *>(p)[i]);
    s += b;
  }
  return s;
}

// Fixed-width text of all seven fields with nine fraction digits. Two records compare equal
// exactly when their texts do.
std::string tsText(const TimestampRecord *t) {
  char b[64];
  snprintf(b, sizeof b, "%04d-%02u-%02u %02u:%02u:%02u.%09u", t->year, t->month, t->day, t->hour,
           t->minute, t->second, t->fraction);
  return b;
}

// A setter table in which each entry only records its name, the parameter index and the value it
// received, then returns 0. The record shows which setter jexec_bind_value picked and which
// converted value it passed.
const JParamSetters recording = {
    .set_string = [](JWrapCtx *, jobject, int i, const char *s, size_t n, int u) {
      // The length bounds the print because the text need not end in a NUL. The last argument is
      // recorded as given: 0 in the narrow cases, 1 for the wide text.
      rec("setString(%d,%.*s,%d)", i, static_cast<int>(n), s, u);
      return 0;
    },
    .set_bigdecimal = [](JWrapCtx *, jobject, int i, const char *s, size_t n, int) {
      rec("setBigDecimal(%d,%.*s)", i, static_cast<int>(n), s);
      return 0;
    },
    .set_char_stream = [](JWrapCtx *, jobject, int i, const char *s, size_t n, int) {
      rec("setCharacterStream(%d,%.*s)", i, static_cast<int>(n), s);
      return 0;
    },
    .set_bytes = [](JWrapCtx *, jobject, int i, const void *p, size_t n) {
      rec("setBytes(%d,%s)", i, hex(p, n).c_str());
      return 0;
    },
    .set_binary_stream = [](JWrapCtx *, jobject, int i, const void *p, size_t n) {
      rec("setBinaryStream(%d,%s)", i, hex(p, n).c_str());
      return 0;
    },
    .set_boolean = [](JWrapCtx *, jobject, int i, int v) { rec("setBoolean(%d,%d)", i, v); return 0; },
    .set_byte = [](JWrapCtx *, jobject, int i, int8_t v) { rec("setByte(%d,%d)", i, v); return 0; },
    .set_short = [](JWrapCtx *, jobject, int i, int16_t v) { rec("setShort(%d,%d)", i, v); return 0; },
    .set_int = [](JWrapCtx *, jobject, int i, int32_t v) { rec("setInt(%d,%d)", i, v); return 0; },
    .set_long = [](JWrapCtx *, jobject, int i, int64_t v) {
      // The cast keeps %lld right whether int64_t is long or long long.
      rec("setLong(%d,%lld)", i, static_cast<long long>(v));
      return 0;
    },
    .set_float = [](JWrapCtx *, jobject, int i, float v) { rec("setFloat(%d,%g)", i, v); return 0; },
    .set_double = [](JWrapCtx *, jobject, int i, double v) { rec("setDouble(%d,%.17g)", i, v); return 0; },
    .set_date = [](JWrapCtx *, jobject, int i, const TimestampRecord *t) {
      // The year is printed with %d, so astronomical years appear unpadded: -43 gives "-43-03-15".
      rec("setDate(%d,%d-%02u-%02u)", i, t->year, t->month, t->day);
      return 0;
    },
    .set_time = [](JWrapCtx *, jobject, int i, const TimestampRecord *t) {
      // Characters 11 to 18 of the tsText form are HH:MM:SS. For 2020-01-02 23:59:58 that is
      // "23:59:58".
      rec("setTime(%d,%s)", i, tsText(t).substr(11, 8).c_str());
      return 0;
    },
    .set_timestamp = [](JWrapCtx *, jobject, int i, const TimestampRecord *t) {
      rec("setTimestamp(%d,%s)", i, tsText(t).c_str());
      return 0;
    },
};

// Builds a narrow text value whose length comes from strlen. Texts with embedded zero bytes
// therefore go through bin instead.
JParamValue text(const char *s) {
  JParamValue v{};
  v.kind = JPK_TEXT;
  v.wire_type = RST_STRING;
  v.text = s;
  v.len = strlen(s);
  return v;
}
JParamValue sgn(int64_t i) {
  JParamValue v{};
  v.kind = JPK_SIGNED;
  v.wire_type = RST_LONG;
  v.i = i;
  return v;
}
JParamValue uns(uint64_t u) {
  JParamValue v{};
  v.kind = JPK_UNSIGNED;
  v.wire_type = RST_ULONG;
  v.u = u;
  return v;
}
JParamValue dbl(double d) {
  JParamValue v{};
  v.kind = JPK_DOUBLE;
  v.wire_type = RST_DOUBLE;
  v.d = d;
  return v;
}
JParamValue bin(const char *b, size_t n) {
  JParamValue v{};
  v.kind = JPK_BINARY;
  v.wire_type = RST_VARBIN32;
  v.text = b;
  v.len = n;
  return v;
}
// Narrows each part into the record's field types. A timestamp value carries RST_TIMESTAMP both as
// wire type and as dt_type; callers that want a date change wire_type afterwards.
JParamValue stamp(int y, int mo, int d, int h, int mi, int s, uint32_t f) {
  JParamValue v{};
  v.kind = JPK_DATETIME;
  v.wire_type = RST_TIMESTAMP;
  v.dt_type = RST_TIMESTAMP;
  v.ts = TimestampRecord{static_cast<int16_t>(y), static_cast<uint16_t>(mo), static_cast<uint16_t>(d),
                         static_cast<uint16_t>(h), static_cast<uint16_t>(mi), static_cast<uint16_t>(s), f};
  return v;
}

// One conversion case. target is the SQL type code given to jexec_bind_value (its meaning is in
// the case's description), status is the expected return, and calls is the expected setter record.
struct BindCase {
  const char *what;
  int target;
  JParamValue value;
  int status;
  const char *calls;
};

TEST(ParamConversion, EachKindAgainstEachTarget) {
  // The bigint rows fix both ends of the 64-bit range. "-9223372036854775808" and
  // "9223372036854775807" from text pass, and one past either end answers 58. An unsigned 2^63 and
  // a double 2^63 also answer 58, while a double -2^63 passes. Doubles are truncated toward zero
  // (-12.9 gives -12, 3.9 gives 3).
  const BindCase cases[] = {
      {"short from signed 40000", 5, sgn(40000), 58, ""},
      {"short from unsigned 40000 uses setInt", 5, uns(40000), 0, "setInt(1,40000)"},
      {"short from unsigned 70000", 5, uns(70000), 58, ""},
      {"short from text", 5, text("-32768"), 0, "setShort(1,-32768)"},
      {"short from text out of range", 5, text("32768"), 58, ""},
      {"short from double truncates", 5, dbl(-12.9), 0, "setShort(1,-12)"},
      {"char from signed keeps the sign", 1, sgn(-5), 0, "setString(1,-5,0)"},
      {"varchar from unsigned", 12, uns(4000000000u), 0, "setString(1,4000000000,0)"},
      {"varchar from double keeps 17 digits", 12, dbl(0.1), 0, "setString(1,0.10000000000000001,0)"},
      {"bigint from text", -5, text("123456789012"), 0, "setLong(1,123456789012)"},
      {"bigint from text beyond 2^53", -5, text(" 9007199254740993 "), 0, "setLong(1,9007199254740993)"},
      {"bigint from text of the least value", -5, text("-9223372036854775808"), 0,
       "setLong(1,-9223372036854775808)"},
      {"bigint from text of the greatest value", -5, text("9223372036854775807"), 0,
       "setLong(1,9223372036854775807)"},
      {"bigint from text past the greatest value", -5, text("9223372036854775808"), 58, ""},
      {"bigint from text past the least value", -5, text("-9223372036854775809"), 58, ""},
      {"bigint from text with trailing junk", -5, text("12x"), 121, ""},
      {"bigint from signed", -5, sgn(INT64_MIN), 0, "setLong(1,-9223372036854775808)"},
      {"bigint from unsigned", -5, uns(4000000000u), 0, "setLong(1,4000000000)"},
      {"bigint from unsigned greatest", -5, uns(9223372036854775807u), 0, "setLong(1,9223372036854775807)"},
      {"bigint from unsigned past the greatest", -5, uns(9223372036854775808u), 58, ""},
      {"bigint from double truncates", -5, dbl(-12.9), 0, "setLong(1,-12)"},
      {"bigint from double -2^63", -5, dbl(-9223372036854775808.0), 0, "setLong(1,-9223372036854775808)"},
      {"bigint from double 2^63", -5, dbl(9223372036854775808.0), 58, ""},
      {"bigint from double not a number", -5, dbl(NAN), 58, ""},
      {"bigint from timestamp", -5, stamp(2020, 1, 2, 3, 4, 5, 0), 43, ""},
      {"varchar from binary", 12, bin("\x01\x02", 2), 0, "setBytes(1,0102)"},
      {"char from timestamp", 1, stamp(2020, 1, 2, 3, 4, 5, 0), 43, ""},
      {"timestamp from text with quarter second", 93, text("2020-01-02 03:04:05.25"), 0,
       "setTimestamp(1,2020-01-02 03:04:05.250000000)"},
      {"timestamp keeps nine fraction digits", 11, text("2020-01-02 03:04:05.123456789"), 0,
       "setTimestamp(1,2020-01-02 03:04:05.123456789)"},
      {"date given day first", 91, text("31.12.2020"), 0, "setDate(1,2020-12-31)"},
      {"date from date value", 9, stamp(1999, 2, 28, 0, 0, 0, 0), 0, "setDate(1,1999-02-28)"},
      {"time from text", 92, text("23:59:58"), 0, "setTime(1,23:59:58)"},
      {"date text not a date", 91, text("hello"), 119, ""},
      {"date text of a day that does not exist", 91, text("2021-02-29"), 119, ""},
      {"timestamp value with month 13", 93, stamp(2020, 13, 1, 0, 0, 0, 0), 119, ""},
      /* Years are astronomical and proleptic Gregorian: 44 BC is -43, and
       * 1 BC (0) is a leap year, as -9999..9999 all are by the same rule. */
      {"date of 44 BC", 91, stamp(-43, 3, 15, 0, 0, 0, 0), 0, "setDate(1,-43-03-15)"},
      {"timestamp of 1 BC, its leap day", 93, stamp(0, 2, 29, 1, 2, 3, 5), 0,
       "setTimestamp(1,0000-02-29 01:02:03.000000005)"},
      {"date of the first year of the range", 91, stamp(-9999, 1, 1, 0, 0, 0, 0), 0, "setDate(1,-9999-01-01)"},
      {"date before the range", 91, stamp(-10000, 12, 31, 0, 0, 0, 0), 119, ""},
      {"date of 100 BC, no leap year", 91, stamp(-99, 2, 29, 0, 0, 0, 0), 119, ""},
      {"date of 401 BC, a leap year", 91, stamp(-400, 2, 29, 0, 0, 0, 0), 0, "setDate(1,-400-02-29)"},
      {"date in the days the Julian calendar skipped", 91, stamp(1582, 10, 10, 0, 0, 0, 0), 0,
       "setDate(1,1582-10-10)"},
      {"date from integer", 91, sgn(1), 43, ""},
      {"bit from text t", -7, text("t"), 0, "setBoolean(1,1)"},
      {"bit from text T", -7, text("T"), 0, "setBoolean(1,1)"},
      {"bit from text 1", -7, text("1"), 0, "setBoolean(1,1)"},
      {"bit from text y", -7, text("y"), 0, "setBoolean(1,0)"},
      {"bit from double", -7, dbl(0.5), 0, "setBoolean(1,1)"},
      {"bit from empty binary", -7, bin("", 0), 121, ""},
      {"integer from whole text", 4, text(" 42 "), 0, "setInt(1,42)"},
      {"integer from text with trailing junk", 4, text("12abc"), 121, ""},
      {"integer from empty text", 4, text(""), 121, ""},
      {"integer from text beyond 32 bits", 4, text("99999999999"), 58, ""},
      {"integer from double truncates", 4, dbl(3.9), 0, "setInt(1,3)"},
      {"integer from double beyond 32 bits", 4, dbl(3e10), 58, ""},
      {"integer from unsigned uses setLong", 4, uns(7), 0, "setLong(1,7)"},
      {"integer from 4 bytes", 4, bin("\x2a\x00\x00\x00", 4), 0, "setInt(1,42)"},
      {"integer from 2 bytes", 4, bin("\x2a\x00", 2), 121, ""},
      {"tinyint from signed 200", -6, sgn(200), 58, ""},
      {"tinyint from signed -128", -6, sgn(-128), 0, "setByte(1,-128)"},
      {"tinyint from unsigned 200", -6, uns(200), 0, "setShort(1,200)"},
      {"tinyint from unsigned 300", -6, uns(300), 58, ""},
      {"tinyint from one byte", -6, bin("\x85", 1), 0, "setByte(1,-123)"},
      {"real out of range", 7, dbl(1e39), 58, ""},
      {"real from text", 7, text("1.5"), 0, "setFloat(1,1.5)"},
      {"real from bad text", 7, text("1.5x"), 121, ""},
      {"float is double precision", 6, dbl(0.1), 0, "setDouble(1,0.10000000000000001)"},
      {"float beyond real range", 6, dbl(1e300), 0, "setDouble(1,1.0000000000000001e+300)"},
      {"double from signed", 8, sgn(-3), 0, "setDouble(1,-3)"},
      {"double from 8 bytes", 8, bin("\x00\x00\x00\x00\x00\x00\xf8\x3f", 8), 0, "setDouble(1,1.5)"},
      {"double from 4 bytes", 8, bin("\x00\x00\xc0\x3f", 4), 121, ""},
      {"decimal from text", 3, text("1.50"), 0, "setBigDecimal(1,1.50)"},
      {"numeric from signed", 2, sgn(-9), 0, "setInt(1,-9)"},
      {"numeric from unsigned", 2, uns(9), 0, "setLong(1,9)"},
      {"numeric from double", 2, dbl(2.5), 0, "setDouble(1,2.5)"},
      {"long varchar goes through a character stream", -1, text("abc"), 0, "setCharacterStream(1,abc)"},
      {"long varchar from signed", -1, sgn(12), 0, "setCharacterStream(1,12)"},
      {"long varchar from binary", -1, bin("\xff", 1), 0, "setBinaryStream(1,ff)"},
      {"long varbinary from signed value bytes", -4, sgn(1), 0, "setBinaryStream(1,01000000)"},
      {"long varbinary from double value bytes", -4, dbl(1.5), 0, "setBinaryStream(1,000000000000f83f)"},
      {"varbinary from signed value bytes", -3, sgn(-1), 0, "setBytes(1,ffffffff)"},
      {"binary from text is the text's bytes", -2, text("ab"), 0, "setBytes(1,6162)"},
      {"varbinary from text is the text's bytes", -3, text("\xc3\xa9"), 0, "setBytes(1,c3a9)"},
      {"unknown target", 9999, text("x"), 43, ""},
      {"unknown target for numbers", 1111, sgn(1), 43, ""},
  };
  // Each case starts with an empty record, its own message list and a zeroed context in platform
  // mode, so neither messages nor calls carry over between cases.
  for (const BindCase &c : cases) {
    calls.clear();
    MsgList msgs{};
    JWrapCtx ctx{};
    ctx.msgs = &msgs;
    ctx.utf8 = JMODE_PLATFORM;
    // Parameter index 1 and no statement object: the recording setters ignore the object, so
    // nothing from Java is needed.
    int st = jexec_bind_value(&ctx, &recording, nullptr, 1, c.target, &c.value);
    EXPECT_EQ(st, c.status) << c.what;
    EXPECT_EQ(calls, c.calls) << c.what;
    // The three conversion failures each leave exactly one message, and its SQLSTATE is fixed per
    // status: 58 gives 22003, 119 gives 22007, 121 gives 22018. For other statuses only the return
    // and the record are checked.
    if (c.status == 58 || c.status == 119 || c.status == 121) {
      ASSERT_EQ(msglist_count(&msgs), 1) << c.what;
      EXPECT_STREQ(msgs.head->sqlstate, c.status == 58 ? "22003" : c.status == 119 ? "22007" : "22018")
          << c.what;
    }
    // Releases this case's messages before the next case builds a new list.
    clearErrors(&msgs);
  }
}

// A JPK_WIDE value already holds UTF-8 bytes. It reaches setString unchanged, with last argument
// 1, although the context says platform mode.
TEST(ParamConversion, WideTextsPassAsUtf8WhateverTheConnectionMode) {
  calls.clear();
  JParamValue v = text("\xf0\x9f\x98\x80");
  v.kind = JPK_WIDE;
  JWrapCtx ctx{};
  ctx.utf8 = JMODE_PLATFORM;
  EXPECT_EQ(jexec_bind_value(&ctx, &recording, nullptr, 2, -9, &v), 0);
  EXPECT_EQ(calls, "setString(2,\xf0\x9f\x98\x80,1)");
}

TEST(ParamConversion, WideColumnsAreReadAsUtf8) {
  // A single-column row set with one wide-character slot sized by rs_type_size for 4 characters.
  RowSet rs{};
  ASSERT_EQ(rs_init(&rs, 1), 0);
  rs.cols[0].type = RST_WVARCHAR32;
  rs.cols[0].elem_len = rs_type_size(RST_WVARCHAR32, 4);
  rs.cols_used = 1;
  ASSERT_EQ(rs_alloc_rows(&rs, 1), 0);
  // The slot layout as the test writes it: a 32-bit character count, then that many 32-bit code
  // points. Here the count is 2, for 'A' and U+1F600, which read back as 1 + 4 = 5 UTF-8 bytes.
  uint32_t w[] = {2, 0x41, 0x1F600};
  memcpy(rs_slot(&rs.cols[0], 0), w, sizeof w);
  JParamValue v;
  char *scratch = nullptr;
  // The converted UTF-8 lands in a buffer handed back through scratch; v.text points into it, and
  // the caller frees it.
  ASSERT_EQ(jexec_read_param(&rs, 0, 0, &v, &scratch), 0);
  EXPECT_EQ(v.kind, JPK_WIDE);
  EXPECT_EQ(std::string(v.text, v.len), "A\xf0\x9f\x98\x80");
  free(scratch);
  /* A count beyond the slot is held to the slot. */
  uint32_t big = 1000;
  // 1000 is more than the 4 characters the slot was sized for, so only those 4 are read: 'A',
  // U+1F600 and the two zero units after it. That gives 1 + 4 + 1 + 1 = 7 bytes.
  memcpy(rs_slot(&rs.cols[0], 0), &big, 4);
  scratch = nullptr;
  ASSERT_EQ(jexec_read_param(&rs, 0, 0, &v, &scratch), 0);
  EXPECT_EQ(v.len, 7u) << "4 characters: A, U+1F600 and two NULs";
  free(scratch);
  /* A high surrogate value followed by a low one is the character they
   * stand for; a lone one takes its three-byte form (the String then holds
   * the UTF-16 unit it is); a value above U+10FFFF, or a negative one, has
   * no String and answers 121. */
  const struct {
    // The code points written after the count, the expected status, and the expected UTF-8 when
    // the status is 0.
    std::vector<uint32_t> chars;
    int status;
    std::string utf8;
  } cases[] = {
      {{0x41, 0xD83D, 0xDE00}, 0, "A\xF0\x9F\x98\x80"},
      {{0xDE00, 0xD83D}, 0, "\xED\xB8\x80\xED\xA0\xBD"}, /* low first: two lone units */
      {{0xD800, 0x62}, 0, "\xED\xA0\x80" "b"},
      {{0xDFFF}, 0, "\xED\xBF\xBF"},
      {{0x10FFFF}, 0, "\xF4\x8F\xBF\xBF"},
      {{0x41, 0x110000}, 121, ""},
      {{0xFFFFFFFF}, 121, ""},
  };
  // Every list fits the slot's 4 characters. Each round writes its own count and code points over
  // the previous ones.
  for (const auto &c : cases) {
    uint32_t n = static_cast<uint32_t>(c.chars.size());
    memcpy(rs_slot(&rs.cols[0], 0), &n, 4);
    // The characters start after the 4-byte count.
    memcpy(rs_slot(&rs.cols[0], 0) + 4, c.chars.data(), 4 * c.chars.size());
    scratch = nullptr;
    // On a mismatch the last code point is shown in hex to name the case.
    EXPECT_EQ(jexec_read_param(&rs, 0, 0, &v, &scratch), c.status) << std::hex << c.chars.back();
    if (!c.status) {
      EXPECT_EQ(std::string(v.text, v.len), c.utf8);
    }
    free(scratch);
  }
  rs_free(&rs);
}

// Type 0 is not a row-set type that jexec_read_param converts, so it answers 43 before looking at
// the slot.
TEST(ParamConversion, UnknownRowSetTypeIsNotCapable) {
  RowSet rs{};
  ASSERT_EQ(rs_init(&rs, 1), 0);
  rs.cols[0].type = 0;
  rs.cols[0].elem_len = 1;
  rs.cols_used = 1;
  ASSERT_EQ(rs_alloc_rows(&rs, 1), 0);
  JParamValue v;
  char *scratch = nullptr;
  EXPECT_EQ(jexec_read_param(&rs, 0, 0, &v, &scratch), 43);
  rs_free(&rs);
}

// found is ParseTimestampString's expected return; want is compared only when found is 1.
struct TsCase {
  const char *text;
  int found;
  TimestampRecord want;
};

TEST(TimestampText, RecognisedForms) {
  const TsCase cases[] = {
      {"2020-01-02 03:04:05.25", 1, {2020, 1, 2, 3, 4, 5, 250000000}},
      {"2020-01-02 03:04:05.5", 1, {2020, 1, 2, 3, 4, 5, 500000000}},
      {"2020-01-02 03:04:05.1234", 1, {2020, 1, 2, 3, 4, 5, 123400000}},
      {"2020-01-02 03:04:05.123456789", 1, {2020, 1, 2, 3, 4, 5, 123456789}},
      {"2020-01-02 03:04:05", 1, {2020, 1, 2, 3, 4, 5, 0}},
      {"2020-01-02 03:04", 1, {2020, 1, 2, 3, 4, 0, 0}},
      {"31.12.2020 23:59:58", 1, {2020, 12, 31, 23, 59, 58, 0}},
      {"31.12.2020", 1, {2020, 12, 31, 0, 0, 0, 0}},
      {"2020-06-30", 1, {2020, 6, 30, 0, 0, 0, 0}},
      {"10:11:12", 1, {0, 0, 0, 10, 11, 12, 0}},
      {"10:11", 1, {0, 0, 0, 10, 11, 0, 0}},
      {"hello", 0, {}},
      {"", 0, {}},
      {"2020-01-02xyz", 0, {}},
  };
  for (const TsCase &c : cases) {
    // The record is pre-filled with 7s. A text that is not recognised must leave every field as it
    // was, and the comparison below checks that against this copy.
    TimestampRecord r{7, 7, 7, 7, 7, 7, 7};
    TimestampRecord before = r;
    EXPECT_EQ(ParseTimestampString(c.text, &r), c.found) << c.text;
    const TimestampRecord &w = c.found ? c.want : before;
    // Comparing the tsText forms checks all seven fields at once. Time-only texts must also zero
    // the date fields ("10:11:12" gives year, month and day 0), and a short fraction is padded on
    // the right (".25" gives 250000000).
    EXPECT_EQ(tsText(&r), tsText(&w)) << c.text;
  }
}

// described, target, precision and scale are passed to jexec_literal as given. The cases with
// described 0 expect the text to be quoted whatever the target.
struct LitCase {
  const char *what;
  JParamValue value;
  int described, target, precision, scale;
  int status;
  const char *literal;
};

TEST(PrestoLiterals, ValuesBecomeLiterals) {
  // Unsigned values of wire type RST_UTINYINT become the words true and false.
  JParamValue t1 = uns(1);
  t1.wire_type = RST_UTINYINT;
  JParamValue t0 = uns(0);
  t0.wire_type = RST_UTINYINT;
  // A wide value gets the same quoting as narrow text, quotes doubled. The RST_LONGWCHAR variant
  // made just below answers 43.
  JParamValue w = text("it's");
  w.kind = JPK_WIDE;
  w.wire_type = RST_WSTRING;
  JParamValue lw = w;
  lw.wire_type = RST_LONGWCHAR;
  JParamValue f = dbl(1.5);
  JParamValue d = stamp(2020, 1, 2, 0, 0, 0, 0);
  // With wire type RST_DATE the same record is written as a DATE literal. The astronomical year
  // -43 is printed as four digits with its sign: '-0043-03-15'.
  d.wire_type = RST_DATE;
  JParamValue bc = stamp(-43, 3, 15, 0, 0, 0, 0);
  bc.wire_type = RST_DATE;
  JParamValue small = sgn(-7);
  small.wire_type = RST_SHORT;
  // The decimal-target case keeps the leading spaces of its fixed-width text: 1.5 with precision 5
  // and scale 2 gives "   1.50". A text that is not a whole number is refused with 121 instead of
  // being written unquoted for an integer target. Commas are removed from decimal text.
  const LitCase cases[] = {
      {"boolean true", t1, 0, 1, 0, 0, 0, "true"},
      {"boolean false", t0, 0, 1, 0, 0, 0, "false"},
      {"text quoted with quotes doubled", text("O'Hara"), 0, 1, 0, 0, 0, "'O''Hara'"},
      {"binary as hex", bin("\x0a\xff", 2), 0, 1, 0, 0, 0, "from_hex('0aff')"},
      {"number text for an integer", text("42"), 1, 4, 0, 0, 0, "42"},
      {"injection attempt for an integer", text("1 OR 1=1"), 1, 4, 0, 0, 121, ""},
      {"decimal text without commas", text("1,234.5"), 1, 3, 0, 0, 0, "1234.5"},
      {"double for a decimal target", f, 1, 3, 5, 2, 0, "   1.50"},
      {"double plain", f, 1, 8, 0, 0, 0, "1.5"},
      {"short", small, 1, 5, 0, 0, 0, "-7"},
      {"unsigned", uns(7), 1, 4, 0, 0, 0, "7"},
      {"timestamp", stamp(2020, 1, 2, 3, 4, 5, 250000000), 1, 93, 0, 0, 0,
       "TIMESTAMP '2020-01-02 03:04:05.250'"},
      {"date", d, 1, 91, 0, 0, 0, "DATE '2020-01-02'"},
      {"date 44 BC (astronomical year -43)", bc, 1, 91, 0, 0, 0, "DATE '-0043-03-15'"},
      {"timestamp 1 BC (year 0)", stamp(0, 2, 29, 12, 0, 0, 0), 1, 93, 0, 0, 0,
       "TIMESTAMP '0000-02-29 12:00:00.000'"},
      {"wide quoted", w, 1, 4, 0, 0, 0, "'it''s'"},
      {"long wide not supported", lw, 1, 4, 0, 0, 43, ""},
      {"text for a timestamp target is quoted", text("2020-01-02"), 1, 93, 0, 0, 0, "'2020-01-02'"},
  };
  // out is compared only on success; on failure only the status is checked.
  for (const LitCase &c : cases) {
    std::string out;
    EXPECT_EQ(jexec_literal(&c.value, 0, c.described, c.target, c.precision, c.scale, &out), c.status)
        << c.what;
    if (!c.status) {
      EXPECT_EQ(out, c.literal) << c.what;
    }
  }
}

/* A statement record holding only what the literal writer reads. */
TEST(PrestoLiterals, StatementTextKeepsEverythingAroundTheMarkers) {
  // Each \x01 byte in the translated text is one parameter marker; there are two here, matching
  // markers.
  JStmt st{};
  st.parsed.translated = strdup("SELECT * FROM t WHERE a = \x01 AND b = \x01 ORDER BY 1");
  st.parsed.markers = 2;
  // Allocated with calloc because rs_destroy(&st.params) at the end releases it through the
  // statement; it is not freed separately.
  RowSet *rs = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  ASSERT_EQ(rs_init(rs, 2), 0);
  // Column 0 (RST_UTINYINT) feeds the first marker as true or NULL; column 1 feeds the second as
  // quoted text.
  rs->cols[0].type = RST_UTINYINT;
  rs->cols[0].elem_len = 1;
  rs->cols[1].type = RST_STRING;
  rs->cols[1].elem_len = rs_type_size(RST_STRING, 10);
  rs->cols_used = 2;
  ASSERT_EQ(rs_alloc_rows(rs, 2), 0);
  // Two parameter rows. The last argument of inlineParamLiterals picks the row that replaces the
  // markers.
  rs->rows_filled = 2;
  rs->cols[0].ind[0] = 0;
  *rs_slot(&rs->cols[0], 0) = 1;
  rs->cols[1].ind[0] = 0;
  strcpy(reinterpret_cast<char *>(rs_slot(&rs->cols[1], 0)), "x'y");
  // Indicator -1 makes the first marker NULL in row 1.
  rs->cols[0].ind[1] = -1;
  rs->cols[1].ind[1] = 0;
  strcpy(reinterpret_cast<char *>(rs_slot(&rs->cols[1], 1)), "z");
  st.params = rs;
  // Each call rebuilds stmt_text from the translated text, so row 1 replaces row 0's literals and
  // does not stack onto them.
  ASSERT_EQ(inlineParamLiterals(&st, 0), 0);
  EXPECT_STREQ(st.stmt_text, "SELECT * FROM t WHERE a = true AND b = 'x''y' ORDER BY 1");
  ASSERT_EQ(inlineParamLiterals(&st, 1), 0);
  EXPECT_STREQ(st.stmt_text, "SELECT * FROM t WHERE a = NULL AND b = 'z' ORDER BY 1");
  // Row 2 is past rows_filled, and the call answers 48.
  EXPECT_EQ(inlineParamLiterals(&st, 2), 48);
  // With only one column left for two markers the call also answers 48; the count is put back
  // before cleanup.
  rs->cols_used = 1;
  EXPECT_EQ(inlineParamLiterals(&st, 0), 48) << "fewer columns than markers";
  rs->cols_used = 2;
  free(st.stmt_text);
  rs_destroy(&st.params);
  free(st.parsed.translated);
}

}  // namespace
