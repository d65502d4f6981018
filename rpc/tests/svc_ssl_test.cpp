/* TLS contexts from PEM files: which files give a context, and the exact
 * log line of each failure. */
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "rpc/svc_ssl.h"
#include "support/log.h"
#include "tests/e2e/tls_fixture.h"

namespace {

struct Logged {
  int level;
  std::string text;
};
// Filled by capture from every test, so each case clears it before acting.
std::vector<Logged> logged;

void capture(LogTarget *, int level, const char *text) { logged.push_back({level, text}); }

class SvcSsl : public testing::Test {
 protected:
  LogTarget *target = nullptr;
  e2e::TlsFixture pem;
  // The capture target is added after the fixture is made and the list cleared, and TearDown
  // removes it so nothing is logged into the list after the test.
  void SetUp() override {
    pem = e2e::tls_fixture();
    ASSERT_FALSE(pem.full.empty()) << "openssl could not make the PEM fixture";
    logged.clear();
    target = log_add_callback(capture, nullptr, 7, ~0u, LOG_STYLE_LOCATION);
  }
  void TearDown() override { log_remove(target); }
};

struct PemCase {
  const char *name;
  int which; /* 0 full file, 1 without DH parameters, 2 missing file, 3 no path,
                4 X9.42 DH parameters, 5 EC parameters */
  int server;
  bool makes_context;
  const char *log_prefix; /* expected single log line ("" = none); %s = path */
};

const PemCase kPemCases[] = {
    {"FullFileMakesServerContext", 0, 1, true, ""},
    {"FullFileMakesClientContext", 0, 0, true, ""},
    {"NoPathMakesServerContext", 3, 1, true, ""},
    {"NoPathMakesClientContext", 3, 0, true, ""},
    {"FileWithoutDhParametersFails", 1, 1, false,
     "(svc_ssl:187): SSL error: could not use DH parameters in %s"},
    {"X942ParametersMakeServerContext", 4, 1, true, ""},
    {"EcParametersFail", 5, 1, false,
     "(svc_ssl:187): SSL error: could not use DH parameters in %s"},
    {"MissingFileFailsAtCertificateChain", 2, 1, false,
     "(svc_ssl:38): SSL error (SSL_CTX_use_certificate_chain_file): error:"},
};

TEST_F(SvcSsl, ContextsFromPemFiles) {
  for (const PemCase &c : kPemCases) {
    SCOPED_TRACE(c.name);
    logged.clear();
    // The missing-file and no-path cases both get the nonexistent path, but only the missing-file
    // case passes it.
    std::string path = c.which == 0   ? pem.full
                       : c.which == 1 ? pem.no_dh
                       : c.which == 4 ? pem.dhx
                       : c.which == 5 ? pem.ec
                                      : "/nonexistent/x.pem";
    SSL_CTX *ctx = svc_ssl_ctx_new(c.server, c.which == 3 ? nullptr : path.c_str());
    EXPECT_EQ(ctx != nullptr, c.makes_context);
    if (ctx) {
      // Every context made must carry a session timeout of 200; a certificate is checked only for
      // contexts made from the full or X9.42 file.
      EXPECT_EQ(SSL_CTX_get_timeout(ctx), 200);
      if (c.which == 0 || c.which == 4) {
        EXPECT_NE(SSL_CTX_get0_certificate(ctx), nullptr);
      }
    }
    // Also reached with a null context in the failing cases.
    svc_ssl_ctx_free(ctx);
    if (!*c.log_prefix) {
      // The streamed text is evaluated only on failure, that is, when the list is not empty.
      EXPECT_TRUE(logged.empty()) << logged[0].text;
      continue;
    }
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, 3);
    char expected[512];
    // The path is substituted into the expected prefix, and only that many leading characters are
    // compared, since OpenSSL's error text follows.
    snprintf(expected, sizeof expected, c.log_prefix, path.c_str());
    EXPECT_EQ(logged[0].text.substr(0, strlen(expected)), expected);
  }
}

// Two errors are queued; svc_ssl_error must return -1 and log one line naming the first, so it
// reports the oldest entry of the queue.
TEST_F(SvcSsl, ErrorLogsOldestQueuedError) {
  ERR_clear_error();
  ERR_raise(ERR_LIB_SSL, SSL_R_BAD_LENGTH);
  ERR_raise(ERR_LIB_SSL, SSL_R_NO_CIPHERS_AVAILABLE);
  EXPECT_EQ(svc_ssl_error("SSL_test_call"), -1);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, 3);
  const std::string prefix = "(svc_ssl:38): SSL error (SSL_test_call): error:";
  EXPECT_EQ(logged[0].text.substr(0, prefix.size()), prefix);
  /* SSL_R_BAD_LENGTH (271) of library SSL (0x0A), not the later error. */
  EXPECT_EQ(logged[0].text.substr(prefix.size(), 8), "0A00010F") << logged[0].text;
  ERR_clear_error();
}

/* Both forms of DH parameters serve a TLS 1.2 handshake whose key exchange
 * is ephemeral DH, so the parameters from the file are really used. */
TEST_F(SvcSsl, ServerContextFromFileAcceptsADheHandshake) {
  // The client is held to TLS 1.2 and one DHE cipher, so the handshake can only complete if the
  // server context has usable DH parameters.
  for (const std::string *path : {&pem.full, &pem.dhx}) {
    SCOPED_TRACE(*path);
    SSL_CTX *sctx = svc_ssl_ctx_new(1, path->c_str());
    SSL_CTX *cctx = svc_ssl_ctx_new(0, nullptr);
    ASSERT_TRUE(sctx && cctx);
    ASSERT_EQ(SSL_CTX_set_max_proto_version(cctx, TLS1_2_VERSION), 1);
    ASSERT_EQ(SSL_CTX_set_cipher_list(cctx, "DHE-RSA-AES128-GCM-SHA256"), 1);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    SSL *s = SSL_new(sctx), *c = SSL_new(cctx);
    SSL_set_fd(s, sv[0]);
    SSL_set_fd(c, sv[1]);
    // Both ends are non-blocking so connect and accept can be stepped in turn on one thread; the
    // loop stops once both return 1 or after 100000 rounds.
    fcntl(sv[0], F_SETFL, O_NONBLOCK);
    fcntl(sv[1], F_SETFL, O_NONBLOCK);
    int rs = 0, rc = 0;
    for (int i = 0; i < 100000 && (rs != 1 || rc != 1); i++) {
      if (rc != 1) rc = SSL_connect(c);
      if (rs != 1) rs = SSL_accept(s);
    }
    EXPECT_EQ(rs, 1);
    EXPECT_EQ(rc, 1);
    EXPECT_STREQ(SSL_get_cipher_name(c), "DHE-RSA-AES128-GCM-SHA256");
    SSL_free(s);
    SSL_free(c);
    close(sv[0]);
    close(sv[1]);
    svc_ssl_ctx_free(sctx);
    svc_ssl_ctx_free(cctx);
  }
}

}  // namespace
