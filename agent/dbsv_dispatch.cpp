/* The dispatch routine of program 300272 version 2: picks the procedure's
 * row {argument codec, result codec, implementation}, decodes, runs the
 * implementation with the calling client (a TCP connection, or a UDP
 * sender's address and port) as the owner of the handles it makes, replies
 * and runs the free pass over both record areas. Numbers 0, 54 and above 66
 * have no row and answer PROC_UNAVAIL. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "agent/dbsv_code.h"
#include "agent/engine.h"
#include "agent/handles.h"

void dbsv_dispatch(SvcReq *req, Xprt *xprt);

namespace {

typedef void DbsvImpl(SvcReq *req, void *args, void *res);

/* Adapts a typed implementation to the table's untyped row. */
template <typename F> struct ImplTraits;
template <typename A, typename R> struct ImplTraits<void (*)(SvcReq *, A *, R *)> {
  using Args = A;
  using Res = R;
};

template <auto Impl>
void impl_call(SvcReq *req, void *args, void *res) {
  using T = ImplTraits<decltype(Impl)>;
  Impl(req, static_cast<typename T::Args *>(args), static_cast<typename T::Res *>(res));
}

struct ProcRow {
  XdrProc args;
  XdrProc res;
  DbsvImpl *impl;
  uint32_t args_size;
  uint32_t res_size;
};

template <auto ArgCodec, auto ResCodec, auto Impl>
constexpr ProcRow row() {
  using T = ImplTraits<decltype(Impl)>;
  return ProcRow{xdr_proc<ArgCodec>, xdr_proc<ResCodec>, impl_call<Impl>,
                 static_cast<uint32_t>(sizeof(typename T::Args)),
                 static_cast<uint32_t>(sizeof(typename T::Res))};
}

enum { PROC_LAST = 66 };

/* Indexed by procedure number; a row without implementation has no procedure. */
constexpr ProcRow procedures[PROC_LAST + 1] = {
    {},
    row<xdr_GetInfoArgs, xdr_GetInfoRes, dbsv_GetInfo>(),                                   /* 1 */
    row<xdr_SetOptionArgs, xdr_status, dbsv_SetOption>(),                                   /* 2 */
    row<xdr_handle, xdr_GetErrorsRes, dbsv_GetErrors>(),                                    /* 3 */
    row<xdr_AllocEnvArgs, xdr_HandleRes, dbsv_AllocEnv>(),                                  /* 4 */
    row<xdr_handle, xdr_status, dbsv_FreeEnv>(),                                            /* 5 */
    row<xdr_ConnectArgs, xdr_ConnectRes, dbsv_Connect>(),                                   /* 6 */
    row<xdr_handle, xdr_status, dbsv_Disconnect>(),                                         /* 7 */
    row<xdr_handle, xdr_HandleRes, dbsv_AllocStmt>(),                                       /* 8 */
    row<xdr_handle, xdr_status, dbsv_FreeStmt>(),                                           /* 9 */
    row<xdr_handle, xdr_GetCursorNameRes, dbsv_GetCursorName>(),                            /* 10 */
    row<xdr_SetCursorNameArgs, xdr_status, dbsv_SetCursorName>(),                           /* 11 */
    row<xdr_PrepareArgs, xdr_status, dbsv_Prepare>(),                                       /* 12 */
    row<xdr_SetParamsArgs, xdr_status, dbsv_SetParams>(),                                   /* 13 */
    row<xdr_handle, xdr_status, dbsv_Execute>(),                                            /* 14 */
    row<xdr_Reserved14Args, xdr_Reserved14Res, dbsv_Reserved14>(),                          /* 15 */
    row<xdr_handle, xdr_DescribeRes, dbsv_DescribeCols>(),                                  /* 16 */
    row<xdr_handle, xdr_DescribeRes, dbsv_DescribeParams>(),                                /* 17 */
    row<xdr_NativeSqlArgs, xdr_NativeSqlRes, dbsv_NativeSql>(),                             /* 18 */
    row<xdr_SetParamDescsArgs, xdr_status, dbsv_SetParamDescs>(),                           /* 19 */
    row<xdr_FetchArgs, xdr_FetchRes, dbsv_Fetch>(),                                         /* 20 */
    row<xdr_handle, xdr_status, dbsv_CloseCursor>(),                                        /* 21 */
    row<xdr_handle, xdr_status, dbsv_Commit>(),                                             /* 22 */
    row<xdr_handle, xdr_status, dbsv_Rollback>(),                                           /* 23 */
    row<xdr_GetTypeConversionsArgs, xdr_GetTypeConversionsRes, dbsv_GetTypeConversions>(),  /* 24 */
    row<xdr_handle, xdr_status, dbsv_MoreResults>(),                                        /* 25 */
    row<xdr_ScrollFetchArgs, xdr_ScrollFetchRes, dbsv_ScrollFetch>(),                       /* 26 */
    row<xdr_SetPosArgs, xdr_SetPosRes, dbsv_SetPos>(),                                      /* 27 */
    row<xdr_GetDataArgs, xdr_DataValue, dbsv_GetData>(),                                    /* 28 */
    row<xdr_PutDataArgs, xdr_status, dbsv_PutData>(),                                       /* 29 */
    row<xdr_DDColumnPrivilegesArgs, xdr_status, dbsv_DDColumnPrivileges>(),                 /* 30 */
    row<xdr_DDColumnsArgs, xdr_status, dbsv_DDColumns>(),                                   /* 31 */
    row<xdr_DDForeignKeysArgs, xdr_status, dbsv_DDForeignKeys>(),                           /* 32 */
    row<xdr_DDPrimaryKeysArgs, xdr_status, dbsv_DDPrimaryKeys>(),                           /* 33 */
    row<xdr_DDProcedureColumnsArgs, xdr_status, dbsv_DDProcedureColumns>(),                 /* 34 */
    row<xdr_DDProceduresArgs, xdr_status, dbsv_DDProcedures>(),                             /* 35 */
    row<xdr_DDSpecialColumnsArgs, xdr_status, dbsv_DDSpecialColumns>(),                     /* 36 */
    row<xdr_DDStatisticsArgs, xdr_status, dbsv_DDStatistics>(),                             /* 37 */
    row<xdr_DDTablePrivilegesArgs, xdr_status, dbsv_DDTablePrivileges>(),                   /* 38 */
    row<xdr_DDTablesArgs, xdr_status, dbsv_DDTables>(),                                     /* 39 */
    row<xdr_DDTypeInfoArgs, xdr_status, dbsv_DDTypeInfo>(),                                 /* 40 */
    row<xdr_handle, xdr_Reserved38Res, dbsv_Reserved38>(),                                  /* 41 */
    row<xdr_ExtendedFetchArgs, xdr_ScrollFetchRes, dbsv_ExtendedFetch>(),                   /* 42 */
    row<xdr_BulkOperationsArgs, xdr_BulkOperationsRes, dbsv_BulkOperations>(),              /* 43 */
    row<xdr_PrepareExecuteArgs, xdr_status, dbsv_PrepareExecute>(),                         /* 44 */
    row<xdr_PrepExecDescribeArgs, xdr_PrepExecDescribeRes, dbsv_PrepExecDescribe>(),        /* 45 */
    row<xdr_AllocPrepareArgs, xdr_AllocPrepareRes, dbsv_AllocPrepare>(),                    /* 46 */
    row<xdr_handle, xdr_GetColTypesRes, dbsv_GetColTypes>(),                                /* 47 */
    row<xdr_ExtendedFetchArgs, xdr_ScrollFetchRes, dbsv_FetchSplitLong>(),                  /* 48 */
    row<xdr_GetDataArgs, xdr_DataValue, dbsv_GetLongData>(),                                /* 49 */
    row<xdr_ExecBatchArgs, xdr_ExecBatchRes, dbsv_ExecBatch>(),                             /* 50 */
    row<xdr_Reserved50Args, xdr_status, dbsv_Reserved50>(),                                 /* 51 */
    row<xdr_handle, xdr_ColAttributesRes, dbsv_ColAttributes>(),                            /* 52 */
    row<xdr_PrepExecDescribeExArgs, xdr_PrepExecDescribeExRes, dbsv_PrepExecDescribeEx>(),  /* 53 */
    {},                                                                                     /* 54 */
    row<xdr_PrepareExecuteNamedArgs, xdr_status, dbsv_PrepareExecuteNamed>(),               /* 55 */
    row<xdr_XaCloseArgs, xdr_int32, dbsv_XaClose>(),                                        /* 56 */
    row<xdr_XaCommitArgs, xdr_int32, dbsv_XaCommit>(),                                      /* 57 */
    row<xdr_XaCompleteArgs, xdr_XaCompleteRes, dbsv_XaComplete>(),                          /* 58 */
    row<xdr_XaEndArgs, xdr_int32, dbsv_XaEnd>(),                                            /* 59 */
    row<xdr_XaForgetArgs, xdr_int32, dbsv_XaForget>(),                                      /* 60 */
    row<xdr_XaOpenArgs, xdr_int32, dbsv_XaOpen>(),                                          /* 61 */
    row<xdr_XaPrepareArgs, xdr_int32, dbsv_XaPrepare>(),                                    /* 62 */
    row<xdr_XaRecoverArgs, xdr_XaRecoverRes, dbsv_XaRecover>(),                             /* 63 */
    row<xdr_XaRollbackArgs, xdr_int32, dbsv_XaRollback>(),                                  /* 64 */
    row<xdr_XaStartArgs, xdr_int32, dbsv_XaStart>(),                                        /* 65 */
    row<xdr_SetNamedParamDescsArgs, xdr_status, dbsv_SetNamedParamDescs>(),                 /* 66 */
};

constexpr uint32_t largest(bool of_args) {
  uint32_t n = 0;
  for (const ProcRow &r : procedures) n = std::max(n, of_args ? r.args_size : r.res_size);
  return n;
}

/* Per-call record areas, big enough for every row's record. */
struct alignas(std::max_align_t) ArgsArea {
  unsigned char bytes[largest(true)];
};
struct alignas(std::max_align_t) ResArea {
  unsigned char bytes[largest(false)];
};

}  // namespace

/* The owner of a call's handles: its TCP connection's transport, or for UDP
 * the sender's address and port (all UDP senders share one transport). An
 * IPv4 sender (also in IPv6-mapped form) gives address << 16 | port; other
 * IPv6 senders a keyed 62-bit digest of address and port. */
static uintptr_t call_owner(Xprt *xprt) {
  sockaddr_storage ss;
  socklen_t len = 0;
  if (!svcudp_sender(xprt, &ss, &len)) return reinterpret_cast<uintptr_t>(xprt);
  uint64_t token = 0;
  if (ss.ss_family == AF_INET6) {
    const auto *a6 = reinterpret_cast<const sockaddr_in6 *>(&ss);
    const uint8_t *b = a6->sin6_addr.s6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr)) {
      uint32_t v4 = uint32_t{b[12]} << 24 | uint32_t{b[13]} << 16 | uint32_t{b[14]} << 8 | b[15];
      token = uint64_t{v4} << 16 | ntohs(a6->sin6_port);
    } else {
      /* FNV-1a over a per-process key, the address and the port. */
      static const uint64_t key = static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull ^
                                  static_cast<uint64_t>(time(nullptr));
      uint64_t h = 0xcbf29ce484222325ull ^ key;
      for (int i = 0; i < 16; i++) h = (h ^ b[i]) * 0x100000001b3ull;
      h = (h ^ (a6->sin6_port & 0xFF)) * 0x100000001b3ull;
      h = (h ^ (a6->sin6_port >> 8)) * 0x100000001b3ull;
      token = (h & ((uint64_t{1} << 62) - 1)) | uint64_t{1} << 62;
    }
  } else {
    const auto *a4 = reinterpret_cast<const sockaddr_in *>(&ss);
    token = uint64_t{ntohl(a4->sin_addr.s_addr)} << 16 | ntohs(a4->sin_port);
  }
  return static_cast<uintptr_t>(token) | HDL_OWNER_DATAGRAM;
}

void dbsv_dispatch(SvcReq *req, Xprt *xprt) {
  uint32_t proc = req->rq_proc;
  if (proc > PROC_LAST || !procedures[proc].impl) {
    svcerr_noproc(xprt);
    return;
  }
  const ProcRow &row = procedures[proc];
  ArgsArea args;
  ResArea res;
  memset(&args, 0, sizeof args);
  memset(&res, 0, sizeof res);

  if (!svc_getargs(xprt, row.args, &args)) {
    svcerr_decode(xprt);
    svc_freeargs(xprt, row.args, &args);
    return;
  }
  {
    /* Handles made or named by this call belong to its client. */
    DrvCallOwnerScope owner(call_owner(xprt));
    row.impl(req, &args, &res);
  }
  (void)svc_sendreply(xprt, row.res, &res); /* a failed reply is the transport's concern */
  svc_freeargs(xprt, row.args, &args);
  svc_freeargs(xprt, row.res, &res);
}
