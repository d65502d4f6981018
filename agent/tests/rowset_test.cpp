/* Row sets: element lengths per type, allocation, long and wide values,
 * row and column operations with their layout checks, maximum-length
 * cutting, status row sets, column descriptors, column-attribute lists and
 * the small copy helpers. Expected values are written from the record
 * layouts, not computed by the code under test. */
#include "agent/rowset.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/resident.h"

/* Impossible sizes must come back as failures, also under the address
 * sanitizer, whose allocator otherwise aborts on them. */
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// One column's type code and declared element length, as `make` receives them. The tests write
// these straight into the row set's column buffers rather than deriving them from descriptors.
struct Col {
  uint32_t type;
  uint32_t elem_len;
};

/* A row set with the given columns and slots for `alloc` rows. */
RowSet make(std::vector<Col> cols, int32_t alloc) {
  // The row set starts zeroed. `rs_init` reserves one column buffer per entry. Each buffer is then
  // described by hand and counted in use before any rows are allocated. The slots `rs_alloc_rows`
  // creates are the ones the setters below write into. Failures are only recorded with EXPECT, so
  // a caller may get back a partial row set.
  RowSet rs{};
  EXPECT_EQ(rs_init(&rs, static_cast<uint16_t>(cols.size())), 0);
  for (size_t c = 0; c < cols.size(); c++) {
    rs.cols[c].type = cols[c].type;
    rs.cols[c].elem_len = cols[c].elem_len;
  }
  rs.cols_used = static_cast<uint16_t>(cols.size());
  EXPECT_EQ(rs_alloc_rows(&rs, alloc), 0);
  return rs;
}

// Copies the four bytes with `memcpy`, so slots that are not aligned for an `int32_t` are still
// fine. Indicator 0 marks the value present; the tests use -1 for NULL.
void set_i32(RowSet *rs, uint16_t c, int32_t r, int32_t v) {
  memcpy(rs_slot(&rs->cols[c], r), &v, 4);
  rs->cols[c].ind[r] = 0;
}
int32_t get_i32(const RowSet *rs, uint16_t c, int32_t r) {
  int32_t v;
  memcpy(&v, rs_slot(&rs->cols[c], r), 4);
  return v;
}
// Copies n bytes into the row's slot and marks it present. The caller keeps n within the column's
// element length; nothing here checks it.
void set_raw(RowSet *rs, uint16_t c, int32_t r, const void *bytes, size_t n) {
  memcpy(rs_slot(&rs->cols[c], r), bytes, n);
  rs->cols[c].ind[r] = 0;
}
/* A long value owning a malloc'd copy of n payload bytes (+ zeroed room). */
void set_long(RowSet *rs, uint16_t c, int32_t r, const void *bytes, size_t n, uint32_t size) {
  // A long column's slot holds the `LongValue` record itself; the payload lives in the separately
  // allocated `buf`.
  auto *lv = reinterpret_cast<LongValue *>(rs_slot(&rs->cols[c], r));
  free(lv->buf);
  lv->buf = calloc(n + 4, 1);
  memcpy(lv->buf, bytes, n);
  lv->size = size;
  rs->cols[c].ind[r] = 0;
}
// Gives direct access to a long value's record, so tests can compare buffer pointers across copies
// and moves.
LongValue *long_at(const RowSet *rs, uint16_t c, int32_t r) {
  return reinterpret_cast<LongValue *>(rs_slot(&rs->cols[c], r));
}
// `room` is both the capacity passed in and the length read back. The string is shrunk to the
// returned length, so a value cut at `room` bytes shows as a shorter string. The 0xEE fill would
// surface any byte reported as copied but never written.
std::string value(const RowSet *rs, int32_t r, uint16_t c, uint32_t room = 256) {
  std::string buf(room, '\xEE');
  uint32_t len = room;
  EXPECT_EQ(rs_get_value(rs, r, c, buf.data(), &len), 0);
  buf.resize(len);
  return buf;
}
// Sets the filled-row count directly. The values must already be in the slots; rows left unset
// keep their -1 indicator from allocation.
void rows_filled(RowSet *rs, int32_t n) { rs->rows_filled = n; }

/* ---- element lengths ---------------------------------------------------- */

TEST(RowSetTypeSize, EveryTypeCodeGivesItsElementLength) {
  // Each case is a type code, a declared length n and the expected element length. Most use n =
  // 10. The later rows probe small, zero and one-byte lengths for selected codes, and code 99 with
  // n 7 gives 7. Both the plain and the checked function must give the same answer for every case.
  struct Case {
    uint32_t type, n, want;
  } cases[] = {
      {0, 10, 1},   {1, 10, 10},  {2, 10, 1},   {3, 10, 1},   {4, 10, 2},   {5, 10, 4},
      {6, 10, 1},   {7, 10, 2},   {8, 10, 4},   {9, 10, 4},   {10, 10, 8},  {11, 10, 6},
      {12, 10, 6},  {13, 10, 16}, {14, 10, 10}, {15, 10, 16}, {16, 10, 16}, {17, 10, 11},
      {18, 10, 11}, {19, 10, 12}, {20, 10, 16}, {21, 10, 11}, {22, 10, 12}, {23, 10, 16},
      {24, 10, 40}, {25, 10, 44}, {26, 10, 16}, {27, 10, 44}, {28, 10, 10}, {99, 7, 7},
      {19, 5, 8},   {20, 5, 12},  {22, 4, 6},   {23, 4, 8},   {19, 0, 2},   {20, 0, 4},
      {17, 0, 1},   {24, 0, 0},   {25, 0, 4},   {27, 1, 8},   {20, 1, 8},   {1, 0, 0},
  };
  for (const Case &c : cases) {
    // The streamed type and length name the failing case in the test output.
    EXPECT_EQ(rs_type_size(c.type, c.n), c.want) << "type " << c.type << " n " << c.n;
    uint32_t out = 0;
    EXPECT_TRUE(rs_type_size_checked(c.type, c.n, &out));
    EXPECT_EQ(out, c.want);
  }
}

// These declared lengths push the element length past 32 bits for their type, so the checked form
// must answer false. Type 24 is probed on both sides of its edge: 0x3FFFFFFF still fits,
// 0x40000000 does not. Types 1 and 13 fit even at the largest n.
TEST(RowSetTypeSize, LengthsBeyondThirtyTwoBitsAreReported) {
  struct Case {
    uint32_t type, n;
    bool fits;
  } cases[] = {
      {17, 0xFFFFFFFFu, false}, {20, 0xFFFFFFFCu, false}, {24, 0x40000000u, false},
      {25, 0x3FFFFFFFu, false}, {24, 0x3FFFFFFFu, true},  {1, 0xFFFFFFFFu, true},
      {13, 0xFFFFFFFFu, true},
  };
  for (const Case &c : cases) {
    // Left uninitialised on purpose: only the returned flag is compared here, not the length.
    uint32_t out;
    EXPECT_EQ(rs_type_size_checked(c.type, c.n, &out), c.fits) << c.type << " " << c.n;
  }
}

/* ---- allocation ----------------------------------------------------------- */

TEST(RowSetAlloc, DescriptorsOfEveryTypeGiveNullZeroedSlots) {
  /* One descriptor per type code with declared length 10. */
  const uint32_t want_len[28] = {1,  10, 1,  1,  2,  4,  1,  2,  4,  4,  8,  6,  6,  16,
                                 10, 16, 16, 11, 11, 12, 16, 11, 12, 16, 40, 44, 16, 44};
  // One descriptor per type code 0 to 27, all declared 10 long. The expected lengths are therefore
  // exactly the n = 10 rows of the type-size table.
  ColumnDescriptor *d = coldescs_alloc(28);
  ASSERT_NE(d, nullptr);
  for (int t = 0; t < 28; t++) {
    d[t].wire_type = t;
    d[t].buffer_len = 10;
  }
  RowSet rs{};
  // Three rows are allocated and none filled. Column capacity and columns in use both equal the
  // descriptor count.
  ASSERT_EQ(rs_from_coldescs(d, 28, 3, &rs), 0);
  EXPECT_EQ(rs.col_capacity, 28);
  EXPECT_EQ(rs.cols_used, 28);
  EXPECT_EQ(rs.rows_alloc, 3);
  EXPECT_EQ(rs.rows_filled, 0);
  for (uint16_t c = 0; c < 28; c++) {
    uint32_t type, len;
    ASSERT_EQ(rs_col_info(&rs, c, &type, &len), 0);
    EXPECT_EQ(type, c);
    EXPECT_EQ(len, want_len[c]) << "type " << c;
    // Every allocated slot starts NULL, not just the filled ones; here no row is filled at all.
    for (int r = 0; r < 3; r++) EXPECT_EQ(rs.cols[c].ind[r], -1);
    /* rows x element length + 1 zero bytes */
    for (size_t b = 0; b < 3 * size_t{want_len[c]} + 1; b++) ASSERT_EQ(rs.cols[c].data[b], 0);
  }
  // Column 28 is one past the last. Null out-pointers are passed, and the failing call must leave
  // them untouched.
  EXPECT_EQ(rs_col_info(&rs, 28, nullptr, nullptr), STATUS_GENERAL_ERROR);
  // Freeing resets the record to empty: no column array, no capacity, no rows allocated.
  rs_free(&rs);
  EXPECT_EQ(rs.cols, nullptr);
  EXPECT_EQ(rs.col_capacity, 0);
  EXPECT_EQ(rs.rows_alloc, 0);
  // Descriptors are released separately from the row set built from them, with the same count they
  // were allocated with.
  coldescs_free(d, 28);
}

TEST(RowSetAlloc, ImpossibleSizesAndCountsFailCleanly) {
  // An element length of 0xFFFFFFFF times 0x7FFFFFFF rows cannot be allocated. The call must
  // report it and leave `data` null instead of aborting; the sanitizer option at the top makes the
  // allocator return null here.
  ColumnBuffer col{RST_CHAR, 0xFFFFFFFFu, nullptr, nullptr};
  EXPECT_EQ(rs_col_alloc(&col, 0x7FFFFFFF), STATUS_NO_MEMORY);
  EXPECT_EQ(col.data, nullptr);
  // A negative row count is a usage error, not a memory error. A zero count succeeds and allocates
  // neither slots nor indicators.
  EXPECT_EQ(rs_col_alloc(&col, -1), STATUS_GENERAL_ERROR);
  EXPECT_EQ(rs_col_alloc(&col, 0), 0);
  EXPECT_EQ(col.data, nullptr) << "n = 0 leaves the slots absent";
  EXPECT_EQ(col.ind, nullptr);

  ColumnDescriptor d{};
  d.wire_type = RST_WCHAR;
  // `rs_from_coldescs` must refuse with a memory error and leave `cols` null rather than a
  // half-built column array.
  d.buffer_len = 0x40000000u; /* 4n does not fit 32 bits */
  RowSet rs{};
  EXPECT_EQ(rs_from_coldescs(&d, 1, 2, &rs), STATUS_NO_MEMORY);
  EXPECT_EQ(rs.cols, nullptr);
  d.buffer_len = 10;
  // A negative row count is refused even with a sensible descriptor.
  EXPECT_EQ(rs_from_coldescs(&d, 1, -1, &rs), STATUS_GENERAL_ERROR);

  // Made with no rows, so the impossible request comes from `rs_alloc_rows` alone. A refused
  // request must keep `rows_alloc` at 0.
  RowSet big = make({{RST_BINARY, 0xFFFFFFFFu}}, 0);
  EXPECT_EQ(rs_alloc_rows(&big, 0x7FFFFFFF), STATUS_NO_MEMORY);
  EXPECT_EQ(big.rows_alloc, 0);
  rs_free(&big);
}

// Each value below owns a buffer from `set_long`'s `calloc`, even the zero-length one. Freeing the
// row set must release all three, whatever their indicator, size or row.
TEST(RowSetAlloc, LongValuesAreReleasedWheneverTheyHoldABuffer) {
  /* Run under the leak checker: a size-0 value with a buffer, a NULL
   * indicator over a buffer and a value beyond the rows filled are all
   * released with the row set. */
  RowSet rs = make({{RST_LONGCHAR, 16}, {RST_LONGBINARY, 16}, {RST_LONGWCHAR, 16}}, 3);
  set_long(&rs, 0, 0, "", 0, 0);
  set_long(&rs, 1, 0, "\x01\x02", 2, 2);
  rs.cols[1].ind[0] = -1;
  const wchar_t w[] = L"xy";
  set_long(&rs, 2, 2, w, 8, 2);
  rows_filled(&rs, 1);
  rs_free(&rs);
  EXPECT_EQ(rs.cols, nullptr);
}

/* ---- values ---------------------------------------------------------------- */

TEST(RowSetGetValue, EachTypeGivesItsValueBytes) {
  // Each column has its own layout, and the written bytes include trailing data the value must
  // stop before. A string ends at its NUL. Counted values read a 1-, 2- or 4-byte count first.
  // Wide texts use four-byte characters. Long values use `size`. Fixed columns give their whole
  // slot, trailing spaces included.
  RowSet rs = make({{RST_STRING, 11},
                    {RST_VARCHAR8, 11},
                    {RST_VARCHAR16, 12},
                    {RST_VARCHAR32, 16},
                    {RST_VARBIN8, 11},
                    {RST_WSTRING, 16},
                    {RST_WVARCHAR32, 16},
                    {RST_LONGCHAR, 16},
                    {RST_LONGBINARY, 16},
                    {RST_LONGWCHAR, 16},
                    {RST_LONG, 4},
                    {RST_CHAR, 4}},
                   2);
  set_raw(&rs, 0, 0, "abc\0zz", 6);
  set_raw(&rs, 1, 0, "\x03xyzq", 5);
  // The two-byte count 2 is little-endian, so only "hi" is taken and the trailing X is left out.
  set_raw(&rs, 2, 0, "\x02\x00hiX", 5);
  set_raw(&rs, 3, 0, "\x04\x00\x00\x00wxyzQ", 9);
  // The single count byte 2 selects the following two bytes, 0x00 and 0xFF. A zero byte inside a
  // binary value does not end it.
  set_raw(&rs, 4, 0, "\x02\x00\xff", 3);
  const wchar_t ws[] = {L'a', L'b', 0, L'c'};
  set_raw(&rs, 5, 0, ws, 16);
  const uint32_t wv[] = {2, L'p', L'q', L'r'};
  set_raw(&rs, 6, 0, wv, 16);
  set_long(&rs, 7, 0, "hello", 5, 5);
  set_long(&rs, 8, 0, "\x00\x01\x02", 3, 3);
  const wchar_t lw[] = {L'u', L'v', L'w'};
  set_long(&rs, 9, 0, lw, 12, 3);
  set_i32(&rs, 10, 0, 0x01020304);
  set_raw(&rs, 11, 0, "ab  ", 4);
  rows_filled(&rs, 2); /* row 1 stays NULL */

  // Builds the expected bytes of a wide value. This relies on `wchar_t` being four bytes, as the
  // wide layouts here assume.
  auto wide = [](std::initializer_list<wchar_t> chars) {
    return std::string(reinterpret_cast<const char *>(std::data(chars)), chars.size() * 4);
  };
  int32_t le = 0x01020304;
  struct Case {
    uint16_t col;
    std::string want;
  } cases[] = {
      {0, "abc"},
      {1, "xyz"},
      {2, "hi"},
      {3, "wxyz"},
      {4, std::string("\x00\xff", 2)},
      {5, wide({L'a', L'b'})},
      {6, wide({L'p', L'q'})},
      {7, "hello"},
      {8, std::string("\x00\x01\x02", 3)},
      {9, wide({L'u', L'v', L'w'})},
      {10, std::string(reinterpret_cast<const char *>(&le), 4)},
      {11, "ab  "},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(value(&rs, 0, c.col), c.want) << "column " << c.col;
    // Reading with room 2 gives the first two bytes of every value. For wide columns that is half
    // a character, so the cut is by bytes, not characters.
    EXPECT_EQ(value(&rs, 0, c.col, 2), c.want.substr(0, 2)) << "cut, column " << c.col;
    // Row 1 was never set, so it is NULL. Reading it succeeds and gives zero bytes.
    EXPECT_EQ(value(&rs, 1, c.col), "") << "NULL, column " << c.col;
  }
  char b[4];
  uint32_t len = 0;
  // An in/out length of 0 is accepted; the buffer is not written and the length stays 0.
  EXPECT_EQ(rs_get_value(&rs, 0, 0, b, &len), 0);
  EXPECT_EQ(len, 0u) << "an in/out length of 0 copies nothing";
  len = 4;
  // Row 2 is allocated but not filled, so it counts as out of range.
  EXPECT_EQ(rs_get_value(&rs, 2, 0, b, &len), STATUS_GENERAL_ERROR) << "row beyond rows filled";
  EXPECT_EQ(rs_get_value(&rs, 0, 12, b, &len), STATUS_GENERAL_ERROR) << "column not in use";
  EXPECT_EQ(rs_get_value(nullptr, 0, 0, b, &len), STATUS_GENERAL_ERROR);
  rs_free(&rs);
}

// The counts written here claim far more than the slot holds. VARCHAR8 slot of 4 with count 255
// gives the 3 following bytes. VARCHAR32 slot of 8 gives 4. The wide slot of 12 with count 1000
// gives two characters, 8 bytes. The read is capped at the slot's end.
TEST(RowSetGetValue, DamagedCountsNeverReadPastTheSlot) {
  RowSet rs = make({{RST_VARCHAR8, 4}, {RST_VARCHAR32, 8}, {RST_WVARCHAR32, 12}}, 1);
  set_raw(&rs, 0, 0, "\xff" "abc", 4);
  set_raw(&rs, 1, 0, "\xff\xff\xff\x7f" "wxyz", 8);
  const uint32_t wv[] = {1000, L'a', L'b'};
  set_raw(&rs, 2, 0, wv, 12);
  rows_filled(&rs, 1);
  EXPECT_EQ(value(&rs, 0, 0), "abc");
  EXPECT_EQ(value(&rs, 0, 1), "wxyz");
  EXPECT_EQ(value(&rs, 0, 2).size(), 8u);
  rs_free(&rs);
}

/* ---- rows -------------------------------------------------------------------- */

TEST(RowSetInsertRow, InsertsANullRowAndShiftsTheRest) {
  // Three rows are filled in four allocated. Positions 0 to 3 are valid, with 3 appending after
  // the last filled row. Position 4 and -1 are refused and leave the three rows as they were.
  struct Case {
    int32_t pos;
    int status;
    std::vector<int32_t> want; /* -1 for NULL */
  } cases[] = {
      {0, 0, {-1, 10, 20, 30}},
      {1, 0, {10, -1, 20, 30}},
      {3, 0, {10, 20, 30, -1}},
      {4, STATUS_GENERAL_ERROR, {10, 20, 30}},
      {-1, STATUS_GENERAL_ERROR, {10, 20, 30}},
  };
  for (const Case &c : cases) {
    // The long column gives every shifted row a buffer, so the check also shows long values travel
    // with their rows.
    RowSet rs = make({{RST_LONG, 4}, {RST_LONGCHAR, 16}}, 4);
    for (int r = 0; r < 3; r++) {
      set_i32(&rs, 0, r, 10 * (r + 1));
      std::string s = std::to_string(10 * (r + 1));
      set_long(&rs, 1, r, s.data(), s.size(), static_cast<uint32_t>(s.size()));
    }
    rows_filled(&rs, 3);
    EXPECT_EQ(rs_insert_row(&rs, c.pos), c.status) << c.pos;
    ASSERT_EQ(rs.rows_filled, static_cast<int32_t>(c.want.size()));
    for (size_t r = 0; r < c.want.size(); r++) {
      int32_t row = static_cast<int32_t>(r);
      if (c.want[r] == -1) {
        EXPECT_EQ(rs.cols[0].ind[r], -1);
        // The inserted row is NULL with a zeroed slot and no long buffer; nothing is left over
        // from the row that was shifted down.
        EXPECT_EQ(get_i32(&rs, 0, row), 0) << "inserted slot is zeroed";
        EXPECT_EQ(long_at(&rs, 1, row)->buf, nullptr);
      } else {
        EXPECT_EQ(get_i32(&rs, 0, row), c.want[r]);
        EXPECT_EQ(value(&rs, row, 1), std::to_string(c.want[r]));
      }
    }
    // After a successful insert all four rows are filled, so another insert must fail. After a
    // refused one there is still room, so inserting at 0 works.
    EXPECT_EQ(rs_insert_row(&rs, 0), c.status == 0 ? STATUS_GENERAL_ERROR : 0) << "full row set";
    rs_free(&rs);
  }
  // Initialised for two columns but with none in use and no rows. Inserting a row here is refused.
  RowSet none{};
  ASSERT_EQ(rs_init(&none, 2), 0);
  EXPECT_EQ(rs_insert_row(&none, 0), STATUS_GENERAL_ERROR) << "no columns";
  rs_free(&none);
  EXPECT_EQ(rs_insert_row(nullptr, 0), STATUS_GENERAL_ERROR);
}

TEST(RowSetRowsEqual, ComparesValuesAndNullness) {
  // Every row gets the same four values first; single rows are then changed so each case differs
  // in exactly one column.
  RowSet a = make({{RST_LONG, 4}, {RST_LONGCHAR, 16}, {RST_LONGWCHAR, 16}, {RST_CHAR, 3}}, 6);
  const wchar_t w1[] = {L'a', L'b'}, w2[] = {L'a', L'c'};
  /* row 0 and row 1 identical; row 2 differs in the long text; row 3 in the
   * long wide text; row 4 has a NULL long text; row 5 an empty long text */
  for (int r = 0; r < 6; r++) {
    set_i32(&a, 0, r, 7);
    set_long(&a, 1, r, "text", 4, 4);
    set_long(&a, 2, r, w1, 8, 2);
    set_raw(&a, 3, r, "xyz", 3);
  }
  set_long(&a, 1, 2, "texT", 4, 4);
  set_long(&a, 2, 3, w2, 8, 2);
  a.cols[1].ind[4] = -1;
  set_long(&a, 1, 5, "", 0, 0);
  rows_filled(&a, 6);
  struct Case {
    int32_t i, j;
    // `equal` starts at -7 so a failing call can be seen to leave it unwritten. Rows 4 and 5
    // differ only in NULL against an empty long value, and they must compare unequal. Row 6 is
    // past the six filled rows.
    int status, equal;
  } cases[] = {
      {0, 1, 0, 1}, {0, 2, 0, 0}, {0, 3, 0, 0}, {0, 4, 0, 0}, {4, 5, 0, 0},
      {4, 4, 0, 1}, {0, 6, STATUS_GENERAL_ERROR, -7}, {-1, 0, STATUS_GENERAL_ERROR, -7},
  };
  for (const Case &c : cases) {
    int eq = -7;
    EXPECT_EQ(rs_rows_equal(&a, c.i, &a, c.j, &eq), c.status) << c.i << "," << c.j;
    EXPECT_EQ(eq, c.equal) << c.i << "," << c.j;
  }
  rs_free(&a);
}

TEST(RowSetRowsEqual, NullIsNotEqualToAValueOfZeroBytes) {
  RowSet a = make({{RST_CHAR, 4}, {RST_LONGBINARY, 16}}, 2);
  RowSet b = make({{RST_CHAR, 4}, {RST_LONGBINARY, 16}}, 2);
  rows_filled(&a, 2);
  rows_filled(&b, 2);
  /* row 0 of a: NULL everywhere; row 0 of b: zero bytes and an empty value */
  b.cols[0].ind[0] = 0;
  set_long(&b, 1, 0, "", 0, 0);
  int eq = -1;
  ASSERT_EQ(rs_rows_equal(&a, 0, &b, 0, &eq), 0);
  EXPECT_EQ(eq, 0);
  /* two NULLs are equal whatever their slots hold */
  set_raw(&b, 0, 1, "junk", 4);
  b.cols[0].ind[1] = -1;
  ASSERT_EQ(rs_rows_equal(&a, 1, &b, 1, &eq), 0);
  EXPECT_EQ(eq, 1);
  rs_free(&a);
  rs_free(&b);
}

TEST(RowSetRowsEqual, MismatchingLayoutsAnswer15) {
  // Each case differs from the base in one respect: one column fewer, a different element length,
  // a different type, or row 0 not filled. The layout check must fail in both argument orders.
  RowSet base = make({{RST_LONG, 4}, {RST_CHAR, 3}}, 1);
  rows_filled(&base, 1);
  struct Case {
    std::vector<Col> cols;
    int32_t filled;
  } cases[] = {
      {{{RST_LONG, 4}}, 1},
      {{{RST_LONG, 4}, {RST_CHAR, 4}}, 1},
      {{{RST_ULONG, 4}, {RST_CHAR, 3}}, 1},
      {{{RST_LONG, 4}, {RST_CHAR, 3}}, 0},
  };
  for (const Case &c : cases) {
    RowSet other = make(c.cols, 1);
    rows_filled(&other, c.filled);
    int eq = -3;
    EXPECT_EQ(rs_rows_equal(&base, 0, &other, 0, &eq), STATUS_GENERAL_ERROR);
    EXPECT_EQ(rs_rows_equal(&other, 0, &base, 0, &eq), STATUS_GENERAL_ERROR);
    rs_free(&other);
  }
  rs_free(&base);
}

// `rs_put_row` takes destination row r, source row s and a move flag. A row inside the three
// filled ones is overwritten. Any row from 3 to 9 appends at row 3, so 7 and 9 still land at row 3
// and filled becomes 4. Row 10 and beyond, or -1, is refused.
TEST(RowSetPutRow, WritesOrAppendsOnlyWithinTheRowsAllocated) {
  /* 3 rows filled, 10 allocated */
  struct Case {
    int32_t r;
    int status;
    int32_t written_row, filled;
  } cases[] = {
      {1, 0, 1, 3}, {2, 0, 2, 3}, {3, 0, 3, 4}, {7, 0, 3, 4}, {9, 0, 3, 4},
      {10, STATUS_GENERAL_ERROR, -1, 3}, {12, STATUS_GENERAL_ERROR, -1, 3}, {-1, STATUS_GENERAL_ERROR, -1, 3},
  };
  for (const Case &c : cases) {
    RowSet dst = make({{RST_LONG, 4}}, 10);
    for (int r = 0; r < 3; r++) set_i32(&dst, 0, r, r + 1);
    rows_filled(&dst, 3);
    RowSet src = make({{RST_LONG, 4}}, 1);
    set_i32(&src, 0, 0, 99);
    rows_filled(&src, 1);
    // The one source row always holds 99, so the loop below can find where it landed.
    EXPECT_EQ(rs_put_row(&dst, &src, c.r, 0, 0), c.status) << c.r;
    EXPECT_EQ(dst.rows_filled, c.filled) << c.r;
    // Rows other than the written one must keep their original r + 1, so an append never
    // overwrites.
    for (int32_t r = 0; r < dst.rows_filled; r++)
      EXPECT_EQ(get_i32(&dst, 0, r), r == c.written_row ? 99 : r + 1) << c.r << " row " << r;
    rs_free(&dst);
    rs_free(&src);
  }
}

TEST(RowSetPutRow, LongValuesAreCopiedOrMoved) {
  // The same steps run once copying (move 0) and once moving (move 1). The destination's old "old"
  // buffer must be released either way; the leak checker covers that.
  for (int move = 0; move <= 1; move++) {
    RowSet dst = make({{RST_LONGCHAR, 16}, {RST_LONGWCHAR, 16}}, 2);
    set_long(&dst, 0, 0, "old", 3, 3);
    rows_filled(&dst, 1);
    RowSet src = make({{RST_LONGCHAR, 16}, {RST_LONGWCHAR, 16}}, 1);
    set_long(&src, 0, 0, "new!", 4, 4);
    const wchar_t w[] = {L'w', L'z'};
    set_long(&src, 1, 0, w, 8, 2);
    rows_filled(&src, 1);
    // The source pointer is saved so the destination's buffer can be compared against it.
    void *src_buf = long_at(&src, 0, 0)->buf;
    ASSERT_EQ(rs_put_row(&dst, &src, 0, 0, move), 0);
    EXPECT_EQ(value(&dst, 0, 0), "new!");
    EXPECT_EQ(value(&dst, 0, 1), std::string(reinterpret_cast<const char *>(w), 8));
    if (move) {
      EXPECT_EQ(long_at(&dst, 0, 0)->buf, src_buf) << "the buffer passes over";
      EXPECT_EQ(long_at(&src, 0, 0)->buf, nullptr);
      EXPECT_EQ(long_at(&src, 1, 0)->buf, nullptr);
    } else {
      EXPECT_NE(long_at(&dst, 0, 0)->buf, src_buf) << "a copy of its own";
      EXPECT_EQ(value(&src, 0, 0), "new!");
      // A copied long text holds the four characters plus a zero byte, so its buffer can be read
      // as a C string.
      EXPECT_EQ(static_cast<const char *>(long_at(&dst, 0, 0)->buf)[4], '\0')
          << "long characters stay terminated";
    }
    /* NULL source value over a destination value: the old buffer goes. */
    src.cols[0].ind[0] = -1;
    long_at(&src, 0, 0)->size = 0;
    if (!move) {
      free(long_at(&src, 0, 0)->buf);
      long_at(&src, 0, 0)->buf = nullptr;
    }
    ASSERT_EQ(rs_put_row(&dst, &src, 0, 0, move), 0);
    EXPECT_EQ(dst.cols[0].ind[0], -1);
    EXPECT_EQ(long_at(&dst, 0, 0)->buf, nullptr);
    rs_free(&dst);
    rs_free(&src);
  }
}

// Each source differs from the destination in column count, element length or type. The last two
// use a row that does not exist: nothing filled, or source row 1 of one filled.
TEST(RowSetPutRow, MismatchingColumnsAnswer15AndChangeNothing) {
  RowSet dst = make({{RST_LONG, 4}, {RST_CHAR, 3}}, 4);
  set_i32(&dst, 0, 0, 1);
  rows_filled(&dst, 1);
  struct Case {
    std::vector<Col> cols;
    int32_t filled, s;
  } cases[] = {
      {{{RST_LONG, 4}}, 1, 0},
      {{{RST_LONG, 4}, {RST_CHAR, 5}}, 1, 0},
      {{{RST_LONG, 4}, {RST_BINARY, 3}}, 1, 0},
      {{{RST_LONG, 4}, {RST_CHAR, 3}}, 0, 0},
      {{{RST_LONG, 4}, {RST_CHAR, 3}}, 1, 1},
  };
  for (const Case &c : cases) {
    RowSet src = make(c.cols, 2);
    set_i32(&src, 0, 0, 77);
    rows_filled(&src, c.filled);
    // Both an overwrite of row 0 and an append at row 1 must be refused. Row 0 keeps 1 and filled
    // stays 1, so the check runs before anything is written.
    EXPECT_EQ(rs_put_row(&dst, &src, 0, c.s, 0), STATUS_GENERAL_ERROR);
    EXPECT_EQ(rs_put_row(&dst, &src, 1, c.s, 0), STATUS_GENERAL_ERROR);
    EXPECT_EQ(get_i32(&dst, 0, 0), 1);
    EXPECT_EQ(dst.rows_filled, 1);
    rs_free(&src);
  }
  rs_free(&dst);
}

TEST(RowSetDup, CopiesFilledRowsWithOwnLongBuffers) {
  RowSet src = make({{RST_LONG, 4}, {RST_LONGCHAR, 16}, {RST_LONGWCHAR, 16}}, 5);
  // The capacity is set explicitly so the copy can be seen to take it from the source.
  src.col_capacity = 3;
  set_i32(&src, 0, 0, 5);
  set_long(&src, 1, 0, "abc", 3, 3);
  const wchar_t w[] = {L'x', L'y', L'z'};
  set_long(&src, 2, 1, w, 12, 3);
  set_i32(&src, 0, 1, 6);
  rows_filled(&src, 2);
  RowSet *copy = nullptr;
  ASSERT_EQ(rs_dup(&copy, &src), 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->col_capacity, 3);
  EXPECT_EQ(copy->cols_used, 3);
  EXPECT_EQ(copy->rows_filled, 2);
  // The copy allocates slots for only the 2 filled rows, not the 5 the source allocated.
  EXPECT_EQ(copy->rows_alloc, 2) << "slots for exactly the filled rows";
  EXPECT_EQ(get_i32(copy, 0, 0), 5);
  EXPECT_EQ(get_i32(copy, 0, 1), 6);
  EXPECT_EQ(value(copy, 0, 1), "abc");
  // Row 1 of the long text column was never set, so it is NULL in both row sets.
  EXPECT_EQ(copy->cols[1].ind[1], -1);
  EXPECT_EQ(value(copy, 1, 2), std::string(reinterpret_cast<const char *>(w), 12));
  EXPECT_NE(long_at(copy, 1, 0)->buf, long_at(&src, 1, 0)->buf);
  EXPECT_NE(long_at(copy, 2, 1)->buf, long_at(&src, 2, 1)->buf);
  int eq = 0;
  ASSERT_EQ(rs_rows_equal(copy, 1, &src, 1, &eq), 0);
  EXPECT_EQ(eq, 1);
  rs_destroy(&copy);
  EXPECT_EQ(copy, nullptr);

  // With no filled rows the copy keeps the capacity but has no columns in use and no rows.
  rows_filled(&src, 0);
  ASSERT_EQ(rs_dup(&copy, &src), 0);
  EXPECT_EQ(copy->col_capacity, 3);
  EXPECT_EQ(copy->cols_used, 0) << "no filled rows: no columns in use";
  EXPECT_EQ(copy->rows_alloc, 0);
  rs_destroy(&copy);
  rs_free(&src);
}

TEST(RowSetAppendRows, AppendsAndMovesLongBuffers) {
  // The destination has 1 row filled of 5; two source rows are appended after it.
  RowSet dst = make({{RST_LONG, 4}, {RST_LONGBINARY, 16}}, 5);
  set_i32(&dst, 0, 0, 1);
  set_long(&dst, 1, 0, "A", 1, 1);
  rows_filled(&dst, 1);
  RowSet src = make({{RST_LONG, 4}, {RST_LONGBINARY, 16}}, 2);
  set_i32(&src, 0, 0, 2);
  set_long(&src, 1, 0, "BB", 2, 2);
  set_i32(&src, 0, 1, 3);
  rows_filled(&src, 2);
  void *moved = long_at(&src, 1, 0)->buf;
  ASSERT_EQ(rs_append_rows(&dst, &src), 0);
  EXPECT_EQ(dst.rows_filled, 3);
  // After the append the destination holds slots for exactly its 3 filled rows; the unused
  // allocated rows are not kept.
  EXPECT_EQ(dst.rows_alloc, 3);
  const int32_t want[] = {1, 2, 3};
  for (int r = 0; r < 3; r++) EXPECT_EQ(get_i32(&dst, 0, r), want[r]);
  EXPECT_EQ(value(&dst, 0, 1), "A");
  EXPECT_EQ(value(&dst, 1, 1), "BB");
  // Source row 1 never set its long value, so the appended row 2 is NULL.
  EXPECT_EQ(dst.cols[1].ind[2], -1);
  // Long buffers are moved, not copied: the pointer now sits in the destination and is cleared in
  // the source.
  EXPECT_EQ(long_at(&dst, 1, 1)->buf, moved);
  EXPECT_EQ(long_at(&src, 1, 0)->buf, nullptr) << "cleared in the source";

  RowSet empty = make({{RST_LONG, 4}, {RST_LONGBINARY, 16}}, 1);
  EXPECT_EQ(rs_append_rows(&dst, &empty), 0) << "a source without rows adds nothing";
  EXPECT_EQ(dst.rows_filled, 3);
  RowSet other = make({{RST_LONG, 4}, {RST_LONGCHAR, 16}}, 1);
  rows_filled(&other, 1);
  // The second column's type differs (LONGBINARY against LONGCHAR), so the append is refused and
  // nothing changes.
  EXPECT_EQ(rs_append_rows(&dst, &other), STATUS_GENERAL_ERROR);
  EXPECT_EQ(dst.rows_filled, 3);
  rs_free(&dst);
  rs_free(&src);
  rs_free(&empty);
  rs_free(&other);
}

TEST(RowSetAppendRows, FailedAllocationKeepsTheDestination) {
  RowSet dst = make({{RST_LONG, 4}, {RST_LONG, 4}}, 1);
  set_i32(&dst, 0, 0, 41);
  rows_filled(&dst, 1);
  RowSet src = make({{RST_LONG, 4}, {RST_LONG, 4}}, 1);
  set_i32(&src, 0, 0, 42);
  rows_filled(&src, 1);
  // `rs_test_fail_alloc_after(n)` lets n allocations through and fails the next; -1 turns it off,
  // as the colattr test at the end also shows. Failing at each of the first four allocations must
  // leave the destination's rows, slots and value untouched.
  for (int fail_at = 0; fail_at < 4; fail_at++) {
    rs_test_fail_alloc_after(fail_at);
    EXPECT_EQ(rs_append_rows(&dst, &src), STATUS_NO_MEMORY) << fail_at;
    rs_test_fail_alloc_after(-1);
    EXPECT_EQ(dst.rows_filled, 1);
    EXPECT_EQ(dst.rows_alloc, 1);
    EXPECT_EQ(get_i32(&dst, 0, 0), 41);
  }
  rs_free(&dst);
  rs_free(&src);
}

/* ---- columns ------------------------------------------------------------------ */

TEST(RowSetAppendCols, SourceColumnsComeFirst) {
  // Both row sets have two filled rows. Equal filled counts are required, as the next test shows.
  RowSet dst = make({{RST_LONG, 4}, {RST_CHAR, 2}}, 2);  /* {a, b} */
  RowSet src = make({{RST_LONGCHAR, 16}}, 2);             /* {x} */
  for (int r = 0; r < 2; r++) {
    set_i32(&dst, 0, r, 10 + r);
    set_raw(&dst, 1, r, r ? "b1" : "b0", 2);
    set_long(&src, 0, r, r ? "x1" : "x0", 2, 2);
  }
  rows_filled(&dst, 2);
  rows_filled(&src, 2);
  ASSERT_EQ(rs_append_cols(&dst, &src), 0);
  EXPECT_EQ(dst.cols_used, 3);
  EXPECT_EQ(dst.col_capacity, 3);
  // The source's columns come first, followed by the destination's own columns in their original
  // order.
  const uint32_t types[] = {RST_LONGCHAR, RST_LONG, RST_CHAR};
  for (uint16_t c = 0; c < 3; c++) EXPECT_EQ(dst.cols[c].type, types[c]);
  EXPECT_EQ(value(&dst, 1, 0), "x1");
  EXPECT_EQ(get_i32(&dst, 1, 0), 10);
  EXPECT_EQ(get_i32(&dst, 1, 1), 11);
  EXPECT_EQ(value(&dst, 1, 2), "b1");
  EXPECT_EQ(src.cols[0].type, uint32_t{RST_LONGCHAR}) << "keeps its type";
  // The source keeps its column description but hands over its slots and drops to zero filled
  // rows. Freeing it afterwards releases nothing twice.
  EXPECT_EQ(src.cols[0].data, nullptr) << "loses its slots";
  EXPECT_EQ(src.rows_filled, 0);
  rs_free(&src);
  rs_free(&dst);
}

TEST(RowSetAppendCols, NeedsColumnsAndEqualRowsFilled) {
  struct Case {
    int dst_cols, src_cols;
    int32_t dst_filled, src_filled;
  } cases[] = {{1, 0, 1, 0}, {0, 1, 0, 0}, {1, 1, 1, 2}, {2, 1, 0, 1}};
  for (const Case &c : cases) {
    RowSet dst = make(std::vector<Col>(c.dst_cols, Col{RST_LONG, 4}), 2);
    RowSet src = make(std::vector<Col>(c.src_cols, Col{RST_LONG, 4}), 2);
    rows_filled(&dst, c.dst_filled);
    rows_filled(&src, c.src_filled);
    EXPECT_EQ(rs_append_cols(&dst, &src), STATUS_GENERAL_ERROR);
    EXPECT_EQ(dst.cols_used, c.dst_cols);
    rs_free(&dst);
    rs_free(&src);
  }
}

TEST(RowSetInsertCol, InsertsNullColumnAtPosition) {
  struct Case {
    uint16_t pos;
    int status;
    std::vector<uint32_t> types;
  } cases[] = {
      {0, 0, {RST_DOUBLE, RST_LONG, RST_CHAR}},
      {1, 0, {RST_LONG, RST_DOUBLE, RST_CHAR}},
      {2, 0, {RST_LONG, RST_CHAR, RST_DOUBLE}},
      {3, STATUS_GENERAL_ERROR, {RST_LONG, RST_CHAR}},
  };
  for (const Case &c : cases) {
    RowSet rs = make({{RST_LONG, 4}, {RST_CHAR, 2}}, 3);
    // With capacity equal to columns in use, the insert has to grow the column array.
    rs.col_capacity = 2;
    set_i32(&rs, 0, 1, 5);
    rows_filled(&rs, 2);
    EXPECT_EQ(rs_insert_col(&rs, c.pos, RST_DOUBLE, 8), c.status);
    ASSERT_EQ(rs.cols_used, c.types.size());
    // On success the capacity grows to exactly the new count, 3. On refusal it stays at 2.
    EXPECT_EQ(rs.col_capacity, rs.cols_used);
    for (uint16_t k = 0; k < rs.cols_used; k++) EXPECT_EQ(rs.cols[k].type, c.types[k]);
    if (c.status == 0) {
      // The new column is NULL in all three allocated rows, not only in the two filled ones.
      for (int r = 0; r < 3; r++) EXPECT_EQ(rs.cols[c.pos].ind[r], -1);
      // The value 5 was put in the LONG column, which moves to index 1 only when the insert is at
      // position 0.
      uint16_t lc = c.pos == 0 ? 1 : 0;
      EXPECT_EQ(get_i32(&rs, lc, 1), 5);
    }
    rs_free(&rs);
  }
}

TEST(RowSetInsertCol, FirstColumnOfARowSetWithoutColumns) {
  /* Zeroed (no column array at all), and initialised for no columns with
   * rows allocated: the new column is the only one, null in every row. */
  for (int32_t rows : {0, 3}) {
    SCOPED_TRACE(rows);
    RowSet rs{};
    if (rows) {
      ASSERT_EQ(rs_init(&rs, 0), 0);
      ASSERT_EQ(rs_alloc_rows(&rs, rows), 0);
    }
    ASSERT_EQ(rs.cols, nullptr);
    EXPECT_EQ(rs_insert_col(&rs, 0, RST_LONG, 4), 0);
    ASSERT_EQ(rs.cols_used, 1);
    EXPECT_EQ(rs.col_capacity, 1);
    EXPECT_EQ(rs.cols[0].type, static_cast<uint32_t>(RST_LONG));
    EXPECT_EQ(rs.cols[0].elem_len, 4u);
    // The loop covers whatever rows are allocated, none or three. Each of them is NULL in the new
    // column.
    for (int32_t r = 0; r < rs.rows_alloc; r++) EXPECT_EQ(rs.cols[0].ind[r], -1);
    // With one column, position 2 is past the append position 1 and is refused.
    EXPECT_EQ(rs_insert_col(&rs, 2, RST_LONG, 4), STATUS_GENERAL_ERROR);
    rs_free(&rs);
  }
}

TEST(RowSetInsertCol, FailedAllocationLeavesRowSetUnchanged) {
  RowSet rs = make({{RST_LONG, 4}}, 2);
  ColumnBuffer *before = rs.cols;
  // Failing at each of the first three allocations must keep the same column array pointer and the
  // single column, so nothing is swapped in until every allocation has succeeded.
  for (int fail_at = 0; fail_at < 3; fail_at++) {
    rs_test_fail_alloc_after(fail_at);
    EXPECT_EQ(rs_insert_col(&rs, 0, RST_CHAR, 4), STATUS_NO_MEMORY);
    rs_test_fail_alloc_after(-1);
    EXPECT_EQ(rs.cols, before);
    EXPECT_EQ(rs.cols_used, 1);
  }
  rs_free(&rs);
}

TEST(RowSetDeleteCol, RemovesAndShiftsColumns) {
  struct Case {
    uint16_t col;
    int status;
    std::vector<uint32_t> types;
  } cases[] = {
      {0, 0, {RST_LONGCHAR, RST_CHAR}},
      {1, 0, {RST_LONG, RST_CHAR}},
      {2, 0, {RST_LONG, RST_LONGCHAR}},
      {3, STATUS_GENERAL_ERROR, {RST_LONG, RST_LONGCHAR, RST_CHAR}},
  };
  for (const Case &c : cases) {
    // Column 1 holds a long value. Deleting it must release that buffer, and the leak checker
    // covers this. Index 3 is past the three columns and is refused.
    RowSet rs = make({{RST_LONG, 4}, {RST_LONGCHAR, 16}, {RST_CHAR, 1}}, 1);
    set_long(&rs, 1, 0, "q", 1, 1);
    rows_filled(&rs, 1);
    EXPECT_EQ(rs_delete_col(&rs, c.col), c.status);
    ASSERT_EQ(rs.cols_used, c.types.size());
    for (uint16_t k = 0; k < rs.cols_used; k++) EXPECT_EQ(rs.cols[k].type, c.types[k]);
    rs_free(&rs);
  }
}

TEST(RowSetCopyCol, CopiesOneColumnWithItsLongBuffers) {
  RowSet src = make({{RST_LONG, 4}, {RST_LONGCHAR, 16}}, 3);
  set_long(&src, 1, 0, "one", 3, 3);
  set_long(&src, 1, 2, "three", 5, 5);
  rows_filled(&src, 3);
  // The destination has the right type but no rows. The copy allocates and fills three rows to
  // match the source.
  RowSet dst = make({{RST_LONGCHAR, 16}}, 0);
  ASSERT_EQ(rs_copy_col(&dst, &src, 0, 1), 0);
  EXPECT_EQ(dst.rows_filled, 3);
  EXPECT_EQ(dst.rows_alloc, 3);
  EXPECT_EQ(value(&dst, 0, 0), "one");
  EXPECT_EQ(dst.cols[0].ind[1], -1);
  EXPECT_EQ(value(&dst, 2, 0), "three");
  // The copied long value has its own buffer, so both row sets can be freed independently.
  EXPECT_NE(long_at(&dst, 0, 0)->buf, long_at(&src, 1, 0)->buf);

  // Each case is refused: a column copied onto itself, a destination column past the one in use, a
  // source column past the two in use, and LONGCHAR against LONG.
  struct Case {
    const char *what;
    RowSet *d;
    uint16_t c, s;
  } cases[] = {
      {"same column of the same row set", &src, 1, 1},
      {"destination column not in use", &dst, 1, 1},
      {"source column not in use", &dst, 0, 2},
      {"types differ", &dst, 0, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(rs_copy_col(c.d, &src, c.c, c.s), STATUS_GENERAL_ERROR) << c.what;
  RowSet two = make({{RST_LONGCHAR, 16}}, 2);
  rows_filled(&two, 2);
  EXPECT_EQ(rs_copy_col(&two, &src, 0, 1), STATUS_GENERAL_ERROR) << "rows filled differ";
  // `narrow` has one row allocated and none filled. The copy would need three rows while its other
  // column cannot hold them, so it is refused.
  RowSet narrow = make({{RST_LONG, 4}, {RST_LONGCHAR, 16}}, 1);
  EXPECT_EQ(rs_copy_col(&narrow, &src, 1, 1), STATUS_GENERAL_ERROR)
      << "other columns hold too few rows for the copied column";
  rs_free(&narrow);
  rs_free(&two);
  rs_free(&dst);
  rs_free(&src);
}

TEST(RowSetCloneLayout, NewOrReusedRecordGetsModelColumns) {
  RowSet model = make({{RST_LONG, 4}, {RST_WCHAR, 12}}, 1);
  model.col_capacity = 2;
  set_i32(&model, 0, 0, 3);
  rows_filled(&model, 1);
  RowSet *out = nullptr;
  // `out` is null, so a new record is made with the model's columns, four NULL rows and none
  // filled. The model's own row is not copied.
  ASSERT_EQ(rs_clone_layout(&out, &model, 4), 0);
  EXPECT_EQ(out->col_capacity, 2);
  EXPECT_EQ(out->cols_used, 2);
  EXPECT_EQ(out->rows_alloc, 4);
  EXPECT_EQ(out->rows_filled, 0);
  EXPECT_EQ(out->cols[1].type, uint32_t{RST_WCHAR});
  EXPECT_EQ(out->cols[1].elem_len, 12u);
  EXPECT_EQ(out->cols[1].ind[3], -1);
  /* Reuse: the record stays, its content is replaced. */
  RowSet *same = out;
  // Reuse: the record stays, with its row count now 2.
  ASSERT_EQ(rs_clone_layout(&out, &model, 2), 0);
  EXPECT_EQ(out, same);
  EXPECT_EQ(out->rows_alloc, 2);
  /* Cloning a record onto itself keeps the layout. */
  ASSERT_EQ(rs_clone_layout(&out, out, 1), 0);
  EXPECT_EQ(out->cols_used, 2);
  EXPECT_EQ(out->cols[0].type, uint32_t{RST_LONG});
  rs_destroy(&out);
  // One allocation is let through, then the next fails. The record made by this call must be
  // released and `out` left null.
  rs_test_fail_alloc_after(1);
  EXPECT_EQ(rs_clone_layout(&out, &model, 4), STATUS_NO_MEMORY);
  rs_test_fail_alloc_after(-1);
  EXPECT_EQ(out, nullptr) << "a record made here is released on failure";
  rs_free(&model);
}

TEST(RowSetReverse, RowsComeLastToFirst) {
  // The row set lives in a `calloc`'d record because `rs_reverse` and `rs_destroy` take the
  // pointer's address rather than a row set by value.
  auto *rs = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  *rs = make({{RST_LONG, 4}, {RST_LONGCHAR, 16}}, 4);
  for (int r = 0; r < 3; r++) {
    set_i32(rs, 0, r, r);
    std::string s(1, static_cast<char>('a' + r));
    set_long(rs, 1, r, s.data(), 1, 1);
  }
  // The middle row is NULL in the long column. With three rows it stays in the middle after
  // reversal.
  rs->cols[1].ind[1] = -1;
  rows_filled(rs, 3);
  ASSERT_EQ(rs_reverse(&rs), 0);
  EXPECT_EQ(rs->rows_filled, 3);
  // Reversal keeps the four allocated slots; only the three filled rows change order.
  EXPECT_EQ(rs->rows_alloc, 4);
  const int32_t want[] = {2, 1, 0};
  for (int r = 0; r < 3; r++) EXPECT_EQ(get_i32(rs, 0, r), want[r]);
  EXPECT_EQ(value(rs, 0, 1), "c");
  EXPECT_EQ(rs->cols[1].ind[1], -1);
  EXPECT_EQ(value(rs, 2, 1), "a");
  rs_destroy(&rs);
}

/* ---- maximum length ------------------------------------------------------------ */

TEST(RowSetMaxLength, FixedCharacterColumnBecomesCountedAndIsCut) {
  RowSet rs = make({{RST_CHAR, 10}}, 3);
  set_raw(&rs, 0, 0, "abcdefghij", 10);
  set_raw(&rs, 0, 2, "0123456789", 10);
  rows_filled(&rs, 3); /* row 1 NULL */
  // With maximum 5 the fixed CHAR column becomes a counted column with a four-byte little-endian
  // count, and each value is cut to 5 bytes.
  ASSERT_EQ(rs_apply_max_length(&rs, 5), 0);
  EXPECT_EQ(rs.cols[0].type, uint32_t{RST_VARCHAR32});
  EXPECT_EQ(rs.cols[0].elem_len, 16u); /* (11 + 7) with the two low bits cleared */
  const unsigned char row0[] = {5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e'};
  EXPECT_EQ(memcmp(rs_slot(&rs.cols[0], 0), row0, sizeof row0), 0);
  const unsigned char row1[] = {0, 0, 0, 0};
  // The NULL row gets a zero count and stays NULL.
  EXPECT_EQ(memcmp(rs_slot(&rs.cols[0], 1), row1, sizeof row1), 0);
  EXPECT_EQ(rs.cols[0].ind[1], -1);
  EXPECT_EQ(value(&rs, 2, 0), "01234");
  rs_free(&rs);
}

TEST(RowSetMaxLength, EachTypeIsCutToTheMaximum) {
  // Maximum 3 bytes or characters applies to every column. Columns whose values are already short
  // keep their layout.
  const uint32_t m = 3;
  RowSet rs = make({{RST_STRING, 11},
                    {RST_VARCHAR8, 11},
                    {RST_VARBIN16, 12},
                    {RST_VARBIN32, 16},
                    {RST_LONGCHAR, 16},
                    {RST_LONGWCHAR, 16},
                    {RST_WSTRING, 24},
                    {RST_WVARCHAR32, 24},
                    {RST_WCHAR, 20},
                    {RST_BINARY, 8},
                    {RST_CHAR, 3},
                    {RST_LONG, 4},
                    {RST_VARCHAR8, 11}},
                   1);
  set_raw(&rs, 0, 0, "abcdefg", 8);
  set_raw(&rs, 1, 0, "\x06" "abcdef", 7);
  set_raw(&rs, 2, 0, "\x05\x00" "ABCDE", 7);
  set_raw(&rs, 3, 0, "\x04\x00\x00\x00" "wxyz", 8);
  set_long(&rs, 4, 0, "longtext", 8, 8);
  const wchar_t lw[] = {L'1', L'2', L'3', L'4', L'5'};
  set_long(&rs, 5, 0, lw, 20, 5);
  const wchar_t ws[] = {L'a', L'b', L'c', L'd', L'e', 0};
  set_raw(&rs, 6, 0, ws, 24);
  const uint32_t wv[] = {5, L'p', L'q', L'r', L's', L't'};
  set_raw(&rs, 7, 0, wv, 24);
  const wchar_t wf[] = {L'f', L'g', L'h', L'i', L'j'};
  set_raw(&rs, 8, 0, wf, 20);
  set_raw(&rs, 9, 0, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  set_raw(&rs, 10, 0, "xyz", 3);
  set_i32(&rs, 11, 0, 123456);
  set_raw(&rs, 12, 0, "\x02" "ab", 3);
  rows_filled(&rs, 1);
  // The buffer pointer is saved so the test can show the cut happens in place.
  void *long_buf = long_at(&rs, 4, 0)->buf;
  ASSERT_EQ(rs_apply_max_length(&rs, m), 0);

  auto wide = [](std::initializer_list<wchar_t> chars) {
    return std::string(reinterpret_cast<const char *>(std::data(chars)), chars.size() * 4);
  };
  struct Case {
    uint16_t col;
    uint32_t type, elem_len;
    std::string want;
  } cases[] = {
      {0, RST_STRING, 11, "abc"},
      {1, RST_VARCHAR8, 11, "abc"},
      {2, RST_VARBIN16, 12, "ABC"},
      {3, RST_VARBIN32, 16, "wxy"},
      {4, RST_LONGCHAR, 16, "lon"},
      {5, RST_LONGWCHAR, 16, wide({L'1', L'2', L'3'})},
      {6, RST_WSTRING, 24, wide({L'a', L'b', L'c'})},
      {7, RST_WVARCHAR32, 24, wide({L'p', L'q', L'r'})},
      {8, RST_WVARCHAR32, 28, wide({L'f', L'g', L'h'})}, /* 5 chars: 4 * 6 + 4 */
      {9, RST_VARBIN32, 16, "\x01\x02\x03"},              /* (9 + 7) & ~3 */
      {10, RST_CHAR, 3, "xyz"},                           /* not longer than m */
      {11, RST_LONG, 4, std::string("\x40\xe2\x01\x00", 4)},
      {12, RST_VARCHAR8, 11, "ab"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(rs.cols[c.col].type, c.type) << "column " << c.col;
    EXPECT_EQ(rs.cols[c.col].elem_len, c.elem_len) << "column " << c.col;
    EXPECT_EQ(value(&rs, 0, c.col), c.want) << "column " << c.col;
  }
  EXPECT_EQ(long_at(&rs, 4, 0)->buf, long_buf) << "a long value keeps its buffer";
  rs_free(&rs);
}

/* Narrow texts are cut after their last whole character within the
 * maximum (UTF-8 unless the caller's cut says otherwise): "a", "\u00e9"
 * (2 bytes), "\u20ac" (3 bytes); binary values at the maximum. */
TEST(RowSetMaxLength, NarrowTextsEndAfterAWholeCharacter) {
  // The text is "a", a two-byte character and a three-byte character. With maximum 4, "a" plus the
  // two-byte character is 3 bytes, and adding the third would need 6, so the cut lands after byte
  // 3. With maximum 2 the second character would be split, so only "a" is kept. The binary cut at
  // 2 keeps half a character.
  const std::string text = "a\xc3\xa9\xe2\x82\xac"; /* 6 bytes */
  struct Case {
    uint32_t type, elem_len, m;
    std::string want;
  } cases[] = {
      {RST_STRING, 11, 4, "a\xc3\xa9"},    {RST_STRING, 11, 2, "a"},          {RST_STRING, 11, 1, "a"},
      {RST_VARCHAR8, 11, 5, "a\xc3\xa9"},  {RST_VARCHAR16, 12, 4, "a\xc3\xa9"}, {RST_VARCHAR32, 16, 2, "a"},
      {RST_LONGCHAR, 16, 5, "a\xc3\xa9"},  {RST_CHAR, 6, 4, "a\xc3\xa9"},      {RST_VARBIN32, 16, 2, "a\xc3"},
      {RST_STRING, 11, 6, text},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + ", max " + std::to_string(c.m));
    RowSet rs = make({{c.type, c.elem_len}}, 1);
    const uint32_t n = static_cast<uint32_t>(text.size());
    // Each type's slot is built from the same six bytes. STRING and CHAR get the bytes alone,
    // relying on the zeroed slot for a terminator. Counted types get a 1-, 2- or 4-byte
    // little-endian count in front.
    switch (c.type) {
      case RST_STRING: case RST_CHAR: set_raw(&rs, 0, 0, text.data(), n); break;
      case RST_LONGCHAR: set_long(&rs, 0, 0, text.data(), n, n); break;
      case RST_VARCHAR8: set_raw(&rs, 0, 0, (std::string(1, static_cast<char>(n)) + text).data(), n + 1); break;
      case RST_VARCHAR16: set_raw(&rs, 0, 0, (std::string{static_cast<char>(n), 0} + text).data(), n + 2); break;
      default: set_raw(&rs, 0, 0, (std::string{static_cast<char>(n), 0, 0, 0} + text).data(), n + 4); break;
    }
    rows_filled(&rs, 1);
    ASSERT_EQ(rs_apply_max_length(&rs, c.m), 0);
    EXPECT_EQ(value(&rs, 0, 0), c.want);
    rs_free(&rs);
  }
  /* The caller's cut decides for texts in another encoding. */
  RowSet rs = make({{RST_STRING, 11}}, 1);
  set_raw(&rs, 0, 0, "abcdef", 7);
  rows_filled(&rs, 1);
  // The custom cut counts its calls through the last argument and always keeps two bytes. With
  // maximum 4 the value ends up "ab", so its answer replaces the built-in rule, and it is called
  // once for the one value.
  auto keep_two = [](const char *, size_t, size_t, void *arg) -> size_t {
    ++*static_cast<int *>(arg);
    return 2;
  };
  int calls = 0;
  ASSERT_EQ(rs_apply_max_length(&rs, 4, keep_two, &calls), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(value(&rs, 0, 0), "ab");
  rs_free(&rs);
}

/* Columns left out of the cut (a number as text, a fixed-length column)
 * keep their values and layout; the others are cut. */
TEST(RowSetMaxLength, OnlyTheNamedColumnsAreCut) {
  RowSet rs = make({{RST_STRING, 21}, {RST_STRING, 21}, {RST_CHAR, 10}, {RST_VARBIN32, 16}}, 1);
  set_raw(&rs, 0, 0, "9223372036854775807", 20);
  set_raw(&rs, 1, 0, "abcdefghij", 11);
  set_raw(&rs, 2, 0, "0123456789", 10);
  set_raw(&rs, 3, 0, "\x06\x00\x00\x00" "uvwxyz", 10);
  rows_filled(&rs, 1);
  // One flag per column; 0 leaves the column out of the cut. Columns 0 and 2 are left out, which
  // is why the 19-digit number and the fixed CHAR column keep their values and layout.
  const uint8_t cut_cols[] = {0, 1, 0, 1};
  ASSERT_EQ(rs_apply_max_length(&rs, 3, nullptr, nullptr, cut_cols), 0);
  EXPECT_EQ(value(&rs, 0, 0), "9223372036854775807");
  EXPECT_EQ(value(&rs, 0, 1), "abc");
  EXPECT_EQ(rs.cols[2].type, uint32_t{RST_CHAR});
  EXPECT_EQ(rs.cols[2].elem_len, 10u);
  EXPECT_EQ(value(&rs, 0, 2), "0123456789");
  EXPECT_EQ(value(&rs, 0, 3), "uvw");
  rs_free(&rs);
}

TEST(RowSetWidenCol, FixedWideColumnBecomesCountedWide) {
  RowSet rs = make({{RST_WCHAR, 8}, {RST_LONG, 4}}, 2);
  const wchar_t w[] = {L'h', L'i'};
  set_raw(&rs, 0, 0, w, 8);
  rows_filled(&rs, 2);
  // Two fixed wide characters widened to 3 give a counted wide column of 16 bytes. The count 2 is
  // written before "hi", taken from the fixed slot's length.
  ASSERT_EQ(rs_widen_col(&rs, 0, 3), 0);
  EXPECT_EQ(rs.cols[0].type, uint32_t{RST_WVARCHAR32});
  EXPECT_EQ(rs.cols[0].elem_len, 16u);
  const uint32_t want0[] = {2, L'h', L'i'};
  EXPECT_EQ(memcmp(rs_slot(&rs.cols[0], 0), want0, sizeof want0), 0);
  uint32_t count1;
  memcpy(&count1, rs_slot(&rs.cols[0], 1), 4);
  // The NULL row gets a zero count and keeps its -1 indicator.
  EXPECT_EQ(count1, 0u);
  EXPECT_EQ(rs.cols[0].ind[1], -1);
  /* Long enough already, or a type that is not fixed: left alone. */
  ASSERT_EQ(rs_widen_col(&rs, 0, 2), 0);
  EXPECT_EQ(rs.cols[0].elem_len, 16u);
  ASSERT_EQ(rs_widen_col(&rs, 1, 100), 0);
  EXPECT_EQ(rs.cols[1].type, uint32_t{RST_LONG});
  EXPECT_EQ(rs_widen_col(&rs, 2, 100), STATUS_GENERAL_ERROR);
  rs_free(&rs);
}

/* ---- wide slots ---------------------------------------------------------------- */

using qmrtest::resident_kb;

/* 600 rows of a narrow text, a wide text and a counted binary column, each
 * declared 60,000 long (slots of 60,001, 240,004 and 60,004 bytes: 216 MB
 * of slots), holding short values: the text "r<row>" (every third row
 * NULL) and the bytes 0, row, 255. */
constexpr int32_t kWideRows = 600;
RowSet wide_rows() {
  RowSet rs = make({{RST_STRING, 60001}, {RST_WSTRING, 240004}, {RST_VARBIN32, 60004}}, kWideRows);
  for (int32_t r = 0; r < kWideRows; r++) {
    // Every third row (r % 3 == 2) is skipped and stays NULL in all three columns.
    if (r % 3 == 2) continue;
    const std::string t = "r" + std::to_string(r);
    set_raw(&rs, 0, r, t.c_str(), t.size() + 1);
    // The wide text is built as four-byte code units from the narrow one, plus a terminating zero
    // unit.
    std::vector<uint32_t> w(t.begin(), t.end());
    w.push_back(0);
    set_raw(&rs, 1, r, w.data(), w.size() * 4);
    // A four-byte count of 3, then the bytes 0, the row's low byte and 255.
    const unsigned char b[] = {3, 0, 0, 0, 0, static_cast<unsigned char>(r), 255};
    set_raw(&rs, 2, r, b, sizeof b);
  }
  rows_filled(&rs, kWideRows);
  return rs;
}
/* Row r of wide_rows as its three values, "-" for NULL. */
std::string wide_row(const RowSet *rs, int32_t r) {
  std::string out;
  // A nonzero indicator prints as "-". Present values are read with room 64, enough for the
  // longest wide text: "r599" is 16 bytes.
  for (uint16_t c = 0; c < 3; c++) out += (rs->cols[c].ind[r] ? std::string("-") : value(rs, r, c, 64)) + "|";
  return out;
}

/* Each operation that copies the rows of such columns, or moves them
 * within their row set, gives every value as it was, and the process's
 * resident size rises by less than 64 MB: a slot costs the pages its
 * value touches, not its declared size. Two rows holding the same values
 * compare equal. */
TEST(RowSetWideSlots, CopiesCommitThePagesTheirValuesTouch) {
  // Each operation builds `*out` from the source. `reversed` marks the one whose row r ends up at
  // row 599 - r.
  struct Op {
    const char *name;
    int (*run)(RowSet *src, RowSet **out);
    bool reversed;
  } ops[] = {
      {"dup", [](RowSet *src, RowSet **out) { return rs_dup(out, src); }, false},
      {"reverse", [](RowSet *src, RowSet **out) {
         int st = rs_dup(out, src);
         return st ? st : rs_reverse(out);
       }, true},
      {"put_row into a cloned layout", [](RowSet *src, RowSet **out) {
         int st = rs_clone_layout(out, src, kWideRows);
         // Putting row r into row r of an empty clone appends each time, since r always equals the
         // rows filled so far.
         for (int32_t r = 0; !st && r < kWideRows; r++) st = rs_put_row(*out, src, r, r, 0);
         return st;
       }, false},
      {"append_rows in batches of 7", [](RowSet *src, RowSet **out) {
         // The clone starts with no rows. The 600 rows arrive in 85 batches of 7 and a last batch
         // of 5, each built in its own clone and then appended.
         int st = rs_clone_layout(out, src, 0);
         for (int32_t from = 0; !st && from < kWideRows; from += 7) {
           RowSet *batch = nullptr;
           st = rs_clone_layout(&batch, src, 7);
           for (int32_t r = from; !st && r < kWideRows && r < from + 7; r++) st = rs_put_row(batch, src, r - from, r, 0);
           if (!st) st = rs_append_rows(*out, batch);
           rs_destroy(&batch);
         }
         return st;
       }, false},
      {"copy_col of each column", [](RowSet *src, RowSet **out) {
         int st = rs_clone_layout(out, src, kWideRows);
         for (uint16_t c = 0; !st && c < 3; c++) st = rs_copy_col(*out, src, c, c);
         return st;
       }, false},
      {"insert_row at the start", [](RowSet *src, RowSet **out) {
         // One spare slot is allocated so the insert at the start has room for all 601 rows.
         int st = rs_clone_layout(out, src, kWideRows + 1);
         for (int32_t r = 0; !st && r < kWideRows; r++) st = rs_put_row(*out, src, r, r, 0);
         return st ? st : rs_insert_row(*out, 0);
       }, false},
  };
  for (const Op &op : ops) {
    SCOPED_TRACE(op.name);
    RowSet src = wide_rows();
    const long before = resident_kb();
    RowSet *out = nullptr;
    ASSERT_EQ(op.run(&src, &out), 0);
    const long rise = resident_kb() - before;
    // The slots declared for 600 rows come to about 216 MB; the rise must stay under 64 MB.
    EXPECT_LT(rise, 64 * 1024) << "resident size rose by " << rise << " kB";
    // Inserting at the start shifts every source row down by one, and row 0 becomes the all-NULL
    // row.
    const int32_t shift = std::string(op.name) == "insert_row at the start" ? 1 : 0;
    ASSERT_EQ(out->rows_filled, kWideRows + shift);
    if (shift) {
      EXPECT_EQ(wide_row(out, 0), "-|-|-|");
    }
    for (int32_t r = 0; r < kWideRows; r++) {
      const int32_t at = (op.reversed ? kWideRows - 1 - r : r) + shift;
      ASSERT_EQ(wide_row(out, at), wide_row(&src, r)) << "row " << r;
      int equal = 0;
      // Besides the printed values, the row-level comparison must also see each copied row as
      // equal to its source.
      ASSERT_EQ(rs_rows_equal(out, at, &src, r, &equal), 0);
      EXPECT_EQ(equal, 1) << "row " << r;
    }
    rs_destroy(&out);
    rs_free(&src);
  }
}

/* A row put over a row that held a longer value holds the new value and
 * nothing of the old one: it equals the row it was copied from, and a
 * text cut by the maximum length equals the cut text. */
TEST(RowSetWideSlots, OverwrittenAndCutValuesKeepNothingOfTheOld) {
  RowSet rs = make({{RST_STRING, 60001}, {RST_VARCHAR32, 60004}}, 3);
  set_raw(&rs, 0, 0, "a much longer text", 19);
  set_raw(&rs, 1, 0, "\x12\x00\x00\x00" "a much longer text", 22);
  set_raw(&rs, 0, 1, "short", 6);
  set_raw(&rs, 1, 1, "\x05\x00\x00\x00" "short", 9);
  set_raw(&rs, 0, 2, "a much", 7);
  set_raw(&rs, 1, 2, "\x06\x00\x00\x00" "a much", 10);
  rows_filled(&rs, 3);
  // Source row 1, "short", is put over destination row 0, which held the longer text. The rows
  // compare equal and read "short", so no trailing bytes of the old value count.
  ASSERT_EQ(rs_put_row(&rs, &rs, 0, 1, 0), 0);
  int equal = 0;
  ASSERT_EQ(rs_rows_equal(&rs, 0, &rs, 1, &equal), 0);
  EXPECT_EQ(equal, 1);
  EXPECT_EQ(value(&rs, 0, 0), "short");
  /* row 1 := "a much longer text" again, then cut to 6 */
  set_raw(&rs, 0, 1, "a much longer text", 19);
  set_raw(&rs, 1, 1, "\x12\x00\x00\x00" "a much longer text", 22);
  // Cut to 6, row 1's text becomes "a much" and equals row 2, which was written as "a much"
  // directly. Row 0's "short" is within 6 and unchanged.
  ASSERT_EQ(rs_apply_max_length(&rs, 6), 0);
  ASSERT_EQ(rs_rows_equal(&rs, 1, &rs, 2, &equal), 0);
  EXPECT_EQ(equal, 1);
  EXPECT_EQ(value(&rs, 1, 0), "a much");
  EXPECT_EQ(value(&rs, 1, 1), "a much");
  rs_free(&rs);
}

/* ---- allocation failures --------------------------------------------------- */

/* Every operation that allocates is made to fail at each of its allocations
 * in turn: it answers 16, leaves its inputs holding the same values and
 * leaks nothing (checked by the leak sanitizer), until it finally works. */
TEST(RowSetAllocFailure, EachAllocationFailureLeavesInputsIntact) {
  auto fixture = [] {
    // Two of three rows are filled. `intact` checks a value in each of the first three columns and
    // the CHAR column's type, which `widen_col` would change.
    RowSet rs = make({{RST_LONG, 4}, {RST_LONGCHAR, 16}, {RST_CHAR, 10}, {RST_WCHAR, 8}}, 3);
    for (int r = 0; r < 2; r++) {
      set_i32(&rs, 0, r, 100 + r);
      set_long(&rs, 1, r, r ? "yy" : "x", r ? 2 : 1, r ? 2 : 1);
      set_raw(&rs, 2, r, "0123456789", 10);
    }
    rows_filled(&rs, 2);
    return rs;
  };
  auto intact = [](const RowSet *rs) {
    return rs->rows_filled == 2 && get_i32(rs, 0, 1) == 101 && value(rs, 1, 1) == "yy" &&
           value(rs, 0, 1) == "x" && rs->cols[2].type == RST_CHAR;
  };
  struct Op {
    const char *name;
    int (*run)(RowSet *a, RowSet *b, RowSet **made);
  } ops[] = {
      {"dup", [](RowSet *a, RowSet *, RowSet **made) { return rs_dup(made, a); }},
      {"put_row copy", [](RowSet *a, RowSet *b, RowSet **) { return rs_put_row(b, a, 0, 1, 0); }},
      {"append_rows", [](RowSet *a, RowSet *b, RowSet **) { return rs_append_rows(b, a); }},
      {"copy_col", [](RowSet *a, RowSet *b, RowSet **) { return rs_copy_col(b, a, 1, 1); }},
      {"widen_col", [](RowSet *a, RowSet *, RowSet **) { return rs_widen_col(a, 2, 20); }},
      {"alloc_rows", [](RowSet *, RowSet *b, RowSet **) { return rs_alloc_rows(b, 5); }},
      {"clone_layout", [](RowSet *a, RowSet *, RowSet **made) {
         return rs_clone_layout(made, a, 4);
       }},
      {"reverse", [](RowSet *a, RowSet *, RowSet **made) {
         int st = rs_dup(made, a);
         if (st) return st;
         (*made)->rows_filled = (*made)->rows_alloc; /* both rows */
         return rs_reverse(made);
       }},
  };
  for (const Op &op : ops) {
    int fail_at = 0;
    // `fail_at` rises until the operation first succeeds. Each try starts from fresh row sets, so
    // every failure point is checked from the same state.
    for (; fail_at < 40; fail_at++) {
      RowSet a = fixture();
      RowSet b = fixture();
      RowSet *made = nullptr;
      rs_test_fail_alloc_after(fail_at);
      int st = op.run(&a, &b, &made);
      rs_test_fail_alloc_after(-1);
      if (st == 0) {
        rs_destroy(&made);
        rs_free(&a);
        rs_free(&b);
        break;
      }
      EXPECT_EQ(st, STATUS_NO_MEMORY) << op.name << " failing at " << fail_at;
      EXPECT_TRUE(intact(&a)) << op.name << " failing at " << fail_at;
      // For reverse, `made` comes from a `dup` that may itself have failed. If it exists, it must
      // still hold the unreversed rows.
      if (std::string(op.name) == "reverse") {
        /* the given row set stays when the reversal fails */
        if (made) {
          EXPECT_TRUE(intact(made)) << "reverse failing at " << fail_at;
        }
      } else {
        EXPECT_EQ(made, nullptr) << op.name << " releases what it made";
      }
      rs_destroy(&made);
      rs_free(&a);
      rs_free(&b);
    }
    // The operation must fail at least once, so it does allocate, and must succeed within 40
    // allocations.
    EXPECT_GT(fail_at, 0) << op.name << " allocates";
    EXPECT_LT(fail_at, 40) << op.name << " never succeeded";
  }
}

/* ---- status row sets ---------------------------------------------------------- */

TEST(StatusRowSet, NewAndResetRecordsHoldNoRowStatuses) {
  StatusRowSet *srs = nullptr;
  // A new record has four statuses, all 3, and an empty embedded row set.
  ASSERT_EQ(srs_create(&srs, 4), 0);
  ASSERT_NE(srs, nullptr);
  EXPECT_EQ(srs->count, 4);
  const uint16_t want4[] = {3, 3, 3, 3};
  EXPECT_EQ(memcmp(srs->statuses, want4, sizeof want4), 0);
  EXPECT_EQ(srs->rows.cols_used, 0);
  EXPECT_EQ(srs->rows.rows_filled, 0);

  // A status is changed and a long column with a value is added, so the reset has something to
  // undo.
  srs->statuses[1] = 0;
  ASSERT_EQ(rs_init(&srs->rows, 1), 0);
  srs->rows.cols[0] = {RST_LONGCHAR, 16, nullptr, nullptr};
  srs->rows.cols_used = 1;
  ASSERT_EQ(rs_alloc_rows(&srs->rows, 2), 0);
  set_long(&srs->rows, 0, 0, "x", 1, 1);
  // Reset to 2 statuses: all go back to 3 and the embedded row set is released, including its long
  // buffer.
  ASSERT_EQ(srs_reset(srs, 2), 0);
  EXPECT_EQ(srs->count, 2);
  EXPECT_EQ(srs->statuses[0], 3);
  EXPECT_EQ(srs->statuses[1], 3);
  EXPECT_EQ(srs->rows.cols, nullptr);

  struct Case {
    int32_t n;
  } bad[] = {{0}, {-1}, {INT32_MIN}};
  for (const Case &c : bad) {
    // `none` starts as a non-null dummy that is never dereferenced. A refused create must
    // overwrite it with null.
    StatusRowSet *none = reinterpret_cast<StatusRowSet *>(1);
    EXPECT_EQ(srs_create(&none, c.n), STATUS_GENERAL_ERROR);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(srs_reset(srs, c.n), STATUS_GENERAL_ERROR);
    EXPECT_EQ(srs->count, 2) << "a refused reset changes nothing";
  }
  srs_destroy(&srs);
  EXPECT_EQ(srs, nullptr);

  // The create fails at its first and at its second allocation. Each time nothing is left behind
  // and the out pointer is null.
  for (int fail_at = 0; fail_at < 2; fail_at++) {
    rs_test_fail_alloc_after(fail_at);
    EXPECT_EQ(srs_create(&srs, 3), STATUS_NO_MEMORY);
    rs_test_fail_alloc_after(-1);
    EXPECT_EQ(srs, nullptr);
  }
}

/* ---- column descriptors ------------------------------------------------------- */

TEST(ColumnDescriptors, AllocZeroesAndFreeReleasesEachStringOnce) {
  // Asking for zero descriptors still gives one zeroed descriptor, so it is freed with a count of
  // 1.
  ColumnDescriptor *d = coldescs_alloc(0);
  ASSERT_NE(d, nullptr) << "at least one descriptor";
  EXPECT_EQ(d[0].qualifier, nullptr);
  EXPECT_EQ(d[0].name[0], '\0');
  coldescs_free(d, 1);

  d = coldescs_alloc(2);
  ASSERT_NE(d, nullptr);
  d[0].qualifier = strdup("cat");
  d[0].owner = strdup("sch");
  d[0].table = strdup("tab");
  // One string stored in two fields must be released once; the sanitizer would report a double
  // free or a leak.
  d[0].column = d[0].table; /* one string in two fields: released once */
  d[1].column = strdup("c");
  coldescs_free(d, 2); /* the address sanitizer reports a double free or leak */
}

/* ---- column attributes -------------------------------------------------------- */

ColumnAttr str_attr(uint16_t col, int16_t attr, char *s) {
  // The `kind` tag says which union member holds the value: a string pointer here, a 32-bit
  // integer in `int_attr`.
  ColumnAttr a{};
  a.column = col;
  a.attribute = attr;
  a.kind = COLATTR_STRING;
  a.value.str = s;
  return a;
}
ColumnAttr int_attr(uint16_t col, int16_t attr, int32_t v) {
  ColumnAttr a{};
  a.column = col;
  a.attribute = attr;
  a.kind = COLATTR_I32;
  a.value.i32 = v;
  return a;
}

TEST(ColumnAttrScan, DropsEntriesEqualToTheirDefault) {
  // `shared` and `same_text` hold equal text in separate arrays. The scan compares strings by
  // pointer, so only the same array counts as equal to the default.
  char shared[] = "txt";
  char same_text[] = "txt";
  char other[] = "zzz";
  const ColumnAttr list[] = {
      str_attr(0, 7, shared),     /* 0 default of 7: emitted */
      str_attr(1, 7, shared),     /* 1 same instance: dropped */
      str_attr(2, 7, same_text),  /* 2 equal text, other string: emitted */
      str_attr(3, 7, other),      /* 3 emitted */
      int_attr(4, -7, 1),         /* 4 negative: skipped */
      int_attr(1, 9, 5),          /* 5 other attribute, no default: emitted */
      int_attr(2, 9, 5),          /* 6 emitted (no default) */
      int_attr(0, 11, 4),         /* 7 default of 11: emitted */
      int_attr(1, 11, 4),         /* 8 equal integer: dropped */
      int_attr(2, 11, 8),         /* 9 emitted */
  };
  const size_t want_idx[] = {0, 2, 3, 5, 6, 7, 9};
  // A null output with limit 0 still counts every entry that would be emitted.
  EXPECT_EQ(colattr_scan(10, list, 0, nullptr, COLATTR_SHARE), 7);
  ColumnAttr out[7] = {};
  EXPECT_EQ(colattr_scan(10, list, 7, out, COLATTR_SHARE), 7);
  for (size_t k = 0; k < 7; k++) {
    EXPECT_EQ(out[k].column, list[want_idx[k]].column) << k;
    EXPECT_EQ(out[k].attribute, list[want_idx[k]].attribute) << k;
  }
  // In share mode the output points at the caller's string instead of a copy.
  EXPECT_EQ(out[0].value.str, shared) << "shared in mode 1";

  struct Case {
    size_t count, limit;
    int want;
  } cases[] = {{10, 3, 3}, {10, 0, 0}, {2, 7, 1}, {0, 7, 0}, {10, 100, 7}};
  for (const Case &c : cases) {
    ColumnAttr buf[7] = {};
    EXPECT_EQ(colattr_scan(c.count, list, c.limit, buf, COLATTR_SHARE), c.want)
        << c.count << "/" << c.limit;
  }
}

TEST(ColumnAttrExtract, BuildsArrayOfEmittedEntries) {
  char shared[] = "v";
  const ColumnAttr list[] = {str_attr(0, 3, shared), str_attr(5, 3, shared),
                             int_attr(1, -2, 0), int_attr(6, 4, 12)};
  uint16_t n = 99;
  ColumnAttr *arr = reinterpret_cast<ColumnAttr *>(1);
  // `n` and `arr` start as garbage to show they are overwritten.
  ASSERT_EQ(colattr_extract(4, list, &n, &arr, COLATTR_DUP), 0);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(arr[0].column, 0);
  EXPECT_EQ(arr[0].attribute, 3);
  EXPECT_STREQ(arr[0].value.str, "v");
  EXPECT_NE(arr[0].value.str, shared) << "duplicated in mode 2";
  EXPECT_EQ(arr[1].attribute, 4);
  EXPECT_EQ(arr[1].value.i32, 12);
  // In duplicate mode the caller owns both the copied string and the array.
  free(arr[0].value.str);
  free(arr);

  // Zero entries, or a null list, give no array and a count of 0.
  ASSERT_EQ(colattr_extract(0, list, &n, &arr, COLATTR_DUP), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(arr, nullptr);
  ASSERT_EQ(colattr_extract(4, nullptr, &n, &arr, COLATTR_DUP), 0);
  EXPECT_EQ(arr, nullptr);

  // Share mode fails at the array itself. Duplicate mode fails at the string copy after the array.
  // Either way the count is 0 and no array is returned.
  rs_test_fail_alloc_after(0);
  EXPECT_EQ(colattr_extract(4, list, &n, &arr, COLATTR_SHARE), STATUS_NO_MEMORY);
  rs_test_fail_alloc_after(1); /* the array succeeds, the string copy fails */
  EXPECT_EQ(colattr_extract(4, list, &n, &arr, COLATTR_DUP), STATUS_NO_MEMORY);
  rs_test_fail_alloc_after(-1);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(arr, nullptr);
}

/* ---- small helpers ------------------------------------------------------------ */

TEST(TextCopyOut, CutsToTheBufferAndReportsIt) {
  // Each case is source text, buffer size, return value, reported length and expected contents. A
  // cut text returns -1 and is still terminated: "abc" in 3 bytes gives "ab" with length 2. Size 0
  // writes nothing and reports length 0.
  struct Case {
    const char *src;
    uint16_t size;
    int ret;
    uint16_t len;
    const char *want;
  } cases[] = {
      {"abc", 3, -1, 2, "ab"},  {"abc", 4, 0, 3, "abc"}, {"abc", 10, 0, 3, "abc"},
      {"abc", 1, -1, 0, ""},    {"", 1, 0, 0, ""},       {"abc", 0, -1, 0, nullptr},
  };
  for (const Case &c : cases) {
    char buf[16];
    memset(buf, 'Z', sizeof buf);
    uint16_t len = 777;
    EXPECT_EQ(text_copy_out(c.src, buf, c.size, &len), c.ret) << c.src << "/" << c.size;
    EXPECT_EQ(len, c.len) << c.src << "/" << c.size;
    if (c.want)
      EXPECT_STREQ(buf, c.want);
    else
      EXPECT_EQ(buf[0], 'Z') << "nothing copied for size 0";
  }
  char buf[4];
  uint16_t len;
  // A null source or a null buffer returns -1. A null length pointer is allowed.
  EXPECT_EQ(text_copy_out(nullptr, buf, 4, &len), -1);
  EXPECT_EQ(text_copy_out("a", nullptr, 4, &len), -1);
  EXPECT_EQ(text_copy_out("a", buf, 4, nullptr), 0) << "the length is optional";
}

TEST(SmallRecords, StringPairAndMessageTextsAreReleasedAndCleared) {
  // Both fields are freed and set to null, so freeing the pair again would not double-free.
  StrPair p{strdup("name"), strdup("text")};
  free_str_pair(&p);
  EXPECT_EQ(p.name, nullptr);
  EXPECT_EQ(p.text, nullptr);
  MessageTexts m{};
  m.native_code = -5;
  m.count = 3;
  m.texts = static_cast<char **>(calloc(3, sizeof(char *)));
  m.texts[0] = strdup("a");
  // `strvec_free` must release entries 0 and 2 past the null one at 1, then reset the count and
  // array pointer.
  m.texts[2] = strdup("c"); /* a message without text in between */
  strvec_free(&m);
  EXPECT_EQ(m.count, 0u);
  EXPECT_EQ(m.texts, nullptr);
}

}  // namespace
