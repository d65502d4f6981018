// The multi-threaded layer over a scripted inner driver: the bridge makes
// the environment, connections and statements (H2 in process), and a
// scripted table answers the XA slots, the binding items and statement
// execution, noting the thread and owner each call runs with. Covered: the
// hand-off to a connection's worker (and what stays on the calling thread),
// the worker's stop when its connection ends, the second XA open, a reopen
// after close with and without the keep item, and the binding freed on
// every way a connection ends (no worker thread and no VM thread left).
#include "mt/mt.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "agent/engine.h"
#include "agent/protocol.h"
#include "jdbc/j-bridge.h"
#include "jdbc/j-entries.h"
#include "jdbc/j-records.h"
#include "jdbc/j-vm.h"
#include "jdbc/tests/jvm_fixture.h"

namespace {

constexpr int kXaerRmerr = -3;
constexpr int kXaerInval = -5;
constexpr uint32_t kKeepItem = 0x22010017;
constexpr uint32_t kWorkerFlagItem = 0x22010018;

long tid() { return static_cast<long>(syscall(SYS_gettid)); }

bool thread_alive(long id) {
  return access(("/proc/self/task/" + std::to_string(id)).c_str(), F_OK) == 0;
}

// A joined thread has run to its end, but the kernel takes its task entry
// away a moment after the join returns: wait (bounded) for that.
bool thread_gone(long id) {
  for (int i = 0; i < 2000 && thread_alive(id); i++) usleep(1000);
  return !thread_alive(id);
}

// ---- the scripted inner driver -------------------------------------------

// Where a scripted slot last ran, and with which owner.
struct Seen {
  std::atomic<long> thread{0};
  std::atomic<uintptr_t> owner{0};
  std::atomic<int> calls{0};
  void note() {
    thread = tid();
    owner = drv_call_owner();
    calls++;
  }
};

struct Script {
  std::atomic<int> keep{0};          // answer of the keep-binding item
  std::atomic<int> open_result{0};   // what the scripted XA open answers
  Seen xa_open, xa_close, xa_start, execute;
};
Script g_script;

const DRV_Entries *g_bridge;

// The bridge marks its connection XA-open at a successful XA open and
// clears the mark at XA close; the scripted slots do what it does.
void mark_xa_open(DrvHandle conn, int on) {
  JConn *c = jdbc_conn_lookup(conn);
  ASSERT_NE(c, nullptr);
  c->xa_open = on;
}

int scripted_get_info(DrvHandle h, uint32_t code, void *buf, uint32_t buflen, uint32_t *len) {
  if (code == kKeepItem || code == kWorkerFlagItem) {
    uint32_t v = code == kKeepItem ? static_cast<uint32_t>(g_script.keep.load()) : 0;
    memcpy(buf, &v, sizeof v);
    if (len) *len = sizeof v;
    return 0;
  }
  return g_bridge->DRV_GetInfo(h, code, buf, buflen, len);
}

int scripted_xa_open(DrvHandle conn, int32_t, const char *, int32_t, int32_t) {
  g_script.xa_open.note();
  int rc = g_script.open_result;
  if (rc == 0) mark_xa_open(conn, 1);
  return rc;
}

int scripted_xa_close(DrvHandle conn, const char *, int32_t, int32_t) {
  g_script.xa_close.note();
  mark_xa_open(conn, 0);
  return 0;
}

// Joins the VM as the bridge's own slots do, so that the worker's stop has
// a VM thread to take out.
int scripted_xa_start(DrvHandle, const XID *, int32_t, int32_t) {
  g_script.xa_start.note();
  return JAttachThread() ? 0 : kXaerRmerr;
}

int scripted_execute(DrvHandle) {
  g_script.execute.note();
  return 0;
}

DRV_Entries g_inner_table;
DRV_Engine g_engine;

// ---- fixture ---------------------------------------------------------------

class MtLayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("CLASSPATH", QMR_H2_JAR, 1);
    setenv("QMR_JVM_OPTS", "-Xmx64m", 1);
    jdbc_bridge_install(JDBC_MANY_THREADS);
    g_bridge = jdbc_xa_entries();
    g_inner_table = *g_bridge;
    g_inner_table.DRV_GetInfo = scripted_get_info;
    g_inner_table.DRV_XaOpen = scripted_xa_open;
    g_inner_table.DRV_XaClose = scripted_xa_close;
    g_inner_table.DRV_XaStart = scripted_xa_start;
    g_inner_table.DRV_Execute = scripted_execute;
    DRV_Engine inner{DRV_FLAG_THREADED, &g_inner_table};
    ASSERT_EQ(MT_Init(&g_engine, &inner), 0);
  }

  void SetUp() override {
    g_script.keep = 0;
    g_script.open_result = 0;
    t = g_engine.entries;
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->DRV_AllocEnv(nullptr, &env), 0);
    char buf[16] = "";
    ASSERT_EQ(t->DRV_GetInfo(env, JDBC_HANDSHAKE_ITEM, buf, sizeof buf, nullptr), 0);
    workers_before = mt_worker_count();
    vm_threads_before = jvm_threads_count();
  }

  void TearDown() override {
    EXPECT_EQ(t->DRV_FreeEnv(env), 0);
    EXPECT_EQ(mt_worker_count(), workers_before) << "a worker outlived its connection";
  }

  DrvHandle connect() {
    ConnectRecord r{};
    r.driver_class = const_cast<char *>("org.h2.Driver");
    r.url = const_cast<char *>("jdbc:h2:mem:mt_layer");
    r.user = const_cast<char *>("sa");
    DrvHandle conn = 0;
    EXPECT_EQ(t->DRV_Connect(env, &r, &conn), 0);
    return conn;
  }

  int xa_open(DrvHandle conn, int use_worker) { return t->DRV_XaOpen(conn, use_worker, "", 1, 0); }
  int xa_start(DrvHandle conn) {
    XID xid{};
    return t->DRV_XaStart(conn, &xid, 1, 0);
  }

  DrvCallOwnerScope owner{0x4D54};
  const DRV_Entries *t = nullptr;
  DrvHandle env = 0;
  int workers_before = 0;
  int vm_threads_before = 0;
};

// ---- the hand-off ----------------------------------------------------------

// With a worker, XA calls run on it from the XA open on, and statement
// calls while XA is open; each carries the caller's owner. Without one,
// every call stays on the calling thread.
TEST_F(MtLayer, CallsRunOnTheConnectionsWorkerWhileXaIsOpen) {
  struct Case {
    int use_worker;
  } cases[] = {{1}, {0}};
  for (const Case &c : cases) {
    SCOPED_TRACE("use_worker " + std::to_string(c.use_worker));
    const long me = tid();
    DrvHandle conn = connect();
    DrvHandle stmt = 0;
    ASSERT_EQ(t->DRV_AllocStmt(conn, &stmt), 0);

    ASSERT_EQ(t->DRV_Execute(stmt), 0);
    EXPECT_EQ(g_script.execute.thread, me) << "before XA open";

    ASSERT_EQ(xa_open(conn, c.use_worker), 0);
    const long worker = g_script.xa_open.thread;
    EXPECT_EQ(worker != me, c.use_worker == 1) << "XA open";
    EXPECT_EQ(g_script.xa_open.owner, drv_call_owner());
    EXPECT_EQ(mt_worker_count(), workers_before + c.use_worker);

    ASSERT_EQ(xa_start(conn), 0);
    EXPECT_EQ(g_script.xa_start.thread, worker) << "XA start";
    EXPECT_EQ(g_script.xa_start.owner, drv_call_owner());
    ASSERT_EQ(t->DRV_Execute(stmt), 0);
    EXPECT_EQ(g_script.execute.thread, worker) << "statement while XA is open";
    EXPECT_EQ(g_script.execute.owner, drv_call_owner());

    ASSERT_EQ(t->DRV_XaClose(conn, "", 1, 0), 0);
    EXPECT_EQ(g_script.xa_close.thread, worker) << "XA close";
    ASSERT_EQ(t->DRV_Execute(stmt), 0);
    EXPECT_EQ(g_script.execute.thread, me) << "statement after XA close";

    EXPECT_EQ(t->DRV_FreeStmt(stmt), 0);
    EXPECT_EQ(t->DRV_Disconnect(conn), 0);
  }
}

// A handle that is not the calling client's reaches nothing.
TEST_F(MtLayer, AnotherClientsHandleIsRefused) {
  DrvHandle conn = connect();
  DrvHandle stmt = 0;
  ASSERT_EQ(t->DRV_AllocStmt(conn, &stmt), 0);
  const int calls = g_script.execute.calls;
  {
    DrvCallOwnerScope other(0x4F54);
    EXPECT_EQ(xa_open(conn, 1), kXaerInval);
    EXPECT_NE(t->DRV_Execute(stmt), 0);
  }
  EXPECT_EQ(g_script.execute.calls, calls);
  EXPECT_EQ(mt_worker_count(), workers_before);
  EXPECT_EQ(t->DRV_Disconnect(conn), 0);
}

// ---- the worker's stop -----------------------------------------------------

// When its connection ends the worker leaves the VM, and its thread has been
// joined by the time the disconnect answers.
TEST_F(MtLayer, DisconnectStopsTheWorkerAndTakesItOutOfTheVm) {
  DrvHandle conn = connect();
  ASSERT_EQ(xa_open(conn, 1), 0);
  ASSERT_EQ(xa_start(conn), 0);
  const long worker = g_script.xa_start.thread;
  ASSERT_NE(worker, tid());
  EXPECT_TRUE(thread_alive(worker));
  EXPECT_EQ(jvm_threads_count(), vm_threads_before + 1) << "the worker joined the VM";

  EXPECT_EQ(t->DRV_Disconnect(conn), 0);
  EXPECT_TRUE(thread_gone(worker));
  EXPECT_EQ(mt_worker_count(), workers_before);
  EXPECT_EQ(jvm_threads_count(), vm_threads_before);
}

// ---- the second open -------------------------------------------------------

// A second XA open of an open connection answers -5 without reaching the
// driver and keeps the binding and its worker.
TEST_F(MtLayer, SecondOpenIsRefusedAndKeepsTheWorker) {
  DrvHandle conn = connect();
  ASSERT_EQ(xa_open(conn, 1), 0);
  const long worker = g_script.xa_open.thread;
  const int opens = g_script.xa_open.calls;
  for (int use_worker : {1, 0}) {
    EXPECT_EQ(xa_open(conn, use_worker), kXaerInval);
    EXPECT_EQ(g_script.xa_open.calls, opens);
    EXPECT_EQ(mt_worker_count(), workers_before + 1);
    ASSERT_EQ(xa_start(conn), 0);
    EXPECT_EQ(g_script.xa_start.thread, worker);
  }
  EXPECT_EQ(t->DRV_Disconnect(conn), 0);
}

// After XA close, an open makes a new binding (a new worker) unless the
// driver answers the keep item, which reuses the binding unchanged.
TEST_F(MtLayer, OpenAfterCloseKeepsTheBindingOnlyWhenAsked) {
  struct Case {
    int keep;
    bool same_worker;
  } cases[] = {{0, false}, {1, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE("keep " + std::to_string(c.keep));
    g_script.keep = c.keep;
    DrvHandle conn = connect();
    ASSERT_EQ(xa_open(conn, 1), 0);
    const long first = g_script.xa_open.thread;
    ASSERT_EQ(t->DRV_XaClose(conn, "", 1, 0), 0);
    ASSERT_EQ(xa_open(conn, 1), 0);
    const long second = g_script.xa_open.thread;
    EXPECT_EQ(second == first, c.same_worker);
    if (c.same_worker) {
      EXPECT_TRUE(thread_alive(first));
    } else {
      EXPECT_TRUE(thread_gone(first)) << "the replaced worker was stopped";
    }
    EXPECT_EQ(mt_worker_count(), workers_before + 1);
    EXPECT_EQ(t->DRV_Disconnect(conn), 0);
    EXPECT_TRUE(thread_gone(second));
  }
}

// ---- the binding on every way out ------------------------------------------

// However the connection ends, its binding and worker go with it (the
// sanitizer build also reports a binding record left behind).
TEST_F(MtLayer, BindingIsFreedHoweverTheConnectionEnds) {
  enum End { DISCONNECT, CLIENT_GONE, FAILED_OPEN, NO_WORKER, REOPENED };
  struct Case {
    const char *name;
    End end;
  } cases[] = {{"disconnect", DISCONNECT},
               {"client gone", CLIENT_GONE},
               {"failed XA open", FAILED_OPEN},
               {"binding without worker", NO_WORKER},
               {"reopened without keep", REOPENED}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const uintptr_t client = 0x4D00 + static_cast<uintptr_t>(c.end);
    DrvCallOwnerScope scope(client);
    DrvHandle e = 0;
    ASSERT_EQ(t->DRV_AllocEnv(nullptr, &e), 0);
    DrvHandle conn = connect();
    g_script.open_result = c.end == FAILED_OPEN ? kXaerRmerr : 0;
    EXPECT_EQ(xa_open(conn, c.end == NO_WORKER ? 0 : 1), g_script.open_result.load());
    g_script.open_result = 0;
    if (c.end == REOPENED) {
      ASSERT_EQ(t->DRV_XaClose(conn, "", 1, 0), 0);
      ASSERT_EQ(xa_open(conn, 1), 0);
    }
    const long worker = g_script.xa_open.thread;
    if (c.end == CLIENT_GONE) {
      jconn_drop_owner(client);
      jenv_drop_owner(client);
    } else {
      EXPECT_EQ(t->DRV_Disconnect(conn), 0);
      EXPECT_EQ(t->DRV_FreeEnv(e), 0);
    }
    EXPECT_EQ(mt_worker_count(), workers_before);
    if (c.end != NO_WORKER) {
      EXPECT_TRUE(thread_gone(worker));
    }
    EXPECT_EQ(t->DRV_XaClose(conn, "", 1, 0), kXaerInval) << "the connection is gone";
  }
}

}  // namespace
