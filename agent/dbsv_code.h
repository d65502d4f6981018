/*
 * Declares the handler that each procedure of program 300272 version 2 is dispatched to, along
 * with the option codes that the set-option handler answers without the driver, a helper that
 * reads an option's value type from bits 24-27 of its code, and the buffer sizes the slots fill.
 * Each handler gets the request, the decoded argument record (or just a handle) and a result
 * record, which it fills with the slot's status and answers. Values handed on to a slot are first
 * taken out of the argument record, so the free pass after the reply does not release them.
 * dbsv_tls_context reads the single TLS context under the same mutex that guards its creation.
 */
#ifndef QMR_AGENT_DBSV_CODE_H
#define QMR_AGENT_DBSV_CODE_H
/* One implementation per procedure of program 300272 version 2: each takes
 * the decoded argument record, calls its slot of the topmost driver table
 * and fills the result record (status first). Everything a result points
 * to is newly allocated (malloc) and released by the dispatcher's free pass
 * after the reply. */
#include "agent/protocol.h"
#include "agent/rowset_xdr.h"
#include "rpc/svc.h"

/* Option codes answered by the set-option procedure itself. */
enum : uint32_t {
  /* The value must arrive as text naming the file. An absent or empty path answers invalid
     argument, and once a context exists a further load answers a sequence error, so the context is
     never replaced. */
  OPT_TLS_KEY_FILE = 0x11030001, /* value: path of a PEM file */
  /* Needs the context made by an earlier key-file load, else it answers not supported; a transport
     that refuses the context answers link failure. */
  OPT_START_TLS = 0x10030002,    /* turn this connection to TLS after the reply */
};

/* Value type of an option code: bits 24-27. */
inline uint32_t option_value_type(uint32_t code) { return (code >> 24) & 0xF; }

/* Buffer sizes the slots write into. */
enum { DBSV_INFO_BUF = 4096, DBSV_CURSOR_NAME_BUF = 64, DBSV_NATIVE_SQL_BUF = 4096 };

/* Text answers are cut to 4095 bytes of the zeroed buffer, so they always end; an integer answer
   is the buffer's first bytes; other value types carry only the status. */
void dbsv_GetInfo(SvcReq *req, GetInfoArgs *a, GetInfoRes *r);
void dbsv_SetOption(SvcReq *req, SetOptionArgs *a, int32_t *r);
void dbsv_GetErrors(SvcReq *req, uint32_t *h, GetErrorsRes *r);
void dbsv_AllocEnv(SvcReq *req, AllocEnvArgs *a, HandleRes *r);
void dbsv_FreeEnv(SvcReq *req, uint32_t *h, int32_t *r);
/* A failure carries every pending message text joined by newlines; an absent record answers
   invalid argument without calling the slot. */
void dbsv_Connect(SvcReq *req, ConnectArgs *a, ConnectRes *r);
void dbsv_Disconnect(SvcReq *req, uint32_t *h, int32_t *r);
void dbsv_AllocStmt(SvcReq *req, uint32_t *h, HandleRes *r);
void dbsv_FreeStmt(SvcReq *req, uint32_t *h, int32_t *r);
void dbsv_GetCursorName(SvcReq *req, uint32_t *h, GetCursorNameRes *r);
void dbsv_SetCursorName(SvcReq *req, SetCursorNameArgs *a, int32_t *r);
void dbsv_Prepare(SvcReq *req, PrepareArgs *a, int32_t *r);
/* The parameter values leave the argument record before the call, so the free pass does not
   release what the slot now owns. */
void dbsv_SetParams(SvcReq *req, SetParamsArgs *a, int32_t *r);
void dbsv_Execute(SvcReq *req, uint32_t *h, int32_t *r);
void dbsv_Reserved14(SvcReq *req, Reserved14Args *a, Reserved14Res *r);
void dbsv_DescribeCols(SvcReq *req, uint32_t *h, DescribeRes *r);
void dbsv_DescribeParams(SvcReq *req, uint32_t *h, DescribeRes *r);
void dbsv_NativeSql(SvcReq *req, NativeSqlArgs *a, NativeSqlRes *r);
void dbsv_SetParamDescs(SvcReq *req, SetParamDescsArgs *a, int32_t *r);
void dbsv_Fetch(SvcReq *req, FetchArgs *a, FetchRes *r);
void dbsv_CloseCursor(SvcReq *req, uint32_t *h, int32_t *r);
void dbsv_Commit(SvcReq *req, uint32_t *h, int32_t *r);
void dbsv_Rollback(SvcReq *req, uint32_t *h, int32_t *r);
/* The slot's rows are copied into a new array; a list of another kind is dropped and only the
   status travels. */
void dbsv_GetTypeConversions(SvcReq *req, GetTypeConversionsArgs *a, GetTypeConversionsRes *r);
void dbsv_MoreResults(SvcReq *req, uint32_t *h, int32_t *r);
void dbsv_ScrollFetch(SvcReq *req, ScrollFetchArgs *a, ScrollFetchRes *r);
void dbsv_SetPos(SvcReq *req, SetPosArgs *a, SetPosRes *r);
void dbsv_GetData(SvcReq *req, GetDataArgs *a, DataValue *r);
void dbsv_PutData(SvcReq *req, PutDataArgs *a, int32_t *r);
void dbsv_DDColumnPrivileges(SvcReq *req, DDColumnPrivilegesArgs *a, int32_t *r);
void dbsv_DDColumns(SvcReq *req, DDColumnsArgs *a, int32_t *r);
void dbsv_DDForeignKeys(SvcReq *req, DDForeignKeysArgs *a, int32_t *r);
void dbsv_DDPrimaryKeys(SvcReq *req, DDPrimaryKeysArgs *a, int32_t *r);
void dbsv_DDProcedureColumns(SvcReq *req, DDProcedureColumnsArgs *a, int32_t *r);
void dbsv_DDProcedures(SvcReq *req, DDProceduresArgs *a, int32_t *r);
void dbsv_DDSpecialColumns(SvcReq *req, DDSpecialColumnsArgs *a, int32_t *r);
void dbsv_DDStatistics(SvcReq *req, DDStatisticsArgs *a, int32_t *r);
void dbsv_DDTablePrivileges(SvcReq *req, DDTablePrivilegesArgs *a, int32_t *r);
void dbsv_DDTables(SvcReq *req, DDTablesArgs *a, int32_t *r);
void dbsv_DDTypeInfo(SvcReq *req, DDTypeInfoArgs *a, int32_t *r);
void dbsv_Reserved38(SvcReq *req, uint32_t *h, Reserved38Res *r);
void dbsv_ExtendedFetch(SvcReq *req, ExtendedFetchArgs *a, ScrollFetchRes *r);
/* Refused before the call when bookmark_count or further_count exceed their arrays, or when the
   values use more columns than were numbered; the reply holds one status per bookmark. */
void dbsv_BulkOperations(SvcReq *req, BulkOperationsArgs *a, BulkOperationsRes *r);
void dbsv_PrepareExecute(SvcReq *req, PrepareExecuteArgs *a, int32_t *r);
void dbsv_PrepExecDescribe(SvcReq *req, PrepExecDescribeArgs *a, PrepExecDescribeRes *r);
void dbsv_AllocPrepare(SvcReq *req, AllocPrepareArgs *a, AllocPrepareRes *r);
void dbsv_GetColTypes(SvcReq *req, uint32_t *h, GetColTypesRes *r);
void dbsv_FetchSplitLong(SvcReq *req, ExtendedFetchArgs *a, ScrollFetchRes *r);
void dbsv_GetLongData(SvcReq *req, GetDataArgs *a, DataValue *r);
void dbsv_ExecBatch(SvcReq *req, ExecBatchArgs *a, ExecBatchRes *r);
void dbsv_Reserved50(SvcReq *req, Reserved50Args *a, int32_t *r);
void dbsv_ColAttributes(SvcReq *req, uint32_t *h, ColAttributesRes *r);
void dbsv_PrepExecDescribeEx(SvcReq *req, PrepExecDescribeExArgs *a, PrepExecDescribeExRes *r);
void dbsv_PrepareExecuteNamed(SvcReq *req, PrepareExecuteNamedArgs *a, int32_t *r);
void dbsv_XaClose(SvcReq *req, XaCloseArgs *a, int32_t *r);
void dbsv_XaCommit(SvcReq *req, XaCommitArgs *a, int32_t *r);
void dbsv_XaComplete(SvcReq *req, XaCompleteArgs *a, XaCompleteRes *r);
void dbsv_XaEnd(SvcReq *req, XaEndArgs *a, int32_t *r);
void dbsv_XaForget(SvcReq *req, XaForgetArgs *a, int32_t *r);
void dbsv_XaOpen(SvcReq *req, XaOpenArgs *a, int32_t *r);
void dbsv_XaPrepare(SvcReq *req, XaPrepareArgs *a, int32_t *r);
/* Example: a count of 300 asks the driver for 64, then 128, then 108 identifiers, doubling each
   piece until the capacity is reached; counts up to 64 take one call, and a count of 0 or less
   asks for 1. */
void dbsv_XaRecover(SvcReq *req, XaRecoverArgs *a, XaRecoverRes *r);
void dbsv_XaRollback(SvcReq *req, XaRollbackArgs *a, int32_t *r);
void dbsv_XaStart(SvcReq *req, XaStartArgs *a, int32_t *r);
void dbsv_SetNamedParamDescs(SvcReq *req, SetNamedParamDescsArgs *a, int32_t *r);

/* The process's TLS context, once a key file was loaded; none before. */
SSL_CTX *dbsv_tls_context(void);

#endif
