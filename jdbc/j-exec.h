#ifndef QMR_JDBC_J_EXEC_H
#define QMR_JDBC_J_EXEC_H
/* Statement execution of the bridge: parameter rows and their binding,
 * prepare, execute and further results, result and parameter descriptions,
 * and the forward fetch with its value conversions. Every slot enters
 * through JSlotScope (j-bridge.h); the jstmt_* forms do the same work on a
 * record already served by the calling thread's scope. */
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/drv_entries.h"
#include "agent/rowset.h"
#include "jdbc/j-records.h"
#include "jdbc/j-wrappers.h"

/* ---- Slots ---- */
int jdbc_SetParams(DrvHandle stmt, RowSet *params);                 /* 12; params passes */
int jdbc_SetParamDescs(DrvHandle stmt, uint16_t count, const ParamDesc *descs); /* 18 */
int jdbc_Prepare(DrvHandle stmt, const char *sql);                  /* 11 */
int jdbc_Execute(DrvHandle stmt);                                   /* 13 */
int jdbc_MoreResults(DrvHandle stmt);                               /* 24 */
int jdbc_PrepareExecute(DrvHandle stmt, const char *sql, RowSet *params, uint16_t ndescs,
                        const ParamDesc *descs);                    /* 43; params passes */
int jdbc_DescribeCols(DrvHandle stmt, uint16_t *count, ColumnDescriptor **descs);   /* 15 */
int jdbc_DescribeParams(DrvHandle stmt, uint16_t *count, ColumnDescriptor **descs); /* 16 */
int jdbc_ColAttributes(DrvHandle stmt, uint16_t *ncols, uint16_t *nattrs, ColumnDescriptor **cols,
                      ColumnAttr **attrs);                          /* 51 */
int jdbc_Fetch(DrvHandle stmt, uint16_t rows, RowSet *out);         /* 19 */

/* ---- The same work on a resolved record (stmt->jenv set) ---- */
int jstmt_set_params(JStmt *stmt, RowSet *params); /* params passes */
int jstmt_set_param_descs(JStmt *stmt, uint16_t count, const ParamDesc *descs);
int jstmt_prepare(JStmt *stmt, const char *sql);
int jstmt_execute(JStmt *stmt);
int jstmt_more_results(JStmt *stmt);
int jstmt_fetch(JStmt *stmt, uint16_t rows, RowSet *out);
/* Releases the row-set reader of the statement's result set. */
void jstmt_fetch_release(JStmt *stmt);
/* Tests only: false makes every fetch read value by value (the path the
 * row-set reader stands in for), true (the default) allows the reader. */
void jfetch_allow_batch(bool allow);
int jstmt_describe_cols(JStmt *stmt, uint16_t *count, ColumnDescriptor **descs);
int jstmt_col_attributes(JStmt *stmt, uint16_t *ncols, uint16_t *nattrs, ColumnDescriptor **cols,
                         ColumnAttr **attrs);

/* ---- Parameters (j-params; inlined as literals: j-literals) ---- */
int defaultParamDescs(JStmt *stmt);
int bindParams(JStmt *stmt, int row);
int inlineParamLiterals(JStmt *stmt, int row);
/* Shared by the parameter reader and the literal inliner: a terminated copy
 * of a short text without surrounding blanks (false when it does not fit);
 * a valid numeric literal ([+-]digits[.digits][e[+-]digits]); the client's
 * description of parameter c, or null. */
bool jexec_trimmed_copy(const char *text, size_t len, char *buf, size_t cap);
bool jexec_numeric_literal(const char *s);
const ParamDesc *jexec_param_desc(const JStmt *stmt, int c);
/* 1 when a date, time or timestamp was recognised (fields missing from the
 * text are 0; up to 9 fraction digits), 0 otherwise. */
int ParseTimestampString(const char *text, TimestampRecord *out);
/* 1 when the record is a real calendar date/time for the target: 9/91
 * checks the date, 10/92 the time, 11/93 both. */
int jexec_datetime_valid(const TimestampRecord *ts, int target);

/* One parameter value read from a row set. Texts point into the row set
 * (or into `owned` for converted wide texts); not terminated. */
enum JParamKind {
  JPK_TEXT = 1,
  JPK_SIGNED,
  JPK_UNSIGNED,
  JPK_DOUBLE,
  JPK_DATETIME,
  JPK_BINARY,
  JPK_WIDE, /* already converted to UTF-8 into text/len */
};
struct JParamValue {
  int kind;      /* JParamKind */
  int wire_type; /* the row set column's RowSetType */
  const char *text;
  size_t len;
  int64_t i;
  uint64_t u;
  double d;
  TimestampRecord ts;
  int dt_type; /* 11 date, 12 time, 13 timestamp */
};

/* The setters a parameter conversion calls; the default table calls the
 * PreparedStatement wrappers. Tests pass their own. */
struct JParamSetters {
  int (*set_string)(JWrapCtx *, jobject, int, const char *, size_t, int utf8);
  int (*set_bigdecimal)(JWrapCtx *, jobject, int, const char *, size_t, int utf8);
  int (*set_char_stream)(JWrapCtx *, jobject, int, const char *, size_t, int utf8);
  int (*set_bytes)(JWrapCtx *, jobject, int, const void *, size_t);
  int (*set_binary_stream)(JWrapCtx *, jobject, int, const void *, size_t);
  int (*set_boolean)(JWrapCtx *, jobject, int, int);
  int (*set_byte)(JWrapCtx *, jobject, int, int8_t);
  int (*set_short)(JWrapCtx *, jobject, int, int16_t);
  int (*set_int)(JWrapCtx *, jobject, int, int32_t);
  int (*set_long)(JWrapCtx *, jobject, int, int64_t);
  int (*set_float)(JWrapCtx *, jobject, int, float);
  int (*set_double)(JWrapCtx *, jobject, int, double);
  int (*set_date)(JWrapCtx *, jobject, int, const TimestampRecord *);
  int (*set_time)(JWrapCtx *, jobject, int, const TimestampRecord *);
  int (*set_timestamp)(JWrapCtx *, jobject, int, const TimestampRecord *);
};
extern const JParamSetters jexec_default_setters;

/* Reads row `row` of column c of a parameter row set. 0, 43 for a type
 * that cannot be bound, 121 (nothing posted) for a wide text holding a
 * value above U+10FFFF. Wide texts are converted into *scratch (malloc'd,
 * the caller frees it). */
int jexec_read_param(const RowSet *rs, uint16_t c, int32_t row, JParamValue *v, char **scratch);
/* Posts the refusal of the wide text of parameter index (a value above
 * U+10FFFF) and answers 121. */
int jexec_invalid_wide(JWrapCtx *ctx, int index);
/* Converts one value to the target SQL type and calls the setter. 0, 43,
 * 58, 119, 121 or the setter's status; conversion failures post their
 * message on ctx->msgs. */
int jexec_bind_value(JWrapCtx *ctx, const JParamSetters *ops, jobject ps, int index, int target,
                     const JParamValue *v);
/* The literal of one value for a statement text (Presto): appended to *out.
 * described: the parameter has a description of SQL type `target`. 0, 43,
 * 121 or 16. */
int jexec_literal(const JParamValue *v, int utf8, int described, int target, int precision,
                  int scale, std::string *out);

/* ---- Execution (j-exec) ---- */
int executeParamRow(JStmt *stmt, int row);

/* ---- Descriptions (j-desc) ---- */
/* What describeColumns reads of one result column. */
struct JColumnMeta {
  int jdbc_type;
  int display_size;
  int scale;
  int nullable;
  int read_only;
  int writable;
  int precision;
  const char *label;
  const char *name;
  const char *type_name; /* asked only of a BIT column of no precision; may be null */
};
/* The connection settings the mapping depends on. */
struct JDescTraits {
  int utf8;
  int odbc_version;
  int jet_fix;
  int presto;
  int teradata;
  int patch_null_size;
  int negative_precision_fix;
  int char_bytes; /* bytes one character can take in the charset narrow texts are read in (0: 1) */
};
/* The most bytes one character takes in a narrow slot outside UTF-8 mode
 * (the VM's default charset); 4 without a JNIEnv. */
int jdesc_narrow_char_bytes(JNIEnv *env);
/* Fills a descriptor (its column text malloc'd) from one column's
 * metadata. 0 or 16. */
int jdesc_from_meta(const JColumnMeta *m, const JDescTraits *t, ColumnDescriptor *out);
/* mode 'P': before an execution (a SELECT without markers by running it,
 * at the prepare; another statement from the prepared metadata, when a
 * description is first asked); 'E': after one. */
int describeColumns(JStmt *stmt, int mode);
int describeSelectNoRows(JStmt *stmt);
int describeParams(JStmt *stmt);

#endif
