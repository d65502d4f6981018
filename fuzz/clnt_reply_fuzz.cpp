// Client-side decoding of what a server or port mapper sends back: the
// reply message with counted-byte results, mapping lists and forwarded-call
// results. The first byte picks the decoder; the rest is the wire data.
// Whatever the bytes, decoding stays within them and frees what it made.
#include <cstdint>
#include <cstring>
#include <vector>

#include "rpc/clnt.h"
#include "rpc/pmap.h"

namespace {

struct Blob {
  uint32_t len;
  char *val;
};
int xdr_blob(XdrStream *x, Blob *b) { return xdr_bytes(x, &b->val, &b->len, 0xffffffffu); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  std::vector<char> buf(data + 1, data + size);
  XdrStream x;
  xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_DECODE);
  switch (data[0] % 3) {
    case 0: {
      char verf[MAX_AUTH_BYTES];
      Blob out{0, nullptr};
      RpcMsg m;
      memset(&m, 0, sizeof m);
      m.rm_reply.rp_acpt.ar_verf.oa_base = verf;
      m.rm_reply.rp_acpt.ar_results.where = &out;
      m.rm_reply.rp_acpt.ar_results.proc = xdr_proc<xdr_blob>;
      if (xdr_replymsg(&x, &m)) {
        RpcErr err;
        seterr_reply(&m, &err);
      }
      xdr_free(xdr_proc<xdr_blob>, &out);
      break;
    }
    case 1: {
      PortMapList *l = nullptr;
      xdr_pmaplist(&x, &l);
      xdr_free(xdr_proc<xdr_pmaplist>, &l);
      break;
    }
    case 2: {
      uint32_t port = 0;
      Blob out{0, nullptr};
      RmtCallRes r = {&port, 0, xdr_proc<xdr_blob>, &out};
      xdr_rmtcallres(&x, &r);
      xdr_free(xdr_proc<xdr_blob>, &out);
      break;
    }
  }
  return 0;
}
