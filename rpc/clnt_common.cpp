/* Pieces shared by the TCP and UDP clients: the null authenticator, the
 * call-header codec, the reply-to-status mapping and the process-wide
 * creation error. The null authenticator's 16 encoded bytes are made once
 * and only read afterwards, so any thread may marshal them. */
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "rpc/clnt.h"

// Holds only the most recent creation failure; clnt_create_error overwrites the whole record each
// time.
RpcCreateErr rpc_createerr;

namespace {

// Each AUTH_NULL opaque_auth with an empty body encodes as two units (flavor, length), so the pair
// takes 16 of these 20 bytes.
enum : uint32_t { AUTHNONE_MARSHAL_SIZE = 20 };

struct AuthNonePriv {
  char marshalled[AUTHNONE_MARSHAL_SIZE];
  uint32_t mcnt; /* bytes used in marshalled */
};

void authnone_verf(Auth *) {}

// Copies the bytes encoded once by authnone_make verbatim; ah_private must point at an
// AuthNonePriv.
int authnone_marshal(Auth *auth, XdrStream *xdrs) {
  auto *ap = static_cast<AuthNonePriv *>(auth->ah_private);
  return xdrs->x_ops->x_putbytes(xdrs, ap->marshalled, ap->mcnt);
}

int authnone_validate(Auth *, OpaqueAuth *) { return 1; }

// Answering 0 tells callers that retrying after a refresh is pointless.
int authnone_refresh(Auth *) { return 0; }

void authnone_destroy(Auth *) {}

Auth *authnone_instance;

// On any allocation or encoding failure both blocks are freed and authnone_instance stays null;
// call_once then never runs this again, so every later authnone_create also answers null.
void authnone_make() {
  auto *auth = static_cast<Auth *>(calloc(1, sizeof(Auth)));
  auto *ap = static_cast<AuthNonePriv *>(calloc(1, sizeof(AuthNonePriv)));
  if (auth == nullptr || ap == nullptr) {
    free(auth);
    free(ap);
    return;
  }
  auth->ah_cred = null_auth;
  auth->ah_verf = null_auth;
  auth->ah_ops = &authnone_ops;
  auth->ah_private = ap;
  XdrStream xdrs;
  xdrmem_create(&xdrs, ap->marshalled, AUTHNONE_MARSHAL_SIZE, XDR_ENCODE);
  if (!xdr_opaque_auth(&xdrs, &auth->ah_cred) || !xdr_opaque_auth(&xdrs, &auth->ah_verf)) {
    free(auth);
    free(ap);
    return;
  }
  // The stream position after both encodings is the byte count marshal sends: 16 here.
  ap->mcnt = xdrs.x_ops->x_getpostn(&xdrs);
  // Published only once fully built; call_once makes this store visible to every caller that
  // returns from it.
  authnone_instance = auth;
}

}  // namespace

const AuthOps authnone_ops = {
    .ah_nextverf = authnone_verf,
    .ah_marshal = authnone_marshal,
    .ah_validate = authnone_validate,
    .ah_refresh = authnone_refresh,
    .ah_destroy = authnone_destroy,
};

Auth *authnone_create(void) {
  static std::once_flag once;
  std::call_once(once, authnone_make);
  return authnone_instance;
}

// Direction and RPC version are filled in even when the stream is not encoding, but only encoding
// succeeds; decoding answers 0.
int xdr_callhdr(XdrStream *xdrs, RpcMsg *msg) {
  msg->rm_direction = CALL;
  msg->rm_call.cb_rpcvers = RPC_MSG_VERSION;
  if (xdrs->x_op != XDR_ENCODE) return 0;
  return xdr_u_long(xdrs, &msg->rm_xid) && xdr_enum(xdrs, &msg->rm_direction) &&
         xdr_u_long(xdrs, &msg->rm_call.cb_rpcvers) && xdr_u_long(xdrs, &msg->rm_call.cb_prog) &&
         xdr_u_long(xdrs, &msg->rm_call.cb_vers);
}

namespace {

int32_t accepted_status(int32_t stat) {
  switch (stat) {
    case SUCCESS: return RPC_SUCCESS;
    case PROG_UNAVAIL: return RPC_PROGUNAVAIL;
    case PROG_MISMATCH: return RPC_PROGVERSMISMATCH;
    case PROC_UNAVAIL: return RPC_PROCUNAVAIL;
    case GARBAGE_ARGS: return RPC_CANTDECODEARGS;
    case SYSTEM_ERR: return RPC_SYSTEMERROR;
    default: return RPC_FAILED;
  }
}

int32_t rejected_status(int32_t stat) {
  switch (stat) {
    case RPC_MISMATCH: return RPC_VERSMISMATCH;
    case AUTH_ERROR: return RPC_AUTHERROR;
    default: return RPC_FAILED;
  }
}

}  // namespace

// Zeroing first leaves every union member unused by the chosen status at 0. Example: accepted with
// PROG_MISMATCH gives RPC_PROGVERSMISMATCH and re_vers from ar_vers; an unknown rp_stat of 7 gives
// RPC_FAILED with s1 7, s2 0.
void seterr_reply(const RpcMsg *msg, RpcErr *err) {
  memset(err, 0, sizeof *err);
  const ReplyBody &rp = msg->rm_reply;
  switch (rp.rp_stat) {
    case MSG_ACCEPTED:
      err->re_status = accepted_status(rp.rp_acpt.ar_stat);
      if (err->re_status == RPC_PROGVERSMISMATCH) {
        err->re_vers = rp.rp_acpt.ar_vers;
      } else if (err->re_status == RPC_FAILED) {
        err->re_lb.s1 = MSG_ACCEPTED;
        err->re_lb.s2 = rp.rp_acpt.ar_stat;
      }
      return;
    case MSG_DENIED:
      err->re_status = rejected_status(rp.rp_rjct.rj_stat);
      if (err->re_status == RPC_VERSMISMATCH) {
        err->re_vers = rp.rp_rjct.rj_vers;
      } else if (err->re_status == RPC_AUTHERROR) {
        err->re_why = rp.rp_rjct.rj_why;
      } else {
        err->re_lb.s1 = MSG_DENIED;
        err->re_lb.s2 = rp.rp_rjct.rj_stat;
      }
      return;
    default:
      err->re_status = RPC_FAILED;
      err->re_lb.s1 = rp.rp_stat;
      err->re_lb.s2 = 0;
      return;
  }
}

int64_t clnt_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Example: {2, 500000} gives 2500. A negative field gives 0, so a call's deadline is the current
// time and its first wait times out.
int64_t clnt_timeval_ms(const struct timeval &tv) {
  if (tv.tv_sec < 0 || tv.tv_usec < 0) return 0;
  return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

void clnt_create_error(int32_t stat, int err) {
  rpc_createerr.cf_stat = stat;
  memset(&rpc_createerr.cf_error, 0, sizeof rpc_createerr.cf_error);
  rpc_createerr.cf_error.re_status = stat;
  rpc_createerr.cf_error.re_errno = err;
}

// clnttcp_call increments the stored xid before each send, so the first xid on the wire is this
// value plus one.
int clnt_first_callhdr(XdrStream *xdrs, uint32_t prog, uint32_t vers) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  RpcMsg call;
  memset(&call, 0, sizeof call);
  call.rm_xid = static_cast<uint32_t>(getpid()) ^ static_cast<uint32_t>(tv.tv_sec) ^
                static_cast<uint32_t>(tv.tv_usec);
  call.rm_call.cb_prog = prog;
  call.rm_call.cb_vers = vers;
  return xdr_callhdr(xdrs, &call);
}

void clnt_abort_nothing(Client *) {}

// Only x_op is set on this zeroed stream and x_ops stays null, so xres must free without calling
// any stream operation.
int clnt_free_results(Client *, XdrProc xres, void *resp) {
  XdrStream xdrs;
  memset(&xdrs, 0, sizeof xdrs);
  xdrs.x_op = XDR_FREE;
  return xres(&xdrs, resp);
}
