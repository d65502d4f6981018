/* Row versions of dynamic cursors through the agent's stack on H2 and
 * PostgreSQL: the statuses a dynamic fetch reports as another connection
 * changes rows, the version rows kept in QMRRVC, a missing version table,
 * the private connection's life (checked in pg_stat_activity), and the row
 * digest of hand-built row sets. CURSOR_SENSITIVITY is HIGH for the whole
 * program, so every dynamic cursor keeps versions. */
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "cursor/ks.h"
#include "cursor/rv.h"
#include "cursor/tests/scroll_fixture.h"

using namespace scroll_test;

namespace {

enum { NEXT = 1, FIRST = 2, RELATIVE = 6 };
enum : uint32_t { OPT_CURSOR_TYPE = 0x32030006, OPT_CONCURRENCY = 0x32030007, OPT_ROWSET_SIZE = 0x32030009 };

/* Set before the first environment of the program reads it. */
const bool kHighSensitivity = [] {
  setenv("CURSOR_SENSITIVITY", "HIGH", 1);
  return true;
}();

/* This process's own schema and names on the shared PostgreSQL server, so
 * that runs of the program side by side do not meet. */
std::string own_suffix() { return std::to_string(getpid()); }

std::string with_params(const std::string &url, const std::string &params) {
  return url + (url.find('?') == std::string::npos ? "?" : "&") + params;
}

/* One value of a row set as text (character, string and integer columns). */
std::string value_text(const RowSet &rs, int32_t r, uint16_t c) {
  unsigned char buf[256];
  uint32_t len = sizeof buf;
  if (rs_get_value(&rs, r, c, buf, &len) != STATUS_OK) return "?";
  if (rs.cols[c].ind[r] != 0) return "-";
  if (rs.cols[c].type == RST_LONG) {
    int32_t v;
    memcpy(&v, buf, 4);
    return std::to_string(v);
  }
  return std::string(reinterpret_cast<const char *>(buf), len);
}

/* Column 0 of every row of a query, read through the stack. */
std::vector<std::string> column(Session &s, const std::string &sql) {
  std::vector<std::string> out;
  uint32_t h = 0;
  if (s.t->DRV_AllocStmt(s.conn, &h) != 0) return out;
  if (s.run(h, sql.c_str()) == 0) {
    RowSet rs{};
    while (s.t->DRV_Fetch(h, 50, &rs) == 0 && rs.rows_filled > 0) {
      for (int32_t r = 0; r < rs.rows_filled; r++) out.push_back(value_text(rs, r, 0));
      rs_free(&rs);
    }
    rs_free(&rs);
  }
  s.t->DRV_FreeStmt(h);
  return out;
}

std::string hex8(uint32_t h) {
  char buf[16];
  snprintf(buf, sizeof buf, "%08X", h);
  return buf;
}

class RowVersions : public ::testing::TestWithParam<bool> {
 protected:
  Db db;
  std::string table, schema, app;
  Session s;

  bool pg() const { return GetParam(); }
  void SetUp() override {
    ASSERT_TRUE(kHighSensitivity);
    if (pg()) {
      db = pg_db();
      if (!db.available) GTEST_SKIP() << db.why;
      schema = "qmr_rv_" + own_suffix();
      app = "qmr_rv_app_" + own_suffix();
      Session admin;
      ASSERT_TRUE(admin.open(db)) << admin.messages(admin.env);
      admin.exec(("DROP SCHEMA " + schema + " CASCADE").c_str());
      ASSERT_EQ(admin.exec(("CREATE SCHEMA " + schema).c_str()), 0) << admin.messages(admin.conn);
      db.url = with_params(db.url, "currentSchema=" + schema + "&ApplicationName=" + app);
    } else {
      db = h2_db("rowver");
    }
    table = "rvt_" + own_suffix();
    ASSERT_TRUE(s.open(db)) << s.messages(s.env);
    char caps[32];
    uint32_t len = 0;
    ASSERT_EQ(s.t->DRV_GetInfo(s.conn, 0x21010010, caps, sizeof caps, &len), 0);
    s.exec(("DROP TABLE " + table).c_str());
    s.exec("DROP TABLE QMRRVC");
    ASSERT_EQ(s.exec(("CREATE TABLE " + table + " (id INT PRIMARY KEY, name VARCHAR(20), qty INT, note " +
                      (pg() ? "TEXT" : "CLOB") + ")").c_str()), 0) << s.messages(s.conn);
    ASSERT_EQ(s.exec(("INSERT INTO " + table +
                      " VALUES (1, 'a', 10, 'n1'), (2, 'b', 20, 'n2'), (3, 'c', 30, 'n3'), (4, 'd', 40, 'n4')")
                         .c_str()),
              0);
  }
  void TearDown() override {
    if (!s.conn) return;
    s.exec(("DROP TABLE " + table).c_str());
    s.exec("DROP TABLE QMRRVC");
    if (pg()) s.exec(("DROP SCHEMA " + schema + " CASCADE").c_str());
  }
  void make_version_table() {
    ASSERT_EQ(s.exec("CREATE TABLE QMRRVC (HCONN VARCHAR(8), HCURS VARCHAR(8), KEYVER VARCHAR(32), "
                     "ROWVER VARCHAR(32))"),
              0)
        << s.messages(s.conn);
  }
  /* A dynamic cursor of rowset size 3 over the table, executed. */
  int dynamic_cursor(uint32_t *h, const std::string &select = "id, name, qty, note") {
    if (int st = s.t->DRV_AllocStmt(s.conn, h)) return st;
    if (int st = s.opt(*h, OPT_CURSOR_TYPE, 2)) return st;
    if (int st = s.opt(*h, OPT_ROWSET_SIZE, 3)) return st;
    return s.run(*h, ("SELECT " + select + " FROM " + table + " ORDER BY id").c_str());
  }
  /* A dynamic fetch: its status, the ids delivered and their statuses. */
  struct Fetched {
    int status;
    std::vector<std::string> ids;
    std::vector<int> statuses;
  };
  Fetched fetch(uint32_t h, int orientation, int32_t offset = 0) {
    StatusRowSet *out = nullptr;
    uint32_t n = 0;
    int32_t size = 0;
    Fetched f{s.t->DRV_ExtendedFetch(h, &out, offset, &n, &size, orientation), {}, {}};
    if (out) {
      for (int32_t i = 0; i < out->rows.rows_filled; i++) {
        f.ids.push_back(value_text(out->rows, i, 0));
        f.statuses.push_back(out->statuses[i]);
      }
    }
    srs_destroy(&out);
    return f;
  }
  /* Sessions of this test's application name: the client's and the
   * private connections. */
  size_t backends(Session &observer) {
    return column(observer, "SELECT pid FROM pg_stat_activity WHERE application_name = '" + app + "'").size();
  }
  /* Waits (at most about 5 s) until the count is n; the last count seen. */
  size_t await_backends(Session &observer, size_t n) {
    size_t got = backends(observer);
    for (int i = 0; i < 250 && got != n; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      got = backends(observer);
    }
    return got;
  }
};

/* MD5 of the 4-byte key values 1, 2, 3, 4 (a key row of one INTEGER
 * column is its four bytes, little-endian), as openssl md5 gives them. */
const char *const kKeyDigests[] = {
    "4352D88A78AA39750BF70CD6F27BCAA5",
    "F2DD0DEDB2C260419ECE4A9E03B2E828",
    "EDCFAE989540FD42E4B8556D5B723BB6",
    "1036E3DDDC89A4E68D8A33F3823A180E",
};

/* The first fetch stores a version per row and reports 0; a row another
 * connection changed is reported 2 once, then 0 again; a change to a long
 * value only is not seen; freeing the statement deletes its versions. */
TEST_P(RowVersions, StatusesFollowChangesByOthers) {
  ASSERT_NO_FATAL_FAILURE(make_version_table());
  uint32_t h = 0;
  ASSERT_EQ(dynamic_cursor(&h), 0) << s.messages(h);
  ASSERT_TRUE(rv_Registered(&s.state(h)->rowver));
  const std::string versions = "SELECT KEYVER FROM QMRRVC WHERE HCONN = '" + hex8(s.conn) +
                               "' AND HCURS = '" + hex8(h) + "' ORDER BY KEYVER";
  Session other;
  ASSERT_TRUE(other.open(db));

  Fetched f = fetch(h, FIRST);
  ASSERT_EQ(f.status, 0) << s.messages(h);
  EXPECT_EQ(f.ids, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(f.statuses, (std::vector<int>{0, 0, 0}));
  std::vector<std::string> want(kKeyDigests, kKeyDigests + 3);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(column(other, versions), want);
  EXPECT_EQ(hex8(s.conn).substr(0, 4), "BBBB");
  EXPECT_EQ(hex8(h).substr(0, 4), "CCCC");

  ASSERT_EQ(other.exec(("UPDATE " + table + " SET qty = 21 WHERE id = 2").c_str()), 0);
  ASSERT_EQ(other.exec(("UPDATE " + table + " SET note = 'changed' WHERE id = 3").c_str()), 0);
  f = fetch(h, FIRST);
  ASSERT_EQ(f.status, 0) << s.messages(h);
  EXPECT_EQ(f.statuses, (std::vector<int>{0, 2, 0}));
  f = fetch(h, FIRST);
  ASSERT_EQ(f.status, 0) << s.messages(h);
  EXPECT_EQ(f.statuses, (std::vector<int>{0, 0, 0}));

  /* Row 4, seen for the first time, gets its version. */
  f = fetch(h, NEXT);
  ASSERT_EQ(f.status, 0) << s.messages(h);
  EXPECT_EQ(f.ids, (std::vector<std::string>{"4"}));
  EXPECT_EQ(f.statuses, (std::vector<int>{0}));
  want.assign(kKeyDigests, kKeyDigests + 4);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(column(other, versions), want);

  /* Two stored versions of one key: the fetch answers 15. */
  ASSERT_EQ(other.exec(("INSERT INTO QMRRVC SELECT HCONN, HCURS, KEYVER, ROWVER FROM QMRRVC WHERE KEYVER = '" +
                        std::string(kKeyDigests[0]) + "'").c_str()),
            0);
  EXPECT_EQ(fetch(h, FIRST).status, 15);

  EXPECT_EQ(s.t->DRV_FreeStmt(h), 0);
  EXPECT_TRUE(column(other, versions).empty());
}

/* An execution starts from a clean cursor: executed again (after a close,
 * or while open) the cursor holds no version until its first fetch, which
 * stores one per row and reports every row 0, whatever others changed
 * since the last execution. A row delivered as an error (a date of five
 * digits: status 5, answer 81) has no version: it stays the error row, and
 * once readable it is a row seen for the first time (0), not a changed
 * one. */
TEST_P(RowVersions, ExecutionStartsCleanAndRowErrorsKeepNoVersion) {
  ASSERT_NO_FATAL_FAILURE(make_version_table());
  Session other;
  ASSERT_TRUE(other.open(db));
  auto versions = [&](uint32_t h) {
    return column(other, "SELECT KEYVER FROM QMRRVC WHERE HCONN = '" + hex8(s.conn) + "' AND HCURS = '" + hex8(h) +
                             "' ORDER BY KEYVER");
  };
  auto digests = [](std::initializer_list<int> ids) {
    std::vector<std::string> d;
    for (int id : ids) d.push_back(kKeyDigests[id - 1]);
    std::sort(d.begin(), d.end());
    return d;
  };
  uint32_t h = 0;
  ASSERT_EQ(dynamic_cursor(&h), 0) << s.messages(h);
  Fetched f = fetch(h, FIRST);
  ASSERT_EQ(f.status, 0) << s.messages(h);
  EXPECT_EQ(f.statuses, (std::vector<int>{0, 0, 0}));
  for (bool close : {true, false}) {
    SCOPED_TRACE(close ? "closed, executed again" : "executed again while open");
    ASSERT_EQ(other.exec(("UPDATE " + table + " SET qty = qty + 1 WHERE id = " + (close ? "2" : "3")).c_str()), 0);
    if (close) {
      ASSERT_EQ(s.t->DRV_CloseCursor(h), 0) << s.messages(h);
    }
    ASSERT_EQ(s.t->DRV_Execute(h), 0) << s.messages(h);
    EXPECT_TRUE(versions(h).empty());
    f = fetch(h, FIRST);
    ASSERT_EQ(f.status, 0) << s.messages(h);
    EXPECT_EQ(f.ids, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(f.statuses, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(versions(h), digests({1, 2, 3}));
  }
  EXPECT_EQ(s.t->DRV_FreeStmt(h), 0);

  const std::string dates = "rvd_" + own_suffix();
  s.exec(("DROP TABLE " + dates).c_str());
  ASSERT_EQ(s.exec(("CREATE TABLE " + dates + " (id INT PRIMARY KEY, d DATE)").c_str()), 0) << s.messages(s.conn);
  ASSERT_EQ(s.exec(("INSERT INTO " + dates +
                    " VALUES (1, DATE '2020-01-02'), (2, DATE '10000-01-01'), (3, DATE '2021-03-04')")
                       .c_str()),
            0)
      << s.messages(s.conn);
  ASSERT_EQ(s.t->DRV_AllocStmt(s.conn, &h), 0);
  ASSERT_EQ(s.opt(h, OPT_CURSOR_TYPE, 2), 0);
  ASSERT_EQ(s.opt(h, OPT_ROWSET_SIZE, 3), 0);
  ASSERT_EQ(s.run(h, ("SELECT id, d FROM " + dates + " ORDER BY id").c_str()), 0) << s.messages(h);
  for (int pass = 0; pass < 2; pass++) {
    f = fetch(h, FIRST);
    EXPECT_EQ(f.status, 81) << s.messages(h);
    EXPECT_EQ(f.statuses, (std::vector<int>{0, 5, 0})) << "pass " << pass;
    EXPECT_EQ(versions(h), digests({1, 3})) << "pass " << pass;
  }
  ASSERT_EQ(other.exec(("UPDATE " + dates + " SET d = DATE '2022-05-06' WHERE id = 2").c_str()), 0);
  f = fetch(h, FIRST);
  EXPECT_EQ(f.status, 0) << s.messages(h);
  EXPECT_EQ(f.statuses, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(versions(h), digests({1, 2, 3}));
  EXPECT_EQ(s.t->DRV_FreeStmt(h), 0);
  s.exec(("DROP TABLE " + dates).c_str());
}

/* A positioned update of a dynamic cursor under values concurrency stores
 * the updated row's new version: the next fetch reports it unchanged (0),
 * as it does the rows nobody touched, and a later change by another
 * connection is reported (2) as before. */
TEST_P(RowVersions, PositionedUpdateStoresTheNewVersion) {
  ASSERT_NO_FATAL_FAILURE(make_version_table());
  uint32_t h = 0;
  ASSERT_EQ(s.t->DRV_AllocStmt(s.conn, &h), 0);
  ASSERT_EQ(s.opt(h, OPT_CURSOR_TYPE, 2), 0);
  ASSERT_EQ(s.opt(h, OPT_CONCURRENCY, 4), 0);
  ASSERT_EQ(s.opt(h, OPT_ROWSET_SIZE, 3), 0);
  ASSERT_EQ(s.run(h, ("SELECT id, name, qty FROM " + table + " ORDER BY id").c_str()), 0) << s.messages(h);
  Fetched f = fetch(h, FIRST);
  ASSERT_EQ(f.status, 0) << s.messages(h);
  EXPECT_EQ(f.statuses, (std::vector<int>{0, 0, 0}));

  uint16_t *st = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(s.t->DRV_SetPos(h, 2, 2, 0, &st, &n, values("i", {{"99"}}), columns({3}), 1), 0) << s.messages(h);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(st[0], 2);
  free(st);

  f = fetch(h, FIRST);
  ASSERT_EQ(f.status, 0) << s.messages(h);
  EXPECT_EQ(f.ids, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(f.statuses, (std::vector<int>{0, 0, 0}));

  Session other;
  ASSERT_TRUE(other.open(db));
  ASSERT_EQ(other.exec(("UPDATE " + table + " SET name = 'z' WHERE id = 2").c_str()), 0);
  f = fetch(h, FIRST);
  ASSERT_EQ(f.status, 0) << s.messages(h);
  EXPECT_EQ(f.statuses, (std::vector<int>{0, 2, 0}));
  EXPECT_EQ(column(other, "SELECT qty FROM " + table + " WHERE id = 2"), (std::vector<std::string>{"99"}));
  EXPECT_EQ(s.t->DRV_FreeStmt(h), 0);
}

/* Without the version table the prepare of a dynamic cursor fails with the
 * driver's status, and the statement's messages end with 151's text. */
TEST_P(RowVersions, MissingVersionTableFailsThePrepare) {
  uint32_t h = 0;
  const int st = dynamic_cursor(&h);
  EXPECT_NE(st, 0);
  const std::string text = s.messages(h);
  const std::string tail = "Check that the table QMRRVC exists[SQLSTATE:IM926]\n";
  ASSERT_GE(text.size(), tail.size()) << text;
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  /* The driver's own message comes first. */
  EXPECT_NE(text.find("[JDBC Server]"), text.rfind("[JDBC Server]")) << text;
  EXPECT_EQ(s.t->DRV_FreeStmt(h), 0);
}

/* The private connection lives from the prepare to the statement's free,
 * and goes with the client's connection when the client disconnects
 * without freeing the statement. */
TEST_P(RowVersions, PrivateConnectionGoesWithItsStatement) {
  if (!pg()) GTEST_SKIP() << "pg_stat_activity is PostgreSQL's";
  ASSERT_NO_FATAL_FAILURE(make_version_table());
  Db plain = pg_db();
  Session observer;
  ASSERT_TRUE(observer.open(plain));
  ASSERT_EQ(await_backends(observer, 1), 1u);
  uint32_t h = 0;
  ASSERT_EQ(dynamic_cursor(&h), 0) << s.messages(h);
  EXPECT_EQ(await_backends(observer, 2), 2u);
  ASSERT_EQ(fetch(h, FIRST).status, 0) << s.messages(h);
  EXPECT_EQ(s.t->DRV_FreeStmt(h), 0);
  EXPECT_EQ(await_backends(observer, 1), 1u);

  Session client;
  ASSERT_TRUE(client.open(db));
  ASSERT_EQ(await_backends(observer, 2), 2u);
  char caps[32];
  uint32_t len = 0;
  ASSERT_EQ(client.t->DRV_GetInfo(client.conn, 0x21010010, caps, sizeof caps, &len), 0);
  uint32_t h2 = 0;
  ASSERT_EQ(client.t->DRV_AllocStmt(client.conn, &h2), 0);
  ASSERT_EQ(client.opt(h2, OPT_CURSOR_TYPE, 2), 0);
  ASSERT_EQ(client.run(h2, ("SELECT id, qty FROM " + table).c_str()), 0) << client.messages(h2);
  EXPECT_EQ(await_backends(observer, 3), 3u);
  EXPECT_EQ(client.t->DRV_Disconnect(client.conn), 0);
  client.conn = 0;
  EXPECT_EQ(await_backends(observer, 1), 1u);
}

/* The client frees its environment (the last reference) while a dynamic
 * cursor with versions is open: the connection, the cursor and its private
 * connection stay usable until the client frees the statement and
 * disconnects, which read the cursor layer's lists of the environment. */
TEST_P(RowVersions, CursorOutlivesTheFreedEnvironment) {
  ASSERT_NO_FATAL_FAILURE(make_version_table());
  uint32_t h = 0;
  ASSERT_EQ(dynamic_cursor(&h), 0) << s.messages(h);
  ASSERT_EQ(fetch(h, FIRST).status, 0) << s.messages(h);
  ASSERT_EQ(jenv_refcount(), 1);
  EXPECT_EQ(s.t->DRV_FreeEnv(s.env), 0);
  EXPECT_EQ(jenv_refcount(), 0);
  EXPECT_EQ(s.t->DRV_FreeEnv(s.env), 21);
  s.env = 0;
  Fetched next = fetch(h, NEXT);
  EXPECT_EQ(next.status, 0) << s.messages(h);
  EXPECT_EQ(next.ids, std::vector<std::string>({"4"}));
  EXPECT_EQ(s.t->DRV_FreeStmt(h), 0);
  EXPECT_EQ(s.exec(("DROP TABLE " + table).c_str()), 0) << s.messages(s.conn);
  EXPECT_EQ(s.exec("DROP TABLE QMRRVC"), 0) << s.messages(s.conn);
  if (pg()) {
    EXPECT_EQ(s.exec(("DROP SCHEMA " + schema + " CASCADE").c_str()), 0);
  }
  EXPECT_EQ(s.t->DRV_Disconnect(s.conn), 0);
  s.conn = 0;
}

/* ---- the statements, recorded below the layer --------------------------------- */

/* Calls of the driver table below the layer, per statement handle: "P:"
 * and the text of a prepare, "S:" and the columns of a parameter row
 * (type/element length/length:digits), "D:" and the descriptors, "X" an
 * execute. */
std::map<DrvHandle, std::vector<std::string>> below;
const DRV_Entries *real_driver = nullptr;

int rec_prepare(DrvHandle h, const char *sql) {
  below[h].push_back(std::string("P:") + (sql ? sql : ""));
  return real_driver->DRV_Prepare(h, sql);
}
int rec_params(DrvHandle h, RowSet *rs) {
  std::string e = "S:";
  for (uint16_t c = 0; rs && c < rs->cols_used; c++) {
    const ColumnBuffer &b = rs->cols[c];
    uint16_t len = 0;
    if (b.type == RST_VARCHAR16) memcpy(&len, rs_slot(&b, 0), 2);
    e += (c ? " " : "") + std::to_string(b.type) + "/" + std::to_string(b.elem_len) + "/" +
         std::to_string(len) + ":" + value_text(*rs, 0, c);
  }
  below[h].push_back(e);
  return real_driver->DRV_SetParams(h, rs);
}
int rec_descs(DrvHandle h, uint16_t n, const ParamDesc *d) {
  std::string e = "D:";
  for (uint16_t i = 0; i < n; i++)
    e += (i ? " " : "") + std::to_string(d[i].sql_type) + "," + std::to_string(d[i].c_type) + "," +
         std::to_string(d[i].size) + "," + std::to_string(d[i].scale) + "," + std::to_string(d[i].direction);
  below[h].push_back(e);
  return real_driver->DRV_SetParamDescs(h, n, d);
}
int rec_execute(DrvHandle h) {
  below[h].push_back("X");
  return real_driver->DRV_Execute(h);
}

/* The four statements with the cursor's handles, the digits of their
 * parameters, the statement prepared once per check and run once per row,
 * and one descriptor {1, 1, 32, 0, 1} per parameter when the driver wants
 * descriptors. */
TEST_P(RowVersions, StatementsOnThePrivateStatement) {
  ASSERT_NO_FATAL_FAILURE(make_version_table());
  static DRV_Entries recording;
  real_driver = scs_driver.entries;
  recording = *real_driver;
  recording.DRV_Prepare = rec_prepare;
  recording.DRV_SetParams = rec_params;
  recording.DRV_SetParamDescs = rec_descs;
  recording.DRV_Execute = rec_execute;
  below.clear();
  scs_driver.entries = &recording;
  struct Restore {
    ~Restore() { scs_driver.entries = real_driver; }
  } restore;

  uint32_t h = 0;
  ASSERT_EQ(dynamic_cursor(&h, "id, qty"), 0) << s.messages(h);
  const RowVerCtx ctx = s.state(h)->rowver;
  ASSERT_TRUE(rv_Registered(&ctx));
  ctx.registry->scs.params_need_descs = 1;
  ASSERT_EQ(fetch(h, FIRST).status, 0) << s.messages(h);
  Session other;
  ASSERT_TRUE(other.open(db));
  ASSERT_EQ(other.exec(("UPDATE " + table + " SET qty = 31 WHERE id = 3").c_str()), 0);
  Fetched f = fetch(h, FIRST);
  ASSERT_EQ(f.status, 0) << s.messages(h);
  EXPECT_EQ(f.statuses, (std::vector<int>{0, 0, 2}));
  EXPECT_EQ(s.t->DRV_FreeStmt(h), 0);

  const std::string hc = hex8(s.conn), hs = hex8(h);
  const std::string del = "P:DELETE FROM QMRRVC WHERE HCONN = '" + hc + "' AND HCURS = '" + hs + "'";
  const std::string sel = "P:SELECT ROWVER FROM QMRRVC WHERE HCONN = '" + hc + "' AND HCURS = '" + hs +
                          "' AND KEYVER = ?";
  const std::string ins = "P:INSERT INTO QMRRVC VALUES ( '" + hc + "', '" + hs + "', ?, ?)";
  const std::string upd = "P:UPDATE QMRRVC SET ROWVER = ? WHERE HCONN = '" + hc + "' AND HCURS = '" + hs +
                          "' AND KEYVER = ?";
  const std::string one_desc = "D:1,1,32,0,1", two_descs = "D:1,1,32,0,1 1,1,32,0,1";
  /* A parameter row: 19 (characters with a 16-bit length), element length
   * 36, 32 digits. */
  auto key = [](int i) { return "19/36/32:" + std::string(kKeyDigests[i]); };
  const std::vector<std::string> &got = below[ctx.private_stmt];
  ASSERT_EQ(got.size(), 2u + 1 + 9 + 1 + 9 + 1 + 9 + 1 + 3 + 2) << testing::PrintToString(got);
  size_t at = 0;
  auto expect = [&](const std::string &e) { EXPECT_EQ(got[at++], e) << "entry " << at - 1; };
  auto expect_prefix = [&](const std::string &e) {
    EXPECT_EQ(got[at].substr(0, e.size()), e) << "entry " << at << ": " << got[at];
    at++;
  };
  expect(del);
  expect("X");
  for (int pass = 0; pass < 2; pass++) {
    expect(sel);
    for (int i = 0; i < 3; i++) {
      expect("S:" + key(i));
      expect(one_desc);
      expect("X");
    }
    if (pass == 0) {
      expect(ins);
      for (int i = 0; i < 3; i++) {
        expect_prefix("S:" + key(i) + " 19/36/32:");
        expect(two_descs);
        expect("X");
      }
    }
  }
  expect(upd);
  expect_prefix("S:19/36/32:");
  EXPECT_EQ(got[at - 1].substr(got[at - 1].size() - key(2).size()), key(2));
  expect(two_descs);
  expect("X");
  expect(del);
  expect("X");
}

INSTANTIATE_TEST_SUITE_P(Db, RowVersions, ::testing::Values(false, true),
                         [](const auto &i) { return std::string(i.param ? "PostgreSQL" : "H2"); });

/* ---- the row digest ------------------------------------------------------------ */

struct Col {
  uint32_t type, elem_len;
};

/* A hand-built row set of the columns, rows allocated, none filled. */
void build(RowSet *rs, std::initializer_list<Col> cols, int32_t rows) {
  ASSERT_EQ(rs_init(rs, static_cast<uint16_t>(cols.size())), STATUS_OK);
  for (const Col &c : cols) rs->cols[rs->cols_used++] = ColumnBuffer{c.type, c.elem_len, nullptr, nullptr};
  ASSERT_EQ(rs_alloc_rows(rs, rows), STATUS_OK);
  rs->rows_filled = rows;
}
void put(RowSet *rs, int32_t r, uint16_t c, const void *bytes, size_t n) {
  memcpy(rs_slot(&rs->cols[c], r), bytes, n);
  rs->cols[c].ind[r] = 0;
}
void put_long(RowSet *rs, int32_t r, uint16_t c, const char *text) {
  LongValue lv{static_cast<uint32_t>(strlen(text)), strdup(text)};
  put(rs, r, c, &lv, sizeof lv);
}
std::string digest_of(const RowSet &rs, int32_t r) {
  unsigned char d[RV_DIGEST_LEN];
  if (RV_RowDigest(&rs, r, d) != 0) return "failed";
  char hex[RV_HEX_LEN + 1];
  rv_DigestHex(d, hex);
  return hex;
}

/* Expected digests: MD5 (openssl md5) of the byte strings written out
 * beside each case, 37 bytes being the element lengths of the six columns
 * that are not long. */
TEST(RowDigest, ValuesInColumnOrderZeroFilledWithoutLongColumns) {
  RowSet rs{};
  ASSERT_NO_FATAL_FAILURE(build(&rs,
                                {{RST_LONG, 4},
                                 {RST_STRING, 6},
                                 {RST_LONGCHAR, 16},
                                 {RST_VARCHAR16, 7},
                                 {RST_CHAR, 3},
                                 {RST_VARBIN8, 5},
                                 {RST_WSTRING, 12}},
                                3));
  for (int32_t r = 0; r < 2; r++) {
    const int32_t seven = 7;
    put(&rs, r, 0, &seven, 4);
    put(&rs, r, 1, "abc", 4);
    put_long(&rs, r, 2, r == 0 ? "first long value" : "another");
    put(&rs, r, 4, "xy ", 3);
    put(&rs, r, 5, "\x02\xAB\xCD", 3);
    const int32_t wide[2] = {0xE9, 0};
    put(&rs, r, 6, wide, 8);
  }
  put(&rs, 2, 3, "\x02\x00hi", 4);
  struct {
    int32_t row;
    const char *bytes; /* hex, then zeros to 37 bytes */
    const char *digest;
  } cases[] = {
      /* 07000000 616263 787920 ABCD E9000000; NULL VARCHAR16 and the long
       * value contribute nothing */
      {0, "07000000616263787920ABCDE9000000", "C64F99AAAA46D735D8EA3ADD30467757"},
      /* the same values with another long value: the same digest */
      {1, "07000000616263787920ABCDE9000000", "C64F99AAAA46D735D8EA3ADD30467757"},
      /* only the counted value "hi", without its length */
      {2, "6869", "DD18792E79DBB3E83566F2861875CC9E"},
  };
  for (const auto &c : cases) EXPECT_EQ(digest_of(rs, c.row), c.digest) << c.bytes;
  rs_free(&rs);

  /* A row of long columns only digests the empty string. */
  ASSERT_NO_FATAL_FAILURE(build(&rs, {{RST_LONGBINARY, 16}, {RST_LONGWCHAR, 16}}, 1));
  put_long(&rs, 0, 0, "bytes");
  EXPECT_EQ(digest_of(rs, 0), "D41D8CD98F00B204E9800998ECF8427E");
  rs_free(&rs);
}

TEST(RowDigest, HexDigitsHighNibbleFirst) {
  const unsigned char d[RV_DIGEST_LEN] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                          0xF0, 0x0F, 0x10, 0x00, 0xFF, 0x7A, 0xA7, 0x5C};
  char hex[RV_HEX_LEN + 1];
  rv_DigestHex(d, hex);
  EXPECT_STREQ(hex, "0123456789ABCDEFF00F1000FF7AA75C");
}

}  // namespace
