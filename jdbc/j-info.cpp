/* Information calls of the bridge: the broker handshake on the environment,
 * the agent items, current option values and ODBC information numbers of a
 * connection (from its DatabaseMetaData, its switches and fixed values) and
 * the statement's option values, plus the client type conversions. Every
 * answer is worked out as a (text, integer) pair inside one local frame;
 * a multi-call answer stops at the first failing call and answers its status. */
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "agent/protocol.h"
#include "agent/rowset.h"
#include "jdbc/j-bridge.h"
#include "jdbc/j-entries.h"
#include "jdbc/j-info.h"
#include "jdbc/j-wrappers.h"
#include "jdbc/j-call.h"
#include "jdbc/j-vm.h"
#include "support/hash.h"
#include "support/options.h"
#include "support/strutil.h"

/* ---- tables ---------------------------------------------------------------- */

const SqlConvertBit SqlConvertBits[23] = {
    {-7, 0x1000},  {-6, 0x2000},  {5, 0x10},      {4, 0x8},       {-5, 0x4000},  {6, 0x20},
    {7, 0x40},     {8, 0x80},     {2, 0x2},       {3, 0x4},       {1, 0x1},      {12, 0x100},
    {-1, 0x200},   {9, 0x8000},   {10, 0x10000},  {11, 0x20000},  {91, 0x8000},  {92, 0x10000},
    {93, 0x20000}, {-2, 0x400},   {-3, 0x800},    {-4, 0x40000},  {0, 0},
};

// Row 0 and the last row are null sentinels. The hash stores each row's index as its value, so a
// missing name reads back as 0, which is never a real row, and the fill loop stops at the trailing
// null. Each row holds a name, its bit and a category: 1 numeric, 2 string, 3 system, 4 time and
// date.
const ScalarFunctionRow ScalarFunctionTable[SCALAR_FUNCTION_ROWS + 2] = {
    {nullptr, 0, 0},
    /* numeric */
    {"ABS", 0x1, 1}, {"ACOS", 0x2, 1}, {"ASIN", 0x4, 1}, {"ATAN", 0x8, 1}, {"ATAN2", 0x10, 1},
    {"CEILING", 0x20, 1}, {"COS", 0x40, 1}, {"COT", 0x80, 1}, {"DEGREES", 0x40000, 1},
    {"EXP", 0x100, 1}, {"FLOOR", 0x200, 1}, {"LOG", 0x400, 1}, {"LOG10", 0x80000, 1},
    {"MOD", 0x800, 1}, {"PI", 0x10000, 1}, {"POWER", 0x100000, 1}, {"RADIANS", 0x200000, 1},
    {"RAND", 0x20000, 1}, {"ROUND", 0x400000, 1}, {"SIGN", 0x1000, 1}, {"SIN", 0x2000, 1},
    {"SQRT", 0x4000, 1}, {"TAN", 0x8000, 1}, {"TRUNCATE", 0x800000, 1},
    /* string */
    {"ASCII", 0x2000, 2}, {"CHAR", 0x4000, 2}, {"CONCAT", 0x1, 2}, {"DIFFERENCE", 0x8000, 2},
    {"INSERT", 0x2, 2}, {"LCASE", 0x40, 2}, {"LEFT", 0x4, 2}, {"LENGTH", 0x10, 2},
    {"LOCATE", 0x20, 2}, {"LOCATE_2", 0x10000, 2}, {"LTRIM", 0x8, 2}, {"REPEAT", 0x80, 2},
    {"REPLACE", 0x100, 2}, {"RIGHT", 0x200, 2}, {"RTRIM", 0x400, 2}, {"SOUNDEX", 0x20000, 2},
    {"SPACE", 0x40000, 2}, {"SUBSTRING", 0x800, 2}, {"UCASE", 0x1000, 2},
    /* system: DATABASE is the JDBC name of the database-name function */
    {"DBNAME", 0x2, 3}, {"USERNAME", 0x1, 3}, {"USER", 0x1, 3}, {"USERNAME", 0x1, 3},
    {"IFNULL", 0x4, 3}, {"DATABASE", 0x2, 3},
    /* time and date */
    {"CURDATE", 0x2, 4}, {"CURTIME", 0x200, 4}, {"DAYNAME", 0x8000, 4}, {"DAYOFMONTH", 0x4, 4},
    {"DAYOFWEEK", 0x8, 4}, {"DAYOFYEAR", 0x10, 4}, {"HOUR", 0x400, 4}, {"MINUTE", 0x800, 4},
    {"MONTH", 0x20, 4}, {"MONTHNAME", 0x10000, 4}, {"NOW", 0x1, 4}, {"QUARTER", 0x40, 4},
    {"SECOND", 0x1000, 4}, {"TIMESTAMPADD", 0x2000, 4}, {"TIMESTAMPDIFF", 0x4000, 4},
    {"WEEK", 0x80, 4}, {"YEAR", 0x100, 4},
    {nullptr, 0, 0},
};

// Handed to callers by pointer, with no copy, so it must stay unchanged for the life of the
// program.
const ClientTypeRow ClientTypeTable[CLIENT_TYPE_ROWS] = {
    {1, 32767, 0x2A31FE}, {5, 0, 0x2821FE},  {4, 0, 0x2821FE},
    {7, 0, 0x2821FE},     {8, 0, 0x2821FE},  {10, 0, 0x282400},
    {9, 0, 0x282200},     {11, 0, 0x282800}, {-2, 65533, 0x2A3000},
};

// Fills the shared name table once. A null table is reported as no memory, the same status as a
// failed insert.
int jdbc_fill_scalar_functions(HashTable *table) {
  if (!table) return STATUS_NO_MEMORY;
  // Starts after the leading sentinel and runs until the trailing null name.
  for (intptr_t row = 1; ScalarFunctionTable[row].name; row++) {
    // The row index, not a row pointer, is stored so that lookups can range-check what comes back.
    if (!hash_put(table, ScalarFunctionTable[row].name, reinterpret_cast<void *>(row)))
      return STATUS_NO_MEMORY;
  }
  return 0;
}

/* ---- derived masks ------------------------------------------------------------ */

static void or_name_bit(char *name, const HashTable *hash, int category, uint64_t *mask) {
  // Upper-cases in place, so a driver's list in any case matches the table's upper-case names; the
  // caller's buffer is changed.
  text_upper(name);
  // An unknown name gives null, which reads as row 0 and is rejected just below.
  intptr_t row = reinterpret_cast<intptr_t>(hash_get(hash, name));
  if (row <= 0 || row > SCALAR_FUNCTION_ROWS) return;
  const ScalarFunctionRow &r = ScalarFunctionTable[row];
  // One name table serves every category. A name counts only under the category asked for, so
  // LCASE found in a numeric-function list adds nothing.
  if (r.category == category) mask[0] |= static_cast<uint64_t>(static_cast<int64_t>(r.bit));
}

// Splits the comma-separated list in place and ORs the bit of each known name in the asked
// category. Only leading blanks of each name are skipped; a blank before a comma stays part of the
// name. Example for category 1: "abs, floor,Foo" gives ABS 0x1 | FLOOR 0x200 = 0x201, and FOO is
// ignored.
uint64_t scalarFunctionMask(char *list, const HashTable *hash, int category) {
  uint64_t mask = 0;
  // A null list or hash answers an empty mask.
  if (!hash || !list) return 0;
  char *p = list;
  while (*p && isspace(static_cast<unsigned char>(*p))) p++;
  char *name = p;
  for (; *p; p++) {
    if (*p != ',') continue;
    *p = '\0';
    or_name_bit(name, hash, category, &mask);
    char *q = p + 1;
    while (*q && isspace(static_cast<unsigned char>(*q))) q++;
    name = q;
    // Set one before the next name so the loop's increment lands on its first character.
    p = q - 1;
  }
  // The last name, or the whole list when there is no comma; an empty list gives an empty name,
  // which matches nothing.
  or_name_bit(name, hash, category, &mask);
  return mask;
}

// Asks the driver once for each target type in SqlConvertBits. On the first failing call it
// returns the bits gathered so far and sets the status. Example: from type 4, with yes for 12 and
// -5 only, the mask is 0x100 | 0x4000 = 0x4100.
uint64_t supportsConvertMask(JConn *conn, JWrapCtx *ctx, int *status, int from) {
  uint64_t mask = 0;
  *status = 0;
  // The {0, 0} row ends the loop. Some types share a bit (9 and 91 both give 0x8000), so a yes for
  // either sets it.
  for (const SqlConvertBit *row = SqlConvertBits; row->sql_type != 0; row++) {
    int yes = 0;
    int st = DatabaseMetaData_supportsConvert(ctx, conn->metadata, from, row->sql_type, &yes);
    if (st) {
      *status = st;
      return mask;
    }
    if (yes) mask |= row->bit;
  }
  return mask;
}

/* ---- answers ---------------------------------------------------------------------- */

namespace {

enum { TEXT_BUF = 4096 };

// One answer holds both shapes; shape() later picks text or integer by the code's value type. A
// path that succeeds without setting a field leaves 0 or empty text.
struct Answer {
  std::string text;
  int32_t ival = 0;
  // A null text is stored as empty.
  void set_text(const char *t) { text = t ? t : ""; }
};

/* A connection answer in progress: its wrapper context and metadata. */
struct ConnAsk {
  // The connection whose metadata and Connection object are asked; ans is the caller's Answer,
  // which every helper writes only on success.
  JConn *conn;
  JWrapCtx ctx;
  Answer *ans;

  // Raw boolean call; it writes nothing into the answer.
  int boolean(const char *method, int *out) {
    return DatabaseMetaData_getBoolean(&ctx, conn->metadata, method, out);
  }
  // Writes the integer only when the call succeeds, so a failure leaves the earlier value.
  int integer(const char *method) {
    int v = 0;
    int st = DatabaseMetaData_getInt(&ctx, conn->metadata, method, &v);
    if (!st) ans->ival = v;
    return st;
  }
  // Stack buffer of TEXT_BUF bytes; the text is stored only on success.
  int text(const char *method) {
    char buf[TEXT_BUF];
    buf[0] = '\0';
    int st = DatabaseMetaData_getString(&ctx, conn->metadata, method, buf, sizeof buf);
    if (!st) ans->set_text(buf);
    return st;
  }
  // Turns the boolean into the "Y"/"N" text items.
  int yes_no(const char *method) {
    int yes = 0;
    int st = boolean(method, &yes);
    if (!st) ans->set_text(yes ? "Y" : "N");
    return st;
  }
  /* One value when the method answers true, another when false. */
  int either(const char *method, int32_t when_true, int32_t when_false) {
    int yes = 0;
    int st = boolean(method, &yes);
    if (!st) ans->ival = yes ? when_true : when_false;
    return st;
  }
  /* m1 ? v1 : m2 ? v2 : ... : fallback; the first true answer ends it. */
  struct Step {
    const char *method;
    int32_t value;
  };
  // Example: with extended grammar false and core grammar true, the answer is 1; with both false
  // it is the fallback 0.
  int cascade(std::initializer_list<Step> steps, int32_t fallback) {
    for (const Step &s : steps) {
      int yes = 0;
      // A failing call ends the whole cascade with its status and leaves the answer untouched.
      if (int st = boolean(s.method, &yes)) return st;
      if (yes) {
        ans->ival = s.value;
        return 0;
      }
    }
    ans->ival = fallback;
    return 0;
  }
  /* One bit per true answer, asked in the order given. */
  int bits(std::initializer_list<Step> steps) {
    int32_t v = 0;
    for (const Step &s : steps) {
      int yes = 0;
      if (int st = boolean(s.method, &yes)) return st;
      if (yes) v |= s.value;
    }
    ans->ival = v;
    return 0;
  }
  // Every table bit lies below 0x1000000, so narrowing the mask to 32 bits loses none of them.
  int functions(const char *method, int category) {
    char buf[TEXT_BUF];
    buf[0] = '\0';
    int st = DatabaseMetaData_getString(&ctx, conn->metadata, method, buf, sizeof buf);
    if (st) return st;
    ans->ival = static_cast<int32_t>(
        static_cast<uint32_t>(scalarFunctionMask(buf, conn->scalar_functions, category)));
    return 0;
  }
  /* A text the Connection itself answers (getCatalog, getSchema). */
  int connection_text(int (*get)(JWrapCtx *, jobject, char *, size_t)) {
    char buf[TEXT_BUF];
    buf[0] = '\0';
    int st = get(&ctx, conn->connection, buf, sizeof buf);
    if (!st) ans->set_text(buf);
    return st;
  }
  int catalog() { return connection_text(Connection_getCatalog); }
};

/* From-types of the CONVERT_ items 53-71. */
const int16_t kConvertFrom[] = {-5, -2, -7, 1, 91, 3, 8, 6, 4, -1, 2, 7, 5, 92, 93, -6, -3, 12, -4};

/* Integer ODBC information numbers that have a fixed answer. The cursor
 * items claim only what the cursor layer carries out: no positioned
 * refresh (79, 144, 150), and no positioned operation at all on a
 * forward-only cursor (146). */
struct FixedInt {
  // Information number and its constant answer.
  uint16_t number;
  int32_t value;
};
// Searched before all the other tables, so a number listed here never reaches the driver.
const FixedInt kFixedInts[] = {
    {3, 0},        {4, 0},       {5, 0},        {8, 191},       {9, 1},      {12, 1},
    {43, 11},      {76, 0},      {78, 1},       {79, 29},       {81, 7},     {82, 74},
    {83, 0},       {109, 0},     {110, 0},      {116, 1},       {117, 0},    {144, 0x0E45},
    {145, 0x60FB}, {146, 0x0001}, {147, 0x5083}, {148, 0},       {149, 0},    {150, 0x0E4F},
    {151, 0x50EB}, {152, 1},     {153, 2},      {154, 1},       {163, 9},    {167, 0x64F},
    {168, 0x508B}, {169, 64},    {172, 7},      {10000, 0},     {10001, 0},  {10004, 0},
    {10005, 30},   {10021, 2},   {10022, 0},
};

/* Text ODBC information numbers that have a fixed answer. */
struct FixedText {
  // Information number and its constant text.
  uint16_t number;
  const char *text;
};
// These take effect only when the number is absent from kFixedInts.
const FixedText kFixedTexts[] = {
    {2, " "},   {7, "1.00.0000"}, {10, "03.50.0000"}, {11, "N"},     {13, "JDBC Server"},
    {45, "Table"}, {77, "03.50"}, {111, "Y"},         {10002, "Y"},  {10003, "Y"},
};

/* Integer items answered by one DatabaseMetaData int method. */
struct IntMethod {
  // Information number and the DatabaseMetaData method that answers it.
  uint16_t number;
  const char *method;
};
const IntMethod kIntMethods[] = {
    {0, "getMaxConnections"},         {26, "getDefaultTransactionIsolation"},
    {30, "getMaxColumnNameLength"},   {31, "getMaxCursorNameLength"},
    {33, "getMaxProcedureNameLength"}, {34, "getMaxCatalogNameLength"},
    {35, "getMaxTableNameLength"},    {97, "getMaxColumnsInGroupBy"},
    {98, "getMaxColumnsInIndex"},     {99, "getMaxColumnsInOrderBy"},
    {100, "getMaxColumnsInSelect"},   {101, "getMaxColumnsInTable"},
    {102, "getMaxIndexLength"},       {104, "getMaxRowSize"},
    {105, "getMaxStatementLength"},   {106, "getMaxTablesInSelect"},
    {107, "getMaxUserNameLength"},    {108, "getMaxCharLiteralLength"},
    {112, "getMaxBinaryLiteralLength"},
};

/* Items answered "Y" or "N" by one DatabaseMetaData boolean method. */
const IntMethod kYesNoMethods[] = {
    {19, "allTablesAreSelectable"},      {20, "allProceduresAreCallable"},
    {21, "supportsStoredProcedures"},    {25, "isReadOnly"},
    {27, "supportsExpressionsInOrderBy"}, {36, "supportsMultipleResultSets"},
    {37, "supportsMultipleTransactions"}, {38, "supportsOuterJoins"},
    {73, "supportsIntegrityEnhancementFacility"}, {87, "supportsColumnAliasing"},
    {103, "doesMaxRowSizeIncludeBlobs"}, {113, "supportsLikeEscapeClause"},
};

/* Items answered by one DatabaseMetaData string method. */
const IntMethod kTextMethods[] = {
    {18, "getDatabaseProductVersion"}, {39, "getSchemaTerm"},   {40, "getProcedureTerm"},
    {41, "getCatalogSeparator"},       {42, "getCatalogTerm"},  {47, "getUserName"},
    {89, "getSQLKeywords"},            {94, "getExtraNameCharacters"},
};

// These numbers succeed without setting anything, so they answer 0 and empty text.
bool is_zero_item(uint32_t n) {
  return (n >= 119 && n <= 143) || (n >= 155 && n <= 162) || (n >= 164 && n <= 166) || n == 170;
}

/* Class 04 on a connection. 1 for a number that is not answered. */
int conn_info(ConnAsk &a, uint32_t n) {
  Answer &ans = *a.ans;
  JConn *conn = a.conn;
  // Lookup order: fixed integers, fixed texts, int methods, yes/no methods, text methods, the
  // convert range, the zero items, and then the switch. A number found earlier wins.
  for (const FixedInt &f : kFixedInts)
    if (f.number == n) {
      ans.ival = f.value;
      return 0;
    }
  for (const FixedText &f : kFixedTexts)
    if (f.number == n) {
      ans.set_text(f.text);
      return 0;
    }
  for (const IntMethod &m : kIntMethods)
    if (m.number == n) return a.integer(m.method);
  for (const IntMethod &m : kYesNoMethods)
    if (m.number == n) return a.yes_no(m.method);
  for (const IntMethod &m : kTextMethods)
    if (m.number == n) return a.text(m.method);
  // The nineteen numbers index kConvertFrom: 53 gives from-type -5, and 71 gives -4.
  if (n >= 53 && n <= 71) {
    int st = 0;
    uint64_t mask = supportsConvertMask(conn, &a.ctx, &st, kConvertFrom[n - 53]);
    if (st) return st;
    // Keeps the low 32 bits of the mask.
    ans.ival = static_cast<int32_t>(static_cast<uint32_t>(mask));
    return 0;
  }
  if (is_zero_item(n)) return 0;

  switch (n) {
    case 1:
      // With force_static set, the driver is not asked and the answer is 0.
      if (conn->force_static) return 0;
      return a.integer("getMaxStatements");
    case 6:
      ans.set_text(program_desc.name);
      return 0;
    case 14:
      // With this switch on, the answer is empty text rather than the driver's escape.
      if (conn->no_search_escape) return 0;
      return a.text("getSearchStringEscape");
    case 15:
      return a.cascade({{"supportsExtendedSQLGrammar", 2}, {"supportsCoreSQLGrammar", 1}}, 0);
    case 16:
      return a.catalog();
    case 17:
      // A name set on the connection takes precedence over the driver's product name.
      if (conn->dbms_name) {
        ans.set_text(conn->dbms_name);
        return 0;
      }
      return a.text("getDatabaseProductName");
    case 22:
      // The order is reversed: a true answer gives 0, a false one gives 1.
      return a.either("nullPlusNonNullIsNull", 0, 1);
    case 23:
      return a.cascade({{"supportsOpenCursorsAcrossCommit", 2},
                        {"supportsOpenStatementsAcrossCommit", 1}},
                       0);
    case 24:
      return a.cascade({{"supportsOpenCursorsAcrossRollback", 2},
                        {"supportsOpenStatementsAcrossRollback", 1}},
                       0);
    case 28:
      // Asked in this order, so a driver that answers true to more than one method gets the first
      // value listed.
      return a.cascade({{"storesUpperCaseIdentifiers", 1},
                        {"storesLowerCaseIdentifiers", 2},
                        {"storesMixedCaseIdentifiers", 4},
                        {"supportsMixedCaseIdentifiers", 3}},
                       0);
    case 29:
      // A single blank stands in for the quote string when quoted identifiers are switched off.
      if (conn->no_quoted_identifier) {
        ans.set_text(" ");
        return 0;
      }
      return a.text("getIdentifierQuoteString");
    case 32: {
      /* Drivers that cannot tell get the common limit. */
      JWrapCtx quiet = a.ctx;
      // With no message list the failure posts nothing. A failure or a 0 both give 255; a driver
      // reporting 128 gives 128.
      quiet.msgs = nullptr;
      int v = 0;
      int st = DatabaseMetaData_getInt(&quiet, conn->metadata, "getMaxSchemaNameLength", &v);
      ans.ival = (st || v == 0) ? 255 : v;
      return 0;
    }
    case 44:
      ans.ival = scrollOptionsMask(conn);
      return 0;
    case 46: {
      int yes = 0;
      // A failing call returns its status; without transactions the answer stays 0 and the cascade
      // is not asked.
      if (int st = a.boolean("supportsTransactions", &yes)) return st;
      if (!yes) return 0;
      return a.cascade({{"dataDefinitionIgnoredInTransactions", 4},
                        {"dataDefinitionCausesTransactionCommit", 3},
                        {"supportsDataDefinitionAndDataManipulationTransactions", 2},
                        {"supportsDataManipulationTransactionsOnly", 1}},
                       0);
    }
    case 48:
      return a.either("supportsConvert", 1, 0);
    case 49:
      // With the presto switch the driver's function list is not read; a fixed mask answers
      // instead.
      if (conn->presto) {
        ans.ival = 0x7FEF7F;
        return 0;
      }
      return a.functions("getNumericFunctions", SCALAR_NUMERIC);
    case 50:
      if (conn->presto) {
        ans.ival = 0x715D59;
        return 0;
      }
      return a.functions("getStringFunctions", SCALAR_STRING);
    case 51:
      return a.functions("getSystemFunctions", SCALAR_SYSTEM);
    case 52:
      if (conn->presto) {
        ans.ival = 0x1E7FFF;
        return 0;
      }
      return a.functions("getTimeDateFunctions", SCALAR_TIMEDATE);
    case 72: {
      int32_t v = 0;
      // Each level's bit is the level itself. A driver supporting 2 and 8 answers 10, and a
      // failure at any level ends the item with that status.
      for (int level : {8, 4, 2, 1}) {
        int yes = 0;
        int st = DatabaseMetaData_supportsTransactionIsolationLevel(&a.ctx, conn->metadata,
                                                                     level, &yes);
        if (st) return st;
        if (yes) v |= level;
      }
      ans.ival = v;
      return 0;
    }
    case 74: {
      /* none (0), names that must differ from the table's (1), any (2) */
      int yes = 0;
      if (int st = a.boolean("supportsTableCorrelationNames", &yes)) return st;
      if (!yes) return 0;
      // True means names must differ (1); false means any name is allowed (2).
      return a.either("supportsDifferentTableCorrelationNames", 1, 2);
    }
    case 75:
      return a.either("supportsNonNullableColumns", 1, 0);
    case 80:
      return a.bits({{"supportsPositionedDelete", 1},
                     {"supportsPositionedUpdate", 2},
                     {"supportsSelectForUpdate", 4}});
    case 84:
      return a.cascade({{"usesLocalFiles", 2}, {"usesLocalFilePerTable", 1}}, 0);
    case 85:
      return a.cascade({{"nullsAreSortedAtEnd", 4},
                        {"nullsAreSortedAtStart", 2},
                        {"nullsAreSortedLow", 1}},
                       0);
    case 86:
      return a.bits({{"supportsAlterTableWithDropColumn", 2},
                     {"supportsAlterTableWithAddColumn", 1}});
    case 88:
      return a.cascade({{"supportsGroupByUnrelated", 3},
                        {"supportsGroupByBeyondSelect", 2},
                        {"supportsGroupBy", 1}},
                       0);
    case 90: {
      int yes = 0;
      if (int st = a.boolean("supportsOrderByUnrelated", &yes)) return st;
      // The answer is the inverse of the method: "N" when ORDER BY may name columns outside the
      // select list.
      ans.set_text(yes ? "N" : "Y");
      return 0;
    }
    case 91:
      return a.bits({{"supportsSchemasInDataManipulation", 1},
                     {"supportsSchemasInProcedureCalls", 2},
                     {"supportsSchemasInTableDefinitions", 4},
                     {"supportsSchemasInIndexDefinitions", 8},
                     {"supportsSchemasInPrivilegeDefinitions", 16}});
    case 92:
      return a.bits({{"supportsCatalogsInDataManipulation", 1},
                     {"supportsCatalogsInProcedureCalls", 2},
                     {"supportsCatalogsInTableDefinitions", 4},
                     {"supportsCatalogsInIndexDefinitions", 8},
                     {"supportsCatalogsInPrivilegeDefinitions", 16}});
    case 93:
      // When no method answers true, the fallback 3 is used rather than 0.
      return a.cascade({{"storesMixedCaseQuotedIdentifiers", 4},
                        {"storesLowerCaseQuotedIdentifiers", 2},
                        {"storesUpperCaseQuotedIdentifiers", 1}},
                       3);
    case 95:
      return a.bits({{"supportsCorrelatedSubqueries", 16},
                     {"supportsSubqueriesInQuantifieds", 8},
                     {"supportsSubqueriesInIns", 4},
                     {"supportsSubqueriesInExists", 2},
                     {"supportsSubqueriesInComparisons", 1}});
    case 96:
      return a.bits({{"supportsUnionAll", 2}, {"supportsUnion", 1}});
    case 114:
      return a.either("isCatalogAtStart", 1, 2);
    case 115:
    // Answered exactly as 115.
    case 65003:
      return a.cascade({{"supportsFullOuterJoins", 63}, {"supportsLimitedOuterJoins", 51}}, 0);
    case 118:
      return a.cascade({{"supportsANSI92FullSQL", 8},
                        {"supportsANSI92IntermediateSQL", 4},
                        {"supportsANSI92EntryLevelSQL", 1}},
                       0);
    default:
      return JINFO_UNSUPPORTED;
  }
}

/* Connection codes of classes 01, 03 and 04. */
int conn_answer(JConn *conn, uint32_t code, Answer *ans) {
  // The context starts empty and is filled from the connection before any call.
  ConnAsk a{conn, {}, ans};
  jconn_ctx(conn, &a.ctx);
  // Exact codes are matched first; anything else falls through to the class-based dispatch below.
  switch (code) {
    case 0x22010001: ans->ival = 0x2AFFFF; return 0;
    case 0x22010002:
    case 0x22010003:
    case 0x22010004:
    case 0x22010006:
    case 0x22010007:
    case 0x2201000E: ans->ival = 1; return 0;
    case 0x22010005:
    case 0x2201000A: ans->ival = 0; return 0;
    case 0x22010017:
    case 0x22010018:
      /* Items of the multi-threaded layer: no answer without it. */
      if (jdbc_single_threaded) return JINFO_UNSUPPORTED;
      ans->ival = 0;
      return 0;
    case 0x22010008:
      // Asking this item also marks the connection with keyset_client, so the query changes state
      // rather than only reading it.
      conn->keyset_client = 1;
      ans->ival = 1;
      return 0;
    case 0x22010009: ans->ival = 255; return 0;
    case 0x2201000B: ans->ival = conn->cursor_sensitivity == 1 ? 1 : 0; return 0;
    case 0x2101000D: return a.catalog();
    case JDBC_CURRENT_SCHEMA_ITEM: return a.connection_text(Connection_getSchema);
    case 0x22010011:
      conn->keyset_client = 1;
      ans->ival = conn->autocommit_off ? 0x349F : 0x359F;
      // Example: 0x359F & ~0x2000 = 0x159F, and 0x349F becomes 0x149F.
      if (jdbc_single_threaded) ans->ival &= ~0x2000; /* no XA */
      return 0;
    case 0x22010013: ans->ival = conn->utf8 == JMODE_UTF8 ? 1 : 0; return 0;
    case 0x22030000: {
      int on = 0;
      int st = Connection_getAutoCommit(&a.ctx, conn->connection, &on);
      if (!st) ans->ival = on ? 1 : 0;
      return st;
    }
    case 0x22030001: ans->ival = conn->read_only ? 1 : 0; return 0;
    case 0x2203006C: {
      int level = 0;
      int st = Connection_getTransactionIsolation(&a.ctx, conn->connection, &level);
      if (!st) ans->ival = level;
      return st;
    }
    default: break;
  }
  // Only codes of the information class reach conn_info, keyed by their number within the class.
  if (optcode_class(code) == OPTCODE_CLASS_INFO) return conn_info(a, optcode_number(code));
  return JINFO_UNSUPPORTED;
}

int stmt_answer(JStmt *stmt, uint32_t code, Answer *ans) {
  const ScrollState &s = stmt->scroll;
  JWrapCtx ctx;
  jstmt_ctx(stmt, &ctx);
  switch (code) {
    case 0x32010000:
      // The row count is reported only after DML; every other statement kind answers -1.
      ans->ival = stmt->parsed.kind == SQL_KIND_DML ? stmt->row_count : -1;
      return 0;
    case 0x32030000: {
      // Before any Statement object exists, the stored timeout answers without calling the driver.
      if (!stmt->statement) {
        ans->ival = jstmt_query_timeout(stmt);
        return 0;
      }
      int seconds = 0;
      int st = Statement_getQueryTimeout(&ctx, stmt->statement, &seconds);
      if (!st) ans->ival = seconds;
      return st;
    }
    // Narrowed to 32 bits for the integer answer.
    case 0x32030001: ans->ival = static_cast<int32_t>(stmt->max_rows); return 0;
    case 0x32030002: ans->ival = stmt->noscan ? 1 : 0; return 0;
    case 0x32030003: ans->ival = jstmt_max_length(stmt); return 0;
    case 0x32030006: ans->ival = s.cursor_type; return 0;
    case 0x32030007: ans->ival = s.concurrency; return 0;
    case 0x32030008: ans->ival = s.keyset_size; return 0;
    case 0x32030009: ans->ival = s.rowset_size; return 0;
    case 0x3203000A: ans->ival = s.simulate_cursor; return 0;
    case 0x3203000B: ans->ival = s.retrieve_data; return 0;
    case 0x3203000C: ans->ival = s.bookmarks; return 0;
    case 0x3203000D:
    case 0x3203000E: ans->ival = 0; return 0;
    case 0x32030419: {
      /* Only drivers with serial columns answer; the others answer 0. */
      if (stmt->statement) {
        JWrapCtx quiet = ctx;
        quiet.msgs = nullptr;
        int serial = 0;
        // The call uses a quiet context; on failure nothing is posted and the answer stays 0.
        if (Statement_getSerial(&quiet, stmt->statement, &serial) == 0) ans->ival = serial;
      }
      return 0;
    }
    case 0x3203041A: ans->ival = s.optimistic_columns; return 0;
    default: return JINFO_UNSUPPORTED;
  }
}

/* Copies the worked-out answer as the code's value type asks. */
int shape(uint32_t code, const Answer &ans, void *buf, uint32_t buflen, uint32_t *len) {
  // Text codes copy the text and integer codes copy the four-byte value; any other value type is
  // unsupported.
  switch (optcode_type(code)) {
    case OPTCODE_TYPE_STRING: {
      uint16_t out = 0;
      // Capped at 0xFFFF because the copy takes a 16-bit size.
      uint16_t size = buflen > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(buflen);
      if (buf && size > 0) (void)text_copy_out(ans.text.c_str(), static_cast<char *>(buf), size, &out);
      if (len) *len = out;
      return 0;
    }
    case OPTCODE_TYPE_INT:
      if (buf) {
        // A buffer too small for an int is an invalid argument; with no buffer, only the length 4
        // is reported.
        if (buflen < sizeof(int32_t)) return STATUS_INVALID_ARGUMENT;
        memcpy(buf, &ans.ival, sizeof ans.ival);
      }
      if (len) *len = sizeof(int32_t);
      return 0;
    default:
      return JINFO_UNSUPPORTED;
  }
}

}  // namespace

// Environment codes go to the environment handler. Connection and statement codes are worked out
// here, and any other kind is unsupported.
int jdbc_GetInfo(DrvHandle handle, uint32_t code, void *buf, uint32_t buflen, uint32_t *len) {
  uint32_t kind = optcode_kind(code);
  if (kind == OPTCODE_KIND_ENV) return jenv_GetInfo(handle, code, buf, buflen, len);
  if (kind != OPTCODE_KIND_CONN && kind != OPTCODE_KIND_STMT) return JINFO_UNSUPPORTED;

  Answer ans;
  int st;
  {
    // The scope covers only working out the answer; the Answer owns its text, so copying out after
    // the scope closes needs nothing from it.
    JSlotScope scope;
    bool of_conn = kind == OPTCODE_KIND_CONN;
    if (int rc = of_conn ? scope.enter_conn(handle) : scope.enter_stmt(handle)) return rc;
    st = of_conn ? conn_answer(scope.conn, code, &ans) : stmt_answer(scope.stmt, code, &ans);
  }
  // A failed answer is returned as is, and nothing is copied to the buffer.
  if (st) return st;
  return shape(code, ans, buf, buflen, len);
}

int jdbc_GetTypeConversions(DrvHandle conn, ClientTypeList *list) {
  if (!jdbc_conn_lookup(conn) || !list) return STATUS_INVALID_ARGUMENT;
  // Only the one list kind is filled; any other answers not capable.
  if (list->kind != CLIENT_TYPE_LIST_KIND) return STATUS_NOT_CAPABLE;
  list->rows.count = CLIENT_TYPE_ROWS;
  // Points the list at the static table without copying it, so the caller must not write through
  // it.
  list->rows.items = const_cast<ClientTypeRow *>(ClientTypeTable);
  return 0;
}
