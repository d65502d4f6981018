/* Wrappers of java.sql.Connection, Statement, PreparedStatement and
 * CallableStatement that are more than one row of j-wrappers.h. Each traces
 * its label, converts its inputs, calls the method through a generic call
 * path and turns a Java exception into a status and a posted message;
 * statements kept in a statement context are held as global references in
 * the context's Statement slot. */
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "jdbc/j-cancel.h"
#include "jdbc/j-errors.h"
#include "jdbc/j-wrap-conv.h"
#include "jdbc/j-wrappers.h"
#include "jdbc/j-call.h"
#include "support/log.h"

/* ---- Connection ---------------------------------------------------------- */

/* A text the Connection answers by a method without arguments. */
static int connection_text(JWrapCtx *c, jobject conn, const char *method, char *buf, size_t cap) {
  // The String is held for deletion on every path after the call, and jw_fixed_text copies it into
  // buf within cap bytes.
  jobject s = nullptr;
  if (int st = jw_object(c, conn, method, "()Ljava/lang/String;", &s)) return st;
  JwLocal hold(c->env, s);
  return jw_fixed_text(c, static_cast<jstring>(s), c->utf8, buf, cap, nullptr);
}

int Connection_getCatalog(JWrapCtx *c, jobject conn, char *buf, size_t cap) {
  JW_ENTER(c, "Connection.getCatalog");
  return connection_text(c, conn, "getCatalog", buf, cap);
}

int Connection_getSchema(JWrapCtx *c, jobject conn, char *buf, size_t cap) {
  JW_ENTER(c, "Connection.getSchema");
  return connection_text(c, conn, "getSchema", buf, cap);
}

int Connection_rollbackTo(JWrapCtx *c, jobject conn, jobject savepoint) {
  JW_ENTER(c, "Connection.rollback(Savepoint)");
  return jw_void(c, conn, "rollback", "(Ljava/sql/Savepoint;)V", savepoint);
}

int Connection_releaseSavepoint(JWrapCtx *c, jobject conn, jobject savepoint) {
  JW_ENTER(c, "Connection.releaseSavepoint");
  return jw_void(c, conn, "releaseSavepoint", "(Ljava/sql/Savepoint;)V", savepoint);
}

/* Keeps the result of a statement-making call (or null) in the context's
 * Statement slot as a global reference. */
static void keep_statement(JWrapCtx *c, jobject local, bool ok) {
  jobject global = nullptr;
  // A global reference is made only for a successful call with a non-null result; the local is
  // dropped either way and the slot is overwritten, so a failed call leaves it null.
  if (ok && local) global = c->env->NewGlobalRef(local);
  jw_drop(c->env, local);
  *c->stmt = global;
}

int Connection_createStatementInStmt(JWrapCtx *c, jobject conn) {
  JW_ENTER(c, "Connection.createStatement");
  // Without a Statement slot the driver is not called at all.
  if (!c->stmt) return STATUS_GENERAL_ERROR;
  jobject r = nullptr;
  int rc = JCallObjectMethod(c->env, conn, nullptr, "createStatement", "()Ljava/sql/Statement;", &r);
  keep_statement(c, r, rc == 0);
  // On failure the exception is posted and jw_fail's status answered; the slot is already null.
  return rc ? jw_fail(c) : 0;
}

/* prepareStatement / prepareCall: a failed Java call answers 68. */
static int prepare_into_slot(JWrapCtx *c, jobject conn, const char *sql, const char *name, const char *sig) {
  if (!c->stmt) return STATUS_GENERAL_ERROR;
  jstring text = nullptr;
  // A conversion failure of the SQL text also nulls the slot, so the slot never keeps a statement
  // from before this call.
  if (int st = jw_text_arg(c, sql, "SQL text", &text)) {
    *c->stmt = nullptr;
    return st;
  }
  JwLocal hold(c->env, text);
  jobject r = nullptr;
  int rc = JCallObjectMethod(c->env, conn, nullptr, name, sig, &r, text);
  keep_statement(c, r, rc == 0);
  if (rc == 0) return 0;
  // jw_fail posts the exception, but its status is replaced: every failed prepare answers
  // STATUS_SYNTAX_ERROR.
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

int Connection_nativeSQL(JWrapCtx *c, jobject conn, const char *sql, char **out) {
  JW_ENTER(c, "Connection.nativeSQL");
  jstring s = nullptr;
  if (int st = jw_text_arg(c, sql, "SQL text", &s)) return st;
  JwLocal hold(c->env, s);
  jobject r = nullptr;
  if (int st = jw_object(c, conn, "nativeSQL", "(Ljava/lang/String;)Ljava/lang/String;", &r, s)) return st;
  JwLocal hold_r(c->env, r);
  // A null answer from the driver becomes an empty text; *out is set only on success and then
  // receives a newly made copy.
  char *copy = r ? JStringToC(c->env, static_cast<jstring>(r), c->utf8) : strdup("");
  if (!copy) {
    // A failed conversion can leave a Java exception pending; it is cleared so the next JNI call
    // starts without one.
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
  return jw_void(c, cs, "registerOutParameter", "(II)V", static_cast<jint>(index), static_cast<jint>(sqltype));
}

/* ---- PreparedStatement --------------------------------------------------- */

int PreparedStatement_execute(JWrapCtx *c, jobject ps, int *has_rs) {
  JW_ENTER(c, "PreparedStatement.execute");
  // The running-statement guard spans the whole execute and ends when this function returns.
  JRunningStatement running(c->env, ps);
  return jw_value<jboolean>(c, ps, "execute", "()Z", has_rs);
}

int PreparedStatement_clearParameters(JWrapCtx *c, jobject ps) {
  JW_ENTER(c, "PreparedStatement.clearParameters");
  // Failures are ignored and their exception cleared: the answer is always 0, so callers such as
  // StmtReset can go on to close the statement.
  if (JCallVoidMethod(c->env, ps, nullptr, "clearParameters", "()V") && c->env) c->env->ExceptionClear();
  return 0;
}

/* A describe before execution that failed, with nothing posted: 43 when
 * the driver refuses it as not supported, else 15. */
static int describe_failed(JWrapCtx *c) {
  if (!c->env) return STATUS_GENERAL_ERROR;
  // A "not supported" refusal is taken from the pending state and answered as STATUS_NOT_CAPABLE;
  // nothing is posted, the caller decides what to report.
  return jw_take_unsupported(c->env) ? STATUS_NOT_CAPABLE : STATUS_GENERAL_ERROR;
}

int PreparedStatement_getMetaData(JWrapCtx *c, jobject ps, jobject *md) {
  JW_ENTER(c, "PreparedStatement.getMetaData");
  jobject r = nullptr;
  if (JCallObjectMethod(c->env, ps, nullptr, "getMetaData", "()Ljava/sql/ResultSetMetaData;", &r)) {
    // A local the failed call may have produced is dropped; on success *md receives a local
    // reference.
    jw_drop(c->env, r);
    return describe_failed(c);
  }
  *md = r;
  return 0;
}

int PreparedStatement_metaDataColumnCount(JWrapCtx *c, jobject md, int *n) {
  JW_ENTER(c, "ResultSetMetaData.getColumnCount");
  jint v = 0;
  if (JCallIntMethodIn(c->env, md, nullptr, "getColumnCount", "()I", &v)) return describe_failed(c);
  *n = v;
  return 0;
}

int PreparedStatement_setObject(JWrapCtx *c, jobject ps, int index, jobject value, int sqltype) {
  JW_ENTER(c, "PreparedStatement.setObject(%d,)", index);
  return jw_void(c, ps, "setObject", "(ILjava/lang/Object;I)V", static_cast<jint>(index), value,
                 static_cast<jint>(sqltype));
}

/* Class and constructor of a value object; a missing one is logged and
 * posted with code 15. */
static int value_ctor(JWrapCtx *c, const char *cls_name, const char *short_name, const char *sig, jclass *cls,
                      jmethodID *ctor) {
  // Class names long enough to fill the 96 bytes are cut by snprintf, never overrun.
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
  // A null object or a pending exception from the constructor counts as a failure; the exception
  // is posted to msgs and the partial object dropped.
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
  if (int st = jw_param_text(c, bytes, len, utf8, index, &s)) return st;
  JwLocal hold_s(c->env, s);
  jclass cls = nullptr;
  jmethodID ctor = nullptr;
  if (int st = value_ctor(c, "java/math/BigDecimal", "BigDecimal", "(Ljava/lang/String;)V", &cls, &ctor))
    return st;
  // The text is parsed by BigDecimal(String); text that is not a number makes it throw
  // NumberFormatException, which built posts.
  jobject dec = c->env->NewObject(cls, ctor, s);
  if (int st = built(c, dec)) return st;
  JwLocal hold_d(c->env, dec);
  return jw_void(c, ps, "setBigDecimal", "(ILjava/math/BigDecimal;)V", static_cast<jint>(index), dec);
}

static int set_string(JWrapCtx *c, jobject ps, int index, jstring s) {
  return jw_void(c, ps, "setString", "(ILjava/lang/String;)V", static_cast<jint>(index), s);
}

int PreparedStatement_setString(JWrapCtx *c, jobject ps, int index, const char *bytes, size_t len, int utf8) {
  JW_ENTER(c, "PreparedStatement.setString(%d,)", index);
  jstring s = nullptr;
  if (int st = jw_param_text(c, bytes, len, utf8, index, &s)) return st;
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
  // The length passed to the setter is the String's UTF-16 length, not its byte count: "héllo"
  // passes 5 although its UTF-8 form is six bytes.
  jobject reader = JNewObject(env, "java/io/StringReader", "(Ljava/lang/String;)V", s);
  // A reader that cannot be built is posted and its status answered, without trying setString.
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
  if (int st = jw_param_text(c, bytes, len, utf8, index, &s)) return st;
  JwLocal hold(c->env, s);
  // char_stream_ok is a flag kept outside this call; once cleared, every later call goes straight
  // to setString.
  if (c->char_stream_ok && *c->char_stream_ok) {
    int st = char_stream(c, ps, index, s);
    if (st != 1) return st;
    // The driver's exception from the stream setter is dropped, not posted, before the plain
    // setter is tried.
    c->env->ExceptionClear();
    /* The plain setter took what the stream setter refused: the driver has
     * no usable stream setter, fall back for good. */
    st = set_string(c, ps, index, s);
    if (!st) *c->char_stream_ok = 0;
    return st;
  }
  return set_string(c, ps, index, s);
}

/* The byte array of a binary parameter; 16 when it cannot be made. */
static int make_bytes(JWrapCtx *c, const void *bytes, size_t len, jbyteArray *out) {
  *out = nullptr;
  if (!c->env) return STATUS_GENERAL_ERROR;
  // Null bytes give an empty array whatever len says.
  if (!bytes) len = 0;
  // Lengths above the largest jsize cannot become a Java array, e.g. a 3 GiB value answers
  // STATUS_NO_MEMORY.
  if (len > 0x7FFFFFFF) return STATUS_NO_MEMORY;
  jbyteArray a = c->env->NewByteArray(static_cast<jsize>(len));
  if (!a) {
    c->env->ExceptionClear();
    return STATUS_NO_MEMORY;
  }
  // Zero-length arrays are left unfilled.
  if (len) c->env->SetByteArrayRegion(a, 0, static_cast<jsize>(len), static_cast<const jbyte *>(bytes));
  *out = a;
  return 0;
}

static int set_bytes(JWrapCtx *c, jobject ps, int index, jbyteArray a) {
  return jw_void(c, ps, "setBytes", "(I[B)V", static_cast<jint>(index), a);
}

int PreparedStatement_setBytes(JWrapCtx *c, jobject ps, int index, const void *bytes, size_t len) {
  JW_ENTER(c, "PreparedStatement.setBytes(%d,)", index);
  jbyteArray a = nullptr;
  if (int st = make_bytes(c, bytes, len, &a)) return st;
  JwLocal hold(c->env, a);
  // Any exception pending after the array is filled is posted and stops the call before the setter
  // runs.
  if (CheckException(c->env, c->utf8, c->msgs)) return STATUS_GENERAL_ERROR;
  return set_bytes(c, ps, index, a);
}

int PreparedStatement_setBinaryStream(JWrapCtx *c, jobject ps, int index, const void *bytes, size_t len) {
  JW_ENTER(c, "PreparedStatement.setBinaryStream(%d,)", index);
  jbyteArray a = nullptr;
  if (int st = make_bytes(c, bytes, len, &a)) return st;
  JwLocal hold(c->env, a);
  // Unlike setBytes, CheckException's own status is answered here.
  if (int st = CheckException(c->env, c->utf8, c->msgs)) return st;
  // The same one-way fallback as character streams: a stream setter that throws while setBytes
  // works clears binary_stream_ok for later calls.
  if (c->binary_stream_ok && *c->binary_stream_ok) {
    jobject in = JNewObject(c->env, "java/io/ByteArrayInputStream", "([B)V", a);
    if (!in) return jw_fail(c);
    JwLocal hold_in(c->env, in);
    if (JCallVoidMethod(c->env, ps, nullptr, "setBinaryStream", "(ILjava/io/InputStream;I)V",
                        static_cast<jint>(index), in, c->env->GetArrayLength(a)) == 0)
      return 0;
    c->env->ExceptionClear();
    const int st = set_bytes(c, ps, index, a);
    if (!st) *c->binary_stream_ok = 0;
    return st;
  }
  return set_bytes(c, ps, index, a);
}

enum TemporalKind { TK_DATE, TK_TIME, TK_TIMESTAMP };

/* Builds a java.sql date/time value and passes it to its setter. */
static int set_temporal(JWrapCtx *c, jobject ps, int index, TemporalKind kind, const char *cls_name,
                        const char *short_name, const char *ctor_sig, const char *setter,
                        const char *setter_sig, const TimestampRecord *v) {
  // The java.sql constructors take the year minus 1900 and a month counted from 0: year 2000
  // becomes 100 and month 1 becomes 0; the day is unchanged.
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
  return jw_void(c, ps, setter, setter_sig, static_cast<jint>(index), obj);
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

/* A java.time value of the record's fields through setObject. The
 * factories' method ids are looked up once per process (the classes are
 * the VM's own). */
static int set_java_time(JWrapCtx *c, jobject ps, int index, JwTemporal k, const TimestampRecord *v,
                         int *refused) {
  *refused = 1;
  // refused is 1 from the start, so every early failure reports a refusal.
  if (!c->env || !v) return STATUS_GENERAL_ERROR;
  JNIEnv *env = c->env;
  static const char *const sigs[] = {"(III)Ljava/time/LocalDate;", "(IIII)Ljava/time/LocalTime;",
                                     "(IIIIIII)Ljava/time/LocalDateTime;"};
  // Each kind has its own once flag and cached id, so k must be JW_DATE, JW_TIME or JW_TIMESTAMP
  // as an index; a failed lookup leaves the id null and every later call answers
  // STATUS_NOT_CAPABLE.
  static std::once_flag once[3];
  static jmethodID of[3];
  jclass cls = jw_java_time_class(env, k);
  if (!cls) return STATUS_NOT_CAPABLE;
  std::call_once(once[k], [&] {
    of[k] = env->GetStaticMethodID(cls, "of", sigs[k]);
    env->ExceptionClear();
  });
  if (!of[k]) return STATUS_NOT_CAPABLE;
  jobject obj;
  // Unlike set_temporal, java.time takes the full year and a month counted from 1, so the record's
  // fields pass as they are; LocalTime gets 0 nanoseconds.
  if (k == JW_DATE)
    obj = env->CallStaticObjectMethod(cls, of[k], jint(v->year), jint(v->month), jint(v->day));
  else if (k == JW_TIME)
    obj = env->CallStaticObjectMethod(cls, of[k], jint(v->hour), jint(v->minute), jint(v->second), jint(0));
  else
    obj = env->CallStaticObjectMethod(cls, of[k], jint(v->year), jint(v->month), jint(v->day), jint(v->hour),
                                      jint(v->minute), jint(v->second), jint(v->fraction));
  // A field out of range makes the factory throw; built posts it and answers STATUS_GENERAL_ERROR
  // with refused still 1.
  if (int st = built(c, obj)) return st;
  JwLocal hold(env, obj);
  if (JCallVoidMethod(env, ps, nullptr, "setObject", "(ILjava/lang/Object;)V", static_cast<jint>(index), obj) == 0)
    return 0;
  // A failed setObject is never posted: refused stays 1 when the exception is an SQLException or a
  // LinkageError or either class cannot be found, else becomes 0, and STATUS_NOT_CAPABLE is
  // answered either way.
  jthrowable e = env->ExceptionOccurred();
  env->ExceptionClear();
  jclass sql_exception = JFindClass(env, "java/sql/SQLException");
  jclass linkage_error = JFindClass(env, "java/lang/LinkageError");
  env->ExceptionClear();
  *refused = !e || !sql_exception || !linkage_error || env->IsInstanceOf(e, sql_exception) ||
             env->IsInstanceOf(e, linkage_error);
  jw_drop(env, e);
  return STATUS_NOT_CAPABLE;
}

int PreparedStatement_setLocalDate(JWrapCtx *c, jobject ps, int index, const TimestampRecord *v, int *refused) {
  JW_ENTER(c, "PreparedStatement.setLocalDate(%d,)", index);
  return set_java_time(c, ps, index, JW_DATE, v, refused);
}

int PreparedStatement_setLocalTime(JWrapCtx *c, jobject ps, int index, const TimestampRecord *v, int *refused) {
  JW_ENTER(c, "PreparedStatement.setLocalTime(%d,)", index);
  return set_java_time(c, ps, index, JW_TIME, v, refused);
}

int PreparedStatement_setLocalDateTime(JWrapCtx *c, jobject ps, int index, const TimestampRecord *v, int *refused) {
  JW_ENTER(c, "PreparedStatement.setLocalDateTime(%d,)", index);
  return set_java_time(c, ps, index, JW_TIMESTAMP, v, refused);
}

/* ---- Statement ----------------------------------------------------------- */

static int execute_text(JWrapCtx *c, jobject stmt, const char *sql, int *has_rs) {
  jstring s = nullptr;
  // has_rs may be null; Statement_executeInConn passes null because it needs no result flag.
  if (int st = jw_text_arg(c, sql, "SQL text", &s)) return st;
  JwLocal hold(c->env, s);
  JRunningStatement running(c->env, stmt);
  jboolean b = JNI_FALSE;
  if (JCallBooleanMethod(c->env, stmt, nullptr, "execute", "(Ljava/lang/String;)Z", &b, s)) {
    // As with prepare, the exception is posted but every failed execute answers
    // STATUS_SYNTAX_ERROR.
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

int Statement_closeInConn(JWrapCtx *c, jobject stmt) {
  // No label of its own is traced here; Statement_close traces its own.
  return Statement_close(c, stmt);
}

int Statement_getSerial(JWrapCtx *c, jobject stmt, int *serial) {
  JW_ENTER(c, "Statement.getSerial()");
  if (!c->env) return STATUS_GENERAL_ERROR;
  jclass cls = JFindClass(c->env, "com/informix/jdbc/IfmxStatement");
  // When the driver's statement class is not loaded, the lookup exception is cleared and
  // STATUS_GENERAL_ERROR answered with nothing posted.
  if (!cls) {
    c->env->ExceptionClear();
    return STATUS_GENERAL_ERROR;
  }
  jint v = 0;
  if (JCallIntMethodIn(c->env, stmt, cls, "getSerial", "()I", &v)) {
    // A failed getSerial is posted but answered as STATUS_SYNTAX_ERROR, and *serial is left unset.
    jw_fail(c);
    return STATUS_SYNTAX_ERROR;
  }
  *serial = v;
  return 0;
}
