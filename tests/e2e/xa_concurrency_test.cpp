/* Eight XA clients at once against the multi-threaded agent, each XA
 * connection with a worker thread: branches started, ended, prepared and
 * committed or rolled back side by side; XA close and a new XA open (one
 * worker stopped, another started) while the others work; and clients that
 * go away with their XA connection open and a branch in flight. In the
 * race-detecting build the agent itself is built with the detector, reports
 * every data race it sees and ends at the first one. */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_util.h"
#include "xa_wire_util.h"

using namespace e2e;
using namespace xa_e2e;

namespace {

/* The agent reports races (past the Java VM's own libraries) and stops at
 * the first; the exit status tells a report from other ends. The VM keeps
 * its helper threads at a fixed number. */
bool start_checked_agent(Server &srv) {
  setenv("ASAN_OPTIONS",
         "handle_segv=0:allow_user_segv_handler=1:detect_stack_use_after_return=0:detect_leaks=0", 1);
  setenv("TSAN_OPTIONS",
         "halt_on_error=1:second_deadlock_stack=1:handle_segv=0:allow_user_segv_handler=1:"
         "exitcode=66:suppressions=" QMR_SOURCE_DIR "/tests/fixtures/jvm.tsan.supp",
         1);
  return qmrtest::start_agent(&srv, AGENT_MT, {"--tcp-only"}, {},
                              "-Duser.timezone=UTC -Dfile.encoding=UTF-8 -Xmx256m "
                              "-XX:-UseDynamicNumberOfCompilerThreads "
                              "-XX:-UseDynamicNumberOfGCThreads");
}

XID branch(int client, const std::string &what) {
  return make_xid(0x8C, "c" + std::to_string(client) + "-" + what + "-" + std::to_string(getpid()),
                  "b");
}

/* One client's work; every failed step is counted with its name. */
void client_run(int k, int port, const Rm &rm, const RmEnv &e, bool goes_away,
                std::atomic<int> *failures, std::string *first_failure) {
  auto check = [&](bool ok, const char *step) {
    if (ok) return true;
    if (failures->fetch_add(1) == 0) *first_failure = "client " + std::to_string(k) + ": " + step;
    return false;
  };
  Wire w(port);
  uint32_t c = 0;
  if (!check(w.ok(), "environment") || !check(w.connect(rm, e, &c) == 0, "connect") ||
      !check(w.xa_open(c, 1) == XA_OK, "XA open"))
    return;
  const std::string ins = "INSERT INTO conc VALUES (" + std::to_string(k) + ")";
  for (int i = 0; i < 3; i++) {
    XID x = branch(k, "commit" + std::to_string(i));
    if (!check(w.start(c, x) == XA_OK, "start") || !check(w.exec(c, ins) == 0, "insert") ||
        !check(w.end(c, x) == XA_OK, "end") || !check(w.prepare(c, x) == XA_OK, "prepare") ||
        !check(w.commit(c, x) == XA_OK, "commit"))
      return;
  }
  XID r = branch(k, "rollback");
  if (!check(w.start(c, r) == XA_OK, "start") || !check(w.exec(c, ins) == 0, "insert") ||
      !check(w.end(c, r) == XA_OK, "end") || !check(w.rollback(c, r) == XA_OK, "rollback"))
    return;
  /* A new worker for the same connection while the others work. */
  if (!check(w.xa_close(c) == XA_OK, "XA close") || !check(w.xa_open(c, 1) == XA_OK, "XA reopen"))
    return;
  XID one = branch(k, "one");
  if (!check(w.start(c, one) == XA_OK, "start") || !check(w.exec(c, ins) == 0, "insert") ||
      !check(w.end(c, one) == XA_OK, "end") ||
      !check(w.commit(c, one, TMONEPHASE) == XA_OK, "one-phase commit"))
    return;
  if (goes_away) {
    /* A branch in flight on the worker when the client vanishes: the
     * agent ends the connection, its worker and the branch. */
    XID left = branch(k, "left");
    (void)(check(w.start(c, left) == XA_OK, "start") && check(w.exec(c, ins) == 0, "insert"));
    return;
  }
  (void)(check(w.xa_close(c) == XA_OK, "XA close") && check(w.disconnect(c) == 0, "disconnect"));
}

TEST(XaConcurrency, EightXaClientsWithWorkersAtOnce) {
  const Rm &rm = kRms[H2];
  TempDir dir;
  RmEnv e = rm_env(rm, "xaconc", dir);
  REQUIRE_RM(e, rm);
  Server srv;
  ASSERT_TRUE(start_checked_agent(srv));
  Wire setup(srv.tcp_port);
  uint32_t sc = 0;
  ASSERT_TRUE(setup.ok());
  ASSERT_EQ(setup.connect(rm, e, &sc), 0) << setup.errors(setup.env);
  ASSERT_EQ(setup.exec(sc, "CREATE TABLE conc (id INT)"), 0) << setup.errors(sc);
  const int baseline = agent_threads(srv.pid);
  ASSERT_GT(baseline, 0);

  const int kClients = 8;
  std::atomic<int> failures{0};
  std::string first_failure;
  std::vector<std::thread> threads;
  for (int k = 0; k < kClients; k++)
    threads.emplace_back(client_run, k, srv.tcp_port, std::cref(rm), std::cref(e), k >= 6,
                         &failures, &first_failure);
  for (auto &t : threads) t.join();
  EXPECT_EQ(failures.load(), 0) << first_failure << "\n" << srv.stderr_text();

  /* Every connection thread and worker of the clients ends (the clients
   * that went away included) before the verdict. */
  long long deadline = now_ms() + scaled_ms(10000);
  while (agent_threads(srv.pid) > baseline && now_ms() < deadline) usleep(20 * 1000);
  EXPECT_LE(agent_threads(srv.pid), baseline) << "threads of the clients left behind";
  /* Three two-phase and one one-phase branch per client; rolled-back and
   * abandoned branches leave nothing. */
  EXPECT_EQ(setup.count(sc, "SELECT id FROM conc"), kClients * 4) << setup.errors(sc);
  EXPECT_EQ(setup.exec(sc, "DROP TABLE conc"), 0);
  EXPECT_EQ(setup.disconnect(sc), 0);
  ASSERT_TRUE(srv.alive()) << srv.stderr_text();
  EXPECT_EQ(srv.stderr_text().find("ThreadSanitizer"), std::string::npos) << srv.stderr_text();
}

/* The agent stopped by SIGTERM while eight clients work: four autocommit
 * writers and four XA clients whose branches run on workers. The stop
 * waits for the calls in progress, closes every connection (ending the
 * workers) and ends the process with status 0; nothing it does races with
 * the connection threads, which stay where the stop left them. */
TEST(XaConcurrency, SigtermWhileClientsWork) {
  const Rm &rm = kRms[H2];
  TempDir dir;
  RmEnv e = rm_env(rm, "xastop", dir);
  REQUIRE_RM(e, rm);
  Server srv;
  ASSERT_TRUE(start_checked_agent(srv));
  {
    Wire setup(srv.tcp_port);
    uint32_t sc = 0;
    ASSERT_TRUE(setup.ok());
    ASSERT_EQ(setup.connect(rm, e, &sc), 0) << setup.errors(setup.env);
    ASSERT_EQ(setup.exec(sc, "CREATE TABLE busy (id INT)"), 0) << setup.errors(sc);
    /* The setup client stays connected: the in-memory database lives on. */
    const int kClients = 8;
    std::atomic<int> working{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < kClients; k++) {
      threads.emplace_back([&, k] {
        Wire w(srv.tcp_port);
        uint32_t c = 0;
        const bool xa = k % 2 == 1;
        if (!w.ok() || w.connect(rm, e, &c) != 0 || (xa && w.xa_open(c, 1) != XA_OK)) return;
        working++;
        const std::string ins = "INSERT INTO busy VALUES (" + std::to_string(k) + ")";
        for (int i = 0;; i++) {
          if (!xa) {
            if (w.exec(c, ins) != 0) break;
            continue;
          }
          XID x = branch(k, "stop" + std::to_string(i));
          if (w.start(c, x) != XA_OK || w.exec(c, ins) != 0 || w.end(c, x) != XA_OK ||
              w.commit(c, x, TMONEPHASE) != XA_OK)
            break;
        }
      });
    }
    long long deadline = now_ms() + scaled_ms(30000);
    while (working.load() < kClients && now_ms() < deadline) usleep(20 * 1000);
    usleep(1000 * 1000);
    kill(srv.pid, SIGTERM);
    int status = srv.wait_exit(60000);
    for (auto &t : threads) t.join();
    EXPECT_EQ(working.load(), kClients) << srv.stderr_text();
    EXPECT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "wait status " << status << "\n" << srv.stderr_text();
  }
  EXPECT_EQ(srv.stderr_text().find("ThreadSanitizer"), std::string::npos) << srv.stderr_text();
}

}  // namespace
