/* Scrolling and extended fetch: the three fetch entries and the rowsets,
 * positions and row statuses of each cursor type. Forward-only statements
 * read through the driver's own fetch; static cursors from their snapshot;
 * keyset-driven, mixed and dynamic cursors by key values. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "agent/rowset.h"
#include "cursor/dsc.h"
#include "cursor/ks.h"
#include "cursor/scs.h"
#include "cursor/ss.h"
#include "jdbc/j-layer.h"
#include "support/sql_types.h"

namespace {

bool layered(const ScrollState *s) { return s && s->driver; }

/* Moves the rows of *from into rs (whose rows are released first). */
void take_rows(RowSet *rs, RowSet **from) {
  rs_free(rs);
  if (!*from) return;
  *rs = **from;
  free(*from);
  *from = nullptr;
}

/* A compare-values cache and its window, made when there is none. */
int compare_cache(ScrollState *s) {
  if (!s->compare_cache) {
    s->compare_cache = static_cast<DSC *>(calloc(1, sizeof(DSC)));
    if (!s->compare_cache) return STATUS_NO_MEMORY;
    DSC_Init(s->compare_cache);
  }
  if (!s->compare_values) s->compare_values = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  return s->compare_values ? 0 : STATUS_NO_MEMORY;
}

/* The driver's fetch of an updatable static cursor's SELECT whose select
 * list holds compare columns it does not carry again: each reply is widened
 * to the select list, every compare column and the keys
 * (scs_p_WidenCarried), as the fill splits it, and the last column the
 * bridge names as cut is moved with its column. */
int widening_fetch(DrvHandle stmt, uint16_t n, RowSet *out) {
  JStmt *j = scs_stmt(stmt);
  if (!j || !j->scroll.driver) return STATUS_GENERAL_ERROR;
  const int st = scs_drv(&j->scroll)->DRV_Fetch(stmt, n, out);
  if (st && st != STATUS_TRUNCATED && !dsc_ValueError(st)) return st;
  if (int w = scs_p_WidenCarried(&j->scroll, out, &j->cut_col_last)) return w;
  return st;
}

const DRV_Engine *widening_driver() {
  static const DRV_Entries entries = [] {
    DRV_Entries e = *scs_driver.entries;
    e.DRV_Fetch = widening_fetch;
    return e;
  }();
  static const DRV_Engine engine{scs_driver.flags, &entries};
  return &engine;
}

/* Under lock concurrency with locks by update, the locks of a static
 * cursor's rows, taken at its first fetch: every row is locked and read
 * again under its lock (scs_p_LockStaticRows). A lock that failed, or a
 * lock statement the database refused (a view it cannot update), fails
 * the fill with its cause, the driver's message (kept on auxiliary
 * statement 1 for this fetch); so does a read again that failed, with the
 * driver's message or the system's words for a file error. Either lets
 * the rows read go, as a failed read does. */
int lock_static(ScrollState *s) {
  s->flags &= static_cast<uint16_t>(~SCS_FLAG_STATIC_LOCKS_DUE);
  bool lock_failed = false;
  int st = scs_p_LockStaticRows(s, &lock_failed);
  if (!st) return 0;
  const bool lock = lock_failed || st == STATUS_ROW_ERROR;
  const JStmt *on = lock ? scs_stmt(s->aux1) : s->stmt;
  char cause[256];
  if (!lock && s->snapshot->cache.error)
    dsc_FillCause(&s->snapshot->cache, st, cause, sizeof cause);
  else if (on && on->messages.head && on->messages.head->text[0])
    snprintf(cause, sizeof cause, "%.*s", static_cast<int>(sizeof cause - 1), on->messages.head->text);
  else if (lock)
    snprintf(cause, sizeof cause, "Couldn't acquire row lock(s).");
  else
    dsc_FillCause(nullptr, st, cause, sizeof cause);
  SS_SetFailed(s->snapshot, st, cause);
  scs_p_CompareValuesFree(s);
  KS_DropRows(s->keyset);
  s->result_size = -1;
  s->flags &= static_cast<uint16_t>(~SCS_FLAG_SNAPSHOT_FILLED);
  return SS_FillFailed(s->snapshot, &s->stmt->messages, true);
}

/* A static cursor's snapshot, read at the execute (or, for a statement
 * that is not a SELECT, at the first fetch), with the locks of lock
 * concurrency taken at the first fetch. After a failed fill (the rows,
 * their keys or compare values, a lock) every fetch answers the failure
 * until the next execute: the driver's cursor has gone on past the rows
 * that were read, and a snapshot with rows left unlocked would pass for a
 * locked one. */
int fill_static(ScrollState *s) {
  if (int st = scs_p_StaticRead(s)) return st;
  return (s->flags & SCS_FLAG_STATIC_LOCKS_DUE) ? lock_static(s) : 0;
}

/* Rows of the rowset kept as row errors by the fill: each becomes an
 * all-NULL row with status 5, and the first one's status is posted on the
 * statement (the value's own message, "Date overflow" for a year that does
 * not fit). */
void deliver_row_errors(ScrollState *s, StatusRowSet *out) {
  int first = 0;
  RowSet &rows = out->rows;
  for (int32_t i = 0; i < rows.rows_filled && i < out->count; i++) {
    const int st = dsc_RowError(&rows, i);
    if (!st) continue;
    for (uint16_t c = 0; c < rows.cols_used; c++) rows.cols[c].ind[i] = -1;
    out->statuses[i] = KS_ROW_ERROR;
    if (!first) first = st;
  }
  if (first) setError(&s->stmt->messages, first);
}

/* Whether the maximum length cuts the values of a column described as SQL
 * type t: characters and bytes only. A number, date or other value that
 * travels as text is delivered whole. */
bool cut_by_max_length(int32_t t) {
  switch (t) {
    case SQLTYPE_CHAR: case SQLTYPE_VARCHAR: case SQLTYPE_LONGVARCHAR:
    case SQLTYPE_WCHAR: case SQLTYPE_WVARCHAR: case SQLTYPE_WLONGVARCHAR:
    case SQLTYPE_BINARY: case SQLTYPE_VARBINARY: case SQLTYPE_LONGVARBINARY:
      return true;
    default: return false;
  }
}

}  // namespace

/* Reads the whole result of a static cursor into its snapshot, then
 * closes the driver's cursor unless a procedure call or locks need it
 * open. An updatable cursor's SELECT carries each row's keys (and, under
 * values concurrency, its compare values: the compare columns) as its last
 * columns: they fill caches of their own from the same read.
 * Under lock concurrency with locks by update the rows are locked at the
 * first fetch (SCS_FLAG_STATIC_LOCKS_DUE). */
int scs_p_StaticRead(ScrollState *s) {
  if (s->flags & SCS_FLAG_SNAPSHOT_FILLED) return 0;
  if (s->snapshot->fill_status) return SS_FillFailed(s->snapshot, &s->stmt->messages, false);
  KeySet *ks = s->keyset;
  const bool keyed = ks && scs_p_StaticCarriesKeys(s);
  const bool carried = keyed && scs_p_RowsCarryCompareValues(s);
  if (carried) {
    if (int st = compare_cache(s)) {
      SS_SetFailed(s->snapshot, st, "out of memory");
      scs_p_CompareValuesFree(s);
      return SS_FillFailed(s->snapshot, &s->stmt->messages, true);
    }
  }
  DscPart parts[2];
  uint16_t nparts = 0;
  if (carried)
    parts[nparts++] = DscPart{static_cast<uint16_t>(scs_p_CompareCount(s)), s->compare_cache, s->compare_values,
                              false};
  if (keyed) parts[nparts++] = DscPart{static_cast<uint16_t>(scs_p_KeyCount(s)), &ks->cache, ks->rows, true};
  int32_t total = 0;
  const DRV_Engine *driver = carried && s->carried_from ? widening_driver() : s->driver;
  int st = SS_GetRsltSet(s->snapshot, driver, s->stmt_handle, &total, parts, nparts);
  if (!st && keyed) {
    ks->window_start = ks->cache.state == DSC_SPILLED ? -1 : 0;
    ks->statuses = static_cast<int16_t *>(calloc(static_cast<size_t>(total) + 1, sizeof(int16_t)));
    if (!ks->statuses) {
      st = STATUS_NO_MEMORY;
      SS_SetFailed(s->snapshot, st, "out of memory");
    }
  }
  if (st) {
    scs_p_CompareValuesFree(s);
    if (keyed) KS_DropRows(ks);
    s->result_size = -1;
    return SS_FillFailed(s->snapshot, &s->stmt->messages, true);
  }
  s->result_size = total;
  if (carried) s->compare_window_start = s->compare_cache->state == DSC_SPILLED ? -1 : 0;
  if (keyed && s->concurrency == SCS_LOCK && s->lock_by_update) s->flags |= SCS_FLAG_STATIC_LOCKS_DUE;
  if (s->user_analysis.kind != SCR_KIND_CALL && s->concurrency != SCS_LOCK)
    if (int cst = scs_drv(s)->DRV_CloseCursor(s->stmt_handle)) return cst;
  s->flags |= SCS_FLAG_SNAPSHOT_FILLED;
  return 0;
}

/* By the description of the rows' columns: the cursor's result for a
 * scrollable cursor, else the driver statement's. A row set whose columns
 * no description covers cuts its character and binary slots, not a
 * terminated string, which numbers share. */
int scs_p_ApplyMaxLength(const ScrollState *s, RowSet *rows) {
  JStmt *stmt = s->stmt;
  if (!stmt || stmt->max_length <= 0 || !rows || rows->cols_used == 0) return 0;
  const ColumnDescriptor *descs = nullptr;
  if (scs_scrollable(s) && s->result_cols && s->result_ncols == rows->cols_used) descs = s->result_cols;
  else if (stmt->cols && stmt->ncols == rows->cols_used) descs = stmt->cols;
  std::vector<uint8_t> cut(rows->cols_used);
  for (uint16_t c = 0; c < rows->cols_used; c++)
    cut[c] = descs ? cut_by_max_length(descs[c].sql_type) : rows->cols[c].type != RST_STRING;
  return rs_apply_max_length(rows, static_cast<uint32_t>(stmt->max_length), jdbc_text_prefix, stmt, cut.data());
}

int scs_p_SetCurRow(ScrollState *s, int32_t row) {
  if (row == 0 || row == -3) {
    s->rowset_position = row;
    s->current_row = row;
    return 0;
  }
  if (row == -2) {
    s->current_row = row;
    return 0;
  }
  if (row < 0) return STATUS_ROW_RANGE;
  if (s->result_size >= 0 && row > s->result_size) return STATUS_ROW_RANGE;
  s->current_row = row;
  return 0;
}

int scs_p_AbsoluteIndex(ScrollState *s, int32_t row, int32_t *index) {
  const int32_t size = s->result_size < 0 ? 0 : s->result_size;
  int64_t i;
  if (row > 0) {
    i = static_cast<int64_t>(row) - 1;
  } else if (row < 0) {
    i = static_cast<int64_t>(size) + row;
    if (i < 0) {
      s->rowset_position = 0;
      return STATUS_BEFORE_START;
    }
  } else {
    i = static_cast<int64_t>(size) - s->rowset_size;
    if (i < 0) i = 0;
  }
  if (i >= size) {
    s->rowset_position = -3;
    return STATUS_BEYOND_END;
  }
  *index = static_cast<int32_t>(i);
  return 0;
}

int scs_p_StaticFetch(ScrollState *s, StatusRowSet *out, int32_t row) {
  if (int st = fill_static(s)) return st;
  scs_p_LimitResultSize(s);
  int32_t index = 0;
  if (int st = scs_p_AbsoluteIndex(s, row, &index)) return st;
  s->rowset_position = index + 1;
  KeySet *ks = s->keyset;
  const bool keys = ks && ks->statuses && s->result_size > 0;
  if (keys && ks->cache.state == DSC_SPILLED)
    if (int st = DSC_LoadWindow(&ks->cache, index, s->rowset_size, &ks->window_start, ks->rows))
      return st;
  if (s->concurrency == SCS_VALUES && s->compare_cache && s->compare_cache->state == DSC_SPILLED &&
      s->compare_values)
    if (int st = DSC_LoadWindow(s->compare_cache, index, s->rowset_size, &s->compare_window_start,
                                s->compare_values))
      return st;
  RowSet *rows = nullptr;
  const int32_t count = s->result_size - index < s->rowset_size ? s->result_size - index : s->rowset_size;
  if (int st = SS_GetRowset(s->snapshot, index, count, &rows)) return st;
  take_rows(&out->rows, &rows);
  const int32_t n = out->rows.rows_filled;
  s->rowset_cut = SS_RowsCut(s->snapshot, index, n);
  for (int32_t i = 0; i < n && i < out->count; i++) {
    uint16_t status = 0;
    if (keys) {
      int16_t &k = ks->statuses[index + i];
      if (k == KS_ROW_ERROR || k == KS_ROW_UPDATED) k = KS_ROW_OK;
      status = static_cast<uint16_t>(k);
    }
    out->statuses[i] = status;
  }
  deliver_row_errors(s, out);
  return 0;
}

/* The driver's forward fetch of a rowset into the status row set; a text
 * cut to its slot leaves the rowset as it came (rowset_cut). */
static int forward_rowset(ScrollState *s, StatusRowSet *out) {
  int32_t n = s->rowset_size > 0xFFFF ? 0xFFFF : s->rowset_size;
  int st = scs_drv(s)->DRV_Fetch(s->stmt_handle, static_cast<uint16_t>(n), &out->rows);
  if (st == STATUS_TRUNCATED) s->rowset_cut = true;
  else if (st) return st;
  for (int32_t i = 0; i < out->rows.rows_filled && i < out->count; i++) out->statuses[i] = 0;
  return 0;
}

/* Common tail of the two scrolling entries, on a known statement. */
static int scroll_fetch_on(JStmt *stmt, StatusRowSet **out, int32_t row, uint32_t *fetched,
                           int32_t *result_size, int32_t orientation, bool extended) {
  if (!out || !fetched || !result_size) return STATUS_INVALID_ARGUMENT;
  ScrollState *s = &stmt->scroll;
  if (!layered(s)) return STATUS_NOT_CAPABLE;
  const bool static_read_only = s->cursor_type == SCS_STATIC && s->concurrency == SCS_READ_ONLY;
  if (!(s->flags & SCS_FLAG_LAYER_PREPARED) && s->cursor_type != SCS_FORWARD_ONLY &&
      !static_read_only) {
    setError(&stmt->messages, STATUS_CURSOR_STATE);
    return STATUS_CURSOR_STATE;
  }
  s->last_op_rows = -1;
  s->rowset_cut = false;
  *fetched = 0;
  *out = nullptr;
  StatusRowSet *srs = nullptr;
  if (s->rowset_size < 1) return STATUS_INVALID_ARGUMENT;
  if (srs_create(&srs, s->rowset_size) != STATUS_OK) return STATUS_NO_MEMORY;
  const bool aggregate = (s->analysis_flags & SCR_F_AGGREGATE) != 0;
  bool forward_driver = false;
  int st;
  switch (s->cursor_type) {
    case SCS_KEYSET:
      if (!aggregate) {
        if (s->keyset_size == 0)
          st = scs_p_KeysetFetch(s, srs, row);
        else if (!extended || orientation == 0)
          st = STATUS_NOT_CAPABLE;
        else
          st = scs_p_MixedFetch(s, row, orientation, srs);
        break;
      }
      [[fallthrough]];
    case SCS_DYNAMIC:
      if (!extended || orientation == 0)
        st = STATUS_NOT_CAPABLE;
      else if (aggregate)
        st = forward_rowset(s, srs);
      else
        st = scs_p_DynamicScroll(s, row, orientation, srs);
      break;
    case SCS_FORWARD_ONLY:
      forward_driver = true;
      st = forward_rowset(s, srs);
      break;
    case SCS_STATIC: st = scs_p_StaticFetch(s, srs, row); break;
    default: st = STATUS_NOT_CAPABLE; break;
  }
  if (st) {
    srs_destroy(&srs);
    if (!(forward_driver && extended)) scs_p_MoveAuxErrors(s);
    /* A failure says what it is, also where nothing else was posted (a
     * move past either end, a cursor with no keys). */
    if (st != STATUS_NO_DATA && !stmt->messages.head) setError(&stmt->messages, st);
    /* No rowset was delivered: positioned updates and deletes have none
     * to act on, as before the first fetch (the rowset size of the last
     * rowset delivered stays: moves count from it). */
    s->fetched_cursor_type = SCS_FORWARD_ONLY;
    return st;
  }
  /* Rows that could not be read or locked are errors in their rows: the
   * rowset comes with status 5 for them and the answer 81, the causes
   * posted. Keyset-driven and static fetches report 5 for nothing else. A
   * dynamic cursor's statuses are set anew by its fetch (5 there: a row
   * version not stored), so the marks of its key block, which is the
   * rowset, are taken over here. */
  bool row_errors = false;
  if (s->cursor_type == SCS_STATIC || (!forward_driver && !aggregate)) {
    const KeySet *ks = s->keyset;
    for (int32_t i = 0; i < srs->rows.rows_filled && i < srs->count; i++) {
      if (s->cursor_type != SCS_DYNAMIC) {
        row_errors = row_errors || srs->statuses[i] == KS_ROW_ERROR;
      } else if (ks && ks->statuses && ks->rows && i < ks->rows->rows_filled &&
                 ks->statuses[i] == KS_ROW_ERROR) {
        srs->statuses[i] = KS_ROW_ERROR;
        row_errors = true;
      }
    }
    if (row_errors) scs_p_MoveAuxErrors(s);
  }
  /* The compare values and row versions were taken from the rows as read. */
  if (int cut = scs_p_ApplyMaxLength(s, &srs->rows)) {
    srs_destroy(&srs);
    return cut;
  }
  *result_size = s->result_size;
  s->fetched_rowset_size = s->rowset_size;
  s->fetched_cursor_type = s->cursor_type;
  *fetched = static_cast<uint32_t>(srs->rows.rows_filled);
  if (s->retrieve_data == 0) rs_free(&srs->rows);
  *out = srs;
  if (*fetched == 0) return STATUS_NO_DATA;
  s->current_row = 1;
  /* A text cut to its slot: every row is delivered as it came, with their
   * statuses, and the fetch answers 19 as the driver's own fetch does (81
   * when a row is in error too, with both messages). */
  if (s->rowset_cut) {
    MsgList *list = &stmt->messages;
    const int32_t keep = list->keep;
    if (row_errors) list->keep = 1;
    setError(list, STATUS_TRUNCATED);
    list->keep = keep;
  }
  return row_errors ? STATUS_ROW_ERROR : s->rowset_cut ? STATUS_TRUNCATED : 0;
}

static int scroll_fetch(DrvHandle h, StatusRowSet **out, int32_t row, uint32_t *fetched,
                        int32_t *result_size, int32_t orientation, bool extended) {
  JStmt *stmt = scs_stmt(h);
  if (!stmt) return STATUS_INVALID_ARGUMENT;
  const int st = scroll_fetch_on(stmt, out, row, fetched, result_size, orientation, extended);
  /* A refusal that came without a message (a missing argument, memory)
   * posts its status's text; no data is no failure. */
  if (st && st != STATUS_NO_DATA && !stmt->messages.head) setError(&stmt->messages, st);
  return st;
}

int SCS_ExtendedFetch(DrvHandle h, StatusRowSet **out, int32_t row, uint32_t *fetched,
                      int32_t *result_size, int32_t orientation) {
  return scroll_fetch(h, out, row, fetched, result_size, orientation, true);
}

int SCS_ScrollFetch(DrvHandle h, StatusRowSet **out, int32_t row, uint32_t *fetched,
                    int32_t *result_size) {
  return scroll_fetch(h, out, row, fetched, result_size, 0, false);
}

int SCS_Fetch(DrvHandle h, uint16_t rows, RowSet *out) {
  JStmt *stmt = scs_stmt(h);
  if (!stmt) return STATUS_INVALID_ARGUMENT;
  ScrollState *s = &stmt->scroll;
  if (!layered(s)) return scs_driver.entries->DRV_Fetch(h, rows, out);
  int st;
  if (s->cursor_type == SCS_STATIC && rows != 0 && out) {
    st = fill_static(s);
    if (!st) {
      /* As the driver's fetch: a row error ends the rows with its status,
       * the rows before it delivered, and the next fetch goes on after it;
       * rows with a text cut to its slot answer 19. */
      RowSet *got = nullptr;
      const int32_t from = s->snapshot->read_pos;
      /* Up to the end of the client's result, which a maximum rows set
       * after the execute may have shortened. */
      scs_p_LimitResultSize(s);
      const int32_t left = from >= 0 && s->result_size >= from ? s->result_size - from : rows;
      st = SS_GetRowset(s->snapshot, -1, left < rows ? left : rows, &got);
      if (!st || dsc_ValueError(st)) take_rows(out, &got);
      if (st && dsc_ValueError(st)) setError(&stmt->messages, st);
      else if (!st && from >= 0 && SS_RowsCut(s->snapshot, from, out->rows_filled)) st = STATUS_TRUNCATED;
      if (st == STATUS_TRUNCATED) setError(&stmt->messages, st);
      rs_destroy(&got);
    }
  } else if (scs_scrollable(s) && s->keyset && s->keyset->fill_status) {
    st = KS_FillFailed(s->keyset, &stmt->messages, false);
  } else {
    st = scs_drv(s)->DRV_Fetch(h, rows, out);
  }
  /* The rows of a fetch that cut a text to its slot are delivered (cut to
   * the maximum length too) with 19. */
  if (st && st != STATUS_TRUNCATED) {
    scs_p_MoveAuxErrors(s);
    return st;
  }
  if (int cut = scs_p_ApplyMaxLength(s, out)) return cut;
  return st;
}
