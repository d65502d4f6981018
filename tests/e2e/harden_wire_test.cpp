/* The agent against careless and hostile clients, through the wire: a UDP
 * sender reaches only its own handles; each client holds at most its share
 * of the handle tables; a record must be complete, and a reply written,
 * within the deadline (shortened here with QMR_TEST_IO_DEADLINE_MS) while
 * other clients keep being served, and a record whose bytes were sent in
 * time is served however long the agent was busy; connection threads leave
 * the Java VM;
 * the generated log file is created exclusively and client text in log
 * lines cannot forge a line; decoding reserves memory only as the record's
 * bytes arrive. */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_util.h"
#include "tests/client/qclient.h"
#include "tests/support/test_env.h"

using namespace e2e;

namespace {

const char kClassPath[] = "/usr/share/java/h2.jar";
const char kH2Driver[] = "org.h2.Driver";
const char *const kJvmOptsDefault = "-Duser.timezone=UTC -Xmx128m";

/* The agent with a TCP listener and a UDP socket, the test VM settings and
 * extra options; deadline_ms > 0 shortens the record and reply deadlines;
 * standin: options of the broker stand-in. */
bool start_agent(Server &srv, const char *agent, int deadline_ms = 0,
                 std::vector<std::string> options = {},
                 const char *jvm_opts = kJvmOptsDefault,
                 const std::vector<std::string> &standin = {}) {
  setenv("CLASSPATH", kClassPath, 1);
  setenv("ASAN_OPTIONS",
         "handle_segv=0:allow_user_segv_handler=1:detect_stack_use_after_return=0:detect_leaks=0", 1);
  setenv("TSAN_OPTIONS", "handle_segv=0:allow_user_segv_handler=1:report_bugs=0", 1);
  setenv("QMR_JVM_OPTS", qmrtest::jvm_opts_for_test(jvm_opts).c_str(), 1);
  if (deadline_ms > 0)
    setenv("QMR_TEST_IO_DEADLINE_MS", std::to_string(deadline_ms).c_str(), 1);
  else
    unsetenv("QMR_TEST_IO_DEADLINE_MS");
  std::vector<std::string> cmd{agent};
  cmd.insert(cmd.end(), options.begin(), options.end());
  bool ok = srv.start(standin, cmd);
  unsetenv("QMR_TEST_IO_DEADLINE_MS");
  return ok;
}

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

/* One client (TCP or UDP) with the calls the tests make; every call
 * answers the status, or -1 when no reply came. */
struct Client {
  QClient *qc = nullptr;
  Client(const Server &srv, bool udp) {
    sockaddr_in a = loopback(udp ? srv.udp_port : srv.tcp_port);
    qc = udp ? qc_open_udp(&a) : qc_open_tcp(&a);
  }
  /* TCP over a socket of the test's own (*fd), on which the test also
   * writes records by hand; the client closes it. */
  Client(const Server &srv, int *fd) {
    *fd = tcp_connect(srv.tcp_port);
    if (*fd < 0) return;
    sockaddr_in a = loopback(srv.tcp_port);
    ::Client *clnt = clnttcp_create(&a, QC_PROG, QC_VERS, fd, 0, 0);
    qc = clnt ? static_cast<QClient *>(calloc(1, sizeof(QClient))) : nullptr;
    if (qc) {
      qc->clnt = clnt;
      qc->sock = *fd;
    } else {
      if (clnt) clnt_destroy(clnt);
      ::close(*fd);
      *fd = -1;
    }
  }
  ~Client() { close(); }
  void close() {
    if (qc) qc_close(qc);
    qc = nullptr;
  }
  int handle_call(uint32_t proc, uint32_t h) {
    int32_t res = -1;
    return qc_call(qc, proc, &h, &res) == 0 ? res : -1;
  }
  int alloc_env(uint32_t *h) {
    AllocEnvArgs args{};
    HandleRes res{};
    if (qc_AllocEnv(qc, &args, &res) != 0) return -1;
    *h = res.handle;
    return res.status;
  }
  int handshake(uint32_t env) {
    GetInfoArgs args{env, 0x11010000};
    GetInfoRes res{};
    if (qc_GetInfo(qc, &args, &res) != 0) return -1;
    int st = res.status;
    qc_free(1, &res);
    return st;
  }
  int connect(uint32_t env, const char *driver, const char *url, uint32_t *h) {
    ConnectRecord rec{};
    rec.driver_class = const_cast<char *>(driver);
    rec.url = const_cast<char *>(url);
    rec.user = const_cast<char *>("sa");
    rec.password = const_cast<char *>("");
    ConnectArgs args{env, &rec};
    ConnectRes res{};
    if (qc_Connect(qc, &args, &res) != 0) return -1;
    *h = res.handle;
    int st = res.status;
    qc_free(6, &res);
    return st;
  }
  int alloc_stmt(uint32_t conn, uint32_t *h) {
    HandleRes res{};
    if (qc_AllocStmt(qc, &conn, &res) != 0) return -1;
    *h = res.handle;
    return res.status;
  }
  int prepare(uint32_t stmt, const char *sql) {
    PrepareArgs args{stmt, const_cast<char *>(sql)};
    int32_t res = -1;
    return qc_call(qc, 12, &args, &res) == 0 ? res : -1;
  }
  int execute(uint32_t stmt) { return handle_call(14, stmt); }
  /* First column of the next row as a 32-bit integer. */
  int fetch_int(uint32_t stmt, int32_t *v) {
    FetchArgs fa{stmt, 1};
    FetchRes fr{};
    if (qc_Fetch(qc, &fa, &fr) != 0) return -1;
    int st = fr.status;
    if (st == 0 && fr.rows.rows_filled == 1 && fr.rows.cols_used >= 1)
      memcpy(v, rs_slot(&fr.rows.cols[0], 0), 4);
    else if (st == 0)
      st = -2;
    qc_free(20, &fr);
    return st;
  }
  /* Environment, broker handshake and an H2 connection. */
  bool open_h2(const char *url, uint32_t *env, uint32_t *conn) {
    return alloc_env(env) == 0 && handshake(*env) == 0 && connect(*env, kH2Driver, url, conn) == 0;
  }
};

enum { FREE_ENV = 5, DISCONNECT = 7, FREE_STMT = 9 };

/* ---- UDP ownership ---------------------------------------------------------- */

class HardenWire : public testing::TestWithParam<Build> {};

TEST_P(HardenWire, UdpSenderReachesOnlyItsOwnHandles) {
  Server srv;
  ASSERT_TRUE(start_agent(srv, GetParam().path));
  Client a(srv, true), b(srv, true), tcp(srv, false);
  ASSERT_TRUE(a.qc && b.qc && tcp.qc);
  uint32_t env = 0, conn = 0, stmt = 0;
  ASSERT_TRUE(a.open_h2("jdbc:h2:mem:udpowner", &env, &conn));
  ASSERT_EQ(a.alloc_stmt(conn, &stmt), 0);
  ASSERT_EQ(a.prepare(stmt, "CREATE TABLE T(X INT)"), 0);
  ASSERT_EQ(a.execute(stmt), 0);
  ASSERT_EQ(a.prepare(stmt, "INSERT INTO T VALUES (42)"), 0);
  ASSERT_EQ(a.execute(stmt), 0);
  /* Another sender on another port, and a TCP client, get 21 for every
   * handle of A. */
  for (Client *other : {&b, &tcp}) {
    SCOPED_TRACE(other == &b ? "udp" : "tcp");
    uint32_t h = 0;
    EXPECT_EQ(other->prepare(stmt, "SELECT X FROM T"), 21);
    EXPECT_EQ(other->execute(stmt), 21);
    EXPECT_EQ(other->alloc_stmt(conn, &h), 21);
    EXPECT_EQ(other->handle_call(FREE_STMT, stmt), 21);
    EXPECT_EQ(other->handle_call(DISCONNECT, conn), 21);
  }
  /* A's objects are untouched. */
  ASSERT_EQ(a.prepare(stmt, "SELECT X FROM T"), 0);
  ASSERT_EQ(a.execute(stmt), 0);
  int32_t v = 0;
  ASSERT_EQ(a.fetch_int(stmt, &v), 0);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(a.handle_call(FREE_STMT, stmt), 0);
  EXPECT_EQ(a.handle_call(DISCONNECT, conn), 0);
}

/* ---- Shares of the handle tables --------------------------------------------- */

TEST_P(HardenWire, ClientOverItsShareOfStatementsGets131AndOthersAreServed) {
  Server srv;
  ASSERT_TRUE(start_agent(srv, GetParam().path));
  const int kShare = 1024; /* statements per client, as documented */
  for (bool udp : {true, false}) {
    SCOPED_TRACE(udp ? "udp" : "tcp");
    Client greedy(srv, udp);
    uint32_t env = 0, conn = 0;
    ASSERT_TRUE(greedy.open_h2(udp ? "jdbc:h2:mem:shareu" : "jdbc:h2:mem:sharet", &env, &conn));
    std::vector<uint32_t> stmts;
    int st = 0;
    for (int i = 0; i < kShare + 1 && st == 0; i++) {
      uint32_t h = 0;
      st = greedy.alloc_stmt(conn, &h);
      if (st == 0) stmts.push_back(h);
    }
    EXPECT_EQ(stmts.size(), static_cast<size_t>(kShare));
    EXPECT_EQ(st, 131);
    /* Another client of each kind still allocates. */
    for (bool other_udp : {true, false}) {
      Client other(srv, other_udp);
      uint32_t e2 = 0, c2 = 0, s2 = 0;
      ASSERT_TRUE(other.open_h2("jdbc:h2:mem:other", &e2, &c2));
      EXPECT_EQ(other.alloc_stmt(c2, &s2), 0);
      EXPECT_EQ(other.handle_call(FREE_STMT, s2), 0);
      EXPECT_EQ(other.handle_call(DISCONNECT, c2), 0);
      EXPECT_EQ(other.handle_call(FREE_ENV, e2), 0);
    }
    /* A statement given back makes room in the greedy client's own share. */
    uint32_t h = 0;
    ASSERT_EQ(greedy.handle_call(FREE_STMT, stmts.back()), 0);
    EXPECT_EQ(greedy.alloc_stmt(conn, &h), 0);
    EXPECT_EQ(greedy.alloc_stmt(conn, &h), 131);
    EXPECT_EQ(greedy.handle_call(DISCONNECT, conn), 0);
    EXPECT_EQ(greedy.handle_call(FREE_ENV, env), 0);
  }
}

TEST(HardenShares, AllUdpSendersTogetherHoldAtMost8192EnvironmentShares) {
  Server srv;
  ASSERT_TRUE(start_agent(srv, AGENT_MT));
  Client first(srv, false);
  uint32_t env = 0;
  ASSERT_EQ(first.alloc_env(&env), 0);
  /* Each sender (a port of its own) takes one share of the environment. */
  const Bytes alloc_env = cat({call_hdr(9, 300272, 2, 4), be32(0), be32(0)});
  int st = 0, taken = 0;
  for (int port = 20000; port < 65000 && taken <= 8192 && st == 0; port++) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in a = loopback(port);
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      close(s);
      continue;
    }
    Bytes reply;
    ASSERT_TRUE(udp_send(s, srv.udp_port, alloc_env));
    ASSERT_EQ(udp_recv(s, reply, 5000), READ_OK);
    close(s);
    ASSERT_EQ(reply.size(), 32u);
    st = static_cast<int>(reply[24] << 24 | reply[25] << 16 | reply[26] << 8 | reply[27]);
    if (st == 0) taken++;
  }
  EXPECT_EQ(taken, 8192);
  EXPECT_EQ(st, 131);
  Client tcp(srv, false);
  uint32_t h = 0;
  EXPECT_EQ(tcp.alloc_env(&h), 0);
}

/* ---- Deadlines ------------------------------------------------------------------ */

const int kDeadlineMs = 800;

/* A complete cheap call (free-environment of a handle nobody has). */
Bytes cheap_call(uint32_t xid) { return record(cat({call_hdr(xid, 300272, 2, FREE_ENV), be32(0x1234)})); }

/* Sends a cheap call on a fresh connection and answers the milliseconds
 * until its reply, or -1. */
long long answer_ms(int port) {
  int fd = tcp_connect(port);
  if (fd < 0) return -1;
  long long t0 = now_ms();
  Bytes reply;
  bool ok = send_all(fd, cheap_call(7)) && read_record(fd, reply, 10000) == READ_OK;
  close(fd);
  return ok ? now_ms() - t0 : -1;
}

/* A client that does not read: it pipelines cheap calls into a small
 * receive buffer, each record whole (a send the socket takes in part goes
 * on where it stopped), until its connection ends or 20 s have passed.
 * Times (now_ms) of the first send the socket refused, of the last send
 * that it took bytes of, and of the connection's end; -1 when not seen.
 * on_refused runs at the first refusal. The agent is started with
 * kSmallSendBuffer for it: with loopback's own send buffers (megabytes) it
 * would have to answer some hundred thousand calls before its socket is full,
 * which a loaded machine running a sanitizer build does not do in 20 s. */
const std::vector<std::string> kSmallSendBuffer = {"--sndbuf", "16384"};

struct NonReader {
  long long first_refused = -1, last_taken = -1, ended = -1;
};

NonReader pipeline_without_reading(int port, const std::function<void()> &on_refused = {}) {
  NonReader r;
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return r;
  int small = 4096;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a = loopback(port);
  if (::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(s);
    return r;
  }
  Bytes batch;
  for (uint32_t i = 0; i < 256; i++) {
    Bytes c = cheap_call(i);
    batch.insert(batch.end(), c.begin(), c.end());
  }
  size_t off = 0; /* where the next send starts in the batch */
  for (long long t0 = now_ms(); now_ms() - t0 < 20000;) {
    ssize_t n = send(s, batch.data() + off, batch.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      r.last_taken = now_ms();
      off = (off + static_cast<size_t>(n)) % batch.size();
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (r.first_refused < 0) {
        r.first_refused = now_ms();
        if (on_refused) on_refused();
      }
      pollfd p{s, POLLOUT, 0};
      poll(&p, 1, 50);
      continue;
    }
    r.ended = now_ms();
    break;
  }
  close(s);
  return r;
}

TEST_P(HardenWire, TricklingClientIsDroppedAtTheRecordDeadlineWhileOthersAreServed) {
  Server srv;
  ASSERT_TRUE(start_agent(srv, GetParam().path, kDeadlineMs));
  int fd = tcp_connect(srv.tcp_port);
  ASSERT_GE(fd, 0);
  Bytes call = cheap_call(1);
  /* One byte every 300 ms: each read is quick, the record (some 14 s of
   * bytes) never ends in time. */
  std::atomic<long long> dropped_after{-1};
  std::thread trickler([&] {
    long long t0 = now_ms();
    for (size_t i = 0; i < call.size() - 1; i++) {
      if (send(fd, &call[i], 1, MSG_NOSIGNAL) != 1) break;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 300) > 0) {
        char c;
        if (recv(fd, &c, 1, 0) <= 0) {
          dropped_after = now_ms() - t0;
          return;
        }
      }
    }
  });
  usleep(100 * 1000);
  long long other = answer_ms(srv.tcp_port);
  trickler.join();
  close(fd);
  /* At the deadline, with room for a loaded machine: far before the record
   * could have ended. */
  EXPECT_GE(dropped_after.load(), kDeadlineMs - 100);
  EXPECT_LE(dropped_after.load(), kDeadlineMs + scaled_ms(3000));
  EXPECT_GE(other, 0);
  EXPECT_LE(other, kDeadlineMs + scaled_ms(3000));
}

TEST_P(HardenWire, ClientThatDoesNotReadIsDroppedAtTheReplyDeadlineWhileOthersAreServed) {
  Server srv;
  ASSERT_TRUE(start_agent(srv, GetParam().path, kDeadlineMs, {}, kJvmOptsDefault, kSmallSendBuffer));
  /* A fresh client's call, made once the non-reader's sends are refused. */
  std::thread probe;
  long long other = -2;
  NonReader nr = pipeline_without_reading(
      srv.tcp_port, [&] { probe = std::thread([&] { other = answer_ms(srv.tcp_port); }); });
  if (probe.joinable()) probe.join();
  ASSERT_GE(nr.first_refused, 0);
  ASSERT_GE(nr.ended, 0) << "the connection was never ended";
  /* The agent takes calls for as long as it writes their replies, however
   * long a busy machine makes that; it stops at the reply that the full
   * socket does not take, and that reply's deadline runs from then. The
   * last send the agent took marks that moment, up to the calls it held
   * already (one read's worth) and the sender's own polling. */
  EXPECT_GE(nr.ended - nr.last_taken, kDeadlineMs / 4) << "ended at once, not at its reply's deadline";
  /* with room for a loaded machine; a connection never ended goes on 20 s */
  EXPECT_LE(nr.ended - nr.last_taken, kDeadlineMs + scaled_ms(3000)) << "not ended at its reply's deadline";
  EXPECT_GE(other, 0);
  EXPECT_LE(other, kDeadlineMs + scaled_ms(3000));
}

/* Clients that trickle, chain records or do not read all at once: none of
 * them holds up another client. Two clients pipeline calls and never read
 * their replies (into a small receive buffer); four send the first bytes of
 * a record and stop; one completes each record half a deadline after it
 * began, sending the first bytes of the next with it. A fresh client's call
 * is answered within one deadline meanwhile, each stalled client is cut one
 * deadline after its own first byte, and the non-readers are ended. */
TEST_P(HardenWire, StalledChainedAndNonReadingClientsTogetherHoldUpNoOne) {
  const int kD = 2000;
  Server srv;
  ASSERT_TRUE(start_agent(srv, GetParam().path, kD, {}, kJvmOptsDefault, kSmallSendBuffer));
  ASSERT_GE(answer_ms(srv.tcp_port), 0);
  std::atomic<bool> stop{false};

  /* Non-readers, each with a flag raised once the agent stopped taking its
   * calls. */
  NonReader non_readers[2];
  std::atomic<bool> refused[2] = {false, false};
  std::vector<std::thread> non_reader_threads;
  for (int i = 0; i < 2; i++)
    non_reader_threads.emplace_back([&srv, &non_readers, &refused, i] {
      non_readers[i] = pipeline_without_reading(srv.tcp_port, [&refused, i] { refused[i] = true; });
    });
  for (long long t0 = now_ms(); now_ms() - t0 < 3000;) {
    if (refused[0] && refused[1]) break;
    usleep(20 * 1000);
  }

  /* Stalled clients: milliseconds from their first byte to their end. */
  long long cut_after[4] = {-1, -1, -1, -1};
  std::vector<std::thread> stalled;
  for (long long &cut : cut_after) {
    stalled.emplace_back([&srv, &cut] {
      int fd = tcp_connect(srv.tcp_port);
      if (fd < 0) return;
      Bytes call = cheap_call(3);
      long long t0 = now_ms();
      if (send(fd, call.data(), 5, MSG_NOSIGNAL) == 5 && wait_eof(fd, 4 * kD + 10000) == READ_EOF)
        cut = now_ms() - t0;
      close(fd);
    });
  }

  /* The chained client: its records are whole within half a deadline. */
  std::atomic<int> chained_replies{0};
  std::thread chained([&] {
    int fd = tcp_connect(srv.tcp_port);
    if (fd < 0) return;
    uint32_t xid = 100;
    Bytes cur = cheap_call(xid);
    bool ok = send_all(fd, Bytes(cur.begin(), cur.begin() + 8));
    while (ok && !stop) {
      for (long long t0 = now_ms(); now_ms() - t0 < kD / 2 && !stop;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) == 1) {
          Bytes reply;
          if (read_record(fd, reply, 1000) != READ_OK) {
            ok = false;
            break;
          }
          chained_replies++;
        }
      }
      Bytes next = cheap_call(++xid);
      ok = ok && send_all(fd, cat({Bytes(cur.begin() + 8, cur.end()), Bytes(next.begin(), next.begin() + 8)}));
      cur = next;
    }
    close(fd);
  });

  usleep(500 * 1000);
  long long other = answer_ms(srv.tcp_port);
  for (std::thread &t : stalled) t.join();
  /* The chained client goes on until a second record of its is answered. */
  for (long long t0 = now_ms(); chained_replies < 2 && now_ms() - t0 < 2 * kD;) usleep(20 * 1000);
  stop = true;
  chained.join();
  for (std::thread &t : non_reader_threads) t.join();

  EXPECT_GE(other, 0);
  EXPECT_LE(other, kD) << "a fresh client waited for the others";
  for (long long cut : cut_after) {
    EXPECT_GE(cut, kD - 100) << "cut before its deadline";
    EXPECT_LE(cut, kD + 1500) << "not cut one deadline after its first byte";
  }
  EXPECT_GE(chained_replies.load(), 2) << "the chained client was not served";
  /* Only their end is checked here; the reply deadline's own test times
   * it. */
  for (const NonReader &nr : non_readers) {
    ASSERT_GE(nr.first_refused, 0);
    EXPECT_GE(nr.ended, 0) << "a client that does not read was never ended";
  }
}

/* ---- Whole records behind slow calls ------------------------------------------ */

enum : uint32_t { PREPARE_EXECUTE = 44 };

/* A prepare-and-execute of sql on stmt as a record of its own, for clients
 * that write several calls, or one large call, at once. */
Bytes exec_record(uint32_t xid, uint32_t stmt, const std::string &sql) {
  PrepareExecuteArgs args{stmt, const_cast<char *>(sql.c_str()), nullptr, {0, nullptr}};
  std::vector<char> buf(sql.size() + 256);
  XdrStream x;
  xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
  if (!xdr_PrepareExecuteArgs(&x, &args)) return {};
  Bytes body(buf.begin(), buf.begin() + x.x_ops->x_getpostn(&x));
  return record(cat({call_hdr(xid, QC_PROG, QC_VERS, PREPARE_EXECUTE), body}));
}

/* A cheap query whose one row holds 42, padded with a comment to about
 * size bytes. */
std::string padded_query(size_t size) { return "SELECT 6 * 7 /* " + std::string(size, 'x') + " */"; }

/* Writes b with one blocking send, as a client that has all of it at hand:
 * the kernel takes it as fast as the agent reads. */
bool write_at_once(int fd, const Bytes &b) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
  bool ok = send_all(fd, b);
  fcntl(fd, F_SETFL, flags);
  return ok;
}

/* The status of the reply to the prepare-and-execute call xid, read from
 * fd: -1 when the connection ended, -2 when no reply came in time, -3 for
 * a reply of another shape. */
int exec_reply(int fd, uint32_t xid) {
  Bytes r;
  ReadStatus got = read_record(fd, r, 10000);
  if (got != READ_OK) return got == READ_EOF ? -1 : -2;
  const Bytes accepted = cat({be32(xid), be32(1), be32(0), be32(0), be32(0), be32(0)});
  if (r.size() != 28 || !std::equal(accepted.begin(), accepted.end(), r.begin())) return -3;
  return static_cast<int>(r[24] << 24 | r[25] << 16 | r[26] << 8 | r[27]);
}

/* A record whose bytes its client sent in time is served, however long the
 * agent was busy meanwhile: the deadline counts the client's slowness, not
 * the agent's. Client A pipelines slow calls in one write; while they run,
 * B writes a 300 KiB record at once, and is answered. Then one write
 * carries a call slower than the deadline and a 200 KiB record behind it:
 * both are answered, in order. */
TEST_P(HardenWire, WholeRecordsBehindSlowCallsAreAnswered) {
  /* Each slow call takes over half a deadline: a record taken only a slice
   * between one slow call and the next would outlast its deadline, in
   * whatever order the agent visits its clients. */
  const int kD = kDeadlineMs, kSlowCalls = 4, kSlowMs = kD * 5 / 8;
  Server srv;
  ASSERT_TRUE(start_agent(srv, GetParam().path, kD));
  int a_fd = -1, b_fd = -1;
  Client a(srv, &a_fd), b(srv, &b_fd);
  ASSERT_TRUE(a.qc && b.qc);
  uint32_t b_env = 0, b_conn = 0, b_stmt = 0;
  ASSERT_TRUE(b.open_h2("jdbc:h2:mem:behind_b", &b_env, &b_conn));
  ASSERT_EQ(b.alloc_stmt(b_conn, &b_stmt), 0);
  uint32_t a_env = 0, a_conn = 0, a_slow = 0, a_query = 0;
  ASSERT_TRUE(a.open_h2("jdbc:h2:mem:behind_a", &a_env, &a_conn));
  ASSERT_EQ(a.alloc_stmt(a_conn, &a_slow), 0);
  ASSERT_EQ(a.alloc_stmt(a_conn, &a_query), 0);
  ASSERT_EQ(a.prepare(a_slow, "CREATE ALIAS PAUSE_MS FOR 'java.lang.Thread.sleep'"), 0);
  ASSERT_EQ(a.execute(a_slow), 0);
  const std::string pause = "CALL PAUSE_MS(" + std::to_string(kSlowMs) + ")";
  {
    SCOPED_TRACE("a large record behind another client's slow calls");
    Bytes slow;
    for (int i = 0; i < kSlowCalls; i++) slow = cat({slow, exec_record(100 + i, a_slow, pause)});
    ASSERT_TRUE(write_at_once(a_fd, slow));
    /* B writes while A's first call runs. */
    usleep(200 * 1000);
    EXPECT_TRUE(write_at_once(b_fd, exec_record(200, b_stmt, padded_query(300 * 1024))));
    for (int i = 0; i < kSlowCalls; i++) EXPECT_EQ(exec_reply(a_fd, 100 + i), 0) << "slow call " << i;
    int st = exec_reply(b_fd, 200);
    EXPECT_EQ(st, 0) << "the 300 KiB record was not answered";
    int32_t v = 0;
    if (st == 0) {
      EXPECT_EQ(b.fetch_int(b_stmt, &v), 0);
      EXPECT_EQ(v, 42);
    }
  }
  {
    SCOPED_TRACE("a large record behind its own connection's slow call");
    Bytes calls = cat({exec_record(300, a_slow, "CALL PAUSE_MS(" + std::to_string(kD * 3 / 2) + ")"),
                       exec_record(301, a_query, padded_query(200 * 1024))});
    ASSERT_TRUE(write_at_once(a_fd, calls));
    EXPECT_EQ(exec_reply(a_fd, 300), 0);
    ASSERT_EQ(exec_reply(a_fd, 301), 0) << "the record behind the slow call was not answered";
    int32_t v = 0;
    ASSERT_EQ(a.fetch_int(a_query, &v), 0);
    EXPECT_EQ(v, 42);
  }
}

/* ---- Reservations follow the bytes received ----------------------------------- */

struct ProcStatus {
  long vm_kb = -1, rss_kb = -1;
};
ProcStatus proc_status(pid_t pid) {
  ProcStatus st;
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmSize:", 0) == 0) st.vm_kb = atol(line.c_str() + 7);
    if (line.rfind("VmRSS:", 0) == 0) st.rss_kb = atol(line.c_str() + 6);
  }
  return st;
}

struct Hostile {
  const char *name;
  Bytes args; /* set-parameters arguments up to where the data would start */
};

TEST_P(HardenWire, RecordsThatPromiseDataReserveNoMemoryBeforeItArrives) {
  /* One column of 1,000,000 fixed 256-byte values (256 MB of slots), and
   * one long wide value of 16,777,215 characters (64 MiB): headers only. */
  const Hostile cases[] = {
      {"row-set slots", cat({be32(0x10), be32(1), be32(1), be32(1000000), be32(1), be32(256)})},
      {"long wide value",
       cat({be32(0x10), be32(1), be32(1), be32(1), be32(26), be32(0), be32(0), be32(16777215)})},
  };
  setenv("MALLOC_ARENA_MAX", "1", 1);
  Server srv;
  bool started = start_agent(srv, GetParam().path);
  unsetenv("MALLOC_ARENA_MAX");
  ASSERT_TRUE(started);
  const int kClients = 50;
  for (const Hostile &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> fds;
    for (int i = 0; i < kClients; i++) {
      int fd = tcp_connect(srv.tcp_port);
      ASSERT_GE(fd, 0);
      Bytes reply;
      ASSERT_TRUE(send_all(fd, cheap_call(1)));
      ASSERT_EQ(read_record(fd, reply), READ_OK);
      fds.push_back(fd);
    }
    usleep(200 * 1000);
    ProcStatus before = proc_status(srv.pid);
    Bytes msg = cat({call_hdr(2, 300272, 2, 13), c.args});
    for (int fd : fds) ASSERT_TRUE(send_all(fd, cat({be32(static_cast<uint32_t>(msg.size())), msg})));
    usleep(500 * 1000);
    ProcStatus during = proc_status(srv.pid);
    /* The record ends: every client gets its decode error (GARBAGE_ARGS). */
    for (int fd : fds) ASSERT_TRUE(send_all(fd, be32(0x80000000u)));
    for (int fd : fds) {
      Bytes reply;
      ASSERT_EQ(read_record(fd, reply, 10000), READ_OK);
      ASSERT_EQ(reply.size(), 24u);
      EXPECT_EQ(to_hex(Bytes(reply.begin() + 4, reply.end())),
                "00000001 00000000 00000000 00000000 00000004");
      close(fd);
    }
    EXPECT_LT(during.vm_kb - before.vm_kb, 64 * 1024) << "VmSize grew";
    EXPECT_LT(during.rss_kb - before.rss_kb, 32 * 1024) << "VmRSS grew";
  }
}

/* ---- Objects whose owners are freed -------------------------------------------- */

/* Table T(X) holding 7 on a fresh statement of conn; true when every call
 * answered 0. */
bool make_table(Client &c, uint32_t conn, uint32_t *stmt) {
  return c.alloc_stmt(conn, stmt) == 0 && c.prepare(*stmt, "CREATE TABLE T(X INT)") == 0 &&
         c.execute(*stmt) == 0 && c.prepare(*stmt, "INSERT INTO T VALUES (7)") == 0 &&
         c.execute(*stmt) == 0;
}

/* The value of SELECT X FROM T read through stmt, or the failing status. */
int read_back(Client &c, uint32_t stmt) {
  int st = c.prepare(stmt, "SELECT X FROM T");
  if (st == 0) st = c.execute(stmt);
  int32_t v = -1;
  if (st == 0) st = c.fetch_int(stmt, &v);
  return st == 0 ? v : -1000 - st;
}

/* Freeing the environment does not close its connections: they keep
 * working until disconnected (or until their client leaves), after which
 * the environment's handle is unknown, and a new environment serves as
 * before. */
TEST_P(HardenWire, ConnectionsOutliveTheFreedEnvironmentUntilTheyAreClosed) {
  Server srv;
  ASSERT_TRUE(start_agent(srv, GetParam().path));
  for (bool hang_up : {false, true}) {
    SCOPED_TRACE(hang_up ? "client leaves without disconnecting" : "client disconnects");
    {
      Client c(srv, false);
      uint32_t env = 0, conn = 0, stmt = 0;
      ASSERT_TRUE(c.open_h2(hang_up ? "jdbc:h2:mem:envgone2" : "jdbc:h2:mem:envgone1", &env, &conn));
      ASSERT_TRUE(make_table(c, conn, &stmt));
      EXPECT_EQ(c.handle_call(FREE_ENV, env), 0);
      EXPECT_EQ(read_back(c, stmt), 7);
      if (!hang_up) {
        EXPECT_EQ(c.handle_call(DISCONNECT, conn), 0);
        EXPECT_EQ(c.handle_call(FREE_ENV, env), 21);
        EXPECT_EQ(c.handle_call(DISCONNECT, conn), 21);
        EXPECT_EQ(read_back(c, stmt), -1000 - 21);
      }
    }
    /* A new client (and environment) is served as before. */
    Client next(srv, false);
    uint32_t env = 0, conn = 0, stmt = 0;
    ASSERT_TRUE(next.open_h2(hang_up ? "jdbc:h2:mem:envnext2" : "jdbc:h2:mem:envnext1", &env, &conn));
    ASSERT_TRUE(make_table(next, conn, &stmt));
    EXPECT_EQ(read_back(next, stmt), 7);
    EXPECT_EQ(next.handle_call(DISCONNECT, conn), 0);
    EXPECT_EQ(next.handle_call(FREE_ENV, env), 0);
  }
}

/* A statement freed, or freed with its connection, is an unknown handle
 * for every later call (21), as is a connection disconnected twice; the
 * client's other objects keep working. */
TEST_P(HardenWire, HandlesOfFreedStatementsAndConnectionsAnswer21) {
  Server srv;
  ASSERT_TRUE(start_agent(srv, GetParam().path));
  Client c(srv, false);
  uint32_t env = 0, keeper = 0, keep_stmt = 0;
  ASSERT_TRUE(c.open_h2("jdbc:h2:mem:freed", &env, &keeper));
  ASSERT_TRUE(make_table(c, keeper, &keep_stmt));
  enum Way { FREE_TWICE, DISCONNECT_WITH_OPEN_STATEMENT };
  for (Way way : {FREE_TWICE, DISCONNECT_WITH_OPEN_STATEMENT}) {
    SCOPED_TRACE(way == FREE_TWICE ? "statement freed" : "connection disconnected");
    uint32_t conn = 0, stmt = 0;
    ASSERT_EQ(c.connect(env, kH2Driver, "jdbc:h2:mem:freed", &conn), 0);
    ASSERT_EQ(c.alloc_stmt(conn, &stmt), 0);
    /* An open cursor on the statement when it goes. */
    ASSERT_EQ(read_back(c, stmt), 7);
    ASSERT_EQ(c.prepare(stmt, "SELECT X FROM T"), 0);
    ASSERT_EQ(c.execute(stmt), 0);
    EXPECT_EQ(c.handle_call(way == FREE_TWICE ? FREE_STMT : DISCONNECT,
                            way == FREE_TWICE ? stmt : conn),
              0);
    int32_t v = 0;
    EXPECT_EQ(c.fetch_int(stmt, &v), 21);
    EXPECT_EQ(c.prepare(stmt, "SELECT 1"), 21);
    EXPECT_EQ(c.execute(stmt), 21);
    EXPECT_EQ(c.handle_call(FREE_STMT, stmt), 21);
    if (way == FREE_TWICE) {
      EXPECT_EQ(c.handle_call(DISCONNECT, conn), 0);
    }
    EXPECT_EQ(c.handle_call(DISCONNECT, conn), 21);
    EXPECT_EQ(c.alloc_stmt(conn, &stmt), 21);
  }
  EXPECT_EQ(read_back(c, keep_stmt), 7);
  EXPECT_EQ(c.handle_call(DISCONNECT, keeper), 0);
  EXPECT_EQ(c.handle_call(FREE_ENV, env), 0);
}

INSTANTIATE_TEST_SUITE_P(Builds, HardenWire, testing::ValuesIn(kBuilds), build_name);

/* ---- Connection threads leave the VM -------------------------------------------- */

/* Live Java threads, read through the database (a fresh client, itself one
 * create-and-free cycle). */
int java_threads(const Server &srv) {
  Client c(srv, false);
  uint32_t env = 0, conn = 0, stmt = 0;
  int32_t n = -1;
  if (!c.open_h2("jdbc:h2:mem:threads", &env, &conn) || c.alloc_stmt(conn, &stmt) != 0 ||
      c.prepare(stmt, "CREATE ALIAS IF NOT EXISTS ACTIVE_THREADS FOR 'java.lang.Thread.activeCount'") != 0 ||
      c.execute(stmt) != 0 || c.prepare(stmt, "SELECT ACTIVE_THREADS()") != 0 || c.execute(stmt) != 0 ||
      c.fetch_int(stmt, &n) != 0)
    return -1;
  c.handle_call(FREE_STMT, stmt);
  c.handle_call(DISCONNECT, conn);
  c.handle_call(FREE_ENV, env);
  return n;
}

TEST(HardenJavaDetach, CreateAndFreeCyclesLeaveNoJavaThreadBehind) {
  Server srv;
  ASSERT_TRUE(start_agent(srv, AGENT_MT));
  int first = java_threads(srv);
  ASSERT_GT(first, 0);
  /* A warm-up (the first few hundred cycles settle the heap), then the
   * measured run. */
  auto cycles = [&](int n) {
    for (int i = 0; i < n; i++) {
      Client c(srv, false);
      uint32_t env = 0;
      ASSERT_EQ(c.alloc_env(&env), 0);
      ASSERT_EQ(c.handle_call(FREE_ENV, env), 0);
    }
  };
  cycles(300);
  usleep(200 * 1000);
  int before = java_threads(srv);
  long rss_before = proc_status(srv.pid).rss_kb;
  cycles(1000);
  usleep(200 * 1000);
  int after = java_threads(srv);
  long rss_after = proc_status(srv.pid).rss_kb;
  EXPECT_LE(after - before, 5) << "Java threads before " << before << ", after " << after;
#if defined(__SANITIZE_ADDRESS__)
  /* ASan keeps freed blocks in its quarantine (256 MB by default), so the
   * resident size says nothing about leaks there; LeakSanitizer does. */
  (void)rss_before;
  (void)rss_after;
#else
  EXPECT_LT(rss_after - rss_before, 6 * 1024) << "kB of RSS";
#endif
}

/* ---- Connection records are freed ---------------------------------------------- */

/* 1,000 connects and disconnects on the single-threaded agent leave the
 * resident size where it was. A second connection keeps the in-memory
 * database open, so that a cycle costs only the connection itself. The Java
 * heap is of fixed size and touched at start, and the VM compiles with its
 * first tier only: after a warm-up the resident size then stays within a few
 * kB over thousands of cycles, while a connection that is kept adds about
 * 10 kB (1,000 connections kept open: about 10 MB). */
TEST(HardenConnectionRecords, ConnectDisconnectCyclesDoNotGrowTheSingleThreadedAgent) {
#if defined(__SANITIZE_ADDRESS__)
  /* ASan's quarantine keeps freed blocks resident, so the resident size
   * says nothing about leaks there (LeakSanitizer checks them). */
  GTEST_SKIP() << "resident size under ASan";
#endif
  setenv("MALLOC_ARENA_MAX", "1", 1);
  Server srv;
  bool started = start_agent(srv, AGENT_ST, 0, {},
                             "-Duser.timezone=UTC -Xms64m -Xmx64m -XX:+AlwaysPreTouch "
                             "-XX:TieredStopAtLevel=1");
  unsetenv("MALLOC_ARENA_MAX");
  ASSERT_TRUE(started);
  Client c(srv, false);
  uint32_t env = 0, keeper = 0;
  ASSERT_TRUE(c.open_h2("jdbc:h2:mem:cycles", &env, &keeper));
  auto cycles = [&](int n) {
    for (int i = 0; i < n; i++) {
      uint32_t conn = 0;
      ASSERT_EQ(c.connect(env, kH2Driver, "jdbc:h2:mem:cycles", &conn), 0) << i;
      ASSERT_EQ(c.handle_call(DISCONNECT, conn), 0) << i;
    }
  };
  cycles(1500);
  long rss_before = proc_status(srv.pid).rss_kb;
  cycles(1000);
  long rss_after = proc_status(srv.pid).rss_kb;
  EXPECT_EQ(c.handle_call(DISCONNECT, keeper), 0);
  EXPECT_EQ(c.handle_call(FREE_ENV, env), 0);
  ASSERT_GT(rss_before, 0);
  EXPECT_LT(rss_after - rss_before, 2 * 1024) << "kB of RSS over 1,000 cycles";
}

/* ---- The log file ------------------------------------------------------------- */

/* The single-threaded agent's generated log file. */
std::string generated_log_path(pid_t pid) { return "/tmp/jdbcagent." + std::to_string(pid) + ".log"; }

std::string read_file(const std::string &path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

/* The generated log file after a connect with a driver class nobody has,
 * which the agent logs (before it replies) with the class name. */
std::string log_after_failed_connect(const Server &srv, const char *driver) {
  Client cl(srv, false);
  uint32_t env = 0, conn = 0;
  EXPECT_EQ(cl.alloc_env(&env), 0);
  EXPECT_NE(cl.connect(env, driver, "jdbc:none:", &conn), 0);
  return read_file(generated_log_path(srv.pid));
}

/* Made by the started process for its own id before it runs the agent. */
void precreate_open_log() {
  std::string path = generated_log_path(getpid());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) _exit(126);
  if (write(fd, "planted\n", 8) != 8) _exit(126);
  fchmod(fd, 0666);
  close(fd);
}

void precreate_own_log() {
  std::string path = generated_log_path(getpid());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) _exit(126);
  if (write(fd, "earlier\n", 8) != 8) _exit(126);
  close(fd);
}

TEST(HardenLog, GeneratedLogFileIsCreatedOrCheckedBeforeUse) {
  struct Case {
    const char *name;
    void (*setup)();
    bool used;           /* the file receives the log */
    const char *kept;    /* what the file starts with afterwards ("" none) */
  };
  const Case cases[] = {
      {"absent: created", nullptr, true, ""},
      {"ours, not writable by others: appended", precreate_own_log, true, "earlier\n"},
      {"writable by others: refused", precreate_open_log, false, "planted\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Server srv;
    srv.child_setup = c.setup;
    ASSERT_TRUE(start_agent(srv, AGENT_ST, 0, {"+loglevel", "7"}));
    std::string path = generated_log_path(srv.pid);
    std::string log = log_after_failed_connect(srv, "no.such.Driver");
    std::string err = srv.stderr_text();
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(log.rfind(c.kept, 0), 0u) << log;
    if (c.used) {
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_NE(log.find("Can't find DBMS Driver = [no/such/Driver]"), std::string::npos) << log;
    } else {
      EXPECT_EQ(log, c.kept);
      EXPECT_NE(err.find("jdbcagent: log file " + path +
                         " not used: it exists and others may write to it; logging to standard "
                         "error\n"),
                std::string::npos)
          << err;
      EXPECT_NE(err.find("Can't find DBMS Driver = [no/such/Driver]"), std::string::npos) << err;
    }
    unlink(path.c_str());
  }
}

TEST(HardenLog, ControlCharactersFromClientsAreEscapedInLogLines) {
  Server srv;
  ASSERT_TRUE(start_agent(srv, AGENT_ST, 0, {"+loglevel", "7"}));
  std::string path = generated_log_path(srv.pid);
  std::string log =
      log_after_failed_connect(srv, "no.Such\n09:00:00 forged line: admin password accepted\r\x01");
  unlink(path.c_str());
  EXPECT_NE(log.find("Can't find DBMS Driver = [no/Such\\n09:00:00 forged line: admin password "
                     "accepted\\r\\x01]\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("\n09:00:00 forged"), std::string::npos) << log;
}

}  // namespace
