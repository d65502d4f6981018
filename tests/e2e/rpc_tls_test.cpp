/* TLS by upgrade of an accepted connection: the reply to the upgrade call
 * arrives in clear, then the handshake, then calls and replies inside TLS.
 * Also: the time limit on a client that asks for TLS and goes silent, the
 * write limit on one that does not read its reply, and clear bytes sent
 * behind the upgrade call. */
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "e2e_util.h"
#include "tls_fixture.h"

using namespace e2e;

namespace {

/* Procedure 3 asks for TLS (answers 1 when the transport took the request),
 * procedure 6 answers 1 when the call came through TLS. */
Bytes call(uint32_t xid, uint32_t proc, const Bytes &args = {}) {
  return record(cat({call_hdr(xid, 0x20000155, 1, proc), args}));
}
Bytes u_int_reply(uint32_t xid, uint32_t value) {
  return cat({be32(xid), hex("00000001 00000000 00000000 00000000 00000000"), be32(value)});
}

class RpcTls : public testing::TestWithParam<bool> {
 protected:
  Server srv;
  int fd = -1;
  SSL_CTX *cctx = nullptr;
  SSL *ssl = nullptr;

  void start(int read_limit_ms = 35000) {
    TlsFixture pem = tls_fixture();
    ASSERT_FALSE(pem.full.empty());
    std::vector<std::string> cmd{RPC_TESTSRV, "-k", pem.full, "-r", std::to_string(read_limit_ms)};
    if (GetParam()) cmd.push_back("-t");
    ASSERT_TRUE(srv.start({}, cmd));
    fd = tcp_connect(srv.tcp_port);
    ASSERT_GE(fd, 0);
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    cctx = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(cctx, nullptr);
  }
  /* The upgrade call; its reply comes in clear. */
  void ask_for_tls(uint32_t xid) {
    ASSERT_TRUE(send_all(fd, call(xid, 3)));
    Bytes reply;
    ASSERT_EQ(read_record(fd, reply), READ_OK);
    EXPECT_EQ(to_hex(reply), to_hex(u_int_reply(xid, 1)));
  }
  void handshake() {
    ssl = SSL_new(cctx);
    SSL_set_fd(ssl, fd);
    ASSERT_EQ(SSL_connect(ssl), 1);
  }
  void TearDown() override {
    if (ssl) SSL_free(ssl);
    if (cctx) SSL_CTX_free(cctx);
    if (fd >= 0) close(fd);
  }
};

TEST_P(RpcTls, UpgradeReplyInClearThenCallsInsideTls) {
  start();
  Bytes reply;
  ASSERT_TRUE(send_all(fd, call(0x401, 6)));
  ASSERT_EQ(read_record(fd, reply), READ_OK);
  EXPECT_EQ(to_hex(reply), to_hex(u_int_reply(0x401, 0)));
  ask_for_tls(0x402);
  handshake();
  ASSERT_TRUE(ssl_send(ssl, call(0x403, 6)));
  ASSERT_TRUE(ssl_read_record(ssl, reply));
  EXPECT_EQ(to_hex(reply), to_hex(u_int_reply(0x403, 1)));
  ASSERT_TRUE(ssl_send(ssl, call(0x404, 1, hex("00000003 616263 00"))));
  ASSERT_TRUE(ssl_read_record(ssl, reply));
  EXPECT_EQ(to_hex(reply),
            to_hex(hex("00000404 00000001 00000000 00000000 00000000 00000000 00000003 61626300")));
}

TEST_P(RpcTls, PipelinedCallsInsideTlsAreAllAnswered) {
  start();
  ask_for_tls(0x411);
  handshake();
  /* One TLS record holding an echo call whose record is exactly the 4000
   * bytes of the server's receive buffer, then two more calls: these stay
   * decrypted inside the session, where the socket shows nothing. */
  Bytes data(3952, 0x5a);
  Bytes first = call(0x412, 1, cat({be32(3952), data}));
  ASSERT_EQ(first.size(), 4000u);
  ASSERT_TRUE(ssl_send(ssl, cat({first, call(0x413, 0), call(0x414, 6)})));
  Bytes reply;
  ASSERT_TRUE(ssl_read_record(ssl, reply));
  EXPECT_EQ(to_hex(reply),
            to_hex(cat({hex("00000412 00000001 00000000 00000000 00000000 00000000 00000f70"), data})));
  ASSERT_TRUE(ssl_read_record(ssl, reply));
  EXPECT_EQ(to_hex(reply), to_hex(hex("00000413 00000001 00000000 00000000 00000000 00000000")));
  ASSERT_TRUE(ssl_read_record(ssl, reply));
  EXPECT_EQ(to_hex(reply), to_hex(u_int_reply(0x414, 1)));
}

TEST_P(RpcTls, SecondTlsRequestIsRefused) {
  start();
  ask_for_tls(0x421);
  handshake();
  ASSERT_TRUE(ssl_send(ssl, call(0x422, 3)));
  Bytes reply;
  ASSERT_TRUE(ssl_read_record(ssl, reply));
  EXPECT_EQ(to_hex(reply), to_hex(u_int_reply(0x422, 0)));
}

TEST_P(RpcTls, LargeReplyInsideTlsArrivesWhole) {
  start();
  ask_for_tls(0x431);
  handshake();
  ASSERT_TRUE(ssl_send(ssl, call(0x432, 2, be32(200000))));
  Bytes reply;
  ASSERT_TRUE(ssl_read_record(ssl, reply));
  ASSERT_EQ(reply.size(), 28u + 200000u);
  for (size_t i = 0; i < 200000; i++) ASSERT_EQ(reply[28 + i], (uint8_t)(i & 0xFF)) << i;
}

TEST_P(RpcTls, SilentClientAfterUpgradeIsDroppedWithinReadLimit) {
  start(1500);
  ask_for_tls(0x441);
  long long t0 = now_ms();
  EXPECT_EQ(wait_eof(fd, 8000), READ_EOF);
  long long waited = now_ms() - t0;
  EXPECT_GE(waited, 1000);
  EXPECT_LE(waited, 6000);
}

TEST_P(RpcTls, ClientThatDoesNotReadTheReplyIsDroppedAtTheWriteLimit) {
  start(500);
  ask_for_tls(0x461);
  handshake();
  /* 16 MiB that the socket buffers cannot hold, and nobody reading. */
  const uint32_t n = 16u << 20;
  ASSERT_TRUE(ssl_send(ssl, call(0x462, 2, be32(n))));
  /* The write limit runs from the reply's first bytes: wait until they are
   * here (a loaded machine may take a while to build the reply), then stay
   * away well past the limit. */
  std::vector<uint8_t> buf(1 << 16);
  ASSERT_EQ(SSL_read(ssl, buf.data(), 1), 1);
  size_t got = 1;
  usleep(1500 * 1000);
  for (;;) {
    int r = SSL_read(ssl, buf.data(), (int)buf.size());
    if (r <= 0) break;
    got += (size_t)r;
  }
  /* The reply was cut off by the end of the connection. */
  EXPECT_LT(got, 28u + n);
}

TEST_P(RpcTls, ClearBytesBehindUpgradeCallEndTheConnection) {
  start();
  ASSERT_TRUE(send_all(fd, cat({call(0x451, 3), call(0x452, 0)})));
  Bytes reply;
  ASSERT_EQ(read_record(fd, reply), READ_OK);
  EXPECT_EQ(to_hex(reply), to_hex(u_int_reply(0x451, 1)));
  EXPECT_EQ(wait_eof(fd, 5000), READ_EOF);
}

TEST_P(RpcTls, GarbageInsteadOfHandshakeEndsOnlyThatConnection) {
  start();
  ask_for_tls(0x461);
  ASSERT_TRUE(send_all(fd, hex("16030100 02 0000 474554202f20485454502f312e30")));
  EXPECT_EQ(wait_eof(fd, 5000), READ_EOF);
  int fd2 = tcp_connect(srv.tcp_port);
  ASSERT_TRUE(send_all(fd2, call(0x462, 6)));
  Bytes reply;
  ASSERT_EQ(read_record(fd2, reply), READ_OK);
  EXPECT_EQ(to_hex(reply), to_hex(u_int_reply(0x462, 0)));
  close(fd2);
}

TEST_P(RpcTls, UdpRefusesTls) {
  start();
  int s = udp_socket();
  Bytes msg = cat({call_hdr(0x471, 0x20000155, 1, 3)});
  ASSERT_TRUE(udp_send(s, srv.udp_port, msg));
  Bytes reply;
  ASSERT_EQ(udp_recv(s, reply, 5000), READ_OK);
  EXPECT_EQ(to_hex(reply), to_hex(u_int_reply(0x471, 0)));
  close(s);
}

INSTANTIATE_TEST_SUITE_P(Builds, RpcTls, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &i) {
                           return std::string(i.param ? "Threaded" : "Loop");
                         });

}  // namespace
