/* Procedure output values: a {call ...} with input, output and
 * input-output parameters on HSQLDB answers 80 at execution, and the
 * output row set then holds the input values as sent and the output values
 * read back (NULLs, values cut to their slots, every wire type the getters
 * cover); functions on PostgreSQL, also in the return-value forms, when
 * QMR_PG_URL is set. On both: integer outputs of every registered type into
 * every integer slot (58 where the slot's type cannot hold the value), texts
 * cut after a whole character with 19; on PostgreSQL dates of every era
 * compared with the database's own text of them. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jdbc/j-cat.h"
#include "jdbc/j-exec.h"
#include "jdbc/tests/bridge_fixture.h"
#include "tests/support/date_text.h"
#include <fstream>
#include <memory>

using namespace bridge_test;

namespace {

/* The VM's class path gets the PostgreSQL driver too (the VM starts once). */
uint32_t open_env_all() {
  std::string cp = std::string(QMR_JAVA_TEST_CLASSES) +
                   ":/usr/share/java/h2.jar:/usr/share/java/hsqldb.jar:/usr/share/java/derby.jar:"
                   "/usr/share/java/postgresql.jar";
  setenv("CLASSPATH", cp.c_str(), 1);
  setenv("QMR_JVM_OPTS", "-Duser.timezone=UTC -Dfile.encoding=UTF-8 -Xmx256m", 1);
  uint32_t env = 0;
  EXPECT_EQ(jdbc_AllocEnv(nullptr, &env), 0);
  char buf[16] = "";
  EXPECT_EQ(jdbc_GetInfo(env, JDBC_HANDSHAKE_ITEM, buf, sizeof buf, nullptr), 0);
  return env;
}

/* A parameter row set of one row, column by column. */
struct Params {
  Params(const Params &) = delete;
  Params &operator=(const Params &) = delete;
  RowSet *rs = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  explicit Params(std::initializer_list<std::pair<uint32_t, uint32_t>> cols) {
    rs_init(rs, static_cast<uint16_t>(cols.size()));
    uint16_t i = 0;
    for (auto [type, len] : cols) {
      rs->cols[i].type = type;
      rs->cols[i].elem_len = rs_type_size(type, len);
      i++;
    }
    rs->cols_used = i;
    rs_alloc_rows(rs, 1);
    rs->rows_filled = 1;
  }
  ~Params() { rs_destroy(&rs); }
  template <class T> void put(uint16_t c, T v) {
    memcpy(rs_slot(&rs->cols[c], 0), &v, sizeof v);
    rs->cols[c].ind[0] = 0;
  }
  void text(uint16_t c, const char *s) {
    strcpy(reinterpret_cast<char *>(rs_slot(&rs->cols[c], 0)), s);
    rs->cols[c].ind[0] = 0;
  }
  void long_text(uint16_t c, const char *s) {
    LongValue lv{static_cast<uint32_t>(strlen(s)), strdup(s)};
    memcpy(rs_slot(&rs->cols[c], 0), &lv, sizeof lv);
    rs->cols[c].ind[0] = 0;
  }
  RowSet *release() {
    RowSet *r = rs;
    rs = nullptr;
    return r;
  }
};

std::string value(const RowSet &rs, int c) {
  const ColumnBuffer *b = &rs.cols[c];
  if (b->ind[0] == -1) return "NULL";
  const unsigned char *p = rs_slot(b, 0);
  switch (b->type) {
    case RST_STRING: case RST_CHAR:
      return std::string(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), b->elem_len));
    case RST_LONG: { int32_t v; memcpy(&v, p, 4); return std::to_string(v); }
    case RST_SHORT: { int16_t v; memcpy(&v, p, 2); return std::to_string(v); }
    case RST_USHORT: { uint16_t v; memcpy(&v, p, 2); return std::to_string(v); }
    case RST_ULONG: { uint32_t v; memcpy(&v, p, 4); return std::to_string(v); }
    case RST_UTINYINT: case RST_BIT: case RST_STINYINT: return std::to_string(p[0]);
    case RST_DOUBLE: { double v; memcpy(&v, p, 8); char t[32]; snprintf(t, sizeof t, "%.3f", v); return t; }
    case RST_TIMESTAMP: {
      RsTimestamp t;
      memcpy(&t, p, sizeof t);
      char s[64];
      snprintf(s, sizeof s, "%04d-%02u-%02u %02u:%02u:%02u.%u", t.year, t.month, t.day, t.hour, t.minute, t.second,
               t.fraction);
      return s;
    }
    case RST_DATE: {
      RsDate d;
      memcpy(&d, p, sizeof d);
      char s[32];
      snprintf(s, sizeof s, "%04d-%02u-%02u", d.year, d.month, d.day);
      return s;
    }
    case RST_VARBIN32: {
      uint32_t n;
      memcpy(&n, p, 4);
      std::string s;
      char h[4];
      for (uint32_t i = 0; i < n; i++) {
        snprintf(h, sizeof h, "%02x", p[4 + i]);
        s += h;
      }
      return s;
    }
    case RST_VARCHAR8: return std::string(reinterpret_cast<const char *>(p + 1), p[0]);
    case RST_WSTRING: {
      std::string s;
      for (size_t i = 0; i + 4 <= b->elem_len; i += 4) {
        uint32_t ch;
        memcpy(&ch, p + i, 4);
        if (!ch) break;
        s.push_back(static_cast<char>(ch));
      }
      return s;
    }
    case RST_LONGCHAR: {
      LongValue lv;
      memcpy(&lv, p, sizeof lv);
      return lv.buf ? std::string(static_cast<const char *>(lv.buf), lv.size) : "(no buffer)";
    }
    default: return "?";
  }
}

std::string row_of(const RowSet &rs) {
  std::string s;
  for (int c = 0; c < rs.cols_used; c++) s += (c ? " | " : "") + value(rs, c);
  return s;
}

ParamDesc desc(int sql_type, int direction) { return ParamDesc{sql_type, 0, 0, 0, static_cast<int16_t>(direction)}; }

/* The output values of the statement: a fetch of zero rows, which must
 * answer `want`; the row as text for 0 and 19 (the values are all there
 * then), else "status N". 19 comes with its message. */
std::string fetch_outputs(uint32_t stmt, int want = 0) {
  RowSet out{};
  int st = jdbc_Fetch(stmt, 0, &out);
  EXPECT_EQ(st, want);
  std::string m = drained_text(stmt);
  std::string s = st && st != STATUS_TRUNCATED ? "status " + std::to_string(st) : row_of(out);
  if (!st || st == STATUS_TRUNCATED) {
    EXPECT_EQ(out.rows_filled, 1);
  }
  if (st == STATUS_TRUNCATED) {
    EXPECT_EQ(m, "[JDBC Server]Data was truncated[SQLSTATE:01004]\n");
  }
  rs_free(&out);
  return s;
}


/* Prepares sql on stmt, sets the descriptions and the row, executes: the
 * first failing status (80 when the outputs wait). */
int call_on(uint32_t stmt, const char *sql, std::vector<ParamDesc> descs, Params &p) {
  int st = jdbc_Prepare(stmt, sql);
  if (!st) st = jdbc_SetParamDescs(stmt, static_cast<uint16_t>(descs.size()), descs.data());
  if (!st) st = jdbc_SetParams(stmt, p.release());
  return st ? st : jdbc_Execute(stmt);
}

/* The integer slot types and the values each holds. */
struct IntSlot {
  uint32_t type;
  int64_t lo, hi;
  const char *name;
};
const IntSlot kIntSlots[] = {
    {RST_UTINYINT, 0, 0, "2 (0 or 1)"}, {RST_STINYINT, INT8_MIN, INT8_MAX, "3"}, {RST_SHORT, INT16_MIN, INT16_MAX, "4"},
    {RST_LONG, INT32_MIN, INT32_MAX, "5"}, {RST_BIT, 0, UINT8_MAX, "6"},       {RST_USHORT, 0, UINT16_MAX, "7"},
    {RST_ULONG, 0, UINT32_MAX, "8"},
};

/* The value of an integer slot of the type. */
int64_t int_slot_value(uint32_t type, const unsigned char *p) {
  switch (type) {
    case RST_STINYINT: return static_cast<int8_t>(p[0]);
    case RST_SHORT: { int16_t v; memcpy(&v, p, 2); return v; }
    case RST_LONG: { int32_t v; memcpy(&v, p, 4); return v; }
    case RST_USHORT: { uint16_t v; memcpy(&v, p, 2); return v; }
    case RST_ULONG: { uint32_t v; memcpy(&v, p, 4); return v; }
    default: return p[0];
  }
}

/* A procedure of one input and one output parameter of the same SQL type
 * that hands the input back, and values of that type to send through it. */
struct IntProc {
  const char *call;
  int sql_type;
  std::vector<int64_t> values;
};

/* Each value through each procedure into each integer slot: the value where
 * the slot's type holds it (type 2 holds 1 for any nonzero value), else 58
 * with "Numeric value out of range". */
void check_output_integers(uint32_t stmt, const std::vector<IntProc> &procs) {
  for (const IntProc &proc : procs) {
    for (int64_t v : proc.values) {
      for (const IntSlot &slot : kIntSlots) {
        SCOPED_TRACE(std::string(proc.call) + " value " + std::to_string(v) + " into slot type " + slot.name);
        Params p({{RST_STRING, 24}, {slot.type, 8}});
        p.text(0, std::to_string(v).c_str());
        ASSERT_EQ(call_on(stmt, proc.call, {desc(proc.sql_type, 1), desc(proc.sql_type, 4)}, p),
                  STATUS_OUTPUT_PENDING)
            << drained_text(stmt);
        RowSet out{};
        int st = jdbc_Fetch(stmt, 0, &out);
        std::string m = drained_text(stmt);
        bool fits = slot.type == RST_UTINYINT || (v >= slot.lo && v <= slot.hi);
        if (fits) {
          ASSERT_EQ(st, 0) << m;
          ASSERT_EQ(out.cols_used, 2);
          EXPECT_EQ(out.cols[1].ind[0], 0);
          EXPECT_EQ(int_slot_value(slot.type, rs_slot(&out.cols[1], 0)), slot.type == RST_UTINYINT ? v != 0 : v);
        } else {
          EXPECT_EQ(st, STATUS_OUT_OF_RANGE);
          EXPECT_EQ(m, "[JDBC Server]Numeric value out of range[SQLSTATE:22003]\n");
        }
        rs_free(&out);
      }
    }
  }
}

/* One text through a procedure of a text input and a text output into an
 * output slot: the slot's leading bytes and the fetch's status. */
struct TextCut {
  const char *value;
  uint32_t type, declared;
  std::vector<unsigned char> bytes;
  int status;
};

std::vector<unsigned char> bytes_of(const char *s, size_t n) { return std::vector<unsigned char>(s, s + n); }
std::vector<unsigned char> counted8(const char *s) {
  std::vector<unsigned char> v{static_cast<unsigned char>(strlen(s))};
  v.insert(v.end(), s, s + strlen(s));
  return v;
}
std::vector<unsigned char> wide(std::initializer_list<uint32_t> chars) {
  std::vector<unsigned char> v;
  for (uint32_t c : chars)
    for (int i = 0; i < 4; i++) v.push_back(static_cast<unsigned char>(c >> (8 * i)));
  return v;
}

/* The cases of both databases: cut after the last whole character that
 * fits (two-byte and three-byte characters), with 19; a text that fits
 * answers 0. */
const TextCut kTextCuts[] = {
    {"abcdefghij", RST_STRING, 4, bytes_of("abcd\0", 5), STATUS_TRUNCATED},
    {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", RST_STRING, 5, bytes_of("\xc3\xa9\xc3\xa9\0", 5), STATUS_TRUNCATED},
    {"\xe2\x82\xac\xe2\x82\xac", RST_STRING, 5, bytes_of("\xe2\x82\xac\0", 4), STATUS_TRUNCATED},
    {"\xe2\x82\xac\xe2\x82\xac", RST_STRING, 6, bytes_of("\xe2\x82\xac\xe2\x82\xac\0", 7), 0},
    {"\xe2\x82\xac\xe2\x82\xac", RST_CHAR, 6, bytes_of("\xe2\x82\xac\0\0\0", 6), STATUS_TRUNCATED},
    {"a\xc3\xa9\xc3\xa9", RST_VARCHAR8, 4, counted8("a\xc3\xa9"), STATUS_TRUNCATED},
    {"a\xc3\xa9" "b", RST_WCHAR, 2, wide({0x61, 0xe9}), STATUS_TRUNCATED},
    {"a\xc3\xa9", RST_WSTRING, 2, wide({0x61, 0xe9, 0}), 0},
};

void check_text_cuts(uint32_t stmt, const char *call) {
  for (const TextCut &c : kTextCuts) {
    SCOPED_TRACE(std::string(c.value) + " into type " + std::to_string(c.type) + " of " + std::to_string(c.declared));
    Params p({{RST_STRING, 40}, {c.type, c.declared}});
    p.text(0, c.value);
    ASSERT_EQ(call_on(stmt, call, {desc(12, 1), desc(12, 4)}, p), STATUS_OUTPUT_PENDING) << drained_text(stmt);
    RowSet out{};
    int st = jdbc_Fetch(stmt, 0, &out);
    std::string m = drained_text(stmt);
    EXPECT_EQ(st, c.status) << m;
    if (st == STATUS_TRUNCATED) {
      EXPECT_EQ(m, "[JDBC Server]Data was truncated[SQLSTATE:01004]\n");
    }
    ASSERT_EQ(out.cols_used, 2);
    ASSERT_GE(out.cols[1].elem_len, c.bytes.size());
    std::vector<unsigned char> got(rs_slot(&out.cols[1], 0), rs_slot(&out.cols[1], 0) + c.bytes.size());
    EXPECT_EQ(got, c.bytes);
    rs_free(&out);
  }
}

class ProcOut : public ::testing::Test {
 protected:
  uint32_t env = 0, conn = 0, stmt = 0;
  DrvCallOwnerScope *scope = nullptr;
  void SetUp() override {
    scope = new DrvCallOwnerScope(CLIENT_A);
    env = open_env_all();
    Record r("org.hsqldb.jdbc.JDBCDriver", "jdbc:hsqldb:mem:procout", "SA", "");
    ASSERT_EQ(jdbc_Connect(env, &r.r, &conn), 0);
    ASSERT_EQ(jdbc_AllocStmt(conn, &stmt), 0);
    const char *ddl[] = {
        "CREATE PROCEDURE PO_IO(IN A INT, OUT B INT, INOUT C VARCHAR(20)) BEGIN ATOMIC SET B = A * 2; "
        "SET C = C || '!'; END",
        "CREATE PROCEDURE PO_NULL(IN A INT, OUT B INT) BEGIN ATOMIC SET B = NULL; END",
        "CREATE PROCEDURE PO_TYPES(INOUT D DOUBLE, INOUT T TIMESTAMP, INOUT S SMALLINT, INOUT V VARBINARY(8), "
        "INOUT W VARCHAR(20), INOUT L VARCHAR(100), INOUT K VARCHAR(20), INOUT DT DATE, INOUT U INT, "
        "INOUT BT BOOLEAN) "
        "BEGIN ATOMIC SET D = 2.5; SET T = TIMESTAMP '2021-03-04 05:06:07.5'; SET S = -7; "
        "SET V = X'00FF10'; SET W = 'wide'; SET L = 'a long text'; SET K = 'counted'; "
        "SET DT = DATE '1999-12-31'; SET U = 70000; SET BT = TRUE; END",
        "CREATE PROCEDURE PO_INOUT(IN A INT, INOUT C VARCHAR(20)) BEGIN ATOMIC SET C = C || A; END",
        "CREATE PROCEDURE PO_I(IN V INT, OUT W INT) BEGIN ATOMIC SET W = V; END",
        "CREATE PROCEDURE PO_S(IN V SMALLINT, OUT W SMALLINT) BEGIN ATOMIC SET W = V; END",
        "CREATE PROCEDURE PO_B(IN V BIGINT, OUT W BIGINT) BEGIN ATOMIC SET W = V; END",
        "CREATE PROCEDURE PO_T(IN V VARCHAR(40), OUT W VARCHAR(40)) BEGIN ATOMIC SET W = V; END",
    };
    for (const char *sql : ddl) {
      int st = jdbc_Prepare(stmt, sql);
      if (!st) st = jdbc_Execute(stmt);
      if (st) drain(stmt); /* already there from an earlier test */
    }
  }
  void TearDown() override {
    jdbc_FreeStmt(stmt);
    jdbc_Disconnect(conn);
    jdbc_FreeEnv(env);
    delete scope;
  }
  std::string messages() {
    std::string s;
    for (auto &m : drain(stmt)) s += m + "\n";
    return s;
  }
  /* Prepares call, sets descriptions and the row, executes: the status. */
  int call(const char *sql, std::vector<ParamDesc> descs, Params &p) {
    int st = jdbc_Prepare(stmt, sql);
    if (st) return st;
    st = jdbc_SetParamDescs(stmt, static_cast<uint16_t>(descs.size()), descs.data());
    if (st) return st;
    st = jdbc_SetParams(stmt, p.release());
    if (st) return st;
    return jdbc_Execute(stmt);
  }
  /* The output values as the client reads them: a fetch of zero rows,
   * answering `want` (19 when a text was cut to its slot, the values all
   * there). */
  std::string outputs(int want = 0) { return fetch_outputs(stmt, want); }
};

TEST_F(ProcOut, InputOutputAndInputOutputParameters) {
  struct Case {
    const char *sql;
    int a;
    const char *c;
    uint32_t c_len;
    const char *expected;
    int status = 0;
  } cases[] = {
      {"{call PO_IO(?, ?, ?)}", 21, "ab", 20, "21 | 42 | ab!"},
      {"{CALL PO_IO(?, ?, ?)}", -4, "", 20, "-4 | -8 | !"},
      /* an input-output text is cut to the column's slot, and says so */
      {"{call PO_IO(?, ?, ?)}", 1, "abc", 3, "1 | 2 | abc", STATUS_TRUNCATED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    Params p({{RST_LONG, 4}, {RST_LONG, 4}, {RST_STRING, c.c_len}});
    p.put<int32_t>(0, c.a);
    p.text(2, c.c);
    ASSERT_EQ(call(c.sql, {desc(4, 1), desc(4, 4), desc(12, 2)}, p), STATUS_OUTPUT_PENDING) << messages();
    EXPECT_EQ(outputs(c.status), c.expected);
    /* A second read gives the same values. */
    EXPECT_EQ(outputs(c.status), c.expected);
  }
}

TEST_F(ProcOut, InputOutputTextComesBackAndIsCut) {
  struct Case {
    int a;
    const char *c;
    uint32_t len;
    const char *expected;
    int status = 0;
  } cases[] = {{7, "n", 20, "7 | n7"}, {123, "ab", 4, "123 | ab12", STATUS_TRUNCATED}, {5, "", 20, "5 | 5"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    Params p({{RST_LONG, 4}, {RST_STRING, c.len}});
    p.put<int32_t>(0, c.a);
    p.text(1, c.c);
    ASSERT_EQ(call("{call PO_INOUT(?, ?)}", {desc(4, 1), desc(12, 2)}, p), STATUS_OUTPUT_PENDING) << messages();
    EXPECT_EQ(outputs(c.status), c.expected);
    EXPECT_EQ(outputs(c.status), c.expected);
  }
}

TEST_F(ProcOut, NullOutputHasItsIndicator) {
  Params p({{RST_LONG, 4}, {RST_LONG, 4}});
  p.put<int32_t>(0, 5);
  p.put<int32_t>(1, 99); /* what the client left in an output slot is replaced */
  ASSERT_EQ(call("{call PO_NULL(?, ?)}", {desc(4, 1), desc(4, 4)}, p), STATUS_OUTPUT_PENDING) << messages();
  EXPECT_EQ(outputs(), "5 | NULL");
}

TEST_F(ProcOut, EveryGetterStoresItsWireType) {
  Params p({{RST_DOUBLE, 8},
            {RST_TIMESTAMP, 16},
            {RST_SHORT, 2},
            {RST_VARBIN32, 8},
            {RST_WSTRING, 20},
            {RST_LONGCHAR, 0},
            {RST_VARCHAR8, 20},
            {RST_DATE, 6},
            {RST_ULONG, 4},
            {RST_UTINYINT, 1}});
  /* Input-output parameters sent as NULL (a text for the long one, whose
   * buffer the procedure's value replaces in the copy). */
  p.long_text(5, "client text");
  std::vector<ParamDesc> d = {desc(8, 2),  desc(93, 2), desc(5, 2),  desc(-3, 2), desc(12, 2),
                              desc(12, 2), desc(12, 2), desc(91, 2), desc(4, 2),  desc(16, 2)};
  ASSERT_EQ(call("{call PO_TYPES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)}", d, p), STATUS_OUTPUT_PENDING) << messages();
  EXPECT_EQ(outputs(),
            "2.500 | 2021-03-04 05:06:07.500000000 | -7 | 00ff10 | wide | a long text | counted | 1999-12-31 | "
            "70000 | 1");
}

TEST_F(ProcOut, InputsKeepTheirValuesAndLongCopiesAreOwn) {
  /* Only inputs: the copy equals the parameter rows, long values copied. */
  JStmt *rec = jdbc_stmt_lookup(stmt);
  ASSERT_NE(rec, nullptr);
  Params p({{RST_LONGCHAR, 0}, {RST_STRING, 8}});
  p.long_text(0, "long input");
  p.text(1, "short");
  rs_destroy(&rec->params);
  rec->params = p.release();
  RowSet out{};
  ASSERT_EQ(fetchCallProc(rec, &out), 0);
  EXPECT_EQ(row_of(out), "long input | short");
  LongValue a, b;
  memcpy(&a, rs_slot(&out.cols[0], 0), sizeof a);
  memcpy(&b, rs_slot(&rec->params->cols[0], 0), sizeof b);
  EXPECT_NE(a.buf, b.buf);
  rs_free(&out);
  /* An output parameter of a type no getter stores: 15, nothing left behind. */
  Params odd({{RST_LONG, 4}, {RST_NONE, 1}});
  odd.put<int32_t>(0, 1);
  rs_destroy(&rec->params);
  rec->params = odd.release();
  ParamDesc d[] = {desc(4, 1), desc(4, 4)};
  ASSERT_EQ(jdbc_SetParamDescs(stmt, 2, d), 0);
  rec = jdbc_stmt_lookup(stmt);
  EXPECT_EQ(fetchCallProc(rec, &out), 15);
  EXPECT_EQ(out.cols_used, 0);
  EXPECT_EQ(out.cols, nullptr);
  /* No parameter rows: an empty result. */
  rs_destroy(&rec->params);
  ASSERT_EQ(fetchCallProc(rec, &out), 0);
  EXPECT_EQ(out.cols_used, 0);
}

/* Values of each integer type: each slot type gets values it holds and
 * values just beyond it (both ends) from one type or another. */
const std::vector<int64_t> kIntValues = {-129, 0, 256, 65536, INT32_MAX};
const std::vector<int64_t> kSmallValues = {-1, 255, 32767};
const std::vector<int64_t> kBigValues = {-32768, UINT32_MAX, int64_t{UINT32_MAX} + 1, INT64_MIN};

TEST_F(ProcOut, IntegerOutputsConvertToEveryIntegerSlot) {
  check_output_integers(stmt, {{"{call PO_I(?, ?)}", 4, kIntValues},
                               {"{call PO_S(?, ?)}", 5, kSmallValues},
                               {"{call PO_B(?, ?)}", -5, kBigValues}});
}

TEST_F(ProcOut, OutputTextIsCutAfterAWholeCharacter) { check_text_cuts(stmt, "{call PO_T(?, ?)}"); }

/* The test server's connection (tests/pg/with_pg.sh); the cases skip
 * without QMR_PG_URL. */
class ProcOutPg : public ::testing::Test {
 protected:
  uint32_t env = 0, conn = 0, stmt = 0;
  std::unique_ptr<DrvCallOwnerScope> scope;
  void SetUp() override {
    const char *url = getenv("QMR_PG_URL"), *user = getenv("QMR_PG_USER"), *pwfile = getenv("QMR_PG_PASSWORD_FILE");
    if (!url || !*url) GTEST_SKIP() << "QMR_PG_URL is not set";
    ASSERT_TRUE(user && pwfile) << "QMR_PG_USER and QMR_PG_PASSWORD_FILE go with QMR_PG_URL";
    std::string password;
    std::ifstream f(pwfile);
    ASSERT_TRUE(static_cast<bool>(std::getline(f, password))) << "cannot read " << pwfile;
    scope = std::make_unique<DrvCallOwnerScope>(CLIENT_A);
    env = open_env_all();
    Record r("org.postgresql.Driver", url, user, password.c_str());
    ASSERT_EQ(jdbc_Connect(env, &r.r, &conn), 0) << drain(env).size();
    ASSERT_EQ(jdbc_AllocStmt(conn, &stmt), 0);
  }
  void TearDown() override {
    if (!scope) return;
    jdbc_FreeStmt(stmt);
    jdbc_Disconnect(conn);
    jdbc_FreeEnv(env);
  }
  void ddl(const char *sql) {
    int st = jdbc_Prepare(stmt, sql);
    if (!st) st = jdbc_Execute(stmt);
    ASSERT_EQ(st, 0) << sql << drained_text(stmt);
  }
};

/* pgjdbc refuses every getter but the one of the type an output was
 * registered as (getLong of an INTEGER among them). */
TEST_F(ProcOutPg, IntegerOutputsConvertToEveryIntegerSlot) {
  ddl("CREATE OR REPLACE FUNCTION qmr_po_i(v integer, OUT w integer) AS 'SELECT v' LANGUAGE sql");
  ddl("CREATE OR REPLACE FUNCTION qmr_po_s(v smallint, OUT w smallint) AS 'SELECT v' LANGUAGE sql");
  ddl("CREATE OR REPLACE FUNCTION qmr_po_b(v bigint, OUT w bigint) AS 'SELECT v' LANGUAGE sql");
  /* Fewer values than on HSQLDB (each call is three round trips): each
   * slot type still gets one it holds and one it does not. */
  check_output_integers(stmt, {{"{call qmr_po_i(?, ?)}", 4, {-129, 100}},
                               {"{call qmr_po_s(?, ?)}", 5, {255}},
                               {"{call qmr_po_b(?, ?)}", -5, {UINT32_MAX, INT64_MIN}}});
}

TEST_F(ProcOutPg, OutputTextIsCutAfterAWholeCharacter) {
  ddl("CREATE OR REPLACE FUNCTION qmr_po_t(v varchar, OUT w varchar) AS 'SELECT v' LANGUAGE sql");
  check_text_cuts(stmt, "{call qmr_po_t(?, ?)}");
}

/* Output dates, times and timestamps of every era that PostgreSQL holds,
 * each compared with the database's own text of the same value (to_char,
 * its era as " BC"). pgjdbc offers no java.time getter for outputs: they
 * are read from its java.sql values, in the calendar it makes them in
 * (Julian before 1582-10-15), era included. That calendar has no
 * 1582-10-05 to 1582-10-14: pgjdbc itself hands 1582-10-10 as 1582-10-20
 * (its CallableStatement.getObject answers so), and so does the agent. */
TEST_F(ProcOutPg, OutputDatesArriveAsTheDatabaseWritesThem) {
  ddl("CREATE OR REPLACE FUNCTION qmr_po_dt(v text, OUT d date, OUT t time, OUT ts timestamp, OUT dt text, "
      "OUT tt text, OUT tst text) AS 'SELECT CAST(v AS timestamp)::date, CAST(v AS timestamp)::time, "
      "CAST(v AS timestamp), to_char(CAST(v AS timestamp), ''YYYY-MM-DD BC''), "
      "to_char(CAST(v AS timestamp), ''HH24:MI:SS''), "
      "to_char(CAST(v AS timestamp), ''YYYY-MM-DD HH24:MI:SS.US BC'')' LANGUAGE sql");
  const struct {
    const char *value;
    const char *driver_date; /* where pgjdbc itself answers another date */
  } cases[] = {
      {"0044-03-15 13:14:15.25 BC", nullptr}, {"0001-01-01 00:00:01 BC", nullptr},
      {"0001-12-31 23:59:59 BC", nullptr},    {"0001-01-01 01:02:03.5", nullptr},
      {"0500-03-01 04:05:06", nullptr},       {"1582-10-04 23:59:59.999999", nullptr},
      {"1582-10-10 12:00:00", "1582-10-20"},  {"1582-10-15 00:00:00", nullptr},
      {"9999-12-31 23:59:59.000001", nullptr},
  };
  const uint32_t wires[] = {RST_DATE, RST_TIME, RST_TIMESTAMP};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    Params p({{RST_STRING, 40}, {RST_DATE, 6}, {RST_TIME, 6}, {RST_TIMESTAMP, 16}, {RST_STRING, 40},
              {RST_STRING, 40}, {RST_STRING, 40}});
    p.text(0, c.value);
    ASSERT_EQ(call_on(stmt, "{call qmr_po_dt(?, ?, ?, ?, ?, ?, ?)}",
                      {desc(12, 1), desc(91, 4), desc(92, 4), desc(93, 4), desc(12, 4), desc(12, 4), desc(12, 4)}, p),
              STATUS_OUTPUT_PENDING)
        << drained_text(stmt);
    RowSet out{};
    ASSERT_EQ(jdbc_Fetch(stmt, 0, &out), 0) << drained_text(stmt);
    for (int k = 0; k < 3; k++) {
      std::string text = reinterpret_cast<const char *>(rs_slot(&out.cols[4 + k], 0));
      std::string want = qmrtest::db_text_fields(wires[k], text);
      if (c.driver_date && k != 1) want.replace(0, 10, c.driver_date);
      EXPECT_EQ(qmrtest::slot_text(wires[k], rs_slot(&out.cols[1 + k], 0)), want) << "database's text: " << text;
    }
    rs_free(&out);
  }
}

TEST(ProcOutPostgres, FunctionOutputs) {
  /* The test server's settings (tests/pg/with_pg.sh); the password comes from its file. */
  const char *url = getenv("QMR_PG_URL"), *user = getenv("QMR_PG_USER"), *pwfile = getenv("QMR_PG_PASSWORD_FILE");
  if (!url || !*url) GTEST_SKIP() << "QMR_PG_URL is not set";
  ASSERT_TRUE(user && pwfile) << "QMR_PG_USER and QMR_PG_PASSWORD_FILE go with QMR_PG_URL";
  std::string password;
  std::ifstream f(pwfile);
  ASSERT_TRUE(static_cast<bool>(std::getline(f, password))) << "cannot read " << pwfile;
  DrvCallOwnerScope scope(CLIENT_A);
  uint32_t env = open_env_all(), conn = 0, stmt = 0;
  Record r("org.postgresql.Driver", url, user, password.c_str());
  ASSERT_EQ(jdbc_Connect(env, &r.r, &conn), 0) << drain(env).size();
  ASSERT_EQ(jdbc_AllocStmt(conn, &stmt), 0);
  const char *ddl[] = {
      "CREATE OR REPLACE FUNCTION qmr_po_f(a integer, OUT b integer, INOUT c text) AS "
      "'BEGIN b := a * 2; c := c || ''!''; END' LANGUAGE plpgsql",
      "CREATE OR REPLACE FUNCTION qmr_po_r(a integer) RETURNS integer AS 'SELECT a + 1' LANGUAGE sql",
  };
  for (const char *sql : ddl) {
    int st = jdbc_Prepare(stmt, sql);
    if (!st) st = jdbc_Execute(stmt);
    ASSERT_EQ(st, 0) << drain(stmt).size();
  }
  struct Case {
    const char *sql;
    std::vector<ParamDesc> descs;
    const char *expected;
  } cases[] = {
      {"{call qmr_po_f(?, ?, ?)}", {desc(4, 1), desc(4, 4), desc(12, 2)}, "8 | 16 | pg!"},
      /* the return-value forms: the value is the first parameter */
      {"{? = call qmr_po_r(?)}", {desc(4, 4), desc(4, 1)}, "9 | 8"},
      {"{?=call qmr_po_r(?)}", {desc(4, 4), desc(4, 1)}, "9 | 8"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    bool three = c.descs.size() == 3;
    std::unique_ptr<Params> owned(three ? new Params({{RST_LONG, 4}, {RST_LONG, 4}, {RST_STRING, 20}})
                                        : new Params({{RST_LONG, 4}, {RST_LONG, 4}}));
    Params &p = *owned;
    if (three) {
      p.put<int32_t>(0, 8);
      p.text(2, "pg");
    } else {
      p.put<int32_t>(1, 8);
    }
    ASSERT_EQ(jdbc_Prepare(stmt, c.sql), 0);
    ASSERT_EQ(jdbc_SetParamDescs(stmt, static_cast<uint16_t>(c.descs.size()), c.descs.data()), 0);
    ASSERT_EQ(jdbc_SetParams(stmt, p.release()), 0);
    int st = jdbc_Execute(stmt);
    std::string why;
    for (auto &m : drain(stmt)) why += m + "\n";
    ASSERT_EQ(st, STATUS_OUTPUT_PENDING) << why;
    RowSet out{};
    ASSERT_EQ(jdbc_Fetch(stmt, 0, &out), 0);
    EXPECT_EQ(row_of(out), c.expected);
    rs_free(&out);
  }
  jdbc_FreeStmt(stmt);
  jdbc_Disconnect(conn);
  jdbc_FreeEnv(env);
}

}  // namespace
