/* Item arrays and ordered trees. Array storage is always zero-filled when it
 * is allocated and sizes are computed with overflow checks; the tree walks
 * and the release run without recursion, so a degenerate tree (texts inserted
 * in sorted order) costs no stack depth. */
#include "sql/items.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kStep = 10;

/* Replaces the storage by a zero-filled one of the given capacity. */
int growTo(ItemArray *a, uint32_t capacity) {
  if (a->itemSize > SIZE_MAX / capacity) return 0;
  void *items = std::calloc(capacity, a->itemSize);
  if (items == nullptr) return 0;
  if (a->items != nullptr && a->count > 0) std::memcpy(items, a->items, (size_t)a->count * a->itemSize);
  std::free(a->items);
  a->items = items;
  a->capacity = capacity;
  return 1;
}

/* Replaces the storage by a zero-filled one of capacity + 10 items. */
int growBy10(ItemArray *a) {
  if (a->capacity > UINT32_MAX - kStep) return 0;
  return growTo(a, a->capacity + kStep);
}

} // namespace

ItemArray *ARR_New(size_t itemSize) {
  if (itemSize == 0) return nullptr;
  ItemArray *a = static_cast<ItemArray *>(std::calloc(1, sizeof(ItemArray)));
  if (a == nullptr) return nullptr;
  a->itemSize = itemSize;
  if (!growBy10(a)) {
    std::free(a);
    return nullptr;
  }
  return a;
}

void ARR_Free(ItemArray **array, ItemDestructor destructor) {
  if (array == nullptr || *array == nullptr) return;
  ItemArray *a = *array;
  if (destructor != nullptr)
    for (uint32_t i = 0; i < a->count; ++i) destructor(ARR_At(a, i));
  std::free(a->items);
  std::free(a);
  *array = nullptr;
}

int ARR_Grow(ItemArray *array) {
  if (array == nullptr) return 0;
  return growBy10(array);
}

int ARR_Reserve(ItemArray *array, uint32_t more) {
  if (array == nullptr) return 0;
  if (more <= array->capacity - array->count) return 1;
  uint64_t want = ((uint64_t)array->count + more + kStep - 1) / kStep * kStep;
  if (want > UINT32_MAX) return 0;
  return growTo(array, (uint32_t)want);
}

int ARR_Append(ItemArray *array, const void *item) {
  if (array == nullptr || item == nullptr) return 0;
  if (array->count >= array->capacity) {
    /* An item taken from this array's own storage moves with it. */
    const char *p = static_cast<const char *>(item);
    const char *base = static_cast<const char *>(array->items);
    bool own = base != nullptr && p >= base && p < base + (size_t)array->count * array->itemSize;
    size_t offset = own ? (size_t)(p - base) : 0;
    if (!growBy10(array)) return 0;
    if (own) item = static_cast<const char *>(array->items) + offset;
  }
  std::memcpy(ARR_At(array, array->count), item, array->itemSize);
  array->count++;
  return 1;
}

int ARR_AppendAll(ItemArray *target, const ItemArray *source) {
  if (target == nullptr || source == nullptr || target->itemSize != source->itemSize) return 0;
  /* Count fixed first: appending an array to itself copies its items once. */
  uint32_t n = source->count;
  for (uint32_t i = 0; i < n; ++i)
    if (!ARR_Append(target, ARR_At(source, i))) return 0;
  return 1;
}

int ARR_Remove(ItemArray *array, uint32_t index, ItemDestructor destructor) {
  if (array == nullptr || index >= array->count) return 0;
  if (destructor != nullptr) destructor(ARR_At(array, index));
  size_t later = (size_t)(array->count - index - 1) * array->itemSize;
  if (later > 0) std::memmove(ARR_At(array, index), ARR_At(array, index + 1), later);
  array->count--;
  std::memset(ARR_At(array, array->count), 0, array->itemSize);
  return 1;
}

OrderedTree *tree_new(TreeCompareFn compare, TreeCreateFn create, TreeFreeFn freeKey) {
  if (compare == nullptr || create == nullptr || freeKey == nullptr) return nullptr;
  OrderedTree *t = static_cast<OrderedTree *>(std::calloc(1, sizeof(OrderedTree)));
  if (t == nullptr) return nullptr;
  t->compare = compare;
  t->create = create;
  t->free = freeKey;
  return t;
}

OrderedTreeNode *tree_find(const OrderedTree *tree, const char *text) {
  if (tree == nullptr) return nullptr;
  OrderedTreeNode *n = tree->root;
  while (n != nullptr) {
    int c = tree->compare(n->key, text);
    if (c == 0) return n;
    n = c > 0 ? n->right : n->left;
  }
  return nullptr;
}

OrderedTreeNode *tree_insert(OrderedTree *tree, const char *text) {
  if (tree == nullptr) return nullptr;
  OrderedTreeNode **link = &tree->root;
  while (*link != nullptr) {
    int c = tree->compare((*link)->key, text);
    if (c == 0) return *link;
    link = c > 0 ? &(*link)->right : &(*link)->left;
  }
  OrderedTreeNode *n = static_cast<OrderedTreeNode *>(std::calloc(1, sizeof(OrderedTreeNode)));
  if (n == nullptr) return nullptr;
  n->tree = tree;
  if (!tree->create(&n->key, text)) {
    std::free(n);
    return nullptr;
  }
  tree->count++;
  *link = n;
  return n;
}

/* In-order walk by threading: the right link of each in-order predecessor
 * temporarily points back to its successor and is restored on the way out. */
void tree_walk(OrderedTree *tree, TreeVisitFn visit) {
  if (tree == nullptr || visit == nullptr) return;
  OrderedTreeNode *cur = tree->root;
  while (cur != nullptr) {
    if (cur->left == nullptr) {
      visit(cur->key);
      cur = cur->right;
      continue;
    }
    OrderedTreeNode *pred = cur->left;
    while (pred->right != nullptr && pred->right != cur) pred = pred->right;
    if (pred->right == nullptr) {
      pred->right = cur;
      cur = cur->left;
    } else {
      pred->right = nullptr;
      visit(cur->key);
      cur = cur->right;
    }
  }
}

/* Post-order release. The nodes on the way down are chained through their
 * left links (no longer needed once the left subtree is entered); a node's
 * right link is cleared when its right subtree is entered, so a node met
 * again with no right link has both subtrees gone and is freed. */
void tree_free(OrderedTree *tree) {
  if (tree == nullptr) return;
  OrderedTreeNode *top = nullptr;
  OrderedTreeNode *enter = tree->root;
  for (;;) {
    while (enter != nullptr) {
      OrderedTreeNode *left = enter->left;
      enter->left = top;
      top = enter;
      enter = left;
    }
    if (top == nullptr) break;
    if (top->right != nullptr) {
      enter = top->right;
      top->right = nullptr;
      continue;
    }
    OrderedTreeNode *up = top->left;
    tree->free(top->key);
    std::free(top->key);
    tree->count--;
    std::free(top);
    top = up;
  }
  std::free(tree);
}
