/* sqlregen: parses SQL statements read from standard input, separated by
 * lines that hold only ";;", and prints one line per statement: "OK " and
 * the regenerated text of its tree, or "ERR ", the parse status and the
 * error message. Used by the corpus test of the SQL grammar. */
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "sql/sqlparse.h"
#include "sql/sqltree.h"

namespace {

void runOne(const std::string &sql) {
  SqlNode *tree = nullptr;
  char *message = nullptr;
  int status = SCR_ParseText(sql.data(), sql.data() + sql.size(), &tree, &message, nullptr);
  if (status != 0) {
    std::printf("ERR %d %s\n", status, message ? message : "");
  } else if (!SCR_RegenerateText(tree)) {
    std::printf("ERR 3 regeneration failed\n");
  } else {
    std::printf("OK %s\n", tree->text);
  }
  std::free(message);
  SCR_FreeTree(&tree, SCR_FreeNodeText);
}

} // namespace

int main() {
  std::string line, sql;
  bool any = false;
  while (std::getline(std::cin, line)) {
    if (line == ";;") {
      runOne(sql);
      sql.clear();
      any = false;
      continue;
    }
    if (any) sql += '\n';
    sql += line;
    any = true;
  }
  if (any) runOne(sql);
  return 0;
}
