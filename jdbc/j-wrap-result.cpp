/* Wrappers of java.sql.ResultSet, ResultSetMetaData and DatabaseMetaData,
 * and the String[] of table types for getTables. Same pattern as the
 * statement wrappers: trace, convert, call through the cached helpers,
 * answer CheckException's status on failure; the ResultSets of catalog
 * calls are local references handed to the caller. */
#include <cstdlib>
#include <cstring>

#include "jdbc/j-errors.h"
#include "jdbc/j-wrap-conv.h"
#include "jdbc/j-wrappers.h"
#include "jdbc/j-call.h"
#include "support/log.h"

static const char kGetString[] = "(I)Ljava/lang/String;";

/* ---- ResultSet ----------------------------------------------------------- */

int ResultSet_getCursorName(JWrapCtx *c, jobject rs, char *buf, uint16_t cap, uint16_t *len) {
  JW_ENTER(c, "ResultSet.getCursorName");
  jobject s = nullptr;
  if (int st = jw_get_object0(c, rs, "getCursorName", "()Ljava/lang/String;", &s)) return st;
  JwLocal hold(c->env, s);
  char *name = s ? JStringToC(c->env, static_cast<jstring>(s), c->utf8) : nullptr;
  c->env->ExceptionClear();
  int cut = text_copy_out(name ? name : "", buf, cap, len);
  std::free(name);
  return cut ? STATUS_TRUNCATED : 0;
}

int ResultSet_getBoolean(JWrapCtx *c, jobject rs, int col, int *out) {
  JW_ENTER(c, "ResultSet.getBoolean");
  return jw_get_boolean(c, rs, col, out);
}

int ResultSet_getByte(JWrapCtx *c, jobject rs, int col, int8_t *out) {
  JW_ENTER(c, "ResultSet.getByte");
  return jw_get_byte(c, rs, col, out);
}

int ResultSet_getShort(JWrapCtx *c, jobject rs, int col, int16_t *out) {
  JW_ENTER(c, "ResultSet.getShort");
  return jw_get_short(c, rs, col, out);
}

int ResultSet_getInt(JWrapCtx *c, jobject rs, int col, int32_t *out) {
  JW_ENTER(c, "ResultSet.getInt");
  return jw_get_int(c, rs, col, out);
}

int ResultSet_getFloat(JWrapCtx *c, jobject rs, int col, float *out) {
  JW_ENTER(c, "ResultSet.getFloat");
  return jw_get_float(c, rs, col, out);
}

int ResultSet_getDouble(JWrapCtx *c, jobject rs, int col, double *out) {
  JW_ENTER(c, "ResultSet.getDouble");
  return jw_get_double(c, rs, col, out);
}

int ResultSet_getString(JWrapCtx *c, jobject rs, int col, char *buf, size_t cap, long *len) {
  JW_ENTER(c, "ResultSet.getString");
  return jw_get_string(c, rs, col, buf, cap, len);
}

int ResultSet_getString_5(JWrapCtx *c, jobject rs, int col, char *buf, size_t cap, long *len) {
  JW_ENTER(c, "ResultSet.getString_5");
  jobject v = nullptr;
  if (int st = jw_get_object(c, rs, "getObject", "(I)Ljava/lang/Object;", col, &v)) return st;
  if (!v) return jw_fixed_text(c, nullptr, c->utf8, buf, cap, len);
  JwLocal hold(c->env, v);
  jclass dec = JFindClass(c->env, "java/math/BigDecimal");
  if (!dec) c->env->ExceptionClear();
  if (!dec || !c->env->IsInstanceOf(v, dec)) return ResultSet_getString(c, rs, col, buf, cap, len);
  jobject s = nullptr;
  if (int st = jw_get_object0(c, v, "toPlainString", "()Ljava/lang/String;", &s)) return st;
  JwLocal hold_s(c->env, s);
  return jw_fixed_text(c, static_cast<jstring>(s), c->utf8, buf, cap, len);
}

int ResultSet_getStringLong(JWrapCtx *c, jobject rs, int col, LongValue *lv) {
  JW_ENTER(c, "ResultSet.getString");
  return jw_get_string_long(c, rs, col, lv);
}

int ResultSet_getStringW(JWrapCtx *c, jobject rs, int col, wchar_t *buf, size_t cap, long *len) {
  JW_ENTER(c, "ResultSet.getString");
  return jw_get_string_w(c, rs, col, buf, cap, len);
}

int ResultSet_getStringLongW(JWrapCtx *c, jobject rs, int col, LongValue *lv) {
  JW_ENTER(c, "ResultSet.getString");
  return jw_get_string_long_w(c, rs, col, lv);
}

int ResultSet_getBytes(JWrapCtx *c, jobject rs, int col, void *buf, size_t cap, long *len) {
  JW_ENTER(c, "ResultSet.getBytes");
  return jw_get_bytes(c, rs, col, buf, cap, len);
}

int ResultSet_getBytesLong(JWrapCtx *c, jobject rs, int col, LongValue *lv) {
  JW_ENTER(c, "ResultSet.getBytes");
  return jw_get_bytes_long(c, rs, col, lv);
}

int ResultSet_getDate(JWrapCtx *c, jobject rs, int col, RsDate *out) {
  JW_ENTER(c, "ResultSet.getDate");
  return jw_get_date(c, rs, col, out);
}

int ResultSet_getTime(JWrapCtx *c, jobject rs, int col, RsTime *out) {
  JW_ENTER(c, "ResultSet.getTime");
  return jw_get_time(c, rs, col, out);
}

int ResultSet_getTimestamp(JWrapCtx *c, jobject rs, int col, RsTimestamp *out) {
  JW_ENTER(c, "ResultSet.getTimestamp");
  return jw_get_timestamp(c, rs, col, out);
}

int ResultSet_wasNull(JWrapCtx *c, jobject rs, int *out) {
  JW_ENTER(c, "ResultSet.wasNull");
  return jw_bool_call0(c, rs, "wasNull", out);
}

int ResultSet_getMetaData(JWrapCtx *c, jobject rs, jobject *md) {
  JW_ENTER(c, "ResultSet.getMetaData");
  return jw_get_object0(c, rs, "getMetaData", "()Ljava/sql/ResultSetMetaData;", md);
}

int ResultSet_close(JWrapCtx *c, jobject rs) {
  JW_ENTER(c, "ResultSet.close");
  return jw_void_call0(c, rs, "close");
}

int ResultSet_next(JWrapCtx *c, jobject rs, int *has_row) {
  JW_ENTER(c, "ResultSet.next");
  return jw_bool_call0(c, rs, "next", has_row);
}

/* ---- ResultSetMetaData --------------------------------------------------- */

int ResultSetMetaData_getColumnCount(JWrapCtx *c, jobject md, int *out) {
  JW_ENTER(c, "ResultSetMetaData.getColumnCount");
  return jw_int_call0(c, md, "getColumnCount", out);
}

#define JW_MD_INT(fn, method)                                              \
  int ResultSetMetaData_##fn(JWrapCtx *c, jobject md, int col, int *out) { \
    JW_ENTER(c, "ResultSetMetaData." method);                              \
    return jw_int_call(c, md, method, col, out);                           \
  }
#define JW_MD_BOOL(fn, method)                                             \
  int ResultSetMetaData_##fn(JWrapCtx *c, jobject md, int col, int *out) { \
    JW_ENTER(c, "ResultSetMetaData." method);                              \
    return jw_bool_call(c, md, method, col, out);                          \
  }

JW_MD_INT(getColumnDisplaySize, "getColumnDisplaySize")
JW_MD_INT(getColumnType, "getColumnType")
JW_MD_INT(getPrecision, "getPrecision")
JW_MD_INT(getScale, "getScale")
JW_MD_INT(isNullable, "isNullable")
JW_MD_BOOL(isCaseSensitive, "isCaseSensitive")
JW_MD_BOOL(isAutoIncrement, "isAutoIncrement")
JW_MD_BOOL(isSearchable, "isSearchable")
JW_MD_BOOL(isReadOnly, "isReadOnly")
JW_MD_BOOL(isWritable, "isWritable")
#undef JW_MD_INT
#undef JW_MD_BOOL

int ResultSetMetaData_getColumnLabel(JWrapCtx *c, jobject md, int col, char *name) {
  JW_ENTER(c, "ResultSetMetaData.getColumnLabel");
  jobject s = nullptr;
  if (int st = jw_get_object(c, md, "getColumnLabel", kGetString, col, &s)) return st;
  JwLocal hold(c->env, s);
  char *label = s ? JStringToC(c->env, static_cast<jstring>(s), c->utf8) : nullptr;
  c->env->ExceptionClear();
  std::memset(name, 0, JW_LABEL_BYTES);
  if (label) {
    size_t n = std::strlen(label);
    std::memcpy(name, label, n < size_t{JW_LABEL_BYTES} ? n : size_t{JW_LABEL_BYTES});
  }
  std::free(label);
  return 0;
}

static int md_text_long(JWrapCtx *c, jobject md, const char *method, int col, char **out) {
  jobject s = nullptr;
  if (int st = jw_get_object(c, md, method, kGetString, col, &s)) return st;
  JwLocal hold(c->env, s);
  *out = s ? JStringToC(c->env, static_cast<jstring>(s), c->utf8) : strdup("");
  c->env->ExceptionClear();
  return 0;
}

int ResultSetMetaData_getColumnLabelLong(JWrapCtx *c, jobject md, int col, char **out) {
  JW_ENTER(c, "ResultSetMetaData.getColumnLabel");
  return md_text_long(c, md, "getColumnLabel", col, out);
}

int ResultSetMetaData_getColumnNameLong(JWrapCtx *c, jobject md, int col, char **out) {
  JW_ENTER(c, "ResultSetMetaData.getColumnName");
  return md_text_long(c, md, "getColumnName", col, out);
}

/* ---- DatabaseMetaData: single values ------------------------------------- */

int DatabaseMetaData_getString(JWrapCtx *c, jobject md, const char *method, char *buf, size_t cap) {
  JW_ENTER(c, "DatabaseMetaData.%s ", method ? method : "");
  jobject s = nullptr;
  if (int st = jw_get_object0(c, md, method, "()Ljava/lang/String;", &s)) return st;
  JwLocal hold(c->env, s);
  return jw_fixed_text(c, static_cast<jstring>(s), c->utf8, buf, cap, nullptr);
}

int DatabaseMetaData_getBoolean(JWrapCtx *c, jobject md, const char *method, int *out) {
  JW_ENTER(c, "DatabaseMetaData.%s", method ? method : "");
  return jw_bool_call0(c, md, method, out);
}

int DatabaseMetaData_getInt(JWrapCtx *c, jobject md, const char *method, int *out) {
  JW_ENTER(c, "DatabaseMetaData.%s", method ? method : "");
  return jw_int_call0(c, md, method, out);
}

int DatabaseMetaData_supportsConvert(JWrapCtx *c, jobject md, int from, int to, int *out) {
  JW_ENTER(c, "DatabaseMetaData.supportsConvert(%d, %d)", from, to);
  jboolean b = JNI_FALSE;
  if (JCallBooleanMethod(c->env, md, nullptr, "supportsConvert", "(II)Z", &b, static_cast<jint>(from),
                         static_cast<jint>(to)))
    return jw_fail(c);
  *out = b ? 1 : 0;
  return 0;
}

int DatabaseMetaData_supportsTransactionIsolationLevel(JWrapCtx *c, jobject md, int level, int *out) {
  JW_ENTER(c, "DatabaseMetaData.supportsTransactionIsolationLevel(%d)", level);
  return jw_bool_call(c, md, "supportsTransactionIsolationLevel", level, out);
}

/* ---- DatabaseMetaData: result sets --------------------------------------- */

namespace {

constexpr int kMaxArgs = 6;

/* The String arguments of one catalog call, deleted on every way out. */
struct CatalogArgs {
  JNIEnv *env;
  jstring s[kMaxArgs] = {};
  int n = 0;
  explicit CatalogArgs(JNIEnv *e) : env(e) {}
  ~CatalogArgs() {
    for (int i = 0; i < n; i++) jw_drop(env, s[i]);
  }
  /* Makes the Strings of texts by their conventions; 15 on the first one
   * that cannot be made. */
  int make(JWrapCtx *c, const char *const *texts, const int *convs, int count) {
    for (int i = 0; i < count; i++) {
      if (jw_catalog_arg(c, texts[i], convs[i], &s[n])) return STATUS_GENERAL_ERROR;
      n++;
    }
    return 0;
  }
};

const char kRs[] = "Ljava/sql/ResultSet;";

int catalog_result(JWrapCtx *c, int rc, jobject r, jobject *rs) {
  if (rc) {
    jw_drop(c->env, r);
    return jw_fail(c);
  }
  *rs = r;
  return 0;
}

/* The calls of signature (String, String, String) -> ResultSet. */
int catalog3(JWrapCtx *c, jobject md, const char *method, const char *a, const char *b, const char *t,
             const int *convs, jobject *rs) {
  if (!c->env) return STATUS_GENERAL_ERROR;
  CatalogArgs args(c->env);
  const char *texts[] = {a, b, t};
  if (args.make(c, texts, convs, 3)) return STATUS_GENERAL_ERROR;
  jobject r = nullptr;
  int rc = JCallObjectMethod(c->env, md, nullptr, method,
                             "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)Ljava/sql/ResultSet;",
                             &r, args.s[0], args.s[1], args.s[2]);
  return catalog_result(c, rc, r, rs);
}

/* The calls of signature (String, String, String, String) -> ResultSet. */
int catalog4(JWrapCtx *c, jobject md, const char *method, const char *const *texts, const int *convs,
             jobject *rs) {
  if (!c->env) return STATUS_GENERAL_ERROR;
  CatalogArgs args(c->env);
  if (args.make(c, texts, convs, 4)) return STATUS_GENERAL_ERROR;
  jobject r = nullptr;
  int rc = JCallObjectMethod(
      c->env, md, nullptr, method,
      "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)Ljava/sql/ResultSet;", &r,
      args.s[0], args.s[1], args.s[2], args.s[3]);
  return catalog_result(c, rc, r, rs);
}

int catalog0(JWrapCtx *c, jobject md, const char *method, jobject *rs) {
  char sig[64];
  std::snprintf(sig, sizeof sig, "()%s", kRs);
  return jw_get_object0(c, md, method, sig, rs);
}

const int kNNE[] = {JARG_N, JARG_N, JARG_E};

}  // namespace

int DatabaseMetaData_getTables(JWrapCtx *c, jobject md, const char *catalog, const char *schema,
                               const char *table, char *types, jobject *rs) {
  JW_ENTER(c, "DatabaseMetaData.getTables [%s] [%s] [%s] [%s]", catalog ? catalog : "", schema ? schema : "",
           table ? table : "", types ? types : "");
  if (!c->env) return STATUS_GENERAL_ERROR;
  CatalogArgs args(c->env);
  const char *texts[] = {catalog, schema, table};
  const int convs[] = {JARG_N, JARG_A, JARG_A};
  if (args.make(c, texts, convs, 3)) return STATUS_GENERAL_ERROR;
  char empty[1] = "";
  jobjectArray arr = nullptr;
  if (int st = JNewStringArray(c, types ? types : empty, &arr)) return st;
  JwLocal hold(c->env, arr);
  jobject r = nullptr;
  int rc = JCallObjectMethod(
      c->env, md, nullptr, "getTables",
      "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;[Ljava/lang/String;)Ljava/sql/ResultSet;", &r,
      args.s[0], args.s[1], args.s[2], arr);
  return catalog_result(c, rc, r, rs);
}

int DatabaseMetaData_getCatalogs(JWrapCtx *c, jobject md, jobject *rs) {
  JW_ENTER(c, "DatabaseMetaData.getCatalogs");
  return catalog0(c, md, "getCatalogs", rs);
}

int DatabaseMetaData_getSchemas(JWrapCtx *c, jobject md, jobject *rs) {
  JW_ENTER(c, "DatabaseMetaData.getSchemas");
  return catalog0(c, md, "getSchemas", rs);
}

int DatabaseMetaData_getTableTypes(JWrapCtx *c, jobject md, jobject *rs) {
  JW_ENTER(c, "DatabaseMetaData.getTableTypes");
  return catalog0(c, md, "getTableTypes", rs);
}

int DatabaseMetaData_getTypeInfo(JWrapCtx *c, jobject md, jobject *rs) {
  JW_ENTER(c, "DatabaseMetaData.getTypeInfo");
  return catalog0(c, md, "getTypeInfo", rs);
}

int DatabaseMetaData_getColumns(JWrapCtx *c, jobject md, const char *catalog, const char *schema,
                                const char *table, const char *column, jobject *rs) {
  JW_ENTER(c, "DatabaseMetaData.getColumns");
  const char *texts[] = {catalog, schema, table, column};
  const int convs[] = {JARG_N, JARG_E, JARG_E, JARG_E};
  return catalog4(c, md, "getColumns", texts, convs, rs);
}

int DatabaseMetaData_getProcedureColumns(JWrapCtx *c, jobject md, const char *catalog, const char *schema,
                                         const char *proc, const char *column, jobject *rs) {
  JW_ENTER(c, "DatabaseMetaData.getProcedureColumns");
  const char *texts[] = {catalog, schema, proc, column};
  const int convs[] = {JARG_N, JARG_N, JARG_E, JARG_E};
  return catalog4(c, md, "getProcedureColumns", texts, convs, rs);
}

int DatabaseMetaData_getColumnPrivileges(JWrapCtx *c, jobject md, const char *catalog, const char *schema,
                                         const char *table, const char *column, jobject *rs) {
  JW_ENTER(c, "DatabaseMetaData.getColumnPrivileges");
  const char *texts[] = {catalog, schema, table, column};
  const int convs[] = {JARG_N, JARG_N, JARG_N, JARG_E};
  return catalog4(c, md, "getColumnPrivileges", texts, convs, rs);
}

int DatabaseMetaData_getProcedures(JWrapCtx *c, jobject md, const char *catalog, const char *schema,
                                   const char *proc, jobject *rs) {
  JW_ENTER(c, "DatabaseMetaData.getProcedures");
  return catalog3(c, md, "getProcedures", catalog, schema, proc, kNNE, rs);
}

int DatabaseMetaData_getTablePrivileges(JWrapCtx *c, jobject md, const char *catalog, const char *schema,
                                        const char *table, jobject *rs) {
  JW_ENTER(c, "DatabaseMetaData.getTablePrivileges");
  return catalog3(c, md, "getTablePrivileges", catalog, schema, table, kNNE, rs);
}

int DatabaseMetaData_getPrimaryKeys(JWrapCtx *c, jobject md, const char *catalog, const char *schema,
                                    const char *table, jobject *rs) {
  JW_ENTER(c, "DatabaseMetaData.getPrimaryKeys");
  return catalog3(c, md, "getPrimaryKeys", catalog, schema, table, kNNE, rs);
}

int DatabaseMetaData_getVersionColumns(JWrapCtx *c, jobject md, const char *catalog, const char *schema,
                                       const char *table, jobject *rs) {
  JW_ENTER(c, "DatabaseMetaData.getVersionColumns");
  return catalog3(c, md, "getVersionColumns", catalog, schema, table, kNNE, rs);
}

int DatabaseMetaData_getImportedKeys(JWrapCtx *c, jobject md, const char *catalog, const char *schema,
                                     const char *table, jobject *rs) {
  JW_ENTER(c, "DatabaseMetaData.getImportedKeys");
  return catalog3(c, md, "getImportedKeys", catalog, schema, table, kNNE, rs);
}

int DatabaseMetaData_getExportedKeys(JWrapCtx *c, jobject md, const char *catalog, const char *schema,
                                     const char *table, jobject *rs) {
  JW_ENTER(c, "DatabaseMetaData.getExportedKeys");
  return catalog3(c, md, "getExportedKeys", catalog, schema, table, kNNE, rs);
}

int DatabaseMetaData_getIndexInfo(JWrapCtx *c, jobject md, const char *catalog, const char *schema,
                                  const char *table, int unique, int approximate, jobject *rs) {
  JW_ENTER(c, "DatabaseMetaData.getIndexInfo");
  if (!c->env) return STATUS_GENERAL_ERROR;
  CatalogArgs args(c->env);
  const char *texts[] = {catalog, schema, table};
  if (args.make(c, texts, kNNE, 3)) return STATUS_GENERAL_ERROR;
  jobject r = nullptr;
  int rc = JCallObjectMethod(c->env, md, nullptr, "getIndexInfo",
                             "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;ZZ)Ljava/sql/ResultSet;",
                             &r, args.s[0], args.s[1], args.s[2], jw_low8(unique), jw_low8(approximate));
  return catalog_result(c, rc, r, rs);
}

int DatabaseMetaData_getBestRowIdentifier(JWrapCtx *c, jobject md, const char *catalog, const char *schema,
                                          const char *table, int scope, int nullable, jobject *rs) {
  JW_ENTER(c, "DatabaseMetaData.getBestRowIdentifier");
  if (!c->env) return STATUS_GENERAL_ERROR;
  CatalogArgs args(c->env);
  const char *texts[] = {catalog, schema, table};
  if (args.make(c, texts, kNNE, 3)) return STATUS_GENERAL_ERROR;
  jobject r = nullptr;
  int rc = JCallObjectMethod(c->env, md, nullptr, "getBestRowIdentifier",
                             "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;IZ)Ljava/sql/ResultSet;",
                             &r, args.s[0], args.s[1], args.s[2], static_cast<jint>(scope),
                             jw_low8(nullable));
  return catalog_result(c, rc, r, rs);
}

int DatabaseMetaData_getCrossReference(JWrapCtx *c, jobject md, const char *pcatalog, const char *pschema,
                                       const char *ptable, const char *fcatalog, const char *fschema,
                                       const char *ftable, jobject *rs) {
  JW_ENTER(c, "DatabaseMetaData.getCrossReference");
  if (!c->env) return STATUS_GENERAL_ERROR;
  CatalogArgs args(c->env);
  const char *texts[] = {pcatalog, pschema, ptable, fcatalog, fschema, ftable};
  const int convs[] = {JARG_N, JARG_N, JARG_E, JARG_N, JARG_N, JARG_E};
  if (args.make(c, texts, convs, 6)) return STATUS_GENERAL_ERROR;
  jobject r = nullptr;
  int rc = JCallObjectMethod(c->env, md, nullptr, "getCrossReference",
                             "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;"
                             "Ljava/lang/String;Ljava/lang/String;)Ljava/sql/ResultSet;",
                             &r, args.s[0], args.s[1], args.s[2], args.s[3], args.s[4], args.s[5]);
  return catalog_result(c, rc, r, rs);
}

/* ---- Table types --------------------------------------------------------- */

static bool is_quote(char ch) {
  return ch == '"' || ch == '\'';
}

int JNewStringArray(JWrapCtx *c, char *list, jobjectArray *out) {
  *out = nullptr;
  if (!c || !c->env) return STATUS_GENERAL_ERROR;
  JNIEnv *env = c->env;
  jclass str_cls = JFindClass(env, "java/lang/String");
  if (!str_cls) {
    env->ExceptionClear();
    log_msg(3, __FILE__, __LINE__, "Can't find java.lang.String");
    return STATUS_GENERAL_ERROR;
  }
  if (!list || !*list) return 0;
  jsize count = 1;
  for (const char *p = list; *p; p++)
    if (*p == ',') count++;
  jobjectArray arr = env->NewObjectArray(count, str_cls, nullptr);
  if (!arr || CheckException(env, c->utf8, c->msgs)) {
    jw_drop(env, arr);
    log_msg(3, __FILE__, __LINE__, "Can't create Array of java.lang.String");
    return STATUS_GENERAL_ERROR;
  }
  char *start = list;
  for (jsize i = 0; i < count; i++) {
    char *end = std::strchr(start, ',');
    char *next = nullptr;
    if (end) {
      *end = '\0';
      next = end + 1;
    } else {
      end = start + std::strlen(start);
    }
    if (end > start && is_quote(end[-1])) *--end = '\0';
    if (end > start && is_quote(*start)) start++;
    jstring s = nullptr;
    if (jw_text_arg(c, start, &s)) {
      jw_drop(env, arr);
      return STATUS_GENERAL_ERROR;
    }
    env->SetObjectArrayElement(arr, i, s);
    jw_drop(env, s);
    if (int st = CheckException(env, c->utf8, c->msgs)) {
      jw_drop(env, arr);
      return st;
    }
    start = next;
  }
  *out = arr;
  return 0;
}
