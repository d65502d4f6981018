/* Scrollable cursors through the agent's stack (cursor layer over the JDBC
 * bridge) on H2 and PostgreSQL: seeded random sequences of fetches against
 * a reference read forward, the edge rows of absolute fetches, statement
 * analysis with its refusals and downgrades, spilled snapshots, and the
 * layer's own information answers. */
#include <algorithm>
#include <random>

#include "support/hash.h"
#include "support/log.h"
#include "jdbc/j-errors.h"
#include "sql/items.h"

#include "cursor/ks.h"
#include "cursor/ss.h"
#include "cursor/tests/open_fds.h"
#include "cursor/tests/scroll_fixture.h"

using namespace scroll_test;

namespace {

enum { NEXT = 1, FIRST = 2, LAST = 3, PRIOR = 4, ABSOLUTE = 5, RELATIVE = 6, BOOKMARK = 8 };

/* What a fetch at an absolute row must give, by the rules of absolute rows:
 * r > 0 starts at row r, r < 0 counts from the end, 0 is the last rowset. */
struct Expect {
  int status;
  int32_t first; /* 0-based first row */
  int32_t position;
};
Expect expect_absolute(int32_t r, int32_t n, int32_t rowset) {
  int64_t i;
  if (r > 0) {
    i = r - 1;
  } else if (r < 0) {
    i = static_cast<int64_t>(n) + r;
    if (i < 0) return {85, 0, 0};
  } else {
    i = n - rowset < 0 ? 0 : n - rowset;
  }
  if (i >= n) return {86, 0, -3};
  return {0, static_cast<int32_t>(i), static_cast<int32_t>(i) + 1};
}

class Scroll : public ::testing::TestWithParam<bool> {
 protected:
  Session s;
  Db db;
  std::string table;
  void SetUp() override {
    db = GetParam() ? pg_db() : h2_db("scroll");
    if (!db.available) GTEST_SKIP() << db.why;
    ASSERT_TRUE(s.open(db)) << s.messages(s.env);
  }
  /* A table of n rows: id 1..n, name "r<id>", val NULL for every fifth. */
  void make_table(const std::string &name, int n) {
    table = name;
    s.exec(("DROP TABLE " + name).c_str());
    ASSERT_EQ(s.exec(("CREATE TABLE " + name + " (id INT PRIMARY KEY, name VARCHAR(20), val INT)").c_str()), 0);
    std::string batch;
    for (int i = 1; i <= n; i++) {
      batch += batch.empty() ? "" : ", ";
      batch += "(" + std::to_string(i) + ", 'r" + std::to_string(i) + "', " +
               (i % 5 == 0 ? std::string("NULL") : std::to_string(i * 7 % 11)) + ")";
      if (i % 500 == 0 || i == n) {
        ASSERT_EQ(s.exec(("INSERT INTO " + name + " VALUES " + batch).c_str()), 0) << s.messages(s.conn);
        batch.clear();
      }
    }
  }
  void TearDown() override {
    if (!table.empty()) s.exec(("DROP TABLE " + table).c_str());
  }
  /* Absolute fetches of rowsets of 10 at each row over the n rows of
   * make_table, selected as "id, name": rows, counts and result size. */
  void expect_absolute_rows(uint32_t h, std::initializer_list<int32_t> rows, int32_t n) {
    for (int32_t row : rows) {
      StatusRowSet *out = nullptr;
      uint32_t fetched = 0;
      int32_t size = 0;
      ASSERT_EQ(s.t->DRV_ExtendedFetch(h, &out, row, &fetched, &size, ABSOLUTE), 0) << row << s.messages(h);
      const int32_t first = row > 0 ? row : n + row + 1;
      const int32_t want = std::min<int32_t>(10, n - first + 1);
      EXPECT_EQ(fetched, static_cast<uint32_t>(want));
      EXPECT_EQ(size, n);
      for (int32_t i = 0; i < want; i++)
        EXPECT_EQ(row_text(out->rows, i), std::to_string(first + i) + "|r" + std::to_string(first + i));
      srs_destroy(&out);
    }
  }
  /* A read-only statement of cursor type `type` and rowset size r,
   * prepared and executed. */
  uint32_t static_cursor(const std::string &sql, int32_t rowset, int32_t type = 3) {
    uint32_t h = s.stmt();
    EXPECT_EQ(s.opt(h, 0x32030006, type), 0);
    EXPECT_EQ(s.opt(h, 0x32030009, rowset), 0);
    EXPECT_EQ(s.run(h, sql.c_str()), 0) << s.messages(h);
    return h;
  }
};

/* Seeded random fetch sequences over static cursors, checked against the
 * rows read forward: status, rows, statuses, position and result size. */
TEST_P(Scroll, RandomFetchSequencesMatchTheForwardRead) {
  make_table("scr_model", 23);
  const std::string sql = "SELECT id, name, val FROM scr_model ORDER BY id";
  const std::vector<std::string> ref = read_forward(s, sql.c_str());
  ASSERT_EQ(ref.size(), 23u);
  const int32_t n = 23;
  for (int32_t type : {3, 1})
  for (int32_t rowset : {1, 3, 5}) {
    uint32_t h = static_cursor(sql, rowset, type);
    EXPECT_EQ(s.state(h)->cursor_type, type);
    std::mt19937 rng(1000 + rowset + 10 * type);
    int32_t pos = 0; /* the model's position: 0 before the start, n + 1 after the end */
    std::vector<int32_t> bookmarks;
    for (int step = 0; step < 150; step++) {
      int orientation = std::vector<int>{NEXT, FIRST, LAST, PRIOR, ABSOLUTE, RELATIVE, BOOKMARK}[rng() % 7];
      int32_t row = 0;
      switch (orientation) {
        case FIRST: row = 1; break;
        case LAST: row = 0; break;
        case NEXT: row = pos == 0 ? 1 : pos + rowset; break;
        case PRIOR: row = pos - rowset >= 1 ? pos - rowset : (pos > 1 ? 1 : -(n + 1)); break;
        case RELATIVE: {
          int32_t k = static_cast<int32_t>(rng() % 13) - 6;
          row = pos + k >= 1 ? pos + k : -(n + 1);
          break;
        }
        case ABSOLUTE: row = static_cast<int32_t>(rng() % (2 * n + 5)) - (n + 2); break;
        case BOOKMARK:
          if (bookmarks.empty()) continue;
          row = bookmarks[rng() % bookmarks.size()];
          break;
      }
      const Expect e = expect_absolute(row, n, rowset);
      StatusRowSet *out = nullptr;
      uint32_t fetched = 99;
      int32_t size = -99;
      int st = s.t->DRV_ExtendedFetch(h, &out, row, &fetched, &size,
                                      orientation == BOOKMARK ? ABSOLUTE : orientation);
      SCOPED_TRACE("type " + std::to_string(type) + " rowset " + std::to_string(rowset) + " step " + std::to_string(step) + " row " +
                   std::to_string(row));
      ASSERT_EQ(st, e.status);
      EXPECT_EQ(s.state(h)->rowset_position, e.position);
      if (st) {
        EXPECT_EQ(out, nullptr);
        pos = e.status == 85 ? 0 : n + 1;
        continue;
      }
      ASSERT_NE(out, nullptr);
      const int32_t want = std::min(rowset, n - e.first);
      EXPECT_EQ(fetched, static_cast<uint32_t>(want));
      EXPECT_EQ(size, n);
      ASSERT_EQ(out->rows.rows_filled, want);
      for (int32_t i = 0; i < rowset; i++) {
        EXPECT_EQ(out->statuses[i], i < want ? 0 : 3) << i;
        if (i < want) {
          EXPECT_EQ(row_text(out->rows, i), ref[e.first + i]) << i;
        }
      }
      srs_destroy(&out);
      pos = e.position;
      bookmarks.push_back(e.first + 1);
    }
  }
}

/* Ten rows, rowset size 4. */
TEST_P(Scroll, AbsoluteRowsAtTheEdges) {
  make_table("scr_edge", 10);
  uint32_t h = static_cursor("SELECT id FROM scr_edge ORDER BY id", 4);
  struct {
    int32_t row;
    int status;
    int32_t position;
    std::vector<std::string> rows;
    std::vector<uint16_t> statuses;
  } cases[] = {
      {0, 0, 7, {"7", "8", "9", "10"}, {0, 0, 0, 0}},
      {-2, 0, 9, {"9", "10"}, {0, 0, 3, 3}},
      {11, 86, -3, {}, {}},
      {-11, 85, 0, {}, {}},
      {1, 0, 1, {"1", "2", "3", "4"}, {0, 0, 0, 0}},
      {8, 0, 8, {"8", "9", "10"}, {0, 0, 0, 3}},
      {10, 0, 10, {"10"}, {0, 3, 3, 3}},
      {-10, 0, 1, {"1", "2", "3", "4"}, {0, 0, 0, 0}},
  };
  for (const auto &c : cases) {
    StatusRowSet *out = nullptr;
    uint32_t fetched = 0;
    int32_t size = 0;
    int st = s.t->DRV_ExtendedFetch(h, &out, c.row, &fetched, &size, ABSOLUTE);
    EXPECT_EQ(st, c.status) << c.row;
    EXPECT_EQ(s.state(h)->rowset_position, c.position) << c.row;
    if (st == 0) {
      ASSERT_NE(out, nullptr);
      std::vector<std::string> rows;
      for (int32_t i = 0; i < out->rows.rows_filled; i++) rows.push_back(row_text(out->rows, i));
      EXPECT_EQ(rows, c.rows) << c.row;
      EXPECT_EQ(std::vector<uint16_t>(out->statuses, out->statuses + out->count), c.statuses) << c.row;
      EXPECT_EQ(fetched, c.rows.size());
      EXPECT_EQ(s.state(h)->current_row, 1);
    }
    srs_destroy(&out);
  }
  /* The scroll-fetch entry takes the same absolute rows. */
  StatusRowSet *out = nullptr;
  uint32_t fetched = 0;
  int32_t size = 0;
  EXPECT_EQ(s.t->DRV_ScrollFetch(h, &out, -3, &fetched, &size), 0);
  EXPECT_EQ(fetched, 3u);
  EXPECT_EQ(size, 10);
  srs_destroy(&out);
  /* Without row values the statuses and counts still come. */
  EXPECT_EQ(s.opt(h, 0x3203000B, 0), 0);
  EXPECT_EQ(s.t->DRV_ExtendedFetch(h, &out, 2, &fetched, &size, ABSOLUTE), 0);
  EXPECT_EQ(fetched, 4u);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->rows.rows_filled, 0);
  EXPECT_EQ(out->statuses[3], 0);
  srs_destroy(&out);
}

/* A static cursor read forward through the plain fetch, then its count. */
TEST_P(Scroll, ForwardFetchOfAStaticCursorReadsTheSnapshotInSequence) {
  make_table("scr_seq", 3);
  uint32_t h = static_cursor("SELECT id FROM scr_seq ORDER BY id", 1);
  std::vector<int32_t> counts;
  for (int i = 0; i < 3; i++) {
    RowSet rs{};
    ASSERT_EQ(s.t->DRV_Fetch(h, 2, &rs), 0);
    counts.push_back(rs.rows_filled);
    rs_free(&rs);
  }
  EXPECT_EQ(counts, (std::vector<int32_t>{2, 1, 0}));
  int32_t count = 0;
  uint32_t len = 0;
  EXPECT_EQ(s.t->DRV_GetInfo(h, 0x32010000, &count, 4, &len), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(len, 4u);
}

/* Statements a cursor cannot serve: statuses of the analysis. */
TEST_P(Scroll, AnalysisRefusesWhatTheCursorCannotServe) {
  make_table("scr_ana", 4);
  s.exec("DROP TABLE scr_ana2");
  ASSERT_EQ(s.exec("CREATE TABLE scr_ana2 (id INT PRIMARY KEY, x INT)"), 0);
  struct {
    int cursor_type;
    const char *sql;
    int status;
  } cases[] = {
      {1, "SELECT a.id FROM scr_ana a LEFT OUTER JOIN scr_ana2 b ON a.id = b.id", 153},
      {2, "SELECT a.id FROM scr_ana a LEFT OUTER JOIN scr_ana2 b ON a.id = b.id", 153},
      {3, "SELECT a.id FROM scr_ana a LEFT OUTER JOIN scr_ana2 b ON a.id = b.id", 0},
      {1, "SELECT val, COUNT(*) FROM scr_ana GROUP BY val", 88},
      {1, "SELECT id FROM scr_ana UNION SELECT id FROM scr_ana2", 89},
      {3, "SELECT id + 1, name FROM scr_ana ORDER BY 1", 99},
      {3, "SELECT id, name FROM scr_ana ORDER BY 2", 0},
      /* a sort column number beyond the select list: the analysis answers
       * on H2; PostgreSQL's driver describes the statement in its own
       * prepare and refuses it there (42P10 has no row: 15) */
      {3, "SELECT id, name FROM scr_ana ORDER BY 3", GetParam() ? 15 : 68},
      {1, "SELECT id, name FROM scr_ana ORDER BY 2, 3", GetParam() ? 15 : 68},
  };
  for (const auto &c : cases) {
    uint32_t h = s.stmt();
    const int st = s.opt(h, 0x32030006, c.cursor_type);
    ASSERT_TRUE(st == 0 || st == 75) << st; /* dynamic may become keyset-driven */
    EXPECT_EQ(s.t->DRV_Prepare(h, c.sql), c.status) << c.sql << s.messages(h);
  }
  s.exec("DROP TABLE scr_ana2");
}

/* The texts the client is given for the layer's own statuses. */
TEST(ScrollStatusTexts, RowsOfTheErrorTable) {
  struct {
    int status;
    const char *sqlstate, *text;
  } cases[] = {
      {68, "37000", "Syntax error or access"},
      {81, "01S01", "Error in row"},
      {97, "IM918", "Duplicate table name. Require owner qualifier to resolve."},
      {101, "IM920", "Too many updates by other users occurred whilst fetching keyset."},
  };
  for (const auto &c : cases) {
    const ErrorRow *row = error_row(c.status);
    ASSERT_NE(row, nullptr) << c.status;
    EXPECT_STREQ(row->sqlstate, c.sqlstate) << c.status;
    EXPECT_STREQ(row->text, c.text) << c.status;
    EXPECT_EQ(error_code_for_sqlstate(c.sqlstate), c.status);
  }
}

std::vector<std::string> g_log;
/* Log lines without their line end, in lower case. */
void capture(LogTarget *, int, const char *text) {
  std::string l = text;
  while (!l.empty() && l.back() == '\n') l.pop_back();
  for (char &c : l) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  g_log.push_back(l);
}

/* A table name that the tables catalog lists twice is tried again in the
 * connection's current schema, then with the user name as owner; listed
 * twice again, the prepare answers 97. The catalog here lists every TWIN
 * table twice, as a server whose catalogs hold the same schema and table
 * would. */
TEST(ScrollStatus, TableListedTwiceUnderTheUserAnswers97) {
  const Db db{"twins", "qmrtest.TwinTablesDriver", "jdbc:twins:jdbc:h2:mem:scrtwins;DB_CLOSE_DELAY=-1", "sa", "",
              true, ""};
  Session s;
  ASSERT_TRUE(s.open(db)) << s.messages(s.env);
  ASSERT_EQ(s.exec("CREATE SCHEMA IF NOT EXISTS SA"), 0) << s.messages(s.conn);
  s.exec("DROP TABLE PUBLIC.twin_t");
  s.exec("DROP TABLE SA.twin_t");
  s.exec("DROP TABLE PUBLIC.single_t");
  ASSERT_EQ(s.exec("CREATE TABLE PUBLIC.twin_t (id INT PRIMARY KEY)"), 0) << s.messages(s.conn);
  ASSERT_EQ(s.exec("CREATE TABLE SA.twin_t (id INT PRIMARY KEY)"), 0) << s.messages(s.conn);
  ASSERT_EQ(s.exec("CREATE TABLE PUBLIC.single_t (id INT PRIMARY KEY)"), 0) << s.messages(s.conn);
  for (int type : {1, 3}) {
    SCOPED_TRACE(type);
    g_log.clear();
    LogTarget *target = log_add_callback(capture, nullptr, 7, ~0u, 0);
    uint32_t h = s.stmt();
    ASSERT_EQ(s.opt(h, 0x32030006, type), 0);
    EXPECT_EQ(s.t->DRV_Prepare(h, "SELECT id FROM twin_t"), 97);
    log_remove(target);
    const std::string dup = "scs_p_gettbldescs: duplicate table name (twin_t).";
    EXPECT_EQ(std::count_if(g_log.begin(), g_log.end(),
                            [&](const std::string &l) { return l.rfind(dup, 0) == 0; }),
              3);
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), std::string("trying current schema (public) as owner qualifier.")), 1);
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), std::string("trying current username (sa) as owner qualifier.")), 1);
    /* a table listed once is served */
    h = s.stmt();
    ASSERT_EQ(s.opt(h, 0x32030006, type), 0);
    EXPECT_EQ(s.t->DRV_Prepare(h, "SELECT id FROM single_t"), 0) << s.messages(h);
  }
  s.exec("DROP TABLE PUBLIC.twin_t");
  s.exec("DROP TABLE SA.twin_t");
  s.exec("DROP TABLE PUBLIC.single_t");
}

/* A table name in two schemas, neither of them the user's: the
 * connection's current schema decides which table a keyset cursor reads;
 * when the current schema holds neither, the name is ambiguous (97), not
 * missing. */
TEST_P(Scroll, TableInTwoSchemasIsTakenFromTheCurrentSchema) {
  const bool pg = GetParam();
  auto drop = [&]() {
    for (const char *sch : {"scr_s1", "scr_s2"}) {
      s.exec((std::string("DROP TABLE ") + sch + ".scr_tw").c_str());
      s.exec((std::string("DROP SCHEMA ") + sch).c_str());
    }
  };
  drop();
  ASSERT_EQ(s.exec("CREATE SCHEMA scr_s1"), 0) << s.messages(s.conn);
  ASSERT_EQ(s.exec("CREATE SCHEMA scr_s2"), 0) << s.messages(s.conn);
  ASSERT_EQ(s.exec("CREATE TABLE scr_s1.scr_tw (id INT PRIMARY KEY, v VARCHAR(10))"), 0) << s.messages(s.conn);
  ASSERT_EQ(s.exec("CREATE TABLE scr_s2.scr_tw (id INT PRIMARY KEY, v VARCHAR(10))"), 0) << s.messages(s.conn);
  ASSERT_EQ(s.exec("INSERT INTO scr_s1.scr_tw VALUES (1, 'one')"), 0);
  ASSERT_EQ(s.exec("INSERT INTO scr_s2.scr_tw VALUES (2, 'two')"), 0);
  const struct {
    const char *name;
    std::vector<const char *> h2_set, pg_set; /* makes the case's current schema */
    int status;
    const char *owner, *row;
  } cases[] = {
      {"current schema scr_s1", {"SET SCHEMA SCR_S1"}, {"SET search_path TO scr_s1"}, 0, "SCR_S1", "1|one"},
      {"current schema scr_s2", {"SET SCHEMA SCR_S2"}, {"SET search_path TO scr_s2"}, 0, "SCR_S2", "2|two"},
      /* The database itself finds the table through its search path. */
      {"current schema holds neither",
       {"SET SCHEMA PUBLIC", "SET SCHEMA_SEARCH_PATH SCR_S1, SCR_S2"},
       {"SET search_path TO public, scr_s1, scr_s2"},
       97, "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    for (const char *sql : pg ? c.pg_set : c.h2_set) ASSERT_EQ(s.exec(sql), 0) << sql << s.messages(s.conn);
    uint32_t h = s.stmt();
    ASSERT_EQ(s.opt(h, 0x32030006, 1), 0);
    ASSERT_EQ(s.t->DRV_Prepare(h, "SELECT id, v FROM scr_tw"), c.status) << s.messages(h);
    if (c.status) continue;
    ScrollState *st = s.state(h);
    ASSERT_EQ(st->cursor_type, 1);
    ASSERT_EQ(st->tables->count, 1u);
    std::string owner = static_cast<const TableName *>(ARR_At(st->tables, 0))->owner;
    for (char &ch : owner) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    if (owner.size() > 1 && owner.front() == '"') owner = owner.substr(1, owner.size() - 2);
    EXPECT_EQ(owner, c.owner);
    ASSERT_EQ(s.t->DRV_Execute(h), 0) << s.messages(h);
    StatusRowSet *out = nullptr;
    uint32_t fetched = 0;
    int32_t size = 0;
    ASSERT_EQ(s.t->DRV_ExtendedFetch(h, &out, 0, &fetched, &size, FIRST), 0) << s.messages(h);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->rows.rows_filled, 1);
    EXPECT_EQ(row_text(out->rows, 0), c.row);
    srs_destroy(&out);
  }
  ASSERT_EQ(s.exec(pg ? "SET search_path TO public" : "SET SCHEMA_SEARCH_PATH PUBLIC"), 0);
  drop();
}

/* A keyset-driven statement that is not a SELECT is switched to static
 * read-only; the next prepare on the handle gives the client's type back. */
TEST_P(Scroll, DowngradeIsUndoneByTheNextPrepare) {
  make_table("scr_down", 2);
  uint32_t h = s.stmt();
  ASSERT_EQ(s.opt(h, 0x32030006, 1), 0);
  ASSERT_EQ(s.opt(h, 0x32030007, 4), 0);
  ASSERT_EQ(s.t->DRV_Prepare(h, "DROP TABLE scr_down_none"), 0) << s.messages(h);
  EXPECT_EQ(s.state(h)->cursor_type, 3);
  EXPECT_EQ(s.state(h)->concurrency, 1);
  EXPECT_TRUE(s.state(h)->flags & SCS_FLAG_DOWNGRADED);
  EXPECT_EQ(s.state(h)->saved_cursor_type, 1);
  EXPECT_EQ(s.state(h)->saved_concurrency, 4);
  ASSERT_EQ(s.t->DRV_Prepare(h, "DELETE FROM scr_down WHERE id = 9"), 0) << s.messages(h);
  EXPECT_EQ(s.state(h)->cursor_type, 1);
  EXPECT_EQ(s.state(h)->concurrency, 4);
  EXPECT_FALSE(s.state(h)->flags & SCS_FLAG_DOWNGRADED);
  /* A forward-only statement is never analysed. */
  ASSERT_EQ(s.opt(h, 0x32030006, 0), 0);
  ASSERT_EQ(s.t->DRV_Prepare(h, "SELECT id FROM scr_down"), 0);
  EXPECT_EQ(s.state(h)->flags & SCS_FLAG_ANALYSED, 0);
}

/* A catalog call on a keyset-driven statement leaves it static read-only. */
TEST_P(Scroll, CatalogResultsAreStaticReadOnly) {
  uint32_t h = s.stmt();
  ASSERT_EQ(s.opt(h, 0x32030006, 1), 0);
  ASSERT_EQ(s.opt(h, 0x32030007, 4), 0);
  char pct[2] = "%", empty[1] = "";
  DDTablesParams p{nullptr, nullptr, pct, empty};
  ASSERT_EQ(s.t->DRV_DDTables(h, &p), 0);
  EXPECT_EQ(s.state(h)->cursor_type, 3);
  EXPECT_EQ(s.state(h)->concurrency, 1);
}

/* Every refused extended fetch posts why, drained as the client drains
 * them: the status's text where nothing more precise is known. Each
 * cursor (rowset size 2) over a table of 5 rows is executed and not yet
 * fetched. */
TEST_P(Scroll, FetchRefusalsPostTheirMessages) {
  Session c;
  ASSERT_TRUE(c.open_with_capabilities(db)) << c.messages(c.env);
  make_table("scr_said", 5);
  enum Missing { NONE, ROWS, FETCHED, SIZE };
  struct Case {
    const char *what;
    int32_t type, keyset;
    bool closed, extended;
    Missing missing;
    int32_t row, orientation;
    int status;
    const char *text;
  } cases[] = {
      {"no place for the rowset", 3, 0, false, true, ROWS, 1, NEXT, 21, "Invalid argument value"},
      {"no place for the rows fetched", 1, 0, false, true, FETCHED, 1, NEXT, 21, "Invalid argument value"},
      {"no place for the result size", 2, 0, false, true, SIZE, 1, NEXT, 21, "Invalid argument value"},
      {"an orientation outside 1 to 6, mixed", 1, 3, false, true, NONE, 1, 9, 38, "Fetch type out of range"},
      {"an orientation outside 1 to 6, dynamic", 2, 0, false, true, NONE, 1, 9, 38, "Fetch type out of range"},
      {"a fetch by row number, dynamic", 2, 0, false, false, NONE, 1, 0, 43, "Driver not capable"},
      {"a closed keyset cursor", 1, 0, true, true, NONE, 1, NEXT, 64, "Invalid cursor state"},
      {"before the start", 3, 0, false, true, NONE, -9, ABSOLUTE, 85, "Attempt to fetch before start of result set."},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const uint32_t h = c.stmt();
    ASSERT_EQ(c.opt(h, 0x32030006, k.type), 0) << c.messages(h);
    ASSERT_EQ(c.opt(h, 0x32030009, 2), 0) << c.messages(h);
    if (k.keyset) {
      ASSERT_EQ(c.opt(h, 0x32030008, k.keyset), 0) << c.messages(h);
    }
    ASSERT_EQ(c.run(h, "SELECT id, name FROM scr_said ORDER BY id"), 0) << c.messages(h);
    if (k.closed) {
      ASSERT_EQ(c.t->DRV_CloseCursor(h), 0) << c.messages(h);
    }
    (void)c.messages(h);
    StatusRowSet *out = nullptr;
    uint32_t fetched = 0;
    int32_t size = 0;
    StatusRowSet **out_arg = k.missing == ROWS ? nullptr : &out;
    uint32_t *fetched_arg = k.missing == FETCHED ? nullptr : &fetched;
    int32_t *size_arg = k.missing == SIZE ? nullptr : &size;
    EXPECT_EQ(k.extended ? c.t->DRV_ExtendedFetch(h, out_arg, k.row, fetched_arg, size_arg, k.orientation)
                         : c.t->DRV_ScrollFetch(h, out_arg, k.row, fetched_arg, size_arg),
              k.status);
    srs_destroy(&out);
    EXPECT_NE(c.messages(h).find(k.text), std::string::npos);
  }
}

/* A catalog call takes the place of the text the statement held. On every
 * cursor type, with an INSERT or a SELECT executed before it, its rows read
 * and the cursor closed: an execute, and a batch item without a text,
 * answer 22 with "Function sequence error" and run nothing (the INSERT's
 * table keeps its one row, the SELECT delivers no row). A new prepare, or
 * a prepare and execute with a text, runs its text. */
TEST_P(Scroll, ExecuteAfterACatalogCallRunsNothing) {
  Session c;
  ASSERT_TRUE(c.open_with_capabilities(db)) << c.messages(c.env);
  s.exec("DROP TABLE scr_cat_log");
  ASSERT_EQ(s.exec("CREATE TABLE scr_cat_log (n INT)"), 0) << s.messages(s.conn);
  make_table("scr_cat", 3);
  const auto logged = [&] { return read_forward(s, "SELECT n FROM scr_cat_log ORDER BY n"); };
  static char pct[] = "%", none[] = "";
  /* the table's name as the database stores it */
  static char table_name[] = "SCR_CAT";
  if (GetParam()) strcpy(table_name, "scr_cat");
  const struct {
    const char *name;
    int32_t type, keyset, concurrency;
  } kinds[] = {{"forward-only", 0, 0, 1}, {"static", 3, 0, 1},  {"static under values concurrency", 3, 0, 4},
               {"keyset", 1, 0, 1},       {"mixed", 1, 2, 1},   {"dynamic", 2, 0, 1}};
  const struct {
    const char *name;
    int (*call)(const DRV_Entries *, uint32_t);
    uint16_t columns; /* of the catalog function's result */
  } calls[] = {
      {"tables",
       [](const DRV_Entries *t, uint32_t h) {
         DDTablesParams p{nullptr, nullptr, pct, none};
         return t->DRV_DDTables(h, &p);
       },
       5},
      {"columns",
       [](const DRV_Entries *t, uint32_t h) {
         DDColumnsParams p{nullptr, nullptr, table_name, nullptr};
         return t->DRV_DDColumns(h, &p);
       },
       18},
      {"type information", [](const DRV_Entries *t, uint32_t h) { return t->DRV_DDTypeInfo(h, 0); }, 19},
  };
  const char *texts[] = {"INSERT INTO scr_cat_log VALUES (1)", "SELECT id, name FROM scr_cat ORDER BY id"};
  enum Entry { EXECUTE, BATCH };
  for (const auto &k : kinds)
    for (const auto &call : calls)
      for (const char *text : texts)
        for (Entry entry : {EXECUTE, BATCH}) {
          const bool insert = text[0] == 'I';
          if (entry == BATCH && !insert) continue; /* a batch runs no query */
          SCOPED_TRACE(std::string(k.name) + ", " + call.name + ", " + text + (entry == BATCH ? ", batch" : ""));
          ASSERT_EQ(s.exec("DELETE FROM scr_cat_log"), 0) << s.messages(s.conn);
          const uint32_t h = c.stmt();
          ASSERT_EQ(c.opt(h, 0x32030006, k.type), 0) << c.messages(h);
          ASSERT_EQ(c.opt(h, 0x32030009, 2), 0) << c.messages(h);
          ASSERT_EQ(c.opt(h, 0x32030007, k.concurrency), 0) << c.messages(h);
          if (k.keyset) {
            ASSERT_EQ(c.opt(h, 0x32030008, k.keyset), 0) << c.messages(h);
          }
          ASSERT_EQ(c.run(h, text), 0) << c.messages(h);
          ASSERT_EQ(call.call(c.t, h), 0) << c.messages(h);
          const bool forward = c.state(h)->cursor_type == 0;
          StatusRowSet *out = nullptr;
          uint32_t fetched = 0;
          int32_t size = 0;
          RowSet rows{};
          /* The catalog's rows come, not those of the statement before it. */
          ASSERT_EQ(forward ? c.t->DRV_Fetch(h, 2, &rows) : c.t->DRV_ExtendedFetch(h, &out, 1, &fetched, &size, NEXT),
                    0)
              << c.messages(h);
          const RowSet &got = forward ? rows : out->rows;
          EXPECT_EQ(got.rows_filled, 2);
          EXPECT_EQ(got.cols_used, call.columns);
          rs_free(&rows);
          srs_destroy(&out);
          if (!forward) {
            /* and its last rowset, each row with status 0 */
            ASSERT_EQ(c.t->DRV_ExtendedFetch(h, &out, 0, &fetched, &size, LAST), 0) << c.messages(h);
            EXPECT_EQ(out->rows.cols_used, call.columns);
            EXPECT_EQ(std::vector<uint16_t>(out->statuses, out->statuses + out->rows.rows_filled),
                      std::vector<uint16_t>(fetched, 0));
            srs_destroy(&out);
          }
          ASSERT_EQ(c.t->DRV_CloseCursor(h), 0) << c.messages(h);
          (void)c.messages(h);
          if (entry == EXECUTE) {
            EXPECT_EQ(c.t->DRV_Execute(h), 22);
          } else {
            SqlBatchItem item{};
            uint16_t done = 0xFFFF;
            int32_t *counts = nullptr;
            EXPECT_EQ(c.t->DRV_ExecBatch(h, 1, &item, &done, &counts), 22);
            EXPECT_EQ(done, 0);
            free(counts);
          }
          EXPECT_NE(c.messages(h).find("Function sequence error"), std::string::npos);
          if (insert) {
            EXPECT_EQ(logged(), std::vector<std::string>{"1"});
          } else {
            /* Nothing ran: no row of the SELECT comes. */
            int st = forward ? c.t->DRV_Fetch(h, 2, &rows) : c.t->DRV_ExtendedFetch(h, &out, 0, &fetched, &size, NEXT);
            EXPECT_NE(st, 0);
            EXPECT_EQ(rows.rows_filled + (out ? out->rows.rows_filled : 0), 0);
            rs_free(&rows);
            srs_destroy(&out);
            (void)c.messages(h);
          }
          /* A new text runs: prepared, or prepared and executed at once. */
          ASSERT_EQ(c.run(h, "INSERT INTO scr_cat_log VALUES (2)"), 0) << c.messages(h);
          ASSERT_EQ(call.call(c.t, h), 0) << c.messages(h);
          EXPECT_EQ(c.t->DRV_PrepareExecute(h, "INSERT INTO scr_cat_log VALUES (3)", nullptr, 0, nullptr), 0)
              << c.messages(h);
          EXPECT_EQ(logged(), (insert ? std::vector<std::string>{"1", "2", "3"} : std::vector<std::string>{"2", "3"}));
        }
  s.exec("DROP TABLE scr_cat_log");
}

/* More than 5000 rows spill the snapshot to temporary files; rows anywhere
 * come back right, and the files are gone once the statement is freed. */
TEST_P(Scroll, SpilledSnapshotServesAnyRowAndClosesItsFiles) {
  make_table("scr_spill", 12000);
  const int before = open_tmp_fds();
  uint32_t h = s.stmt();
  ASSERT_EQ(s.opt(h, 0x32030006, 3), 0);
  ASSERT_EQ(s.opt(h, 0x32030009, 10), 0);
  ASSERT_EQ(s.run(h, "SELECT id, name FROM scr_spill ORDER BY id"), 0) << s.messages(h);
  EXPECT_EQ(s.state(h)->snapshot->cache.state, static_cast<uint32_t>(DSC_SPILLED));
  EXPECT_EQ(open_tmp_fds(), before + 2);
  ASSERT_NO_FATAL_FAILURE(expect_absolute_rows(h, {4990, 11000, 1, 11995, -1}, 12000));
  ASSERT_EQ(s.t->DRV_FreeStmt(h), 0);
  s.stmts.pop_back();
  EXPECT_EQ(open_tmp_fds(), before);
}

/* A static cursor under values concurrency keeps its keys (an updatable
 * static cursor builds its keyset at execute), its rows and its compare
 * values: beyond 5000 rows all three caches spill to their two temporary
 * files each (one "Opened temporary files" line each), any row is served
 * from them, and freeing the statement closes all six files. */
TEST_P(Scroll, SpilledValuesCursorSpillsRowsAndCompareValues) {
  make_table("scr_spill_v", 12000);
  const int before = open_tmp_fds();
  uint32_t h = s.stmt();
  ASSERT_EQ(s.opt(h, 0x32030006, 3), 0);
  ASSERT_EQ(s.opt(h, 0x32030007, 4), 0);
  ASSERT_EQ(s.opt(h, 0x32030009, 10), 0);
  g_log.clear();
  LogTarget *target = log_add_callback(capture, nullptr, 7, ~0u, 0);
  ASSERT_EQ(s.run(h, "SELECT id, name FROM scr_spill_v ORDER BY id"), 0) << s.messages(h);
  ASSERT_NO_FATAL_FAILURE(expect_absolute_rows(h, {4990, 11000}, 12000));
  log_remove(target);
  EXPECT_EQ(std::count_if(g_log.begin(), g_log.end(),
                          [](const std::string &l) { return l.rfind("dsc_open: opened temporary files", 0) == 0; }),
            3);
  ScrollState *st = s.state(h);
  EXPECT_EQ(st->concurrency, 4);
  EXPECT_EQ(st->keyset->cache.state, static_cast<uint32_t>(DSC_SPILLED));
  EXPECT_EQ(st->snapshot->cache.state, static_cast<uint32_t>(DSC_SPILLED));
  ASSERT_NE(st->compare_cache, nullptr);
  EXPECT_EQ(st->compare_cache->state, static_cast<uint32_t>(DSC_SPILLED));
  /* the compare values of row 11,000: every table column (val is NULL for
   * every fifth id) */
  RowSet window{};
  int32_t start = -1;
  ASSERT_EQ(DSC_LoadWindow(st->compare_cache, 10999, 1, &start, &window), 0);
  ASSERT_GE(start, 0);
  ASSERT_LT(10999 - start, window.rows_filled);
  EXPECT_EQ(row_text(window, 10999 - start), "11000|r11000|-");
  rs_free(&window);
  EXPECT_EQ(open_tmp_fds(), before + 6);
  ASSERT_EQ(s.t->DRV_FreeStmt(h), 0);
  s.stmts.pop_back();
  EXPECT_EQ(open_tmp_fds(), before);
}

/* The capability string, cut to the destination; the analysed count. */
TEST_P(Scroll, LayerAnswersItsOwnInformationItems) {
  char buf[10];
  uint32_t len = 0;
  ASSERT_EQ(s.t->DRV_GetInfo(s.conn, 0x21010010, buf, sizeof buf, &len), 0);
  EXPECT_EQ(strlen(buf), 9u);
  EXPECT_EQ(std::string(buf, 8), "001.005:");
  char full[64];
  ASSERT_EQ(s.t->DRV_GetInfo(s.conn, 0x21010010, full, sizeof full, &len), 0);
  EXPECT_EQ(strlen(full), 20u);
  EXPECT_EQ(full[8 + 5], '1'); /* the sixth digit is always 1 */
}


/* Changes made by another connection after the keyset was read: a deleted
 * row comes back as an all-NULL row with status 1 in its place; a changed
 * row shows its new values, also when its sort column moved it. */
TEST_P(Scroll, KeysetShowsChangesOfOthersUnderTheirKeys) {
  make_table("scr_ks_chg", 8);
  uint32_t h = static_cursor("SELECT id, name, val FROM scr_ks_chg ORDER BY name", 4, 1);
  ASSERT_EQ(s.state(h)->cursor_type, 1);
  ASSERT_EQ(s.state(h)->result_size, 8);
  Session other;
  ASSERT_TRUE(other.open(db));
  ASSERT_EQ(other.exec("DELETE FROM scr_ks_chg WHERE id = 2"), 0);
  ASSERT_EQ(other.exec("UPDATE scr_ks_chg SET name = 'zz', val = 99 WHERE id = 3"), 0);
  StatusRowSet *out = nullptr;
  uint32_t fetched = 0;
  int32_t size = 0;
  ASSERT_EQ(s.t->DRV_ExtendedFetch(h, &out, 1, &fetched, &size, FIRST), 0) << s.messages(h);
  ASSERT_NE(out, nullptr);
  /* name order at keyset time: r1, r2, r3, r4 */
  std::vector<std::string> rows;
  for (int32_t i = 0; i < out->rows.rows_filled; i++) rows.push_back(row_text(out->rows, i));
  EXPECT_EQ(rows, (std::vector<std::string>{"1|r1|7", "-|-|-", "3|zz|99", "4|r4|6"}));
  EXPECT_EQ(std::vector<uint16_t>(out->statuses, out->statuses + 4), (std::vector<uint16_t>{0, 1, 0, 0}));
  EXPECT_EQ(size, 8);
  srs_destroy(&out);
}

/* A keyset of more than 5000 keys lives in temporary files; a rowset deep
 * into it reads the keys of its own window. */
TEST_P(Scroll, SpilledKeysetFetchesRowsDeepInside) {
  make_table("scr_ks_spill", 10000);
  uint32_t h = static_cursor("SELECT id, name FROM scr_ks_spill", 10, 1);
  ASSERT_EQ(s.state(h)->result_size, 10000);
  EXPECT_EQ(s.state(h)->keyset->cache.state, static_cast<uint32_t>(DSC_SPILLED));
  for (int32_t row : {7000, 1, 9995, 4998}) {
    StatusRowSet *out = nullptr;
    uint32_t fetched = 0;
    int32_t size = 0;
    ASSERT_EQ(s.t->DRV_ExtendedFetch(h, &out, row, &fetched, &size, ABSOLUTE), 0) << row;
    const int32_t want = std::min<int32_t>(10, 10000 - row + 1);
    EXPECT_EQ(fetched, static_cast<uint32_t>(want));
    for (int32_t i = 0; i < want; i++)
      EXPECT_EQ(row_text(out->rows, i), std::to_string(row + i) + "|r" + std::to_string(row + i)) << row;
    srs_destroy(&out);
  }
}

/* The key-choice tables: a primary key over two columns, a unique index
 * alone, a unique index over a nullable column, and no key at all. */
const char *const kKeyTables[] = {"scr_k_pk", "scr_k_uq", "scr_k_none", "scr_k_un"};

void drop_key_tables(Session &s) {
  for (const char *t : kKeyTables) s.exec((std::string("DROP TABLE ") + t).c_str());
}

void make_key_tables(Session &s) {
  drop_key_tables(s);
  ASSERT_EQ(s.exec("CREATE TABLE scr_k_pk (a INT NOT NULL, b INT NOT NULL, c INT, PRIMARY KEY (b, a))"), 0);
  ASSERT_EQ(s.exec("CREATE TABLE scr_k_uq (a INT NOT NULL, b INT)"), 0);
  ASSERT_EQ(s.exec("CREATE UNIQUE INDEX scr_k_uq_i ON scr_k_uq (a)"), 0);
  ASSERT_EQ(s.exec("CREATE TABLE scr_k_none (a INT, b INT)"), 0);
  ASSERT_EQ(s.exec("CREATE TABLE scr_k_un (a INT, b INT)"), 0);
  ASSERT_EQ(s.exec("CREATE UNIQUE INDEX scr_k_un_i ON scr_k_un (a)"), 0);
}

/* A SELECT over each table: the cursor type the keyset request ends as (1
 * keyset-driven, 3 static) and the key columns chosen. */
const struct KeyCase {
  const char *sql;
  int type;
  std::vector<std::string> keys;
} kKeyCases[] = {
    {"SELECT c FROM scr_k_pk", 1, {"A", "B"}},
    {"SELECT b FROM scr_k_uq", 1, {"A"}},
    /* no best row identifier without NULLs: the unique index it is */
    {"SELECT b FROM scr_k_un", 1, {"A"}},
    {"SELECT a FROM scr_k_none", 3, {}},
};

/* Prepares the case as a keyset-driven cursor and checks its type and, for
 * a keyset, its key column names (upper case, unquoted, sorted: the
 * databases differ in case and in the order of their catalog rows). */
void expect_key_choice(Session &s, const KeyCase &c) {
  uint32_t h = s.stmt();
  ASSERT_EQ(s.opt(h, 0x32030006, 1), 0);
  ASSERT_EQ(s.t->DRV_Prepare(h, c.sql), 0) << c.sql << s.messages(h);
  ScrollState *st = s.state(h);
  EXPECT_EQ(st->cursor_type, c.type) << c.sql;
  if (c.type != 1) return;
  std::vector<std::string> keys;
  ItemArray *k = st->keyset->key_columns;
  for (uint32_t i = 0; k && i < k->count; i++) {
    std::string name = static_cast<ColumnRef *>(ARR_At(k, i))->column;
    for (char &ch : name) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    if (name.size() > 1 && name.front() == '"') name = name.substr(1, name.size() - 2);
    keys.push_back(name);
  }
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, c.keys) << c.sql;
}

/* Key choice: a primary key, a unique index alone, a unique index over a
 * nullable column; a table without any
 * key makes the keyset cursor static read-only. The second statement over
 * the same table takes its keys from the connection's cache. */
TEST_P(Scroll, KeyColumnsComeFromTheCatalog) {
  ASSERT_NO_FATAL_FAILURE(make_key_tables(s));
  for (const KeyCase &c : kKeyCases)
    for (int round = 0; round < 2; round++) ASSERT_NO_FATAL_FAILURE(expect_key_choice(s, c));
  JStmt *any = jdbc_stmt_lookup(s.stmts.back());
  HashTable *cache = any->conn->scs.key_cache;
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->entries, 3); /* one per keyed table, made once */
  drop_key_tables(s);
}

/* Mixed (keyset 20, rowset 5) and dynamic cursors: walking forward reads
 * the result as the forward read does; LAST, PRIOR, FIRST and RELATIVE land
 * on the rows the forward read has there. */
TEST_P(Scroll, MixedAndDynamicCursorsWalkTheResult) {
  make_table("scr_mixdyn", 47);
  const std::string sql = "SELECT id, name, val FROM scr_mixdyn ORDER BY name";
  const std::vector<std::string> ref = read_forward(s, sql.c_str());
  ASSERT_EQ(ref.size(), 47u);
  char caps[32];
  uint32_t len = 0;
  ASSERT_EQ(s.t->DRV_GetInfo(s.conn, 0x21010010, caps, sizeof caps, &len), 0);
  for (int type : {1, 2}) {
    SCOPED_TRACE(type == 1 ? "mixed" : "dynamic");
    uint32_t h = s.stmt();
    ASSERT_EQ(s.opt(h, 0x32030006, type), 0);
    ASSERT_EQ(s.opt(h, 0x32030009, 5), 0);
    if (type == 1) {
      ASSERT_EQ(s.opt(h, 0x32030008, 20), 0);
    }
    ASSERT_EQ(s.run(h, sql.c_str()), 0) << s.messages(h);
    ASSERT_EQ(s.state(h)->cursor_type, type);
    auto fetch = [&](int orientation, int32_t offset, std::vector<std::string> *rows) {
      StatusRowSet *out = nullptr;
      uint32_t fetched = 0;
      int32_t size = 0;
      int st = s.t->DRV_ExtendedFetch(h, &out, offset, &fetched, &size, orientation);
      rows->clear();
      if (out) {
        for (int32_t i = 0; i < out->rows.rows_filled; i++) rows->push_back(row_text(out->rows, i));
        for (int32_t i = 0; i < out->rows.rows_filled; i++) EXPECT_EQ(out->statuses[i], 0);
      }
      srs_destroy(&out);
      return st;
    };
    auto slice = [&](size_t from, size_t n) {
      return std::vector<std::string>(ref.begin() + from, ref.begin() + std::min(ref.size(), from + n));
    };
    std::vector<std::string> all, rows;
    int st;
    while ((st = fetch(NEXT, 0, &rows)) == 0) all.insert(all.end(), rows.begin(), rows.end());
    EXPECT_TRUE(st == 86 || st == 82) << st;
    EXPECT_EQ(all, ref);
    ASSERT_EQ(fetch(FIRST, 0, &rows), 0) << s.messages(h);
    EXPECT_EQ(rows, slice(0, 5));
    ASSERT_EQ(fetch(RELATIVE, 3, &rows), 0) << s.messages(h);
    EXPECT_EQ(rows, slice(3, 5));
    ASSERT_EQ(fetch(NEXT, 0, &rows), 0);
    EXPECT_EQ(rows, slice(8, 5));
    ASSERT_EQ(fetch(RELATIVE, 0, &rows), 0);
    EXPECT_EQ(rows, slice(8, 5));
    ASSERT_EQ(fetch(PRIOR, 0, &rows), 0);
    EXPECT_EQ(rows, slice(3, 5));
    ASSERT_EQ(fetch(RELATIVE, 30, &rows), 0);
    EXPECT_EQ(rows, slice(33, 5));
    ASSERT_EQ(fetch(LAST, 0, &rows), 0) << s.messages(h);
    EXPECT_EQ(rows, slice(42, 5));
    ASSERT_EQ(fetch(PRIOR, 0, &rows), 0);
    EXPECT_EQ(rows, slice(37, 5));
    ASSERT_EQ(fetch(RELATIVE, -25, &rows), 0);
    EXPECT_EQ(rows, slice(12, 5));
  }
}

/* Key blocks of more than 65535 keys are read whole: over 67000 rows, a
 * relative move of 66000 rows forward and of 65600 back on a mixed
 * (keyset 10) and a dynamic cursor of rowset size 5 lands on the rows the
 * ordered result has there. */
TEST_P(Scroll, KeyBlocksBeyond65535KeysAreReadWhole) {
  if (GetParam()) GTEST_SKIP() << "one database is enough for the bound";
  table = "scr_many";
  s.exec("DROP TABLE scr_many");
  ASSERT_EQ(s.exec("CREATE TABLE scr_many (id INT PRIMARY KEY, v INT)"), 0) << s.messages(s.conn);
  ASSERT_EQ(s.exec("INSERT INTO scr_many SELECT X, X * 3 FROM SYSTEM_RANGE(1, 67000)"), 0) << s.messages(s.conn);
  char caps[32];
  uint32_t len = 0;
  ASSERT_EQ(s.t->DRV_GetInfo(s.conn, 0x21010010, caps, sizeof caps, &len), 0);
  /* The rows [first, first + 5) of the result, as "id|v". */
  auto rows_at = [](int32_t first) {
    std::vector<std::string> v;
    for (int32_t id = first; id < first + 5; id++) v.push_back(std::to_string(id) + "|" + std::to_string(id * 3));
    return v;
  };
  const struct {
    int orientation;
    int32_t offset, first;
  } moves[] = {{FIRST, 0, 1}, {RELATIVE, 66000, 66001}, {RELATIVE, -65600, 401}};
  for (int32_t type : {1, 2}) {
    SCOPED_TRACE(type == 1 ? "mixed" : "dynamic");
    const uint32_t h = s.stmt();
    ASSERT_EQ(s.opt(h, 0x32030006, type), 0) << s.messages(h);
    ASSERT_EQ(s.opt(h, 0x32030009, 5), 0) << s.messages(h);
    if (type == 1) {
      ASSERT_EQ(s.opt(h, 0x32030008, 10), 0) << s.messages(h);
    }
    ASSERT_EQ(s.run(h, "SELECT id, v FROM scr_many ORDER BY id"), 0) << s.messages(h);
    for (const auto &m : moves) {
      SCOPED_TRACE("orientation " + std::to_string(m.orientation) + " offset " + std::to_string(m.offset));
      StatusRowSet *out = nullptr;
      uint32_t fetched = 0;
      int32_t size = 0;
      EXPECT_EQ(s.t->DRV_ExtendedFetch(h, &out, m.offset, &fetched, &size, m.orientation), 0) << s.messages(h);
      std::vector<std::string> got;
      for (int32_t i = 0; out && i < out->rows.rows_filled; i++) got.push_back(row_text(out->rows, i));
      EXPECT_EQ(got, rows_at(m.first));
      EXPECT_EQ(size, -1);
      srs_destroy(&out);
    }
  }
}

/* A dynamic cursor shows rows another connection added or deleted at its
 * next fetch. */
TEST_P(Scroll, DynamicCursorSeesRowsAddedAndDeletedByOthers) {
  make_table("scr_dyn_chg", 6);
  char caps[32];
  uint32_t len = 0;
  ASSERT_EQ(s.t->DRV_GetInfo(s.conn, 0x21010010, caps, sizeof caps, &len), 0);
  uint32_t h = s.stmt();
  ASSERT_EQ(s.opt(h, 0x32030006, 2), 0);
  ASSERT_EQ(s.opt(h, 0x32030009, 3), 0);
  ASSERT_EQ(s.run(h, "SELECT id, name FROM scr_dyn_chg ORDER BY id"), 0) << s.messages(h);
  StatusRowSet *out = nullptr;
  uint32_t fetched = 0;
  int32_t size = 0;
  ASSERT_EQ(s.t->DRV_ExtendedFetch(h, &out, 0, &fetched, &size, FIRST), 0) << s.messages(h);
  srs_destroy(&out);
  Session other;
  ASSERT_TRUE(other.open(db));
  ASSERT_EQ(other.exec("INSERT INTO scr_dyn_chg VALUES (35, 'new', 1)"), 0);
  ASSERT_EQ(other.exec("DELETE FROM scr_dyn_chg WHERE id = 5"), 0);
  ASSERT_EQ(s.t->DRV_ExtendedFetch(h, &out, 0, &fetched, &size, NEXT), 0) << s.messages(h);
  ASSERT_NE(out, nullptr);
  std::vector<std::string> rows;
  for (int32_t i = 0; i < out->rows.rows_filled; i++) rows.push_back(row_text(out->rows, i));
  EXPECT_EQ(rows, (std::vector<std::string>{"4|r4", "6|r6", "35|new"}));
  EXPECT_EQ(s.state(h)->rowset_position, -1);
  srs_destroy(&out);
  EXPECT_EQ(s.t->DRV_ExtendedFetch(h, &out, 0, &fetched, &size, NEXT), 86);
  EXPECT_EQ(s.state(h)->rowset_position, -3);
}

/* A unique index over a nullable column holding one NULL: keyset-driven,
 * mixed and dynamic cursors find the NULL-key row like any other, wherever
 * the database sorts NULLs (H2 first, PostgreSQL last): walking forward
 * reads the result as the forward read does, FIRST, LAST and PRIOR land
 * where the forward read has those rows, and no row is reported deleted. */
TEST_P(Scroll, NullKeyOfAUniqueNullableIndexIsARowLikeAnyOther) {
  table = "scr_k_nul";
  s.exec("DROP TABLE scr_k_nul");
  ASSERT_EQ(s.exec("CREATE TABLE scr_k_nul (a INT, b INT)"), 0);
  ASSERT_EQ(s.exec("CREATE UNIQUE INDEX scr_k_nul_i ON scr_k_nul (a)"), 0);
  ASSERT_EQ(s.exec("INSERT INTO scr_k_nul VALUES (3, 13), (NULL, 10), (1, 11), (4, 14), (2, 12)"), 0);
  const std::vector<std::string> ref = read_forward(s, "SELECT a, b FROM scr_k_nul ORDER BY a");
  ASSERT_EQ(ref.size(), 5u);
  ASSERT_EQ(std::count(ref.begin(), ref.end(), std::string("-|10")), 1);
  auto slice = [&](size_t from, size_t n) {
    return std::vector<std::string>(ref.begin() + from, ref.begin() + std::min(ref.size(), from + n));
  };
  char caps[32];
  uint32_t len = 0;
  ASSERT_EQ(s.t->DRV_GetInfo(s.conn, 0x21010010, caps, sizeof caps, &len), 0);
  /* A keyset-driven cursor is told the row a row set starts at; mixed and
   * dynamic cursors move by orientation. */
  const struct {
    const char *name;
    int32_t type, keyset;
    bool rows;
  } kinds[] = {{"keyset-driven", 1, 0, true}, {"mixed", 1, 4, false}, {"dynamic", 2, 0, false}};
  for (const auto &k : kinds) {
    SCOPED_TRACE(k.name);
    uint32_t h = s.stmt();
    ASSERT_EQ(s.opt(h, 0x32030006, k.type), 0);
    ASSERT_EQ(s.opt(h, 0x32030009, 2), 0);
    if (k.keyset) {
      ASSERT_EQ(s.opt(h, 0x32030008, k.keyset), 0);
    }
    ASSERT_EQ(s.run(h, "SELECT a, b FROM scr_k_nul"), 0) << s.messages(h);
    ASSERT_EQ(s.state(h)->cursor_type, k.type);
    auto fetch = [&](int orientation, int32_t row, std::vector<std::string> *rows) {
      StatusRowSet *out = nullptr;
      uint32_t fetched = 0;
      int32_t size = 0;
      int st = s.t->DRV_ExtendedFetch(h, &out, k.rows ? row : 0, &fetched, &size, orientation);
      rows->clear();
      if (out) {
        for (int32_t i = 0; i < out->rows.rows_filled; i++) {
          rows->push_back(row_text(out->rows, i));
          EXPECT_EQ(out->statuses[i], 0) << i;
        }
      }
      srs_destroy(&out);
      return st;
    };
    std::vector<std::string> all, rows;
    int st;
    for (int32_t row = 1; (st = fetch(NEXT, row, &rows)) == 0 && !rows.empty() && all.size() < 10; row += 2)
      all.insert(all.end(), rows.begin(), rows.end());
    EXPECT_TRUE(st == 86 || st == 82) << st << s.messages(h);
    EXPECT_EQ(all, ref);
    ASSERT_EQ(fetch(FIRST, 1, &rows), 0) << s.messages(h);
    EXPECT_EQ(rows, slice(0, 2));
    ASSERT_EQ(fetch(LAST, 0, &rows), 0) << s.messages(h);
    EXPECT_EQ(rows, slice(3, 2));
    ASSERT_EQ(fetch(PRIOR, 2, &rows), 0) << s.messages(h);
    EXPECT_EQ(rows, slice(1, 2));
  }
}

/* The same key choice on HSQLDB and Derby: primary key, unique index
 * alone, unique index over a nullable column, no key at all (static
 * read-only). */
TEST(KeyChoice, HsqldbAndDerby) {
  const Db dbs[] = {
      {"HSQLDB", "org.hsqldb.jdbc.JDBCDriver", "jdbc:hsqldb:mem:scrkeys", "SA", "", true, ""},
      {"Derby", "org.apache.derby.jdbc.EmbeddedDriver", "jdbc:derby:memory:scrkeys;create=true", "app",
       "", true, ""},
  };
  for (const Db &db : dbs) {
    SCOPED_TRACE(db.name);
    Session s;
    ASSERT_TRUE(s.open(db)) << s.messages(s.env);
    ASSERT_NO_FATAL_FAILURE(make_key_tables(s));
    ASSERT_EQ(s.exec("INSERT INTO scr_k_pk VALUES (1, 2, 3)"), 0);
    for (const KeyCase &c : kKeyCases) ASSERT_NO_FATAL_FAILURE(expect_key_choice(s, c));
    /* The keyset over the composite key reads its row back by both keys. */
    uint32_t h = s.stmt();
    ASSERT_EQ(s.opt(h, 0x32030006, 1), 0);
    ASSERT_EQ(s.run(h, "SELECT c FROM scr_k_pk"), 0) << s.messages(h);
    StatusRowSet *out = nullptr;
    uint32_t fetched = 0;
    int32_t size = 0;
    ASSERT_EQ(s.t->DRV_ExtendedFetch(h, &out, 1, &fetched, &size, 2), 0) << s.messages(h);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(row_text(out->rows, 0), "3");
    srs_destroy(&out);
    drop_key_tables(s);
  }
}

/* A keyset-driven SELECT with a parameter marker: the saved value is bound
 * to the keyset SELECT and after the keys of every rows-by-key SELECT; after
 * a close the statement is prepared again with it at the next execute. */
TEST_P(Scroll, ParametersFollowTheKeysAndSurviveAClose) {
  make_table("scr_par", 12);
  uint32_t h = s.stmt();
  ASSERT_EQ(s.opt(h, 0x32030006, 1), 0);
  ASSERT_EQ(s.opt(h, 0x32030009, 3), 0);
  ASSERT_EQ(s.t->DRV_Prepare(h, "SELECT id, name FROM scr_par WHERE id > ? ORDER BY id"), 0) << s.messages(h);
  const ParamDesc desc{4, RST_LONG, 10, 0, 1};
  ASSERT_EQ(s.t->DRV_SetParamDescs(h, 1, &desc), 0) << s.messages(h);
  for (int round = 0; round < 2; round++) {
    RowSet *p = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
    ASSERT_EQ(rs_init(p, 1), 0);
    p->cols[0].type = RST_LONG;
    p->cols[0].elem_len = 4;
    p->cols_used = 1;
    ASSERT_EQ(rs_alloc_rows(p, 1), 0);
    p->rows_filled = 1;
    p->cols[0].ind[0] = 0;
    const int32_t above = round == 0 ? 7 : 9;
    memcpy(rs_slot(&p->cols[0], 0), &above, 4);
    ASSERT_EQ(s.t->DRV_SetParams(h, p), 0) << s.messages(h);
    ASSERT_EQ(s.t->DRV_Execute(h), 0) << s.messages(h);
    EXPECT_EQ(s.state(h)->result_size, 12 - above);
    StatusRowSet *out = nullptr;
    uint32_t fetched = 0;
    int32_t size = 0;
    ASSERT_EQ(s.t->DRV_ExtendedFetch(h, &out, 2, &fetched, &size, ABSOLUTE), 0) << s.messages(h);
    std::vector<std::string> rows;
    for (int32_t i = 0; i < out->rows.rows_filled; i++) rows.push_back(row_text(out->rows, i));
    std::vector<std::string> want;
    for (int32_t id = above + 2; id <= std::min(12, above + 4); id++)
      want.push_back(std::to_string(id) + "|r" + std::to_string(id));
    EXPECT_EQ(rows, want) << round;
    srs_destroy(&out);
    ASSERT_EQ(s.t->DRV_CloseCursor(h), 0);
    EXPECT_TRUE(s.state(h)->flags & SCS_FLAG_REPREPARE);
  }
}

/* Rows by key values go in batches that respect the parameter limit. */
TEST(FetchBatches, ShareTheParameterLimitAmongTheKeyColumns) {
  struct {
    int32_t limit, user_descs, keys, rowset;
    int32_t batches, last, per;
  } cases[] = {
      {255, 0, 2, 200, 2, 73, 127}, {255, 0, 1, 10, 1, 10, 10}, {4, 0, 1, 10, 3, 2, 4},
      {255, 5, 2, 200, 2, 75, 125}, {3, 0, 5, 7, 7, 1, 1},       {255, 255, 1, 3, 3, 1, 1},
  };
  for (const auto &c : cases) {
    KeySet ks{};
    ks.key_columns = ARR_New(sizeof(ColumnRef));
    ColumnRef k{};
    for (int32_t i = 0; i < c.keys; i++) ASSERT_TRUE(ARR_Append(ks.key_columns, &k));
    ScrollState s{};
    s.keyset = &ks;
    s.param_limit = c.limit;
    s.user_ndescs = static_cast<uint16_t>(c.user_descs);
    s.rowset_size = c.rowset;
    int32_t batches = 0, last = 0, per = 0;
    SCS_GetFetchBatches(&s, &batches, &last, &per);
    EXPECT_EQ(batches, c.batches) << c.limit << " " << c.keys << " " << c.rowset;
    EXPECT_EQ(last, c.last) << c.limit << " " << c.keys << " " << c.rowset;
    EXPECT_EQ(per, c.per) << c.limit << " " << c.keys << " " << c.rowset;
    ARR_Free(&ks.key_columns, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Db, Scroll, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                           return std::string(i.param ? "PostgreSQL" : "H2");
                         });

}  // namespace
