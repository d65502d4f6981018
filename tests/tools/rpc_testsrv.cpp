/* Small RPC server on the runtime for wire tests. It takes inherited
 * sockets like the agent ("tcp=3,udp=4", last argument) and serves test
 * program 0x20000155 versions 1 and 2:
 *   0 null            1 echo of counted bytes      2 blob of n bytes (i & 0xFF)
 *   3 start TLS (u_int 1 when the transport accepted the request)
 *   4 strict decode: a string of at most 8 bytes -> its length
 *   5 results that fail to encode after n bytes
 *   6 u_int 1 when the call arrived through TLS
 *   7 sleeps u_int milliseconds (at most 10 s), then answers void
 * Options: -t thread per connection, -k PEM file for TLS, -r read limit in
 * ms, -s send size, -p keep SIGPIPE at its default action. */
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rpc/svc.h"
#include "rpc/svc_ssl.h"

enum : uint32_t { TESTPROG = 0x20000155, BLOB_MAX = 16u << 20 };

static SSL_CTX *tls_ctx = nullptr;

struct Bytes {
  char *data;
  uint32_t len;
};

static int xdr_test_bytes(XdrStream *xdrs, void *obj) {
  Bytes *b = static_cast<Bytes *>(obj);
  return xdr_bytes(xdrs, &b->data, &b->len, BLOB_MAX);
}

static int xdr_test_string8(XdrStream *xdrs, void *obj) {
  return xdr_string(xdrs, static_cast<char **>(obj), 8);
}

/* Writes the opaque bytes of the object, then fails: a result that cannot
 * be encoded completely. */
static int xdr_failing_result(XdrStream *xdrs, void *obj) {
  Bytes *b = static_cast<Bytes *>(obj);
  if (xdrs->x_op != XDR_ENCODE) return 1;
  xdr_bytes(xdrs, &b->data, &b->len, BLOB_MAX);
  return 0;
}

static void dispatch(SvcReq *req, Xprt *xprt) {
  switch (req->rq_proc) {
    case 0:
      svc_sendreply(xprt, xdr_void, nullptr);
      return;
    case 1: {
      Bytes b{};
      if (!svc_getargs(xprt, xdr_test_bytes, &b))
        svcerr_decode(xprt);
      else
        svc_sendreply(xprt, xdr_test_bytes, &b);
      svc_freeargs(xprt, xdr_test_bytes, &b);
      return;
    }
    case 2:
    case 5: {
      uint32_t n = 0;
      if (!svc_getargs(xprt, xdr_proc<xdr_u_int>, &n) || n > BLOB_MAX) {
        svcerr_decode(xprt);
        return;
      }
      Bytes b{static_cast<char *>(malloc(n ? n : 1)), n};
      for (uint32_t i = 0; i < n; i++) b.data[i] = (char)(i & 0xFF);
      svc_sendreply(xprt, req->rq_proc == 2 ? xdr_test_bytes : xdr_failing_result, &b);
      free(b.data);
      return;
    }
    case 3: {
      uint32_t ok = tls_ctx && svc_control(xprt, SVCSET_TLS_CTX, tls_ctx) ? 1 : 0;
      svc_sendreply(xprt, xdr_proc<xdr_u_int>, &ok);
      return;
    }
    case 4: {
      char *s = nullptr;
      if (!svc_getargs(xprt, xdr_test_string8, &s)) {
        svcerr_decode(xprt);
      } else {
        uint32_t n = (uint32_t)strlen(s);
        svc_sendreply(xprt, xdr_proc<xdr_u_int>, &n);
      }
      svc_freeargs(xprt, xdr_test_string8, &s);
      return;
    }
    case 6: {
      SSL *ssl = nullptr;
      uint32_t in_tls = svc_control(xprt, SVCGET_TLS_SESSION, &ssl) && ssl ? 1 : 0;
      svc_sendreply(xprt, xdr_proc<xdr_u_int>, &in_tls);
      return;
    }
    case 7: {
      uint32_t ms = 0;
      if (!svc_getargs(xprt, xdr_proc<xdr_u_int>, &ms) || ms > 10000) {
        svcerr_decode(xprt);
        return;
      }
      usleep(ms * 1000);
      svc_sendreply(xprt, xdr_void, nullptr);
      return;
    }
    default:
      svcerr_noproc(xprt);
  }
}

int main(int argc, char **argv) {
  bool threaded = false, keep_sigpipe = false;
  const char *pem = nullptr;
  uint32_t sendsize = 0;
  int c;
  while ((c = getopt(argc, argv, "tk:r:s:p")) != -1) {
    switch (c) {
      case 't': threaded = true; break;
      case 'k': pem = optarg; break;
      case 'r': svctcp_read_timeout_ms = atoi(optarg); break;
      case 's': sendsize = (uint32_t)atoi(optarg); break;
      case 'p': keep_sigpipe = true; break;
      default:
        fprintf(stderr, "usage: rpc_testsrv [-t] [-k pem] [-r ms] [-s size] [-p] tcp=N,udp=M\n");
        return 2;
    }
  }
  /* The broker stand-in puts "+internal LIST" first; take the last word. */
  if (optind >= argc) return 2;
  std::string list = argv[argc - 1];
  if (!keep_sigpipe) signal(SIGPIPE, SIG_IGN);
  if (pem && !(tls_ctx = svc_ssl_ctx_new(1, pem))) return 3;
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t end = list.find(',', pos);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(pos, end - pos);
    pos = end + 1;
    Xprt *x = nullptr;
    if (item.rfind("tcp=", 0) == 0) {
      x = svctcp_create(atoi(item.c_str() + 4), sendsize, sendsize);
      if (x && threaded) svc_control(x, SVCSET_THREADED, nullptr);
    } else if (item.rfind("udp=", 0) == 0) {
      x = svcudp_create(atoi(item.c_str() + 4));
    }
    if (!x || !svc_register(x, TESTPROG, 1, dispatch, 0) || !svc_register(x, TESTPROG, 2, dispatch, 0)) {
      fprintf(stderr, "rpc_testsrv: cannot serve %s\n", item.c_str());
      return 1;
    }
  }
  svc_run();
  perror("svc_run");
  return 1;
}
