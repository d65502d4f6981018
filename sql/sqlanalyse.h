#ifndef QMR_CURSOR_SQLANALYSE_H
#define QMR_CURSOR_SQLANALYSE_H
/* Query analysis of the cursor layer: statement kind, the SELECT features
 * that rule out keyset cursors, tables, select-list columns and ORDER BY
 * items, read from the parse tree; and the rewrites that put the insertion
 * marker into a SELECT or reverse and renumber its ORDER BY. Every rewrite
 * regenerates the tree's text. A statement that was not scanned and parsed
 * completely is never reported as analysed. */
#include <cstddef>
#include <cstdint>

#include "sql/items.h"
#include "sql/sqltree.h"

/* Answers of the analysis: STATUS_OK, STATUS_GENERAL_ERROR (a node the
 * function needs is missing), STATUS_NO_MEMORY, STATUS_SYNTAX_ERROR (the
 * statement does not parse). */
#include "support/status.h"

/* Statement kinds (the kind of the parse tree's top node). */
enum {
  SCR_KIND_NONE = -1,
  SCR_KIND_OTHER = 0,
  SCR_KIND_POSITIONED_DELETE = 18,
  SCR_KIND_DELETE = 19,
  SCR_KIND_INSERT = 28,
  SCR_KIND_CALL = 61,
  SCR_KIND_SELECT = 74,
  SCR_KIND_POSITIONED_UPDATE = 96,
  SCR_KIND_UPDATE = 97,
};

/* Analysis flags of a SELECT. */
enum : uint16_t {
  SCR_F_WHERE = 0x2,       /* had a WHERE clause when the WHERE marker went in */
  SCR_F_ORDER_BY = 0x4,
  SCR_F_GROUP_BY = 0x8,
  SCR_F_UNION = 0x10,
  SCR_F_JOIN = 0x20,       /* two or more table references */
  SCR_F_ORDER_NUM = 0x40,  /* an ORDER BY item is a column number */
  SCR_F_AGGREGATE = 0x80,  /* AVG, MIN, MAX, SUM or COUNT */
  SCR_F_OUTER_JOIN = 0x100,
};

/* The insertion marker: where the cursor layer inserts key columns, key
 * conditions or sort keys (as a plain splice of the regenerated text). */
#define SCR_MARKER "\x01\x01\x01"
enum { SCR_MARKER_LEN = 3 };

/* Record limits: names hold at most 508 bytes, ORDER BY item texts 2035. */
enum { SCR_NAME_MAX = 508, SCR_ITEM_TEXT_MAX = 2035 };

/* One analysed statement. Owned by its user; SCR_Reset frees its parts. */
struct ScrStatement {
  char *sql;           /* copy of the text, leading white space removed */
  char *errorPosition; /* text scanned up to the error, then "^" */
  char *errorMessage;
  SqlNode *tree;
  int32_t kind;        /* SCR_KIND_* */
  uint16_t flags;      /* SCR_F_* */
};

/* One table reference of a FROM clause: four owned strings ("" where
 * absent). Freed by scr_FreeTableName (the ItemArray item destructor). */
struct TableName {
  char *qualifier;
  char *owner;
  char *table;
  char *alias;
};

/* The cursor layer's column record. Names hold at most 508 bytes. */
struct ColumnRef {
  char column[SCR_NAME_MAX + 1];
  char table[SCR_NAME_MAX + 1];
  char alias[SCR_NAME_MAX + 1];
  char owner[SCR_NAME_MAX + 1];
  char qualifier[SCR_NAME_MAX + 1];
  int16_t sqlType;
  int32_t columnSize;
  int16_t decimalDigits; /* kept only for SQL types 2 and 3 */
  uint32_t sortPosition; /* 1-based ORDER BY position naming the column; 0 none */
  int32_t itemKind;      /* 1 "*", 2 table.*, 3 expression, 4 column */
  uint8_t nullable;      /* key columns: the columns catalog says the column may hold NULL */
  uint8_t cmp_form;      /* table columns: how values concurrency compares the value read (SCR_CMP_*) */
  uint8_t uuid_text;     /* key and table columns: a PostgreSQL uuid read as text, matched as uuid(?) */
  int32_t driverType;    /* table columns: the driver's own type of the column (sqlType is the client's) */
  uint32_t typeNameHash; /* table columns: FNV-1a of the catalog's TYPE_NAME (0 none), which tells
                            apart types the numbers describe alike */
};
enum { SCR_ITEM_ALL = 1, SCR_ITEM_TABLE_ALL = 2, SCR_ITEM_EXPRESSION = 3, SCR_ITEM_COLUMN = 4 };
/* How a searched statement compares a table column with the value read
 * for it (values concurrency): not at all; the column with its value as
 * read ("col = ?"); the database's own text of the column with the text
 * read as CAST(col AS <character type>) ("CAST(col AS ...) = ?"); or, for
 * an array whose database's own text of arrays does not tell every two
 * apart, the JSON array of its elements' texts, read as
 * CAST(CAST(CAST(col AS <character type> ARRAY) AS JSON) AS <character
 * type>) and compared the same way. */
enum { SCR_CMP_NONE = 0, SCR_CMP_NATIVE = 1, SCR_CMP_TEXT = 2, SCR_CMP_ELEMENTS = 3 };

/* One ORDER BY item. */
struct OrderByCol {
  char text[SCR_ITEM_TEXT_MAX + 1]; /* the column reference as written */
  char column[SCR_NAME_MAX + 1];
  char table[SCR_NAME_MAX + 1];
  char alias[SCR_NAME_MAX + 1];
  char owner[SCR_NAME_MAX + 1];
  char qualifier[SCR_NAME_MAX + 1];
  int32_t desc;          /* nonzero when the direction contains DESC */
  uint32_t columnNumber; /* the number of an item written as a number; 0 named */
  int16_t sqlType;
  int32_t columnSize;
  int16_t decimalDigits;
  uint8_t uuid_text; /* a PostgreSQL uuid read as text, matched as uuid(?) */
};

void SCR_Init(ScrStatement *stmt);
void SCR_Reset(ScrStatement *stmt);
/* Parses text into stmt and regenerates it; unless parseOnly, also sets the
 * SELECT flags. 0, 15, 16, or 68 when the statement does not parse (then
 * kind 0 and the parser's message and error position are kept). A text that
 * already holds the insertion marker answers 68 too, so every marker in a
 * regenerated text is one the analysis put there. */
int SCR_AnalyseSQL(ScrStatement *stmt, const char *text, int parseOnly, int keepQualifier);

/* The rewritten text: text with its first insertion marker replaced by
 * insertion, byte for byte (neither is read as a template). 0, 15 when text
 * holds no marker, 16 when memory is short. *out is freed with free(). */
int SCR_InsertAtMarker(const char *text, const char *insertion, char **out);

void scr_FreeTableName(void *item);
/* Appends one TableName per named table reference of the first FROM clause. */
int SCR_TablesGet(ScrStatement *stmt, ItemArray *tables, int keepQualifier);
/* Splits table reference index of refs (ItemArray of SqlNode *). 0 or 15
 * (16 when a string cannot be copied). */
int SCR_TableRefParse(ItemArray *refs, uint32_t index, ItemArray *tables, int keepQualifier);
/* Splits a dotted column reference into col's column, table and owner;
 * alias and qualifier are emptied. 0, or 15 when a part exceeds 508 bytes. */
int SCR_NameSplit(SqlNode *columnRef, ColumnRef *col);
int SCR_SelectColsGet(ScrStatement *stmt, ItemArray *cols);
/* The alias of each item of the outer select list, in order: one
 * char[SCR_NAME_MAX + 1] per item ("" for an item without one; nothing for
 * "*"), items of subqueries left out. 0, 15 (an alias longer than 508
 * bytes, or no select list), 16. */
int SCR_SelectAliasesGet(ScrStatement *stmt, ItemArray *aliases);
/* How many parameter markers stand in each stretch of the outer SELECT, in
 * the order of its text: the select head (a TOP expression), the select
 * list, the FROM list, and the rest (the WHERE clause and what follows
 * it). The insertion marker of SCR_WhereMark stands between the FROM list
 * and the rest; SCR_SelListMark replaces the select list's. */
struct ScrMarkerPlaces {
  uint32_t head, list, from, rest;
};
/* 0; 15 for a statement that is not a SELECT; 16. */
int SCR_MarkerPlacesGet(ScrStatement *stmt, ScrMarkerPlaces *out);
int SCR_SelListMark(ScrStatement *stmt);
int SCR_WhereMark(ScrStatement *stmt);
int SCR_OrderByMark(ScrStatement *stmt);
int SCR_OrderByGet(ScrStatement *stmt, SqlNode **orderBy);
int SCR_OrderByColsGet(ScrStatement *stmt, ItemArray *cols);
/* Flips every sort direction of the outer ORDER BY. Where NULLs sort at
 * the start or at the end whatever the direction, flipping alone keeps
 * them there: nulls then places them explicitly on every item (the
 * result is a text to run, not one the grammar reads again). */
enum ScrNulls { SCR_NULLS_AS_IS, SCR_NULLS_FIRST, SCR_NULLS_LAST };
int SCR_OrderByReverse(ScrStatement *stmt, ScrNulls nulls = SCR_NULLS_AS_IS);
int SCR_OrderByNumsToNames(ScrStatement *stmt, ItemArray *cols);

int scr_SetGroupByFlag(ScrStatement *stmt);
int scr_SetUnionFlag(ScrStatement *stmt);
int scr_SetJoinFlag(ScrStatement *stmt, int keepQualifier);
int scr_SetAggregateFlag(ScrStatement *stmt);
int scr_SetOuterJoinFlag(ScrStatement *stmt);

/* Shared with the parameter probing: one parse of text under the parser
 * lock. The tree (the node built last when the parse failed) and the
 * parser's error texts pass to the caller. 0 when the statement was accepted
 * and scanned completely; otherwise STATUS_SYNTAX_ERROR, and an error message
 * is then always set. */
int scr_ParseText(const char *text, SqlNode **tree, char **errorPosition, char **errorMessage);

/* Tree look-ups used by the analysis and the probing. */
/* The first node of kind in the pre-order walk started at from (from, its
 * descendants, then its later siblings); null when none. */
SqlNode *scr_First(SqlNode *from, uint32_t kind);
/* The first node of kind within from's own subtree. */
SqlNode *scr_FirstIn(SqlNode *from, uint32_t kind);
/* As scr_First, but without entering the subtrees of nodes of kind skip
 * (their later siblings are still searched): with skip the FROM list, the
 * clauses of the query that from belongs to, not of its derived tables. */
SqlNode *scr_FirstOutside(SqlNode *from, uint32_t kind, uint32_t skip);
/* Whether a node of kind lies in from's own subtree (from included). */
bool scr_HasIn(SqlNode *from, uint32_t kind);

#endif
