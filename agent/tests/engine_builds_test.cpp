/* How each build's engine wires the JDBC bridge for its threads. Each build
 * runs in a process of its own (this program started again with the
 * build's name in QMR_ENGINE_BUILD), since the bridge's handle tables and
 * the Java VM are made once per process:
 * - the single-threaded build serves a client's whole life (environment,
 *   connect, statement, a failed connect that posts on the environment,
 *   its messages, disconnect, release) while another thread holds the
 *   bridge's global driver mutex, its handle tables have no locks, it loads
 *   no XAXid class and installs no thread-exit hook;
 * - the multi-threaded build waits for the mutex, locks its tables, loads
 *   the class and installs the hook. */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "agent/engine.h"
#include "agent/protocol.h"
#include "agent/rowset.h"
#include "jdbc/j-bridge.h"
#include "jdbc/j-records.h"
#include "rpc/svc.h"

extern char **environ;

namespace {

const char kBuildVar[] = "QMR_ENGINE_BUILD";

struct Build {
  const char *name;
  int multi_threaded;
};
const Build kBuilds[] = {{"single-threaded", 0}, {"multi-threaded", 1}};

/* One client's whole life through the stack; 0 when every step answered
 * as expected, else the number of the step that did not. */
int client_life(const DRV_Entries *t) {
  DrvCallOwnerScope owner(0xE1);
  uint32_t env = 0, conn = 0, stmt = 0, bad = 0;
  char buf[16] = "";
  if (t->DRV_AllocEnv(nullptr, &env) != 0) return 1;
  if (t->DRV_GetInfo(env, JDBC_HANDSHAKE_ITEM, buf, sizeof buf, nullptr) != 0) return 2;
  ConnectRecord r{};
  r.driver_class = const_cast<char *>("org.h2.Driver");
  r.url = const_cast<char *>("jdbc:h2:mem:engine_builds");
  r.user = const_cast<char *>("sa");
  if (t->DRV_Connect(env, &r, &conn) != 0) return 3;
  if (t->DRV_AllocStmt(conn, &stmt) != 0) return 4;
  if (t->DRV_Prepare(stmt, "VALUES 1") != 0 || t->DRV_Execute(stmt) != 0) return 5;
  if (t->DRV_FreeStmt(stmt) != 0) return 6;
  /* A failed connect posts its messages on the environment. */
  r.driver_class = const_cast<char *>("no.such.Driver");
  if (t->DRV_Connect(env, &r, &bad) == 0) return 7;
  MessageTexts texts{};
  if (t->DRV_GetErrors(env, &texts) != 0 || texts.count == 0) return 8;
  strvec_free(&texts);
  if (t->DRV_Disconnect(conn) != 0) return 9;
  if (t->DRV_FreeEnv(env) != 0) return 10;
  return 0;
}

/* The checks of one build, in a process of its own. */
void check_build(const Build &b) {
  setenv("CLASSPATH", "/usr/share/java/h2.jar", 1);
  setenv("QMR_JVM_OPTS", "-Xmx64m", 1);
  DRV_Engine engine{};
  ASSERT_EQ(initDatabaseEngine(&engine, b.multi_threaded), 0);
  const DRV_Entries *t = engine.entries;
  /* The VM and the tables are made here, without any contention. */
  ASSERT_EQ(client_life(t), 0);

  EXPECT_EQ(svc_thread_exit_hook != nullptr, b.multi_threaded == 1) << "thread-exit hook";
  for (HandleTable *table : {&EnvHandles, &ConnHandles, &StmtHandles})
    EXPECT_EQ(table->lock_enabled, b.multi_threaded) << "handle table " << table->tag;
  {
    DrvCallOwnerScope owner(0xE2);
    uint32_t env = 0;
    ASSERT_EQ(t->DRV_AllocEnv(nullptr, &env), 0);
    JEnv *e = jdbc_env_lookup(env);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->xaxid_class != nullptr, b.multi_threaded == 1) << "XAXid class";
    EXPECT_EQ(t->DRV_FreeEnv(env), 0);
  }

  /* Another thread holds the global driver mutex while a client lives. */
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    jdbc_driver_lock();
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    jdbc_driver_unlock();
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::atomic<int> result{-1};
  std::thread client([&] { result = client_life(t); });
  auto waited_for = [&](int ms) {
    for (int i = 0; i < ms && result < 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return result >= 0;
  };
  if (b.multi_threaded) {
    EXPECT_FALSE(waited_for(300)) << "the client went past the held driver mutex";
  } else {
    EXPECT_TRUE(waited_for(10000 * QMR_TEST_WAIT_FACTOR)) << "the client waited for the driver mutex";
  }
  release = true;
  holder.join();
  client.join();
  EXPECT_EQ(result, 0) << "step of the client's life that failed";
}

/* Runs this program again for one build; its exit status, and its output
 * in *out. */
int run_child(const Build &b, std::string *out) {
  std::string filter = "--gtest_filter=" + std::string(testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
                       "." + testing::UnitTest::GetInstance()->current_test_info()->name();
  std::string var = std::string(kBuildVar) + "=" + b.name;
  std::vector<char *> envp;
  for (char **e = environ; *e; e++)
    if (strncmp(*e, kBuildVar, strlen(kBuildVar)) != 0) envp.push_back(*e);
  envp.push_back(var.data());
  envp.push_back(nullptr);
  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  char self[] = "/proc/self/exe";
  char *argv[] = {self, filter.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(pipefd[1]);
  if (rc != 0) {
    close(pipefd[0]);
    return -1;
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(EngineBuilds, EachBuildWiresTheBridgeForItsThreads) {
  if (const char *which = getenv(kBuildVar)) {
    for (const Build &b : kBuilds)
      if (strcmp(which, b.name) == 0) return check_build(b);
    FAIL() << "no build named " << which;
  }
  for (const Build &b : kBuilds) {
    std::string out;
    EXPECT_EQ(run_child(b, &out), 0) << b.name << " build:\n" << out;
  }
}

}  // namespace
