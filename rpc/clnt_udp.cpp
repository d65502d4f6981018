/* UDP client handle: a call is one datagram, resent at every retry interval
 * until a reply with the call's xid arrives or the total timeout passes. Replies are decoded from a memory stream that
 * covers exactly the bytes received, within a buffer of the receive size. */
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "rpc/clnt.h"

namespace {

// Default size of both the send and the receive buffer for clntudp_create; 8800 is a multiple of
// 4, so round4 leaves it unchanged.
enum : uint32_t { CLNTUDP_BUFSIZE = 8800 };

// Per-handle state reached through cl_private; it owns both buffers, and also the socket when
// cu_closeit is set, and free_priv releases it.
struct CuPriv {
  int cu_sock;
  // Set only when clntudp_bufcreate opened the socket itself; a socket passed in through sockp
  // stays open when the handle is destroyed.
  int cu_closeit;
  struct sockaddr_in cu_raddr;
  struct timeval cu_wait;  /* resend interval */
  struct timeval cu_total; /* timeout of every call once cu_totalset */
  // While 0, each call uses the timeout it was given and cu_total holds -1/-1; CLSET_TIMEOUT sets
  // it to 1.
  int cu_totalset;
  RpcErr cu_error;
  XdrStream cu_outxdrs;    /* over cu_outbuf; the call header is pre-encoded */
  // Each call rewinds the output stream to this offset and writes the procedure number,
  // credentials and arguments from there.
  uint32_t cu_xdrpos;      /* end of the pre-encoded header */
  uint32_t cu_sendsz;
  uint32_t cu_recvsz;
  char *cu_outbuf;
  char *cu_inbuf;
  // Given as oa_base for the reply verifier, so its body is decoded into the handle rather than
  // into caller storage.
  char cu_verf_body[MAX_AUTH_BYTES];
};

// Rounds up to a multiple of 4, e.g. 401 becomes 404 and 0 stays 0; values above 0xfffffffc would
// wrap to 0 after adding 3, so they clamp to 0xfffffffc.
uint32_t round4(uint32_t n) { return n > 0xfffffffcu ? 0xfffffffcu : (n + 3u) & ~3u; }

// Encodes the call once, then alternates sending and waiting until a matching reply, the deadline
// or an error; the status returned is also left in cu_error for clntudp_geterr.
int32_t clntudp_call(Client *cl, uint32_t proc, XdrProc xargs, void *argsp, XdrProc xres,
                     void *resp, struct timeval timeout) {
  auto *cu = static_cast<CuPriv *>(cl->cl_private);
  // Cleared first, so clntudp_geterr reports only this call's outcome.
  memset(&cu->cu_error, 0, sizeof cu->cu_error);
  const int64_t start = clnt_now_ms();
  // A timeout set through CLSET_TIMEOUT overrides the argument; e.g. a 60 s total gives a deadline
  // of start + 60000 ms.
  const int64_t deadline = start + clnt_timeval_ms(cu->cu_totalset ? cu->cu_total : timeout);
  int64_t retry = clnt_timeval_ms(cu->cu_wait);
  // With a zero or negative interval, resend_at would equal the current time and the loop would
  // resend without ever waiting.
  if (retry <= 0) retry = 1;

  /* Next xid into the first unit of the pre-encoded header. */
  XdrStream *xdrs = &cu->cu_outxdrs;
  xdrs->x_op = XDR_ENCODE;
  uint32_t xid;
  // The xid is read in network order from the buffer's first 4 bytes, incremented and written
  // back; unsigned arithmetic wraps it from 0xffffffff to 0.
  memcpy(&xid, cu->cu_outbuf, 4);
  const uint32_t call_xid = ntohl(xid) + 1;
  xid = htonl(call_xid);
  memcpy(cu->cu_outbuf, &xid, 4);
  int32_t p = static_cast<int32_t>(proc);
  // Rewinding to cu_xdrpos overwrites the previous call's tail; if any of the four steps fails,
  // nothing is sent.
  if (!xdrs->x_ops->x_setpostn(xdrs, cu->cu_xdrpos) || !xdrs->x_ops->x_putlong(xdrs, &p) ||
      !cl->cl_auth->ah_ops->ah_marshal(cl->cl_auth, xdrs) || !xargs(xdrs, argsp)) {
    cu->cu_error.re_status = RPC_CANTENCODEARGS;
    return RPC_CANTENCODEARGS;
  }
  // The stream's position after the arguments is the datagram's length, counted from the buffer's
  // start.
  const size_t outlen = xdrs->x_ops->x_getpostn(xdrs);

  for (;;) {
    /* (Re)send, then wait one retry interval for the reply. */
    ssize_t sent;
    // Interrupted sends are retried; a send that writes fewer bytes than outlen fails the call
    // with EMSGSIZE.
    do {
      sent = sendto(cu->cu_sock, cu->cu_outbuf, outlen, 0,
                    reinterpret_cast<const struct sockaddr *>(&cu->cu_raddr), sizeof cu->cu_raddr);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(outlen)) {
      cu->cu_error.re_status = RPC_CANTSEND;
      cu->cu_error.re_errno = sent < 0 ? errno : EMSGSIZE;
      return RPC_CANTSEND;
    }
    // Measured after the send, so each datagram gets a full interval before it is resent.
    int64_t resend_at = clnt_now_ms() + retry;
    for (;;) {
      int64_t now = clnt_now_ms();
      // The deadline is tested before the resend time, so when both have passed the call times out
      // rather than sending again.
      if (now >= deadline) {
        cu->cu_error.re_status = RPC_TIMEDOUT;
        return RPC_TIMEDOUT;
      }
      if (now >= resend_at) break;
      // Waits until the nearer of the two times, e.g. now 1000, resend_at 6000 and deadline 4000
      // give a 3000 ms poll.
      int64_t wait = (resend_at < deadline ? resend_at : deadline) - now;
      struct pollfd pfd = {cu->cu_sock, POLLIN, 0};
      int n = poll(&pfd, 1, static_cast<int>(wait));
      // An interrupted poll just reloops, which recomputes the remaining wait.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        cu->cu_error.re_status = RPC_CANTRECV;
        cu->cu_error.re_errno = errno;
        return RPC_CANTRECV;
      }
      // Nothing arrived in time; the next pass reaches either the resend or the timeout.
      if (n == 0) continue;

      // The socket is non-blocking, so a readiness that yields no datagram ends in EAGAIN and goes
      // back to polling; a datagram longer than cu_recvsz is cut to that size.
      ssize_t got = recv(cu->cu_sock, cu->cu_inbuf, cu->cu_recvsz, 0);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        cu->cu_error.re_status = RPC_CANTRECV;
        cu->cu_error.re_errno = errno;
        return RPC_CANTRECV;
      }
      /* The xid alone identifies the reply: a port mapper answers a
       * forwarded call from another port than the one called. */
      if (got < 4) continue;
      uint32_t rxid;
      memcpy(&rxid, cu->cu_inbuf, 4);
      // Short datagrams and replies to earlier xids are dropped without moving resend_at.
      if (ntohl(rxid) != call_xid) continue;

      XdrStream in;
      // The stream spans only the received bytes, so decoding cannot read past the datagram.
      xdrmem_create(&in, cu->cu_inbuf, static_cast<uint32_t>(got), XDR_DECODE);
      RpcMsg reply;
      memset(&reply, 0, sizeof reply);
      // On SUCCESS, xdr_accepted_reply decodes the results into resp with xres.
      reply.rm_reply.rp_acpt.ar_verf.oa_base = cu->cu_verf_body;
      reply.rm_reply.rp_acpt.ar_results.where = resp;
      reply.rm_reply.rp_acpt.ar_results.proc = xres;
      // A reply that carries the right xid but fails to decode ends the call at once; no later
      // datagram is waited for.
      if (!xdr_replymsg(&in, &reply)) {
        cu->cu_error.re_status = RPC_CANTDECODERES;
        return RPC_CANTDECODERES;
      }
      seterr_reply(&reply, &cu->cu_error);
      // The verifier is checked only when the reply left the status at RPC_SUCCESS.
      if (cu->cu_error.re_status == RPC_SUCCESS &&
          !cl->cl_auth->ah_ops->ah_validate(cl->cl_auth, &reply.rm_reply.rp_acpt.ar_verf)) {
        cu->cu_error.re_status = RPC_AUTHERROR;
        cu->cu_error.re_why = AUTH_BADVERF;
      }
      return cu->cu_error.re_status;
    }
  }
}

// Copies the error of the handle's most recent call.
void clntudp_geterr(Client *cl, RpcErr *err) { *err = static_cast<CuPriv *>(cl->cl_private)->cu_error; }

// Also releases half-built state from clntudp_bufcreate: the socket starts at -1 and is closed
// only when owned, and free ignores null buffers.
void free_priv(CuPriv *cu) {
  if (cu->cu_closeit && cu->cu_sock >= 0) close(cu->cu_sock);
  free(cu->cu_outbuf);
  free(cu->cu_inbuf);
  free(cu);
}

void clntudp_destroy(Client *cl) {
  free_priv(static_cast<CuPriv *>(cl->cl_private));
  free(cl);
}

// Returns 1 for a handled request and 0 for a null info or an unknown request; CLGET_TIMEOUT
// before any CLSET_TIMEOUT yields -1/-1.
int clntudp_control(Client *cl, uint32_t request, void *info) {
  auto *cu = static_cast<CuPriv *>(cl->cl_private);
  if (info == nullptr) return 0;
  switch (request) {
    case CLSET_TIMEOUT:
      cu->cu_total = *static_cast<struct timeval *>(info);
      cu->cu_totalset = 1;
      return 1;
    case CLGET_TIMEOUT:
      *static_cast<struct timeval *>(info) = cu->cu_total;
      return 1;
    case CLGET_SERVER_ADDR:
      *static_cast<struct sockaddr_in *>(info) = cu->cu_raddr;
      return 1;
    case CLSET_RETRY_TIMEOUT:
      // Read at the start of each call, so a new interval applies from the next call on.
      cu->cu_wait = *static_cast<struct timeval *>(info);
      return 1;
    case CLGET_RETRY_TIMEOUT:
      *static_cast<struct timeval *>(info) = cu->cu_wait;
      return 1;
    default:
      return 0;
  }
}

}  // namespace

const ClntOps clntudp_ops = {
    .cl_call = clntudp_call,
    .cl_abort = clnt_abort_nothing,
    .cl_geterr = clntudp_geterr,
    .cl_freeres = clnt_free_results,
    .cl_destroy = clntudp_destroy,
    .cl_control = clntudp_control,
};

// sockp is in/out: a negative value asks for a new socket, whose number is written back.
Client *clntudp_bufcreate(const struct sockaddr_in *addr, uint32_t prog, uint32_t vers,
                          struct timeval wait, int *sockp, uint32_t sendsz, uint32_t recvsz) {
  sendsz = round4(sendsz);
  recvsz = round4(recvsz);
  // All allocations happen before one check, so a single failure path frees whatever did succeed.
  auto *cl = static_cast<Client *>(calloc(1, sizeof(Client)));
  auto *cu = static_cast<CuPriv *>(calloc(1, sizeof(CuPriv)));
  Auth *auth = authnone_create();
  if (cu != nullptr) {
    cu->cu_sock = -1;
    // A zero size still allocates 4 bytes, so a null buffer here always means calloc failed.
    cu->cu_outbuf = static_cast<char *>(calloc(1, sendsz ? sendsz : 4));
    cu->cu_inbuf = static_cast<char *>(calloc(1, recvsz ? recvsz : 4));
  }
  if (cl == nullptr || cu == nullptr || auth == nullptr || cu->cu_outbuf == nullptr ||
      cu->cu_inbuf == nullptr) {
    clnt_create_error(RPC_SYSTEMERROR, ENOMEM);
    free(cl);
    if (cu != nullptr) free_priv(cu);
    return nullptr;
  }
  cu->cu_raddr = *addr;
  cu->cu_wait = wait;
  // Marks the total timeout as unset; cu_totalset stays 0.
  cu->cu_total.tv_sec = -1;
  cu->cu_total.tv_usec = -1;
  cu->cu_sendsz = sendsz;
  cu->cu_recvsz = recvsz;

  // The call header is encoded once here; each call changes only its xid and what follows
  // cu_xdrpos.
  xdrmem_create(&cu->cu_outxdrs, cu->cu_outbuf, sendsz, XDR_ENCODE);
  if (!clnt_first_callhdr(&cu->cu_outxdrs, prog, vers)) {
    clnt_create_error(RPC_CANTENCODEARGS, 0);
    free(cl);
    free_priv(cu);
    return nullptr;
  }
  cu->cu_xdrpos = cu->cu_outxdrs.x_ops->x_getpostn(&cu->cu_outxdrs);

  if (*sockp < 0) {
    // The handle owns this socket, and it is non-blocking from the start, as the receive loop
    // needs.
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
    if (s < 0) {
      clnt_create_error(RPC_SYSTEMERROR, errno);
      free(cl);
      free_priv(cu);
      return nullptr;
    }
    cu->cu_sock = s;
    cu->cu_closeit = 1;
    *sockp = s;
  } else {
    cu->cu_sock = *sockp;
    // A caller's socket is switched to non-blocking as well; if fcntl fails it is used as it is.
    int fl = fcntl(cu->cu_sock, F_GETFL);
    if (fl >= 0) fcntl(cu->cu_sock, F_SETFL, fl | O_NONBLOCK);
  }
  cl->cl_auth = auth;
  cl->cl_ops = &clntudp_ops;
  cl->cl_private = cu;
  return cl;
}

Client *clntudp_create(const struct sockaddr_in *addr, uint32_t prog, uint32_t vers,
                       struct timeval wait, int *sockp) {
  return clntudp_bufcreate(addr, prog, vers, wait, sockp, CLNTUDP_BUFSIZE, CLNTUDP_BUFSIZE);
}
