#ifndef QMR_RPC_SVC_H
#define QMR_RPC_SVC_H
/* Server core of the RPC runtime: transport handles (Xprt) and their
 * operation table, the registry of served programs, the descriptor table
 * that the service loop waits on, and the reply helpers. The registry is
 * complete before svc_run starts; after that only the main thread changes
 * the descriptor table, and connection threads only read svc_head. */
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/select.h>

#include <cstdint>

#include "rpc/auth.h"
#include "rpc/rpc_msg.h"
#include "rpc/xdr.h"

enum XprtStat : int32_t { XPRT_DIED = 0, XPRT_MOREREQS = 1, XPRT_IDLE = 2 };

struct Xprt;

/* Transport operations; the slot order is fixed:
 *   0 xp_recv      decode the next call header into msg -> 1 call ready, 0 none
 *                  (a listener accepts a connection and answers 0)
 *   1 xp_stat      XPRT_DIED, XPRT_MOREREQS or XPRT_IDLE
 *   2 xp_getargs   decode the call's arguments with a codec -> 1/0
 *   3 xp_reply     encode and send a reply -> 1/0
 *   4 xp_freeargs  run a codec in XDR_FREE mode -> 1/0
 *   5 xp_destroy   close the socket and free the transport
 *   6 xp_control   request, argument -> 1 done, 0 refused
 *   7 xp_wait      what the service loop waits for on this transport before
 *                  its next turn (SVC_WAIT_* bits) and, through the second
 *                  argument, the milliseconds after which it is visited even
 *                  so (-1: no limit); none: SVC_WAIT_READ without a limit */
struct XprtOps {
  int (*xp_recv)(Xprt *xprt, RpcMsg *msg);
  XprtStat (*xp_stat)(Xprt *xprt);
  int (*xp_getargs)(Xprt *xprt, XdrProc proc, void *args);
  int (*xp_reply)(Xprt *xprt, RpcMsg *msg);
  int (*xp_freeargs)(Xprt *xprt, XdrProc proc, void *args);
  void (*xp_destroy)(Xprt *xprt);
  int (*xp_control)(Xprt *xprt, uint32_t request, void *arg);
  int (*xp_wait)(Xprt *xprt, int *visit_in_ms);
};

/* xp_wait answers: readable, writable, or a turn due without waiting. */
enum : int { SVC_WAIT_READ = 1, SVC_WAIT_WRITE = 2, SVC_TURN_DUE = 4 };

struct Xprt {
  int32_t sock;
  uint16_t port;          /* bound port of a listener or UDP transport; 0 on a connection */
  const XprtOps *ops;
  int32_t addrlen;        /* length of raddr */
  sockaddr_in raddr;      /* the peer (connection) or sender of the last datagram (UDP) */
  OpaqueAuth verf;        /* verifier of this transport's accepted replies */
  void *p1, *p2;          /* private records of the transport kind */
};

/* xp_control requests. */
enum : uint32_t {
  SVCSET_THREADED = 1,    /* listener: serve each connection on its own thread */
  SVCGET_TLS_CAPABLE = 2, /* int out */
  SVCGET_TLS_CTX = 3,     /* SSL_CTX * out */
  SVCSET_TLS_CTX = 4,     /* SSL_CTX *: listener: for later accepts; connection:
                             start TLS after the next reply */
  SVCGET_TLS_SESSION = 5  /* SSL * out (none in clear) */
};

/* A decoded request as the dispatch routine sees it; valid until the
 * dispatch routine returns. */
struct SvcReq {
  uint32_t rq_prog;
  uint32_t rq_vers;
  uint32_t rq_proc;
  OpaqueAuth rq_cred;
  void *rq_clntcred; /* AUTH_UNIX: an AuthUnixArea; AUTH_NULL: unset */
  Xprt *rq_xprt;
};

typedef void (*SvcDispatch)(SvcReq *req, Xprt *xprt);

struct SvcCallout {
  SvcCallout *next;
  uint32_t prog;
  uint32_t vers;
  SvcDispatch dispatch;
};

/* Registry state (main thread). */
extern SvcCallout *svc_head; /* newest first */
extern fd_set svc_fdset;     /* transports the service loop waits on */
extern int svc_maxfd;        /* highest registered descriptor + 1 */
extern Xprt **svc_xports;    /* descriptor -> transport, rpc_dtablesize() entries */

/* Called in a connection thread after its connection ended and was
 * destroyed; the argument is no longer usable. Set once, before serving. */
extern void (*svc_thread_exit_hook)(Xprt *gone);

/* Called for a connection whose client went away (both builds), on the
 * thread that served it, just before the transport is destroyed: the
 * address still names this connection, so whatever was kept per client can
 * be released before the memory is reused. Set once, before serving. */
extern void (*svc_xprt_gone_hook)(Xprt *gone);

int rpc_dtablesize(void);
/* Enters the transport in the descriptor table; 1 entered, 0 when its
 * descriptor does not fit the 1024-descriptor set (it is then never served
 * by the loop). */
int xprt_register(Xprt *xprt);
void xprt_unregister(Xprt *xprt);
int svc_get_maxfd(void);

/* protocol 0: no port mapper (the only form this system uses); another
 * protocol also tells the local port mapper (prog, vers, protocol, port). */
int svc_register(Xprt *xprt, uint32_t prog, uint32_t vers, SvcDispatch dispatch, int protocol);
void svc_unregister(uint32_t prog, uint32_t vers);

/* Reply helpers for dispatch routines. */
int svc_sendreply(Xprt *xprt, XdrProc proc, void *results);
void svcerr_noproc(Xprt *xprt);
void svcerr_decode(Xprt *xprt);
void svcerr_systemerr(Xprt *xprt);
void svcerr_noprog(Xprt *xprt);
void svcerr_progvers(Xprt *xprt, uint32_t low, uint32_t high);
void svcerr_auth(Xprt *xprt, int32_t why);
void svcerr_weakauth(Xprt *xprt);

/* Credential check of one call: the request's cred and decoded credentials
 * are filled, the transport's reply verifier reset. Answers an AuthStat. */
int svc_authenticate(SvcReq *req, RpcMsg *msg);

/* Serves one transport until nothing more is buffered; answers the final
 * status, XPRT_DIED (0) when the transport died and was destroyed. A
 * connection's own thread serves it this way. */
XprtStat svc_getreq_xprt(Xprt *xprt);
/* One turn of each transport whose descriptor is in ready: at most one
 * call each (a transport that died is destroyed). */
void svc_getreqset(fd_set *ready);
void svc_getreq(int fd);
/* One turn of the service loop: waits (at most max_wait_ms, -1 without
 * limit) until some registered transport is ready as its xp_wait asks or
 * its time to be visited has come, then gives each such transport one turn,
 * at most one call. Answers 1 after a turn, 0 when the wait ended with
 * nothing to do (time up or a signal) or after svc_exit, without serving
 * what woke it, -1 when the wait failed (errno). */
int svc_run_turn(int max_wait_ms);
/* Milliseconds the service loop has spent serving since the process
 * started (time outside its wait, the turn under way included). While the
 * loop serves one call, the others' bytes wait unread; a transport tells by
 * this how much of a client's wait was the loop's. Loop thread only. */
long long svc_loop_busy_ms(void);
/* The service loop: turn after turn; returns when its wait fails (errno
 * tells why), or after svc_exit when its wait next ends. */
void svc_run(void);
/* Asks the service loop to stop (any thread). */
void svc_exit(void);

inline int svc_getargs(Xprt *xprt, XdrProc proc, void *args) {
  return xprt->ops->xp_getargs(xprt, proc, args);
}
inline int svc_freeargs(Xprt *xprt, XdrProc proc, void *args) {
  return xprt->ops->xp_freeargs(xprt, proc, args);
}
inline int svc_control(Xprt *xprt, uint32_t request, void *arg) {
  return xprt->ops->xp_control(xprt, request, arg);
}

/* ---- TCP transport ---- */
/* Listener on a listening socket (or a new one for -1), registered with the
 * loop; none on failure. */
Xprt *svctcp_create(int sock, uint32_t sendsize, uint32_t recvsize);
Xprt *svctcp_create_tls(SSL_CTX *ctx, int sock, uint32_t sendsize, uint32_t recvsize);
/* Connection transport in clear on a connected socket (not registered). */
Xprt *svcfd_create(int sock, uint32_t sendsize, uint32_t recvsize);
/* bindresvport(sock, addr): binds to a free reserved port (600-1023); 0
 * or -1. Declared by <netinet/in.h>; defined by this runtime. */
/* Milliseconds within which a record must be complete once its first byte
 * has arrived, a reply must be written, and a TLS handshake must end; 35 s.
 * On a connection served by the loop, the time its client was held back by
 * a full receive buffer while the loop served others does not count.
 * Changed only at start (tests; the agent's QMR_TEST_IO_DEADLINE_MS). */
extern int svctcp_read_timeout_ms;

/* ---- UDP transport ---- */
enum : uint32_t { UDPMSGSIZE = 8800 };
Xprt *svcudp_create(int sock);
Xprt *svcudp_bufcreate(int sock, uint32_t sendsize, uint32_t recvsize);
int svcudp_enablecache(Xprt *xprt, uint32_t size);
/* The full address of the sender of the datagram being served (either
 * family): 1 when xprt is a UDP transport, else 0. */
int svcudp_sender(const Xprt *xprt, sockaddr_storage *addr, socklen_t *len);

#endif
