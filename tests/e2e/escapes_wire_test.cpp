/* Escape clauses through the wire. On a Presto connection (the test-only
 * driver under that class name, which writes each SQL text it receives to a
 * file) the exact translated text reaches the driver, parameters spliced in
 * as literals; on H2, HSQLDB, Derby (and PostgreSQL when QMR_PG_URL is set)
 * the client's escape statements return the right values. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "tests/client/qclient.h"
#include "tests/support/test_env.h"

using namespace e2e;
using namespace qmrtest;

namespace {

/* One agent, one connection, one statement. */
struct Session {
  Server srv;
  QClient *qc = nullptr;
  uint32_t env = 0, conn = 0, stmt = 0;
  std::string why;

  /* Starts the agent with class_path (CLASSPATH) and jvm_opts, then connects. */
  bool open(const std::string &class_path, const std::string &jvm_opts, const char *driver,
            const std::string &url, const std::string &user, const std::string &password) {
    setenv("CLASSPATH", class_path.c_str(), 1);
    setenv("QMR_JVM_OPTS", qmrtest::jvm_opts_for_test(jvm_opts.c_str()).c_str(), 1);
    // Always the multi-threaded agent, reachable by TCP only.
    if (!srv.start({"--tcp-only"}, {AGENT_MT})) return fail("the agent did not start");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(srv.tcp_port));
    qc = qc_open_tcp(&a);
    if (!qc) return fail("no connection to the agent");
    AllocEnvArgs ea{};
    HandleRes hr{};
    if (qc_AllocEnv(qc, &ea, &hr) != 0 || hr.status) return fail("alloc env");
    env = hr.handle;
    GetInfoArgs gi{env, 0x11010000};
    GetInfoRes gr{};
    if (qc_GetInfo(qc, &gi, &gr) != 0) return fail("handshake");
    qc_free(1, &gr);
    ConnectRecord rec{};
    rec.driver_class = const_cast<char *>(driver);
    rec.url = const_cast<char *>(url.c_str());
    // An empty user is sent as a null pointer; the password is always sent.
    rec.user = user.empty() ? nullptr : const_cast<char *>(user.c_str());
    rec.password = const_cast<char *>(password.c_str());
    ConnectArgs ca{env, &rec};
    ConnectRes cr{};
    if (qc_Connect(qc, &ca, &cr) != 0) return fail("connect call");
    conn = cr.handle;
    // The status is read before qc_free releases the reply.
    int st = cr.status;
    qc_free(6, &cr);
    if (st) return fail("connect status " + std::to_string(st));
    hr = HandleRes{};
    if (qc_AllocStmt(qc, &conn, &hr) != 0 || hr.status) return fail("alloc stmt");
    stmt = hr.handle;
    return true;
  }
  // Appends the agent's standard error, so a failed ASSERT on open shows what the agent printed.
  bool fail(const std::string &w) {
    why = w + "; agent said: " + srv.stderr_text();
    return false;
  }
  ~Session() {
    if (qc) qc_close(qc);
  }
  // Any procedure whose argument is one handle: its status, or -1 when the transport call fails.
  int call(uint32_t proc, uint32_t h) {
    int32_t res = -1;
    return qc_call(qc, proc, &h, &res) == 0 ? res : -1;
  }
  int prepare(const char *sql) {
    PrepareArgs a{stmt, const_cast<char *>(sql)};
    int32_t res = -1;
    return qc_Prepare(qc, &a, &res) == 0 ? res : -1;
  }
  // Procedure 14 executes the prepared statement.
  int execute() { return call(14, stmt); }
  // A nonzero prepare status is returned without executing.
  int run(const char *sql) {
    int st = prepare(sql);
    return st ? st : execute();
  }
  std::string errors() {
    GetErrorsRes res{};
    uint32_t h = stmt;
    if (qc_GetErrors(qc, &h, &res) != 0) return "(call failed)";
    std::string out;
    for (uint32_t i = 0; i < res.texts.count; i++)
      out += std::string(res.texts.texts[i] ? res.texts.texts[i] : "") + "\n";
    qc_free(3, &res);
    return out;
  }
  /* The first column of the first row, as text; "(error ...)" otherwise. */
  std::string first_value() {
    // Asks for one row only, so only the first row's first column is ever read.
    FetchArgs fa{stmt, 1};
    FetchRes fr{};
    if (qc_Fetch(qc, &fa, &fr) != 0) return "(fetch call failed)";
    std::string v;
    if (fr.status) {
      v = "(fetch status " + std::to_string(fr.status) + ")";
    } else if (fr.rows.rows_filled < 1 || fr.rows.cols_used < 1) {
      v = "(no row)";
    } else {
      v = value_text(&fr.rows.cols[0]);
    }
    qc_free(20, &fr);
    return v;
  }

  // Renders row 0 of a column as text for comparison with the expected strings.
  static std::string value_text(const ColumnBuffer *col) {
    if (col->ind[0] == -1) return "NULL";
    const void *p = rs_slot(col, 0);
    char buf[64];
    switch (col->type) {
      case RST_CHAR: case RST_STRING: {
        std::string s(static_cast<const char *>(p), strnlen(static_cast<const char *>(p), col->elem_len));
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
      }
      case RST_LONGCHAR: {
        LongValue lv;
        memcpy(&lv, p, sizeof lv);
        return lv.buf ? std::string(static_cast<char *>(lv.buf), lv.size) : "(no buffer)";
      }
      case RST_SHORT: {
        int16_t v;
        memcpy(&v, p, 2);
        return std::to_string(v);
      }
      case RST_LONG: {
        int32_t v;
        memcpy(&v, p, 4);
        return std::to_string(v);
      }
      case RST_DOUBLE: {
        double v;
        memcpy(&v, p, 8);
        // %.15g drops a zero fraction, so a double 3.0 prints as "3" and matches the same expected
        // text as an integer.
        snprintf(buf, sizeof buf, "%.15g", v);
        return buf;
      }
      case RST_DATE: {
        RsDate d;
        memcpy(&d, p, sizeof d);
        // Zero-padded, so year 2024, month 1, day 2 prints as "2024-01-02", the form of the date
        // literals in the cases.
        snprintf(buf, sizeof buf, "%04d-%02u-%02u", d.year, d.month, d.day);
        return buf;
      }
      case RST_TIME: {
        RsTime t;
        memcpy(&t, p, sizeof t);
        snprintf(buf, sizeof buf, "%02u:%02u:%02u", t.hour, t.minute, t.second);
        return buf;
      }
      case RST_TIMESTAMP: {
        RsTimestamp t;
        memcpy(&t, p, sizeof t);
        snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour,
                 t.minute, t.second);
        return buf;
      }
      default: return "(wire type " + std::to_string(col->type) + ")";
    }
  }
};

/* ---- Presto: the text the driver receives ------------------------------------ */

/* The SQL texts the stand-in wrote to its log so far (each ended by NUL). */
std::vector<std::string> logged_sql(const std::string &path) {
  // Reads the whole log and splits it at each NUL. Text after the last NUL is not returned, so
  // "a\0b\0c" yields {"a", "b"}.
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string all = ss.str();
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t nul; (nul = all.find('\0', at)) != std::string::npos; at = nul + 1)
    out.push_back(all.substr(at, nul - at));
  return out;
}

// Each test gets a fresh SQL log and one session to the Presto-class driver; the log path reaches
// the driver through the qmr.presto.sqllog JVM property.
class PrestoWire : public testing::Test {
 protected:
  Session s;
  std::string log_path;

  void SetUp() override {
    // mkstemp creates the file, so the log exists (and is empty) before the agent starts; only its
    // path is kept.
    char tmpl[] = "/tmp/escw_sql_XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    log_path = tmpl;
    // QMR_PRESTO_CLASSES is appended to the class path so that the driver class named below can be
    // loaded.
    std::string cp = class_path() + ":" + QMR_PRESTO_CLASSES;
    std::string opts = std::string(kJvmOpts) + " -Dqmr.presto.sqllog=" + log_path;
    ASSERT_TRUE(s.open(cp, opts, "com.facebook.presto.jdbc.PrestoDriver", "jdbc:presto:escw", "", ""))
        << s.why;
  }
  // Only the log is removed here; the agent stops when the fixture's Session member is destroyed
  // after TearDown.
  void TearDown() override {
    if (!log_path.empty()) unlink(log_path.c_str());
  }
  /* The last text the driver received, or "(nothing)". */
  std::string last_sql() {
    std::vector<std::string> all = logged_sql(log_path);
    return all.empty() ? "(nothing)" : all.back();
  }
  // Rereads the whole log on each call.
  size_t sql_count() { return logged_sql(log_path).size(); }
};

TEST_F(PrestoWire, EscapeClausesReachTheDriverTranslated) {
  struct Case {
    const char *client, *received;
  } cases[] = {
      /* scalar functions: a blank, then the mapped name and the argument list */
      {"SELECT {fn ucase('ab')}", "SELECT  upper('ab')"},
      {"SELECT {fn lcase('AB')}", "SELECT  lower('AB')"},
      {"SELECT {fn concat('a', 'b')}", "SELECT  concat('a', 'b')"},
      {"SELECT {fn locate('b', 'abc')}", "SELECT  strpos('b', 'abc')"},
      {"SELECT {fn char_length('abc')}", "SELECT  length('abc')"},
      {"SELECT {fn log(8)}", "SELECT  log2(8)"},
      {"SELECT {fn log10(100)}", "SELECT  log10(100)"},
      {"SELECT {fn dayofweek(d)} FROM t", "SELECT  day_of_week(d) FROM t"},
      {"SELECT {fn now()}", "SELECT  now()"},
      {"SELECT {fn pi()}", "SELECT  pi()"},
      {"SELECT {fn week(d)} FROM t", "SELECT  week((d),1) FROM t"},
      {"SELECT {fn convert(x, SQL_INTEGER)} FROM t", "SELECT cast(x as BIGINT) FROM t"},
      {"SELECT {fn convert(x, SQL_VARCHAR)} FROM t", "SELECT cast(x as VARCHAR) FROM t"},
      {"SELECT {fn convert(x, SQL_BINARY)} FROM t", "SELECT x FROM t"},
      /* date, time and timestamp literals */
      {"SELECT {d '2024-01-02'}", "SELECT DATE '2024-01-02'"},
      {"SELECT {t '10:11:12'}", "SELECT TIME '10:11:12'"},
      {"SELECT {ts '2024-01-02 10:11:12'}", "SELECT TIMESTAMP '2024-01-02 10:11:12'"},
      /* an outer join runs as the join itself ("oj" is no SQL) */
      {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x=b.x}", "SELECT * FROM a LEFT OUTER JOIN b ON a.x=b.x"},
      /* other clauses are written unchanged but for their braces */
      {"SELECT * FROM t WHERE s LIKE 'a!_%' {escape '!'}", "SELECT * FROM t WHERE s LIKE 'a!_%' escape '!'"},
      /* an escape that is not a function vanishes */
      {"SELECT 1 {foo}", "SELECT 1 "},
      /* interval functions: the unit becomes its quoted name */
      {"SELECT {fn timestampadd(SQL_TSI_DAY, 1, d)} FROM t", "SELECT  date_add( 'day' ,  1, d) FROM t"},
      {"SELECT {fn timestampdiff(SQL_TSI_MONTH, a, b)} FROM t", "SELECT  date_diff( 'month' ,  a, b) FROM t"},
      /* nesting: inner clauses first */
      {"SELECT {fn ucase({fn concat('a', 'b')})}", "SELECT  upper( concat('a', 'b'))"},
      {"SELECT {fn year({d '2024-01-02'})}", "SELECT  year(DATE '2024-01-02')"},
      /* quoted text is left alone; a trailing semicolon goes */
      {"SELECT '{fn ucase(x)}'", "SELECT '{fn ucase(x)}'"},
      {"SELECT 1;  ", "SELECT 1"},
  };
  // Creates the tables that the case texts name; these statements must succeed.
  for (const char *ddl : {"CREATE TABLE t (d DATE, x INT, a DATE, b DATE, s VARCHAR(10))",
                          "CREATE TABLE a (x INT)", "CREATE TABLE b (x INT)"})
    ASSERT_EQ(s.run(ddl), 0) << s.errors();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.client);
    size_t before = sql_count();
    /* The translated text goes to the driver once: a SELECT without
     * markers already runs at prepare, which execute then stands on.
     * Whether H2 can run the text does not matter here. */
    (void)s.run(c.client);
    // Exactly one new text per statement: a second logged text would mean that execute ran the
    // translated SQL again.
    EXPECT_EQ(sql_count(), before + 1);
    EXPECT_EQ(last_sql(), c.received);
  }
  EXPECT_TRUE(s.srv.alive());
}

// An unclosed brace is refused at prepare with status 68 and SQLSTATE 37000; the log count shows
// that no text reached the driver.
TEST_F(PrestoWire, OpenEscapeIsRefusedBeforeTheDriver) {
  size_t before = sql_count();
  EXPECT_EQ(s.prepare("SELECT {fn ucase('a')"), 68);
  EXPECT_EQ(sql_count(), before);
  EXPECT_EQ(s.errors(), "[JDBC Server]Syntax error or access[SQLSTATE:37000]\n");
}

/* One text parameter (RST_STRING) described as sql_type. */
RowSet *text_param(const char *value) {
  // Builds a one-column, one-row set that the caller frees with rs_destroy. snprintf's bound of 41
  // keeps at most 40 characters and a NUL, and a null value sets the indicator to -1 instead.
  RowSet *rs = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  rs_init(rs, 1);
  rs->cols[0].type = RST_STRING;
  rs->cols[0].elem_len = rs_type_size(RST_STRING, 40);
  rs->cols_used = 1;
  rs_alloc_rows(rs, 1);
  rs->rows_filled = 1;
  if (value) {
    snprintf(reinterpret_cast<char *>(rs_slot(&rs->cols[0], 0)), 41, "%s", value);
    rs->cols[0].ind[0] = 0;
  } else {
    rs->cols[0].ind[0] = -1;
  }
  return rs;
}

// Each case prepares the text, describes one parameter of the given SQL type, sends its value and
// executes. For example, type 12 with it's is quoted with the quote doubled ('it''s'), while type
// 4 with 42 goes in unquoted.
TEST_F(PrestoWire, ParametersAreSplicedAsLiterals) {
  struct Case {
    const char *client;
    int32_t sql_type; /* described SQL type */
    const char *value; /* null: a NULL value */
    int status;
    const char *received; /* null: the driver gets nothing */
  } cases[] = {
      {"SELECT ?", 12, "it's", 0, "SELECT 'it''s'"},
      {"SELECT 'a?b', ?", 12, "x", 0, "SELECT 'a?b', 'x'"},
      {"SELECT ?", 1, "''", 0, "SELECT ''''''"},
      {"SELECT ?", 4, "42", 0, "SELECT 42"},
      {"SELECT ?", 4, "-7.5", 0, "SELECT -7.5"},
      {"SELECT ?", 4, nullptr, 0, "SELECT NULL"},
      {"SELECT {fn ucase(?)}", 12, "ab", 0, "SELECT  upper('ab')"},
      {"SELECT {d ?}", 12, "2024-01-02", 0, "SELECT DATE '2024-01-02'"},
      /* text that is not a number is never spliced unquoted */
      {"SELECT ?", 4, "1; DROP TABLE t", 121, nullptr},
      {"SELECT ?", 4, "abc", 121, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.client + std::string(" / ") + (c.value ? c.value : "NULL"));
    ASSERT_EQ(s.prepare(c.client), 0) << s.errors();
    ParamDesc d{c.sql_type, RST_STRING, 40, 0, 1};
    SetParamDescsArgs da{s.stmt, {1, &d}};
    int32_t res = -1;
    ASSERT_EQ(qc_SetParamDescs(s.qc, &da, &res), 0);
    ASSERT_EQ(res, 0);
    RowSet *rows = text_param(c.value);
    SetParamsArgs pa{s.stmt, rows};
    ASSERT_EQ(qc_SetParams(s.qc, &pa, &res), 0);
    // The row set is freed as soon as SetParams has returned.
    rs_destroy(&rows);
    ASSERT_EQ(res, 0);
    size_t before = sql_count();
    int st = s.execute();
    // A null received text marks a refused value: status 121, the cast error and SQLSTATE 22018,
    // and no new logged text.
    if (c.received) {
      EXPECT_EQ(sql_count(), before + 1);
      EXPECT_EQ(last_sql(), c.received);
      EXPECT_EQ(st, c.status) << s.errors();
    } else {
      EXPECT_EQ(st, c.status);
      std::string e = s.errors();
      EXPECT_NE(e.find("Invalid character value for cast specification"), std::string::npos) << e;
      EXPECT_NE(e.find("[SQLSTATE:22018]"), std::string::npos) << e;
      EXPECT_EQ(sql_count(), before);
    }
  }
}

/* ---- real drivers: escape statements return the right values ------------------- */

enum : unsigned { ON_H2 = 1, ON_HSQLDB = 2, ON_DERBY = 4, ON_PG = 8, ON_ALL = 15 };

class EscapeValuesWire : public testing::TestWithParam<DbKind> {};

TEST_P(EscapeValuesWire, EscapeStatementsReturnTheirValues) {
  DbKind kind = GetParam();
  DriverEnv de = driver_env(kind, "escw");
  QMR_REQUIRE_DRIVER(de);
  Session s;
  ASSERT_TRUE(s.open(class_path(), kJvmOpts, de.info.driver_class, de.url, de.user, de.password)) << s.why;
  /* Tables of their own (PostgreSQL's database is shared): escw_one has one
   * row; escw_b matches one of escw_a's two rows. */
  const char *setup[] = {
      "DROP TABLE escw_one", "DROP TABLE escw_a", "DROP TABLE escw_b",
      "CREATE TABLE escw_one (id INT)", "INSERT INTO escw_one VALUES (1)",
      "CREATE TABLE escw_a (id INT, s VARCHAR(10))", "INSERT INTO escw_a VALUES (1, 'x_y')",
      "INSERT INTO escw_a VALUES (2, 'xzy')", "CREATE TABLE escw_b (id INT)",
      "INSERT INTO escw_b VALUES (1)",
  };
  // The first three statements are drops that fail on a fresh database, so their statuses are not
  // checked; every statement from index 3 on must succeed.
  for (size_t i = 0; i < sizeof setup / sizeof setup[0]; i++) {
    int st = s.run(setup[i]);
    if (i >= 3) {
      ASSERT_EQ(st, 0) << setup[i] << ": " << s.errors();
    } else {
      (void)s.errors();
    }
  }
  // The bit of this target; any kind other than H2, HSQLDB or Derby counts as PostgreSQL.
  unsigned me = kind == DB_H2 ? ON_H2 : kind == DB_HSQLDB ? ON_HSQLDB : kind == DB_DERBY ? ON_DERBY : ON_PG;
  struct Case {
    const char *sql, *want;
    unsigned on;
  } cases[] = {
      {"SELECT {fn ucase('ab')} FROM escw_one", "AB", ON_ALL},
      {"SELECT {fn lcase('AB')} FROM escw_one", "ab", ON_ALL},
      {"SELECT {fn concat('ab', 'cd')} FROM escw_one", "abcd", ON_ALL},
      {"SELECT {fn ucase({fn concat('ab', 'cd')})} FROM escw_one", "ABCD", ON_ALL},
      {"SELECT {fn length('abc')} FROM escw_one", "3", ON_ALL},
      {"SELECT {fn locate('c', 'abc')} FROM escw_one", "3", ON_ALL},
      {"SELECT {d '2024-01-02'} FROM escw_one", "2024-01-02", ON_ALL},
      {"SELECT {t '10:11:12'} FROM escw_one", "10:11:12", ON_ALL},
      {"SELECT {ts '2024-01-02 10:11:12'} FROM escw_one", "2024-01-02 10:11:12", ON_ALL},
      {"SELECT {fn year({d '2024-01-02'})} FROM escw_one", "2024", ON_ALL},
      {"SELECT {fn month({d '2024-01-02'})} FROM escw_one", "1", ON_ALL},
      {"SELECT {fn timestampadd(SQL_TSI_DAY, 1, {ts '2024-01-02 10:11:12'})} FROM escw_one",
       "2024-01-03 10:11:12", ON_ALL},
      {"SELECT {fn timestampdiff(SQL_TSI_DAY, {ts '2024-01-02 00:00:00'}, {ts '2024-01-05 00:00:00'})} "
       "FROM escw_one",
       "3", ON_H2 | ON_HSQLDB | ON_DERBY},
      {"SELECT escw_a.s FROM {oj escw_a LEFT OUTER JOIN escw_b ON escw_a.id = escw_b.id} "
       "WHERE escw_b.id IS NULL",
       "xzy", ON_ALL},
      /* HSQLDB's own escape processing loses the escape character (the
       * clause written out as ESCAPE '!' works there) */
      {"SELECT s FROM escw_a WHERE s LIKE 'x!_%' {escape '!'}", "x_y", ON_H2 | ON_DERBY | ON_PG},
  };
  for (const Case &c : cases) {
    // Cases whose mask lacks this target's bit are skipped: timestampdiff does not run on
    // PostgreSQL, and the escape clause does not run on HSQLDB.
    if (!(c.on & me)) continue;
    SCOPED_TRACE(c.sql);
    ASSERT_EQ(s.run(c.sql), 0) << s.errors();
    // Compared as value_text renders them. For example, month comes back as the integer 1 and
    // prints as "1", unpadded.
    EXPECT_EQ(s.first_value(), c.want);
  }
  // Cleanup; the statuses are ignored.
  for (const char *t : {"DROP TABLE escw_one", "DROP TABLE escw_a", "DROP TABLE escw_b"}) (void)s.run(t);
  EXPECT_TRUE(s.srv.alive());
}

// Each instance is named after its driver from kDrivers.
INSTANTIATE_TEST_SUITE_P(Drivers, EscapeValuesWire, testing::Values(DB_H2, DB_HSQLDB, DB_DERBY, DB_POSTGRES),
                         [](const testing::TestParamInfo<DbKind> &i) { return std::string(kDrivers[i.param].name); });

}  // namespace
