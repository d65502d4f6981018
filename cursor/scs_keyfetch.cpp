/* The keyset fetch: the fetch batches, the full keyset read before the
 * user statement executes, rows read by key values, and the compare-values
 * SELECT. Rows read by key values are placed by matching the key values
 * they carry (the key columns ride along as trailing select items and are
 * stripped), never by their position in the reply, so a row whose sort
 * columns another session changed still lands under its own key; a key no
 * row answers is a deleted row. */
#include <algorithm>
#include <cstdint>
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
#include "cursor/ss.h"
#include "jdbc/j-layer.h"
#include "sql/sqltree.h"
#include "support/log.h"
#include "support/sql_types.h"

#define SRC "ks"

int scs_p_CopyValue(const ColumnBuffer &src, int32_t r, ColumnBuffer &dst, int32_t to) {
  dst.ind[to] = src.ind[r];
  if (src.ind[r] != 0) return 0;
  if (rs_is_long_type(src.type)) {
    LongValue lv;
    memcpy(&lv, rs_slot(&src, r), sizeof lv);
    LongValue copy{lv.size, nullptr};
    if (lv.buf) {
      /* Only the value's own bytes are read (a long binary value carries no
       * terminator); the copy gets a zeroed one where the type has it. */
      const size_t bytes = src.type == RST_LONGWCHAR ? static_cast<size_t>(lv.size) * 4 : lv.size;
      const size_t terminator = src.type == RST_LONGWCHAR ? 4 : src.type == RST_LONGCHAR ? 1 : 0;
      copy.buf = calloc(bytes + terminator + 1, 1);
      if (!copy.buf) return STATUS_NO_MEMORY;
      memcpy(copy.buf, lv.buf, bytes);
    }
    memcpy(rs_slot(&dst, to), &copy, sizeof copy);
  } else if (rs_copy_slot(&dst, to, &src, r) != STATUS_OK) {
    return STATUS_GENERAL_ERROR;
  }
  return 0;
}

namespace {

int copy_value(const ColumnBuffer &src, int32_t r, ColumnBuffer &dst) { return scs_p_CopyValue(src, r, dst); }

/* The NULL flags of a batch's key values (see key_param_row). */
NullKeys null_keys(const RowSet *keys, int32_t first, int32_t real, uint32_t groups) {
  const uint32_t nk = keys->cols_used;
  NullKeys f(static_cast<size_t>(groups) * nk, 0);
  bool any = false;
  for (uint32_t g = 0; g < groups && real > 0; g++) {
    const int32_t r = first + (static_cast<int32_t>(g) < real ? static_cast<int32_t>(g) : real - 1);
    for (uint32_t k = 0; k < nk; k++)
      if (keys->cols[k].ind[r] != 0) f[g * nk + k] = 1, any = true;
  }
  return any ? f : NullKeys{};
}

/* One row holding key rows [first, first + real) of keys, `groups` times
 * (the last key repeated), without the NULL key values flagged in nulls,
 * with the client's values of the markers the SELECT keeps (keeps_list:
 * it keeps the client's select list) in their places around them. */
int key_param_row(ScrollState *s, const RowSet *keys, int32_t first, int32_t real, uint32_t groups,
                  const NullKeys &nulls, bool keeps_list, RowSet **out) {
  *out = nullptr;
  const uint32_t nk = keys->cols_used;
  if (nk == 0 || real < 1 || groups * nk > 0xFFFF) return STATUS_GENERAL_ERROR;
  RowSet *p = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  if (!p) return STATUS_NO_MEMORY;
  const uint16_t ncols = static_cast<uint16_t>(groups * nk);
  if (rs_init(p, ncols) != STATUS_OK) {
    free(p);
    return STATUS_NO_MEMORY;
  }
  /* A wide key slot (a text declared thousands of characters long) is
   * bound from a slot sized to its value: the row holds a group of key
   * values for every key of the batch. */
  for (uint16_t c = 0; c < ncols; c++) {
    const ColumnBuffer &k = keys->cols[c % nk];
    const uint32_t g = c / nk;
    const int32_t r = first + (static_cast<int32_t>(g) < real ? static_cast<int32_t>(g) : real - 1);
    p->cols[c].type = k.type;
    p->cols[c].elem_len = k.elem_len >= RS_WIDE_SLOT_LEN && !rs_is_long_type(k.type)
                              ? static_cast<uint32_t>(rs_value_bytes(&k, r))
                              : k.elem_len;
  }
  p->cols_used = ncols;
  if (rs_alloc_rows(p, 1) != STATUS_OK) {
    rs_destroy(&p);
    return STATUS_NO_MEMORY;
  }
  p->rows_filled = 1;
  for (uint32_t g = 0; g < groups; g++) {
    const int32_t r = first + (static_cast<int32_t>(g) < real ? static_cast<int32_t>(g) : real - 1);
    for (uint32_t k = 0; k < nk; k++) {
      if (copy_value(keys->cols[k], r, p->cols[g * nk + k])) {
        rs_destroy(&p);
        return STATUS_NO_MEMORY;
      }
    }
  }
  for (size_t c = nulls.size(); c-- > 0;) {
    if (!nulls[c]) continue;
    if (p->cols_used == 1) { /* every key value NULL: no key parameter */
      rs_destroy(&p);
      break;
    }
    if (rs_delete_col(p, static_cast<uint16_t>(c)) != STATUS_OK) {
      rs_destroy(&p);
      return STATUS_NO_MEMORY;
    }
  }
  return scs_p_BuiltParams(s, keeps_list, p, out);
}

}  // namespace

bool scs_p_ValueEqual(const ColumnBuffer &a, int32_t ra, const ColumnBuffer &b, int32_t rb) {
  if (a.ind[ra] != 0 || b.ind[rb] != 0) return a.ind[ra] != 0 && b.ind[rb] != 0;
  const unsigned char *x = rs_slot(&a, ra), *y = rs_slot(&b, rb);
  if (a.type != b.type) return false;
  switch (a.type) {
    case RST_STRING: return strcmp(reinterpret_cast<const char *>(x), reinterpret_cast<const char *>(y)) == 0;
    case RST_WSTRING: {
      const wchar_t *p = reinterpret_cast<const wchar_t *>(x), *q = reinterpret_cast<const wchar_t *>(y);
      while (*p && *p == *q) p++, q++;
      return *p == *q;
    }
    case RST_LONGCHAR: case RST_LONGBINARY: case RST_LONGWCHAR: {
      LongValue u, v;
      memcpy(&u, x, sizeof u);
      memcpy(&v, y, sizeof v);
      size_t unit = a.type == RST_LONGWCHAR ? 4 : 1;
      return u.size == v.size && (u.size == 0 || memcmp(u.buf, v.buf, u.size * unit) == 0);
    }
    case RST_VARCHAR32: case RST_VARBIN32: case RST_WVARCHAR32: {
      uint32_t n, m;
      memcpy(&n, x, 4);
      memcpy(&m, y, 4);
      size_t unit = a.type == RST_WVARCHAR32 ? 4 : 1;
      return n == m && memcmp(x + 4, y + 4, n * unit) == 0;
    }
    default: return rs_slots_equal(&a, ra, &b, rb);
  }
}

/* ---- fetch batches ---------------------------------------------------------- */

void SCS_GetFetchBatches(const ScrollState *s, int32_t *batches, int32_t *last, int32_t *per) {
  const int32_t nk = static_cast<int32_t>(scs_p_KeyCount(s) ? scs_p_KeyCount(s) : 1);
  int32_t p = (s->param_limit - s->user_ndescs) / nk;
  if (p < 1) p = 1;
  if (p > s->rowset_size) p = s->rowset_size;
  *per = p;
  *batches = s->rowset_size / p + (s->rowset_size % p ? 1 : 0);
  *last = s->rowset_size % p ? s->rowset_size % p : p;
}

/* ---- the full keyset --------------------------------------------------------- */

bool scs_p_StaticCarriesKeys(const ScrollState *s) {
  return s->cursor_type == SCS_STATIC && s->concurrency != SCS_READ_ONLY &&
         s->user_analysis.kind == SCR_KIND_SELECT && scs_p_KeyCount(s) > 0 && SCS_CheckUpdatable(s) == 0;
}

int scs_p_BuildKeysBeforeExecute(ScrollState *s) {
  /* A failed fill of an earlier execute's keys is answered no more. */
  if (s->keyset) s->keyset->fill_status = 0;
  if (s->user_analysis.kind != SCR_KIND_SELECT || scs_p_KeyCount(s) == 0) return 0;
  /* A full keyset holds the keys of every row, also those of a join's
   * rows, which it reads by their keys as any other (though it cannot
   * update them). */
  if (s->cursor_type == SCS_KEYSET && s->keyset_size == 0) {
    if (int st = KS_GetKeySet_KSD(s)) {
      scs_p_MoveAuxErrors(s);
      return st;
    }
    return 0;
  }
  if (!scs_p_StaticCarriesKeys(s)) return 0;
  /* The keys of the rows are read with the rows, never matched by place
   * with a read of their own: a row another transaction inserts or
   * deletes between two reads would shift every row after it onto
   * another row's key. They ride along last, after the compare values. */
  KS_DropRows(s->keyset);
  if (int st = scs_p_KeyOrderedText(s)) return st;
  uint32_t carried = 0, layer_cols = 0;
  char *text = nullptr;
  int st = scs_p_Analyse(s, &s->values_analysis, s->user_rewritten);
  if (!st) st = scs_p_SelListCarrying(s, &s->values_analysis, &text, &carried, &layer_cols);
  std::string sql = text ? text : "";
  free(text);
  if (st) return st;
  if (sql.empty()) return STATUS_NO_MEMORY;
  if (s->concurrency == SCS_LOCK && !s->lock_by_update) sql += " FOR UPDATE";
  if (int pst = scs_drv(s)->DRV_Prepare(s->stmt_handle, sql.c_str()))
    return scs_p_BuiltFailed(s, s->stmt_handle, pst, SCS_BUILT_KEY_ORDER);
  scs_p_MarkLayerCols(s->stmt_handle, layer_cols);
  /* Every marker of the client's text stands in its place: the client's
   * values and descriptors serve as they are. */
  return scs_p_RestoreClientParams(s);
}

/* ---- the keyset fetch --------------------------------------------------------- */

namespace {
int prepare_values_select(ScrollState *s, const NullKeys &nulls);

/* Prepares the rows-by-key SELECT of stmt (the user statement's, or the
 * compare-values SELECT on auxiliary statement 2) for the NULL key values
 * flagged in nulls. A text with NULL keys serves only its own batch: the
 * next call prepares the plain one again. */
int prepare_by_keys(ScrollState *s, DrvHandle stmt, uint32_t groups, const NullKeys &nulls) {
  if (stmt == s->aux2) return prepare_values_select(s, nulls);
  int st = scs_p_PrepareKeyFetch(s, groups, nulls);
  if (!st && s->params_need_descs) {
    st = scs_p_KeyParamDescs(s, groups, nulls, true);
    if (!st) st = scs_p_SetParamDescs(s, s->stmt_handle, s->gen_ndescs, s->gen_descs);
  }
  return st;
}
}  // namespace

int scs_p_FetchByKeys(ScrollState *s, DrvHandle stmt, bool prepared, const RowSet *keys, int32_t base,
                      int32_t wanted, RowSet *out, uint8_t *found, int32_t *missing, bool *cut, RowSet *carried) {
  const DRV_Entries *drv = scs_drv(s);
  *missing = 0;
  if (cut) *cut = false;
  rs_free(out);
  if (carried) rs_free(carried);
  int32_t batches = 0, last = 0, per = 0;
  SCS_GetFetchBatches(s, &batches, &last, &per);
  /* NULL key values ("= ?" never matches them) need a text of their own,
   * made when a batch's NULL keys differ from those of the prepared text
   * (the plain one when the caller prepared it). */
  NullKeys prepared_nulls;
  /* Descriptors the client bound on its statement since the layer bound
   * its own there (scs_p_ClientBound) took their place: the text is
   * prepared and described again. */
  bool stale = !prepared || (stmt == s->stmt_handle && s->params_need_descs && !s->descs_aside);
  RowSet fetched{};
  /* Reads the rows of the `real` key rows from key row `first` of keys
   * into fetched. A row with a value that could not be read is passed over
   * by the driver's fetch, which then goes on with the next row: *skipped
   * counts such rows. */
  auto read_rows = [&](int32_t first, int32_t real, int32_t *skipped) -> int {
    const NullKeys nulls = null_keys(keys, first, real, static_cast<uint32_t>(per));
    if (stale || nulls != prepared_nulls) {
      if (int st = prepare_by_keys(s, stmt, static_cast<uint32_t>(per), nulls)) return st;
      prepared_nulls = nulls;
      stale = false;
    }
    RowSet *params = nullptr;
    if (int st = key_param_row(s, keys, first, real, static_cast<uint32_t>(per), nulls, stmt == s->stmt_handle,
                               &params))
      return st;
    int st = scs_p_SetParams(s, stmt, params);
    if (!st) st = drv->DRV_Execute(stmt);
    /* The bridge may deliver fewer rows per call than asked (one at a time
     * for long character and binary columns): read until the batch's rows
     * are in or the result ends. */
    for (int32_t got = 0; !st && got < real;) {
      RowSet batch{};
      st = drv->DRV_Fetch(stmt, static_cast<uint16_t>(per - got), &batch);
      /* A text cut to its slot: the rows are kept as they came. */
      if (cut && (!st || st == STATUS_TRUNCATED || dsc_ValueError(st)) && dsc_FetchCut(stmt, st)) *cut = true;
      if (st == STATUS_TRUNCATED) st = 0;
      const bool value_error = st && dsc_ValueError(st);
      const int32_t n = st && !value_error ? 0 : batch.rows_filled;
      if (value_error) st = 0;
      if (n > 0) {
        if (fetched.cols_used == 0) {
          fetched = batch;
          batch = RowSet{};
        } else if (rs_append_rows(&fetched, &batch) != STATUS_OK) {
          st = STATUS_NO_MEMORY;
        }
      }
      rs_free(&batch);
      if (value_error) {
        ++*skipped;
        got++;
      } else if (n == 0) {
        break;
      }
      got += n;
    }
    return st;
  };
  int32_t skipped = 0;
  for (int32_t b = 0; b * per < wanted; b++) {
    const int32_t real = wanted - b * per < per ? wanted - b * per : per;
    if (int st = read_rows(base + b * per, real, &skipped)) {
      rs_free(&fetched);
      return st;
    }
  }
  const uint16_t nk = static_cast<uint16_t>(scs_p_KeyCount(s));
  auto carries_key = [&](int32_t j, int32_t i) {
    bool same = fetched.cols_used > nk;
    for (uint16_t k = 0; k < nk && same; k++)
      same = scs_p_ValueEqual(fetched.cols[fetched.cols_used - nk + k], j, keys->cols[k], base + i);
    return same;
  };
  auto row_of = [&](int32_t i, int32_t from) {
    for (int32_t j = from; j < fetched.rows_filled; j++)
      if (carries_key(j, i)) return j;
    return -1;
  };
  /* Rows mostly come in key order: the row after the last match is tried
   * first, so placing an ordered reply costs one comparison per row. */
  std::vector<int32_t> match(static_cast<size_t>(wanted > 0 ? wanted : 1), -1);
  std::vector<int32_t> unmatched;
  for (int32_t i = 0, next = 0; i < wanted; i++) {
    int32_t m = next < fetched.rows_filled && carries_key(next, i) ? next : row_of(i, 0);
    if (m >= 0) next = m + 1;
    else unmatched.push_back(i);
    match[static_cast<size_t>(i)] = m;
    found[i] = m >= 0;
  }
  /* A key without a row is a deleted row, unless rows were passed over:
   * then, as many keys without a row as rows passed over are those rows;
   * otherwise each such key is read alone to tell. */
  const bool all_passed_over = skipped > 0 && static_cast<int32_t>(unmatched.size()) == skipped;
  for (int32_t i : unmatched) {
    int32_t alone = all_passed_over ? 1 : 0;
    if (skipped > 0 && !all_passed_over) {
      const int32_t before = fetched.rows_filled;
      if (int st = read_rows(base + i, 1, &alone)) {
        rs_free(&fetched);
        return st;
      }
      match[static_cast<size_t>(i)] = row_of(i, before);
    }
    found[i] = alone ? 2 : match[static_cast<size_t>(i)] >= 0 ? 1 : 0;
    if (!found[i]) ++*missing;
  }
  /* The columns between the select list and the keys: the compare values
   * the user statement's SELECT reads with its rows, each compare column
   * the select list holds a copy of that value. */
  const uint16_t extra = stmt == s->stmt_handle ? s->key_fetch_carried : 0;
  if (extra)
    if (int st = scs_p_WidenCarried(s, &fetched, nullptr)) {
      rs_free(&fetched);
      return st;
    }
  if (fetched.cols_used <= nk + extra) {
    /* No row came back: every key asked for is gone or unreadable. */
    rs_free(&fetched);
    return 0;
  }
  const uint16_t user_cols = static_cast<uint16_t>(fetched.cols_used - nk - extra);
  /* Rows that came back one for each key in the keys' order are placed
   * already; any other reply is copied into place row by row. */
  bool in_place = fetched.rows_filled == wanted;
  for (int32_t i = 0; i < wanted && in_place; i++) in_place = found[i] == 1 && match[static_cast<size_t>(i)] == i;
  RowSet *placed = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  if (!placed) {
    rs_free(&fetched);
    return STATUS_NO_MEMORY;
  }
  int st = 0;
  if (in_place) {
    *placed = fetched;
    fetched = RowSet{};
  } else if ((st = rs_clone_layout(&placed, &fetched, wanted > 0 ? wanted : 1)) != 0) {
    free(placed);
    rs_free(&fetched);
    return st;
  }
  for (int32_t i = 0; i < wanted && !st && !in_place; i++) {
    const int32_t m = found[i] == 1 ? match[static_cast<size_t>(i)] : -1;
    st = m >= 0 ? rs_put_row(placed, &fetched, placed->rows_filled, m, 0) : rs_insert_row(placed, placed->rows_filled);
  }
  rs_free(&fetched);
  while (!st && placed->cols_used > user_cols + extra) st = rs_delete_col(placed, placed->cols_used - 1);
  if (!st && extra) {
    RowSet dropped{};
    st = dsc_TakeCols(placed, user_cols, extra, carried ? carried : &dropped);
    rs_free(&dropped);
  }
  if (st) {
    rs_destroy(&placed);
    return st;
  }
  *out = *placed;
  free(placed);
  return 0;
}

int scs_p_RowsByKeys(ScrollState *s, StatusRowSet *out, const RowSet *keys, int32_t base, int32_t wanted,
                     int16_t *key_statuses, bool prepare, int32_t *missing, RowSet *carried) {
  const DRV_Entries *drv = scs_drv(s);
  *missing = 0;
  int32_t batches = 0, last = 0, per = 0;
  SCS_GetFetchBatches(s, &batches, &last, &per);
  const bool prepared = !(prepare || !(s->flags & SCS_FLAG_KEY_FETCH) || (s->flags & SCS_FLAG_ROWSET_CHANGED));
  std::vector<uint8_t> found(static_cast<size_t>(wanted > 0 ? wanted : 1));
  rs_free(&out->rows);
  s->rowset_cut = false;
  if (int st = scs_p_FetchByKeys(s, s->stmt_handle, prepared, keys, base, wanted, &out->rows, found.data(),
                                 missing, &s->rowset_cut, carried))
    return scs_p_BuiltFailed(s, s->stmt_handle, st, SCS_BUILT_ROWS_BY_KEY);
  if (s->concurrency != SCS_LOCK) (void)drv->DRV_CloseCursor(s->stmt_handle);
  if (out->rows.cols_used == 0 && wanted > 0 && s->result_cols) {
    /* No row came back: the all-NULL rows take the result's layout. */
    if (int st = rs_from_coldescs(s->result_cols, s->result_ncols, wanted, &out->rows)) return st;
    out->rows.rows_filled = wanted;
  }
  for (int32_t i = 0; i < wanted; i++) {
    int16_t &status = key_statuses[i];
    if (found[i] == 2) {
      status = KS_ROW_ERROR; /* a row whose values could not be read */
    } else if (found[i]) {
      if (status == KS_ROW_ERROR || status == KS_ROW_DELETED) status = KS_ROW_OK;
    } else {
      status = KS_ROW_DELETED;
    }
    if (i < out->count) out->statuses[i] = static_cast<uint16_t>(status);
  }
  return 0;
}

int scs_p_KeysetFetch(ScrollState *s, StatusRowSet *out, int32_t row) {
  KeySet *ks = s->keyset;
  if (ks && ks->fill_status) return KS_FillFailed(ks, &s->stmt->messages, false);
  if (!ks || !ks->statuses || scs_p_KeyCount(s) == 0) {
    setError(&s->stmt->messages, STATUS_CURSOR_STATE);
    return STATUS_CURSOR_STATE;
  }
  int32_t index = 0;
  if (s->keyset_size == 0) {
    scs_p_LimitResultSize(s);
    if (int st = scs_p_AbsoluteIndex(s, row, &index)) return st;
  } else {
    index = row;
  }
  s->rowset_position = index + 1;
  const int32_t total = s->keyset_size == 0 ? (s->result_size < 0 ? 0 : s->result_size)
                                            : ks->rows->rows_filled;
  const int32_t remaining = total - index;
  const int32_t wanted = remaining < s->rowset_size ? remaining : s->rowset_size;
  if (s->keyset_size == 0 && (ks->cache.state == DSC_SPILLED || ks->window_start < 0))
    if (int st = DSC_LoadWindow(&ks->cache, index, s->rowset_size, &ks->window_start, ks->rows)) return st;
  /* Every index into the loaded key rows is relative to the window start. */
  const int32_t base = index - (ks->window_start < 0 ? 0 : ks->window_start);
  int32_t missing = 0;
  RowSet carried{};
  int st = scs_p_RowsByKeys(s, out, ks->rows, base, wanted, ks->statuses + index, false, &missing, &carried);
  if (!st) st = scs_p_AfterKeyedFetch(s, out, ks->rows, base, wanted, index, &carried, &missing);
  rs_free(&carried);
  if (st) return st;
  /* Rows that could not be locked are errors in their rows. */
  for (int32_t i = 0; i < wanted && i < out->count; i++)
    if (ks->statuses[index + i] == KS_ROW_ERROR) out->statuses[i] = KS_ROW_ERROR;
  return 0;
}

namespace {

/* Makes the compare values those read with the rows (carried, taken). */
int take_carried(ScrollState *s, RowSet *carried) {
  RowSet *cv = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  if (!cv) return STATUS_NO_MEMORY;
  *cv = *carried;
  *carried = RowSet{};
  rs_destroy(&s->compare_values);
  s->compare_values = cv;
  return 0;
}

/* Locks the rows of a fetch by key values and reads them again (see
 * scs_p_AfterKeyedFetch). */
int lock_and_read_again(ScrollState *s, StatusRowSet *out, const RowSet *keys, int32_t base, int32_t wanted,
                        int32_t first, int32_t *missing) {
  int16_t *statuses = s->keyset->statuses + first;
  std::vector<bool> lockable(static_cast<size_t>(wanted > 0 ? wanted : 1));
  bool any = false;
  for (int32_t i = 0; i < wanted; i++) {
    lockable[i] = statuses[i] == KS_ROW_OK || statuses[i] == KS_ROW_UPDATED;
    any = any || lockable[i];
  }
  /* A row that could not be locked is an error in its row (status 5 in the
   * key set); the rowset is delivered. */
  const int locked = scs_p_LockRows(s, first, s->rowset_size, true);
  if (locked && locked != STATUS_ROW_ERROR) return locked;
  if (!any) return 0;
  /* A row read before its lock was granted may have been changed and
   * committed by another transaction meanwhile, the lock waiting for it:
   * the rows are read again under their locks, and that read is what the
   * fetch delivers. */
  StatusRowSet *again = nullptr;
  if (srs_create(&again, out->count) != STATUS_OK) return STATUS_NO_MEMORY;
  std::vector<int16_t> now(statuses, statuses + wanted);
  RowSet carried{};
  int32_t gone = 0;
  const bool cut = s->rowset_cut;
  int st = scs_p_RowsByKeys(s, again, keys, base, wanted, now.data(), false, &gone,
                            s->key_fetch_carried ? &carried : nullptr);
  s->rowset_cut = cut || s->rowset_cut;
  if (st) {
    srs_destroy(&again);
    rs_free(&carried);
    /* After a lock that failed, a database that ends the transaction's
     * work at its first failure reads nothing more; that transaction
     * writes nothing either, so the first read stands. */
    if (locked != STATUS_ROW_ERROR) return st;
    clearErrors(&s->stmt->messages);
    return 0;
  }
  *missing = 0;
  for (int32_t i = 0; i < wanted; i++) {
    /* A row whose lock failed stays an error in its row; a row that was
     * not there to be locked (or gone when its lock was tried) and is
     * there now holds no lock. */
    const bool held = lockable[i] && statuses[i] != KS_ROW_DELETED;
    if (statuses[i] == KS_ROW_ERROR || (!held && now[i] != KS_ROW_DELETED)) now[i] = KS_ROW_ERROR;
    else if (lockable[i] && now[i] == KS_ROW_DELETED) ++*missing;
    statuses[i] = now[i];
    /* A dynamic cursor's statuses are set anew by its fetch. */
    if (i < out->count && s->cursor_type != SCS_DYNAMIC) out->statuses[i] = static_cast<uint16_t>(now[i]);
  }
  rs_free(&out->rows);
  out->rows = again->rows;
  again->rows = RowSet{};
  srs_destroy(&again);
  if (s->key_fetch_carried) st = take_carried(s, &carried);
  rs_free(&carried);
  return st;
}

}  // namespace

int scs_p_AfterKeyedFetch(ScrollState *s, StatusRowSet *out, const RowSet *keys, int32_t base, int32_t wanted,
                          int32_t first, RowSet *carried, int32_t *missing) {
  if (SCS_CheckUpdatable(s) != 0) return 0;
  if (scs_p_RowsCarryCompareValues(s)) {
    /* The compare values (and a dynamic cursor's row digests) are those
     * the rows were read with. */
    if (!s->key_fetch_carried) return STATUS_GENERAL_ERROR;
    if (int st = take_carried(s, carried)) return st;
  }
  if (s->concurrency == SCS_LOCK && s->lock_by_update)
    return lock_and_read_again(s, out, keys, base, wanted, first, missing);
  return 0;
}

/* ---- a static cursor's row locks ----------------------------------------------- */

namespace {

/* Whether row i of a and row j of b hold the same values (a row error, a
 * NULL and a value being three different things). */
bool same_row(const RowSet &a, int32_t i, const RowSet &b, int32_t j) {
  if (a.cols_used != b.cols_used) return false;
  for (uint16_t c = 0; c < a.cols_used; c++)
    if (a.cols[c].ind[i] != b.cols[c].ind[j]) return false;
  int equal = 0;
  return rs_rows_equal(&a, i, &b, j, &equal) == STATUS_OK && equal;
}

/* One row of layout's columns, every indicator ind (no value). */
int marked_row(const RowSet *layout, int16_t ind, RowSet **out) {
  if (int st = rs_clone_layout(out, layout, 1)) return st;
  if (rs_insert_row(*out, 0) != STATUS_OK) return STATUS_NO_MEMORY;
  for (uint16_t c = 0; c < (*out)->cols_used; c++) (*out)->cols[c].ind[0] = ind;
  return 0;
}

/* Locks the static cursor's rows [first, first + n) and reads them again
 * by key (see scs_p_LockStaticRows). */
int lock_static_block(ScrollState *s, int32_t first, int32_t n, bool prepared, bool *lock_failed) {
  KeySet *ks = s->keyset;
  StaticSnapshot *ss = s->snapshot;
  if (ks->cache.state == DSC_SPILLED)
    if (int st = DSC_LoadWindow(&ks->cache, first, n, &ks->window_start, ks->rows)) return st;
  if (int st = scs_p_LockRows(s, first, n, false)) {
    *lock_failed = true;
    return st;
  }
  const int32_t base = first - (ks->window_start < 0 ? 0 : ks->window_start);
  RowSet again{};
  std::vector<uint8_t> found(static_cast<size_t>(n));
  int32_t missing = 0;
  bool cut = false;
  int st = scs_p_FetchByKeys(s, s->stmt_handle, prepared, ks->rows, base, n, &again, found.data(), &missing, &cut);
  if (!st && ss->cache.state == DSC_SPILLED)
    st = DSC_LoadWindow(&ss->cache, first, n, &ss->window_start, ss->window);
  RowSet *null_row = nullptr, *error_row = nullptr;
  if (!st) st = marked_row(ss->window, -1, &null_row);
  if (!st) st = marked_row(ss->window, static_cast<int16_t>(int{DSC_ROW_ERROR_IND} - int{STATUS_ROW_ERROR}), &error_row);
  const int32_t ws = ss->window_start < 0 ? 0 : ss->window_start;
  for (int32_t i = 0; i < n && !st; i++) {
    const int32_t row = first + i, at = row - ws;
    int16_t &status = ks->statuses[row];
    /* A row gone before its lock (or since) is a deleted row; one whose
     * values can no longer be read, an error in its row; any other is
     * delivered as read under its lock. */
    RowSet *src = &again;
    int32_t from = i;
    if (status == KS_ROW_DELETED || found[static_cast<size_t>(i)] == 0) {
      status = KS_ROW_DELETED;
      src = null_row, from = 0;
    } else if (found[static_cast<size_t>(i)] == 2) {
      if (dsc_RowError(ss->window, at)) continue;
      src = error_row, from = 0;
    }
    if (same_row(*ss->window, at, *src, from)) continue;
    st = DSC_ReplaceRow(&ss->cache, row, ss->window, ss->window_start, src, from);
    if (!st && cut && src == &again && !dsc_NoteCut(&ss->cache, row)) st = STATUS_NO_MEMORY;
  }
  rs_destroy(&null_row);
  rs_destroy(&error_row);
  rs_free(&again);
  /* The fetch that delivers a row posts its own messages. */
  if (!st)
    if (JStmt *j = scs_stmt(s->stmt_handle)) clearErrors(&j->messages);
  return st;
}

}  // namespace

int scs_p_LockStaticRows(ScrollState *s, bool *lock_failed) {
  *lock_failed = false;
  const uint32_t nk = scs_p_KeyCount(s);
  const int32_t total = s->result_size < 0 ? 0 : s->result_size;
  if (!s->keyset || !s->keyset->statuses || !s->snapshot || nk == 0 || total == 0) return 0;
  /* The rows of one rows-by-key SELECT at a time: as many as the driver's
   * parameter limit allows, whatever the rowset size, and as fit
   * DSC_READ_BYTES of the rows' slots. */
  int32_t per = (s->param_limit - s->user_ndescs) / static_cast<int32_t>(nk);
  if (per < 1) per = 1;
  if (per > total) per = total;
  per = dsc_ReadRows(s->stmt_handle, per);
  const int32_t rowset_size = s->rowset_size;
  s->rowset_size = per;
  int st = 0;
  for (int32_t first = 0; first < total && !st; first += per) {
    const bool prepared = first > 0 && (s->flags & SCS_FLAG_KEY_FETCH) && !(s->flags & SCS_FLAG_ROWSET_CHANGED);
    st = lock_static_block(s, first, std::min(per, total - first), prepared, lock_failed);
  }
  s->rowset_size = rowset_size;
  /* The user statement holds a rows-by-key SELECT for batches of that
   * size: the next reader by key prepares its own. */
  s->flags |= SCS_FLAG_ROWSET_CHANGED;
  return st;
}

/* ---- the compare-values SELECT ------------------------------------------------- */

int scs_p_BuildValuesSelect(ScrollState *s, const char *text, ScrStatement *a) {
  std::string list;
  if (int st = scs_p_CompareColumnList(s, &list)) return st;
  if (int st = scs_p_Analyse(s, a, text)) return st;
  if (int st = SCR_SelListMark(a)) return st;
  for (uint32_t i = 0; i < scs_p_KeyCount(s); i++) list += ", " + scs_p_KeyRef(s, i);
  return scs_p_Substitute(a, list, &s->values_rewritten);
}

int scs_p_PrepareValuesSelect(ScrollState *s) { return prepare_values_select(s, NullKeys{}); }

namespace {
/* The compare-values SELECT of rows by key, with IS NULL for the key
 * values flagged in nulls. SCS_AUX_VALUES_PREPARED marks the cursor's own
 * text, the one without NULL keys. */
int prepare_values_select(ScrollState *s, const NullKeys &nulls) {
  const DRV_Entries *drv = scs_drv(s);
  s->aux_flags = 0;
  if (!s->user_rewritten) return STATUS_GENERAL_ERROR;
  int32_t batches = 0, last = 0, per = 0;
  SCS_GetFetchBatches(s, &batches, &last, &per);
  if (int st = scs_p_Analyse(s, &s->values_analysis, s->user_rewritten)) return st;
  char *text = nullptr;
  if (int st = scs_p_WhereKeysEqual(s, &s->values_analysis, static_cast<uint32_t>(per), nulls, &text)) return st;
  int st = scs_p_BuildValuesSelect(s, text, &s->values_analysis);
  free(text);
  if (st) return st;
  if (int st2 = drv->DRV_Prepare(s->aux2, s->values_rewritten)) return st2;
  if (s->params_need_descs) {
    if (int st2 = scs_p_KeyParamDescs(s, static_cast<uint32_t>(per), nulls, false)) return st2;
    if (int st2 = drv->DRV_SetParamDescs(s->aux2, s->gen_ndescs, s->gen_descs)) return st2;
  }
  if (nulls.empty()) s->aux_flags |= SCS_AUX_VALUES_PREPARED;
  return 0;
}
}  // namespace
