/* PEM fixtures for TLS tests, made once per build tree with the openssl
 * command: a self-signed certificate with its key, followed (in the full
 * file) by 2048-bit DH parameters of the ffdhe2048 group. Parallel test
 * processes serialise on a lock file; files appear by rename, whole. */
#ifndef QMR_TESTS_E2E_TLS_FIXTURE_H
#define QMR_TESTS_E2E_TLS_FIXTURE_H
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace e2e {

struct TlsFixture {
  std::string full;    /* certificate chain, key, DH parameters */
  std::string no_dh;   /* certificate chain and key only */
};

inline TlsFixture tls_fixture() {
  std::string dir = std::string(QMR_BINARY_DIR) + "/test-fixtures";
  mkdir(dir.c_str(), 0700);
  TlsFixture f{dir + "/tls_full.pem", dir + "/tls_nodh.pem"};
  int lock = open((dir + "/tls.lock").c_str(), O_CREAT | O_RDWR, 0600);
  if (lock >= 0) flock(lock, LOCK_EX);
  if (access(f.full.c_str(), R_OK) != 0 || access(f.no_dh.c_str(), R_OK) != 0) {
    std::string d = "'" + dir + "'";
    std::string cmd =
        "cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 3650"
        " -keyout key.tmp -out cert.tmp >/dev/null 2>&1"
        " && openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out dh.tmp"
        " >/dev/null 2>&1"
        " && cat cert.tmp key.tmp > nodh.tmp && cat cert.tmp key.tmp dh.tmp > full.tmp"
        " && mv nodh.tmp tls_nodh.pem && mv full.tmp tls_full.pem"
        " && rm -f cert.tmp key.tmp dh.tmp";
    if (system(cmd.c_str()) != 0) f = TlsFixture{};
  }
  if (lock >= 0) close(lock);
  return f;
}

}  // namespace e2e

#endif
