/* The agent stopped by a termination signal, both builds: what its clients
 * had committed is on disk when it has gone. Autocommit writers on a file
 * database are stopped mid-flight and every insert they were answered for
 * is read back by a new agent; a file database that stays open after its
 * last connection survives the stop whole, its client connected or gone; a
 * call that outlasts the stop's wait keeps its own connection, while
 * another client's database is still closed in order and the process ends
 * on time; a statement still running then is cancelled, so its database
 * frees its locks. Java code that ends the process on its own ends it
 * with its status, and the log says so. */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_util.h"
#include "xa_wire_util.h"

using namespace e2e;
using namespace xa_e2e;

namespace {

/* A file database of the tests: H2 in a file, or Derby on disk. */
struct FileDb {
  const char *name;
  int rm;
};
const FileDb kFileDbs[] = {{"H2File", H2}, {"DerbyFile", DERBY}};

RmEnv file_env(const FileDb &db, const TempDir &dir) {
  RmEnv e = rm_env(kRms[db.rm], "stopdb", dir);
  /* H2 keeps a file database open until its last connection closes. */
  if (e.available && db.rm == H2) e.props = "URL=jdbc:h2:" + dir.path + "/stopdb";
  return e;
}

struct Case {
  Build build;
  FileDb db;
};
std::vector<Case> all_cases() {
  std::vector<Case> out;
  for (const Build &b : kBuilds)
    for (const FileDb &d : kFileDbs) out.push_back({b, d});
  return out;
}
std::string case_name(const testing::TestParamInfo<Case> &i) {
  return std::string(i.param.build.name) + "_" + i.param.db.name;
}

/* The agent with the test VM settings; stop_limit_ms 0 keeps the agent's
 * own limit. */
bool start(Server &srv, const char *agent, int stop_limit_ms = 0,
           const char *jvm_opts = qmrtest::kJvmOpts, const std::vector<std::string> &args = {}) {
  /* Sanitizer builds: the VM handles SIGSEGV itself and keeps its memory
   * for the life of the process. Ignored by plain builds. */
  setenv("ASAN_OPTIONS",
         "handle_segv=0:allow_user_segv_handler=1:detect_stack_use_after_return=0:detect_leaks=0", 1);
  if (stop_limit_ms > 0)
    setenv("QMR_TEST_STOP_LIMIT_MS", std::to_string(stop_limit_ms).c_str(), 1);
  else
    unsetenv("QMR_TEST_STOP_LIMIT_MS");
  return qmrtest::start_agent(&srv, agent, {"--tcp-only"}, args, jvm_opts);
}

/* SIGTERM, then the exit: the wait status, or -1 when the agent is still
 * there after a generous wait. */
int terminate(Server &srv) {
  kill(srv.pid, SIGTERM);
  return srv.wait_exit(60000);
}

/* Rows of writer w below n, read by a new agent; -1 when it cannot tell. */
int rows_below(Wire &w, uint32_t c, int writer, int n) {
  return w.count(c, "SELECT i FROM stopped WHERE w = " + std::to_string(writer) + " AND i < " +
                        std::to_string(n));
}

class AgentStop : public testing::TestWithParam<Case> {};

TEST_P(AgentStop, EveryAnsweredInsertOfBusyWritersSurvivesSigterm) {
  const Case &p = GetParam();
  TempDir dir;
  RmEnv e = file_env(p.db, dir);
  REQUIRE_RM(e, kRms[p.db.rm]);
  const Rm &rm = kRms[p.db.rm];
  const int kWriters = 4;
  std::atomic<int> answered[kWriters] = {};
  {
    Server srv;
    ASSERT_TRUE(start(srv, p.build.path));
    {
      Wire setup(srv.tcp_port);
      uint32_t c = 0;
      ASSERT_TRUE(setup.ok());
      ASSERT_EQ(setup.connect(rm, e, &c), 0) << setup.errors(setup.env);
      ASSERT_EQ(setup.exec(c, "CREATE TABLE stopped (w INT, i INT)"), 0) << setup.errors(c);
      ASSERT_EQ(setup.disconnect(c), 0);
    }
    std::vector<std::thread> writers;
    for (int k = 0; k < kWriters; k++) {
      writers.emplace_back([&, k] {
        Wire w(srv.tcp_port);
        uint32_t c = 0;
        if (!w.ok() || w.connect(rm, e, &c) != 0) return;
        /* Until the agent stops answering: each answered insert is
         * committed (autocommit). */
        for (int i = 0;; i++) {
          if (w.exec(c, "INSERT INTO stopped VALUES (" + std::to_string(k) + ", " +
                            std::to_string(i) + ")") != 0)
            break;
          answered[k] = i + 1;
        }
      });
    }
    /* Every writer under way, then two seconds of inserts. */
    auto all_under_way = [&] {
      for (auto &a : answered)
        if (a.load() == 0) return false;
      return true;
    };
    long long deadline = now_ms() + scaled_ms(30000);
    while (!all_under_way() && now_ms() < deadline) usleep(20 * 1000);
    usleep(2000 * 1000);
    int status = terminate(srv);
    for (auto &t : writers) t.join();
    ASSERT_TRUE(all_under_way()) << srv.stderr_text();
    ASSERT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "wait status " << status << "\n" << srv.stderr_text();
  }
  Server again;
  ASSERT_TRUE(start(again, p.build.path));
  Wire r(again.tcp_port);
  uint32_t c = 0;
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.connect(rm, e, &c), 0) << r.errors(r.env);
  for (int k = 0; k < kWriters; k++) {
    EXPECT_EQ(rows_below(r, c, k, answered[k].load()), answered[k].load()) << "writer " << k << ": " << r.errors(c);
  }
  EXPECT_EQ(r.disconnect(c), 0);
}

INSTANTIATE_TEST_SUITE_P(Builds, AgentStop, testing::ValuesIn(all_cases()), case_name);

/* H2 writes a file database's changes behind its commits. A database
 * opened with DB_CLOSE_DELAY=-1 stays open after its last connection has
 * closed, so only its driver's shutdown hook, which the Java VM runs at the
 * stop, writes what it holds: on both builds, with the client still
 * connected (idle) or gone (disconnected, and in the multi-threaded build
 * its connection thread ended). The signal comes just after the last
 * answer; one new agent then reads every database back. */
TEST(AgentStopVm, DelayedCloseH2FileDatabaseKeepsEveryAnsweredInsert) {
  TempDir dir;
  RmEnv e = file_env(kFileDbs[0], dir);
  REQUIRE_RM(e, kRms[H2]);
  /* Through the driver, whose URL may carry settings. */
  const Rm rm{"H2", qmrtest::DB_H2, "org.h2.Driver"};
  const int kRows = 300;
  struct StopCase {
    Build build;
    bool client_leaves;
  };
  std::vector<StopCase> cases;
  for (const Build &b : kBuilds)
    for (bool leaves : {false, true}) cases.push_back({b, leaves});
  auto url = [&](size_t k) { return "jdbc:h2:" + dir.path + "/stopdb" + std::to_string(k) + ";DB_CLOSE_DELAY=-1"; };
  for (size_t k = 0; k < cases.size(); k++) {
    const StopCase &sc = cases[k];
    SCOPED_TRACE(std::string(sc.build.name) + (sc.client_leaves ? ", client gone" : ", client connected"));
    Server srv;
    ASSERT_TRUE(start(srv, sc.build.path));
    auto w = std::make_unique<Wire>(srv.tcp_port);
    uint32_t c = 0;
    RmEnv ek = e;
    ek.props = url(k);
    ASSERT_TRUE(w->ok());
    ASSERT_EQ(w->connect(rm, ek, &c), 0) << w->errors(w->env);
    ASSERT_EQ(w->exec(c, "CREATE TABLE stopped (w INT, i INT)"), 0) << w->errors(c);
    for (int i = 0; i < kRows; i++)
      ASSERT_EQ(w->exec(c, "INSERT INTO stopped VALUES (0, " + std::to_string(i) + ")"), 0) << w->errors(c);
    if (sc.client_leaves) {
      ASSERT_EQ(w->disconnect(c), 0);
      const int with_client = agent_threads(srv.pid);
      w.reset();
      if (sc.build.path == std::string(AGENT_MT)) {
        long long deadline = now_ms() + scaled_ms(30000);
        while (agent_threads(srv.pid) >= with_client && now_ms() < deadline) usleep(20 * 1000);
        ASSERT_LT(agent_threads(srv.pid), with_client);
      }
    }
    int status = terminate(srv);
    ASSERT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "wait status " << status << "\n" << srv.stderr_text();
  }
  Server again;
  ASSERT_TRUE(start(again, AGENT_MT));
  Wire r(again.tcp_port);
  ASSERT_TRUE(r.ok());
  for (size_t k = 0; k < cases.size(); k++) {
    SCOPED_TRACE(std::string(cases[k].build.name) + (cases[k].client_leaves ? ", client gone" : ", client connected"));
    RmEnv ek = e;
    ek.props = url(k);
    uint32_t c = 0;
    ASSERT_EQ(r.connect(rm, ek, &c), 0) << r.errors(r.env);
    EXPECT_EQ(rows_below(r, c, 0, kRows), kRows) << r.errors(c);
    EXPECT_EQ(r.disconnect(c), 0);
  }
}

/* Java code that ends the process on its own: System.exit(7) called by
 * the client's SQL through an H2 function while another client is
 * connected, or by the initial SQL of a new connection. On both builds
 * the agent ends with status 7, and its log at level 1 (so nothing less
 * urgent) holds the one line that names the Java VM's end and 7. */
TEST(AgentStopVm, SystemExitFromSqlIsLoggedAtLevelOneWithItsStatus) {
  TempDir dir;
  RmEnv e = rm_env(kRms[H2], "javaexit", dir);
  REQUIRE_RM(e, kRms[H2]);
  /* Through the driver, without H2's shutdown hook, which would wait
   * seconds for the call that is running. */
  const Rm rm{"H2", qmrtest::DB_H2, "org.h2.Driver"};
  e.props = "jdbc:h2:mem:javaexit;DB_CLOSE_ON_EXIT=FALSE";
  const char kAlias[] = "CREATE ALIAS IF NOT EXISTS QEXIT FOR 'java.lang.System.exit'";
  {
    std::ofstream init(dir.path + "/exit.sql");
    init << kAlias << ";\nCALL QEXIT(7);\n";
  }
  for (const Build &b : kBuilds) {
    for (bool initial : {false, true}) {
      SCOPED_TRACE(std::string(b.name) + (initial ? ", initial SQL" : ", client SQL"));
      const std::string log = dir.path + "/" + b.name + (initial ? "-init" : "") + ".log";
      std::vector<std::string> args{"+loglevel", "1", "+logfile", log};
      if (initial) args.insert(args.end(), {"+initsql", dir.path + "/exit"});
      Server srv;
      ASSERT_TRUE(start(srv, b.path, 0, qmrtest::kJvmOpts, args));
      Wire idle(srv.tcp_port), w(srv.tcp_port);
      uint32_t ci = 0, c = 0;
      ASSERT_TRUE(idle.ok() && w.ok());
      if (initial) {
        EXPECT_NE(w.connect(rm, e, &c), 0);
      } else {
        ASSERT_EQ(idle.connect(rm, e, &ci), 0) << idle.errors(idle.env);
        ASSERT_EQ(w.connect(rm, e, &c), 0) << w.errors(w.env);
        ASSERT_EQ(w.exec(c, kAlias), 0) << w.errors(c);
        EXPECT_NE(w.exec(c, "CALL QEXIT(7)"), 0);
      }
      const int status = srv.wait_exit(60000);
      ASSERT_TRUE(status >= 0 && WIFEXITED(status)) << "wait status " << status << "\n" << srv.stderr_text();
      EXPECT_EQ(WEXITSTATUS(status), 7) << srv.stderr_text();
      std::ifstream f(log, std::ios::binary);
      std::stringstream text;
      text << f.rdbuf();
      const std::regex line(
          "\n\t\t[A-Z][a-z]{2} [A-Z][a-z]{2} [0-3][0-9] [0-9]{4}\n"
          "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] Java VM ended the process \\(status 7\\)\n");
      EXPECT_TRUE(std::regex_match(text.str(), line)) << "[" << text.str() << "]";
    }
  }
}

/* A call still running when the stop's wait for calls ends (a third of the
 * limit), which its cancel does not end (H2 runs the sleep in the agent's
 * own VM): its client's connection is left as it is, the idle client's H2
 * file database is closed in order, and the process ends with status 0 by
 * the limit (H2's shutdown hook waits for the call), long before the call
 * would have. Multi-threaded build: the single-threaded one serves nothing
 * beside a running call, so it closes nothing then. */
TEST(AgentStopLimit, CallOutlastingTheWaitKeepsItsConnectionAndTheOthersAreClosed) {
  TempDir dir;
  RmEnv file = file_env(kFileDbs[0], dir);
  REQUIRE_RM(file, kRms[H2]);
  RmEnv mem = rm_env(kRms[H2], "sleeper", dir);
  const Rm &rm = kRms[H2];
  const int kRows = 50;
  {
    Server srv;
    ASSERT_TRUE(start(srv, AGENT_MT, scaled_ms(3000)));
    Wire idle(srv.tcp_port);
    uint32_t ic = 0;
    ASSERT_TRUE(idle.ok());
    ASSERT_EQ(idle.connect(rm, file, &ic), 0) << idle.errors(idle.env);
    ASSERT_EQ(idle.exec(ic, "CREATE TABLE stopped (w INT, i INT)"), 0) << idle.errors(ic);
    for (int i = 0; i < kRows; i++)
      ASSERT_EQ(idle.exec(ic, "INSERT INTO stopped VALUES (0, " + std::to_string(i) + ")"), 0);

    Wire busy(srv.tcp_port);
    uint32_t bc = 0;
    ASSERT_TRUE(busy.ok());
    ASSERT_EQ(busy.connect(rm, mem, &bc), 0) << busy.errors(busy.env);
    ASSERT_EQ(busy.exec(bc, "CREATE ALIAS PAUSE_MS FOR 'java.lang.Thread.sleep'"), 0) << busy.errors(bc);
    std::atomic<int> sleep_result{1};
    std::thread sleeper([&] { sleep_result = busy.exec(bc, "CALL PAUSE_MS(120000)"); });
    /* The signal comes once the call is running in the driver. */
    Wire watch(srv.tcp_port);
    uint32_t wc = 0;
    EXPECT_TRUE(watch.ok());
    EXPECT_EQ(watch.connect(rm, mem, &wc), 0) << watch.errors(watch.env);
    const std::string running =
        "SELECT SESSION_ID FROM INFORMATION_SCHEMA.SESSIONS WHERE EXECUTING_STATEMENT LIKE 'CALL PAUSE_MS%'";
    long long deadline = now_ms() + scaled_ms(30000);
    while (watch.count(wc, running) != 1 && now_ms() < deadline) usleep(50 * 1000);
    EXPECT_EQ(watch.count(wc, running), 1) << watch.errors(wc);
    long long t0 = now_ms();
    kill(srv.pid, SIGTERM);
    int status = srv.wait_exit(60000);
    long long took = now_ms() - t0;
    sleeper.join();
    ASSERT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "wait status " << status << "\n" << srv.stderr_text();
    EXPECT_LT(took, scaled_ms(3000) + 10000) << "the stop outlived its limit";
    EXPECT_NE(sleep_result.load(), 0) << "the sleeping call was answered";
    EXPECT_NE(srv.stderr_text().find("calls still running"), std::string::npos) << srv.stderr_text();
  }
  Server again;
  ASSERT_TRUE(start(again, AGENT_MT));
  Wire r(again.tcp_port);
  uint32_t c = 0;
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.connect(rm, file, &c), 0) << r.errors(r.env);
  EXPECT_EQ(rows_below(r, c, 0, kRows), kRows) << r.errors(c);
  EXPECT_EQ(r.disconnect(c), 0);
}

/* A statement still running when the stop's wait for calls ends is
 * cancelled before the agent goes. PostgreSQL, autocommit off: the client's
 * transaction locks a row, then runs a long statement; after the signal,
 * another connection gets the row within seconds of the agent's exit
 * (without the cancel the server keeps the lock until the 20 s statement
 * ends),
 * and the transaction was rolled back. Both builds, one row each. */
TEST(AgentStopLimit, RunningStatementIsCancelledAndItsRowFreed) {
  TempDir dir;
  const Rm &rm = kRms[PG];
  RmEnv e = rm_env(rm, "stopcancel", dir);
  REQUIRE_RM(e, rm);
  Server other;
  ASSERT_TRUE(start(other, AGENT_MT));
  Wire watch(other.tcp_port);
  uint32_t wc = 0;
  ASSERT_TRUE(watch.ok());
  ASSERT_EQ(watch.connect(rm, e, &wc), 0) << watch.errors(watch.env);
  /* A lock that is never freed fails the test instead of holding it up. */
  ASSERT_EQ(watch.exec(wc, "SET lock_timeout = '30s'"), 0) << watch.errors(wc);
  const std::string t = "stop_cancel_" + std::to_string(getpid());
  (void)watch.exec(wc, "DROP TABLE " + t);
  ASSERT_EQ(watch.exec(wc, "CREATE TABLE " + t + " (id INT PRIMARY KEY, v INT)"), 0) << watch.errors(wc);
  ASSERT_EQ(watch.exec(wc, "INSERT INTO " + t + " VALUES (1, 0), (2, 0)"), 0) << watch.errors(wc);
  for (size_t k = 0; k < 2; k++) {
    const Build &b = kBuilds[k];
    SCOPED_TRACE(b.name);
    const std::string id = std::to_string(k + 1);
    Server srv;
    ASSERT_TRUE(start(srv, b.path, scaled_ms(1500), qmrtest::kJvmOpts, {"+noautocommit"}));
    Wire w(srv.tcp_port);
    uint32_t c = 0;
    ASSERT_TRUE(w.ok());
    ASSERT_EQ(w.connect(rm, e, &c), 0) << w.errors(w.env);
    ASSERT_EQ(w.exec(c, "UPDATE " + t + " SET v = 1 WHERE id = " + id), 0) << w.errors(c);
    /* Marked, so that the watch finds this statement only. */
    const std::string sleep = "SELECT pg_sleep(20) AS " + t + "_" + id;
    std::atomic<int> sleep_result{0};
    std::thread sleeper([&] { sleep_result = w.exec(c, sleep); });
    const std::string running = "SELECT pid FROM pg_stat_activity WHERE state = 'active' AND query = '" + sleep + "'";
    long long deadline = now_ms() + scaled_ms(30000);
    while (watch.count(wc, running) != 1 && now_ms() < deadline) usleep(20 * 1000);
    EXPECT_EQ(watch.count(wc, running), 1) << watch.errors(wc);
    /* The watch waits for the row from before the signal on. */
    std::atomic<long long> locked_at{0};
    std::atomic<int> locked{-1};
    std::thread locker([&] {
      locked = watch.count(wc, "SELECT id FROM " + t + " WHERE id = " + id + " FOR UPDATE");
      locked_at = now_ms();
    });
    kill(srv.pid, SIGTERM);
    int status = srv.wait_exit(60000);
    const long long exited_at = now_ms();
    locker.join();
    sleeper.join();
    ASSERT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "wait status " << status << "\n" << srv.stderr_text();
    EXPECT_NE(sleep_result.load(), 0) << "the long statement was answered";
    EXPECT_EQ(locked.load(), 1) << watch.errors(wc);
    /* a row left locked stays so until the 20 s sleep ends */
    EXPECT_LT(locked_at.load() - exited_at, 5000) << "the row stayed locked after the agent's exit";
    EXPECT_EQ(watch.count(wc, "SELECT id FROM " + t + " WHERE id = " + id + " AND v = 0"), 1)
        << watch.errors(wc);
  }
  EXPECT_EQ(watch.exec(wc, "DROP TABLE " + t), 0) << watch.errors(wc);
  EXPECT_EQ(watch.disconnect(wc), 0);
}

}  // namespace
