// Port-mapper records, the call header, the null authenticator, and the
// port-mapper calls against a real port mapper on this host (rpcbind; the
// live tests are skipped when none runs and none can be started).
#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

#include <atomic>

#include "rpc/clnt.h"
#include "rpc/pmap.h"
#include "rpc/svc.h"
#include "rpc/tests/wire_bytes.h"

namespace {

// Returns the bytes written so far, from the start of buf up to the stream's current position. It
// only makes sense for an encode stream created over that same buf.
Bytes encoded(XdrStream *x, char *buf) {
  return Bytes(buf, buf + x->x_ops->x_getpostn(x));
}

// Counted opaque payload. On decode, xdr_bytes fills len and allocates val, which xdr_free later
// releases.
struct Blob {
  uint32_t len;
  char *val;
};
// Caps the payload at 1024 bytes in both directions.
int xdr_blob(XdrStream *x, Blob *b) { return xdr_bytes(x, &b->val, &b->len, 1024); }

// The expected words are the xid, message type 0 (a call), RPC version 2, program 300272
// (0x000494F0) and version 2. Credentials and verifier are not part of the header.
TEST(ClntCodecs, CallHeaderIsXidCallVersionTwoProgramVersion) {
  char buf[64];
  XdrStream x;
  xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
  RpcMsg m;
  memset(&m, 0, sizeof m);
  m.rm_xid = 0x11223344u;
  m.rm_call.cb_prog = 300272;
  m.rm_call.cb_vers = 2;
  ASSERT_EQ(xdr_callhdr(&x, &m), 1);
  EXPECT_EQ(encoded(&x, buf), hex("11223344 00000000 00000002 000494F0 00000002"));
  // Re-creates the stream over the same buffer in decode mode. The expectation is that xdr_callhdr
  // then returns 0.
  xdrmem_create(&x, buf, sizeof buf, XDR_DECODE);
  EXPECT_EQ(xdr_callhdr(&x, &m), 0);
}

// authnone_create hands back the same pointer on every call. Marshalling writes a credential and a
// verifier, each as flavor 0 and length 0, which gives four zero words.
TEST(ClntCodecs, NullAuthenticatorIsSharedAndMarshalsTwoEmptyNullAuths) {
  Auth *a = authnone_create();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(authnone_create(), a);
  EXPECT_EQ(a->ah_cred.oa_flavor, AUTH_NULL);
  EXPECT_EQ(a->ah_cred.oa_length, 0u);
  char buf[64];
  XdrStream x;
  xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
  ASSERT_EQ(a->ah_ops->ah_marshal(a, &x), 1);
  EXPECT_EQ(encoded(&x, buf), hex("00000000 00000000 00000000 00000000"));
  // Destroying the shared one leaves it usable.
  a->ah_ops->ah_destroy(a);
  // A fresh encode stream shows that marshalling still succeeds after ah_destroy on the shared
  // instance.
  xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
  EXPECT_EQ(authnone_create()->ah_ops->ah_marshal(authnone_create(), &x), 1);
}

// 100000 is 0x000186A0 and port 111 is 0x0000006F, each written as one 4-byte unit.
TEST(ClntCodecs, MappingIsFourUnits) {
  char buf[64];
  XdrStream x;
  xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
  PortMapping m = {100000, 2, 6, 111};
  ASSERT_EQ(xdr_pmap(&x, &m), 1);
  EXPECT_EQ(encoded(&x, buf), hex("000186A0 00000002 00000006 0000006F"));
}

// Each entry is a flag of 1 followed by prog 300272, vers 2, a protocol (6, then 17) and a port
// (3000 = 0xBB8, then 3001 = 0xBB9). The final 0 flag ends the list.
const char *kTwoMappings =
    "00000001 000494F0 00000002 00000006 00000BB8"
    "00000001 000494F0 00000002 00000011 00000BB9"
    "00000000";

// Encodes a two-node list built on the stack, then decodes the same bytes into a heap-allocated
// list and checks both nodes and the null terminator.
TEST(ClntCodecs, MappingListIsMoreFlagsEachFollowedByAMapping) {
  PortMapList second = {{300272, 2, 17, 3001}, nullptr};
  PortMapList first = {{300272, 2, 6, 3000}, &second};
  PortMapList *head = &first;
  char buf[128];
  XdrStream x;
  xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
  ASSERT_EQ(xdr_pmaplist(&x, &head), 1);
  EXPECT_EQ(encoded(&x, buf), hex(kTwoMappings));

  Bytes wire = hex(kTwoMappings);
  xdrmem_create(&x, reinterpret_cast<char *>(wire.data()), static_cast<uint32_t>(wire.size()), XDR_DECODE);
  PortMapList *got = nullptr;
  ASSERT_EQ(xdr_pmaplist(&x, &got), 1);
  ASSERT_NE(got, nullptr);
  ASSERT_NE(got->pml_next, nullptr);
  EXPECT_EQ(got->pml_map.pm_prot, 6u);
  EXPECT_EQ(got->pml_map.pm_port, 3000u);
  EXPECT_EQ(got->pml_next->pml_map.pm_prot, 17u);
  EXPECT_EQ(got->pml_next->pml_map.pm_port, 3001u);
  EXPECT_EQ(got->pml_next->pml_next, nullptr);
  // Freeing through the list codec releases every decoded node and resets the head pointer to
  // null, which the next line checks.
  xdr_free(xdr_proc<xdr_pmaplist>, &got);
  EXPECT_EQ(got, nullptr);
}

// Every malformed input must make the decode return 0 and leave behind whatever partial list was
// built, in a form xdr_free can release.
TEST(ClntCodecs, MappingListDecodeFailuresLeaveAFreeableList) {
  struct Case {
    const char *name;
    Bytes wire;
  };
  // Over the cap: PMAP_LIST_MAX + 1 entries, then the end.
  Bytes endless;
  // One list entry: flag 1, then prog 1, vers 1, protocol 6, port 1.
  Bytes entry = hex("00000001 00000001 00000001 00000006 00000001");
  // Running i from 0 through PMAP_LIST_MAX inclusive appends PMAP_LIST_MAX + 1 entries.
  for (uint32_t i = 0; i <= PMAP_LIST_MAX; i++) endless.insert(endless.end(), entry.begin(), entry.end());
  Bytes end = hex("00000000");
  endless.insert(endless.end(), end.begin(), end.end());
  const Case cases[] = {
      {"truncated inside the second mapping", hex("00000001 000494F0 00000002 00000006 00000BB8"
                                                   "00000001 000494F0 00000002")},
      {"missing final flag", hex("00000001 000494F0 00000002 00000006 00000BB8")},
      {"longer than the cap", endless},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes wire = c.wire;
    XdrStream x;
    xdrmem_create(&x, reinterpret_cast<char *>(wire.data()), static_cast<uint32_t>(wire.size()), XDR_DECODE);
    PortMapList *got = nullptr;
    EXPECT_EQ(xdr_pmaplist(&x, &got), 0);
    xdr_free(xdr_proc<xdr_pmaplist>, &got); // leak-checked under ASan
    EXPECT_EQ(got, nullptr);
  }
}

// Fields are prog, vers, proc, arglen (starting at 0), the argument codec and the argument. The
// blob encodes as a 4-byte length, 5 bytes of data and 3 pad bytes, so arglen is 12 (0x0C). That
// value goes on the wire ahead of the arguments and is also stored back into a.arglen.
TEST(ClntCodecs, RemoteCallArgumentsCarryTheirEncodedLength) {
  char hello[] = "hello";
  Blob b = {5, hello};
  RmtCallArgs a = {300272, 2, 5, 0, xdr_proc<xdr_blob>, &b};
  char buf[128];
  XdrStream x;
  xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
  ASSERT_EQ(xdr_rmtcall_args(&x, &a), 1);
  EXPECT_EQ(encoded(&x, buf), hex("000494F0 00000002 00000005 0000000C 00000005 68656C6C 6F000000"));
  EXPECT_EQ(a.arglen, 12u);
}

// The results are the port, a byte count, and then the results themselves. Decoding the results
// must stay within that count. In the second case the count is 4, but the blob needs 12 bytes. In
// the third case the bytes stop partway through.
TEST(ClntCodecs, RemoteCallResultsMustFitTheirLength) {
  struct Case {
    const char *wire;
    int ok;
  };
  const Case cases[] = {
      {"0000006F 0000000C 00000005 68656C6C 6F000000", 1},
      {"0000006F 00000004 00000005 68656C6C 6F000000", 0}, // results overrun their count
      {"0000006F 0000000C 00000005 6865", 0},              // cut short
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.wire);
    Bytes wire = hex(c.wire);
    XdrStream x;
    xdrmem_create(&x, reinterpret_cast<char *>(wire.data()), static_cast<uint32_t>(wire.size()), XDR_DECODE);
    uint32_t port = 0;
    Blob b = {0, nullptr};
    // port receives the first word, resultslen receives the count, and b receives the decoded
    // results.
    RmtCallRes r = {&port, 0, xdr_proc<xdr_blob>, &b};
    EXPECT_EQ(xdr_rmtcallres(&x, &r), c.ok);
    if (c.ok) {
      EXPECT_EQ(port, 111u);
      EXPECT_EQ(r.resultslen, 12u);
      EXPECT_EQ(std::string(b.val, b.len), "hello");
    }
    // Runs on failures too, so that a partially decoded val is released.
    xdr_free(xdr_proc<xdr_blob>, &b);
  }
}

// Whatever interface get_myaddress picks, the port in the result is the port-mapper port 111.
TEST(ClntPmap, MyAddressIsAnIpv4InterfaceWithPortmapperPort) {
  sockaddr_in a{};
  ASSERT_EQ(get_myaddress(&a), 0);
  EXPECT_EQ(a.sin_family, AF_INET);
  EXPECT_EQ(ntohs(a.sin_port), 111);
}

// ---- against a real port mapper ----

sockaddr_in loopback() {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Whether a port mapper answers on 127.0.0.1:111 (a TCP connection to it
// is enough; a bounded wait for its own mapping proves it speaks).
bool portmapper_answers() {
  int sock = -1;
  sockaddr_in a = loopback();
  a.sin_port = htons(PMAPPORT);
  Client *cl = clnttcp_create(&a, PMAPPROG, PMAPVERS, &sock, 0, 0);
  if (cl == nullptr) return false;
  // Calls the null procedure with a 3-second total timeout. Only RPC_SUCCESS counts as an answer.
  int32_t st = clnt_call(cl, PMAPPROC_NULL, xdr_void, nullptr, xdr_void, nullptr, {3, 0});
  clnt_destroy(cl);
  return st == RPC_SUCCESS;
}

// Suite-wide state shared by all live tests. started_ is the pid of a port mapper this process
// forked (0 if none). lock_ is the lock-file descriptor, held from suite setup to teardown. A
// non-empty why_skipped_ makes every test skip.
class ClntPmapLive : public ::testing::Test {
 protected:
  static pid_t started_;
  static int lock_;
  static std::string why_skipped_;

  // The order matters. The lock is taken first, so a port mapper already started by another
  // process is seen as answering. Only then does this process try to start one itself.
  static void SetUpTestSuite() {
    // Test processes that run at once take turns: one of them may start
    // (and later stop) a port mapper that the others would otherwise share.
    lock_ = open("/tmp/qmr_portmapper_test.lock", O_CREAT | O_RDWR, 0666);
    // If the lock file cannot be opened, setup goes on without taking turns.
    if (lock_ >= 0) flock(lock_, LOCK_EX);
    if (portmapper_answers()) return;
    // Starting rpcbind needs root and an executable binary. Without both, the reason is recorded
    // and the tests skip.
    if (geteuid() != 0 || access("/usr/sbin/rpcbind", X_OK) != 0) {
      why_skipped_ = "no port mapper on 127.0.0.1:111 and rpcbind cannot be started (needs root)";
      return;
    }
    pid_t pid = fork();
    // The child replaces itself with rpcbind. -f keeps it in the foreground, so the forked pid
    // stays the port-mapper process that teardown signals and waits for.
    if (pid == 0) {
      // -r: forward remote calls (off by default in this port mapper).
      execl("/usr/sbin/rpcbind", "rpcbind", "-f", "-w", "-r", static_cast<char *>(nullptr));
      // If execl fails, the child exits at once and never runs the test framework's code.
      _exit(127);
    }
    started_ = pid;
    // Polls up to 50 times, 100 ms apart, giving rpcbind about 5 seconds to start answering.
    for (int i = 0; i < 50 && !portmapper_answers(); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!portmapper_answers()) why_skipped_ = "rpcbind was started but does not answer on 127.0.0.1:111";
  }

  // Stops only a port mapper this process started. Closing the descriptor releases the lock for
  // the next waiting process.
  static void TearDownTestSuite() {
    if (started_ > 0) {
      kill(started_, SIGTERM);
      waitpid(started_, nullptr, 0);
      started_ = 0;
    }
    if (lock_ >= 0) close(lock_);
    lock_ = -1;
  }

  void SetUp() override {
    // The skip happens per test, because the suite-level setup cannot skip by itself.
    if (!why_skipped_.empty()) GTEST_SKIP() << why_skipped_;
  }
};
pid_t ClntPmapLive::started_ = 0;
int ClntPmapLive::lock_ = -1;
std::string ClntPmapLive::why_skipped_;

// Linear search for an entry whose four fields all match exactly. An empty list gives false.
bool listed(PortMapList *l, uint32_t prog, uint32_t vers, uint32_t prot, uint32_t port) {
  for (; l != nullptr; l = l->pml_next)
    if (l->pml_map.pm_prog == prog && l->pml_map.pm_vers == vers && l->pml_map.pm_prot == prot &&
        l->pml_map.pm_port == port)
      return true;
  return false;
}

TEST_F(ClntPmapLive, SetThenGetportAndDumpShowTheMappingUntilUnset) {
  struct Case {
    int protocol;
    uint16_t port;
  };
  const Case cases[] = {{IPPROTO_TCP, 40123}, {IPPROTO_UDP, 40124}};
  // Adds the low 16 bits of the pid to 0x40000000, so processes running at once register different
  // numbers. For example, pid 70000 gives 70000 & 0xffff = 0x1170, so prog is 0x40001170.
  const uint32_t prog = 0x40000000u + (static_cast<uint32_t>(getpid()) & 0xffffu);
  sockaddr_in lo = loopback();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.protocol);
    // Clears any mapping left over from an earlier run. The result is ignored because there may be
    // nothing to remove.
    pmap_unset(prog, 1);
    ASSERT_EQ(pmap_set(prog, 1, c.protocol, c.port), 1);
    EXPECT_EQ(pmap_getport(&lo, prog, 1, static_cast<uint32_t>(c.protocol)), c.port);
    PortMapList *maps = pmap_getmaps(&lo);
    EXPECT_TRUE(listed(maps, prog, 1, static_cast<uint32_t>(c.protocol), c.port));
    // The port mapper lists itself on TCP port 111.
    EXPECT_TRUE(listed(maps, PMAPPROG, PMAPVERS, IPPROTO_TCP, PMAPPORT));
    xdr_free(xdr_proc<xdr_pmaplist>, &maps);

    EXPECT_EQ(pmap_unset(prog, 1), 1);
    // Resets the error status, so the check below sees a status set by this pmap_getport and not a
    // stale one.
    rpc_createerr.cf_stat = RPC_SUCCESS;
    EXPECT_EQ(pmap_getport(&lo, prog, 1, static_cast<uint32_t>(c.protocol)), 0);
    EXPECT_EQ(rpc_createerr.cf_stat, RPC_PROGNOTREGISTERED);
    maps = pmap_getmaps(&lo);
    EXPECT_FALSE(listed(maps, prog, 1, static_cast<uint32_t>(c.protocol), c.port));
    xdr_free(xdr_proc<xdr_pmaplist>, &maps);
  }
}

// First, pmap_getport must find the port mapper's own UDP mapping at port 111.
TEST_F(ClntPmapLive, PortmapperFindsItselfAndRejectsUnknownVersion) {
  sockaddr_in lo = loopback();
  EXPECT_EQ(pmap_getport(&lo, PMAPPROG, PMAPVERS, IPPROTO_UDP), PMAPPORT);
  // Version 9 of the port-mapper program does not exist: a mismatch reply.
  int sock = -1;
  lo.sin_port = htons(PMAPPORT);
  // A 1-second retry interval, with a socket the client makes itself.
  Client *cl = clntudp_create(&lo, PMAPPROG, 9, {1, 0}, &sock);
  ASSERT_NE(cl, nullptr);
  EXPECT_EQ(clnt_call(cl, PMAPPROC_NULL, xdr_void, nullptr, xdr_void, nullptr, {5, 0}),
            RPC_PROGVERSMISMATCH);
  RpcErr err;
  clnt_geterr(cl, &err);
  // The mismatch reply carries the supported range: it starts at version 2, and the upper end is
  // at least 2.
  EXPECT_EQ(err.re_vers.low, 2u);
  EXPECT_GE(err.re_vers.high, 2u);
  clnt_destroy(cl);
}

// A UDP echo service in this process (procedure 1 echoes counted bytes),
// served by the runtime's own transport until stopped.
void echo_dispatch(SvcReq *req, Xprt *xprt) {
  // Any procedure other than 1 gets a "no such procedure" reply.
  if (req->rq_proc != 1) {
    svcerr_noproc(xprt);
    return;
  }
  Blob b{0, nullptr};
  if (!svc_getargs(xprt, xdr_proc<xdr_blob>, &b))
    svcerr_decode(xprt);
  else
    svc_sendreply(xprt, xdr_proc<xdr_blob>, &b);
  // Called on both paths, so a buffer decoded before a failure is also released.
  svc_freeargs(xprt, xdr_proc<xdr_blob>, &b);
}

TEST_F(ClntPmapLive, RemoteCallIsForwardedToRegisteredUdpService) {
  // Uses a base different from the other live test's, so the two programs never collide within one
  // process.
  const uint32_t prog = 0x40010000u + (static_cast<uint32_t>(getpid()) & 0xffffu);
  Xprt *x = svcudp_create(-1);
  ASSERT_NE(x, nullptr);
  ASSERT_EQ(svc_register(x, prog, 2, echo_dispatch, 0), 1);
  std::atomic<bool> stop{false};
  // Polls with a 50 ms timeout, so the loop sees stop within about 50 ms and join does not hang.
  std::thread server([&] {
    while (!stop) {
      pollfd p{x->sock, POLLIN, 0};
      if (poll(&p, 1, 50) == 1) svc_getreq_xprt(x);
    }
  });
  // The port the UDP transport got. This is what gets registered, and what the forwarded reply
  // should report.
  const uint16_t served = x->port;
  pmap_unset(prog, 2);
  ASSERT_EQ(pmap_set(prog, 2, IPPROTO_UDP, served), 1);

  sockaddr_in lo = loopback();
  char hello[] = "hello";
  Blob in{5, hello}, out{0, nullptr};
  uint32_t port = 0;
  // Asks the port mapper to forward procedure 1, with a 5-second timeout. port receives the port
  // of the service that answered.
  int32_t st = pmap_rmtcall(&lo, prog, 2, 1, xdr_proc<xdr_blob>, &in, xdr_proc<xdr_blob>, &out, {5, 0}, &port);
  // Cleans up before any assertion. A failed ASSERT would otherwise return while the server thread
  // is still joinable and the mapping still registered.
  pmap_unset(prog, 2);
  stop = true;
  server.join();
  svc_unregister(prog, 2);
  x->ops->xp_destroy(x);
  // A timeout is forgiven only when the port mapper is external. One started here was given -r.
  if (st == RPC_TIMEDOUT && started_ == 0)
    GTEST_SKIP() << "the running port mapper does not forward remote calls (rpcbind without -r)";
  ASSERT_EQ(st, RPC_SUCCESS);
  EXPECT_EQ(port, served);
  EXPECT_EQ(std::string(out.val, out.len), "hello");
  xdr_free(xdr_proc<xdr_blob>, &out);
}

}  // namespace
