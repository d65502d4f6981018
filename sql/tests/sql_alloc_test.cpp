/* Allocation failures during a parse: every node, leaf and intern entry is
 * allocated zeroed, and this test (linked with calloc wrapped) makes the
 * n-th such allocation fail for every n a statement needs. Each parse must
 * then end with "memory exhausted" (status 2) and free what it built, or
 * succeed when the failure came too late to matter. Leaks show under the
 * leak checker of the sanitizer build. */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <string>

#include "sql/items.h"
#include "sql/sqlparse.h"
#include "sql/sqltree.h"

namespace {
/* Only the records of the parse are counted: the scanner's own buffers are
 * allocated by the generated code, whose allocation failure is fatal. */
bool parseRecord(size_t bytes) {
  return bytes == sizeof(SqlNode) || bytes == sizeof(ScanName) || bytes == sizeof(OrderedTreeNode) ||
         bytes == sizeof(OrderedTree);
}
long g_failAt = -1; /* index of the allocation that fails; -1: none */
long g_count = 0;
bool g_failed = false;
} // namespace

extern "C" void *__real_calloc(size_t n, size_t size);
extern "C" void *__wrap_calloc(size_t n, size_t size) {
  if (g_failAt >= 0 && n == 1 && parseRecord(size) && g_count++ == g_failAt) {
    g_failed = true;
    return nullptr;
  }
  return __real_calloc(n, size);
}

namespace {

struct AllocCase {
  const char *name;
  const char *sql;
  const char *text;
};

const AllocCase kCases[] = {
    {"SelectWithEveryClause",
     "SELECT DISTINCT TOP 3 t.*, o.t.*, l @ s:o.t.*, COUNT(*), MAX(a) x FROM o.t y LEFT JOIN u ON y.k = u.k "
     "WHERE a IN (1, 2) AND b LIKE 'x%' ESCAPE '!' GROUP BY a HAVING COUNT(*) > 1 UNION SELECT c FROM v ORDER BY 1",
     "SELECT DISTINCT TOP 3   t.*, o.t.*, l@s:o.t.*, COUNT (*), MAX( a )  x FROM o.t  y LEFT  JOIN u ON y.k = u.k "
     "WHERE a IN ( 1, 2 ) AND b LIKE 'x%' ESCAPE '!' GROUP BY a HAVING COUNT (*) > 1 UNION SELECT  c FROM v     "
     "ORDER BY 1   "},
    {"TableNameForms", "SELECT a FROM q.o.t, q..t, t @ l, o.t @ l, q:t, l @ s:t, q:o.t, l @ s:o.t",
     "SELECT  a FROM q.o.t, q..t, t@l, o.t@l, q:t, l@s:t, q:o.t, l@s:o.t      "},
    {"UpdateWithExpressions", "UPDATE t SET a = {fn f(b, 1)}, c = NULL WHERE d = CASE WHEN e = 1 THEN 2 END",
     "UPDATE t SET a = { fn f( b, 1 ) }, c = NULL WHERE d = CASE WHEN e = 1 THEN 2 END"},
    {"AllColumnsForms", "SELECT q.o.t.*, q..t.*, q:t.*, q:o.t.*, l @ s:t.* FROM t",
     "SELECT  q.o.t.*, q..t.*, q:t.*, q:o.t.*, l@s:t.* FROM t      "},
};

class AllocationFailure : public ::testing::TestWithParam<AllocCase> {};

TEST_P(AllocationFailure, EndsWithMemoryExhaustedOrSucceeds) {
  const AllocCase &c = GetParam();
  const std::string sql = c.sql;
  int failures = 0;
  for (long at = 0; at < 2000; ++at) {
    SqlNode *tree = nullptr;
    char *message = nullptr;
    g_count = 0;
    g_failed = false;
    g_failAt = at;
    int status = SCR_ParseText(sql.data(), sql.data() + sql.size(), &tree, &message, nullptr);
    g_failAt = -1;
    if (g_failed) {
      ++failures;
      EXPECT_EQ(status, 2) << "allocation " << at;
      if (message) {
        EXPECT_STREQ(message, "memory exhausted") << "allocation " << at;
      }
    } else {
      EXPECT_EQ(status, 0);
      ASSERT_EQ(SCR_RegenerateText(tree), 1);
      EXPECT_STREQ(tree->text, c.text);
    }
    std::free(message);
    SCR_FreeTree(&tree, SCR_FreeNodeText);
    if (!g_failed) break; /* the statement needs fewer allocations than this */
  }
  EXPECT_GT(failures, 20);
}

INSTANTIATE_TEST_SUITE_P(All, AllocationFailure, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AllocCase> &i) { return std::string(i.param.name); });

} // namespace
