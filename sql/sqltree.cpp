/* Parse-tree nodes, walks and text regeneration of the cursor layer's SQL
 * grammar. Walks, frees and regeneration use explicit growable stacks, never
 * recursion, so a tree of any depth the parser accepts is handled within a
 * bounded process stack; a stack that cannot grow fails the call cleanly. */
#include "sql/sqltree.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "agent/expandsql.h"
#include "sql/items.h"
#include "support/alloc.h"

std::mutex scr_regen_lock;

namespace {

/* Bound on the bytes of text that one regeneration (or one node's text)
 * may produce in total. Only the texts asked for are made, each written
 * once, so a statement's regenerated text is a small multiple of its own
 * size; past this bound the call fails instead of exhausting memory. */
constexpr size_t kRegenTextLimit = size_t{256} << 20;

/* Growable stack of plain records. */
template <typename T>
struct Stack {
  T *items = nullptr;
  size_t count = 0;
  size_t capacity = 0;

  ~Stack() { std::free(items); }
  bool push(T item) {
    if (count == capacity) {
      size_t want = capacity ? capacity * 2 : 16;
      if (want > SIZE_MAX / sizeof(T)) return false;
      void *grown = std::realloc(items, want * sizeof(T));
      if (!grown) return false;
      items = static_cast<T *>(grown);
      capacity = want;
    }
    items[count++] = item;
    return true;
  }
  T pop() { return items[--count]; }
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
  Stack<SqlNode *> stack;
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

namespace {

int countKind(SqlNode *node, uint32_t kind, void *count) {
  if (node->kind == kind) ++*static_cast<uint32_t *>(count);
  return 1;
}

} // namespace

int SCR_CollectKindUnder(uint32_t kind, SqlNode *node, ItemArray *array) {
  if (!node || !array) return 0;
  /* Counted first, so that the array grows once however many there are. */
  uint32_t count = 0;
  if (!SCR_WalkTree(node->child, countKind, kind, &count) || !ARR_Reserve(array, count)) return 0;
  return SCR_WalkTree(node->child, scr_CollectKind, kind, array);
}

namespace {

/* How an inner node's text comes about. */
bool expands(const SqlNode *node) { return node->child_count > 0 && node->tmpl != nullptr; }

/* A template whose only escapes are whole argument escapes (0xFF 0x01 k):
 * every template the grammar and the rewrites give. Its expansion is its
 * bytes with each argument's text in place, so it can be written straight
 * into the output. Any other template goes through the template expander. */
bool streamable(const char *tmpl) {
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(tmpl); *p; ++p) {
    if (*p != 0xFF) continue;
    if (p[1] != 0x01 || p[2] == 0) return false;
    p += 2;
  }
  return true;
}

/* The i-th child (0-based); the chain has been checked against the count. */
SqlNode *childAt(const SqlNode *node, int i) {
  SqlNode *c = node->child;
  while (i-- > 0) c = c->next;
  return c;
}

/* Growable output text, bounded by the bytes one call may produce. */
struct TextOut {
  char *data = nullptr;
  size_t len = 0;
  size_t cap = 0;
  size_t *budget = nullptr; /* bytes the call may still produce */

  ~TextOut() { std::free(data); }
  bool add(const char *s, size_t n) {
    if (n == 0) return true;
    if (n > *budget || n >= SIZE_MAX - len) return false;
    if (len + n + 1 > cap) {
      size_t want = cap ? cap : 256;
      while (want < len + n + 1) want = want > SIZE_MAX / 2 ? len + n + 1 : want * 2;
      void *grown = std::realloc(data, want);
      if (!grown) return false;
      data = static_cast<char *>(grown);
      cap = want;
    }
    std::memcpy(data + len, s, n);
    len += n;
    *budget -= n;
    return true;
  }
  /* The finished text, trimmed to its size; null when memory is short. */
  char *take() {
    if (!data && !add("", 0)) return nullptr;
    char *t = static_cast<char *>(std::realloc(data, len + 1));
    if (!t) t = data;
    if (!t) t = static_cast<char *>(std::malloc(1));
    if (!t) return nullptr;
    t[len] = '\0';
    data = nullptr;
    len = cap = 0;
    return t;
  }
};

struct Frame {
  SqlNode *node;
  const unsigned char *at; /* next template byte */
};

/* Work of one regeneration or one node text. */
struct Regen {
  Stack<Frame> frames;
  Stack<SqlNode *> walk;
  Stack<SqlNode *> general; /* nodes expanded through the template expander, in pre-order */
  MplPool pool;
  size_t budget = kRegenTextLimit;
  bool pool_started = false;

  ~Regen() {
    if (pool_started) mpl_destroy(&pool);
  }
};

/* Writes the text of node (expanding, with a streamable template) into out:
 * the template's bytes, with each child's text written in place of its
 * escape, the child's own template being followed in turn. Each node's
 * text is written once, so the work is linear in the text written. A node
 * whose text is kept (a leaf, a node turned into one) or was set by the
 * template expander is copied as it stands. */
bool writeText(Regen *r, SqlNode *node, TextOut *out) {
  r->frames.count = 0;
  if (!r->frames.push({node, reinterpret_cast<const unsigned char *>(node->tmpl)})) return false;
  while (r->frames.count) {
    Frame *f = &r->frames.items[r->frames.count - 1];
    const unsigned char *p = f->at;
    bool descended = false;
    while (*p && !descended) {
      if (*p != 0xFF) {
        const unsigned char *run = p;
        while (*p && *p != 0xFF) ++p;
        if (!out->add(reinterpret_cast<const char *>(run), (size_t)(p - run))) return false;
        continue;
      }
      unsigned k = p[2];
      p += 3;
      if (k > (unsigned)f->node->child_count) {
        if (!out->add("NULL", 4)) return false;
        continue;
      }
      SqlNode *child = childAt(f->node, (int)k - 1);
      if (expands(child) && child->counter == 0) {
        f->at = p;
        if (!r->frames.push({child, reinterpret_cast<const unsigned char *>(child->tmpl)})) return false;
        descended = true;
      } else if (child->text && !out->add(child->text, std::strlen(child->text))) {
        return false;
      }
    }
    if (!descended) r->frames.count--;
  }
  return true;
}

/* The text of an expanding node with a streamable template, newly made. */
char *streamText(Regen *r, SqlNode *node) {
  TextOut out;
  out.budget = &r->budget;
  if (!writeText(r, node, &out)) return nullptr;
  return out.take();
}

/* Replaces the node's text by text (owned), or answers false for none. */
bool setText(SqlNode *node, char *text) {
  if (!text) return false;
  std::free(node->text);
  node->text = text;
  return true;
}

/* Sets the text of a node whose template is not streamable with the
 * template expander, its children's texts (made now where they expand) as
 * the arguments. Children expanded the same way were done before it. */
bool expandGeneral(Regen *r, SqlNode *node) {
  char *args[SQL_MAX_CHILDREN];
  int n = node->child_count;
  size_t estimate = std::strlen(node->tmpl) + 1;
  SqlNode *c = node->child;
  for (int i = 0; i < n; ++i, c = c->next) {
    if (expands(c) && c->counter == 0 && !setText(c, streamText(r, c))) return false;
    args[i] = c->text;
    if (args[i]) estimate += std::strlen(args[i]);
  }
  /* Argument tests may leave an escape's text out but never add any; a
   * missing argument writes "NULL" at most once per escape. */
  if (estimate > r->budget) return false;
  if (!r->pool_started) {
    mpl_start(&r->pool);
    r->pool_started = true;
  }
  MplPool *pool = &r->pool;
  if (!pool->limit || static_cast<size_t>(pool->limit - pool->next) <= estimate) mpl_make_room(pool, estimate);
  expandSqlTemplate(pool, node->tmpl, args, n);
  size_t size = mpl_object_size(pool); /* includes the terminator */
  char *expanded = static_cast<char *>(mpl_finish(pool));
  bool ok = size >= 1 && size <= r->budget;
  char *copy = ok ? static_cast<char *>(std::malloc(size)) : nullptr;
  if (copy) {
    std::memcpy(copy, expanded, size);
    copy[size - 1] = '\0';
    r->budget -= size;
  }
  mpl_free(pool, expanded);
  return setText(node, copy);
}

/* Checks the subtree of top (not its siblings): every inner node's chain
 * holds exactly its child count, and an expanding node has at most 10
 * children. Marks each expanding node's counter: 1 when its template goes
 * through the template expander, 0 when it is streamed, and collects the
 * former in pre-order. With clear set, the texts of streamed nodes below
 * top are emptied: they are made again only when asked for. */
bool prepare(Regen *r, SqlNode *top, bool clear) {
  r->walk.count = 0;
  r->general.count = 0;
  if (!r->walk.push(top)) return false;
  while (r->walk.count) {
    SqlNode *node = r->walk.items[--r->walk.count];
    if (node->child_count > 0) {
      int chain = 0;
      for (SqlNode *c = node->child; c; c = c->next) {
        if (++chain > node->child_count) return false;
      }
      if (chain != node->child_count) return false;
    }
    if (expands(node)) {
      if (node->child_count > SQL_MAX_CHILDREN) return false;
      node->counter = streamable(node->tmpl) ? 0 : 1;
      if (node->counter && !r->general.push(node)) return false;
      if (clear && !node->counter && node != top && node->text && node->text[0]) {
        char *t = static_cast<char *>(std::realloc(node->text, 1));
        if (t) node->text = t;
        node->text[0] = '\0';
      }
    }
    /* Children in reverse so that they come off the stack in order. */
    size_t mark = r->walk.count;
    for (SqlNode *c = node->child; c; c = c->next) {
      if (!r->walk.push(c)) return false;
    }
    std::reverse(r->walk.items + mark, r->walk.items + r->walk.count);
  }
  /* Descendants come after their ancestors in pre-order: backwards, every
   * such node finds the ones below it done. */
  for (size_t i = r->general.count; i-- > 0;) {
    if (!expandGeneral(r, r->general.items[i])) return false;
  }
  return true;
}

} // namespace

int SCR_RegenerateText(SqlNode *root) {
  if (!root) return 0;
  std::lock_guard<std::mutex> guard(scr_regen_lock);
  Regen r;
  /* New texts of the list's streamed nodes, set only when all are made. */
  struct Made {
    SqlNode *node;
    char *text;
  };
  Stack<Made> made;
  bool ok = true;
  for (SqlNode *top = root; top && ok; top = top->next) {
    ok = prepare(&r, top, true);
    if (ok && expands(top) && top->counter == 0) {
      char *text = streamText(&r, top);
      ok = text && made.push({top, text});
      if (!ok) std::free(text);
    }
  }
  for (size_t i = 0; i < made.count; ++i) {
    if (ok)
      setText(made.items[i].node, made.items[i].text);
    else
      std::free(made.items[i].text);
  }
  return ok ? 1 : 0;
}

const char *SCR_NodeText(SqlNode *node) {
  if (!node) return nullptr;
  if (!expands(node)) return node->text ? node->text : "";
  std::lock_guard<std::mutex> guard(scr_regen_lock);
  Regen r;
  if (!prepare(&r, node, false)) return nullptr;
  if (node->counter == 0 && !setText(node, streamText(&r, node))) return nullptr;
  return node->text;
}
