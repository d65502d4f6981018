/* Row sets decoded from arbitrary bytes by the inline-region codec and by
 * the value-by-value reference path, through a memory stream and through a
 * record stream that cuts the bytes into fragments (optionally scrambled)
 * and delivers them in small reads: both paths must accept and refuse the
 * same input and give equal rows, and rows that decode must encode to the
 * same bytes both ways. First byte: fragment size; second: read size and
 * scrambling; the rest is the row set. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "agent/rowset_xdr.h"
#include "rpc/xdr_rec.h"

namespace {

using Codec = int (*)(XdrStream *, RowSet *);

// Byte source for the record stream: each read hands out at most max_read bytes, so the decoders
// see the record split across many short reads.
struct Pipe {
  std::vector<char> bytes;
  size_t pos = 0;
  size_t max_read = 1;
};

// Gives the smaller of the bytes left, n and max_read; for example 10 bytes left, n = 100 and
// max_read = 3 gives 3. It returns -1 once the bytes run out.
int pipe_read(void *h, char *buf, int n) {
  auto *p = static_cast<Pipe *>(h);
  size_t k = p->bytes.size() - p->pos;
  if (k == 0) return -1;
  if (k > static_cast<size_t>(n)) k = static_cast<size_t>(n);
  if (k > p->max_read) k = p->max_read;
  memcpy(buf, p->bytes.data() + p->pos, k);
  p->pos += k;
  return static_cast<int>(k);
}

// Appends every byte the record stream flushes, so after encoding, bytes holds the whole framed
// output.
int pipe_write(void *h, char *buf, int n) {
  auto *p = static_cast<Pipe *>(h);
  p->bytes.insert(p->bytes.end(), buf, buf + n);
  return n;
}

// Set as the record stream's seed clock so both scrambled encodings compared at the end see the
// same clock value.
uint32_t fixed_clock() { return 0x2468ACEu; }

void put_be32(std::vector<char> &w, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) w.push_back(static_cast<char>(v >> s));
}

/* The payload as one record of fragments of frag bytes each. */
std::vector<char> frame(const std::vector<char> &payload, size_t frag, bool scramble) {
  std::vector<char> w;
  size_t i = 0;
  do {
    size_t n = payload.size() - i < frag ? payload.size() - i : frag;
    bool last = i + n == payload.size();
    uint32_t h = static_cast<uint32_t>(n + (scramble ? 4 : 0)) | (last ? 0x80000000u : 0) |
                 (scramble ? 0x40000000u : 0);
    put_be32(w, h);
    // The state restarts at the same value in every fragment. Each payload byte is XORed with the
    // state's low byte and the state is then stepped.
    uint32_t state = 0x13579BDu;
    if (scramble) put_be32(w, state);
    for (size_t k = 0; k < n; k++) {
      uint8_t b = static_cast<uint8_t>(payload[i + k]);
      w.push_back(static_cast<char>(scramble ? b ^ (state & 0xFF) : b));
      if (scramble) state = xdrrec_scramble_step(state);
    }
    i += n;
  } while (i < payload.size());
  return w;
}

// Frees a decoded row set with a free pass of the same codec, which works on sets that failed
// halfway through decoding too.
void release(RowSet *rs) {
  XdrStream f;
  xdrmem_create(&f, nullptr, 0, XDR_FREE);
  xdr_RowSet(&f, rs);
}

// Column shape and indicators are compared directly. Values are compared row by row with
// rs_rows_equal, which must report success and equality.
void check_same(const RowSet &a, const RowSet &b) {
  if (a.cols_used != b.cols_used || a.rows_filled != b.rows_filled) abort();
  for (uint16_t c = 0; c < a.cols_used; c++) {
    if (a.cols[c].type != b.cols[c].type || a.cols[c].elem_len != b.cols[c].elem_len) abort();
    for (int32_t r = 0; r < a.rows_filled; r++)
      if (a.cols[c].ind[r] != b.cols[c].ind[r]) abort();
  }
  for (int32_t r = 0; r < a.rows_filled; r++) {
    int eq = 0;
    if (rs_rows_equal(&a, r, &b, r, &eq) != STATUS_OK || !eq) abort();
  }
}

// xdrmem_create takes a writable buffer, so each decode gets its own copy of the payload.
int decode_mem(Codec codec, const std::vector<char> &bytes, RowSet *rs) {
  std::vector<char> copy(bytes);
  XdrStream x;
  xdrmem_create(&x, copy.data(), static_cast<uint32_t>(copy.size()), XDR_DECODE);
  return codec(&x, rs);
}

// Returns -1 if the stream can't be made, so that case also has to match between the two codecs.
// xdrrec_skiprecord is called before decoding to move to the first record.
int decode_rec(Codec codec, const std::vector<char> &wire, size_t max_read, RowSet *rs) {
  Pipe pipe;
  pipe.bytes = wire;
  pipe.max_read = max_read;
  XdrStream x;
  if (!xdrrec_create(&x, 100, 100, &pipe, pipe_read, pipe_write)) return -1;
  x.x_op = XDR_DECODE;
  int ok = xdrrec_skiprecord(&x) && codec(&x, rs);
  x.x_ops->x_destroy(&x);
  return ok;
}

// The global scrambling switch is saved and restored so the setting does not carry into later
// streams. On failure the result is empty, so two failed encodings compare equal.
std::vector<char> encode_rec(Codec codec, RowSet *rs, uint32_t sendsize, bool scramble) {
  int enc = xdrrec_data_encryption;
  xdrrec_data_encryption = scramble;
  Pipe pipe;
  XdrStream x;
  std::vector<char> out;
  if (xdrrec_create(&x, sendsize, sendsize, &pipe, pipe_read, pipe_write)) {
    x.x_op = XDR_ENCODE;
    if (codec(&x, rs) && xdrrec_endofrecord(&x, 1)) out = pipe.bytes;
    x.x_ops->x_destroy(&x);
  }
  xdrrec_data_encryption = enc;
  return out;
}

// The buffer is cut to the stream position, so only the bytes actually written are compared.
std::vector<char> encode_mem(Codec codec, RowSet *rs, size_t size) {
  std::vector<char> out(size);
  XdrStream x;
  xdrmem_create(&x, out.data(), static_cast<uint32_t>(out.size()), XDR_ENCODE);
  if (!codec(&x, rs)) return {};
  out.resize(x.x_ops->x_getpostn(&x));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  // Lower value and cell limits keep each run small, and both codecs are held to the same limits.
  rowset_max_value_bytes = 1u << 16;
  rowset_max_cells = 4096;
  xdrrec_seed_clock = fixed_clock;
  // Fragments are 4 to 256 bytes and reads 1 to 128 bytes; data[0] = 5 gives frag 24.
  size_t frag = 4 * (1 + static_cast<size_t>(data[0] % 64));
  size_t max_read = 1 + (data[1] >> 1);
  bool scramble = data[1] & 1;
  std::vector<char> payload(data + 2, data + size);

  RowSet ref{}, fast{};
  int ok_ref = decode_mem(xdr_RowSet_per_value, payload, &ref);
  int ok_fast = decode_mem(xdr_RowSet, payload, &fast);
  if (ok_ref != ok_fast) abort();
  if (ok_ref) check_same(ref, fast);
  // Only fast is freed here; ref is kept because the encode checks below use it.
  release(&fast);

  std::vector<char> wire = frame(payload, frag, scramble);
  RowSet rref{}, rfast{};
  int rok_ref = decode_rec(xdr_RowSet_per_value, wire, max_read, &rref);
  int rok_fast = decode_rec(xdr_RowSet, wire, max_read, &rfast);
  if (rok_ref != rok_fast) abort();
  // Rows are compared only when both decodes return 1, because -1 (no stream) has no rows.
  if (rok_ref == 1) check_same(rref, rfast);
  release(&rref);
  release(&rfast);

  if (ok_ref) {
    size_t room = payload.size() * 8 + 4096;
    if (encode_mem(xdr_RowSet, &ref, room) != encode_mem(xdr_RowSet_per_value, &ref, room)) abort();
    // A send buffer just larger than the fragment size makes the encoder emit several fragments.
    uint32_t sendsize = static_cast<uint32_t>(100 + frag);
    if (encode_rec(xdr_RowSet, &ref, sendsize, scramble) !=
        encode_rec(xdr_RowSet_per_value, &ref, sendsize, scramble))
      abort();
  }
  release(&ref);
  return 0;
}
