/* Scrollable cursors through the wire, against both agent programs: an H2
 * table of 20 rows read through keyset-driven and static cursors with row
 * sets of 5, moved first, next, last, prior, to absolute rows (from the
 * start and from the end) and by relative offsets. As the broker does, the
 * client names the row each row set starts at (0: the last row set; below
 * 0: counted from the end) with the orientation it was asked for, except
 * that a dynamic cursor's relative move carries its offset. A dynamic
 * cursor is granted only to a client that asked the keyset-client item, as
 * the broker does; another client is given a keyset-driven cursor and
 * status 75 ("Option Value Changed"). A positioned update under values
 * concurrency travels with its values and column numbers, and its statuses
 * come back; a bulk update by bookmark
 * brings back one status per bookmark. A keyset-driven cursor over a join
 * or a self-join delivers the rows of its query, under every concurrency. Relative moves by offsets at the
 * ends of the 32-bit range find no rows and leave the cursor usable;
 * positioned deletes act on the rowset the last fetch delivered, and calls
 * out of order answer their statuses. A statement prepared once runs again
 * with new parameter values on every cursor type, on H2 and PostgreSQL,
 * and again after an execute that failed (a row lock under the timeout, a
 * division by zero); the execute after a refused prepare says why. A
 * rowset with an error in one row travels whole, with its statuses and
 * answer 81. An unquoted table name of a narrow client in a Shift_JIS VM
 * names the table the database resolves it to, and a sort item naming a
 * quoted alias beyond ASCII keeps the order of the SELECT on Derby. */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "e2e_util.h"
#include "wire_client.h"
#include "tests/client/qclient.h"
#include "tests/support/test_env.h"

using namespace e2e;

namespace {

enum { NEXT = 1, FIRST = 2, LAST = 3, PRIOR = 4, ABSOLUTE = 5, RELATIVE = 6 };
enum : uint32_t {
  OPT_CURSOR_TYPE = 0x32030006,
  OPT_CONCURRENCY = 0x32030007,
  OPT_KEYSET_SIZE = 0x32030008,
  OPT_ROWSET_SIZE = 0x32030009
};
enum { KEYSET = 1, DYNAMIC = 2, STATIC = 3 };
enum : uint32_t { FETCH_PROC = 20, SETPOS_PROC = 27, BULK_PROC = 43 };

struct Wire {
  Server srv;
  QClient *qc = nullptr;
  uint32_t env = 0, conn = 0;
  ~Wire() {
    if (qc) qc_close(qc);
  }
  bool open(const char *agent) {
    return start(agent) && open_connection(qc, "org.h2.Driver", "jdbc:h2:mem:scrollwire", "sa", "", &env, &conn);
  }
  /* The agent, its VM started with jvm_opts, and a client's transport. */
  bool start(const char *agent, const char *jvm_opts = qmrtest::kJvmOpts) {
    if (!qmrtest::start_agent(&srv, agent, {"--tcp-only"}, {}, jvm_opts)) return false;
    return (qc = open_loopback(srv.tcp_port)) != nullptr;
  }
  /* start, the agent's VM also finding the Java test fixtures. */
  bool start_with_fixtures(const char *agent) {
    setenv("CLASSPATH", (qmrtest::class_path() + ":" + QMR_JAVA_TEST_CLASSES).c_str(), 1);
    setenv("QMR_JVM_OPTS", qmrtest::jvm_opts_for_test().c_str(), 1);
    if (!srv.start({"--tcp-only"}, {agent})) return false;
    return (qc = open_loopback(srv.tcp_port)) != nullptr;
  }
  uint32_t stmt() { return alloc_stmt(qc, conn); }
  int option(uint32_t h, uint32_t code, int32_t v) { return set_int_option(qc, h, code, v); }
  int run(uint32_t h, const char *sql) { return prepare_execute(qc, h, sql); }
  /* The ids of the row set a scroll lands on ("" for none), or the status
   * as "status N". */
  std::string fetch(uint32_t h, int32_t orientation, int32_t row) {
    ExtendedFetchArgs a{h, row, orientation};
    ScrollFetchRes r{};
    if (qc_ExtendedFetch(qc, &a, &r) != 0) return "call failed";
    std::string out;
    if (r.status != 0) {
      out = "status " + std::to_string(r.status);
    } else if (r.rows) {
      const RowSet &rs = r.rows->rows;
      for (int32_t i = 0; i < rs.rows_filled && rs.cols_used > 0; i++) {
        int32_t v = 0;
        memcpy(&v, rs_slot(&rs.cols[0], i), 4);
        out += (i ? " " : "") + std::to_string(v);
      }
    }
    qc_free(42, &r);
    return out;
  }
  /* Asks the connection's cursor-layer capability item, as the broker
   * does; the connection becomes a keyset client. */
  bool keyset_client() {
    GetInfoArgs gi{conn, 0x22010011};
    GetInfoRes gr{};
    if (qc_GetInfo(qc, &gi, &gr) != 0) return false;
    qc_free(1, &gr);
    return true;
  }
  std::string errors(uint32_t h) { return pending_messages(qc, h); }
  /* A statement with the cursor type, concurrency (0: left as it is) and
   * rowset size, executing sql; 0 when a step failed. */
  uint32_t cursor(int type, int32_t concurrency, int32_t rowset, const std::string &sql) {
    const uint32_t h = stmt();
    if (!h || option(h, OPT_CURSOR_TYPE, type) != 0 || (concurrency && option(h, OPT_CONCURRENCY, concurrency) != 0) ||
        option(h, OPT_ROWSET_SIZE, rowset) != 0 || run(h, sql.c_str()) != 0)
      return 0;
    return h;
  }
  /* The first column (32-bit integers) of up to 100 rows of sql, read
   * forward on a statement of its own. */
  std::string ids(const std::string &sql) {
    uint32_t h = stmt();
    if (!h || run(h, sql.c_str()) != 0) return "(" + errors(h) + ")";
    FetchArgs fa{h, 100};
    FetchRes fr{};
    std::string out;
    if (qc_Fetch(qc, &fa, &fr) != 0) return "(call failed)";
    for (int32_t i = 0; i < fr.rows.rows_filled && fr.rows.cols_used > 0; i++) {
      int32_t v = 0;
      memcpy(&v, rs_slot(&fr.rows.cols[0], i), 4);
      out += (i ? " " : "") + std::to_string(v);
    }
    qc_free(FETCH_PROC, &fr);
    int32_t res = -1;
    (void)qc_call(qc, 9, &h, &res);
    return out;
  }
};

class ScrollWire : public testing::TestWithParam<Build> {};

/* values: one row of one 32-bit integer v, the values of a positioned
 * update of one column; false when it cannot be made. */
bool one_int_row(RowSet *values, int32_t v) {
  *values = RowSet{};
  if (rs_init(values, 1) != 0) return false;
  values->cols[0].type = RST_LONG;
  values->cols[0].elem_len = 4;
  values->cols_used = 1;
  if (rs_alloc_rows(values, 1) != 0) return false;
  memcpy(rs_slot(&values->cols[0], 0), &v, 4);
  values->cols[0].ind[0] = 0;
  values->rows_filled = 1;
  return true;
}

/* Starts the agent, connects and makes `table` with the ids 1 to 20. */
void open_with_table(Wire &w, const char *agent, const std::string &table) {
  ASSERT_TRUE(w.open(agent)) << w.srv.stderr_text();
  uint32_t setup = w.stmt();
  ASSERT_NE(setup, 0u);
  ASSERT_EQ(w.run(setup, ("CREATE TABLE " + table + " (id INT PRIMARY KEY)").c_str()), 0) << w.errors(setup);
  ASSERT_EQ(w.run(setup, ("INSERT INTO " + table + " SELECT X FROM SYSTEM_RANGE(1, 20)").c_str()), 0)
      << w.errors(setup);
}

TEST_P(ScrollWire, KeysetAndStaticCursorsScrollInEveryDirection) {
  Wire w;
  ASSERT_NO_FATAL_FAILURE(open_with_table(w, GetParam().path, "sw"));
  struct Step {
    int32_t orientation, row;
    const char *ids;
  } steps[] = {
      {FIRST, 1, "1 2 3 4 5"},          {NEXT, 6, "6 7 8 9 10"},
      {LAST, 0, "16 17 18 19 20"},      {PRIOR, 11, "11 12 13 14 15"},
      {ABSOLUTE, 3, "3 4 5 6 7"},       {RELATIVE, 5, "5 6 7 8 9"},  /* +2 */
      {ABSOLUTE, -5, "16 17 18 19 20"}, {RELATIVE, 13, "13 14 15 16 17"},  /* -3 */
      {ABSOLUTE, 18, "18 19 20"},
  };
  for (int type : {KEYSET, STATIC}) {
    SCOPED_TRACE("cursor type " + std::to_string(type));
    uint32_t h = w.stmt();
    ASSERT_NE(h, 0u);
    ASSERT_EQ(w.option(h, OPT_CURSOR_TYPE, type), 0) << w.errors(h);
    ASSERT_EQ(w.option(h, OPT_ROWSET_SIZE, 5), 0) << w.errors(h);
    ASSERT_EQ(w.run(h, "SELECT id FROM sw ORDER BY id"), 0) << w.errors(h);
    for (const Step &s : steps)
      EXPECT_EQ(w.fetch(h, s.orientation, s.row), s.ids)
          << "orientation " << s.orientation << " row " << s.row << ": " << w.errors(h);
    int32_t res = -1;
    EXPECT_EQ(qc_call(w.qc, 9, &h, &res), 0);
    EXPECT_EQ(res, 0);
  }
  /* A value the agent cannot deliver (a year of five digits) is an error in
   * its row: the rowset travels with answer 81, every row, status 5 for
   * that one, and the value's message pending. */
  uint32_t setup = w.stmt();
  ASSERT_EQ(w.run(setup, "CREATE TABLE swd (id INT PRIMARY KEY, d DATE)"), 0) << w.errors(setup);
  ASSERT_EQ(w.run(setup, "INSERT INTO swd VALUES (1, DATE '2020-01-02'), (2, DATE '10000-01-01'), "
                         "(3, DATE '2021-03-04')"),
            0)
      << w.errors(setup);
  const uint32_t h = w.cursor(STATIC, 1, 3, "SELECT id, d FROM swd ORDER BY id");
  ASSERT_NE(h, 0u);
  ExtendedFetchArgs a{h, 1, FIRST};
  ScrollFetchRes r{};
  ASSERT_EQ(qc_ExtendedFetch(w.qc, &a, &r), 0);
  EXPECT_EQ(r.status, 81);
  EXPECT_EQ(r.rows_fetched, 3u);
  ASSERT_NE(r.rows, nullptr);
  ASSERT_EQ(r.rows->rows.rows_filled, 3);
  EXPECT_EQ(std::vector<uint16_t>(r.rows->statuses, r.rows->statuses + 3), (std::vector<uint16_t>{0, 5, 0}));
  EXPECT_EQ(r.rows->rows.cols[0].ind[1], -1);
  EXPECT_EQ(r.rows->rows.cols[1].ind[2], 0);
  qc_free(42, &r);
  const std::string text = w.errors(h);
  EXPECT_NE(text.find("Date overflow"), std::string::npos) << text;
  EXPECT_TRUE(w.srv.alive());
}

/* A dynamic cursor asked for before the client is a keyset client runs as
 * keyset-driven with 75; asked for afterwards, it is dynamic and scrolls
 * first, next, last, prior and by relative offsets. */
TEST_P(ScrollWire, DynamicCursorsNeedAKeysetClient) {
  Wire w;
  ASSERT_NO_FATAL_FAILURE(open_with_table(w, GetParam().path, "swd"));
  uint32_t h = w.stmt();
  ASSERT_NE(h, 0u);
  EXPECT_EQ(w.option(h, OPT_CURSOR_TYPE, DYNAMIC), 75);
  ASSERT_EQ(w.option(h, OPT_ROWSET_SIZE, 5), 0) << w.errors(h);
  ASSERT_EQ(w.run(h, "SELECT id FROM swd ORDER BY id"), 0) << w.errors(h);
  /* keyset-driven: the row is where the row set starts */
  EXPECT_EQ(w.fetch(h, LAST, 0), "16 17 18 19 20") << w.errors(h);
  EXPECT_EQ(w.fetch(h, RELATIVE, 13), "13 14 15 16 17") << w.errors(h);

  ASSERT_TRUE(w.keyset_client());
  h = w.stmt();
  ASSERT_NE(h, 0u);
  ASSERT_EQ(w.option(h, OPT_CURSOR_TYPE, DYNAMIC), 0) << w.errors(h);
  ASSERT_EQ(w.option(h, OPT_ROWSET_SIZE, 5), 0) << w.errors(h);
  ASSERT_EQ(w.run(h, "SELECT id FROM swd ORDER BY id"), 0) << w.errors(h);
  const struct {
    int32_t orientation, row;
    const char *ids;
  } steps[] = {
      {FIRST, 0, "1 2 3 4 5"},       {NEXT, 0, "6 7 8 9 10"},       {LAST, 0, "16 17 18 19 20"},
      {PRIOR, 0, "11 12 13 14 15"},  {RELATIVE, 2, "13 14 15 16 17"}, {RELATIVE, -3, "10 11 12 13 14"},
      {NEXT, 0, "15 16 17 18 19"},   {NEXT, 0, "20"},                {NEXT, 0, "status 86"},
  };
  for (const auto &s : steps)
    EXPECT_EQ(w.fetch(h, s.orientation, s.row), s.ids)
        << "orientation " << s.orientation << " row " << s.row << ": " << w.errors(h);
  EXPECT_TRUE(w.srv.alive());
}

/* Row 2 of the rowset at row 3 is updated through an aliased column and
 * row 1 deleted; the statuses travel back, one per row named, and only
 * those rows changed. */
TEST_P(ScrollWire, PositionedUpdateAndDeleteTravel) {
  Wire w;
  ASSERT_TRUE(w.open(GetParam().path)) << w.srv.stderr_text();
  uint32_t setup = w.stmt();
  ASSERT_NE(setup, 0u);
  ASSERT_EQ(w.run(setup, "CREATE TABLE swp (id INT PRIMARY KEY, v INT)"), 0) << w.errors(setup);
  ASSERT_EQ(w.run(setup, "INSERT INTO swp SELECT X, X * 10 FROM SYSTEM_RANGE(1, 5)"), 0) << w.errors(setup);
  uint32_t h = w.stmt();
  ASSERT_EQ(w.option(h, OPT_CURSOR_TYPE, KEYSET), 0) << w.errors(h);
  ASSERT_EQ(w.option(h, OPT_CONCURRENCY, 4), 0) << w.errors(h);
  ASSERT_EQ(w.option(h, OPT_ROWSET_SIZE, 2), 0) << w.errors(h);
  ASSERT_EQ(w.run(h, "SELECT id, v AS val FROM swp ORDER BY id"), 0) << w.errors(h);
  ASSERT_EQ(w.fetch(h, ABSOLUTE, 3), "3 4");
  RowSet values;
  ASSERT_TRUE(one_int_row(&values, 444));
  uint16_t col = 2;
  struct Case {
    int32_t row;
    uint16_t operation;
    bool with_values;
  } cases[] = {{2, 2, true}, {1, 3, false}};
  for (const Case &c : cases) {
    SetPosArgs a{h, c.row, c.operation, 0, c.with_values ? &values : nullptr,
                 {c.with_values ? 1u : 0u, c.with_values ? &col : nullptr}};
    SetPosRes r{};
    ASSERT_EQ(qc_SetPos(w.qc, &a, &r), 0);
    EXPECT_EQ(r.status, 0) << w.errors(h);
    ASSERT_EQ(r.statuses.count, 1u);
    EXPECT_EQ(r.statuses.items[0], c.operation == 2 ? 2 : 1);
    qc_free(SETPOS_PROC, &r);
  }
  rs_free(&values);
  uint32_t check = w.stmt();
  ASSERT_EQ(w.run(check, "SELECT id FROM swp WHERE v = id * 10 ORDER BY id"), 0) << w.errors(check);
  /* rows 1, 2 and 5 as they were; 3 deleted, 4 updated */
  FetchArgs fa{check, 10};
  FetchRes fr{};
  ASSERT_EQ(qc_Fetch(w.qc, &fa, &fr), 0);
  ASSERT_EQ(fr.status, 0);
  std::string ids;
  for (int32_t i = 0; i < fr.rows.rows_filled; i++) {
    int32_t id = 0;
    memcpy(&id, rs_slot(&fr.rows.cols[0], i), 4);
    ids += (i ? " " : "") + std::to_string(id);
  }
  qc_free(FETCH_PROC, &fr);
  EXPECT_EQ(ids, "1 2 5");
  uint32_t four = w.stmt();
  ASSERT_EQ(w.run(four, "SELECT id FROM swp WHERE id = 4 AND v = 444"), 0) << w.errors(four);
  FetchArgs fb{four, 10};
  FetchRes fs{};
  ASSERT_EQ(qc_Fetch(w.qc, &fb, &fs), 0);
  EXPECT_EQ(fs.rows.rows_filled, 1);
  qc_free(FETCH_PROC, &fs);
  EXPECT_TRUE(w.srv.alive());
}

/* A keyset-driven cursor holding all keys over a join of two tables, and
 * over a table joined with itself, under read-only, lock and values
 * concurrency: its rowsets of 3, moved to absolute rows, are the rows of a
 * forward read of the same query (their first columns), and a positioned
 * update of a join's row is refused (87) with a message pending. */
TEST_P(ScrollWire, KeysetCursorOverAJoinDeliversTheRowsOfItsQuery) {
  Wire w;
  ASSERT_TRUE(w.open(GetParam().path)) << w.srv.stderr_text();
  uint32_t setup = w.stmt();
  ASSERT_NE(setup, 0u);
  ASSERT_EQ(w.run(setup, "CREATE TABLE swja (id INT PRIMARY KEY, name VARCHAR(10))"), 0) << w.errors(setup);
  ASSERT_EQ(w.run(setup, "CREATE TABLE swjb (bid INT PRIMARY KEY, aid INT, v INT)"), 0) << w.errors(setup);
  ASSERT_EQ(w.run(setup, "INSERT INTO swja VALUES (1, 'b'), (2, 'a'), (3, 'b'), (4, 'a'), (5, 'c')"), 0)
      << w.errors(setup);
  ASSERT_EQ(w.run(setup, "INSERT INTO swjb VALUES (1, 2, 10), (2, 1, 20), (3, 2, 30), (4, 4, 40), (5, 3, 50), "
                         "(6, 5, 60), (7, 4, 70)"),
            0)
      << w.errors(setup);
  /* the first columns of the forward reads, as the query's own words */
  const struct {
    const char *sql, *ids;
  } queries[] = {
      {"SELECT x.id, x.name, y.bid FROM swja x, swjb y WHERE x.id = y.aid ORDER BY x.name, y.bid",
       "2 2 4 4 1 3 5"},
      {"SELECT a.id, b.id FROM swja a, swja b WHERE a.id = b.id + 1 ORDER BY a.id", "2 3 4 5"},
  };
  for (const auto &q : queries) {
    ASSERT_EQ(w.ids(q.sql), q.ids) << q.sql;
    for (int32_t concurrency : {1, 2, 4}) {
      SCOPED_TRACE(std::string(q.sql) + ", concurrency " + std::to_string(concurrency));
      const uint32_t h = w.cursor(KEYSET, concurrency, 3, q.sql);
      ASSERT_NE(h, 0u);
      std::string got;
      for (int32_t row = 1; row <= 7; row += 3) {
        const std::string ids = w.fetch(h, row == 1 ? FIRST : ABSOLUTE, row);
        if (ids.empty() || ids.rfind("status", 0) == 0) {
          EXPECT_EQ(ids.rfind("status 86", 0), 0u) << "row " << row << ": " << ids << " " << w.errors(h);
          break;
        }
        got += (got.empty() ? "" : " ") + ids;
      }
      EXPECT_EQ(got, q.ids);
      if (concurrency != 1) {
        ASSERT_EQ(w.fetch(h, FIRST, 1).rfind("status", 0), std::string::npos);
        RowSet values;
        ASSERT_TRUE(one_int_row(&values, 77));
        uint16_t col = 1;
        SetPosArgs a{h, 1, 2, 0, &values, {1u, &col}};
        SetPosRes r{};
        ASSERT_EQ(qc_SetPos(w.qc, &a, &r), 0);
        EXPECT_EQ(r.status, 87);
        EXPECT_NE(w.errors(h), "");
        qc_free(SETPOS_PROC, &r);
        rs_free(&values);
      }
      int32_t res = -1;
      uint32_t freed = h;
      EXPECT_EQ(qc_call(w.qc, 9, &freed, &res), 0);
    }
  }
  EXPECT_EQ(w.ids("SELECT id FROM swja ORDER BY id"), "1 2 3 4 5");
  EXPECT_TRUE(w.srv.alive());
}

/* A bulk update of three bookmarks whose second row another statement
 * deleted: the client receives 92, all three statuses (2, 5, 2) and the
 * count of rows affected (2) apart from them. */
TEST_P(ScrollWire, BulkUpdateSendsOneStatusPerBookmark) {
  Wire w;
  ASSERT_TRUE(w.open(GetParam().path)) << w.srv.stderr_text();
  uint32_t setup = w.stmt();
  ASSERT_NE(setup, 0u);
  ASSERT_EQ(w.run(setup, "CREATE TABLE bw (id INT PRIMARY KEY, name VARCHAR(20))"), 0) << w.errors(setup);
  ASSERT_EQ(w.run(setup, "INSERT INTO bw SELECT X, 'r' || X FROM SYSTEM_RANGE(1, 8)"), 0) << w.errors(setup);
  uint32_t h = w.stmt();
  ASSERT_NE(h, 0u);
  ASSERT_EQ(w.option(h, OPT_CURSOR_TYPE, KEYSET), 0) << w.errors(h);
  ASSERT_EQ(w.option(h, OPT_ROWSET_SIZE, 3), 0) << w.errors(h);
  ASSERT_EQ(w.option(h, OPT_CONCURRENCY, 2), 0) << w.errors(h);
  ASSERT_EQ(w.run(h, "SELECT id, name FROM bw ORDER BY id"), 0) << w.errors(h);
  ASSERT_EQ(w.run(setup, "DELETE FROM bw WHERE id = 5"), 0) << w.errors(setup);
  RowSet values{};
  ASSERT_EQ(rs_init(&values, 1), 0);
  values.cols[0].type = RST_STRING;
  values.cols[0].elem_len = 8;
  values.cols_used = 1;
  ASSERT_EQ(rs_alloc_rows(&values, 3), 0);
  const char *names[] = {"u2", "u5", "u7"};
  for (int32_t r = 0; r < 3; r++) {
    strcpy(reinterpret_cast<char *>(rs_slot(&values.cols[0], r)), names[r]);
    values.cols[0].ind[r] = 0;
  }
  values.rows_filled = 3;
  uint32_t books[] = {2, 5, 7};
  uint16_t cols[] = {2};
  BulkOperationsArgs a{h, 5, {3, books}, 3, &values, {1, cols}, 1};
  BulkOperationsRes r{};
  ASSERT_EQ(qc_BulkOperations(w.qc, &a, &r), 0);
  rs_free(&values);
  EXPECT_EQ(r.status, 92) << w.errors(h);
  EXPECT_EQ(std::vector<uint16_t>(r.statuses.items, r.statuses.items + r.statuses.count),
            (std::vector<uint16_t>{2, 5, 2}));
  EXPECT_EQ(r.rows, 2);
  EXPECT_EQ(r.rowset, nullptr);
  qc_free(BULK_PROC, &r);
  EXPECT_TRUE(w.srv.alive());
}

/* Relative moves by offsets at the ends of the 32-bit range, from the first
 * rowset and (dynamic) from a short last rowset: a mixed cursor (keyset
 * size 10) reads the block that far away, finds no keys and answers 82; a
 * dynamic cursor that finds no row answers 86 forward and 85 backward. The
 * cursor then still scrolls normally. */
TEST_P(ScrollWire, RelativeMovesByExtremeOffsets) {
  Wire w;
  ASSERT_NO_FATAL_FAILURE(open_with_table(w, GetParam().path, "swx"));
  ASSERT_TRUE(w.keyset_client());
  struct Case {
    int type;
    int32_t keyset_size;
    int32_t from_orientation, from_row;
    int32_t offset;
    const char *expected;
  } cases[] = {
      {KEYSET, 10, FIRST, 1, INT_MAX, "status 82"},     {KEYSET, 10, FIRST, 1, INT_MIN, "status 82"},
      {KEYSET, 10, LAST, 0, INT_MAX, "status 82"},      {KEYSET, 10, LAST, 0, INT_MIN + 1, "status 82"},
      {DYNAMIC, 0, FIRST, 0, INT_MAX, "status 86"},     {DYNAMIC, 0, FIRST, 0, INT_MIN, "status 85"},
      {DYNAMIC, 0, RELATIVE, 18, INT_MIN, "status 85"}, {DYNAMIC, 0, RELATIVE, 18, INT_MAX, "status 86"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " offset " + std::to_string(c.offset));
    uint32_t h = w.stmt();
    ASSERT_NE(h, 0u);
    ASSERT_EQ(w.option(h, OPT_KEYSET_SIZE, c.keyset_size), 0) << w.errors(h);
    ASSERT_EQ(w.option(h, OPT_CURSOR_TYPE, c.type), 0) << w.errors(h);
    ASSERT_EQ(w.option(h, OPT_ROWSET_SIZE, 5), 0) << w.errors(h);
    ASSERT_EQ(w.run(h, "SELECT id FROM swx ORDER BY id"), 0) << w.errors(h);
    /* the dynamic relative move to 18 delivers the short rowset 18-20 */
    EXPECT_NE(w.fetch(h, c.from_orientation, c.from_row).find_first_of("0123456789"), std::string::npos);
    EXPECT_EQ(w.fetch(h, RELATIVE, c.offset), c.expected) << w.errors(h);
    ASSERT_TRUE(w.srv.alive()) << w.srv.stderr_text();
    EXPECT_EQ(w.fetch(h, FIRST, c.type == DYNAMIC ? 0 : 1), "1 2 3 4 5") << w.errors(h);
    int32_t res = -1;
    EXPECT_EQ(qc_call(w.qc, 9, &h, &res), 0);
  }
}

/* Positioned deletes act on the rowset the last fetch delivered (rows 11
 * to 15 of a keyset-driven cursor, rowset size 5): a rowset size set after
 * the fetch applies from the next fetch on, so all rows delete rows 11 to
 * 15 (five statuses 1) and row 7 is out of range (39); after a new cursor
 * type there is no fetched rowset (64). The ids left are read back. */
TEST_P(ScrollWire, PositionedDeletesActOnTheFetchedRowset) {
  Wire w;
  ASSERT_NO_FATAL_FAILURE(open_with_table(w, GetParam().path, "swf"));
  ASSERT_TRUE(w.keyset_client());
  struct Case {
    uint32_t option;
    int32_t value;
    int32_t row;
    int status;
    std::vector<uint16_t> statuses;
    const char *left; /* ids 11 to 20 left */
  } cases[] = {
      {OPT_ROWSET_SIZE, 10, -2, 0, {1, 1, 1, 1, 1}, "16 17 18 19 20"},
      {OPT_ROWSET_SIZE, 10, 7, 39, {}, "11 12 13 14 15 16 17 18 19 20"},
      {OPT_CURSOR_TYPE, DYNAMIC, 1, 64, {}, "11 12 13 14 15 16 17 18 19 20"},
  };
  uint32_t setup = w.stmt();
  ASSERT_NE(setup, 0u);
  for (const Case &c : cases) {
    SCOPED_TRACE("option " + std::to_string(c.option) + " row " + std::to_string(c.row));
    ASSERT_EQ(w.run(setup, "MERGE INTO swf SELECT X FROM SYSTEM_RANGE(1, 20)"), 0) << w.errors(setup);
    uint32_t h = w.cursor(KEYSET, 2, 5, "SELECT id FROM swf ORDER BY id");
    ASSERT_NE(h, 0u) << w.errors(w.conn);
    ASSERT_EQ(w.fetch(h, ABSOLUTE, 11), "11 12 13 14 15") << w.errors(h);
    ASSERT_EQ(w.option(h, c.option, c.value), 0) << w.errors(h);
    SetPosArgs a{h, c.row, 3, 0, nullptr, {0, nullptr}};
    SetPosRes r{};
    ASSERT_EQ(qc_SetPos(w.qc, &a, &r), 0);
    EXPECT_EQ(r.status, c.status) << w.errors(h);
    EXPECT_EQ(std::vector<uint16_t>(r.statuses.items, r.statuses.items + r.statuses.count), c.statuses);
    qc_free(SETPOS_PROC, &r);
    int32_t res = -1;
    EXPECT_EQ(qc_call(w.qc, 9, &h, &res), 0);
    EXPECT_EQ(w.ids("SELECT id FROM swf ORDER BY id"), "1 2 3 4 5 6 7 8 9 10 " + std::string(c.left));
  }
  EXPECT_TRUE(w.srv.alive());
}

/* Calls out of order on a keyset-driven cursor (rowset size 5) answer
 * their statuses and leave the agent serving: fetch and positioned delete
 * before the prepare (64), positioned delete before the first fetch (64),
 * rows outside the rowset (39), refresh (43), an unknown operation (0,
 * nothing done), bulk add and bookmarks outside the key set (15), fetch and
 * positioned delete after the cursor is closed (64), and every call on the
 * freed handle (21). */
TEST_P(ScrollWire, CallsOutOfOrderAnswerTheirStatuses) {
  Wire w;
  ASSERT_NO_FATAL_FAILURE(open_with_table(w, GetParam().path, "swo"));
  uint32_t h = w.stmt();
  ASSERT_NE(h, 0u);
  for (auto [code, value] : {std::pair<uint32_t, int32_t>{OPT_CURSOR_TYPE, KEYSET}, {OPT_CONCURRENCY, 2}, {OPT_ROWSET_SIZE, 5}})
    ASSERT_EQ(w.option(h, code, value), 0) << w.errors(h);
  enum Kind { FETCH, SETPOS, BULK, RUN, CLOSE, FREE };
  struct Step {
    Kind kind;
    int32_t a, b; /* fetch: orientation, row; setpos: row, operation; bulk: operation, bookmark */
    int expected;
  } steps[] = {
      {FETCH, NEXT, 0, 64},  {SETPOS, 1, 3, 64},    {RUN, 0, 0, 0},        {SETPOS, 1, 3, 64},
      {FETCH, ABSOLUTE, 1, 0}, {SETPOS, -1, 3, 39}, {SETPOS, 6, 3, 39},    {SETPOS, 1, 1, 43},
      {SETPOS, 1, 9, 0},     {BULK, 4, 1, 15},      {BULK, 6, 0, 15},      {BULK, 6, 21, 15},
      {CLOSE, 0, 0, 0},      {FETCH, NEXT, 0, 64},  {SETPOS, 1, 3, 64},    {FREE, 0, 0, 0},
      {FETCH, NEXT, 0, 21},  {SETPOS, 1, 3, 21},    {BULK, 6, 1, 21},
  };
  int step = 0;
  for (const Step &st : steps) {
    SCOPED_TRACE("step " + std::to_string(step++));
    int got = -1;
    int32_t res = -1;
    switch (st.kind) {
      case FETCH: {
        ExtendedFetchArgs a{h, st.b, st.a};
        ScrollFetchRes r{};
        ASSERT_EQ(qc_ExtendedFetch(w.qc, &a, &r), 0);
        got = r.status;
        qc_free(42, &r);
        break;
      }
      case SETPOS: {
        SetPosArgs a{h, st.a, static_cast<uint16_t>(st.b), 0, nullptr, {0, nullptr}};
        SetPosRes r{};
        ASSERT_EQ(qc_SetPos(w.qc, &a, &r), 0);
        got = r.status;
        qc_free(SETPOS_PROC, &r);
        break;
      }
      case BULK: {
        uint32_t book = static_cast<uint32_t>(st.b);
        BulkOperationsArgs a{h, static_cast<uint16_t>(st.a), {1, &book}, 1, nullptr, {0, nullptr}, 0};
        BulkOperationsRes r{};
        ASSERT_EQ(qc_BulkOperations(w.qc, &a, &r), 0);
        got = r.status;
        qc_free(BULK_PROC, &r);
        break;
      }
      case RUN: got = w.run(h, "SELECT id FROM swo ORDER BY id"); break;
      case CLOSE: got = qc_call(w.qc, 21, &h, &res) == 0 ? res : -1; break;
      case FREE: got = qc_call(w.qc, 9, &h, &res) == 0 ? res : -1; break;
    }
    EXPECT_EQ(got, st.expected) << w.errors(h);
  }
  /* nothing was deleted */
  EXPECT_EQ(w.ids("SELECT id FROM swo ORDER BY id"), "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20");
  EXPECT_TRUE(w.srv.alive());
}

/* Under values concurrency a new rowset size between two fetches of the
 * first rowset (4, then 3) applies to the second fetch on every cursor type
 * (the compare values are read for three keys, not four), and a positioned
 * update of its second row changes that row and no other. */
TEST_P(ScrollWire, RowsetSizeChangeUnderValuesConcurrency) {
  Wire w;
  ASSERT_TRUE(w.open(GetParam().path)) << w.srv.stderr_text();
  ASSERT_TRUE(w.keyset_client());
  uint32_t setup = w.stmt();
  ASSERT_NE(setup, 0u);
  ASSERT_EQ(w.run(setup, "CREATE TABLE swr (id INT PRIMARY KEY, v INT)"), 0) << w.errors(setup);
  struct Case {
    const char *name;
    int type;
    int32_t keyset_size;
  } cases[] = {
      {"static", STATIC, 0}, {"keyset-driven", KEYSET, 0}, {"mixed", KEYSET, 6}, {"dynamic", DYNAMIC, 0},
  };
  RowSet values;
  ASSERT_TRUE(one_int_row(&values, 999));
  uint16_t col = 2;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(w.run(setup, "DELETE FROM swr"), 0) << w.errors(setup);
    ASSERT_EQ(w.run(setup, "INSERT INTO swr SELECT X, X * 10 FROM SYSTEM_RANGE(1, 12)"), 0) << w.errors(setup);
    uint32_t h = w.stmt();
    ASSERT_NE(h, 0u);
    ASSERT_EQ(w.option(h, OPT_KEYSET_SIZE, c.keyset_size), 0) << w.errors(h);
    ASSERT_EQ(w.option(h, OPT_CURSOR_TYPE, c.type), 0) << w.errors(h);
    ASSERT_EQ(w.option(h, OPT_CONCURRENCY, 4), 0) << w.errors(h);
    ASSERT_EQ(w.option(h, OPT_ROWSET_SIZE, 4), 0) << w.errors(h);
    ASSERT_EQ(w.run(h, "SELECT id, v FROM swr ORDER BY id"), 0) << w.errors(h);
    const int32_t first_row = c.type == DYNAMIC ? 0 : 1;
    ASSERT_EQ(w.fetch(h, FIRST, first_row), "1 2 3 4") << w.errors(h);
    ASSERT_EQ(w.option(h, OPT_ROWSET_SIZE, 3), 0) << w.errors(h);
    ASSERT_EQ(w.fetch(h, FIRST, first_row), "1 2 3") << w.errors(h);
    SetPosArgs a{h, 2, 2, 0, &values, {1, &col}};
    SetPosRes r{};
    ASSERT_EQ(qc_SetPos(w.qc, &a, &r), 0);
    EXPECT_EQ(r.status, 0) << w.errors(h);
    EXPECT_EQ(std::vector<uint16_t>(r.statuses.items, r.statuses.items + r.statuses.count), std::vector<uint16_t>{2});
    qc_free(SETPOS_PROC, &r);
    int32_t res = -1;
    EXPECT_EQ(qc_call(w.qc, 9, &h, &res), 0);
    /* only row 2 holds the new value; every other row is as inserted */
    EXPECT_EQ(w.ids("SELECT id FROM swr WHERE v = 999"), "2");
    EXPECT_EQ(w.ids("SELECT id FROM swr WHERE v = id * 10 ORDER BY id"), "1 3 4 5 6 7 8 9 10 11 12");
  }
  rs_free(&values);
  EXPECT_TRUE(w.srv.alive());
}

/* One row of a fetched row set as "id|v" (a 32-bit integer and a text;
 * NULL as "-"), with "#s" after it when its row status s is not 0. */
std::string row_of(const RowSet &rs, int32_t r, uint16_t status) {
  std::string out;
  for (uint16_t c = 0; c < rs.cols_used; c++) {
    const ColumnBuffer &b = rs.cols[c];
    out += c ? "|" : "";
    if (b.ind[r] != 0) {
      out += "-";
    } else if (b.type == RST_LONG) {
      int32_t v = 0;
      memcpy(&v, rs_slot(&b, r), 4);
      out += std::to_string(v);
    } else if (b.type == RST_STRING) {
      out += reinterpret_cast<const char *>(rs_slot(&b, r));
    } else if (b.type == RST_LONGCHAR) {
      LongValue lv{};
      memcpy(&lv, rs_slot(&b, r), sizeof lv);
      out += std::string(static_cast<const char *>(lv.buf), lv.buf ? lv.size : 0);
    } else {
      out += "?" + std::to_string(b.type);
    }
  }
  return status ? out + "#" + std::to_string(status) : out;
}

/* One row of one 32-bit integer parameter, and its description. */
struct IntParam {
  RowSet rs{};
  ParamDesc desc{4, RST_LONG, 10, 0, 1};
  explicit IntParam(int32_t v) {
    EXPECT_EQ(rs_init(&rs, 1), 0);
    rs.cols[0].type = RST_LONG;
    rs.cols[0].elem_len = 4;
    rs.cols_used = 1;
    EXPECT_EQ(rs_alloc_rows(&rs, 1), 0);
    memcpy(rs_slot(&rs.cols[0], 0), &v, 4);
    rs.cols[0].ind[0] = 0;
    rs.rows_filled = 1;
  }
  ~IntParam() { rs_free(&rs); }
};

/* Prepare once, execute many. A SELECT with a parameter (ids above it) is
 * prepared once on a cursor of each scrollable type (rowset size 3; the
 * mixed cursor holds 6 keys) over ids 1 to 10, executed with 6 and
 * fetched, then executed with 2: after a close, with the cursor still
 * open, and through prepare-execute and prepare-execute-describe without
 * text. The first rowset of the first execution, and every row of the
 * second (walked forward from the first rowset, across the mixed cursor's
 * key blocks), are the rows of a forward-only read of the same query with
 * the same value, each with row status 0. On the agent's H2 connection,
 * and with_pg set, on PostgreSQL too when the test runs through
 * tests/pg/with_pg.sh (one build is enough there: the driver's first
 * connection is the slow part, and the cursor layer is the same). */
void prepared_cursors_execute_again(Wire &w, bool with_pg) {
  const qmrtest::DriverEnv pg = qmrtest::driver_env(qmrtest::DB_POSTGRES, "");
  if (with_pg && !pg.error.empty()) FAIL() << pg.error;
  std::vector<std::pair<std::string, uint32_t>> dbs{{"H2", w.conn}};
  if (with_pg && pg.available) {
    uint32_t env = 0, conn = 0;
    ASSERT_TRUE(open_connection(w.qc, pg.info.driver_class, pg.url.c_str(), pg.user.c_str(), pg.password.c_str(),
                                &env, &conn));
    dbs.push_back({"PostgreSQL", conn});
  }
  const char *sql = "SELECT id, v FROM swre WHERE id > ? ORDER BY id";
  enum How { CLOSE_EXECUTE, EXECUTE_OPEN, PREPARE_EXECUTE, PREP_EXEC_DESCRIBE };
  const char *how_names[] = {"close, execute", "execute while open", "prepare-execute without text",
                             "prepare-execute-describe without text"};
  const struct {
    const char *name;
    int type;
    int32_t keyset_size;
  } kinds[] = {{"static", STATIC, 0}, {"keyset-driven", KEYSET, 0}, {"mixed", KEYSET, 6}, {"dynamic", DYNAMIC, 0}};
  for (const auto &[db, conn] : dbs) {
    SCOPED_TRACE(db);
    w.conn = conn;
    ASSERT_TRUE(w.keyset_client());
    const uint32_t setup = w.stmt();
    ASSERT_NE(setup, 0u);
    (void)w.run(setup, "DROP TABLE IF EXISTS swre");
    ASSERT_EQ(w.run(setup, "CREATE TABLE swre (id INT PRIMARY KEY, v VARCHAR(10))"), 0) << w.errors(setup);
    std::string insert = "INSERT INTO swre VALUES ";
    for (int i = 1; i <= 10; i++) insert += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 'v" + std::to_string(i) + "')";
    ASSERT_EQ(w.run(setup, insert.c_str()), 0) << w.errors(setup);
    /* The rows of the query read forward on a statement of its own. */
    auto forward = [&](int32_t above) {
      std::vector<std::string> rows;
      const uint32_t f = w.stmt();
      IntParam p(above);
      PrepareExecuteArgs pe{f, const_cast<char *>(sql), &p.rs, {1, &p.desc}};
      int32_t res = -1;
      EXPECT_EQ(qc_PrepareExecute(w.qc, &pe, &res), 0);
      EXPECT_EQ(res, 0) << w.errors(f);
      FetchArgs fa{f, 100};
      FetchRes fr{};
      EXPECT_EQ(qc_Fetch(w.qc, &fa, &fr), 0);
      for (int32_t i = 0; i < fr.rows.rows_filled; i++) rows.push_back(row_of(fr.rows, i, 0));
      qc_free(FETCH_PROC, &fr);
      (void)qc_call(w.qc, 9, const_cast<uint32_t *>(&f), &res);
      return rows;
    };
    const std::vector<std::string> above6 = forward(6), above2 = forward(2);
    ASSERT_EQ(above6.size(), 4u);
    ASSERT_EQ(above2.size(), 8u);
    /* The rows of rowsets from the first on: one rowset, or every one
     * until a fetch delivers no full rowset. */
    auto rowsets = [&](uint32_t h, bool all) {
      std::vector<std::string> rows;
      for (int i = 0; i < (all ? 5 : 1); i++) {
        ExtendedFetchArgs a{h, 1 + 3 * i, i == 0 ? FIRST : NEXT};
        ScrollFetchRes r{};
        EXPECT_EQ(qc_ExtendedFetch(w.qc, &a, &r), 0);
        const int32_t n = r.status == 0 && r.rows ? r.rows->rows.rows_filled : 0;
        if (r.status != 0 && r.status != 82 && r.status != 86) rows.push_back("status " + std::to_string(r.status) + ": " + w.errors(h));
        for (int32_t k = 0; k < n; k++) rows.push_back(row_of(r.rows->rows, k, k < r.rows->count ? r.rows->statuses[k] : 0));
        qc_free(42, &r);
        if (n < 3) break;
      }
      return rows;
    };
    for (const auto &kind : kinds) {
      for (How how : {CLOSE_EXECUTE, EXECUTE_OPEN, PREPARE_EXECUTE, PREP_EXEC_DESCRIBE}) {
        SCOPED_TRACE(std::string(kind.name) + " cursor, second execution: " + how_names[how]);
        uint32_t h = w.stmt();
        ASSERT_NE(h, 0u);
        ASSERT_EQ(w.option(h, OPT_KEYSET_SIZE, kind.keyset_size), 0) << w.errors(h);
        ASSERT_EQ(w.option(h, OPT_CURSOR_TYPE, kind.type), 0) << w.errors(h);
        ASSERT_EQ(w.option(h, OPT_ROWSET_SIZE, 3), 0) << w.errors(h);
        int32_t res = -1;
        PrepareArgs pa{h, const_cast<char *>(sql)};
        ASSERT_EQ(qc_Prepare(w.qc, &pa, &res), 0);
        ASSERT_EQ(res, 0) << w.errors(h);
        {
          IntParam p(6);
          SetParamDescsArgs da{h, {1, &p.desc}};
          ASSERT_EQ(qc_SetParamDescs(w.qc, &da, &res), 0);
          ASSERT_EQ(res, 0) << w.errors(h);
          SetParamsArgs sa{h, &p.rs};
          ASSERT_EQ(qc_SetParams(w.qc, &sa, &res), 0);
          ASSERT_EQ(res, 0) << w.errors(h);
          ASSERT_EQ(qc_Execute(w.qc, &h, &res), 0);
          ASSERT_EQ(res, 0) << w.errors(h);
        }
        EXPECT_EQ(rowsets(h, false), std::vector<std::string>(above6.begin(), above6.begin() + 3));
        IntParam p(2);
        switch (how) {
          case CLOSE_EXECUTE:
          case EXECUTE_OPEN: {
            if (how == CLOSE_EXECUTE) {
              ASSERT_EQ(qc_call(w.qc, 21, &h, &res), 0);
              ASSERT_EQ(res, 0) << w.errors(h);
            }
            SetParamsArgs sa{h, &p.rs};
            ASSERT_EQ(qc_SetParams(w.qc, &sa, &res), 0);
            ASSERT_EQ(res, 0) << w.errors(h);
            ASSERT_EQ(qc_Execute(w.qc, &h, &res), 0);
            break;
          }
          case PREPARE_EXECUTE: {
            PrepareExecuteArgs pe{h, nullptr, &p.rs, {1, &p.desc}};
            ASSERT_EQ(qc_PrepareExecute(w.qc, &pe, &res), 0);
            break;
          }
          case PREP_EXEC_DESCRIBE: {
            PrepExecDescribeArgs a{h, nullptr, &p.rs, {1, &p.desc}, 3};
            PrepExecDescribeRes r{};
            ASSERT_EQ(qc_PrepExecDescribe(w.qc, &a, &r), 0);
            res = r.status;
            EXPECT_EQ(r.cols.count, 2u);
            qc_free(45, &r);
            break;
          }
        }
        EXPECT_EQ(res, 0) << w.errors(h);
        EXPECT_EQ(rowsets(h, true), above2);
        EXPECT_EQ(qc_call(w.qc, 9, &h, &res), 0);
      }
    }
    /* The cursor type set between two executions, without a prepare, from
     * each type to each other (forward-only too): after a close with the
     * new value set after the type, or (half of the pairs) with the cursor
     * still open and the new value set before the type. The second
     * execution runs the user's statement with its new value for the new
     * type: every row of it, read forward or scrolled. */
    const struct {
      const char *name;
      int type;
      int32_t keyset_size;
    } types[] = {{"forward-only", 0, 0}, {"static", STATIC, 0}, {"keyset-driven", KEYSET, 0},
                 {"mixed", KEYSET, 6},   {"dynamic", DYNAMIC, 0}};
    for (size_t f = 0; f < std::size(types); f++)
      for (size_t t = 0; t < std::size(types); t++) {
        if (f == t) continue;
        const auto &from = types[f], &to = types[t];
        const bool close = (f + t) % 2 == 0;
        SCOPED_TRACE(std::string("from ") + from.name + " to " + to.name + (close ? ", closed" : ", open"));
        uint32_t h = w.stmt();
        ASSERT_NE(h, 0u);
        ASSERT_EQ(w.option(h, OPT_KEYSET_SIZE, from.keyset_size), 0) << w.errors(h);
        ASSERT_EQ(w.option(h, OPT_ROWSET_SIZE, 3), 0) << w.errors(h);
        ASSERT_EQ(w.option(h, OPT_CURSOR_TYPE, from.type), 0) << w.errors(h);
        int32_t res = -1;
        PrepareArgs pa{h, const_cast<char *>(sql)};
        ASSERT_EQ(qc_Prepare(w.qc, &pa, &res), 0);
        ASSERT_EQ(res, 0) << w.errors(h);
        auto set_value = [&](int32_t above) {
          IntParam p(above);
          SetParamDescsArgs da{h, {1, &p.desc}};
          EXPECT_EQ(qc_SetParamDescs(w.qc, &da, &res), 0);
          EXPECT_EQ(res, 0) << w.errors(h);
          SetParamsArgs sa{h, &p.rs};
          EXPECT_EQ(qc_SetParams(w.qc, &sa, &res), 0);
          EXPECT_EQ(res, 0) << w.errors(h);
        };
        auto execute = [&] {
          EXPECT_EQ(qc_Execute(w.qc, &h, &res), 0);
          EXPECT_EQ(res, 0) << w.errors(h);
        };
        auto read_forward = [&] {
          std::vector<std::string> rows;
          FetchArgs fa{h, 100};
          FetchRes fr{};
          EXPECT_EQ(qc_Fetch(w.qc, &fa, &fr), 0);
          if (fr.status) rows.push_back("status " + std::to_string(fr.status) + ": " + w.errors(h));
          for (int32_t i = 0; i < fr.rows.rows_filled; i++) rows.push_back(row_of(fr.rows, i, 0));
          qc_free(FETCH_PROC, &fr);
          return rows;
        };
        set_value(6);
        execute();
        if (from.type)
          EXPECT_EQ(rowsets(h, false), std::vector<std::string>(above6.begin(), above6.begin() + 3));
        else
          EXPECT_EQ(read_forward(), above6);
        if (close) {
          ASSERT_EQ(qc_call(w.qc, 21, &h, &res), 0);
          ASSERT_EQ(res, 0) << w.errors(h);
        }
        if (!close) set_value(2);
        ASSERT_EQ(w.option(h, OPT_KEYSET_SIZE, to.keyset_size), 0) << w.errors(h);
        ASSERT_EQ(w.option(h, OPT_CURSOR_TYPE, to.type), 0) << w.errors(h);
        if (close) set_value(2);
        execute();
        EXPECT_EQ(to.type ? rowsets(h, true) : read_forward(), above2);
        EXPECT_EQ(qc_call(w.qc, 9, &h, &res), 0);
      }
    (void)w.run(setup, "DROP TABLE swre");
  }
}

/* The combined entries and batch items without SQL text: prepare-execute,
 * prepare-execute-describe and a batch item run the statement as it was
 * prepared (an insert of the next id, one row each time; a keyset-driven
 * SELECT that then scrolls), and allocate-prepare hands back a statement
 * with the cursor type asked for, ready for any text. Then, on the same
 * agent, prepared cursors of every type executed again with new values
 * (prepared_cursors_execute_again). */
TEST_P(ScrollWire, CombinedEntriesWithoutTextRunThePreparedStatement) {
  Wire w;
  ASSERT_NO_FATAL_FAILURE(open_with_table(w, GetParam().path, "swt"));
  uint32_t setup = w.stmt();
  ASSERT_NE(setup, 0u);
  ASSERT_EQ(w.run(setup, "DELETE FROM swt WHERE id > 3"), 0) << w.errors(setup);
  const char *next_id = "INSERT INTO swt SELECT MAX(id) + 1 FROM swt";
  uint32_t h = w.stmt();
  ASSERT_NE(h, 0u);
  PrepareArgs pa{h, const_cast<char *>(next_id)};
  int32_t res = -1;
  ASSERT_EQ(qc_Prepare(w.qc, &pa, &res), 0);
  ASSERT_EQ(res, 0) << w.errors(h);
  EXPECT_EQ(w.run(h, nullptr), 0) << w.errors(h);
  EXPECT_EQ(w.ids("SELECT id FROM swt ORDER BY id"), "1 2 3 4");
  {
    PrepExecDescribeArgs a{h, nullptr, nullptr, {0, nullptr}, 1};
    PrepExecDescribeRes r{};
    ASSERT_EQ(qc_PrepExecDescribe(w.qc, &a, &r), 0);
    EXPECT_EQ(r.status, 0) << w.errors(h);
    EXPECT_EQ(r.value, 1); /* rows inserted */
    qc_free(45, &r);
  }
  EXPECT_EQ(w.ids("SELECT id FROM swt ORDER BY id"), "1 2 3 4 5");
  {
    SqlBatchItem items[2] = {{nullptr, {0, nullptr}, nullptr},
                             {const_cast<char *>("DELETE FROM swt WHERE id < 3"), {0, nullptr}, nullptr}};
    ExecBatchArgs a{h, {2, items}};
    ExecBatchRes r{};
    ASSERT_EQ(qc_ExecBatch(w.qc, &a, &r), 0);
    EXPECT_EQ(r.status, 0) << w.errors(h);
    EXPECT_EQ(std::vector<int32_t>(r.counts.items, r.counts.items + r.counts.count), (std::vector<int32_t>{1, 2}));
    qc_free(50, &r);
  }
  EXPECT_EQ(w.ids("SELECT id FROM swt ORDER BY id"), "3 4 5 6");

  /* a keyset-driven SELECT prepared first, executed without text */
  uint32_t k = w.stmt();
  ASSERT_NE(k, 0u);
  ASSERT_EQ(w.option(k, OPT_CURSOR_TYPE, KEYSET), 0) << w.errors(k);
  ASSERT_EQ(w.option(k, OPT_ROWSET_SIZE, 2), 0) << w.errors(k);
  PrepareArgs ka{k, const_cast<char *>("SELECT id FROM swt ORDER BY id")};
  ASSERT_EQ(qc_Prepare(w.qc, &ka, &res), 0);
  ASSERT_EQ(res, 0) << w.errors(k);
  EXPECT_EQ(w.run(k, nullptr), 0) << w.errors(k);
  EXPECT_EQ(w.fetch(k, LAST, 0), "5 6") << w.errors(k);
  EXPECT_EQ(w.fetch(k, FIRST, 1), "3 4") << w.errors(k);

  /* allocate-prepare without text: a static read-only statement */
  AllocPrepareArgs aa{w.conn, nullptr, STATIC, 1};
  AllocPrepareRes ar{};
  ASSERT_EQ(qc_AllocPrepare(w.qc, &aa, &ar), 0);
  EXPECT_EQ(ar.status, 0) << w.errors(w.conn);
  ASSERT_NE(ar.handle, 0u);
  EXPECT_EQ(w.run(ar.handle, "SELECT id FROM swt ORDER BY id"), 0) << w.errors(ar.handle);
  EXPECT_EQ(w.fetch(ar.handle, LAST, 0), "6") << w.errors(ar.handle);
  EXPECT_EQ(w.fetch(ar.handle, PRIOR, 3), "5") << w.errors(ar.handle);
  EXPECT_EQ(qc_call(w.qc, 9, &ar.handle, &res), 0);
  EXPECT_EQ(res, 0);
  ASSERT_NO_FATAL_FAILURE(prepared_cursors_execute_again(w, std::string(GetParam().name) == "MultiThreaded"));
  EXPECT_TRUE(w.srv.alive());
}

/* A statement that is not a query runs without a cursor even where the
 * layer's grammar cannot read it (a NULL value item): on every scrollable
 * cursor type the prepare answers 0, the row is not there until the
 * execute, and the execute inserts it once. */
TEST_P(ScrollWire, UnreadableNonQueriesRunOnceWithoutACursor) {
  Wire w;
  ASSERT_TRUE(w.open(GetParam().path)) << w.srv.stderr_text();
  ASSERT_TRUE(w.keyset_client());
  uint32_t setup = w.stmt();
  ASSERT_NE(setup, 0u);
  ASSERT_EQ(w.run(setup, "CREATE TABLE swn (id INT PRIMARY KEY, name VARCHAR(10))"), 0) << w.errors(setup);
  std::string inserted;
  for (int type : {KEYSET, DYNAMIC, STATIC}) {
    SCOPED_TRACE("cursor type " + std::to_string(type));
    uint32_t h = w.stmt();
    ASSERT_NE(h, 0u);
    ASSERT_EQ(w.option(h, OPT_CURSOR_TYPE, type), 0) << w.errors(h);
    const std::string sql = "INSERT INTO swn VALUES (" + std::to_string(type) + ", NULL)";
    PrepareArgs pa{h, const_cast<char *>(sql.c_str())};
    int32_t res = -1;
    ASSERT_EQ(qc_Prepare(w.qc, &pa, &res), 0);
    EXPECT_EQ(res, 0) << w.errors(h);
    EXPECT_EQ(w.ids("SELECT id FROM swn WHERE name IS NULL ORDER BY id"), inserted);
    ASSERT_EQ(qc_Execute(w.qc, &h, &res), 0);
    EXPECT_EQ(res, 0) << w.errors(h);
    inserted += (inserted.empty() ? "" : " ") + std::to_string(type);
    EXPECT_EQ(w.ids("SELECT id FROM swn WHERE name IS NULL ORDER BY id"), inserted);
  }
  EXPECT_TRUE(w.srv.alive());
}

/* A prepare the layer refuses leaves nothing to execute: on a statement
 * that held an insert, the refused SELECT's execute answers 22 with its
 * message ("Function sequence error") and the table keeps its rows; a
 * prepare that succeeds afterwards runs again. */
TEST_P(ScrollWire, ExecuteAfterARefusedPrepareRunsNothing) {
  Wire w;
  ASSERT_NO_FATAL_FAILURE(open_with_table(w, GetParam().path, "swu"));
  ASSERT_TRUE(w.keyset_client());
  ASSERT_EQ(w.run(w.stmt(), "DELETE FROM swu WHERE id > 2"), 0);
  struct Case {
    int type;
    const char *sql;
    int32_t refused;
  } cases[] = {
      {KEYSET, "SELECT id, COUNT(*) FROM swu GROUP BY id", 88},
      {DYNAMIC, "SELECT a.id FROM swu a LEFT OUTER JOIN swu b ON a.id = b.id", 153},
      {KEYSET, "SELECT id + 1, id FROM swu ORDER BY 1", 99},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    uint32_t h = w.stmt();
    ASSERT_NE(h, 0u);
    ASSERT_EQ(w.option(h, OPT_CURSOR_TYPE, c.type), 0) << w.errors(h);
    int32_t res = -1;
    PrepareArgs insert{h, const_cast<char *>("INSERT INTO swu SELECT MAX(id) + 1 FROM swu")};
    ASSERT_EQ(qc_Prepare(w.qc, &insert, &res), 0);
    ASSERT_EQ(res, 0) << w.errors(h);
    PrepareArgs refused{h, const_cast<char *>(c.sql)};
    ASSERT_EQ(qc_Prepare(w.qc, &refused, &res), 0);
    EXPECT_EQ(res, c.refused) << w.errors(h);
    (void)w.errors(h);
    ASSERT_EQ(qc_Execute(w.qc, &h, &res), 0);
    EXPECT_EQ(res, 22);
    /* the answer says why */
    std::string said = w.errors(h);
    EXPECT_NE(said.find("Function sequence error"), std::string::npos) << said;
    EXPECT_EQ(w.run(h, nullptr), 22);
    said = w.errors(h);
    EXPECT_NE(said.find("Function sequence error"), std::string::npos) << said;
    EXPECT_EQ(w.fetch(h, NEXT, 1).substr(0, 6), "status") << w.errors(h);
    EXPECT_EQ(w.ids("SELECT id FROM swu ORDER BY id"), "1 2");
    ASSERT_EQ(qc_Prepare(w.qc, &insert, &res), 0);
    ASSERT_EQ(res, 0) << w.errors(h);
    ASSERT_EQ(qc_Execute(w.qc, &h, &res), 0);
    EXPECT_EQ(res, 0) << w.errors(h);
    EXPECT_EQ(w.ids("SELECT id FROM swu ORDER BY id"), "1 2 3");
    ASSERT_EQ(w.run(w.stmt(), "DELETE FROM swu WHERE id > 2"), 0);
    EXPECT_EQ(qc_call(w.qc, 9, &h, &res), 0);
  }
  EXPECT_TRUE(w.srv.alive());
}

/* A statement prepared once whose execute failed stays prepared, on both
 * programs, on H2 and PostgreSQL: a SELECT without markers prepared on a
 * forward-only, static, keyset-driven or dynamic cursor is executed, read
 * and closed, then executed while its query cannot succeed: it locks a row
 * (through a function it calls) that another transaction holds, under a
 * query timeout of 1 second (on H2, whose lock wait the timeout does not
 * cut short, the session's lock timeout ends it), or, on H2, a row
 * divides by zero. That execute fails with a message; once the other
 * transaction has ended and the timeout is cleared, or the row is mended,
 * the next execute answers 0 and delivers every row. */
TEST_P(ScrollWire, FailedExecuteLeavesThePreparedStatementPrepared) {
  Wire w;
  ASSERT_TRUE(w.start_with_fixtures(GetParam().path)) << w.srv.stderr_text();
  const qmrtest::DriverEnv pg = qmrtest::driver_env(qmrtest::DB_POSTGRES, "");
  if (!pg.error.empty()) FAIL() << pg.error;
  struct Db {
    std::string name, driver, url, user, password;
  };
  std::vector<Db> dbs{{"H2", "org.h2.Driver", "jdbc:h2:mem:scrollwirefail;DB_CLOSE_DELAY=-1", "sa", ""}};
  if (pg.available) dbs.push_back({"PostgreSQL", pg.info.driver_class, pg.url, pg.user, pg.password});
  enum : uint32_t { OPT_TIMEOUT = 0x32030000, OPT_AUTOCOMMIT = 0x22030000 };
  enum Failure { LOCKED_ROW, DIVISION_BY_ZERO };
  const struct {
    Failure failure;
    const char *name, *sql;
  } failures[] = {
      {LOCKED_ROW, "a row lock held under a timeout",
       "SELECT id FROM swfe WHERE swfe_lock_row('swfl', 1) = 1 ORDER BY id"},
      {DIVISION_BY_ZERO, "a division by zero", "SELECT id FROM swfe WHERE 6 / d > 0 ORDER BY id"},
  };
  const struct {
    const char *name;
    int type;
  } kinds[] = {{"forward-only", 0}, {"static", STATIC}, {"keyset-driven", KEYSET}, {"dynamic", DYNAMIC}};
  for (const Db &db : dbs) {
    SCOPED_TRACE(db.name);
    const bool on_pg = db.name == "PostgreSQL";
    ASSERT_TRUE(open_connection(w.qc, db.driver.c_str(), db.url.c_str(), db.user.c_str(), db.password.c_str(),
                                &w.env, &w.conn));
    ASSERT_TRUE(w.keyset_client());
    uint32_t holder_env = 0, holder = 0;
    ASSERT_TRUE(open_connection(w.qc, db.driver.c_str(), db.url.c_str(), db.user.c_str(), db.password.c_str(),
                                &holder_env, &holder));
    ASSERT_EQ(w.option(holder, OPT_AUTOCOMMIT, 0), 0);
    HandleRes hr{};
    ASSERT_EQ(qc_AllocStmt(w.qc, &holder, &hr), 0);
    ASSERT_EQ(hr.status, 0);
    const uint32_t holds = hr.handle;
    const uint32_t setup = w.stmt();
    ASSERT_NE(setup, 0u);
    for (const char *t : {"swfe", "swfl"}) (void)w.run(setup, (std::string("DROP TABLE ") + t).c_str());
    ASSERT_EQ(w.run(setup, "CREATE TABLE swfe (id INT PRIMARY KEY, d INT)"), 0) << w.errors(setup);
    ASSERT_EQ(w.run(setup, "INSERT INTO swfe VALUES (1, 1), (2, 2), (3, 3)"), 0) << w.errors(setup);
    ASSERT_EQ(w.run(setup, "CREATE TABLE swfl (id INT PRIMARY KEY)"), 0) << w.errors(setup);
    ASSERT_EQ(w.run(setup, "INSERT INTO swfl VALUES (1)"), 0) << w.errors(setup);
    ASSERT_EQ(w.run(setup, on_pg ? "CREATE OR REPLACE FUNCTION swfe_lock_row(t TEXT, k INT) RETURNS INT AS $$ BEGIN "
                                   "EXECUTE format('SELECT 1 FROM %I WHERE id = $1 FOR UPDATE', t) USING k; "
                                   "RETURN 1; END $$ LANGUAGE plpgsql VOLATILE"
                                 : "CREATE ALIAS swfe_lock_row FOR 'qmrtest.RowLock.lockRow'"),
              0)
        << w.errors(setup);
    if (!on_pg) {
      ASSERT_EQ(w.run(setup, "SET LOCK_TIMEOUT 300"), 0) << w.errors(setup);
    }
    for (const auto &f : failures)
      for (const auto &k : kinds) {
        if (on_pg && f.failure == DIVISION_BY_ZERO) continue;
        SCOPED_TRACE(std::string(k.name) + ", " + f.name);
        uint32_t h = w.stmt();
        ASSERT_NE(h, 0u);
        ASSERT_EQ(w.option(h, OPT_CURSOR_TYPE, k.type), 0) << w.errors(h);
        ASSERT_EQ(w.option(h, OPT_ROWSET_SIZE, 4), 0) << w.errors(h);
        /* a forward-only cursor reads on, a scrollable one its first rowset */
        const int32_t orientation = k.type == 0 ? NEXT : FIRST, row = k.type == KEYSET || k.type == STATIC ? 1 : 0;
        int32_t res = -1;
        PrepareArgs pa{h, const_cast<char *>(f.sql)};
        ASSERT_EQ(qc_Prepare(w.qc, &pa, &res), 0);
        ASSERT_EQ(res, 0) << w.errors(h);
        ASSERT_EQ(qc_Execute(w.qc, &h, &res), 0);
        ASSERT_EQ(res, 0) << w.errors(h);
        ASSERT_EQ(w.fetch(h, orientation, row), "1 2 3") << w.errors(h);
        ASSERT_EQ(qc_call(w.qc, 21, &h, &res), 0);
        ASSERT_EQ(res, 0) << w.errors(h);
        if (f.failure == LOCKED_ROW) {
          ASSERT_EQ(w.run(holds, "UPDATE swfl SET id = id WHERE id = 1"), 0) << w.errors(holds);
          ASSERT_EQ(w.option(h, OPT_TIMEOUT, 1), 0) << w.errors(h);
        } else {
          ASSERT_EQ(w.run(setup, "UPDATE swfe SET d = 0 WHERE id = 2"), 0) << w.errors(setup);
        }
        ASSERT_EQ(qc_Execute(w.qc, &h, &res), 0);
        std::string failed = res ? "status " + std::to_string(res) : w.fetch(h, orientation, row);
        EXPECT_EQ(failed.rfind("status", 0), 0u) << failed;
        EXPECT_NE(w.errors(h), "");
        if (f.failure == LOCKED_ROW) {
          ASSERT_EQ(qc_Rollback(w.qc, &holder, &res), 0);
          ASSERT_EQ(res, 0) << w.errors(holder);
          ASSERT_EQ(w.option(h, OPT_TIMEOUT, 0), 0) << w.errors(h);
        } else {
          ASSERT_EQ(w.run(setup, "UPDATE swfe SET d = 2 WHERE id = 2"), 0) << w.errors(setup);
        }
        ASSERT_EQ(qc_Execute(w.qc, &h, &res), 0);
        EXPECT_EQ(res, 0) << w.errors(h);
        EXPECT_EQ(w.fetch(h, orientation, row), "1 2 3") << w.errors(h);
        EXPECT_EQ(qc_call(w.qc, 9, &h, &res), 0);
      }
    (void)w.run(setup, on_pg ? "DROP FUNCTION swfe_lock_row(TEXT, INT)" : "DROP ALIAS swfe_lock_row");
    for (const char *t : {"swfe", "swfl"}) (void)w.run(setup, (std::string("DROP TABLE ") + t).c_str());
  }
  EXPECT_TRUE(w.srv.alive());
}

/* What the information items claim of cursors works: every bit that a
 * cursor-attribute item claims (144 dynamic, 146 forward-only, 150
 * keyset-driven, 167 static: fetch orientations, lock type, positioned
 * operations; 145, 147, 151, 168: concurrencies) and every positioned
 * operation item 79 claims is exercised once on a fresh cursor of its type
 * and answers 0. A bit this test does not know is a failure: a new claim
 * needs its exercise here. */
TEST_P(ScrollWire, EveryClaimedCursorCapabilityWorks) {
  Wire w;
  ASSERT_TRUE(w.open(GetParam().path)) << w.srv.stderr_text();
  ASSERT_TRUE(w.keyset_client());
  uint32_t setup = w.stmt();
  ASSERT_NE(setup, 0u);
  ASSERT_EQ(w.run(setup, "CREATE TABLE swc (id INT PRIMARY KEY, v INT)"), 0) << w.errors(setup);
  ASSERT_EQ(w.run(setup, "INSERT INTO swc SELECT X, X FROM SYSTEM_RANGE(1, 12)"), 0) << w.errors(setup);
  auto item = [&](uint16_t number) {
    GetInfoArgs gi{w.conn, 0x22040000u | number};
    GetInfoRes gr{};
    if (qc_GetInfo(w.qc, &gi, &gr) != 0) return -1;
    int32_t v = gr.status ? -1 : gr.ival;
    qc_free(1, &gr);
    return v;
  };
  enum { FORWARD_ONLY = 0, BOOKMARK = 8 };
  enum { POSITION = 0, REFRESH = 1, UPDATE = 2, DELETE = 3, ADD = 4 };
  /* One positioned operation on row 1 of the cursor's first rowset: an
   * update writes v, an add writes a new id and v. */
  RowSet values[2] = {};
  for (int n = 0; n < 2; n++) {
    ASSERT_EQ(rs_init(&values[n], static_cast<uint16_t>(n + 1)), 0);
    for (int c = 0; c <= n; c++) {
      values[n].cols[c].type = RST_LONG;
      values[n].cols[c].elem_len = 4;
    }
    values[n].cols_used = static_cast<uint16_t>(n + 1);
    ASSERT_EQ(rs_alloc_rows(&values[n], 1), 0);
    values[n].rows_filled = 1;
  }
  int32_t next_id = 100;
  auto setpos = [&](uint32_t h, uint16_t operation) {
    uint16_t cols[] = {1, 2};
    RowSet *vals = operation == UPDATE ? &values[0] : operation == ADD ? &values[1] : nullptr;
    const int32_t id = next_id++;
    for (int c = 0; vals && c < vals->cols_used; c++) {
      memcpy(rs_slot(&vals->cols[c], 0), &id, 4);
      vals->cols[c].ind[0] = 0;
    }
    SetPosArgs a{h, 1, operation, 0, vals,
                 {vals ? vals->cols_used : 0u, operation == ADD ? cols : operation == UPDATE ? cols + 1 : nullptr}};
    SetPosRes r{};
    if (qc_SetPos(w.qc, &a, &r) != 0) return std::string("call failed");
    std::string out = r.status ? "status " + std::to_string(r.status) : "";
    qc_free(SETPOS_PROC, &r);
    return out;
  };
  /* The first row set of a fresh cursor ("" when it came). */
  auto first = [&](uint32_t h, int type) {
    const std::string got = w.fetch(h, type == FORWARD_ONLY ? NEXT : FIRST, type == DYNAMIC || type == FORWARD_ONLY ? 0 : 1);
    return got.rfind("status", 0) == 0 || got.empty() ? "first fetch: " + got : std::string();
  };
  /* Runs one claimed bit of an attributes item; "" when it worked. */
  auto attribute = [&](int type, int32_t bit, bool second) -> std::string {
    int32_t concurrency = 1;
    if (second) concurrency = bit == 0x1 ? 1 : bit == 0x2 ? 2 : bit == 0x4 ? 3 : bit == 0x8 ? 4 : 0;
    else if (bit == 0x400 || bit == 0x800) concurrency = 4;
    if (!concurrency) return "a bit this test does not know";
    uint32_t h = w.stmt();
    if (!h) return "no statement";
    if (w.option(h, OPT_CURSOR_TYPE, type) != 0) return "cursor type: " + w.errors(h);
    const int set = w.option(h, OPT_CONCURRENCY, concurrency);
    if (set != 0) return "concurrency " + std::to_string(concurrency) + ": status " + std::to_string(set);
    if (w.option(h, OPT_ROWSET_SIZE, 3) != 0) return "rowset size: " + w.errors(h);
    if (w.run(h, "SELECT id, v FROM swc ORDER BY id") != 0) return "execute: " + w.errors(h);
    std::string why = first(h, type);
    if (why.empty() && second) {
      GetInfoArgs gi{h, OPT_CONCURRENCY};
      GetInfoRes gr{};
      if (qc_GetInfo(w.qc, &gi, &gr) == 0 && gr.ival != concurrency) why = "concurrency read back " + std::to_string(gr.ival);
      qc_free(1, &gr);
    } else if (why.empty()) {
      const bool dyn = type == DYNAMIC;
      std::string got;
      switch (bit) {
        case 0x1: /* next, and on a scrollable cursor first, last and prior */
          got = w.fetch(h, NEXT, dyn ? 0 : 4);
          if (type != FORWARD_ONLY) {
            for (auto [o, row] : {std::pair<int32_t, int32_t>{LAST, 0}, {PRIOR, dyn ? 0 : 7}, {FIRST, dyn ? 0 : 1}})
              if (got.rfind("status", 0) != 0) got = w.fetch(h, o, row);
          }
          break;
        case 0x2: got = w.fetch(h, ABSOLUTE, 5); break;
        case 0x4: got = w.fetch(h, RELATIVE, dyn ? 2 : 3); break;
        case 0x8: got = w.fetch(h, BOOKMARK, 6); break;
        case 0x40: /* lock type "no change", with the one lock type SetPos takes */
        case 0x200: got = setpos(h, POSITION); break;
        case 0x400: got = setpos(h, UPDATE); break;
        case 0x800: got = setpos(h, DELETE); break;
        case 0x1000: got = setpos(h, REFRESH); break;
        default: got = "status -1 (a bit this test does not know)"; break;
      }
      if (got.rfind("status", 0) == 0 || got == "call failed") why = got + " " + w.errors(h);
    }
    int32_t res = -1;
    (void)qc_call(w.qc, 9, &h, &res);
    return why;
  };
  const struct {
    const char *name;
    int type;
    uint16_t first_item, second_item;
  } kinds[] = {
      {"forward-only", FORWARD_ONLY, 146, 147},
      {"keyset-driven", KEYSET, 150, 151},
      {"dynamic", DYNAMIC, 144, 145},
      {"static", STATIC, 167, 168},
  };
  for (const auto &k : kinds) {
    const int32_t attrs1 = item(k.first_item), attrs2 = item(k.second_item);
    ASSERT_GE(attrs1, 0) << k.name;
    ASSERT_GE(attrs2, 0) << k.name;
    for (int32_t bit = 1; bit > 0 && bit <= attrs1; bit <<= 1)
      if (attrs1 & bit) { EXPECT_EQ(attribute(k.type, bit, false), "") << k.name << " item " << k.first_item << " bit 0x" << std::hex << bit; }
    /* the concurrency bits of the second item */
    for (int32_t bit = 1; bit <= 0x8; bit <<= 1)
      if (attrs2 & bit) { EXPECT_EQ(attribute(k.type, bit, true), "") << k.name << " item " << k.second_item << " bit 0x" << std::hex << bit; }
  }
  /* Positioned operations (79) on a keyset-driven cursor under values
   * concurrency. */
  const int32_t pos = item(79);
  ASSERT_GE(pos, 0);
  for (int32_t bit = 1; bit > 0 && bit <= pos; bit <<= 1) {
    if (!(pos & bit)) continue;
    SCOPED_TRACE("item 79 bit " + std::to_string(bit));
    const uint16_t op = bit == 1 ? POSITION : bit == 2 ? REFRESH : bit == 4 ? UPDATE : bit == 8 ? DELETE : bit == 16 ? ADD : 99;
    ASSERT_NE(op, 99) << "a bit this test does not know";
    uint32_t h = w.cursor(KEYSET, 4, 3, "SELECT id, v FROM swc ORDER BY id");
    ASSERT_NE(h, 0u) << w.errors(w.conn);
    ASSERT_EQ(first(h, KEYSET), "");
    EXPECT_EQ(setpos(h, op), "") << w.errors(h);
    int32_t res = -1;
    (void)qc_call(w.qc, 9, &h, &res);
  }
  for (RowSet &v : values) rs_free(&v);
  EXPECT_TRUE(w.srv.alive());
}

/* A narrow client of an agent whose VM's charset is Shift_JIS, where the
 * second byte of a character may be an ASCII letter: an unquoted table
 * name holding such a character names the table the database resolves
 * it to (H2 upper-cases the characters, PostgreSQL lowers A to Z only),
 * not the twin whose name changes that second byte as if it were a
 * letter of its own. A positioned update under lock concurrency writes
 * the cursor's table and leaves the twin alone. */
TEST_P(ScrollWire, UnquotedNamesInAMultibyteCharsetNameTheirTable) {
  struct Case {
    qmrtest::DbKind kind;
    std::string table, twin; /* unquoted, and the twin quoted */
  } cases[] = {
      /* "Tビ" (T 83 72): H2 keeps the katakana; 72 raised alone is "Tコ" */
      {qmrtest::DB_H2, "T\x83\x72", "\"T\x83\x52\""},
      /* "swTア" (83 41): PostgreSQL lowers swT only; 41 lowered is "swtヂ" */
      {qmrtest::DB_POSTGRES, "swT\x83\x41", "\"swt\x83\x61\""},
  };
  Wire w;
  ASSERT_TRUE(w.start(GetParam().path, "-Duser.timezone=UTC -Dfile.encoding=Shift_JIS")) << w.srv.stderr_text();
  for (const Case &c : cases) {
    const qmrtest::DriverEnv db = qmrtest::driver_env(c.kind, "scrollwiresjis");
    if (!db.error.empty()) ADD_FAILURE() << db.info.name << ": " << db.error;
    if (!db.available) continue;
    SCOPED_TRACE(db.info.name);
    /* a connection of its own for each database, on the one agent */
    ASSERT_TRUE(open_connection(w.qc, db.info.driver_class, db.url.c_str(), db.user.c_str(), db.password.c_str(),
                                &w.env, &w.conn));
    uint32_t setup = w.stmt();
    ASSERT_NE(setup, 0u);
    for (const std::string &t : {c.table, c.twin}) {
      w.run(setup, ("DROP TABLE " + t).c_str());
      ASSERT_EQ(w.run(setup, ("CREATE TABLE " + t + " (id INT PRIMARY KEY, v INT)").c_str()), 0) << w.errors(setup);
    }
    ASSERT_EQ(w.run(setup, ("INSERT INTO " + c.table + " VALUES (1, 10)").c_str()), 0) << w.errors(setup);
    ASSERT_EQ(w.run(setup, ("INSERT INTO " + c.twin + " VALUES (1, 20)").c_str()), 0) << w.errors(setup);
    const uint32_t h = w.cursor(KEYSET, 2, 1, "SELECT id, v FROM " + c.table);
    ASSERT_NE(h, 0u);
    ASSERT_EQ(w.fetch(h, FIRST, 1), "1");
    RowSet values;
    ASSERT_TRUE(one_int_row(&values, 444));
    uint16_t col = 2;
    SetPosArgs a{h, 1, 2, 0, &values, {1u, &col}};
    SetPosRes r{};
    ASSERT_EQ(qc_SetPos(w.qc, &a, &r), 0);
    EXPECT_EQ(r.status, 0) << w.errors(h);
    qc_free(SETPOS_PROC, &r);
    rs_free(&values);
    /* the database's own reading of the unquoted name, and the twin */
    EXPECT_EQ(w.ids("SELECT v FROM " + c.table), "444");
    EXPECT_EQ(w.ids("SELECT v FROM " + c.twin), "20");
    for (const std::string &t : {c.table, c.twin}) w.run(setup, ("DROP TABLE " + t).c_str());
  }
}

/* The same narrow client of a Shift_JIS agent on Derby, whose driver says
 * it stores quoted names in mixed case: a sort item that names a quoted
 * select-list alias beyond ASCII ("ア", 83 41), which is also the name of
 * another column of the table. Keyset-driven, mixed and dynamic cursors,
 * under values concurrency, deliver the rows in the order of the forward
 * read of the same SELECT. */
TEST_P(ScrollWire, SortByAQuotedAliasInAMultibyteCharsetKeepsTheOrderOfTheSelect) {
  const qmrtest::DriverEnv db = qmrtest::driver_env(qmrtest::DB_DERBY, "scrollwirealias");
  if (!db.error.empty()) FAIL() << db.info.name << ": " << db.error;
  if (!db.available) GTEST_SKIP() << db.why;
  Wire w;
  ASSERT_TRUE(w.start(GetParam().path, "-Duser.timezone=UTC -Dfile.encoding=Shift_JIS")) << w.srv.stderr_text();
  ASSERT_TRUE(open_connection(w.qc, db.info.driver_class, db.url.c_str(), db.user.c_str(), db.password.c_str(),
                              &w.env, &w.conn));
  ASSERT_TRUE(w.keyset_client());
  const std::string alias = "\"\x83\x41\"";
  uint32_t setup = w.stmt();
  ASSERT_NE(setup, 0u);
  ASSERT_EQ(w.run(setup, ("CREATE TABLE SJALIAS (K INT PRIMARY KEY, V INT, W INT, " + alias + " INT)").c_str()), 0)
      << w.errors(setup);
  /* the orders by V, by the column of the alias's name and by K differ */
  ASSERT_EQ(w.run(setup, "INSERT INTO SJALIAS VALUES (1, 30, 1, 10), (2, 10, 2, 30), (3, 20, 3, 20), "
                         "(4, 50, 4, 40), (5, 40, 5, 50)"),
            0)
      << w.errors(setup);
  const std::string select = "SELECT K, V AS " + alias + ", W FROM SJALIAS ORDER BY " + alias;
  ASSERT_EQ(w.ids(select), "2 3 1 5 4");
  const struct {
    const char *name;
    int type, keyset;
  } cursors[] = {{"keyset", KEYSET, 0}, {"mixed", KEYSET, 3}, {"dynamic", DYNAMIC, 0}};
  for (const auto &c : cursors) {
    SCOPED_TRACE(c.name);
    const uint32_t h = w.stmt();
    ASSERT_NE(h, 0u);
    ASSERT_EQ(w.option(h, OPT_CURSOR_TYPE, c.type), 0) << w.errors(h);
    ASSERT_EQ(w.option(h, OPT_CONCURRENCY, 4), 0) << w.errors(h);
    if (c.keyset) {
      ASSERT_EQ(w.option(h, OPT_KEYSET_SIZE, c.keyset), 0) << w.errors(h);
    }
    ASSERT_EQ(w.option(h, OPT_ROWSET_SIZE, 2), 0) << w.errors(h);
    ASSERT_EQ(w.run(h, select.c_str()), 0) << w.errors(h);
    /* each row set named by the row it starts at, as the broker does */
    EXPECT_EQ(w.fetch(h, FIRST, 1), "2 3") << w.errors(h);
    EXPECT_EQ(w.fetch(h, NEXT, 3), "1 5") << w.errors(h);
    EXPECT_EQ(w.fetch(h, NEXT, 5), "4") << w.errors(h);
  }
  w.run(setup, "DROP TABLE SJALIAS");
}

INSTANTIATE_TEST_SUITE_P(Builds, ScrollWire, testing::ValuesIn(kBuilds), build_name);

}  // namespace
