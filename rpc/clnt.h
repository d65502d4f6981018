#ifndef QMR_RPC_CLNT_H
#define QMR_RPC_CLNT_H
/* Client half of ONC RPC: client handles over TCP (record marking, optional
 * TLS) and UDP, the shared null authenticator and the mapping of replies to
 * client statuses. A handle is used by one thread at a time. Replies are
 * decoded into bounded storage: the verifier body never exceeds 400 bytes
 * and results are only decoded after the reply's xid matched the call. */
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/time.h>

#include <cstdint>

#include "rpc/rpc_msg.h"
#include "rpc/xdr.h"

/* Client statuses (the classic numbering that peers print). */
enum ClntStat : int32_t {
  RPC_SUCCESS = 0,
  RPC_CANTENCODEARGS = 1,
  RPC_CANTDECODERES = 2,
  RPC_CANTSEND = 3,
  RPC_CANTRECV = 4,
  RPC_TIMEDOUT = 5,
  RPC_VERSMISMATCH = 6,
  RPC_AUTHERROR = 7,
  RPC_PROGUNAVAIL = 8,
  RPC_PROGVERSMISMATCH = 9,
  RPC_PROCUNAVAIL = 10,
  RPC_CANTDECODEARGS = 11,
  RPC_SYSTEMERROR = 12,
  RPC_UNKNOWNHOST = 13,
  RPC_PMAPFAILURE = 14,
  RPC_PROGNOTREGISTERED = 15,
  RPC_FAILED = 16,
  RPC_UNKNOWNPROTO = 17
};

/* The last error of a handle: the status and its detail. */
struct RpcErr {
  int32_t re_status; /* ClntStat */
  union {
    int re_errno;      /* CANTSEND, CANTRECV, SYSTEMERROR: errno */
    int32_t re_why;    /* AUTHERROR: AuthStat */
    VersRange re_vers; /* VERSMISMATCH, PROGVERSMISMATCH: supported range */
    struct {
      int32_t s1, s2;  /* FAILED: reply_stat and the unknown stat */
    } re_lb;
  };
};

/* Error of the last failed create or port-mapper routine (process-wide). */
struct RpcCreateErr {
  int32_t cf_stat; /* ClntStat */
  RpcErr cf_error;
};
extern RpcCreateErr rpc_createerr;

/* ---- authenticators ---- */
struct Auth;
/* Slot order: ah_nextverf, ah_marshal, ah_validate, ah_refresh, ah_destroy. */
struct AuthOps {
  void (*ah_nextverf)(Auth *auth);
  int (*ah_marshal)(Auth *auth, XdrStream *xdrs);      /* writes cred and verf: 1/0 */
  int (*ah_validate)(Auth *auth, OpaqueAuth *verf);    /* checks a reply verifier: 1/0 */
  int (*ah_refresh)(Auth *auth);                       /* 1 when worth retrying */
  void (*ah_destroy)(Auth *auth);
};

struct Auth {
  OpaqueAuth ah_cred;
  OpaqueAuth ah_verf;
  const AuthOps *ah_ops;
  void *ah_private;
};

extern const AuthOps authnone_ops;
/* The process's one null authenticator (credential and verifier AUTH_NULL,
 * encoded once). Never freed; destroying it does nothing. Null only when
 * its first creation ran out of memory. */
Auth *authnone_create(void);

/* ---- client handles ---- */
struct Client;
/* Slot order: cl_call, cl_abort, cl_geterr, cl_freeres, cl_destroy, cl_control. */
struct ClntOps {
  int32_t (*cl_call)(Client *cl, uint32_t proc, XdrProc xargs, void *argsp, XdrProc xres,
                     void *resp, struct timeval timeout); /* ClntStat */
  void (*cl_abort)(Client *cl);
  void (*cl_geterr)(Client *cl, RpcErr *err);
  int (*cl_freeres)(Client *cl, XdrProc xres, void *resp);
  void (*cl_destroy)(Client *cl);
  int (*cl_control)(Client *cl, uint32_t request, void *info); /* 1 done, 0 refused */
};

/* A client handle. Made by a create routine and freed by its cl_destroy;
 * the authenticator belongs to whoever installed it (the null one is
 * shared and never freed). Whatever a call's result codec allocated, also
 * in a call that failed while decoding results, is released with
 * clnt_freeres. */
struct Client {
  Auth *cl_auth;
  const ClntOps *cl_ops;
  void *cl_private;
};

extern const ClntOps clnttcp_ops;
extern const ClntOps clntudp_ops;

/* cl_control requests. */
enum : uint32_t {
  CLSET_TIMEOUT = 1,       /* struct timeval: overrides every call's timeout */
  CLGET_TIMEOUT = 2,       /* struct timeval out */
  CLGET_SERVER_ADDR = 3,   /* struct sockaddr_in out */
  CLSET_RETRY_TIMEOUT = 4, /* UDP: struct timeval resend interval */
  CLGET_RETRY_TIMEOUT = 5, /* UDP: struct timeval out */
  CLSET_TLS_CTX = 20,      /* TCP: SSL_CTX; runs the client handshake on the
                              connection now (after the reply that agreed to it) */
  CLGET_TLS_SESSION = 21   /* TCP: SSL * out, none while in clear */
};

/* TCP client of (program, version) at addr. *sockp -1: a socket is made and
 * connected (and closed by destroy), its descriptor stored in *sockp; else
 * the given connected socket is used (non-blocking while the client lives)
 * and left open. Sizes as for the record stream (below 100: 4000). Null on
 * failure, with rpc_createerr set. */
Client *clnttcp_create(const struct sockaddr_in *addr, uint32_t prog, uint32_t vers, int *sockp,
                       uint32_t sendsz, uint32_t recvsz);
/* clnttcp_create, then a client TLS handshake over ctx; the server's
 * certificate must verify against ctx's trust store and name addr's IP.
 * Prints "DO HANDSHAKE = %d\n". Null when the handshake fails. */
Client *clnttcp_create_tls(SSL_CTX *ctx, const struct sockaddr_in *addr, uint32_t prog,
                           uint32_t vers, int *sockp, uint32_t sendsz, uint32_t recvsz);
/* UDP client; wait is the resend interval. Buffers of 8800 bytes (the
 * datagram size of the server side) or the given sizes, rounded up to a
 * multiple of 4. */
Client *clntudp_create(const struct sockaddr_in *addr, uint32_t prog, uint32_t vers,
                       struct timeval wait, int *sockp);
Client *clntudp_bufcreate(const struct sockaddr_in *addr, uint32_t prog, uint32_t vers,
                          struct timeval wait, int *sockp, uint32_t sendsz, uint32_t recvsz);

/* Encodes the fixed call header: xid, CALL, RPC version 2, program, version
 * (sets the message's direction and RPC version). Encoding only. */
int xdr_callhdr(XdrStream *xdrs, RpcMsg *msg);
/* Maps a decoded reply to a client status with its detail. */
void seterr_reply(const RpcMsg *msg, RpcErr *err);

/* Pieces the TCP and UDP handles share. */
/* Steady-clock milliseconds. */
int64_t clnt_now_ms();
/* A timeout in milliseconds; a negative one counts as 0. */
int64_t clnt_timeval_ms(const struct timeval &tv);
/* Sets rpc_createerr to stat with errno err (the rest cleared). */
void clnt_create_error(int32_t stat, int err);
/* Encodes the call header of (prog, vers) with a first xid taken from the
 * process id and the time of day; the handle bumps it before each call.
 * xdr_callhdr's answer. */
int clnt_first_callhdr(XdrStream *xdrs, uint32_t prog, uint32_t vers);
/* cl_abort of both handles: nothing to do. */
void clnt_abort_nothing(Client *cl);
/* cl_freeres of both handles: runs xres in XDR_FREE mode over resp. */
int clnt_free_results(Client *cl, XdrProc xres, void *resp);

inline int32_t clnt_call(Client *cl, uint32_t proc, XdrProc xargs, void *argsp, XdrProc xres,
                         void *resp, struct timeval timeout) {
  return cl->cl_ops->cl_call(cl, proc, xargs, argsp, xres, resp, timeout);
}
inline void clnt_geterr(Client *cl, RpcErr *err) { cl->cl_ops->cl_geterr(cl, err); }
inline int clnt_freeres(Client *cl, XdrProc xres, void *resp) {
  return cl->cl_ops->cl_freeres(cl, xres, resp);
}
inline int clnt_control(Client *cl, uint32_t request, void *info) {
  return cl->cl_ops->cl_control(cl, request, info);
}
inline void clnt_destroy(Client *cl) { cl->cl_ops->cl_destroy(cl); }

#endif
