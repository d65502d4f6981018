#ifndef QMR_CURSOR_SS_H
#define QMR_CURSOR_SS_H
/* Static snapshots: the whole result of a statement read once into a
 * dataset cache, from which rowsets are copied at any position. One per
 * statement, created and freed with its cursor state. The window RowSet
 * holds all rows while the cache is in memory, else the rows of the loaded
 * window, whose first row is result row window_start. */
#include <cstdint>

#include "cursor/dsc.h"

struct RowSet;

struct StaticSnapshot {
  RowSet *window;       /* rows in memory; owned */
  int32_t window_start; /* result row of window's first row; -1 spilled, none loaded */
  int32_t read_pos;     /* next row of a sequential read; -2 at the end */
  int32_t total;        /* rows in the result */
  DSC cache;
};

/* 0, 15 without an out pointer, 16 when memory runs out. */
int SS_New(StaticSnapshot **out);
/* Frees the window's rows and closes the cache; window start and read
 * position 0. A null snapshot is ignored. */
void SS_Clear(StaticSnapshot *ss);
/* SS_Clear, then frees the snapshot and nulls the pointer. */
void SS_Free(StaticSnapshot **ss);
/* Reads the executed driver statement's whole result (logs and answers a
 * failure); *result_size gets the rows read. */
int SS_GetRsltSet(StaticSnapshot *ss, const DRV_Engine *driver, DrvHandle stmt,
                  int32_t *result_size);
/* Copies count rows from result row first (-1: the sequential read
 * position) into *rows (made when null, else replaced). Fewer rows come
 * when the result ends; none at or beyond its end. 0, 15 or 16. */
int SS_GetRowset(StaticSnapshot *ss, int32_t first, int32_t count, RowSet **rows);

#endif
