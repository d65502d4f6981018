/* Prepare and execute: prepares the statement text and runs the statement
 * once per parameter row (binding each row, or inlining it as literals),
 * keeping the first result; further results; the execution slots. */
#include <jni.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/protocol.h"
#include "jdbc/j-bridge.h"
#include "support/sql_types.h"
#include "jdbc/j-common.h"
#include "jdbc/j-exec.h"
#include "jdbc/j-info.h"
#include "jdbc/j-wrap-conv.h"
#include "support/log.h"
#include "support/unicode.h"

/* ---- Prepare --------------------------------------------------------------- */

static bool has_markers(const JStmt *stmt) { return stmt->parsed.markers > 0; }

/* The text a driver is given: a driver that does its own escape processing
 * gets the client's text; a Presto connection runs the translated one. */
static const char *driver_text(const JStmt *stmt) {
  const char *t = (stmt->conn && stmt->conn->presto) ? stmt->parsed.translated : stmt->parsed.text;
  return t ? t : "";
}

int jstmt_prepare(JStmt *stmt, const char *sql) {
  JLocalFrame frame(stmt->jenv, JFRAME_LARGE);
  /* A text the cursor layer announced as its own (its rows-by-key SELECT,
   * on the client's statement between the client's executions) is read
   * whole, and leaves the parameter descriptions as they are: they are
   * the client's, of the markers of the client's text, which DescribeParams
   * answers; the layer's SELECT binds its values by position alone. */
  const bool layer_text = stmt->layer_rows & JSTMT_ROWS_NEXT_TEXT;
  ColumnDescriptor *client_params = layer_text ? stmt->param_cols : nullptr;
  const uint16_t client_nparams = layer_text ? stmt->nparams : 0;
  const int32_t client_described = layer_text ? stmt->params_described : 0;
  if (layer_text) {
    stmt->param_cols = nullptr;
    stmt->nparams = 0;
  }
  StmtReset(stmt);
  if (layer_text) {
    stmt->layer_rows |= JSTMT_ROWS_TEXT;
    stmt->param_cols = client_params;
    stmt->nparams = client_nparams;
    stmt->params_described = client_described;
  }
  stmt->layer_rows &= static_cast<uint8_t>(~JSTMT_ROWS_NEXT_TEXT);
  stmt->catalog_kind = JCAT_NONE;
  stmt->cat_hooks = nullptr;
  JConn *conn = stmt->conn;
  SqlConnTraits traits{conn && conn->presto};
  if (int st = parseStatement(&traits, &stmt->parsed, sql ? sql : "")) {
    setError(&stmt->messages, st); /* the client can drain why its text was refused */
    return st;
  }
  if (stmt->parsed.kind != SQL_KIND_SELECT && conn && conn->read_only) {
    log_msg(7, __FILE__, __LINE__, "Non SELECT in r/o connection");
    setError(&stmt->messages, STATUS_READ_ONLY);
    return STATUS_READ_ONLY;
  }
  JWrapCtx ctx;
  jstmt_ctx(stmt, &ctx);
  jobject jconn = conn ? conn->connection : nullptr;
  const char *text = driver_text(stmt);
  int st;
  bool describe = true;
  if (conn && conn->presto) {
    st = Connection_createStatementInStmt(&ctx, jconn);
    describe = stmt->parsed.kind == SQL_KIND_SELECT && !has_markers(stmt);
  } else if (stmt->parsed.flags & PARSED_PROC_CALL) {
    st = Connection_prepareCall(&ctx, jconn, text);
    if (!st) stmt->flags |= JSTMT_PROC_CALL;
  } else if (stmt->parsed.kind == SQL_KIND_SELECT || stmt->parsed.kind == SQL_KIND_DML || has_markers(stmt)) {
    st = Connection_prepareStatement(&ctx, jconn, text);
  } else {
    st = Connection_createStatementInStmt(&ctx, jconn);
    describe = false;
  }
  if (st) return st;
  /* The options the client stored go on the Java statement before it runs
   * anything: the describe runs a SELECT without markers. Any other
   * statement is described from the driver's prepared metadata only when
   * a description is asked before it runs: a describe no one asked for is
   * a round trip on some drivers, and one that fails there can cost the
   * transaction it ran in. */
  jopt_apply_statement_options(stmt);
  if (describe && stmt->parsed.kind == SQL_KIND_SELECT && !has_markers(stmt)) {
    if (int d = describeColumns(stmt, 'P')) return d;
  } else if (describe) {
    stmt->flags |= JSTMT_DESCRIBE_PENDING;
  }
  if (!layer_text)
    if (int d = defaultParamDescs(stmt)) return d;
  if (!has_markers(stmt)) stmt->flags &= static_cast<uint16_t>(~JSTMT_PARAMS_DIRTY);
  stmt->flags |= JSTMT_PREPARED;
  return 0;
}

/* ---- Execute ---------------------------------------------------------------- */

/* Takes the statement's current Java result (a local reference or null) as
 * the statement's result set, closing any earlier one. */
static int keep_result(JStmt *stmt, jobject rs) {
  JNIEnv *env = stmt->jenv;
  if (stmt->result_set) {
    JWrapCtx q;
    jstmt_ctx(stmt, &q);
    q.msgs = nullptr;
    (void)ResultSet_close(&q, stmt->result_set);
    env->DeleteGlobalRef(stmt->result_set);
    stmt->result_set = nullptr;
  }
  if (stmt->result_md) {
    env->DeleteGlobalRef(stmt->result_md);
    stmt->result_md = nullptr;
  }
  if (!rs) return 0;
  stmt->result_set = env->NewGlobalRef(rs);
  env->DeleteLocalRef(rs);
  return stmt->result_set ? 0 : STATUS_NO_MEMORY;
}

static void drop_cols(JStmt *stmt) {
  coldescs_free(stmt->cols, stmt->ncols);
  stmt->cols = nullptr;
  stmt->ncols = 0;
  stmt->flags &= static_cast<uint16_t>(~JSTMT_DESCRIBED);
}

int executeParamRow(JStmt *stmt, int row) {
  JWrapCtx ctx;
  jstmt_ctx(stmt, &ctx);
  int has = 0;
  jobject rs = nullptr;
  int st;
  if (stmt->conn && stmt->conn->presto) {
    st = inlineParamLiterals(stmt, row);
    if (!st) st = Statement_execute(&ctx, stmt->statement, stmt->stmt_text, &has);
    if (!st) st = Statement_getResultSet(&ctx, stmt->statement, &rs);
  } else {
    st = has_markers(stmt) ? bindParams(stmt, row) : 0;
    if (!st) st = PreparedStatement_execute(&ctx, stmt->statement, &has);
    if (!st) st = PreparedStatement_getResultSet(&ctx, stmt->statement, &rs);
  }
  if (st) {
    stmt->row_count = row;
    return st;
  }
  if (int k = keep_result(stmt, rs)) return k;
  if (stmt->result_set) {
    if (stmt->flags & JSTMT_DESCRIBED) drop_cols(stmt);
    if (int d = describeColumns(stmt, 'E')) return d;
    stmt->flags |= JSTMT_EXECUTED | JSTMT_HAS_RESULT;
  } else {
    stmt->flags |= JSTMT_EXECUTED;
  }
  stmt->executed_rows++;
  return 0;
}

/* Rows of parameters an execution walks: the row set's rows with markers. */
static int param_rows(const JStmt *stmt) {
  if (!has_markers(stmt)) return 1;
  return stmt->params ? stmt->params->rows_filled : 0;
}

int jstmt_execute(JStmt *stmt) {
  if (!(stmt->flags & JSTMT_PREPARED)) {
    log_msg(4, __FILE__, __LINE__, "execute without prior prepare");
    setError(&stmt->messages, STATUS_SEQUENCE_ERROR);
    return STATUS_SEQUENCE_ERROR;
  }
  if (stmt->flags & JSTMT_DESCRIBE_RAN) {
    stmt->flags &= static_cast<uint16_t>(~JSTMT_DESCRIBE_RAN);
    /* The prepare's own execution stands only while its rows are untouched. */
    if (stmt->result_set && (stmt->flags & JSTMT_HAS_RESULT) && stmt->rows_fetched == 0 &&
        !(stmt->flags & JSTMT_NO_MORE)) {
      stmt->flags |= JSTMT_EXECUTED;
      return 0;
    }
  }
  if (has_markers(stmt) && param_rows(stmt) <= 0) {
    log_msg(4, __FILE__, __LINE__, "execute without prior parameters set");
    setError(&stmt->messages, STATUS_PARAM_COUNT);
    return STATUS_PARAM_COUNT;
  }
  JLocalFrame frame(stmt->jenv, JFRAME_LARGE);
  StmtCloseResults(stmt);
  stmt->row_count = 0;
  stmt->executed_rows = 0;
  stmt->flags &= static_cast<uint16_t>(~JSTMT_OUT_PENDING);
  if (stmt->parsed.kind == SQL_KIND_SELECT) {
    if (int st = executeParamRow(stmt, 0)) return st;
  } else {
    JWrapCtx ctx;
    jstmt_ctx(stmt, &ctx);
    int n = param_rows(stmt);
    bool presto = stmt->conn && stmt->conn->presto;
    for (int i = 0; i < n; i++) {
      JLocalFrame row_frame(stmt->jenv, JFRAME_SMALL);
      int has = 0, st;
      jobject rs = nullptr;
      if (presto) {
        st = inlineParamLiterals(stmt, i);
        if (!st) st = Statement_execute(&ctx, stmt->statement, stmt->stmt_text, &has);
      } else {
        st = has_markers(stmt) ? bindParams(stmt, i) : 0;
        if (!st) {
          if (stmt->parsed.kind == SQL_KIND_OTHER && !has_markers(stmt) && !(stmt->flags & JSTMT_PROC_CALL))
            st = Statement_execute(&ctx, stmt->statement, driver_text(stmt), &has);
          else
            st = PreparedStatement_execute(&ctx, stmt->statement, &has);
        }
      }
      if (!st) st = PreparedStatement_getResultSet(&ctx, stmt->statement, &rs);
      if (!st) {
        if (rs) {
          st = keep_result(stmt, rs);
          if (!st && !(stmt->flags & JSTMT_DESCRIBED)) st = describeColumns(stmt, 'E');
          if (!st) stmt->flags |= JSTMT_EXECUTED | JSTMT_HAS_RESULT;
        } else {
          int count = 0;
          st = Statement_getUpdateCount(&ctx, stmt->statement, &count);
          if (!st) {
            stmt->row_count += count;
            stmt->flags |= JSTMT_EXECUTED | JSTMT_NO_MORE;
          }
        }
      }
      if (st) {
        stmt->row_count = i;
        return st;
      }
    }
  }
  if ((stmt->flags & JSTMT_PROC_CALL) && (stmt->flags & JSTMT_OUT_PENDING) && !stmt->result_set)
    return STATUS_OUTPUT_PENDING;
  return 0;
}

int jstmt_more_results(JStmt *stmt) {
  if (!(stmt->flags & JSTMT_EXECUTED)) return STATUS_NO_MORE_RESULTS;
  stmt->flags &= static_cast<uint16_t>(~JSTMT_NO_MORE);
  if (!stmt->statement) {
    stmt->flags |= JSTMT_NO_MORE;
    return STATUS_NO_MORE_RESULTS;
  }
  int n = param_rows(stmt);
  JLocalFrame frame(stmt->jenv, JFRAME_LARGE);
  if (stmt->parsed.kind == SQL_KIND_SELECT && stmt->executed_rows > 0 && stmt->executed_rows < n) {
    StmtCloseResults(stmt);
    return executeParamRow(stmt, stmt->executed_rows);
  }
  JWrapCtx ctx;
  jstmt_ctx(stmt, &ctx);
  int more = 0, count = -1;
  if (int st = Statement_getMoreResults(&ctx, stmt->statement, &more)) return st;
  if (int st = Statement_getUpdateCount(&ctx, stmt->statement, &count)) return st;
  if (!more && count == -1) {
    if ((stmt->flags & JSTMT_PROC_CALL) && (stmt->flags & JSTMT_OUT_PENDING) && !stmt->result_set)
      return STATUS_OUTPUT_PENDING;
    stmt->flags |= JSTMT_NO_MORE;
    return STATUS_NO_MORE_RESULTS;
  }
  drop_cols(stmt);
  (void)keep_result(stmt, nullptr);
  stmt->flags &= static_cast<uint16_t>(~JSTMT_HAS_RESULT);
  if (more) {
    jobject rs = nullptr;
    if (int st = PreparedStatement_getResultSet(&ctx, stmt->statement, &rs)) {
      stmt->row_count = 0;
      return st;
    }
    if (int st = keep_result(stmt, rs)) return st;
    if (stmt->result_set) stmt->flags |= JSTMT_HAS_RESULT;
  } else {
    stmt->row_count = count;
  }
  stmt->rows_fetched = 0;
  return describeColumns(stmt, 'E');
}

/* ---- Slots ----------------------------------------------------------------- */

int jdbc_SetParams(DrvHandle h, RowSet *params) {
  JStmt *stmt = jdbc_stmt_lookup(h);
  if (!stmt) {
    rs_destroy(&params);
    return STATUS_INVALID_ARGUMENT;
  }
  return jstmt_set_params(stmt, params);
}

int jdbc_SetParamDescs(DrvHandle h, uint16_t count, const ParamDesc *descs) {
  JStmt *stmt = jdbc_stmt_lookup(h);
  if (!stmt) return STATUS_INVALID_ARGUMENT;
  return jstmt_set_param_descs(stmt, count, descs);
}

int jdbc_Prepare(DrvHandle h, const char *sql) {
  JSlotScope scope;
  if (int rc = scope.enter_stmt(h)) return rc;
  return jstmt_prepare(scope.stmt, sql);
}

int jdbc_Execute(DrvHandle h) {
  JSlotScope scope;
  if (int rc = scope.enter_stmt(h)) return rc;
  return jstmt_execute(scope.stmt);
}

int jdbc_MoreResults(DrvHandle h) {
  JSlotScope scope;
  if (int rc = scope.enter_stmt(h)) return rc;
  return jstmt_more_results(scope.stmt);
}

int jdbc_PrepareExecute(DrvHandle h, const char *sql, RowSet *params, uint16_t ndescs,
                        const ParamDesc *descs) {
  JSlotScope scope;
  if (int rc = scope.enter_stmt(h)) {
    rs_destroy(&params);
    return rc;
  }
  JStmt *stmt = scope.stmt;
  if (sql) {
    if (int st = jstmt_prepare(stmt, sql)) {
      rs_destroy(&params);
      return st;
    }
  }
  if (params) jstmt_set_params(stmt, params);
  if (ndescs) {
    if (int st = jstmt_set_param_descs(stmt, ndescs, descs)) return st;
  }
  return jstmt_execute(stmt);
}
