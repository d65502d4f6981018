/* Row versions through the wire, against both agent programs on
 * PostgreSQL (through tests/pg/with_pg.sh): the agent runs with
 * CURSOR_SENSITIVITY=HIGH, a client's dynamic cursor opens the private
 * row-version connection, and when the client's connection to the agent
 * breaks off, that private connection closes with the client's own
 * (pg_stat_activity, read by a second client of the same agent). */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "e2e_util.h"
#include "wire_client.h"
#include "tests/client/qclient.h"
#include "tests/support/test_env.h"

using namespace e2e;

namespace {

enum { FIRST = 2 };
enum : uint32_t { OPT_CURSOR_TYPE = 0x32030006, OPT_ROWSET_SIZE = 0x32030009 };

/* One client of the agent with a connection and a statement. */
struct Client {
  QClient *qc = nullptr;
  uint32_t env = 0, conn = 0, stmt = 0;
  ~Client() { close(); }
  void close() {
    if (qc) qc_close(qc);
    qc = nullptr;
  }
  bool open(const Server &srv, const qmrtest::DriverEnv &db, const std::string &url) {
    if (!(qc = open_loopback(srv.tcp_port))) return false;
    if (!open_connection(qc, db.info.driver_class, url.c_str(), db.user.c_str(), db.password.c_str(), &env,
                         &conn))
      return false;
    /* The capability string: the agent then serves dynamic cursors. */
    GetInfoArgs gi{conn, 0x21010010};
    GetInfoRes gr{};
    if (qc_GetInfo(qc, &gi, &gr) != 0 || gr.status != 0) return false;
    qc_free(1, &gr);
    HandleRes hr{};
    if (qc_AllocStmt(qc, &conn, &hr) != 0 || hr.status != 0) return false;
    stmt = hr.handle;
    return true;
  }
  int option(uint32_t code, int32_t v) {
    SetOptionArgs args{stmt, code, OPTVAL_INT, nullptr, v};
    int32_t res = -1;
    return qc_SetOption(qc, &args, &res) == 0 ? res : -1;
  }
  int run(const std::string &sql) {
    PrepareExecuteArgs pe{stmt, const_cast<char *>(sql.c_str()), nullptr, {0, nullptr}};
    int32_t res = -1;
    return qc_PrepareExecute(qc, &pe, &res) == 0 ? res : -1;
  }
  /* Rows of the executed statement, counted. */
  int count_rows() {
    int n = 0;
    for (;;) {
      FetchArgs fa{stmt, 100};
      FetchRes fr{};
      if (qc_Fetch(qc, &fa, &fr) != 0) return -1;
      const int got = fr.status == 0 ? fr.rows.rows_filled : 0;
      qc_free(20, &fr);
      n += got;
      if (got < 100) return n;
    }
  }
  std::string errors() { return pending_messages(qc, stmt); }
};

class RowVersionsWire : public testing::TestWithParam<Build> {};

TEST_P(RowVersionsWire, PrivateConnectionClosesWhenTheClientGoes) {
  const qmrtest::DriverEnv db = qmrtest::driver_env(qmrtest::DB_POSTGRES, "");
  QMR_REQUIRE_DRIVER(db);
  const std::string tag = std::to_string(getpid()) + "_" + GetParam().name;
  const std::string schema = "qmr_rvw_" + tag, app = "qmr_rvw_app_" + tag;
  setenv("CURSOR_SENSITIVITY", "HIGH", 1);
  Server srv;
  ASSERT_TRUE(qmrtest::start_agent(&srv, GetParam().path, {"--tcp-only"})) << srv.stderr_text();
  unsetenv("CURSOR_SENSITIVITY");

  Client observer;
  ASSERT_TRUE(observer.open(srv, db, db.url)) << srv.stderr_text();
  observer.run("DROP SCHEMA " + schema + " CASCADE");
  ASSERT_EQ(observer.run("CREATE SCHEMA " + schema), 0) << observer.errors();
  ASSERT_EQ(observer.run("CREATE TABLE " + schema + ".rvw (id INT PRIMARY KEY, qty INT)"), 0) << observer.errors();
  ASSERT_EQ(observer.run("INSERT INTO " + schema + ".rvw VALUES (1, 10), (2, 20)"), 0) << observer.errors();
  ASSERT_EQ(observer.run("CREATE TABLE " + schema +
                         ".QMRRVC (HCONN VARCHAR(8), HCURS VARCHAR(8), KEYVER VARCHAR(32), ROWVER VARCHAR(32))"),
            0)
      << observer.errors();
  auto backends = [&]() {
    if (observer.run("SELECT pid FROM pg_stat_activity WHERE application_name = '" + app + "'") != 0) return -1;
    return observer.count_rows();
  };
  auto await_backends = [&](int n) {
    int got = backends();
    for (int i = 0; i < 250 && got != n; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      got = backends();
    }
    return got;
  };

  Client client;
  const std::string url = db.url + (db.url.find('?') == std::string::npos ? "?" : "&") +
                          "currentSchema=" + schema + "&ApplicationName=" + app;
  ASSERT_TRUE(client.open(srv, db, url)) << srv.stderr_text();
  ASSERT_EQ(client.option(OPT_CURSOR_TYPE, 2), 0) << client.errors();
  ASSERT_EQ(client.option(OPT_ROWSET_SIZE, 2), 0) << client.errors();
  ASSERT_EQ(client.run("SELECT id, qty FROM rvw ORDER BY id"), 0) << client.errors();
  ExtendedFetchArgs fa{client.stmt, 0, FIRST};
  ScrollFetchRes fr{};
  ASSERT_EQ(qc_ExtendedFetch(client.qc, &fa, &fr), 0);
  EXPECT_EQ(fr.status, 0) << client.errors();
  qc_free(42, &fr);
  ASSERT_EQ(observer.run("SELECT KEYVER FROM " + schema + ".QMRRVC"), 0) << observer.errors();
  EXPECT_EQ(observer.count_rows(), 2);
  EXPECT_EQ(await_backends(2), 2);

  client.close(); /* the transport dies without a disconnect */
  EXPECT_EQ(await_backends(0), 0);
  EXPECT_TRUE(srv.alive());
  EXPECT_EQ(observer.run("DROP SCHEMA " + schema + " CASCADE"), 0) << observer.errors();
}

INSTANTIATE_TEST_SUITE_P(Builds, RowVersionsWire, testing::ValuesIn(kBuilds), build_name);

}  // namespace
