/* Dataset cache: a whole forward-only result in the owner's RowSet, or in two
 * anonymous temporary files once it passes DSC_MEMORY_ROWS rows (the layout
 * in dsc_file.cpp, the fills in dsc_fill.cpp), read back here a window at a
 * time within the byte bound. Rows are read where the index file places
 * them, so a row rewritten at the data file's end (DSC_ReplaceRow) replaces
 * its first version. */
#include "cursor/dsc.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "agent/rowset.h"
#include "cursor/dsc_int.h"
#include "support/log.h"

#define SRC "dsc"

namespace dsc_int {

/* Memory the slots and indicators of `rows` rows of a row set take. */
uint64_t slot_bytes(const RowSet *rs, int32_t rows) {
  uint64_t n = 0;
  for (uint16_t c = 0; c < rs->cols_used; c++)
    n += uint64_t{rs->cols[c].elem_len + sizeof(int16_t)} * static_cast<uint64_t>(rows);
  return n;
}

/* Memory the long values of rows [0, n) hold in their own buffers. */
uint64_t long_bytes(const RowSet *rs, int32_t n) {
  uint64_t sum = 0;
  for (uint16_t c = 0; c < rs->cols_used; c++) {
    const ColumnBuffer *col = &rs->cols[c];
    if (!rs_is_long_type(col->type) || !col->data || !col->ind) continue;
    const uint64_t unit = col->type == RST_LONGWCHAR ? 4 : 1;
    for (int32_t r = 0; r < n; r++) {
      if (col->ind[r] != 0) continue;
      LongValue lv;
      memcpy(&lv, rs_slot(col, r), sizeof lv);
      if (lv.buf) sum += (uint64_t{lv.size} + 1) * unit;
    }
  }
  return sum;
}

}  // namespace dsc_int

using namespace dsc_int;

namespace {

/* Cuts the window of n rows from *from down so that its rows take at most
 * DSC_MEMORY_BYTES beside the rows asked for, [first, first + count) up to
 * the result's end, which always stay. A row's memory is judged from the
 * data file: its slots and indicators, plus its bytes in the file (which
 * hold every long value's bytes; the rest is counted twice, erring on the
 * safe side). The cut window keeps the asked rows and grows one row at a
 * time on either side in turn while it fits. False when the files cannot
 * be read; a first row at or beyond the end is left to the read. */
bool fit_window(FILE *data, FILE *index, bool relocated, int32_t first, int32_t count, int64_t *from,
                int32_t *n) {
  int32_t header[2];
  if (!seek(data, 0, SEEK_SET) || fread(header, sizeof header, 1, data) != 1) return false;
  const int32_t ncols = header[0], total = header[1];
  if (ncols <= 0 || ncols > UINT16_MAX || total < 0) return false;
  if (first >= total || *from >= total) return true;
  uint64_t fixed = 0;
  for (int32_t c = 0; c < ncols; c++) {
    int32_t d[2];
    if (fread(d, sizeof d, 1, data) != 1 || d[1] < 0) return false;
    fixed += uint64_t{static_cast<uint32_t>(d[1])} + sizeof(int16_t);
  }
  int64_t data_size;
  if (!file_size(data, &data_size)) return false;
  const int64_t lo = *from, hi = std::min<int64_t>(lo + *n, total);
  /* Offsets of rows lo..hi, the end of the last row being the file's end. */
  auto offset_at = [&](int64_t r, int64_t *off) {
    if (r == total) {
      *off = data_size;
      return true;
    }
    return seek(index, r * DSC_INDEX_ENTRY_BYTES, SEEK_SET) && fread(off, sizeof *off, 1, index) == 1;
  };
  /* Rows rewritten at the end lie outside the span of the rows around them:
   * then every row is judged on its own. */
  if (!relocated) {
    int64_t a, b;
    if (!offset_at(lo, &a) || !offset_at(hi, &b) || b < a) return false;
    if (static_cast<uint64_t>(b - a) + fixed * static_cast<uint64_t>(hi - lo) <= DSC_MEMORY_BYTES)
      return true;
  }
  std::vector<int64_t> off(static_cast<size_t>(hi - lo + 1));
  if (!seek(index, lo * DSC_INDEX_ENTRY_BYTES, SEEK_SET)) return false;
  const size_t entries = static_cast<size_t>(hi - lo) + (hi < total ? 1 : 0);
  if (fread(off.data(), sizeof(int64_t), entries, index) != entries) return false;
  if (hi == total) off.back() = data_size;
  /* A row is taken to reach the next row's offset; a rewritten row, whose
   * next row lies before it, to the file's end. Either is at least the
   * row's own bytes. */
  auto row_bytes = [&](int64_t r) {
    const int64_t at = off[static_cast<size_t>(r - lo)];
    int64_t d = off[static_cast<size_t>(r - lo + 1)] - at;
    if (d < 0) d = data_size - at;
    return fixed + static_cast<uint64_t>(d < 0 ? 0 : d);
  };
  int64_t wlo = first < lo ? lo : first;
  int64_t whi = std::min<int64_t>(int64_t{first} + count, hi);
  if (whi <= wlo) whi = wlo + 1;
  uint64_t sum = 0;
  for (int64_t r = wlo; r < whi; r++) sum += row_bytes(r);
  for (bool grew = true; grew;) {
    grew = false;
    if (wlo > lo && sum + row_bytes(wlo - 1) <= DSC_MEMORY_BYTES) {
      sum += row_bytes(--wlo);
      grew = true;
    }
    if (whi < hi && sum + row_bytes(whi) <= DSC_MEMORY_BYTES) {
      sum += row_bytes(whi++);
      grew = true;
    }
  }
  *from = wlo;
  *n = static_cast<int32_t>(whi - wlo);
  return true;
}

/* Reads the window of n rows from result row from into rows, cut to the
 * byte bound around the asked rows. */
bool read_window(DSC *dsc, RowSet *rows, int32_t first, int32_t count, int64_t *from, int32_t n) {
  errno = 0;
  /* The rows held so far receive the window in place when they can
   * (dsc_WriteRows); a failure leaves them empty. */
  if (!fit_window(dsc->data, dsc->index, dsc->relocated > 0, first, count, from, &n) ||
      !dsc_WriteRows(DSC_READ, dsc->data, dsc->index, rows, static_cast<int32_t>(*from), n)) {
    dsc->error = file_error();
    dsc->bytes = 0;
    rs_free(rows);
    return false;
  }
  /* The rows the window holds; its block may have slots for more
   * (dsc_WriteRows). */
  dsc->bytes = slot_bytes(rows, rows->rows_filled) + long_bytes(rows, rows->rows_filled);
  return true;
}

}  // namespace

void DSC_Init(DSC *dsc) {
  if (!dsc) return;
  dsc->state = DSC_IN_MEMORY;
  dsc->data = nullptr;
  dsc->index = nullptr;
  dsc->window_size = DSC_WINDOW_ROWS;
  dsc->bytes = 0;
  dsc->total = 0;
  dsc->error = 0;
  dsc->cut = nullptr;
  dsc->cut_bits = 0;
}

void DSC_Close(DSC *dsc) {
  if (!dsc) return;
  if (dsc->data) {
    fclose(dsc->data);
    dsc->data = nullptr;
    log_msg(7, SRC, __LINE__, "DSC_Close: Closed temporary files for pDSC=%p",
            static_cast<void *>(dsc));
  }
  if (dsc->index) {
    fclose(dsc->index);
    dsc->index = nullptr;
  }
  dsc->state = DSC_IN_MEMORY;
  dsc->bytes = 0;
  free(dsc->cut);
  dsc->cut = nullptr;
  dsc->cut_bits = 0;
}

bool dsc_RowCut(const DSC *dsc, int32_t r) {
  return dsc && dsc->cut && r >= 0 && r < dsc->cut_bits && (dsc->cut[r / 8] >> (r % 8) & 1);
}

int DSC_ReplaceRow(DSC *dsc, int32_t row, RowSet *rows, int32_t window_start, RowSet *src, int32_t src_row) {
  if (!dsc || !rows || !src || row < 0 || row >= dsc->total || src_row < 0 || src_row >= src->rows_filled)
    return STATUS_GENERAL_ERROR;
  if (dsc->state == DSC_IN_MEMORY)
    return rs_put_row(rows, src, row, src_row, 0) == STATUS_OK ? 0 : STATUS_GENERAL_ERROR;
  if (dsc->state != DSC_SPILLED || !same_layout(dsc->data, src)) return STATUS_GENERAL_ERROR;
  for (uint16_t c = 0; c < src->cols_used; c++)
    if (!column_ok(src->cols[c].type, src->cols[c].elem_len)) return STATUS_GENERAL_ERROR;
  errno = 0;
  if (!seek(dsc->data, 0, SEEK_END)) {
    dsc->error = file_error();
    return STATUS_GENERAL_ERROR;
  }
  Stream s{dsc->data, ftello(dsc->data), 0};
  const int64_t at = s.pos;
  if (at < 0 || !write_row(&s, src, src_row) || !flush_ok(dsc->data) ||
      !seek(dsc->index, int64_t{row} * DSC_INDEX_ENTRY_BYTES, SEEK_SET) ||
      fwrite(&at, sizeof at, 1, dsc->index) != 1 || !flush_ok(dsc->index)) {
    dsc->error = file_error();
    return STATUS_GENERAL_ERROR;
  }
  dsc->relocated++;
  const int32_t r = row - window_start;
  if (window_start >= 0 && r >= 0 && r < rows->rows_filled &&
      rs_put_row(rows, src, r, src_row, 0) != STATUS_OK)
    return STATUS_GENERAL_ERROR;
  return 0;
}

int DSC_LoadWindow(DSC *dsc, int32_t first, int32_t count, int32_t *window_start, RowSet *rows) {
  if (!dsc || !window_start || first < 0 || count < 0) return STATUS_GENERAL_ERROR;
  int64_t start = *window_start;
  int64_t need = int64_t{2} * count;
  /* The loaded window holds the rows when it reaches past them or ends
   * with the result; a window cut to the byte bound may end early. A first
   * row past the rows it holds is read again (and refused below when it
   * lies beyond the result). */
  if (start != -1 && first >= start && dsc->window_size >= need &&
      start + dsc->window_size >= int64_t{first} + count && rows &&
      first < start + rows->rows_filled &&
      (int64_t{first} + count <= start + rows->rows_filled ||
       start + rows->rows_filled >= dsc->total))
    return 0;
  if (dsc->window_size < need) dsc->window_size = static_cast<uint32_t>(need);
  if (dsc->state == DSC_IN_MEMORY) return 0;
  if (dsc->state != DSC_SPILLED || !rows) return STATUS_GENERAL_ERROR;
  *window_start = -1;
  int64_t from = int64_t{first} - (int64_t{dsc->window_size} - count) / 2;
  if (from < 0) from = 0;
  int32_t n = dsc->window_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(dsc->window_size);
  if (!read_window(dsc, rows, first, count, &from, n)) return STATUS_GENERAL_ERROR;
  if (first >= from + rows->rows_filled) {
    rs_free(rows);
    dsc->bytes = 0;
    return STATUS_GENERAL_ERROR;
  }
  *window_start = static_cast<int32_t>(from);
  return 0;
}

int DSC_LoadAt(DSC *dsc, RowSet *rows, int32_t first) {
  if (!dsc || !rows || first < 0 || dsc->state != DSC_SPILLED) return STATUS_GENERAL_ERROR;
  int32_t n = dsc->window_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(dsc->window_size);
  int64_t from = first;
  return read_window(dsc, rows, first, 1, &from, n) ? 0 : STATUS_GENERAL_ERROR;
}
