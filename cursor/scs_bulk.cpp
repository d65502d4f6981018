/* Bulk operations by bookmark: update, delete and re-read the rows of a
 * scrollable cursor named by bookmarks (1-based keyset rows). Each row is
 * found again by its key values: updates and deletes are searched
 * statements on the cursor's first table run on auxiliary statement 1, one
 * execution per bookmark; a re-read runs the key-fetch SELECT on the user
 * statement. Every bookmark gets its own status, and a statement that
 * touched more than one row is a failed row, never a success. */
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "agent/protocol.h"
#include "agent/rowset.h"
#include "cursor/ks.h"
#include "cursor/scs.h"
#include "jdbc/j-layer.h"
#include "support/log.h"

#define SRC "sc_s3"

namespace {

enum { OP_ADD = 4, OP_UPDATE = 5, OP_DELETE = 6, OP_FETCH = 7 };

struct RowSetFree {
  void operator()(RowSet *rs) const {
    RowSet *p = rs;
    rs_destroy(&p);
  }
};
using RowSetPtr = std::unique_ptr<RowSet, RowSetFree>;

/* The key rows of the bookmarks, in bookmark order, copied from the key
 * rows in memory (the window of a spilled keyset); 15 for a bookmark whose
 * key row is not there. */
int copy_key_rows(const ScrollState *s, const uint32_t *bookmarks, uint16_t n, RowSetPtr *out) {
  const KeySet *ks = s->keyset;
  const uint32_t nk = scs_p_KeyCount(s);
  if (!ks || nk == 0 || !ks->rows || ks->rows->cols_used < nk) return STATUS_GENERAL_ERROR;
  /* A spilled keyset without a loaded window holds no key rows. */
  if (ks->window_start < 0 && ks->cache.state == DSC_SPILLED) return STATUS_GENERAL_ERROR;
  const int64_t w = ks->window_start < 0 ? 0 : ks->window_start;
  RowSet *copy = nullptr;
  if (int st = rs_clone_layout(&copy, ks->rows, n)) return st;
  out->reset(copy);
  for (uint16_t i = 0; i < n; i++) {
    const int64_t row = static_cast<int64_t>(bookmarks[i]) - 1 - w;
    if (row < 0 || row >= ks->rows->rows_filled) return STATUS_GENERAL_ERROR;
    if (int st = rs_put_row(copy, ks->rows, i, static_cast<int32_t>(row), 0)) return st;
  }
  while (copy->cols_used > nk)
    if (int st = rs_delete_col(copy, static_cast<uint16_t>(copy->cols_used - 1))) return st;
  return 0;
}

/* The row of the compare values of each bookmark: for a static cursor
 * relative to the loaded window of its compare-values cache, for a dynamic
 * cursor to its key block, else to the rowset; 15 for a bookmark whose
 * compare values are not held. */
int compare_rows(const ScrollState *s, const uint32_t *bookmarks, uint16_t n, std::vector<int32_t> *rows) {
  const RowSet *cv = s->compare_values;
  if (!cv || cv->rows_filled == 0) return STATUS_GENERAL_ERROR;
  int64_t w;
  if (s->cursor_type == SCS_STATIC) w = s->compare_window_start;
  else if (s->cursor_type == SCS_DYNAMIC) w = 0;
  else w = static_cast<int64_t>(s->rowset_position) - 1;
  if (w < 0) return STATUS_GENERAL_ERROR;
  for (uint16_t i = 0; i < n; i++) {
    const int64_t r = static_cast<int64_t>(bookmarks[i]) - 1 - w;
    if (r < 0 || r >= cv->rows_filled) return STATUS_GENERAL_ERROR;
    rows->push_back(static_cast<int32_t>(r));
  }
  return 0;
}

/* Update (values given) or delete of each bookmark's row through the keyed
 * DML on auxiliary statement 1. A row succeeds when its statement changed
 * exactly one row (status 2 for an update, 1 for a delete); any other
 * outcome leaves status 5 and the next bookmark follows. */
int keyed_dml(ScrollState *s, const uint32_t *bookmarks, uint16_t n, const RowSet *keys,
              const RowSet *values, const uint16_t *columns, int16_t *statuses, uint16_t *rows) {
  if (int st = SCS_CheckUpdatable(s)) {
    setError(&s->stmt->messages, st);
    return st;
  }
  if (s->concurrency == SCS_READ_ONLY) return STATUS_INVALID_ARGUMENT;
  const bool update = values != nullptr;
  std::vector<int32_t> own_rows(n), cmp_rows;
  for (uint16_t i = 0; i < n; i++) own_rows[i] = i;
  /* values concurrency with no column to compare (a select list of
   * expressions only) compares nothing */
  const bool compare = s->concurrency == SCS_VALUES && scs_p_RowsCarryCompareValues(s);
  if (compare)
    if (int st = compare_rows(s, bookmarks, n, &cmp_rows)) return st;
  ScsWrittenCols set{};
  if (update) {
    if (int st = SCS_WrittenColumns(s, columns, values->cols_used, values->cols_used, &set)) return st;
    /* every value column needs a result column to go to */
    if (set.count < values->cols_used) {
      SCS_WrittenColumnsFree(&set);
      return STATUS_INVALID_ARGUMENT;
    }
  }
  ScsKeyedDml op{update ? SCS_DML_UPDATE : SCS_DML_DELETE, &set, values, keys,
                 compare ? s->compare_values : nullptr, n, own_rows.data(),
                 own_rows.data(), cmp_rows.empty() ? nullptr : cmp_rows.data()};
  std::vector<ScsDmlRowResult> results(n);
  scs_p_OpMessagesBegin(s);
  /* With autocommit on, an update that values concurrency reads back runs
   * each row in a transaction of its own with that read. */
  bool own = false;
  int st = update && !cmp_rows.empty() ? scs_p_OwnWriteBegin(s, &own) : 0;
  int commit_failed = 0;
  if (!st && own) {
    st = scs_p_OwnWriteRows(s, &op, results.data(), &commit_failed);
  } else if (!st) {
    st = SCS_KeyedDml(s, &op, results.data(), nullptr);
  }
  SCS_WrittenColumnsFree(&set);
  const int restored = scs_p_OwnWriteEnd(s, own);
  if (st) {
    scs_p_OpMessagesEnd(s);
    return st;
  }
  uint16_t done = 0;
  std::vector<int32_t> updated, updated_cmp; /* rows of keys and of the compare values */
  for (uint16_t k = 0; k < n; k++) {
    if (!scs_dml_row_ok(results[k])) continue;
    statuses[k] = update ? KS_ROW_UPDATED : KS_ROW_DELETED;
    done++;
    if (update && !cmp_rows.empty()) {
      updated.push_back(k);
      updated_cmp.push_back(cmp_rows[k]);
    }
  }
  /* What the cursor wrote is what its compare values hold from now on
   * (each row read them back in its own transaction with autocommit on). */
  if (!own && !updated.empty())
    (void)scs_p_CompareValuesFollowWrites(s, keys, updated.data(), updated_cmp.data(),
                                          static_cast<int32_t>(updated.size()));
  scs_p_OpMessagesEnd(s);
  s->last_op_rows = done;
  *rows = done;
  /* The rows written stay written; autocommit left off is answered. */
  if (restored) return restored;
  /* A commit that failed is an error, never "no rows changed". */
  if (done == 0) return commit_failed ? commit_failed : scs_p_NoRowChanged(results.data(), n);
  if (done < n && n > 1) return STATUS_SOME_ROWS_CHANGED;
  return 0;
}

/* Re-reads the bookmarked rows on the user statement. The rows come back
 * in the order of the bookmarks (a row no longer there as an empty row
 * with status 1); the status array is in keyset order (ascending
 * bookmarks). */
int fetch_by_bookmark(ScrollState *s, const uint32_t *bookmarks, uint16_t n, const RowSet *keys,
                      int16_t *statuses, uint16_t *rows, StatusRowSet **out) {
  StatusRowSet *srs = nullptr;
  if (srs_create(&srs, n) != STATUS_OK) return STATUS_NO_MEMORY;
  std::vector<int16_t> found(n, KS_ROW_OK);
  int32_t missing = 0;
  int st = scs_p_RowsByKeys(s, srs, keys, 0, n, found.data(), false, &missing);
  /* The statement's maximum length holds here as on every fetch. */
  if (!st) st = scs_p_ApplyMaxLength(s, &srs->rows);
  if (st) {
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
  /* Rows with a text cut to its slot come as they are, with 19. */
  if (s->rowset_cut) {
    setError(&s->stmt->messages, STATUS_TRUNCATED);
    return STATUS_TRUNCATED;
  }
  return 0;
}

}  // namespace

/* The operation on a known statement; SCS_BulkOperations posts the status
 * of a refusal that left no message. */
static int bulk_operations(JStmt *stmt, uint16_t operation, const uint32_t *bookmarks, uint16_t n,
                           RowSet *values_in, uint16_t *columns_in, uint16_t **statuses_out, uint16_t *rows,
                           StatusRowSet **out) {
  RowSetPtr values(values_in);
  std::unique_ptr<uint16_t, decltype(&free)> columns(columns_in, &free);
  if (!statuses_out || !rows || !out) return STATUS_INVALID_ARGUMENT;
  ScrollState *s = &stmt->scroll;
  if (operation == OP_ADD || !bookmarks || n == 0) return STATUS_GENERAL_ERROR;
  if (operation != OP_UPDATE && operation != OP_DELETE && operation != OP_FETCH) return STATUS_GENERAL_ERROR;
  if (operation == OP_UPDATE) {
    /* one row of new values per bookmark, one column number per value */
    if (!values || !columns || values->cols_used == 0 || values->rows_filled < n) return STATUS_GENERAL_ERROR;
    /* The client's maximum length stays: the compare values are the whole
     * values read with the rows, never the cut ones delivered. */
  }
  /* A refresh covers at most one rowset. */
  if (operation == OP_FETCH && n > s->rowset_size) return STATUS_GENERAL_ERROR;
  int16_t *statuses = static_cast<int16_t *>(malloc(sizeof(int16_t) * n));
  if (!statuses) return STATUS_NO_MEMORY;
  for (uint16_t i = 0; i < n; i++) statuses[i] = KS_ROW_ERROR;
  *statuses_out = reinterpret_cast<uint16_t *>(statuses);
  RowSetPtr keys;
  if (int st = copy_key_rows(s, bookmarks, n, &keys)) return st;
  if (operation == OP_FETCH) return fetch_by_bookmark(s, bookmarks, n, keys.get(), statuses, rows, out);
  return keyed_dml(s, bookmarks, n, keys.get(), operation == OP_UPDATE ? values.get() : nullptr, columns.get(),
                   statuses, rows);
}

int SCS_BulkOperations(DrvHandle h, uint16_t operation, const uint32_t *bookmarks, uint16_t n,
                       RowSet *values_in, uint16_t *columns_in, uint16_t, uint16_t **statuses_out,
                       uint16_t *rows, StatusRowSet **out) {
  if (statuses_out) *statuses_out = nullptr;
  if (rows) *rows = 0;
  if (out) *out = nullptr;
  JStmt *stmt = scs_stmt(h);
  if (!stmt) {
    rs_destroy(&values_in);
    free(columns_in);
    return STATUS_INVALID_ARGUMENT;
  }
  const int st = bulk_operations(stmt, operation, bookmarks, n, values_in, columns_in, statuses_out, rows, out);
  /* Every refusal says why: a status that came without a message posts its
   * own text. */
  if (st && !stmt->messages.head) setError(&stmt->messages, st);
  return st;
}
