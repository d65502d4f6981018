// Statement text scanning: escape translation for Presto and ordinary
// connections, marker counting and form, statement kinds, null-function
// blanking, the no-rows SELECT, the word splitter and the native-SQL copy.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jdbc/j-sql.h"
#include "support/log.h"

namespace {

// The flag passed here chooses Presto translation; with kPlain, escapes only lose their braces, ?
// markers stay as written, and function names are left unmapped.
const SqlConnTraits kPresto{true};
const SqlConnTraits kPlain{false};

// Holds copies of the record's outputs so they can still be checked after parse has cleared the
// record.
struct Parsed {
  int status;
  std::string text;
  std::string translated;
  int markers;
  int kind;
  int flags;
};

Parsed parse(const SqlConnTraits &conn, const char *sql) {
  ParsedStatement rec{};
  Parsed p{};
  p.status = parseStatement(&conn, &rec, sql);
  p.text = rec.text ? rec.text : "<none>";
  p.translated = rec.translated ? rec.translated : "<none>";
  p.markers = rec.markers;
  p.kind = rec.kind;
  p.flags = rec.flags;
  parsedStatementClear(&rec);
  return p;
}

// One row of the main table. Across the rows, kind 1 goes with SELECT text, even after
// parentheses. Kind 2 goes with INSERT, UPDATE and DELETE. Kind 3 goes with calls, WITH, empty
// text and an INSERT inside parentheses. Flag 2 appears whenever markers are counted, and flag 4
// on a call escape whose keyword is exactly call.
struct TranslateCase {
  const char *what;
  bool presto;
  const char *sql;
  const char *translated;
  int markers;
  int kind;
  int flags;
};

// Expected texts follow the translation rules: a function escape becomes a
// blank and the call, literals gain their type keyword on Presto, and other
// clauses lose only their braces.
const TranslateCase kTranslate[] = {
    {"quoted question mark is no marker", true, "SELECT 'a?b', ? FROM t", "SELECT 'a?b', \x01 FROM t", 1, 1, 2},
    {"quoted question mark plain", false, "SELECT 'a?b', ? FROM t", "SELECT 'a?b', ? FROM t", 1, 1, 2},
    {"date literal presto", true, "INSERT INTO t VALUES (?, {d '2001-02-03'})",
     "INSERT INTO t VALUES (\x01, DATE '2001-02-03')", 1, 2, 2},
    {"date literal plain keeps keyword", false, "INSERT INTO t VALUES (?, {d '2001-02-03'})",
     "INSERT INTO t VALUES (?, d '2001-02-03')", 1, 2, 2},
    {"time literal presto", true, "SELECT {t '10:11:12'}", "SELECT TIME '10:11:12'", 0, 1, 0},
    {"timestamp literal presto", true, "SELECT {ts '2001-02-03 10:11:12'}",
     "SELECT TIMESTAMP '2001-02-03 10:11:12'", 0, 1, 0},
    {"dt literal presto is a timestamp", true, "SELECT {dt '2001-02-03 10:11:12'}",
     "SELECT TIMESTAMP '2001-02-03 10:11:12'", 0, 1, 0},
    {"time literal plain", false, "SELECT {t '10:11:12'}", "SELECT t '10:11:12'", 0, 1, 0},
    {"timestamp literal plain", false, "SELECT {ts '2001-02-03 10:11:12'}", "SELECT ts '2001-02-03 10:11:12'", 0, 1, 0},
    {"atan found", true, "SELECT {fn atan(x)}", "SELECT  atan(x)", 0, 1, 0},
    {"log10 found", true, "SELECT {fn log10(x)}", "SELECT  log10(x)", 0, 1, 0},
    {"log is log2", true, "SELECT {fn log(x)}", "SELECT  log2(x)", 0, 1, 0},
    {"now replaces the call", true, "SELECT {fn now()}", "SELECT  now()", 0, 1, 0},
    {"week wraps its argument", true, "SELECT {fn week(d)}", "SELECT  week((d),1)", 0, 1, 0},
    {"upper case escape keyword", true, "SELECT {FN UCASE(name)}", "SELECT  upper(name)", 0, 1, 0},
    {"unknown function presto kept", true, "SELECT {fn foo(a, b)}", "SELECT  foo(a, b)", 0, 1, 0},
    {"function plain kept", false, "SELECT {fn ucase(name)}", "SELECT  ucase(name)", 0, 1, 0},
    {"convert integer presto", true, "SELECT {fn convert(x, SQL_INTEGER)}", "SELECT cast(x as BIGINT)", 0, 1, 0},
    {"convert binary presto has no cast", true, "SELECT {fn convert(x, SQL_BINARY)}", "SELECT x", 0, 1, 0},
    {"convert unknown type presto", true, "SELECT {fn convert(x, SQL_GUID)}", "SELECT x", 0, 1, 0},
    {"convert plain gives the expression", false, "SELECT {fn convert(x, SQL_INTEGER)}", "SELECT x", 0, 1, 0},
    {"convert last comma splits", true, "SELECT {fn CONVERT( concat(a,b) , SQL_CHAR ) }",
     "SELECT cast( concat(a,b)  as VARCHAR)", 0, 1, 0},
    {"convert without type vanishes", true, "SELECT {fn convert(x)}", "SELECT ", 0, 1, 0},
    {"convert with empty type vanishes", false, "SELECT {fn convert(x, )}", "SELECT ", 0, 1, 0},
    {"convert without parentheses vanishes", true, "SELECT {fn convert x, SQL_CHAR}", "SELECT ", 0, 1, 0},
    {"timestampadd day", true, "SELECT {fn timestampadd(SQL_TSI_DAY, 1, d)}", "SELECT  date_add( 'day' ,  1, d)", 0, 1, 0},
    {"timestampdiff frac", true, "SELECT {fn timestampdiff(SQL_TSI_FRAC, a, b)}",
     "SELECT  date_diff( 'millisecond' ,  a, b)", 0, 1, 0},
    {"timestampadd quarter with marker", true, "SELECT {fn timestampadd(SQL_TSI_QUARTER, ?, d)} FROM t",
     "SELECT  date_add( 'quarter' ,  \x01, d) FROM t", 1, 1, 2},
    {"timestampadd unit without comma vanishes", true, "SELECT {fn timestampadd(SQL_TSI_DAY 1)}", "SELECT ", 0, 1, 0},
    {"timestampadd without unit name", true, "SELECT {fn timestampadd('day', 1, d)}",
     "SELECT  date_add('day', 1, d)", 0, 1, 0},
    {"timestampadd plain kept", false, "SELECT {fn timestampadd(SQL_TSI_DAY, 1, d)}",
     "SELECT  timestampadd(SQL_TSI_DAY, 1, d)", 0, 1, 0},
    {"outer join plain loses braces", false, "SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x=b.x}",
     "SELECT * FROM oj a LEFT OUTER JOIN b ON a.x=b.x", 0, 1, 0},
    {"outer join presto is the join", true, "SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x=b.x}",
     "SELECT * FROM a LEFT OUTER JOIN b ON a.x=b.x", 0, 1, 0},
    {"like escape plain", false, "SELECT * FROM t WHERE a LIKE 'x\\_%' {escape '\\'}",
     "SELECT * FROM t WHERE a LIKE 'x\\_%' escape '\\'", 0, 1, 0},
    {"like escape presto", true, "SELECT * FROM t WHERE a LIKE 'x\\_%' {escape '\\'}",
     "SELECT * FROM t WHERE a LIKE 'x\\_%' escape '\\'", 0, 1, 0},
    {"call plain", false, "{call p(?, ?)}", "call p(?, ?)", 2, 3, 2 | 4},
    {"call presto", true, "{call p(?, ?)}", "call p(\x01, \x01)", 2, 3, 2 | 4},
    {"call with return value", false, "{? = call f(?)}", "? = call f(?)", 2, 3, 2 | 4},
    {"call with return value no blanks", false, "{?=call f}", "?=call f", 1, 3, 2 | 4},
    {"call without parameters", false, "  { CALL refresh }", "CALL refresh ", 0, 3, 4},
    {"callx is no call", false, "{callx p}", "callx p", 0, 3, 0},
    {"f-word other than fn vanishes", false, "SELECT a{foo}b", "SELECT ab", 0, 1, 0},
    {"fn without blank vanishes", true, "SELECT {fn}", "SELECT ", 0, 1, 0},
    {"fn glued to name vanishes", true, "SELECT {fnucase(x)}", "SELECT ", 0, 1, 0},
    {"unknown keyword kept", true, "SELECT {guid 'abc'}", "SELECT guid 'abc'", 0, 1, 0},
    {"nested functions inner first", true, "SELECT {fn ucase({fn lcase(x)})}", "SELECT  upper( lower(x))", 0, 1, 0},
    {"nested convert of function", true, "SELECT {fn convert({fn ucase(x)}, SQL_CHAR)}",
     "SELECT cast( upper(x) as VARCHAR)", 0, 1, 0},
    {"nested markers counted", false, "SELECT {fn concat(?, {fn ucase(?)})} FROM t WHERE a = ?",
     "SELECT  concat(?,  ucase(?)) FROM t WHERE a = ?", 3, 1, 2},
    {"nested markers presto", true, "SELECT {fn concat(?, {fn ucase(?)})} FROM t WHERE a = ?",
     "SELECT  concat(\x01,  upper(\x01)) FROM t WHERE a = \x01", 3, 1, 2},
    {"markers of a dropped escape are not counted", true, "SELECT {foo ?}, ?", "SELECT , \x01", 1, 1, 2},
    {"marker in a replaced call not counted", true, "SELECT {fn now(?)}", "SELECT  now()", 0, 1, 0},
    {"marker in a convert type not counted", true, "SELECT {fn convert(x, ?)}", "SELECT x", 0, 1, 0},
    {"plain counts the markers the driver sees", false, "SELECT {foo ?}, ?", "SELECT , ?", 2, 1, 2},
    {"vendor form whole content", true, "SELECT --*(d '2001-02-03'--*) FROM t", "SELECT DATE '2001-02-03' FROM t", 0, 1, 0},
    {"vendor form prefix skipped", true, "SELECT --*(Vendor(Microsoft),Product(ODBC), fn ucase(x)--*)",
     "SELECT  upper(x)", 0, 1, 0},
    {"vendor form inside brace", true, "SELECT {fn ucase(--*(fn lcase(x)--*))}", "SELECT  upper( lower(x))", 0, 1, 0},
    {"brace inside quotes of an escape", true, "SELECT {fn concat('}', x)}", "SELECT  concat('}', x)", 0, 1, 0},
    {"stray closing brace is text", false, "SELECT a} FROM t", "SELECT a} FROM t", 0, 1, 0},
    {"trailing semicolon dropped", false, "SELECT 1;   \t", "SELECT 1", 0, 1, 0},
    {"semicolon between statements", false, "SELECT 1;   SELECT 2", "SELECT 1;\nSELECT 2", 0, 1, 0},
    {"marker after semicolon counted", true, "DELETE FROM t;  ?", "DELETE FROM t;\n\x01", 1, 2, 2},
    {"line ends and control characters", false, "SELECT\r\n1\t,\x02 2", "SELECT\n\n1 ,  2", 0, 1, 0},
    {"stray marker byte blanked", true, "SELECT \x01 1", "SELECT   1", 0, 1, 0},
    {"markers in comments not counted", false, "SELECT ? -- what?\nFROM t /* ? */ WHERE \"a?\" = ?",
     "SELECT ? -- what?\nFROM t /* ? */ WHERE \"a?\" = ?", 2, 1, 2},
    {"markers in comments presto", true, "SELECT ? -- what?\nFROM t /* {x ? */ WHERE \"a?\" = ?",
     "SELECT \x01 -- what?\nFROM t /* {x ? */ WHERE \"a?\" = \x01", 2, 1, 2},
    {"doubled quote stays quoted", false, "SELECT 'it''s ?', ?", "SELECT 'it''s ?', ?", 1, 1, 2},
    {"escape open in a quote is text", false, "SELECT '{fn x' FROM t", "SELECT '{fn x' FROM t", 0, 1, 0},
    {"null function translated", false, "SELECT {fn null} FROM t", "SELECT  null FROM t", 0, 1, 0},
    {"leading blanks dropped", false, " \n\t select 1", "select 1", 0, 1, 0},
    {"parenthesised select", false, "(( select 1))", "(( select 1))", 0, 1, 0},
    {"update", false, "update t set a = ?", "update t set a = ?", 1, 2, 2},
    {"insert", false, "Insert into t values(1)", "Insert into t values(1)", 0, 2, 0},
    {"selectx is other", false, "selectx 1", "selectx 1", 0, 3, 0},
    {"insert after parenthesis is other", false, "(insert into t values(1))", "(insert into t values(1))", 0, 3, 0},
    {"with is other", false, "WITH x AS (SELECT 1) SELECT * FROM x", "WITH x AS (SELECT 1) SELECT * FROM x", 0, 3, 0},
    {"empty", false, "", "", 0, 3, 0},
};

// Every row must parse with status 0; SCOPED_TRACE names the row in any failure, so one loop
// covers the whole table.
TEST(ParseStatement, TranslatesEscapesMarkersAndKinds) {
  for (const auto &c : kTranslate) {
    SCOPED_TRACE(c.what);
    Parsed p = parse(c.presto ? kPresto : kPlain, c.sql);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.translated, c.translated);
    EXPECT_EQ(p.markers, c.markers);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.flags, c.flags);
  }
}

// Every function of the Presto map, called as {fn NAME(x)}.
struct FunctionCase {
  const char *name;
  const char *translated;
};
// Each expected text starts with a blank, which takes the place of the brace and fn, followed by
// the Presto call. For now, pi and the SQLTSI names the (x) argument is dropped, so those rows
// replace the whole call. The week row wraps its argument, as in the main table.
const FunctionCase kFunctions[] = {
    {"abs", " abs(x)"},
    {"acos", " acos(x)"},
    {"asin", " asin(x)"},
    {"atan", " atan(x)"},
    {"atan2", " atan2(x)"},
    {"ceiling", " ceiling(x)"},
    {"char", " chr(x)"},
    {"char_length", " length(x)"},
    {"character_length", " length(x)"},
    {"concat", " concat(x)"},
    {"cos", " cos(x)"},
    {"curdate", " current_date(x)"},
    {"current_date", " current_date(x)"},
    {"current_time", " current_time(x)"},
    {"current_timestamp", " current_timestamp(x)"},
    {"curtime", " current_time(x)"},
    {"day", " day(x)"},
    {"dayofmonth", " day_of_month(x)"},
    {"dayofweek", " day_of_week(x)"},
    {"dayofyear", " day_of_year(x)"},
    {"degrees", " degrees(x)"},
    {"exp", " exp(x)"},
    {"extract", " extract(x)"},
    {"floor", " floor(x)"},
    {"hour", " hour(x)"},
    {"lcase", " lower(x)"},
    {"length", " length(x)"},
    {"locate", " strpos(x)"},
    {"log", " log2(x)"},
    {"log10", " log10(x)"},
    {"ltrim", " ltrim(x)"},
    {"minute", " minute(x)"},
    {"mod", " mod(x)"},
    {"month", " month(x)"},
    {"now", " now()"},
    {"octet_length", " octet_length(x)"},
    {"pi", " pi()"},
    {"power", " pow(x)"},
    {"quarter", " quarter(x)"},
    {"radians", " radians(x)"},
    {"rand", " rand(x)"},
    {"replace", " replace(x)"},
    {"round", " round(x)"},
    {"rtrim", " rtrim(x)"},
    {"second", " second(x)"},
    {"sin", " sin(x)"},
    {"SQLTSIDAY", " 'day'"},
    {"SQLTSIFRAC", " 'millisecond'"},
    {"SQLTSIHOUR", " 'hour'"},
    {"SQLTSIMINUTE", " 'minute'"},
    {"SQLTSIMONTH", " 'month'"},
    {"SQLTSIQUARTER", " 'quarter'"},
    {"SQLTSISECOND", " 'second'"},
    {"SQLTSIWEEK", " 'week'"},
    {"SQLTSIYEAR", " 'year'"},
    {"sqrt", " sqrt(x)"},
    {"substring", " substr(x)"},
    {"tan", " tan(x)"},
    {"timestampadd", " date_add(x)"},
    {"timestampdiff", " date_diff(x)"},
    {"ucase", " upper(x)"},
    {"week", " week((x),1)"},
    {"year", " year(x)"},
};

// Every text passed to capture while a target is registered, in arrival order; tests clear it
// before the calls they check.
std::vector<std::string> g_logged;
// Log callback that ignores the target and level and keeps only the text.
void capture(LogTarget *, int, const char *text) { g_logged.emplace_back(text); }

// True when any captured line contains the warning for name anywhere in it, so text around the
// message does not matter.
bool logged_unknown(const char *name) {
  const std::string want = std::string("unknown escape function ") + name + " called";
  for (const auto &l : g_logged)
    if (l.find(want) != std::string::npos) return true;
  return false;
}

// Each row is parsed as written and again fully upper-cased; both translations are checked, and no
// warning may name the function.
TEST(ParseStatement, EveryPrestoFunctionTranslatesWithoutWarning) {
  // Pins the table at 63 rows, so a row dropped or added without updating this count fails at
  // once.
  ASSERT_EQ(sizeof kFunctions / sizeof kFunctions[0], 63u);
  g_logged.clear();
  // Registers capture for the whole loop; it is removed after the loop so later tests are not
  // recorded.
  LogTarget *t = log_add_callback(capture, nullptr, 7, ~0u, 0);
  for (const auto &f : kFunctions) {
    SCOPED_TRACE(f.name);
    std::string sql = std::string("{fn ") + f.name + "(x)}";
    Parsed p = parse(kPresto, sql.c_str());
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.translated, f.translated);
    EXPECT_FALSE(logged_unknown(f.name));
    // The lookup ignores case.
    std::string upper = sql;
    // Upper-cases the whole statement, including the fn keyword and the argument, to show that the
    // map lookup ignores case.
    for (char &ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    Parsed u = parse(kPresto, upper.c_str());
    std::string want = f.translated;
    // Rows whose translation keeps an argument list carry the argument as typed, so the expected
    // (x) becomes (X), as in {FN UCASE(X)} giving " upper(X)". The now and pi rows drop the
    // argument, and the SQLTSI rows have no parentheses, so their expected text stays as listed.
    if (std::strchr(f.translated, '(') && std::strcmp(f.name, "now") && std::strcmp(f.name, "pi")) {
      // the argument text follows the call as written
      want.replace(want.find("(x)"), 3, "(X)");
      if (std::strcmp(f.name, "week") == 0) want = " week((X),1)";
    }
    EXPECT_EQ(u.translated, want);
  }
  log_remove(t);
}

// A plain connection does no mapping and warns for every function, even ucase, which Presto maps.
// Presto warns only for names missing from its map.
TEST(ParseStatement, UnknownFunctionsAreLoggedByName) {
  g_logged.clear();
  LogTarget *t = log_add_callback(capture, nullptr, 7, ~0u, 0);
  parse(kPlain, "SELECT {fn ucase(a)}");
  EXPECT_TRUE(logged_unknown("ucase"));
  parse(kPresto, "SELECT {fn nosuchfn(a)}");
  EXPECT_TRUE(logged_unknown("nosuchfn"));
  // Cleared so that the empty check covers only the next two parses: convert on a plain
  // connection, and a mapped Presto name, both give no warning.
  g_logged.clear();
  parse(kPlain, "SELECT {fn convert(a, SQL_CHAR)}");
  parse(kPresto, "SELECT {fn atan(a)}");
  EXPECT_TRUE(g_logged.empty());
  log_remove(t);
}

struct ConvertCase {
  const char *type;
  const char *translated;
};
// Twenty-two type names. The integer and exact numeric kinds cast to BIGINT, the floating kinds to
// DOUBLE, and the character kinds to VARCHAR. SQL_BINARY has no cast, so the expression is left
// bare.
const ConvertCase kConvert[] = {
    {"SQL_BIGINT", "cast(x as BIGINT)"},
    {"SQL_BINARY", "x"},
    {"SQL_BIT", "cast(x as BOOLEAN)"},
    {"SQL_CHAR", "cast(x as VARCHAR)"},
    {"SQL_DATE", "cast(x as DATE)"},
    {"SQL_DECIMAL", "cast(x as BIGINT)"},
    {"SQL_DOUBLE", "cast(x as DOUBLE)"},
    {"SQL_FLOAT", "cast(x as DOUBLE)"},
    {"SQL_INTEGER", "cast(x as BIGINT)"},
    {"SQL_LONGVARBINARY", "cast(x as VARBINARY)"},
    {"SQL_LONGVARCHAR", "cast(x as VARCHAR)"},
    {"SQL_NUMERIC", "cast(x as BIGINT)"},
    {"SQL_REAL", "cast(x as DOUBLE)"},
    {"SQL_SMALLINT", "cast(x as BIGINT)"},
    {"SQL_TIME", "cast(x as TIME)"},
    {"SQL_TIMESTAMP", "cast(x as TIMESTAMP)"},
    {"SQL_TINYINT", "cast(x as BIGINT)"},
    {"SQL_VARBINARY", "cast(x as VARBINARY)"},
    {"SQL_VARCHAR", "cast(x as VARCHAR)"},
    {"SQL_WCHAR", "cast(x as VARCHAR)"},
    {"SQL_WLONGVARCHAR", "cast(x as VARCHAR)"},
    {"SQL_WVARCHAR", "cast(x as VARCHAR)"},
};

// Each type is checked on both connections: Presto gives the cast, while a plain connection always
// reduces convert to its first argument.
TEST(ParseStatement, EveryConvertTypeOnPresto) {
  // Pins the table at 22 rows.
  ASSERT_EQ(sizeof kConvert / sizeof kConvert[0], 22u);
  for (const auto &c : kConvert) {
    SCOPED_TRACE(c.type);
    std::string sql = std::string("{fn convert(x, ") + c.type + ")}";
    EXPECT_EQ(parse(kPresto, sql.c_str()).translated, c.translated);
    EXPECT_EQ(parse(kPlain, sql.c_str()).translated, "x");
  }
}

// Trace for DAY: "{fn timestampdiff(SQL_TSI_DAY,a,b)}" gives " date_diff( 'day' , a,b)". The
// function name is mapped, the unit becomes its quoted word with a blank on each side, and a blank
// is added after the comma that ends the unit.
TEST(ParseStatement, EveryIntervalUnit) {
  const struct {
    const char *unit;
    const char *quoted;
  } units[] = {{"DAY", "'day'"},         {"FRAC", "'millisecond'"}, {"HOUR", "'hour'"},
               {"MINUTE", "'minute'"},   {"MONTH", "'month'"},      {"QUARTER", "'quarter'"},
               {"SECOND", "'second'"},   {"WEEK", "'week'"},        {"YEAR", "'year'"}};
  for (const auto &u : units) {
    SCOPED_TRACE(u.unit);
    std::string sql = std::string("{fn timestampdiff(SQL_TSI_") + u.unit + ",a,b)}";
    EXPECT_EQ(parse(kPresto, sql.c_str()).translated, std::string(" date_diff( ") + u.quoted + " , a,b)");
  }
}

// An input and the client text expected after null-function blanking on a plain connection.
struct NullCase {
  const char *sql;
  const char *text;
};
// The clause is overwritten by "null" and blanks up to its own length.
const NullCase kNull[] = {
    {"SELECT {fn null} FROM t", "SELECT null      FROM t"},
    {"SELECT {FN (null)}", "SELECT null       "},
    {"SELECT {fn()}", "SELECT null  "},
    {"SELECT { fn null ( ) }", "SELECT null           "},
    {"SELECT {fn null()}, {fn ucase(a)}", "SELECT null       , {fn ucase(a)}"},
    {"SELECT {fn concat({fn null}, a)}", "SELECT {fn concat(null     , a)}"},
    {"SELECT {fn NULL}", "SELECT {fn NULL}"},
    {"SELECT {fn nullx}", "SELECT {fn nullx}"},
    {"SELECT '{fn null}'", "SELECT '{fn null}'"},
    {"SELECT a -- {fn null}\n", "SELECT a -- {fn null}\n"},
    {"SELECT --*(fn concat({fn null}, a)--*)", "SELECT --*(fn concat(null     , a)--*)"},
};

// Only the client text is checked here. The fn keyword may be in any case and may have blanks
// around it, and {fn()} also counts as null. Null itself must be lower case: NULL and nullx stay.
// Quotes and -- comments hide the clause. An inner {fn null} is blanked inside an outer escape or
// a --*( ) form, while the outer escape stays.
TEST(ParseStatement, NullFunctionBlankedInClientText) {
  for (const auto &c : kNull) {
    SCOPED_TRACE(c.sql);
    Parsed p = parse(kPlain, c.sql);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.text, c.text);
    // Blanking is done in place, so the text always keeps the input's length.
    EXPECT_EQ(p.text.size(), std::strlen(c.sql));
  }
}

// The client text loses only its leading blanks; on Presto too it keeps the escape and the ?
// markers, which are translated only in the translated text.
TEST(ParseStatement, ClientTextKeepsEscapesAndMarkers) {
  Parsed p = parse(kPresto, "  SELECT {fn ucase(?)} FROM t WHERE a = ?");
  EXPECT_EQ(p.text, "SELECT {fn ucase(?)} FROM t WHERE a = ?");
}

// sql is a std::string so that rows can hold generated input, such as nested(33) and the long
// marker list.
struct FailCase {
  const char *what;
  bool presto;
  std::string sql;
  int status;
};

// Wraps x in depth levels of {fn ucase(...)}. Depth 32 translates and depth 33 fails, which marks
// the nesting limit.
std::string nested(int depth) {
  std::string s = "SELECT ";
  for (int i = 0; i < depth; i++) s += "{fn ucase(";
  s += "x";
  for (int i = 0; i < depth; i++) s += ")}";
  return s;
}

// Even on failure both texts are allocated, and the client text equals the input. Clearing the
// record sets the text back to null.
TEST(ParseStatement, FailuresAnswerStatusWithBothTextsSet) {
  std::string many = "SELECT ";
  // 32768 ? markers, which the last row expects to be more than fit, giving status 48.
  for (int i = 0; i < 32768; i++) many += "?,";
  // Status 68 is expected for an unclosed escape, for nesting past 32 levels and for the marker
  // byte inside quotes on Presto; 48 is expected only for the marker overflow.
  const FailCase cases[] = {
      {"open escape", false, "SELECT {fn ucase(x) FROM t", 68},
      {"open vendor escape", true, "SELECT --*(fn ucase(x) FROM t", 68},
      {"nesting deeper than 32", true, nested(33), 68},
      {"marker byte inside quotes on presto", true, "SELECT 'a\x01'", 68},
      {"more markers than fit", false, many, 48},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ParsedStatement rec{};
    // Built per row because the connection type changes between rows.
    SqlConnTraits conn{c.presto};
    EXPECT_EQ(parseStatement(&conn, &rec, c.sql.c_str()), c.status);
    ASSERT_NE(rec.text, nullptr);
    ASSERT_NE(rec.translated, nullptr);
    EXPECT_EQ(std::string(rec.text), c.sql);
    parsedStatementClear(&rec);
    EXPECT_EQ(rec.text, nullptr);
  }
}

// Each of the 32 levels becomes a blank plus upper(, so the output holds 32 of them, then x, then
// 32 closing parentheses, with no brace left.
TEST(ParseStatement, NestingAtTheLimitTranslates) {
  std::string want = "SELECT ";
  for (int i = 0; i < 32; i++) want += " upper(";
  want += "x";
  for (int i = 0; i < 32; i++) want += ")";
  Parsed p = parse(kPresto, nested(32).c_str());
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.translated, want);
}

// The byte that Presto output uses for markers is an error inside quotes only on Presto. A plain
// connection keeps it in the literal and still counts the one real ?.
TEST(ParseStatement, MarkerByteInQuotesIsKeptOnOrdinaryConnection) {
  Parsed p = parse(kPlain, "SELECT 'a\x01', ?");
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.translated, "SELECT 'a\x01', ?");
  EXPECT_EQ(p.markers, 1);
}

// The name and argument lengths are above 65535, so a length cut to 16 bits would show. The
// unknown 100000-character name is kept, ucase maps to upper, and the d literal gains DATE.
TEST(ParseStatement, LongInputTranslatesExactly) {
  const std::string name(100000, 'n');
  const std::string arg(70000, 'a');
  std::string sql = "SELECT {fn " + name + "(" + arg + ")}, {fn ucase(" + arg + ")}, {d '" + arg + "'}";
  Parsed p = parse(kPresto, sql.c_str());
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.translated, "SELECT  " + name + "(" + arg + "),  upper(" + arg + "), DATE '" + arg + "'");
}

// The same record is parsed twice without clearing. The second parse replaces the text and resets
// the markers and flags to the new statement's values, and DELETE gives kind 2.
TEST(ParseStatement, ReparseReplacesPreviousTexts) {
  ParsedStatement rec{};
  ASSERT_EQ(parseStatement(&kPresto, &rec, "SELECT ?"), 0);
  EXPECT_EQ(rec.markers, 1);
  ASSERT_EQ(parseStatement(&kPresto, &rec, "DELETE FROM t"), 0);
  EXPECT_STREQ(rec.text, "DELETE FROM t");
  EXPECT_EQ(rec.markers, 0);
  EXPECT_EQ(rec.flags, 0);
  EXPECT_EQ(rec.kind, 2);
  parsedStatementClear(&rec);
}

// Both maps must be in strictly increasing sqlNameCompare order, since sqlMapFind searches them;
// each pair out of order is printed.
TEST(PrestoMaps, SortedForTheirSearch) {
  for (int i = 1; i < PRESTO_FUNCTION_ROWS; i++) {
    const char *a = PrestoFunctionMap[i - 1].name, *b = PrestoFunctionMap[i].name;
    EXPECT_LT(sqlNameCompare(a, std::strlen(a), b, std::strlen(b)), 0) << a << " " << b;
  }
  for (int i = 1; i < PRESTO_CONVERT_ROWS; i++) {
    const char *a = PrestoConvertMap[i - 1].name, *b = PrestoConvertMap[i].name;
    EXPECT_LT(sqlNameCompare(a, std::strlen(a), b, std::strlen(b)), 0) << a << " " << b;
  }
  // The lookup ignores case: CHARACTER_LENGTH finds row 8, which matches the position in
  // kFunctions.
  EXPECT_EQ(sqlMapFind(PrestoFunctionMap, PRESTO_FUNCTION_ROWS, "CHARACTER_LENGTH", 16), &PrestoFunctionMap[8]);
  // Only the 11 characters given are compared, so the trailing x of char_lengthx is ignored and
  // row 7 is found.
  EXPECT_EQ(sqlMapFind(PrestoFunctionMap, PRESTO_FUNCTION_ROWS, "char_lengthx", 11), &PrestoFunctionMap[7]);
  // No row equals chars, and the row named char, a prefix of the key, is not accepted.
  EXPECT_EQ(sqlMapFind(PrestoFunctionMap, PRESTO_FUNCTION_ROWS, "chars", 5), nullptr);
  // The convert map ignores case as well: sql_wchar finds row 19, the position of SQL_WCHAR in
  // kConvert.
  EXPECT_EQ(sqlMapFind(PrestoConvertMap, PRESTO_CONVERT_ROWS, "sql_wchar", 9), &PrestoConvertMap[19]);
}

struct NoRowsCase {
  const char *what;
  const char *sql;
  const char *result;
};
// Each SELECT gains WHERE 1=0 and LIMIT 0, so it returns its columns but no rows. For example,
// "SELECT a FROM t" becomes "SELECT a FROM t WHERE 1=0  LIMIT 0 ". An existing condition follows
// as AND, and a GROUP BY part is kept. Without a condition, ORDER BY and UNION parts are cut. A
// condition holding the marker byte is dropped up to GROUP BY. A group holding it is kept, but cut
// at the next clause word. Words in parentheses count as one, so a subquery's WHERE is not seen.
// Statements whose first word is not SELECT come back unchanged.
const NoRowsCase kNoRows[] = {
    {"order by is cut", "SELECT a FROM t ORDER BY a", "SELECT a FROM t  WHERE 1=0  LIMIT 0 "},
    {"condition and group kept", "SELECT a, count(*) FROM t WHERE x = 1 GROUP BY a HAVING count(*) > 1",
     "SELECT a, count(*) FROM t  WHERE 1=0 AND  x = 1 GROUP BY a HAVING count(*) > 1 LIMIT 0 "},
    {"plain select", "SELECT a FROM t", "SELECT a FROM t WHERE 1=0  LIMIT 0 "},
    {"condition to the end", "select a from t where b = 2 order by a",
     "select a from t  WHERE 1=0 AND  b = 2 order by a LIMIT 0 "},
    {"marker in condition drops it", "SELECT a FROM t WHERE x = \x01", "SELECT a FROM t  WHERE 1=0  LIMIT 0 "},
    {"marker in condition before group", "SELECT a FROM t WHERE x = \x01 GROUP BY a",
     "SELECT a FROM t  WHERE 1=0 GROUP BY a LIMIT 0 "},
    {"group without condition", "SELECT a FROM t GROUP BY a ORDER BY a",
     "SELECT a FROM t  WHERE 1=0 GROUP BY a ORDER BY a LIMIT 0 "},
    {"marker in group by goes on to stop", "SELECT a FROM t GROUP BY \x01 ORDER BY a",
     "SELECT a FROM t  WHERE 1=0 GROUP BY \x01  LIMIT 0 "},
    {"union cut", "  select x from t union select y from u", "  select x from t  WHERE 1=0  LIMIT 0 "},
    {"short words are not keywords", "SELECT w, o FROM t", "SELECT w, o FROM t WHERE 1=0  LIMIT 0 "},
    {"subquery in parentheses is one word", "SELECT a FROM (SELECT b FROM u WHERE c=1) WHERE d=2",
     "SELECT a FROM (SELECT b FROM u WHERE c=1)  WHERE 1=0 AND  d=2 LIMIT 0 "},
    {"clause after a second from ends the group", "SELECT a FROM t GROUP BY \x01 FROM u HAVING b",
     "SELECT a FROM t  WHERE 1=0 GROUP BY \x01 FROM u  LIMIT 0 "},
    {"second from after where keeps the cut", "SELECT a FROM t WHERE b FROM u ORDER BY c",
     "SELECT a FROM t  WHERE 1=0 AND  b FROM u ORDER BY c LIMIT 0 "},
    {"not a select", "UPDATE t SET a = 1", "UPDATE t SET a = 1"},
    {"selectx is not select", "SELECTX a FROM t", "SELECTX a FROM t"},
};

// The result is a new buffer freed with std::free, even when the statement comes back unchanged.
TEST(MakeNoRowsSelect, Examples) {
  for (const auto &c : kNoRows) {
    SCOPED_TRACE(c.what);
    char *r = makeNoRowsSelect(c.sql);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r, c.result);
    std::free(r);
  }
}

struct TokenCase {
  const char *what;
  const char *text;
  std::vector<std::string> words;
};
// Words end at blanks, and a comma is a word of its own. Quotes, braces and parentheses hold
// blanks and commas inside one word, and a doubled quote keeps the quote open. Parentheses do not
// nest: in "(a (b) c)" the word ends at the first closing parenthesis, giving "(a (b)" and then
// "c)". An unclosed quote or parenthesis runs to the end of the text.
const TokenCase kTokens[] = {
    {"comma is a word", "  abc, d", {"abc", ",", "d"}},
    {"parenthesis skipped inside a word", "f('a b', c) x", {"f('a b', c)", "x"}},
    {"parentheses do not nest", "(a (b) c) d", {"(a (b)", "c)", "d"}},
    {"doubled quotes", "'it''s x' y", {"'it''s x'", "y"}},
    {"braces enclose", "{fn a, b} c", {"{fn a, b}", "c"}},
    {"unclosed quote runs to the end", "x 'open, y", {"x", "'open, y"}},
    {"unclosed parenthesis runs to the end", "f(a b", {"f(a b"}},
    {"double quotes", "\"a b\",\"c\"", {"\"a b\"", ",", "\"c\""}},
    {"blank text", "   ", {}},
};

// Calls tokenizeSql until it returns null. Words are pointers into the text with length n and no
// terminator, hence the string built from pointer and length. The cursor must be null afterwards,
// even for blank text.
TEST(TokenizeSql, SplitsWords) {
  for (const auto &c : kTokens) {
    SCOPED_TRACE(c.what);
    const char *cur = c.text;
    std::vector<std::string> got;
    int n = -1;
    while (const char *w = tokenizeSql(&cur, &n)) got.emplace_back(w, static_cast<size_t>(n));
    EXPECT_EQ(got, c.words);
    EXPECT_EQ(cur, nullptr);
  }
}

// Trace on "ab  cd,e": the first word is "ab" (n 2), and the cursor stops on the blank after it.
// The second is "cd", with the cursor on the comma. The comma comes back as a one-character word.
// The last word, e, sets the cursor to null.
TEST(TokenizeSql, CursorStopsOnTheEndingCharacter) {
  const char *text = "ab  cd,e";
  const char *cur = text;
  int n = 0;
  EXPECT_EQ(tokenizeSql(&cur, &n), text);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(cur, text + 2);
  EXPECT_EQ(tokenizeSql(&cur, &n), text + 4);
  EXPECT_EQ(cur, text + 6);
  EXPECT_EQ(tokenizeSql(&cur, &n), text + 6);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(cur, text + 7);
  EXPECT_EQ(tokenizeSql(&cur, &n), text + 7);
  EXPECT_EQ(cur, nullptr);
  EXPECT_EQ(tokenizeSql(&cur, &n), nullptr);
  // A null cursor pointer also gives null.
  EXPECT_EQ(tokenizeSql(nullptr, &n), nullptr);
}

// The answer is copied into size bytes with a terminating zero. When it does not fit, size-1
// characters are copied, 19 is returned, and the copied length is reported. Example: "abc" with
// size 3 gives "ab" and length 2, while size 4 fits and returns 0. A null answer copies an empty
// string and returns 0.
TEST(NativeSqlCopyOut, CutsToTheBuffer) {
  const struct {
    const char *answer;
    int size;
    int status;
    const char *copied;
    int length;
  } cases[] = {
      {"abc", 3, 19, "ab", 2},
      {"abc", 4, 0, "abc", 3},
      {"abc", 1, 19, "", 0},
      {nullptr, 4, 0, "", 0},
  };
  for (const auto &c : cases) {
    char buf[8];
    // Filled with z so that the last check sees any byte written at buf[size].
    std::memset(buf, 'z', sizeof buf);
    // Starts at 99 so that a length left unwritten shows.
    uint16_t len = 99;
    EXPECT_EQ(nativeSqlCopyOut(c.answer, buf, c.size, &len), c.status);
    EXPECT_STREQ(buf, c.copied);
    EXPECT_EQ(len, c.length);
    EXPECT_EQ(buf[c.size], 'z');  // nothing written past the buffer
  }
  uint16_t len = 99;
  // A null buffer copies nothing and sets the length to 0, yet still returns 19, although 10 bytes
  // would hold the answer.
  EXPECT_EQ(nativeSqlCopyOut("abc", nullptr, 10, &len), 19);
  EXPECT_EQ(len, 0);
}

}  // namespace
