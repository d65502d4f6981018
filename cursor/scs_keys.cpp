/* The key and seek SQL: the rewrites that turn the user's SELECT into the
 * keyset SELECT, the rows-by-key SELECT (with the key columns as trailing
 * select items) and the key-block SELECT of mixed and dynamic cursors, and
 * the continuation condition that seeks past a block's bounds. */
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
}  // namespace

namespace {
/* A PostgreSQL uuid read as text is matched through the database's cast. */
const char *marker(bool uuid_text) { return uuid_text ? "uuid(?)" : "?"; }
}  // namespace

const char *scs_p_KeyMarker(const ColumnRef *c) { return marker(c && c->uuid_text); }

/* The reference to key column i in generated text. */
std::string scs_p_KeyRef(const ScrollState *s, uint32_t i) {
  char *t = SCS_QualifyColName(s->keyset->table_count, key_at(s, i));
  std::string out = t ? t : "";
  free(t);
  return out;
}

static void log_analyse_failure(const ScrStatement *a, const char *text) {
  log_msg(7, SRC, __LINE__, "SCR_AnalyseSQL failed: %s", text);
  log_msg(7, SRC, __LINE__, "%s", a->errorMessage ? a->errorMessage : "");
  log_msg(7, SRC, __LINE__, "%s", a->errorPosition ? a->errorPosition : "");
}

/* Analyses text into a (reset first); logs a failure. */
int scs_p_Analyse(ScrollState *s, ScrStatement *a, const char *text) {
  std::string copy = text ? text : "";
  SCR_Reset(a);
  int st = SCR_AnalyseSQL(a, copy.c_str(), 0, s->keep_qualifiers);
  if (st) log_analyse_failure(a, copy.c_str());
  return st;
}

/* The regenerated text of a marked statement with piece put at its
 * marker, into *out (replacing it). */
int scs_p_Substitute(const ScrStatement *a, const std::string &piece, char **out) {
  if (!a->tree || !a->tree->text) return STATUS_GENERAL_ERROR;
  char *text = nullptr;
  if (int st = SCR_InsertAtMarker(a->tree->text, piece.c_str(), &text)) return st;
  free(*out);
  *out = text;
  return 0;
}

/* The ORDER BY completed with the key columns not already in it (up to the
 * driver's ORDER BY column limit). */
int scs_p_OrderByKeys(ScrollState *s, ScrStatement *a, char **out) {
  const bool had_order = (a->flags & SCR_F_ORDER_BY) != 0;
  uint32_t existing = 0;
  if (had_order) {
    ItemArray *items = ARR_New(sizeof(OrderByCol));
    if (!items) return STATUS_NO_MEMORY;
    if (SCR_OrderByColsGet(a, items) == 0) existing = items->count;
    ARR_Free(&items, nullptr);
  }
  /* A key under another item's alias is named with its table (a join's
   * keys always are). */
  std::vector<std::string> refs;
  for (uint32_t i = 0; i < key_count(s); i++) {
    refs.push_back(scs_p_KeyRef(s, i));
    bool other = false;
    if (s->keyset->table_count == 1 && key_at(s, i)->sortPosition == 0)
      if (int st = scs_p_AliasOfOther(s, a, key_at(s, i)->column, &other)) return st;
    if (other) {
      const std::string qualified = scs_p_TableQualified(s, key_at(s, i));
      if (!qualified.empty()) refs.back() = qualified;
    }
  }
  if (int st = SCR_OrderByMark(a)) return st;
  std::string piece = had_order ? "" : " ORDER BY ";
  uint32_t appended = 0;
  for (uint32_t i = 0; i < key_count(s); i++) {
    if (key_at(s, i)->sortPosition != 0) continue;
    if (s->sort_column_limit > 0 && appended + existing >= static_cast<uint32_t>(s->sort_column_limit)) break;
    if (!(appended == 0 && existing == 0)) piece += ", ";
    piece += refs[i];
    appended++;
  }
  return scs_p_Substitute(a, piece, out);
}

/* The key columns as the select list. */
int scs_p_SelListKeys(ScrollState *s, ScrStatement *a, char **out) {
  if (int st = SCR_SelListMark(a)) return st;
  std::string piece;
  for (uint32_t i = 0; i < key_count(s); i++) piece += (i ? ", " : "") + scs_p_KeyRef(s, i);
  return scs_p_Substitute(a, piece, out);
}

namespace {

/* Which compare columns the select list of a (the user's, analysed) holds
 * as plain columns whose value is the compare value (a column compared as
 * itself): s->carried_from, made once per analysis. */
int carried_map(ScrollState *s, ScrStatement *a) {
  if (s->carried_from) return 0;
  const uint32_t n = scs_p_CompareCount(s);
  uint16_t *from = static_cast<uint16_t *>(calloc(n ? n : 1, sizeof(uint16_t)));
  ItemArray *sel = ARR_New(sizeof(ColumnRef));
  int st = from && sel ? scs_p_SelectColsOf(s, a, sel) : STATUS_NO_MEMORY;
  for (uint32_t j = 0; !st && j < sel->count && j < 0xFFFF; j++) {
    const ColumnRef *t = scs_p_TableColumnOf(s, static_cast<const ColumnRef *>(ARR_At(sel, j)), nullptr);
    if (!t || t->cmp_form != SCR_CMP_NATIVE) continue;
    for (uint32_t i = 0; i < n; i++) {
      const ColumnRef *c = scs_p_CompareColumn(s, i);
      if (!from[i] && strcmp(c->column, t->column) == 0 && strcmp(c->table, t->table) == 0 &&
          strcmp(c->owner, t->owner) == 0)
        from[i] = static_cast<uint16_t>(j + 1);
    }
  }
  ARR_Free(&sel, nullptr);
  if (st) {
    free(from);
    return st;
  }
  s->carried_from = from;
  return 0;
}

}  // namespace

int scs_p_SelListCarrying(ScrollState *s, ScrStatement *a, char **out, uint32_t *carried, uint32_t *layer_cols) {
  *carried = 0;
  *layer_cols = key_count(s);
  std::string tail;
  if (scs_p_RowsCarryCompareValues(s)) {
    /* A column the select list holds as a plain column, compared as
     * itself, is not read a second time: its compare value is the select
     * list's value of the same read (scs_p_WidenCarried). */
    if (int st = carried_map(s, a)) return st;
    for (uint32_t i = 0; i < scs_p_CompareCount(s); i++) {
      if (s->carried_from[i]) continue;
      const std::string item = scs_p_ReadItem(s, i);
      if (item.empty()) return STATUS_NO_MEMORY;
      tail += ", " + item;
      ++*layer_cols;
    }
    *carried = scs_p_CompareCount(s);
  }
  for (uint32_t i = 0; i < key_count(s); i++) tail += ", " + scs_p_KeyRef(s, i);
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
  return scs_p_Substitute(a, items + tail, out);
}

int scs_p_WidenCarried(const ScrollState *s, RowSet *rows, int32_t *cut_col) {
  if (!s->carried_from || scs_p_CompareCount(s) == 0 || rows->cols_used == 0) return 0;
  const uint32_t t = scs_p_CompareCount(s), k = key_count(s);
  uint32_t e = 0;
  for (uint32_t i = 0; i < t; i++) e += s->carried_from[i] ? 0 : 1;
  if (e == t) return 0;
  if (rows->cols_used < e + k || rows->cols_used - e - k + t + k > 0xFFFF) return STATUS_GENERAL_ERROR;
  const uint32_t sel = rows->cols_used - e - k;
  RowSet w{};
  if (rs_init(&w, static_cast<uint16_t>(sel + t + k)) != STATUS_OK) return STATUS_NO_MEMORY;
  w.cols_used = static_cast<uint16_t>(sel + t + k);
  w.rows_alloc = rows->rows_alloc;
  w.rows_filled = rows->rows_filled;
  /* Where each column of the reply goes: the select list stays, the
   * carried columns take their places among the compare columns, the keys
   * come last; a select-list column's copy fills the other places. */
  std::vector<uint32_t> to(rows->cols_used);
  for (uint32_t c = 0; c < sel; c++) to[c] = c;
  for (uint32_t i = 0, c = sel; i < t; i++)
    if (!s->carried_from[i]) to[c++] = sel + i;
  for (uint32_t c = 0; c < k; c++) to[sel + e + c] = sel + t + c;
  int st = 0;
  for (uint32_t i = 0; !st && i < t; i++) {
    const uint32_t j = s->carried_from[i];
    if (!j) continue;
    if (j > sel) st = STATUS_GENERAL_ERROR;
    else {
      w.cols[sel + i].type = rows->cols[j - 1].type;
      w.cols[sel + i].elem_len = rows->cols[j - 1].elem_len;
      st = rs_col_alloc(&w.cols[sel + i], w.rows_alloc);
    }
  }
  if (st) {
    rs_free(&w);
    return st;
  }
  for (uint32_t c = 0; c < rows->cols_used; c++) {
    w.cols[to[c]] = rows->cols[c];
    rows->cols[c] = ColumnBuffer{rows->cols[c].type, rows->cols[c].elem_len, nullptr, nullptr};
  }
  for (uint32_t i = 0; !st && i < t; i++)
    for (int32_t r = 0; s->carried_from[i] && !st && r < w.rows_filled; r++)
      st = scs_p_CopyValue(w.cols[s->carried_from[i] - 1], r, w.cols[sel + i], r);
  if (cut_col && *cut_col >= static_cast<int32_t>(sel) && *cut_col < static_cast<int32_t>(rows->cols_used))
    *cut_col = static_cast<int32_t>(to[static_cast<uint32_t>(*cut_col)]);
  rs_free(rows);
  *rows = w;
  return st;
}

int scs_p_CompareColumnList(ScrollState *s, std::string *out) {
  out->clear();
  if (scs_p_CompareCount(s) == 0) return STATUS_GENERAL_ERROR;
  for (uint32_t i = 0; i < scs_p_CompareCount(s); i++) {
    const std::string item = scs_p_ReadItem(s, i);
    if (item.empty()) return STATUS_NO_MEMORY;
    *out += (i ? ", " : "") + item;
  }
  return 0;
}

bool scs_p_RowsCarryCompareValues(const ScrollState *s) {
  if (SCS_CheckUpdatable(s) != 0) return false;
  if (scs_p_CompareCount(s) == 0 || scs_p_KeyCount(s) == 0) return false;
  return s->concurrency == SCS_VALUES || (s->cursor_type == SCS_DYNAMIC && s->row_versions);
}

void scs_p_MarkLayerCols(DrvHandle stmt, uint32_t n) {
  if (JStmt *j = scs_stmt(stmt)) j->layer_cols = static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n);
}

/* Rows by key: groups of "key = ?" joined by OR; a key value flagged in
 * nulls is matched with "key IS NULL" and takes no parameter ("= ?" never
 * matches a NULL). 15 for 0 groups. */
int scs_p_WhereKeysEqual(ScrollState *s, ScrStatement *a, uint32_t groups, const NullKeys &nulls, char **out) {
  if (groups == 0 || key_count(s) == 0) return STATUS_GENERAL_ERROR;
  if (int st = SCR_WhereMark(a)) return st;
  std::string piece = (a->flags & SCR_F_WHERE) ? "" : " WHERE ";
  piece += "( ";
  for (uint32_t g = 0; g < groups; g++) {
    if (g) piece += " OR ";
    for (uint32_t i = 0; i < key_count(s); i++) {
      const bool is_null = !nulls.empty() && nulls[g * key_count(s) + i];
      piece += (i ? " AND " : "") + scs_p_KeyRef(s, i) +
               (is_null ? std::string(" IS NULL") : std::string(" = ") + scs_p_KeyMarker(key_at(s, i)));
    }
  }
  piece += " )";
  return scs_p_Substitute(a, piece, out);
}

static ParamDesc param_desc_of(const ColumnRef *c) { return scs_p_ParamDescOf(c->sqlType, c->columnSize, c->decimalDigits); }

/* The generated descriptors: the key columns once per group (but for the
 * NULL key values, which take no parameter), in their place among the
 * client's descriptors of the markers the SELECT keeps. */
int scs_p_KeyParamDescs(ScrollState *s, uint32_t groups, const NullKeys &nulls, bool keeps_list) {
  std::vector<ParamDesc> keys;
  for (uint32_t g = 0; g < groups; g++)
    for (uint32_t i = 0; i < key_count(s); i++)
      if (nulls.empty() || !nulls[g * key_count(s) + i]) keys.push_back(param_desc_of(key_at(s, i)));
  const std::vector<ParamDesc> all = scs_p_BuiltParamDescs(s, keeps_list, keys.data(), keys.size());
  if (all.size() > 0xFFFF) return STATUS_GENERAL_ERROR;
  ParamDesc *d = static_cast<ParamDesc *>(malloc(sizeof(ParamDesc) * (all.empty() ? 1 : all.size())));
  if (!d) return STATUS_NO_MEMORY;
  std::copy(all.begin(), all.end(), d);
  free(s->gen_descs);
  s->gen_descs = d;
  s->gen_ndescs = static_cast<uint16_t>(all.size());
  return 0;
}

/* The prepared key-fetch SELECT: the user's SELECT with its ORDER BY
 * completed by the keys, rows-per-batch groups of key conditions, and the
 * key columns as trailing select items. */
int scs_p_PrepareKeyFetch(ScrollState *s, uint32_t groups, const NullKeys &nulls) {
  if (int st = scs_p_Analyse(s, &s->user_analysis, s->analysed_text)) return st;
  if (int st = scs_p_OrderByKeys(s, &s->user_analysis, &s->user_rewritten)) return st;
  s->flags |= SCS_FLAG_ORDER_KEYS;
  if (int st = scs_p_Analyse(s, &s->user_analysis, s->user_rewritten)) return st;
  char *text = nullptr;
  if (int st = scs_p_WhereKeysEqual(s, &s->user_analysis, groups, nulls, &text)) return st;
  /* The compare values ride along in the same SELECT as the rows, between
   * the select list and the keys: what the client is shown and what a
   * positioned update compares are one read of the row. */
  uint32_t carried = 0, layer_cols = 0;
  int st = scs_p_Analyse(s, &s->user_analysis, text);
  if (!st) st = scs_p_SelListCarrying(s, &s->user_analysis, &text, &carried, &layer_cols);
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
  s->key_fetch_carried = static_cast<uint16_t>(carried);
  /* The rows of keys already within the client's result: read whole. */
  s->stmt->layer_rows |= JSTMT_ROWS_NEXT_TEXT;
  if (int pst = scs_drv(s)->DRV_Prepare(s->stmt_handle, sql.c_str())) return pst;
  scs_p_MarkLayerCols(s->stmt_handle, layer_cols);
  return 0;
}

/* ---- key blocks and seeks ------------------------------------------------------ */

namespace {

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
  return p.item ? std::string(p.o->text) : scs_p_KeyRef(s, p.key);
}

/* The marker of a boundary value: a key's (a sort item matched to a key
 * too), or a sort item's, a PostgreSQL uuid's as a key's. */
std::string pos_marker(const ScrollState *s, const SortPos &p) {
  if (!p.item || p.matched) return scs_p_KeyMarker(key_at(s, p.key));
  return marker(p.o->uuid_text);
}

bool bound_null(const RowSet *bounds, int32_t row, uint32_t col) {
  return col >= bounds->cols_used || bounds->cols[col].ind[row] != 0;
}

}  // namespace

/* The continuation condition after the boundary row, with its parameter
 * row. */
int scs_p_WhereSeek(ScrollState *s, ScrStatement *a, int orientation, int seek, char **out_text,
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
      } else {
        term += pos_text(s, p) + " = " + pos_marker(s, p) + " AND ";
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
        term += " (" + pos_text(s, c) + " " + op + " " + pos_marker(s, c) + " OR " + pos_text(s, c) + " IS NULL) ";
        tcols.push_back(c.value_col);
      } else if (!bnull) {
        term += pos_text(s, c) + " " + op + " " + pos_marker(s, c) + " ";
        tcols.push_back(c.value_col);
      } else if (!nulls_ahead) {
        term += pos_text(s, c) + " IS NOT NULL ";
      } else {
        omit = true;
      }
    } else {
      term += pos_text(s, c) + " " + op + " " + pos_marker(s, c) + " ";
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
  if (int st = scs_p_Substitute(a, piece, out_text)) return st;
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
  for (uint16_t i = 0; !st && i < n; i++) st = scs_p_CopyValue(bounds->cols[cols[i]], brow, p->cols[i]);
  if (st) {
    rs_destroy(&p);
    return STATUS_NO_MEMORY;
  }
  p->rows_filled = 1;
  *params = p;
  return 0;
}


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
