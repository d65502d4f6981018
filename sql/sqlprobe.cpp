/* Parameter-type probing over the parse tree. Each probe column is a node
 * of the statement (written with its regenerated text) or the empty-column
 * text, read over the named tables of the statement's own FROM list; a
 * marker gets one only when its own query ties it to such a column (not a
 * marker inside a subquery, nor one compared with a derived table's
 * column). Markers that nothing describes add no column, so the caller
 * sees fewer covered parameters than markers and leaves the probes unused:
 * a description never names another column. */
#include "sql/sqlprobe.h"

#include "sql/sqlanalyse.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

namespace {

void freeText(void *item) {
  char **p = static_cast<char **>(item);
  std::free(*p);
  *p = nullptr;
}

struct TextsDeleter {
  void operator()(ItemArray *a) const { ARR_Free(&a, freeText); }
};
struct NodesDeleter {
  void operator()(ItemArray *a) const { ARR_Free(&a, nullptr); }
};
typedef std::unique_ptr<ItemArray, TextsDeleter> TextsPtr;
typedef std::unique_ptr<ItemArray, NodesDeleter> NodesPtr;

TextsPtr newTexts() { return TextsPtr(ARR_New(sizeof(char *))); }
NodesPtr newNodes() { return NodesPtr(ARR_New(sizeof(SqlNode *))); }

/* The node's current text, made now for an inner node; "" for no node;
 * null when the text cannot be made. */
const char *textOf(SqlNode *n) { return n != nullptr ? SCR_NodeText(n) : ""; }
SqlNode *nodeAt(const ItemArray *a, uint32_t i) { return *static_cast<SqlNode **>(ARR_At(a, i)); }
const char *textAt(const ItemArray *a, uint32_t i) { return *static_cast<char **>(ARR_At(a, i)); }

/* The i-th child (0-based) of node, or null. */
SqlNode *childAt(const SqlNode *node, int i) {
  SqlNode *c = node != nullptr ? node->child : nullptr;
  while (c != nullptr && i-- > 0) c = c->next;
  return c;
}

/* The first direct child of node of kind, or null. */
SqlNode *directChild(const SqlNode *node, uint32_t kind) {
  for (SqlNode *c = node != nullptr ? node->child : nullptr; c != nullptr; c = c->next)
    if (c->kind == kind) return c;
  return nullptr;
}

int countKindSkip(SqlNode *node, uint32_t kind, uint32_t skip, void *count) {
  if (node->kind == skip) return 0;
  if (node->kind == kind) ++*static_cast<uint32_t *>(count);
  return 1;
}

int appendNode(ItemArray *columns, SqlNode *n) { return ARR_Append(columns, &n) ? 0 : STATUS_NO_MEMORY; }

/* Whether a marker of node's own query lies in node's subtree: markers of
 * subqueries belong to those, whose columns the probe does not read. */
bool hasMarker(SqlNode *n) {
  if (n == nullptr || n->kind == SQLK_SUBQUERY) return false;
  if (n->kind == SQLK_PARAMETER) return true;
  SqlNode *found = nullptr;
  if (n->child != nullptr) SCR_WalkTreeSkip(n->child, scr_FindKindSkip, SQLK_PARAMETER, SQLK_SUBQUERY, &found);
  return found != nullptr;
}

/* The markers of node's own query in node's subtree. */
uint32_t ownMarkerCount(SqlNode *n) {
  if (n == nullptr || n->kind == SQLK_SUBQUERY) return 0;
  if (n->kind == SQLK_PARAMETER) return 1;
  uint32_t count = 0;
  if (n->child != nullptr) SCR_WalkTreeSkip(n->child, countKindSkip, SQLK_PARAMETER, SQLK_SUBQUERY, &count);
  return count;
}

/* Whether node's subtree holds a marker at all, a subquery's included. */
bool anyMarker(SqlNode *n) { return n != nullptr && scr_HasIn(n, SQLK_PARAMETER); }

/* The markers in node's subtree, a subquery's included. */
uint32_t markerCount(SqlNode *n) {
  uint32_t count = 0;
  if (n != nullptr) SCR_WalkSubtree(n, [](SqlNode *node, uint32_t, void *c) {
      if (node->kind == SQLK_PARAMETER) ++*static_cast<uint32_t *>(c);
      return 1;
    }, 0, &count);
  return count;
}

/* The column of a marker that keeps its own description: nothing ties it
 * to a column the probe reads (it is a subquery's, or compared with a
 * derived table's column), but it takes its place in the order. */
SqlNode keepColumn{};
SqlNode *const kKeep = &keepColumn;

/* Whether a condition inside node (a CASE's WHEN), outside subqueries,
 * holds a marker: such a marker is compared within it, not with what node
 * is compared with or assigned to. */
bool conditionMarker(SqlNode *n) {
  if (n == nullptr || n->child == nullptr) return false;
  struct Look {
    bool found = false;
  } look;
  SCR_WalkTree(n->child, [](SqlNode *node, uint32_t, void *user) {
      Look *l = static_cast<Look *>(user);
      if (l->found || node->kind == SQLK_SUBQUERY) return 0;
      if (node->kind == SQLK_PREDICATE && hasMarker(node)) {
        l->found = true;
        return 0;
      }
      return 1;
    }, 0, &look);
  return look.found;
}

/* Appends n placeholders of markers that keep their descriptions. */
int appendKeep(ItemArray *columns, uint32_t n) {
  if (!ARR_Reserve(columns, columns->count + n)) return STATUS_NO_MEMORY;
  for (uint32_t i = 0; i < n; ++i)
    if (int rc = appendNode(columns, kKeep)) return rc;
  return 0;
}


int appendText(ItemArray *tables, const char *text) {
  char *copy = strdup(text);
  if (copy == nullptr) return STATUS_NO_MEMORY;
  if (!ARR_Append(tables, &copy)) {
    std::free(copy);
    return STATUS_NO_MEMORY;
  }
  return 0;
}

SqlNode *firstSkip(SqlNode *from, uint32_t kind, uint32_t skip) {
  SqlNode *found = nullptr;
  if (from != nullptr) SCR_WalkTreeSkip(from, scr_FindKindSkip, kind, skip, &found);
  return found;
}

/* Appends the nodes of kind in the sibling list from `from`, not entering
 * nodes of kind skip; counted first, so that the array grows once. */
bool collectListSkip(SqlNode *from, uint32_t kind, uint32_t skip, ItemArray *a) {
  uint32_t count = 0;
  return SCR_WalkTreeSkip(from, countKindSkip, kind, skip, &count) && ARR_Reserve(a, count) &&
         SCR_WalkTreeSkip(from, scr_CollectKindSkip, kind, skip, a);
}

/* The nodes of kind in node's subtree, not entering nodes of kind skip. */
NodesPtr collectSkip(SqlNode *node, uint32_t kind, uint32_t skip) {
  NodesPtr a = newNodes();
  if (a && node != nullptr && node->child != nullptr && !collectListSkip(node->child, kind, skip, a.get()))
    a.reset();
  return a;
}

/* What the FROM list of a query names: the probe reads the named tables;
 * the columns of a derived table (a query in the FROM list) it cannot
 * reach. */
struct FromScope {
  bool derived = false;             /* a derived table is in the list */
  std::vector<std::string> aliases; /* the correlation names of the derived tables */
};

/* A name without its quotes, in upper case: names compared loosely, so
 * that a doubtful match counts as one. */
std::string looseName(const char *text) {
  std::string n = text != nullptr ? text : "";
  if (n.size() >= 2 && (n.front() == '"' || n.front() == '`') && n.back() == n.front()) n = n.substr(1, n.size() - 2);
  for (char &c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return n;
}

/* Whether the probe, which reads the named tables of scope's FROM list,
 * reads what node names: every column reference of node's own query names
 * one of those tables, or, without a table part, there is no derived table
 * its name could belong to. */
bool tied(SqlNode *node, const FromScope *scope) {
  if (node == nullptr || scope == nullptr) return true;
  NodesPtr refs = newNodes();
  if (!refs) return false;
  if (node->kind == SQLK_COLUMN_REF) {
    if (!ARR_Append(refs.get(), &node)) return false;
  } else if (node->child != nullptr &&
             !collectListSkip(node->child, SQLK_COLUMN_REF, SQLK_SUBQUERY, refs.get())) {
    return false;
  }
  for (uint32_t i = 0; i < refs->count; ++i) {
    SqlNode *table = directChild(nodeAt(refs.get(), i), SQLK_TABLE_PART);
    if (table == nullptr) {
      if (scope->derived) return false;
      continue;
    }
    const std::string name = looseName(textOf(table));
    for (const std::string &alias : scope->aliases)
      if (alias == name) return false;
  }
  return true;
}

/* Appends node as the probe column of a marker when the probe can read
 * it: the probe's tables reach it and it holds no marker (a probe takes no
 * parameters); otherwise the marker keeps its description. A subquery is
 * appended as it is: it writes no column. */
int appendTied(ItemArray *C, SqlNode *node, const FromScope *scope) {
  if (node != nullptr && node->kind != SQLK_SUBQUERY && (anyMarker(node) || !tied(node, scope)))
    return appendNode(C, kKeep);
  return appendNode(C, node);
}

/* The probe columns for the markers of one predicate. */
int predicateColumns(SqlNode *pred, ItemArray *C, const FromScope *scope) {
  SqlNode *p = pred->child;
  if (p == nullptr) return 0;
  switch (p->kind) {
  case SQLK_COMPARISON: {
    SqlNode *L = childAt(p, 0), *R = childAt(p, 2);
    bool mL = hasMarker(L), mR = R != nullptr && R->kind != SQLK_SUBQUERY && hasMarker(R);
    /* A marker on each side leaves both undescribed. */
    if (mL && hasMarker(R)) return 0;
    if (mR) return appendTied(C, L, scope);
    if (mL && R != nullptr) return appendTied(C, R, scope);
    return 0;
  }
  case SQLK_BETWEEN: {
    SqlNode *X = childAt(p, 0), *A = childAt(p, 1), *B = childAt(p, 2);
    bool mX = hasMarker(X), mA = hasMarker(A), mB = hasMarker(B);
    int rc = 0;
    if (!mX) {
      if (mA) rc = appendTied(C, X, scope);
      if (rc == 0 && mB) rc = appendTied(C, X, scope);
    } else if (!mA) {
      rc = appendTied(C, A, scope);
      if (rc == 0 && mB) rc = appendTied(C, A, scope);
    } else if (!mB) {
      rc = appendTied(C, B, scope);
      if (rc == 0) rc = appendTied(C, B, scope);
    }
    return rc;
  }
  case SQLK_LIKE:
  case SQLK_QUANTIFIED: {
    SqlNode *X = childAt(p, 0);
    SqlNode *P = p->kind == SQLK_LIKE ? childAt(p, 1) : childAt(p, 3);
    bool mX = hasMarker(X), mP = hasMarker(P);
    if (mP && !mX) return appendTied(C, X, scope);
    if (mX && !mP && P != nullptr) return appendTied(C, P, scope);
    return 0;
  }
  case SQLK_IN: {
    SqlNode *X = childAt(p, 0), *Y = childAt(p, 1);
    if (Y == nullptr) return 0;
    bool mX = hasMarker(X);
    if (Y->kind == SQLK_SUBQUERY) return mX ? appendTied(C, Y, scope) : 0;
    NodesPtr items = collectSkip(Y, SQLK_VALUE_ITEM, SQLK_SUBQUERY);
    if (!items) return STATUS_NO_MEMORY;
    if (mX) {
      if (items->count == 0) return 0;
      SqlNode *first = nodeAt(items.get(), 0);
      if (hasMarker(first)) return STATUS_GENERAL_ERROR;
      return appendTied(C, first, scope);
    }
    if (!ARR_Reserve(C, items->count)) return STATUS_NO_MEMORY;
    for (uint32_t i = 0; i < items->count; ++i)
      if (hasMarker(nodeAt(items.get(), i))) {
        int rc = appendTied(C, X, scope);
        if (rc != 0) return rc;
      }
    return 0;
  }
  case SQLK_NULL_PRED:
    return hasMarker(childAt(p, 0)) ? appendNode(C, nullptr) : 0;
  default: /* EXISTS, outer-join comparisons */
    return 0;
  }
}

/* The predicate rules over every predicate of cond outside subqueries. */
int conditionColumns(SqlNode *cond, ItemArray *C, const FromScope *scope) {
  NodesPtr preds = newNodes();
  if (!preds) return STATUS_NO_MEMORY;
  /* The predicates of cond itself: not those of subqueries, nor those of
   * a CASE inside a predicate. */
  struct Walk {
    ItemArray *preds;
    bool failed;
  } walk{preds.get(), false};
  if (!SCR_WalkTree(cond, [](SqlNode *node, uint32_t, void *user) {
        Walk *w = static_cast<Walk *>(user);
        if (node->kind == SQLK_SUBQUERY) return 0;
        if (node->kind != SQLK_PREDICATE) return 1;
        if (!ARR_Append(w->preds, &node)) w->failed = true;
        return 0;
      }, 0, &walk) || walk.failed)
    return STATUS_NO_MEMORY;
  for (uint32_t i = 0; i < preds->count; ++i) {
    SqlNode *pred = nodeAt(preds.get(), i);
    const uint32_t markers = markerCount(pred);
    if (markers == 0 || conditionMarker(pred)) continue;
    /* Markers of subqueries alone keep their descriptions, in their
     * place; beside markers of the predicate itself nothing ties them. */
    int rc = !hasMarker(pred)                                 ? appendKeep(C, markers)
             : markers == ownMarkerCount(pred) ? predicateColumns(pred, C, scope)
                                                              : 0;
    if (rc != 0) return rc;
  }
  return 0;
}

/* The walk of a FROM list: its named tables, and its derived tables in
 * scope (whose queries it does not enter, nor subqueries of its join
 * conditions). */
struct FromWalk {
  ItemArray *named;
  FromScope *scope;
  bool failed;
};

int fromVisit(SqlNode *node, uint32_t, void *user) {
  FromWalk *w = static_cast<FromWalk *>(user);
  switch (node->kind) {
  case SQLK_NAMED_TABLE_REF:
    if (!ARR_Append(w->named, &node)) w->failed = true;
    return 0;
  case SQLK_SUBQUERY:
    return 0;
  case SQLK_DERIVED_TABLE:
    if (directChild(node, SQLK_QUERY_SPEC) == nullptr) return 1; /* a join, or parentheses */
    w->scope->derived = true;
    if (SqlNode *corr = directChild(node, SQLK_CORRELATION)) {
      try {
        w->scope->aliases.push_back(looseName(textOf(corr)));
      } catch (const std::bad_alloc &) {
        w->failed = true;
      }
    }
    return 0;
  default:
    return 1;
  }
}

/* The texts of the named tables of the first FROM list from node (table
 * name with its correlation name as written), and in scope what else the
 * list holds. No FROM list: 0; no named table and no derived one: 15. */
int tableList(SqlNode *node, ItemArray *tables, FromScope *scope) {
  SqlNode *from = scr_First(node, SQLK_FROM_LIST);
  if (from == nullptr) return 0;
  NodesPtr refs = newNodes();
  if (!refs) return STATUS_NO_MEMORY;
  FromWalk walk{refs.get(), scope, false};
  if (from->child != nullptr && (!SCR_WalkTree(from->child, fromVisit, 0, &walk) || walk.failed))
    return STATUS_NO_MEMORY;
  if (refs->count == 0) return scope->derived ? 0 : STATUS_GENERAL_ERROR;
  for (uint32_t i = 0; i < refs->count; ++i) {
    const char *t = textOf(nodeAt(refs.get(), i));
    int rc = t != nullptr ? appendText(tables, t) : STATUS_NO_MEMORY;
    if (rc != 0) return rc;
  }
  return 0;
}

/* The columns for the markers of a WHERE clause: the one of an OPT_WHERE
 * node, else the first from node outside UNION parts. */
int whereColumns(SqlNode *node, ItemArray *columns, const FromScope *scope) {
  SqlNode *where = node != nullptr && node->kind == SQLK_OPT_WHERE ? directChild(node, SQLK_WHERE_CLAUSE)
                                                                    : firstSkip(node, SQLK_WHERE_CLAUSE, SQLK_OPT_UNION);
  if (where == nullptr) return 0;
  SqlNode *cond = scr_First(where, SQLK_CONDITION);
  if (cond == nullptr) return STATUS_GENERAL_ERROR;
  return conditionColumns(cond, columns, scope);
}

/* Name of a set-function call (the leaf form is COUNT (*)). */
bool setFunctionIs(SqlNode *call, const char *name) {
  const char *t = textOf(call->child == nullptr ? call : call->child);
  if (t == nullptr) return false;
  if (call->child == nullptr) return std::strncmp(t, "COUNT", 5) == 0 && std::strcmp(name, "COUNT") == 0;
  return strcasecmp(t, name) == 0;
}

} // namespace

void SCR_DescParamsInit(ParamProbe *probe, const char *emptyColumn) {
  std::memset(probe, 0, sizeof *probe);
  probe->kind = -1;
  probe->emptyColumn = emptyColumn;
}

void SCR_DescParamsFree(ParamProbe *probe) {
  for (int32_t i = 0; i < probe->probeCount; ++i) std::free(probe->probes[i]);
  std::free(probe->probes);
  std::free(probe->valueMask);
  std::free(probe->columnMarks);
  std::free(probe->sql);
  std::free(probe->errorPosition);
  std::free(probe->errorMessage);
  SCR_FreeTree(&probe->tree, SCR_FreeNodeText);
  const char *empty = probe->emptyColumn;
  SCR_DescParamsInit(probe, empty);
}

int scr_ProbeBuild(ParamProbe *probe, ItemArray *tables, ItemArray *columns) {
  if (tables == nullptr || columns == nullptr) return STATUS_GENERAL_ERROR;
  const char *q = nullptr;
  if ((probe->kind == SCR_KIND_POSITIONED_UPDATE || probe->kind == SCR_KIND_UPDATE) && tables->count > 0)
    q = textAt(tables, 0);
  std::string text = "SELECT ";
  std::string marks; /* '?' a column that describes its marker, '-' one that keeps its description */
  int32_t written = 0;
  for (uint32_t i = 0; i < columns->count; ++i) {
    if (i > 0) text += ", ";
    SqlNode *e = nodeAt(columns, i);
    if (e == kKeep) {
      text += "0";
      marks += '-';
      ++written;
      continue;
    }
    if (e == nullptr) {
      text += probe->emptyColumn != nullptr ? probe->emptyColumn : "NULL";
      marks += '?';
      ++written;
      continue;
    }
    if (e->kind == SQLK_SUBQUERY) continue;
    marks += '?';
    const char *qe = q != nullptr && scr_HasIn(e, SQLK_COLUMN_PART) && !scr_HasIn(e, SQLK_TABLE_PART) ? q : nullptr;
    SqlNode *call = scr_FirstIn(e, SQLK_SETFUNC_CALL);
    if (call != nullptr && columns->count >= 2 &&
        (setFunctionIs(call, "SUM") || setFunctionIs(call, "AVG") || setFunctionIs(call, "MAX") ||
         setFunctionIs(call, "MIN"))) {
      const char *arg = textOf(childAt(call, 1));
      if (arg == nullptr) return STATUS_NO_MEMORY;
      text += "(";
      if (qe != nullptr) text += std::string(qe) + ".";
      text += arg;
      text += ")";
    } else if (call != nullptr && columns->count >= 2 && setFunctionIs(call, "COUNT")) {
      text += "1";
    } else {
      const char *et = textOf(e);
      if (et == nullptr) return STATUS_NO_MEMORY;
      if (qe != nullptr) text += std::string(qe) + ".";
      text += et;
    }
    ++written;
  }
  text += " FROM ";
  for (uint32_t i = 0; i < tables->count; ++i) {
    if (i > 0) text += ", ";
    text += textAt(tables, i);
  }
  text += " WHERE 1=0 ";

  if (probe->probeCount == INT32_MAX) return STATUS_NO_MEMORY;
  char **grown = static_cast<char **>(std::realloc(probe->probes, sizeof(char *) * ((size_t)probe->probeCount + 1)));
  if (grown == nullptr) return STATUS_NO_MEMORY;
  probe->probes = grown;
  /* The marks are kept once a marker keeps its description: one per
   * column of every probe, in order. */
  if (probe->columnMarks != nullptr || marks.find('-') != std::string::npos) {
    std::string all = probe->columnMarks != nullptr ? probe->columnMarks : std::string((size_t)probe->paramsCovered, '?');
    char *grownMarks = strdup((all + marks).c_str());
    if (grownMarks == nullptr) return STATUS_NO_MEMORY;
    std::free(probe->columnMarks);
    probe->columnMarks = grownMarks;
  }
  char *copy = strdup(text.c_str());
  if (copy == nullptr) return STATUS_NO_MEMORY;
  probe->probes[probe->probeCount++] = copy;
  probe->paramsCovered += written;
  return 0;
}

int scr_TableListGet(SqlNode *node, ItemArray *tables) {
  FromScope scope;
  return tableList(node, tables, &scope);
}

int scr_SetColsGet(SqlNode *node, ItemArray *columns) {
  SqlNode *list = scr_First(node, SQLK_ASSIGNMENT_LIST);
  if (list == nullptr) return STATUS_GENERAL_ERROR;
  NodesPtr assigns = newNodes();
  if (!assigns || !SCR_CollectKindUnder(SQLK_ASSIGNMENT, list, assigns.get())) return STATUS_NO_MEMORY;
  for (uint32_t i = 0; i < assigns->count; ++i) {
    SqlNode *a = nodeAt(assigns.get(), i);
    SqlNode *value = childAt(a, 1);
    const uint32_t markers = markerCount(value);
    if (markers == 0 || conditionMarker(value)) continue;
    /* A value whose markers are all a subquery's is not what they stand
     * for: they keep their descriptions. */
    int rc = hasMarker(value) ? appendNode(columns, childAt(a, 0)) : appendKeep(columns, markers);
    if (rc != 0) return rc;
  }
  return 0;
}

int scr_ParamColsWhere(SqlNode *node, ItemArray *columns) { return whereColumns(node, columns, nullptr); }

int scr_ParamColsSelect(ParamProbe *probe, SqlNode *node) {
  SqlNode *spec = scr_First(node, SQLK_QUERY_SPEC);
  if (spec == nullptr) return STATUS_GENERAL_ERROR;
  while (spec != nullptr) {
    TextsPtr tables = newTexts();
    NodesPtr columns = newNodes();
    if (!tables || !columns) return STATUS_NO_MEMORY;
    SqlNode *tail = scr_First(spec, SQLK_QUERY_TAIL);
    if (tail == nullptr) return STATUS_GENERAL_ERROR;
    /* The query's own clauses, not those of a derived table in its FROM
     * list, whose columns the probe's tables do not reach. */
    FromScope scope;
    int rc = tableList(tail, tables.get(), &scope);
    if (rc == 0) rc = whereColumns(directChild(tail, SQLK_OPT_WHERE), columns.get(), &scope);
    if (rc != 0) return rc;
    SqlNode *having = directChild(tail, SQLK_OPT_HAVING);
    if (having != nullptr && having->tmpl != nullptr) {
      SqlNode *cond = scr_First(having, SQLK_CONDITION);
      /* An error in the HAVING rules ends only them. */
      if (cond != nullptr) (void)conditionColumns(cond, columns.get(), &scope);
    }
    if (columns->count > 0 && tables->count > 0) {
      rc = scr_ProbeBuild(probe, tables.get(), columns.get());
      if (rc != 0) return rc;
    }
    /* The next SELECT joined by UNION to this one (not one inside a derived
     * table of its FROM list). */
    SqlNode *unionPart = scr_FirstOutside(spec, SQLK_OPT_UNION, SQLK_FROM_LIST);
    spec = unionPart != nullptr ? scr_First(unionPart, SQLK_QUERY_SPEC) : nullptr;
  }
  return 0;
}

namespace {

/* INSERT: the target columns of the markers, by VALUES item or select item. */
int probeInsert(ParamProbe *probe, SqlNode *root) {
  TextsPtr tables = newTexts();
  NodesPtr columns = newNodes();
  if (!tables || !columns) return STATUS_NO_MEMORY;
  SqlNode *name = directChild(root, SQLK_TABLE_NAME);
  SqlNode *colList = directChild(root, SQLK_OPT_INSERT_COLUMNS);
  SqlNode *source = directChild(root, SQLK_INSERT_SOURCE);
  if (name == nullptr || colList == nullptr || source == nullptr || source->child == nullptr)
    return STATUS_GENERAL_ERROR;
  const char *nameText = textOf(name);
  int rc = nameText != nullptr ? appendText(tables.get(), nameText) : STATUS_NO_MEMORY;
  if (rc != 0) return rc;
  bool haveList = colList->tmpl != nullptr;
  NodesPtr listed = newNodes();
  if (!listed || (haveList && !SCR_CollectKindUnder(SQLK_COLUMN_REF, colList, listed.get()))) return STATUS_NO_MEMORY;

  SqlNode *src = source->child;
  if (src->kind == SQLK_VALUE_LIST) {
    NodesPtr items = newNodes();
    if (!items || !SCR_CollectKindUnder(SQLK_VALUE_ITEM, src, items.get())) return STATUS_NO_MEMORY;
    if (!haveList) {
      std::string mask;
      for (uint32_t i = 0; i < items->count; ++i) mask += hasMarker(nodeAt(items.get(), i)) ? '?' : 'X';
      probe->valueMask = strdup(mask.c_str());
      if (probe->valueMask == nullptr) return STATUS_NO_MEMORY;
      std::string text = std::string("SELECT * FROM ") + textAt(tables.get(), 0) + " WHERE 1=0 ";
      char *copy = strdup(text.c_str());
      char **grown = copy != nullptr ? static_cast<char **>(std::realloc(
                                           probe->probes, sizeof(char *) * ((size_t)probe->probeCount + 1)))
                                     : nullptr;
      if (grown == nullptr) {
        std::free(copy);
        return STATUS_NO_MEMORY;
      }
      probe->probes = grown;
      probe->probes[probe->probeCount++] = copy;
      probe->paramsCovered += (int32_t)items->count;
      return 0;
    }
    for (uint32_t i = 0; i < items->count; ++i) {
      if (!hasMarker(nodeAt(items.get(), i))) continue;
      if (i >= listed->count) return STATUS_GENERAL_ERROR;
      if ((rc = appendNode(columns.get(), nodeAt(listed.get(), i))) != 0) return rc;
    }
    return columns->count > 0 ? scr_ProbeBuild(probe, tables.get(), columns.get()) : 0;
  }

  /* INSERT ... SELECT: each marker of select item i stands for listed column
   * i; markers inside subqueries of the select list are left undescribed. */
  SqlNode *selList = scr_First(src, SQLK_SELECT_LIST);
  if (selList == nullptr) return STATUS_GENERAL_ERROR;
  NodesPtr selItems = collectSkip(selList, SQLK_SELECT_ITEM, SQLK_SUBQUERY);
  if (!selItems) return STATUS_NO_MEMORY;
  for (uint32_t i = 0; i < selItems->count; ++i) {
    NodesPtr markers = collectSkip(nodeAt(selItems.get(), i), SQLK_PARAMETER, SQLK_SUBQUERY);
    if (!markers) return STATUS_NO_MEMORY;
    if (markers->count == 0) continue;
    if (i >= listed->count) return STATUS_GENERAL_ERROR;
    for (uint32_t m = 0; m < markers->count; ++m)
      if ((rc = appendNode(columns.get(), nodeAt(listed.get(), i))) != 0) return rc;
  }
  if (columns->count > 0 && (rc = scr_ProbeBuild(probe, tables.get(), columns.get())) != 0) return rc;
  return scr_ParamColsSelect(probe, src);
}

/* DELETE and both UPDATE forms. */
int probeChange(ParamProbe *probe, SqlNode *root) {
  TextsPtr tables = newTexts();
  NodesPtr columns = newNodes();
  if (!tables || !columns) return STATUS_NO_MEMORY;
  SqlNode *name = directChild(root, SQLK_TABLE_NAME);
  if (name == nullptr) return STATUS_GENERAL_ERROR;
  const char *nameText = textOf(name);
  int rc = nameText != nullptr ? appendText(tables.get(), nameText) : STATUS_NO_MEMORY;
  if (rc != 0) return rc;
  FromScope scope;
  if (probe->kind == SCR_KIND_UPDATE) {
    for (SqlNode *c = root->child; c != nullptr; c = c->next)
      if (c->kind == SQLK_FROM_LIST && (rc = tableList(c, tables.get(), &scope)) != 0) return rc;
  }
  if (probe->kind != SCR_KIND_DELETE && (rc = scr_SetColsGet(root, columns.get())) != 0) return rc;
  if (probe->kind != SCR_KIND_POSITIONED_UPDATE) {
    SqlNode *where = directChild(root, SQLK_OPT_WHERE);
    if (where == nullptr) return STATUS_GENERAL_ERROR;
    if ((rc = whereColumns(where, columns.get(), &scope)) != 0) return rc;
  }
  return columns->count > 0 ? scr_ProbeBuild(probe, tables.get(), columns.get()) : 0;
}

} // namespace

int SCR_DescParams(ParamProbe *probe, const char *text) {
  if (text == nullptr) text = "";
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  SCR_DescParamsFree(probe);
  probe->sql = strdup(text);
  if (probe->sql == nullptr) return 0;
  probe->kind = SCR_KIND_OTHER;
  if (scr_ParseText(probe->sql, &probe->tree, &probe->errorPosition, &probe->errorMessage) != STATUS_OK)
    return STATUS_SYNTAX_ERROR;
  probe->kind = (int32_t)probe->tree->kind;
  if (!SCR_RegenerateText(probe->tree)) return 0;

  /* Builder errors end the probing with the probes built so far. */
  switch (probe->kind) {
  case SCR_KIND_DELETE:
  case SCR_KIND_POSITIONED_UPDATE:
  case SCR_KIND_UPDATE:
    (void)probeChange(probe, probe->tree);
    break;
  case SCR_KIND_INSERT:
    (void)probeInsert(probe, probe->tree);
    break;
  case SCR_KIND_SELECT:
    (void)scr_ParamColsSelect(probe, probe->tree);
    break;
  default:
    break;
  }
  return 0;
}
