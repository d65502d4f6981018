/* Byte-exact calls to the test server over TCP and UDP: successful calls,
 * the standard error replies, calls dropped without a reply, pipelined
 * records, and datagrams whose decoding must stay within their own bytes. */
#include <gtest/gtest.h>

#include "e2e_util.h"

using namespace e2e;

namespace {

// One row of the byte-exact table; both strings are hex words split by spaces and passed through
// hex(), and the reply is compared byte for byte after to_hex, so any extra, missing or reordered
// byte fails the case.
struct WireCase {
  const char *name;
  const char *request; /* the call message, without record marking */
  const char *reply;   /* the reply message; "" = no reply at all */
};

/* Test program 0x20000155 serves versions 1 and 2; procedure 1 echoes
 * counted bytes, 4 takes a string of at most 8 bytes. */
const WireCase kCases[] = {
    {"EchoReturnsTheBytes",
     "00000101 00000000 00000002 20000155 00000001 00000001 00000000 00000000 00000000 00000000"
     " 00000005 68656c6c 6f000000",
     "00000101 00000001 00000000 00000000 00000000 00000000 00000005 68656c6c 6f000000"},
    {"NullProcedureAnswersEmptySuccess",
     "00000102 00000000 00000002 20000155 00000002 00000000 00000000 00000000 00000000 00000000",
     "00000102 00000001 00000000 00000000 00000000 00000000"},
    {"UnknownProcedureGivesProcUnavail",
     "00000103 00000000 00000002 20000155 00000001 00000009 00000000 00000000 00000000 00000000",
     "00000103 00000001 00000000 00000000 00000000 00000003"},
    {"TooLongStringGivesGarbageArgs",
     "00000104 00000000 00000002 20000155 00000001 00000004 00000000 00000000 00000000 00000000"
     " 00000009 61626364 65666768 69000000",
     "00000104 00000001 00000000 00000000 00000000 00000004"},
    {"ArgumentsCutShortGiveGarbageArgs",
     "00000114 00000000 00000002 20000155 00000001 00000001 00000000 00000000 00000000 00000000"
     " 00000005 68656c00",
     "00000114 00000001 00000000 00000000 00000000 00000004"},
    {"UnservedVersionGivesProgMismatchWithRange",
     "00000105 00000000 00000002 20000155 00000007 00000000 00000000 00000000 00000000 00000000",
     "00000105 00000001 00000000 00000000 00000000 00000002 00000001 00000002"},
    {"UnknownProgramGivesProgUnavail",
     "00000106 00000000 00000002 20000156 00000001 00000000 00000000 00000000 00000000 00000000",
     "00000106 00000001 00000000 00000000 00000000 00000001"},
    {"AuthShortIsRejected",
     "00000107 00000000 00000002 20000155 00000001 00000000 00000002 00000000 00000000 00000000",
     "00000107 00000001 00000001 00000001 00000002"},
    {"UnknownFlavorIsRejected",
     "00000108 00000000 00000002 20000155 00000001 00000000 00000003 00000000 00000000 00000000",
     "00000108 00000001 00000001 00000001 00000002"},
    {"AuthUnixIsServedLikeAuthNull",
     "00000109 00000000 00000002 20000155 00000001 00000000 00000001 00000018"
     " 00000000 00000004 686f7374 000003e8 000003e8 00000000 00000000 00000000",
     "00000109 00000001 00000000 00000000 00000000 00000000"},
    {"AuthUnixWithSeventeenGroupsIsBadCred",
     "0000010a 00000000 00000002 20000155 00000001 00000000 00000001 0000005c"
     " 00000000 00000004 686f7374 000003e8 000003e8 00000011"
     " 00000001 00000002 00000003 00000004 00000005 00000006 00000007 00000008 00000009"
     " 0000000a 0000000b 0000000c 0000000d 0000000e 0000000f 00000010 00000011"
     " 00000000 00000000",
     "0000010a 00000001 00000001 00000001 00000001"},
    {"RpcVersionThreeIsDroppedSilently",
     "0000010b 00000000 00000003 20000155 00000001 00000000 00000000 00000000 00000000 00000000",
     ""},
    {"ReplyDirectionIsDroppedSilently",
     "0000010c 00000001 00000002 20000155 00000001 00000000 00000000 00000000 00000000 00000000",
     ""},
};

/* Follow-up call after a dropped one: the transport must still serve. */
const char kFollowUp[] =
    "0000ffff 00000000 00000002 20000155 00000001 00000000 00000000 00000000 00000000 00000000";
// The empty success reply to kFollowUp, which calls procedure 0 with xid 0000ffff; a unique xid
// makes it easy to tell apart from any stray reply to the call before it.
const char kFollowUpReply[] = "0000ffff 00000001 00000000 00000000 00000000 00000000";

// Chooses how ReplyBytes sends a case: TCP wraps the call in record marking, UDP sends the bare
// message as one datagram.
enum Transport { TCP, UDP };

// One test instance: the transport, whether the server runs with -t, and a copy of the case, whose
// strings still point into the static kCases table.
struct WireParam {
  Transport transport;
  bool threaded;
  WireCase c;
};

// Builds the full cross product with TCP first, then Loop before Threaded: 2 transports by 2
// builds by the 13 rows of kCases gives 52 instances.
std::vector<WireParam> all_params() {
  std::vector<WireParam> v;
  for (Transport t : {TCP, UDP})
    for (bool threaded : {false, true})
      for (const WireCase &c : kCases) v.push_back({t, threaded, c});
  return v;
}

// Joins transport, build and case name into one identifier, e.g. TcpLoopEchoReturnsTheBytes; case
// names are unique, so every generated test name is unique as gtest requires.
std::string param_name(const testing::TestParamInfo<WireParam> &info) {
  return std::string(info.param.transport == TCP ? "Tcp" : "Udp") +
         (info.param.threaded ? "Threaded" : "Loop") + info.param.c.name;
}

// Puts the server binary first, then -t for the threaded build, then the extra flags in the order
// given; server_cmd(true, {"-s", "4000"}) gives RPC_TESTSRV, -t, -s, 4000.
std::vector<std::string> server_cmd(bool threaded, std::vector<std::string> extra = {}) {
  std::vector<std::string> cmd{RPC_TESTSRV};
  if (threaded) cmd.push_back("-t");
  cmd.insert(cmd.end(), extra.begin(), extra.end());
  return cmd;
}

// Carries no state: each ReplyBytes instance starts its own server, so a dropped or failed call
// cannot affect another case.
class RpcWire : public testing::TestWithParam<WireParam> {};

TEST_P(RpcWire, ReplyBytes) {
  const WireParam &p = GetParam();
  Server srv;
  ASSERT_TRUE(srv.start({}, server_cmd(p.threaded)));
  Bytes reply;
  if (p.transport == TCP) {
    int fd = tcp_connect(srv.tcp_port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, record(hex(p.c.request))));
    // A reply starting with a NUL character marks a call that must get no answer; the read is
    // skipped and the follow-up read below proves nothing was sent for it.
    if (*p.c.reply) {
      ASSERT_EQ(read_record(fd, reply), READ_OK);
      EXPECT_EQ(to_hex(reply), to_hex(hex(p.c.reply)));
    }
    /* The connection goes on: the next call is answered, and nothing else
     * (no reply to a dropped call) came before its reply. */
    ASSERT_TRUE(send_all(fd, record(hex(kFollowUp))));
    ASSERT_EQ(read_record(fd, reply), READ_OK);
    EXPECT_EQ(to_hex(reply), to_hex(hex(kFollowUpReply)));
    close(fd);
  } else {
    int s = udp_socket();
    // No record marking over UDP: the datagram boundary is the message boundary.
    ASSERT_TRUE(udp_send(s, srv.udp_port, hex(p.c.request)));
    // For a silently dropped call there is no wait here; a stray reply would arrive before the
    // follow-up reply and fail that comparison.
    if (*p.c.reply) {
      ASSERT_EQ(udp_recv(s, reply, 5000), READ_OK);
      EXPECT_EQ(to_hex(reply), to_hex(hex(p.c.reply)));
    }
    ASSERT_TRUE(udp_send(s, srv.udp_port, hex(kFollowUp)));
    ASSERT_EQ(udp_recv(s, reply, 5000), READ_OK);
    EXPECT_EQ(to_hex(reply), to_hex(hex(kFollowUpReply)));
    close(s);
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, RpcWire, testing::ValuesIn(all_params()), param_name);

// Runs the server in TCP-only mode with extra flags and opens one connection; the bool parameter
// picks the threaded build.
class RpcWireTcp : public testing::TestWithParam<bool> {
 protected:
  Server srv;
  int fd = -1;
  void start(std::vector<std::string> extra = {}) {
    ASSERT_TRUE(srv.start({"--tcp-only"}, server_cmd(GetParam(), extra)));
    fd = tcp_connect(srv.tcp_port);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    if (fd >= 0) close(fd);
  }
};

// Both records reach the server in one write, so it must split them out of the same input and
// answer both, in the order sent.
TEST_P(RpcWireTcp, TwoRecordsInOneWriteAreBothAnswered) {
  start();
  Bytes both = cat({record(hex(kCases[0].request)), record(hex(kCases[1].request))});
  ASSERT_TRUE(send_all(fd, both));
  Bytes reply;
  ASSERT_EQ(read_record(fd, reply), READ_OK);
  EXPECT_EQ(to_hex(reply), to_hex(hex(kCases[0].reply)));
  ASSERT_EQ(read_record(fd, reply), READ_OK);
  EXPECT_EQ(to_hex(reply), to_hex(hex(kCases[1].reply)));
}

TEST_P(RpcWireTcp, CallInTwoFragmentsIsServed) {
  start();
  Bytes msg = hex(kCases[0].request);
  // The 52-byte echo call is split into a 12-byte fragment and a 40-byte rest.
  Bytes first(msg.begin(), msg.begin() + 12), rest(msg.begin() + 12, msg.end());
  // The first header, 12, has the top bit clear, so more fragments follow; the second sets it:
  // 0x80000000 | 40 gives 0x80000028, the last fragment.
  ASSERT_TRUE(send_all(fd, cat({be32(12), first, be32(0x80000000u | (uint32_t)rest.size()), rest})));
  Bytes reply;
  ASSERT_EQ(read_record(fd, reply), READ_OK);
  EXPECT_EQ(to_hex(reply), to_hex(hex(kCases[0].reply)));
}

/* Procedure 5 writes n bytes of results, then its codec fails. */
TEST_P(RpcWireTcp, ResultsFailingBeforeAnythingLeftGiveSystemErr) {
  start();
  // The final word is n = 8: the codec fails after 8 bytes, long before anything could be sent, so
  // the whole reply becomes accept status 5.
  ASSERT_TRUE(send_all(fd, record(hex("00000201 00000000 00000002 20000155 00000001 00000005"
                                      " 00000000 00000000 00000000 00000000 00000008"))));
  Bytes reply;
  ASSERT_EQ(read_record(fd, reply), READ_OK);
  EXPECT_EQ(to_hex(reply), to_hex(hex("00000201 00000001 00000000 00000000 00000000 00000005")));
}

/* With send size 4000, up to 32000 bytes of a reply wait staged: 10000
 * bytes are dropped unsent and SYSTEM_ERR takes their place. */
TEST_P(RpcWireTcp, ResultsFailingWhileFragmentsAreOnlyStagedGiveSystemErr) {
  start({"-s", "4000"});
  // n is 0x2710 = 10000, under the 32000 staged bytes, so nothing has left yet and the error reply
  // can still replace the results.
  ASSERT_TRUE(send_all(fd, record(hex("00000204 00000000 00000002 20000155 00000001 00000005"
                                      " 00000000 00000000 00000000 00000000 00002710"))));
  Bytes reply;
  ASSERT_EQ(read_record(fd, reply), READ_OK);
  EXPECT_EQ(to_hex(reply), to_hex(hex("00000204 00000001 00000000 00000000 00000000 00000005")));
}

TEST_P(RpcWireTcp, ResultsFailingAfterAFragmentLeftEndTheConnection) {
  start({"-s", "4000"});
  // n is 0x10000 = 65536, more than the staging area holds, so fragments are already on the wire
  // when the codec fails.
  ASSERT_TRUE(send_all(fd, record(hex("00000202 00000000 00000002 20000155 00000001 00000005"
                                      " 00000000 00000000 00000000 00000000 00010000"))));
  Bytes reply;
  /* 65536 bytes outgrow the staging area: fragments went out; the record
   * is never completed. */
  EXPECT_EQ(read_record(fd, reply, 5000), READ_EOF);
  // The bytes gathered before the end prove part of the reply did go out before the server closed
  // the connection.
  EXPECT_GT(reply.size(), 0u);
  /* The server goes on serving other connections. */
  int fd2 = tcp_connect(srv.tcp_port);
  ASSERT_TRUE(send_all(fd2, record(hex(kFollowUp))));
  ASSERT_EQ(read_record(fd2, reply), READ_OK);
  EXPECT_EQ(to_hex(reply), to_hex(hex(kFollowUpReply)));
  close(fd2);
}

TEST_P(RpcWireTcp, BlobLargerThanSendBufferArrivesWhole) {
  start({"-s", "4000"});
  // Asks procedure 2 for 0x30000 = 196608 bytes, many times the 4000-byte send size, so the reply
  // leaves in many pieces.
  ASSERT_TRUE(send_all(fd, record(hex("00000203 00000000 00000002 20000155 00000001 00000002"
                                      " 00000000 00000000 00000000 00000000 00030000"))));
  Bytes reply;
  ASSERT_EQ(read_record(fd, reply), READ_OK);
  // 28 bytes come before the data: the reply header plus the length word 00030000.
  ASSERT_EQ(reply.size(), 28u + 0x30000u);
  EXPECT_EQ(to_hex(Bytes(reply.begin(), reply.begin() + 28)),
            to_hex(hex("00000203 00000001 00000000 00000000 00000000 00000000 00030000")));
  // Each byte i carries i & 0xFF; the assertion stops at the first mismatch and prints its index.
  for (size_t i = 0; i < 0x30000; i++) ASSERT_EQ(reply[28 + i], (uint8_t)(i & 0xFF)) << i;
}

// Each idle wait of 1200 ms is well past the 500 ms read limit, yet both calls are served: the
// limit does not cover the wait for a record to begin.
TEST_P(RpcWireTcp, WaitingForTheNextCallHasNoTimeLimit) {
  start({"-r", "500"});
  Bytes reply;
  usleep(1200 * 1000); /* before the first call */
  ASSERT_TRUE(send_all(fd, record(hex(kFollowUp))));
  ASSERT_EQ(read_record(fd, reply), READ_OK);
  EXPECT_EQ(to_hex(reply), to_hex(hex(kFollowUpReply)));
  usleep(1200 * 1000); /* between calls */
  ASSERT_TRUE(send_all(fd, record(hex(kFollowUp))));
  ASSERT_EQ(read_record(fd, reply), READ_OK);
  EXPECT_EQ(to_hex(reply), to_hex(hex(kFollowUpReply)));
}

TEST_P(RpcWireTcp, RecordLeftUnfinishedIsDroppedAtTheReadLimit) {
  start({"-r", "500"});
  // The header announces a last fragment of 0x28 = 40 bytes, but only 8 follow, leaving the record
  // unfinished.
  ASSERT_TRUE(send_all(fd, hex("80000028 00000001 00000000")));
  long long t0 = now_ms();
  EXPECT_EQ(wait_eof(fd, 5000), READ_EOF);
  // Demanding 400 rather than 500 ms leaves slack for timer granularity while still showing the
  // close was not immediate.
  EXPECT_GE(now_ms() - t0, 400);
}

INSTANTIATE_TEST_SUITE_P(Builds, RpcWireTcp, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &i) {
                           return std::string(i.param ? "Threaded" : "Loop");
                         });

// UDP-only server in the loop build alone; each test gets one client socket.
class RpcWireUdp : public testing::Test {
 protected:
  Server srv;
  int s = -1;
  void SetUp() override {
    ASSERT_TRUE(srv.start({"--udp-only"}, {RPC_TESTSRV}));
    s = udp_socket();
  }
  void TearDown() override { close(s); }
  // Sends kFollowUp and requires its reply to be the next datagram, so any answer to the datagram
  // sent before it fails the comparison.
  void expect_follow_up_only() {
    Bytes reply;
    ASSERT_TRUE(udp_send(s, srv.udp_port, hex(kFollowUp)));
    ASSERT_EQ(udp_recv(s, reply, 5000), READ_OK);
    EXPECT_EQ(to_hex(reply), to_hex(hex(kFollowUpReply)));
  }
};

TEST_F(RpcWireUdp, ShortDatagramAfterALongOneFailsToDecode) {
  Bytes reply;
  // The long echo call is served first, leaving its bytes where the server last decoded a
  // datagram.
  ASSERT_TRUE(udp_send(s, srv.udp_port, hex(kCases[0].request)));
  ASSERT_EQ(udp_recv(s, reply, 5000), READ_OK);
  /* The long call's header minus its verifier: the verifier words would
   * come from the earlier datagram if decoding ran past this one. */
  ASSERT_TRUE(udp_send(s, srv.udp_port, hex("00000301 00000000 00000002 20000155 00000001"
                                            " 00000000 00000000 00000000")));
  // The truncated call must get no reply at all.
  expect_follow_up_only();
}

TEST_F(RpcWireUdp, DatagramOfFifteenBytesGetsNoReply) {
  // 15 bytes end partway through the program word, so the call cannot decode and gets no reply.
  ASSERT_TRUE(udp_send(s, srv.udp_port, hex("00000302 00000000 00000002 200001")));
  expect_follow_up_only();
}

TEST_F(RpcWireUdp, ReplyLargerThanADatagramGivesSystemErr) {
  Bytes reply;
  // Asks for 0x2328 = 9000 bytes; with 28 bytes of header and length word that is 9028, over the
  // 8800-byte datagram limit, so accept status 5 comes back instead.
  ASSERT_TRUE(udp_send(s, srv.udp_port, hex("00000303 00000000 00000002 20000155 00000001 00000002"
                                            " 00000000 00000000 00000000 00000000 00002328")));
  ASSERT_EQ(udp_recv(s, reply, 5000), READ_OK);
  EXPECT_EQ(to_hex(reply), to_hex(hex("00000303 00000001 00000000 00000000 00000000 00000005")));
}

TEST_F(RpcWireUdp, LargestReplyThatFitsIsSent) {
  /* 8800 - 28 bytes of reply header and length word = 8772 bytes of data. */
  Bytes reply;
  ASSERT_TRUE(udp_send(s, srv.udp_port, hex("00000304 00000000 00000002 20000155 00000001 00000002"
                                            " 00000000 00000000 00000000 00000000 00002244")));
  ASSERT_EQ(udp_recv(s, reply, 5000), READ_OK);
  // The reply fills the datagram limit exactly, the size the previous test overshoots.
  EXPECT_EQ(reply.size(), 8800u);
}

// Both datagrams are queued before any reply is read; the test expects both answered, in the order
// sent.
TEST_F(RpcWireUdp, TwoWaitingDatagramsAreBothServed) {
  Bytes reply;
  ASSERT_TRUE(udp_send(s, srv.udp_port, hex(kCases[0].request)));
  ASSERT_TRUE(udp_send(s, srv.udp_port, hex(kCases[1].request)));
  ASSERT_EQ(udp_recv(s, reply, 5000), READ_OK);
  EXPECT_EQ(to_hex(reply), to_hex(hex(kCases[0].reply)));
  ASSERT_EQ(udp_recv(s, reply, 5000), READ_OK);
  EXPECT_EQ(to_hex(reply), to_hex(hex(kCases[1].reply)));
}

}  // namespace
