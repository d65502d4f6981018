/* Bulk operations by bookmark: update, delete and re-read the rows of a
 * scrollable cursor named by bookmarks (1-based keyset rows). Each row is
 * found again by its key values: updates and deletes are searched
 * statements on the cursor's first table run on auxiliary statement 1, one
 * execution per bookmark; a re-read runs the key-fetch SELECT on the user
 * statement. Every bookmark gets its own status, and a statement that
 * touched more than one row is a failed row, never a success. */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "agent/protocol.h"
#include "agent/rowset.h"
#include "cursor/ks.h"
#include "cursor/scs.h"
#include "jdbc/j-records.h"
#include "sql/sqltree.h"
#include "support/log.h"

#define SRC "sc_s3"

namespace {

enum { OP_ADD = 4, OP_UPDATE = 5, OP_DELETE = 6, OP_FETCH = 7 };
enum : uint32_t { OPT_MAX_LENGTH = 0x32030003, INFO_ROW_COUNT = 0x32010000 };

struct RowSetFree {
  void operator()(RowSet *rs) const {
    RowSet *p = rs;
    rs_destroy(&p);
  }
};
using RowSetPtr = std::unique_ptr<RowSet, RowSetFree>;

uint32_t key_count(const ScrollState *s) {
  return s->keyset && s->keyset->key_columns ? s->keyset->key_columns->count : 0;
}
const ColumnRef *key_at(const ScrollState *s, uint32_t i) {
  return static_cast<const ColumnRef *>(ARR_At(s->keyset->key_columns, i));
}

/* The key rows of the bookmarks, in bookmark order, copied from the key
 * rows in memory (the window of a spilled keyset); 15 for a bookmark whose
 * key row is not there. */
int copy_key_rows(const ScrollState *s, const uint32_t *bookmarks, uint16_t n, RowSetPtr *out) {
  const KeySet *ks = s->keyset;
  const uint32_t nk = key_count(s);
  if (!ks || nk == 0 || !ks->rows || ks->rows->cols_used < nk) return SCS_ST_GENERAL;
  /* A spilled keyset without a loaded window holds no key rows. */
  if (ks->window_start < 0 && ks->cache.state == DSC_SPILLED) return SCS_ST_GENERAL;
  const int64_t w = ks->window_start < 0 ? 0 : ks->window_start;
  RowSet *copy = nullptr;
  if (int st = rs_clone_layout(&copy, ks->rows, n)) return st;
  out->reset(copy);
  for (uint16_t i = 0; i < n; i++) {
    const int64_t row = static_cast<int64_t>(bookmarks[i]) - 1 - w;
    if (row < 0 || row >= ks->rows->rows_filled) return SCS_ST_GENERAL;
    if (int st = rs_put_row(copy, ks->rows, i, static_cast<int32_t>(row), 0)) return st;
  }
  while (copy->cols_used > nk)
    if (int st = rs_delete_col(copy, static_cast<uint16_t>(copy->cols_used - 1))) return st;
  return 0;
}

/* Row r of src as a new one-row record. */
int one_row(const RowSet *src, int32_t r, RowSetPtr *out) {
  RowSet *p = nullptr;
  if (int st = rs_clone_layout(&p, src, 1)) return st;
  out->reset(p);
  return rs_put_row(p, const_cast<RowSet *>(src), 0, r, 0);
}

/* owner.table of the cursor's first table (the table alone without an
 * owner). */
std::string target_table(const ScrollState *s) {
  const TableName *t = static_cast<const TableName *>(ARR_At(s->tables, 0));
  std::string out;
  if (t->owner && t->owner[0]) out = std::string(t->owner) + ".";
  return out + (t->table ? t->table : "");
}

/* " WHERE " and every key column " = ?", joined by " AND ". */
std::string where_keys(const ScrollState *s) {
  std::string out = " WHERE ";
  for (uint32_t i = 0; i < key_count(s); i++) out += (i ? " AND " : "") + std::string(key_at(s, i)->column) + " = ?";
  return out;
}

/* The SET list of the value columns: the base column of each result column
 * the column numbers name (never its alias), " = ?", and, when parameters
 * need descriptors, a descriptor from the column's description. The column
 * numbers must be ascending result columns, one per value column (21
 * otherwise); an expression cannot be written (21). */
int set_list(ScrollState *s, const uint16_t *columns, uint16_t nvals, std::string *text,
             std::vector<ParamDesc> *descs) {
  /* A fetch leaves the user analysis on its rewritten text: the select
   * items are read from the analysed text again. */
  std::string analysed = s->analysed_text ? s->analysed_text : "";
  SCR_Reset(&s->user_analysis);
  if (int st = SCR_AnalyseSQL(&s->user_analysis, analysed.c_str(), 0, s->keep_qualifiers)) {
    log_msg(7, SRC, __LINE__, "SCR_AnalyseSQL failed: %s", analysed.c_str());
    log_msg(7, SRC, __LINE__, "%s", s->user_analysis.errorMessage ? s->user_analysis.errorMessage : "");
    log_msg(7, SRC, __LINE__, "%s", s->user_analysis.errorPosition ? s->user_analysis.errorPosition : "");
    return st;
  }
  ItemArray *sel = ARR_New(sizeof(ColumnRef));
  if (!sel) return SCS_ST_NO_MEMORY;
  int st = scs_p_SelectColsGet(s, sel);
  uint16_t next = 0;
  for (uint32_t i = 0; !st && i < sel->count && next < nvals; i++) {
    if (columns[next] != i + 1) continue;
    ColumnRef *c = static_cast<ColumnRef *>(ARR_At(sel, i));
    if (c->itemKind == SCR_ITEM_EXPRESSION || !c->column[0]) {
      st = STATUS_INVALID_ARGUMENT;
      break;
    }
    if (!(s->quote_char && c->column[0] == s->quote_char))
      scs_p_IdentNormalise(c->column, s->quote_char, s->quoted_ident_case, s->ident_case,
                           s->multibyte_idents, 1);
    *text += c->column;
    *text += " = ?";
    if (++next < nvals) *text += ", ";
    if (s->params_need_descs) {
      if (!s->result_cols || i >= s->result_ncols) {
        st = SCS_ST_GENERAL;
        break;
      }
      const ColumnDescriptor &d = s->result_cols[i];
      ColumnRef r{};
      r.sqlType = static_cast<int16_t>(d.sql_type);
      r.columnSize = static_cast<int32_t>(d.col_size);
      r.decimalDigits = static_cast<int16_t>(d.scale);
      descs->push_back(KS_KeyParamDesc(&r));
    }
  }
  ARR_Free(&sel, nullptr);
  if (!st && next < nvals) st = STATUS_INVALID_ARGUMENT;
  return st;
}

/* Update (values) or delete (no values) of each bookmark's row on auxiliary
 * statement 1. A row succeeds when its statement touched exactly one row
 * (status 2 for an update, 1 for a delete); any other outcome leaves
 * status 5 and the next bookmark follows. */
int keyed_dml(ScrollState *s, const uint32_t *bookmarks, uint16_t n, const RowSet *keys, const RowSet *values,
              const uint16_t *columns, int16_t *statuses, uint16_t *rows) {
  if (int st = SCS_CheckUpdatable(s)) return st;
  if (!s->tables || s->tables->count == 0 || key_count(s) == 0) return SCS_ST_GENERAL;
  const bool update = values != nullptr;
  const char *what = update ? "scs3_UpdateByBookmark" : "scs3_DeleteByBookmark";
  std::string text;
  std::vector<ParamDesc> descs;
  if (update) {
    text = "UPDATE " + target_table(s) + " SET ";
    if (int st = set_list(s, columns, values->cols_used, &text, &descs)) return st;
  } else {
    text = "DELETE FROM " + target_table(s);
  }
  text += where_keys(s);
  if (s->concurrency == SCS_READ_ONLY) return STATUS_INVALID_ARGUMENT;
  if (s->concurrency == SCS_VALUES) return SCS_ST_GENERAL; /* no compare values */
  for (uint32_t i = 0; s->params_need_descs && i < key_count(s); i++) descs.push_back(KS_KeyParamDesc(key_at(s, i)));
  if (descs.size() > 0xFFFF) return SCS_ST_GENERAL;
  const DRV_Entries *drv = scs_drv(s);
  if (int st = drv->DRV_Prepare(s->aux1, text.c_str())) return st;
  JStmt *aux = scs_stmt(s->aux1);
  if (aux) aux->messages.keep = 1;
  uint16_t done = 0;
  for (uint16_t k = 0; k < n; k++) {
    RowSetPtr params, vals;
    int st = one_row(keys, k, &params);
    if (!st && update) {
      st = one_row(values, k, &vals);
      /* the new values first, then the keys */
      if (!st) st = rs_append_cols(params.get(), vals.get());
    }
    if (!st) st = drv->DRV_SetParams(s->aux1, params.release());
    if (!st && s->params_need_descs)
      st = drv->DRV_SetParamDescs(s->aux1, static_cast<uint16_t>(descs.size()), descs.data());
    if (!st) st = drv->DRV_Execute(s->aux1);
    int32_t count = 0;
    uint32_t len = 0;
    if (!st) st = drv->DRV_GetInfo(s->aux1, INFO_ROW_COUNT, &count, sizeof count, &len);
    if (st || count <= 0) continue;
    if (count > 1) {
      log_msg(3, SRC, __LINE__, "%s: %d rows changed by the statement of bookmark %u", what,
              count, static_cast<unsigned>(bookmarks[k]));
      continue;
    }
    statuses[k] = update ? KS_ROW_UPDATED : KS_ROW_DELETED;
    done++;
  }
  if (aux) aux->messages.keep = 0;
  s->last_op_rows = done;
  *rows = done;
  /* The rows' messages replace those of the user statement. */
  clearErrors(&s->stmt->messages);
  if (aux && aux->messages.head) {
    listAppend(&s->stmt->messages, aux->messages.head);
    aux->messages.head = nullptr;
  }
  if (done == 0) return SCS_ST_NO_ROWS_CHANGED;
  if (done < n && n > 1) return SCS_ST_SOME_ROWS_CHANGED;
  return 0;
}

/* Re-reads the bookmarked rows on the user statement. The rows come back
 * in the order of the bookmarks (a row no longer there as an empty row
 * with status 1); the status array is in keyset order (ascending
 * bookmarks). */
int fetch_by_bookmark(ScrollState *s, const uint32_t *bookmarks, uint16_t n, const RowSet *keys,
                      int16_t *statuses, uint16_t *rows, StatusRowSet **out) {
  StatusRowSet *srs = nullptr;
  if (srs_create(&srs, n) != STATUS_OK) return SCS_ST_NO_MEMORY;
  std::vector<int16_t> found(n, KS_ROW_OK);
  int32_t missing = 0;
  if (int st = scs_p_RowsByKeys(s, srs, keys, 0, n, found.data(), false, &missing)) {
    srs_destroy(&srs);
    return st;
  }
  std::vector<uint16_t> order(n);
  std::iota(order.begin(), order.end(), static_cast<uint16_t>(0));
  std::stable_sort(order.begin(), order.end(),
                   [&](uint16_t a, uint16_t b) { return bookmarks[a] < bookmarks[b]; });
  for (uint16_t i = 0; i < n; i++) statuses[i] = found[order[i]];
  *rows = static_cast<uint16_t>(n - missing);
  *out = srs;
  return 0;
}

}  // namespace

int SCS_BulkOperations(DrvHandle h, uint16_t operation, const uint32_t *bookmarks, uint16_t n,
                       RowSet *values_in, uint16_t *columns_in, uint16_t, uint16_t **statuses_out,
                       uint16_t *rows, StatusRowSet **out) {
  RowSetPtr values(values_in);
  std::unique_ptr<uint16_t, decltype(&free)> columns(columns_in, &free);
  if (statuses_out) *statuses_out = nullptr;
  if (rows) *rows = 0;
  if (out) *out = nullptr;
  JStmt *stmt = scs_stmt(h);
  if (!stmt || !statuses_out || !rows || !out) return STATUS_INVALID_ARGUMENT;
  ScrollState *s = &stmt->scroll;
  if (operation == OP_ADD || !bookmarks || n == 0) return SCS_ST_GENERAL;
  if (operation != OP_UPDATE && operation != OP_DELETE && operation != OP_FETCH) return SCS_ST_GENERAL;
  if (operation == OP_UPDATE) {
    /* one row of new values per bookmark, one column number per value */
    if (!values || !columns || values->cols_used == 0 || values->rows_filled < n) return SCS_ST_GENERAL;
    if (int st = scs_p_SetIntOption(s, OPT_MAX_LENGTH, 0)) return st;
  }
  /* A refresh covers at most one rowset. */
  if (operation == OP_FETCH && n > s->rowset_size) return SCS_ST_GENERAL;
  int16_t *statuses = static_cast<int16_t *>(malloc(sizeof(int16_t) * n));
  if (!statuses) return SCS_ST_NO_MEMORY;
  for (uint16_t i = 0; i < n; i++) statuses[i] = KS_ROW_ERROR;
  *statuses_out = reinterpret_cast<uint16_t *>(statuses);
  RowSetPtr keys;
  if (int st = copy_key_rows(s, bookmarks, n, &keys)) return st;
  if (operation == OP_FETCH) return fetch_by_bookmark(s, bookmarks, n, keys.get(), statuses, rows, out);
  return keyed_dml(s, bookmarks, n, keys.get(), operation == OP_UPDATE ? values.get() : nullptr, columns.get(),
                   statuses, rows);
}
