/* The agent, started through the broker stand-in with the test environment,
 * reaches every test database: connect with the driver description, create
 * a table, insert, read the row back and drop the table, on both builds.
 * PostgreSQL runs when QMR_PG_URL is set and skips otherwise. */
#include <tuple>

#include "test_env.h"
#include "tests/client/qclient.h"

namespace {

using qmrtest::DbKind;
using qmrtest::DriverEnv;

struct Build {
  const char *name;
  const char *path;
};
/* Named so that the TSan run's name filter leaves these out. */
const Build kBuilds[] = {{"Mt", AGENT_MT}, {"St", AGENT_ST}};
void PrintTo(const Build &b, std::ostream *os) { *os << b.name; }

/* The agent item a client asks before allocating statements. */
constexpr uint32_t kAgentKindItem = 0x11010000;

struct Session {
  QClient *qc = nullptr;
  uint32_t env = 0, conn = 0;
  explicit Session(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    qc = qc_open_tcp(&a);
  }
  ~Session() {
    int32_t st;
    if (conn) qc_Disconnect(qc, &conn, &st);
    if (env) qc_FreeEnv(qc, &env, &st);
    if (qc) qc_close(qc);
  }
  std::string errors(uint32_t h) {
    GetErrorsRes r{};
    std::string out;
    if (qc_GetErrors(qc, &h, &r) != RPC_SUCCESS) return "(get-errors call failed)";
    for (uint32_t i = 0; i < r.texts.count; i++) out += std::string(r.texts.texts[i] ? r.texts.texts[i] : "") + "\n";
    qc_free(3, &r);
    return out;
  }
  /* Prepares and executes sql; fetches one row of one integer column into
   * *value when value is given. Answers the first nonzero status. */
  int32_t run(const std::string &sql, int32_t *value, std::string *why) {
    HandleRes hs{};
    uint32_t c = conn;
    if (qc_AllocStmt(qc, &c, &hs) != RPC_SUCCESS) return -1;
    if (hs.status != 0) {
      *why = "allocate: " + errors(conn);
      return hs.status;
    }
    uint32_t stmt = hs.handle;
    PrepareArgs pa{stmt, const_cast<char *>(sql.c_str())};
    int32_t st = -1;
    if (qc_Prepare(qc, &pa, &st) != RPC_SUCCESS || st != 0 ||
        qc_Execute(qc, &stmt, &st) != RPC_SUCCESS || st != 0) {
      *why = sql + ": " + errors(stmt);
    } else if (value) {
      FetchArgs fa{stmt, 10};
      FetchRes fr{};
      if (qc_Fetch(qc, &fa, &fr) != RPC_SUCCESS) {
        st = -1;
      } else {
        st = fr.status;
        if (st == 0 && fr.rows.rows_filled == 1 && fr.rows.cols_used == 1 &&
            fr.rows.cols[0].type == RST_LONG && fr.rows.cols[0].ind[0] == 0) {
          memcpy(value, rs_slot(&fr.rows.cols[0], 0), sizeof *value);
        } else {
          *why = sql + ": fetch status " + std::to_string(st) + ", " +
                 std::to_string(fr.rows.rows_filled) + " rows, " +
                 std::to_string(fr.rows.cols_used) + " columns";
          if (st == 0) st = -2;
        }
        qc_free(20, &fr);
      }
    }
    int32_t fst;
    qc_FreeStmt(qc, &stmt, &fst);
    return st;
  }
};

class TestEnvAgent : public testing::TestWithParam<std::tuple<DbKind, Build>> {};

TEST_P(TestEnvAgent, CreatesInsertsReadsBackAndDrops) {
  DbKind kind = std::get<0>(GetParam());
  const Build &build = std::get<1>(GetParam());
  DriverEnv db = qmrtest::driver_env(kind, std::string("envprobe") + build.name);
  QMR_REQUIRE_DRIVER(db);
  e2e::Server srv;
  ASSERT_TRUE(qmrtest::start_agent(&srv, build.path, {"--tcp-only"}));
  EXPECT_GT(srv.pid, 0);
  EXPECT_GT(srv.tcp_port, 0);
  EXPECT_EQ(srv.udp_port, 0);

  Session s(srv.tcp_port);
  ASSERT_NE(s.qc, nullptr);
  AllocEnvArgs ea{};
  HandleRes he{};
  ASSERT_EQ(qc_AllocEnv(s.qc, &ea, &he), RPC_SUCCESS);
  ASSERT_EQ(he.status, 0) << srv.stderr_text();
  s.env = he.handle;
  GetInfoArgs ia{s.env, kAgentKindItem};
  GetInfoRes ir{};
  ASSERT_EQ(qc_GetInfo(s.qc, &ia, &ir), RPC_SUCCESS);
  EXPECT_EQ(ir.status, 0);
  qc_free(1, &ir);

  ConnectRecord rec{};
  rec.driver_class = const_cast<char *>(db.info.driver_class);
  rec.url = const_cast<char *>(db.url.c_str());
  rec.user = const_cast<char *>(db.user.c_str());
  rec.password = const_cast<char *>(db.password.c_str());
  ConnectArgs ca{s.env, &rec};
  ConnectRes cr{};
  ASSERT_EQ(qc_Connect(s.qc, &ca, &cr), RPC_SUCCESS);
  std::string msgs = cr.messages ? cr.messages : "";
  int32_t status = cr.status;
  s.conn = cr.handle;
  qc_free(6, &cr);
  ASSERT_EQ(status, 0) << msgs;

  /* One table per process and build, so that runs sharing the PostgreSQL
   * database do not meet. */
  const std::string table = "qmr_env_probe_" + std::to_string(getpid()) + "_" + build.name;
  std::string why;
  ASSERT_EQ(s.run("CREATE TABLE " + table + " (n INTEGER)", nullptr, &why), 0) << why;
  EXPECT_EQ(s.run("INSERT INTO " + table + " VALUES (4711)", nullptr, &why), 0) << why;
  int32_t n = 0;
  EXPECT_EQ(s.run("SELECT n FROM " + table, &n, &why), 0) << why;
  EXPECT_EQ(n, 4711);
  EXPECT_EQ(s.run("DROP TABLE " + table, nullptr, &why), 0) << why;
  EXPECT_TRUE(srv.alive()) << srv.stderr_text();
}

INSTANTIATE_TEST_SUITE_P(
    EveryDriver, TestEnvAgent,
    testing::Combine(testing::Values(qmrtest::DB_H2, qmrtest::DB_HSQLDB, qmrtest::DB_DERBY,
                                     qmrtest::DB_POSTGRES),
                     testing::ValuesIn(kBuilds)),
    [](const testing::TestParamInfo<std::tuple<DbKind, Build>> &i) {
      return std::string(qmrtest::kDrivers[std::get<0>(i.param)].name) + "_" +
             std::get<1>(i.param).name;
    });

}  // namespace
