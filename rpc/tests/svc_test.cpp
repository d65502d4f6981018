/* The service registry and the serving of one transport, with a scripted
 * transport standing in for TCP or UDP: registration rules, the descriptor
 * table, the reply chosen for each call, and the transport status loop. */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <vector>

#include "rpc/svc.h"

namespace {

/* ---- a scripted transport ---- */

struct ScriptedCall {
  // Fields that fake_recv copies into the decoded call; prog, vers and proc choose the registry
  // entry and the reply.
  uint32_t prog, vers, proc;
  int32_t flavor;
  std::vector<uint8_t> cred; /* credential body */
};

// One reply as fake_reply saw it, flattened so a test can compare it with an expected value.
struct Sent {
  int32_t reply_stat;
  int32_t stat; /* accept_stat or reject_stat */
  // Set only for PROG_MISMATCH; otherwise they stay zero from the value-initialised Sent, which is
  // what the expected rows hold.
  uint32_t low, high;
  int32_t why;
};

// State shared by a test and its fake transport, reached through the transport's p1 pointer.
struct Script {
  std::deque<ScriptedCall> calls;   /* one per xp_recv; empty: recv answers 0 */
  std::deque<XprtStat> stats;       /* one per xp_stat */
  // Replies in the order xp_reply was called; tests expect exactly one per served call.
  std::vector<Sent> sent;
  std::vector<uint32_t> dispatched; /* procedures that reached a dispatcher */
  // Counts xp_destroy calls; the status loop is expected to destroy a transport whose status is
  // XPRT_DIED.
  int destroyed = 0;
};

// Every fake op goes through this, so a transport used with them must have p1 pointing at a
// Script.
Script *script_of(Xprt *x) { return static_cast<Script *>(x->p1); }

// Hands out the next scripted call, or returns 0 when the queue is empty, which the tests use as a
// call that cannot be decoded.
int fake_recv(Xprt *x, RpcMsg *msg) {
  Script *s = script_of(x);
  if (s->calls.empty()) return 0;
  ScriptedCall c = s->calls.front();
  s->calls.pop_front();
  msg->rm_xid = 1;
  msg->rm_direction = CALL;
  msg->rm_call.cb_rpcvers = 2;
  msg->rm_call.cb_prog = c.prog;
  msg->rm_call.cb_vers = c.vers;
  msg->rm_call.cb_proc = c.proc;
  msg->rm_call.cb_cred.oa_flavor = c.flavor;
  msg->rm_call.cb_cred.oa_length = (uint32_t)c.cred.size();
  // The body goes into the buffer that oa_base already points to; an empty credential leaves that
  // buffer untouched.
  if (!c.cred.empty()) memcpy(msg->rm_call.cb_cred.oa_base, c.cred.data(), c.cred.size());
  // The verifier is always AUTH_NULL with no body, so only the credential decides the
  // authentication outcome.
  msg->rm_call.cb_verf.oa_flavor = AUTH_NULL;
  msg->rm_call.cb_verf.oa_length = 0;
  return 1;
}
// Pops one status per call; an empty queue answers XPRT_IDLE, so a test that queues nothing has
// one call served before the loop stops.
XprtStat fake_stat(Xprt *x) {
  Script *s = script_of(x);
  XprtStat st = s->stats.empty() ? XPRT_IDLE : s->stats.front();
  if (!s->stats.empty()) s->stats.pop_front();
  return st;
}
int fake_getargs(Xprt *, XdrProc, void *) { return 1; }
// Records the reply instead of encoding it: accepted replies keep ar_stat and, for PROG_MISMATCH,
// the version range; denied replies keep rj_stat and rj_why.
int fake_reply(Xprt *x, RpcMsg *m) {
  Sent s{};
  s.reply_stat = m->rm_reply.rp_stat;
  if (s.reply_stat == MSG_ACCEPTED) {
    s.stat = m->rm_reply.rp_acpt.ar_stat;
    if (s.stat == PROG_MISMATCH) {
      s.low = m->rm_reply.rp_acpt.ar_vers.low;
      s.high = m->rm_reply.rp_acpt.ar_vers.high;
    }
  } else {
    s.stat = m->rm_reply.rp_rjct.rj_stat;
    s.why = m->rm_reply.rp_rjct.rj_why;
  }
  script_of(x)->sent.push_back(s);
  return 1;
}
int fake_freeargs(Xprt *, XdrProc, void *) { return 1; }
void fake_destroy(Xprt *x) { script_of(x)->destroyed++; }
// Every control request is refused.
int fake_control(Xprt *, uint32_t, void *) { return 0; }

const XprtOps fake_ops = {
    .xp_recv = fake_recv,
    .xp_stat = fake_stat,
    .xp_getargs = fake_getargs,
    .xp_reply = fake_reply,
    .xp_freeargs = fake_freeargs,
    .xp_destroy = fake_destroy,
    .xp_control = fake_control,
    .xp_wait = nullptr,
};

// The uid that dispatch_a saw in the last AUTH_UNIX call; a test resets it before use.
uint32_t last_uid = 0;

// Records the procedure and reads the uid from the decoded credential that the runtime placed in
// rq_clntcred, then sends an empty success reply.
void dispatch_a(SvcReq *req, Xprt *x) {
  script_of(x)->dispatched.push_back(req->rq_proc);
  if (req->rq_cred.oa_flavor == AUTH_UNIX)
    last_uid = static_cast<AuthUnixArea *>(req->rq_clntcred)->parms.aup_uid;
  svc_sendreply(x, xdr_void, nullptr);
}
// Its registration is refused in these tests, so no call reaches it; it serves only as a routine
// different from dispatch_a.
void dispatch_b(SvcReq *, Xprt *x) { svcerr_noproc(x); }

// OTHER_PROG + 1 serves as a program that no test registers.
enum : uint32_t { PROG = 0x20000177, OTHER_PROG = 0x20000178 };

/* Registrations are process-wide and never removed by the runtime, so the
 * fixture registers once: PROG versions 3 and 5 with dispatch_a. */
class SvcRegistry : public testing::Test {
 protected:
  // Runs once per suite; registering versions 3 and 5 is why a call for PROG version 4 expects the
  // range 3 to 5.
  static void SetUpTestSuite() {
    ASSERT_EQ(svc_register(nullptr, PROG, 3, dispatch_a, 0), 1);
    ASSERT_EQ(svc_register(nullptr, PROG, 5, dispatch_a, 0), 1);
  }
  Script script;
  Xprt xprt{};
  // The reply verifier is built here through xprt.verf.oa_base, so this buffer must live as long
  // as xprt.
  char verf_body[MAX_AUTH_BYTES];
  void SetUp() override {
    xprt.sock = -1;
    xprt.ops = &fake_ops;
    xprt.verf.oa_base = verf_body;
    xprt.p1 = &script;
  }
};

// Walks the global callout list and counts entries that match both prog and vers, so a duplicate
// entry would count 2.
int count_entries(uint32_t prog, uint32_t vers) {
  int n = 0;
  for (SvcCallout *s = svc_head; s; s = s->next) n += s->prog == prog && s->vers == vers;
  return n;
}

TEST_F(SvcRegistry, SameRoutineTwiceLeavesOneEntryAnotherRoutineFails) {
  // Registering the same routine again for a (prog, vers) that is taken succeeds and adds no
  // entry.
  EXPECT_EQ(svc_register(nullptr, PROG, 3, dispatch_a, 0), 1);
  EXPECT_EQ(count_entries(PROG, 3), 1);
  EXPECT_EQ(svc_register(nullptr, PROG, 3, dispatch_b, 0), 0);
  EXPECT_EQ(count_entries(PROG, 3), 1);
}

// Builds an AUTH_UNIX body in big-endian XDR: stamp 0, then a name of length 4 with "host" and no
// padding, uid, gid 100, and ngids gids 0 to ngids-1; unix_cred(1234, 2) is 24 + 8 = 32 bytes.
std::vector<uint8_t> unix_cred(uint32_t uid, uint32_t ngids) {
  std::vector<uint8_t> b;
  auto put = [&](uint32_t v) {
    for (int k = 3; k >= 0; k--) b.push_back((uint8_t)(v >> (8 * k)));
  };
  put(0);
  put(4);
  for (char c : std::string("host")) b.push_back((uint8_t)c);
  put(uid);
  put(100);
  put(ngids);
  for (uint32_t i = 0; i < ngids; i++) put(i);
  return b;
}

struct CallCase {
  const char *name;
  ScriptedCall call;
  bool dispatched;
  Sent reply;
};

TEST_F(SvcRegistry, EachCallGetsItsReply) {
  // Flavor 7 and AUTH_SHORT are both expected to be rejected with AUTH_REJECTEDCRED, while a
  // credential with 17 gids fails to decode with AUTH_BADCRED.
  const CallCase cases[] = {
      {"RegisteredVersionIsDispatched", {PROG, 3, 7, AUTH_NULL, {}}, true, {MSG_ACCEPTED, SUCCESS, 0, 0, 0}},
      {"OtherVersionGetsRangeOfRegistered", {PROG, 4, 7, AUTH_NULL, {}}, false, {MSG_ACCEPTED, PROG_MISMATCH, 3, 5, 0}},
      {"UnknownProgramGetsProgUnavail", {OTHER_PROG + 1, 3, 7, AUTH_NULL, {}}, false, {MSG_ACCEPTED, PROG_UNAVAIL, 0, 0, 0}},
      {"AuthShortIsRejectedCred", {PROG, 3, 7, AUTH_SHORT, {}}, false, {MSG_DENIED, AUTH_ERROR, 0, 0, AUTH_REJECTEDCRED}},
      {"FlavorSevenIsRejectedCred", {PROG, 3, 7, 7, {}}, false, {MSG_DENIED, AUTH_ERROR, 0, 0, AUTH_REJECTEDCRED}},
      {"AuthUnixIsDispatched", {PROG, 3, 8, AUTH_UNIX, unix_cred(1234, 2)}, true, {MSG_ACCEPTED, SUCCESS, 0, 0, 0}},
      {"AuthUnixWithSeventeenGidsIsBadCred", {PROG, 3, 8, AUTH_UNIX, unix_cred(1, 17)}, false, {MSG_DENIED, AUTH_ERROR, 0, 0, AUTH_BADCRED}},
  };
  for (const CallCase &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh script for each row keeps earlier replies and dispatches out of the checks; p1 still
    // points at it.
    script = Script{};
    script.calls.push_back(c.call);
    EXPECT_EQ(svc_getreq_xprt(&xprt), XPRT_IDLE);
    ASSERT_EQ(script.sent.size(), 1u);
    EXPECT_EQ(script.sent[0].reply_stat, c.reply.reply_stat);
    EXPECT_EQ(script.sent[0].stat, c.reply.stat);
    EXPECT_EQ(script.sent[0].low, c.reply.low);
    EXPECT_EQ(script.sent[0].high, c.reply.high);
    EXPECT_EQ(script.sent[0].why, c.reply.why);
    EXPECT_EQ(script.dispatched.size(), c.dispatched ? 1u : 0u);
  }
}

TEST_F(SvcRegistry, AuthUnixCredentialsReachTheDispatcher) {
  last_uid = 0;
  script.calls.push_back({PROG, 3, 1, AUTH_UNIX, unix_cred(4321, 0)});
  svc_getreq_xprt(&xprt);
  EXPECT_EQ(last_uid, 4321u);
}

// With statuses MOREREQS, MOREREQS, IDLE the loop must keep receiving and serve procedures 1, 2
// and 3 in order before it returns IDLE.
TEST_F(SvcRegistry, MoreRequestsAreServedBeforeReturning) {
  for (uint32_t p = 1; p <= 3; p++) script.calls.push_back({PROG, 5, p, AUTH_NULL, {}});
  script.stats = {XPRT_MOREREQS, XPRT_MOREREQS, XPRT_IDLE};
  EXPECT_EQ(svc_getreq_xprt(&xprt), XPRT_IDLE);
  EXPECT_EQ(script.dispatched, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(script.destroyed, 0);
}

// No call is queued, so fake_recv fails and no reply goes out; the single XPRT_DIED status makes
// the loop destroy the transport once and return that status.
TEST_F(SvcRegistry, UndecodableCallGetsNoReplyAndDeadTransportIsDestroyed) {
  script.stats = {XPRT_DIED};
  EXPECT_EQ(svc_getreq_xprt(&xprt), XPRT_DIED);
  EXPECT_TRUE(script.sent.empty());
  EXPECT_EQ(script.destroyed, 1);
}

// maxfd is one past the highest registered descriptor: 206 after 205, then 201 when 205 leaves,
// then the earlier value when 200 leaves too.
TEST_F(SvcRegistry, DescriptorTableTracksHighestDescriptor) {
  Xprt a{}, b{}, c{};
  a.sock = 200;
  b.sock = 205;
  c.sock = 1024; /* beyond the loop's descriptor set */
  int before = svc_get_maxfd();
  // Existing descriptors must be below 200 for 200 and 205 to be the highest.
  ASSERT_LT(before, 200);
  EXPECT_EQ(xprt_register(&a), 1);
  EXPECT_EQ(xprt_register(&b), 1);
  EXPECT_EQ(svc_get_maxfd(), 206);
  EXPECT_TRUE(FD_ISSET(205, &svc_fdset));
  EXPECT_EQ(xprt_register(&c), 0);
  EXPECT_EQ(svc_get_maxfd(), 206);
  /* Unregistering a transport that is not the entry of its descriptor
   * changes nothing. */
  Xprt impostor{};
  impostor.sock = 205;
  xprt_unregister(&impostor);
  EXPECT_EQ(svc_xports[205], &b);
  xprt_unregister(&b);
  EXPECT_FALSE(FD_ISSET(205, &svc_fdset));
  EXPECT_EQ(svc_get_maxfd(), 201);
  xprt_unregister(&a);
  EXPECT_EQ(svc_get_maxfd(), before);
}

TEST_F(SvcRegistry, ReadySetIsServedInIncreasingOrder) {
  Script s1, s2;
  Xprt x1{}, x2{};
  // The copies share fake_ops and the fixture's verifier buffer, but each has its own Script, so
  // each descriptor's dispatch lands in its own record.
  x1 = xprt;
  x2 = xprt;
  x1.sock = 301;
  x1.p1 = &s1;
  x2.sock = 300;
  x2.p1 = &s2;
  s1.calls.push_back({PROG, 3, 11, AUTH_NULL, {}});
  s2.calls.push_back({PROG, 3, 10, AUTH_NULL, {}});
  ASSERT_EQ(xprt_register(&x1), 1);
  ASSERT_EQ(xprt_register(&x2), 1);
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(300, &ready);
  FD_SET(301, &ready);
  svc_getreqset(&ready);
  EXPECT_EQ(s2.dispatched, (std::vector<uint32_t>{10}));
  EXPECT_EQ(s1.dispatched, (std::vector<uint32_t>{11}));
  // Unregistering both restores the table so later tests see the earlier maxfd.
  xprt_unregister(&x1);
  xprt_unregister(&x2);
}

/* ---- control requests of the real transports ---- */

struct ControlCase {
  uint32_t request;
  // Expected answers of the TCP listener and the fd connection; the UDP transport is expected to
  // refuse every request.
  int listener_answer, connection_answer;
};

// Binding to port 0 lets the kernel pick the port, which the listener must report as nonzero.
TEST(SvcControl, AnswersOfListenerConnectionAndUdp) {
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  Xprt *listener = svctcp_create(ls, 0, 0);
  ASSERT_NE(listener, nullptr);
  EXPECT_NE(listener->port, 0);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  Xprt *conn = svcfd_create(sv[0], 0, 0);
  ASSERT_NE(conn, nullptr);
  int us = socket(AF_INET, SOCK_DGRAM, 0);
  Xprt *udp = svcudp_create(us);
  ASSERT_NE(udp, nullptr);

  const ControlCase cases[] = {
      {SVCSET_THREADED, 1, 0}, {SVCGET_TLS_CAPABLE, 1, 1}, {SVCGET_TLS_CTX, 1, 1},
      {SVCGET_TLS_SESSION, 1, 1}, {99, 0, 0},
  };
  for (const ControlCase &c : cases) {
    SCOPED_TRACE(c.request);
    // out starts non-null, so finding nullptr after a TLS CTX or SESSION query shows the transport
    // wrote the slot.
    void *out = reinterpret_cast<void *>(0x1);
    int capable = 7;
    // SVCGET_TLS_CAPABLE takes an int; every other request takes a pointer slot.
    void *arg = c.request == SVCGET_TLS_CAPABLE ? static_cast<void *>(&capable) : &out;
    EXPECT_EQ(svc_control(listener, c.request, arg), c.listener_answer);
    out = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(svc_control(conn, c.request, arg), c.connection_answer);
    if (c.request == SVCGET_TLS_CAPABLE) {
      // capable starts at 7, so a 1 here shows a transport wrote it.
      EXPECT_EQ(capable, 1);
    }
    if (c.request == SVCGET_TLS_CTX || c.request == SVCGET_TLS_SESSION) {
      EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(svc_control(udp, c.request, arg), 0);
  }
  /* Upgrade requests on a connection: none refused, the first taken, a
   * second refused. */
  SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
  // A null context is refused, the first real one is taken, and a second is refused; the query
  // then returns the context that was taken.
  EXPECT_EQ(svc_control(conn, SVCSET_TLS_CTX, nullptr), 0);
  EXPECT_EQ(svc_control(conn, SVCSET_TLS_CTX, ctx), 1);
  EXPECT_EQ(svc_control(conn, SVCSET_TLS_CTX, ctx), 0);
  SSL_CTX *got = nullptr;
  EXPECT_EQ(svc_control(conn, SVCGET_TLS_CTX, &got), 1);
  EXPECT_EQ(got, ctx);
  EXPECT_EQ(svc_control(udp, SVCSET_TLS_CTX, ctx), 0);

  // sv[1] was never given to a transport, so the test closes it itself.
  conn->ops->xp_destroy(conn);
  udp->ops->xp_destroy(udp);
  listener->ops->xp_destroy(listener);
  close(sv[1]);
  SSL_CTX_free(ctx);
}

TEST(SvcControl, ReservedPortBindRefusesOtherFamilies) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  // An AF_INET6 family in an AF_INET address must make bindresvport fail with -1 and EPFNOSUPPORT.
  a.sin_family = AF_INET6;
  errno = 0;
  EXPECT_EQ(bindresvport(s, &a), -1);
  EXPECT_EQ(errno, EPFNOSUPPORT);
  close(s);
}

}  // namespace
