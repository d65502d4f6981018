/* The command-line client against an in-process server with the scripted
 * driver: the calls it makes, the rows it prints, the password sources and
 * a failing connect. */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/engine.h"
#include "rpc/svc.h"
#include "tests/client/loopback_socket.h"
#include "tests/client/scripted_driver.h"

void dbsv_dispatch(SvcReq *req, Xprt *xprt);

namespace {

// TCP port the in-process server listens on; ServerEnv::SetUp sets it once and every run_cli call
// reads it to build the -P argument.
int port;

class ServerEnv : public ::testing::Environment {
 public:
  // Binds a loopback stream socket, reads back the port it was given, wraps the socket in a TCP
  // service transport and registers dbsv_dispatch for program 300272 version 2. It builds the
  // engine over scripted_entries and only then starts svc_run on a detached thread, so any request
  // from a client process finds the dispatcher and engine ready.
  void SetUp() override {
    sockaddr_in a{};
    int s = loopback_socket(SOCK_STREAM, 8, &a);
    ASSERT_GE(s, 0);
    port = ntohs(a.sin_port);
    Xprt *t = svctcp_create(s, 0, 0);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(svc_register(t, 300272, 2, dbsv_dispatch, 0));
    drv_engine_build(&drv_engine, &scripted_entries, 0);
    std::thread([] { svc_run(); }).detach();
  }
};
// gtest runs this environment's SetUp once before any test and takes ownership of the object.
const auto *env = ::testing::AddGlobalTestEnvironment(new ServerEnv);

struct CliRun {
  int status;
  std::string out, err;
};

// Runs the client binary through the shell with host and port prepended. The arguments go in
// unquoted, so callers quote SQL themselves. stderr goes to a per-process file and stdin is
// /dev/null, so the client never waits on input. status is the raw pclose wait status, not the
// exit code.
CliRun run_cli(const std::string &args) {
  std::string err_path = std::string(QMR_BINARY_DIR) + "/qmrcli_test_err_" + std::to_string(getpid());
  std::string cmd = std::string(QMRCLI) + " -H 127.0.0.1 -P " + std::to_string(port) + " " + args +
                    " 2>" + err_path + " </dev/null";
  CliRun r{};
  FILE *p = popen(cmd.c_str(), "r");
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.status = pclose(p);
  std::ifstream f(err_path);
  std::stringstream ss;
  ss << f.rdbuf();
  r.err = ss.str();
  unlink(err_path.c_str());
  return r;
}

// Resetting on both sides keeps notes, scripted statuses and queued messages from one test out of
// the next.
class Qmrcli : public ::testing::Test {
 protected:
  void SetUp() override { scripted_reset(); }
  void TearDown() override { scripted_reset(); }
};

TEST_F(Qmrcli, RunsAStatementAndPrintsItsRows) {
  setenv("QMRCLI_TEST_PW", "s3cret", 1);
  CliRun r = run_cli("-d org.Driver -U jdbc:test:db -u scott --password-env QMRCLI_TEST_PW -e 'select x from t'");
  EXPECT_EQ(r.status, 0) << r.err;
  // Header C1/C2 comes from DescribeCols, and 10,20,30 from Fetch filling with first=10 and starts
  // 0, 1, 2.
  EXPECT_EQ(r.out, "C1\tC2\n10\n20\n30\n");
  std::vector<std::string> expected = {
      "3: s1=(null) s2=(null)",
      "0: h=aaaa0001 code=11010000 buflen=4096 len=none",
      "5: h=aaaa0001 class=org.Driver url=jdbc:test:db user=scott password=given ro=0",
      "7: h=bbbb0001",
      "11: h=cccc0001 sql=select x from t",
      "13: h=cccc0001",
      "15: h=cccc0001",
      "19: h=cccc0001 rows=100",
      "19: h=cccc0001 rows=100",
      "8: h=cccc0001",
      "6: h=bbbb0001",
      "4: h=aaaa0001",
  };
  // Fetch asks for 100 rows twice. The first call gets all 3 rows, and the second gets 0 because
  // rows_served is already 3. Handles are then freed in the reverse order of their allocation.
  EXPECT_EQ(scripted_notes(), expected);
}

TEST_F(Qmrcli, PasswordComesFromAFileOrIsAbsent) {
  std::string path = std::string(QMR_BINARY_DIR) + "/qmrcli_test_pw_" + std::to_string(getpid());
  std::ofstream(path) << "from-file\nsecond line\n";
  struct {
    std::string args;
    const char *connect_note;
  } cases[] = {
      {"--password-file " + path, "5: h=aaaa0001 class=d url=u user=(null) password=given ro=0"},
      {"", "5: h=aaaa0001 class=d url=u user=(null) password=none ro=0"},
  };
  for (const auto &c : cases) {
    scripted_reset();
    CliRun r = run_cli("-d d -U u " + c.args + " -e 'select 1'");
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> notes = scripted_notes();
    // ASSERT ends the test before notes[1] or notes[2] could index past the end.
    ASSERT_GE(notes.size(), 3u);
    EXPECT_EQ(notes[1], "0: h=aaaa0001 code=11010000 buflen=4096 len=none");  // the agent item comes first
    EXPECT_EQ(notes[2], c.connect_note);
  }
  unlink(path.c_str());
  scripted_reset();
  // The file was unlinked just above, so this path no longer exists.
  CliRun missing = run_cli("-d d -U u --password-file " + path + " -e 'select 1'");
  EXPECT_NE(missing.status, 0);
  EXPECT_TRUE(scripted_notes().empty()); /* an unreadable password file stops before any call */
}

TEST_F(Qmrcli, FailedConnectPrintsTheMessagesAndFails) {
  // Only Connect (slot 5) answers 12. Because it is nonzero, Connect leaves the connection handle
  // unset, and the client reads the two queued texts back through GetErrors.
  scripted_set_status(5, 12);
  scripted_post_message("login refused");
  scripted_post_message("try again");
  CliRun r = run_cli("-d d -U u -e 'select 1'");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("connect failed (status 12)\nlogin refused\ntry again\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(Qmrcli, MissingRequiredOptionsPrintTheUsage) {
  CliRun r = run_cli("-d d");
  // WEXITSTATUS pulls the exit code out of the pclose wait status.
  EXPECT_EQ(WEXITSTATUS(r.status), 2);
  // rfind at position 0 returns 0 only when stderr starts with the usage prefix.
  EXPECT_EQ(r.err.rfind("usage: qmrcli", 0), 0u);
}

}  // namespace
