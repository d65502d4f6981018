/* Row versions through the wire, against both agent programs on
 * PostgreSQL (through tests/pg/with_pg.sh) and a file database of H2: the
 * agent runs with CURSOR_SENSITIVITY=HIGH, a client's dynamic cursor opens
 * the private row-version connection, and when the client's connection to
 * the agent breaks off, that private connection closes with the client's
 * own (pg_stat_activity, read by a second client of the same agent). The
 * version rows of a client's cursors go however the client ends: its
 * transport closed, with or without freeing its environment first, or the
 * agent stopped (a new agent looks at the table). */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <tuple>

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
  int option(uint32_t code, int32_t v) { return option_on(stmt, code, v); }
  int option_on(uint32_t h, uint32_t code, int32_t v) { return set_int_option(qc, h, code, v); }
  int run(const std::string &sql) { return run_on(stmt, sql); }
  int run_on(uint32_t h, const std::string &sql) { return prepare_execute(qc, h, sql.c_str()); }
  /* A further statement; 0 when the call fails. */
  uint32_t alloc_stmt() { return e2e::alloc_stmt(qc, conn); }
  /* The first rowset of an executed scrollable statement: its status. */
  int fetch_first(uint32_t h) {
    ExtendedFetchArgs fa{h, 0, FIRST};
    ScrollFetchRes fr{};
    if (qc_ExtendedFetch(qc, &fa, &fr) != 0) return -1;
    const int st = fr.status;
    qc_free(42, &fr);
    return st;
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

/* How a client whose dynamic cursors hold version rows ends. */
enum Ending { TRANSPORT_CLOSED, ENV_FREED_THEN_CLOSED, AGENT_STOPPED };

const char *ending_name(Ending e) {
  switch (e) {
    case TRANSPORT_CLOSED: return "the client's transport closed";
    case ENV_FREED_THEN_CLOSED: return "the environment freed, then the transport closed";
    default: return "the agent stopped by SIGTERM";
  }
}

using EndParam = std::tuple<Build, qmrtest::DbKind>;

class RowVersionsEnd : public testing::TestWithParam<EndParam> {
 protected:
  std::string dir;
  void TearDown() override {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

TEST_P(RowVersionsEnd, NoVersionRowOutlivesItsClient) {
  const Build build = std::get<0>(GetParam());
  const qmrtest::DbKind kind = std::get<1>(GetParam());
  qmrtest::DriverEnv db = qmrtest::driver_env(kind, "");
  QMR_REQUIRE_DRIVER(db);
  const bool pg = kind == qmrtest::DB_POSTGRES;
  const std::string tag = std::to_string(getpid()) + "_" + build.name;
  /* PostgreSQL: a schema of the test's own; H2: a file database that a
   * second agent opens after the first stopped. */
  const std::string schema = "qmr_rve_" + tag;
  const std::string q = pg ? schema + "." : "";
  std::string url = db.url;
  if (pg) {
    url += (url.find('?') == std::string::npos ? "?" : "&") + std::string("currentSchema=") + schema;
  } else {
    char tmpl[] = "/tmp/qmr_rve_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    /* H2 answers a repeated query from its last result while the table
     * has had no change since, and a change counts when it is made, not
     * when it is committed: the observer's SELECT, run beside the agent's
     * delete before it committed, would go on answering the deleted rows.
     * Without that reuse every read sees the table as committed. */
    url = db.url = "jdbc:h2:file:" + dir + "/rv;OPTIMIZE_REUSE_RESULTS=FALSE";
  }
  std::unique_ptr<Server> srv;
  Client observer;
  auto start = [&]() {
    setenv("CURSOR_SENSITIVITY", "HIGH", 1);
    srv = std::make_unique<Server>();
    const bool started = qmrtest::start_agent(srv.get(), build.path, {"--tcp-only"});
    unsetenv("CURSOR_SENSITIVITY");
    observer.close();
    return started && observer.open(*srv, db, db.url);
  };
  ASSERT_TRUE(start()) << srv->stderr_text();
  if (pg) {
    observer.run("DROP SCHEMA " + schema + " CASCADE");
    ASSERT_EQ(observer.run("CREATE SCHEMA " + schema), 0) << observer.errors();
  }
  ASSERT_EQ(observer.run("CREATE TABLE " + q + "rve (id INT PRIMARY KEY, qty INT)"), 0) << observer.errors();
  ASSERT_EQ(observer.run("INSERT INTO " + q + "rve VALUES (1, 10), (2, 20), (3, 30), (4, 40), (5, 50)"), 0)
      << observer.errors();
  ASSERT_EQ(observer.run("CREATE TABLE " + q +
                         "QMRRVC (HCONN VARCHAR(8), HCURS VARCHAR(8), KEYVER VARCHAR(32), ROWVER VARCHAR(32))"),
            0)
      << observer.errors();
  auto versions = [&]() {
    if (observer.run("SELECT KEYVER FROM " + q + "QMRRVC") != 0) return -1;
    return observer.count_rows();
  };
  for (Ending ending : {TRANSPORT_CLOSED, ENV_FREED_THEN_CLOSED, AGENT_STOPPED}) {
    SCOPED_TRACE(ending_name(ending));
    {
      /* Two dynamic cursors, four rows fetched from each. */
      Client client;
      ASSERT_TRUE(client.open(*srv, db, url)) << srv->stderr_text();
      for (uint32_t h : {client.stmt, client.alloc_stmt()}) {
        ASSERT_NE(h, 0u);
        ASSERT_EQ(client.option_on(h, OPT_CURSOR_TYPE, 2), 0) << client.errors();
        ASSERT_EQ(client.option_on(h, OPT_ROWSET_SIZE, 4), 0) << client.errors();
        ASSERT_EQ(client.run_on(h, "SELECT id, qty FROM rve ORDER BY id"), 0) << pending_messages(client.qc, h);
        ASSERT_EQ(client.fetch_first(h), 0) << pending_messages(client.qc, h);
      }
      ASSERT_EQ(versions(), 8) << observer.errors();
      if (ending == ENV_FREED_THEN_CLOSED) {
        int32_t res = -1;
        ASSERT_EQ(qc_FreeEnv(client.qc, &client.env, &res), 0);
        EXPECT_EQ(res, 0);
      }
      if (ending == AGENT_STOPPED) {
        ASSERT_EQ(kill(srv->pid, SIGTERM), 0);
        const int status = srv->wait_exit(30000);
        ASSERT_TRUE(WIFEXITED(status)) << status << srv->stderr_text();
        EXPECT_EQ(WEXITSTATUS(status), 0);
      }
    }
    if (ending == AGENT_STOPPED) {
      ASSERT_TRUE(start()) << srv->stderr_text();
    }
    /* The agent drops a departed client's objects when it sees the
     * transport close. */
    int left = versions();
    for (int i = 0; i < 250 && left != 0; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20 * QMR_TEST_WAIT_FACTOR));
      left = versions();
    }
    EXPECT_EQ(left, 0) << observer.errors();
    EXPECT_TRUE(srv->alive());
  }
  if (pg) {
    EXPECT_EQ(observer.run("DROP SCHEMA " + schema + " CASCADE"), 0) << observer.errors();
  }
}

std::string end_name(const testing::TestParamInfo<EndParam> &i) {
  return std::string(std::get<0>(i.param).name) + "_" + qmrtest::kDrivers[std::get<1>(i.param)].name;
}

INSTANTIATE_TEST_SUITE_P(BuildsAndDatabases, RowVersionsEnd,
                         testing::Combine(testing::ValuesIn(kBuilds),
                                          testing::Values(qmrtest::DB_H2, qmrtest::DB_POSTGRES)),
                         end_name);

}  // namespace
