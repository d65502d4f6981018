/* Statement analysis through the agent's stack on H2, HSQLDB, Derby and
 * PostgreSQL: every refusal of a scrollable cursor for its SQL answers its
 * status with a message saying why, and parameter descriptions
 * (ENABLE_AUTO_IPD, then DescribeParams) name a marker's own column or
 * none: compared with the driver's own ParameterMetaData asked through
 * plain JDBC, and bound under the description they store and find the
 * rows. A statement's own error where the driver describes it before it
 * runs leaves the connection describing. Rows of the cursors the analysis
 * downgrades are checked against the forward read in scroll_model_test. */
#include <cctype>
#include <climits>
#include <cstdlib>

#include <strings.h>

#include "cursor/tests/scroll_fixture.h"

using namespace scroll_test;

namespace {

/* The driver's own type of parameter `index` of sql (PreparedStatement's
 * ParameterMetaData through plain JDBC); INT_MIN when the driver cannot
 * tell. */
int driver_param_type(jobject conn, const char *sql, int index) {
  JNIEnv *env = bridge_test::jni();
  JLocalFrame frame(env, JFRAME_SMALL);
  jobject ps = nullptr, md = nullptr;
  jint type = 0;
  jstring text = env->NewStringUTF(sql);
  int rc = JCallObjectMethod(env, conn, nullptr, "prepareStatement",
                             "(Ljava/lang/String;)Ljava/sql/PreparedStatement;", &ps, text);
  if (!rc)
    rc = JCallObjectMethod(env, ps, nullptr, "getParameterMetaData", "()Ljava/sql/ParameterMetaData;", &md);
  if (!rc) rc = JCallIntMethodIn(env, md, nullptr, "getParameterType", "(I)I", &type, index);
  if (rc) env->ExceptionClear();
  if (ps && JCallVoidMethod(env, ps, nullptr, "close", "()V")) env->ExceptionClear();
  return rc ? INT_MIN : type;
}

class Analysis : public ::testing::TestWithParam<std::string> {
 protected:
  Session s;
  Db db;
  void SetUp() override {
    db = db_named(GetParam(), "analysis");
    if (!db.available) GTEST_SKIP() << db.why;
    ASSERT_TRUE(s.open_with_capabilities(db)) << s.messages(s.env);
    drop();
    ASSERT_EQ(s.exec("CREATE TABLE ana_t (ID INT PRIMARY KEY, D DECIMAL(10,3), V VARCHAR(32))"), 0)
        << s.messages(s.conn);
    ASSERT_EQ(s.exec("CREATE TABLE ana_u (K INT, X DECIMAL(12,4), Y VARCHAR(9))"), 0) << s.messages(s.conn);
    ASSERT_EQ(s.exec("INSERT INTO ana_t VALUES (1, 6.5, 'v'), (2, 0, 'w'), (3, 7, 'x')"), 0) << s.messages(s.conn);
    ASSERT_EQ(s.exec("INSERT INTO ana_u VALUES (1, 5.5, 'K-7'), (2, 9, 'other')"), 0) << s.messages(s.conn);
  }
  void TearDown() override {
    if (db.available) drop();
  }
  void drop() {
    for (const char *t : {"ana_t", "ana_u", "ana_p"}) s.exec((std::string("DROP TABLE ") + t).c_str());
  }
  std::vector<std::string> drained(uint32_t h) {
    bridge_test::Drained d;
    EXPECT_EQ(s.t->DRV_GetErrors(h, &d.t), 0);
    return d.texts();
  }
};

std::string joined(const std::vector<std::string> &lines) {
  std::string out;
  for (const std::string &l : lines) out += l + "\n";
  return out;
}

/* Each refusal of a cursor for its SQL answers its status with a message
 * naming why (the status's own text where it has one). keyset: the keyset
 * size of a mixed cursor, 0 for a full keyset. */
TEST_P(Analysis, EveryRefusalSaysWhy) {
  const char *outer = "SELECT a.ID FROM ana_t a LEFT OUTER JOIN ana_u b ON a.ID = b.K";
  const struct {
    int type, keyset;
    const char *sql;
    int status;
    const char *why;
  } cases[] = {
      {1, 0, "SELECT ID FROM ana_t UNION SELECT K FROM ana_u", 89, "SELECT statement contains a UNION clause."},
      {1, 0, "SELECT V, COUNT(*) FROM ana_t GROUP BY V", 88, "SELECT statement contains a GROUP BY clause."},
      {1, 0, outer, 153, "Outer joins on a scrollable cursor require a static cursor"},
      {1, 3, outer, 153, "Outer joins on a scrollable cursor require a static cursor"},
      {2, 0, outer, 153, "Outer joins on a scrollable cursor require a static cursor"},
      {3, 0, "SELECT ID + 1, V FROM ana_t ORDER BY 1", 99, "Ordering on an expression is not supported."},
      /* refused by the driver's own prepare or by the analysis (68, naming
       * the number), whichever reads it first */
      {1, 0, "SELECT ID, V FROM ana_t ORDER BY 3", 0, nullptr},
      {3, 0, "SELECT ID, V FROM ana_t ORDER BY 3", 0, nullptr},
      {1, 0, "SELECT ID FROM ana_none WHERE ID = 1", 0, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.keyset) + ": " + c.sql);
    uint32_t h = s.stmt();
    ASSERT_EQ(s.opt(h, 0x32030006, c.type), 0);
    if (c.keyset) {
      ASSERT_EQ(s.opt(h, 0x32030008, c.keyset), 0);
    }
    const int st = s.t->DRV_Prepare(h, c.sql);
    const std::vector<std::string> said = drained(h);
    if (c.status) {
      EXPECT_EQ(st, c.status);
    } else {
      EXPECT_NE(st, 0);
    }
    ASSERT_FALSE(said.empty()) << "no message";
    if (c.why) {
      EXPECT_NE(joined(said).find(c.why), std::string::npos) << joined(said);
    }
    /* Refused, the statement runs nothing, and says so. */
    EXPECT_EQ(s.t->DRV_Execute(h), 22);
    EXPECT_NE(joined(drained(h)).find("Function sequence error"), std::string::npos);
  }
}

/* A set function in a subquery: keyset-driven, mixed and dynamic cursors
 * are served static, which the client reads back, and their rows are
 * those of the ordered result (every move: scroll_model_test). */
TEST_P(Analysis, ASetFunctionQueryIsServedStatic) {
  const char *sql = "SELECT ID, V FROM ana_t WHERE ID > (SELECT MIN(ID) FROM ana_t) ORDER BY ID";
  for (auto [type, keyset] : {std::pair<int32_t, int32_t>{1, 0}, {1, 2}, {2, 0}}) {
    SCOPED_TRACE(std::to_string(type) + "/" + std::to_string(keyset));
    uint32_t h = s.stmt();
    ASSERT_EQ(s.opt(h, 0x32030006, type), 0);
    ASSERT_EQ(s.opt(h, 0x32030009, 1), 0);
    if (keyset) {
      ASSERT_EQ(s.opt(h, 0x32030008, keyset), 0);
    }
    ASSERT_EQ(s.run(h, sql), 0) << s.messages(h);
    int32_t now = -1;
    ASSERT_EQ(s.t->DRV_GetInfo(h, 0x32030006, &now, 4, nullptr), 0);
    EXPECT_EQ(now, 3);
    StatusRowSet *out = nullptr;
    uint32_t fetched = 0;
    int32_t size = 0;
    ASSERT_EQ(s.t->DRV_ExtendedFetch(h, &out, 2, &fetched, &size, 0), 0) << s.messages(h);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(row_text(out->rows, 0), "3|x");
    srs_destroy(&out);
    /* A positioned update stays refused, and changes nothing. */
    uint16_t *statuses = nullptr;
    uint32_t count = 0;
    EXPECT_NE(s.t->DRV_SetPos(h, 1, 2, 0, &statuses, &count, values("s", {{"changed"}}), columns({2}), 1), 0);
    free(statuses);
    EXPECT_EQ(read_forward(s, "SELECT V FROM ana_t WHERE ID = 3"), std::vector<std::string>{"x"});
  }
}

/* A probe statement of ENABLE_AUTO_IPD that the database refuses (its
 * table went since the prepare): the option answers the failure with a
 * line saying what could not be done and the driver's own message after
 * it, moved from the probe's statement before that is freed. */
TEST_P(Analysis, AFailedProbeLeavesItsMessagesOnTheStatement) {
  ASSERT_EQ(s.exec("CREATE TABLE ana_p (ID INT PRIMARY KEY, V VARCHAR(8))"), 0) << s.messages(s.conn);
  uint32_t h = s.stmt();
  ASSERT_EQ(s.t->DRV_Prepare(h, "SELECT ID FROM ana_p WHERE V = ?"), 0) << s.messages(h);
  ASSERT_EQ(s.exec("DROP TABLE ana_p"), 0) << s.messages(s.conn);
  EXPECT_NE(s.opt(h, 0x3203000F, 1), 0);
  const std::vector<std::string> said = drained(h);
  ASSERT_GE(said.size(), 2u) << joined(said);
  EXPECT_NE(said[0].find("Parameters could not be described: a probe SELECT of their columns failed"),
            std::string::npos)
      << joined(said);
}

/* One statement's own error where the driver describes it before it runs
 * (PostgreSQL's prepared metadata: an unknown column, a marker whose type
 * only its value gives) is that statement's alone. Prepared inside the
 * client's transaction they leave it alone (nothing is described that was
 * not asked for: a failed describe would abort the transaction there), and
 * the client's work before and after them commits. The statement fails
 * with its message when it runs (the other databases refuse it at the
 * prepare), and on the same connection a statement with markers prepared
 * after it is still described before it runs, and SELECTs with markers
 * that the analysis cannot read (one in an ANSI join's ON, one in an ORDER
 * BY expression) are still served static read-only, with the rows of the
 * forward read of the same SELECT with the value written in. */
TEST_P(Analysis, OneStatementsErrorLeavesDescribingOn) {
  int32_t off = 0, on = 1;
  ASSERT_EQ(s.t->DRV_SetOption(s.conn, 0x22030000, &off), 0) << s.messages(s.conn);
  ASSERT_EQ(s.exec("INSERT INTO ana_t VALUES (4, 1, 'y')"), 0) << s.messages(s.conn);
  uint32_t bad = s.stmt();
  int st = s.t->DRV_Prepare(bad, "SELECT NOSUCH FROM ana_t WHERE ID > ?");
  /* PostgreSQL describes it only with the value's type: 42P18 */
  s.t->DRV_Prepare(s.stmt(), "SELECT ID FROM ana_t WHERE ? IS NULL");
  EXPECT_EQ(s.exec("INSERT INTO ana_t VALUES (5, 2, 'z')"), 0) << s.messages(s.conn);
  EXPECT_EQ(s.t->DRV_Commit(s.conn), 0) << s.messages(s.conn);
  ASSERT_EQ(s.t->DRV_SetOption(s.conn, 0x22030000, &on), 0) << s.messages(s.conn);
  EXPECT_EQ(read_forward(s, "SELECT ID FROM ana_t WHERE ID > 3 ORDER BY ID"), (std::vector<std::string>{"4", "5"}));

  if (st == 0) {
    ASSERT_EQ(s.t->DRV_SetParamDescs(bad, 1, std::vector<ParamDesc>{{4, RST_LONG, 10, 0, 1}}.data()), 0);
    ASSERT_EQ(s.t->DRV_SetParams(bad, values("i", {{"1"}})), 0) << s.messages(bad);
    st = s.t->DRV_Execute(bad);
  }
  EXPECT_NE(st, 0);
  std::string said = joined(drained(bad));
  for (char &ch : said) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  EXPECT_NE(said.find("nosuch"), std::string::npos) << said;

  uint32_t h = s.stmt();
  ASSERT_EQ(s.t->DRV_Prepare(h, "SELECT ID, V FROM ana_t WHERE ID > ?"), 0) << s.messages(h);
  uint16_t n = 0;
  ColumnDescriptor *cols = nullptr;
  ASSERT_EQ(s.t->DRV_DescribeCols(h, &n, &cols), 0) << s.messages(h);
  EXPECT_EQ(n, 2) << "described before it runs";
  if (n == 2) {
    EXPECT_EQ(strcasecmp(cols[0].name, "ID"), 0) << cols[0].name;
    EXPECT_EQ(strcasecmp(cols[1].name, "V"), 0) << cols[1].name;
  }
  coldescs_free(cols, n);

  const struct {
    const char *sql, *with_value;
    std::vector<std::string> rows;
  } unread[] = {
      {"SELECT a.ID, b.Y FROM ana_t a JOIN ana_u b ON a.ID = b.K AND b.X > ? ORDER BY a.ID",
       "SELECT a.ID, b.Y FROM ana_t a JOIN ana_u b ON a.ID = b.K AND b.X > 5 ORDER BY a.ID", {"1|K-7", "2|other"}},
      {"SELECT ID, V FROM ana_t ORDER BY CASE WHEN D > ? THEN 0 ELSE 1 END, ID",
       "SELECT ID, V FROM ana_t ORDER BY CASE WHEN D > 5 THEN 0 ELSE 1 END, ID",
       {"1|v", "3|x", "2|w", "4|y", "5|z"}},
  };
  for (const auto &q : unread) {
    SCOPED_TRACE(q.sql);
    ASSERT_EQ(read_forward(s, q.with_value), q.rows);
    h = s.stmt();
    ASSERT_EQ(s.opt(h, 0x32030006, 1), 0);
    ASSERT_EQ(s.opt(h, 0x32030009, 5), 0);
    ASSERT_EQ(s.t->DRV_Prepare(h, q.sql), 0) << s.messages(h);
    int32_t type = -1;
    ASSERT_EQ(s.t->DRV_GetInfo(h, 0x32030006, &type, 4, nullptr), 0);
    EXPECT_EQ(type, 3) << "served static";
    ASSERT_EQ(s.t->DRV_SetParamDescs(h, 1, std::vector<ParamDesc>{{4, RST_LONG, 10, 0, 1}}.data()), 0);
    ASSERT_EQ(s.t->DRV_SetParams(h, values("i", {{"5"}})), 0) << s.messages(h);
    ASSERT_EQ(s.t->DRV_Execute(h), 0) << s.messages(h);
    StatusRowSet *out = nullptr;
    uint32_t fetched = 0;
    int32_t size = 0;
    ASSERT_EQ(s.t->DRV_ExtendedFetch(h, &out, 1, &fetched, &size, 2), 0) << s.messages(h);
    std::vector<std::string> got;
    for (int32_t i = 0; out && i < out->rows.rows_filled; i++) got.push_back(row_text(out->rows, i));
    srs_destroy(&out);
    EXPECT_EQ(got, q.rows);
  }
}

/* A value bound under a description: a text in a string slot, a number
 * in a 32-bit one. */
RowSet *bound(const ColumnDescriptor *d, const std::vector<std::string> &texts) {
  std::string kinds;
  for (size_t i = 0; i < texts.size(); i++) kinds += d[i].wire_type == RST_LONG ? 'i' : 's';
  return values(kinds, {texts});
}

/* Parameter descriptions of markers inside subqueries and on a derived
 * table's column: marker 1 (Y of ana_u, or V of ana_t through the derived
 * table's D) is described as the driver describes it or with the default
 * description, never as ana_t.D; the other markers as their columns.
 * Bound under those descriptions, each statement does its work. */
TEST_P(Analysis, MarkersAreDescribedOnlyFromTheirOwnColumns) {
  JConn *c = jdbc_conn_lookup(s.conn);
  ASSERT_TRUE(c && c->connection);
  const struct {
    const char *sql;
    std::vector<std::string> values;
    int32_t rows; /* rows changed, or -1: the rows read, in `read` */
    const char *read;
  } cases[] = {
      {"SELECT ID FROM ana_t WHERE D = 1 + (SELECT MAX(X) FROM ana_u WHERE Y = ?)", {"K-7"}, -1, "1"},
      {"SELECT ID FROM (SELECT ID, V AS D FROM ana_t) Q WHERE D = ?", {"v"}, -1, "1"},
      {"UPDATE ana_t SET D = (SELECT MAX(X) FROM ana_u WHERE Y = ?) WHERE ID = ?", {"K-7", "1"}, 1, nullptr},
      {"DELETE FROM ana_t WHERE D > COALESCE((SELECT MAX(X) FROM ana_u WHERE Y = ?), 0)", {"K-7"}, 1, nullptr},
  };
  for (const auto &cs : cases) {
    SCOPED_TRACE(cs.sql);
    uint32_t h = s.stmt();
    ASSERT_EQ(s.t->DRV_Prepare(h, cs.sql), 0) << s.messages(h);
    ASSERT_EQ(s.opt(h, 0x3203000F, 1), 0) << s.messages(h);
    uint16_t n = 0;
    ColumnDescriptor *d = nullptr;
    ASSERT_EQ(s.t->DRV_DescribeParams(h, &n, &d), 0);
    ASSERT_EQ(n, cs.values.size());
    const int driver = driver_param_type(c->connection, cs.sql, 1);
    EXPECT_TRUE(d[0].sql_type_desc == -9999 || d[0].sql_type == driver)
        << "type " << d[0].sql_type << ", the driver's " << driver;
    EXPECT_NE(d[0].sql_type, 3) << "described as D";
    EXPECT_NE(d[0].sql_type, 2) << "described as D";
    /* The key of the UPDATE keeps the description of its column. */
    if (n == 2) {
      EXPECT_EQ(d[1].sql_type, 4);
    }
    std::vector<ParamDesc> descs;
    for (uint16_t i = 0; i < n; i++)
      descs.push_back(ParamDesc{d[i].sql_type, d[i].wire_type, d[i].col_size, static_cast<uint16_t>(d[i].scale), 1});
    ASSERT_EQ(s.t->DRV_SetParams(h, bound(d, cs.values)), 0) << s.messages(h);
    ASSERT_EQ(s.t->DRV_SetParamDescs(h, n, descs.data()), 0) << s.messages(h);
    coldescs_free(d, n);
    ASSERT_EQ(s.t->DRV_Execute(h), 0) << s.messages(h);
    if (cs.rows >= 0) {
      int32_t count = -1;
      ASSERT_EQ(s.t->DRV_GetInfo(h, 0x32010000, &count, 4, nullptr), 0);
      EXPECT_EQ(count, cs.rows);
      continue;
    }
    RowSet rs{};
    ASSERT_EQ(s.t->DRV_Fetch(h, 10, &rs), 0) << s.messages(h);
    ASSERT_EQ(rs.rows_filled, 1);
    EXPECT_EQ(row_text(rs, 0), cs.read);
    rs_free(&rs);
  }
  /* The UPDATE stored MAX(X) of Y = 'K-7' in row 1; the DELETE took the
   * row whose D was above it. */
  const std::vector<std::string> rows = read_forward(s, "SELECT ID, D FROM ana_t ORDER BY ID");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].substr(0, 5), "1|5.5") << rows[0];
  EXPECT_EQ(rows[1].substr(0, 3), "2|0") << rows[1];
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Db, Analysis, ::testing::Values("H2", "HSQLDB", "Derby", "PostgreSQL"),
                         [](const ::testing::TestParamInfo<std::string> &i) { return i.param; });
