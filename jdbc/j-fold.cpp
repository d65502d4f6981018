/* Unquoted identifiers as the connection's database folds them, for the
 * cursor layer, which must name the very table and column that a
 * statement's unquoted names name. The rule is the database's own, known
 * per product: H2, HSQLDB and Derby fold with Java's String.toUpperCase
 * (toLowerCase where they store lower case) in the English locale, so ß
 * becomes SS; PostgreSQL in a multibyte server encoding lowers A to Z and
 * keeps every other character; a database that keeps unquoted names as
 * written keeps them. For any other database the bridge cannot tell how a
 * character beyond ASCII folds, and says so rather than guess. Names are
 * folded in the statement's text mode, through the Strings the driver sees. */
#include <jni.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jdbc/j-bridge.h"
#include "jdbc/j-wrap-conv.h"
#include "support/log.h"
#include "support/status.h"

#define SRC "j-fold"

namespace {

/* The rule of a connection (JConn::ident_fold); 0 until first asked. */
enum : int {
  FOLD_UNSET = 0,
  FOLD_UNKNOWN,
  FOLD_AS_WRITTEN,
  FOLD_JAVA_UPPER,
  FOLD_JAVA_LOWER,
  FOLD_ASCII_LOWER,
};

/* Products whose parsers fold with Java's case mapping (English locale). */
const char *const kJavaFolding[] = {"H2", "HSQL Database Engine", "Apache Derby"};

/* PostgreSQL's server encodings of more than one byte per character, in
 * which it folds A to Z only; in the others it folds further letters by
 * the server's locale, which the bridge cannot see. */
const char *const kPgMultibyte[] = {"UTF8", "EUC_JP", "EUC_CN", "EUC_KR", "EUC_TW", "EUC_JIS_2004", "MULE_INTERNAL"};

bool listed(const char *name, const char *const *list, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (strcmp(name, list[i]) == 0) return true;
  return false;
}

/* PostgreSQL's report of its server encoding (the driver's
 * getParameterStatus, no statement run): true for a multibyte one. */
bool pg_multibyte(JNIEnv *env, jobject connection) {
  jstring key = env->NewStringUTF("server_encoding");
  if (!key) {
    env->ExceptionClear();
    return false;
  }
  JwLocal hold_key(env, key);
  jobject value = nullptr;
  if (JCallObjectMethod(env, connection, nullptr, "getParameterStatus", "(Ljava/lang/String;)Ljava/lang/String;",
                        &value, key) != 0 ||
      !value) {
    jw_drop(env, value);
    env->ExceptionClear();
    return false;
  }
  JwLocal hold(env, value);
  char *text = nullptr;
  size_t n = 0;
  if (jw_string_bytes(env, static_cast<jstring>(value), JMODE_UTF8, &text, &n) != 0) return false;
  const bool multibyte = listed(text, kPgMultibyte, sizeof kPgMultibyte / sizeof kPgMultibyte[0]);
  free(text);
  return multibyte;
}

const char *rule_name(int rule) {
  switch (rule) {
    case FOLD_AS_WRITTEN: return "kept as written";
    case FOLD_JAVA_UPPER: return "Java upper case";
    case FOLD_JAVA_LOWER: return "Java lower case";
    case FOLD_ASCII_LOWER: return "A-Z lowered";
    default: return "not known beyond ASCII";
  }
}

/* The database's rule, from its product and the metadata's answers. */
int find_rule(JSlotScope &scope) {
  JConn *conn = scope.conn;
  JWrapCtx quiet = scope.ctx;
  quiet.msgs = nullptr;
  char product[256] = "";
  int upper = 0, lower = 0, mixed = 0, sensitive = 0;
  if (DatabaseMetaData_getString(&quiet, conn->metadata, "getDatabaseProductName", product, sizeof product) != 0 ||
      DatabaseMetaData_getBoolean(&quiet, conn->metadata, "storesUpperCaseIdentifiers", &upper) != 0 ||
      DatabaseMetaData_getBoolean(&quiet, conn->metadata, "storesLowerCaseIdentifiers", &lower) != 0 ||
      DatabaseMetaData_getBoolean(&quiet, conn->metadata, "storesMixedCaseIdentifiers", &mixed) != 0 ||
      DatabaseMetaData_getBoolean(&quiet, conn->metadata, "supportsMixedCaseIdentifiers", &sensitive) != 0) {
    scope.env->ExceptionClear();
    return FOLD_UNKNOWN;
  }
  int rule = FOLD_UNKNOWN;
  if (upper || lower) {
    if (listed(product, kJavaFolding, sizeof kJavaFolding / sizeof kJavaFolding[0]))
      rule = upper ? FOLD_JAVA_UPPER : FOLD_JAVA_LOWER;
    else if (lower && strcmp(product, "PostgreSQL") == 0 && pg_multibyte(scope.env, conn->connection))
      rule = FOLD_ASCII_LOWER;
  } else if (mixed || sensitive) {
    rule = FOLD_AS_WRITTEN;
  }
  log_msg(7, SRC, __LINE__, "Unquoted identifiers of %s: %s", product, rule_name(rule));
  return rule;
}

/* The String folded by the rule (a local reference), null on failure. */
jstring fold_string(JNIEnv *env, jstring s, int rule) {
  if (rule == FOLD_ASCII_LOWER) {
    const jsize n = env->GetStringLength(s);
    std::vector<jchar> u(static_cast<size_t>(n) + 1);
    if (n > 0) env->GetStringRegion(s, 0, n, u.data());
    if (env->ExceptionCheck()) return nullptr;
    for (jsize i = 0; i < n; i++)
      if (u[i] >= 'A' && u[i] <= 'Z') u[i] = static_cast<jchar>(u[i] + ('a' - 'A'));
    return env->NewString(u.data(), n);
  }
  jclass locale_cls = JFindClass(env, "java/util/Locale");
  if (!locale_cls) return nullptr;
  jfieldID english = env->GetStaticFieldID(locale_cls, "ENGLISH", "Ljava/util/Locale;");
  if (!english) return nullptr;
  jobject locale = env->GetStaticObjectField(locale_cls, english);
  if (!locale) return nullptr;
  JwLocal hold(env, locale);
  jobject out = nullptr;
  const char *method = rule == FOLD_JAVA_UPPER ? "toUpperCase" : "toLowerCase";
  if (JCallObjectMethod(env, s, nullptr, method, "(Ljava/util/Locale;)Ljava/lang/String;", &out, locale) != 0) {
    jw_drop(env, out);
    return nullptr;
  }
  return static_cast<jstring>(out);
}

/* Whether a String just made failed (none, or an exception raised): the
 * exception is cleared and the reference dropped. */
bool not_made(JNIEnv *env, jstring s) {
  if (s && !env->ExceptionCheck()) return false;
  jw_drop(env, s);
  env->ExceptionClear();
  return true;
}

/* The bytes of a String in a text mode, when they make that String again:
 * a character the client's charset lacks would come back as another name
 * (a "?" in its place), which names nothing of the database's. 0; 43 when
 * they do not; 15. */
int written(JNIEnv *env, jstring str, int mode, std::string *out) {
  char *bytes = nullptr;
  size_t n = 0;
  if (jw_string_bytes(env, str, mode, &bytes, &n) != 0) return STATUS_GENERAL_ERROR;
  out->assign(bytes, n);
  free(bytes);
  jstring again = out->find('\0') == std::string::npos ? JNewString(env, out->c_str(), mode) : nullptr;
  jboolean same = JNI_FALSE;
  const int rc = again && !env->ExceptionCheck()
                     ? JCallBooleanMethod(env, str, nullptr, "equals", "(Ljava/lang/Object;)Z", &same, again)
                     : STATUS_GENERAL_ERROR;
  jw_drop(env, again);
  env->ExceptionClear();
  if (rc) return rc;
  return same ? 0 : STATUS_NOT_CAPABLE;
}

}  // namespace

int jdbc_fold_identifier(void *record, const char *name, char *out, size_t cap) {
  JStmt *stmt = static_cast<JStmt *>(record);
  if (!stmt || !name || !out || cap == 0) return STATUS_INVALID_ARGUMENT;
  JSlotScope scope;
  if (int rc = scope.enter_stmt(stmt->handle)) return rc;
  JNIEnv *env = scope.env;
  JConn *conn = scope.conn;
  if (!conn || !conn->metadata) return STATUS_GENERAL_ERROR;
  if (conn->ident_fold == FOLD_UNSET) conn->ident_fold = find_rule(scope);
  const int rule = conn->ident_fold;
  if (rule == FOLD_UNKNOWN) return STATUS_NOT_CAPABLE;
  const size_t n = strlen(name);
  if (rule == FOLD_AS_WRITTEN) {
    if (n >= cap) return STATUS_TRUNCATED;
    memcpy(out, name, n + 1);
    return 0;
  }
  /* The String the driver saw for these bytes; bytes that do not come
   * back from it name nothing the bridge can fold. */
  jstring str = JNewString(env, name, stmt->utf8);
  if (not_made(env, str)) return STATUS_GENERAL_ERROR;
  JwLocal hold(env, str);
  std::string bytes;
  if (int rc = written(env, str, stmt->utf8, &bytes)) return rc;
  if (bytes != name) return STATUS_NOT_CAPABLE;
  jstring folded = fold_string(env, str, rule);
  if (not_made(env, folded)) return STATUS_GENERAL_ERROR;
  JwLocal hold_folded(env, folded);
  if (int rc = written(env, folded, stmt->utf8, &bytes)) return rc;
  if (bytes.size() >= cap) return STATUS_TRUNCATED;
  memcpy(out, bytes.c_str(), bytes.size() + 1);
  return 0;
}
