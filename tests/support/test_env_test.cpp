/* The test environments themselves: every driver class named in test_env.h
 * is in its jar, and the PostgreSQL test server (when QMR_PG_URL is set)
 * takes the test login with the password from its file over 127.0.0.1 only,
 * refuses a wrong password, and keeps that file private. */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>

#include "test_env.h"

namespace {

using qmrtest::DriverEnv;
using qmrtest::DriverInfo;

/* Runs argv (searched in PATH) with extra "NAME=value" settings (a bare
 * "NAME" removes the variable); its exit
 * status (-1 when it could not run) and its standard output and error. */
int run(const std::vector<std::string> &argv, const std::vector<std::string> &env,
        std::string *out) {
  int p[2];
  if (pipe(p) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(p[1], 1);
    dup2(p[1], 2);
    close(p[0]);
    close(p[1]);
    for (const std::string &e : env) {
      if (e.find('=') == std::string::npos)
        unsetenv(e.c_str());
      else
        putenv(const_cast<char *>(e.c_str()));
    }
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(p[1]);
  out->clear();
  char buf[4096];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
  close(p[0]);
  int status;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class DriverJar : public testing::TestWithParam<DriverInfo> {};

TEST_P(DriverJar, HoldsItsDriverClass) {
  const DriverInfo &d = GetParam();
  ASSERT_EQ(access(d.jar, R_OK), 0) << d.jar << " is missing (tests/install_deps.sh installs it)";
  std::string entry = d.driver_class;
  for (char &c : entry)
    if (c == '.') c = '/';
  entry += ".class";
  std::string out;
  int rc = run({"python3", "-c",
                "import sys, zipfile\n"
                "sys.exit(0 if sys.argv[2] in zipfile.ZipFile(sys.argv[1]).namelist() else 3)",
                d.jar, entry},
               {}, &out);
  EXPECT_EQ(rc, 0) << entry << " not found in " << d.jar << ": " << out;
}

INSTANTIATE_TEST_SUITE_P(EveryDriver, DriverJar, testing::ValuesIn(qmrtest::kDrivers),
                         [](const testing::TestParamInfo<DriverInfo> &i) {
                           return std::string(i.param.name);
                         });

/* The PostgreSQL test server, reached with psql over TCP. */
class PostgresServer : public testing::Test {
 protected:
  DriverEnv env = qmrtest::driver_env(qmrtest::DB_POSTGRES, "");
  std::string port, db, passfile;

  void SetUp() override {
    QMR_REQUIRE_DRIVER(env);
    const char *p = getenv("QMR_PG_PORT");
    ASSERT_TRUE(p && *p) << "QMR_PG_URL is set but QMR_PG_PORT is not";
    port = p;
    const std::string prefix = "jdbc:postgresql://127.0.0.1:" + port + "/";
    ASSERT_EQ(env.url.compare(0, prefix.size(), prefix), 0)
        << env.url << " does not name 127.0.0.1 and QMR_PG_PORT";
    db = env.url.substr(prefix.size());
    ASSERT_FALSE(db.empty());
    ASSERT_EQ(db.find_first_of("?/;"), std::string::npos) << env.url;
  }
  void TearDown() override {
    if (!passfile.empty()) unlink(passfile.c_str());
  }

  /* psql as the test user with the given password, through a private
   * password file (never on the command line or in the environment). */
  int psql(const std::string &password, const std::string &sql, std::string *out) {
    char tmpl[] = "/tmp/qmr_pgpass_XXXXXX";
    int fd = mkstemp(tmpl); /* 0600 */
    if (fd < 0) return -1;
    passfile = tmpl;
    std::string esc;
    for (char c : password) {
      if (c == ':' || c == '\\') esc += '\\';
      esc += c;
    }
    std::string line = "127.0.0.1:" + port + ":" + db + ":" + env.user + ":" + esc + "\n";
    bool wrote = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    if (!wrote) return -1;
    return run({"psql", "-X", "-A", "-t", "-w", "-h", "127.0.0.1", "-p", port, "-U", env.user, "-d",
                db, "-c", sql},
               {"PGPASSFILE=" + passfile, "PGPASSWORD", "PGSERVICE", "PGCONNECT_TIMEOUT=10"},
               out);
  }
};

TEST_F(PostgresServer, TakesTheTestUserWithThePasswordFromItsFile) {
  std::string out;
  ASSERT_EQ(psql(env.password,
                 "SELECT current_user || '|' || current_database() || '|' || "
                 "host(inet_server_addr())",
                 &out),
            0)
      << out;
  EXPECT_EQ(trimmed(out), env.user + "|" + db + "|127.0.0.1");
}

TEST_F(PostgresServer, ListensOnLoopbackOnlyAndHashesPasswords) {
  std::string out;
  ASSERT_EQ(psql(env.password,
                 "SELECT current_setting('listen_addresses') || '|' || "
                 "current_setting('password_encryption')",
                 &out),
            0)
      << out;
  EXPECT_EQ(trimmed(out), "127.0.0.1|scram-sha-256");
}

TEST_F(PostgresServer, RefusesAWrongPassword) {
  const std::string wrong[] = {env.password + "x", "", env.password.substr(1)};
  for (const std::string &pw : wrong) {
    std::string out;
    EXPECT_NE(psql(pw, "SELECT 1", &out), 0) << "password '" << pw << "' was accepted";
    if (!pw.empty()) {
      EXPECT_NE(out.find("password authentication failed"), std::string::npos) << out;
    }
  }
}

TEST_F(PostgresServer, PasswordFileIsPrivateAndNotTrivial) {
  struct stat st;
  ASSERT_EQ(stat(getenv("QMR_PG_PASSWORD_FILE"), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "mode " << std::oct << (st.st_mode & 0777);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_GE(env.password.size(), 16u);
}

}  // namespace
