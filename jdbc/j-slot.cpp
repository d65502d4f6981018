/* The entry scope of the bridge's slots: handle resolution for the calling
 * client, thread attach, the serving JNIEnv of the records, the wrapper
 * context and the local frame, set at entry and undone at exit. The
 * serving JNIEnv never outlives the operation of the thread that set it. */
#include "jdbc/j-bridge.h"

#include "jdbc/j-errors.h"
#include "jdbc/j-vm.h"

int JSlotScope::push_frame() {
  frame_.emplace(env, JFRAME_SMALL);
  if (frame_->ok()) return 0;
  env->ExceptionClear();
  return STATUS_GENERAL_ERROR;
}

int JSlotScope::attach() {
  env = JAttachThread();
  return env ? 0 : STATUS_GENERAL_ERROR;
}

void JSlotScope::serve(JConn *c) {
  conn = c;
  conn_prev_ = c->jenv;
  c->jenv = env;
  jconn_ctx(c, &ctx);
}

void JSlotScope::serve(JStmt *s) {
  stmt = s;
  stmt_prev_ = s->jenv;
  s->jenv = env;
  if (s->conn && s->conn != conn) {
    conn = s->conn;
    conn_prev_ = conn->jenv;
    conn->jenv = env;
  }
  jstmt_ctx(s, &ctx);
}

int JSlotScope::enter_stmt(DrvHandle handle) {
  JStmt *s = jdbc_stmt_lookup(handle);
  if (!s) return STATUS_INVALID_ARGUMENT;
  if (int rc = attach()) return rc;
  serve(s);
  return push_frame();
}

int JSlotScope::enter_conn(DrvHandle handle) {
  JConn *c = jdbc_conn_lookup(handle);
  if (!c) return STATUS_INVALID_ARGUMENT;
  if (int rc = attach()) return rc;
  serve(c);
  return push_frame();
}

void JSlotScope::leave() {
  frame_.reset();
  /* Kept only for an outer scope of this same thread. */
  if (stmt) stmt->jenv = stmt_prev_ == env ? env : nullptr;
  if (conn) conn->jenv = conn_prev_ == env ? env : nullptr;
  stmt = nullptr;
  conn = nullptr;
}
