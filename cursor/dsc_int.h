#ifndef QMR_CURSOR_DSC_INT_H
#define QMR_CURSOR_DSC_INT_H
/* The dataset cache's own interface between its files: the file stream and
 * the file-layout helpers that the window reads (dsc.cpp), the file codec
 * (dsc_file.cpp) and the fills (dsc_fill.cpp) share. Not for callers of the
 * cache: they use dsc.h. */
#include <cstdint>
#include <cstdio>

struct RowSet;

namespace dsc_int {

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

bool seek(FILE *f, int64_t off, int whence);
/* The file's size after a flush; false when it cannot be known. */
bool file_size(FILE *f, int64_t *size);
bool flush_ok(FILE *f);
/* The errno of a failed file operation (EIO when the system gave none). */
int32_t file_error();
/* Whether a column of the type and slot length can be written and read. */
bool column_ok(uint32_t type, uint32_t elem_len);
/* Row r of rows at the stream's place: each column's indicator, then its
 * value when the indicator is 0. */
bool write_row(Stream *s, const RowSet *rows, int32_t r);
/* The file's column descriptors match the row set's columns. */
bool same_layout(FILE *data, const RowSet *rs);
/* Memory the slots and indicators of `rows` rows of a row set take. */
uint64_t slot_bytes(const RowSet *rs, int32_t rows);
/* Memory the long values of rows [0, n) hold in their own buffers. */
uint64_t long_bytes(const RowSet *rs, int32_t n);

}  // namespace dsc_int

#endif
