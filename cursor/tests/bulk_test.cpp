/* Bulk operations by bookmark through the agent's stack on H2 and
 * PostgreSQL: re-reading rows in the order of the bookmarks, updates and
 * deletes with one status per bookmark, the argument checks, bookmarks
 * outside a spilled keyset's window, and a statement that touched more
 * than one row. */
#include "cursor/tests/scroll_fixture.h"
#include "cursor/ks.h"
#include "support/log.h"

using namespace scroll_test;

namespace {

enum { ADD = 4, UPDATE = 5, DELETE = 6, FETCH = 7 };
enum : uint32_t {
  OPT_MAX_LENGTH = 0x32030003,
  OPT_CONCURRENCY = 0x32030007,
  OPT_CURSOR_TYPE = 0x32030006,
  OPT_ROWSET = 0x32030009
};

std::vector<std::string> logged;
void capture(LogTarget *, int, const char *text) { logged.push_back(text); }

/* What one call answered. */
struct Answer {
  int status;
  std::vector<uint16_t> statuses; /* empty: no array */
  uint16_t rows;
  std::vector<std::string> fetched; /* rows of the fetch */
  std::vector<uint16_t> fetched_statuses;
};

class Bulk : public ::testing::TestWithParam<bool> {
 protected:
  Session s;
  Db db;
  std::string table;
  void SetUp() override {
    db = GetParam() ? pg_db() : h2_db("bulk");
    if (!db.available) GTEST_SKIP() << db.why;
    ASSERT_TRUE(s.open(db)) << s.messages(s.env);
  }
  void TearDown() override {
    if (!table.empty()) s.exec(("DROP TABLE " + table).c_str());
  }
  /* id 1..n, name "r<id>". */
  void make_table(const std::string &name, int n, bool key = true) {
    table = name;
    s.exec(("DROP TABLE " + name).c_str());
    ASSERT_EQ(s.exec(("CREATE TABLE " + name + " (id INT " + (key ? "PRIMARY KEY" : "NOT NULL") +
                      ", name VARCHAR(20))")
                         .c_str()),
              0);
    if (!key) {
      ASSERT_EQ(s.exec(("CREATE UNIQUE INDEX " + name + "_u ON " + name + " (id)").c_str()), 0);
    }
    std::string batch;
    for (int i = 1; i <= n; i++) {
      batch += (batch.empty() ? "(" : ", (") + std::to_string(i) + ", 'r" + std::to_string(i) + "')";
      if (i % 500 == 0 || i == n) {
        ASSERT_EQ(s.exec(("INSERT INTO " + name + " VALUES " + batch).c_str()), 0) << s.messages(s.conn);
        batch.clear();
      }
    }
  }
  uint32_t cursor(const std::string &sql, int32_t rowset, int32_t concurrency, int32_t type = 1) {
    uint32_t h = s.stmt();
    EXPECT_EQ(s.opt(h, OPT_CURSOR_TYPE, type), 0);
    EXPECT_EQ(s.opt(h, OPT_ROWSET, rowset), 0);
    EXPECT_EQ(s.opt(h, OPT_CONCURRENCY, concurrency), 0);
    EXPECT_EQ(s.run(h, sql.c_str()), 0) << s.messages(h);
    return h;
  }
  Answer bulk(uint32_t h, uint16_t op, std::vector<uint32_t> books, RowSet *values = nullptr,
              uint16_t *columns = nullptr) {
    Answer a{};
    uint16_t *st = nullptr;
    StatusRowSet *out = nullptr;
    a.status = s.t->DRV_BulkOperations(h, op, books.empty() ? nullptr : books.data(),
                                       static_cast<uint16_t>(books.size()), values, columns, 0, &st,
                                       &a.rows, &out);
    if (st) a.statuses.assign(st, st + books.size());
    free(st);
    if (out) {
      for (int32_t i = 0; i < out->rows.rows_filled; i++) a.fetched.push_back(row_text(out->rows, i));
      a.fetched_statuses.assign(out->statuses, out->statuses + out->count);
      srs_destroy(&out);
    }
    return a;
  }
  /* The first rowset (under values concurrency it reads the compare
   * values). */
  void fetch_first(uint32_t h) {
    StatusRowSet *out = nullptr;
    uint32_t fetched = 0;
    int32_t size = 0;
    ASSERT_EQ(s.t->DRV_ExtendedFetch(h, &out, 1, &fetched, &size, 2), 0) << s.messages(h);
    srs_destroy(&out);
  }
  std::vector<std::string> contents() {
    return read_forward(s, ("SELECT id, name FROM " + table + " ORDER BY id").c_str());
  }
};

/* Bookmarks 7, 3, 5 come back in that order; row 3, deleted by another
 * session, as an empty row with status 1. The status array is in keyset
 * order (bookmarks 3, 5, 7). */
TEST_P(Bulk, FetchReturnsTheRowsInTheOrderAsked) {
  make_table("blk_fetch", 8);
  uint32_t h = cursor("SELECT id, name FROM blk_fetch ORDER BY id", 3, 2);
  Session other;
  ASSERT_TRUE(other.open(db));
  ASSERT_EQ(other.exec("DELETE FROM blk_fetch WHERE id = 3"), 0);
  ASSERT_EQ(other.exec("UPDATE blk_fetch SET name = 'new5' WHERE id = 5"), 0);
  Answer a = bulk(h, FETCH, {7, 3, 5});
  ASSERT_EQ(a.status, 0) << s.messages(h);
  EXPECT_EQ(a.fetched, (std::vector<std::string>{"7|r7", "-|-", "5|new5"}));
  EXPECT_EQ(a.fetched_statuses, (std::vector<uint16_t>{0, 1, 0}));
  EXPECT_EQ(a.statuses, (std::vector<uint16_t>{1, 0, 0}));
  EXPECT_EQ(a.rows, 2);
  /* more bookmarks than a rowset */
  EXPECT_EQ(bulk(h, FETCH, {1, 2, 4, 6}).status, 15);
}

/* Three bookmarks, the second's row deleted by another session: 92 with
 * statuses 2, 5, 2 and two rows affected; only the two rows changed. */
TEST_P(Bulk, UpdateWithOneConflictAnswers92WithAStatusPerBookmark) {
  make_table("blk_upd", 8);
  uint32_t h = cursor("SELECT id, name FROM blk_upd ORDER BY id", 3, 2);
  Session other;
  ASSERT_TRUE(other.open(db));
  ASSERT_EQ(other.exec("DELETE FROM blk_upd WHERE id = 5"), 0);
  Answer a = bulk(h, UPDATE, {2, 5, 7}, values("s", {{"u2"}, {"u5"}, {"u7"}}), columns({2}));
  EXPECT_EQ(a.status, 92) << s.messages(h);
  EXPECT_EQ(a.statuses, (std::vector<uint16_t>{2, 5, 2}));
  EXPECT_EQ(a.rows, 2);
  EXPECT_EQ(s.state(h)->last_op_rows, 2);
  EXPECT_EQ(contents(), (std::vector<std::string>{"1|r1", "2|u2", "3|r3", "4|r4", "6|r6", "7|u7", "8|r8"}));
  /* every row present: 0 */
  a = bulk(h, UPDATE, {1, 8}, values("s", {{"v1"}, {"v8"}}), columns({2}));
  EXPECT_EQ(a.status, 0) << s.messages(h);
  EXPECT_EQ(a.statuses, (std::vector<uint16_t>{2, 2}));
}

/* Under values concurrency a row another session changed after the fetch
 * is not written: its status is 5, the others' 2, and the answer 92; a
 * single such row answers 91. */
TEST_P(Bulk, ValuesConcurrencyLeavesARowChangedByOthersAlone) {
  make_table("blk_val", 6);
  uint32_t h = cursor("SELECT id, name FROM blk_val ORDER BY id", 3, 4);
  ASSERT_EQ(s.state(h)->concurrency, 4);
  fetch_first(h);
  Session other;
  ASSERT_TRUE(other.open(db));
  ASSERT_EQ(other.exec("UPDATE blk_val SET name = 'theirs' WHERE id = 2"), 0);
  Answer a = bulk(h, UPDATE, {1, 2, 3}, values("s", {{"m1"}, {"m2"}, {"m3"}}), columns({2}));
  EXPECT_EQ(a.status, 92) << s.messages(h);
  EXPECT_EQ(a.statuses, (std::vector<uint16_t>{2, 5, 2}));
  EXPECT_EQ(a.rows, 2);
  EXPECT_EQ(contents(), (std::vector<std::string>{"1|m1", "2|theirs", "3|m3", "4|r4", "5|r5", "6|r6"}));
  a = bulk(h, DELETE, {2});
  EXPECT_EQ(a.status, 91);
  EXPECT_EQ(a.statuses, (std::vector<uint16_t>{5}));
  EXPECT_EQ(contents().size(), 6u);
}

/* The maximum length the client set holds across a bulk update: the
 * update compares the whole values read with the rows (not the cut ones
 * delivered), and the rows fetched after it are cut as before. */
TEST_P(Bulk, MaximumLengthOutlivesABulkUpdate) {
  make_table("blk_len", 3);
  ASSERT_EQ(s.exec("UPDATE blk_len SET name = 'abcdefghij'"), 0) << s.messages(s.conn);
  uint32_t h = s.stmt();
  ASSERT_EQ(s.opt(h, OPT_MAX_LENGTH, 5), 0) << s.messages(h);
  EXPECT_EQ(s.opt(h, OPT_CURSOR_TYPE, 1), 0);
  EXPECT_EQ(s.opt(h, OPT_ROWSET, 3), 0);
  EXPECT_EQ(s.opt(h, OPT_CONCURRENCY, 4), 0);
  ASSERT_EQ(s.run(h, "SELECT id, name FROM blk_len ORDER BY id"), 0) << s.messages(h);
  auto first = [&] {
    StatusRowSet *out = nullptr;
    uint32_t fetched = 0;
    int32_t size = 0;
    std::vector<std::string> rows;
    EXPECT_EQ(s.t->DRV_ExtendedFetch(h, &out, 1, &fetched, &size, 2), 0) << s.messages(h);
    if (out)
      for (int32_t i = 0; i < out->rows.rows_filled; i++) rows.push_back(row_text(out->rows, i));
    srs_destroy(&out);
    return rows;
  };
  EXPECT_EQ(first(), (std::vector<std::string>{"1|abcde", "2|abcde", "3|abcde"}));
  Answer a = bulk(h, UPDATE, {2}, values("s", {{"klmnopqrst"}}), columns({2}));
  EXPECT_EQ(a.status, 0) << s.messages(h);
  EXPECT_EQ(a.statuses, (std::vector<uint16_t>{2}));
  EXPECT_EQ(contents(), (std::vector<std::string>{"1|abcdefghij", "2|klmnopqrst", "3|abcdefghij"}));
  EXPECT_EQ(first(), (std::vector<std::string>{"1|abcde", "2|klmno", "3|abcde"}));
}

/* The column written is the base column, not the alias of the select
 * item; an expression column cannot be written. */
TEST_P(Bulk, UpdateWritesTheBaseColumnOfAnAlias) {
  make_table("blk_alias", 3);
  uint32_t h = cursor("SELECT id, name AS nm FROM blk_alias ORDER BY id", 3, 2);
  Answer a = bulk(h, UPDATE, {2}, values("s", {{"al"}}), columns({2}));
  EXPECT_EQ(a.status, 0) << s.messages(h);
  EXPECT_EQ(contents(), (std::vector<std::string>{"1|r1", "2|al", "3|r3"}));
  uint32_t e = cursor("SELECT id, name, id + 1 FROM blk_alias ORDER BY id", 3, 2);
  RowSet *v = values("s", {{"x"}});
  EXPECT_EQ(bulk(e, UPDATE, {1}, v, columns({3})).status, 21);
}

TEST_P(Bulk, DeleteSetsStatus1AndADeletedRowAnswers91) {
  make_table("blk_del", 5);
  uint32_t h = cursor("SELECT id, name FROM blk_del ORDER BY id", 3, 2);
  Answer a = bulk(h, DELETE, {4, 2});
  EXPECT_EQ(a.status, 0) << s.messages(h);
  EXPECT_EQ(a.statuses, (std::vector<uint16_t>{1, 1}));
  EXPECT_EQ(a.rows, 2);
  EXPECT_EQ(contents(), (std::vector<std::string>{"1|r1", "3|r3", "5|r5"}));
  a = bulk(h, DELETE, {2});
  EXPECT_EQ(a.status, 91);
  EXPECT_EQ(a.statuses, (std::vector<uint16_t>{5}));
  EXPECT_EQ(a.rows, 0);
}

/* Calls refused as a whole: which status, whether a status array (of the
 * bookmark count, every entry 5) was handed out, and the message posted,
 * drained as the client drains them. */
TEST_P(Bulk, ArgumentChecks) {
  make_table("blk_args", 5);
  uint32_t h = cursor("SELECT id, name FROM blk_args ORDER BY id", 3, 2);
  uint32_t ro = cursor("SELECT id, name FROM blk_args ORDER BY id", 3, 1);
  uint32_t fwd = cursor("SELECT id, name FROM blk_args", 3, 1, 0);
  struct Case {
    const char *what;
    uint32_t h;
    uint16_t op;
    std::vector<uint32_t> books;
    bool values;
    uint16_t column;
    int status;
    size_t statuses;
    const char *text; /* the message posted (its status's text); none for an unknown statement */
  } cases[] = {
      {"add", h, ADD, {1}, true, 2, 15, 0, "General error"},
      {"no bookmarks", h, DELETE, {}, false, 0, 15, 0, "General error"},
      {"update without values", h, UPDATE, {1}, false, 0, 15, 0, "General error"},
      {"unknown operation", h, 9, {1}, false, 0, 15, 0, "General error"},
      {"bookmark 0", h, DELETE, {0}, false, 0, 15, 1, "General error"},
      {"bookmark beyond the keyset", h, FETCH, {2, 6}, false, 0, 15, 2, "General error"},
      {"read-only cursor", ro, DELETE, {1}, false, 0, 21, 1, "Invalid argument value"},
      {"column beyond the result", h, UPDATE, {1}, true, 3, 21, 1, "Invalid argument value"},
      {"forward-only cursor", fwd, FETCH, {1}, false, 0, 15, 1, "General error"},
      {"unknown statement", 0xFFFF0001u, DELETE, {1}, false, 0, 21, 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.text) (void)s.messages(c.h);
    Answer a = bulk(c.h, c.op, c.books, c.values ? values("s", {{"z"}}) : nullptr, c.values ? columns({c.column}) : nullptr);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.statuses, std::vector<uint16_t>(c.statuses, 5));
    EXPECT_EQ(a.rows, 0);
    if (c.text) {
      EXPECT_NE(s.messages(c.h).find(c.text), std::string::npos);
    }
  }
  EXPECT_EQ(contents(), (std::vector<std::string>{"1|r1", "2|r2", "3|r3", "4|r4", "5|r5"}));
}

/* A keyset of more than 5000 keys holds only the window of the last fetch
 * in memory: bookmarks inside it are served, others answer 15. */
TEST_P(Bulk, BookmarkOutsideASpilledKeysetsWindowAnswers15) {
  make_table("blk_spill", 6000);
  uint32_t h = cursor("SELECT id, name FROM blk_spill ORDER BY id", 10, 2);
  ASSERT_EQ(s.state(h)->keyset->cache.state, static_cast<uint32_t>(DSC_SPILLED));
  StatusRowSet *out = nullptr;
  uint32_t fetched = 0;
  int32_t size = 0;
  ASSERT_EQ(s.t->DRV_ExtendedFetch(h, &out, 5500, &fetched, &size, 5), 0) << s.messages(h);
  srs_destroy(&out);
  /* the window: 5000 keys around the rowset, up to the last key */
  ASSERT_EQ(s.state(h)->keyset->window_start, 3004);
  Answer a = bulk(h, UPDATE, {5509}, values("s", {{"w"}}), columns({2}));
  EXPECT_EQ(a.status, 0) << s.messages(h);
  a = bulk(h, FETCH, {6000, 3005, 5509});
  EXPECT_EQ(a.status, 0) << s.messages(h);
  EXPECT_EQ(a.fetched, (std::vector<std::string>{"6000|r6000", "3005|r3005", "5509|w"}));
  EXPECT_EQ(bulk(h, FETCH, {1}).status, 15);
  EXPECT_EQ(bulk(h, DELETE, {3004}).status, 15);
  EXPECT_EQ(bulk(h, UPDATE, {3005, 3004}, values("s", {{"x"}, {"y"}}), columns({2})).status, 15);
  EXPECT_EQ(read_forward(s, "SELECT name FROM blk_spill WHERE id IN (3004, 3005, 5509) ORDER BY id"),
            (std::vector<std::string>{"r3004", "r3005", "w"}));
}

/* A key that is no longer unique: the statement of the bookmark touched two
 * rows, which is reported as a failed row (5), not as success. */
TEST_P(Bulk, StatementTouchingSeveralRowsIsAFailedRow) {
  make_table("blk_dup", 3, false);
  uint32_t h = cursor("SELECT id, name FROM blk_dup ORDER BY id", 3, 2);
  ASSERT_EQ(s.exec("DROP INDEX blk_dup_u"), 0) << s.messages(s.conn);
  ASSERT_EQ(s.exec("INSERT INTO blk_dup VALUES (2, 'twin')"), 0);
  logged.clear();
  LogTarget *target = log_add_callback(capture, nullptr, 3, ~0u, 0);
  Answer a = bulk(h, UPDATE, {2, 3}, values("s", {{"d2"}, {"d3"}}), columns({2}));
  log_remove(target);
  EXPECT_EQ(a.status, 92) << s.messages(h);
  EXPECT_EQ(a.statuses, (std::vector<uint16_t>{5, 2}));
  EXPECT_EQ(a.rows, 1);
  size_t lines = 0;
  for (const std::string &l : logged)
    if (l.find("SCS_KeyedDml: one row's statement changed 2 rows") != std::string::npos) lines++;
  EXPECT_EQ(lines, 1u);
}

/* An updatable static cursor keeps the keys of its snapshot: its rows are
 * named by bookmarks as a keyset's are, and re-reading some of them leaves
 * the snapshot's own fetches as they were. */
TEST_P(Bulk, StaticCursorRowsByBookmark) {
  make_table("blk_static", 6);
  uint32_t h = cursor("SELECT id, name FROM blk_static ORDER BY id", 3, 2, 3);
  ASSERT_EQ(s.state(h)->cursor_type, 3);
  fetch_first(h);
  Answer a = bulk(h, UPDATE, {5, 4}, values("s", {{"s5"}, {"s4"}}), columns({2}));
  EXPECT_EQ(a.status, 0) << s.messages(h);
  EXPECT_EQ(a.statuses, (std::vector<uint16_t>{2, 2}));
  a = bulk(h, FETCH, {6, 4});
  EXPECT_EQ(a.status, 0) << s.messages(h);
  EXPECT_EQ(a.fetched, (std::vector<std::string>{"6|r6", "4|s4"}));
  StatusRowSet *out = nullptr;
  uint32_t fetched = 0;
  int32_t size = 0;
  ASSERT_EQ(s.t->DRV_ExtendedFetch(h, &out, 2, &fetched, &size, 5), 0) << s.messages(h);
  std::vector<std::string> rows;
  for (int32_t i = 0; i < out->rows.rows_filled; i++) rows.push_back(row_text(out->rows, i));
  srs_destroy(&out);
  /* the snapshot holds the rows as they were read */
  EXPECT_EQ(rows, (std::vector<std::string>{"2|r2", "3|r3", "4|r4"}));
}

INSTANTIATE_TEST_SUITE_P(Databases, Bulk, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &i) { return i.param ? "PostgreSQL" : "H2"; });

}  // namespace
