/* Row-data wire format: every RowSetType in both directions against
 * hand-written bytes (long, wide and NULL values included), the column
 * header mapping, status row sets, data values, put-data arguments, and
 * the decodes that must be refused before anything is allocated. */
#include "agent/rowset_xdr.h"

#include "rpc/xdr_rec.h"
#include "agent/tests/hex_bytes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Passes an expected hex string through hex and back through tohex. Its spacing and letter case
// then match what tohex produces for encoded output, so the two compare as plain strings.
std::string canon(const std::string &h) {
  std::vector<char> b = hex(h);
  return tohex(b.data(), b.size());
}

template <typename T>
std::string encode_hex(int (*codec)(XdrStream *, T *), T *rec) {
  // A 64 KiB buffer is more than any case here needs. The encoded length comes from the stream
  // position, not from the buffer size.
  std::vector<char> buf(1 << 16);
  XdrStream x;
  xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
  // "FAIL" can never equal a canonical hex string, so an encoder failure shows up as a mismatch in
  // EXPECT_EQ instead of a crash.
  if (!codec(&x, rec)) return "FAIL";
  return tohex(buf.data(), x.x_ops->x_getpostn(&x));
}

template <typename T>
bool decode_all(int (*codec)(XdrStream *, T *), T *rec, std::vector<char> bytes) {
  XdrStream x;
  xdrmem_create(&x, bytes.data(), static_cast<uint32_t>(bytes.size()), XDR_DECODE);
  // Success needs two things: the codec's answer, and x_handy at zero. Input left over after a
  // decode therefore counts as failure, and both the truncation checks and the exact-length checks
  // depend on this.
  return codec(&x, rec) && x.x_handy == 0;
}

template <typename T>
int free_rec(int (*codec)(XdrStream *, T *), T *rec) {
  XdrStream x;
  // XDR_FREE needs no buffer. The codec walks rec and releases what it owns, and the callers then
  // check that the owning pointers were cleared.
  xdrmem_create(&x, nullptr, 0, XDR_FREE);
  return codec(&x, rec);
}

/* ---- Row sets described by value --------------------------------------- */

/* One value: indicator, and for indicator 0 the slot's bytes (zero-filled
 * to the element length) or, for long types, the buffer's bytes (wide long
 * values: 32-bit characters, little-endian as in memory). */
struct Val {
  // Zero means a value follows. Any other indicator, such as -1 or 5, leaves bytes unused.
  int16_t ind;
  // Hex text for hex(). It is empty for NULL rows and for empty long values.
  std::string bytes;
};
struct Col {
  // Numeric RowSetType exactly as it appears on the wire. It is compared directly against the
  // decoded column.
  uint32_t type;
  uint32_t elem_len;
  std::vector<Val> vals;
};

// Fills a RowSet from the described columns in a fixed order: column types and element lengths
// first, then rs_alloc_rows, then per-row indicators and values. rs_alloc_rows therefore sees the
// final type and length of every column.
void build(RowSet *rs, const std::vector<Col> &cols) {
  *rs = RowSet{};
  ASSERT_EQ(rs_init(rs, static_cast<uint16_t>(cols.size())), STATUS_OK);
  // Every column must describe the same number of rows. The first column's count is used for all
  // of them.
  int32_t rows = cols.empty() ? 0 : static_cast<int32_t>(cols[0].vals.size());
  for (size_t c = 0; c < cols.size(); c++) {
    rs->cols[c].type = cols[c].type;
    rs->cols[c].elem_len = cols[c].elem_len;
  }
  rs->cols_used = static_cast<uint16_t>(cols.size());
  ASSERT_EQ(rs_alloc_rows(rs, rows), STATUS_OK);
  rs->rows_filled = rows;
  for (size_t c = 0; c < cols.size(); c++) {
    ColumnBuffer *col = &rs->cols[c];
    for (int32_t r = 0; r < rows; r++) {
      const Val &v = cols[c].vals[static_cast<size_t>(r)];
      col->ind[r] = v.ind;
      std::vector<char> b = hex(v.bytes);
      if (rs_is_long_type(col->type)) {
        // A long value under a nonzero indicator gets no buffer, which matches what expect_rowset
        // skips.
        if (v.ind != 0) continue;
        auto *lv = reinterpret_cast<LongValue *>(rs_slot(col, r));
        // Wide long sizes count 4-byte characters. For example, the 8 bytes "E9000000 AC200000"
        // give size 2.
        lv->size = static_cast<uint32_t>(col->type == RST_LONGWCHAR ? b.size() / 4 : b.size());
        // calloc adds four zero bytes. Every long value gets a terminator wide enough for narrow
        // or wide text, and a non-null buffer even when the value is empty.
        lv->buf = calloc(b.size() + 4, 1);
        if (!b.empty()) memcpy(lv->buf, b.data(), b.size());
      } else {
        // A fixed value may be shorter than its slot. expect_rowset compares the rest of the slot
        // as zeros.
        ASSERT_LE(b.size(), col->elem_len);
        if (!b.empty()) memcpy(rs_slot(col, r), b.data(), b.size());
      }
    }
  }
}

// Checks a decoded RowSet against a description. The column and row counts are fatal assertions
// because the loops below index by them; then each cell's indicator and value is checked.
void expect_rowset(const RowSet &rs, const std::vector<Col> &cols) {
  int32_t rows = cols.empty() ? 0 : static_cast<int32_t>(cols[0].vals.size());
  ASSERT_EQ(rs.cols_used, cols.size());
  ASSERT_EQ(rs.rows_filled, rows);
  for (size_t c = 0; c < cols.size(); c++) {
    const ColumnBuffer &col = rs.cols[c];
    EXPECT_EQ(col.type, cols[c].type) << "column " << c;
    EXPECT_EQ(col.elem_len, cols[c].elem_len) << "column " << c;
    for (int32_t r = 0; r < rows; r++) {
      const Val &v = cols[c].vals[static_cast<size_t>(r)];
      EXPECT_EQ(col.ind[r], v.ind) << "column " << c << " row " << r;
      // Under a nonzero indicator the slot's contents are not checked.
      if (v.ind != 0) continue;
      std::vector<char> b = hex(v.bytes);
      if (rs_is_long_type(col.type)) {
        const auto *lv = reinterpret_cast<const LongValue *>(rs_slot(&col, r));
        bool wide = col.type == RST_LONGWCHAR;
        EXPECT_EQ(lv->size, wide ? b.size() / 4 : b.size());
        // An empty long binary value may come back without a buffer. Every other long type must
        // still have one to hold its terminator.
        if (b.empty() && col.type == RST_LONGBINARY) continue;
        ASSERT_NE(lv->buf, nullptr);
        EXPECT_EQ(tohex(static_cast<const char *>(lv->buf), b.size()), tohex(b.data(), b.size()));
        if (col.type == RST_LONGCHAR) {
          // Narrow long character values must have a zero byte at index size.
          EXPECT_EQ(static_cast<const char *>(lv->buf)[b.size()], 0);
        }
        if (wide) {
          wchar_t term;
          // The terminator is read as four bytes into a wchar_t, matching the 4-byte characters
          // the wide cases use.
          memcpy(&term, static_cast<const char *>(lv->buf) + b.size(), 4);
          EXPECT_EQ(term, 0);
        }
      } else {
        // The expected bytes are zero-padded to the slot length. "68656C6C6F" against a 5-byte
        // slot compares as is; a shorter value compares with trailing zeros.
        b.resize(col.elem_len, 0);
        EXPECT_EQ(tohex(reinterpret_cast<const char *>(rs_slot(&col, r)), col.elem_len),
                  tohex(b.data(), b.size()))
            << "column " << c << " row " << r;
      }
    }
  }
}

// One round-trip case: the in-memory columns to encode, the wire they must produce, and what that
// wire decodes to. The decoded form may have different types and lengths.
struct RowSetCase {
  const char *name;
  bool encode;             /* the memory side can be encoded to the wire */
  std::vector<Col> memory; /* encoded */
  // Hex of the wire, written in 4-byte units.
  std::string wire;
  std::vector<Col> decoded; /* what the wire decodes to */
};

// Wire layout, as the cases show it: column count, row count, then for each column its type and
// element length. These are followed by one indicator per row, plus the value only when the
// indicator is zero. Integers are big-endian, so memory 07000000 appears as 00000007, and the NULL
// middle row of IntColumnWithNull contributes only FFFFFFFF. With no rows, the column headers do
// not travel.
const std::vector<RowSetCase> kRowSets = {
    {"IntColumnWithNull", true,
     {{5, 4, {{0, "07000000"}, {-1, ""}, {0, "FEFFFFFF"}}}},
     "00000001 00000003 00000005 00000004 00000000 00000007 FFFFFFFF 00000000 FFFFFFFE",
     {{5, 4, {{0, "07000000"}, {-1, ""}, {0, "FEFFFFFF"}}}}},
    {"SmallIntegersWidenToUnits", true,
     {{2, 1, {{0, "FF"}}}, {3, 1, {{0, "FF"}}}, {4, 2, {{0, "FEFF"}}}, {6, 1, {{0, "01"}}},
      {7, 2, {{0, "FFFF"}}}, {8, 4, {{0, "FFFFFFFF"}}}},
     "00000006 00000001 00000002 00000001 00000000 000000FF 00000003 00000001 00000000 FFFFFFFF "
     "00000004 00000002 00000000 FFFFFFFE 00000006 00000001 00000000 00000001 "
     "00000007 00000002 00000000 0000FFFF 00000008 00000004 00000000 FFFFFFFF",
     {{2, 1, {{0, "FF"}}}, {3, 1, {{0, "FF"}}}, {4, 2, {{0, "FEFF"}}}, {6, 1, {{0, "01"}}},
      {7, 2, {{0, "FFFF"}}}, {8, 4, {{0, "FFFFFFFF"}}}}},
    {"FloatAndDouble", true,
     {{9, 4, {{0, "0000C03F"}}}, {10, 8, {{0, "000000000000F03F"}}}},
     "00000002 00000001 00000009 00000004 00000000 3FC00000 "
     "0000000A 00000008 00000000 3FF00000 00000000",
     {{9, 4, {{0, "0000C03F"}}}, {10, 8, {{0, "000000000000F03F"}}}}},
    {"DateTimeTimestamp", true,
     {{11, 6, {{0, "E8070200 1D00"}}},
      {12, 6, {{0, "17003B00 3A00"}}},
      {13, 16, {{0, "CF070C00 1F000100 02000300 0065CD1D"}}}},
     "00000003 00000001 0000000B 00000006 00000000 000007E8 00000002 0000001D "
     "0000000C 00000006 00000000 00000017 0000003B 0000003A "
     "0000000D 00000010 00000000 000007CF 0000000C 0000001F 00000001 00000002 00000003 1DCD6500",
     {{11, 6, {{0, "E8070200 1D00"}}},
      {12, 6, {{0, "17003B00 3A00"}}},
      {13, 16, {{0, "CF070C00 1F000100 02000300 0065CD1D"}}}}},
    {"FixedCharactersBinaryAndNoValue", true,
     {{1, 5, {{0, "68656C6C6F"}}}, {14, 3, {{0, "010203"}}}, {0, 1, {{0, ""}}}},
     "00000003 00000001 00000001 00000005 00000000 68656C6C 6F000000 "
     "0000000E 00000003 00000000 01020300 00000000 00000001 00000000",
     {{1, 5, {{0, "68656C6C6F"}}}, {14, 3, {{0, "010203"}}}, {0, 1, {{0, ""}}}}},
    {"LongCharactersEmptyAndNull", true,
     {{15, 16, {{0, "6162636465"}, {0, ""}, {-1, ""}}}},
     "00000001 00000003 0000000F 00000010 00000000 00000005 61626364 65000000 "
     "00000000 00000000 FFFFFFFF",
     {{15, 16, {{0, "6162636465"}, {0, ""}, {-1, ""}}}}},
    {"LongBinary", true, {{16, 16, {{0, "DEAD"}, {0, ""}}}},
     "00000001 00000002 00000010 00000010 00000000 00000002 DEAD0000 00000000 00000000",
     {{16, 16, {{0, "DEAD"}, {0, ""}}}}},
    {"LongWideIsUtf8OnTheWire", true, {{26, 16, {{0, "E9000000 AC200000"}}}},
     "00000001 00000001 0000001A 00000010 00000000 00000002 00000005 C3A9E282 AC000000",
     {{26, 16, {{0, "E9000000 AC200000"}}}}},
    {"TerminatedStringTravelsAsLongCharacters", true,
     {{17, 11, {{0, "616263"}, {-1, ""}}}},
     "00000001 00000002 0000000F 0000000B 00000000 00000003 61626300 FFFFFFFF",
     {{15, 16, {{0, "616263"}, {-1, ""}}}}},
    {"TerminatedStringFromClient", false, {},
     "00000001 00000001 00000011 0000000B 00000000 00000003 61626300",
     {{17, 11, {{0, "616263"}}}}},
    {"PrefixedCharactersTravelAsLongCharacters", true,
     {{18, 6, {{0, "0378797A"}}}, {19, 8, {{0, "02006869"}}}, {20, 12, {{0, "04000000 61626364"}}}},
     "00000003 00000001 0000000F 00000006 00000000 00000003 78797A00 "
     "0000000F 00000008 00000000 00000002 68690000 "
     "0000000F 0000000C 00000000 00000004 61626364",
     {{15, 16, {{0, "78797A"}}}, {15, 16, {{0, "6869"}}}, {15, 16, {{0, "61626364"}}}}},
    {"PrefixedBinaryTravelsAsLongBinary", true,
     {{21, 4, {{0, "020102"}}}, {22, 6, {{0, "0300010203"}}}, {23, 8, {{0, "01000000FF"}}}},
     "00000003 00000001 00000010 00000004 00000000 00000002 01020000 "
     "00000010 00000006 00000000 00000003 01020300 "
     "00000010 00000008 00000000 00000001 FF000000",
     {{16, 16, {{0, "0102"}}}, {16, 16, {{0, "010203"}}}, {16, 16, {{0, "FF"}}}}},
    {"PrefixedFromClientKeepCountInSlot", false, {},
     "00000002 00000001 00000012 00000006 00000000 00000003 78797A00 "
     "00000017 00000008 00000000 00000001 FF000000",
     {{18, 6, {{0, "0378797A"}}}, {23, 8, {{0, "01000000FF"}}}}},
    {"FixedWideCarriesCharacterCount", true,
     {{24, 20, {{0, "61000000 62000000 63000000 00000000 00000000"}}}},
     "00000001 00000001 00000018 00000005 00000000 00000005 61626300 00000000",
     {{24, 20, {{0, "61000000 62000000 63000000 00000000 00000000"}}}}},
    {"TerminatedWideTravelsAsLongWide", true, {{25, 24, {{0, "68000000 E9000000"}}}},
     "00000001 00000001 0000001A 00000006 00000000 00000002 00000003 68C3A900",
     {{26, 16, {{0, "68000000 E9000000"}}}}},
    {"CountedWideTravelsAsLongWide", true,
     {{27, 24, {{0, "03000000 61000000 AC200000 62000000"}}}},
     "00000001 00000001 0000001A 00000005 00000000 00000003 00000005 61E282AC 62000000",
     {{26, 16, {{0, "61000000 AC200000 62000000"}}}}},
    {"WideFromClientStaysInSlots", false, {},
     "00000002 00000001 00000019 00000018 00000000 00000002 00000003 68C3A900 "
     "0000001B 00000018 00000000 00000003 00000005 61E282AC 62000000",
     {{25, 24, {{0, "68000000 E9000000"}}}, {27, 24, {{0, "03000000 61000000 AC200000 62000000"}}}}},
    {"ColumnsWithoutRowsTravelAsTwoUnits", true, {{5, 4, {}}, {1, 3, {}}, {10, 8, {}}},
     "00000003 00000000", {}},
    {"IndicatorOtherThanZeroSuppressesValue", true, {{5, 4, {{5, ""}, {0, "09000000"}}}},
     "00000001 00000002 00000005 00000004 00000005 00000000 00000009",
     {{5, 4, {{5, ""}, {0, "09000000"}}}}},
};

// Parameterised over kRowSets; the instantiation below names each instance.
class RowSetWire : public ::testing::TestWithParam<RowSetCase> {};

TEST_P(RowSetWire, EncodeGivesTheBytesAndDecodeGivesTheRows) {
  const RowSetCase &c = GetParam();
  // Cases written from the client side have no memory form and are only decoded.
  if (c.encode) {
    RowSet mem{};
    build(&mem, c.memory);
    EXPECT_EQ(encode_hex(xdr_RowSet, &mem), canon(c.wire));
    // After free_rec, cols must be null, so a repeated free or a reuse sees an empty RowSet.
    EXPECT_TRUE(free_rec(xdr_RowSet, &mem));
    EXPECT_EQ(mem.cols, nullptr);
  }
  RowSet got{};
  // A fatal assertion, because expect_rowset and the re-encode both read the decoded columns.
  ASSERT_TRUE(decode_all(xdr_RowSet, &got, hex(c.wire)));
  expect_rowset(got, c.decoded);
  /* Where the memory side decodes to itself, the decoded rows encode back
   * to the same bytes. */
  bool same = c.encode && !c.decoded.empty() && c.decoded.size() == c.memory.size();
  // Re-encoding only makes sense when every decoded column keeps its memory type and length. Cases
  // like TerminatedStringTravelsAsLongCharacters decode to another type and are skipped, as are
  // cases with no decoded columns, such as ColumnsWithoutRowsTravelAsTwoUnits.
  for (size_t i = 0; same && i < c.decoded.size(); i++)
    same = c.decoded[i].type == c.memory[i].type && c.decoded[i].elem_len == c.memory[i].elem_len;
  if (same) {
    EXPECT_EQ(encode_hex(xdr_RowSet, &got), canon(c.wire));
  }
  EXPECT_TRUE(free_rec(xdr_RowSet, &got));
}

TEST_P(RowSetWire, DecodeCutShortAtEveryByteFailsAndFrees) {
  std::vector<char> bytes = hex(GetParam().wire);
  // Every proper prefix, from zero bytes up to one byte short of the full input, must be refused.
  for (size_t cut = 0; cut < bytes.size(); cut++) {
    RowSet rs{};
    EXPECT_FALSE(decode_all(xdr_RowSet, &rs,
                            std::vector<char>(bytes.begin(), bytes.begin() + static_cast<long>(cut))))
        << "cut at " << cut;
    // Freeing after each refused decode releases whatever was allocated before the cut.
    free_rec(xdr_RowSet, &rs);
  }
}

// The lambda names each instance after its case, so a failure reports which case broke.
INSTANTIATE_TEST_SUITE_P(Types, RowSetWire, ::testing::ValuesIn(kRowSets),
                         [](const auto &info) { return std::string(info.param.name); });

/* ---- Row-set decodes that must fail ---------------------------------------- */

struct BadRowSet {
  const char *name;
  std::string wire;
};

// Most wires end at, or just after, the field that must be refused. NegativeRowCount ends after
// the column's type and length. TimestampSlotTooSmall is refused although its only row is NULL, so
// the element length is checked against the type before any value is read. RowsBeyondTheInput
// claims far more rows than the bytes present.
const BadRowSet kBadRowSets[] = {
    {"TypeAboveTwentySeven", "00000001 00000001 0000001C 00000004 00000000 00000000"},
    {"NegativeType", "00000001 00000001 FFFFFFFF 00000004 00000000 00000000"},
    {"TerminatedStringWithoutRoomForTerminator",
     "00000001 00000001 00000011 00000000 00000000 00000000"},
    {"FixedWideOfNoCharacters", "00000001 00000001 00000018 00000000 00000000 00000000"},
    {"TerminatedWideWithoutRoomForOneCharacter",
     "00000001 00000001 00000019 00000004 00000000 00000000"},
    {"CountedWideLengthNotWholeCharacters",
     "00000001 00000001 0000001B 0000000A 00000000 00000000 00000000"},
    {"IntSlotTooSmall", "00000001 00000001 00000005 00000002 00000000 00000001"},
    {"TimestampSlotTooSmall", "00000001 00000001 0000000D 00000006 FFFFFFFF"},
    {"NegativeRowCount", "00000001 FFFFFFFF 00000005 00000004"},
    {"LongSizeThatOverflowsWithTerminator",
     "00000001 00000001 0000000F 00000010 00000000 FFFFFFFF"},
    {"LongBinaryBeyondTheInput", "00000001 00000001 00000010 00000010 00000000 00001000 00000000"},
    {"PrefixedCountAboveSlot",
     "00000001 00000001 00000012 00000006 00000000 00000006 61626364 65660000"},
    {"EightBitCountAbove255",
     "00000001 00000001 00000012 0000012C 00000000 00000100 00000000"},
    {"TerminatedStringLongerThanSlot",
     "00000001 00000001 00000011 00000003 00000000 00000003 61626300"},
    {"TerminatedWideLongerThanSlot",
     "00000001 00000001 00000019 00000008 00000000 00000002 00000002 61620000"},
    {"CountedWideAboveSlot",
     "00000001 00000001 0000001B 00000008 00000000 00000002 00000002 61620000"},
    {"WideTextNotUtf8", "00000001 00000001 00000018 00000001 00000000 00000001 FF000000"},
    {"WideTextBytesLeftOver", "00000001 00000001 00000018 00000001 00000000 00000002 61620000"},
    {"WideTextTooFewCharacters",
     "00000001 00000001 00000018 00000002 00000000 00000001 61000000"},
    {"WideTextWithoutBytes", "00000001 00000001 00000018 00000002 00000000 00000000"},
    {"WideTextEndsInsideACharacter",
     "00000001 00000001 0000001A 00000010 00000000 00000001 00000001 C3000000"},
    {"RowsBeyondTheInput", "00000001 00100000 00000005 00000004 00000000 00000001"},
};

class RowSetBadDecode : public ::testing::TestWithParam<BadRowSet> {};

TEST_P(RowSetBadDecode, IsRefusedAndFreesCleanly) {
  RowSet rs{};
  // Refusal alone is not enough. The partly built rs must also free without error.
  EXPECT_FALSE(decode_all(xdr_RowSet, &rs, hex(GetParam().wire)));
  EXPECT_TRUE(free_rec(xdr_RowSet, &rs));
  EXPECT_EQ(rs.cols, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Wire, RowSetBadDecode, ::testing::ValuesIn(kBadRowSets),
                         [](const auto &info) { return std::string(info.param.name); });

/* ---- Process-wide maxima --------------------------------------------------- */

struct LimitGuard {
  // Captures the limits in force at construction. The destructor restores them even when an
  // assertion returns early, so later tests see the usual maxima.
  size_t cells = rowset_max_cells, bytes = rowset_max_value_bytes;
  ~LimitGuard() {
    rowset_max_cells = cells;
    rowset_max_value_bytes = bytes;
  }
};

TEST(RowSetLimits, CellsAndValueBytesAreCapped) {
  LimitGuard g;
  // Two columns by two all-NULL rows, four cells in all. A cell cap of 4 accepts it and 3 refuses
  // it, so the cell limit is inclusive.
  const std::string two_by_two =
      "00000002 00000002 00000005 00000004 FFFFFFFF FFFFFFFF 00000005 00000004 FFFFFFFF FFFFFFFF";
  // One 5-byte long character value. A byte cap of 6 accepts it and 5 refuses it, so the cap is
  // checked against more than the bare five bytes.
  const std::string long5 = "00000001 00000001 0000000F 00000010 00000000 00000005 61626364 65000000";
  struct {
    size_t cells, bytes;
    // A reference is enough because two_by_two and long5 outlive the array.
    const std::string &wire;
    bool ok;
  } cases[] = {
      {4, 1024, two_by_two, true},  {3, 1024, two_by_two, false},
      {100, 6, long5, true},        {100, 5, long5, false},
  };
  for (auto &c : cases) {
    rowset_max_cells = c.cells;
    rowset_max_value_bytes = c.bytes;
    RowSet rs{};
    EXPECT_EQ(decode_all(xdr_RowSet, &rs, hex(c.wire)), c.ok) << c.cells << " " << c.bytes;
    // Freed whether or not the decode succeeded, so every case leaves no allocation behind.
    free_rec(xdr_RowSet, &rs);
  }
}

/* ---- Status row sets ------------------------------------------------------ */

TEST(StatusRowSetWire, CountRowsThenStatuses) {
  // The wire carries the status count, then the row set, then one status per row. Here that is a
  // one-column, two-row set with statuses 0 and 3.
  const std::string wire =
      "00000002 00000001 00000002 00000005 00000004 00000000 00000001 FFFFFFFF "
      "00000000 00000003";
  StatusRowSet s{};
  build(&s.rows, {{5, 4, {{0, "01000000"}, {-1, ""}}}});
  s.count = 2;
  s.statuses = static_cast<uint16_t *>(calloc(2, sizeof(uint16_t)));
  // The second row's status is SRS_NO_ROW. The decode below expects it back as 3.
  s.statuses[1] = SRS_NO_ROW;
  EXPECT_EQ(encode_hex(xdr_StatusRowSet, &s), canon(wire));
  free_rec(xdr_StatusRowSet, &s);

  StatusRowSet d{};
  ASSERT_TRUE(decode_all(xdr_StatusRowSet, &d, hex(wire)));
  ASSERT_EQ(d.count, 2);
  EXPECT_EQ(d.statuses[0], 0);
  EXPECT_EQ(d.statuses[1], 3);
  expect_rowset(d.rows, {{5, 4, {{0, "01000000"}, {-1, ""}}}});
  free_rec(xdr_StatusRowSet, &d);
  // Freeing must clear the status array as well as the rows.
  EXPECT_EQ(d.statuses, nullptr);

  StatusRowSet e{};
  // An empty StatusRowSet encodes to its count alone, with no row-set bytes.
  EXPECT_EQ(encode_hex(xdr_StatusRowSet, &e), canon("00000000"));
  ASSERT_TRUE(decode_all(xdr_StatusRowSet, &e, hex("00000000")));
  EXPECT_EQ(e.count, 0);
  // A count of FFFFFFFF is refused.
  EXPECT_FALSE(decode_all(xdr_StatusRowSet, &e, hex("FFFFFFFF")));
  free_rec(xdr_StatusRowSet, &e);
}

/* ---- Data values and put-data arguments ----------------------------------- */

struct DataValueCase {
  const char *name;
  int32_t type;
  std::string mem; /* value bytes in memory */
  // Kept as given in memory and expected back after decoding. On the wire, wide cases carry a
  // character count instead: 8 bytes of two characters travel as 00000002.
  int32_t length;
  std::string wire;
};

// Wide values travel as UTF-8: "68000000 E9000000" becomes the three bytes 68C3A9. The lengths -1
// and -4 pass through unchanged. A zero character stays inside the value rather than ending it,
// giving the two bytes 0061.
const DataValueCase kDataValues[] = {
    {"CharactersAsTheyAre", 1, "6162", 2, "00000000 00000002 61620000 00000001 00000002"},
    {"WideAsUtf8LengthInCharacters", 24, "68000000 E9000000", 8,
     "00000000 00000003 68C3A900 00000018 00000002"},
    {"WideNullKeepsMinusOne", 24, "", -1, "00000000 00000000 00000018 FFFFFFFF"},
    {"WideNoTotalKeepsMinusFour", 24, "", -4, "00000000 00000000 00000018 FFFFFFFC"},
    {"WideZeroCharacterIsKept", 24, "00000000 61000000", 8,
     "00000000 00000002 00610000 00000018 00000002"},
};

class DataValueWire : public ::testing::TestWithParam<DataValueCase> {};

TEST_P(DataValueWire, BothDirections) {
  const DataValueCase &c = GetParam();
  std::vector<char> m = hex(c.mem);
  DataValue dv{};
  dv.type = c.type;
  dv.length = c.length;
  // value_len is the byte length of the memory value, kept apart from length.
  dv.value_len = static_cast<uint32_t>(m.size());
  // An empty value leaves value null, which the NULL and no-total cases rely on.
  if (!m.empty()) {
    dv.value = static_cast<char *>(malloc(m.size()));
    memcpy(dv.value, m.data(), m.size());  // m is not empty here
  }
  EXPECT_EQ(encode_hex(xdr_DataValue, &dv), canon(c.wire));
  free_rec(xdr_DataValue, &dv);

  DataValue got{};
  ASSERT_TRUE(decode_all(xdr_DataValue, &got, hex(c.wire)));
  EXPECT_EQ(got.type, c.type);
  EXPECT_EQ(got.length, c.length);
  // Decoding rebuilds the 4-byte-per-character form. value_len is therefore compared in memory
  // bytes, not wire bytes.
  ASSERT_EQ(got.value_len, m.size());
  if (!m.empty()) {
    EXPECT_EQ(tohex(got.value, got.value_len), tohex(m.data(), m.size()));
  }
  free_rec(xdr_DataValue, &got);
  // Freeing must clear the value pointer.
  EXPECT_EQ(got.value, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Values, DataValueWire, ::testing::ValuesIn(kDataValues),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DataValueWire, WideValueThatIsNotUtf8IsRefused) {
  DataValue dv{};
  // The single value byte FF is not valid UTF-8, so a wide value carrying it is refused.
  EXPECT_FALSE(decode_all(xdr_DataValue, &dv, hex("00000000 00000001 FF000000 00000018 00000001")));
  free_rec(xdr_DataValue, &dv);
}

TEST(PutDataWire, WideTravelsAsUtf8OthersAsBytes) {
  struct {
    int32_t type;
    std::string mem, wire;
  } cases[] = {
      {24, "E9000000", "CCCC0002 00000018 00000000 00000002 C3A90000"},
      {16, "0102", "CCCC0002 00000010 00000000 00000002 01020000"},
  };
  for (auto &c : cases) {
    std::vector<char> m = hex(c.mem);
    // Fields in wire order: h, c_type, a zero, value_len and the value buffer. The wide case's one
    // 4-byte character travels as two UTF-8 bytes, and the binary bytes travel unchanged.
    PutDataArgs pd{0xCCCC0002, c.type, 0, static_cast<uint32_t>(m.size()),
                   static_cast<char *>(malloc(m.size()))};
    memcpy(pd.value, m.data(), m.size());
    EXPECT_EQ(encode_hex(xdr_PutDataArgs, &pd), canon(c.wire));
    free_rec(xdr_PutDataArgs, &pd);
    PutDataArgs got{};
    ASSERT_TRUE(decode_all(xdr_PutDataArgs, &got, hex(c.wire)));
    EXPECT_EQ(got.h, 0xCCCC0002u);
    EXPECT_EQ(got.c_type, c.type);
    EXPECT_EQ(tohex(got.value, got.value_len), tohex(m.data(), m.size()));
    free_rec(xdr_PutDataArgs, &got);
  }
}

/* ---- Wide strings ---------------------------------------------------------- */

TEST(WideString, CountIsCheckedAgainstTheBound) {
  struct {
    // The bound limits characters, not bytes. The first wire holds 2 characters in 3 bytes, so a
    // bound of 2 accepts it and 1 refuses it.
    uint32_t bound;
    std::string wire;
    bool ok;
  } cases[] = {
      {2, "00000002 00000003 68C3A900", true},
      {1, "00000002 00000003 68C3A900", false},
      {5, "00000000 00000000", true},
  };
  for (auto &c : cases) {
    wchar_t *w = nullptr;
    XdrStream x;
    std::vector<char> b = hex(c.wire);
    xdrmem_create(&x, b.data(), static_cast<uint32_t>(b.size()), XDR_DECODE);
    // Compared with 1, so only exact success counts as ok.
    EXPECT_EQ(xdr_wstring(&x, &w, c.bound) == 1, c.ok) << c.wire;
    if (c.ok) {
      ASSERT_NE(w, nullptr);
      // b.size() > 8 separates the two-character input from the empty one. An empty count still
      // yields a non-null, zero-length string.
      EXPECT_EQ(wcslen(w), b.size() > 8 ? 2u : 0u);
      std::vector<char> out(64);
      xdrmem_create(&x, out.data(), 64, XDR_ENCODE);
      ASSERT_TRUE(xdr_wstring(&x, &w, c.bound));
      // Re-encoding the decoded string must reproduce the input bytes.
      EXPECT_EQ(tohex(out.data(), x.x_ops->x_getpostn(&x)), canon(c.wire));
    }
    xdrmem_create(&x, nullptr, 0, XDR_FREE);
    // Freeing must leave w null, including after a refused decode.
    xdr_wstring(&x, &w, c.bound);
    EXPECT_EQ(w, nullptr);
  }
}

/* ---- Streams that cannot tell how much input is left -------------------- */

struct Pipe {
  // Everything written so far, and how far reads have consumed it.
  std::string bytes;
  size_t pos = 0;
};
// Appends every byte the record stream flushes and reports all of them as written.
int pipe_write(void *h, char *buf, int n) {
  static_cast<Pipe *>(h)->bytes.append(buf, static_cast<size_t>(n));
  return n;
}
// Serves the written bytes in order, at most n per call. Once none remain it returns -1, so a read
// past the written record fails instead of waiting.
int pipe_read(void *h, char *buf, int n) {
  Pipe *p = static_cast<Pipe *>(h);
  size_t left = p->bytes.size() - p->pos;
  if (left == 0) return -1;
  size_t k = left < static_cast<size_t>(n) ? left : static_cast<size_t>(n);
  memcpy(buf, p->bytes.data() + p->pos, k);
  p->pos += k;
  return static_cast<int>(k);
}

TEST(RecordStream, LargeValuesGrowAsBytesArriveAndShortInputFails) {
  // 3 MiB, enough to need several buffer growths.
  const size_t big = 3u << 20; /* several growth steps */
  struct {
    uint32_t claimed; /* byte count announced */
    size_t sent;      /* bytes that follow */
    bool ok;
  } cases[] = {{big, big, true}, {32u << 20, 1000, false}, {(64u << 20) + 1, 0, false}};
  for (auto &c : cases) {
    Pipe pipe;
    XdrStream enc;
    ASSERT_TRUE(xdrrec_create(&enc, 8192, 8192, &pipe, pipe_read, pipe_write));
    // The direction is set after creation, on the created stream.
    enc.x_op = XDR_ENCODE;
    // The fields are written by hand in the order xdr_PutDataArgs reads them: handle, type, a
    // zero, then the claimed byte count. The bytes follow separately, so claim and content can
    // disagree.
    uint32_t h = 0xCCCC0001, zero = 0;
    int32_t type = RST_LONGBINARY;
    std::string value(c.sent, '\0');
    // A non-constant pattern lets memcmp catch bytes placed at the wrong offset.
    for (size_t i = 0; i < value.size(); i++) value[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(xdr_u_int(&enc, &h) && xdr_int(&enc, &type) && xdr_u_int(&enc, &zero) &&
                xdr_u_int(&enc, &c.claimed));
    ASSERT_TRUE(xdr_opaque(&enc, value.data(), static_cast<uint32_t>(value.size())));
    // Ending the record pushes it into the pipe for the decoder to read.
    ASSERT_TRUE(xdrrec_endofrecord(&enc, 1));
    enc.x_ops->x_destroy(&enc);

    XdrStream dec;
    ASSERT_TRUE(xdrrec_create(&dec, 8192, 8192, &pipe, pipe_read, pipe_write));
    dec.x_op = XDR_DECODE;
    ASSERT_TRUE(xdrrec_skiprecord(&dec)); /* positions at the first record */
    PutDataArgs pd{};
    EXPECT_EQ(xdr_PutDataArgs(&dec, &pd) == 1, c.ok) << c.claimed;
    if (c.ok) {
      // Only the case that sent every byte succeeds, and it must hold all of them.
      ASSERT_EQ(pd.value_len, big);
      EXPECT_EQ(memcmp(pd.value, value.data(), big), 0);
    }
    free_rec(xdr_PutDataArgs, &pd);
    // Freeing must clear the value whether or not the decode succeeded.
    EXPECT_EQ(pd.value, nullptr);
    dec.x_ops->x_destroy(&dec);
  }
}

/* One record written by write into a pipe, then a row set decoded from it
 * through a record stream; 1/0 as the decoder answered. */
template <typename W>
int decode_rowset_record(W write, RowSet *rs) {
  // Returns -1 when setting up or writing fails, so a writer failure is never mistaken for the
  // decoder's 0.
  Pipe pipe;
  XdrStream enc;
  if (!xdrrec_create(&enc, 8192, 8192, &pipe, pipe_read, pipe_write)) return -1;
  enc.x_op = XDR_ENCODE;
  // The record is only ended after the writer succeeded.
  bool written = write(&enc) && xdrrec_endofrecord(&enc, 1);
  enc.x_ops->x_destroy(&enc);
  if (!written) return -1;
  XdrStream dec;
  if (!xdrrec_create(&dec, 8192, 8192, &pipe, pipe_read, pipe_write)) return -1;
  dec.x_op = XDR_DECODE;
  // A record that cannot be found also gives -1 rather than a decoder answer.
  int ok = xdrrec_skiprecord(&dec) ? xdr_RowSet(&dec, rs) : -1;
  dec.x_ops->x_destroy(&dec);
  return ok;
}

// Writes a one-column row-set header in the order the decoder reads it: column count, row count,
// type and element length.
bool put_header(XdrStream *x, uint16_t ncols, int32_t nrows, int32_t type, uint32_t len) {
  return xdr_u_short(x, &ncols) && xdr_int(x, &nrows) && xdr_int(x, &type) && xdr_u_int(x, &len);
}

TEST(RecordStream, RowSlotsGrowWithTheRowsAndKeepEveryValue) {
  /* 5000 rows of 100-byte characters cross several growth steps. */
  const int32_t n = 5000;
  RowSet rs{};
  int ok = decode_rowset_record(
      [&](XdrStream *x) {
        if (!put_header(x, 1, n, RST_CHAR, 100)) return false;
        for (int32_t i = 0; i < n; i++) {
          // Every third row is NULL and sends only its indicator. Slot filling is therefore uneven
          // across the growth steps.
          int16_t ind = i % 3 == 2 ? -1 : 0;
          // Each row's letter cycles through a to z, so a row copied into the wrong slot is caught
          // below.
          std::string v(100, static_cast<char>('a' + i % 26));
          if (!xdr_short(x, &ind) || (ind == 0 && !xdr_opaque(x, v.data(), 100))) return false;
        }
        return true;
      },
      &rs);
  ASSERT_EQ(ok, 1);
  ASSERT_EQ(rs.rows_filled, n);
  for (int32_t i = 0; i < n; i++) {
    ASSERT_EQ(rs.cols[0].ind[i], i % 3 == 2 ? -1 : 0) << i;
    if (i % 3 == 2) continue;
    // Rows 0 and 1 hold "a" and "b" repeated; row 2 is NULL and skipped; row 3 holds "d" repeated.
    ASSERT_EQ(std::string(reinterpret_cast<char *>(rs_slot(&rs.cols[0], i)), 100),
              std::string(100, static_cast<char>('a' + i % 26)))
        << i;
  }
  free_rec(xdr_RowSet, &rs);
}

TEST(RecordStream, LongWideValueGrowsAsItsBytesArrive) {
  const uint32_t chars = 40000; /* beyond the first room */
  RowSet rs{};
  int ok = decode_rowset_record(
      [&](XdrStream *x) {
        int16_t ind = 0;
        // Each character is two UTF-8 bytes here, so nbytes is 80000. The character count travels
        // before the byte count.
        uint32_t count = chars, nbytes = chars * 2;
        std::string utf8;
        for (uint32_t i = 0; i < chars; i++) utf8 += "\xc3\xa9";
        // The header's element length is 0; the long value brings its own counts.
        return put_header(x, 1, 1, RST_LONGWCHAR, 0) && xdr_short(x, &ind) && xdr_u_int(x, &count) &&
               xdr_u_int(x, &nbytes) && xdr_opaque(x, utf8.data(), nbytes);
      },
      &rs);
  ASSERT_EQ(ok, 1);
  const LongValue *lv = reinterpret_cast<const LongValue *>(rs_slot(&rs.cols[0], 0));
  // size counts characters, 40000, although 80000 bytes arrived.
  ASSERT_EQ(lv->size, chars);
  const wchar_t *w = static_cast<const wchar_t *>(lv->buf);
  EXPECT_EQ(w[0], L'\u00e9');
  EXPECT_EQ(w[chars - 1], L'\u00e9');
  // A zero character follows the last decoded one.
  EXPECT_EQ(w[chars], L'\0');
  free_rec(xdr_RowSet, &rs);
}

TEST(RecordStream, SlotsRunAtMostFourMiBPlus4096PerByteAheadOfTheData) {
  /* NULL rows of 1 MiB slots: each brings 4 bytes and asks for 1 MiB. */
  struct {
    int32_t rows;
    int ok;
  } cases[] = {{3, 1}, {10, 0}};
  // Each NULL row brings 4 wire bytes but asks for a 1 MiB slot. Three rows need 3 MiB and are
  // accepted. Ten rows need 10 MiB after fewer than 60 bytes of input and are refused.
  for (auto &c : cases) {
    RowSet rs{};
    int ok = decode_rowset_record(
        [&](XdrStream *x) {
          if (!put_header(x, 1, c.rows, RST_CHAR, 1u << 20)) return false;
          for (int32_t i = 0; i < c.rows; i++) {
            int16_t ind = -1;
            if (!xdr_short(x, &ind)) return false;
          }
          return true;
        },
        &rs);
    EXPECT_EQ(ok, c.ok) << c.rows;
    // Freed after both outcomes, releasing any slots grown before a refusal.
    free_rec(xdr_RowSet, &rs);
  }
}

}  // namespace
