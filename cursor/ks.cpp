/* Key sets: their records and lifecycle, and reading the keys: the full
 * keyset of a keyset-driven or updatable static cursor, and the key blocks
 * of mixed and dynamic ones. */
#include "cursor/ks.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/protocol.h"
#include "agent/rowset.h"
#include "cursor/scs.h"
#include "jdbc/j-layer.h"
#include "sql/items.h"
#include "sql/sqltree.h"
#include "support/log.h"

#define SRC "ks"

int KS_New(KeySet **out) {
  if (!out) return STATUS_GENERAL_ERROR;
  *out = nullptr;
  KeySet *ks = static_cast<KeySet *>(calloc(1, sizeof(KeySet)));
  if (!ks) return STATUS_NO_MEMORY;
  ks->rows = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  if (!ks->rows) {
    free(ks);
    return STATUS_NO_MEMORY;
  }
  DSC_Init(&ks->cache);
  *out = ks;
  return 0;
}

void KS_DropRows(KeySet *ks) {
  if (!ks) return;
  if (ks->rows) rs_free(ks->rows);
  free(ks->statuses);
  ks->statuses = nullptr;
  DSC_Close(&ks->cache);
  ks->window_start = 0;
}

void KS_Clear(KeySet *ks) {
  if (!ks) return;
  KS_DropRows(ks);
  ARR_Free(&ks->key_columns, nullptr);
  ks->fill_status = 0;
  ks->fill_cause[0] = '\0';
}

int KS_FillFailed(KeySet *ks, MsgList *list, bool fresh) {
  if (!ks) return STATUS_GENERAL_ERROR;
  const int st = ks->fill_status ? ks->fill_status : STATUS_GENERAL_ERROR;
  return dsc_PostFillFailure(list, st, ks->fill_cause, sizeof ks->fill_cause, fresh, ks->cache.error != 0);
}

void KS_Free(KeySet **ks) {
  if (!ks || !*ks) return;
  KS_Clear(*ks);
  free((*ks)->rows);
  free(*ks);
  *ks = nullptr;
}

int KS_FreeKeyColCacheItem(void *value, const void *, void *) {
  ItemArray *cols = static_cast<ItemArray *>(value);
  ARR_Free(&cols, nullptr);
  return 0;
}

/* A key value cut to its slot names no row, and a cut sort value would
 * place a seek wrongly: a fetch of keys that cut a text fails, its message
 * saying why. */
static int keys_cut(DrvHandle aux) {
  if (JStmt *a = scs_stmt(aux)) setErrorMsg(&a->messages, "Key values were cut to their slots", STATUS_GENERAL_ERROR);
  return STATUS_GENERAL_ERROR;
}

int scs_p_KeyOrderedText(ScrollState *s) {
  if (s->flags & SCS_FLAG_KEY_FETCH) {
    s->flags &= static_cast<uint16_t>(~(SCS_FLAG_ORDER_KEYS | SCS_FLAG_KEY_FETCH));
    if (int st = scs_p_Analyse(s, &s->user_analysis, s->analysed_text)) return st;
  }
  if (!(s->flags & SCS_FLAG_ORDER_KEYS)) {
    if (int st = scs_p_OrderByKeys(s, &s->user_analysis, &s->user_rewritten)) return st;
    s->flags |= SCS_FLAG_ORDER_KEYS;
  }
  return 0;
}

int KS_GetKeySet_KSD(ScrollState *s) {
  KeySet *ks = s->keyset;
  if (!ks || scs_p_KeyCount(s) == 0) return STATUS_GENERAL_ERROR;
  const DRV_Entries *drv = scs_drv(s);
  /* The keys of an earlier execute go first: whatever fails from here on,
   * no fetch serves them for this one. */
  KS_DropRows(ks);
  ks->fill_status = 0;
  if (int st = scs_p_KeyOrderedText(s)) return st;
  if (int st = scs_p_Analyse(s, &s->key_analysis, s->user_rewritten)) return st;
  if (int st = scs_p_SelListKeys(s, &s->key_analysis, &s->key_rewritten)) return st;
  if (int st = drv->DRV_Prepare(s->aux1, s->key_rewritten)) return scs_p_BuiltFailed(s, s->aux1, st, SCS_BUILT_KEYS);
  if (int st = scs_p_BindUserParams(s, s->aux1)) return st;
  if (int st = drv->DRV_Execute(s->aux1)) return scs_p_BuiltFailed(s, s->aux1, st, SCS_BUILT_KEYS);
  /* The keys of the client's result: its first rows under a maximum. */
  int32_t total = 0;
  int st = dsc_Open(&ks->cache, drv, s->aux1, ks->rows, &total, scs_p_RowLimit(s));
  if (st == STATUS_TRUNCATED) st = keys_cut(s->aux1);
  if (st) {
    /* No key of a failed fill is kept, and every fetch answers the failure
     * with its cause: the system's words for a file error, else the
     * driver's message. */
    dsc_FillCause(&ks->cache, st, ks->fill_cause, sizeof ks->fill_cause);
    const JStmt *a = scs_stmt(s->aux1);
    if (!ks->cache.error && a && a->messages.head && a->messages.head->text[0])
      snprintf(ks->fill_cause, sizeof ks->fill_cause, "%.*s", static_cast<int>(sizeof ks->fill_cause - 1),
               a->messages.head->text);
    log_msg(3, SRC, __LINE__, "KS_GetKeySet_KSD: Could not fill dataset cache: %s", ks->fill_cause);
    if (ks->rows) rs_free(ks->rows);
    DSC_Close(&ks->cache);
    ks->fill_status = st;
    (void)drv->DRV_CloseCursor(s->aux1);
    scs_p_MoveAuxErrors(s);
    return dsc_PostFillFailure(&s->stmt->messages, st, ks->fill_cause, sizeof ks->fill_cause, true, true);
  }
  (void)drv->DRV_CloseCursor(s->aux1);
  s->result_size = total;
  ks->window_start = ks->cache.state == DSC_SPILLED ? -1 : 0;
  ks->statuses = static_cast<int16_t *>(calloc(static_cast<size_t>(total) + 1, sizeof(int16_t)));
  return ks->statuses ? 0 : STATUS_NO_MEMORY;
}


namespace {

/* The first n keys of the ordered result (text: the key-block SELECT read
 * from the start) into out, read on auxiliary statement 1. */
int read_first_keys(ScrollState *s, const char *text, int32_t n, RowSet *out) {
  const DRV_Entries *drv = scs_drv(s);
  rs_free(out);
  int st = drv->DRV_Prepare(s->aux1, text);
  if (!st) st = scs_p_BindUserParams(s, s->aux1);
  if (!st) st = drv->DRV_Execute(s->aux1);
  for (int32_t got = 0; !st && got < n;) {
    RowSet batch{};
    const int32_t ask = dsc_ReadRows(s->aux1, n - got > 0xFFFF ? 0xFFFF : n - got);
    st = drv->DRV_Fetch(s->aux1, static_cast<uint16_t>(ask), &batch);
    if (st == STATUS_TRUNCATED) st = keys_cut(s->aux1);
    const int32_t m = st ? 0 : batch.rows_filled;
    if (m > 0) {
      if (out->cols_used == 0) {
        *out = batch;
        batch = RowSet{};
      } else if (rs_append_rows(out, &batch) != STATUS_OK) {
        st = STATUS_NO_MEMORY;
      }
    }
    rs_free(&batch);
    if (m < ask) break;
    got += m;
  }
  (void)drv->DRV_CloseCursor(s->aux1);
  return st ? scs_p_BuiltFailed(s, s->aux1, st, SCS_BUILT_KEY_BLOCK) : 0;
}

/* Reads up to n keys of the executed key-block SELECT on auxiliary
 * statement 1, in fetches of at most DSC_READ_BYTES of slots, and keeps in
 * out (empty) those among keys [from, from + keep) only, so that a block
 * read far ahead holds no more than it keeps. *read: the keys read. With
 * count_all the read goes on to n keys or the result's end; without, it
 * stops after the last key it keeps. */
int read_block(ScrollState *s, int32_t n, int64_t from, int64_t keep, bool count_all, RowSet *out,
               int32_t *read) {
  const DRV_Entries *drv = scs_drv(s);
  const int64_t to = from + keep;
  int32_t got = 0;
  *read = 0;
  while (got < n && (count_all || got < to)) {
    RowSet batch{};
    const int32_t ask = dsc_ReadRows(s->aux1, n - got > 0xFFFF ? 0xFFFF : n - got);
    int st = drv->DRV_Fetch(s->aux1, static_cast<uint16_t>(ask), &batch);
    if (st == STATUS_TRUNCATED) st = keys_cut(s->aux1);
    const int32_t m = st ? 0 : batch.rows_filled;
    /* The batch's keys [a, b) are kept. */
    const int32_t a = static_cast<int32_t>(std::clamp<int64_t>(from - got, 0, m));
    const int32_t b = static_cast<int32_t>(std::clamp<int64_t>(to - got, 0, m));
    const bool last = m < ask || got + m >= std::min<int64_t>(n, to);
    if (b > a && out->cols_used == 0 && a == 0 && b == m && last) {
      *out = batch; /* the one batch holds every key kept */
      batch = RowSet{};
    } else if (b > a) {
      /* Room for every key kept, made at the first. */
      if (out->cols_used == 0) st = rs_clone_layout(&out, &batch, static_cast<int32_t>(std::min<int64_t>(keep, n)));
      for (int32_t i = a; !st && i < b; i++)
        st = out->rows_filled < out->rows_alloc ? rs_put_row(out, &batch, out->rows_filled, i, 1)
                                                 : STATUS_GENERAL_ERROR;
    }
    rs_free(&batch);
    if (st) return st;
    got += m;
    *read = got;
    if (m < ask) break;
  }
  return 0;
}

/* Replaces the key rows by rows [from, from + n) of src, or by its rows
 * whose keys keep[] flags (n < 0). */
int keep_key_rows(KeySet *ks, RowSet *src, int32_t from, int32_t n, const std::vector<char> *keep) {
  RowSet *kept = nullptr;
  if (int e = rs_clone_layout(&kept, src, src->rows_filled > 0 ? src->rows_filled : 1)) return e;
  int st = 0;
  for (int32_t i = 0; i < src->rows_filled && !st; i++) {
    const bool take = keep ? (*keep)[static_cast<size_t>(i)] != 0 : i >= from && int64_t{i} < int64_t{from} + n;
    if (take) st = rs_put_row(kept, src, kept->rows_filled, i, 0);
  }
  if (st) {
    rs_destroy(&kept);
    return st;
  }
  rs_free(ks->rows);
  *ks->rows = *kept;
  free(kept);
  return 0;
}

/* Under the client's maximum rows of n the result is the first n rows of
 * the ordered result: the block keeps the keys among the first n keys. */
int limit_block(ScrollState *s, const char *first_text, int32_t n) {
  KeySet *ks = s->keyset;
  RowSet first{};
  if (int st = read_first_keys(s, first_text, n, &first)) {
    rs_free(&first);
    return st;
  }
  const uint32_t nk = scs_p_KeyCount(s);
  std::vector<char> keep(static_cast<size_t>(ks->rows->rows_filled), 0);
  for (int32_t i = 0; i < ks->rows->rows_filled; i++)
    for (int32_t j = 0; j < first.rows_filled && !keep[static_cast<size_t>(i)]; j++) {
      bool same = first.cols_used >= nk && ks->rows->cols_used >= nk;
      for (uint16_t k = 0; k < nk && same; k++)
        same = scs_p_ValueEqual(ks->rows->cols[k], i, first.cols[k], j);
      keep[static_cast<size_t>(i)] = same;
    }
  rs_free(&first);
  return keep_key_rows(ks, ks->rows, 0, -1, &keep);
}

/* The statuses of a new block of K keys (3 for the places it leaves
 * empty) and its bounds. */
int finish_block(ScrollState *s, int32_t K) {
  KeySet *ks = s->keyset;
  ks->statuses = static_cast<int16_t *>(calloc(static_cast<size_t>(K > ks->rows->rows_filled ? K : ks->rows->rows_filled) + 1, sizeof(int16_t)));
  if (!ks->statuses) return STATUS_NO_MEMORY;
  for (int32_t i = ks->rows->rows_filled; i < K; i++) ks->statuses[i] = KS_ROW_NONE;
  rs_destroy(&s->key_bounds);
  return SCS_GetKeysetBounds(s, &s->key_bounds);
}

/* The last block of a result limited to its first n rows: the last K of
 * its first n keys. */
int last_limited_block(ScrollState *s, const char *first_text, int32_t n, int32_t K) {
  KeySet *ks = s->keyset;
  KS_DropRows(ks);
  s->seek_keys_before = -1;
  RowSet first{};
  int st = read_first_keys(s, first_text, n, &first);
  if (!st && first.rows_filled == 0) st = STATUS_NO_DATA;
  if (!st) st = keep_key_rows(ks, &first, first.rows_filled > K ? first.rows_filled - K : 0, K, nullptr);
  rs_free(&first);
  return st ? st : finish_block(s, K);
}

}  // namespace

int KS_GetKeySet_DYN(ScrollState *s, int orientation, int32_t offset) {
  KeySet *ks = s->keyset;
  const DRV_Entries *drv = scs_drv(s);
  const int32_t K = s->keyset_size > 0 ? s->keyset_size : s->rowset_size;
  const int32_t n = ks->rows ? ks->rows->rows_filled : 0;
  /* Without a block to continue from, moves start at an end. */
  if (!s->key_bounds || s->key_bounds->rows_filled < 2) {
    if (orientation == OR_NEXT || orientation == OR_RELATIVE) orientation = OR_FIRST;
    else if (orientation == OR_PRIOR) orientation = OR_LAST;
  }
  s->flags &= static_cast<uint16_t>(~(SCS_FLAG_ORDER_KEYS | SCS_FLAG_KEY_FETCH));
  if (int st = scs_p_Analyse(s, &s->user_analysis, s->analysed_text)) return st;
  if (int st = scs_p_OrderByKeys(s, &s->user_analysis, &s->user_rewritten)) return st;
  s->flags |= SCS_FLAG_ORDER_KEYS;
  if (int st = scs_p_Analyse(s, &s->key_analysis, s->user_rewritten)) return st;
  int seek = 0;
  int32_t size = K;
  int64_t c = 0; /* the offset's distance, in 64 bits: -INT32_MIN does not fit 32 */
  bool trim = false;
  if (orientation == OR_RELATIVE) {
    if (offset == 0) {
      orientation = OR_NEXT;
      seek = 3;
    } else {
      c = offset < 0 ? -static_cast<int64_t>(offset) : offset;
      orientation = offset < 0 ? OR_PRIOR : OR_NEXT;
      /* Backward from a block of other than K keys (a short one, or one
       * read with another rowset size) counts from its last key,
       * inclusive. */
      seek = c >= K ? 0 : (offset < 0 && n != K ? 3 : 1);
      /* Forward from a block shorter than K (one that stops before the
       * keyset size, as the first keys of the result can), counting from
       * its last key would land short of the target: count from its
       * first key. So does a move forward that ends inside a longer
       * block. */
      if (seek == 0 && offset > 0 && (n < K || c < n)) seek = 1;
      int64_t want = seek ? K + c - 1 : c;
      /* After the last key of a longer block, the target lies c - n keys
       * on. */
      if (seek == 0 && offset > 0) want = c - n + K;
      if (seek == 3) want = std::max<int64_t>(want, n + c);
      size = static_cast<int32_t>(std::min<int64_t>(want, INT32_MAX));
      trim = true;
    }
  }
  /* The select list: the keys, then the sort items that name no key. */
  if (int st = SCR_SelListMark(&s->key_analysis)) return st;
  std::string list;
  for (uint32_t i = 0; i < scs_p_KeyCount(s); i++) list += (i ? ", " : "") + scs_p_KeyRef(s, i);
  const uint32_t nitems = s->sort_items ? s->sort_items->count : 0;
  for (uint32_t i = 0; i < nitems && i < s->sort_keys_used; i++)
    if (!(s->sort_matched && s->sort_matched[i]))
      list += std::string(", ") + static_cast<const OrderByCol *>(ARR_At(s->sort_items, i))->text;
  char *text = nullptr;
  if (int st = scs_p_Substitute(&s->key_analysis, list, &text)) return st;
  /* Under the client's maximum rows the result is its first rows: a
   * first block reads no further, a last block is the end of those rows,
   * and any other block keeps the keys among them. */
  const int32_t limit = scs_p_RowLimit(s);
  if (limit > 0 && orientation == OR_LAST) {
    free(s->key_rewritten);
    s->key_rewritten = text;
    return last_limited_block(s, text, limit, K);
  }
  if (limit > 0 && orientation == OR_FIRST && size > limit) size = limit;
  std::unique_ptr<char, decltype(&free)> first_text(limit > 0 && orientation != OR_FIRST ? strdup(text) : nullptr,
                                                    &free);
  if (limit > 0 && orientation != OR_FIRST && !first_text) {
    free(text);
    return STATUS_NO_MEMORY;
  }
  RowSet *seek_params = nullptr;
  std::vector<ParamDesc> descs;
  int st = 0;
  if (orientation != OR_FIRST && orientation != OR_LAST) {
    st = scs_p_Analyse(s, &s->key_analysis, text);
    if (!st) st = scs_p_WhereSeek(s, &s->key_analysis, orientation, seek, &text, &seek_params, &descs);
  }
  if (!st && (orientation == OR_LAST || orientation == OR_PRIOR)) {
    st = scs_p_Analyse(s, &s->key_analysis, text);
    /* The reversed text reads the forward order backwards only if its
     * NULLs change ends too: a database that keeps them at the start (or
     * the end) in both directions is told where to put them. */
    const ScrNulls nulls = s->null_collation == 2   ? SCR_NULLS_LAST
                           : s->null_collation == 4 ? SCR_NULLS_FIRST
                                                    : SCR_NULLS_AS_IS;
    if (!st) st = SCR_OrderByReverse(&s->key_analysis, nulls);
    if (!st) {
      char *rev = strdup(s->key_analysis.tree && s->key_analysis.tree->text ? s->key_analysis.tree->text : "");
      if (!rev) st = STATUS_NO_MEMORY;
      free(text);
      text = rev;
    }
  }
  if (st) {
    free(text);
    rs_destroy(&seek_params);
    return st;
  }
  free(s->key_rewritten);
  s->key_rewritten = text;
  st = drv->DRV_Prepare(s->aux1, s->key_rewritten);
  /* The seek's values go where its condition stands, among the client's
   * values of the markers the key-block SELECT keeps (not the select
   * list's, which the keys replace). */
  RowSet *params = nullptr;
  if (!st) st = scs_p_BuiltParams(s, false, seek_params, &params);
  else rs_destroy(&seek_params);
  seek_params = nullptr;
  if (!st && params) st = drv->DRV_SetParams(s->aux1, params);
  else rs_destroy(&params);
  if (!st && s->params_need_descs) {
    /* They replace any other SELECT's descriptors, also when there are none. */
    const std::vector<ParamDesc> all = scs_p_BuiltParamDescs(s, false, descs.data(), descs.size());
    st = drv->DRV_SetParamDescs(s->aux1, static_cast<uint16_t>(all.size()), all.empty() ? nullptr : all.data());
  }
  if (!st) st = drv->DRV_Execute(s->aux1);
  /* A relative move keeps K keys (fewer close to the start) of those it
   * reads, from `start` on: the others are let go as they arrive. */
  int64_t start = 0, keep = INT32_MAX;
  if (trim) {
    keep = K;
    if (seek == 1) start = c - 1;
    else if (seek == 0 && offset > 0) start = c - n;
    else if (seek == 0) start = c - K;
    else {
      keep = K < n + c ? K : n + c;
      start = n + c - K < 0 ? 0 : n + c - K;
    }
  }
  /* Every key up to the block's end is read, however far (the reads are
   * batched, and only the keys kept take room): a block cut short would
   * end the result early. */
  int32_t read = 0;
  if (!st) {
    KS_DropRows(ks);
    st = read_block(s, size, start, keep, orientation == OR_PRIOR, ks->rows, &read);
  }
  (void)drv->DRV_CloseCursor(s->aux1);
  if (st) return scs_p_BuiltFailed(s, s->aux1, st, SCS_BUILT_KEY_BLOCK);
  /* A backward read that came back short reached the first key of the
   * result: the keys it read tell how many lie before the old block's
   * first key (strictly before the first key, strictly before the last,
   * or from the last on). */
  s->seek_keys_before = -1;
  if (orientation == OR_PRIOR && read < size) {
    const int32_t f = read;
    const int32_t b = seek == 0 ? f : (seek == 1 ? f - (n - 1) : f - n);
    s->seek_keys_before = b < 0 ? 0 : b;
  }
  if (ks->rows->rows_filled == 0) return STATUS_NO_DATA;
  if (orientation == OR_LAST || orientation == OR_PRIOR) {
    RowSet *rev = ks->rows;
    RowSet *copy = nullptr;
    if (rs_dup(&copy, rev) != STATUS_OK) return STATUS_NO_MEMORY;
    if (rs_reverse(&copy) != STATUS_OK) {
      rs_destroy(&copy);
      return STATUS_NO_MEMORY;
    }
    rs_free(ks->rows);
    *ks->rows = *copy;
    free(copy);
  }
  if (first_text) {
    if (int e = limit_block(s, first_text.get(), limit)) return e;
    if (ks->rows->rows_filled == 0) return STATUS_NO_DATA;
  }
  return finish_block(s, K);
}
