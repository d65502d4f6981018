// Dataset cache: the byte layout of both files for every row-set type, fills
// around the 5000-row boundary from a scripted fetch, window reads of a
// spilled result, damaged files and failing files answered with statuses,
// and the temporary files' descriptors released by DSC_Close.
#include "cursor/dsc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "agent/rowset.h"
#include "cursor/tests/open_fds.h"
#include "tests/support/resident.h"
#include "support/log.h"

namespace {

// ---- helpers -------------------------------------------------------------

std::string hex(const std::vector<unsigned char> &b) {
  static const char *digits = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

std::vector<unsigned char> unhex(std::string h) {
  std::string clean;
  for (char c : h)
    if (c != ' ') clean += c;
  std::vector<unsigned char> b;
  for (size_t i = 0; i + 1 < clean.size(); i += 2)
    b.push_back(static_cast<unsigned char>(std::stoi(clean.substr(i, 2), nullptr, 16)));
  return b;
}

std::vector<unsigned char> file_bytes(FILE *f) {
  fflush(f);
  std::vector<unsigned char> b;
  unsigned char buf[4096];
  off_t at = 0;
  for (;;) {
    ssize_t n = pread(fileno(f), buf, sizeof buf, at);
    if (n <= 0) break;
    b.insert(b.end(), buf, buf + n);
    at += n;
  }
  return b;
}

void poke(FILE *f, off_t at, int32_t v) {
  fflush(f);
  ASSERT_EQ(pwrite(fileno(f), &v, sizeof v, at), static_cast<ssize_t>(sizeof v));
}
void poke64(FILE *f, off_t at, int64_t v) {
  fflush(f);
  ASSERT_EQ(pwrite(fileno(f), &v, sizeof v, at), static_cast<ssize_t>(sizeof v));
}
int32_t peek(FILE *f, off_t at) {
  int32_t v = 0;
  fflush(f);
  EXPECT_EQ(pread(fileno(f), &v, sizeof v, at), static_cast<ssize_t>(sizeof v));
  return v;
}
int64_t peek64(FILE *f, off_t at) {
  int64_t v = 0;
  fflush(f);
  EXPECT_EQ(pread(fileno(f), &v, sizeof v, at), static_cast<ssize_t>(sizeof v));
  return v;
}

struct Col {
  uint32_t type;
  uint32_t elem_len;
};

// A row set with the given columns and room for n rows, none filled.
void make_rowset(RowSet *rs, const std::vector<Col> &cols, int32_t n) {
  ASSERT_EQ(rs_init(rs, static_cast<uint16_t>(cols.size())), 0);
  for (size_t c = 0; c < cols.size(); c++) {
    rs->cols[c].type = cols[c].type;
    rs->cols[c].elem_len = cols[c].elem_len;
  }
  rs->cols_used = static_cast<uint16_t>(cols.size());
  ASSERT_EQ(rs_alloc_rows(rs, n), 0);
}

struct OwnedRowSet {
  RowSet rs{};
  ~OwnedRowSet() { rs_free(&rs); }
};

void set_long(ColumnBuffer *col, int32_t r, const void *bytes, uint32_t size, size_t buf_bytes) {
  LongValue lv{size, nullptr};
  if (buf_bytes) {
    lv.buf = calloc(1, buf_bytes);
    memcpy(lv.buf, bytes, buf_bytes);
  }
  memcpy(rs_slot(col, r), &lv, sizeof lv);
}

LongValue get_long(const ColumnBuffer *col, int32_t r) {
  LongValue lv;
  memcpy(&lv, rs_slot(col, r), sizeof lv);
  return lv;
}

// Row i of a and row j of b hold the same indicators and values; with
// b_from given, a's columns are those of b from column b_from on.
::testing::AssertionResult same_row(const RowSet &a, int32_t i, const RowSet &b, int32_t j, int b_from = -1) {
  if (b_from < 0 ? a.cols_used != b.cols_used : a.cols_used + b_from > b.cols_used)
    return ::testing::AssertionFailure() << "column counts differ";
  if (b_from < 0) b_from = 0;
  for (uint16_t c = 0; c < a.cols_used; c++) {
    const ColumnBuffer *x = &a.cols[c], *y = &b.cols[b_from + c];
    if (x->type != y->type || x->elem_len != y->elem_len)
      return ::testing::AssertionFailure() << "column " << c << " layout differs";
    if (x->ind[i] != y->ind[j])
      return ::testing::AssertionFailure() << "column " << c << " indicator " << x->ind[i]
                                           << " vs " << y->ind[j];
    if (x->ind[i] != 0) continue;
    if (rs_is_long_type(x->type)) {
      LongValue u = get_long(x, i), v = get_long(y, j);
      size_t bytes = x->type == RST_LONGWCHAR ? size_t{u.size} * 4 : u.size;
      if (u.size != v.size || (bytes && memcmp(u.buf, v.buf, bytes) != 0))
        return ::testing::AssertionFailure() << "column " << c << " long value differs";
    } else if (memcmp(rs_slot(x, i), rs_slot(y, j), x->elem_len) != 0) {
      return ::testing::AssertionFailure() << "column " << c << " slot differs";
    }
  }
  return ::testing::AssertionSuccess();
}

// ---- the log -------------------------------------------------------------

std::mutex g_log_mutex;
std::vector<std::string> g_log;

void capture(LogTarget *, int level, const char *text) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  if (level == 7) g_log.push_back(text);
}

struct LogCapture {
  LogTarget *t;
  LogCapture() {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log.clear();
    t = log_add_callback(capture, nullptr, 7, ~0u, 0);
  }
  ~LogCapture() { log_remove(t); }
  int count(const std::string &line) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    int n = 0;
    for (auto &l : g_log) n += l == line + "\n";
    return n;
  }
};

std::string addr(const void *p) {
  char buf[64];
  snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

// ---- the scripted result -------------------------------------------------

// Every row-set type once, with the element length the row-set helpers give
// for a declared length of 6.
std::vector<Col> all_types() {
  std::vector<Col> cols;
  for (uint32_t t = 0; t <= RST_MAX; t++) cols.push_back({t, rs_type_size(t, 6)});
  return cols;
}

// Deterministic content of result row r: NULLs, other nonzero indicators,
// counted values from empty to full, long values from 0 bytes up.
void fill_row(RowSet *rs, int32_t r) {
  for (uint16_t c = 0; c < rs->cols_used; c++) {
    ColumnBuffer *col = &rs->cols[c];
    unsigned x = static_cast<unsigned>(r) * 131u + c * 7u;
    unsigned char *slot = rs_slot(col, r);
    if ((r + c) % 7 == 3) {
      col->ind[r] = -1;
      continue;
    }
    if ((r + c) % 11 == 5) {
      col->ind[r] = -2;  // any other nonzero indicator: stored alone
      continue;
    }
    col->ind[r] = 0;
    switch (col->type) {
      case RST_NONE:  // holds no value: its slot stays zero
        break;
      case RST_LONGCHAR: case RST_LONGBINARY: case RST_LONGWCHAR: {
        uint32_t n = x % 40;
        size_t unit = col->type == RST_LONGWCHAR ? 4 : 1;
        std::vector<unsigned char> b((n + 1) * unit, 0);
        for (size_t i = 0; i < n * unit; i++) b[i] = static_cast<unsigned char>(x + i + 1);
        set_long(col, r, b.data(), n, col->type == RST_LONGBINARY ? n : (n + 1) * unit);
        break;
      }
      case RST_VARCHAR8: case RST_VARBIN8: {
        uint8_t n = static_cast<uint8_t>(x % col->elem_len);
        slot[0] = n;
        for (unsigned i = 0; i < n; i++) slot[1 + i] = static_cast<unsigned char>(x + i);
        break;
      }
      case RST_VARCHAR16: case RST_VARBIN16: {
        uint16_t n = static_cast<uint16_t>(x % (col->elem_len - 1));
        memcpy(slot, &n, 2);
        for (unsigned i = 0; i < n; i++) slot[2 + i] = static_cast<unsigned char>(x + i);
        break;
      }
      case RST_VARCHAR32: case RST_VARBIN32: case RST_WVARCHAR32: {
        uint32_t unit = col->type == RST_WVARCHAR32 ? 4 : 1;
        uint32_t n = x % ((col->elem_len - 4) / unit + 1);
        memcpy(slot, &n, 4);
        for (unsigned i = 0; i < n * unit; i++) slot[4 + i] = static_cast<unsigned char>(x + i);
        break;
      }
      case RST_STRING: case RST_WSTRING: {
        // a text of nonzero units, from empty to as long as the slot
        // allows, then zeros (as a fetch leaves a slot)
        uint32_t unit = col->type == RST_WSTRING ? 4 : 1;
        uint32_t n = x % (col->elem_len / unit);
        for (unsigned i = 0; i < n; i++) slot[i * unit] = static_cast<unsigned char>(1 + (x + i) % 255);
        break;
      }
      default:
        for (unsigned i = 0; i < col->elem_len; i++)
          slot[i] = static_cast<unsigned char>(x + i * 3);
    }
  }
  rs->rows_filled = r + 1;
}

// A scripted statement: `rows` rows of `cols`, handed out `batch_limit` at a
// time at most; a fetch that reaches row fail_at delivers the rows before it
// and answers fail_status. With skip_failed, as the bridge's fetch does for
// a value it cannot read, the row at fail_at is passed over (its slot left
// after the rows delivered) and the next fetch goes on after it.
struct Script {
  std::vector<Col> cols;
  int32_t rows = 0;
  int32_t next = 0;
  int32_t fail_at = -1;
  int fail_status = 0;
  int32_t batch_limit = 1000;
  bool skip_failed = false;
  int fetches = 0;
  std::vector<uint16_t> sizes_asked;
  RowSet all{};

  void build() {
    make_rowset(&all, cols, rows);
    for (int32_t r = 0; r < rows; r++) fill_row(&all, r);
  }
  ~Script() { rs_free(&all); }
};

Script *g_script;

int scripted_fetch(DrvHandle stmt, uint16_t want, RowSet *out) {
  Script *s = g_script;
  if (stmt != 0x51) return 21;
  s->fetches++;
  s->sizes_asked.push_back(want);
  rs_free(out);
  int32_t n = std::min<int32_t>({want, s->batch_limit, s->rows - s->next});
  int st = 0;
  if (s->fail_at >= 0 && s->next + n > s->fail_at) {
    n = s->fail_at - s->next;
    st = s->fail_status;
  }
  bool has_long = false;
  for (const Col &c : s->cols) has_long |= rs_is_long_type(c.type);
  // Like the bridge, the end of a result with a long column leaves the
  // columns of one row and no row filled.
  if (n <= 0 && !st) {
    if (has_long) make_rowset(out, s->cols, 1);
    return 0;
  }
  const bool pass_over = st && s->skip_failed;
  make_rowset(out, s->cols, pass_over ? n + 1 : n);
  for (int32_t i = 0; i < n; i++) EXPECT_EQ(rs_put_row(out, &s->all, i, s->next + i, 0), 0);
  s->next += n;
  if (pass_over) {
    s->next++;
    s->fail_at = -1;
  }
  return st;
}

const DRV_Entries kDriver = [] {
  DRV_Entries e{};
  e.DRV_Fetch = scripted_fetch;
  return e;
}();

constexpr DrvHandle kStmt = 0x51;

// A cache, its owner's row set and window start, filled from a script.
struct Owner {
  DSC dsc;
  OwnedRowSet rows;
  int32_t window_start = 0;
  int32_t total = -7;
  Owner() { DSC_Init(&dsc); }
  ~Owner() { DSC_Close(&dsc); }
  int fill(Script *s, bool mark = false) {
    g_script = s;
    int st = mark ? dsc_OpenMarking(&dsc, &kDriver, kStmt, &rows.rs, &total)
                  : dsc_Open(&dsc, &kDriver, kStmt, &rows.rs, &total);
    window_start = dsc.state == DSC_SPILLED ? -1 : 0;
    return st;
  }
  int load(int32_t first, int32_t count) {
    return DSC_LoadWindow(&dsc, first, count, &window_start, &rows.rs);
  }
};

// ---- on-disk layout --------------------------------------------------------

// One column of one row: the slot as the driver left it and the value bytes
// the data file must hold after its indicator, written out from the layout.
struct LayoutCase {
  const char *name;
  uint32_t type;
  uint32_t elem_len;
  const char *slot;   // hex of the slot (non-long types)
  const char *value;  // hex of the value in the file
};

const LayoutCase kLayout[] = {
    {"none", 0, 1, "00", ""},
    {"unsigned8", 2, 1, "fe", "fe000000"},
    {"bit", 6, 1, "01", "01000000"},
    {"signed8", 3, 1, "fe", "feffffff"},
    {"signed16", 4, 2, "feff", "feffffff"},
    {"unsigned16", 7, 2, "feff", "feff0000"},
    {"long", 5, 4, "78563412", "78563412"},
    {"ulong", 8, 4, "ffffffff", "ffffffff"},
    {"float", 9, 4, "0000803f", "0000803f"},
    {"double", 10, 8, "000000000000f03f", "000000000000f03f"},
    // year -5, month 12, day 31
    {"date", 11, 6, "fbff0c001f00", "fbffffff0c0000001f000000"},
    // year 2000, month 0x8001: only the year is sign-extended
    {"dateHighMonth", 11, 6, "d0070180ffff", "d007000001800000ffff0000"},
    // 23:59:58
    {"time", 12, 6, "17003b003a00", "170000003b0000003a000000"},
    // hour 0xffff: zero-extended
    {"timeHighHour", 12, 6, "ffff00000100", "ffff00000000000001000000"},
    // 2026-12-13 17:01:02, fraction 0x01020304
    {"timestamp", 13, 16, "ea070c000d0011000100020004030201",
     "ea0700000c0000000d00000011000000010000000200000004030201"},
    {"char", 1, 3, "78797a", "78797a"},
    {"binary", 14, 2, "0102", "0102"},
    // a terminated text: its count, then the units before the terminator
    {"string", 17, 4, "61620000", "020000006162"},
    {"stringFull", 17, 3, "616263", "03000000616263"},
    {"stringEmpty", 17, 4, "00000000", "00000000"},
    {"varchar8", 18, 5, "0261620000", "020000006162"},
    {"varbin8", 21, 5, "03010203ff", "03000000010203"},
    {"varchar16", 19, 6, "030078797a00", "0300000078797a"},
    {"varbin16", 22, 6, "0000ffffffff", "00000000"},
    {"varchar32", 20, 8, "0200000061620000", "020000006162"},
    {"varbin32", 23, 8, "04000000deadbeef", "04000000deadbeef"},
    {"wchar", 24, 4, "5a000000", "5a000000"},
    {"wstring", 25, 8, "5a00000000000000", "010000005a000000"},
    {"wstringFull", 25, 8, "5a0000005b000000", "020000005a0000005b000000"},
    {"wvarchar32", 27, 12, "0100000041000000ffffffff", "0100000041000000"},
};

class Layout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, FilesHoldTheValueAsWrittenAndReadItBack) {
  const LayoutCase &k = GetParam();
  OwnedRowSet in;
  make_rowset(&in.rs, {{k.type, k.elem_len}}, 2);
  std::vector<unsigned char> slot = unhex(k.slot);
  ASSERT_EQ(slot.size(), k.elem_len);
  memcpy(rs_slot(&in.rs.cols[0], 0), slot.data(), slot.size());
  in.rs.cols[0].ind[0] = 0;
  in.rs.cols[0].ind[1] = -1;  // NULL: the indicator alone
  in.rs.rows_filled = 2;
  FILE *data = tmpfile(), *index = tmpfile();
  ASSERT_TRUE(data && index);
  ASSERT_EQ(dsc_WriteRows(DSC_WRITE, data, index, &in.rs, 0, 0), 1);

  char head[64];
  snprintf(head, sizeof head, "01000000 02000000 %02x000000 %02x000000 00000000", k.type,
           k.elem_len);
  std::string want = hex(unhex(std::string(head) + k.value + "ffffffff"));
  EXPECT_EQ(hex(file_bytes(data)), want);
  // Rows start after 8 + 8 header bytes; the second after the first's
  // indicator and value.
  size_t second = 16 + 4 + unhex(k.value).size();
  char idx[64];
  snprintf(idx, sizeof idx, "1000000000000000 %02zx00000000000000", second);
  EXPECT_EQ(hex(file_bytes(index)), hex(unhex(idx)));

  OwnedRowSet out;
  ASSERT_EQ(dsc_WriteRows(DSC_READ, data, index, &out.rs, 0, 0), 1);
  ASSERT_EQ(out.rs.rows_filled, 2);
  ASSERT_EQ(out.rs.cols_used, 1);
  EXPECT_EQ(out.rs.cols[0].type, k.type);
  EXPECT_EQ(out.rs.cols[0].elem_len, k.elem_len);
  EXPECT_EQ(out.rs.cols[0].ind[0], 0);
  EXPECT_EQ(out.rs.cols[0].ind[1], -1);
  // The slot read back: the value's bytes, and nothing of what the slot
  // held beyond a counted value's count.
  std::vector<unsigned char> back(rs_slot(&out.rs.cols[0], 0),
                                  rs_slot(&out.rs.cols[0], 0) + k.elem_len);
  std::vector<unsigned char> expect = slot;
  if (k.type == 0) expect.assign(k.elem_len, 0);
  if (k.type == 21) expect = unhex("0301020300");
  if (k.type == 22) expect = unhex("000000000000");
  if (k.type == 27) expect = unhex("010000004100000000000000");
  EXPECT_EQ(hex(back), hex(expect));
  fclose(data);
  fclose(index);
}

INSTANTIATE_TEST_SUITE_P(EveryFixedType, Layout, ::testing::ValuesIn(kLayout),
                         [](const auto &i) { return std::string(i.param.name); });

struct LongCase {
  const char *name;
  uint32_t type;
  const char *bytes;  // the value's bytes
  uint32_t size;      // bytes, or characters for type 26
  const char *value;  // hex of the value in the file
  const char *back;   // hex of the buffer read back, terminator included
};

const LongCase kLong[] = {
    {"longchar", 15, "616263", 3, "03000000616263", "61626300"},
    {"longcharEmpty", 15, "", 0, "00000000", "00"},
    {"longbinary", 16, "0001ff", 3, "030000000001ff", "0001ff"},
    {"longbinaryEmpty", 16, "", 0, "00000000", ""},
    {"longwide", 26, "6800000069000000", 2, "020000006800000069000000", "680000006900000000000000"},
    {"longwideEmpty", 26, "", 0, "00000000", "00000000"},
};

class LongLayout : public ::testing::TestWithParam<LongCase> {};

TEST_P(LongLayout, CountThenBytesAndReadBackTerminated) {
  const LongCase &k = GetParam();
  OwnedRowSet in;
  make_rowset(&in.rs, {{k.type, 16}}, 1);
  std::vector<unsigned char> b = unhex(k.bytes);
  set_long(&in.rs.cols[0], 0, b.data(), k.size, b.size());
  in.rs.cols[0].ind[0] = 0;
  in.rs.rows_filled = 1;
  FILE *data = tmpfile(), *index = tmpfile();
  ASSERT_TRUE(data && index);
  ASSERT_EQ(dsc_WriteRows(DSC_WRITE, data, index, &in.rs, 0, 0), 1);
  char head[64];
  snprintf(head, sizeof head, "01000000 01000000 %02x000000 10000000 00000000", k.type);
  EXPECT_EQ(hex(file_bytes(data)), hex(unhex(std::string(head) + k.value)));
  EXPECT_EQ(hex(file_bytes(index)), "1000000000000000");

  OwnedRowSet out;
  ASSERT_EQ(dsc_WriteRows(DSC_READ, data, index, &out.rs, 0, 0), 1);
  ASSERT_EQ(out.rs.rows_filled, 1);
  LongValue lv = get_long(&out.rs.cols[0], 0);
  EXPECT_EQ(lv.size, k.size);
  std::vector<unsigned char> want = unhex(k.back);
  if (want.empty()) {
    EXPECT_EQ(lv.buf, nullptr);
  } else {
    ASSERT_NE(lv.buf, nullptr);
    EXPECT_EQ(hex(std::vector<unsigned char>(static_cast<unsigned char *>(lv.buf),
                                             static_cast<unsigned char *>(lv.buf) + want.size())),
              hex(want));
  }
  fclose(data);
  fclose(index);
}

INSTANTIATE_TEST_SUITE_P(LongTypes, LongLayout, ::testing::ValuesIn(kLong),
                         [](const auto &i) { return std::string(i.param.name); });

// A terminated text read back must fit its slot and hold no terminator
// among its units: a count of at most the element length (bytes) or a
// quarter of it (characters); a negative count, one beyond the slot, or a
// zero unit among those counted fails the read. The file is written from
// one row holding "ab" (type 17, slot 4) or one character (type 25, slot
// 8); the count sits after the header (8), the descriptor (8) and the
// indicator, the units after it (replaced by `units` where given).
TEST(DscLayout, DamagedTextCountsAndUnitsFailTheRead) {
  const struct {
    uint32_t type, elem_len;
    const char *slot;
    int32_t count;
    const char *units; /* hex written after the count; "" leaves them */
    const char *want;  /* the slot read back; nullptr: the read fails */
  } cases[] = {
      {17, 4, "61620000", 2, "", "61620000"},
      {17, 4, "61620000", 4, "61626364", "61626364"},
      {17, 4, "61620000", -1, "", nullptr},
      {17, 4, "61620000", 5, "", nullptr},
      {17, 4, "61620000", 3, "610062", nullptr},
      {25, 8, "5a00000000000000", 1, "", "5a00000000000000"},
      {25, 8, "5a00000000000000", 3, "", nullptr},
      {25, 8, "5a00000000000000", 2, "0000000041000000", nullptr},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(std::to_string(k.type) + " count " + std::to_string(k.count) + " units " + k.units);
    OwnedRowSet in;
    make_rowset(&in.rs, {{k.type, k.elem_len}}, 1);
    std::vector<unsigned char> slot = unhex(k.slot);
    memcpy(rs_slot(&in.rs.cols[0], 0), slot.data(), slot.size());
    in.rs.cols[0].ind[0] = 0;
    in.rs.rows_filled = 1;
    FILE *data = tmpfile(), *index = tmpfile();
    ASSERT_TRUE(data && index);
    ASSERT_EQ(dsc_WriteRows(DSC_WRITE, data, index, &in.rs, 0, 0), 1);
    // pad the file so that the count and units alone decide
    ASSERT_EQ(fseeko(data, 0, SEEK_END), 0);
    ASSERT_EQ(fwrite(std::string(64, 'z').data(), 1, 64, data), 64u);
    ASSERT_EQ(fseeko(data, 20, SEEK_SET), 0);
    ASSERT_EQ(fwrite(&k.count, 4, 1, data), 1u);
    const std::vector<unsigned char> units = unhex(k.units);
    if (!units.empty()) {
      ASSERT_EQ(fwrite(units.data(), 1, units.size(), data), units.size());
    }
    fflush(data);
    OwnedRowSet out;
    EXPECT_EQ(dsc_WriteRows(DSC_READ, data, index, &out.rs, 0, 0), k.want ? 1 : 0);
    if (k.want) {
      EXPECT_EQ(hex({rs_slot(&out.rs.cols[0], 0), rs_slot(&out.rs.cols[0], 0) + k.elem_len}), k.want);
    } else {
      EXPECT_EQ(out.rs.cols_used, 0);
    }
    fclose(data);
    fclose(index);
  }
}

TEST(DscLayout, OtherNonzeroIndicatorIsStoredAloneAndReadBack) {
  OwnedRowSet in;
  make_rowset(&in.rs, {{RST_LONG, 4}, {RST_LONGCHAR, 16}}, 1);
  memcpy(rs_slot(&in.rs.cols[0], 0), "\x01\x02\x03\x04", 4);
  in.rs.cols[0].ind[0] = -3;
  in.rs.cols[1].ind[0] = 5;
  in.rs.rows_filled = 1;
  FILE *data = tmpfile(), *index = tmpfile();
  ASSERT_EQ(dsc_WriteRows(DSC_WRITE, data, index, &in.rs, 0, 0), 1);
  EXPECT_EQ(hex(file_bytes(data)),
            hex(unhex("02000000 01000000 05000000 04000000 0f000000 10000000 fdffffff 05000000")));
  OwnedRowSet out;
  ASSERT_EQ(dsc_WriteRows(DSC_READ, data, index, &out.rs, 0, 0), 1);
  EXPECT_EQ(out.rs.cols[0].ind[0], -3);
  EXPECT_EQ(out.rs.cols[1].ind[0], 5);
  EXPECT_EQ(hex({rs_slot(&out.rs.cols[0], 0), rs_slot(&out.rs.cols[0], 0) + 4}), "00000000");
  EXPECT_EQ(get_long(&out.rs.cols[1], 0).buf, nullptr);
  fclose(data);
  fclose(index);
}

TEST(DscLayout, PartialWriteAndAppendKeepHeaderAndIndex) {
  OwnedRowSet in;
  make_rowset(&in.rs, {{RST_LONG, 4}}, 5);
  for (int32_t r = 0; r < 5; r++) {
    int32_t v = 100 + r;
    memcpy(rs_slot(&in.rs.cols[0], r), &v, 4);
    in.rs.cols[0].ind[r] = 0;
  }
  in.rs.rows_filled = 5;
  FILE *data = tmpfile(), *index = tmpfile();
  // Rows 1 and 2 only; the header says 2.
  ASSERT_EQ(dsc_WriteRows(DSC_WRITE, data, index, &in.rs, 1, 2), 1);
  EXPECT_EQ(hex(file_bytes(data)),
            hex(unhex("01000000 02000000 05000000 04000000 00000000 65000000 00000000 66000000")));
  EXPECT_EQ(hex(file_bytes(index)), hex(unhex("1000000000000000 1800000000000000")));
  // Appending all five: the header says 7, the index grows by five entries.
  ASSERT_EQ(dsc_AppendRows(data, index, &in.rs), 1);
  EXPECT_EQ(peek(data, 4), 7);
  EXPECT_EQ(peek64(index, 16), 0x20);
  EXPECT_EQ(peek64(index, 48), 0x40);
  OwnedRowSet out;
  ASSERT_EQ(dsc_WriteRows(DSC_READ, data, index, &out.rs, 3, 3), 1);
  ASSERT_EQ(out.rs.rows_filled, 3);
  for (int32_t r = 0; r < 3; r++) {
    int32_t v;
    memcpy(&v, rs_slot(&out.rs.cols[0], r), 4);
    EXPECT_EQ(v, 101 + r);
  }
  // Count 0 and a count past the end read every remaining row.
  ASSERT_EQ(dsc_WriteRows(DSC_READ, data, index, &out.rs, 5, 0), 1);
  EXPECT_EQ(out.rs.rows_filled, 2);
  ASSERT_EQ(dsc_WriteRows(DSC_READ, data, index, &out.rs, 4, 99), 1);
  EXPECT_EQ(out.rs.rows_filled, 3);
  EXPECT_EQ(dsc_WriteRows(DSC_READ, data, index, &out.rs, 7, 1), 0);
  fclose(data);
  fclose(index);
}

// ---- writes that must fail -------------------------------------------------

struct BadWrite {
  const char *name;
  uint32_t type;
  uint32_t elem_len;
  const char *slot;
};

const BadWrite kBadWrites[] = {
    {"typeAbove27", 28, 4, "01000000"},
    {"varchar8CountBeyondSlot", 18, 3, "050000"},
    {"varbin16CountBeyondSlot", 22, 4, "0300ffff"},
    {"varchar32CountBeyondSlot", 20, 8, "05000000ffffffff"},
    {"wvarchar32CountBeyondSlot", 27, 8, "02000000ffffffff"},
    {"longSlotTooShort", 15, 8, "0000000000000000"},
    {"dateSlotTooShort", 11, 4, "00000000"},
};

class WriteFails : public ::testing::TestWithParam<BadWrite> {};

TEST_P(WriteFails, AnswersFailureWithoutReadingPastTheSlot) {
  const BadWrite &k = GetParam();
  OwnedRowSet in;
  make_rowset(&in.rs, {{k.type, k.elem_len}}, 1);
  std::vector<unsigned char> slot = unhex(k.slot);
  memcpy(rs_slot(&in.rs.cols[0], 0), slot.data(), slot.size());
  in.rs.cols[0].ind[0] = 0;
  in.rs.rows_filled = 1;
  FILE *data = tmpfile(), *index = tmpfile();
  EXPECT_EQ(dsc_WriteRows(DSC_WRITE, data, index, &in.rs, 0, 0), 0);
  fclose(data);
  fclose(index);
}

INSTANTIATE_TEST_SUITE_P(Dsc, WriteFails, ::testing::ValuesIn(kBadWrites),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(DscWrite, ArgumentsAndFullDeviceFail) {
  OwnedRowSet in;
  make_rowset(&in.rs, {{RST_LONG, 4}}, 1);
  in.rs.rows_filled = 1;
  FILE *data = tmpfile(), *index = tmpfile();
  EXPECT_EQ(dsc_WriteRows(DSC_WRITE, data, index, &in.rs, 1, 0), 0);  // first at the row count
  EXPECT_EQ(dsc_WriteRows(DSC_WRITE, data, index, &in.rs, -1, 0), 0);
  EXPECT_EQ(dsc_WriteRows(DSC_WRITE, nullptr, index, &in.rs, 0, 0), 0);
  EXPECT_EQ(dsc_WriteRows(2, data, index, &in.rs, 0, 0), 0);
  OwnedRowSet none;  // no columns
  EXPECT_EQ(dsc_WriteRows(DSC_WRITE, data, index, &none.rs, 0, 0), 0);
  fclose(data);
  fclose(index);
  // A device that takes no bytes: the failure shows when the rows are
  // flushed, and is answered.
  FILE *full = fopen("/dev/full", "w+");
  FILE *idx = tmpfile();
  ASSERT_TRUE(full && idx);
  EXPECT_EQ(dsc_WriteRows(DSC_WRITE, full, idx, &in.rs, 0, 0), 0);
  EXPECT_EQ(dsc_WriteRows(DSC_WRITE, idx, full, &in.rs, 0, 0), 0);
  fclose(full);
  fclose(idx);
}

// ---- fills around the memory limit ----------------------------------------

struct FillCase {
  int32_t rows;
  int fetches;  // driver fetches until the empty batch
};

// 5450 rows: spilled at 5200, then 250 more rows in two batches.
const FillCase kFills[] = {
    {0, 1},     {1, 2},     {200, 2},   {4999, 26}, {5000, 26},
    {5001, 27}, {5200, 27}, {5201, 28}, {5450, 29},
};

class Fill : public ::testing::TestWithParam<FillCase> {};

TEST_P(Fill, SpillsOnlyBeyond5000RowsAndCountsEveryRow) {
  const FillCase &k = GetParam();
  bool spilled = k.rows > 5000;
  Script s;
  s.cols = {{RST_LONG, 4}, {RST_VARCHAR32, 12}, {RST_LONGCHAR, 16}};
  s.rows = k.rows;
  s.build();
  LogCapture log;
  int fds = open_fds();
  Owner o;
  ASSERT_EQ(o.fill(&s), 0);
  EXPECT_EQ(o.total, k.rows);
  EXPECT_EQ(s.fetches, k.fetches);
  for (uint16_t asked : s.sizes_asked) EXPECT_EQ(asked, 200);
  std::string opened = "dsc_Open: Opened temporary files for pDSC=" + addr(&o.dsc);
  std::string closed = "DSC_Close: Closed temporary files for pDSC=" + addr(&o.dsc);
  if (spilled) {
    EXPECT_EQ(o.dsc.state, DSC_SPILLED);
    ASSERT_TRUE(o.dsc.data && o.dsc.index);
    EXPECT_EQ(o.rows.rs.rows_filled, 0);
    EXPECT_EQ(o.rows.rs.cols_used, 0);
    EXPECT_EQ(open_fds(), fds + 2);
    EXPECT_EQ(peek(o.dsc.data, 0), 3);
    EXPECT_EQ(peek(o.dsc.data, 4), k.rows);  // the header counts every row
    EXPECT_EQ(file_bytes(o.dsc.index).size(), size_t(k.rows) * 8);
    EXPECT_EQ(peek64(o.dsc.index, 0), 8 + 3 * 8);
    EXPECT_EQ(log.count(opened), 1);
  } else {
    EXPECT_EQ(o.dsc.state, DSC_IN_MEMORY);
    EXPECT_EQ(o.dsc.data, nullptr);
    EXPECT_EQ(o.dsc.index, nullptr);
    EXPECT_EQ(open_fds(), fds);
    ASSERT_EQ(o.rows.rs.rows_filled, k.rows);
    for (int32_t r = 0; r < k.rows; r++) ASSERT_TRUE(same_row(o.rows.rs, r, s.all, r)) << r;
    EXPECT_EQ(log.count(opened), 0);
  }
  DSC_Close(&o.dsc);
  EXPECT_EQ(o.dsc.state, DSC_IN_MEMORY);
  EXPECT_EQ(o.dsc.window_size, 5000u);
  EXPECT_EQ(open_fds(), fds);
  EXPECT_EQ(log.count(closed), spilled ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Dsc, Fill, ::testing::ValuesIn(kFills),
                         [](const auto &i) { return std::to_string(i.param.rows) + "Rows"; });

// Drivers that deliver fewer rows than asked (one row per fetch with a long
// column): the fill goes on until an empty batch and keeps every row.
TEST(DscFill, ShortBatchesFillAndSpillAlike) {
  for (int32_t limit : {1, 7}) {
    SCOPED_TRACE(limit);
    Script s;
    s.cols = {{RST_LONG, 4}, {RST_LONGBINARY, 16}};
    s.rows = 5010;
    s.batch_limit = limit;
    s.build();
    Owner o;
    ASSERT_EQ(o.fill(&s), 0);
    EXPECT_EQ(o.total, 5010);
    EXPECT_EQ(s.fetches, (5010 + limit - 1) / limit + 1);
    ASSERT_EQ(o.dsc.state, DSC_SPILLED);
    EXPECT_EQ(peek(o.dsc.data, 4), 5010);
    EXPECT_EQ(o.rows.rs.cols_used, 0);
    // 2600 rows asked: a window of 5200 from row 0 holds the whole result.
    ASSERT_EQ(o.load(0, 2600), 0);
    EXPECT_EQ(o.dsc.window_size, 5200u);
    ASSERT_EQ(o.window_start, 0);
    ASSERT_EQ(o.rows.rs.rows_filled, 5010);
    for (int32_t r = 0; r < 5010; r++) ASSERT_TRUE(same_row(o.rows.rs, r, s.all, r)) << r;
  }
}

// ---- a spilled result of every type ----------------------------------------

class Spilled : public ::testing::Test {
 protected:
  static Script *s;
  static void SetUpTestSuite() {
    s = new Script;
    s->cols = all_types();
    s->rows = 12000;
    s->build();
  }
  static void TearDownTestSuite() { delete s; }
  void SetUp() override {
    s->next = 0;
    ASSERT_EQ(o.fill(s), 0);
    ASSERT_EQ(o.total, 12000);
    ASSERT_EQ(o.dsc.state, DSC_SPILLED);
    ASSERT_EQ(o.window_start, -1);
  }
  // Result rows [first, first + n) are in the window at their place, the
  // window start subtracted.
  void expect_rows(int32_t first, int32_t n) {
    ASSERT_NE(o.window_start, -1);
    for (int32_t r = first; r < first + n; r++) {
      int32_t i = r - o.window_start;
      ASSERT_GE(i, 0);
      ASSERT_LT(i, o.rows.rs.rows_filled);
      ASSERT_TRUE(same_row(o.rows.rs, i, s->all, r)) << "result row " << r;
    }
  }
  Owner o;
};
Script *Spilled::s;

TEST_F(Spilled, WindowAroundRow4990) {
  ASSERT_EQ(o.load(4990, 20), 0);
  EXPECT_EQ(o.window_start, 4990 - (5000 - 20) / 2);  // 2500
  EXPECT_EQ(o.rows.rs.rows_filled, 5000);
  expect_rows(2500, 5000);
}

TEST_F(Spilled, WindowNearTheEndIsShort) {
  ASSERT_EQ(o.load(11000, 10), 0);
  EXPECT_EQ(o.window_start, 11000 - (5000 - 10) / 2);  // 8505
  EXPECT_EQ(o.rows.rs.rows_filled, 12000 - 8505);
  expect_rows(8505, 12000 - 8505);
  // The last row, and rows past it within the window: already there.
  const unsigned char *before = o.rows.rs.cols[0].data;
  ASSERT_EQ(o.load(11995, 10), 0);
  EXPECT_EQ(o.rows.rs.cols[0].data, before);
  EXPECT_EQ(o.window_start, 8505);
}

TEST_F(Spilled, WindowAtRow7000WithStartBelowIt) {
  ASSERT_EQ(o.load(7000, 100), 0);
  EXPECT_EQ(o.window_start, 4550);
  EXPECT_EQ(o.rows.rs.rows_filled, 5000);
  expect_rows(4550, 5000);
  // Row 7000 sits at index 2450; index 7000 is not a row of the window.
  EXPECT_TRUE(same_row(o.rows.rs, 2450, s->all, 7000));
  EXPECT_GT(7000, o.rows.rs.rows_filled);
  // Inside the window: nothing read.
  const unsigned char *before = o.rows.rs.cols[5].data;
  ASSERT_EQ(o.load(7100, 100), 0);
  ASSERT_EQ(o.load(4550, 1), 0);
  EXPECT_EQ(o.rows.rs.cols[5].data, before);
  EXPECT_EQ(o.window_start, 4550);
  // Below it: read again.
  ASSERT_EQ(o.load(4549, 1), 0);
  EXPECT_EQ(o.window_start, 4549 - 4999 / 2);
  expect_rows(4549, 1);
}

TEST_F(Spilled, LargeRequestGrowsTheWindowForGood) {
  ASSERT_EQ(o.load(6000, 3000), 0);
  EXPECT_EQ(o.dsc.window_size, 6000u);
  EXPECT_EQ(o.window_start, 6000 - (6000 - 3000) / 2);
  EXPECT_EQ(o.rows.rs.rows_filled, 6000);
  expect_rows(6000, 3000);
  ASSERT_EQ(o.load(100, 10), 0);
  EXPECT_EQ(o.dsc.window_size, 6000u);
  EXPECT_EQ(o.window_start, 0);  // 100 - 2995, not below 0
  EXPECT_EQ(o.rows.rs.rows_filled, 6000);
  expect_rows(0, 6000);
  // Closing keeps the window size; only a new cache starts at 5000 again.
  DSC_Close(&o.dsc);
  EXPECT_EQ(o.dsc.window_size, 6000u);
  DSC_Init(&o.dsc);
  EXPECT_EQ(o.dsc.window_size, 5000u);
}

TEST_F(Spilled, RequestsAtOrPastTheEndAnswer15) {
  ASSERT_EQ(o.load(11999, 1), 0);
  expect_rows(11999, 1);
  for (int32_t first : {12000, 12001, 14000, 17500, INT32_MAX}) {
    SCOPED_TRACE(first);
    o.window_start = -1;
    EXPECT_EQ(o.load(first, 1), 15);
    EXPECT_EQ(o.window_start, -1);
    EXPECT_EQ(o.rows.rs.rows_filled, 0);
  }
  // A window that ends at the last row does not claim rows past it.
  ASSERT_EQ(o.load(11000, 10), 0);
  EXPECT_EQ(o.load(12500, 10), 15);
  EXPECT_EQ(o.window_start, -1);
  EXPECT_EQ(o.rows.rs.rows_filled, 0);
  // and then reads again normally
  ASSERT_EQ(o.load(0, 10), 0);
  expect_rows(0, 10);
}

TEST_F(Spilled, BadRequestsAnswer15) {
  EXPECT_EQ(o.load(-1, 10), 15);
  EXPECT_EQ(o.load(10, -1), 15);
  EXPECT_EQ(DSC_LoadWindow(&o.dsc, 10, 10, &o.window_start, nullptr), 15);
  EXPECT_EQ(DSC_LoadWindow(&o.dsc, 10, 10, nullptr, &o.rows.rs), 15);
  EXPECT_EQ(DSC_LoadWindow(nullptr, 10, 10, &o.window_start, &o.rows.rs), 15);
  o.dsc.state = DSC_FILES_OPEN;
  EXPECT_EQ(o.load(10, 10), 15);
  o.dsc.state = DSC_SPILLED;
  ASSERT_EQ(o.load(10, 10), 0);
  expect_rows(10, 10);
}

TEST_F(Spilled, LoadAtReadsAWindowFromTheRow) {
  ASSERT_EQ(DSC_LoadAt(&o.dsc, &o.rows.rs, 3000), 0);
  EXPECT_EQ(o.rows.rs.rows_filled, 5000);
  o.window_start = 3000;
  expect_rows(3000, 5000);
  ASSERT_EQ(DSC_LoadAt(&o.dsc, &o.rows.rs, 11990), 0);
  EXPECT_EQ(o.rows.rs.rows_filled, 10);
  EXPECT_EQ(DSC_LoadAt(&o.dsc, &o.rows.rs, 12000), 15);
  EXPECT_EQ(DSC_LoadAt(&o.dsc, &o.rows.rs, -1), 15);
  EXPECT_EQ(DSC_LoadAt(&o.dsc, nullptr, 0), 15);
  DSC_Close(&o.dsc);
  EXPECT_EQ(DSC_LoadAt(&o.dsc, &o.rows.rs, 0), 15);
}

TEST(DscMemory, EveryWindowRequestAnswers0) {
  Script s;
  s.cols = all_types();
  s.rows = 300;
  s.build();
  Owner o;
  ASSERT_EQ(o.fill(&s), 0);
  ASSERT_EQ(o.dsc.state, DSC_IN_MEMORY);
  for (auto [first, count] : std::vector<std::pair<int32_t, int32_t>>{
           {0, 10}, {250, 100}, {299, 1}, {1000, 5}, {0, 0}}) {
    EXPECT_EQ(o.load(first, count), 0);
    EXPECT_EQ(o.window_start, 0);
    EXPECT_EQ(o.rows.rs.rows_filled, 300);
  }
  for (int32_t r = 0; r < 300; r++) ASSERT_TRUE(same_row(o.rows.rs, r, s.all, r));
  EXPECT_EQ(DSC_LoadAt(&o.dsc, &o.rows.rs, 0), 15);  // not spilled
}

// A keyset of 10,000 keys: the key of row 7000 is found at 7000 less the
// window start.
TEST(DscKeys, Row7000Of10000KeysIsAtItsIndexLessTheWindowStart) {
  Script s;
  s.cols = {{RST_LONG, 4}};
  s.rows = 10000;
  make_rowset(&s.all, s.cols, s.rows);
  for (int32_t r = 0; r < s.rows; r++) {
    int32_t key = 1000000 + r;
    memcpy(rs_slot(&s.all.cols[0], r), &key, 4);
    s.all.cols[0].ind[r] = 0;
  }
  s.all.rows_filled = s.rows;
  Owner o;
  ASSERT_EQ(o.fill(&s), 0);
  ASSERT_EQ(o.window_start, -1);
  ASSERT_EQ(o.load(7000, 1), 0);
  ASSERT_EQ(o.window_start, 7000 - 4999 / 2);
  int32_t key;
  memcpy(&key, rs_slot(&o.rows.rs.cols[0], 7000 - o.window_start), 4);
  EXPECT_EQ(key, 1007000);
}

// ---- failures during a fill ------------------------------------------------

TEST(DscFill, MissingArgumentsAnswer15AndLeaveTheTotal) {
  Script s;
  s.cols = {{RST_LONG, 4}};
  s.rows = 3;
  s.build();
  g_script = &s;
  DSC dsc;
  DSC_Init(&dsc);
  OwnedRowSet rows;
  int32_t total = -7;
  EXPECT_EQ(dsc_Open(nullptr, &kDriver, kStmt, &rows.rs, &total), 15);
  EXPECT_EQ(dsc_Open(&dsc, &kDriver, kStmt, nullptr, &total), 15);
  EXPECT_EQ(dsc_Open(&dsc, nullptr, kStmt, &rows.rs, &total), 15);
  DRV_Entries empty{};
  EXPECT_EQ(dsc_Open(&dsc, &empty, kStmt, &rows.rs, &total), 15);
  EXPECT_EQ(total, -7);
  EXPECT_EQ(s.fetches, 0);
  // Without an out pointer the fill still works.
  EXPECT_EQ(dsc_Open(&dsc, &kDriver, kStmt, &rows.rs, nullptr), 0);
  EXPECT_EQ(rows.rs.rows_filled, 3);
}

struct FetchFailCase {
  const char *name;
  int32_t rows;
  int32_t fail_at;
  uint32_t state;
  int32_t in_memory;  // rows left in the row set
};

const FetchFailCase kFetchFails[] = {
    {"FirstBatch", 1000, 50, DSC_IN_MEMORY, 50},
    {"InMemory", 1000, 650, DSC_IN_MEMORY, 650},
    {"AfterSpill", 8000, 5321, DSC_SPILLED, 121},
};

class FetchFails : public ::testing::TestWithParam<FetchFailCase> {};

TEST_P(FetchFails, EndTheFillWithTheDriverStatusCountingTheRowsRead) {
  const FetchFailCase &k = GetParam();
  Script s;
  s.cols = {{RST_LONG, 4}, {RST_STRING, 8}};
  s.rows = k.rows;
  s.fail_at = k.fail_at;
  s.fail_status = 77;
  s.build();
  int fds = open_fds();
  {
    Owner o;
    EXPECT_EQ(o.fill(&s), 77);
    EXPECT_EQ(o.total, k.fail_at);
    EXPECT_EQ(o.dsc.state, k.state);
    EXPECT_EQ(o.rows.rs.rows_filled, k.in_memory);
    if (k.state == DSC_SPILLED) {
      EXPECT_EQ(peek(o.dsc.data, 4), 5200);
    }
  }
  EXPECT_EQ(open_fds(), fds);
}

INSTANTIATE_TEST_SUITE_P(Dsc, FetchFails, ::testing::ValuesIn(kFetchFails),
                         [](const auto &i) { return std::string(i.param.name); });

// A marking fill: a value the driver could not read (60, a data exception,
// after which the result goes on with the next row) keeps its row as a row
// error, in memory or in the files, and every other row as read; a plain
// fill ends there, and a failure of another kind ends a marking fill too.
struct MarkCase {
  const char *name;
  int32_t rows;
  int32_t bad;
  uint32_t state;
};

const MarkCase kMarks[] = {
    {"FirstRow", 30, 0, DSC_IN_MEMORY},
    {"InMemory", 1000, 650, DSC_IN_MEMORY},
    {"AfterSpill", 8000, 5321, DSC_SPILLED},
};

class MarkedRows : public ::testing::TestWithParam<MarkCase> {};

TEST_P(MarkedRows, ValueErrorKeepsItsRowAndTheFillGoesOn) {
  const MarkCase &k = GetParam();
  auto script = [&](Script *s, int status) {
    s->cols = {{RST_LONG, 4}, {RST_LONGCHAR, 16}, {RST_STRING, 8}};
    s->rows = k.rows;
    s->fail_at = k.bad;
    s->fail_status = status;
    s->skip_failed = true;
    s->build();
  };
  Script s;
  script(&s, 60);
  Owner o;
  ASSERT_EQ(o.fill(&s, true), 0);
  EXPECT_EQ(o.total, k.rows);
  EXPECT_EQ(o.dsc.marked, 1);
  EXPECT_EQ(o.dsc.state, k.state);
  ASSERT_EQ(o.load(k.bad > 10 ? k.bad - 10 : 0, 21), 0);
  for (int32_t r = k.bad > 10 ? k.bad - 10 : 0; r <= k.bad + 10; r++) {
    const int32_t i = r - o.window_start;
    if (r == k.bad) {
      EXPECT_EQ(dsc_RowError(&o.rows.rs, i), 60);
      for (uint16_t c = 0; c < 3; c++) EXPECT_EQ(o.rows.rs.cols[c].ind[i], DSC_ROW_ERROR_IND - 60);
    } else {
      EXPECT_EQ(dsc_RowError(&o.rows.rs, i), 0) << r;
      EXPECT_TRUE(same_row(o.rows.rs, i, s.all, r)) << r;
    }
  }
  Script plain;
  script(&plain, 60);
  Owner p;
  EXPECT_EQ(p.fill(&plain), 60);
  EXPECT_EQ(p.total, k.bad);
  Script other;
  script(&other, 77);
  Owner q;
  EXPECT_EQ(q.fill(&other, true), 77);
  EXPECT_EQ(q.dsc.marked, 0);
  EXPECT_TRUE(dsc_ValueError(60));
  EXPECT_TRUE(dsc_ValueError(58));
  EXPECT_FALSE(dsc_ValueError(77));
  EXPECT_FALSE(dsc_ValueError(19));
  EXPECT_FALSE(dsc_ValueError(15));
}

INSTANTIATE_TEST_SUITE_P(Dsc, MarkedRows, ::testing::ValuesIn(kMarks),
                         [](const auto &i) { return std::string(i.param.name); });

// A fill split by columns between three caches (a static cursor's rows,
// their compare values and their keys, from one read): the last two
// columns of every row go to the last part, the one before them to the
// first part, the others to the fill's own cache, in memory or each in
// files of its own; a value error keeps its row as a row error in all
// three; all count every row. A result no wider than the parts' columns
// fails.
TEST_P(MarkedRows, SplitFillGivesEachCacheItsColumnsOfEveryRow) {
  const MarkCase &k = GetParam();
  Script s;
  s.cols = {{RST_LONG, 4}, {RST_LONGCHAR, 16}, {RST_STRING, 8}, {RST_VARCHAR32, 12}, {RST_DOUBLE, 8}};
  s.rows = k.rows;
  s.fail_at = k.bad;
  s.fail_status = 60;
  s.skip_failed = true;
  s.build();
  int fds = open_fds();
  {
    Owner o, cmp, keys;
    g_script = &s;
    const DscPart parts[] = {{1, &cmp.dsc, &cmp.rows.rs, false}, {2, &keys.dsc, &keys.rows.rs, true}};
    ASSERT_EQ(dsc_OpenMarkingSplit(&o.dsc, &kDriver, kStmt, &o.rows.rs, &o.total, parts, 2), 0);
    EXPECT_EQ(o.total, k.rows);
    for (Owner *w : {&o, &cmp, &keys}) {
      EXPECT_EQ(w->dsc.total, k.rows);
      EXPECT_EQ(w->dsc.marked, 1);
      EXPECT_EQ(w->dsc.state, k.state);
    }
    EXPECT_EQ(open_fds(), fds + (k.state == DSC_SPILLED ? 6 : 0));
    for (Owner *w : {&o, &cmp, &keys}) w->window_start = w->dsc.state == DSC_SPILLED ? -1 : 0;
    const int32_t from = k.bad > 10 ? k.bad - 10 : 0;
    ASSERT_EQ(o.load(from, 21), 0);
    ASSERT_EQ(cmp.load(from, 21), 0);
    ASSERT_EQ(keys.load(from, 21), 0);
    ASSERT_EQ(o.rows.rs.cols_used, 2);
    ASSERT_EQ(cmp.rows.rs.cols_used, 1);
    ASSERT_EQ(keys.rows.rs.cols_used, 2);
    for (int32_t r = from; r <= k.bad + 10; r++) {
      const int32_t i = r - o.window_start, j = r - cmp.window_start, m = r - keys.window_start;
      if (r == k.bad) {
        EXPECT_EQ(dsc_RowError(&o.rows.rs, i), 60);
        EXPECT_EQ(dsc_RowError(&cmp.rows.rs, j), 60);
        EXPECT_EQ(dsc_RowError(&keys.rows.rs, m), 60);
      } else {
        EXPECT_TRUE(same_row(o.rows.rs, i, s.all, r, 0)) << r;
        EXPECT_TRUE(same_row(cmp.rows.rs, j, s.all, r, 2)) << r;
        EXPECT_TRUE(same_row(keys.rows.rs, m, s.all, r, 3)) << r;
      }
    }
    // No column left for the fill's own cache.
    Script narrow;
    narrow.cols = {{RST_LONG, 4}, {RST_STRING, 8}, {RST_DOUBLE, 8}};
    narrow.rows = 3;
    narrow.build();
    g_script = &narrow;
    Owner a, b, c;
    const DscPart wide[] = {{1, &b.dsc, &b.rows.rs, false}, {2, &c.dsc, &c.rows.rs, true}};
    EXPECT_EQ(dsc_OpenMarkingSplit(&a.dsc, &kDriver, kStmt, &a.rows.rs, &a.total, wide, 2), STATUS_GENERAL_ERROR);
  }
  EXPECT_EQ(open_fds(), fds);
}

// A row replaced in a cache: in memory in the owner's rows; spilled, it is
// written again at the data file's end and read back from there by every
// window that holds it (once or twice rewritten, longer or shorter, or
// NULL), also by a window loaded before and after others, and the window
// that holds it when it is replaced takes it at once.
TEST(DscReplace, RewrittenRowsAreReadBackWhereverTheyLie) {
  Script s;
  s.cols = {{RST_LONG, 4}, {RST_VARCHAR32, 40}, {RST_LONGCHAR, 16}};
  s.rows = 12000;
  s.build();
  OwnedRowSet src;
  make_rowset(&src.rs, s.cols, 2);
  const int32_t v = 99;
  memcpy(rs_slot(&src.rs.cols[0], 0), &v, 4);
  const uint32_t n = 36;
  memcpy(rs_slot(&src.rs.cols[1], 0), &n, 4);
  memset(rs_slot(&src.rs.cols[1], 0) + 4, 'w', n);
  set_long(&src.rs.cols[2], 0, "a long text rewritten", 21, 22);
  for (uint16_t c = 0; c < 3; c++) {
    src.rs.cols[c].ind[0] = 0;
    src.rs.cols[c].ind[1] = -1;
  }
  src.rs.rows_filled = 2;
  Owner o;
  ASSERT_EQ(o.fill(&s), 0);
  ASSERT_EQ(o.dsc.state, DSC_SPILLED);
  ASSERT_EQ(DSC_ReplaceRow(&o.dsc, 7000, &o.rows.rs, o.window_start, &src.rs, 1), 0);
  ASSERT_EQ(DSC_ReplaceRow(&o.dsc, 7001, &o.rows.rs, o.window_start, &src.rs, 0), 0);
  ASSERT_EQ(DSC_ReplaceRow(&o.dsc, 7000, &o.rows.rs, o.window_start, &src.rs, 0), 0);
  ASSERT_EQ(DSC_ReplaceRow(&o.dsc, 11999, &o.rows.rs, o.window_start, &src.rs, 1), 0);
  EXPECT_EQ(o.dsc.relocated, 4);
  auto expect = [&](int32_t r, const RowSet &from, int32_t f) {
    ASSERT_EQ(o.load(r, 1), 0);
    EXPECT_TRUE(same_row(o.rows.rs, r - o.window_start, from, f)) << r;
  };
  for (int pass = 0; pass < 2; pass++) {
    expect(6999, s.all, 6999);
    expect(7000, src.rs, 0);
    expect(7001, src.rs, 0);
    expect(7002, s.all, 7002);
    expect(11999, src.rs, 1);
    expect(11998, s.all, 11998);
    expect(10, s.all, 10);
  }
  /* the loaded window holds row 7002: it takes the new row at once */
  ASSERT_EQ(o.load(7002, 1), 0);
  const int32_t start = o.window_start;
  ASSERT_EQ(DSC_ReplaceRow(&o.dsc, 7002, &o.rows.rs, o.window_start, &src.rs, 1), 0);
  EXPECT_EQ(o.window_start, start);
  EXPECT_TRUE(same_row(o.rows.rs, 7002 - start, src.rs, 1));
  /* refused: a row outside the result, other columns */
  EXPECT_EQ(DSC_ReplaceRow(&o.dsc, 12000, &o.rows.rs, o.window_start, &src.rs, 0), 15);
  OwnedRowSet narrow;
  make_rowset(&narrow.rs, {{RST_LONG, 4}}, 1);
  narrow.rs.cols[0].ind[0] = -1;
  narrow.rs.rows_filled = 1;
  EXPECT_EQ(DSC_ReplaceRow(&o.dsc, 5, &o.rows.rs, o.window_start, &narrow.rs, 0), 15);
  /* in memory: the owner's row */
  Script small;
  small.cols = s.cols;
  small.rows = 100;
  small.build();
  Owner m;
  ASSERT_EQ(m.fill(&small), 0);
  ASSERT_EQ(DSC_ReplaceRow(&m.dsc, 50, &m.rows.rs, m.window_start, &src.rs, 0), 0);
  EXPECT_TRUE(same_row(m.rows.rs, 50, src.rs, 0));
  EXPECT_TRUE(same_row(m.rows.rs, 51, small.all, 51));
}

// Temporary files from a maker that fails after `good` files (as on a
// read-only folder), or that hands out a device on which every write fails.
int g_files_left;
bool g_full_device;
FILE *limited_tmpfile() {
  if (g_files_left-- <= 0) {
    errno = EROFS;
    return nullptr;
  }
  return g_full_device ? fopen("/dev/full", "w+") : tmpfile();
}

struct FileFailCase {
  const char *name;
  int good_files;
  bool full_device;
  bool total_stored;
  uint32_t state;
  int error;  // the cache's errno of the failure
};

const FileFailCase kFileFails[] = {
    {"NoDataFile", 0, false, false, DSC_IN_MEMORY, EROFS},
    {"NoIndexFile", 1, false, false, DSC_IN_MEMORY, EROFS},
    {"WriteFails", 2, true, true, DSC_FILES_OPEN, ENOSPC},
};

class FileFails : public ::testing::TestWithParam<FileFailCase> {};

TEST_P(FileFails, Answer15AndLeaveNoDescriptorBehind) {
  const FileFailCase &k = GetParam();
  Script s;
  s.cols = {{RST_LONG, 4}};
  s.rows = 6000;
  s.build();
  g_files_left = k.good_files;
  g_full_device = k.full_device;
  dsc_test_set_tmpfile(limited_tmpfile);
  int fds = open_fds();
  {
    Owner o;
    EXPECT_EQ(o.fill(&s), 15);
    EXPECT_EQ(o.total, k.total_stored ? 5200 : -7);
    EXPECT_EQ(o.dsc.state, k.state);
    EXPECT_EQ(o.dsc.error, k.error);
    if (k.state == DSC_IN_MEMORY) {
      EXPECT_EQ(o.dsc.data, nullptr);
      EXPECT_EQ(o.dsc.index, nullptr);
      EXPECT_EQ(open_fds(), fds);
    }
    o.window_start = -1;
    EXPECT_EQ(o.load(5100, 10), k.state == DSC_IN_MEMORY ? 0 : 15);
  }
  dsc_test_set_tmpfile(nullptr);
  EXPECT_EQ(open_fds(), fds);
}

INSTANTIATE_TEST_SUITE_P(Dsc, FileFails, ::testing::ValuesIn(kFileFails),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(DscFill, RefillWithoutCloseReleasesTheEarlierFiles) {
  Script s;
  s.cols = {{RST_LONG, 4}};
  s.rows = 5500;
  s.build();
  int fds = open_fds();
  Owner o;
  ASSERT_EQ(o.fill(&s), 0);
  EXPECT_EQ(open_fds(), fds + 2);
  s.next = 0;
  ASSERT_EQ(o.fill(&s), 0);
  EXPECT_EQ(o.total, 5500);
  EXPECT_EQ(open_fds(), fds + 2);
  DSC_Close(&o.dsc);
  DSC_Close(&o.dsc);  // twice is harmless
  EXPECT_EQ(open_fds(), fds);
}

TEST(DscFill, AppendBeyondThe32BitRowCountFails) {
  Script s;
  s.cols = {{RST_LONG, 4}};
  s.rows = 5001;
  s.build();
  Owner o;
  ASSERT_EQ(o.fill(&s), 0);
  poke(o.dsc.data, 4, INT32_MAX - 5);
  OwnedRowSet more;
  make_rowset(&more.rs, s.cols, 10);
  more.rs.rows_filled = 10;
  long before = static_cast<long>(file_bytes(o.dsc.index).size());
  EXPECT_EQ(dsc_AppendRows(o.dsc.data, o.dsc.index, &more.rs), 0);
  EXPECT_EQ(static_cast<long>(file_bytes(o.dsc.index).size()), before);
  // A batch whose columns differ from the file's is refused too.
  poke(o.dsc.data, 4, 5001);
  OwnedRowSet other;
  make_rowset(&other.rs, {{RST_DOUBLE, 8}}, 1);
  other.rs.rows_filled = 1;
  EXPECT_EQ(dsc_AppendRows(o.dsc.data, o.dsc.index, &other.rs), 0);
  // An empty batch is nothing to do.
  OwnedRowSet empty;
  EXPECT_EQ(dsc_AppendRows(o.dsc.data, o.dsc.index, &empty.rs), 1);
}

// ---- the byte bound ----------------------------------------------------------

using qmrtest::resident_kb;

// A script of rows {i32 row number, long text of sizes[r] bytes}.
void build_wide(Script *s, const std::vector<uint32_t> &sizes) {
  s->cols = {{RST_LONG, 4}, {RST_LONGCHAR, 16}};
  s->rows = static_cast<int32_t>(sizes.size());
  make_rowset(&s->all, s->cols, s->rows);
  std::vector<unsigned char> b;
  for (int32_t r = 0; r < s->rows; r++) {
    memcpy(rs_slot(&s->all.cols[0], r), &r, 4);
    s->all.cols[0].ind[r] = 0;
    b.assign(sizes[r] + 1, 0);
    memset(b.data(), 'a' + r % 26, sizes[r]);
    if (sizes[r] >= 4) memcpy(b.data() + sizes[r] - 4, &r, 4);  // no two rows alike
    set_long(&s->all.cols[1], r, b.data(), sizes[r], b.size());
    s->all.cols[1].ind[r] = 0;
  }
  s->all.rows_filled = s->rows;
}

// Bytes of the long values in rows [from, to) of a row set.
uint64_t long_value_bytes(const RowSet &rs, int32_t from, int32_t to) {
  uint64_t n = 0;
  for (int32_t r = from; r < to; r++) n += get_long(&rs.cols[1], r).size;
  return n;
}

struct BytesFillCase {
  const char *name;
  int32_t rows;
  uint32_t size;  // bytes of each long value
  bool spilled;
};

// Well inside and well beyond the byte bound, with few rows; the row bound
// alone would keep every one of these in memory.
const BytesFillCase kBytesFills[] = {
    {"ThreeQuartersOfTheBound", 30, static_cast<uint32_t>(DSC_MEMORY_BYTES / 40), false},
    {"OneAndAHalfTheBound", 60, static_cast<uint32_t>(DSC_MEMORY_BYTES / 40), true},
    {"ThreeRowsEachBeyondTheBound", 3, static_cast<uint32_t>(DSC_MEMORY_BYTES + DSC_MEMORY_BYTES / 4), true},
};

class BytesFill : public ::testing::TestWithParam<BytesFillCase> {};

TEST_P(BytesFill, SpillsBeyondTheByteBoundAndReadsEveryRowBack) {
  const BytesFillCase &k = GetParam();
  Script s;
  build_wide(&s, std::vector<uint32_t>(static_cast<size_t>(k.rows), k.size));
  int fds = open_fds();
  Owner o;
  ASSERT_EQ(o.fill(&s), 0);
  EXPECT_EQ(o.total, k.rows);
  if (!k.spilled) {
    EXPECT_EQ(o.dsc.state, DSC_IN_MEMORY);
    EXPECT_EQ(open_fds(), fds);
    EXPECT_LE(o.dsc.bytes, DSC_MEMORY_BYTES);
    EXPECT_GE(o.dsc.bytes, long_value_bytes(s.all, 0, k.rows));
    ASSERT_EQ(o.rows.rs.rows_filled, k.rows);
    for (int32_t r = 0; r < k.rows; r++) ASSERT_TRUE(same_row(o.rows.rs, r, s.all, r)) << r;
    return;
  }
  ASSERT_EQ(o.dsc.state, DSC_SPILLED);
  EXPECT_EQ(open_fds(), fds + 2);
  EXPECT_EQ(peek(o.dsc.data, 4), k.rows);
  EXPECT_EQ(o.rows.rs.rows_filled, 0);
  EXPECT_EQ(o.dsc.bytes, 0u);
  for (int32_t r = 0; r < k.rows; r++) {
    ASSERT_EQ(o.load(r, 1), 0) << r;
    ASSERT_TRUE(same_row(o.rows.rs, r - o.window_start, s.all, r)) << r;
    EXPECT_LE(long_value_bytes(o.rows.rs, 0, o.rows.rs.rows_filled),
              std::max<uint64_t>(DSC_MEMORY_BYTES, k.size));
  }
}

INSTANTIATE_TEST_SUITE_P(Dsc, BytesFill, ::testing::ValuesIn(kBytesFills),
                         [](const auto &i) { return std::string(i.param.name); });

// A spilled result of 300 rows of mostly 50,000-byte values, with empty
// ones and three of 5 MB between them: windows asked at random rows with
// counts from 1 to 100 (up to 5 MB of ordinary rows) hold every asked row
// (to the result's end) as it was, and beside them at most the byte bound;
// the cache counts what its window holds. A window that holds the asked
// rows is kept.
TEST(DscBytes, WindowsOfWideRowsHoldTheAskedRowsAndFitTheBound) {
  std::vector<uint32_t> sizes;
  for (int32_t r = 0; r < 300; r++)
    sizes.push_back(r % 97 == 40 ? 5000000u : r % 11 == 3 ? 0u : 50000u);
  Script s;
  build_wide(&s, sizes);
  Owner o;
  ASSERT_EQ(o.fill(&s), 0);
  ASSERT_EQ(o.dsc.state, DSC_SPILLED);
  auto end_of = [](int32_t first, int32_t count) { return std::min(first + count, 300); };
  std::mt19937 rng(300);
  for (int step = 0; step < 30; step++) {
    const int32_t first = static_cast<int32_t>(rng() % 300);
    const int32_t count = 1 + static_cast<int32_t>(rng() % 100);
    SCOPED_TRACE(std::to_string(first) + " + " + std::to_string(count));
    // The window loaded before holds the asked rows: it is kept.
    const bool kept = o.window_start != -1 && first >= o.window_start &&
                      end_of(first, count) <= o.window_start + o.rows.rs.rows_filled &&
                      o.dsc.window_size >= uint32_t(2 * count);
    const unsigned char *before = kept ? o.rows.rs.cols[0].data : nullptr;
    ASSERT_EQ(o.load(first, count), 0);
    const int32_t end = end_of(first, count);
    ASSERT_LE(o.window_start, first);
    ASSERT_GE(o.window_start + o.rows.rs.rows_filled, end);
    for (int32_t r = first; r < end; r++)
      ASSERT_TRUE(same_row(o.rows.rs, r - o.window_start, s.all, r)) << r;
    if (kept) {
      EXPECT_EQ(o.rows.rs.cols[0].data, before);  // nothing read again
      continue;
    }
    const uint64_t asked = long_value_bytes(s.all, first, end);
    const uint64_t held = long_value_bytes(o.rows.rs, 0, o.rows.rs.rows_filled);
    EXPECT_LE(held, std::max(asked, DSC_MEMORY_BYTES));
    EXPECT_GE(o.dsc.bytes, held);
    // slots, indicators and terminators besides the values
    EXPECT_LE(o.dsc.bytes, std::max(asked, DSC_MEMORY_BYTES) + 100 * o.rows.rs.rows_filled);
  }
}

// 300 rows of {i32 row number, a narrow and a wide text declared 60,000
// characters long} holding texts of 2 to 4 characters ("r<row>", every
// fifth row NULL): the slots take 300 KB a row. The fill spills at its first
// batch (the byte bound), and its files hold the values: about 40 bytes a
// row, never a slot's length; the process's resident size rises by less
// than 64 MB; every row reads back as it was.
TEST(DscBytes, WideTextSlotsTakeTheBytesOfTheirValuesInTheFiles) {
  Script s;
  s.cols = {{RST_LONG, 4}, {RST_STRING, 60001}, {RST_WSTRING, 240004}};
  s.rows = 300;
  make_rowset(&s.all, s.cols, s.rows);
  auto text_of = [](int32_t r) { return "r" + std::to_string(r); };
  for (int32_t r = 0; r < s.rows; r++) {
    memcpy(rs_slot(&s.all.cols[0], r), &r, 4);
    s.all.cols[0].ind[r] = 0;
    if (r % 5 == 4) continue;
    const std::string t = text_of(r);
    memcpy(rs_slot(&s.all.cols[1], r), t.c_str(), t.size() + 1);
    for (size_t i = 0; i < t.size(); i++) {
      const uint32_t ch = static_cast<unsigned char>(t[i]);
      memcpy(rs_slot(&s.all.cols[2], r) + 4 * i, &ch, 4);
    }
    s.all.cols[1].ind[r] = 0;
    s.all.cols[2].ind[r] = 0;
  }
  s.all.rows_filled = s.rows;
  const long before = resident_kb();
  Owner o;
  ASSERT_EQ(o.fill(&s), 0);
  ASSERT_EQ(o.dsc.state, DSC_SPILLED);
  EXPECT_EQ(peek(o.dsc.data, 4), 300);
  // 8 + 3 * 8 of header and descriptors; a row: three indicators, the
  // number, two counts, at most 4 + 16 bytes of text, an index entry
  EXPECT_LE(file_bytes(o.dsc.data).size(), size_t{32 + 300 * (12 + 4 + 8 + 20)});
  EXPECT_EQ(file_bytes(o.dsc.index).size(), size_t{300 * 8});
  for (int32_t first = 0; first < 300; first += 100) {
    ASSERT_EQ(o.load(first, 100), 0);
    for (int32_t r = first; r < first + 100; r++) {
      const int32_t i = r - o.window_start;
      int32_t n;
      memcpy(&n, rs_slot(&o.rows.rs.cols[0], i), 4);
      ASSERT_EQ(n, r);
      ASSERT_EQ(o.rows.rs.cols[1].ind[i], r % 5 == 4 ? -1 : 0) << r;
      if (r % 5 == 4) continue;
      EXPECT_EQ(reinterpret_cast<const char *>(rs_slot(&o.rows.rs.cols[1], i)), text_of(r));
      std::string wide;
      for (size_t c = 0;; c++) {
        uint32_t ch;
        memcpy(&ch, rs_slot(&o.rows.rs.cols[2], i) + 4 * c, 4);
        if (!ch) break;
        wide += static_cast<char>(ch);
      }
      EXPECT_EQ(wide, text_of(r));
    }
  }
  const long rise = resident_kb() - before;
  EXPECT_LT(rise, 64 * 1024) << "resident size rose by " << rise << " kB";
}

// 300 rows of {i32 row number, a narrow text declared 60,000 characters
// long} holding "r<row>" in rows 0-99 and 200-299 and 30,000 characters in
// rows 100-199: a window of the byte bound holds about 69 rows of the short
// texts (their slots take 60 KB each) and about 46 of the long ones. Windows
// read one after the other in both parts hold those varying numbers of rows
// in the block the first made: no window within it allocates (every
// allocation of the row sets fails meanwhile), none moves its slots, and
// each holds its rows as they were. After a window of 200 asked rows, whose
// slots take three times the bound, the next window within the bound keeps
// no block beyond it, nor does the cache count more.
TEST(DscBytes, WindowsOfVaryingRowCountsReuseTheirBlockWithinTheBound) {
  Script s;
  s.cols = {{RST_LONG, 4}, {RST_STRING, 60001}};
  s.rows = 300;
  make_rowset(&s.all, s.cols, s.rows);
  for (int32_t r = 0; r < s.rows; r++) {
    memcpy(rs_slot(&s.all.cols[0], r), &r, 4);
    const std::string t = r >= 100 && r < 200 ? std::string(30000, static_cast<char>('a' + r % 26)) + std::to_string(r)
                                              : "r" + std::to_string(r);
    memcpy(rs_slot(&s.all.cols[1], r), t.c_str(), t.size() + 1);
    s.all.cols[0].ind[r] = s.all.cols[1].ind[r] = 0;
  }
  s.all.rows_filled = s.rows;
  Owner o;
  ASSERT_EQ(o.fill(&s), 0);
  ASSERT_EQ(o.dsc.state, DSC_SPILLED);
  const uint64_t row_slots = 4 + 60001 + 2 * sizeof(int16_t);
  auto holds = [&](int32_t first, int32_t count) {
    for (int32_t r = first; r < first + count; r++)
      if (!same_row(o.rows.rs, r - o.window_start, s.all, r)) return ::testing::AssertionFailure() << "row " << r;
    return ::testing::AssertionSuccess();
  };
  ASSERT_EQ(o.load(30, 1), 0);
  const int32_t block = o.rows.rs.rows_alloc;
  const unsigned char *slots[2] = {o.rows.rs.cols[0].data, o.rows.rs.cols[1].data};
  struct NoFailures {
    ~NoFailures() { rs_test_fail_alloc_after(-1); }
  } no_failures;
  rs_test_fail_alloc_after(0);
  int32_t fewest = o.rows.rs.rows_filled, most = fewest;
  for (int32_t first : {150, 250, 120, 40, 180, 280}) {
    SCOPED_TRACE(first);
    ASSERT_EQ(o.load(first, 1), 0);
    ASSERT_TRUE(holds(first, 1));
    EXPECT_EQ(o.rows.rs.rows_alloc, block);
    EXPECT_EQ(o.rows.rs.cols[0].data, slots[0]);
    EXPECT_EQ(o.rows.rs.cols[1].data, slots[1]);
    fewest = std::min(fewest, o.rows.rs.rows_filled);
    most = std::max(most, o.rows.rs.rows_filled);
  }
  rs_test_fail_alloc_after(-1);
  EXPECT_LT(fewest + 10, most);  // the windows' rows varied
  // Many asked rows take their slots beyond the bound; a window within the
  // bound after them gives that block back.
  ASSERT_EQ(o.load(0, 200), 0);
  ASSERT_TRUE(holds(0, 200));
  EXPECT_GT(o.rows.rs.rows_alloc * row_slots, DSC_MEMORY_BYTES);
  ASSERT_EQ(o.load(260, 1), 0);
  ASSERT_TRUE(holds(260, 1));
  EXPECT_LE(o.rows.rs.rows_alloc * row_slots, DSC_MEMORY_BYTES);
  EXPECT_LE(o.dsc.bytes, DSC_MEMORY_BYTES);
}

// ---- damaged files read back -----------------------------------------------

// The spilled result's columns: a 32-bit value, a long text, an 8-bit
// counted text (element length 5) and a wide counted text (element
// length 12). Row 0 holds 7, "abc", "xy", "Q"; the data file's first row
// starts at 8 + 4 * 8 = 40.
struct Damage {
  const char *name;
  bool index_file;
  off_t at;
  int64_t value;
  bool wide;  // a 64-bit value
};

// Offsets from the layout: header 0 (columns), 4 (rows); descriptors from
// 8; row 0: 40 indicator, 44 value 7, 48 indicator, 52 long count, 56 "abc",
// 59 indicator, 63 count, 67 "xy", 69 indicator, 73 count, 77 'Q'.
const Damage kDamage[] = {
    {"NegativeColumnCount", false, 0, -1, false},
    {"ZeroColumnCount", false, 0, 0, false},
    {"ColumnCountAbove65535", false, 0, 70000, false},
    {"NegativeRowCount", false, 4, -1, false},
    {"RowCountBeyondTheIndex", false, 4, 5002, false},
    {"RowCountNearInt32Max", false, 4, INT32_MAX, false},
    {"TypeAbove27", false, 8, 28, false},
    {"NegativeType", false, 8, -1, false},
    {"HugeElementLength", false, 12, INT32_MAX, false},
    {"NegativeElementLength", false, 12, -16, false},
    {"LongSlotNot16", false, 20, 8, false},
    {"IndicatorBeyond16Bits", false, 40, 70000, false},
    {"NegativeLongCount", false, 52, -5, false},
    {"LongCountBeyondTheFile", false, 52, 0x7FFFFFF0, false},
    {"NegativeCountedLength", false, 63, -2, false},
    {"CountedLengthBeyondTheSlot", false, 63, 300, false},
    {"WideCountBeyondTheSlot", false, 73, 3, false},
    {"NegativeIndexEntry", true, 0, -1, true},
    {"IndexEntryPastTheFile", true, 0, int64_t{1} << 40, true},
    {"IndexEntryInsideTheHeader", true, 0, 4, true},
    {"IndexEntryInsideTheDescriptors", true, 0, 36, true},
};

class DamagedFiles : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedFiles, Answer15WithAnEmptyWindow) {
  const Damage &k = GetParam();
  Script s;
  s.cols = {{RST_LONG, 4}, {RST_LONGCHAR, 16}, {RST_VARCHAR8, 5}, {RST_WVARCHAR32, 12}};
  s.rows = 5001;
  make_rowset(&s.all, s.cols, s.rows);
  for (int32_t r = 0; r < s.rows; r++) {
    int32_t v = 7 + r;
    memcpy(rs_slot(&s.all.cols[0], r), &v, 4);
    set_long(&s.all.cols[1], r, "abc", 3, 4);
    memcpy(rs_slot(&s.all.cols[2], r), "\x02xy", 3);
    memcpy(rs_slot(&s.all.cols[3], r), "\x01\0\0\0Q\0\0\0", 8);
    for (int c = 0; c < 4; c++) s.all.cols[c].ind[r] = 0;
  }
  s.all.rows_filled = s.rows;
  Owner o;
  ASSERT_EQ(o.fill(&s), 0);
  // The undamaged file as the layout gives it, up to the end of row 0.
  std::vector<unsigned char> bytes = file_bytes(o.dsc.data);
  ASSERT_GT(bytes.size(), 81u);
  EXPECT_EQ(hex({bytes.begin(), bytes.begin() + 81}),
            hex(unhex("04000000 89130000 05000000 04000000 0f000000 10000000"
                      " 12000000 05000000 1b000000 0c000000"
                      " 00000000 07000000 00000000 03000000 616263 00000000 02000000 7879"
                      " 00000000 01000000 51000000")));
  ASSERT_EQ(o.load(0, 1), 0);
  o.window_start = -1;
  if (k.wide) poke64(k.index_file ? o.dsc.index : o.dsc.data, k.at, k.value);
  else poke(k.index_file ? o.dsc.index : o.dsc.data, k.at, static_cast<int32_t>(k.value));
  EXPECT_EQ(o.load(0, 1), 15);
  EXPECT_EQ(o.window_start, -1);
  EXPECT_EQ(o.rows.rs.rows_filled, 0);
  EXPECT_EQ(o.rows.rs.cols_used, 0);
  EXPECT_EQ(DSC_LoadAt(&o.dsc, &o.rows.rs, 0), 15);
}

INSTANTIATE_TEST_SUITE_P(Dsc, DamagedFiles, ::testing::ValuesIn(kDamage),
                         [](const auto &i) { return std::string(i.param.name); });

}  // namespace
