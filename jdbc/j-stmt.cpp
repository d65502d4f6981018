/* Statement records of the bridge: allocation after the broker handshake,
 * closing results, resetting to the allocated state, release, cursor names
 * and the handle checks. A statement is reachable only by the client that
 * allocated it and is linked into its connection's list (under the global
 * driver mutex) from registration until it is freed. */
#include <jni.h>

#include <cstdlib>
#include <cstring>

#include "agent/engine.h"
#include "agent/protocol.h"
#include "agent/rowset.h"
#include "jdbc/j-bridge.h"
#include "jdbc/j-common.h"
#include "jdbc/j-entries.h"
#include "jdbc/j-exec.h"
#include "jdbc/j-wrappers.h"
#include "support/log.h"

// Answers the record only when the handle tables are ready and the handle was allocated by the
// calling owner (drv_call_owner); an unknown handle, one of another owner, or a call made before
// the tables exist all give null.
JStmt *jdbc_stmt_lookup(uint32_t handle) {
  if (!jdbc_tables_ready()) return nullptr;
  return static_cast<JStmt *>(hdl_get_owned(&StmtHandles, handle, drv_call_owner()));
}

void jstmt_ctx(JStmt *stmt, JWrapCtx *ctx) { *ctx = jw_stmt_ctx(stmt); }

/* A context whose failures post nothing: closing calls are not reported. */
static void quiet_ctx(JStmt *stmt, JWrapCtx *ctx) {
  jstmt_ctx(stmt, ctx);
  ctx->msgs = nullptr;
}

// A check hook that accepts every statement: the argument is ignored and the answer is always 0.
int stmtCheckNoop(JStmt *) { return 0; }

// Takes the statement back to "prepared but not executed": fetch and catalog state, cut rows and
// the Java result set and its metadata go, while the Java statement, its text and its column and
// parameter descriptions stay for another execution.
void StmtCloseResults(JStmt *stmt) {
  stmt->rows_fetched = 0;
  stmt->fetch_redirect_col = -1;
  stmt->catalog_kind = JCAT_NONE;
  stmt->cat_hooks = nullptr;
  stmt->fetch_col_count = -1;
  // With JSTMT_EXECUTED cleared, jdbc_GetCursorName answers a sequence error until the next
  // execution.
  stmt->flags &= static_cast<uint16_t>(~(JSTMT_EXECUTED | JSTMT_NO_MORE | JSTMT_HAS_RESULT));
  free(stmt->catalog_buf);
  stmt->catalog_buf = nullptr;
  free(stmt->catalog_driver_types);
  stmt->catalog_driver_types = nullptr;
  stmt->catalog_driver_ntypes = 0;
  free(stmt->cut_rows);
  stmt->cut_rows = nullptr;
  stmt->cut_rows_len = 0;
  stmt->cut_col_last = -1;
  JNIEnv *env = stmt->jenv;
  jstmt_fetch_release(stmt);
  if (stmt->result_set) {
    JWrapCtx ctx;
    // Closing runs with a context that posts nothing and its status is discarded, so a failed
    // close still ends with result_set null.
    quiet_ctx(stmt, &ctx);
    (void)ResultSet_close(&ctx, stmt->result_set);
    if (env) env->DeleteGlobalRef(stmt->result_set);
    stmt->result_set = nullptr;
  }
  if (stmt->result_md) {
    if (env) env->DeleteGlobalRef(stmt->result_md);
    stmt->result_md = nullptr;
  }
}

// Goes beyond StmtCloseResults: preparation flags, column and parameter descriptions, the SQL text
// and the Java statement all go; the bound parameter rowset and param_descs stay, freed only by
// jstmt_destroy.
void StmtReset(JStmt *stmt) {
  StmtCloseResults(stmt);
  stmt->executed_rows = 0;
  stmt->flags &= static_cast<uint16_t>(~(JSTMT_PREPARED | JSTMT_PROC_CALL | JSTMT_DESCRIBED |
                                         JSTMT_DESCRIBE_RAN | JSTMT_OUT_PENDING | JSTMT_NO_PREPARED_MD |
                                         JSTMT_DESCRIBE_PENDING));
  // The parameters must be bound again, since the Java statement they were bound to is closed
  // below.
  stmt->flags |= JSTMT_PARAMS_DIRTY;
  coldescs_free(stmt->cols, stmt->ncols);
  stmt->cols = nullptr;
  stmt->ncols = 0;
  coldescs_free(stmt->param_cols, stmt->nparams);
  stmt->param_cols = nullptr;
  stmt->nparams = 0;
  stmt->params_described = 0;
  stmt->layer_cols = 0;
  stmt->layer_rows &= static_cast<uint8_t>(~JSTMT_ROWS_TEXT);
  free(stmt->stmt_text);
  stmt->stmt_text = nullptr;
  if (stmt->statement) {
    JWrapCtx ctx;
    quiet_ctx(stmt, &ctx);
    (void)PreparedStatement_clearParameters(&ctx, stmt->statement);
    (void)Statement_close(&ctx, stmt->statement);
    if (stmt->jenv) {
      // An exception left pending by the quiet calls is cleared before the reference is deleted,
      // so later JNI calls on this env do not start with one pending.
      if (stmt->jenv->ExceptionCheck()) stmt->jenv->ExceptionClear();
      stmt->jenv->DeleteGlobalRef(stmt->statement);
    }
    stmt->statement = nullptr;
  }
  parsedStatementClear(&stmt->parsed);
}

void jstmt_destroy(JStmt *stmt) {
  if (scs_release_hooks.statement) scs_release_hooks.statement(&stmt->scroll);
  // Local references made during the reset live in this frame and are popped together before the
  // record is unlinked.
  JLocalFrame frame(stmt->jenv, JFRAME_SMALL);
  StmtReset(stmt);
  rs_destroy(&stmt->params);
  free(stmt->param_descs);
  stmt->param_descs = nullptr;
  stmt->nparam_descs = 0;
  frame.pop(nullptr);
  clearErrors(&stmt->messages);
  if (JConn *conn = stmt->conn) {
    JDriverLock lock;
    // Walks the links by pointer-to-link, so the head and an inner record are unlinked the same
    // way; a record not in the list leaves it unchanged.
    for (JStmt **p = &conn->stmts; *p; p = &(*p)->next_in_conn) {
      if (*p == stmt) {
        *p = stmt->next_in_conn;
        break;
      }
    }
  }
  // The handle goes only after the record is unlinked, and the memory last; the pointer is invalid
  // once this returns.
  hdl_release(&StmtHandles, stmt->handle);
  free(stmt);
}

int jdbc_AllocStmt(DrvHandle conn_handle, DrvHandle *out) {
  if (!out) return STATUS_INVALID_ARGUMENT;
  *out = 0;
  JConn *conn = jdbc_conn_lookup(conn_handle);
  if (!conn) return STATUS_INVALID_ARGUMENT;
  // A zero handshake refuses the allocation and posts the status on the connection, not on a
  // statement.
  if (jdbc_broker_handshake.load() == 0) {
    setError(&conn->messages, STATUS_NEWER_BROKER);
    return STATUS_NEWER_BROKER;
  }
  JSlotScope scope;
  if (scope.attach()) return STATUS_GENERAL_ERROR;
  scope.serve(conn);
  JStmt *stmt = static_cast<JStmt *>(calloc(1, sizeof(JStmt)));
  if (!stmt) return STATUS_NO_MEMORY;
  stmt->conn = conn;
  // These -1 and JCAT_NONE defaults are the same values StmtCloseResults restores, so a fresh
  // record looks like one whose results were closed.
  stmt->fetch_redirect_col = -1;
  stmt->catalog_kind = JCAT_NONE;
  stmt->fetch_col_count = -1;
  stmt->cut_col_last = -1;
  stmt->utf8 = conn->utf8;
  stmt->conn_ref = &conn->connection;
  // A connection limit of 500 gives 500; zero or a negative limit gives 0.
  stmt->max_rows = conn->max_rows > 0 ? static_cast<uint32_t>(conn->max_rows) : 0;
  uint32_t h = 0;
  // Registered under the calling owner, so only that owner's jdbc_stmt_lookup finds it; on failure
  // the record is freed and hdl_alloc's code answered with *out still 0.
  int rc = hdl_alloc(&StmtHandles, &h, stmt, drv_call_owner());
  if (rc != 0) {
    free(stmt);
    return rc;
  }
  stmt->handle = h;
  stmt->scroll.conn_handle = conn->handle;
  stmt->scroll.stmt_handle = h;
  if (conn->force_static) stmt->scroll.force_static = 1;
  {
    // Pushed on the head of conn->stmts under the same driver lock jstmt_destroy takes to unlink
    // it.
    JDriverLock lock;
    stmt->next_in_conn = conn->stmts;
    conn->stmts = stmt;
  }
  *out = h;
  return 0;
}

int jdbc_FreeStmt(DrvHandle handle) {
  JSlotScope scope;
  if (int rc = scope.enter_stmt(handle)) return rc;
  jstmt_destroy(scope.stmt);
  // Tells the scope that its statement no longer exists.
  scope.stmt_freed();
  return 0;
}

int jdbc_CloseCursor(DrvHandle handle) {
  JSlotScope scope;
  if (int rc = scope.enter_stmt(handle)) return rc;
  // Only the results close; preparation and the Java statement remain.
  StmtCloseResults(scope.stmt);
  return 0;
}

int jdbc_GetCursorName(DrvHandle handle, char *buf, uint32_t buflen, uint32_t *len) {
  JSlotScope scope;
  if (int rc = scope.enter_stmt(handle)) return rc;
  JStmt *stmt = scope.stmt;
  if (!(stmt->flags & JSTMT_EXECUTED)) return STATUS_SEQUENCE_ERROR;
  // With no open result set the answer is 0 and buf and *len are left as they were.
  if (!stmt->result_set) return 0;
  if (!buf || buflen == 0) return STATUS_INVALID_ARGUMENT;
  // The wrapper takes a 16-bit capacity: a buflen of 100000 becomes 65535.
  uint16_t cap = buflen > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(buflen);
  uint16_t out = 0;
  int rc = ResultSet_getCursorName(&scope.ctx, stmt->result_set, buf, cap, &out);
  // *len receives the reported length even when the call failed.
  if (len) *len = out;
  return rc;
}

int jdbc_SetCursorName(DrvHandle handle, const char *name) {
  JSlotScope scope;
  if (int rc = scope.enter_stmt(handle)) return rc;
  // Before a Java statement exists the name is not kept and 0 is answered.
  if (!scope.stmt->statement) return 0;
  return Statement_setCursorName(&scope.ctx, scope.stmt->statement, name);
}

int jdbc_Reserved14(DrvHandle handle, uint16_t, uint16_t, uint16_t *) {
  // The three other arguments are ignored: a valid handle gets STATUS_NOT_CAPABLE, any other
  // STATUS_INVALID_ARGUMENT.
  return jdbc_stmt_lookup(handle) ? STATUS_NOT_CAPABLE : STATUS_INVALID_ARGUMENT;
}

int jdbc_CheckStmtHandle(DrvHandle handle) { return jdbc_stmt_lookup(handle) ? 0 : STATUS_INVALID_ARGUMENT; }
