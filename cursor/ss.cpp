/* Static snapshots over the dataset cache. Rows handed out are copies;
 * the snapshot's own rows never leave it. */
#include "cursor/ss.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent/rowset.h"
#include "jdbc/j-layer.h"
#include "support/log.h"

#define SRC "ss"

// Allocates a zeroed snapshot and an empty window row set; if the window cannot be allocated, the
// snapshot is freed and *out stays null.
int SS_New(StaticSnapshot **out) {
  if (!out) return STATUS_GENERAL_ERROR;
  *out = nullptr;
  StaticSnapshot *ss = static_cast<StaticSnapshot *>(calloc(1, sizeof(StaticSnapshot)));
  if (!ss) return STATUS_NO_MEMORY;
  ss->window = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  if (!ss->window) {
    free(ss);
    return STATUS_NO_MEMORY;
  }
  DSC_Init(&ss->cache);
  *out = ss;
  return 0;
}

// Empties the window and closes the cache but keeps the window allocated, so the same snapshot can
// be filled again. It also resets the positions and the recorded failure.
void SS_Clear(StaticSnapshot *ss) {
  if (!ss) return;
  if (ss->window) rs_free(ss->window);
  DSC_Close(&ss->cache);
  ss->window_start = 0;
  ss->read_pos = 0;
  ss->total = 0;
  ss->fill_status = 0;
  ss->fill_cause[0] = '\0';
  ss->cause_given = false;
}

// Frees the window and the snapshot after SS_Clear, then nulls the caller's pointer so a second
// call returns at once.
void SS_Free(StaticSnapshot **ss) {
  if (!ss || !*ss) return;
  SS_Clear(*ss);
  free((*ss)->window);
  free(*ss);
  *ss = nullptr;
}

int SS_GetRsltSet(StaticSnapshot *ss, const DRV_Engine *driver, DrvHandle stmt,
                  int32_t *result_size, const DscPart *parts, uint16_t nparts) {
  if (!ss || !driver) return STATUS_GENERAL_ERROR;
  SS_Clear(ss);
  int32_t total = 0;
  // With parts given, the fill is split over the parts' caches; either way total gets the row
  // count.
  int st = nparts ? dsc_OpenMarkingSplit(&ss->cache, driver->entries, stmt, ss->window, &total, parts, nparts)
                  : dsc_OpenMarking(&ss->cache, driver->entries, stmt, ss->window, &total);
  if (result_size) *result_size = total;
  ss->total = total;
  if (st) {
    /* The cause: the system's words for a temporary file that could not
     * be made or written; otherwise the status (the driver posts its own
     * message for a failed fetch, which SS_FillFailed takes as the cause). */
    const DSC *failed = &ss->cache;
    // The cause is taken from a part only when the main cache has no error; failed then points at
    // the first part with one, and cause_given records that a part supplied the text.
    for (uint16_t p = 0; p < nparts && !ss->cache.error; p++)
      if (parts[p].dsc->error && !failed->error) failed = parts[p].dsc;
    dsc_FillCause(failed, st, ss->fill_cause, sizeof ss->fill_cause);
    ss->cause_given = failed != &ss->cache;
    if (st == STATUS_TRUNCATED) { /* a key value cut names no row */
      st = STATUS_GENERAL_ERROR;
      snprintf(ss->fill_cause, sizeof ss->fill_cause, "Key values were cut to their slots");
      ss->cause_given = true;
    }
    log_msg(3, SRC, __LINE__, "SS_GetRsltSet: Could not fill dataset cache: %s", ss->fill_cause);
    /* Nothing of the rows read so far stays to be taken for the result. */
    rs_free(ss->window);
    DSC_Close(&ss->cache);
    ss->total = 0;
    if (result_size) *result_size = 0;
    ss->fill_status = st;
    return st;
  }
  // When rows were marked or cut, the statement's messages are cleared; those rows are told apart
  // later through dsc_RowError and dsc_RowCut.
  if (ss->cache.marked > 0 || ss->cache.cut)
    if (JStmt *j = jdbc_stmt_lookup(stmt)) clearErrors(&j->messages);
  // For a spilled cache, -1 means no window is loaded yet; DSC_LoadWindow sets it.
  if (ss->cache.state == DSC_SPILLED) ss->window_start = -1;
  return 0;
}

void SS_SetFailed(StaticSnapshot *ss, int status, const char *cause) {
  if (!ss) return;
  SS_Clear(ss);
  // A zero status becomes a general error, so fill_status is never zero here and every later
  // SS_GetRowset returns it.
  ss->fill_status = status ? status : STATUS_GENERAL_ERROR;
  snprintf(ss->fill_cause, sizeof ss->fill_cause, "%s", cause ? cause : "");
  ss->cause_given = true;
  log_msg(3, SRC, __LINE__, "SS_SetFailed: Could not fill dataset cache: %s", ss->fill_cause);
}

/* An empty row set in *rows (made when there is none). */
static int empty_rows(RowSet **rows) {
  // An existing row set is reused, emptied of its rows.
  if (*rows) {
    rs_free(*rows);
    return 0;
  }
  *rows = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  return *rows ? 0 : STATUS_NO_MEMORY;
}

int SS_GetRowset(StaticSnapshot *ss, int32_t first, int32_t count, RowSet **rows) {
  if (!ss || !rows) return STATUS_GENERAL_ERROR;
  if (ss->fill_status) return ss->fill_status;
  // first == -1 reads sequentially from read_pos; read_pos -2 marks the end as reached.
  if (ss->read_pos == -2 || count <= 0) return empty_rows(rows);
  const bool sequential = first == -1;
  const int32_t start = sequential ? ss->read_pos : first;
  if (start < 0) return STATUS_GENERAL_ERROR;
  if (start >= ss->total) {
    if (sequential) ss->read_pos = -2;
    return empty_rows(rows);
  }
  if (int st = DSC_LoadWindow(&ss->cache, start, count, &ss->window_start, ss->window)) return st;
  // held counts window rows from start onward. Example: window_start 5, rows_filled 5, start 8
  // gives held 2; with count 5, n is 2, and a sequential read sets read_pos to -2.
  const int32_t held = ss->window->rows_filled + ss->window_start - start;
  int32_t n = held < count ? held : count;
  if (n < 0) n = 0;
  /* A sequential read stops before a row error and answers it. */
  int row_error = 0;
  // n is cut to the rows before the first error; read_pos then skips the error row (start + n +
  // 1).
  for (int32_t i = 0; sequential && i < n && !row_error; i++)
    if ((row_error = dsc_RowError(ss->window, start - ss->window_start + i))) n = i;
  // A row set made here is destroyed on failure; a caller's row set is only emptied.
  bool made = *rows == nullptr;
  if (int st = rs_clone_layout(rows, ss->window, n)) return st;
  for (int32_t i = 0; i < n; i++) {
    if (int st = rs_put_row(*rows, ss->window, i, start - ss->window_start + i, 0)) {
      if (made)
        rs_destroy(rows);
      else
        rs_free(*rows);
      return st;
    }
  }
  if (row_error) {
    ss->read_pos = start + n + 1;
    return row_error;
  }
  if (sequential)
    ss->read_pos = n == count ? ss->read_pos + count : -2;
  else
    ss->read_pos = first;
  return 0;
}

bool SS_RowsCut(const StaticSnapshot *ss, int32_t first, int32_t count) {
  // Returns true if any of the count rows from first was cut; without cut rows in the cache, the
  // rows are not checked.
  if (!ss || !ss->cache.cut) return false;
  for (int32_t i = 0; i < count; i++)
    if (dsc_RowCut(&ss->cache, first + i)) return true;
  return false;
}

int SS_FillFailed(StaticSnapshot *ss, MsgList *list, bool fresh) {
  if (!ss) return STATUS_GENERAL_ERROR;
  const int st = ss->fill_status ? ss->fill_status : STATUS_GENERAL_ERROR;
  // The last argument says whether the cause is real text, from the cache error or a given cause,
  // rather than only the status.
  return dsc_PostFillFailure(list, st, ss->fill_cause, sizeof ss->fill_cause, fresh,
                             ss->cache.error != 0 || ss->cause_given);
}
