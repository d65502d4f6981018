#ifndef QMR_RPC_RPC_MSG_H
#define QMR_RPC_RPC_MSG_H
/* ONC RPC call and reply messages as held in memory, and their codecs.
 * Credential and verifier bodies are at most MAX_AUTH_BYTES on the wire;
 * the server decodes them into per-call storage it provides, so decoding a
 * call header allocates nothing. */
#include <cstdint>

#include "rpc/xdr.h"

enum : uint32_t { MAX_AUTH_BYTES = 400, RPC_MSG_VERSION = 2 };

enum AuthFlavor : int32_t { AUTH_NULL = 0, AUTH_UNIX = 1, AUTH_SHORT = 2 };

enum MsgType : int32_t { CALL = 0, REPLY = 1 };
enum ReplyStat : int32_t { MSG_ACCEPTED = 0, MSG_DENIED = 1 };
enum AcceptStat : int32_t {
  SUCCESS = 0,
  PROG_UNAVAIL = 1,
  PROG_MISMATCH = 2,
  PROC_UNAVAIL = 3,
  GARBAGE_ARGS = 4,
  SYSTEM_ERR = 5
};
enum RejectStat : int32_t { RPC_MISMATCH = 0, AUTH_ERROR = 1 };
enum AuthStat : int32_t {
  AUTH_OK = 0,
  AUTH_BADCRED = 1,
  AUTH_REJECTEDCRED = 2,
  AUTH_BADVERF = 3,
  AUTH_REJECTEDVERF = 4,
  AUTH_TOOWEAK = 5
};

/* A credential or verifier. */
struct OpaqueAuth {
  int32_t oa_flavor;
  char *oa_base;      /* body bytes */
  uint32_t oa_length; /* at most MAX_AUTH_BYTES */
};

struct CallBody {
  uint32_t cb_rpcvers; /* must be 2 */
  uint32_t cb_prog;
  uint32_t cb_vers;
  uint32_t cb_proc;
  OpaqueAuth cb_cred;
  OpaqueAuth cb_verf;
};

struct VersRange {
  uint32_t low;
  uint32_t high;
};

/* Where the results of a SUCCESS reply are and how to encode them. */
struct ReplyResults {
  void *where;
  XdrProc proc;
};

struct AcceptedReply {
  OpaqueAuth ar_verf;
  int32_t ar_stat; /* AcceptStat */
  union {
    ReplyResults ar_results; /* SUCCESS */
    VersRange ar_vers;       /* PROG_MISMATCH */
  };
};

struct RejectedReply {
  int32_t rj_stat; /* RejectStat */
  union {
    VersRange rj_vers; /* RPC_MISMATCH */
    int32_t rj_why;    /* AUTH_ERROR: AuthStat */
  };
};

struct ReplyBody {
  int32_t rp_stat; /* ReplyStat */
  union {
    AcceptedReply rp_acpt; /* MSG_ACCEPTED */
    RejectedReply rp_rjct; /* MSG_DENIED */
  };
};

struct RpcMsg {
  uint32_t rm_xid;
  int32_t rm_direction; /* MsgType */
  union {
    CallBody rm_call;
    ReplyBody rm_reply;
  };
};

/* Decoded AUTH_UNIX credentials. */
struct AuthUnixParms {
  uint32_t aup_time;
  char *aup_machname; /* at most 255 bytes */
  uint32_t aup_uid;
  uint32_t aup_gid;
  uint32_t aup_len;   /* at most 16 */
  uint32_t *aup_gids;
};

/* The null verifier {AUTH_NULL, no body, length 0}. */
extern const OpaqueAuth null_auth;

/* Arms of the reply body: MSG_ACCEPTED, MSG_DENIED; no default. */
extern const XdrDiscrim reply_dscrm[3];

/* Call header. Decode: the caller points cb_cred.oa_base and
 * cb_verf.oa_base at MAX_AUTH_BYTES of storage each; a null base gets a
 * block allocated that the XDR_FREE pass releases. Fails for a direction
 * other than CALL, an RPC version other than 2 or a body over 400 bytes. */
int xdr_callmsg(XdrStream *xdrs, RpcMsg *msg);
/* Reply: xid, direction (must be REPLY), then the reply body union. */
int xdr_replymsg(XdrStream *xdrs, RpcMsg *msg);
int xdr_accepted_reply(XdrStream *xdrs, AcceptedReply *ar);
int xdr_rejected_reply(XdrStream *xdrs, RejectedReply *rr);
/* flavor, then body and length as counted bytes bounded by 400. */
int xdr_opaque_auth(XdrStream *xdrs, OpaqueAuth *ap);
/* 8 opaque bytes. */
int xdr_des_block(XdrStream *xdrs, char *blkp);
int xdr_authunix_parms(XdrStream *xdrs, AuthUnixParms *p);

#endif
