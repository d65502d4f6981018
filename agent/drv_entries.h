#ifndef QMR_AGENT_DRV_ENTRIES_H
#define QMR_AGENT_DRV_ENTRIES_H
/* The driver entry table: 66 typed operation slots in a fixed order, and the
 * process-wide engine record that points at the topmost table. Slot order is
 * written down once, in DRV_SLOT_LIST; the table record, the slot names and
 * the layering report are all generated from it. Slots 0-54 and 65 answer 0
 * or an error-table code, slots 55-64 an XA return code. */
#include <cstddef>
#include <cstdint>

#include "support/status.h"

struct AllocEnvArgs;
struct ClientTypeList;
struct ColumnAttr;
struct ColumnDescriptor;
struct ConnectRecord;
struct DDColumnPrivilegesParams;
struct DDColumnsParams;
struct DDForeignKeysParams;
struct DDPrimaryKeysParams;
struct DDProcedureColumnsParams;
struct DDProceduresParams;
struct DDSpecialColumnsParams;
struct DDStatisticsParams;
struct DDTablePrivilegesParams;
struct DDTablesParams;
struct MessageTexts;
struct NamedParamDesc;
struct ParamDesc;
struct RowSet;
struct SqlBatchItem;
struct StatusRowSet;
struct XID;

/* Besides the error table's statuses (an empty slot answers
 * STATUS_NOT_CAPABLE), the XA codes the table machinery answers. */
enum {
  XA_EMPTY_SLOT = -3,    /* XAER_RMERR: an XA slot that no layer provides */
  XA_EINVAL = -5,        /* XAER_INVAL */
};

/* Ownership rules of every slot:
 * - Handles are 32-bit client handles (environment, connection, statement).
 * - Out objects (strings, descriptor and attribute arrays, status arrays,
 *   StatusRowSet records, RowSet contents, row-count arrays, value bytes)
 *   are allocated with malloc/calloc for the caller, which frees them; the
 *   one exception is the row array of DRV_GetTypeConversions, which stays
 *   the slot's and is copied by the caller.
 * - Arguments marked "passes" (parameter and value RowSets, column-number
 *   arrays, batch items' RowSets) belong to the slot from the call on, also
 *   when it fails; RowSets are released with rs_destroy, arrays with free.
 * - Every other argument stays the caller's; a slot that keeps one copies it. */

typedef uint32_t DrvHandle;

/* 0: value into buf (buflen bytes, 4096 from the dispatcher); len may be null. */
typedef int DRV_GetInfo_fn(DrvHandle h, uint32_t code, void *buf, uint32_t buflen, uint32_t *len);
/* 1: value is the string (value type 1) or an int32_t * (value type 2). */
typedef int DRV_SetOption_fn(DrvHandle h, uint32_t code, void *value);
/* 2: on entry texts->count is the most texts the caller takes (0: all);
 * the slot hands out at most that many, oldest first, and keeps the rest
 * pending on the handle. texts->native_code is the first handed-out one's. */
typedef int DRV_GetErrors_fn(DrvHandle h, MessageTexts *texts);
typedef int DRV_AllocEnv_fn(AllocEnvArgs *args, DrvHandle *env);
typedef int DRV_FreeEnv_fn(DrvHandle env);
typedef int DRV_Connect_fn(DrvHandle env, ConnectRecord *record, DrvHandle *conn);
typedef int DRV_Disconnect_fn(DrvHandle conn);
typedef int DRV_AllocStmt_fn(DrvHandle conn, DrvHandle *stmt);
typedef int DRV_FreeStmt_fn(DrvHandle stmt);
typedef int DRV_GetCursorName_fn(DrvHandle stmt, char *buf, uint32_t buflen, uint32_t *len);
typedef int DRV_SetCursorName_fn(DrvHandle stmt, const char *name);
typedef int DRV_Prepare_fn(DrvHandle stmt, const char *sql);
/* 12: params passes (may be null). */
typedef int DRV_SetParams_fn(DrvHandle stmt, RowSet *params);
typedef int DRV_Execute_fn(DrvHandle stmt);
typedef int DRV_Reserved14_fn(DrvHandle stmt, uint16_t a, uint16_t b, uint16_t *out);
typedef int DRV_DescribeCols_fn(DrvHandle stmt, uint16_t *count, ColumnDescriptor **descs);
typedef int DRV_DescribeParams_fn(DrvHandle stmt, uint16_t *count, ColumnDescriptor **descs);
typedef int DRV_NativeSql_fn(DrvHandle conn, const char *sql, char *buf, uint32_t buflen,
                             uint32_t *len);
typedef int DRV_SetParamDescs_fn(DrvHandle stmt, uint16_t count, const ParamDesc *descs);
typedef int DRV_Fetch_fn(DrvHandle stmt, uint16_t rows, RowSet *out);
typedef int DRV_CloseCursor_fn(DrvHandle stmt);
typedef int DRV_Commit_fn(DrvHandle conn);
typedef int DRV_Rollback_fn(DrvHandle conn);
/* 23: list->kind in; list->rows out (the rows stay the slot's). */
typedef int DRV_GetTypeConversions_fn(DrvHandle conn, ClientTypeList *list);
typedef int DRV_MoreResults_fn(DrvHandle stmt);
typedef int DRV_DDColumnPrivileges_fn(DrvHandle stmt, const DDColumnPrivilegesParams *p);
typedef int DRV_DDColumns_fn(DrvHandle stmt, const DDColumnsParams *p);
typedef int DRV_DDForeignKeys_fn(DrvHandle stmt, const DDForeignKeysParams *p);
typedef int DRV_DDPrimaryKeys_fn(DrvHandle stmt, const DDPrimaryKeysParams *p);
typedef int DRV_DDProcedureColumns_fn(DrvHandle stmt, const DDProcedureColumnsParams *p);
typedef int DRV_DDProcedures_fn(DrvHandle stmt, const DDProceduresParams *p);
typedef int DRV_DDSpecialColumns_fn(DrvHandle stmt, const DDSpecialColumnsParams *p);
typedef int DRV_DDStatistics_fn(DrvHandle stmt, const DDStatisticsParams *p);
typedef int DRV_DDTablePrivileges_fn(DrvHandle stmt, const DDTablePrivilegesParams *p);
typedef int DRV_DDTables_fn(DrvHandle stmt, const DDTablesParams *p);
typedef int DRV_DDTypeInfo_fn(DrvHandle stmt, int16_t sql_type);
typedef int DRV_ScrollFetch_fn(DrvHandle stmt, StatusRowSet **out, int32_t row,
                               uint32_t *fetched, int32_t *result_size);
/* 37: values and columns pass; ncols is the column array's length. */
typedef int DRV_SetPos_fn(DrvHandle stmt, int32_t row, uint16_t operation, uint16_t lock_type,
                          uint16_t **statuses, uint32_t *status_count, RowSet *values,
                          uint16_t *columns, uint16_t ncols);
typedef int DRV_Reserved38_fn(DrvHandle stmt, int32_t *a, int32_t *b, uint16_t **values,
                              uint32_t *count);
typedef int DRV_PutData_fn(DrvHandle stmt, int32_t c_type, int16_t indicator, const void *value,
                           uint32_t size);
/* 40: *value (new buffer) and *size out, with the value's type and length. */
typedef int DRV_GetData_fn(DrvHandle stmt, int32_t column, int32_t c_type, uint32_t buflen,
                           void **value, uint32_t *size, int32_t *type, int32_t *length);
typedef int DRV_ExtendedFetch_fn(DrvHandle stmt, StatusRowSet **out, int32_t row,
                                 uint32_t *fetched, int32_t *result_size, int32_t orientation);
/* 42: values and columns pass (one column number per value column);
 * *statuses gets nbookmarks entries or none, *rows the rows affected or
 * fetched. */
typedef int DRV_BulkOperations_fn(DrvHandle stmt, uint16_t operation, const uint32_t *bookmarks,
                                  uint16_t nbookmarks, RowSet *values, uint16_t *columns,
                                  uint16_t further, uint16_t **statuses, uint16_t *rows,
                                  StatusRowSet **out);
/* 43: params passes. */
typedef int DRV_PrepareExecute_fn(DrvHandle stmt, const char *sql, RowSet *params, uint16_t ndescs,
                                  const ParamDesc *descs);
typedef int DRV_PrepExecDescribe_fn(DrvHandle stmt, const char *sql, RowSet *params,
                                    uint16_t ndescs, const ParamDesc *descs, int32_t *rowset_size,
                                    uint16_t *ncols, ColumnDescriptor **cols, uint16_t *nparams,
                                    ColumnDescriptor **params_out, int32_t *value);
typedef int DRV_AllocPrepare_fn(DrvHandle conn, const char *sql, int32_t cursor_type,
                                int32_t concurrency, DrvHandle *stmt);
typedef int DRV_GetColTypes_fn(DrvHandle stmt, uint16_t *count, ColumnDescriptor **descs,
                               RowSet *rows);
typedef int DRV_FetchSplitLong_fn(DrvHandle stmt, StatusRowSet **out, int32_t row,
                                  uint32_t *fetched, int32_t *result_size, int32_t orientation);
typedef int DRV_GetLongData_fn(DrvHandle stmt, int32_t column, int32_t c_type, uint32_t buflen,
                               void **value, uint32_t *size, int32_t *type, int32_t *length);
/* 49: every item's params passes; *counts gets *count row counts. */
typedef int DRV_ExecBatch_fn(DrvHandle stmt, uint16_t nitems, SqlBatchItem *items,
                             uint16_t *count, int32_t **counts);
typedef int DRV_Reserved50_fn(DrvHandle stmt, int32_t value, const char *text);
typedef int DRV_ColAttributes_fn(DrvHandle stmt, uint16_t *ncols, uint16_t *nattrs,
                                 ColumnDescriptor **cols, ColumnAttr **attrs);
typedef int DRV_PrepExecDescribeEx_fn(DrvHandle stmt, const char *sql, RowSet *params,
                                      uint16_t ndescs, const ParamDesc *descs,
                                      int32_t *rowset_size, uint16_t *ncols,
                                      ColumnDescriptor **cols, uint16_t *nparams,
                                      ColumnDescriptor **params_out, uint16_t *nattrs,
                                      ColumnAttr **attrs, int32_t *value);
/* 53: 0 for a statement handle, else 21. No procedure reaches it. */
typedef int DRV_CheckStmtHandle_fn(DrvHandle stmt);
typedef int DRV_PrepareExecuteNamed_fn(DrvHandle stmt, const char *sql, RowSet *params,
                                       uint16_t ndescs, const NamedParamDesc *descs);
/* 55-64: XA; answer X/Open XA codes. xa_info may be absent. */
typedef int DRV_XaClose_fn(DrvHandle conn, const char *xa_info, int32_t rmid, int32_t flags);
typedef int DRV_XaCommit_fn(DrvHandle conn, const XID *xid, int32_t rmid, int32_t flags);
/* 57: handle may be absent. */
typedef int DRV_XaComplete_fn(DrvHandle conn, int32_t *handle, int32_t *retval, int32_t rmid,
                              int32_t flags);
typedef int DRV_XaEnd_fn(DrvHandle conn, const XID *xid, int32_t rmid, int32_t flags);
typedef int DRV_XaForget_fn(DrvHandle conn, const XID *xid, int32_t rmid, int32_t flags);
typedef int DRV_XaOpen_fn(DrvHandle conn, int32_t use_worker, const char *xa_info, int32_t rmid,
                          int32_t flags);
typedef int DRV_XaPrepare_fn(DrvHandle conn, const XID *xid, int32_t rmid, int32_t flags);
/* 62: fills at most capacity identifiers; answers their number or an XA
 * code of 0 or less. */
typedef int DRV_XaRecover_fn(DrvHandle conn, XID *xids, int32_t capacity, int32_t rmid,
                             int32_t flags);
typedef int DRV_XaRollback_fn(DrvHandle conn, const XID *xid, int32_t rmid, int32_t flags);
typedef int DRV_XaStart_fn(DrvHandle conn, const XID *xid, int32_t rmid, int32_t flags);
typedef int DRV_SetNamedParamDescs_fn(DrvHandle stmt, uint16_t count, const NamedParamDesc *descs);

/* The slot order: X(slot number, name). */
#define DRV_SLOT_LIST(X)                                                                         \
  X(0, GetInfo) X(1, SetOption) X(2, GetErrors) X(3, AllocEnv) X(4, FreeEnv) X(5, Connect)      \
  X(6, Disconnect) X(7, AllocStmt) X(8, FreeStmt) X(9, GetCursorName) X(10, SetCursorName)      \
  X(11, Prepare) X(12, SetParams) X(13, Execute) X(14, Reserved14) X(15, DescribeCols)          \
  X(16, DescribeParams) X(17, NativeSql) X(18, SetParamDescs) X(19, Fetch) X(20, CloseCursor)   \
  X(21, Commit) X(22, Rollback) X(23, GetTypeConversions) X(24, MoreResults)                    \
  X(25, DDColumnPrivileges) X(26, DDColumns) X(27, DDForeignKeys) X(28, DDPrimaryKeys)          \
  X(29, DDProcedureColumns) X(30, DDProcedures) X(31, DDSpecialColumns) X(32, DDStatistics)     \
  X(33, DDTablePrivileges) X(34, DDTables) X(35, DDTypeInfo) X(36, ScrollFetch) X(37, SetPos)   \
  X(38, Reserved38) X(39, PutData) X(40, GetData) X(41, ExtendedFetch) X(42, BulkOperations)    \
  X(43, PrepareExecute) X(44, PrepExecDescribe) X(45, AllocPrepare) X(46, GetColTypes)          \
  X(47, FetchSplitLong) X(48, GetLongData) X(49, ExecBatch) X(50, Reserved50)                   \
  X(51, ColAttributes) X(52, PrepExecDescribeEx) X(53, CheckStmtHandle)                         \
  X(54, PrepareExecuteNamed) X(55, XaClose) X(56, XaCommit) X(57, XaComplete) X(58, XaEnd)      \
  X(59, XaForget) X(60, XaOpen) X(61, XaPrepare) X(62, XaRecover) X(63, XaRollback)             \
  X(64, XaStart) X(65, SetNamedParamDescs)

enum { DRV_SLOT_COUNT = 66, DRV_FIRST_XA_SLOT = 55, DRV_LAST_XA_SLOT = 64 };

/* One pointer per slot, in slot order; a null slot is empty. Filled once
 * with designated initializers; read-only while requests are served. */
struct DRV_Entries {
#define DRV_SLOT_FIELD(n, name) DRV_##name##_fn *DRV_##name = nullptr;
  DRV_SLOT_LIST(DRV_SLOT_FIELD)
#undef DRV_SLOT_FIELD
};

#define DRV_SLOT_CHECK(n, name)                                                               \
  static_assert(offsetof(DRV_Entries, DRV_##name) == (n) * sizeof(void *), "slot " #n " order");
DRV_SLOT_LIST(DRV_SLOT_CHECK)
#undef DRV_SLOT_CHECK
static_assert(sizeof(DRV_Entries) == DRV_SLOT_COUNT * sizeof(void *), "66 slots");

/* Engine flags: bit 2 serves TCP connections on threads of their own; any
 * nonzero value lets the multi-threaded layer install itself. */
enum { DRV_FLAG_THREADED = 2 };

struct DRV_Engine {
  int flags;
  const DRV_Entries *entries; /* the topmost table */
};

#endif
