/* TLS in the agent programs (both builds): a client names the key file with
 * set-option 0x11030001, asks for TLS with 0x10030002, gets that reply in
 * clear, and then talks inside a TLS 1.2 session with ephemeral DH. Key
 * files with DH parameters in either PEM form (PKCS#3, or X9.42 as
 * `openssl dhparam -dsaparam` writes them) serve; a key file without DH
 * parameters, or with parameters of another kind, answers 15. */
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "e2e_util.h"
#include "tls_fixture.h"

using namespace e2e;

namespace {

struct Build {
  const char *name;
  const char *path;
};
const Build kBuilds[] = {{"MultiThreaded", AGENT_MT}, {"SingleThreaded", AGENT_ST}};

/* Set-option call (procedure 2) on statement handle 0xcccc0001 with null
 * credentials: handle, option code, then the value as the wire carries it. */
Bytes set_option(uint32_t xid, uint32_t code, const Bytes &value) {
  Bytes head = hex("00000000 00000002 000494f0 00000002 00000002 00000000 00000000 00000000 00000000"
                   "cccc0001");
  return record(cat({be32(xid), head, be32(code), value}));
}

/* A string value: kind 1, length counting the NUL, bytes padded to 4. */
Bytes string_value(const std::string &text) {
  Bytes v = cat({be32(1), be32((uint32_t)text.size() + 1)});
  v.insert(v.end(), text.begin(), text.end());
  while (v.size() % 4) v.push_back(0);
  return v;
}

Bytes status_reply(uint32_t xid, uint32_t status) {
  return cat({be32(xid), hex("00000001 00000000 00000000 00000000 00000000"), be32(status)});
}

struct KeyCase {
  const char *name;
  std::string TlsFixture::*file;
  uint32_t status; /* answer to the key-file option */
};
const KeyCase kKeyCases[] = {
    {"Pkcs3Parameters", &TlsFixture::full, 0},
    {"X942Parameters", &TlsFixture::dhx, 0},
    {"NoParameters", &TlsFixture::no_dh, 15},
    {"EcParameters", &TlsFixture::ec, 15},
};

class AgentTls : public testing::TestWithParam<std::tuple<Build, KeyCase>> {};

TEST_P(AgentTls, KeyFileThenUpgradeThenCallsInsideTls) {
  const Build &build = std::get<0>(GetParam());
  const KeyCase &kc = std::get<1>(GetParam());
  TlsFixture pem = tls_fixture();
  ASSERT_FALSE(pem.full.empty()) << "openssl could not make the PEM fixtures";
  Server srv;
  ASSERT_TRUE(srv.start({"--internal", "tcp=3,udp=4"}, {build.path}));
  int fd = tcp_connect(srv.tcp_port);
  ASSERT_GE(fd, 0);
  Bytes got;
  ASSERT_TRUE(send_all(fd, set_option(0x301, 0x11030001, string_value(pem.*kc.file))));
  ASSERT_EQ(read_record(fd, got, 10000), READ_OK);
  EXPECT_EQ(to_hex(got), to_hex(status_reply(0x301, kc.status)));
  if (kc.status != 0) {
    close(fd);
    return;
  }
  /* The upgrade's own reply comes in clear, before the handshake. */
  ASSERT_TRUE(send_all(fd, set_option(0x302, 0x10030002, be32(0))));
  ASSERT_EQ(read_record(fd, got, 10000), READ_OK);
  EXPECT_EQ(to_hex(got), to_hex(status_reply(0x302, 0)));

  SSL_CTX *cctx = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(cctx, nullptr);
  ASSERT_EQ(SSL_CTX_set_max_proto_version(cctx, TLS1_2_VERSION), 1);
  ASSERT_EQ(SSL_CTX_set_cipher_list(cctx, "DHE-RSA-AES128-GCM-SHA256"), 1);
  SSL *ssl = SSL_new(cctx);
  SSL_set_fd(ssl, fd);
  timeval tv{10 * QMR_TEST_WAIT_FACTOR, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ASSERT_EQ(SSL_connect(ssl), 1);
  EXPECT_STREQ(SSL_get_cipher_name(ssl), "DHE-RSA-AES128-GCM-SHA256");
  /* Inside TLS: a value of the wrong kind for a string option answers 21. */
  ASSERT_TRUE(ssl_send(ssl, set_option(0x303, 0x02030001, cat({be32(1), be32(2), hex("61000000")}))));
  ASSERT_TRUE(ssl_read_record(ssl, got));
  EXPECT_EQ(to_hex(got), to_hex(status_reply(0x303, 21)));
  SSL_free(ssl);
  SSL_CTX_free(cctx);
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(Builds, AgentTls,
                         testing::Combine(testing::ValuesIn(kBuilds), testing::ValuesIn(kKeyCases)),
                         [](const testing::TestParamInfo<std::tuple<Build, KeyCase>> &i) {
                           return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
                         });

}  // namespace
