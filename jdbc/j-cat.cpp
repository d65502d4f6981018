/* The catalog slots: each runs one DatabaseMetaData call on the statement's
 * connection, keeps the Java result on the statement and describes it as the
 * ODBC 3 result set of that function, so the ordinary fetch reads the rows.
 * The caller's parameter records are only read: the table-type list is
 * trimmed, upper-cased and rewritten in a private copy. */
#include <jni.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "jdbc/j-bridge.h"
#include "jdbc/j-common.h"
#include "jdbc/j-cat.h"
#include "jdbc/j-wrappers.h"
#include "support/log.h"

namespace {

// Short aliases of the nullability constants, so each table row reads as name, kind and
// nullability; they are undefined right after the tables.
#define NN CATN_NN
#define N CATN_N
#define U CATN_U
// Each table lists the described result columns in order, and hooks and column counts address them
// by position. For example, cat_FixColumns reads index 4 of kColumns as DATA_TYPE. Reordering an
// entry therefore breaks the fix-ups that read it.
const CatCol kTables[] = {
    {"TABLE_CAT", CATK_V128, U}, {"TABLE_SCHEM", CATK_V128, U}, {"TABLE_NAME", CATK_V128, U},
    {"TABLE_TYPE", CATK_V128, U}, {"REMARKS", CATK_V254, U}};
// Eighteen columns: cat_FixColumns leaves a row set with fewer than 18 columns untouched.
const CatCol kColumns[] = {
    {"TABLE_CAT", CATK_V128, N},        {"TABLE_SCHEM", CATK_V128, N},  {"TABLE_NAME", CATK_V128, NN},
    {"COLUMN_NAME", CATK_V128, NN},     {"DATA_TYPE", CATK_S, NN},      {"TYPE_NAME", CATK_V128, NN},
    {"COLUMN_SIZE", CATK_I, N},         {"BUFFER_LENGTH", CATK_I, N},   {"DECIMAL_DIGITS", CATK_S, N},
    {"NUM_PREC_RADIX", CATK_S, N},      {"NULLABLE", CATK_S, NN},       {"REMARKS", CATK_V254, N},
    {"COLUMN_DEF", CATK_V254, N},       {"SQL_DATA_TYPE", CATK_S, NN},  {"SQL_DATETIME_SUB", CATK_S, N},
    {"CHAR_OCTET_LENGTH", CATK_I, N},   {"ORDINAL_POSITION", CATK_I, NN}, {"IS_NULLABLE", CATK_V128, NN}};
// Nineteen columns. cat_FixProcedureColumns writes ORDINAL_POSITION (index 17) and IS_NULLABLE
// (index 18) itself, so the driver's values for them are never read.
const CatCol kProcColumns[] = {
    {"PROCEDURE_CAT", CATK_V128, N},    {"PROCEDURE_SCHEM", CATK_V128, N}, {"PROCEDURE_NAME", CATK_V128, NN},
    {"COLUMN_NAME", CATK_V128, NN},     {"COLUMN_TYPE", CATK_S, NN},      {"DATA_TYPE", CATK_S, NN},
    {"TYPE_NAME", CATK_V128, NN},       {"COLUMN_SIZE", CATK_I, N},       {"BUFFER_LENGTH", CATK_I, N},
    {"DECIMAL_DIGITS", CATK_S, N},      {"NUM_PREC_RADIX", CATK_S, N},    {"NULLABLE", CATK_S, NN},
    {"REMARKS", CATK_V254, N},          {"COLUMN_DEF", CATK_V254, N},     {"SQL_DATA_TYPE", CATK_S, NN},
    {"SQL_DATETIME_SUB", CATK_S, N},    {"CHAR_OCTET_LENGTH", CATK_I, N}, {"ORDINAL_POSITION", CATK_I, NN},
    {"IS_NULLABLE", CATK_V128, NN}};
const CatCol kProcedures[] = {
    {"PROCEDURE_CAT", CATK_V128, N},  {"PROCEDURE_SCHEM", CATK_V128, N},  {"PROCEDURE_NAME", CATK_V128, NN},
    {"NUM_INPUT_PARAMS", CATK_S, N},  {"NUM_OUTPUT_PARAMS", CATK_S, N},   {"NUM_RESULT_SETS", CATK_S, N},
    {"REMARKS", CATK_V254, N},        {"PROCEDURE_TYPE", CATK_S, N}};
const CatCol kTablePrivs[] = {
    {"TABLE_CAT", CATK_V128, N}, {"TABLE_SCHEM", CATK_V128, N}, {"TABLE_NAME", CATK_V128, NN},
    {"GRANTOR", CATK_V128, N},   {"GRANTEE", CATK_V128, NN},    {"PRIVILEGE", CATK_V128, NN},
    {"IS_GRANTABLE", CATK_V128, N}};
const CatCol kColumnPrivs[] = {
    {"TABLE_CAT", CATK_V128, N},   {"TABLE_SCHEM", CATK_V128, N}, {"TABLE_NAME", CATK_V128, NN},
    {"COLUMN_NAME", CATK_V128, NN}, {"GRANTOR", CATK_V128, N},    {"GRANTEE", CATK_V128, NN},
    {"PRIVILEGE", CATK_V128, NN},  {"IS_GRANTABLE", CATK_V128, N}};
// NON_UNIQUE is described as SMALLINT here; jdbc_DDStatistics narrows it to one byte when the
// driver's column 4 is not SMALLINT.
const CatCol kStatistics[] = {
    {"TABLE_CAT", CATK_V128, N},       {"TABLE_SCHEM", CATK_V128, N},  {"TABLE_NAME", CATK_V128, NN},
    {"NON_UNIQUE", CATK_S, N},         {"INDEX_QUALIFIER", CATK_V128, N}, {"INDEX_NAME", CATK_V128, N},
    {"TYPE", CATK_S, NN},              {"ORDINAL_POSITION", CATK_S, N}, {"COLUMN_NAME", CATK_V128, N},
    {"ASC_OR_DESC", CATK_A1, N},       {"CARDINALITY", CATK_I, N},     {"PAGES", CATK_I, N},
    {"FILTER_CONDITION", CATK_V128, N}};
const CatCol kPrimaryKeys[] = {
    {"TABLE_CAT", CATK_V128, N},    {"TABLE_SCHEM", CATK_V128, N}, {"TABLE_NAME", CATK_V128, NN},
    {"COLUMN_NAME", CATK_V128, NN}, {"KEY_SEQ", CATK_S, NN},       {"PK_NAME", CATK_V128, N}};
const CatCol kSpecialColumns[] = {
    {"SCOPE", CATK_S, N},       {"COLUMN_NAME", CATK_V128, NN}, {"DATA_TYPE", CATK_S, NN},
    {"TYPE_NAME", CATK_V128, NN}, {"COLUMN_SIZE", CATK_I, N},   {"BUFFER_LENGTH", CATK_I, N},
    {"DECIMAL_DIGITS", CATK_S, N}, {"PSEUDO_COLUMN", CATK_S, N}};
const CatCol kForeignKeys[] = {
    {"PKTABLE_CAT", CATK_V128, N},    {"PKTABLE_SCHEM", CATK_V128, N}, {"PKTABLE_NAME", CATK_V128, NN},
    {"PKCOLUMN_NAME", CATK_V128, NN}, {"FKTABLE_CAT", CATK_V128, N},   {"FKTABLE_SCHEM", CATK_V128, N},
    {"FKTABLE_NAME", CATK_V128, NN},  {"FKCOLUMN_NAME", CATK_V128, NN}, {"KEY_SEQ", CATK_S, NN},
    {"UPDATE_RULE", CATK_S, N},       {"DELETE_RULE", CATK_S, N},      {"FK_NAME", CATK_V128, N},
    {"PK_NAME", CATK_V128, N},        {"DEFERRABILITY", CATK_S, N}};
#undef NN
#undef N
#undef U

// The array length as the int that finish and cat_build_descs take; count(kTables) is 5.
template <size_t K>
constexpr int count(const CatCol (&)[K]) {
  return static_cast<int>(K);
}

// A null pointer and "" count alike, so an omitted argument and an empty one pick the same branch.
bool empty(const char *s) { return !s || !*s; }
// False for a null s, so a missing argument never matches a pattern.
bool is(const char *s, const char *t) { return s && strcmp(s, t) == 0; }

/* One catalog call in progress: the slot's entry scope, the resolved
 * statement and its wrapper context. */
struct CatCall {
  JStmt *stmt = nullptr;
  JWrapCtx ctx{};
  // Null when the statement has no connection; the wrapper then receives a null metadata object.
  jobject md = nullptr;
  bool presto = false;
  // Entered by enter(); its enter_stmt status is returned unchanged on failure, before any field
  // below is set.
  JSlotScope scope;

  /* Common first step; 0, 21 or 15. */
  int enter(DrvHandle h) {
    if (int rc = scope.enter_stmt(h)) return rc;
    stmt = scope.stmt;
    // The reset comes first, so the previous result, descriptors and prepared text are gone before
    // the new result is stored.
    StmtReset(stmt);
    jstmt_ctx(stmt, &ctx);
    md = stmt->conn ? stmt->conn->metadata : nullptr;
    presto = stmt->conn && stmt->conn->presto;
    return 0;
  }

  /* After the DatabaseMetaData call: keeps the result and describes it.
   * status: the call's; carry_on: a Presto failure that still answers an
   * empty result. */
  int finish(int status, jobject rs, bool carry_on, const CatCol *cols, int ncols, uint32_t kind,
             const CatRowHooks *hooks) {
    // With carry_on (Presto), a failed call falls through: keep is skipped, the columns are still
    // described and 0 is returned. The fetch then reads a described result with no driver rows.
    if (status && !carry_on) return status;
    int driver_cols = 0;
    if (!status && (status = keep(rs, &driver_cols))) return status;
    // cols is null for type information, whose descriptors cat_TypeInfoColDescs builds after this
    // returns.
    if (cols && cat_build_descs(stmt, cols, ncols, stmt->utf8)) return STATUS_NO_MEMORY;
    stmt->catalog_kind = kind;
    stmt->cat_hooks = hooks;
    /* The result takes the place of the prepared text, which the reset
     * released: not prepared, so an execute after it answers a sequence
     * error and never runs the text the call replaced. */
    stmt->flags |= JSTMT_EXECUTED | JSTMT_HAS_RESULT | JSTMT_DESCRIBED;
    // The dirty-parameters flag is cleared only when no parameter descriptors exist; bound ones
    // keep it.
    if (stmt->nparam_descs == 0) stmt->flags &= static_cast<uint16_t>(~JSTMT_PARAMS_DIRTY);
    // Kept so a slot can size its fetch or column types after finish, e.g. 17 against 13 for
    // procedure columns.
    last_driver_cols = driver_cols;
    return 0;
  }

  int last_driver_cols = 0;

  // Holds a global reference so the result outlives the caller's local frame. A null rs is a
  // success with zero driver columns.
  int keep(jobject rs, int *driver_cols) {
    *driver_cols = 0;
    if (!rs) return 0;
    JNIEnv *env = stmt->jenv;
    stmt->result_set = env->NewGlobalRef(rs);
    if (!stmt->result_set) return STATUS_NO_MEMORY;
    // The copied context drops the message list, so a failing getMetaData adds no diagnostic; the
    // exception is cleared below and the call still answers 0 with driver_cols 0.
    JWrapCtx quiet = ctx;
    quiet.msgs = nullptr;
    jobject rmd = nullptr;
    if (ResultSet_getMetaData(&quiet, rs, &rmd) == 0 && rmd) {
      stmt->result_md = env->NewGlobalRef(rmd);
      int n = 0;
      if (stmt->result_md && ResultSetMetaData_getColumnCount(&quiet, stmt->result_md, &n) == 0 && n > 0)
        *driver_cols = n;
    }
    if (env->ExceptionCheck()) env->ExceptionClear();
    return 0;
  }
};

/* A malloc'd text freed on scope exit. */
struct OwnedText {
  // Freed on every return path, including the early returns after types.p is replaced by the
  // Presto list.
  char *p = nullptr;
  ~OwnedText() { free(p); }
};

}  // namespace

// The output is never longer than the input, because trimming only removes bytes and each comma
// stays one comma; n + 1 bytes always suffice. For example, " table , view" becomes "TABLE,VIEW",
// and "a,,b" keeps its empty item as "A,,B".
char *cat_NormalizeTypeList(const char *types) {
  const char *s = types ? types : "";
  size_t n = strlen(s);
  char *out = static_cast<char *>(malloc(n + 1));
  if (!out) return nullptr;
  size_t w = 0;
  const char *p = s;
  for (;;) {
    const char *end = strchr(p, ',');
    if (!end) end = p + strlen(p);
    const char *a = p, *b = end;
    while (a < b && isspace(static_cast<unsigned char>(*a))) a++;
    while (b > a && isspace(static_cast<unsigned char>(b[-1]))) b--;
    for (; a < b; a++) {
      unsigned char ch = static_cast<unsigned char>(*a);
      // Bytes of 0x80 and above are copied as they are, so toupper never alters multibyte
      // characters.
      out[w++] = ch < 0x80 ? static_cast<char>(toupper(ch)) : static_cast<char>(ch);
    }
    // A trailing comma yields an empty last item: "a," gives "A,".
    if (!*end) break;
    out[w++] = ',';
    p = end + 1;
  }
  out[w] = '\0';
  return out;
}

int jdbc_DDTables(DrvHandle h, const DDTablesParams *p) {
  CatCall c;
  if (int st = c.enter(h)) return st;
  DDTablesParams none{};
  if (!p) p = &none;
  OwnedText types;
  types.p = cat_NormalizeTypeList(p->table_types);
  if (!types.p) return STATUS_NO_MEMORY;
  JStmt *stmt = c.stmt;
  jobject rs = nullptr;
  int st;
  // redirect names a described column (1 is TABLE_SCHEM, 3 is TABLE_TYPE in kTables) for the
  // fetch. read is the column count for the catalog list; both stay -1 for getTables.
  int redirect = -1, read = -1;
  const CatRowHooks *hooks = &cat_hooks_tables;
  // This compares the normalized text, so " % " also selects the table-type list.
  bool types_all = strcmp(types.p, "%") == 0;
  // The !types_all tests send a "%" type list with a "%" catalog or schema to getTables instead of
  // the catalog or schema lists.
  if (is(p->qualifier, "%") && empty(p->owner) && empty(p->table) && !types_all) {
    st = DatabaseMetaData_getCatalogs(&c.ctx, c.md, &rs);
    read = 1;
  } else if (is(p->owner, "%") && empty(p->qualifier) && empty(p->table) && !types_all) {
    st = DatabaseMetaData_getSchemas(&c.ctx, c.md, &rs);
    redirect = 1;
  } else if (types_all && empty(p->qualifier) && empty(p->owner) && empty(p->table)) {
    st = DatabaseMetaData_getTableTypes(&c.ctx, c.md, &rs);
    redirect = 3;
  } else {
    // On Presto, the list is rebuilt from the quoted items it recognises. "'TABLE'" becomes
    // "'TABLE','BASE TABLE'", and the presto hooks map "BASE TABLE" back to "TABLE" in the rows.
    if (c.presto) {
      char *presto_types = cat_AddBaseTableTypes(types.p);
      if (!presto_types) return STATUS_NO_MEMORY;
      free(types.p);
      types.p = presto_types;
      hooks = &cat_hooks_presto_tables;
    }
    st = DatabaseMetaData_getTables(&c.ctx, c.md, p->qualifier, p->owner, p->table, types.p, &rs);
  }
  // carry_on is false here, so any failure of the table calls is returned, Presto included.
  if (int f = c.finish(st, rs, false, kTables, count(kTables), JCAT_TABLES, hooks)) return f;
  stmt->fetch_redirect_col = redirect;
  // The redirected and catalog lists read one driver column; getTables keeps read at -1.
  stmt->fetch_col_count = redirect >= 0 ? 1 : read;
  return 0;
}

int jdbc_DDColumns(DrvHandle h, const DDColumnsParams *p) {
  CatCall c;
  if (int st = c.enter(h)) return st;
  DDColumnsParams none{};
  if (!p) p = &none;
  jobject rs = nullptr;
  int st = DatabaseMetaData_getColumns(&c.ctx, c.md, p->qualifier, p->owner, p->table, p->column, &rs);
  return c.finish(st, rs, false, kColumns, count(kColumns), JCAT_COLUMNS, &cat_hooks_columns);
}

int jdbc_DDProcedureColumns(DrvHandle h, const DDProcedureColumnsParams *p) {
  CatCall c;
  if (int st = c.enter(h)) return st;
  DDProcedureColumnsParams none{};
  if (!p) p = &none;
  jobject rs = nullptr;
  // carry_on stays false below, so a failed getProcedureColumns is reported on every driver.
  int st = DatabaseMetaData_getProcedureColumns(&c.ctx, c.md, p->qualifier, p->owner, p->procedure,
                                                p->column, &rs);
  if (int f = c.finish(st, rs, false, kProcColumns, count(kProcColumns), JCAT_PROC_COLUMNS,
                       &cat_hooks_proc_columns))
    return f;
  /* The columns up to REMARKS, and up to CHAR_OCTET_LENGTH from a driver
   * that has it (the hook fills the rest). */
  c.stmt->fetch_col_count = c.last_driver_cols >= 17 ? 17 : 13;
  return 0;
}

int jdbc_DDProcedures(DrvHandle h, const DDProceduresParams *p) {
  CatCall c;
  if (int st = c.enter(h)) return st;
  DDProceduresParams none{};
  if (!p) p = &none;
  jobject rs = nullptr;
  int st = DatabaseMetaData_getProcedures(&c.ctx, c.md, p->qualifier, p->owner, p->procedure, &rs);
  // carry_on is c.presto: on Presto a failing call answers an empty described result instead of
  // its status. The later slots do the same.
  return c.finish(st, rs, c.presto, kProcedures, count(kProcedures), JCAT_PROCEDURES, nullptr);
}

int jdbc_DDTablePrivileges(DrvHandle h, const DDTablePrivilegesParams *p) {
  CatCall c;
  if (int st = c.enter(h)) return st;
  DDTablePrivilegesParams none{};
  if (!p) p = &none;
  jobject rs = nullptr;
  int st = DatabaseMetaData_getTablePrivileges(&c.ctx, c.md, p->qualifier, p->owner, p->table, &rs);
  return c.finish(st, rs, c.presto, kTablePrivs, count(kTablePrivs), JCAT_TABLE_PRIVILEGES, nullptr);
}

int jdbc_DDColumnPrivileges(DrvHandle h, const DDColumnPrivilegesParams *p) {
  CatCall c;
  if (int st = c.enter(h)) return st;
  DDColumnPrivilegesParams none{};
  if (!p) p = &none;
  jobject rs = nullptr;
  int st = DatabaseMetaData_getColumnPrivileges(&c.ctx, c.md, p->qualifier, p->owner, p->table,
                                                p->column, &rs);
  return c.finish(st, rs, c.presto, kColumnPrivs, count(kColumnPrivs), JCAT_COLUMN_PRIVILEGES, nullptr);
}

int jdbc_DDStatistics(DrvHandle h, const DDStatisticsParams *p) {
  CatCall c;
  if (int st = c.enter(h)) return st;
  DDStatisticsParams none{};
  if (!p) p = &none;
  jobject rs = nullptr;
  // Each flag is passed as true when its ODBC value is 0.
  int st = DatabaseMetaData_getIndexInfo(&c.ctx, c.md, p->qualifier, p->owner, p->table, p->unique == 0,
                                         p->accuracy == 0, &rs);
  if (int f = c.finish(st, rs, c.presto, kStatistics, count(kStatistics), JCAT_STATISTICS,
                       &cat_hooks_statistics))
    return f;
  /* JDBC drivers answer NON_UNIQUE as a boolean. */
  int t = 5;
  if (c.last_driver_cols >= 4 && cat_driver_col_type(c.stmt, 4, c.last_driver_cols, &t) && t != 5)
    cat_bool_column(&c.stmt->cols[3]);
  return 0;
}

int jdbc_DDPrimaryKeys(DrvHandle h, const DDPrimaryKeysParams *p) {
  CatCall c;
  if (int st = c.enter(h)) return st;
  DDPrimaryKeysParams none{};
  if (!p) p = &none;
  jobject rs = nullptr;
  int st = DatabaseMetaData_getPrimaryKeys(&c.ctx, c.md, p->qualifier, p->owner, p->table, &rs);
  return c.finish(st, rs, c.presto, kPrimaryKeys, count(kPrimaryKeys), JCAT_PRIMARY_KEYS, nullptr);
}

int jdbc_DDSpecialColumns(DrvHandle h, const DDSpecialColumnsParams *p) {
  CatCall c;
  if (int st = c.enter(h)) return st;
  DDSpecialColumnsParams none{};
  if (!p) p = &none;
  jobject rs = nullptr;
  // identifier_type 2 selects version columns; any other value asks for the best row identifier
  // with the given scope.
  int st = p->identifier_type == 2
               ? DatabaseMetaData_getVersionColumns(&c.ctx, c.md, p->qualifier, p->owner, p->table, &rs)
               : DatabaseMetaData_getBestRowIdentifier(&c.ctx, c.md, p->qualifier, p->owner, p->table,
                                                       p->scope, p->nullable != 0, &rs);
  return c.finish(st, rs, c.presto, kSpecialColumns, count(kSpecialColumns), JCAT_SPECIAL_COLUMNS,
                  &cat_hooks_special_columns);
}

int jdbc_DDForeignKeys(DrvHandle h, const DDForeignKeysParams *p) {
  CatCall c;
  if (int st = c.enter(h)) return st;
  DDForeignKeysParams none{};
  if (!p) p = &none;
  jobject rs = nullptr;
  bool pk = !empty(p->pk_table), fk = !empty(p->fk_table);
  int st;
  // Only a primary-key table gives its exported keys, and only a foreign-key table gives its
  // imported keys. Both or neither ask for the cross reference.
  if (pk && !fk)
    st = DatabaseMetaData_getExportedKeys(&c.ctx, c.md, p->pk_qualifier, p->pk_owner, p->pk_table, &rs);
  else if (fk && !pk)
    st = DatabaseMetaData_getImportedKeys(&c.ctx, c.md, p->fk_qualifier, p->fk_owner, p->fk_table, &rs);
  else
    st = DatabaseMetaData_getCrossReference(&c.ctx, c.md, p->pk_qualifier, p->pk_owner, p->pk_table,
                                            p->fk_qualifier, p->fk_owner, p->fk_table, &rs);
  return c.finish(st, rs, c.presto, kForeignKeys, count(kForeignKeys), JCAT_FOREIGN_KEYS, nullptr);
}

int jdbc_DDTypeInfo(DrvHandle h, int16_t sql_type) {
  CatCall c;
  if (int st = c.enter(h)) return st;
  jobject rs = nullptr;
  int st = DatabaseMetaData_getTypeInfo(&c.ctx, c.md, &rs);
  // Presto's rows come from the built-in records through cat_FillBuiltinTypeInfo, but getTypeInfo
  // is still called, and its failure is carried on.
  uint32_t kind = c.presto ? JCAT_BUILTIN_TYPE_INFO : JCAT_TYPE_INFO;
  if (int f = c.finish(st, rs, c.presto, nullptr, 0, kind,
                       c.presto ? &cat_hooks_builtin_type_info : &cat_hooks_type_info))
    return f;
  JStmt *stmt = c.stmt;
  // Built only after finish, because the boolean-column check needs the driver column count that
  // finish stores.
  if (cat_TypeInfoColDescs(stmt, c.last_driver_cols, static_cast<int>(kind))) return STATUS_NO_MEMORY;
  // 91 to 93 are folded to 9 to 11 (91 becomes 9), the numbers type_info_skip compares against. A
  // filter of 0 passes every row.
  int f = sql_type;
  if (f == 91) f = 9;
  else if (f == 92) f = 10;
  else if (f == 93) f = 11;
  stmt->type_filter = static_cast<int16_t>(f);
  // The first 18 of the 19 described columns are read from the driver.
  stmt->fetch_col_count = 18;
  // Restarts the built-in list at its first record for this result.
  stmt->builtin_type_pos = 0;
  return 0;
}
