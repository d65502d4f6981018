/* Row-set codec benchmark: a fetch-shaped row set (INT, VARCHAR(32) of
 * about ten characters, DOUBLE, TIMESTAMP; 100 rows) encoded through a
 * record stream whose writes are discarded and decoded from a memory
 * buffer, by the inline-region codec and by the value-by-value reference
 * path in the same process. Both must produce the same bytes. */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "agent/rowset_xdr.h"
#include "rpc/xdr_rec.h"

namespace {

constexpr int32_t kRows = 100;

int discard_write(void *, char *, int count) { return count; }
int no_read(void *, char *, int) { return -1; }

/* The fetch-shaped row set; without the VARCHAR column when short_only
 * (a VARCHAR travels as a long value, which decodes value by value). */
bool build(RowSet *rs, bool short_only) {
  *rs = RowSet{};
  const struct {
    uint32_t type, len;
  } cols[] = {{RST_LONG, 4}, {RST_VARCHAR32, 36}, {RST_DOUBLE, 8}, {RST_TIMESTAMP, 16}};
  if (rs_init(rs, 4) != STATUS_OK) return false;
  for (int c = 0; c < 4; c++) {
    rs->cols[c].type = cols[c].type;
    rs->cols[c].elem_len = cols[c].len;
  }
  rs->cols_used = 4;
  if (rs_alloc_rows(rs, kRows) != STATUS_OK) return false;
  rs->rows_filled = kRows;
  for (int32_t r = 0; r < kRows; r++) {
    for (int c = 0; c < 4; c++) rs->cols[c].ind[r] = 0;
    int32_t id = 1000 + r;
    memcpy(rs_slot(&rs->cols[0], r), &id, 4);
    char name[16];
    uint32_t n = static_cast<uint32_t>(snprintf(name, sizeof name, "name-%05d", r * 7));
    memcpy(rs_slot(&rs->cols[1], r), &n, 4);
    memcpy(rs_slot(&rs->cols[1], r) + 4, name, n);
    double d = r * 1.25;
    memcpy(rs_slot(&rs->cols[2], r), &d, 8);
    RsTimestamp t{2026, 12, 13, static_cast<uint16_t>(r % 24), 30, 15, 123456000u};
    memcpy(rs_slot(&rs->cols[3], r), &t, sizeof t);
  }
  if (short_only) return rs_delete_col(rs, 1) == STATUS_OK;
  return true;
}

using Codec = int (*)(XdrStream *, RowSet *);

double now_ns() {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count());
}

/* ns per row of encoding the row set iters times as one record each. */
double time_encode(Codec codec, RowSet *rs, long iters) {
  XdrStream x;
  if (!xdrrec_create(&x, 4000, 4000, nullptr, no_read, discard_write)) return -1;
  x.x_op = XDR_ENCODE;
  double t0 = now_ns();
  for (long i = 0; i < iters; i++) {
    if (!codec(&x, rs) || !xdrrec_endofrecord(&x, 1)) {
      x.x_ops->x_destroy(&x);
      return -1;
    }
  }
  double t1 = now_ns();
  x.x_ops->x_destroy(&x);
  return (t1 - t0) / (static_cast<double>(iters) * kRows);
}

/* ns per row of decoding (and releasing) the row set iters times. */
double time_decode(Codec codec, std::vector<char> &wire, long iters) {
  double t0 = now_ns();
  for (long i = 0; i < iters; i++) {
    XdrStream x;
    xdrmem_create(&x, wire.data(), static_cast<uint32_t>(wire.size()), XDR_DECODE);
    RowSet got{};
    int ok = codec(&x, &got);
    x.x_op = XDR_FREE;
    codec(&x, &got);
    if (!ok) return -1;
  }
  double t1 = now_ns();
  return (t1 - t0) / (static_cast<double>(iters) * kRows);
}

std::vector<char> encode_mem(Codec codec, RowSet *rs) {
  std::vector<char> buf(1 << 16);
  XdrStream x;
  xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
  if (!codec(&x, rs)) return {};
  buf.resize(x.x_ops->x_getpostn(&x));
  return buf;
}

/* Times both paths on one row set and prints a line pair; 1/0. */
int run(const char *title, bool short_only, long iters) {
  RowSet rs{};
  if (!build(&rs, short_only)) {
    fprintf(stderr, "rowset_codec_bench: cannot build the row set\n");
    return 0;
  }
  std::vector<char> ref = encode_mem(xdr_RowSet_per_value, &rs);
  std::vector<char> fast = encode_mem(xdr_RowSet, &rs);
  if (ref.empty() || ref != fast) {
    fprintf(stderr, "rowset_codec_bench: the two paths encode different bytes\n");
    rs_free(&rs);
    return 0;
  }
  /* Warm both paths once before timing. */
  time_encode(xdr_RowSet, &rs, iters / 10 + 1);
  time_encode(xdr_RowSet_per_value, &rs, iters / 10 + 1);
  double enc_ref = time_encode(xdr_RowSet_per_value, &rs, iters);
  double enc_fast = time_encode(xdr_RowSet, &rs, iters);
  double dec_ref = time_decode(xdr_RowSet_per_value, ref, iters);
  double dec_fast = time_decode(xdr_RowSet, ref, iters);
  rs_free(&rs);
  if (enc_ref < 0 || enc_fast < 0 || dec_ref < 0 || dec_fast < 0) {
    fprintf(stderr, "rowset_codec_bench: a codec failed\n");
    return 0;
  }
  printf("%s: %d rows, %zu bytes, %ld times\n", title, kRows, ref.size(), iters);
  printf("  encode (record stream, sendsize 4000): per value %7.2f ns/row, inline runs %7.2f ns/row (x%.2f)\n",
         enc_ref, enc_fast, enc_ref / enc_fast);
  printf("  decode (memory buffer):                per value %7.2f ns/row, inline runs %7.2f ns/row (x%.2f)\n",
         dec_ref, dec_fast, dec_ref / dec_fast);
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  long iters = argc > 1 ? atol(argv[1]) : 100000;
  if (iters <= 0) iters = 100000;
  if (!run("(INT, VARCHAR(32), DOUBLE, TIMESTAMP)", false, iters)) return 1;
  if (!run("(INT, DOUBLE, TIMESTAMP) without the long-valued VARCHAR", true, iters)) return 1;
  return 0;
}
