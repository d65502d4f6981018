/* The cursor layer's binding into the engine and its statement state: the
 * layer table and the retained driver record, statement allocation and
 * release, connections with their parameter entries and caches (key
 * columns, compare forms),
 * the information entry, the parameter entries, cursor close and the
 * catalog entries. Forward-only statements reach the driver's entries with
 * their arguments unchanged. */
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "agent/protocol.h"
#include "agent/rowset.h"
#include "cursor/ks.h"
#include "cursor/rv.h"
#include "cursor/scs.h"
#include "cursor/ss.h"
#include "jdbc/j-layer.h"
#include "support/hash.h"
#include "support/log.h"

// Sits between the engine and an inner driver. SCS_Init copies the inner driver's entry table
// once, swaps in the SCS_ wrappers, points each engine it is given at that table and keeps the
// inner driver in scs_driver, through which every wrapper calls down, so SCS_Init must run before
// any other entry. Each statement carries a ScrollState that allocation fills from the driver's
// information items and that freeing tears down, together with its auxiliary statements and
// row-version registration. Connect saves an owned copy of the connect record on the environment's
// list, guarded by scs_conn_list_lock, and creates two hash caches on the connection. Disconnect
// and the bridge's release hooks undo both; the remaining wrappers adjust layer state and then
// forward to the driver.
DRV_Engine scs_driver = {0, nullptr};

/* Guards every environment's list of ConnParamEntry records and its
 * row-version registry. */
std::mutex scs_conn_list_lock;

/* One open connection's parameters, so that a private connection with the
 * same parameters can be opened later. */
struct ConnParamEntry {
  // Singly linked list, appended at the tail by SCS_Connect and unlinked by drop_conn_entry.
  ConnParamEntry *next;
  // The handle DRV_Connect returned; lookups stop at the first entry with this value.
  uint32_t conn_handle;
  ConnectRecord record; /* every string an owned copy */
};

namespace {

// The inner driver's entries with the layer's overrides; entries not overridden reach the driver
// directly.
DRV_Entries layer_table;
// Set by the first SCS_Init; later calls only repoint the engine, so an inner driver passed to a
// later call is not used.
bool installed = false;

// Keeps null as null, so copy_record can tell an absent string (null in source) from a failed
// duplicate (non-null source, null copy).
char *dup_or_null(const char *s) { return s ? strdup(s) : nullptr; }

// Overwrites the bytes up to the terminator before freeing, so url, user and password do not stay
// readable in freed heap.
void free_secret_str(char *s) {
  if (!s) return;
  explicit_bzero(s, strlen(s));
  free(s);
}

/* Frees the strings of a record copied by copy_record. */
void free_record_strings(ConnectRecord &r) {
  free(r.string1);
  free(r.client_options);
  free(r.string3);
  free(r.driver_class);
  free(r.string5);
  free_secret_str(r.url);
  free_secret_str(r.user);
  free_secret_str(r.password);
  free(r.string11);
  // Resetting every field, not only the strings, leaves nothing to free twice if the record is
  // released again.
  r = ConnectRecord{};
}

/* dst := src with every string duplicated; false (dst holding nothing)
 * when memory runs out. */
bool copy_record(ConnectRecord &r, const ConnectRecord *src) {
  // The struct copy brings over every scalar field; each pointer is then replaced by its own
  // duplicate, and local_ptr is cleared so the copy shares nothing with the source.
  r = *src;
  r.local_ptr = nullptr;
  r.string1 = dup_or_null(src->string1);
  r.client_options = dup_or_null(src->client_options);
  r.string3 = dup_or_null(src->string3);
  r.driver_class = dup_or_null(src->driver_class);
  r.string5 = dup_or_null(src->string5);
  r.url = dup_or_null(src->url);
  r.user = dup_or_null(src->user);
  r.password = dup_or_null(src->password);
  r.string11 = dup_or_null(src->string11);
  // Checked only after all duplicates are attempted; on any failure the strings that did succeed
  // are freed too, leaving r zeroed.
  if ((src->string1 && !r.string1) || (src->client_options && !r.client_options) ||
      (src->string3 && !r.string3) || (src->driver_class && !r.driver_class) ||
      (src->string5 && !r.string5) || (src->url && !r.url) || (src->user && !r.user) ||
      (src->password && !r.password) || (src->string11 && !r.string11)) {
    free_record_strings(r);
    return false;
  }
  return true;
}

void free_conn_entry(ConnParamEntry *e) {
  if (!e) return;
  free_record_strings(e->record);
  free(e);
}

ConnParamEntry *copy_conn_entry(const ConnectRecord *src, uint32_t conn) {
  // calloc leaves next null, so the entry is a one-element chain until SCS_Connect links it.
  ConnParamEntry *e = static_cast<ConnParamEntry *>(calloc(1, sizeof(ConnParamEntry)));
  if (!e) return nullptr;
  e->conn_handle = conn;
  if (!copy_record(e->record, src)) {
    // copy_record has already zeroed the record on failure, so only the entry itself is freed.
    free(e);
    return nullptr;
  }
  return e;
}

/* Unlinks and frees the entry of conn from env's list, wherever it stands. */
void drop_conn_entry(JEnv *env, uint32_t conn) {
  // Connections without an environment never had an entry listed, so there is nothing to drop.
  if (!env) return;
  ConnParamEntry *found = nullptr;
  {
    std::lock_guard<std::mutex> lock(scs_conn_list_lock);
    // Walking pointer-to-pointer unlinks the head and an inner entry the same way; only the first
    // match is removed.
    for (ConnParamEntry **p = &env->scs.saved_connects; *p;
         p = &(*p)->next) {
      if ((*p)->conn_handle == conn) {
        found = *p;
        *p = found->next;
        break;
      }
    }
  }
  // Freed after the lock is released, so wiping the secret strings does not hold the mutex; a null
  // found is a no-op.
  free_conn_entry(found);
}

/* A connection's caches: each value an ItemArray. */
void free_cache(HashTable **cache) {
  // Every value is freed with KS_FreeKeyColCacheItem before the table goes; the pointer is cleared
  // so a second call does nothing.
  HashTable *t = *cache;
  if (!t) return;
  hash_foreach(t, KS_FreeKeyColCacheItem, nullptr);
  hash_destroy(t);
  *cache = nullptr;
}

void free_conn_caches(JConn *conn) {
  free_cache(&conn->scs.key_cache);
  free_cache(&conn->scs.form_cache);
}

/* The bridge dropped a statement by itself. */
void release_statement_hook(ScrollState *s) { scs_p_StmtRelease(s); }

/* The bridge dropped a connection by itself (a departed client). */
void release_connection_hook(JConn *conn) {
  // Only the layer's per-connection data is released here; the driver connection itself is left to
  // the bridge.
  drop_conn_entry(conn->env, conn->handle);
  free_conn_caches(conn);
}

/* The bridge is about to close a departed client's connections: the
 * version rows of the cursors of this one go while the private connection
 * that keeps them is still open (the client's other connections are
 * closed in any order). */
void connection_leaving_hook(JConn *conn) {
  // Deletes the version rows but keeps the registration; results are ignored so one failure does
  // not stop the walk.
  for (JStmt *stmt = conn->stmts; stmt; stmt = stmt->next_in_conn)
    if (stmt->scroll.driver && rv_Registered(&stmt->scroll.rowver)) (void)RV_Delete(&stmt->scroll.rowver);
}

/* The statement's state for a layer entry: null when the handle is not in
 * the table (*rc 21). A state the layer never initialised (a statement made
 * below the layer) is served as forward-only. */
ScrollState *state_of(DrvHandle h) {
  // Returns the state even when the layer never initialised it (driver null); callers use
  // layered() to tell the two apart.
  JStmt *stmt = scs_stmt(h);
  return stmt ? &stmt->scroll : nullptr;
}
// True from scs_p_StmtInit until scs_p_StmtRelease clears driver.
bool layered(const ScrollState *s) { return s && s->driver; }

// Reads a 4-byte item into a zeroed buffer and writes *value only on status 0, so callers keep
// their default when the driver does not answer.
int agent_item(DrvHandle conn, uint32_t code, int32_t *value) {
  unsigned char buf[4] = {0, 0, 0, 0};
  uint32_t len = 0;
  int st = scs_driver.entries->DRV_GetInfo(conn, code, buf, sizeof buf, &len);
  if (st == 0) memcpy(value, buf, 4);
  return st;
}

}  // namespace

// Holds the overrides only after SCS_Init has run.
const DRV_Entries *scs_layer_table(void) { return &layer_table; }

JStmt *scs_stmt(DrvHandle h) { return jdbc_stmt_lookup(h); }

// Returns a heap copy the caller frees with scs_p_FreeConnectRecord; copying under the lock keeps
// a concurrent drop from freeing the source mid-copy. An unknown handle gives a general error with
// *out left null.
int scs_p_CopySavedConnect(JEnv *env, uint32_t conn, ConnectRecord **out) {
  *out = nullptr;
  if (!env) return STATUS_GENERAL_ERROR;
  std::lock_guard<std::mutex> lock(scs_conn_list_lock);
  const ConnParamEntry *e = env->scs.saved_connects;
  while (e && e->conn_handle != conn) e = e->next;
  if (!e) return STATUS_GENERAL_ERROR;
  ConnectRecord *copy = static_cast<ConnectRecord *>(calloc(1, sizeof(ConnectRecord)));
  if (!copy) return STATUS_NO_MEMORY;
  if (!copy_record(*copy, &e->record)) {
    free(copy);
    return STATUS_NO_MEMORY;
  }
  *out = copy;
  return 0;
}

// Counterpart of scs_p_CopySavedConnect; accepts null.
void scs_p_FreeConnectRecord(ConnectRecord *r) {
  if (!r) return;
  free_record_strings(*r);
  free(r);
}

// Fills the table once and registers the release hooks; every call then points the given engine at
// the same table.
int SCS_Init(DRV_Engine *engine, const DRV_Engine *inner) {
  if (!installed) {
    layer_table = *inner->entries;
    scs_driver = *inner;
    DRV_Entries &t = layer_table;
    t.DRV_GetInfo = SCS_GetInfo;
    t.DRV_Connect = SCS_Connect;
    t.DRV_Disconnect = SCS_Disconnect;
    t.DRV_AllocStmt = SCS_AllocStmt;
    t.DRV_FreeStmt = SCS_FreeStmt;
    t.DRV_SetOption = SCS_SetOption;
    t.DRV_Prepare = SCS_Prepare;
    t.DRV_SetParams = SCS_SetParams;
    t.DRV_Execute = SCS_Execute;
    t.DRV_SetParamDescs = SCS_SetParamDescs;
    t.DRV_Fetch = SCS_Fetch;
    t.DRV_CloseCursor = SCS_CloseCursor;
    t.DRV_MoreResults = SCS_MoreResults;
    t.DRV_DDColumnPrivileges = SCS_DDColumnPrivileges;
    t.DRV_DDColumns = SCS_DDColumns;
    t.DRV_DDForeignKeys = SCS_DDForeignKeys;
    t.DRV_DDPrimaryKeys = SCS_DDPrimaryKeys;
    t.DRV_DDProcedureColumns = SCS_DDProcedureColumns;
    t.DRV_DDProcedures = SCS_DDProcedures;
    t.DRV_DDSpecialColumns = SCS_DDSpecialColumns;
    t.DRV_DDStatistics = SCS_DDStatistics;
    t.DRV_DDTablePrivileges = SCS_DDTablePrivileges;
    t.DRV_DDTables = SCS_DDTables;
    t.DRV_DDTypeInfo = SCS_DDTypeInfo;
    t.DRV_ScrollFetch = SCS_ScrollFetch;
    t.DRV_SetPos = SCS_SetPos;
    t.DRV_ExtendedFetch = SCS_ExtendedFetch;
    t.DRV_BulkOperations = SCS_BulkOperations;
    t.DRV_PrepareExecute = SCS_PrepareExecute;
    t.DRV_PrepExecDescribe = SCS_PrepExecDescribe;
    t.DRV_AllocPrepare = SCS_AllocPrepare;
    t.DRV_GetColTypes = SCS_GetColTypes;
    t.DRV_FetchSplitLong = SCS_FetchSplitLong;
    t.DRV_GetLongData = SCS_GetLongData;
    t.DRV_ExecBatch = SCS_ExecBatch;
    t.DRV_PrepExecDescribeEx = SCS_PrepExecDescribeEx;
    t.DRV_PrepareExecuteNamed = SCS_PrepareExecuteNamed;
    t.DRV_SetNamedParamDescs = SCS_SetNamedParamDescs;
    scs_release_hooks.statement = release_statement_hook;
    scs_release_hooks.connection = release_connection_hook;
    scs_release_hooks.leaving = connection_leaving_hook;
    installed = true;
  }
  engine->entries = &layer_table;
  return 0;
}

/* ---- diagnostics and helpers ------------------------------------------------ */

void scs_p_MoveAuxErrors(ScrollState *s) {
  // Moves each auxiliary statement's whole message list to the end of the client statement's list
  // and empties the source, so no message is reported twice; zero or unknown handles are skipped.
  if (!s || !s->stmt) return;
  for (uint32_t aux : {s->aux1, s->aux2}) {
    if (!aux) continue;
    JStmt *a = scs_stmt(aux);
    if (!a || !a->messages.head) continue;
    listAppend(&s->stmt->messages, a->messages.head);
    a->messages.head = nullptr;
  }
}

// what indexes kLines and must lie in 0..3. The messages of the statement that failed are taken
// first, the layer's line becomes the head and those messages follow it; when on is the client
// statement, its earlier messages follow as well. Returns status unchanged so callers can return
// it directly.
int scs_p_BuiltFailed(ScrollState *s, DrvHandle on, int status, ScsBuilt what) {
  static const char *const kLines[] = {
      "Scrollable cursor: the SELECT that reads the keys of the result failed",
      "Scrollable cursor: the SELECT that reads a block of keys failed",
      "Scrollable cursor: the SELECT that reads rows by their keys failed",
      "Scrollable cursor: the SELECT that reads the rows in the order of their keys failed",
  };
  if (!s || !s->stmt) return status;
  MsgList *list = &s->stmt->messages;
  MsgRecord *said = nullptr;
  if (on == s->stmt_handle) {
    said = list->head;
    list->head = nullptr;
  } else if (JStmt *a = scs_stmt(on)) {
    said = a->messages.head;
    a->messages.head = nullptr;
  }
  setErrorMsg(list, kLines[what], status);
  listAppend(list, said);
  return status;
}

// Unknown handles are ignored.
void SCS_KeepErrors(DrvHandle h, int value) {
  if (JStmt *stmt = scs_stmt(h)) stmt->messages.keep = value;
}

void scs_p_OwnStatement(DrvHandle h) {
  // Sets one bit and keeps the others.
  if (JStmt *stmt = scs_stmt(h)) stmt->layer_rows |= JSTMT_ROWS_OWN;
}

// Copies the client's timeout to aux1, aux2 and, while registered, the row-version private
// statement, skipping those already equal so repeated calls cost nothing. Example: a client value
// of -5 becomes 0, and an auxiliary already at 0 is skipped. The first failure stops the loop, and
// its messages go to the client statement.
int scs_p_GiveQueryTimeout(ScrollState *s) {
  if (!s || !s->stmt || !s->driver) return 0;
  /* A value below 0 sets no timeout, as on the client's statement. */
  int32_t seconds = s->stmt->query_timeout > 0 ? s->stmt->query_timeout : 0;
  const DrvHandle own[] = {s->aux1, s->aux2, rv_Registered(&s->rowver) ? s->rowver.private_stmt : 0};
  for (DrvHandle h : own) {
    const JStmt *a = h ? scs_stmt(h) : nullptr;
    if (!a || a->query_timeout == seconds) continue;
    if (int st = scs_drv(s)->DRV_SetOption(h, SCS_OPT_QUERY_TIMEOUT, &seconds)) {
      scs_p_MoveAuxErrors(s);
      rv_TakeErrors(&s->rowver);
      return st;
    }
  }
  return 0;
}

// max_rows is unsigned; values above INT32_MAX, e.g. 0x80000000, read as 0, meaning no limit, and
// so does a missing statement.
int32_t scs_p_RowLimit(const ScrollState *s) {
  const uint32_t n = s->stmt ? s->stmt->max_rows : 0;
  return n > INT32_MAX ? 0 : static_cast<int32_t>(n);
}

void scs_p_LimitResultSize(ScrollState *s) {
  const int32_t n = scs_p_RowLimit(s);
  // An unknown size (-1) is never clamped; with a limit of 100, a size of 250 becomes 100.
  if (n > 0 && s->result_size > n) s->result_size = n;
}

int scs_p_SetIntOption(ScrollState *s, uint32_t code, int32_t value) {
  // The driver receives the address of the local copy of value.
  return scs_drv(s)->DRV_SetOption(s->stmt_handle, code, &value);
}

void scs_p_ResetCounters(ScrollState *s) {
  // -1 marks counts not yet known.
  s->result_size = -1;
  s->window_base = -1;
  s->seek_keys_before = -1;
  s->rowset_position = 0;
  s->current_row = 0;
  s->fetched_rowset_size = 0;
  s->fetched_cursor_type = SCS_FORWARD_ONLY;
}

int scs_p_CopyRowSet(const RowSet *src, RowSet **out) {
  *out = nullptr;
  // A null source gives a null copy and success.
  if (!src) return 0;
  return rs_dup(out, src) == STATUS_OK ? 0 : STATUS_NO_MEMORY;
}

int scs_p_CopyParamDescs(const ParamDesc *src, uint16_t n, ParamDesc **out) {
  *out = nullptr;
  // Zero descriptors or a null source give a null copy and success; callers set their count only
  // when the copy is non-null.
  if (n == 0 || !src) return 0;
  ParamDesc *copy = static_cast<ParamDesc *>(malloc(sizeof(ParamDesc) * n));
  if (!copy) return STATUS_NO_MEMORY;
  memcpy(copy, src, sizeof(ParamDesc) * n);
  *out = copy;
  return 0;
}

/* ---- statement state ------------------------------------------------------- */

static void StmtInitBase(ScrollState *s, DrvHandle stmt, DrvHandle conn, JStmt *record) {
  // Setting driver and stmt here is what makes the state layered.
  s->rowset_size = 1;
  s->keyset_size = 0;
  s->result_size = -1;
  s->cursor_type = SCS_FORWARD_ONLY;
  s->concurrency = SCS_READ_ONLY;
  s->simulate_cursor = 0;
  s->bookmarks = 0;
  s->row_versions = 0;
  s->retrieve_data = 1;
  s->analyse_forward_only = 0;
  s->append_key_columns = 0;
  s->optimistic_columns = 1;
  s->stmt_handle = stmt;
  s->conn_handle = conn;
  s->current_row = 0;
  s->rowset_position = 0;
  s->driver = &scs_driver;
  s->stmt = record;
}

int scs_p_StmtInit(ScrollState *s, DrvHandle stmt, DrvHandle conn, JStmt *record) {
  // Options set on the state before this call survive the reset; every other field starts at zero.
  const int32_t force_static = s->force_static;
  const uint16_t option_flags = s->flags;
  *s = ScrollState{};
  s->force_static = force_static;
  s->flags = option_flags;
  StmtInitBase(s, stmt, conn, record);
  // Defaults for the fields below that the driver may not answer.
  s->key_window_state = -6;
  s->window_base = -1;
  s->param_limit = 255;
  s->quoted_ident_case = 4;
  s->ident_case = 1;
  s->last_op_rows = -1;
  s->compare_window_start = -1;
  SCR_Init(&s->user_analysis);
  SCR_Init(&s->key_analysis);
  SCR_Init(&s->values_analysis);

  // v is reused, but each assignment is guarded by status 0 and agent_item writes v only then, so
  // a failed item never takes an earlier answer.
  int32_t v = 0;
  // Stored as 0 or 1; the other items are stored as returned.
  if (agent_item(conn, 0x22010004, &v) == 0) s->terminated_keys = v != 0 ? 1 : 0;
  if (agent_item(conn, 0x22010002, &v) == 0) s->params_need_descs = v;
  if (agent_item(conn, 0x22010007, &v) == 0) s->lock_by_update = v;
  if (agent_item(conn, 0x2201000b, &v) == 0) s->row_versions = v;
  if (agent_item(conn, 0x22010009, &v) == 0) s->param_limit = v;
  if (agent_item(conn, 0x22010013, &v) == 0) s->multibyte_idents = v;

  char text[SCS_NAME_BUF];
  int32_t len = 0;
  // Room for one character and its terminator; a blank answer is stored as 0.
  if (SCS_GetInfoItem(&scs_driver, conn, 29, text, 2, &len) == 0)
    s->quote_char = text[0] == ' ' ? 0 : text[0];
  if (SCS_GetInfoItem(&scs_driver, conn, 28, &v, 4, &len) == 0) s->ident_case = v;
  if (SCS_GetInfoItem(&scs_driver, conn, 93, &v, 4, &len) == 0) s->quoted_ident_case = v;
  /* Where NULLs sort comes from the driver's own answer (information item
   * 85), so seeks over nullable sort columns continue on the right side. */
  if (agent_item(conn, 0x22040055, &v) == 0) s->null_collation = static_cast<int16_t>(v);
  // keep_qualifiers stays 0 from the reset unless item 92 answers exactly 0.
  if (SCS_GetInfoItem(&scs_driver, conn, 92, &v, 4, &len) == 0 && v == 0) s->keep_qualifiers = 1;
  if (SCS_GetInfoItem(&scs_driver, conn, 47, text, SCS_NAME_BUF, &len) == 0)
    s->user_name = strdup(text);
  if (SCS_GetInfoItem(&scs_driver, conn, 17, text, SCS_NAME_BUF, &len) == 0)
    s->dbms_name = strdup(text);
  // Clamped to the field's range, e.g. 40000 is stored as 32767.
  if (SCS_GetInfoItem(&scs_driver, conn, 99, &v, 4, &len) == 0)
    s->sort_column_limit = static_cast<int16_t>(v > INT16_MAX ? INT16_MAX : v);

  // Keyset before snapshot; a failed status is returned at once with driver already set, so a
  // later free still tears the state down.
  if (int st = KS_New(&s->keyset)) return st;
  if (int st = SS_New(&s->snapshot)) return st;
  return 0;
}

// Every pointer is nulled and every count zeroed, so this can run again; catalog_static and
// scs_p_StmtRelease both call it.
void scs_p_FreeAnalysis(ScrollState *s) {
  free(s->analysed_text);
  s->analysed_text = nullptr;
  free(s->user_rewritten);
  s->user_rewritten = nullptr;
  free(s->key_rewritten);
  s->key_rewritten = nullptr;
  free(s->values_rewritten);
  s->values_rewritten = nullptr;
  SCR_Reset(&s->user_analysis);
  SCR_Reset(&s->key_analysis);
  SCR_Reset(&s->values_analysis);
  coldescs_free(s->result_cols, s->result_ncols);
  s->result_cols = nullptr;
  s->result_ncols = 0;
  free(s->gen_descs);
  s->gen_descs = nullptr;
  s->gen_ndescs = 0;
  s->markers = ScrMarkerPlaces{};
  ARR_Free(&s->tables, scr_FreeTableName);
  ARR_Free(&s->table_columns, nullptr);
  ARR_Free(&s->compare_columns, nullptr);
  s->text_type[0] = 0;
  free(s->carried_from);
  s->carried_from = nullptr;
  ARR_Free(&s->sort_items, nullptr);
  free(s->sort_matched);
  s->sort_matched = nullptr;
  ARR_Free(&s->select_columns, nullptr);
  s->aux_flags = 0;
}

void scs_p_StmtRelease(ScrollState *s) {
  // Releases layer memory only, without freeing driver statements or deleting version rows; driver
  // is cleared last so a second call returns at once.
  if (!s || !s->driver) return;
  KS_Free(&s->keyset);
  SS_Free(&s->snapshot);
  scs_p_FreeAnalysis(s);
  scs_p_ClientBound(s, true, true);
  free(s->user_descs);
  s->user_descs = nullptr;
  s->user_ndescs = 0;
  rs_destroy(&s->key_bounds);
  scs_p_CompareValuesFree(s);
  scs_p_LongDataFree(s);
  free(s->user_name);
  s->user_name = nullptr;
  free(s->dbms_name);
  s->dbms_name = nullptr;
  rv_Forget(&s->rowver);
  s->aux1 = s->aux2 = 0;
  s->driver = nullptr;
}

/* The cursor's version rows are deleted and its private connection
 * released whenever it holds one, also after its type changed. */
static void release_versions(ScrollState *s) {
  // Delete, then release; both results are ignored, and nothing happens for an unregistered
  // record.
  if (!rv_Registered(&s->rowver)) return;
  (void)RV_Delete(&s->rowver);
  (void)RV_Release(&s->rowver);
}

// Frees aux1, then the versions and their private connection, then aux2, and only then the memory
// via scs_p_StmtRelease.
void scs_p_StmtFree(ScrollState *s) {
  if (!s || !s->driver) return;
  const DRV_Entries *drv = scs_drv(s);
  KS_Free(&s->keyset);
  SS_Free(&s->snapshot);
  if (s->aux1) (void)drv->DRV_FreeStmt(s->aux1);
  release_versions(s);
  if (s->aux2) (void)drv->DRV_FreeStmt(s->aux2);
  s->aux1 = s->aux2 = 0;
  scs_p_StmtRelease(s);
}

/* ---- slot entries: statements ----------------------------------------------- */

int SCS_AllocStmt(DrvHandle conn, DrvHandle *out) {
  // The driver allocates first; the layer then finds the JStmt by the new handle.
  const DRV_Entries *drv = scs_driver.entries;
  if (int st = drv->DRV_AllocStmt(conn, out)) return st;
  JStmt *stmt = scs_stmt(*out);
  if (!stmt) return STATUS_INVALID_ARGUMENT;
  ScrollState *s = &stmt->scroll;
  if (int st = scs_p_StmtInit(s, *out, conn, stmt)) {
    scs_p_MoveAuxErrors(s);
    return st;
  }
  // The status of setting the static cursor type becomes the allocation's result.
  if (s->force_static) return scs_p_SetIntOption(s, 0x32030006, SCS_STATIC);
  return 0;
}

int SCS_SetOption(DrvHandle h, uint32_t code, void *value) {
  // Forwarded first; only a successful timeout change is copied to the layer's own statements, and
  // only for layered states.
  const int st = scs_driver.entries->DRV_SetOption(h, code, value);
  if (st != 0 || code != SCS_OPT_QUERY_TIMEOUT) return st;
  ScrollState *s = state_of(h);
  return layered(s) ? scs_p_GiveQueryTimeout(s) : 0;
}

int SCS_FreeStmt(DrvHandle h) {
  // An unknown handle returns without reaching the driver; the layer's teardown precedes the
  // driver freeing the client's statement.
  ScrollState *s = state_of(h);
  if (!s) return STATUS_INVALID_ARGUMENT;
  scs_p_StmtFree(s);
  return scs_driver.entries->DRV_FreeStmt(h);
}

/* ---- connections ----------------------------------------------------------- */

int SCS_Connect(DrvHandle env_handle, ConnectRecord *record, DrvHandle *out) {
  // A driver failure returns its status before the layer allocates anything.
  if (int st = scs_driver.entries->DRV_Connect(env_handle, record, out)) return st;
  JConn *conn = jdbc_conn_lookup(*out);
  if (!conn || !record) return STATUS_GENERAL_ERROR;
  ConnParamEntry *entry = copy_conn_entry(record, *out);
  HashTable *cache = hash_create(101, 16), *forms = hash_create(101, 16);
  // On any allocation failure all three are released, nothing is attached, and the connection
  // reports no memory.
  if (!entry || !cache || !forms) {
    free_conn_entry(entry);
    if (cache) hash_destroy(cache);
    if (forms) hash_destroy(forms);
    return STATUS_NO_MEMORY;
  }
  // Appended at the tail under the lock; without an environment the entry is discarded but the
  // caches are still attached.
  if (conn->env) {
    std::lock_guard<std::mutex> lock(scs_conn_list_lock);
    ConnParamEntry **p = &conn->env->scs.saved_connects;
    while (*p) p = &(*p)->next;
    *p = entry;
  } else {
    free_conn_entry(entry);
  }
  conn->scs.env_handle = env_handle;
  conn->scs.key_cache = cache;
  conn->scs.form_cache = forms;
  return 0;
}

int SCS_Disconnect(DrvHandle h) {
  // Version rows and private connections go first, then the saved entry and caches, and the driver
  // disconnect comes last.
  JConn *conn = jdbc_conn_lookup(h);
  if (!conn) return STATUS_INVALID_ARGUMENT;
  /* Statements the client left open: their private connections would
   * otherwise outlive the connection (the driver frees the statements
   * without the layer). */
  for (JStmt *stmt = conn->stmts; stmt; stmt = stmt->next_in_conn)
    if (stmt->scroll.driver) release_versions(&stmt->scroll);
  drop_conn_entry(conn->env, h);
  free_conn_caches(conn);
  return scs_driver.entries->DRV_Disconnect(h);
}

/* ---- information ------------------------------------------------------------ */

/* The capability string of connection code 0x21010010. */
static int capability_string(DrvHandle conn, void *buf, uint32_t buflen, uint32_t *len) {
  // Sets option 0x2201000C to 3 before reading the items; its result is ignored.
  const DRV_Entries *drv = scs_driver.entries;
  int32_t three = 3;
  (void)drv->DRV_SetOption(conn, 0x2201000C, &three);
  int32_t v = 0;
  (void)agent_item(conn, 0x22010012, &v);
  int32_t bits = 0;
  int b[8];
  // Takes single bits at the listed positions: bits 0x8 gives b[0] = 1 and the rest 0. Without
  // that item, five separate items each give 1 only when answered and non-zero, and the last three
  // flags are 0.
  if (agent_item(conn, 0x22010011, &bits) == 0) {
    const int pick[8] = {3, 7, 2, 4, 6, 10, 13, 14};
    for (int i = 0; i < 8; i++) b[i] = (bits >> pick[i]) & 1;
  } else {
    const uint32_t items[5] = {0x22010006, 0x2201000E, 0x22010004, 0x22010008, 0x22010005};
    for (int i = 0; i < 5; i++) b[i] = agent_item(conn, items[i], &v) == 0 && v != 0 ? 1 : 0;
    b[5] = b[6] = b[7] = 0;
  }
  int32_t commit = 0;
  // A failed read counts as 0; commit is printed in full, so a value above 9 lengthens the string.
  if (drv->DRV_GetInfo(conn, 0x22040017, &commit, 4, nullptr) != 0) commit = 0;
  int item20 = agent_item(conn, 0x22010014, &v) == 0 && v != 0 ? 1 : 0;
  int item21 = agent_item(conn, 0x22010015, &v) == 0 && v != 0 ? 1 : 0;
  char text[64];
  /* "%0.3d.%0.3d:..." of 1 and 5: the flag 0 has no effect beside a precision. */
  snprintf(text, sizeof text, "%.3d.%.3d:%d%d%d%d%d%d%d%d%d%d%d%d", 1, 5, b[0], b[1], b[2],
           b[3], b[4], 1, commit, item20, item21, b[5], b[6], b[7]);
  // With every flag and commit 0 the text is "001.005:000001000000"; it is copied with the buffer
  // length capped at 16 bits, and 0 is returned whatever the copy did.
  uint16_t n = 0;
  uint16_t cap = buflen > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(buflen);
  (void)text_copy_out(text, static_cast<char *>(buf), cap, &n);
  if (len) *len = n;
  return 0;
}

// The top four bits select the handle kind, e.g. 0x21010010 >> 28 is 2 (connection), while 3 means
// statement; only two codes are answered here and everything else is forwarded.
int SCS_GetInfo(DrvHandle h, uint32_t code, void *buf, uint32_t buflen, uint32_t *len) {
  const DRV_Entries *drv = scs_driver.entries;
  const uint32_t kind = code >> 28;
  if (kind == 2) {
    if (!jdbc_conn_lookup(h)) return STATUS_INVALID_ARGUMENT;
    if (code == 0x21010010) return capability_string(h, buf, buflen, len);
  } else if (kind == 3) {
    ScrollState *s = state_of(h);
    if (!s) return STATUS_INVALID_ARGUMENT;
    // For a layered scrollable SELECT: last_op_rows when set, otherwise the clamped result size,
    // e.g. size 250 under max_rows 100 answers 100. Four bytes are written only into a large
    // enough buffer, but the length is always 4.
    if (code == 0x32010000 && layered(s) && s->cursor_type != SCS_FORWARD_ONLY &&
        s->user_analysis.kind == SCR_KIND_SELECT) {
      scs_p_LimitResultSize(s);
      int32_t n = s->last_op_rows != -1 ? s->last_op_rows : s->result_size;
      if (buf && buflen >= 4) memcpy(buf, &n, 4);
      if (len) *len = 4;
      return 0;
    }
  }
  // buflen is clamped to 0xFFFF before it is passed down.
  return drv->DRV_GetInfo(h, code, buf, static_cast<uint16_t>(buflen > 0xFFFF ? 0xFFFF : buflen), len);
}

/* ---- parameters -------------------------------------------------------------- */

int SCS_SetParams(DrvHandle h, RowSet *params) {
  // Unknown or unlayered handles are forwarded unchanged.
  ScrollState *s = state_of(h);
  /* The layer's SELECTs read the client's values where the bridge keeps
   * them: the client's own replace any set aside. */
  if (layered(s)) scs_p_ClientBound(s, true, false);
  return scs_driver.entries->DRV_SetParams(h, params);
}

// Replaces any earlier copy; on failure the fields stay empty.
static int keep_user_descs(ScrollState *s, uint16_t count, const ParamDesc *descs) {
  free(s->user_descs);
  s->user_descs = nullptr;
  s->user_ndescs = 0;
  if (int st = scs_p_CopyParamDescs(descs, count, &s->user_descs)) return st;
  if (s->user_descs) s->user_ndescs = count;
  return 0;
}

// A failed copy returns before the driver sees the descriptors.
int SCS_SetParamDescs(DrvHandle h, uint16_t count, const ParamDesc *descs) {
  ScrollState *s = state_of(h);
  if (layered(s)) {
    if (int st = keep_user_descs(s, count, descs)) return st;
    scs_p_ClientBound(s, false, true);
  }
  return scs_driver.entries->DRV_SetParamDescs(h, count, descs);
}

// The layer keeps only the five plain fields of each named descriptor; the driver still receives
// the full named array.
int SCS_SetNamedParamDescs(DrvHandle h, uint16_t count, const NamedParamDesc *descs) {
  ScrollState *s = state_of(h);
  if (layered(s)) {
    free(s->user_descs);
    s->user_descs = nullptr;
    s->user_ndescs = 0;
    if (count && descs) {
      ParamDesc *copy = static_cast<ParamDesc *>(malloc(sizeof(ParamDesc) * count));
      if (!copy) return STATUS_NO_MEMORY;
      for (uint16_t i = 0; i < count; i++)
        copy[i] = ParamDesc{descs[i].sql_type, descs[i].c_type, descs[i].size, descs[i].scale,
                            descs[i].direction};
      s->user_descs = copy;
      s->user_ndescs = count;
    }
  }
  return scs_driver.entries->DRV_SetNamedParamDescs(h, count, descs);
}

/* ---- cursor close ------------------------------------------------------------- */

int SCS_CloseCursor(DrvHandle h) {
  // An unknown handle is rejected; forward-only states go straight down.
  ScrollState *s = state_of(h);
  if (!s) return STATUS_INVALID_ARGUMENT;
  if (!layered(s)) return scs_driver.entries->DRV_CloseCursor(h);
  // Flags change before the driver call, so the state is marked for re-preparing even if the close
  // fails.
  s->flags &= static_cast<uint16_t>(
      ~(SCS_FLAG_SNAPSHOT_FILLED | SCS_FLAG_STATIC_LOCKS_DUE | SCS_FLAG_LAYER_PREPARED));
  s->flags |= SCS_FLAG_REPREPARE;
  int st = scs_driver.entries->DRV_CloseCursor(h);
  if (st) scs_p_MoveAuxErrors(s);
  return st;
}

/* ---- catalog entries ------------------------------------------------------------
 * A catalog result on a keyset-driven or dynamic statement is read as a
 * static read-only cursor from then on. It takes the place of the text the
 * client prepared: neither that text's analysis nor what its last
 * execution left (keys, snapshot, compare values, result columns) is kept,
 * so the catalog's rows are read as a fresh result and nothing runs the
 * text again. */

static void catalog_static(DrvHandle h) {
  // Unlayered states are untouched; static and forward-only types keep their type and concurrency.
  ScrollState *s = state_of(h);
  if (!layered(s)) return;
  s->flags &= static_cast<uint16_t>(
      ~(SCS_FLAG_CLIENT_PREPARED | SCS_FLAG_SNAPSHOT_FILLED | SCS_FLAG_STATIC_LOCKS_DUE | SCS_FLAG_KEYSET_CHANGED));
  scs_p_FreeAnalysis(s);
  scs_p_ForgetResults(s);
  rs_destroy(&s->key_bounds);
  if (s->cursor_type == SCS_KEYSET || s->cursor_type == SCS_DYNAMIC) {
    s->cursor_type = SCS_STATIC;
    s->concurrency = SCS_READ_ONLY;
  }
}

// Each generated entry resets the state to a catalog result and forwards its parameter block
// unchanged.
#define SCS_CATALOG_WRAP(name, Params)                                    \
  int SCS_##name(DrvHandle h, const Params *p) {                         \
    catalog_static(h);                                                    \
    return scs_driver.entries->DRV_##name(h, p);                         \
  }
SCS_CATALOG_WRAP(DDColumnPrivileges, DDColumnPrivilegesParams)
SCS_CATALOG_WRAP(DDColumns, DDColumnsParams)
SCS_CATALOG_WRAP(DDForeignKeys, DDForeignKeysParams)
SCS_CATALOG_WRAP(DDPrimaryKeys, DDPrimaryKeysParams)
SCS_CATALOG_WRAP(DDProcedureColumns, DDProcedureColumnsParams)
SCS_CATALOG_WRAP(DDProcedures, DDProceduresParams)
SCS_CATALOG_WRAP(DDSpecialColumns, DDSpecialColumnsParams)
SCS_CATALOG_WRAP(DDStatistics, DDStatisticsParams)
SCS_CATALOG_WRAP(DDTablePrivileges, DDTablePrivilegesParams)
SCS_CATALOG_WRAP(DDTables, DDTablesParams)
#undef SCS_CATALOG_WRAP

int SCS_DDTypeInfo(DrvHandle h, int16_t sql_type) {
  // Same as the macro entries, taking a type code instead of a parameter block.
  catalog_static(h);
  return scs_driver.entries->DRV_DDTypeInfo(h, sql_type);
}
