/* Statement execution through the wire: the agent started as the broker
 * would, driven with the protocol client against H2, HSQLDB, Derby and (with
 * QMR_PG_URL) PostgreSQL: values bound as parameter row sets come back equal
 * from row sets of every size asked (NULLs included), descriptions, row
 * counts, the parameter rows of a SELECT walked by more-results, real driver
 * errors drained with their SQLSTATEs, on PostgreSQL its own types with
 * long and wide values, and on H2 long values read in pieces and a batch.
 * Each test uses a table of its own (PostgreSQL has
 * one database for every test run). */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "tests/client/qclient.h"
#include "tests/support/date_text.h"
#include "tests/support/test_env.h"

using namespace e2e;

namespace {

using qmrtest::DbKind;

// Per-database settings for one parameterized run: DDL type names and the SQLSTATEs the error
// checks expect. The agent to start defaults to the multi-threaded build.
struct Target {
  DbKind kind;
  const char *double_type; /* a double column's type name */
  // The states are matched as prefixes of the text after "[SQLSTATE:". So "23" accepts any state
  // beginning with 23, and Derby's "42X" accepts any 42X state.
  const char *dup_state, *syntax_state, *zero_div_state;
  const char *varbinary_type; /* a variable binary column's type name */
  // Only the SingleThreaded instantiation sets this, to AGENT_ST. The entries of kTargets leave it
  // at its default.
  const char *agent = AGENT_MT;
};

// One entry per database, each run as its own instance of every ExecWire test. The aggregate
// initializers list six members, so agent keeps AGENT_MT.
const Target kTargets[] = {
    {qmrtest::DB_H2, "DOUBLE", "23", "4200", "22012", "VARBINARY(16)"},
    {qmrtest::DB_HSQLDB, "DOUBLE", "23", "4258", "22012", "VARBINARY(16)"},
    {qmrtest::DB_DERBY, "DOUBLE", "23", "42X", "22012", "VARCHAR(16) FOR BIT DATA"},
    {qmrtest::DB_POSTGRES, "DOUBLE PRECISION", "23505", "42601", "22012", "BYTEA"},
};

/* A table name no other test (of this run or a parallel one) uses. */
std::string unique_table() {
  // A per-process counter. The pid separates parallel processes and the counter separates tests
  // within one process: in process 4242 the second call gives "qx_exec_4242_2".
  static int n = 0;
  return "qx_exec_" + std::to_string(getpid()) + "_" + std::to_string(++n);
}

// One running agent, one protocol client over TCP, and the environment, connection and statement
// handles it allocates. open must return true before any other member is used. Every helper works
// on the single statement handle, so each prepare replaces the statement's previous SQL and any
// pending results.
struct Session {
  Server srv;
  QClient *qc = nullptr;
  uint32_t env = 0, conn = 0, stmt = 0;
  std::string table; /* dropped when the session goes */
  // Starts the agent and then allocates, in order, an environment, a connection and a statement.
  // Each step needs the handle from the one before. It answers false at the first step that fails,
  // leaving the later handles at 0 for the destructor to see.
  bool open(const qmrtest::DriverEnv &t, const char *agent = AGENT_MT,
            const char *client_options = nullptr,
            const char *jvm_opts = "-Duser.timezone=UTC -Dfile.encoding=UTF-8 -Xmx256m") {
    // The agent is started TCP-only, which is why the client connects below to the loopback
    // address on the agent's reported TCP port.
    if (!qmrtest::start_agent(&srv, agent, {"--tcp-only"}, {}, jvm_opts)) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(srv.tcp_port));
    qc = qc_open_tcp(&a);
    if (!qc) return false;
    AllocEnvArgs ea{};
    HandleRes hr{};
    // Two failure levels are checked throughout: a nonzero return means the call did not go
    // through, and a nonzero status means the agent refused it.
    if (qc_AllocEnv(qc, &ea, &hr) != 0 || hr.status) return false;
    env = hr.handle;
    // An info request on the environment before connecting. Only whether the call went through is
    // checked, and its result is freed unread.
    GetInfoArgs gi{env, 0x11010000};
    GetInfoRes gr{};
    if (qc_GetInfo(qc, &gi, &gr) != 0) return false;
    qc_free(1, &gr);
    ConnectRecord rec{};
    // The record's fields are non-const char pointers, so the strings of t are lent through
    // const_cast. They must outlive the qc_Connect call.
    rec.driver_class = const_cast<char *>(t.info.driver_class);
    rec.url = const_cast<char *>(t.url.c_str());
    rec.user = const_cast<char *>(t.user.c_str());
    rec.password = const_cast<char *>(t.password.c_str());
    rec.client_options = const_cast<char *>(client_options);
    ConnectArgs ca{env, &rec};
    ConnectRes cr{};
    if (qc_Connect(qc, &ca, &cr) != 0) return false;
    // The handle and status are copied out before qc_free releases the result. That way the result
    // is freed on both the success and the failure path.
    conn = cr.handle;
    int st = cr.status;
    qc_free(6, &cr);
    if (st) return false;
    // Cleared so the statement allocation is judged only by its own result, not by what AllocEnv
    // left in hr.
    hr = HandleRes{};
    if (qc_AllocStmt(qc, &conn, &hr) != 0 || hr.status) return false;
    stmt = hr.handle;
    return true;
  }
  ~Session() {
    // Drops the test's table over the same connection, so this must run before qc_close. Its
    // status is ignored, and sessions that never named a table or got a statement skip it.
    if (qc && stmt && !table.empty()) run(("DROP TABLE " + table).c_str());
    if (qc) qc_close(qc);
  }
  /* sql with every "{t}" replaced by the session's table. */
  std::string sql(std::string text) const {
    // Each pass searches from the start again, so every "{t}" is replaced. For example, "DROP
    // TABLE {t}" with table qx_exec_1_2 becomes "DROP TABLE qx_exec_1_2".
    for (size_t at; (at = text.find("{t}")) != std::string::npos;) text.replace(at, 3, table);
    return text;
  }
  int run_t(const char *text) { return run(sql(text).c_str()); }
  int prepare_t(const char *text) { return prepare(sql(text).c_str()); }
  /* The statement's row count; -2 when the call fails. */
  int row_count() {
    // Row count read through an info request on the statement handle. The same -2 covers a call
    // that did not go through and a nonzero status.
    GetInfoArgs gi{stmt, 0x32010000};
    GetInfoRes gr{};
    if (qc_GetInfo(qc, &gi, &gr) != 0) return -2;
    int n = gr.status == 0 ? gr.ival : -2;
    qc_free(1, &gr);
    return n;
  }
  // Runs a numbered procedure that takes one handle and answers one status. A call that does not
  // go through answers -1, which cannot be told from a status of -1.
  int call(uint32_t proc, uint32_t h) {
    int32_t res = -1;
    return qc_call(qc, proc, &h, &res) == 0 ? res : -1;
  }
  int prepare(const char *sql) {
    PrepareArgs a{stmt, const_cast<char *>(sql)};
    int32_t res = -1;
    return qc_Prepare(qc, &a, &res) == 0 ? res : -1;
  }
  // execute and more are the same one-handle call with different procedure numbers. Both act on
  // the statement last prepared.
  int execute() { return call(14, stmt); }
  int more() { return call(25, stmt); }
  // Prepares, then executes only if the prepare answered 0. The first nonzero status is returned,
  // so a syntax error comes back from the prepare.
  int run(const char *sql) {
    int st = prepare(sql);
    return st ? st : execute();
  }
  // Collects the statement's message texts, one per line, with a null text giving an empty line.
  // The tests expect a second call to answer "" (see the check after the division by zero), so
  // reading the messages drains them.
  std::string errors() {
    GetErrorsRes res{};
    uint32_t h = stmt;
    if (qc_GetErrors(qc, &h, &res) != 0) return "(call failed)";
    std::string out;
    for (uint32_t i = 0; i < res.texts.count; i++) out += std::string(res.texts.texts[i] ? res.texts.texts[i] : "") + "\n";
    qc_free(3, &res);
    return out;
  }
};

/* A parameter row set of (INT, VARCHAR, DOUBLE, TIMESTAMP) rows. */
RowSet *param_rows(int n) {
  // calloc zeroes the RowSet before rs_init. The caller frees it with rs_destroy, which the tests
  // do right after the parameters are sent.
  RowSet *rs = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  rs_init(rs, 4);
  const uint32_t types[] = {RST_LONG, RST_STRING, RST_DOUBLE, RST_TIMESTAMP};
  // Slot length inputs for rs_type_size. The 40 for the text matches the VARCHAR(40) column that
  // create_sql declares.
  const uint32_t lens[] = {4, 40, 8, 16};
  for (int c = 0; c < 4; c++) {
    rs->cols[c].type = types[c];
    rs->cols[c].elem_len = rs_type_size(types[c], lens[c]);
  }
  rs->cols_used = 4;
  rs_alloc_rows(rs, n);
  // Every row's id is set with indicator 0. Rows whose value columns are skipped below keep the
  // indicators rs_alloc_rows gave them, and the fetch check expects those columns back as NULL.
  rs->rows_filled = n;
  for (int r = 0; r < n; r++) {
    int32_t id = r + 1;
    memcpy(rs_slot(&rs->cols[0], r), &id, 4);
    rs->cols[0].ind[r] = 0;
    // With n = 7 the skipped rows are r = 2 and r = 5, i.e. ids 3 and 6.
    if (r % 3 == 2) continue; /* every third row: NULLs */
    // The text carries a two-byte UTF-8 character and a single quote. A size of 41 allows the 40
    // bytes of the slot plus the terminator.
    snprintf(reinterpret_cast<char *>(rs_slot(&rs->cols[1], r)), 41, "row %d \xc3\xa9'", r);
    rs->cols[1].ind[r] = 0;
    // Multiples of 1.25 minus 3 are exact in binary, so the round trip can be checked with plain
    // equality. For example, r = 4 gives 2.0.
    double d = r * 1.25 - 3;
    memcpy(rs_slot(&rs->cols[2], r), &d, 8);
    rs->cols[2].ind[r] = 0;
    // A leap day just before midnight. Seconds vary per row (r % 60) so a row mix-up shows, and
    // the fraction is fixed.
    RsTimestamp ts{2024, 2, 29, 23, 59, static_cast<uint16_t>(r % 60), 123000000u};
    memcpy(rs_slot(&rs->cols[3], r), &ts, sizeof ts);
    rs->cols[3].ind[r] = 0;
  }
  return rs;
}

/* A text value as the client holds it: texts travel as long values. */
std::string text_at(const ColumnBuffer *col, int r) {
  // Texts may arrive as a long value, a length plus a buffer held in the slot, or as a terminated
  // string inside the slot itself. "(no buffer)" makes a missing buffer fail the comparison
  // visibly.
  if (col->type == RST_LONGCHAR) {
    LongValue lv;
    memcpy(&lv, rs_slot(col, r), sizeof lv);
    return lv.buf ? std::string(static_cast<char *>(lv.buf), lv.size) : "(no buffer)";
  }
  // The fixed-slot case relies on the agent terminating the text within the slot.
  return reinterpret_cast<const char *>(rs_slot(col, r));
}

/* Creates the session's table: (id, s, d, ts). */
std::string create_sql(const Target &t, Session *s) {
  // Naming the table here means the Session destructor drops it even when a later assertion ends
  // the test early.
  s->table = unique_table();
  return s->sql(std::string("CREATE TABLE {t} (id INT PRIMARY KEY, s VARCHAR(40), d ") + t.double_type +
                ", ts TIMESTAMP)");
}

class ExecWire : public testing::TestWithParam<Target> {};

// Inserts seven rows with one execute of a parameter row set, then reads them back with fetches of
// 1, 2, 3 and 100 rows. This checks values, NULLs and the row count for each fetch size.
TEST_P(ExecWire, BoundRowsComeBackInRowSetsOfEverySize) {
  qmrtest::DriverEnv env = qmrtest::driver_env(GetParam().kind, "wire");
  QMR_REQUIRE_DRIVER(env);
  Session s;
  ASSERT_TRUE(s.open(env, GetParam().agent));
  int st = s.run(create_sql(GetParam(), &s).c_str());
  // A status of 43 from the first statement skips every check instead of failing.
  if (st == 43) GTEST_SKIP() << "the agent's driver table has no execution slots yet";
  ASSERT_EQ(st, 0) << s.errors();
  ASSERT_EQ(s.prepare_t("INSERT INTO {t} VALUES (?, ?, ?, ?)"), 0) << s.errors();
  // One descriptor per placeholder, in the row set's column order. The second member is the client
  // type (written here as literals, where kPgCols uses RST_ names) and the third the size, 40 for
  // the text.
  ParamDesc descs[] = {{4, 5, 0, 0, 1}, {12, 17, 40, 0, 1}, {8, 10, 0, 0, 1}, {93, 13, 0, 0, 1}};
  SetParamDescsArgs da{s.stmt, {4, descs}};
  int32_t res = -1;
  ASSERT_EQ(qc_SetParamDescs(s.qc, &da, &res), 0);
  ASSERT_EQ(res, 0);
  const int n = 7;
  RowSet *rows = param_rows(n);
  // The row set is destroyed as soon as SetParams returns, before its status is checked, so
  // nothing later may read rows.
  SetParamsArgs pa{s.stmt, rows};
  ASSERT_EQ(qc_SetParams(s.qc, &pa, &res), 0);
  rs_destroy(&rows);
  ASSERT_EQ(res, 0);
  ASSERT_EQ(s.execute(), 0) << s.errors();
  // A single row count covers the whole parameter set: 7 rows from 7 parameter rows.
  EXPECT_EQ(s.row_count(), n) << "one inserted row per parameter row";

  // Prepared but not executed: the description is asked of the prepared statement, and each
  // fetch-size pass below executes it again.
  ASSERT_EQ(s.prepare_t("SELECT id, s, d, ts FROM {t} ORDER BY id"), 0);
  DescribeRes dr{};
  uint32_t h = s.stmt;
  ASSERT_EQ(qc_DescribeCols(s.qc, &h, &dr), 0);
  ASSERT_EQ(dr.status, 0);
  ASSERT_EQ(dr.cols.count, 4u);
  const int32_t wires[] = {RST_LONG, RST_STRING, RST_DOUBLE, RST_TIMESTAMP};
  for (int c = 0; c < 4; c++) EXPECT_EQ(dr.cols.items[c].wire_type, wires[c]) << c;
  // Column 1's size comes from the VARCHAR(40) declaration.
  EXPECT_EQ(dr.cols.items[1].col_size, 40u);
  qc_free(16, &dr);
  // Each pass re-executes the SELECT so reading starts from row 1 again.
  for (uint16_t per : {1, 2, 3, 100}) {
    ASSERT_EQ(s.execute(), 0);
    int seen = 0;
    // Fetches until one answers no rows. With per = 3 that is 3, 3, 1 and then 0, which is four
    // fetches.
    for (;;) {
      FetchArgs fa{s.stmt, per};
      FetchRes fr{};
      ASSERT_EQ(qc_Fetch(s.qc, &fa, &fr), 0);
      ASSERT_EQ(fr.status, 0) << s.errors();
      int got = fr.rows.rows_filled;
      EXPECT_LE(got, per);
      for (int r = 0; r < got; r++) {
        // i counts rows across fetches from 0, so the expected id is i + 1 and the NULL rows are
        // those with i % 3 == 2, as in param_rows.
        int i = seen + r;
        int32_t id;
        memcpy(&id, rs_slot(&fr.rows.cols[0], r), 4);
        EXPECT_EQ(id, i + 1);
        bool null = i % 3 == 2;
        for (int c = 1; c < 4; c++) EXPECT_EQ(fr.rows.cols[c].ind[r], null ? -1 : 0) << i << "," << c;
        if (null) continue;
        char want[48];
        snprintf(want, sizeof want, "row %d \xc3\xa9'", i);
        EXPECT_EQ(text_at(&fr.rows.cols[1], r), want);
        double d;
        memcpy(&d, rs_slot(&fr.rows.cols[2], r), 8);
        EXPECT_EQ(d, i * 1.25 - 3);
        RsTimestamp ts;
        memcpy(&ts, rs_slot(&fr.rows.cols[3], r), sizeof ts);
        EXPECT_EQ(ts.year, 2024);
        EXPECT_EQ(ts.month, 2);
        EXPECT_EQ(ts.day, 29);
        EXPECT_EQ(ts.hour, 23);
        EXPECT_EQ(ts.second, i % 60);
        EXPECT_EQ(ts.fraction, 123000000u);
      }
      // Freed before the end test, so the final empty answer is released too.
      qc_free(20, &fr);
      seen += got;
      if (got == 0) break;
    }
    EXPECT_EQ(seen, n) << "rows per fetch " << per;
  }
  // The agent process must survive every call above.
  EXPECT_TRUE(s.srv.alive());
}

// Checks row counts of DML, three driver errors with their SQLSTATEs and message prefix, then a
// SELECT run once per parameter row. The results are walked with more().
TEST_P(ExecWire, SelectParameterRowsAndDriverErrors) {
  qmrtest::DriverEnv env = qmrtest::driver_env(GetParam().kind, "wire");
  QMR_REQUIRE_DRIVER(env);
  Session s;
  ASSERT_TRUE(s.open(env, GetParam().agent));
  int st = s.run(create_sql(GetParam(), &s).c_str());
  if (st == 43) GTEST_SKIP() << "the agent's driver table has no execution slots yet";
  ASSERT_EQ(st, 0);
  // Expected counts: each insert adds 1, the update matches both rows (2), and the delete matches
  // none (0).
  ASSERT_EQ(s.run_t("INSERT INTO {t} (id, s) VALUES (1, 'one')"), 0);
  EXPECT_EQ(s.row_count(), 1);
  ASSERT_EQ(s.run_t("INSERT INTO {t} (id, s) VALUES (2, 'two')"), 0);
  ASSERT_EQ(s.run_t("UPDATE {t} SET d = 1 WHERE id > 0"), 0);
  EXPECT_EQ(s.row_count(), 2);
  ASSERT_EQ(s.run_t("DELETE FROM {t} WHERE id > 5"), 0);
  EXPECT_EQ(s.row_count(), 0);
  /* A duplicate key. */
  EXPECT_NE(s.run_t("INSERT INTO {t} (id, s) VALUES (1, 'again')"), 0);
  std::string e = s.errors();
  EXPECT_NE(e.find(std::string("[SQLSTATE:") + GetParam().dup_state), std::string::npos) << e;
  // The first message must begin with the "[JDBC Server]" prefix at offset 0.
  EXPECT_EQ(e.find("[JDBC Server]"), 0u) << e;
  /* A syntax error. */
  EXPECT_NE(s.run("SELEC FROM"), 0);
  e = s.errors();
  EXPECT_NE(e.find(std::string("[SQLSTATE:") + GetParam().syntax_state), std::string::npos) << e;
  /* A division by zero, met while the statement runs. */
  EXPECT_NE(s.run_t("UPDATE {t} SET id = id / 0"), 0);
  e = s.errors();
  EXPECT_NE(e.find(std::string("[SQLSTATE:") + GetParam().zero_div_state), std::string::npos) << e;
  // The queue was read by the errors() call just before, so nothing is left.
  EXPECT_EQ(s.errors(), "") << "the messages were drained";

  // One INT parameter column with ids 2 then 1. The reversed order shows that the results follow
  // the parameter rows rather than the table's order.
  RowSet *rows = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  rs_init(rows, 1);
  rows->cols[0].type = RST_LONG;
  rows->cols[0].elem_len = 4;
  rows->cols_used = 1;
  rs_alloc_rows(rows, 2);
  rows->rows_filled = 2;
  int32_t ids[] = {2, 1};
  for (int r = 0; r < 2; r++) {
    memcpy(rs_slot(&rows->cols[0], r), &ids[r], 4);
    rows->cols[0].ind[r] = 0;
  }
  ParamDesc d{4, 5, 0, 0, 1};
  std::string select = s.sql("SELECT s FROM {t} WHERE id = ?");
  // Prepare, parameter descriptors and parameter rows in one call. The rows are destroyed right
  // after it returns.
  PrepareExecuteArgs pe{s.stmt, select.data(), rows, {1, &d}};
  int32_t res = -1;
  ASSERT_EQ(qc_PrepareExecute(s.qc, &pe, &res), 0);
  rs_destroy(&rows);
  ASSERT_EQ(res, 0) << s.errors();
  const char *want[] = {"two", "one"};
  // The first row's result is current after the call. Each later one is reached with more() before
  // fetching.
  for (int i = 0; i < 2; i++) {
    if (i) {
      ASSERT_EQ(s.more(), 0);
    }
    FetchArgs fa{s.stmt, 10};
    FetchRes fr{};
    ASSERT_EQ(qc_Fetch(s.qc, &fa, &fr), 0);
    ASSERT_EQ(fr.rows.rows_filled, 1);
    EXPECT_EQ(text_at(&fr.rows.cols[0], 0), want[i]);
    qc_free(20, &fr);
  }
  // Once both results are used, more() answers 73 instead of 0.
  EXPECT_EQ(s.more(), 73);
}

/* One parameter column of n rows: type, element length, the values'
 * bytes and indicators (0 where none is given). */
RowSet *one_column_rows(uint32_t type, uint32_t len, const std::vector<std::string> &values,
                        const std::vector<int16_t> &inds = {}) {
  // Column 0 holds INT ids, filled by the caller. Column 1 takes the value bytes, cut to the slot
  // size: a 21-byte text in a 24-length string slot is copied whole, while anything longer than
  // elem_len is silently cut.
  RowSet *rs = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  rs_init(rs, 2);
  rs->cols[0].type = RST_LONG;
  rs->cols[0].elem_len = 4;
  rs->cols[1].type = type;
  rs->cols[1].elem_len = rs_type_size(type, len);
  rs->cols_used = 2;
  int n = static_cast<int>(values.size());
  rs_alloc_rows(rs, n);
  rs->rows_filled = n;
  for (int r = 0; r < n; r++) {
    rs->cols[0].ind[r] = 0;
    // Rows beyond the given indicators get 0. For example, inds {5, -3} with three values gives 5,
    // -3, 0.
    rs->cols[1].ind[r] = r < static_cast<int>(inds.size()) ? inds[r] : 0;
    memcpy(rs_slot(&rs->cols[1], r), values[r].data(), std::min<size_t>(values[r].size(), rs->cols[1].elem_len));
  }
  return rs;
}

// The host-order bytes of a value. raw<int32_t>(7) gives four bytes, raw(0.5) eight.
template <typename T>
std::string raw(T v) {
  return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}

/* A binary value as the client holds it. */
std::string bytes_at(const ColumnBuffer *col, int r) {
  // Binary values arrive either as a long value or as a 4-byte count followed by the bytes in the
  // slot. Other wire types produce a label naming the type, so the comparison fails with it.
  const unsigned char *p = rs_slot(col, r);
  if (col->type == RST_LONGBINARY) {
    LongValue lv;
    memcpy(&lv, p, sizeof lv);
    return lv.buf ? std::string(static_cast<char *>(lv.buf), lv.size) : "(no buffer)";
  }
  if (col->type == RST_VARBIN32) {
    uint32_t n;
    memcpy(&n, p, 4);
    // The count must fit in the slot after its own 4 bytes. With elem_len 12, up to 8 bytes are
    // read.
    return n <= col->elem_len - 4 ? std::string(reinterpret_cast<const char *>(p + 4), n) : "(bad count)";
  }
  return "(wire type " + std::to_string(col->type) + ")";
}

/* BIGINT parameters of every value kind bound as 64-bit integers, values
 * beyond 64 bits refused with 58; texts and bytes into a binary column;
 * parameters whose indicator is neither 0 nor a length store NULL. */
TEST_P(ExecWire, BigintBinaryAndValuelessParameters) {
  qmrtest::DriverEnv env = qmrtest::driver_env(GetParam().kind, "wire");
  QMR_REQUIRE_DRIVER(env);
  Session s;
  ASSERT_TRUE(s.open(env, GetParam().agent));
  // Named before the CREATE so the table is dropped however the test ends.
  s.table = unique_table();
  ASSERT_EQ(s.run_t((std::string("CREATE TABLE {t} (id INT PRIMARY KEY, k BIGINT, b ") +
                     GetParam().varbinary_type + ")")
                        .c_str()),
            0)
      << s.errors();
  // Shared by every insert call, so ids keep rising and the primary key never repeats. Calls that
  // store nothing still use up ids, and fetch_k's ORDER BY id gives insertion order.
  int next_id = 1;
  /* Inserts rows of (id, value) with the value column's type and target;
   * answers the execute status. */
  auto insert = [&](const char *column, uint32_t type, uint32_t len, int16_t target,
                    const std::vector<std::string> &values, const std::vector<int16_t> &inds = {}) {
    // Each stage fails with its own code: -1 prepare, -2 descriptors, -3 parameters. Otherwise the
    // execute status is returned, so a failed EXPECT shows where it stopped.
    if (s.prepare_t((std::string("INSERT INTO {t} (id, ") + column + ") VALUES (?, ?)").c_str())) return -1;
    RowSet *rows = one_column_rows(type, len, values, inds);
    for (int r = 0; r < rows->rows_filled; r++) {
      int32_t id = next_id++;
      memcpy(rs_slot(&rows->cols[0], r), &id, 4);
    }
    // The id is bound as INT. The value's first member is the target given by the caller, its
    // client type is type and its size is len.
    ParamDesc d[] = {{4, RST_LONG, 0, 0, 1}, {target, static_cast<int16_t>(type), len, 0, 1}};
    SetParamDescsArgs da{s.stmt, {2, d}};
    int32_t res = -1;
    if (qc_SetParamDescs(s.qc, &da, &res) != 0 || res) return -2;
    SetParamsArgs pa{s.stmt, rows};
    int rc = qc_SetParams(s.qc, &pa, &res);
    rs_destroy(&rows);
    if (rc != 0 || res) return -3;
    return s.execute();
  };
  /* The k values as text in id order ("NULL" for NULL). */
  auto fetch_k = [&]() {
    std::vector<std::string> out;
    if (s.run_t("SELECT k, b FROM {t} ORDER BY id")) return out;
    FetchArgs fa{s.stmt, 100};
    FetchRes fr{};
    if (qc_Fetch(s.qc, &fa, &fr) != 0) return out;
    for (int r = 0; r < fr.rows.rows_filled; r++) {
      if (fr.rows.cols[0].ind[r] == -1) out.push_back("NULL");
      else out.push_back(text_at(&fr.rows.cols[0], r));
    }
    qc_free(20, &fr);
    return out;
  };
  EXPECT_EQ(insert("k", RST_LONG, 4, -5, {raw<int32_t>(INT32_MIN), raw<int32_t>(INT32_MAX)}), 0) << s.errors();
  // 4000000000 exceeds INT32_MAX but fits in 64 bits, so it is stored as is.
  EXPECT_EQ(insert("k", RST_ULONG, 4, -5, {raw<uint32_t>(4000000000u)}), 0) << s.errors();
  // The lengths count the terminator: "-9223372036854775808" is 20 characters plus 1.
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it must arrive unchanged.
  EXPECT_EQ(insert("k", RST_STRING, 24, -5,
                   {std::string("-9223372036854775808", 21), std::string("9223372036854775807", 20),
                    std::string("9007199254740993", 17)}),
            0)
      << s.errors();
  // -2^63 is exact as a double. 12345.9 and -0.5 come back as 12345 and 0: the fraction is dropped
  // toward zero.
  EXPECT_EQ(insert("k", RST_DOUBLE, 8, -5, {raw(-9223372036854775808.0), raw(12345.9), raw(-0.5)}), 0)
      << s.errors();
  /* Values beyond 64 bits: nothing is stored. */
  EXPECT_EQ(insert("k", RST_STRING, 24, -5, {std::string("9223372036854775808", 20)}), 58);
  EXPECT_NE(s.errors().find("[SQLSTATE:22003]"), std::string::npos);
  EXPECT_EQ(insert("k", RST_DOUBLE, 8, -5, {raw(9223372036854775808.0)}), 58);
  EXPECT_NE(s.errors().find("[SQLSTATE:22003]"), std::string::npos);
  /* Indicators that carry no value. */
  EXPECT_EQ(insert("k", RST_LONG, 4, -5, {raw<int32_t>(7), raw<int32_t>(8)}, {5, -3}), 0) << s.errors();
  // Eleven entries in id order: 2 from the INT insert, 1 unsigned, 3 texts, 3 doubles, 2 NULLs.
  EXPECT_EQ(fetch_k(), (std::vector<std::string>{"-2147483648", "2147483647", "4000000000", "-9223372036854775808",
                                                 "9223372036854775807", "9007199254740993",
                                                 "-9223372036854775808", "12345", "0", "NULL", "NULL"}))
      << s.errors();

  /* Bytes: a text as its bytes, and a binary value, for both binary targets. */
  ASSERT_EQ(s.run_t("DELETE FROM {t}"), 0) << s.errors();
  // Built with explicit lengths so the embedded and leading zero bytes are kept: 6 bytes of text
  // and 3 of binary.
  const std::string text("ab\xc3\xa9\0z", 6), bin("\x00\xff\x10", 3);
  // A counted text: 4-byte length 6, then the bytes, which fill the slot of 8.
  EXPECT_EQ(insert("b", RST_VARCHAR32, 8, -3, {raw<uint32_t>(6) + text}), 0) << s.errors();
  // Three bytes including the terminator. Only "xy" is expected back.
  EXPECT_EQ(insert("b", RST_STRING, 8, -2, {std::string("xy", 3)}), 0) << s.errors();
  EXPECT_EQ(insert("b", RST_VARBIN32, 8, -3, {raw<uint32_t>(3) + bin}), 0) << s.errors();
  // The same value with indicator -3 is stored as NULL, checked as the fourth row below.
  EXPECT_EQ(insert("b", RST_VARBIN32, 8, -3, {raw<uint32_t>(3) + bin}, {-3}), 0) << s.errors();
  ASSERT_EQ(s.run_t("SELECT b FROM {t} ORDER BY id"), 0) << s.errors();
  FetchArgs fa{s.stmt, 10};
  FetchRes fr{};
  ASSERT_EQ(qc_Fetch(s.qc, &fa, &fr), 0);
  ASSERT_EQ(fr.status, 0) << s.errors();
  ASSERT_EQ(fr.rows.rows_filled, 4);
  EXPECT_EQ(bytes_at(&fr.rows.cols[0], 0), text);
  EXPECT_EQ(bytes_at(&fr.rows.cols[0], 1), "xy");
  EXPECT_EQ(bytes_at(&fr.rows.cols[0], 2), bin);
  EXPECT_EQ(fr.rows.cols[0].ind[3], -1);
  qc_free(20, &fr);
  EXPECT_TRUE(s.srv.alive());
}

/* Outside UTF-8 mode a text column's slot holds its declared length in
 * characters of up to 4 bytes (the agent's VM reads texts as UTF-8): 2-,
 * 3- and 4-byte characters at the declared length arrive whole. H2 counts
 * a character beyond the BMP as two. */
TEST_P(ExecWire, TextsOfMultiByteCharactersAtTheirDeclaredLengthArriveWhole) {
  // Four 2-byte, four 3-byte and four 4-byte characters. H2 gets two 4-byte characters because it
  // counts each as two, so each value sits exactly at the declared length of 4.
  bool pg = GetParam().kind == qmrtest::DB_POSTGRES;
  if (!pg && GetParam().kind != qmrtest::DB_H2) GTEST_SKIP() << "checked on H2 and PostgreSQL";
  qmrtest::DriverEnv env = qmrtest::driver_env(GetParam().kind, "wire");
  QMR_REQUIRE_DRIVER(env);
  Session s;
  ASSERT_TRUE(s.open(env, GetParam().agent));
  s.table = unique_table();
  ASSERT_EQ(s.run_t("CREATE TABLE {t} (id INT PRIMARY KEY, v VARCHAR(4), c CHAR(4))"), 0) << s.errors();
  const std::string e = "\xc3\xa9", euro = "\xe2\x82\xac", smile = "\xf0\x9f\x98\x80";
  const std::vector<std::string> values = {e + e + e + e, euro + euro + euro + euro,
                                           pg ? smile + smile + smile + smile : smile + smile};
  for (size_t i = 0; i < values.size(); i++) {
    // The values go in as quoted literals, not as parameters, so only the fetch path is tested.
    std::string v = "'" + values[i] + "'";
    ASSERT_EQ(s.run_t(("INSERT INTO {t} VALUES (" + std::to_string(i + 1) + ", " + v + ", " + v + ")").c_str()), 0)
        << s.errors();
  }
  ASSERT_EQ(s.run_t("SELECT v, c FROM {t} ORDER BY id"), 0) << s.errors();
  FetchArgs fa{s.stmt, 10};
  FetchRes fr{};
  ASSERT_EQ(qc_Fetch(s.qc, &fa, &fr), 0);
  EXPECT_EQ(fr.status, 0) << s.errors();
  ASSERT_EQ(fr.rows.rows_filled, 3);
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 2; c++) EXPECT_EQ(text_at(&fr.rows.cols[c], r), values[r]) << r << "," << c;
  qc_free(20, &fr);
}

// Instance names come from the driver table by kind. The SingleThreaded instance reuses H2's name
// under its own prefix.
std::string target_name(const testing::TestParamInfo<Target> &i) {
  return qmrtest::kDrivers[i.param.kind].name;
}
INSTANTIATE_TEST_SUITE_P(Drivers, ExecWire, testing::ValuesIn(kTargets), target_name);
/* The single-threaded build on H2: what differs between the builds does not
 * depend on the driver. */
INSTANTIATE_TEST_SUITE_P(SingleThreaded, ExecWire,
                         testing::Values(Target{kTargets[0].kind, kTargets[0].double_type,
                                                kTargets[0].dup_state, kTargets[0].syntax_state,
                                                kTargets[0].zero_div_state, kTargets[0].varbinary_type,
                                                AGENT_ST}),
                         target_name);

/* PostgreSQL's own types, bound and fetched back: row 1 ordinary values
 * (texts with multi-byte characters), row 2 all NULLs, row 3 the widest
 * values (a VARCHAR at its limit, a long text and a long byte string past
 * 60000, extreme numbers, dates far apart and a time-of-day at its end). The
 * VM runs in UTC, so dates and times come back as written. */
struct PgCol {
  // One column of the PostgreSQL test: name, DDL type, parameter descriptor for binding, and the
  // wire type its description must report.
  const char *name, *type;
  ParamDesc bind;
  int32_t wire; /* wire type described for the column */
};
// The order fixes the column order in the DDL, the placeholders, the row set and the described
// result. The test body also indexes cols[1] to cols[10] by this order, so reordering breaks it.
// BOOLEAN is bound as RST_BIT but described as RST_UTINYINT.
const PgCol kPgCols[] = {
    {"id", "INTEGER PRIMARY KEY", {4, RST_LONG, 0, 0, 1}, RST_LONG},
    {"sm", "SMALLINT", {5, RST_SHORT, 0, 0, 1}, RST_SHORT},
    {"re", "REAL", {7, RST_FLOAT, 0, 0, 1}, RST_FLOAT},
    {"dp", "DOUBLE PRECISION", {8, RST_DOUBLE, 0, 0, 1}, RST_DOUBLE},
    {"vc", "VARCHAR(300)", {12, RST_STRING, 300, 0, 1}, RST_STRING},
    {"tx", "TEXT", {-1, RST_LONGCHAR, 0, 0, 1}, RST_LONGCHAR},
    {"bn", "BYTEA", {-4, RST_LONGBINARY, 0, 0, 1}, RST_LONGBINARY},
    {"dt", "DATE", {91, RST_DATE, 0, 0, 1}, RST_DATE},
    {"tm", "TIME", {92, RST_TIME, 0, 0, 1}, RST_TIME},
    {"ts", "TIMESTAMP", {93, RST_TIMESTAMP, 0, 0, 1}, RST_TIMESTAMP},
    {"bo", "BOOLEAN", {-7, RST_BIT, 0, 0, 1}, RST_UTINYINT},
};
// 11 columns.
constexpr int kPgNCols = sizeof kPgCols / sizeof kPgCols[0];

// One row's expected values in kPgCols order after id. The strings may hold zero bytes, and a
// value-initialized row is the all-NULL row.
struct PgRow {
  int16_t sm;
  float re;
  double dp;
  std::string vc, tx, bn;
  RsDate dt;
  RsTime tm;
  RsTimestamp ts;
  uint8_t bo;
};

std::vector<PgRow> pg_rows() {
  std::string wide_vc(300, 'w');
  // Every seventh byte becomes a letter: index 0 gives 'A', 7 gives 'H', 14 gives 'O'. The 300
  // bytes fill VARCHAR(300) exactly.
  for (size_t i = 0; i < wide_vc.size(); i += 7) wide_vc[i] = static_cast<char>('A' + i % 26);
  std::string long_tx;
  while (long_tx.size() < 100000) long_tx += "line " + std::to_string(long_tx.size()) + " \xc3\xa9\xe2\x82\xac'\\\n";
  std::string long_bn(70001, '\0');
  // Byte i is i * 7 mod 256, so all 256 values appear, zero included. For example, i = 37 gives
  // 259 mod 256 = 3.
  for (size_t i = 0; i < long_bn.size(); i++) long_bn[i] = static_cast<char>(i * 7 % 256);
  // Row 1 ordinary values, row 2 value-initialized and bound as NULL, row 3 extremes: the SMALLINT
  // minimum, the largest finite float and the most negative double.
  return {
      {12, 1.5f, -2.25, "caf\xc3\xa9 \xe2\x82\xac", "short text", std::string("\0\x01\xff", 3),
       {2024, 2, 29}, {13, 45, 30}, {2024, 3, 31, 2, 30, 0, 500000000u}, 1},
      {},
      {-32768, 3.4028235e38f, -1.7976931348623157e308, wide_vc, long_tx, long_bn,
       {9999, 12, 31}, {23, 59, 59}, {1900, 3, 1, 0, 0, 1, 999999000u}, 0},
  };
}

/* Writes a long value into a slot; the row set owns its buffer. */
void put_long(ColumnBuffer *col, int r, const std::string &v, bool terminated) {
  // One spare byte is allocated so a terminated text gets its zero outside size. For binary values
  // the spare byte is left unwritten and never counted.
  LongValue lv{static_cast<uint32_t>(v.size()), malloc(v.size() + 1)};
  memcpy(lv.buf, v.data(), v.size());
  if (terminated) static_cast<char *>(lv.buf)[v.size()] = 0;
  memcpy(rs_slot(col, r), &lv, sizeof lv);
}

// Like text_at's long branch, but with no type check, for columns known to be long.
std::string long_at(const ColumnBuffer *col, int r) {
  LongValue lv;
  memcpy(&lv, rs_slot(col, r), sizeof lv);
  return lv.buf ? std::string(static_cast<char *>(lv.buf), lv.size) : "(no buffer)";
}

/* Long data and batches through the wire (H2, UTF-8 mode): a wide value
 * of 70000 characters set aside by the split fetch comes in pieces of 4 x
 * the largest piece bytes, 32-bit characters in memory (UTF-8 on the wire),
 * each answer with the bytes that remained before it; a batch answers its
 * row counts and stops at a query with 162. */
TEST(ExecWireLongData, WidePiecesAndBatchesTravel) {
  // The one test of long pieces and batches, on H2 only.
  qmrtest::DriverEnv env = qmrtest::driver_env(qmrtest::DB_H2, "wire");
  QMR_REQUIRE_DRIVER(env);
  Session s;
  // The client options bytes are passed as given.
  ASSERT_TRUE(s.open(env, AGENT_MT, "\x57\x7F\x01\x01"));
  s.table = unique_table();
  ASSERT_EQ(s.run_t("CREATE TABLE {t} (id INT PRIMARY KEY, txt CLOB)"), 0) << s.errors();
  // 'abcd', then code points 233 and 8364, repeated 11667 times: 6 × 11667 = 70002 characters, cut
  // to 70000.
  ASSERT_EQ(s.run_t("INSERT INTO {t} VALUES (1, SUBSTRING(REPEAT('abcd' || CHR(233) || CHR(8364), "
                    "11667) FROM 1 FOR 70000))"),
            0)
      << s.errors();
  const char32_t pattern[] = U"abcd\u00e9\u20ac";
  std::u32string want;
  // Character i of the expected value is pattern[i % 6], matching the REPEAT above.
  for (int i = 0; i < 70000; i++) want += pattern[i % 6];

  // Set on the statement ahead of the SELECT it is meant to affect.
  SetOptionArgs so{s.stmt, 0x32030006, 2, nullptr, 3};
  int32_t res = -1;
  ASSERT_EQ(qc_SetOption(s.qc, &so, &res), 0);
  ASSERT_EQ(res, 0);
  ASSERT_EQ(s.run_t("SELECT id, txt FROM {t}"), 0) << s.errors();
  ExtendedFetchArgs fa{s.stmt, 1, 2};
  ScrollFetchRes fr{};
  ASSERT_EQ(qc_FetchSplitLong(s.qc, &fa, &fr), 0);
  ASSERT_EQ(fr.status, 0) << s.errors();
  ASSERT_NE(fr.rows, nullptr);
  ASSERT_EQ(fr.rows->rows.rows_filled, 1);
  // The long column's slot holds no data: indicator -3 marks it, and its text is read afterward
  // with qc_GetLongData.
  EXPECT_EQ(fr.rows->rows.cols[1].type, static_cast<uint32_t>(RST_LONGWCHAR));
  EXPECT_EQ(fr.rows->rows.cols[1].ind[0], -3);
  qc_free(48, &fr);
  struct Step {
    size_t chars;
    int32_t remaining;
  };
  size_t at = 0;
  // Each request asks for 28000 characters. remaining counts 4 bytes per character left before the
  // piece: 70000 × 4 = 280000, then 42000 × 4 = 168000, then 14000 × 4 = 56000 for the last,
  // shorter piece. A fourth call answers 0 and no data.
  for (const Step &step : {Step{28000, 280000}, Step{28000, 168000}, Step{14000, 56000}, Step{0, 0}}) {
    GetDataArgs ga{s.stmt, 2, 1, 28000};
    DataValue dv{};
    ASSERT_EQ(qc_GetLongData(s.qc, &ga, &dv), 0);
    ASSERT_EQ(dv.status, 0) << s.errors();
    EXPECT_EQ(dv.length, step.remaining);
    // value_len is in bytes, 4 per character: 28000 characters are 112000 bytes.
    ASSERT_EQ(dv.value_len, step.chars * 4);
    if (step.chars) {
      EXPECT_EQ(dv.type, RST_WCHAR);
      // The piece must equal the expected text at offset at, which advances by each piece's
      // characters.
      EXPECT_TRUE(std::u32string(reinterpret_cast<const char32_t *>(dv.value), step.chars) ==
                  want.substr(at, step.chars))
          << "piece at " << at;
    }
    at += step.chars;
    qc_free(49, &dv);
  }

  // Mutable arrays because SqlBatchItem holds non-const char pointers.
  char insert[] = "INSERT INTO qx_batch_t VALUES (1)";
  char query[] = " (SELECT 1)";
  char create[] = "CREATE TABLE qx_batch_t (id INT)";
  char drop[] = "DROP TABLE qx_batch_t";
  SqlBatchItem items[] = {{create, {}, nullptr}, {insert, {}, nullptr}, {query, {}, nullptr},
                          {drop, {}, nullptr}};
  ExecBatchArgs ba{s.stmt, {4, items}};
  ExecBatchRes br{};
  ASSERT_EQ(qc_ExecBatch(s.qc, &ba, &br), 0);
  // The batch stops at the query with status 162. Counts come only for the CREATE (0) and the
  // INSERT (1), so the DROP never ran.
  EXPECT_EQ(br.status, 162);
  ASSERT_EQ(br.counts.count, 2u);
  EXPECT_EQ(br.counts.items[0], 0);
  EXPECT_EQ(br.counts.items[1], 1);
  qc_free(50, &br);
  // The DROP succeeding shows that the batch's CREATE took effect and its DROP did not.
  EXPECT_EQ(s.run("DROP TABLE qx_batch_t"), 0) << "the batch stopped before its DROP";
  EXPECT_TRUE(s.srv.alive());
}

/* Dates and timestamps whose year has more than four digits (the wire's
 * fields would carry another date), 'infinity' among them, answer 60 after
 * the rows before them; years up to 9999 arrive as they are. Dates of every
 * era PostgreSQL holds (BC ones, and the days the Julian calendar skipped),
 * with a time and a timestamp of each, arrive as the database's own text
 * says (to_char, its era as " BC"), and bound as parameters are stored so. */
TEST(ExecWirePostgres, DatesOfEveryEraArriveAndYearsBeyondFourDigitsAnswerDateOverflow) {
  // Each case selects the same column typed for two rows: a 2020 value first, then the case value.
  qmrtest::DriverEnv env = qmrtest::driver_env(qmrtest::DB_POSTGRES, "wire");
  QMR_REQUIRE_DRIVER(env);
  Session s;
  ASSERT_TRUE(s.open(env));
  const struct {
    const char *value; /* a DATE or TIMESTAMP literal */
    int status;
    int16_t year;
  } cases[] = {
      {"DATE '9999-12-31'", 0, 9999},
      {"TIMESTAMP '9999-12-31 23:59:59'", 0, 9999},
      {"DATE '10000-01-01'", 60, 0},
      {"DATE '32767-01-01'", 60, 0},
      {"TIMESTAMP '40000-01-01 00:00:00'", 60, 0},
      {"DATE 'infinity'", 60, 0},
      {"TIMESTAMP 'infinity'", 60, 0},
      {"TIMESTAMP '-infinity'", 60, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    // Whether the case is a timestamp decides both the literal of the first row and how many slot
    // bytes are copied.
    bool ts = strncmp(c.value, "TIMESTAMP", 9) == 0;
    std::string sql = std::string("SELECT v FROM (VALUES (1, ") + (ts ? "TIMESTAMP" : "DATE") +
                      " '2020-01-02'), (2, " + c.value + ")) AS x(n, v) ORDER BY n";
    ASSERT_EQ(s.run(sql.c_str()), 0) << s.errors();
    FetchArgs fa{s.stmt, 10};
    FetchRes fr{};
    ASSERT_EQ(qc_Fetch(s.qc, &fa, &fr), 0);
    EXPECT_EQ(fr.status, c.status);
    std::string e = s.errors();
    // On overflow only the row before the bad value is delivered.
    ASSERT_EQ(fr.rows.rows_filled, c.status ? 1 : 2);
    RsTimestamp got{};
    // A date is copied into the start of a zeroed RsTimestamp. This relies on RsTimestamp
    // beginning with the year, month and day fields of RsDate, as its initialization from d below
    // shows.
    memcpy(&got, rs_slot(&fr.rows.cols[0], 0), ts ? sizeof(RsTimestamp) : sizeof(RsDate));
    EXPECT_EQ(got.year, 2020);
    if (c.status) {
      EXPECT_NE(e.find("Date overflow[SQLSTATE:22008]"), std::string::npos) << e;
    } else {
      memcpy(&got, rs_slot(&fr.rows.cols[0], 1), ts ? sizeof(RsTimestamp) : sizeof(RsDate));
      EXPECT_EQ(got.year, c.year);
    }
    qc_free(20, &fr);
  }

  // BC dates, a leap day in 1 BC, the days around the Julian switch, and microsecond fractions.
  // Each string is inserted as a DATE, a TIME and a TIMESTAMP.
  const char *const stamps[] = {"0044-03-15 13:14:15.25 BC", "0001-01-01 00:00:01 BC", "0001-02-29 23:59:59.5 BC",
                                "0001-01-01 01:02:03.000001", "0500-03-01 04:05:06", "1582-10-04 23:59:59.999999",
                                "1582-10-10 12:00:00", "1582-10-15 00:00:00", "9999-12-31 23:59:59.000001"};
  const int n = sizeof stamps / sizeof stamps[0];
  const uint32_t wires[] = {RST_DATE, RST_TIME, RST_TIMESTAMP};
  /* The values and their text as PostgreSQL writes them, from a table. */
  auto select_texts = [&](const char *more) {
    return s.sql(std::string("SELECT ") + more +
                 "to_char(d, 'YYYY-MM-DD BC')::varchar(40), to_char(t, 'HH24:MI:SS')::varchar(40), "
                 "to_char(ts, 'YYYY-MM-DD HH24:MI:SS.US BC')::varchar(40) FROM {t} ORDER BY i");
  };
  s.table = unique_table();
  ASSERT_EQ(s.run_t("CREATE TABLE {t} (i INTEGER, d DATE, t TIME, ts TIMESTAMP)"), 0) << s.errors();
  for (int i = 0; i < n; i++) {
    std::string v = stamps[i];
    std::string sql = "INSERT INTO {t} VALUES (" + std::to_string(i) + ", DATE '" + v + "', TIME '" + v +
                      "', TIMESTAMP '" + v + "')";
    ASSERT_EQ(s.run_t(sql.c_str()), 0) << sql << s.errors();
  }
  ASSERT_EQ(s.run(select_texts("d, t, ts, ").c_str()), 0) << s.errors();
  FetchArgs fa{s.stmt, 20};
  FetchRes fr{};
  ASSERT_EQ(qc_Fetch(s.qc, &fa, &fr), 0);
  ASSERT_EQ(fr.status, 0) << s.errors();
  ASSERT_EQ(fr.rows.rows_filled, n);
  for (int r = 0; r < n; r++)
    for (int c = 0; c < 3; c++) {
      ASSERT_EQ(fr.rows.cols[c].type, wires[c]);
      std::string text = text_at(&fr.rows.cols[3 + c], r);
      // Both sides are brought to comparable field text by the support helpers: the slot's fields
      // and the fields read from PostgreSQL's own text.
      EXPECT_EQ(qmrtest::slot_text(wires[c], rs_slot(&fr.rows.cols[c], r)), qmrtest::db_text_fields(wires[c], text))
          << "row " << r << ", the database's text " << text;
    }
  qc_free(20, &fr);

  /* The same values bound as parameters into an empty table. */
  ASSERT_EQ(s.run_t("DELETE FROM {t}"), 0) << s.errors();
  RowSet *rs = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  rs_init(rs, 4);
  const uint32_t types[] = {RST_LONG, RST_DATE, RST_TIME, RST_TIMESTAMP};
  for (int c = 0; c < 4; c++) {
    rs->cols[c].type = types[c];
    rs->cols[c].elem_len = rs_type_size(types[c], 16);
  }
  rs->cols_used = 4;
  rs_alloc_rows(rs, n);
  rs->rows_filled = n;
  std::vector<std::string> sent;
  for (int r = 0; r < n; r++) {
    int f[7];
    // Seven fields in order: year, month, day, hour, minute, second and fraction, as their use
    // just below shows.
    ASSERT_TRUE(qmrtest::parse_date_text(stamps[r], f)) << stamps[r];
    int32_t id = r;
    RsDate d{static_cast<int16_t>(f[0]), static_cast<uint16_t>(f[1]), static_cast<uint16_t>(f[2])};
    RsTime t{static_cast<uint16_t>(f[3]), static_cast<uint16_t>(f[4]), static_cast<uint16_t>(f[5])};
    RsTimestamp ts{d.year, d.month, d.day, t.hour, t.minute, t.second, static_cast<uint32_t>(f[6])};
    memcpy(rs_slot(&rs->cols[0], r), &id, 4);
    memcpy(rs_slot(&rs->cols[1], r), &d, sizeof d);
    memcpy(rs_slot(&rs->cols[2], r), &t, sizeof t);
    memcpy(rs_slot(&rs->cols[3], r), &ts, sizeof ts);
    for (int c = 0; c < 4; c++) rs->cols[c].ind[r] = 0;
    // Three texts per row in the order of wires, read back below at index r * 3 + c.
    for (uint32_t w : wires) sent.push_back(qmrtest::fields_text(w, f));
  }
  ASSERT_EQ(s.prepare_t("INSERT INTO {t} VALUES (?, ?, ?, ?)"), 0) << s.errors();
  ParamDesc descs[] = {{4, RST_LONG, 0, 0, 1}, {91, RST_DATE, 0, 0, 1}, {92, RST_TIME, 0, 0, 1},
                       {93, RST_TIMESTAMP, 0, 0, 1}};
  SetParamDescsArgs da{s.stmt, {4, descs}};
  int32_t res = -1;
  ASSERT_EQ(qc_SetParamDescs(s.qc, &da, &res), 0);
  ASSERT_EQ(res, 0) << s.errors();
  SetParamsArgs pa{s.stmt, rs};
  ASSERT_EQ(qc_SetParams(s.qc, &pa, &res), 0);
  rs_destroy(&rs);
  ASSERT_EQ(res, 0) << s.errors();
  ASSERT_EQ(s.execute(), 0) << s.errors();
  // No prefix this time, so the fetched columns 0 to 2 are the database's texts of the bound
  // values.
  ASSERT_EQ(s.run(select_texts("").c_str()), 0) << s.errors();
  fr = FetchRes{};
  ASSERT_EQ(qc_Fetch(s.qc, &fa, &fr), 0);
  ASSERT_EQ(fr.status, 0) << s.errors();
  ASSERT_EQ(fr.rows.rows_filled, n);
  for (int r = 0; r < n; r++)
    for (int c = 0; c < 3; c++)
      EXPECT_EQ(qmrtest::db_text_fields(wires[c], text_at(&fr.rows.cols[c], r)), sent[static_cast<size_t>(r * 3 + c)])
          << "row " << r;
  qc_free(20, &fr);
  EXPECT_TRUE(s.srv.alive());
}

/* A default charset other than UTF-8 whose characters take several bytes
 * (EUC-JP; U+4E02 is the three bytes 8F B0 A1 there), in the client's
 * platform mode: a text longer than its slot is cut after its last whole
 * character that fits, with 19, in a result column (a table name of a
 * catalog result, whose slot holds 128 bytes) and in an output parameter. */
TEST(ExecWirePlatformCharset, TextsAreCutAfterAWholeCharacter) {
  qmrtest::DriverEnv hsqldb = qmrtest::driver_env(qmrtest::DB_HSQLDB, "wire");
  QMR_REQUIRE_DRIVER(hsqldb);
  Session s;
  // The JVM's default charset is EUC-JP, which makes the platform mode use it.
  ASSERT_TRUE(s.open(hsqldb, AGENT_MT, nullptr, "-Duser.timezone=UTC -Dfile.encoding=EUC-JP -Xmx256m"));
  std::string chars;
  // 50 three-byte characters, so the name "Q" + chars is 151 bytes.
  for (int i = 0; i < 50; i++) chars += "\x8f\xb0\xa1";
  const std::string name = "Q" + chars;
  ASSERT_EQ(s.run(("CREATE TABLE \"" + name + "\" (ID INT)").c_str()), 0) << s.errors();
  std::string pattern = name, types = "TABLE";
  // The table catalog call with only a name pattern and type "TABLE". The table name is the third
  // result column, cols[2].
  DDTablesParams tp{nullptr, nullptr, &pattern[0], &types[0]};
  DDTablesArgs ta{s.stmt, &tp};
  int32_t res = -1;
  ASSERT_EQ(qc_DDTables(s.qc, &ta, &res), 0);
  ASSERT_EQ(res, 0) << s.errors();
  FetchArgs fa{s.stmt, 10};
  FetchRes fr{};
  ASSERT_EQ(qc_Fetch(s.qc, &fa, &fr), 0);
  EXPECT_EQ(fr.status, STATUS_TRUNCATED);
  EXPECT_NE(s.errors().find("Data was truncated[SQLSTATE:01004]"), std::string::npos);
  ASSERT_EQ(fr.rows.rows_filled, 1);
  /* 'Q' and 42 characters (127 bytes): the 43rd would need 130. */
  EXPECT_EQ(text_at(&fr.rows.cols[2], 0), name.substr(0, 1 + 42 * 3));
  qc_free(20, &fr);
  /* A maximum length of 5 bytes cuts the name after 'Q' and one whole
   * character (the second would end at byte 7), without a status. */
  for (int32_t max : {5, 0}) {
    SetOptionArgs so{s.stmt, 0x32030003, 2, nullptr, max};
    res = -1;
    ASSERT_EQ(qc_SetOption(s.qc, &so, &res), 0);
    ASSERT_EQ(res, 0) << s.errors();
    if (max == 0) break;
    ASSERT_EQ(s.run(("SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = '" + name + "'").c_str()), 0)
        << s.errors();
    fr = FetchRes{};
    ASSERT_EQ(qc_Fetch(s.qc, &fa, &fr), 0);
    EXPECT_EQ(fr.status, 0) << s.errors();
    ASSERT_EQ(fr.rows.rows_filled, 1);
    // 4 bytes: 'Q' plus one three-byte character.
    EXPECT_EQ(text_at(&fr.rows.cols[0], 0), name.substr(0, 4));
    qc_free(20, &fr);
  }
  ASSERT_EQ(s.run(("DROP TABLE \"" + name + "\"").c_str()), 0) << s.errors();

  ASSERT_EQ(s.run("CREATE PROCEDURE QX_T(IN V VARCHAR(60), OUT W VARCHAR(60)) BEGIN ATOMIC SET W = V; END"), 0)
      << s.errors();
  /* Fixed characters (type 1) keep their slot on the wire: that many bytes,
   * the text and its terminator within them. */
  const struct {
    uint32_t slot;
    int chars; /* whole characters it holds after 'a' */
    int status;
  } outs[] = {{6, 1, STATUS_TRUNCATED}, {7, 1, STATUS_TRUNCATED}, {8, 2, 0}};
  for (const auto &o : outs) {
    SCOPED_TRACE("an output slot of " + std::to_string(o.slot) + " bytes");
    RowSet *rs = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
    rs_init(rs, 2);
    rs->cols[0].type = RST_STRING;
    rs->cols[1].type = RST_CHAR;
    rs->cols[0].elem_len = rs_type_size(RST_STRING, 40);
    rs->cols[1].elem_len = rs_type_size(RST_CHAR, o.slot);
    rs->cols_used = 2;
    rs_alloc_rows(rs, 1);
    rs->rows_filled = 1;
    // "a" and the first two three-byte characters, 7 bytes.
    std::string in = "a" + chars.substr(0, 6);
    memcpy(rs_slot(&rs->cols[0], 0), in.c_str(), in.size() + 1);
    rs->cols[0].ind[0] = 0;
    rs->cols[1].ind[0] = 0;
    ASSERT_EQ(s.prepare("{call QX_T(?, ?)}"), 0) << s.errors();
    ParamDesc descs[] = {{12, RST_STRING, 40, 0, 1}, {1, RST_CHAR, o.slot, 0, 4}};
    SetParamDescsArgs da{s.stmt, {2, descs}};
    ASSERT_EQ(qc_SetParamDescs(s.qc, &da, &res), 0);
    ASSERT_EQ(res, 0) << s.errors();
    SetParamsArgs pa{s.stmt, rs};
    ASSERT_EQ(qc_SetParams(s.qc, &pa, &res), 0);
    rs_destroy(&rs);
    ASSERT_EQ(res, 0) << s.errors();
    // The call answers STATUS_OUTPUT_PENDING. The output parameter is then read by a fetch asking
    // for no rows.
    ASSERT_EQ(s.execute(), STATUS_OUTPUT_PENDING) << s.errors();
    FetchArgs none{s.stmt, 0};
    fr = FetchRes{};
    ASSERT_EQ(qc_Fetch(s.qc, &none, &fr), 0);
    EXPECT_EQ(fr.status, o.status) << s.errors();
    ASSERT_EQ(fr.rows.rows_filled, 1);
    EXPECT_EQ(text_at(&fr.rows.cols[1], 0), "a" + chars.substr(0, 3 * static_cast<size_t>(o.chars)));
    qc_free(20, &fr);
  }
  EXPECT_TRUE(s.srv.alive());
}

// All eleven PostgreSQL columns bound from one three-row parameter set, described and fetched back
// equal, row 2 NULL throughout.
TEST(ExecWirePostgres, OwnTypesWithNullsLongAndWideValuesComeBackEqual) {
  qmrtest::DriverEnv env = qmrtest::driver_env(qmrtest::DB_POSTGRES, "wire");
  QMR_REQUIRE_DRIVER(env);
  Session s;
  ASSERT_TRUE(s.open(env));
  s.table = unique_table();
  std::string ddl = "CREATE TABLE {t} (";
  for (int c = 0; c < kPgNCols; c++) ddl += std::string(c ? ", " : "") + kPgCols[c].name + " " + kPgCols[c].type;
  ASSERT_EQ(s.run_t((ddl + ")").c_str()), 0) << s.errors();

  const std::vector<PgRow> want = pg_rows();
  const int n = static_cast<int>(want.size());
  RowSet *rs = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  rs_init(rs, kPgNCols);
  ParamDesc descs[kPgNCols];
  // Descriptors and row set columns come from the same kPgCols entry, so their client types and
  // sizes cannot disagree.
  for (int c = 0; c < kPgNCols; c++) {
    descs[c] = kPgCols[c].bind;
    rs->cols[c].type = kPgCols[c].bind.c_type;
    rs->cols[c].elem_len = rs_type_size(kPgCols[c].bind.c_type, kPgCols[c].bind.size);
  }
  rs->cols_used = kPgNCols;
  rs_alloc_rows(rs, n);
  rs->rows_filled = n;
  for (int r = 0; r < n; r++) {
    int32_t id = r + 1;
    memcpy(rs_slot(&rs->cols[0], r), &id, 4);
    rs->cols[0].ind[r] = 0;
    // Every value column starts NULL. Row index 1 keeps that, while the filled rows set all
    // indicators to 0 after writing their values.
    for (int c = 1; c < kPgNCols; c++) rs->cols[c].ind[r] = -1;
    if (r == 1) continue;
    const PgRow &w = want[r];
    memcpy(rs_slot(&rs->cols[1], r), &w.sm, 2);
    memcpy(rs_slot(&rs->cols[2], r), &w.re, 4);
    memcpy(rs_slot(&rs->cols[3], r), &w.dp, 8);
    // Copied with its terminator. The slot sized for 300 characters takes the 300-byte value.
    memcpy(rs_slot(&rs->cols[4], r), w.vc.c_str(), w.vc.size() + 1);
    put_long(&rs->cols[5], r, w.tx, true);
    // The text's buffer is terminated, the binary one is not: binary data holds zero bytes and is
    // carried by its length.
    put_long(&rs->cols[6], r, w.bn, false);
    memcpy(rs_slot(&rs->cols[7], r), &w.dt, sizeof w.dt);
    memcpy(rs_slot(&rs->cols[8], r), &w.tm, sizeof w.tm);
    memcpy(rs_slot(&rs->cols[9], r), &w.ts, sizeof w.ts);
    memcpy(rs_slot(&rs->cols[10], r), &w.bo, 1);
    for (int c = 1; c < kPgNCols; c++) rs->cols[c].ind[r] = 0;
  }
  std::string insert = "INSERT INTO {t} VALUES (?";
  for (int c = 1; c < kPgNCols; c++) insert += ", ?";
  ASSERT_EQ(s.prepare_t((insert + ")").c_str()), 0) << s.errors();
  SetParamDescsArgs da{s.stmt, {kPgNCols, descs}};
  int32_t res = -1;
  ASSERT_EQ(qc_SetParamDescs(s.qc, &da, &res), 0);
  ASSERT_EQ(res, 0) << s.errors();
  SetParamsArgs pa{s.stmt, rs};
  ASSERT_EQ(qc_SetParams(s.qc, &pa, &res), 0);
  rs_destroy(&rs);
  ASSERT_EQ(res, 0) << s.errors();
  ASSERT_EQ(s.execute(), 0) << s.errors();
  EXPECT_EQ(s.row_count(), n);

  std::string select = "SELECT ";
  for (int c = 0; c < kPgNCols; c++) select += std::string(c ? ", " : "") + kPgCols[c].name;
  ASSERT_EQ(s.prepare_t((select + " FROM {t} ORDER BY id").c_str()), 0) << s.errors();
  DescribeRes dr{};
  uint32_t h = s.stmt;
  ASSERT_EQ(qc_DescribeCols(s.qc, &h, &dr), 0);
  ASSERT_EQ(dr.status, 0) << s.errors();
  ASSERT_EQ(dr.cols.count, static_cast<uint32_t>(kPgNCols));
  for (int c = 0; c < kPgNCols; c++) {
    EXPECT_EQ(dr.cols.items[c].wire_type, kPgCols[c].wire) << kPgCols[c].name;
    EXPECT_STREQ(dr.cols.items[c].name, kPgCols[c].name);
  }
  EXPECT_EQ(dr.cols.items[4].col_size, 300u);
  qc_free(16, &dr);

  // The prepared SELECT, described above, is executed only now.
  ASSERT_EQ(s.execute(), 0) << s.errors();
  FetchArgs fa{s.stmt, 10};
  FetchRes fr{};
  ASSERT_EQ(qc_Fetch(s.qc, &fa, &fr), 0);
  ASSERT_EQ(fr.status, 0) << s.errors();
  ASSERT_EQ(fr.rows.rows_filled, n);
  const ColumnBuffer *col = fr.rows.cols;
  for (int r = 0; r < n; r++) {
    int32_t id;
    memcpy(&id, rs_slot(&col[0], r), 4);
    EXPECT_EQ(id, r + 1);
    for (int c = 1; c < kPgNCols; c++) EXPECT_EQ(col[c].ind[r], r == 1 ? -1 : 0) << r << "," << kPgCols[c].name;
    if (r == 1) continue;
    const PgRow &w = want[r];
    // Zero-initialized so the struct comparisons below see zeros in every byte not copied.
    PgRow got{};
    memcpy(&got.sm, rs_slot(&col[1], r), 2);
    memcpy(&got.re, rs_slot(&col[2], r), 4);
    memcpy(&got.dp, rs_slot(&col[3], r), 8);
    memcpy(&got.dt, rs_slot(&col[7], r), sizeof got.dt);
    memcpy(&got.tm, rs_slot(&col[8], r), sizeof got.tm);
    memcpy(&got.ts, rs_slot(&col[9], r), sizeof got.ts);
    memcpy(&got.bo, rs_slot(&col[10], r), 1);
    EXPECT_EQ(got.sm, w.sm) << r;
    EXPECT_EQ(got.re, w.re) << r;
    EXPECT_EQ(got.dp, w.dp) << r;
    EXPECT_EQ(text_at(&col[4], r), w.vc) << r;
    EXPECT_EQ(long_at(&col[5], r), w.tx) << r;
    EXPECT_EQ(long_at(&col[6], r), w.bn) << r;
    // The dates, times and timestamps are compared bytewise. A failure prints the fields.
    EXPECT_EQ(memcmp(&got.dt, &w.dt, sizeof w.dt), 0)
        << r << ": " << got.dt.year << "-" << got.dt.month << "-" << got.dt.day;
    EXPECT_EQ(memcmp(&got.tm, &w.tm, sizeof w.tm), 0)
        << r << ": " << got.tm.hour << ":" << got.tm.minute << ":" << got.tm.second;
    EXPECT_EQ(memcmp(&got.ts, &w.ts, sizeof w.ts), 0)
        << r << ": " << got.ts.year << "-" << got.ts.month << "-" << got.ts.day << " " << got.ts.hour << ":"
        << got.ts.minute << ":" << got.ts.second << "." << got.ts.fraction;
    EXPECT_EQ(got.bo, w.bo) << r;
  }
  qc_free(20, &fr);
  EXPECT_TRUE(s.srv.alive());
}

}  // namespace
