/* Catalog calls through the wire: the agent started as the broker would,
 * driven with the protocol client against H2, HSQLDB, Derby and (with
 * QMR_PG_URL) PostgreSQL: tables the test created come back from the
 * catalog procedures with the ODBC column names and types, and rows read
 * with the ordinary fetch in row sets of several sizes. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "tests/client/qclient.h"
#include "tests/support/test_env.h"

using namespace e2e;

namespace {

struct Target {
  qmrtest::DbKind kind;
  const char *table_type; /* the driver's name of a base table */
  const char *proc_ddl;   /* creates QCX_PROC */
  const char *proc_drop;
  const char *proc_ordinals; /* ORDINAL_POSITION of its columns: 0 a return value, parameters from 1 */
  const char *func_ddl;      /* creates QCX_FUNC, a function with a return value (or none) */
  const char *func_drop;
  const char *func_ordinals;
  // Defaults to the multi-threaded agent, so every row of kTargets runs on that build; only the
  // SingleThreaded instantiation below sets AGENT_ST here.
  const char *agent = AGENT_MT;
};
// Fields in declaration order: kind, table type, procedure DDL and drop, procedure ordinals, then
// function DDL, drop and ordinals, which are null for H2 and Derby, so the second test skips its
// function step there. The ordinals are compared as one space-joined string; for example, H2's "0
// 1" is a return value followed by one parameter.
const Target kTargets[] = {
    {qmrtest::DB_H2, "BASE TABLE", "CREATE ALIAS QCX_PROC FOR 'java.lang.Math.abs(int)'", "DROP ALIAS QCX_PROC",
     "0 1", nullptr, nullptr, nullptr},
    {qmrtest::DB_HSQLDB, "TABLE", "CREATE PROCEDURE QCX_PROC(IN A INT, OUT B INT) BEGIN ATOMIC SET B = A; END",
     /* HSQLDB lists a function's parameters only, without its return value. */
     "DROP PROCEDURE QCX_PROC", "1 2", "CREATE FUNCTION QCX_FUNC(A INT, B VARCHAR(10)) RETURNS INT RETURN A",
     "DROP FUNCTION QCX_FUNC", "1 2"},
    {qmrtest::DB_DERBY, "TABLE",
     "CREATE PROCEDURE QCX_PROC(IN MS BIGINT) PARAMETER STYLE JAVA NO SQL LANGUAGE JAVA EXTERNAL NAME "
     "'java.lang.Thread.sleep'",
     "DROP PROCEDURE QCX_PROC", "1", nullptr, nullptr, nullptr},
    /* The driver lists a procedure's (void) return value first; a function
     * with output parameters has none. */
    {qmrtest::DB_POSTGRES, "TABLE", "CREATE PROCEDURE QCX_PROC(a integer, b varchar) LANGUAGE sql AS 'SELECT a'",
     "DROP PROCEDURE QCX_PROC(integer, varchar)", "0 1 2",
     "CREATE FUNCTION QCX_FUNC(a integer, OUT b integer, INOUT c varchar) LANGUAGE sql AS 'SELECT a, c'",
     "DROP FUNCTION QCX_FUNC(integer, varchar)", "1 2 3"},
};

// Both instantiations name their H2 case "H2" the same way; the suite prefixes (Drivers/ and
// SingleThreaded/) keep the full test names apart.
std::string target_name(const testing::TestParamInfo<Target> &i) {
  return qmrtest::kDrivers[i.param.kind].name;
}

/* Cells as text: "NULL", a number, or the text (texts may travel long). */
std::string cell(const ColumnBuffer *b, int r) {
  // An indicator of -1 marks NULL and is checked before the slot is read, because a NULL slot
  // holds no value.
  if (b->ind[r] == -1) return "NULL";
  const unsigned char *p = rs_slot(b, r);
  switch (b->type) {
    // A long text slot holds a LongValue rather than the characters. It is copied out with memcpy
    // because a slot need not be aligned for the struct. A null buffer becomes the empty string.
    case RST_LONGCHAR: {
      LongValue lv;
      memcpy(&lv, p, sizeof lv);
      return lv.buf ? std::string(static_cast<const char *>(lv.buf), lv.size) : "";
    }
    // strnlen is bounded by elem_len, so a value that fills its slot with no NUL is cut at the
    // slot's end rather than read past it.
    case RST_STRING: return std::string(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), b->elem_len));
    case RST_SHORT: { int16_t v; memcpy(&v, p, 2); return std::to_string(v); }
    case RST_LONG: { int32_t v; memcpy(&v, p, 4); return std::to_string(v); }
    case RST_UTINYINT: return std::to_string(p[0]);
    // Any other wire type becomes "?" plus its code, so a failing comparison shows which type
    // arrived instead of crashing.
    default: return "?" + std::to_string(b->type);
  }
}

using Result = std::vector<std::vector<std::string>>;

// Holds one agent, one connection and one statement handle. open must succeed before run, errors,
// layout or fetch_all, which all act on stmt; each catalog call leaves its result on that same
// statement for layout and fetch_all to read.
struct Session {
  Server srv;
  QClient *qc = nullptr;
  uint32_t env = 0, conn = 0, stmt = 0;
  std::string why;
  // The calls must go in this order: start the agent (TCP only), open the client, allocate the
  // environment, make the GetInfo handshake, connect, then allocate the statement. Each step that
  // fails returns false with why set.
  bool open(const qmrtest::DriverEnv &d, const char *agent) {
    if (!qmrtest::start_agent(&srv, agent, {"--tcp-only"})) return fail("agent did not start");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(srv.tcp_port));
    qc = qc_open_tcp(&a);
    if (!qc) return fail("no connection");
    AllocEnvArgs ea{};
    HandleRes hr{};
    if (qc_AllocEnv(qc, &ea, &hr) != 0 || hr.status) return fail("AllocEnv");
    env = hr.handle;
    // Only the transport result of the handshake is checked; the reply itself is freed unread.
    GetInfoArgs gi{env, 0x11010000};
    GetInfoRes gr{};
    if (qc_GetInfo(qc, &gi, &gr) != 0) return fail("GetInfo");
    qc_free(1, &gr);
    ConnectRecord rec{};
    rec.driver_class = const_cast<char *>(d.info.driver_class);
    rec.url = const_cast<char *>(d.url.c_str());
    // An empty user is sent as a null pointer, while the password is always sent, even when empty.
    rec.user = d.user.empty() ? nullptr : const_cast<char *>(d.user.c_str());
    rec.password = const_cast<char *>(d.password.c_str());
    ConnectArgs ca{env, &rec};
    ConnectRes cr{};
    if (qc_Connect(qc, &ca, &cr) != 0) return fail("Connect call");
    conn = cr.handle;
    // The status is saved before qc_free releases the reply it lives in.
    int st = cr.status;
    qc_free(6, &cr);
    if (st) return fail("Connect status " + std::to_string(st));
    hr = HandleRes{};
    if (qc_AllocStmt(qc, &conn, &hr) != 0 || hr.status) return fail("AllocStmt");
    stmt = hr.handle;
    return true;
  }
  // Always returns false, so open can end with a single return fail(...).
  bool fail(const std::string &w) {
    why = w;
    return false;
  }
  // The client is closed in the destructor body, before the Server member's destructor kills the
  // agent.
  ~Session() {
    if (qc) qc_close(qc);
  }
  // Prepares and then calls procedure 14 on the same handle. A nonzero prepare status is returned
  // as it stands, without executing: a prepare answering 43 makes run answer 43. A failed
  // transport call answers -1.
  int run(const char *sql) {
    PrepareArgs a{stmt, const_cast<char *>(sql)};
    int32_t res = -1;
    if (qc_Prepare(qc, &a, &res) != 0) return -1;
    if (res) return res;
    uint32_t h = stmt;
    return qc_call(qc, 14, &h, &res) == 0 ? res : -1;
  }
  std::string errors() {
    GetErrorsRes res{};
    uint32_t h = stmt;
    if (qc_GetErrors(qc, &h, &res) != 0) return "(call failed)";
    std::string out;
    // A null error text still gives a line, so the count of lines matches the count of texts.
    for (uint32_t i = 0; i < res.texts.count; i++) out += std::string(res.texts.texts[i] ? res.texts.texts[i] : "") + "\n";
    qc_free(3, &res);
    return out;
  }
  /* Column names and SQL types of the current result: "NAME:type". */
  std::string layout() {
    DescribeRes dr{};
    uint32_t h = stmt;
    if (qc_DescribeCols(qc, &h, &dr) != 0) return "(call failed)";
    std::string s;
    for (uint32_t i = 0; i < dr.cols.count; i++)
      s += std::string(i ? "," : "") + dr.cols.items[i].name + ":" + std::to_string(dr.cols.items[i].sql_type);
    qc_free(16, &dr);
    return s;
  }
  // Fetches per rows at a time until a call fails, a status is nonzero or no rows come back. The
  // guard caps this at 500 calls. With 2 rows and per = 1, that is three calls: one row, one row,
  // then none.
  Result fetch_all(uint16_t per) {
    Result out;
    for (int guard = 0; guard < 500; guard++) {
      FetchArgs fa{stmt, per};
      FetchRes fr{};
      if (qc_Fetch(qc, &fa, &fr) != 0) break;
      // A nonzero status counts as zero rows, so the reply is still freed before the loop ends.
      int n = fr.status ? 0 : fr.rows.rows_filled;
      for (int r = 0; r < n; r++) {
        std::vector<std::string> row;
        for (int c = 0; c < fr.rows.cols_used; c++) row.push_back(cell(&fr.rows.cols[c], r));
        out.push_back(row);
      }
      qc_free(20, &fr);
      if (n == 0) break;
    }
    return out;
  }
};

// Lets string literals fill the char * fields of the parameter structs.
char *S(const char *s) { return const_cast<char *>(s); }

class CatalogWire : public testing::TestWithParam<Target> {};

TEST_P(CatalogWire, CreatedTablesComeBackThroughTheCatalogCalls) {
  qmrtest::DriverEnv d = qmrtest::driver_env(GetParam().kind, "catwire");
  QMR_REQUIRE_DRIVER(d);
  bool pg = GetParam().kind == qmrtest::DB_POSTGRES;
  /* PostgreSQL folds unquoted names to lower case. */
  auto N = [pg](std::string s) {
    if (pg) std::transform(s.begin(), s.end(), s.begin(), ::tolower);
    return s;
  };
  Session s;
  ASSERT_TRUE(s.open(d, GetParam().agent)) << s.why;
  // Leftover tables are dropped first, with their statuses ignored; the child goes first because
  // its foreign key references the parent.
  s.run("DROP TABLE QCW_CHILD");
  s.run("DROP TABLE QCW_PARENT");
  int st = s.run("CREATE TABLE QCW_PARENT (ID INT PRIMARY KEY, NAME VARCHAR(30) NOT NULL)");
  // Status 43 from the first real statement skips the test instead of failing it.
  if (st == 43) GTEST_SKIP() << "the agent's driver table has no execution slots yet";
  ASSERT_EQ(st, 0) << s.errors();
  ASSERT_EQ(s.run("CREATE TABLE QCW_CHILD (CID INT PRIMARY KEY, PID INT REFERENCES QCW_PARENT (ID))"), 0)
      << s.errors();

  /* Tables, with a type list as clients write it. */
  std::string types = "'TABLE', 'VIEW'";
  // H2 calls a base table "BASE TABLE", so its type list has to name that to match.
  if (GetParam().kind == qmrtest::DB_H2) types = "'BASE TABLE', 'VIEW'";
  std::string pattern = N("QCW_%");
  // &pattern[0] yields a writable char * into the local string, which outlives the call.
  DDTablesParams tp{nullptr, nullptr, &pattern[0], &types[0]};
  DDTablesArgs ta{s.stmt, &tp};
  int32_t res = -1;
  ASSERT_EQ(qc_DDTables(s.qc, &ta, &res), 0);
  if (res == 43) GTEST_SKIP() << "the agent's driver table has no catalog slots yet";
  ASSERT_EQ(res, 0) << s.errors();
  // Five columns, all typed 12 (VARCHAR).
  EXPECT_EQ(s.layout(), "TABLE_CAT:12,TABLE_SCHEM:12,TABLE_NAME:12,TABLE_TYPE:12,REMARKS:12");
  std::vector<std::string> names;
  // Rows are fetched one at a time here. row[2] is TABLE_NAME and row[3] is TABLE_TYPE.
  for (auto &row : s.fetch_all(1)) {
    names.push_back(row[2]);
    EXPECT_EQ(row[3], GetParam().table_type);
  }
  // Sorted, so the order the driver returns does not matter.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{N("QCW_CHILD"), N("QCW_PARENT")}));

  /* Columns: ODBC types, positions and nullability. */
  std::string parent = N("QCW_PARENT");
  DDColumnsParams cp{nullptr, S("%"), &parent[0], S("%")};
  DDColumnsArgs ca{s.stmt, &cp};
  ASSERT_EQ(qc_DDColumns(s.qc, &ca, &res), 0);
  ASSERT_EQ(res, 0) << s.errors();
  // Three rows per call, so both column rows arrive in a single fetch.
  Result cols = s.fetch_all(3);
  ASSERT_EQ(cols.size(), 2u);
  ASSERT_EQ(cols[0].size(), 18u);
  // Indexes 3, 4, 10 and 16 are COLUMN_NAME, DATA_TYPE, NULLABLE and ORDINAL_POSITION. ID is INT
  // (4), not nullable because it is the primary key (0), and at position 1.
  EXPECT_EQ(cols[0][3] + " " + cols[0][4] + " " + cols[0][10] + " " + cols[0][16], N("ID") + " 4 0 1");
  // Adds COLUMN_SIZE at index 6: NAME VARCHAR(30) gives 12, 30, not nullable (0), position 2.
  EXPECT_EQ(cols[1][3] + " " + cols[1][4] + " " + cols[1][6] + " " + cols[1][10] + " " + cols[1][16],
            N("NAME") + " 12 30 0 2");
  /* An absent or empty schema and column pattern ask for all, as "%". */
  for (char *v : {static_cast<char *>(nullptr), S("")}) {
    SCOPED_TRACE(v ? "empty patterns" : "absent patterns");
    DDColumnsParams all{nullptr, v, &parent[0], v};
    DDColumnsArgs aa{s.stmt, &all};
    ASSERT_EQ(qc_DDColumns(s.qc, &aa, &res), 0);
    ASSERT_EQ(res, 0) << s.errors();
    Result got = s.fetch_all(3);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0][3] + " " + got[1][3], N("ID") + " " + N("NAME"));
  }

  /* Primary and foreign keys. */
  std::string child = N("QCW_CHILD");
  DDPrimaryKeysParams pp{nullptr, nullptr, &child[0]};
  DDPrimaryKeysArgs pa{s.stmt, &pp};
  ASSERT_EQ(qc_DDPrimaryKeys(s.qc, &pa, &res), 0);
  ASSERT_EQ(res, 0) << s.errors();
  Result keys = s.fetch_all(10);
  ASSERT_EQ(keys.size(), 1u);
  // Index 3 is COLUMN_NAME and 4 is KEY_SEQ: the single key column CID, first in its key.
  EXPECT_EQ(keys[0][3] + " " + keys[0][4], N("CID") + " 1");

  // Only the primary-key table is named, so the one row expected is the child's reference to it.
  // Indexes 2, 3, 6 and 7 are the key's table and column and the referencing table and column.
  DDForeignKeysParams fp{nullptr, nullptr, &parent[0], nullptr, nullptr, nullptr};
  DDForeignKeysArgs fa{s.stmt, &fp};
  ASSERT_EQ(qc_DDForeignKeys(s.qc, &fa, &res), 0);
  ASSERT_EQ(res, 0) << s.errors();
  Result fks = s.fetch_all(10);
  ASSERT_EQ(fks.size(), 1u);
  EXPECT_EQ(fks[0][2] + "." + fks[0][3] + " <- " + fks[0][6] + "." + fks[0][7],
            N("QCW_PARENT") + "." + N("ID") + " <- " + N("QCW_CHILD") + "." + N("PID"));

  /* Type information filtered on TIMESTAMP: ODBC 2 codes. */
  DDTypeInfoArgs ti{s.stmt, 93};
  ASSERT_EQ(qc_DDTypeInfo(s.qc, &ti, &res), 0);
  ASSERT_EQ(res, 0) << s.errors();
  Result tinfo = s.fetch_all(2);
  ASSERT_FALSE(tinfo.empty());
  for (auto &row : tinfo) EXPECT_EQ(row[1], "11") << row[0];

  // Cleanup, child before parent; the statuses are not checked.
  s.run("DROP TABLE QCW_CHILD");
  s.run("DROP TABLE QCW_PARENT");
}

TEST_P(CatalogWire, StatisticsSpecialColumnsProceduresAndPrivileges) {
  qmrtest::DriverEnv d = qmrtest::driver_env(GetParam().kind, "catwire2");
  QMR_REQUIRE_DRIVER(d);
  bool pg = GetParam().kind == qmrtest::DB_POSTGRES;
  auto N = [pg](std::string s) {
    if (pg) std::transform(s.begin(), s.end(), s.begin(), ::tolower);
    return s;
  };
  Session s;
  ASSERT_TRUE(s.open(d, GetParam().agent)) << s.why;
  // Leftovers are dropped with their statuses ignored, so a previous run's objects do not break
  // the CREATE statements.
  s.run("DROP TABLE QCX_T");
  s.run(GetParam().proc_drop);
  int st = s.run("CREATE TABLE QCX_T (K INT PRIMARY KEY, V VARCHAR(10))");
  if (st == 43) GTEST_SKIP() << "the agent's driver table has no execution slots yet";
  ASSERT_EQ(st, 0) << s.errors();
  // The index on V adds a second, non-unique entry to the statistics.
  ASSERT_EQ(s.run("CREATE INDEX QCX_T_V ON QCX_T (V)"), 0) << s.errors();
  ASSERT_EQ(s.run(GetParam().proc_ddl), 0) << s.errors();
  std::string table = N("QCX_T"), proc = N("QCX_PROC");
  int32_t res = -1;

  /* Statistics: every index, NON_UNIQUE sent as one byte. */
  DDStatisticsParams sp{nullptr, nullptr, &table[0], 1, 0};
  DDStatisticsArgs sa{s.stmt, &sp};
  ASSERT_EQ(qc_DDStatistics(s.qc, &sa, &res), 0);
  if (res == 43) GTEST_SKIP() << "the agent's driver table has no catalog slots yet";
  ASSERT_EQ(res, 0) << s.errors();
  EXPECT_EQ(s.layout(),
            "TABLE_CAT:12,TABLE_SCHEM:12,TABLE_NAME:12,NON_UNIQUE:5,INDEX_QUALIFIER:12,INDEX_NAME:12,TYPE:5,"
            "ORDINAL_POSITION:5,COLUMN_NAME:12,ASC_OR_DESC:12,CARDINALITY:4,PAGES:4,FILTER_CONDITION:12");
  std::vector<std::string> idx;
  // Rows with a NULL COLUMN_NAME (row[8]) are skipped, because they name no indexed column. Each
  // kept row becomes column:NON_UNIQUE, which yields K:0 for the key and V:1 for the index.
  for (auto &row : s.fetch_all(2))
    if (row[8] != "NULL") idx.push_back(row[8] + ":" + row[3]);
  std::sort(idx.begin(), idx.end());
  EXPECT_EQ(idx, (std::vector<std::string>{N("K") + ":0", N("V") + ":1"}));

  /* Special columns: the key identifies a row. */
  DDSpecialColumnsParams bp{nullptr, nullptr, &table[0], 1, 0, 1};
  DDSpecialColumnsArgs ba{s.stmt, &bp};
  ASSERT_EQ(qc_DDSpecialColumns(s.qc, &ba, &res), 0);
  ASSERT_EQ(res, 0) << s.errors();
  Result best = s.fetch_all(5);
  ASSERT_EQ(best.size(), 1u);
  // Index 1 is COLUMN_NAME and 2 is DATA_TYPE: only K, an INTEGER (4), identifies a row.
  EXPECT_EQ(best[0][1] + " " + best[0][2], N("K") + " 4");

  /* Procedures and their columns: a return value at 0, parameters from 1. */
  DDProceduresParams pp{nullptr, nullptr, &proc[0]};
  DDProceduresArgs pa{s.stmt, &pp};
  ASSERT_EQ(qc_DDProcedures(s.qc, &pa, &res), 0);
  ASSERT_EQ(res, 0) << s.errors();
  Result procs = s.fetch_all(5);
  ASSERT_FALSE(procs.empty());
  EXPECT_EQ(procs[0][2], proc);
  // Lists ORDINAL_POSITION (row[17]) of every procedure column as a space-joined string such as "0
  // 1 2". On a failed call it returns the status and errors, and on a row that is not 19 columns
  // wide it returns the width, so the EXPECT_EQ below shows why. It writes the res of the
  // enclosing test by reference.
  auto ordinals = [&](const std::string &name, char *pattern = S("%")) {
    DDProcedureColumnsParams pcp{nullptr, nullptr, const_cast<char *>(name.c_str()), pattern};
    DDProcedureColumnsArgs pca{s.stmt, &pcp};
    if (qc_DDProcedureColumns(s.qc, &pca, &res) != 0 || res != 0) return "status " + std::to_string(res) + s.errors();
    std::string out;
    for (auto &row : s.fetch_all(2)) {
      if (row.size() != 19u) return std::string("columns: ") + std::to_string(row.size());
      EXPECT_EQ(row[18], "");
      out += (out.empty() ? "" : " ") + row[17];
    }
    return out;
  };
  EXPECT_EQ(ordinals(proc), GetParam().proc_ordinals);
  /* An absent or empty column pattern asks for all of them, as "%". */
  EXPECT_EQ(ordinals(proc, nullptr), GetParam().proc_ordinals);
  EXPECT_EQ(ordinals(proc, S("")), GetParam().proc_ordinals);
  // Only targets with function DDL run this step; the drop before the create clears a leftover.
  if (GetParam().func_ddl) {
    s.run(GetParam().func_drop);
    ASSERT_EQ(s.run(GetParam().func_ddl), 0) << s.errors();
    // PostgreSQL's function has OUT parameters, so its columns start at 1 ("1 2 3") with no return
    // value at 0.
    EXPECT_EQ(ordinals(N("QCX_FUNC")), GetParam().func_ordinals);
    s.run(GetParam().func_drop);
  }

  /* Privileges answer their layouts. */
  DDTablePrivilegesParams tp{nullptr, nullptr, &table[0]};
  DDTablePrivilegesArgs tpa{s.stmt, &tp};
  ASSERT_EQ(qc_DDTablePrivileges(s.qc, &tpa, &res), 0);
  ASSERT_EQ(res, 0) << s.errors();
  EXPECT_EQ(s.layout(), "TABLE_CAT:12,TABLE_SCHEM:12,TABLE_NAME:12,GRANTOR:12,GRANTEE:12,PRIVILEGE:12,IS_GRANTABLE:12");
  // A database may list no privileges, in which case the loop checks nothing. Only the layout is
  // always checked; each row that does come must name the table.
  for (auto &row : s.fetch_all(50)) EXPECT_EQ(row[2], table);
  DDColumnPrivilegesParams cp{nullptr, nullptr, &table[0], S("%")};
  DDColumnPrivilegesArgs cpa{s.stmt, &cp};
  ASSERT_EQ(qc_DDColumnPrivileges(s.qc, &cpa, &res), 0);
  ASSERT_EQ(res, 0) << s.errors();
  for (auto &row : s.fetch_all(50)) EXPECT_EQ(row[2], table);

  // The procedure is dropped before the table; the statuses are ignored.
  s.run(GetParam().proc_drop);
  s.run("DROP TABLE QCX_T");
}

// Runs each target on the multi-threaded build; the instantiation after this runs H2 alone on the
// single-threaded one.
INSTANTIATE_TEST_SUITE_P(Drivers, CatalogWire, testing::ValuesIn(kTargets), target_name);
/* The single-threaded build on H2: what differs between the builds does not
 * depend on the driver. */
INSTANTIATE_TEST_SUITE_P(SingleThreaded, CatalogWire,
                         testing::Values(Target{kTargets[0].kind, kTargets[0].table_type, kTargets[0].proc_ddl,
                                                kTargets[0].proc_drop, kTargets[0].proc_ordinals, nullptr,
                                                nullptr, nullptr, AGENT_ST}),
                         target_name);

}  // namespace
