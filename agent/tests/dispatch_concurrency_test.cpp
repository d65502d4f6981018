/* Dispatcher under concurrent connections (a listener that serves each
 * connection on its own thread, as the multi-threaded build does): the TLS
 * key file is loaded once however many connections ask at the same time,
 * and calls of different connections run side by side with their own
 * owner tokens. */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/dbsv_code.h"
#include "agent/engine.h"
#include "rpc/svc.h"
#include "tests/client/loopback_socket.h"
#include "tests/client/qclient.h"
#include "tests/client/scripted_driver.h"

void dbsv_dispatch(SvcReq *req, Xprt *xprt);

namespace {

sockaddr_in addr;

// Connection threads that have finished; a test that ends waits for its
// connections' threads, so no thread is still releasing its TLS library
// state when the process exits.
std::atomic<int> threads_done{0};
void count_thread_exit(Xprt *) { threads_done++; }

void wait_for_thread_exits(int target) {
  for (int i = 0; i < 500 && threads_done.load() < target; i++) usleep(10000);
  usleep(100000);
}

class ServerEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    int s = loopback_socket(SOCK_STREAM, 32, &addr);
    ASSERT_GE(s, 0);
    Xprt *t = svctcp_create(s, 0, 0);
    ASSERT_NE(t, nullptr);
    svc_control(t, SVCSET_THREADED, nullptr);
    ASSERT_TRUE(svc_register(t, 300272, 2, dbsv_dispatch, 0));
    drv_engine_build(&drv_engine, &scripted_entries, DRV_FLAG_THREADED);
    svc_thread_exit_hook = count_thread_exit;
    std::thread([] { svc_run(); }).detach();
  }
};
const auto *env = ::testing::AddGlobalTestEnvironment(new ServerEnv);

std::string key_file() {
  std::string dir = std::string(QMR_BINARY_DIR) + "/test-fixtures";
  mkdir(dir.c_str(), 0700);
  std::string pem = dir + "/dispatch_conc.pem";
  int lock = open((dir + "/dispatch_conc.lock").c_str(), O_CREAT | O_RDWR, 0600);
  if (lock >= 0) flock(lock, LOCK_EX);
  if (access(pem.c_str(), R_OK) != 0) {
    std::string cmd =
        "cd '" + dir + "' && openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 3650"
        " -keyout ckey.tmp -out ccert.tmp >/dev/null 2>&1"
        " && openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out cdh.tmp >/dev/null 2>&1"
        " && cat ccert.tmp ckey.tmp cdh.tmp > cfull.tmp && mv cfull.tmp dispatch_conc.pem"
        " && rm -f ckey.tmp ccert.tmp cdh.tmp";
    if (system(cmd.c_str()) != 0) pem.clear();
  }
  if (lock >= 0) close(lock);
  return pem;
}

TEST(DispatchConcurrency, SimultaneousKeyFileRequestsMakeOneContext) {
  std::string pem = key_file();
  ASSERT_FALSE(pem.empty());
  constexpr int N = 8;
  std::vector<QClient *> clients;
  const int exits_before = threads_done.load();
  for (int i = 0; i < N; i++) {
    clients.push_back(qc_open_tcp(&addr));
    ASSERT_NE(clients.back(), nullptr);
  }
  std::barrier start(N);
  std::vector<int32_t> answers(N, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < N; i++)
    threads.emplace_back([&, i] {
      SetOptionArgs a{0, OPT_TLS_KEY_FILE, 1, const_cast<char *>(pem.c_str()), 0};
      start.arrive_and_wait();
      if (qc_SetOption(clients[i], &a, &answers[i]) != RPC_SUCCESS) answers[i] = -2;
    });
  for (auto &t : threads) t.join();
  int created = 0, existed = 0;
  for (int32_t a : answers) {
    if (a == 0) created++;
    if (a == 22) existed++;
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(existed, N - 1);
  EXPECT_NE(dbsv_tls_context(), nullptr);
  for (QClient *c : clients) qc_close(c);
  wait_for_thread_exits(exits_before + N);
  EXPECT_GE(threads_done.load(), exits_before + N);
}

TEST(DispatchConcurrency, CallsOfDifferentConnectionsRunInParallelWithTheirOwnOwners) {
  scripted_reset();
  constexpr int N = 6, CALLS = 40;
  // Every connection stays open until all have made their calls, so no two
  // of them can be given one transport (and so one owner token) in turn.
  std::vector<QClient *> clients;
  for (int i = 0; i < N; i++) {
    clients.push_back(qc_open_tcp(&addr));
    ASSERT_NE(clients.back(), nullptr);
  }
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < N; i++)
    threads.emplace_back([&, i] {
      QClient *qc = clients[i];
      for (int k = 0; k < CALLS; k++) {
        FetchArgs fa{SCRIPTED_STMT, 1};
        FetchRes fr{};
        if (qc_Fetch(qc, &fa, &fr) != RPC_SUCCESS || fr.status != 0) failures++;
        qc_free(20, &fr);
        GetInfoArgs ga{SCRIPTED_CONN, 0x01010005};
        GetInfoRes gr{};
        if (qc_GetInfo(qc, &ga, &gr) != RPC_SUCCESS || !gr.text || strcmp(gr.text, "scripted info") != 0)
          failures++;
        qc_free(1, &gr);
      }
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(scripted_notes().size(), static_cast<size_t>(2 * N * CALLS));
  EXPECT_EQ(scripted_owner_count(), static_cast<size_t>(N));
  const int exits_before = threads_done.load();
  for (QClient *c : clients) qc_close(c);
  wait_for_thread_exits(exits_before + N);
}

}  // namespace
