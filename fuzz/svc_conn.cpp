/* Fuzz target: bytes a client sends on one TCP connection, served by the
 * connection transport until the connection ends: every call is
 * authenticated, looked up in the registry and dispatched to a test
 * program (echo, bounded string, results that fail to encode) or answered
 * with an error reply. The replies land in the peer end of a socket pair. */
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "rpc/svc.h"

namespace {

enum : uint32_t { PROG = 0x20000155, LIMIT = 8192 };

struct Blob {
  char *data;
  uint32_t len;
};

int xdr_blob(XdrStream *xdrs, void *obj) {
  Blob *b = static_cast<Blob *>(obj);
  return xdr_bytes(xdrs, &b->data, &b->len, LIMIT);
}
int xdr_short_string(XdrStream *xdrs, void *obj) {
  return xdr_string(xdrs, static_cast<char **>(obj), 8);
}
int xdr_failing(XdrStream *xdrs, void *obj) {
  if (xdrs->x_op == XDR_ENCODE) xdr_blob(xdrs, obj);
  return xdrs->x_op == XDR_ENCODE ? 0 : 1;
}

void dispatch(SvcReq *req, Xprt *x) {
  switch (req->rq_proc) {
    case 0:
      svc_sendreply(x, xdr_void, nullptr);
      break;
    case 1: {
      Blob b{};
      if (svc_getargs(x, xdr_blob, &b))
        svc_sendreply(x, xdr_blob, &b);
      else
        svcerr_decode(x);
      svc_freeargs(x, xdr_blob, &b);
      break;
    }
    case 4: {
      char *s = nullptr;
      if (svc_getargs(x, xdr_short_string, &s))
        svc_sendreply(x, xdr_void, nullptr);
      else
        svcerr_decode(x);
      svc_freeargs(x, xdr_short_string, &s);
      break;
    }
    case 5: {
      uint32_t n = 0;
      if (!svc_getargs(x, xdr_proc<xdr_u_int>, &n) || n > LIMIT) {
        svcerr_decode(x);
        break;
      }
      Blob b{static_cast<char *>(calloc(1, n ? n : 1)), n};
      svc_sendreply(x, xdr_failing, &b);
      free(b.data);
      break;
    }
    default:
      svcerr_noproc(x);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool registered = [] {
    svctcp_read_timeout_ms = 1000;
    return svc_register(nullptr, PROG, 1, dispatch, 0) == 1;
  }();
  if (!registered || size > 16384) return 0;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  int big = 1 << 20;
  setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  size_t done = 0;
  while (done < size) {
    ssize_t n = send(sv[0], data + done, size - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += (size_t)n;
  }
  shutdown(sv[0], SHUT_WR);
  Xprt *conn = svcfd_create(sv[1], 1024, 1024);
  if (conn) {
    while (svc_getreq_xprt(conn) != XPRT_DIED) {
    }
  } else {
    close(sv[1]);
  }
  close(sv[0]);
  return 0;
}
