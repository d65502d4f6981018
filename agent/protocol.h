#ifndef QMR_AGENT_PROTOCOL_H
#define QMR_AGENT_PROTOCOL_H
/* Argument and result records of program 300272 version 2 and their XDR
 * codecs. Every record holds its fields in wire order; every codec works in
 * the three directions of its stream (encode, decode allocating what the
 * record points to, free releasing it and nulling the pointers). A decode
 * that fails leaves a record that the same codec's free pass releases. */
#include <cstdint>

#include "agent/rowset.h"
#include "agent/rowset_xdr.h"
#include "rpc/xdr.h"

/* An array on the wire: u32 count, then the elements. In memory the count
 * and the malloc'd elements (null when there are none). */
template <typename T>
struct WireArray {
  uint32_t count;
  T *items;
};

/* ---- Typed field codecs (thin layers over the primitives) ------------- */
int xdr_int8(XdrStream *xdrs, int8_t *p);
int xdr_uint8(XdrStream *xdrs, uint8_t *p);
int xdr_int16(XdrStream *xdrs, int16_t *p);
int xdr_uint16(XdrStream *xdrs, uint16_t *p);
int xdr_int32(XdrStream *xdrs, int32_t *p);
int xdr_uint32(XdrStream *xdrs, uint32_t *p);
int xdr_float32(XdrStream *xdrs, float *p);
int xdr_float64(XdrStream *xdrs, double *p);
int xdr_status(XdrStream *xdrs, int32_t *p);   /* ErrorTable code */
int xdr_typecode(XdrStream *xdrs, int32_t *p); /* RowSetType or C type */
int xdr_sqltype(XdrStream *xdrs, int32_t *p);
int xdr_sqltype16(XdrStream *xdrs, int16_t *p);
int xdr_size32(XdrStream *xdrs, uint32_t *p);
int xdr_scale16(XdrStream *xdrs, uint16_t *p);
int xdr_indicator(XdrStream *xdrs, int16_t *p);
int xdr_bookmark(XdrStream *xdrs, uint32_t *p);
int xdr_colflags(XdrStream *xdrs, int32_t *p);
int xdr_enum32(XdrStream *xdrs, int32_t *p);
int xdr_handle(XdrStream *xdrs, uint32_t *p);
/* Optional string: one unit holding length + 1 (0 = absent, 1 = empty),
 * then the bytes without terminator, padded. Decode allocates. */
int xdr_nstr(XdrStream *xdrs, char **p);

/* ---- Shared records --------------------------------------------------- */

/* The connect request. Strings are owned; local_int never travels;
 * local_ptr (malloc'd, owner's use) is cleared on decode and released by
 * the free pass. */
struct ConnectRecord {
  char *string1;        /* carried, not interpreted */
  char *client_options; /* 0x57 0x7F 0x01 0x01 ... asks for UTF-8 mode */
  char *string3;        /* carried, not interpreted */
  char *driver_class;   /* JDBC driver or data-source class */
  char *string5;        /* carried, not interpreted */
  char *url;            /* URL or data-source property list */
  int32_t read_only;    /* bool */
  char *user;
  char *password;
  uint16_t value10; /* carried, not interpreted */
  char *string11;   /* carried, not interpreted */
  uint16_t value12; /* carried, not interpreted */
  int32_t local_int;
  void *local_ptr;
};

struct ParamDesc {
  int32_t sql_type;
  int32_t c_type; /* RowSetType */
  uint32_t size;
  uint16_t scale;
  int16_t direction;
};

struct NamedParamDesc {
  int32_t sql_type;
  int32_t c_type; /* RowSetType */
  uint32_t size;
  uint16_t scale;
  int16_t direction;
  char *name; /* owned, nstr */
};

/* The only ClientTypeList kind that can be coded. */
enum { CLIENT_TYPE_LIST_KIND = 1 };

struct ClientTypeRow {
  int32_t c_type;
  uint32_t value;
  uint32_t mask;
};
static_assert(sizeof(ClientTypeRow) == 12, "a client type row is 12 bytes");

/* kind must be CLIENT_TYPE_LIST_KIND in every direction, else the codec
 * fails (the free pass then still releases the rows). */
struct ClientTypeList {
  uint16_t kind;
  WireArray<ClientTypeRow> rows;
};

/* At most this many texts travel in one MessageTexts; encoding more fails,
 * so a caller keeps the rest pending for a later request. */
enum { MESSAGE_TEXTS_MAX = 10 };

enum { XID_DATA_SIZE = 128 };
/* Transaction identifier: the codec moves the low 32 bits of the three
 * numbers and every data byte as a sign-extended unit of its own. Decoding
 * fills only the low halves of the (zeroed) 64-bit fields, so readers take
 * the numbers as int32_t (formatID -1 decodes as 0xFFFFFFFF). */
struct XID {
  int64_t formatID;
  int64_t gtrid_length;
  int64_t bqual_length;
  char data[XID_DATA_SIZE];
};
static_assert(sizeof(XID) == 152, "an XID record is 152 bytes");

/* One statement of a batch. */
struct SqlBatchItem {
  char *sql;                   /* nstr */
  WireArray<ParamDesc> descs;  /* parameter descriptions */
  RowSet *params;              /* optional; passes to the driver */
};

/* Catalog parameter records: every string an owned nstr. */
struct DDColumnPrivilegesParams {
  char *qualifier, *owner, *table, *column;
};
struct DDColumnsParams {
  char *qualifier, *owner, *table, *column;
};
struct DDForeignKeysParams {
  char *pk_qualifier, *pk_owner, *pk_table;
  char *fk_qualifier, *fk_owner, *fk_table;
};
struct DDPrimaryKeysParams {
  char *qualifier, *owner, *table;
};
struct DDProcedureColumnsParams {
  char *qualifier, *owner, *procedure, *column;
};
struct DDProceduresParams {
  char *qualifier, *owner, *procedure;
};
struct DDSpecialColumnsParams {
  char *qualifier, *owner, *table;
  uint16_t identifier_type, scope, nullable;
};
struct DDStatisticsParams {
  char *qualifier, *owner, *table;
  uint16_t unique, accuracy;
};
struct DDTablePrivilegesParams {
  char *qualifier, *owner, *table;
};
struct DDTablesParams {
  char *qualifier, *owner, *table, *table_types;
};

/* Value kinds of SetOptionArgs and GetInfoRes: 0 none, 1 text, 2 int32;
 * any other kind fails the codec in every direction. Only the field the
 * kind selects travels. */
enum { OPTVAL_NONE = 0, OPTVAL_STRING = 1, OPTVAL_INT = 2 };

/* ---- Argument records --------------------------------------------------
 * The handle h is always the first field. Procedures whose argument is a
 * handle alone use a uint32_t with xdr_handle.
 *
 * Required fields: a codec accepts these absent (an nstr of length 0, an
 * optional record whose flag is 0, or a string whose length unit has all
 * bits set), so the dispatcher must check them before calling a slot:
 *   SetCursorNameArgs.name, PrepareArgs.sql, NativeSqlArgs.sql,
 *   PrepareExecuteArgs.sql, PrepExecDescribeArgs.sql (and the Ex form),
 *   AllocPrepareArgs.sql, PrepareExecuteNamedArgs.sql, SqlBatchItem.sql,
 *   ConnectArgs.record, the params record of every DD*Args (catalog calls),
 *   and XaXidArgs.xid of the XA commit, end, forget, prepare, rollback and
 *   start calls. */

struct GetInfoArgs {
  uint32_t h;
  uint32_t code; /* OptionCode */
};

struct SetOptionArgs {
  uint32_t h;
  uint32_t code; /* OptionCode */
  int16_t kind;  /* OPTVAL_* */
  char *text;    /* kind 1, nstr */
  int32_t ival;  /* kind 2 */
};

struct AllocEnvArgs { /* no handle */
  char *string1;      /* carried, not interpreted */
  char *string2;      /* carried, not interpreted */
};

struct ConnectArgs {
  uint32_t h;             /* environment */
  ConnectRecord *record;  /* optional (required by the procedure) */
};

struct SetCursorNameArgs {
  uint32_t h;
  char *name; /* string */
};

struct PrepareArgs {
  uint32_t h;
  char *sql; /* string */
};

struct SetParamsArgs {
  uint32_t h;
  RowSet *params; /* optional; passes to the driver */
};

struct Reserved14Args {
  uint32_t h;
  uint16_t value1;
  uint16_t value2;
};

struct NativeSqlArgs {
  uint32_t h; /* connection */
  char *sql;  /* string */
};

struct SetParamDescsArgs {
  uint32_t h;
  WireArray<ParamDesc> descs;
};

struct FetchArgs {
  uint32_t h;
  uint16_t rows; /* rows wanted */
};

struct GetTypeConversionsArgs {
  uint32_t h; /* connection */
  uint16_t kind;
};

struct ScrollFetchArgs {
  uint32_t h;
  int32_t row; /* absolute row */
};

struct SetPosArgs {
  uint32_t h;
  int32_t row;
  uint16_t operation;
  uint16_t lock_type;
  RowSet *values;               /* optional; passes to the driver */
  WireArray<uint16_t> columns;  /* column numbers; pass to the driver */
};

struct GetDataArgs {
  uint32_t h;
  int32_t column;
  int32_t c_type; /* RowSetType */
  uint32_t buffer_length;
};

/* PutDataArgs: see agent/rowset_xdr.h. */

struct DDColumnPrivilegesArgs { uint32_t h; DDColumnPrivilegesParams *params; };
struct DDColumnsArgs { uint32_t h; DDColumnsParams *params; };
struct DDForeignKeysArgs { uint32_t h; DDForeignKeysParams *params; };
struct DDPrimaryKeysArgs { uint32_t h; DDPrimaryKeysParams *params; };
struct DDProcedureColumnsArgs { uint32_t h; DDProcedureColumnsParams *params; };
struct DDProceduresArgs { uint32_t h; DDProceduresParams *params; };
struct DDSpecialColumnsArgs { uint32_t h; DDSpecialColumnsParams *params; };
struct DDStatisticsArgs { uint32_t h; DDStatisticsParams *params; };
struct DDTablePrivilegesArgs { uint32_t h; DDTablePrivilegesParams *params; };
struct DDTablesArgs { uint32_t h; DDTablesParams *params; };

struct DDTypeInfoArgs {
  uint32_t h;
  int16_t sql_type;
};

struct ExtendedFetchArgs {
  uint32_t h;
  int32_t row;         /* row or offset */
  int32_t orientation; /* fetch orientation */
};

struct BulkOperationsArgs {
  uint32_t h;
  uint16_t operation;
  WireArray<uint32_t> bookmarks;
  uint16_t bookmark_count;
  RowSet *values;               /* optional; passes to the driver */
  WireArray<uint16_t> columns;  /* column numbers; pass to the driver */
  uint16_t further_count;
};

struct PrepareExecuteArgs {
  uint32_t h;
  char *sql;                   /* nstr */
  RowSet *params;              /* optional; passes to the driver */
  WireArray<ParamDesc> descs;
};

struct PrepExecDescribeArgs {
  uint32_t h;
  char *sql;                   /* nstr */
  RowSet *params;              /* optional; passes to the driver */
  WireArray<ParamDesc> descs;
  int32_t rowset_size;
};
using PrepExecDescribeExArgs = PrepExecDescribeArgs;

struct AllocPrepareArgs {
  uint32_t h; /* connection */
  char *sql;  /* nstr */
  int32_t cursor_type;
  int32_t concurrency;
};

struct ExecBatchArgs {
  uint32_t h;
  WireArray<SqlBatchItem> items;
};

struct Reserved50Args {
  uint32_t h;
  int32_t value; /* enum32 */
  char *text;    /* nstr */
};

struct PrepareExecuteNamedArgs {
  uint32_t h;
  char *sql;                        /* nstr */
  RowSet *params;                   /* optional; passes to the driver */
  WireArray<NamedParamDesc> descs;
};

struct XaCloseArgs {
  uint32_t h;
  char *xa_info; /* nstr */
  int32_t rmid;
  int32_t flags;
};

/* Commit, end, forget, prepare, rollback and start. */
struct XaXidArgs {
  uint32_t h;
  XID *xid; /* optional (required by the procedures) */
  int32_t rmid;
  int32_t flags;
};
using XaCommitArgs = XaXidArgs;
using XaEndArgs = XaXidArgs;
using XaForgetArgs = XaXidArgs;
using XaPrepareArgs = XaXidArgs;
using XaRollbackArgs = XaXidArgs;
using XaStartArgs = XaXidArgs;

struct XaCompleteArgs {
  uint32_t h;
  int32_t *handle; /* optional */
  int32_t rmid;
  int32_t flags;
};

struct XaOpenArgs {
  uint32_t h;
  int32_t use_worker; /* bool */
  char *xa_info;      /* nstr */
  int32_t rmid;
  int32_t flags;
};

struct XaRecoverArgs {
  uint32_t h;
  int32_t count;
  int32_t rmid;
  int32_t flags;
};

struct SetNamedParamDescsArgs {
  uint32_t h;
  WireArray<NamedParamDesc> descs;
};

/* ---- Result records ----------------------------------------------------
 * The first field is the status (ErrorTable code), or an XA code where
 * named. Procedures whose result is a status or XA code alone use an
 * int32_t with xdr_status or xdr_int32. A string field (GetCursorNameRes,
 * NativeSqlRes) that is absent when encoded travels as the empty string. */

struct GetInfoRes {
  int32_t status;
  int16_t kind; /* OPTVAL_* */
  char *text;   /* kind 1, nstr */
  int32_t ival; /* kind 2 */
};

struct GetErrorsRes {
  int32_t status;
  MessageTexts texts; /* at most MESSAGE_TEXTS_MAX texts */
};

struct HandleRes {
  int32_t status;
  uint32_t handle; /* new environment or statement */
};

struct ConnectRes {
  int32_t status;
  uint32_t handle; /* new connection */
  char *messages;  /* nstr */
};

struct GetCursorNameRes {
  int32_t status;
  char *name; /* string */
};

struct Reserved14Res {
  int32_t status;
  uint16_t value;
};

struct DescribeRes {
  int32_t status;
  WireArray<ColumnDescriptor> cols;
};

struct NativeSqlRes {
  int32_t status;
  char *sql; /* string */
};

struct FetchRes {
  int32_t status;
  RowSet rows; /* held in place */
};

struct GetTypeConversionsRes {
  int32_t status;
  ClientTypeList *list; /* optional */
};

struct ScrollFetchRes {
  int32_t status;
  StatusRowSet *rows; /* optional */
  uint32_t rows_fetched;
  int32_t result_size;
};

struct SetPosRes {
  int32_t status;
  WireArray<uint16_t> statuses;
};

/* DataValue: see agent/rowset_xdr.h. */

struct Reserved38Res {
  int32_t status;
  int32_t value1;
  int32_t value2;
  WireArray<uint16_t> values;
};

struct BulkOperationsRes {
  int32_t status;
  WireArray<uint16_t> statuses;
  uint16_t rows;      /* rows affected or fetched */
  StatusRowSet *rowset; /* optional */
};

struct PrepExecDescribeRes {
  int32_t status;
  int32_t rowset_size;
  WireArray<ColumnDescriptor> cols;
  WireArray<ColumnDescriptor> params;
  int32_t value;
};

struct AllocPrepareRes {
  int32_t status;
  uint32_t handle; /* new statement */
};

struct GetColTypesRes {
  int32_t status;
  WireArray<ColumnDescriptor> cols;
  RowSet rows; /* held in place */
};

struct ExecBatchRes {
  int32_t status;
  WireArray<int32_t> counts; /* row counts */
};

struct ColAttributesRes {
  int32_t status;
  uint16_t column_count;
  uint16_t attr_count;
  WireArray<ColumnDescriptor> cols;
  WireArray<ColumnAttr> attrs;
};

struct PrepExecDescribeExRes {
  int32_t status;
  int32_t rowset_size;
  WireArray<ColumnDescriptor> cols;
  WireArray<ColumnDescriptor> params;
  int32_t value;
  uint16_t attr_count;
  WireArray<ColumnAttr> attrs;
};

struct XaCompleteRes {
  int32_t status; /* XA code */
  int32_t retval;
};

struct XaRecoverRes {
  int32_t status; /* XA code or number of identifiers */
  WireArray<XID> xids;
};

/* ---- Record codecs ---------------------------------------------------- */
int xdr_ConnectRecord(XdrStream *xdrs, ConnectRecord *r);
int xdr_ColumnDescriptor(XdrStream *xdrs, ColumnDescriptor *r);
int xdr_ParamDesc(XdrStream *xdrs, ParamDesc *r);
int xdr_NamedParamDesc(XdrStream *xdrs, NamedParamDesc *r);
int xdr_ColumnAttr(XdrStream *xdrs, ColumnAttr *r);
int xdr_ClientTypeRow(XdrStream *xdrs, ClientTypeRow *r);
int xdr_ClientTypeList(XdrStream *xdrs, ClientTypeList *r);
int xdr_MessageTexts(XdrStream *xdrs, MessageTexts *r);
int xdr_XID(XdrStream *xdrs, XID *r);
int xdr_SqlBatchItem(XdrStream *xdrs, SqlBatchItem *r);
int xdr_DDColumnPrivilegesParams(XdrStream *xdrs, DDColumnPrivilegesParams *r);
int xdr_DDColumnsParams(XdrStream *xdrs, DDColumnsParams *r);
int xdr_DDForeignKeysParams(XdrStream *xdrs, DDForeignKeysParams *r);
int xdr_DDPrimaryKeysParams(XdrStream *xdrs, DDPrimaryKeysParams *r);
int xdr_DDProcedureColumnsParams(XdrStream *xdrs, DDProcedureColumnsParams *r);
int xdr_DDProceduresParams(XdrStream *xdrs, DDProceduresParams *r);
int xdr_DDSpecialColumnsParams(XdrStream *xdrs, DDSpecialColumnsParams *r);
int xdr_DDStatisticsParams(XdrStream *xdrs, DDStatisticsParams *r);
int xdr_DDTablePrivilegesParams(XdrStream *xdrs, DDTablePrivilegesParams *r);
int xdr_DDTablesParams(XdrStream *xdrs, DDTablesParams *r);

int xdr_GetInfoArgs(XdrStream *xdrs, GetInfoArgs *r);
int xdr_SetOptionArgs(XdrStream *xdrs, SetOptionArgs *r);
int xdr_AllocEnvArgs(XdrStream *xdrs, AllocEnvArgs *r);
int xdr_ConnectArgs(XdrStream *xdrs, ConnectArgs *r);
int xdr_SetCursorNameArgs(XdrStream *xdrs, SetCursorNameArgs *r);
int xdr_PrepareArgs(XdrStream *xdrs, PrepareArgs *r);
int xdr_SetParamsArgs(XdrStream *xdrs, SetParamsArgs *r);
int xdr_Reserved14Args(XdrStream *xdrs, Reserved14Args *r);
int xdr_NativeSqlArgs(XdrStream *xdrs, NativeSqlArgs *r);
int xdr_SetParamDescsArgs(XdrStream *xdrs, SetParamDescsArgs *r);
int xdr_FetchArgs(XdrStream *xdrs, FetchArgs *r);
int xdr_GetTypeConversionsArgs(XdrStream *xdrs, GetTypeConversionsArgs *r);
int xdr_ScrollFetchArgs(XdrStream *xdrs, ScrollFetchArgs *r);
int xdr_SetPosArgs(XdrStream *xdrs, SetPosArgs *r);
int xdr_GetDataArgs(XdrStream *xdrs, GetDataArgs *r);
int xdr_DDColumnPrivilegesArgs(XdrStream *xdrs, DDColumnPrivilegesArgs *r);
int xdr_DDColumnsArgs(XdrStream *xdrs, DDColumnsArgs *r);
int xdr_DDForeignKeysArgs(XdrStream *xdrs, DDForeignKeysArgs *r);
int xdr_DDPrimaryKeysArgs(XdrStream *xdrs, DDPrimaryKeysArgs *r);
int xdr_DDProcedureColumnsArgs(XdrStream *xdrs, DDProcedureColumnsArgs *r);
int xdr_DDProceduresArgs(XdrStream *xdrs, DDProceduresArgs *r);
int xdr_DDSpecialColumnsArgs(XdrStream *xdrs, DDSpecialColumnsArgs *r);
int xdr_DDStatisticsArgs(XdrStream *xdrs, DDStatisticsArgs *r);
int xdr_DDTablePrivilegesArgs(XdrStream *xdrs, DDTablePrivilegesArgs *r);
int xdr_DDTablesArgs(XdrStream *xdrs, DDTablesArgs *r);
int xdr_DDTypeInfoArgs(XdrStream *xdrs, DDTypeInfoArgs *r);
int xdr_ExtendedFetchArgs(XdrStream *xdrs, ExtendedFetchArgs *r);
int xdr_BulkOperationsArgs(XdrStream *xdrs, BulkOperationsArgs *r);
int xdr_PrepareExecuteArgs(XdrStream *xdrs, PrepareExecuteArgs *r);
int xdr_PrepExecDescribeArgs(XdrStream *xdrs, PrepExecDescribeArgs *r);
int xdr_PrepExecDescribeExArgs(XdrStream *xdrs, PrepExecDescribeExArgs *r);
int xdr_AllocPrepareArgs(XdrStream *xdrs, AllocPrepareArgs *r);
int xdr_ExecBatchArgs(XdrStream *xdrs, ExecBatchArgs *r);
int xdr_Reserved50Args(XdrStream *xdrs, Reserved50Args *r);
int xdr_PrepareExecuteNamedArgs(XdrStream *xdrs, PrepareExecuteNamedArgs *r);
int xdr_XaCloseArgs(XdrStream *xdrs, XaCloseArgs *r);
int xdr_XaXidArgs(XdrStream *xdrs, XaXidArgs *r);
int xdr_XaCommitArgs(XdrStream *xdrs, XaCommitArgs *r);
int xdr_XaEndArgs(XdrStream *xdrs, XaEndArgs *r);
int xdr_XaForgetArgs(XdrStream *xdrs, XaForgetArgs *r);
int xdr_XaPrepareArgs(XdrStream *xdrs, XaPrepareArgs *r);
int xdr_XaRollbackArgs(XdrStream *xdrs, XaRollbackArgs *r);
int xdr_XaStartArgs(XdrStream *xdrs, XaStartArgs *r);
int xdr_XaCompleteArgs(XdrStream *xdrs, XaCompleteArgs *r);
int xdr_XaOpenArgs(XdrStream *xdrs, XaOpenArgs *r);
int xdr_XaRecoverArgs(XdrStream *xdrs, XaRecoverArgs *r);
int xdr_SetNamedParamDescsArgs(XdrStream *xdrs, SetNamedParamDescsArgs *r);

int xdr_GetInfoRes(XdrStream *xdrs, GetInfoRes *r);
int xdr_GetErrorsRes(XdrStream *xdrs, GetErrorsRes *r);
int xdr_HandleRes(XdrStream *xdrs, HandleRes *r);
int xdr_ConnectRes(XdrStream *xdrs, ConnectRes *r);
int xdr_GetCursorNameRes(XdrStream *xdrs, GetCursorNameRes *r);
int xdr_Reserved14Res(XdrStream *xdrs, Reserved14Res *r);
int xdr_DescribeRes(XdrStream *xdrs, DescribeRes *r);
int xdr_NativeSqlRes(XdrStream *xdrs, NativeSqlRes *r);
int xdr_FetchRes(XdrStream *xdrs, FetchRes *r);
int xdr_GetTypeConversionsRes(XdrStream *xdrs, GetTypeConversionsRes *r);
int xdr_ScrollFetchRes(XdrStream *xdrs, ScrollFetchRes *r);
int xdr_SetPosRes(XdrStream *xdrs, SetPosRes *r);
int xdr_Reserved38Res(XdrStream *xdrs, Reserved38Res *r);
int xdr_BulkOperationsRes(XdrStream *xdrs, BulkOperationsRes *r);
int xdr_PrepExecDescribeRes(XdrStream *xdrs, PrepExecDescribeRes *r);
int xdr_AllocPrepareRes(XdrStream *xdrs, AllocPrepareRes *r);
int xdr_GetColTypesRes(XdrStream *xdrs, GetColTypesRes *r);
int xdr_ExecBatchRes(XdrStream *xdrs, ExecBatchRes *r);
int xdr_ColAttributesRes(XdrStream *xdrs, ColAttributesRes *r);
int xdr_PrepExecDescribeExRes(XdrStream *xdrs, PrepExecDescribeExRes *r);
int xdr_XaCompleteRes(XdrStream *xdrs, XaCompleteRes *r);
int xdr_XaRecoverRes(XdrStream *xdrs, XaRecoverRes *r);

/* ---- Record list -------------------------------------------------------
 * Every argument and result record with its codec and size, by procedure
 * (used by the codec tests and the decoder fuzzing). */
struct ProtocolCodecs {
  int proc;             /* procedure number */
  const char *arg_name; /* record names */
  XdrProc arg;
  uint32_t arg_size;
  const char *res_name;
  XdrProc res;
  uint32_t res_size;
};
extern const ProtocolCodecs protocol_codecs[];
extern const unsigned protocol_codecs_count;

#endif
