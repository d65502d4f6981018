// The TCP and UDP client handles against scripted peers: the exact bytes
// of a call, how each reply form maps to a status, replies that must be
// ignored, and bounded decoding of hostile replies.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "rpc/clnt.h"
#include "rpc/xdr_rec.h"
#include "rpc/tests/wire_bytes.h"

namespace {

// Big-endian byte order, most significant byte first.
Bytes be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

// Takes a by value, appends b and returns the copy. The caller's first argument is left unchanged.
Bytes cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Echo payload: counted opaque bytes bounded by 2 MiB.
struct Blob {
  uint32_t len;
  char *val;
};
// 2u << 20 is 2,097,152 bytes, the 2 MiB bound.
int xdr_blob(XdrStream *x, Blob *b) { return xdr_bytes(x, &b->val, &b->len, 2u << 20); }
// The same with no bound of its own (only the runtime's limits apply).
int xdr_blob_unbounded(XdrStream *x, Blob *b) { return xdr_bytes(x, &b->val, &b->len, 0xffffffffu); }

// Loops over short reads until n bytes have arrived. It returns false on end of file or on an
// error.
bool read_full(int fd, uint8_t *p, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Reads one record; fragment body lengths go to frags.
bool read_record(int fd, Bytes *body, std::vector<uint32_t> *frags) {
  // Each fragment starts with a big-endian word. Its high bit marks the last fragment, and its low
  // 31 bits give the body length. The loop appends bodies until the last-fragment bit is seen.
  for (;;) {
    uint8_t h[4];
    if (!read_full(fd, h, 4)) return false;
    uint32_t hdr = (uint32_t{h[0]} << 24) | (uint32_t{h[1]} << 16) | (uint32_t{h[2]} << 8) | h[3];
    uint32_t len = hdr & 0x7fffffffu;
    // Records each length before reading the body, including zero-length fragments.
    frags->push_back(len);
    size_t at = body->size();
    body->resize(at + len);
    if (len && !read_full(fd, body->data() + at, len)) return false;
    if (hdr & 0x80000000u) return true;
  }
}

void write_record(int fd, const Bytes &body) {
  // Sends the whole body as a single fragment with the last-fragment bit set.
  Bytes rec = cat(be32(0x80000000u | static_cast<uint32_t>(body.size())), body);
  ASSERT_EQ(write(fd, rec.data(), rec.size()), static_cast<ssize_t>(rec.size()));
}

// kProg 300272 appears on the wire as 0x000494F0, and kProc 7 as 0x00000007.
const uint32_t kProg = 300272, kVers = 2, kProc = 7;
const struct timeval kLong = {10, 0};

// A connected stream pair. The client end is given to clnttcp_create, so no TCP connect takes
// place. If socketpair fails, both ends stay -1 and the client creation that follows is what
// fails.
struct TcpPair {
  int client = -1, server = -1;
  TcpPair() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0) {
      client = sv[0];
      server = sv[1];
    }
  }
  ~TcpPair() {
    if (client >= 0) close(client);
    if (server >= 0) close(server);
  }
};

// Loopback IPv4 address with the port converted to network order.
sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A TCP client of (kProg, kVers) over the client end of p; the socket is
// given, so destroy leaves it open.
Client *tcp_client(const TcpPair &p, uint32_t sendsz = 0, uint32_t recvsz = 0) {
  // Port 1 is never connected to, because the socket is supplied. The address is only stored in
  // the handle.
  sockaddr_in a = loopback(1);
  int sock = p.client;
  return clnttcp_create(&a, kProg, kVers, &sock, sendsz, recvsz);
}

// A call of procedure 7 with AUTH_NULL and the 5 bytes "hello".
TEST(ClntTcpWire, CallIsOneRecordWithHeaderNullAuthAndArguments) {
  TcpPair p;
  Client *cl = tcp_client(p);
  ASSERT_NE(cl, nullptr);
  std::thread peer([&] {
    Bytes body;
    std::vector<uint32_t> frags;
    ASSERT_TRUE(read_record(p.server, &body, &frags));
    // A single 52-byte fragment. The header is xid, type, RPC version, program, version and
    // procedure (24 bytes). The null credential and verifier add 16 bytes. The argument adds a
    // 4-byte length and "hello" padded to 8 bytes.
    ASSERT_EQ(frags, std::vector<uint32_t>{52});
    // The xid is the client's own choice, so the expected bytes and the reply both copy it from
    // the call.
    Bytes xid(body.begin(), body.begin() + 4);
    Bytes expect = cat(xid, hex("00000000 00000002 000494F0 00000002 00000007"
                                "00000000 00000000 00000000 00000000"
                                "00000005 68656C6C 6F000000"));
    EXPECT_EQ(body, expect);
    // Reply type 1, accepted (0), null verifier, success (0), then a 2-byte result padded to 4
    // bytes.
    write_record(p.server, cat(xid, hex("00000001 00000000 00000000 00000000 00000000"
                                        "00000002 6F6B0000")));
  });
  Blob in{5, const_cast<char *>("hello")}, out{0, nullptr};
  EXPECT_EQ(clnt_call(cl, kProc, xdr_proc<xdr_blob>, &in, xdr_proc<xdr_blob>, &out, kLong), RPC_SUCCESS);
  peer.join();
  ASSERT_EQ(out.len, 2u);
  EXPECT_EQ(std::string(out.val, 2), "ok");
  clnt_freeres(cl, xdr_proc<xdr_blob>, &out);
  // clnt_freeres releases the decoded result and resets val to null.
  EXPECT_EQ(out.val, nullptr);
  clnt_destroy(cl);
  // A socket given to the client stays open after destroy.
  EXPECT_EQ(write(p.client, "", 0), 0);
}

TEST(ClntTcpWire, SmallSendSizeSplitsCallIntoFullFragmentsThenLast) {
  TcpPair p;
  // A send size of 100 is what produces the 96-byte fragment bodies checked by the peer.
  Client *cl = tcp_client(p, 100, 100);
  ASSERT_NE(cl, nullptr);
  std::vector<char> payload(1000);
  // A varying byte pattern, so that dropped or reordered fragment bytes fail the memcmp.
  for (size_t i = 0; i < payload.size(); i++) payload[i] = static_cast<char>(i * 13);
  std::thread peer([&] {
    Bytes body;
    std::vector<uint32_t> frags;
    ASSERT_TRUE(read_record(p.server, &body, &frags));
    // 40 bytes of header and auth + 4 length + 1000 data = 1044 bytes:
    // ten full fragments of 96 bytes and a last one of 84.
    std::vector<uint32_t> expect(10, 96);
    expect.push_back(84);
    EXPECT_EQ(frags, expect);
    ASSERT_EQ(body.size(), 1044u);
    // The payload starts at offset 44: the 40 header and auth bytes plus the 4-byte length.
    EXPECT_EQ(0, memcmp(body.data() + 44, payload.data(), 1000));
    Bytes xid(body.begin(), body.begin() + 4);
    // The reply ends with a result length of 0, which decodes to an empty blob.
    write_record(p.server, cat(xid, hex("00000001 00000000 00000000 00000000 00000000 00000000")));
  });
  Blob in{1000, payload.data()}, out{0, nullptr};
  EXPECT_EQ(clnt_call(cl, kProc, xdr_proc<xdr_blob>, &in, xdr_proc<xdr_blob>, &out, kLong), RPC_SUCCESS);
  peer.join();
  EXPECT_EQ(out.len, 0u);
  clnt_freeres(cl, xdr_proc<xdr_blob>, &out);
  clnt_destroy(cl);
}

TEST(ClntTcpWire, SuccessiveCallsUseDistinctXids) {
  TcpPair p;
  Client *cl = tcp_client(p);
  ASSERT_NE(cl, nullptr);
  std::vector<Bytes> xids;
  std::thread peer([&] {
    for (int i = 0; i < 3; i++) {
      Bytes body;
      std::vector<uint32_t> frags;
      ASSERT_TRUE(read_record(p.server, &body, &frags));
      Bytes xid(body.begin(), body.begin() + 4);
      xids.push_back(xid);
      // Replies with success and no results, to match xdr_void on the client side.
      write_record(p.server, cat(xid, hex("00000001 00000000 00000000 00000000 00000000")));
    }
  });
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(clnt_call(cl, 0, xdr_void, nullptr, xdr_void, nullptr, kLong), RPC_SUCCESS);
  peer.join();
  ASSERT_EQ(xids.size(), 3u);
  EXPECT_NE(xids[0], xids[1]);
  EXPECT_NE(xids[1], xids[2]);
  EXPECT_NE(xids[0], xids[2]);
  clnt_destroy(cl);
}

// How each reply form maps to a status. "X" stands for the call's xid,
// "Y" for another xid. Replies are sent in order; the case then expects
// the status and its detail.
struct ReplyCase {
  const char *name;
  std::vector<std::string> replies;
  int32_t tcp_status;
  int32_t udp_status;
  uint32_t detail1, detail2; // version range, auth reason, or FAILED's s1/s2
};

// Accepted replies carry a null verifier: "00000000 00000000".
const ReplyCase kReplyCases[] = {
    {"Success", {"X 00000001 00000000 00000000 00000000 00000000 00000003 41424300"},
     RPC_SUCCESS, RPC_SUCCESS, 0, 0},
    {"ProgUnavail", {"X 00000001 00000000 00000000 00000000 00000001"}, RPC_PROGUNAVAIL,
     RPC_PROGUNAVAIL, 0, 0},
    {"ProgMismatchCarriesRange", {"X 00000001 00000000 00000000 00000000 00000002 00000002 00000004"},
     RPC_PROGVERSMISMATCH, RPC_PROGVERSMISMATCH, 2, 4},
    {"ProcUnavail", {"X 00000001 00000000 00000000 00000000 00000003"}, RPC_PROCUNAVAIL,
     RPC_PROCUNAVAIL, 0, 0},
    {"GarbageArgs", {"X 00000001 00000000 00000000 00000000 00000004"}, RPC_CANTDECODEARGS,
     RPC_CANTDECODEARGS, 0, 0},
    {"SystemErr", {"X 00000001 00000000 00000000 00000000 00000005"}, RPC_SYSTEMERROR,
     RPC_SYSTEMERROR, 0, 0},
    {"UnknownAcceptStatFails", {"X 00000001 00000000 00000000 00000000 00000009"}, RPC_FAILED,
     RPC_FAILED, 0, 9},
    {"DeniedRpcMismatchCarriesRange", {"X 00000001 00000001 00000000 00000002 00000002"},
     RPC_VERSMISMATCH, RPC_VERSMISMATCH, 2, 2},
    {"DeniedAuthErrorCarriesReason", {"X 00000001 00000001 00000001 00000002"}, RPC_AUTHERROR,
     RPC_AUTHERROR, 2, 0},
    {"ReplyWithOtherXidIsIgnored",
     {"Y 00000001 00000000 00000000 00000000 00000001",
      "X 00000001 00000000 00000000 00000000 00000000 00000003 41424300"},
     RPC_SUCCESS, RPC_SUCCESS, 0, 0},
    {"VerifierOf400BytesIsAccepted",
     {std::string("X 00000001 00000000 00000001 00000190 ") + std::string(800, '5') +
      " 00000000 00000003 41424300"},
     RPC_SUCCESS, RPC_SUCCESS, 0, 0},
    // Results claiming nearly 4 GiB with no bytes behind them: decoding
    // fails without allocating for the claim.
    {"HugeResultLengthFailsDecode",
     {"X 00000001 00000000 00000000 00000000 00000000 FFFFFFF0"}, RPC_CANTDECODERES,
     RPC_CANTDECODERES, 0, 0},
    // A reply whose header cannot be decoded is skipped on TCP (the next
    // record may hold the real reply); on UDP it ends the call.
    {"UndecodableReplySkippedOnTcp",
     {"X 00000001 00000001 00000007", "X 00000001 00000000 00000000 00000000 00000003"},
     RPC_PROCUNAVAIL, RPC_CANTDECODERES, 0, 0},
    {"VerifierOver400BytesIsUndecodable",
     {std::string("X 00000001 00000000 00000001 00000191 ") + std::string(808, '5') +
          " 00000000 00000000",
      "X 00000001 00000000 00000000 00000000 00000001"},
     RPC_PROGUNAVAIL, RPC_CANTDECODERES, 0, 0},
    {"CallMessageIsNotAReply",
     {"X 00000000 00000002 000494F0 00000002 00000007 00000000 00000000 00000000 00000000",
      "X 00000001 00000000 00000000 00000000 00000005"},
     RPC_SYSTEMERROR, RPC_CANTDECODERES, 0, 0},
};

// X puts the call's xid in front. Y puts the xid with its last byte XORed with 0x5a, which always
// differs from it (a last byte of 0x10 becomes 0x4A). Text without either letter is converted
// unchanged.
Bytes build_reply(const std::string &text, const Bytes &xid) {
  Bytes other = xid;
  other[3] ^= 0x5a;
  Bytes out;
  std::string rest = text;
  if (!rest.empty() && (rest[0] == 'X' || rest[0] == 'Y')) {
    out = rest[0] == 'X' ? xid : other;
    rest = rest.substr(1);
  }
  return cat(out, hex(rest));
}

// Checks only the detail fields that belong to the status. Other statuses check re_status alone.
void check_detail(const ReplyCase &c, int32_t status, const RpcErr &err) {
  EXPECT_EQ(err.re_status, status);
  if (status == RPC_PROGVERSMISMATCH || status == RPC_VERSMISMATCH) {
    EXPECT_EQ(err.re_vers.low, c.detail1);
    EXPECT_EQ(err.re_vers.high, c.detail2);
  } else if (status == RPC_AUTHERROR) {
    EXPECT_EQ(static_cast<uint32_t>(err.re_why), c.detail1);
  } else if (status == RPC_FAILED) {
    EXPECT_EQ(static_cast<uint32_t>(err.re_lb.s1), c.detail1);
    EXPECT_EQ(static_cast<uint32_t>(err.re_lb.s2), c.detail2);
  }
}

class ClntReplyMapping : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ClntReplyMapping, TcpReplyGivesStatusAndDetail) {
  const ReplyCase &c = GetParam();
  TcpPair p;
  Client *cl = tcp_client(p);
  ASSERT_NE(cl, nullptr);
  std::thread peer([&] {
    Bytes body;
    std::vector<uint32_t> frags;
    ASSERT_TRUE(read_record(p.server, &body, &frags));
    Bytes xid(body.begin(), body.begin() + 4);
    // Writes every reply back to back as its own record, right after the single call.
    for (const auto &r : c.replies) write_record(p.server, build_reply(r, xid));
  });
  Blob out{0, nullptr};
  auto t0 = std::chrono::steady_clock::now();
  int32_t st = clnt_call(cl, kProc, xdr_void, nullptr, xdr_proc<xdr_blob_unbounded>, &out, kLong);
  peer.join();
  // Each case is bounded by 5 seconds, well under kLong. So skipped or ignored replies must not
  // make the client wait out its timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(st, c.tcp_status);
  RpcErr err;
  clnt_geterr(cl, &err);
  check_detail(c, c.tcp_status, err);
  if (st == RPC_SUCCESS) {
    EXPECT_EQ(std::string(out.val, out.len), "ABC");
  }
  // Runs on failed decodes too, releasing any partial result.
  clnt_freeres(cl, xdr_proc<xdr_blob_unbounded>, &out);
  clnt_destroy(cl);
}

// A UDP peer on loopback that answers the first datagram with the case's
// replies (each its own datagram).
struct UdpPeer {
  int fd = -1;
  uint16_t port = 0;
  // Binding to port 0 lets the kernel choose a free port. getsockname then reads the chosen number
  // into port.
  UdpPeer() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = loopback(0);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~UdpPeer() { close(fd); }
  // Waits for a datagram; false after ms without one.
  bool receive(Bytes *got, sockaddr_in *from, int ms) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, ms) != 1) return false;
    // A 65536-byte buffer holds any UDP datagram. It is then shrunk to the received size.
    got->resize(65536);
    socklen_t len = sizeof *from;
    ssize_t n = recvfrom(fd, got->data(), got->size(), 0, reinterpret_cast<sockaddr *>(from), &len);
    if (n < 0) return false;
    got->resize(static_cast<size_t>(n));
    return true;
  }
  void send(const Bytes &b, const sockaddr_in &to) {
    sendto(fd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
  }
};

TEST_P(ClntReplyMapping, UdpReplyGivesStatusAndDetail) {
  const ReplyCase &c = GetParam();
  UdpPeer peer;
  sockaddr_in a = loopback(peer.port);
  int sock = -1;
  // A 200 ms retry interval. The client makes its own socket because sock is -1.
  Client *cl = clntudp_create(&a, kProg, kVers, {0, 200000}, &sock);
  ASSERT_NE(cl, nullptr);
  std::thread t([&] {
    Bytes got;
    sockaddr_in from;
    ASSERT_TRUE(peer.receive(&got, &from, 5000));
    Bytes xid(got.begin(), got.begin() + 4);
    // Each reply goes as its own datagram to the client's source address.
    for (const auto &r : c.replies) peer.send(build_reply(r, xid), from);
  });
  Blob out{0, nullptr};
  int32_t st = clnt_call(cl, kProc, xdr_void, nullptr, xdr_proc<xdr_blob_unbounded>, &out, kLong);
  t.join();
  EXPECT_EQ(st, c.udp_status);
  RpcErr err;
  clnt_geterr(cl, &err);
  check_detail(c, c.udp_status, err);
  if (st == RPC_SUCCESS) {
    EXPECT_EQ(std::string(out.val, out.len), "ABC");
  }
  clnt_freeres(cl, xdr_proc<xdr_blob_unbounded>, &out);
  clnt_destroy(cl);
}

// Uses each case's name as the test-name suffix, so the names must be unique and valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(Replies, ClntReplyMapping, ::testing::ValuesIn(kReplyCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ClntTcpWire, SilentServerTimesOutAndConnectionIsThenUnusable) {
  TcpPair p;
  Client *cl = tcp_client(p);
  ASSERT_NE(cl, nullptr);
  auto t0 = std::chrono::steady_clock::now();
  // 300 ms total timeout with a silent peer. The lower bound of 250 ms allows for timer slack.
  EXPECT_EQ(clnt_call(cl, 1, xdr_void, nullptr, xdr_void, nullptr, {0, 300000}), RPC_TIMEDOUT);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::seconds(3));
  // After the timeout, the next call fails to send even with a long timeout and the peer still
  // open.
  EXPECT_EQ(clnt_call(cl, 1, xdr_void, nullptr, xdr_void, nullptr, kLong), RPC_CANTSEND);
  clnt_destroy(cl);
}

TEST(ClntTcpWire, ReplyTrickleOfOtherXidsCannotOutlastTheTimeout) {
  TcpPair p;
  Client *cl = tcp_client(p);
  ASSERT_NE(cl, nullptr);
  std::atomic<bool> stop{false};
  std::thread peer([&] {
    Bytes body;
    std::vector<uint32_t> frags;
    ASSERT_TRUE(read_record(p.server, &body, &frags));
    Bytes xid(body.begin(), body.begin() + 4);
    // Sends a reply with the wrong xid every 20 ms. Each one is read and ignored, and the 400 ms
    // total must still end the call.
    while (!stop) {
      Bytes r = build_reply("Y 00000001 00000000 00000000 00000000 00000001", xid);
      Bytes rec = cat(be32(0x80000000u | static_cast<uint32_t>(r.size())), r);
      if (write(p.server, rec.data(), rec.size()) < 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(clnt_call(cl, 1, xdr_void, nullptr, xdr_void, nullptr, {0, 400000}), RPC_TIMEDOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  stop = true;
  // Shutting down the server end makes a pending write fail, so the peer loop ends even if it is
  // partway through an iteration.
  shutdown(p.server, SHUT_RDWR);
  peer.join();
  clnt_destroy(cl);
}

TEST(ClntTcpWire, PeerClosingGivesCantRecv) {
  TcpPair p;
  Client *cl = tcp_client(p);
  ASSERT_NE(cl, nullptr);
  std::thread peer([&] {
    Bytes body;
    std::vector<uint32_t> frags;
    // Reads the call before closing, so the send succeeds and only the receive sees end of file.
    read_record(p.server, &body, &frags);
    shutdown(p.server, SHUT_RDWR);
  });
  EXPECT_EQ(clnt_call(cl, 1, xdr_void, nullptr, xdr_void, nullptr, kLong), RPC_CANTRECV);
  peer.join();
  clnt_destroy(cl);
}

TEST(ClntTcpWire, ArgumentsThatFailToEncodeSendNothing) {
  TcpPair p;
  Client *cl = tcp_client(p);
  ASSERT_NE(cl, nullptr);
  // A string over its bound cannot be encoded.
  auto too_long = [](XdrStream *x, void *obj) { return xdr_string(x, static_cast<char **>(obj), 3); };
  char text[] = "four";
  char *arg = text;
  EXPECT_EQ(clnt_call(cl, 1, too_long, &arg, xdr_void, nullptr, kLong), RPC_CANTENCODEARGS);
  // The connection stays usable: the next call is the first record seen.
  std::thread peer([&] {
    Bytes body;
    std::vector<uint32_t> frags;
    ASSERT_TRUE(read_record(p.server, &body, &frags));
    // 40 bytes is the header and auth with no arguments. None of the bytes from the failed call
    // reached the stream.
    EXPECT_EQ(body.size(), 40u);
    Bytes xid(body.begin(), body.begin() + 4);
    write_record(p.server, cat(xid, hex("00000001 00000000 00000000 00000000 00000000")));
  });
  EXPECT_EQ(clnt_call(cl, 1, xdr_void, nullptr, xdr_void, nullptr, kLong), RPC_SUCCESS);
  peer.join();
  clnt_destroy(cl);
}

TEST(ClntTcpWire, ScrambledRepliesAreDecoded) {
  TcpPair p;
  Client *cl = tcp_client(p);
  ASSERT_NE(cl, nullptr);
  std::thread peer([&] {
    Bytes body;
    std::vector<uint32_t> frags;
    ASSERT_TRUE(read_record(p.server, &body, &frags));
    Bytes reply = cat(Bytes(body.begin(), body.begin() + 4),
                      hex("00000001 00000000 00000000 00000000 00000000 00000003 41424300"));
    // One scrambled last fragment: header with bits 31 and 30, the seed,
    // then the payload XORed with the keystream.
    uint32_t seed = 0x01020304u, state = seed;
    // The fragment length counts the 4-byte seed as well as the payload.
    Bytes frag = cat(be32(0xC0000000u | static_cast<uint32_t>(reply.size() + 4)), be32(seed));
    for (uint8_t b : reply) {
      frag.push_back(static_cast<uint8_t>(b ^ static_cast<uint8_t>(state)));
      state = xdrrec_scramble_step(state);
    }
    ASSERT_EQ(write(p.server, frag.data(), frag.size()), static_cast<ssize_t>(frag.size()));
  });
  Blob out{0, nullptr};
  EXPECT_EQ(clnt_call(cl, 1, xdr_void, nullptr, xdr_proc<xdr_blob>, &out, kLong), RPC_SUCCESS);
  peer.join();
  EXPECT_EQ(std::string(out.val, out.len), "ABC");
  clnt_freeres(cl, xdr_proc<xdr_blob>, &out);
  clnt_destroy(cl);
}

TEST(ClntTcpWire, ConnectRefusedIsCreateErrorWithErrno) {
  // A port that nothing listens on: bind one, take its number, close it.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(0);
  bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
  close(s);
  int sock = -1;
  // A refused connect gives null and records the system error together with the connect errno.
  EXPECT_EQ(clnttcp_create(&a, kProg, kVers, &sock, 0, 0), nullptr);
  EXPECT_EQ(rpc_createerr.cf_stat, RPC_SYSTEMERROR);
  EXPECT_EQ(rpc_createerr.cf_error.re_errno, ECONNREFUSED);
}

TEST(ClntUdpWire, CallDatagramIsHeaderNullAuthAndArguments) {
  UdpPeer peer;
  sockaddr_in a = loopback(peer.port);
  int sock = -1;
  Client *cl = clntudp_create(&a, kProg, kVers, {1, 0}, &sock);
  ASSERT_NE(cl, nullptr);
  std::thread t([&] {
    Bytes got;
    sockaddr_in from;
    ASSERT_TRUE(peer.receive(&got, &from, 5000));
    // The same 52 bytes as the TCP call, without a record-marking header.
    ASSERT_EQ(got.size(), 52u);
    Bytes xid(got.begin(), got.begin() + 4);
    EXPECT_EQ(got, cat(xid, hex("00000000 00000002 000494F0 00000002 00000007"
                                "00000000 00000000 00000000 00000000"
                                "00000005 68656C6C 6F000000")));
    peer.send(cat(xid, hex("00000001 00000000 00000000 00000000 00000000 00000000")), from);
  });
  Blob in{5, const_cast<char *>("hello")}, out{0, nullptr};
  EXPECT_EQ(clnt_call(cl, kProc, xdr_proc<xdr_blob>, &in, xdr_proc<xdr_blob>, &out, kLong), RPC_SUCCESS);
  t.join();
  clnt_freeres(cl, xdr_proc<xdr_blob>, &out);
  clnt_destroy(cl);
}

TEST(ClntUdpWire, UnansweredCallIsResentEachRetryInterval) {
  UdpPeer peer;
  sockaddr_in a = loopback(peer.port);
  int sock = -1;
  // A 100 ms retry interval. The peer answers only after the second datagram, so the client must
  // resend.
  Client *cl = clntudp_create(&a, kProg, kVers, {0, 100000}, &sock);
  ASSERT_NE(cl, nullptr);
  std::thread t([&] {
    Bytes first, second;
    sockaddr_in from;
    ASSERT_TRUE(peer.receive(&first, &from, 5000));
    ASSERT_TRUE(peer.receive(&second, &from, 5000));
    // A resend is byte-for-byte identical, so it keeps the same xid.
    EXPECT_EQ(first, second); // the same call, same xid
    Bytes xid(second.begin(), second.begin() + 4);
    peer.send(cat(xid, hex("00000001 00000000 00000000 00000000 00000000")), from);
  });
  EXPECT_EQ(clnt_call(cl, 0, xdr_void, nullptr, xdr_void, nullptr, kLong), RPC_SUCCESS);
  t.join();
  clnt_destroy(cl);
}

TEST(ClntUdpWire, SilentServerTimesOutAfterTotalTimeout) {
  UdpPeer peer;
  sockaddr_in a = loopback(peer.port);
  int sock = -1;
  Client *cl = clntudp_create(&a, kProg, kVers, {0, 100000}, &sock);
  ASSERT_NE(cl, nullptr);
  auto t0 = std::chrono::steady_clock::now();
  // 450 ms total with 100 ms retries. The call keeps resending until the total runs out and then
  // reports a timeout.
  EXPECT_EQ(clnt_call(cl, 0, xdr_void, nullptr, xdr_void, nullptr, {0, 450000}), RPC_TIMEDOUT);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, std::chrono::milliseconds(400));
  EXPECT_LT(took, std::chrono::seconds(3));
  // The total timeout set by control replaces the call's own.
  struct timeval total = {0, 200000};
  ASSERT_EQ(clnt_control(cl, CLSET_TIMEOUT, &total), 1);
  t0 = std::chrono::steady_clock::now();
  // kLong asks for 10 seconds, but the 200 ms set by control governs, so the call ends well under
  // 2 seconds.
  EXPECT_EQ(clnt_call(cl, 0, xdr_void, nullptr, xdr_void, nullptr, kLong), RPC_TIMEDOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  clnt_destroy(cl);
}

// A port mapper answers a forwarded call from another port than the one
// called: the xid alone decides which datagram is the reply.
TEST(ClntUdpWire, ReplyFromAnotherPortCountsOnlyWithTheCallsXid) {
  UdpPeer peer, other;
  sockaddr_in a = loopback(peer.port);
  int sock = -1;
  Client *cl = clntudp_create(&a, kProg, kVers, {5, 0}, &sock);
  ASSERT_NE(cl, nullptr);
  std::thread t([&] {
    Bytes got;
    sockaddr_in from;
    ASSERT_TRUE(peer.receive(&got, &from, 5000));
    Bytes xid(got.begin(), got.begin() + 4);
    Bytes wrong = xid;
    // Flipping the top bit of the first byte gives an xid that cannot match.
    wrong[0] ^= 0x80;
    other.send(cat(wrong, hex("00000001 00000000 00000000 00000000 00000001")), from);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The second datagram, also from the other port, carries the right xid and status 3, so the
    // call returns RPC_PROCUNAVAIL.
    other.send(cat(xid, hex("00000001 00000000 00000000 00000000 00000003")), from);
  });
  EXPECT_EQ(clnt_call(cl, 0, xdr_void, nullptr, xdr_void, nullptr, kLong), RPC_PROCUNAVAIL);
  t.join();
  clnt_destroy(cl);
}

TEST(ClntUdpWire, ReplyLargerThanReceiveBufferIsNotReadPastIt) {
  UdpPeer peer;
  sockaddr_in a = loopback(peer.port);
  int sock = -1;
  // Send and receive buffers of 400 bytes each.
  Client *cl = clntudp_bufcreate(&a, kProg, kVers, {5, 0}, &sock, 400, 400);
  ASSERT_NE(cl, nullptr);
  std::thread t([&] {
    Bytes got;
    sockaddr_in from;
    ASSERT_TRUE(peer.receive(&got, &from, 5000));
    Bytes xid(got.begin(), got.begin() + 4);
    // 1000 result bytes: only the first 400 bytes of the datagram arrive.
    Bytes r = cat(xid, hex("00000001 00000000 00000000 00000000 00000000 000003E8"));
    r.resize(r.size() + 1000, 0x41);
    peer.send(r, from);
  });
  Blob out{0, nullptr};
  EXPECT_EQ(clnt_call(cl, 0, xdr_void, nullptr, xdr_proc<xdr_blob>, &out, kLong), RPC_CANTDECODERES);
  t.join();
  clnt_freeres(cl, xdr_proc<xdr_blob>, &out);
  clnt_destroy(cl);
}

TEST(ClntControl, TimeoutAndServerAddressRoundTrip) {
  UdpPeer peer;
  sockaddr_in a = loopback(peer.port);
  int s1 = -1;
  TcpPair p;
  int s2 = p.client;
  Client *clients[] = {clntudp_create(&a, kProg, kVers, {1, 0}, &s1),
                       clnttcp_create(&a, kProg, kVers, &s2, 0, 0)};
  for (Client *cl : clients) {
    ASSERT_NE(cl, nullptr);
    struct timeval set = {7, 5000}, got = {0, 0};
    EXPECT_EQ(clnt_control(cl, CLSET_TIMEOUT, &set), 1);
    EXPECT_EQ(clnt_control(cl, CLGET_TIMEOUT, &got), 1);
    EXPECT_EQ(got.tv_sec, 7);
    EXPECT_EQ(got.tv_usec, 5000);
    sockaddr_in addr{};
    EXPECT_EQ(clnt_control(cl, CLGET_SERVER_ADDR, &addr), 1);
    EXPECT_EQ(addr.sin_port, a.sin_port);
    EXPECT_EQ(addr.sin_addr.s_addr, a.sin_addr.s_addr);
    // An unknown request code returns 0.
    EXPECT_EQ(clnt_control(cl, 999, &got), 0);
    clnt_destroy(cl);
  }
  // The UDP client made its socket and closed it on destroy.
  EXPECT_EQ(fcntl(s1, F_GETFD), -1);
}

}  // namespace
