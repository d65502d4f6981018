/* Positioned update, delete and add and row locks through the agent's
 * stack (cursor layer over the JDBC bridge) on H2, HSQLDB, Derby and
 * PostgreSQL: the row an update names is the only one changed, also when
 * a compare value is NULL; a row another session changed after the fetch
 * is left alone (status 5, answer 91); the statuses of a rowset with fewer
 * keys than rows; adding on a read-only cursor; base columns, never
 * aliases; row locks that cannot be taken (81 and the log line); long
 * values written as sent. */
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <fstream>

#include "agent/dbsv_main.h"
#include "cursor/dsc.h"
#include "cursor/ks.h"
#include "cursor/ss.h"
#include "cursor/tests/scroll_fixture.h"
#include "support/log.h"

using namespace scroll_test;

namespace {

enum { NEXT = 1, FIRST = 2, PRIOR = 4, ABSOLUTE = 5 };
enum { OP_UPDATE = 2, OP_DELETE = 3, OP_ADD = 4 };

std::vector<std::string> g_log;
void capture(LogTarget *, int, const char *text) {
  std::string line = text;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  g_log.push_back(line);
}

struct SetPosResult {
  int status;
  std::vector<uint16_t> statuses;
};

SetPosResult set_pos(Session &s, uint32_t h, int32_t row, uint16_t op, RowSet *v, uint16_t *cols, uint16_t ncols) {
  uint16_t *st = nullptr;
  uint32_t n = 0;
  SetPosResult r;
  r.status = s.t->DRV_SetPos(h, row, op, 0, &st, &n, v, cols, ncols);
  if (st) r.statuses.assign(st, st + n);
  free(st);
  return r;
}

/* The rows and statuses of a fetch with its answer. */
struct Fetched {
  int status;
  std::vector<std::string> rows;
};
Fetched fetch_rows(Session &s, uint32_t h, int orientation, int32_t row) {
  StatusRowSet *out = nullptr;
  uint32_t fetched = 0;
  int32_t size = 0;
  Fetched f;
  f.status = s.t->DRV_ExtendedFetch(h, &out, row, &fetched, &size, orientation);
  for (int32_t i = 0; out && i < out->rows.rows_filled; i++)
    f.rows.push_back(std::to_string(out->statuses[i]) + ":" + row_text(out->rows, i));
  srs_destroy(&out);
  return f;
}

/* A statement of s with a cursor of the type, concurrency and rowset size
 * over sql, executed. */
uint32_t open_cursor(Session &s, int type, int concurrency, int rowset, const std::string &sql) {
  uint32_t h = s.stmt();
  EXPECT_EQ(s.opt(h, 0x32030006, type), 0) << s.messages(h);
  EXPECT_EQ(s.opt(h, 0x32030007, concurrency), 0) << s.messages(h);
  EXPECT_EQ(s.opt(h, 0x32030009, rowset), 0) << s.messages(h);
  EXPECT_EQ(s.run(h, sql.c_str()), 0) << s.messages(h);
  return h;
}

/* Opens b on db through qmrtest.HookDriver with the hook spec (everything
 * of its URL but the real one), autocommit off unless asked on. */
bool open_hooked(Session &b, const Db &db, const std::string &spec, bool autocommit_off = true) {
  Db hooked = db;
  hooked.driver = "qmrtest.HookDriver";
  hooked.url = "jdbc:qmrhook:" + spec + "~url=" + db.url;
  opt_autocommit_off = autocommit_off ? 1 : 0;
  const bool opened = b.open(hooked);
  opt_autocommit_off = 0;
  return opened;
}

/* A bulk operation (5 update, 6 delete) on one bookmark: the answer and
 * its status. */
SetPosResult bulk_op(Session &s, uint32_t h, uint16_t op, uint32_t bookmark, RowSet *v, uint16_t *cols) {
  const uint32_t books[] = {bookmark};
  uint16_t *st = nullptr, rows = 0;
  StatusRowSet *out = nullptr;
  SetPosResult r;
  r.status = s.t->DRV_BulkOperations(h, op, books, 1, v, cols, 0, &st, &rows, &out);
  if (st) r.statuses.assign(st, st + 1);
  free(st);
  srs_destroy(&out);
  return r;
}

class SetPos : public ::testing::TestWithParam<std::string> {
 protected:
  Session s;
  Db db;
  std::string table;
  void SetUp() override {
    db = db_named(GetParam(), "setpos");
    if (!db.available) GTEST_SKIP() << db.why;
    ASSERT_TRUE(s.open(db)) << s.messages(s.env);
  }
  void TearDown() override {
    if (!table.empty()) s.exec(("DROP TABLE " + table).c_str());
  }
  /* id 1..n, price 10 * id, note NULL for every even id, else "n<id>". */
  void make_table(const std::string &name, int n) {
    table = name;
    s.exec(("DROP TABLE " + name).c_str());
    ASSERT_EQ(s.exec(("CREATE TABLE " + name + " (id INT PRIMARY KEY, price INT, note VARCHAR(20))").c_str()), 0)
        << s.messages(s.conn);
    std::string rows;
    for (int i = 1; i <= n; i++) {
      const std::string note = i % 2 ? "'n" + std::to_string(i) + "'" : "NULL";
      rows += (i > 1 ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(10 * i) + ", " + note + ")";
    }
    ASSERT_EQ(s.exec(("INSERT INTO " + name + " VALUES " + rows).c_str()), 0) << s.messages(s.conn);
  }
  uint32_t cursor(int type, int concurrency, int rowset, const std::string &sql) {
    return open_cursor(s, type, concurrency, rowset, sql);
  }
  /* The statuses and rows of a fetch. */
  std::vector<std::string> fetch(uint32_t h, int orientation, int32_t row, int want = 0) {
    StatusRowSet *out = nullptr;
    uint32_t fetched = 0;
    int32_t size = 0;
    EXPECT_EQ(s.t->DRV_ExtendedFetch(h, &out, row, &fetched, &size, orientation), want) << s.messages(h);
    std::vector<std::string> rows;
    for (int32_t i = 0; out && i < out->rows.rows_filled; i++)
      rows.push_back(std::to_string(out->statuses[i]) + ":" + row_text(out->rows, i));
    srs_destroy(&out);
    return rows;
  }
  std::vector<std::string> table_rows() { return read_forward(s, ("SELECT id, price, note FROM " + table + " ORDER BY id").c_str()); }
  /* A bulk update of the price of one bookmark: the answer and its status. */
  SetPosResult bulk_price(uint32_t h, uint32_t bookmark, const std::string &price) {
    return bulk_op(s, h, 5, bookmark, values("i", {{price}}), columns({2}));
  }
  /* The capabilities asked: dynamic cursors and keysets smaller than the
   * result are offered. */
  void ask_capabilities() {
    char caps[32];
    uint32_t len = 0;
    ASSERT_EQ(s.t->DRV_GetInfo(s.conn, 0x21010010, caps, sizeof caps, &len), 0);
  }
};

/* Values concurrency: an update through an aliased column writes the base
 * column of exactly the row named, also when a compare value is NULL; a
 * delete removes its row, which the next fetch shows deleted. */
TEST_P(SetPos, UpdateAndDeleteChangeExactlyTheirRow) {
  make_table("pos_exact", 5);
  uint32_t h = cursor(1, 4, 2, "SELECT id, price AS p, note FROM pos_exact ORDER BY id");
  ASSERT_EQ(s.state(h)->concurrency, 4);
  EXPECT_EQ(fetch(h, ABSOLUTE, 3), (std::vector<std::string>{"0:3|30|n3", "0:4|40|-"}));
  SetPosResult r = set_pos(s, h, 2, OP_UPDATE, values("i", {{"444"}}), columns({2}), 1);
  EXPECT_EQ(r.status, 0) << s.messages(h);
  EXPECT_EQ(r.statuses, (std::vector<uint16_t>{2}));
  r = set_pos(s, h, 1, OP_UPDATE, values("i", {{"333"}}), columns({2}), 1);
  EXPECT_EQ(r.status, 0) << s.messages(h);
  EXPECT_EQ(r.statuses, (std::vector<uint16_t>{2}));
  EXPECT_EQ(table_rows(), (std::vector<std::string>{"1|10|n1", "2|20|-", "3|333|n3", "4|444|-", "5|50|n5"}));
  int32_t count = -5;
  EXPECT_EQ(SCS_GetRowCount(h, &count, nullptr), 0);
  EXPECT_EQ(count, 1);
  /* the next fetch shows the updated rows and then a delete */
  EXPECT_EQ(fetch(h, ABSOLUTE, 3), (std::vector<std::string>{"2:3|333|n3", "2:4|444|-"}));
  r = set_pos(s, h, 1, OP_DELETE, nullptr, nullptr, 0);
  EXPECT_EQ(r.status, 0) << s.messages(h);
  EXPECT_EQ(r.statuses, (std::vector<uint16_t>{1}));
  EXPECT_EQ(table_rows(), (std::vector<std::string>{"1|10|n1", "2|20|-", "4|444|-", "5|50|n5"}));
  EXPECT_EQ(fetch(h, ABSOLUTE, 3), (std::vector<std::string>{"1:-|-|-", "2:4|444|-"}));
}

/* A key of a unique index that admits NULL: the row whose key is NULL is
 * updated and deleted through " IS NULL", and only that row. */
TEST_P(SetPos, NullKeyOfAUniqueNullableIndexNamesItsRow) {
  table = "pos_nullkey";
  s.exec("DROP TABLE pos_nullkey");
  ASSERT_EQ(s.exec("CREATE TABLE pos_nullkey (code VARCHAR(10), price INT NOT NULL)"), 0) << s.messages(s.conn);
  ASSERT_EQ(s.exec("CREATE UNIQUE INDEX pos_nullkey_code ON pos_nullkey (code)"), 0) << s.messages(s.conn);
  ASSERT_EQ(s.exec("INSERT INTO pos_nullkey VALUES ('a', 10)"), 0);
  ASSERT_EQ(s.exec("INSERT INTO pos_nullkey VALUES (NULL, 20)"), 0);
  ASSERT_EQ(s.exec("INSERT INTO pos_nullkey VALUES ('c', 30)"), 0);
  uint32_t h = cursor(1, 4, 3, "SELECT code, price FROM pos_nullkey ORDER BY price");
  ASSERT_EQ(s.state(h)->cursor_type, 1);
  EXPECT_EQ(fetch(h, ABSOLUTE, 1), (std::vector<std::string>{"0:a|10", "0:-|20", "0:c|30"}));
  SetPosResult r = set_pos(s, h, 2, OP_UPDATE, values("i", {{"222"}}), columns({2}), 1);
  EXPECT_EQ(r.status, 0) << s.messages(h);
  EXPECT_EQ(r.statuses, (std::vector<uint16_t>{2}));
  const std::string all = "SELECT code, price FROM pos_nullkey ORDER BY price";
  EXPECT_EQ(read_forward(s, all.c_str()), (std::vector<std::string>{"a|10", "c|30", "-|222"}));
  /* the fetch reads the new compare values the delete compares */
  EXPECT_EQ(fetch(h, ABSOLUTE, 1), (std::vector<std::string>{"0:a|10", "2:-|222", "0:c|30"}));
  r = set_pos(s, h, 2, OP_DELETE, nullptr, nullptr, 0);
  EXPECT_EQ(r.status, 0) << s.messages(h);
  EXPECT_EQ(r.statuses, (std::vector<uint16_t>{1}));
  EXPECT_EQ(read_forward(s, all.c_str()), (std::vector<std::string>{"a|10", "c|30"}));
}

/* Lock concurrency over a key of a unique index that admits NULL: the
 * row whose key is NULL is locked through IS NULL like the others, so the
 * rowset holding it arrives whole with status 0 on keyset-driven, dynamic
 * and static cursors, and a positioned update names that row alone. */
TEST_P(SetPos, NullKeyRowIsLockedAndUpdatedUnderLockConcurrency) {
  ask_capabilities();
  table = "pos_nulllock";
  const std::string all = "SELECT k, price FROM pos_nulllock ORDER BY price";
  s.exec("DROP TABLE pos_nulllock");
  ASSERT_EQ(s.exec("CREATE TABLE pos_nulllock (k INT, price INT NOT NULL)"), 0) << s.messages(s.conn);
  ASSERT_EQ(s.exec("CREATE UNIQUE INDEX pos_nulllock_k ON pos_nulllock (k)"), 0) << s.messages(s.conn);
  ASSERT_EQ(s.exec("INSERT INTO pos_nulllock VALUES (1, 10), (NULL, 20), (2, 30), (3, 40), (4, 50), (5, 60)"), 0)
      << s.messages(s.conn);
  for (int type : {1, 2, 3}) {
    SCOPED_TRACE(type);
    ASSERT_EQ(s.exec("UPDATE pos_nulllock SET price = 20 WHERE k IS NULL"), 0) << s.messages(s.conn);
    uint32_t h = cursor(type, 2, 3, all);
    ASSERT_EQ(s.state(h)->cursor_type, type);
    ASSERT_EQ(s.state(h)->concurrency, 2);
    EXPECT_EQ(fetch(h, FIRST, 1), (std::vector<std::string>{"0:1|10", "0:-|20", "0:2|30"}));
    SetPosResult r = set_pos(s, h, 2, OP_UPDATE, values("i", {{"25"}}), columns({2}), 1);
    EXPECT_EQ(r.status, 0) << s.messages(h);
    EXPECT_EQ(r.statuses, (std::vector<uint16_t>{2}));
    EXPECT_EQ(fetch(h, NEXT, 4), (std::vector<std::string>{"0:3|40", "0:4|50", "0:5|60"}));
    EXPECT_EQ(read_forward(s, all.c_str()),
              (std::vector<std::string>{"1|10", "-|25", "2|30", "3|40", "4|50", "5|60"}));
    /* the cursor (open under lock concurrency) goes before the table */
    EXPECT_EQ(s.t->DRV_FreeStmt(h), 0);
    s.stmts.pop_back();
  }
}

/* Values concurrency: what the cursor itself wrote is not taken for
 * another user's change. On every cursor type (and comparing the table
 * columns or the select-list columns), a row is updated twice and then
 * deleted through SetPos, and another bookmarked row is updated twice in
 * bulk; a row another session changed meanwhile is still refused (91,
 * status 5), by either entry. */
TEST_P(SetPos, OwnWritesAreNotTakenForAnotherUsersChanges) {
  ask_capabilities();
  Session other;
  ASSERT_TRUE(other.open(db)) << other.messages(other.env);
  struct Cursor {
    const char *name;
    int type, keyset, compared;
  };
  make_table("pos_own", 6);
  for (Cursor c : {Cursor{"keyset", 1, 0, 1}, Cursor{"keyset select columns", 1, 0, 2}, Cursor{"mixed", 1, 4, 1},
                   Cursor{"static", 3, 0, 1}, Cursor{"static select columns", 3, 0, 2}, Cursor{"dynamic", 2, 0, 1}}) {
    SCOPED_TRACE(c.name);
    /* the rows of make_table again */
    ASSERT_EQ(s.exec("DELETE FROM pos_own"), 0) << s.messages(s.conn);
    ASSERT_EQ(s.exec("INSERT INTO pos_own VALUES (1, 10, 'n1'), (2, 20, NULL), (3, 30, 'n3'), (4, 40, NULL), "
                     "(5, 50, 'n5'), (6, 60, NULL)"),
              0)
        << s.messages(s.conn);
    uint32_t h = s.stmt();
    ASSERT_EQ(s.opt(h, 0x32030006, c.type), 0);
    ASSERT_EQ(s.opt(h, 0x32030007, 4), 0);
    if (c.keyset) {
      ASSERT_EQ(s.opt(h, 0x32030008, c.keyset), 0) << s.messages(h);
    }
    ASSERT_EQ(s.opt(h, 0x32030009, 3), 0);
    ASSERT_EQ(s.opt(h, 0x3203041A, c.compared), 0) << s.messages(h);
    ASSERT_EQ(s.run(h, "SELECT id, price, note FROM pos_own ORDER BY id"), 0) << s.messages(h);
    ASSERT_EQ(s.state(h)->cursor_type, c.type);
    ASSERT_EQ(s.state(h)->concurrency, 4);
    EXPECT_EQ(fetch(h, FIRST, 1), (std::vector<std::string>{"0:1|10|n1", "0:2|20|-", "0:3|30|n3"}));
    for (const char *price : {"201", "202"}) {
      SetPosResult r = set_pos(s, h, 2, OP_UPDATE, values("i", {{price}}), columns({2}), 1);
      EXPECT_EQ(r.status, 0) << price << s.messages(h);
      EXPECT_EQ(r.statuses, (std::vector<uint16_t>{2}));
    }
    SetPosResult r = set_pos(s, h, 2, OP_DELETE, nullptr, nullptr, 0);
    EXPECT_EQ(r.status, 0) << s.messages(h);
    EXPECT_EQ(r.statuses, (std::vector<uint16_t>{1}));
    for (const char *price : {"301", "302"}) {
      r = bulk_price(h, 3, price);
      EXPECT_EQ(r.status, 0) << price << s.messages(h);
      EXPECT_EQ(r.statuses, (std::vector<uint16_t>{2}));
    }
    ASSERT_EQ(other.exec("UPDATE pos_own SET note = 'other' WHERE id = 1"), 0) << other.messages(other.conn);
    r = set_pos(s, h, 1, OP_UPDATE, values("i", {{"101"}}), columns({2}), 1);
    EXPECT_EQ(r.status, 91);
    EXPECT_EQ(r.statuses, (std::vector<uint16_t>{5}));
    ASSERT_EQ(other.exec("UPDATE pos_own SET price = 33 WHERE id = 3"), 0) << other.messages(other.conn);
    r = bulk_price(h, 3, "303");
    EXPECT_EQ(r.status, 91);
    EXPECT_EQ(r.statuses, (std::vector<uint16_t>{5}));
    EXPECT_EQ(table_rows(),
              (std::vector<std::string>{"1|10|other", "3|33|n3", "4|40|-", "5|50|n5", "6|60|-"}));
    EXPECT_EQ(s.t->DRV_FreeStmt(h), 0);
    s.stmts.pop_back();
  }
}

/* A row another session changed between the fetch and the update is left
 * as the other session wrote it: status 5, answer 91. */
TEST_P(SetPos, RowChangedByAnotherSessionIsNotWritten) {
  make_table("pos_conflict", 4);
  uint32_t h = cursor(1, 4, 2, "SELECT id, price, note FROM pos_conflict ORDER BY id");
  EXPECT_EQ(fetch(h, ABSOLUTE, 1), (std::vector<std::string>{"0:1|10|n1", "0:2|20|-"}));
  Session other;
  ASSERT_TRUE(other.open(db)) << other.messages(other.env);
  ASSERT_EQ(other.exec("UPDATE pos_conflict SET note = 'other' WHERE id = 2"), 0) << other.messages(other.conn);
  SetPosResult r = set_pos(s, h, 2, OP_UPDATE, values("i", {{"999"}}), columns({2}), 1);
  EXPECT_EQ(r.status, 91);
  EXPECT_EQ(r.statuses, (std::vector<uint16_t>{5}));
  EXPECT_EQ(table_rows(), (std::vector<std::string>{"1|10|n1", "2|20|other", "3|30|n3", "4|40|-"}));
  /* and a delete of it neither */
  r = set_pos(s, h, 2, OP_DELETE, nullptr, nullptr, 0);
  EXPECT_EQ(r.status, 91);
  EXPECT_EQ(r.statuses, (std::vector<uint16_t>{5}));
  EXPECT_EQ(table_rows().size(), 4u);
}

/* Values concurrency over a table with a column of a type outside the
 * select list that the database cannot compare with the value as read
 * (a uuid, json, an enumeration, an array, an interval, a point, a time
 * stamp with time zone, a bit string): the column is compared as its
 * type is, or as its text, never the cause of a 91 for a row nobody
 * changed.
 * On keyset-driven, dynamic and static cursors, a positioned update of an
 * unchanged row writes (0) and a delete of it then deletes it; another
 * writer's committed change to the column the client writes makes the
 * update answer 91, the other's value staying. */
TEST_P(SetPos, ColumnOfAnotherTypeBesideTheSelectList) {
  const struct Case {
    const char *db, *type, *value;
  } all[] = {
      {"PostgreSQL", "uuid", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'"},
      {"PostgreSQL", "jsonb", "'{\"a\": [1, 2]}'"},
      {"PostgreSQL", "json", "'{\"a\":  [1, 2]}'"},
      {"PostgreSQL", "pos_mood", "'happy'"},
      {"PostgreSQL", "int[]", "'{1,2,3}'"},
      {"PostgreSQL", "interval", "'1 day 02:00:00'"},
      {"PostgreSQL", "point", "'(1,2)'"},
      {"PostgreSQL", "bit(1)", "B'1'"},
      {"PostgreSQL", "bit(8)", "B'10100101'"},
      {"PostgreSQL", "bit varying(12)", "B'101'"},
      {"H2", "UUID", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'"},
      {"H2", "JSON", "JSON '{\"a\":[1,2]}'"},
      {"H2", "INT ARRAY", "ARRAY[1, 2, 3]"},
      {"H2", "TIMESTAMP WITH TIME ZONE", "TIMESTAMP WITH TIME ZONE '2020-01-01 10:00:00+02:00'"},
      {"HSQLDB", "UUID", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'"},
      {"HSQLDB", "INT ARRAY", "ARRAY[1, 2, 3]"},
      {"HSQLDB", "TIMESTAMP WITH TIME ZONE", "TIMESTAMP '2020-01-01 10:00:00+02:00'"},
      {"HSQLDB", "BIT(8)", "B'10100101'"},
      {"HSQLDB", "BIT VARYING(12)", "B'101'"},
  };
  std::vector<Case> cases;
  for (const Case &c : all)
    if (GetParam() == c.db) cases.push_back(c);
  if (cases.empty()) GTEST_SKIP() << "no such type";
  ask_capabilities();
  Session other;
  ASSERT_TRUE(other.open(db)) << other.messages(other.env);
  table = "pos_typed";
  if (GetParam() == "PostgreSQL") {
    s.exec("DROP TABLE pos_typed");
    s.exec("DROP TYPE pos_mood");
    ASSERT_EQ(s.exec("CREATE TYPE pos_mood AS ENUM ('sad', 'happy')"), 0) << s.messages(s.conn);
  }
  const struct {
    const char *name;
    int type;
  } cursors[] = {{"keyset", 1}, {"dynamic", 2}, {"static", 3}};
  for (const Case &c : cases) {
    s.exec("DROP TABLE pos_typed");
    ASSERT_EQ(s.exec((std::string("CREATE TABLE pos_typed (id INT PRIMARY KEY, n INT, x ") + c.type + ")").c_str()), 0)
        << c.type << ": " << s.messages(s.conn);
    for (const auto &k : cursors) {
      SCOPED_TRACE(std::string(c.type) + ", " + k.name);
      ASSERT_EQ(s.exec("DELETE FROM pos_typed"), 0) << s.messages(s.conn);
      ASSERT_EQ(s.exec((std::string("INSERT INTO pos_typed VALUES (1, 10, ") + c.value + "), (2, 20, " + c.value +
                        "), (3, 30, NULL)")
                           .c_str()),
                0)
          << s.messages(s.conn);
      const uint32_t h = cursor(k.type, 4, 3, "SELECT id, n FROM pos_typed ORDER BY id");
      ASSERT_EQ(s.state(h)->cursor_type, k.type);
      EXPECT_EQ(fetch(h, FIRST, 0), (std::vector<std::string>{"0:1|10", "0:2|20", "0:3|30"}));
      ASSERT_EQ(other.exec("UPDATE pos_typed SET n = 25 WHERE id = 2"), 0) << other.messages(other.conn);
      for (int32_t row : {1, 3}) {
        SetPosResult r = set_pos(s, h, row, OP_UPDATE, values("i", {{std::to_string(10 * row + 1)}}), columns({2}), 1);
        EXPECT_EQ(r.status, 0) << s.messages(h);
        EXPECT_EQ(r.statuses, (std::vector<uint16_t>{2}));
      }
      SetPosResult r = set_pos(s, h, 2, OP_UPDATE, values("i", {{"21"}}), columns({2}), 1);
      EXPECT_EQ(r.status, 91) << s.messages(h);
      EXPECT_EQ(r.statuses, (std::vector<uint16_t>{5}));
      r = set_pos(s, h, 1, OP_DELETE, nullptr, nullptr, 0);
      EXPECT_EQ(r.status, 0) << s.messages(h);
      EXPECT_EQ(r.statuses, (std::vector<uint16_t>{1}));
      EXPECT_EQ(read_forward(s, "SELECT id, n FROM pos_typed ORDER BY id"), (std::vector<std::string>{"2|25", "3|31"}));
      EXPECT_EQ(s.t->DRV_FreeStmt(h), 0);
      s.stmts.pop_back();
    }
  }
  s.exec("DROP TABLE pos_typed");
  if (GetParam() == "PostgreSQL") s.exec("DROP TYPE pos_mood");
  table.clear();
}

/* Bit strings in the select list on PostgreSQL and HSQLDB: a bit(1)
 * column is a bit, a bit(8) or bit varying column the text of its bits
 * (the databases' text form, B'101' reads 101), on PostgreSQL also a bit
 * string whose length the driver cannot tell. Every row arrives, read
 * forward and on keyset-driven, dynamic and static cursors under values
 * concurrency (comparing the table columns or the select-list columns),
 * where a positioned update and a delete of a row nobody changed
 * succeed. */
TEST_P(SetPos, BitStringsArriveAsTheTextOfTheirBits) {
  if (GetParam() != "PostgreSQL" && GetParam() != "HSQLDB") GTEST_SKIP() << "no bit strings";
  ask_capabilities();
  table = "pos_bits";
  s.exec("DROP TABLE pos_bits");
  ASSERT_EQ(s.exec("CREATE TABLE pos_bits (id INT PRIMARY KEY, n INT, b1 bit(1), b8 bit(8), vb bit varying(12))"), 0)
      << s.messages(s.conn);
  if (GetParam() == "PostgreSQL") {
    EXPECT_EQ(read_forward(s, "SELECT B'1010', CAST(B'0110' AS bit varying)"), (std::vector<std::string>{"1010|0110"}));
  }
  const char *select = "SELECT id, n, b1, b8, vb FROM pos_bits ORDER BY id";
  /* compared: 1 the table columns, 2 the select-list columns */
  const struct {
    const char *name;
    int type, compared;
  } cursors[] = {{"forward-only", 0, 1},          {"keyset", 1, 1}, {"dynamic", 2, 1}, {"static", 3, 1},
                 {"keyset select columns", 1, 2}, {"static select columns", 3, 2}};
  for (const auto &k : cursors) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(s.exec("DELETE FROM pos_bits"), 0) << s.messages(s.conn);
    ASSERT_EQ(s.exec("INSERT INTO pos_bits VALUES (1, 10, B'1', B'10100101', B'101'), "
                     "(2, 20, B'0', B'00000000', B''), (3, 30, NULL, NULL, NULL)"),
              0)
        << s.messages(s.conn);
    const std::vector<std::string> rows = {"1|10|1|10100101|101", "2|20|0|00000000|", "3|30|-|-|-"};
    if (k.type == 0) {
      EXPECT_EQ(read_forward(s, select), rows);
      continue;
    }
    const uint32_t h = s.stmt();
    ASSERT_EQ(s.opt(h, 0x32030006, k.type), 0) << s.messages(h);
    ASSERT_EQ(s.opt(h, 0x32030007, 4), 0) << s.messages(h);
    ASSERT_EQ(s.opt(h, 0x32030009, 3), 0) << s.messages(h);
    ASSERT_EQ(s.opt(h, 0x3203041A, k.compared), 0) << s.messages(h);
    ASSERT_EQ(s.run(h, select), 0) << s.messages(h);
    ASSERT_EQ(s.state(h)->cursor_type, k.type);
    EXPECT_EQ(fetch(h, FIRST, 0), (std::vector<std::string>{"0:" + rows[0], "0:" + rows[1], "0:" + rows[2]}));
    SetPosResult r = set_pos(s, h, 1, OP_UPDATE, values("i", {{"11"}}), columns({2}), 1);
    EXPECT_EQ(r.status, 0) << s.messages(h);
    EXPECT_EQ(r.statuses, (std::vector<uint16_t>{2}));
    r = set_pos(s, h, 3, OP_DELETE, nullptr, nullptr, 0);
    EXPECT_EQ(r.status, 0) << s.messages(h);
    EXPECT_EQ(r.statuses, (std::vector<uint16_t>{1}));
    EXPECT_EQ(read_forward(s, select), (std::vector<std::string>{"1|11|1|10100101|101", rows[1]}));
    EXPECT_EQ(s.t->DRV_FreeStmt(h), 0);
    s.stmts.pop_back();
  }
}

/* A table whose key is a UUID (PostgreSQL, H2, HSQLDB): keyset-driven,
 * mixed, dynamic and static cursors under values concurrency, and
 * keyset-driven and dynamic ones under lock concurrency (each row locked
 * by its key), deliver the rows of the forward read, in rowsets of 2 read
 * on to the end and back, and a positioned update of a row (answer 0,
 * status 2) writes that row and no other. The key read back names its row
 * to the database exactly. */
TEST_P(SetPos, UuidKeyedTable) {
  if (GetParam() == "Derby") GTEST_SKIP() << "no UUID type";
  ask_capabilities();
  table = "pos_uuid";
  s.exec("DROP TABLE pos_uuid");
  ASSERT_EQ(s.exec("CREATE TABLE pos_uuid (id UUID PRIMARY KEY, n INT, u UUID)"), 0) << s.messages(s.conn);
  const struct {
    const char *name;
    int type, keyset, concurrency;
    const char *order;
  } cursors[] = {{"keyset", 1, 0, 4, "n"},        {"mixed", 1, 2, 4, "n"},          {"dynamic", 2, 0, 4, "n"},
                 {"static", 3, 0, 4, "n"},        {"keyset, lock", 1, 0, 2, "n"},   {"dynamic, lock", 2, 0, 2, "n"},
                 {"mixed by u", 1, 2, 4, "u, n"}, {"dynamic by u", 2, 0, 4, "u, n"}};
  for (const auto &k : cursors) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(s.exec("DELETE FROM pos_uuid"), 0) << s.messages(s.conn);
    ASSERT_EQ(s.exec("INSERT INTO pos_uuid (id, n) VALUES ('a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', 1), "
                     "('00000000-0000-0000-0000-000000000002', 2), ('ffffffff-ffff-ffff-ffff-fffffffffff3', 3), "
                     "('7f000000-0000-0000-8000-000000000004', 4), ('80000000-0000-0000-0000-000000000005', 5)"),
              0)
        << s.messages(s.conn);
    /* u: the row's id, or one shared by rows 2 and 4 */
    ASSERT_EQ(s.exec("UPDATE pos_uuid SET u = id"), 0) << s.messages(s.conn);
    ASSERT_EQ(s.exec("UPDATE pos_uuid SET u = 'c0000000-0000-0000-0000-000000000000' WHERE n IN (2, 4)"), 0)
        << s.messages(s.conn);
    const std::string sql = std::string("SELECT id, n FROM pos_uuid ORDER BY ") + k.order;
    const std::vector<std::string> forward = read_forward(s, sql.c_str());
    ASSERT_EQ(forward.size(), 5u);
    uint32_t h = s.stmt();
    ASSERT_EQ(s.opt(h, 0x32030006, k.type), 0);
    ASSERT_EQ(s.opt(h, 0x32030007, k.concurrency), 0);
    if (k.keyset) {
      ASSERT_EQ(s.opt(h, 0x32030008, k.keyset), 0) << s.messages(h);
    }
    ASSERT_EQ(s.opt(h, 0x32030009, 2), 0);
    ASSERT_EQ(s.run(h, sql.c_str()), 0) << s.messages(h);
    ASSERT_EQ(s.state(h)->cursor_type, k.type);
    /* keyset-driven and static cursors by row number, the others by move */
    const bool moves = k.type == 2 || k.keyset > 0;
    std::vector<std::string> got;
    for (int32_t row : {1, 3, 5})
      for (const std::string &r : moves ? fetch(h, row == 1 ? FIRST : NEXT, 0) : fetch(h, ABSOLUTE, row))
        got.push_back(r);
    std::vector<std::string> want;
    for (const std::string &row : forward) want.push_back("0:" + row);
    EXPECT_EQ(got, want);
    /* the rowset of rows 3 and 4 */
    EXPECT_EQ(moves ? fetch(h, PRIOR, 0) : fetch(h, ABSOLUTE, 3), (std::vector<std::string>{want[2], want[3]}));
    /* the first row of that rowset, n raised by 30 */
    const std::string n3 = want[2].substr(want[2].rfind('|') + 1);
    SetPosResult r = set_pos(s, h, 1, OP_UPDATE, values("i", {{std::to_string(std::stoi(n3) + 30)}}), columns({2}), 1);
    EXPECT_EQ(r.status, 0) << s.messages(h);
    EXPECT_EQ(r.statuses, (std::vector<uint16_t>{2}));
    std::vector<std::string> ns = {"1", "2", "3", "4", "5"};
    ns.erase(std::find(ns.begin(), ns.end(), n3));
    ns.push_back(std::to_string(std::stoi(n3) + 30));
    EXPECT_EQ(read_forward(s, "SELECT n FROM pos_uuid ORDER BY n"), ns);
    EXPECT_EQ(s.t->DRV_FreeStmt(h), 0);
    s.stmts.pop_back();
  }
}

/* A searched statement of a positioned or bulk update that the database
 * refuses (a check constraint) is answered with the database's failure
 * and message, the row an error in its row; it is never taken for a row
 * another writer changed (91). */
TEST_P(SetPos, RefusedStatementIsAnsweredAsItsFailure) {
  ask_capabilities();
  table = "pos_refused";
  s.exec("DROP TABLE pos_refused");
  ASSERT_EQ(s.exec("CREATE TABLE pos_refused (id INT PRIMARY KEY, v INT CHECK (v < 100))"), 0) << s.messages(s.conn);
  ASSERT_EQ(s.exec("INSERT INTO pos_refused VALUES (1, 1), (2, 2)"), 0) << s.messages(s.conn);
  const struct {
    const char *name;
    int type;
    bool bulk;
  } cases[] = {{"keyset", 1, false}, {"dynamic", 2, false}, {"static", 3, false}, {"keyset, bulk", 1, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t h = cursor(c.type, 4, 2, "SELECT id, v FROM pos_refused ORDER BY id");
    EXPECT_EQ(fetch(h, FIRST, 0), (std::vector<std::string>{"0:1|1", "0:2|2"}));
    const SetPosResult r = c.bulk ? bulk_op(s, h, 5, 1, values("i", {{"300"}}), columns({2}))
                                  : set_pos(s, h, 1, OP_UPDATE, values("i", {{"300"}}), columns({2}), 1);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.status, 91);
    EXPECT_EQ(r.statuses, (std::vector<uint16_t>{5}));
    EXPECT_NE(s.messages(h).find("[SQLSTATE:23"), std::string::npos);
    EXPECT_EQ(read_forward(s, "SELECT id, v FROM pos_refused ORDER BY id"), (std::vector<std::string>{"1|1", "2|2"}));
    EXPECT_EQ(s.t->DRV_FreeStmt(h), 0);
    s.stmts.pop_back();
  }
}

/* SELECT * over a wide table (600 columns beside the key on Derby, 900 on
 * PostgreSQL and H2, 300 on HSQLDB) under values concurrency, on
 * keyset-driven, dynamic and static cursors: the rows are read with what
 * a positioned update compares, within the database's limit on
 * select-list items (each column read twice would pass Derby's and
 * PostgreSQL's); the fetch
 * and a positioned update answer 0 and the update writes; another
 * writer's change to a column of the select list still answers 91. A
 * maximum length cuts the delivered text, never the value compared. */
TEST_P(SetPos, SelectStarOverAWideTable) {
  ask_capabilities();
  const int n = GetParam() == "Derby" ? 600 : GetParam() == "HSQLDB" ? 300 : 900;
  table = "pos_wide";
  s.exec("DROP TABLE pos_wide");
  std::string create = "CREATE TABLE pos_wide (id INT PRIMARY KEY, note VARCHAR(20)";
  for (int i = 1; i < n; i++) create += ", c" + std::to_string(i) + " INT";
  ASSERT_EQ(s.exec((create + ")").c_str()), 0) << s.messages(s.conn);
  Session other;
  ASSERT_TRUE(other.open(db)) << other.messages(other.env);
  /* row r holds r * 1000 + i in column ci */
  auto row_of = [&](int r, const std::string &note) {
    std::string v = std::to_string(r) + "|" + note;
    for (int i = 1; i < n; i++) v += "|" + std::to_string(r * 1000 + i);
    return v;
  };
  const struct {
    const char *name;
    int type;
  } cursors[] = {{"keyset", 1}, {"dynamic", 2}, {"static", 3}};
  for (const auto &k : cursors) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(s.exec("DELETE FROM pos_wide"), 0) << s.messages(s.conn);
    for (int r = 1; r <= 2; r++) {
      std::string insert = "INSERT INTO pos_wide VALUES (" + std::to_string(r) + ", 'abcdef'";
      for (int i = 1; i < n; i++) insert += ", " + std::to_string(r * 1000 + i);
      ASSERT_EQ(s.exec((insert + ")").c_str()), 0) << s.messages(s.conn);
    }
    const uint32_t h = s.stmt();
    ASSERT_EQ(s.opt(h, 0x32030006, k.type), 0);
    ASSERT_EQ(s.opt(h, 0x32030007, 4), 0);
    ASSERT_EQ(s.opt(h, 0x32030009, 2), 0);
    ASSERT_EQ(s.opt(h, 0x32030003, 3), 0);
    ASSERT_EQ(s.run(h, "SELECT * FROM pos_wide ORDER BY id"), 0) << s.messages(h);
    ASSERT_EQ(s.state(h)->cursor_type, k.type);
    ASSERT_EQ(s.state(h)->concurrency, 4);
    EXPECT_EQ(fetch(h, FIRST, 0), (std::vector<std::string>{"0:" + row_of(1, "abc"), "0:" + row_of(2, "abc")}));
    ASSERT_EQ(other.exec("UPDATE pos_wide SET c7 = 7 WHERE id = 2"), 0) << other.messages(other.conn);
    SetPosResult r = set_pos(s, h, 1, OP_UPDATE, values("i", {{"5"}}), columns({5}), 1);
    EXPECT_EQ(r.status, 0) << s.messages(h);
    EXPECT_EQ(r.statuses, (std::vector<uint16_t>{2}));
    r = set_pos(s, h, 2, OP_UPDATE, values("i", {{"5"}}), columns({5}), 1);
    EXPECT_EQ(r.status, 91) << s.messages(h);
    EXPECT_EQ(r.statuses, (std::vector<uint16_t>{5}));
    EXPECT_EQ(read_forward(s, "SELECT id, c3, c7 FROM pos_wide ORDER BY id"),
              (std::vector<std::string>{"1|5|1007", "2|2003|7"}));
    EXPECT_EQ(s.t->DRV_FreeStmt(h), 0);
    s.stmts.pop_back();
  }
}

/* The select-list columns chosen for values concurrency: another
 * session's change to a column outside the select list does not stop a
 * positioned update, a change to a select column does (status 5, answer
 * 91); a bulk update by bookmark the same (statuses 2 and 5, answer 92). */
TEST_P(SetPos, ChosenSelectColumnsAreTheOnlyOnesCompared) {
  make_table("pos_selcols", 4);
  uint32_t h = s.stmt();
  ASSERT_EQ(s.opt(h, 0x32030006, 1), 0);
  ASSERT_EQ(s.opt(h, 0x32030007, 4), 0);
  ASSERT_EQ(s.opt(h, 0x32030009, 2), 0);
  ASSERT_EQ(s.opt(h, 0x3203041A, 2), 0) << s.messages(h);
  ASSERT_EQ(s.run(h, "SELECT id, price FROM pos_selcols ORDER BY id"), 0) << s.messages(h);
  ASSERT_EQ(s.state(h)->concurrency, 4);
  EXPECT_EQ(fetch(h, ABSOLUTE, 1), (std::vector<std::string>{"0:1|10", "0:2|20"}));
  Session other;
  ASSERT_TRUE(other.open(db)) << other.messages(other.env);
  ASSERT_EQ(other.exec("UPDATE pos_selcols SET note = 'other' WHERE id = 2"), 0) << other.messages(other.conn);
  ASSERT_EQ(other.exec("UPDATE pos_selcols SET price = 11 WHERE id = 1"), 0) << other.messages(other.conn);
  SetPosResult r = set_pos(s, h, 2, OP_UPDATE, values("i", {{"222"}}), columns({2}), 1);
  EXPECT_EQ(r.status, 0) << s.messages(h);
  EXPECT_EQ(r.statuses, (std::vector<uint16_t>{2}));
  r = set_pos(s, h, 1, OP_UPDATE, values("i", {{"111"}}), columns({2}), 1);
  EXPECT_EQ(r.status, 91);
  EXPECT_EQ(r.statuses, (std::vector<uint16_t>{5}));
  EXPECT_EQ(table_rows(), (std::vector<std::string>{"1|11|n1", "2|222|other", "3|30|n3", "4|40|-"}));
  /* bookmarks 1 and 2 after a new fetch: note of 1 and price of 2 change */
  EXPECT_EQ(fetch(h, ABSOLUTE, 1), (std::vector<std::string>{"0:1|11", "2:2|222"}));
  ASSERT_EQ(other.exec("UPDATE pos_selcols SET note = 'o1' WHERE id = 1"), 0) << other.messages(other.conn);
  ASSERT_EQ(other.exec("UPDATE pos_selcols SET price = 2000 WHERE id = 2"), 0) << other.messages(other.conn);
  const uint32_t books[] = {1, 2};
  uint16_t *st = nullptr, rows = 0;
  StatusRowSet *out = nullptr;
  EXPECT_EQ(s.t->DRV_BulkOperations(h, 5, books, 2, values("i", {{"100"}, {"200"}}), columns({2}), 0, &st, &rows,
                                    &out),
            92)
      << s.messages(h);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(std::vector<uint16_t>(st, st + 2), (std::vector<uint16_t>{2, 5}));
  EXPECT_EQ(rows, 1);
  free(st);
  srs_destroy(&out);
  EXPECT_EQ(table_rows(), (std::vector<std::string>{"1|100|o1", "2|2000|other", "3|30|n3", "4|40|-"}));
}

/* A mixed cursor (a keyset of 20 keys over 30 rows, rowsets of 5): an
 * update of one row (its note NULL) after the key window moved,
 * changes that row and no other, comparing the table columns or the
 * select-list columns. */
TEST_P(SetPos, MixedCursorUpdateChangesExactlyItsRow) {
  make_table("pos_mixed", 30);
  char caps[32];
  uint32_t len = 0; /* the capabilities asked: keysets smaller than the result are offered */
  ASSERT_EQ(s.t->DRV_GetInfo(s.conn, 0x21010010, caps, sizeof caps, &len), 0);
  for (int compared : {1, 2}) {
    uint32_t h = s.stmt();
    ASSERT_EQ(s.opt(h, 0x32030006, 1), 0);
    ASSERT_EQ(s.opt(h, 0x32030007, 4), 0);
    ASSERT_EQ(s.opt(h, 0x32030008, 20), 0) << s.messages(h);
    ASSERT_EQ(s.opt(h, 0x32030009, 5), 0);
    ASSERT_EQ(s.opt(h, 0x3203041A, compared), 0);
    ASSERT_EQ(s.run(h, "SELECT id, price, note FROM pos_mixed ORDER BY id"), 0) << s.messages(h);
    ASSERT_EQ(s.state(h)->keyset_size, 20);
    fetch(h, FIRST, 0);
    for (int i = 0; i < 3; i++) fetch(h, NEXT, 0);
    /* beyond the first window of keys */
    EXPECT_EQ(fetch(h, NEXT, 0),
              (std::vector<std::string>{"0:21|210|n21", "0:22|220|-", "0:23|230|n23", "0:24|240|-", "0:25|250|n25"}))
        << compared;
    const std::string price = std::to_string(1000 + compared);
    SetPosResult r = set_pos(s, h, 2, OP_UPDATE, values("i", {{price}}), columns({2}), 1);
    EXPECT_EQ(r.status, 0) << compared << s.messages(h);
    EXPECT_EQ(r.statuses, (std::vector<uint16_t>{2}));
    std::vector<std::string> want;
    for (int i = 1; i <= 30; i++)
      want.push_back(std::to_string(i) + "|" + (i == 22 ? price : std::to_string(10 * i)) + "|" +
                     (i % 2 ? "n" + std::to_string(i) : "-"));
    EXPECT_EQ(table_rows(), want) << compared;
    ASSERT_EQ(s.exec("UPDATE pos_mixed SET price = 220 WHERE id = 22"), 0);
  }
}

/* Table and column names longer than the 128 characters of a client's
 * catalog results (H2 takes 256 characters; HSQLDB and Derby 128
 * characters, here of two bytes each; PostgreSQL's 63 bytes stay below):
 * SELECT * on every scrollable cursor type, the table's columns compared,
 * delivers its rows and a positioned update writes exactly its row. */
TEST_P(SetPos, NamesLongerThanTheClientsCatalogSlotsNameTheirTable) {
  ask_capabilities();
  std::string e_acute = "\xc3\xa9";
  auto repeat = [](const std::string &unit, int n) {
    std::string r;
    for (int i = 0; i < n; i++) r += unit;
    return r;
  };
  std::string tbl, col;
  if (GetParam() == "H2") {
    tbl = repeat("T", 150);
    col = repeat("C", 200);
  } else if (GetParam() == "PostgreSQL") {
    tbl = "\"" + repeat(e_acute, 31) + "\"";
    col = "\"" + repeat(e_acute, 30) + "c\"";
  } else {
    tbl = "\"" + repeat(e_acute, 100) + "\"";
    col = "\"" + repeat(e_acute, 99) + "c\"";
  }
  table = tbl;
  s.exec(("DROP TABLE " + tbl).c_str());
  ASSERT_EQ(s.exec(("CREATE TABLE " + tbl + " (id INT PRIMARY KEY, " + col + " INT)").c_str()), 0)
      << s.messages(s.conn);
  ASSERT_EQ(s.exec(("INSERT INTO " + tbl + " VALUES (1, 10), (2, 20), (3, 30)").c_str()), 0) << s.messages(s.conn);
  const std::string all = "SELECT * FROM " + tbl + " ORDER BY id";
  int price = 100;
  std::string row2 = "20";
  for (int type : {1, 2, 3}) {
    SCOPED_TRACE(type);
    uint32_t h = cursor(type, 4, 2, all);
    ASSERT_EQ(s.state(h)->cursor_type, type);
    ASSERT_EQ(s.state(h)->concurrency, 4);
    EXPECT_EQ(fetch(h, FIRST, 1), (std::vector<std::string>{"0:1|10", "0:2|" + row2}));
    row2 = std::to_string(++price);
    SetPosResult r = set_pos(s, h, 2, OP_UPDATE, values("i", {{row2}}), columns({2}), 1);
    EXPECT_EQ(r.status, 0) << s.messages(h);
    EXPECT_EQ(r.statuses, (std::vector<uint16_t>{2}));
    EXPECT_EQ(read_forward(s, all.c_str()),
              (std::vector<std::string>{"1|10", "2|" + std::to_string(price), "3|30"}));
    EXPECT_EQ(s.t->DRV_FreeStmt(h), 0);
    s.stmts.pop_back();
  }
}

/* A column name longer than the cursor layer's 508 bytes (256 characters
 * of two bytes on H2) is refused with an error that says so, never a
 * truncation warning over a cursor that cannot fetch: in narrow mode
 * (where it overflows the name slot) and in UTF-8 mode (where its
 * characters fit the slot and its bytes do not). */
TEST(SetPosNames, NameBeyondWhatTheLayerHoldsIsAClearError) {
  Session s;
  Db db = h2_db("setposnames");
  if (!db.available) GTEST_SKIP() << db.why;
  ASSERT_TRUE(s.open(db)) << s.messages(s.env);
  std::string col = "\"";
  for (int i = 0; i < 256; i++) col += "\xc3\xa9";
  col += "\"";
  s.exec("DROP TABLE pos_widecol");
  ASSERT_EQ(s.exec(("CREATE TABLE pos_widecol (id INT PRIMARY KEY, " + col + " INT)").c_str()), 0)
      << s.messages(s.conn);
  bridge_test::Record r(db.driver.c_str(), db.url.c_str(), db.user.c_str(), db.password.c_str(), 0,
                        "\x57\x7F\x01\x01");
  uint32_t wide = 0;
  ASSERT_EQ(s.t->DRV_Connect(s.env, &r.r, &wide), 0) << s.messages(s.env);
  for (uint32_t conn : {s.conn, wide}) {
    SCOPED_TRACE(conn == wide ? "UTF-8 mode" : "narrow");
    uint32_t h = 0;
    ASSERT_EQ(s.t->DRV_AllocStmt(conn, &h), 0);
    ASSERT_EQ(s.opt(h, 0x32030006, 1), 0);
    ASSERT_EQ(s.opt(h, 0x32030007, 4), 0);
    EXPECT_EQ(s.run(h, "SELECT * FROM pos_widecol"), 15);
    EXPECT_NE(s.messages(h).find("longer than 508 bytes"), std::string::npos);
    EXPECT_EQ(s.t->DRV_FreeStmt(h), 0);
  }
  EXPECT_EQ(s.t->DRV_Disconnect(wide), 0);
  s.exec("DROP TABLE pos_widecol");
}

/* Another transaction commits a change to a row between the cursor's read
 * of it and the cursor's next statement, on every cursor type and both
 * concurrencies that write. The hook driver (qmrtest.HookDriver) wraps the
 * cursor's connection and runs the other writer's UPDATE and COMMIT at that
 * point, once per transaction, on a connection of its own: under values
 * concurrency just after the read that delivered the rows (their compare
 * values must be that read's, so the positioned or bulk update or delete
 * that follows changes nothing and answers 91); under lock concurrency
 * just before the first lock (the rows delivered must be those the locks
 * protect: the other writer's 900, never the 1000 read before, so the
 * update writes 905). */
TEST_P(SetPos, AnotherWritersCommitBetweenReadAndWriteIsNeverLost) {
  enum { POS_UPDATE, POS_DELETE, BULK_UPDATE, BULK_DELETE };
  const char *op_names[] = {"positioned update", "positioned delete", "bulk update", "bulk delete"};
  struct Shape {
    const char *name;
    int type, keyset;
  };
  const Shape keyed[] = {{"keyset", 1, 0}, {"mixed", 1, 2}, {"dynamic", 2, 0}};
  const Shape static_cursor[] = {{"static", 3, 0}};
  /* The hook of each group: under values concurrency after the read that
   * delivers the rows (the rows by key; a static cursor's SELECT at
   * execute, the second of its select list after the one that describes
   * it at prepare); under lock concurrency before the first lock. */
  struct Group {
    int concurrency;
    const char *hook;
    std::vector<Shape> shapes;
    std::vector<int> ops;
  };
  const std::vector<int> all_ops = {POS_UPDATE, POS_DELETE, BULK_UPDATE, BULK_DELETE};
  const Group groups[] = {
      {4, "when=qmr_seen^= ?~at=next", {std::begin(keyed), std::end(keyed)}, all_ops},
      {4, "when=qmr_seen~nth=2~at=next", {std::begin(static_cursor), std::end(static_cursor)}, all_ops},
      {2, "when=UPDATE~at=before", {{"keyset", 1, 0}, {"mixed", 1, 2}, {"dynamic", 2, 0}, {"static", 3, 0}},
       {POS_UPDATE, BULK_UPDATE}},
  };
  table = "pos_race";
  const std::string all = "SELECT id, bal FROM pos_race ORDER BY id";
  s.exec("DROP TABLE pos_race");
  ASSERT_EQ(s.exec("CREATE TABLE pos_race (id INT PRIMARY KEY, bal INT)"), 0) << s.messages(s.conn);
  for (const Group &g : groups) {
    const bool by_values = g.concurrency == 4;
    Session b;
    ASSERT_TRUE(open_hooked(b, db, std::string(g.hook) + "~run=UPDATE pos_race SET bal = bal - 100 WHERE id = 1"))
        << b.messages(b.env);
    char caps[32];
    uint32_t len = 0;
    ASSERT_EQ(b.t->DRV_GetInfo(b.conn, 0x21010010, caps, sizeof caps, &len), 0);
    for (const Shape &shape : g.shapes) {
      for (int op : g.ops) {
        SCOPED_TRACE(std::string(shape.name) + ", concurrency " + std::to_string(g.concurrency) + ", " +
                     op_names[op]);
        ASSERT_EQ(s.exec("DELETE FROM pos_race"), 0) << s.messages(s.conn);
        ASSERT_EQ(s.exec("INSERT INTO pos_race VALUES (1, 1000), (2, 1000), (3, 1000)"), 0) << s.messages(s.conn);
        uint32_t h = b.stmt();
        ASSERT_EQ(b.opt(h, 0x32030006, shape.type), 0);
        ASSERT_EQ(b.opt(h, 0x32030007, g.concurrency), 0);
        if (shape.keyset) {
          ASSERT_EQ(b.opt(h, 0x32030008, shape.keyset), 0) << b.messages(h);
        }
        ASSERT_EQ(b.opt(h, 0x32030009, 2), 0);
        ASSERT_EQ(b.run(h, "SELECT id, bal AS qmr_seen FROM pos_race ORDER BY id"), 0) << b.messages(h);
        ASSERT_EQ(b.state(h)->cursor_type, shape.type);
        ASSERT_EQ(b.state(h)->concurrency, g.concurrency);
        Fetched f = fetch_rows(b, h, FIRST, 1);
        ASSERT_EQ(f.status, 0) << b.messages(h);
        /* values: read before the other commit; lock: what the lock protects */
        EXPECT_EQ(f.rows, (std::vector<std::string>{by_values ? "0:1|1000" : "0:1|900", "0:2|1000"}));
        /* the client writes what it was delivered plus 5 */
        ASSERT_FALSE(f.rows.empty());
        const std::string bal = std::to_string(std::stoi(f.rows[0].substr(f.rows[0].find('|') + 1)) + 5);
        SetPosResult r;
        if (op == POS_UPDATE) {
          r = set_pos(b, h, 1, OP_UPDATE, values("i", {{bal}}), columns({2}), 1);
        } else if (op == POS_DELETE) {
          r = set_pos(b, h, 1, OP_DELETE, nullptr, nullptr, 0);
        } else if (op == BULK_UPDATE) {
          r = bulk_op(b, h, 5, 1, values("i", {{bal}}), columns({2}));
        } else {
          r = bulk_op(b, h, 6, 1, nullptr, nullptr);
        }
        EXPECT_EQ(r.status, by_values ? 91 : 0) << b.messages(h);
        EXPECT_EQ(r.statuses, (std::vector<uint16_t>{static_cast<uint16_t>(by_values ? 5 : 2)}));
        EXPECT_EQ(b.t->DRV_FreeStmt(h), 0);
        b.stmts.pop_back();
        EXPECT_EQ(b.t->DRV_Commit(b.conn), 0) << b.messages(b.conn);
        EXPECT_EQ(read_forward(s, all.c_str()),
                  (std::vector<std::string>{by_values ? "1|900" : "1|905", "2|1000", "3|1000"}));
      }
    }
  }
}

/* An updatable static cursor's keys are those of the rows it delivers,
 * from the same read: another transaction's row that sorts first,
 * inserted, or a row it deletes, and commits just before that read (or,
 * under lock concurrency, between the read and the rows' locks) moves no
 * row onto another row's key. A positioned update or delete of the
 * displayed row holding id 3 changes that row and no other; under lock
 * concurrency a row deleted before its lock is delivered as deleted
 * (status 1), and a row inserted after the read is not delivered. */
TEST_P(SetPos, StaticCursorWritesTheRowItDisplays) {
  table = "pos_shift";
  s.exec("DROP TABLE pos_shift");
  ASSERT_EQ(s.exec("CREATE TABLE pos_shift (id INT PRIMARY KEY, name VARCHAR(10), bal INT)"), 0)
      << s.messages(s.conn);
  const std::vector<std::string> before = {"2|b|200", "3|c|300", "4|d|400"};
  const struct Change {
    const char *name, *run;
    std::vector<std::string> after;
  } changes[] = {
      {"insert sorting first", "INSERT INTO pos_shift VALUES (1, 'a', 100)",
       {"1|a|100", "2|b|200", "3|c|300", "4|d|400"}},
      {"delete", "DELETE FROM pos_shift WHERE id = 2", {"3|c|300", "4|d|400"}},
  };
  /* the static cursor's SELECT at execute is the second execution of its
   * select list (the first describes it at prepare) */
  const struct Window {
    const char *name;
    int concurrency;
    const char *hook;
    bool after_read;
  } windows[] = {
      {"values, before the read", 4, "when=qmr_seen~nth=2~at=before", false},
      {"lock, before the read", 2, "when=qmr_seen~nth=2~at=before", false},
      {"lock, between the read and the locks", 2, "when=UPDATE~at=before", true},
  };
  for (const Window &w : windows) {
    for (const Change &c : changes) {
      Session b;
      ASSERT_TRUE(open_hooked(b, db, std::string(w.hook) + "~run=" + c.run)) << b.messages(b.env);
      /* delivered: what the read saw, as "status:row" */
      std::vector<std::string> shown;
      if (!w.after_read) {
        for (const std::string &r : c.after) shown.push_back("0:" + r);
      } else {
        /* a row deleted before its lock */
        for (const std::string &r : before)
          shown.push_back(c.after.size() < before.size() && r == "2|b|200" ? "1:-|-|-" : "0:" + r);
      }
      for (int op : {OP_UPDATE, OP_DELETE}) {
        SCOPED_TRACE(std::string(w.name) + ", " + c.name + (op == OP_UPDATE ? ", update" : ", delete"));
        ASSERT_EQ(s.exec("DELETE FROM pos_shift"), 0) << s.messages(s.conn);
        ASSERT_EQ(s.exec("INSERT INTO pos_shift VALUES (2, 'b', 200), (3, 'c', 300), (4, 'd', 400)"), 0)
            << s.messages(s.conn);
        const uint32_t h = open_cursor(b, 3, w.concurrency, 4, "SELECT id, name, bal AS qmr_seen FROM pos_shift ORDER BY name");
        Fetched f = fetch_rows(b, h, FIRST, 1);
        ASSERT_EQ(f.status, 0) << b.messages(h);
        EXPECT_EQ(f.rows, shown);
        const auto at = std::find(f.rows.begin(), f.rows.end(), "0:3|c|300");
        ASSERT_NE(at, f.rows.end());
        const int32_t row = static_cast<int32_t>(at - f.rows.begin()) + 1;
        const SetPosResult r = op == OP_UPDATE ? set_pos(b, h, row, OP_UPDATE, values("i", {{"333"}}), columns({3}), 1)
                                               : set_pos(b, h, row, OP_DELETE, nullptr, nullptr, 0);
        EXPECT_EQ(r.status, 0) << b.messages(h);
        EXPECT_EQ(r.statuses, (std::vector<uint16_t>{static_cast<uint16_t>(op == OP_UPDATE ? 2 : 1)}));
        EXPECT_EQ(b.t->DRV_FreeStmt(h), 0);
        b.stmts.pop_back();
        EXPECT_EQ(b.t->DRV_Commit(b.conn), 0) << b.messages(b.conn);
        /* the other transaction's change, and the one row written */
        std::vector<std::string> want;
        for (const std::string &x : c.after)
          if (x != "3|c|300") want.push_back(x);
          else if (op == OP_UPDATE) want.push_back("3|c|333");
        EXPECT_EQ(read_forward(s, "SELECT id, name, bal FROM pos_shift ORDER BY id"), want);
      }
    }
  }
}

/* An updatable static cursor reads its rows at the execute, as a
 * read-only one does: right after the execute the row count is the
 * result's size, 6, under read-only, values and lock concurrency. The
 * locks of lock concurrency still come with the first fetch, which locks
 * every row and reads it again: a change another transaction commits
 * between the execute and that fetch is what the lock cursor delivers,
 * while the other cursors deliver the rows as the execute read them. */
TEST_P(SetPos, StaticCursorKnowsItsSizeAfterExecute) {
  make_table("pos_size", 6);
  Session other;
  ASSERT_TRUE(other.open(db)) << other.messages(other.env);
  for (int concurrency : {1, 4, 2}) {
    SCOPED_TRACE("concurrency " + std::to_string(concurrency));
    ASSERT_EQ(s.exec("UPDATE pos_size SET price = 20 WHERE id = 2"), 0) << s.messages(s.conn);
    const uint32_t h = cursor(3, concurrency, 4, "SELECT id, price FROM pos_size ORDER BY id");
    ASSERT_EQ(s.state(h)->cursor_type, 3);
    ASSERT_EQ(s.state(h)->concurrency, concurrency);
    int32_t count = -5;
    uint32_t len = 0;
    EXPECT_EQ(s.t->DRV_GetInfo(h, 0x32010000, &count, 4, &len), 0) << s.messages(h);
    EXPECT_EQ(count, 6);
    ASSERT_EQ(other.exec("UPDATE pos_size SET price = 21 WHERE id = 2"), 0) << other.messages(other.conn);
    const std::string second = concurrency == 2 ? "0:2|21" : "0:2|20";
    EXPECT_EQ(fetch(h, ABSOLUTE, 1), (std::vector<std::string>{"0:1|10", second, "0:3|30", "0:4|40"}));
    EXPECT_EQ(fetch(h, ABSOLUTE, 5), (std::vector<std::string>{"0:5|50", "0:6|60"}));
    count = -5;
    EXPECT_EQ(s.t->DRV_GetInfo(h, 0x32010000, &count, 4, &len), 0) << s.messages(h);
    EXPECT_EQ(count, 6);
    /* Executed again, with its cursor still open and after a close: each
     * execute reads the result anew, a row committed since included. */
    ASSERT_EQ(other.exec("INSERT INTO pos_size VALUES (7, 70, NULL)"), 0) << other.messages(other.conn);
    for (bool close : {false, true}) {
      SCOPED_TRACE(close ? "after a close" : "cursor still open");
      if (close) {
        ASSERT_EQ(s.t->DRV_CloseCursor(h), 0) << s.messages(h);
      }
      ASSERT_EQ(s.t->DRV_Execute(h), 0) << s.messages(h);
      count = -5;
      EXPECT_EQ(s.t->DRV_GetInfo(h, 0x32010000, &count, 4, &len), 0) << s.messages(h);
      EXPECT_EQ(count, 7);
      EXPECT_EQ(fetch(h, ABSOLUTE, 5), (std::vector<std::string>{"0:5|50", "0:6|60", "0:7|70"}));
    }
    EXPECT_EQ(s.t->DRV_FreeStmt(h), 0);
    s.stmts.pop_back();
    ASSERT_EQ(s.exec("DELETE FROM pos_size WHERE id = 7"), 0) << s.messages(s.conn);
  }
}

/* With autocommit on, an update under values concurrency and its read of
 * what it wrote (the rows' new compare values) are one transaction. The
 * hook driver commits another writer's change of the same row just after
 * the cursor's UPDATE: that writer now waits for the cursor's commit and
 * lands after it, so the read takes the cursor's own write, and the
 * cursor's next update of the row answers 91 and writes nothing; the
 * other writer's +1000 survives. Positioned updates on keyset-driven,
 * dynamic and static cursors, and a bulk update on a keyset-driven one. */
TEST_P(SetPos, AutocommitUpdateAndItsReadBackTakeNoOtherCommit) {
  table = "pos_auto";
  s.exec("DROP TABLE pos_auto");
  ASSERT_EQ(s.exec("CREATE TABLE pos_auto (id INT PRIMARY KEY, bal INT)"), 0) << s.messages(s.conn);
  /* the other writer may wait for the cursor's lock as long as it takes */
  Db waiting = db;
  waiting.url += GetParam() == "H2" ? ";LOCK_TIMEOUT=10000" : "";
  const struct {
    const char *name;
    int type;
    bool bulk;
  } cases[] = {{"keyset", 1, false}, {"dynamic", 2, false}, {"static", 3, false}, {"keyset, bulk", 1, true}};
  int reads = 0;
  ASSERT_EQ(s.exec("INSERT INTO pos_auto VALUES (1, 1000), (2, 1000)"), 0) << s.messages(s.conn);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(s.exec("UPDATE pos_auto SET bal = 1000"), 0) << s.messages(s.conn);
    /* A session of its own per case: with autocommit on, the hook is set
     * again only by the cursor's own commits. */
    Session b;
    ASSERT_TRUE(open_hooked(b, waiting,
                            "when=UPDATE~at=next~wait=200~run=UPDATE pos_auto SET bal = bal + 1000 WHERE id = 1", false))
        << b.messages(b.env);
    char caps[32];
    uint32_t len = 0;
    ASSERT_EQ(b.t->DRV_GetInfo(b.conn, 0x21010010, caps, sizeof caps, &len), 0);
    const uint32_t h = open_cursor(b, c.type, 4, 2, "SELECT id, bal FROM pos_auto ORDER BY id");
    Fetched f = fetch_rows(b, h, FIRST, 1);
    ASSERT_EQ(f.status, 0) << b.messages(h);
    ASSERT_EQ(f.rows, (std::vector<std::string>{"0:1|1000", "0:2|1000"}));
    auto update = [&](const char *bal) {
      return c.bulk ? bulk_op(b, h, 5, 1, values("i", {{bal}}), columns({2}))
                    : set_pos(b, h, 1, OP_UPDATE, values("i", {{bal}}), columns({2}), 1);
    };
    SetPosResult r = update("1005");
    EXPECT_EQ(r.status, 0) << b.messages(h);
    EXPECT_EQ(r.statuses, (std::vector<uint16_t>{2}));
    /* The other writer's commit, after the cursor's. Each read has a text
     * of its own: H2 can answer a SELECT text it ran before from the
     * result it kept, missing a commit of a transaction that had waited
     * for a lock. */
    auto table_now = [&] {
      return read_forward(s, ("SELECT id, bal FROM pos_auto WHERE " + std::to_string(++reads) + " > 0 ORDER BY id").c_str());
    };
    std::vector<std::string> now;
    for (int i = 0; i < 200; i++) {
      now = table_now();
      if (!now.empty() && now[0] == "1|2005") break;
      usleep(50 * 1000);
    }
    ASSERT_EQ(now, (std::vector<std::string>{"1|2005", "2|1000"}));
    r = update("1010");
    EXPECT_EQ(r.status, 91) << b.messages(h);
    EXPECT_EQ(r.statuses, (std::vector<uint16_t>{5}));
    EXPECT_EQ(table_now(), (std::vector<std::string>{"1|2005", "2|1000"}));
    EXPECT_EQ(b.t->DRV_FreeStmt(h), 0);
    b.stmts.pop_back();
  }
}

/* With autocommit on, an update under values concurrency whose commit
 * fails (a unique constraint checked at commit) is rolled back: the
 * failure is answered with the driver's message, the row is an error in
 * its row, the table keeps its values, and autocommit is on again for
 * the client's next statement. Databases that check constraints at
 * commit: Derby and PostgreSQL. */
TEST_P(SetPos, AutocommitUpdateWhoseCommitFailsIsRolledBack) {
  if (GetParam() != "Derby" && GetParam() != "PostgreSQL") GTEST_SKIP() << "no constraint checked at commit";
  table = "pos_late";
  s.exec("DROP TABLE pos_late");
  ASSERT_EQ(s.exec("CREATE TABLE pos_late (id INT PRIMARY KEY, code INT, "
                   "CONSTRAINT pos_late_code UNIQUE (code) DEFERRABLE INITIALLY DEFERRED)"),
            0)
      << s.messages(s.conn);
  ASSERT_EQ(s.exec("INSERT INTO pos_late VALUES (1, 10), (2, 20)"), 0) << s.messages(s.conn);
  Session b;
  ASSERT_TRUE(b.open(db)) << b.messages(b.env);
  const uint32_t h = open_cursor(b, 1, 4, 2, "SELECT id, code FROM pos_late ORDER BY id");
  ASSERT_EQ(fetch_rows(b, h, FIRST, 1).rows, (std::vector<std::string>{"0:1|10", "0:2|20"}));
  const SetPosResult r = set_pos(b, h, 1, OP_UPDATE, values("i", {{"20"}}), columns({2}), 1);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.status, 91);
  EXPECT_NE(b.messages(h), "");
  EXPECT_EQ(r.statuses, (std::vector<uint16_t>{5}));
  EXPECT_EQ(read_forward(s, "SELECT id, code FROM pos_late ORDER BY id"), (std::vector<std::string>{"1|10", "2|20"}));
  /* autocommit is on again: the client's own statement is committed */
  ASSERT_EQ(b.exec("UPDATE pos_late SET code = 11 WHERE id = 1"), 0) << b.messages(b.conn);
  EXPECT_EQ(read_forward(s, "SELECT id, code FROM pos_late WHERE id > 0 ORDER BY id"),
            (std::vector<std::string>{"1|11", "2|20"}));
}

/* A full keyset cursor over a join of two tables, and over a table joined
 * with itself, each also under other aliases on the same connection (the
 * keys chosen for one statement are named through its aliases), under
 * read-only, lock and values concurrency: its rowsets,
 * read by absolute rows, are the rows of a forward read of the same query,
 * and a fetch past the end or after a close answers with its message.
 * Its rows are not a table's rows: a positioned update or delete is
 * refused (87) with its message and writes nothing. */
TEST_P(SetPos, FullKeysetOverAJoinDeliversTheRowsOfItsQuery) {
  table = "pos_ja";
  s.exec("DROP TABLE pos_jb");
  s.exec("DROP TABLE pos_ja");
  ASSERT_EQ(s.exec("CREATE TABLE pos_ja (id INT PRIMARY KEY, name VARCHAR(10))"), 0) << s.messages(s.conn);
  ASSERT_EQ(s.exec("CREATE TABLE pos_jb (bid INT PRIMARY KEY, aid INT, v INT)"), 0) << s.messages(s.conn);
  ASSERT_EQ(s.exec("INSERT INTO pos_ja VALUES (1, 'b'), (2, 'a'), (3, 'b'), (4, 'a'), (5, 'c')"), 0)
      << s.messages(s.conn);
  ASSERT_EQ(s.exec("INSERT INTO pos_jb VALUES (1, 2, 10), (2, 1, 20), (3, 2, 30), (4, 4, 40), (5, 3, 50), "
                   "(6, 5, 60), (7, 4, 70), (8, 9, 80)"),
            0)
      << s.messages(s.conn);
  const char *queries[] = {
      "SELECT x.id, x.name, y.bid FROM pos_ja x, pos_jb y WHERE x.id = y.aid ORDER BY x.name, y.bid",
      "SELECT a.id, b.id FROM pos_ja a, pos_ja b WHERE a.id = b.id + 1 ORDER BY a.id",
      /* the same tables under other aliases, on the same connection */
      "SELECT q.id, q.name, p.bid FROM pos_ja q, pos_jb p WHERE q.id = p.aid ORDER BY q.name, p.bid",
      "SELECT b.id, a.id FROM pos_ja b, pos_ja a WHERE b.id = a.id + 1 ORDER BY b.id",
  };
  const int rowset = 3;
  for (const char *sql : queries) {
    const std::vector<std::string> rows = read_forward(s, sql);
    ASSERT_GE(rows.size(), 4u) << sql;
    const int32_t n = static_cast<int32_t>(rows.size());
    for (int concurrency : {1, 2, 4}) {
      SCOPED_TRACE(std::string(sql) + ", concurrency " + std::to_string(concurrency));
      const uint32_t h = cursor(1, concurrency, rowset, sql);
      ASSERT_EQ(s.state(h)->cursor_type, 1);
      ASSERT_EQ(s.state(h)->keyset_size, 0);
      std::vector<std::string> got, want;
      for (const std::string &r : rows) want.push_back("0:" + r);
      for (int32_t row = 1; row <= n; row += rowset) {
        const std::vector<std::string> f = fetch(h, ABSOLUTE, row);
        if (f.empty()) break;
        got.insert(got.end(), f.begin(), f.end());
      }
      EXPECT_EQ(got, want);
      /* the result size is known from the keys */
      StatusRowSet *out = nullptr;
      uint32_t fetched = 0;
      int32_t size = -5;
      EXPECT_EQ(s.t->DRV_ExtendedFetch(h, &out, 1, &fetched, &size, FIRST), 0) << s.messages(h);
      EXPECT_EQ(size, n);
      srs_destroy(&out);
      EXPECT_EQ(s.t->DRV_ExtendedFetch(h, &out, n + 1, &fetched, &size, ABSOLUTE), 86);
      EXPECT_NE(s.messages(h), "");
      srs_destroy(&out);
      ASSERT_EQ(fetch(h, ABSOLUTE, 1).size(), 3u);
      if (concurrency != 1) {
        SetPosResult r = set_pos(s, h, 1, OP_UPDATE, values("i", {{"77"}}), columns({1}), 1);
        EXPECT_EQ(r.status, 87);
        EXPECT_NE(s.messages(h), "");
        r = set_pos(s, h, 2, OP_DELETE, nullptr, nullptr, 0);
        EXPECT_EQ(r.status, 87);
        EXPECT_NE(s.messages(h), "");
        EXPECT_EQ(bulk_op(s, h, 5, 1, values("i", {{"77"}}), columns({1})).status, 87);
        EXPECT_NE(s.messages(h), "");
        EXPECT_EQ(read_forward(s, sql), rows);
      }
      /* a closed cursor has no rows to fetch, and says so */
      EXPECT_EQ(s.t->DRV_CloseCursor(h), 0) << s.messages(h);
      EXPECT_EQ(s.t->DRV_ExtendedFetch(h, &out, 1, &fetched, &size, ABSOLUTE), 64);
      EXPECT_NE(s.messages(h), "");
      srs_destroy(&out);
      EXPECT_EQ(s.t->DRV_FreeStmt(h), 0);
      s.stmts.pop_back();
    }
  }
  s.exec("DROP TABLE pos_jb");
}

/* A SELECT with parameter markers in its select list and its WHERE
 * clause, on every updatable cursor type under lock and values
 * concurrency (also comparing the select-list columns): the rowset holds
 * the query's rows with the client's values; a positioned update of a row,
 * twice (the second compares what the first wrote, read back with the
 * client's values at their markers), and a delete of another change those
 * rows alone; a keyset-driven, mixed or dynamic cursor then reads the
 * updated row with the client's values again. */
TEST_P(SetPos, SelectListMarkersOnUpdatableCursors) {
  ask_capabilities();
  make_table("pos_mark", 8);
  const char *sql = "SELECT id, price + ? AS q, note, price FROM pos_mark WHERE id >= ? ORDER BY id";
  const ParamDesc descs[] = {{4, RST_LONG, 10, 0, 1}, {4, RST_LONG, 10, 0, 1}};
  const struct {
    const char *name;
    int type, keyset, concurrency, compared;
  } cases[] = {
      {"keyset lock", 1, 0, 2, 1},   {"keyset values", 1, 0, 4, 1}, {"keyset values select columns", 1, 0, 4, 2},
      {"mixed lock", 1, 3, 2, 1},    {"mixed values", 1, 3, 4, 1},  {"dynamic lock", 2, 0, 2, 1},
      {"dynamic values", 2, 0, 4, 1}, {"static lock", 3, 0, 2, 1},   {"static values", 3, 0, 4, 1},
      {"static values select columns", 3, 0, 4, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(s.exec("DELETE FROM pos_mark"), 0) << s.messages(s.conn);
    ASSERT_EQ(s.exec("INSERT INTO pos_mark VALUES (1, 10, 'n1'), (2, 20, NULL), (3, 30, 'n3'), (4, 40, NULL), "
                     "(5, 50, 'n5'), (6, 60, NULL), (7, 70, 'n7'), (8, 80, NULL)"),
              0)
        << s.messages(s.conn);
    const uint32_t h = s.stmt();
    ASSERT_EQ(s.opt(h, 0x32030006, c.type), 0);
    ASSERT_EQ(s.opt(h, 0x32030007, c.concurrency), 0);
    if (c.keyset) {
      ASSERT_EQ(s.opt(h, 0x32030008, c.keyset), 0) << s.messages(h);
    }
    ASSERT_EQ(s.opt(h, 0x32030009, 3), 0);
    ASSERT_EQ(s.opt(h, 0x3203041A, c.compared), 0) << s.messages(h);
    ASSERT_EQ(s.t->DRV_Prepare(h, sql), 0) << s.messages(h);
    ASSERT_EQ(s.t->DRV_SetParamDescs(h, 2, descs), 0) << s.messages(h);
    ASSERT_EQ(s.t->DRV_SetParams(h, values("ii", {{"1000", "3"}})), 0) << s.messages(h);
    ASSERT_EQ(s.t->DRV_Execute(h), 0) << s.messages(h);
    ASSERT_EQ(s.state(h)->cursor_type, c.type);
    ASSERT_EQ(s.state(h)->concurrency, c.concurrency);
    EXPECT_EQ(fetch(h, FIRST, 1), (std::vector<std::string>{"0:3|1030|n3|30", "0:4|1040|-|40", "0:5|1050|n5|50"}));
    for (const char *price : {"401", "402"}) {
      SetPosResult r = set_pos(s, h, 2, OP_UPDATE, values("i", {{price}}), columns({4}), 1);
      EXPECT_EQ(r.status, 0) << price << s.messages(h);
      EXPECT_EQ(r.statuses, (std::vector<uint16_t>{2}));
    }
    SetPosResult r = set_pos(s, h, 3, OP_DELETE, nullptr, nullptr, 0);
    EXPECT_EQ(r.status, 0) << s.messages(h);
    EXPECT_EQ(r.statuses, (std::vector<uint16_t>{1}));
    EXPECT_EQ(table_rows(), (std::vector<std::string>{"1|10|n1", "2|20|-", "3|30|n3", "4|402|-", "6|60|-", "7|70|n7",
                                                      "8|80|-"}));
    if (c.type != 3) {
      const std::vector<std::string> again = fetch(h, FIRST, 1);
      ASSERT_GE(again.size(), 2u);
      EXPECT_EQ(again[1].substr(again[1].find(':') + 1), "4|1402|-|402");
    }
    EXPECT_EQ(s.t->DRV_FreeStmt(h), 0);
    s.stmts.pop_back();
  }
}

/* A statement runs with the client's own values, whatever the layer bound
 * on it for its SELECTs (rows by key, rows read again under their locks,
 * the read-back of its own writes, a bulk update, an updatable static
 * cursor's key-ordered read). On every cursor type and concurrency: a
 * SELECT with three markers bound (2, 8, 30) after the prepare, or before
 * the cursor's options were set, reads its rows (an updatable cursor also
 * writes a row by position and by bookmark; the client binds the same
 * values and descriptors again on the open cursor), is closed, and the
 * statement is prepared again with an INSERT of four markers and executed
 * without new values: it answers as the same INSERT on a forward-only
 * statement (the fourth marker has no value), and writes nothing. The
 * SELECT prepared again then delivers the rows of the client's values,
 * and one with a fourth marker is refused. The parameters described while
 * the cursor is open (its rows read) are the SELECT's three, as on the
 * forward-only statement, not those of a SELECT of the layer. A
 * forward-only and a scrollable result open on the connection read on
 * after each case. */
TEST_P(SetPos, StatementRunsWithTheClientsOwnValuesAfterTheLayersReads) {
  if (GetParam() != "H2" && GetParam() != "PostgreSQL") GTEST_SKIP() << "walked on H2 and PostgreSQL";
  ask_capabilities();
  make_table("pos_own_vals", 16);
  s.exec("DROP TABLE pos_own_ins");
  ASSERT_EQ(s.exec("CREATE TABLE pos_own_ins (a INT, b INT, c INT, d INT)"), 0) << s.messages(s.conn);
  const char *select = "SELECT id, price FROM pos_own_vals WHERE id >= ? AND id <= ? AND price <> ? ORDER BY id";
  const char *insert = "INSERT INTO pos_own_ins VALUES (?, ?, ?, ?)";
  const char *unbound = "SELECT id, price FROM pos_own_vals WHERE id >= ? AND id <= ? AND price <> ? AND id <> ? "
                        "ORDER BY id";
  const std::vector<std::string> want =
      read_forward(s, "SELECT id, price FROM pos_own_vals WHERE id >= 2 AND id <= 8 AND price <> 30 ORDER BY id");
  ASSERT_EQ(want, (std::vector<std::string>{"2|20", "4|40", "5|50", "6|60", "7|70", "8|80"}));
  const ParamDesc descs[] = {{4, RST_LONG, 10, 0, 1}, {4, RST_LONG, 10, 0, 1}, {4, RST_LONG, 10, 0, 1}};
  auto bind = [&](uint32_t h, bool described) {
    if (described) {
      ASSERT_EQ(s.t->DRV_SetParamDescs(h, 3, descs), 0) << s.messages(h);
    }
    ASSERT_EQ(s.t->DRV_SetParams(h, values("iii", {{"2", "8", "30"}})), 0) << s.messages(h);
  };
  /* The INSERT on a forward-only statement that ran the SELECT: the
   * reference answer and message. */
  int insert_status = 0;
  std::string insert_said;
  /* The parameters the statement describes: type, size, scale and wire
   * type of each. */
  auto params_of = [&](uint32_t h) {
    uint16_t n = 0;
    ColumnDescriptor *d = nullptr;
    EXPECT_EQ(s.t->DRV_DescribeParams(h, &n, &d), 0) << s.messages(h);
    std::vector<std::string> params;
    for (uint16_t i = 0; i < n; i++)
      params.push_back(std::to_string(d[i].sql_type) + "/" + std::to_string(d[i].col_size) + "/" +
                       std::to_string(d[i].scale) + "/" + std::to_string(d[i].wire_type));
    coldescs_free(d, n);
    return params;
  };
  std::vector<std::string> select_params;
  {
    const uint32_t h = s.stmt();
    ASSERT_EQ(s.t->DRV_Prepare(h, select), 0) << s.messages(h);
    ASSERT_NO_FATAL_FAILURE(bind(h, true));
    ASSERT_EQ(s.t->DRV_Execute(h), 0) << s.messages(h);
    select_params = params_of(h);
    ASSERT_EQ(select_params.size(), 3u);
    ASSERT_EQ(s.t->DRV_CloseCursor(h), 0);
    ASSERT_EQ(s.t->DRV_Prepare(h, insert), 0) << s.messages(h);
    insert_status = s.t->DRV_Execute(h);
    insert_said = s.messages(h);
    ASSERT_NE(insert_status, 0);
    ASSERT_NE(insert_said, "");
  }
  /* Results open beside the cases, one row read after each. */
  const uint32_t fwd = s.stmt();
  ASSERT_EQ(s.run(fwd, "SELECT id FROM pos_own_vals ORDER BY id"), 0) << s.messages(fwd);
  const uint32_t scr = cursor(1, 1, 1, "SELECT id FROM pos_own_vals ORDER BY id");
  int next_open = 1;
  auto read_open = [&] {
    RowSet rs{};
    EXPECT_EQ(s.t->DRV_Fetch(fwd, 1, &rs), 0) << s.messages(fwd);
    EXPECT_EQ(rs.rows_filled == 1 ? row_text(rs, 0) : "", std::to_string(next_open)) << "the forward-only result";
    rs_free(&rs);
    EXPECT_EQ(fetch(scr, next_open == 1 ? FIRST : NEXT, next_open),
              (std::vector<std::string>{"0:" + std::to_string(next_open)}))
        << "the scrollable result";
    next_open++;
  };
  read_open();
  const struct {
    const char *name;
    int type, keyset, concurrency;
  } cases[] = {
      {"forward-only", 0, 0, 1}, {"static", 3, 0, 1},      {"static lock", 3, 0, 2},   {"static values", 3, 0, 4},
      {"keyset", 1, 0, 1},       {"keyset lock", 1, 0, 2}, {"keyset values", 1, 0, 4}, {"mixed", 1, 3, 1},
      {"mixed lock", 1, 3, 2},   {"mixed values", 1, 3, 4}, {"dynamic", 2, 0, 1},      {"dynamic lock", 2, 0, 2},
      {"dynamic values", 2, 0, 4},
  };
  int i = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    /* Rowsets of one row and of two; on H2 the markers described or not
     * (PostgreSQL compares no number with an undescribed value, a text). */
    const int32_t rowset = i % 2 + 1;
    const bool described = GetParam() != "H2" || i / 2 % 2 == 0;
    /* The values bound after the prepare, or before the cursor's options
     * are set, while the statement is forward-only. */
    const bool bound_first = i % 3 == 2;
    i++;
    ASSERT_EQ(s.exec("DELETE FROM pos_own_ins"), 0) << s.messages(s.conn);
    const uint32_t h = s.stmt();
    if (bound_first) {
      ASSERT_NO_FATAL_FAILURE(bind(h, described));
    }
    ASSERT_EQ(s.opt(h, 0x32030006, c.type), 0);
    if (c.type) {
      ASSERT_EQ(s.opt(h, 0x32030007, c.concurrency), 0);
      ASSERT_EQ(s.opt(h, 0x32030009, rowset), 0);
    }
    if (c.keyset) {
      ASSERT_EQ(s.opt(h, 0x32030008, c.keyset), 0) << s.messages(h);
    }
    /* Every row of the cursor's result, read forward; an updatable
     * cursor first writes its first row's own price, by position and by
     * bookmark. */
    auto read_all = [&]() {
      std::vector<std::string> rows;
      if (c.type == 0) {
        for (;;) {
          RowSet rs{};
          const int st = s.t->DRV_Fetch(h, 4, &rs);
          for (int32_t r = 0; r < rs.rows_filled; r++) rows.push_back(row_text(rs, r));
          const int32_t n = rs.rows_filled;
          rs_free(&rs);
          if (st || n < 4) break;
        }
        return rows;
      }
      for (int orientation = FIRST; rows.size() < 20; orientation = NEXT) {
        const Fetched f = fetch_rows(s, h, orientation, static_cast<int32_t>(rows.size()) + 1);
        if (f.status != 0 || f.rows.empty()) break;
        for (const std::string &r : f.rows) rows.push_back(r.substr(r.find(':') + 1));
        if (orientation == FIRST && c.concurrency != 1) {
          const SetPosResult r = set_pos(s, h, 1, OP_UPDATE, values("i", {{"20"}}), columns({2}), 1);
          EXPECT_EQ(r.status, 0) << s.messages(h);
          EXPECT_EQ(bulk_price(h, 1, "20").status, 0) << s.messages(h);
        }
        /* The same values and descriptors bound again on the open cursor
         * take nothing from the layer's own. */
        if (orientation == FIRST && described) bind(h, true);
      }
      return rows;
    };
    ASSERT_EQ(s.t->DRV_Prepare(h, select), 0) << s.messages(h);
    if (!bound_first) {
      ASSERT_NO_FATAL_FAILURE(bind(h, described));
    }
    ASSERT_EQ(s.t->DRV_Execute(h), 0) << s.messages(h);
    EXPECT_EQ(read_all(), want);
    EXPECT_EQ(params_of(h), select_params) << "the parameters described on the open cursor";
    ASSERT_EQ(s.t->DRV_CloseCursor(h), 0) << s.messages(h);
    ASSERT_EQ(s.t->DRV_Prepare(h, insert), 0) << s.messages(h);
    EXPECT_EQ(s.t->DRV_Execute(h), insert_status);
    EXPECT_EQ(s.messages(h), insert_said);
    EXPECT_EQ(read_forward(s, "SELECT a, b, c, d FROM pos_own_ins"), std::vector<std::string>{}) << "written";
    ASSERT_EQ(s.t->DRV_Prepare(h, select), 0) << s.messages(h);
    EXPECT_EQ(s.t->DRV_Execute(h), 0) << s.messages(h);
    EXPECT_EQ(read_all(), want) << "prepared again";
    ASSERT_EQ(s.t->DRV_CloseCursor(h), 0) << s.messages(h);
    ASSERT_EQ(s.t->DRV_Prepare(h, unbound), 0) << s.messages(h);
    EXPECT_NE(s.t->DRV_Execute(h), 0) << "a marker without a value";
    EXPECT_NE(s.messages(h), "");
    EXPECT_EQ(s.t->DRV_FreeStmt(h), 0);
    s.stmts.pop_back();
    read_open();
  }
  s.exec("DROP TABLE pos_own_ins");
}

INSTANTIATE_TEST_SUITE_P(Db, SetPos, ::testing::Values("H2", "HSQLDB", "Derby", "PostgreSQL"),
                         [](const ::testing::TestParamInfo<std::string> &i) { return i.param; });

class SetPosH2 : public SetPos {};

/* All rows of a rowset of 10 where only 7 keys remain: the seven are
 * deleted, the three others have no row (3), and the answer is 92. */
TEST_P(SetPosH2, RowsetLongerThanTheKeysLeft) {
  make_table("pos_ten", 17);
  uint32_t h = cursor(1, 4, 10, "SELECT id, note FROM pos_ten ORDER BY id");
  EXPECT_EQ(fetch(h, ABSOLUTE, 11).size(), 7u);
  SetPosResult r = set_pos(s, h, -2, OP_DELETE, nullptr, nullptr, 0);
  EXPECT_EQ(r.status, 92);
  EXPECT_EQ(r.statuses, (std::vector<uint16_t>{1, 1, 1, 1, 1, 1, 1, 3, 3, 3}));
  EXPECT_EQ(table_rows().size(), 10u);
}

/* Adding works on a read-only keyset cursor (status 4); updating and
 * deleting there answer 21; an expression column cannot be written (21);
 * a row the client skips is not added and the answer is 81. */
TEST_P(SetPosH2, AddOnReadOnlyCursorAndWhatCannotBeWritten) {
  make_table("pos_add", 2);
  uint32_t h = cursor(1, 1, 2, "SELECT id, price, note FROM pos_add ORDER BY id");
  ASSERT_EQ(s.state(h)->concurrency, 1);
  fetch(h, FIRST, 0);
  SetPosResult r = set_pos(s, h, 1, OP_ADD, values("iis", {{"7", "70", "added"}}), columns({1, 2, 3}), 3);
  EXPECT_EQ(r.status, 0) << s.messages(h);
  EXPECT_EQ(r.statuses, (std::vector<uint16_t>{4}));
  EXPECT_EQ(set_pos(s, h, 1, OP_UPDATE, values("i", {{"1"}}), columns({2}), 1).status, 21);
  EXPECT_EQ(set_pos(s, h, 1, OP_DELETE, nullptr, nullptr, 0).status, 21);
  /* two rows asked, the first skipped */
  r = set_pos(s, h, -2, OP_ADD, values("ii", {{"~", "0"}, {"8", "80"}}), columns({1, 2}), 2);
  EXPECT_EQ(r.status, 81);
  EXPECT_EQ(r.statuses, (std::vector<uint16_t>{3, 4}));
  EXPECT_EQ(table_rows(), (std::vector<std::string>{"1|10|n1", "2|20|-", "7|70|added", "8|80|-"}));
  uint32_t e = cursor(1, 4, 2, "SELECT id, price * 2, note FROM pos_add ORDER BY id");
  fetch(e, FIRST, 0);
  EXPECT_EQ(set_pos(s, e, 1, OP_UPDATE, values("i", {{"1"}}), columns({2}), 1).status, 21);
  /* no result column among the numbers */
  EXPECT_EQ(set_pos(s, e, 1, OP_UPDATE, values("i", {{"1"}}), columns({9}), 1).status, 21);
  EXPECT_EQ(table_rows().size(), 4u);
  /* refresh is not offered; a row beyond the rowset is out of range */
  EXPECT_EQ(set_pos(s, e, 1, 1, nullptr, nullptr, 0).status, 43);
  EXPECT_EQ(set_pos(s, e, 3, OP_DELETE, nullptr, nullptr, 0).status, 39);
}

/* Every refused positioned operation posts why, drained as the client
 * drains them: the status's text where nothing more precise is known.
 * Each case's cursor (type, concurrency, text) has fetched its first
 * rowset of two rows, unless the case says otherwise. */
TEST_P(SetPosH2, EveryRefusalPostsItsMessage) {
  make_table("pos_said", 4);
  const char *plain = "SELECT id, price, note FROM pos_said ORDER BY id";
  enum Before { FETCHED, PREPARED_ONLY, CLOSED, TYPE_SET_SINCE };
  struct Case {
    const char *what;
    int type, concurrency;
    const char *sql;
    Before before;
    int32_t row;
    uint16_t op;
    bool outputs;
    int status;
    const char *text;
  } cases[] = {
      {"row 0", 1, 4, plain, FETCHED, 0, OP_UPDATE, true, 64, "Invalid cursor state"},
      {"row 0, delete", 1, 4, plain, FETCHED, 0, OP_DELETE, true, 64, "Invalid cursor state"},
      {"a cursor downgraded to static read-only", 1, 4, "SELECT DISTINCT id, price, note FROM pos_said", FETCHED, 1,
       OP_UPDATE, true, 21, "Invalid argument value"},
      {"a read-only cursor", 1, 1, plain, FETCHED, 1, OP_DELETE, true, 21, "Invalid argument value"},
      {"no place for the statuses", 1, 4, plain, FETCHED, 1, OP_UPDATE, false, 21, "Invalid argument value"},
      {"a row beyond the rowset", 1, 4, plain, FETCHED, 3, OP_DELETE, true, 39, "Row value out of range"},
      {"refresh", 1, 4, plain, FETCHED, 1, 1, true, 43, "Driver not capable"},
      {"a forward-only cursor", 0, 1, plain, FETCHED, 1, OP_DELETE, true, 43, "Driver not capable"},
      {"a statement never executed", 1, 4, plain, PREPARED_ONLY, 1, OP_DELETE, true, 64, "Invalid cursor state"},
      {"a closed cursor", 1, 4, plain, CLOSED, 1, OP_DELETE, true, 64, "Invalid cursor state"},
      {"a cursor type set since the fetch", 1, 4, plain, TYPE_SET_SINCE, 1, OP_DELETE, true, 64,
       "Invalid cursor state"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t h = s.stmt();
    ASSERT_EQ(s.opt(h, 0x32030006, c.type), 0) << s.messages(h);
    ASSERT_EQ(s.opt(h, 0x32030007, c.concurrency), 0) << s.messages(h);
    ASSERT_EQ(s.opt(h, 0x32030009, 2), 0) << s.messages(h);
    ASSERT_EQ(s.t->DRV_Prepare(h, c.sql), 0) << s.messages(h);
    if (c.before != PREPARED_ONLY) {
      ASSERT_EQ(s.t->DRV_Execute(h), 0) << s.messages(h);
      ASSERT_EQ(fetch(h, FIRST, 1).size(), 2u);
    }
    if (c.before == CLOSED) {
      ASSERT_EQ(s.t->DRV_CloseCursor(h), 0) << s.messages(h);
    }
    if (c.before == TYPE_SET_SINCE) {
      ASSERT_EQ(s.opt(h, 0x32030006, 3), 0) << s.messages(h);
    }
    (void)s.messages(h);
    RowSet *v = c.op == OP_UPDATE ? values("i", {{"1"}}) : nullptr;
    uint16_t *cols = c.op == OP_UPDATE ? columns({2}) : nullptr;
    uint16_t *statuses = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(s.t->DRV_SetPos(h, c.row, c.op, 0, c.outputs ? &statuses : nullptr, c.outputs ? &n : nullptr, v, cols,
                              cols ? 1 : 0),
              c.status);
    free(statuses);
    EXPECT_NE(s.messages(h).find(c.text), std::string::npos);
  }
  EXPECT_EQ(table_rows(), (std::vector<std::string>{"1|10|n1", "2|20|-", "3|30|n3", "4|40|-"}));
}

/* A dynamic cursor reads the compare values of the rows it updated again,
 * so a second update of the same row without a fetch between succeeds; so
 * does a static cursor, whose cache takes the values the update wrote,
 * while a change by another session is refused. */
TEST_P(SetPosH2, DynamicAndStaticCursorsCompareWhatTheyLastRead) {
  make_table("pos_dyn", 4);
  char caps[32];
  uint32_t len = 0; /* the capabilities asked: dynamic cursors are offered */
  ASSERT_EQ(s.t->DRV_GetInfo(s.conn, 0x21010010, caps, sizeof caps, &len), 0);
  uint32_t h = cursor(2, 4, 2, "SELECT id, price FROM pos_dyn ORDER BY id");
  EXPECT_EQ(fetch(h, FIRST, 0), (std::vector<std::string>{"0:1|10", "0:2|20"}));
  for (const char *price : {"11", "12"}) {
    SetPosResult r = set_pos(s, h, 1, OP_UPDATE, values("i", {{price}}), columns({2}), 1);
    EXPECT_EQ(r.status, 0) << price << s.messages(h);
    EXPECT_EQ(r.statuses, (std::vector<uint16_t>{2}));
  }
  EXPECT_EQ(table_rows(), (std::vector<std::string>{"1|12|n1", "2|20|-", "3|30|n3", "4|40|-"}));
  uint32_t st = cursor(3, 4, 2, "SELECT id, price FROM pos_dyn ORDER BY id");
  EXPECT_EQ(fetch(st, ABSOLUTE, 3), (std::vector<std::string>{"0:3|30", "0:4|40"}));
  SetPosResult r = set_pos(s, st, 2, OP_UPDATE, values("i", {{"44"}}), columns({2}), 1);
  EXPECT_EQ(r.status, 0) << s.messages(st);
  EXPECT_EQ(r.statuses, (std::vector<uint16_t>{2}));
  /* the cache holds the row as the update left it: a second update
   * succeeds, one after another session's change does not */
  EXPECT_EQ(set_pos(s, st, 2, OP_UPDATE, values("i", {{"45"}}), columns({2}), 1).status, 0) << s.messages(st);
  EXPECT_EQ(table_rows(), (std::vector<std::string>{"1|12|n1", "2|20|-", "3|30|n3", "4|45|-"}));
  ASSERT_EQ(s.exec("UPDATE pos_dyn SET note = 'x' WHERE id = 4"), 0);
  EXPECT_EQ(set_pos(s, st, 2, OP_UPDATE, values("i", {{"46"}}), columns({2}), 1).status, 91);
  EXPECT_EQ(table_rows(), (std::vector<std::string>{"1|12|n1", "2|20|-", "3|30|n3", "4|45|x"}));
  /* with the select-list columns chosen, those are compared */
  uint32_t sel = s.stmt();
  ASSERT_EQ(s.opt(sel, 0x32030006, 3), 0);
  ASSERT_EQ(s.opt(sel, 0x32030007, 4), 0);
  EXPECT_EQ(s.opt(sel, 1050 | 0x32030000, 2), 0) << s.messages(sel);
  ASSERT_EQ(s.run(sel, "SELECT id, price FROM pos_dyn ORDER BY id"), 0) << s.messages(sel);
  EXPECT_EQ(fetch(sel, ABSOLUTE, 1), (std::vector<std::string>{"0:1|12"}));
  r = set_pos(s, sel, 1, OP_UPDATE, values("i", {{"13"}}), columns({2}), 1);
  EXPECT_EQ(r.status, 0) << s.messages(sel);
  EXPECT_EQ(table_rows()[0], "1|13|n1");
  /* a dynamic cursor comparing the select-list columns reads the updated
   * row again as well (its own columns, in its own order): a second update
   * without a fetch between succeeds,
   * and a change by another session to price stops the third */
  uint32_t dyn = s.stmt();
  ASSERT_EQ(s.opt(dyn, 0x32030006, 2), 0);
  ASSERT_EQ(s.opt(dyn, 0x32030007, 4), 0);
  ASSERT_EQ(s.opt(dyn, 0x32030009, 2), 0);
  ASSERT_EQ(s.opt(dyn, 0x3203041A, 2), 0);
  ASSERT_EQ(s.run(dyn, "SELECT price, id FROM pos_dyn ORDER BY id"), 0) << s.messages(dyn);
  EXPECT_EQ(fetch(dyn, FIRST, 0), (std::vector<std::string>{"0:13|1", "0:20|2"}));
  for (const char *price : {"14", "15"}) {
    r = set_pos(s, dyn, 2, OP_UPDATE, values("i", {{price}}), columns({1}), 1);
    EXPECT_EQ(r.status, 0) << price << s.messages(dyn);
    EXPECT_EQ(r.statuses, (std::vector<uint16_t>{2}));
  }
  ASSERT_EQ(s.exec("UPDATE pos_dyn SET price = 99 WHERE id = 2"), 0);
  EXPECT_EQ(set_pos(s, dyn, 2, OP_UPDATE, values("i", {{"16"}}), columns({1}), 1).status, 91);
  EXPECT_EQ(table_rows()[1], "2|99|-");
  /* a select list with an alias's columns and an expression is prepared */
  uint32_t expr = s.stmt();
  ASSERT_EQ(s.opt(expr, 0x32030006, 3), 0);
  ASSERT_EQ(s.opt(expr, 0x32030007, 4), 0);
  EXPECT_EQ(s.opt(expr, 1050 | 0x32030000, 2), 0);
  EXPECT_EQ(s.run(expr, "SELECT d.id, d.price * 2 FROM pos_dyn d ORDER BY d.id"), 0) << s.messages(expr);
}

/* A static cursor over 6000 rows under lock concurrency: its snapshot and
 * keys spill to files, and its first fetch locks and reads again every row
 * window by window. Another transaction's change of row 5500 and deletion
 * of row 5800, committed between the cursor's read and its locks, reach
 * the spilled snapshot: row 5500 is delivered as changed, row 5800 as
 * deleted, and a positioned update of row 5500 writes that row. */
TEST_P(SetPosH2, SpilledStaticRowsAreLockedAndReadAgain) {
  table = "pos_spill_lock";
  s.exec("DROP TABLE pos_spill_lock");
  ASSERT_EQ(s.exec("CREATE TABLE pos_spill_lock (id INT PRIMARY KEY, price INT)"), 0);
  ASSERT_EQ(s.exec("INSERT INTO pos_spill_lock SELECT X, X * 10 FROM SYSTEM_RANGE(1, 6000)"), 0) << s.messages(s.conn);
  Session b;
  ASSERT_TRUE(open_hooked(b, db, "when=UPDATE~at=before~run=UPDATE pos_spill_lock SET price = 1 WHERE id = 5500;;"
                                 "DELETE FROM pos_spill_lock WHERE id = 5800"))
      << b.messages(b.env);
  const uint32_t h = open_cursor(b, 3, 2, 2, "SELECT id, price FROM pos_spill_lock ORDER BY id");
  Fetched f = fetch_rows(b, h, ABSOLUTE, 5499);
  ASSERT_EQ(f.status, 0) << b.messages(h);
  EXPECT_EQ(f.rows, (std::vector<std::string>{"0:5499|54990", "0:5500|1"}));
  EXPECT_EQ(b.state(h)->snapshot->cache.state, static_cast<uint32_t>(DSC_SPILLED));
  EXPECT_EQ(b.state(h)->keyset->cache.state, static_cast<uint32_t>(DSC_SPILLED));
  EXPECT_EQ(fetch_rows(b, h, ABSOLUTE, 5799).rows, (std::vector<std::string>{"0:5799|57990", "1:-|-"}));
  f = fetch_rows(b, h, ABSOLUTE, 5499);
  const SetPosResult r = set_pos(b, h, 2, OP_UPDATE, values("i", {{"2"}}), columns({2}), 1);
  EXPECT_EQ(r.status, 0) << b.messages(h);
  EXPECT_EQ(b.t->DRV_Commit(b.conn), 0) << b.messages(b.conn);
  EXPECT_EQ(read_forward(s, "SELECT id, price FROM pos_spill_lock WHERE id IN (5499, 5500, 5800) ORDER BY id"),
            (std::vector<std::string>{"5499|54990", "5500|2"}));
}

/* A static cursor over 12000 rows under values concurrency keeps both its
 * snapshot and its compare values in files; an update deep inside compares
 * with the window of compare values loaded for its rowset, and the values
 * it wrote stay the row's compare values after other windows were loaded. */
TEST_P(SetPosH2, SpilledCompareValuesServeRowsDeepInside) {
  table = "pos_spill";
  s.exec("DROP TABLE pos_spill");
  ASSERT_EQ(s.exec("CREATE TABLE pos_spill (id INT PRIMARY KEY, price INT, note VARCHAR(20))"), 0);
  ASSERT_EQ(s.exec("INSERT INTO pos_spill SELECT X, X * 10, CASE WHEN MOD(X, 2) = 1 THEN 'n' || X END "
                   "FROM SYSTEM_RANGE(1, 12000)"),
            0)
      << s.messages(s.conn);
  uint32_t h = cursor(3, 4, 2, "SELECT id, price FROM pos_spill ORDER BY id");
  EXPECT_EQ(fetch(h, ABSOLUTE, 11001), (std::vector<std::string>{"0:11001|110010", "0:11002|110020"}));
  ASSERT_NE(s.state(h)->compare_cache, nullptr);
  EXPECT_EQ(s.state(h)->compare_cache->state, static_cast<uint32_t>(DSC_SPILLED));
  SetPosResult r = set_pos(s, h, 2, OP_UPDATE, values("i", {{"7"}}), columns({2}), 1);
  EXPECT_EQ(r.status, 0) << s.messages(h);
  EXPECT_EQ(fetch(h, ABSOLUTE, 3), (std::vector<std::string>{"0:3|30", "0:4|40"}));
  r = set_pos(s, h, -2, OP_DELETE, nullptr, nullptr, 0);
  EXPECT_EQ(r.status, 0) << s.messages(h);
  EXPECT_EQ(r.statuses, (std::vector<uint16_t>{1, 1}));
  /* back deep inside: the snapshot shows the row as read, its compare
   * values are the ones written */
  EXPECT_EQ(fetch(h, ABSOLUTE, 11001), (std::vector<std::string>{"0:11001|110010", "0:11002|110020"}));
  r = set_pos(s, h, 2, OP_UPDATE, values("i", {{"8"}}), columns({2}), 1);
  EXPECT_EQ(r.status, 0) << s.messages(h);
  EXPECT_EQ(read_forward(s, "SELECT id, price FROM pos_spill WHERE id IN (3, 4, 11002) ORDER BY id"),
            (std::vector<std::string>{"11002|8"}));
}

/* Locks by update with autocommit on: the rows are locked and delivered,
 * and the notice that such locks hold nothing is logged. */
TEST_P(SetPosH2, LocksWithAutocommitOnAreLoggedAsHoldingNothing) {
  make_table("pos_ac", 3);
  g_log.clear();
  LogTarget *target = log_add_callback(capture, nullptr, 3, ~0u, 0);
  uint32_t h = cursor(1, 2, 2, "SELECT id, price FROM pos_ac ORDER BY id");
  EXPECT_EQ(fetch(h, FIRST, 1), (std::vector<std::string>{"0:1|10", "0:2|20"}));
  log_remove(target);
  EXPECT_EQ(std::count(g_log.begin(), g_log.end(),
                       std::string("scs_p_LockRows: autocommit is on, so the row locks end with each statement and "
                                   "hold nothing.")),
            1)
      << ::testing::PrintToString(g_log);
}

/* Long values of an update (character, binary and wide text) are written
 * as sent. A long binary value's buffer holds exactly its bytes, as the
 * wire decoder leaves it: nothing beyond them is read. */
TEST_P(SetPosH2, LongValuesAreWrittenAsSent) {
  table = "pos_long";
  s.exec("DROP TABLE pos_long");
  ASSERT_EQ(s.exec("CREATE TABLE pos_long (id INT PRIMARY KEY, t VARCHAR(20), b VARBINARY(20), w VARCHAR(20))"), 0)
      << s.messages(s.conn);
  ASSERT_EQ(s.exec("INSERT INTO pos_long VALUES (1, 'x', X'00', 'x'), (2, 'y', X'01', 'y')"), 0) << s.messages(s.conn);
  uint32_t h = cursor(1, 2, 2, "SELECT id, t, b, w FROM pos_long ORDER BY id");
  ASSERT_EQ(fetch(h, FIRST, 1).size(), 2u);
  RowSet *v = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  ASSERT_EQ(rs_init(v, 3), 0);
  const uint32_t types[] = {RST_LONGCHAR, RST_LONGBINARY, RST_LONGWCHAR};
  for (uint16_t c = 0; c < 3; c++) {
    v->cols[c].type = types[c];
    v->cols[c].elem_len = sizeof(LongValue);
  }
  v->cols_used = 3;
  ASSERT_EQ(rs_alloc_rows(v, 1), 0);
  LongValue text{3, strdup("abc")};
  LongValue bytes{3, malloc(3)}; /* exactly three bytes, no spare one */
  memcpy(bytes.buf, "\x01\x02\x03", 3);
  LongValue wide{3, calloc(4, sizeof(wchar_t))};
  wcscpy(static_cast<wchar_t *>(wide.buf), L"xyz");
  const LongValue *cells[] = {&text, &bytes, &wide};
  for (uint16_t c = 0; c < 3; c++) {
    memcpy(rs_slot(&v->cols[c], 0), cells[c], sizeof(LongValue));
    v->cols[c].ind[0] = 0;
  }
  v->rows_filled = 1;
  SetPosResult r = set_pos(s, h, 2, OP_UPDATE, v, columns({2, 3, 4}), 3);
  EXPECT_EQ(r.status, 0) << s.messages(h);
  EXPECT_EQ(r.statuses, (std::vector<uint16_t>{2}));
  EXPECT_EQ(read_forward(s, "SELECT id, t, RAWTOHEX(b), w FROM pos_long ORDER BY id"),
            (std::vector<std::string>{"1|x|00|x", "2|abc|010203|xyz"}));
}

INSTANTIATE_TEST_SUITE_P(Db, SetPosH2, ::testing::Values("H2"),
                         [](const ::testing::TestParamInfo<std::string> &i) { return i.param; });


/* Row locks with autocommit off and a short lock timeout (from init_sql
 * when given): another transaction holds row 2.
 * - A keyset-driven cursor's fetch delivers its rowset with row 2 in error
 *   (status 5), the line logged and answer 81. PostgreSQL ends the
 *   transaction's work at its first failed statement, so there row 3
 *   cannot be locked either. Without the other transaction the same fetch
 *   locks its rows, and then the other waits for them and gives up.
 * - A static cursor locks its whole result at its first fetch: that fill
 *   fails (81, the cause in the message), and every fetch answers the
 *   failure, also after the conflict ended, never "no data", until the
 *   statement is executed again; a positioned update then finds no rowset
 *   to act on. */
void check_lock_conflict(const Db &db, const char *init_sql, bool aborts_transaction) {
  Session holder;
  ASSERT_TRUE(holder.open(db)) << holder.messages(holder.env);
  holder.exec("DROP TABLE pos_lock");
  ASSERT_EQ(holder.exec("CREATE TABLE pos_lock (id INT PRIMARY KEY, v INT)"), 0);
  ASSERT_EQ(holder.exec("INSERT INTO pos_lock VALUES (1, 1), (2, 2), (3, 3)"), 0);
  const std::vector<std::string> rows = {"1|1", "2|2", "3|3"};
  opt_autocommit_off = 1;
  opt_init_sql = init_sql;
  Session s;
  const bool opened = s.open(db);
  Session other;
  const bool other_opened = other.open(db);
  opt_init_sql = nullptr;
  opt_autocommit_off = 0;
  ASSERT_TRUE(opened && other_opened) << s.messages(s.env);
  /* the other transaction holds row 2 */
  ASSERT_EQ(other.exec("UPDATE pos_lock SET v = 20 WHERE id = 2"), 0) << other.messages(other.conn);
  uint32_t h = s.stmt();
  ASSERT_EQ(s.opt(h, 0x32030006, 1), 0);
  ASSERT_EQ(s.opt(h, 0x32030007, 2), 0);
  ASSERT_EQ(s.opt(h, 0x32030009, 3), 0);
  ASSERT_EQ(s.run(h, "SELECT id, v FROM pos_lock ORDER BY id"), 0) << s.messages(h);
  g_log.clear();
  LogTarget *target = log_add_callback(capture, nullptr, 7, ~0u, 0);
  Fetched f = fetch_rows(s, h, FIRST, 1);
  log_remove(target);
  EXPECT_EQ(f.status, 81);
  EXPECT_EQ(f.rows, (std::vector<std::string>{"0:" + rows[0], "5:" + rows[1],
                                              (aborts_transaction ? "5:" : "0:") + rows[2]}));
  EXPECT_NE(s.messages(h), "");
  EXPECT_EQ(std::count(g_log.begin(), g_log.end(), std::string("scs_p_LockRows: Couldn't acquire row lock(s).")), 1)
      << ::testing::PrintToString(g_log);
  EXPECT_EQ(s.t->DRV_Rollback(s.conn), 0);
  ASSERT_EQ(other.t->DRV_Rollback(other.conn), 0);
  /* nobody else holds a row: the rows are locked and delivered */
  f = fetch_rows(s, h, FIRST, 1);
  EXPECT_EQ(f.status, 0) << s.messages(h);
  EXPECT_EQ(f.rows, (std::vector<std::string>{"0:" + rows[0], "0:" + rows[1], "0:" + rows[2]}));
  /* now the other transaction waits for our lock and gives up */
  EXPECT_NE(other.exec("UPDATE pos_lock SET v = 30 WHERE id = 3"), 0);
  EXPECT_EQ(other.t->DRV_Rollback(other.conn), 0);
  EXPECT_EQ(s.t->DRV_Rollback(s.conn), 0);

  /* The static cursor: a first execution delivers its rowset. */
  uint32_t st = s.stmt();
  ASSERT_EQ(s.opt(st, 0x32030006, 3), 0);
  ASSERT_EQ(s.opt(st, 0x32030007, 2), 0);
  ASSERT_EQ(s.opt(st, 0x32030009, 3), 0);
  ASSERT_EQ(s.run(st, "SELECT id, v FROM pos_lock ORDER BY id"), 0) << s.messages(st);
  EXPECT_EQ(fetch_rows(s, st, FIRST, 1).status, 0) << s.messages(st);
  EXPECT_EQ(s.t->DRV_Rollback(s.conn), 0);
  ASSERT_EQ(s.t->DRV_CloseCursor(st), 0);
  /* executed again while the other transaction holds row 2 */
  ASSERT_EQ(other.exec("UPDATE pos_lock SET v = 20 WHERE id = 2"), 0) << other.messages(other.conn);
  ASSERT_EQ(s.t->DRV_Execute(st), 0) << s.messages(st);
  f = fetch_rows(s, st, FIRST, 1);
  EXPECT_EQ(f.status, 81);
  EXPECT_TRUE(f.rows.empty());
  EXPECT_NE(s.messages(st).find("Could not fill dataset cache: "), std::string::npos);
  EXPECT_EQ(set_pos(s, st, 1, OP_UPDATE, values("i", {{"100"}}), columns({2}), 1).status, 64);
  ASSERT_EQ(other.t->DRV_Rollback(other.conn), 0);
  for (int orientation : {FIRST, NEXT, FIRST}) {
    f = fetch_rows(s, st, orientation, 1);
    EXPECT_EQ(f.status, 81) << orientation;
    EXPECT_TRUE(f.rows.empty());
    EXPECT_NE(s.messages(st).find("Could not fill dataset cache: "), std::string::npos);
  }
  EXPECT_EQ(s.t->DRV_Rollback(s.conn), 0);
  EXPECT_EQ(read_forward(holder, "SELECT id, v FROM pos_lock ORDER BY id"), rows);
  /* executed again, it delivers the rows */
  ASSERT_EQ(s.t->DRV_CloseCursor(st), 0);
  ASSERT_EQ(s.t->DRV_Execute(st), 0) << s.messages(st);
  f = fetch_rows(s, st, FIRST, 1);
  EXPECT_EQ(f.status, 0) << s.messages(st);
  EXPECT_EQ(f.rows, (std::vector<std::string>{"0:" + rows[0], "0:" + rows[1], "0:" + rows[2]}));
  EXPECT_EQ(s.t->DRV_Rollback(s.conn), 0);
  holder.exec("DROP TABLE pos_lock");
}

/* On PostgreSQL the lock timeout comes from the initial SQL file. */
TEST(SetPosLocks, ConflictingLockAnswers81OnPostgreSql) {
  Db db = pg_db();
  if (!db.available) GTEST_SKIP() << db.why;
  char dir[] = "/tmp/poslockXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/lock.sql";
  {
    std::ofstream f(file);
    /* committed, so that a rollback of the session keeps it */
    f << "SET lock_timeout = '300ms';\nSET statement_timeout = '10s';\nCOMMIT;\n";
  }
  check_lock_conflict(db, file.c_str(), true);
  unlink(file.c_str());
  rmdir(dir);
}

/* On H2 it comes from the connection URL. */
TEST(SetPosLocks, ConflictingLockAnswers81OnH2) {
  Db db = h2_db("poslock");
  db.url += ";LOCK_TIMEOUT=300";
  check_lock_conflict(db, nullptr, false);
}

}  // namespace

