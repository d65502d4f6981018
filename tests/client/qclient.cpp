/* Client of program 300272: TCP/UDP connections over the RPC runtime's
 * client half, calls by procedure number with the protocol's codecs, and
 * the typed wrappers generated from the procedure list. */
#include "tests/client/qclient.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

#ifndef QMR_TEST_WAIT_FACTOR
// Builds may define a larger factor; with the default of 1 a call waits 60 seconds before it
// counts as hung.
#define QMR_TEST_WAIT_FACTOR 1
#endif
/* How long a call may go unanswered before the test counts it as hung:
 * room for a loaded machine (a VM started and a database booted by the
 * first connect), stretched in sanitizer builds, whose agent and VM run
 * several times slower. */
const timeval CALL_TIMEOUT = {60 * QMR_TEST_WAIT_FACTOR, 0};

// Maps a C type to its codec. The primary template is only declared, so a type with no
// specialization fails at link time rather than getting a wrong codec. Handle arguments (uint32_t)
// use the handle codec, and status results (int32_t) use the plain 32-bit integer codec.
template <typename T> XdrProc codec_of();
template <> XdrProc codec_of<uint32_t>() { return xdr_proc<xdr_handle>; }
template <> XdrProc codec_of<int32_t>() { return xdr_proc<xdr_int32>; }
// X-macro naming each record type that has a matching xdr_<Type> codec. A type used in
// QC_PROC_LIST needs a codec_of specialization, either from this list or from the two above.
#define QC_RECORDS(X)                                                                          \
  X(GetInfoArgs) X(GetInfoRes) X(SetOptionArgs) X(GetErrorsRes) X(AllocEnvArgs) X(HandleRes)   \
  X(ConnectArgs) X(ConnectRes) X(GetCursorNameRes) X(SetCursorNameArgs) X(PrepareArgs)         \
  X(SetParamsArgs) X(Reserved14Args) X(Reserved14Res) X(DescribeRes) X(NativeSqlArgs)          \
  X(NativeSqlRes) X(SetParamDescsArgs) X(FetchArgs) X(FetchRes) X(GetTypeConversionsArgs)      \
  X(GetTypeConversionsRes) X(ScrollFetchArgs) X(ScrollFetchRes) X(SetPosArgs) X(SetPosRes)     \
  X(GetDataArgs) X(DataValue) X(PutDataArgs) X(DDColumnPrivilegesArgs) X(DDColumnsArgs)       \
  X(DDForeignKeysArgs) X(DDPrimaryKeysArgs) X(DDProcedureColumnsArgs) X(DDProceduresArgs)     \
  X(DDSpecialColumnsArgs) X(DDStatisticsArgs) X(DDTablePrivilegesArgs) X(DDTablesArgs)        \
  X(DDTypeInfoArgs) X(Reserved38Res) X(ExtendedFetchArgs) X(BulkOperationsArgs)               \
  X(BulkOperationsRes) X(PrepareExecuteArgs) X(PrepExecDescribeArgs) X(PrepExecDescribeRes)    \
  X(AllocPrepareArgs) X(AllocPrepareRes) X(GetColTypesRes) X(ExecBatchArgs) X(ExecBatchRes)   \
  X(Reserved50Args) X(ColAttributesRes) X(PrepExecDescribeExRes) X(PrepareExecuteNamedArgs)    \
  X(XaCloseArgs) X(XaXidArgs) X(XaCompleteArgs) X(XaCompleteRes) X(XaOpenArgs)                 \
  X(XaRecoverArgs) X(XaRecoverRes) X(SetNamedParamDescsArgs)
#define QC_CODEC_OF(T) \
  template <> XdrProc codec_of<T>() { return xdr_proc<xdr_##T>; }
QC_RECORDS(QC_CODEC_OF)
#undef QC_CODEC_OF

struct ProcCodecs {
  uint32_t proc;
  XdrProc args;
  XdrProc res;
  uint32_t res_size;
};

// One row per entry of QC_PROC_LIST. res_size is sizeof the result type, so qc_call_raw can zero
// the result before decoding. A number with no row (54, for example) makes qc_call answer
// RPC_PROCUNAVAIL without sending anything.
const ProcCodecs proc_codecs[] = {
#define QC_ROW(n, name, A, R) {n, codec_of<A>(), codec_of<R>(), sizeof(R)},
    QC_PROC_LIST(QC_ROW)
#undef QC_ROW
};

// Takes ownership of clnt and sock. On every failure path both are released and null is returned.
// calloc leaves wait_s at 0, which selects CALL_TIMEOUT.
QClient *wrap(Client *clnt, int sock, int udp) {
  if (!clnt) {
    if (sock >= 0) close(sock);
    return nullptr;
  }
  QClient *qc = static_cast<QClient *>(calloc(1, sizeof(QClient)));
  if (!qc) {
    clnt_destroy(clnt);
    close(sock);
    return nullptr;
  }
  qc->clnt = clnt;
  qc->sock = sock;
  qc->udp = udp;
  return qc;
}

}  // namespace

QClient *qc_open_tcp(const sockaddr_in *addr) { return qc_open_tcp_sized(addr, 0, 0); }

// A size of 0 leaves the record stream's default. The -1 passed to wrap means qc_close does not
// close the socket, because the handle already closes it.
QClient *qc_open_tcp_sized(const sockaddr_in *addr, uint32_t sendsize, uint32_t recvsize) {
  int sock = -1;
  Client *clnt = clnttcp_create(addr, QC_PROG, QC_VERS, &sock, sendsize, recvsize);
  /* The handle made the socket and closes it on destroy. */
  return wrap(clnt, -1, 0);
}

// The one-second value is handed to the UDP handle when it is created. It is separate from the
// per-call wait used by qc_call_raw.
QClient *qc_open_udp(const sockaddr_in *addr) {
  int sock = -1;
  timeval wait = {1, 0};
  Client *clnt = clntudp_create(addr, QC_PROG, QC_VERS, wait, &sock);
  return wrap(clnt, -1, 1);
}

void qc_close(QClient *qc) {
  if (!qc) return;
  clnt_destroy(qc->clnt);
  if (qc->sock >= 0) close(qc->sock);
  free(qc);
}

int qc_start_tls(QClient *qc, SSL_CTX *ctx) { return clnt_control(qc->clnt, CLSET_TLS_CTX, ctx); }

// Zero or a negative number of seconds restores CALL_TIMEOUT.
void qc_set_wait(QClient *qc, int seconds) { qc->wait_s = seconds > 0 ? seconds : 0; }

int32_t qc_call_raw(QClient *qc, uint32_t proc, XdrProc xargs, void *args, XdrProc xres,
                    void *res, uint32_t res_size) {
  // Zeroing the record first means fields the decoder does not fill start as zero and pointers
  // start as null.
  memset(res, 0, res_size);
  const timeval wait = qc->wait_s > 0 ? timeval{qc->wait_s, 0} : CALL_TIMEOUT;
  return clnt_call(qc->clnt, proc, xargs, args, xres, res, wait);
}

// Linear search of proc_codecs. All three outputs are left untouched when the number has no row.
int qc_codecs(uint32_t proc, XdrProc *xargs, XdrProc *xres, uint32_t *res_size) {
  for (const ProcCodecs &row : proc_codecs)
    if (row.proc == proc) {
      *xargs = row.args;
      *xres = row.res;
      *res_size = row.res_size;
      return 1;
    }
  return 0;
}

int32_t qc_call(QClient *qc, uint32_t proc, void *args, void *res) {
  XdrProc xargs, xres;
  uint32_t size;
  if (!qc_codecs(proc, &xargs, &xres, &size)) return RPC_PROCUNAVAIL;
  return qc_call_raw(qc, proc, xargs, args, xres, res, size);
}

// A procedure number without codecs is ignored, so nothing is freed.
void qc_free(uint32_t proc, void *res) {
  XdrProc xargs, xres;
  uint32_t size;
  if (qc_codecs(proc, &xargs, &xres, &size)) xdr_free(xres, res);
}

// Defines qc_<name> for each list entry, forwarding to qc_call with that entry's procedure number.
#define QC_DEFINE(n, name, A, R) \
  int32_t qc_##name(QClient *qc, A *args, R *res) { return qc_call(qc, n, args, res); }
QC_PROC_LIST(QC_DEFINE)
#undef QC_DEFINE
