/* Statement options a client sets before the prepare (or after it), on
 * H2, HSQLDB, Derby and PostgreSQL through the agent's stack: the maximum
 * length cuts character and binary values only, never a number that
 * travels as text, on the forward fetch, on every cursor type and on a
 * refresh by bookmark; the query timeout is on the driver's statement
 * before the prepare runs a SELECT to describe it, and on every statement
 * the cursor layer runs for the client's; the maximum rows limits the
 * rows of the client's result on every cursor type and none of the
 * layer's own statements.
 * Expected values come from the driver's own answers read forward without
 * the option, and from the literals the rows were made of. */
#include <chrono>

#include "agent/dbsv_main.h"
#include "cursor/tests/scroll_fixture.h"

using namespace scroll_test;

namespace {

enum { NEXT = 1, FIRST = 2, LAST = 3 };
enum { OP_REFRESH = 7 }; /* bulk operation: the rows of the bookmarks again */
enum : uint32_t {
  OPT_TIMEOUT = 0x32030000,
  OPT_MAX_ROWS = 0x32030001,
  OPT_MAX_LENGTH = 0x32030003,
  OPT_CURSOR_TYPE = 0x32030006,
  OPT_CONCURRENCY = 0x32030007,
  OPT_KEYSET_SIZE = 0x32030008,
  OPT_ROWSET_SIZE = 0x32030009,
};

/* Value c of row r: "-" for NULL, binary values as hexadecimal digits,
 * integers in decimal, anything else as its text. */
std::string cell(const RowSet &rs, int32_t r, uint16_t c) {
  const ColumnBuffer &b = rs.cols[c];
  if (b.ind[r] != 0) return "-";
  if (b.type == RST_LONG) {
    int32_t v;
    memcpy(&v, rs_slot(&b, r), 4);
    return std::to_string(v);
  }
  std::vector<unsigned char> buf(4096);
  uint32_t len = static_cast<uint32_t>(buf.size());
  if (rs_get_value(&rs, r, c, buf.data(), &len) != 0) return "?";
  const bool binary = b.type == RST_BINARY || b.type == RST_LONGBINARY || b.type == RST_VARBIN8 ||
                      b.type == RST_VARBIN16 || b.type == RST_VARBIN32;
  if (!binary) return std::string(reinterpret_cast<const char *>(buf.data()), len);
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (uint32_t i = 0; i < len; i++) hex += std::string{digits[buf[i] >> 4], digits[buf[i] & 0xF]};
  return hex;
}

std::vector<std::string> row_cells(const RowSet &rs, int32_t r) {
  std::vector<std::string> out;
  for (uint16_t c = 0; c < rs.cols_used; c++) out.push_back(cell(rs, r, c));
  return out;
}

/* How a cursor of a case is opened and read. */
enum Kind { FORWARD_ONLY, STATIC_FORWARD, STATIC, KEYSET, MIXED, DYNAMIC };

struct CursorKind {
  const char *name;
  Kind kind;
  int32_t type, keyset;
};

const CursorKind kKinds[] = {
    {"forward-only", FORWARD_ONLY, 0, 0}, {"static read forward", STATIC_FORWARD, 3, 0},
    {"static", STATIC, 3, 0},             {"keyset", KEYSET, 1, 0},
    {"mixed", MIXED, 1, 6},               {"dynamic", DYNAMIC, 2, 0},
};

bool absolute(Kind k) { return k == STATIC || k == KEYSET; }

class StmtOptions : public ::testing::TestWithParam<std::string> {
 protected:
  Session s;
  Db db;
  std::vector<std::string> tables;
  void SetUp() override {
    db = db_named(GetParam(), "stmt_options");
    if (!db.available) GTEST_SKIP() << db.why;
    ASSERT_TRUE(s.open_with_capabilities(db)) << s.messages(s.env);
  }
  void TearDown() override {
    for (const std::string &t : tables) s.exec(("DROP TABLE " + t).c_str());
  }
  void make_table(const std::string &name, const std::string &columns, const std::string &rows) {
    tables.push_back(name);
    s.exec(("DROP TABLE " + name).c_str());
    ASSERT_EQ(s.exec(("CREATE TABLE " + name + " (" + columns + ")").c_str()), 0) << s.messages(s.conn);
    ASSERT_EQ(s.exec(("INSERT INTO " + name + " VALUES " + rows).c_str()), 0) << s.messages(s.conn);
  }
  /* A statement of session on with the cursor options of k (rowset size
   * R). */
  static uint32_t cursor(Session &on, const CursorKind &k, int32_t R) {
    uint32_t h = on.stmt();
    EXPECT_EQ(on.opt(h, OPT_CURSOR_TYPE, k.type), 0);
    EXPECT_EQ(on.opt(h, OPT_ROWSET_SIZE, R), 0);
    if (k.keyset) {
      EXPECT_EQ(on.opt(h, OPT_KEYSET_SIZE, k.keyset), 0);
    }
    return h;
  }
  /* One fetch: the forward fetch of R rows for the forward kinds, else an
   * extended fetch in orientation o (absolute kinds: the row the
   * orientation names, rows being the result size). Rows as cells; *st
   * the answer, statuses (when given) the row statuses. */
  static std::vector<std::vector<std::string>> fetch(Session &on, uint32_t h, const CursorKind &k, int o, int32_t R,
                                                     int32_t row, int *st, std::vector<uint16_t> *statuses = nullptr,
                                                     int32_t *size = nullptr) {
    std::vector<std::vector<std::string>> got;
    if (k.kind == FORWARD_ONLY || k.kind == STATIC_FORWARD) {
      RowSet rs{};
      *st = on.t->DRV_Fetch(h, static_cast<uint16_t>(R), &rs);
      for (int32_t r = 0; r < rs.rows_filled; r++) got.push_back(row_cells(rs, r));
      if (statuses) statuses->assign(static_cast<size_t>(rs.rows_filled), 0);
      rs_free(&rs);
      return got;
    }
    StatusRowSet *out = nullptr;
    uint32_t fetched = 0;
    int32_t result_size = -99;
    *st = on.t->DRV_ExtendedFetch(h, &out, absolute(k.kind) ? row : 0, &fetched, &result_size,
                                  absolute(k.kind) ? 0 : o);
    if (out) {
      for (int32_t r = 0; r < out->rows.rows_filled; r++) got.push_back(row_cells(out->rows, r));
      if (statuses) statuses->assign(out->statuses, out->statuses + out->rows.rows_filled);
      EXPECT_EQ(fetched, static_cast<uint32_t>(out->rows.rows_filled));
    }
    if (size) *size = result_size;
    srs_destroy(&out);
    return got;
  }
};

/* BIGINT, DECIMAL and NUMERIC travel as text, as do the characters; the
 * binary value as counted bytes (or a long value on PostgreSQL). */
TEST_P(StmtOptions, MaxLengthCutsOnlyCharacterAndBinaryValues) {
  const bool pg = GetParam() == "PostgreSQL", derby = GetParam() == "Derby";
  const std::string bin_type = pg ? "BYTEA" : derby ? "VARCHAR(10) FOR BIT DATA" : "VARBINARY(10)";
  const std::string bin_value = pg ? "decode('0102030405060708', 'hex')" : "X'0102030405060708'";
  ASSERT_NO_FATAL_FAILURE(make_table("so_len",
                                     "id INT PRIMARY KEY, b BIGINT, d DECIMAL(20,5), n NUMERIC(30,0), t VARCHAR(20), "
                                     "v " + bin_type,
                                     "(1, 9223372036854775807, -123456789012345.12345, 123456789012345678901234567890, "
                                     "'abcdefghij', " + bin_value + ")"));
  const char *sql = "SELECT id, b, d, n, t, v FROM so_len";
  const std::vector<std::string> whole = {"1",          "9223372036854775807", "-123456789012345.12345",
                                          "123456789012345678901234567890", "abcdefghij", "0102030405060708"};
  {
    /* The driver's own values, read forward without the option. */
    uint32_t h = s.stmt();
    ASSERT_EQ(s.run(h, sql), 0) << s.messages(h);
    int st = -1;
    const auto ref = fetch(s, h, kKinds[0], NEXT, 5, 0, &st);
    ASSERT_EQ(st, 0) << s.messages(h);
    ASSERT_EQ(ref.size(), 1u);
    ASSERT_EQ(ref[0], whole);
  }
  for (int32_t max : {5, 3})
    for (bool after_execute : {false, true})
      for (const CursorKind &k : kKinds) {
        SCOPED_TRACE(std::string(k.name) + ", maximum length " + std::to_string(max) +
                     (after_execute ? " set after the execute" : " set before the prepare"));
        uint32_t h = cursor(s, k, 5);
        if (!after_execute) {
          ASSERT_EQ(s.opt(h, OPT_MAX_LENGTH, max), 0);
        }
        ASSERT_EQ(s.run(h, sql), 0) << s.messages(h);
        if (after_execute) {
          ASSERT_EQ(s.opt(h, OPT_MAX_LENGTH, max), 0);
        }
        int st = -1;
        const auto got = fetch(s, h, k, FIRST, 5, 1, &st);
        EXPECT_EQ(st, 0) << s.messages(h);
        std::vector<std::string> want = whole;
        want[4] = want[4].substr(0, static_cast<size_t>(max));
        want[5] = want[5].substr(0, 2 * static_cast<size_t>(max));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], want);
        if (k.kind != KEYSET && k.kind != MIXED && k.kind != DYNAMIC) continue;
        /* The row again, refreshed by its bookmark: cut the same way. */
        const uint32_t bookmark = 1;
        uint16_t *statuses = nullptr, rows = 0;
        StatusRowSet *out = nullptr;
        EXPECT_EQ(s.t->DRV_BulkOperations(h, OP_REFRESH, &bookmark, 1, nullptr, nullptr, 0, &statuses, &rows, &out), 0)
            << s.messages(h);
        free(statuses);
        EXPECT_EQ(rows, 1);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->rows.rows_filled, 1);
        if (out->rows.rows_filled == 1) {
          EXPECT_EQ(row_cells(out->rows, 0), want);
        }
        srs_destroy(&out);
      }
}

/* A query that runs for some 20 seconds, which the driver cancels at its
 * timeout (a cross join counted whole; Derby counts it at the first fetch,
 * the others when it is executed); HSQLDB's driver ignores the timeout for
 * these queries. variant makes each text new, so that no database answers
 * it from an earlier run. */
std::string slow_query(const std::string &db, int variant) {
  const std::string v = std::to_string(variant);
  if (db == "PostgreSQL") return "SELECT pg_sleep(20), " + v;
  if (db == "H2") return "SELECT COUNT(*), " + v + " FROM SYSTEM_RANGE(1, 20000) A, SYSTEM_RANGE(1, 10000) B";
  if (db == "Derby") {
    std::string values;
    for (int i = 1; i <= 40; i++) values += (i > 1 ? ", " : "") + std::to_string(i);
    return "SELECT COUNT(*), " + v + " FROM SYS.SYSCOLUMNS A, SYS.SYSCOLUMNS B, SYS.SYSCOLUMNS C, (VALUES " + values +
           ") D (X)";
  }
  return "";
}

/* The prepare of a SELECT without parameter markers runs it to describe
 * it: the timeout must be on the driver's statement by then, through the
 * combined entry and through prepare and execute; the first of the calls
 * up to the first fetch that fails answers the cancel, with the driver's
 * message. Afterwards the statement and the connection go on working. */
TEST_P(StmtOptions, QueryTimeoutSetBeforeThePrepareCancelsTheRun) {
  if (slow_query(GetParam(), 0).empty()) GTEST_SKIP() << "the driver ignores query timeouts";
  ASSERT_NO_FATAL_FAILURE(make_table("so_alive", "id INT", "(7)"));
  for (int combined : {1, 0}) {
    SCOPED_TRACE(combined ? "prepare and execute in one call" : "prepare, then execute");
    /* A connection of its own: H2 keeps a statement's timeout for the
     * whole session. */
    Session c;
    ASSERT_TRUE(c.open(db)) << c.messages(c.env);
    const std::string sql = slow_query(GetParam(), combined);
    uint32_t h = c.stmt();
    ASSERT_EQ(c.opt(h, OPT_TIMEOUT, 1), 0) << c.messages(h);
    const auto start = std::chrono::steady_clock::now();
    int st = combined ? c.t->DRV_PrepareExecute(h, sql.c_str(), nullptr, 0, nullptr) : c.t->DRV_Prepare(h, sql.c_str());
    if (!combined && st == 0) st = c.t->DRV_Execute(h);
    if (st == 0) {
      RowSet rs{};
      st = c.t->DRV_Fetch(h, 1, &rs);
      rs_free(&rs);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(st, 0);
    /* The query runs for far longer than this. */
    EXPECT_LT(seconds, 8.0 * QMR_TEST_WAIT_FACTOR);
    EXPECT_FALSE(c.messages(h).empty());
    ASSERT_EQ(c.run(h, "SELECT id FROM so_alive"), 0) << c.messages(h);
    RowSet rs{};
    EXPECT_EQ(c.t->DRV_Fetch(h, 5, &rs), 0) << c.messages(h);
    EXPECT_EQ(rs.rows_filled, 1);
    rs_free(&rs);
    EXPECT_EQ(read_forward(c, "SELECT id FROM so_alive"), std::vector<std::string>{"7"});
  }
}

/* Rows of so_many that make the condition below take some 20 seconds on
 * each database (each scans the cross join at its own speed); 0: the
 * driver ignores query timeouts (HSQLDB). */
int many_rows(const std::string &db) {
  if (db == "H2") return 100;
  if (db == "Derby") return 50;
  if (db == "PostgreSQL") return 140;
  return 0;
}

/* The SQLSTATE of the driver's message about a cancelled statement. */
const char *cancel_state(const std::string &db) { return db == "Derby" ? "XCL52" : "57014"; }

/* A scrollable cursor's slow work is done by the layer's own SELECTs (the
 * keys of a full keyset, key blocks) or by its snapshot's fill, at the
 * execute or at the first fetch; the condition, which holds for no row and
 * takes the cross join of so_many to find so, is in each of them. A timeout the
 * client set on the statement before the prepare, or between the prepare
 * and the execute, bounds each of them: the first call that fails answers
 * the cancel with the driver's message. The text has a marker, so that
 * the prepare runs nothing (a SELECT without one runs to be described,
 * under the timeout when set before: QueryTimeoutSetBeforeThePrepare-
 * CancelsTheRun). Derby runs a query at its first fetch, so there the
 * text without a marker, the timeout set after the prepare's run, shows
 * that the execute runs the text again under the timeout (the static
 * cursor's snapshot and the forward-only cursor).
 * Afterwards the statement, its timeout cleared, serves a cursor of the
 * same type whole, and the connection answers a query. */
TEST_P(StmtOptions, QueryTimeoutBoundsTheScrollableCursorsStatements) {
  const int n = many_rows(GetParam());
  if (n == 0) GTEST_SKIP() << "the driver ignores query timeouts";
  std::string many;
  for (int i = 1; i <= n; i++) many += (i > 1 ? ", (" : "(") + std::to_string(i) + ")";
  ASSERT_NO_FATAL_FAILURE(make_table("so_many", "x INT", many));
  ASSERT_NO_FATAL_FAILURE(make_table("so_slow", "id INT PRIMARY KEY, v VARCHAR(10)", "(1, 'a'), (2, 'b'), (3, 'c')"));
  const std::string slow =
      " AND EXISTS (SELECT 1 FROM so_many A, so_many B, so_many C, so_many D WHERE A.x + B.x + C.x + D.x < 0)";
  const std::vector<std::vector<std::string>> all = {{"1", "a"}, {"2", "b"}, {"3", "c"}};
  enum When { BEFORE_PREPARE, BETWEEN, BETWEEN_NO_MARKER };
  static const char *const when_name[] = {"timeout set before the prepare",
                                          "timeout set between the prepare and the execute",
                                          "timeout set between the prepare and the execute, no marker"};
  const bool runs_at_fetch = GetParam() == "Derby";
  int variant = 0;
  for (When when : {BEFORE_PREPARE, BETWEEN, BETWEEN_NO_MARKER})
    for (const CursorKind &k : kKinds) {
      if (k.kind == STATIC_FORWARD) continue;
      /* The text without a marker only where the client's statement runs
       * it (forward-only, a static snapshot); the layer's SELECTs are
       * those of the cases with one. */
      const bool own_run = k.kind == FORWARD_ONLY || k.kind == STATIC;
      if (when == BETWEEN_NO_MARKER ? !(runs_at_fetch && own_run) : k.kind == FORWARD_ONLY) continue;
      SCOPED_TRACE(std::string(k.name) + ", " + when_name[when]);
      /* A connection of its own: H2 keeps a statement's timeout for the
       * whole session. */
      Session c;
      ASSERT_TRUE(c.open_with_capabilities(db)) << c.messages(c.env);
      /* Each text new, so that no database answers it from an earlier run. */
      const std::string v = std::to_string(++variant);
      const std::string value = when == BETWEEN_NO_MARKER ? "'" + v + "'" : "?";
      const std::string sql = "SELECT id, v FROM so_slow WHERE v <> " + value + slow;
      uint32_t h = cursor(c, k, 4);
      if (when == BEFORE_PREPARE) {
        ASSERT_EQ(c.opt(h, OPT_TIMEOUT, 1), 0) << c.messages(h);
      }
      const auto start = std::chrono::steady_clock::now();
      int st = c.t->DRV_Prepare(h, sql.c_str());
      if (st == 0 && when != BEFORE_PREPARE) {
        ASSERT_EQ(c.opt(h, OPT_TIMEOUT, 1), 0) << c.messages(h);
      }
      if (st == 0 && when != BETWEEN_NO_MARKER) {
        ASSERT_EQ(c.t->DRV_SetParams(h, values("s", {{v}})), 0) << c.messages(h);
      }
      if (st == 0) st = c.t->DRV_Execute(h);
      if (st == 0) (void)fetch(c, h, k, FIRST, 4, 1, &st);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      EXPECT_NE(st, 0);
      /* The query runs for far longer than this. */
      EXPECT_LT(seconds, 8.0 * QMR_TEST_WAIT_FACTOR);
      const std::string said = c.messages(h);
      EXPECT_NE(said.find(cancel_state(GetParam())), std::string::npos) << said;
      ASSERT_EQ(c.opt(h, OPT_TIMEOUT, 0), 0) << c.messages(h);
      ASSERT_EQ(c.run(h, "SELECT id, v FROM so_slow ORDER BY id"), 0) << c.messages(h);
      EXPECT_EQ(fetch(c, h, k, FIRST, 4, 1, &st), all);
      EXPECT_EQ(st, 0) << c.messages(h);
      EXPECT_EQ(read_forward(c, "SELECT id FROM so_slow ORDER BY id"), (std::vector<std::string>{"1", "2", "3"}));
    }
}

/* A statement prepared once whose execute failed stays prepared: the next
 * execute runs it again. A SELECT without markers, prepared on each cursor
 * type (read-only; static and keyset-driven also under values concurrency),
 * is executed, read and closed, then executed while its query cannot
 * succeed:
 * - it locks a row (through a function it calls) that another transaction
 *   holds, under a query timeout of 1 second (on H2, whose lock wait the
 *   timeout does not cut short, the session's lock timeout ends it);
 * - a row divides by zero.
 * That execute fails, with a message. Once the other transaction has
 * ended and the timeout is cleared, or the row is mended, the next execute
 * answers 0 and every row comes, and so again after a close. */
TEST_P(StmtOptions, FailedExecuteLeavesTheStatementPrepared) {
  const bool pg = GetParam() == "PostgreSQL";
  if (!pg && GetParam() != "H2") GTEST_SKIP() << "the cases run on H2 and PostgreSQL";
  ASSERT_NO_FATAL_FAILURE(make_table("so_again", "id INT PRIMARY KEY, v VARCHAR(10), d INT",
                                     "(1, 'a', 1), (2, 'b', 2), (3, 'c', 3)"));
  ASSERT_NO_FATAL_FAILURE(make_table("so_lock", "id INT PRIMARY KEY", "(1)"));
  const char *make_lock_row = pg ? "CREATE OR REPLACE FUNCTION so_lock_row(t TEXT, k INT) RETURNS INT AS $$ BEGIN "
                                   "EXECUTE format('SELECT 1 FROM %I WHERE id = $1 FOR UPDATE', t) USING k; "
                                   "RETURN 1; END $$ LANGUAGE plpgsql VOLATILE"
                                 : "CREATE ALIAS IF NOT EXISTS so_lock_row FOR 'qmrtest.RowLock.lockRow'";
  ASSERT_EQ(s.exec(make_lock_row), 0) << s.messages(s.conn);
  opt_autocommit_off = 1;
  Session holder;
  const bool opened = holder.open(db);
  opt_autocommit_off = 0;
  ASSERT_TRUE(opened) << holder.messages(holder.env);
  const std::vector<std::vector<std::string>> all = {{"1", "a"}, {"2", "b"}, {"3", "c"}};
  enum Failure { LOCKED_ROW, DIVISION_BY_ZERO };
  const struct {
    Failure failure;
    const char *name, *sql;
  } failures[] = {
      {LOCKED_ROW, "a row lock held under a timeout",
       "SELECT id, v FROM so_again WHERE so_lock_row('so_lock', 1) = 1 ORDER BY id"},
      {DIVISION_BY_ZERO, "a division by zero", "SELECT id, v FROM so_again WHERE 6 / d > 0 ORDER BY id"},
  };
  for (const auto &f : failures)
    for (const CursorKind &k : kKinds)
      for (int32_t concurrency : {1, 4}) {
        if (concurrency == 4 && k.kind != STATIC && k.kind != KEYSET) continue;
        SCOPED_TRACE(std::string(k.name) + (concurrency == 4 ? ", values concurrency, " : ", ") + f.name);
        /* A connection of its own: H2 keeps a statement's timeout for the
         * whole session. */
        Session c;
        ASSERT_TRUE(c.open_with_capabilities(db)) << c.messages(c.env);
        if (!pg) {
          ASSERT_EQ(c.exec("SET LOCK_TIMEOUT 300"), 0) << c.messages(c.conn);
        }
        const uint32_t h = cursor(c, k, 4);
        ASSERT_EQ(c.opt(h, OPT_CONCURRENCY, concurrency), 0) << c.messages(h);
        ASSERT_EQ(c.t->DRV_Prepare(h, f.sql), 0) << c.messages(h);
        int st = -1;
        ASSERT_EQ(c.t->DRV_Execute(h), 0) << c.messages(h);
        ASSERT_EQ(fetch(c, h, k, FIRST, 4, 1, &st), all);
        ASSERT_EQ(st, 0) << c.messages(h);
        ASSERT_EQ(c.t->DRV_CloseCursor(h), 0) << c.messages(h);
        if (f.failure == LOCKED_ROW) {
          ASSERT_EQ(holder.exec("UPDATE so_lock SET id = id WHERE id = 1"), 0) << holder.messages(holder.conn);
          ASSERT_EQ(c.opt(h, OPT_TIMEOUT, 1), 0) << c.messages(h);
        } else {
          ASSERT_EQ(s.exec("UPDATE so_again SET d = 0 WHERE id = 2"), 0) << s.messages(s.conn);
        }
        const auto start = std::chrono::steady_clock::now();
        st = c.t->DRV_Execute(h);
        if (st == 0) (void)fetch(c, h, k, FIRST, 4, 1, &st);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_NE(st, 0);
        EXPECT_LT(seconds, 8.0 * QMR_TEST_WAIT_FACTOR);
        const std::string said = c.messages(h);
        EXPECT_FALSE(said.empty());
        if (f.failure == LOCKED_ROW && pg) {
          EXPECT_NE(said.find(cancel_state(GetParam())), std::string::npos) << said;
        }
        if (f.failure == LOCKED_ROW) {
          ASSERT_EQ(holder.t->DRV_Rollback(holder.conn), 0) << holder.messages(holder.conn);
          ASSERT_EQ(c.opt(h, OPT_TIMEOUT, 0), 0) << c.messages(h);
        } else {
          ASSERT_EQ(s.exec("UPDATE so_again SET d = 2 WHERE id = 2"), 0) << s.messages(s.conn);
        }
        for (const char *then : {"the execute after the failed one", "an execute after a close"}) {
          SCOPED_TRACE(then);
          if (then[0] == 'a') {
            ASSERT_EQ(c.t->DRV_CloseCursor(h), 0) << c.messages(h);
          }
          EXPECT_EQ(c.t->DRV_Execute(h), 0) << c.messages(h);
          EXPECT_EQ(fetch(c, h, k, FIRST, 4, 1, &st), all);
          EXPECT_EQ(st, 0) << c.messages(h);
        }
      }
  (void)s.exec(pg ? "DROP FUNCTION so_lock_row(TEXT, INT)" : "DROP ALIAS so_lock_row");
}

/* Ten rows read four at a time under a maximum of three rows, the
 * statement's option set before the prepare or after the execute, or the
 * agent's maxrows (which every statement of the connection takes): every
 * cursor type delivers rows 1 to 3, each present with its values, and
 * nothing beyond them, reading forward, moving on and from the end; the
 * layer reads its keys, key blocks, rows by key and compare values
 * whole. */
TEST_P(StmtOptions, MaxRowsLimitsTheClientsResultOnly) {
  std::string rows;
  for (int i = 1; i <= 10; i++) rows += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 'r" + std::to_string(i) + "')";
  ASSERT_NO_FATAL_FAILURE(make_table("so_rows", "id INT PRIMARY KEY, v VARCHAR(10)", rows));
  const int kept = opt_max_rows;
  opt_max_rows = 3;
  Session capped;
  const bool opened = capped.open_with_capabilities(db);
  opt_max_rows = kept;
  ASSERT_TRUE(opened) << capped.messages(capped.env);
  const char *sql = "SELECT id, v FROM so_rows ORDER BY id";
  const std::vector<std::vector<std::string>> first3 = {{"1", "r1"}, {"2", "r2"}, {"3", "r3"}};
  const int32_t R = 4;
  enum How { BEFORE_PREPARE, AFTER_EXECUTE, AGENT_MAXROWS };
  static const char *const how_name[] = {"maximum rows set before the prepare", "maximum rows set after the execute",
                                         "the agent's maxrows"};
  for (int concurrency : {1, 4})
    for (How how : {BEFORE_PREPARE, AFTER_EXECUTE, AGENT_MAXROWS})
      for (const CursorKind &k : kKinds) {
        if (concurrency == 4 && (k.type == 0 || k.kind == STATIC_FORWARD)) continue;
        SCOPED_TRACE(std::string(k.name) + (concurrency == 4 ? ", values concurrency, " : ", read-only, ") +
                     how_name[how]);
        Session &on = how == AGENT_MAXROWS ? capped : s;
        uint32_t h = cursor(on, k, R);
        if (concurrency != 1) {
          ASSERT_EQ(on.opt(h, OPT_CONCURRENCY, concurrency), 0);
        }
        if (how == BEFORE_PREPARE) {
          ASSERT_EQ(on.opt(h, OPT_MAX_ROWS, 3), 0);
        }
        ASSERT_EQ(on.run(h, sql), 0) << on.messages(h);
        if (how == AFTER_EXECUTE) {
          ASSERT_EQ(on.opt(h, OPT_MAX_ROWS, 3), 0);
        }
        int st = -1;
        std::vector<uint16_t> statuses;
        int32_t size = -99;
        EXPECT_EQ(fetch(on, h, k, FIRST, R, 1, &st, &statuses, &size), first3);
        EXPECT_EQ(st, 0) << on.messages(h);
        EXPECT_EQ(statuses, std::vector<uint16_t>(3, 0));
        if (k.kind != FORWARD_ONLY && k.kind != STATIC_FORWARD) {
          EXPECT_EQ(size, 3);
        }
        /* Nothing after them. */
        EXPECT_TRUE(fetch(on, h, k, NEXT, R, R + 1, &st).empty());
        if (k.kind == FORWARD_ONLY || k.kind == STATIC_FORWARD) {
          EXPECT_EQ(st, 0) << on.messages(h);
          continue;
        }
        EXPECT_TRUE(st == STATUS_NO_DATA || st == STATUS_BEYOND_END) << st << on.messages(h);
        /* The last rowset of three rows is the first (row 0: the last rowset). */
        EXPECT_EQ(fetch(on, h, k, LAST, R, 0, &st, &statuses), first3);
        EXPECT_EQ(st, 0) << on.messages(h);
        EXPECT_EQ(statuses, std::vector<uint16_t>(3, 0));
      }
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Db, StmtOptions, ::testing::Values("H2", "HSQLDB", "Derby", "PostgreSQL"),
                         [](const ::testing::TestParamInfo<std::string> &i) { return i.param; });
