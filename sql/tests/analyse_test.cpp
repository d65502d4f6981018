/* Query analysis: statement kinds and SELECT flags, tables, select-list
 * classification, ORDER BY items, the insertion-marker rewrites and the
 * ORDER BY rewrites, each checked against regenerated texts worked out by
 * hand from the grammar's templates. */
#include "sql/sqlanalyse.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Three 0x01 bytes: the insertion marker that the Mark calls put into the regenerated text and
// that SCR_InsertAtMarker replaces. Expected texts are built by joining it with the
// template-spaced SQL.
const std::string M = "\x01\x01\x01";

// Owns one ScrStatement for a test's scope, calling SCR_Init on construction and SCR_Reset on
// destruction. Each case in a loop therefore starts from an empty statement, and its tree is
// released even when an ASSERT leaves the scope early.
struct Stmt {
  ScrStatement s;
  Stmt() { SCR_Init(&s); }
  ~Stmt() { SCR_Reset(&s); }
  std::string text() const { return s.tree != nullptr && s.tree->text != nullptr ? s.tree->text : "<none>"; }
};

TEST(ScrAnalyse, InitGivesEmptyUnanalysedStatement) {
  ScrStatement s;
  // Filling the record with 0x5A first means each expectation below proves that SCR_Init wrote
  // that field, rather than finding the memory already zero.
  std::memset(&s, 0x5A, sizeof s);
  SCR_Init(&s);
  EXPECT_EQ(s.sql, nullptr);
  EXPECT_EQ(s.tree, nullptr);
  EXPECT_EQ(s.errorMessage, nullptr);
  EXPECT_EQ(s.errorPosition, nullptr);
  EXPECT_EQ(s.kind, -1);
  EXPECT_EQ(s.flags, 0);
  // Reset on a statement that was never analysed leaves it unanalysed, with kind still -1.
  SCR_Reset(&s);
  EXPECT_EQ(s.kind, -1);
}

// Each row gives a statement, the return code, the top node's kind and the flag bits. For the
// kinds, 74 is SQLK_SELECT_STMT and 61 is SQLK_CALL_STMT. 18 and 19 are the positioned and
// searched DELETE, 28 is SQLK_INSERT, 96 and 97 are the two UPDATEs, and 0 is SQLK_OTHER_STMT.
// Rows that fail with 68 expect both kind and flags to be 0.
TEST(ScrAnalyse, KindsAndFlags) {
  const struct {
    const char *sql;
    int rc;
    int kind;
    unsigned flags;
  } cases[] = {
      {"SELECT a, b FROM t WHERE x = 1 ORDER BY a", 0, 74, 0x4},
      {"SELECT * FROM t", 0, 74, 0},
      {"SELECT a FROM t, u", 0, 74, 0x20},
      {"SELECT a FROM t LEFT JOIN u ON t.k = u.k", 0, 74, 0x120},
      {"SELECT a FROM t RIGHT OUTER JOIN u ON t.k = u.k", 0, 74, 0x120},
      {"SELECT a FROM t INNER JOIN u ON t.k = u.k", 0, 74, 0x20},
      {"SELECT a FROM t, u WHERE t.k *= u.k", 0, 74, 0x120},
      {"SELECT COUNT(*) FROM t", 0, 74, 0x80},
      {"SELECT a FROM t WHERE b IN (SELECT MAX(v) FROM u)", 0, 74, 0x80},
      {"SELECT a FROM t GROUP BY a", 0, 74, 0x8},
      {"SELECT a FROM t UNION SELECT a FROM u", 0, 74, 0x10},
      {"SELECT a, SUM(b) FROM t, u GROUP BY a ORDER BY a", 0, 74, 0x4 | 0x8 | 0x20 | 0x80},
      {"SELECT 1", 0, 74, 0},
      {"  \t\n SELECT a FROM t", 0, 74, 0},
      /* The outer query's clauses, not those of a derived table. */
      {"SELECT a FROM (SELECT b FROM u GROUP BY b) x", 0, 74, 0},
      {"SELECT a FROM (SELECT b FROM u) x GROUP BY a", 0, 74, 0x8},
      {"SELECT a FROM (SELECT b FROM u ORDER BY b) x", 0, 74, 0},
      {"CREATE TABLE t (a int)", 0, 0, 0},
      {"{call p}", 0, 61, 0},
      {"DELETE FROM t WHERE a = 1", 0, 19, 0},
      {"DELETE FROM t WHERE CURRENT OF c1", 0, 18, 0},
      {"INSERT INTO t (a) VALUES (1)", 0, 28, 0},
      {"UPDATE t SET a = 1 WHERE CURRENT OF c1", 0, 96, 0},
      {"UPDATE t SET a = 1", 0, 97, 0},
      {"SELECT FROM t", 68, 0, 0},
      {"SELECT a FROM t;", 68, 0, 0},
      {"SELECT a FROM t ORDER BY 1 UNION SELECT b FROM u", 68, 0, 0},
      /* Not scanned completely: never reported as analysed. */
      {"SELECT a FROM t WHERE b = 'x\nAND c = 1", 68, 0, 0},
      {"SELECT a FROM t WHERE b ~ c", 68, 0, 0},
      /* Marker bytes that came with the statement would take an insertion. */
      {"SELECT a FROM t WHERE b = 'x\x01\x01\x01'", 68, 0, 0},
  };
  // Each row gets a fresh Stmt, and SCOPED_TRACE puts the statement's text into any failure
  // message from that row.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sql);
    Stmt st;
    EXPECT_EQ(SCR_AnalyseSQL(&st.s, c.sql, 0, 0), c.rc);
    EXPECT_EQ(st.s.kind, c.kind);
    EXPECT_EQ(st.s.flags, c.flags);
    // A failed analysis must leave a non-empty message, and a successful one must leave none.
    if (c.rc == 68) {
      ASSERT_NE(st.s.errorMessage, nullptr);
      EXPECT_NE(st.s.errorMessage[0], '\0');
    } else {
      EXPECT_EQ(st.s.errorMessage, nullptr);
    }
  }
}

// Only the leading white space is dropped from the stored sql. The tree's text is rebuilt from the
// templates, so "SELECT a FROM t" comes back with a doubled space after SELECT and six trailing
// spaces. The two texts differ and are checked separately.
TEST(ScrAnalyse, KeepsTextWithoutLeadingWhiteSpaceAndRegenerates) {
  Stmt st;
  ASSERT_EQ(SCR_AnalyseSQL(&st.s, " \r\n\tSELECT a FROM t", 0, 0), 0);
  EXPECT_STREQ(st.s.sql, "SELECT a FROM t");
  EXPECT_EQ(st.text(), "SELECT  a FROM t      ");
}

// On a syntax error the kind stays 0 and the message is "syntax error". errorPosition is a string
// ending in a caret.
TEST(ScrAnalyse, SyntaxErrorKeepsMessageAndPosition) {
  Stmt st;
  ASSERT_EQ(SCR_AnalyseSQL(&st.s, "SELECT a FROM WHERE", 0, 0), 68);
  EXPECT_EQ(st.s.kind, 0);
  EXPECT_STREQ(st.s.errorMessage, "syntax error");
  ASSERT_NE(st.s.errorPosition, nullptr);
  std::string pos = st.s.errorPosition;
  EXPECT_EQ(pos.back(), '^');
}

// Passing 1 as the third argument asks for the parse only. The kind is still set to 74, but none
// of the bits this statement earns elsewhere (0x20, 0x8, 0x4) are set.
TEST(ScrAnalyse, ParseOnlySetsNoFlags) {
  Stmt st;
  ASSERT_EQ(SCR_AnalyseSQL(&st.s, "SELECT a FROM t, u GROUP BY a ORDER BY a", 1, 0), 0);
  EXPECT_EQ(st.s.kind, 74);
  EXPECT_EQ(st.s.flags, 0);
}

// One ScrStatement is analysed three times. The failed second analysis clears the first result's
// flags and still replaces sql. The successful third clears the error message and regenerates the
// new tree, and "DELETE FROM t" comes back with one trailing space.
TEST(ScrAnalyse, ReanalysisReleasesThePreviousResult) {
  Stmt st;
  ASSERT_EQ(SCR_AnalyseSQL(&st.s, "SELECT a FROM t ORDER BY a", 0, 0), 0);
  EXPECT_EQ(st.s.flags, 0x4);
  ASSERT_EQ(SCR_AnalyseSQL(&st.s, "SELECT a FROM", 0, 0), 68);
  EXPECT_EQ(st.s.flags, 0);
  EXPECT_STREQ(st.s.sql, "SELECT a FROM");
  ASSERT_EQ(SCR_AnalyseSQL(&st.s, "DELETE FROM t", 0, 0), 0);
  EXPECT_EQ(st.s.kind, 19);
  EXPECT_EQ(st.s.errorMessage, nullptr);
  EXPECT_EQ(st.text(), "DELETE FROM t ");
}

/* Marking: select list, WHERE and ORDER BY, in the order the cursor layer
 * applies them. */
TEST(ScrAnalyse, MarkersGoWhereTheCursorLayerInserts) {
  // Each row gives the input, the text after the three Mark calls (select list, then WHERE, then
  // ORDER BY), and the bits under mask 0x6. Without a WHERE clause the marker goes in bare, as
  // "FROM t M". With one, the marker comes first and the old condition is wrapped, as "WHERE M AND
  // (x = 1 OR y = 2)", so SQL's AND-before-OR precedence cannot split the old condition.
  const struct {
    const char *sql;
    std::string marked;
    unsigned flags;
  } cases[] = {
      {"SELECT a, b FROM t WHERE x = 1 ORDER BY a",
       "SELECT  " + M + " FROM t WHERE " + M + " AND (x = 1)    ORDER BY a " + M + " ", 0x6},
      {"SELECT * FROM t", "SELECT  " + M + " FROM t " + M + "    " + M + " ", 0},
      {"SELECT a FROM t WHERE x = 1 OR y = 2", "SELECT  " + M + " FROM t WHERE " + M + " AND (x = 1 OR y = 2)    " + M + " ",
       0x2},
      /* The outer WHERE and ORDER BY, not the derived table's. */
      {"SELECT a FROM (SELECT b FROM u WHERE y = 1) x WHERE z = 2 ORDER BY a",
       "SELECT  " + M + " FROM ( SELECT  b FROM u WHERE y = 1     )  x  WHERE " + M + " AND (z = 2)    ORDER BY a " + M +
           " ",
       0x6},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sql);
    Stmt st;
    ASSERT_EQ(SCR_AnalyseSQL(&st.s, c.sql, 0, 0), 0);
    EXPECT_EQ(SCR_SelListMark(&st.s), 0);
    EXPECT_EQ(SCR_WhereMark(&st.s), 0);
    EXPECT_EQ(SCR_OrderByMark(&st.s), 0);
    EXPECT_EQ(st.text(), c.marked);
    // In these rows 0x2 goes with a WHERE clause and 0x4 with an ORDER BY. Other flag bits are not
    // compared.
    EXPECT_EQ(st.s.flags & 0x6, c.flags);
  }
}

/* Where the parameter markers of a SELECT stand: what the cursor layer
 * needs to give each of its own SELECTs the client's values of the markers
 * it keeps, in their order, around the keys it inserts. Counted by hand
 * from the texts. */
TEST(ScrAnalyse, MarkerPlacesOfTheOuterSelect) {
  // head, list, from and rest count the parameter markers before the select list (the TOP
  // argument), inside it, in the FROM clause and after it. A subquery's markers count in the part
  // where the subquery stands. So "b - ? ... WHERE a IN (SELECT ... y > ?) AND c <> ?" gives list
  // 1 and rest 2.
  const struct {
    const char *sql;
    uint32_t head, list, from, rest;
  } cases[] = {
      {"SELECT a, b FROM t", 0, 0, 0, 0},
      {"SELECT a, b + ? AS q FROM t WHERE a >= ? ORDER BY a", 0, 1, 0, 1},
      {"SELECT a, ? FROM t", 0, 1, 0, 0},
      {"SELECT * FROM t WHERE a = ? OR b = ?", 0, 0, 0, 2},
      {"SELECT a, CASE WHEN b > ? THEN b + ? ELSE 0 END AS c FROM t WHERE c <> ?", 0, 2, 0, 1},
      /* a subquery's markers count where the subquery stands */
      {"SELECT a, b - ? FROM t WHERE a IN (SELECT x FROM u WHERE y > ?) AND c <> ?", 0, 1, 0, 2},
      {"SELECT a, (SELECT MAX(y) FROM u WHERE y < ?) FROM t WHERE b = ?", 0, 1, 0, 1},
      {"SELECT a, b * ? FROM (SELECT a, b FROM t WHERE b > ?) x WHERE a < ?", 0, 1, 1, 1},
      {"SELECT x.a, y.b + ? FROM t x, u y WHERE x.a = y.a AND y.b > ?", 0, 1, 0, 1},
      {"SELECT TOP (?) a, ? FROM t WHERE a > ?", 1, 1, 0, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sql);
    Stmt st;
    ASSERT_EQ(SCR_AnalyseSQL(&st.s, c.sql, 0, 0), 0);
    // Starting every field at 9 means each expected count, zeros included, proves that
    // SCR_MarkerPlacesGet wrote it.
    ScrMarkerPlaces m{9, 9, 9, 9};
    ASSERT_EQ(SCR_MarkerPlacesGet(&st.s, &m), 0);
    EXPECT_EQ(m.head, c.head);
    EXPECT_EQ(m.list, c.list);
    EXPECT_EQ(m.from, c.from);
    EXPECT_EQ(m.rest, c.rest);
  }
  // The counts apply only to a SELECT. A DELETE answers 15, even when it holds a marker.
  Stmt del;
  ASSERT_EQ(SCR_AnalyseSQL(&del.s, "DELETE FROM t WHERE a = ?", 0, 0), 0);
  ScrMarkerPlaces m{};
  EXPECT_EQ(SCR_MarkerPlacesGet(&del.s, &m), 15);
}

// Every Mark call and SCR_OrderByGet answer 15 on a non-SELECT. They do the same on a statement
// never analysed, since none has no tree at all.
TEST(ScrAnalyse, MarkingNeedsASelect) {
  Stmt st;
  ASSERT_EQ(SCR_AnalyseSQL(&st.s, "DELETE FROM t WHERE a = 1", 0, 0), 0);
  EXPECT_EQ(SCR_SelListMark(&st.s), 15);
  EXPECT_EQ(SCR_WhereMark(&st.s), 15);
  EXPECT_EQ(SCR_OrderByMark(&st.s), 15);
  SqlNode *ob = nullptr;
  EXPECT_EQ(SCR_OrderByGet(&st.s, &ob), 15);
  Stmt none;
  EXPECT_EQ(SCR_SelListMark(&none.s), 15);
}

// The statement is analysed parse-only, so flags start at 0. SCR_OrderByGet hands back the
// SQLK_OPT_ORDER_BY node (kind 50) and sets 0x4 itself.
TEST(ScrAnalyse, OrderByGetHandsBackThePartAndSetsFlag) {
  Stmt st;
  ASSERT_EQ(SCR_AnalyseSQL(&st.s, "SELECT a FROM t ORDER BY a", 1, 0), 0);
  EXPECT_EQ(st.s.flags, 0);
  SqlNode *ob = nullptr;
  ASSERT_EQ(SCR_OrderByGet(&st.s, &ob), 0);
  ASSERT_NE(ob, nullptr);
  EXPECT_EQ(ob->kind, 50u);
  /* An inner node's text is made when it is asked for. */
  EXPECT_STREQ(SCR_NodeText(ob), "ORDER BY a ");
  EXPECT_EQ(st.s.flags, 0x4);
}

struct TableRow {
  const char *qualifier, *owner, *table, *alias;
};

// keep goes to both the analysis and SCR_TablesGet. With 0, the qualifier before "." or ":" is
// dropped ("q.o.t" gives owner o and table t); with 1 it is kept. In "q..t" the owner stays empty,
// and a link after "@" appears in no field. A derived table contributes its own table u, and a
// statement without FROM gives no rows.
TEST(ScrAnalyse, TablesOfTheFromClause) {
  const struct {
    const char *sql;
    int keep;
    int rc;
    std::vector<TableRow> rows;
  } cases[] = {
      {"SELECT * FROM q.o.t x, u", 0, 0, {{"", "o", "t", "x"}, {"", "", "u", ""}}},
      {"SELECT * FROM q.o.t x, u", 1, 0, {{"q", "o", "t", "x"}, {"", "", "u", ""}}},
      {"SELECT a FROM t, u y", 0, 0, {{"", "", "t", ""}, {"", "", "u", "y"}}},
      {"SELECT a FROM t AS y", 0, 0, {{"", "", "t", "y"}}},
      {"SELECT a FROM q:o.t", 0, 0, {{"", "o", "t", ""}}},
      {"SELECT a FROM q:o.t", 1, 0, {{"q", "o", "t", ""}}},
      {"SELECT a FROM q..t", 1, 0, {{"q", "", "t", ""}}},
      {"SELECT a FROM q..t", 0, 0, {{"", "", "t", ""}}},
      {"SELECT a FROM o.t@\"link\"", 1, 0, {{"", "o", "t", ""}}},
      {"SELECT a FROM q:t", 1, 0, {{"q", "", "t", ""}}},
      {"SELECT a FROM q:t", 0, 0, {{"", "", "t", ""}}},
      {"SELECT a FROM o.t", 1, 0, {{"", "o", "t", ""}}},
      {"SELECT a FROM t LEFT JOIN u ON t.k = u.k", 0, 0, {{"", "", "t", ""}, {"", "", "u", ""}}},
      {"SELECT a FROM (SELECT b FROM u) x", 0, 0, {{"", "", "u", ""}}},
      {"SELECT 1", 0, 0, {}},
      {"DELETE FROM t", 0, 15, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sql);
    Stmt st;
    ASSERT_EQ(SCR_AnalyseSQL(&st.s, c.sql, 0, c.keep), 0);
    ItemArray *tables = ARR_New(sizeof(TableName));
    EXPECT_EQ(SCR_TablesGet(&st.s, tables, c.keep), c.rc);
    ASSERT_EQ(tables->count, c.rows.size());
    for (uint32_t i = 0; i < tables->count; ++i) {
      const TableName *t = static_cast<const TableName *>(ARR_At(tables, i));
      EXPECT_STREQ(t->qualifier, c.rows[i].qualifier);
      EXPECT_STREQ(t->owner, c.rows[i].owner);
      EXPECT_STREQ(t->table, c.rows[i].table);
      EXPECT_STREQ(t->alias, c.rows[i].alias);
    }
    ARR_Free(&tables, scr_FreeTableName);
  }
}

struct ColRow {
  int kind;
  const char *column, *table, *owner;
};

// In these rows itemKind is 1 for a lone * and 2 for a qualified *, whose table holds everything
// before ".*", such as "o.t". It is 4 for a plain column reference split into column, table and
// owner. Every other item gets 3, and its column holds the item's regenerated text, hence spacing
// such as "COUNT( a )". An alias, with or without AS, is not kept, so alias stays empty.
TEST(ScrAnalyse, SelectListClassification) {
  const struct {
    const char *sql;
    std::vector<ColRow> cols;
  } cases[] = {
      {"SELECT * FROM t", {{1, "", "", ""}}},
      {"SELECT t.*, a FROM t", {{2, "", "t", ""}, {4, "a", "", ""}}},
      {"SELECT o.t.* FROM o.t", {{2, "", "o.t", ""}}},
      {"SELECT t.c AS x FROM t", {{4, "c", "t", ""}}},
      {"SELECT t.c x FROM t", {{4, "c", "t", ""}}},
      {"SELECT o.t.c FROM t", {{4, "c", "t", "o"}}},
      {"SELECT a + 1 FROM t", {{3, "a + 1", "", ""}}},
      {"SELECT a * 2 FROM t", {{3, "a * 2", "", ""}}},
      {"SELECT -a FROM t", {{3, "-a", "", ""}}},
      {"SELECT (a) FROM t", {{3, "( a )", "", ""}}},
      {"SELECT COUNT(a) FROM t", {{3, "COUNT( a )", "", ""}}},
      {"SELECT UCASE(a) FROM t", {{3, "UCASE( a )", "", ""}}},
      {"SELECT {fn UCASE(a)} FROM t", {{3, "{ fn UCASE( a ) }", "", ""}}},
      {"SELECT 'x' FROM t", {{3, "'x'", "", ""}}},
      {"SELECT ? FROM t", {{3, "?", "", ""}}},
      /* A CASE item is an expression, whatever its first term is. */
      {"SELECT CASE WHEN a = 1 THEN b ELSE c END FROM t", {{3, "CASE WHEN a = 1 THEN b ELSE c END", "", ""}}},
      {"SELECT a, b.c, 1 FROM t", {{4, "a", "", ""}, {4, "c", "b", ""}, {3, "1", "", ""}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sql);
    Stmt st;
    ASSERT_EQ(SCR_AnalyseSQL(&st.s, c.sql, 0, 0), 0);
    ItemArray *cols = ARR_New(sizeof(ColumnRef));
    EXPECT_EQ(SCR_SelectColsGet(&st.s, cols), 0);
    ASSERT_EQ(cols->count, c.cols.size());
    for (uint32_t i = 0; i < cols->count; ++i) {
      const ColumnRef *r = static_cast<const ColumnRef *>(ARR_At(cols, i));
      EXPECT_EQ(r->itemKind, c.cols[i].kind) << i;
      EXPECT_STREQ(r->column, c.cols[i].column);
      EXPECT_STREQ(r->table, c.cols[i].table);
      EXPECT_STREQ(r->owner, c.cols[i].owner);
      EXPECT_STREQ(r->alias, "");
      EXPECT_STREQ(r->qualifier, "");
    }
    ARR_Free(&cols, nullptr);
  }
}

// 508 characters is the longest name the records take. One more character, in any part of a
// select-list name or of an ORDER BY name, must make that call answer 15 rather than overflow the
// record. The other call on the same statement still succeeds, as the single ORDER BY item of the
// first five rows shows.
TEST(ScrAnalyse, LongNamesFailInsteadOfOverflowing) {
  const std::string n508(508, 'n');
  const std::string n509(509, 'n');
  const struct {
    std::string sql;
    int selectRc;
    int orderRc;
  } cases[] = {
      {"SELECT " + n508 + " FROM t ORDER BY " + n508, 0, 0},
      {"SELECT " + n509 + " FROM t ORDER BY a", 15, 0},
      {"SELECT t." + n509 + " FROM t ORDER BY a", 15, 0},
      {"SELECT " + n509 + ".c FROM t ORDER BY a", 15, 0},
      {"SELECT " + n509 + ".* FROM t ORDER BY a", 15, 0},
      {"SELECT a FROM t ORDER BY " + n509, 0, 15},
      {"SELECT a FROM t ORDER BY o." + n509 + ".c", 0, 15},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sql.substr(0, 40));
    Stmt st;
    ASSERT_EQ(SCR_AnalyseSQL(&st.s, c.sql.c_str(), 0, 0), 0);
    ItemArray *cols = ARR_New(sizeof(ColumnRef));
    EXPECT_EQ(SCR_SelectColsGet(&st.s, cols), c.selectRc);
    ARR_Free(&cols, nullptr);
    ItemArray *obs = ARR_New(sizeof(OrderByCol));
    EXPECT_EQ(SCR_OrderByColsGet(&st.s, obs), c.orderRc);
    if (c.orderRc == 0) {
      ASSERT_EQ(obs->count, 1u);
    }
    ARR_Free(&obs, nullptr);
  }
}

// Unlike a name, an expression text longer than the record is cut, not refused. The 602-byte
// quoted literal comes back as its first 508 characters, and the call still answers 0.
TEST(ScrAnalyse, LongExpressionTextIsCutToTheRecord) {
  std::string lit = "'" + std::string(600, 'x') + "'";
  Stmt st;
  ASSERT_EQ(SCR_AnalyseSQL(&st.s, ("SELECT " + lit + " FROM t").c_str(), 0, 0), 0);
  ItemArray *cols = ARR_New(sizeof(ColumnRef));
  ASSERT_EQ(SCR_SelectColsGet(&st.s, cols), 0);
  const ColumnRef *r = static_cast<const ColumnRef *>(ARR_At(cols, 0));
  EXPECT_EQ(r->itemKind, 3);
  EXPECT_EQ(std::string(r->column), lit.substr(0, 508));
  ARR_Free(&cols, nullptr);
}

struct SortRow {
  const char *text, *column, *table, *owner;
  int desc;
  uint32_t number;
};

// An item given by column number has empty text and names and carries the number in columnNumber.
// A named item keeps its text and its dotted parts. 0x40 is set whenever a numbered item is seen,
// even when the number (99999999999, past the 4294967295 a uint32_t holds) makes the call answer
// 15 with no items. Without an ORDER BY the answer is 15.
TEST(ScrAnalyse, OrderByItems) {
  const struct {
    const char *sql;
    int rc;
    unsigned numFlag;
    std::vector<SortRow> items;
  } cases[] = {
      {"SELECT a FROM t ORDER BY a DESC, 2", 0, 0x40, {{"a", "a", "", "", 1, 0}, {"", "", "", "", 0, 2}}},
      {"SELECT a FROM t ORDER BY o.t.c", 0, 0, {{"o.t.c", "c", "t", "o", 0, 0}}},
      {"SELECT a FROM t ORDER BY t.c ASC", 0, 0, {{"t.c", "c", "t", "", 0, 0}}},
      /* Column numbers keep their full value. */
      {"SELECT a FROM t ORDER BY 300, 256 DESC", 0, 0x40, {{"", "", "", "", 0, 300}, {"", "", "", "", 1, 256}}},
      {"SELECT a FROM t ORDER BY 99999999999", 15, 0x40, {}},
      {"SELECT a FROM t", 15, 0, {}},
      {"SELECT a FROM t UNION SELECT b FROM u ORDER BY 1", 0, 0x40, {{"", "", "", "", 0, 1}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sql);
    Stmt st;
    ASSERT_EQ(SCR_AnalyseSQL(&st.s, c.sql, 0, 0), 0);
    ItemArray *obs = ARR_New(sizeof(OrderByCol));
    EXPECT_EQ(SCR_OrderByColsGet(&st.s, obs), c.rc);
    EXPECT_EQ(st.s.flags & 0x40, c.numFlag);
    ASSERT_EQ(obs->count, c.items.size());
    for (uint32_t i = 0; i < obs->count; ++i) {
      const OrderByCol *o = static_cast<const OrderByCol *>(ARR_At(obs, i));
      EXPECT_STREQ(o->text, c.items[i].text);
      EXPECT_STREQ(o->column, c.items[i].column);
      EXPECT_STREQ(o->table, c.items[i].table);
      EXPECT_STREQ(o->owner, c.items[i].owner);
      EXPECT_EQ(o->desc != 0, c.items[i].desc != 0);
      EXPECT_EQ(o->columnNumber, c.items[i].number);
    }
    ARR_Free(&obs, nullptr);
  }
}

// Reversal swaps each item's direction: ASC or no direction becomes DESC, and DESC is dropped. So
// "a, b DESC, c ASC" becomes "a DESC, b , c DESC". SCR_NULLS_LAST and SCR_NULLS_FIRST append their
// NULLS clause to every item. Without an ORDER BY the call answers 15 and the text stays as
// analysed.
TEST(ScrAnalyse, OrderByReverse) {
  const struct {
    const char *sql;
    ScrNulls nulls;
    int rc;
    const char *text;
  } cases[] = {
      {"SELECT a FROM t ORDER BY a, b DESC, c ASC", SCR_NULLS_AS_IS, 0, "SELECT  a FROM t     ORDER BY a DESC, b , c DESC "},
      {"SELECT a FROM t ORDER BY 1 DESC", SCR_NULLS_AS_IS, 0, "SELECT  a FROM t     ORDER BY 1  "},
      {"SELECT a FROM t", SCR_NULLS_AS_IS, 15, "SELECT  a FROM t      "},
      {"SELECT a FROM t ORDER BY a, b DESC", SCR_NULLS_LAST, 0,
       "SELECT  a FROM t     ORDER BY a DESC NULLS LAST, b NULLS LAST "},
      {"SELECT a FROM t ORDER BY a ASC, b DESC", SCR_NULLS_FIRST, 0,
       "SELECT  a FROM t     ORDER BY a DESC NULLS FIRST, b NULLS FIRST "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sql);
    Stmt st;
    ASSERT_EQ(SCR_AnalyseSQL(&st.s, c.sql, 0, 0), 0);
    EXPECT_EQ(SCR_OrderByReverse(&st.s, c.nulls), c.rc);
    EXPECT_EQ(st.text(), c.text);
  }
}

// Builds an ORDER BY record for column number n with its replacement text. Zeroing first leaves
// every other field empty, and strcpy needs text to fit in o.text.
OrderByCol numbered(uint32_t n, const char *text) {
  OrderByCol o;
  std::memset(&o, 0, sizeof o);
  o.columnNumber = n;
  std::strcpy(o.text, text);
  return o;
}

// Each entry maps a column number to the text that replaces that number: with {1: x, 2: y}, "ORDER
// BY 2, 1" becomes "ORDER BY y , x". Named items stay as written, and DESC stays after a
// substituted name. An empty entry list leaves the number in place and answers 0. A number with no
// entry, a statement without ORDER BY, or a null array answers 15.
TEST(ScrAnalyse, OrderByNumbersToNames) {
  const struct {
    const char *sql;
    std::vector<std::pair<uint32_t, const char *>> entries;
    int rc;
    const char *text; /* null: not checked */
  } cases[] = {
      {"SELECT x, y FROM t ORDER BY 2, 1", {{1, "x"}, {2, "y"}}, 0, "SELECT  x, y FROM t     ORDER BY y , x  "},
      {"SELECT x, y FROM t ORDER BY 2 DESC, y", {{1, "x"}, {2, "t.y"}}, 0,
       "SELECT  x, y FROM t     ORDER BY t.y DESC, y  "},
      {"SELECT x FROM t ORDER BY x", {{1, "x"}}, 0, "SELECT  x FROM t     ORDER BY x  "},
      {"SELECT x, y FROM t ORDER BY 2", {{1, "x"}}, 15, nullptr},
      {"SELECT x FROM t ORDER BY 1", {}, 0, "SELECT  x FROM t     ORDER BY 1  "},
      {"SELECT x FROM t", {{1, "x"}}, 15, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sql);
    Stmt st;
    ASSERT_EQ(SCR_AnalyseSQL(&st.s, c.sql, 0, 0), 0);
    ItemArray *cols = ARR_New(sizeof(OrderByCol));
    for (const auto &e : c.entries) {
      OrderByCol o = numbered(e.first, e.second);
      ARR_Append(cols, &o);
    }
    EXPECT_EQ(SCR_OrderByNumsToNames(&st.s, cols), c.rc);
    if (c.text != nullptr) {
      EXPECT_EQ(st.text(), c.text);
    }
    ARR_Free(&cols, nullptr);
  }
  Stmt st;
  ASSERT_EQ(SCR_AnalyseSQL(&st.s, "SELECT x FROM t ORDER BY 1", 0, 0), 0);
  EXPECT_EQ(SCR_OrderByNumsToNames(&st.s, nullptr), 15);
}

// scr_First finds the first SQLK_COLUMN_REF in the tree. SCR_NameSplit splits it at its dots from
// the right into column, table and owner, keeping quotes as written. The 'z' fill means each
// matched string proves the call wrote and terminated that field.
TEST(ScrAnalyse, NameSplitByDots) {
  const struct {
    const char *sql;
    const char *column, *table, *owner;
  } cases[] = {
      {"SELECT c FROM t", "c", "", ""},
      {"SELECT t.c FROM t", "c", "t", ""},
      {"SELECT o.t.c FROM t", "c", "t", "o"},
      {"SELECT \"T\".\"C\" FROM t", "\"C\"", "\"T\"", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sql);
    Stmt st;
    ASSERT_EQ(SCR_AnalyseSQL(&st.s, c.sql, 0, 0), 0);
    SqlNode *ref = scr_First(st.s.tree, SQLK_COLUMN_REF);
    ASSERT_NE(ref, nullptr);
    ColumnRef col;
    std::memset(&col, 'z', sizeof col);
    EXPECT_EQ(SCR_NameSplit(ref, &col), 0);
    EXPECT_STREQ(col.column, c.column);
    EXPECT_STREQ(col.table, c.table);
    EXPECT_STREQ(col.owner, c.owner);
    EXPECT_STREQ(col.alias, "");
    EXPECT_STREQ(col.qualifier, "");
  }
}

/* A prepare-sized analysis of a long IN list: the rewrites regenerate the
 * whole statement three times, each in time linear in its text. */
TEST(ScrAnalyse, LongInListAnalysesAndMarksExactly) {
  // 25000 markers make a statement of about 75000 bytes. list and expect are built alike because
  // ", ?" regenerates unchanged, and only the parentheses gain inner spaces. The test finishes in
  // reasonable time only if each regeneration stays linear in its text.
  std::string list, expect;
  for (int i = 0; i < 25000; ++i) {
    list += i ? ", ?" : "?";
    expect += i ? ", ?" : "?";
  }
  Stmt st;
  ASSERT_EQ(SCR_AnalyseSQL(&st.s, ("SELECT a FROM t WHERE x IN (" + list + ")").c_str(), 0, 0), 0);
  EXPECT_EQ(st.s.kind, 74);
  EXPECT_EQ(st.text(), "SELECT  a FROM t WHERE x IN ( " + expect + " )     ");
  ItemArray *cols = ARR_New(sizeof(ColumnRef));
  ASSERT_EQ(SCR_SelectColsGet(&st.s, cols), 0);
  ASSERT_EQ(cols->count, 1u);
  EXPECT_STREQ(static_cast<ColumnRef *>(ARR_At(cols, 0))->column, "a");
  ARR_Free(&cols, nullptr);
  EXPECT_EQ(SCR_SelListMark(&st.s), 0);
  EXPECT_EQ(SCR_WhereMark(&st.s), 0);
  EXPECT_EQ(SCR_OrderByMark(&st.s), 0);
  // After the three marks, the WHERE marker wraps the IN list like any other condition. Under mask
  // 0x6 only 0x2 is set, since there is no ORDER BY.
  EXPECT_EQ(st.text(), "SELECT  " + M + " FROM t WHERE " + M + " AND (x IN ( " + expect + " ))    " + M + " ");
  EXPECT_EQ(st.s.flags & 0x6, 0x2);
}

/* A wide select list: one column record each (some kilobytes apiece), the
 * caller's array grown once for all of them. */
TEST(ScrAnalyse, WideSelectListGivesEveryColumn) {
  // The list has 3000 qualified columns, t.c0 to t.c2999. Spot checks at the first, second, middle
  // and last records show each is split into table t and its own column name, in select-list
  // order.
  const int n = 3000;
  std::string sql = "SELECT ";
  for (int i = 0; i < n; ++i) sql += (i ? ", t.c" : "t.c") + std::to_string(i);
  sql += " FROM t";
  Stmt st;
  ASSERT_EQ(SCR_AnalyseSQL(&st.s, sql.c_str(), 0, 0), 0);
  ItemArray *cols = ARR_New(sizeof(ColumnRef));
  ASSERT_EQ(SCR_SelectColsGet(&st.s, cols), 0);
  ASSERT_EQ(cols->count, (uint32_t)n);
  for (int i : {0, 1, n / 2, n - 1}) {
    const ColumnRef *c = static_cast<const ColumnRef *>(ARR_At(cols, (uint32_t)i));
    EXPECT_EQ(c->itemKind, 4);
    EXPECT_STREQ(c->table, "t");
    EXPECT_EQ(std::string(c->column), "c" + std::to_string(i));
  }
  ARR_Free(&cols, nullptr);
}

/* The marker rewrite leaves literal bytes of the statement alone: a 0xFF in
 * a literal stays in the regenerated text as written. */
TEST(ScrAnalyse, LiteralBytesSurviveMarking) {
  // The bytes 0xFF 0x01 0x01 equal the templates' SQL_C1 child escape. A leaf's text is not
  // expanded as a template, so the literal survives WhereMark byte for byte inside the wrapped
  // condition.
  Stmt st;
  ASSERT_EQ(SCR_AnalyseSQL(&st.s, "SELECT a FROM t WHERE b = 'x\xFF\x01\x01y'", 0, 0), 0);
  ASSERT_EQ(SCR_WhereMark(&st.s), 0);
  EXPECT_EQ(st.text(), "SELECT  a FROM t WHERE " + M + " AND (b = 'x\xFF\x01\x01y')     ");
}

// Only the first full marker is replaced: "a"+M+"b"+M+"c" with "X" gives "aXb"+M+"c". A text
// without the three marker bytes in a row answers 15 and leaves out null. On success, out is a C
// string that the caller frees with free.
TEST(ScrAnalyse, InsertAtMarkerIsAPlainSplice) {
  const struct {
    std::string text;
    std::string insertion;
    int rc;
    std::string out;
  } cases[] = {
      {"SELECT  " + M + " FROM t", "k1, k2", 0, "SELECT  k1, k2 FROM t"},
      {M, "x", 0, "x"},
      {"a" + M + "b" + M + "c", "X", 0, "aXb" + M + "c"},
      {"WHERE " + M + " AND (b = 1)", "k = ?", 0, "WHERE k = ? AND (b = 1)"},
      /* Neither side is read as a template. */
      {"SELECT '\xFF\x01\x01' " + M, "'\xFF\x01\x02'", 0, "SELECT '\xFF\x01\x01' '\xFF\x01\x02'"},
      {"a" + M, "", 0, "a"},
      {"SELECT a FROM t", "k", 15, ""},
      {"\x01\x01", "k", 15, ""},
  };
  for (const auto &c : cases) {
    char *out = nullptr;
    EXPECT_EQ(SCR_InsertAtMarker(c.text.c_str(), c.insertion.c_str(), &out), c.rc);
    if (c.rc == 0) {
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(std::string(out), c.out);
    } else {
      EXPECT_EQ(out, nullptr);
    }
    std::free(out);
  }
}

// Here a literal holds escape bytes in a marked statement. The insertion lands at the select-list
// marker, and the literal after it is copied unchanged.
TEST(ScrAnalyse, InsertionIntoAStatementWithEscapeBytesInALiteral) {
  Stmt st;
  ASSERT_EQ(SCR_AnalyseSQL(&st.s, "SELECT a FROM t WHERE b = 'x\xFF\x01\x01'", 0, 0), 0);
  ASSERT_EQ(SCR_SelListMark(&st.s), 0);
  char *out = nullptr;
  ASSERT_EQ(SCR_InsertAtMarker(st.s.tree->text, "k", &out), 0);
  EXPECT_STREQ(out, "SELECT  k FROM t WHERE b = 'x\xFF\x01\x01'     ");
  std::free(out);
}

} // namespace

namespace {

/* Analyses from several threads at once give the same results as alone:
 * the parse is serialised by the parser lock and nothing else is shared. */
TEST(ScrAnalyseConcurrency, ThreadsAnalyseIndependently) {
  // Eight threads each analyse 200 statements with their own ScrStatement, picking work[(t + i) %
  // 4] so that different threads tend to be on different statements at once. A mismatch of return
  // code, flags or top text increments the atomic counter, which is checked after all threads have
  // joined. The expected flags combine single bits from KindsAndFlags: 0x8 | 0x20 is 0x28, and
  // 0x80 | 0x4 is 0x84. 0x40 is absent because SCR_OrderByColsGet is never called.
  const struct {
    const char *sql;
    int rc;
    unsigned flags;
    const char *text;
  } work[] = {
      {"SELECT a FROM t, u GROUP BY a", 0, 0x28, "SELECT  a FROM t, u  GROUP BY a    "},
      {"SELECT COUNT(*) FROM t ORDER BY 1", 0, 0x84, "SELECT  COUNT (*) FROM t     ORDER BY 1  "},
      {"SELECT a FROM", 68, 0, nullptr},
      {"DELETE FROM t", 0, 0, "DELETE FROM t "},
  };
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const auto &w = work[(t + i) % 4];
        ScrStatement s;
        SCR_Init(&s);
        int rc = SCR_AnalyseSQL(&s, w.sql, 0, 0);
        bool ok = rc == w.rc && s.flags == w.flags &&
                  (w.text == nullptr || (s.tree != nullptr && std::string(s.tree->text) == w.text));
        if (!ok) failures++;
        SCR_Reset(&s);
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

} // namespace
