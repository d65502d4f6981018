#ifndef QMR_CURSOR_ITEMS_H
#define QMR_CURSOR_ITEMS_H
/* The two small containers of the SQL analysis: ItemArray, a growable array
 * of fixed-size items copied in by value (count <= capacity; capacity starts
 * at 10 and grows by 10, or at once to a multiple of 10 with ARR_Reserve;
 * new storage zero-filled), and OrderedTree, an
 * unbalanced search tree with caller-supplied compare, create and free
 * callbacks whose shape follows the insertion order. */
#include <cstddef>
#include <cstdint>

/* Item destructor: receives the address of one item (not the item itself). */
typedef void (*ItemDestructor)(void *item);

struct ItemArray {
  uint32_t count;    /* number of items */
  uint32_t capacity; /* items the storage holds */
  void *items;       /* owned, capacity * itemSize bytes */
  size_t itemSize;
};

/* A new array with capacity 10, or null for item size 0 or when memory is
 * short. Freed by ARR_Free. */
ItemArray *ARR_New(size_t itemSize);
/* Calls the destructor (if any) on each item in order, frees the storage and
 * the array, and clears *array. A null address or array does nothing. */
void ARR_Free(ItemArray **array, ItemDestructor destructor);
/* Copies one item in, growing by 10 first when full. 1 done; 0 for a null
 * array or item, or when memory is short (array unchanged). */
int ARR_Append(ItemArray *array, const void *item);
/* Appends every item of source in order. 0 when either is null, the item
 * sizes differ, or growing fails (items appended before stay); else 1. */
int ARR_AppendAll(ItemArray *target, const ItemArray *source);
/* Adds room for 10 items: 1 done, 0 on failure. */
int ARR_Grow(ItemArray *array);
/* Makes room for more items beyond the count in one growth (the capacity
 * stays a multiple of 10), so that appending a known number of items copies
 * the storage once instead of once per 10 items. 1 done (also when the room
 * is there), 0 for a null array or when memory is short (array unchanged). */
int ARR_Reserve(ItemArray *array, uint32_t more);
/* Destroys item index and moves later items down. 0 for an index not below
 * the count (or a null array); 1 done. */
int ARR_Remove(ItemArray *array, uint32_t index, ItemDestructor destructor);
/* Address of item index (no bounds check beyond the caller's count). */
inline void *ARR_At(const ItemArray *array, uint32_t index) {
  return static_cast<char *>(array->items) + (size_t)index * array->itemSize;
}

struct OrderedTree;

/* compare(key, text): negative, 0 or positive. */
typedef int (*TreeCompareFn)(const void *key, const char *text);
/* create(address of the key, text): nonzero when it stored a key for text. */
typedef int (*TreeCreateFn)(void **key, const char *text);
/* free(key): releases what the key owns; the tree frees the key record. */
typedef void (*TreeFreeFn)(void *key);
typedef void (*TreeVisitFn)(void *key);

struct OrderedTreeNode {
  OrderedTreeNode *left;
  OrderedTreeNode *right;
  OrderedTree *tree; /* owning tree */
  void *key;         /* owned record, made by create */
};

struct OrderedTree {
  OrderedTreeNode *root;
  TreeCompareFn compare;
  TreeCreateFn create;
  TreeFreeFn free;
  int32_t count;
};

/* A new empty tree; null when a callback is missing or memory is short. */
OrderedTree *tree_new(TreeCompareFn compare, TreeCreateFn create, TreeFreeFn freeKey);
/* The node whose key compares equal to text, or a new node for it; null when
 * the tree is null or the node or key cannot be made. */
OrderedTreeNode *tree_insert(OrderedTree *tree, const char *text);
/* The node whose key compares equal to text, or null. */
OrderedTreeNode *tree_find(const OrderedTree *tree, const char *text);
/* Calls visit with each key in order (left subtree, node, right subtree). */
void tree_walk(OrderedTree *tree, TreeVisitFn visit);
/* Frees every node, subtrees before their node: the free callback on the
 * key, then the key record (with free()) and the node; then the tree. */
void tree_free(OrderedTree *tree);

#endif
