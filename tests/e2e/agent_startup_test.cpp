/* The agent's start-up as its broker sees it: the `internal` socket list
 * (default, bad items and their failure lines), program 300272 version 2 on
 * TCP and UDP, and SIGTERM while serving. Runs on both builds. */
#include <gtest/gtest.h>

#include "e2e_util.h"

using namespace e2e;

namespace {


/* Program 300272 = 0x000494f0. */
const char kProc0V2[] =
    "00000a01 00000000 00000002 000494f0 00000002 00000000 00000000 00000000 00000000 00000000";
const char kProcUnavail[] = "00000a01 00000001 00000000 00000000 00000000 00000003";
const char kProc0V3[] =
    "00000a02 00000000 00000002 000494f0 00000003 00000000 00000000 00000000 00000000 00000000";
const char kProgMismatch[] =
    "00000a02 00000001 00000000 00000000 00000000 00000002 00000002 00000002";

// Each helper opens its own connection or socket, sends one call and compares the whole reply as
// hex, so checks never share transport state.
class AgentStartup : public testing::TestWithParam<Build> {
 protected:
  Server srv;
  void start(const char *internal) {
    // A null list leaves out the --internal flag, while an empty string passes it with an empty
    // list.
    std::vector<std::string> standin;
    if (internal) standin = {"--internal", internal};
    ASSERT_TRUE(srv.start(standin, {GetParam().path}));
  }
  void expect_tcp(const char *call, const char *reply) {
    int fd = tcp_connect(srv.tcp_port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, record(hex(call))));
    Bytes got;
    ASSERT_EQ(read_record(fd, got, 10000), READ_OK);
    EXPECT_EQ(to_hex(got), to_hex(hex(reply)));
    close(fd);
  }
  void expect_udp(const char *call, const char *reply) {
    int s = udp_socket();
    ASSERT_TRUE(udp_send(s, srv.udp_port, hex(call)));
    Bytes got;
    ASSERT_EQ(udp_recv(s, got, 10000), READ_OK);
    EXPECT_EQ(to_hex(got), to_hex(hex(reply)));
    close(s);
  }
};

TEST_P(AgentStartup, EmptyListServesTcpOnThreeAndUdpOnFour) {
  // With an empty list the agent still listens on descriptor 3 for TCP and 4 for UDP, the same
  // sockets an explicit "tcp=3,udp=4" names.
  start("");
  expect_tcp(kProc0V2, kProcUnavail);
  expect_udp(kProc0V2, kProcUnavail);
}

TEST_P(AgentStartup, ProgramTwoAnswersOnBothTransports) {
  start("tcp=3,udp=4");
  expect_tcp(kProc0V2, kProcUnavail);
  // The same connection-less check with version 3 must get the version-mismatch reply, with its
  // transaction id 0a02 echoed.
  expect_tcp(kProc0V3, kProgMismatch);
  expect_udp(kProc0V2, kProcUnavail);
  expect_udp(kProc0V3, kProgMismatch);
}

TEST_P(AgentStartup, SigtermWhileServingExitsWithZero) {
  start("tcp=3,udp=4");
  // The connection stays open across the signal, so the agent is stopped with a live client rather
  // than an idle listener.
  int fd = tcp_connect(srv.tcp_port);
  ASSERT_TRUE(send_all(fd, record(hex(kProc0V2))));
  Bytes got;
  ASSERT_EQ(read_record(fd, got, 10000), READ_OK);
  ASSERT_EQ(kill(srv.pid, SIGTERM), 0);
  int status = srv.wait_exit(10000);
  close(fd);
  // wait_exit gives -1 when the agent is still running after 10 s.
  ASSERT_NE(status, -1) << "the agent did not end";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_P(AgentStartup, StalledClientHoldsUpOthersOnlyInTheSingleThreadedBuild) {
  // The loop build would block the timed call for the stalled client's full 35 s, so only the
  // multi-threaded build runs it.
  if (std::string(GetParam().name) != "MultiThreaded") GTEST_SKIP() << "loop build waits 35 s";
  start("tcp=3,udp=4");
  int stalled = tcp_connect(srv.tcp_port);
  // A record cut short leaves the agent waiting on this connection for bytes that never come.
  ASSERT_TRUE(send_all(stalled, hex("80000064 00000a09 0000")));
  // The pause lets the agent start reading the partial record before the timed call goes out.
  usleep(100 * 1000);
  long long t0 = now_ms();
  expect_tcp(kProc0V2, kProcUnavail);
  /* held up, the call would wait for the stalled client's 35 s */
  EXPECT_LT(now_ms() - t0, scaled_ms(10000));
  close(stalled);
}

struct BadList {
  const char *list;
  const char *failing_item;
  // Only items that parse but fail to make a transport log this line.
  bool tcp_line; /* "xprt == NULL(1), ..." comes first */
};

// Names are matched case-sensitively and need "=" and a number; an earlier valid item does not
// stop a later one from failing.
const BadList kBadLists[] = {
    {"TCP=3", "TCP=3", false},
    {"tcp3", "tcp3", false},
    {"udp4", "udp4", false},
    {"tcp=3,UDP=4", "UDP=4", false},
    {"tcp=3, tcp 4", "tcp 4", false},
    {"tcp=9", "tcp=9", true},   /* not an open descriptor */
    {"udp=x", "udp=x", false},
    {"tcp=-1", "tcp=-1", true}, /* never a socket of the agent's own */
};

TEST_P(AgentStartup, BadItemsLogTheFailureLinesAndExitWithOne) {
  for (const BadList &c : kBadLists) {
    SCOPED_TRACE(c.list);
    Server bad;
    // start succeeds even though the agent exits at once; the exit is collected below.
    ASSERT_TRUE(bad.start({"--internal", c.list}, {GetParam().path}));
    int status = bad.wait_exit(10000);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::string err = bad.stderr_text();
    std::string unable = std::string("unable to install ") + c.failing_item + " protocol (";
    // Without a TCP line p1 is 0, so the order check below passes on that side.
    size_t p1 = c.tcp_line ? err.find("xprt == NULL(1), sock=") : 0;
    size_t p2 = err.find("xprt == NULL(2)\n");
    size_t p3 = err.find(unable);
    size_t p4 = err.find("svc_install() failed\n");
    ASSERT_NE(p1, std::string::npos) << err;
    ASSERT_NE(p2, std::string::npos) << err;
    ASSERT_NE(p3, std::string::npos) << err;
    ASSERT_NE(p4, std::string::npos) << err;
    EXPECT_TRUE(p1 <= p2 && p2 < p3 && p3 < p4) << err;
    // The first line must appear exactly when the case expects it, not merely be allowed.
    EXPECT_EQ(err.find("xprt == NULL(1)") != std::string::npos, c.tcp_line) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, AgentStartup, testing::ValuesIn(kBuilds),
                         [](const testing::TestParamInfo<Build> &i) {
                           return std::string(i.param.name);
                         });

}  // namespace
