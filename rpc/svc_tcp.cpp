/* TCP transports: the listener, whose receive accepts a connection, and the
 * connection, which carries calls and replies as records over the socket in
 * clear or through TLS. A connection is served either by the main loop or by
 * a detached thread of its own; in both cases only that one thread touches
 * the connection, its record stream and its TLS session. A record must be
 * complete within svctcp_read_timeout_ms of its first byte, and a reply must
 * be written within as long, else the connection ends. In clear, a
 * connection thread waits for the next call in a blocking receive (that wait
 * has no time limit), and a read that follows the loop's wait or a read that
 * filled its whole buffer first tries the socket without waiting. */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "rpc/svc.h"
#include "rpc/xdr_rec.h"
#include "support/thread.h"

int svctcp_read_timeout_ms = 35000;

struct TcpRendezvous {
  uint32_t sendsize, recvsize;
  int32_t threaded;
  SSL_CTX *tls_ctx;
};

struct TcpConn {
  XprtStat strm_stat;
  uint32_t xid;
  XdrStream xdrs;
  char verf_body[MAX_AUTH_BYTES];
  int32_t in_select_set;
  int32_t tls_upgrade_pending;
  SSL_CTX *tls_ctx;
  SSL *tls;
  int32_t maybe_readable; /* input is probably waiting: try before polling */
  int32_t idle_read;      /* the next read waits for a new call: no time limit */
  long long record_deadline; /* the record being read must be complete by then; 0 unset */
  long long write_deadline;  /* the reply being sent must be out by then */
};

static int rendezvous_request(Xprt *xprt, RpcMsg *msg);
static XprtStat rendezvous_stat(Xprt *xprt);
static int rendezvous_getargs(Xprt *, XdrProc, void *) { return 0; }
static int rendezvous_reply(Xprt *, RpcMsg *) { return 0; }
static int rendezvous_freeargs(Xprt *, XdrProc, void *) { return 0; }
static int svctcp_recv(Xprt *xprt, RpcMsg *msg);
static XprtStat svctcp_stat(Xprt *xprt);
static int svctcp_getargs(Xprt *xprt, XdrProc proc, void *args);
static int svctcp_reply(Xprt *xprt, RpcMsg *msg);
static int svctcp_freeargs(Xprt *xprt, XdrProc proc, void *args);
static void svctcp_destroy(Xprt *xprt);
static int svctcp_control(Xprt *xprt, uint32_t request, void *arg);

static const XprtOps svctcp_rendezvous_ops = {
    .xp_recv = rendezvous_request,
    .xp_stat = rendezvous_stat,
    .xp_getargs = rendezvous_getargs,
    .xp_reply = rendezvous_reply,
    .xp_freeargs = rendezvous_freeargs,
    .xp_destroy = svctcp_destroy,
    .xp_control = svctcp_control,
};

static const XprtOps svctcp_ops = {
    .xp_recv = svctcp_recv,
    .xp_stat = svctcp_stat,
    .xp_getargs = svctcp_getargs,
    .xp_reply = svctcp_reply,
    .xp_freeargs = svctcp_freeargs,
    .xp_destroy = svctcp_destroy,
    .xp_control = svctcp_control,
};

static TcpConn *conn_of(Xprt *xprt) { return static_cast<TcpConn *>(xprt->p1); }
static bool is_listener(const Xprt *xprt) { return xprt->ops == &svctcp_rendezvous_ops; }

/* ---- waiting ---- */

static long long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* Waits until sock has one of events, for at most timeout_ms (-1: no
 * limit). 1 ready, 0 timed out, -1 failed. poll, unlike select, works for
 * descriptors of any number. */
static int wait_fd(int sock, short events, int timeout_ms) {
  long long deadline = timeout_ms < 0 ? 0 : now_ms() + timeout_ms;
  for (;;) {
    int left = -1;
    if (timeout_ms >= 0) {
      long long l = deadline - now_ms();
      left = l < 0 ? 0 : (int)l;
    }
    pollfd p{sock, events, 0};
    int n = poll(&p, 1, left);
    if (n > 0) return 1;
    if (n == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

/* Decrypted or unprocessed input already inside the TLS session; the socket
 * may not be readable although a call is waiting there. */
static bool tls_input_pending(const TcpConn *cd) {
  return cd->tls != nullptr && (SSL_pending(cd->tls) > 0 || SSL_has_pending(cd->tls) == 1);
}

/* Server side of a TLS handshake on sock, within the read time limit. The
 * socket stays non-blocking afterwards: every TLS read and write waits with
 * poll. Answers the session, or none. */
static SSL *tls_accept(SSL_CTX *ctx, int sock) {
  SSL *ssl = SSL_new(ctx);
  if (!ssl) return nullptr;
  int fl = fcntl(sock, F_GETFL);
  if (fl < 0 || fcntl(sock, F_SETFL, fl | O_NONBLOCK) < 0 || SSL_set_fd(ssl, sock) != 1) {
    SSL_free(ssl);
    return nullptr;
  }
  SSL_set_accept_state(ssl);
  long long deadline = now_ms() + svctcp_read_timeout_ms;
  for (;;) {
    int r = SSL_do_handshake(ssl);
    if (r == 1) return ssl;
    int e = SSL_get_error(ssl, r);
    short ev;
    if (e == SSL_ERROR_WANT_READ)
      ev = POLLIN;
    else if (e == SSL_ERROR_WANT_WRITE)
      ev = POLLOUT;
    else
      break;
    long long left = deadline - now_ms();
    if (left <= 0 || wait_fd(sock, ev, (int)left) != 1) break;
  }
  SSL_free(ssl);
  return nullptr;
}

/* ---- record stream callbacks ---- */

static int readtcp(void *handle, char *buf, int len) {
  Xprt *xprt = static_cast<Xprt *>(handle);
  TcpConn *cd = conn_of(xprt);
  /* Only bytes already decrypted inside the session spare the wait; after
   * the session asked for more (part of a TLS record buffered), wait again. */
  bool must_wait = !tls_input_pending(cd);
  short wait_for = POLLIN;
  if (cd->tls == nullptr && cd->idle_read) {
    /* Waiting for the next call: a blocking receive is the wait itself
     * (it has no time limit), one system call instead of two. */
    cd->idle_read = 0;
    cd->maybe_readable = 0;
    for (;;) {
      ssize_t n = recv(xprt->sock, buf, (size_t)len, 0);
      if (n > 0) {
        cd->maybe_readable = n == len;
        cd->record_deadline = now_ms() + svctcp_read_timeout_ms;
        return (int)n;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_fd(xprt->sock, POLLIN, -1) == 1)
        continue;
      cd->strm_stat = XPRT_DIED;
      return -1;
    }
  }
  /* The record's first read starts its time. */
  if (cd->record_deadline == 0) cd->record_deadline = now_ms() + svctcp_read_timeout_ms;
  if (cd->tls == nullptr && cd->maybe_readable) {
    /* Input most likely waits already: spare the poll. Nothing there yet
     * (EAGAIN) falls back to the bounded wait below. */
    cd->maybe_readable = 0;
    ssize_t n = recv(xprt->sock, buf, (size_t)len, MSG_DONTWAIT);
    if (n > 0) {
      cd->maybe_readable = n == len;
      return (int)n;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      cd->strm_stat = XPRT_DIED;
      return -1;
    }
  }
  for (;;) {
    if (must_wait) {
      long long left = cd->record_deadline - now_ms();
      if (left <= 0 || wait_fd(xprt->sock, wait_for, (int)left) != 1) break;
    }
    must_wait = true;
    wait_for = POLLIN;
    if (cd->tls) {
      int n = SSL_read(cd->tls, buf, len);
      if (n > 0) return n;
      int e = SSL_get_error(cd->tls, n);
      if (e == SSL_ERROR_WANT_READ) continue;
      if (e == SSL_ERROR_WANT_WRITE) {
        wait_for = POLLOUT;
        continue;
      }
      break; /* closed, or a TLS or socket error */
    }
    ssize_t n = recv(xprt->sock, buf, (size_t)len, 0);
    if (n > 0) {
      cd->maybe_readable = n == len; /* more is probably waiting */
      return (int)n;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    break; /* 0: the peer closed the connection */
  }
  cd->strm_stat = XPRT_DIED;
  return -1;
}

/* Waits for the socket to take more output, within the reply's time. */
static bool wait_writable(Xprt *xprt, TcpConn *cd, short events) {
  long long left = cd->write_deadline - now_ms();
  return left > 0 && wait_fd(xprt->sock, events, (int)left) == 1;
}

static int writetcp(void *handle, char *buf, int len) {
  Xprt *xprt = static_cast<Xprt *>(handle);
  TcpConn *cd = conn_of(xprt);
  if (cd->write_deadline == 0) cd->write_deadline = now_ms() + svctcp_read_timeout_ms;
  int done = 0;
  while (done < len) {
    if (cd->tls) {
      int n = SSL_write(cd->tls, buf + done, len - done);
      if (n > 0) {
        done += n;
        continue;
      }
      int e = SSL_get_error(cd->tls, n);
      short ev = e == SSL_ERROR_WANT_WRITE ? POLLOUT : e == SSL_ERROR_WANT_READ ? POLLIN : 0;
      if (ev != 0 && wait_writable(xprt, cd, ev)) continue;
    } else {
      /* MSG_NOSIGNAL: a peer that has gone ends this connection only.
       * MSG_DONTWAIT: a peer that does not read is waited for with a limit. */
      ssize_t n =
          send(xprt->sock, buf + done, (size_t)(len - done), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) {
        done += (int)n;
        continue;
      }
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable(xprt, cd, POLLOUT)) continue;
    }
    cd->strm_stat = XPRT_DIED;
    return -1;
  }
  return len;
}

/* ---- creation ---- */

static Xprt *make_conn(int sock, uint32_t sendsize, uint32_t recvsize, SSL_CTX *ctx, SSL *tls) {
  Xprt *xprt = static_cast<Xprt *>(calloc(1, sizeof(Xprt)));
  TcpConn *cd = static_cast<TcpConn *>(calloc(1, sizeof(TcpConn)));
  if (!xprt || !cd || !xdrrec_create(&cd->xdrs, sendsize, recvsize, xprt, readtcp, writetcp)) {
    free(xprt);
    free(cd);
    return nullptr;
  }
  cd->strm_stat = XPRT_IDLE;
  cd->in_select_set = 1;
  cd->tls_ctx = ctx;
  cd->tls = tls;
  xprt->sock = sock;
  xprt->port = 0;
  xprt->ops = &svctcp_ops;
  xprt->verf.oa_base = cd->verf_body;
  xprt->p1 = cd;
  return xprt;
}

static bool accept_should_back_off(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

static void svc_conn_thread(void *arg) {
  Xprt *xprt = static_cast<Xprt *>(arg);
  while (svc_getreq_xprt(xprt) != XPRT_DIED) {
  }
  if (svc_thread_exit_hook) svc_thread_exit_hook(xprt);
}

static int rendezvous_request(Xprt *xprt, RpcMsg *) {
  TcpRendezvous *r = static_cast<TcpRendezvous *>(xprt->p1);
  sockaddr_in addr{};
  socklen_t len;
  int sock;
  do {
    len = sizeof addr;
    sock = accept(xprt->sock, reinterpret_cast<sockaddr *>(&addr), &len);
  } while (sock < 0 && errno == EINTR);
  if (sock < 0) {
    /* Out of descriptors or memory: the listener stays readable, so pause
     * briefly instead of spinning on it. */
    if (accept_should_back_off(errno)) usleep(50 * 1000);
    return 0;
  }
  /* A connection served by the loop must fit its descriptor set. */
  if (!r->threaded && sock >= FD_SETSIZE) {
    close(sock);
    return 0;
  }
  /* A reply larger than the send buffer leaves in several fragments; with
   * Nagle's rule the last one would wait for the client's delayed ACK. */
  int one = 1;
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  SSL *tls = nullptr;
  if (r->tls_ctx) {
    tls = tls_accept(r->tls_ctx, sock);
    if (!tls) {
      close(sock);
      return 0;
    }
  }
  Xprt *conn = make_conn(sock, r->sendsize, r->recvsize, r->tls_ctx, tls);
  if (!conn) {
    SSL_free(tls);
    close(sock);
    return 0;
  }
  conn->raddr = addr;
  conn->addrlen = (int32_t)len;
  TcpConn *cd = conn_of(conn);
  if (r->threaded) {
    cd->in_select_set = 0;
    if (thread_start(svc_conn_thread, 0, conn) == 0) conn->ops->xp_destroy(conn);
  } else if (!xprt_register(conn)) {
    cd->in_select_set = 0;
    conn->ops->xp_destroy(conn);
  }
  return 0;
}

static XprtStat rendezvous_stat(Xprt *) { return XPRT_IDLE; }

extern "C" int bindresvport(int sock, struct sockaddr_in *sin) noexcept {
  enum { LOW = 600, HIGH = 1024, COUNT = HIGH - LOW };
  static int next_port = 0;
  sockaddr_in any{};
  if (sin == nullptr) {
    any.sin_family = AF_INET;
    sin = &any;
  } else if (sin->sin_family != AF_INET) {
    errno = EPFNOSUPPORT;
    return -1;
  }
  if (next_port == 0) next_port = (int)(getpid() % COUNT) + LOW;
  int res = -1;
  errno = EADDRINUSE;
  for (int i = 0; i < COUNT && res < 0 && errno == EADDRINUSE; i++) {
    sin->sin_port = htons((uint16_t)next_port);
    if (++next_port >= HIGH) next_port = LOW;
    res = bind(sock, reinterpret_cast<sockaddr *>(sin), sizeof *sin);
  }
  return res;
}

/* Port of a bound socket (either family); -1 when it cannot be asked. */
static int bound_port(int sock) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(sock, reinterpret_cast<sockaddr *>(&ss), &len) != 0) return -1;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port);
  return -1;
}

Xprt *svctcp_create(int sock, uint32_t sendsize, uint32_t recvsize) {
  bool made = false;
  if (sock < 0) {
    sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (sock < 0) return nullptr;
    made = true;
    if (bindresvport(sock, nullptr) != 0) {
      sockaddr_in any{};
      any.sin_family = AF_INET;
      bind(sock, reinterpret_cast<sockaddr *>(&any), sizeof any);
    }
  }
  /* listen first: it binds a socket that was not bound, so the listener's
   * port is never 0. Its result is not looked at. */
  (void)listen(sock, 32);
  int port = bound_port(sock);
  Xprt *xprt = nullptr;
  TcpRendezvous *r = nullptr;
  if (port >= 0) {
    xprt = static_cast<Xprt *>(calloc(1, sizeof(Xprt)));
    r = static_cast<TcpRendezvous *>(calloc(1, sizeof(TcpRendezvous)));
  }
  if (xprt && r) {
    r->sendsize = sendsize;
    r->recvsize = recvsize;
    xprt->sock = sock;
    xprt->port = (uint16_t)port;
    xprt->ops = &svctcp_rendezvous_ops;
    xprt->verf = null_auth;
    xprt->p1 = r;
    /* A listener the loop cannot wait on would never accept anything. */
    if (xprt_register(xprt)) return xprt;
  }
  free(xprt);
  free(r);
  if (made) close(sock);
  return nullptr;
}

Xprt *svctcp_create_tls(SSL_CTX *ctx, int sock, uint32_t sendsize, uint32_t recvsize) {
  Xprt *xprt = svctcp_create(sock, sendsize, recvsize);
  if (xprt) static_cast<TcpRendezvous *>(xprt->p1)->tls_ctx = ctx;
  return xprt;
}

Xprt *svcfd_create(int sock, uint32_t sendsize, uint32_t recvsize) {
  return make_conn(sock, sendsize, recvsize, nullptr, nullptr);
}

/* ---- connection operations ---- */

static int svctcp_recv(Xprt *xprt, RpcMsg *msg) {
  TcpConn *cd = conn_of(xprt);
  if (xdrrec_eof(&cd->xdrs) && !tls_input_pending(cd)) {
    if (!cd->in_select_set) {
      if (cd->strm_stat == XPRT_DIED) return 0;
      /* Waiting for the next call has no time limit. In clear the call's
       * first read waits itself. */
      if (cd->tls == nullptr) {
        cd->idle_read = 1;
      } else if (wait_fd(xprt->sock, POLLIN, -1) != 1) {
        cd->strm_stat = XPRT_DIED;
        return 0;
      }
    }
    /* The wait above, or the service loop's, saw the socket readable: the
     * call's first read needs no second wait. */
    cd->maybe_readable = 1;
    cd->record_deadline = 0; /* set by the record's first read */
  } else {
    cd->record_deadline = now_ms() + svctcp_read_timeout_ms; /* already arriving */
  }
  cd->xdrs.x_op = XDR_DECODE;
  if (!xdrrec_skiprecord(&cd->xdrs)) return 0;
  if (!xdr_callmsg(&cd->xdrs, msg)) return 0;
  cd->xid = msg->rm_xid;
  return 1;
}

static XprtStat svctcp_stat(Xprt *xprt) {
  TcpConn *cd = conn_of(xprt);
  if (cd->strm_stat == XPRT_DIED) return XPRT_DIED;
  int eof = xdrrec_eof(&cd->xdrs);
  if (cd->strm_stat == XPRT_DIED) return XPRT_DIED;
  return eof && !tls_input_pending(cd) ? XPRT_IDLE : XPRT_MOREREQS;
}

static int svctcp_getargs(Xprt *xprt, XdrProc proc, void *args) {
  return proc(&conn_of(xprt)->xdrs, args);
}

static int svctcp_freeargs(Xprt *xprt, XdrProc proc, void *args) {
  XdrStream *xdrs = &conn_of(xprt)->xdrs;
  xdrs->x_op = XDR_FREE;
  return proc(xdrs, args);
}

/* Input of the current connection that has not been consumed yet: after the
 * call that asked for TLS, such bytes were sent in clear and must not be
 * served as if they had come through TLS. */
static bool clear_input_left(TcpConn *cd) {
  const RecStream *rs = reinterpret_cast<const RecStream *>(cd->xdrs.x_private);
  return rs->fbtbc > 0 || !rs->last_frag || rs->in_finger != rs->in_boundary;
}

static int svctcp_reply(Xprt *xprt, RpcMsg *msg) {
  TcpConn *cd = conn_of(xprt);
  XdrStream *xdrs = &cd->xdrs;
  xdrs->x_op = XDR_ENCODE;
  msg->rm_xid = cd->xid;
  cd->write_deadline = now_ms() + svctcp_read_timeout_ms;
  int ok = xdr_replymsg(xdrs, msg);
  if (ok) {
    if (!xdrrec_endofrecord(xdrs, 1)) cd->strm_stat = XPRT_DIED;
  } else if (cd->strm_stat != XPRT_DIED) {
    /* Never send a reply cut short: replace it by SYSTEM_ERR while none of
     * it has left, else end the connection. */
    if (xdrrec_abort_output(xdrs)) {
      RpcMsg err{};
      err.rm_xid = cd->xid;
      err.rm_direction = REPLY;
      err.rm_reply.rp_stat = MSG_ACCEPTED;
      err.rm_reply.rp_acpt.ar_verf = xprt->verf;
      err.rm_reply.rp_acpt.ar_stat = SYSTEM_ERR;
      if (!xdr_replymsg(xdrs, &err) || !xdrrec_endofrecord(xdrs, 1)) cd->strm_stat = XPRT_DIED;
    } else {
      cd->strm_stat = XPRT_DIED;
    }
  }
  if (cd->tls_upgrade_pending) {
    cd->tls_upgrade_pending = 0;
    if (cd->strm_stat != XPRT_DIED) {
      if (clear_input_left(cd) || (cd->tls = tls_accept(cd->tls_ctx, xprt->sock)) == nullptr)
        cd->strm_stat = XPRT_DIED;
    }
  }
  return ok;
}

static void svctcp_destroy(Xprt *xprt) {
  if (is_listener(xprt)) {
    xprt_unregister(xprt);
    close(xprt->sock);
    free(xprt->p1);
    free(xprt);
    return;
  }
  TcpConn *cd = conn_of(xprt);
  if (cd->in_select_set) xprt_unregister(xprt);
  if (cd->tls) SSL_free(cd->tls);
  cd->xdrs.x_ops->x_destroy(&cd->xdrs);
  close(xprt->sock);
  free(cd);
  free(xprt);
}

static int svctcp_control(Xprt *xprt, uint32_t request, void *arg) {
  bool listener = is_listener(xprt);
  TcpRendezvous *r = listener ? static_cast<TcpRendezvous *>(xprt->p1) : nullptr;
  TcpConn *cd = listener ? nullptr : conn_of(xprt);
  switch (request) {
    case SVCSET_THREADED:
      if (!listener) return 0;
      if (xprt->sock != 0) r->threaded = 1;
      return 1;
    case SVCGET_TLS_CAPABLE:
      *static_cast<int *>(arg) = 1;
      return 1;
    case SVCGET_TLS_CTX:
      *static_cast<SSL_CTX **>(arg) = listener ? r->tls_ctx : cd->tls_ctx;
      return 1;
    case SVCSET_TLS_CTX:
      if (listener) {
        r->tls_ctx = static_cast<SSL_CTX *>(arg);
        return 1;
      }
      if (cd->tls_ctx != nullptr || arg == nullptr) return 0;
      cd->tls_ctx = static_cast<SSL_CTX *>(arg);
      cd->tls_upgrade_pending = 1;
      return 1;
    case SVCGET_TLS_SESSION:
      *static_cast<SSL **>(arg) = listener ? nullptr : cd->tls;
      return 1;
    default:
      return 0;
  }
}
