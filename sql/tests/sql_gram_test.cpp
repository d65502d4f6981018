/* Grammar and regeneration: parse results, statement kinds and the text each
 * statement regenerates to, byte for byte (expected texts written from the
 * node templates, blanks of empty parts included); operator grouping; stack
 * limits; statements that would be read as different ones are refused. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sql/sqlparse.h"
#include "sql/sqltree.h"

namespace {

// Owns one parse result and frees its tree with the node texts when destroyed. Copying is deleted
// so one tree is never freed twice. status stays -1 until Parse runs.
struct Parsed {
  int status = -1;
  SqlNode *tree = nullptr;
  std::string message;
  Parsed() = default;
  Parsed(const Parsed &) = delete;
  ~Parsed() { SCR_FreeTree(&tree, SCR_FreeNodeText); }
};

// The text is passed as begin and end pointers, so an embedded NUL byte is part of the input. The
// message returned by the parser is copied, then released with std::free; when none is returned,
// message stays empty.
void Parse(const std::string &sql, Parsed *out) {
  char *m = nullptr;
  out->status = SCR_ParseText(sql.data(), sql.data() + sql.size(), &out->tree, &m, nullptr);
  if (m) out->message = m;
  std::free(m);
}

struct RegenCase {
  const char *name;
  const char *sql;
  uint32_t kind;
  const char *text;
};

// Expected texts keep the blanks that empty optional parts leave from their templates, as in the
// six trailing blanks after "FROM t". An INSERT with VALUES writes only its value list, without
// VALUES and parentheses. Other statements and calls regenerate to an empty text. count(*) is
// written as "COUNT (*)", != as <>, and literal bytes pass through unchanged.
const RegenCase kRegenCases[] = {
    {"PlainSelect", "SELECT a FROM t", SQLK_SELECT_STMT, "SELECT  a FROM t      "},
    {"WhereAndOrderBy", "SELECT * FROM t WHERE x = ? ORDER BY a DESC", SQLK_SELECT_STMT,
     "SELECT  * FROM t WHERE x = ?    ORDER BY a DESC "},
    {"DistinctTopJoinGroupBy",
     "SELECT DISTINCT TOP 10 a, COUNT(*) FROM t LEFT JOIN u ON t.id = u.id GROUP BY a", SQLK_SELECT_STMT,
     "SELECT DISTINCT TOP 10   a, COUNT (*) FROM t LEFT  JOIN u ON t.id = u.id  GROUP BY a    "},
    {"InsertValuesWritesOnlyTheList", "INSERT INTO t (a, b) VALUES (?, 1)", SQLK_INSERT, "INSERT INTO t ( a, b ) ?, 1"},
    {"PositionedUpdate", "UPDATE t SET a = ? WHERE CURRENT OF c1", SQLK_POSITIONED_UPDATE, "UPDATE t SET a = ? WHERE CURRENT OF c1"},
    {"SearchedDeleteWithoutWhere", "DELETE FROM t", SQLK_SEARCHED_DELETE, "DELETE FROM t "},
    {"OtherStatementIsEmptyLeaf", "CREATE TABLE x (y int)", SQLK_OTHER_STMT, ""},
    {"CallIsEmptyLeaf", "{call p}", SQLK_CALL_STMT, ""},
    {"EmptySearchCondition", "SELECT a FROM t WHERE", SQLK_SELECT_STMT, "SELECT  a FROM t WHERE      "},
    {"EmptyLeftOperandOfAnd", "SELECT a FROM t WHERE AND x = 1", SQLK_SELECT_STMT, "SELECT  a FROM t WHERE  AND x = 1     "},
    {"OrderByAfterUnionBelongsToSecondQuery", "SELECT a FROM t UNION SELECT b FROM u ORDER BY 1", SQLK_SELECT_STMT,
     "SELECT  a FROM t    UNION SELECT  b FROM u     ORDER BY 1   "},
    {"CountStarAnyCase", "SELECT count(*) FROM t", SQLK_SELECT_STMT, "SELECT  COUNT (*) FROM t      "},
    {"AliasesAndQualifiedNames", "SELECT a AS x, t.b y FROM o.t AS t, u WHERE t.k = u.k", SQLK_SELECT_STMT,
     "SELECT  a AS x, t.b  y FROM o.t AS t, u WHERE t.k = u.k     "},
    {"SetFunctionsGroupByHaving",
     "SELECT COUNT(DISTINCT a), MAX(b + 1) FROM t GROUP BY c, d HAVING COUNT(*) > 1", SQLK_SELECT_STMT,
     "SELECT  COUNT( DISTINCT a ), MAX( b + 1 ) FROM t  GROUP BY c, d HAVING COUNT (*) > 1   "},
    {"BetweenLikeEscapeNullPredicates",
     "SELECT a FROM t WHERE b BETWEEN 1 AND 2 AND c NOT LIKE 'x%' ESCAPE '\\' OR d IS NOT NULL", SQLK_SELECT_STMT,
     "SELECT  a FROM t WHERE b BETWEEN 1 AND 2 AND c NOT LIKE 'x%' ESCAPE '\\' OR d IS NOT NULL     "},
    {"InListAndNotInSubquery",
     "SELECT a FROM t WHERE x IN (1, 'a', ?) AND y NOT IN (SELECT b FROM u WHERE c = 1)", SQLK_SELECT_STMT,
     "SELECT  a FROM t WHERE x IN ( 1, 'a', ? ) AND y NOT IN ( SELECT  b FROM u WHERE c = 1   )     "},
    {"ExistsAndQuantified", "SELECT a FROM t WHERE EXISTS (SELECT * FROM u) AND b > ANY (SELECT c FROM v)", SQLK_SELECT_STMT,
     "SELECT  a FROM t WHERE EXISTS ( SELECT  * FROM u    ) AND b > ANY ( SELECT  c FROM v    )     "},
    {"OuterJoinEscape", "SELECT a FROM {oj t LEFT OUTER JOIN u ON t.k = u.k}", SQLK_SELECT_STMT,
     "SELECT  a FROM { oj t LEFT OUTER JOIN u ON t.k = u.k }      "},
    {"FunctionAndDateEscapes", "SELECT {fn UCASE(a)}, {d '2001-02-03'} FROM t", SQLK_SELECT_STMT,
     "SELECT  { fn UCASE( a ) }, { d '2001-02-03' } FROM t      "},
    {"OrderByNameAndNumber", "SELECT a FROM t ORDER BY a, 2 DESC, b ASC", SQLK_SELECT_STMT,
     "SELECT  a FROM t     ORDER BY a , 2 DESC, b ASC "},
    {"SearchedUpdate", "UPDATE t SET a = 1, b = NULL WHERE c = ?", SQLK_SEARCHED_UPDATE, "UPDATE t SET a = 1, b = NULL WHERE c = ?"},
    {"UpdateSetFrom", "UPDATE t SET a = u.b FROM u WHERE t.k = u.k", SQLK_SEARCHED_UPDATE,
     "UPDATE t SET a = u.b FROM u WHERE t.k = u.k"},
    {"UpdateFromSet", "UPDATE t FROM u SET a = 1", SQLK_SEARCHED_UPDATE, "UPDATE t FROM u SET a = 1 "},
    {"PositionedDelete", "DELETE FROM o.t WHERE CURRENT OF c", SQLK_POSITIONED_DELETE, "DELETE FROM o.t WHERE CURRENT OF c"},
    {"SearchedDelete", "DELETE FROM t WHERE a = 1", SQLK_SEARCHED_DELETE, "DELETE FROM t WHERE a = 1"},
    {"InsertFromQuery", "INSERT INTO t SELECT a FROM u", SQLK_INSERT, "INSERT INTO t  SELECT  a FROM u     "},
    {"InsertLiteralsOfEveryKind", "INSERT INTO t VALUES ('x', {ts '2001-02-03 04:05:06'}, USER, -1.5)", SQLK_INSERT,
     "INSERT INTO t  'x', { ts '2001-02-03 04:05:06' }, USER, -1.5"},
    {"InsertFollowedByLineEnd", "INSERT INTO t VALUES (1)\n", SQLK_INSERT, "INSERT INTO t  1"},
    {"SimpleCase", "SELECT CASE a WHEN 1 THEN 'x' ELSE 'y' END FROM t", SQLK_SELECT_STMT,
     "SELECT  CASE a WHEN 1 THEN 'x' ELSE 'y' END FROM t      "},
    {"SearchedCase", "SELECT CASE WHEN a > 1 THEN 2 ELSE 3 END FROM t", SQLK_SELECT_STMT,
     "SELECT  CASE WHEN a > 1 THEN 2 ELSE 3 END FROM t      "},
    {"Arithmetic", "SELECT a || 'x', -b, +c * 2 / d FROM t", SQLK_SELECT_STMT, "SELECT  a || 'x', -b, +c * 2 / d FROM t      "},
    {"TopPercentWithTies", "SELECT TOP 5 PERCENT WITH TIES a FROM t", SQLK_SELECT_STMT,
     "SELECT  TOP 5 PERCENT WITH TIES a FROM t      "},
    {"TopTwoIntegers", "SELECT TOP 1, 10 a FROM t", SQLK_SELECT_STMT, "SELECT  TOP 1,10   a FROM t      "},
    {"TopExpression", "SELECT TOP (?) a FROM t", SQLK_SELECT_STMT, "SELECT  TOP (?)   a FROM t      "},
    {"AllColumnsOfTable", "SELECT ALL t.* FROM t", SQLK_SELECT_STMT, "SELECT ALL t.* FROM t      "},
    {"AllColumnsQualifiedForms", "SELECT o.t.*, q..t.*, q:o.t.*, l @ s:o.t.* FROM o.t", SQLK_SELECT_STMT,
     "SELECT  o.t.*, q..t.*, q:o.t.*, l@s:o.t.* FROM o.t      "},
    {"TableNameForms", "SELECT a FROM q.o.t, q..t, t @ l, o.t @ l, q:t, l @ s:t, q:o.t, l @ s:o.t", SQLK_SELECT_STMT,
     "SELECT  a FROM q.o.t, q..t, t@l, o.t@l, q:t, l@s:t, q:o.t, l@s:o.t      "},
    {"DerivedTable", "SELECT a FROM (SELECT b FROM u) AS x", SQLK_SELECT_STMT,
     "SELECT  a FROM ( SELECT  b FROM u      ) AS x       "},
    {"JoinsNestToTheLeft", "SELECT a FROM t INNER JOIN u ON t.k = u.k RIGHT JOIN v ON u.j = v.j", SQLK_SELECT_STMT,
     "SELECT  a FROM t INNER JOIN u ON t.k = u.k RIGHT  JOIN v ON u.j = v.j      "},
    {"OuterJoinComparison", "SELECT a FROM t, u WHERE t.k *= u.k", SQLK_SELECT_STMT, "SELECT  a FROM t, u WHERE t.k *= u.k     "},
    {"PositionedUpdateExpressions", "UPDATE t SET a = a + 1, b = ? WHERE CURRENT OF c", SQLK_POSITIONED_UPDATE,
     "UPDATE t SET a = a + 1, b = ? WHERE CURRENT OF c"},
    {"FunctionArgumentForms",
     "SELECT {fn SUBSTRING(a, 1, 2)}, {fn EXTRACT(YEAR FROM d)}, {fn POSITION('a' IN b)} FROM t", SQLK_SELECT_STMT,
     "SELECT  { fn SUBSTRING( a, 1, 2 ) }, { fn EXTRACT( YEAR FROM d ) }, { fn POSITION( 'a' IN b ) } FROM t      "},
    {"EmptyArgumentList", "SELECT {fn NOW()} FROM t", SQLK_SELECT_STMT, "SELECT  { fn NOW(  ) } FROM t      "},
    {"VendorEscape", "SELECT --(*vendor(Microsoft),product(ODBC) fn UCASE(a) *)-- FROM t", SQLK_SELECT_STMT,
     "SELECT   --(* VENDOR(Microsoft), PRODUCT(ODBC)  fn UCASE( a )  *)-- FROM t      "},
    {"LikeEscapeInBraces", "SELECT a FROM t WHERE b LIKE ? {escape '!'}", SQLK_SELECT_STMT,
     "SELECT  a FROM t WHERE b LIKE ? { escape '!' }     "},
    {"LikeUser", "SELECT a FROM t WHERE b LIKE USER", SQLK_SELECT_STMT, "SELECT  a FROM t WHERE b LIKE USER      "},
    {"ParameterIsNull", "SELECT a FROM t WHERE ? IS NULL", SQLK_SELECT_STMT, "SELECT  a FROM t WHERE ? IS NULL     "},
    {"NotBetween", "SELECT a FROM t WHERE b NOT BETWEEN ? AND ?", SQLK_SELECT_STMT,
     "SELECT  a FROM t WHERE b NOT BETWEEN ? AND ?     "},
    {"UnionAll", "SELECT a FROM t UNION ALL SELECT a FROM u", SQLK_SELECT_STMT,
     "SELECT  a FROM t    UNION ALL SELECT  a FROM u       "},
    {"NumericLiterals", "SELECT 0xFF, 1.5e3, .5 FROM t", SQLK_SELECT_STMT, "SELECT  0xFF, 1.5e3, .5 FROM t      "},
    {"NotOfParenthesisedCondition", "SELECT a FROM t WHERE NOT (a = 1 OR b = 2)", SQLK_SELECT_STMT,
     "SELECT  a FROM t WHERE NOT ( a = 1 OR b = 2 )     "},
    {"ComparisonWithSubquery", "SELECT a FROM t WHERE a = (SELECT MAX(b) FROM u)", SQLK_SELECT_STMT,
     "SELECT  a FROM t WHERE a = ( SELECT  MAX( b ) FROM u    )     "},
    {"QuotedNames", "DELETE FROM \"my tab\" WHERE CURRENT OF \"c 1\"", SQLK_POSITIONED_DELETE,
     "DELETE FROM \"my tab\" WHERE CURRENT OF \"c 1\""},
    {"BangEqualWrittenAsAngleForm", "SELECT a FROM t WHERE x != 1", SQLK_SELECT_STMT, "SELECT  a FROM t WHERE x <> 1     "},
    {"LiteralBytesNeverExpanded", "SELECT '\x01\xFF\x01\x01' FROM t", SQLK_SELECT_STMT, "SELECT  '\x01\xFF\x01\x01' FROM t      "},
};

class Regeneration : public ::testing::TestWithParam<RegenCase> {};

// Each case must parse to its statement kind and regenerate to its exact text.
TEST_P(Regeneration, ParsesToKindAndRegeneratesExactly) {
  const RegenCase &c = GetParam();
  Parsed p;
  Parse(c.sql, &p);
  // On failure, the parser's message is shown beside the statement.
  ASSERT_EQ(p.status, 0) << c.sql << ": " << p.message;
  ASSERT_NE(p.tree, nullptr);
  EXPECT_EQ(p.tree->kind, c.kind);
  ASSERT_EQ(SCR_RegenerateText(p.tree), 1);
  EXPECT_EQ(std::string(p.tree->text), c.text) << c.sql;
  /* Regenerating again gives the same text. */
  ASSERT_EQ(SCR_RegenerateText(p.tree), 1);
  EXPECT_EQ(std::string(p.tree->text), c.text);
}

// Test names come from each case's name field.
INSTANTIATE_TEST_SUITE_P(All, Regeneration, ::testing::ValuesIn(kRegenCases),
                         [](const ::testing::TestParamInfo<RegenCase> &i) { return std::string(i.param.name); });

struct RejectCase {
  const char *name;
  // Held as std::string so the NUL-byte case keeps its embedded byte through an explicit length of
  // 20.
  std::string sql;
  int status;
  const char *message;
};

// All rejections end with status 1. "Unexpected character." and "Unterminated string literal."
// come from characters the scanner cannot take, and "syntax error" from the grammar. An
// unterminated literal at the very end is reported as such, but one followed by a line end gives a
// syntax error unless it lies in text already accepted.
const RejectCase kRejectCases[] = {
    {"UnionAfterOrderBy", "SELECT a FROM t ORDER BY 1 UNION SELECT b FROM u", 1, "syntax error"},
    {"SelectAlone", "SELECT", 1, "syntax error"},
    {"MissingTable", "SELECT a FROM", 1, "syntax error"},
    {"TrailingSemicolon", "SELECT a FROM t;", 1, "syntax error"},
    {"SemicolonAfterValues", "INSERT INTO t VALUES (1) ;", 1, "Unexpected character."},
    {"NumberAfterValues", "INSERT INTO t VALUES (1) 5", 1, "Unexpected character."},
    {"WordAfterValues", "INSERT INTO t VALUES (1) WHERE a = 1", 1, "syntax error"},
    {"CallAfterStatement", "DELETE FROM t WHERE CURRENT OF c {x}", 1, "syntax error"},
    {"AssignmentWithOtherOperator", "UPDATE t SET a < 5", 1, "syntax error"},
    {"AssignmentOfNullWithOtherOperator", "UPDATE t SET a <> NULL", 1, "syntax error"},
    {"SumOfStar", "SELECT SUM(*) FROM t", 1, "syntax error"},
    {"UnterminatedLiteral", "SELECT a FROM t WHERE x = 'abc", 1, "Unterminated string literal."},
    {"UnterminatedLiteralThenSyntaxError", "SELECT a FROM t WHERE x = 'abc\n", 1, "syntax error"},
    {"UnterminatedLiteralInAcceptedText", "SELECT a FROM t WHERE x = 1 OR 'abc\n", 1, "Unterminated string literal."},
    {"DroppedCharacterBeforeStatement", "5 SELECT a FROM t", 1, "Unexpected character."},
    {"DroppedCharacterAfterCondition", "SELECT a FROM t WHERE x = 1 %", 1, "Unexpected character."},
    {"NulByteInLiteral", std::string("SELECT 'a\0b' FROM t", 20), 1, "syntax error"},
    {"EmptyText", "", 1, "syntax error"},
};

class Rejection : public ::testing::TestWithParam<RejectCase> {};

TEST_P(Rejection, FailsWithStatusAndMessage) {
  const RejectCase &c = GetParam();
  Parsed p;
  Parse(c.sql, &p);
  EXPECT_EQ(p.status, c.status);
  // The message must match exactly.
  EXPECT_EQ(p.message, c.message);
}

INSTANTIATE_TEST_SUITE_P(All, Rejection, ::testing::ValuesIn(kRejectCases),
                         [](const ::testing::TestParamInfo<RejectCase> &i) { return std::string(i.param.name); });

// Walks the whole tree with scr_FindKind, which stores a node of the given kind through the last
// argument. The result stays null when no node has that kind.
SqlNode *FirstOfKind(SqlNode *root, uint32_t kind) {
  SqlNode *found = nullptr;
  SCR_WalkTree(root, scr_FindKind, kind, &found);
  return found;
}

// "x = 1 OR y = 2 AND z = 3" groups as x = 1 OR (y = 2 AND z = 3). The top condition carries the
// OR template, and its second child carries the AND template.
TEST(Grouping, AndBindsTighterThanOr) {
  Parsed p;
  Parse("SELECT a FROM t WHERE x = 1 OR y = 2 AND z = 3", &p);
  ASSERT_EQ(p.status, 0);
  SqlNode *where = FirstOfKind(p.tree, SQLK_WHERE_CLAUSE);
  ASSERT_NE(where, nullptr);
  SqlNode *top = where->child;
  ASSERT_EQ(top->kind, SQLK_CONDITION);
  EXPECT_STREQ(top->tmpl, SQL_C1 " OR " SQL_C2);
  ASSERT_EQ(top->child_count, 2);
  EXPECT_STREQ(top->child->next->tmpl, SQL_C1 " AND " SQL_C2);
}

// "NOT a = 1 AND b = 2" groups as (NOT a = 1) AND b = 2, so NOT sits in the first child of the
// AND.
TEST(Grouping, NotBindsTighterThanAnd) {
  Parsed p;
  Parse("SELECT a FROM t WHERE NOT a = 1 AND b = 2", &p);
  ASSERT_EQ(p.status, 0);
  SqlNode *top = FirstOfKind(p.tree, SQLK_WHERE_CLAUSE)->child;
  EXPECT_STREQ(top->tmpl, SQL_C1 " AND " SQL_C2);
  EXPECT_STREQ(top->child->tmpl, "NOT " SQL_C1);
}

// "a OR b OR c" groups as (a OR b) OR c. The first child is again an OR, and the second is the
// plain comparison wrapped in a one-slot condition.
TEST(Grouping, OrIsLeftAssociative) {
  Parsed p;
  Parse("SELECT a FROM t WHERE a = 1 OR b = 2 OR c = 3", &p);
  ASSERT_EQ(p.status, 0);
  SqlNode *top = FirstOfKind(p.tree, SQLK_WHERE_CLAUSE)->child;
  EXPECT_STREQ(top->tmpl, SQL_C1 " OR " SQL_C2);
  EXPECT_STREQ(top->child->tmpl, SQL_C1 " OR " SQL_C2);
  EXPECT_STREQ(top->child->next->tmpl, SQL_C1);
}

// A statement holds a query specification and an optional ORDER BY. The query specification holds
// a head, a select list and a tail, and the tail holds six parts in a fixed order. An empty
// optional part is a leaf with no template.
TEST(TreeShape, SelectStatementNodesAndChildren) {
  Parsed p;
  Parse("SELECT a FROM t", &p);
  ASSERT_EQ(p.status, 0);
  SqlNode *stmt = p.tree;
  ASSERT_EQ(stmt->child_count, 2);
  EXPECT_EQ(stmt->child->kind, SQLK_QUERY_SPEC);
  EXPECT_EQ(stmt->child->next->kind, SQLK_OPT_ORDER_BY);
  EXPECT_EQ(stmt->child->next->tmpl, nullptr); /* empty part: a leaf */
  SqlNode *spec = stmt->child;
  ASSERT_EQ(spec->child_count, 3);
  EXPECT_EQ(spec->child->kind, SQLK_SELECT_HEAD);
  EXPECT_EQ(spec->child->next->kind, SQLK_SELECT_LIST);
  SqlNode *tail = spec->child->next->next;
  ASSERT_EQ(tail->kind, SQLK_QUERY_TAIL);
  const uint32_t parts[] = {SQLK_FROM_LIST, SQLK_OPT_WHERE, SQLK_OPT_GROUP_BY,
                            SQLK_OPT_HAVING, SQLK_OPT_UNION, SQLK_OPT_ORDER_BY};
  ASSERT_EQ(tail->child_count, 6);
  SqlNode *c = tail->child;
  for (uint32_t k : parts) {
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->kind, k);
    c = c->next;
  }
  // After the sixth part the tail has no further child.
  EXPECT_EQ(c, nullptr);
  SqlNode *table = FirstOfKind(p.tree, SQLK_TABLE_PART);
  ASSERT_NE(table, nullptr);
  EXPECT_STREQ(table->text, "t");
}

// "l @ s:o.t" gives a table name with three children: the qualifier, whose own child is the
// at-part with text "l", then the owner, then the table.
TEST(TreeShape, TableNamePartsCarryTheirKinds) {
  Parsed p;
  Parse("SELECT a FROM l @ s:o.t", &p);
  ASSERT_EQ(p.status, 0);
  SqlNode *name = FirstOfKind(p.tree, SQLK_TABLE_NAME);
  ASSERT_NE(name, nullptr);
  ASSERT_EQ(name->child_count, 3);
  EXPECT_EQ(name->child->kind, SQLK_QUALIFIER_PART);
  EXPECT_EQ(name->child->child->kind, SQLK_QUALIFIER_AT_PART);
  EXPECT_STREQ(name->child->child->text, "l");
  EXPECT_EQ(name->child->next->kind, SQLK_OWNER_PART);
  EXPECT_EQ(name->child->next->next->kind, SQLK_TABLE_PART);
}

// Wraps the inner text in depth pairs of parentheses with no blanks.
std::string Nested(int depth, const std::string &inner) {
  return std::string(depth, '(') + inner + std::string(depth, ')');
}

// Nesting 10000 deep passes the parser's stack limit. The parse ends with status 2 and "memory
// exhausted" rather than a result.
TEST(StackLimits, TenThousandParenthesesExhaustMemoryCleanly) {
  Parsed p;
  Parse("SELECT a FROM t WHERE " + Nested(10000, "x = 1"), &p);
  EXPECT_EQ(p.status, 2);
  EXPECT_EQ(p.message, "memory exhausted");
}

// Nesting 5000 deep must parse and regenerate, each parenthesis pair written as "( " and " )"
// around its content.
TEST(StackLimits, FiveThousandNestedConditionsRegenerateExactly) {
  Parsed p;
  Parse("SELECT a FROM t WHERE " + Nested(5000, "x = 1"), &p);
  ASSERT_EQ(p.status, 0) << p.message;
  ASSERT_EQ(SCR_RegenerateText(p.tree), 1);
  std::string nest;
  for (int i = 0; i < 5000; ++i) nest += "( ";
  nest += "x = 1";
  for (int i = 0; i < 5000; ++i) nest += " )";
  EXPECT_EQ(std::string(p.tree->text), "SELECT  a FROM t WHERE " + nest + "     ");
}

// Nesting 5000 expressions deep must parse, but regeneration may refuse; the text is compared only
// when it succeeds.
TEST(StackLimits, FiveThousandNestedExpressionsRegenerateExactlyOrFail) {
  Parsed p;
  Parse("SELECT " + Nested(5000, "1") + " FROM t", &p);
  ASSERT_EQ(p.status, 0) << p.message;
  std::string nest;
  for (int i = 0; i < 5000; ++i) nest += "( ";
  nest += "1";
  for (int i = 0; i < 5000; ++i) nest += " )";
  if (SCR_RegenerateText(p.tree) == 1) {
    EXPECT_EQ(std::string(p.tree->text), "SELECT  " + nest + " FROM t      ");
  }
}

// A list of 5000 markers must regenerate, and one of 30000 may fail. The input separators "," come
// out as ", ".
TEST(StackLimits, LongInListRegeneratesExactlyOrFailsCleanly) {
  for (int n : {5000, 30000}) {
    std::string list, expect;
    for (int i = 0; i < n; ++i) {
      list += i ? ",?" : "?";
      expect += i ? ", ?" : "?";
    }
    Parsed p;
    Parse("SELECT a FROM t WHERE x IN (" + list + ")", &p);
    ASSERT_EQ(p.status, 0) << p.message;
    int done = SCR_RegenerateText(p.tree);
    if (n == 5000) {
      ASSERT_EQ(done, 1);
    }
    if (done) {
      EXPECT_EQ(std::string(p.tree->text), "SELECT  a FROM t WHERE x IN ( " + expect + " )     ");
    } else {
      /* A failed regeneration leaves the top text as it was before. */
      EXPECT_STREQ(p.tree->text, "");
    }
  }
}

/* Statements large in one dimension regenerate exactly: the regenerated
 * text is built here from the grammar's templates (the value list writes
 * «$1, $2», a parenthesised expression «( $1 )», the query tail and the
 * empty ORDER BY part leave five trailing blanks). Each node's text is
 * written once, so these take time and memory linear in the statement,
 * far inside the regeneration's size bound. */
struct LargeCase {
  const char *name;
  std::string sql;
  std::string text;
};

// Each case pairs a statement with its exact expected text, built with the same templates as the
// smaller cases.
std::vector<LargeCase> LargeCases() {
  std::vector<LargeCase> cases;
  for (int n : {25000}) {
    std::string list, expect;
    for (int i = 0; i < n; ++i) {
      list += i ? ",?" : "?";
      expect += i ? ", ?" : "?";
    }
    cases.push_back({"InListOfMarkers", "SELECT a FROM t WHERE x IN (" + list + ")",
                     "SELECT  a FROM t WHERE x IN ( " + expect + " )     "});
  }
  {
    /* Distinct texts in increasing order: every one is interned. */
    std::string list, expect;
    // Starting at 100000 makes every value six digits long, so the texts are distinct and increase
    // in text order as well.
    for (int i = 0; i < 25000; ++i) {
      std::string v = std::to_string(100000 + i);
      list += (i ? "," : "") + v;
      expect += (i ? ", " : "") + v;
    }
    cases.push_back({"InListOfIncreasingNumbers", "SELECT a FROM t WHERE x IN (" + list + ")",
                     "SELECT  a FROM t WHERE x IN ( " + expect + " )     "});
  }
  {
    std::string open, close;
    // Nesting 9994 deep is the deepest expression these cases expect to regenerate exactly.
    for (int i = 0; i < 9994; ++i) {
      open += "( ";
      close += " )";
    }
    cases.push_back({"DeepestNestedExpression", "SELECT " + Nested(9994, "1") + " FROM t",
                     "SELECT  " + open + "1" + close + " FROM t      "});
  }
  {
    // A 260 KiB literal nested 256 parentheses deep.
    std::string lit = "'" + std::string(260 * 1024, 'v') + "'";
    std::string open, close;
    for (int i = 0; i < 256; ++i) {
      open += "( ";
      close += " )";
    }
    cases.push_back({"LongLiteralInParentheses", "SELECT a FROM t WHERE x = " + Nested(256, lit),
                     "SELECT  a FROM t WHERE x = " + open + lit + close + "     "});
  }
  {
    /* Scanned in one read: a fixed-size read per 8 KiB would rescan it. */
    std::string lit = "'" + std::string(4 << 20, 'w') + "'";
    // A literal of 4 << 20 bytes, with its quotes kept in the expected text.
    cases.push_back({"FourMegabyteLiteral", "SELECT a FROM t WHERE x = " + lit,
                     "SELECT  a FROM t WHERE x = " + lit + "     "});
  }
  return cases;
}

TEST(LargeStatements, RegenerateExactly) {
  for (const LargeCase &c : LargeCases()) {
    SCOPED_TRACE(c.name);
    Parsed p;
    Parse(c.sql, &p);
    ASSERT_EQ(p.status, 0) << p.message;
    ASSERT_EQ(SCR_RegenerateText(p.tree), 1);
    // Comparing with == avoids printing multi-megabyte strings on failure; only the two lengths
    // are reported.
    EXPECT_TRUE(std::string(p.tree->text) == c.text) << std::strlen(p.tree->text) << " bytes, " << c.text.size()
                                                      << " expected";
  }
}

// The stray "y" after a complete comparison fails the parse with status 1. The tree pointer still
// holds the last node built, which has no next sibling, and Parsed frees it.
TEST(ParseResult, FailedParseLeavesTheLastBuiltNode) {
  Parsed p;
  Parse("SELECT a FROM t WHERE x = 1 y", &p);
  EXPECT_EQ(p.status, 1);
  /* The comparison's right side was the last node reduced before "y". */
  ASSERT_NE(p.tree, nullptr);
  EXPECT_EQ(p.tree->next, nullptr);
}

TEST(ParseResult, TextMayBeGivenWithoutTerminator) {
  // The buffer has no terminator and ends in an extra 'X'.
  const char buf[] = {'S', 'E', 'L', 'E', 'C', 'T', ' ', 'a', ' ', 'F', 'R', 'O', 'M', ' ', 't', 'X'};
  SqlNode *tree = nullptr;
  // The end pointer buf + 15 stops before the 'X', so the parser reads only "SELECT a FROM t" and
  // never looks past the end.
  ASSERT_EQ(SCR_ParseText(buf, buf + 15, &tree, nullptr, nullptr), 0);
  ASSERT_EQ(SCR_RegenerateText(tree), 1);
  EXPECT_STREQ(tree->text, "SELECT  a FROM t      ");
  // Freed here because this test does not use Parsed.
  SCR_FreeTree(&tree, SCR_FreeNodeText);
}

} // namespace
