#ifndef QMR_CURSOR_DSC_H
#define QMR_CURSOR_DSC_H
/* Dataset cache: reads a forward-only result completely and keeps it in the
 * owner's RowSet while it has at most DSC_MEMORY_ROWS rows taking at most
 * DSC_MEMORY_BYTES; a larger result moves into two anonymous temporary files
 * (rows, and one 64-bit offset per row) and only a window of rows is read
 * back into the RowSet, again at most DSC_MEMORY_BYTES of them beyond the
 * rows asked for, so a cache's memory does not follow its values' size. Invariant:
 * the files are open exactly while the state is not DSC_IN_MEMORY, and
 * DSC_Close closes both. A DSC belongs to one statement; no locks. */
#include <cstdint>
#include <cstdio>

#include "agent/drv_entries.h"
#include "support/status.h"

struct MsgList;
struct RowSet;

enum {
  DSC_MEMORY_ROWS = 5000,  /* most rows held in memory without spilling */
  DSC_FETCH_ROWS = 200,    /* rows per driver fetch while filling */
  DSC_WINDOW_ROWS = 5000,  /* window size of a new cache */
};

/* Most bytes of rows (slots, indicators and long values) a cache keeps in
 * its owner's RowSet, beside the row bound: a fill spills once its rows take
 * more, and a window holds no more than this beyond the rows asked for.
 * 4 MiB lets rows of up to about 800 bytes keep the full 5000 rows (no
 * temporary files for results of ordinary rows that fit the row bound),
 * while wider rows cost a window read of a few MiB, which the page cache
 * serves in a few milliseconds. */
constexpr uint64_t DSC_MEMORY_BYTES = uint64_t{4} << 20;

/* Most bytes of slots that one fetch of the layer's own reads (a fill, a
 * block of keys, rows or compare values by key) asks the driver for: each
 * fetch asks for as many rows as fit, at least one, so that a row whose
 * slots are declared wide (a VARCHAR thousands of characters long) costs a
 * fetch no more than this, however many rows the read wants. */
constexpr uint64_t DSC_READ_BYTES = uint64_t{4} << 20;

/* Rows of a fetch on driver statement stmt that wants `want` rows: as many
 * as fit DSC_READ_BYTES by the slots of its result's columns, at most want
 * and at least 1 (want itself for a statement without a description). */
int32_t dsc_ReadRows(DrvHandle stmt, int32_t want);

/* state */
enum : uint32_t {
  DSC_IN_MEMORY = 0, /* all rows in the owner's RowSet (or nothing) */
  DSC_FILES_OPEN = 1, /* temporary files just opened, not yet written */
  DSC_SPILLED = 2,   /* all rows in the temporary files */
};

/* dsc_WriteRows / dsc_RowsIO direction */
enum { DSC_WRITE = 0, DSC_READ = 1 };

/* Embedded in its owner (KeySet, StaticSnapshot, the compare-values cache).
 * The owner keeps the RowSet that holds the rows in memory and the window
 * start: the result row held in that RowSet's first row, 0 when all rows
 * are in memory, -1 after a spill until a window is loaded. */
struct DSC {
  uint32_t state;       /* DSC_IN_MEMORY, DSC_FILES_OPEN, DSC_SPILLED */
  FILE *data;           /* the rows; null unless spilled */
  FILE *index;          /* one int64_t data-file offset per row; null unless spilled */
  uint32_t window_size; /* rows read back at a time; only grows */
  uint64_t bytes;       /* bytes of the rows the last fill or window load left in the owner's RowSet
                           (a window's block may hold slots for more: dsc_WriteRows) */
  int32_t total;        /* rows of the result of the last fill */
  int32_t error;        /* errno of the last failed file operation; 0 when none */
  int32_t marked;       /* rows of the last fill kept as row errors (dsc_OpenMarking) */
  int32_t relocated;    /* rows rewritten at the data file's end (DSC_ReplaceRow) */
  uint8_t *cut;         /* a marking fill's rows holding a text cut to its slot, one bit
                           per result row up to the last such row; null when none */
  int32_t cut_bits;     /* rows the bits of cut cover */
};

/* A row the driver could not deliver because one of its values could not
 * be read is kept, by a marking fill, as a row error: every indicator of
 * the row is DSC_ROW_ERROR_IND less the status of the failure (a value the
 * files store like any other nonzero indicator), and the row holds no
 * value. Readers hand such a row out as an error in that row. */
enum : int16_t { DSC_ROW_ERROR_IND = -1000 };
/* The status of row r of rows when it is a row error, else 0. */
int dsc_RowError(const RowSet *rows, int32_t r);
/* Whether result row r of a marking fill holds a text the driver cut to
 * its slot (its fetch answered 19: the row is kept as it came). */
bool dsc_RowCut(const DSC *dsc, int32_t r);
/* Notes result row r of a filled cache as holding a cut text, as a
 * marking fill does (for a row replaced by one read cut); false when
 * memory runs out. */
bool dsc_NoteCut(DSC *dsc, int32_t r);
/* Whether the fetch on driver statement stmt that answered st cut a text
 * of its rows to its slot: it answered 19, or the bridge names cut rows. */
bool dsc_FetchCut(DrvHandle stmt, int st);
/* Whether a failed fetch reports a value of one row that could not be read
 * (a data exception, SQLSTATE class 22), after which the result goes on
 * with the next row, as the bridge's fetch does. */
bool dsc_ValueError(int status);

/* Data-file layout (native byte order and sizes): i32 column count, i32 row
 * count, then per column {i32 RowSetType, i32 element length}, then the rows
 * in result order; each value is an i32 indicator followed by the value only
 * when the indicator is 0: a counted or long value as its count and its
 * units, a terminated text (types 17 and 25) as the count of its units
 * before the terminator and those units, so that the file holds the bytes
 * of the values whatever the size of their slots. */
enum { DSC_HEADER_BYTES = 8, DSC_COLDESC_BYTES = 8, DSC_INDEX_ENTRY_BYTES = 8 };

/* State 0, no files, window size DSC_WINDOW_ROWS, nothing held. */
void DSC_Init(DSC *dsc);
/* Closes both files (logging when a data file was open), state 0, nothing
 * held (no cut rows either); the window size stays. Safe on a closed
 * cache; null is ignored. */
void DSC_Close(DSC *dsc);
/* Reads every row of the executed driver statement stmt through
 * drv->DRV_Fetch, DSC_FETCH_ROWS at a time, into rows; beyond
 * DSC_MEMORY_ROWS rows or DSC_MEMORY_BYTES everything moves to the
 * temporary files and rows is left empty. Files the cache still holds are
 * closed first. A file that cannot be created or written leaves its errno
 * in dsc->error (EIO when the system gave none). Answers 0,
 * STATUS_GENERAL_ERROR (missing argument, temporary files that cannot be created, a
 * failed write, a total beyond INT32_MAX), 16 when memory for a batch runs
 * out, or the driver's failing fetch status. *total (when given) receives
 * the rows fetched, except for STATUS_GENERAL_ERROR from a missing argument or from
 * files that cannot be created. A positive limit reads the first limit
 * rows only. */
int dsc_Open(DSC *dsc, const DRV_Entries *drv, DrvHandle stmt, RowSet *rows, int32_t *total,
             int32_t limit = 0);
/* dsc_Open, except that a fetch that fails on a value of a row
 * (dsc_ValueError) does not end the fill: the rows before it are kept, the
 * row it could not read follows them as a row error, and the fill goes on
 * with the next rows. dsc->marked counts those rows; the total counts them
 * with the others. Nor does a fetch that cut a text to its slot (19): its
 * rows are kept, and those the bridge names as cut (JStmt::cut_rows; every
 * row of the fetch when it names none) are noted (dsc_RowCut). */
int dsc_OpenMarking(DSC *dsc, const DRV_Entries *drv, DrvHandle stmt, RowSet *rows, int32_t *total);
/* A cache that takes some of the result's columns in a split fill: the
 * parts of a fill take the result's last columns, each its `cols` in the
 * order the parts are given, after the columns of the fill's first cache.
 * A part whose values must arrive whole (whole: key values, which name
 * rows) fails the fill with 19 when a text of its columns was cut to its
 * slot: when the last column the bridge names as cut (JStmt::cut_col_last)
 * is one of its columns or lies after them, so whole parts come last. */
struct DscPart {
  uint16_t cols;
  DSC *dsc;
  RowSet *rows;
  bool whole;
};
/* dsc_OpenMarking over a result split by columns between cache dsc (rows)
 * and the nparts parts, row for row from the same read; each cache spills
 * to files of its own. A row kept as a row error is one in every cache;
 * cut rows are noted in dsc. Every total is the rows read.
 * STATUS_GENERAL_ERROR also for a result that leaves dsc no column. */
int dsc_OpenMarkingSplit(DSC *dsc, const DRV_Entries *drv, DrvHandle stmt, RowSet *rows, int32_t *total,
                         const DscPart *parts, uint16_t nparts);
/* Moves columns [from, from + n) of rs, with their rows, into out (whose
 * rows are released first); rs keeps the others in their order. 0, 15 for
 * columns rs does not have, 16. */
int dsc_TakeCols(RowSet *rs, uint16_t from, uint16_t n, RowSet *out);
/* Makes result rows [first, first + count) available in rows, whose first
 * row is result row *window_start afterwards. In memory: always 0. Spilled:
 * 0 when the loaded window already holds them, otherwise reads a window of
 * window_size rows around them (window_size grows to 2 * count when
 * smaller); when those rows would take more than DSC_MEMORY_BYTES, the
 * window is cut to the rows asked for (up to the result's end) and as many
 * rows on either side as fit in DSC_MEMORY_BYTES with them, judged by the
 * rows' sizes in the data file. STATUS_GENERAL_ERROR for a negative first
 * or count, a first row at or past the end of the result, any other state,
 * a missing argument or a failed read; a failed read leaves rows empty and *window_start -1. */
int DSC_LoadWindow(DSC *dsc, int32_t first, int32_t count, int32_t *window_start, RowSet *rows);
/* Spilled only: rows := window_size rows from result row first, fewer when
 * they would take more than DSC_MEMORY_BYTES (at least the first). 0 or
 * STATUS_GENERAL_ERROR. The caller's window start becomes first on success. */
int DSC_LoadAt(DSC *dsc, RowSet *rows, int32_t first);

/* Replaces result row `row` of a filled cache by row src_row of src (the
 * same columns): in memory, in the owner's rows; spilled, the row is
 * written again at the end of the data file and its index entry points
 * there (reads follow the index, and a window's size is judged with every
 * rewritten row counted in full), and the loaded window, when it holds the
 * row, gets it too. 0; STATUS_GENERAL_ERROR for a row outside the result,
 * other columns, or a failed write (errno in dsc->error). */
int DSC_ReplaceRow(DSC *dsc, int32_t row, RowSet *rows, int32_t window_start, RowSet *src, int32_t src_row);

/* A fill that failed, for the owners that keep answering it: the cause in
 * words (the system's text of the cache's file error, "out of memory" for
 * 16, else "status N") into cause (size bytes). */
void dsc_FillCause(const DSC *dsc, int status, char *cause, size_t size);
/* Posts "Could not fill dataset cache: <cause>" with status on list and
 * answers status. fresh: the call in which the fill failed, whose pending
 * messages (the driver's, when it posted some) stay ahead of this one; the
 * first of them becomes the cause when the fill had no file error (and
 * replaces cause for later posts). */
int dsc_PostFillFailure(MsgList *list, int status, char *cause, size_t size, bool fresh, bool file_error);

/* File-level operations; each answers 1 on success and 0 on failure. */

/* DSC_WRITE: writes the header, column descriptors and count rows of rows
 * from row first (count 0, or more than remain: all remaining rows) into
 * the empty files. DSC_READ: rows receives the file's columns and count
 * rows from result row first: in place when it holds those columns (a
 * window read before), whatever the number of rows it held: the rows it
 * held are cleared, and its block grows when it has fewer slots than
 * rows, to an eighth more as long as those slots fit DSC_MEMORY_BYTES, so
 * that the next windows, whose rows vary in bytes and so in number, fit it
 * too; else, and when its slots take more than DSC_MEMORY_BYTES while the
 * rows would fill less than half of them, after it is released (a new
 * block, sized the same way). Its rows allocated are then the block's,
 * which may be more than the rows filled; the slots past those are clear.
 * A failure leaves it empty. */
int dsc_WriteRows(int direction, FILE *data, FILE *index, RowSet *rows, int32_t first,
                  int32_t count);
/* Appends every row of rows to the files and updates the header's count. */
int dsc_AppendRows(FILE *data, FILE *index, RowSet *rows);
/* Writes count rows of rows from row first at the files' ends (already:
 * rows the files hold before) and rewrites the header, or reads count rows
 * from result row first into rows 0.. of rows, whose columns are allocated
 * for them. */
int dsc_RowsIO(int direction, FILE *data, RowSet *rows, int32_t first, int32_t count,
               FILE *index, int32_t already);

/* Test aid: the function that creates the temporary files (default
 * tmpfile); null restores the default. Not for production use. */
void dsc_test_set_tmpfile(FILE *(*make)(void));

#endif
