/* UDP transport: one call per datagram. The call is decoded from a memory
 * stream that covers exactly the received datagram, and the reply is
 * encoded into the same 8800-byte buffer and sent back to the sender. No
 * record marking, no scrambling, no TLS: every control request is refused. */
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "rpc/svc.h"

struct SvcUdpData {
  uint32_t bufsize;
  uint32_t xid;
  XdrStream xdrs;
  char verf_body[MAX_AUTH_BYTES];
  void *cache; /* duplicate-request cache: never made */
  sockaddr_storage sender; /* full address of the last sender, either family */
  socklen_t sender_len;
};

static int svcudp_recv(Xprt *xprt, RpcMsg *msg);
static XprtStat svcudp_stat(Xprt *) { return XPRT_IDLE; }
static int svcudp_getargs(Xprt *xprt, XdrProc proc, void *args);
static int svcudp_reply(Xprt *xprt, RpcMsg *msg);
static int svcudp_freeargs(Xprt *xprt, XdrProc proc, void *args);
static void svcudp_destroy(Xprt *xprt);
static int svcudp_control(Xprt *, uint32_t, void *) { return 0; }

static const XprtOps svcudp_ops = {
    .xp_recv = svcudp_recv,
    .xp_stat = svcudp_stat,
    .xp_getargs = svcudp_getargs,
    .xp_reply = svcudp_reply,
    .xp_freeargs = svcudp_freeargs,
    .xp_destroy = svcudp_destroy,
    .xp_control = svcudp_control,
    .xp_wait = nullptr, /* waits to read, without limit */
};

static SvcUdpData *udp_of(Xprt *xprt) { return static_cast<SvcUdpData *>(xprt->p2); }

Xprt *svcudp_bufcreate(int sock, uint32_t sendsize, uint32_t recvsize) {
  bool made = false;
  if (sock < 0) {
    sock = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (sock < 0) return nullptr;
    made = true;
  }
  /* A socket the broker bound keeps its address: both binds then fail,
   * which is expected and ignored. */
  if (bindresvport(sock, nullptr) != 0) {
    sockaddr_in any{};
    any.sin_family = AF_INET;
    (void)bind(sock, reinterpret_cast<sockaddr *>(&any), sizeof any);
  }
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  int port = -1;
  if (getsockname(sock, reinterpret_cast<sockaddr *>(&ss), &len) == 0) {
    if (ss.ss_family == AF_INET) port = ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6) port = ntohs(reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port);
  }
  uint32_t size = sendsize > recvsize ? sendsize : recvsize;
  size = (size + 3) & ~3u;
  Xprt *xprt = nullptr;
  SvcUdpData *su = nullptr;
  char *buf = nullptr;
  if (port >= 0 && size > 0) {
    xprt = static_cast<Xprt *>(calloc(1, sizeof(Xprt)));
    su = static_cast<SvcUdpData *>(calloc(1, sizeof(SvcUdpData)));
    buf = static_cast<char *>(calloc(1, size));
  }
  if (xprt && su && buf) {
    su->bufsize = size;
    xdrmem_create(&su->xdrs, buf, size, XDR_DECODE);
    xprt->sock = sock;
    xprt->port = (uint16_t)port;
    xprt->ops = &svcudp_ops;
    xprt->verf.oa_base = su->verf_body;
    xprt->p1 = buf;
    xprt->p2 = su;
    /* A transport the loop cannot wait on would never be served. */
    if (xprt_register(xprt)) return xprt;
  }
  free(xprt);
  free(su);
  free(buf);
  if (made) close(sock);
  return nullptr;
}

Xprt *svcudp_create(int sock) { return svcudp_bufcreate(sock, UDPMSGSIZE, UDPMSGSIZE); }

int svcudp_enablecache(Xprt *, uint32_t) { return 0; }

int svcudp_sender(const Xprt *xprt, sockaddr_storage *addr, socklen_t *len) {
  if (!xprt || xprt->ops != &svcudp_ops) return 0;
  const SvcUdpData *su = static_cast<const SvcUdpData *>(xprt->p2);
  *addr = su->sender;
  *len = su->sender_len;
  return 1;
}

static int svcudp_recv(Xprt *xprt, RpcMsg *msg) {
  SvcUdpData *su = udp_of(xprt);
  char *buf = static_cast<char *>(xprt->p1);
  ssize_t n;
  do {
    su->sender_len = sizeof su->sender;
    n = recvfrom(xprt->sock, buf, su->bufsize, 0, reinterpret_cast<sockaddr *>(&su->sender),
                 &su->sender_len);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return 0;
  size_t copy = su->sender_len < sizeof xprt->raddr ? su->sender_len : sizeof xprt->raddr;
  memset(&xprt->raddr, 0, sizeof xprt->raddr);
  memcpy(&xprt->raddr, &su->sender, copy);
  xprt->addrlen = (int32_t)su->sender_len;
  if (n < 16) return 0;
  /* Decode only the datagram's own bytes, never what an earlier, longer
   * one left in the buffer. */
  xdrmem_create(&su->xdrs, buf, (uint32_t)n, XDR_DECODE);
  if (!xdr_callmsg(&su->xdrs, msg)) return 0;
  su->xid = msg->rm_xid;
  return 1;
}

static int svcudp_getargs(Xprt *xprt, XdrProc proc, void *args) {
  return proc(&udp_of(xprt)->xdrs, args);
}

static int svcudp_freeargs(Xprt *xprt, XdrProc proc, void *args) {
  XdrStream *xdrs = &udp_of(xprt)->xdrs;
  xdrs->x_op = XDR_FREE;
  return proc(xdrs, args);
}

static int send_datagram(Xprt *xprt, uint32_t len) {
  SvcUdpData *su = udp_of(xprt);
  ssize_t n;
  do {
    n = sendto(xprt->sock, xprt->p1, len, 0, reinterpret_cast<sockaddr *>(&su->sender),
               su->sender_len);
  } while (n < 0 && errno == EINTR);
  return n == (ssize_t)len;
}

static int svcudp_reply(Xprt *xprt, RpcMsg *msg) {
  SvcUdpData *su = udp_of(xprt);
  char *buf = static_cast<char *>(xprt->p1);
  xdrmem_create(&su->xdrs, buf, su->bufsize, XDR_ENCODE);
  msg->rm_xid = su->xid;
  if (xdr_replymsg(&su->xdrs, msg)) return send_datagram(xprt, su->xdrs.x_ops->x_getpostn(&su->xdrs));
  /* Results that do not encode (or do not fit the datagram): the sender
   * gets SYSTEM_ERR rather than a cut-short reply or silence. */
  RpcMsg err{};
  err.rm_xid = su->xid;
  err.rm_direction = REPLY;
  err.rm_reply.rp_stat = MSG_ACCEPTED;
  err.rm_reply.rp_acpt.ar_verf = xprt->verf;
  err.rm_reply.rp_acpt.ar_stat = SYSTEM_ERR;
  xdrmem_create(&su->xdrs, buf, su->bufsize, XDR_ENCODE);
  if (xdr_replymsg(&su->xdrs, &err)) send_datagram(xprt, su->xdrs.x_ops->x_getpostn(&su->xdrs));
  return 0;
}

static void svcudp_destroy(Xprt *xprt) {
  SvcUdpData *su = udp_of(xprt);
  xprt_unregister(xprt);
  close(xprt->sock);
  su->xdrs.x_ops->x_destroy(&su->xdrs);
  free(xprt->p1);
  free(su);
  free(xprt);
}
