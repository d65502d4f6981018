/* TCP client handle: each call goes out as one record (record marking, in
 * clear or through TLS) and replies are read until one carries the call's
 * xid. The whole call, replies with other xids included, is
 * bounded by one deadline, and results are decoded only from the matching
 * reply, so a misbehaving server can neither stall a call past its timeout
 * nor make the client decode into the caller's record twice. A read that
 * follows one which filled its whole buffer tries the socket before waiting. */
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rpc/clnt.h"
#include "rpc/xdr_rec.h"

namespace {

enum : uint32_t { MCALL_MSG_SIZE = 24 };

struct CtPriv {
  int ct_sock;
  int ct_closeit;               /* the client made the socket */
  int ct_fdflags;               /* a given socket's file status flags, restored
                                   by destroy (the client runs it non-blocking) */
  struct timeval ct_wait;       /* timeout of every call once ct_waitset */
  int ct_waitset;
  struct sockaddr_in ct_addr;
  RpcErr ct_error;
  char ct_mcall[MCALL_MSG_SIZE]; /* pre-encoded call header */
  uint32_t ct_mpos;             /* its length */
  XdrStream ct_xdrs;            /* record stream over the socket */
  int ct_xdrs_made;
  int ct_broken;                /* a partial record went out: the stream is unusable */
  SSL *ct_tls;                  /* TLS session, none while in clear */
  int64_t ct_deadline_ms;       /* steady-clock deadline of the call in progress */
  int ct_maybe_readable;        /* the last read filled its buffer: more probably waits */
  char ct_verf_body[MAX_AUTH_BYTES];
};

/* Waits until the socket is ready for events or the call's deadline
 * passes: 1 ready, 0 timed out (status set), -1 failed (status set). */
int wait_ready(CtPriv *ct, short events) {
  for (;;) {
    int64_t left = ct->ct_deadline_ms - clnt_now_ms();
    if (left <= 0) {
      ct->ct_error.re_status = RPC_TIMEDOUT;
      return 0;
    }
    struct pollfd pfd = {ct->ct_sock, events, 0};
    int n = poll(&pfd, 1, left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left));
    if (n > 0) return 1;
    if (n == 0) continue; /* the loop re-checks the deadline */
    if (errno == EINTR) continue;
    ct->ct_error.re_status = events == POLLIN ? RPC_CANTRECV : RPC_CANTSEND;
    ct->ct_error.re_errno = errno;
    return -1;
  }
}

int readtcp(void *handle, char *buf, int len) {
  auto *ct = static_cast<CtPriv *>(handle);
  if (len <= 0) return 0;
  short want = POLLIN;
  if (ct->ct_tls == nullptr && ct->ct_maybe_readable) {
    /* The socket is non-blocking: nothing there yet (EAGAIN) falls back to
     * the wait, and a passed deadline still ends the call. */
    ct->ct_maybe_readable = 0;
    if (ct->ct_deadline_ms - clnt_now_ms() > 0) {
      ssize_t n = recv(ct->ct_sock, buf, static_cast<size_t>(len), MSG_DONTWAIT);
      if (n > 0) {
        ct->ct_maybe_readable = n == len;
        return static_cast<int>(n);
      }
      if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
        ct->ct_error.re_status = RPC_CANTRECV;
        ct->ct_error.re_errno = n == 0 ? ECONNRESET : errno;
        return -1;
      }
    }
  }
  for (;;) {
    if (ct->ct_tls == nullptr || SSL_pending(ct->ct_tls) <= 0) {
      if (wait_ready(ct, want) <= 0) return -1;
    }
    if (ct->ct_tls != nullptr) {
      ERR_clear_error();
      int n = SSL_read(ct->ct_tls, buf, len);
      if (n > 0) return n;
      int e = SSL_get_error(ct->ct_tls, n);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        want = e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
        continue;
      }
      ct->ct_error.re_status = RPC_CANTRECV;
      ct->ct_error.re_errno = e == SSL_ERROR_ZERO_RETURN ? ECONNRESET : EPROTO;
      return -1;
    }
    ssize_t n = recv(ct->ct_sock, buf, static_cast<size_t>(len), 0);
    if (n > 0) {
      ct->ct_maybe_readable = n == len;
      return static_cast<int>(n);
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    ct->ct_error.re_status = RPC_CANTRECV;
    ct->ct_error.re_errno = n == 0 ? ECONNRESET : errno;
    return -1;
  }
}

int writetcp(void *handle, char *buf, int len) {
  auto *ct = static_cast<CtPriv *>(handle);
  int done = 0;
  while (done < len) {
    if (ct->ct_tls != nullptr) {
      ERR_clear_error();
      int n = SSL_write(ct->ct_tls, buf + done, len - done);
      if (n > 0) {
        done += n;
        continue;
      }
      int e = SSL_get_error(ct->ct_tls, n);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        if (wait_ready(ct, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT) <= 0) return -1;
        continue;
      }
      ct->ct_error.re_status = RPC_CANTSEND;
      ct->ct_error.re_errno = EPROTO;
      return -1;
    }
    ssize_t n = send(ct->ct_sock, buf + done, static_cast<size_t>(len - done), MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (wait_ready(ct, POLLOUT) <= 0) return -1;
      continue;
    }
    ct->ct_error.re_status = RPC_CANTSEND;
    ct->ct_error.re_errno = n < 0 ? errno : EPIPE;
    return -1;
  }
  return len;
}

void free_priv(CtPriv *ct) {
  if (ct->ct_tls != nullptr) SSL_free(ct->ct_tls);
  if (ct->ct_xdrs_made) ct->ct_xdrs.x_ops->x_destroy(&ct->ct_xdrs);
  if (ct->ct_closeit && ct->ct_sock >= 0)
    close(ct->ct_sock);
  else if (ct->ct_sock >= 0 && ct->ct_fdflags >= 0)
    fcntl(ct->ct_sock, F_SETFL, ct->ct_fdflags);
  free(ct);
}

int32_t clnttcp_call(Client *cl, uint32_t proc, XdrProc xargs, void *argsp, XdrProc xres,
                     void *resp, struct timeval timeout) {
  auto *ct = static_cast<CtPriv *>(cl->cl_private);
  XdrStream *xdrs = &ct->ct_xdrs;
  memset(&ct->ct_error, 0, sizeof ct->ct_error);
  if (ct->ct_broken) {
    ct->ct_error.re_status = RPC_CANTSEND;
    ct->ct_error.re_errno = EPIPE;
    return RPC_CANTSEND;
  }
  ct->ct_deadline_ms = clnt_now_ms() + clnt_timeval_ms(ct->ct_waitset ? ct->ct_wait : timeout);
  ct->ct_maybe_readable = 0; /* the reply has not been asked for yet */

  /* The xid of the call is the first unit of the pre-encoded header. */
  uint32_t xid;
  memcpy(&xid, ct->ct_mcall, 4);
  xid = htonl(ntohl(xid) + 1);
  memcpy(ct->ct_mcall, &xid, 4);
  const uint32_t call_xid = ntohl(xid);

  xdrs->x_op = XDR_ENCODE;
  int32_t p = static_cast<int32_t>(proc);
  if (!xdrs->x_ops->x_putbytes(xdrs, ct->ct_mcall, ct->ct_mpos) || !xdrs->x_ops->x_putlong(xdrs, &p) ||
      !cl->cl_auth->ah_ops->ah_marshal(cl->cl_auth, xdrs) || !xargs(xdrs, argsp)) {
    if (ct->ct_error.re_status == RPC_SUCCESS) ct->ct_error.re_status = RPC_CANTENCODEARGS;
    if (!xdrrec_abort_output(xdrs)) ct->ct_broken = 1;
    return ct->ct_error.re_status;
  }
  if (!xdrrec_endofrecord(xdrs, 1)) {
    if (ct->ct_error.re_status == RPC_SUCCESS) ct->ct_error.re_status = RPC_CANTSEND;
    ct->ct_broken = 1;
    return ct->ct_error.re_status;
  }

  RpcMsg reply;
  for (;;) {
    memset(&reply, 0, sizeof reply);
    reply.rm_reply.rp_acpt.ar_verf.oa_base = ct->ct_verf_body;
    reply.rm_reply.rp_acpt.ar_results.where = nullptr;
    reply.rm_reply.rp_acpt.ar_results.proc = xdr_void;
    xdrs->x_op = XDR_DECODE;
    /* A read that failed or timed out may have stopped inside a fragment
     * header; the stream cannot find the next record after that. */
    if (!xdrrec_skiprecord(xdrs)) {
      ct->ct_broken = 1;
      if (ct->ct_error.re_status == RPC_SUCCESS) ct->ct_error.re_status = RPC_CANTRECV;
      return ct->ct_error.re_status;
    }
    if (!xdr_replymsg(xdrs, &reply)) {
      if (ct->ct_error.re_status != RPC_SUCCESS) {
        ct->ct_broken = 1;
        return ct->ct_error.re_status;
      }
      continue; /* an undecodable record: wait for the real reply */
    }
    if (reply.rm_xid == call_xid) break;
  }

  seterr_reply(&reply, &ct->ct_error);
  if (ct->ct_error.re_status == RPC_SUCCESS) {
    if (!cl->cl_auth->ah_ops->ah_validate(cl->cl_auth, &reply.rm_reply.rp_acpt.ar_verf)) {
      ct->ct_error.re_status = RPC_AUTHERROR;
      ct->ct_error.re_why = AUTH_BADVERF;
    } else if (!xres(xdrs, resp)) {
      if (ct->ct_error.re_status == RPC_SUCCESS)
        ct->ct_error.re_status = RPC_CANTDECODERES;
      else
        ct->ct_broken = 1; /* the read itself failed */
    }
  }
  return ct->ct_error.re_status;
}

void clnttcp_geterr(Client *cl, RpcErr *err) { *err = static_cast<CtPriv *>(cl->cl_private)->ct_error; }

void clnttcp_destroy(Client *cl) {
  free_priv(static_cast<CtPriv *>(cl->cl_private));
  free(cl);
}

/* Client side of a TLS handshake on the connection: the server's
 * certificate must chain to the context's trust store and be issued for
 * the address connected to. Answers SSL_do_handshake's result, the
 * session in *out only on success. */
int tls_connect(CtPriv *ct, SSL_CTX *ctx, SSL **out) {
  *out = nullptr;
  SSL *ssl = SSL_new(ctx);
  if (ssl == nullptr) return -1;
  SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
  X509_VERIFY_PARAM_set1_ip(SSL_get0_param(ssl), reinterpret_cast<const unsigned char *>(&ct->ct_addr.sin_addr), 4);
  if (SSL_set_fd(ssl, ct->ct_sock) != 1) {
    SSL_free(ssl);
    return -1;
  }
  SSL_set_connect_state(ssl);
  int rc;
  for (;;) {
    ERR_clear_error();
    rc = SSL_do_handshake(ssl);
    if (rc == 1) break;
    int e = SSL_get_error(ssl, rc);
    if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) &&
        wait_ready(ct, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT) > 0)
      continue;
    break;
  }
  if (rc != 1) {
    SSL_free(ssl);
    return rc;
  }
  *out = ssl;
  return 1;
}

int clnttcp_control(Client *cl, uint32_t request, void *info) {
  auto *ct = static_cast<CtPriv *>(cl->cl_private);
  if (info == nullptr) return 0;
  switch (request) {
    case CLSET_TIMEOUT:
      ct->ct_wait = *static_cast<struct timeval *>(info);
      ct->ct_waitset = 1;
      return 1;
    case CLGET_TIMEOUT:
      *static_cast<struct timeval *>(info) = ct->ct_wait;
      return 1;
    case CLGET_SERVER_ADDR:
      *static_cast<struct sockaddr_in *>(info) = ct->ct_addr;
      return 1;
    case CLSET_TLS_CTX: {
      if (ct->ct_tls != nullptr || ct->ct_broken) return 0;
      ct->ct_deadline_ms = clnt_now_ms() + (ct->ct_waitset ? clnt_timeval_ms(ct->ct_wait) : 60000);
      SSL *ssl;
      if (tls_connect(ct, static_cast<SSL_CTX *>(info), &ssl) != 1) {
        /* The server expects TLS now; the connection cannot go on in clear. */
        ct->ct_broken = 1;
        return 0;
      }
      ct->ct_tls = ssl;
      return 1;
    }
    case CLGET_TLS_SESSION:
      *static_cast<SSL **>(info) = ct->ct_tls;
      return 1;
    default:
      return 0;
  }
}

void ignore_sigpipe_unless_handled() {
  struct sigaction old;
  if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL &&
      !(old.sa_flags & SA_SIGINFO)) {
    struct sigaction ign;
    memset(&ign, 0, sizeof ign);
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGPIPE, &ign, nullptr);
  }
}

}  // namespace

const ClntOps clnttcp_ops = {
    .cl_call = clnttcp_call,
    .cl_abort = clnt_abort_nothing,
    .cl_geterr = clnttcp_geterr,
    .cl_freeres = clnt_free_results,
    .cl_destroy = clnttcp_destroy,
    .cl_control = clnttcp_control,
};

Client *clnttcp_create(const struct sockaddr_in *addr, uint32_t prog, uint32_t vers, int *sockp,
                       uint32_t sendsz, uint32_t recvsz) {
  auto *cl = static_cast<Client *>(calloc(1, sizeof(Client)));
  auto *ct = static_cast<CtPriv *>(calloc(1, sizeof(CtPriv)));
  Auth *auth = authnone_create();
  if (cl == nullptr || ct == nullptr || auth == nullptr) {
    clnt_create_error(RPC_SYSTEMERROR, ENOMEM);
    free(cl);
    free(ct);
    return nullptr;
  }
  ct->ct_sock = -1;
  ct->ct_fdflags = -1;
  ct->ct_addr = *addr;

  if (*sockp < 0) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) {
      clnt_create_error(RPC_SYSTEMERROR, errno);
      free(cl);
      free_priv(ct);
      return nullptr;
    }
    ct->ct_sock = s;
    ct->ct_closeit = 1;
    int rc;
    do {
      rc = connect(s, reinterpret_cast<const struct sockaddr *>(addr), sizeof *addr);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
      clnt_create_error(RPC_SYSTEMERROR, errno);
      free(cl);
      free_priv(ct);
      return nullptr;
    }
    *sockp = s;
  } else {
    ct->ct_sock = *sockp;
  }
  /* Every wait is a poll bounded by the call's deadline; the socket itself
   * never blocks (a TLS read could otherwise wait for a partial record). */
  ct->ct_fdflags = fcntl(ct->ct_sock, F_GETFL);
  if (ct->ct_fdflags >= 0) fcntl(ct->ct_sock, F_SETFL, ct->ct_fdflags | O_NONBLOCK);
  ignore_sigpipe_unless_handled();

  XdrStream hdr;
  xdrmem_create(&hdr, ct->ct_mcall, MCALL_MSG_SIZE, XDR_ENCODE);
  if (!clnt_first_callhdr(&hdr, prog, vers)) {
    clnt_create_error(RPC_CANTENCODEARGS, 0);
    free(cl);
    free_priv(ct);
    return nullptr;
  }
  ct->ct_mpos = hdr.x_ops->x_getpostn(&hdr);

  if (!xdrrec_create(&ct->ct_xdrs, sendsz, recvsz, ct, readtcp, writetcp)) {
    clnt_create_error(RPC_SYSTEMERROR, ENOMEM);
    free(cl);
    free_priv(ct);
    return nullptr;
  }
  ct->ct_xdrs_made = 1;
  cl->cl_auth = auth;
  cl->cl_ops = &clnttcp_ops;
  cl->cl_private = ct;
  return cl;
}

Client *clnttcp_create_tls(SSL_CTX *ctx, const struct sockaddr_in *addr, uint32_t prog,
                           uint32_t vers, int *sockp, uint32_t sendsz, uint32_t recvsz) {
  Client *cl = clnttcp_create(addr, prog, vers, sockp, sendsz, recvsz);
  if (cl == nullptr) return nullptr;
  auto *ct = static_cast<CtPriv *>(cl->cl_private);
  ct->ct_deadline_ms = clnt_now_ms() + 60000;
  SSL *ssl;
  int rc = ctx != nullptr ? tls_connect(ct, ctx, &ssl) : -1;
  printf("DO HANDSHAKE = %d\n", rc);
  fflush(stdout);
  if (rc != 1) {
    clnttcp_destroy(cl);
    clnt_create_error(RPC_SYSTEMERROR, EPROTO);
    return nullptr;
  }
  ct->ct_tls = ssl;
  return cl;
}
