/* Keyed DML: the searched UPDATE and DELETE that positioned operations and
 * bulk operations by bookmark run on auxiliary statement 1. Each row is
 * named by its key values; under values concurrency the statement also
 * compares every compare column with the value read at fetch (each as its
 * form says: the column itself, or the database's text of it, written
 * "CAST(col AS <character type>)"), written " IS NULL" for a NULL value
 * and " = ?" otherwise; a key column of a unique
 * index that admits NULL is matched the same way. The text therefore
 * depends on the NULL pattern of a row's key and compare values: rows are run
 * grouped by that pattern, in the order each pattern first appears, and
 * each group prepares its text once. The callers hand in the rows (key,
 * compare and value rows by index), so the same code serves the rowset of
 * a positioned operation and the bookmarks of a bulk operation. Also here:
 * the columns an UPDATE or INSERT writes (the base column of each result
 * column, never its alias), the message rule of these operations, and,
 * with autocommit on, the transaction of its own that each row of an
 * update under values concurrency runs in with the read of what it wrote. */
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/protocol.h"
#include "agent/rowset.h"
#include "cursor/dsc.h"
#include "cursor/ks.h"
#include "cursor/scs.h"
#include "jdbc/j-layer.h"
#include "sql/items.h"
#include "support/log.h"

#define SRC "scs_dml"

std::string scs_p_TargetTable(const ScrollState *s) {
  const TableName *t = static_cast<const TableName *>(ARR_At(s->tables, 0));
  return t->owner[0] ? std::string(t->owner) + "." + t->table : std::string(t->table);
}

namespace {

const ColumnRef *key_col(const ScrollState *s, uint32_t i) {
  return static_cast<const ColumnRef *>(ARR_At(s->keyset->key_columns, i));
}

/* One compared column: the name written, its descriptor and its column in
 * the compare values. */
struct Compared {
  std::string name;
  ParamDesc desc;
  uint16_t col;
};

/* The compared columns: the compare columns, each as it is compared.
 * Empty with 21 when the compare values do not hold them. */
int compared_columns(ScrollState *s, const RowSet *compare, std::vector<Compared> *out) {
  if (!compare) return 0;
  if (compare->cols_used != scs_p_CompareCount(s)) return STATUS_INVALID_ARGUMENT;
  for (uint32_t i = 0; i < scs_p_CompareCount(s); i++) {
    const ColumnRef *c = scs_p_CompareColumn(s, i);
    out->push_back({scs_p_CompareItem(s, c), scs_p_CompareDesc(c), static_cast<uint16_t>(i)});
  }
  return 0;
}

/* The text of one NULL pattern: a character per key column, then one per
 * compared column ('1' marks a NULL value). */
std::string dml_text(const ScrollState *s, const ScsKeyedDml *op, const std::vector<Compared> &cmp,
                     const std::string &pattern) {
  std::string sql;
  if (op->kind == SCS_DML_UPDATE) {
    sql = "UPDATE " + scs_p_TargetTable(s) + " SET ";
    for (uint16_t i = 0; i < op->set->count; i++) sql += (i ? ", " : "") + std::string(op->set->names[i]) + " = ?";
  } else {
    sql = "DELETE FROM " + scs_p_TargetTable(s);
  }
  sql += " WHERE ";
  const uint32_t nk = s->keyset->key_columns->count;
  for (uint32_t i = 0; i < nk; i++)
    sql += (i ? " AND " : "") + std::string(key_col(s, i)->column) +
           (pattern[i] == '1' ? std::string(" IS NULL") : std::string(" = ") + scs_p_KeyMarker(key_col(s, i)));
  for (size_t i = nk; i < pattern.size(); i++)
    sql += " AND " + cmp[i - nk].name + (pattern[i] == '1' ? " IS NULL" : " = ?");
  return sql;
}

/* The generated descriptors of one pattern: the written columns, the keys,
 * the compared columns holding a value. */
int dml_descs(ScrollState *s, const ScsKeyedDml *op, const std::vector<Compared> &cmp, const std::string &pattern) {
  std::vector<ParamDesc> d;
  if (op->kind == SCS_DML_UPDATE) d.assign(op->set->descs, op->set->descs + op->set->count);
  const uint32_t nk = s->keyset->key_columns->count;
  for (uint32_t i = 0; i < nk; i++) {
    if (pattern[i] == '1') continue;
    const ColumnRef *c = key_col(s, i);
    d.push_back(scs_p_ParamDescOf(c->sqlType, c->columnSize, c->decimalDigits));
  }
  for (size_t i = nk; i < pattern.size(); i++)
    if (pattern[i] != '1') d.push_back(cmp[i - nk].desc);
  if (d.size() > 0xFFFF) return STATUS_INVALID_ARGUMENT;
  ParamDesc *a = static_cast<ParamDesc *>(malloc(sizeof(ParamDesc) * (d.empty() ? 1 : d.size())));
  if (!a) return STATUS_NO_MEMORY;
  if (!d.empty()) memcpy(a, d.data(), sizeof(ParamDesc) * d.size());
  free(s->gen_descs);
  s->gen_descs = a;
  s->gen_ndescs = static_cast<uint16_t>(d.size());
  return scs_drv(s)->DRV_SetParamDescs(s->aux1, s->gen_ndescs, s->gen_descs);
}

/* One parameter row: the new values (update), the key values and the
 * compare values that are not NULL. */
int dml_params(const ScsKeyedDml *op, const std::vector<Compared> &cmp, uint32_t nkeys, int32_t i, RowSet **out) {
  std::vector<ScsParamSource> src;
  if (op->kind == SCS_DML_UPDATE)
    for (uint16_t c = 0; c < op->set->count; c++) src.push_back({op->values, c, op->value_rows[i]});
  for (uint16_t c = 0; c < nkeys; c++)
    if (op->keys->cols[c].ind[op->key_rows[i]] == 0) src.push_back({op->keys, c, op->key_rows[i]});
  for (const Compared &c : cmp)
    if (op->compare->cols[c.col].ind[op->compare_rows[i]] == 0) src.push_back({op->compare, c.col, op->compare_rows[i]});
  return scs_p_ParamRow(src.data(), static_cast<uint32_t>(src.size()), out);
}

}  // namespace

int SCS_KeyedDml(ScrollState *s, const ScsKeyedDml *op, ScsDmlRowResult *results, uint32_t *prepares) {
  return scs_p_KeyedDmlEach(s, op, results, prepares, nullptr, nullptr);
}

int scs_p_KeyedDmlEach(ScrollState *s, const ScsKeyedDml *op, ScsDmlRowResult *results, uint32_t *prepares,
                       ScsRowRan ran, void *ctx) {
  if (prepares) *prepares = 0;
  if (!s->tables || s->tables->count == 0 || !s->keyset || !s->keyset->key_columns ||
      s->keyset->key_columns->count == 0 || !op->keys || op->keys->cols_used < s->keyset->key_columns->count)
    return STATUS_INVALID_ARGUMENT;
  if (op->kind == SCS_DML_UPDATE &&
      (!op->set || op->set->count == 0 || !op->values || op->values->cols_used < op->set->count))
    return STATUS_INVALID_ARGUMENT;
  std::vector<Compared> cmp;
  if (int st = compared_columns(s, op->compare, &cmp)) return st;
  const DRV_Entries *drv = scs_drv(s);
  /* The rows of each NULL pattern, the patterns in order of appearance. */
  std::vector<std::string> patterns;
  std::vector<std::vector<int32_t>> groups;
  for (int32_t i = 0; i < op->nrows; i++) {
    std::string pattern;
    for (uint32_t c = 0; c < s->keyset->key_columns->count; c++)
      pattern += op->keys->cols[c].ind[op->key_rows[i]] != 0 ? '1' : '0';
    for (const Compared &c : cmp) pattern += op->compare->cols[c.col].ind[op->compare_rows[i]] != 0 ? '1' : '0';
    size_t g = 0;
    while (g < patterns.size() && patterns[g] != pattern) g++;
    if (g == patterns.size()) {
      patterns.push_back(pattern);
      groups.emplace_back();
    }
    groups[g].push_back(i);
    results[i] = ScsDmlRowResult{0, -1};
  }
  for (size_t g = 0; g < groups.size(); g++) {
    const std::string sql = dml_text(s, op, cmp, patterns[g]);
    int st = drv->DRV_Prepare(s->aux1, sql.c_str());
    if (prepares) (*prepares)++;
    if (!st && s->params_need_descs) st = dml_descs(s, op, cmp, patterns[g]);
    auto run_row = [&](int32_t i) {
      ScsDmlRowResult &r = results[i];
      r.status = st;
      if (st) return;
      RowSet *params = nullptr;
      r.status = dml_params(op, cmp, s->keyset->key_columns->count, i, &params);
      if (!r.status) r.status = drv->DRV_SetParams(s->aux1, params);
      if (!r.status) r.status = drv->DRV_Execute(s->aux1);
      if (r.status) return;
      int32_t count = 0;
      uint32_t len = 0;
      r.status = drv->DRV_GetInfo(s->aux1, 0x32010000, &count, 4, &len);
      if (r.status) return;
      r.affected = count;
      if (count > 1)
        log_msg(3, SRC, __LINE__,
                "SCS_KeyedDml: one row's statement changed %d rows (the key is not unique); the row is reported as an error.",
                count);
    };
    for (int32_t i : groups[g]) {
      run_row(i);
      if (ran) ran(s, ctx, i);
    }
  }
  return 0;
}

int scs_p_NoRowChanged(const ScsDmlRowResult *results, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (results[i].status) return results[i].status;
  return STATUS_NO_ROWS_CHANGED;
}

int scs_p_ParamRow(const ScsParamSource *src, uint32_t n, RowSet **out) {
  *out = nullptr;
  if (n > 0xFFFF) return STATUS_INVALID_ARGUMENT;
  RowSet *p = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  if (!p) return STATUS_NO_MEMORY;
  int st = rs_init(p, static_cast<uint16_t>(n)) == STATUS_OK ? 0 : STATUS_NO_MEMORY;
  for (uint32_t c = 0; !st && c < n; c++) {
    p->cols[c].type = src[c].rs->cols[src[c].col].type;
    p->cols[c].elem_len = src[c].rs->cols[src[c].col].elem_len;
  }
  if (!st) {
    p->cols_used = static_cast<uint16_t>(n);
    st = rs_alloc_rows(p, 1) == STATUS_OK ? 0 : STATUS_NO_MEMORY;
  }
  for (uint32_t c = 0; !st && c < n; c++) st = scs_p_CopyValue(src[c].rs->cols[src[c].col], src[c].row, p->cols[c]);
  if (st) {
    rs_destroy(&p);
    return st;
  }
  p->rows_filled = 1;
  *out = p;
  return 0;
}

/* ---- the columns written -------------------------------------------------------- */

int SCS_WrittenColumns(ScrollState *s, const uint16_t *columns, uint16_t ncols, uint16_t limit,
                       ScsWrittenCols *out) {
  *out = ScsWrittenCols{};
  if (!s->analysed_text) return STATUS_INVALID_ARGUMENT;
  const DRV_Entries *drv = scs_drv(s);
  if (!s->result_cols)
    if (int st = drv->DRV_DescribeCols(s->stmt_handle, &s->result_ncols, &s->result_cols)) return st;
  /* The select list of the user's own text, * and table.* expanded. */
  ScrStatement a;
  SCR_Init(&a);
  ItemArray *sel = ARR_New(sizeof(ColumnRef));
  int st = sel ? SCR_AnalyseSQL(&a, s->analysed_text, 0, s->keep_qualifiers) : STATUS_NO_MEMORY;
  if (!st) st = scs_p_SelectColsOf(s, &a, sel);
  SCR_Reset(&a);
  const uint16_t most = limit < ncols ? limit : ncols;
  out->names = static_cast<char (*)[SCS_NAME_BUF]>(calloc(most ? most : 1, SCS_NAME_BUF));
  out->descs = static_cast<ParamDesc *>(calloc(most ? most : 1, sizeof(ParamDesc)));
  if (!st && (!out->names || !out->descs)) st = STATUS_NO_MEMORY;
  for (uint16_t c = 1; !st && c <= s->result_ncols && out->count < most; c++) {
    bool chosen = false;
    for (uint16_t i = 0; i < ncols && !chosen; i++) chosen = columns[i] == c;
    if (!chosen) continue;
    const ColumnRef *ref = c <= sel->count ? static_cast<const ColumnRef *>(ARR_At(sel, c - 1u)) : nullptr;
    if (!ref || ref->itemKind != SCR_ITEM_COLUMN || !ref->column[0]) {
      st = STATUS_INVALID_ARGUMENT; /* an expression has no column to write */
      break;
    }
    char *name = out->names[out->count];
    const size_t n = strnlen(ref->column, SCS_NAME_BUF - 1);
    memcpy(name, ref->column, n);
    name[n] = 0;
    if ((st = scs_p_IdentNormalise(s, name, 1)) != 0) break;
    const ColumnDescriptor &d = s->result_cols[c - 1];
    out->descs[out->count] = scs_p_ParamDescOf(d.sql_type, static_cast<int32_t>(d.col_size), d.scale);
    out->count++;
  }
  ARR_Free(&sel, nullptr);
  if (st) SCS_WrittenColumnsFree(out);
  return st;
}

void SCS_WrittenColumnsFree(ScsWrittenCols *w) {
  free(w->names);
  free(w->descs);
  *w = ScsWrittenCols{};
}

/* ---- messages ------------------------------------------------------------------- */

void scs_p_OpMessagesBegin(ScrollState *s) {
  if (JStmt *a = scs_stmt(s->aux1)) {
    clearErrors(&a->messages);
    a->messages.keep = 1;
  }
}

void scs_p_OpMessagesEnd(ScrollState *s) {
  clearErrors(&s->stmt->messages);
  if (JStmt *a = scs_stmt(s->aux1)) {
    a->messages.keep = 0;
    listAppend(&s->stmt->messages, a->messages.head);
    a->messages.head = nullptr;
  }
}

namespace {
/* Pending messages of another list go after auxiliary statement 1's. */
void take_messages(ScrollState *s, MsgList *from) {
  JStmt *a = scs_stmt(s->aux1);
  if (!a || !from || from == &a->messages || !from->head) return;
  listAppend(&a->messages, from->head);
  from->head = nullptr;
}

void take_conn_messages(ScrollState *s) {
  JConn *c = jdbc_conn_lookup(s->conn_handle);
  if (c) take_messages(s, &c->messages);
}

/* Where a static cursor's compare values live for good: its cache, the
 * compare values being its loaded window. */
bool compare_cache(const ScrollState *s) {
  return s->cursor_type == SCS_STATIC && s->compare_cache;
}

/* A copy of compare row r, to put back when the row's transaction is
 * rolled back; null when it cannot be made. */
RowSet *keep_compare_row(ScrollState *s, int32_t r) {
  RowSet *kept = nullptr;
  if (!s->compare_values || r < 0 || r >= s->compare_values->rows_filled ||
      rs_clone_layout(&kept, s->compare_values, 1) != STATUS_OK)
    return kept;
  if (rs_put_row(kept, s->compare_values, 0, r, 0) != STATUS_OK) rs_destroy(&kept);
  return kept;
}

void put_back_compare_row(ScrollState *s, int32_t r, RowSet *kept) {
  if (!kept || !s->compare_values) return;
  const int st = compare_cache(s) ? DSC_ReplaceRow(s->compare_cache, s->compare_window_start + r, s->compare_values,
                                                   s->compare_window_start, kept, 0)
                                  : rs_put_row(s->compare_values, kept, r, 0, 0);
  if (st)
    log_msg(3, SRC, __LINE__, "scs_p_OwnWriteRows: the compare values of a row rolled back stay as written (%d)", st);
}
}  // namespace

int scs_p_OwnWriteBegin(ScrollState *s, bool *opened) {
  *opened = false;
  const DRV_Entries *drv = scs_drv(s);
  int32_t autocommit = 0;
  uint32_t len = 0;
  if (drv->DRV_GetInfo(s->conn_handle, 0x22030000, &autocommit, 4, &len) != 0 || !autocommit) return 0;
  int32_t off = 0;
  if (int st = drv->DRV_SetOption(s->conn_handle, 0x22030000, &off)) {
    take_conn_messages(s);
    return st;
  }
  *opened = true;
  return 0;
}

namespace {
/* The state of scs_p_OwnWriteRows across the rows. */
struct OwnRows {
  const ScsKeyedDml *op;
  ScsDmlRowResult *results;
  int *commit_failed;
  MsgList said; /* the rows' messages, set aside after each row and given
                   back to auxiliary statement 1 after the last */
  bool read_ready; /* the last row's read left its text prepared */
};

void set_aside(ScrollState *s, OwnRows *w) {
  JStmt *a = scs_stmt(s->aux1);
  if (a && a->messages.head) {
    listAppend(&w->said, a->messages.head);
    a->messages.head = nullptr;
  }
}

/* After row i's statement: its read, then its commit, or its rollback. */
void own_row_ran(ScrollState *s, void *p, int32_t i) {
  OwnRows *w = static_cast<OwnRows *>(p);
  const DRV_Entries *drv = scs_drv(s);
  ScsDmlRowResult &r = w->results[i];
  const int32_t cr = w->op->compare_rows[i];
  RowSet *kept = nullptr;
  const bool wrote = scs_dml_row_ok(r);
  if (wrote) {
    kept = keep_compare_row(s, cr);
    /* The row alone is read: a SELECT of one key, not of a rowset's keys
     * (its text is no text a fetch can use: the next read prepares its
     * own). */
    bool plain = true; /* no NULL key value: the read's plain text */
    for (uint32_t c = 0; c < scs_p_KeyCount(s); c++) plain = plain && w->op->keys->cols[c].ind[w->op->key_rows[i]] == 0;
    const int32_t rowset = s->rowset_size;
    s->rowset_size = 1;
    r.status = kept ? scs_p_CompareValuesFollowWrites(s, w->op->keys, &w->op->key_rows[i], &cr, 1,
                                                      w->read_ready && plain)
                    : STATUS_NO_MEMORY;
    s->rowset_size = rowset;
    w->read_ready = plain && r.status == 0;
    s->aux_flags &= static_cast<uint16_t>(~SCS_AUX_VALUES_PREPARED);
    if (r.status) { /* the read's messages tell why the row was undone */
      if (JStmt *a2 = scs_stmt(s->aux2)) take_messages(s, &a2->messages);
      take_messages(s, &s->stmt->messages);
    }
  }
  /* Only a transaction whose every statement answered 0 is committed. */
  if (scs_dml_row_ok(r)) {
    if (int st = drv->DRV_Commit(s->conn_handle)) {
      r.status = st;
      if (!*w->commit_failed) *w->commit_failed = st;
    }
  }
  if (!scs_dml_row_ok(r)) {
    if (int st = drv->DRV_Rollback(s->conn_handle))
      log_msg(3, SRC, __LINE__, "scs_p_OwnWriteRows: the rollback of a failed row answered %d", st);
    if (wrote) put_back_compare_row(s, cr, kept);
  }
  rs_destroy(&kept);
  take_conn_messages(s);
  set_aside(s, w);
}
}  // namespace

int scs_p_OwnWriteRows(ScrollState *s, const ScsKeyedDml *op, ScsDmlRowResult *results, int *commit_failed) {
  *commit_failed = 0;
  if (!op->compare || !op->compare_rows) return STATUS_INVALID_ARGUMENT;
  OwnRows w{op, results, commit_failed, MsgList{1, nullptr}, false};
  const int st = scs_p_KeyedDmlEach(s, op, results, nullptr, own_row_ran, &w);
  /* Arguments that do not fit the cursor: no row ran. */
  if (st) (void)scs_drv(s)->DRV_Rollback(s->conn_handle);
  take_conn_messages(s);
  set_aside(s, &w);
  if (JStmt *a = scs_stmt(s->aux1)) a->messages.head = w.said.head;
  else clearErrors(&w.said);
  return st;
}

int scs_p_OwnWriteEnd(ScrollState *s, bool opened) {
  if (!opened) return 0;
  int32_t on = 1;
  const int st = scs_drv(s)->DRV_SetOption(s->conn_handle, 0x22030000, &on);
  take_conn_messages(s);
  if (st) log_msg(3, SRC, __LINE__, "scs_p_OwnWriteEnd: autocommit stays off (%d)", st);
  return st;
}
