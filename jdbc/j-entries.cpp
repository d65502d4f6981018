/* The bridge's bottom driver table: every slot that the bridge provides,
 * constant-initialized from the slot list of j-entries.h; the engine fills
 * the rest with its not-capable stand-ins. Also the hook by which a connection thread that
 * ends gives back what its client left open. */
#include "jdbc/j-entries.h"

#include "agent/engine.h"
#include "jdbc/j-bridge.h"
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
static void client_transport_gone(Xprt *gone) { jdbc_client_gone(reinterpret_cast<uintptr_t>(gone)); }

/* A connection thread leaves the Java VM when its connection has ended,
 * also the one that created the VM or joined it for a new environment. */
static void connection_thread_ends(Xprt *) { JDetachEndingThread(nullptr); }

int jdbc_single_threaded = 0;

void jdbc_bridge_install(JBridgeThreads threads) {
  jdbc_single_threaded = threads == JDBC_ONE_THREAD ? 1 : 0;
  svc_xprt_gone_hook = client_transport_gone;
  svc_thread_exit_hook = threads == JDBC_ONE_THREAD ? nullptr : connection_thread_ends;
}
