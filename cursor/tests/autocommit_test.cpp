/* Updates under values concurrency with autocommit on, through the agent's
 * stack on H2, Derby and PostgreSQL: each row's write and the read of what
 * it wrote are a transaction of their own, so that a row that fails (a
 * CHECK the database refuses, a lock another transaction holds until the
 * wait times out) undoes that row alone. Every row answered updated, and
 * every row a bulk update counts as affected, is in the table when the
 * call answers; autocommit is on again afterwards and no lock is left.
 * With autocommit off, the message of a row that failed is still the
 * client's to read after the rows of another NULL pattern ran. */
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cursor/tests/scroll_fixture.h"

using namespace scroll_test;

namespace {

enum { FIRST = 2 };
enum { SETPOS_UPDATE = 2, BULK_UPDATE = 5 };
enum : uint32_t {
  OPT_AUTOCOMMIT = 0x22030000,
  OPT_CURSOR_TYPE = 0x32030006,
  OPT_CONCURRENCY = 0x32030007,
  OPT_ROWSET = 0x32030009
};

/* What an update answered: its answer, its statuses, the rows a bulk
 * update counted as affected. */
struct Answer {
  int status;
  std::vector<uint16_t> statuses;
  uint16_t rows;
};

class AutocommitWrites : public ::testing::TestWithParam<std::string> {
 protected:
  Session s;      /* the cursor's session, autocommit on */
  Session holder; /* another transaction, autocommit off */
  Db db;
  void SetUp() override {
    db = db_named(GetParam(), "acwrites");
    if (!db.available) GTEST_SKIP() << db.why;
    ASSERT_TRUE(s.open_with_capabilities(db)) << s.messages(s.env);
    ASSERT_TRUE(holder.open(db)) << holder.messages(holder.env);
    int32_t off = 0;
    ASSERT_EQ(holder.t->DRV_SetOption(holder.conn, OPT_AUTOCOMMIT, &off), 0) << holder.messages(holder.conn);
    /* A wait for another transaction's lock ends at once (Derby), or
     * after a tenth of a second. */
    if (GetParam() == "Derby") {
      ASSERT_EQ(s.exec("CALL SYSCS_UTIL.SYSCS_SET_DATABASE_PROPERTY('derby.locks.waitTimeout', '0')"), 0)
          << s.messages(s.conn);
    } else {
      const char *wait = GetParam() == "H2" ? "SET LOCK_TIMEOUT 100" : "SET lock_timeout = '100ms'";
      ASSERT_EQ(s.exec(wait), 0) << s.messages(s.conn);
      ASSERT_EQ(holder.exec(wait), 0) << holder.messages(holder.conn);
      ASSERT_EQ(holder.t->DRV_Commit(holder.conn), 0);
    }
  }
  void TearDown() override {
    if (!db.available) return;
    holder.t->DRV_Rollback(holder.conn);
    s.exec("DROP TABLE acw");
    if (GetParam() == "Derby")
      s.exec("CALL SYSCS_UTIL.SYSCS_SET_DATABASE_PROPERTY('derby.locks.waitTimeout', NULL)");
  }
  /* T(ID primary key, V INT CHECK (V < 100)) with rows (1,1), (2,2), (3,3). */
  void make_table() {
    /* Derby's background work after a commit may still hold a lock on the
     * table dropped, which a wait of zero refuses at once: the table is
     * made again until the database lets it, within ten seconds. */
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int32_t made = -1;
    for (;;) {
      s.exec("DROP TABLE acw");
      made = s.exec("CREATE TABLE acw (id INT PRIMARY KEY, v INT CHECK (v < 100))");
      if (made == 0 || GetParam() != "Derby" || std::chrono::steady_clock::now() > until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(made, 0) << s.messages(s.conn);
    ASSERT_EQ(s.exec("INSERT INTO acw VALUES (1, 1), (2, 2), (3, 3)"), 0) << s.messages(s.conn);
  }
  /* A cursor of the type under values concurrency, rowset 3, its first
   * rowset fetched. */
  uint32_t cursor(int type) {
    uint32_t h = s.stmt();
    EXPECT_EQ(s.opt(h, OPT_CURSOR_TYPE, type), 0) << s.messages(h);
    EXPECT_EQ(s.opt(h, OPT_CONCURRENCY, 4), 0) << s.messages(h);
    EXPECT_EQ(s.opt(h, OPT_ROWSET, 3), 0) << s.messages(h);
    EXPECT_EQ(s.run(h, "SELECT id, v FROM acw ORDER BY id"), 0) << s.messages(h);
    StatusRowSet *out = nullptr;
    uint32_t fetched = 0;
    int32_t size = 0;
    EXPECT_EQ(s.t->DRV_ExtendedFetch(h, &out, 1, &fetched, &size, FIRST), 0) << s.messages(h);
    EXPECT_EQ(out ? out->rows.rows_filled : 0, 3);
    srs_destroy(&out);
    return h;
  }
  /* Column V of the three rows set to v: the whole rowset by SetPos, or
   * bookmarks 1, 2, 3 by a bulk update. */
  Answer update(uint32_t h, bool bulk, const std::vector<std::string> &v) {
    Answer a{};
    RowSet *rows = values("i", {{v[0]}, {v[1]}, {v[2]}});
    if (!bulk) {
      uint16_t *st = nullptr;
      uint32_t n = 0;
      a.status = s.t->DRV_SetPos(h, -2, SETPOS_UPDATE, 0, &st, &n, rows, columns({2}), 1);
      if (st) a.statuses.assign(st, st + n);
      free(st);
      return a;
    }
    const uint32_t books[] = {1, 2, 3};
    uint16_t *st = nullptr;
    StatusRowSet *out = nullptr;
    a.status = s.t->DRV_BulkOperations(h, BULK_UPDATE, books, 3, rows, columns({2}), 0, &st, &a.rows, &out);
    if (st) a.statuses.assign(st, st + 3);
    free(st);
    srs_destroy(&out);
    return a;
  }
  std::vector<std::string> table() {
    return read_forward(s, "SELECT id, v FROM acw ORDER BY id");
  }
};

/* The three sequences, by SetPos and by bulk update, on keyset-driven,
 * dynamic and static cursors: a value the CHECK refuses on row 3, and
 * another transaction holding row 2 or row 1 until the wait for its lock
 * times out. The failing row alone is 5 and keeps its value; the others
 * are 2 and hold what was written (every row answered 2 is in the table);
 * a bulk update counts the rows written; the answer is 92 with the failing
 * row's message. Afterwards autocommit is on, another connection updates
 * every row at once (no lock is left), and the cursor's next update of
 * every row answers 0: what it compares with is what the table holds. */
TEST_P(AutocommitWrites, AFailingRowUndoesItselfAlone) {
  const struct {
    const char *name;
    int held; /* the row another transaction holds; 0 none */
    std::vector<std::string> v;
    std::vector<uint16_t> statuses;
    std::vector<std::string> table;
  } cases[] = {
      {"a value the CHECK refuses", 0, {"10", "20", "300"}, {2, 2, 5}, {"1|10", "2|20", "3|3"}},
      {"row 2 held by another transaction", 2, {"10", "20", "30"}, {2, 5, 2}, {"1|10", "2|2", "3|30"}},
      {"row 1 held by another transaction", 1, {"10", "20", "30"}, {5, 2, 2}, {"1|1", "2|20", "3|30"}},
  };
  const struct {
    const char *name;
    int type;
  } types[] = {{"keyset", 1}, {"dynamic", 2}, {"static", 3}};
  for (const auto &c : cases) {
    for (const auto &t : types) {
      for (bool bulk : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + ", " + t.name + (bulk ? ", bulk update" : ", SetPos"));
        make_table();
        const uint32_t h = cursor(t.type);
        if (c.held) {
          const std::string hold = "UPDATE acw SET v = v WHERE id = " + std::to_string(c.held);
          ASSERT_EQ(holder.exec(hold.c_str()), 0) << holder.messages(holder.conn);
        }
        const Answer a = update(h, bulk, c.v);
        const std::string said = s.messages(h);
        ASSERT_EQ(holder.t->DRV_Rollback(holder.conn), 0);
        EXPECT_EQ(a.status, 92) << said;
        EXPECT_NE(said, "");
        EXPECT_EQ(a.statuses, c.statuses);
        if (bulk) {
          EXPECT_EQ(a.rows, 2);
        }
        EXPECT_EQ(table(), c.table);
        int32_t autocommit = 0;
        uint32_t len = 0;
        ASSERT_EQ(s.t->DRV_GetInfo(s.conn, OPT_AUTOCOMMIT, &autocommit, 4, &len), 0);
        EXPECT_EQ(autocommit, 1);
        for (int id = 1; id <= 3; id++) {
          const std::string touch = "UPDATE acw SET v = v WHERE id = " + std::to_string(id);
          EXPECT_EQ(holder.exec(touch.c_str()), 0) << id << ": " << holder.messages(holder.conn);
        }
        ASSERT_EQ(holder.t->DRV_Rollback(holder.conn), 0);
        const Answer next = update(h, bulk, {"50", "60", "70"});
        EXPECT_EQ(next.status, 0) << s.messages(h);
        EXPECT_EQ(next.statuses, (std::vector<uint16_t>{2, 2, 2}));
        EXPECT_EQ(table(), (std::vector<std::string>{"1|50", "2|60", "3|70"}));
        EXPECT_EQ(s.t->DRV_FreeStmt(h), 0);
        s.stmts.pop_back();
      }
    }
  }
}

/* A row whose commit fails (a unique constraint checked at commit: row 1
 * takes the code row 2 holds until row 2's own update) is rolled back
 * alone, by SetPos and by bulk update on a keyset-driven cursor: 92 with
 * statuses 5, 2, 2, the commit's message, and rows 2 and 3 written.
 * Databases that check constraints at commit: Derby and PostgreSQL. */
TEST_P(AutocommitWrites, ARowWhoseCommitFailsUndoesItselfAlone) {
  if (GetParam() == "H2") GTEST_SKIP() << "no constraint checked at commit";
  for (bool bulk : {false, true}) {
    SCOPED_TRACE(bulk ? "bulk update" : "SetPos");
    s.exec("DROP TABLE acw");
    ASSERT_EQ(s.exec("CREATE TABLE acw (id INT PRIMARY KEY, v INT, CONSTRAINT acw_v UNIQUE (v) DEFERRABLE INITIALLY "
                     "DEFERRED)"),
              0)
        << s.messages(s.conn);
    ASSERT_EQ(s.exec("INSERT INTO acw VALUES (1, 10), (2, 20), (3, 30)"), 0) << s.messages(s.conn);
    const uint32_t h = cursor(1);
    const Answer a = update(h, bulk, {"20", "25", "35"});
    const std::string said = s.messages(h);
    EXPECT_EQ(a.status, 92) << said;
    EXPECT_NE(said, "");
    EXPECT_EQ(a.statuses, (std::vector<uint16_t>{5, 2, 2}));
    if (bulk) {
      EXPECT_EQ(a.rows, 2);
    }
    EXPECT_EQ(table(), (std::vector<std::string>{"1|10", "2|25", "3|35"}));
    int32_t autocommit = 0;
    uint32_t len = 0;
    ASSERT_EQ(s.t->DRV_GetInfo(s.conn, OPT_AUTOCOMMIT, &autocommit, 4, &len), 0);
    EXPECT_EQ(autocommit, 1);
    EXPECT_EQ(s.t->DRV_FreeStmt(h), 0);
    s.stmts.pop_back();
  }
}

/* With autocommit off, the rows of an update run in the client's
 * transaction, one UPDATE text prepared per NULL pattern of their compare
 * values. A row that fails (a value the CHECK refuses on row 3) before the
 * text of another pattern is prepared (row 2, whose V is NULL) keeps its
 * message: the answer carries the CHECK's SQLSTATE (class 23), by SetPos
 * and by bulk update. */
TEST_P(AutocommitWrites, AutocommitOffKeepsAFailedRowsMessage) {
  int32_t off = 0, on = 1;
  for (bool bulk : {false, true}) {
    SCOPED_TRACE(bulk ? "bulk update" : "SetPos");
    make_table();
    ASSERT_EQ(s.exec("UPDATE acw SET v = NULL WHERE id = 2"), 0) << s.messages(s.conn);
    ASSERT_EQ(s.t->DRV_SetOption(s.conn, OPT_AUTOCOMMIT, &off), 0) << s.messages(s.conn);
    const uint32_t h = cursor(1);
    const Answer a = update(h, bulk, {"10", "20", "300"});
    const std::string said = s.messages(h);
    EXPECT_NE(a.status, 0) << said;
    ASSERT_EQ(a.statuses.size(), 3u);
    EXPECT_EQ(a.statuses[2], 5) << said;
    EXPECT_NE(said.find("[SQLSTATE:23"), std::string::npos) << said;
    EXPECT_EQ(s.t->DRV_FreeStmt(h), 0);
    s.stmts.pop_back();
    ASSERT_EQ(s.t->DRV_Rollback(s.conn), 0) << s.messages(s.conn);
    ASSERT_EQ(s.t->DRV_SetOption(s.conn, OPT_AUTOCOMMIT, &on), 0) << s.messages(s.conn);
  }
}

INSTANTIATE_TEST_SUITE_P(Db, AutocommitWrites, ::testing::Values("H2", "Derby", "PostgreSQL"),
                         [](const ::testing::TestParamInfo<std::string> &i) { return i.param; });

}  // namespace
