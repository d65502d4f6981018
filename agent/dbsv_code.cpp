/* The procedures of program 300272: each turns its argument record into
 * one call of the topmost driver table and the slot's answers into its
 * result record. Invariants: a slot is never handed more elements than the
 * array that came with the call holds, nor a count cut to 16 bits; a
 * required field that arrived absent is answered (21, XA -5) without
 * calling the slot; a result never claims more elements than it holds. */
#include "agent/dbsv_code.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "agent/engine.h"
#include "rpc/svc_ssl.h"
#include "support/log.h"

static const char SRC[] = "dbsv_code";

namespace {

const DRV_Entries *top() { return drv_engine.entries; }

/* Counts of arrays handed to slots that take 16 bits. */
bool fits16(uint32_t count) { return count <= 0xFFFF; }

/* A copy of at most max bytes of buf as a terminated string; null without
 * memory (the text then travels as absent). */
char *copy_text(const char *buf, size_t max) {
  size_t n = strnlen(buf, max);
  char *s = static_cast<char *>(malloc(n + 1));
  if (!s) return nullptr;
  memcpy(s, buf, n);
  s[n] = '\0';
  return s;
}

/* An array the slot handed out travels with at most as many elements as
 * it holds: none when the slot gave no array. */
template <typename T>
void set_array(WireArray<T> *array, T *items, uint32_t count) {
  array->items = items;
  array->count = items ? count : 0;
}

/* The process's TLS context: created at most once, never released. The
 * check for an existing context and its creation run under one mutex, so
 * two connections loading a key file at once make one context. */
std::mutex tls_mutex;
SSL_CTX *tls_ctx = nullptr;

int32_t load_tls_key_file(Xprt *xprt, const char *path) {
  if (!path || !*path) {
    log_msg(3, SRC, __LINE__, "no SSLKeyFile specified");
    return STATUS_INVALID_ARGUMENT;
  }
  std::lock_guard<std::mutex> guard(tls_mutex);
  if (tls_ctx) return STATUS_SEQUENCE_ERROR;
  int capable = 0;
  if (!svc_control(xprt, SVCGET_TLS_CAPABLE, &capable) || capable != 1) return STATUS_NOT_SUPPORTED;
  SSL_CTX *ctx = svc_ssl_ctx_new(1, path);
  if (!ctx) {
    log_msg(3, SRC, __LINE__, "unable to initialize SSL from '%s'", path);
    return STATUS_GENERAL_ERROR;
  }
  tls_ctx = ctx;
  return 0;
}

int32_t start_tls(Xprt *xprt) {
  SSL_CTX *ctx = dbsv_tls_context();
  if (!ctx) return STATUS_NOT_SUPPORTED;
  return svc_control(xprt, SVCSET_TLS_CTX, ctx) ? STATUS_OK : STATUS_LINK_FAILURE;
}

/* Catalog procedures: the parameter record is required. */
template <typename P>
int32_t catalog_call(int (*slot)(DrvHandle, const P *), uint32_t h, const P *params) {
  if (!params) return STATUS_INVALID_ARGUMENT;
  return slot(h, params);
}

/* XA procedures naming one transaction: the identifier is required. */
int32_t xa_xid_call(int (*slot)(DrvHandle, const XID *, int32_t, int32_t), const XaXidArgs *a) {
  if (!a->xid) return XA_EINVAL;
  return slot(a->h, a->xid, a->rmid, a->flags);
}

}  // namespace

SSL_CTX *dbsv_tls_context(void) {
  std::lock_guard<std::mutex> guard(tls_mutex);
  return tls_ctx;
}

/* ---- information, options, messages -------------------------------------- */

void dbsv_GetInfo(SvcReq *, GetInfoArgs *a, GetInfoRes *r) {
  char buf[DBSV_INFO_BUF];
  memset(buf, 0, sizeof buf);
  r->status = top()->DRV_GetInfo(a->h, a->code, buf, sizeof buf, nullptr);
  switch (option_value_type(a->code)) {
    case OPTVAL_STRING:
      r->kind = OPTVAL_STRING;
      r->text = copy_text(buf, sizeof buf - 1);
      break;
    case OPTVAL_INT:
      r->kind = OPTVAL_INT;
      memcpy(&r->ival, buf, sizeof r->ival);
      break;
    default:
      r->kind = OPTVAL_NONE;
      break;
  }
}

void dbsv_SetOption(SvcReq *req, SetOptionArgs *a, int32_t *r) {
  if (a->code == OPT_TLS_KEY_FILE) {
    *r = load_tls_key_file(req->rq_xprt, a->kind == OPTVAL_STRING ? a->text : nullptr);
    return;
  }
  if (a->code == OPT_START_TLS) {
    *r = start_tls(req->rq_xprt);
    return;
  }
  uint32_t type = option_value_type(a->code);
  if (type != OPTVAL_STRING && type != OPTVAL_INT) {
    *r = STATUS_NOT_SUPPORTED;
    return;
  }
  /* The slot reads the value as the code's type says; a value of the other
   * kind would be read as the wrong type. */
  if (a->kind != static_cast<int16_t>(type)) {
    *r = STATUS_INVALID_ARGUMENT;
    return;
  }
  void *value = type == OPTVAL_STRING ? static_cast<void *>(a->text) : &a->ival;
  *r = top()->DRV_SetOption(a->h, a->code, value);
}

void dbsv_GetErrors(SvcReq *, uint32_t *h, GetErrorsRes *r) {
  r->texts.count = MESSAGE_TEXTS_MAX; /* the most the reply carries; the rest stays pending */
  r->status = top()->DRV_GetErrors(*h, &r->texts);
  if (!r->texts.texts) r->texts.count = 0;
  if (r->texts.count > MESSAGE_TEXTS_MAX) {
    /* A slot that handed out more than asked: the reply could not be
     * encoded, so only the first texts travel. */
    log_msg(3, SRC, __LINE__, "%u messages dropped from a reply", r->texts.count - MESSAGE_TEXTS_MAX);
    for (uint32_t i = MESSAGE_TEXTS_MAX; i < r->texts.count; i++) {
      free(r->texts.texts[i]);
      r->texts.texts[i] = nullptr;
    }
    r->texts.count = MESSAGE_TEXTS_MAX;
  }
}

/* ---- environments, connections, statements ------------------------------- */

void dbsv_AllocEnv(SvcReq *, AllocEnvArgs *a, HandleRes *r) {
  r->status = top()->DRV_AllocEnv(a, &r->handle);
}

void dbsv_FreeEnv(SvcReq *, uint32_t *h, int32_t *r) { *r = top()->DRV_FreeEnv(*h); }

void dbsv_Connect(SvcReq *, ConnectArgs *a, ConnectRes *r) {
  const uint64_t mark = drv_messages_mark();
  r->status = a->record ? top()->DRV_Connect(a->h, a->record, &r->handle) : STATUS_INVALID_ARGUMENT;
  if (r->status == 0) return;
  /* A failure says why, and the reply carries it. */
  drv_answer_says_why(a->h, mark, r->status);
  MessageTexts texts{};
  texts.count = 0; /* every pending text: the joined string has no bound */
  int rc = top()->DRV_GetErrors(a->h, &texts);
  if (!texts.texts) texts.count = 0;
  if (rc == 0 && texts.count > 0 && texts.texts[0]) {
    std::string joined;
    for (uint32_t i = 0; i < texts.count; i++) {
      if (i) joined += '\n';
      if (texts.texts[i]) joined += texts.texts[i];
    }
    r->messages = copy_text(joined.c_str(), joined.size());
  }
  strvec_free(&texts);
}

void dbsv_Disconnect(SvcReq *, uint32_t *h, int32_t *r) { *r = top()->DRV_Disconnect(*h); }

void dbsv_AllocStmt(SvcReq *, uint32_t *h, HandleRes *r) {
  r->status = top()->DRV_AllocStmt(*h, &r->handle);
}

void dbsv_FreeStmt(SvcReq *, uint32_t *h, int32_t *r) { *r = top()->DRV_FreeStmt(*h); }

void dbsv_GetCursorName(SvcReq *, uint32_t *h, GetCursorNameRes *r) {
  char buf[DBSV_CURSOR_NAME_BUF] = "";
  r->status = top()->DRV_GetCursorName(*h, buf, sizeof buf, nullptr);
  r->name = copy_text(buf, sizeof buf - 1);
}

void dbsv_SetCursorName(SvcReq *, SetCursorNameArgs *a, int32_t *r) {
  *r = a->name ? top()->DRV_SetCursorName(a->h, a->name) : STATUS_INVALID_ARGUMENT;
}

void dbsv_Prepare(SvcReq *, PrepareArgs *a, int32_t *r) {
  *r = a->sql ? top()->DRV_Prepare(a->h, a->sql) : STATUS_INVALID_ARGUMENT;
}

void dbsv_SetParams(SvcReq *, SetParamsArgs *a, int32_t *r) {
  RowSet *params = a->params;
  a->params = nullptr; /* the slot owns the parameter values from here on */
  *r = top()->DRV_SetParams(a->h, params);
}

void dbsv_Execute(SvcReq *, uint32_t *h, int32_t *r) { *r = top()->DRV_Execute(*h); }

void dbsv_Reserved14(SvcReq *, Reserved14Args *a, Reserved14Res *r) {
  r->status = top()->DRV_Reserved14(a->h, a->value1, a->value2, &r->value);
}

void dbsv_DescribeCols(SvcReq *, uint32_t *h, DescribeRes *r) {
  uint16_t n = 0;
  ColumnDescriptor *cols = nullptr;
  r->status = top()->DRV_DescribeCols(*h, &n, &cols);
  set_array(&r->cols, cols, n);
}

void dbsv_DescribeParams(SvcReq *, uint32_t *h, DescribeRes *r) {
  uint16_t n = 0;
  ColumnDescriptor *cols = nullptr;
  r->status = top()->DRV_DescribeParams(*h, &n, &cols);
  set_array(&r->cols, cols, n);
}

void dbsv_NativeSql(SvcReq *, NativeSqlArgs *a, NativeSqlRes *r) {
  if (!a->sql) {
    r->status = STATUS_INVALID_ARGUMENT;
    return;
  }
  char buf[DBSV_NATIVE_SQL_BUF] = "";
  r->status = top()->DRV_NativeSql(a->h, a->sql, buf, sizeof buf, nullptr);
  r->sql = copy_text(buf, sizeof buf - 1);
}

void dbsv_SetParamDescs(SvcReq *, SetParamDescsArgs *a, int32_t *r) {
  if (!fits16(a->descs.count)) {
    *r = STATUS_INVALID_ARGUMENT;
    return;
  }
  *r = top()->DRV_SetParamDescs(a->h, static_cast<uint16_t>(a->descs.count), a->descs.items);
}

void dbsv_Fetch(SvcReq *, FetchArgs *a, FetchRes *r) {
  r->status = top()->DRV_Fetch(a->h, a->rows, &r->rows);
}

void dbsv_CloseCursor(SvcReq *, uint32_t *h, int32_t *r) { *r = top()->DRV_CloseCursor(*h); }
void dbsv_Commit(SvcReq *, uint32_t *h, int32_t *r) { *r = top()->DRV_Commit(*h); }
void dbsv_Rollback(SvcReq *, uint32_t *h, int32_t *r) { *r = top()->DRV_Rollback(*h); }

void dbsv_GetTypeConversions(SvcReq *, GetTypeConversionsArgs *a, GetTypeConversionsRes *r) {
  ClientTypeList *list = static_cast<ClientTypeList *>(calloc(1, sizeof(ClientTypeList)));
  if (!list) {
    r->status = STATUS_NO_MEMORY;
    return;
  }
  list->kind = a->kind;
  r->status = top()->DRV_GetTypeConversions(a->h, list);
  const ClientTypeRow *rows = list->rows.items; /* the slot's fixed table */
  uint32_t count = rows ? list->rows.count : 0;
  list->rows.items = nullptr;
  list->rows.count = 0;
  /* A list of another kind cannot be encoded: it stays out of the reply,
   * which still carries the slot's status. */
  if (list->kind != CLIENT_TYPE_LIST_KIND) {
    free(list);
    return;
  }
  if (count > 0) {
    ClientTypeRow *copy = static_cast<ClientTypeRow *>(calloc(count, sizeof(ClientTypeRow)));
    if (copy) {
      memcpy(copy, rows, count * sizeof(ClientTypeRow));
      list->rows.items = copy;
      list->rows.count = count;
    }
  }
  r->list = list;
}

void dbsv_MoreResults(SvcReq *, uint32_t *h, int32_t *r) { *r = top()->DRV_MoreResults(*h); }

/* ---- scrolling, positioned and long data ------------------------------- */

void dbsv_ScrollFetch(SvcReq *, ScrollFetchArgs *a, ScrollFetchRes *r) {
  r->status = top()->DRV_ScrollFetch(a->h, &r->rows, a->row, &r->rows_fetched, &r->result_size);
}

void dbsv_SetPos(SvcReq *, SetPosArgs *a, SetPosRes *r) {
  if (!fits16(a->columns.count)) {
    r->status = STATUS_INVALID_ARGUMENT;
    return;
  }
  RowSet *values = a->values;
  uint16_t *columns = a->columns.items;
  uint16_t ncols = columns ? static_cast<uint16_t>(a->columns.count) : 0;
  /* Values and column numbers belong to the slot from here on. */
  a->values = nullptr;
  a->columns.items = nullptr;
  a->columns.count = 0;
  uint16_t *statuses = nullptr;
  uint32_t count = 0;
  r->status = top()->DRV_SetPos(a->h, a->row, a->operation, a->lock_type, &statuses, &count,
                                values, columns, ncols);
  set_array(&r->statuses, statuses, count);
}

/* Procedures 28 and 49: the value the slot hands over becomes the reply's
 * bytes. */
static void get_data(DRV_GetData_fn *slot, GetDataArgs *a, DataValue *r) {
  void *value = nullptr;
  uint32_t size = 0;
  r->status = slot(a->h, a->column, a->c_type, a->buffer_length, &value, &size, &r->type, &r->length);
  r->value = static_cast<char *>(value);
  r->value_len = value ? size : 0;
}

void dbsv_GetData(SvcReq *, GetDataArgs *a, DataValue *r) { get_data(top()->DRV_GetData, a, r); }

void dbsv_PutData(SvcReq *, PutDataArgs *a, int32_t *r) {
  uint32_t size = a->value ? a->value_len : 0;
  *r = top()->DRV_PutData(a->h, a->c_type, a->indicator, a->value, size);
}

/* ---- catalog --------------------------------------------------------------- */

/* Each catalog procedure hands its parameter record to its slot. */
#define DBSV_CATALOG_PROCEDURE(name)                            \
  void dbsv_##name(SvcReq *, name##Args *a, int32_t *r) {       \
    *r = catalog_call(top()->DRV_##name, a->h, a->params);      \
  }
DBSV_CATALOG_PROCEDURE(DDColumnPrivileges)
DBSV_CATALOG_PROCEDURE(DDColumns)
DBSV_CATALOG_PROCEDURE(DDForeignKeys)
DBSV_CATALOG_PROCEDURE(DDPrimaryKeys)
DBSV_CATALOG_PROCEDURE(DDProcedureColumns)
DBSV_CATALOG_PROCEDURE(DDProcedures)
DBSV_CATALOG_PROCEDURE(DDSpecialColumns)
DBSV_CATALOG_PROCEDURE(DDStatistics)
DBSV_CATALOG_PROCEDURE(DDTablePrivileges)
DBSV_CATALOG_PROCEDURE(DDTables)
#undef DBSV_CATALOG_PROCEDURE
void dbsv_DDTypeInfo(SvcReq *, DDTypeInfoArgs *a, int32_t *r) {
  *r = top()->DRV_DDTypeInfo(a->h, a->sql_type);
}

void dbsv_Reserved38(SvcReq *, uint32_t *h, Reserved38Res *r) {
  uint16_t *values = nullptr;
  uint32_t count = 0;
  r->status = top()->DRV_Reserved38(*h, &r->value1, &r->value2, &values, &count);
  set_array(&r->values, values, count);
}

void dbsv_ExtendedFetch(SvcReq *, ExtendedFetchArgs *a, ScrollFetchRes *r) {
  r->status = top()->DRV_ExtendedFetch(a->h, &r->rows, a->row, &r->rows_fetched,
                                       &r->result_size, a->orientation);
}

void dbsv_BulkOperations(SvcReq *, BulkOperationsArgs *a, BulkOperationsRes *r) {
  /* The separate counts must not claim more elements than arrived, and
   * every value column needs its column number. */
  if (a->bookmark_count > a->bookmarks.count || a->further_count > a->columns.count ||
      (a->values && a->values->cols_used > a->columns.count)) {
    r->status = STATUS_INVALID_ARGUMENT;
    return;
  }
  RowSet *values = a->values;
  uint16_t *columns = a->columns.items;
  /* Values and column numbers belong to the slot from here on. */
  a->values = nullptr;
  a->columns.items = nullptr;
  a->columns.count = 0;
  uint16_t *statuses = nullptr;
  r->status = top()->DRV_BulkOperations(a->h, a->operation, a->bookmarks.items, a->bookmark_count,
                                        values, columns, a->further_count, &statuses, &r->rows,
                                        &r->rowset);
  /* One status per bookmark; the rows affected or fetched travel apart. */
  set_array(&r->statuses, statuses, statuses ? a->bookmark_count : 0);
}

/* ---- combined execute and describe ------------------------------------- */

/* The descriptions are counted in 16 bits; the parameter values pass to
 * the slot. Without a text the statement runs as it was prepared. */
template <typename Slot, typename Args>
int32_t prepare_execute_call(Slot slot, Args *a) {
  if (!fits16(a->descs.count)) return STATUS_INVALID_ARGUMENT;
  RowSet *params = a->params;
  a->params = nullptr; /* the slot owns the parameter values from here on */
  return slot(a->h, a->sql, params, static_cast<uint16_t>(a->descs.count), a->descs.items);
}

void dbsv_PrepareExecute(SvcReq *, PrepareExecuteArgs *a, int32_t *r) {
  *r = prepare_execute_call(top()->DRV_PrepareExecute, a);
}

/* Procedures 51 and 56: the count of parameter descriptions is checked
 * (the text may be absent), the parameter values pass to the slot, and
 * the descriptions it makes become the reply's arrays. call(params, ncols,
 * cols, nparams, pdescs) runs the slot; false when the arguments were
 * refused. */
template <typename Res, typename Call>
static bool prep_exec_describe(PrepExecDescribeArgs *a, Res *r, Call call) {
  if (!fits16(a->descs.count)) {
    r->status = STATUS_INVALID_ARGUMENT;
    return false;
  }
  RowSet *params = a->params;
  a->params = nullptr; /* the slot owns the parameter values from here on */
  uint16_t ncols = 0, nparams = 0;
  ColumnDescriptor *cols = nullptr, *pdescs = nullptr;
  r->status = call(params, &ncols, &cols, &nparams, &pdescs);
  r->rowset_size = a->rowset_size;
  set_array(&r->cols, cols, ncols);
  set_array(&r->params, pdescs, nparams);
  return true;
}

void dbsv_PrepExecDescribe(SvcReq *, PrepExecDescribeArgs *a, PrepExecDescribeRes *r) {
  prep_exec_describe(a, r, [&](RowSet *params, uint16_t *ncols, ColumnDescriptor **cols, uint16_t *nparams,
                               ColumnDescriptor **pdescs) {
    return top()->DRV_PrepExecDescribe(a->h, a->sql, params, static_cast<uint16_t>(a->descs.count),
                                       a->descs.items, &a->rowset_size, ncols, cols, nparams, pdescs, &r->value);
  });
}

/* Without a text the statement is allocated and left unprepared. */
void dbsv_AllocPrepare(SvcReq *, AllocPrepareArgs *a, AllocPrepareRes *r) {
  r->status = top()->DRV_AllocPrepare(a->h, a->sql, a->cursor_type, a->concurrency, &r->handle);
}

void dbsv_GetColTypes(SvcReq *, uint32_t *h, GetColTypesRes *r) {
  uint16_t n = 0;
  ColumnDescriptor *cols = nullptr;
  r->status = top()->DRV_GetColTypes(*h, &n, &cols, &r->rows);
  set_array(&r->cols, cols, n);
}

void dbsv_FetchSplitLong(SvcReq *, ExtendedFetchArgs *a, ScrollFetchRes *r) {
  r->status = top()->DRV_FetchSplitLong(a->h, &r->rows, a->row, &r->rows_fetched,
                                        &r->result_size, a->orientation);
}

void dbsv_GetLongData(SvcReq *, GetDataArgs *a, DataValue *r) { get_data(top()->DRV_GetLongData, a, r); }

void dbsv_ExecBatch(SvcReq *, ExecBatchArgs *a, ExecBatchRes *r) {
  if (!fits16(a->items.count)) {
    r->status = STATUS_INVALID_ARGUMENT;
    return;
  }
  SqlBatchItem *items = a->items.items;
  /* An item may come without a text (the layer decides what that means). */
  uint16_t n = items ? static_cast<uint16_t>(a->items.count) : 0;
  uint16_t count = 0;
  int32_t *counts = nullptr;
  r->status = top()->DRV_ExecBatch(a->h, n, items, &count, &counts);
  /* Each item's parameter values belong to the slot now. */
  for (uint16_t i = 0; i < n; i++) items[i].params = nullptr;
  set_array(&r->counts, counts, count);
}

void dbsv_Reserved50(SvcReq *, Reserved50Args *a, int32_t *r) {
  *r = top()->DRV_Reserved50(a->h, a->value, a->text);
}

void dbsv_ColAttributes(SvcReq *, uint32_t *h, ColAttributesRes *r) {
  ColumnDescriptor *cols = nullptr;
  ColumnAttr *attrs = nullptr;
  r->status = top()->DRV_ColAttributes(*h, &r->column_count, &r->attr_count, &cols, &attrs);
  set_array(&r->cols, cols, r->column_count);
  set_array(&r->attrs, attrs, r->attr_count);
}

void dbsv_PrepExecDescribeEx(SvcReq *, PrepExecDescribeExArgs *a, PrepExecDescribeExRes *r) {
  ColumnAttr *attrs = nullptr;
  bool ran = prep_exec_describe(a, r, [&](RowSet *params, uint16_t *ncols, ColumnDescriptor **cols,
                                          uint16_t *nparams, ColumnDescriptor **pdescs) {
    return top()->DRV_PrepExecDescribeEx(a->h, a->sql, params, static_cast<uint16_t>(a->descs.count),
                                         a->descs.items, &a->rowset_size, ncols, cols, nparams, pdescs,
                                         &r->attr_count, &attrs, &r->value);
  });
  if (ran) set_array(&r->attrs, attrs, r->attr_count);
}

void dbsv_PrepareExecuteNamed(SvcReq *, PrepareExecuteNamedArgs *a, int32_t *r) {
  *r = prepare_execute_call(top()->DRV_PrepareExecuteNamed, a);
}

void dbsv_SetNamedParamDescs(SvcReq *, SetNamedParamDescsArgs *a, int32_t *r) {
  if (!fits16(a->descs.count)) {
    *r = STATUS_INVALID_ARGUMENT;
    return;
  }
  *r = top()->DRV_SetNamedParamDescs(a->h, static_cast<uint16_t>(a->descs.count),
                                     a->descs.items);
}

/* ---- XA ---------------------------------------------------------------------- */

void dbsv_XaClose(SvcReq *, XaCloseArgs *a, int32_t *r) {
  *r = top()->DRV_XaClose(a->h, a->xa_info, a->rmid, a->flags);
}
void dbsv_XaCommit(SvcReq *, XaCommitArgs *a, int32_t *r) {
  *r = xa_xid_call(top()->DRV_XaCommit, a);
}
void dbsv_XaComplete(SvcReq *, XaCompleteArgs *a, XaCompleteRes *r) {
  r->retval = 0;
  r->status = top()->DRV_XaComplete(a->h, a->handle, &r->retval, a->rmid, a->flags);
}
void dbsv_XaEnd(SvcReq *, XaEndArgs *a, int32_t *r) { *r = xa_xid_call(top()->DRV_XaEnd, a); }
void dbsv_XaForget(SvcReq *, XaForgetArgs *a, int32_t *r) {
  *r = xa_xid_call(top()->DRV_XaForget, a);
}
void dbsv_XaOpen(SvcReq *, XaOpenArgs *a, int32_t *r) {
  *r = top()->DRV_XaOpen(a->h, a->use_worker, a->xa_info, a->rmid, a->flags);
}
void dbsv_XaPrepare(SvcReq *, XaPrepareArgs *a, int32_t *r) {
  *r = xa_xid_call(top()->DRV_XaPrepare, a);
}
void dbsv_XaRecover(SvcReq *, XaRecoverArgs *a, XaRecoverRes *r) {
  int32_t capacity = a->count > 0 ? a->count : 1;
  /* The count comes from the wire: no more identifiers than a reply may
   * carry within the decoding size limit. */
  int32_t most = static_cast<int32_t>(xdr_size_limit / sizeof(XID));
  if (capacity > most) capacity = most > 0 ? most : 1;
  /* The array grows with what the resource manager hands out, not with the
   * count asked for: the scan is read in pieces, each one twice the last,
   * and only the last piece of a scan that the client ends carries the end
   * flag (an extra call for no identifiers when the pieces stop early). */
  const int32_t first = 64;
  if (capacity <= first) {
    XID *xids = static_cast<XID *>(calloc(static_cast<size_t>(capacity), sizeof(XID)));
    if (!xids) {
      r->status = XA_EMPTY_SLOT; /* XAER_RMERR */
      return;
    }
    int found = top()->DRV_XaRecover(a->h, xids, capacity, a->rmid, a->flags);
    if (found > capacity) found = capacity; /* never more than the array holds */
    r->status = found;
    if (found > 0) {
      r->xids.items = xids;
      r->xids.count = static_cast<uint32_t>(found);
    } else {
      free(xids);
    }
    return;
  }
  const int32_t end_scan = 0x00800000, start_scan = 0x01000000; /* TMENDRSCAN, TMSTARTRSCAN */
  XID *xids = nullptr;
  int32_t held = 0, found = 0, piece = first;
  int status = 0;
  for (;;) {
    if (piece > capacity - found) piece = capacity - found;
    if (found + piece > held) {
      int32_t want = found + piece;
      void *grown = realloc(xids, static_cast<size_t>(want) * sizeof(XID));
      if (!grown) {
        status = XA_EMPTY_SLOT; /* XAER_RMERR */
        break;
      }
      xids = static_cast<XID *>(grown);
      memset(xids + held, 0, static_cast<size_t>(want - held) * sizeof(XID));
      held = want;
    }
    int32_t flags = (found == 0 ? a->flags : a->flags & ~start_scan) & ~end_scan;
    int got = top()->DRV_XaRecover(a->h, xids + found, piece, a->rmid, flags);
    if (got < 0) {
      if (found == 0) status = got;
      break;
    }
    if (got > piece) got = piece; /* never more than the array holds */
    found += got;
    if (got < piece || found == capacity) break;
    piece = piece > capacity / 2 ? capacity : piece * 2;
  }
  if (status == 0 && (a->flags & end_scan)) {
    XID spare{};
    int ended = top()->DRV_XaRecover(a->h, &spare, 0, a->rmid, (a->flags & ~start_scan));
    if (ended < 0 && found == 0) status = ended;
  }
  if (status < 0 || found == 0) {
    free(xids);
    r->status = status < 0 ? status : 0;
    return;
  }
  r->status = found;
  r->xids.items = xids;
  r->xids.count = static_cast<uint32_t>(found);
}
void dbsv_XaRollback(SvcReq *, XaRollbackArgs *a, int32_t *r) {
  *r = xa_xid_call(top()->DRV_XaRollback, a);
}
void dbsv_XaStart(SvcReq *, XaStartArgs *a, int32_t *r) {
  *r = xa_xid_call(top()->DRV_XaStart, a);
}
