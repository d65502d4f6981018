/* Item arrays and ordered trees: growth in steps of 10, copying by value,
 * append-all and remove rules, and tree insertion, lookup, walk order and
 * release. */
#include "sql/items.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Wide {
  uint64_t a, b, c, d; /* 32 bytes */
};

// A new array starts with room for ten items and no items, and all ten places are zeroed. ARR_Free
// takes the array's address so it can set the caller's pointer to null, which the last check
// confirms.
TEST(ItemArray, NewArrayHasCapacityTenAndNoItems) {
  ItemArray *a = ARR_New(sizeof(int));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->count, 0u);
  EXPECT_EQ(a->capacity, 10u);
  EXPECT_EQ(a->itemSize, sizeof(int));
  const unsigned char *bytes = static_cast<const unsigned char *>(a->items);
  // Scans the bytes of all ten places, not just the counted ones; streaming i names the first
  // nonzero byte offset on failure.
  for (size_t i = 0; i < 10 * sizeof(int); ++i) EXPECT_EQ(bytes[i], 0) << i;
  ARR_Free(&a, nullptr);
  EXPECT_EQ(a, nullptr);
}

// An item size of zero is refused at creation, so later calls never see a zero-width array.
TEST(ItemArray, ItemSizeZeroGivesNone) { EXPECT_EQ(ARR_New(0), nullptr); }

// Capacity is the count rounded up to a multiple of ten, and never below ten. For 11 appends, the
// first ten fill the initial block and the eleventh grows it by ten to 20; 21 appends give 30.
TEST(ItemArray, AppendGrowsInStepsOfTen) {
  /* {appends, expected capacity} after that many appends */
  const struct {
    uint32_t appends;
    uint32_t capacity;
  } steps[] = {{1, 10}, {10, 10}, {11, 20}, {20, 20}, {21, 30}, {25, 30}};
  for (const auto &s : steps) {
    SCOPED_TRACE(s.appends);
    ItemArray *a = ARR_New(sizeof(int));
    ASSERT_NE(a, nullptr);
    for (uint32_t i = 0; i < s.appends; ++i) {
      // Multiplying by 7 gives each place a distinct value, so a shifted or misplaced copy shows.
      // Place 0 holds 0, which is why the zero-fill check only starts past the count.
      int v = (int)i * 7;
      ASSERT_EQ(ARR_Append(a, &v), 1);
    }
    EXPECT_EQ(a->count, s.appends);
    EXPECT_EQ(a->capacity, s.capacity);
    for (uint32_t i = 0; i < s.appends; ++i) EXPECT_EQ(*static_cast<int *>(ARR_At(a, i)), (int)i * 7);
    /* Places beyond the count are zero (new storage is zero-filled). */
    for (uint32_t i = s.appends; i < a->capacity; ++i) EXPECT_EQ(*static_cast<int *>(ARR_At(a, i)), 0);
    ARR_Free(&a, nullptr);
  }
}

// After a reserve, capacity is count plus the room asked for, rounded up to a multiple of ten,
// with at least ten. For {3, 8}, 11 places are needed, giving 20. For {3, 7}, 10 places already
// fit, so it stays 10. For {12, 1000}, the array is at 20 after twelve appends and 1012 needed
// gives 1020.
TEST(ItemArray, ReserveGrowsOnceToAMultipleOfTen) {
  /* {items appended first, room asked for, expected capacity} */
  const struct {
    uint32_t before, more, capacity;
  } cases[] = {{0, 0, 10}, {0, 10, 10}, {0, 25, 30}, {3, 7, 10}, {3, 8, 20}, {12, 1000, 1020}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << " + " << c.more);
    ItemArray *a = ARR_New(sizeof(int));
    ASSERT_NE(a, nullptr);
    for (uint32_t i = 0; i < c.before; ++i) {
      int v = (int)i + 1;
      ASSERT_EQ(ARR_Append(a, &v), 1);
    }
    // The answer is 1 even when the present capacity already suffices, as in {0, 0} and {3, 7}.
    ASSERT_EQ(ARR_Reserve(a, c.more), 1);
    EXPECT_EQ(a->capacity, c.capacity);
    EXPECT_EQ(a->count, c.before);
    for (uint32_t i = 0; i < c.before; ++i) EXPECT_EQ(*static_cast<int *>(ARR_At(a, i)), (int)i + 1);
    for (uint32_t i = c.before; i < a->capacity; ++i) EXPECT_EQ(*static_cast<int *>(ARR_At(a, i)), 0);
    /* The room reserved takes the appends without growing again. */
    void *storage = a->items;
    for (uint32_t i = 0; i < c.more; ++i) {
      int v = 0;
      ASSERT_EQ(ARR_Append(a, &v), 1);
    }
    // An unchanged storage pointer shows that no reallocation happened during the appends the
    // reserve was meant to cover.
    EXPECT_EQ(a->items, storage);
    ARR_Free(&a, nullptr);
  }
  // A null array is refused with 0.
  EXPECT_EQ(ARR_Reserve(nullptr, 1), 0);
  ItemArray *a = ARR_New(sizeof(int));
  EXPECT_EQ(ARR_Reserve(a, UINT32_MAX), 0); /* past the largest capacity: unchanged */
  EXPECT_EQ(a->capacity, 10u);
  ARR_Free(&a, nullptr);
}

// Append copies the item's bytes into the array, so a later change to the caller's struct must not
// show. Checking fields a and d covers both ends of the 32 bytes.
TEST(ItemArray, AppendCopiesTheItemByValue) {
  ItemArray *a = ARR_New(sizeof(Wide));
  Wide w = {1, 2, 3, 4};
  ASSERT_EQ(ARR_Append(a, &w), 1);
  w.a = 99;
  EXPECT_EQ(static_cast<Wide *>(ARR_At(a, 0))->a, 1u);
  EXPECT_EQ(static_cast<Wide *>(ARR_At(a, 0))->d, 4u);
  ARR_Free(&a, nullptr);
}

// Each entry point given a null array or null item answers 0 and leaves the count at zero.
// ARR_Free accepts both a null address and an address holding a null pointer.
TEST(ItemArray, MissingArgumentsAnswerZero) {
  int v = 1;
  ItemArray *a = ARR_New(sizeof(int));
  EXPECT_EQ(ARR_Append(nullptr, &v), 0);
  EXPECT_EQ(ARR_Append(a, nullptr), 0);
  EXPECT_EQ(a->count, 0u);
  EXPECT_EQ(ARR_AppendAll(nullptr, a), 0);
  EXPECT_EQ(ARR_AppendAll(a, nullptr), 0);
  EXPECT_EQ(ARR_Remove(nullptr, 0, nullptr), 0);
  EXPECT_EQ(ARR_Grow(nullptr), 0);
  ARR_Free(nullptr, nullptr);
  ItemArray *none = nullptr;
  ARR_Free(&none, nullptr);
  ARR_Free(&a, nullptr);
}

// Arrays of 8-byte and 32-byte items cannot be merged. AppendAll refuses in both directions with
// 0, and both keep their single item unchanged.
TEST(ItemArray, AppendAllOfDifferentItemSizesChangesNothing) {
  ItemArray *narrow = ARR_New(8);
  ItemArray *wide = ARR_New(32);
  uint64_t n = 5;
  Wide w = {1, 2, 3, 4};
  ARR_Append(narrow, &n);
  ARR_Append(wide, &w);
  EXPECT_EQ(ARR_AppendAll(narrow, wide), 0);
  EXPECT_EQ(ARR_AppendAll(wide, narrow), 0);
  EXPECT_EQ(narrow->count, 1u);
  EXPECT_EQ(wide->count, 1u);
  EXPECT_EQ(*static_cast<uint64_t *>(ARR_At(narrow, 0)), 5u);
  ARR_Free(&narrow, nullptr);
  ARR_Free(&wide, nullptr);
}

// An empty source still answers 1. Then 9 + 5 = 14 items pass the first ten places, so the target
// grows once to 20, while the source keeps its five items.
TEST(ItemArray, AppendAllAppendsInOrderAndAcceptsEmptySource) {
  ItemArray *t = ARR_New(sizeof(int));
  ItemArray *s = ARR_New(sizeof(int));
  EXPECT_EQ(ARR_AppendAll(t, s), 1);
  EXPECT_EQ(t->count, 0u);
  for (int i = 0; i < 9; ++i) ARR_Append(t, &i);
  for (int i = 100; i < 105; ++i) ARR_Append(s, &i);
  EXPECT_EQ(ARR_AppendAll(t, s), 1);
  const int expected[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 100, 101, 102, 103, 104};
  ASSERT_EQ(t->count, 14u);
  EXPECT_EQ(t->capacity, 20u);
  for (uint32_t i = 0; i < 14; ++i) EXPECT_EQ(*static_cast<int *>(ARR_At(t, i)), expected[i]);
  EXPECT_EQ(s->count, 5u);
  ARR_Free(&t, nullptr);
  ARR_Free(&s, nullptr);
}

// The full array of ten is both target and source, so the append must grow it while reading from
// it. The test expects exactly the ten items present before the call to be copied once, giving
// 0..9 twice, hence i % 10.
TEST(ItemArray, AppendAllOfAnArrayToItselfCopiesItsItemsOnce) {
  ItemArray *a = ARR_New(sizeof(int));
  for (int i = 0; i < 10; ++i) ARR_Append(a, &i); /* full: the next append grows */
  EXPECT_EQ(ARR_AppendAll(a, a), 1);
  ASSERT_EQ(a->count, 20u);
  EXPECT_EQ(a->capacity, 20u);
  for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(*static_cast<int *>(ARR_At(a, i)), (int)(i % 10));
  ARR_Free(&a, nullptr);
}

// Holds the int value of each item passed to the destructor callback, in call order. Each test
// that reads it clears it first because it is shared.
std::vector<int> g_destroyed;
void recordDestroy(void *item) { g_destroyed.push_back(*static_cast<int *>(item)); }

// Removing shifts the later items down in order and calls the destructor once, on the removed item
// only. An index equal to the count, or any index into an empty array, answers 0, calls nothing
// and leaves the items.
TEST(ItemArray, RemoveCases) {
  const struct {
    const char *name;
    std::vector<int> before;
    uint32_t index;
    int answer;
    std::vector<int> after;
    std::vector<int> destroyed;
  } cases[] = {
      {"FirstOfThree", {10, 11, 12}, 0, 1, {11, 12}, {10}},
      {"MiddleOfThree", {10, 11, 12}, 1, 1, {10, 12}, {11}},
      {"LastOfThree", {10, 11, 12}, 2, 1, {10, 11}, {12}},
      {"IndexAtCount", {10, 11, 12}, 3, 0, {10, 11, 12}, {}},
      {"EmptyArray", {}, 0, 0, {}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    g_destroyed.clear();
    ItemArray *a = ARR_New(sizeof(int));
    for (int v : c.before) ARR_Append(a, &v);
    EXPECT_EQ(ARR_Remove(a, c.index, recordDestroy), c.answer);
    ASSERT_EQ(a->count, c.after.size());
    for (uint32_t i = 0; i < a->count; ++i) EXPECT_EQ(*static_cast<int *>(ARR_At(a, i)), c.after[i]);
    EXPECT_EQ(g_destroyed, c.destroyed);
    // No destructor here, so only the calls made by ARR_Remove are recorded.
    ARR_Free(&a, nullptr);
  }
}

// Twelve items cross one growth step. The destructor must run on each of the twelve in index
// order, then the caller's pointer is nulled.
TEST(ItemArray, FreeCallsDestructorOnEachItemInOrder) {
  g_destroyed.clear();
  ItemArray *a = ARR_New(sizeof(int));
  for (int i = 1; i <= 12; ++i) ARR_Append(a, &i);
  ARR_Free(&a, recordDestroy);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(g_destroyed, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

// ARR_Grow adds exactly ten places whatever the count, and does not change the count.
TEST(ItemArray, GrowAddsTenPlaces) {
  ItemArray *a = ARR_New(sizeof(int));
  EXPECT_EQ(ARR_Grow(a), 1);
  EXPECT_EQ(a->capacity, 20u);
  EXPECT_EQ(a->count, 0u);
  ARR_Free(&a, nullptr);
}

/* Keys are heap copies of the text; compare is strcmp(key, text), so a key
 * greater than the text sends the search right. */
int g_freed = 0;
// Records the key texts in the order tree_walk visits them.
std::vector<std::string> g_walked;
// Each key is a one-pointer record made by makeKey, so the text is reached by dereferencing the
// record.
int cmpKey(const void *key, const char *text) { return std::strcmp(*static_cast<char *const *>(key), text); }
// Answering 0 when the record cannot be allocated is how a key builder reports failure to
// tree_insert.
int makeKey(void **key, const char *text) {
  char **rec = static_cast<char **>(std::malloc(sizeof(char *)));
  if (rec == nullptr) return 0;
  *rec = strdup(text);
  *key = rec;
  return 1;
}
// A key builder that always fails, so insertion can be checked to link nothing.
int refuseKey(void **, const char *) { return 0; }
// Counts every call in g_freed so tests can compare it with the node count, and frees the
// duplicated text.
void freeKey(void *key) {
  ++g_freed;
  std::free(*static_cast<char **>(key));
}
void walkKey(void *key) { g_walked.push_back(*static_cast<char **>(key)); }
// Reads a node's key text through the same one-pointer record.
const char *keyText(const OrderedTreeNode *n) { return *static_cast<char *const *>(n->key); }

// tree_new refuses a missing compare, make or free callback by returning null. A new tree has no
// root and a count of zero.
TEST(OrderedTree, NewNeedsEveryCallback) {
  EXPECT_EQ(tree_new(cmpKey, makeKey, nullptr), nullptr);
  EXPECT_EQ(tree_new(nullptr, makeKey, freeKey), nullptr);
  EXPECT_EQ(tree_new(cmpKey, nullptr, freeKey), nullptr);
  OrderedTree *t = tree_new(cmpKey, makeKey, freeKey);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->root, nullptr);
  EXPECT_EQ(t->count, 0);
  tree_free(t);
}

// Inserting text already present returns the existing node and does not add one. The node's tree
// field points back to its owner.
TEST(OrderedTree, SameTextTwiceGivesSameNode) {
  OrderedTree *t = tree_new(cmpKey, makeKey, freeKey);
  OrderedTreeNode *a = tree_insert(t, "x");
  OrderedTreeNode *b = tree_insert(t, "x");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(t->count, 1);
  EXPECT_EQ(a->tree, t);
  EXPECT_STREQ(keyText(a), "x");
  tree_free(t);
}

// The walk visits the greater-key side, the node, then the smaller-key side, so texts come out in
// descending order, for example c, b, a. Duplicates are counted and freed once per node.
TEST(OrderedTree, InsertionShapesAndWalkOrder) {
  const struct {
    const char *name;
    std::vector<const char *> inserts;
    int count;
    std::vector<std::string> walk;
  } cases[] = {
      /* b at the root; "a" sorts below "b" so compare(b, a) > 0 puts it right. */
      {"BAC", {"b", "a", "c"}, 3, {"c", "b", "a"}},
      {"SortedInput", {"a", "b", "c", "d"}, 4, {"d", "c", "b", "a"}},
      {"Duplicates", {"m", "m", "k", "m", "k"}, 2, {"m", "k"}},
      {"Empty", {}, 0, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    OrderedTree *t = tree_new(cmpKey, makeKey, freeKey);
    // Every insert, a repeated text included, must return a node.
    for (const char *s : c.inserts) ASSERT_NE(tree_insert(t, s), nullptr);
    EXPECT_EQ(t->count, c.count);
    g_walked.clear();
    tree_walk(t, walkKey);
    EXPECT_EQ(g_walked, c.walk);
    /* The walk leaves the tree as it was. */
    g_walked.clear();
    tree_walk(t, walkKey);
    EXPECT_EQ(g_walked, c.walk);
    // Reset so that only this tree's release is counted against the case's node count.
    g_freed = 0;
    tree_free(t);
    EXPECT_EQ(g_freed, c.count);
  }
}

// compare(b, a) > 0 links "a" as b's right child, and compare(b, c) < 0 links "c" as its left.
// tree_find follows the same signs, and answers null for text not present and for a null tree.
TEST(OrderedTree, BacLinksFollowTheCompareSign) {
  OrderedTree *t = tree_new(cmpKey, makeKey, freeKey);
  OrderedTreeNode *b = tree_insert(t, "b");
  OrderedTreeNode *a = tree_insert(t, "a");
  OrderedTreeNode *c = tree_insert(t, "c");
  EXPECT_EQ(t->root, b);
  EXPECT_EQ(b->right, a);
  EXPECT_EQ(b->left, c);
  EXPECT_EQ(tree_find(t, "c"), c);
  EXPECT_EQ(tree_find(t, "a"), a);
  EXPECT_EQ(tree_find(t, "z"), nullptr);
  EXPECT_EQ(tree_find(nullptr, "a"), nullptr);
  tree_free(t);
}

// When the key builder fails, tree_insert returns null and the tree stays empty. A null tree is
// also answered with null.
TEST(OrderedTree, FailedKeyCreationLinksNothing) {
  OrderedTree *t = tree_new(cmpKey, refuseKey, freeKey);
  EXPECT_EQ(tree_insert(t, "a"), nullptr);
  EXPECT_EQ(t->count, 0);
  EXPECT_EQ(t->root, nullptr);
  EXPECT_EQ(tree_insert(nullptr, "a"), nullptr);
  tree_free(t);
}

// Records the key texts in the order the free callback runs.
std::vector<std::string> g_freedOrder;
void freeKeyOrdered(void *key) {
  g_freedOrder.push_back(*static_cast<char **>(key));
  std::free(*static_cast<char **>(key));
}

// Release frees the left subtree, then the right, then the node itself. With the shape described
// above, that gives g, e, f, c, a, b, d.
TEST(OrderedTree, ReleaseFreesSubtreesBeforeTheirNode) {
  /* Root d; compare sends smaller texts right: d -> {left: f -> {left g, right e}, right: b -> {left c, right a}} */
  OrderedTree *t = tree_new(cmpKey, makeKey, freeKeyOrdered);
  // This insertion order gives each node both of its children.
  for (const char *s : {"d", "b", "f", "a", "c", "e", "g"}) tree_insert(t, s);
  g_freedOrder.clear();
  tree_free(t);
  EXPECT_EQ(g_freedOrder, (std::vector<std::string>{"g", "e", "f", "c", "a", "b", "d"}));
}

// Each new key sorts above all earlier ones, so compare(key, text) < 0 puts it on the left every
// time, making a single left chain. Walk and release must both handle that depth, with the largest
// key walked first.
TEST(OrderedTree, DegenerateTreeOfManyNodesWalksAndFrees) {
  OrderedTree *t = tree_new(cmpKey, makeKey, freeKey);
  char buf[16];
  /* Sorted input makes a chain 5001 nodes deep. */
  for (int i = 0; i <= 5000; ++i) {
    // Zero-padding to seven digits makes strcmp order match numeric order. "k" plus seven digits
    // plus the terminator fits in 16 bytes.
    std::snprintf(buf, sizeof buf, "k%07d", i);
    ASSERT_NE(tree_insert(t, buf), nullptr);
  }
  g_walked.clear();
  tree_walk(t, walkKey);
  ASSERT_EQ(g_walked.size(), 5001u);
  EXPECT_EQ(g_walked.front(), "k0005000");
  EXPECT_EQ(g_walked.back(), "k0000000");
  g_freed = 0;
  tree_free(t);
  EXPECT_EQ(g_freed, 5001);
}

} // namespace
