/* Fuzz target of the SQL scanner, grammar and regeneration: any bytes are
 * scanned and parsed; an accepted statement is regenerated, its top text
 * must be the text its top node gives when asked, and every inner node's
 * text must be exactly its template with its children's texts in place of
 * the argument escapes. Failed parses must hand back error texts and leak
 * nothing. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sql/sqlparse.h"
#include "sql/sqltree.h"

namespace {

/* The expansion of the node's template over its children's texts, reading
 * only the argument escapes the grammar's templates use. */
std::string expected(SqlNode *node) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(node->tmpl);
  std::vector<SqlNode *> kids;
  for (SqlNode *c = node->child; c; c = c->next) kids.push_back(c);
  std::string out;
  while (*p) {
    if (p[0] == 0xFF && p[1] == 0x01 && p[2]) {
      size_t k = p[2];
      const char *t = k <= kids.size() ? SCR_NodeText(kids[k - 1]) : "NULL";
      if (!t) std::abort();
      out += t;
      p += 3;
    } else {
      out += static_cast<char>(*p++);
    }
  }
  return out;
}

void checkTree(SqlNode *root) {
  std::string top = root->text ? root->text : "";
  const char *made = SCR_NodeText(root);
  if (!made || top != made) std::abort();
  std::vector<SqlNode *> stack{root};
  while (!stack.empty()) {
    SqlNode *node = stack.back();
    stack.pop_back();
    if (!node) continue;
    if (!node->text) std::abort();
    if (node->tmpl && node->child_count > 0) {
      const char *t = SCR_NodeText(node);
      if (!t) std::abort();
      std::string own = t; /* the children's texts are made next */
      if (own != expected(node)) std::abort();
    }
    stack.push_back(node->next);
    stack.push_back(node->child);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  SqlNode *tree = nullptr;
  char *message = nullptr;
  char *position = nullptr;
  int status = SCR_ParseText(text, text + size, &tree, &message, &position);
  if (status < 0 || status > 2) std::abort();
  if (status != 0) {
    /* Every failure is reported with a message and the text up to it. */
    if (!message || !position) std::abort();
    size_t n = std::strlen(position);
    if (n == 0 || position[n - 1] != '^') std::abort();
  } else {
    if (!tree) std::abort();
    if (SCR_RegenerateText(tree)) checkTree(tree);
  }
  std::free(message);
  std::free(position);
  SCR_FreeTree(&tree, SCR_FreeNodeText);
  return 0;
}
