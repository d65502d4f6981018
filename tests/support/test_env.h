/* Test environments of the end-to-end suites: one description per JDBC
 * driver the tests use (driver class, URL, user, password, jar), the class
 * path with all their jars, the VM options, and starting the agent through
 * the broker stand-in with them. PostgreSQL is the server that
 * tests/pg/pg_server.sh runs; without QMR_PG_URL its tests skip. Passwords
 * come from files, never from the source. */
#ifndef QMR_TESTS_SUPPORT_TEST_ENV_H
#define QMR_TESTS_SUPPORT_TEST_ENV_H
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "../e2e/e2e_util.h"

namespace qmrtest {

enum DbKind { DB_H2, DB_HSQLDB, DB_DERBY, DB_POSTGRES };

/* Driver classes and jars, in DbKind order. */
struct DriverInfo {
  DbKind kind;
  const char *name;
  const char *driver_class;
  const char *jar;
};
inline constexpr DriverInfo kDrivers[] = {
    {DB_H2, "H2", "org.h2.Driver", "/usr/share/java/h2.jar"},
    {DB_HSQLDB, "HSQLDB", "org.hsqldb.jdbc.JDBCDriver", "/usr/share/java/hsqldb.jar"},
    {DB_DERBY, "Derby", "org.apache.derby.jdbc.EmbeddedDriver", "/usr/share/java/derby.jar"},
    {DB_POSTGRES, "PostgreSQL", "org.postgresql.Driver", "/usr/share/java/postgresql.jar"},
};
static_assert(kDrivers[DB_POSTGRES].kind == DB_POSTGRES, "kDrivers is indexed by DbKind");

/* Test parameters print as the database's name. */
inline void PrintTo(const DriverInfo &d, std::ostream *os) { *os << d.name; }
inline void PrintTo(DbKind k, std::ostream *os) { *os << kDrivers[k].name; }

/* The VM options the agent gets through QMR_JVM_OPTS. */
inline constexpr const char kJvmOpts[] = "-Duser.timezone=UTC -Dfile.encoding=UTF-8";

/* The VM options for a test agent: base, plus the VM's checking of every
 * JNI call when QMR_E2E_CHECK_JNI is set and not "0" (the VM's own output
 * then goes to standard error, where the agent's log also goes). */
inline std::string jvm_opts_for_test(const char *base = kJvmOpts) {
  std::string o = base;
  const char *c = getenv("QMR_E2E_CHECK_JNI");
  if (c && *c && std::string(c) != "0") o += " -Xcheck:jni -XX:+DisplayVMOutputToStderr";
  return o;
}

/* CLASSPATH with every driver jar. */
inline std::string class_path() {
  std::string cp;
  for (const DriverInfo &d : kDrivers) cp += (cp.empty() ? "" : ":") + std::string(d.jar);
  return cp;
}

/* The first line of a password file; false when it cannot be read. */
inline bool read_password_file(const std::string &path, std::string *out) {
  out->clear();
  FILE *f = fopen(path.c_str(), "r");
  if (!f) return false;
  int ch;
  while ((ch = fgetc(f)) != EOF && ch != '\n' && ch != '\r') out->push_back(static_cast<char>(ch));
  fclose(f);
  return true;
}

/* What a test needs to connect through one driver. `available` is false
 * when the test should skip (`why` says why); `error` is set when the
 * environment asks for the database but is unusable, which is a failure. */
struct DriverEnv {
  DriverInfo info;
  std::string url, user, password;
  bool available = false;
  std::string why, error;
};

/* The description for a kind; db_name names the in-memory database (one
 * per test keeps tests apart). PostgreSQL has one database for all tests,
 * whose tables tests must name uniquely. */
inline DriverEnv driver_env(DbKind kind, const std::string &db_name) {
  DriverEnv e{kDrivers[kind], "", "", "", false, "", ""};
  if (access(e.info.jar, R_OK) != 0) {
    e.why = std::string(e.info.jar) + " is not installed";
    return e;
  }
  switch (kind) {
    case DB_H2:
      e.url = "jdbc:h2:mem:" + db_name + ";DB_CLOSE_DELAY=-1";
      e.user = "sa";
      break;
    case DB_HSQLDB:
      e.url = "jdbc:hsqldb:mem:" + db_name;
      e.user = "SA";
      break;
    case DB_DERBY:
      e.url = "jdbc:derby:memory:" + db_name + ";create=true";
      e.user = "app";
      break;
    case DB_POSTGRES: {
      const char *url = getenv("QMR_PG_URL");
      if (!url || !*url) {
        e.why = "QMR_PG_URL is not set (run the tests through tests/pg/with_pg.sh)";
        return e;
      }
      const char *user = getenv("QMR_PG_USER");
      const char *pwfile = getenv("QMR_PG_PASSWORD_FILE");
      if (!user || !*user || !pwfile || !*pwfile) {
        e.error = "QMR_PG_URL is set but QMR_PG_USER or QMR_PG_PASSWORD_FILE is not";
        return e;
      }
      if (!read_password_file(pwfile, &e.password)) {
        e.error = std::string("cannot read the password file ") + pwfile;
        return e;
      }
      e.url = url;
      e.user = user;
      break;
    }
  }
  e.available = true;
  return e;
}

/* In a test body: fails on an unusable environment, skips on a missing one. */
#define QMR_REQUIRE_DRIVER(env)                                                     \
  do {                                                                              \
    if (!(env).error.empty()) FAIL() << (env).info.name << ": " << (env).error;     \
    if (!(env).available) GTEST_SKIP() << (env).info.name << ": " << (env).why;     \
  } while (0)

/* Starts an agent program through the broker stand-in with CLASSPATH and
 * QMR_JVM_OPTS set for the drivers above; the ports and the process id are
 * in *srv, which stops the agent when it goes. The variables are set in this
 * process (the agent inherits them), so call it before starting threads.
 * standin: options of the stand-in ("--tcp-only"); args: agent options. */
inline bool start_agent(e2e::Server *srv, const char *agent,
                        const std::vector<std::string> &standin = {},
                        const std::vector<std::string> &args = {},
                        const char *jvm_opts = kJvmOpts) {
  setenv("CLASSPATH", class_path().c_str(), 1);
  setenv("QMR_JVM_OPTS", jvm_opts_for_test(jvm_opts).c_str(), 1);
  std::vector<std::string> cmd{agent};
  cmd.insert(cmd.end(), args.begin(), args.end());
  return srv->start(standin, cmd);
}

}  // namespace qmrtest

#endif
