/* Dataset cache fills: a whole forward-only result read into one cache, or
 * split by columns between several caches row for row (a static cursor's
 * rows, compare values and keys from one read); rows beyond the bounds move
 * into the temporary files. A value the driver could not read becomes a row
 * error and the fill goes on; a text cut to its slot is noted by row. */
#include "cursor/dsc.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/rowset.h"
#include "cursor/dsc_int.h"
#include "jdbc/j-layer.h"
#include "support/log.h"

#define SRC "dsc"

using namespace dsc_int;

namespace {

FILE *(*make_tmpfile)(void) = tmpfile;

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
      memset(rs_slot(col, r), 0, col->elem_len);
    } else {
      rs_clear_slot(col, r);
    }
    col->ind[r] = static_cast<int16_t>(DSC_ROW_ERROR_IND - st);
  }
  rows->rows_filled++;
  return true;
}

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
  k->dsc->bytes = slot_bytes(rows, rows->rows_alloc) + k->longs;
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
    const uint16_t ask = static_cast<uint16_t>(
        dsc_ReadRows(stmt, limit > 0 && limit - sum < DSC_FETCH_ROWS ? limit - sum : DSC_FETCH_ROWS));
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

void dsc_test_set_tmpfile(FILE *(*make)(void)) { make_tmpfile = make ? make : tmpfile; }

int32_t dsc_ReadRows(DrvHandle stmt, int32_t want) {
  const JStmt *j = jdbc_stmt_lookup(stmt);
  if (!j || !j->cols || j->ncols == 0 || want <= 1) return want;
  uint64_t row = 0;
  for (uint16_t c = 0; c < j->ncols; c++)
    row += uint64_t{rs_type_size(static_cast<uint32_t>(j->cols[c].wire_type), j->cols[c].buffer_len)} +
           sizeof(int16_t);
  const uint64_t fit = row ? DSC_READ_BYTES / row : static_cast<uint64_t>(want);
  return fit < 1 ? 1 : fit < static_cast<uint64_t>(want) ? static_cast<int32_t>(fit) : want;
}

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
