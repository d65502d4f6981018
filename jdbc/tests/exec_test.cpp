/* Prepare, bind, execute, more results, describe and fetch through the
 * bridge's slots against the H2, HSQLDB and Derby drivers in the test VM:
 * values inserted with bound parameters come back equal (NULLs included),
 * row counts, parameter rows of a SELECT, the prepare-time execution, real
 * driver errors with their SQLSTATEs, the fetch's row limits, what a
 * failing optional call leaves pending, and which failures of the
 * driver's prepared metadata turn describing before execution off. */
#include <cstring>

#include "jdbc/j-bridge.h"
#include "jdbc/j-exec.h"
#include "jdbc/tests/bridge_fixture.h"
#include "tests/support/date_text.h"

using namespace bridge_test;

namespace {

// One database under test: the driver class and JDBC URL to connect with, optional credentials,
// and the SQL texts and SQLSTATE prefix that differ between the three databases.
struct Driver {
  const char *name, *cls, *url, *user, *password;
  const char *ddl;            /* table t: (id INT primary key, s VARCHAR(40), d DOUBLE, ts TIMESTAMP, dt DATE, n DECIMAL(10,2), sm SMALLINT, b VARBINARY(16)) */
  const char *divide_by_zero; /* a query dividing by zero */
  const char *syntax_state;   /* SQLSTATE prefix of a syntax error */
};

// Each URL names an in-memory database, so a table left by one test is still there for the next
// test on the same driver. This is why SetUp drops t before creating it. Derby's DDL declares the
// binary column as VARCHAR FOR BIT DATA where the other two use VARBINARY, and only HSQLDB
// connects with a user and an empty password.
const Driver drivers[] = {
    {"H2", "org.h2.Driver", "jdbc:h2:mem:exec", nullptr, nullptr,
     "CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(40), d DOUBLE, ts TIMESTAMP, dt DATE, n DECIMAL(10,2), sm SMALLINT, b VARBINARY(16))",
     "SELECT 1/0 FROM t", "4200"},
    {"HSQLDB", "org.hsqldb.jdbc.JDBCDriver", "jdbc:hsqldb:mem:exec", "SA", "",
     "CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(40), d DOUBLE, ts TIMESTAMP, dt DATE, n DECIMAL(10,2), sm SMALLINT, b VARBINARY(16))",
     "SELECT 1/0 FROM t", "4258"},
    {"Derby", "org.apache.derby.jdbc.EmbeddedDriver", "jdbc:derby:memory:exec;create=true", nullptr, nullptr,
     "CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(40), d DOUBLE, ts TIMESTAMP, dt DATE, n DECIMAL(10,2), sm SMALLINT, b VARCHAR(16) FOR BIT DATA)",
     "SELECT 1/0 FROM t", "42X"},
};

/* A parameter row set built column by column. */
struct Params {
  // The row set is allocated zeroed on the heap because release() hands the pointer itself to the
  // bridge.
  RowSet *rs = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  // Each pair gives a column's row-set type and its declared length. rs_type_size turns the pair
  // into the per-row slot size, and rows_filled is set to the full count, so every row allocated
  // is sent.
  Params(std::initializer_list<std::pair<uint32_t, uint32_t>> cols, int rows) {
    rs_init(rs, static_cast<uint16_t>(cols.size()));
    uint16_t i = 0;
    for (auto [type, len] : cols) {
      rs->cols[i].type = type;
      rs->cols[i].elem_len = rs_type_size(type, len);
      i++;
    }
    rs->cols_used = i;
    rs_alloc_rows(rs, rows);
    rs->rows_filled = rows;
  }
  ~Params() { rs_destroy(&rs); }
  // Setting the indicator to 0 marks the value present. Any writer that goes through at()
  // therefore undoes an earlier null() on the same cell.
  unsigned char *at(uint16_t c, int r) {
    rs->cols[c].ind[r] = 0;
    return rs_slot(&rs->cols[c], r);
  }
  // An indicator of -1 marks the cell NULL. The slot's bytes are left as they are.
  void null(uint16_t c, int r) { rs->cols[c].ind[r] = -1; }
  template <class T> void put(uint16_t c, int r, T v) { memcpy(at(c, r), &v, sizeof v); }
  // There is no bound check. Callers keep each text, with its terminator, within the length the
  // column was declared with.
  void text(uint16_t c, int r, const char *s) { strcpy(reinterpret_cast<char *>(at(c, r)), s); }
  // This is the varying-binary layout that render() and the fetch checks read back: a 4-byte
  // length in host order, then the bytes. Because n is given explicitly, embedded zero bytes such
  // as "\x00\xff\x10" are kept.
  void bytes(uint16_t c, int r, const void *b, uint32_t n) {
    unsigned char *p = at(c, r);
    memcpy(p, &n, 4);
    memcpy(p + 4, b, n);
  }
  // Hands the row set to the caller, which passes it on to jdbc_SetParams or jdbc_PrepareExecute.
  // Clearing rs means this object no longer refers to what it passed on.
  RowSet *release() {
    RowSet *r = rs;
    rs = nullptr;
    return r;
  }
};

// Builds a parameter description whose first field is the target SQL type code. The remaining
// fields are fixed at 0, 0, 0, 1 for every input parameter here, while the procedure test below
// gives its OUT parameter 4 in that last field.
ParamDesc pd(int sql_type) { return ParamDesc{sql_type, 0, 0, 0, 1}; }

// Fixture run once per entry of drivers. Each test gets a connected environment, one statement,
// and a freshly created table t.
class Exec : public ::testing::TestWithParam<Driver> {
 protected:
  // Handles the bridge returns. A value of 0 means not yet allocated.
  uint32_t env = 0, conn = 0, stmt = 0;
  DrvCallOwnerScope *scope = nullptr;
  // The call-owner scope is opened before any bridge call and deleted last in TearDown, so it
  // spans the whole test.
  void SetUp() override {
    scope = new DrvCallOwnerScope(CLIENT_A);
    env = open_env();
    const Driver &d = GetParam();
    Record r(d.cls, d.url, d.user, d.password);
    ASSERT_EQ(jdbc_Connect(env, &r.r, &conn), 0) << drain(env).size();
    ASSERT_EQ(jdbc_AllocStmt(conn, &stmt), 0);
    // The result is ignored because t does not exist on a driver's first test.
    run("DROP TABLE t");
    ASSERT_EQ(run(d.ddl), 0) << messages();
  }
  // Frees in the reverse order of allocation: statement, connection, environment, then the owner
  // scope.
  void TearDown() override {
    jdbc_FreeStmt(stmt);
    jdbc_Disconnect(conn);
    jdbc_FreeEnv(env);
    delete scope;
  }
  // Prepares and executes in one step, returning the bridge's status.
  int run(const char *sql) { return prepare_execute(stmt, sql); }
  std::string messages() { return drained_text(stmt); }
  JStmt *rec() { return jdbc_stmt_lookup(stmt); }
};

// Eight parameters of eight types over three rows, inserted and then selected back. The text
// column covers a quote, UTF-8, and the empty string. The double column covers a subnormal-range
// value, the SMALLINT column its minimum, and the binary column bytes with a zero.
TEST_P(Exec, BoundValuesComeBackEqual) {
  ASSERT_EQ(jdbc_Prepare(stmt, "INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?, ?)"), 0) << messages();
  // The DECIMAL(10,2) column is bound as a 20-byte text and sent with SQL type 3, so "12.50"
  // travels as text and comes back as text.
  Params p({{RST_LONG, 4}, {RST_STRING, 40}, {RST_DOUBLE, 8}, {RST_TIMESTAMP, 16}, {RST_DATE, 6},
            {RST_STRING, 20}, {RST_SHORT, 2}, {RST_VARBIN32, 16}},
           3);
  const char *texts[] = {"plain", "O'Hara \xc3\xa9", ""};
  for (int r = 0; r < 3; r++) {
    p.put<int32_t>(0, r, r + 1);
    p.text(1, r, texts[r]);
    // The comparison at fetch is exact. For example, row 0 sends 0.1, which must come back with
    // the same bits.
    p.put<double>(2, r, r == 1 ? -1.0e-300 : 0.1 * (r + 1));
    p.put(3, r, RsTimestamp{2020, 1, 2, 3, 4, 5, 250000000u});
    p.put(4, r, RsDate{1999, 12, 31});
    p.text(5, r, "12.50");
    p.put<int16_t>(6, r, static_cast<int16_t>(-32768 + r));
    // The 3 is the byte count. A text copy would stop at the leading zero byte.
    p.bytes(7, r, "\x00\xff\x10", 3);
  }
  // Must follow the puts of row 2, since each put goes through at(), which would reset the
  // indicator to 0. The id column stays set, so row 2 is inserted with id 3.
  for (uint16_t c = 1; c < 8; c++) p.null(c, 2); /* the third row is all NULL */
  ParamDesc descs[] = {pd(4), pd(12), pd(8), pd(93), pd(91), pd(3), pd(5), pd(-3)};
  ASSERT_EQ(jdbc_SetParamDescs(stmt, 8, descs), 0);
  ASSERT_EQ(jdbc_SetParams(stmt, p.release()), 0);
  ASSERT_EQ(jdbc_Execute(stmt), 0) << messages();
  // All three parameter rows counted, the all-NULL one included.
  EXPECT_EQ(rec()->row_count, 3);

  ASSERT_EQ(jdbc_Prepare(stmt, "SELECT id, s, d, ts, dt, n, sm, b FROM t ORDER BY id"), 0) << messages();
  uint16_t n = 0;
  ColumnDescriptor *cols = nullptr;
  ASSERT_EQ(jdbc_DescribeCols(stmt, &n, &cols), 0);
  ASSERT_EQ(n, 8);
  // Expected wire type of each of the eight selected columns, in select order.
  const int32_t wires[] = {5, 17, 10, 13, 11, 17, 4, 23};
  for (int i = 0; i < 8; i++) EXPECT_EQ(cols[i].wire_type, wires[i]) << i;
  EXPECT_EQ(cols[1].col_size, 40u);
  EXPECT_EQ(cols[3].sql_type, 11) << "TIMESTAMP is reported 11 to an ODBC 2 client";
  EXPECT_EQ(cols[0].flags & 0xF, 0) << "a primary key is not nullable";
  coldescs_free(cols, n);
  ASSERT_EQ(jdbc_Execute(stmt), 0);
  // The fetch fills this empty row set. rs_free must run before it is reused for the next fetch.
  RowSet out{};
  ASSERT_EQ(jdbc_Fetch(stmt, 10, &out), 0) << messages();
  ASSERT_EQ(out.rows_filled, 3);
  for (int r = 0; r < 3; r++) {
    int32_t id;
    memcpy(&id, rs_slot(&out.cols[0], r), 4);
    EXPECT_EQ(id, r + 1);
    // Only row 2 holds NULLs. Its id of 3 is still checked above before skipping.
    if (r == 2) {
      for (int c = 1; c < 8; c++) EXPECT_EQ(out.cols[c].ind[r], -1) << c;
      continue;
    }
    EXPECT_STREQ(reinterpret_cast<char *>(rs_slot(&out.cols[1], r)), texts[r]);
    double d;
    memcpy(&d, rs_slot(&out.cols[2], r), 8);
    EXPECT_EQ(d, r == 1 ? -1.0e-300 : 0.1 * (r + 1));
    RsTimestamp ts;
    memcpy(&ts, rs_slot(&out.cols[3], r), sizeof ts);
    EXPECT_EQ(ts.year, 2020);
    EXPECT_EQ(ts.month, 1);
    EXPECT_EQ(ts.day, 2);
    EXPECT_EQ(ts.hour, 3);
    EXPECT_EQ(ts.minute, 4);
    EXPECT_EQ(ts.second, 5);
    EXPECT_EQ(ts.fraction, 250000000u);
    RsDate dt;
    memcpy(&dt, rs_slot(&out.cols[4], r), sizeof dt);
    EXPECT_EQ(dt.year, 1999);
    EXPECT_EQ(dt.month, 12);
    EXPECT_EQ(dt.day, 31);
    EXPECT_STREQ(reinterpret_cast<char *>(rs_slot(&out.cols[5], r)), "12.50");
    int16_t sm;
    memcpy(&sm, rs_slot(&out.cols[6], r), 2);
    EXPECT_EQ(sm, -32768 + r);
    uint32_t blen;
    memcpy(&blen, rs_slot(&out.cols[7], r), 4);
    ASSERT_EQ(blen, 3u);
    EXPECT_EQ(memcmp(rs_slot(&out.cols[7], r) + 4, "\x00\xff\x10", 3), 0);
    for (int c = 0; c < 8; c++) EXPECT_EQ(out.cols[c].ind[r], 0) << c;
  }
  rs_free(&out);
  // A second fetch after all three rows answers success with no rows, which marks the end.
  ASSERT_EQ(jdbc_Fetch(stmt, 10, &out), 0);
  EXPECT_EQ(out.rows_filled, 0);
  rs_free(&out);
}

// Three parameter rows bound to a SELECT produce three results, one per row and in row order. Ids
// 3, 1, 2 therefore yield "c", "a", "b".
TEST_P(Exec, SelectParameterRowsAreWalkedByMoreResults) {
  ASSERT_EQ(run("INSERT INTO t (id, s) VALUES (1, 'a')"), 0);
  ASSERT_EQ(run("INSERT INTO t (id, s) VALUES (2, 'b')"), 0);
  ASSERT_EQ(run("INSERT INTO t (id, s) VALUES (3, 'c')"), 0);
  ASSERT_EQ(jdbc_Prepare(stmt, "SELECT s FROM t WHERE id = ?"), 0);
  Params p({{RST_LONG, 4}}, 3);
  p.put<int32_t>(0, 0, 3);
  p.put<int32_t>(0, 1, 1);
  p.put<int32_t>(0, 2, 2);
  ParamDesc d = pd(4);
  // No SQL text is passed, so the call runs the statement prepared just above with these rows and
  // one description.
  ASSERT_EQ(jdbc_PrepareExecute(stmt, nullptr, p.release(), 1, &d), 0) << messages();
  const char *want[] = {"c", "a", "b"};
  // The first result is current after the execute. Only the later ones are reached through
  // jdbc_MoreResults.
  for (int i = 0; i < 3; i++) {
    if (i) {
      ASSERT_EQ(jdbc_MoreResults(stmt), 0) << i;
    }
    RowSet out{};
    ASSERT_EQ(jdbc_Fetch(stmt, 5, &out), 0);
    ASSERT_EQ(out.rows_filled, 1) << i;
    EXPECT_STREQ(reinterpret_cast<char *>(rs_slot(&out.cols[0], 0)), want[i]);
    rs_free(&out);
  }
  // After the third result, a further call answers 73 rather than 0.
  EXPECT_EQ(jdbc_MoreResults(stmt), 73);
}

// A batch whose second row breaks the primary key. The test checks the status, the recorded count,
// the message's prefix and SQLSTATE class, and how many rows were stored.
TEST_P(Exec, RowCountsAndFailingSecondRow) {
  ASSERT_EQ(jdbc_Prepare(stmt, "INSERT INTO t (id, s) VALUES (?, ?)"), 0);
  Params p({{RST_LONG, 4}, {RST_STRING, 10}}, 3);
  for (int r = 0; r < 3; r++) {
    p.put<int32_t>(0, r, 10 + r);
    p.text(1, r, "x");
  }
  // Keys are now 10, 10, 12, so only the second row conflicts.
  p.put<int32_t>(0, 1, 10); /* the second row repeats the first row's key */
  ASSERT_EQ(jdbc_SetParams(stmt, p.release()), 0);
  int st = jdbc_Execute(stmt);
  EXPECT_NE(st, 0);
  // Note that EXPECT's streamed texts are evaluated only when the check fails, so messages() stays
  // pending here until the explicit call below drains it.
  EXPECT_EQ(rec()->row_count, 1) << "the failing row";
  std::string m = messages();
  EXPECT_NE(m.find("[SQLSTATE:23"), std::string::npos) << m;
  EXPECT_EQ(m.find("[JDBC Server]"), 0u) << m;

  // An UPDATE of every row reporting 1 shows that exactly one of the three parameter rows remains
  // in t.
  ASSERT_EQ(run("UPDATE t SET s = 'y'"), 0);
  EXPECT_EQ(rec()->row_count, 1);
}

// Whichever step first fails (prepare, execute or fetch) must carry the expected SQLSTATE. Drivers
// differ in when a syntax error or a division by zero surfaces.
TEST_P(Exec, RealErrorsCarryTheirSqlstates) {
  // A row must exist so that "1/0 FROM t" is evaluated at all. On an empty table the query yields
  // no rows and raises nothing.
  ASSERT_EQ(run("INSERT INTO t (id) VALUES (1)"), 0);
  struct Case {
    const char *sql, *state;
  } cases[] = {
      {"SELEC nothing FROM", GetParam().syntax_state},
      {GetParam().divide_by_zero, "22012"},
  };
  for (const Case &c : cases) {
    int st = jdbc_Prepare(stmt, c.sql);
    // The next step runs only while the previous one answered 0, so st ends as the first failing
    // status.
    if (!st) st = jdbc_Execute(stmt);
    if (!st) {
      RowSet out{};
      st = jdbc_Fetch(stmt, 10, &out);
      rs_free(&out);
    }
    EXPECT_NE(st, 0) << c.sql;
    std::string m = messages();
    // A match on the prefix is enough. For example, the H2 entry's "4200" accepts any state that
    // begins with it.
    EXPECT_NE(m.find(std::string("[SQLSTATE:") + c.state), std::string::npos) << c.sql << ": " << m;
  }
}

// Calls made in the wrong order or on an unknown handle answer fixed nonzero statuses without
// reaching a driver.
TEST_P(Exec, StatusesOfOutOfOrderCalls) {
  uint32_t fresh = 0;
  ASSERT_EQ(jdbc_AllocStmt(conn, &fresh), 0);
  // A freshly allocated statement has nothing prepared, so both execute and fetch answer 22.
  EXPECT_EQ(jdbc_Execute(fresh), 22) << "execute before prepare";
  RowSet none{};
  EXPECT_EQ(jdbc_Fetch(fresh, 1, &none), 22) << "fetch before execute";
  EXPECT_EQ(jdbc_MoreResults(fresh), 73);
  jdbc_FreeStmt(fresh);
  ASSERT_EQ(jdbc_Prepare(stmt, "SELECT id FROM t WHERE id = ?"), 0);
  // The SELECT has one marker, but no parameter rows were set.
  EXPECT_EQ(jdbc_Execute(stmt), 48) << "no parameter rows";
  // A one-column parameter set with zero rows answers the same 48 as having none at all.
  Params p({{RST_LONG, 4}}, 0);
  ASSERT_EQ(jdbc_SetParams(stmt, p.release()), 0);
  EXPECT_EQ(jdbc_Execute(stmt), 48) << "a parameter set without rows";
  ASSERT_EQ(jdbc_Prepare(stmt, "SELECT id FROM t"), 0);
  RowSet out{};
  // A handle no allocation returned answers 21 from both calls.
  EXPECT_EQ(jdbc_MoreResults(0xCCCC0999u), 21);
  EXPECT_EQ(jdbc_Fetch(0xCCCC0999u, 1, &out), 21);
}

// Fetch stops at the result's end and at the statement's max_rows, whichever comes first.
TEST_P(Exec, FetchStopsAtTheEndAndAtMaxRows) {
  for (int i = 1; i <= 5; i++) {
    char sql[80];
    snprintf(sql, sizeof sql, "INSERT INTO t (id) VALUES (%d)", i);
    ASSERT_EQ(run(sql), 0);
  }
  ASSERT_EQ(run("SELECT id FROM t ORDER BY id"), 0);
  // Five rows fetched two at a time come back as 2, 2 and 1. The final call returns 0 rows and
  // sets JSTMT_NO_MORE.
  const int sizes[] = {2, 2, 1, 0};
  for (int want : sizes) {
    RowSet out{};
    ASSERT_EQ(jdbc_Fetch(stmt, 2, &out), 0);
    EXPECT_EQ(out.rows_filled, want);
    rs_free(&out);
  }
  EXPECT_TRUE(rec()->flags & JSTMT_NO_MORE);
  // Set directly on the record before the statement runs again. Five rows then come back as 3
  // followed by 0, even though each fetch asks for 5.
  rec()->max_rows = 3;
  ASSERT_EQ(run("SELECT id FROM t ORDER BY id"), 0);
  const int limited[] = {3, 0};
  for (int want : limited) {
    RowSet out{};
    ASSERT_EQ(jdbc_Fetch(stmt, 5, &out), 0);
    EXPECT_EQ(out.rows_filled, want);
    rs_free(&out);
  }
}

// A marker-free SELECT is already run during jdbc_Prepare. Execute reuses that run unless the
// cursor has been closed in between, in which case it runs again.
TEST_P(Exec, PrepareTimeExecutionSurvivesOnlyWhileUntouched) {
  ASSERT_EQ(run("INSERT INTO t (id) VALUES (7)"), 0);
  ASSERT_EQ(jdbc_Prepare(stmt, "SELECT id FROM t"), 0);
  EXPECT_TRUE(rec()->flags & JSTMT_DESCRIBE_RAN) << "a SELECT without markers runs at prepare";
  ASSERT_EQ(jdbc_Execute(stmt), 0);
  // One execution counted although both prepare and execute were called.
  EXPECT_EQ(rec()->executed_rows, 1) << "execute did not run it again";
  ASSERT_EQ(jdbc_Prepare(stmt, "SELECT id FROM t"), 0);
  // Closing the cursor drops the prepare-time result. The execute that follows must therefore run
  // the query itself for the fetch to see the row.
  ASSERT_EQ(jdbc_CloseCursor(stmt), 0);
  ASSERT_EQ(jdbc_Execute(stmt), 0);
  RowSet out{};
  ASSERT_EQ(jdbc_Fetch(stmt, 5, &out), 0);
  EXPECT_EQ(out.rows_filled, 1) << "a cursor closed between prepare and execute loses no rows";
  rs_free(&out);
}

// Parameters whose text or number does not fit the target type. The expected nonzero statuses
// differ per case, and each failure carries an SQLSTATE of class 22.
TEST_P(Exec, ConversionFailuresAnswerBeforeJava) {
  ASSERT_EQ(jdbc_Prepare(stmt, "INSERT INTO t (id, sm, dt) VALUES (?, ?, ?)"), 0);
  // Cases: an id of "1x" is not a number; 40000 exceeds SMALLINT's range; month 13 is not a date;
  // "31.12.2020" is accepted.
  struct Case {
    int id_kind; /* 0: text id */
    const char *id;
    int32_t sm;
    const char *dt;
    int status;
  } cases[] = {
      {0, "1x", 1, "2020-01-01", 121},
      {0, "2", 40000, "2020-01-01", 58},
      {0, "3", 1, "2020-13-01", 119},
      {0, "4", 1, "31.12.2020", 0},
  };
  // A new Params per case, because each PrepareExecute takes the row set it is given.
  for (const Case &c : cases) {
    Params p({{RST_STRING, 10}, {RST_LONG, 4}, {RST_STRING, 20}}, 1);
    p.text(0, 0, c.id);
    p.put<int32_t>(1, 0, c.sm);
    p.text(2, 0, c.dt);
    ParamDesc d[] = {pd(4), pd(5), pd(91)};
    // No SQL is passed, so each case reuses the INSERT prepared above. The accepted last case
    // inserts id 4.
    EXPECT_EQ(jdbc_PrepareExecute(stmt, nullptr, p.release(), 3, d), c.status) << c.id;
    if (c.status) {
      EXPECT_NE(messages().find("[SQLSTATE:22"), std::string::npos) << c.id;
    }
  }
}

/* ---- Every type of each driver, bound and fetched back ---- */

struct TypeCase {
  const char *ddl_type;   /* column type in the driver's SQL */
  const char *skip;       /* drivers (by name) that have no such type */
  int sql_type;           /* the parameter's target type */
  const char *value;      /* bound as text, or as bytes for binary targets */
  const char *fetched;    /* the fetched value rendered as text */
};

/* A fetched value as text: numbers in C formatting, dates as ISO texts,
 * bytes in hexadecimal. */
std::string render(const ColumnBuffer *c, int r) {
  // Points at row r's slot. Its layout is selected by the column's type.
  const unsigned char *p = rs_slot(c, r);
  char b[128];
  switch (c->type) {
    // Character columns are read up to their terminator, so a CHAR(5) value keeps its trailing
    // blanks.
    case RST_STRING: case RST_CHAR: return reinterpret_cast<const char *>(p);
    case RST_UTINYINT: case RST_STINYINT: snprintf(b, sizeof b, "%d", static_cast<int8_t>(p[0])); return b;
    case RST_SHORT: { int16_t v; memcpy(&v, p, 2); snprintf(b, sizeof b, "%d", v); return b; }
    case RST_LONG: { int32_t v; memcpy(&v, p, 4); snprintf(b, sizeof b, "%d", v); return b; }
    case RST_FLOAT: { float v; memcpy(&v, p, 4); snprintf(b, sizeof b, "%g", v); return b; }
    // %.17g shows a double exactly. For example, 0.1 renders as "0.10000000000000001".
    case RST_DOUBLE: { double v; memcpy(&v, p, 8); snprintf(b, sizeof b, "%.17g", v); return b; }
    case RST_DATE: { RsDate d; memcpy(&d, p, sizeof d); snprintf(b, sizeof b, "%04d-%02u-%02u", d.year, d.month, d.day); return b; }
    case RST_TIME: { RsTime t; memcpy(&t, p, sizeof t); snprintf(b, sizeof b, "%02u:%02u:%02u", t.hour, t.minute, t.second); return b; }
    case RST_TIMESTAMP: {
      RsTimestamp t;
      memcpy(&t, p, sizeof t);
      // The fraction is printed as nine digits. A fraction of 999000000 renders as ".999000000".
      snprintf(b, sizeof b, "%04d-%02u-%02u %02u:%02u:%02u.%09u", t.year, t.month, t.day, t.hour, t.minute, t.second, t.fraction);
      return b;
    }
    // Long values are held outside the slot as a pointer and a size. A null pointer renders as
    // "(none)".
    case RST_LONGCHAR: {
      LongValue lv;
      memcpy(&lv, p, sizeof lv);
      return lv.buf ? std::string(static_cast<char *>(lv.buf), lv.size) : "(none)";
    }
    // Fixed binary uses the whole slot length, varying binary reads its 4-byte length prefix, and
    // long binary follows its pointer. All three are printed as two hex digits per byte.
    case RST_BINARY: case RST_VARBIN32: case RST_LONGBINARY: {
      const unsigned char *q = p;
      size_t n = c->elem_len;
      if (c->type == RST_VARBIN32) {
        uint32_t k;
        memcpy(&k, p, 4);
        q = p + 4;
        n = k;
      } else if (c->type == RST_LONGBINARY) {
        LongValue lv;
        memcpy(&lv, p, sizeof lv);
        q = static_cast<const unsigned char *>(lv.buf);
        n = lv.size;
      }
      std::string s;
      for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02x", q[i]);
        s += b;
      }
      return s;
    }
    // An unexpected type renders its code, so a failing comparison shows what arrived instead.
    default: snprintf(b, sizeof b, "(wire %u)", c->type); return b;
  }
}

// An empty skip string never contains a driver name, so that case runs on all three drivers. "H2
// HSQLDB" skips both of those, because the skip test is a substring match.
const TypeCase type_cases[] = {
    {"BIGINT", "", -5, "-9000000000000", "-9000000000000"},
    {"INTEGER", "", 4, "-2147483648", "-2147483648"},
    {"SMALLINT", "", 5, "32767", "32767"},
    {"TINYINT", "Derby", -6, "-128", "-128"},
    {"REAL", "", 7, "1.5", "1.5"},
    {"FLOAT", "", 6, "0.1", "0.10000000000000001"},
    {"DOUBLE PRECISION", "", 8, "-1e-300", "-1e-300"},
    {"DECIMAL(20,5)", "", 3, "-12345.67890", "-12345.67890"},
    {"NUMERIC(5,0)", "", 2, "42", "42"},
    {"CHAR(5)", "", 1, "ab", "ab   "},
    {"VARCHAR(300)", "", 12, "\xe2\x82\xac uro \xf0\x9f\x98\x80", "\xe2\x82\xac uro \xf0\x9f\x98\x80"},
    {"CLOB", "", -1, "long text \xc3\xa9 \xf0\x9f\x98\x80", "long text \xc3\xa9 \xf0\x9f\x98\x80"},
    {"BOOLEAN", "", -7, "t", "1"},
    {"DATE", "", 91, "2020-02-29", "2020-02-29"},
    {"TIME", "", 92, "13:14:15", "13:14:15"},
    {"TIMESTAMP", "", 93, "1999-12-31 23:59:59.999", "1999-12-31 23:59:59.999000000"},
    {"BINARY(3)", "Derby", -2, "\x01\x02\x03", "010203"},
    {"CHAR(3) FOR BIT DATA", "H2 HSQLDB", -2, "\x01\x02\x03", "010203"},
    {"BLOB", "", -4, "\x00\xff\x00\x7f", "00ff007f"},
};

TEST_P(Exec, EveryTypeRoundTripsWithNulls) {
  for (const TypeCase &c : type_cases) {
    // Skips a case when the driver's name appears within the case's skip text.
    if (strstr(c.skip, GetParam().name)) continue;
    run("DROP TABLE v");
    std::string ddl = std::string("CREATE TABLE v (k INT, c ") + c.ddl_type + ")";
    ASSERT_EQ(run(ddl.c_str()), 0) << ddl << messages();
    ASSERT_EQ(jdbc_Prepare(stmt, "INSERT INTO v VALUES (?, ?)"), 0) << c.ddl_type;
    // SQL types -2 and -4 are the binary targets, bound through the length-prefixed layout. All
    // others are bound as text.
    bool binary = c.sql_type == -2 || c.sql_type == -4;
    // Binary values contain zero bytes, so their lengths are fixed here rather than taken by
    // strlen. For example, BLOB's "\x00\xff\x00\x7f" gives 4.
    size_t vlen = binary ? (c.sql_type == -4 ? 4 : 3) : strlen(c.value);
    // Both value layouts get a length of 300, which fits the longest texts in the table.
    Params p({{RST_LONG, 4}, {binary ? RST_VARBIN32 : RST_STRING, 300}}, 2);
    p.put<int32_t>(0, 0, 1);
    p.put<int32_t>(0, 1, 2);
    if (binary) p.bytes(1, 0, c.value, static_cast<uint32_t>(vlen));
    else p.text(1, 0, c.value);
    // Row 2 (k = 2) binds NULL, so every type is also checked for NULL, which is expected last in
    // k order.
    p.null(1, 1);
    ParamDesc d[] = {pd(4), pd(c.sql_type)};
    ASSERT_EQ(jdbc_PrepareExecute(stmt, nullptr, p.release(), 2, d), 0) << c.ddl_type << messages();
    EXPECT_EQ(rec()->row_count, 2) << c.ddl_type;
    ASSERT_EQ(run("SELECT c FROM v ORDER BY k"), 0) << c.ddl_type;
    std::vector<std::string> got;
    // Fetches until a batch comes back empty. The guard caps the loop at five batches in case an
    // end never comes.
    for (int guard = 0; guard < 5; guard++) {
      RowSet out{};
      ASSERT_EQ(jdbc_Fetch(stmt, 10, &out), 0) << c.ddl_type << messages();
      for (int r = 0; r < out.rows_filled; r++)
        got.push_back(out.cols[0].ind[r] == -1 ? "NULL" : render(&out.cols[0], r));
      int n = out.rows_filled;
      rs_free(&out);
      if (n == 0) break;
    }
    // Exactly one value and one NULL, in that order.
    EXPECT_EQ(got, (std::vector<std::string>{c.fetched, "NULL"})) << GetParam().name << " " << c.ddl_type;
  }
}

// Before the driver is asked, parameters get a default description. After describeParams runs,
// they carry the column's type and size.
TEST_P(Exec, ParametersAreDescribedFromProbeQueries) {
  ASSERT_EQ(jdbc_Prepare(stmt, "INSERT INTO t (id, s) VALUES (?, ?)"), 0);
  uint16_t n = 0;
  ColumnDescriptor *d = nullptr;
  ASSERT_EQ(jdbc_DescribeParams(stmt, &n, &d), 0);
  ASSERT_EQ(n, 2);
  // -9999 in sql_type_desc marks the default description, which is a size-255 text.
  EXPECT_EQ(d[0].sql_type_desc, -9999) << "the default description";
  EXPECT_EQ(d[0].sql_type, 12);
  EXPECT_EQ(d[0].col_size, 255u);
  coldescs_free(d, n);
  {
    /* Outside a slot the statement has no serving JNIEnv: describe under an
     * entry scope as a slot would. */
    JSlotScope scope;
    // Entering the scope gives the statement a serving JNIEnv for as long as the scope lasts.
    ASSERT_EQ(scope.enter_stmt(stmt), 0);
    ASSERT_EQ(describeParams(scope.stmt), 0) << messages();
  }
  EXPECT_EQ(rec()->params_described, 1);
  EXPECT_EQ(rec()->jenv, nullptr) << "the serving JNIEnv ends with the scope";
  ASSERT_EQ(jdbc_DescribeParams(stmt, &n, &d), 0);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(d[0].sql_type, 4);
  EXPECT_EQ(d[0].wire_type, RST_LONG);
  EXPECT_EQ(d[1].sql_type, 12);
  EXPECT_EQ(d[1].col_size, 40u);
  // Worked number: 40 characters times 4 bytes is 160, and one byte more gives 161.
  EXPECT_EQ(d[1].buffer_len, 161u) << "40 characters of up to 4 bytes (the VM's charset is UTF-8)";
  coldescs_free(d, n);
}

/* Dates of every era, with a time and a timestamp of each, arrive as the
 * database's own text of them says: written as literals and read as result
 * columns (through the row-set reader and value by value), and bound as
 * parameters, then read back as text. Years are astronomical. Each driver
 * gets the dates its database holds: HSQLDB and Derby have no BC dates, and
 * no days between 1582-10-04 and 1582-10-15 (HSQLDB refuses them, Derby
 * moves them ten days on, as its own text shows). Derby's driver refuses
 * java.time values: its java.sql values are read in java.util.Date's
 * calendar, which is its own. */
TEST_P(Exec, DatesOfEveryEraArriveAsTheDatabaseWritesThem) {
  // Dates are compared by their fields against the database's own text of the same value. This
  // happens once on read, through both fetch paths, and once after binding.
  const Driver &d = GetParam();
  bool derby = strcmp(d.name, "Derby") == 0, h2 = strcmp(d.name, "H2") == 0;
  std::vector<const char *> dates = {"0001-01-01", "0500-03-01", "1582-10-04", "1582-10-15", "2024-02-29",
                                     "9999-12-31"};
  // Only H2 stores BC dates, year 0, and the day in the 1582 gap, so only H2 gets them added.
  if (h2) {
    for (const char *bc : {"-0043-03-15", "0000-01-01", "0000-02-29", "-9999-01-01", "1582-10-10"}) dates.push_back(bc);
  }
  // Derby gets the gap day for reading only. It is removed again before binding.
  if (derby) dates.push_back("1582-10-10");
  // Derby writes its literals as a function call, DATE('...'). The others use a typed literal,
  // DATE '...'.
  auto literal = [&](const char *type, const std::string &v) {
    return derby ? std::string(type) + "('" + v + "')" : std::string(type) + " '" + v + "'";
  };
  // The database's own text of a column, used as the reference for the typed value.
  auto text_of = [&](const char *col) { return std::string("CAST(") + col + " AS VARCHAR(40))"; };
  const int n = static_cast<int>(dates.size());
  std::vector<std::string> times, stamps;
  for (int i = 0; i < n; i++) {
    char t[16];
    // Times are spread so that no two rows repeat a field. For example, i = 0 gives 01:02:03 and i
    // = 1 gives 06:09:14. Each timestamp is its date and time plus ".25".
    snprintf(t, sizeof t, "%02d:%02d:%02d", (5 * i + 1) % 24, (7 * i + 2) % 60, (11 * i + 3) % 60);
    times.push_back(t);
    stamps.push_back(std::string(dates[i]) + " " + t + ".25");
  }
  run("DROP TABLE era");
  ASSERT_EQ(run("CREATE TABLE era (i INT, d DATE, t TIME, ts TIMESTAMP)"), 0) << messages();
  for (int i = 0; i < n; i++) {
    std::string sql = "INSERT INTO era VALUES (" + std::to_string(i) + ", " + literal("DATE", dates[i]) + ", " +
                      literal("TIME", times[i]) + ", " + literal("TIMESTAMP", stamps[i]) + ")";
    ASSERT_EQ(run(sql.c_str()), 0) << sql << messages();
  }
  // Columns 0–2 are the typed values and columns 3–5 their texts, all in insertion order.
  const std::string select = "SELECT d, t, ts, " + text_of("d") + ", " + text_of("t") + ", " + text_of("ts") +
                             " FROM era ORDER BY i";
  const uint32_t wires[] = {RST_DATE, RST_TIME, RST_TIMESTAMP};
  for (bool batch : {true, false}) {
    SCOPED_TRACE(batch ? "row-set reader" : "value by value");
    // Selects the row-set reader for true or value-by-value reading for false. It is switched back
    // right after the fetch and before any ASSERT, so a failing check cannot leave the
    // value-by-value path on for later tests.
    jfetch_allow_batch(batch);
    ASSERT_EQ(run(select.c_str()), 0) << messages();
    // Set after the run but before the fetch, so the three text columns arrive as 40-byte strings
    // whatever type was described for them.
    for (int c = 3; c < 6; c++) {
      rec()->cols[c].wire_type = RST_STRING;
      rec()->cols[c].buffer_len = 40;
    }
    RowSet out{};
    int st = jdbc_Fetch(stmt, 20, &out);
    jfetch_allow_batch(true);
    ASSERT_EQ(st, 0) << messages();
    ASSERT_EQ(out.rows_filled, n);
    for (int r = 0; r < n; r++) {
      for (int c = 0; c < 3; c++) {
        ASSERT_EQ(out.cols[c].type, wires[c]);
        std::string text = reinterpret_cast<const char *>(rs_slot(&out.cols[c + 3], r));
        // Both sides become the same field texts, so the value in the slot must equal the
        // database's text of it.
        EXPECT_EQ(qmrtest::slot_text(wires[c], rs_slot(&out.cols[c], r)), qmrtest::db_text_fields(wires[c], text))
            << d.name << " row " << r << " column " << c;
      }
    }
    rs_free(&out);
  }

  /* The same values bound as parameters, read back as the database's text
   * (on Derby not the day it does not have). */
  if (derby) stamps.pop_back();
  // For Derby, the pop removes its last-added 1582 gap day, leaving one stamp per row to bind.
  const int bound = static_cast<int>(stamps.size());
  run("DROP TABLE era_bound");
  ASSERT_EQ(run("CREATE TABLE era_bound (i INT, d DATE, t TIME, ts TIMESTAMP)"), 0) << messages();
  // Four columns over as many rows as there are stamps. The timestamp's fraction rides along as
  // the last field.
  Params p({{RST_LONG, 4}, {RST_DATE, 6}, {RST_TIME, 6}, {RST_TIMESTAMP, 16}}, bound);
  std::vector<std::string> sent;
  for (int i = 0; i < bound; i++) {
    int f[7];
    // Splits a stamp into seven integers: year, month, day, hour, minute, second and fraction.
    // Date, time and timestamp are all built from them.
    ASSERT_TRUE(qmrtest::parse_date_text(stamps[i], f)) << stamps[i];
    p.put<int32_t>(0, i, i);
    p.put(1, i, RsDate{static_cast<int16_t>(f[0]), static_cast<uint16_t>(f[1]), static_cast<uint16_t>(f[2])});
    p.put(2, i, RsTime{static_cast<uint16_t>(f[3]), static_cast<uint16_t>(f[4]), static_cast<uint16_t>(f[5])});
    p.put(3, i, RsTimestamp{static_cast<int16_t>(f[0]), static_cast<uint16_t>(f[1]), static_cast<uint16_t>(f[2]),
                            static_cast<uint16_t>(f[3]), static_cast<uint16_t>(f[4]), static_cast<uint16_t>(f[5]),
                            static_cast<uint32_t>(f[6])});
    // Expected text of each typed column, three per row, read back below at index r * 3 + c.
    for (uint32_t w : wires) sent.push_back(qmrtest::fields_text(w, f));
  }
  ASSERT_EQ(jdbc_Prepare(stmt, "INSERT INTO era_bound VALUES (?, ?, ?, ?)"), 0) << messages();
  ParamDesc descs[] = {pd(4), pd(91), pd(92), pd(93)};
  ASSERT_EQ(jdbc_PrepareExecute(stmt, nullptr, p.release(), 4, descs), 0) << messages();
  std::string back = "SELECT " + text_of("d") + ", " + text_of("t") + ", " + text_of("ts") + " FROM era_bound ORDER BY i";
  ASSERT_EQ(run(back.c_str()), 0) << messages();
  // The three selected columns are all texts, fetched as 40-byte strings.
  for (int c = 0; c < 3; c++) {
    rec()->cols[c].wire_type = RST_STRING;
    rec()->cols[c].buffer_len = 40;
  }
  RowSet out{};
  ASSERT_EQ(jdbc_Fetch(stmt, 20, &out), 0) << messages();
  ASSERT_EQ(out.rows_filled, bound);
  for (int r = 0; r < bound; r++)
    for (int c = 0; c < 3; c++)
      EXPECT_EQ(qmrtest::db_text_fields(wires[c], reinterpret_cast<const char *>(rs_slot(&out.cols[c], r))),
                sent[static_cast<size_t>(r * 3 + c)])
          << d.name << " row " << r << " column " << c;
  rs_free(&out);
}

/* A procedure call with two result sets (HSQLDB): more-results walks them. */
TEST(MultipleResults, ProcedureResultSetsAreWalkedByMoreResults) {
  // A separate database (HSQLDB's "multi") for a procedure that opens two dynamic result sets.
  DrvCallOwnerScope scope(CLIENT_B);
  uint32_t env = open_env(), conn = 0, stmt = 0;
  Record r("org.hsqldb.jdbc.JDBCDriver", "jdbc:hsqldb:mem:multi", "SA", "");
  ASSERT_EQ(jdbc_Connect(env, &r.r, &conn), 0);
  ASSERT_EQ(jdbc_AllocStmt(conn, &stmt), 0);
  ASSERT_EQ(jdbc_Prepare(stmt,
                         "CREATE PROCEDURE two() READS SQL DATA DYNAMIC RESULT SETS 2 BEGIN ATOMIC "
                         "DECLARE r1 CURSOR WITH RETURN FOR SELECT 1 AS a FROM (VALUES(0)); "
                         "DECLARE r2 CURSOR WITH RETURN FOR SELECT 'x' AS b FROM (VALUES(0)); "
                         "OPEN r1; OPEN r2; END"),
            0);
  ASSERT_EQ(jdbc_Execute(stmt), 0);
  ASSERT_EQ(jdbc_Prepare(stmt, "{call two()}"), 0);
  ASSERT_EQ(jdbc_Execute(stmt), 0);
  RowSet out{};
  ASSERT_EQ(jdbc_Fetch(stmt, 10, &out), 0);
  // The first result is the single row of column a.
  ASSERT_EQ(out.rows_filled, 1);
  int32_t a;
  memcpy(&a, rs_slot(&out.cols[0], 0), 4);
  EXPECT_EQ(a, 1);
  rs_free(&out);
  // Moving on must answer 0 while the second result set remains.
  ASSERT_EQ(jdbc_MoreResults(stmt), 0);
  uint16_t n = 0;
  ColumnDescriptor *cols = nullptr;
  ASSERT_EQ(jdbc_DescribeCols(stmt, &n, &cols), 0);
  ASSERT_EQ(n, 1);
  // HSQLDB reports unquoted identifiers in upper case, so alias b is named "B".
  EXPECT_STREQ(cols[0].name, "B") << "the second result is described anew";
  coldescs_free(cols, n);
  ASSERT_EQ(jdbc_Fetch(stmt, 10, &out), 0);
  ASSERT_EQ(out.rows_filled, 1);
  EXPECT_STREQ(reinterpret_cast<char *>(rs_slot(&out.cols[0], 0)), "x");
  rs_free(&out);
  EXPECT_EQ(jdbc_MoreResults(stmt), 73);
  jdbc_FreeStmt(stmt);
  jdbc_Disconnect(conn);
  jdbc_FreeEnv(env);
}

/* A procedure call with an output parameter (HSQLDB): execute and
 * more-results answer 80, a fetch of no rows returns the values. */
TEST(ProcedureOutputs, ExecuteAnswers80AndTheValuesAreFetched) {
  // Procedure inc sets its OUT parameter b to a + 1, so binding 41 must yield 42.
  DrvCallOwnerScope scope(CLIENT_B);
  uint32_t env = open_env(), conn = 0, stmt = 0;
  Record r("org.hsqldb.jdbc.JDBCDriver", "jdbc:hsqldb:mem:outp", "SA", "");
  ASSERT_EQ(jdbc_Connect(env, &r.r, &conn), 0);
  ASSERT_EQ(jdbc_AllocStmt(conn, &stmt), 0);
  ASSERT_EQ(jdbc_Prepare(stmt, "CREATE PROCEDURE inc(IN a INT, OUT b INT) BEGIN ATOMIC SET b = a + 1; END"), 0);
  ASSERT_EQ(jdbc_Execute(stmt), 0);
  ASSERT_EQ(jdbc_Prepare(stmt, "{call inc(?, ?)}"), 0);
  Params p({{RST_LONG, 4}, {RST_LONG, 4}}, 1);
  p.put<int32_t>(0, 0, 41);
  p.null(1, 0);
  // Both parameters are INTEGER. They differ only in the last field: 1 for the IN parameter, 4 for
  // the OUT one.
  ParamDesc d[] = {{4, RST_LONG, 0, 0, 1}, {4, RST_LONG, 0, 0, 4}};
  // The lambda runs only when the check fails, since gtest evaluates streamed texts on failure. On
  // success the statement's messages are not drained here.
  EXPECT_EQ(jdbc_PrepareExecute(stmt, nullptr, p.release(), 2, d), 80) << [&] {
    std::string m;
    for (auto &t : drain(stmt)) m += t + "\n";
    return m;
  }();
  EXPECT_EQ(jdbc_MoreResults(stmt), 80);
  RowSet out{};
  // A fetch with a row limit of 0 is the one that delivers the output values. b is column 1 and is
  // expected non-NULL.
  ASSERT_EQ(jdbc_Fetch(stmt, 0, &out), 0);
  ASSERT_GE(out.cols_used, 2);
  int32_t b = 0;
  memcpy(&b, rs_slot(&out.cols[1], 0), 4);
  EXPECT_EQ(b, 42);
  EXPECT_EQ(out.cols[1].ind[0], 0);
  rs_free(&out);
  jdbc_FreeStmt(stmt);
  jdbc_Disconnect(conn);
  jdbc_FreeEnv(env);
}

/* An optional call that fails while a statement is described or bound (a
 * metadata call the driver refuses, prepared metadata the driver does not
 * give for an UPDATE, a NULL of the described type refused and bound with
 * the parameter's own type instead) drops only what it posted itself: with
 * the statement's keep flag set (the cursor layer collecting the messages
 * of an operation's rows on it) the messages pending before the call stay
 * pending; without it a post discards them anyway. */
TEST(OptionalCalls, DropOnlyWhatTheyPosted) {
  // Where the optional call happens: while preparing and describing, while asking column
  // attributes, or while binding a NULL at execute.
  enum Step { PREPARE, COL_ATTRIBUTES, BIND_NULL };
  static const char h2_ddl[] = "CREATE TABLE t (id INT PRIMARY KEY, n DECIMAL(10,2))";
  struct Case {
    const char *what;
    const char *refused; /* MetaRefusingDriver's names over H2; null: Derby itself */
    int keep;
    Step step;
    const char *sql;
    bool earlier_stays;
  } cases[] = {
      {"scale of a prepared SELECT", "getScale", 1, PREPARE, "SELECT id, n FROM t WHERE id = ?", true},
      {"precision of a prepared SELECT", "getPrecision", 1, PREPARE, "SELECT id, n FROM t WHERE id = ?", true},
      {"writable of a result", "isWritable", 1, PREPARE, "SELECT id, n FROM t", true},
      {"scale of a result", "getScale", 1, PREPARE, "SELECT id, n FROM t", true},
      {"prepared metadata", "getMetaData", 1, PREPARE, "SELECT id FROM t WHERE id = ?", true},
      {"column count of prepared metadata", "getColumnCount", 1, PREPARE, "SELECT id FROM t WHERE id = ?", true},
      {"no metadata for an UPDATE", "none", 1, PREPARE, "UPDATE t SET n = ? WHERE id = ?", true},
      {"searchable attribute", "isSearchable", 1, COL_ATTRIBUTES, "SELECT id, n FROM t", true},
      {"writable attribute", "isWritable", 1, COL_ATTRIBUTES, "SELECT id, n FROM t", true},
      {"NULL refused for a BLOB", nullptr, 1, BIND_NULL, "INSERT INTO t (id, b) VALUES (?, ?)", true},
      {"scale without keep", "getScale", 0, PREPARE, "SELECT id, n FROM t", false},
  };
  // One environment is shared by every case. Each case gets its own database name and connection.
  DrvCallOwnerScope scope(CLIENT_B);
  uint32_t env = open_env();
  int db = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "optional" + std::to_string(db++);
    // The MetaRefusingDriver URL puts the refused call's name before "~" and the wrapped H2 URL
    // after it. A null refused value uses Derby directly.
    const std::string url = c.refused ? "jdbc:qmrmetarefuse:" + std::string(c.refused) + "~jdbc:h2:mem:" + name
                                      : "jdbc:derby:memory:" + name + ";create=true";
    Record r(c.refused ? "qmrtest.MetaRefusingDriver" : "org.apache.derby.jdbc.EmbeddedDriver", url.c_str());
    uint32_t conn = 0, stmt = 0;
    ASSERT_EQ(jdbc_Connect(env, &r.r, &conn), 0) << drained_text(env);
    ASSERT_EQ(jdbc_AllocStmt(conn, &stmt), 0);
    ASSERT_EQ(prepare_execute(stmt, c.refused ? h2_ddl : "CREATE TABLE t (id INT PRIMARY KEY, b BLOB)"), 0)
        << drained_text(stmt);
    JStmt *rec = jdbc_stmt_lookup(stmt);
    // Sets the keep flag for this case, then posts an earlier SQLSTATE 23000 message. This is the
    // message that must stay or go.
    auto post_earlier = [&] {
      rec->messages.keep = c.keep;
      int status = 0;
      setSQLException(&status, "23000", "an earlier row failed", 5, &rec->messages);
    };
    // For a bound NULL, the message is posted after the prepare, so only the execute can affect
    // it. In the other cases it is posted before the prepare.
    if (c.step == BIND_NULL) {
      ASSERT_EQ(jdbc_Prepare(stmt, c.sql), 0) << drained_text(stmt);
      post_earlier();
      Params p({{RST_LONG, 4}, {RST_BINARY, 8}}, 1);
      p.put<int32_t>(0, 0, 1);
      p.null(1, 0);
      const ParamDesc d[] = {pd(4), pd(-4)};
      // The BLOB NULL is refused with SQL type -4 and falls back to the parameter's own binary
      // type. The execute still answers 0.
      EXPECT_EQ(jdbc_PrepareExecute(stmt, nullptr, p.release(), 2, d), 0);
    } else {
      post_earlier();
      EXPECT_EQ(jdbc_Prepare(stmt, c.sql), 0);
    }
    if (c.step == PREPARE) {
      /* asked before the execution: a statement with markers is described
       * from the prepared metadata now */
      uint16_t ncols = 0;
      ColumnDescriptor *cols = nullptr;
      EXPECT_EQ(jdbc_DescribeCols(stmt, &ncols, &cols), 0);
      coldescs_free(cols, ncols);
    }
    if (c.step == COL_ATTRIBUTES) {
      uint16_t ncols = 0, nattrs = 0;
      ColumnDescriptor *cols = nullptr;
      ColumnAttr *attrs = nullptr;
      EXPECT_EQ(jdbc_ColAttributes(stmt, &ncols, &nattrs, &cols, &attrs), 0);
      // Attribute values of string kind are separate allocations, freed one by one before the
      // array itself.
      for (uint16_t i = 0; i < nattrs; i++)
        if (attrs[i].kind == COLATTR_STRING) free(attrs[i].value.str);
      free(attrs);
      coldescs_free(cols, ncols);
    }
    // Keep is cleared before the drain, so the drain returns what is pending rather than keeping
    // it.
    rec->messages.keep = 0;
    const std::vector<std::string> want =
        c.earlier_stays ? std::vector<std::string>{"[JDBC Server]an earlier row failed[SQLSTATE:23000]"}
                        : std::vector<std::string>{};
    EXPECT_EQ(drain(stmt), want);
    jdbc_FreeStmt(stmt);
    jdbc_Disconnect(conn);
  }
  jdbc_FreeEnv(env);
}

/* Describing before execution (the driver's prepared metadata, asked
 * when a description is, not at the prepare) goes off for the connection
 * only where the driver cannot describe before a statement runs: it
 * refuses the call as not supported (an SQLFeatureNotSupportedException,
 * an SQLSTATE of class 0A, HYC00, a missing method), or gives no metadata
 * for a SELECT that then gives a result. A failure of one statement's own
 * (an SQLException of another SQLSTATE), no metadata for an UPDATE, or for
 * a SELECT whose run fails, leaves it on. Each prepare and description
 * answers 0 with nothing pending. MetaRefusingDriver over H2; `refused`
 * names what it refuses and how. */
TEST(PreparedDescribe, OnlyADriverThatCannotDescribeTurnsItOff) {
  // Each case names what the wrapper refuses and a statement with one marker. It gives the value
  // bound to that marker, or -1 for no execute, whether the execute fails, and the connection's
  // describe-before-run flag expected after the description and after the execute.
  const struct {
    const char *refused;
    const char *sql;
    int32_t value;     /* bound to the one marker; -1: not executed */
    int run_failed;    /* the execute fails (division by zero) */
    int on_after_prepare, on_after_execute; /* after the description asked, after the execute */
  } cases[] = {
      {"getMetaData", "SELECT id FROM t WHERE id > ?", 0, 0, 1, 1},
      {"getMetaData=42S22", "SELECT id FROM t WHERE id > ?", 0, 0, 1, 1},
      {"getMetaData=42P18", "SELECT id FROM t WHERE id > ?", 0, 0, 1, 1},
      {"getColumnCount", "SELECT id FROM t WHERE id > ?", -1, 0, 1, 1},
      {"getMetaData=unsupported", "SELECT id FROM t WHERE id > ?", 0, 0, 0, 0},
      {"getMetaData=0A000", "SELECT id FROM t WHERE id > ?", 0, 0, 0, 0},
      {"getMetaData=HYC00", "SELECT id FROM t WHERE id > ?", 0, 0, 0, 0},
      {"getMetaData=missing", "SELECT id FROM t WHERE id > ?", 0, 0, 0, 0},
      {"getColumnCount=unsupported", "SELECT id FROM t WHERE id > ?", -1, 0, 0, 0},
      {"getMetaData=null", "SELECT id FROM t WHERE id > ?", 0, 0, 1, 0},
      {"getMetaData=null", "SELECT id FROM t WHERE id > 1 / ?", 0, 1, 1, 1},
      {"getMetaData=null", "UPDATE t SET n = n + 1 WHERE id > ?", 0, 0, 1, 1},
  };
  // Each case connects to its own database, describe0, describe1 and so on, so every table t
  // starts with the single row id 1.
  DrvCallOwnerScope scope(CLIENT_B);
  uint32_t env = open_env();
  int db = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.refused) + " | " + c.sql);
    const std::string url =
        "jdbc:qmrmetarefuse:" + std::string(c.refused) + "~jdbc:h2:mem:describe" + std::to_string(db++);
    Record r("qmrtest.MetaRefusingDriver", url.c_str());
    uint32_t conn = 0, stmt = 0;
    ASSERT_EQ(jdbc_Connect(env, &r.r, &conn), 0) << drained_text(env);
    ASSERT_EQ(jdbc_AllocStmt(conn, &stmt), 0);
    /* one statement, which is not described */
    ASSERT_EQ(prepare_execute(stmt, "CREATE TABLE t (id INT PRIMARY KEY, n DECIMAL(10,2)) AS SELECT 1, 2"), 0)
        << drained_text(stmt);
    JConn *rec = jdbc_conn_lookup(conn);
    ASSERT_NE(rec, nullptr);
    // The flag starts on for a new connection, and the CREATE statement does not turn it off.
    ASSERT_EQ(rec->can_get_param_metadata, 1);
    EXPECT_EQ(jdbc_Prepare(stmt, c.sql), 0);
    EXPECT_EQ(rec->can_get_param_metadata, 1) << "asked at the prepare";
    /* described before it runs, from the prepared metadata */
    uint16_t ncols = 0;
    ColumnDescriptor *cols = nullptr;
    EXPECT_EQ(jdbc_DescribeCols(stmt, &ncols, &cols), 0);
    coldescs_free(cols, ncols);
    EXPECT_EQ(drain(stmt), std::vector<std::string>{});
    EXPECT_EQ(rec->can_get_param_metadata, c.on_after_prepare) << "after the description";
    // Value 0 selects id 1 in the SELECT cases. In the "1 / ?" case it divides by zero.
    if (c.value >= 0) {
      Params p({{RST_LONG, 4}}, 1);
      p.put<int32_t>(0, 0, c.value);
      const ParamDesc d[] = {pd(4)};
      ASSERT_EQ(jdbc_SetParamDescs(stmt, 1, d), 0);
      ASSERT_EQ(jdbc_SetParams(stmt, p.release()), 0);
      const int st = jdbc_Execute(stmt);
      if (c.run_failed) {
        EXPECT_NE(st, 0);
      } else {
        EXPECT_EQ(st, 0) << drained_text(stmt);
      }
      // Clears whatever the execute posted, whether it succeeded or failed, before the flag is
      // checked.
      drain(stmt);
      EXPECT_EQ(rec->can_get_param_metadata, c.on_after_execute) << "after the execute";
    }
    jdbc_FreeStmt(stmt);
    jdbc_Disconnect(conn);
  }
  jdbc_FreeEnv(env);
}

// Test names end in the driver's name, so a failure reads, for example,
// Drivers/Exec.FetchStopsAtTheEndAndAtMaxRows/H2.
INSTANTIATE_TEST_SUITE_P(Drivers, Exec, ::testing::ValuesIn(drivers),
                         [](const ::testing::TestParamInfo<Driver> &i) { return std::string(i.param.name); });

}  // namespace
