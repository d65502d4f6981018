/* Columns of the types without a row of their own in the type mapping
 * (arrays, composite and structured types, Java objects, times and time
 * stamps with time zone) and OTHER columns, through the agent's stack on
 * PostgreSQL, H2 and HSQLDB: forward-only fetches of 1 and 100 rows, every
 * cursor type and concurrency with rowsets of 100, the columns in the
 * select list and outside it, positioned and bulk operations. Every value
 * arrives whole, as the driver's getString gives it (read with plain JDBC
 * on the driver's own connection, tests/java/qmrtest/TextReference.java);
 * after every call the process's resident size has risen by less than
 * 64 MB: memory follows the values, never a size that a driver declares
 * (the time of such a cursor is cursor_bench's `arrays` to measure). */

#include <algorithm>

#include "cursor/tests/reference_rows.h"
#include "cursor/tests/scroll_fixture.h"
#include "jdbc/j-call.h"

using namespace scroll_test;

namespace {

enum { NEXT = 1, FIRST = 2 };
enum { OP_UPDATE = 2, OP_DELETE = 3 };
enum { BULK_UPDATE = 5, BULK_FETCH = 7 };

constexpr int kRows = 104;

/* One column of the test table: its type, and the SQL value of row id ('#'
 * stands for the id); null: the column holds NULL in every row (the
 * driver gives no text of its values). */
struct TypeCol {
  const char *db, *type, *value;
};

const TypeCol kCols[] = {
    {"PostgreSQL", "int[]", "ARRAY[#, #000, -#, 123456]"},
    {"PostgreSQL", "numeric[]", "ARRAY[#.5, 1e20, -0.001]::numeric[]"},
    {"PostgreSQL", "varchar(10)[]", "ARRAY['abcdefghij', 'v#', NULL]::varchar(10)[]"},
    {"PostgreSQL", "date[]", "ARRAY[DATE '2020-01-01' + #, DATE '1999-12-31']"},
    {"PostgreSQL", "bpchar(3)[]", "ARRAY['ab', 'x']::bpchar(3)[]"},
    {"PostgreSQL", "numeric(5,2)[]", "ARRAY[123.45, #]::numeric(5,2)[]"},
    {"PostgreSQL", "text[]", "ARRAY['a b', 'c\"d', repeat('x', # * 40)]"},
    {"PostgreSQL", "bytea[]", "ARRAY[int4send(#), '\\x00ff'::bytea]"},
    {"PostgreSQL", "json[]", "ARRAY['{\"a\":  #}'::json]"},
    {"PostgreSQL", "jsonb[]", "ARRAY['{\"b\": [#, 2]}'::jsonb]"},
    {"PostgreSQL", "uuid[]", "ARRAY[md5('#')::uuid]"},
    {"PostgreSQL", "interval[]", "ARRAY['# days 02:00'::interval, '1 mon'::interval]"},
    {"PostgreSQL", "point[]", "ARRAY[point(#, 2.5)]"},
    {"PostgreSQL", "int4range[]", "ARRAY[int4range(1, # + 1)]"},
    {"PostgreSQL", "oth_mood[]", "ARRAY['happy', 'sad']::oth_mood[]"},
    {"PostgreSQL", "oth_pair", "ROW(#, 'x y')::oth_pair"},
    {"PostgreSQL", "interval", "'# days 02:00:00.5'::interval"},
    {"H2", "INT ARRAY", "ARRAY[#, 2, 3]"},
    {"H2", "INT ARRAY[3]", "ARRAY[#, 2, 3]"},
    {"H2", "VARCHAR ARRAY", "ARRAY['a b', REPEAT('x', # * 40), NULL]"},
    {"H2", "ROW(A INT, B INT)", "ROW(#, 2)"},
    {"H2", "JSON", "JSON '{\"a\":[#,2]}'"},
    {"H2", "JAVA_OBJECT", nullptr},
    {"H2", "GEOMETRY", "'POINT (# 2)'"},
    {"H2", "ENUM('happy', 'sad')", "'happy'"},
    {"H2", "INTERVAL DAY(3) TO SECOND", "INTERVAL '# 02:00:00.5' DAY TO SECOND"},
    {"H2", "INTERVAL YEAR(3) TO MONTH", "INTERVAL '#-3' YEAR TO MONTH"},
    {"H2", "TIME(9) WITH TIME ZONE", "TIME WITH TIME ZONE '10:00:00.123456789+05:30'"},
    {"H2", "TIMESTAMP(9) WITH TIME ZONE", "TIMESTAMP WITH TIME ZONE '-2020-01-01 10:00:00.123456789+05:30'"},
    {"HSQLDB", "INT ARRAY", "ARRAY[#, 2, 3]"},
    {"HSQLDB", "INT ARRAY[3]", "ARRAY[#, 2, 3]"},
    {"HSQLDB", "VARCHAR(5000) ARRAY", "ARRAY['a b', REPEAT('x', # * 40), NULL]"},
    {"HSQLDB", "INTERVAL DAY(3) TO SECOND", "INTERVAL '# 02:00:00.5' DAY TO SECOND"},
    {"HSQLDB", "TIMESTAMP WITH TIME ZONE", "TIMESTAMP '2020-01-01 10:00:00+02:00'"},
    {"HSQLDB", "TIME WITH TIME ZONE", "TIME '10:00:00+02:00'"},
    {"HSQLDB", "OTHER", nullptr},
};

std::string with_id(std::string text, int id) {
  const std::string n = std::to_string(id);
  for (size_t at = text.find('#'); at != std::string::npos; at = text.find('#', at + n.size()))
    text.replace(at, 1, n);
  return text;
}

/* After each call of a case the process's resident size stays within
 * 64 MB of what it was when the case began. */
class Bounds {
 public:
  Bounds() : start_kb_(resident_kb()) {}
  template <class F>
  int call(const std::string &what, F f) {
    const int st = f();
    const long rise = resident_kb() - start_kb_;
    EXPECT_LT(rise, 64 * 1024) << what << ": resident size rose by " << rise << " kB";
    return st;
  }

 private:
  long start_kb_;
};

/* The reference with the second value (n) of the row of id replaced. */
void set_n(std::vector<std::string> *rows, int id, int n) {
  auto &row = (*rows)[static_cast<size_t>(id - 1)];
  const size_t a = row.find('|'), b = row.find('|', a + 1);
  row = row.substr(0, a + 1) + std::to_string(n) + (b == std::string::npos ? "" : row.substr(b));
}

class OtherTypes : public ::testing::TestWithParam<std::string> {
 protected:
  Session s;
  Db db;
  std::vector<const TypeCol *> cols;
  std::string all, narrow; /* the select lists: every column, id and n only */
  int serial = 0;          /* makes each n written a new value */

  void SetUp() override {
    db = db_named(GetParam(), "othertypes");
    if (!db.available) GTEST_SKIP() << db.why;
    /* The driver's text of some PostgreSQL arrays changes once a
     * statement ran five times (binary transfer): the agent's statements
     * and the reference stay in text. */
    if (GetParam() == "PostgreSQL")
      db.url += std::string(db.url.find('?') == std::string::npos ? "?" : "&") + "prepareThreshold=0";
    ASSERT_TRUE(s.open_with_capabilities(db)) << s.messages(s.env);
    for (const TypeCol &c : kCols)
      if (GetParam() == c.db) cols.push_back(&c);
    drop();
    if (GetParam() == "PostgreSQL") {
      ASSERT_EQ(s.exec("CREATE TYPE oth_mood AS ENUM ('sad', 'happy')"), 0) << s.messages(s.conn);
      ASSERT_EQ(s.exec("CREATE TYPE oth_pair AS (a int, b text)"), 0) << s.messages(s.conn);
    }
    std::string ddl = "CREATE TABLE oth_t (id INT PRIMARY KEY, n INT";
    all = "SELECT id, n";
    for (size_t k = 0; k < cols.size(); k++) {
      ddl += ", c" + std::to_string(k) + " " + cols[k]->type;
      all += ", c" + std::to_string(k);
    }
    ASSERT_EQ(s.exec((ddl + ")").c_str()), 0) << s.messages(s.conn);
    all += " FROM oth_t ORDER BY id";
    narrow = "SELECT id, n FROM oth_t ORDER BY id";
    std::string insert;
    for (int id = 1; id <= kRows; id++) insert += (insert.empty() ? "" : ", ") + row_values(id);
    const uint32_t h = s.stmt();
    ASSERT_EQ(s.run(h, ("INSERT INTO oth_t VALUES " + insert).c_str()), 0) << s.messages(h);
    free_stmt(h);
    /* the classes the fetches load, before anything is measured */
    ASSERT_EQ(read_forward(s, narrow.c_str()).size(), static_cast<size_t>(kRows));
  }
  void TearDown() override { drop(); }
  void drop() {
    s.exec("DROP TABLE oth_t");
    if (GetParam() == "PostgreSQL") {
      s.exec("DROP TYPE oth_mood");
      s.exec("DROP TYPE oth_pair");
    }
  }
  /* Row id as a VALUES item: n is the id; some values NULL, in another row
   * for each column. */
  std::string row_values(int id) const {
    std::string v = "(" + std::to_string(id) + ", " + std::to_string(id);
    for (size_t k = 0; k < cols.size(); k++)
      v += ", " + (!cols[k]->value || (id + static_cast<int>(k)) % 9 == 0 ? std::string("NULL")
                                                                          : with_id(cols[k]->value, id));
    return v + ")";
  }
  uint32_t cursor(int32_t type, int32_t concurrency, int32_t keyset_size) {
    uint32_t h = s.stmt();
    EXPECT_EQ(s.opt(h, 0x32030006, type), 0) << s.messages(h);
    EXPECT_EQ(s.opt(h, 0x32030007, concurrency), 0) << s.messages(h);
    EXPECT_EQ(s.opt(h, 0x32030009, 100), 0) << s.messages(h);
    if (keyset_size) {
      EXPECT_EQ(s.opt(h, 0x32030008, keyset_size), 0) << s.messages(h);
    }
    return h;
  }
  void free_stmt(uint32_t h) {
    EXPECT_EQ(s.t->DRV_FreeStmt(h), 0);
    s.stmts.erase(std::find(s.stmts.begin(), s.stmts.end(), h));
  }
  /* A positioned update (n := n_value) or delete of row `row` of the
   * rowset. */
  int set_pos(Bounds &b, uint32_t h, int32_t row, uint16_t op, int n_value, const std::string &what) {
    return b.call(what, [&] {
      uint16_t *st = nullptr;
      uint32_t n = 0;
      const int answer = op == OP_UPDATE ? s.t->DRV_SetPos(h, row, op, 0, &st, &n,
                                                           values("i", {{std::to_string(n_value)}}), columns({2}), 1)
                                         : s.t->DRV_SetPos(h, row, op, 0, &st, &n, nullptr, nullptr, 0);
      free(st);
      return answer;
    });
  }
  /* A bulk operation by bookmark: a refresh (its rows into *rows) or an
   * update of n to n_value in each; *done: the rows it answers changed. */
  int bulk(Bounds &b, uint32_t h, uint16_t op, const std::vector<uint32_t> &books, int n_value,
           std::vector<std::string> *rows, uint16_t *done, const std::string &what) {
    return b.call(what, [&] {
      uint16_t *st = nullptr;
      StatusRowSet *out = nullptr;
      const uint16_t count = static_cast<uint16_t>(books.size());
      RowSet *v = op == BULK_UPDATE ? values("i", {{std::to_string(n_value)}}) : nullptr;
      uint16_t *cols = op == BULK_UPDATE ? columns({2}) : nullptr;
      const int answer = s.t->DRV_BulkOperations(h, op, books.data(), count, v, cols, 0, &st, done, &out);
      for (int32_t i = 0; rows && out && i < out->rows.rows_filled; i++) rows->push_back(row_text(out->rows, i));
      free(st);
      srs_destroy(&out);
      return answer;
    });
  }
  /* A rowset by ExtendedFetch: its rows, each "<status>:<values>". */
  int extended(Bounds &b, uint32_t h, int orientation, int32_t row, std::vector<std::string> *rows,
               const std::string &what) {
    return b.call(what, [&] {
      StatusRowSet *out = nullptr;
      uint32_t fetched = 0;
      int32_t size = 0;
      const int st = s.t->DRV_ExtendedFetch(h, &out, row, &fetched, &size, orientation);
      for (int32_t i = 0; out && i < out->rows.rows_filled; i++)
        rows->push_back(std::to_string(out->statuses[i]) + ":" + row_text(out->rows, i));
      srs_destroy(&out);
      return st;
    });
  }
};

/* Forward-only fetches of 1 and of 100 rows: every row as the driver gives
 * it, each fetch as many rows as asked while rows remain (one at a time
 * beside a column described as long, as the fetch's rule has it). */
TEST_P(OtherTypes, ForwardFetchesDeliverEveryValueWhole) {
  for (const std::string *sql : {&all, &narrow}) {
    const std::vector<std::string> want = reference(s, *sql);
    ASSERT_EQ(want.size(), static_cast<size_t>(kRows)) << (want.empty() ? "" : want[0]);
    for (uint16_t asked : {1, 100}) {
      SCOPED_TRACE(*sql + ", " + std::to_string(asked) + " a fetch");
      Bounds b;
      uint32_t h = s.stmt();
      ASSERT_EQ(b.call("execute", [&] { return s.run(h, sql->c_str()); }), 0) << s.messages(h);
      uint16_t ncols = 0;
      ColumnDescriptor *descs = nullptr;
      ASSERT_EQ(s.t->DRV_DescribeCols(h, &ncols, &descs), 0) << s.messages(h);
      bool one_at_a_time = false;
      for (uint16_t c = 0; c < ncols; c++) one_at_a_time |= descs[c].sql_type == -1 || descs[c].sql_type == -4;
      coldescs_free(descs, ncols);
      std::vector<std::string> got;
      for (int fetches = 0; fetches <= kRows; fetches++) {
        RowSet rs{};
        const int st = b.call("fetch", [&] { return s.t->DRV_Fetch(h, asked, &rs); });
        EXPECT_EQ(st, 0) << s.messages(h);
        const size_t left = want.size() - got.size();
        const size_t expect = std::min<size_t>(left, one_at_a_time ? 1 : asked);
        EXPECT_EQ(static_cast<size_t>(rs.rows_filled), expect);
        for (int32_t r = 0; r < rs.rows_filled; r++) got.push_back(row_text(rs, r));
        const int32_t n = rs.rows_filled;
        rs_free(&rs);
        if (st || n == 0) break;
      }
      EXPECT_EQ(first_difference(got, want), "");
      free_stmt(h);
    }
  }
}

/* Every cursor type and concurrency, rowsets of 100, the columns in the
 * select list, and under values concurrency also outside it (the table's
 * columns are then read beside the rows as compare values): the rows of the
 * reference, read to the end and refreshed by bookmark. Under lock and
 * values concurrency a positioned update, a bulk update and a positioned
 * delete write their rows and no other value. */
TEST_P(OtherTypes, CursorsAndTheirOperationsDeliverEveryValueWhole) {
  const struct {
    const char *name;
    int32_t type, keyset_size;
  } kinds[] = {{"forward-only", 0, 0}, {"static", 3, 0}, {"keyset", 1, 0}, {"mixed", 1, 110}, {"dynamic", 2, 0}};
  const struct {
    const char *name;
    int32_t value;
  } concurrencies[] = {{"read-only", 1}, {"lock", 2}, {"values", 4}};
  for (const auto &k : kinds)
    for (const auto &c : concurrencies)
      for (const std::string *sql : {&all, &narrow}) {
        /* a forward-only cursor is read-only; only values concurrency
         * reads the table's columns outside the select list */
        if ((k.type == 0 && c.value != 1) || (sql == &narrow && c.value != 4)) continue;
        const std::string what = std::string(k.name) + ", " + c.name + ", " + (sql == &all ? "every column" : "id, n");
        SCOPED_TRACE(what);
        const std::vector<std::string> want = reference(s, *sql);
        ASSERT_EQ(want.size(), static_cast<size_t>(kRows));
        Bounds b;
        const uint32_t h = cursor(k.type, c.value, k.keyset_size);
        ASSERT_EQ(b.call("execute", [&] { return s.run(h, sql->c_str()); }), 0) << s.messages(h);
        ASSERT_EQ(s.state(h)->cursor_type, k.type);
        ASSERT_EQ(s.state(h)->concurrency, c.value);
        std::vector<std::string> got;
        /* rowsets to the end (of one row beside a long column on a
         * forward-only cursor, whose rowsets are the driver's fetches) */
        for (int step = 0; step <= kRows; step++) {
          std::vector<std::string> rows;
          /* full keysets and static cursors take the absolute row */
          const int st = extended(b, h, step ? NEXT : FIRST, static_cast<int32_t>(got.size()) + 1, &rows, "fetch");
          if (st == 100 || rows.empty()) break;
          EXPECT_EQ(st, 0) << s.messages(h);
          for (const std::string &r : rows) got.push_back(r.substr(r.find(':') + 1));
          for (const std::string &r : rows) EXPECT_EQ(r.substr(0, 2), "0:") << r;
        }
        EXPECT_EQ(first_difference(got, want), "");
        const bool bookmarks = k.type == 3 || (k.type == 1 && !k.keyset_size);
        if (k.type == 1 && !k.keyset_size) {
          /* a refresh by bookmark reads its rows again */
          std::vector<std::string> refreshed;
          uint16_t done = 0;
          EXPECT_EQ(bulk(b, h, BULK_FETCH, {kRows, 2}, 0, &refreshed, &done, "refresh"), 0) << s.messages(h);
          EXPECT_EQ(refreshed, (std::vector<std::string>{want[kRows - 1], want[1]}));
        }
        if (c.value == 1) {
          free_stmt(h);
          continue;
        }
        /* the first rowset (ids 1 to 100): update n of id 2, bulk update n
         * of id 3 where bookmarks apply, delete id 100 */
        std::vector<std::string> rows;
        ASSERT_EQ(extended(b, h, FIRST, 1, &rows, "first"), 0) << s.messages(h);
        std::vector<std::string> after = reference(s, all);
        const int n2 = 100000 + ++serial, n3 = 100000 + ++serial;
        EXPECT_EQ(set_pos(b, h, 2, OP_UPDATE, n2, "update"), 0) << s.messages(h);
        set_n(&after, 2, n2);
        if (bookmarks) {
          uint16_t done = 0;
          EXPECT_EQ(bulk(b, h, BULK_UPDATE, {3}, n3, nullptr, &done, "bulk update"), 0) << s.messages(h);
          EXPECT_EQ(done, 1);
          set_n(&after, 3, n3);
        }
        EXPECT_EQ(set_pos(b, h, 100, OP_DELETE, 0, "delete"), 0) << s.messages(h);
        after.erase(after.begin() + 99);
        EXPECT_EQ(first_difference(reference(s, all), after), "");
        free_stmt(h);
        /* row 100 back as it was */
        ASSERT_EQ(s.exec(("INSERT INTO oth_t VALUES " + row_values(100)).c_str()), 0) << s.messages(s.conn);
      }
}

/* H2's driver gives no text of a JAVA_OBJECT value (its getString refuses
 * each one that is not NULL, SQLSTATE 22018): such a value is an error in
 * its row, as any value that cannot be delivered, and the process keeps
 * its memory, whatever size the driver declares (10^9). Read forward (100
 * rows asked: the rows before it, then the rows after it) and on every
 * cursor type (its row with status 5, answer 81). */
TEST(JavaObject, ValueWithoutTextIsAnErrorInItsRow) {
  Session s;
  const Db db = h2_db("othertypes");
  ASSERT_TRUE(s.open_with_capabilities(db)) << s.messages(s.env);
  s.exec("DROP TABLE oth_jo");
  ASSERT_EQ(s.exec("CREATE TABLE oth_jo (id INT PRIMARY KEY, j JAVA_OBJECT)"), 0) << s.messages(s.conn);
  /* row 2: the serialized String "hj" */
  ASSERT_EQ(s.exec("INSERT INTO oth_jo VALUES (1, NULL), (2, CAST(X'aced0005740002686a' AS JAVA_OBJECT)), (3, NULL)"),
            0)
      << s.messages(s.conn);
  const char *sql = "SELECT id, j FROM oth_jo ORDER BY id";
  /* the driver reads row 1, then refuses row 2's value */
  ASSERT_EQ(reference(s, sql), (std::vector<std::string>{"1|-", "2|!22018"}));
  {
    SCOPED_TRACE("forward-only");
    Bounds b;
    const uint32_t h = s.stmt();
    ASSERT_EQ(s.run(h, sql), 0) << s.messages(h);
    std::vector<std::string> got;
    for (int want : {121, 0}) {
      RowSet rs{};
      EXPECT_EQ(b.call("fetch", [&] { return s.t->DRV_Fetch(h, 100, &rs); }), want);
      if (want) {
        const std::string text = s.messages(h);
        EXPECT_NE(text.find("22018"), std::string::npos) << text;
      }
      for (int32_t r = 0; r < rs.rows_filled; r++) got.push_back(row_text(rs, r));
      rs_free(&rs);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"1|-", "3|-"}));
  }
  for (int32_t type : {3, 1, 2}) {
    SCOPED_TRACE("cursor type " + std::to_string(type));
    Bounds b;
    const uint32_t h = s.stmt();
    ASSERT_EQ(s.opt(h, 0x32030006, type), 0);
    ASSERT_EQ(s.opt(h, 0x32030009, 100), 0);
    ASSERT_EQ(b.call("execute", [&] { return s.run(h, sql); }), 0) << s.messages(h);
    StatusRowSet *out = nullptr;
    uint32_t fetched = 0;
    int32_t size = 0;
    EXPECT_EQ(b.call("fetch", [&] { return s.t->DRV_ExtendedFetch(h, &out, 1, &fetched, &size, FIRST); }), 81)
        << s.messages(h);
    std::vector<std::string> got;
    for (int32_t i = 0; out && i < out->rows.rows_filled; i++)
      got.push_back(std::to_string(out->statuses[i]) + ":" + row_text(out->rows, i));
    srs_destroy(&out);
    EXPECT_EQ(got, (std::vector<std::string>{"0:1|-", "5:-|-", "0:3|-"}));
    const std::string text = s.messages(h);
    EXPECT_NE(text.find("22018"), std::string::npos) << text;
  }
  s.exec("DROP TABLE oth_jo");
}

INSTANTIATE_TEST_SUITE_P(Db, OtherTypes, ::testing::Values("PostgreSQL", "H2", "HSQLDB"),
                         [](const auto &i) { return i.param; });

}  // namespace
