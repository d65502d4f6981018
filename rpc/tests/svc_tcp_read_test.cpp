/* Reading calls on TCP connections, in process, for a connection served by
 * the service loop and for one served on its own thread: calls that arrive
 * in pieces, larger than the receive buffer, back to back, after a long
 * idle time, and clients that stall in the middle of a record. */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "rpc/svc.h"

namespace {

enum : uint32_t { PROG = 0x2000017A, VERS = 1, ECHO = 1 };

struct EchoArg {
  char *data;
  uint32_t len;
};

int xdr_echo(XdrStream *xdrs, void *obj) {
  EchoArg *a = static_cast<EchoArg *>(obj);
  return xdr_bytes(xdrs, &a->data, &a->len, 1u << 20);
}

/* Procedure 1 answers its opaque argument unchanged. */
void dispatch(SvcReq *req, Xprt *x) {
  if (req->rq_proc != ECHO) {
    svc_sendreply(x, xdr_void, nullptr);
    return;
  }
  EchoArg a{nullptr, 0};
  if (!svc_getargs(x, xdr_echo, &a)) {
    svcerr_decode(x);
  } else {
    svc_sendreply(x, xdr_echo, &a);
  }
  svc_freeargs(x, xdr_echo, &a);
}

void put32(std::string &s, uint32_t v) {
  v = htonl(v);
  s.append(reinterpret_cast<const char *>(&v), 4);
}

/* The echo call's message (no record mark) and the body of its reply. */
std::string echo_call(uint32_t xid, const std::string &payload) {
  std::string m;
  for (uint32_t v : {xid, 0u, 2u, uint32_t(PROG), uint32_t(VERS), uint32_t(ECHO), 0u, 0u, 0u, 0u})
    put32(m, v);
  put32(m, static_cast<uint32_t>(payload.size()));
  m += payload;
  m.append((4 - payload.size() % 4) % 4, '\0');
  return m;
}

std::string echo_reply(uint32_t xid, const std::string &payload) {
  std::string m;
  for (uint32_t v : {xid, 1u, 0u, 0u, 0u, 0u}) put32(m, v);
  put32(m, static_cast<uint32_t>(payload.size()));
  m += payload;
  m.append((4 - payload.size() % 4) % 4, '\0');
  return m;
}

std::string one_record(const std::string &msg) {
  std::string r;
  put32(r, 0x80000000u | static_cast<uint32_t>(msg.size()));
  return r + msg;
}

std::string payload_of(size_t n, int salt) {
  std::string p(n, '\0');
  for (size_t i = 0; i < n; i++) p[i] = static_cast<char>(i * 31 + static_cast<size_t>(salt));
  return p;
}

bool send_all(int fd, const std::string &b) {
  size_t done = 0;
  while (done < b.size()) {
    ssize_t n = send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

/* -1 on timeout or error, 0 at end of stream, else 1 with n bytes read. */
int read_n(int fd, char *buf, size_t n, int timeout_ms) {
  size_t done = 0;
  while (done < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return -1;
    ssize_t r = recv(fd, buf + done, n - done, 0);
    if (r == 0) return 0;
    if (r < 0) return -1;
    done += static_cast<size_t>(r);
  }
  return 1;
}

/* Reads one whole record (all its fragments); false on anything else. */
bool read_record(int fd, std::string &msg) {
  msg.clear();
  for (;;) {
    char h[4];
    if (read_n(fd, h, 4, 5000) != 1) return false;
    uint32_t head;
    memcpy(&head, h, 4);
    head = ntohl(head);
    std::string part(head & 0x7FFFFFFFu, '\0');
    if (!part.empty() && read_n(fd, part.data(), part.size(), 5000) != 1) return false;
    msg += part;
    if (head & 0x80000000u) return true;
  }
}

/* Milliseconds until the server ends the connection; -1 if it did not
 * within limit_ms. */
long ms_until_closed(int fd, int limit_ms) {
  auto t0 = std::chrono::steady_clock::now();
  char b[256];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, limit_ms) <= 0) return -1;
    ssize_t r = recv(fd, b, sizeof b, 0);
    if (r <= 0) break;
  }
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - t0)
                               .count());
}

/* Parameter: connections served on threads of their own (else by the loop). */
class SvcTcpReadThreads : public testing::TestWithParam<bool> {
 protected:
  /* Set once, before any connection thread exists: threads of an earlier
   * test may still be reading it when the next one starts. */
  static void SetUpTestSuite() { svctcp_read_timeout_ms = kLimitMs; }
  void SetUp() override {
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(ls, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    listener_ = svctcp_create(ls, 4000, 4000);
    ASSERT_NE(listener_, nullptr);
    if (GetParam()) {
      ASSERT_EQ(svc_control(listener_, SVCSET_THREADED, nullptr), 1);
    }
    ASSERT_EQ(svc_register(listener_, PROG, VERS, dispatch, 0), 1);
    /* The service loop, on a thread of its own so the test can be the
     * client; it stops between two waits. */
    loop_ = std::thread([this] {
      while (!stop_.load()) svc_run_turn(20);
    });
  }
  void TearDown() override {
    for (int fd : clients_) close(fd);
    /* Let the server see the ends and drop its connections. */
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop_.store(true);
    if (loop_.joinable()) loop_.join();
    if (listener_) listener_->ops->xp_destroy(listener_);
  }
  int client() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(listener_->port);
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    clients_.push_back(s);
    return s;
  }

  static constexpr int kLimitMs = 400;
  Xprt *listener_ = nullptr;
  std::thread loop_;
  std::atomic<bool> stop_{false};
  std::vector<int> clients_;
};

TEST_P(SvcTcpReadThreads, CallArrivingInPiecesWithPausesIsServed) {
  /* Each case: payload size, then the sizes of the pieces the record is
   * sent in (the rest goes last), with a pause after each piece. */
  struct Case {
    const char *name;
    size_t payload;
    std::vector<size_t> pieces;
  };
  const Case cases[] = {
      {"mark_byte_by_byte", 20, {1, 1, 1, 1, 1, 1, 1, 1}},
      {"header_then_arguments", 100, {44, 8}},
      {"larger_than_the_receive_buffer_in_halves", 10000, {5000}},
      {"receive_buffer_exactly_then_rest", 10000, {4000, 4000}},
      {"receive_buffer_and_one_byte", 10000, {4001, 3999, 1}},
      {"many_small_pieces", 3000, {300, 300, 300, 300, 300, 300, 300}},
  };
  int fd = client();
  uint32_t xid = 100;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string payload = payload_of(c.payload, static_cast<int>(xid));
    std::string rec = one_record(echo_call(xid, payload));
    size_t pos = 0;
    for (size_t n : c.pieces) {
      ASSERT_TRUE(send_all(fd, rec.substr(pos, n)));
      pos += n;
      /* Long enough for the server to read the piece on its own, short
       * enough that all pauses stay far inside the record's time limit
       * on a loaded machine. */
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(send_all(fd, rec.substr(pos)));
    std::string reply;
    ASSERT_TRUE(read_record(fd, reply));
    EXPECT_TRUE(reply == echo_reply(xid, payload)) << "reply differs";
    xid++;
  }
}

TEST_P(SvcTcpReadThreads, BackToBackCallsAreServedInOrder) {
  int fd = client();
  /* Pipelined in one write, of sizes around the receive buffer, then one
   * after the other without pause. */
  const size_t sizes[] = {0, 1, 3996, 3960, 4000, 9000, 12, 33000, 5};
  std::string all;
  uint32_t xid = 1;
  for (size_t n : sizes) all += one_record(echo_call(xid++, payload_of(n, static_cast<int>(n))));
  ASSERT_TRUE(send_all(fd, all));
  xid = 1;
  for (size_t n : sizes) {
    std::string reply;
    ASSERT_TRUE(read_record(fd, reply)) << "call " << xid;
    EXPECT_TRUE(reply == echo_reply(xid, payload_of(n, static_cast<int>(n)))) << "call " << xid;
    xid++;
  }
  for (int i = 0; i < 50; i++) {
    std::string payload = payload_of(static_cast<size_t>(i) * 97, i);
    ASSERT_TRUE(send_all(fd, one_record(echo_call(1000 + i, payload))));
    std::string reply;
    ASSERT_TRUE(read_record(fd, reply)) << "call " << i;
    ASSERT_TRUE(reply == echo_reply(1000 + i, payload)) << "call " << i;
  }
}

TEST_P(SvcTcpReadThreads, IdleTimeBetweenCallsHasNoLimit) {
  int fd = client();
  for (uint32_t xid = 1; xid <= 2; xid++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kLimitMs + 300));
    std::string payload = payload_of(5000, 7);
    ASSERT_TRUE(send_all(fd, one_record(echo_call(xid, payload))));
    std::string reply;
    ASSERT_TRUE(read_record(fd, reply));
    EXPECT_TRUE(reply == echo_reply(xid, payload));
  }
}

TEST_P(SvcTcpReadThreads, ClientStallingMidRecordIsDroppedAtTheReadLimit) {
  /* The record claims 10000 bytes of payload; the client sends `sent`
   * bytes of it and stops. Exactly one receive buffer (4000 bytes) makes
   * the server's first read fill its buffer, so its next read finds
   * nothing waiting and must fall back to the bounded wait. */
  const size_t sents[] = {8, 4000, 6000};
  for (size_t sent : sents) {
    SCOPED_TRACE(sent);
    int fd = client();
    std::string rec = one_record(echo_call(1, payload_of(10000, 1)));
    if (sent > 4) {
      /* A served call first, so the stall also follows an idle wait. */
      ASSERT_TRUE(send_all(fd, one_record(echo_call(9, "x"))));
      std::string reply;
      ASSERT_TRUE(read_record(fd, reply));
    }
    ASSERT_TRUE(send_all(fd, rec.substr(0, sent)));
    long ms = ms_until_closed(fd, 5000);
    EXPECT_GE(ms, kLimitMs - 100) << "dropped before the read limit";
    EXPECT_NE(ms, -1) << "never dropped";
  }
  /* The server goes on serving new connections. */
  int fd = client();
  ASSERT_TRUE(send_all(fd, one_record(echo_call(5, "ok"))));
  std::string reply;
  ASSERT_TRUE(read_record(fd, reply));
  EXPECT_TRUE(reply == echo_reply(5, "ok"));
}

INSTANTIATE_TEST_SUITE_P(Serving, SvcTcpReadThreads, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &i) {
                           return std::string(i.param ? "OwnThread" : "Loop");
                         });

}  // namespace
