/* PEM fixtures for TLS tests, made once per build tree with the openssl
 * command: a self-signed certificate with its key, followed (in the full
 * file) by 2048-bit DH parameters of the ffdhe2048 group (PKCS#3 form), or
 * by DSA-style X9.42 DH parameters (`openssl dhparam -dsaparam`), or by
 * parameters of another kind (an EC curve). Parallel test processes
 * serialise on a lock file; files appear by rename, whole. */
#ifndef QMR_TESTS_E2E_TLS_FIXTURE_H
#define QMR_TESTS_E2E_TLS_FIXTURE_H
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace e2e {

struct TlsFixture {
  std::string full;    /* certificate chain, key, DH parameters */
  std::string no_dh;   /* certificate chain and key only */
  std::string dhx;     /* certificate chain, key, X9.42 DH parameters */
  std::string ec;      /* certificate chain, key, EC parameters (not DH) */
};

inline TlsFixture tls_fixture() {
  std::string dir = std::string(QMR_BINARY_DIR) + "/test-fixtures";
  mkdir(dir.c_str(), 0700);
  TlsFixture f{dir + "/tls_full.pem", dir + "/tls_nodh.pem", dir + "/tls_dhx.pem",
               dir + "/tls_ec.pem"};
  int lock = open((dir + "/tls.lock").c_str(), O_CREAT | O_RDWR, 0600);
  if (lock >= 0) flock(lock, LOCK_EX);
  if (access(f.full.c_str(), R_OK) != 0 || access(f.no_dh.c_str(), R_OK) != 0 ||
      access(f.dhx.c_str(), R_OK) != 0 || access(f.ec.c_str(), R_OK) != 0) {
    std::string d = "'" + dir + "'";
    std::string cmd =
        "cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 3650"
        " -keyout key.tmp -out cert.tmp >/dev/null 2>&1"
        " && openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out dh.tmp"
        " >/dev/null 2>&1"
        " && openssl dhparam -dsaparam -out dhx.tmp 2048 >/dev/null 2>&1"
        " && openssl genpkey -genparam -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.tmp"
        " >/dev/null 2>&1"
        " && cat cert.tmp key.tmp > nodh.tmp && cat cert.tmp key.tmp dh.tmp > full.tmp"
        " && cat cert.tmp key.tmp dhx.tmp > dhx.pem.tmp && cat cert.tmp key.tmp ec.tmp > ec.pem.tmp"
        " && mv nodh.tmp tls_nodh.pem && mv full.tmp tls_full.pem"
        " && mv dhx.pem.tmp tls_dhx.pem && mv ec.pem.tmp tls_ec.pem"
        " && rm -f cert.tmp key.tmp dh.tmp dhx.tmp ec.tmp";
    if (system(cmd.c_str()) != 0) f = TlsFixture{};
  }
  if (lock >= 0) close(lock);
  return f;
}

/* Record I/O inside an established TLS session (fragment headers of 4
 * bytes, bit 31 = last). */
inline bool ssl_read_exact(SSL *ssl, uint8_t *buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    int r = SSL_read(ssl, buf + done, (int)(n - done));
    if (r <= 0) return false;
    done += (size_t)r;
  }
  return true;
}

inline bool ssl_read_record(SSL *ssl, std::vector<uint8_t> &out) {
  out.clear();
  for (;;) {
    uint8_t h[4];
    if (!ssl_read_exact(ssl, h, 4)) return false;
    uint32_t hdr = (uint32_t)h[0] << 24 | (uint32_t)h[1] << 16 | (uint32_t)h[2] << 8 | h[3];
    size_t at = out.size(), len = hdr & 0x7FFFFFFFu;
    out.resize(at + len);
    if (len && !ssl_read_exact(ssl, out.data() + at, len)) return false;
    if (hdr & 0x80000000u) return true;
  }
}

inline bool ssl_send(SSL *ssl, const std::vector<uint8_t> &b) {
  return SSL_write(ssl, b.data(), (int)b.size()) == (int)b.size();
}

}  // namespace e2e

#endif
