/* Fuzz target of the SQL scanner, grammar and regeneration: any bytes are
 * scanned and parsed; an accepted statement is regenerated and every inner
 * node's text must have exactly the length its template and its children's
 * texts give. Failed parses must hand back error texts and leak nothing. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sql/sqlparse.h"
#include "sql/sqltree.h"

namespace {

/* Length of the expansion of tmpl with the given child texts, counting
 * only the argument escapes the grammar's templates use. */
size_t expectedLength(const SqlNode *node) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(node->tmpl);
  std::vector<const SqlNode *> kids;
  for (const SqlNode *c = node->child; c; c = c->next) kids.push_back(c);
  size_t n = 0;
  while (*p) {
    if (p[0] == 0xFF && p[1] == 0x01 && p[2]) {
      size_t k = p[2];
      n += k <= kids.size() ? std::strlen(kids[k - 1]->text) : 4; /* "NULL" */
      p += 3;
    } else {
      ++n;
      ++p;
    }
  }
  return n;
}

void checkTree(SqlNode *root) {
  std::vector<SqlNode *> stack{root};
  while (!stack.empty()) {
    SqlNode *node = stack.back();
    stack.pop_back();
    if (!node) continue;
    if (!node->text) std::abort();
    if (node->tmpl && std::strlen(node->text) != expectedLength(node)) std::abort();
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
