/* Wrappers of java.sql.ResultSet, ResultSetMetaData and DatabaseMetaData
 * that are more than one method row of j-wrappers.h, the catalog rows and
 * their call path, and the String[] of table types for getTables. Same
 * pattern as the statement wrappers: trace, convert, call through a generic
 * call path, answer CheckException's status on failure; the ResultSets of
 * catalog calls are local references handed to the caller. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "jdbc/j-errors.h"
#include "jdbc/j-wrap-conv.h"
#include "jdbc/j-wrappers.h"
#include "jdbc/j-call.h"
#include "support/log.h"

// JNI signature of a method that takes one int and answers a String; getColumnLabel and
// md_text_long both call through it.
static const char kGetString[] = "(I)Ljava/lang/String;";

/* ---- ResultSet ----------------------------------------------------------- */

int ResultSet_getCursorName(JWrapCtx *c, jobject rs, char *buf, uint16_t cap, uint16_t *len) {
  JW_ENTER(c, "ResultSet.getCursorName");
  jobject s = nullptr;
  // Any failure of the Java call returns its status at once, before any buffer is touched.
  if (int st = jw_object(c, rs, "getCursorName", "()Ljava/lang/String;", &s)) return st;
  JwLocal hold(c->env, s);
  // A null String skips conversion, and a failed conversion also leaves name null; both give the
  // empty text below.
  char *name = s ? JStringToC(c->env, static_cast<jstring>(s), c->utf8) : nullptr;
  // Clears whatever the conversion may have raised, so no exception stays pending on return.
  c->env->ExceptionClear();
  // A nonzero cut means the name did not fit in cap bytes; that answers STATUS_TRUNCATED with
  // nothing posted, and buf still holds the part that fit.
  int cut = text_copy_out(name ? name : "", buf, cap, len);
  std::free(name);
  return cut ? STATUS_TRUNCATED : 0;
}

int ResultSet_getString_5(JWrapCtx *c, jobject rs, int col, char *buf, size_t cap, long *len) {
  JW_ENTER(c, "ResultSet.getString_5");
  jobject v = nullptr;
  // The value is first read with getObject so its class can be tested. A BigDecimal then goes
  // through toPlainString, and anything else through the ordinary getString path.
  if (int st = jw_object(c, rs, "getObject", "(I)Ljava/lang/Object;", &v, static_cast<jint>(col))) return st;
  // A SQL NULL comes back as a null object and gives the empty text, with no second Java call.
  if (!v) return jw_fixed_text(c, nullptr, c->utf8, buf, cap, len);
  JwLocal hold(c->env, v);
  jclass dec = JFindClass(c->env, "java/math/BigDecimal");
  // If BigDecimal cannot be found, the exception is cleared and the value is read as an ordinary
  // string.
  if (!dec) c->env->ExceptionClear();
  // The fallback reads the column a second time, through getString, rather than converting the
  // object already fetched.
  if (!dec || !c->env->IsInstanceOf(v, dec)) return ResultSet_getString(c, rs, col, buf, cap, len);
  jobject s = nullptr;
  // toPlainString never uses exponent notation, so a value of 1E+3 comes out as "1000".
  if (int st = jw_object(c, v, "toPlainString", "()Ljava/lang/String;", &s)) return st;
  JwLocal hold_s(c->env, s);
  return jw_fixed_text(c, static_cast<jstring>(s), c->utf8, buf, cap, len);
}

/* ---- CallableStatement: java.time values --------------------------------- */

/* getObject(index, the class of kind k) into v; 43 unposted when refused. */
static int get_java_time(JWrapCtx *c, jobject cs, int index, JwTemporal k, int v[7]) {
  // Without a JNIEnv no Java call can be made; this is the only failure that is not
  // STATUS_NOT_CAPABLE.
  if (!c->env) return STATUS_GENERAL_ERROR;
  jclass cls = jw_java_time_class(c->env, k);
  // A kind whose java.time class cannot be had counts as a refusal, so the caller falls back to
  // the java.sql getter.
  if (!cls) return STATUS_NOT_CAPABLE;
  jobject o = nullptr;
  // Any failure of getObject(int, Class) is taken as the driver refusing the class. Whatever
  // object came back is dropped and the exception cleared, so nothing is posted.
  if (JCallObjectMethod(c->env, cs, nullptr, "getObject", "(ILjava/lang/Class;)Ljava/lang/Object;", &o,
                        static_cast<jint>(index), cls)) {
    jw_drop(c->env, o);
    c->env->ExceptionClear();
    return STATUS_NOT_CAPABLE;
  }
  // A null value returns 0 and leaves v as the caller zeroed it.
  if (!o) return 0;
  JwLocal hold(c->env, o);
  // A driver that answers some other class is treated like one that refused.
  if (!c->env->IsInstanceOf(o, cls)) return STATUS_NOT_CAPABLE;
  // Fills v from the object's own fields; its status, including a year out of range, passes
  // through unchanged.
  return jw_java_time_fields(c, o, k, v);
}

int CallableStatement_getLocalDate(JWrapCtx *c, jobject cs, int index, RsDate *out) {
  JW_ENTER(c, "CallableStatement.getLocalDate");
  // Zeroed so that a null value, which writes nothing, gives all-zero parts.
  int v[7] = {};
  // The date uses slots 0 to 2 of v; the time getter uses 3 to 5, and the timestamp getter all
  // seven.
  if (int st = get_java_time(c, cs, index, JW_DATE, v)) return st;
  *out = RsDate{static_cast<int16_t>(v[0]), static_cast<uint16_t>(v[1]), static_cast<uint16_t>(v[2])};
  return 0;
}

int CallableStatement_getLocalTime(JWrapCtx *c, jobject cs, int index, RsTime *out) {
  JW_ENTER(c, "CallableStatement.getLocalTime");
  int v[7] = {};
  if (int st = get_java_time(c, cs, index, JW_TIME, v)) return st;
  *out = RsTime{static_cast<uint16_t>(v[3]), static_cast<uint16_t>(v[4]), static_cast<uint16_t>(v[5])};
  return 0;
}

int CallableStatement_getLocalDateTime(JWrapCtx *c, jobject cs, int index, RsTimestamp *out) {
  JW_ENTER(c, "CallableStatement.getLocalDateTime");
  int v[7] = {};
  if (int st = get_java_time(c, cs, index, JW_TIMESTAMP, v)) return st;
  *out = RsTimestamp{static_cast<int16_t>(v[0]), static_cast<uint16_t>(v[1]), static_cast<uint16_t>(v[2]),
                     static_cast<uint16_t>(v[3]), static_cast<uint16_t>(v[4]), static_cast<uint16_t>(v[5]),
                     static_cast<uint32_t>(v[6])};
  return 0;
}

/* ---- ResultSetMetaData --------------------------------------------------- */


int ResultSetMetaData_getColumnLabel(JWrapCtx *c, jobject md, int col, char *name) {
  JW_ENTER(c, "ResultSetMetaData.getColumnLabel");
  jobject s = nullptr;
  if (int st = jw_object(c, md, "getColumnLabel", kGetString, &s, static_cast<jint>(col))) return st;
  JwLocal hold(c->env, s);
  char *label = s ? JStringToC(c->env, static_cast<jstring>(s), c->utf8) : nullptr;
  c->env->ExceptionClear();
  // Zero-pads the whole descriptor, so a label shorter than JW_LABEL_BYTES ends in zeros and a
  // missing label leaves all zeros.
  std::memset(name, 0, JW_LABEL_BYTES);
  if (label) {
    size_t n = std::strlen(label);
    // Copies at most JW_LABEL_BYTES (40) bytes. A 50-byte label keeps only its first 40 and has no
    // terminator.
    std::memcpy(name, label, n < size_t{JW_LABEL_BYTES} ? n : size_t{JW_LABEL_BYTES});
  }
  std::free(label);
  // Answers 0 once the Java call succeeded, even when the label could not be converted.
  return 0;
}

static int md_text_long(JWrapCtx *c, jobject md, const char *method, int col, char **out) {
  jobject s = nullptr;
  if (int st = jw_object(c, md, method, kGetString, &s, static_cast<jint>(col))) return st;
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

int ResultSetMetaData_getColumnTypeNameLong(JWrapCtx *c, jobject md, int col, char **out) {
  JW_ENTER(c, "ResultSetMetaData.getColumnTypeName");
  return md_text_long(c, md, "getColumnTypeName", col, out);
}

int ResultSetMetaData_getColumnClassNameLong(JWrapCtx *c, jobject md, int col, char **out) {
  JW_ENTER(c, "ResultSetMetaData.getColumnClassName");
  return md_text_long(c, md, "getColumnClassName", col, out);
}

/* ---- DatabaseMetaData: single values ------------------------------------- */

int DatabaseMetaData_getString(JWrapCtx *c, jobject md, const char *method, char *buf, size_t cap) {
  JW_ENTER(c, "DatabaseMetaData.%s ", method ? method : "");
  jobject s = nullptr;
  if (int st = jw_object(c, md, method, "()Ljava/lang/String;", &s)) return st;
  JwLocal hold(c->env, s);
  // No length is reported, and a null String gives the empty text.
  return jw_fixed_text(c, static_cast<jstring>(s), c->utf8, buf, cap, nullptr);
}

int DatabaseMetaData_getBoolean(JWrapCtx *c, jobject md, const char *method, int *out) {
  JW_ENTER(c, "DatabaseMetaData.%s", method ? method : "");
  // The jboolean result is stored into the int as 1 or 0.
  return jw_value<jboolean>(c, md, method, "()Z", out);
}

int DatabaseMetaData_getInt(JWrapCtx *c, jobject md, const char *method, int *out) {
  JW_ENTER(c, "DatabaseMetaData.%s", method ? method : "");
  return jw_value<jint>(c, md, method, "()I", out);
}

int DatabaseMetaData_supportsConvert(JWrapCtx *c, jobject md, int from, int to, int *out) {
  JW_ENTER(c, "DatabaseMetaData.supportsConvert(%d, %d)", from, to);
  return jw_value<jboolean>(c, md, "supportsConvert", "(II)Z", out, static_cast<jint>(from),
                            static_cast<jint>(to));
}

int DatabaseMetaData_supportsTransactionIsolationLevel(JWrapCtx *c, jobject md, int level, int *out) {
  JW_ENTER(c, "DatabaseMetaData.supportsTransactionIsolationLevel(%d)", level);
  return jw_value<jboolean>(c, md, "supportsTransactionIsolationLevel", "(I)Z", out, static_cast<jint>(level));
}

/* ---- DatabaseMetaData: result sets --------------------------------------- */

namespace {

// Six is the largest argument count used, that of getCrossReference; catalog_call's static_assert
// holds each call to it.
constexpr int kMaxArgs = 6;

/* The String arguments of one catalog call, deleted on every way out. */
struct CatalogArgs {
  JNIEnv *env;
  jstring s[kMaxArgs] = {};
  // Counts only the Strings actually made, so the destructor drops exactly those, including after
  // a failure partway through.
  int n = 0;
  explicit CatalogArgs(JNIEnv *e) : env(e) {}
  ~CatalogArgs() {
    for (int i = 0; i < n; i++) jw_drop(env, s[i]);
  }
  /* Makes the Strings of texts by their conventions; the status of the
   * first one that cannot be made. */
  int make(JWrapCtx *c, const char *const *texts, const int *convs, int count) {
    for (int i = 0; i < count; i++) {
      // Names the argument in any posted message by its 1-based position, such as "Catalog
      // function argument 2".
      char what[48];
      snprintf(what, sizeof what, "Catalog function argument %d", i + 1);
      // Each String is made into the next free slot, and n advances only on success.
      if (int st = jw_catalog_arg(c, texts[i], convs[i], what, &s[n])) return st;
      n++;
    }
    return 0;
  }
};

/* Calls method with the Strings of args, then extra; *rs as jw_object. */
template <size_t... I, class... E>
int call_with(JWrapCtx *c, jobject md, const char *method, const char *sig, const CatalogArgs &args,
              std::index_sequence<I...>, jobject *rs, E... extra) {
  // The index sequence expands to args.s[0] through args.s[N-1]. For N = 3 the call passes s[0],
  // s[1], s[2], then the extra values, in signature order.
  return jw_object(c, md, method, sig, rs, args.s[I]..., extra...);
}

/* The catalog call path: N String arguments made by their conventions,
 * then extra. */
template <size_t N, class... E>
int catalog_call(JWrapCtx *c, jobject md, const char *method, const char *sig, const char *const (&texts)[N],
                 const int (&convs)[N], jobject *rs, E... extra) {
  static_assert(N <= kMaxArgs);
  // Checked before CatalogArgs is built, because its destructor drops references through this env.
  if (!c->env) return STATUS_GENERAL_ERROR;
  CatalogArgs args(c->env);
  // On a failure the Strings made so far are dropped when args leaves scope.
  if (int st = args.make(c, texts, convs, N)) return st;
  return call_with(c, md, method, sig, args, std::make_index_sequence<N>{}, rs, extra...);
}

#define JSTR "Ljava/lang/String;"
// Carries the closing parenthesis of the argument list together with the ResultSet return type.
#define JRS ")Ljava/sql/ResultSet;"

// Conventions shared by getIndexInfo and getBestRowIdentifier: catalog and schema are N, and the
// table name is E, so an absent table becomes the empty String.
const int kNNE[] = {JARG_N, JARG_N, JARG_E};

}  // namespace

// Expands one row into its wrapper. The row getPrimaryKeys with N, N, E calls getPrimaryKeys with
// three Strings and answers a ResultSet.
#define JW_DEFINE_CATALOG3(method, conv1, conv2, conv3)                              \
  JW_PROTO_CATALOG3(method) {                                                       \
    JW_ENTER(ctx, "DatabaseMetaData." #method);                                     \
    const char *texts[] = {catalog, schema, name};                                  \
    const int convs[] = {conv1, conv2, conv3};                                      \
    return catalog_call(ctx, md, #method, "(" JSTR JSTR JSTR JRS, texts, convs, rs); \
  }
#define JW_DEFINE_CATALOG4(method, conv1, conv2, conv3, conv4)                            \
  JW_PROTO_CATALOG4(method) {                                                            \
    JW_ENTER(ctx, "DatabaseMetaData." #method);                                          \
    const char *texts[] = {catalog, schema, name, column};                               \
    const int convs[] = {conv1, conv2, conv3, conv4};                                    \
    return catalog_call(ctx, md, #method, "(" JSTR JSTR JSTR JSTR JRS, texts, convs, rs); \
  }
// Defines every catalog row declared in j-wrappers.h with the conventions given in that row.
JW_CATALOG3_ROWS(JW_DEFINE_CATALOG3)
JW_CATALOG4_ROWS(JW_DEFINE_CATALOG4)
#undef JW_DEFINE_CATALOG3
#undef JW_DEFINE_CATALOG4

int DatabaseMetaData_getTables(JWrapCtx *c, jobject md, const char *catalog, const char *schema,
                               const char *table, char *types, jobject *rs) {
  JW_ENTER(c, "DatabaseMetaData.getTables [%s] [%s] [%s] [%s]", catalog ? catalog : "", schema ? schema : "",
           table ? table : "", types ? types : "");
  if (!c->env) return STATUS_GENERAL_ERROR;
  CatalogArgs args(c->env);
  const char *texts[] = {catalog, schema, table};
  const int convs[] = {JARG_N, JARG_N, JARG_N};
  if (int st = args.make(c, texts, convs, 3)) return st;
  // A writable empty buffer, because JNewStringArray changes its list in place; a null types list
  // becomes an empty list and so a null array.
  char empty[1] = "";
  jobjectArray arr = nullptr;
  // For an empty list arr stays null, and getTables receives a null String[].
  if (int st = JNewStringArray(c, types ? types : empty, &arr)) return st;
  JwLocal hold(c->env, arr);
  // The three Strings come first, then the String[] as the fourth argument.
  return call_with(c, md, "getTables", "(" JSTR JSTR JSTR "[" JSTR JRS, args, std::make_index_sequence<3>{}, rs,
                   arr);
}

int DatabaseMetaData_getIndexInfo(JWrapCtx *c, jobject md, const char *catalog, const char *schema,
                                  const char *table, int unique, int approximate, jobject *rs) {
  JW_ENTER(c, "DatabaseMetaData.getIndexInfo");
  const char *texts[] = {catalog, schema, table};
  // Both booleans are passed as their low 8 bits, matching the "ZZ" in the signature.
  return catalog_call(c, md, "getIndexInfo", "(" JSTR JSTR JSTR "ZZ" JRS, texts, kNNE, rs, jw_low8(unique),
                      jw_low8(approximate));
}

int DatabaseMetaData_getBestRowIdentifier(JWrapCtx *c, jobject md, const char *catalog, const char *schema,
                                          const char *table, int scope, int nullable, jobject *rs) {
  JW_ENTER(c, "DatabaseMetaData.getBestRowIdentifier");
  const char *texts[] = {catalog, schema, table};
  return catalog_call(c, md, "getBestRowIdentifier", "(" JSTR JSTR JSTR "IZ" JRS, texts, kNNE, rs,
                      static_cast<jint>(scope), jw_low8(nullable));
}

int DatabaseMetaData_getCrossReference(JWrapCtx *c, jobject md, const char *pcatalog, const char *pschema,
                                       const char *ptable, const char *fcatalog, const char *fschema,
                                       const char *ftable, jobject *rs) {
  JW_ENTER(c, "DatabaseMetaData.getCrossReference");
  const char *texts[] = {pcatalog, pschema, ptable, fcatalog, fschema, ftable};
  // The parent and foreign table names use E, while the catalogs and schemas use N.
  const int convs[] = {JARG_N, JARG_N, JARG_E, JARG_N, JARG_N, JARG_E};
  return catalog_call(c, md, "getCrossReference", "(" JSTR JSTR JSTR JSTR JSTR JSTR JRS, texts, convs, rs);
}

#undef JSTR
#undef JRS

/* ---- Table types --------------------------------------------------------- */

static bool is_quote(char ch) {
  return ch == '"' || ch == '\'';
}

int JNewStringArray(JWrapCtx *c, char *list, jobjectArray *out) {
  *out = nullptr;
  if (!c || !c->env) return STATUS_GENERAL_ERROR;
  JNIEnv *env = c->env;
  // The String class is looked up before the empty check, so a missing class fails even for an
  // empty list.
  jclass str_cls = JFindClass(env, "java/lang/String");
  if (!str_cls) {
    env->ExceptionClear();
    log_msg(3, __FILE__, __LINE__, "Can't find java.lang.String");
    return STATUS_GENERAL_ERROR;
  }
  if (!list || !*list) return 0;
  // One element more than the commas: "TABLE,VIEW" gives 2, and "TABLE," gives 2 with an empty
  // second element.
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
    // The list is split in place, each comma replaced by a terminator. The last element runs to
    // the end of the string.
    char *end = std::strchr(start, ',');
    char *next = nullptr;
    if (end) {
      *end = '\0';
      next = end + 1;
    } else {
      end = start + std::strlen(start);
    }
    // The trailing quote is dropped first, then the leading one. "'TABLE'" becomes TABLE, and a
    // lone "'" becomes the empty text.
    if (end > start && is_quote(end[-1])) *--end = '\0';
    if (end > start && is_quote(*start)) start++;
    jstring s = nullptr;
    // On failure the partly filled array is dropped and the status returned.
    if (int st = jw_text_arg(c, start, "Table type", &s)) {
      jw_drop(env, arr);
      return st;
    }
    env->SetObjectArrayElement(arr, i, s);
    // The array keeps its own reference to the element, so the local one is dropped at once.
    jw_drop(env, s);
    if (int st = CheckException(env, c->utf8, c->msgs)) {
      jw_drop(env, arr);
      return st;
    }
    // next is null only after the last element, where the loop ends because count matches the
    // commas.
    start = next;
  }
  *out = arr;
  return 0;
}
