#ifndef QMR_CURSOR_SS_H
#define QMR_CURSOR_SS_H
/* Static snapshots: the whole result of a statement read once into a
 * dataset cache, from which rowsets are copied at any position. One per
 * statement, created and freed with its cursor state. The window RowSet
 * holds all rows while the cache is in memory, else the rows of the loaded
 * window, whose first row is result row window_start. */
#include <cstdint>

#include "cursor/dsc.h"

struct MsgList;
struct RowSet;

struct StaticSnapshot {
  RowSet *window;       /* rows in memory; owned */
  int32_t window_start; /* result row of window's first row; -1 spilled, none loaded */
  int32_t read_pos;     /* next row of a sequential read; -2 at the end */
  int32_t total;        /* rows in the result */
  DSC cache;
  /* A fill that failed keeps its status here and its cause in words: the
   * rows read before the failure are let go, and every read answers the
   * failure until the snapshot is cleared (a new execute fills it again),
   * so part of a result never passes for all of it. The fill of a static
   * cursor includes its compare values and its row locks: when those fail,
   * the snapshot fails with them (SS_SetFailed). */
  int32_t fill_status;  /* 0 when the last fill did not fail */
  char fill_cause[256]; /* why it failed (a system error text, or the driver's) */
  bool cause_given;     /* fill_cause came with SS_SetFailed: no driver message replaces it */
};

/* 0, 15 without an out pointer, 16 when memory runs out. */
int SS_New(StaticSnapshot **out);
/* Frees the window's rows and closes the cache; window start and read
 * position 0, no failed fill. A null snapshot is ignored. */
void SS_Clear(StaticSnapshot *ss);
/* SS_Clear, then frees the snapshot and nulls the pointer. */
void SS_Free(StaticSnapshot **ss);
/* Reads the executed driver statement's whole result; *result_size gets
 * the rows read. A row with a value that could not be read is kept as a
 * row error, a row with a text cut to its slot as it came, noted as cut
 * (dsc_OpenMarking), and the messages their fetches posted on the
 * statement are dropped: the fetch that delivers the row posts its own. A
 * failure is logged with its cause, empties the snapshot and leaves it
 * failed (fill_status, fill_cause) until it is cleared. With parts, the
 * result's last columns are not the snapshot's: they go to the parts'
 * caches, row for row from the same read (dsc_OpenMarkingSplit), as the
 * keys and compare values of the rows; a key value cut to its slot (a
 * whole part) fails the fill with 15, "Key values were cut to their
 * slots". */
int SS_GetRsltSet(StaticSnapshot *ss, const DRV_Engine *driver, DrvHandle stmt,
                  int32_t *result_size, const DscPart *parts = nullptr, uint16_t nparts = 0);
/* Fails a filled snapshot with status and cause (the rows are let go), as
 * a fill that failed: for what fills a static cursor after its rows. */
void SS_SetFailed(StaticSnapshot *ss, int status, const char *cause);
/* Copies count rows from result row first (-1: the sequential read
 * position) into *rows (made when null, else replaced). Fewer rows come
 * when the result ends; none at or beyond its end. Rows kept as row errors
 * come as they are stored (dsc_RowError tells them), except that a
 * sequential read stops before the first of them, as the driver's fetch
 * does: it answers that row's status with the rows before it, and the next
 * read goes on after it. 0, 15 or 16; the failed fill's status on a
 * snapshot whose fill failed. */
int SS_GetRowset(StaticSnapshot *ss, int32_t first, int32_t count, RowSet **rows);
/* Whether any of count rows from result row first holds a text the driver
 * cut to its slot (dsc_RowCut): a read that delivers them answers 19. */
bool SS_RowsCut(const StaticSnapshot *ss, int32_t first, int32_t count);
/* Answers the failed fill's status and posts "Could not fill dataset cache:
 * <cause>" with it to the statement's list. fresh: the call in which the
 * fill failed; a message the driver posted then stays ahead of this one and,
 * when the cache had no file error, its text becomes the cause. */
int SS_FillFailed(StaticSnapshot *ss, MsgList *list, bool fresh);

#endif
