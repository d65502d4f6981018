/* Unquoted table and column names beyond ASCII through scrollable cursors
 * on H2, HSQLDB, Derby and PostgreSQL, in narrow and UTF-8 mode: the layer
 * takes each to the table and column the database resolves it to. The
 * reference is the database itself: its tables catalog after a CREATE
 * TABLE with the unquoted name, and forward-only reads, whose names it
 * resolves. Twin tables and columns carry the names that other foldings
 * make of the same text (ASCII letters only, the simple one-character
 * mappings), and a positioned update must leave them alone. A database
 * whose folding the bridge does not know gets no scrollable cursor over
 * such a name. */
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "cursor/tests/scroll_fixture.h"
#include "sql/sqlanalyse.h"

using namespace scroll_test;

namespace {

enum { NEXT = 1, FIRST = 2 };
enum { OP_UPDATE = 2 };

/* The client's options that select UTF-8 mode. */
const char kUtf8Mode[] = "\x57\x7F\x01\x01";

struct Mode {
  const char *name;
  const char *options;
};
const Mode kModes[] = {{"narrow", nullptr}, {"UTF-8", kUtf8Mode}};

Db db_of(const std::string &name) {
  if (name == "H2") return h2_db("names");
  /* H2 storing unquoted names in lower case */
  if (name == "H2Lower")
    return {"H2", "org.h2.Driver", "jdbc:h2:mem:nameslower;DATABASE_TO_LOWER=TRUE;DB_CLOSE_DELAY=-1", "sa", "", true,
            ""};
  if (name == "HSQLDB") return {"HSQLDB", "org.hsqldb.jdbc.JDBCDriver", "jdbc:hsqldb:mem:names", "SA", "", true, ""};
  if (name == "Derby")
    return {"Derby", "org.apache.derby.jdbc.EmbeddedDriver", "jdbc:derby:memory:names;create=true", "app", "", true, ""};
  return pg_db();
}

/* The capabilities asked: dynamic cursors and keysets smaller than the
 * result are offered. */
void ask_capabilities(Session &s) {
  char caps[32];
  uint32_t len = 0;
  ASSERT_EQ(s.t->DRV_GetInfo(s.conn, 0x21010010, caps, sizeof caps, &len), 0);
}

/* A scrollable statement: prepared (the answer returned), not executed. */
int prepare(Session &s, uint32_t h, int type, int concurrency, int rowset, const std::string &sql, int keyset = 0) {
  EXPECT_EQ(s.opt(h, 0x32030006, type), 0) << s.messages(h);
  EXPECT_EQ(s.opt(h, 0x32030007, concurrency), 0) << s.messages(h);
  if (keyset) {
    EXPECT_EQ(s.opt(h, 0x32030008, keyset), 0) << s.messages(h);
  }
  EXPECT_EQ(s.opt(h, 0x32030009, rowset), 0) << s.messages(h);
  return s.t->DRV_Prepare(h, sql.c_str());
}

/* The statuses and rows of a fetch. */
std::vector<std::string> fetch(Session &s, uint32_t h, int orientation, int32_t row) {
  StatusRowSet *out = nullptr;
  uint32_t fetched = 0;
  int32_t size = 0;
  EXPECT_EQ(s.t->DRV_ExtendedFetch(h, &out, row, &fetched, &size, orientation), 0) << s.messages(h);
  std::vector<std::string> rows;
  for (int32_t i = 0; out && i < out->rows.rows_filled; i++)
    rows.push_back(std::to_string(out->statuses[i]) + ":" + row_text(out->rows, i));
  srs_destroy(&out);
  return rows;
}

int set_pos_update(Session &s, uint32_t h, int32_t row, const std::string &value, std::vector<uint16_t> *statuses) {
  uint16_t *st = nullptr;
  uint32_t n = 0;
  int rc = s.t->DRV_SetPos(h, row, OP_UPDATE, 0, &st, &n, values("s", {{value}}), columns({2}), 1);
  if (st) statuses->assign(st, st + n);
  free(st);
  return rc;
}

void free_stmt(Session &s, uint32_t h) {
  EXPECT_EQ(s.t->DRV_FreeStmt(h), 0);
  s.stmts.erase(std::find(s.stmts.begin(), s.stmts.end(), h));
}

/* The texts of columns a and b of every row of the catalog result on h
 * (rows whose values are not both texts left out); h is freed. */
std::vector<std::pair<std::string, std::string>> catalog_texts(Session &s, uint32_t h, uint16_t a, uint16_t b) {
  std::vector<std::pair<std::string, std::string>> out;
  for (;;) {
    RowSet rs{};
    if (s.t->DRV_Fetch(h, 50, &rs) != 0) {
      rs_free(&rs);
      break;
    }
    for (int32_t r = 0; r < rs.rows_filled; r++) {
      const ColumnBuffer &x = rs.cols[a], &y = rs.cols[b];
      if (x.ind[r] == 0 && y.ind[r] == 0 && x.type == RST_STRING && y.type == RST_STRING)
        out.emplace_back(reinterpret_cast<const char *>(rs_slot(&x, r)), reinterpret_cast<const char *>(rs_slot(&y, r)));
    }
    const int32_t got = rs.rows_filled;
    rs_free(&rs);
    if (got < 50) break;
  }
  s.t->DRV_FreeStmt(h);
  return out;
}

/* The names of the tables the database's own tables catalog lists (table
 * type TABLE) whose name begins with prefix in any ASCII case. */
std::vector<std::string> catalog_tables(Session &s, const std::string &prefix) {
  std::vector<std::string> names;
  uint32_t h = 0;
  if (s.t->DRV_AllocStmt(s.conn, &h) != 0) return names;
  char pct[2] = "%", types[6] = "TABLE";
  DDTablesParams p{nullptr, pct, pct, types};
  EXPECT_EQ(s.t->DRV_DDTables(h, &p), 0) << s.messages(h);
  for (const auto &[owner, name] : catalog_texts(s, h, 1, 2))
    if (name.size() >= prefix.size() && strncasecmp(name.c_str(), prefix.c_str(), prefix.size()) == 0)
      names.push_back(name);
  return names;
}

/* The names of the columns that the columns catalog lists for the table
 * (exactly that name), K left out. */
std::vector<std::string> catalog_columns(Session &s, const std::string &table) {
  std::vector<std::string> names;
  uint32_t h = 0;
  if (s.t->DRV_AllocStmt(s.conn, &h) != 0) return names;
  std::string t = table;
  char pct[2] = "%";
  DDColumnsParams p{nullptr, pct, t.data(), pct};
  EXPECT_EQ(s.t->DRV_DDColumns(h, &p), 0) << s.messages(h);
  for (const auto &[of, name] : catalog_texts(s, h, 2, 3))
    if (of == table && strcasecmp(name.c_str(), "K") != 0) names.push_back(name);
  return names;
}

/* The first table of a statement's analysis as the layer resolved it. */
std::string resolved_table(Session &s, uint32_t h) {
  const ScrollState *st = s.state(h);
  if (!st || !st->tables || st->tables->count == 0) return "(none)";
  return static_cast<const TableName *>(ARR_At(st->tables, 0))->table;
}

class Names : public ::testing::TestWithParam<std::string> {
 protected:
  Session s;
  Db db;
  std::vector<std::string> dropped;
  bool pg() const { return GetParam() == "PostgreSQL"; }
  void SetUp() override {
    db = db_of(GetParam());
    if (!db.available) GTEST_SKIP() << db.why;
    ASSERT_TRUE(s.open(db)) << s.messages(s.env);
  }
  void TearDown() override {
    for (const std::string &t : dropped) s.exec(("DROP TABLE " + t).c_str());
  }
  void create(const std::string &table, const std::string &columns) {
    dropped.push_back(table);
    s.exec(("DROP TABLE " + table).c_str());
    ASSERT_EQ(s.exec(("CREATE TABLE " + table + " (" + columns + ")").c_str()), 0) << s.messages(s.conn);
  }
};

/* A table and its value column written unquoted, beside twin tables and
 * twin columns that carry what other foldings make of the same names
 * (H2, HSQLDB and Derby fold with Java's String.toUpperCase, ß to SS;
 * PostgreSQL lowers A to Z only). On keyset-driven, dynamic and static
 * cursors, under lock and values concurrency, in both modes, a positioned
 * update of the cursor's row writes the column of the table that the
 * database resolves the names to, and nothing of the twins. */
TEST_P(Names, PositionedUpdateReachesTheTableTheDatabaseResolves) {
  ASSERT_NO_FATAL_FAILURE(ask_capabilities(s));
  /* the unquoted names, and the twins quoted as other foldings spell them */
  std::string table = "T\xc3\xa4" "b\xc3\x9f", column = "W\xc3\xa4\xc3\x9f";
  std::vector<std::string> twin_tables = {"\"T\xc3\xa4" "B\xc3\x9f\"", "\"T\xc3\x84" "B\xc3\x9f\""};
  std::vector<std::string> twin_columns = {"\"W\xc3\xa4\xc3\x9f\"", "\"W\xc3\x84\xc3\x9f\""};
  if (pg()) {
    table = "T\xc3\x84" "b\xc3\x9f";
    column = "W\xc3\x84l";
    twin_tables = {"\"t\xc3\xa4" "b\xc3\x9f\""};
    twin_columns = {"\"w\xc3\xa4l\""};
  }
  std::string cols = "K INT PRIMARY KEY, " + column + " VARCHAR(20)", twin_list, twin_values;
  for (const std::string &c : twin_columns) {
    cols += ", " + c + " VARCHAR(20)";
    twin_list += ", " + c;
    twin_values += "|c" + std::to_string(&c - twin_columns.data());
  }
  auto fill = [&](const std::string &t, const std::string &v) {
    std::string sql = "INSERT INTO " + t + " VALUES (1, '" + v + "'";
    for (size_t i = 0; i < twin_columns.size(); i++) sql += ", 'c" + std::to_string(i) + "'";
    ASSERT_EQ(s.exec((sql + ")").c_str()), 0) << s.messages(s.conn);
  };
  ASSERT_NO_FATAL_FAILURE(create(table, cols));
  ASSERT_NO_FATAL_FAILURE(fill(table, "own"));
  for (size_t i = 0; i < twin_tables.size(); i++) {
    ASSERT_NO_FATAL_FAILURE(create(twin_tables[i], cols));
    ASSERT_NO_FATAL_FAILURE(fill(twin_tables[i], "twin" + std::to_string(i)));
  }
  auto rows_of = [&](const std::string &t) {
    return read_forward(s, ("SELECT K, " + column + twin_list + " FROM " + t).c_str());
  };
  const std::string select = "SELECT K, " + column + " FROM " + table;
  std::string now = "own";
  int n = 0;
  for (const Mode &mode : kModes) {
    Session m;
    ASSERT_TRUE(m.open(db, mode.options)) << m.messages(m.env);
    ASSERT_NO_FATAL_FAILURE(ask_capabilities(m));
    for (int type : {1, 2, 3}) {
      for (int concurrency : {2, 4}) {
        SCOPED_TRACE(std::string(mode.name) + " type " + std::to_string(type) + " concurrency " +
                     std::to_string(concurrency));
        uint32_t h = m.stmt();
        ASSERT_EQ(prepare(m, h, type, concurrency, 1, select), 0) << m.messages(h);
        ASSERT_EQ(m.state(h)->cursor_type, type);
        ASSERT_EQ(m.state(h)->concurrency, concurrency);
        ASSERT_EQ(m.t->DRV_Execute(h), 0) << m.messages(h);
        EXPECT_EQ(fetch(m, h, FIRST, 1), (std::vector<std::string>{"0:1|" + now}));
        const std::string value = "new" + std::to_string(++n);
        std::vector<uint16_t> statuses;
        EXPECT_EQ(set_pos_update(m, h, 1, value, &statuses), 0) << m.messages(h);
        EXPECT_EQ(statuses, (std::vector<uint16_t>{2}));
        free_stmt(m, h);
        now = value;
        /* the database's own reading of the unquoted names */
        EXPECT_EQ(rows_of(table), (std::vector<std::string>{"1|" + now + twin_values}));
        for (size_t i = 0; i < twin_tables.size(); i++)
          EXPECT_EQ(rows_of(twin_tables[i]), (std::vector<std::string>{"1|twin" + std::to_string(i) + twin_values}))
              << twin_tables[i];
      }
    }
  }
}

/* Without a twin: a table, its key and its value column written unquoted
 * (names that every other folding spells differently), ordered by the key.
 * Every cursor type prepares, delivers the rows of the forward read cut
 * into rowsets, and a positioned update writes its row. */
TEST_P(Names, ScrollableCursorsServeAnUnquotedTable) {
  ASSERT_NO_FATAL_FAILURE(ask_capabilities(s));
  const std::string table = "\xc3\x96lstra\xc3\x9f" "e", key = "Schl\xc3\xbcssel", value = "Gr\xc3\xb6\xc3\x9f" "e";
  ASSERT_NO_FATAL_FAILURE(create(table, key + " INT PRIMARY KEY, " + value + " INT"));
  ASSERT_EQ(s.exec(("INSERT INTO " + table + " VALUES (1, 10), (2, 20), (3, 30), (4, 40), (5, 50), (6, 60), (7, 70)")
                       .c_str()),
            0)
      << s.messages(s.conn);
  const std::string select = "SELECT " + key + ", " + value + " FROM " + table + " ORDER BY " + key;
  struct Cursor {
    const char *name;
    int type, keyset;
  };
  int price = 100;
  for (const Mode &mode : kModes) {
    Session m;
    ASSERT_TRUE(m.open(db, mode.options)) << m.messages(m.env);
    ASSERT_NO_FATAL_FAILURE(ask_capabilities(m));
    for (Cursor c : {Cursor{"keyset", 1, 0}, Cursor{"mixed", 1, 4}, Cursor{"dynamic", 2, 0}, Cursor{"static", 3, 0}}) {
      SCOPED_TRACE(std::string(mode.name) + " " + c.name);
      const std::vector<std::string> forward = read_forward(s, select.c_str());
      ASSERT_EQ(forward.size(), 7u);
      uint32_t h = m.stmt();
      ASSERT_EQ(prepare(m, h, c.type, 4, 3, select, c.keyset), 0) << m.messages(h);
      ASSERT_EQ(m.state(h)->cursor_type, c.type);
      ASSERT_EQ(m.state(h)->concurrency, 4);
      ASSERT_EQ(m.t->DRV_Execute(h), 0) << m.messages(h);
      std::vector<std::string> got;
      for (int i = 0; i < 3; i++)
        for (const std::string &r : fetch(m, h, i ? NEXT : FIRST, 1 + 3 * i)) got.push_back(r);
      std::vector<std::string> want;
      for (const std::string &r : forward) want.push_back("0:" + r);
      EXPECT_EQ(got, want);
      /* row 2 of the first rowset */
      fetch(m, h, FIRST, 1);
      std::vector<uint16_t> statuses;
      const std::string v = std::to_string(++price);
      uint16_t *st = nullptr;
      uint32_t count = 0;
      EXPECT_EQ(m.t->DRV_SetPos(h, 2, OP_UPDATE, 0, &st, &count, values("i", {{v}}), columns({2}), 1), 0)
          << m.messages(h);
      if (st) statuses.assign(st, st + count);
      free(st);
      EXPECT_EQ(statuses, (std::vector<uint16_t>{2}));
      want = forward;
      want[1] = "2|" + v;
      EXPECT_EQ(read_forward(s, select.c_str()), want);
      free_stmt(m, h);
    }
  }
}

/* A sort item that names a quoted select-list alias beyond ASCII: one
 * alias that is also the name of another column of the table, one that
 * names no column. Keyset-driven, mixed and dynamic cursors, read-only
 * and under values concurrency, in both modes, deliver the rows in the
 * order of the forward read of the same SELECT (a driver that says it
 * stores quoted names in mixed case, Derby's, included). */
TEST_P(Names, SortByQuotedAliasBeyondAsciiKeepsTheOrderOfTheSelect) {
  ASSERT_NO_FATAL_FAILURE(ask_capabilities(s));
  const std::string a_umlaut = "\"\xc3\x84\"", o_umlaut = "\"\xc3\x96\"";
  /* the orders by V, by the table column named as the first alias and by K differ */
  ASSERT_NO_FATAL_FAILURE(create("SORTALIAS", "K INT PRIMARY KEY, V INT, W INT, " + a_umlaut + " INT"));
  ASSERT_EQ(s.exec("INSERT INTO SORTALIAS VALUES (1, 30, 1, 10), (2, 10, 2, 30), (3, 20, 3, 20), (4, 50, 4, 40), "
                   "(5, 40, 5, 50)"),
            0)
      << s.messages(s.conn);
  struct Cursor {
    const char *name;
    int type, keyset;
  };
  for (const std::string &alias : {a_umlaut, o_umlaut}) {
    const std::string select = "SELECT K, V AS " + alias + ", W FROM SORTALIAS ORDER BY " + alias;
    const std::vector<std::string> forward = read_forward(s, select.c_str());
    ASSERT_EQ(forward, (std::vector<std::string>{"2|10|2", "3|20|3", "1|30|1", "5|40|5", "4|50|4"})) << select;
    std::vector<std::string> want;
    for (const std::string &r : forward) want.push_back("0:" + r);
    for (const Mode &mode : kModes) {
      Session m;
      ASSERT_TRUE(m.open(db, mode.options)) << m.messages(m.env);
      ASSERT_NO_FATAL_FAILURE(ask_capabilities(m));
      for (Cursor c : {Cursor{"keyset", 1, 0}, Cursor{"mixed", 1, 3}, Cursor{"dynamic", 2, 0}}) {
        for (int concurrency : {1, 4}) {
          SCOPED_TRACE(select + " " + mode.name + " " + c.name + " concurrency " + std::to_string(concurrency));
          uint32_t h = m.stmt();
          ASSERT_EQ(prepare(m, h, c.type, concurrency, 2, select, c.keyset), 0) << m.messages(h);
          ASSERT_EQ(m.t->DRV_Execute(h), 0) << m.messages(h);
          std::vector<std::string> got;
          for (int i = 0; i < 3; i++)
            for (const std::string &r : fetch(m, h, i ? NEXT : FIRST, 1 + 2 * i)) got.push_back(r);
          EXPECT_EQ(got, want);
          free_stmt(m, h);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, Names, ::testing::Values("H2", "HSQLDB", "Derby", "PostgreSQL"),
                         [](const ::testing::TestParamInfo<std::string> &i) { return i.param; });

class NamesCatalog : public Names {};

/* Names the databases fold in every way there is (a letter with a simple
 * upper case, letters whose upper case is two or three characters, a
 * title-case letter, letters that fold into ASCII, capital letters, a
 * full-width letter, a letter without case), each the table of a keyset
 * cursor and a column it is ordered by, in each mode: the table and the
 * sort column the layer resolves are exactly those that the database's
 * tables and columns catalogs list after a CREATE TABLE with the unquoted
 * names (H2 also storing them in lower case). A name the database refuses
 * is passed over. */
TEST_P(NamesCatalog, EachUnquotedNameResolvesAsTheCatalogListsIt) {
  const char *const letters[] = {
      "\xc3\xa4",         /* a with diaeresis: simple upper case */
      "\xc3\x9f",         /* sharp s: SS */
      "\xc5\x89",         /* n preceded by apostrophe: two characters */
      "\xef\xac\x80",     /* ff ligature: FF */
      "\xce\x90",         /* iota with dialytika and tonos: three characters */
      "\xe1\xbe\xb3",     /* alpha with ypogegrammeni: two characters */
      "\xc7\x85",         /* D with small z with caron: title case */
      "\xc2\xb5",         /* micro sign: capital mu */
      "\xc3\xbf",         /* y with diaeresis: beyond Latin-1 */
      "\xc4\xb1",         /* dotless i: I */
      "\xc5\xbf",         /* long s: S */
      "\xcf\x82",         /* final sigma */
      "\xc3\x84",         /* capital a with diaeresis */
      "\xce\xa3",         /* capital sigma */
      "\xd0\x96",         /* capital zhe */
      "\xef\xbd\x86",     /* full-width f */
      "\xe6\xbc\xa2",     /* a letter without case */
  };
  Session modes[2];
  for (int k = 0; k < 2; k++) ASSERT_TRUE(modes[k].open(db, kModes[k].options)) << modes[k].messages(modes[k].env);
  int tried = 0;
  for (size_t i = 0; i < sizeof letters / sizeof letters[0]; i++) {
    const std::string prefix = "fold" + std::to_string(i) + "_";
    const std::string name = prefix + letters[i] + "x", column = std::string("V") + letters[i];
    SCOPED_TRACE(name);
    s.exec(("DROP TABLE " + name).c_str());
    if (s.exec(("CREATE TABLE " + name + " (K INT PRIMARY KEY, " + column + " INT)").c_str()) != 0) {
      s.messages(s.conn);
      continue;
    }
    dropped.push_back(name);
    const std::vector<std::string> listed = catalog_tables(s, prefix);
    ASSERT_EQ(listed.size(), 1u);
    const std::vector<std::string> columns_listed = catalog_columns(s, listed[0]);
    ASSERT_EQ(columns_listed.size(), 1u);
    tried++;
    for (int k = 0; k < 2; k++) {
      Session &m = modes[k];
      uint32_t h = m.stmt();
      EXPECT_EQ(prepare(m, h, 1, 4, 1, "SELECT K, " + column + " FROM " + name + " ORDER BY " + column), 0)
          << kModes[k].name << m.messages(h);
      EXPECT_EQ(resolved_table(m, h), "\"" + listed[0] + "\"") << kModes[k].name;
      const ItemArray *sort = m.state(h)->sort_items;
      ASSERT_TRUE(sort && sort->count == 1) << kModes[k].name;
      EXPECT_EQ(std::string(static_cast<const OrderByCol *>(ARR_At(sort, 0))->column), "\"" + columns_listed[0] + "\"")
          << kModes[k].name;
      free_stmt(m, h);
    }
  }
  /* the letters every database takes */
  EXPECT_GE(tried, 12);
}

INSTANTIATE_TEST_SUITE_P(Databases, NamesCatalog, ::testing::Values("H2", "H2Lower", "HSQLDB", "Derby", "PostgreSQL"),
                         [](const ::testing::TestParamInfo<std::string> &i) { return i.param; });

/* A database whose folding the bridge does not know (H2 behind a driver
 * that names another product): an unquoted name beyond ASCII gets no
 * scrollable cursor, refused at prepare with a message naming it; the
 * same table quoted, and ASCII names, work as before. */
TEST(NamesUnknownDatabase, UnquotedNameBeyondAsciiIsRefused) {
  const Db db{"renamed", "qmrtest.RenamedProductDriver", "jdbc:renamed:jdbc:h2:mem:namesrenamed;DB_CLOSE_DELAY=-1",
              "sa", "", true, ""};
  for (const Mode &mode : kModes) {
    SCOPED_TRACE(mode.name);
    Session s;
    ASSERT_TRUE(s.open(db, mode.options)) << s.messages(s.env);
    ASSERT_NO_FATAL_FAILURE(ask_capabilities(s));
    s.exec("DROP TABLE T\xc3\xa4" "b");
    s.exec("DROP TABLE ascii_t");
    ASSERT_EQ(s.exec("CREATE TABLE T\xc3\xa4" "b (K INT PRIMARY KEY)"), 0) << s.messages(s.conn);
    ASSERT_EQ(s.exec("CREATE TABLE ascii_t (K INT PRIMARY KEY)"), 0) << s.messages(s.conn);
    for (int type : {1, 2, 3}) {
      uint32_t h = s.stmt();
      EXPECT_EQ(prepare(s, h, type, 4, 1, "SELECT K FROM T\xc3\xa4" "b"), 15);
      const std::string text = s.messages(h);
      EXPECT_NE(text.find("Unquoted name T\xc3\xa4" "b"), std::string::npos) << text;
      h = s.stmt();
      EXPECT_EQ(prepare(s, h, type, 4, 1, "SELECT K FROM \"T\xc3\x84" "B\""), 0) << s.messages(h);
      EXPECT_EQ(resolved_table(s, h), "\"T\xc3\x84" "B\"");
      h = s.stmt();
      EXPECT_EQ(prepare(s, h, type, 4, 1, "SELECT K FROM ascii_t"), 0) << s.messages(h);
      EXPECT_EQ(resolved_table(s, h), "\"ASCII_T\"");
    }
    /* forward-only statements are not the layer's */
    uint32_t h = s.stmt();
    EXPECT_EQ(s.run(h, "SELECT K FROM T\xc3\xa4" "b"), 0) << s.messages(h);
    s.exec("DROP TABLE T\xc3\xa4" "b");
    s.exec("DROP TABLE ascii_t");
  }
}

}  // namespace
