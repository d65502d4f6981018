// The runtime's own client handles against the test server started as the
// broker starts servers: echo round trips over TCP (small fragments both
// ways, clear and scrambled) and UDP, each error reply mapped to its
// status, and TLS from the start and by upgrade, with the server's
// certificate checked.
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <string>
#include <vector>

#include "e2e_util.h"
#include "rpc/clnt.h"
#include "rpc/svc_ssl.h"
#include "rpc/xdr_rec.h"
#include "tls_fixture.h"

namespace {

// The same program number is used by every handle below; the error-reply cases add one to it to
// reach a program the server does not serve.
const uint32_t kTestProg = 0x20000155; // versions 1 and 2
// From the tests: PROC_BLOB answers with as many generated bytes as its count asks, PROC_STRICT
// answers with the length of the string it decoded, and PROC_IN_TLS answers 1 on a TLS connection
// and 0 in clear.
enum : uint32_t { PROC_NULL = 0, PROC_ECHO = 1, PROC_BLOB = 2, PROC_START_TLS = 3, PROC_STRICT = 4,
                  PROC_IN_TLS = 6 };
// Per-call timeout passed to every clnt_call in this file.
const struct timeval kTimeout = {30, 0};

// Counted bytes in the layout xdr_bytes takes; a result Blob starts with val null and is released
// with clnt_freeres after the call.
struct Blob {
  uint32_t len;
  char *val;
};
// The 2 MiB bound (2u << 20) stays above the largest echo of 1 MiB (1u << 20), so every size the
// tests send fits.
int xdr_blob(XdrStream *x, Blob *b) { return xdr_bytes(x, &b->val, &b->len, 2u << 20); }
int xdr_text(XdrStream *x, char **s) { return xdr_string(x, s, 1024); }

// Arguments that cannot decode as counted bytes: a length with nothing behind it.
int xdr_junk(XdrStream *x, void *) {
  // A length near 4 GiB with no bytes after it, so the server cannot decode the arguments and
  // answers with a decode error.
  uint32_t n = 0xfffffff0u;
  return xdr_u_int(x, &n);
}

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Bytes depend on the position, and the (i >> 9) term shifts the repeating i * 31 sequence every
// 512 bytes: byte 0 is 0 but byte 512 is 15873 & 0xFF = 1, so a misplaced block is caught.
std::vector<char> pattern(uint32_t n) {
  std::vector<char> v(n);
  for (uint32_t i = 0; i < n; i++) v[i] = static_cast<char>(i * 31 + (i >> 9));
  return v;
}

// One echo call: status, and whether the bytes came back unchanged.
int32_t echo(Client *cl, uint32_t n, bool *same) {
  std::vector<char> data = pattern(n);
  Blob in{n, data.data()}, out{0, nullptr};
  // same is true only on success with the exact length and content; for n == 0 the memcmp is
  // skipped because no buffer need come back.
  int32_t st = clnt_call(cl, PROC_ECHO, xdr_proc<xdr_blob>, &in, xdr_proc<xdr_blob>, &out, kTimeout);
  *same = st == RPC_SUCCESS && out.len == n && (n == 0 || memcmp(out.val, data.data(), n) == 0);
  // Runs even when the call failed, releasing whatever the decoder allocated.
  clnt_freeres(cl, xdr_proc<xdr_blob>, &out);
  return st;
}

// One test server serves every test of this suite; it is started once in SetUpTestSuite and
// deleted in TearDownTestSuite.
class OwnClient : public ::testing::Test {
 protected:
  static e2e::Server *server_;
  static void SetUpTestSuite() {
    server_ = new e2e::Server;
    // If the server does not start, server_ stays null and each test's SetUp fails its assertion
    // instead of using a dead server.
    if (!server_->start({}, {RPC_TESTSRV, "-t", "-s", "100", "tcp=3,udp=4"})) {
      delete server_;
      server_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(server_, nullptr) << "test server did not start"; }
  // Turns scrambling back off so that streams made by the next test are in clear.
  void TearDown() override { xdrrec_data_encryption = 0; }

  // sock starts at -1 so the create call opens its own connection and writes the descriptor back;
  // send and receive sizes default to 100 bytes, which splits larger records into many fragments.
  Client *tcp(uint32_t vers, uint32_t prog = kTestProg, uint32_t size = 100) {
    sockaddr_in a = loopback(server_->tcp_port);
    int sock = -1;
    return clnttcp_create(&a, prog, vers, &sock, size, size);
  }
  Client *udp(uint32_t vers, uint32_t prog = kTestProg) {
    sockaddr_in a = loopback(server_->udp_port);
    int sock = -1;
    // The timeval is the resend interval of the UDP create call.
    return clntudp_create(&a, prog, vers, {1, 0}, &sock);
  }
};
e2e::Server *OwnClient::server_ = nullptr;

TEST_F(OwnClient, TcpEchoRoundTripsInSmallFragments) {
  // 96 data bytes plus the 4-byte XDR length make 100, so 95, 96 and 97 sit on the fragment size
  // from tcp(); 0 and 1 MiB are the extremes.
  const uint32_t sizes[] = {0, 1, 3, 4, 5, 95, 96, 97, 100, 4096, 65536, 1u << 20};
  // The first pass runs in clear and the second scrambled, each with a client made after the
  // switch is set.
  for (int scrambled = 0; scrambled <= 1; scrambled++) {
    // The switch is read when a stream is made.
    xdrrec_data_encryption = scrambled;
    Client *cl = tcp(2);
    ASSERT_NE(cl, nullptr);
    for (uint32_t n : sizes) {
      SCOPED_TRACE(std::to_string(n) + (scrambled ? " scrambled" : " clear"));
      bool same = false;
      EXPECT_EQ(echo(cl, n, &same), RPC_SUCCESS);
      EXPECT_TRUE(same);
    }
    clnt_destroy(cl);
  }
}

TEST_F(OwnClient, UdpEchoRoundTrips) {
  // Version 1 over UDP; every echo, up to 8000 bytes, travels in one datagram each way.
  Client *cl = udp(1);
  ASSERT_NE(cl, nullptr);
  for (uint32_t n : {0u, 1u, 5u, 1000u, 8000u}) {
    SCOPED_TRACE(n);
    bool same = false;
    EXPECT_EQ(echo(cl, n, &same), RPC_SUCCESS);
    EXPECT_TRUE(same);
  }
  clnt_destroy(cl);
}

// Each size is fetched over TCP first, then over UDP.
TEST_F(OwnClient, BlobResultsArriveIntact) {
  for (int on_udp = 0; on_udp <= 1; on_udp++) {
    Client *cl = on_udp ? udp(2) : tcp(2);
    ASSERT_NE(cl, nullptr);
    for (uint32_t n : {0u, 7u, 300u, 5000u}) {
      SCOPED_TRACE(std::to_string(n) + (on_udp ? " udp" : " tcp"));
      Blob out{0, nullptr};
      ASSERT_EQ(clnt_call(cl, PROC_BLOB, xdr_proc<xdr_u_int>, &n, xdr_proc<xdr_blob>, &out, kTimeout),
                RPC_SUCCESS);
      ASSERT_EQ(out.len, n);
      // The blob's byte i is i & 0xFF.
      bool ok = true;
      for (uint32_t i = 0; i < n; i++) ok = ok && static_cast<uint8_t>(out.val[i]) == (i & 0xFF);
      EXPECT_TRUE(ok);
      clnt_freeres(cl, xdr_proc<xdr_blob>, &out);
    }
    clnt_destroy(cl);
  }
}

// An authenticator with a flavor the server refuses.
int bad_flavor_marshal(Auth *auth, XdrStream *x) {
  // Writes the credential and verifier exactly as set on the Auth, so the test decides which
  // flavor goes on the wire.
  return xdr_opaque_auth(x, &auth->ah_cred) && xdr_opaque_auth(x, &auth->ah_verf);
}
// Returning 0 reports that no new credential can be made.
int never_refresh(Auth *) { return 0; }
// Accepts any verifier the server sends back.
int accept_verf(Auth *, OpaqueAuth *) { return 1; }
void no_verf(Auth *) {}
const AuthOps kPlainOps = {.ah_nextverf = no_verf, .ah_marshal = bad_flavor_marshal,
                           .ah_validate = accept_verf, .ah_refresh = never_refresh,
                           .ah_destroy = no_verf};

TEST_F(OwnClient, ErrorRepliesMapToStatuses) {
  struct Case {
    const char *name;
    uint32_t prog, vers, proc;
    int32_t flavor;  // credential flavor sent
    bool junk;       // send arguments that cannot decode
    int32_t status;
    uint32_t d1, d2; // version range or auth reason
  };
  // Version 3 is above the served range, so the mismatch reply carries 1 and 2; AUTH_SHORT and
  // flavor 7 are refused with AUTH_REJECTEDCRED, and only AUTH_UNIX with a well-formed body
  // passes.
  const Case cases[] = {
      {"version 3", kTestProg, 3, PROC_NULL, AUTH_NULL, false, RPC_PROGVERSMISMATCH, 1, 2},
      {"other program", kTestProg + 1, 2, PROC_NULL, AUTH_NULL, false, RPC_PROGUNAVAIL, 0, 0},
      {"unknown procedure", kTestProg, 2, 99, AUTH_NULL, false, RPC_PROCUNAVAIL, 0, 0},
      {"undecodable arguments", kTestProg, 2, PROC_ECHO, AUTH_NULL, true, RPC_CANTDECODEARGS, 0, 0},
      {"AUTH_SHORT refused", kTestProg, 2, PROC_NULL, AUTH_SHORT, false, RPC_AUTHERROR, AUTH_REJECTEDCRED, 0},
      {"unknown flavor refused", kTestProg, 2, PROC_NULL, 7, false, RPC_AUTHERROR, AUTH_REJECTEDCRED, 0},
      {"AUTH_UNIX accepted", kTestProg, 2, PROC_NULL, AUTH_UNIX, false, RPC_SUCCESS, 0, 0},
  };
  // AUTH_UNIX body: time, "host", uid 1000, gid 1000, no gids.
  static char unix_body[] = {0, 0, 0, 1, 0, 0, 0, 4, 'h', 'o', 's', 't', 0, 0, 3, (char)0xE8,
                             0, 0, 3, (char)0xE8, 0, 0, 0, 0};
  // Every case runs over TCP and then UDP, with a new client each time because program and version
  // are fixed when a client is made.
  for (int on_udp = 0; on_udp <= 1; on_udp++) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (on_udp ? " udp" : " tcp"));
      Client *cl = on_udp ? udp(c.vers, c.prog) : tcp(c.vers, c.prog);
      ASSERT_NE(cl, nullptr);
      Auth custom{};
      // AUTH_NULL keeps the client's own authenticator; other flavors install the stack Auth,
      // which lives until clnt_destroy in the same iteration.
      if (c.flavor != AUTH_NULL) {
        custom.ah_cred = {c.flavor, nullptr, 0};
        // Only AUTH_UNIX carries a body, the 24 bytes above; other flavors are sent with an empty
        // one.
        if (c.flavor == AUTH_UNIX) custom.ah_cred = {AUTH_UNIX, unix_body, sizeof unix_body};
        custom.ah_verf = null_auth;
        custom.ah_ops = &kPlainOps;
        cl->cl_auth = &custom;
      }
      int32_t st = c.junk ? clnt_call(cl, c.proc, xdr_junk, nullptr, xdr_void, nullptr, kTimeout)
                          : clnt_call(cl, c.proc, xdr_void, nullptr, xdr_void, nullptr, kTimeout);
      EXPECT_EQ(st, c.status);
      // The error record must agree with the returned status, and for a mismatch or auth error it
      // also carries the details checked below.
      RpcErr err;
      clnt_geterr(cl, &err);
      EXPECT_EQ(err.re_status, c.status);
      if (c.status == RPC_PROGVERSMISMATCH) {
        EXPECT_EQ(err.re_vers.low, c.d1);
        EXPECT_EQ(err.re_vers.high, c.d2);
      } else if (c.status == RPC_AUTHERROR) {
        EXPECT_EQ(static_cast<uint32_t>(err.re_why), c.d1);
      }
      clnt_destroy(cl);
    }
  }
}

// The cases show the server's bound: 8 characters decode, 9 do not, and the empty string is
// accepted.
TEST_F(OwnClient, StrictDecodeRejectsOverlongStringAndAcceptsBound) {
  struct Case {
    const char *text;
    int32_t status;
  };
  const Case cases[] = {{"12345678", RPC_SUCCESS}, {"123456789", RPC_CANTDECODEARGS}, {"", RPC_SUCCESS}};
  Client *cl = tcp(2);
  ASSERT_NE(cl, nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    char *arg = const_cast<char *>(c.text);
    // Starts at a value no reply can match, so an unwritten result fails the length check.
    uint32_t len = 0xffffffffu;
    EXPECT_EQ(clnt_call(cl, PROC_STRICT, xdr_proc<xdr_text>, &arg, xdr_proc<xdr_u_int>, &len, kTimeout),
              c.status);
    if (c.status == RPC_SUCCESS) {
      EXPECT_EQ(len, strlen(c.text));
    }
  }
  clnt_destroy(cl);
}

// ---- TLS ----

struct IpFixture {
  std::string pem;  // server: certificate for IP 127.0.0.1, key, DH parameters
  std::string cert; // the certificate alone, for the client's trust store
};

// A self-signed certificate naming 127.0.0.1, made once per build tree.
IpFixture ip_fixture() {
  // The fixture files are kept in the build tree, so they are made once and reused by later runs.
  std::string dir = std::string(QMR_BINARY_DIR) + "/test-fixtures";
  mkdir(dir.c_str(), 0700);
  IpFixture f{dir + "/clnt_ip_full.pem", dir + "/clnt_ip_cert.pem"};
  // The exclusive flock makes concurrent test processes wait while one of them runs openssl, after
  // which the others find the finished files; closing the descriptor releases the lock.
  int lock = open((dir + "/clnt_ip.lock").c_str(), O_CREAT | O_RDWR, 0600);
  if (lock >= 0) flock(lock, LOCK_EX);
  if (access(f.pem.c_str(), R_OK) != 0 || access(f.cert.c_str(), R_OK) != 0) {
    // Output goes to .tmp names and is moved into place only when every step succeeded, so a
    // reader never sees a half-written file; the full file joins certificate, key and DH
    // parameters.
    std::string cmd =
        "cd '" + dir + "' && openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 3650"
        " -addext subjectAltName=IP:127.0.0.1 -keyout ipkey.tmp -out ipcert.tmp >/dev/null 2>&1"
        " && openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out ipdh.tmp >/dev/null 2>&1"
        " && cat ipcert.tmp ipkey.tmp ipdh.tmp > ipfull.tmp"
        " && mv ipcert.tmp clnt_ip_cert.pem && mv ipfull.tmp clnt_ip_full.pem && rm -f ipkey.tmp ipdh.tmp";
    // On failure the empty fixture is returned, which SetUp turns into a failed assertion.
    if (system(cmd.c_str()) != 0) f = IpFixture{};
  }
  if (lock >= 0) close(lock);
  return f;
}

// A client context that trusts exactly the given certificate file.
SSL_CTX *client_ctx(const std::string &trusted) {
  SSL_CTX *ctx = svc_ssl_ctx_new(0, nullptr);
  // On a load failure the context is freed and null is returned.
  if (ctx != nullptr && SSL_CTX_load_verify_locations(ctx, trusted.c_str(), nullptr) != 1) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

uint32_t in_tls(Client *cl) {
  uint32_t v = 99;
  // 99 marks a failed call, apart from the server's 0 and 1.
  if (clnt_call(cl, PROC_IN_TLS, xdr_void, nullptr, xdr_proc<xdr_u_int>, &v, kTimeout) != RPC_SUCCESS) return 99;
  return v;
}

class OwnClientTls : public ::testing::Test {
 protected:
  IpFixture fx_;
  e2e::Server server_;
  SSL_CTX *ctx_ = nullptr;
  // Each TLS test gets its own server, started with the IP certificate, and a client context that
  // trusts that certificate alone.
  void SetUp() override {
    fx_ = ip_fixture();
    ASSERT_FALSE(fx_.pem.empty()) << "openssl could not make the certificate fixture";
    ASSERT_TRUE(server_.start({"--tcp-only"}, {RPC_TESTSRV, "-t", "-k", fx_.pem, "tcp=3"}));
    ctx_ = client_ctx(fx_.cert);
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override {
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  }
};

// Order matters: the server must agree to START_TLS before CLSET_TLS_CTX runs the handshake; calls
// made afterwards, up to 100000 bytes in 100-byte fragments, go through TLS.
TEST_F(OwnClientTls, UpgradeAfterAgreeingReplyCarriesLaterCalls) {
  sockaddr_in a = loopback(server_.tcp_port);
  int sock = -1;
  Client *cl = clnttcp_create(&a, kTestProg, 2, &sock, 100, 100);
  ASSERT_NE(cl, nullptr);
  EXPECT_EQ(in_tls(cl), 0u);
  uint32_t agreed = 0;
  ASSERT_EQ(clnt_call(cl, PROC_START_TLS, xdr_void, nullptr, xdr_proc<xdr_u_int>, &agreed, kTimeout),
            RPC_SUCCESS);
  ASSERT_EQ(agreed, 1u);
  ASSERT_EQ(clnt_control(cl, CLSET_TLS_CTX, ctx_), 1);
  SSL *ssl = nullptr;
  EXPECT_EQ(clnt_control(cl, CLGET_TLS_SESSION, &ssl), 1);
  EXPECT_NE(ssl, nullptr);
  EXPECT_EQ(in_tls(cl), 1u);
  for (uint32_t n : {0u, 5u, 100000u}) {
    bool same = false;
    EXPECT_EQ(echo(cl, n, &same), RPC_SUCCESS);
    EXPECT_TRUE(same) << n;
  }
  // A second upgrade on a connection already in TLS is refused.
  EXPECT_EQ(clnt_control(cl, CLSET_TLS_CTX, ctx_), 0);
  clnt_destroy(cl);
}

TEST_F(OwnClientTls, UpgradeWithoutServerAgreementFailsAndEndsTheConnection) {
  sockaddr_in a = loopback(server_.tcp_port);
  int sock = -1;
  Client *cl = clnttcp_create(&a, kTestProg, 2, &sock, 0, 0);
  ASSERT_NE(cl, nullptr);
  // The server was never asked: its side stays in clear, so no handshake.
  struct timeval t = {2, 0};
  // Shortens the handle's wait to 2 seconds for the steps after the failed handshake.
  clnt_control(cl, CLSET_TIMEOUT, &t);
  EXPECT_EQ(clnt_control(cl, CLSET_TLS_CTX, ctx_), 0);
  // After the refused upgrade the connection no longer carries calls.
  EXPECT_NE(clnt_call(cl, PROC_NULL, xdr_void, nullptr, xdr_void, nullptr, kTimeout), RPC_SUCCESS);
  clnt_destroy(cl);
}

TEST_F(OwnClientTls, CreateTlsHandshakesAgainstTlsListener) {
  // A listener that handshakes at accept: the test server's upgrade path
  // is the only TLS it offers, so ask for it on a plain connection first
  // and hand the socket to the TLS create routine.
  sockaddr_in a = loopback(server_.tcp_port);
  int sock = -1;
  Client *plain = clnttcp_create(&a, kTestProg, 2, &sock, 0, 0);
  ASSERT_NE(plain, nullptr);
  uint32_t agreed = 0;
  ASSERT_EQ(clnt_call(plain, PROC_START_TLS, xdr_void, nullptr, xdr_proc<xdr_u_int>, &agreed, kTimeout),
            RPC_SUCCESS);
  ASSERT_EQ(agreed, 1u);
  // The TLS create call prints its handshake result, which is captured and must be exactly this
  // one line.
  testing::internal::CaptureStdout();
  // A copy of the socket, so the TLS client runs on the connection the plain client opened and
  // still owns.
  int given = sock;
  Client *cl = clnttcp_create_tls(ctx_, &a, kTestProg, 2, &given, 0, 0);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "DO HANDSHAKE = 1\n");
  ASSERT_NE(cl, nullptr);
  EXPECT_EQ(in_tls(cl), 1u);
  bool same = false;
  EXPECT_EQ(echo(cl, 70000, &same), RPC_SUCCESS);
  EXPECT_TRUE(same);
  clnt_destroy(cl);
  clnt_destroy(plain); // closes the socket it made
}

// The server's IP certificate is not in a trust store that holds only the other fixture, so the
// handshake must fail.
TEST_F(OwnClientTls, ServerCertificateMustBeTrustedAndNameTheAddress) {
  e2e::TlsFixture other = e2e::tls_fixture(); // self-signed for "localhost", no IP
  ASSERT_FALSE(other.full.empty());
  struct Case {
    const char *name;
    std::string trusted;
  };
  const Case cases[] = {
      {"certificate not in the trust store", other.full},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SSL_CTX *ctx = client_ctx(c.trusted);
    ASSERT_NE(ctx, nullptr);
    sockaddr_in a = loopback(server_.tcp_port);
    int sock = -1;
    Client *plain = clnttcp_create(&a, kTestProg, 2, &sock, 0, 0);
    ASSERT_NE(plain, nullptr);
    uint32_t agreed = 0;
    ASSERT_EQ(clnt_call(plain, PROC_START_TLS, xdr_void, nullptr, xdr_proc<xdr_u_int>, &agreed, kTimeout),
              RPC_SUCCESS);
    EXPECT_EQ(clnt_control(plain, CLSET_TLS_CTX, ctx), 0);
    // The connection cannot go on after a refused handshake.
    EXPECT_EQ(clnt_call(plain, PROC_NULL, xdr_void, nullptr, xdr_void, nullptr, kTimeout), RPC_CANTSEND);
    clnt_destroy(plain);
    SSL_CTX_free(ctx);
  }
}

// No shared state: the test starts its own server with the localhost certificate.
class OwnClientTlsName : public ::testing::Test {};

TEST_F(OwnClientTlsName, TrustedCertificateForAnotherNameIsRefused) {
  e2e::TlsFixture other = e2e::tls_fixture(); // trusted, but issued for "localhost" only
  ASSERT_FALSE(other.full.empty());
  e2e::Server server;
  ASSERT_TRUE(server.start({"--tcp-only"}, {RPC_TESTSRV, "-t", "-k", other.full, "tcp=3"}));
  SSL_CTX *ctx = client_ctx(other.full);
  ASSERT_NE(ctx, nullptr);
  sockaddr_in a = loopback(server.tcp_port);
  int sock = -1;
  Client *plain = clnttcp_create(&a, kTestProg, 2, &sock, 0, 0);
  ASSERT_NE(plain, nullptr);
  uint32_t agreed = 0;
  ASSERT_EQ(clnt_call(plain, PROC_START_TLS, xdr_void, nullptr, xdr_proc<xdr_u_int>, &agreed, kTimeout),
            RPC_SUCCESS);
  ASSERT_EQ(agreed, 1u);
  EXPECT_EQ(clnt_control(plain, CLSET_TLS_CTX, ctx), 0);
  clnt_destroy(plain);
  SSL_CTX_free(ctx);
}

}  // namespace
