/* The process-wide scanner and parser under their lock, and regeneration
 * under its own: threads that parse and regenerate at the same time each
 * get their own statement's tree and text. */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "sql/sqlparse.h"
#include "sql/sqltree.h"

namespace {

struct Case {
  const char *sql;
  int status;
  const char *text; /* regenerated text, or the message of a failure */
};

const Case kCases[] = {
    {"SELECT a FROM t", 0, "SELECT  a FROM t      "},
    {"DELETE FROM t", 0, "DELETE FROM t "},
    {"SELECT {fn f(", 1, "syntax error"},
    {"UPDATE t SET a = ? WHERE CURRENT OF c1", 0, "UPDATE t SET a = ? WHERE CURRENT OF c1"},
    {"SELECT a FROM t WHERE x = 'abc", 1, "Unterminated string literal."},
    {"INSERT INTO t (a, b) VALUES (?, 1)", 0, "INSERT INTO t ( a, b ) ?, 1"},
};

TEST(SqlParseConcurrency, ThreadsParseAndRegenerateTheirOwnStatements) {
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t, &mismatches] {
      for (int i = 0; i < 300; ++i) {
        const Case &c = kCases[(t + i) % (sizeof kCases / sizeof kCases[0])];
        std::string sql = c.sql;
        SqlNode *tree = nullptr;
        char *message = nullptr;
        int status = SCR_ParseText(sql.data(), sql.data() + sql.size(), &tree, &message, nullptr);
        std::string got;
        if (status == 0 && SCR_RegenerateText(tree)) got = tree->text;
        else if (message) got = message;
        if (status != c.status || got != c.text) ++mismatches;
        std::free(message);
        SCR_FreeTree(&tree, SCR_FreeNodeText);
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
