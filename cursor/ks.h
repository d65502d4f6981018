#ifndef QMR_CURSOR_KS_H
#define QMR_CURSOR_KS_H
/* Key sets: the key values of a scrollable cursor's rows (all of them, a
 * window of a spilled keyset, or the current key block) with one status per
 * key, the chosen key columns, and the cache that holds a full keyset. */
#include <cstdint>

#include "cursor/dsc.h"

struct ItemArray;
struct RowSet;
struct ScrollState;

/* Row statuses. */
enum { KS_ROW_OK = 0, KS_ROW_DELETED = 1, KS_ROW_UPDATED = 2, KS_ROW_NONE = 3, KS_ROW_ADDED = 4, KS_ROW_ERROR = 5 };

struct KeySet {
  int16_t *statuses;    /* one per key row (full keyset) or block row */
  RowSet *rows;         /* key values; owned */
  int32_t window_start; /* keyset row of rows' first row; -1 spilled, none loaded */
  uint8_t table_count;
  ItemArray *key_columns; /* ColumnRef */
  DSC cache;
  /* A full keyset whose fill failed: its status and cause, answered by
   * every fetch until the keys are read again (the next execute), so that
   * the keys read before the failure never pass for all of them. */
  int32_t fill_status;  /* 0 when the last fill did not fail */
  char fill_cause[256];
};

/* 0; 15 without a pointer; 16 when memory runs out (nothing kept). */
int KS_New(KeySet **out);
/* Frees key rows, statuses, closes the cache, frees the key columns; no
 * failed fill. */
void KS_Clear(KeySet *ks);
/* Frees the key rows and their statuses and closes the cache (window start
 * 0); the key columns and a failed fill stay. */
void KS_DropRows(KeySet *ks);
/* Answers the failed fill's status and posts "Could not fill dataset cache:
 * <cause>" with it (see dsc_PostFillFailure). */
struct MsgList;
int KS_FillFailed(KeySet *ks, MsgList *list, bool fresh);
/* KS_Clear, then frees the key set and nulls the pointer. */
void KS_Free(KeySet **ks);
/* Frees one value of a connection's caches, an ItemArray (hash_foreach
 * callback); 0. */
int KS_FreeKeyColCacheItem(void *value, const void *key, void *user);

#endif
