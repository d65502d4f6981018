#ifndef QMR_TESTS_CLIENT_QCLIENT_H
#define QMR_TESTS_CLIENT_QCLIENT_H
/* Client of program 300272 version 2 for tests and the command-line
 * client: a connection over TCP (optionally turned to TLS) or UDP, one call
 * by procedure number with the procedure's codecs, and a typed wrapper per
 * procedure. Results are decoded into records the caller releases with
 * qc_free (the codecs' free pass). One thread uses a client at a time. */
#include <netinet/in.h>
#include <openssl/ssl.h>

#include <cstdint>

#include "agent/protocol.h"
#include "agent/rowset_xdr.h"
#include "rpc/clnt.h"

enum : uint32_t { QC_PROG = 300272, QC_VERS = 2 };

struct QClient {
  Client *clnt;
  int sock;
  int udp;
  int wait_s; /* how long a call waits for its answer; 0: the usual limit */
};

/* Connects to addr; null when the connection cannot be made. */
QClient *qc_open_tcp(const sockaddr_in *addr);
/* The same with the record stream's buffer sizes chosen (0: the default). */
QClient *qc_open_tcp_sized(const sockaddr_in *addr, uint32_t sendsize, uint32_t recvsize);
QClient *qc_open_udp(const sockaddr_in *addr);
void qc_close(QClient *qc);
/* Runs the client TLS handshake (after a start-TLS option call was
 * answered 0). 1 done, 0 failed. */
int qc_start_tls(QClient *qc, SSL_CTX *ctx);

/* How long the client's next calls wait for their answers, in seconds; 0
 * gives back the usual limit (25 s, stretched in sanitizer builds). */
void qc_set_wait(QClient *qc, int seconds);

/* One call: a client status (RPC_SUCCESS = 0, RPC_PROCUNAVAIL,
 * RPC_CANTDECODEARGS, RPC_TIMEDOUT, ...). The result record is zeroed
 * first. */
int32_t qc_call_raw(QClient *qc, uint32_t proc, XdrProc xargs, void *args, XdrProc xres,
                    void *res, uint32_t res_size);
/* Argument and result codecs of a procedure; 0 for a number without one. */
int qc_codecs(uint32_t proc, XdrProc *xargs, XdrProc *xres, uint32_t *res_size);
/* Call by procedure number with the procedure's codecs. */
int32_t qc_call(QClient *qc, uint32_t proc, void *args, void *res);
/* Releases what a decoded result of proc points to. */
void qc_free(uint32_t proc, void *res);

/* Typed wrappers: X(procedure, name, argument type, result type). Handle
 * arguments are uint32_t, status and XA-code results int32_t. */
#define QC_PROC_LIST(X)                                                                  \
  X(1, GetInfo, GetInfoArgs, GetInfoRes)                                                 \
  X(2, SetOption, SetOptionArgs, int32_t)                                                \
  X(3, GetErrors, uint32_t, GetErrorsRes)                                                \
  X(4, AllocEnv, AllocEnvArgs, HandleRes)                                                \
  X(5, FreeEnv, uint32_t, int32_t)                                                       \
  X(6, Connect, ConnectArgs, ConnectRes)                                                 \
  X(7, Disconnect, uint32_t, int32_t)                                                    \
  X(8, AllocStmt, uint32_t, HandleRes)                                                   \
  X(9, FreeStmt, uint32_t, int32_t)                                                      \
  X(10, GetCursorName, uint32_t, GetCursorNameRes)                                       \
  X(11, SetCursorName, SetCursorNameArgs, int32_t)                                       \
  X(12, Prepare, PrepareArgs, int32_t)                                                   \
  X(13, SetParams, SetParamsArgs, int32_t)                                               \
  X(14, Execute, uint32_t, int32_t)                                                      \
  X(15, Reserved14, Reserved14Args, Reserved14Res)                                       \
  X(16, DescribeCols, uint32_t, DescribeRes)                                             \
  X(17, DescribeParams, uint32_t, DescribeRes)                                           \
  X(18, NativeSql, NativeSqlArgs, NativeSqlRes)                                          \
  X(19, SetParamDescs, SetParamDescsArgs, int32_t)                                       \
  X(20, Fetch, FetchArgs, FetchRes)                                                      \
  X(21, CloseCursor, uint32_t, int32_t)                                                  \
  X(22, Commit, uint32_t, int32_t)                                                       \
  X(23, Rollback, uint32_t, int32_t)                                                     \
  X(24, GetTypeConversions, GetTypeConversionsArgs, GetTypeConversionsRes)               \
  X(25, MoreResults, uint32_t, int32_t)                                                  \
  X(26, ScrollFetch, ScrollFetchArgs, ScrollFetchRes)                                    \
  X(27, SetPos, SetPosArgs, SetPosRes)                                                   \
  X(28, GetData, GetDataArgs, DataValue)                                                 \
  X(29, PutData, PutDataArgs, int32_t)                                                   \
  X(30, DDColumnPrivileges, DDColumnPrivilegesArgs, int32_t)                             \
  X(31, DDColumns, DDColumnsArgs, int32_t)                                               \
  X(32, DDForeignKeys, DDForeignKeysArgs, int32_t)                                       \
  X(33, DDPrimaryKeys, DDPrimaryKeysArgs, int32_t)                                       \
  X(34, DDProcedureColumns, DDProcedureColumnsArgs, int32_t)                             \
  X(35, DDProcedures, DDProceduresArgs, int32_t)                                         \
  X(36, DDSpecialColumns, DDSpecialColumnsArgs, int32_t)                                 \
  X(37, DDStatistics, DDStatisticsArgs, int32_t)                                         \
  X(38, DDTablePrivileges, DDTablePrivilegesArgs, int32_t)                               \
  X(39, DDTables, DDTablesArgs, int32_t)                                                 \
  X(40, DDTypeInfo, DDTypeInfoArgs, int32_t)                                             \
  X(41, Reserved38, uint32_t, Reserved38Res)                                             \
  X(42, ExtendedFetch, ExtendedFetchArgs, ScrollFetchRes)                                \
  X(43, BulkOperations, BulkOperationsArgs, BulkOperationsRes)                           \
  X(44, PrepareExecute, PrepareExecuteArgs, int32_t)                                     \
  X(45, PrepExecDescribe, PrepExecDescribeArgs, PrepExecDescribeRes)                     \
  X(46, AllocPrepare, AllocPrepareArgs, AllocPrepareRes)                                 \
  X(47, GetColTypes, uint32_t, GetColTypesRes)                                           \
  X(48, FetchSplitLong, ExtendedFetchArgs, ScrollFetchRes)                               \
  X(49, GetLongData, GetDataArgs, DataValue)                                             \
  X(50, ExecBatch, ExecBatchArgs, ExecBatchRes)                                          \
  X(51, Reserved50, Reserved50Args, int32_t)                                             \
  X(52, ColAttributes, uint32_t, ColAttributesRes)                                       \
  X(53, PrepExecDescribeEx, PrepExecDescribeExArgs, PrepExecDescribeExRes)               \
  X(55, PrepareExecuteNamed, PrepareExecuteNamedArgs, int32_t)                           \
  X(56, XaClose, XaCloseArgs, int32_t)                                                   \
  X(57, XaCommit, XaXidArgs, int32_t)                                                    \
  X(58, XaComplete, XaCompleteArgs, XaCompleteRes)                                       \
  X(59, XaEnd, XaXidArgs, int32_t)                                                       \
  X(60, XaForget, XaXidArgs, int32_t)                                                    \
  X(61, XaOpen, XaOpenArgs, int32_t)                                                     \
  X(62, XaPrepare, XaXidArgs, int32_t)                                                   \
  X(63, XaRecover, XaRecoverArgs, XaRecoverRes)                                          \
  X(64, XaRollback, XaXidArgs, int32_t)                                                  \
  X(65, XaStart, XaXidArgs, int32_t)                                                     \
  X(66, SetNamedParamDescs, SetNamedParamDescsArgs, int32_t)

#define QC_DECLARE(n, name, A, R) int32_t qc_##name(QClient *qc, A *args, R *res);
QC_PROC_LIST(QC_DECLARE)
#undef QC_DECLARE

#endif
