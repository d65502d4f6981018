/* The bridge's bottom driver table: every slot that the bridge provides,
 * constant-initialized from the slot list of j-entries.h; the engine fills
 * the rest with its not-capable stand-ins. Also the hook by which a connection thread that
 * ends gives back what its client left open, and the ones that cancel the
 * running statements and close every connection when the server stops. */
#include "jdbc/j-entries.h"

#include "agent/dbsv_stop.h"
#include "agent/engine.h"
#include "jdbc/j-bridge.h"
#include "jdbc/j-cancel.h"
#include "jdbc/j-cat.h"
#include "jdbc/j-exec.h"
#include "jdbc/j-info.h"
#include "jdbc/j-vm.h"
#include "rpc/svc.h"

constinit const DRV_Entries jdbc_Entries = {JDBC_BRIDGE_SLOTS(JDBC_SLOT_INIT)};

void jdbc_client_gone(uintptr_t owner) {
  DrvCallOwnerScope scope(owner);
  jconn_drop_owner(owner);
  jenv_drop_owner(owner);
}

/* The client's objects go while its transport still exists, so no new
 * connection can be given the same owner token before they are released;
 * this runs in both builds. */
static void client_transport_gone(Xprt *gone) {
  const uintptr_t owner = reinterpret_cast<uintptr_t>(gone);
  DbsvCallScope gate(owner);
  jdbc_client_gone(owner);
}

/* A connection thread leaves the Java VM when its connection has ended,
 * also the one that created the VM or joined it for a new environment. */
static void connection_thread_ends(Xprt *) {
  DbsvCallScope gate(0);
  JDetachEndingThread(nullptr);
}

/* The server stops and its wait for the calls in progress has ended with
 * some still running: what they run in the driver is cancelled. */
static int bridge_cancel_running(void) { return jstmt_cancel_running(); }

/* The server stops: no call is in progress any more, or those that are
 * keep their clients' connections. Every other connection is rolled back
 * and closed as if its client had gone (a driver closes a database with its
 * last connection). Then the VM's shutdown runs the drivers' shutdown hooks,
 * which close the databases still open (a database kept open after its last
 * connection, a connection a call still uses), and ends the process
 * through end. This runs on the stop's thread, whatever the build: the VM
 * is never torn down, it stops its threads at its last safepoint and the
 * process ends there, so no other thread can use it while it goes. */
static void bridge_shutdown(DbsvEndFn end) {
  if (jdbc_tables_ready()) {
    const bool calls_running = dbsv_calls_busy() != 0;
    /* Without the bridge's locks nothing may run beside a call in progress. */
    if (!calls_running || !jdbc_single_threaded) jconn_drop_idle_owners(dbsv_owner_busy);
  }
  (void)jvm_exit(0, end);
}

int jdbc_single_threaded = 0;

void jdbc_bridge_install(JBridgeThreads threads) {
  jdbc_single_threaded = threads == JDBC_ONE_THREAD ? 1 : 0;
  svc_xprt_gone_hook = client_transport_gone;
  svc_thread_exit_hook = threads == JDBC_ONE_THREAD ? nullptr : connection_thread_ends;
  dbsv_set_cancel_hook(bridge_cancel_running);
  dbsv_set_shutdown_hook(bridge_shutdown);
}
