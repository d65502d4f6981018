/* Token stream of the SQL scanner: codes, interned texts, start conditions,
 * the echo that error positions are built from, and the scan faults that
 * keep a statement from being read as a different one. Token codes are the
 * scanner's published numbers, written out here by hand. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sql/sqlparse.h"
#include "sql_gram.hpp"

// Returns nonzero once the scan just finished has met text it could not read exactly; LexAll reads
// it only after the end token, so it covers the whole statement.
int scsql_scan_fault(void);

namespace {

// One scanned token. The equality compares code and text together, so a whole expected list can be
// checked with a single EXPECT_EQ.
struct Tok {
  int code;
  std::string text; /* interned text; empty for tokens without one */
  bool operator==(const Tok &o) const { return code == o.code && text == o.text; }
};

// Lets googletest print a token as {code, "text"} in failure output instead of raw bytes.
void PrintTo(const Tok &t, std::ostream *os) { *os << "{" << t.code << ", \"" << t.text << "\"}"; }

// Codes 258 through 270 carry an interned name in scsql_g_lval; for example, 271 ("||") and every
// keyword come back with empty text.
bool HasText(int code) { return (code >= 258 && code <= 270); }

// The tokens and their values are parallel by index, so values[i] is the interned entry behind
// tokens[i], or null when that code has no text.
struct Scan {
  std::vector<Tok> tokens;
  std::vector<const ScanName *> values; /* compared only: freed with the intern tree */
  bool fault = false;
  std::string message;
};

/* Lexes the whole text (up to the end token) the way a parse would. */
Scan LexAll(const std::string &sql) {
  Scan out;
  // The scanner and its intern tree are process-wide, so the whole lex, from setting the input to
  // discarding it, runs under the parser lock, as a parse would.
  std::lock_guard<std::mutex> guard(scsql_parser_lock);
  // The intern tree must be open before the first token because names are interned as they are
  // scanned.
  EXPECT_EQ(scsql_names_open(), 1);
  scsql_set_input(sql.data(), sql.data() + sql.size());
  // The cap of 1000 tokens bounds the loop should the end code never come; every listed case ends
  // far sooner.
  for (int i = 0; i < 1000; ++i) {
    int code = scsql_lex();
    // Code 0 is the end token and is not recorded.
    if (code == 0) break;
    Tok t{code, ""};
    const ScanName *v = nullptr;
    // Only text-carrying codes read the semantic value; for any other code the previous token's
    // value would still be there.
    if (HasText(code)) {
      v = scsql_g_lval.name;
      t.text = v->text;
    }
    out.tokens.push_back(t);
    out.values.push_back(v);
  }
  // The fault is read after the stream ends, because a fault can be raised by any token, including
  // the last.
  out.fault = scsql_scan_fault() != 0;
  // Both taken strings belong to the caller and are released with free; the position is not
  // examined here and is only taken and released.
  char *m = scsql_take_error_message();
  if (m) out.message = m;
  std::free(m);
  std::free(scsql_take_error_position());
  // Teardown runs in reverse of setup: first the input buffer is dropped, then the intern tree is
  // closed.
  scsql_discard_buffer();
  scsql_names_close();
  return out;
}

// The name becomes the test's suffix, so each one must be unique and a valid identifier.
struct LexCase {
  const char *name;
  std::string sql;
  std::vector<Tok> tokens;
};

// For example, "SELECT ORDER  BY" with two blanks gives keyword 305 then BY (281), while a tab
// between the words makes ORDER a plain name (258). A statement that does not start with SELECT,
// UPDATE, DELETE or INSERT yields a single code and nothing more: CREATE gives 306 and "{call"
// gives 329.
const LexCase kLexCases[] = {
    {"LowerCaseSelect", "select a from t", {{310, ""}, {258, "a"}, {288, ""}, {258, "t"}}},
    {"MixedCaseSelect", "SeLeCt a FrOm t", {{310, ""}, {258, "a"}, {288, ""}, {258, "t"}}},
    {"OtherStatementEndsTokens", "CREATE TABLE x (a int)", {{306, ""}}},
    {"CallEndsTokens", "{call p(?)}", {{329, ""}}},
    {"LeadingParenthesisDropped", "  (SELECT 1)", {{310, ""}, {260, "1"}, {')', ""}}},
    {"SelectAsPrefixIsOther", "SELECTX a", {{306, ""}}},
    {"LeftJoinKeyword", "SELECT a LEFT JOIN b", {{310, ""}, {258, "a"}, {298, ""}, {297, ""}, {258, "b"}}},
    {"LeftFunctionIsName",
     "SELECT LEFT(a, 2)",
     {{310, ""}, {258, "LEFT"}, {'(', ""}, {258, "a"}, {',', ""}, {260, "2"}, {')', ""}}},
    {"OrderTwoBlanksBy", "SELECT ORDER  BY", {{310, ""}, {305, ""}, {281, ""}}},
    {"OrderTabByIsName", "SELECT ORDER\tBY", {{310, ""}, {258, "ORDER"}, {281, ""}}},
    {"FullInnerRightBeforeJoin",
     "SELECT FULL OUTER JOIN INNER JOIN RIGHT JOIN",
     {{310, ""}, {289, ""}, {304, ""}, {297, ""}, {293, ""}, {297, ""}, {309, ""}, {297, ""}}},
    {"FullAloneIsName", "SELECT full", {{310, ""}, {258, "full"}}},
    {"DateEscape",
     "SELECT {d '2001-02-03'}",
     {{310, ""}, {327, ""}, {266, "d '2001-02-03'"}, {328, ""}}},
    {"BadMonthIsNameAndString",
     "SELECT {d '2001-22-03'}",
     {{310, ""}, {327, ""}, {258, "d"}, {259, "'2001-22-03'"}, {328, ""}}},
    {"DateOutsideBraces", "SELECT d '2001-02-03'", {{310, ""}, {258, "d"}, {259, "'2001-02-03'"}}},
    {"TimeAndTimestampEscapes",
     "SELECT {t '10:11:12'} {ts '2001-02-03  10:11:12.25'}",
     {{310, ""},
      {327, ""},
      {267, "t '10:11:12'"},
      {328, ""},
      {327, ""},
      {268, "ts '2001-02-03  10:11:12.25'"},
      {328, ""}}},
    {"VendorEscapeReturnsToSql",
     "SELECT --(*vendor(Microsoft),product(ODBC) fn UCASE(x) *)-- AND",
     {{310, ""},
      {325, ""},
      {287, ""},
      {258, "UCASE"},
      {'(', ""},
      {258, "x"},
      {')', ""},
      {326, ""},
      {273, ""}}},
    {"VendorPrefixAnyCaseWithBlanks",
     "SELECT --(*  VENDOR(microsoft),  PRODUCT(odbc) }",
     {{310, ""}, {325, ""}, {328, ""}}},
    {"KeywordsAreNamesInEscape",
     "SELECT {fn COUNT(AND)} AND",
     {{310, ""},
      {327, ""},
      {287, ""},
      {258, "COUNT"},
      {'(', ""},
      {258, "AND"},
      {')', ""},
      {328, ""},
      {273, ""}}},
    {"NestedEscapesCloseInOrder",
     "SELECT {oj {fn f()} } OR",
     {{310, ""}, {327, ""}, {302, ""}, {327, ""}, {287, ""}, {258, "f"}, {'(', ""}, {')', ""}, {328, ""}, {328, ""}, {272, ""}}},
    {"CloseBraceOutsideEscapeDropped", "SELECT a } b", {{310, ""}, {258, "a"}, {258, "b"}}},
    {"DoubledQuoteKept", "SELECT 'it''s'", {{310, ""}, {259, "'it''s'"}}},
    {"UnterminatedAtEndDropsQuote", "SELECT 'abc", {{310, ""}, {258, "abc"}}},
    {"Numbers",
     "SELECT 0x1F 1e5 12. .5 -1.5 -1 +2.5E-3 7",
     {{310, ""},
      {269, "0x1F"},
      {262, "1e5"},
      {261, "12."},
      {261, ".5"},
      {261, "-1.5"},
      {'-', ""},
      {260, "1"},
      {262, "+2.5E-3"},
      {260, "7"}}},
    {"IdentifierCharacters",
     "SELECT a-b x$#1 x@1 x@y x @ 1 @@v",
     {{310, ""},
      {258, "a-b"},
      {258, "x$#1"},
      {258, "x@1"},
      {258, "x"},
      {258, "@y"},
      {258, "x"},
      {'@', ""},
      {260, "1"},
      {258, "@@v"}}},
    {"QuotedIdentifiers",
     "SELECT \"my col\" `a b` \"t@12\" \"@x\"",
     {{310, ""}, {258, "\"my col\""}, {258, "`a b`"}, {258, "\"t@12\""}, {258, "\"@x\""}}},
    {"Comparisons",
     "SELECT = <> < > <= >= *= =* ||",
     {{310, ""},
      {263, "="},
      {263, "<>"},
      {263, "<"},
      {263, ">"},
      {263, "<="},
      {263, ">="},
      {270, "*="},
      {270, "=*"},
      {271, ""}}},
    {"NotEqualBangReadAsAngleForm", "SELECT a != b", {{310, ""}, {258, "a"}, {263, "<>"}, {258, "b"}}},
    {"NoComments",
     "SELECT -- x /* y",
     {{310, ""}, {'-', ""}, {'-', ""}, {258, "x"}, {'/', ""}, {'*', ""}, {258, "y"}}},
    {"PunctuationAndParam",
     "SELECT ( ) * + , - . / : ; @ ?",
     {{310, ""},
      {'(', ""},
      {')', ""},
      {'*', ""},
      {'+', ""},
      {',', ""},
      {'-', ""},
      {'.', ""},
      {'/', ""},
      {':', ""},
      {';', ""},
      {'@', ""},
      {307, ""}}},
    {"SetFunctionsInterned",
     "SELECT avg min MAX Sum count",
     {{310, ""}, {264, "avg"}, {264, "min"}, {264, "MAX"}, {264, "Sum"}, {264, "count"}}},
    {"EscapeClause", "SELECT ESCAPE '\\'", {{310, ""}, {265, "ESCAPE '\\'"}}},
    {"KeywordCodes",
     "SELECT ALL AND ANY AS ASC BETWEEN BY CASE CURRENT DESC DISTINCT EXISTS ELSE END",
     {{310, ""}, {276, ""}, {273, ""}, {277, ""}, {278, ""}, {279, ""}, {280, ""}, {281, ""},
      {320, ""}, {282, ""}, {284, ""}, {285, ""}, {286, ""}, {321, ""}, {322, ""}}},
    {"MoreKeywordCodes",
     "SELECT GROUP HAVING IN INTO IS LIKE NOT NULL OF OJ ON OR OUTER PERCENT",
     {{310, ""}, {290, ""}, {291, ""}, {292, ""}, {296, ""}, {294, ""}, {299, ""}, {274, ""},
      {300, ""}, {301, ""}, {302, ""}, {303, ""}, {272, ""}, {304, ""}, {308, ""}}},
    {"LastKeywordCodes",
     "SELECT SET TIES THEN TOP UNION USER VALUES WHEN WHERE WITH",
     {{310, ""}, {311, ""}, {318, ""}, {323, ""}, {319, ""}, {312, ""}, {314, ""}, {315, ""},
      {324, ""}, {316, ""}, {317, ""}}},
    {"StatementKeywordsEverywhere",
     "UPDATE DELETE INSERT SELECT",
     {{313, ""}, {283, ""}, {295, ""}, {310, ""}}},
};

class ScannerTokens : public ::testing::TestWithParam<LexCase> {};

TEST_P(ScannerTokens, YieldsTheListedTokens) {
  const LexCase &c = GetParam();
  Scan s = LexAll(c.sql);
  // Streaming the statement into the failure message shows which input produced a wrong list.
  EXPECT_EQ(s.tokens, c.tokens) << c.sql;
}

// The generator names each instance after its case, for example All/ScannerTokens.DateEscape.
INSTANTIATE_TEST_SUITE_P(All, ScannerTokens, ::testing::ValuesIn(kLexCases),
                         [](const ::testing::TestParamInfo<LexCase> &i) { return std::string(i.param.name); });

TEST(ScannerIntern, EqualTextsShareOneEntryAndCaseKeepsThemApart) {
  // The tokens are SELECT, x, =, 'A', OR, y, =, 'a', eight in all, so indexes 3 and 7 are the two
  // strings and 2 and 6 are the two "=" signs.
  Scan s = LexAll("SELECT x = 'A' OR y = 'a'");
  ASSERT_EQ(s.tokens.size(), 8u);
  EXPECT_EQ(s.tokens[3], (Tok{259, "'A'"}));
  EXPECT_EQ(s.tokens[7], (Tok{259, "'a'"}));
  // 'A' and 'a' are distinct entries because interning keeps case apart; the pointers are only
  // compared for identity.
  EXPECT_NE(s.values[3], s.values[7]);
  EXPECT_EQ(s.values[2], s.values[6]); /* both "=" */
}

struct FaultCase {
  const char *name;
  std::string sql;
  bool fault;
  const char *message; /* "" when none */
};

// NulInsideLiteral passes the explicit length 12 so that the std::string keeps the NUL byte and
// the b after it; built from the bare literal, the text would end at the NUL.
const FaultCase kFaultCases[] = {
    {"CleanSelect", "SELECT a FROM t", false, ""},
    {"UnterminatedBeforeLineEnd", "SELECT 'abc\nFROM t", true, "Unterminated string literal."},
    {"UnterminatedAtTextEnd", "SELECT 'abc", true, "Unterminated string literal."},
    {"DroppedBang", "SELECT a ! b", true, "Unexpected character."},
    {"DroppedPercent", "SELECT a % b", true, "Unexpected character."},
    {"DroppedControlByte", std::string("SELECT a \x02 b"), true, "Unexpected character."},
    {"DroppedHighByte", std::string("SELECT a \xF5 b"), true, "Unexpected character."},
    {"DroppedLoneDoubleQuote", "SELECT a \" b", true, "Unexpected character."},
    {"DoubledQuoteInQuotedName", "SELECT \"a\"\"b\" FROM t", true, "Doubled quote in a quoted name."},
    {"DoubledQuoteInQuotedTableName", "SELECT a FROM \"t\"\"x\"", true, "Doubled quote in a quoted name."},
    {"DoubledBackquoteInQuotedName", "SELECT `a``b` FROM t", true, "Doubled quote in a quoted name."},
    {"QuotedNameWithQuotedAlias", "SELECT \"a\" \"b\" FROM t", false, ""},
    {"NulInsideLiteral", std::string("SELECT 'a\0b'", 12), true, "Unexpected character."},
    {"DroppedBeforeFirstWord", "5 SELECT a FROM t", true, "Unexpected character."},
    {"LineEndsBeforeFirstWordAreBlank", "\n\r\n  SELECT a", false, ""},
    {"HighLetterBytesAreIdentifiers", "SELECT \xC3\xA9t\xC3\xA9", false, ""},
    {"LiteralMayHoldAnyByteButLineEnd", "SELECT '\x01\xFF\x01\x01'", false, ""},
};

class ScannerFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ScannerFaults, MarkTextThatCannotBeReadExactly) {
  const FaultCase &c = GetParam();
  Scan s = LexAll(c.sql);
  // Both the fault flag and its message are checked, so a case with the right flag but the wrong
  // reason still fails.
  EXPECT_EQ(s.fault, c.fault);
  EXPECT_EQ(s.message, c.message);
}

INSTANTIATE_TEST_SUITE_P(All, ScannerFaults, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase> &i) { return std::string(i.param.name); });

/* The echo, seen through the error position of a failed parse. */
struct EchoCase {
  const char *name;
  std::string sql;
  // The expected echo of the accepted text, with a caret marking where the parse failed.
  const char *position;
};

// In the first case, "SELECT  a\t\r FROM t WHERE x = = 1" echoes with each whitespace run as a
// single blank and stops at the second "=", where the parse fails; the caret follows it. In
// StatementKeywordRestartsEcho, UPDATE clears everything echoed before it, which leaves "UPDATE^".
const EchoCase kEchoCases[] = {
    {"WhiteSpaceRunsBecomeOneBlank", "SELECT  a\t\r FROM t WHERE x = = 1", "SELECT a FROM t WHERE x = =^"},
    {"LineStartBlanksNotEchoed", "SELECT a\n   FROM t t2 t3", "SELECT a FROM t t2 t3^"},
    {"StatementKeywordRestartsEcho", "SELECT a FROM t UPDATE", "UPDATE^"},
    {"EscapeTokensEchoed", "SELECT {fn f(x)} FROM FROM", "SELECT {fn f(x)} FROM FROM^"},
    {"FaultInAcceptedTextGivesPosition", "SELECT a FROM t WHERE x = 1 % ", "SELECT a FROM t WHERE x = 1 ^"},
    {"BangEchoedInItsReadForm", "SELECT a FROM t WHERE x != = 1", "SELECT a FROM t WHERE x <> =^"},
};

class ScannerEcho : public ::testing::TestWithParam<EchoCase> {};

TEST_P(ScannerEcho, ErrorPositionIsTheEchoAndCaret) {
  const EchoCase &c = GetParam();
  char *position = nullptr;
  SqlNode *tree = nullptr;
  // No message is asked for, only the position; status 1 means the parse failed.
  EXPECT_EQ(SCR_ParseText(c.sql.data(), c.sql.data() + c.sql.size(), &tree, nullptr, &position), 1);
  // ASSERT stops the test here so that STREQ is never given a null pointer.
  ASSERT_NE(position, nullptr);
  EXPECT_STREQ(position, c.position);
  std::free(position);
  // The tree is released even after a failure, through its address, so the tree pointer is left
  // reset.
  SCR_FreeTree(&tree, SCR_FreeNodeText);
}

INSTANTIATE_TEST_SUITE_P(All, ScannerEcho, ::testing::ValuesIn(kEchoCases),
                         [](const ::testing::TestParamInfo<EchoCase> &i) { return std::string(i.param.name); });

// A parse that fails while a {fn escape is still open must not leave the scanner in escape mode
// for the next statement.
TEST(ScannerState, FailedParseInsideEscapeDoesNotAffectTheNext) {
  const std::string bad = "SELECT {fn f(";
  // All three out-parameters may be null when only the status matters.
  EXPECT_EQ(SCR_ParseText(bad.data(), bad.data() + bad.size(), nullptr, nullptr, nullptr), 1);
  // Had the escape state leaked, AND would come back as a name (258) and "}" would close the
  // escape instead of being dropped.
  Scan s = LexAll("SELECT AND }");
  EXPECT_EQ(s.tokens, (std::vector<Tok>{{310, ""}, {273, ""}}));
  EXPECT_TRUE(s.fault); /* "}" outside an escape is no token */
}

TEST(ScannerState, EchoLongerThanTwentyThousandBytesStaysWhole) {
  // The statement holds only single blanks, so collapsing whitespace does not change it, and the
  // parse fails only at the final z, which makes the echo the entire 30027-byte statement.
  std::string sql = "SELECT a FROM t WHERE x = " + std::string(30000, 'y') + " z";
  char *position = nullptr;
  EXPECT_EQ(SCR_ParseText(sql.data(), sql.data() + sql.size(), nullptr, nullptr, &position), 1);
  ASSERT_NE(position, nullptr);
  // The comparison covers every byte, so an echo cut at any length shorter than the full statement
  // would fail here.
  EXPECT_EQ(std::string(position), sql + "^");
  std::free(position);
}

} // namespace
