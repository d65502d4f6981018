/* The bridge's bottom driver table: each slot that the bridge provides so
 * far, filled once at compile time; the engine fills the rest with its
 * not-capable stand-ins. Also the hook by which a connection thread that
 * ends gives back what its client left open. */
#include "jdbc/jdbc_entries.h"

#include "agent/engine.h"
#include "jdbc/j-bridge.h"
#include "jdbc/jvm.h"
#include "rpc/svc.h"

/* Slot 0: environment handles answer the broker handshake here; the other
 * kinds are not answered yet. */
int jdbc_GetInfoEntry(DrvHandle h, uint32_t code, void *buf, uint32_t buflen, uint32_t *len) {
  if ((code >> 28) == 1) return jenv_GetInfo(h, code, buf, buflen, len);
  return 1;
}

/* Slots not named here stay empty until their code exists. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
const DRV_Entries jdbc_Entries = {
    .DRV_GetInfo = jdbc_GetInfoEntry,
    .DRV_GetErrors = DRV_GetErrors,
    .DRV_AllocEnv = DRV_AllocEnv,
    .DRV_FreeEnv = DRV_FreeEnv,
    .DRV_Connect = jdbc_Connect,
    .DRV_Disconnect = jdbc_Disconnect,
    .DRV_AllocStmt = jdbc_AllocStmt,
    .DRV_FreeStmt = jdbc_FreeStmt,
    .DRV_GetCursorName = DRV_GetCursorName,
    .DRV_SetCursorName = DRV_SetCursorName,
    .DRV_Reserved14 = DRV_Reserved14,
    .DRV_CloseCursor = jdbc_CloseCursor,
    .DRV_Commit = DRV_Commit,
    .DRV_Rollback = DRV_Rollback,
    .DRV_CheckStmtHandle = DRV_CheckStmtHandle,
};
#pragma GCC diagnostic pop

void jdbc_client_gone(uintptr_t owner) {
  {
    DrvCallOwnerScope scope(owner);
    jconn_drop_owner(owner);
    jenv_drop_owner(owner);
  }
  JDetachThread(nullptr);
}

static void connection_thread_ends(Xprt *gone) { jdbc_client_gone(reinterpret_cast<uintptr_t>(gone)); }

void jdbc_bridge_install(int multi_threaded) {
  if (multi_threaded) svc_thread_exit_hook = connection_thread_ends;
}
