/* Program 300272 in the agent programs themselves (both builds, TCP and
 * UDP): the answers the dispatcher gives on its own, whatever driver sits
 * below it - procedures without a row, undecodable arguments, required
 * fields that arrived absent, and the option codes answered by the
 * set-option procedure itself. */
#include <gtest/gtest.h>

#include "e2e_util.h"

using namespace e2e;

namespace {


/* Call header of program 300272 version 2 with null credentials. */
std::string call(uint32_t xid, uint32_t proc, const std::string &args) {
  char head[160];
  snprintf(head, sizeof head, "%08x 00000000 00000002 000494f0 00000002 %08x 00000000 00000000 00000000 00000000 ",
           xid, proc);
  return head + args;
}

/* Accepted reply with a null verifier: the accept status, then results. */
std::string reply(uint32_t xid, const std::string &rest) {
  char head[80];
  snprintf(head, sizeof head, "%08x 00000001 00000000 00000000 00000000 ", xid);
  return head + rest;
}

struct Case {
  const char *what;
  uint32_t proc;
  std::string args;
  std::string result; /* accept status and results */
};

const Case kCases[] = {
    {"procedure 54 has no row", 54, "cccc0001", "00000003"},
    {"procedure 67 has no row", 67, "cccc0001", "00000003"},
    {"fetch without its row count", 20, "cccc0001", "00000004"},
    {"connect without arguments", 6, "", "00000004"},
    {"XA commit without an identifier", 57, "bbbb0001 00000000 00000000 00000000", "00000000 fffffffb"},
    {"prepare-and-execute without SQL", 44, "cccc0001 00000000 00000000 00000000", "00000000 00000015"},
    {"key file with an empty path", 2, "cccc0001 11030001 00000001 00000001", "00000000 00000015"},
    {"start TLS before any key file", 2, "cccc0001 10030002 00000000", "00000000 00000001"},
    {"option value of the wrong kind", 2, "cccc0001 02030001 00000001 00000002 61000000", "00000000 00000015"},
};

class AgentDispatch : public testing::TestWithParam<Build> {
 protected:
  Server srv;
  void SetUp() override { ASSERT_TRUE(srv.start({"--internal", "tcp=3,udp=4"}, {GetParam().path})); }
};

TEST_P(AgentDispatch, DispatcherAnswersOverTcp) {
  int fd = tcp_connect(srv.tcp_port);
  ASSERT_GE(fd, 0);
  uint32_t xid = 0x100;
  for (const Case &c : kCases) {
    xid++;
    ASSERT_TRUE(send_all(fd, record(hex(call(xid, c.proc, c.args)))));
    Bytes got;
    ASSERT_EQ(read_record(fd, got, 10000), READ_OK) << c.what;
    EXPECT_EQ(to_hex(got), to_hex(hex(reply(xid, c.result)))) << c.what;
  }
  close(fd);
}

TEST_P(AgentDispatch, DispatcherAnswersOverUdp) {
  int s = udp_socket();
  uint32_t xid = 0x200;
  for (const Case &c : kCases) {
    xid++;
    ASSERT_TRUE(udp_send(s, srv.udp_port, hex(call(xid, c.proc, c.args))));
    Bytes got;
    ASSERT_EQ(udp_recv(s, got, 10000), READ_OK) << c.what;
    EXPECT_EQ(to_hex(got), to_hex(hex(reply(xid, c.result)))) << c.what;
  }
  close(s);
}

INSTANTIATE_TEST_SUITE_P(Builds, AgentDispatch, testing::ValuesIn(kBuilds),
                         [](const testing::TestParamInfo<Build> &i) { return std::string(i.param.name); });

}  // namespace
