/* Wrappers of java.sql.Connection, Statement, PreparedStatement and
 * CallableStatement. Each traces its label, converts its inputs, calls the
 * method through the cached call helpers and turns a Java exception into a
 * status and a posted message; statements kept in a statement context are
 * held as global references in the context's Statement slot. */
#include <cstdlib>
#include <cstring>

#include "jdbc/j-errors.h"
#include "jdbc/j-wrap-conv.h"
#include "jdbc/j-wrappers.h"
#include "jdbc/j-call.h"
#include "support/log.h"

/* ---- Connection ---------------------------------------------------------- */

int Connection_getMetaData(JWrapCtx *c, jobject conn, jobject *md) {
  JW_ENTER(c, "Connection.getMetaData");
  return jw_get_object0(c, conn, "getMetaData", "()Ljava/sql/DatabaseMetaData;", md);
}

int Connection_getAutoCommit(JWrapCtx *c, jobject conn, int *on) {
  JW_ENTER(c, "Connection.getAutoCommit");
  return jw_bool_call0(c, conn, "getAutoCommit", on);
}

int Connection_isReadOnly(JWrapCtx *c, jobject conn, int *on) {
  JW_ENTER(c, "Connection.isReadOnly");
  return jw_bool_call0(c, conn, "isReadOnly", on);
}

int Connection_getTransactionIsolation(JWrapCtx *c, jobject conn, int *level) {
  JW_ENTER(c, "Connection.getTransactionIsolation");
  return jw_int_call0(c, conn, "getTransactionIsolation", level);
}

int Connection_getCatalog(JWrapCtx *c, jobject conn, char *buf, size_t cap) {
  JW_ENTER(c, "Connection.getCatalog");
  jobject s = nullptr;
  if (int st = jw_get_object0(c, conn, "getCatalog", "()Ljava/lang/String;", &s)) return st;
  JwLocal hold(c->env, s);
  return jw_fixed_text(c, static_cast<jstring>(s), c->utf8, buf, cap, nullptr);
}

int Connection_getSchema(JWrapCtx *c, jobject conn, char *buf, size_t cap) {
  JW_ENTER(c, "Connection.getSchema");
  jobject s = nullptr;
  if (int st = jw_get_object0(c, conn, "getSchema", "()Ljava/lang/String;", &s)) return st;
  JwLocal hold(c->env, s);
  return jw_fixed_text(c, static_cast<jstring>(s), c->utf8, buf, cap, nullptr);
}

int Connection_createStatement(JWrapCtx *c, jobject conn, jobject *stmt) {
  JW_ENTER(c, "Connection.createStatement");
  return jw_get_object0(c, conn, "createStatement", "()Ljava/sql/Statement;", stmt);
}

/* Keeps the result of a statement-making call (or null) in the context's
 * Statement slot as a global reference. */
static void keep_statement(JWrapCtx *c, jobject local, bool ok) {
  jobject global = nullptr;
  if (ok && local) global = c->env->NewGlobalRef(local);
  jw_drop(c->env, local);
  *c->stmt = global;
}

int Connection_createStatementInStmt(JWrapCtx *c, jobject conn) {
  JW_ENTER(c, "Connection.createStatement");
  if (!c->stmt) return STATUS_GENERAL_ERROR;
  jobject r = nullptr;
  int rc = JCallObjectMethod(c->env, conn, nullptr, "createStatement", "()Ljava/sql/Statement;", &r);
  keep_statement(c, r, rc == 0);
  return rc ? jw_fail(c) : 0;
}

/* prepareStatement / prepareCall: a failed Java call answers 68. */
static int prepare_into_slot(JWrapCtx *c, jobject conn, const char *sql, const char *name, const char *sig) {
  if (!c->stmt) return STATUS_GENERAL_ERROR;
  jstring text = nullptr;
  if (jw_text_arg(c, sql, &text)) {
    *c->stmt = nullptr;
    return STATUS_GENERAL_ERROR;
  }
  JwLocal hold(c->env, text);
  jobject r = nullptr;
  int rc = JCallObjectMethod(c->env, conn, nullptr, name, sig, &r, text);
  keep_statement(c, r, rc == 0);
  if (rc == 0) return 0;
  jw_fail(c);
  return STATUS_SYNTAX_ERROR;
}

int Connection_prepareStatement(JWrapCtx *c, jobject conn, const char *sql) {
  JW_ENTER(c, "Connection.prepareStatement");
  return prepare_into_slot(c, conn, sql, "prepareStatement",
                           "(Ljava/lang/String;)Ljava/sql/PreparedStatement;");
}

int Connection_prepareCall(JWrapCtx *c, jobject conn, const char *sql) {
  JW_ENTER(c, "Connection.prepareCall");
  return prepare_into_slot(c, conn, sql, "prepareCall", "(Ljava/lang/String;)Ljava/sql/CallableStatement;");
}

int Connection_close(JWrapCtx *c, jobject conn) {
  JW_ENTER(c, "Connection.close");
  return jw_void_call0(c, conn, "close");
}

int Connection_commit(JWrapCtx *c, jobject conn) {
  JW_ENTER(c, "Connection.commit");
  return jw_void_call0(c, conn, "commit");
}

int Connection_rollback(JWrapCtx *c, jobject conn) {
  JW_ENTER(c, "Connection.rollback");
  return jw_void_call0(c, conn, "rollback");
}

int Connection_setAutoCommit(JWrapCtx *c, jobject conn, int on) {
  JW_ENTER(c, "Connection.setAutoCommit");
  if (JCallVoidMethod(c->env, conn, nullptr, "setAutoCommit", "(Z)V", jw_low8(on))) return jw_fail(c);
  return 0;
}

int Connection_setReadOnly(JWrapCtx *c, jobject conn, int on) {
  JW_ENTER(c, "Connection.setReadOnly");
  if (JCallVoidMethod(c->env, conn, nullptr, "setReadOnly", "(Z)V", jw_low8(on))) return jw_fail(c);
  return 0;
}

int Connection_setCatalog(JWrapCtx *c, jobject conn, const char *catalog) {
  JW_ENTER(c, "Connection.setCatalog");
  jstring s = nullptr;
  if (jw_text_arg(c, catalog, &s)) return STATUS_GENERAL_ERROR;
  JwLocal hold(c->env, s);
  if (JCallVoidMethod(c->env, conn, nullptr, "setCatalog", "(Ljava/lang/String;)V", s)) return jw_fail(c);
  return 0;
}

int Connection_setTransactionIsolation(JWrapCtx *c, jobject conn, int level) {
  JW_ENTER(c, "Connection.setTransactionIsolation");
  if (JCallVoidMethod(c->env, conn, nullptr, "setTransactionIsolation", "(I)V", static_cast<jint>(level)))
    return jw_fail(c);
  return 0;
}

int Connection_nativeSQL(JWrapCtx *c, jobject conn, const char *sql, char **out) {
  JW_ENTER(c, "Connection.nativeSQL");
  jstring s = nullptr;
  if (jw_text_arg(c, sql, &s)) return STATUS_GENERAL_ERROR;
  JwLocal hold(c->env, s);
  jobject r = nullptr;
  if (JCallObjectMethod(c->env, conn, nullptr, "nativeSQL", "(Ljava/lang/String;)Ljava/lang/String;", &r,
                        s)) {
    jw_drop(c->env, r);
    return jw_fail(c);
  }
  JwLocal hold_r(c->env, r);
  char *copy = r ? JStringToC(c->env, static_cast<jstring>(r), c->utf8) : strdup("");
  if (!copy) {
    c->env->ExceptionClear();
    log_msg(3, __FILE__, __LINE__, "Memory allocation failure");
    return STATUS_NO_MEMORY;
  }
  *out = copy;
  return 0;
}

/* ---- CallableStatement --------------------------------------------------- */

int CallableStatement_registerOutParameter(JWrapCtx *c, jobject cs, int index, int sqltype) {
  JW_ENTER(c, "CallableStatement.registerOutParameter()");
  if (JCallVoidMethod(c->env, cs, nullptr, "registerOutParameter", "(II)V", static_cast<jint>(index),
                      static_cast<jint>(sqltype)))
    return jw_fail(c);
  return 0;
}

int CallableStatement_getBoolean(JWrapCtx *c, jobject cs, int index, int *out) {
  JW_ENTER(c, "CallableStatement.getBoolean");
  return jw_get_boolean(c, cs, index, out);
}

int CallableStatement_getByte(JWrapCtx *c, jobject cs, int index, int8_t *out) {
  JW_ENTER(c, "CallableStatement.getByte");
  return jw_get_byte(c, cs, index, out);
}

int CallableStatement_getShort(JWrapCtx *c, jobject cs, int index, int16_t *out) {
  JW_ENTER(c, "CallableStatement.getShort");
  return jw_get_short(c, cs, index, out);
}

int CallableStatement_getInt(JWrapCtx *c, jobject cs, int index, int32_t *out) {
  JW_ENTER(c, "CallableStatement.getInt");
  return jw_get_int(c, cs, index, out);
}

int CallableStatement_getLong(JWrapCtx *c, jobject cs, int index, int64_t *out) {
  JW_ENTER(c, "CallableStatement.getLong");
  return jw_get_long(c, cs, index, out);
}

int CallableStatement_getFloat(JWrapCtx *c, jobject cs, int index, float *out) {
  JW_ENTER(c, "CallableStatement.getFloat");
  return jw_get_float(c, cs, index, out);
}

int CallableStatement_getDouble(JWrapCtx *c, jobject cs, int index, double *out) {
  JW_ENTER(c, "CallableStatement.getDouble");
  return jw_get_double(c, cs, index, out);
}

int CallableStatement_getString(JWrapCtx *c, jobject cs, int index, char *buf, size_t cap, long *len) {
  JW_ENTER(c, "CallableStatement.getString");
  return jw_get_string(c, cs, index, buf, cap, len);
}

int CallableStatement_getStringLong(JWrapCtx *c, jobject cs, int index, LongValue *lv) {
  JW_ENTER(c, "CallableStatement.getStringLong");
  return jw_get_string_long(c, cs, index, lv);
}

int CallableStatement_getStringW(JWrapCtx *c, jobject cs, int index, wchar_t *buf, size_t cap, long *len) {
  JW_ENTER(c, "CallableStatement.getString");
  return jw_get_string_w(c, cs, index, buf, cap, len);
}

int CallableStatement_getStringLongW(JWrapCtx *c, jobject cs, int index, LongValue *lv) {
  JW_ENTER(c, "CallableStatement.getStringLong");
  return jw_get_string_long_w(c, cs, index, lv);
}

int CallableStatement_getBytes(JWrapCtx *c, jobject cs, int index, void *buf, size_t cap, long *len) {
  JW_ENTER(c, "CallableStatement.getBytes");
  return jw_get_bytes(c, cs, index, buf, cap, len);
}

int CallableStatement_getBytesLong(JWrapCtx *c, jobject cs, int index, LongValue *lv) {
  JW_ENTER(c, "CallableStatement.getBytesLong");
  return jw_get_bytes_long(c, cs, index, lv);
}

int CallableStatement_getDate(JWrapCtx *c, jobject cs, int index, RsDate *out) {
  JW_ENTER(c, "CallableStatement.getDate");
  return jw_get_date(c, cs, index, out);
}

int CallableStatement_getTime(JWrapCtx *c, jobject cs, int index, RsTime *out) {
  JW_ENTER(c, "CallableStatement.getTime");
  return jw_get_time(c, cs, index, out);
}

int CallableStatement_getTimestamp(JWrapCtx *c, jobject cs, int index, RsTimestamp *out) {
  JW_ENTER(c, "CallableStatement.getTimestamp");
  return jw_get_timestamp(c, cs, index, out);
}

int CallableStatement_wasNull(JWrapCtx *c, jobject cs, int *out) {
  JW_ENTER(c, "CallableStatement.wasNull");
  return jw_bool_call0(c, cs, "wasNull", out);
}

/* ---- PreparedStatement --------------------------------------------------- */

int PreparedStatement_clearParameters(JWrapCtx *c, jobject ps) {
  JW_ENTER(c, "PreparedStatement.clearParameters");
  if (JCallVoidMethod(c->env, ps, nullptr, "clearParameters", "()V") && c->env) c->env->ExceptionClear();
  return 0;
}

int PreparedStatement_execute(JWrapCtx *c, jobject ps, int *has_rs) {
  JW_ENTER(c, "PreparedStatement.execute");
  return jw_bool_call0(c, ps, "execute", has_rs);
}

int PreparedStatement_getMetaData(JWrapCtx *c, jobject ps, jobject *md) {
  JW_ENTER(c, "PreparedStatement.getMetaData");
  jobject r = nullptr;
  if (JCallObjectMethod(c->env, ps, nullptr, "getMetaData", "()Ljava/sql/ResultSetMetaData;", &r)) {
    jw_drop(c->env, r);
    if (c->env) c->env->ExceptionClear();
    return STATUS_GENERAL_ERROR;
  }
  *md = r;
  return 0;
}

int PreparedStatement_getResultSet(JWrapCtx *c, jobject ps, jobject *rs) {
  JW_ENTER(c, "PreparedStatement.getResultSet");
  return jw_get_object0(c, ps, "getResultSet", "()Ljava/sql/ResultSet;", rs);
}

int PreparedStatement_setNull(JWrapCtx *c, jobject ps, int index, int sqltype) {
  JW_ENTER(c, "PreparedStatement.setNull(%d,)", index);
  if (JCallVoidMethod(c->env, ps, nullptr, "setNull", "(II)V", static_cast<jint>(index),
                      static_cast<jint>(sqltype)))
    return jw_fail(c);
  return 0;
}

int PreparedStatement_setObject(JWrapCtx *c, jobject ps, int index, jobject value, int sqltype) {
  JW_ENTER(c, "PreparedStatement.setObject(%d,)", index);
  if (JCallVoidMethod(c->env, ps, nullptr, "setObject", "(ILjava/lang/Object;I)V", static_cast<jint>(index),
                      value, static_cast<jint>(sqltype)))
    return jw_fail(c);
  return 0;
}

/* Class and constructor of a value object; a missing one is logged and
 * posted with code 15. */
static int value_ctor(JWrapCtx *c, const char *cls_name, const char *short_name, const char *sig, jclass *cls,
                      jmethodID *ctor) {
  char text[96];
  *cls = JFindClass(c->env, cls_name);
  if (!*cls) {
    c->env->ExceptionClear();
    std::snprintf(text, sizeof text, "Can't find %s class", short_name);
  } else {
    *ctor = JGetMethodID(c->env, *cls, "<init>", sig);
    if (*ctor) return 0;
    c->env->ExceptionClear();
    std::snprintf(text, sizeof text, "Can't find <init> class in %s class", short_name);
  }
  log_msg(3, __FILE__, __LINE__, "%s", text);
  setErrorMsg(c->msgs, text, STATUS_GENERAL_ERROR);
  return STATUS_GENERAL_ERROR;
}

/* A value object just built: a throwing constructor is posted and answers 15. */
static int built(JWrapCtx *c, jobject obj) {
  if (obj && !c->env->ExceptionCheck()) return 0;
  jw_drop(c->env, obj);
  CheckException(c->env, c->utf8, c->msgs);
  return STATUS_GENERAL_ERROR;
}

int PreparedStatement_setBigDecimal(JWrapCtx *c, jobject ps, int index, const char *bytes, size_t len,
                                    int utf8) {
  JW_ENTER(c, "PreparedStatement.setBigDecimal(%d,)", index);
  if (!c->env) return STATUS_GENERAL_ERROR;
  jstring s = nullptr;
  if (int st = jw_param_text(c, bytes, len, utf8, &s)) return st;
  JwLocal hold_s(c->env, s);
  jclass cls = nullptr;
  jmethodID ctor = nullptr;
  if (int st = value_ctor(c, "java/math/BigDecimal", "BigDecimal", "(Ljava/lang/String;)V", &cls, &ctor))
    return st;
  jobject dec = c->env->NewObject(cls, ctor, s);
  if (int st = built(c, dec)) return st;
  JwLocal hold_d(c->env, dec);
  if (JCallVoidMethod(c->env, ps, nullptr, "setBigDecimal", "(ILjava/math/BigDecimal;)V",
                      static_cast<jint>(index), dec))
    return jw_fail(c);
  return 0;
}

static int set_string(JWrapCtx *c, jobject ps, int index, jstring s) {
  if (JCallVoidMethod(c->env, ps, nullptr, "setString", "(ILjava/lang/String;)V", static_cast<jint>(index),
                      s))
    return jw_fail(c);
  return 0;
}

int PreparedStatement_setString(JWrapCtx *c, jobject ps, int index, const char *bytes, size_t len, int utf8) {
  JW_ENTER(c, "PreparedStatement.setString(%d,)", index);
  jstring s = nullptr;
  if (int st = jw_param_text(c, bytes, len, utf8, &s)) return st;
  JwLocal hold(c->env, s);
  return set_string(c, ps, index, s);
}

/* setCharacterStream over a java.io.StringReader of the String. An ASCII
 * stream of default-charset bytes would lose every non-ASCII character
 * (drivers decode it as ASCII), so the characters go as characters. 0 when
 * bound; 1 when the driver's setter failed (the exception still pending);
 * otherwise the posted status of building the reader. */
static int char_stream(JWrapCtx *c, jobject ps, int index, jstring s) {
  JNIEnv *env = c->env;
  jobject reader = JNewObject(env, "java/io/StringReader", "(Ljava/lang/String;)V", s);
  if (!reader) return jw_fail(c);
  JwLocal hold(env, reader);
  if (JCallVoidMethod(env, ps, nullptr, "setCharacterStream", "(ILjava/io/Reader;I)V",
                      static_cast<jint>(index), reader, env->GetStringLength(s)))
    return 1;
  return 0;
}

int PreparedStatement_setCharacterStream(JWrapCtx *c, jobject ps, int index, const char *bytes, size_t len,
                                         int utf8) {
  JW_ENTER(c, "PreparedStatement.setCharacterStream(%d,)", index);
  jstring s = nullptr;
  if (int st = jw_param_text(c, bytes, len, utf8, &s)) return st;
  JwLocal hold(c->env, s);
  if (c->char_stream_ok && *c->char_stream_ok) {
    int st = char_stream(c, ps, index, s);
    if (st != 1) return st;
    /* The driver has no usable stream setter: fall back for good. */
    *c->char_stream_ok = 0;
    c->env->ExceptionClear();
  }
  return set_string(c, ps, index, s);
}

/* The byte array of a binary parameter; 16 when it cannot be made. */
static int make_bytes(JWrapCtx *c, const void *bytes, size_t len, jbyteArray *out) {
  *out = nullptr;
  if (!c->env) return STATUS_GENERAL_ERROR;
  if (!bytes) len = 0;
  if (len > 0x7FFFFFFF) return STATUS_NO_MEMORY;
  jbyteArray a = c->env->NewByteArray(static_cast<jsize>(len));
  if (!a) {
    c->env->ExceptionClear();
    return STATUS_NO_MEMORY;
  }
  if (len) c->env->SetByteArrayRegion(a, 0, static_cast<jsize>(len), static_cast<const jbyte *>(bytes));
  *out = a;
  return 0;
}

static int set_bytes(JWrapCtx *c, jobject ps, int index, jbyteArray a) {
  if (JCallVoidMethod(c->env, ps, nullptr, "setBytes", "(I[B)V", static_cast<jint>(index), a))
    return jw_fail(c);
  return 0;
}

int PreparedStatement_setBytes(JWrapCtx *c, jobject ps, int index, const void *bytes, size_t len) {
  JW_ENTER(c, "PreparedStatement.setBytes(%d,)", index);
  jbyteArray a = nullptr;
  if (int st = make_bytes(c, bytes, len, &a)) return st;
  JwLocal hold(c->env, a);
  if (CheckException(c->env, c->utf8, c->msgs)) return STATUS_GENERAL_ERROR;
  return set_bytes(c, ps, index, a);
}

int PreparedStatement_setBinaryStream(JWrapCtx *c, jobject ps, int index, const void *bytes, size_t len) {
  JW_ENTER(c, "PreparedStatement.setBinaryStream(%d,)", index);
  jbyteArray a = nullptr;
  if (int st = make_bytes(c, bytes, len, &a)) return st;
  JwLocal hold(c->env, a);
  if (int st = CheckException(c->env, c->utf8, c->msgs)) return st;
  if (c->binary_stream_ok && *c->binary_stream_ok) {
    jobject in = JNewObject(c->env, "java/io/ByteArrayInputStream", "([B)V", a);
    if (!in) return jw_fail(c);
    JwLocal hold_in(c->env, in);
    if (JCallVoidMethod(c->env, ps, nullptr, "setBinaryStream", "(ILjava/io/InputStream;I)V",
                        static_cast<jint>(index), in, c->env->GetArrayLength(a)) == 0)
      return 0;
    *c->binary_stream_ok = 0;
    c->env->ExceptionClear();
  }
  return set_bytes(c, ps, index, a);
}

int PreparedStatement_setBoolean(JWrapCtx *c, jobject ps, int index, int value) {
  JW_ENTER(c, "PreparedStatement.setBoolean(%d,)", index);
  if (JCallVoidMethod(c->env, ps, nullptr, "setBoolean", "(IZ)V", static_cast<jint>(index), jw_low8(value)))
    return jw_fail(c);
  return 0;
}

int PreparedStatement_setByte(JWrapCtx *c, jobject ps, int index, int8_t value) {
  JW_ENTER(c, "PreparedStatement.setByte(%d,)", index);
  if (JCallVoidMethod(c->env, ps, nullptr, "setByte", "(IB)V", static_cast<jint>(index),
                      static_cast<jint>(value)))
    return jw_fail(c);
  return 0;
}

int PreparedStatement_setShort(JWrapCtx *c, jobject ps, int index, int16_t value) {
  JW_ENTER(c, "PreparedStatement.setShort(%d,)", index);
  if (JCallVoidMethod(c->env, ps, nullptr, "setShort", "(IS)V", static_cast<jint>(index),
                      static_cast<jint>(value)))
    return jw_fail(c);
  return 0;
}

int PreparedStatement_setInt(JWrapCtx *c, jobject ps, int index, int32_t value) {
  JW_ENTER(c, "PreparedStatement.setInt(%d,)", index);
  if (JCallVoidMethod(c->env, ps, nullptr, "setInt", "(II)V", static_cast<jint>(index),
                      static_cast<jint>(value)))
    return jw_fail(c);
  return 0;
}

int PreparedStatement_setLong(JWrapCtx *c, jobject ps, int index, int64_t value) {
  JW_ENTER(c, "PreparedStatement.setLong(%d,)", index);
  if (JCallVoidMethod(c->env, ps, nullptr, "setLong", "(IJ)V", static_cast<jint>(index),
                      static_cast<jlong>(value)))
    return jw_fail(c);
  return 0;
}

int PreparedStatement_setFloat(JWrapCtx *c, jobject ps, int index, float value) {
  JW_ENTER(c, "PreparedStatement.setFloat(%d,)", index);
  /* A float travels through the variable arguments as a double, as the JNI
   * expects for a float parameter. */
  if (JCallVoidMethod(c->env, ps, nullptr, "setFloat", "(IF)V", static_cast<jint>(index),
                      static_cast<double>(value)))
    return jw_fail(c);
  return 0;
}

int PreparedStatement_setDouble(JWrapCtx *c, jobject ps, int index, double value) {
  JW_ENTER(c, "PreparedStatement.setDouble(%d,)", index);
  if (JCallVoidMethod(c->env, ps, nullptr, "setDouble", "(ID)V", static_cast<jint>(index), value))
    return jw_fail(c);
  return 0;
}

enum TemporalKind { TK_DATE, TK_TIME, TK_TIMESTAMP };

/* Builds a java.sql date/time value and passes it to its setter. */
static int set_temporal(JWrapCtx *c, jobject ps, int index, TemporalKind kind, const char *cls_name,
                        const char *short_name, const char *ctor_sig, const char *setter,
                        const char *setter_sig, const TimestampRecord *v) {
  if (!c->env || !v) return STATUS_GENERAL_ERROR;
  jclass cls = nullptr;
  jmethodID ctor = nullptr;
  if (int st = value_ctor(c, cls_name, short_name, ctor_sig, &cls, &ctor)) return st;
  jobject obj;
  if (kind == TK_DATE)
    obj = c->env->NewObject(cls, ctor, jint(v->year - 1900), jint(v->month - 1), jint(v->day));
  else if (kind == TK_TIME)
    obj = c->env->NewObject(cls, ctor, jint(v->hour), jint(v->minute), jint(v->second));
  else
    obj = c->env->NewObject(cls, ctor, jint(v->year - 1900), jint(v->month - 1), jint(v->day), jint(v->hour),
                            jint(v->minute), jint(v->second), jint(v->fraction));
  if (int st = built(c, obj)) return st;
  JwLocal hold(c->env, obj);
  if (JCallVoidMethod(c->env, ps, nullptr, setter, setter_sig, static_cast<jint>(index), obj))
    return jw_fail(c);
  return 0;
}

int PreparedStatement_setDate(JWrapCtx *c, jobject ps, int index, const TimestampRecord *v) {
  JW_ENTER(c, "PreparedStatement.setDate(%d,)", index);
  return set_temporal(c, ps, index, TK_DATE, "java/sql/Date", "Date", "(III)V", "setDate",
                      "(ILjava/sql/Date;)V", v);
}

int PreparedStatement_setTime(JWrapCtx *c, jobject ps, int index, const TimestampRecord *v) {
  JW_ENTER(c, "PreparedStatement.setTime(%d,)", index);
  return set_temporal(c, ps, index, TK_TIME, "java/sql/Time", "Time", "(III)V", "setTime",
                      "(ILjava/sql/Time;)V", v);
}

int PreparedStatement_setTimestamp(JWrapCtx *c, jobject ps, int index, const TimestampRecord *v) {
  JW_ENTER(c, "PreparedStatement.setTimestamp(%d,)", index);
  return set_temporal(c, ps, index, TK_TIMESTAMP, "java/sql/Timestamp", "Timestamp", "(IIIIIII)V",
                      "setTimestamp", "(ILjava/sql/Timestamp;)V", v);
}

/* ---- Statement ----------------------------------------------------------- */

static int execute_text(JWrapCtx *c, jobject stmt, const char *sql, int *has_rs) {
  jstring s = nullptr;
  if (jw_text_arg(c, sql, &s)) return STATUS_GENERAL_ERROR;
  JwLocal hold(c->env, s);
  jboolean b = JNI_FALSE;
  if (JCallBooleanMethod(c->env, stmt, nullptr, "execute", "(Ljava/lang/String;)Z", &b, s)) {
    jw_fail(c);
    return STATUS_SYNTAX_ERROR;
  }
  if (has_rs) *has_rs = b ? 1 : 0;
  return 0;
}

int Statement_execute(JWrapCtx *c, jobject stmt, const char *sql, int *has_rs) {
  JW_ENTER(c, "Statement.execute");
  return execute_text(c, stmt, sql, has_rs);
}

int Statement_executeInConn(JWrapCtx *c, jobject stmt, const char *sql) {
  JW_ENTER(c, "Statement.execute");
  return execute_text(c, stmt, sql, nullptr);
}

int Statement_getResultSet(JWrapCtx *c, jobject stmt, jobject *rs) {
  JW_ENTER(c, "Statement.getResultSet");
  return jw_get_object0(c, stmt, "getResultSet", "()Ljava/sql/ResultSet;", rs);
}

int Statement_close(JWrapCtx *c, jobject stmt) {
  JW_ENTER(c, "Statement.close");
  return jw_void_call0(c, stmt, "close");
}

int Statement_closeInConn(JWrapCtx *c, jobject stmt) {
  JW_ENTER(c, "Statement.close");
  return jw_void_call0(c, stmt, "close");
}

int Statement_getMoreResults(JWrapCtx *c, jobject stmt, int *more) {
  JW_ENTER(c, "Statement.getMoreResults");
  return jw_bool_call0(c, stmt, "getMoreResults", more);
}

int Statement_getUpdateCount(JWrapCtx *c, jobject stmt, int *count) {
  JW_ENTER(c, "Statement.getUpdateCount");
  return jw_int_call0(c, stmt, "getUpdateCount", count);
}

int Statement_setCursorName(JWrapCtx *c, jobject stmt, const char *name) {
  JW_ENTER(c, "Statement.setCursorName");
  jstring s = nullptr;
  if (jw_text_arg(c, name, &s)) return STATUS_GENERAL_ERROR;
  JwLocal hold(c->env, s);
  if (JCallVoidMethod(c->env, stmt, nullptr, "setCursorName", "(Ljava/lang/String;)V", s)) return jw_fail(c);
  return 0;
}

int Statement_getQueryTimeout(JWrapCtx *c, jobject stmt, int *seconds) {
  JW_ENTER(c, "Statement.getQueryTimeout");
  return jw_int_call0(c, stmt, "getQueryTimeout", seconds);
}

int Statement_setQueryTimeout(JWrapCtx *c, jobject stmt, int seconds) {
  JW_ENTER(c, "Statement.setQueryTimeout");
  if (JCallVoidMethod(c->env, stmt, nullptr, "setQueryTimeout", "(I)V", static_cast<jint>(seconds)))
    return jw_fail(c);
  return 0;
}

int Statement_setMaxRows(JWrapCtx *c, jobject stmt, int rows) {
  JW_ENTER(c, "Statement.setMaxRows");
  if (JCallVoidMethod(c->env, stmt, nullptr, "setMaxRows", "(I)V", static_cast<jint>(rows)))
    return jw_fail(c);
  return 0;
}

int Statement_getSerial(JWrapCtx *c, jobject stmt, int *serial) {
  JW_ENTER(c, "Statement.getSerial()");
  if (!c->env) return STATUS_GENERAL_ERROR;
  jclass cls = JFindClass(c->env, "com/informix/jdbc/IfmxStatement");
  if (!cls) {
    c->env->ExceptionClear();
    return STATUS_GENERAL_ERROR;
  }
  jint v = 0;
  if (JCallIntMethodIn(c->env, stmt, cls, "getSerial", "()I", &v)) {
    jw_fail(c);
    return STATUS_SYNTAX_ERROR;
  }
  *serial = v;
  return 0;
}
