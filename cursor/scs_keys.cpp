/* Keysets and fetches by key: the SQL rewrites that turn the user's SELECT
 * into the keyset SELECT and the rows-by-key SELECT, the full keyset read
 * at execute, and the keyset fetch. Rows read by key values are placed by
 * matching the key values they carry (the key columns ride along as
 * trailing select items and are stripped), never by their position in the
 * reply, so a row whose sort columns another session changed still lands
 * under its own key; a key no row answers is a deleted row. */
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/protocol.h"
#include "agent/rowset.h"
#include "cursor/ks.h"
#include "cursor/rv.h"
#include "cursor/scs.h"
#include "cursor/ss.h"
#include "jdbc/j-layer.h"
#include "sql/sqltree.h"
#include "support/log.h"
#include "support/sql_types.h"

#define SRC "ks"

ParamDesc scs_p_ParamDescOf(int32_t sql_type, int32_t size, int32_t digits) {
  int32_t ctype;
  switch (sql_type) {
    case SQLTYPE_INTEGER: ctype = SQLTYPE_INTEGER; break;
    case SQLTYPE_SMALLINT: ctype = SQLTYPE_SMALLINT; break;
    case SQLTYPE_FLOAT: case SQLTYPE_DOUBLE: ctype = SQLTYPE_DOUBLE; break;
    case SQLTYPE_REAL: ctype = SQLTYPE_REAL; break;
    case SQLTYPE_DATE: case SQLTYPE_TIME: case SQLTYPE_TIMESTAMP: case SQLTYPE_TYPE_DATE: case SQLTYPE_TYPE_TIME: case SQLTYPE_TYPE_TIMESTAMP: ctype = sql_type; break;
    case SQLTYPE_WLONGVARCHAR: case SQLTYPE_WVARCHAR: case SQLTYPE_WCHAR: ctype = SQLTYPE_WCHAR; break;
    case SQLTYPE_BIT: ctype = SQLTYPE_BIT; break;
    case SQLTYPE_TINYINT: ctype = SQLTYPE_TINYINT; break;
    case SQLTYPE_LONGVARBINARY: case SQLTYPE_VARBINARY: case SQLTYPE_BINARY: ctype = SQLTYPE_BINARY; break;
    default: ctype = SQLTYPE_CHAR; break;
  }
  return ParamDesc{sql_type, ctype, static_cast<uint32_t>(size), static_cast<uint16_t>(digits), 1};
}

uint32_t scs_p_KeyCount(const ScrollState *s) {
  return s->keyset && s->keyset->key_columns ? s->keyset->key_columns->count : 0;
}

namespace {

ItemArray *key_columns(const ScrollState *s) { return s->keyset ? s->keyset->key_columns : nullptr; }
uint32_t key_count(const ScrollState *s) { return scs_p_KeyCount(s); }
const ColumnRef *key_at(const ScrollState *s, uint32_t i) {
  return static_cast<const ColumnRef *>(ARR_At(key_columns(s), i));
}

/* The reference to key column i in generated text. */
std::string key_ref(const ScrollState *s, uint32_t i) {
  char *t = SCS_QualifyColName(s->keyset->table_count, key_at(s, i));
  std::string out = t ? t : "";
  free(t);
  return out;
}

void log_analyse_failure(const ScrStatement *a, const char *text) {
  log_msg(7, SRC, __LINE__, "SCR_AnalyseSQL failed: %s", text);
  log_msg(7, SRC, __LINE__, "%s", a->errorMessage ? a->errorMessage : "");
  log_msg(7, SRC, __LINE__, "%s", a->errorPosition ? a->errorPosition : "");
}

/* Analyses text into a (reset first); logs a failure. */
int analyse(ScrollState *s, ScrStatement *a, const char *text) {
  std::string copy = text ? text : "";
  SCR_Reset(a);
  int st = SCR_AnalyseSQL(a, copy.c_str(), 0, s->keep_qualifiers);
  if (st) log_analyse_failure(a, copy.c_str());
  return st;
}

/* The regenerated text of a marked statement with piece put at its
 * marker, into *out (replacing it). */
int substitute(const ScrStatement *a, const std::string &piece, char **out) {
  if (!a->tree || !a->tree->text) return STATUS_GENERAL_ERROR;
  char *text = nullptr;
  if (int st = SCR_InsertAtMarker(a->tree->text, piece.c_str(), &text)) return st;
  free(*out);
  *out = text;
  return 0;
}

/* The ORDER BY completed with the key columns not already in it (up to the
 * driver's ORDER BY column limit). */
int order_by_keys(ScrollState *s, ScrStatement *a, char **out) {
  const bool had_order = (a->flags & SCR_F_ORDER_BY) != 0;
  uint32_t existing = 0;
  if (had_order) {
    ItemArray *items = ARR_New(sizeof(OrderByCol));
    if (!items) return STATUS_NO_MEMORY;
    if (SCR_OrderByColsGet(a, items) == 0) existing = items->count;
    ARR_Free(&items, nullptr);
  }
  if (int st = SCR_OrderByMark(a)) return st;
  std::string piece = had_order ? "" : " ORDER BY ";
  uint32_t appended = 0;
  for (uint32_t i = 0; i < key_count(s); i++) {
    if (key_at(s, i)->sortPosition != 0) continue;
    if (s->sort_column_limit > 0 && appended + existing >= static_cast<uint32_t>(s->sort_column_limit)) break;
    if (!(appended == 0 && existing == 0)) piece += ", ";
    piece += key_ref(s, i);
    appended++;
  }
  return substitute(a, piece, out);
}

/* The key columns as the select list. */
int sel_list_keys(ScrollState *s, ScrStatement *a, char **out) {
  if (int st = SCR_SelListMark(a)) return st;
  std::string piece;
  for (uint32_t i = 0; i < key_count(s); i++) piece += (i ? ", " : "") + key_ref(s, i);
  return substitute(a, piece, out);
}

/* The select list followed by the key columns. */
int sel_list_plus_keys(ScrollState *s, ScrStatement *a, char **out) {
  SqlNode *list = scr_First(a->tree, SQLK_SELECT_LIST);
  const char *list_text = list ? SCR_NodeText(list) : nullptr; /* an inner node's text is built on demand */
  if (!list_text) return STATUS_GENERAL_ERROR;
  std::string items = list_text;
  if (items == "*") {
    items.clear();
    const TableName *tv = static_cast<const TableName *>(s->tables->items);
    for (uint32_t t = 0; t < s->tables->count; t++) {
      std::string name = tv[t].alias[0] ? tv[t].alias
                         : tv[t].owner[0] ? std::string(tv[t].owner) + "." + tv[t].table
                                          : std::string(tv[t].table);
      items += (t ? ", " : "") + name + ".*";
    }
  }
  if (int st = SCR_SelListMark(a)) return st;
  for (uint32_t i = 0; i < key_count(s); i++) items += ", " + key_ref(s, i);
  return substitute(a, items, out);
}

/* Which key values of a rows-by-key batch are NULL: one flag per group and
 * key column, in parameter order; empty when none is. */
using NullKeys = std::vector<char>;

/* Rows by key: groups of "key = ?" joined by OR; a key value flagged in
 * nulls is matched with "key IS NULL" and takes no parameter ("= ?" never
 * matches a NULL). 15 for 0 groups. */
int where_keys_equal(ScrollState *s, ScrStatement *a, uint32_t groups, const NullKeys &nulls, char **out) {
  if (groups == 0 || key_count(s) == 0) return STATUS_GENERAL_ERROR;
  if (int st = SCR_WhereMark(a)) return st;
  std::string piece = (a->flags & SCR_F_WHERE) ? "" : " WHERE ";
  piece += "( ";
  for (uint32_t g = 0; g < groups; g++) {
    if (g) piece += " OR ";
    for (uint32_t i = 0; i < key_count(s); i++) {
      const bool is_null = !nulls.empty() && nulls[g * key_count(s) + i];
      piece += (i ? " AND " : "") + key_ref(s, i) + (is_null ? " IS NULL" : " = ?");
    }
  }
  piece += " )";
  return substitute(a, piece, out);
}

ParamDesc param_desc_of(const ColumnRef *c) { return scs_p_ParamDescOf(c->sqlType, c->columnSize, c->decimalDigits); }

/* The generated descriptors: the key columns once per group (but for the
 * NULL key values, which take no parameter), then the user's. */
int key_param_descs(ScrollState *s, uint32_t groups, const NullKeys &nulls) {
  uint32_t n = key_count(s) * groups + s->user_ndescs;
  for (char f : nulls) n -= f ? 1 : 0;
  if (n > 0xFFFF) return STATUS_GENERAL_ERROR;
  ParamDesc *d = static_cast<ParamDesc *>(malloc(sizeof(ParamDesc) * (n ? n : 1)));
  if (!d) return STATUS_NO_MEMORY;
  uint32_t k = 0;
  for (uint32_t g = 0; g < groups; g++)
    for (uint32_t i = 0; i < key_count(s); i++)
      if (nulls.empty() || !nulls[g * key_count(s) + i]) d[k++] = param_desc_of(key_at(s, i));
  for (uint16_t i = 0; i < s->user_ndescs; i++) d[k++] = s->user_descs[i];
  free(s->gen_descs);
  s->gen_descs = d;
  s->gen_ndescs = static_cast<uint16_t>(n);
  return 0;
}

}  // namespace

int scs_p_CopyValue(const ColumnBuffer &src, int32_t r, ColumnBuffer &dst) {
  dst.ind[0] = src.ind[r];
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
    memcpy(rs_slot(&dst, 0), &copy, sizeof copy);
  } else {
    memcpy(rs_slot(&dst, 0), rs_slot(&src, r), src.elem_len);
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
 * followed by a copy of the saved parameters under flag 0x8. */
int key_param_row(ScrollState *s, const RowSet *keys, int32_t first, int32_t real, uint32_t groups,
                  const NullKeys &nulls, RowSet **out) {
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
  for (uint16_t c = 0; c < ncols; c++) {
    p->cols[c].type = keys->cols[c % nk].type;
    p->cols[c].elem_len = keys->cols[c % nk].elem_len;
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
  if ((s->flags & SCS_FLAG_BIND_SAVED) && s->saved_params && s->saved_params->cols_used) {
    RowSet *saved = nullptr;
    if (rs_dup(&saved, s->saved_params) != STATUS_OK) {
      rs_destroy(&p);
      return STATUS_NO_MEMORY;
    }
    saved->rows_filled = 1;
    if (!p) { /* every key value NULL: the saved ones alone */
      *out = saved;
      return 0;
    }
    /* saved's columns become the keys' followed by its own. */
    if (rs_append_cols(saved, p) != STATUS_OK) {
      rs_destroy(&saved);
      rs_destroy(&p);
      return STATUS_NO_MEMORY;
    }
    rs_destroy(&p);
    p = saved;
  }
  *out = p;
  return 0;
}

/* Whether value ra of column a equals value rb of column b. */
bool value_equal(const ColumnBuffer &a, int32_t ra, const ColumnBuffer &b, int32_t rb) {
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
    default: return a.elem_len == b.elem_len && memcmp(x, y, a.elem_len) == 0;
  }
}

/* The prepared key-fetch SELECT: the user's SELECT with its ORDER BY
 * completed by the keys, rows-per-batch groups of key conditions, and the
 * key columns as trailing select items. */
int prepare_key_fetch(ScrollState *s, uint32_t groups, const NullKeys &nulls) {
  if (int st = analyse(s, &s->user_analysis, s->analysed_text)) return st;
  if (int st = order_by_keys(s, &s->user_analysis, &s->user_rewritten)) return st;
  s->flags |= SCS_FLAG_ORDER_KEYS;
  if (int st = analyse(s, &s->user_analysis, s->user_rewritten)) return st;
  char *text = nullptr;
  if (int st = where_keys_equal(s, &s->user_analysis, groups, nulls, &text)) return st;
  int st = analyse(s, &s->user_analysis, text);
  if (!st) st = sel_list_plus_keys(s, &s->user_analysis, &text);
  if (st) {
    free(text);
    return st;
  }
  std::string sql = text;
  free(text);
  if (s->concurrency == SCS_LOCK && !s->lock_by_update) sql += " FOR UPDATE";
  s->flags |= SCS_FLAG_KEY_FETCH;
  /* A text with NULL keys serves only its own batch: the next call builds
   * the plain one again. */
  if (nulls.empty())
    s->flags &= static_cast<uint16_t>(~SCS_FLAG_ROWSET_CHANGED);
  else
    s->flags |= SCS_FLAG_ROWSET_CHANGED;
  return scs_drv(s)->DRV_Prepare(s->stmt_handle, sql.c_str());
}

}  // namespace

/* ---- fetch batches ---------------------------------------------------------- */

void SCS_GetFetchBatches(const ScrollState *s, int32_t *batches, int32_t *last, int32_t *per) {
  const int32_t nk = static_cast<int32_t>(key_count(s) ? key_count(s) : 1);
  int32_t p = (s->param_limit - s->user_ndescs) / nk;
  if (p < 1) p = 1;
  if (p > s->rowset_size) p = s->rowset_size;
  *per = p;
  *batches = s->rowset_size / p + (s->rowset_size % p ? 1 : 0);
  *last = s->rowset_size % p ? s->rowset_size % p : p;
}

/* ---- the full keyset --------------------------------------------------------- */

int KS_GetKeySet_KSD(ScrollState *s) {
  KeySet *ks = s->keyset;
  if (!ks || key_count(s) == 0) return STATUS_GENERAL_ERROR;
  const DRV_Entries *drv = scs_drv(s);
  if (s->flags & SCS_FLAG_KEY_FETCH) {
    s->flags &= static_cast<uint16_t>(~(SCS_FLAG_ORDER_KEYS | SCS_FLAG_KEY_FETCH));
    if (int st = analyse(s, &s->user_analysis, s->analysed_text)) return st;
  }
  if (!(s->flags & SCS_FLAG_ORDER_KEYS)) {
    if (int st = order_by_keys(s, &s->user_analysis, &s->user_rewritten)) return st;
    s->flags |= SCS_FLAG_ORDER_KEYS;
  }
  if (int st = analyse(s, &s->key_analysis, s->user_rewritten)) return st;
  if (int st = sel_list_keys(s, &s->key_analysis, &s->key_rewritten)) return st;
  if (int st = drv->DRV_Prepare(s->aux1, s->key_rewritten)) {
    if (JStmt *a = scs_stmt(s->aux1)) {
      clearErrors(&s->stmt->messages);
      listAppend(&s->stmt->messages, a->messages.head);
      a->messages.head = nullptr;
    }
    return st;
  }
  if (int st = scs_p_BindUserParams(s, s->aux1)) return st;
  if (int st = drv->DRV_Execute(s->aux1)) return st;
  if (ks->rows) rs_free(ks->rows);
  free(ks->statuses);
  ks->statuses = nullptr;
  DSC_Close(&ks->cache);
  int32_t total = 0;
  int st = dsc_Open(&ks->cache, drv, s->aux1, ks->rows, &total);
  (void)drv->DRV_CloseCursor(s->aux1);
  if (st) {
    log_msg(3, SRC, __LINE__, "KS_GetKeySet_KSD: Could not fill dataset cache");
    return st;
  }
  s->result_size = total;
  ks->window_start = ks->cache.state == DSC_SPILLED ? -1 : 0;
  ks->statuses = static_cast<int16_t *>(calloc(static_cast<size_t>(total) + 1, sizeof(int16_t)));
  return ks->statuses ? 0 : STATUS_NO_MEMORY;
}

int scs_p_BindUserParams(ScrollState *s, DrvHandle stmt) {
  const DRV_Entries *drv = scs_drv(s);
  if (s->flags & SCS_FLAG_BIND_SAVED) {
    RowSet *copy = nullptr;
    if (int st = scs_p_CopyRowSet(s->saved_params, &copy)) return st;
    if (int st = drv->DRV_SetParams(stmt, copy)) return st;
  }
  if (s->params_need_descs && s->user_ndescs)
    if (int st = drv->DRV_SetParamDescs(stmt, s->user_ndescs, s->user_descs)) return st;
  return 0;
}

int scs_p_BuildKeysBeforeExecute(ScrollState *s) {
  if (s->user_analysis.kind != SCR_KIND_SELECT || key_count(s) == 0) return 0;
  const bool plain =
      !(s->analysis_flags & (SCR_F_GROUP_BY | SCR_F_UNION | SCR_F_JOIN | SCR_F_AGGREGATE));
  const bool full_keyset = s->cursor_type == SCS_KEYSET && s->keyset_size == 0;
  const bool updatable_static = s->cursor_type == SCS_STATIC && s->concurrency != SCS_READ_ONLY && plain;
  if (!full_keyset && !updatable_static) return 0;
  if (int st = KS_GetKeySet_KSD(s)) {
    scs_p_MoveAuxErrors(s);
    return st;
  }
  if (!updatable_static) return 0;
  /* Snapshot rows and keys in the same order. */
  std::string sql = s->user_rewritten ? s->user_rewritten : "";
  if (sql.empty()) return STATUS_NO_MEMORY;
  if (s->concurrency == SCS_LOCK && !s->lock_by_update) sql += " FOR UPDATE";
  if (int st = scs_drv(s)->DRV_Prepare(s->stmt_handle, sql.c_str())) return st;
  return scs_p_BindUserParams(s, s->stmt_handle);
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
  int st = prepare_key_fetch(s, groups, nulls);
  if (!st && s->params_need_descs) {
    st = key_param_descs(s, groups, nulls);
    if (!st) st = scs_drv(s)->DRV_SetParamDescs(s->stmt_handle, s->gen_ndescs, s->gen_descs);
  }
  return st;
}
}  // namespace

int scs_p_FetchByKeys(ScrollState *s, DrvHandle stmt, bool prepared, const RowSet *keys, int32_t base,
                      int32_t wanted, RowSet *out, uint8_t *found, int32_t *missing) {
  const DRV_Entries *drv = scs_drv(s);
  *missing = 0;
  rs_free(out);
  int32_t batches = 0, last = 0, per = 0;
  SCS_GetFetchBatches(s, &batches, &last, &per);
  /* NULL key values ("= ?" never matches them) need a text of their own,
   * made when a batch's NULL keys differ from those of the prepared text
   * (the plain one when the caller prepared it). */
  NullKeys prepared_nulls;
  bool stale = !prepared;
  RowSet fetched{};
  for (int32_t b = 0; b < batches; b++) {
    const int32_t real = wanted - b * per < per ? wanted - b * per : per;
    if (real <= 0) break;
    const NullKeys nulls = null_keys(keys, base + b * per, real, static_cast<uint32_t>(per));
    if (stale || nulls != prepared_nulls) {
      if (int st = prepare_by_keys(s, stmt, static_cast<uint32_t>(per), nulls)) {
        rs_free(&fetched);
        return st;
      }
      prepared_nulls = nulls;
      stale = false;
    }
    RowSet *params = nullptr;
    if (int st = key_param_row(s, keys, base + b * per, real, static_cast<uint32_t>(per), nulls, &params)) {
      rs_free(&fetched);
      return st;
    }
    int st = drv->DRV_SetParams(stmt, params);
    if (!st) st = drv->DRV_Execute(stmt);
    /* The bridge may deliver fewer rows per call than asked (one at a time
     * for long character and binary columns): read until the batch's rows
     * are in or the result ends. */
    for (int32_t got = 0; !st && got < real;) {
      RowSet batch{};
      st = drv->DRV_Fetch(stmt, static_cast<uint16_t>(per - got), &batch);
      const int32_t n = st ? 0 : batch.rows_filled;
      if (n > 0) {
        if (fetched.cols_used == 0) {
          fetched = batch;
          batch = RowSet{};
        } else if (rs_append_rows(&fetched, &batch) != STATUS_OK) {
          st = STATUS_NO_MEMORY;
        }
      }
      rs_free(&batch);
      if (n == 0) break;
      got += n;
    }
    if (st) {
      rs_free(&fetched);
      return st;
    }
  }
  const uint16_t nk = static_cast<uint16_t>(key_count(s));
  if (fetched.cols_used <= nk) {
    /* No row came back: every key asked for is gone. */
    for (int32_t i = 0; i < wanted; i++) found[i] = 0;
    *missing = wanted;
    rs_free(&fetched);
    return 0;
  }
  const uint16_t user_cols = static_cast<uint16_t>(fetched.cols_used - nk);
  RowSet *placed = nullptr;
  if (int st = rs_clone_layout(&placed, &fetched, wanted > 0 ? wanted : 1)) {
    rs_free(&fetched);
    return st;
  }
  int st = 0;
  auto carries_key = [&](int32_t j, int32_t i) {
    bool same = true;
    for (uint16_t k = 0; k < nk && same; k++) same = value_equal(fetched.cols[user_cols + k], j, keys->cols[k], base + i);
    return same;
  };
  /* Rows mostly come in key order: the row after the last match is tried
   * first, so placing an ordered reply costs one comparison per row. */
  int32_t next = 0;
  for (int32_t i = 0; i < wanted && !st; i++) {
    int32_t match = next < fetched.rows_filled && carries_key(next, i) ? next : -1;
    for (int32_t j = 0; j < fetched.rows_filled && match < 0; j++)
      if (carries_key(j, i)) match = j;
    if (match >= 0) next = match + 1;
    found[i] = match >= 0;
    if (match >= 0) {
      st = rs_put_row(placed, &fetched, placed->rows_filled, match, 0);
    } else {
      st = rs_insert_row(placed, placed->rows_filled);
      (*missing)++;
    }
  }
  rs_free(&fetched);
  while (!st && placed->cols_used > user_cols) st = rs_delete_col(placed, placed->cols_used - 1);
  if (st) {
    rs_destroy(&placed);
    return st;
  }
  *out = *placed;
  free(placed);
  return 0;
}

int scs_p_RowsByKeys(ScrollState *s, StatusRowSet *out, const RowSet *keys, int32_t base, int32_t wanted,
                     int16_t *key_statuses, bool prepare, int32_t *missing) {
  const DRV_Entries *drv = scs_drv(s);
  *missing = 0;
  int32_t batches = 0, last = 0, per = 0;
  SCS_GetFetchBatches(s, &batches, &last, &per);
  const bool prepared = !(prepare || !(s->flags & SCS_FLAG_KEY_FETCH) || (s->flags & SCS_FLAG_ROWSET_CHANGED));
  std::vector<uint8_t> found(static_cast<size_t>(wanted > 0 ? wanted : 1));
  rs_free(&out->rows);
  if (int st = scs_p_FetchByKeys(s, s->stmt_handle, prepared, keys, base, wanted, &out->rows, found.data(),
                                 missing))
    return st;
  if (s->concurrency != SCS_LOCK) (void)drv->DRV_CloseCursor(s->stmt_handle);
  if (out->rows.cols_used == 0 && wanted > 0 && s->result_cols) {
    /* No row came back: the all-NULL rows take the result's layout. */
    if (int st = rs_from_coldescs(s->result_cols, s->result_ncols, wanted, &out->rows)) return st;
    out->rows.rows_filled = wanted;
  }
  for (int32_t i = 0; i < wanted; i++) {
    int16_t &status = key_statuses[i];
    if (found[i]) {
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
  if (!ks || !ks->statuses || key_count(s) == 0) return STATUS_CURSOR_STATE;
  int32_t index = 0;
  if (s->keyset_size == 0) {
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
  if (int st = scs_p_RowsByKeys(s, out, ks->rows, base, wanted, ks->statuses + index, false, &missing)) return st;
  return scs_p_AfterKeyedFetch(s, index, s->rowset_size, &out->rows);
}

int scs_p_AfterKeyedFetch(ScrollState *s, int32_t first, int32_t count, const RowSet *rows) {
  if (s->analysis_flags & (SCR_F_GROUP_BY | SCR_F_UNION | SCR_F_JOIN | SCR_F_AGGREGATE)) return 0;
  /* Compared select-list columns: the rows just delivered are the values. */
  if (s->concurrency == SCS_VALUES && scs_p_CompareSelectCols(s)) {
    if (int st = scs_p_KeepRowsAsCompareValues(s, rows)) return st;
  } else if (s->concurrency == SCS_VALUES || (s->cursor_type == SCS_DYNAMIC && s->row_versions)) {
    /* Row versions of a dynamic cursor are digests of these values too. */
    int32_t batches = 0, last = 0, per = 0;
    SCS_GetFetchBatches(s, &batches, &last, &per);
    if (int st = scs_p_GetOptConcColVals(s, nullptr, first, batches, per, last)) return st;
  }
  if (s->concurrency == SCS_LOCK && s->lock_by_update) return scs_p_LockRows(s, first, count);
  return 0;
}

/* ---- key blocks and seeks ------------------------------------------------------ */

namespace {

enum { OR_NEXT = 1, OR_FIRST = 2, OR_LAST = 3, OR_PRIOR = 4, OR_RELATIVE = 6 };

/* One position of the sort order: the sort items in order, then the key
 * columns not named in the ORDER BY. */
struct SortPos {
  bool item;          /* a sort item (else a key column) */
  bool matched;       /* a sort item naming a key column */
  const OrderByCol *o;
  uint32_t key;       /* key column index (key columns and matched items) */
  uint32_t value_col; /* column of the key bounds holding the boundary value */
};

std::vector<SortPos> sort_order(const ScrollState *s) {
  std::vector<SortPos> v;
  const uint32_t nk = key_count(s);
  uint32_t extra = 0;
  const uint32_t nitems = s->sort_items ? s->sort_items->count : 0;
  for (uint32_t i = 0; i < nitems; i++) {
    SortPos p{true, s->sort_matched && s->sort_matched[i], static_cast<const OrderByCol *>(ARR_At(s->sort_items, i)), 0, 0};
    if (p.matched) {
      for (uint32_t k = 0; k < nk; k++)
        if (key_at(s, k)->sortPosition == i + 1) p.key = k;
      p.value_col = p.key;
    } else {
      p.value_col = nk + extra++;
    }
    v.push_back(p);
  }
  for (uint32_t k = 0; k < nk; k++)
    if (key_at(s, k)->sortPosition == 0) v.push_back(SortPos{false, false, nullptr, k, k});
  return v;
}

std::string pos_text(const ScrollState *s, const SortPos &p) {
  return p.item ? std::string(p.o->text) : key_ref(s, p.key);
}

bool bound_null(const RowSet *bounds, int32_t row, uint32_t col) {
  return col >= bounds->cols_used || bounds->cols[col].ind[row] != 0;
}

/* The continuation condition after the boundary row, with its parameter
 * row. */
int where_seek(ScrollState *s, ScrStatement *a, int orientation, int seek, char **out_text,
               RowSet **params, std::vector<ParamDesc> *descs) {
  *params = nullptr;
  if (orientation != OR_NEXT && orientation != OR_PRIOR) return STATUS_GENERAL_ERROR;
  const RowSet *bounds = s->key_bounds;
  if (!bounds || bounds->rows_filled < 2) return STATUS_GENERAL_ERROR;
  if (int st = SCR_WhereMark(a)) return st;
  const bool use_last = (seek == 1 || seek == 3) != (orientation == OR_NEXT);
  const int32_t brow = use_last ? 1 : 0;
  const bool inclusive = seek == 2 || seek == 3;
  const std::vector<SortPos> order = sort_order(s);
  const uint32_t terms = s->sort_keys_used < order.size() ? s->sort_keys_used : static_cast<uint32_t>(order.size());
  std::string piece = (a->flags & SCR_F_WHERE) ? "" : " WHERE ";
  piece += "( ";
  std::vector<uint32_t> cols; /* parameter columns of the key bounds, in order */
  bool first_term = true;
  for (uint32_t t = 1; t <= terms; t++) {
    std::string term;
    std::vector<uint32_t> tcols;
    bool omit = false;
    for (uint32_t i = 0; i + 1 < t; i++) {
      const SortPos &p = order[i];
      /* A NULL boundary value of a sort item or of a key column that may
       * hold NULL (a unique index over a nullable column) is matched with
       * IS NULL: "= ?" never matches it. */
      if (bound_null(bounds, brow, p.value_col)) {
        term += pos_text(s, p) + " IS NULL AND ";
      } else if (p.item) {
        term += pos_text(s, p) + " = ? AND ";
        tcols.push_back(p.value_col);
      } else {
        term += pos_text(s, p) + " = ? AND ";
        tcols.push_back(p.value_col);
      }
    }
    const SortPos &c = order[t - 1];
    bool up = !(c.item && c.o->desc);
    if (orientation == OR_PRIOR) up = !up;
    /* An inclusive seek admits the boundary row itself: only the last
     * term, which compares the whole sort order, may do so; in an earlier
     * term it would also admit the rows that tie there and lie before it. */
    const bool incl = inclusive && t == terms;
    const char *op = up ? (incl ? ">=" : ">") : (incl ? "<=" : "<");
    /* Sort items that are not keys, and keys that may hold NULL, place
     * their NULLs by the database's null collation. */
    const bool nulls_possible = (c.item && !c.matched) || key_at(s, c.key)->nullable ||
                                bound_null(bounds, brow, c.value_col);
    if (nulls_possible) {
      const int n = s->null_collation;
      const bool asc = !(c.item && c.o->desc), next = orientation == OR_NEXT;
      const bool nulls_ahead = (n == 0 && ((asc && next) || (!asc && !next))) ||
                               (n == 1 && ((!asc && next) || (asc && !next))) ||
                               (n == 2 && !next) || (n == 4 && next);
      const bool bnull = bound_null(bounds, brow, c.value_col);
      if (!bnull && nulls_ahead) {
        term += " (" + pos_text(s, c) + " " + op + " ? OR " + pos_text(s, c) + " IS NULL) ";
        tcols.push_back(c.value_col);
      } else if (!bnull) {
        term += pos_text(s, c) + " " + op + " ? ";
        tcols.push_back(c.value_col);
      } else if (!nulls_ahead) {
        term += pos_text(s, c) + " IS NOT NULL ";
      } else {
        omit = true;
      }
    } else {
      term += pos_text(s, c) + " " + op + " ? ";
      tcols.push_back(c.value_col);
    }
    if (omit) continue;
    if (!first_term) piece += " OR ";
    piece += term;
    first_term = false;
    cols.insert(cols.end(), tcols.begin(), tcols.end());
    for (uint32_t pc : tcols) {
      const SortPos *sp = nullptr;
      for (const SortPos &p : order)
        if (p.value_col == pc) sp = &p;
      if (sp && sp->item)
        descs->push_back(ParamDesc{sp->o->sqlType, 1, static_cast<uint32_t>(sp->o->columnSize),
                                   static_cast<uint16_t>(sp->o->decimalDigits), 1});
      else if (sp)
        descs->push_back(param_desc_of(key_at(s, sp->key)));
    }
  }
  /* Every term omitted (NULL boundary values with NULLs ahead and nothing
   * after them to tell rows apart): no row lies beyond the boundary. */
  if (first_term) piece += "1 = 0";
  piece += " )";
  if (int st = substitute(a, piece, out_text)) return st;
  if (cols.empty()) return 0;
  if (cols.size() > 0xFFFF) return STATUS_GENERAL_ERROR;
  RowSet *p = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  if (!p) return STATUS_NO_MEMORY;
  const uint16_t n = static_cast<uint16_t>(cols.size());
  if (rs_init(p, n) != STATUS_OK) {
    free(p);
    return STATUS_NO_MEMORY;
  }
  for (uint16_t i = 0; i < n; i++) {
    p->cols[i].type = bounds->cols[cols[i]].type;
    p->cols[i].elem_len = bounds->cols[cols[i]].elem_len;
  }
  p->cols_used = n;
  int st = rs_alloc_rows(p, 1);
  for (uint16_t i = 0; !st && i < n; i++) st = copy_value(bounds->cols[cols[i]], brow, p->cols[i]);
  if (st) {
    rs_destroy(&p);
    return STATUS_NO_MEMORY;
  }
  p->rows_filled = 1;
  *params = p;
  return 0;
}

}  // namespace

int SCS_GetKeysetBounds(ScrollState *s, RowSet **out) {
  *out = nullptr;
  RowSet *keys = s->keyset->rows;
  if (!keys || keys->rows_filled == 0) return 0;
  RowSet *b = nullptr;
  if (int st = rs_clone_layout(&b, keys, 2)) return st;
  int st = rs_put_row(b, keys, 0, 0, 0);
  if (!st) st = rs_put_row(b, keys, 1, keys->rows_filled - 1, 0);
  while (!st && keys->cols_used > key_count(s)) st = rs_delete_col(keys, keys->cols_used - 1);
  if (st) {
    rs_destroy(&b);
    return st;
  }
  *out = b;
  return 0;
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
  if (int st = analyse(s, &s->user_analysis, s->analysed_text)) return st;
  if (int st = order_by_keys(s, &s->user_analysis, &s->user_rewritten)) return st;
  s->flags |= SCS_FLAG_ORDER_KEYS;
  if (int st = analyse(s, &s->key_analysis, s->user_rewritten)) return st;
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
  for (uint32_t i = 0; i < key_count(s); i++) list += (i ? ", " : "") + key_ref(s, i);
  const uint32_t nitems = s->sort_items ? s->sort_items->count : 0;
  for (uint32_t i = 0; i < nitems && i < s->sort_keys_used; i++)
    if (!(s->sort_matched && s->sort_matched[i]))
      list += std::string(", ") + static_cast<const OrderByCol *>(ARR_At(s->sort_items, i))->text;
  char *text = nullptr;
  if (int st = substitute(&s->key_analysis, list, &text)) return st;
  RowSet *seek_params = nullptr;
  std::vector<ParamDesc> descs;
  int st = 0;
  if (orientation != OR_FIRST && orientation != OR_LAST) {
    st = analyse(s, &s->key_analysis, text);
    if (!st) st = where_seek(s, &s->key_analysis, orientation, seek, &text, &seek_params, &descs);
  }
  if (!st && (orientation == OR_LAST || orientation == OR_PRIOR)) {
    st = analyse(s, &s->key_analysis, text);
    if (!st) st = SCR_OrderByReverse(&s->key_analysis);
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
  }
  (void)drv->DRV_CloseCursor(s->aux1);
  if (st) return st;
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

/* ---- dynamic cursors ----------------------------------------------------------- */

static int dynamic_fetch(ScrollState *s, int orientation, int32_t offset, StatusRowSet *out) {
  KeySet *ks = s->keyset;
  for (int attempt = 0; attempt < 3; attempt++) {
    (void)scs_drv(s)->DRV_CloseCursor(s->stmt_handle);
    int st = KS_GetKeySet_DYN(s, attempt == 0 ? orientation : OR_RELATIVE, attempt == 0 ? offset : 0);
    if (st) return st;
    const int32_t keys = ks->rows->rows_filled;
    int32_t missing = 0;
    srs_reset(out, s->rowset_size);
    st = scs_p_RowsByKeys(s, out, ks->rows, 0, keys, ks->statuses, true, &missing);
    if (st) return st;
    if (missing == 0) {
      for (int32_t i = 0; i < keys && i < out->count; i++) out->statuses[i] = 0;
      if (int st = scs_p_AfterKeyedFetch(s, 0, s->rowset_size, &out->rows)) return st;
      /* With row versions the statuses say which rows others changed: the
       * digests are taken over the values just re-read. */
      if (s->row_versions && rv_Registered(&s->rowver)) {
        const RowSet *vals = s->compare_values ? s->compare_values : &out->rows;
        if (vals->rows_filled > out->count) return STATUS_GENERAL_ERROR;
        return RV_CheckRows(&s->rowver, ks, vals, out->statuses);
      }
      return 0;
    }
  }
  return STATUS_TOO_MANY_UPDATES;
}

/* A relative move back whose block read reached the first key of the
 * result, c rows back from a rowset with `before` rows ahead of it: true
 * when the move ends before row 1. Counted from after the end (abs_c > 0,
 * the absolute move abs_c rows back from the end), such a move gives the
 * first rowset when abs_c <= R, else it ends before the start; from a
 * rowset, when that rowset began at row 1 or c > R. */
static bool lands_before_start(int64_t before, int64_t c, int64_t abs_c, int32_t R) {
  if (abs_c > 0) return abs_c > R;
  return before == 0 || c > R;
}

static int dynamic_scroll(ScrollState *s, int32_t offset, int32_t orientation, StatusRowSet *out,
                          int64_t abs_c) {
  const int32_t R = s->rowset_size;
  auto run = [&](int o, int32_t off) {
    rs_free(&out->rows);
    srs_reset(out, R);
    int st = dynamic_fetch(s, o, off, out);
    if (st == STATUS_NO_DATA) {
      rs_free(&out->rows);
      srs_reset(out, R);
      st = 0;
    }
    return st;
  };
  auto delivered = [&]() { return out->rows.rows_filled; };
  /* Outside the result (once a fetch has placed the cursor there) moves
   * start again from an end: before the start NEXT gives the first rowset
   * and RELATIVE n > 0 the rowset at row n; after the end PRIOR gives the
   * last rowset and RELATIVE -n the rowset n rows back from the end. */
  const int32_t P = s->rowset_position;
  if (s->fetched_rowset_size > 0 && (P == 0 || P == -3) && abs_c == 0) {
    const bool before = P == 0;
    if (orientation == OR_NEXT) {
      if (!before) return STATUS_BEYOND_END;
      orientation = OR_FIRST;
    } else if (orientation == OR_PRIOR) {
      if (before) return STATUS_BEFORE_START;
      orientation = OR_LAST;
    } else if (orientation == OR_RELATIVE) {
      if (before ? offset <= 0 : offset >= 0) return before ? STATUS_BEFORE_START : STATUS_BEYOND_END;
      int st = dynamic_scroll(s, 0, before ? OR_FIRST : OR_LAST, out, 0);
      if (st) return st;
      const int64_t m = delivered();
      const int64_t rel = before ? static_cast<int64_t>(offset) - 1 : m + offset;
      if (rel == 0) return 0;
      return dynamic_scroll(s, static_cast<int32_t>(rel), OR_RELATIVE, out,
                            before ? 0 : -static_cast<int64_t>(offset));
    }
  }
  int st;
  switch (orientation) {
    case OR_NEXT:
      if ((st = run(OR_NEXT, 0))) return st;
      if (delivered() == 0) {
        s->rowset_position = -3;
        return STATUS_BEYOND_END;
      }
      s->rowset_position = delivered() < R ? -4 : -1;
      return 0;
    case OR_FIRST:
    case OR_LAST:
      if ((st = run(orientation, 0))) return st;
      /* An empty result: no data, and the cursor after the end. */
      if (delivered() == 0) {
        s->rowset_position = -3;
        return 0;
      }
      s->rowset_position = -1;
      if (delivered() < R) s->result_size = delivered();
      return 0;
    case OR_PRIOR:
      if ((st = run(OR_PRIOR, 0))) return st;
      if (delivered() == 0) {
        s->rowset_position = 0;
        return STATUS_BEFORE_START;
      }
      s->rowset_position = -1;
      if (delivered() < R) {
        if ((st = run(OR_FIRST, 0))) return st;
        s->rowset_position = -1;
      }
      return 0;
    case OR_RELATIVE: {
      if ((st = run(OR_RELATIVE, offset))) return st;
      if (offset < 0) {
        /* A read back that reached the first key tells how many rows
         * lie before the rowset the move started from. */
        const int64_t c = -static_cast<int64_t>(offset);
        const int64_t b = s->seek_keys_before;
        if (delivered() == 0 || (b >= 0 && b < c)) {
          if (delivered() == 0 || lands_before_start(b < 0 ? 0 : b, c, abs_c, R)) {
            s->rowset_position = 0;
            return STATUS_BEFORE_START;
          }
          if ((st = run(OR_FIRST, 0))) return st;
          if (delivered() == 0) {
            s->rowset_position = 0;
            return STATUS_BEFORE_START;
          }
          s->rowset_position = -1;
          return 0;
        }
      } else if (delivered() == 0) {
        s->rowset_position = -3;
        return STATUS_BEYOND_END;
      }
      /* A short rowset ends at the last row. */
      s->rowset_position = delivered() < R ? -4 : -1;
      return 0;
    }
    default: return STATUS_FETCH_TYPE;
  }
}

int scs_p_DynamicScroll(ScrollState *s, int32_t offset, int32_t orientation, StatusRowSet *out) {
  if (key_count(s) == 0) return STATUS_CURSOR_STATE;
  s->keyset_size = s->rowset_size;
  return dynamic_scroll(s, offset, orientation, out, 0);
}

/* ---- mixed cursors ---------------------------------------------------------------- */

/* A block-read offset counted in 64 bits, kept within the 32-bit range. */
static int32_t clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, -INT32_MAX, INT32_MAX));
}

static int mixed_fetch(ScrollState *s, int32_t offset, int32_t orientation, StatusRowSet *out, int64_t abs_c) {
  if (s->flags & SCS_FLAG_KEYSET_CHANGED) {
    s->key_window_state = -6;
    s->window_base = -1;
    s->flags &= static_cast<uint16_t>(~SCS_FLAG_KEYSET_CHANGED);
  }
  if (orientation == 0 || orientation == 5 || orientation > 6) return STATUS_FETCH_TYPE;
  KeySet *ks = s->keyset;
  const int32_t R = s->rowset_size, KS = s->keyset_size;
  auto K = [&]() { return ks->rows ? ks->rows->rows_filled : 0; };
  const bool valid = s->key_window_state != -6 && s->key_window_state != -5;
  const int32_t P = s->rowset_position;
  /* NEXT moves on by the rowset size the current rowset was fetched
   * with; the other moves take the rowset size as it is now. */
  const int32_t R_prev = s->fetched_rowset_size > 0 ? s->fetched_rowset_size : R;
  /* Outside the result (once a fetch has placed the cursor there) moves
   * start again from an end, as on a dynamic cursor. */
  if (s->fetched_rowset_size > 0 && (P == 0 || P == -3) && abs_c == 0) {
    const bool before = P == 0;
    if (orientation == OR_NEXT) {
      if (!before) return STATUS_NO_DATA;
      orientation = OR_FIRST;
    } else if (orientation == OR_PRIOR) {
      if (before) return STATUS_BEFORE_START;
      orientation = OR_LAST;
    } else if (orientation == OR_RELATIVE) {
      if (before ? offset <= 0 : offset >= 0) return before ? STATUS_BEFORE_START : STATUS_NO_DATA;
      int st = mixed_fetch(s, 0, before ? OR_FIRST : OR_LAST, out, 0);
      if (st) return st;
      const int64_t m = out->rows.rows_filled;
      const int64_t rel = before ? static_cast<int64_t>(offset) - 1 : m + offset;
      if (rel == 0) return 0;
      if (int e = srs_reset(out, R)) return e == STATUS_NO_MEMORY ? STATUS_NO_MEMORY : STATUS_GENERAL_ERROR;
      return mixed_fetch(s, static_cast<int32_t>(rel), OR_RELATIVE, out,
                         before ? 0 : -static_cast<int64_t>(offset));
    }
  }
  int32_t index = 0;
  /* The number of rows becomes known once a window is known to hold the
   * last key and the result index of its first key is known too (the
   * window base, followed from the first block through every read). A
   * block read forward that comes back short ends at the last key. */
  auto learn_size = [&](int64_t last) {
    if (s->result_size == -1 && last >= 0 && last <= INT32_MAX) s->result_size = static_cast<int32_t>(last);
  };
  /* A block read relative to the window's first key. */
  auto read_at = [&](int32_t rel, int state) -> int {
    const int64_t w = s->window_base;
    s->key_window_state = -6;
    s->window_base = -1;
    int st = KS_GetKeySet_DYN(s, OR_RELATIVE, rel);
    if (st == 0) {
      s->key_window_state = state;
      /* The block starts rel keys from the window's first key, or at the
       * first key of the result when that lies nearer. */
      const int64_t base = w >= 0 ? std::max<int64_t>(0, w + rel) : -1;
      if (base >= 0 && base <= INT32_MAX) s->window_base = static_cast<int32_t>(base);
      if (base >= 0 && rel >= 0 && K() < KS) learn_size(base + K());
    }
    return st;
  };
  auto read_end = [&](int o, int state) -> int {
    s->key_window_state = -6;
    s->window_base = -1;
    int st = KS_GetKeySet_DYN(s, o, 0);
    if (st == 0) {
      s->key_window_state = state;
      /* A short first or last block is the whole result. */
      if (K() < KS) learn_size(K());
      if (o == OR_FIRST || K() < KS) s->window_base = 0;
      else if (s->result_size >= K()) s->window_base = s->result_size - K();
    }
    return st;
  };
  int st = 0;
  switch (orientation) {
    case OR_NEXT: {
      /* In 64 bits, as below: without the rowset limit R can be near the
       * top of the 32-bit range. */
      const int64_t next = static_cast<int64_t>(P) + R_prev - 1;
      if (valid && next + R <= K()) {
        index = static_cast<int32_t>(next);
      } else {
        const int64_t w = s->window_base, n = K();
        st = read_at(clamp32(next), -1);
        if (st == STATUS_NO_DATA) {
          /* No key from the end of the rowset on: the window held the
           * last key. */
          if (valid && w >= 0 && next == n) learn_size(w + n);
          s->key_window_state = -5;
          return STATUS_NO_DATA;
        }
        index = 0;
      }
      break;
    }
    case OR_FIRST:
      if (!(s->key_window_state == -2 || (s->key_window_state == -3 && K() < KS))) st = read_end(OR_FIRST, -2);
      index = 0;
      break;
    case OR_LAST:
      if (s->key_window_state != -3) st = read_end(OR_LAST, -3);
      index = K() - R > 0 ? K() - R : 0;
      break;
    case OR_PRIOR:
      if (s->key_window_state == -5) {
        st = read_end(OR_LAST, -3);
        index = K() - R > 0 ? K() - R : 0;
      } else if (valid && static_cast<int64_t>(P) - R - 1 >= 0) {
        index = P - R - 1;
      } else if (s->key_window_state == -2 && static_cast<int64_t>(P) - 1 > 0) {
        index = 0;
      } else {
        st = read_at(clamp32(static_cast<int64_t>(P) - KS - 1), -1);
        if (!st) {
          if (K() >= KS) {
            index = K() - R;
          } else {
            /* A short block holds the keys before the rowset from the
             * first key of the result on: the rowset that ends just
             * before the current one lies at the same index in the first
             * block (the first rowset when fewer than R keys precede). */
            const int32_t before = K();
            st = read_end(OR_FIRST, -2);
            index = before - R > 0 ? before - R : 0;
          }
        }
      }
      break;
    case OR_RELATIVE: {
      /* Counted in 64 bits: an offset near either end of the 32-bit range
       * must not wrap round; a block read starts at most that far away. */
      const int64_t at = static_cast<int64_t>(P) + offset - 1;
      if (valid && at >= 0 && at + R <= K()) {
        index = static_cast<int32_t>(at);
        break;
      }
      /* A move back to before row 1: before the start when the rowset
       * began at row 1 or the move is longer than a rowset, else the first
       * rowset. The rows before the rowset are known from the window's
       * place, or else from a read back that reaches the first key. */
      const int64_t c = -static_cast<int64_t>(offset);
      auto to_first = [&](int64_t rows_before) -> int {
        if (lands_before_start(rows_before, c, abs_c, R)) {
          s->rowset_position = 0;
          return STATUS_BEFORE_START;
        }
        if (!(s->key_window_state == -2 || (s->key_window_state == -3 && K() < KS)))
          if (int e = read_end(OR_FIRST, -2)) return e;
        return 0;
      };
      const int64_t w = s->window_base;
      if (offset < 0 && valid && w >= 0 && w + P + offset < 1) {
        if ((st = to_first(w + P - 1))) return st;
        index = 0;
        break;
      }
      const int32_t before = K();
      st = read_at(clamp32(at), -1);
      if (offset < 0 && valid && (st == 0 || st == STATUS_NO_DATA)) {
        const int64_t b = s->seek_keys_before;
        if (b >= 0 && b < c - (P - 1)) {
          if ((st = to_first(b + P - 1))) return st;
        }
      } else if (!st && K() < R && offset < 0 && (R < c || K() < before)) {
        st = read_end(OR_FIRST, -2);
      }
      index = 0;
      break;
    }
    default: return STATUS_FETCH_TYPE;
  }
  if (st) return st;
  if (index < 0) index = 0;
  if (index >= K()) {
    s->rowset_position = -3;
    return STATUS_BEYOND_END;
  }
  return scs_p_KeysetFetch(s, out, index);
}

int scs_p_MixedFetch(ScrollState *s, int32_t offset, int32_t orientation, StatusRowSet *out) {
  if (key_count(s) == 0) return STATUS_CURSOR_STATE;
  const int st = mixed_fetch(s, offset, orientation, out, 0);
  /* A move that found no row leaves the cursor before the start (moving
   * back) or after the end; either way the answer is no data, as for a
   * block read that finds no keys. */
  if (st == STATUS_NO_DATA) s->rowset_position = orientation == OR_PRIOR || (orientation == OR_RELATIVE && offset < 0) ? 0 : -3;
  else if (st == STATUS_BEYOND_END) s->rowset_position = -3;
  if (st == STATUS_BEFORE_START) {
    s->rowset_position = 0;
    return STATUS_NO_DATA;
  }
  return st;
}

/* ---- the compare-values SELECT ------------------------------------------------- */

int scs_p_BuildValuesSelect(ScrollState *s, const char *text, ScrStatement *a, int trailing_keys) {
  if (!s->table_columns || s->table_columns->count == 0) return STATUS_GENERAL_ERROR;
  if (int st = analyse(s, a, text)) return st;
  if (int st = SCR_SelListMark(a)) return st;
  const int ntables = s->keyset ? s->keyset->table_count : 1;
  std::string list;
  for (uint32_t i = 0; i < s->table_columns->count; i++) {
    char *name = SCS_QualifyColName(ntables, static_cast<const ColumnRef *>(ARR_At(s->table_columns, i)));
    if (!name) return STATUS_NO_MEMORY;
    list += (i ? ", " : "") + std::string(name);
    free(name);
  }
  if (trailing_keys)
    for (uint32_t i = 0; i < key_count(s); i++) list += ", " + key_ref(s, i);
  return substitute(a, list, &s->values_rewritten);
}

int scs_p_PrepareValuesSelect(ScrollState *s) { return prepare_values_select(s, NullKeys{}); }

namespace {
int prepare_values_select(ScrollState *s, const NullKeys &nulls) {
  const DRV_Entries *drv = scs_drv(s);
  s->aux_flags = 0;
  if (!s->user_rewritten) return STATUS_GENERAL_ERROR;
  if (s->cursor_type == SCS_STATIC) {
    if (int st = scs_p_BuildValuesSelect(s, s->user_rewritten, &s->values_analysis, 0)) return st;
  } else {
    int32_t batches = 0, last = 0, per = 0;
    SCS_GetFetchBatches(s, &batches, &last, &per);
    if (int st = analyse(s, &s->values_analysis, s->user_rewritten)) return st;
    char *text = nullptr;
    if (int st = where_keys_equal(s, &s->values_analysis, static_cast<uint32_t>(per), nulls, &text)) return st;
    int st = scs_p_BuildValuesSelect(s, text, &s->values_analysis, 1);
    free(text);
    if (st) return st;
  }
  if (int st = drv->DRV_Prepare(s->aux2, s->values_rewritten)) return st;
  if (s->cursor_type != SCS_STATIC && s->params_need_descs) {
    int32_t batches = 0, last = 0, per = 0;
    SCS_GetFetchBatches(s, &batches, &last, &per);
    if (int st = key_param_descs(s, static_cast<uint32_t>(per), nulls)) return st;
    if (int st = drv->DRV_SetParamDescs(s->aux2, s->gen_ndescs, s->gen_descs)) return st;
  }
  if (nulls.empty()) s->aux_flags |= SCS_AUX_VALUES_PREPARED;
  return 0;
}
}  // namespace

