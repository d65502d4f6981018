/* Query analysis over the parse tree. Clauses of the outer query (its WHERE,
 * GROUP BY, UNION and ORDER BY parts) are searched without entering the FROM
 * list, so a derived table's clauses are never taken for the outer query's.
 * Names are copied into the fixed records only when they fit; a longer name
 * answers 15 rather than being cut. */
#include "sql/sqlanalyse.h"

#include "sql/sqlparse.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// Lets an ArrayPtr release an ItemArray by itself. No item destructor is passed, so arrays whose
// items own memory (such as TableName records) must be released explicitly before the pointer goes
// out of scope.
struct ArrayDeleter {
  void operator()(ItemArray *a) const { ARR_Free(&a, nullptr); }
};
typedef std::unique_ptr<ItemArray, ArrayDeleter> ArrayPtr;

// Copies exactly n bytes and adds a terminator, so s need not be terminated at n. The result is
// null only when malloc fails.
char *dupText(const char *s, size_t n) {
  char *p = static_cast<char *>(std::malloc(n + 1));
  if (p == nullptr) return nullptr;
  std::memcpy(p, s, n);
  p[n] = '\0';
  return p;
}
char *dupText(const char *s) { return dupText(s, std::strlen(s)); }

/* The node's current text, made now for an inner node; "" for no node;
 * null when the text cannot be made. */
const char *textOf(SqlNode *n) { return n != nullptr ? SCR_NodeText(n) : ""; }

/* Copies n bytes of s into a record buffer of max + 1 bytes; false when they
 * do not fit. */
bool putName(char *dst, size_t max, const char *s, size_t n) {
  // A name of exactly max bytes still fits, because the buffer holds max + 1. A name of max + 1
  // bytes fails and leaves dst untouched.
  if (n > max) return false;
  std::memcpy(dst, s, n);
  dst[n] = '\0';
  return true;
}

/* Replaces a node's text (leaf or inner) by a copy of text. */
bool setText(SqlNode *node, const char *text) {
  // The copy is made before the old text is freed, so a failed allocation leaves the node as it
  // was.
  char *t = dupText(text);
  if (t == nullptr) return false;
  std::free(node->text);
  node->text = t;
  return true;
}

// Searches from `from` in document order but does not descend into FROM lists. This keeps a
// derived table's clauses out of the outer query's.
SqlNode *firstOuter(SqlNode *from, uint32_t kind) { return scr_FirstOutside(from, kind, SQLK_FROM_LIST); }

// Answers null both when the array cannot be made and when collecting fails; callers report either
// case as STATUS_NO_MEMORY.
ArrayPtr collectUnder(uint32_t kind, SqlNode *node) {
  ArrayPtr a(ARR_New(sizeof(SqlNode *)));
  if (a && !SCR_CollectKindUnder(kind, node, a.get())) a.reset();
  return a;
}

// The array holds SqlNode pointers by value, so the slot's address is dereferenced once.
SqlNode *nodeAt(const ItemArray *a, uint32_t i) { return *static_cast<SqlNode **>(ARR_At(a, i)); }

int regenerate(ScrStatement *stmt) { return SCR_RegenerateText(stmt->tree) ? STATUS_OK : STATUS_NO_MEMORY; }

// The complement is cast back to uint16_t because ~ promotes the flag to int.
void setFlag(ScrStatement *stmt, uint16_t flag, bool on) {
  if (on)
    stmt->flags |= flag;
  else
    stmt->flags &= (uint16_t)~flag;
}

/* The outer SELECT's statement, select body and query tail. */
int selectParts(ScrStatement *stmt, SqlNode **n74, SqlNode **n72, SqlNode **n86) {
  *n74 = scr_First(stmt->tree, SQLK_SELECT_STMT);
  // Each part is looked up inside the previous one, so the query spec and tail are the first ones
  // under the first SELECT statement of the tree.
  if (*n74 == nullptr) return STATUS_GENERAL_ERROR;
  *n72 = scr_First(*n74, SQLK_QUERY_SPEC);
  if (*n72 == nullptr) return STATUS_GENERAL_ERROR;
  // Callers that need only the statement and body pass null for n86, and then a missing tail is
  // not an error.
  if (n86 != nullptr) {
    *n86 = scr_First(*n72, SQLK_QUERY_TAIL);
    if (*n86 == nullptr) return STATUS_GENERAL_ERROR;
  }
  return STATUS_OK;
}

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

/* An unsigned decimal number without overflow; false for anything else. */
bool parseNumber(const char *s, uint32_t *out) {
  // The first-character check rejects the empty string. The loop rejects any later non-digit, so
  // "12a" fails. The bound check runs after every digit, so "4294967295" parses and "4294967296"
  // fails.
  if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
  uint64_t v = 0;
  for (; *s; ++s) {
    if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
    v = v * 10 + (uint64_t)(*s - '0');
    if (v > UINT32_MAX) return false;
  }
  *out = (uint32_t)v;
  return true;
}

} // namespace

SqlNode *scr_First(SqlNode *from, uint32_t kind) {
  SqlNode *found = nullptr;
  if (from != nullptr) SCR_WalkTree(from, scr_FindKind, kind, &found);
  return found;
}

SqlNode *scr_FirstIn(SqlNode *from, uint32_t kind) {
  SqlNode *found = nullptr;
  if (from != nullptr) SCR_WalkSubtree(from, scr_FindKind, kind, &found);
  return found;
}

// Walks the tree depth-first in preorder without recursion, using an explicit stack of the
// next-sibling links still to visit. A node of the skip kind is itself still tested against kind,
// but its children are never entered.
SqlNode *scr_FirstOutside(SqlNode *from, uint32_t kind, uint32_t skip) {
  try {
    std::vector<SqlNode *> later; /* sibling lists still to walk */
    SqlNode *n = from;
    for (;;) {
      if (n == nullptr) {
        if (later.empty()) return nullptr;
        n = later.back();
        later.pop_back();
        continue;
      }
      // The test comes before the skip check, so a node that is itself a FROM list is still found
      // when kind is the FROM-list kind.
      if (n->kind == kind) return n;
      if (n->kind != skip && n->child != nullptr) {
        if (n->next != nullptr) later.push_back(n->next);
        n = n->child;
      } else {
        n = n->next;
      }
    }
  } catch (const std::bad_alloc &) {
    // When the stack cannot grow, the answer is "not found", which callers report as a general
    // error.
    return nullptr;
  }
}

bool scr_HasIn(SqlNode *from, uint32_t kind) { return scr_FirstIn(from, kind) != nullptr; }

// Only sets the fields and frees nothing. A fresh statement must go through this before its first
// SCR_Reset or SCR_AnalyseSQL, since those free the fields.
void SCR_Init(ScrStatement *stmt) {
  stmt->sql = nullptr;
  stmt->errorPosition = nullptr;
  stmt->errorMessage = nullptr;
  stmt->tree = nullptr;
  stmt->kind = SCR_KIND_NONE;
  stmt->flags = 0;
}

void SCR_Reset(ScrStatement *stmt) {
  std::free(stmt->sql);
  std::free(stmt->errorPosition);
  std::free(stmt->errorMessage);
  SCR_FreeTree(&stmt->tree, SCR_FreeNodeText);
  SCR_Init(stmt);
}

int SCR_AnalyseSQL(ScrStatement *stmt, const char *text, int parseOnly, int keepQualifier) {
  if (text == nullptr) text = "";
  while (isSpace(*text)) ++text;
  // Discards any previous statement, so every flag starts at 0. A flag step that fails leaves the
  // later flags at 0.
  SCR_Reset(stmt);
  stmt->sql = dupText(text);
  if (stmt->sql == nullptr) return STATUS_NO_MEMORY;
  // The kind is set to OTHER before the marker check, so a rejected statement still reads as OTHER
  // rather than NONE.
  stmt->kind = SCR_KIND_OTHER;
  if (std::strstr(stmt->sql, SCR_MARKER) != nullptr) {
    /* The rewrites find their insertion points by the marker: one that came
     * with the statement (inside a literal) would take the insertion. */
    stmt->errorMessage = dupText("statement holds the insertion marker bytes");
    stmt->errorPosition = dupText("^");
    return STATUS_SYNTAX_ERROR;
  }

  // On failure the tree and both error texts stay in the statement for the caller; SCR_Reset
  // releases them later.
  int rc = scr_ParseText(stmt->sql, &stmt->tree, &stmt->errorPosition, &stmt->errorMessage);
  if (rc != STATUS_OK) return rc;

  // The root's parse kind doubles as the statement kind. Only SELECT statements go on to the flag
  // steps.
  stmt->kind = (int32_t)stmt->tree->kind;
  rc = regenerate(stmt);
  if (rc != STATUS_OK) return rc;
  if (parseOnly || stmt->kind != SCR_KIND_SELECT) return STATUS_OK;

  SqlNode *n74 = scr_First(stmt->tree, SQLK_SELECT_STMT);
  // ORDER BY is looked up from the whole SELECT statement rather than from the query tail that the
  // other clauses use. firstOuter returns null for a null start, so one check covers both lookups.
  SqlNode *n50 = firstOuter(n74, SQLK_OPT_ORDER_BY);
  if (n74 == nullptr || n50 == nullptr) return STATUS_GENERAL_ERROR;
  // The optional-clause node must exist. A non-null template is what marks the clause as written.
  setFlag(stmt, SCR_F_ORDER_BY, n50->tmpl != nullptr);

  // The steps run in a fixed order, and the first failure ends the analysis.
  if ((rc = scr_SetGroupByFlag(stmt)) != STATUS_OK) return rc;
  if ((rc = scr_SetUnionFlag(stmt)) != STATUS_OK) return rc;
  if ((rc = scr_SetJoinFlag(stmt, keepQualifier)) != STATUS_OK) return rc;
  if ((rc = scr_SetAggregateFlag(stmt)) != STATUS_OK) return rc;
  return scr_SetOuterJoinFlag(stmt);
}

int scr_SetGroupByFlag(ScrStatement *stmt) {
  SqlNode *n74, *n72, *n86;
  if (selectParts(stmt, &n74, &n72, &n86) != STATUS_OK) return STATUS_GENERAL_ERROR;
  // Only the query tail is searched, and FROM lists are skipped, so a GROUP BY inside a derived
  // table does not set the flag.
  SqlNode *n47 = firstOuter(n86, SQLK_OPT_GROUP_BY);
  if (n47 == nullptr) return STATUS_GENERAL_ERROR;
  setFlag(stmt, SCR_F_GROUP_BY, n47->tmpl != nullptr);
  return STATUS_OK;
}

int scr_SetUnionFlag(ScrStatement *stmt) {
  SqlNode *n74, *n72, *n86;
  if (selectParts(stmt, &n74, &n72, &n86) != STATUS_OK) return STATUS_GENERAL_ERROR;
  SqlNode *n52 = firstOuter(n86, SQLK_OPT_UNION);
  if (n52 == nullptr) return STATUS_GENERAL_ERROR;
  setFlag(stmt, SCR_F_UNION, n52->tmpl != nullptr);
  return STATUS_OK;
}

int scr_SetJoinFlag(ScrStatement *stmt, int keepQualifier) {
  SqlNode *n74, *n72, *n86;
  if (selectParts(stmt, &n74, &n72, &n86) != STATUS_OK) return STATUS_GENERAL_ERROR;
  // The FROM list may be absent, as in a SELECT without tables; that is simply not a join.
  SqlNode *n90 = scr_First(n86, SQLK_FROM_LIST);
  if (n90 == nullptr) {
    setFlag(stmt, SCR_F_JOIN, false);
    return STATUS_OK;
  }
  // Parsed names go into a scratch array only to be counted. The array is reserved once for all
  // references, so appends do not regrow it.
  ArrayPtr scratch(ARR_New(sizeof(TableName)));
  ArrayPtr refs = collectUnder(SQLK_NAMED_TABLE_REF, n90);
  if (!scratch || !refs || !ARR_Reserve(scratch.get(), refs->count)) return STATUS_NO_MEMORY;
  // A FROM list with no named table reference is not a shape this analysis accepts.
  if (refs->count == 0) return STATUS_GENERAL_ERROR;
  int rc = STATUS_OK;
  for (uint32_t i = 0; i < refs->count && rc == STATUS_OK; ++i)
    rc = SCR_TableRefParse(refs.get(), i, scratch.get(), keepQualifier);
  // Two or more named tables, wherever they sit in the FROM list, count as a join.
  if (rc == STATUS_OK) setFlag(stmt, SCR_F_JOIN, scratch->count >= 2);
  // The pointer is released and the array freed with scr_FreeTableName, since the ArrayPtr deleter
  // would not free the strings the records own. Earlier returns leave the scratch array empty, so
  // nothing is lost there.
  ItemArray *s = scratch.release();
  ARR_Free(&s, scr_FreeTableName);
  return rc;
}

int scr_SetAggregateFlag(ScrStatement *stmt) {
  SqlNode *n74, *n72;
  if (selectParts(stmt, &n74, &n72, nullptr) != STATUS_OK) return STATUS_GENERAL_ERROR;
  // The set-function search covers the whole query spec, the select list included.
  setFlag(stmt, SCR_F_AGGREGATE, scr_First(n72, SQLK_SETFUNC_CALL) != nullptr);
  return STATUS_OK;
}

int scr_SetOuterJoinFlag(ScrStatement *stmt) {
  SqlNode *n74, *n72;
  if (selectParts(stmt, &n74, &n72, nullptr) != STATUS_OK) return STATUS_GENERAL_ERROR;
  // The search starts at the tree root, not at the query spec.
  setFlag(stmt, SCR_F_OUTER_JOIN, scr_First(stmt->tree, SQLK_OUTER_SIDE) != nullptr);
  return STATUS_OK;
}

void scr_FreeTableName(void *item) {
  TableName *t = static_cast<TableName *>(item);
  std::free(t->qualifier);
  std::free(t->owner);
  std::free(t->table);
  std::free(t->alias);
  // Clearing the pointers lets a second call on the same record free nothing twice.
  t->qualifier = t->owner = t->table = t->alias = nullptr;
}

// Appends to the caller's array. Records added before a failure stay there, and the caller frees
// them with scr_FreeTableName.
int SCR_TablesGet(ScrStatement *stmt, ItemArray *tables, int keepQualifier) {
  SqlNode *n74, *n72, *n86;
  if (selectParts(stmt, &n74, &n72, &n86) != STATUS_OK) return STATUS_GENERAL_ERROR;
  SqlNode *n90 = scr_First(n86, SQLK_FROM_LIST);
  if (n90 == nullptr) return STATUS_OK;
  ArrayPtr refs = collectUnder(SQLK_NAMED_TABLE_REF, n90);
  if (!refs) return STATUS_NO_MEMORY;
  if (refs->count == 0) return STATUS_GENERAL_ERROR;
  if (!ARR_Reserve(tables, refs->count)) return STATUS_NO_MEMORY;
  for (uint32_t i = 0; i < refs->count; ++i) {
    int rc = SCR_TableRefParse(refs.get(), i, tables, keepQualifier);
    if (rc != STATUS_OK) return rc;
  }
  return STATUS_OK;
}

// Splits one table reference into qualifier, owner, table and alias, and appends the record.
// Fields that do not appear are empty strings, never null.
int SCR_TableRefParse(ItemArray *refs, uint32_t index, ItemArray *tables, int keepQualifier) {
  if (refs == nullptr || tables == nullptr || index >= refs->count) return STATUS_GENERAL_ERROR;
  SqlNode *ref = nodeAt(refs, index);
  SqlNode *corr = scr_FirstIn(ref, SQLK_CORRELATION);
  SqlNode *name = scr_FirstIn(ref, SQLK_TABLE_NAME);
  if (name == nullptr) return STATUS_GENERAL_ERROR;
  // With no correlation node textOf answers "", so the alias becomes an empty string.
  const char *nameText = textOf(name);
  const char *aliasText = textOf(corr);
  if (nameText == nullptr || aliasText == nullptr) return STATUS_NO_MEMORY;
  std::string t = nameText;
  std::string qualifier, owner, table;

  size_t at = t.find('@');
  // A name with '@' keeps only the part before it. For example, "own.tab@x" gives owner "own" and
  // table "tab", and "tab@x" gives table "tab"; there is never a qualifier.
  if (at != std::string::npos) {
    std::string rest = t.substr(0, at);
    size_t dot = rest.find('.');
    if (dot != std::string::npos) {
      owner = rest.substr(0, dot);
      table = rest.substr(dot + 1);
    } else {
      table = rest;
    }
  } else if (size_t last = t.rfind('.'); last != std::string::npos) {
    table = t.substr(last + 1);
    std::string head = t.substr(0, last);
    size_t cut = head.find('.');
    if (cut == std::string::npos) cut = head.find(':');
    if (cut != std::string::npos) {
      owner = head.substr(cut + 1);
      if (keepQualifier) qualifier = head.substr(0, cut);
    } else {
      owner = head;
    }
  } else if (size_t colon = t.find(':'); colon != std::string::npos) {
    if (keepQualifier) qualifier = t.substr(0, colon);
    table = t.substr(colon + 1);
  } else {
    table = t;
  }

  TableName rec;
  rec.qualifier = dupText(qualifier.c_str());
  rec.owner = dupText(owner.c_str());
  rec.table = dupText(table.c_str());
  rec.alias = dupText(aliasText);
  // ARR_Append copies the record, so the array takes over the four strings. On any failure all
  // four are freed, and a null one frees nothing.
  if (rec.qualifier == nullptr || rec.owner == nullptr || rec.table == nullptr || rec.alias == nullptr ||
      !ARR_Append(tables, &rec)) {
    scr_FreeTableName(&rec);
    return STATUS_NO_MEMORY;
  }
  return STATUS_OK;
}

// Splits a column reference on its first two dots. "c" gives column c, "t.c" gives table t and
// column c, and "o.t.c" gives owner, table and column. Further dots stay in the column, so
// "a.b.c.d" gives column "c.d". Alias and qualifier are only cleared.
int SCR_NameSplit(SqlNode *columnRef, ColumnRef *col) {
  const char *s = textOf(columnRef);
  // All five names are cleared before anything else, so a record reused by the caller never keeps
  // names from an earlier item.
  col->column[0] = col->table[0] = col->owner[0] = '\0';
  col->alias[0] = col->qualifier[0] = '\0';
  if (s == nullptr) return STATUS_NO_MEMORY;
  const char *d1 = std::strchr(s, '.');
  bool ok;
  if (d1 == nullptr) {
    ok = putName(col->column, SCR_NAME_MAX, s, std::strlen(s));
  } else {
    const char *d2 = std::strchr(d1 + 1, '.');
    if (d2 == nullptr) {
      ok = putName(col->table, SCR_NAME_MAX, s, (size_t)(d1 - s)) &&
           putName(col->column, SCR_NAME_MAX, d1 + 1, std::strlen(d1 + 1));
    } else {
      ok = putName(col->owner, SCR_NAME_MAX, s, (size_t)(d1 - s)) &&
           putName(col->table, SCR_NAME_MAX, d1 + 1, (size_t)(d2 - d1 - 1)) &&
           putName(col->column, SCR_NAME_MAX, d2 + 1, std::strlen(d2 + 1));
    }
  }
  // A name that does not fit clears the three names again, so no partially split reference is left
  // behind.
  if (!ok) {
    col->column[0] = col->table[0] = col->owner[0] = '\0';
    return STATUS_GENERAL_ERROR;
  }
  return STATUS_OK;
}

namespace {

/* Classifies one select item, whose text is given, into col (kind 3 or 4
 * after the descent). */
int classifyItem(SqlNode *item, const char *text, ColumnRef *col) {
  // The item counts as an expression unless the descent below reaches a bare column reference.
  col->itemKind = SCR_ITEM_EXPRESSION;
  size_t len = std::strlen(text);
  /* An expression's text is only a label: it is cut to the record's size. */
  putName(col->column, SCR_NAME_MAX, text, len > (size_t)SCR_NAME_MAX ? (size_t)SCR_NAME_MAX : len);
  SqlNode *a = scr_First(item, SQLK_EXPRESSION);
  if (a == nullptr) return STATUS_GENERAL_ERROR;
  // The loop descends through expressions that wrap a single term with one factor, such as an
  // unparenthesised nested expression. An expression with several children leaves the loop still
  // classed as an expression.
  while (a->child_count == 1) {
    /* A CASE is an expression, whatever column its first term names. */
    if (a->child->kind != SQLK_TERM) return STATUS_OK;
    SqlNode *b = scr_First(a, SQLK_TERM);
    SqlNode *c = scr_First(b, SQLK_FACTOR);
    SqlNode *d = scr_First(c, SQLK_PRIMARY);
    if (b == nullptr || c == nullptr || d == nullptr) return STATUS_GENERAL_ERROR;
    // A term with more than one child holds an operator, as in a*b.
    if (b->child_count > 1) return STATUS_OK;
    const char *ct = textOf(c);
    if (ct == nullptr) return STATUS_NO_MEMORY;
    // A sign in the factor text, as in -col, makes it an expression.
    if (std::strpbrk(ct, "+-") != nullptr) return STATUS_OK;
    const char *dt = textOf(d);
    if (dt == nullptr) return STATUS_NO_MEMORY;
    // A parenthesised primary counts as an expression, even when only a column stands inside the
    // parentheses.
    if (dt[0] == '(') return STATUS_OK;
    if (scr_HasIn(d, SQLK_SETFUNC_CALL) || scr_HasIn(d, SQLK_FUNCTION_CALL) || scr_HasIn(d, SQLK_FN_ESCAPE))
      return STATUS_OK;
    if (SqlNode *inner = scr_FirstIn(d, SQLK_EXPRESSION); inner != nullptr) {
      a = inner;
      continue;
    }
    // A primary with no column reference, such as a literal, stays an expression.
    if (SqlNode *ref = scr_FirstIn(d, SQLK_COLUMN_REF); ref != nullptr) {
      int rc = SCR_NameSplit(ref, col);
      if (rc != STATUS_OK) return rc;
      col->itemKind = SCR_ITEM_COLUMN;
    }
    return STATUS_OK;
  }
  return STATUS_OK;
}

} // namespace

// One zero-filled record is reused for every item and appended by copy. Records added before a
// failure stay in cols.
int SCR_SelectColsGet(ScrStatement *stmt, ItemArray *cols) {
  SqlNode *n73 = scr_First(stmt->tree, SQLK_SELECT_LIST);
  if (n73 == nullptr || cols == nullptr) return STATUS_GENERAL_ERROR;
  std::unique_ptr<ColumnRef, decltype(&std::free)> col(static_cast<ColumnRef *>(std::calloc(1, sizeof(ColumnRef))),
                                                       &std::free);
  if (!col) return STATUS_NO_MEMORY;
  const char *listText = textOf(n73);
  if (listText == nullptr) return STATUS_NO_MEMORY;
  // A select list that is just "*" gives a single ALL record and no per-item records.
  if (std::strcmp(listText, "*") == 0) {
    col->itemKind = SCR_ITEM_ALL;
    return ARR_Append(cols, col.get()) ? STATUS_OK : STATUS_NO_MEMORY;
  }
  ArrayPtr items = collectUnder(SQLK_SELECT_ITEM, n73);
  if (!items) return STATUS_NO_MEMORY;
  if (items->count == 0) return STATUS_GENERAL_ERROR;
  /* Records of some kilobytes each: the array grows once, not per 10. */
  if (!ARR_Reserve(cols, items->count)) return STATUS_NO_MEMORY;
  for (uint32_t i = 0; i < items->count; ++i) {
    SqlNode *item = nodeAt(items.get(), i);
    std::memset(col.get(), 0, sizeof(ColumnRef));
    const char *text = textOf(item);
    if (text == nullptr) return STATUS_NO_MEMORY;
    // The first ".*" in the item text ends the table name, so "emp.*" gives table "emp". A table
    // name too long for the record fails the whole call.
    if (const char *star = std::strstr(text, ".*"); star != nullptr) {
      if (!putName(col->table, SCR_NAME_MAX, text, (size_t)(star - text))) return STATUS_GENERAL_ERROR;
      col->itemKind = SCR_ITEM_TABLE_ALL;
    } else {
      int rc = classifyItem(item, text, col.get());
      if (rc != STATUS_OK) return rc;
    }
    if (!ARR_Append(cols, col.get())) return STATUS_NO_MEMORY;
  }
  return STATUS_OK;
}

// Select items inside subqueries are not collected, so each entry stands for one item of this
// list. An item without an alias gets an empty name, and when an item has several alias children
// the last one wins.
int SCR_SelectAliasesGet(ScrStatement *stmt, ItemArray *aliases) {
  SqlNode *n73 = scr_First(stmt->tree, SQLK_SELECT_LIST);
  if (n73 == nullptr || aliases == nullptr) return STATUS_GENERAL_ERROR;
  ArrayPtr items(ARR_New(sizeof(SqlNode *)));
  if (!items) return STATUS_NO_MEMORY;
  // A list with no children collects nothing, and the call then succeeds without appending.
  if (n73->child != nullptr &&
      !SCR_WalkTreeSkip(n73->child, scr_CollectKindSkip, SQLK_SELECT_ITEM, SQLK_SUBQUERY, items.get()))
    return STATUS_NO_MEMORY;
  if (!ARR_Reserve(aliases, items->count)) return STATUS_NO_MEMORY;
  char name[SCR_NAME_MAX + 1];
  for (uint32_t i = 0; i < items->count; ++i) {
    name[0] = '\0';
    for (SqlNode *c = nodeAt(items.get(), i)->child; c != nullptr; c = c->next) {
      if (c->kind != SQLK_ALIAS) continue;
      const char *t = textOf(c);
      if (t == nullptr) return STATUS_NO_MEMORY;
      if (!putName(name, SCR_NAME_MAX, t, std::strlen(t))) return STATUS_GENERAL_ERROR;
    }
    // ARR_Append copies itemSize bytes from name, so the array's item size must not exceed
    // SCR_NAME_MAX + 1.
    if (!ARR_Append(aliases, name)) return STATUS_NO_MEMORY;
  }
  return STATUS_OK;
}

// Counts the parameter markers in the whole SELECT and in its head, select list and FROM list.
// Zeroing the output first leaves a missing FROM list at 0.
int SCR_MarkerPlacesGet(ScrStatement *stmt, ScrMarkerPlaces *out) {
  *out = ScrMarkerPlaces{};
  SqlNode *n74, *n72, *n86;
  if (selectParts(stmt, &n74, &n72, &n86) != STATUS_OK) return STATUS_GENERAL_ERROR;
  /* The query body's children are its head, its select list and its
   * tail; the tail starts with the FROM list when it has one. */
  SqlNode *head = n72->child;
  SqlNode *list = head != nullptr ? head->next : nullptr;
  if (head == nullptr || list == nullptr || list->kind != SQLK_SELECT_LIST) return STATUS_GENERAL_ERROR;
  SqlNode *from = n86->child != nullptr && n86->child->kind == SQLK_FROM_LIST ? n86->child : nullptr;
  uint32_t total = 0;
  const struct {
    SqlNode *node;
    uint32_t *count;
  } parts[] = {{n74, &total}, {head, &out->head}, {list, &out->list}, {from, &out->from}};
  for (const auto &p : parts) {
    if (p.node == nullptr) continue;
    ArrayPtr a = collectUnder(SQLK_PARAMETER, p.node);
    if (!a) return STATUS_NO_MEMORY;
    *p.count = a->count;
  }
  // rest is the count outside those three parts, for example in WHERE or ORDER BY. With a total of
  // 5 and 0, 1 and 2 placed, rest is 2. The comparison keeps it from wrapping below zero.
  const uint32_t placed = out->head + out->list + out->from;
  out->rest = total > placed ? total - placed : 0;
  return STATUS_OK;
}

// Replaces the outer select list by the insertion marker. The text is set first, so a failed copy
// leaves the list as it was.
int SCR_SelListMark(ScrStatement *stmt) {
  SqlNode *n74, *n72;
  if (selectParts(stmt, &n74, &n72, nullptr) != STATUS_OK) return STATUS_GENERAL_ERROR;
  SqlNode *n73 = scr_First(n72, SQLK_SELECT_LIST);
  if (n73 == nullptr) return STATUS_GENERAL_ERROR;
  if (!setText(n73, SCR_MARKER)) return STATUS_NO_MEMORY;
  // The children and the template are dropped, so regeneration prints only the marker text for the
  // list.
  SCR_FreeTree(&n73->child, SCR_FreeNodeText);
  std::free(n73->tmpl);
  n73->tmpl = nullptr;
  n73->child_count = 0;
  return regenerate(stmt);
}

int SCR_WhereMark(ScrStatement *stmt) {
  SqlNode *n74, *n72, *n86;
  if (selectParts(stmt, &n74, &n72, &n86) != STATUS_OK) return STATUS_GENERAL_ERROR;
  SqlNode *n54 = firstOuter(n86, SQLK_OPT_WHERE);
  if (n54 == nullptr) return STATUS_GENERAL_ERROR;
  // When a WHERE clause exists, the marker is added in front of the old condition. When it does
  // not, the optional node's text becomes the bare marker. The flag records which of the two forms
  // was used.
  if (n54->tmpl != nullptr) {
    stmt->flags |= SCR_F_WHERE;
    SqlNode *n101 = scr_First(n54, SQLK_WHERE_CLAUSE);
    if (n101 == nullptr) return STATUS_GENERAL_ERROR;
    /* The old condition stays, in parentheses, after the marker. */
    char *t = dupText("WHERE " SCR_MARKER " AND (" SQL_C1 ")");
    if (t == nullptr) return STATUS_NO_MEMORY;
    std::free(n101->tmpl);
    n101->tmpl = t;
  } else {
    stmt->flags &= (uint16_t)~SCR_F_WHERE;
    if (!setText(n54, SCR_MARKER)) return STATUS_NO_MEMORY;
  }
  return regenerate(stmt);
}

// With an ORDER BY, the marker is appended to the end of its template. Without one, the optional
// node becomes the bare marker. In both cases the text is regenerated.
int SCR_OrderByMark(ScrStatement *stmt) {
  SqlNode *n74 = scr_First(stmt->tree, SQLK_SELECT_STMT);
  SqlNode *n50 = firstOuter(n74, SQLK_OPT_ORDER_BY);
  if (n74 == nullptr || n50 == nullptr) return STATUS_GENERAL_ERROR;
  setFlag(stmt, SCR_F_ORDER_BY, n50->tmpl != nullptr);
  if (n50->tmpl != nullptr) {
    SqlNode *n55 = scr_First(n50, SQLK_ORDER_BY);
    if (n55 == nullptr) return STATUS_GENERAL_ERROR;
    std::string t = std::string(n55->tmpl != nullptr ? n55->tmpl : "") + SCR_MARKER;
    char *nt = dupText(t.c_str());
    if (nt == nullptr) return STATUS_NO_MEMORY;
    std::free(n55->tmpl);
    n55->tmpl = nt;
  } else if (!setText(n50, SCR_MARKER)) {
    return STATUS_NO_MEMORY;
  }
  return regenerate(stmt);
}

// Refreshes the ORDER BY flag and hands back the optional-clause node, which also exists when the
// clause was not written.
int SCR_OrderByGet(ScrStatement *stmt, SqlNode **orderBy) {
  SqlNode *n74 = scr_First(stmt->tree, SQLK_SELECT_STMT);
  SqlNode *n50 = firstOuter(n74, SQLK_OPT_ORDER_BY);
  if (n74 == nullptr || n50 == nullptr) return STATUS_GENERAL_ERROR;
  setFlag(stmt, SCR_F_ORDER_BY, n50->tmpl != nullptr);
  if (orderBy != nullptr) *orderBy = n50;
  return STATUS_OK;
}

int SCR_OrderByColsGet(ScrStatement *stmt, ItemArray *cols) {
  // Unlike SCR_OrderByGet, this starts from the tree root, still skipping FROM lists.
  SqlNode *n50 = firstOuter(stmt->tree, SQLK_OPT_ORDER_BY);
  if (n50 == nullptr || cols == nullptr) return STATUS_GENERAL_ERROR;
  ArrayPtr items = collectUnder(SQLK_SORT_ITEM, n50);
  if (!items || !ARR_Reserve(cols, items->count)) return STATUS_NO_MEMORY;
  std::unique_ptr<OrderByCol, decltype(&std::free)> ob(
      static_cast<OrderByCol *>(std::calloc(1, sizeof(OrderByCol))), &std::free);
  std::unique_ptr<ColumnRef, decltype(&std::free)> names(
      static_cast<ColumnRef *>(std::calloc(1, sizeof(ColumnRef))), &std::free);
  if (!ob || !names) return STATUS_NO_MEMORY;
  for (uint32_t i = 0; i < items->count; ++i) {
    SqlNode *item = nodeAt(items.get(), i);
    std::memset(ob.get(), 0, sizeof(OrderByCol));
    SqlNode *dir = scr_FirstIn(item, SQLK_DIRECTION);
    if (dir == nullptr) return STATUS_GENERAL_ERROR;
    const char *dirText = textOf(dir);
    if (dirText == nullptr) return STATUS_NO_MEMORY;
    // Any direction text containing "DESC" counts as descending; all other text counts as
    // ascending.
    ob->desc = std::strstr(dirText, "DESC") != nullptr;
    // A numbered sort item sets the flag. The flag is never cleared here, so it stays set from an
    // earlier call on the same statement.
    if (SqlNode *num = scr_FirstIn(item, SQLK_INTEGER); num != nullptr) {
      stmt->flags |= SCR_F_ORDER_NUM;
      const char *numText = textOf(num);
      if (numText == nullptr) return STATUS_NO_MEMORY;
      if (!parseNumber(numText, &ob->columnNumber)) return STATUS_GENERAL_ERROR;
    } else {
      SqlNode *ref = scr_FirstIn(item, SQLK_COLUMN_REF);
      if (ref == nullptr) return STATUS_GENERAL_ERROR;
      const char *t = textOf(ref);
      if (t == nullptr) return STATUS_NO_MEMORY;
      // The full reference text is kept as written, and its split parts are copied next to it.
      if (!putName(ob->text, SCR_ITEM_TEXT_MAX, t, std::strlen(t))) return STATUS_GENERAL_ERROR;
      int rc = SCR_NameSplit(ref, names.get());
      if (rc != STATUS_OK) return rc;
      std::memcpy(ob->column, names->column, sizeof ob->column);
      std::memcpy(ob->table, names->table, sizeof ob->table);
      std::memcpy(ob->owner, names->owner, sizeof ob->owner);
    }
    if (!ARR_Append(cols, ob.get())) return STATUS_NO_MEMORY;
  }
  // The empty case is checked only after the loop, so an ORDER BY without sort items appends
  // nothing and fails.
  return items->count == 0 ? STATUS_GENERAL_ERROR : STATUS_OK;
}

// Flips each sort direction: descending becomes empty, which means the default ascending, and
// anything else becomes "DESC". For example, an ascending item with NULLS LAST becomes "DESC NULLS
// LAST", while a descending one with NULLS FIRST becomes "NULLS FIRST" without a leading space.
int SCR_OrderByReverse(ScrStatement *stmt, ScrNulls nulls) {
  SqlNode *n50 = firstOuter(stmt->tree, SQLK_OPT_ORDER_BY);
  if (n50 == nullptr) return STATUS_GENERAL_ERROR;
  ArrayPtr items = collectUnder(SQLK_SORT_ITEM, n50);
  if (!items) return STATUS_NO_MEMORY;
  const char *placed = nulls == SCR_NULLS_FIRST ? "NULLS FIRST" : nulls == SCR_NULLS_LAST ? "NULLS LAST" : "";
  for (uint32_t i = 0; i < items->count; ++i) {
    SqlNode *dir = scr_FirstIn(nodeAt(items.get(), i), SQLK_DIRECTION);
    if (dir == nullptr) return STATUS_GENERAL_ERROR;
    const char *dirText = textOf(dir);
    if (dirText == nullptr) return STATUS_NO_MEMORY;
    const bool desc = std::strstr(dirText, "DESC") != nullptr;
    std::string text = desc ? "" : "DESC";
    if (*placed) text += (desc ? "" : " ") + std::string(placed);
    if (!setText(dir, text.c_str())) return STATUS_NO_MEMORY;
  }
  // The text is regenerated before the empty check, so a sort list with no items still gets fresh
  // text even though the call fails.
  int rc = regenerate(stmt);
  if (rc != STATUS_OK) return rc;
  return items->count == 0 ? STATUS_GENERAL_ERROR : STATUS_OK;
}

// Replaces each column number in the outer ORDER BY by the text of the first record in cols with
// that columnNumber. A number without a matching record fails. An empty cols array changes nothing
// and skips regeneration.
int SCR_OrderByNumsToNames(ScrStatement *stmt, ItemArray *cols) {
  if (cols == nullptr) return STATUS_GENERAL_ERROR;
  if (cols->count == 0) return STATUS_OK;
  SqlNode *n55 = firstOuter(stmt->tree, SQLK_ORDER_BY);
  if (n55 == nullptr) return STATUS_GENERAL_ERROR;
  ArrayPtr nums = collectUnder(SQLK_INTEGER, n55);
  if (!nums) return STATUS_NO_MEMORY;
  for (uint32_t i = 0; i < nums->count; ++i) {
    SqlNode *num = nodeAt(nums.get(), i);
    uint32_t value;
    const char *numText = textOf(num);
    if (numText == nullptr) return STATUS_NO_MEMORY;
    if (!parseNumber(numText, &value)) return STATUS_GENERAL_ERROR;
    const OrderByCol *match = nullptr;
    for (uint32_t j = 0; j < cols->count && match == nullptr; ++j) {
      const OrderByCol *c = static_cast<const OrderByCol *>(ARR_At(cols, j));
      if (c->columnNumber == value) match = c;
    }
    if (match == nullptr) return STATUS_GENERAL_ERROR;
    if (!setText(num, match->text)) return STATUS_NO_MEMORY;
  }
  return regenerate(stmt);
}

int scr_ParseText(const char *text, SqlNode **tree, char **errorPosition, char **errorMessage) {
  // The parser takes the message before the position, which is the opposite of this function's
  // order.
  int rc = SCR_ParseText(text, text + std::strlen(text), tree, errorMessage, errorPosition);
  // Only a zero result with no message counts as success. Result 2 becomes the memory message when
  // the parser left none.
  if (rc == 0 && *errorMessage == nullptr) return STATUS_OK;
  /* A parse that reported anything, even if it was accepted, is a failure:
   * the tree might not stand for the whole text. */
  if (*errorMessage == nullptr) *errorMessage = dupText(rc == 2 ? "memory exhausted" : "syntax error");
  return STATUS_SYNTAX_ERROR;
}

// Only the first marker is replaced. A null insertion removes the marker. The result needs head +
// insertion + tail + 1 bytes, and the final copy includes the terminator. It is malloc'd for the
// caller to free.
int SCR_InsertAtMarker(const char *text, const char *insertion, char **out) {
  *out = nullptr;
  const char *at = text != nullptr ? std::strstr(text, SCR_MARKER) : nullptr;
  if (at == nullptr) return STATUS_GENERAL_ERROR;
  if (insertion == nullptr) insertion = "";
  size_t head = (size_t)(at - text);
  size_t ins = std::strlen(insertion);
  size_t tail = std::strlen(at + SCR_MARKER_LEN);
  char *r = static_cast<char *>(std::malloc(head + ins + tail + 1));
  if (r == nullptr) return STATUS_NO_MEMORY;
  std::memcpy(r, text, head);
  std::memcpy(r + head, insertion, ins);
  std::memcpy(r + head + ins, at + SCR_MARKER_LEN, tail + 1);
  *out = r;
  return STATUS_OK;
}
