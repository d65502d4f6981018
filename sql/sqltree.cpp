/* Parse-tree nodes, walks and text regeneration of the cursor layer's SQL
 * grammar. Walks, frees and regeneration use explicit growable stacks, never
 * recursion, so a tree of any depth the parser accepts is handled within a
 * bounded process stack; a stack that cannot grow fails the call cleanly. */
#include "sql/sqltree.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "agent/expandsql.h"
#include "sql/items.h"
#include "support/alloc.h"

std::mutex scr_regen_lock;

namespace {

/* Bound on the bytes of text that one regeneration may produce in total.
 * Every inner node keeps the text of its whole subtree, so long left-nested
 * lists cost the square of their length; past this bound the regeneration
 * fails instead of exhausting memory. */
constexpr size_t kRegenTextLimit = size_t{256} << 20;

/* Growable stack of node pointers. */
struct NodeStack {
  SqlNode **items = nullptr;
  size_t count = 0;
  size_t capacity = 0;

  ~NodeStack() { std::free(items); }
  bool push(SqlNode *node) {
    if (count == capacity) {
      size_t want = capacity ? capacity * 2 : 256;
      if (want > SIZE_MAX / sizeof(SqlNode *)) return false;
      void *grown = std::realloc(items, want * sizeof(SqlNode *));
      if (!grown) return false;
      items = static_cast<SqlNode **>(grown);
      capacity = want;
    }
    items[count++] = node;
    return true;
  }
  SqlNode *pop() { return items[--count]; }
  SqlNode *top() const { return items[count - 1]; }
};

char *copyText(const char *text) {
  if (!text) text = "";
  size_t n = std::strlen(text);
  char *copy = static_cast<char *>(std::malloc(n + 1));
  if (copy) std::memcpy(copy, text, n + 1);
  return copy;
}

/* The walk both SCR_WalkTree and SCR_WalkTreeSkip make. A popped entry is
 * the next node of some sibling list; visiting it pushes its next sibling
 * first and its first child second, so children come before siblings. */
template <typename Visit>
int walkList(SqlNode *start, Visit visit) {
  NodeStack stack;
  if (!stack.push(start)) return 0;
  while (stack.count) {
    SqlNode *node = stack.pop();
    if (!node) continue;
    if (!visit(node)) continue;
    if (!stack.push(node->next) || !stack.push(node->child)) return 0;
  }
  return 1;
}

} // namespace

SqlNode *SCR_NewNode(uint32_t kind, const char *tmpl, int n, ...) {
  if (n < 0 || n > SQL_MAX_CHILDREN) return nullptr;
  SqlNode *children[SQL_MAX_CHILDREN];
  va_list ap;
  va_start(ap, n);
  for (int i = 0; i < n; ++i) children[i] = va_arg(ap, SqlNode *);
  va_end(ap);

  SqlNode *node = static_cast<SqlNode *>(std::calloc(1, sizeof(SqlNode)));
  if (!node) return nullptr;
  node->text = copyText("");
  node->tmpl = copyText(tmpl);
  if (!node->text || !node->tmpl) {
    std::free(node->text);
    std::free(node->tmpl);
    std::free(node);
    return nullptr;
  }
  node->kind = kind;
  node->child_count = n;
  for (int i = 0; i < n; ++i) {
    if (i + 1 < n) children[i]->next = children[i + 1];
  }
  node->child = n ? children[0] : nullptr;
  return node;
}

SqlNode *SCR_NewNodeWrap(uint32_t kind, const char *tmpl, SqlNode *child) {
  return SCR_NewNode(kind, tmpl, 1, child);
}

SqlNode *SCR_NewLeaf(uint32_t kind, const char *text) {
  SqlNode *node = static_cast<SqlNode *>(std::calloc(1, sizeof(SqlNode)));
  if (!node) return nullptr;
  node->text = copyText(text);
  if (!node->text) {
    std::free(node);
    return nullptr;
  }
  node->kind = kind;
  return node;
}

void SCR_FreeNodeText(SqlNode *node) {
  if (!node) return;
  std::free(node->text);
  std::free(node->tmpl);
  node->text = nullptr;
  node->tmpl = nullptr;
}

void SCR_FreeTree(SqlNode **node, SqlNodeDestructor destructor) {
  if (!node) return;
  SqlNode *work = *node;
  *node = nullptr;
  /* Splice each node's children in front of its next sibling, then free the
   * node: the list shrinks node by node without any stack. */
  while (work) {
    SqlNode *cur = work;
    if (cur->child) {
      SqlNode *last = cur->child;
      while (last->next) last = last->next;
      last->next = cur->next;
      work = cur->child;
    } else {
      work = cur->next;
    }
    if (destructor) destructor(cur);
    std::free(cur);
  }
}

int SCR_WalkTree(SqlNode *node, SqlVisitor visitor, uint32_t kind, void *user) {
  if (!visitor) return 0;
  return walkList(node, [&](SqlNode *n) { return visitor(n, kind, user) != 0; });
}

int SCR_WalkTreeSkip(SqlNode *node, SqlVisitorSkip visitor, uint32_t kind, uint32_t skip, void *user) {
  if (!visitor) return 0;
  return walkList(node, [&](SqlNode *n) { return visitor(n, kind, skip, user) != 0; });
}

int SCR_WalkSubtree(SqlNode *node, SqlVisitor visitor, uint32_t kind, void *user) {
  if (!node || !visitor) return 0;
  if (!visitor(node, kind, user)) return 1;
  return SCR_WalkTree(node->child, visitor, kind, user);
}

int scr_CollectKind(SqlNode *node, uint32_t kind, void *array) {
  if (!node || !array) return 0;
  if (node->kind == kind && !ARR_Append(static_cast<ItemArray *>(array), &node)) return 0;
  return 1;
}

int scr_CollectKindSkip(SqlNode *node, uint32_t kind, uint32_t skip, void *array) {
  if (!node || !array) return 0;
  if (node->kind == skip) return 0;
  return scr_CollectKind(node, kind, array);
}

int scr_FindKind(SqlNode *node, uint32_t kind, void *found) {
  SqlNode **slot = static_cast<SqlNode **>(found);
  if (!node || !slot || *slot) return 0;
  if (node->kind == kind) {
    *slot = node;
    return 0;
  }
  return 1;
}

int scr_FindKindSkip(SqlNode *node, uint32_t kind, uint32_t skip, void *found) {
  SqlNode **slot = static_cast<SqlNode **>(found);
  if (!node || !slot || *slot) return 0;
  if (node->kind == skip) return 0;
  return scr_FindKind(node, kind, found);
}

int SCR_CollectKindUnder(uint32_t kind, SqlNode *node, ItemArray *array) {
  if (!node || !array) return 0;
  return SCR_WalkTree(node->child, scr_CollectKind, kind, array);
}

namespace {

struct Regen {
  NodeStack values;
  NodeStack pending;
  MplPool pool;
  size_t produced = 0;
  bool failed = false;
};

/* Replaces node's text by its template expanded with the texts of the n
 * children that stand above it on the value stack. */
bool expandNode(Regen *r, SqlNode *node, size_t first) {
  if (!node->tmpl) return true; /* turned into a leaf by a rewrite */
  char *args[SQL_MAX_CHILDREN];
  int n = node->child_count;
  if (n > SQL_MAX_CHILDREN) return false;
  /* Room for the whole expansion up front, so the pool does not move a
   * long text several times while it grows. */
  size_t estimate = std::strlen(node->tmpl) + 1;
  for (int i = 0; i < n; ++i) {
    args[i] = r->values.items[first + i]->text;
    if (args[i]) estimate += std::strlen(args[i]);
  }
  if (estimate > kRegenTextLimit) return false;
  MplPool *pool = &r->pool;
  if (!pool->limit || static_cast<size_t>(pool->limit - pool->next) <= estimate) mpl_make_room(pool, estimate);
  expandSqlTemplate(pool, node->tmpl, args, n);
  size_t size = mpl_object_size(pool); /* includes the terminator */
  char *expanded = static_cast<char *>(mpl_finish(pool));
  bool ok = size >= 1 && size <= kRegenTextLimit - r->produced;
  char *copy = nullptr;
  if (ok) {
    copy = static_cast<char *>(std::malloc(size));
    ok = copy != nullptr;
  }
  if (ok) {
    std::memcpy(copy, expanded, size);
    copy[size - 1] = '\0';
    r->produced += size;
    std::free(node->text);
    node->text = copy;
  }
  /* Back to where this expansion began: the chunk is reused by the next. */
  mpl_free(pool, expanded);
  return ok;
}

int scr_RegenVisit(SqlNode *node, uint32_t, void *user) {
  Regen *r = static_cast<Regen *>(user);
  if (r->failed) return 0;
  if (!r->values.push(node)) {
    r->failed = true;
    return 0;
  }
  if (node->child_count > 0) {
    node->counter = 0;
    if (!r->pending.push(node)) {
      r->failed = true;
      return 0;
    }
    return 1;
  }
  if (!r->pending.count) return 1;
  r->pending.top()->counter++;
  while (r->pending.count && r->pending.top()->counter >= r->pending.top()->child_count) {
    SqlNode *done = r->pending.pop();
    size_t n = static_cast<size_t>(done->child_count);
    /* The node stands below its n children on the value stack. */
    if (r->values.count < n + 1 || r->values.items[r->values.count - n - 1] != done) {
      r->failed = true;
      return 0;
    }
    size_t first = r->values.count - n;
    if (!expandNode(r, done, first)) {
      r->failed = true;
      return 0;
    }
    r->values.count = first; /* children popped; the node stays as a value */
    if (r->pending.count) r->pending.top()->counter++;
  }
  return 1;
}

} // namespace

int SCR_RegenerateText(SqlNode *root) {
  if (!root) return 0;
  std::lock_guard<std::mutex> guard(scr_regen_lock);
  Regen r;
  mpl_start(&r.pool);
  int walked = SCR_WalkTree(root, scr_RegenVisit, 0, &r);
  mpl_destroy(&r.pool);
  /* A walk that ends with nodes still pending met a child count that does
   * not match the node's chain of children. */
  return walked && !r.failed && r.pending.count == 0 ? 1 : 0;
}
