// The RPC runtime's server side against an independent client built on the
// platform's RPC library: echo round trips from 0 bytes to 1 MiB in many
// small fragments each way, with AUTH_NULL and AUTH_UNIX, and the error
// replies as that client reads them; over TCP and UDP; then the same error
// replies from the agent itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_util.h"

namespace {

const char *kTestProg = "0x20000155"; // the test server's program, versions 1 and 2

// Runs the independent client with args; its output lines.
std::vector<std::string> run_client(const std::vector<std::string> &args, int timeout_ms = 120000) {
  int out[2];
  if (pipe(out) != 0) return {"pipe failed"};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::vector<char *> argv{const_cast<char *>(TIRPC_CLIENT)};
    for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  long long deadline = e2e::now_ms() + timeout_ms;
  char buf[4096];
  for (;;) {
    long long left = deadline - e2e::now_ms();
    pollfd p{out[0], POLLIN, 0};
    if (left <= 0 || poll(&p, 1, (int)left) <= 0) {
      kill(pid, SIGKILL);
      text += "\n<client timed out>";
      break;
    }
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, (size_t)n);
  }
  close(out[0]);
  waitpid(pid, nullptr, 0);
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    if (nl > pos) lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

// "err S L H text": keeps "err S L H" so expectations do not depend on the
// platform library's wording.
std::vector<std::string> statuses(const std::vector<std::string> &lines) {
  std::vector<std::string> out;
  for (const auto &l : lines) {
    if (l.rfind("err ", 0) == 0) {
      size_t cut = l.find(' ', 4);
      cut = l.find(' ', cut + 1);
      cut = l.find(' ', cut + 1);
      out.push_back(l.substr(0, cut));
    } else {
      out.push_back(l);
    }
  }
  return out;
}

struct Case {
  const char *name;
  const char *proto;                // tcp or udp
  std::vector<std::string> args;    // client arguments besides host, port, proto
  std::vector<std::string> expect;  // output lines ("err S L H" for errors)
};

// Statuses: 8 PROGUNAVAIL, 9 PROGVERSMISMATCH, 10 PROCUNAVAIL, 11 CANTDECODEARGS.
const std::vector<std::string> kBigSizes = {"0", "1", "3", "4", "5", "95", "96", "97", "100",
                                            "4096", "65536", "1048576"};
std::vector<std::string> oks(const std::vector<std::string> &sizes) {
  std::vector<std::string> out;
  for (const auto &s : sizes) out.push_back("ok " + s);
  return out;
}
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<std::string> kUdpSizes = {"0", "1", "5", "1000", "8000"};

const Case kCases[] = {
    {"TcpEchoAuthNullSmallFragments", "tcp",
     concat({"-P", kTestProg, "-V", "2", "-c", "1", "-s", "100", "-r", "100", "-a", "null"}, kBigSizes),
     oks(kBigSizes)},
    {"TcpEchoAuthUnixSmallFragments", "tcp",
     concat({"-P", kTestProg, "-V", "1", "-c", "1", "-s", "100", "-r", "100", "-a", "unix"}, kBigSizes),
     oks(kBigSizes)},
    {"TcpVersionThreeIsMismatchOneToTwo", "tcp", {"-P", kTestProg, "-V", "3", "-c", "1", "5"}, {"err 9 1 2"}},
    {"TcpOtherProgramIsUnavailable", "tcp", {"-P", "0x20000156", "-V", "2", "-c", "1", "5"}, {"err 8 0 0"}},
    {"TcpUnknownProcedureIsUnavailable", "tcp", {"-P", kTestProg, "-V", "2", "-c", "99", "-m", "void"},
     {"err 10 0 0"}},
    {"TcpBadArgumentsCannotBeDecoded", "tcp", {"-P", kTestProg, "-V", "2", "-c", "1", "-m", "junk"},
     {"err 11 0 0"}},
    {"TcpNullProcedureWithAuthUnix", "tcp", {"-P", kTestProg, "-V", "2", "-c", "0", "-a", "unix", "-m", "void"},
     {"ok 0"}},
    {"UdpEchoAuthNull", "udp", concat({"-P", kTestProg, "-V", "2", "-c", "1", "-a", "null"}, kUdpSizes),
     oks(kUdpSizes)},
    {"UdpEchoAuthUnix", "udp", concat({"-P", kTestProg, "-V", "2", "-c", "1", "-a", "unix"}, kUdpSizes),
     oks(kUdpSizes)},
    {"UdpVersionThreeIsMismatchOneToTwo", "udp", {"-P", kTestProg, "-V", "3", "-c", "1", "5"}, {"err 9 1 2"}},
    {"UdpOtherProgramIsUnavailable", "udp", {"-P", "0x20000156", "-V", "2", "-c", "1", "5"}, {"err 8 0 0"}},
    {"UdpUnknownProcedureIsUnavailable", "udp", {"-P", kTestProg, "-V", "2", "-c", "99", "-m", "void"},
     {"err 10 0 0"}},
    {"UdpBadArgumentsCannotBeDecoded", "udp", {"-P", kTestProg, "-V", "2", "-c", "1", "-m", "junk"},
     {"err 11 0 0"}},
};

class TirpcPeer : public ::testing::TestWithParam<Case> {
 protected:
  static e2e::Server *server_;
  static void SetUpTestSuite() {
    server_ = new e2e::Server;
    // Replies go out in fragments of at most 96 bytes too (send size 100).
    if (!server_->start({}, {RPC_TESTSRV, "-s", "100", "tcp=3,udp=4"})) {
      delete server_;
      server_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
};
e2e::Server *TirpcPeer::server_ = nullptr;

TEST_P(TirpcPeer, ClientSeesExpectedResults) {
  const Case &c = GetParam();
  ASSERT_NE(server_, nullptr) << "test server did not start";
  int port = std::string(c.proto) == "udp" ? server_->udp_port : server_->tcp_port;
  std::vector<std::string> args{"-h", "127.0.0.1", "-p", std::to_string(port), "-t", c.proto};
  args.insert(args.end(), c.args.begin(), c.args.end());
  EXPECT_EQ(statuses(run_client(args)), c.expect);
  EXPECT_TRUE(server_->alive()) << server_->stderr_text();
}

INSTANTIATE_TEST_SUITE_P(TestServer, TirpcPeer, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The agent answers procedure 0 and versions other than 2 of program
// 300272 with the standard error replies.
struct AgentCase {
  const char *name;
  const char *agent;
  const char *proto;
  const char *vers;
  const char *proc;
  const char *expect;
};

const AgentCase kAgentCases[] = {
    {"MtTcpProcedureZeroIsUnavailable", AGENT_MT, "tcp", "2", "0", "err 10 0 0"},
    {"MtTcpVersionThreeIsMismatchTwoToTwo", AGENT_MT, "tcp", "3", "0", "err 9 2 2"},
    {"MtUdpProcedureZeroIsUnavailable", AGENT_MT, "udp", "2", "0", "err 10 0 0"},
    {"MtUdpVersionThreeIsMismatchTwoToTwo", AGENT_MT, "udp", "3", "0", "err 9 2 2"},
    {"StTcpProcedureZeroIsUnavailable", AGENT_ST, "tcp", "2", "0", "err 10 0 0"},
    {"StTcpVersionThreeIsMismatchTwoToTwo", AGENT_ST, "tcp", "3", "0", "err 9 2 2"},
};

class TirpcAgent : public ::testing::TestWithParam<AgentCase> {};

TEST_P(TirpcAgent, ClientSeesStandardErrorReply) {
  const AgentCase &c = GetParam();
  if (access(c.agent, X_OK) != 0) GTEST_SKIP() << "agent not built: " << c.agent;
  e2e::Server agent;
  ASSERT_TRUE(agent.start({}, {c.agent})) << agent.stderr_text();
  int port = std::string(c.proto) == "udp" ? agent.udp_port : agent.tcp_port;
  std::vector<std::string> lines;
  for (int attempt = 0; attempt < 50; attempt++) {
    lines = statuses(run_client({"-h", "127.0.0.1", "-p", std::to_string(port), "-t", c.proto, "-P", "300272",
                                 "-V", c.vers, "-c", c.proc, "-m", "void", "-T", "5"}));
    // The agent may still be starting its Java VM; it does not serve yet.
    if (!agent.alive()) break;
    if (!lines.empty() && lines[0] != "err 5 0 0" && lines[0].rfind("create-err", 0) != 0) break;
    usleep(200000);
  }
  EXPECT_EQ(lines, std::vector<std::string>{c.expect}) << agent.stderr_text();
  EXPECT_TRUE(agent.alive()) << agent.stderr_text();
}

INSTANTIATE_TEST_SUITE_P(Agent, TirpcAgent, ::testing::ValuesIn(kAgentCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
