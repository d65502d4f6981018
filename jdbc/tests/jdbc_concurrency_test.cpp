/* Many clients on their own threads at once: environment references,
 * connects, statements, commits, disconnects and clients that simply go
 * away, all sharing the one environment. Afterwards no reference, handle or
 * attached thread is left over. */
#include <atomic>
#include <thread>
#include <vector>

#include "jdbc/tests/bridge_fixture.h"

using namespace bridge_test;

namespace {

TEST(ConcurrentClients, SixteenClientsShareTheEnvironment) {
  set_vm_environment();
  uint32_t keeper_env = 0;
  {
    /* One client keeps the environment (and the VM's creator thread) for
     * the whole test. */
    DrvCallOwnerScope keeper(1);
    keeper_env = open_env();
  }
  const int kClients = 16, kRounds = 3;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; i++) {
    threads.emplace_back([&, i] {
      const uintptr_t me = 100 + static_cast<uintptr_t>(i);
      auto check = [&](bool ok) {
        if (!ok) failures++;
      };
      {
        DrvCallOwnerScope owner(me);
        uint32_t env = 0;
        check(jdbc_AllocEnv(nullptr, &env) == 0);
        std::string url = "jdbc:h2:mem:cc" + std::to_string(i);
        for (int r = 0; r < kRounds; r++) {
          Record rec("org.h2.Driver", url.c_str());
          uint32_t conn = 0, st[3] = {};
          check(jdbc_Connect(env, &rec.r, &conn) == 0);
          for (uint32_t &s : st) check(jdbc_AllocStmt(conn, &s) == 0);
          check(jdbc_Commit(conn) == 0);
          check(jdbc_FreeStmt(st[0]) == 0);
          check(jdbc_CheckStmtHandle(st[1]) == 0);
          /* Odd clients on the last round leave without cleaning up. */
          if (i % 2 == 1 && r == kRounds - 1) break;
          check(jdbc_Disconnect(conn) == 0);
          check(jdbc_CheckStmtHandle(st[1]) == 21);
        }
        if (i % 2 == 0) check(jdbc_FreeEnv(env) == 0);
      }
      jdbc_client_gone(me); /* the client's transport ends */
      JDetachThread(nullptr); /* then its thread */
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(jenv_refcount(), 1);
  DrvCallOwnerScope keeper(1);
  EXPECT_EQ(jdbc_FreeEnv(keeper_env), 0);
  EXPECT_EQ(jenv_refcount(), 0);
}

}  // namespace
