#ifndef QMR_JDBC_J_WRAPPERS_H
#define QMR_JDBC_J_WRAPPERS_H
/* One C operation per JDBC method the bridge calls (Connection, Statement,
 * PreparedStatement, CallableStatement, ResultSet, ResultSetMetaData,
 * DatabaseMetaData). Each answers 0, the status of CheckException after a
 * failed Java call (the exception is then posted on the context's list), or
 * a fixed status; no Java exception is left pending on return, and every
 * local reference a wrapper makes is deleted except the object it hands out.
 * Most wrappers are one row of a table below, declared here and defined
 * from the same row (j-wrap-rows.cpp, j-wrap-result.cpp). */
#include <jni.h>

#include <cstddef>
#include <cstdint>

#include "agent/rowset.h"
#include "support/status.h"

struct MsgList;

/* What a wrapper needs of the connection or statement record it works for.
 * The record's owner fills it at each operation entry. */
struct JWrapCtx {
  JNIEnv *env;   /* JNIEnv of the thread serving the current operation */
  int utf8;      /* JMODE_UTF8 or JMODE_PLATFORM */
  MsgList *msgs; /* receives the posted messages; may be null */
  /* Statement contexts: the record's Java Statement slot (a global
   * reference, or null). Connection contexts: null. */
  jobject *stmt;
  /* The connection's capability flags (1: the stream setter is usable);
   * cleared by the first failure of the stream setter they guard that the
   * plain setter then took the value of. A null pointer means the plain
   * setter is always used. */
  int *char_stream_ok;
  int *binary_stream_ok;
  /* The connection's mark that its driver refused a java.time parameter
   * value (set by the first such refusal that the java.sql setter then
   * took); null: java.time values are always offered first. */
  int *java_time_refused;
};

struct JConn;
struct JStmt;
/* The context of a connection record (Statement slot null) and of a
 * statement record (its Statement slot, its connection's flags). */
JWrapCtx jw_conn_ctx(JConn *conn);
JWrapCtx jw_stmt_ctx(JStmt *stmt);

/* Date, time and timestamp values given to the setters. */
using TimestampRecord = RsTimestamp;

/* Argument conventions of the catalog calls: N null when the text is absent
 * or empty; A null only when absent; E the empty String when absent. */
enum JArgConv { JARG_N = 0, JARG_A = 1, JARG_E = 2 };

enum { JW_LABEL_BYTES = 40 /* name buffer of a column descriptor */ };

/* ---- Outputs shared by the getters ---------------------------------------
 * Text results are real UTF-8 in a UTF-8-mode context, else the bytes of
 * String.getBytes() (the VM's default charset).
 * Fixed text: buf of cap bytes receives at most cap - 1 bytes and a
 * terminator; *len (when given) the bytes copied (a zero byte from a U+0000
 * stays inside the counted value). A null String gives the empty text.
 * Long text / bytes: lv gets a new malloc'd buffer (terminated for text) and
 * its size; a buffer lv held before is not freed (it is the caller's). A
 * null value sets size 0 and leaves the buffer alone.
 * Wide text: 32-bit characters, surrogate pairs joined. */

/* ---- Wrappers that are one row each --------------------------------------
 * Each row below is one wrapper: <Class>_<method>, traced as
 * "<Class>.<method>", calling that Java method with the row's JNI
 * signature through the generic call path of its kind (j-wrap-rows.cpp).
 * The kind fixes the C prototype:
 *   VOID0    (ctx, obj)                    no argument, no result
 *   BOOL0    (ctx, obj, int *out)          a boolean as 1 or 0
 *   INT0     (ctx, obj, int *out)          an int
 *   OBJECT0  (ctx, obj, jobject *out)      an object (a local reference, or null)
 *   INT_AT   (ctx, obj, int index, int *out)  an int of an index
 *   BOOL_AT  (ctx, obj, int index, int *out)  a boolean of an index
 *   SET_INT  (ctx, obj, int value)         an int argument
 *   SET_BOOL (ctx, obj, int value)         a boolean argument (the low 8 bits)
 *   SET_TEXT (ctx, obj, const char *text)  a String argument (null: the empty
 *            text; 15 when it cannot be made)
 * Connection rows take a connection context, the others a statement
 * context unless the caller says otherwise. */
#define JW_METHOD_ROWS(X)                                                   \
  X(OBJECT0, Connection, getMetaData, "()Ljava/sql/DatabaseMetaData;")      \
  X(BOOL0, Connection, getAutoCommit, "()Z")                                \
  X(BOOL0, Connection, isReadOnly, "()Z")                                   \
  X(INT0, Connection, getTransactionIsolation, "()I")                       \
  X(OBJECT0, Connection, createStatement, "()Ljava/sql/Statement;")         \
  X(VOID0, Connection, close, "()V")                                        \
  X(VOID0, Connection, commit, "()V")                                       \
  X(VOID0, Connection, rollback, "()V")                                     \
  X(OBJECT0, Connection, setSavepoint, "()Ljava/sql/Savepoint;")           \
  X(SET_BOOL, Connection, setAutoCommit, "(Z)V")                            \
  X(SET_BOOL, Connection, setReadOnly, "(Z)V")                              \
  X(SET_TEXT, Connection, setCatalog, "(Ljava/lang/String;)V")              \
  X(SET_INT, Connection, setTransactionIsolation, "(I)V")                   \
  X(BOOL0, CallableStatement, wasNull, "()Z")                               \
  X(OBJECT0, PreparedStatement, getResultSet, "()Ljava/sql/ResultSet;")     \
  X(OBJECT0, Statement, getResultSet, "()Ljava/sql/ResultSet;")             \
  X(VOID0, Statement, close, "()V")                                         \
  X(BOOL0, Statement, getMoreResults, "()Z")                                \
  X(INT0, Statement, getUpdateCount, "()I")                                 \
  X(SET_TEXT, Statement, setCursorName, "(Ljava/lang/String;)V")            \
  X(INT0, Statement, getQueryTimeout, "()I")                                \
  X(SET_INT, Statement, setQueryTimeout, "(I)V")                            \
  X(SET_INT, Statement, setMaxRows, "(I)V")                                 \
  X(BOOL0, ResultSet, wasNull, "()Z")                                       \
  X(OBJECT0, ResultSet, getMetaData, "()Ljava/sql/ResultSetMetaData;")      \
  X(VOID0, ResultSet, close, "()V")                                         \
  X(BOOL0, ResultSet, next, "()Z")                                          \
  X(INT0, ResultSetMetaData, getColumnCount, "()I")                         \
  X(INT_AT, ResultSetMetaData, getColumnDisplaySize, "(I)I")                \
  X(INT_AT, ResultSetMetaData, getColumnType, "(I)I")                       \
  X(INT_AT, ResultSetMetaData, getPrecision, "(I)I")                        \
  X(INT_AT, ResultSetMetaData, getScale, "(I)I")                            \
  X(INT_AT, ResultSetMetaData, isNullable, "(I)I")                          \
  X(BOOL_AT, ResultSetMetaData, isCaseSensitive, "(I)Z")                    \
  X(BOOL_AT, ResultSetMetaData, isAutoIncrement, "(I)Z")                    \
  X(BOOL_AT, ResultSetMetaData, isSearchable, "(I)Z")                       \
  X(BOOL_AT, ResultSetMetaData, isReadOnly, "(I)Z")                         \
  X(BOOL_AT, ResultSetMetaData, isWritable, "(I)Z")                         \
  X(OBJECT0, DatabaseMetaData, getCatalogs, "()Ljava/sql/ResultSet;")       \
  X(OBJECT0, DatabaseMetaData, getSchemas, "()Ljava/sql/ResultSet;")        \
  X(OBJECT0, DatabaseMetaData, getTableTypes, "()Ljava/sql/ResultSet;")     \
  X(OBJECT0, DatabaseMetaData, getTypeInfo, "()Ljava/sql/ResultSet;")

#define JW_PROTO_VOID0(fn) int fn(JWrapCtx *ctx, jobject obj)
#define JW_PROTO_BOOL0(fn) int fn(JWrapCtx *ctx, jobject obj, int *out)
#define JW_PROTO_INT0(fn) int fn(JWrapCtx *ctx, jobject obj, int *out)
#define JW_PROTO_OBJECT0(fn) int fn(JWrapCtx *ctx, jobject obj, jobject *out)
#define JW_PROTO_INT_AT(fn) int fn(JWrapCtx *ctx, jobject obj, int index, int *out)
#define JW_PROTO_BOOL_AT(fn) int fn(JWrapCtx *ctx, jobject obj, int index, int *out)
#define JW_PROTO_SET_INT(fn) int fn(JWrapCtx *ctx, jobject obj, int value)
#define JW_PROTO_SET_BOOL(fn) int fn(JWrapCtx *ctx, jobject obj, int value)
#define JW_PROTO_SET_TEXT(fn) int fn(JWrapCtx *ctx, jobject obj, const char *text)

#define JW_DECLARE_METHOD(kind, cls, method, sig) JW_PROTO_##kind(cls##_##method);
JW_METHOD_ROWS(JW_DECLARE_METHOD)
#undef JW_DECLARE_METHOD

/* ---- PreparedStatement setters, one row each -----------------------------
 * PreparedStatement_<method>(ctx, ps, index, value), traced as
 * "PreparedStatement.<method>(<index>,)": X(method, signature, C type of
 * the value, the type it is passed to Java as). A float is passed as a
 * double, as JNI's variable arguments expect for a float parameter. */
#define JW_SETTER_ROWS(X)                    \
  X(setNull, "(II)V", int, jint)             \
  X(setBoolean, "(IZ)V", int, jboolean)      \
  X(setByte, "(IB)V", int8_t, jint)          \
  X(setShort, "(IS)V", int16_t, jint)        \
  X(setInt, "(II)V", int32_t, jint)          \
  X(setLong, "(IJ)V", int64_t, jlong)        \
  X(setFloat, "(IF)V", float, jdouble)       \
  X(setDouble, "(ID)V", double, jdouble)

#define JW_DECLARE_SETTER(method, sig, ctype, jtype) \
  int PreparedStatement_##method(JWrapCtx *ctx, jobject ps, int index, ctype value);
JW_SETTER_ROWS(JW_DECLARE_SETTER)
#undef JW_DECLARE_SETTER

/* ---- Getters of ResultSet (by column) and CallableStatement (by parameter)
 * <Class>_<getter>(ctx, obj, index, <the shape's parameters>), one row each
 * for both classes: X(getter, Java method, its signature, shape, C type,
 * label of CallableStatement, label of ResultSet). The shapes (see
 * "Outputs" above):
 *   BOOL   (int *out)                      a boolean as 1 or 0
 *   VALUE  (T *out)                        a primitive value
 *   PARTS  (T *out)                        the parts of a java.sql.Date, Time or Timestamp
 *   FIXED  (T *buf, size_t cap, long *len) fixed text (char), wide text (wchar_t) or bytes (void);
 *                                          a text is cut after its last whole character that fits
 *   LONG   (LongValue *lv)                 long text (char), wide text (wchar_t) or bytes (void)
 *   OBJECT (jobject *out)                  the Java value itself (a local reference, or null) */
#define JW_GETTER_ROWS(X)                                                                                  \
  X(getBoolean, getBoolean, "(I)Z", BOOL, int, "getBoolean", "getBoolean")                                 \
  X(getByte, getByte, "(I)B", VALUE, int8_t, "getByte", "getByte")                                         \
  X(getShort, getShort, "(I)S", VALUE, int16_t, "getShort", "getShort")                                    \
  X(getInt, getInt, "(I)I", VALUE, int32_t, "getInt", "getInt")                                            \
  X(getLong, getLong, "(I)J", VALUE, int64_t, "getLong", "getLong")                                        \
  X(getFloat, getFloat, "(I)F", VALUE, float, "getFloat", "getFloat")                                      \
  X(getDouble, getDouble, "(I)D", VALUE, double, "getDouble", "getDouble")                                 \
  X(getString, getString, "(I)Ljava/lang/String;", FIXED, char, "getString", "getString")                  \
  X(getStringLong, getString, "(I)Ljava/lang/String;", LONG, char, "getStringLong", "getString")           \
  X(getStringW, getString, "(I)Ljava/lang/String;", FIXED, wchar_t, "getString", "getString")              \
  X(getStringLongW, getString, "(I)Ljava/lang/String;", LONG, wchar_t, "getStringLong", "getString")       \
  X(getBytes, getBytes, "(I)[B", FIXED, void, "getBytes", "getBytes")                                      \
  X(getBytesLong, getBytes, "(I)[B", LONG, void, "getBytesLong", "getBytes")                               \
  X(getDate, getDate, "(I)Ljava/sql/Date;", PARTS, RsDate, "getDate", "getDate")                           \
  X(getTime, getTime, "(I)Ljava/sql/Time;", PARTS, RsTime, "getTime", "getTime")                           \
  X(getTimestamp, getTimestamp, "(I)Ljava/sql/Timestamp;", PARTS, RsTimestamp, "getTimestamp", "getTimestamp") \
  X(getStringObject, getString, "(I)Ljava/lang/String;", OBJECT, jobject, "getString", "getString")       \
  X(getBigDecimal, getBigDecimal, "(I)Ljava/math/BigDecimal;", OBJECT, jobject, "getBigDecimal", "getBigDecimal")

#define JW_PROTO_GET_BOOL(fn, T) int fn(JWrapCtx *ctx, jobject obj, int index, int *out)
#define JW_PROTO_GET_VALUE(fn, T) int fn(JWrapCtx *ctx, jobject obj, int index, T *out)
#define JW_PROTO_GET_PARTS(fn, T) int fn(JWrapCtx *ctx, jobject obj, int index, T *out)
#define JW_PROTO_GET_FIXED(fn, T) int fn(JWrapCtx *ctx, jobject obj, int index, T *buf, size_t cap, long *len)
#define JW_PROTO_GET_LONG(fn, T) int fn(JWrapCtx *ctx, jobject obj, int index, LongValue *lv)
#define JW_PROTO_GET_OBJECT(fn, T) int fn(JWrapCtx *ctx, jobject obj, int index, T *out)

#define JW_DECLARE_GETTER(getter, method, sig, shape, T, cs_label, rs_label) \
  JW_PROTO_GET_##shape(CallableStatement_##getter, T);                  \
  JW_PROTO_GET_##shape(ResultSet_##getter, T);
JW_GETTER_ROWS(JW_DECLARE_GETTER)
#undef JW_DECLARE_GETTER

/* ---- java.sql.Connection (connection context unless noted) ---- */
int Connection_getCatalog(JWrapCtx *ctx, jobject conn, char *buf, size_t cap);
int Connection_getSchema(JWrapCtx *ctx, jobject conn, char *buf, size_t cap);
/* Statement context: the new Statement (or null on failure) becomes a
 * global reference in *ctx->stmt, which is overwritten. */
int Connection_createStatementInStmt(JWrapCtx *ctx, jobject conn);
/* Statement context, as above; a failed Java call answers 68. A null sql
 * prepares the empty text. */
int Connection_prepareStatement(JWrapCtx *ctx, jobject conn, const char *sql);
int Connection_prepareCall(JWrapCtx *ctx, jobject conn, const char *sql);
/* *out: malloc'd C text (the caller frees it); 16 when it cannot be made. */
int Connection_nativeSQL(JWrapCtx *ctx, jobject conn, const char *sql, char **out);
/* rollback(Savepoint) and releaseSavepoint(Savepoint) of a Savepoint that
 * setSavepoint handed out. */
int Connection_rollbackTo(JWrapCtx *ctx, jobject conn, jobject savepoint);
int Connection_releaseSavepoint(JWrapCtx *ctx, jobject conn, jobject savepoint);

/* ---- java.sql.CallableStatement (statement context) ---- */
int CallableStatement_registerOutParameter(JWrapCtx *ctx, jobject cs, int index, int sqltype);
/* getObject(index, java.time.LocalDate / LocalTime / LocalDateTime class):
 * the value's own fields (a null value gives zeros). 60 (posted) for a
 * year outside -9999..9999; 43 with nothing posted when the driver refuses
 * the class (the caller then reads with getDate, getTime, getTimestamp). */
int CallableStatement_getLocalDate(JWrapCtx *ctx, jobject cs, int index, RsDate *out);
int CallableStatement_getLocalTime(JWrapCtx *ctx, jobject cs, int index, RsTime *out);
int CallableStatement_getLocalDateTime(JWrapCtx *ctx, jobject cs, int index, RsTimestamp *out);

/* ---- java.sql.PreparedStatement (statement context) ----
 * Parameter texts are (bytes, len, utf8): len bytes, read as standard UTF-8
 * when utf8 is set, else in the VM's default charset. */
/* Failures answer 0 and post nothing. */
int PreparedStatement_clearParameters(JWrapCtx *ctx, jobject ps);
/* Failures answer 15 and post nothing; 43 when the driver refuses the
 * call as not supported (jw_take_unsupported), which tells a driver that
 * cannot describe a statement before it runs from the statement's own
 * error. */
int PreparedStatement_getMetaData(JWrapCtx *ctx, jobject ps, jobject *md);
/* getColumnCount of the metadata getMetaData gave, failing as it does. */
int PreparedStatement_metaDataColumnCount(JWrapCtx *ctx, jobject md, int *n);
int PreparedStatement_setObject(JWrapCtx *ctx, jobject ps, int index, jobject value, int sqltype);
int PreparedStatement_setBigDecimal(JWrapCtx *ctx, jobject ps, int index, const char *bytes, size_t len,
                                    int utf8);
int PreparedStatement_setString(JWrapCtx *ctx, jobject ps, int index, const char *bytes, size_t len,
                                int utf8);
/* Binds through setCharacterStream over a reader of the text while the
 * connection's character-stream flag is on; a failure of that setter
 * falls back to setString, and when setString takes the value the flag is
 * cleared (silently) and setString is used from then on (a failure of both
 * is the statement's own and leaves the flag on). setBinaryStream /
 * setBytes likewise with the binary-stream flag. */
int PreparedStatement_setCharacterStream(JWrapCtx *ctx, jobject ps, int index, const char *bytes, size_t len,
                                         int utf8);
int PreparedStatement_setBytes(JWrapCtx *ctx, jobject ps, int index, const void *bytes, size_t len);
int PreparedStatement_setBinaryStream(JWrapCtx *ctx, jobject ps, int index, const void *bytes, size_t len);
int PreparedStatement_setDate(JWrapCtx *ctx, jobject ps, int index, const TimestampRecord *v);
int PreparedStatement_setTime(JWrapCtx *ctx, jobject ps, int index, const TimestampRecord *v);
int PreparedStatement_setTimestamp(JWrapCtx *ctx, jobject ps, int index, const TimestampRecord *v);
/* setObject(index, java.time.LocalDate / LocalTime / LocalDateTime of the
 * record's fields; years astronomical). 0 when bound; 43 with nothing
 * posted when setObject fails, *refused then 1 when the driver refuses
 * java.time values (an SQLException, or no such method) and 0 when only
 * this value failed (a runtime exception): the caller binds the value with
 * the setter above. */
int PreparedStatement_setLocalDate(JWrapCtx *ctx, jobject ps, int index, const TimestampRecord *v, int *refused);
int PreparedStatement_setLocalTime(JWrapCtx *ctx, jobject ps, int index, const TimestampRecord *v, int *refused);
int PreparedStatement_setLocalDateTime(JWrapCtx *ctx, jobject ps, int index, const TimestampRecord *v,
                                       int *refused);

/* ---- Executions ----------------------------------------------------------
 * The statement is listed as running for the time of its execution, so that
 * the server's stop can cancel it (j-cancel.h). */
/* PreparedStatement.execute(): *has_rs 1 when a result set came. */
int PreparedStatement_execute(JWrapCtx *ctx, jobject ps, int *has_rs);
/* Statement context; a failed Java call answers 68. */
int Statement_execute(JWrapCtx *ctx, jobject stmt, const char *sql, int *has_rs);
/* Connection context; the boolean is dropped; a failed Java call answers 68. */
int Statement_executeInConn(JWrapCtx *ctx, jobject stmt, const char *sql);
/* Statement_close in a connection context. */
int Statement_closeInConn(JWrapCtx *ctx, jobject stmt);
/* The serial of the last insert through the Informix statement class; 15
 * (nothing posted) when that class is not available, 68 when the call
 * fails. */
int Statement_getSerial(JWrapCtx *ctx, jobject stmt, int *serial);

/* ---- java.sql.ResultSet (statement context) ---- */
/* 19 (nothing posted) when the name does not fit: buf then holds cap - 1
 * bytes of it. */
int ResultSet_getCursorName(JWrapCtx *ctx, jobject rs, char *buf, uint16_t cap, uint16_t *len);
/* As getString, but a BigDecimal value is given in plain notation. */
int ResultSet_getString_5(JWrapCtx *ctx, jobject rs, int col, char *buf, size_t cap, long *len);

/* ---- java.sql.ResultSetMetaData (statement context) ---- */
/* name: JW_LABEL_BYTES bytes, zero-padded (not terminated when full). */
int ResultSetMetaData_getColumnLabel(JWrapCtx *ctx, jobject md, int col, char *name);
/* *out: malloc'd C text, freed by the caller (null when it could not be made). */
int ResultSetMetaData_getColumnLabelLong(JWrapCtx *ctx, jobject md, int col, char **out);
int ResultSetMetaData_getColumnNameLong(JWrapCtx *ctx, jobject md, int col, char **out);
int ResultSetMetaData_getColumnTypeNameLong(JWrapCtx *ctx, jobject md, int col, char **out);
int ResultSetMetaData_getColumnClassNameLong(JWrapCtx *ctx, jobject md, int col, char **out);

/* ---- java.sql.DatabaseMetaData, single values (connection context) ----
 * method: the name of a no-argument method of the fixed signature. */
int DatabaseMetaData_getString(JWrapCtx *ctx, jobject md, const char *method, char *buf, size_t cap);
int DatabaseMetaData_getBoolean(JWrapCtx *ctx, jobject md, const char *method, int *out);
int DatabaseMetaData_getInt(JWrapCtx *ctx, jobject md, const char *method, int *out);
int DatabaseMetaData_supportsConvert(JWrapCtx *ctx, jobject md, int from, int to, int *out);
int DatabaseMetaData_supportsTransactionIsolationLevel(JWrapCtx *ctx, jobject md, int level, int *out);

/* ---- java.sql.DatabaseMetaData, result sets (statement context) ----
 * *rs: the ResultSet (local reference of the caller's frame). The String
 * arguments follow their conventions (JArgConv): every name pattern is N
 * (an absent or empty pattern asks for all), names that are not patterns
 * keep theirs.
 * One row each: X(method, convention of each String argument), calling
 * method(String, String, String) or method(String, String, String, String). */
#define JW_CATALOG3_ROWS(X)                            \
  X(getProcedures, JARG_N, JARG_N, JARG_N)             \
  X(getTablePrivileges, JARG_N, JARG_N, JARG_N)        \
  X(getPrimaryKeys, JARG_N, JARG_N, JARG_E)            \
  X(getVersionColumns, JARG_N, JARG_N, JARG_E)         \
  X(getImportedKeys, JARG_N, JARG_N, JARG_E)           \
  X(getExportedKeys, JARG_N, JARG_N, JARG_E)
#define JW_CATALOG4_ROWS(X)                            \
  X(getColumns, JARG_N, JARG_N, JARG_N, JARG_N)        \
  X(getProcedureColumns, JARG_N, JARG_N, JARG_N, JARG_N) \
  X(getColumnPrivileges, JARG_N, JARG_N, JARG_N, JARG_N)

#define JW_PROTO_CATALOG3(method)                                                                  \
  int DatabaseMetaData_##method(JWrapCtx *ctx, jobject md, const char *catalog, const char *schema, \
                                const char *name, jobject *rs)
#define JW_PROTO_CATALOG4(method)                                                                  \
  int DatabaseMetaData_##method(JWrapCtx *ctx, jobject md, const char *catalog, const char *schema, \
                                const char *name, const char *column, jobject *rs)
#define JW_DECLARE_CATALOG3(method, ...) JW_PROTO_CATALOG3(method);
#define JW_DECLARE_CATALOG4(method, ...) JW_PROTO_CATALOG4(method);
JW_CATALOG3_ROWS(JW_DECLARE_CATALOG3)
JW_CATALOG4_ROWS(JW_DECLARE_CATALOG4)
#undef JW_DECLARE_CATALOG3
#undef JW_DECLARE_CATALOG4

int DatabaseMetaData_getTables(JWrapCtx *ctx, jobject md, const char *catalog, const char *schema,
                               const char *table, char *types, jobject *rs);
int DatabaseMetaData_getIndexInfo(JWrapCtx *ctx, jobject md, const char *catalog, const char *schema,
                                  const char *table, int unique, int approximate, jobject *rs);
int DatabaseMetaData_getBestRowIdentifier(JWrapCtx *ctx, jobject md, const char *catalog, const char *schema,
                                          const char *table, int scope, int nullable, jobject *rs);
int DatabaseMetaData_getCrossReference(JWrapCtx *ctx, jobject md, const char *pcatalog, const char *pschema,
                                       const char *ptable, const char *fcatalog, const char *fschema,
                                       const char *ftable, jobject *rs);

/* The comma list of table types as a String[] for getTables (one leading
 * and one trailing quote or apostrophe of each element dropped; list is
 * changed in place). *out: null for an empty list. 0 or 15. */
int JNewStringArray(JWrapCtx *ctx, char *list, jobjectArray *out);

#endif
