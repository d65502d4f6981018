/* Statement execution through the wire: the agent started as the broker
 * would, driven with the protocol client against H2, HSQLDB and Derby:
 * values bound as parameter row sets come back equal from row sets of
 * every size asked (NULLs included), descriptions, row counts, the
 * parameter rows of a SELECT walked by more-results, and real driver
 * errors drained with their SQLSTATEs. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "tests/client/qclient.h"

using namespace e2e;

namespace {

struct Target {
  const char *name, *driver, *url, *user, *password, *ddl, *syntax_state;
};

const Target kTargets[] = {
    {"H2", "org.h2.Driver", "jdbc:h2:mem:wire", nullptr, nullptr,
     "CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(40), d DOUBLE, ts TIMESTAMP)", "4200"},
    {"HSQLDB", "org.hsqldb.jdbc.JDBCDriver", "jdbc:hsqldb:mem:wire", "SA", "",
     "CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(40), d DOUBLE, ts TIMESTAMP)", "4258"},
    {"Derby", "org.apache.derby.jdbc.EmbeddedDriver", "jdbc:derby:memory:wire;create=true", nullptr,
     nullptr, "CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(40), d DOUBLE, ts TIMESTAMP)", "42X"},
};

struct Session {
  Server srv;
  QClient *qc = nullptr;
  uint32_t env = 0, conn = 0, stmt = 0;
  bool open(const Target &t) {
    setenv("CLASSPATH", "/usr/share/java/h2.jar:/usr/share/java/hsqldb.jar:/usr/share/java/derby.jar", 1);
    setenv("QMR_JVM_OPTS", "-Duser.timezone=UTC -Dfile.encoding=UTF-8 -Xmx256m", 1);
    if (!srv.start({"--tcp-only"}, {AGENT_MT})) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(srv.tcp_port));
    qc = qc_open_tcp(&a);
    if (!qc) return false;
    AllocEnvArgs ea{};
    HandleRes hr{};
    if (qc_AllocEnv(qc, &ea, &hr) != 0 || hr.status) return false;
    env = hr.handle;
    GetInfoArgs gi{env, 0x11010000};
    GetInfoRes gr{};
    if (qc_GetInfo(qc, &gi, &gr) != 0) return false;
    qc_free(1, &gr);
    ConnectRecord rec{};
    rec.driver_class = const_cast<char *>(t.driver);
    rec.url = const_cast<char *>(t.url);
    rec.user = const_cast<char *>(t.user);
    rec.password = const_cast<char *>(t.password);
    ConnectArgs ca{env, &rec};
    ConnectRes cr{};
    if (qc_Connect(qc, &ca, &cr) != 0) return false;
    conn = cr.handle;
    int st = cr.status;
    qc_free(6, &cr);
    if (st) return false;
    hr = HandleRes{};
    if (qc_AllocStmt(qc, &conn, &hr) != 0 || hr.status) return false;
    stmt = hr.handle;
    return true;
  }
  ~Session() {
    if (qc) qc_close(qc);
  }
  int call(uint32_t proc, uint32_t h) {
    int32_t res = -1;
    return qc_call(qc, proc, &h, &res) == 0 ? res : -1;
  }
  int prepare(const char *sql) {
    PrepareArgs a{stmt, const_cast<char *>(sql)};
    int32_t res = -1;
    return qc_Prepare(qc, &a, &res) == 0 ? res : -1;
  }
  int execute() { return call(14, stmt); }
  int more() { return call(25, stmt); }
  int run(const char *sql) {
    int st = prepare(sql);
    return st ? st : execute();
  }
  std::string errors() {
    GetErrorsRes res{};
    uint32_t h = stmt;
    if (qc_GetErrors(qc, &h, &res) != 0) return "(call failed)";
    std::string out;
    for (uint32_t i = 0; i < res.texts.count; i++) out += std::string(res.texts.texts[i] ? res.texts.texts[i] : "") + "\n";
    qc_free(3, &res);
    return out;
  }
};

/* A parameter row set of (INT, VARCHAR, DOUBLE, TIMESTAMP) rows. */
RowSet *param_rows(int n) {
  RowSet *rs = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  rs_init(rs, 4);
  const uint32_t types[] = {RST_LONG, RST_STRING, RST_DOUBLE, RST_TIMESTAMP};
  const uint32_t lens[] = {4, 40, 8, 16};
  for (int c = 0; c < 4; c++) {
    rs->cols[c].type = types[c];
    rs->cols[c].elem_len = rs_type_size(types[c], lens[c]);
  }
  rs->cols_used = 4;
  rs_alloc_rows(rs, n);
  rs->rows_filled = n;
  for (int r = 0; r < n; r++) {
    int32_t id = r + 1;
    memcpy(rs_slot(&rs->cols[0], r), &id, 4);
    rs->cols[0].ind[r] = 0;
    if (r % 3 == 2) continue; /* every third row: NULLs */
    snprintf(reinterpret_cast<char *>(rs_slot(&rs->cols[1], r)), 41, "row %d \xc3\xa9'", r);
    rs->cols[1].ind[r] = 0;
    double d = r * 1.25 - 3;
    memcpy(rs_slot(&rs->cols[2], r), &d, 8);
    rs->cols[2].ind[r] = 0;
    RsTimestamp ts{2024, 2, 29, 23, 59, static_cast<uint16_t>(r % 60), 123000000u};
    memcpy(rs_slot(&rs->cols[3], r), &ts, sizeof ts);
    rs->cols[3].ind[r] = 0;
  }
  return rs;
}

/* A text value as the client holds it: texts travel as long values. */
std::string text_at(const ColumnBuffer *col, int r) {
  if (col->type == RST_LONGCHAR) {
    LongValue lv;
    memcpy(&lv, rs_slot(col, r), sizeof lv);
    return lv.buf ? std::string(static_cast<char *>(lv.buf), lv.size) : "(no buffer)";
  }
  return reinterpret_cast<const char *>(rs_slot(col, r));
}

class ExecWire : public testing::TestWithParam<Target> {};

TEST_P(ExecWire, BoundRowsComeBackInRowSetsOfEverySize) {
  Session s;
  ASSERT_TRUE(s.open(GetParam()));
  int st = s.run(GetParam().ddl);
  if (st == 43) GTEST_SKIP() << "the agent's driver table has no execution slots yet";
  ASSERT_EQ(st, 0) << s.errors();
  ASSERT_EQ(s.prepare("INSERT INTO t VALUES (?, ?, ?, ?)"), 0) << s.errors();
  ParamDesc descs[] = {{4, 5, 0, 0, 1}, {12, 17, 40, 0, 1}, {8, 10, 0, 0, 1}, {93, 13, 0, 0, 1}};
  SetParamDescsArgs da{s.stmt, {4, descs}};
  int32_t res = -1;
  ASSERT_EQ(qc_SetParamDescs(s.qc, &da, &res), 0);
  ASSERT_EQ(res, 0);
  const int n = 7;
  RowSet *rows = param_rows(n);
  SetParamsArgs pa{s.stmt, rows};
  ASSERT_EQ(qc_SetParams(s.qc, &pa, &res), 0);
  rs_destroy(&rows);
  ASSERT_EQ(res, 0);
  ASSERT_EQ(s.execute(), 0) << s.errors();

  ASSERT_EQ(s.prepare("SELECT id, s, d, ts FROM t ORDER BY id"), 0);
  DescribeRes dr{};
  uint32_t h = s.stmt;
  ASSERT_EQ(qc_DescribeCols(s.qc, &h, &dr), 0);
  ASSERT_EQ(dr.status, 0);
  ASSERT_EQ(dr.cols.count, 4u);
  const int32_t wires[] = {RST_LONG, RST_STRING, RST_DOUBLE, RST_TIMESTAMP};
  for (int c = 0; c < 4; c++) EXPECT_EQ(dr.cols.items[c].wire_type, wires[c]) << c;
  EXPECT_EQ(dr.cols.items[1].col_size, 40u);
  qc_free(16, &dr);
  for (uint16_t per : {1, 2, 3, 100}) {
    ASSERT_EQ(s.execute(), 0);
    int seen = 0;
    for (;;) {
      FetchArgs fa{s.stmt, per};
      FetchRes fr{};
      ASSERT_EQ(qc_Fetch(s.qc, &fa, &fr), 0);
      ASSERT_EQ(fr.status, 0) << s.errors();
      int got = fr.rows.rows_filled;
      EXPECT_LE(got, per);
      for (int r = 0; r < got; r++) {
        int i = seen + r;
        int32_t id;
        memcpy(&id, rs_slot(&fr.rows.cols[0], r), 4);
        EXPECT_EQ(id, i + 1);
        bool null = i % 3 == 2;
        for (int c = 1; c < 4; c++) EXPECT_EQ(fr.rows.cols[c].ind[r], null ? -1 : 0) << i << "," << c;
        if (null) continue;
        char want[48];
        snprintf(want, sizeof want, "row %d \xc3\xa9'", i);
        EXPECT_EQ(text_at(&fr.rows.cols[1], r), want);
        double d;
        memcpy(&d, rs_slot(&fr.rows.cols[2], r), 8);
        EXPECT_EQ(d, i * 1.25 - 3);
        RsTimestamp ts;
        memcpy(&ts, rs_slot(&fr.rows.cols[3], r), sizeof ts);
        EXPECT_EQ(ts.year, 2024);
        EXPECT_EQ(ts.month, 2);
        EXPECT_EQ(ts.day, 29);
        EXPECT_EQ(ts.hour, 23);
        EXPECT_EQ(ts.second, i % 60);
        EXPECT_EQ(ts.fraction, 123000000u);
      }
      qc_free(20, &fr);
      seen += got;
      if (got == 0) break;
    }
    EXPECT_EQ(seen, n) << "rows per fetch " << per;
  }
  EXPECT_TRUE(s.srv.alive());
}

TEST_P(ExecWire, SelectParameterRowsAndDriverErrors) {
  Session s;
  ASSERT_TRUE(s.open(GetParam()));
  int st = s.run(GetParam().ddl);
  if (st == 43) GTEST_SKIP() << "the agent's driver table has no execution slots yet";
  ASSERT_EQ(st, 0);
  ASSERT_EQ(s.run("INSERT INTO t (id, s) VALUES (1, 'one')"), 0);
  ASSERT_EQ(s.run("INSERT INTO t (id, s) VALUES (2, 'two')"), 0);
  /* A duplicate key. */
  EXPECT_NE(s.run("INSERT INTO t (id, s) VALUES (1, 'again')"), 0);
  std::string e = s.errors();
  EXPECT_NE(e.find("[SQLSTATE:23"), std::string::npos) << e;
  EXPECT_EQ(e.find("[JDBC Server]"), 0u) << e;
  /* A syntax error. */
  EXPECT_NE(s.run("SELEC FROM"), 0);
  e = s.errors();
  EXPECT_NE(e.find(std::string("[SQLSTATE:") + GetParam().syntax_state), std::string::npos) << e;

  RowSet *rows = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  rs_init(rows, 1);
  rows->cols[0].type = RST_LONG;
  rows->cols[0].elem_len = 4;
  rows->cols_used = 1;
  rs_alloc_rows(rows, 2);
  rows->rows_filled = 2;
  int32_t ids[] = {2, 1};
  for (int r = 0; r < 2; r++) {
    memcpy(rs_slot(&rows->cols[0], r), &ids[r], 4);
    rows->cols[0].ind[r] = 0;
  }
  ParamDesc d{4, 5, 0, 0, 1};
  PrepareExecuteArgs pe{s.stmt, const_cast<char *>("SELECT s FROM t WHERE id = ?"), rows, {1, &d}};
  int32_t res = -1;
  ASSERT_EQ(qc_PrepareExecute(s.qc, &pe, &res), 0);
  rs_destroy(&rows);
  ASSERT_EQ(res, 0) << s.errors();
  const char *want[] = {"two", "one"};
  for (int i = 0; i < 2; i++) {
    if (i) {
      ASSERT_EQ(s.more(), 0);
    }
    FetchArgs fa{s.stmt, 10};
    FetchRes fr{};
    ASSERT_EQ(qc_Fetch(s.qc, &fa, &fr), 0);
    ASSERT_EQ(fr.rows.rows_filled, 1);
    EXPECT_EQ(text_at(&fr.rows.cols[0], 0), want[i]);
    qc_free(20, &fr);
  }
  EXPECT_EQ(s.more(), 73);
}

INSTANTIATE_TEST_SUITE_P(Drivers, ExecWire, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<Target> &i) { return std::string(i.param.name); });

}  // namespace
