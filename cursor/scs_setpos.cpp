/* Positioned operations and row locks: update, delete and add on rows of
 * the current rowset, turned into searched statements on the first table
 * of the cursor's SELECT (keyed DML, scs_dml.cpp, for update and delete);
 * the compare values of values concurrency, read again after the cursor's
 * own updates; and
 * row locks taken with UPDATE statements that set the key columns to
 * themselves when the driver asks for locks by update. */
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/protocol.h"
#include "agent/rowset.h"
#include "cursor/dsc.h"
#include "cursor/ks.h"
#include "cursor/rv.h"
#include "cursor/scs.h"
#include "jdbc/j-layer.h"
#include "sql/items.h"
#include "support/log.h"

#define SRC "scs_setpos"

namespace {

enum { OP_REFRESH = 1, OP_UPDATE = 2, OP_DELETE = 3, OP_ADD = 4 };

/* Keys the cursor holds: every key of a full keyset or a static cursor,
 * else those of the window or block in memory. */
int32_t keys_held(const ScrollState *s) {
  const KeySet *ks = s->keyset;
  if (!ks || !ks->statuses) return 0;
  if (s->cursor_type != SCS_DYNAMIC && s->keyset_size == 0) return s->result_size < 0 ? 0 : s->result_size;
  return ks->rows ? ks->rows->rows_filled : 0;
}

/* The row of the key rows in memory holding key index i; -1 when it is
 * not in memory. */
int32_t key_row(const ScrollState *s, int32_t i) {
  const KeySet *ks = s->keyset;
  const int32_t r = i - (ks->window_start < 0 ? 0 : ks->window_start);
  return ks->window_start < 0 || r < 0 || !ks->rows || r >= ks->rows->rows_filled ? -1 : r;
}

/* The compare row of key index i (first: the rowset's first key). A static
 * cursor's compare values are the window of its cache. */
int32_t compare_row(const ScrollState *s, int32_t i, int32_t first) {
  const RowSet *cv = s->compare_values;
  const bool cache = s->cursor_type == SCS_STATIC;
  const int32_t r = cache ? i - s->compare_window_start : i - first;
  return !cv || (cache && s->compare_window_start < 0) || r < 0 || r >= cv->rows_filled ? -1 : r;
}

/* After a positioned update of a dynamic cursor with row versions: the
 * stored version of each updated row (rows of the rowset, which are its key
 * indices) becomes the digest of its key and of its compare values just
 * read again. A row whose digest cannot be made, or whose version is not
 * stored, gets status 5 in the key set. */
int scs_p_UpdateRowVersions(ScrollState *s, const int32_t *rows, int32_t n) {
  if (!s->row_versions || !rv_Registered(&s->rowver) || n <= 0) return 0;
  std::vector<unsigned char> keyd(static_cast<size_t>(n) * RV_DIGEST_LEN), rowd(keyd.size());
  std::vector<uint16_t> statuses(static_cast<size_t>(n), KS_ROW_UPDATED);
  for (int32_t i = 0; i < n; i++) {
    const int32_t kr = key_row(s, rows[i]), cr = compare_row(s, rows[i], 0);
    if (kr < 0 || cr < 0 || RV_RowDigest(s->keyset->rows, kr, &keyd[static_cast<size_t>(i) * RV_DIGEST_LEN]) != 0 ||
        RV_RowDigest(s->compare_values, cr, &rowd[static_cast<size_t>(i) * RV_DIGEST_LEN]) != 0)
      statuses[static_cast<size_t>(i)] = KS_ROW_ERROR;
  }
  (void)RV_UpdateVersions(&s->rowver, reinterpret_cast<const unsigned char(*)[RV_DIGEST_LEN]>(keyd.data()),
                          reinterpret_cast<const unsigned char(*)[RV_DIGEST_LEN]>(rowd.data()), statuses.data(), n);
  for (int32_t i = 0; i < n; i++) s->keyset->statuses[rows[i]] = static_cast<int16_t>(statuses[static_cast<size_t>(i)]);
  return 0;
}

/* Whether the client marked row k of the values to be skipped. */
bool skipped(const RowSet *values, int32_t k) {
  return values && values->cols_used > 0 && k < values->rows_filled && values->cols[0].ind[k] == -4;
}

/* The first key index of the rowset, and the rows an update or delete
 * covers: key indices and the number of status entries. */
int covered_keys(ScrollState *s, int32_t row, int32_t *first, std::vector<int32_t> *keys, int32_t *entries) {
  *first = s->cursor_type == SCS_DYNAMIC ? 0 : s->rowset_position - 1;
  if (*first < 0) return STATUS_CURSOR_STATE;
  const int32_t held = keys_held(s);
  if (row == -2) {
    for (int32_t i = 0; i < s->rowset_size && *first + i < held; i++) keys->push_back(*first + i);
    *entries = keys->size() == 1 ? 1 : s->rowset_size;
  } else {
    if (row < 1 || row > s->rowset_size || *first + row - 1 >= held) return STATUS_ROW_RANGE;
    keys->push_back(*first + row - 1);
    *entries = 1;
  }
  return 0;
}

/* Hands out the key set's statuses of the covered keys (3 beyond them). */
int hand_out(const ScrollState *s, const std::vector<int32_t> &keys, int32_t entries, uint16_t **statuses,
             uint32_t *count) {
  uint16_t *a = static_cast<uint16_t *>(malloc(sizeof(uint16_t) * (entries > 0 ? entries : 1)));
  if (!a) return STATUS_NO_MEMORY;
  for (int32_t i = 0; i < entries; i++)
    a[i] = i < static_cast<int32_t>(keys.size()) ? static_cast<uint16_t>(s->keyset->statuses[keys[i]]) : static_cast<uint16_t>(KS_ROW_NONE);
  *statuses = a;
  *count = static_cast<uint32_t>(entries);
  return 0;
}

/* Update (values given) or delete of the covered rows. */
int pos_keyed(ScrollState *s, int kind, int32_t row, uint16_t **statuses, uint32_t *count, RowSet *values,
              uint16_t *columns, uint16_t ncols) {
  if (s->concurrency == SCS_READ_ONLY) return STATUS_INVALID_ARGUMENT;
  if (scs_p_KeyCount(s) == 0 || !s->keyset->statuses) return STATUS_CURSOR_STATE;
  int32_t first = 0, entries = 0;
  std::vector<int32_t> keys;
  if (int st = covered_keys(s, row, &first, &keys, &entries)) return st;
  ScsWrittenCols set{};
  if (kind == SCS_DML_UPDATE) {
    if (int st = SCS_WrittenColumns(s, columns, ncols, values->cols_used, &set)) return st;
    if (set.count == 0) { /* no result column among the numbers given */
      SCS_WrittenColumnsFree(&set);
      return STATUS_INVALID_ARGUMENT;
    }
  }
  /* values concurrency with no column to compare (a select list of
   * expressions only) compares nothing */
  const bool compare = s->concurrency == SCS_VALUES && scs_p_RowsCarryCompareValues(s);
  /* The rows that run: not skipped, with a key row (and compare values) in
   * memory and, for an update, a row of new values. */
  std::vector<int32_t> run, key_rows, cmp_rows, value_rows;
  for (size_t i = 0; i < keys.size(); i++) {
    const int32_t k = keys[i];
    const int32_t place = row == -2 ? static_cast<int32_t>(i) : row - 1; /* row of the rowset */
    if (kind == SCS_DML_DELETE ? skipped(values, place) : skipped(values, static_cast<int32_t>(i))) continue;
    const int32_t kr = key_row(s, k), cr = compare ? compare_row(s, k, first) : 0;
    const bool have_values = kind != SCS_DML_UPDATE || static_cast<int32_t>(i) < values->rows_filled;
    if (kr < 0 || cr < 0 || !have_values) {
      s->keyset->statuses[k] = KS_ROW_ERROR;
      continue;
    }
    run.push_back(k);
    key_rows.push_back(kr);
    cmp_rows.push_back(cr);
    value_rows.push_back(static_cast<int32_t>(i));
  }
  ScsKeyedDml op{kind, &set, values, s->keyset->rows, compare ? s->compare_values : nullptr,
                 static_cast<int32_t>(run.size()), value_rows.data(), key_rows.data(), cmp_rows.data()};
  std::vector<ScsDmlRowResult> results(run.size() + 1);
  /* With autocommit on, an update that values concurrency reads back runs
   * each row in a transaction of its own with that read. */
  bool own = false;
  int st = kind == SCS_DML_UPDATE && compare && !run.empty() ? scs_p_OwnWriteBegin(s, &own) : 0;
  int commit_failed = 0;
  if (!st && own) {
    st = scs_p_OwnWriteRows(s, &op, results.data(), &commit_failed);
  } else if (!st && !run.empty()) {
    st = SCS_KeyedDml(s, &op, results.data(), nullptr);
  }
  SCS_WrittenColumnsFree(&set);
  const int restored = scs_p_OwnWriteEnd(s, own);
  if (st) return st;
  int32_t ok = 0, last_status = 0;
  std::vector<int32_t> updated; /* rowset rows updated */
  std::vector<int32_t> updated_keys, updated_cmp; /* their key rows and compare rows */
  for (size_t i = 0; i < run.size(); i++) {
    const bool good = scs_dml_row_ok(results[i]);
    s->keyset->statuses[run[i]] = good ? (kind == SCS_DML_UPDATE ? KS_ROW_UPDATED : KS_ROW_DELETED) : KS_ROW_ERROR;
    if (good) {
      ok++;
      updated.push_back(run[i] - first);
      updated_keys.push_back(key_rows[i]);
      updated_cmp.push_back(cmp_rows[i]);
    }
    last_status = results[i].status;
  }
  if (own) {
    /* Each row read its compare values back in its transaction. */
    if (s->cursor_type == SCS_DYNAMIC)
      (void)scs_p_UpdateRowVersions(s, updated.data(), static_cast<int32_t>(updated.size()));
  } else if (kind == SCS_DML_UPDATE && s->cursor_type == SCS_DYNAMIC && scs_p_RowsCarryCompareValues(s) &&
             !updated.empty()) {
    /* The updated rows' compare values are read again; row versions follow. */
    if (scs_p_RefreshRows(s, updated.data(), static_cast<int32_t>(updated.size())) != 0 ||
        scs_p_UpdateRowVersions(s, updated.data(), static_cast<int32_t>(updated.size())) != 0)
      for (int32_t k : keys) s->keyset->statuses[k] = KS_ROW_ERROR;
  } else if (kind == SCS_DML_UPDATE && compare && !updated.empty()) {
    /* What the cursor wrote is what its compare values hold from now on. */
    (void)scs_p_CompareValuesFollowWrites(s, s->keyset->rows, updated_keys.data(), updated_cmp.data(),
                                          static_cast<int32_t>(updated.size()));
  }
  if (int e = hand_out(s, keys, entries, statuses, count)) return e;
  s->last_op_rows = ok;
  /* The rows written stay written; autocommit left off is answered. */
  if (restored) return restored;
  /* A commit that failed is an error, never "no rows changed". */
  if (ok == 0) return commit_failed ? commit_failed : scs_p_NoRowChanged(results.data(), run.size());
  if (row == -2 && ok < s->rowset_size) return STATUS_SOME_ROWS_CHANGED;
  return last_status;
}

int pos_insert(ScrollState *s, int32_t row, uint16_t **statuses, uint32_t *count, RowSet *values,
               uint16_t *columns, uint16_t ncols) {
  const DRV_Entries *drv = scs_drv(s);
  if (!s->tables || s->tables->count == 0) return STATUS_CURSOR_STATE;
  const int32_t covered = row == -2 ? s->rowset_size : 1;
  ScsWrittenCols set{};
  if (int st = SCS_WrittenColumns(s, columns, ncols, values->cols_used, &set)) return st;
  if (set.count == 0) {
    SCS_WrittenColumnsFree(&set);
    return STATUS_INVALID_ARGUMENT;
  }
  std::string sql = "INSERT INTO " + scs_p_TargetTable(s) + " ( ";
  for (uint16_t i = 0; i < set.count; i++) sql += (i ? ", " : "") + std::string(set.names[i]);
  sql += " ) VALUES ( ";
  for (uint16_t i = 0; i < set.count; i++) sql += i ? ", ?" : "?";
  sql += " )";
  int st = drv->DRV_Prepare(s->aux1, sql.c_str());
  if (!st && s->params_need_descs) st = drv->DRV_SetParamDescs(s->aux1, set.count, set.descs);
  if (st) {
    SCS_WrittenColumnsFree(&set);
    return st;
  }
  uint16_t *a = static_cast<uint16_t *>(malloc(sizeof(uint16_t) * static_cast<size_t>(covered)));
  if (!a) {
    SCS_WrittenColumnsFree(&set);
    return STATUS_NO_MEMORY;
  }
  int32_t added = 0, last_status = 0;
  for (int32_t k = 0; k < covered; k++) {
    a[k] = KS_ROW_NONE; /* a row the client skipped */
    if (skipped(values, k)) continue;
    int r = k < values->rows_filled ? 0 : STATUS_INVALID_ARGUMENT;
    std::vector<ScsParamSource> src;
    for (uint16_t c = 0; c < set.count; c++) src.push_back({values, c, k});
    RowSet *params = nullptr;
    if (!r) r = scs_p_ParamRow(src.data(), static_cast<uint32_t>(src.size()), &params);
    if (!r) r = drv->DRV_SetParams(s->aux1, params);
    if (!r) r = drv->DRV_Execute(s->aux1);
    a[k] = r ? KS_ROW_ERROR : KS_ROW_ADDED;
    if (!r) added++;
    last_status = r;
  }
  SCS_WrittenColumnsFree(&set);
  *statuses = a;
  *count = static_cast<uint32_t>(covered);
  s->last_op_rows = added;
  return added < covered ? STATUS_ROW_ERROR : last_status;
}

}  // namespace

int scs_p_SetPosOp(ScrollState *s, int32_t row, uint16_t operation, uint16_t **statuses, uint32_t *count,
                   RowSet *values, uint16_t *columns, uint16_t ncols) {
  switch (operation) {
    case OP_REFRESH: return STATUS_NOT_CAPABLE;
    case OP_UPDATE:
      if (!statuses || !count || !values || !columns) return STATUS_INVALID_ARGUMENT;
      break;
    case OP_DELETE:
      if (!statuses || !count) return STATUS_INVALID_ARGUMENT;
      break;
    case OP_ADD:
      if (!statuses || !count || !values || !columns) return STATUS_INVALID_ARGUMENT;
      break;
    default: return 0;
  }
  if (int st = SCS_CheckUpdatable(s)) {
    setError(&s->stmt->messages, st);
    return st;
  }
  scs_p_OpMessagesBegin(s);
  int st;
  if (operation == OP_ADD)
    st = scs_p_PosInsert(s, row, statuses, count, values, columns, ncols);
  else if (operation == OP_UPDATE)
    st = scs_p_PosUpdate(s, row, statuses, count, values, columns, ncols);
  else
    st = scs_p_PosDelete(s, row, statuses, count, values);
  scs_p_OpMessagesEnd(s);
  return st;
}

int scs_p_PosDelete(ScrollState *s, int32_t row, uint16_t **statuses, uint32_t *count, RowSet *values) {
  return pos_keyed(s, SCS_DML_DELETE, row, statuses, count, values, nullptr, 0);
}

int scs_p_PosUpdate(ScrollState *s, int32_t row, uint16_t **statuses, uint32_t *count, RowSet *values,
                    uint16_t *columns, uint16_t ncols) {
  return pos_keyed(s, SCS_DML_UPDATE, row, statuses, count, values, columns, ncols);
}

int scs_p_PosInsert(ScrollState *s, int32_t row, uint16_t **statuses, uint32_t *count, RowSet *values,
                    uint16_t *columns, uint16_t ncols) {
  return pos_insert(s, row, statuses, count, values, columns, ncols);
}

int SCS_SetPos(DrvHandle h, int32_t row, uint16_t operation, uint16_t, uint16_t **statuses, uint32_t *count,
               RowSet *values, uint16_t *columns, uint16_t ncols) {
  if (statuses) *statuses = nullptr;
  if (count) *count = 0;
  JStmt *stmt = scs_stmt(h);
  if (!stmt) {
    rs_destroy(&values);
    free(columns);
    return STATUS_INVALID_ARGUMENT;
  }
  ScrollState *s = &stmt->scroll;
  if (!s->driver || !(s->flags & SCS_FLAG_LAYER_PREPARED)) {
    rs_destroy(&values);
    free(columns);
    setError(&stmt->messages, STATUS_CURSOR_STATE);
    return STATUS_CURSOR_STATE;
  }
  s->setpos_row = row;
  s->setpos_op = static_cast<int16_t>(operation);
  s->setpos_values = values;
  s->setpos_columns = columns;
  s->last_op_rows = 0;
  /* Update and delete act on the rows of the rowset the last fetch
   * delivered: a cursor type set since then leaves no such rowset, and a
   * rowset size set since then applies from the next fetch on. */
  const bool on_rowset = operation == OP_UPDATE || operation == OP_DELETE;
  const int32_t options_rowset_size = s->rowset_size;
  int st = stmtCheckNoop(stmt);
  if (!st && operation != OP_ADD) st = scs_p_SetCurRow(s, row);
  if (!st && s->cursor_type == SCS_FORWARD_ONLY) st = STATUS_NOT_CAPABLE;
  if (!st && on_rowset && s->cursor_type != s->fetched_cursor_type) st = STATUS_CURSOR_STATE;
  if (!st) {
    if (on_rowset && s->fetched_rowset_size > 0) s->rowset_size = s->fetched_rowset_size;
    st = scs_p_SetPosOp(s, row, operation, statuses, count, values, columns, ncols);
    s->rowset_size = options_rowset_size;
  }
  rs_destroy(&s->setpos_values);
  free(s->setpos_columns);
  s->setpos_columns = nullptr;
  if (st && st != STATUS_NO_ROWS_CHANGED && st != STATUS_SOME_ROWS_CHANGED && st != STATUS_ROW_ERROR)
    scs_p_MoveAuxErrors(s);
  /* Every refusal says why: a status that came without a message posts
   * its own text. */
  if (st && !stmt->messages.head) setError(&stmt->messages, st);
  return st;
}

/* ---- compare values ------------------------------------------------------------- */

void scs_p_CompareValuesFree(ScrollState *s) {
  rs_destroy(&s->compare_values);
  if (s->compare_cache) {
    DSC_Close(s->compare_cache);
    free(s->compare_cache);
    s->compare_cache = nullptr;
  }
  s->compare_window_start = -1;
}

int scs_p_GetOptConcColVals(ScrollState *s, const RowSet *, int32_t first, int32_t, int32_t, int32_t) {
  const DRV_Entries *drv = scs_drv(s);
  if (!s->compare_values) {
    s->compare_values = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
    if (!s->compare_values) return STATUS_NO_MEMORY;
  }
  rs_free(s->compare_values);
  if (s->cursor_type == SCS_DYNAMIC || !(s->aux_flags & SCS_AUX_VALUES_PREPARED))
    if (int st = scs_p_PrepareValuesSelect(s)) return st;
  const int32_t held = keys_held(s);
  int32_t wanted = held - first < s->rowset_size ? held - first : s->rowset_size;
  if (wanted <= 0) return 0;
  const int32_t base = key_row(s, first);
  if (base < 0) return STATUS_GENERAL_ERROR;
  std::vector<uint8_t> found(static_cast<size_t>(wanted));
  int32_t missing = 0;
  int st = scs_p_FetchByKeys(s, s->aux2, true, s->keyset->rows, base, wanted, s->compare_values, found.data(), &missing);
  (void)drv->DRV_CloseCursor(s->aux2);
  if (st) return st;
  /* A row whose values could not be read is an error in its row. */
  for (int32_t i = 0; i < wanted; i++)
    if (found[i] == 2) s->keyset->statuses[first + i] = KS_ROW_ERROR;
  if (s->cursor_type == SCS_DYNAMIC) return missing ? STATUS_ROW_ERROR : 0;
  /* A row gone since the fetch is a deleted row. */
  for (int32_t i = 0; i < wanted; i++)
    if (!found[i]) s->keyset->statuses[first + i] = KS_ROW_DELETED;
  return 0;
}

int scs_p_CompareValuesFollowWrites(ScrollState *s, const RowSet *keys, const int32_t *key_rows,
                                    const int32_t *compare_rows, int32_t n, bool prepared) {
  if (s->concurrency != SCS_VALUES || n <= 0 || !keys || !s->compare_values) return 0;
  RowSet *own = nullptr;
  if (int st = rs_clone_layout(&own, keys, n)) return st;
  int st = 0;
  for (int32_t i = 0; i < n && !st; i++) st = rs_put_row(own, const_cast<RowSet *>(keys), i, key_rows[i], 0);
  /* The compare columns are read on auxiliary statement 2. */
  RowSet fresh{};
  std::vector<uint8_t> found(static_cast<size_t>(n));
  int32_t missing = 0;
  if (!st) st = scs_p_FetchByKeys(s, s->aux2, prepared, own, 0, n, &fresh, found.data(), &missing);
  (void)scs_drv(s)->DRV_CloseCursor(s->aux2);
  /* A static cursor's compare values are its cache (its window when it
   * spilled), where the row is replaced for good. */
  const bool cache = s->cursor_type == SCS_STATIC && s->compare_cache;
  for (int32_t i = 0; i < n && !st; i++) {
    if (found[static_cast<size_t>(i)] != 1) continue;
    st = cache ? DSC_ReplaceRow(s->compare_cache, s->compare_window_start + compare_rows[i], s->compare_values,
                                s->compare_window_start, &fresh, i)
               : rs_put_row(s->compare_values, &fresh, compare_rows[i], i, 0);
  }
  rs_free(&fresh);
  rs_destroy(&own);
  if (st)
    log_msg(3, SRC, __LINE__, "scs_p_CompareValuesFollowWrites: the compare values of updated rows stay as read (%d)",
            st);
  return st;
}

int scs_p_RefreshRows(ScrollState *s, const int32_t *keys, int32_t count) {
  RowSet *kept = s->compare_values;
  s->compare_values = nullptr;
  int32_t batches = 0, last = 0, per = 0;
  SCS_GetFetchBatches(s, &batches, &last, &per);
  int st = scs_p_GetOptConcColVals(s, nullptr, 0, batches, per, last);
  RowSet *fresh = s->compare_values;
  for (int32_t i = 0; !st && kept && fresh && i < count; i++)
    if (keys[i] < kept->rows_filled && keys[i] < fresh->rows_filled)
      st = rs_put_row(kept, fresh, keys[i], keys[i], 0) == STATUS_OK ? 0 : STATUS_NO_MEMORY;
  rs_destroy(&fresh);
  s->compare_values = kept;
  return st;
}

/* ---- row locks ------------------------------------------------------------------ */

int scs_p_LockRows(ScrollState *s, int32_t first, int32_t count, bool every_row) {
  const DRV_Entries *drv = scs_drv(s);
  const uint32_t nk = scs_p_KeyCount(s);
  if (nk == 0 || !s->keyset->statuses || !s->tables || s->tables->count == 0) return 0;
  const int32_t held = keys_held(s);
  std::vector<int32_t> lockable;
  for (int32_t i = first; i < first + count && i < held; i++)
    if (s->keyset->statuses[i] == KS_ROW_OK || s->keyset->statuses[i] == KS_ROW_UPDATED) lockable.push_back(i);
  if (lockable.empty()) return 0;
  int32_t autocommit = 0;
  uint32_t len = 0;
  if (drv->DRV_GetInfo(s->conn_handle, 0x22030000, &autocommit, 4, &len) == 0 && autocommit)
    log_msg(3, SRC, __LINE__,
            "scs_p_LockRows: autocommit is on, so the row locks end with each statement and hold nothing.");
  /* A NULL key value (a unique index that admits NULL) is matched with IS
   * NULL, as the rows by key and the keyed DML match it: each NULL pattern
   * of the keys gets its text, prepared when the pattern changes. */
  std::vector<const ColumnRef *> cols(nk);
  std::string set;
  for (uint32_t i = 0; i < nk; i++) {
    cols[i] = static_cast<const ColumnRef *>(ARR_At(s->keyset->key_columns, i));
    set += (i ? ", " : "") + std::string(cols[i]->column) + " = " + scs_p_KeyMarker(cols[i]);
  }
  std::string prepared_nulls;
  JStmt *aux = scs_stmt(s->aux1);
  MsgRecord *first_failure = nullptr; /* the messages of the first row that failed */
  size_t locked = 0, gone = 0;
  int st = 0;
  for (int32_t k : lockable) {
    const int32_t r = key_row(s, k);
    if (r < 0) { /* a key outside the window in memory */
      s->keyset->statuses[k] = KS_ROW_ERROR;
      if (!every_row) break;
      continue;
    }
    std::string nulls(nk, '0');
    for (uint32_t c = 0; c < nk; c++)
      if (s->keyset->rows->cols[c].ind[r] != 0) nulls[c] = '1';
    if (nulls != prepared_nulls) {
      std::string where;
      for (uint32_t c = 0; c < nk; c++)
        where += (c ? " AND " : "") + std::string(cols[c]->column) +
                 (nulls[c] == '1' ? std::string(" IS NULL") : std::string(" = ") + scs_p_KeyMarker(cols[c]));
      const std::string sql = "UPDATE " + scs_p_TargetTable(s) + " SET " + set + " WHERE " + where;
      if ((st = drv->DRV_Prepare(s->aux1, sql.c_str()))) break;
      if (s->params_need_descs) {
        std::vector<ParamDesc> d;
        for (int twice = 0; twice < 2; twice++)
          for (uint32_t c = 0; c < nk; c++)
            if (twice == 0 || nulls[c] == '0')
              d.push_back(scs_p_ParamDescOf(cols[c]->sqlType, cols[c]->columnSize, cols[c]->decimalDigits));
        if ((st = drv->DRV_SetParamDescs(s->aux1, static_cast<uint16_t>(d.size()), d.data()))) break;
      }
      prepared_nulls = nulls;
    }
    std::vector<ScsParamSource> src;
    for (int twice = 0; twice < 2; twice++)
      for (uint16_t c = 0; c < nk; c++)
        if (twice == 0 || nulls[c] == '0') src.push_back({s->keyset->rows, c, r});
    RowSet *params = nullptr;
    int row_st = scs_p_ParamRow(src.data(), static_cast<uint32_t>(src.size()), &params);
    if (!row_st) row_st = drv->DRV_SetParams(s->aux1, params);
    if (!row_st) row_st = drv->DRV_Execute(s->aux1);
    int32_t n = 0;
    if (!row_st) row_st = drv->DRV_GetInfo(s->aux1, 0x32010000, &n, 4, &len);
    if (!row_st && n > 0) {
      locked++;
      continue;
    }
    /* No row holds the key any more: another transaction deleted it (or
     * changed its key) since it was read. A deleted row, not a failure. */
    if (!row_st) {
      s->keyset->statuses[k] = KS_ROW_DELETED;
      gone++;
      continue;
    }
    /* This row cannot be locked: an error in its row; the others are
     * tried when asked. The first failure's messages are the ones kept. */
    s->keyset->statuses[k] = KS_ROW_ERROR;
    if (!first_failure && aux) {
      first_failure = aux->messages.head;
      aux->messages.head = nullptr;
    }
    if (!every_row) break;
  }
  if (aux && first_failure) {
    clearErrors(&aux->messages);
    aux->messages.head = first_failure;
  }
  if (st) return st;
  if (locked + gone < lockable.size()) {
    log_msg(3, SRC, __LINE__, "scs_p_LockRows: Couldn't acquire row lock(s).");
    return STATUS_ROW_ERROR;
  }
  return 0;
}
