/* TLS contexts made from one PEM file (certificate chain, private key, DH
 * parameters). The library is set up once per process; OpenSSL 3 is
 * thread-safe without callbacks, so one context serves every connection
 * thread. Every failure is logged here and answered with none. */
#include "rpc/svc_ssl.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "support/log.h"

static const char SSL_SRC[] = "svc_ssl";

int svc_ssl_error(const char *name) {
  char text[256];
  unsigned long code = ERR_get_error();
  ERR_error_string_n(code, text, sizeof text);
  log_msg(3, SSL_SRC, 38, "SSL error (%s): %s", name, text);
  return -1;
}

static std::atomic<int> ssl_initialised{0};

/* First call only: load the error strings, set the library up and make sure
 * the random generator is seeded. 1 when the caller may go on. */
static int ssl_init_once() {
  if (ssl_initialised.exchange(1)) return 1;
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  if (RAND_status() == 0) {
    unsigned char seed[16];
    uint64_t now = (uint64_t)time(nullptr);
    uint64_t pid = (uint64_t)getpid();
    memcpy(seed, &now, 8);
    memcpy(seed + 8, &pid, 8);
    RAND_seed(seed, sizeof seed);
    if (RAND_status() == 0) {
      log_msg(3, SSL_SRC, 153, "SSL error: unable to seed the random number generator");
      return 0;
    }
  }
  return 1;
}

/* DH parameters from the PEM file; 1 when they were installed. */
static int use_dh_params(SSL_CTX *ctx, const char *path) {
  BIO *bio = BIO_new_file(path, "r");
  if (!bio) return 0;
  EVP_PKEY *params = PEM_read_bio_Parameters(bio, nullptr);
  BIO_free(bio);
  if (!params) return 0;
  /* PKCS#3 parameters load as "DH", the X9.42 form (openssl dhparam
   * -dsaparam) as "DHX"; both serve the ephemeral key exchange. */
  bool is_dh = EVP_PKEY_is_a(params, "DH") == 1 || EVP_PKEY_is_a(params, "DHX") == 1;
  if (!is_dh || SSL_CTX_set0_tmp_dh_pkey(ctx, params) != 1) {
    EVP_PKEY_free(params);
    return 0;
  }
  return 1; /* the context owns params now */
}

SSL_CTX *svc_ssl_ctx_new(int server, const char *path) {
  if (!ssl_init_once()) return nullptr;
  SSL_CTX *ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  if (!ctx) {
    svc_ssl_error("SSL_CTX_new");
    return nullptr;
  }
  if (path) {
    if (SSL_CTX_use_certificate_chain_file(ctx, path) != 1) {
      svc_ssl_error("SSL_CTX_use_certificate_chain_file");
      SSL_CTX_free(ctx);
      return nullptr;
    }
    if (SSL_CTX_use_PrivateKey_file(ctx, path, SSL_FILETYPE_PEM) != 1) {
      svc_ssl_error("SSL_CTX_use_PrivateKey_file");
      SSL_CTX_free(ctx);
      return nullptr;
    }
    if (!use_dh_params(ctx, path)) {
      ERR_clear_error();
      log_msg(3, SSL_SRC, 187, "SSL error: could not use DH parameters in %s", path);
      SSL_CTX_free(ctx);
      return nullptr;
    }
  } else {
    /* No parameters given: let the library pick DH groups of a size that
     * matches the key, instead of generating weak ones per handshake. */
    SSL_CTX_set_dh_auto(ctx, 1);
  }
  SSL_CTX_set_timeout(ctx, 200);
  return ctx;
}

void svc_ssl_ctx_free(SSL_CTX *ctx) {
  if (ctx) SSL_CTX_free(ctx);
}
