/* The SQL texts the cursor layer generates, recorded on the driver table
 * below it (the bridge's, with a recording prepare) and checked against
 * texts written out by hand, blanks normalised: the keyset SELECT, the
 * rows-by-key SELECT and the key-block SELECTs with their seek predicates.
 * The statements run on H2, so every text is also valid SQL there; the
 * same texts are read back from PostgreSQL's statement log. A fetch below
 * the layer that loses rows gives the dynamic fetch's retries. */
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>

#include "cursor/tests/scroll_fixture.h"
#include "jdbc/j-exec.h"
#include "jdbc/j-info.h"
#include "support/log.h"

using namespace scroll_test;

namespace {

std::vector<std::string> prepared;
std::vector<std::string> g_log;
void capture(LogTarget *, int, const char *text) { g_log.push_back(text); }
std::map<DrvHandle, std::string> prepared_on;
/* While set, every fetch of rows by key values loses its last row, as if
 * another user had just deleted it. */
bool lose_keyed_row = false;

/* Prepares and executes in order, "prepare <text>" and "execute", and the
 * statement each ran on. */
struct EventLog : std::vector<std::string> {
  std::vector<DrvHandle> on;
  void add(std::string e, DrvHandle h) {
    push_back(std::move(e));
    on.push_back(h);
  }
  void clear() {
    std::vector<std::string>::clear();
    on.clear();
  }
};
EventLog events;

/* While set, a prepare of a text (blanks normalised) it answers true for
 * fails with 68 and a message of its own, as a database refusing it. */
std::string blanks(const std::string &s);
bool (*refuse_text)(const std::string &text) = nullptr;
const char kRefused[] = "the test database refuses this text";

int recording_prepare(DrvHandle stmt, const char *sql) {
  prepared.push_back(sql ? sql : "");
  events.add(std::string("prepare ") + (sql ? sql : ""), stmt);
  prepared_on[stmt] = sql ? sql : "";
  if (refuse_text && refuse_text(blanks(sql ? sql : ""))) {
    if (JStmt *js = jdbc_stmt_lookup(stmt)) setErrorMsg(&js->messages, kRefused, STATUS_SYNTAX_ERROR);
    return STATUS_SYNTAX_ERROR;
  }
  return jdbc_Prepare(stmt, sql);
}

int recording_execute(DrvHandle stmt) {
  events.add("execute", stmt);
  return jdbc_Execute(stmt);
}

/* While set, every row count reads 2, as if a statement had changed two
 * rows. */
bool two_rows_changed = false;

int doubling_get_info(DrvHandle h, uint32_t code, void *buf, uint32_t buflen, uint32_t *len) {
  int st = jdbc_GetInfo(h, code, buf, buflen, len);
  if (!st && two_rows_changed && code == 0x32010000 && buf) {
    const int32_t two = 2;
    memcpy(buf, &two, 4);
  }
  return st;
}

int losing_fetch(DrvHandle stmt, uint16_t rows, RowSet *out) {
  int st = jdbc_Fetch(stmt, rows, out);
  if (!st && lose_keyed_row && out->rows_filled > 0 && prepared_on[stmt].find("\"K\" = ?") != std::string::npos)
    out->rows_filled--;
  return st;
}

/* The agent's layers over the bridge with a recording prepare and a fetch
 * that can lose rows. */
const DRV_Entries *recording_stack() {
  static DRV_Entries bottom;
  static DRV_Engine engine{};
  static bool built = false;
  if (!built) {
    std::string cp = std::string(QMR_JAVA_TEST_CLASSES) + ":/usr/share/java/h2.jar:/usr/share/java/postgresql.jar";
    setenv("CLASSPATH", cp.c_str(), 1);
    setenv("QMR_JVM_OPTS", "-Duser.timezone=UTC -Dfile.encoding=UTF-8 -Xmx256m", 1);
    bottom = jdbc_Entries;
    bottom.DRV_Prepare = recording_prepare;
    bottom.DRV_Fetch = losing_fetch;
    bottom.DRV_Execute = recording_execute;
    bottom.DRV_GetInfo = doubling_get_info;
    const DrvLayer layers[] = {{"cursor layer", SCS_Init}};
    EXPECT_EQ(drv_stack_build(&engine, &bottom, layers, 1, 0), 0);
    built = true;
  }
  return engine.entries;
}

std::string blanks(const std::string &s) {
  std::string out = std::regex_replace(s, std::regex("[ \t\n]+"), " ");
  out = std::regex_replace(out, std::regex("\\( "), "(");
  out = std::regex_replace(out, std::regex(" \\)"), ")");
  out = std::regex_replace(out, std::regex(" ,"), ",");
  if (!out.empty() && out.front() == ' ') out.erase(0, 1);
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

class SqlText : public ::testing::Test {
 protected:
  DrvCallOwnerScope scope{CLIENT_A};
  const DRV_Entries *t = recording_stack();
  uint32_t env = 0, conn = 0;
  std::string emp = "emp";
  void SetUp() override { open(h2_db("sqltext")); }
  void open(const Db &db) {
    ASSERT_EQ(t->DRV_AllocEnv(nullptr, &env), 0);
    char buf[16] = "";
    ASSERT_EQ(t->DRV_GetInfo(env, JDBC_HANDSHAKE_ITEM, buf, sizeof buf, nullptr), 0);
    bridge_test::Record r(db.driver.c_str(), db.url.c_str(), db.user.c_str(), db.password.c_str());
    ASSERT_EQ(t->DRV_Connect(env, &r.r, &conn), 0) << bridge_test::drained_text(env);
    exec(("DROP TABLE " + emp).c_str());
    ASSERT_EQ(exec(("CREATE TABLE " + emp + " (k INT PRIMARY KEY, name VARCHAR(20), dept INT)").c_str()), 0);
    ASSERT_EQ(exec(("INSERT INTO " + emp + " VALUES (1, 'a', 1), (2, 'b', NULL), (3, 'c', 2), (4, 'd', 2)").c_str()), 0);
    char caps[32];
    uint32_t len = 0;
    ASSERT_EQ(t->DRV_GetInfo(conn, 0x21010010, caps, sizeof caps, &len), 0);
  }
  void TearDown() override {
    if (conn) {
      exec(("DROP TABLE " + emp).c_str());
      t->DRV_Disconnect(conn);
    }
    if (env) t->DRV_FreeEnv(env);
  }
  int exec(const char *sql) {
    uint32_t h = 0;
    if (int st = t->DRV_AllocStmt(conn, &h)) return st;
    int st = t->DRV_Prepare(h, sql);
    if (!st) st = t->DRV_Execute(h);
    t->DRV_FreeStmt(h);
    return st;
  }
  /* compared: the columns values concurrency compares (1 the table's, 2
   * the select list's) */
  uint32_t cursor(int type, int rowset, const char *sql, int concurrency = 1, int compared = 1) {
    uint32_t h = 0;
    EXPECT_EQ(t->DRV_AllocStmt(conn, &h), 0);
    int32_t v = compared;
    if (compared != 1) {
      EXPECT_EQ(t->DRV_SetOption(h, 0x3203041A, &v), 0);
    }
    v = type;
    EXPECT_EQ(t->DRV_SetOption(h, 0x32030006, &v), 0);
    v = concurrency;
    EXPECT_EQ(t->DRV_SetOption(h, 0x32030007, &v), 0);
    v = rowset;
    EXPECT_EQ(t->DRV_SetOption(h, 0x32030009, &v), 0);
    prepared.clear();
    EXPECT_EQ(t->DRV_Prepare(h, sql), 0);
    EXPECT_EQ(t->DRV_Execute(h), 0) << bridge_test::drained_text(h);
    return h;
  }
  void fetch(uint32_t h, int orientation, int32_t row) {
    StatusRowSet *out = nullptr;
    uint32_t fetched = 0;
    int32_t size = 0;
    EXPECT_EQ(t->DRV_ExtendedFetch(h, &out, row, &fetched, &size, orientation), 0)
        << bridge_test::drained_text(h);
    srs_destroy(&out);
  }
  /* A bulk operation by bookmark; *statuses gets one status per bookmark. */
  int bulk(uint32_t h, uint16_t op, std::vector<uint32_t> books, RowSet *values = nullptr,
           uint16_t *columns = nullptr, std::vector<uint16_t> *statuses = nullptr) {
    uint16_t *st = nullptr, rows = 0;
    StatusRowSet *out = nullptr;
    const int answer = t->DRV_BulkOperations(h, op, books.data(), static_cast<uint16_t>(books.size()),
                                             values, columns, 0, &st, &rows, &out);
    if (statuses) statuses->assign(st, st ? st + books.size() : st);
    free(st);
    srs_destroy(&out);
    return answer;
  }
  /* A positioned operation; its statuses. */
  std::vector<uint16_t> set_pos(uint32_t h, int32_t row, uint16_t op, RowSet *v, uint16_t *cols, uint16_t ncols,
                                int want = 0) {
    uint16_t *st = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(t->DRV_SetPos(h, row, op, 0, &st, &n, v, cols, ncols), want) << bridge_test::drained_text(h);
    std::vector<uint16_t> out(st, st + n);
    free(st);
    return out;
  }
  /* The generated statements on the table and the executes between them,
   * blanks normalised: only prepares of UPDATE, DELETE and INSERT. */
  /* The prepares of UPDATE, DELETE and INSERT texts and the executions of
   * what each statement last prepared so. */
  std::vector<std::string> dml_events() {
    std::vector<std::string> v;
    std::map<DrvHandle, bool> dml;
    for (size_t i = 0; i < events.size(); i++) {
      const std::string &e = events[i];
      if (e.rfind("prepare ", 0) == 0) {
        const std::string text = e.substr(8);
        bool &d = dml[events.on[i]];
        d = text.rfind("UPDATE", 0) == 0 || text.rfind("DELETE", 0) == 0 || text.rfind("INSERT", 0) == 0;
        if (d) v.push_back(blanks(text));
      } else if (dml[events.on[i]]) {
        v.push_back(e);
      }
    }
    return v;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> v;
    for (const std::string &p : prepared) v.push_back(blanks(p));
    return v;
  }
};

TEST_F(SqlText, KeysetSelectAndRowsByKey) {
  uint32_t h = cursor(1, 2, "SELECT name, dept FROM emp WHERE dept > 0 ORDER BY name");
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "SELECT name, dept FROM emp WHERE dept > 0 ORDER BY name",
                         "SELECT \"K\" FROM emp WHERE dept > 0 ORDER BY name, \"K\"",
                     }));
  prepared.clear();
  fetch(h, 2, 1);
  fetch(h, 1, 3);
  /* one prepare serves every rowset: two groups of key conditions, the key
   * carried as a trailing item */
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "SELECT name, dept, \"K\" FROM emp WHERE (\"K\" = ? OR \"K\" = ?) AND "
                         "(dept > 0) ORDER BY name, \"K\"",
                     }));
  t->DRV_FreeStmt(h);
}

/* Select-list items under each other's names, sorted by number: the
 * layer's SELECTs name the sort column, and the key they add to the ORDER
 * BY, with the table where another item's alias has that name (beside the
 * select list some databases read the bare name as that item); a static
 * read-only cursor, executed again, prepares the SELECT as written. */
TEST_F(SqlText, SortColumnsUnderAnotherItemsAliasAreNamedWithTheirTable) {
  const char *sql = "SELECT dept AS k, k AS dept, name FROM emp ORDER BY 1 DESC";
  const struct {
    int type, concurrency;
    std::vector<std::string> want;
  } cases[] = {
      {1, 1, {sql, "SELECT \"K\" FROM emp ORDER BY \"EMP\".dept DESC, \"EMP\".\"K\""}},
      {3,
       4,
       {sql, "SELECT 1 FROM \"PUBLIC\".\"EMP\" WHERE 1 = 0 AND \"K\" = ? AND \"NAME\" = ? AND \"DEPT\" = ?",
        "SELECT dept AS k, k AS dept, name, \"K\" FROM emp ORDER BY \"EMP\".dept DESC, \"EMP\".\"K\""}},
      {3, 1, {sql}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + ", concurrency " + std::to_string(c.concurrency));
    uint32_t h = cursor(c.type, 2, sql, c.concurrency);
    EXPECT_EQ(texts(), c.want);
    t->DRV_FreeStmt(h);
  }
  uint32_t h = cursor(3, 2, sql);
  prepared.clear();
  EXPECT_EQ(t->DRV_Execute(h), 0) << bridge_test::drained_text(h);
  EXPECT_EQ(texts(), std::vector<std::string>{sql});
  t->DRV_FreeStmt(h);
}

/* A SELECT the layer built that the database refuses: the cursor answers
 * the driver's status with a line naming which of its SELECTs failed,
 * then the driver's own message about the text the client never wrote.
 * The key SELECT of a full keyset and the key-ordered SELECT of an
 * updatable static cursor fail the execute; key blocks and rows by key
 * the first fetch. */
TEST_F(SqlText, ARefusedBuiltSelectIsNamedAheadOfTheDriversMessage) {
  const char *sql = "SELECT k, name FROM emp ORDER BY name";
  const struct {
    const char *name;
    int type, concurrency, keyset;
    bool (*refuse)(const std::string &text);
    bool at_fetch;
    const char *line;
  } cases[] = {
      {"full keyset", 1, 1, 0, [](const std::string &t) { return t.rfind("SELECT \"K\" FROM", 0) == 0; }, false,
       "the SELECT that reads the keys of the result failed"},
      {"dynamic", 2, 1, 0, [](const std::string &t) { return t.rfind("SELECT \"K\", name FROM", 0) == 0; }, true,
       "the SELECT that reads a block of keys failed"},
      {"mixed", 1, 1, 3, [](const std::string &t) { return t.rfind("SELECT \"K\", name FROM", 0) == 0; }, true,
       "the SELECT that reads a block of keys failed"},
      {"rows by key", 1, 1, 0, [](const std::string &t) { return t.find("\"K\" = ?") != std::string::npos; }, true,
       "the SELECT that reads rows by their keys failed"},
      {"updatable static", 3, 4, 0,
       /* the user's select list, then the columns the layer carries */
       [](const std::string &t) {
         return t.rfind("SELECT k, name, ", 0) == 0 && t.find(" FROM emp ORDER BY name, \"K\"") != std::string::npos;
       },
       false,
       "the SELECT that reads the rows in the order of their keys failed"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t h = 0;
    ASSERT_EQ(t->DRV_AllocStmt(conn, &h), 0);
    for (auto [code, v] : {std::pair<uint32_t, int32_t>{0x32030006, c.type}, {0x32030007, c.concurrency},
                           {0x32030008, c.keyset}, {0x32030009, 2}})
      ASSERT_EQ(t->DRV_SetOption(h, code, &v), 0);
    ASSERT_EQ(t->DRV_Prepare(h, sql), 0) << bridge_test::drained_text(h);
    refuse_text = c.refuse;
    int st = t->DRV_Execute(h);
    if (c.at_fetch) {
      ASSERT_EQ(st, 0) << bridge_test::drained_text(h);
      StatusRowSet *out = nullptr;
      uint32_t fetched = 0;
      int32_t size = 0;
      st = t->DRV_ExtendedFetch(h, &out, 1, &fetched, &size, c.keyset || c.type == 2 ? 2 : 0);
      srs_destroy(&out);
    }
    refuse_text = nullptr;
    EXPECT_EQ(st, STATUS_SYNTAX_ERROR);
    const std::vector<std::string> said = bridge_test::drain(h);
    ASSERT_GE(said.size(), 2u);
    EXPECT_NE(said[0].find(c.line), std::string::npos) << said[0];
    EXPECT_NE(said[1].find(kRefused), std::string::npos) << said[1];
    t->DRV_FreeStmt(h);
  }
}

TEST_F(SqlText, KeyBlocksSeekFromTheBoundaryRow) {
  uint32_t h = cursor(2, 2, "SELECT name FROM emp ORDER BY dept");
  prepared.clear();
  fetch(h, 2, 0);
  ASSERT_GE(prepared.size(), 1u);
  EXPECT_EQ(texts()[0], "SELECT \"K\", dept FROM emp ORDER BY dept, \"K\"");
  prepared.clear();
  fetch(h, 1, 0);
  ASSERT_GE(prepared.size(), 1u);
  /* from the block's last row (dept 1); H2 sorts NULLs low, so none lie
   * ahead when moving forward */
  EXPECT_EQ(texts()[0],
            "SELECT \"K\", dept FROM emp WHERE (dept > ? OR dept = ? AND \"K\" > ?) "
            "ORDER BY dept, \"K\"");
  /* back from the block's first row (dept 2): the NULLs lie ahead */
  prepared.clear();
  fetch(h, 4, 0);
  ASSERT_GE(prepared.size(), 1u);
  EXPECT_EQ(texts()[0],
            "SELECT \"K\", dept FROM emp WHERE ((dept < ? OR dept IS NULL) OR dept = ? AND \"K\" < ?) "
            "ORDER BY dept DESC, \"K\" DESC");
  t->DRV_FreeStmt(h);
}

/* A key from a unique index over a nullable column: a NULL key value is
 * matched with IS NULL (no parameter), and the seek conditions place the
 * NULL key where H2 sorts it (low: ahead when moving back). From a NULL
 * boundary key with the NULLs ahead no key lies beyond. */
TEST_F(SqlText, NullKeyValuesAreMatchedWithIsNull) {
  exec("DROP TABLE nk");
  ASSERT_EQ(exec("CREATE TABLE nk (a INT, b VARCHAR(10))"), 0);
  ASSERT_EQ(exec("CREATE UNIQUE INDEX nk_i ON nk (a)"), 0);
  ASSERT_EQ(exec("INSERT INTO nk VALUES (NULL, 'n'), (1, 'x'), (2, 'y'), (3, 'z')"), 0);
  uint32_t h = cursor(2, 2, "SELECT b FROM nk");
  const struct {
    int orientation, status;
    std::vector<std::string> texts;
  } steps[] = {
      {2, 0, {"SELECT \"A\" FROM nk ORDER BY \"A\"",
              "SELECT b, \"A\" FROM nk WHERE (\"A\" IS NULL OR \"A\" = ?) ORDER BY \"A\""}},
      {1, 0, {"SELECT \"A\" FROM nk WHERE (\"A\" > ?) ORDER BY \"A\"",
              "SELECT b, \"A\" FROM nk WHERE (\"A\" = ? OR \"A\" = ?) ORDER BY \"A\""}},
      {4, 0, {"SELECT \"A\" FROM nk WHERE ((\"A\" < ? OR \"A\" IS NULL)) ORDER BY \"A\" DESC",
              "SELECT b, \"A\" FROM nk WHERE (\"A\" IS NULL OR \"A\" = ?) ORDER BY \"A\""}},
      {4, 85, {"SELECT \"A\" FROM nk WHERE (1 = 0) ORDER BY \"A\" DESC"}},
  };
  for (const auto &st : steps) {
    SCOPED_TRACE(st.texts[0]);
    prepared.clear();
    StatusRowSet *out = nullptr;
    uint32_t fetched = 0;
    int32_t size = 0;
    EXPECT_EQ(t->DRV_ExtendedFetch(h, &out, 0, &fetched, &size, st.orientation), st.status)
        << bridge_test::drained_text(h);
    if (st.status == 0) {
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(out->rows.rows_filled, 2);
      EXPECT_EQ(std::vector<uint16_t>(out->statuses, out->statuses + 2), (std::vector<uint16_t>{0, 0}));
    }
    srs_destroy(&out);
    EXPECT_EQ(texts(), st.texts);
  }
  t->DRV_FreeStmt(h);
  exec("DROP TABLE nk");
}

/* A dynamic fetch whose rows by key do not match the keys of its block
 * reads the block and its rows again; after the third mismatch it answers
 * 101. Once the rows match again the same fetch succeeds. */
TEST_F(SqlText, DynamicFetchGivesUpAfterThreeMismatches) {
  uint32_t h = cursor(2, 2, "SELECT name FROM emp ORDER BY k");
  StatusRowSet *out = nullptr;
  uint32_t fetched = 0;
  int32_t size = 0;
  prepared.clear();
  lose_keyed_row = true;
  const int st = t->DRV_ExtendedFetch(h, &out, 0, &fetched, &size, 2);
  lose_keyed_row = false;
  EXPECT_EQ(st, 101);
  srs_destroy(&out);
  int blocks = 0, by_key = 0;
  for (const std::string &p : texts()) {
    if (p.rfind("SELECT \"K\" FROM emp", 0) == 0) blocks++;
    if (p.find("\"K\" = ?") != std::string::npos) by_key++;
  }
  EXPECT_EQ(blocks, 3);
  EXPECT_EQ(by_key, 3);
  ASSERT_EQ(t->DRV_ExtendedFetch(h, &out, 0, &fetched, &size, 2), 0) << bridge_test::drained_text(h);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->rows.rows_filled, 2);
  EXPECT_EQ(std::vector<uint16_t>(out->statuses, out->statuses + 2), (std::vector<uint16_t>{0, 0}));
  srs_destroy(&out);
  t->DRV_FreeStmt(h);
}

/* Bulk update and delete by bookmark: one searched statement by the key
 * on the table as the catalog names it, prepared once for every bookmark;
 * the column written is the base column of the select item, not its
 * alias. */
TEST_F(SqlText, BulkUpdateAndDeleteByKey) {
  uint32_t h = cursor(1, 4, "SELECT name AS n, dept FROM emp ORDER BY k", 2);
  prepared.clear();
  std::vector<uint16_t> st;
  EXPECT_EQ(bulk(h, 5, {1, 3}, values("s", {{"x"}, {"y"}}), columns({1}), &st), 0)
      << bridge_test::drained_text(h);
  EXPECT_EQ(st, (std::vector<uint16_t>{2, 2}));
  EXPECT_EQ(bulk(h, 6, {4}, nullptr, nullptr, &st), 0) << bridge_test::drained_text(h);
  EXPECT_EQ(st, (std::vector<uint16_t>{1}));
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "UPDATE \"PUBLIC\".\"EMP\" SET \"NAME\" = ? WHERE \"K\" = ?",
                         "DELETE FROM \"PUBLIC\".\"EMP\" WHERE \"K\" = ?",
                     }));
  t->DRV_FreeStmt(h);
}

/* Under values concurrency every table column is compared with the value
 * read at the fetch; a NULL value is compared with IS NULL, so the rows
 * with a NULL (k 2: dept) run under a text of their own. One prepare per
 * NULL pattern, whatever the order of the rows. Each row written is read
 * again by its key right after its UPDATE, in the row's own transaction
 * (autocommit on), by one SELECT of one key prepared once: what the row
 * holds becomes its compare values. */
TEST_F(SqlText, BulkUpdateUnderValuesConcurrencyPreparesOncePerNullPattern) {
  uint32_t h = cursor(1, 4, "SELECT name, dept FROM emp ORDER BY k", 4);
  fetch(h, 2, 1);
  prepared.clear();
  std::vector<uint16_t> st;
  EXPECT_EQ(bulk(h, 5, {1, 2, 3, 4}, values("s", {{"w"}, {"x"}, {"y"}, {"z"}}), columns({1}), &st), 0)
      << bridge_test::drained_text(h);
  EXPECT_EQ(st, (std::vector<uint16_t>{2, 2, 2, 2}));
  const std::string head = "UPDATE \"PUBLIC\".\"EMP\" SET \"NAME\" = ? WHERE \"K\" = ? AND \"K\" = ? AND \"NAME\" = ?";
  EXPECT_EQ(texts(),
            (std::vector<std::string>{head + " AND \"DEPT\" = ?",
                                      "SELECT \"K\", \"NAME\", \"DEPT\", \"K\" FROM emp WHERE (\"K\" = ?) ORDER BY k",
                                      head + " AND \"DEPT\" IS NULL"}));
  /* a bookmark outside the fetched rowset has no compare values */
  fetch(h, 2, 1);
  EXPECT_EQ(bulk(h, 6, {1, 5}), 15);
  t->DRV_FreeStmt(h);
}

/* Positioned update under values concurrency: key, then every table column
 * compared, " IS NULL" for a NULL compare value. The rows run grouped by
 * the NULL pattern of their compare values: rows 1, 3 and 4 share the first
 * text, prepared once; row 2 (dept NULL) alone prepares again. Delete,
 * insert and the lock by UPDATE have one text each. */
TEST_F(SqlText, PositionedStatementsAndTheirPreparesPerNullPattern) {
  const std::string u = "UPDATE \"PUBLIC\".\"EMP\" SET \"NAME\" = ? WHERE \"K\" = ? AND \"K\" = ? AND \"NAME\" = ? AND ";
  uint32_t h = cursor(1, 4, "SELECT name AS n, dept FROM emp ORDER BY k", 4);
  fetch(h, 2, 0);
  events.clear();
  EXPECT_EQ(set_pos(h, -2, 2, values("s", {{"w"}, {"x"}, {"y"}, {"z"}}), columns({1}), 1),
            (std::vector<uint16_t>{2, 2, 2, 2}));
  EXPECT_EQ(dml_events(), (std::vector<std::string>{u + "\"DEPT\" = ?", "execute", "execute", "execute",
                                                    u + "\"DEPT\" IS NULL", "execute"}));
  fetch(h, 2, 0);
  events.clear();
  EXPECT_EQ(set_pos(h, 3, 3, nullptr, nullptr, 0), (std::vector<uint16_t>{1}));
  EXPECT_EQ(dml_events(), (std::vector<std::string>{
                              "DELETE FROM \"PUBLIC\".\"EMP\" WHERE \"K\" = ? AND \"K\" = ? AND \"NAME\" = ? AND \"DEPT\" = ?",
                              "execute"}));
  t->DRV_FreeStmt(h);
  h = cursor(1, 2, "SELECT k, name, dept FROM emp ORDER BY k");
  fetch(h, 2, 0);
  events.clear();
  EXPECT_EQ(set_pos(h, 1, 4, values("isi", {{"9", "new", "-"}}), columns({1, 2, 3}), 3), (std::vector<uint16_t>{4}));
  EXPECT_EQ(dml_events(), (std::vector<std::string>{
                              "INSERT INTO \"PUBLIC\".\"EMP\" (\"K\", \"NAME\", \"DEPT\") VALUES (?, ?, ?)", "execute"}));
  t->DRV_FreeStmt(h);
  h = cursor(1, 2, "SELECT name FROM emp ORDER BY k", 2);
  events.clear();
  fetch(h, 2, 0);
  /* the rows are read, locked one by one, and read again under their
   * locks by the same prepared SELECT: that read is what the fetch
   * delivers */
  std::vector<std::string> all;
  for (const std::string &e : events) all.push_back(e == "execute" ? e : blanks(e));
  EXPECT_EQ(all, (std::vector<std::string>{
                     "prepare SELECT name, \"K\" FROM emp WHERE (\"K\" = ? OR \"K\" = ?) ORDER BY k",
                     "execute", "prepare UPDATE \"PUBLIC\".\"EMP\" SET \"K\" = ? WHERE \"K\" = ?", "execute",
                     "execute", "execute"}));
  t->DRV_FreeStmt(h);
  /* A static cursor reads its rows with their keys in one SELECT; its
   * first fetch locks each row by the key read with it, then reads all of
   * them again by key under their locks, in one SELECT. */
  events.clear();
  h = cursor(3, 2, "SELECT name FROM emp ORDER BY k", 2);
  fetch(h, 2, 0);
  all.clear();
  for (const std::string &e : events) all.push_back(e == "execute" ? e : blanks(e));
  const std::string lock = "prepare UPDATE \"PUBLIC\".\"EMP\" SET \"K\" = ? WHERE \"K\" = ?";
  EXPECT_EQ(all, (std::vector<std::string>{
                     "prepare SELECT name FROM emp ORDER BY k", "prepare SELECT name, \"K\" FROM emp ORDER BY k",
                     "execute", lock, "execute", "execute", "execute", "execute",
                     "prepare SELECT name, \"K\" FROM emp WHERE (\"K\" = ? OR \"K\" = ? OR \"K\" = ? OR \"K\" = ?) "
                     "ORDER BY k",
                     "execute"}));
  t->DRV_FreeStmt(h);
}

/* Values concurrency comparing the table columns: the compare values are
 * read in the same SELECT as the rows they belong to, never by a SELECT of
 * their own after them. Keyset-driven and dynamic cursors list each table
 * column that the select list does not hold as a plain column between the
 * select list and the trailing key (name and dept are compared with the
 * select list's values: only K rides along); a static cursor's SELECT
 * lists them after its select list; nothing is prepared for them after the
 * fetch. Under SELECT * no table column rides along, only the key. */
TEST_F(SqlText, CompareValuesAreReadWithTheirRows) {
  const std::string by_key = "SELECT name AS n, dept, \"K\", \"K\" FROM emp WHERE (\"K\" = ? OR \"K\" = ?) ORDER BY k";
  const std::string star_by_key =
      "SELECT \"PUBLIC\".\"EMP\".*, \"K\" FROM emp WHERE (\"K\" = ? OR \"K\" = ?) ORDER BY k";
  for (int type : {1, 2}) {
    for (bool star : {false, true}) {
      SCOPED_TRACE(std::to_string(type) + (star ? ", SELECT *" : ""));
      const char *sql = star ? "SELECT * FROM emp ORDER BY k" : "SELECT name AS n, dept FROM emp ORDER BY k";
      uint32_t h = cursor(type, 2, sql, 4);
      prepared.clear();
      fetch(h, 2, 0);
      std::vector<std::string> got = texts();
      if (type == 2) {
        ASSERT_EQ(got.size(), 2u);
        got.erase(got.begin()); /* the key block */
      }
      EXPECT_EQ(got, (std::vector<std::string>{star ? star_by_key : by_key}));
      t->DRV_FreeStmt(h);
    }
  }
  prepared.clear();
  uint32_t h = cursor(3, 2, "SELECT name AS n, dept FROM emp ORDER BY k", 4);
  /* its keys ride along last: no SELECT of their own (the compare forms
   * of emp's columns were asked of the database by the first cursor over
   * it on this connection) */
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "SELECT name AS n, dept FROM emp ORDER BY k",
                         "SELECT name AS n, dept, \"K\", \"K\" FROM emp ORDER BY k",
                     }));
  prepared.clear();
  fetch(h, 2, 0);
  EXPECT_EQ(texts(), std::vector<std::string>{});
  t->DRV_FreeStmt(h);
  prepared.clear();
  h = cursor(3, 2, "SELECT * FROM emp ORDER BY k", 4);
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "SELECT * FROM emp ORDER BY k",
                         "SELECT \"PUBLIC\".\"EMP\".*, \"K\" FROM emp ORDER BY k",
                     }));
  t->DRV_FreeStmt(h);
}

/* The analysis asks the database how it compares each column, on a SELECT
 * of no row, once per connection and table columns: a later cursor over
 * the same columns (another cursor type, another SELECT, the select
 * list's columns compared) asks nothing; a column added or given another
 * type (even one the catalog's numbers describe alike) makes the next
 * analysis ask again, and the new column is compared.
 * A column the database refused is left out for that analysis only: the
 * next one asks again. A column of a type the driver does not name (H2's
 * JSON and GEOMETRY, typed OTHER as its rows are) is described first,
 * since H2's text of a row tells no two apart. Each step: the prepare and
 * execute of a cursor under values concurrency, and whether its texts
 * hold the probe (the SELECTs of no row it prepared), then the compares
 * of a positioned delete of its first row. */
TEST_F(SqlText, CompareFormsAreAskedOncePerConnectionAndTableColumns) {
  const std::string probe = "SELECT 1 FROM \"PUBLIC\".\"EMP\" WHERE 1 = 0 AND \"K\" = ? AND \"NAME\" = ? AND \"DEPT\" = ?";
  const std::string with_j = "SELECT CAST(\"J\" AS VARCHAR) FROM \"PUBLIC\".\"EMP\" WHERE 1 = 0 AND \"K\" = ? AND "
                             "\"NAME\" = ? AND \"DEPT\" = ?";
  const std::string text_type = "SELECT CAST('0' AS VARCHAR) FROM \"PUBLIC\".\"EMP\" WHERE 1 = 0";
  const std::string described = "SELECT \"J\" FROM \"PUBLIC\".\"EMP\" WHERE 1 = 0";
  const std::string del = "DELETE FROM \"PUBLIC\".\"EMP\" WHERE \"K\" = ? AND \"K\" = ? AND \"NAME\" = ?";
  const std::string j_null = " AND CAST(\"J\" AS VARCHAR) IS NULL";
  const struct {
    const char *step;
    const char *before; /* run first, when set */
    int type, compared;
    bool refuse_dept;                /* the database refuses every SELECT of no row naming DEPT */
    std::vector<std::string> probes; /* the SELECTs of no row the analysis prepares, in order */
    bool more;                       /* more follow those (the halving of a refusal) */
    std::string compares;
  } steps[] = {
      {"first cursor", nullptr, 1, 1, false, {probe}, false, del + " AND \"DEPT\" = ?"},
      {"static, another SELECT", nullptr, 3, 1, false, {}, false, del + " AND \"DEPT\" = ?"},
      {"select list's columns", nullptr, 2, 2, false, {}, false,
       "DELETE FROM \"PUBLIC\".\"EMP\" WHERE \"K\" = ? AND \"NAME\" = ? AND \"DEPT\" = ?"},
      /* the character type of the casts is the connection's once found */
      {"a column added", "ALTER TABLE emp ADD COLUMN j JSON", 1, 1, false, {text_type, described, with_j}, false,
       del + " AND \"DEPT\" = ?" + j_null},
      {"after it", nullptr, 2, 1, false, {}, false, del + " AND \"DEPT\" = ?" + j_null},
      /* JSON and GEOMETRY: the same driver's type, size and digits */
      {"a type the numbers describe alike", "ALTER TABLE emp ALTER COLUMN j SET DATA TYPE GEOMETRY", 1, 1, false,
       {described, with_j}, false, del + " AND \"DEPT\" = ?" + j_null},
      {"a type changed, refused", "ALTER TABLE emp ALTER COLUMN dept SET DATA TYPE BIGINT", 1, 1, true,
       {described, with_j}, true, del + j_null},
      {"asked again", nullptr, 3, 1, false, {described, with_j}, false, del + " AND \"DEPT\" = ?" + j_null},
      {"after that", nullptr, 1, 1, false, {}, false, del + " AND \"DEPT\" = ?" + j_null},
  };
  for (const auto &c : steps) {
    SCOPED_TRACE(c.step);
    if (c.before) {
      ASSERT_EQ(exec(c.before), 0);
    }
    if (c.refuse_dept)
      refuse_text = [](const std::string &text) {
        return text.find("WHERE 1 = 0") != std::string::npos && text.find("DEPT") != std::string::npos;
      };
    uint32_t h = cursor(c.type, 2, "SELECT name, dept FROM emp ORDER BY k", 4, c.compared);
    refuse_text = nullptr;
    std::vector<std::string> probes;
    for (const std::string &text : texts())
      if (text.find("WHERE 1 = 0") != std::string::npos) probes.push_back(text);
    if (c.more) {
      ASSERT_GT(probes.size(), c.probes.size());
      probes.resize(c.probes.size());
    }
    EXPECT_EQ(probes, c.probes);
    fetch(h, 2, 0);
    events.clear();
    EXPECT_EQ(set_pos(h, 1, 3, nullptr, nullptr, 0), (std::vector<uint16_t>{1}));
    EXPECT_EQ(dml_events(), (std::vector<std::string>{c.compares, "execute"}));
    t->DRV_FreeStmt(h);
    ASSERT_EQ(exec("DELETE FROM emp"), 0);
    ASSERT_EQ(exec("INSERT INTO emp (k, name, dept) VALUES (1, 'a', 1), (2, 'b', NULL)"), 0);
  }
}

/* Values concurrency over a table with columns of other types (a UUID,
 * which H2 compares with its bytes as read; a JSON value, an array and a
 * row, which it compares with no value as read): the UUID rides along as
 * the other table columns not in the select list and is compared as
 * itself; the JSON value is read as the database's text of it, CAST to a
 * character type under a name of its own, and compared as that text. H2's
 * text of an array or a row tells two values apart only where their
 * elements hold no separator, quote or 'null': the analysis asks, once per
 * connection, whether the database's text of arrays, the JSON array of
 * their elements' texts and its text of rows give each of a list of such
 * values a text of its own, and describes the array's element and the
 * columns that may be rows. The array, whose elements' texts tell them
 * apart, is read and compared as the JSON array of them; the row is not
 * compared. The analysis asked the database about each form first; a
 * second cursor over the table asks nothing, and a second table asks no
 * more about the database's texts. */
TEST_F(SqlText, ColumnsOfOtherTypesAreComparedAsTheirText) {
  ASSERT_EQ(exec("CREATE TABLE emp_typed (k INT PRIMARY KEY, name VARCHAR(20), u UUID, j JSON, a INT ARRAY, "
                 "r ROW(x INT, y VARCHAR(5)))"),
            0);
  ASSERT_EQ(exec("INSERT INTO emp_typed VALUES (1, 'a', RANDOM_UUID(), JSON '[1]', ARRAY[1], ROW(1, 'a')), "
                 "(2, 'b', RANDOM_UUID(), JSON '[2]', ARRAY[2], ROW(2, 'b'))"),
            0);
  /* the probes of the database's texts, by what they ask */
  const auto asked = [this] {
    std::vector<std::string> v;
    for (const std::string &t : texts()) {
      const char *const kinds[][2] = {{"SELECT 1 FROM (VALUES (CAST(ARRAY[", "texts of arrays"},
                                      {"SELECT 1 FROM (VALUES (CAST(CAST(CAST(ARRAY[", "elements' texts"},
                                      {"SELECT 1 FROM (VALUES (CAST(ROW(", "texts of rows"}};
      std::string named = t;
      for (const auto &k : kinds)
        if (t.rfind(k[0], 0) == 0 && t.find(" AS QMRV(QMRT) GROUP BY QMRT HAVING COUNT(*) > 1") != std::string::npos)
          named = k[1];
      v.push_back(named);
    }
    return v;
  };
  uint32_t h = cursor(1, 2, "SELECT name FROM emp_typed ORDER BY k", 4);
  EXPECT_EQ(asked(), (std::vector<std::string>{
                         "SELECT name FROM emp_typed ORDER BY k",
                         "SELECT CAST('0' AS VARCHAR) FROM \"PUBLIC\".\"EMP_TYPED\" WHERE 1 = 0",
                         "texts of arrays",
                         "elements' texts",
                         "texts of rows",
                         "SELECT \"A\"[1], \"J\", \"R\" FROM \"PUBLIC\".\"EMP_TYPED\" WHERE 1 = 0",
                         "SELECT CAST(\"J\" AS VARCHAR), CAST(CAST(CAST(\"A\" AS VARCHAR ARRAY) AS JSON) AS VARCHAR) "
                         "FROM \"PUBLIC\".\"EMP_TYPED\" WHERE 1 = 0 AND \"K\" = ? AND \"NAME\" = ? AND \"U\" = ?",
                         "SELECT \"K\" FROM emp_typed ORDER BY k",
                     }));
  prepared.clear();
  fetch(h, 2, 0);
  const std::string elements = "CAST(CAST(CAST(\"A\" AS VARCHAR ARRAY) AS JSON) AS VARCHAR)";
  EXPECT_EQ(texts(), (std::vector<std::string>{"SELECT name, \"K\", \"U\", CAST(\"J\" AS VARCHAR) AS QMRCMP4, " + elements +
                                               " AS QMRCMP5, \"K\" FROM emp_typed WHERE (\"K\" = ? OR \"K\" = ?) "
                                               "ORDER BY k"}));
  events.clear();
  EXPECT_EQ(set_pos(h, 1, 2, values("s", {{"x"}}), columns({1}), 1), (std::vector<uint16_t>{2}));
  EXPECT_EQ(set_pos(h, 2, 3, nullptr, nullptr, 0), (std::vector<uint16_t>{1}));
  const std::string compared = " AND \"U\" = ? AND CAST(\"J\" AS VARCHAR) = ? AND " + elements + " = ?";
  EXPECT_EQ(dml_events(),
            (std::vector<std::string>{
                "UPDATE \"PUBLIC\".\"EMP_TYPED\" SET \"NAME\" = ? WHERE \"K\" = ? AND \"K\" = ? AND \"NAME\" = ?" + compared,
                "execute",
                "DELETE FROM \"PUBLIC\".\"EMP_TYPED\" WHERE \"K\" = ? AND \"K\" = ? AND \"NAME\" = ?" + compared,
                "execute"}));
  t->DRV_FreeStmt(h);
  /* the forms decided are the connection's: another cursor over the table
   * asks nothing and compares the same */
  prepared.clear();
  h = cursor(1, 2, "SELECT name FROM emp_typed ORDER BY k", 4);
  EXPECT_EQ(texts(), (std::vector<std::string>{"SELECT name FROM emp_typed ORDER BY k",
                                               "SELECT \"K\" FROM emp_typed ORDER BY k"}));
  fetch(h, 1, 0);
  events.clear();
  EXPECT_EQ(set_pos(h, 1, 3, nullptr, nullptr, 0), (std::vector<uint16_t>{1}));
  EXPECT_EQ(dml_events(),
            (std::vector<std::string>{
                "DELETE FROM \"PUBLIC\".\"EMP_TYPED\" WHERE \"K\" = ? AND \"K\" = ? AND \"NAME\" = ?" + compared,
                "execute"}));
  t->DRV_FreeStmt(h);
  ASSERT_EQ(exec("CREATE TABLE emp_typed2 (k INT PRIMARY KEY, a VARCHAR(5) ARRAY, r ROW(x INT))"), 0);
  prepared.clear();
  h = cursor(1, 2, "SELECT k FROM emp_typed2 ORDER BY k", 4);
  EXPECT_EQ(asked(), (std::vector<std::string>{
                         "SELECT k FROM emp_typed2 ORDER BY k",
                         "SELECT \"A\"[1], \"R\" FROM \"PUBLIC\".\"EMP_TYPED2\" WHERE 1 = 0",
                         "SELECT CAST(CAST(CAST(\"A\" AS VARCHAR ARRAY) AS JSON) AS VARCHAR) FROM \"PUBLIC\".\"EMP_TYPED2\" "
                         "WHERE 1 = 0 AND \"K\" = ?",
                         "SELECT \"K\" FROM emp_typed2 ORDER BY k",
                     }));
  t->DRV_FreeStmt(h);
  exec("DROP TABLE emp_typed");
  exec("DROP TABLE emp_typed2");
}

/* With the select-list columns chosen for values concurrency, the
 * positioned statements compare the key and those columns only, by their
 * base names (not the alias n); an expression in the select list names no
 * column and is not compared. The compare values are the select list's
 * values of those columns, read with the rows: nothing more is read for
 * them. Rows 1, 3, 4 share a text, row 2 (dept NULL) has its own. */
TEST_F(SqlText, PositionedStatementsCompareTheChosenSelectColumns) {
  const std::string u = "UPDATE \"PUBLIC\".\"EMP\" SET \"NAME\" = ? WHERE \"K\" = ? AND \"NAME\" = ? AND ";
  uint32_t h = cursor(1, 4, "SELECT name AS n, dept + 0 AS d, dept FROM emp ORDER BY k", 4, 2);
  events.clear();
  fetch(h, 2, 0);
  for (const std::string &e : events) EXPECT_EQ(e.find("\"DEPT\""), std::string::npos) << e;
  events.clear();
  EXPECT_EQ(set_pos(h, -2, 2, values("s", {{"w"}, {"x"}, {"y"}, {"z"}}), columns({1}), 1),
            (std::vector<uint16_t>{2, 2, 2, 2}));
  EXPECT_EQ(dml_events(), (std::vector<std::string>{u + "\"DEPT\" = ?", "execute", "execute", "execute",
                                                    u + "\"DEPT\" IS NULL", "execute"}));
  fetch(h, 2, 0);
  events.clear();
  EXPECT_EQ(set_pos(h, 3, 3, nullptr, nullptr, 0), (std::vector<uint16_t>{1}));
  EXPECT_EQ(dml_events(), (std::vector<std::string>{
                              "DELETE FROM \"PUBLIC\".\"EMP\" WHERE \"K\" = ? AND \"NAME\" = ? AND \"DEPT\" = ?",
                              "execute"}));
  t->DRV_FreeStmt(h);
}

/* Bulk update by bookmark with the select-list columns chosen: the same
 * texts, one prepare per NULL pattern; the compare values of each row
 * written are read again by its key (the compared columns, by a SELECT of
 * one key prepared once) right after its UPDATE. */
TEST_F(SqlText, BulkUpdateComparesTheChosenSelectColumns) {
  uint32_t h = cursor(1, 4, "SELECT name, dept FROM emp ORDER BY k", 4, 2);
  fetch(h, 2, 1);
  prepared.clear();
  std::vector<uint16_t> st;
  EXPECT_EQ(bulk(h, 5, {1, 2, 3, 4}, values("s", {{"w"}, {"x"}, {"y"}, {"z"}}), columns({1}), &st), 0)
      << bridge_test::drained_text(h);
  EXPECT_EQ(st, (std::vector<uint16_t>{2, 2, 2, 2}));
  const std::string head = "UPDATE \"PUBLIC\".\"EMP\" SET \"NAME\" = ? WHERE \"K\" = ? AND \"NAME\" = ?";
  EXPECT_EQ(texts(), (std::vector<std::string>{head + " AND \"DEPT\" = ?",
                                               "SELECT \"NAME\", \"DEPT\", \"K\" FROM emp WHERE (\"K\" = ?) ORDER BY k",
                                               head + " AND \"DEPT\" IS NULL"}));
  t->DRV_FreeStmt(h);
}

/* A row whose statement changed two rows (a key that is not unique) is no
 * success: status 5, answer 91, and a log line. */
TEST_F(SqlText, StatementChangingSeveralRowsIsReportedAsError) {
  uint32_t h = cursor(1, 2, "SELECT name FROM emp ORDER BY k", 4);
  fetch(h, 2, 0);
  g_log.clear();
  LogTarget *target = log_add_callback(capture, nullptr, 3, ~0u, 0);
  two_rows_changed = true;
  EXPECT_EQ(set_pos(h, 1, 3, nullptr, nullptr, 0, 91), (std::vector<uint16_t>{5}));
  two_rows_changed = false;
  log_remove(target);
  EXPECT_EQ(std::count_if(g_log.begin(), g_log.end(),
                          [](const std::string &l) {
                            return l.find("changed 2 rows (the key is not unique)") != std::string::npos;
                          }),
            1);
  t->DRV_FreeStmt(h);
}

/* The same SELECTs as PostgreSQL received them, read from the server's
 * statement log (a database of the test login that logs every statement):
 * the driver writes the markers as $1, $2, ... The table name carries the
 * process id, so only this session's lines are read, also when other tests
 * use the server at the same time. PostgreSQL sorts NULLs high, so moving
 * forward from a boundary row the NULLs lie ahead. */
class SqlTextPg : public SqlText {
 protected:
  std::string log_path;
  std::streamoff log_start = 0;
  void SetUp() override {
    const char *url = getenv("QMR_PG_LOG_URL");
    const char *log = getenv("QMR_PG_LOG");
    Db db = pg_db();
    if (!db.available || !url || !*url || !log || !*log)
      GTEST_SKIP() << "QMR_PG_LOG_URL is not set (run the tests through tests/pg/with_pg.sh)";
    db.url = url;
    log_path = log;
    std::ifstream f(log_path, std::ios::binary | std::ios::ate);
    ASSERT_TRUE(f.good()) << "cannot read " << log_path;
    log_start = f.tellg();
    emp = "sqlt_emp_" + std::to_string(getpid());
    open(db);
  }
  /* The generated statements (those naming the key "k") the server
   * executed on the table since the test began, the table name written as
   * emp, blanks normalised. */
  std::vector<std::string> logged() { return logged_from("SELECT"); }
  /* The same for statements beginning with first. */
  std::vector<std::string> logged_from(const std::string &first) {
    std::ifstream f(log_path, std::ios::binary);
    f.seekg(log_start);
    std::vector<std::string> out;
    const std::regex line(R"(^\S+ \S+ \S+ \[\d+\] LOG:  (?:statement|execute [^:]*): (.*)$)");
    std::string l;
    std::smatch m;
    while (std::getline(f, l)) {
      if (!std::regex_match(l, m, line)) continue;
      std::string text = m[1];
      if (text.find(emp) == std::string::npos || text.rfind(first, 0) != 0 ||
          text.find("\"k\"") == std::string::npos)
        continue;
      size_t at;
      while ((at = text.find(emp)) != std::string::npos) text.replace(at, emp.size(), "emp");
      out.push_back(blanks(text));
    }
    return out;
  }
};

TEST_F(SqlTextPg, KeysetSelectAndRowsByKeyAsTheServerRanThem) {
  uint32_t h = cursor(1, 2, ("SELECT name, dept FROM " + emp + " WHERE dept > 0 ORDER BY name").c_str());
  fetch(h, 2, 1);
  fetch(h, 1, 3);
  t->DRV_FreeStmt(h);
  const std::string by_key =
      "SELECT name, dept, \"k\" FROM emp WHERE (\"k\" = $1 OR \"k\" = $2) AND (dept > 0) ORDER BY name, \"k\"";
  EXPECT_EQ(logged(), (std::vector<std::string>{
                          "SELECT \"k\" FROM emp WHERE dept > 0 ORDER BY name, \"k\"",
                          by_key,
                          by_key,
                      }));
}

TEST_F(SqlTextPg, KeyBlocksSeekFromTheBoundaryRowAsTheServerRanThem) {
  uint32_t h = cursor(2, 2, ("SELECT name FROM " + emp + " ORDER BY dept").c_str());
  fetch(h, 2, 0); /* FIRST: k 1 (dept 1), k 3 (dept 2) */
  fetch(h, 1, 0); /* NEXT from k 3: k 4 (dept 2), k 2 (NULL) */
  fetch(h, 4, 0); /* PRIOR from k 4 */
  t->DRV_FreeStmt(h);
  std::vector<std::string> keys;
  for (const std::string &s : logged())
    if (s.rfind("SELECT \"k\", dept", 0) == 0) keys.push_back(s); /* the key blocks */
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "SELECT \"k\", dept FROM emp ORDER BY dept, \"k\"",
                      "SELECT \"k\", dept FROM emp WHERE ((dept > $1 OR dept IS NULL) OR dept = $2 AND \"k\" > $3) "
                      "ORDER BY dept, \"k\"",
                      "SELECT \"k\", dept FROM emp WHERE (dept < $1 OR dept = $2 AND \"k\" < $3) "
                      "ORDER BY dept DESC, \"k\" DESC",
                  }));
}

TEST_F(SqlTextPg, BulkUpdateUnderValuesConcurrencyAsTheServerRanIt) {
  uint32_t h = cursor(1, 4, ("SELECT name, dept FROM " + emp + " ORDER BY k").c_str(), 4);
  fetch(h, 2, 1);
  EXPECT_EQ(bulk(h, 5, {2, 1}, values("s", {{"x"}, {"w"}}), columns({1})), 0)
      << bridge_test::drained_text(h);
  EXPECT_EQ(bulk(h, 6, {4}), 0) << bridge_test::drained_text(h);
  t->DRV_FreeStmt(h);
  const std::string head = "UPDATE \"public\".\"emp\" SET \"name\" = $1 WHERE \"k\" = $2 AND \"k\" = $3 AND \"name\" = $4";
  std::vector<std::string> changes = logged_from("UPDATE");
  for (const std::string &d : logged_from("DELETE")) changes.push_back(d);
  EXPECT_EQ(changes, (std::vector<std::string>{
                         head + " AND \"dept\" IS NULL",
                         head + " AND \"dept\" = $5",
                         "DELETE FROM \"public\".\"emp\" WHERE \"k\" = $1 AND \"k\" = $2 AND \"name\" = $3 AND \"dept\" = $4",
                     }));
}

/* The positioned statements as PostgreSQL ran them, one line per row:
 * three rows with a dept, then the row whose dept is NULL; the delete; the
 * insert; the locks by UPDATE of a rowset of two. */
TEST_F(SqlTextPg, PositionedStatementsAsTheServerRanThem) {
  uint32_t h = cursor(1, 4, ("SELECT name AS n, dept FROM " + emp + " ORDER BY k").c_str(), 4);
  fetch(h, 2, 0);
  EXPECT_EQ(set_pos(h, -2, 2, values("s", {{"w"}, {"x"}, {"y"}, {"z"}}), columns({1}), 1),
            (std::vector<uint16_t>{2, 2, 2, 2}));
  fetch(h, 2, 0);
  EXPECT_EQ(set_pos(h, 3, 3, nullptr, nullptr, 0), (std::vector<uint16_t>{1}));
  t->DRV_FreeStmt(h);
  h = cursor(1, 2, ("SELECT k, name, dept FROM " + emp + " ORDER BY k").c_str());
  fetch(h, 2, 0);
  EXPECT_EQ(set_pos(h, 1, 4, values("isi", {{"9", "new", "-"}}), columns({1, 2, 3}), 3), (std::vector<uint16_t>{4}));
  t->DRV_FreeStmt(h);
  h = cursor(1, 2, ("SELECT name FROM " + emp + " ORDER BY k").c_str(), 2);
  fetch(h, 2, 0);
  t->DRV_FreeStmt(h);
  const std::string u =
      "UPDATE \"public\".\"emp\" SET \"name\" = $1 WHERE \"k\" = $2 AND \"k\" = $3 AND \"name\" = $4 AND ";
  const std::string lock = "UPDATE \"public\".\"emp\" SET \"k\" = $1 WHERE \"k\" = $2";
  EXPECT_EQ(logged_from("UPDATE"), (std::vector<std::string>{u + "\"dept\" = $5", u + "\"dept\" = $5", u + "\"dept\" = $5",
                                                             u + "\"dept\" IS NULL", lock, lock}));
  EXPECT_EQ(logged_from("DELETE"), (std::vector<std::string>{"DELETE FROM \"public\".\"emp\" WHERE \"k\" = $1 AND "
                                                             "\"k\" = $2 AND \"name\" = $3 AND \"dept\" = $4"}));
  EXPECT_EQ(logged_from("INSERT"),
            (std::vector<std::string>{"INSERT INTO \"public\".\"emp\" (\"k\", \"name\", \"dept\") VALUES ($1, $2, $3)"}));
}

/* With the select-list columns chosen: the positioned update and the bulk
 * update by bookmark as PostgreSQL ran them, comparing the key and the
 * select columns only. */
TEST_F(SqlTextPg, ChosenSelectColumnsAsTheServerRanThem) {
  uint32_t h = cursor(1, 4, ("SELECT name AS n, dept FROM " + emp + " ORDER BY k").c_str(), 4, 2);
  fetch(h, 2, 0);
  EXPECT_EQ(set_pos(h, 1, 2, values("s", {{"w"}}), columns({1}), 1), (std::vector<uint16_t>{2}));
  EXPECT_EQ(bulk(h, 5, {2, 3}, values("s", {{"x"}, {"y"}}), columns({1})), 0) << bridge_test::drained_text(h);
  t->DRV_FreeStmt(h);
  const std::string head = "UPDATE \"public\".\"emp\" SET \"name\" = $1 WHERE \"k\" = $2 AND \"name\" = $3";
  EXPECT_EQ(logged_from("UPDATE"), (std::vector<std::string>{head + " AND \"dept\" = $4", head + " AND \"dept\" IS NULL",
                                                             head + " AND \"dept\" = $4"}));
}

}  // namespace
