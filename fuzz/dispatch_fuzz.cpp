/* The dispatcher from arbitrary call bytes: the first byte picks the
 * procedure (0-67), the rest are its arguments. A memory transport decodes
 * the arguments, encodes the reply and runs the free passes; the scripted
 * driver is the bottom table and drops what it kept after every input. */
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "agent/engine.h"
#include "rpc/svc.h"
#include "tests/client/scripted_driver.h"

void dbsv_dispatch(SvcReq *req, Xprt *xprt);

namespace {

const uint8_t *in_data;
size_t in_size;
char reply_buf[1 << 20];

int f_getargs(Xprt *, XdrProc proc, void *args) {
  XdrStream s;
  xdrmem_create(&s, const_cast<char *>(reinterpret_cast<const char *>(in_data)),
                static_cast<uint32_t>(in_size), XDR_DECODE);
  return proc(&s, args);
}

int f_reply(Xprt *, RpcMsg *m) {
  if (m->rm_reply.rp_stat == MSG_ACCEPTED && m->rm_reply.rp_acpt.ar_stat == SUCCESS &&
      m->rm_reply.rp_acpt.ar_results.proc) {
    XdrStream s;
    xdrmem_create(&s, reply_buf, sizeof reply_buf, XDR_ENCODE);
    m->rm_reply.rp_acpt.ar_results.proc(&s, m->rm_reply.rp_acpt.ar_results.where);
  }
  return 1;
}

int f_freeargs(Xprt *, XdrProc proc, void *args) {
  xdr_free(proc, args);
  return 1;
}

int f_control(Xprt *, uint32_t request, void *arg) {
  if (request == SVCGET_TLS_CAPABLE) {
    *static_cast<int *>(arg) = 0; /* no key file is ever read */
    return 1;
  }
  return 0;
}

const XprtOps fuzz_ops = {nullptr, nullptr, f_getargs, f_reply, f_freeargs, nullptr, f_control, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    drv_engine_build(&drv_engine, &scripted_entries, 0);
    xdr_size_limit = 1 << 20;
    return true;
  }();
  (void)ready;
  if (size < 1) return 0;
  in_data = data + 1;
  in_size = size - 1;
  Xprt x;
  memset(&x, 0, sizeof x);
  x.ops = &fuzz_ops;
  SvcReq req;
  memset(&req, 0, sizeof req);
  req.rq_prog = 300272;
  req.rq_vers = 2;
  req.rq_proc = data[0] % 68;
  req.rq_xprt = &x;
  dbsv_dispatch(&req, &x);
  scripted_reset();
  return 0;
}
