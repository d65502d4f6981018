/* Key sets: their records and lifecycle. */
#include "cursor/ks.h"

#include <cstdlib>

#include "agent/rowset.h"
#include "sql/items.h"

int KS_New(KeySet **out) {
  if (!out) return STATUS_GENERAL_ERROR;
  *out = nullptr;
  KeySet *ks = static_cast<KeySet *>(calloc(1, sizeof(KeySet)));
  if (!ks) return STATUS_NO_MEMORY;
  ks->rows = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  if (!ks->rows) {
    free(ks);
    return STATUS_NO_MEMORY;
  }
  DSC_Init(&ks->cache);
  *out = ks;
  return 0;
}

void KS_Clear(KeySet *ks) {
  if (!ks) return;
  if (ks->rows) rs_free(ks->rows);
  free(ks->statuses);
  ks->statuses = nullptr;
  DSC_Close(&ks->cache);
  ARR_Free(&ks->key_columns, nullptr);
  ks->window_start = 0;
}

void KS_Free(KeySet **ks) {
  if (!ks || !*ks) return;
  KS_Clear(*ks);
  free((*ks)->rows);
  free(*ks);
  *ks = nullptr;
}

int KS_FreeKeyColCacheItem(void *value, const void *, void *) {
  ItemArray *cols = static_cast<ItemArray *>(value);
  ARR_Free(&cols, nullptr);
  return 0;
}
