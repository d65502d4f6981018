/* Parse-tree records: construction, release, the walks and their visitors,
 * and regeneration after the rewrites the analysis makes (a leaf's text
 * changed, an inner node turned into a leaf, a new template). */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sql/items.h"
#include "sql/sqltree.h"

namespace {

/* R(X(X1, X2), Y, Z) followed by sibling S; kinds are the letters' codes. */
struct Sample {
  SqlNode *root = nullptr;
  Sample() {
    SqlNode *x1 = SCR_NewLeaf('1', "x1");
    SqlNode *x2 = SCR_NewLeaf('2', "x2");
    SqlNode *x = SCR_NewNode('X', SQL_C1 "+" SQL_C2, 2, x1, x2);
    SqlNode *y = SCR_NewLeaf('Y', "y");
    SqlNode *z = SCR_NewLeaf('Z', "z");
    root = SCR_NewNode('R', "(" SQL_C1 "," SQL_C2 "," SQL_C3 ")", 3, x, y, z);
    root->next = SCR_NewLeaf('S', "s");
  }
  ~Sample() { SCR_FreeTree(&root, SCR_FreeNodeText); }
};

struct Trace {
  std::string order;
  uint32_t stopAt = 0;
};

int Record(SqlNode *node, uint32_t, void *user) {
  Trace *t = static_cast<Trace *>(user);
  t->order += static_cast<char>(node->kind);
  return node->kind == t->stopAt ? 0 : 1;
}

struct WalkCase {
  const char *name;
  uint32_t stopAt;
  const char *order;
};

const WalkCase kWalkCases[] = {
    {"FullPreOrder", 0, "RX12YZS"},
    {"StopAtFirstChildSkipsItsLaterSiblings", '1', "RX1YZS"},
    {"StopAtInnerNodeSkipsSubtreeAndLaterSiblings", 'X', "RXS"},
    {"StopAtMiddleChildKeepsParentsSiblings", 'Y', "RX12YS"},
    {"StopAtRootSkipsEverythingAfter", 'R', "R"},
};

class WalkTree : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkTree, VisitsInPreOrderAndStopsOnlyTheSiblingList) {
  Sample s;
  Trace t;
  t.stopAt = GetParam().stopAt;
  EXPECT_EQ(SCR_WalkTree(s.root, Record, 0, &t), 1);
  EXPECT_EQ(t.order, GetParam().order);
}

INSTANTIATE_TEST_SUITE_P(All, WalkTree, ::testing::ValuesIn(kWalkCases),
                         [](const ::testing::TestParamInfo<WalkCase> &i) { return std::string(i.param.name); });

TEST(WalkSubtree, VisitsNodeAndChildrenButNotSiblings) {
  Sample s;
  Trace t;
  EXPECT_EQ(SCR_WalkSubtree(s.root, Record, 0, &t), 1);
  EXPECT_EQ(t.order, "RX12YZ");
  Trace x;
  SCR_WalkSubtree(s.root->child, Record, 0, &x);
  EXPECT_EQ(x.order, "X12");
  Trace stop;
  stop.stopAt = 'R';
  SCR_WalkSubtree(s.root, Record, 0, &stop);
  EXPECT_EQ(stop.order, "R");
}

int RecordSkip(SqlNode *node, uint32_t kind, uint32_t skip, void *user) {
  std::string *order = static_cast<std::string *>(user);
  *order += static_cast<char>(node->kind);
  (void)kind;
  return node->kind == skip ? 0 : 1;
}

TEST(WalkTreeSkip, PassesBothKinds) {
  Sample s;
  std::string order;
  SCR_WalkTreeSkip(s.root, RecordSkip, 'Y', 'X', &order);
  EXPECT_EQ(order, "RXS");
}

TEST(Visitors, FindKindTakesFirstInPreOrder) {
  Sample s;
  SqlNode *found = nullptr;
  SCR_WalkTree(s.root, scr_FindKind, 'Y', &found);
  EXPECT_EQ(found, s.root->child->next);
  found = nullptr;
  SCR_WalkTree(s.root, scr_FindKind, 'S', &found);
  EXPECT_EQ(found, s.root->next);
  found = nullptr;
  SCR_WalkTree(s.root, scr_FindKind, 'Q', &found);
  EXPECT_EQ(found, nullptr);
}

TEST(Visitors, FindKindSkipDoesNotEnterSkippedKind) {
  Sample s;
  SqlNode *found = nullptr;
  SCR_WalkTreeSkip(s.root, scr_FindKindSkip, '2', 'X', &found);
  EXPECT_EQ(found, nullptr);
  SCR_WalkTreeSkip(s.root, scr_FindKindSkip, '2', 'Y', &found);
  EXPECT_EQ(found, s.root->child->child->next);
}

TEST(Visitors, VisitorsAnswerZeroForMissingNodeOrTarget) {
  Sample s;
  EXPECT_EQ(scr_FindKind(nullptr, 'R', nullptr), 0);
  EXPECT_EQ(scr_FindKind(s.root, 'R', nullptr), 0);
  EXPECT_EQ(scr_CollectKind(s.root, 'R', nullptr), 0);
  EXPECT_EQ(scr_CollectKindSkip(nullptr, 'R', 'X', nullptr), 0);
  EXPECT_EQ(scr_FindKindSkip(nullptr, 'R', 'X', nullptr), 0);
}

std::string Kinds(ItemArray *a) {
  std::string out;
  for (uint32_t i = 0; i < a->count; ++i) out += static_cast<char>((*static_cast<SqlNode **>(ARR_At(a, i)))->kind);
  return out;
}

TEST(Visitors, CollectKindAppendsEveryMatch) {
  /* Two nodes of kind 'K' at different depths. */
  SqlNode *deep = SCR_NewLeaf('K', "k2");
  SqlNode *mid = SCR_NewNode('K', SQL_C1, 1, deep);
  SqlNode *root = SCR_NewNode('R', SQL_C1 SQL_C2, 2, mid, SCR_NewLeaf('K', "k3"));
  ItemArray *a = ARR_New(sizeof(SqlNode *));
  SCR_WalkTree(root, scr_CollectKind, 'K', a);
  ASSERT_EQ(a->count, 3u);
  EXPECT_EQ(*static_cast<SqlNode **>(ARR_At(a, 0)), mid);
  EXPECT_EQ(*static_cast<SqlNode **>(ARR_At(a, 1)), deep);
  ARR_Free(&a, nullptr);

  a = ARR_New(sizeof(SqlNode *));
  SCR_WalkTreeSkip(root, scr_CollectKindSkip, 'K', 'K', a);
  EXPECT_EQ(a->count, 0u); /* the first K stops its list */
  ARR_Free(&a, nullptr);

  a = ARR_New(sizeof(SqlNode *));
  EXPECT_EQ(SCR_CollectKindUnder('R', root, a), 1);
  EXPECT_EQ(a->count, 0u); /* the node itself is not among its children */
  EXPECT_EQ(SCR_CollectKindUnder('K', root, a), 1);
  EXPECT_EQ(Kinds(a), "KKK");
  ARR_Free(&a, nullptr);
  SCR_FreeTree(&root, SCR_FreeNodeText);
}

int g_destroyed = 0;
void CountingDestructor(SqlNode *node) {
  ++g_destroyed;
  SCR_FreeNodeText(node);
}

TEST(Nodes, NewNodeLinksChildrenInOrder) {
  SqlNode *a = SCR_NewLeaf(1, "a");
  SqlNode *b = SCR_NewLeaf(2, "b");
  SqlNode *n = SCR_NewNode(3, SQL_C2 SQL_C1, 2, a, b);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->child, a);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(b->next, nullptr);
  EXPECT_EQ(n->child_count, 2);
  EXPECT_STREQ(n->text, "");
  EXPECT_STREQ(n->tmpl, SQL_C2 SQL_C1);
  EXPECT_EQ(a->tmpl, nullptr);
  EXPECT_EQ(SCR_NewNode(3, "", 11), nullptr);
  SqlNode *w = SCR_NewNodeWrap(4, SQL_C1, n);
  EXPECT_EQ(w->child, n);
  EXPECT_EQ(w->child_count, 1);
  g_destroyed = 0;
  SCR_FreeTree(&w, CountingDestructor);
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(g_destroyed, 4);
}

TEST(Nodes, FreeTreeTakesFollowingSiblingsAndAnyDepth) {
  Sample s;
  g_destroyed = 0;
  SCR_FreeTree(&s.root, CountingDestructor);
  EXPECT_EQ(g_destroyed, 7);
  /* A chain far deeper than any process stack would allow to recurse. */
  SqlNode *n = SCR_NewLeaf(1, "x");
  for (int i = 0; i < 200000; ++i) n = SCR_NewNodeWrap(2, SQL_C1, n);
  g_destroyed = 0;
  SCR_FreeTree(&n, CountingDestructor);
  EXPECT_EQ(g_destroyed, 200001);
}

TEST(Regenerate, ExpandsBottomUpAndKeepsLeafBytesVerbatim) {
  Sample s;
  /* A leaf text holding the argument escape is copied, never expanded. */
  std::free(s.root->child->next->text);
  s.root->child->next->text = strdup("\xFF\x01\x01");
  ASSERT_EQ(SCR_RegenerateText(s.root), 1);
  /* Only the top texts are made; an inner node's is made when asked for. */
  EXPECT_STREQ(s.root->child->text, "");
  EXPECT_STREQ(SCR_NodeText(s.root->child), "x1+x2");
  EXPECT_STREQ(s.root->text, "(x1+x2,\xFF\x01\x01,z)");
  EXPECT_STREQ(s.root->next->text, "s");
}

TEST(Regenerate, RewritesSurviveAndNewTemplatesTakeEffect) {
  Sample s;
  SqlNode *x = s.root->child;
  /* Inner node turned into a leaf. */
  SqlNode *kids = x->child;
  SCR_FreeTree(&kids, SCR_FreeNodeText);
  x->child = nullptr;
  x->child_count = 0;
  std::free(x->tmpl);
  x->tmpl = nullptr;
  std::free(x->text);
  x->text = strdup("\x01\x01\x01");
  /* Changed leaf text and a new template. */
  std::free(x->next->next->text);
  x->next->next->text = strdup("zz");
  std::free(s.root->tmpl);
  s.root->tmpl = strdup(SQL_C3 " " SQL_C1 " " SQL_C4);
  ASSERT_EQ(SCR_RegenerateText(s.root), 1);
  EXPECT_STREQ(s.root->text, "zz \x01\x01\x01 NULL");
}

/* A template with escapes beyond argument substitution (a conditional
 * section here) is expanded by the template expander over its children's
 * texts, also between nodes whose templates are written straight out. */
TEST(Regenerate, ConditionalTemplatesExpandOverTheirChildrensTexts) {
  /* Section 1 is kept when argument 1 restricts (is not empty). */
  const char *cond = "A\xFF\x02\x01\x02\x01[" SQL_C1 "]\xFF\x05\x01" "B";
  SqlNode *leaf = SCR_NewLeaf('1', "x");
  SqlNode *inner = SCR_NewNode('S', "<" SQL_C1 ">", 1, leaf);
  SqlNode *general = SCR_NewNode('G', cond, 1, inner);
  SqlNode *root = SCR_NewNode('R', "(" SQL_C1 ")", 1, general);
  ASSERT_EQ(SCR_RegenerateText(root), 1);
  EXPECT_STREQ(root->text, "(A[<x>]B)");
  EXPECT_STREQ(SCR_NodeText(general), "A[<x>]B");
  /* An empty argument drops the section. */
  std::free(leaf->text);
  leaf->text = strdup("");
  inner->tmpl[0] = '\0'; /* the inner node now writes nothing */
  ASSERT_EQ(SCR_RegenerateText(root), 1);
  EXPECT_STREQ(root->text, "(AB)");
  SCR_FreeTree(&root, SCR_FreeNodeText);
}

/* An inner node's text, asked for, follows the tree as it is now; only the
 * top text waits for the next regeneration. */
TEST(Regenerate, NodeTextFollowsChangesAndBrokenNodesGiveNone) {
  Sample s;
  ASSERT_EQ(SCR_RegenerateText(s.root), 1);
  SqlNode *x = s.root->child;
  std::free(x->child->text);
  x->child->text = strdup("q");
  EXPECT_STREQ(SCR_NodeText(x), "q+x2");
  EXPECT_STREQ(s.root->text, "(x1+x2,y,z)");
  EXPECT_STREQ(SCR_NodeText(s.root), "(q+x2,y,z)");
  EXPECT_STREQ(SCR_NodeText(x->child), "q"); /* a leaf as it stands */
  EXPECT_EQ(SCR_NodeText(nullptr), nullptr);
  x->child_count = 3; /* more than its chain holds */
  EXPECT_EQ(SCR_NodeText(x), nullptr);
  EXPECT_EQ(SCR_NodeText(s.root), nullptr);
  x->child_count = 2;
}

TEST(Regenerate, MissingTreeOrBrokenChildCountFails) {
  EXPECT_EQ(SCR_RegenerateText(nullptr), 0);
  Sample s;
  s.root->child_count = 5; /* more than its chain and siblings hold */
  EXPECT_EQ(SCR_RegenerateText(s.root), 0);
}

TEST(Regenerate, DeepChainRegeneratesWithoutRecursion) {
  SqlNode *n = SCR_NewLeaf(1, "x");
  for (int i = 0; i < 100000; ++i) n = SCR_NewNodeWrap(2, SQL_C1, n);
  ASSERT_EQ(SCR_RegenerateText(n), 1);
  EXPECT_STREQ(n->text, "x");
  SCR_FreeTree(&n, SCR_FreeNodeText);
}

} // namespace
