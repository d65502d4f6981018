/* Prepare, execute and describe through the cursor layer: the driver
 * prepares and executes the user's statement; the layer analyses it after
 * every prepare, builds the key set of full keyset-driven cursors (and
 * the key-carrying SELECT of updatable static ones) before it runs, fills
 * the snapshot of static cursors after it ran, and reports row counts of
 * scrollable results. */
#include <cstdlib>
#include <cstring>

#include "agent/protocol.h"
#include "agent/rowset.h"
#include "cursor/ks.h"
#include "cursor/rv.h"
#include "cursor/scs.h"
#include "cursor/ss.h"
#include "jdbc/j-layer.h"
#include "support/log.h"

#define SRC "scs"

namespace {

bool layered(const ScrollState *s) { return s && s->driver; }

/* Prepare and analyse, as the prepare entries share them. */
int prepare_and_analyse(JStmt *stmt, const char *sql) {
  ScrollState *s = &stmt->scroll;
  s->last_op_rows = -1;
  s->flags &= static_cast<uint16_t>(~SCS_FLAG_CLIENT_PREPARED);
  /* The new text runs with the client's values, as the bridge keeps them
   * across a prepare: never with those the layer bound for its SELECTs. */
  if (int st = scs_p_RestoreClientParams(s)) return st;
  if (int st = scs_drv(s)->DRV_Prepare(s->stmt_handle, sql)) return st;
  if (int st = scs_p_AnalyseStmt(s, sql)) {
    scs_p_MoveAuxErrors(s);
    /* A refused statement must not run: until the next prepare, execute
     * answers a sequence error. */
    stmt->flags &= static_cast<uint16_t>(~JSTMT_PREPARED);
    return st;
  }
  s->flags |= SCS_FLAG_LAYER_PREPARED | SCS_FLAG_CLIENT_PREPARED;
  return 0;
}

/* Fills the snapshot from the executed user statement (a statement without
 * a result gets an empty one) and closes the driver's cursor unless a
 * procedure call or lock concurrency needs it open. */
int fill_snapshot(JStmt *stmt) {
  ScrollState *s = &stmt->scroll;
  if (!(stmt->flags & JSTMT_HAS_RESULT)) {
    SS_Clear(s->snapshot);
    s->result_size = 0;
    s->flags |= SCS_FLAG_SNAPSHOT_FILLED;
    return 0;
  }
  int32_t total = 0;
  if (SS_GetRsltSet(s->snapshot, s->driver, s->stmt_handle, &total))
    return SS_FillFailed(s->snapshot, &stmt->messages, true);
  s->result_size = total;
  return 0;
}

/* Drops what the last execution left in the cursor: counters and
 * positions, the key set (or the mixed cursor's key window), the bounds of
 * the last key block, the snapshot and the compare values. Each execution
 * then starts as the first after a prepare does. */
void forget_execution(ScrollState *s) {
  scs_p_ResetCounters(s);
  s->key_window_state = -6;
  KS_DropRows(s->keyset);
  rs_destroy(&s->key_bounds);
  SS_Clear(s->snapshot);
  scs_p_CompareValuesFree(s);
  s->flags &= static_cast<uint16_t>(
      ~(SCS_FLAG_SNAPSHOT_FILLED | SCS_FLAG_STATIC_LOCKS_DUE | SCS_FLAG_KEYSET_CHANGED));
}

/* Prepares the user's text again on the statement, which may hold one of
 * the layer's own SELECTs (rows by key, the keys' order), and binds the
 * client's values and descriptors to it again where the layer's own took
 * their place. */
int prepare_user_text(JStmt *stmt) {
  ScrollState *s = &stmt->scroll;
  const char *text = s->analysed_text ? s->analysed_text : stmt->parsed.text;
  if (!text) return STATUS_SEQUENCE_ERROR;
  char *copy = strdup(text);
  if (!copy) return STATUS_NO_MEMORY;
  int st = scs_drv(s)->DRV_Prepare(s->stmt_handle, copy);
  free(copy);
  if (st) return st;
  s->flags &= static_cast<uint16_t>(~SCS_FLAG_REPREPARE);
  /* The statement holds the user's SELECT again: so must its analysis,
   * which a fetch by key values left holding the rows-by-key SELECT. */
  if ((s->flags & SCS_FLAG_KEY_FETCH) && s->analysed_text) {
    s->flags &= static_cast<uint16_t>(~(SCS_FLAG_ORDER_KEYS | SCS_FLAG_KEY_FETCH));
    if (int st2 = scs_p_Analyse(s, &s->user_analysis, s->analysed_text)) return st2;
  }
  return scs_p_RestoreClientParams(s);
}

/* An execution under options other than those of the analysis (the cursor
 * type, concurrency or keyset set since): the user's text, which the
 * statement holds, is analysed again as a prepare would, with the refusals
 * and downgrades of the new options; the client's parameters and
 * descriptors stay. */
int analyse_again(JStmt *stmt) {
  ScrollState *s = &stmt->scroll;
  char *text = strdup(s->analysed_text);
  if (!text) return STATUS_NO_MEMORY;
  ParamDesc *descs = s->user_descs;
  const uint16_t ndescs = s->user_ndescs;
  s->user_descs = nullptr;
  s->user_ndescs = 0;
  const uint16_t kept =
      s->flags & (SCS_FLAG_EXECUTED | SCS_FLAG_LAYER_PREPARED | SCS_FLAG_CLIENT_PREPARED);
  /* The options are the client's now: no downgrade of the last analysis
   * is to be undone over them. */
  s->flags &= static_cast<uint16_t>(~SCS_FLAG_DOWNGRADED);
  const int st = scs_p_AnalyseStmt(s, text);
  free(text);
  free(s->user_descs);
  s->user_descs = descs;
  s->user_ndescs = ndescs;
  s->flags |= kept;
  return st;
}

}  // namespace

int SCS_Prepare(DrvHandle h, const char *sql) {
  JStmt *stmt = scs_stmt(h);
  if (!stmt) return STATUS_INVALID_ARGUMENT;
  if (!layered(&stmt->scroll)) return scs_driver.entries->DRV_Prepare(h, sql);
  return prepare_and_analyse(stmt, sql);
}

/* The execute of a layered statement; SCS_Execute posts the status of a
 * failure that left no message. */
static int execute(JStmt *stmt) {
  ScrollState *s = &stmt->scroll;
  const DrvHandle h = s->stmt_handle;
  const DRV_Entries *drv = scs_drv(s);
  const bool lost = !(stmt->flags & JSTMT_PREPARED);
  if (lost) {
    if (!(s->flags & SCS_FLAG_CLIENT_PREPARED)) {
      log_msg(4, SRC, __LINE__, "execute without prior prepare");
      return STATUS_SEQUENCE_ERROR;
    }
    /* The client's prepare holds: what failed was a prepare of the layer's
     * own on the statement (the user's text again, a SELECT of the layer),
     * which the driver ran to describe it, cancelled at the timeout or
     * stopped by a data error. The user's text is prepared again. */
    s->flags |= SCS_FLAG_REPREPARE;
  }
  s->last_op_rows = -1;
  s->flags |= SCS_FLAG_LAYER_PREPARED;
  const bool scrollable = scs_scrollable(s);
  if (scrollable) {
    /* Executed before since the analysis: the cursor may hold versions. */
    bool versions_held = (s->flags & SCS_FLAG_EXECUTED) != 0;
    /* A cursor still open from the last execution is closed first, as a
     * close would: the statement may hold one of the layer's own SELECTs
     * (rows by key, or the keys' order), and its rows and positions are
     * the old ones. */
    if ((s->flags & SCS_FLAG_EXECUTED) && s->user_analysis.kind == SCR_KIND_SELECT) {
      if (int st = drv->DRV_CloseCursor(h)) {
        scs_p_MoveAuxErrors(s);
        return st;
      }
      s->flags |= SCS_FLAG_REPREPARE;
    }
    forget_execution(s);
    s->flags |= SCS_FLAG_EXECUTED;
    if (s->flags & SCS_FLAG_REPREPARE)
      if (int st = prepare_user_text(stmt)) return st;
    if (s->user_analysis.kind != SCR_KIND_NONE && s->analysed_text && !scs_p_AnalysedFor(s)) {
      if (int st = analyse_again(stmt)) {
        scs_p_MoveAuxErrors(s);
        return st;
      }
      versions_held = false;
    }
    if (s->user_analysis.kind == SCR_KIND_NONE) {
      const char *text = stmt->parsed.text ? stmt->parsed.text : "";
      char *copy = strdup(text);
      if (!copy) return STATUS_NO_MEMORY;
      const uint16_t client = s->flags & SCS_FLAG_CLIENT_PREPARED;
      int st = scs_p_AnalyseStmt(s, copy);
      free(copy);
      s->flags |= client;
      if (st) {
        scs_p_MoveAuxErrors(s);
        return st;
      }
      s->flags |= SCS_FLAG_EXECUTED;
    }
    /* Each execution starts from a clean cursor: no row of an earlier one
     * has a version (the first fetch stores them and reports 0). The
     * analysis deleted those of the executions before it. */
    if (versions_held && s->cursor_type == SCS_DYNAMIC && s->row_versions && rv_Registered(&s->rowver))
      if (int st = RV_Delete(&s->rowver)) return st;
    if (int st = scs_p_BuildKeysBeforeExecute(s)) return st;
  } else {
    /* A statement executed with a scrollable cursor since its prepare (its
     * cursor type set to forward-only since) may hold one of the layer's
     * SELECTs: the user's statement runs, with its parameters. */
    if (((s->flags & SCS_FLAG_EXECUTED) && s->analysed_text) || lost) {
      if (int st = prepare_user_text(stmt)) return st;
      s->flags &= static_cast<uint16_t>(~SCS_FLAG_EXECUTED);
      /* Nor do the versions of that cursor outlive it. */
      if (s->row_versions && rv_Registered(&s->rowver))
        if (int st = RV_Delete(&s->rowver)) return st;
    }
    s->flags &= static_cast<uint16_t>(~SCS_FLAG_REPREPARE);
    forget_execution(s);
  }
  /* The statement holds the client's text, or an updatable static
   * cursor's SELECT that keeps each of its markers in place: it runs with
   * the client's values, never with those the layer bound for its own. */
  if (int st = scs_p_RestoreClientParams(s)) return st;
  if (int st = drv->DRV_Execute(h)) return st;
  if (scrollable && s->user_analysis.kind == SCR_KIND_SELECT && !s->result_cols) {
    if (int st = drv->DRV_DescribeCols(h, &s->result_ncols, &s->result_cols)) {
      scs_p_MoveAuxErrors(s);
      return st;
    }
  }
  const bool static_select = s->cursor_type == SCS_STATIC && s->user_analysis.kind == SCR_KIND_SELECT;
  /* A static cursor's result is read here, so its size is known: an
   * updatable one's with the keys and compare values its SELECT carries,
   * its locks (lock concurrency) left to the first fetch. */
  if (static_select && s->concurrency != SCS_READ_ONLY) {
    if (int st = scs_p_StaticRead(s)) {
      scs_p_MoveAuxErrors(s);
      return st;
    }
  } else if (static_select || s->force_static) {
    if (!(s->flags & SCS_FLAG_SNAPSHOT_FILLED)) {
      if (int st = fill_snapshot(stmt)) {
        scs_p_MoveAuxErrors(s);
        return st;
      }
      if (s->user_analysis.kind != SCR_KIND_CALL && s->concurrency != SCS_LOCK &&
          (stmt->flags & JSTMT_HAS_RESULT)) {
        if (int st = drv->DRV_CloseCursor(h)) return st;
      }
      s->flags |= SCS_FLAG_SNAPSHOT_FILLED;
    }
  }
  return 0;
}

int SCS_Execute(DrvHandle h) {
  JStmt *stmt = scs_stmt(h);
  if (!stmt) return STATUS_INVALID_ARGUMENT;
  if (!layered(&stmt->scroll)) return scs_driver.entries->DRV_Execute(h);
  const int st = execute(stmt);
  /* Every failure says why: a status that came without a message (a
   * sequence error, memory) posts its own. */
  if (st && st != STATUS_OUTPUT_PENDING && !stmt->messages.head) setError(&stmt->messages, st);
  return st;
}

/* Prepare (with a text), parameters, descriptors, execute: the two
 * combined entries differ only in the kind of descriptors. */
template <typename Desc>
static int prepare_execute(DrvHandle h, const char *sql, RowSet *params, uint16_t ndescs,
                           const Desc *descs, int (*set_descs)(DrvHandle, uint16_t, const Desc *)) {
  if (!scs_stmt(h)) {
    rs_destroy(&params);
    return STATUS_INVALID_ARGUMENT;
  }
  if (sql) {
    if (int st = SCS_Prepare(h, sql)) {
      rs_destroy(&params);
      return st;
    }
  }
  if (params) (void)SCS_SetParams(h, params);
  if (ndescs) {
    if (int st = set_descs(h, ndescs, descs)) return st;
  }
  return SCS_Execute(h);
}

int SCS_PrepareExecute(DrvHandle h, const char *sql, RowSet *params, uint16_t ndescs,
                       const ParamDesc *descs) {
  return prepare_execute(h, sql, params, ndescs, descs, SCS_SetParamDescs);
}

int SCS_PrepareExecuteNamed(DrvHandle h, const char *sql, RowSet *params, uint16_t ndescs,
                            const NamedParamDesc *descs) {
  return prepare_execute(h, sql, params, ndescs, descs, SCS_SetNamedParamDescs);
}

int SCS_AllocPrepare(DrvHandle conn, const char *sql, int32_t cursor_type, int32_t concurrency,
                     DrvHandle *out) {
  const DRV_Entries *drv = scs_driver.entries;
  if (!out) return STATUS_INVALID_ARGUMENT;
  if (int st = drv->DRV_AllocStmt(conn, out)) return st;
  JStmt *stmt = scs_stmt(*out);
  if (!stmt) return STATUS_INVALID_ARGUMENT;
  ScrollState *s = &stmt->scroll;
  if (int st = scs_p_StmtInit(s, *out, conn, stmt)) return st;
  if (s->force_static) {
    if (int st = scs_p_SetIntOption(s, 0x32030006, SCS_STATIC)) return st;
  }
  auto release = [&](int st) {
    scs_p_StmtFree(s);
    (void)drv->DRV_FreeStmt(*out);
    *out = 0;
    return st;
  };
  if (cursor_type != 0) {
    int st = scs_p_SetIntOption(s, 0x32030006, cursor_type);
    if (st != 0 && st != STATUS_VALUE_CHANGED) return release(st);
    st = scs_p_SetIntOption(s, 0x32030007, concurrency);
    if (st != 0 && st != STATUS_VALUE_CHANGED) return release(st);
  }
  if (!sql) return 0;
  if (int st = prepare_and_analyse(stmt, sql)) {
    if (JConn *c = jdbc_conn_lookup(conn)) {
      clearErrors(&c->messages);
      listAppend(&c->messages, stmt->messages.head);
      stmt->messages.head = nullptr;
    }
    return release(st);
  }
  return 0;
}

int SCS_GetRowCount(DrvHandle h, int32_t *count, uint16_t *len) {
  JStmt *stmt = scs_stmt(h);
  if (!stmt) return STATUS_INVALID_ARGUMENT;
  ScrollState *s = &stmt->scroll;
  if (layered(s) && scs_scrollable(s) && s->user_analysis.kind == SCR_KIND_SELECT) {
    scs_p_LimitResultSize(s);
    *count = s->last_op_rows != -1 ? s->last_op_rows : s->result_size;
    if (len) *len = 4;
    return 0;
  }
  uint32_t n = 0;
  int32_t v = 0;
  int st = scs_driver.entries->DRV_GetInfo(h, 0x32010000, &v, 4, &n);
  if (st == 0) {
    *count = v;
    if (len) *len = static_cast<uint16_t>(n);
  }
  return st;
}

/* The combined entries: options, prepare, parameters, execute, describe,
 * row count. extended: the caller's attribute request and output. */
static int prep_exec_describe(DrvHandle h, const char *sql, RowSet *params, uint16_t ndescs,
                              const ParamDesc *descs, int32_t *rowset_size, uint16_t *ncols,
                              ColumnDescriptor **cols, uint16_t *nparams,
                              ColumnDescriptor **params_out, uint16_t *nattrs, ColumnAttr **attrs,
                              int32_t *row_count) {
  JStmt *stmt = scs_stmt(h);
  if (!stmt) {
    rs_destroy(&params);
    return STATUS_INVALID_ARGUMENT;
  }
  ScrollState *s = &stmt->scroll;
  const DRV_Entries *drv = scs_driver.entries;
  if (layered(s) && scs_scrollable(s) && rowset_size) {
    int st = drv->DRV_SetOption(h, 0x32030009, rowset_size);
    if (st == STATUS_VALUE_CHANGED) {
      if (!scs_stmt(h)) {
        rs_destroy(&params);
        return STATUS_INVALID_ARGUMENT;
      }
      int32_t kept = 0;
      if (int st2 = drv->DRV_GetInfo(h, 0x32030009, &kept, 4, nullptr)) {
        rs_destroy(&params);
        return st2;
      }
      *rowset_size = kept;
    } else if (st) {
      rs_destroy(&params);
      return st;
    }
  }
  if (sql) {
    int st = layered(s) ? prepare_and_analyse(stmt, sql) : drv->DRV_Prepare(h, sql);
    if (st) {
      rs_destroy(&params);
      return st;
    }
  }
  if (params) {
    if (int st = SCS_SetParams(h, params)) return st;
  }
  if (ndescs) {
    if (int st = SCS_SetParamDescs(h, ndescs, descs)) return st;
  }
  if (layered(s)) scs_p_LongDataFree(s);
  int out_params = 0;
  int st = SCS_Execute(h);
  if (st == STATUS_OUTPUT_PENDING)
    out_params = 1;
  else if (st)
    return st;
  if (attrs && nattrs)
    st = drv->DRV_ColAttributes(h, ncols, nattrs, cols, attrs);
  else
    st = drv->DRV_DescribeCols(h, ncols, cols);
  if (st) return st;
  if (int st2 = drv->DRV_DescribeParams(h, nparams, params_out)) return st2;
  int32_t count = 0;
  if (int st2 = SCS_GetRowCount(h, &count, nullptr)) return st2;
  if (row_count) *row_count = count < 0 ? 0 : count;
  return out_params ? STATUS_OUTPUT_PENDING : 0;
}

int SCS_PrepExecDescribe(DrvHandle h, const char *sql, RowSet *params, uint16_t ndescs,
                         const ParamDesc *descs, int32_t *rowset_size, uint16_t *ncols,
                         ColumnDescriptor **cols, uint16_t *nparams, ColumnDescriptor **params_out,
                         int32_t *row_count) {
  return prep_exec_describe(h, sql, params, ndescs, descs, rowset_size, ncols, cols, nparams,
                            params_out, nullptr, nullptr, row_count);
}

int SCS_PrepExecDescribeEx(DrvHandle h, const char *sql, RowSet *params, uint16_t ndescs,
                           const ParamDesc *descs, int32_t *rowset_size, uint16_t *ncols,
                           ColumnDescriptor **cols, uint16_t *nparams,
                           ColumnDescriptor **params_out, uint16_t *nattrs, ColumnAttr **attrs,
                           int32_t *row_count) {
  return prep_exec_describe(h, sql, params, ndescs, descs, rowset_size, ncols, cols, nparams,
                            params_out, nattrs, attrs, row_count);
}

int SCS_GetColTypes(DrvHandle h, uint16_t *count, ColumnDescriptor **descs, RowSet *rows) {
  if (!scs_stmt(h)) return STATUS_INVALID_ARGUMENT;
  if (!count || !rows) return STATUS_INVALID_ARGUMENT;
  if (int st = scs_driver.entries->DRV_Fetch(h, 0, rows)) return st;
  *count = rows->cols_used;
  if (descs) *descs = nullptr;
  if (descs && rows->cols_used) {
    ColumnDescriptor *d = coldescs_alloc(rows->cols_used);
    if (!d) return STATUS_NO_MEMORY;
    for (uint16_t c = 0; c < rows->cols_used; c++) {
      const ColumnBuffer &b = rows->cols[c];
      d[c].wire_type = static_cast<int32_t>(b.type);
      if (b.type == RST_WCHAR || b.type == RST_WSTRING)
        d[c].buffer_len = b.elem_len / 4;
      else if (b.type == RST_WVARCHAR32)
        d[c].buffer_len = b.elem_len >= 4 ? (b.elem_len - 4) / 4 : 0;
      else
        d[c].buffer_len = b.elem_len;
    }
    *descs = d;
  }
  return 0;
}

int SCS_MoreResults(DrvHandle h) {
  JStmt *stmt = scs_stmt(h);
  if (!stmt) return STATUS_INVALID_ARGUMENT;
  ScrollState *s = &stmt->scroll;
  if (!layered(s)) return scs_driver.entries->DRV_MoreResults(h);
  bool allowed = s->concurrency == SCS_READ_ONLY &&
                 (s->cursor_type == SCS_FORWARD_ONLY || s->cursor_type == SCS_STATIC);
  if (allowed && s->cursor_type == SCS_STATIC && (s->flags & SCS_FLAG_SNAPSHOT_FILLED) &&
      s->user_analysis.kind != SCR_KIND_CALL)
    allowed = false;
  scs_p_ResetCounters(s);
  SS_Clear(s->snapshot);
  s->flags &= static_cast<uint16_t>(~(SCS_FLAG_SNAPSHOT_FILLED | SCS_FLAG_STATIC_LOCKS_DUE));
  if (!allowed) return STATUS_NO_MORE_RESULTS;
  return scs_driver.entries->DRV_MoreResults(h);
}
