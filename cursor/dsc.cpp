/* Dataset cache: a whole forward-only result in the owner's RowSet, or in two
 * anonymous temporary files once it passes DSC_MEMORY_ROWS rows, read back a
 * window at a time. Everything read back from the files is checked against
 * the slot it goes into and the bytes the file holds, so a damaged file is
 * answered with a failure, never with a write outside a slot. Rows are read
 * where the index file places them, so a row rewritten at the data file's
 * end replaces its first version. */
#include "cursor/dsc.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "agent/rowset.h"
#include "jdbc/j-layer.h"
#include "support/log.h"

#define SRC "dsc"

namespace {

FILE *(*make_tmpfile)(void) = tmpfile;

/* A stream with its position and, when reading, its size, so that lengths
 * read from the file are checked against what it holds without asking the
 * system for the position at every value. */
struct Stream {
  FILE *f;
  int64_t pos;
  int64_t size;

  bool put(const void *p, size_t n) {
    if (n && fwrite(p, 1, n, f) != n) return false;
    pos += static_cast<int64_t>(n);
    return true;
  }
  bool put_i32(int32_t v) { return put(&v, sizeof v); }
  bool get(void *p, size_t n) {
    if (static_cast<uint64_t>(size - pos) < n) return false;
    if (n && fread(p, 1, n, f) != n) return false;
    pos += static_cast<int64_t>(n);
    return true;
  }
  bool get_i32(int32_t *v) { return get(v, sizeof *v); }
  /* A count of n units of unit bytes that the rest of the file can hold. */
  bool fits(int64_t n, int64_t unit) const { return n >= 0 && n <= (size - pos) / unit; }
};

bool seek(FILE *f, int64_t off, int whence) { return fseeko(f, off, whence) == 0; }

bool file_size(FILE *f, int64_t *size) {
  struct stat st;
  if (fflush(f) != 0 || fstat(fileno(f), &st) != 0) return false;
  *size = st.st_size;
  return true;
}

/* The smallest slot a value of the type needs, for the types whose value
 * sits at fixed places in the slot; 0 for types held as element-length
 * bytes. -1 for a type that cannot be stored. */
int64_t min_slot(uint32_t type) {
  switch (type) {
    case RST_UTINYINT: case RST_BIT: case RST_STINYINT: return 1;
    case RST_SHORT: case RST_USHORT: return 2;
    case RST_LONG: case RST_ULONG: case RST_FLOAT: return 4;
    case RST_DOUBLE: return 8;
    case RST_DATE: return sizeof(RsDate);
    case RST_TIME: return sizeof(RsTime);
    case RST_TIMESTAMP: return sizeof(RsTimestamp);
    case RST_VARCHAR8: case RST_VARBIN8: return 1;
    case RST_VARCHAR16: case RST_VARBIN16: return 2;
    case RST_VARCHAR32: case RST_VARBIN32: case RST_WVARCHAR32: return 4;
    default: return type <= uint32_t{RST_MAX} ? 0 : -1;
  }
}

/* Values of fixed size fill their slot exactly; counted values need room
 * for their count. */
bool column_ok(uint32_t type, uint32_t elem_len) {
  if (rs_is_long_type(type)) return elem_len == sizeof(LongValue);
  int64_t need = min_slot(type);
  if (need < 0) return false;
  if (type >= RST_UTINYINT && type <= RST_TIMESTAMP) return elem_len == need;
  return elem_len >= need;
}

/* Room after a length prefix of p bytes, in units of u bytes. */
int64_t room(const ColumnBuffer *col, uint32_t p, uint32_t u) {
  return (int64_t{col->elem_len} - p) / u;
}

/* Dates, times and timestamps are runs of 16-bit fields from the slot's
 * start, each an i32 in the file (a leading year sign-extended, the rest
 * zero-extended); a timestamp's 4-byte fraction follows them as held.
 * Answers whether the first field is a year; *n := the number of fields. */
static_assert(offsetof(RsDate, day) == 4 && offsetof(RsTime, second) == 4, "16-bit fields");
static_assert(offsetof(RsTimestamp, second) == 10 && offsetof(RsTimestamp, fraction) == 12,
              "16-bit fields, then the fraction");
bool date_fields(uint32_t type, int *n) {
  *n = type == RST_TIMESTAMP ? 6 : 3;
  return type != RST_TIME;
}

bool write_value(Stream *s, const ColumnBuffer *col, const unsigned char *slot) {
  switch (col->type) {
    case RST_NONE: return true;
    case RST_UTINYINT: case RST_BIT: return s->put_i32(slot[0]);
    case RST_STINYINT: return s->put_i32(static_cast<int8_t>(slot[0]));
    case RST_SHORT: {
      int16_t v;
      memcpy(&v, slot, sizeof v);
      return s->put_i32(v);
    }
    case RST_USHORT: {
      uint16_t v;
      memcpy(&v, slot, sizeof v);
      return s->put_i32(v);
    }
    case RST_LONG: case RST_ULONG: case RST_FLOAT: return s->put(slot, 4);
    case RST_DOUBLE: return s->put(slot, 8);
    case RST_DATE: case RST_TIME: case RST_TIMESTAMP: {
      int n = 0;
      bool year = date_fields(col->type, &n);
      for (int i = 0; i < n; i++) {
        uint16_t u;
        memcpy(&u, slot + 2 * i, 2);
        int32_t v = i == 0 && year ? int32_t{static_cast<int16_t>(u)} : int32_t{u};
        if (!s->put_i32(v)) return false;
      }
      return col->type != RST_TIMESTAMP || s->put(slot + offsetof(RsTimestamp, fraction), 4);
    }
    case RST_LONGCHAR: case RST_LONGBINARY: case RST_LONGWCHAR: {
      LongValue lv;
      memcpy(&lv, slot, sizeof lv);
      uint64_t bytes = col->type == RST_LONGWCHAR ? uint64_t{lv.size} * 4 : lv.size;
      if (lv.size > INT32_MAX || (bytes && !lv.buf)) return false;
      return s->put_i32(static_cast<int32_t>(lv.size)) && s->put(lv.buf, bytes);
    }
    case RST_VARCHAR8: case RST_VARBIN8:
      if (slot[0] > room(col, 1, 1)) return false;
      return s->put_i32(slot[0]) && s->put(slot + 1, slot[0]);
    case RST_VARCHAR16: case RST_VARBIN16: {
      uint16_t n;
      memcpy(&n, slot, sizeof n);
      if (n > room(col, 2, 1)) return false;
      return s->put_i32(n) && s->put(slot + 2, n);
    }
    case RST_VARCHAR32: case RST_VARBIN32: case RST_WVARCHAR32: {
      uint32_t n;
      memcpy(&n, slot, sizeof n);
      uint32_t unit = col->type == RST_WVARCHAR32 ? 4 : 1;
      if (n > room(col, 4, unit)) return false;
      return s->put(&n, 4) && s->put(slot + 4, size_t{n} * unit);
    }
    default:
      if (col->type > uint32_t{RST_MAX}) return false;
      return s->put(slot, col->elem_len);
  }
}

/* Reads an i32 and keeps its low bits in the slot's narrower field. */
template <typename T>
bool get_narrow(Stream *s, unsigned char *at) {
  int32_t v;
  if (!s->get_i32(&v)) return false;
  T t = static_cast<T>(v);
  memcpy(at, &t, sizeof t);
  return true;
}

/* A long value of n units: the bytes plus term bytes of zeros after them. */
bool read_long(Stream *s, unsigned char *slot, int64_t unit, int64_t term) {
  int32_t n;
  if (!s->get_i32(&n) || !s->fits(n, unit)) return false;
  LongValue lv{static_cast<uint32_t>(n), nullptr};
  size_t bytes = static_cast<size_t>(n) * unit;
  if (bytes + term) {
    lv.buf = calloc(1, bytes + term);
    if (!lv.buf) return false;
    if (!s->get(lv.buf, bytes)) {
      free(lv.buf);
      return false;
    }
  }
  memcpy(slot, &lv, sizeof lv);
  return true;
}

/* A counted value: an i32 count (a prefix of p bytes in the slot) and that
 * many units; a count that is negative or beyond the slot fails. */
template <typename T>
bool read_counted(Stream *s, const ColumnBuffer *col, unsigned char *slot, uint32_t unit) {
  int32_t n;
  if (!s->get_i32(&n) || n < 0 || n > room(col, sizeof(T), unit) ||
      static_cast<uint64_t>(n) > std::numeric_limits<T>::max())
    return false;
  T t = static_cast<T>(n);
  memcpy(slot, &t, sizeof t);
  return s->get(slot + sizeof(T), static_cast<size_t>(n) * unit);
}

bool read_value(Stream *s, const ColumnBuffer *col, unsigned char *slot) {
  switch (col->type) {
    case RST_NONE: return true;
    case RST_UTINYINT: case RST_BIT: return get_narrow<uint8_t>(s, slot);
    case RST_STINYINT: return get_narrow<int8_t>(s, slot);
    case RST_SHORT: return get_narrow<int16_t>(s, slot);
    case RST_USHORT: return get_narrow<uint16_t>(s, slot);
    case RST_LONG: case RST_ULONG: case RST_FLOAT: return s->get(slot, 4);
    case RST_DOUBLE: return s->get(slot, 8);
    case RST_DATE: case RST_TIME: case RST_TIMESTAMP: {
      int n = 0;
      bool year = date_fields(col->type, &n);
      for (int i = 0; i < n; i++) {
        bool ok = i == 0 && year ? get_narrow<int16_t>(s, slot)
                                 : get_narrow<uint16_t>(s, slot + 2 * i);
        if (!ok) return false;
      }
      return col->type != RST_TIMESTAMP || s->get(slot + offsetof(RsTimestamp, fraction), 4);
    }
    case RST_LONGCHAR: return read_long(s, slot, 1, 1);
    case RST_LONGBINARY: return read_long(s, slot, 1, 0);
    case RST_LONGWCHAR: return read_long(s, slot, 4, 4);
    case RST_VARCHAR8: case RST_VARBIN8: return read_counted<uint8_t>(s, col, slot, 1);
    case RST_VARCHAR16: case RST_VARBIN16: return read_counted<uint16_t>(s, col, slot, 1);
    case RST_VARCHAR32: case RST_VARBIN32: return read_counted<uint32_t>(s, col, slot, 1);
    case RST_WVARCHAR32: return read_counted<uint32_t>(s, col, slot, 4);
    default:
      if (col->type > uint32_t{RST_MAX}) return false;
      return s->get(slot, col->elem_len);
  }
}

bool flush_ok(FILE *f) { return fflush(f) == 0 && !ferror(f); }

/* Row r of rows at the stream's place: each column's indicator, then its
 * value when the indicator is 0. */
bool write_row(Stream *s, const RowSet *rows, int32_t r) {
  for (uint16_t c = 0; c < rows->cols_used; c++) {
    const ColumnBuffer *col = &rows->cols[c];
    int16_t ind = col->ind[r];
    if (!s->put_i32(ind)) return false;
    if (ind == 0 && !write_value(s, col, rs_slot(col, r))) return false;
  }
  return true;
}

/* Notes result row r as cut; false when memory runs out. */
bool note_cut(DSC *dsc, int32_t r) {
  if (r >= dsc->cut_bits) {
    const int64_t bits = std::max<int64_t>(int64_t{r} + 1, int64_t{dsc->cut_bits} * 2);
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(bits, INT32_MAX));
    uint8_t *grown = static_cast<uint8_t *>(realloc(dsc->cut, static_cast<size_t>(n) / 8 + 1));
    if (!grown) return false;
    const size_t had = dsc->cut ? static_cast<size_t>(dsc->cut_bits) / 8 + 1 : 0;
    memset(grown + had, 0, static_cast<size_t>(n) / 8 + 1 - had);
    dsc->cut = grown;
    dsc->cut_bits = n;
  }
  dsc->cut[r / 8] = static_cast<uint8_t>(dsc->cut[r / 8] | 1u << (r % 8));
  return true;
}

/* Notes the rows of one fetch (n rows from result row first, st its
 * answer) that the bridge cut: those its statement names, or all of them
 * when a fetch that answered 19 names none. */
bool note_cuts(DSC *dsc, DrvHandle stmt, int st, int32_t first, int32_t n) {
  const JStmt *j = jdbc_stmt_lookup(stmt);
  const bool named = j && j->cut_rows;
  if (!named && st != STATUS_TRUNCATED) return true;
  for (int32_t i = 0; i < n; i++)
    if ((!named || (i < j->cut_rows_len && j->cut_rows[i])) && !note_cut(dsc, first + i)) return false;
  return true;
}

/* Turns the slot after the rows filled into a row error of status st (its
 * values, long buffers included, let go) and counts it as filled; false
 * when there is no such slot. */
bool mark_row(RowSet *rows, int st) {
  if (rows->cols_used == 0 || rows->rows_filled >= rows->rows_alloc || st <= 0 || st >= 1000) return false;
  const int32_t r = rows->rows_filled;
  for (uint16_t c = 0; c < rows->cols_used; c++) {
    ColumnBuffer *col = &rows->cols[c];
    if (rs_is_long_type(col->type)) {
      LongValue lv;
      memcpy(&lv, rs_slot(col, r), sizeof lv);
      free(lv.buf);
    }
    memset(rs_slot(col, r), 0, col->elem_len);
    col->ind[r] = static_cast<int16_t>(DSC_ROW_ERROR_IND - st);
  }
  rows->rows_filled++;
  return true;
}

/* The header's row count; negative counts fail. */
bool read_row_count(FILE *data, int32_t *rows) {
  if (!seek(data, 4, SEEK_SET) || fread(rows, sizeof *rows, 1, data) != 1) return false;
  return *rows >= 0;
}

/* The file's column descriptors match the row set's columns. */
bool same_layout(FILE *data, const RowSet *rs) {
  int32_t ncols;
  if (!seek(data, 0, SEEK_SET) || fread(&ncols, sizeof ncols, 1, data) != 1 ||
      ncols != rs->cols_used || !seek(data, DSC_HEADER_BYTES, SEEK_SET))
    return false;
  for (uint16_t c = 0; c < rs->cols_used; c++) {
    int32_t d[2];
    if (fread(d, sizeof d, 1, data) != 1) return false;
    if (static_cast<uint32_t>(d[0]) != rs->cols[c].type ||
        static_cast<uint32_t>(d[1]) != rs->cols[c].elem_len)
      return false;
  }
  return true;
}

/* Memory the slots and indicators of a row set's allocated rows take. */
uint64_t slot_bytes(const RowSet *rs) {
  uint64_t n = 0;
  for (uint16_t c = 0; c < rs->cols_used; c++)
    n += uint64_t{rs->cols[c].elem_len + sizeof(int16_t)} * static_cast<uint64_t>(rs->rows_alloc);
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

/* The errno of a failed file operation (EIO when the system gave none). */
int32_t file_error() { return errno ? errno : EIO; }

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
  if (!fit_window(dsc->data, dsc->index, dsc->relocated > 0, first, count, from, &n) ||
      !dsc_WriteRows(DSC_READ, dsc->data, dsc->index, rows, static_cast<int32_t>(*from), n)) {
    dsc->error = file_error();
    dsc->bytes = 0;
    return false;
  }
  dsc->bytes = slot_bytes(rows) + long_bytes(rows, rows->rows_filled);
  return true;
}

}  // namespace

void dsc_test_set_tmpfile(FILE *(*make)(void)) { make_tmpfile = make ? make : tmpfile; }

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

int dsc_RowsIO(int direction, FILE *data, RowSet *rows, int32_t first, int32_t count,
               FILE *index, int32_t already) {
  if (!data || !index || !rows || first < 0 || count < 0 || already < 0 ||
      rows->cols_used > rows->col_capacity || (rows->cols_used && !rows->cols))
    return 0;
  uint16_t ncols = rows->cols_used;
  if (direction == DSC_READ) {
    if (count > rows->rows_alloc) return 0;
    for (uint16_t c = 0; c < ncols; c++)
      if (!column_ok(rows->cols[c].type, rows->cols[c].elem_len) ||
          (count && (!rows->cols[c].data || !rows->cols[c].ind)))
        return 0;
    /* The rows' offsets: consecutive rows are read in one run, a row
     * rewritten elsewhere after a seek. */
    std::vector<int64_t> offs(static_cast<size_t>(count > 0 ? count : 1));
    Stream s{data, -1, 0};
    const int64_t lowest = DSC_HEADER_BYTES + int64_t{DSC_COLDESC_BYTES} * ncols;
    if (!seek(index, int64_t{first} * DSC_INDEX_ENTRY_BYTES, SEEK_SET) ||
        fread(offs.data(), sizeof(int64_t), offs.size(), index) != offs.size() ||
        !file_size(data, &s.size) || offs[0] < lowest || offs[0] > s.size)
      return 0;
    rows->rows_filled = 0;
    /* On failure the long buffers read so far stay in their slots, which
     * the caller's rs_free releases (it walks the rows allocated). */
    for (int32_t r = 0; r < count; r++) {
      const int64_t off = offs[static_cast<size_t>(r)];
      if (off != s.pos) {
        if (off < lowest || off > s.size || !seek(data, off, SEEK_SET)) return 0;
        s.pos = off;
      }
      for (uint16_t c = 0; c < ncols; c++) {
        ColumnBuffer *col = &rows->cols[c];
        int32_t ind;
        if (!s.get_i32(&ind) || ind < INT16_MIN || ind > INT16_MAX) return 0;
        col->ind[r] = static_cast<int16_t>(ind);
        if (ind == 0 && !read_value(&s, col, rs_slot(col, r))) {
          col->ind[r] = -1;
          return 0;
        }
      }
    }
    rows->rows_filled = count;
    return 1;
  }
  if (direction != DSC_WRITE) return 0;
  if (first > rows->rows_filled || count > rows->rows_filled - first ||
      int64_t{already} + count > INT32_MAX)
    return 0;
  for (uint16_t c = 0; c < ncols; c++)
    if (!column_ok(rows->cols[c].type, rows->cols[c].elem_len) ||
        (count && (!rows->cols[c].data || !rows->cols[c].ind)))
      return 0;
  if (!seek(data, 0, SEEK_END) || !seek(index, 0, SEEK_END)) return 0;
  Stream s{data, ftello(data), 0};
  if (s.pos < 0) return 0;
  for (int32_t r = first; r < first + count; r++) {
    int64_t at = s.pos;
    if (!write_row(&s, rows, r) || fwrite(&at, sizeof at, 1, index) != 1) return 0;
  }
  int32_t header[2] = {ncols, already + count};
  return seek(data, 0, SEEK_SET) && fwrite(header, sizeof header, 1, data) == 1 &&
         flush_ok(data) && flush_ok(index);
}

int dsc_WriteRows(int direction, FILE *data, FILE *index, RowSet *rows, int32_t first,
                  int32_t count) {
  if (!data || !index || !rows || first < 0 || count < 0) return 0;
  if (!seek(data, 0, SEEK_SET)) return 0;
  int32_t header[2];
  if (direction == DSC_WRITE) {
    if (rows->cols_used > rows->col_capacity || (rows->cols_used && !rows->cols)) return 0;
    header[0] = rows->cols_used;
    header[1] = rows->rows_filled;
    if (fwrite(header, sizeof header, 1, data) != 1) return 0;
  } else if (direction == DSC_READ) {
    if (fread(header, sizeof header, 1, data) != 1) return 0;
  } else {
    return 0;
  }
  int32_t ncols = header[0], total = header[1];
  if (ncols <= 0 || ncols > UINT16_MAX || total < 0 || first >= total) return 0;
  if (direction == DSC_READ) {
    /* Every row has its index entry and at least its indicators, so a
     * damaged count cannot make the read allocate rows that are not there. */
    int64_t index_size, data_size;
    if (!file_size(index, &index_size) || !file_size(data, &data_size) ||
        total > index_size / DSC_INDEX_ENTRY_BYTES ||
        int64_t{total} - first > data_size / (int64_t{4} * ncols))
      return 0;
  }
  int32_t n = total - first;
  if (count != 0 && count < n) n = count;
  if (direction == DSC_WRITE) {
    for (uint16_t c = 0; c < rows->cols_used; c++) {
      const ColumnBuffer *col = &rows->cols[c];
      int32_t d[2] = {static_cast<int32_t>(col->type), static_cast<int32_t>(col->elem_len)};
      if (!column_ok(col->type, col->elem_len) || fwrite(d, sizeof d, 1, data) != 1)
        return 0;
    }
    return dsc_RowsIO(DSC_WRITE, data, rows, first, n, index, 0);
  }
  rs_free(rows);
  if (rs_init(rows, static_cast<uint16_t>(ncols)) != STATUS_OK) return 0;
  rows->rows_alloc = n;
  bool ok = true;
  for (int32_t c = 0; ok && c < ncols; c++) {
    int32_t d[2];
    ColumnBuffer *col = &rows->cols[c];
    ok = fread(d, sizeof d, 1, data) == 1 && d[0] >= 0 && d[1] >= 0 &&
         column_ok(static_cast<uint32_t>(d[0]), static_cast<uint32_t>(d[1]));
    if (ok) {
      col->type = static_cast<uint32_t>(d[0]);
      col->elem_len = static_cast<uint32_t>(d[1]);
      ok = rs_col_alloc(col, n) == STATUS_OK;
      if (ok) rows->cols_used = static_cast<uint16_t>(c + 1);
    }
  }
  if (ok && dsc_RowsIO(DSC_READ, data, rows, first, n, index, 0)) return 1;
  rs_free(rows);
  return 0;
}

int dsc_AppendRows(FILE *data, FILE *index, RowSet *rows) {
  if (!data || !index || !rows) return 0;
  if (rows->rows_filled <= 0) return rows->rows_filled == 0;
  int32_t already;
  if (!read_row_count(data, &already) || !same_layout(data, rows)) return 0;
  return dsc_RowsIO(DSC_WRITE, data, rows, 0, rows->rows_filled, index, already);
}

namespace {

/* One cache a fill writes, with the rows it holds in memory and the bytes
 * of their long values. */
struct Sink {
  DSC *dsc;
  RowSet *rows;
  uint64_t longs;
};

/* Lets a cache's files and counts from an earlier fill go. */
void start_fill(Sink *k) {
  DSC *dsc = k->dsc;
  /* A cache still holding files from an earlier fill lets them go first,
   * so that no descriptor outlives its result. */
  if (dsc->data || dsc->index || dsc->state != DSC_IN_MEMORY) DSC_Close(dsc);
  free(dsc->cut);
  dsc->cut = nullptr;
  dsc->cut_bits = 0;
  rs_free(k->rows);
  dsc->bytes = 0;
  dsc->total = 0;
  dsc->error = 0;
  dsc->marked = 0;
  dsc->relocated = 0;
  k->longs = 0;
}

/* Adds the n rows of a fetched batch (emptied) to the rows a cache holds
 * in memory. 0 or 16. */
int take(Sink *k, RowSet *batch, int32_t n) {
  RowSet *rows = k->rows;
  if (rows->rows_filled == 0) {
    rs_free(rows);
    *rows = *batch;
    *batch = RowSet{};
    k->longs = n > 0 ? long_bytes(rows, n) : 0;
  } else {
    const uint64_t more = n > 0 ? long_bytes(batch, n) : 0;
    const int app = n > 0 ? rs_append_rows(rows, batch) : STATUS_OK;
    rs_free(batch);
    if (app != STATUS_OK) return app;
    k->longs += more;
  }
  k->dsc->bytes = slot_bytes(rows) + k->longs;
  return 0;
}

/* After a batch of n rows was taken: rows beyond the bounds move into the
 * temporary files (opened the first time), and rows already there get the
 * batch appended. 0, or 15 with the cache's errno kept; *opened false when
 * the files could not be made. */
int settle(Sink *k, int32_t n, bool *opened) {
  DSC *dsc = k->dsc;
  RowSet *rows = k->rows;
  *opened = true;
  if (dsc->state == DSC_IN_MEMORY) {
    if (rows->rows_filled <= DSC_MEMORY_ROWS && dsc->bytes <= DSC_MEMORY_BYTES) return 0;
    errno = 0;
    dsc->data = make_tmpfile();
    if (!dsc->data) {
      dsc->error = file_error();
      *opened = false;
      return STATUS_GENERAL_ERROR;
    }
    dsc->index = make_tmpfile();
    if (!dsc->index) {
      dsc->error = file_error();
      DSC_Close(dsc);
      *opened = false;
      return STATUS_GENERAL_ERROR;
    }
    log_msg(7, SRC, __LINE__, "dsc_Open: Opened temporary files for pDSC=%p", static_cast<void *>(dsc));
    dsc->state = DSC_FILES_OPEN;
    errno = 0;
    if (!dsc_WriteRows(DSC_WRITE, dsc->data, dsc->index, rows, 0, 0)) {
      dsc->error = file_error();
      return STATUS_GENERAL_ERROR;
    }
    dsc->state = DSC_SPILLED;
  } else if (n > 0) {
    errno = 0;
    if (!dsc_AppendRows(dsc->data, dsc->index, rows)) {
      dsc->error = file_error();
      return STATUS_GENERAL_ERROR;
    }
  }
  rs_free(rows);  // a last empty batch may have left its columns
  dsc->bytes = 0;
  return 0;
}

/* Reads every row of stmt (the first limit rows when limit is positive)
 * into the first sink; the parts' sinks take the last columns of each row,
 * as parts[i] says, row for row. */
int fill(Sink *first, Sink *others, const DscPart *parts, uint16_t nparts, const DRV_Entries *drv, DrvHandle stmt,
         int32_t *total, bool mark, int32_t limit) {
  DSC *dsc = first->dsc;
  if (!dsc || !first->rows || !drv || !drv->DRV_Fetch) return STATUS_GENERAL_ERROR;
  uint32_t tail = 0;
  for (uint16_t p = 0; p < nparts; p++) {
    if (!others[p].dsc || !others[p].rows || parts[p].cols == 0) return STATUS_GENERAL_ERROR;
    tail += parts[p].cols;
  }
  start_fill(first);
  for (uint16_t p = 0; p < nparts; p++) start_fill(&others[p]);
  std::vector<RowSet> rest(nparts);
  int32_t sum = 0;
  int status = 0;
  for (;;) {
    if (limit > 0 && sum >= limit) break;
    const uint16_t ask = limit > 0 && limit - sum < DSC_FETCH_ROWS ? static_cast<uint16_t>(limit - sum)
                                                                    : uint16_t{DSC_FETCH_ROWS};
    RowSet batch{};
    int st = drv->DRV_Fetch(stmt, ask, &batch);
    /* A value that could not be read: its row becomes a row error (in
     * every cache) and the fill goes on after it. A text cut to its slot:
     * the rows are kept as they came, the cut ones noted, unless it is a
     * value that must arrive whole. */
    if (mark) {
      if ((!st || st == STATUS_TRUNCATED || dsc_ValueError(st)) &&
          !note_cuts(dsc, stmt, st, sum, batch.rows_filled))
        st = STATUS_NO_MEMORY;
      if (st == STATUS_TRUNCATED) st = 0;
      if (st && dsc_ValueError(st) && mark_row(&batch, st)) {
        st = 0;
        dsc->marked++;
        for (uint16_t p = 0; p < nparts; p++) others[p].dsc->marked++;
      }
    }
    const int32_t n = batch.rows_filled;
    if (nparts && batch.cols_used > 0) {
      int moved = batch.cols_used > tail ? 0 : STATUS_GENERAL_ERROR;
      /* The parts' columns, from the last part back. */
      uint32_t from = batch.cols_used;
      const JStmt *j = jdbc_stmt_lookup(stmt);
      for (uint16_t p = nparts; !moved && p-- > 0;) {
        from -= parts[p].cols;
        if (parts[p].whole && j && j->cut_col_last >= static_cast<int32_t>(from)) moved = STATUS_TRUNCATED;
        if (!moved) moved = dsc_TakeCols(&batch, static_cast<uint16_t>(from), parts[p].cols, &rest[p]);
      }
      if (moved) {
        rs_free(&batch);
        for (RowSet &r : rest) rs_free(&r);
        status = moved;
        break;
      }
    }
    int app = take(first, &batch, n);
    for (uint16_t p = 0; !app && p < nparts; p++) app = take(&others[p], &rest[p], n);
    rs_free(&batch);
    for (RowSet &r : rest) rs_free(&r);
    if (app) {
      status = app;
      break;
    }
    if (n < 0 || sum > INT32_MAX - n) {
      status = STATUS_GENERAL_ERROR;
      break;
    }
    sum += n;
    if (st) {
      status = st;
      break;
    }
    bool opened = true;
    status = settle(first, n, &opened);
    for (uint16_t p = 0; !status && p < nparts; p++) status = settle(&others[p], n, &opened);
    if (!opened) return status;
    if (status || n == 0) break;
  }
  dsc->total = sum;
  for (uint16_t p = 0; p < nparts; p++) others[p].dsc->total = sum;
  if (total) *total = sum;
  return status;
}

}  // namespace

int dsc_TakeCols(RowSet *rs, uint16_t from, uint16_t n, RowSet *out) {
  if (!rs || !out || rs == out || n == 0 || from > rs->cols_used || n > rs->cols_used - from)
    return STATUS_GENERAL_ERROR;
  rs_free(out);
  if (rs_init(out, n) != STATUS_OK) return STATUS_NO_MEMORY;
  memcpy(out->cols, rs->cols + from, n * sizeof(ColumnBuffer));
  out->cols_used = n;
  out->rows_alloc = rs->rows_alloc;
  out->rows_filled = rs->rows_filled;
  memmove(rs->cols + from, rs->cols + from + n, (rs->cols_used - from - n) * sizeof(ColumnBuffer));
  rs->cols_used = static_cast<uint16_t>(rs->cols_used - n);
  memset(rs->cols + rs->cols_used, 0, n * sizeof(ColumnBuffer));
  return 0;
}

int dsc_Open(DSC *dsc, const DRV_Entries *drv, DrvHandle stmt, RowSet *rows, int32_t *total, int32_t limit) {
  Sink only{dsc, rows, 0};
  return fill(&only, nullptr, nullptr, 0, drv, stmt, total, false, limit);
}

int dsc_OpenMarking(DSC *dsc, const DRV_Entries *drv, DrvHandle stmt, RowSet *rows, int32_t *total) {
  Sink only{dsc, rows, 0};
  return fill(&only, nullptr, nullptr, 0, drv, stmt, total, true, 0);
}

int dsc_OpenMarkingSplit(DSC *dsc, const DRV_Entries *drv, DrvHandle stmt, RowSet *rows, int32_t *total,
                         const DscPart *parts, uint16_t nparts) {
  if (!parts || nparts == 0) return STATUS_GENERAL_ERROR;
  Sink first{dsc, rows, 0};
  std::vector<Sink> others;
  for (uint16_t p = 0; p < nparts; p++) others.push_back(Sink{parts[p].dsc, parts[p].rows, 0});
  return fill(&first, others.data(), parts, nparts, drv, stmt, total, true, 0);
}

int dsc_RowError(const RowSet *rows, int32_t r) {
  if (!rows || rows->cols_used == 0 || r < 0 || r >= rows->rows_filled) return 0;
  const int ind = rows->cols[0].ind[r];
  return ind < DSC_ROW_ERROR_IND && ind > DSC_ROW_ERROR_IND - 1000 ? DSC_ROW_ERROR_IND - ind : 0;
}

bool dsc_NoteCut(DSC *dsc, int32_t r) { return dsc && r >= 0 && note_cut(dsc, r); }

bool dsc_FetchCut(DrvHandle stmt, int st) {
  if (st == STATUS_TRUNCATED) return true;
  const JStmt *j = jdbc_stmt_lookup(stmt);
  return j && j->cut_rows;
}

bool dsc_ValueError(int status) { return jdbc_value_error(status); }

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

void dsc_FillCause(const DSC *dsc, int status, char *cause, size_t size) {
  if (!cause || size == 0) return;
  char buf[128];
  if (dsc && dsc->error)
    snprintf(cause, size, "%s", strerror_r(dsc->error, buf, sizeof buf));
  else if (status == STATUS_NO_MEMORY)
    snprintf(cause, size, "out of memory");
  else
    snprintf(cause, size, "status %d", status);
}

int dsc_PostFillFailure(MsgList *list, int status, char *cause, size_t size, bool fresh, bool file_error) {
  if (!list || !cause || size == 0) return status;
  if (fresh && !file_error && list->head && list->head->text[0])
    snprintf(cause, size, "%.*s", static_cast<int>(size - 1), list->head->text);
  std::string text = std::string("Could not fill dataset cache: ") + cause;
  const int32_t keep = list->keep;
  if (fresh) list->keep = 1;
  setErrorMsg(list, text.c_str(), status);
  list->keep = keep;
  return status;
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
  rs_free(rows);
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
  rs_free(rows);
  int32_t n = dsc->window_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(dsc->window_size);
  int64_t from = first;
  return read_window(dsc, rows, first, 1, &from, n) ? 0 : STATUS_GENERAL_ERROR;
}
