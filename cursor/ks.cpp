/* Key sets: their records and lifecycle, and reading the keys: the full
 * keyset of a keyset-driven or updatable static cursor, and the key blocks
 * of mixed and dynamic ones. */
#include "cursor/ks.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

void KS_Clear(KeySet *ks) {
  if (!ks) return;
  KS_DropKeys(ks);
  ARR_Free(&ks->key_columns, nullptr);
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

void KS_DropKeys(KeySet *ks) {
  if (!ks) return;
  if (ks->rows) rs_free(ks->rows);
  free(ks->statuses);
  ks->statuses = nullptr;
  DSC_Close(&ks->cache);
  ks->window_start = 0;
  ks->fill_status = 0;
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
  KS_DropKeys(ks);
  if (int st = scs_p_KeyOrderedText(s)) return st;
  if (int st = scs_p_Analyse(s, &s->key_analysis, s->user_rewritten)) return st;
  if (int st = scs_p_SelListKeys(s, &s->key_analysis, &s->key_rewritten)) return st;
  if (int st = drv->DRV_Prepare(s->aux1, s->key_rewritten)) return scs_p_BuiltFailed(s, s->aux1, st, SCS_BUILT_KEYS);
  if (int st = scs_p_BindUserParams(s, s->aux1)) return st;
  if (int st = drv->DRV_Execute(s->aux1)) return scs_p_BuiltFailed(s, s->aux1, st, SCS_BUILT_KEYS);
  int32_t total = 0;
  int st = dsc_Open(&ks->cache, drv, s->aux1, ks->rows, &total);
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
  RowSet *params = seek_params;
  seek_params = nullptr;
  if (!st && (s->flags & SCS_FLAG_BIND_SAVED) && s->saved_params && s->saved_params->cols_used) {
    RowSet *saved = nullptr;
    if (rs_dup(&saved, s->saved_params) != STATUS_OK) st = STATUS_NO_MEMORY;
    if (!st) {
      saved->rows_filled = 1;
      if (params && rs_append_cols(saved, params) != STATUS_OK) st = STATUS_NO_MEMORY;
      rs_destroy(&params);
      params = saved;
    }
  }
  if (!st && params) st = drv->DRV_SetParams(s->aux1, params);
  else rs_destroy(&params);
  if (!st && s->params_need_descs && (descs.size() || s->user_ndescs)) {
    for (uint16_t i = 0; i < s->user_ndescs; i++) descs.push_back(s->user_descs[i]);
    st = drv->DRV_SetParamDescs(s->aux1, static_cast<uint16_t>(descs.size()), descs.data());
  }
  if (!st) st = drv->DRV_Execute(s->aux1);
  if (!st) {
    if (ks->rows) rs_free(ks->rows);
    free(ks->statuses);
    ks->statuses = nullptr;
    DSC_Close(&ks->cache);
    ks->window_start = 0;
    st = drv->DRV_Fetch(s->aux1, static_cast<uint16_t>(size > 0xFFFF ? 0xFFFF : size), ks->rows);
    if (st == STATUS_TRUNCATED) st = keys_cut(s->aux1);
  }
  (void)drv->DRV_CloseCursor(s->aux1);
  if (st) return scs_p_BuiltFailed(s, s->aux1, st, SCS_BUILT_KEY_BLOCK);
  /* A backward read that came back short reached the first key of the
   * result: the keys it read tell how many lie before the old block's
   * first key (strictly before the first key, strictly before the last,
   * or from the last on). */
  s->seek_keys_before = -1;
  if (orientation == OR_PRIOR && ks->rows->rows_filled < std::min<int32_t>(size, 0xFFFF)) {
    const int32_t f = ks->rows->rows_filled;
    const int32_t b = seek == 0 ? f : (seek == 1 ? f - (n - 1) : f - n);
    s->seek_keys_before = b < 0 ? 0 : b;
  }
  if (ks->rows->rows_filled == 0) return STATUS_NO_DATA;
  if (trim) {
    int64_t start;
    int32_t keep = K;
    if (seek == 1) start = c - 1;
    else if (seek == 0 && offset > 0) start = c - n;
    else if (seek == 0) start = c - K;
    else {
      keep = static_cast<int32_t>(K < n + c ? K : n + c);
      start = n + c - K < 0 ? 0 : n + c - K;
    }
    RowSet *kept = nullptr;
    if (int e = rs_clone_layout(&kept, ks->rows, keep)) return e;
    for (int64_t i = start; i < ks->rows->rows_filled && i < start + keep && !st; i++)
      st = rs_put_row(kept, ks->rows, kept->rows_filled, static_cast<int32_t>(i), 0);
    if (st) {
      rs_destroy(&kept);
      return st;
    }
    rs_free(ks->rows);
    *ks->rows = *kept;
    free(kept);
    if (ks->rows->rows_filled == 0) return STATUS_NO_DATA;
  }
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
  ks->statuses = static_cast<int16_t *>(calloc(static_cast<size_t>(K > ks->rows->rows_filled ? K : ks->rows->rows_filled) + 1, sizeof(int16_t)));
  if (!ks->statuses) return STATUS_NO_MEMORY;
  for (int32_t i = ks->rows->rows_filled; i < K; i++) ks->statuses[i] = KS_ROW_NONE;
  rs_destroy(&s->key_bounds);
  if (int e = SCS_GetKeysetBounds(s, &s->key_bounds)) return e;
  return 0;
}
