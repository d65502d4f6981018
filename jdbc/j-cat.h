#ifndef QMR_JDBC_J_CAT_H
#define QMR_JDBC_J_CAT_H
/* Catalog results of the bridge: the eleven catalog slots (a DatabaseMetaData
 * result described as the ODBC 3 result set of the call), the row fix-ups the
 * fetch applies to them, Presto's built-in type information, and procedure
 * output values. Invariant: the slots never write into or free what the
 * caller passed in; texts they change are private copies. */
#include <cstddef>
#include <cstdint>

#include "agent/drv_entries.h"
#include "agent/protocol.h"
#include "agent/rowset.h"
#include "jdbc/j-records.h"

/* Catalog result kinds besides those of j-records.h. */
enum : uint32_t {
  JCAT_PROC_COLUMNS = 2,
  JCAT_PROCEDURES = 5,
  JCAT_SPECIAL_COLUMNS = 7,
  JCAT_PRIMARY_KEYS = 8,
  JCAT_FOREIGN_KEYS = 9,
  JCAT_TABLE_PRIVILEGES = 10,
  JCAT_COLUMN_PRIVILEGES = 11,
};

/* ---- Slots 25-35 (j-cat) ---- */
int jdbc_DDColumnPrivileges(DrvHandle stmt, const DDColumnPrivilegesParams *p);
int jdbc_DDColumns(DrvHandle stmt, const DDColumnsParams *p);
int jdbc_DDForeignKeys(DrvHandle stmt, const DDForeignKeysParams *p);
int jdbc_DDPrimaryKeys(DrvHandle stmt, const DDPrimaryKeysParams *p);
int jdbc_DDProcedureColumns(DrvHandle stmt, const DDProcedureColumnsParams *p);
int jdbc_DDProcedures(DrvHandle stmt, const DDProceduresParams *p);
int jdbc_DDSpecialColumns(DrvHandle stmt, const DDSpecialColumnsParams *p);
int jdbc_DDStatistics(DrvHandle stmt, const DDStatisticsParams *p);
int jdbc_DDTablePrivileges(DrvHandle stmt, const DDTablePrivilegesParams *p);
int jdbc_DDTables(DrvHandle stmt, const DDTablesParams *p);
int jdbc_DDTypeInfo(DrvHandle stmt, int16_t sql_type);

/* The table-type list as getTables receives it: each comma item trimmed of
 * blanks and upper-cased (quotes are left for the array builder). A new
 * malloc'd text, or null without memory; null in gives "". */
char *cat_NormalizeTypeList(const char *types);

/* ---- Fix-ups and built-in type information (j-catfix) ---- */

/* The 19 type-information descriptors (kind 1 or 12) stored on the
 * statement, which is marked described. 0 or 16. */
int cat_TypeInfoColDescs(JStmt *stmt, int driver_cols, int kind);

/* How the fetch reads each kind of catalog result: the fix-up hooks below,
 * and for some kinds a row filter or an end of rows. */
extern const CatRowHooks cat_hooks_tables;          /* catalog and schema dropped as the connection says */
extern const CatRowHooks cat_hooks_presto_tables;   /* and "BASE TABLE" mapped (cat_FixTables) */
extern const CatRowHooks cat_hooks_columns;
extern const CatRowHooks cat_hooks_proc_columns;
extern const CatRowHooks cat_hooks_special_columns;
extern const CatRowHooks cat_hooks_statistics;      /* no rows when the connection turns statistics off */
extern const CatRowHooks cat_hooks_type_info;       /* the rows of the statement's type filter only */
extern const CatRowHooks cat_hooks_builtin_type_info;

/* Row fix-up hooks; they answer 0 and leave a row set with fewer columns
 * than they need untouched. Those of table, column and statistics results
 * first drop the catalog and schema values (NULL) when the connection
 * says so. */
int cat_FixColumns(JStmt *stmt, RowSet *rows, int nrows);
int cat_FixProcedureColumns(JStmt *stmt, RowSet *rows, int nrows);
int cat_FixSpecialColumns(JStmt *stmt, RowSet *rows, int nrows);
int cat_FixTypeInfo(JStmt *stmt, RowSet *rows, int nrows);
int cat_FixStatistics(JStmt *stmt, RowSet *rows, int nrows);
int cat_FixTables(JStmt *stmt, RowSet *rows, int nrows);

/* Rewrites one TABLE_TYPE value in place ("BASE TABLE" -> "TABLE",
 * "BASE VIEW" -> "VIEW"); wide: 32-bit characters. buflen: bytes of buf. */
void cat_MapBaseTableType(void *buf, size_t buflen, bool wide);

/* The Presto form of a table-type list; a new malloc'd text (null without
 * memory). The list is read, never changed. */
char *cat_AddBaseTableTypes(const char *types);

/* Up to n rows of the built-in type information into rows. 0 or the row
 * set allocation status. */
int cat_FillBuiltinTypeInfo(JStmt *stmt, uint16_t n, RowSet *rows);

/* A NULL field of the built-in records (for a text: this marker value). */
enum { CAT_NULL = -15 };
#define CAT_NULL_TEXT (reinterpret_cast<const char *>(static_cast<intptr_t>(CAT_NULL)))

struct BuiltinTypeRecord {
  const char *type_name;
  int16_t data_type;
  int32_t column_size;
  const char *literal_prefix, *literal_suffix, *create_params;
  int16_t nullable, case_sensitive, searchable, unsigned_attribute, fixed_prec_scale,
      auto_unique_value;
  const char *local_type_name;
  int16_t minimum_scale, maximum_scale, sql_data_type, sql_datetime_sub;
  int32_t num_prec_radix;
  int16_t interval_precision;
};
enum { BUILTIN_TYPE_COUNT = 13 };
extern const BuiltinTypeRecord BuiltinTypeInfo[BUILTIN_TYPE_COUNT];

/* What the DATA_TYPE mapping reads of the connection and statement. */
struct CatTraits {
  bool wide;    /* the statement is in UTF-8 mode */
  bool jet_fix; /* the connection's jetfix option */
  bool presto;
  bool v3; /* the connection's ODBC version is 3 */
  int char_bytes; /* bytes of one character as the result slots deliver it */
};
CatTraits cat_traits(const JStmt *stmt);

/* ---- Shared by the catalog units ---- */

/* Column kinds of the described catalog results: VARCHAR(128) and (254)
 * (wide in UTF-8 mode), VARCHAR(128) in every mode, the one-character
 * ASC_OR_DESC, SMALLINT and INTEGER. */
enum { CATK_V128 = 1, CATK_V254, CATK_N128, CATK_A1, CATK_S, CATK_I };
/* Nullability of a described column. */
enum { CATN_NN = 0, CATN_N = 1, CATN_U = 2 };
struct CatCol {
  const char *name;
  int kind;     /* CATK_* */
  int nullable; /* CATN_* */
};
/* One descriptor of a catalog column (scale 0, updatability unknown). 0/16. */
int cat_set_desc(ColumnDescriptor *d, const char *name, int kind, int nullable, int utf8);
/* The statement's result descriptors from a column list (previous ones
 * freed), marked described. 0 or 16. */
int cat_build_descs(JStmt *stmt, const CatCol *cols, int n, int utf8);
/* A SMALLINT descriptor whose driver column is a boolean: one byte. */
void cat_bool_column(ColumnDescriptor *d);
/* *type := the SQL type of driver column col (1-based) of the statement's
 * result; 1 when it was read, 0 otherwise (*type is then 5). */
int cat_driver_col_type(JStmt *stmt, int col, int driver_cols, int *type);

/* ---- Procedure output values (j-proc) ---- */

/* The parameter row set with the output and input-output values read back
 * from the CallableStatement into row 0. 0, 15, 16 or a getter's status. */
int fetchCallProc(JStmt *stmt, RowSet *out);

#endif
