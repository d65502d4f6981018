/* Parameter-type probing: for each statement shape, the probe statements
 * built, the parameters they cover and the INSERT value mask. */
#include "sql/sqlprobe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Probe {
  ParamProbe p;
  Probe() { SCR_DescParamsInit(&p, "NULL"); }
  ~Probe() { SCR_DescParamsFree(&p); }
  std::vector<std::string> probes() const {
    std::vector<std::string> v;
    for (int32_t i = 0; i < p.probeCount; ++i) v.push_back(p.probes[i]);
    return v;
  }
};

struct Case {
  const char *sql;
  int rc;
  int kind;
  std::vector<std::string> probes;
  int covered;
  const char *mask; /* null: none */
};

/* An optional text of the probe: none, or the one wanted. */
void expect_text(const char *got, const char *want) {
  if (want == nullptr) {
    EXPECT_EQ(got, nullptr);
  } else {
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, want);
  }
}

TEST(ParamProbe, InitGivesEmptyProbe) {
  ParamProbe p;
  SCR_DescParamsInit(&p, "NULL");
  EXPECT_EQ(p.kind, -1);
  EXPECT_EQ(p.probeCount, 0);
  EXPECT_EQ(p.paramsCovered, 0);
  EXPECT_EQ(p.probes, nullptr);
  EXPECT_EQ(p.valueMask, nullptr);
  EXPECT_EQ(p.tree, nullptr);
  EXPECT_EQ(p.flags, 0);
  EXPECT_STREQ(p.emptyColumn, "NULL");
  SCR_DescParamsFree(&p);
  EXPECT_EQ(p.kind, -1);
}

TEST(ParamProbe, StatementShapes) {
  const Case cases[] = {
      /* WHERE predicates of a SELECT */
      {"SELECT a FROM t WHERE b = ? AND c > ?", 0, 74, {"SELECT b, c FROM t WHERE 1=0 "}, 2, nullptr},
      {"SELECT a FROM t WHERE ? < b", 0, 74, {"SELECT b FROM t WHERE 1=0 "}, 1, nullptr},
      {"SELECT a FROM t WHERE b BETWEEN ? AND ?", 0, 74, {"SELECT b, b FROM t WHERE 1=0 "}, 2, nullptr},
      {"SELECT a FROM t WHERE b NOT BETWEEN 1 AND ?", 0, 74, {"SELECT b FROM t WHERE 1=0 "}, 1, nullptr},
      {"SELECT a FROM t WHERE ? BETWEEN 1 AND ?", 0, 74, {"SELECT 1, 1 FROM t WHERE 1=0 "}, 2, nullptr},
      {"SELECT a FROM t WHERE ? BETWEEN ? AND 2", 0, 74, {"SELECT 2, 2 FROM t WHERE 1=0 "}, 2, nullptr},
      {"SELECT a FROM t WHERE ? BETWEEN ? AND ?", 0, 74, {}, 0, nullptr},
      {"SELECT a FROM t WHERE b IN (?, 2, ?)", 0, 74, {"SELECT b, b FROM t WHERE 1=0 "}, 2, nullptr},
      {"SELECT a FROM t WHERE ? IN (1, 2)", 0, 74, {"SELECT 1 FROM t WHERE 1=0 "}, 1, nullptr},
      {"SELECT a FROM t WHERE ? IN (?, 2)", 0, 74, {}, 0, nullptr},
      {"SELECT a FROM t WHERE ? IN (SELECT c FROM u)", 0, 74, {"SELECT  FROM t WHERE 1=0 "}, 0, nullptr},
      {"SELECT a FROM t WHERE ? IS NULL", 0, 74, {"SELECT NULL FROM t WHERE 1=0 "}, 1, nullptr},
      {"SELECT a FROM t WHERE b LIKE ?", 0, 74, {"SELECT b FROM t WHERE 1=0 "}, 1, nullptr},
      {"SELECT a FROM t WHERE ? LIKE 'y%'", 0, 74, {"SELECT 'y%' FROM t WHERE 1=0 "}, 1, nullptr},
      {"SELECT a FROM t x WHERE a = ? AND b = ?", 0, 74, {"SELECT a, b FROM t  x WHERE 1=0 "}, 2, nullptr},
      {"SELECT a FROM t, u WHERE t.k = ? OR u.k = ?", 0, 74, {"SELECT t.k, u.k FROM t, u WHERE 1=0 "}, 2, nullptr},
      /* Markers that nothing describes add no column. */
      {"SELECT a FROM t WHERE ? = ?", 0, 74, {}, 0, nullptr},
      {"SELECT ? FROM t", 0, 74, {}, 0, nullptr},
      /* UNION parts each give their probe. */
      {"SELECT a FROM t WHERE b = ? UNION SELECT a FROM u WHERE c = ?", 0, 74,
       {"SELECT b FROM t WHERE 1=0 ", "SELECT c FROM u WHERE 1=0 "}, 2, nullptr},
      {"SELECT a FROM t UNION SELECT a FROM u WHERE c = ?", 0, 74, {"SELECT c FROM u WHERE 1=0 "}, 1, nullptr},
      /* HAVING */
      {"SELECT x FROM t GROUP BY x HAVING SUM(y) > ? AND MAX(z) < ?", 0, 74, {"SELECT (y), (z) FROM t WHERE 1=0 "}, 2,
       nullptr},
      {"SELECT x FROM t GROUP BY x HAVING SUM(y) > ?", 0, 74, {"SELECT SUM( y ) FROM t WHERE 1=0 "}, 1, nullptr},
      {"SELECT x FROM t GROUP BY x HAVING COUNT(*) > ? AND MIN(z) = ?", 0, 74, {"SELECT 1, (z) FROM t WHERE 1=0 "}, 2,
       nullptr},
      {"SELECT x FROM t WHERE a = ? GROUP BY x HAVING avg(y) > ?", 0, 74, {"SELECT a, (y) FROM t WHERE 1=0 "}, 2,
       nullptr},
      /* UPDATE: SET columns qualified by the target table, then WHERE */
      {"UPDATE t SET a = ?, b = 1 WHERE c = ?", 0, 97, {"SELECT t.a, t.c FROM t WHERE 1=0 "}, 2, nullptr},
      {"UPDATE t SET a = ? WHERE CURRENT OF c1", 0, 96, {"SELECT t.a FROM t WHERE 1=0 "}, 1, nullptr},
      {"UPDATE t SET a = ? FROM u WHERE u.k = ?", 0, 97, {"SELECT t.a, u.k FROM t, u WHERE 1=0 "}, 2, nullptr},
      {"UPDATE t FROM u x SET a = 1 WHERE c = ?", 0, 97, {"SELECT t.c FROM t, u  x WHERE 1=0 "}, 1, nullptr},
      {"UPDATE t SET a = 1", 0, 97, {}, 0, nullptr},
      /* DELETE */
      {"DELETE FROM t WHERE a = ?", 0, 19, {"SELECT a FROM t WHERE 1=0 "}, 1, nullptr},
      {"DELETE FROM o.t WHERE a = ? AND ? <> b", 0, 19, {"SELECT a, b FROM o.t WHERE 1=0 "}, 2, nullptr},
      {"DELETE FROM t", 0, 19, {}, 0, nullptr},
      /* INSERT with VALUES */
      {"INSERT INTO t VALUES (?, 1, ?)", 0, 28, {"SELECT * FROM t WHERE 1=0 "}, 3, "?X?"},
      {"INSERT INTO t (a, b) VALUES (?, ?)", 0, 28, {"SELECT a, b FROM t WHERE 1=0 "}, 2, nullptr},
      {"INSERT INTO t (a, b, c) VALUES (1, ?, USER)", 0, 28, {"SELECT b FROM t WHERE 1=0 "}, 1, nullptr},
      {"INSERT INTO t (a) VALUES (1, ?)", 0, 28, {}, 0, nullptr},
      /* INSERT ... SELECT: each marker of a select item maps to that item's
       * target column. */
      {"INSERT INTO t (a, b) SELECT ?, c FROM u WHERE d = ?", 0, 28,
       {"SELECT a FROM t WHERE 1=0 ", "SELECT d FROM u WHERE 1=0 "}, 2, nullptr},
      {"INSERT INTO t (a, b) SELECT c + 1, ? FROM u", 0, 28, {"SELECT b FROM t WHERE 1=0 "}, 1, nullptr},
      {"INSERT INTO t (a, b, c) SELECT f(x, 1), ?, ? FROM u", 0, 28, {"SELECT b, c FROM t WHERE 1=0 "}, 2, nullptr},
      {"INSERT INTO t (a) SELECT c, ? FROM u", 0, 28, {}, 0, nullptr},
      /* No probe */
      {"CREATE TABLE x (a int)", 0, 0, {}, 0, nullptr},
      {"{call p(?)}", 0, 61, {}, 0, nullptr},
      {"SELECT a FROM t WHERE", 0, 74, {}, 0, nullptr},
      {"SELECT FROM t WHERE a = ?", 68, 0, {}, 0, nullptr},
      {"SELECT a FROM t WHERE a = 'x\n AND b = ?", 68, 0, {}, 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    Probe p;
    EXPECT_EQ(SCR_DescParams(&p.p, c.sql), c.rc);
    EXPECT_EQ(p.p.kind, c.kind);
    EXPECT_EQ(p.probes(), c.probes);
    EXPECT_EQ(p.p.paramsCovered, c.covered);
    expect_text(p.p.valueMask, c.mask);
    EXPECT_EQ(p.p.flags, 0);
    if (c.rc == 68) {
      ASSERT_NE(p.p.errorMessage, nullptr);
      ASSERT_NE(p.p.errorPosition, nullptr);
    }
  }
}

/* A marker is described from a column only when its own query ties it to
 * a column of a named table of its own FROM list. Markers of a subquery (a
 * SET value, a compared expression, EXISTS, a quantified comparison) and
 * markers compared with a derived table's columns get a column of their
 * own ("0", marked '-') that keeps their description, in their place among
 * the others; where their place is not sure (beside markers of the
 * predicate itself, inside a CASE's condition) nothing is described. */
TEST(ParamProbe, MarkersNothingTiesToAColumnKeepTheirDescriptions) {
  const struct {
    const char *sql;
    std::vector<std::string> probes;
    int covered;
    const char *marks; /* null: none */
  } cases[] = {
      {"SELECT id FROM t WHERE d = 1 + (SELECT MAX(x) FROM u WHERE y = ?)", {"SELECT 0 FROM t WHERE 1=0 "}, 1, "-"},
      {"DELETE FROM t WHERE d > COALESCE((SELECT MAX(x) FROM u WHERE y = ?), 0)", {"SELECT 0 FROM t WHERE 1=0 "}, 1,
       "-"},
      {"UPDATE t SET d = (SELECT MAX(x) FROM u WHERE y = ?) WHERE id = ?", {"SELECT 0, t.id FROM t WHERE 1=0 "}, 2,
       "-?"},
      {"SELECT a FROM t WHERE b > ALL (SELECT c FROM u WHERE d = ?)", {"SELECT 0 FROM t WHERE 1=0 "}, 1, "-"},
      {"SELECT a FROM t WHERE b = (SELECT c FROM u WHERE d = ?)", {"SELECT 0 FROM t WHERE 1=0 "}, 1, "-"},
      {"SELECT a FROM t WHERE b = ? AND EXISTS (SELECT 1 FROM u WHERE c = ? AND d = ?) AND e < ?",
       {"SELECT b, 0, 0, e FROM t WHERE 1=0 "}, 4, "?--?"},
      {"SELECT a FROM t WHERE (SELECT MAX(x) FROM u WHERE y = ?) = ?", {}, 0, nullptr},
      {"SELECT a FROM t WHERE d = ? + (SELECT MAX(x) FROM u WHERE y = ?)", {}, 0, nullptr},
      {"SELECT a FROM t WHERE x = CASE WHEN b = ? THEN 1 ELSE 2 END", {}, 0, nullptr},
      {"UPDATE t SET a = CASE WHEN b = ? THEN 1 ELSE 2 END, c = ?", {"SELECT t.c FROM t WHERE 1=0 "}, 1, nullptr},
      /* the probe reads the named tables of the statement's own FROM list */
      {"SELECT id FROM (SELECT id, v AS d FROM t) q WHERE d = ?", {}, 0, nullptr},
      {"SELECT id FROM (SELECT id FROM t WHERE v = ?) q WHERE id = ?", {}, 0, nullptr},
      {"SELECT q.id FROM (SELECT id, v AS d FROM t) q, u WHERE u.k = ? AND q.d = ? AND d = ?",
       {"SELECT u.k, 0, 0 FROM u WHERE 1=0 "}, 3, "?--"},
      {"SELECT a FROM t INNER JOIN u ON t.k = u.k WHERE u.c = ? AND t.b = ?", {"SELECT u.c, t.b FROM t, u WHERE 1=0 "},
       2, nullptr},
      {"SELECT 1 WHERE ? = 1", {}, 0, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sql);
    Probe p;
    ASSERT_EQ(SCR_DescParams(&p.p, c.sql), 0);
    EXPECT_EQ(p.probes(), c.probes);
    EXPECT_EQ(p.p.paramsCovered, c.covered);
    expect_text(p.p.columnMarks, c.marks);
  }
}

TEST(ParamProbe, EmptyColumnTextComesFromInit) {
  ParamProbe p;
  SCR_DescParamsInit(&p, "CAST(NULL AS INT)");
  ASSERT_EQ(SCR_DescParams(&p, "SELECT a FROM t WHERE ? IS NOT NULL AND b = ?"), 0);
  ASSERT_EQ(p.probeCount, 1);
  EXPECT_STREQ(p.probes[0], "SELECT CAST(NULL AS INT), b FROM t WHERE 1=0 ");
  EXPECT_EQ(p.paramsCovered, 2);
  SCR_DescParamsFree(&p);
}

TEST(ParamProbe, RepeatedProbingReleasesThePreviousResult) {
  Probe p;
  ASSERT_EQ(SCR_DescParams(&p.p, "INSERT INTO t VALUES (?, ?)"), 0);
  EXPECT_STREQ(p.p.valueMask, "??");
  ASSERT_EQ(SCR_DescParams(&p.p, "  DELETE FROM u WHERE x = ?"), 0);
  EXPECT_EQ(p.p.valueMask, nullptr);
  EXPECT_STREQ(p.p.sql, "DELETE FROM u WHERE x = ?");
  EXPECT_EQ(p.probes(), (std::vector<std::string>{"SELECT x FROM u WHERE 1=0 "}));
  EXPECT_EQ(p.p.paramsCovered, 1);
  ASSERT_EQ(SCR_DescParams(&p.p, "SELECT FROM"), 68);
  EXPECT_EQ(p.p.probeCount, 0);
  EXPECT_EQ(p.p.paramsCovered, 0);
}

} // namespace
