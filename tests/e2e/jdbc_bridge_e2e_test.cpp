/* The JDBC bridge through the wire: the agent started as the broker would,
 * driven with the protocol client library. Environment creation (and a VM
 * that cannot be created), the broker handshake and statement allocation,
 * connects through Driver and data-source classes of H2, HSQLDB and Derby,
 * connect failures and whose reply carries them, read-only, autocommit,
 * commit, rollback and disconnect observed through an initial SQL probe,
 * clean-up of a client whose connection dies, and sixteen clients at once. */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_util.h"
#include "tests/client/qclient.h"
#include "tests/support/test_env.h"

using namespace e2e;

namespace {

const char kClassPath[] =
    "/usr/share/java/h2.jar:/usr/share/java/hsqldb.jar:/usr/share/java/derby.jar";


/* The agent with the test VM settings and extra options. */
bool start_agent(Server &srv, const char *agent, std::vector<std::string> options = {},
                 const char *jvm_opts = "-Duser.timezone=UTC -Dfile.encoding=UTF-8 -Xmx256m") {
  setenv("CLASSPATH", kClassPath, 1);
  /* Sanitizer builds: the VM handles SIGSEGV itself, and the agent is
   * killed at the end (no leak report). Ignored by plain builds. */
  setenv("ASAN_OPTIONS",
         "handle_segv=0:allow_user_segv_handler=1:detect_stack_use_after_return=0:detect_leaks=0", 1);
  setenv("TSAN_OPTIONS", "handle_segv=0:allow_user_segv_handler=1:report_bugs=0", 1);
  setenv("QMR_JVM_OPTS", qmrtest::jvm_opts_for_test(jvm_opts).c_str(), 1);
  std::vector<std::string> cmd{agent};
  cmd.insert(cmd.end(), options.begin(), options.end());
  return srv.start({"--tcp-only"}, cmd);
}

/* One client connection with the calls the tests make. */
struct Wire {
  QClient *qc = nullptr;
  explicit Wire(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    qc = qc_open_tcp(&a);
  }
  ~Wire() { close(); }
  void close() {
    if (qc) qc_close(qc);
    qc = nullptr;
  }
  bool ok() const { return qc != nullptr; }

  int alloc_env(uint32_t *h) {
    AllocEnvArgs args{};
    HandleRes res{};
    if (qc_AllocEnv(qc, &args, &res) != 0) return -1;
    *h = res.handle;
    return res.status;
  }
  int handle_call(uint32_t proc, uint32_t h) {
    int32_t res = -1;
    return qc_call(qc, proc, &h, &res) == 0 ? res : -1;
  }
  int free_env(uint32_t h) { return handle_call(5, h); }
  int disconnect(uint32_t h) { return handle_call(7, h); }
  int free_stmt(uint32_t h) { return handle_call(9, h); }
  int commit(uint32_t h) { return handle_call(22, h); }
  int rollback(uint32_t h) { return handle_call(23, h); }
  int alloc_stmt(uint32_t conn, uint32_t *h) {
    HandleRes res{};
    if (qc_AllocStmt(qc, &conn, &res) != 0) return -1;
    *h = res.handle;
    return res.status;
  }
  int get_info_text(uint32_t h, uint32_t code, std::string *text) {
    GetInfoArgs args{h, code};
    GetInfoRes res{};
    if (qc_GetInfo(qc, &args, &res) != 0) return -1;
    *text = res.text ? res.text : "";
    int st = res.status;
    qc_free(1, &res);
    return st;
  }
  /* The driver's text of a statement (proc 18); *out the answer. */
  int native_sql(uint32_t conn, const char *sql, std::string *out) {
    NativeSqlArgs args{conn, const_cast<char *>(sql)};
    NativeSqlRes res{};
    if (qc_NativeSql(qc, &args, &res) != 0) return -1;
    *out = res.sql ? res.sql : "(absent)";
    int st = res.status;
    qc_free(18, &res);
    return st;
  }
  int handshake(uint32_t env) {
    std::string t;
    return get_info_text(env, 0x11010000, &t);
  }
  std::vector<std::string> errors(uint32_t h) {
    GetErrorsRes res{};
    std::vector<std::string> out;
    if (qc_GetErrors(qc, &h, &res) != 0) return {"(call failed)"};
    for (uint32_t i = 0; i < res.texts.count; i++)
      out.push_back(res.texts.texts[i] ? res.texts.texts[i] : "(absent)");
    qc_free(3, &res);
    return out;
  }
  /* Connect; *messages gets the reply's joined texts ("" for none). */
  int connect(uint32_t env, const char *driver, const char *url, const char *user,
              const char *password, int read_only, uint32_t *h, std::string *messages = nullptr) {
    ConnectRecord rec{};
    rec.driver_class = const_cast<char *>(driver);
    rec.url = const_cast<char *>(url);
    rec.user = const_cast<char *>(user);
    rec.password = const_cast<char *>(password);
    rec.read_only = read_only;
    ConnectArgs args{env, &rec};
    ConnectRes res{};
    if (qc_Connect(qc, &args, &res) != 0) return -1;
    *h = res.handle;
    if (messages) *messages = res.messages ? res.messages : "";
    int st = res.status;
    qc_free(6, &res);
    return st;
  }
};

class JdbcBridgeWire : public testing::TestWithParam<Build> {};

TEST_P(JdbcBridgeWire, EnvironmentHandshakeAndStatementLifecycle) {
  Server srv;
  ASSERT_TRUE(start_agent(srv, GetParam().path));
  Wire w(srv.tcp_port);
  ASSERT_TRUE(w.ok());
  uint32_t env = 0, env2 = 0, conn = 0, st = 7;
  ASSERT_EQ(w.alloc_env(&env), 0);
  EXPECT_EQ(env >> 16, 0xAAAAu);
  ASSERT_EQ(w.alloc_env(&env2), 0);
  EXPECT_EQ(env2, env);
  ASSERT_EQ(w.connect(env, "org.h2.Driver", "jdbc:h2:mem:life", nullptr, nullptr, 0, &conn), 0);
  EXPECT_EQ(conn >> 16, 0xBBBBu);
  /* Before the handshake item no statement can be allocated. */
  EXPECT_EQ(w.alloc_stmt(conn, &st), 152);
  EXPECT_EQ(st, 0u);
  EXPECT_EQ(w.errors(conn),
            std::vector<std::string>{"[JDBC Server]Agent needs a newer broker[SQLSTATE:IM927]"});
  std::string text;
  EXPECT_EQ(w.get_info_text(env, 0x11010000, &text), 0);
  EXPECT_EQ(text, "jdbc");
  EXPECT_EQ(w.get_info_text(env, 0x11010001, &text), 1);
  uint32_t s1 = 0, s2 = 0;
  ASSERT_EQ(w.alloc_stmt(conn, &s1), 0);
  ASSERT_EQ(w.alloc_stmt(conn, &s2), 0);
  EXPECT_EQ(s1 >> 16, 0xCCCCu);
  EXPECT_NE(s1, s2);
  EXPECT_EQ(w.free_stmt(s1), 0);
  EXPECT_EQ(w.free_stmt(s1), 21);
  EXPECT_EQ(w.commit(conn), 0);
  EXPECT_EQ(w.rollback(conn), 0);
  EXPECT_EQ(w.native_sql(conn, "SELECT 'a?b', ? FROM t", &text), 0);
  EXPECT_EQ(text, "SELECT 'a?b', ? FROM t") << "the driver's own text of the statement";
  EXPECT_EQ(w.native_sql(s2, "SELECT 1", &text), 21) << "a statement handle is not a connection";
  EXPECT_EQ(w.disconnect(conn), 0);
  EXPECT_EQ(w.free_stmt(s2), 21); /* freed with its connection */
  EXPECT_EQ(w.disconnect(conn), 21);
  EXPECT_EQ(w.free_env(env), 0);
  EXPECT_EQ(w.free_env(env), 0);
  EXPECT_EQ(w.free_env(env), 21);
  EXPECT_TRUE(srv.alive());
}

TEST_P(JdbcBridgeWire, ConnectsThroughDriversAndDataSources) {
  Server srv;
  ASSERT_TRUE(start_agent(srv, GetParam().path));
  Wire w(srv.tcp_port);
  uint32_t env = 0;
  ASSERT_EQ(w.alloc_env(&env), 0);
  ASSERT_EQ(w.handshake(env), 0);
  struct Case {
    const char *driver, *url, *user, *password;
  } cases[] = {
      {"org.h2.Driver", "jdbc:h2:mem:a", nullptr, nullptr},
      {"{org.h2.Driver}", "{jdbc:h2:mem:b}", "sa", ""},
      {"org.hsqldb.jdbc.JDBCDriver", "jdbc:hsqldb:mem:c", "SA", ""},
      {"org.apache.derby.jdbc.EmbeddedDriver", "jdbc:derby:memory:d;create=true", nullptr, nullptr},
      {"org.h2.jdbcx.JdbcDataSource", "URL=jdbc:h2:mem:e;Description=wire", "sa", ""},
      {"org.hsqldb.jdbc.JDBCDataSource", "DatabaseName=mem:f", "SA", ""},
  };
  for (const Case &c : cases) {
    uint32_t conn = 0, st = 0;
    std::string msgs = "unset";
    ASSERT_EQ(w.connect(env, c.driver, c.url, c.user, c.password, 0, &conn, &msgs), 0) << c.driver;
    EXPECT_EQ(msgs, "");
    EXPECT_EQ(w.alloc_stmt(conn, &st), 0);
    EXPECT_EQ(w.free_stmt(st), 0);
    EXPECT_EQ(w.disconnect(conn), 0);
  }
  EXPECT_EQ(w.free_env(env), 0);
}

TEST_P(JdbcBridgeWire, ConnectFailuresReachOnlyTheirClient) {
  Server srv;
  ASSERT_TRUE(start_agent(srv, GetParam().path));
  Wire a(srv.tcp_port), b(srv.tcp_port);
  uint32_t ea = 0, eb = 0;
  ASSERT_EQ(a.alloc_env(&ea), 0);
  ASSERT_EQ(b.alloc_env(&eb), 0);
  struct Case {
    const char *driver, *url;
    int status;
    const char *messages;
  } cases[] = {
      {"com.nosuch.Driver", "jdbc:x:", 3,
       "[JDBC Server]java.lang.NoClassDefFoundError: com/nosuch/Driver[SQLSTATE:S1000]"},
      {"org.apache.derby.jdbc.EmbeddedDriver", "jdbc:derby:memory:absent", 50,
       "[JDBC Server]Database 'memory:absent' not found.[SQLSTATE:XJ004]"},
      /* A failure with no message of the driver's says why with its
       * status's text. */
      {"org.h2.Driver", "jdbc:other:x", 50, "[JDBC Server]Unable to connect to data source[SQLSTATE:08001]"},
      {"java.lang.String", "jdbc:x:", 3,
       "[JDBC Server]Driver specified by data source could not be loaded[SQLSTATE:IM003]"},
  };
  for (const Case &c : cases) {
    uint32_t conn = 9;
    std::string msgs;
    EXPECT_EQ(a.connect(ea, c.driver, c.url, nullptr, nullptr, 0, &conn, &msgs), c.status)
        << c.driver;
    EXPECT_EQ(conn, 0u);
    EXPECT_EQ(msgs, c.messages);
    EXPECT_TRUE(b.errors(eb).empty()) << c.driver;
    EXPECT_TRUE(a.errors(ea).empty()) << c.driver; /* drained into the reply */
  }
}

TEST_P(JdbcBridgeWire, VmThatCannotBeCreatedAnswers15AndServingGoesOn) {
  Server srv;
  ASSERT_TRUE(start_agent(srv, GetParam().path, {"+debug"}, "-Xmxnonsense"));
  Wire w(srv.tcp_port);
  uint32_t env = 5;
  EXPECT_EQ(w.alloc_env(&env), 15);
  EXPECT_EQ(env, 0u);
  EXPECT_EQ(w.alloc_env(&env), 15);
  Wire other(srv.tcp_port);
  std::string t;
  EXPECT_EQ(other.get_info_text(0xAAAA0000u, 0x11010000, &t), 21);
  EXPECT_TRUE(srv.alive());
  EXPECT_NE(srv.stderr_text().find("Can't create Java VM [-6|invalid arguments]"), std::string::npos)
      << srv.stderr_text();
}

/* An initial SQL file that cannot be read (a directory in its place, on
 * every program) or is missing is logged with its name, and the connect
 * goes on: the connection answers. */
TEST(JdbcBridgeWirePrograms, InitialSqlFileThatCannotBeReadIsLoggedAndConnectGoesOn) {
  char tmpl[] = "/tmp/bridge_e2e_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  ASSERT_EQ(mkdir((dir + "/init.sql").c_str(), 0700), 0);
  struct Case {
    std::string option, line;
    bool every_program;
  } cases[] = {
      {dir + "/init", "unable to read from initial SQL file " + dir + "/init.sql (Is a directory)\n", true},
      {dir + "/none", "unable to read from initial SQL file " + dir + "/none.sql (No such file or directory)\n",
       false},
  };
  for (const Build &b : kPrograms) {
    for (const Case &c : cases) {
      if (!c.every_program && &b != &kPrograms[0]) continue;
      SCOPED_TRACE(std::string(b.name) + " " + c.option);
      Server srv;
      ASSERT_TRUE(start_agent(srv, b.path, {"+initsql", c.option, "+debug"}));
      Wire w(srv.tcp_port);
      uint32_t env = 0, conn = 0;
      ASSERT_EQ(w.alloc_env(&env), 0);
      ASSERT_EQ(w.connect(env, "org.h2.Driver", "jdbc:h2:mem:initfail", nullptr, nullptr, 0, &conn), 0);
      std::string text;
      EXPECT_EQ(w.native_sql(conn, "SELECT 1", &text), 0);
      EXPECT_EQ(text, "SELECT 1");
      EXPECT_EQ(w.disconnect(conn), 0);
      std::string err = srv.stderr_text();
      EXPECT_NE(err.find(std::string(": ") + c.line), std::string::npos) << err;
    }
  }
  rmdir((dir + "/init.sql").c_str());
  rmdir(dir.c_str());
}

/* ---- transactions, observed through an initial SQL probe -------------------
 * Every new connection runs INSERT INTO probe VALUES (1) on a table with a
 * primary key; the insert fails (leaving a message on the connection) when
 * an earlier connection's row was committed. */

struct ProbeAgent {
  Server srv;
  std::string dir, file;
  bool start(const char *agent, bool autocommit_off, const char *sql) {
    char tmpl[] = "/tmp/bridge_e2e_XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    dir = tmpl;
    file = dir + "/probe.sql";
    std::ofstream(file) << sql;
    std::vector<std::string> opts{"+initsql", file};
    if (autocommit_off) opts.push_back("+noautocommit");
    return start_agent(srv, agent, opts);
  }
  ~ProbeAgent() {
    unlink(file.c_str());
    rmdir(dir.c_str());
  }
};

const char kH2Probe[] = "jdbc:h2:mem:probe;DB_CLOSE_DELAY=-1;INIT=CREATE TABLE IF NOT EXISTS probe(a INT PRIMARY KEY)";

/* 0: the probe's insert went in on the new connection; 1: it failed. */
int probe_failed(Wire &w, uint32_t env, uint32_t *conn) {
  if (w.connect(env, "org.h2.Driver", kH2Probe, nullptr, nullptr, 0, conn) != 0) return -1;
  return w.errors(*conn).empty() ? 0 : 1;
}

TEST_P(JdbcBridgeWire, CommitRollbackAndDisconnectWithAutocommitOff) {
  ProbeAgent pa;
  ASSERT_TRUE(pa.start(GetParam().path, true, "INSERT INTO probe VALUES (1);\n"));
  Wire w(pa.srv.tcp_port);
  uint32_t env = 0;
  ASSERT_EQ(w.alloc_env(&env), 0);
  struct Step {
    const char *end; /* how the connection's transaction ends */
    int next_probe_fails;
  } steps[] = {
      {"rollback", 0},
      {"disconnect", 0}, /* disconnect with autocommit off rolls back */
      {"commit", 1},
  };
  uint32_t conn = 0;
  ASSERT_EQ(probe_failed(w, env, &conn), 0);
  for (const Step &s : steps) {
    std::string end = s.end;
    if (end == "rollback") {
      EXPECT_EQ(w.rollback(conn), 0);
    } else if (end == "commit") {
      EXPECT_EQ(w.commit(conn), 0);
    }
    EXPECT_EQ(w.disconnect(conn), 0);
    EXPECT_EQ(probe_failed(w, env, &conn), s.next_probe_fails) << s.end;
  }
  EXPECT_EQ(w.disconnect(conn), 0);
}

TEST_P(JdbcBridgeWire, AutocommitOnCommitsEachStatement) {
  ProbeAgent pa;
  ASSERT_TRUE(pa.start(GetParam().path, false, "INSERT INTO probe VALUES (1);\n"));
  Wire w(pa.srv.tcp_port);
  uint32_t env = 0, c1 = 0, c2 = 0;
  ASSERT_EQ(w.alloc_env(&env), 0);
  ASSERT_EQ(probe_failed(w, env, &c1), 0);
  EXPECT_EQ(w.rollback(c1), 0);
  EXPECT_EQ(w.disconnect(c1), 0);
  EXPECT_EQ(probe_failed(w, env, &c2), 1);
}

TEST_P(JdbcBridgeWire, ReadOnlyConnectionRefusesChanges) {
  ProbeAgent pa;
  ASSERT_TRUE(pa.start(GetParam().path, false, "CREATE TABLE ro_probe (a INT);\n"));
  Wire w(pa.srv.tcp_port);
  uint32_t env = 0, c = 0;
  ASSERT_EQ(w.alloc_env(&env), 0);
  struct Case {
    int read_only;
    size_t messages;
  } cases[] = {{1, 1}, {0, 0}};
  for (const Case &k : cases) {
    ASSERT_EQ(w.connect(env, "org.apache.derby.jdbc.EmbeddedDriver",
                        k.read_only ? "jdbc:derby:memory:ro1;create=true" : "jdbc:derby:memory:ro2;create=true",
                        nullptr, nullptr, k.read_only, &c),
              0);
    auto msgs = w.errors(c);
    EXPECT_EQ(msgs.size(), k.messages) << k.read_only;
    if (k.read_only && !msgs.empty()) {
      EXPECT_NE(msgs[0].find("[SQLSTATE:2550"), std::string::npos) << msgs[0];
    }
    EXPECT_EQ(w.disconnect(c), 0);
  }
}

TEST_P(JdbcBridgeWire, DeadClientsConnectionIsRolledBackAndClosed) {
  ProbeAgent pa;
  ASSERT_TRUE(pa.start(GetParam().path, true, "INSERT INTO probe VALUES (1);\n"));
  uint32_t conn = 0;
  {
    Wire gone(pa.srv.tcp_port);
    uint32_t env = 0;
    ASSERT_EQ(gone.alloc_env(&env), 0);
    ASSERT_EQ(probe_failed(gone, env, &conn), 0);
  } /* the connection ends without commit or disconnect */
  Wire w(pa.srv.tcp_port);
  uint32_t env = 0, c2 = 0;
  ASSERT_EQ(w.alloc_env(&env), 0);
  /* The dead client's transaction held the row; once rolled back the probe
   * goes in again. Give the agent a moment to notice the closed socket. */
  int fails = -1;
  for (int i = 0; i < 50; i++) {
    usleep(100 * 1000);
    fails = probe_failed(w, env, &c2);
    if (fails == 0) break;
    w.disconnect(c2);
  }
  EXPECT_EQ(fails, 0);
  EXPECT_EQ(w.rollback(c2), 0);
  EXPECT_EQ(w.disconnect(c2), 0);
  /* Its handle is gone for everybody. */
  EXPECT_EQ(w.disconnect(conn), 21);
}

TEST_P(JdbcBridgeWire, SixteenClientsEachWithTheirOwnConnection) {
  Server srv;
  ASSERT_TRUE(start_agent(srv, GetParam().path));
  {
    Wire first(srv.tcp_port); /* creates the VM before the crowd arrives */
    uint32_t env = 0;
    ASSERT_EQ(first.alloc_env(&env), 0);
    ASSERT_EQ(first.handshake(env), 0);
    ASSERT_EQ(first.free_env(env), 0);
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 16; i++) {
    clients.emplace_back([&, i] {
      Wire w(srv.tcp_port);
      auto check = [&](bool ok) {
        if (!ok) failures++;
      };
      uint32_t env = 0, conn = 0;
      check(w.alloc_env(&env) == 0);
      check(w.handshake(env) == 0);
      std::string url = "jdbc:h2:mem:client" + std::to_string(i);
      for (int round = 0; round < 3; round++) {
        check(w.connect(env, "org.h2.Driver", url.c_str(), nullptr, nullptr, 0, &conn) == 0);
        uint32_t st[4] = {};
        for (uint32_t &s : st) check(w.alloc_stmt(conn, &s) == 0);
        check(w.commit(conn) == 0);
        for (int k = 0; k < 3; k++) check(w.free_stmt(st[k]) == 0);
        check(w.disconnect(conn) == 0);
        check(w.free_stmt(st[3]) == 21);
      }
      check(w.free_env(env) == 0);
    });
  }
  for (auto &t : clients) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(srv.alive());
}

INSTANTIATE_TEST_SUITE_P(Builds, JdbcBridgeWire, testing::ValuesIn(kBuilds), build_name);

}  // namespace
