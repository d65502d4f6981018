#ifndef QMR_CURSOR_SQLTREE_H
#define QMR_CURSOR_SQLTREE_H
/* Parse tree of the cursor layer's SQL grammar: SqlNode records, their
 * constructors and destructors, the tree walks and their visitors, and the
 * regeneration of SQL text from the nodes' templates. Invariant: a leaf's
 * text is never expanded as a template; an inner node's text is the
 * expansion of its own template with its children's texts as arguments.
 * Regeneration makes only the top node's text; an inner node below it holds
 * an empty text until SCR_NodeText makes it, so a tree of any shape costs
 * time and memory linear in its text. */
#include <cstdint>
#include <mutex>

struct ItemArray;

/* One node. All parts are allocated with the C allocator. */
struct SqlNode {
  SqlNode *child;      /* first child (owned) */
  SqlNode *next;       /* next sibling (owned through the parent's chain) */
  uint32_t kind;       /* SQLK_* */
  int32_t child_count; /* 0 for a leaf */
  int32_t counter;     /* work field of the regeneration */
  char *text;          /* leaf text; an inner node's text once made */
  char *tmpl;          /* template of an inner node; null for a leaf */
};

/* Node kinds. The kind of a statement's top node is its statement kind. */
enum : uint32_t {
  SQLK_OTHER_STMT = 0,
  SQLK_SETFUNC_NAME = 1,
  SQLK_ANY_ALL = 2,
  SQLK_ARG_LIST = 3,
  SQLK_ASSIGNMENT = 4,
  SQLK_ASSIGNMENT_LIST = 5,
  SQLK_BETWEEN = 6,
  SQLK_HEX_LITERAL = 7,
  SQLK_BIT_LITERAL = 8,
  SQLK_ALIAS = 9,
  SQLK_COLUMN_PART = 10,
  SQLK_COLUMN_REF = 11,
  SQLK_COLUMN_LIST = 12,
  SQLK_COMPARISON_OP = 13,
  SQLK_COMPARISON = 14,
  SQLK_CORRELATION = 15,
  SQLK_CURSOR_NAME = 16,
  SQLK_DATE_LITERAL = 17,
  SQLK_POSITIONED_DELETE = 18,
  SQLK_SEARCHED_DELETE = 19,
  SQLK_PARAMETER = 20,
  SQLK_LIKE_ESCAPE = 21,
  SQLK_EXISTS = 22,
  SQLK_EXPRESSION = 23,
  SQLK_FACTOR = 24,
  SQLK_FUNCTION_NAME = 25,
  SQLK_IN = 26,
  SQLK_INNER = 27,
  SQLK_INSERT = 28,
  SQLK_DERIVED_TABLE = 29,
  SQLK_JOIN_TYPE = 30,
  SQLK_LIKE = 31,
  SQLK_LITERAL = 32,
  SQLK_NULL_PRED = 33,
  SQLK_DATE_ESCAPE = 34,
  SQLK_DATETIME_ESCAPE = 35,
  SQLK_ESCAPE_OPEN = 36,
  SQLK_ESCAPE_CLOSE = 37,
  SQLK_OJ_ESCAPE = 38,
  SQLK_FN_ESCAPE = 39,
  SQLK_TIME_ESCAPE = 40,
  SQLK_TIMESTAMP_ESCAPE = 41,
  SQLK_SET_QUANTIFIER = 42,
  SQLK_OPT_AS = 43,
  SQLK_DIRECTION = 44,
  SQLK_OPT_INSERT_COLUMNS = 45,
  SQLK_NAMED_TABLE_REF = 46,
  SQLK_OPT_GROUP_BY = 47,
  SQLK_OPT_HAVING = 48,
  SQLK_OPT_LIKE_ESCAPE = 49,
  SQLK_OPT_ORDER_BY = 50,
  SQLK_OPT_OUTER = 51,
  SQLK_OPT_UNION = 52,
  SQLK_SELECT_HEAD = 53,
  SQLK_OPT_WHERE = 54,
  SQLK_ORDER_BY = 55,
  SQLK_OUTER_SIDE = 56,
  SQLK_OWNER_PART = 57,
  SQLK_LIKE_PATTERN = 58,
  SQLK_PREDICATE = 59,
  SQLK_PRIMARY = 60,
  SQLK_CALL_STMT = 61,
  SQLK_JOINED_TABLE = 62,
  SQLK_QUALIFIER_PART = 63,
  SQLK_QUALIFIER_AT_PART = 64,
  SQLK_QUANTIFIED = 66,
  SQLK_FUNCTION_CALL = 67,
  SQLK_CONDITION = 68,
  SQLK_SEARCHED_CASE = 69,
  SQLK_SEARCHED_WHEN_LIST = 70,
  SQLK_SEARCHED_WHEN = 71,
  SQLK_QUERY_SPEC = 72,
  SQLK_SELECT_LIST = 73,
  SQLK_SELECT_STMT = 74,
  SQLK_SELECT_ITEM = 75,
  SQLK_SETFUNC_CALL = 76,
  SQLK_SIMPLE_CASE = 77,
  SQLK_SIMPLE_WHEN_LIST = 78,
  SQLK_SIMPLE_WHEN = 79,
  SQLK_SORT_ITEM = 80,
  SQLK_SORT_LIST = 81,
  SQLK_OUTER_JOIN_PRED = 84,
  SQLK_SUBQUERY = 85,
  SQLK_QUERY_TAIL = 86,
  SQLK_TABLE_PART = 87,
  SQLK_TABLE_NAME = 88,
  SQLK_TABLE_REF = 89,
  SQLK_FROM_LIST = 90,
  SQLK_TERM = 91,
  SQLK_TIME_LITERAL = 92,
  SQLK_TIMESTAMP_LITERAL = 93,
  SQLK_UNION = 94,
  SQLK_INTEGER = 95,
  SQLK_POSITIONED_UPDATE = 96,
  SQLK_SEARCHED_UPDATE = 97,
  SQLK_VALUE_ITEM = 98,
  SQLK_VALUE_LIST = 99,
  SQLK_INSERT_SOURCE = 100,
  SQLK_WHERE_CLAUSE = 101,
};

/* Template escape for child k (1-based): the bytes 0xFF 0x01 k. Each is a
 * literal of its own, so text that follows cannot extend the hex escape. */
#define SQL_C1 "\xFF\x01\x01"
#define SQL_C2 "\xFF\x01\x02"
#define SQL_C3 "\xFF\x01\x03"
#define SQL_C4 "\xFF\x01\x04"
#define SQL_C5 "\xFF\x01\x05"
#define SQL_C6 "\xFF\x01\x06"
enum { SQL_MAX_CHILDREN = 10 };

/* A node of that kind with a copy of tmpl, an empty text and the n children
 * (SqlNode *) linked in order. Null when memory is short or n is outside
 * 0..10; the children then stay the caller's. */
SqlNode *SCR_NewNode(uint32_t kind, const char *tmpl, int n, ...);
SqlNode *SCR_NewNodeWrap(uint32_t kind, const char *tmpl, SqlNode *child);
/* A leaf with a copy of text; null when memory is short. */
SqlNode *SCR_NewLeaf(uint32_t kind, const char *text);

typedef void (*SqlNodeDestructor)(SqlNode *node);
/* Frees the node's text and template. */
void SCR_FreeNodeText(SqlNode *node);
/* Frees *node, its descendants and its following siblings, calling
 * destructor (if any) on each before freeing it; clears *node. Iterative:
 * any depth of tree is freed without recursion. */
void SCR_FreeTree(SqlNode **node, SqlNodeDestructor destructor);

/* Visitors answer nonzero to continue into the node's children. */
typedef int (*SqlVisitor)(SqlNode *node, uint32_t kind, void *user);
typedef int (*SqlVisitorSkip)(SqlNode *node, uint32_t kind, uint32_t skip, void *user);

/* Pre-order walk of the sibling list starting at node: a visitor answer of 0
 * skips the node's subtree and its later siblings (the walk resumes with the
 * next sibling of the parent list). Answers 1 when the walk ran, 0 when its
 * work stack could not be allocated (the walk is then incomplete). */
int SCR_WalkTree(SqlNode *node, SqlVisitor visitor, uint32_t kind, void *user);
int SCR_WalkTreeSkip(SqlNode *node, SqlVisitorSkip visitor, uint32_t kind, uint32_t skip, void *user);
/* Visits node itself and, if the visitor answered nonzero, its children (not
 * its siblings). */
int SCR_WalkSubtree(SqlNode *node, SqlVisitor visitor, uint32_t kind, void *user);

/* user: ItemArray of SqlNode *. Appends every node of the kind. */
int scr_CollectKind(SqlNode *node, uint32_t kind, void *array);
/* As scr_CollectKind, but answers 0 at a node of the skip kind. */
int scr_CollectKindSkip(SqlNode *node, uint32_t kind, uint32_t skip, void *array);
/* user: SqlNode **. Stores the first node of the kind, then stops. */
int scr_FindKind(SqlNode *node, uint32_t kind, void *found);
int scr_FindKindSkip(SqlNode *node, uint32_t kind, uint32_t skip, void *found);
/* Collects the nodes of the kind among node's children and their
 * descendants. Answers 1, or 0 when the walk could not run. */
int SCR_CollectKindUnder(uint32_t kind, SqlNode *node, ItemArray *array);

/* Sets the text of the top node, and of each of its following siblings,
 * from its template and its children's texts, under the regeneration lock;
 * the texts of the inner nodes below are emptied (SCR_NodeText makes one
 * when it is needed). A node without template or children keeps its text.
 * Time and memory are linear in the text made. 1 done; 0 for a missing
 * tree, a child count that does not match the node's chain of children, or
 * when memory for the work stacks or a text runs short or the text would
 * pass the size bound (the top texts are then left as they were; texts
 * emptied stay valid strings; the tree is not otherwise changed). */
int SCR_RegenerateText(SqlNode *root);

/* The current text of node: a leaf's text as it stands; for an inner node
 * the expansion of its template over its children's current texts, made now
 * (linear in its length, under the regeneration lock) and kept as the
 * node's text until the next change. Null for a missing node or when the
 * text cannot be made (memory, the size bound, a broken child count). */
const char *SCR_NodeText(SqlNode *node);

/* Taken by SCR_RegenerateText and SCR_NodeText. */
extern std::mutex scr_regen_lock;

#endif
