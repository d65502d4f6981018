/* Robustness of the TCP transport under many and misbehaving clients, in
 * the loop build and the thread-per-connection build: clients that vanish
 * mid-reply, clients that stall mid-record, records that wait behind slow
 * calls, more connections than the loop's 1024-descriptor set, and running
 * out of descriptors. */
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/resource.h>

#include <filesystem>
#include <thread>

#include "e2e_util.h"
#include "tls_fixture.h"

using namespace e2e;

namespace {

const char kNull[] =
    "00000001 00000000 00000002 20000155 00000001 00000000 00000000 00000000 00000000 00000000";
const char kNullReply[] = "00000001 00000001 00000000 00000000 00000000 00000000";

/* Blob of n bytes from procedure 2. */
Bytes blob_call(uint32_t n) {
  return record(cat({hex("00000002 00000000 00000002 20000155 00000001 00000002"
                         " 00000000 00000000 00000000 00000000"),
                     be32(n)}));
}

/* Procedure 7: the server sleeps ms milliseconds before it answers. */
Bytes sleep_call(uint32_t xid, uint32_t ms) {
  return record(cat({call_hdr(xid, 0x20000155, 1, 7), be32(ms)}));
}
/* A reply after its xid: REPLY, accepted, null verifier, SUCCESS. */
const char kAccepted[] = "00000001 00000000 00000000 00000000 00000000";

/* n counted bytes (salt + i * 7), as the echo (procedure 1) carries them. */
Bytes counted(size_t n, uint8_t salt) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = (uint8_t)(salt + i * 7);
  return b;
}

/* Procedure 1 with data, and the reply it must get: accepted, SUCCESS, the
 * same counted bytes. */
Bytes echo_call(uint32_t xid, const Bytes &data) {
  return record(cat({call_hdr(xid, 0x20000155, 1, 1), be32((uint32_t)data.size()), data,
                     Bytes((4 - data.size() % 4) % 4, 0)}));
}
Bytes echo_reply(uint32_t xid, const Bytes &data) {
  return cat({be32(xid), hex(kAccepted), be32((uint32_t)data.size()), data,
              Bytes((4 - data.size() % 4) % 4, 0)});
}

/* A fresh connection gets its null call answered. */
void expect_serving(const Server &srv) {
  int fd = tcp_connect(srv.tcp_port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, record(hex(kNull))));
  Bytes reply;
  ASSERT_EQ(read_record(fd, reply), READ_OK);
  EXPECT_EQ(to_hex(reply), to_hex(hex(kNullReply)));
  close(fd);
}

void close_with_reset(int fd) {
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(fd);
}

std::vector<std::string> server_cmd(bool threaded, std::vector<std::string> extra = {}) {
  std::vector<std::string> cmd{RPC_TESTSRV};
  if (threaded) cmd.push_back("-t");
  cmd.insert(cmd.end(), extra.begin(), extra.end());
  return cmd;
}

std::string build_name(const testing::TestParamInfo<bool> &i) {
  return i.param ? "Threaded" : "Loop";
}

class RpcConcurrency : public testing::TestWithParam<bool> {};

TEST_P(RpcConcurrency, ClientClosingMidReplyInClearLeavesServerServing) {
  Server srv;
  /* -p: SIGPIPE keeps its default action, so only the transport's own
   * care keeps a broken connection from ending the process. */
  ASSERT_TRUE(srv.start({"--tcp-only"}, server_cmd(GetParam(), {"-p"})));
  for (int round = 0; round < 3; round++) {
    int fd = tcp_connect(srv.tcp_port);
    ASSERT_TRUE(send_all(fd, blob_call(8u << 20)));
    uint8_t some[1000];
    ASSERT_EQ(read_exact(fd, some, sizeof some, 5000), READ_OK);
    close_with_reset(fd);
  }
  usleep(200 * 1000);
  ASSERT_TRUE(srv.alive());
  expect_serving(srv);
}

TEST_P(RpcConcurrency, ClientClosingMidReplyInsideTlsLeavesServerServing) {
  TlsFixture pem = tls_fixture();
  ASSERT_FALSE(pem.full.empty());
  Server srv;
  ASSERT_TRUE(srv.start({"--tcp-only"}, server_cmd(GetParam(), {"-k", pem.full})));
  SSL_CTX *cctx = SSL_CTX_new(TLS_client_method());
  for (int round = 0; round < 3; round++) {
    int fd = tcp_connect(srv.tcp_port);
    ASSERT_TRUE(send_all(fd, record(hex("00000003 00000000 00000002 20000155 00000001 00000003"
                                        " 00000000 00000000 00000000 00000000"))));
    Bytes reply;
    ASSERT_EQ(read_record(fd, reply), READ_OK);
    SSL *ssl = SSL_new(cctx);
    SSL_set_fd(ssl, fd);
    ASSERT_EQ(SSL_connect(ssl), 1);
    Bytes call = blob_call(8u << 20);
    ASSERT_EQ(SSL_write(ssl, call.data(), (int)call.size()), (int)call.size());
    uint8_t some[1000];
    ASSERT_GT(SSL_read(ssl, some, sizeof some), 0);
    SSL_free(ssl);
    close_with_reset(fd);
  }
  SSL_CTX_free(cctx);
  usleep(200 * 1000);
  ASSERT_TRUE(srv.alive());
  expect_serving(srv);
}

TEST_P(RpcConcurrency, StalledClientAndOthers) {
  const bool threaded = GetParam();
  Server srv;
  ASSERT_TRUE(srv.start({"--tcp-only"}, server_cmd(threaded, {"-r", "1500"})));
  /* A record announced as 100 bytes, of which 10 arrive. */
  int stalled = tcp_connect(srv.tcp_port);
  ASSERT_TRUE(send_all(stalled, hex("80000064 00000001 00000000 0000")));
  usleep(100 * 1000);
  int fd = tcp_connect(srv.tcp_port);
  long long t0 = now_ms();
  Bytes reply;
  for (int i = 0; i < 5; i++) {
    ASSERT_TRUE(send_all(fd, record(hex(kNull))));
    ASSERT_EQ(read_record(fd, reply, 10000), READ_OK);
    EXPECT_EQ(to_hex(reply), to_hex(hex(kNullReply)));
  }
  long long elapsed = now_ms() - t0;
  /* Neither a connection's own thread nor the loop waits for the stalled
   * client's bytes: a server that did would answer only at the read limit
   * (1500 ms); five calls take far less than 1000 ms, loaded or not. */
  EXPECT_LT(elapsed, 1000) << "a stalled client held up another connection";
  /* The stalled client is dropped at the read limit in both builds. */
  EXPECT_EQ(wait_eof(stalled, 5000), READ_EOF);
  close(stalled);
  close(fd);
}

/* A connection that has had its null call answered (so it is served). */
int served_connection(int port, int sndbuf = 0) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (sndbuf > 0) setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((uint16_t)port);
  Bytes reply;
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      !send_all(fd, record(hex(kNull))) || read_record(fd, reply) != READ_OK) {
    close(fd);
    return -1;
  }
  return fd;
}

/* Sends b as a client across a network would: what the socket does not take
 * reaches it only a moment after the server has read some. */
bool send_paced(int fd, const Bytes &b) {
  for (size_t done = 0; done < b.size();) {
    ssize_t n = send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += (size_t)n;
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, scaled_ms(10000)) != 1) return false;
    usleep(2000);
  }
  return true;
}

/* A record's deadline counts its client's slowness, not the loop's. Client
 * A pipelines slow calls that hold the loop; meanwhile B sends a 300 KiB
 * record in one write, C a 2 MiB record as across a network, and T
 * trickles a record. B and C are answered; T is still cut one deadline
 * after its first byte (in the loop build, its first read and its cut each
 * come up to one slow call late). */
TEST_P(RpcConcurrency, RecordsWaitingBehindSlowCallsAreServedWhileTricklersAreCut) {
  const int kD = 500, kSlow = 200, kSlowCalls = 7;
  Server srv;
  ASSERT_TRUE(srv.start({"--tcp-only"}, server_cmd(GetParam(), {"-r", std::to_string(kD)})));
  int a = served_connection(srv.tcp_port), b = served_connection(srv.tcp_port),
      c = served_connection(srv.tcp_port, 64 * 1024), t = served_connection(srv.tcp_port);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_GE(c, 0);
  ASSERT_GE(t, 0);
  Bytes slow;
  for (int i = 0; i < kSlowCalls; i++) {
    Bytes call = sleep_call(100 + i, kSlow);
    slow.insert(slow.end(), call.begin(), call.end());
  }
  ASSERT_TRUE(send_all(a, slow));
  usleep(100 * 1000);

  const Bytes b_data = counted(300 * 1024, 1), c_data = counted(2 * 1024 * 1024, 2);
  ASSERT_TRUE(send_all(b, echo_call(2, b_data)));
  ReadStatus c_status = READ_TIMEOUT;
  Bytes c_reply;
  std::thread c_client([&] {
    if (send_paced(c, echo_call(3, c_data))) c_status = read_record(c, c_reply, 10000);
  });
  long long t_cut_after = -1;
  std::thread trickler([&] {
    /* 4 bytes every 100 ms of a 1000-byte record: 25 s to complete it. */
    Bytes rec = cat({be32(0x80000000u | 1000), call_hdr(4, 0x20000155, 1, 1), be32(952),
                     Bytes(952, 0)});
    long long t0 = now_ms();
    for (size_t at = 0; at + 4 <= rec.size(); at += 4) {
      if (send(t, rec.data() + at, 4, MSG_NOSIGNAL) != 4) break;
      pollfd p{t, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        uint8_t x;
        if (recv(t, &x, 1, 0) <= 0) {
          t_cut_after = now_ms() - t0;
          break;
        }
      }
    }
  });

  /* No ASSERT until the threads are joined. */
  for (int i = 0; i < kSlowCalls; i++) {
    Bytes reply;
    bool read = read_record(a, reply, 10000) == READ_OK;
    EXPECT_TRUE(read) << "slow call " << i;
    if (!read) break;
    EXPECT_EQ(to_hex(reply), to_hex(cat({be32(100 + i), hex(kAccepted)})));
  }
  Bytes b_reply;
  EXPECT_EQ(read_record(b, b_reply, 10000), READ_OK) << "the 300 KiB record was not answered";
  EXPECT_TRUE(b_reply == echo_reply(2, b_data));
  c_client.join();
  EXPECT_EQ(c_status, READ_OK) << "the record held back by the server was not answered";
  EXPECT_TRUE(c_reply == echo_reply(3, c_data));
  trickler.join();
  EXPECT_GE(t_cut_after, kD - 100) << "the trickler was cut before its deadline";
  /* with room for a loaded machine: the record would take 25 s to end */
  EXPECT_LE(t_cut_after, kD + 2 * kSlow + scaled_ms(3000)) << "the trickler was not cut in time";
  for (int fd : {a, b, c, t}) close(fd);
}

/* A call slower than the deadline, and a record right behind it whose
 * bytes the client has sent in time: both are answered. Sent in one write,
 * the second record waits whole in the kernel; sent as across a network,
 * the client is held back once the receive buffer is full, so what it
 * still has to send is the loop's delay, not its own. */
TEST_P(RpcConcurrency, RecordBehindItsConnectionsSlowCallIsServed) {
  const int kD = 500;
  struct Case {
    const char *name;
    size_t size;
    int sndbuf;
    bool paced;
  } cases[] = {{"in one write", 200 * 1024, 0, false},
               {"as across a network", 1024 * 1024, 64 * 1024, true}};
  Server srv;
  ASSERT_TRUE(srv.start({"--tcp-only"}, server_cmd(GetParam(), {"-r", std::to_string(kD)})));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int fd = served_connection(srv.tcp_port, c.sndbuf);
    ASSERT_GE(fd, 0);
    const Bytes data = counted(c.size, 5);
    Bytes calls = cat({sleep_call(1, kD + 100), echo_call(2, data)});
    ASSERT_TRUE(c.paced ? send_paced(fd, calls) : send_all(fd, calls));
    Bytes reply;
    ASSERT_EQ(read_record(fd, reply, 10000), READ_OK);
    EXPECT_EQ(to_hex(reply), to_hex(cat({be32(1), hex(kAccepted)})));
    ASSERT_EQ(read_record(fd, reply, 10000), READ_OK) << "the record behind the slow call was cut";
    EXPECT_TRUE(reply == echo_reply(2, data));
    close(fd);
  }
}

/* A connection that asked for TLS (procedure 3) and has its clear reply. */
int tls_requested(const Server &srv) {
  int fd = tcp_connect(srv.tcp_port);
  Bytes reply;
  if (fd < 0 ||
      !send_all(fd, record(hex("00000003 00000000 00000002 20000155 00000001 00000003"
                               " 00000000 00000000 00000000 00000000"))) ||
      read_record(fd, reply) != READ_OK || reply.size() != 28 || reply[27] != 1) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

/* Reads exactly n bytes through the session. */
bool ssl_read_exact(SSL *ssl, uint8_t *buf, size_t n) {
  for (size_t done = 0; done < n;) {
    int r = SSL_read(ssl, buf + done, (int)(n - done));
    if (r <= 0) return false;
    done += (size_t)r;
  }
  return true;
}

/* TLS clients that stall in the handshake or in a record, or do not read a
 * large reply, hold up no other client, and each is ended at the read
 * limit; meanwhile a large reply to a client that reads it slowly arrives
 * whole. */
TEST_P(RpcConcurrency, StalledTlsClientsHoldUpNoOne) {
  const int kLimit = 1500;
  TlsFixture pem = tls_fixture();
  ASSERT_FALSE(pem.full.empty());
  Server srv;
  ASSERT_TRUE(srv.start({"--tcp-only"},
                        server_cmd(GetParam(), {"-k", pem.full, "-r", std::to_string(kLimit)})));
  SSL_CTX *cctx = SSL_CTX_new(TLS_client_method());
  enum Stall { NO_HANDSHAKE, HANDSHAKE_CUT, RECORD_CUT, REPLY_NOT_READ };
  struct Hostile {
    const char *name;
    Stall how;
    int fd = -1;
    SSL *ssl = nullptr;
  } hostile[] = {{"record inside TLS cut short", RECORD_CUT},
                 {"large reply inside TLS not read", REPLY_NOT_READ},
                 {"handshake never started", NO_HANDSHAKE},
                 {"handshake cut short", HANDSHAKE_CUT}};
  for (Hostile &h : hostile) {
    SCOPED_TRACE(h.name);
    h.fd = tls_requested(srv);
    ASSERT_GE(h.fd, 0);
    if (h.how == NO_HANDSHAKE) continue;
    if (h.how == HANDSHAKE_CUT) {
      ASSERT_TRUE(send_all(h.fd, hex("16030100")));
      continue;
    }
    h.ssl = SSL_new(cctx);
    SSL_set_fd(h.ssl, h.fd);
    ASSERT_EQ(SSL_connect(h.ssl), 1);
    Bytes call = h.how == RECORD_CUT ? Bytes(5, 0x80) : blob_call(8u << 20);
    ASSERT_EQ(SSL_write(h.ssl, call.data(), (int)call.size()), (int)call.size());
  }
  long long t0 = now_ms();
  /* Another client in clear, and one reading a 2 MiB reply slowly through
   * TLS. */
  int fd = tcp_connect(srv.tcp_port);
  for (int i = 0; i < 5; i++) {
    Bytes reply;
    ASSERT_TRUE(send_all(fd, record(hex(kNull))));
    ASSERT_EQ(read_record(fd, reply, 10000), READ_OK);
    EXPECT_EQ(to_hex(reply), to_hex(hex(kNullReply)));
  }
  long long elapsed = now_ms() - t0;
  /* well inside the read limit, at which a held-up call would be answered */
  EXPECT_LT(elapsed, kLimit * 2 / 3) << "a stalled TLS client held up another connection";
  close(fd);
  int slow = tls_requested(srv);
  ASSERT_GE(slow, 0);
  SSL *ssl = SSL_new(cctx);
  SSL_set_fd(ssl, slow);
  ASSERT_EQ(SSL_connect(ssl), 1);
  const uint32_t kBlob = 2u << 20;
  Bytes call = blob_call(kBlob);
  ASSERT_EQ(SSL_write(ssl, call.data(), (int)call.size()), (int)call.size());
  Bytes got;
  for (;;) {
    uint8_t head[4];
    ASSERT_TRUE(ssl_read_exact(ssl, head, 4));
    uint32_t h = (uint32_t)head[0] << 24 | head[1] << 16 | head[2] << 8 | head[3];
    size_t at = got.size();
    got.resize(at + (h & 0x7FFFFFFFu));
    for (size_t done = at; done < got.size(); done += 65536) {
      size_t n = got.size() - done < 65536 ? got.size() - done : 65536;
      ASSERT_TRUE(ssl_read_exact(ssl, got.data() + done, n));
      usleep(1000);
    }
    if (h & 0x80000000u) break;
  }
  /* xid 2, accepted, SUCCESS, then the counted bytes i & 0xFF. */
  ASSERT_EQ(got.size(), 28u + kBlob);
  EXPECT_EQ(to_hex(Bytes(got.begin(), got.begin() + 28)),
            to_hex(cat({hex("00000002 00000001 00000000 00000000 00000000 00000000"), be32(kBlob)})));
  size_t wrong = 0;
  for (uint32_t i = 0; i < kBlob; i++) wrong += got[28 + i] != (uint8_t)(i & 0xFF);
  EXPECT_EQ(wrong, 0u);
  SSL_free(ssl);
  close(slow);
  /* Every stalled client is ended at the read limit. */
  usleep((kLimit + 300) * 1000);
  for (Hostile &h : hostile) {
    SCOPED_TRACE(h.name);
    EXPECT_EQ(wait_eof(h.fd, 5000), READ_EOF);
    if (h.ssl) SSL_free(h.ssl);
    close(h.fd);
  }
  SSL_CTX_free(cctx);
}

/* Open descriptors and threads of a process; -1 when it is gone. */
int open_descriptors(pid_t pid) {
  std::error_code ec;
  int n = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
       !ec && it != end; it.increment(ec))
    n++;
  return ec ? -1 : n;
}
int process_threads(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("Threads:", 0) == 0) return atoi(line.c_str() + 8);
  return -1;
}

TEST_P(RpcConcurrency, ElevenHundredConnectionsCauseNoCrash) {
  const bool threaded = GetParam();
  rlimit rl;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  if (rl.rlim_max < 2400) GTEST_SKIP() << "hard descriptor limit below 2400";
  rlimit raised = rl;
  raised.rlim_cur = 4096 < rl.rlim_max ? 4096 : rl.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  {
    Server srv; /* inherits the raised limit */
    ASSERT_TRUE(srv.start({"--tcp-only"}, server_cmd(threaded)));
    /* What the server holds while it serves no client (give or take the
     * connection just closed), once it has served one. */
    expect_serving(srv);
    const int own_fds = open_descriptors(srv.pid), own_threads = process_threads(srv.pid);
    ASSERT_GT(own_fds, 0);
    ASSERT_GT(own_threads, 0);
    /* Batches of 16 stay below the listener's backlog of 32; every
     * connection stays open until the end. */
    std::vector<int> fds;
    int answered = 0, closed = 0;
    for (int batch = 0; batch < 1100; batch += 16) {
      size_t first = fds.size();
      for (int i = batch; i < batch + 16 && i < 1100; i++) {
        int fd = tcp_connect(srv.tcp_port);
        ASSERT_GE(fd, 0) << i;
        fds.push_back(fd);
        ASSERT_TRUE(send_all(fd, record(hex(kNull))));
      }
      for (size_t k = first; k < fds.size(); k++) {
        Bytes reply;
        ReadStatus st = read_record(fds[k], reply, 20000);
        if (st == READ_OK && to_hex(reply) == to_hex(hex(kNullReply))) answered++;
        if (st == READ_EOF) closed++;
      }
    }
    if (threaded) {
      EXPECT_EQ(answered, 1100);
    } else {
      /* Connections beyond the loop's descriptor set are closed at once. */
      EXPECT_EQ(answered + closed, 1100);
      EXPECT_GE(answered, 1000);
      EXPECT_GT(closed, 0);
    }
    ASSERT_TRUE(srv.alive());
    for (int fd : fds) close(fd);
    /* The server lets every connection go once its client has left: the
     * loop closes them in a turn; in the threaded build each connection's
     * thread closes its own and ends. The ending threads give their stacks
     * back one at a time, under the C library's lock of its stack cache,
     * which the listener's next thread start takes too: on a busy machine
     * the last one ends, and the next client is served, seconds after the
     * clients have left. */
    long long deadline = now_ms() + scaled_ms(60000);
    while ((open_descriptors(srv.pid) > own_fds || process_threads(srv.pid) > own_threads) &&
           now_ms() < deadline)
      usleep(20 * 1000);
    EXPECT_LE(open_descriptors(srv.pid), own_fds) << "connections kept after their clients left";
    EXPECT_LE(process_threads(srv.pid), own_threads) << "connection threads outlived their clients";
    expect_serving(srv);
  }
  setrlimit(RLIMIT_NOFILE, &rl);
}

/* CPU ticks (user + system) the process has used. */
long cpu_ticks(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t p = s.rfind(')');
  if (p == std::string::npos) return -1;
  std::istringstream in(s.substr(p + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; i++) {
    if (i == 14) utime = atol(field.c_str());
    if (i == 15) stime = atol(field.c_str());
  }
  return utime + stime;
}

TEST_P(RpcConcurrency, OutOfDescriptorsDoesNotSpinAndRecovers) {
  Server srv;
  ASSERT_TRUE(srv.start({"--tcp-only"}, server_cmd(GetParam())));
  rlimit low{40, 40};
  ASSERT_EQ(prlimit(srv.pid, RLIMIT_NOFILE, &low, nullptr), 0);
  std::vector<int> fds;
  for (int i = 0; i < 60; i++) {
    int fd = tcp_connect(srv.tcp_port);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
  }
  /* Let the accepted connections settle (slow under sanitizers), then
   * measure: a server spinning on accept would use about 200 ticks. */
  usleep(1000 * 1000);
  long before = cpu_ticks(srv.pid);
  usleep(2000 * 1000);
  long used = cpu_ticks(srv.pid) - before;
  EXPECT_LT(used, 80) << "the server spun on a listener it could not accept from";
  for (int fd : fds) close(fd);
  usleep(300 * 1000);
  expect_serving(srv);
}

INSTANTIATE_TEST_SUITE_P(Builds, RpcConcurrency, testing::Values(false, true), build_name);

}  // namespace
