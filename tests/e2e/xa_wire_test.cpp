/* XA transactions through the wire, against the multi-threaded agent and
 * real XA resources: H2's JdbcDataSource, HSQLDB's JDBCXADataSource, Derby's
 * EmbeddedXADataSource on disk and PostgreSQL's PGXADataSource. Each branch
 * is opened, started, ended, prepared and committed or rolled back while a
 * second, plain connection watches the data; then the answers for unknown
 * identifiers, other clients' handles, second opens and recover scans;
 * cursors under values concurrency inside a branch; and a small
 * transaction manager commits one transaction across two resource
 * managers in two phases. */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "xa_wire_util.h"

using namespace e2e;
using namespace xa_e2e;

namespace {

bool start_mt(Server &srv, std::vector<std::string> args = {},
              const char *jvm_opts = "-Duser.timezone=UTC -Dfile.encoding=UTF-8 -Xmx256m") {
  setenv("ASAN_OPTIONS",
         "handle_segv=0:allow_user_segv_handler=1:detect_stack_use_after_return=0:detect_leaks=0", 1);
  setenv("TSAN_OPTIONS", "handle_segv=0:allow_user_segv_handler=1:report_bugs=0", 1);
  return qmrtest::start_agent(&srv, AGENT_MT, {"--tcp-only"}, args, jvm_opts);
}

std::string table_name(const char *base) { return std::string(base) + "_" + std::to_string(getpid()); }

/* Whether the PostgreSQL server can prepare transactions at all. */
bool pg_can_prepare(Wire &w, uint32_t conn) {
  return w.count(conn, "SELECT 1 FROM pg_settings WHERE name = 'max_prepared_transactions' AND "
                       "setting::int > 0") == 1;
}
#define PG_SKIP_WITHOUT_PREPARE(w, c)                                                    \
  if (!pg_can_prepare(w, c))                                                             \
  GTEST_SKIP() << "the PostgreSQL test server runs without prepared transactions "       \
                  "(an older server: stop it with tests/pg/pg_server.sh stop --force)"

class XaWire : public testing::TestWithParam<Rm> {};

/* Connection options read back through GetInfo. */
constexpr uint32_t kAutocommitOption = 0x22030000, kIsolationOption = 0x2203006C;
constexpr int32_t kSerializable = 8;

/* A query with one row when the session runs at SERIALIZABLE and none
 * otherwise, in each database's own terms (each checked with plain JDBC at
 * READ COMMITTED and at SERIALIZABLE). */
std::string serializable_probe(qmrtest::DbKind kind) {
  switch (kind) {
    case qmrtest::DB_H2:
      return "SELECT 1 FROM INFORMATION_SCHEMA.SESSIONS WHERE SESSION_ID = SESSION_ID() AND "
             "ISOLATION_LEVEL = 'SERIALIZABLE'";
    case qmrtest::DB_HSQLDB:
      return "SELECT 1 FROM INFORMATION_SCHEMA.SYSTEM_SESSIONINFO WHERE KEY = 'ISOLATION LEVEL' "
             "AND VALUE = '8'";
    case qmrtest::DB_DERBY: return "SELECT 1 FROM SYSIBM.SYSDUMMY1 WHERE CURRENT ISOLATION = 'RR'";
    case qmrtest::DB_POSTGRES:
      return "SELECT 1 WHERE current_setting('transaction_isolation') = 'serializable'";
  }
  return "";
}

/* A branch's work is invisible to another connection until the two-phase
 * commit; a rolled-back branch leaves nothing; one-phase commit; a read-only
 * branch; the resource manager's own error codes; the plain connection is
 * back after XA close; the client's autocommit and isolation outlive XA open
 * and close. */
TEST_P(XaWire, BranchLifecycleOnOneResourceManager) {
  const Rm &rm = GetParam();
  TempDir dir;
  RmEnv e = rm_env(rm, "xalife", dir);
  REQUIRE_RM(e, rm);
  Server srv;
  ASSERT_TRUE(start_mt(srv));
  Wire w(srv.tcp_port);
  ASSERT_TRUE(w.ok());
  uint32_t xa = 0, watch = 0;
  ASSERT_EQ(w.connect(rm, e, &watch), 0) << w.errors(w.env);
  ASSERT_EQ(w.connect(rm, e, &xa), 0) << w.errors(w.env);
  if (rm.kind == qmrtest::DB_POSTGRES) PG_SKIP_WITHOUT_PREPARE(w, watch);
  const std::string t = table_name("xa_life");
  (void)w.exec(watch, "DROP TABLE " + t);
  ASSERT_EQ(w.exec(watch, "CREATE TABLE " + t + " (id INT)"), 0) << w.errors(watch);

  /* A connection never opened for XA has no thread binding yet. */
  EXPECT_EQ(w.xa_close(xa), XAER_INVAL);
  EXPECT_EQ(w.commit(xa, make_xid(1, "g", "b")), XAER_INVAL);
  ASSERT_EQ(w.xa_open(xa), XA_OK) << w.errors(xa);
  EXPECT_EQ(w.xa_open(xa), XAER_INVAL) << "second open";

  /* Two-phase commit. */
  XID x1 = make_xid(0x1234, "gtrid-" + std::to_string(getpid()), "b1");
  ASSERT_EQ(w.start(xa, x1), XA_OK) << w.errors(xa);
  ASSERT_EQ(w.exec(xa, "INSERT INTO " + t + " VALUES (1)"), 0) << w.errors(xa);
  ASSERT_EQ(w.end(xa, x1), XA_OK) << w.errors(xa);
  ASSERT_EQ(w.prepare(xa, x1), XA_OK) << w.errors(xa);
  ASSERT_EQ(w.commit(xa, x1), XA_OK) << w.errors(xa);
  EXPECT_EQ(w.count(watch, "SELECT id FROM " + t), 1);

  /* Rollback after prepare. */
  XID x2 = make_xid(0x1234, "gtrid2-" + std::to_string(getpid()), "b1");
  ASSERT_EQ(w.start(xa, x2), XA_OK) << w.errors(xa);
  ASSERT_EQ(w.exec(xa, "INSERT INTO " + t + " VALUES (2)"), 0) << w.errors(xa);
  ASSERT_EQ(w.end(xa, x2), XA_OK);
  ASSERT_EQ(w.prepare(xa, x2), XA_OK) << w.errors(xa);
  ASSERT_EQ(w.rollback(xa, x2), XA_OK) << w.errors(xa);
  EXPECT_EQ(w.count(watch, "SELECT id FROM " + t), 1);

  /* One phase. */
  XID x3 = make_xid(0x1234, "gtrid3-" + std::to_string(getpid()), "b1");
  ASSERT_EQ(w.start(xa, x3), XA_OK);
  ASSERT_EQ(w.exec(xa, "INSERT INTO " + t + " VALUES (3)"), 0) << w.errors(xa);
  ASSERT_EQ(w.end(xa, x3), XA_OK);
  ASSERT_EQ(w.commit(xa, x3, TMONEPHASE), XA_OK) << w.errors(xa);
  EXPECT_EQ(w.count(watch, "SELECT id FROM " + t), 2);

  /* Unknown identifiers, a branch in the wrong state and bad identifiers.
   * The answers are the codes of the XAExceptions that each driver's
   * XAResource throws to a plain Java program making the same calls in the
   * same order: Derby and PostgreSQL tell an unknown branch (XAER_NOTA)
   * and a branch still active (XAER_PROTO, or their own choice); H2 and
   * HSQLDB throw XAExceptions without a code (0), which answer -3, and H2
   * rolls back whatever its one session holds, known or not. H2 commits an
   * active branch in one phase, so its last two are not asked (kNotAsked). */
  {
    constexpr int kNotAsked = INT_MIN;
    const struct {
      qmrtest::DbKind kind;
      int commit_unknown, rollback_unknown, commit_active, commit_active_one_phase, prepare_active,
          rollback_finished, forget_unknown;
    } kAnswers[] = {
        {qmrtest::DB_H2, XAER_RMERR, XA_OK, XAER_RMERR, kNotAsked, kNotAsked, XA_OK, XA_OK},
        {qmrtest::DB_DERBY, XAER_NOTA, XAER_NOTA, XAER_PROTO, XAER_PROTO, XAER_PROTO, XAER_NOTA,
         XAER_NOTA},
        {qmrtest::DB_POSTGRES, XAER_NOTA, XAER_NOTA, XAER_RMERR, XAER_PROTO, XAER_INVAL, XAER_NOTA,
         XAER_NOTA},
        {qmrtest::DB_HSQLDB, XAER_RMERR, XAER_RMERR, XAER_RMERR, XAER_RMERR, XAER_RMERR, XAER_RMERR,
         XAER_RMERR},
    };
    const auto *want = std::find_if(std::begin(kAnswers), std::end(kAnswers),
                                    [&](const auto &a) { return a.kind == rm.kind; });
    ASSERT_NE(want, std::end(kAnswers));
    XID unknown = make_xid(0x1234, "never-started", "b9");
    EXPECT_EQ(w.commit(xa, unknown), want->commit_unknown);
    EXPECT_NE(w.errors(xa), "") << "the resource manager's text is pending";
    EXPECT_EQ(w.rollback(xa, unknown), want->rollback_unknown) << w.errors(xa);
    XID active = make_xid(0x1234, "active-" + std::to_string(getpid()), "b1");
    ASSERT_EQ(w.start(xa, active), XA_OK) << w.errors(xa);
    ASSERT_EQ(w.exec(xa, "INSERT INTO " + t + " VALUES (9)"), 0) << w.errors(xa);
    EXPECT_EQ(w.commit(xa, active), want->commit_active) << w.errors(xa);
    if (want->commit_active_one_phase != kNotAsked) {
      EXPECT_EQ(w.commit(xa, active, TMONEPHASE), want->commit_active_one_phase) << w.errors(xa);
    }
    if (want->prepare_active != kNotAsked) {
      EXPECT_EQ(w.prepare(xa, active), want->prepare_active) << w.errors(xa);
    }
    EXPECT_EQ(w.end(xa, active), XA_OK) << w.errors(xa);
    EXPECT_EQ(w.rollback(xa, active), XA_OK) << w.errors(xa);
    EXPECT_EQ(w.rollback(xa, active), want->rollback_finished) << w.errors(xa);
    EXPECT_EQ(w.forget(xa, make_xid(7, "nosuch", "b")), want->forget_unknown) << w.errors(xa);
    EXPECT_EQ(w.count(watch, "SELECT id FROM " + t), 2) << "the active branch's row is gone";
  }
  /* Lengths outside 0 to 64 (the wire carries 32 bits of each). */
  const struct {
    int32_t gtrid, bqual;
  } bad_lengths[] = {{65, 1}, {1, 65}, {-1, 1}, {1, -1}, {INT32_MAX, 0}, {0, INT32_MIN}};
  for (const auto &b : bad_lengths) {
    XID bad = make_xid(1, std::string(64, 'g'), std::string(64, 'b'));
    bad.gtrid_length = b.gtrid;
    bad.bqual_length = b.bqual;
    EXPECT_EQ(w.start(xa, bad), XAER_RMERR) << "lengths " << b.gtrid << ", " << b.bqual;
  }
  EXPECT_EQ(w.start(xa, x1, -1), XAER_INVAL) << "negative flags";
  EXPECT_EQ(w.complete(xa), XAER_INVAL);

  /* A clean resource manager: the scan finishes with no entries. The
   * PostgreSQL server is shared with tests that run at the same time, whose
   * prepared branches its scan would list. */
  if (rm.kind != qmrtest::DB_POSTGRES) {
    std::vector<XID> got{make_xid(9, "stale", "x")};
    EXPECT_EQ(w.recover(xa, 10, TMSTARTRSCAN | TMENDRSCAN, &got), 0);
    EXPECT_TRUE(got.empty());
  }

  /* Back to the plain connection: autocommit again. */
  ASSERT_EQ(w.xa_close(xa), XA_OK) << w.errors(xa);
  EXPECT_EQ(w.start(xa, x1), XAER_INVAL) << "no XA after close";
  ASSERT_EQ(w.exec(xa, "INSERT INTO " + t + " VALUES (4)"), 0) << w.errors(xa);
  EXPECT_EQ(w.count(watch, "SELECT id FROM " + t), 3);
  EXPECT_EQ(w.xa_close(xa), XA_OK);
  ASSERT_EQ(w.xa_open(xa), XA_OK) << "opens again after close: " << w.errors(xa);
  EXPECT_EQ(w.xa_close(xa), XA_OK);

  /* Autocommit off and SERIALIZABLE, set before XA open, read back the same
   * on the XA connection, whose branch runs at SERIALIZABLE, after the
   * branch, and on the plain connection after XA close; there the client's
   * Rollback takes an update back. */
  {
    uint32_t s = 0;
    ASSERT_EQ(w.connect(rm, e, &s), 0) << w.errors(w.env);
    ASSERT_EQ(w.set_int(s, kAutocommitOption, 0), 0) << w.errors(s);
    ASSERT_EQ(w.set_int(s, kIsolationOption, kSerializable), 0) << w.errors(s);
    auto read_back = [&](const char *when) {
      int32_t autocommit = -1, isolation = -1;
      EXPECT_EQ(w.info_int(s, kAutocommitOption, &autocommit), 0) << when << ": " << w.errors(s);
      EXPECT_EQ(w.info_int(s, kIsolationOption, &isolation), 0) << when << ": " << w.errors(s);
      EXPECT_EQ(autocommit, 0) << when;
      EXPECT_EQ(isolation, kSerializable) << when;
    };
    const std::string probe = serializable_probe(rm.kind);
    read_back("before XA open");
    ASSERT_EQ(w.xa_open(s), XA_OK) << w.errors(s);
    read_back("after XA open");
    XID x = make_xid(0x1234, "settings-" + std::to_string(getpid()), "b1");
    ASSERT_EQ(w.start(s, x), XA_OK) << w.errors(s);
    EXPECT_EQ(w.count(s, probe), 1) << "the branch runs at SERIALIZABLE: " << w.errors(s);
    ASSERT_EQ(w.end(s, x), XA_OK) << w.errors(s);
    ASSERT_EQ(w.commit(s, x, TMONEPHASE), XA_OK) << w.errors(s);
    read_back("after a branch");
    ASSERT_EQ(w.xa_close(s), XA_OK) << w.errors(s);
    read_back("after XA close");
    EXPECT_EQ(w.count(s, probe), 1) << w.errors(s);
    ASSERT_EQ(w.exec(s, "UPDATE " + t + " SET id = 100 WHERE id = 1"), 0) << w.errors(s);
    EXPECT_EQ(w.handle_call(23, s), 0) << "rollback: " << w.errors(s);
    EXPECT_EQ(w.count(watch, "SELECT id FROM " + t + " WHERE id = 1"), 1) << "the update is rolled back";
    EXPECT_EQ(w.disconnect(s), 0);
  }

  EXPECT_EQ(w.exec(watch, "DROP TABLE " + t), 0);
  EXPECT_EQ(w.disconnect(xa), 0);
  EXPECT_EQ(w.disconnect(watch), 0);
  EXPECT_TRUE(srv.alive());
}

/* Cursor calls through the wire: a statement with a cursor type under
 * values concurrency, its first rowset, and positioned updates of its
 * second column. */
constexpr uint32_t kCursorType = 0x32030006, kConcurrency = 0x32030007, kRowsetSize = 0x32030009;
constexpr int32_t kKeyset = 1, kStatic = 3, kValues = 4;

uint32_t values_cursor(Wire &w, uint32_t conn, int32_t type, const std::string &sql) {
  HandleRes hr{};
  if (qc_AllocStmt(w.qc, &conn, &hr) != 0 || hr.status != 0) return 0;
  const uint32_t h = hr.handle;
  PrepareExecuteArgs pe{h, const_cast<char *>(sql.c_str()), nullptr, {0, nullptr}};
  int32_t res = -1;
  if (w.set_int(h, kCursorType, type) != 0 || w.set_int(h, kConcurrency, kValues) != 0 ||
      w.set_int(h, kRowsetSize, 2) != 0 || qc_PrepareExecute(w.qc, &pe, &res) != 0 || res != 0) {
    ADD_FAILURE() << "cursor " << type << ": " << res << " " << w.errors(h);
    w.handle_call(9, h);
    return 0;
  }
  return h;
}

/* The first rowset's answer and row count. */
std::pair<int, int32_t> first_rowset(Wire &w, uint32_t h) {
  ExtendedFetchArgs a{h, 1, 2};
  ScrollFetchRes r{};
  if (qc_ExtendedFetch(w.qc, &a, &r) != 0) return {-100, 0};
  const std::pair<int, int32_t> out{r.status, r.rows ? r.rows->rows.rows_filled : 0};
  qc_free(42, &r);
  return out;
}

/* A positioned update of column 2 of row (1-based) to v: the answer and
 * the row statuses. */
std::pair<int, std::vector<uint16_t>> update_column2(Wire &w, uint32_t h, int32_t row, int32_t v) {
  RowSet *values = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  rs_init(values, 1);
  values->cols[0].type = RST_LONG;
  values->cols[0].elem_len = 4;
  values->cols_used = 1;
  rs_alloc_rows(values, 1);
  memcpy(rs_slot(&values->cols[0], 0), &v, 4);
  values->cols[0].ind[0] = 0;
  values->rows_filled = 1;
  uint16_t col = 2;
  SetPosArgs a{h, row, 2, 0, values, {1, &col}};
  SetPosRes r{};
  const int sent = qc_SetPos(w.qc, &a, &r);
  rs_destroy(&values);
  if (sent != 0) return {-100, {}};
  std::pair<int, std::vector<uint16_t>> out{r.status, {r.statuses.items, r.statuses.items + r.statuses.count}};
  qc_free(27, &r);
  return out;
}

/* Values concurrency inside a branch, over a table with columns compared
 * as their text (H2: a time stamp with a time zone and an enumeration;
 * HSQLDB: that time stamp and a time with fractions of a second;
 * PostgreSQL: a time with fractions) and, on PostgreSQL, columns whose
 * driver types the database does not compare them with (an enumeration
 * read as VARCHAR, money read as DOUBLE). Derby has no column compared as
 * its text: its table has a time, which it compares as itself. In each
 * case a keyset-driven or static cursor reads the two rows inside the
 * branch, another connection commits a change to one column of row 2, the
 * positioned update of row 1 answers 0 and that of row 2 answers 91; the
 * branch then prepares and commits or rolls back as the case asks, and
 * the table holds row 1's update only when committed, and the other
 * writer's change. */
TEST_P(XaWire, ValuesConcurrencyInsideABranch) {
  const Rm &rm = GetParam();
  TempDir dir;
  RmEnv e = rm_env(rm, "xavalues", dir);
  REQUIRE_RM(e, rm);
  struct Change {
    int32_t type;
    const char *column; /* "column = value", as the other writer sets it */
    bool commit;
  };
  struct Shape {
    qmrtest::DbKind kind;
    std::vector<std::string> setup, teardown;
    std::string columns, values;
    std::vector<Change> changes;
  };
  const std::string mood = table_name("xa_mood");
  const Shape shapes[] = {
      {qmrtest::DB_H2, {}, {},
       "x TIMESTAMP WITH TIME ZONE, e ENUM('sad', 'happy')", "TIMESTAMP WITH TIME ZONE '2020-01-01 10:11:12+02:00', 'happy'",
       {{kKeyset, "x = TIMESTAMP WITH TIME ZONE '2020-01-01 10:11:12+03:00'", true}, {kStatic, "e = 'sad'", false}}},
      {qmrtest::DB_HSQLDB, {}, {},
       "x TIMESTAMP WITH TIME ZONE, y TIME(3)", "TIMESTAMP '2020-01-01 10:11:12+02:00', TIME '10:11:12.5'",
       {{kKeyset, "x = TIMESTAMP '2020-01-01 10:11:12+03:00'", true}, {kStatic, "y = TIME '10:11:12.6'", false}}},
      {qmrtest::DB_DERBY, {}, {}, "x TIME", "TIME('10:11:12')",
       {{kKeyset, "x = TIME('10:11:13')", true}, {kStatic, "x = TIME('10:11:14')", false}}},
      {qmrtest::DB_POSTGRES, {"CREATE TYPE " + mood + " AS ENUM ('sad', 'happy')"}, {"DROP TYPE " + mood},
       "x time(3), e " + mood + ", m money", "'10:11:12.5', 'happy', '1.50'",
       {{kKeyset, "e = 'sad'", true}, {kStatic, "m = '2.25'", true}, {kKeyset, "x = '10:11:12.6'", false},
        {kStatic, "e = 'sad'", false}}},
  };
  const Shape *shape = std::find_if(std::begin(shapes), std::end(shapes), [&](const Shape &s) { return s.kind == rm.kind; });
  ASSERT_NE(shape, std::end(shapes));
  Server srv;
  ASSERT_TRUE(start_mt(srv));
  Wire w(srv.tcp_port);
  ASSERT_TRUE(w.ok());
  uint32_t xa = 0, watch = 0;
  ASSERT_EQ(w.connect(rm, e, &watch), 0) << w.errors(w.env);
  ASSERT_EQ(w.connect(rm, e, &xa), 0) << w.errors(w.env);
  if (rm.kind == qmrtest::DB_POSTGRES) PG_SKIP_WITHOUT_PREPARE(w, watch);
  const std::string t = table_name("xa_values");
  (void)w.exec(watch, "DROP TABLE " + t);
  for (const std::string &sql : shape->teardown) (void)w.exec(watch, sql);
  for (const std::string &sql : shape->setup) ASSERT_EQ(w.exec(watch, sql), 0) << sql << ": " << w.errors(watch);
  ASSERT_EQ(w.exec(watch, "CREATE TABLE " + t + " (id INT PRIMARY KEY, n INT, " + shape->columns + ")"), 0)
      << w.errors(watch);
  ASSERT_EQ(w.xa_open(xa), XA_OK) << w.errors(xa);
  int k = 0;
  for (const Change &c : shape->changes) {
    SCOPED_TRACE(std::string(c.type == kKeyset ? "keyset, " : "static, ") + c.column + (c.commit ? ", commit" : ", rollback"));
    ASSERT_EQ(w.exec(watch, "DELETE FROM " + t), 0) << w.errors(watch);
    ASSERT_EQ(w.exec(watch, "INSERT INTO " + t + " VALUES (1, 1, " + shape->values + "), (2, 2, " + shape->values + ")"), 0)
        << w.errors(watch);
    const XID x = make_xid(0x5151, "values-" + std::to_string(getpid()) + "-" + std::to_string(++k), "b1");
    ASSERT_EQ(w.start(xa, x), XA_OK) << w.errors(xa);
    const uint32_t h = values_cursor(w, xa, c.type, "SELECT id, n FROM " + t + " ORDER BY id");
    ASSERT_NE(h, 0u);
    EXPECT_EQ(first_rowset(w, h), (std::pair<int, int32_t>{0, 2})) << w.errors(h);
    ASSERT_EQ(w.exec(watch, "UPDATE " + t + " SET " + c.column + " WHERE id = 2"), 0) << w.errors(watch);
    EXPECT_EQ(update_column2(w, h, 1, 101), (std::pair<int, std::vector<uint16_t>>{0, {2}})) << w.errors(h);
    EXPECT_EQ(update_column2(w, h, 2, 102), (std::pair<int, std::vector<uint16_t>>{91, {5}})) << w.errors(h);
    EXPECT_EQ(w.handle_call(9, h), 0);
    EXPECT_EQ(w.end(xa, x), XA_OK) << w.errors(xa);
    EXPECT_EQ(w.prepare(xa, x), XA_OK) << w.errors(xa);
    EXPECT_EQ(c.commit ? w.commit(xa, x) : w.rollback(xa, x), XA_OK) << w.errors(xa);
    EXPECT_EQ(w.count(watch, "SELECT id FROM " + t), 2);
    EXPECT_EQ(w.count(watch, "SELECT id FROM " + t + " WHERE id = 1 AND n = " + (c.commit ? "101" : "1")), 1);
    EXPECT_EQ(w.count(watch, "SELECT id FROM " + t + " WHERE id = 2 AND n = 2 AND " + c.column), 1);
  }
  EXPECT_EQ(w.xa_close(xa), XA_OK) << w.errors(xa);
  EXPECT_EQ(w.exec(watch, "DROP TABLE " + t), 0);
  for (const std::string &sql : shape->teardown) EXPECT_EQ(w.exec(watch, sql), 0) << sql;
  EXPECT_EQ(w.disconnect(xa), 0);
  EXPECT_EQ(w.disconnect(watch), 0);
  EXPECT_TRUE(srv.alive());
}

INSTANTIATE_TEST_SUITE_P(Rms, XaWire, testing::ValuesIn(kRms),
                         [](const testing::TestParamInfo<Rm> &i) { return std::string(i.param.name); });

/* Derby on disk: a read-only branch votes 3; recover pages through three
 * prepared branches; forget of an unknown branch is the resource manager's
 * error; the prepared branches survive the agent's end and are finished
 * from a new agent. */
TEST(XaWireDerby, ReadOnlyVoteRecoverScansAndBranchesThatOutliveTheAgent) {
  const Rm &rm = kRms[DERBY];
  TempDir dir;
  RmEnv e = rm_env(rm, "xarec", dir);
  REQUIRE_RM(e, rm);
  const std::string t = "xa_rec";
  std::vector<XID> prepared;
  {
    Server srv;
    ASSERT_TRUE(start_mt(srv));
    Wire w(srv.tcp_port);
    uint32_t xa = 0;
    ASSERT_EQ(w.connect(rm, e, &xa), 0) << w.errors(w.env);
    ASSERT_EQ(w.exec(xa, "CREATE TABLE " + t + " (id INT)"), 0) << w.errors(xa);
    ASSERT_EQ(w.xa_open(xa), XA_OK) << w.errors(xa);
    XID ro = make_xid(7, "readonly", "b");
    ASSERT_EQ(w.start(xa, ro), XA_OK);
    EXPECT_EQ(w.count(xa, "SELECT id FROM " + t), 0);
    ASSERT_EQ(w.end(xa, ro), XA_OK);
    EXPECT_EQ(w.prepare(xa, ro), XA_RDONLY);
    for (int i = 0; i < 3; i++) {
      XID x = make_xid(7, "rec" + std::to_string(i), "b");
      ASSERT_EQ(w.start(xa, x), XA_OK);
      ASSERT_EQ(w.exec(xa, "INSERT INTO " + t + " VALUES (" + std::to_string(i) + ")"), 0);
      ASSERT_EQ(w.end(xa, x), XA_OK);
      ASSERT_EQ(w.prepare(xa, x), XA_OK) << w.errors(xa);
      prepared.push_back(x);
    }
    std::vector<XID> a, b, c;
    EXPECT_EQ(w.recover(xa, 2, TMSTARTRSCAN, &a), 2);
    EXPECT_EQ(w.recover(xa, 2, TMNOFLAGS, &b), 1);
    EXPECT_EQ(w.recover(xa, 2, TMENDRSCAN, &c), 0);
    EXPECT_EQ(w.recover(xa, 2, TMNOFLAGS, nullptr), XAER_INVAL) << "no scan started";
    std::vector<std::string> seen, want;
    for (const XID &x : a) seen.push_back(xid_text(x));
    for (const XID &x : b) seen.push_back(xid_text(x));
    for (const XID &x : prepared) want.push_back(xid_text(x));
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, want);
    EXPECT_EQ(w.forget(xa, make_xid(7, "nosuch", "b")), XAER_NOTA);
  }  // the agent is killed (SIGKILL) here with its branches prepared
  Server srv;
  ASSERT_TRUE(start_mt(srv));
  Wire w(srv.tcp_port);
  uint32_t xa = 0, watch = 0;
  ASSERT_EQ(w.connect(rm, e, &xa), 0) << w.errors(w.env);
  ASSERT_EQ(w.xa_open(xa), XA_OK) << w.errors(xa);
  std::vector<XID> found;
  ASSERT_EQ(w.recover(xa, 10, TMSTARTRSCAN | TMENDRSCAN, &found), 3) << w.errors(xa);
  EXPECT_EQ(w.commit(xa, prepared[0]), XA_OK) << w.errors(xa);
  EXPECT_EQ(w.commit(xa, prepared[1]), XA_OK) << w.errors(xa);
  EXPECT_EQ(w.rollback(xa, prepared[2]), XA_OK) << w.errors(xa);
  EXPECT_EQ(w.recover(xa, 10, TMSTARTRSCAN | TMENDRSCAN, &found), 0);
  ASSERT_EQ(w.connect(rm, e, &watch), 0);
  EXPECT_EQ(w.count(watch, "SELECT id FROM " + t), 2);
}

/* PostgreSQL: a branch prepared by an agent that is killed stays in
 * pg_prepared_xacts; a new agent's recover lists it and its commit ends it. */
TEST(XaWirePostgreSQL, PreparedBranchOutlivesAKilledAgent) {
  const Rm &rm = kRms[PG];
  TempDir dir;
  RmEnv e = rm_env(rm, "", dir);
  REQUIRE_RM(e, rm);
  const std::string t = table_name("xa_crash");
  const std::string g = "crash-" + std::to_string(getpid());
  XID x = make_xid(0x52, g, "pg");
  {
    Server srv;
    ASSERT_TRUE(start_mt(srv));
    Wire w(srv.tcp_port);
    uint32_t c = 0;
    ASSERT_EQ(w.connect(rm, e, &c), 0) << w.errors(w.env);
    PG_SKIP_WITHOUT_PREPARE(w, c);
    (void)w.exec(c, "DROP TABLE " + t);
    ASSERT_EQ(w.exec(c, "CREATE TABLE " + t + " (id INT)"), 0) << w.errors(c);
    ASSERT_EQ(w.xa_open(c, 1), XA_OK) << w.errors(c);
    ASSERT_EQ(w.start(c, x), XA_OK) << w.errors(c);
    ASSERT_EQ(w.exec(c, "INSERT INTO " + t + " VALUES (1)"), 0) << w.errors(c);
    ASSERT_EQ(w.end(c, x), XA_OK);
    ASSERT_EQ(w.prepare(c, x), XA_OK) << w.errors(c);
  }  // SIGKILL
  Server srv;
  ASSERT_TRUE(start_mt(srv));
  Wire w(srv.tcp_port);
  uint32_t c = 0, watch = 0;
  ASSERT_EQ(w.connect(rm, e, &c), 0);
  ASSERT_EQ(w.connect(rm, e, &watch), 0);
  const std::string in_pg = "SELECT gid FROM pg_prepared_xacts WHERE gid = '" + pg_gid(x) + "'";
  EXPECT_EQ(w.count(watch, in_pg), 1);
  ASSERT_EQ(w.xa_open(c), XA_OK) << w.errors(c);
  std::vector<XID> found;
  int n = w.recover(c, 10, TMSTARTRSCAN | TMENDRSCAN, &found);
  ASSERT_GE(n, 1) << w.errors(c);
  bool listed = false;
  for (const XID &f : found) listed = listed || xid_text(f) == xid_text(x);
  EXPECT_TRUE(listed);
  EXPECT_EQ(w.commit(c, x), XA_OK) << w.errors(c);
  EXPECT_EQ(w.count(watch, in_pg), 0);
  EXPECT_EQ(w.count(watch, "SELECT id FROM " + t), 1);
  EXPECT_EQ(w.exec(watch, "DROP TABLE " + t), 0);
}

/* Another client's connection handle reaches nothing. */
TEST(XaWireClients, AnotherClientsHandlesAnswerInval) {
  const Rm &rm = kRms[H2];
  TempDir dir;
  RmEnv e = rm_env(rm, "xaother", dir);
  REQUIRE_RM(e, rm);
  Server srv;
  ASSERT_TRUE(start_mt(srv));
  Wire a(srv.tcp_port), b(srv.tcp_port);
  uint32_t xa = 0;
  ASSERT_EQ(a.connect(rm, e, &xa), 0);
  ASSERT_EQ(a.xa_open(xa), XA_OK) << a.errors(xa);
  XID x = make_xid(1, "other", "b");
  ASSERT_EQ(a.start(xa, x), XA_OK);
  EXPECT_EQ(b.xa_open(xa), XAER_INVAL);
  EXPECT_EQ(b.start(xa, make_xid(1, "intruder", "b")), XAER_INVAL);
  EXPECT_EQ(b.end(xa, x), XAER_INVAL);
  EXPECT_EQ(b.prepare(xa, x), XAER_INVAL);
  EXPECT_EQ(b.commit(xa, x, TMONEPHASE), XAER_INVAL);
  EXPECT_EQ(b.rollback(xa, x), XAER_INVAL);
  EXPECT_EQ(b.recover(xa, 1, TMSTARTRSCAN, nullptr), XAER_INVAL);
  EXPECT_EQ(b.forget(xa, x), XAER_INVAL);
  EXPECT_EQ(b.complete(xa), XAER_INVAL);
  EXPECT_EQ(b.xa_close(xa), XAER_INVAL);
  /* The owner's branch is untouched. */
  EXPECT_EQ(a.end(xa, x), XA_OK);
  EXPECT_EQ(a.commit(xa, x, TMONEPHASE), XA_OK) << a.errors(xa);
  EXPECT_EQ(a.xa_close(xa), XA_OK);
}

/* XA open refuses a connection whose driver string names no XA class, or a
 * class that is not an XADataSource, and fails when the XA data source
 * cannot make its connection (here: Derby's, given an H2 database's
 * settings); the plain connection still works. */
TEST(XaWireClients, OpenRefusalsLeaveTheConnectionUsable) {
  TempDir dir;
  const Rm plain{"H2plain", qmrtest::DB_H2, "org.h2.jdbcx.JdbcDataSource"};
  const Rm wrong{"H2wrong", qmrtest::DB_H2, "org.h2.jdbcx.JdbcDataSource;java.lang.String"};
  const Rm elsewhere{"H2withDerbyXa", qmrtest::DB_H2,
                     "org.h2.jdbcx.JdbcDataSource;org.apache.derby.jdbc.EmbeddedXADataSource"};
  Server srv;
  ASSERT_TRUE(start_mt(srv));
  Wire w(srv.tcp_port);
  for (const Rm *rm : {&plain, &wrong, &elsewhere}) {
    RmEnv e = rm_env(*rm, "xarefuse", dir);
    REQUIRE_RM(e, *rm);
    uint32_t c = 0;
    ASSERT_EQ(w.connect(*rm, e, &c), 0) << rm->name;
    EXPECT_EQ(w.xa_open(c), XAER_INVAL) << rm->name;
    EXPECT_EQ(w.count(c, "VALUES (1)"), 1) << rm->name << ": the plain connection stays";
    EXPECT_EQ(w.disconnect(c), 0);
  }
}

/* A transaction manager on the test client: one global transaction with a
 * branch on Derby and one on PostgreSQL, both prepared, then both committed;
 * fresh connections see both rows. */
TEST(XaWireTwoPhase, CommitAcrossDerbyAndPostgreSQL) {
  TempDir dir;
  const Rm &derby = kRms[DERBY], &pg = kRms[PG];
  RmEnv ed = rm_env(derby, "xa2pc", dir), ep = rm_env(pg, "", dir);
  REQUIRE_RM(ed, derby);
  REQUIRE_RM(ep, pg);
  Server srv;
  ASSERT_TRUE(start_mt(srv));
  Wire w(srv.tcp_port);
  uint32_t cd = 0, cp = 0;
  ASSERT_EQ(w.connect(derby, ed, &cd), 0) << w.errors(w.env);
  ASSERT_EQ(w.connect(pg, ep, &cp), 0) << w.errors(w.env);
  PG_SKIP_WITHOUT_PREPARE(w, cp);
  const std::string t = table_name("xa_two");
  (void)w.exec(cp, "DROP TABLE " + t);
  ASSERT_EQ(w.exec(cd, "CREATE TABLE " + t + " (id INT)"), 0) << w.errors(cd);
  ASSERT_EQ(w.exec(cp, "CREATE TABLE " + t + " (id INT)"), 0) << w.errors(cp);
  ASSERT_EQ(w.xa_open(cd), XA_OK) << w.errors(cd);
  ASSERT_EQ(w.xa_open(cp), XA_OK) << w.errors(cp);
  const std::string g = "global-" + std::to_string(getpid());
  XID bd = make_xid(0x51, g, "derby"), bp = make_xid(0x51, g, "pg");
  ASSERT_EQ(w.start(cd, bd), XA_OK) << w.errors(cd);
  ASSERT_EQ(w.start(cp, bp), XA_OK) << w.errors(cp);
  ASSERT_EQ(w.exec(cd, "INSERT INTO " + t + " VALUES (1)"), 0) << w.errors(cd);
  ASSERT_EQ(w.exec(cp, "INSERT INTO " + t + " VALUES (2)"), 0) << w.errors(cp);
  ASSERT_EQ(w.end(cd, bd), XA_OK);
  ASSERT_EQ(w.end(cp, bp), XA_OK);
  ASSERT_EQ(w.prepare(cd, bd), XA_OK) << w.errors(cd);
  ASSERT_EQ(w.prepare(cp, bp), XA_OK) << w.errors(cp);
  uint32_t pg_watch = 0;
  ASSERT_EQ(w.connect(pg, ep, &pg_watch), 0);
  const std::string in_pg = "SELECT gid FROM pg_prepared_xacts WHERE gid = '" + pg_gid(bp) + "'";
  EXPECT_EQ(w.count(pg_watch, in_pg), 1) << "the branch is prepared";
  EXPECT_EQ(w.count(pg_watch, "SELECT id FROM " + t), 0);
  ASSERT_EQ(w.commit(cd, bd), XA_OK) << w.errors(cd);
  ASSERT_EQ(w.commit(cp, bp), XA_OK) << w.errors(cp);
  EXPECT_EQ(w.count(pg_watch, in_pg), 0);
  ASSERT_EQ(w.xa_close(cd), XA_OK);
  ASSERT_EQ(w.xa_close(cp), XA_OK);
  ASSERT_EQ(w.disconnect(cd), 0);
  uint32_t fd = 0, fp = 0;
  ASSERT_EQ(w.connect(derby, ed, &fd), 0);
  ASSERT_EQ(w.connect(pg, ep, &fp), 0);
  EXPECT_EQ(w.count(fd, "SELECT id FROM " + t + " WHERE id = 1"), 1);
  EXPECT_EQ(w.count(fp, "SELECT id FROM " + t + " WHERE id = 2"), 1);
  EXPECT_EQ(w.exec(fp, "DROP TABLE " + t), 0);
}

/* With a worker, the XA calls and, while XA is open, the statement calls of
 * the connection run on one worker thread; before XA open and after XA close
 * they run on the connection's own thread. Without a worker everything runs
 * on the connection's thread. (The agent's debug log names the thread of
 * every wrapped call.) */
TEST(XaWorker, XaAndStatementCallsRunOnTheWorkerWhileXaIsOpen) {
  const Rm &rm = kRms[H2];
  TempDir dir;
  RmEnv e = rm_env(rm, "xaworker", dir);
  REQUIRE_RM(e, rm);
  /* The wrapped calls in order; "xa" marks those between XA open and close
   * (those that a worker runs). */
  struct Step {
    const char *slot;
    bool xa;
  };
  const Step want[] = {
      {"DRV_AllocStmt", false}, {"DRV_PrepareExecute", false}, {"DRV_FreeStmt", false},
      {"DRV_XaOpen", true},     {"DRV_XaStart", true},         {"DRV_AllocStmt", true},
      {"DRV_PrepareExecute", true}, {"DRV_FreeStmt", true},   {"DRV_XaEnd", true},
      {"DRV_XaCommit", true},   {"DRV_XaClose", true},         {"DRV_AllocStmt", false},
      {"DRV_PrepareExecute", false}, {"DRV_FreeStmt", false},
  };
  for (int use_worker : {1, 0}) {
    SCOPED_TRACE(use_worker ? "with a worker" : "without a worker");
    Server srv;
    ASSERT_TRUE(start_mt(srv, {"+debug"}));
    Wire w(srv.tcp_port);
    uint32_t c = 0;
    ASSERT_EQ(w.connect(rm, e, &c), 0);
    const std::string t = "xa_route" + std::to_string(use_worker);
    ASSERT_EQ(w.exec(c, "CREATE TABLE " + t + " (id INT)"), 0);
    ASSERT_EQ(w.xa_open(c, use_worker), XA_OK) << w.errors(c);
    XID x = make_xid(3, "route", "b");
    ASSERT_EQ(w.start(c, x), XA_OK);
    ASSERT_EQ(w.exec(c, "INSERT INTO " + t + " VALUES (1)"), 0);
    ASSERT_EQ(w.end(c, x), XA_OK);
    ASSERT_EQ(w.commit(c, x, TMONEPHASE), XA_OK) << w.errors(c);
    ASSERT_EQ(w.xa_close(c), XA_OK);
    ASSERT_EQ(w.exec(c, "INSERT INTO " + t + " VALUES (2)"), 0);
    EXPECT_EQ(w.disconnect(c), 0);

    std::string log;
    for (int i = 0; i < 50; i++) {  /* the last lines may still be on their way */
      log = srv.stderr_text();
      if (log.find("DRV_Disconnect") != std::string::npos || i == 49) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::regex line_re("mt: (DRV_\\w+) on (worker|connection) thread (\\d+)");
    std::vector<std::string> slots;
    std::vector<bool> on_worker;
    std::vector<long> tids;
    for (std::sregex_iterator it(log.begin(), log.end(), line_re), end; it != end; ++it) {
      slots.push_back((*it)[1]);
      on_worker.push_back((*it)[2] == "worker");
      tids.push_back(atol((*it)[3].str().c_str()));
    }
    ASSERT_EQ(slots.size(), sizeof want / sizeof want[0]) << log;
    long conn_tid = -1, worker_tid = -1;
    for (size_t i = 0; i < slots.size(); i++) {
      const bool worker = use_worker && want[i].xa;
      EXPECT_EQ(slots[i], want[i].slot) << i;
      EXPECT_EQ(on_worker[i], worker) << i << " " << slots[i];
      long &tid = worker ? worker_tid : conn_tid;
      if (tid < 0) tid = tids[i];
      EXPECT_EQ(tids[i], tid) << i << " " << slots[i] << ": one thread of each kind";
    }
    EXPECT_NE(conn_tid, worker_tid);
    EXPECT_EQ(worker_tid < 0, use_worker == 0) << "a worker thread ran calls";
  }
}

/* 100 XA open/close cycles with a worker each: every cycle's open stops the
 * previous worker and starts a new one, and neither the process nor the
 * Java VM keeps a thread per cycle. */
TEST(XaWorker, OpenCloseCyclesLeaveThreadCountsUnchanged) {
  const Rm &rm = kRms[H2];
  TempDir dir;
  RmEnv e = rm_env(rm, "xacycles", dir);
  REQUIRE_RM(e, rm);
  Server srv;
  /* The VM's own helper threads stay at a fixed number. */
  ASSERT_TRUE(start_mt(srv, {},
                       "-Duser.timezone=UTC -Dfile.encoding=UTF-8 -Xmx256m "
                       "-XX:-UseDynamicNumberOfCompilerThreads -XX:-UseDynamicNumberOfGCThreads"));
  Wire w(srv.tcp_port);
  uint32_t c = 0, watch = 0;
  ASSERT_EQ(w.connect(rm, e, &watch), 0);
  ASSERT_EQ(w.connect(rm, e, &c), 0);
  ASSERT_EQ(w.exec(watch, "CREATE ALIAS ACTIVE_THREADS FOR 'java.lang.Thread.activeCount'"), 0)
      << w.errors(watch);
  ASSERT_EQ(w.exec(watch, "CREATE TABLE snap (n INT)"), 0);
  /* One cycle first, so that what lives for the process already exists. */
  ASSERT_EQ(w.xa_open(c, 1), XA_OK) << w.errors(c);
  ASSERT_EQ(w.xa_close(c), XA_OK);
  ASSERT_EQ(w.exec(watch, "INSERT INTO snap VALUES (ACTIVE_THREADS())"), 0) << w.errors(watch);
  int before = agent_threads(srv.pid);
  ASSERT_GT(before, 0);
  for (int i = 0; i < 100; i++) {
    ASSERT_EQ(w.xa_open(c, 1), XA_OK) << i << w.errors(c);
    XID x = make_xid(5, "cycle" + std::to_string(i), "b");
    ASSERT_EQ(w.start(c, x), XA_OK) << i;
    ASSERT_EQ(w.end(c, x), XA_OK) << i;
    ASSERT_EQ(w.commit(c, x, TMONEPHASE), XA_OK) << i;
    ASSERT_EQ(w.xa_close(c), XA_OK) << i;
  }
  EXPECT_EQ(agent_threads(srv.pid), before);
  EXPECT_EQ(w.count(watch, "SELECT n FROM snap WHERE n = ACTIVE_THREADS()"), 1)
      << "the VM's live threads changed";
  EXPECT_EQ(w.disconnect(c), 0) << "the worker of the last cycle ends with its connection";
  EXPECT_EQ(agent_threads(srv.pid), before - 1);
}

/* Eight clients, each with a worker, run XA branches at once. */
TEST(XaWorker, EightClientsAtOnce) {
  const Rm &rm = kRms[H2];
  TempDir dir;
  RmEnv e = rm_env(rm, "xaeight", dir);
  REQUIRE_RM(e, rm);
  Server srv;
  ASSERT_TRUE(start_mt(srv));
  Wire setup(srv.tcp_port);
  uint32_t sc = 0;
  ASSERT_EQ(setup.connect(rm, e, &sc), 0);
  ASSERT_EQ(setup.exec(sc, "CREATE TABLE eight (id INT)"), 0);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int k = 0; k < 8; k++) {
    threads.emplace_back([&, k] {
      Wire w(srv.tcp_port);
      uint32_t c = 0;
      if (!w.ok() || w.connect(rm, e, &c) != 0 || w.xa_open(c, 1) != XA_OK) {
        failures++;
        return;
      }
      for (int i = 0; i < 5; i++) {
        XID x = make_xid(8, "c" + std::to_string(k) + "-" + std::to_string(i), "b");
        bool ok = w.start(c, x) == XA_OK &&
                  w.exec(c, "INSERT INTO eight VALUES (" + std::to_string(k) + ")") == 0 &&
                  w.end(c, x) == XA_OK && w.prepare(c, x) == XA_OK && w.commit(c, x) == XA_OK;
        if (!ok) failures++;
      }
      if (w.xa_close(c) != XA_OK || w.disconnect(c) != 0) failures++;
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(setup.count(sc, "SELECT id FROM eight"), 40);
  EXPECT_TRUE(srv.alive());
}

/* The two builds side by side: the single-threaded one has no XA (every XA
 * procedure reaches an empty slot) and answers the agent items of the
 * multi-threaded layer its own way. */
TEST(XaBuilds, SingleThreadedHasNoXaAndItsOwnAgentItems) {
  const Rm &rm = kRms[H2];
  TempDir dir;
  RmEnv e = rm_env(rm, "xabuilds", dir);
  REQUIRE_RM(e, rm);
  struct Case {
    const char *agent;
    bool noautocommit;
    int32_t item11;
    int status17, status18;
    int xa_open;
  } cases[] = {
      {AGENT_MT, false, 0x359F, 0, 0, XA_OK},
      {AGENT_MT, true, 0x349F, 0, 0, XA_OK},
      {AGENT_ST, false, 0x159F, 1, 1, XAER_RMERR},
      {AGENT_ST, true, 0x149F, 1, 1, XAER_RMERR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.agent) + (c.noautocommit ? " +noautocommit" : ""));
    Server srv;
    setenv("CLASSPATH", qmrtest::class_path().c_str(), 1);
    setenv("QMR_JVM_OPTS", qmrtest::jvm_opts_for_test().c_str(), 1);
    std::vector<std::string> cmd{c.agent};
    if (c.noautocommit) cmd.push_back("+noautocommit");
    ASSERT_TRUE(srv.start({"--tcp-only"}, cmd));
    Wire w(srv.tcp_port);
    uint32_t conn = 0;
    ASSERT_EQ(w.connect(rm, e, &conn), 0);
    int32_t v = -1;
    EXPECT_EQ(w.info_int(conn, 0x22010011, &v), 0);
    EXPECT_EQ(v, c.item11);
    EXPECT_EQ(w.info_int(conn, 0x22010017, &v), c.status17);
    EXPECT_EQ(w.info_int(conn, 0x22010018, &v), c.status18);
    EXPECT_EQ(w.xa_open(conn, 1), c.xa_open);
    XID x = make_xid(1, "builds", "b");
    if (c.agent == std::string(AGENT_ST)) {
      EXPECT_EQ(w.start(conn, x), XAER_RMERR);
      EXPECT_EQ(w.end(conn, x), XAER_RMERR);
      EXPECT_EQ(w.prepare(conn, x), XAER_RMERR);
      EXPECT_EQ(w.commit(conn, x), XAER_RMERR);
      EXPECT_EQ(w.rollback(conn, x), XAER_RMERR);
      EXPECT_EQ(w.forget(conn, x), XAER_RMERR);
      EXPECT_EQ(w.recover(conn, 1, TMSTARTRSCAN, nullptr), XAER_RMERR);
      EXPECT_EQ(w.complete(conn), XAER_RMERR);
      EXPECT_EQ(w.xa_close(conn), XAER_RMERR);
    } else {
      EXPECT_EQ(w.xa_close(conn), XA_OK);
    }
    EXPECT_EQ(w.disconnect(conn), 0);
  }
}

}  // namespace

namespace {

/* XA close while a branch is still active (never ended), with a statement
 * of the branch left open, with and without a worker: the connection is
 * back on its plain Java connection, the old branch is no longer reachable
 * through it, and the connection, its statements and the agent keep
 * serving. */
TEST(XaWireClose, CloseWithAnActiveBranchLeavesTheConnectionUsable) {
  const Rm &rm = kRms[H2];
  TempDir dir;
  RmEnv e = rm_env(rm, "xaclosebranch", dir);
  REQUIRE_RM(e, rm);
  Server srv;
  ASSERT_TRUE(start_mt(srv));
  Wire w(srv.tcp_port);
  ASSERT_TRUE(w.ok());
  uint32_t watch = 0;
  ASSERT_EQ(w.connect(rm, e, &watch), 0) << w.errors(w.env);
  ASSERT_EQ(w.exec(watch, "CREATE TABLE T (id INT)"), 0) << w.errors(watch);
  for (int use_worker : {1, 0}) {
    SCOPED_TRACE(use_worker ? "with a worker" : "without a worker");
    uint32_t c = 0, stmt = 0;
    ASSERT_EQ(w.connect(rm, e, &c), 0) << w.errors(w.env);
    ASSERT_EQ(w.xa_open(c, use_worker), XA_OK) << w.errors(c);
    XID x = make_xid(0x51, "open-branch-" + std::to_string(use_worker), "b");
    ASSERT_EQ(w.start(c, x), XA_OK) << w.errors(c);
    HandleRes hr{};
    ASSERT_EQ(qc_AllocStmt(w.qc, &c, &hr), 0);
    ASSERT_EQ(hr.status, 0);
    stmt = hr.handle;
    PrepareExecuteArgs pe{stmt, const_cast<char *>("SELECT id FROM T"), nullptr, {0, nullptr}};
    int32_t res = -100;
    ASSERT_EQ(qc_PrepareExecute(w.qc, &pe, &res), 0);
    ASSERT_EQ(res, 0) << w.errors(stmt);

    EXPECT_EQ(w.xa_close(c), XA_OK) << w.errors(c);
    EXPECT_EQ(w.end(c, x), XAER_INVAL) << "no XA after close";
    EXPECT_EQ(w.rollback(c, x), XAER_INVAL);
    /* The statement's result came from the XA connection, now closed: the
     * fetch fails with the driver's text, and the handle is freed. */
    FetchArgs fa{stmt, 1};
    FetchRes fr{};
    ASSERT_EQ(qc_Fetch(w.qc, &fa, &fr), 0);
    EXPECT_NE(fr.status, 0);
    qc_free(20, &fr);
    EXPECT_NE(w.errors(stmt), "");
    EXPECT_EQ(w.handle_call(9, stmt), 0);
    EXPECT_EQ(w.handle_call(9, stmt), 21);
    /* The plain connection, in autocommit again. */
    EXPECT_EQ(w.exec(c, "INSERT INTO T VALUES (1)"), 0) << w.errors(c);
    EXPECT_EQ(w.count(watch, "SELECT id FROM T"), use_worker ? 1 : 2);
    EXPECT_EQ(w.xa_open(c, use_worker), XA_OK) << w.errors(c);
    EXPECT_EQ(w.xa_close(c), XA_OK);
    EXPECT_EQ(w.disconnect(c), 0);
    EXPECT_TRUE(srv.alive());
  }
  EXPECT_EQ(w.disconnect(watch), 0);
  EXPECT_TRUE(srv.alive());
}

}  // namespace

namespace {

/* Derby's lock wait cut from 60 s to 30: a lock that stays held fails the
 * test instead of holding it up. */
const char kDerbyShortLockWait[] =
    "-Duser.timezone=UTC -Dfile.encoding=UTF-8 -Xmx256m -Dderby.locks.waitTimeout=30";

/* One figure of a process's status file, in kB; -1 when missing. */
long status_kb(pid_t pid, const char *key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const size_t n = strlen(key);
  while (std::getline(f, line))
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') return atol(line.c_str() + n + 1);
  return -1;
}

/* One agent on one Derby database on disk, whose locks show what a branch
 * still holds, for the teardown cases: a watching connection and a
 * transaction manager's XA connection, shared by the cases. */
class XaDerbyTeardown : public testing::Test {
 protected:
  struct Shared {
    TempDir dir;
    RmEnv e;
    Server srv;
    std::unique_ptr<Wire> w;
    uint32_t watch = 0, tm = 0;
    std::string failure;
  };
  static Shared *s;
  static const Rm &rm() { return kRms[DERBY]; }

  static void SetUpTestSuite() {
    s = new Shared;
    s->e = rm_env(rm(), "xateardown", s->dir);
    if (!s->e.available) return;
    if (!start_mt(s->srv, {}, kDerbyShortLockWait)) {
      s->failure = "the agent did not start";
      return;
    }
    s->w = std::make_unique<Wire>(s->srv.tcp_port);
    if (!s->w->ok() || s->w->connect(rm(), s->e, &s->watch) != 0 ||
        s->w->connect(rm(), s->e, &s->tm) != 0 || s->w->xa_open(s->tm) != XA_OK)
      s->failure = "setup: " + (s->w->ok() ? s->w->errors(s->w->env) : std::string("no client"));
  }
  static void TearDownTestSuite() {
    delete s;
    s = nullptr;
  }
  void SetUp() override {
    REQUIRE_RM(s->e, rm());
    ASSERT_EQ(s->failure, "");
  }
  /* The agent's log lines that say a branch was left open, from offset on. */
  static int left_open_lines(size_t offset, std::string *lines) {
    const std::string log = s->srv.stderr_text();
    int n = 0;
    for (size_t at = offset; (at = log.find("left open", at)) != std::string::npos; at++) {
      const size_t from = log.rfind('\n', at), begin = from == std::string::npos ? 0 : from + 1,
                   to = log.find('\n', at);
      *lines += log.substr(begin, to == std::string::npos ? std::string::npos : to - begin) + "\n";
      n++;
    }
    return n;
  }
};
XaDerbyTeardown::Shared *XaDerbyTeardown::s = nullptr;

/* A client leaves four branches on its XA connection, each having updated
 * a table of its own: one prepared, one ended but not prepared, one
 * suspended and one active beside it; then its XA connection goes (the
 * client's TCP connection dropped, Disconnect, XA close), with and without
 * a worker. At once another client can update the tables of the three
 * unprepared branches, whose updates are gone; the prepared branch is the
 * only one recover lists, and another client commits it. (Derby refuses to
 * end the suspended branch while the active one is associated.) */
TEST_F(XaDerbyTeardown, UnpreparedBranchesAreRolledBackAndPreparedOnesStay) {
  Wire &w = *s->w;
  const uint32_t watch = s->watch, tm = s->tm;
  const size_t log_from = s->srv.stderr_text().size();
  enum Way { VANISH, DISCONNECT, CLOSE };
  const struct {
    Way way;
    int use_worker;
    const char *name;
  } cases[] = {
      {VANISH, 1, "client gone, worker"},   {VANISH, 0, "client gone"},
      {DISCONNECT, 1, "disconnect, worker"}, {DISCONNECT, 0, "disconnect"},
      {CLOSE, 1, "XA close, worker"},        {CLOSE, 0, "XA close"},
  };
  int k = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(k++);
    const std::string tp = "P" + n, te = "E" + n, ts = "S" + n, ta = "A" + n;
    for (const std::string &t : {tp, te, ts, ta}) {
      ASSERT_EQ(w.exec(watch, "CREATE TABLE " + t + " (v INT)"), 0) << w.errors(watch);
      ASSERT_EQ(w.exec(watch, "INSERT INTO " + t + " VALUES (0)"), 0) << w.errors(watch);
    }
    auto client = std::make_unique<Wire>(s->srv.tcp_port);
    ASSERT_TRUE(client->ok());
    uint32_t h = 0;
    ASSERT_EQ(client->connect(rm(), s->e, &h), 0) << client->errors(client->env);
    ASSERT_EQ(client->xa_open(h, c.use_worker), XA_OK) << client->errors(h);
    const XID xp = make_xid(0x77, "prepared-" + n, "b"), xe = make_xid(0x77, "ended-" + n, "b"),
              xs = make_xid(0x77, "suspended-" + n, "b"), xa = make_xid(0x77, "active-" + n, "b");
    ASSERT_EQ(client->start(h, xp), XA_OK) << client->errors(h);
    ASSERT_EQ(client->exec(h, "UPDATE " + tp + " SET v = v + 1"), 0) << client->errors(h);
    ASSERT_EQ(client->end(h, xp), XA_OK) << client->errors(h);
    ASSERT_EQ(client->prepare(h, xp), XA_OK) << client->errors(h);
    ASSERT_EQ(client->start(h, xe), XA_OK) << client->errors(h);
    ASSERT_EQ(client->exec(h, "UPDATE " + te + " SET v = v + 1"), 0) << client->errors(h);
    ASSERT_EQ(client->end(h, xe, TMSUCCESS), XA_OK) << client->errors(h);
    ASSERT_EQ(client->start(h, xs), XA_OK) << client->errors(h);
    ASSERT_EQ(client->exec(h, "UPDATE " + ts + " SET v = v + 1"), 0) << client->errors(h);
    ASSERT_EQ(client->end(h, xs, TMSUSPEND), XA_OK) << client->errors(h);
    ASSERT_EQ(client->start(h, xa), XA_OK) << client->errors(h);
    ASSERT_EQ(client->exec(h, "UPDATE " + ta + " SET v = v + 1"), 0) << client->errors(h);
    switch (c.way) {
      case VANISH:
        client.reset(); /* closes its TCP connection */
        break;
      case DISCONNECT:
        ASSERT_EQ(client->disconnect(h), 0);
        break;
      case CLOSE:
        ASSERT_EQ(client->xa_close(h), XA_OK) << client->errors(h);
        break;
    }
    for (const std::string &t : {te, ts, ta}) {
      EXPECT_EQ(w.exec(watch, "UPDATE " + t + " SET v = v + 10"), 0) << t << ": " << w.errors(watch);
      EXPECT_EQ(w.count(watch, "SELECT v FROM " + t + " WHERE v = 10"), 1) << t << ": rolled back";
    }
    std::vector<XID> found;
    EXPECT_EQ(w.recover(tm, 10, TMSTARTRSCAN | TMENDRSCAN, &found), 1) << w.errors(tm);
    if (found.size() == 1) {
      EXPECT_EQ(xid_text(found[0]), xid_text(xp));
    }
    EXPECT_EQ(w.commit(tm, xp), XA_OK) << w.errors(tm);
    EXPECT_EQ(w.count(watch, "SELECT v FROM " + tp + " WHERE v = 1"), 1) << "committed";
    if (c.way == CLOSE) {
      EXPECT_EQ(client->exec(h, "UPDATE " + ta + " SET v = v + 100"), 0) << client->errors(h);
      EXPECT_EQ(client->disconnect(h), 0);
    }
  }
  std::string lines;
  EXPECT_EQ(left_open_lines(log_from, &lines), 0) << lines;
  EXPECT_TRUE(s->srv.alive());
}

/* A client's branch, ended, is prepared and committed by the transaction
 * manager through another connection; then the client's XA connection goes
 * (Disconnect, XA close). Nothing is left of the branch, so the teardown
 * writes no line saying that it left one open, and the committed value
 * stays. */
TEST_F(XaDerbyTeardown, NoLeftOpenLineForABranchFinishedElsewhere) {
  Wire &w = *s->w;
  const size_t log_from = s->srv.stderr_text().size();
  ASSERT_EQ(w.exec(s->watch, "CREATE TABLE ELSEWHERE (v INT)"), 0) << w.errors(s->watch);
  ASSERT_EQ(w.exec(s->watch, "INSERT INTO ELSEWHERE VALUES (0)"), 0) << w.errors(s->watch);
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "XA close" : "disconnect");
    uint32_t h = 0;
    ASSERT_EQ(w.connect(rm(), s->e, &h), 0) << w.errors(w.env);
    ASSERT_EQ(w.xa_open(h), XA_OK) << w.errors(h);
    const XID x = make_xid(0x7B, std::string("elsewhere-") + (close ? "c" : "d"), "b");
    ASSERT_EQ(w.start(h, x), XA_OK) << w.errors(h);
    ASSERT_EQ(w.exec(h, "UPDATE ELSEWHERE SET v = v + 1"), 0) << w.errors(h);
    ASSERT_EQ(w.end(h, x), XA_OK) << w.errors(h);
    ASSERT_EQ(w.prepare(s->tm, x), XA_OK) << w.errors(s->tm);
    ASSERT_EQ(w.commit(s->tm, x), XA_OK) << w.errors(s->tm);
    if (close) {
      EXPECT_EQ(w.xa_close(h), XA_OK) << w.errors(h);
    }
    EXPECT_EQ(w.disconnect(h), 0);
  }
  EXPECT_EQ(w.count(s->watch, "SELECT v FROM ELSEWHERE WHERE v = 2"), 1) << w.errors(s->watch);
  std::string lines;
  EXPECT_EQ(left_open_lines(log_from, &lines), 0) << lines;
}

/* Client A starts a branch, updates a row and ends the branch; A's TCP
 * connection closes while client B prepares the branch and then commits
 * it. Round after round, with the prepare sent at slightly different
 * moments around the close: whenever the prepare votes XA_OK the commit
 * answers XA_OK and the value is there; otherwise the prepare answers a
 * rollback code and the value is the last committed one. Nothing is left
 * open. */
TEST_F(XaDerbyTeardown, PrepareRacingTheTeardownOfItsBranch) {
  Wire &w = *s->w;
  const size_t log_from = s->srv.stderr_text().size();
  ASSERT_EQ(w.exec(s->watch, "CREATE TABLE RACE (id INT PRIMARY KEY, v INT)"), 0) << w.errors(s->watch);
  ASSERT_EQ(w.exec(s->watch, "INSERT INTO RACE VALUES (1, 0)"), 0) << w.errors(s->watch);
  const int kRounds = 40;
  int committed = 0, voted_ok = 0, rolled_back = 0, lost = 0;
  for (int round = 1; round <= kRounds; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto a = std::make_unique<Wire>(s->srv.tcp_port);
    uint32_t h = 0;
    ASSERT_TRUE(a->ok());
    ASSERT_EQ(a->connect(rm(), s->e, &h), 0) << a->errors(a->env);
    ASSERT_EQ(a->xa_open(h, round % 2), XA_OK) << a->errors(h);
    const XID x = make_xid(0x7C, "race-" + std::to_string(round), "b");
    ASSERT_EQ(a->start(h, x), XA_OK) << a->errors(h);
    ASSERT_EQ(a->exec(h, "UPDATE RACE SET v = " + std::to_string(round) + " WHERE id = 1"), 0)
        << a->errors(h);
    ASSERT_EQ(a->end(h, x), XA_OK) << a->errors(h);
    /* The prepare is sent from 0.6 ms before to 0.45 ms after the close:
     * it lands before, during or after the teardown. */
    int vote = -100;
    std::thread preparer([&] {
      usleep(static_cast<useconds_t>((round % 8) * 150));
      vote = w.prepare(s->tm, x);
    });
    usleep(600);
    a.reset(); /* closes its TCP connection */
    preparer.join();
    if (vote == XA_OK) {
      voted_ok++;
      const int rc = w.commit(s->tm, x);
      EXPECT_EQ(rc, XA_OK) << "a branch that voted XA_OK: " << w.errors(s->tm);
      if (rc == XA_OK)
        committed = round;
      else
        lost++;
    } else {
      EXPECT_TRUE(vote >= 100 && vote <= 107) << "prepare answered " << vote << ": " << w.errors(s->tm);
      rolled_back++;
    }
    ASSERT_EQ(w.count(s->watch, "SELECT v FROM RACE WHERE v = " + std::to_string(committed)), 1)
        << w.errors(s->watch);
  }
  std::string lines;
  EXPECT_EQ(left_open_lines(log_from, &lines), 0) << lines;
  std::cout << "prepare voted XA_OK in " << voted_ok << " rounds (commit failed in " << lost
            << "), answered something else in " << rolled_back << "\n";
}

/* One connection holds at most 1,024 unfinished branches: the next start is
 * refused with a message and the connection goes on working; a branch
 * finished (rolled back, prepared, or rolled back through another
 * connection) makes room for one more. */
TEST_F(XaDerbyTeardown, UnfinishedBranchesPerConnectionAreBounded) {
  Wire &w = *s->w;
  uint32_t h = 0;
  ASSERT_EQ(w.connect(rm(), s->e, &h), 0) << w.errors(w.env);
  ASSERT_EQ(w.xa_open(h), XA_OK) << w.errors(h);
  auto xid = [](int i) { return make_xid(0x7D, "bound-" + std::to_string(i), "b"); };
  const int kBound = 1024;
  for (int i = 0; i < kBound; i++) {
    ASSERT_EQ(w.start(h, xid(i)), XA_OK) << i << ": " << w.errors(h);
    ASSERT_EQ(w.end(h, xid(i)), XA_OK) << i << ": " << w.errors(h);
  }
  int next = kBound;
  EXPECT_EQ(w.start(h, xid(next)), XAER_RMERR);
  EXPECT_NE(w.errors(h).find("unfinished"), std::string::npos);
  EXPECT_EQ(w.count(h, "VALUES 1"), 1) << "the connection goes on: " << w.errors(h);
  const struct {
    const char *how;
    int (*finish)(Wire &w, uint32_t own, uint32_t other, const XID &x);
  } finishes[] = {
      {"rolled back", [](Wire &w, uint32_t own, uint32_t, const XID &x) { return w.rollback(own, x); }},
      {"prepared (read-only)",
       [](Wire &w, uint32_t own, uint32_t, const XID &x) { return w.prepare(own, x) == XA_RDONLY ? 0 : -1; }},
      {"rolled back elsewhere",
       [](Wire &w, uint32_t, uint32_t other, const XID &x) { return w.rollback(other, x); }},
  };
  int oldest = 0;
  for (const auto &f : finishes) {
    SCOPED_TRACE(f.how);
    ASSERT_EQ(f.finish(w, h, s->tm, xid(oldest++)), 0) << w.errors(h) << w.errors(s->tm);
    EXPECT_EQ(w.start(h, xid(next)), XA_OK) << w.errors(h);
    EXPECT_EQ(w.end(h, xid(next)), XA_OK) << w.errors(h);
    next++;
    EXPECT_EQ(w.start(h, xid(next)), XAER_RMERR) << "full again";
  }
  EXPECT_EQ(w.disconnect(h), 0);
}

/* PostgreSQL: the same three ways of going, with a prepared branch and an
 * active one that updated a row: the row is free at once and the update is
 * gone, and the prepared branch stays for another client to commit. */
TEST(XaWireTeardown, PostgreSQLKeepsPreparedBranchesAndLeavesNoOther) {
  const Rm &rm = kRms[PG];
  TempDir dir;
  RmEnv e = rm_env(rm, "", dir);
  REQUIRE_RM(e, rm);
  Server srv;
  ASSERT_TRUE(start_mt(srv));
  Wire w(srv.tcp_port);
  uint32_t watch = 0, tm = 0;
  ASSERT_EQ(w.connect(rm, e, &watch), 0) << w.errors(w.env);
  PG_SKIP_WITHOUT_PREPARE(w, watch);
  ASSERT_EQ(w.connect(rm, e, &tm), 0) << w.errors(w.env);
  ASSERT_EQ(w.xa_open(tm), XA_OK) << w.errors(tm);
  /* A lock still held fails the test instead of holding it up. */
  ASSERT_EQ(w.exec(watch, "SET lock_timeout = '20s'"), 0) << w.errors(watch);
  const std::string t = table_name("xa_pgdown");
  (void)w.exec(watch, "DROP TABLE " + t);
  ASSERT_EQ(w.exec(watch, "CREATE TABLE " + t + " (id INT PRIMARY KEY, v INT)"), 0) << w.errors(watch);
  const char *ways[] = {"client gone", "disconnect", "XA close"};
  for (int k = 0; k < 3; k++) {
    SCOPED_TRACE(ways[k]);
    const std::string p = std::to_string(2 * k + 1), a = std::to_string(2 * k + 2);
    ASSERT_EQ(w.exec(watch, "INSERT INTO " + t + " VALUES (" + p + ", 0), (" + a + ", 0)"), 0);
    auto client = std::make_unique<Wire>(srv.tcp_port);
    uint32_t h = 0;
    ASSERT_EQ(client->connect(rm, e, &h), 0) << client->errors(client->env);
    ASSERT_EQ(client->xa_open(h, k % 2), XA_OK) << client->errors(h);
    const std::string g = "pgdown-" + std::to_string(getpid()) + "-" + std::to_string(k);
    const XID xp = make_xid(0x7A, g, "p"), xa = make_xid(0x7A, g, "a");
    ASSERT_EQ(client->start(h, xp), XA_OK) << client->errors(h);
    ASSERT_EQ(client->exec(h, "UPDATE " + t + " SET v = 1 WHERE id = " + p), 0) << client->errors(h);
    ASSERT_EQ(client->end(h, xp), XA_OK);
    ASSERT_EQ(client->prepare(h, xp), XA_OK) << client->errors(h);
    ASSERT_EQ(client->start(h, xa), XA_OK) << client->errors(h);
    ASSERT_EQ(client->exec(h, "UPDATE " + t + " SET v = 1 WHERE id = " + a), 0) << client->errors(h);
    if (k == 0) {
      client.reset(); /* closes its TCP connection */
    } else if (k == 1) {
      ASSERT_EQ(client->disconnect(h), 0);
    } else {
      ASSERT_EQ(client->xa_close(h), XA_OK) << client->errors(h);
    }
    EXPECT_EQ(w.exec(watch, "UPDATE " + t + " SET v = v + 10 WHERE id = " + a), 0) << w.errors(watch);
    EXPECT_EQ(w.count(watch, "SELECT v FROM " + t + " WHERE id = " + a + " AND v = 10"), 1);
    EXPECT_EQ(w.count(watch, "SELECT gid FROM pg_prepared_xacts WHERE gid = '" + pg_gid(xa) + "'"), 0);
    EXPECT_EQ(w.count(watch, "SELECT gid FROM pg_prepared_xacts WHERE gid = '" + pg_gid(xp) + "'"), 1);
    EXPECT_EQ(w.commit(tm, xp), XA_OK) << w.errors(tm);
    EXPECT_EQ(w.count(watch, "SELECT v FROM " + t + " WHERE id = " + p + " AND v = 1"), 1);
  }
  EXPECT_EQ(w.exec(watch, "DROP TABLE " + t), 0);
}

/* A recover scan asked for 2^31-1 identifiers of a resource manager that
 * has one prepared branch: the agent's address space and resident memory
 * grow by no more than a small bound (not by an array for the count). */
TEST(XaWireRecover, AHugeCountTakesNoMemoryForItself) {
  const Rm &rm = kRms[DERBY];
  TempDir dir;
  RmEnv e = rm_env(rm, "xahuge", dir);
  REQUIRE_RM(e, rm);
  Server srv;
  ASSERT_TRUE(start_mt(srv));
  Wire w(srv.tcp_port);
  uint32_t c = 0;
  ASSERT_EQ(w.connect(rm, e, &c), 0) << w.errors(w.env);
  ASSERT_EQ(w.exec(c, "CREATE TABLE T (v INT)"), 0) << w.errors(c);
  ASSERT_EQ(w.xa_open(c), XA_OK) << w.errors(c);
  const XID x = make_xid(0x78, "huge", "b");
  ASSERT_EQ(w.start(c, x), XA_OK);
  ASSERT_EQ(w.exec(c, "INSERT INTO T VALUES (1)"), 0) << w.errors(c);
  ASSERT_EQ(w.end(c, x), XA_OK);
  ASSERT_EQ(w.prepare(c, x), XA_OK) << w.errors(c);
  std::vector<XID> found;
  /* One scan first, so that what the calls need once exists. */
  ASSERT_EQ(w.recover(c, 10, TMSTARTRSCAN | TMENDRSCAN, &found), 1) << w.errors(c);
  const long size0 = status_kb(srv.pid, "VmSize"), peak0 = status_kb(srv.pid, "VmPeak"),
             rss0 = status_kb(srv.pid, "VmRSS");
  ASSERT_GT(size0, 0);
  for (int32_t flags : {TMSTARTRSCAN | TMENDRSCAN, TMSTARTRSCAN}) {
    EXPECT_EQ(w.recover(c, INT32_MAX, flags, &found), 1) << w.errors(c);
    EXPECT_EQ(found.size(), 1u);
  }
  EXPECT_EQ(w.recover(c, INT32_MAX, TMENDRSCAN, &found), 0) << "the scan ends";
  EXPECT_EQ(w.recover(c, 1, TMNOFLAGS, nullptr), XAER_INVAL) << "no scan open";
  const long peak1 = status_kb(srv.pid, "VmPeak"), rss1 = status_kb(srv.pid, "VmRSS");
  const long bound = 128 * 1024; /* kB; an array for the count is 256 MiB */
  EXPECT_LE(peak1, std::max(peak0, size0 + bound)) << "VmSize before " << size0 << " kB";
  EXPECT_LE(rss1, rss0 + bound);
  EXPECT_EQ(w.commit(c, x), XA_OK) << w.errors(c);
}

/* Under noautocommit, XA open replaces a plain connection that holds an
 * uncommitted update: the update is rolled back and its lock is gone. The
 * XA connection has autocommit off too, and XA close rolls back its local
 * update outside any branch the same way (Derby refuses to close a
 * connection in a transaction). */
TEST(XaWireOpen, OpenAfterUncommittedWorkLeavesNoLock) {
  const Rm &rm = kRms[DERBY];
  TempDir dir;
  RmEnv e = rm_env(rm, "xaopenlock", dir);
  REQUIRE_RM(e, rm);
  Server srv;
  ASSERT_TRUE(start_mt(srv, {"+noautocommit"}, kDerbyShortLockWait));
  Wire w(srv.tcp_port);
  uint32_t watch = 0, c = 0;
  ASSERT_EQ(w.connect(rm, e, &watch), 0) << w.errors(w.env);
  ASSERT_EQ(w.connect(rm, e, &c), 0) << w.errors(w.env);
  ASSERT_EQ(w.exec(watch, "CREATE TABLE T (v INT)"), 0) << w.errors(watch);
  ASSERT_EQ(w.exec(watch, "INSERT INTO T VALUES (0)"), 0) << w.errors(watch);
  ASSERT_EQ(w.handle_call(22, watch), 0) << "commit: " << w.errors(watch);
  ASSERT_EQ(w.exec(c, "UPDATE T SET v = 1"), 0) << w.errors(c);
  ASSERT_EQ(w.xa_open(c), XA_OK) << w.errors(c);
  EXPECT_EQ(w.exec(watch, "UPDATE T SET v = v + 10"), 0) << w.errors(watch);
  EXPECT_EQ(w.count(watch, "SELECT v FROM T WHERE v = 10"), 1) << "the plain connection's update is gone";
  EXPECT_EQ(w.handle_call(22, watch), 0);
  ASSERT_EQ(w.exec(c, "UPDATE T SET v = 2"), 0) << w.errors(c);
  EXPECT_EQ(w.xa_close(c), XA_OK);
  EXPECT_EQ(w.exec(watch, "UPDATE T SET v = v + 10"), 0) << w.errors(watch);
  EXPECT_EQ(w.count(watch, "SELECT v FROM T WHERE v = 20"), 1) << "the XA connection's update is gone";
  EXPECT_EQ(w.handle_call(22, watch), 0);
  EXPECT_TRUE(srv.alive());
}

/* HSQLDB's XA data source configured with its URL: a prepared branch is
 * listed by a recover scan and committed after it; then the scan is empty
 * and the row is there. (HSQLDB keeps prepared branches in the XA data
 * source that prepared them, so the scan runs on the same connection.) */
TEST(XaWireHsqldb, PreparedBranchIsRecoveredAndCommitted) {
  const Rm &rm = kRms[HSQLDB];
  TempDir dir;
  RmEnv e = rm_env(rm, "xahsql", dir);
  REQUIRE_RM(e, rm);
  Server srv;
  ASSERT_TRUE(start_mt(srv));
  Wire w(srv.tcp_port);
  uint32_t c = 0, watch = 0;
  ASSERT_EQ(w.connect(rm, e, &c), 0) << w.errors(w.env);
  ASSERT_EQ(w.connect(rm, e, &watch), 0) << w.errors(w.env);
  ASSERT_EQ(w.exec(watch, "CREATE TABLE T (v INT)"), 0) << w.errors(watch);
  ASSERT_EQ(w.xa_open(c), XA_OK) << w.errors(c);
  const XID x = make_xid(0x79, "hsql-" + std::to_string(getpid()), "b");
  ASSERT_EQ(w.start(c, x), XA_OK) << w.errors(c);
  ASSERT_EQ(w.exec(c, "INSERT INTO T VALUES (1)"), 0) << w.errors(c);
  ASSERT_EQ(w.end(c, x), XA_OK) << w.errors(c);
  ASSERT_EQ(w.prepare(c, x), XA_OK) << w.errors(c);
  std::vector<XID> found;
  ASSERT_EQ(w.recover(c, 10, TMSTARTRSCAN | TMENDRSCAN, &found), 1) << w.errors(c);
  EXPECT_EQ(xid_text(found[0]), xid_text(x));
  EXPECT_EQ(w.commit(c, found[0]), XA_OK) << w.errors(c);
  EXPECT_EQ(w.recover(c, 10, TMSTARTRSCAN | TMENDRSCAN, &found), 0) << w.errors(c);
  EXPECT_EQ(w.count(watch, "SELECT v FROM T WHERE v = 1"), 1);

  /* A suspended branch beside an active one at XA close: HSQLDB's resource
   * knows only the associated branch, refuses to end or roll back the
   * other, and closing the connection rolls back the work of both. Nothing
   * is left open, and the log says nothing is. */
  const size_t log_from = srv.stderr_text().size();
  const XID xs = make_xid(0x79, "hsql-s-" + std::to_string(getpid()), "b"),
            xa = make_xid(0x79, "hsql-a-" + std::to_string(getpid()), "b");
  ASSERT_EQ(w.start(c, xs), XA_OK) << w.errors(c);
  ASSERT_EQ(w.exec(c, "INSERT INTO T VALUES (5)"), 0) << w.errors(c);
  ASSERT_EQ(w.end(c, xs, TMSUSPEND), XA_OK) << w.errors(c);
  ASSERT_EQ(w.start(c, xa), XA_OK) << w.errors(c);
  ASSERT_EQ(w.exec(c, "INSERT INTO T VALUES (6)"), 0) << w.errors(c);
  EXPECT_EQ(w.xa_close(c), XA_OK);
  EXPECT_EQ(w.count(watch, "SELECT v FROM T WHERE v > 1"), 0);
  const std::string log = srv.stderr_text().substr(log_from);
  EXPECT_EQ(log.find("left open"), std::string::npos) << log;
}

}  // namespace
