#ifndef QMR_JDBC_J_ENTRIES_H
#define QMR_JDBC_J_ENTRIES_H
/* The JDBC bridge as the bottom driver table of the engine, and the slot
 * functions it provides. Every slot resolves its handle for the calling
 * client only (the engine's per-call owner token). */
#include "agent/drv_entries.h"

/* The slots the bridge provides, in slot order: slot <name> holds
 * jdbc_<name>. Its other slots stay empty, for the layers above or the
 * engine's not-capable stand-ins. Slot 0 answers the broker handshake for
 * environment handles. */
#define JDBC_BRIDGE_SLOTS(X)                                                                   \
  X(GetInfo) X(SetOption) X(GetErrors) X(AllocEnv) X(FreeEnv) X(Connect) X(Disconnect)        \
  X(AllocStmt) X(FreeStmt) X(GetCursorName) X(SetCursorName) X(Prepare) X(SetParams)         \
  X(Execute) X(Reserved14) X(DescribeCols) X(DescribeParams) X(NativeSql) X(SetParamDescs)   \
  X(Fetch) X(CloseCursor) X(Commit) X(Rollback) X(GetTypeConversions) X(MoreResults)         \
  X(DDColumnPrivileges) X(DDColumns) X(DDForeignKeys) X(DDPrimaryKeys)                       \
  X(DDProcedureColumns) X(DDProcedures) X(DDSpecialColumns) X(DDStatistics)                  \
  X(DDTablePrivileges) X(DDTables) X(DDTypeInfo) X(PrepareExecute) X(ColAttributes)          \
  X(CheckStmtHandle)

/* The ten XA slots, in slot order (only in jdbc_xa_entries()). */
#define JDBC_XA_SLOTS(X)                                                                       \
  X(XaClose) X(XaCommit) X(XaComplete) X(XaEnd) X(XaForget) X(XaOpen) X(XaPrepare)           \
  X(XaRecover) X(XaRollback) X(XaStart)

/* A designated initializer of one slot from its list entry. */
#define JDBC_SLOT_INIT(name) .DRV_##name = jdbc_##name,

extern const DRV_Entries jdbc_Entries;

/* jdbc_Entries with the ten XA slots filled (j-xa.cpp): the bottom table of
 * the multi-threaded build. XA open makes an XA connection through the
 * XADataSource class named after ';' in the connect request's driver class. */
const DRV_Entries *jdbc_xa_entries(void);

/* How the serving runtime calls the bridge. */
enum JBridgeThreads {
  /* The service loop alone calls the bridge (the single-threaded build): it
   * takes none of its locks (the global driver mutex, the environment
   * mutex, the handle tables' locks), loads no XAXid class, installs no
   * thread-exit hook, and answers the agent items of the multi-threaded
   * layer as a build without it (0x22010011 without the XA bit, 0x22010017
   * and 0x22010018 unanswered). */
  JDBC_ONE_THREAD = 0,
  /* A thread per connection and XA workers call it at once: its locks, and
   * a connection thread leaves the Java VM when its connection ends. */
  JDBC_MANY_THREADS = 1,
};

/* Wires the bridge into the serving runtime: the engine's build description
 * (agent/engine.cpp) calls it once, before serving starts and before the
 * first environment. Without it the bridge takes its locks. In both forms
 * a transport that ends gives back what its client left open. */
void jdbc_bridge_install(JBridgeThreads threads);

/* 1 after jdbc_bridge_install(JDBC_ONE_THREAD), else 0. */
extern int jdbc_single_threaded;

/* Called when a client's transport has ended, before the transport is
 * destroyed: its connections are rolled back (autocommit off) and closed
 * with their statements, and its environment references dropped. A
 * connection thread leaves the Java VM separately, when it ends. */
void jdbc_client_gone(uintptr_t owner);

int jdbc_GetErrors(DrvHandle h, MessageTexts *texts);

/* The bridge's part of the procedures' message net (agent/engine.h):
 * the mark of the messages posted so far, and the post of status's own
 * text on the calling client's handle h (a statement, a connection, or
 * its share of the environment) when nothing was posted on it since
 * mark. A handle the client does not hold is left alone. */
uint64_t jdbc_messages_mark(void);
void jdbc_post_unanswered(DrvHandle h, uint64_t mark, int status);
int jdbc_AllocEnv(AllocEnvArgs *args, DrvHandle *env);
int jdbc_FreeEnv(DrvHandle env);
int jdbc_Connect(DrvHandle env, ConnectRecord *record, DrvHandle *conn);
int jdbc_Disconnect(DrvHandle conn);
int jdbc_AllocStmt(DrvHandle conn, DrvHandle *stmt);
int jdbc_FreeStmt(DrvHandle stmt);
int jdbc_GetCursorName(DrvHandle stmt, char *buf, uint32_t buflen, uint32_t *len);
int jdbc_SetCursorName(DrvHandle stmt, const char *name);
int jdbc_Reserved14(DrvHandle stmt, uint16_t a, uint16_t b, uint16_t *out);
int jdbc_CloseCursor(DrvHandle stmt);
int jdbc_NativeSql(DrvHandle conn, const char *sql, char *buf, uint32_t buflen, uint32_t *len);
int jdbc_Commit(DrvHandle conn);
int jdbc_Rollback(DrvHandle conn);
int jdbc_CheckStmtHandle(DrvHandle stmt);

#endif
