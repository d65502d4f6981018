#ifndef QMR_JDBC_J_WRAPPERS_H
#define QMR_JDBC_J_WRAPPERS_H
/* One C operation per JDBC method the bridge calls (Connection, Statement,
 * PreparedStatement, CallableStatement, ResultSet, ResultSetMetaData,
 * DatabaseMetaData). Each answers 0, the status of CheckException after a
 * failed Java call (the exception is then posted on the context's list), or
 * a fixed status; no Java exception is left pending on return, and every
 * local reference a wrapper makes is deleted except the object it hands out. */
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
   * cleared by the first failure of the stream setter they guard. A null
   * pointer means the plain setter is always used. */
  int *char_stream_ok;
  int *binary_stream_ok;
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

/* ---- java.sql.Connection (connection context unless noted) ---- */
int Connection_getMetaData(JWrapCtx *ctx, jobject conn, jobject *md);
int Connection_getAutoCommit(JWrapCtx *ctx, jobject conn, int *on);
int Connection_isReadOnly(JWrapCtx *ctx, jobject conn, int *on);
int Connection_getTransactionIsolation(JWrapCtx *ctx, jobject conn, int *level);
int Connection_getCatalog(JWrapCtx *ctx, jobject conn, char *buf, size_t cap);
int Connection_getSchema(JWrapCtx *ctx, jobject conn, char *buf, size_t cap);
int Connection_createStatement(JWrapCtx *ctx, jobject conn, jobject *stmt);
/* Statement context: the new Statement (or null on failure) becomes a
 * global reference in *ctx->stmt, which is overwritten. */
int Connection_createStatementInStmt(JWrapCtx *ctx, jobject conn);
/* Statement context, as above; a failed Java call answers 68. A null sql
 * prepares the empty text. */
int Connection_prepareStatement(JWrapCtx *ctx, jobject conn, const char *sql);
int Connection_prepareCall(JWrapCtx *ctx, jobject conn, const char *sql);
int Connection_close(JWrapCtx *ctx, jobject conn);
int Connection_commit(JWrapCtx *ctx, jobject conn);
int Connection_rollback(JWrapCtx *ctx, jobject conn);
int Connection_setAutoCommit(JWrapCtx *ctx, jobject conn, int on);
int Connection_setReadOnly(JWrapCtx *ctx, jobject conn, int on);
int Connection_setCatalog(JWrapCtx *ctx, jobject conn, const char *catalog);
int Connection_setTransactionIsolation(JWrapCtx *ctx, jobject conn, int level);
/* *out: malloc'd C text (the caller frees it); 16 when it cannot be made. */
int Connection_nativeSQL(JWrapCtx *ctx, jobject conn, const char *sql, char **out);

/* ---- java.sql.CallableStatement (statement context) ---- */
int CallableStatement_registerOutParameter(JWrapCtx *ctx, jobject cs, int index, int sqltype);
int CallableStatement_getBoolean(JWrapCtx *ctx, jobject cs, int index, int *out);
int CallableStatement_getByte(JWrapCtx *ctx, jobject cs, int index, int8_t *out);
int CallableStatement_getShort(JWrapCtx *ctx, jobject cs, int index, int16_t *out);
int CallableStatement_getInt(JWrapCtx *ctx, jobject cs, int index, int32_t *out);
int CallableStatement_getLong(JWrapCtx *ctx, jobject cs, int index, int64_t *out);
int CallableStatement_getFloat(JWrapCtx *ctx, jobject cs, int index, float *out);
int CallableStatement_getDouble(JWrapCtx *ctx, jobject cs, int index, double *out);
int CallableStatement_getString(JWrapCtx *ctx, jobject cs, int index, char *buf, size_t cap, long *len);
int CallableStatement_getStringLong(JWrapCtx *ctx, jobject cs, int index, LongValue *lv);
int CallableStatement_getStringW(JWrapCtx *ctx, jobject cs, int index, wchar_t *buf, size_t cap, long *len);
int CallableStatement_getStringLongW(JWrapCtx *ctx, jobject cs, int index, LongValue *lv);
int CallableStatement_getBytes(JWrapCtx *ctx, jobject cs, int index, void *buf, size_t cap, long *len);
int CallableStatement_getBytesLong(JWrapCtx *ctx, jobject cs, int index, LongValue *lv);
int CallableStatement_getDate(JWrapCtx *ctx, jobject cs, int index, RsDate *out);
int CallableStatement_getTime(JWrapCtx *ctx, jobject cs, int index, RsTime *out);
int CallableStatement_getTimestamp(JWrapCtx *ctx, jobject cs, int index, RsTimestamp *out);
int CallableStatement_wasNull(JWrapCtx *ctx, jobject cs, int *out);

/* ---- java.sql.PreparedStatement (statement context) ----
 * Parameter texts are (bytes, len, utf8): len bytes, read as standard UTF-8
 * when utf8 is set, else in the VM's default charset. */
/* Failures answer 0 and post nothing. */
int PreparedStatement_clearParameters(JWrapCtx *ctx, jobject ps);
int PreparedStatement_execute(JWrapCtx *ctx, jobject ps, int *has_rs);
/* Failures answer 15 and post nothing. */
int PreparedStatement_getMetaData(JWrapCtx *ctx, jobject ps, jobject *md);
int PreparedStatement_getResultSet(JWrapCtx *ctx, jobject ps, jobject *rs);
int PreparedStatement_setNull(JWrapCtx *ctx, jobject ps, int index, int sqltype);
int PreparedStatement_setObject(JWrapCtx *ctx, jobject ps, int index, jobject value, int sqltype);
int PreparedStatement_setBigDecimal(JWrapCtx *ctx, jobject ps, int index, const char *bytes, size_t len,
                                    int utf8);
int PreparedStatement_setString(JWrapCtx *ctx, jobject ps, int index, const char *bytes, size_t len,
                                int utf8);
/* Binds through setCharacterStream over a reader of the text while the
 * connection's character-stream flag is on; the first failure of that
 * setter clears the flag (silently) and setString is used from then on.
 * setBinaryStream / setBytes likewise with the binary-stream flag. */
int PreparedStatement_setCharacterStream(JWrapCtx *ctx, jobject ps, int index, const char *bytes, size_t len,
                                         int utf8);
int PreparedStatement_setBytes(JWrapCtx *ctx, jobject ps, int index, const void *bytes, size_t len);
int PreparedStatement_setBinaryStream(JWrapCtx *ctx, jobject ps, int index, const void *bytes, size_t len);
int PreparedStatement_setBoolean(JWrapCtx *ctx, jobject ps, int index, int value);
int PreparedStatement_setByte(JWrapCtx *ctx, jobject ps, int index, int8_t value);
int PreparedStatement_setShort(JWrapCtx *ctx, jobject ps, int index, int16_t value);
int PreparedStatement_setInt(JWrapCtx *ctx, jobject ps, int index, int32_t value);
int PreparedStatement_setLong(JWrapCtx *ctx, jobject ps, int index, int64_t value);
int PreparedStatement_setFloat(JWrapCtx *ctx, jobject ps, int index, float value);
int PreparedStatement_setDouble(JWrapCtx *ctx, jobject ps, int index, double value);
int PreparedStatement_setDate(JWrapCtx *ctx, jobject ps, int index, const TimestampRecord *v);
int PreparedStatement_setTime(JWrapCtx *ctx, jobject ps, int index, const TimestampRecord *v);
int PreparedStatement_setTimestamp(JWrapCtx *ctx, jobject ps, int index, const TimestampRecord *v);

/* ---- java.sql.Statement ---- */
/* Statement context; a failed Java call answers 68. */
int Statement_execute(JWrapCtx *ctx, jobject stmt, const char *sql, int *has_rs);
/* Connection context; the boolean is dropped; a failed Java call answers 68. */
int Statement_executeInConn(JWrapCtx *ctx, jobject stmt, const char *sql);
int Statement_getResultSet(JWrapCtx *ctx, jobject stmt, jobject *rs);
int Statement_close(JWrapCtx *ctx, jobject stmt);
int Statement_closeInConn(JWrapCtx *ctx, jobject stmt);
int Statement_getMoreResults(JWrapCtx *ctx, jobject stmt, int *more);
int Statement_getUpdateCount(JWrapCtx *ctx, jobject stmt, int *count);
int Statement_setCursorName(JWrapCtx *ctx, jobject stmt, const char *name);
int Statement_getQueryTimeout(JWrapCtx *ctx, jobject stmt, int *seconds);
int Statement_setQueryTimeout(JWrapCtx *ctx, jobject stmt, int seconds);
int Statement_setMaxRows(JWrapCtx *ctx, jobject stmt, int rows);
/* The serial of the last insert through the Informix statement class; 15
 * (nothing posted) when that class is not available, 68 when the call
 * fails. */
int Statement_getSerial(JWrapCtx *ctx, jobject stmt, int *serial);

/* ---- java.sql.ResultSet (statement context) ---- */
/* 19 (nothing posted) when the name does not fit: buf then holds cap - 1
 * bytes of it. */
int ResultSet_getCursorName(JWrapCtx *ctx, jobject rs, char *buf, uint16_t cap, uint16_t *len);
int ResultSet_getBoolean(JWrapCtx *ctx, jobject rs, int col, int *out);
int ResultSet_getByte(JWrapCtx *ctx, jobject rs, int col, int8_t *out);
int ResultSet_getShort(JWrapCtx *ctx, jobject rs, int col, int16_t *out);
int ResultSet_getInt(JWrapCtx *ctx, jobject rs, int col, int32_t *out);
int ResultSet_getFloat(JWrapCtx *ctx, jobject rs, int col, float *out);
int ResultSet_getDouble(JWrapCtx *ctx, jobject rs, int col, double *out);
int ResultSet_getString(JWrapCtx *ctx, jobject rs, int col, char *buf, size_t cap, long *len);
/* As getString, but a BigDecimal value is given in plain notation. */
int ResultSet_getString_5(JWrapCtx *ctx, jobject rs, int col, char *buf, size_t cap, long *len);
int ResultSet_getStringLong(JWrapCtx *ctx, jobject rs, int col, LongValue *lv);
int ResultSet_getStringW(JWrapCtx *ctx, jobject rs, int col, wchar_t *buf, size_t cap, long *len);
int ResultSet_getStringLongW(JWrapCtx *ctx, jobject rs, int col, LongValue *lv);
int ResultSet_getBytes(JWrapCtx *ctx, jobject rs, int col, void *buf, size_t cap, long *len);
int ResultSet_getBytesLong(JWrapCtx *ctx, jobject rs, int col, LongValue *lv);
int ResultSet_getDate(JWrapCtx *ctx, jobject rs, int col, RsDate *out);
int ResultSet_getTime(JWrapCtx *ctx, jobject rs, int col, RsTime *out);
int ResultSet_getTimestamp(JWrapCtx *ctx, jobject rs, int col, RsTimestamp *out);
int ResultSet_wasNull(JWrapCtx *ctx, jobject rs, int *out);
int ResultSet_getMetaData(JWrapCtx *ctx, jobject rs, jobject *md);
int ResultSet_close(JWrapCtx *ctx, jobject rs);
int ResultSet_next(JWrapCtx *ctx, jobject rs, int *has_row);

/* ---- java.sql.ResultSetMetaData (statement context) ---- */
int ResultSetMetaData_getColumnCount(JWrapCtx *ctx, jobject md, int *out);
int ResultSetMetaData_getColumnDisplaySize(JWrapCtx *ctx, jobject md, int col, int *out);
int ResultSetMetaData_getColumnType(JWrapCtx *ctx, jobject md, int col, int *out);
int ResultSetMetaData_getPrecision(JWrapCtx *ctx, jobject md, int col, int *out);
int ResultSetMetaData_getScale(JWrapCtx *ctx, jobject md, int col, int *out);
int ResultSetMetaData_isNullable(JWrapCtx *ctx, jobject md, int col, int *out);
int ResultSetMetaData_isCaseSensitive(JWrapCtx *ctx, jobject md, int col, int *out);
int ResultSetMetaData_isAutoIncrement(JWrapCtx *ctx, jobject md, int col, int *out);
int ResultSetMetaData_isSearchable(JWrapCtx *ctx, jobject md, int col, int *out);
/* name: JW_LABEL_BYTES bytes, zero-padded (not terminated when full). */
int ResultSetMetaData_getColumnLabel(JWrapCtx *ctx, jobject md, int col, char *name);
/* *out: malloc'd C text, freed by the caller (null when it could not be made). */
int ResultSetMetaData_getColumnLabelLong(JWrapCtx *ctx, jobject md, int col, char **out);
int ResultSetMetaData_getColumnNameLong(JWrapCtx *ctx, jobject md, int col, char **out);
int ResultSetMetaData_isReadOnly(JWrapCtx *ctx, jobject md, int col, int *out);
int ResultSetMetaData_isWritable(JWrapCtx *ctx, jobject md, int col, int *out);

/* ---- java.sql.DatabaseMetaData, single values (connection context) ----
 * method: the name of a no-argument method of the fixed signature. */
int DatabaseMetaData_getString(JWrapCtx *ctx, jobject md, const char *method, char *buf, size_t cap);
int DatabaseMetaData_getBoolean(JWrapCtx *ctx, jobject md, const char *method, int *out);
int DatabaseMetaData_getInt(JWrapCtx *ctx, jobject md, const char *method, int *out);
int DatabaseMetaData_supportsConvert(JWrapCtx *ctx, jobject md, int from, int to, int *out);
int DatabaseMetaData_supportsTransactionIsolationLevel(JWrapCtx *ctx, jobject md, int level, int *out);

/* ---- java.sql.DatabaseMetaData, result sets (statement context) ----
 * *rs: the ResultSet (local reference of the caller's frame). */
int DatabaseMetaData_getTables(JWrapCtx *ctx, jobject md, const char *catalog, const char *schema,
                               const char *table, char *types, jobject *rs);
int DatabaseMetaData_getCatalogs(JWrapCtx *ctx, jobject md, jobject *rs);
int DatabaseMetaData_getSchemas(JWrapCtx *ctx, jobject md, jobject *rs);
int DatabaseMetaData_getTableTypes(JWrapCtx *ctx, jobject md, jobject *rs);
int DatabaseMetaData_getColumns(JWrapCtx *ctx, jobject md, const char *catalog, const char *schema,
                                const char *table, const char *column, jobject *rs);
int DatabaseMetaData_getProcedureColumns(JWrapCtx *ctx, jobject md, const char *catalog, const char *schema,
                                         const char *proc, const char *column, jobject *rs);
int DatabaseMetaData_getProcedures(JWrapCtx *ctx, jobject md, const char *catalog, const char *schema,
                                   const char *proc, jobject *rs);
int DatabaseMetaData_getTablePrivileges(JWrapCtx *ctx, jobject md, const char *catalog, const char *schema,
                                        const char *table, jobject *rs);
int DatabaseMetaData_getColumnPrivileges(JWrapCtx *ctx, jobject md, const char *catalog, const char *schema,
                                         const char *table, const char *column, jobject *rs);
int DatabaseMetaData_getIndexInfo(JWrapCtx *ctx, jobject md, const char *catalog, const char *schema,
                                  const char *table, int unique, int approximate, jobject *rs);
int DatabaseMetaData_getPrimaryKeys(JWrapCtx *ctx, jobject md, const char *catalog, const char *schema,
                                    const char *table, jobject *rs);
int DatabaseMetaData_getVersionColumns(JWrapCtx *ctx, jobject md, const char *catalog, const char *schema,
                                       const char *table, jobject *rs);
int DatabaseMetaData_getBestRowIdentifier(JWrapCtx *ctx, jobject md, const char *catalog, const char *schema,
                                          const char *table, int scope, int nullable, jobject *rs);
int DatabaseMetaData_getTypeInfo(JWrapCtx *ctx, jobject md, jobject *rs);
int DatabaseMetaData_getCrossReference(JWrapCtx *ctx, jobject md, const char *pcatalog, const char *pschema,
                                       const char *ptable, const char *fcatalog, const char *fschema,
                                       const char *ftable, jobject *rs);
int DatabaseMetaData_getImportedKeys(JWrapCtx *ctx, jobject md, const char *catalog, const char *schema,
                                     const char *table, jobject *rs);
int DatabaseMetaData_getExportedKeys(JWrapCtx *ctx, jobject md, const char *catalog, const char *schema,
                                     const char *table, jobject *rs);

/* The comma list of table types as a String[] for getTables (one leading
 * and one trailing quote or apostrophe of each element dropped; list is
 * changed in place). *out: null for an empty list. 0 or 15. */
int JNewStringArray(JWrapCtx *ctx, char *list, jobjectArray *out);

#endif
