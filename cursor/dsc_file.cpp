/* Dataset cache files: the data file (a header of column and row counts, a
 * descriptor per column, then each row's indicators and values) and the
 * index file (one 64-bit offset per row). Every value takes the bytes it
 * holds, never its slot's length: a terminated text is stored as its count
 * and its units, so a short text in a slot declared thousands of
 * characters long costs the file a few bytes. Everything read back is
 * checked against the slot it goes into and the bytes the file holds, so a
 * damaged file is answered with a failure, never with a write outside a
 * slot. */
#include "cursor/dsc.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "agent/rowset.h"
#include "cursor/dsc_int.h"

namespace dsc_int {

bool seek(FILE *f, int64_t off, int whence) { return fseeko(f, off, whence) == 0; }

bool file_size(FILE *f, int64_t *size) {
  struct stat st;
  if (fflush(f) != 0 || fstat(fileno(f), &st) != 0) return false;
  *size = st.st_size;
  return true;
}

bool flush_ok(FILE *f) { return fflush(f) == 0 && !ferror(f); }

/* The errno of a failed file operation (EIO when the system gave none). */
int32_t file_error() { return errno ? errno : EIO; }

}  // namespace dsc_int

using namespace dsc_int;

namespace {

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

}  // namespace

namespace dsc_int {

/* Values of fixed size fill their slot exactly; counted values need room
 * for their count. */
bool column_ok(uint32_t type, uint32_t elem_len) {
  if (rs_is_long_type(type)) return elem_len == sizeof(LongValue);
  int64_t need = min_slot(type);
  if (need < 0) return false;
  if (type >= RST_UTINYINT && type <= RST_TIMESTAMP) return elem_len == need;
  return elem_len >= need;
}

}  // namespace dsc_int

namespace {

/* Room after a length prefix of p bytes, in units of u bytes. */
int64_t room(const ColumnBuffer *col, uint32_t p, uint32_t u) {
  return (int64_t{col->elem_len} - p) / u;
}

/* The units of a terminated text (type 17 bytes, type 25 characters)
 * before its terminator, or every unit of a slot that holds none. */
size_t text_units(const ColumnBuffer *col, const unsigned char *slot) {
  if (col->type == RST_STRING) return strnlen(reinterpret_cast<const char *>(slot), col->elem_len);
  size_t n = 0;
  for (int32_t ch = 1; n < col->elem_len / 4; n++) {
    memcpy(&ch, slot + 4 * n, 4);
    if (ch == 0) break;
  }
  return n;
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
    case RST_STRING: case RST_WSTRING: {
      const size_t n = text_units(col, slot);
      const size_t unit = col->type == RST_WSTRING ? 4 : 1;
      return n <= INT32_MAX && s->put_i32(static_cast<int32_t>(n)) && s->put(slot, n * unit);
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
    case RST_STRING: case RST_WSTRING: {
      /* The units land in a zeroed slot, which terminates them; a zero
       * unit among them (the writer stores those before the terminator)
       * is a damaged file. */
      const uint32_t unit = col->type == RST_WSTRING ? 4 : 1;
      int32_t n;
      if (!s->get_i32(&n) || n < 0 || n > room(col, 0, unit) || !s->get(slot, static_cast<size_t>(n) * unit))
        return false;
      return text_units(col, slot) == static_cast<size_t>(n);
    }
    default:
      if (col->type > uint32_t{RST_MAX}) return false;
      return s->get(slot, col->elem_len);
  }
}

/* Bytes of one row's slots and indicator in the file's columns. */
uint64_t row_slot_bytes(const std::vector<ColumnBuffer> &layout) {
  uint64_t row = 0;
  for (const ColumnBuffer &col : layout) row += uint64_t{col.elem_len} + sizeof(int16_t);
  return row;
}

/* Rows of the block that receives a window of n rows: an eighth more, so
 * that the windows after it, whose rows' bytes vary and so their count,
 * find room in it too, as long as those slots fit the cache's byte bound
 * (a window's slots alone never take more, unless its asked rows do). */
int32_t block_rows(const std::vector<ColumnBuffer> &layout, int32_t n) {
  const uint64_t row = row_slot_bytes(layout);
  const uint64_t fit = row ? DSC_MEMORY_BYTES / row : 0;
  const uint64_t want = static_cast<uint64_t>(n);
  const uint64_t rows = std::max(want, std::min(want + want / 8, fit));
  return rows > INT32_MAX ? INT32_MAX : static_cast<int32_t>(rows);
}

/* Makes rows, when they have the file's columns, ready to receive a
 * window of n rows in place, whatever the number of rows they held: the
 * rows the last window left are cleared (a long value's buffer released),
 * the rows past them are clear already, and a block with fewer than n rows
 * grows (block_rows). The window then writes into pages written before
 * instead of new ones. A block whose slots take more than the byte bound
 * (a window of many asked rows) is kept only while the window fills more
 * than half of it, so that one large window does not hold its memory for
 * every window after it. False when the rows cannot be reused, and after a
 * failed growth (rows_alloc still names rows every column holds). */
bool reuse_rows(RowSet *rows, const std::vector<ColumnBuffer> &layout, int32_t n) {
  if (n <= 0 || !rows->cols || rows->cols_used != layout.size() || rows->rows_alloc <= 0 ||
      rows->rows_filled < 0 || rows->rows_filled > rows->rows_alloc)
    return false;
  for (uint16_t c = 0; c < rows->cols_used; c++) {
    const ColumnBuffer *col = &rows->cols[c];
    if (col->type != layout[c].type || col->elem_len != layout[c].elem_len || !col->data || !col->ind) return false;
  }
  const int32_t have = rows->rows_alloc;
  if (slot_bytes(rows, have) > DSC_MEMORY_BYTES && n <= have / 2) return false;
  for (uint16_t c = 0; c < rows->cols_used; c++) {
    ColumnBuffer *col = &rows->cols[c];
    for (int32_t r = 0; r < rows->rows_filled; r++) {
      if (rs_is_long_type(col->type)) {
        LongValue lv;
        memcpy(&lv, rs_slot(col, r), sizeof lv);
        free(lv.buf);
        memset(rs_slot(col, r), 0, sizeof lv);
      } else {
        rs_clear_slot(col, r);
      }
      col->ind[r] = -1;
    }
  }
  rows->rows_filled = 0;
  if (n > have) {
    const int32_t grown = block_rows(layout, n);
    for (uint16_t c = 0; c < rows->cols_used; c++)
      if (rs_col_grow(&rows->cols[c], have, grown) != STATUS_OK) return false;
    rows->rows_alloc = grown;
  }
  return true;
}

/* The header's row count; negative counts fail. */
bool read_row_count(FILE *data, int32_t *rows) {
  if (!seek(data, 4, SEEK_SET) || fread(rows, sizeof *rows, 1, data) != 1) return false;
  return *rows >= 0;
}

}  // namespace

namespace dsc_int {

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

}  // namespace dsc_int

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
  std::vector<ColumnBuffer> layout(static_cast<size_t>(ncols));
  for (ColumnBuffer &col : layout) {
    int32_t d[2];
    if (fread(d, sizeof d, 1, data) != 1 || d[0] < 0 || d[1] < 0 ||
        !column_ok(static_cast<uint32_t>(d[0]), static_cast<uint32_t>(d[1])))
      return 0;
    col.type = static_cast<uint32_t>(d[0]);
    col.elem_len = static_cast<uint32_t>(d[1]);
  }
  bool ok = reuse_rows(rows, layout, n);
  if (!ok) {
    rs_free(rows);
    const int32_t block = block_rows(layout, n);
    ok = rs_init(rows, static_cast<uint16_t>(ncols)) == STATUS_OK;
    if (ok) rows->rows_alloc = block;
    for (int32_t c = 0; ok && c < ncols; c++) {
      ColumnBuffer *col = &rows->cols[c];
      col->type = layout[static_cast<size_t>(c)].type;
      col->elem_len = layout[static_cast<size_t>(c)].elem_len;
      ok = rs_col_alloc(col, block) == STATUS_OK;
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
