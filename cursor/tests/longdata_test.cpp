/* Long data read in pieces and statement batches through the agent's
 * stack (cursor layer over the JDBC bridge) on H2 and PostgreSQL. The
 * bridge's table below the layer is the real one, except that its
 * information slot can be told to fail the row count of chosen statements
 * (a batch item whose row count is missing). */
#include "agent/dbsv_main.h"
#include "cursor/tests/scroll_fixture.h"

using namespace scroll_test;

namespace {

/* Row counts of statements whose text holds this mark are not answered. */
constexpr const char *kNoCountMark = "/*nocount*/";

int shim_get_info(DrvHandle h, uint32_t code, void *buf, uint32_t buflen, uint32_t *len) {
  if (code == 0x32010000) {
    JStmt *st = jdbc_stmt_lookup(h);
    if (st && st->parsed.text && strstr(st->parsed.text, kNoCountMark)) return 15;
  }
  return jdbc_Entries.DRV_GetInfo(h, code, buf, buflen, len);
}

/* The cursor layer over the bridge with the row-count shim, built once. */
const DRV_Entries *shim_stack() {
  static DRV_Entries bottom;
  static DRV_Engine engine{};
  static bool built = false;
  if (!built) {
    std::string cp = std::string(QMR_JAVA_TEST_CLASSES) +
                     ":/usr/share/java/h2.jar:/usr/share/java/postgresql.jar";
    setenv("CLASSPATH", cp.c_str(), 1);
    setenv("QMR_JVM_OPTS", "-Duser.timezone=UTC -Dfile.encoding=UTF-8 -Xmx256m", 1);
    bottom = jdbc_Entries;
    bottom.DRV_GetInfo = shim_get_info;
    const DrvLayer layers[] = {{"cursor layer", SCS_Init}};
    EXPECT_EQ(drv_stack_build(&engine, &bottom, layers, 1, 0), 0);
    built = true;
  }
  return engine.entries;
}

/* Client options that ask for UTF-8 mode (wide character values). */
const char kUtf8Options[] = "\x57\x7F\x01\x01";

/* SQL that differs between the two databases. */
struct Dialect {
  const char *clob, *blob;
  const char *to_bytes_open, *to_bytes_close; /* text -> binary */
};
const Dialect kH2{"CLOB", "BLOB", "STRINGTOUTF8(", ")"};
const Dialect kPg{"TEXT", "BYTEA", "convert_to(", ", 'UTF8')"};

/* The values the tests store, written out here as the tests expect them. */
std::string narrow_value(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; i++) s += "abcdefg"[i % 7];
  return s;
}
std::u32string wide_value(size_t n) {
  const char32_t pattern[] = U"abcd\u00e9\u20ac";
  std::u32string s;
  for (size_t i = 0; i < n; i++) s += pattern[i % 6];
  return s;
}

/* One answer of the long-data entry. */
struct Piece {
  int status;
  std::string bytes;
  bool has_value;
  int32_t type, remaining;
};

class LongData : public ::testing::TestWithParam<bool> {
 protected:
  DrvCallOwnerScope scope{CLIENT_A};
  const DRV_Entries *t = shim_stack();
  Db db;
  Dialect sql = kH2;
  uint32_t env = 0, conn = 0, wconn = 0;
  std::vector<uint32_t> stmts;

  void SetUp() override {
    db = GetParam() ? pg_db() : h2_db("longdata");
    if (!db.available) GTEST_SKIP() << db.why;
    if (GetParam()) sql = kPg;
    /* One environment and connection per database for the whole program:
     * a PostgreSQL connection takes longer to open than most cases run. */
    static uint32_t shared_env[2], shared_conn[2];
    uint32_t &e = shared_env[GetParam()], &c = shared_conn[GetParam()];
    if (!c) {
      ASSERT_EQ(t->DRV_AllocEnv(nullptr, &e), 0);
      char buf[16] = "";
      ASSERT_EQ(t->DRV_GetInfo(e, JDBC_HANDSHAKE_ITEM, buf, sizeof buf, nullptr), 0);
      env = e;
      ASSERT_EQ(connect(nullptr, &c), 0) << bridge_test::drained_text(e);
    }
    env = e;
    conn = c;
  }
  void TearDown() override {
    for (uint32_t s : stmts) t->DRV_FreeStmt(s);
    if (conn) {
      exec("DROP TABLE ld_t");
      exec("DROP TABLE bt");
    }
    if (wconn) t->DRV_Disconnect(wconn);
  }
  int connect(const char *options, uint32_t *out) {
    bridge_test::Record r(db.driver.c_str(), db.url.c_str(), db.user.c_str(), db.password.c_str(),
                          0, options);
    return t->DRV_Connect(env, &r.r, out);
  }
  uint32_t stmt(uint32_t on = 0) {
    uint32_t h = 0;
    EXPECT_EQ(t->DRV_AllocStmt(on ? on : conn, &h), 0);
    stmts.push_back(h);
    return h;
  }
  int opt(uint32_t h, uint32_t code, int32_t v) { return t->DRV_SetOption(h, code, &v); }
  int run(uint32_t h, const std::string &text) {
    int st = t->DRV_Prepare(h, text.c_str());
    return st ? st : t->DRV_Execute(h);
  }
  int exec(const std::string &text) {
    uint32_t h = 0;
    if (int st = t->DRV_AllocStmt(conn, &h)) return st;
    int st = run(h, text);
    t->DRV_FreeStmt(h);
    return st;
  }
  std::string messages(uint32_t h) { return bridge_test::drained_text(h); }

  /* ld_t: row 1 a text of 100000 bytes (2.5 pieces of 40000) and binary
   * of 70000 bytes, row 2 a text of 100 bytes, row 3 NULLs; a short
   * column beside. */
  void make_long_table() {
    exec("DROP TABLE ld_t");
    ASSERT_EQ(exec(std::string("CREATE TABLE ld_t (id INT PRIMARY KEY, txt ") + sql.clob +
                   ", short_txt VARCHAR(20), bin " + sql.blob + ")"),
              0)
        << messages(conn);
    const std::string big = "SUBSTRING(REPEAT('abcdefg', 14286) FROM 1 FOR 100000)";
    const std::string bin = std::string(sql.to_bytes_open) +
                            "SUBSTRING(REPEAT('abcdefg', 10000) FROM 1 FOR 70000)" +
                            sql.to_bytes_close;
    ASSERT_EQ(exec("INSERT INTO ld_t VALUES (1, " + big + ", 'one', " + bin + ")"), 0) << messages(conn);
    ASSERT_EQ(exec("INSERT INTO ld_t VALUES (2, SUBSTRING(REPEAT('abcdefg', 15) FROM 1 FOR 100), 'two', NULL)"), 0)
        << messages(conn);
    ASSERT_EQ(exec("INSERT INTO ld_t VALUES (3, NULL, 'three', NULL)"), 0) << messages(conn);
  }
  /* A statement of the cursor type over ld_t, rowset size 3, executed. */
  uint32_t long_cursor(int32_t type, uint32_t on = 0) {
    uint32_t h = stmt(on);
    EXPECT_EQ(opt(h, 0x32030006, type), 0);
    EXPECT_EQ(opt(h, 0x32030009, 3), 0);
    EXPECT_EQ(run(h, "SELECT id, txt, short_txt, bin FROM ld_t ORDER BY id"), 0) << messages(h);
    return h;
  }
  int split_fetch(uint32_t h, StatusRowSet **out, int32_t row = 1) {
    uint32_t fetched = 0;
    int32_t size = 0;
    return t->DRV_FetchSplitLong(h, out, row, &fetched, &size, 2 /* FIRST */);
  }
  Piece piece(uint32_t h, int32_t col, int32_t row, uint32_t largest) {
    void *value = nullptr;
    uint32_t size = 0;
    Piece p{0, "", false, -99, -99};
    p.status = t->DRV_GetLongData(h, col, row, largest, &value, &size, &p.type, &p.remaining);
    if (value) {
      p.has_value = true;
      p.bytes.assign(static_cast<const char *>(value), size);
      free(value);
    }
    return p;
  }
  /* One read of cell (2, 1) with a largest piece: where the piece starts
   * in the value, its bytes, and the bytes that remained before it. */
  struct Step {
    size_t offset, size;
    int32_t remaining;
  };
  void expect_pieces(uint32_t h, uint32_t largest, int32_t type, const std::string &want,
                     const std::vector<Step> &steps) {
    for (const Step &s : steps) {
      Piece p = piece(h, 2, 1, largest);
      ASSERT_EQ(p.status, 0) << messages(h);
      EXPECT_EQ(p.type, type);
      EXPECT_EQ(p.remaining, s.remaining);
      ASSERT_EQ(p.bytes.size(), s.size);
      EXPECT_TRUE(p.bytes == want.substr(s.offset, s.size)) << "piece at " << s.offset;
    }
  }
};

/* The first rowset of ld_t read with a split fetch on each cursor type:
 * only the value above 60000 bytes is set aside (indicator -3, empty
 * LongValue); the 100-byte value and the NULL travel as they are. */
TEST_P(LongData, OnlyValuesAbove60000BytesAreSetAside) {
  make_long_table();
  for (int32_t type : {0, 1, 3}) {
    SCOPED_TRACE(type);
    uint32_t h = long_cursor(type);
    StatusRowSet *out = nullptr;
    ASSERT_EQ(split_fetch(h, &out), 0) << messages(h);
    ASSERT_NE(out, nullptr);
    /* The bridge reads a result with a column of SQL type -1 or -4 (H2's
     * CLOB and BLOB) one row at a time; the other cursors fill the whole
     * rowset, and PostgreSQL's TEXT and BYTEA are read in rowsets. */
    const int32_t rows = type == 0 && !GetParam() ? 1 : 3;
    const RowSet &rs = out->rows;
    ASSERT_EQ(rs.rows_filled, rows);
    ASSERT_EQ(rs.cols_used, 4);
    EXPECT_EQ(rs.cols[1].type, static_cast<uint32_t>(RST_LONGCHAR));
    EXPECT_EQ(rs.cols[3].type, static_cast<uint32_t>(RST_LONGBINARY));
    auto lv = [&](int c, int r) { return reinterpret_cast<const LongValue *>(rs_slot(&rs.cols[c], r)); };
    /* Row 1: both long values set aside, the short text present. */
    EXPECT_EQ(rs.cols[1].ind[0], -3);
    EXPECT_EQ(lv(1, 0)->size, 0u);
    EXPECT_EQ(lv(1, 0)->buf, nullptr);
    EXPECT_EQ(rs.cols[3].ind[0], -3);
    EXPECT_EQ(lv(3, 0)->buf, nullptr);
    EXPECT_EQ(rs.cols[2].ind[0], 0);
    if (rows == 3) {
      /* Row 2: 100 bytes travel in the rowset. */
      ASSERT_EQ(rs.cols[1].ind[1], 0);
      ASSERT_EQ(lv(1, 1)->size, 100u);
      EXPECT_EQ(std::string(static_cast<const char *>(lv(1, 1)->buf), 100), narrow_value(100));
      EXPECT_EQ(rs.cols[3].ind[1], -1);
      /* Row 3: NULLs stay NULL. */
      EXPECT_EQ(rs.cols[1].ind[2], -1);
    }
    srs_destroy(&out);

    /* Cells without a value set aside answer 82; cells outside the store 21. */
    struct Cell {
      int32_t col, row;
      int status;
    };
    std::vector<Cell> cells{{1, 1, 82}, {3, 1, 82}, {0, 1, 21},     {5, 1, 21},
                            {2, 0, 21}, {-1, 1, 21}, {2, rows + 1, 21}, {2, 65537, 21}};
    if (rows == 3) cells.insert(cells.end(), {{2, 2, 82}, {2, 3, 82}, {4, 2, 82}});
    for (const Cell &c : cells) {
      Piece p = piece(h, c.col, c.row, 1000);
      EXPECT_EQ(p.status, c.status) << c.col << "," << c.row;
      EXPECT_FALSE(p.has_value);
      EXPECT_EQ(p.remaining, -4);
    }
    /* The binary value set aside comes back whole, as binary pieces. */
    Piece b = piece(h, 4, 1, 100000);
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(b.type, RST_BINARY);
    EXPECT_EQ(b.remaining, 70000);
    EXPECT_EQ(b.bytes, narrow_value(70000));
  }
}

/* 100000 bytes read with a largest piece of 40000: full, full, half, then
 * the end (0, no data); each answer reports what remained before it. */
TEST_P(LongData, ValueOfTwoAndAHalfPiecesComesAsFullFullHalfThenEnd) {
  make_long_table();
  const std::string want = narrow_value(100000);
  for (int32_t type : {3, 0}) {
    SCOPED_TRACE(type);
    uint32_t h = long_cursor(type);
    StatusRowSet *out = nullptr;
    ASSERT_EQ(split_fetch(h, &out), 0) << messages(h);
    srs_destroy(&out);
    expect_pieces(h, 40000, RST_CHAR, want, {{0, 40000, 100000}, {40000, 40000, 60000}, {80000, 20000, 20000}});
    for (int again = 0; again < 2; again++) {
      Piece end = piece(h, 2, 1, 40000);
      EXPECT_EQ(end.status, 0);
      EXPECT_FALSE(end.has_value);
      EXPECT_EQ(end.remaining, 0);
    }
  }
}

/* Asking another cell restarts: text, binary, then the text again from its
 * first byte; and a new split fetch starts every value again. */
TEST_P(LongData, SwitchingCellsRestartsTheValue) {
  make_long_table();
  const std::string want = narrow_value(100000);
  uint32_t h = long_cursor(1);
  StatusRowSet *out = nullptr;
  ASSERT_EQ(split_fetch(h, &out), 0) << messages(h);
  srs_destroy(&out);
  Piece a = piece(h, 2, 1, 30000);
  EXPECT_EQ(a.remaining, 100000);
  EXPECT_TRUE(a.bytes == want.substr(0, 30000));
  Piece b = piece(h, 4, 1, 30000);
  EXPECT_EQ(b.remaining, 70000);
  EXPECT_EQ(b.type, RST_BINARY);
  EXPECT_TRUE(b.bytes == want.substr(0, 30000));
  Piece b2 = piece(h, 4, 1, 30000);
  EXPECT_EQ(b2.remaining, 40000);
  EXPECT_TRUE(b2.bytes == want.substr(30000, 30000));
  Piece a2 = piece(h, 2, 1, 30000);
  EXPECT_EQ(a2.remaining, 100000);
  EXPECT_TRUE(a2.bytes == want.substr(0, 30000));
  Piece a3 = piece(h, 2, 1, 30000);
  EXPECT_EQ(a3.remaining, 70000);
  EXPECT_TRUE(a3.bytes == want.substr(30000, 30000));
  /* The same rowset fetched again: the value starts over. */
  ASSERT_EQ(split_fetch(h, &out), 0) << messages(h);
  srs_destroy(&out);
  Piece a4 = piece(h, 2, 1, 30000);
  EXPECT_EQ(a4.remaining, 100000);
  EXPECT_TRUE(a4.bytes == want.substr(0, 30000));
}

/* A long wide value of n = 70000 characters (UTF-8 connection) is set
 * aside and comes as 4n bytes of 32-bit characters, in pieces of at most
 * four times the largest piece; a largest piece whose four-fold does not
 * fit 32 bits gives the whole value, not a piece of the wrapped size. */
TEST_P(LongData, WideValuesComeAsFourBytesPerCharacter) {
  exec("DROP TABLE ld_t");
  ASSERT_EQ(exec(std::string("CREATE TABLE ld_t (id INT PRIMARY KEY, txt ") + sql.clob +
                 ", short_txt VARCHAR(20), bin " + sql.blob + ")"),
            0);
  ASSERT_EQ(exec("INSERT INTO ld_t VALUES (1, SUBSTRING(REPEAT('abcd' || CHR(233) || CHR(8364), "
                 "11667) FROM 1 FOR 70000), 'one', NULL)"),
            0)
      << messages(conn);
  const std::u32string chars = wide_value(70000);
  const std::string want(reinterpret_cast<const char *>(chars.data()), chars.size() * 4);
  ASSERT_EQ(want.size(), 280000u);
  ASSERT_EQ(connect(kUtf8Options, &wconn), 0) << bridge_test::drained_text(env);
  uint32_t h = long_cursor(3, wconn);
  StatusRowSet *out = nullptr;
  ASSERT_EQ(split_fetch(h, &out), 0) << messages(h);
  ASSERT_EQ(out->rows.cols[1].type, static_cast<uint32_t>(RST_LONGWCHAR));
  EXPECT_EQ(out->rows.cols[1].ind[0], -3);
  srs_destroy(&out);
  expect_pieces(h, 28000, RST_WCHAR, want, {{0, 112000, 280000}, {112000, 112000, 168000}, {224000, 56000, 56000}});
  EXPECT_EQ(piece(h, 2, 1, 28000).remaining, 0);
  /* Back to the start through another cell would need one; a new split
   * fetch restarts it. 0x40000001 x 4 wraps to 4 in 32 bits. */
  ASSERT_EQ(split_fetch(h, &out), 0);
  srs_destroy(&out);
  Piece whole = piece(h, 2, 1, 0x40000001u);
  EXPECT_EQ(whole.status, 0);
  EXPECT_EQ(whole.remaining, 280000);
  EXPECT_EQ(whole.bytes.size(), 280000u);
  EXPECT_TRUE(whole.bytes == want);
}

/* The store lives until the next split fetch or combined describe: a split
 * fetch of a rowset without long values, a combined prepare-execute-
 * describe, and a statement never split-fetched all answer 82. A
 * forward-only statement without values set aside reads through the
 * driver's slot, which the bridge leaves empty (43). */
TEST_P(LongData, TheStoreIsEmptiedByTheNextSplitFetchOrDescribe) {
  make_long_table();
  uint32_t h = long_cursor(3);
  EXPECT_EQ(piece(h, 2, 1, 100).status, 82);
  /* With nothing set aside, a cell the result cannot have is still
   * refused, and says why. */
  for (const std::pair<int32_t, int32_t> &cell : {std::pair{5, 1}, {0, 1}, {-1, 1}, {2, 0}}) {
    EXPECT_EQ(piece(h, cell.first, cell.second, 100).status, 21) << cell.first << "," << cell.second;
    EXPECT_NE(messages(h), "") << cell.first << "," << cell.second;
  }
  StatusRowSet *out = nullptr;
  ASSERT_EQ(split_fetch(h, &out), 0);
  srs_destroy(&out);
  EXPECT_EQ(piece(h, 2, 1, 100).status, 0);
  /* Rowset 2 (rows 2 and 3): nothing above 60000. */
  ASSERT_EQ(split_fetch(h, &out, 2), 0);
  EXPECT_EQ(out->rows.cols[1].ind[0], 0);
  srs_destroy(&out);
  EXPECT_EQ(piece(h, 2, 1, 100).status, 82);
  ASSERT_EQ(split_fetch(h, &out), 0);
  srs_destroy(&out);
  EXPECT_EQ(piece(h, 2, 1, 100).status, 0);
  int32_t rowset = 3, rows = 0;
  uint16_t ncols = 0, nparams = 0;
  ColumnDescriptor *cols = nullptr, *params = nullptr;
  ASSERT_EQ(t->DRV_PrepExecDescribe(h, "SELECT id, txt FROM ld_t ORDER BY id", nullptr, 0, nullptr,
                                    &rowset, &ncols, &cols, &nparams, &params, &rows),
            0)
      << messages(h);
  coldescs_free(cols, ncols);
  coldescs_free(params, nparams);
  EXPECT_EQ(piece(h, 2, 1, 100).status, 82);

  uint32_t fwd = long_cursor(0);
  EXPECT_EQ(piece(fwd, 2, 1, 100).status, STATUS_NOT_CAPABLE);
  ASSERT_EQ(split_fetch(fwd, &out), 0);
  srs_destroy(&out);
  EXPECT_EQ(piece(fwd, 2, 1, 100).bytes, narrow_value(100));
  EXPECT_EQ(piece(99999, 2, 1, 100).status, 21);
}

/* A rowset of more than 65535 rows with a long column cannot name its
 * cells in the store: the split fetch answers 21 with its message and
 * hands out nothing. */
TEST_P(LongData, RowsetsBeyond65535RowsAreRefused) {
  if (GetParam()) GTEST_SKIP() << "one database is enough for the bound";
  opt_no_rowset_limit = 1;
  uint32_t c = 0;
  int st = connect(nullptr, &c);
  opt_no_rowset_limit = 0;
  ASSERT_EQ(st, 0);
  uint32_t h = stmt(c);
  ASSERT_EQ(opt(h, 0x32030006, 3), 0);
  ASSERT_EQ(opt(h, 0x32030009, 65536), 0);
  ASSERT_EQ(run(h, "SELECT CAST(NULL AS VARCHAR(70000)) FROM SYSTEM_RANGE(1, 65536)"), 0) << messages(h);
  StatusRowSet *out = nullptr;
  uint32_t fetched = 7;
  int32_t size = 0;
  (void)messages(h);
  EXPECT_EQ(t->DRV_FetchSplitLong(h, &out, 1, &fetched, &size, 1), 21);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(fetched, 0u);
  EXPECT_NE(messages(h).find("Invalid argument value"), std::string::npos);
  t->DRV_FreeStmt(h);
  stmts.pop_back();
  t->DRV_Disconnect(c);
}

/* ---- batches --------------------------------------------------------------- */

/* A parameter row set of one row of two integers. */
RowSet *int_params(int32_t a, int32_t b) {
  RowSet *rs = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  rs_init(rs, 2);
  for (uint16_t c = 0; c < 2; c++) {
    rs->cols[c].type = RST_LONG;
    rs->cols[c].elem_len = 4;
  }
  rs->cols_used = 2;
  rs_alloc_rows(rs, 1);
  rs->rows_filled = 1;
  memcpy(rs_slot(&rs->cols[0], 0), &a, 4);
  memcpy(rs_slot(&rs->cols[1], 0), &b, 4);
  rs->cols[0].ind[0] = rs->cols[1].ind[0] = 0;
  return rs;
}

/* A parameter row set of one integer column, one row per value. */
RowSet *int_rows(const std::vector<int32_t> &values) {
  RowSet *rs = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  rs_init(rs, 1);
  rs->cols[0].type = RST_LONG;
  rs->cols[0].elem_len = 4;
  rs->cols_used = 1;
  rs_alloc_rows(rs, static_cast<int32_t>(values.size()));
  rs->rows_filled = static_cast<int32_t>(values.size());
  for (size_t r = 0; r < values.size(); r++) {
    memcpy(rs_slot(&rs->cols[0], static_cast<int32_t>(r)), &values[r], 4);
    rs->cols[0].ind[r] = 0;
  }
  return rs;
}

struct Item {
  const char *sql;
  RowSet *params = nullptr;
};

class Batch : public LongData {
 protected:
  ParamDesc descs[2] = {{4, RST_LONG, 10, 0, 1}, {4, RST_LONG, 10, 0, 1}};
  void SetUp() override {
    LongData::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    exec("DROP TABLE bt");
    ASSERT_EQ(exec("CREATE TABLE bt (id INT PRIMARY KEY, v INT)"), 0) << messages(conn);
  }
  /* Runs the items as one batch; the row counts handed out. */
  int batch(uint32_t h, std::vector<Item> items, std::vector<int32_t> *counts) {
    std::vector<SqlBatchItem> wire(items.size());
    for (size_t i = 0; i < items.size(); i++) {
      wire[i].sql = const_cast<char *>(items[i].sql);
      wire[i].params = items[i].params;
      if (items[i].params) wire[i].descs = {items[i].params->cols_used, descs};
    }
    uint16_t done = 0xFFFF;
    int32_t *out = nullptr;
    int st = t->DRV_ExecBatch(h, static_cast<uint16_t>(wire.size()), wire.data(), &done, &out);
    counts->clear();
    if (out) counts->assign(out, out + done);
    free(out);
    return st;
  }
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    uint32_t h = stmt();
    if (run(h, "SELECT id, v FROM bt ORDER BY id") != 0) return out;
    RowSet rs{};
    if (t->DRV_Fetch(h, 100, &rs) == 0)
      for (int32_t r = 0; r < rs.rows_filled; r++) out.push_back(row_text(rs, r));
    rs_free(&rs);
    return out;
  }
};

/* Every item's row count, in order: rows inserted, updated, deleted (none:
 * 0), a parameterised insert after blanks, an INSERT ... SELECT, and DDL
 * (no count: 0). */
TEST_P(Batch, EachItemGetsItsRowCount) {
  uint32_t h = stmt();
  std::vector<int32_t> counts;
  EXPECT_EQ(batch(h,
                  {{"INSERT INTO bt VALUES (1, 10), (2, 20), (3, 30)"},
                   {"UPDATE bt SET v = v + 1 WHERE id >= 2"},
                   {"DELETE FROM bt WHERE id = 99"},
                   {"  \n\tinsert into bt values (?, ?)", int_params(4, 40)},
                   {"INSERT INTO bt SELECT id + 10, v FROM bt WHERE id <= 2"},
                   {"CREATE INDEX bt_v ON bt (v)"}},
                  &counts),
            0)
      << messages(h);
  EXPECT_EQ(counts, (std::vector<int32_t>{3, 2, 0, 1, 2, 0}));
  EXPECT_EQ(rows(), (std::vector<std::string>{"1|10", "2|21", "3|31", "4|40", "11|10", "12|21"}));
}

/* A query in a batch stops it with 162 after the items before it; the
 * items after it do not run. Queries are found after blanks and opening
 * parentheses, and WITH and VALUES count as queries. */
TEST_P(Batch, AQueryStopsTheBatchWith162) {
  const char *queries[] = {"SELECT id FROM bt",
                           "   select id from bt",
                           "\n(SELECT id FROM bt)",
                           "((select 1))",
                           "WITH x AS (SELECT 1 AS a) SELECT a FROM x",
                           "VALUES (1)",
                           "Select\t1"};
  int n = 0;
  for (const char *q : queries) {
    SCOPED_TRACE(q);
    ASSERT_EQ(exec("DELETE FROM bt"), 0);
    uint32_t h = stmt();
    std::vector<int32_t> counts;
    n++;
    EXPECT_EQ(batch(h,
                    {{"INSERT INTO bt VALUES (?, ?)", int_params(n, 1)},
                     {q},
                     {"INSERT INTO bt VALUES (?, ?)", int_params(100 + n, 2)}},
                    &counts),
              162);
    EXPECT_EQ(counts, std::vector<int32_t>{1});
    EXPECT_EQ(rows(), std::vector<std::string>{std::to_string(n) + "|1"});
  }
}

/* A row count the driver cannot give is stored as -2 and the batch goes
 * on with the next item. */
TEST_P(Batch, AMissingRowCountStoresMinus2AndTheBatchGoesOn) {
  ASSERT_EQ(exec("INSERT INTO bt VALUES (1, 1), (2, 2)"), 0);
  uint32_t h = stmt();
  std::vector<int32_t> counts;
  EXPECT_EQ(batch(h,
                  {{"UPDATE bt SET v = 5 /*nocount*/ WHERE id <= 2"},
                   {"UPDATE bt SET v = 6 WHERE id = 2"},
                   {"DELETE FROM bt /*nocount*/ WHERE id = 1"}},
                  &counts),
            0)
      << messages(h);
  EXPECT_EQ(counts, (std::vector<int32_t>{-2, 1, -2}));
  EXPECT_EQ(rows(), std::vector<std::string>{"2|6"});
}

/* A failing item stops the batch with its own status; the items done
 * before it keep their counts. */
TEST_P(Batch, AFailingItemStopsTheBatchWithItsStatus) {
  uint32_t h = stmt();
  std::vector<int32_t> counts;
  int st = batch(h,
                 {{"INSERT INTO bt VALUES (1, 1)"},
                  {"INSERT INTO bt VALUES (1, 2)"},
                  {"INSERT INTO bt VALUES (3, 3)"}},
                 &counts);
  EXPECT_NE(st, 0);
  EXPECT_NE(st, 162);
  EXPECT_EQ(counts, std::vector<int32_t>{1});
  EXPECT_EQ(rows(), std::vector<std::string>{"1|1"});
  /* A missing statement handle: 21. */
  EXPECT_EQ(batch(0x7777, {{"INSERT INTO bt VALUES (5, 5)"}}, &counts), 21);
}

/* Items without a text run the statement as it was prepared before the
 * batch, each with its own parameters. */
TEST_P(Batch, ItemsWithoutTextUseTheStatementsText) {
  uint32_t h = stmt();
  ASSERT_EQ(t->DRV_Prepare(h, "INSERT INTO bt VALUES (?, ?)"), 0) << messages(h);
  std::vector<int32_t> counts;
  EXPECT_EQ(batch(h, {{nullptr, int_params(7, 70)}, {nullptr, int_params(8, 80)}}, &counts), 0)
      << messages(h);
  EXPECT_EQ(counts, (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(rows(), (std::vector<std::string>{"7|70", "8|80"}));
}

/* Items without a text between items with texts of their own still run
 * the insert prepared before the batch (one parameter), with their own
 * rows: ids 1 and 2, then 4, then 5, around an insert of 3 and an update
 * of it. */
TEST_P(Batch, ItemsWithoutTextRunTheTextPreparedBeforeTheBatch) {
  uint32_t h = stmt();
  ASSERT_EQ(t->DRV_Prepare(h, "INSERT INTO bt VALUES (?, 0)"), 0) << messages(h);
  std::vector<int32_t> counts;
  EXPECT_EQ(batch(h,
                  {{nullptr, int_rows({1, 2})},
                   {"INSERT INTO bt VALUES (3, 30)"},
                   {nullptr, int_rows({4})},
                   {"UPDATE bt SET v = v + 1 WHERE id = ?", int_rows({3})},
                   {nullptr, int_rows({5})}},
                  &counts),
            0)
      << messages(h);
  EXPECT_EQ(counts, (std::vector<int32_t>{2, 1, 1, 1, 1}));
  EXPECT_EQ(rows(), (std::vector<std::string>{"1|0", "2|0", "3|31", "4|0", "5|0"}));
}

/* Parameters an item's statement has no markers for answer 48 ("Wrong
 * number of parameters"), and an item without parameters does not take
 * those of the item before it; after a prepare the layer refused (a
 * keyset-driven GROUP BY, 88), an item without a text answers 22 as an
 * execute does. The items before the failing one keep their counts and
 * nothing after it runs. */
TEST_P(Batch, ParametersWithoutMarkersAndItemsAfterARefusedPrepare) {
  struct Case {
    const char *prepared; /* before the batch, or null */
    int cursor_type;
    std::vector<Item> items;
    int status;
    std::vector<int32_t> counts;
    std::vector<std::string> rows;
  } cases[] = {
      {nullptr, 0, {{"INSERT INTO bt VALUES (1, 1)"}, {"INSERT INTO bt VALUES (2, 2)", int_rows({2})}}, 48, {1}, {"1|1"}},
      {"DELETE FROM bt WHERE id = 1", 0, {{"INSERT INTO bt VALUES (1, 1)"}, {nullptr, int_rows({1})}}, 48, {1}, {"1|1"}},
      {nullptr, 0, {{"INSERT INTO bt VALUES (?, 1)", int_rows({1})}, {"INSERT INTO bt VALUES (?, 2)"}}, 48, {1}, {"1|1"}},
      {"SELECT id, COUNT(*) FROM bt GROUP BY id", 1, {{nullptr}}, 22, {}, {}},
      {"SELECT id, COUNT(*) FROM bt GROUP BY id", 1, {{"INSERT INTO bt VALUES (1, 1)"}, {nullptr}}, 22, {1}, {"1|1"}},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(std::string(c.prepared ? c.prepared : "(nothing prepared)") + ", " +
                 (c.items.back().sql ? c.items.back().sql : "(no text)"));
    ASSERT_EQ(exec("DELETE FROM bt"), 0);
    uint32_t h = stmt();
    if (c.cursor_type) {
      ASSERT_EQ(opt(h, 0x32030006, c.cursor_type), 0) << messages(h);
    }
    if (c.prepared) {
      EXPECT_EQ(t->DRV_Prepare(h, c.prepared), c.cursor_type ? 88 : 0);
    }
    (void)messages(h);
    std::vector<int32_t> counts;
    EXPECT_EQ(batch(h, c.items, &counts), c.status) << messages(h);
    EXPECT_EQ(counts, c.counts);
    EXPECT_EQ(rows(), c.rows);
  }
}

/* Every stop of a batch posts why, drained as the client drains them: the
 * status's text where nothing more precise is known (nothing to run, a
 * query, a call that returns rows, no place for the row counts), else
 * the message of the failure. */
TEST_P(Batch, EveryStopPostsItsMessage) {
  const char *call_with_rows = GetParam() ? nullptr : "CALL 1 + 1";
  struct Case {
    const char *what, *prepared;
    int cursor_type;
    std::vector<Item> items;
    bool outputs;
    int status;
    const char *text;
  } cases[] = {
      {"nothing prepared, an item without a text", nullptr, 0, {{nullptr}}, true, 22, "Function sequence error"},
      {"a refused prepare, an item without a text", "SELECT id, COUNT(*) FROM bt GROUP BY id", 1, {{nullptr}}, true,
       22, "Function sequence error"},
      {"a query", nullptr, 0, {{"INSERT INTO bt VALUES (1, 1)"}, {"SELECT id FROM bt"}}, true, 162,
       "Only DDL and DML command can be executed"},
      {"a call that returns rows", nullptr, 0, {{call_with_rows}}, true, 162,
       "Only DDL and DML command can be executed"},
      {"values for a statement without markers", nullptr, 0, {{"INSERT INTO bt VALUES (1, 1)", int_rows({1})}},
       true, 48, "Wrong number of parameters"},
      {"no place for the row counts", nullptr, 0, {{"INSERT INTO bt VALUES (1, 1)"}}, false, 21,
       "Invalid argument value"},
  };
  for (Case &c : cases) {
    if (c.status == 162 && !c.items.back().sql) continue; /* PostgreSQL: no call returns rows */
    SCOPED_TRACE(c.what);
    ASSERT_EQ(exec("DELETE FROM bt"), 0);
    uint32_t h = stmt();
    ASSERT_EQ(opt(h, 0x32030006, c.cursor_type), 0) << messages(h);
    if (c.prepared) {
      EXPECT_EQ(t->DRV_Prepare(h, c.prepared), 88);
    }
    (void)messages(h);
    std::vector<int32_t> counts;
    if (c.outputs) {
      EXPECT_EQ(batch(h, c.items, &counts), c.status);
    } else {
      SqlBatchItem item{const_cast<char *>(c.items[0].sql), {}, nullptr};
      EXPECT_EQ(t->DRV_ExecBatch(h, 1, &item, nullptr, nullptr), c.status);
    }
    EXPECT_NE(messages(h).find(c.text), std::string::npos);
  }
}

/* A call stops the batch with 162 only when it returns a result set: H2's
 * CALL of an expression returns one row; a PostgreSQL procedure returns
 * none, so the batch goes on. */
TEST_P(Batch, ACallStopsWith162OnlyWhenItReturnsAResultSet) {
  uint32_t h = stmt();
  std::vector<int32_t> counts;
  if (!GetParam()) {
    EXPECT_EQ(batch(h, {{"INSERT INTO bt VALUES (1, 1)"}, {"CALL 1 + 1"}, {"INSERT INTO bt VALUES (2, 2)"}},
                    &counts),
              162);
    EXPECT_EQ(counts, std::vector<int32_t>{1});
    EXPECT_EQ(rows(), std::vector<std::string>{"1|1"});
    return;
  }
  ASSERT_EQ(exec("CREATE OR REPLACE PROCEDURE bt_p() LANGUAGE SQL AS $$ INSERT INTO bt VALUES (9, 9) $$"), 0)
      << messages(conn);
  EXPECT_EQ(batch(h, {{"INSERT INTO bt VALUES (1, 1)"}, {"CALL bt_p()"}, {"INSERT INTO bt VALUES (2, 2)"}},
                  &counts),
            0)
      << messages(h);
  EXPECT_EQ(counts.size(), 3u);
  EXPECT_EQ(rows(), (std::vector<std::string>{"1|1", "2|2", "9|9"}));
  exec("DROP PROCEDURE bt_p");
}

INSTANTIATE_TEST_SUITE_P(Db, LongData, ::testing::Values(false, true),
                         [](const auto &i) { return i.param ? "PostgreSQL" : "H2"; });
INSTANTIATE_TEST_SUITE_P(Db, Batch, ::testing::Values(false, true),
                         [](const auto &i) { return i.param ? "PostgreSQL" : "H2"; });

}  // namespace
