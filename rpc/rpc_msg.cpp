/* Codecs of the ONC RPC call and reply messages. Decoding a call header
 * reads credential and verifier bodies into storage the caller provides and
 * refuses, before reading them, bodies over MAX_AUTH_BYTES, a direction
 * other than CALL and an RPC version other than 2. */
#include "rpc/rpc_msg.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

// Flavor AUTH_NULL with no body.
const OpaqueAuth null_auth = {AUTH_NULL, nullptr, 0};

// Ends with {0, nullptr}; xdr_replymsg passes no default arm, so an rp_stat of neither value
// fails.
const XdrDiscrim reply_dscrm[3] = {
    {MSG_ACCEPTED, xdr_proc<xdr_accepted_reply>},
    {MSG_DENIED, xdr_proc<xdr_rejected_reply>},
    {0, nullptr},
};

namespace {

// Reads the index-th 4-byte big-endian unit; memcpy makes no alignment demand on p.
uint32_t unit_at(const char *p, int index) {
  uint32_t v;
  memcpy(&v, p + 4 * index, 4);
  return ntohl(v);
}

// Rounds up to 4, e.g. 5 becomes 8; callers pass at most MAX_AUTH_BYTES.
uint32_t padded(uint32_t n) { return (n + 3u) & ~3u; }

/* Reads an auth body of len bytes (len <= MAX_AUTH_BYTES) into ap->oa_base,
 * allocating it when the caller gave no storage. */
int get_auth_body(XdrStream *xdrs, OpaqueAuth *ap, uint32_t len) {
  // The length is stored before any read, and a zero length reads nothing and leaves oa_base as it
  // is.
  ap->oa_length = len;
  if (len == 0) return 1;
  if (ap->oa_base == nullptr) {
    // A block allocated here is released by the XDR_FREE pass of xdr_callmsg.
    ap->oa_base = static_cast<char *>(calloc(len, 1));
    if (!ap->oa_base) return 0;
  }
  // The inline path consumes the padded size but copies only len bytes.
  if (const char *buf = xdrs->x_ops->x_inline(xdrs, padded(len))) {
    memcpy(ap->oa_base, buf, len);
    return 1;
  }
  return xdr_opaque(xdrs, ap->oa_base, len);
}

// buf holds the 8 units already consumed: xid, direction, rpcvers, prog, vers, proc, credential
// flavor and credential length.
int decode_call_inline(XdrStream *xdrs, RpcMsg *msg, const char *buf) {
  msg->rm_xid = unit_at(buf, 0);
  msg->rm_direction = static_cast<int32_t>(unit_at(buf, 1));
  CallBody *cb = &msg->rm_call;
  cb->cb_rpcvers = unit_at(buf, 2);
  cb->cb_prog = unit_at(buf, 3);
  cb->cb_vers = unit_at(buf, 4);
  cb->cb_proc = unit_at(buf, 5);
  cb->cb_cred.oa_flavor = static_cast<int32_t>(unit_at(buf, 6));
  uint32_t cred_len = unit_at(buf, 7);
  // Direction, version and length are all checked before any body byte is read.
  if (msg->rm_direction != CALL || cb->cb_rpcvers != RPC_MSG_VERSION) return 0;
  if (cred_len > MAX_AUTH_BYTES || !get_auth_body(xdrs, &cb->cb_cred, cred_len)) return 0;

  uint32_t verf_len;
  // The verifier's flavor and length come inline when 8 bytes are available, otherwise one unit at
  // a time.
  if (const char *vb = xdrs->x_ops->x_inline(xdrs, 8)) {
    cb->cb_verf.oa_flavor = static_cast<int32_t>(unit_at(vb, 0));
    verf_len = unit_at(vb, 1);
  } else if (!xdr_enum(xdrs, &cb->cb_verf.oa_flavor) || !xdr_u_int(xdrs, &verf_len)) {
    return 0;
  }
  if (verf_len > MAX_AUTH_BYTES) return 0;
  return get_auth_body(xdrs, &cb->cb_verf, verf_len);
}

}  // namespace

int xdr_opaque_auth(XdrStream *xdrs, OpaqueAuth *ap) {
  return xdr_enum(xdrs, &ap->oa_flavor) &&
         xdr_bytes(xdrs, &ap->oa_base, &ap->oa_length, MAX_AUTH_BYTES);
}

int xdr_callmsg(XdrStream *xdrs, RpcMsg *msg) {
  CallBody *cb = &msg->rm_call;
  if (xdrs->x_op == XDR_DECODE) {
    // The fast path applies only when 32 bytes are available inline; otherwise decoding falls
    // through to the unit-by-unit path below.
    if (const char *buf = xdrs->x_ops->x_inline(xdrs, 32)) return decode_call_inline(xdrs, msg, buf);
  }
  if (xdrs->x_op == XDR_FREE) {
    return xdr_opaque_auth(xdrs, &cb->cb_cred) && xdr_opaque_auth(xdrs, &cb->cb_verf);
  }
  // Encoding refuses a bad header before writing anything.
  if (xdrs->x_op == XDR_ENCODE &&
      (msg->rm_direction != CALL || cb->cb_rpcvers != RPC_MSG_VERSION))
    return 0;
  // When decoding, the direction is checked only after it has been read.
  if (!xdr_u_long(xdrs, &msg->rm_xid) || !xdr_enum(xdrs, &msg->rm_direction) ||
      msg->rm_direction != CALL)
    return 0;
  if (!xdr_u_long(xdrs, &cb->cb_rpcvers) || cb->cb_rpcvers != RPC_MSG_VERSION) return 0;
  return xdr_u_long(xdrs, &cb->cb_prog) && xdr_u_long(xdrs, &cb->cb_vers) &&
         xdr_u_long(xdrs, &cb->cb_proc) && xdr_opaque_auth(xdrs, &cb->cb_cred) &&
         xdr_opaque_auth(xdrs, &cb->cb_verf);
}

int xdr_accepted_reply(XdrStream *xdrs, AcceptedReply *ar) {
  if (!xdr_opaque_auth(xdrs, &ar->ar_verf) || !xdr_enum(xdrs, &ar->ar_stat)) return 0;
  switch (ar->ar_stat) {
    case SUCCESS:
      // A SUCCESS reply with no results codec fails instead of calling through a null pointer.
      if (ar->ar_results.proc == nullptr) return 0;
      return ar->ar_results.proc(xdrs, ar->ar_results.where);
    case PROG_MISMATCH:
      return xdr_u_long(xdrs, &ar->ar_vers.low) && xdr_u_long(xdrs, &ar->ar_vers.high);
    // Other accept statuses carry no further body.
    default: return 1;
  }
}

int xdr_rejected_reply(XdrStream *xdrs, RejectedReply *rr) {
  if (!xdr_enum(xdrs, &rr->rj_stat)) return 0;
  switch (rr->rj_stat) {
    case RPC_MISMATCH:
      return xdr_u_long(xdrs, &rr->rj_vers.low) && xdr_u_long(xdrs, &rr->rj_vers.high);
    case AUTH_ERROR: return xdr_enum(xdrs, &rr->rj_why);
    // Any reject status other than the two known ones fails.
    default: return 0;
  }
}

int xdr_replymsg(XdrStream *xdrs, RpcMsg *msg) {
  if (xdrs->x_op == XDR_ENCODE && msg->rm_direction != REPLY) return 0;
  if (!xdr_u_long(xdrs, &msg->rm_xid) || !xdr_enum(xdrs, &msg->rm_direction)) return 0;
  if (msg->rm_direction != REPLY) return 0;
  /* Both arms share the address of the reply body's union. */
  return xdr_union(xdrs, &msg->rm_reply.rp_stat, &msg->rm_reply.rp_acpt, reply_dscrm, nullptr);
}

int xdr_des_block(XdrStream *xdrs, char *blkp) { return xdr_opaque(xdrs, blkp, 8); }

int xdr_authunix_parms(XdrStream *xdrs, AuthUnixParms *p) {
  void *gids = p->aup_gids;
  // The gids go through a void* for xdr_array, which allows at most 16; the host name allows at
  // most 255 bytes.
  int ok = xdr_u_long(xdrs, &p->aup_time) && xdr_string(xdrs, &p->aup_machname, 255) &&
           xdr_u_int(xdrs, &p->aup_uid) && xdr_u_int(xdrs, &p->aup_gid) &&
           xdr_array(xdrs, &gids, &p->aup_len, 16, sizeof(uint32_t), xdr_proc<xdr_u_int>);
  // Stored back even when coding failed, so an array produced before the failure stays reachable.
  p->aup_gids = static_cast<uint32_t *>(gids);
  return ok;
}
