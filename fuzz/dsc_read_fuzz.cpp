/* Dataset-cache windows read from arbitrary files: a read either fails or
 * gives rows that, written to new files and read again, come back equal.
 * Byte 0: first row; byte 1: row count; byte 2: number of index entries,
 * then that many 8-byte entries; the rest is the data file. Inputs whose
 * descriptors ask for slots beyond 64 KiB are skipped: a real cache writes
 * the slot sizes its rows had in memory, and the owner bounds those. */
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "agent/rowset.h"
#include "cursor/dsc.h"

namespace {

FILE *mem_file(const uint8_t *p, size_t n) {
  int fd = memfd_create("dsc", 0);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "w+");
  if (!f) {
    close(fd);
    return nullptr;
  }
  if (n && fwrite(p, 1, n, f) != n) {
    fclose(f);
    return nullptr;
  }
  fflush(f);
  return f;
}

bool same_rows(const RowSet &a, const RowSet &b) {
  if (a.cols_used != b.cols_used || a.rows_filled != b.rows_filled) return false;
  for (uint16_t c = 0; c < a.cols_used; c++) {
    const ColumnBuffer *x = &a.cols[c], *y = &b.cols[c];
    if (x->type != y->type || x->elem_len != y->elem_len) return false;
    for (int32_t r = 0; r < a.rows_filled; r++) {
      if (x->ind[r] != y->ind[r]) return false;
      if (rs_is_long_type(x->type)) {
        LongValue u, v;
        memcpy(&u, rs_slot(x, r), sizeof u);
        memcpy(&v, rs_slot(y, r), sizeof v);
        size_t bytes = x->type == RST_LONGWCHAR ? size_t{u.size} * 4 : u.size;
        if (u.size != v.size || (bytes && memcmp(u.buf, v.buf, bytes) != 0)) return false;
      } else if (memcmp(rs_slot(x, r), rs_slot(y, r), x->elem_len) != 0) {
        return false;
      }
    }
  }
  return true;
}

bool slots_small(const uint8_t *d, size_t n) {
  int32_t ncols;
  if (n < 4) return true;
  memcpy(&ncols, d, 4);
  for (int64_t c = 0; c < ncols && 8 + 8 * c + 8 <= static_cast<int64_t>(n); c++) {
    int32_t len;
    memcpy(&len, d + 8 + 8 * c + 4, 4);
    if (len > 65536) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  int32_t first = data[0], count = data[1];
  size_t entries = data[2];
  data += 3;
  size -= 3;
  if (size < entries * 8) return 0;
  const uint8_t *file = data + entries * 8;
  size_t file_len = size - entries * 8;
  if (!slots_small(file, file_len)) return 0;
  FILE *d = mem_file(file, file_len), *x = mem_file(data, entries * 8);
  RowSet rs{}, again{};
  if (d && x && dsc_WriteRows(DSC_READ, d, x, &rs, first, count) == 1) {
    FILE *d2 = mem_file(nullptr, 0), *x2 = mem_file(nullptr, 0);
    if (d2 && x2) {
      int wrote = dsc_WriteRows(DSC_WRITE, d2, x2, &rs, 0, 0);
      if (rs.rows_filled > 0 && wrote != 1) __builtin_trap();
      if (wrote == 1 && (dsc_WriteRows(DSC_READ, d2, x2, &again, 0, 0) != 1 ||
                         !same_rows(rs, again)))
        __builtin_trap();
    }
    if (d2) fclose(d2);
    if (x2) fclose(x2);
  }
  rs_free(&rs);
  rs_free(&again);
  if (d) fclose(d);
  if (x) fclose(x);
  return 0;
}
