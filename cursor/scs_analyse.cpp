/* Statement analysis of scrollable statements and cursor downgrades: what
 * kind of statement it is, its ORDER BY items and the key columns (the
 * tables and their columns come from scs_catalog.cpp). Statements a cursor
 * cannot serve are refused with a status or downgraded to static
 * read-only (rows it cannot lock, to read-only concurrency alone); the
 * next analysis of the statement restores the client's cursor type and
 * concurrency. */
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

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
#include "support/strutil.h"
#include "support/utf8.h"

#define SRC "scs"

namespace {

void log_analyse_failure(const ScrStatement *a, const char *text) {
  log_msg(7, SRC, __LINE__, "SCR_AnalyseSQL failed: %s", text);
  log_msg(7, SRC, __LINE__, "%s", a->errorMessage ? a->errorMessage : "");
  log_msg(7, SRC, __LINE__, "%s", a->errorPosition ? a->errorPosition : "");
}

/* A refusal's reason, posted on the statement; answers status. */
int refuse(ScrollState *s, int status, const std::string &why) {
  if (s->stmt) setErrorMsg(&s->stmt->messages, why.c_str(), status);
  return status;
}

/* Whether the outer SELECT (its SELECT head node spec) is a SELECT
 * DISTINCT. */
bool selects_distinct(SqlNode *spec) {
  if (SqlNode *q = scr_FirstIn(spec, SQLK_SET_QUANTIFIER)) {
    const char *quantifier = SCR_NodeText(q); /* an inner node's text is made on demand */
    if (quantifier && text_casestr(quantifier, "DISTINCT")) return true;
  }
  return false;
}

/* Whether the SELECT's rows are not described by key columns: DISTINCT,
 * derived tables, or subqueries in the select list. */
bool keys_cannot_describe(const ScrStatement *a) {
  SqlNode *spec = scr_First(a->tree, SQLK_QUERY_SPEC);
  if (!spec) return false;
  if (selects_distinct(spec)) return true;
  if (scr_HasIn(a->tree, SQLK_DERIVED_TABLE)) return true;
  if (SqlNode *list = scr_FirstIn(spec, SQLK_SELECT_LIST))
    if (scr_HasIn(list, SQLK_SUBQUERY)) return true;
  return false;
}

/* Whether the rows of the SELECT are not rows of the tables of its FROM
 * list, one for one: DISTINCT, or a query in the FROM list (a derived
 * table, also one joined with a table or inside another). An updatable
 * static cursor would read their keys and compare values beside the
 * select list, over columns that the derived table does not have or that
 * are not the table's. A derived table in a subquery of the WHERE clause
 * or of the select list leaves the rows those of the FROM list's tables
 * (the outer query tail is a child of its SELECT head node; a
 * select-list subquery's FROM list comes before it in the tree). */
bool rows_not_table_rows(const ScrStatement *a) {
  SqlNode *spec = scr_First(a->tree, SQLK_QUERY_SPEC);
  if (!spec) return false;
  if (selects_distinct(spec)) return true;
  for (SqlNode *n = spec->child; n; n = n->next) {
    if (n->kind != SQLK_QUERY_TAIL) continue;
    SqlNode *from = n->child && n->child->kind == SQLK_FROM_LIST ? n->child : nullptr;
    return from && scr_HasIn(from, SQLK_QUERY_SPEC);
  }
  return false;
}

struct ArrayFree {
  void operator()(ItemArray *a) const { ARR_Free(&a, nullptr); }
};
using ArrayPtr = std::unique_ptr<ItemArray, ArrayFree>;

/* Whether a named sort item names a select-list alias of anything but the
 * column of that same name. The layer's own SELECTs replace the select list
 * (by the keys, or add the keys to it) and complete the ORDER BY, where
 * such a name names nothing or another column; only the SELECT as written
 * sorts by it. (A sort item written as a number names its column, with
 * its table where an alias has its name: scs_p_ResolveOrderByNums.) */
int sorts_by_alias(ScrollState *s, bool *found) {
  *found = false;
  if (!s->sort_items) return 0;
  for (uint32_t o = 0; o < s->sort_items->count && !*found; o++) {
    const OrderByCol *item = static_cast<const OrderByCol *>(ARR_At(s->sort_items, o));
    if (item->columnNumber != 0 || item->table[0]) continue;
    if (int st = scs_p_AliasOfOther(s, &s->user_analysis, item->column, found)) return st;
  }
  return 0;
}

/* Column c of a join, written without its table, qualified by the table
 * that has it (its alias in the SELECT, else its names), into *out; ""
 * when the catalog shows no table of the join with such a column. */
int join_column(ScrollState *s, const ColumnRef *c, std::string *out) {
  out->clear();
  ArrayPtr cols(ARR_New(sizeof(ColumnRef)));
  if (!cols) return STATUS_NO_MEMORY;
  if (int st = scs_p_GetTblColDescs(s, static_cast<const TableName *>(s->tables->items), s->tables->count, 1,
                                    cols.get()))
    return st;
  ColumnRef want{};
  scs_p_PutName(want.column, c->column, strlen(c->column));
  if (int st = scs_p_IdentNormalise(s, want.column, 1)) return st;
  const ColumnRef *t =
      scs_p_FindColumnRef(static_cast<const ColumnRef *>(cols->items), cols->count, &want, nullptr);
  if (!t) return 0;
  ColumnRef named = *t;
  scs_p_PutName(named.column, c->column, strlen(c->column));
  char *text = SCS_QualifyColName(2, &named);
  if (!text) return STATUS_NO_MEMORY;
  *out = text;
  free(text);
  return 0;
}

}  // namespace

int scs_p_AliasOfOther(ScrollState *s, ScrStatement *a, const char *name, bool *found) {
  *found = false;
  ArrayPtr aliases(ARR_New(SCR_NAME_MAX + 1));
  if (!aliases) return STATUS_NO_MEMORY;
  if (int st = SCR_SelectAliasesGet(a, aliases.get())) return st;
  bool any = false;
  for (uint32_t i = 0; i < aliases->count; i++) any = any || static_cast<const char *>(ARR_At(aliases.get(), i))[0];
  if (!any) return 0;
  ArrayPtr items(ARR_New(sizeof(ColumnRef)));
  if (!items) return STATUS_NO_MEMORY;
  if (int st = SCR_SelectColsGet(a, items.get())) return st;
  auto same = [&](const char *x, const char *y) { return scs_p_IdentEqual(s, x, y) != 0; };
  for (uint32_t i = 0; i < aliases->count && !*found; i++) {
    const char *alias = static_cast<const char *>(ARR_At(aliases.get(), i));
    if (!alias[0] || !same(alias, name)) continue;
    /* the item list and the alias list are counted alike unless a
     * subquery's items came in: then any alias it names counts */
    const ColumnRef *c = items->count == aliases->count ? static_cast<const ColumnRef *>(ARR_At(items.get(), i))
                                                        : nullptr;
    if (c && c->itemKind == SCR_ITEM_COLUMN && same(c->column, alias)) continue;
    *found = true;
  }
  return 0;
}

std::string scs_p_TableQualified(const ScrollState *s, const ColumnRef *c) {
  if (s->tables && s->tables->count == 1) {
    const TableName *t = static_cast<const TableName *>(s->tables->items);
    const char *q = t->alias && t->alias[0] ? t->alias : t->table;
    return q && q[0] ? std::string(q) + "." + c->column : std::string();
  }
  if (!c->alias[0] && !c->table[0]) return std::string();
  char *text = SCS_QualifyColName(2, c);
  std::string out = text ? text : "";
  free(text);
  return out;
}

/* ---- downgrades ------------------------------------------------------------------ */

/* One step of a downgrade: the statement option set to value, and *field
 * with it. The log lines name the step. */
static int downgrade_step(ScrollState *s, uint32_t option, int32_t value, int32_t *field, const char *failed,
                          const char *done) {
  if (scs_p_SetIntOption(s, option, value) != 0) {
    log_msg(7, SRC, __LINE__, "scs_p_ChangeCursorType: %s", failed);
    return STATUS_NOT_CAPABLE;
  }
  log_msg(7, SRC, __LINE__, "scs_p_ChangeCursorType: %s", done);
  *field = value;
  s->flags |= SCS_FLAG_DOWNGRADED;
  return 0;
}

/* The client's cursor type and concurrency, which the next analysis
 * restores, saved ahead of the first downgrade of an analysis: a later one
 * in the same analysis keeps them. */
static void save_client_options(ScrollState *s) {
  if (s->flags & SCS_FLAG_DOWNGRADED) return;
  s->saved_cursor_type = s->cursor_type;
  s->saved_concurrency = s->concurrency;
}

/* The concurrency downgraded to read-only; the cursor type stays. */
static int read_only_concurrency(ScrollState *s) {
  save_client_options(s);
  if (s->concurrency == SCS_READ_ONLY) return 0;
  return downgrade_step(s, 0x32030007, SCS_READ_ONLY, &s->concurrency, "Couldn't switch toread-only concurrency",
                        "Switched to read-only concurrency");
}

int scs_p_ChangeCursorType(ScrollState *s) {
  save_client_options(s);
  if (s->cursor_type == SCS_KEYSET || s->cursor_type == SCS_DYNAMIC) {
    if (int st = downgrade_step(s, 0x32030006, SCS_STATIC, &s->cursor_type, "Couldn't switch to static cursor",
                                "Switched to static cursor"))
      return st;
  }
  return read_only_concurrency(s);
}

int SCS_CheckUpdatable(const ScrollState *s) {
  if (s->analysis_flags & SCR_F_JOIN) return STATUS_NOT_UPDATABLE_JOIN;
  if (s->analysis_flags & SCR_F_GROUP_BY) return STATUS_GROUP_BY;
  if (s->analysis_flags & SCR_F_UNION) return STATUS_UNION;
  if (s->analysis_flags & SCR_F_AGGREGATE) return STATUS_AGGREGATE;
  return 0;
}

/* ---- ORDER BY ------------------------------------------------------------------- */

int scs_p_ResolveOrderByNums(ScrollState *s) {
  ItemArray *sel = ARR_New(sizeof(ColumnRef));
  if (!sel) return STATUS_NO_MEMORY;
  int st = scs_p_SelectColsGet(s, sel);
  const int ntables = s->keyset ? s->keyset->table_count : 0;
  for (uint32_t i = 0; !st && i < s->sort_items->count; i++) {
    OrderByCol *o = static_cast<OrderByCol *>(ARR_At(s->sort_items, i));
    if (o->columnNumber == 0) continue;
    if (o->columnNumber > sel->count) {
      st = refuse(s, STATUS_SYNTAX_ERROR,
                  "ORDER BY " + std::to_string(o->columnNumber) + " is beyond the " + std::to_string(sel->count) +
                      " columns of the select list");
      break;
    }
    const ColumnRef *c = static_cast<const ColumnRef *>(ARR_At(sel, o->columnNumber - 1));
    if (c->itemKind == SCR_ITEM_EXPRESSION) {
      st = STATUS_ORDER_BY_EXPRESSION;
      break;
    }
    scs_p_PutName(o->column, c->column, strlen(c->column));
    scs_p_PutName(o->table, c->table, strlen(c->table));
    scs_p_PutName(o->alias, c->alias, strlen(c->alias));
    scs_p_PutName(o->owner, c->owner, strlen(c->owner));
    scs_p_PutName(o->qualifier, c->qualifier, strlen(c->qualifier));
    o->sqlType = c->sqlType;
    o->columnSize = c->columnSize;
    o->decimalDigits = c->decimalDigits;
    o->uuid_text = c->uuid_text;
    char *text = SCS_QualifyColName(ntables > 0 ? ntables : static_cast<int>(s->tables ? s->tables->count : 1), c);
    if (!text) {
      st = STATUS_NO_MEMORY;
      break;
    }
    std::string name = text;
    free(text);
    /* A column under another item's alias is named with its table: beside
     * the select list, the bare name would be read as that item by some
     * databases (or refused as ambiguous). A join's column written without
     * its table takes the table the catalog shows it in. */
    bool other = false;
    if ((st = scs_p_AliasOfOther(s, &s->user_analysis, c->column, &other)) != 0) break;
    if (other) {
      std::string qualified = scs_p_TableQualified(s, c);
      if (qualified.empty() && (st = join_column(s, c, &qualified)) != 0) break;
      if (!qualified.empty()) name = qualified;
    }
    if (name.size() > SCR_ITEM_TEXT_MAX) {
      st = STATUS_GENERAL_ERROR;
      break;
    }
    memcpy(o->text, name.c_str(), name.size() + 1);
  }
  ARR_Free(&sel, nullptr);
  return st;
}

int scs_p_NormaliseOrderByCols(ScrollState *s) {
  const bool oracle = s->dbms_name && text_casestr(s->dbms_name, "oracle");
  const TableName *tables = s->tables ? static_cast<const TableName *>(s->tables->items) : nullptr;
  const uint32_t ntables = s->tables ? s->tables->count : 0;
  for (uint32_t i = 0; s->sort_items && i < s->sort_items->count; i++) {
    OrderByCol *o = static_cast<OrderByCol *>(ARR_At(s->sort_items, i));
    bool rowid = false;
    if (oracle) {
      char low[SCS_NAME_BUF];
      scs_p_PutName(low, o->column, strlen(o->column));
      for (char *p = low; *p; p++) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
      rowid = strstr(low, "rowid") || strstr(low, "rownum");
    }
    if (!rowid)
      if (int st = scs_p_IdentNormalise(s, o->column, 1)) return st;
    if (!o->table[0]) continue;
    const TableName *by_alias = nullptr;
    for (uint32_t t = 0; t < ntables && !by_alias; t++)
      if (tables[t].alias[0] && strcmp(tables[t].alias, o->table) == 0) by_alias = &tables[t];
    if (by_alias) {
      scs_p_PutName(o->alias, o->table, strlen(o->table));
      scs_p_PutName(o->table, by_alias->table, strlen(by_alias->table));
      scs_p_PutName(o->owner, by_alias->owner, strlen(by_alias->owner));
    } else {
      if (int st = scs_p_IdentNormalise(s, o->table, 1)) return st;
      if (int st = scs_p_IdentNormalise(s, o->owner, 1)) return st;
    }
  }
  return 0;
}

/* Whether a sort item names a key column (plain byte comparison). A sort
 * item qualified by an alias names the key of that alias's table only: in
 * a table joined with itself, b.id is not the key a.id. */
static bool names_key(const OrderByCol *o, const ColumnRef *k) {
  if (strcmp(o->column, k->column) != 0) return false;
  if (o->alias[0] && k->alias[0] && strcmp(o->alias, k->alias) != 0) return false;
  if (o->table[0] && strcmp(o->table, k->table) != 0) return false;
  if (o->table[0] && o->owner[0] && strcmp(o->owner, k->owner) != 0) return false;
  return true;
}

void scs_p_MarkKeySortPos(ScrollState *s) {
  ItemArray *keys = s->keyset ? s->keyset->key_columns : nullptr;
  if (!keys) return;
  for (uint32_t k = 0; k < keys->count; k++) static_cast<ColumnRef *>(ARR_At(keys, k))->sortPosition = 0;
  for (uint32_t i = 0; s->sort_items && i < s->sort_items->count; i++) {
    const OrderByCol *o = static_cast<const OrderByCol *>(ARR_At(s->sort_items, i));
    for (uint32_t k = 0; k < keys->count; k++) {
      ColumnRef *key = static_cast<ColumnRef *>(ARR_At(keys, k));
      if (names_key(o, key)) {
        if (key->sortPosition == 0) key->sortPosition = i + 1;
        break;
      }
    }
  }
}

int scs_p_MapKeyCols(ScrollState *s) {
  if (s->analysis_flags & SCR_F_GROUP_BY) return STATUS_GROUP_BY;
  if (s->analysis_flags & SCR_F_UNION) return STATUS_UNION;
  ItemArray *keys = s->keyset ? s->keyset->key_columns : nullptr;
  const uint32_t nkeys = keys ? keys->count : 0;
  if (!(s->analysis_flags & SCR_F_ORDER_BY) || !s->sort_items) {
    s->sort_keys_used = static_cast<uint16_t>(nkeys);
    return 0;
  }
  for (uint32_t k = 0; k < nkeys; k++) static_cast<ColumnRef *>(ARR_At(keys, k))->sortPosition = 0;
  /* Sort items that name no key are typed from the table columns, which a
   * mixed cursor has not read yet. */
  if (!s->table_columns) {
    s->table_columns = ARR_New(sizeof(ColumnRef));
    if (!s->table_columns) return STATUS_NO_MEMORY;
    if (int st = scs_p_GetTblColDescs(s, static_cast<const TableName *>(s->tables->items),
                                      s->tables->count, 1, s->table_columns))
      return st;
  }
  free(s->sort_matched);
  s->sort_matched = static_cast<uint8_t *>(calloc(s->sort_items->count + 1, 1));
  if (!s->sort_matched) return STATUS_NO_MEMORY;
  uint32_t matched = 0, unmatched = 0;
  for (uint32_t i = 0; i < s->sort_items->count; i++) {
    OrderByCol *o = static_cast<OrderByCol *>(ARR_At(s->sort_items, i));
    ColumnRef *hit = nullptr;
    for (uint32_t k = 0; k < nkeys && !hit; k++) {
      ColumnRef *key = static_cast<ColumnRef *>(ARR_At(keys, k));
      if (names_key(o, key)) hit = key;
    }
    if (hit) {
      hit->sortPosition = i + 1;
      s->sort_matched[i] = 1;
      o->sqlType = hit->sqlType;
      o->columnSize = hit->columnSize;
      o->decimalDigits = hit->decimalDigits;
      o->uuid_text = hit->uuid_text;
      if (++matched == nkeys) {
        s->sort_keys_used = static_cast<uint16_t>(i + 1);
        return 0;
      }
    } else {
      unmatched++;
      if (o->sqlType == 0) {
        ColumnRef want{};
        scs_p_PutName(want.column, o->column, strlen(o->column));
        scs_p_PutName(want.table, o->table, strlen(o->table));
        scs_p_PutName(want.owner, o->owner, strlen(o->owner));
        const ColumnRef *c = s->table_columns
                                 ? scs_p_FindColumnRef(static_cast<const ColumnRef *>(s->table_columns->items),
                                                       s->table_columns->count, &want, nullptr)
                                 : nullptr;
        if (!c)
          return refuse(s, STATUS_GENERAL_ERROR,
                        std::string("The sort column ") + o->text + " is no column of the tables of the SELECT");
        o->sqlType = c->sqlType;
        o->columnSize = c->columnSize;
        o->decimalDigits = c->decimalDigits;
        o->uuid_text = c->uuid_text;
      }
    }
  }
  s->sort_keys_used = static_cast<uint16_t>(nkeys + unmatched);
  return 0;
}

/* ---- the analysis ------------------------------------------------------------------ */

void scs_p_ForgetResults(ScrollState *s) {
  s->key_window_state = -6;
  s->window_base = -1;
  s->analysis_flags = SCS_FLAG_ANALYSED;
  if (s->keyset) {
    KS_DropRows(s->keyset);
    s->keyset->fill_status = 0;
  }
  SS_Clear(s->snapshot);
  scs_p_CompareValuesFree(s);
  s->result_size = -1;
  s->rowset_position = 0;
  s->current_row = 0;
}

/* Row versions are kept for dynamic cursors when the driver asks for them. */
static bool versions_on(const ScrollState *s) { return s->row_versions && s->cursor_type == SCS_DYNAMIC; }

/* Registers the cursor's row-version context unless it holds one: a second
 * registration would leave the first private connection open. */
static int register_versions(ScrollState *s) {
  if (rv_Registered(&s->rowver)) return 0;
  if (int st = RV_Register(&s->rowver, s->driver, s->conn_handle, s->stmt_handle, s->params_need_descs)) return st;
  return scs_p_GiveQueryTimeout(s);
}

static int analyse_stmt(ScrollState *s, const char *text);

int scs_p_AnalyseStmt(ScrollState *s, const char *text) {
  /* The analysis works on a list of its own: a refusal then always says
   * why, in the text of its status where no step posted a reason, ahead of
   * the auxiliary statements' messages that the caller moves after it.
   * What was pending goes as a failure replaces it, and stays otherwise. */
  MsgList *list = s->stmt ? &s->stmt->messages : nullptr;
  MsgRecord *pending = nullptr;
  if (list) {
    pending = list->head;
    list->head = nullptr;
  }
  const int st = analyse_stmt(s, text);
  if (list) {
    if (st && !list->head) {
      if (st == STATUS_GENERAL_ERROR)
        setErrorMsg(list, "The statement could not be analysed for a scrollable cursor", st);
      else
        setError(list, st);
    }
    MsgRecord *posted = list->head;
    list->head = nullptr;
    if (st && !list->keep) {
      MsgList old{0, pending};
      clearErrors(&old);
    } else {
      list->head = pending;
    }
    listAppend(list, posted);
  }
  s->analysed_type = st ? -1 : s->cursor_type;
  s->analysed_concurrency = s->concurrency;
  s->analysed_optimistic = s->optimistic_columns;
  s->analysed_mixed = s->cursor_type == SCS_KEYSET && s->keyset_size > 0;
  return st;
}

bool scs_p_AnalysedFor(const ScrollState *s) {
  return s->analysed_type == s->cursor_type && s->analysed_concurrency == s->concurrency &&
         s->analysed_optimistic == s->optimistic_columns &&
         s->analysed_mixed == (s->cursor_type == SCS_KEYSET && s->keyset_size > 0);
}

static int analyse_stmt(ScrollState *s, const char *text) {
  if (s->aux2 && s->cursor_type == SCS_DYNAMIC && (s->flags & SCS_FLAG_TYPE_SET)) {
    if (s->row_versions) {
      if (int st = register_versions(s)) return st;
    }
    s->flags &= static_cast<uint16_t>(~SCS_FLAG_TYPE_SET);
  }
  if (s->flags & SCS_FLAG_DOWNGRADED) {
    if (scs_p_SetIntOption(s, 0x32030006, s->saved_cursor_type) == 0) s->cursor_type = s->saved_cursor_type;
    if (scs_p_SetIntOption(s, 0x32030007, s->saved_concurrency) == 0) s->concurrency = s->saved_concurrency;
    s->flags &= static_cast<uint16_t>(~SCS_FLAG_DOWNGRADED);
  }
  if (s->flags & SCS_FLAG_ANALYSED) {
    scs_p_FreeAnalysis(s);
    /* The client's values and descriptors are the bridge's, which keeps
     * them across a prepare: the layer's SELECTs take them from there. */
    s->flags = 0;
  }
  if (s->cursor_type == SCS_FORWARD_ONLY) return 0;
  s->flags |= SCS_FLAG_ANALYSED;
  const DRV_Entries *drv = scs_drv(s);
  if (!s->aux1 && drv->DRV_AllocStmt(s->conn_handle, &s->aux1) != 0) {
    s->aux1 = 0;
    return STATUS_GENERAL_ERROR;
  }
  /* Catalog names as long as the analysis holds them: the client's 128
   * would cut longer table and column names, which then name nothing. */
  if (JStmt *a = scs_stmt(s->aux1)) a->catalog_name_size = SCR_NAME_MAX;
  if (!s->aux2 && drv->DRV_AllocStmt(s->conn_handle, &s->aux2) != 0) {
    s->aux2 = 0;
    return STATUS_GENERAL_ERROR;
  }
  /* The client's maximum rows (or the agent's maxrows) is the result's
   * bound, not that of the catalog rows, keys or compare values read here. */
  scs_p_OwnStatement(s->aux1);
  scs_p_OwnStatement(s->aux2);
  /* The client's query timeout bounds them as it bounds its statement. */
  if (int st = scs_p_GiveQueryTimeout(s)) return st;
  if (versions_on(s)) {
    if (int st = register_versions(s)) return st;
    if (int st = RV_Delete(&s->rowver)) return st;
  }
  free(s->analysed_text);
  s->analysed_text = strdup(text ? text : "");
  if (!s->analysed_text) return STATUS_NO_MEMORY;
  SCR_Reset(&s->user_analysis);
  ScrStatement *a = &s->user_analysis;
  int st = SCR_AnalyseSQL(a, s->analysed_text, 0, s->keep_qualifiers);
  if (st) {
    log_analyse_failure(a, s->analysed_text);
    if (!match_keyword_nocase("SELECT", s->analysed_text)) {
      if (st == STATUS_NO_MEMORY) return st;
      /* A statement that is not a query needs no cursor: one the analysis
       * cannot read runs as the client wrote it, switched to a static
       * read-only cursor as the other statements that are not queries. */
      a->kind = SCR_KIND_OTHER;
      scs_p_ForgetResults(s);
      return scs_p_ChangeCursorType(s);
    }
    /* A SELECT the analysis cannot read runs as the client wrote it, as a
     * static read-only cursor, when the driver can describe it. */
    uint16_t n = 0;
    ColumnDescriptor *cols = nullptr;
    int dst = drv->DRV_DescribeCols(s->stmt_handle, &n, &cols);
    coldescs_free(cols, n);
    if (dst != 0 || n == 0) {
      /* what the layer could not do, ahead of the driver's word on it */
      MsgRecord *driver_said = s->stmt ? s->stmt->messages.head : nullptr;
      if (s->stmt) s->stmt->messages.head = nullptr;
      refuse(s, st, std::string("The SELECT statement could not be analysed for a scrollable cursor: ") +
                        (a->errorMessage ? a->errorMessage : "syntax error"));
      if (s->stmt) listAppend(&s->stmt->messages, driver_said);
      return st;
    }
    a->kind = SCR_KIND_SELECT;
    s->analysis_flags = SCS_FLAG_ANALYSED;
    scs_p_ForgetResults(s);
    return scs_p_ChangeCursorType(s);
  }
  if (a->kind != SCR_KIND_POSITIONED_DELETE && a->kind != SCR_KIND_POSITIONED_UPDATE) scs_p_ForgetResults(s);
  switch (a->kind) {
    case SCR_KIND_OTHER:
    case SCR_KIND_CALL: return scs_p_ChangeCursorType(s);
    case SCR_KIND_POSITIONED_DELETE:
    case SCR_KIND_POSITIONED_UPDATE: return SCS_CheckUpdatable(s);
    case SCR_KIND_SELECT: break;
    default: return 0;
  }
  const int32_t T = s->cursor_type;
  uint16_t F = a->flags;
  s->analysis_flags = F;
  if (int e = SCR_MarkerPlacesGet(a, &s->markers)) return e;
  if ((F & SCR_F_OUTER_JOIN) && (T == SCS_KEYSET || T == SCS_DYNAMIC)) return STATUS_OUTER_JOIN;
  if (T == SCS_KEYSET && (F & SCR_F_GROUP_BY)) return STATUS_GROUP_BY;
  if (T == SCS_KEYSET && (F & SCR_F_UNION)) return STATUS_UNION;
  ARR_Free(&s->tables, scr_FreeTableName);
  s->tables = ARR_New(sizeof(TableName));
  if (!s->tables) return STATUS_NO_MEMORY;
  if (int e = SCR_TablesGet(a, s->tables, s->keep_qualifiers)) {
    log_msg(7, SRC, __LINE__, "SCR_TablesGet failed");
    return e;
  }
  if (s->tables->count == 0 && (T == SCS_KEYSET || T == SCS_DYNAMIC)) return STATUS_STATIC_ONLY;
  if (int e = scs_p_GetTblDescs(s, s->tables)) return e;
  if (s->keyset) s->keyset->table_count = static_cast<uint8_t>(s->tables->count > 255 ? 255 : s->tables->count);
  if (F & SCR_F_ORDER_BY) {
    ARR_Free(&s->sort_items, nullptr);
    s->sort_items = ARR_New(sizeof(OrderByCol));
    if (!s->sort_items) return STATUS_NO_MEMORY;
    if (int e = SCR_OrderByColsGet(a, s->sort_items)) return e;
    s->analysis_flags |= a->flags;
    F = s->analysis_flags;
    if (F & SCR_F_ORDER_NUM)
      if (int e = scs_p_ResolveOrderByNums(s)) return e;
    if (int e = scs_p_NormaliseOrderByCols(s)) return e;
  }
  const bool complex = (F & (SCR_F_GROUP_BY | SCR_F_UNION | SCR_F_JOIN | SCR_F_AGGREGATE)) != 0;
  /* Rows are locked as they are updated, by the keys of one table: the
   * rows of a join, a GROUP BY, a UNION or a set function, which no
   * positioned update writes (SCS_CheckUpdatable), get no lock either. A
   * cursor over them under lock concurrency is read-only, of the type
   * asked for, rather than one whose rows pass for locked. */
  if (s->concurrency == SCS_LOCK && complex)
    if (int e = read_only_concurrency(s)) return e;
  /* Rows that keys cannot name, or an order that only the SELECT as
   * written gives, are served by a static read-only cursor: DISTINCT,
   * derived tables and select-list subqueries, a set function anywhere
   * (a keyset-driven or dynamic cursor would read the driver's result
   * forward whatever the move), and a sort item that names a select-list
   * alias (also where an updatable static cursor would read keys). An
   * updatable static cursor reads keys and compare values with its rows:
   * over rows that are not its tables' rows (DISTINCT, a derived table in
   * the FROM list) it is read-only. */
  const bool keyed = T == SCS_KEYSET || T == SCS_DYNAMIC;
  if (keyed && (keys_cannot_describe(a) || (F & SCR_F_AGGREGATE))) return scs_p_ChangeCursorType(s);
  if (T == SCS_STATIC && s->concurrency != SCS_READ_ONLY && rows_not_table_rows(a))
    return scs_p_ChangeCursorType(s);
  if (keyed || (T == SCS_STATIC && s->concurrency != SCS_READ_ONLY && !complex)) {
    bool alias = false;
    if (int e = sorts_by_alias(s, &alias)) return e;
    if (alias) return scs_p_ChangeCursorType(s);
  }
  if (T == SCS_DYNAMIC || (s->concurrency == SCS_VALUES && !complex)) {
    ARR_Free(&s->table_columns, nullptr);
    free(s->carried_from);
    s->carried_from = nullptr;
    s->table_columns = ARR_New(sizeof(ColumnRef));
    if (!s->table_columns) return STATUS_NO_MEMORY;
    if (int e = scs_p_GetTblColDescs(s, static_cast<const TableName *>(s->tables->items), s->tables->count,
                                     1, s->table_columns)) {
      log_msg(7, SRC, __LINE__, "scs_p_GetTblColDescs failed");
      return e;
    }
    if (s->optimistic_columns == 2) {
      ARR_Free(&s->select_columns, nullptr);
      s->select_columns = ARR_New(sizeof(ColumnRef));
      if (!s->select_columns) return STATUS_NO_MEMORY;
      if (int e = scs_p_SelectColsGet(s, s->select_columns)) {
        log_msg(7, SRC, __LINE__, "scs_p_SelectColsGet failed");
        return e;
      }
    }
    /* how each column is compared, asked of the database */
    if (int e = scs_p_DecideCompareForms(s)) return e;
  }
  if (!(T == SCS_STATIC && (s->concurrency == SCS_READ_ONLY || complex))) {
    int e = KS_GetKeyColDescs(s, s->tables);
    if (e == STATUS_NO_KEYS) {
      e = scs_p_ChangeCursorType(s);
      if (e) {
        log_msg(7, SRC, __LINE__, "KS_GetKeyColDescs failed");
        return e;
      }
    } else if (e) {
      log_msg(7, SRC, __LINE__, "KS_GetKeyColDescs failed");
      return e;
    }
    if (s->cursor_type == SCS_DYNAMIC || (s->cursor_type == SCS_KEYSET && s->keyset_size != 0))
      if (int e2 = scs_p_MapKeyCols(s)) return e2;
  }
  if (s->analysis_flags & SCR_F_ORDER_BY) scs_p_MarkKeySortPos(s);
  /* The layer's own SELECTs (keys, key blocks, rows by key, an updatable
   * static cursor's) replace or extend the select list: they sort by the
   * names of the columns that ORDER BY numbers stand for. A cursor that
   * runs only the SELECT as written keeps its numbers. */
  const bool as_written = s->cursor_type == SCS_STATIC && (s->concurrency == SCS_READ_ONLY || complex);
  if ((s->analysis_flags & SCR_F_ORDER_NUM) && !as_written) {
    if (int e = SCR_OrderByNumsToNames(a, s->sort_items)) return e;
    char *regen = strdup(a->tree && a->tree->text ? a->tree->text : s->analysed_text);
    if (!regen) return STATUS_NO_MEMORY;
    free(s->analysed_text);
    s->analysed_text = regen;
    /* The tree's sort items are still numbers holding names: the
     * rewrites read the sort list from the tree, which must be the one
     * of the analysed text. */
    if (int e = scs_p_Analyse(s, a, s->analysed_text)) return e;
  }
  return 0;
}
