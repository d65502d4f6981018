/* Fuzz target: bytes arriving on a connection, read as records (clear or
 * scrambled fragments, split across reads of varying size), each decoded as
 * a call header with its credentials checked, then some arguments decoded
 * and freed and a reply written. First input byte: read size and switches. */
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rpc/auth.h"
#include "rpc/rpc_msg.h"
#include "rpc/xdr.h"
#include "rpc/xdr_rec.h"

namespace {

// Connection bytes, handed out at most chunk bytes per read.
struct Input {
  const uint8_t *data;
  size_t size;
  size_t pos;
  size_t chunk;
};

int read_input(void *h, char *buf, int n) {
  Input *in = static_cast<Input *>(h);
  if (in->pos >= in->size) return -1;
  size_t take = in->size - in->pos;
  if (take > in->chunk) take = in->chunk;
  if (take > static_cast<size_t>(n)) take = static_cast<size_t>(n);
  memcpy(buf, in->data + in->pos, take);
  in->pos += take;
  return static_cast<int>(take);
}

int write_discard(void *, char *, int n) { return n; }

// Element codec for the names array, with each name held to 1000 bytes.
int xdr_arg_text(XdrStream *x, char **s) { return xdr_string(x, s, 1000); }

struct Args {
  char *text;
  char *blob;
  uint32_t blob_len;
  char **names;
  uint32_t names_len;
  double *opt;
};

// xdr_array and xdr_pointer work through void pointers, so the fields are passed through local
// copies and stored back whether or not decoding succeeded; the free pass relies on them.
int xdr_args(XdrStream *x, Args *a) {
  void *names = a->names, *opt = a->opt;
  int ok = xdr_string(x, &a->text, 4096) && xdr_bytes(x, &a->blob, &a->blob_len, UINT32_MAX) &&
           xdr_array(x, &names, &a->names_len, 64, sizeof(char *), xdr_proc<xdr_arg_text>) &&
           xdr_pointer(x, &opt, sizeof(double), xdr_proc<xdr_double>);
  a->names = static_cast<char **>(names);
  a->opt = static_cast<double *>(opt);
  return ok;
}

int xdr_result(XdrStream *x, int32_t *v) { return xdr_int(x, v); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  uint8_t ctl = data[0];
  // The low 6 bits of the control byte set the read size (1 to 64), 0x40 turns on scrambling and
  // 0x80 picks the small receive buffer.
  Input in{data + 1, size - 1, 0, static_cast<size_t>(1 + (ctl & 0x3f))};
  xdrrec_data_encryption = (ctl & 0x40) != 0;
  XdrStream x;
  uint32_t recvsize = (ctl & 0x80) ? 100 : 4000;
  int made = xdrrec_create(&x, 100, recvsize, &in, read_input, write_discard);
  // Scrambling is cleared right after the stream is created, so only this stream uses the setting.
  xdrrec_data_encryption = 0;
  if (!made) return 0;

  // At most 32 records are served, so a long input can't make one run slow.
  for (int calls = 0; calls < 32; calls++) {
    x.x_op = XDR_DECODE;
    if (!xdrrec_skiprecord(&x)) break;
    char cred_body[MAX_AUTH_BYTES], verf_body[MAX_AUTH_BYTES], reply_verf_body[MAX_AUTH_BYTES];
    RpcMsg msg{};
    // The credential and verifier bodies are decoded into these buffers, so they must be set
    // before xdr_callmsg.
    msg.rm_call.cb_cred.oa_base = cred_body;
    msg.rm_call.cb_verf.oa_base = verf_body;
    if (xdr_callmsg(&x, &msg)) {
      alignas(8) char clntcred[400];
      OpaqueAuth reply_verf{AUTH_NULL, reply_verf_body, 0};
      AuthCall call{};
      call.clntcred = clntcred;
      call.reply_verf = &reply_verf;
      int why = svcauth_check(&call, &msg);

      /* The codec route for the same body, through a memory stream. */
      XdrStream m;
      // The same credential body, limited to its decoded length, goes through the standalone codec
      // and its free pass.
      xdrmem_create(&m, cred_body, msg.rm_call.cb_cred.oa_length, XDR_DECODE);
      AuthUnixParms parms{};
      xdr_authunix_parms(&m, &parms);
      xdr_free(xdr_proc<xdr_authunix_parms>, &parms);

      Args args{};
      int decoded = xdr_args(&x, &args);
      // The free pass runs after both successful and failed decodes, which releases whatever was
      // partly allocated.
      x.x_op = XDR_FREE;
      xdr_args(&x, &args);

      RpcMsg reply{};
      reply.rm_xid = msg.rm_xid;
      reply.rm_direction = REPLY;
      // The reply body is 1 when the arguments decoded and 0 when they did not.
      int32_t result = decoded;
      if (why != AUTH_OK) {
        reply.rm_reply.rp_stat = MSG_DENIED;
        reply.rm_reply.rp_rjct.rj_stat = AUTH_ERROR;
        reply.rm_reply.rp_rjct.rj_why = why;
      } else {
        reply.rm_reply.rp_stat = MSG_ACCEPTED;
        reply.rm_reply.rp_acpt.ar_verf = reply_verf;
        reply.rm_reply.rp_acpt.ar_stat = decoded ? SUCCESS : GARBAGE_ARGS;
        reply.rm_reply.rp_acpt.ar_results = {&result, xdr_proc<xdr_result>};
      }
      x.x_op = XDR_ENCODE;
      // If the reply fails to encode, the partial output is dropped before the record is ended.
      if (!xdr_replymsg(&x, &reply)) xdrrec_abort_output(&x);
      xdrrec_endofrecord(&x, 1);
    }
    // Serving stops once a read has failed or the input is used up.
    if (xdrrec_input_failed(&x) || xdrrec_eof(&x)) break;
  }
  x.x_ops->x_destroy(&x);
  return 0;
}
