/*
 * Lists the procedures of the remote program as an X-macro: a user defines a four-parameter macro,
 * passes it to DBSV_PROCEDURE_LIST, and gets one expansion per row in ascending procedure order,
 * so dispatch tables and codec test records stay in step with a single edit here. The list holds
 * 65 rows, numbers 1 to 66 without 54, and DBSV_PROC_LAST must track its highest number. A codec
 * name may serve several rows: ExtendedFetch and FetchSplitLong share ExtendedFetchArgs and
 * ScrollFetchRes, GetData and GetLongData share GetDataArgs and DataValue, and many procedures
 * take a bare handle or answer a bare status. Adding a procedure means adding its row, its records
 * and codecs in protocol.h, and the matching handler and driver slot the names imply.
 */
#ifndef QMR_AGENT_PROCEDURES_H
#define QMR_AGENT_PROCEDURES_H
/* The procedures of program 300272 version 2, written once:
 * P(number, name, argument codec, result codec). Procedure `name` is carried
 * out by dbsv_<name> (agent/dbsv_code.cpp), which calls the driver slot
 * DRV_<name>; the codecs are xdr_<codec> (handle, status and int32 for the
 * bare values). The dispatch rows and the record list of the codec tests
 * are generated from this list; numbers 0 and 54 have no procedure. */

#define DBSV_PROCEDURE_LIST(P) \
  P(1, GetInfo, GetInfoArgs, GetInfoRes) \
  P(2, SetOption, SetOptionArgs, status) \
  P(3, GetErrors, handle, GetErrorsRes) \
  P(4, AllocEnv, AllocEnvArgs, HandleRes) \
  P(5, FreeEnv, handle, status) \
  P(6, Connect, ConnectArgs, ConnectRes) \
  P(7, Disconnect, handle, status) \
  P(8, AllocStmt, handle, HandleRes) \
  P(9, FreeStmt, handle, status) \
  P(10, GetCursorName, handle, GetCursorNameRes) \
  P(11, SetCursorName, SetCursorNameArgs, status) \
  P(12, Prepare, PrepareArgs, status) \
  P(13, SetParams, SetParamsArgs, status) \
  P(14, Execute, handle, status) \
  P(15, Reserved14, Reserved14Args, Reserved14Res) \
  P(16, DescribeCols, handle, DescribeRes) \
  P(17, DescribeParams, handle, DescribeRes) \
  P(18, NativeSql, NativeSqlArgs, NativeSqlRes) \
  P(19, SetParamDescs, SetParamDescsArgs, status) \
  P(20, Fetch, FetchArgs, FetchRes) \
  P(21, CloseCursor, handle, status) \
  P(22, Commit, handle, status) \
  P(23, Rollback, handle, status) \
  P(24, GetTypeConversions, GetTypeConversionsArgs, GetTypeConversionsRes) \
  P(25, MoreResults, handle, status) \
  P(26, ScrollFetch, ScrollFetchArgs, ScrollFetchRes) \
  P(27, SetPos, SetPosArgs, SetPosRes) \
  P(28, GetData, GetDataArgs, DataValue) \
  P(29, PutData, PutDataArgs, status) \
  P(30, DDColumnPrivileges, DDColumnPrivilegesArgs, status) \
  P(31, DDColumns, DDColumnsArgs, status) \
  P(32, DDForeignKeys, DDForeignKeysArgs, status) \
  P(33, DDPrimaryKeys, DDPrimaryKeysArgs, status) \
  P(34, DDProcedureColumns, DDProcedureColumnsArgs, status) \
  P(35, DDProcedures, DDProceduresArgs, status) \
  P(36, DDSpecialColumns, DDSpecialColumnsArgs, status) \
  P(37, DDStatistics, DDStatisticsArgs, status) \
  P(38, DDTablePrivileges, DDTablePrivilegesArgs, status) \
  P(39, DDTables, DDTablesArgs, status) \
  P(40, DDTypeInfo, DDTypeInfoArgs, status) \
  P(41, Reserved38, handle, Reserved38Res) \
  P(42, ExtendedFetch, ExtendedFetchArgs, ScrollFetchRes) \
  P(43, BulkOperations, BulkOperationsArgs, BulkOperationsRes) \
  P(44, PrepareExecute, PrepareExecuteArgs, status) \
  P(45, PrepExecDescribe, PrepExecDescribeArgs, PrepExecDescribeRes) \
  P(46, AllocPrepare, AllocPrepareArgs, AllocPrepareRes) \
  P(47, GetColTypes, handle, GetColTypesRes) \
  P(48, FetchSplitLong, ExtendedFetchArgs, ScrollFetchRes) \
  P(49, GetLongData, GetDataArgs, DataValue) \
  P(50, ExecBatch, ExecBatchArgs, ExecBatchRes) \
  P(51, Reserved50, Reserved50Args, status) \
  P(52, ColAttributes, handle, ColAttributesRes) \
  P(53, PrepExecDescribeEx, PrepExecDescribeExArgs, PrepExecDescribeExRes) \
  P(55, PrepareExecuteNamed, PrepareExecuteNamedArgs, status) \
  P(56, XaClose, XaCloseArgs, int32) \
  P(57, XaCommit, XaCommitArgs, int32) \
  P(58, XaComplete, XaCompleteArgs, XaCompleteRes) \
  P(59, XaEnd, XaEndArgs, int32) \
  P(60, XaForget, XaForgetArgs, int32) \
  P(61, XaOpen, XaOpenArgs, int32) \
  P(62, XaPrepare, XaPrepareArgs, int32) \
  P(63, XaRecover, XaRecoverArgs, XaRecoverRes) \
  P(64, XaRollback, XaRollbackArgs, int32) \
  P(65, XaStart, XaStartArgs, int32) \
  P(66, SetNamedParamDescs, SetNamedParamDescsArgs, status)

/* Equals the highest number in DBSV_PROCEDURE_LIST; a table indexed directly by procedure number
   therefore needs DBSV_PROC_LAST + 1 = 67 slots, with 0 and 54 left empty. A row numbered above 66
   must raise this value too. */
enum { DBSV_PROC_LAST = 66 };

#endif
