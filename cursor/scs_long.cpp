/* Long data and statement batches. A split fetch delivers a rowset with
 * its very long character, binary and wide values set aside in the
 * statement's long-data store (indicator -3 in the reply), and the client
 * reads them afterwards in pieces. A batch prepares and executes a list of
 * data-definition and data-manipulation statements on one statement and
 * hands back one row count per statement done. */
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

#include "agent/protocol.h"
#include "agent/rowset.h"
#include "cursor/scs.h"
#include "jdbc/j-layer.h"
#include "support/log.h"

#define SRC "scs"

namespace {

bool layered(const ScrollState *s) { return s && s->driver; }

/* A value longer than this (bytes; characters for long wide values) is
 * set aside instead of travelling in the reply. */
constexpr uint32_t kSetAsideAbove = 60000;

/* The long-data store names its cells with 16-bit column and row numbers. */
constexpr int32_t kStoreMaxRows = 0xFFFF;

enum { ST_ONLY_DDL_DML = 162 };

/* The wire type of a piece of a long value. */
int32_t piece_type(uint32_t type) {
  switch (type) {
    case RST_LONGCHAR: return RST_CHAR;
    case RST_LONGWCHAR: return RST_WCHAR;
    default: return RST_BINARY;
  }
}

/* The store's layout for rs: every column of it, rows_filled rows; long
 * columns keep their type (LongValue slots, indicators -1), the others are
 * one-byte slots that never hold a value. Nothing moves yet, so a failure
 * leaves rs as it was. */
int store_layout(const RowSet *rs, RowSet **out) {
  RowSet *store = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  if (!store) return STATUS_NO_MEMORY;
  int st = rs_init(store, rs->cols_used);
  for (uint16_t c = 0; st == STATUS_OK && c < rs->cols_used; c++) {
    ColumnBuffer &col = store->cols[c];
    const bool is_long = rs_is_long_type(rs->cols[c].type);
    col.type = is_long ? rs->cols[c].type : static_cast<uint32_t>(RST_NONE);
    col.elem_len = is_long ? static_cast<uint32_t>(sizeof(LongValue)) : 1;
    store->cols_used = static_cast<uint16_t>(c + 1);
    st = rs_col_alloc(&col, rs->rows_filled);
  }
  if (st != STATUS_OK) {
    rs_destroy(&store);
    return STATUS_NO_MEMORY;
  }
  store->rows_alloc = rs->rows_filled;
  store->rows_filled = rs->rows_filled;
  *out = store;
  return 0;
}

/* The first word of text as found when the delimiters before it are
 * skipped, compared with word in any case. */
bool first_word_is(const char *text, const char *delims, const char *word) {
  const char *p = text + strspn(text, delims);
  const size_t n = strcspn(p, delims);
  return n == strlen(word) && strncasecmp(p, word, n) == 0;
}

/* Whether a batch item's text is a query: its first word, after blanks
 * and opening parentheses, is SELECT, WITH or VALUES. */
bool is_query(const char *text) {
  static const char delims[] = " \t\n\r\f(";
  return first_word_is(text, delims, "select") || first_word_is(text, delims, "with") ||
         first_word_is(text, delims, "values");
}

bool is_call(const char *text) { return first_word_is(text, " {?=\t\n\r\f", "call"); }

/* Whether the described columns of an executed call are a result set
 * rather than the call's parameters (names "*B", "*I", "*O", "*U"). */
bool call_has_result(const ColumnDescriptor *cols, uint16_t ncols) {
  if (ncols == 0 || !cols) return false;
  const char *name = cols[0].name;
  return !(name[0] == '*' && name[1] && strchr("BIOU", name[1]));
}

/* The statement as it was prepared before a batch began: its text (null
 * when it was not prepared, or a refused prepare left it so) and whether
 * the statement still holds that preparation (no item with a text of its
 * own has been prepared since). */
struct BatchOrigin {
  std::unique_ptr<char, void (*)(void *)> text{nullptr, free};
  bool current = true;
};

/* One item of a batch: its text, or for an item without one the text
 * prepared before the batch, is checked, prepared (unless the statement
 * still holds it) and analysed; the item's own parameters are bound (none
 * when it has none, 48 for a statement without markers) and it is
 * executed; *row_count gets its row count. The item's parameter values
 * belong to this function. */
int batch_item(DrvHandle h, JStmt *stmt, SqlBatchItem *item, BatchOrigin *origin, int32_t *row_count) {
  RowSet *params = item->params;
  item->params = nullptr;
  auto fail = [&](int st) {
    rs_destroy(&params);
    return st;
  };
  const char *source = item->sql ? item->sql : origin->text.get();
  if (!source) {
    /* Nothing was prepared before the batch: as an execute would. */
    log_msg(4, SRC, __LINE__, "execute without prior prepare");
    setError(&stmt->messages, STATUS_SEQUENCE_ERROR);
    return fail(STATUS_SEQUENCE_ERROR);
  }
  if (is_query(source)) {
    setError(&stmt->messages, ST_ONLY_DDL_DML);
    return fail(ST_ONLY_DDL_DML);
  }
  const bool call = is_call(source);
  if (item->sql || !origin->current) {
    /* The statement's own text is replaced by the prepare. */
    char *text = strdup(source);
    if (!text) return fail(STATUS_NO_MEMORY);
    int st = SCS_Prepare(h, text);
    free(text);
    origin->current = !item->sql && st == 0;
    if (st) return fail(st);
  }
  if (item->descs.count > 0xFFFF) return fail(STATUS_INVALID_ARGUMENT);
  if (params && params->cols_used > 0 && stmt->parsed.markers <= 0) {
    log_msg(4, SRC, __LINE__, "parameters for a statement without parameter markers");
    setError(&stmt->messages, STATUS_PARAM_COUNT);
    return fail(STATUS_PARAM_COUNT);
  }
  /* Also without parameters: those of the item before must not be used. */
  if (int st = SCS_SetParams(h, params)) return st;
  if (item->descs.count) {
    int st = SCS_SetParamDescs(h, static_cast<uint16_t>(item->descs.count), item->descs.items);
    if (st && st != STATUS_VALUE_CHANGED) return st;
  }
  int st = SCS_Execute(h);
  if (st && st != STATUS_OUTPUT_PENDING) return st;
  int32_t n = 0;
  if (SCS_GetRowCount(h, &n, nullptr) != 0)
    n = -2;
  else if (n < 0)
    n = 0;
  *row_count = n;
  if (call) {
    uint16_t ncols = 0;
    ColumnDescriptor *cols = nullptr;
    if (int st2 = scs_driver.entries->DRV_DescribeCols(h, &ncols, &cols)) return st2;
    const bool result = call_has_result(cols, ncols);
    coldescs_free(cols, ncols);
    if (result) {
      setError(&stmt->messages, ST_ONLY_DDL_DML);
      return ST_ONLY_DDL_DML;
    }
  }
  return 0;
}

}  // namespace

void scs_p_LongDataFree(ScrollState *s) {
  rs_destroy(&s->long_data);
  s->long_column = 0;
  s->long_row = 0;
  s->long_returned = 0;
  s->long_remaining = 0;
}

int SCS_FetchSplitLong(DrvHandle h, StatusRowSet **out, int32_t row, uint32_t *fetched,
                       int32_t *result_size, int32_t orientation) {
  JStmt *stmt = scs_stmt(h);
  if (!stmt) return STATUS_INVALID_ARGUMENT;
  ScrollState *s = &stmt->scroll;
  s->long_column = 0;
  s->long_row = 0;
  /* A rowset with errors in some rows (81), or with texts cut to their
   * slots (19), is delivered, and split, too. */
  const int fetch_st = SCS_ExtendedFetch(h, out, row, fetched, result_size, orientation);
  if (fetch_st && ((fetch_st != STATUS_ROW_ERROR && fetch_st != STATUS_TRUNCATED) || !*out)) return fetch_st;
  if (!layered(s)) return fetch_st;
  scs_p_LongDataFree(s);
  RowSet *rs = &(*out)->rows;
  bool any_long = false;
  for (uint16_t c = 0; c < rs->cols_used; c++) any_long = any_long || rs_is_long_type(rs->cols[c].type);
  if (rs->rows_filled == 0 || rs->cols_used == 0 || !any_long) return fetch_st;
  if (rs->rows_filled > kStoreMaxRows) {
    /* A cell of the store could not be named: nothing is handed out. */
    srs_destroy(out);
    *fetched = 0;
    setError(&stmt->messages, STATUS_INVALID_ARGUMENT);
    return STATUS_INVALID_ARGUMENT;
  }
  RowSet *store = nullptr;
  if (int st = store_layout(rs, &store)) {
    setError(&stmt->messages, st);
    return st;
  }
  for (uint16_t c = 0; c < rs->cols_used; c++) {
    ColumnBuffer &from = rs->cols[c];
    if (!rs_is_long_type(from.type)) continue;
    ColumnBuffer &to = store->cols[c];
    for (int32_t r = 0; r < rs->rows_filled; r++) {
      LongValue *v = reinterpret_cast<LongValue *>(rs_slot(&from, r));
      if (from.ind[r] != 0 || v->size <= kSetAsideAbove) continue;
      *reinterpret_cast<LongValue *>(rs_slot(&to, r)) = *v;
      to.ind[r] = 0;
      v->size = 0;
      v->buf = nullptr;
      from.ind[r] = -3;
    }
  }
  s->long_data = store;
  return fetch_st;
}

int SCS_GetLongData(DrvHandle h, int32_t column, int32_t row, uint32_t largest, void **value,
                    uint32_t *size, int32_t *type, int32_t *remaining) {
  JStmt *stmt = scs_stmt(h);
  if (!stmt) return STATUS_INVALID_ARGUMENT;
  ScrollState *s = &stmt->scroll;
  RowSet *store = layered(s) ? s->long_data : nullptr;
  const bool empty = !store || store->rows_filled == 0 || store->cols_used == 0;
  /* A forward-only statement reads through the driver, unless its last
   * split fetch set values aside: those are served from the store. */
  if (!layered(s) || (s->cursor_type == SCS_FORWARD_ONLY && empty))
    return scs_driver.entries->DRV_GetData(h, column, row, largest, value, size, type, remaining);
  if (!value || !size || !type || !remaining) return STATUS_INVALID_ARGUMENT;
  *value = nullptr;
  *size = 0;
  *remaining = -4;
  /* A cell the result cannot have is refused, whether or not anything was
   * set aside; a cell it can have answers 82 while nothing is. */
  const bool outside = empty ? column < 1 || (s->result_ncols && column > s->result_ncols) || row < 1
                             : column < 1 || column > store->cols_used || row < 1 || row > store->rows_filled;
  if (outside) {
    setError(&stmt->messages, STATUS_INVALID_ARGUMENT);
    return STATUS_INVALID_ARGUMENT;
  }
  if (empty) return STATUS_NO_DATA;
  const ColumnBuffer &col = store->cols[column - 1];
  if (!rs_is_long_type(col.type) || col.ind[row - 1] != 0) return STATUS_NO_DATA;
  const LongValue *v = reinterpret_cast<const LongValue *>(rs_slot(&col, row - 1));
  if (column != s->long_column || row != s->long_row) {
    const int64_t bytes = col.type == RST_LONGWCHAR ? static_cast<int64_t>(v->size) * 4 : v->size;
    if (bytes > INT32_MAX) return STATUS_GENERAL_ERROR;
    s->long_column = static_cast<uint16_t>(column);
    s->long_row = static_cast<uint16_t>(row);
    s->long_returned = 0;
    s->long_remaining = static_cast<int32_t>(bytes);
  }
  *remaining = s->long_remaining;
  if (s->long_remaining == 0) return 0;
  /* Wide values go in whole 32-bit characters: four bytes per character
   * of the largest piece, counted without overflow. */
  const uint64_t limit = col.type == RST_LONGWCHAR ? static_cast<uint64_t>(largest) * 4 : largest;
  const uint32_t piece = static_cast<uint32_t>(
      limit < static_cast<uint64_t>(s->long_remaining) ? limit : static_cast<uint64_t>(s->long_remaining));
  char *buf = static_cast<char *>(malloc(piece ? piece : 1));
  if (!buf) return STATUS_NO_MEMORY;
  memcpy(buf, static_cast<const char *>(v->buf) + s->long_returned, piece);
  s->long_returned += static_cast<int32_t>(piece);
  s->long_remaining -= static_cast<int32_t>(piece);
  *type = piece_type(col.type);
  *value = buf;
  *size = piece;
  return 0;
}

/* The batch on a known statement; SCS_ExecBatch posts the status of a
 * stop that left no message. */
static int exec_batch(DrvHandle h, JStmt *stmt, uint16_t nitems, SqlBatchItem *items, uint16_t *count,
                      int32_t **counts) {
  auto drop_params_from = [&](uint16_t i) {
    for (; items && i < nitems; i++) rs_destroy(&items[i].params);
  };
  if (!count || !counts || (nitems && !items)) {
    drop_params_from(0);
    return STATUS_INVALID_ARGUMENT;
  }
  int32_t *row_counts = static_cast<int32_t *>(calloc(nitems ? nitems : 1, sizeof(int32_t)));
  if (!row_counts) {
    drop_params_from(0);
    return STATUS_NO_MEMORY;
  }
  /* Items without a text run the statement prepared before the batch: the
   * layer's analysed text of a scrollable statement (its driver statement
   * may hold one of the layer's SELECTs), else the driver's. */
  BatchOrigin origin;
  const ScrollState *s = &stmt->scroll;
  const char *prepared = (s->flags & SCS_FLAG_ANALYSED) && s->analysed_text ? s->analysed_text : stmt->parsed.text;
  if ((stmt->flags & JSTMT_PREPARED) && prepared) {
    origin.text.reset(strdup(prepared));
    if (!origin.text) {
      free(row_counts);
      drop_params_from(0);
      return STATUS_NO_MEMORY;
    }
  }
  int st = 0;
  uint16_t done = 0;
  while (done < nitems) {
    st = batch_item(h, stmt, &items[done], &origin, &row_counts[done]);
    if (st) break;
    done++;
  }
  drop_params_from(done);
  *count = done;
  *counts = row_counts;
  return st;
}

int SCS_ExecBatch(DrvHandle h, uint16_t nitems, SqlBatchItem *items, uint16_t *count,
                  int32_t **counts) {
  if (count) *count = 0;
  if (counts) *counts = nullptr;
  JStmt *stmt = scs_stmt(h);
  if (!stmt) {
    for (uint16_t i = 0; items && i < nitems; i++) rs_destroy(&items[i].params);
    return STATUS_INVALID_ARGUMENT;
  }
  const int st = exec_batch(h, stmt, nitems, items, count, counts);
  /* Every stop says why: a status that came without a message (memory, a
   * missing argument) posts its own text. */
  if (st && !stmt->messages.head) setError(&stmt->messages, st);
  return st;
}
