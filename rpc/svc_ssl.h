#ifndef QMR_RPC_SVC_SSL_H
#define QMR_RPC_SVC_SSL_H
/* TLS contexts for the RPC transports: one PEM file holds the certificate
 * chain, the private key and the DH parameters. A context is made once and
 * then only read, so connection threads may share it. */
#include <openssl/ssl.h>

/* Server (server != 0) or client context; with a path, the certificate
 * chain, key and DH parameters are loaded from it. Answers the context, or
 * none after logging why. The caller owns the context. */
SSL_CTX *svc_ssl_ctx_new(int server, const char *pem_path);
void svc_ssl_ctx_free(SSL_CTX *ctx);

/* Logs the oldest queued OpenSSL error for the failed call `name`; -1. */
int svc_ssl_error(const char *name);

#endif
