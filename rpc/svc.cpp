/* Service registry and request handling: which programs are served, which
 * transports the service loop waits on, and the serving of one call (header,
 * credentials, program and version lookup, dispatch or standard error
 * reply). The registry is built before svc_run starts; afterwards only the
 * main thread changes the descriptor table and every thread reads svc_head. */
#include "rpc/svc.h"

#include <unistd.h>

#include "rpc/pmap.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>

SvcCallout *svc_head = nullptr;
fd_set svc_fdset;
int svc_maxfd = 0;
Xprt **svc_xports = nullptr;
void (*svc_thread_exit_hook)(Xprt *gone) = nullptr;
void (*svc_xprt_gone_hook)(Xprt *gone) = nullptr;

static int svc_xports_size = 0; /* entries of svc_xports */

int rpc_dtablesize(void) {
  static int size = 0;
  if (size == 0) size = getdtablesize();
  return size;
}

/* Descriptors below this limit can enter the loop's descriptor set. */
static int select_limit() {
  int n = rpc_dtablesize();
  return n < FD_SETSIZE ? n : FD_SETSIZE;
}

int xprt_register(Xprt *xprt) {
  int sock = xprt->sock;
  if (svc_xports == nullptr) {
    int n = select_limit();
    svc_xports = static_cast<Xprt **>(calloc((size_t)n, sizeof(Xprt *)));
    if (svc_xports == nullptr) return 0;
    svc_xports_size = n;
    FD_ZERO(&svc_fdset);
  }
  if (sock < 0 || sock >= svc_xports_size) return 0;
  svc_xports[sock] = xprt;
  FD_SET(sock, &svc_fdset);
  if (sock + 1 > svc_maxfd) svc_maxfd = sock + 1;
  return 1;
}

void xprt_unregister(Xprt *xprt) {
  int sock = xprt->sock;
  if (svc_xports == nullptr || sock < 0 || sock >= svc_xports_size) return;
  if (svc_xports[sock] != xprt) return;
  svc_xports[sock] = nullptr;
  FD_CLR(sock, &svc_fdset);
  if (sock + 1 == svc_maxfd) {
    int fd = sock - 1;
    while (fd >= 0 && svc_xports[fd] == nullptr) fd--;
    svc_maxfd = fd + 1;
  }
}

int svc_get_maxfd(void) { return svc_maxfd; }

static SvcCallout *svc_find(uint32_t prog, uint32_t vers, SvcCallout **prev) {
  SvcCallout *p = nullptr;
  for (SvcCallout *s = svc_head; s; p = s, s = s->next) {
    if (s->prog == prog && s->vers == vers) {
      if (prev) *prev = p;
      return s;
    }
  }
  return nullptr;
}

int svc_register(Xprt *xprt, uint32_t prog, uint32_t vers, SvcDispatch dispatch, int protocol) {
  SvcCallout *s = svc_find(prog, vers, nullptr);
  if (s) {
    if (s->dispatch != dispatch) return 0;
  } else {
    s = static_cast<SvcCallout *>(calloc(1, sizeof *s));
    if (!s) return 0;
    s->prog = prog;
    s->vers = vers;
    s->dispatch = dispatch;
    s->next = svc_head;
    svc_head = s;
  }
  if (protocol == 0) return 1;
  return pmap_set(prog, vers, protocol, xprt ? xprt->port : 0);
}

void svc_unregister(uint32_t prog, uint32_t vers) {
  SvcCallout *prev = nullptr;
  SvcCallout *s = svc_find(prog, vers, &prev);
  if (!s) return;
  if (prev)
    prev->next = s->next;
  else
    svc_head = s->next;
  free(s);
  pmap_unset(prog, vers);
}

/* ---- replies ---- */

static RpcMsg accepted_reply(Xprt *xprt, int32_t stat) {
  RpcMsg m{};
  m.rm_direction = REPLY;
  m.rm_reply.rp_stat = MSG_ACCEPTED;
  m.rm_reply.rp_acpt.ar_verf = xprt->verf;
  m.rm_reply.rp_acpt.ar_stat = stat;
  return m;
}

int svc_sendreply(Xprt *xprt, XdrProc proc, void *results) {
  RpcMsg m = accepted_reply(xprt, SUCCESS);
  m.rm_reply.rp_acpt.ar_results.where = results;
  m.rm_reply.rp_acpt.ar_results.proc = proc;
  return xprt->ops->xp_reply(xprt, &m);
}

static void send_accept_stat(Xprt *xprt, int32_t stat) {
  RpcMsg m = accepted_reply(xprt, stat);
  xprt->ops->xp_reply(xprt, &m);
}

void svcerr_noproc(Xprt *xprt) { send_accept_stat(xprt, PROC_UNAVAIL); }
void svcerr_decode(Xprt *xprt) { send_accept_stat(xprt, GARBAGE_ARGS); }
void svcerr_systemerr(Xprt *xprt) { send_accept_stat(xprt, SYSTEM_ERR); }
void svcerr_noprog(Xprt *xprt) { send_accept_stat(xprt, PROG_UNAVAIL); }

void svcerr_progvers(Xprt *xprt, uint32_t low, uint32_t high) {
  RpcMsg m = accepted_reply(xprt, PROG_MISMATCH);
  m.rm_reply.rp_acpt.ar_vers.low = low;
  m.rm_reply.rp_acpt.ar_vers.high = high;
  xprt->ops->xp_reply(xprt, &m);
}

void svcerr_auth(Xprt *xprt, int32_t why) {
  RpcMsg m{};
  m.rm_direction = REPLY;
  m.rm_reply.rp_stat = MSG_DENIED;
  m.rm_reply.rp_rjct.rj_stat = AUTH_ERROR;
  m.rm_reply.rp_rjct.rj_why = why;
  xprt->ops->xp_reply(xprt, &m);
}

void svcerr_weakauth(Xprt *xprt) { svcerr_auth(xprt, AUTH_TOOWEAK); }

int svc_authenticate(SvcReq *req, RpcMsg *msg) {
  AuthCall call{};
  call.clntcred = req->rq_clntcred;
  call.reply_verf = &req->rq_xprt->verf;
  int why = svcauth_check(&call, msg);
  req->rq_cred = call.cred;
  req->rq_clntcred = call.clntcred;
  return why;
}

/* ---- serving ---- */

/* Serves the call whose header is in msg: credentials, then the first
 * registration of its program and version, else the standard error reply. */
static void serve_call(Xprt *xprt, RpcMsg *msg, void *clntcred_area) {
  SvcReq req{};
  req.rq_prog = msg->rm_call.cb_prog;
  req.rq_vers = msg->rm_call.cb_vers;
  req.rq_proc = msg->rm_call.cb_proc;
  req.rq_clntcred = clntcred_area;
  req.rq_xprt = xprt;
  int why = svc_authenticate(&req, msg);
  if (why != AUTH_OK) {
    svcerr_auth(xprt, why);
    return;
  }
  bool prog_found = false;
  uint32_t low = 0xFFFFFFFFu, high = 0;
  for (SvcCallout *s = svc_head; s; s = s->next) {
    if (s->prog != req.rq_prog) continue;
    if (s->vers == req.rq_vers) {
      s->dispatch(&req, xprt);
      return;
    }
    prog_found = true;
    if (s->vers < low) low = s->vers;
    if (s->vers > high) high = s->vers;
  }
  if (prog_found)
    svcerr_progvers(xprt, low, high);
  else
    svcerr_noprog(xprt);
}

/* Decodes and serves at most one call of xprt; a transport that died is
 * destroyed. Answers its status afterwards. */
static XprtStat serve_one(Xprt *xprt) {
  /* Per-call storage, so decoding the header and the credentials
   * allocates nothing; it lives until the dispatch routine returns. */
  alignas(8) char cred_area[MAX_AUTH_BYTES];
  alignas(8) char verf_area[MAX_AUTH_BYTES];
  alignas(8) char clntcred_area[MAX_AUTH_BYTES];
  RpcMsg msg{};
  msg.rm_call.cb_cred.oa_base = cred_area;
  msg.rm_call.cb_verf.oa_base = verf_area;
  if (xprt->ops->xp_recv(xprt, &msg)) serve_call(xprt, &msg, clntcred_area);
  XprtStat stat = xprt->ops->xp_stat(xprt);
  if (stat == XPRT_DIED) {
    if (svc_xprt_gone_hook) svc_xprt_gone_hook(xprt);
    xprt->ops->xp_destroy(xprt);
  }
  return stat;
}

XprtStat svc_getreq_xprt(Xprt *xprt) {
  XprtStat stat;
  do {
    stat = serve_one(xprt);
  } while (stat == XPRT_MOREREQS);
  return stat;
}

void svc_getreqset(fd_set *ready) {
  int maxfd = svc_maxfd;
  for (int fd = 0; fd < maxfd && fd < svc_xports_size; fd++) {
    if (!FD_ISSET(fd, ready)) continue;
    Xprt *xprt = svc_xports[fd];
    if (xprt) serve_one(xprt);
  }
}

void svc_getreq(int fd) {
  if (fd < 0 || fd >= FD_SETSIZE) return;
  fd_set one;
  FD_ZERO(&one);
  FD_SET(fd, &one);
  svc_getreqset(&one);
}

static std::atomic<int> svc_stop_asked{0};

void svc_exit(void) { svc_stop_asked.store(1); }

static long long loop_now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* The loop's time spent serving: the turns that ended, and the start of
 * the one under way (0: none). */
static long long svc_busy_total_ms = 0;
static long long svc_turn_began_ms = 0;

long long svc_loop_busy_ms(void) {
  long long busy = svc_busy_total_ms;
  if (svc_turn_began_ms != 0) busy += loop_now_ms() - svc_turn_began_ms;
  return busy;
}

/* Every registered transport says what it waits for; one select covers
 * them all, bounded by the nearest time a transport must be visited. Then
 * each transport that is ready, due, or whose time has come gets one turn,
 * in increasing descriptor order: one connection never keeps the loop from
 * the others, whatever it sends or fails to read. */
int svc_run_turn(int max_wait_ms) {
  fd_set rd, wr, due;
  FD_ZERO(&rd);
  FD_ZERO(&wr);
  FD_ZERO(&due);
  int maxfd = svc_maxfd;
  long long now = loop_now_ms();
  long long wake = max_wait_ms < 0 ? -1 : now + max_wait_ms;
  bool any_due = false;
  for (int fd = 0; fd < maxfd && fd < svc_xports_size; fd++) {
    Xprt *xprt = svc_xports[fd];
    if (!xprt) continue;
    int visit_in = -1;
    int want = xprt->ops->xp_wait ? xprt->ops->xp_wait(xprt, &visit_in) : SVC_WAIT_READ;
    if (want & SVC_WAIT_READ) FD_SET(fd, &rd);
    if (want & SVC_WAIT_WRITE) FD_SET(fd, &wr);
    if (want & SVC_TURN_DUE) {
      FD_SET(fd, &due);
      any_due = true;
    } else if (visit_in >= 0) {
      long long at = now + visit_in;
      if (wake < 0 || at < wake) wake = at;
    }
  }
  timeval tv{};
  timeval *limit = nullptr;
  if (any_due) {
    limit = &tv;
  } else if (wake >= 0) {
    long long left = wake - now;
    if (left < 0) left = 0;
    tv.tv_sec = (time_t)(left / 1000);
    tv.tv_usec = (suseconds_t)(left % 1000) * 1000;
    limit = &tv;
  }
  fd_set rd_ready = rd, wr_ready = wr;
  int n = select(maxfd, &rd_ready, &wr_ready, nullptr, limit);
  if (svc_stop_asked.load()) return 0;
  if (n < 0) {
    if (errno == EINTR) return 0;
    return -1;
  }
  now = loop_now_ms();
  svc_turn_began_ms = now;
  bool served = false;
  for (int fd = 0; fd < maxfd && fd < svc_xports_size; fd++) {
    Xprt *xprt = svc_xports[fd];
    if (!xprt) continue;
    bool visit = FD_ISSET(fd, &due) || FD_ISSET(fd, &rd_ready) || FD_ISSET(fd, &wr_ready);
    if (!visit && xprt->ops->xp_wait) {
      /* Its time may have come (a record or reply overdue). */
      int visit_in = -1;
      int want = xprt->ops->xp_wait(xprt, &visit_in);
      visit = (want & SVC_TURN_DUE) != 0 || visit_in == 0;
    }
    if (!visit) continue;
    serve_one(xprt);
    served = true;
  }
  svc_busy_total_ms += loop_now_ms() - svc_turn_began_ms;
  svc_turn_began_ms = 0;
  return served ? 1 : 0;
}

void svc_run(void) {
  for (;;) {
    if (svc_stop_asked.load()) return;
    if (svc_run_turn(-1) < 0) return;
  }
}
